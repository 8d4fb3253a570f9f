// Fuzzes the self-test's input file: any length and content is written as
// "test_pcm_data_01_org" in a temporary folder and the 16-bit or the 8-bit
// test (by the length's lowest bit) runs on it. The files it writes must be
// consistent: every WAVE file is its raw twin plus a 44-byte header that
// gives the twin's length.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "pcmtap_internal.h"
#include "temp_dir.h"

namespace {

std::string read_all(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == NULL) return s;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

const char *const kFiles[] = {"test_pcm_data_01_org",
                              "test_pcm_data_01_org_with_header.wav",
                              "test_pcm_data_02_resampled_16bit",
                              "test_pcm_data_02_resampled_16bit_with_header.wav",
                              "test_pcm_data_02_resampled_8bit",
                              "test_pcm_data_02_resampled_8bit_with_header.wav"};

std::string g_dir;

void remove_folder() {
    for (const char *name : kFiles) unlink((g_dir + name).c_str());
    rmdir(g_dir.c_str());
}

// A folder of this run's own, removed at exit.
const std::string &folder() {
    if (g_dir.empty()) {
        char path[PATH_MAX];
        if (handset_make_temp_dir("pcmtap-selftest-fuzz", path, sizeof path) != 0) abort();
        g_dir = std::string(path) + "/";
        atexit(remove_folder);
    }
    return g_dir;
}

void check_pair(const std::string &raw_name, size_t want_size) {
    std::string raw = read_all(folder() + raw_name);
    std::string wav = read_all(folder() + raw_name + "_with_header.wav");
    if (raw.size() != want_size || wav.size() != raw.size() + WAV_HEADER_SIZE) abort();
    if (wav.compare(WAV_HEADER_SIZE, std::string::npos, raw) != 0) abort();
    uint32_t data_size = 0;
    for (int i = 0; i < 4; i++)
        data_size |= static_cast<uint32_t>(static_cast<uint8_t>(wav[40 + i])) << (8 * i);
    if (data_size != raw.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = folder() + "test_pcm_data_01_org";
    FILE *f = fopen(input.c_str(), "wb");
    if (f == NULL) return 0;
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    int bits = (size & 1) ? 8 : 16;
    run_resample_test(folder().c_str(), bits);

    std::string org = read_all(folder() + "test_pcm_data_01_org_with_header.wav");
    if (org.size() != size + WAV_HEADER_SIZE || memcmp(org.data() + WAV_HEADER_SIZE, data, size)) {
        abort();
    }
    // At most one resampler value per six input values (and one more for the
    // fraction carried between passes); one sample per two values.
    std::string name =
        bits == 16 ? "test_pcm_data_02_resampled_16bit" : "test_pcm_data_02_resampled_8bit";
    std::string raw = read_all(folder() + name);
    if (raw.size() > size / 2 / 6 + 2) abort();
    check_pair(name, raw.size());
    return 0;
}
