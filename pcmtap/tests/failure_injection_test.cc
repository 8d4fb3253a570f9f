// Failures that only an interposer can make, with their exact log lines: the
// resampler's processing, and the self-test's buffer allocations. This
// executable interposes speex_resampler_process_int and malloc (so it is not
// built with the sanitizers, whose runtimes bring their own malloc).
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "pcmtap_internal.h"
#include "pcmtap_test_util.h"
#include "selftest_files.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;
using handset_test::read_file;
using handset_test::TempDir;
using handset_test::write_file;
using pcmtap_test::wav_header;

namespace {

std::atomic<int> g_process_error{0};  // non-zero: the resampler's processing returns it
// > 0: only the call of this number (counted in g_process_calls) fails.
std::atomic<int> g_process_fail_at{0};
std::atomic<int> g_process_calls{0};
// malloc of exactly this many bytes fails once g_malloc_pass allocations of
// that size have gone through (0: none fails).
std::atomic<size_t> g_malloc_fail_size{0};
std::atomic<int> g_malloc_pass{0};
// malloc(0) gives NULL, as a C library may.
std::atomic<bool> g_malloc_zero_null{false};

}  // namespace

extern "C" void *__libc_malloc(size_t size);

extern "C" void *malloc(size_t size) {
    if (size == 0 && g_malloc_zero_null.load(std::memory_order_relaxed)) return nullptr;
    if (size != 0 && size == g_malloc_fail_size.load(std::memory_order_relaxed)) {
        if (g_malloc_pass.fetch_sub(1) == 0) {
            g_malloc_fail_size = 0;
            return nullptr;
        }
    }
    return __libc_malloc(size);
}

extern "C" int speex_resampler_process_int(SpeexResamplerState *st, spx_uint32_t channel_index,
                                           const spx_int16_t *in, spx_uint32_t *in_len,
                                           spx_int16_t *out, spx_uint32_t *out_len) {
    using process_fn = int (*)(SpeexResamplerState *, spx_uint32_t, const spx_int16_t *,
                               spx_uint32_t *, spx_int16_t *, spx_uint32_t *);
    static process_fn real =
        reinterpret_cast<process_fn>(dlsym(RTLD_NEXT, "speex_resampler_process_int"));
    int err = g_process_error;
    if (err != 0) return err;
    if (g_process_fail_at > 0 && ++g_process_calls == g_process_fail_at) {
        return RESAMPLER_ERR_INVALID_ARG;
    }
    return real(st, channel_index, in, in_len, out, out_len);
}

namespace {

const char kTag[] = "MirrorLinkNativeAudioCapture";
const char kResamplerFailure[] = "FAIL : resampler_process res=3";  // RESAMPLER_ERR_INVALID_ARG

class PcmInjectedFailure : public ::testing::Test {
  protected:
    void TearDown() override {
        g_process_error = 0;
        g_process_fail_at = 0;
        g_malloc_fail_size = 0;
        g_malloc_zero_null = false;
    }
    std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
    void run(int bits) { run_resample_test((dir_.path() + "/").c_str(), bits); }
    static std::string pass_line(int bits, int pass) {
        return (bits == 16 ? "convertPcm16bit48KhStereoTo16bit8KhMono "
                           : "convertPcm16bit48KhStereoTo8bit8KhMono ") +
               std::to_string(pass) + " ";
    }
    static std::string resampled_name(int bits) {
        return "test_pcm_data_02_resampled_" + std::to_string(bits) + "bit";
    }
    // The resampled file of this width is empty, and its .wav holds only its
    // header.
    void expect_empty_resampled(int bits) const {
        const std::string name = resampled_name(bits);
        EXPECT_EQ(read_file(path(name)), "");
        EXPECT_EQ(
            read_file(path(name + "_with_header.wav")),
            bits == 16 ? wav_header(1, 8000, 16000, 2, 16, 0) : wav_header(1, 8000, 8000, 1, 8, 0));
    }
    TempDir dir_;
};

TEST_F(PcmInjectedFailure, ResamplerErrorIsLoggedAndFailsBothConverters) {
    std::vector<int16_t> in(960, 1000), work(960);
    std::vector<uint8_t> out(1920, 0xEE);
    SpeexResamplerState *st = create_resampler();
    ASSERT_NE(st, nullptr);
    g_process_error = RESAMPLER_ERR_INVALID_ARG;
    LogCapture log;
    uint32_t count = 960;
    int32_t len = 77;
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st, in.data(), 960, work.data(), &count,
                                                      out.data(), &len),
              -1);
    EXPECT_EQ(len, 77);  // left as it was
    count = 960;
    EXPECT_EQ(
        convertPcm16bit48KhStereoTo8bit8KhMono(st, in.data(), 960, work.data(), &count, out.data()),
        0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_ERROR, kTag, kResamplerFailure},
                                    {ANDROID_LOG_ERROR, kTag, kResamplerFailure}}));
    speex_resampler_destroy(st);
}

// Only the last of the ten passes counts: when it fails, nothing is written,
// whatever the earlier passes gave.
TEST_F(PcmInjectedFailure, SelfTestWhoseLastPassFailsWritesEmptyOutputs) {
    const std::string input = pcmtap_test::pattern_pcm(2400);  // 9600 bytes
    write_file(path("test_pcm_data_01_org"), input);
    struct Case {
        const char *name;
        int fail_at;  // the resampler call that fails, 0: every call
    };
    // clang-format off
    const Case cases[] = {
        {"every pass", 0},
        {"the last pass alone", 10},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int bits : {16, 8}) {
            SCOPED_TRACE(bits);
            g_process_calls = 0;
            g_process_fail_at = c.fail_at;
            g_process_error = c.fail_at == 0 ? RESAMPLER_ERR_INVALID_ARG : 0;
            LogCapture log;
            run(bits);
            std::vector<LogLine> want = {
                {ANDROID_LOG_INFO, kTag, "audio test >>> file size :9600 byte \n"}};
            for (int pass = 0; pass < 10; pass++) {
                want.push_back({ANDROID_LOG_WARN, kTag, pass_line(bits, pass)});
                if (c.fail_at == 0 || pass + 1 == c.fail_at) {
                    want.push_back({ANDROID_LOG_ERROR, kTag, kResamplerFailure});
                }
            }
            EXPECT_EQ(log.lines_with_tag(kTag), want);
            expect_empty_resampled(bits);
        }
    }
}

TEST_F(PcmInjectedFailure, SelfTestBuffersThatCannotBeAllocated) {
    // An input length that nothing else allocates: the input, work and output
    // buffers are its first, second and third allocation of that size.
    const std::string input = pcmtap_test::pattern_pcm(2401);  // 9604 bytes
    const std::string size_line = "audio test >>> file size :9604 byte \n";
    write_file(path("test_pcm_data_01_org"), input);
    struct Case {
        const char *name;
        int pass;      // allocations of the input's size that go through first
        bool written;  // whether anything is written
    };
    // clang-format off
    const Case cases[] = {
        {"input", 0, false},
        {"work", 1, true},
        {"output", 2, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int bits : {16, 8}) {
            SCOPED_TRACE(bits);
            const std::string name = resampled_name(bits);
            unlink(path("test_pcm_data_01_org_with_header.wav").c_str());
            unlink(path(name).c_str());
            unlink(path(name + "_with_header.wav").c_str());
            int fds = pcmtap_test::open_fds();
            LogCapture log;
            g_malloc_pass = c.pass;
            g_malloc_fail_size = input.size();
            run(bits);
            EXPECT_EQ(g_malloc_fail_size, 0u) << "the allocation was not made";
            EXPECT_EQ(pcmtap_test::open_fds(), fds);  // the input is closed
            std::vector<LogLine> want = {{ANDROID_LOG_INFO, kTag, size_line}};
            if (!c.written) {
                want.push_back({ANDROID_LOG_INFO, kTag, "audio test >> FAIL : inBuf is null "});
                EXPECT_EQ(log.lines_with_tag(kTag), want);
                for (const std::string &out : {std::string("test_pcm_data_01_org_with_header.wav"),
                                               name, name + "_with_header.wav"}) {
                    EXPECT_NE(access(path(out).c_str(), F_OK), 0) << out << " written";
                }
                continue;
            }
            // Every pass yields nothing; the files hold only their headers.
            for (int pass = 0; pass < 10; pass++) {
                want.push_back({ANDROID_LOG_WARN, kTag, pass_line(bits, pass)});
            }
            EXPECT_EQ(log.lines_with_tag(kTag), want);
            EXPECT_EQ(read_file(path("test_pcm_data_01_org_with_header.wav")),
                      wav_header(2, 48000, 192000, 4, 16, 9604) + input);
            EXPECT_EQ(read_file(path(name)), "");
            EXPECT_EQ(read_file(path(name + "_with_header.wav")).size(), 44u);
        }
    }
}

// An empty input is no allocation failure where malloc(0) gives NULL: the
// files are written, with their headers only.
TEST_F(PcmInjectedFailure, EmptyInputWhereMallocOfZeroGivesNull) {
    write_file(path("test_pcm_data_01_org"), "");
    g_malloc_zero_null = true;
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        LogCapture log;
        run(bits);
        for (const LogLine &line : log.lines_with_tag(kTag)) {
            EXPECT_NE(line.text, "audio test >> FAIL : inBuf is null ");
        }
        EXPECT_EQ(read_file(path("test_pcm_data_01_org_with_header.wav")),
                  wav_header(2, 48000, 192000, 4, 16, 0));
        expect_empty_resampled(bits);
    }
}

}  // namespace
