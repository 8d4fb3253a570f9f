// The resampling self-tests: a stored stereo 48000 Hz recording is converted
// ten times with one resampler state, and the input and the last result are
// written as raw files and as WAVE files.
//
// Files (in dir): "test_pcm_data_01_org" (input, raw S16LE stereo 48000 Hz),
// "test_pcm_data_01_org_with_header.wav", and per test
// "test_pcm_data_02_resampled_<16bit|8bit>" with its "_with_header.wav" twin.
// Runs on the calling thread; two overlapping runs are not supported (they
// share the files).
#include <android/log.h>
#include <speex/speex_resampler.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pcmtap_internal.h"

namespace {

const char kInputName[] = "test_pcm_data_01_org";
const char kInputWavName[] = "test_pcm_data_01_org_with_header.wav";
const char kOut16Name[] = "test_pcm_data_02_resampled_16bit";
const char kOut16WavName[] = "test_pcm_data_02_resampled_16bit_with_header.wav";
const char kOut8Name[] = "test_pcm_data_02_resampled_8bit";
const char kOut8WavName[] = "test_pcm_data_02_resampled_8bit_with_header.wav";
const int kPasses = 10;
const uint32_t kInputChannels = 2;
const uint32_t kInputRate = 48000;
const uint32_t kInputBits = 16;
const uint32_t kOutputChannels = 1;
const uint32_t kOutputRate = 8000;
const uint32_t kRiffSizeExtra = 36;
const uint32_t kFmtChunkSize = 16;
const uint16_t kFormatPcm = 1;
const size_t kPathMax = 512;

void put_le16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void put_le32(uint8_t *p, uint32_t v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, v >> 16);
}

// A four-character chunk tag, without a terminating zero.
void put_tag(uint8_t *p, const char *tag) { memcpy(p, tag, 4); }

bool make_path(char *buf, const char *dir, const char *name) {
    int n = snprintf(buf, kPathMax, "%s%s", dir, name);
    return n > 0 && static_cast<size_t>(n) < kPathMax;
}

// Creates dir/name ("wb"); logs and gives NULL when it cannot be created.
FILE *create_output(const char *dir, const char *name) {
    char path[kPathMax];
    // NOLINTNEXTLINE(android-cloexec-fopen): the self-test files' fixed mode
    FILE *f = make_path(path, dir, name) ? fopen(path, "wb") : NULL;
    if (f == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "audio test >> Fail to create file %s", path);
    }
    return f;
}

// Writes one output file whole: the header when asked, then the data. A file
// that is not written whole (a full disk, a failed write or close) is said in
// one ERROR line naming it; the self-test goes on with the next file.
void write_output(const char *dir, const char *name, const uint8_t *data, size_t len,
                  bool with_header, uint32_t channels, uint32_t rate, uint32_t bits) {
    FILE *f = create_output(dir, name);
    if (f == NULL) return;
    bool whole = true;
    if (with_header) {
        whole = write_wav_header(f, channels, rate, bits, static_cast<int32_t>(len)) == 1;
    }
    if (whole && len > 0) whole = fwrite(data, 1, len, f) == len;
    // The close flushes what is still buffered: its failure loses data too.
    if (fclose(f) != 0) whole = false;
    if (!whole) {
        char path[kPathMax];
        make_path(path, dir, name);  // created above, so the name fits
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "audio test >> Fail to write file %s", path);
    }
}

}  // namespace

size_t write_wav_header(FILE *file, uint32_t channels, uint32_t sample_rate,
                        uint32_t bits_per_sample, int32_t data_size) {
    uint8_t h[WAV_HEADER_SIZE];
    uint32_t size = static_cast<uint32_t>(data_size);
    put_tag(h, "RIFF");
    put_le32(h + 4, size + kRiffSizeExtra);
    put_tag(h + 8, "WAVE");
    put_tag(h + 12, "fmt ");
    put_le32(h + 16, kFmtChunkSize);
    put_le16(h + 20, kFormatPcm);
    put_le16(h + 22, channels & 0xFFFF);
    put_le32(h + 24, sample_rate);
    put_le32(h + 28, (channels * sample_rate * bits_per_sample) >> 3);
    put_le16(h + 32, ((channels * bits_per_sample) >> 3) & 0xFFFF);
    put_le16(h + 34, bits_per_sample & 0xFFFF);
    put_tag(h + 36, "data");
    put_le32(h + 40, size);
    return fwrite(h, sizeof h, 1, file);
}

void run_resample_test(const char *dir, int bits) {
    char path[kPathMax];
    FILE *in_file = NULL;
    uint8_t *in_buf = NULL;
    int16_t *work = NULL;
    uint8_t *out = NULL;
    SpeexResamplerState *st = NULL;
    int32_t length = 0;
    int32_t out_len = 0;
    uint32_t work_count = 0;
    size_t buf_size = 0;
    size_t got = 0;
    long end = 0;

    // NOLINTNEXTLINE(android-cloexec-fopen): the self-test files' fixed mode
    in_file = make_path(path, dir, kInputName) ? fopen(path, "r") : NULL;
    if (in_file == NULL) {
        __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "audio test >> Fail to open file.");
        return;
    }
    fseek(in_file, 0, SEEK_END);
    end = ftell(in_file);
    // A length that does not fit the 32-bit count (or an unseekable input)
    // is read as empty rather than wrapped.
    length = (end < 0 || end > INT32_MAX) ? 0 : static_cast<int32_t>(end);
    __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG, "audio test >>> file size :%d byte \n",
                        length);
    fseek(in_file, 0, SEEK_SET);
    // Each buffer holds the input as measured, and at least one byte, so that
    // an empty input is no allocation failure on any C library.
    buf_size = length > 0 ? static_cast<size_t>(length) : 1;
    in_buf = static_cast<uint8_t *>(malloc(buf_size));
    if (in_buf == NULL) {
        __android_log_print(ANDROID_LOG_INFO, PCMTAP_LOG_TAG,
                            "audio test >> FAIL : inBuf is null ");
        fclose(in_file);
        return;
    }
    got = fread(in_buf, 1, static_cast<size_t>(length), in_file);
    fclose(in_file);
    // Only what was actually read counts (the file may have shrunk meanwhile).
    length = static_cast<int32_t>(got);

    write_output(dir, kInputWavName, in_buf, static_cast<size_t>(length), true, kInputChannels,
                 kInputRate, kInputBits);

    work = static_cast<int16_t *>(malloc(buf_size));
    out = static_cast<uint8_t *>(malloc(buf_size));
    st = create_resampler();
    for (int pass = 0; pass < kPasses; pass++) {
        // The work buffer's real capacity in 16-bit values.
        work_count = static_cast<uint32_t>(length) / sizeof(int16_t);
        if (bits == 16) {
            __android_log_print(ANDROID_LOG_WARN, PCMTAP_LOG_TAG,
                                "convertPcm16bit48KhStereoTo16bit8KhMono %d ", pass);
            out_len = 0;
            convertPcm16bit48KhStereoTo16bit8KhMono(st, reinterpret_cast<const int16_t *>(in_buf),
                                                    static_cast<uint32_t>(length) >> 1, work,
                                                    &work_count, out, &out_len);
        } else {
            __android_log_print(ANDROID_LOG_WARN, PCMTAP_LOG_TAG,
                                "convertPcm16bit48KhStereoTo8bit8KhMono %d ", pass);
            out_len = convertPcm16bit48KhStereoTo8bit8KhMono(
                st, reinterpret_cast<const int16_t *>(in_buf), static_cast<uint32_t>(length) >> 1,
                work, &work_count, out);
        }
    }
    if (st != NULL) speex_resampler_destroy(st);

    write_output(dir, bits == 16 ? kOut16Name : kOut8Name, out, static_cast<size_t>(out_len), false,
                 0, 0, 0);
    write_output(dir, bits == 16 ? kOut16WavName : kOut8WavName, out, static_cast<size_t>(out_len),
                 true, kOutputChannels, kOutputRate, static_cast<uint32_t>(bits));

    free(work);
    free(out);
    free(in_buf);
}
