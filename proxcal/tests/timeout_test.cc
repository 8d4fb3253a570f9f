// The 10-second waits, one test per case (ctest runs them in parallel): an
// answer that never comes, or comes in a form the handler does not take,
// ends its wait with the time-out text; an answer arriving after its wait
// has ended is recorded without racing the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;
using handset_test::read_log_file;
using handset_test::run_program;

namespace {

class TimeoutTest : public ProxcalTest {
  protected:
    int run(const std::string &keyword, const Settings &sensor1) {
        root_.write("sensor1/control", control_text(sensor1));
        std::string log = root_.path() + "/run.log";
        handset_test::ProcessResult r = run_program("prox_calibrate", {keyword}, {}, log);
        errors_.clear();
        for (const LogLine &l : read_log_file(log)) {
            if (l.tag == kTag && l.prio >= ANDROID_LOG_WARN) errors_.push_back(l);
        }
        return r.status;
    }
    std::vector<LogLine> errors_;
};

// Each wait lasts its whole 10 seconds before it gives up, and marks its
// time-out with 216 (-40 when the response's result is taken as signed).
TEST_F(TimeoutTest, ResponseWaitLastsTenSecondsThenMarksTheTimeOut) {
    script("sensor1", "read_resp_silent=1");
    ASSERT_EQ(prox_calibration_init(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(req_reg_read(), -40);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(static_cast<uint8_t>(g_prox_cal_session->resp_result), 216);
    close_sensor1();
    EXPECT_EQ(errors(), error_lines({"req_reg_read: Request timed-out"}));
}

TEST_F(TimeoutTest, IndicationWaitLastsTenSecondsThenMarksTheTimeOut) {
    script("sensor1", "test_resp_status=5 test_ind_silent=1");
    ASSERT_EQ(prox_calibration_init(), 0);
    const uint8_t body[12] = {40, 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 0};
    ASSERT_EQ(req_exchange(0, 13, sizeof body, body, "t", "%s: Request timed-out - Response"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_indication("t"), 216);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close_sensor1();
    EXPECT_EQ(errors(), error_lines({"t: Request timed-out - Indication"}));
}

TEST_F(TimeoutTest, TestResponseNeverComes) {
    EXPECT_EQ(run(kRun, "test_resp_silent=1"), 253);
    EXPECT_EQ(property(), "-3");
    EXPECT_EQ(errors_, error_lines({"prox_do_calibration: Request timed-out - Response",
                                    kCalibrationFailed}));
}

TEST_F(TimeoutTest, IndicationNeverComes) {
    EXPECT_EQ(run(kRun, "test_resp_status=5 test_ind_silent=1"), 253);
    EXPECT_EQ(property(), "-3");
    EXPECT_EQ(errors_, error_lines({"prox_do_calibration: Request timed-out - Indication",
                                    kCalibrationFailed}));
}

TEST_F(TimeoutTest, GroupReadAnsweredWithAnotherMessageId) {
    // Released without a trace; the read waits out its 10 seconds.
    EXPECT_EQ(run(kRun, "read_resp_msg_id=5"), 226);
    EXPECT_EQ(property(), "-30");
    EXPECT_EQ(errors_, error_lines({"req_reg_read: Request timed-out", kValueFailed}));
    EXPECT_EQ(unit(), "");
}

TEST_F(TimeoutTest, FirstRegistryWriteNeverAnswered) {
    root_.write("pavrek/unit-4970", bytes({1, 1, 0x23, 0, 0xAB, 5}));
    EXPECT_EQ(run(kDefaults, "write_resp_silent=1"), 226);
    EXPECT_EQ(property(), "-30");
    EXPECT_EQ(errors_, error_lines({"req_reg_write_single: Request timed-out", kRegistryFailed}));
    // Only item 103 was sent; the record is untouched.
    EXPECT_EQ(registry(), "103=52 03\n");
    EXPECT_EQ(unit(), "01 01 23 00 ab 05");
}

TEST_F(TimeoutTest, ShortTestResponseIsIgnored) {
    EXPECT_EQ(run(kRun, "test_resp_size=8 test_resp_status=1"), 253);
    EXPECT_EQ(property(), "-3");
    EXPECT_EQ(
        errors_,
        error_lines({"cal_msg_cb: Short msg. type: 1; svc_id: 0; msg_id: 13; size: 8",
                     "prox_do_calibration: Request timed-out - Response", kCalibrationFailed}));
}

TEST_F(TimeoutTest, LateResponseAndIndicationDoNotRaceTheMainThread) {
    // Both answers come after the response wait has ended, while the main
    // thread maps the failure; their fields are stored and read under locks.
    script("sensor1",
           "test_resp_status=5 test_resp_delay_ms=10800 test_ind_delay_ms=10900"
           " test_ind_outcome=1 test_ind_valid=1 test_ind_error=6");
    ASSERT_EQ(prox_calibration_init(), 0);
    EXPECT_EQ(prox_do_calibration(), -3);
    bool recorded = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!recorded && std::chrono::steady_clock::now() < until) {
        int code = prox_failure_code();
        recorded = code == -12;
        if (!recorded) {
            EXPECT_EQ(code, -3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(recorded);
    EXPECT_EQ(prox_session_test_status(), 5);
    close_sensor1();
    EXPECT_EQ(errors(), error_lines({"prox_do_calibration: Request timed-out - Response",
                                     kCalibrationFailed}));
}

}  // namespace
