// The message handler that the session hands to the sensor service, fed its
// own messages row by row: crafted headers and bodies delivered straight to
// it (handler_harness.h), no sensor service behind it. Also a device test.
#include <android/log.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "handler_harness.h"
#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

namespace {

// The session fields the handler may change.
struct State {
    // Plain ints with no padding between them, so memcmp compares every field; set_state and
    // get_state convert to and from the session's narrower types.
    int resp_ready, resp_result, test_status, ind_ready, ind_result, ind_error;
    int near_threshold, far_threshold, pulse_count;
    bool operator==(const State &o) const { return memcmp(this, &o, sizeof o) == 0; }
};

// Hex for the three values, matching how kAfterGroupRead is written.
std::ostream &operator<<(std::ostream &os, const State &s) {
    return os << "{resp " << s.resp_ready << "/" << s.resp_result << " status " << s.test_status
              << " ind " << s.ind_ready << "/" << s.ind_result << "/" << s.ind_error << " values "
              << std::hex << s.near_threshold << "/" << s.far_threshold << "/" << s.pulse_count
              << std::dec << "}";
}

// Distinct values before every message, so that any change shows.
const State kBefore = {0, 9, 7, 0, 9, 9, 0x1111, 0x2222, 0x3333};

// Writes the session without its locks: rows are delivered on this thread, so no handler runs
// alongside.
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

// resp_result widens with its sign, so a result byte 0xD8 compares as -40.
State get_state() {
    prox_cal_session *s = g_prox_cal_session;
    return {s->resp_ready, s->resp_result,    s->test_status,   s->ind_ready,  s->ind_result,
            s->ind_error,  s->near_threshold, s->far_threshold, s->pulse_count};
}

// at() throws for an offset past size, so a row cannot set a byte its body lacks.
std::vector<uint8_t> body_of(size_t size, std::initializer_list<std::pair<size_t, int>> bytes) {
    std::vector<uint8_t> b(size, 0);
    for (const auto &p : bytes) b.at(p.first) = static_cast<uint8_t>(p.second);
    return b;
}

// kBefore with a response recorded: its result and, from a test response, its status.
State response(int result, int status = kBefore.test_status) {
    State s = kBefore;
    // Only the response fields move; for these rows the handler leaves the values and the
    // indication fields as kBefore has them.
    s.resp_ready = 1, s.resp_result = result, s.test_status = status;
    return s;
}

// kBefore with an indication recorded.
State indication(int result, int error) {
    State s = kBefore;
    s.ind_ready = 1, s.ind_result = result, s.ind_error = error;
    return s;
}

LogLine indicated(int result) {
    // The log shows the whole 32-bit outcome, e.g. 257 for bytes 0x01, 0x01 at 8-9, though only
    // its low byte 1 is recorded.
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

// Near 0x234 at 12-13, far 0x178 at 14-15 and pulse count 0x105 at 32-33, all little-endian, in
// exactly the 36 bytes the handler reads.
const std::vector<uint8_t> kGroupRead =
    body_of(36, {{12, 0x34}, {13, 0x02}, {14, 0x78}, {15, 0x01}, {32, 0x05}, {33, 0x01}});
// One byte under 36, so it is refused with size 35.
const std::vector<uint8_t> kShortGroupRead(kGroupRead.begin(), kGroupRead.end() - 1);
// Result byte 3 with values present: only the result is recorded, and the values keep kBefore's
// 0x1111, 0x2222 and 0x3333.
const std::vector<uint8_t> kFailedGroupRead =
    body_of(36, {{0, 3}, {12, 0x34}, {14, 0x78}, {32, 5}});
// test_status 7 and the indication fields 0/9/9 are kBefore's; the log prints these values in hex
// without a prefix.
const State kAfterGroupRead = {1, 0, 7, 0, 9, 9, 0x234, 0x178, 0x105};
const std::vector<LogLine> kGroupReadLines = {
    debug_line("cal_msg_cb: Group Read Response success: 0"),
    debug_line("cal_msg_cb: Update Near Threshold: 234\n"),
    debug_line("cal_msg_cb: Update Far Threshold: 178\n"),
    debug_line("cal_msg_cb: Update Pulse Count: 105\n"),
};
const LogLine kTestResponseLine = debug_line("cal_msg_cb: Single Test Response success: 0");
const LogLine kWriteResponseLine = debug_line("cal_msg_cb: Single Write Response success: 0");
const std::vector<LogLine> kFailedLines = {error_line(kFailedResult)};

// A session opened on the harness: the handler and its data are what
// prox_calibration_init handed to sensor1_open.
class Handler : public ::testing::Test {
  protected:
    // Reset first so that opens counts only this test's open; prox_calibration_init passes the
    // session as callback data, which the handler uses to release bodies.
    void SetUp() override {
        harness_reset();
        ASSERT_EQ(prox_calibration_init(), 0);
        ASSERT_EQ(g_harness.opens, 1);
    }
    // The session is freed here; the checks confirm one close and that every call went through the
    // harness's handle.
    void TearDown() override {
        close_sensor1();
        EXPECT_EQ(g_harness.closes, 1);
        EXPECT_EQ(g_harness.foreign_handles, 0);
    }
    // Only lines under the program's tag are compared, so other logging does not disturb the rows.
    std::vector<LogLine> lines() const { return log_.lines_with_tag(kTag); }

    handset_test::LogCapture log_;
};

// null_body delivers NULL in place of a copy; the header size still comes from body, which is
// empty in those rows.
struct MsgCase {
    const char *name;
    int type;
    uint32_t service, msg_id;
    bool null_body;
    std::vector<uint8_t> body;
    std::vector<LogLine> log;
    State after;
};

// Each row checks the log, the session fields and the release together; a row whose body is too
// short or missing for its message must change nothing.
TEST_F(Handler, RecordsEachMessageAsItsRowSays) {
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
    for (const MsgCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from kBefore and an empty log, so each expectation covers that row's
        // message alone.
        set_state(kBefore);
        log_.clear();
        void *body = c.null_body ? NULL : harness_body(c.body.data(), c.body.size());
        // Counted before delivery, so the difference below counts this row's releases alone.
        int releases = g_harness.releases;
        // Fields in header order: service, message, body length, transaction id 1, reserved 0.
        sensor1_msg_header hdr = {c.service, c.msg_id, static_cast<uint16_t>(c.body.size()), 1, 0};
        harness_deliver(&hdr, c.type, body);
        EXPECT_EQ(lines(), c.log);
        EXPECT_EQ(get_state(), c.after);
        // Every delivered body goes back to the library, recorded or not.
        EXPECT_EQ(g_harness.releases - releases, body != NULL ? 1 : 0);
        if (body != NULL) {
            // The handler frees the very pointer it was given, not a copy.
            EXPECT_EQ(g_harness.last_released, body);
        }
    }
}

// The body is a full group read, so only the missing header keeps it from being recorded.
TEST_F(Handler, NullHeaderIsLoggedAndNothingReleased) {
    set_state(kBefore);
    void *body = harness_body(kGroupRead.data(), kGroupRead.size());
    harness_deliver(NULL, 1, body);
    EXPECT_EQ(lines(),
              (std::vector<LogLine>{debug_line("cal_msg_cb: received NULL msg_hdr_ptr. type: 1")}));
    EXPECT_EQ(get_state(), kBefore);
    // Still the caller's.
    EXPECT_EQ(g_harness.releases, 0);
    // Freed here because the handler returned before its release path.
    harness_free_body(body);
}

// The thread is joined before the wait starts, so ind_ready is already set and wait_indication
// returns 0x16 without waiting, then clears the flag.
TEST_F(Handler, AnIndicationRecordedEarlierIsTakenWithoutWaiting) {
    void *body = harness_body(body_of(14, {{8, 0x16}}).data(), 14);
    sensor1_msg_header hdr = {0, 13, 14, 1, 0};
    // Delivered on a thread of its own, as the library does.
    std::thread t([&] { harness_deliver(&hdr, 2, body); });
    t.join();
    EXPECT_EQ(wait_indication("t"), 0x16);
    // Cleared by the wait, so a second indication would be waited for afresh.
    EXPECT_EQ(g_prox_cal_session->ind_ready, 0);
    EXPECT_EQ(lines(), (std::vector<LogLine>{indicated(0x16)}));
}

}  // namespace
