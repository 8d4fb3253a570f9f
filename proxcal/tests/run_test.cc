// The runs in-process, through prox_calibrate_main against the stand-ins:
// command line, both runs with their log lines, records and registry items,
// and the failures that do not need a time-out.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

namespace {

int run_main(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(NULL);
    int code = prox_calibrate_main(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(g_prox_cal_session, nullptr);  // released on every path
    return code;
}

const std::vector<LogLine> kCalibrationLines = {
    {3, kTag, "Proximity calibration start.\n"},
    {3, kTag, "cal_msg_cb: Single Test Response success: 0"},
    {3, kTag, "cal_msg_cb: Indication success: 0"},
    {3, kTag, "Proximiy calibration done.\n"},
    {3, kTag, "cal_msg_cb: Group Read Response success: 0"},
    {3, kTag, "cal_msg_cb: Update Near Threshold: 123\n"},
    {3, kTag, "cal_msg_cb: Update Far Threshold: ab\n"},
    {3, kTag, "cal_msg_cb: Update Pulse Count: 105\n"},
    {3, kTag, "prox_calibration_update_pavrek: write data: 1, 1, 23, 0, ab, 5\n"},
};

const std::vector<LogLine> kDefaultLines = {
    {3, kTag, "Proximity default setting start.\n"},
    {3, kTag, "cal_msg_cb: Single Write Response success: 0"},
    {3, kTag, "main: Default Setting Near Threshold: 352\n"},
    {3, kTag, "cal_msg_cb: Single Write Response success: 0"},
    {3, kTag, "main: Default Setting Far Threshold: 30c\n"},
    {3, kTag, "cal_msg_cb: Single Write Response success: 0"},
    {3, kTag, "main: Default Setting Pulse Count: 6\n"},
    {3, kTag, "prox_calibration_update_pavrek: write data: 0, 1, 23, 0, ab, 5\n"},
};

class RunTest : public ProxcalTest {};

TEST_F(RunTest, CalibrationStoresTheCalibratedValues) {
    root_.write("pavrek/unit-4970", bytes({0, 9, 9, 9, 9, 9}));
    EXPECT_EQ(run_main({"prox_calibrate", "service_setting"}), 0);
    EXPECT_EQ(unit(), "01 01 23 00 ab 05");
    EXPECT_EQ(property(), "0");
    EXPECT_EQ(lines(), kCalibrationLines);
    EXPECT_EQ(requests(),
              "svc=0 msg=13 txn=1 size=12 body=28 00 00 00 06 00 00 00 01 00 01 00\n"
              "svc=15 msg=4 txn=1 size=2 body=10 04\n");
}

TEST_F(RunTest, RecordTakesHighBytesFirstAndThePulseCountsLowByte) {
    script("sensor1", {{"cal_near", "0xFEDC"}, {"cal_far", "0x0102"}, {"cal_pulse", "0x12345678"}});
    EXPECT_EQ(run_main({"prox_calibrate", "service_setting", "ignored", "too"}), 0);
    EXPECT_EQ(unit(), "01 fe dc 01 02 78");
}

TEST_F(RunTest, DefaultSettingWritesTheDefaultsAndClearsTheFlag) {
    root_.write("pavrek/unit-4970", bytes({1, 1, 0x23, 0, 0xAB, 5}));
    EXPECT_EQ(run_main({"prox_calibrate", "service_setting_default"}), 0);
    EXPECT_EQ(registry(), "103=52 03\n104=0c 03\n110=06 00 00 00\n");
    EXPECT_EQ(unit(), "00 01 23 00 ab 05");
    EXPECT_EQ(property(), "0");
    EXPECT_EQ(lines(), kDefaultLines);
}

TEST_F(RunTest, DefaultSettingOverAFailedReadWritesZeros) {
    // No unit yet: the read fails, the write goes ahead with zeros and succeeds.
    EXPECT_EQ(run_main({"prox_calibrate", "service_setting_default"}), 0);
    EXPECT_EQ(unit(), "00 00 00 00 00 00");
    std::vector<LogLine> want = kDefaultLines;
    want.back() = {3, kTag, "prox_calibration_update_pavrek: write data: 0, 0, 0, 0, 0, 0\n"};
    want.insert(want.end() - 1,
                {6, kTag, "prox_calibration_update_pavrek: Pavrek Read error. [-2]\n"});
    EXPECT_EQ(lines(), want);
}

struct RecordCase {
    const char *name;
    std::string stored;  // "" = no unit
    Settings pavrek;
    std::string data;
    int result;
    std::string unit_after;
    std::vector<LogLine> errors;
};

TEST_F(RunTest, RecordIsReadPatchedAndWrittenWhole) {
    const std::vector<RecordCase> cases = {
        {"flag only", bytes({1, 2, 3, 4, 5, 6}), {}, bytes({0}), 0, "00 02 03 04 05 06", {}},
        {"whole record",
         bytes({1, 2, 3, 4, 5, 6}),
         {},
         bytes({1, 9, 8, 7, 6, 5}),
         0,
         "01 09 08 07 06 05",
         {}},
        {"nothing", bytes({1, 2, 3, 4, 5, 6}), {}, "", 0, "01 02 03 04 05 06", {}},
        {"short unit", bytes({1, 2, 3}), {}, bytes({0}), 0, "00 02 03 00 00 00", {}},
        {"longer unit: six bytes kept",
         bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         {},
         bytes({0}),
         0,
         "00 02 03 04 05 06",
         {}},
        {"unit giving fewer bytes",
         bytes({1, 2, 3, 4, 5, 6}),
         {{"read_max", "2"}},
         bytes({0}),
         0,
         "00 02 00 00 00 00",
         {}},
        {"read error",
         bytes({1, 2, 3, 4, 5, 6}),
         {{"read_fail", "1"}, {"read_error", "-7"}},
         bytes({1, 9}),
         0,
         "01 09 00 00 00 00",
         {{6, kTag, "prox_calibration_update_pavrek: Pavrek Read error. [-7]\n"}}},
        {"write error",
         bytes({1, 2, 3, 4, 5, 6}),
         {{"write_fail", "1"}, {"write_error", "-28"}},
         bytes({0}),
         -28,
         "01 02 03 04 05 06",
         {{6, kTag, "prox_calibration_update_pavrek: Pavrek Write error. [-28]\n"}}},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        handset_ctl_reset("pavrek");
        script("pavrek", c.pavrek);
        root_.write("pavrek/unit-4970", c.stored);
        log_.clear();
        EXPECT_EQ(prox_calibration_update_pavrek(reinterpret_cast<const uint8_t *>(c.data.data()),
                                                 c.data.size()),
                  c.result);
        EXPECT_EQ(unit(), c.unit_after);
        std::vector<LogLine> errors;
        for (const LogLine &l : lines()) {
            if (l.prio == 6) errors.push_back(l);
        }
        EXPECT_EQ(errors, c.errors);
    }
}

struct RunFailure {
    const char *name;
    const char *keyword;
    const char *component;
    Settings settings;
    int code;
    std::vector<LogLine> errors;
    std::string unit_after;
    std::string registry_after;
};

TEST_F(RunTest, FailuresEndTheRunWithTheirCodes) {
    const std::string kStored = "01 01 23 00 ab 05";
    const std::vector<RunFailure> cases = {
        {"connection refused",
         "service_setting",
         "sensor1",
         {{"open_fail", "1"}},
         -41,
         {{6, kTag, "prox_calibration_init: sensor1_open returned 111"}},
         kStored,
         ""},
        {"test request not allocated",
         "service_setting",
         "sensor1",
         {{"alloc_fail", "1"}},
         -3,
         {{6, kTag, "prox_do_calibration: sensor1_alloc_msg_buf returned 12"},
          {6, kTag, "Proximity calibration failed.\n"}},
         kStored,
         ""},
        {"test request not written",
         "service_setting",
         "sensor1",
         {{"write_fail", "1"}},
         -3,
         {{6, kTag, "prox_do_calibration: sensor1_write returned 5"},
          {6, kTag, "Proximity calibration failed.\n"}},
         kStored,
         ""},
        {"test response failed",
         "service_setting",
         "sensor1",
         {{"test_resp_result", "1"}},
         -3,
         {{6, kTag, "cal_msg_cb: Received 'Failed' in response result"},
          {6, kTag, "Proximity calibration failed.\n"}},
         kStored,
         ""},
        {"status 1 ends the test",
         "service_setting",
         "sensor1",
         {{"test_resp_status", "1"}},
         -4,
         {{6, kTag, "Proximity calibration failed.\n"}},
         kStored,
         ""},
        {"status 4 ends the test without waiting for an indication",
         "service_setting",
         "sensor1",
         {{"test_resp_status", "4"}},
         -3,
         {{ANDROID_LOG_ERROR, kTag, "Proximity calibration failed.\n"}},
         kStored,
         ""},
        {"outcome 0x100: its low byte 0 counts as a pass",
         "service_setting",
         "sensor1",
         {{"test_ind_outcome", "0x100"}, {"test_ind_valid", "1"}, {"test_ind_error", "4"}},
         0,
         {},
         "01 00 00 00 00 00",
         ""},
        {"group read failed",
         "service_setting",
         "sensor1",
         {{"read_resp_result", "2"}},
         -30,
         {{6, kTag, "cal_msg_cb: Received 'Failed' in response result"},
          {6, kTag, "Getting calibrated value failed.\n"}},
         kStored,
         "103=23 01\n104=ab 00\n110=05 01 00 00\n"},
        {"group read not written",
         "service_setting",
         "sensor1",
         {{"write_fail_at", "2"}},
         -30,
         {{6, kTag, "req_reg_read: sensor1_write returned 5"},
          {6, kTag, "Getting calibrated value failed.\n"}},
         kStored,
         "103=23 01\n104=ab 00\n110=05 01 00 00\n"},
        {"record not written",
         "service_setting",
         "pavrek",
         {{"write_fail", "1"}},
         -20,
         {{6, kTag, "prox_calibration_update_pavrek: Pavrek Write error. [-5]\n"},
          {6, kTag, "To update pavrek failed.\n"}},
         kStored,
         "103=23 01\n104=ab 00\n110=05 01 00 00\n"},
        {"first registry write fails",
         "service_setting_default",
         "sensor1",
         {{"write_resp_result", "1"}},
         -30,
         {{6, kTag, "cal_msg_cb: Received 'Failed' in response result"},
          {6, kTag, "To update sns.reg file failed.\n"}},
         kStored,
         ""},
        {"second registry write not sent",
         "service_setting_default",
         "sensor1",
         {{"write_fail_at", "2"}},
         -30,
         {{6, kTag, "req_reg_write_single: sensor1_write returned 5"},
          {6, kTag, "To update sns.reg file failed.\n"}},
         kStored,
         "103=52 03\n"},
        {"third registry write not allocated",
         "service_setting_default",
         "sensor1",
         {{"alloc_fail_at", "3"}},
         -30,
         {{6, kTag, "req_reg_write_single: sensor1_alloc_msg_buf returned 12"},
          {6, kTag, "To update sns.reg file failed.\n"}},
         kStored,
         "103=52 03\n104=0c 03\n"},
        {"default record not written",
         "service_setting_default",
         "pavrek",
         {{"write_fail", "1"}, {"write_error", "-30"}},
         -20,
         {{6, kTag, "prox_calibration_update_pavrek: Pavrek Write error. [-30]\n"},
          {6, kTag, "To update pavrek failed.\n"}},
         kStored,
         "103=52 03\n104=0c 03\n110=06 00 00 00\n"},
        {"close fails after a good run",
         "service_setting_default",
         "sensor1",
         {{"close_fail", "1"}},
         0,
         {{6, kTag, "close_sensor1: sensor1_close returned 5"}},
         "00 01 23 00 ab 05",
         "103=52 03\n104=0c 03\n110=06 00 00 00\n"},
    };
    for (const RunFailure &c : cases) {
        SCOPED_TRACE(c.name);
        handset_ctl_reset(NULL);
        handset_ctl_reset_counts(NULL);
        script(c.component, c.settings);
        root_.write("pavrek/unit-4970", bytes({1, 1, 0x23, 0, 0xAB, 5}));
        root_.write("sensor1/registry", "");
        log_.clear();
        EXPECT_EQ(run_main({"prox_calibrate", c.keyword}), c.code);
        EXPECT_EQ(property(), std::to_string(c.code));
        std::vector<LogLine> errors;
        for (const LogLine &l : lines()) {
            if (l.prio == 6) errors.push_back(l);
        }
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(unit(), c.unit_after);
        EXPECT_EQ(registry(), c.registry_after);
    }
}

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
    script("sensor1", {{"open_fail", "1"}});
    for (const auto &args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        log_.clear();
        EXPECT_EQ(run_main(args), -1);
        EXPECT_EQ(lines(), (std::vector<LogLine>{{6, kTag, "main: Invalid Argument.\n"}}));
        EXPECT_EQ(property(), kUnset);
    }
}

TEST_F(RunTest, FailureMappingReadsStatusThenErrorByte) {
    struct Row {
        int32_t status;
        uint8_t error;
        int code;
    };
    // clang-format off
    const Row rows[] = {
        {1, 0, -4},
        {2, 0, -1},
        {3, 0, -2},
        {4, 0, -3},
        {6, 0, -1},
        {1, 6, -4},   // so does status 1
        {4, 6, -3},   // status 4 decides, whatever the error byte
        {0, 1, -10},
        {0, 3, -11},
        {0, 4, -30},
        {0, 5, -1},
        {0, 6, -12},
        {0, 0, -3},
        {0, 2, -3},
        {0, 7, -3},
        {0, 255, -3},
        {5, 1, -10},
        {7, 3, -11},
        {-1, 6, -12},
        {0x101, 0, -3},
    };
    // clang-format on
    ASSERT_EQ(prox_calibration_init(), 0);
    for (const Row &r : rows) {
        g_prox_cal_session->test_status = r.status;
        g_prox_cal_session->ind_error = r.error;
        EXPECT_EQ(prox_failure_code(), r.code) << r.status << "/" << int(r.error);
    }
    close_sensor1();
}

}  // namespace
