// The sensor-service session: the message handler row by row (called
// directly, bodies from the stand-in's allocator so that a release can be
// checked), and the requests, waits and tear-down against the stand-in.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

namespace {

// The session fields the handler may change.
struct State {
    int resp_ready, resp_result, test_status, ind_ready, ind_result, ind_error;
    int near_threshold, far_threshold, pulse_count;
    bool operator==(const State &o) const { return memcmp(this, &o, sizeof o) == 0; }
};

std::ostream &operator<<(std::ostream &os, const State &s) {
    return os << "{resp " << s.resp_ready << "/" << s.resp_result << " status " << s.test_status
              << " ind " << s.ind_ready << "/" << s.ind_result << "/" << s.ind_error << " values "
              << std::hex << s.near_threshold << "/" << s.far_threshold << "/" << s.pulse_count
              << std::dec << "}";
}

// Distinct values before every message, so that any change shows.
const State kBefore = {0, 9, 7, 0, 9, 9, 0x1111, 0x2222, 0x3333};

void set_state(const State &st) {
    prox_cal_session *s = g_prox_cal_session;
    s->resp_ready = st.resp_ready;
    s->resp_result = static_cast<int8_t>(st.resp_result);
    s->test_status = st.test_status;
    s->ind_ready = st.ind_ready;
    s->ind_result = static_cast<uint8_t>(st.ind_result);
    s->ind_error = static_cast<uint8_t>(st.ind_error);
    s->near_threshold = static_cast<uint16_t>(st.near_threshold);
    s->far_threshold = static_cast<uint16_t>(st.far_threshold);
    s->pulse_count = st.pulse_count;
}

State get_state() {
    prox_cal_session *s = g_prox_cal_session;
    return {s->resp_ready, s->resp_result,    s->test_status,   s->ind_ready,  s->ind_result,
            s->ind_error,  s->near_threshold, s->far_threshold, s->pulse_count};
}

std::vector<uint8_t> body_of(size_t size, std::initializer_list<std::pair<size_t, int>> bytes) {
    std::vector<uint8_t> b(size, 0);
    for (const auto &p : bytes) b.at(p.first) = static_cast<uint8_t>(p.second);
    return b;
}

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

struct MsgCase {
    const char *name;
    int type;
    uint32_t service, msg_id;
    bool null_body;
    std::vector<uint8_t> body;
    std::vector<LogLine> log;
    State after;
};

const std::vector<uint8_t> kGroupRead =
    body_of(36, {{12, 0x34}, {13, 0x02}, {14, 0x78}, {15, 0x01}, {32, 0x05}, {33, 0x01}});
const std::vector<uint8_t> kShortGroupRead(kGroupRead.begin(), kGroupRead.end() - 1);
const std::vector<uint8_t> kFailedGroupRead =
    body_of(36, {{0, 3}, {12, 0x34}, {14, 0x78}, {32, 5}});
const State kAfterGroupRead = {1, 0, 7, 0, 9, 9, 0x234, 0x178, 0x105};

// kBefore with a response recorded: its result and, from a test response, its status.
State response(int result, int status = kBefore.test_status) {
    State s = kBefore;
    s.resp_ready = 1, s.resp_result = result, s.test_status = status;
    return s;
}

// kBefore with an indication recorded.
State indication(int result, int error) {
    State s = kBefore;
    s.ind_ready = 1, s.ind_result = result, s.ind_error = error;
    return s;
}
const std::vector<LogLine> kGroupReadLines = {
    debug_line("cal_msg_cb: Group Read Response success: 0"),
    debug_line("cal_msg_cb: Update Near Threshold: 234\n"),
    debug_line("cal_msg_cb: Update Far Threshold: 178\n"),
    debug_line("cal_msg_cb: Update Pulse Count: 105\n"),
};
const LogLine kTestResponseLine = debug_line("cal_msg_cb: Single Test Response success: 0");
const LogLine kWriteResponseLine = debug_line("cal_msg_cb: Single Write Response success: 0");
const std::vector<LogLine> kFailedLines = {error_line(kFailedResult)};

LogLine indicated(int result) {
    return debug_line("cal_msg_cb: Indication success: " + std::to_string(result));
}

LogLine unsupported(int type, uint32_t service, uint32_t msg_id) {
    return warn_line("cal_msg_cb: Unsupport msg. type: " + std::to_string(type) + "; svc_id: " +
                     std::to_string(service) + "; msg_id: " + std::to_string(msg_id));
}

LogLine too_short(int type, uint32_t service, uint32_t msg_id, size_t size) {
    return error_line("cal_msg_cb: Short msg. type: " + std::to_string(type) +
                      "; svc_id: " + std::to_string(service) +
                      "; msg_id: " + std::to_string(msg_id) + "; size: " + std::to_string(size));
}

TEST_F(SessionTest, HandlerRecordsEachMessageAsItsRowSays) {
    // clang-format off
    const std::vector<MsgCase> cases = {
        // name, type, service, message, no body, body, log lines, session fields after
        {"group read",                          1, 15, 4,  false, kGroupRead,                                            kGroupReadLines,           kAfterGroupRead},
        {"group read failed: values kept",      1, 15, 4,  false, kFailedGroupRead,                                      kFailedLines,              response(3)},
        {"group read failed, result byte only", 1, 15, 4,  false, {5},                                                   kFailedLines,              response(5)},
        {"single write",                        1, 15, 3,  false, {0},                                                   {kWriteResponseLine},      response(0)},
        {"single write failed: signed result",  1, 15, 3,  false, {0xD8},                                                kFailedLines,              response(-40)},
        {"test response",                       1, 0,  13, false, body_of(12, {{8, 3}}),                                 {kTestResponseLine},       response(0, 3)},
        {"test response, 32-bit status",        1, 0,  13, false, body_of(12, {{8, 1}, {11, 1}}),                        {kTestResponseLine},       response(0, 0x01000001)},
        {"test response failed: status kept",   1, 0,  13, false, body_of(12, {{0, 1}, {8, 2}}),                         kFailedLines,              response(1)},
        {"indication, error valid",             2, 0,  13, false, body_of(14, {{8, 0x01}, {9, 0x01}, {12, 1}, {13, 4}}), {indicated(257)},          indication(1, 4)},
        {"indication, error not valid",         2, 0,  13, false, body_of(14, {{8, 2}, {12, 0}, {13, 4}}),               {indicated(2)},            indication(2, 0)},
        {"indication, validity byte 2",         2, 0,  13, false, body_of(14, {{12, 2}, {13, 4}}),                       {indicated(0)},            indication(0, 0)},
        {"registry response, other id",         1, 15, 5,  false, kGroupRead,                                            {},                        kBefore},
        {"test service response, other id",     1, 0,  12, false, kGroupRead,                                            {},                        kBefore},
        {"response of another service",         1, 7,  13, false, kGroupRead,                                            {},                        kBefore},
        {"indication of another service",       2, 15, 13, false, body_of(14, {}),                                       {},                        kBefore},
        {"indication, other id",                2, 0,  4,  false, body_of(14, {}),                                       {},                        kBefore},
        {"other type",                          3, 0,  13, false, body_of(14, {}),                                       {unsupported(3, 0, 13)},   kBefore},
        {"type 0, no body",                     0, 15, 4,  true,  {},                                                    {unsupported(0, 15, 4)},   kBefore},
        {"no body for a row that reads none",   1, 15, 5,  true,  {},                                                    {},                        kBefore},
        // Bodies shorter than their row reads: ignored, released, nothing recorded.
        {"short group read",                    1, 15, 4,  false, kShortGroupRead,                                       {too_short(1, 15, 4, 35)}, kBefore},
        {"empty group read",                    1, 15, 4,  false, {},                                                    {too_short(1, 15, 4, 0)},  kBefore},
        {"short test response",                 1, 0,  13, false, body_of(11, {}),                                       {too_short(1, 0, 13, 11)}, kBefore},
        {"empty single write",                  1, 15, 3,  false, {},                                                    {too_short(1, 15, 3, 0)},  kBefore},
        {"short indication",                    2, 0,  13, false, body_of(13, {}),                                       {too_short(2, 0, 13, 13)}, kBefore},
        {"no body for a test response",         1, 0,  13, true,  {},                                                    {too_short(1, 0, 13, 0)},  kBefore},
        {"no body for an indication",           2, 0,  13, true,  {},                                                    {too_short(2, 0, 13, 0)},  kBefore},
    };
    // clang-format on
    prox_cal_session *s = g_prox_cal_session;
    for (const MsgCase &c : cases) {
        SCOPED_TRACE(c.name);
        set_state(kBefore);
        log_.clear();
        void *body = NULL;
        if (!c.null_body) {
            ASSERT_EQ(sensor1_alloc_msg_buf(s->handle, c.body.size(), &body), 0);
            if (!c.body.empty()) memcpy(body, c.body.data(), c.body.size());
        }
        sensor1_msg_header hdr = {c.service, c.msg_id, static_cast<uint16_t>(c.body.size()), 1, 0};
        cal_msg_cb(reinterpret_cast<intptr_t>(s), &hdr, c.type, body);
        EXPECT_EQ(lines(), c.log);
        EXPECT_EQ(get_state(), c.after);
        // Every delivered body is released, recorded or not: the library no longer knows it.
        if (body != NULL) {
            EXPECT_EQ(sensor1_free_msg_buf(s->handle, body), EINVAL);
        }
    }
}

TEST_F(SessionTest, NullHeaderIsLoggedAndNothingReleased) {
    prox_cal_session *s = g_prox_cal_session;
    set_state(kBefore);
    void *body = NULL;
    ASSERT_EQ(sensor1_alloc_msg_buf(s->handle, 36, &body), 0);
    cal_msg_cb(reinterpret_cast<intptr_t>(s), NULL, 1, body);
    EXPECT_EQ(lines(),
              (std::vector<LogLine>{debug_line("cal_msg_cb: received NULL msg_hdr_ptr. type: 1")}));
    EXPECT_EQ(get_state(), kBefore);
    EXPECT_EQ(sensor1_free_msg_buf(s->handle, body), 0);  // still the caller's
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
        EXPECT_EQ(req_reg_read(), c.result);
        EXPECT_EQ(lines(), c.log);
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

TEST_F(SessionTest, AnIndicationRecordedEarlierIsTakenWithoutWaiting) {
    void *body = NULL;
    prox_cal_session *s = g_prox_cal_session;
    ASSERT_EQ(sensor1_alloc_msg_buf(s->handle, 14, &body), 0);
    static_cast<uint8_t *>(body)[8] = 0x16;
    sensor1_msg_header hdr = {0, 13, 14, 1, 0};
    std::thread t([&] { cal_msg_cb(reinterpret_cast<intptr_t>(s), &hdr, 2, body); });
    t.join();
    EXPECT_EQ(wait_indication("t"), 0x16);
}

// The session's life without the open session of SessionTest.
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
