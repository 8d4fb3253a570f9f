// Fuzzes the message handler with what the sensor service may deliver: any
// message type, any header fields, a null header or a null body, and body
// bytes of any length. Bodies come from the library's allocator at their
// exact length, so a read past a body shows under ASan. Checks that every
// body is released exactly when a header came with it, and that nothing is
// recorded from a message too short for what it carries.
#include <android/log.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

char g_root[] = "/tmp/proxcal-fuzz-XXXXXX";

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void tear_down() {
    close_sensor1();
    nftw(g_root, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

bool set_up() {
    if (mkdtemp(g_root) == NULL) abort();
    setenv("HANDSET_ROOT", g_root, 1);
    __android_log_set_logger(quiet);
    if (prox_calibration_init() != 0) abort();
    atexit(tear_down);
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
        if (sensor1_alloc_msg_buf(s->handle, static_cast<uint16_t>(body_len), &body) != 0) abort();
        if (body_len > 0) memcpy(body, data + kPrefix, body_len);
        hdr.msg_size = static_cast<uint16_t>(body_len);
    }
    s->resp_ready = 0;
    s->ind_ready = 0;
    cal_msg_cb(reinterpret_cast<intptr_t>(s), (flags & kNullHeader) ? NULL : &hdr, type, body);

    if (body != NULL) {
        int rc = sensor1_free_msg_buf(s->handle, body);
        // With a header the handler released the body; without one it is still ours.
        if ((flags & kNullHeader) ? rc != 0 : rc != EINVAL) abort();
    }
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
