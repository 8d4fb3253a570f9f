// prox_calibrate as a process, seen from outside: exit status, the published
// property (read back from the store), log lines captured from the process,
// the registry and the record, with the stand-ins scripted through their
// control files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxcal_test_util.h"

using namespace proxcal_test;
using handset_test::read_log_file;
using handset_test::run_program;

namespace {

// status is the process's exit status, lines keeps only the lines with prox_calibrate's tag, and
// err is the run's err text, streamed out when a status check fails.
struct Outcome {
    int status;
    std::vector<LogLine> lines;
    std::string err;
};

class ProcessTest : public ProxcalTest {
  protected:
    // Both control files are rewritten before every run, and an empty Settings writes an empty
    // file, so no setting carries over from an earlier run. run.log is emptied so that only this
    // run's lines are read back.
    Outcome run(const std::vector<std::string> &args, const Settings &sensor1 = "",
                const Settings &pavrek = "") {
        root_.write("sensor1/control", control_text(sensor1));
        root_.write("pavrek/control", control_text(pavrek));
        std::string log = root_.path() + "/run.log";
        root_.write("run.log", "");
        handset_test::ProcessResult r = run_program("prox_calibrate", args, {}, log);
        Outcome out{r.status, {}, r.err};
        for (const LogLine &l : read_log_file(log)) {
            if (l.tag == kTag) out.lines.push_back(l);
        }
        return out;
    }
    // A line matches only when both priority and text are exactly equal, trailing newline
    // included.
    bool logged(const Outcome &o, int prio, const std::string &text) {
        for (const LogLine &l : o.lines) {
            if (l.prio == prio && l.text == text) return true;
        }
        return false;
    }
};

// None of these is exactly one of the two keywords: there is no argument, a prefix, one extra
// character, a trailing space or an empty string. The unset property shows that the run stops
// before any result is published.
TEST_F(ProcessTest, BadCommandLinesExit255WithoutProperty) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"service_settin"},
        {"service_settingg"},
        {"service_setting_defaul"},
        {"service_setting_default "},
        {""},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Outcome o = run(args);
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.lines, (std::vector<LogLine>{error_line("main: Invalid Argument.\n")}));
        EXPECT_EQ(property(), kUnset);
        EXPECT_EQ(requests(), "");  // no connection, no request
    }
}

// An extra argument after the keyword does not stop the run. As traced: the first byte becomes 01,
// near 0x123 is written as 01 23, far 0xab as 00 ab, and pulse 0x105 keeps only its low byte 05.
// The registry gets near and far as little-endian pairs and pulse as four little-endian bytes.
TEST_F(ProcessTest, CalibrationRunWorkedExample) {
    root_.write("pavrek/unit-4970", bytes({0, 0, 0, 0, 0, 0}));
    Outcome o = run({kRun, "extra"}, "cal_near=0x123 cal_far=0xab cal_pulse=0x105");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(property(), "0");
    EXPECT_EQ(unit(), "01 01 23 00 ab 05");
    EXPECT_EQ(registry(), kCalibratedItems);
    EXPECT_EQ(o.lines.size(), 9u);
    EXPECT_TRUE(logged(o, ANDROID_LOG_DEBUG,
                       "prox_calibration_update_pavrek: write data: 1, 1, 23, 0, ab, 5\n"));
}

// The default run writes 00 to the first byte and keeps the other five bytes it read from the
// store, so 01 01 23 00 ab 05 becomes 00 01 23 00 ab 05. The registry gets the defaults 0x352,
// 0x30c and 6, which are logged in hex.
TEST_F(ProcessTest, DefaultRunWorkedExamples) {
    root_.write("pavrek/unit-4970", bytes({1, 1, 0x23, 0, 0xAB, 5}));
    Outcome o = run({kDefaults});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(property(), "0");
    EXPECT_EQ(unit(), "00 01 23 00 ab 05");
    EXPECT_EQ(registry(), kDefaultItems);
    EXPECT_TRUE(logged(o, ANDROID_LOG_DEBUG, "main: Default Setting Near Threshold: 352\n"));
    EXPECT_TRUE(logged(o, ANDROID_LOG_DEBUG, "main: Default Setting Far Threshold: 30c\n"));
    EXPECT_TRUE(logged(o, ANDROID_LOG_DEBUG, "main: Default Setting Pulse Count: 6\n"));

    // The store's read fails: six zero bytes are written and the run succeeds.
    o = run({kDefaults}, "", "read_fail=1");
    // When the read fails, the bytes start out zeroed and only the first byte is set, to 00, so
    // all six written bytes are zero.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(unit(), "00 00 00 00 00 00");
    EXPECT_TRUE(
        logged(o, ANDROID_LOG_ERROR, "prox_calibration_update_pavrek: Pavrek Read error. [-5]\n"));
}

struct MappingRow {
    Settings sensor1;
    int code;
};

// Every row of both failure-mapping tables, and the failures that reach the
// mapping before any status or error byte was recorded.
TEST_F(ProcessTest, FailureMappingFromOutside) {
    // A failed test whose indication carries a valid error byte, and what each row adds.
    auto failed = [](const std::string &extra) {
        // Each row's own keys follow this base, so a row's later key can override the base's
        // value.
        return "test_ind_outcome=1 test_ind_valid=1 " + extra;
    };
    // clang-format off
    const std::vector<MappingRow> rows = {
        {"test_resp_status=1",                                   -4},
        {failed("test_resp_status=2"),                           -1},
        {failed("test_resp_status=3"),                           -2},
        {"test_resp_status=4",                                   -3},
        {failed("test_resp_status=6 test_ind_error=5"),          -1},
        {failed("test_resp_status=0 test_ind_error=1"),          -10},
        {failed("test_resp_status=5 test_ind_error=3"),          -11},
        {failed("test_resp_status=7 test_ind_error=4"),          -30},
        {failed("test_ind_error=5"),                             -1},
        {failed("test_ind_error=6"),                             -12},
        {failed("test_ind_error=0"),                             -3},
        {failed("test_ind_error=2"),                             -3},
        {failed("test_ind_error=7"),                             -3},
        {failed("test_ind_error=255"),                           -3},
        {"test_ind_outcome=1 test_ind_valid=0 test_ind_error=4", -3},
        {"test_resp_result=1",                                   -3},
        {"alloc_fail=1",                                         -3},
        {"write_fail=1",                                         -3},
    };
    // clang-format on
    for (const MappingRow &r : rows) {
        SCOPED_TRACE(r.sensor1);
        Outcome o = run({kRun}, r.sensor1);
        // The exit status is only the low byte of the code, for example -4 & 0xFF = 252, while the
        // property holds the signed code as text.
        EXPECT_EQ(o.status, r.code & 0xFF);
        EXPECT_EQ(property(), std::to_string(r.code));
        EXPECT_TRUE(logged(o, ANDROID_LOG_ERROR, "Proximity calibration failed.\n"));
        // The text must match the program's line exactly, spelling included; its absence shows the
        // run did not also report success.
        EXPECT_FALSE(logged(o, ANDROID_LOG_DEBUG, "Proximiy calibration done.\n"));
    }
}

// The open fails with -41 whatever error number it returns, a failed value read or registry write
// gives -30, and a failed record write gives -20, from either keyword.
TEST_F(ProcessTest, OtherCodesFromOutside) {
    struct Row {
        const char *keyword;
        Settings sensor1, pavrek;
        int code;
        const char *line;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {kRun,      "open_fail=1",                 "",             -41, "prox_calibration_init: sensor1_open returned 111"},
        {kDefaults, "open_fail=1 open_error=19",   "",             -41, "prox_calibration_init: sensor1_open returned 19"},
        {kRun,      "read_resp_result=1",          "",             -30, kValueFailed},
        {kDefaults, "write_resp_result=3",         "",             -30, kRegistryFailed},
        {kRun,      "",                            "write_fail=1", -20, kRecordFailed},
        {kDefaults, "",                            "write_fail=1", -20, kRecordFailed},
    };
    // clang-format on
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        Outcome o = run({r.keyword}, r.sensor1, r.pavrek);
        EXPECT_EQ(o.status, r.code & 0xFF);
        EXPECT_EQ(property(), std::to_string(r.code));
        EXPECT_TRUE(logged(o, ANDROID_LOG_ERROR, r.line));
    }
}

// A store the stand-ins cannot write (a folder where its file belongs) fails
// the run as the failed write it is.
TEST_F(ProcessTest, AStoreThatCannotBeWrittenFailsTheRun) {
    struct Row {
        const char *keyword;
        const char *store;
        int code;
        const char *line;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {kDefaults, "sensor1/registry", -30, kRegistryFailed},
        {kRun,      "pavrek/unit-4970", -20, kRecordFailed},
        {kDefaults, "pavrek/unit-4970", -20, kRecordFailed},
    };
    // clang-format on
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.keyword) + ", " + r.store);
        root_.write(std::string(r.store) + "/kept", "");
        Outcome o = run({r.keyword});
        EXPECT_EQ(o.status, r.code & 0xFF);
        EXPECT_EQ(property(), std::to_string(r.code));
        EXPECT_TRUE(logged(o, ANDROID_LOG_ERROR, r.line));
        // The directory still holds only kept, so the failed write replaced nothing. It is removed
        // before the next row, which may name the same store.
        EXPECT_EQ(handset_test::list_dir(root_.path() + "/" + r.store),
                  std::vector<std::string>{"kept"});
        handset_test::remove_tree(root_.path() + "/" + r.store);
    }
}

// test_resp_delay_ms=300 holds the response back, so the indication is logged first (lines[1]
// before lines[2]). The run still passes because it waits on the response's own flag, not on the
// order in which messages arrive.
TEST_F(ProcessTest, LateIndicationOrderIsHeldByItsFlag) {
    // The indication comes before the response is consumed; the run still passes.
    Outcome o = run({kRun}, "test_resp_delay_ms=300");
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_GE(o.lines.size(), 3u);
    EXPECT_EQ(o.lines[1].text, "cal_msg_cb: Indication success: 0");
    EXPECT_EQ(o.lines[2].text, "cal_msg_cb: Single Test Response success: 0");
}

}  // namespace
