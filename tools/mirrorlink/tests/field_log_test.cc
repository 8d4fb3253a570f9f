// The field test's check of the capture thread's send lines: they must read
// as those of sends that simply blocked until done, whatever the Java threads
// log in between; and what the field test says of a mistake in its arguments
// or a build it cannot run on.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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

// A mistake is named in one line, then the usage follows; exit status 2. A
// build folder that is missing (by default build/host of the script's tree), or
// not a whole host build, is named with the command that makes one.
TEST(FieldTestArguments, EachMistakeIsNamedBeforeTheUsage) {
    handset_test::TempDir dir;
    const std::string none = dir.path() + "/none";
    const std::string usage =
        "usage: scripts/field-test [--seconds N] [--build DIR] [--seed S] | --check-log LOG";
    const std::string hint =
        "make it from the repository's root with: cmake --preset host && cmake --build --preset "
        "host -j2";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the first line on stderr
        bool with_usage;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"--seconds", "abc"}, "field-test: --seconds takes a whole number of seconds, 1 or more, not: abc", true},
        {{"--seconds", "0"}, "field-test: --seconds takes a whole number of seconds, 1 or more, not: 0", true},
        {{"--seconds"}, "field-test: --seconds needs a value", true},
        {{"--seed"}, "field-test: --seed needs a value", true},
        {{"--check-log", none}, "field-test: --check-log: cannot read " + none + ": no such file", true},
        {{"--check-log", dir.path()}, "field-test: --check-log: cannot read " + dir.path() + ": not a file", true},
        {{"--check-log"}, "field-test: --check-log needs a LOG", true},
        {{"--frob"}, "field-test: unknown argument: --frob", true},
        {{}, "field-test: no build folder build/host (a host preset build); " + hint, false},
        {{"--build", none}, "field-test: no build folder " + none + " (a host preset build, by default build/host); " + hint, false},
        {{"--build", dir.path()}, "field-test: " + dir.path() + "/lib/mirrorlink.jar missing: not a whole host preset build; " + hint, false},
    };
    // clang-format on
    // A copy of the script in a tree of its own, which has no build.
    const std::string script = dir.path() + "/scripts/field-test";
    mkdir((dir.path() + "/scripts").c_str(), 0755);
    handset_test::write_file(
        script, handset_test::read_file(handset_test::source_dir() + "/scripts/field-test"));
    chmod(script.c_str(), 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv = {script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        handset_test::ProcessResult r = handset_test::run_process(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err + "\n" + (c.with_usage ? usage + "\n" : ""));
    }
}

}  // namespace
