// The resampling self-tests on the files of a temporary folder, and the WAVE
// header they write.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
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

// Runs the resampling self-tests on files in a temporary folder and compares what they write with
// the model in selftest_files.h and with the log lines they emit. The tests cover the WAVE header
// writer, the full half-second example, a missing input, an output that cannot be created, and a
// full disk. They also cover empty and odd-length inputs.
const char kTag[] = "MirrorLinkNativeAudioCapture";

// True for any existing entry, including the symlinks and folders the tests plant.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// In each row the byte rate is rate × channels × bits / 8 and the alignment is channels × bits /
// 8. For example, 8000 × 1 × 8 / 8 gives 8000 and 1. The last row checks that a zero data size
// still gives a full 44-byte header.
TEST(PcmWavHeader, FieldsForTheThreeFilesAndAnEmptyOne) {
    struct Case {
        uint32_t channels, rate, bits;
        int32_t size;
        uint32_t byte_rate, align;
    } cases[] = {
        // clang-format off
        {2, 48000, 16, 96000, 192000, 4},
        {1, 8000, 16, 8000, 16000, 2},
        {1, 8000, 8, 4000, 8000, 1},
        {1, 8000, 16, 0, 16000, 2},
        // clang-format on
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string path = dir.path() + "/h.wav";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(write_wav_header(f, c.channels, c.rate, c.bits, c.size), 1u);
        fclose(f);
        EXPECT_EQ(read_file(path), wav_header(c.channels, c.rate, c.byte_rate, c.align, c.bits,
                                              static_cast<uint32_t>(c.size)));
    }
}

class ResampleSelfTest : public ::testing::Test {
  protected:
    std::string path(const char *name) const { return dir_.path() + "/" + name; }
    // The folder is passed with a trailing slash, because the self-test appends the file names to
    // it directly.
    void run(int bits) { run_resample_test((dir_.path() + "/").c_str(), bits); }
    std::vector<std::string> listing() const { return handset_test::list_dir(dir_.path()); }
    TempDir dir_;
};

// 96000 bytes hold 48000 16-bit values. Resampling from 48000 to 8000 Hz leaves 8000 values, and
// pairing them gives 4000 samples: 8000 bytes at 16 bits and 4000 bytes at 8 bits.
TEST_F(ResampleSelfTest, HalfASecondOfStereoGivesTheWorkedExampleInBothWidths) {
    const std::string input = pcmtap_test::pattern_pcm(24000);  // 96000 bytes
    ASSERT_EQ(input.size(), 96000u);
    write_file(path("test_pcm_data_01_org"), input);
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        LogCapture log;
        run(bits);
        const std::string org = read_file(path("test_pcm_data_01_org_with_header.wav"));
        EXPECT_EQ(org, wav_header(2, 48000, 192000, 4, 16, 96000) + input);

        const std::string name = "test_pcm_data_02_resampled_" + std::to_string(bits) + "bit";
        const std::string raw = read_file(path(name.c_str()));
        const std::string wav = read_file(path((name + "_with_header.wav").c_str()));
        const std::string want = pcmtap_test::expected_output(input, bits);
        if (bits == 16) {
            EXPECT_EQ(raw.size(), 8000u);
            EXPECT_EQ(wav, wav_header(1, 8000, 16000, 2, 16, 8000) + raw);
        } else {
            EXPECT_EQ(raw.size(), 4000u);
            EXPECT_EQ(wav, wav_header(1, 8000, 8000, 1, 8, 4000) + raw);
        }
        EXPECT_EQ(raw, want);

        // One INFO line gives the input size. Ten WARN lines follow, numbered 0 to 9, one for each
        // resampler pass that expected_output also models.
        std::vector<LogLine> lines = {
            {ANDROID_LOG_INFO, kTag, "audio test >>> file size :96000 byte \n"}};
        for (int pass = 0; pass < 10; pass++) {
            lines.push_back({ANDROID_LOG_WARN, kTag,
                             (bits == 16 ? "convertPcm16bit48KhStereoTo16bit8KhMono "
                                         : "convertPcm16bit48KhStereoTo8bit8KhMono ") +
                                 std::to_string(pass) + " "});
        }
        EXPECT_EQ(log.lines_with_tag(kTag), lines);
    }
    // The input, its WAVE copy, and a raw file plus its WAVE twin for each width make six files,
    // because the 16-bit files remain after the 8-bit round.
    EXPECT_EQ(listing().size(), 6u);
}

// Both widths log the same open failure, and the empty listing shows that neither one creates any
// output.
TEST_F(ResampleSelfTest, MissingInputCreatesNoFile) {
    for (int bits : {16, 8}) {
        LogCapture log;
        run(bits);
        EXPECT_EQ(
            log.lines_with_tag(kTag),
            (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "audio test >> Fail to open file."}}));
    }
    EXPECT_TRUE(listing().empty());
}

TEST_F(ResampleSelfTest, OutputThatCannotBeCreatedIsLoggedAndSkipped) {
    // 4800 frames give 19200 bytes, which yield 1600 resampler values and 800 samples. That is the
    // 1600 data bytes expected in the WAVE twin below.
    write_file(path("test_pcm_data_01_org"), pcmtap_test::pattern_pcm(4800));
    // A folder where the raw output would go: that file cannot be created.
    ASSERT_EQ(mkdir(path("test_pcm_data_02_resampled_16bit").c_str(), 0755), 0);
    LogCapture log;
    run(16);
    std::vector<LogLine> errors;
    for (const LogLine &l : log.lines_with_tag(kTag)) {
        if (l.prio == ANDROID_LOG_ERROR) errors.push_back(l);
    }
    EXPECT_EQ(errors, (std::vector<LogLine>{{ANDROID_LOG_ERROR, kTag,
                                             "audio test >> Fail to create file " +
                                                 path("test_pcm_data_02_resampled_16bit")}}));
    // The other files are written all the same.
    EXPECT_EQ(read_file(path("test_pcm_data_02_resampled_16bit_with_header.wav")).size(),
              44u + 1600u);
    EXPECT_TRUE(exists(path("test_pcm_data_01_org_with_header.wav")));
}

// A file that the disk cannot take whole is said in one ERROR line naming it,
// whether its write or only its close fails (a small file stays in the
// stream's buffer until the close); the other files are written all the same.
// /dev/full stands for the full disk: each row links one output to it.
TEST_F(ResampleSelfTest, OutputOnAFullDiskIsLoggedAndTheOthersAreWritten) {
    struct Case {
        size_t bytes;
        int bits;
        const char *full;
        // A zero-length raw 8-bit file needs no write, so even /dev/full takes it whole. Its
        // 44-byte WAVE header still fails.
        bool logged;  // an empty file is whole even on a full disk
    } cases[] = {
        // clang-format off
        {1923, 16, "test_pcm_data_01_org_with_header.wav", true},
        {96000, 16, "test_pcm_data_01_org_with_header.wav", true},
        {1923, 16, "test_pcm_data_02_resampled_16bit", true},
        {96000, 16, "test_pcm_data_02_resampled_16bit_with_header.wav", true},
        {96000, 8, "test_pcm_data_02_resampled_8bit", true},
        {0, 8, "test_pcm_data_02_resampled_8bit_with_header.wav", true},
        {0, 8, "test_pcm_data_02_resampled_8bit", false},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + c.full);
        // The folder is emptied before each row, so the previous row's symlink is gone and the
        // symlink call cannot fail with an existing name.
        for (const std::string &name : listing()) ASSERT_EQ(unlink(path(name.c_str()).c_str()), 0);
        // At 4 bytes per frame, bytes / 4 + 1 frames always cover the wanted length. The substr
        // then cuts the input to lengths such as 1923 that are not whole frames.
        const std::string input = pcmtap_test::pattern_pcm(c.bytes / 4 + 1).substr(0, c.bytes);
        write_file(path("test_pcm_data_01_org"), input);
        ASSERT_EQ(symlink("/dev/full", path(c.full).c_str()), 0);
        LogCapture log;
        run(c.bits);
        std::vector<LogLine> errors;  // the converter's own lines on an empty input aside
        for (const LogLine &l : log.lines_with_tag(kTag)) {
            // Only lines starting with "audio test" count, which leaves out error lines that the
            // converter itself may log on an empty input.
            if (l.text.rfind("audio test", 0) == 0 && l.prio == ANDROID_LOG_ERROR) {
                errors.push_back(l);
            }
        }
        std::vector<LogLine> want;
        if (c.logged) {
            want.push_back({ANDROID_LOG_ERROR, kTag,
                            std::string("audio test >> Fail to write file ") + path(c.full)});
        }
        EXPECT_EQ(errors, want);

        const std::string name = "test_pcm_data_02_resampled_" + std::to_string(c.bits) + "bit";
        const std::string out = pcmtap_test::expected_output(input, c.bits);
        const std::pair<std::string, size_t> sizes[] = {
            {"test_pcm_data_01_org_with_header.wav", 44 + c.bytes},
            {name, out.size()},
            {name + "_with_header.wav", 44 + out.size()},
        };
        for (const auto &file : sizes) {
            // The file linked to /dev/full is skipped, because reading it tells nothing about what
            // was written.
            if (file.first == c.full) continue;
            EXPECT_EQ(read_file(path(file.first.c_str())).size(), file.second) << file.first;
        }
    }
}

// 0 bytes give no output. 3 bytes hold only one value, with a stray byte, and give no sample. 1923
// bytes hold 961 values, which resample to about 160 values and pair into 80 samples, or 160
// bytes.
TEST_F(ResampleSelfTest, EmptyOrOddInputIsHandled) {
    struct Case {
        size_t bytes;
        size_t out16;
    } cases[] = {
        // clang-format off
        {0, 0},
        {3, 0},
        {1923, 160},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string input = pcmtap_test::pattern_pcm(c.bytes / 4 + 1).substr(0, c.bytes);
        write_file(path("test_pcm_data_01_org"), input);
        run(16);
        // The WAVE copy of the input keeps every byte, including the stray odd one.
        EXPECT_EQ(read_file(path("test_pcm_data_01_org_with_header.wav")).size(), 44u + c.bytes);
        EXPECT_EQ(read_file(path("test_pcm_data_02_resampled_16bit")),
                  pcmtap_test::expected_output(input, 16));
        EXPECT_EQ(read_file(path("test_pcm_data_02_resampled_16bit")).size(), c.out16);
    }
}

}  // namespace
