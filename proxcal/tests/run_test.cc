// The runs in-process, through prox_calibrate_main against the stand-ins:
// command line, both runs with their log lines, records and registry items,
// and the failures that do not need a time-out.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sensor1_sim.h>

#include <string>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

namespace {

// Builds a C-style argv whose entries point into the strings of `args`, which this function holds
// by value and never resizes, so the pointers stay valid for the whole call. argc is args.size(),
// which does not count the trailing NULL, so an empty vector gives argc 0 with argv[0] NULL.
int run_main(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(NULL);
    int code = prox_calibrate_main(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(g_prox_cal_session, nullptr);  // released on every path
    return code;
}

// The debug lines of a good calibration run, in order. Values are logged in hex without leading
// zeros. The record's six bytes are the flag, then near high and low, far high and low, then the
// pulse count's low byte: near 0x123 gives 1, 23, far 0xab gives 0, ab, and pulse 0x105 gives 5.
const std::vector<LogLine> kCalibrationLines = {
    debug_line("Proximity calibration start.\n"),
    debug_line("cal_msg_cb: Single Test Response success: 0"),
    debug_line("cal_msg_cb: Indication success: 0"),
    debug_line("Proximiy calibration done.\n"),
    debug_line("cal_msg_cb: Group Read Response success: 0"),
    debug_line("cal_msg_cb: Update Near Threshold: 123\n"),
    debug_line("cal_msg_cb: Update Far Threshold: ab\n"),
    debug_line("cal_msg_cb: Update Pulse Count: 105\n"),
    debug_line("prox_calibration_update_pavrek: write data: 1, 1, 23, 0, ab, 5\n"),
};

// Each default is written as its own registry item and then logged in hex. The final record write
// clears only the flag (0) and keeps the five stored bytes that follow it.
const std::vector<LogLine> kDefaultLines = {
    debug_line("Proximity default setting start.\n"),
    debug_line("cal_msg_cb: Single Write Response success: 0"),
    debug_line("main: Default Setting Near Threshold: 352\n"),
    debug_line("cal_msg_cb: Single Write Response success: 0"),
    debug_line("main: Default Setting Far Threshold: 30c\n"),
    debug_line("cal_msg_cb: Single Write Response success: 0"),
    debug_line("main: Default Setting Pulse Count: 6\n"),
    debug_line("prox_calibration_update_pavrek: write data: 0, 1, 23, 0, ab, 5\n"),
};

class RunTest : public ProxcalTest {};

TEST_F(RunTest, CalibrationStoresTheCalibratedValues) {
    // Stores a record with flag 0 and filler bytes, so that the expected unit can only match if
    // every byte is rewritten.
    root_.write("pavrek/unit-4970", bytes({0, 9, 9, 9, 9, 9}));
    EXPECT_EQ(run_main({"prox_calibrate", kRun}), 0);
    EXPECT_EQ(unit(), "01 01 23 00 ab 05");
    EXPECT_EQ(property(), "0");
    EXPECT_EQ(lines(), kCalibrationLines);
    // The test request (service 0, message 13, 12-byte body) and then the group read (service 15,
    // message 4), each with transaction 1.
    EXPECT_EQ(requests(),
              "svc=0 msg=13 txn=1 size=12 body=28 00 00 00 06 00 00 00 01 00 01 00\n"
              "svc=15 msg=4 txn=1 size=2 body=10 04\n");
}

// Values are chosen with distinct bytes so that the byte order shows: near 0xFEDC becomes fe dc,
// far 0x0102 becomes 01 02, and pulse 0x12345678 keeps only 78.
TEST_F(RunTest, RecordTakesHighBytesFirstAndThePulseCountsLowByte) {
    script("sensor1", "cal_near=0xFEDC cal_far=0x0102 cal_pulse=0x12345678");
    root_.write("pavrek/unit-4970", bytes({0, 9, 9, 9, 9, 9}));
    // Arguments after the keyword are accepted and do not change the outcome.
    EXPECT_EQ(run_main({"prox_calibrate", kRun, "ignored", "too"}), 0);
    EXPECT_EQ(unit(), "01 fe dc 01 02 78");
    // The pulse count is read whole, all 32 bits, though the record keeps its low byte.
    std::vector<LogLine> want = kCalibrationLines;
    // Entries 5 to 8 are the three value lines and the write-data line. Everything else the run
    // logs is the same as kCalibrationLines.
    want[5] = debug_line("cal_msg_cb: Update Near Threshold: fedc\n");
    want[6] = debug_line("cal_msg_cb: Update Far Threshold: 102\n");
    want[7] = debug_line("cal_msg_cb: Update Pulse Count: 12345678\n");
    want[8] = debug_line("prox_calibration_update_pavrek: write data: 1, fe, dc, 1, 2, 78\n");
    EXPECT_EQ(lines(), want);
}

TEST_F(RunTest, DefaultSettingWritesTheDefaultsAndClearsTheFlag) {
    root_.write("pavrek/unit-4970", bytes({1, 1, 0x23, 0, 0xAB, 5}));
    EXPECT_EQ(run_main({"prox_calibrate", kDefaults}), 0);
    // The registry starts empty, so after the run it holds exactly the three default items.
    EXPECT_EQ(registry(), kDefaultItems);
    EXPECT_EQ(unit(), "00 01 23 00 ab 05");
    EXPECT_EQ(property(), "0");
    EXPECT_EQ(lines(), kDefaultLines);
}

// The read failure is logged, but the record is still written, starting from six zero bytes with
// the flag 0 laid over them.
TEST_F(RunTest, DefaultSettingOverAFailedReadWritesZeros) {
    // No unit yet: the read fails, the write goes ahead with zeros and succeeds.
    EXPECT_EQ(run_main({"prox_calibrate", kDefaults}), 0);
    EXPECT_EQ(unit(), "00 00 00 00 00 00");
    std::vector<LogLine> want = kDefaultLines;
    want.back() = debug_line("prox_calibration_update_pavrek: write data: 0, 0, 0, 0, 0, 0\n");
    // The read error comes just before the final write-data line, because the read precedes the
    // write within prox_calibration_update_pavrek.
    want.insert(want.end() - 1,
                error_line("prox_calibration_update_pavrek: Pavrek Read error. [-2]\n"));
    EXPECT_EQ(lines(), want);
}

struct RecordCase {
    const char *name;
    const char *stored;  // hex
    Settings pavrek;
    const char *data;  // hex
    int result;
    const char *unit_after;
    std::vector<std::string> errors;
};

// The stored record is read (up to six bytes, with missing bytes as zero), `data` is laid over its
// start, and all six bytes are written back. For example, a stored 01 02 03 with data 00 becomes
// 00 02 03 00 00 00. A read error starts from zeros and still returns 0; a write error returns the
// write's own code and leaves the unit as it was.
TEST_F(RunTest, RecordIsReadPatchedAndWrittenWhole) {
    const char kReadError[] = "prox_calibration_update_pavrek: Pavrek Read error. [-7]\n";
    const char kWriteError[] = "prox_calibration_update_pavrek: Pavrek Write error. [-28]\n";
    // clang-format off
    const std::vector<RecordCase> cases = {
        // name, unit stored, pavrek settings, data, result, unit after, ERROR lines
        {"flag only",                   "01 02 03 04 05 06",       "",                             "00",                0,   "00 02 03 04 05 06", {}},
        {"whole record",                "01 02 03 04 05 06",       "",                             "01 09 08 07 06 05", 0,   "01 09 08 07 06 05", {}},
        {"nothing",                     "01 02 03 04 05 06",       "",                             "",                  0,   "01 02 03 04 05 06", {}},
        {"short unit",                  "01 02 03",                "",                             "00",                0,   "00 02 03 00 00 00", {}},
        {"longer unit: six bytes kept", "01 02 03 04 05 06 07 08", "",                             "00",                0,   "00 02 03 04 05 06", {}},
        {"unit giving fewer bytes",     "01 02 03 04 05 06",       "read_max=2",                   "00",                0,   "00 02 00 00 00 00", {}},
        {"read error",                  "01 02 03 04 05 06",       "read_fail=1 read_error=-7",    "01 09",             0,   "01 09 00 00 00 00", {kReadError}},
        {"write error",                 "01 02 03 04 05 06",       "write_fail=1 write_error=-28", "00",                -28, "01 02 03 04 05 06", {kWriteError}},
    };
    // clang-format on
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        handset_ctl_reset("pavrek");
        script("pavrek", c.pavrek);
        root_.write("pavrek/unit-4970", handset_test::unhex(c.stored));
        // Cleared so that errors() shows only the lines of this case's call.
        log_.clear();
        const std::string data = handset_test::unhex(c.data);
        EXPECT_EQ(prox_calibration_update_pavrek(reinterpret_cast<const uint8_t *>(data.data()),
                                                 data.size()),
                  c.result);
        EXPECT_EQ(unit(), c.unit_after);
        EXPECT_EQ(errors(), error_lines(c.errors));
    }
}

// `keyword` picks the calibration or the default run, and `settings` is scripted into `component`
// only. `code` is both the return value of main and the stored property. The last two fields are
// the expected unit text and registry text after the run.
struct RunFailure {
    const char *name;
    const char *keyword;
    const char *component;
    Settings settings;
    int code;
    std::vector<std::string> errors;
    const char *unit_after;
    const char *registry_after;
};

// The test stage fails with -3 or -4, the group read and registry writes with -30, the record
// write with -20, and a refused open with -41. Registry writes stop at the first failure: a
// failing second write leaves one item, a failing third leaves two. Only the outcome's low byte
// counts: 0x100 passes, and with the registry empty the record becomes 01 00 00 00 00 00. A failed
// close still gives 0.
TEST_F(RunTest, FailuresEndTheRunWithTheirCodes) {
    const char kStored[] = "01 01 23 00 ab 05";
    const char kCleared[] = "00 01 23 00 ab 05";
    const char kPassed[] = "01 00 00 00 00 00";
    const char kFirstItem[] = "103=52 03\n";
    const char kTwoItems[] = "103=52 03\n104=0c 03\n";
    const char kOpenRefused[] = "prox_calibration_init: sensor1_open returned 111";
    const char kTestNotAllocated[] = "prox_do_calibration: sensor1_alloc_msg_buf returned 12";
    const char kTestNotWritten[] = "prox_do_calibration: sensor1_write returned 5";
    const char kReadNotWritten[] = "req_reg_read: sensor1_write returned 5";
    const char kItemNotWritten[] = "req_reg_write_single: sensor1_write returned 5";
    const char kItemNotAllocated[] = "req_reg_write_single: sensor1_alloc_msg_buf returned 12";
    const char kRecordError5[] = "prox_calibration_update_pavrek: Pavrek Write error. [-5]\n";
    const char kRecordError30[] = "prox_calibration_update_pavrek: Pavrek Write error. [-30]\n";
    const char kCloseFailed[] = "close_sensor1: sensor1_close returned 5";
    const char kLowByte[] = "test_ind_outcome=0x100 test_ind_valid=1 test_ind_error=4";
    // clang-format off
    const std::vector<RunFailure> cases = {
        {"connection refused",                 kRun,      "sensor1", "open_fail=1",                  -41, {kOpenRefused},                          kStored,  ""},
        {"test request not allocated",         kRun,      "sensor1", "alloc_fail=1",                 -3,  {kTestNotAllocated, kCalibrationFailed}, kStored,  ""},
        {"test request not written",           kRun,      "sensor1", "write_fail=1",                 -3,  {kTestNotWritten, kCalibrationFailed},   kStored,  ""},
        {"test response failed",               kRun,      "sensor1", "test_resp_result=1",           -3,  {kFailedResult, kCalibrationFailed},     kStored,  ""},
        {"status 1 ends the test",             kRun,      "sensor1", "test_resp_status=1",           -4,  {kCalibrationFailed},                    kStored,  ""},
        {"status 4: no indication wait",       kRun,      "sensor1", "test_resp_status=4",           -3,  {kCalibrationFailed},                    kStored,  ""},
        {"outcome 0x100: low byte 0 passes",   kRun,      "sensor1", kLowByte,                       0,   {},                                      kPassed,  ""},
        {"group read failed",                  kRun,      "sensor1", "read_resp_result=2",           -30, {kFailedResult, kValueFailed},           kStored,  kCalibratedItems},
        {"group read not written",             kRun,      "sensor1", "write_fail_at=2",              -30, {kReadNotWritten, kValueFailed},         kStored,  kCalibratedItems},
        {"record not written",                 kRun,      "pavrek",  "write_fail=1",                 -20, {kRecordError5, kRecordFailed},          kStored,  kCalibratedItems},
        {"first registry write fails",         kDefaults, "sensor1", "write_resp_result=1",          -30, {kFailedResult, kRegistryFailed},        kStored,  ""},
        {"second registry write not sent",     kDefaults, "sensor1", "write_fail_at=2",              -30, {kItemNotWritten, kRegistryFailed},      kStored,  kFirstItem},
        {"third registry write not allocated", kDefaults, "sensor1", "alloc_fail_at=3",              -30, {kItemNotAllocated, kRegistryFailed},    kStored,  kTwoItems},
        {"default record not written",         kDefaults, "pavrek",  "write_fail=1 write_error=-30", -20, {kRecordError30, kRecordFailed},         kStored,  kDefaultItems},
        {"close fails after a good run",       kDefaults, "sensor1", "close_fail=1",                 0,   {kCloseFailed},                          kCleared, kDefaultItems},
    };
    // clang-format on
    for (const RunFailure &c : cases) {
        SCOPED_TRACE(c.name);
        handset_ctl_reset(NULL);
        handset_ctl_reset_counts(NULL);
        script(c.component, c.settings);
        // Restores the record and empties the registry, so that unit_after and registry_after
        // reflect only this run.
        root_.write("pavrek/unit-4970", bytes({1, 1, 0x23, 0, 0xAB, 5}));
        root_.write("sensor1/registry", "");
        log_.clear();
        // Baseline taken after the reset: any buffer kept by a failure path shows up as a
        // difference.
        const long held = sensor1_sim_buffers_held();
        EXPECT_EQ(run_main({"prox_calibrate", c.keyword}), c.code);
        EXPECT_EQ(sensor1_sim_buffers_held(), held);  // no request buffer or body kept
        // The run's code is recorded as decimal text, with the sign for negative codes.
        EXPECT_EQ(property(), std::to_string(c.code));
        EXPECT_EQ(errors(), error_lines(c.errors));
        EXPECT_EQ(unit(), c.unit_after);
        EXPECT_EQ(registry(), c.registry_after);
    }
}

// The keyword must be argv[1] and match exactly, including case. Prefixes, longer words, an empty
// string, a missing argument and an argc of 0 all give -1, a single error line, and no stored
// property.
TEST_F(RunTest, BadCommandLinesDoNothing) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"prox_calibrate"},
        {"prox_calibrate", ""},
        {"prox_calibrate", "service_settin"},
        {"prox_calibrate", "service_settingX"},
        {"prox_calibrate", "service_setting_defaul"},
        {"prox_calibrate", "service_setting_defaultX"},
        {"prox_calibrate", "SERVICE_SETTING"},
        {"prox_calibrate", "run", "service_setting"},
    };
    // An open would fail and say so: none must happen.
    script("sensor1", "open_fail=1");
    // The log is cleared for each command line, so the comparison proves that each one logged only
    // the invalid-argument line, with no open attempt.
    for (const auto &args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        log_.clear();
        EXPECT_EQ(run_main(args), -1);
        EXPECT_EQ(lines(), (std::vector<LogLine>{error_line("main: Invalid Argument.\n")}));
        EXPECT_EQ(property(), kUnset);
    }
}

// Statuses 1, 2, 3, 4 and 6 decide the code whatever the error byte. Any other status falls
// through to the error byte: 1, 3, 4, 5 and 6 map to their codes, and every other byte gives -3.
// The status is compared whole, so 0x101 is not taken as status 1 and gives -3 through error byte
// 0.
TEST_F(RunTest, FailureMappingReadsStatusThenErrorByte) {
    // A status and error byte to plant in the session, paired with the code that prox_failure_code
    // must return for them.
    struct Row {
        int32_t status;
        uint8_t error;
        int code;
    };
    // clang-format off
    const Row rows[] = {
        // status, error byte, code
        {    1,   0,  -4},
        {    2,   0,  -1},
        {    3,   0,  -2},
        {    4,   0,  -3},
        {    6,   0,  -1},
        {    1,   6,  -4},  // so does status 1
        {    4,   6,  -3},  // status 4 decides, whatever the error byte
        {    0,   1, -10},
        {    0,   3, -11},
        {    0,   4, -30},
        {    0,   5,  -1},
        {    0,   6, -12},
        {    0,   0,  -3},
        {    0,   2,  -3},
        {    0,   7,  -3},
        {    0, 255,  -3},
        {    5,   1, -10},
        {    7,   3, -11},
        {   -1,   6, -12},
        {0x101,   0,  -3},
    };
    // clang-format on
    ASSERT_EQ(prox_calibration_init(), 0);
    // prox_failure_code reads these two session fields, so setting them directly tests the mapping
    // without any messages. init is needed only for the session to exist.
    for (const Row &r : rows) {
        g_prox_cal_session->test_status = r.status;
        g_prox_cal_session->ind_error = r.error;
        EXPECT_EQ(prox_failure_code(), r.code) << r.status << "/" << int(r.error);
    }
    // Releases the session that prox_calibration_init made, since RunTest's own fixture does not
    // close it.
    close_sensor1();
}

}  // namespace
