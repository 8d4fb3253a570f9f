// The sensor-service session against the stand-in: the requests, the waits
// for answers the service delivers, and the tear-down. The message handler
// fed messages of its own is handler_test.cc.
#include <gtest/gtest.h>
#include <sensor1_sim.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

namespace {

class SessionTest : public ProxcalTest {
  protected:
    void SetUp() override {
        ProxcalTest::SetUp();
        ASSERT_EQ(prox_calibration_init(), 0);
    }
    void TearDown() override {
        close_sensor1();
        ProxcalTest::TearDown();
    }
};

const LogLine kTestResponseLine = debug_line("cal_msg_cb: Single Test Response success: 0");
const std::vector<LogLine> kFailedLines = {error_line(kFailedResult)};

LogLine indicated(int result) {
    return debug_line("cal_msg_cb: Indication success: " + std::to_string(result));
}

TEST_F(SessionTest, RequestsCarryTheirHeadersAndBodies) {
    const uint8_t pulse[] = {6, 0, 0, 0};
    EXPECT_EQ(req_reg_write_single(110, 4, pulse), 0);
    EXPECT_EQ(req_reg_read(), 0);
    EXPECT_EQ(requests(),
              "svc=15 msg=3 txn=1 size=16 body=6e 00 00 00 04 00 00 00 06 00 00 00 00 00 00 00\n"
              "svc=15 msg=4 txn=1 size=2 body=10 04\n");
    EXPECT_EQ(registry(), "110=06 00 00 00\n");
    // The group read brings the registry's values into the session.
    uint16_t near_threshold = 1, far_threshold = 1;
    int32_t pulse_count = 0;
    prox_session_get_values(&near_threshold, &far_threshold, &pulse_count);
    EXPECT_EQ(near_threshold, 0);
    EXPECT_EQ(far_threshold, 0);
    EXPECT_EQ(pulse_count, 6);
}

// Waits (up to a generous bound) until the buffers clients hold are back to n.
bool buffers_back_to(long n) {
    for (int i = 0; i < 500 && sensor1_sim_buffers_held() != n; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sensor1_sim_buffers_held() == n;
}

struct RequestFailure {
    const char *name;
    Settings settings;
    int result;
    std::vector<LogLine> log;
};

TEST_F(SessionTest, FailedRequestsGiveTheirCodes) {
    // clang-format off
    const std::vector<RequestFailure> cases = {
        {"alloc",                           "alloc_fail=1",                -41, {error_line("req_reg_read: sensor1_alloc_msg_buf returned 12")}},
        {"alloc, scripted error",           "alloc_fail=1 alloc_error=77", -41, {error_line("req_reg_read: sensor1_alloc_msg_buf returned 77")}},
        {"write",                           "write_fail=1",                -41, {error_line("req_reg_read: sensor1_write returned 5")}},
        {"failed response",                 "read_resp_result=2",          2,   kFailedLines},
        {"failed response, byte above 127", "read_resp_result=200",        -56, kFailedLines},
    };
    // clang-format on
    for (const RequestFailure &c : cases) {
        SCOPED_TRACE(c.name);
        handset_ctl_reset("sensor1");
        script("sensor1", c.settings);
        log_.clear();
        const long held = sensor1_sim_buffers_held();
        EXPECT_EQ(req_reg_read(), c.result);
        EXPECT_EQ(lines(), c.log);
        // The request buffer went to the library or back to it, and the
        // response's body is released (by the handler, just after it has
        // woken this thread).
        EXPECT_TRUE(buffers_back_to(held))
            << sensor1_sim_buffers_held() << " held, " << held << " before";
    }
    // Nothing is left locked or pending: the next request goes through.
    handset_ctl_reset("sensor1");
    log_.clear();
    EXPECT_EQ(req_reg_read(), 0);
}

TEST_F(SessionTest, ResponsesDeliveredAtOnceAreNeverLost) {
    // The stand-in answers at once: most answers arrive between the write and the wait.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(req_reg_read(), 0) << i;
    for (const LogLine &l : lines()) EXPECT_EQ(l.text.find("timed-out"), std::string::npos);
}

TEST_F(SessionTest, IndicationBeforeTheResponseIsFoundLater) {
    script("sensor1", "test_resp_delay_ms=200 test_ind_outcome=3");
    const uint8_t body[12] = {40, 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(req_exchange(0, 13, sizeof body, body, "t", "%s: Request timed-out - Response"), 0);
    EXPECT_EQ(wait_indication("t"), 3);
    EXPECT_EQ(lines(), (std::vector<LogLine>{indicated(3), kTestResponseLine}));
    // Consumed: the flag is down again.
    EXPECT_EQ(g_prox_cal_session->ind_ready, 0);
}

class SessionLifecycle : public ProxcalTest {};

TEST_F(SessionLifecycle, FailedOpenLeavesNothingToCloseButTheRecord) {
    script("sensor1", "open_fail=1");
    script("sensor1", "close_fail=1");  // would show if sensor1_close were called
    EXPECT_EQ(prox_calibration_init(), -41);
    ASSERT_NE(g_prox_cal_session, nullptr);
    EXPECT_EQ(g_prox_cal_session->handle, nullptr);
    close_sensor1();
    EXPECT_EQ(g_prox_cal_session, nullptr);
    close_sensor1();  // nothing held: harmless
    EXPECT_EQ(
        lines(),
        (std::vector<LogLine>{error_line("prox_calibration_init: sensor1_open returned 111")}));
}

TEST_F(SessionLifecycle, FailedCloseStillReleasesTheSession) {
    ASSERT_EQ(prox_calibration_init(), 0);
    prox_cal_session *s = g_prox_cal_session;
    EXPECT_EQ(s->test_status, 0);
    EXPECT_EQ(s->ind_error, 0);
    script("sensor1", "close_fail=1 close_error=9");
    close_sensor1();
    EXPECT_EQ(g_prox_cal_session, nullptr);
    EXPECT_EQ(lines(),
              (std::vector<LogLine>{error_line("close_sensor1: sensor1_close returned 9")}));
}

TEST_F(SessionTest, NoHandlerCallAfterClose) {
    // An answer still on its way when the connection closes is never delivered:
    // the handler would otherwise touch a released session (ASan) and log.
    script("sensor1", "read_resp_delay_ms=1000");
    prox_cal_session *s = g_prox_cal_session;
    void *buf = NULL;
    ASSERT_EQ(sensor1_alloc_msg_buf(s->handle, 2, &buf), 0);
    static_cast<uint8_t *>(buf)[0] = 0x10;
    static_cast<uint8_t *>(buf)[1] = 0x04;
    sensor1_msg_header hdr = {15, 4, 2, 1, 0};
    ASSERT_EQ(sensor1_write(s->handle, &hdr, buf), 0);
    close_sensor1();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(lines(), std::vector<LogLine>{});
}

}  // namespace
