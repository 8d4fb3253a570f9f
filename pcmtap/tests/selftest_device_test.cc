// The two self-tests as Java calls them, on the handset's own paths, inside
// the device-file-system sandbox.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pcmtap_internal.h"
#include "pcmtap_test_util.h"
#include "selftest_files.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;
using handset_test::read_file;
using handset_test::write_file;
using pcmtap_test::wav_header;

namespace {

// Runs both JNI self-test entry points on the app's real data folder under /data/data and checks
// each file they write, byte for byte, against the headers and output built in selftest_files.h.
// SetUp rebuilds an empty files folder before each test and TearDown removes the whole app folder,
// so no test sees another's files. The second test checks that a missing input logs one INFO line
// and leaves the folder as it was, whether or not the files folder exists.
const char kTag[] = "MirrorLinkNativeAudioCapture";
const std::string kApp = "/data/data/com.kestrovale.mirrorlink.system.test";
const std::string kDir = kApp + "/files/";

class DeviceSelfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // /data/data is only writable inside the sandbox; outside it the test stops here with this
        // message.
        ASSERT_NE(access("/data/data", W_OK), -1) << "run inside scripts/sandbox-run";
        handset_test::remove_tree(kApp);
        mkdir(kApp.c_str(), 0755);
        mkdir(kDir.c_str(), 0755);
    }
    void TearDown() override { handset_test::remove_tree(kApp); }
    pcmtap_test::FakeJni jni_;
};

TEST_F(DeviceSelfTest, BothTestsWriteTheirFilesOnTheHandsetPaths) {
    const std::string input = pcmtap_test::pattern_pcm(24000);
    write_file(kDir + "test_pcm_data_01_org", input);
    LogCapture log;
    EXPECT_EQ(Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo16bit(
                  jni_.e(), nullptr),
              0);
    EXPECT_EQ(Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo8bit(
                  jni_.e(), nullptr),
              0);
    // 24000 stereo frames of two 16-bit values make 96000 bytes, and 48000 Hz times 4 bytes per
    // frame gives the byte rate of 192000.
    EXPECT_EQ(read_file(kDir + "test_pcm_data_01_org_with_header.wav"),
              wav_header(2, 48000, 192000, 4, 16, 96000) + input);
    std::string raw16 = read_file(kDir + "test_pcm_data_02_resampled_16bit");
    std::string raw8 = read_file(kDir + "test_pcm_data_02_resampled_8bit");
    EXPECT_EQ(raw16, pcmtap_test::expected_output(input, 16));
    EXPECT_EQ(raw8, pcmtap_test::expected_output(input, 8));
    EXPECT_EQ(read_file(kDir + "test_pcm_data_02_resampled_16bit_with_header.wav"),
              wav_header(1, 8000, 16000, 2, 16, 8000) + raw16);
    EXPECT_EQ(read_file(kDir + "test_pcm_data_02_resampled_8bit_with_header.wav"),
              wav_header(1, 8000, 8000, 1, 8, 4000) + raw8);
    // Each self-test logs one file-size line plus ten pass lines, so the two tests together log
    // 22.
    EXPECT_EQ(log.lines_with_tag(kTag).size(), 22u);
}

TEST_F(DeviceSelfTest, MissingInputOrFolderCreatesNothing) {
    for (bool folder : {true, false}) {
        // The second round removes the files folder, so an empty listing shows the self-test does
        // not create it.
        if (!folder) handset_test::remove_tree(kDir);
        LogCapture log;
        EXPECT_EQ(Java_com_kestrovale_mirrorlink_MirrorLinkNativeAudioCapture_testResampleTo16bit(
                      jni_.e(), nullptr),
                  0);
        EXPECT_EQ(
            log.lines_with_tag(kTag),
            (std::vector<LogLine>{{ANDROID_LOG_INFO, kTag, "audio test >> Fail to open file."}}));
        EXPECT_EQ(handset_test::list_dir(kApp),
                  folder ? std::vector<std::string>{"files"} : std::vector<std::string>{});
    }
}

}  // namespace
