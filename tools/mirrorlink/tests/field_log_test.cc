// The field test's check of the capture thread's send lines: they must read
// as those of sends that simply blocked until done, whatever the Java threads
// log in between.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

const std::string kTag = "MirrorLinkNativeAudioCapture";

// One captured line ("prio<TAB>tag<TAB>text"), the text's line feed escaped.
std::string line(int prio, const std::string &text) {
    return std::to_string(prio) + "\t" + kTag + "\t" + text + " \\n\n";
}
std::string retry(int n) { return line(ANDROID_LOG_WARN, "retrySize : " + std::to_string(n)); }
std::string sent(int n) {
    return line(ANDROID_LOG_WARN, "sent retry packet size : " + std::to_string(n));
}
std::string failed(int state) {
    return line(ANDROID_LOG_WARN, "fail of send socket. captureState : " + std::to_string(state));
}
const std::string kStart = line(ANDROID_LOG_INFO, "start audio capture thread");
const std::string kEnd = line(ANDROID_LOG_INFO, "end audio capture thread");
const std::string kStatus = line(ANDROID_LOG_INFO, "get status. captureStatus : 1");

TEST(FieldTestSendLines, AcceptOnlySendsThatBlockedUntilDone) {
    struct Case {
        const char *what;
        std::string log;
        int status;
        std::string verdict;
    };
    // clang-format off
    const Case cases[] = {
        {"partial sends finished", kStart + retry(1000) + sent(600) + retry(400) + sent(400) + kEnd, 0, "0 send failures, 0 send log lines out of place, 2 partial sends"},
        {"Java lines in between", kStart + retry(1000) + kStatus + sent(1000) + kStatus + kEnd, 0, "0 send failures, 0 send log lines out of place, 1 partial sends"},
        {"a stop ends the repeats", kStart + retry(1920) + sent(-1) + failed(0) + kEnd, 0, "0 send failures, 0 send log lines out of place, 1 partial sends"},
        {"a stop drops the rest", kStart + retry(1000) + sent(600) + kEnd, 0, "0 send failures, 0 send log lines out of place, 1 partial sends"},
        {"a first write given up after a stop", kStart + failed(0) + kEnd, 0, "0 send failures, 0 send log lines out of place, 0 partial sends"},
        {"a repeat logged as a failed retry", kStart + retry(1920) + sent(-1) + retry(1920) + sent(1920) + kEnd, 1, "0 send failures, 1 send log lines out of place, 2 partial sends"},
        {"a send failed while capturing", kStart + failed(1) + kEnd, 1, "1 send failures, 0 send log lines out of place, 0 partial sends"},
        {"a retry without its result", kStart + retry(1000) + kEnd, 1, "0 send failures, 1 send log lines out of place, 1 partial sends"},
        {"a result without its retry", kStart + sent(1000) + kEnd, 1, "0 send failures, 1 send log lines out of place, 0 partial sends"},
        {"more sent than was left", kStart + retry(100) + sent(200) + kEnd, 1, "0 send failures, 1 send log lines out of place, 1 partial sends"},
        {"a remainder that does not add up", kStart + retry(1000) + sent(600) + retry(500) + sent(500) + kEnd, 1, "0 send failures, 1 send log lines out of place, 2 partial sends"},
    };
    // clang-format on
    handset_test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = dir.path() + "/log";
        handset_test::write_file(log, c.log);
        handset_test::ProcessResult r = handset_test::run_process(
            {handset_test::source_dir() + "/scripts/field-test", "--check-log", log});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out, c.verdict + "\n");
    }
}

}  // namespace
