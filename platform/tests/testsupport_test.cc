// The test equipment itself: log capture in and out of process, processes
// and the device-file-system sandbox.
#include "testsupport.h"

#include <android/log.h>
#include <gtest/gtest.h>

using namespace handset_test;

namespace {

TEST(LogCapture, SeesDebugLinesExactly) {
    LogCapture cap;
    __android_log_print(ANDROID_LOG_DEBUG, "tagA", "%s: %d \n", "x", 5);
    __android_log_print(ANDROID_LOG_ERROR, "tagB", "plain");
    EXPECT_EQ(cap.lines(), (std::vector<LogLine>{{3, "tagA", "x: 5 \n"}, {6, "tagB", "plain"}}));
    EXPECT_EQ(cap.lines_with_tag("tagB"), (std::vector<LogLine>{{6, "tagB", "plain"}}));
    cap.clear();
    EXPECT_TRUE(cap.lines().empty());
}

TEST(RunProcess, StatusAndOutputs) {
    ProcessResult r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    r = run_process({"/bin/sh", "-c", "echo $HANDSET_PROBE"}, {"HANDSET_PROBE=seen"});
    EXPECT_EQ(r.out, "seen\n");
}

TEST(Sandbox, DeviceLayoutAndUid) {
    std::vector<std::string> argv = sandbox_prefix(true);
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "id -u; test -d /data/hdcp && test -d "
                             "/sys/devices/virtual/input/zivurade && touch /data/x && echo ok"});
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1000\nok\n");
}

TEST(Sandbox, FreshRootEachTime) {
    std::vector<std::string> argv = sandbox_prefix(false);
    argv.insert(argv.end(), {"/bin/sh", "-c", "test ! -e /data/x && touch /data/x && id -u"});
    for (int i = 0; i < 2; ++i) {
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "0\n");
    }
}

}  // namespace
