// The host's log: every program on the stand-ins appends its records to
// $HANDSET_ROOT/log/logcat in threadtime form, prints on stderr what the
// filters let through, and the logcat tool reads the file back.
#include <android/log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "log_format.h"
#include "testsupport.h"

using namespace handset_test;

namespace {

// Gives every test a clean log environment and runs the host programs with extra environment
// entries; log_file() names the same file logcat.cc reads, HANDSET_ROOT/log/logcat, under the
// fixture's root.
class HostLog : public StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        // Cleared so the caller's own filters or level cannot change what a case expects; a case
        // that needs them passes them through run's env.
        unsetenv("ANDROID_LOG_TAGS");
        unsetenv("HANDSET_LOG_LEVEL");
    }

    std::string log_file() const { return root_.path() + "/log/logcat"; }

    ProcessResult run(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}) {
        return run_program(program, args, env);
    }
};

// getline drops each line feed, so "a\n" gives {"a"} and "a\n\n" gives {"a", ""}; an empty line in
// the file therefore shows as an empty string.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The time of a threadtime line, "MM-DD HH:MM:SS.mmm", replaced by "T".
std::string without_time(const std::string &line) {
    // The shape includes the space after the time. A line too short, or with a non-digit where a
    // digit belongs, comes back unchanged, so a continuation line such as "lines" passes through
    // untouched.
    static const char kShape[] = "00-00 00:00:00.000 ";
    for (size_t i = 0; i < strlen(kShape); ++i) {
        bool digit = i < line.size() && line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == '0' ? !digit : (i >= line.size() || line[i] != kShape[i])) return line;
    }
    return "T " + line.substr(strlen(kShape));
}

// Right-aligned in five columns, as the threadtime lines hold them: ids(2364, 2364) gives " 2364
// 2364", and "T " + that matches the output of without_time.
std::string ids(int pid, int tid) {
    char buf[32];
    snprintf(buf, sizeof buf, "%5d %5d", pid, tid);
    return buf;
}

// Written from this thread through liblog, so every file line carries this process's pid and this
// thread's tid. Tags shorter than eight characters are padded, "v" becoming "v" plus seven spaces.
// A text ending in a line feed leaves an empty line after it, and the second line of "two\nlines"
// carries no prefix.
TEST_F(HostLog, EveryRecordIsAppendedInThreadtimeWithItsExactText) {
    const std::string me = ids(getpid(), int(syscall(SYS_gettid)));
    struct Case {
        int prio;
        const char *tag;
        const char *text;
        std::vector<std::string> file_lines;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {ANDROID_LOG_ERROR,   "prox_cal_data_manager", "main: Invalid Argument.\n", {"T " + me + " E prox_cal_data_manager: main: Invalid Argument.", ""}},
        {ANDROID_LOG_DEBUG,   "devevilib",             "%s: blanks kept ",          {"T " + me + " D devevilib: %s: blanks kept "}},
        {ANDROID_LOG_VERBOSE, "v",                     "two\nlines",                {"T " + me + " V v       : two", "lines"}},
        {ANDROID_LOG_WARN,    "w",                     "",                          {"T " + me + " W w       : "}},
    };
    // clang-format on
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        __android_log_write(c.prio, c.tag, c.text);
        expected.insert(expected.end(), c.file_lines.begin(), c.file_lines.end());
    }
    std::vector<std::string> lines;
    for (const std::string &l : split_lines(read_file(log_file())))
        lines.push_back(without_time(l));
    EXPECT_EQ(lines, expected);
    // Private to its user: the stand-ins log the calls they record, key material included.
    struct stat st;
    ASSERT_EQ(stat(log_file().c_str(), &st), 0);
    // Only the owner's read and write bits may be set, whatever the umask.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The brief form turns each message line into a prefixed line and drops the trailing line
    // feed, so "two\nlines" prints two "V/v" lines, and the Invalid Argument record prints no
    // blank line.
    ProcessResult r = run("logcat", {"-d", "-v", "brief"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The pid alone, right-aligned in five columns, e.g. "( 2364): ".
    const std::string pid = "(" + ids(getpid(), 0).substr(0, 5) + "): ";
    EXPECT_EQ(r.out, "E/prox_cal_data_manager" + pid + "main: Invalid Argument.\n" + "D/devevilib" +
                         pid + "%s: blanks kept \n" +      //
                         "V/v       " + pid + "two\n" +    //
                         "V/v       " + pid + "lines\n" +  //
                         "W/w       " + pid + "\n");
}

// A log written by two programs, as the file holds it: a message with a
// trailing line feed leaves an empty line, one of two lines a line without
// a prefix.
const char kLog[] =
    "12-12 14:13:44.123  2364  2364 I tagA    : started\n"
    "12-12 14:13:44.125  2364  2368 D tagA    : two\n"
    "lines\n"
    "12-12 14:13:44.200  2364  2364 W tagB    : blank after \n"
    "\n"
    "12-12 14:13:45.001   900   901 E a_long_tag_name: failed: 5\n"
    "12-12 14:13:45.002   900   901 V tagB    : verbose\n";

// The threadtime output expected for each record of kLog. kLines repeats kTwo's prefix because the
// continuation line becomes a line of that record. kBlank has no blank line after it because the
// trailing line feed is dropped.
const std::string kStarted = "12-12 14:13:44.123  2364  2364 I tagA    : started\n";
const std::string kTwo = "12-12 14:13:44.125  2364  2368 D tagA    : two\n";
const std::string kLines = "12-12 14:13:44.125  2364  2368 D tagA    : lines\n";
const std::string kBlank = "12-12 14:13:44.200  2364  2364 W tagB    : blank after \n";
const std::string kFailed = "12-12 14:13:45.001   900   901 E a_long_tag_name: failed: 5\n";
const std::string kVerbose = "12-12 14:13:45.002   900   901 V tagB    : verbose\n";

// "-s tagA" silences the default, and a bare tag allows every priority. FILTERSPECs on the command
// line stop ANDROID_LOG_TAGS from being read, so "tagB:W" with "*:E" keeps the verbose default for
// tagA and drops only tagB's V record. "tagA:F" hides both of tagA's records.
TEST_F(HostLog, LogcatFiltersAndFormats) {
    struct Case {
        std::vector<std::string> args;
        const char *log_tags;  // ANDROID_LOG_TAGS, or NULL
        std::string out;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"-d"},                             NULL,        kStarted + kTwo + kLines + kBlank + kFailed + kVerbose},
        {{"-d", "-v", "threadtime"},         NULL,        kStarted + kTwo + kLines + kBlank + kFailed + kVerbose},
        {{"-d", "-s", "tagA"},               NULL,        kStarted + kTwo + kLines},
        {{"-d", "tagA:I", "*:S"},            NULL,        kStarted},
        {{"-d", "*:W"},                      NULL,        kBlank + kFailed},
        {{"-d", "tagB:S"},                   NULL,        kStarted + kTwo + kLines + kFailed},
        {{"-d", "-s", "tagB:v", "tagA:F"},   NULL,        kBlank + kVerbose},
        {{"-d"},                             "*:E",       kFailed},
        {{"-d"},                             " tagA:D  *:S ", kStarted + kTwo + kLines},
        {{"-d", "tagB:W"},                   "*:E",       kStarted + kTwo + kLines + kBlank + kFailed},
        {{"-d", "-v", "brief", "*:W"},       NULL,        "W/tagB    ( 2364): blank after \nE/a_long_tag_name(  900): failed: 5\n"},
    };
    // clang-format on
    root_.write("log/logcat", kLog);
    for (const Case &c : cases) {
        std::vector<std::string> env;
        if (c.log_tags != NULL) env.push_back(std::string("ANDROID_LOG_TAGS=") + c.log_tags);
        ProcessResult r = run("logcat", c.args, env);
        // Labels a failing case with its arguments and tags.
        std::string what = ::testing::PrintToString(c.args) + " " + (c.log_tags ? c.log_tags : "");
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
}

TEST_F(HostLog, LogcatClearsAndRefusesWhatItDoesNotKnow) {
    // With no log file yet, -d prints nothing and -c has nothing to clear; both still succeed.
    ProcessResult r = run("logcat", {"-d"});
    EXPECT_EQ(r.status, 0) << "nothing logged yet is an empty log: " << r.err;
    EXPECT_EQ(r.out, "");
    r = run("logcat", {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;

    root_.write("log/logcat", kLog);
    // Clearing truncates the file rather than removing it.
    r = run("logcat", {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(log_file()), "");
    r = run("logcat", {"-d"});
    EXPECT_EQ(r.out, "");

    r = run("logcat", {"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind(..., 0) == 0 checks that the output starts with the usage line.
    EXPECT_EQ(r.out.rfind("usage: logcat", 0), 0u) << r.out;
    // clang-format off
    const std::vector<std::vector<std::string>> bad = {
        {"-d", "-v", "long"},
        {"-d", "tagA:X"},
        {"-d", "tagA:"},
        {"-d", ":W"},
        {"-x"},
        {"-v"},
    };
    // clang-format on
    for (const auto &args : bad) {
        r = run("logcat", args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: logcat"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A bad entry in ANDROID_LOG_TAGS is quoted back in the message.
    r = run("logcat", {"-d"}, {"ANDROID_LOG_TAGS=*:Q"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'*:Q'"), std::string::npos) << r.err;
}

// What a program on the stand-ins prints on stderr: INFO and above, DEBUG with
// HANDSET_LOG_LEVEL=debug, as ANDROID_LOG_TAGS says; a trailing line feed
// prints no blank line. The log file keeps every record whatever is shown.
TEST_F(HostLog, StderrFollowsTheLevelAndAndroidLogTags) {
    // With HANDSET_LOG_LEVEL=debug and tagA:I, tagA's debug record stays hidden while tagB keeps
    // the default level.
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> shown;  // "tag P text" of each stderr line
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{},                                        {"tagA I info", "tagB W warn", "tagB E error"}},
        {{"HANDSET_LOG_LEVEL=debug"},               {"tagA D debug", "tagA I info", "tagB W warn", "tagB E error"}},
        {{"ANDROID_LOG_TAGS=*:W"},                  {"tagB W warn", "tagB E error"}},
        {{"ANDROID_LOG_TAGS=tagA:D *:S"},           {"tagA D debug", "tagA I info"}},
        {{"ANDROID_LOG_TAGS=tagB:S"},               {"tagA I info"}},
        {{"HANDSET_LOG_LEVEL=debug", "ANDROID_LOG_TAGS=tagA:I"}, {"tagA I info", "tagB W warn", "tagB E error"}},
    };
    // clang-format on
    const std::vector<std::string> records = {"D", "tagA", "debug", "I", "tagA", "info\n",
                                              "W", "tagB", "warn",  "E", "tagB", "error"};
    for (const Case &c : cases) {
        // Cleared before each case so the log holds only that case's four records.
        run("logcat", {"-c"});
        ProcessResult r = run("log_probe", records, c.env);
        std::string what = ::testing::PrintToString(c.env);
        EXPECT_EQ(r.status, 0) << what << r.err;
        std::vector<std::string> shown;
        for (const std::string &line : split_lines(r.err)) {
            // "tag P MM-DD HH:MM:SS pid tid text"
            std::istringstream in(line);
            std::string tag, prio, date, time, pid, tid, text;
            in >> tag >> prio >> date >> time >> pid >> tid;
            std::getline(in >> std::ws, text);
            shown.push_back(tag + " " + prio + " " + text);
        }
        EXPECT_EQ(shown, c.shown) << what << "\n" << r.err;
        r = run("logcat", {"-d", "-v", "brief"});
        // The file keeps all four records whatever stderr showed, and "info\n" counts as one brief
        // line.
        EXPECT_EQ(split_lines(r.out).size(), 4u) << what << r.out;
    }
}

}  // namespace
