// Host stand-in of the sensor service's client library (libsensor1.so): a
// simulated sensor service behind the sensor1 calls.
//
// Each written request is served at once on the caller's thread (registry
// files updated, answers prepared); the answers are handed to the client's
// handler later, in due-time order, by the handle's own delivery thread.
// Closing the handle stops and joins that thread, so the handler never runs
// after sensor1_close returns; answers not yet delivered are dropped.
//
// State under $HANDSET_ROOT/sensor1/:
//   registry   the sensor registry, one "ITEM=xx xx ..." line per item (hex
//              bytes in the order stored, i.e. little-endian values)
//   requests   one line per request written: "svc=S msg=M txn=T size=N body=xx .."
//
// Services:
//   0/13   single-sensor test: a response (result byte at 0, test status at 8,
//          12 bytes) and, unless the test failed or its status is 1 or 4, an
//          indication (outcome at 8, validity byte at 12, error byte at 13, 14
//          bytes). A test whose indication reports outcome 0 stores the
//          "calibrated" values cal_near, cal_far and cal_pulse (defaults 0x123,
//          0xAB, 0x105) into items 103, 104 and 110.
//   15/4   registry group read of group 1040: 36 bytes, result byte at 0, item
//          103 at 12, 104 at 14, 110 at 32 (missing items read as zeros).
//   15/3   registry single write: body item (16 bits) at 0, length (32 bits)
//          at 4, up to 8 data bytes at 8; a 1-byte response with the result.
//   other  a 1-byte response with result 1.
//
// The registry file is replaced whole (handset/host_file.h), unsynced like
// every stand-in's scratch state. A change that cannot be stored leaves it as
// it was, is said at WARN and answered as failed: a write's response with
// result 1, a passing test's indication with outcome 1.
//
// Scripting (component "sensor1"; see platform/README.md for the full list):
//   open/alloc/write/close: <op>_fail=1, <op>_fail_at=N, <op>_error=E
//   answers, <kind> one of test_resp, test_ind, read_resp, write_resp,
//   other_resp: <kind>_silent, <kind>_delay_ms, <kind>_type, <kind>_service,
//   <kind>_msg_id, <kind>_size, <kind>_null_header, <kind>_null_body,
//   <kind>_repeat; the responses' result bytes test_resp_result,
//   read_resp_result, write_resp_result, other_resp_result (the indication
//   has none: its outcome is test_ind_outcome); test_resp_status;
//   test_ind_outcome, test_ind_valid, test_ind_error; cal_near, cal_far,
//   cal_pulse.
//
// Inspection (sensor1_sim.h): the buffers clients hold and have not given back.
#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <sensor1.h>
#include <sensor1_sim.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handset/handset.h"
#include "handset/host_file.h"

static_assert(sizeof(sensor1_msg_header) == 12, "sensor1 header is 12 bytes");

namespace {

using Clock = std::chrono::steady_clock;

const char kComponent[] = "sensor1";
const char kTag[] = "standin-sensor1";
const size_t kPathMax = 4096;
const mode_t kRegistryMode = 0644;
// The result byte, or the test's outcome, of a request the service failed.
const uint8_t kFailed = 1;

const uint32_t kSvcTest = 0;
const uint32_t kMsgSingleTest = 13;
const uint32_t kSvcRegistry = 15;
const uint32_t kMsgGroupRead = 4;
const uint32_t kMsgSingleWrite = 3;
const uint16_t kGroupProximity = 1040;
const uint32_t kItemNear = 103;
const uint32_t kItemFar = 104;
const uint32_t kItemPulse = 110;
const long kDefaultCalNear = 0x123;
const long kDefaultCalFar = 0xAB;
const long kDefaultCalPulse = 0x105;

const size_t kTestRespSize = 12;
const size_t kTestIndSize = 14;
const size_t kGroupReadRespSize = 36;
const size_t kWriteRespSize = 1;
const size_t kSingleWriteReqSize = 16;
const uint32_t kMaxItemData = 8;
const size_t kMaxBody = 65535;

const int kDefaultOpenError = ECONNREFUSED;
const int kDefaultAllocError = ENOMEM;
const int kDefaultWriteError = EIO;
const int kDefaultCloseError = EIO;

struct Outgoing {
    std::chrono::milliseconds delay{0};  // after the request arrived
    Clock::time_point due;
    uint64_t seq = 0;
    bool null_header = false;
    bool null_body = false;
    sensor1_msg_header hdr = {};
    int type = 0;
    std::vector<uint8_t> body;
};

long ctl(const std::string &key, long dflt) {
    return handset_ctl_int(kComponent, key.c_str(), dflt);
}

// An answer that reports a failure because a setting asks for it.
void say_failed(const char *kind, const char *key) {
    handset_ctl_say(kComponent, kTag, (std::string(kind) + " reports a failure").c_str(), key);
}

int scripted_error(const char *op, int dflt) {
    long e = ctl(std::string(op) + "_error", dflt);
    return e != 0 ? static_cast<int>(e) : dflt;
}

uint32_t get_le(const uint8_t *p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

void put_le(std::vector<uint8_t> *b, size_t at, uint32_t v, size_t n) {
    for (size_t i = 0; i < n && at + i < b->size(); ++i) (*b)[at + i] = (v >> (8 * i)) & 0xFF;
}

bool state_path(const char *name, std::string *out) {
    char buf[kPathMax];
    if (handset_path(buf, sizeof buf, kComponent, name) != 0) return false;
    *out = buf;
    return true;
}

std::string hex_bytes(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

// Buffers handed to clients and not taken back (sensor1_sim_buffers_held).
std::atomic<long> g_buffers_held{0};

// The registry file is shared by every handle of the process.
std::mutex g_registry_lock;

// The registry's items by number, each with its bytes in the order stored.
using Registry = std::map<uint32_t, std::vector<uint8_t>>;

Registry registry_load(const std::string &path) {
    Registry items;
    FILE *f = fopen(path.c_str(), "re");
    if (f == NULL) return items;
    char line[256];
    while (fgets(line, sizeof line, f) != NULL) {
        char *eq = strchr(line, '=');
        if (eq == NULL) continue;
        uint32_t item = static_cast<uint32_t>(strtoul(line, NULL, 10));
        std::vector<uint8_t> data;
        char *p = eq + 1;
        char *end = NULL;
        for (unsigned long v = strtoul(p, &end, 16); end != p && data.size() < kMaxItemData;
             v = strtoul(p, &end, 16)) {
            data.push_back(static_cast<uint8_t>(v));
            p = end;
        }
        items[item] = data;
    }
    fclose(f);
    return items;
}

// The whole registry, read once for all the items a request needs.
Registry registry_read() {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    std::string path;
    if (!state_path("registry", &path)) return Registry();
    return registry_load(path);
}

// Replaces the given items, all of them in one rewrite of the file. 0, or
// the errno of the failure (said at WARN), the file then as it was.
int registry_store(const Registry &changes) {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    char buf[kPathMax];
    int rc = handset_path(buf, sizeof buf, kComponent, "registry");
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "registry write failed: %s/registry: %s",
                            kComponent, strerror(-rc));
        return -rc;
    }
    const std::string path = buf;
    Registry items = registry_load(path);
    for (const auto &kv : changes) items[kv.first] = kv.second;
    std::string text;
    for (const auto &kv : items) {
        text +=
            std::to_string(kv.first) + "=" + hex_bytes(kv.second.data(), kv.second.size()) + "\n";
    }
    int err = handset::replace_file(path, text.data(), text.size(), kRegistryMode,
                                    handset::Sync::kScratch);
    if (err != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "registry write failed: %s: %s", path.c_str(),
                            strerror(err));
    }
    return err;
}

std::vector<uint8_t> le_bytes(uint32_t value, size_t n) {
    std::vector<uint8_t> b(n);
    put_le(&b, 0, value, n);
    return b;
}

void log_request(const sensor1_msg_header *hdr, const uint8_t *body) {
    std::string path;
    if (!state_path("requests", &path)) return;
    FILE *f = fopen(path.c_str(), "ae");
    if (f == NULL) return;
    fprintf(f, "svc=%u msg=%u txn=%u size=%u body=%s\n", hdr->service_number, hdr->msg_id,
            hdr->txn_id, hdr->msg_size, hex_bytes(body, hdr->msg_size).c_str());
    fclose(f);
}

// Prepares one answer of the given kind as scripted, copies included.
void answer(const char *kind, int type, const sensor1_msg_header *req, std::vector<uint8_t> body,
            std::vector<Outgoing> *out) {
    std::string k(kind);
    if (ctl(k + "_silent", 0) != 0) {
        handset_ctl_say(kComponent, kTag, (k + " not sent").c_str(), (k + "_silent").c_str());
        return;
    }
    Outgoing m;
    m.type = static_cast<int>(ctl(k + "_type", type));
    m.hdr.service_number = static_cast<uint32_t>(ctl(k + "_service", req->service_number));
    m.hdr.msg_id = static_cast<uint32_t>(ctl(k + "_msg_id", req->msg_id));
    m.hdr.txn_id = req->txn_id;
    long size = ctl(k + "_size", static_cast<long>(body.size()));
    if (size < 0) size = 0;
    if (static_cast<size_t>(size) > kMaxBody) size = kMaxBody;
    body.resize(static_cast<size_t>(size), 0);
    m.null_header = ctl(k + "_null_header", 0) != 0;
    m.null_body = ctl(k + "_null_body", 0) != 0;
    if (m.null_body) body.clear();
    m.hdr.msg_size = static_cast<uint16_t>(body.size());
    m.body = body;
    m.delay = std::chrono::milliseconds(ctl(k + "_delay_ms", 0));
    long copies = ctl(k + "_repeat", 1);
    for (long i = 0; i < copies; ++i) out->push_back(m);
}

void serve_single_test(const sensor1_msg_header *req, std::vector<Outgoing> *out) {
    long result = ctl("test_resp_result", 0);
    if (result != 0) say_failed("test_resp", "test_resp_result");
    long status = ctl("test_resp_status", 0);
    std::vector<uint8_t> resp(kTestRespSize, 0);
    resp[0] = static_cast<uint8_t>(result);
    if (result == 0) put_le(&resp, 8, static_cast<uint32_t>(status), 4);
    answer("test_resp", SENSOR1_MSG_TYPE_RESP, req, resp, out);
    // Statuses 1 and 4 end the test without an indication; so does a failed request.
    if (result != 0 || status == 1 || status == 4) return;

    long outcome = ctl("test_ind_outcome", 0);
    if (outcome != 0) say_failed("test_ind", "test_ind_outcome");
    if (outcome == 0) {
        Registry calibrated;
        calibrated[kItemNear] =
            le_bytes(static_cast<uint32_t>(ctl("cal_near", kDefaultCalNear)), 2);
        calibrated[kItemFar] = le_bytes(static_cast<uint32_t>(ctl("cal_far", kDefaultCalFar)), 2);
        calibrated[kItemPulse] =
            le_bytes(static_cast<uint32_t>(ctl("cal_pulse", kDefaultCalPulse)), 4);
        // Values that cannot be stored fail the test.
        if (registry_store(calibrated) != 0) outcome = kFailed;
    }
    std::vector<uint8_t> ind(kTestIndSize, 0);
    put_le(&ind, 8, static_cast<uint32_t>(outcome), 4);
    ind[12] = static_cast<uint8_t>(ctl("test_ind_valid", 0));
    ind[13] = static_cast<uint8_t>(ctl("test_ind_error", 0));
    answer("test_ind", SENSOR1_MSG_TYPE_IND, req, ind, out);
}

void serve_group_read(const sensor1_msg_header *req, const uint8_t *body,
                      std::vector<Outgoing> *out) {
    long result = ctl("read_resp_result", 0);
    if (result != 0) say_failed("read_resp", "read_resp_result");
    bool good = req->msg_size >= 2 && get_le(body, 2) == kGroupProximity;
    if (!good && result == 0) result = 1;
    std::vector<uint8_t> resp(kGroupReadRespSize, 0);
    resp[0] = static_cast<uint8_t>(result);
    if (result == 0) {
        // Missing items read as zeros; longer ones give their first bytes.
        const struct {
            uint32_t item;
            size_t offset, width;
        } fields[] = {{kItemNear, 12, 2}, {kItemFar, 14, 2}, {kItemPulse, 32, 4}};
        Registry items = registry_read();
        for (const auto &f : fields) {
            const std::vector<uint8_t> &data = items[f.item];
            for (size_t i = 0; i < f.width && i < data.size(); ++i) resp[f.offset + i] = data[i];
        }
    }
    answer("read_resp", SENSOR1_MSG_TYPE_RESP, req, resp, out);
}

void serve_single_write(const sensor1_msg_header *req, const uint8_t *body,
                        std::vector<Outgoing> *out) {
    long result = ctl("write_resp_result", 0);
    if (result != 0) say_failed("write_resp", "write_resp_result");
    bool good = req->msg_size >= kSingleWriteReqSize && get_le(body + 4, 4) <= kMaxItemData;
    if (!good && result == 0) result = 1;
    if (result == 0 &&
        registry_store({{get_le(body, 2),
                         std::vector<uint8_t>(body + 8, body + 8 + get_le(body + 4, 4))}}) != 0) {
        result = kFailed;
    }
    std::vector<uint8_t> resp(kWriteRespSize, static_cast<uint8_t>(result));
    answer("write_resp", SENSOR1_MSG_TYPE_RESP, req, resp, out);
}

void serve(const sensor1_msg_header *req, const uint8_t *body, std::vector<Outgoing> *out) {
    if (req->service_number == kSvcTest && req->msg_id == kMsgSingleTest) {
        serve_single_test(req, out);
    } else if (req->service_number == kSvcRegistry && req->msg_id == kMsgGroupRead) {
        serve_group_read(req, body, out);
    } else if (req->service_number == kSvcRegistry && req->msg_id == kMsgSingleWrite) {
        serve_single_write(req, body, out);
    } else {
        std::vector<uint8_t> resp(kWriteRespSize,
                                  static_cast<uint8_t>(ctl("other_resp_result", 1)));
        answer("other_resp", SENSOR1_MSG_TYPE_RESP, req, resp, out);
    }
}

}  // namespace

struct sensor1_handle {
    sensor1_notify_cb cb = NULL;
    intptr_t cb_data = 0;
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Outgoing> queue;
    std::map<void *, size_t> buffers;  // handed out and not yet returned, with their sizes
    bool stopping = false;
    uint64_t next_seq = 0;
    std::thread thread;
};

namespace {

void delivery_loop(sensor1_handle *h) {
    std::unique_lock<std::mutex> lk(h->lock);
    while (!h->stopping) {
        if (h->queue.empty()) {
            h->cond.wait(lk);
            continue;
        }
        auto next = h->queue.begin();
        for (auto it = h->queue.begin(); it != h->queue.end(); ++it) {
            if (it->due < next->due || (it->due == next->due && it->seq < next->seq)) next = it;
        }
        if (Clock::now() < next->due) {
            h->cond.wait_until(lk, next->due);
            continue;
        }
        Outgoing m = *next;
        h->queue.erase(next);
        void *body = NULL;
        if (!m.null_header && !m.null_body) {
            body = malloc(m.body.size());
            if (body == NULL) continue;
            if (!m.body.empty()) memcpy(body, m.body.data(), m.body.size());
            h->buffers[body] = m.body.size();
            g_buffers_held++;
        }
        lk.unlock();
        h->cb(h->cb_data, m.null_header ? NULL : &m.hdr, m.type, body);
        lk.lock();
    }
}

}  // namespace

extern "C" int sensor1_open(sensor1_handle **handle, sensor1_notify_cb cb, intptr_t cb_data) {
    if (handle == NULL || cb == NULL) return EINVAL;
    if (handset_ctl_fails(kComponent, kTag, "open")) {
        return scripted_error("open", kDefaultOpenError);
    }
    sensor1_handle *h = new sensor1_handle;
    h->cb = cb;
    h->cb_data = cb_data;
    h->thread = std::thread(delivery_loop, h);
    *handle = h;
    return 0;
}

extern "C" int sensor1_alloc_msg_buf(sensor1_handle *handle, uint16_t size, void **buffer) {
    if (handle == NULL || buffer == NULL) return EINVAL;
    if (handset_ctl_fails(kComponent, kTag, "alloc")) {
        return scripted_error("alloc", kDefaultAllocError);
    }
    // Exactly the size asked, so a client that writes or reads past it is caught.
    void *b = calloc(size, 1);
    if (b == NULL && size == 0) b = calloc(1, 1);
    if (b == NULL) return ENOMEM;
    std::lock_guard<std::mutex> guard(handle->lock);
    handle->buffers[b] = size;
    g_buffers_held++;
    *buffer = b;
    return 0;
}

extern "C" int sensor1_write(sensor1_handle *handle, sensor1_msg_header *hdr, void *body) {
    if (handle == NULL || hdr == NULL || body == NULL) return EINVAL;
    {
        // Only a buffer of this handle that holds the whole body can be sent.
        std::lock_guard<std::mutex> guard(handle->lock);
        auto it = handle->buffers.find(body);
        if (it == handle->buffers.end() || it->second < hdr->msg_size) return EINVAL;
    }
    if (handset_ctl_fails(kComponent, kTag, "write")) {
        return scripted_error("write", kDefaultWriteError);
    }
    sensor1_msg_header req = *hdr;
    const uint8_t *bytes = static_cast<const uint8_t *>(body);
    // Answers are due their delay after the request, however long preparing
    // them takes, so that their order is the scripted one.
    const Clock::time_point received = Clock::now();
    log_request(&req, bytes);
    std::vector<Outgoing> answers;
    serve(&req, bytes, &answers);

    std::lock_guard<std::mutex> guard(handle->lock);
    handle->buffers.erase(body);
    g_buffers_held--;
    free(body);
    for (Outgoing &m : answers) {
        m.seq = handle->next_seq++;
        m.due = received + m.delay;
        handle->queue.push_back(m);
    }
    handle->cond.notify_all();
    return 0;
}

extern "C" int sensor1_free_msg_buf(sensor1_handle *handle, void *buffer) {
    if (handle == NULL || buffer == NULL) return EINVAL;
    std::lock_guard<std::mutex> guard(handle->lock);
    auto it = handle->buffers.find(buffer);
    if (it == handle->buffers.end()) return EINVAL;
    handle->buffers.erase(it);
    g_buffers_held--;
    free(buffer);
    return 0;
}

extern "C" long sensor1_sim_buffers_held(void) { return g_buffers_held.load(); }

extern "C" int sensor1_close(sensor1_handle *handle) {
    if (handle == NULL) return EINVAL;
    if (handle->thread.get_id() == std::this_thread::get_id()) return EDEADLK;
    {
        std::lock_guard<std::mutex> guard(handle->lock);
        handle->stopping = true;
        handle->cond.notify_all();
    }
    handle->thread.join();
    // The connection is gone whatever the scripted answer: no handler call after this.
    // Buffers still held by the client stay its own (and show up as its leaks).
    delete handle;
    if (handset_ctl_fails(kComponent, kTag, "close")) {
        return scripted_error("close", kDefaultCloseError);
    }
    return 0;
}
