// The host's log: every program on the stand-ins appends its records to
// $HANDSET_ROOT/log/logcat in threadtime form, prints on stderr what the
// filters let through, and the logcat tool reads the file back. The log stays
// bounded: the file rotates at a fixed size, and a run of identical records
// is written once with a count.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_format.h"
#include "testsupport.h"

extern char **environ;

using namespace handset_test;

namespace {

class HostLog : public StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        unsetenv("ANDROID_LOG_TAGS");
        unsetenv("HANDSET_LOG_LEVEL");
    }

    std::string log_file() const { return root_.path() + "/log/logcat"; }

    ProcessResult run(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}) {
        return run_program(program, args, env);
    }
};

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The time of a threadtime line, "MM-DD HH:MM:SS.mmm", replaced by "T".
std::string without_time(const std::string &line) {
    static const char kShape[] = "00-00 00:00:00.000 ";
    for (size_t i = 0; i < strlen(kShape); ++i) {
        bool digit = i < line.size() && line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == '0' ? !digit : (i >= line.size() || line[i] != kShape[i])) return line;
    }
    return "T " + line.substr(strlen(kShape));
}

std::string ids(int pid, int tid) {
    char buf[32];
    snprintf(buf, sizeof buf, "%5d %5d", pid, tid);
    return buf;
}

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
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ProcessResult r = run("logcat", {"-d", "-v", "brief"});
    EXPECT_EQ(r.status, 0) << r.err;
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

const std::string kStarted = "12-12 14:13:44.123  2364  2364 I tagA    : started\n";
const std::string kTwo = "12-12 14:13:44.125  2364  2368 D tagA    : two\n";
const std::string kLines = "12-12 14:13:44.125  2364  2368 D tagA    : lines\n";
const std::string kBlank = "12-12 14:13:44.200  2364  2364 W tagB    : blank after \n";
const std::string kFailed = "12-12 14:13:45.001   900   901 E a_long_tag_name: failed: 5\n";
const std::string kVerbose = "12-12 14:13:45.002   900   901 V tagB    : verbose\n";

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
        {{"-d", "-v", "time", "*:W"},        NULL,        "12-12 14:13:44.200 W/tagB    ( 2364): blank after \n12-12 14:13:45.001 E/a_long_tag_name(  900): failed: 5\n"},
        {{"-v", "time", "-t", "1", "-s", "tagA"},  NULL,        "12-12 14:13:44.125 D/tagA    ( 2364): two\n12-12 14:13:44.125 D/tagA    ( 2364): lines\n"},
        // Expressions as a handset's logcat takes them: a bare "*" is "*:D", a
        // priority may be a digit or have more after its letter, commas
        // separate the expressions of ANDROID_LOG_TAGS.
        {{"-d", "*"},                        NULL,        kStarted + kTwo + kLines + kBlank + kFailed},
        {{"-d", "tagA:3", "*:S"},            NULL,        kStarted + kTwo + kLines},
        {{"-d", "tagB:Warn", "*:S"},         NULL,        kBlank},
        {{"-d"},                             "tagA:D,*:S", kStarted + kTwo + kLines},
    };
    // clang-format on
    root_.write("log/logcat", kLog);
    for (const Case &c : cases) {
        std::vector<std::string> env;
        if (c.log_tags != NULL) env.push_back(std::string("ANDROID_LOG_TAGS=") + c.log_tags);
        ProcessResult r = run("logcat", c.args, env);
        std::string what = ::testing::PrintToString(c.args) + " " + (c.log_tags ? c.log_tags : "");
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
}

TEST_F(HostLog, LogcatClearsAndRefusesWhatItDoesNotKnow) {
    ProcessResult r = run("logcat", {"-d"});
    EXPECT_EQ(r.status, 0) << "nothing logged yet is an empty log: " << r.err;
    EXPECT_EQ(r.out, "");
    r = run("logcat", {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;

    root_.write("log/logcat", kLog);
    root_.write("log/logcat.1", kStarted);
    r = run("logcat", {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(log_file()), "");
    EXPECT_EQ(access((log_file() + ".1").c_str(), F_OK), -1) << "the previous file is cleared too";
    r = run("logcat", {"-d"});
    EXPECT_EQ(r.out, "");

    r = run("logcat", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: logcat", 0), 0u) << r.out;
    struct Bad {
        std::vector<std::string> args;
        std::string line;  // the first line on stderr; the usage follows
    };
    // clang-format off
    const std::vector<Bad> bad = {
        {{"-d", "-v", "long"},  "logcat: unknown format 'long'"},
        {{"-d", "tagA:X"},      "logcat: bad filter expression 'tagA:X'"},
        {{"-d", "tagA:"},       "logcat: bad filter expression 'tagA:'"},
        {{"-d", ":W"},          "logcat: bad filter expression ':W'"},
        {{"-d", "a:b:W"},       "logcat: bad filter expression 'a:b:W'"},
        {{"-d", "-v", "bogus"}, "logcat: unknown format 'bogus'"},
        {{"-d", "-v", "usec"},  "logcat: unknown format 'usec'"},
        {{"-x"},                "logcat: unknown option '-x'"},
        {{"--long"},            "logcat: unknown option '--long'"},
        {{"-v"},                "logcat: option -v needs a value"},
        {{"-t"},                "logcat: option -t needs a value"},
        {{"-t", "0"},           "logcat: -t needs a number of records (1 or more), not '0'"},
        {{"-t", "-3"},          "logcat: -t needs a number of records (1 or more), not '-3'"},
        {{"-t", "2x"},          "logcat: -t needs a number of records (1 or more), not '2x'"},
    };
    // clang-format on
    for (const Bad &b : bad) {
        r = run("logcat", b.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(b.args);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), b.line);
        EXPECT_NE(r.err.find("\nusage: logcat"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    r = run("logcat", {"-d"}, {"ANDROID_LOG_TAGS=*:Q"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'*:Q'"), std::string::npos) << r.err;
}

// Each line of a message prints with the record's prefix, the last line feed
// ending the last line (two leave one line with no text); the times print as
// the file holds them whatever the zone logcat runs in, the 29th of February
// included; a line whose time is no time at all is text of the record before.
TEST_F(HostLog, LogcatPrintsEveryLineOfAMessageAtItsTime) {
    root_.write("log/logcat",
                "12-12 14:13:44.123  2364  2364 I tagC    : two feeds\n"
                "\n"
                "\n"
                "02-29 23:59:59.999  2364  2365 W tagC    : leap day\n"
                "13-40 25:00:00.000  2364  2365 W tagC    : no time\n"
                "01-01 00:00:00.000  2364  2365 E tagC    : \n");
    struct Case {
        std::vector<std::string> args;
        const char *tz;
        std::string out;
    };
    const std::string threadtime =
        "12-12 14:13:44.123  2364  2364 I tagC    : two feeds\n"
        "12-12 14:13:44.123  2364  2364 I tagC    : \n"
        "02-29 23:59:59.999  2364  2365 W tagC    : leap day\n"
        "02-29 23:59:59.999  2364  2365 W tagC    : 13-40 25:00:00.000  2364  2365 W tagC    : no "
        "time\n"
        "01-01 00:00:00.000  2364  2365 E tagC    : \n";
    // clang-format off
    const std::vector<Case> cases = {
        {{"-d"},                  "UTC0",                threadtime},
        {{"-d"},                  "EST5EDT,M3.2.0,M11.1.0", threadtime},
        {{"-d"},                  "Asia/Kolkata",        threadtime},
        {{"-d", "-v", "brief"},   "EST5",                "I/tagC    ( 2364): two feeds\nI/tagC    ( 2364): \nW/tagC    ( 2364): leap day\nW/tagC    ( 2364): 13-40 25:00:00.000  2364  2365 W tagC    : no time\nE/tagC    ( 2364): \n"},
        {{"-d", "-v", "time", "*:E"}, "EST5",            "01-01 00:00:00.000 E/tagC    ( 2364): \n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = run("logcat", c.args, {std::string("TZ=") + c.tz});
        std::string what = ::testing::PrintToString(c.args) + " TZ=" + c.tz;
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
}

// A log that cannot be written or read: a program on the stand-ins says so
// once and still shows its records on stderr; logcat says what to do.
TEST_F(HostLog, StateThatCannotBeUsedIsSaid) {
    root_.write("file", "a file where a folder belongs");
    const std::string root = root_.path() + "/file/state";
    const std::vector<std::string> env = {"HANDSET_ROOT=" + root, "XDG_RUNTIME_DIR="};
    ProcessResult r = run("log_probe", {"I", "tagA", "first", "I", "tagA", "second"}, env);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "handset: cannot use the stand-ins' state at " + root +
                            "/log/logcat: Not a directory; set HANDSET_ROOT (now " + root +
                            ") to a folder you may write, or unset it to use your own, "
                            "/tmp/handset-" +
                            std::to_string(geteuid()));
    EXPECT_NE(lines[1].find(" first"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" second"), std::string::npos) << lines[2];
}

// logcat on a state folder that is not there, or that it may not read, says
// so with the stand-ins' line and fails, where an empty log is silent.
TEST_F(HostLog, LogcatSaysAStateFolderItCannotRead) {
    root_.write("file", "a file where a folder belongs");
    root_.write("closed/log/logcat", "");
    ASSERT_EQ(chmod((root_.path() + "/closed").c_str(), 0), 0);
    root_.write("empty/log/logcat", "");
    auto said = [](const std::string &root, const std::string &reason) {
        return "handset: cannot use the stand-ins' state at " + root + ": " + reason +
               "; set HANDSET_ROOT (now " + root +
               ") to a folder you may write, or unset it to use your own, /tmp/handset-" +
               std::to_string(geteuid()) + "\n";
    };
    struct Case {
        std::string root;
        bool uid1000;  // in the sandbox, as uid 1000: permission bits apply
        int status;
        std::string err;
    };
    const std::string file = root_.path() + "/file/state", missing = root_.path() + "/missing";
    const std::string closed = root_.path() + "/closed";
    // clang-format off
    const std::vector<Case> cases = {
        {file,                      false, 1, said(file, "Not a directory")},
        {missing,                   false, 1, said(missing, "No such file or directory")},
        {closed,                    true,  1, "handset: cannot use the stand-ins' state at " + closed + ": Permission denied; set HANDSET_ROOT (now " + closed + ") to a folder you may write, or unset it to use your own, /tmp/handset-1000\n"},
        {root_.path() + "/empty",   false, 0, ""},
        {root_.path() + "/empty",   true,  0, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        for (const char *option : {"-d", "-c"}) {
            SCOPED_TRACE(c.root + " " + option + (c.uid1000 ? " as uid 1000" : ""));
            ProcessResult r;
            if (c.uid1000) {
                std::vector<std::string> argv = sandbox_prefix(true);
                std::vector<std::string> emulator = emulator_prefix();
                argv.insert(argv.end(),
                            {"/usr/bin/env", "HANDSET_ROOT=" + c.root, "XDG_RUNTIME_DIR="});
                argv.insert(argv.end(), emulator.begin(), emulator.end());
                argv.insert(argv.end(), {program_path("logcat"), option});
                r = run_process(argv);
            } else {
                r = run("logcat", {option}, {"HANDSET_ROOT=" + c.root, "XDG_RUNTIME_DIR="});
            }
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
    chmod((root_.path() + "/closed").c_str(), 0755);
}

// What a program on the stand-ins prints on stderr: INFO and above, DEBUG with
// HANDSET_LOG_LEVEL=debug, as ANDROID_LOG_TAGS says; a trailing line feed
// prints no blank line. The log file keeps every record whatever is shown.
TEST_F(HostLog, StderrFollowsTheLevelAndAndroidLogTags) {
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
        {{"ANDROID_LOG_TAGS=tagA:D,*:S"},           {"tagA D debug", "tagA I info"}},
    };
    // clang-format on
    const std::vector<std::string> records = {"D", "tagA", "debug", "I", "tagA", "info\n",
                                              "W", "tagB", "warn",  "E", "tagB", "error"};
    for (const Case &c : cases) {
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
        EXPECT_EQ(split_lines(r.out).size(), 4u) << what << r.out;
    }
}

// -t N prints the last N records that pass the filters (a record of several
// lines counts once) and exits; the previous file's records come first.
TEST_F(HostLog, LogcatPrintsTheLastRecordsOfBothFilesOldestFirst) {
    const std::string older = "12-12 14:10:00.000  2000  2000 I tagA    : older\n";
    root_.write("log/logcat.1", older);
    root_.write("log/logcat", kLog);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"-d"},                   older + kStarted + kTwo + kLines + kBlank + kFailed + kVerbose},
        {{"-t", "1"},              kVerbose},
        {{"-t", "3"},              kBlank + kFailed + kVerbose},
        {{"-t", "2", "*:W"},       kBlank + kFailed},
        {{"-t", "2", "-s", "tagA"}, kStarted + kTwo + kLines},
        {{"-t", "7"},              older + kStarted + kTwo + kLines + kBlank + kFailed + kVerbose},
        {{"-t", "1", "tagA:S", "tagB:S", "a_long_tag_name:S"}, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = run("logcat", c.args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
    // Only the previous file left (the log rotated, nothing written since).
    unlink(log_file().c_str());
    ProcessResult r = run("logcat", {"-t", "5"});
    EXPECT_EQ(r.out, older);
}

// "P tag: text" of a threadtime line of the file, or of a stderr line
// ("tag P MM-DD HH:MM:SS pid tid text").
std::string file_record(const std::string &line) {
    std::istringstream in(line.size() > 19 ? line.substr(19) : "");
    std::string pid, tid, prio, rest;
    in >> pid >> tid >> prio;
    std::getline(in >> std::ws, rest);
    size_t sep = rest.find(": ");
    if (sep == std::string::npos) return line;
    std::string tag = rest.substr(0, rest.find_last_not_of(' ', sep - 1) + 1);
    return prio + " " + tag + ": " + rest.substr(sep + 2);
}

std::string stderr_record(const std::string &line) {
    std::istringstream in(line);
    std::string tag, prio, date, time, pid, tid, text;
    in >> tag >> prio >> date >> time >> pid >> tid;
    std::getline(in >> std::ws, text);
    return prio + " " + tag + ": " + text;
}

// A bad expression in ANDROID_LOG_TAGS is named on stderr; the ones before
// it filter, the ones after it are ignored.
TEST_F(HostLog, StderrSaysABadAndroidLogTagsExpression) {
    ProcessResult r = run("log_probe", {"D", "tagA", "debug", "W", "tagB", "warn"},
                          {"ANDROID_LOG_TAGS=tagA:D,*:Q tagB:S"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0],
              "ANDROID_LOG_TAGS: bad filter expression '*:Q' (and those after it) ignored");
    EXPECT_EQ(stderr_record(lines[1]), "D tagA: debug");
    EXPECT_EQ(stderr_record(lines[2]), "W tagB: warn");
}

// A run of identical records (priority, tag and text) of one process and tag
// is written once; when a different record of the tag comes, or the process
// exits, one record of the tag says how many were dropped. Records of other
// tags in between do not end the run. stderr shows the same, filtered.
TEST_F(HostLog, IdenticalRecordsOfATagAreWrittenOnceWithACount) {
    struct Case {
        std::vector<std::string> records;  // PRIO TAG TEXT triples
        std::vector<std::string> file;     // "P tag: text"
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"I", "t", "A",  "I", "t", "A",  "I", "t", "A",  "I", "t", "B"},                  {"I t: A", "I t: ... 2 identical lines dropped", "I t: B"}},
        {{"I", "t", "A",  "W", "u", "X",  "I", "t", "A",  "I", "t", "A",  "I", "t", "B"},  {"I t: A", "W u: X", "I t: ... 2 identical lines dropped", "I t: B"}},
        {{"W", "t", "A",  "W", "t", "A"},                                                  {"W t: A", "W t: ... 1 identical line dropped"}},
        {{"I", "t", "A",  "W", "t", "A",  "W", "t", "A"},                                  {"I t: A", "W t: A", "W t: ... 1 identical line dropped"}},
        {{"I", "t", "A",  "I", "t", "A ", "I", "u", "A"},                                  {"I t: A", "I t: A ", "I u: A"}},
        {{"I", "t", "A",  "I", "t", "B",  "I", "t", "A"},                                  {"I t: A", "I t: B", "I t: A"}},
        {{"D", "t", "A",  "D", "t", "A",  "D", "t", "A",  "E", "u", "Y",  "E", "u", "Y"},  {"D t: A", "E u: Y", "D t: ... 2 identical lines dropped", "E u: ... 1 identical line dropped"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        run("logcat", {"-c"});
        ProcessResult r = run("log_probe", c.records);
        std::string what = ::testing::PrintToString(c.records);
        EXPECT_EQ(r.status, 0) << what << r.err;
        std::vector<std::string> file, shown, expected_shown;
        for (const std::string &line : split_lines(read_file(log_file())))
            file.push_back(file_record(line));
        EXPECT_EQ(file, c.file) << what;
        for (const std::string &line : split_lines(r.err)) shown.push_back(stderr_record(line));
        for (const std::string &line : c.file) {
            if (line[0] != 'D') expected_shown.push_back(line);  // stderr shows INFO and above
        }
        EXPECT_EQ(shown, expected_shown) << what << "\n" << r.err;
    }
}

// A run that goes on says how many records it dropped every 5 seconds, not
// only when it ends.
TEST_F(HostLog, ALongRunIsCountedOnTheWay) {
    ProcessResult r = run("log_probe", {"W", "t", "A", "W", "t", "A", "pause", "-", "5100", "W",
                                        "t", "A", "W", "t", "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> file;
    for (const std::string &line : split_lines(read_file(log_file())))
        file.push_back(file_record(line));
    const std::vector<std::string> expected = {"W t: A", "W t: ... 2 identical lines dropped",
                                               "W t: ... 1 identical line dropped"};
    EXPECT_EQ(file, expected);
}

// The numbers of the records "NNNNNN xxx..." of a tag that logcat prints.
std::vector<long> numbers_of(const std::string &logcat_out, const std::string &tag) {
    std::vector<long> out;
    std::string key = " " + tag + std::string(tag.size() < 8 ? 8 - tag.size() : 0, ' ') + ": ";
    for (const std::string &line : split_lines(logcat_out)) {
        size_t at = line.find(key);
        if (at != std::string::npos) out.push_back(atol(line.c_str() + at + key.size()));
    }
    return out;
}

off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The file rotates before it would pass its size; the previous file is kept,
// so the newest records, at least a file's worth, stay readable in order.
TEST_F(HostLog, TheFileRotatesKeepingTheNewestRecordsInOrder) {
    const long count = 600;
    ProcessResult r = run("log_probe", {"--numbered", std::to_string(count), "8000", "I", "big"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_LE(file_size(log_file()), off_t(handset_log::kFileMaxBytes));
    EXPECT_LE(file_size(log_file() + ".1"), off_t(handset_log::kFileMaxBytes));
    EXPECT_GT(file_size(log_file() + ".1"), off_t(handset_log::kFileMaxBytes) - 8100);

    std::vector<long> kept = numbers_of(run("logcat", {"-d"}).out, "big");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), count);
    for (size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i], kept[i - 1] + 1) << i;
    EXPECT_GE(kept.size(), handset_log::kFileMaxBytes / 8100) << "at least a file's worth";
    EXPECT_LT(kept.size(), size_t(count)) << "older records were dropped";
}

// Two processes that fill the file at once rotate it without losing a record
// of either. Together they write less than the two files hold, so however the
// scheduler orders them (one may finish before the other starts), every record
// of both must still be readable after the rotation.
TEST_F(HostLog, ProcessesRotatingAtOnceLoseNothingNewer) {
    const long each = 240;  // 2 x 240 records of about 4.1 kB: one rotation, ~2 MB
    const std::string probe = program_command("log_probe");
    const std::string n = std::to_string(each);
    const std::string script = probe + " --numbered " + n + " 4000 I one & a=$!; " + probe +
                               " --numbered " + n + " 4000 I two & b=$!; wait $a && wait $b";
    ProcessResult r = handset_test::run_process({"/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    // Each writer checks the size before it appends: two records may pass it at once.
    EXPECT_LE(file_size(log_file()), off_t(handset_log::kFileMaxBytes + 2 * 4100));
    EXPECT_LE(file_size(log_file() + ".1"), off_t(handset_log::kFileMaxBytes + 2 * 4100));
    std::string out = run("logcat", {"-d"}).out;
    size_t kept = 0;
    for (const std::string tag : {"one", "two"}) {
        std::vector<long> numbers = numbers_of(out, tag);
        ASSERT_FALSE(numbers.empty()) << tag;
        EXPECT_EQ(numbers.front(), 1) << tag;
        EXPECT_EQ(numbers.back(), each) << tag;
        for (size_t i = 1; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << tag << " after " << numbers[i - 1];
        }
        kept += numbers.size();
    }
    EXPECT_EQ(kept, size_t(2 * each));
    EXPECT_GT(file_size(log_file() + ".1"), 0) << "the writers rotated the file";
}

// Without -d logcat keeps printing new records, and follows the file when it
// rotates, twice between two of its looks included: every record comes once,
// in order.
TEST_F(HostLog, LogcatFollowsTheLogAcrossRotations) {
    run("log_probe", {"I", "first", "ready"});
    const std::string out = root_.path() + "/follow.txt";
    std::vector<std::string> args = emulator_prefix();
    args.push_back(program_path("logcat"));
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &fa, NULL, argv.data(), environ),
              0);  // the emulator is found on PATH
    posix_spawn_file_actions_destroy(&fa);
    bool following = false;
    for (int i = 0; i < 200 && !following; ++i) {
        usleep(50000);
        following = read_file(out).find(": ready") != std::string::npos;
    }
    EXPECT_TRUE(following) << read_file(out);
    // 300 records of 8000 bytes: the file rotates twice.
    ProcessResult r = run("log_probe", {"--numbered", "300", "8000", "I", "big"});
    EXPECT_EQ(r.status, 0);
    std::vector<long> seen;
    for (int i = 0; i < 200 && seen.size() < 300; ++i) {
        usleep(50000);
        seen = numbers_of(read_file(out), "big");
    }
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    std::vector<long> all;
    for (long n = 1; n <= 300; ++n) all.push_back(n);
    EXPECT_EQ(seen, all);
}

// A process that found the file full waits for the file's lock while another
// rotates it; it must then append to the new file, not rotate that one too
// (which would drop the whole previous file).
TEST_F(HostLog, AProcessThatFindsTheFileRotatedMeanwhileAppendsToTheNewOne) {
    std::string full;
    for (int i = 1; full.size() + 200 < handset_log::kFileMaxBytes; ++i) {
        char line[256];
        snprintf(line, sizeof line, "12-12 14:10:00.000  2000  2000 I old     : %06d %0120d\n", i,
                 0);
        full += line;
    }
    root_.write("log/logcat", full);
    const std::string mid = "12-12 14:10:01.000  2001  2001 I mid     : rotated\n";

    int fd = open(log_file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ProcessResult r;
    std::thread writer([&] { r = run("log_probe", {"I", "new", std::string(300, 'n')}); });
    // The writer found the file full and waits for its lock.
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        usleep(50000);
        waiting = read_file("/proc/locks").find("-> FLOCK") != std::string::npos;
    }
    EXPECT_TRUE(waiting) << read_file("/proc/locks");
    ASSERT_EQ(rename(log_file().c_str(), (log_file() + ".1").c_str()), 0);
    root_.write("log/logcat", mid);
    flock(fd, LOCK_UN);
    close(fd);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;

    std::string previous = read_file(log_file() + ".1");
    EXPECT_TRUE(previous == full) << "the previous file was dropped; it holds "
                                  << previous.substr(0, 200);
    std::vector<std::string> lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", mid);
    EXPECT_EQ(file_record(lines[1]), "I new: " + std::string(300, 'n'));
}

}  // namespace
