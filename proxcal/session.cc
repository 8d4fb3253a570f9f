// The session with the sensor service: the process-wide session record, the
// requests with their timed waits, the message handler that the sensor1
// library calls on its own thread, and the closing of the connection.
#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <sensor1.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "proxcal_internal.h"

// The header crosses to the sensor1 library: its layout is fixed on every ABI.
static_assert(sizeof(sensor1_msg_header) == 12, "sensor1 header is 12 bytes");
// With msg_id at 4, msg_size spans the two bytes up to the one-byte txn_id at 10, and reserved
// ends the twelve; handler_test.cc fills headers by brace initialisers in this field order.
static_assert(offsetof(sensor1_msg_header, msg_id) == 4, "message id at 4");
static_assert(offsetof(sensor1_msg_header, msg_size) == 8, "message size at 8");
static_assert(offsetof(sensor1_msg_header, txn_id) == 10, "transaction id at 10");
static_assert(offsetof(sensor1_msg_header, reserved) == 11, "reserved byte at 11");

// Set by prox_calibration_init before sensor1_open and cleared by close_sensor1; each public
// function below reads it first and takes a fixed fallback when it is NULL, e.g. -41 from
// req_exchange or 216 from wait_indication.
prox_cal_session *g_prox_cal_session = NULL;

namespace {

// Each wait ends this many seconds after its deadline was taken on CLOCK_REALTIME, the clock that
// a condition variable initialised with default attributes measures against.
const time_t kWaitSeconds = 10;
const uint8_t kTransactionId = 1;

// A group read body is the group number alone, in two little-endian bytes; a single write body is
// the item at 0-1, the data length at 4-7 and up to 8 data bytes from offset 8, so 8 + 8 = 16.
const uint16_t kGroupReadBodySize = 2;
const uint16_t kSingleWriteBodySize = 16;
const int kSingleWriteMaxData = 8;
const size_t kSingleWriteDataOffset = 8;

// What a received body must hold for the handler to read its fields.
const uint32_t kResultByteSize = 1;
// Each size ends at the last byte its handler reads: the test status at 8 + 4 = 12, the pulse
// count at 32 + 4 = 36, the indication's error byte at 13 + 1 = 14.
const uint32_t kTestRespSize = 12;
const uint32_t kGroupReadRespSize = 36;
const uint32_t kSingleWriteRespSize = 1;
const uint32_t kTestIndSize = 14;

// Offsets in received bodies.
const size_t kOffResult = 0;
const size_t kOffTestStatus = 8;
const size_t kOffNear = 12;
const size_t kOffFar = 14;
const size_t kOffPulse = 32;
const size_t kOffOutcome = 8;
// The error byte at 13 is taken only when byte 12 equals 1 exactly; any other value, 2 included,
// records error 0.
const size_t kOffErrorValid = 12;
const size_t kOffError = 13;
const uint8_t kErrorValid = 1;

void deadline_from_now(struct timespec *deadline) {
    clock_gettime(CLOCK_REALTIME, deadline);
    deadline->tv_sec += kWaitSeconds;
}

// Each value is stored in its own hold of resp_lock; the waiter reads them only after the signal
// that follows the last store.
void store_u16(prox_cal_session *s, uint16_t *field, uint16_t value) {
    pthread_mutex_lock(&s->resp_lock);
    *field = value;
    pthread_mutex_unlock(&s->resp_lock);
}

void store_i32(prox_cal_session *s, int32_t *field, int32_t value) {
    pthread_mutex_lock(&s->resp_lock);
    *field = value;
    pthread_mutex_unlock(&s->resp_lock);
}

// Reached only with a body that holds the result byte; the byte passes on as signed, so 0xD8
// reaches the waiter as -40, and values stored by earlier responses are left alone.
void on_failed_response(const uint8_t *body) {
    __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: Received 'Failed' in response result",
                        "cal_msg_cb");
    signal_response(static_cast<int8_t>(body[kOffResult]));
}

// The handlers of the messages the session takes, each called with a body that
// holds all it reads; a response's handler only when its result is success.
void on_group_read(prox_cal_session *s, const uint8_t *body) {
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Group Read Response success: %i",
                        "cal_msg_cb", 0);
    // Near and far are little-endian at 12-13 and 14-15: bytes 0x34, 0x02 give 0x234. The pulse
    // count takes all four bytes at 32-35.
    uint16_t near_threshold = prox_get_le16(body + kOffNear);
    store_u16(s, &s->near_threshold, near_threshold);
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Update Near Threshold: %x\n",
                        "cal_msg_cb", near_threshold);
    uint16_t far_threshold = prox_get_le16(body + kOffFar);
    store_u16(s, &s->far_threshold, far_threshold);
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Update Far Threshold: %x\n",
                        "cal_msg_cb", far_threshold);
    int32_t pulse_count = static_cast<int32_t>(prox_get_le32(body + kOffPulse));
    store_i32(s, &s->pulse_count, pulse_count);
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Update Pulse Count: %x\n",
                        "cal_msg_cb", static_cast<unsigned>(pulse_count));
    signal_response(0);
}

void on_single_write(prox_cal_session * /*s*/, const uint8_t * /*body*/) {
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Single Write Response success: %i",
                        "cal_msg_cb", 0);
    signal_response(0);
}

void on_test_response(prox_cal_session *s, const uint8_t *body) {
    store_i32(s, &s->test_status, static_cast<int32_t>(prox_get_le32(body + kOffTestStatus)));
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Single Test Response success: %i",
                        "cal_msg_cb", 0);
    signal_response(0);
}

void on_test_indication(prox_cal_session *s, const uint8_t *body) {
    // Indications carry no result byte to check. Only the outcome's low byte is kept: 0x101 is
    // logged as 257 and recorded as 1.
    uint32_t outcome = prox_get_le32(body + kOffOutcome);
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Indication success: %i", "cal_msg_cb",
                        static_cast<int>(outcome));
    // All three fields change in one hold of ind_lock, so wait_indication never sees the flag
    // without the result and error of the same indication.
    pthread_mutex_lock(&s->ind_lock);
    s->ind_result = static_cast<uint8_t>(outcome & 0xFF);
    s->ind_ready = 1;
    s->ind_error = body[kOffErrorValid] == kErrorValid ? body[kOffError] : 0;
    pthread_cond_signal(&s->ind_cond);
    pthread_mutex_unlock(&s->ind_lock);
}

// The messages the session takes, by (type, service, message): the body a
// success must hold and its handler. Every other message is let go.
struct MessageKind {
    int type;
    uint32_t service;
    uint32_t msg_id;
    uint32_t body_size;
    void (*handle)(prox_cal_session *s, const uint8_t *body);
};

// One row per (type, service, message) triple, so the first match is the only one; a registry
// response with message 5 or a test-service response with message 12 matches none.
const MessageKind kMessageKinds[] = {
    {SENSOR1_MSG_TYPE_RESP, PROX_SVC_REGISTRY, PROX_MSG_GROUP_READ, kGroupReadRespSize,
     on_group_read},
    {SENSOR1_MSG_TYPE_RESP, PROX_SVC_REGISTRY, PROX_MSG_SINGLE_WRITE, kSingleWriteRespSize,
     on_single_write},
    {SENSOR1_MSG_TYPE_RESP, PROX_SVC_TEST, PROX_MSG_SINGLE_TEST, kTestRespSize, on_test_response},
    {SENSOR1_MSG_TYPE_IND, PROX_SVC_TEST, PROX_MSG_SINGLE_TEST, kTestIndSize, on_test_indication},
};

const MessageKind *find_kind(int type, uint32_t service, uint32_t msg_id) {
    for (const MessageKind &k : kMessageKinds) {
        if (k.type == type && k.service == service && k.msg_id == msg_id) return &k;
    }
    return NULL;
}

// Indications never fail. A response fails with no body, an empty body, or any non-zero result
// byte, e.g. 3 in an otherwise full group read.
bool response_failed(const MessageKind *kind, const uint8_t *body, uint32_t size) {
    return kind->type == SENSOR1_MSG_TYPE_RESP &&
           (body == NULL || size < kResultByteSize || body[kOffResult] != 0);
}

// The number of body bytes the handler reads for a message of that kind: a
// failed response is read up to its result byte only.
uint32_t body_needed(const MessageKind *kind, const uint8_t *body, uint32_t size) {
    // Unknown messages need nothing, so their bodies are never checked or read. A failed response
    // without a body still needs one byte, which sends it down the short-message path instead of
    // to on_failed_response.
    if (kind == NULL) return 0;
    return response_failed(kind, body, size) ? kResultByteSize : kind->body_size;
}

}  // namespace

int prox_calibration_init(void) {
    int rc = 0;
    // Zeroed: a failure before any message maps from test_status and ind_error 0.
    prox_cal_session *s = static_cast<prox_cal_session *>(calloc(1, sizeof(prox_cal_session)));
    if (s == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: Malloc failure",
                            "prox_calibration_init");
        return PROX_CAL_ERR_NO_MEMORY;
    }
    s->handle = NULL;
    s->resp_ready = 0;
    s->ind_ready = 0;
    pthread_mutex_init(&s->resp_lock, NULL);
    pthread_cond_init(&s->resp_cond, NULL);
    pthread_mutex_init(&s->ind_lock, NULL);
    pthread_cond_init(&s->ind_cond, NULL);
    s->resp_result = 0;
    s->ind_result = 0;
    // Published before the open because the handler finds the session through this global; after a
    // failed open it stays published, and close_sensor1 still releases it.
    g_prox_cal_session = s;

    rc = sensor1_open(&s->handle, cal_msg_cb, reinterpret_cast<intptr_t>(s));
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: sensor1_open returned %d",
                            "prox_calibration_init", rc);
        // Whatever a failed open left in the handle is no connection: close_sensor1
        // must not close it.
        s->handle = NULL;
        return PROX_CAL_ERR_SENSOR1;
    }
    return 0;
}

// Exchanges run one at a time: resp_ready and resp_result hold a single answer. Returns that
// answer's result byte as signed, e.g. -40 for 0xD8 or for a time-out.
int req_exchange(uint32_t service, uint32_t msg_id, uint16_t body_size, const uint8_t *body,
                 const char *label, const char *timeout_fmt) {
    prox_cal_session *s = g_prox_cal_session;
    void *buf = NULL;
    sensor1_msg_header hdr = {};
    struct timespec deadline = {};
    int8_t result = 0;
    int rc = 0;

    if (s == NULL) return PROX_CAL_ERR_SENSOR1;
    rc = sensor1_alloc_msg_buf(s->handle, body_size, &buf);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG,
                            "%s: sensor1_alloc_msg_buf returned %d", label, rc);
        return PROX_CAL_ERR_SENSOR1;
    }
    hdr.service_number = service;
    hdr.msg_id = msg_id;
    hdr.msg_size = body_size;
    hdr.txn_id = kTransactionId;
    // body must hold body_size bytes; with a size of zero nothing is copied and body may be NULL.
    if (body_size > 0) memcpy(buf, body, body_size);

    // Held from before the write until the wait: an answer delivered at once is
    // recorded only once this thread waits, and the flag is tested first.
    pthread_mutex_lock(&s->resp_lock);
    // Only a failed write frees the buffer here; after a successful one this function does not
    // touch it again.
    rc = sensor1_write(s->handle, &hdr, buf);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: sensor1_write returned %d", label,
                            rc);
        sensor1_free_msg_buf(s->handle, buf);
        pthread_mutex_unlock(&s->resp_lock);
        return PROX_CAL_ERR_SENSOR1;
    }
    deadline_from_now(&deadline);
    // Re-tested after every wake-up, since pthread_cond_timedwait can return without a signal;
    // only ETIMEDOUT leaves before the flag is set.
    while (s->resp_ready == 0) {
        rc = pthread_cond_timedwait(&s->resp_cond, &s->resp_lock, &deadline);
        if (rc == ETIMEDOUT) {
            __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, timeout_fmt, label);
            // The mark replaces whatever result was stored; 216 in an int8_t reads back as 216 -
            // 256 = -40.
            s->resp_result = static_cast<int8_t>(PROX_CAL_TIMEOUT_MARK);
            break;
        }
    }
    result = s->resp_result;
    // Cleared under the lock, so the next exchange waits for a new signal rather than reading this
    // one's.
    s->resp_ready = 0;
    pthread_mutex_unlock(&s->resp_lock);
    return result;
}

int req_reg_read(void) {
    uint8_t body[kGroupReadBodySize] = {};
    prox_put_le(body, PROX_REG_GROUP, 2);
    return req_exchange(PROX_SVC_REGISTRY, PROX_MSG_GROUP_READ, sizeof body, body, "req_reg_read",
                        "%s: Request timed-out");
}

int req_reg_write_single(uint16_t item, int length, const uint8_t *data) {
    uint8_t body[kSingleWriteBodySize] = {};
    // Refused before any request, with -41: a length outside 0..8, or NULL data with a non-zero
    // length.
    if (length < 0 || length > kSingleWriteMaxData || (length > 0 && data == NULL)) {
        return PROX_CAL_ERR_SENSOR1;
    }
    prox_put_le(body, item, 2);
    // For item 103 with two data bytes: 0x67, 0x00 at 0-1, 0x02 at 4 with zeros to 7, the data at
    // 8-9, and zeros to 15.
    prox_put_le(body + 4, static_cast<uint32_t>(length), 4);
    if (length > 0) memcpy(body + kSingleWriteDataOffset, data, static_cast<size_t>(length));
    return req_exchange(PROX_SVC_REGISTRY, PROX_MSG_SINGLE_WRITE, sizeof body, body,
                        "req_reg_write_single", "%s: Request timed-out");
}

// Sends nothing, so an indication recorded before the call is taken at once. ind_error is left as
// it was, and the return is unsigned: 216 on time-out.
uint8_t wait_indication(const char *label) {
    prox_cal_session *s = g_prox_cal_session;
    struct timespec deadline = {};
    uint8_t result = 0;
    int rc = 0;

    if (s == NULL) return PROX_CAL_TIMEOUT_MARK;
    // The deadline is taken before the lock, so time spent waiting for the lock counts toward the
    // ten seconds.
    deadline_from_now(&deadline);
    pthread_mutex_lock(&s->ind_lock);
    while (s->ind_ready == 0) {
        rc = pthread_cond_timedwait(&s->ind_cond, &s->ind_lock, &deadline);
        if (rc == ETIMEDOUT) {
            __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG,
                                "%s: Request timed-out - Indication", label);
            s->ind_result = PROX_CAL_TIMEOUT_MARK;
            break;
        }
    }
    result = s->ind_result;
    s->ind_ready = 0;
    pthread_mutex_unlock(&s->ind_lock);
    return result;
}

// Writes through the global, not the callback data; with no session the result is dropped.
void signal_response(int8_t result) {
    prox_cal_session *s = g_prox_cal_session;
    if (s == NULL) return;
    pthread_mutex_lock(&s->resp_lock);
    s->resp_result = result;
    s->resp_ready = 1;
    pthread_cond_signal(&s->resp_cond);
    pthread_mutex_unlock(&s->resp_lock);
}

// Runs on the library's thread. Checks in order for a header, a body long enough for what its row
// reads, and a session, then dispatches. Every path past the header check releases the body.
void cal_msg_cb(intptr_t cb_data, sensor1_msg_header *hdr, int msg_type, void *body) {
    prox_cal_session *ctx = reinterpret_cast<prox_cal_session *>(cb_data);
    prox_cal_session *s = g_prox_cal_session;
    const uint8_t *bytes = static_cast<const uint8_t *>(body);
    const MessageKind *kind = NULL;
    uint32_t size = 0;
    uint32_t needed = 0;

    if (hdr == NULL) {
        __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG,
                            "%s: received NULL msg_hdr_ptr. type: %i", "cal_msg_cb", msg_type);
        return;
    }
    // The header's message size is the body's length: nothing past it is read.
    size = hdr->msg_size;
    kind = find_kind(msg_type, hdr->service_number, hdr->msg_id);
    needed = body_needed(kind, bytes, size);
    // E.g. a group read of 35 bytes needs 36 and is dropped with a short-message error; unknown
    // kinds skip this check.
    if (needed > 0 && (bytes == NULL || size < needed)) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG,
                            "%s: Short msg. type: %i; svc_id: %i; msg_id: %i; size: %i",
                            "cal_msg_cb", msg_type, static_cast<int>(hdr->service_number),
                            static_cast<int>(hdr->msg_id), static_cast<int>(size));
        goto out_release;
    }
    if (s == NULL) goto out_release;

    if (kind != NULL) {
        if (response_failed(kind, bytes, size)) {
            on_failed_response(bytes);
        } else {
            kind->handle(s, bytes);
        }
    } else if (msg_type != SENSOR1_MSG_TYPE_RESP && msg_type != SENSOR1_MSG_TYPE_IND) {
        __android_log_print(ANDROID_LOG_WARN, PROX_CAL_TAG,
                            "%s: Unsupport msg. type: %i; svc_id: %i; msg_id: %i", "cal_msg_cb",
                            msg_type, static_cast<int>(hdr->service_number),
                            static_cast<int>(hdr->msg_id));
    }

out_release:
    // Releases through the handle that sensor1_open stored in the session passed as callback data.
    if (body != NULL && ctx != NULL) sensor1_free_msg_buf(ctx->handle, body);
}

void close_sensor1(void) {
    prox_cal_session *s = g_prox_cal_session;
    int rc = 0;

    if (s == NULL) return;
    if (s->handle != NULL) {
        rc = sensor1_close(s->handle);
        if (rc != 0) {
            __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: sensor1_close returned %d",
                                "close_sensor1", rc);
        }
        s->handle = NULL;
    }
    // Destroyed only after the close; the global is cleared before the free, so later calls here
    // take their no-session paths.
    pthread_mutex_destroy(&s->ind_lock);
    pthread_cond_destroy(&s->ind_cond);
    pthread_mutex_destroy(&s->resp_lock);
    pthread_cond_destroy(&s->resp_cond);
    g_prox_cal_session = NULL;
    free(s);
}

int32_t prox_session_test_status(void) {
    prox_cal_session *s = g_prox_cal_session;
    int32_t status = 0;
    if (s == NULL) return 0;
    pthread_mutex_lock(&s->resp_lock);
    status = s->test_status;
    pthread_mutex_unlock(&s->resp_lock);
    return status;
}

uint8_t prox_session_ind_error(void) {
    prox_cal_session *s = g_prox_cal_session;
    uint8_t error = 0;
    if (s == NULL) return 0;
    pthread_mutex_lock(&s->ind_lock);
    error = s->ind_error;
    pthread_mutex_unlock(&s->ind_lock);
    return error;
}

// With no session the outputs are left unwritten, so callers must initialise them.
void prox_session_get_values(uint16_t *near_threshold, uint16_t *far_threshold,
                             int32_t *pulse_count) {
    prox_cal_session *s = g_prox_cal_session;
    if (s == NULL) return;
    pthread_mutex_lock(&s->resp_lock);
    *near_threshold = s->near_threshold;
    *far_threshold = s->far_threshold;
    *pulse_count = s->pulse_count;
    pthread_mutex_unlock(&s->resp_lock);
}

void prox_session_set_values(uint16_t near_threshold, uint16_t far_threshold, int32_t pulse_count) {
    prox_cal_session *s = g_prox_cal_session;
    if (s == NULL) return;
    pthread_mutex_lock(&s->resp_lock);
    s->near_threshold = near_threshold;
    s->far_threshold = far_threshold;
    s->pulse_count = pulse_count;
    pthread_mutex_unlock(&s->resp_lock);
}
