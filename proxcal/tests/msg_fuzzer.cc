// Fuzzes the message handler with what the sensor service may deliver: any
// message type, any header fields, a null header or a null body, and body
// bytes of any length, delivered straight to the handler that the session
// handed to sensor1_open (handler_harness.h: no sensor service behind it, on
// the host or on a device). Bodies are heap copies of their exact length, so
// a read past a body shows under ASan. Checks that every body goes back to
// the connection exactly when a header came with it, and that nothing is
// recorded from a message too short for what it carries.
#include <android/log.h>
#include <stdlib.h>
#include <string.h>

#include "handler_harness.h"
#include "proxcal_internal.h"

namespace {

const size_t kPrefix = 15;  // flags, type (4), service (4), message id (4), txn, reserved
const uint8_t kNullHeader = 1;
const uint8_t kNullBody = 2;
const size_t kMaxBody = 65535;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void quiet(const struct __android_logger_data *, const char *) {}

bool set_up() {
    __android_log_set_logger(quiet);
    harness_reset();
    if (prox_calibration_init() != 0) abort();
    atexit(close_sensor1);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = set_up();
    (void)ready;
    if (size < kPrefix) return 0;
    prox_cal_session *s = g_prox_cal_session;
    uint8_t flags = data[0];
    int type = static_cast<int>(le32(data + 1));
    sensor1_msg_header hdr = {le32(data + 5), le32(data + 9), 0, data[13], data[14]};
    size_t body_len = size - kPrefix;
    if (body_len > kMaxBody) body_len = kMaxBody;

    void *body = NULL;
    if (!(flags & kNullBody)) {
        body = harness_body(data + kPrefix, body_len);
        hdr.msg_size = static_cast<uint16_t>(body_len);
    }
    s->resp_ready = 0;
    s->ind_ready = 0;
    int releases = g_harness.releases;
    harness_deliver((flags & kNullHeader) ? NULL : &hdr, type, body);

    // With a header the handler released the body, to the connection it was
    // delivered on; without one it is still ours.
    int released = g_harness.releases - releases;
    if (body != NULL && !(flags & kNullHeader)) {
        if (released != 1 || g_harness.last_released != body) abort();
    } else {
        if (released != 0) abort();
        harness_free_body(body);
    }
    if (g_harness.foreign_handles != 0) abort();
    // A flag goes up only for a message with everything its row reads.
    if (s->resp_ready) {
        if ((flags & (kNullHeader | kNullBody)) || type != SENSOR1_MSG_TYPE_RESP || body_len < 1) {
            abort();
        }
        const uint8_t *b = data + kPrefix;
        bool group = hdr.service_number == PROX_SVC_REGISTRY && hdr.msg_id == PROX_MSG_GROUP_READ;
        bool test = hdr.service_number == PROX_SVC_TEST && hdr.msg_id == PROX_MSG_SINGLE_TEST;
        if (b[0] == 0 && ((group && body_len < 36) || (test && body_len < 12))) abort();
        if (static_cast<uint8_t>(s->resp_result) != b[0]) abort();
    }
    if (s->ind_ready) {
        if ((flags & (kNullHeader | kNullBody)) || type != SENSOR1_MSG_TYPE_IND || body_len < 14) {
            abort();
        }
    }
    return 0;
}
