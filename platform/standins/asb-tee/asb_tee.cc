// Host stand-in of lib_asb_tee: a simulated TEE client with one trusted
// application, "dudadida".
//
// The trusted application takes a four-entry parameter block (value: size of
// the buffer, buffer, value: 4, status word) and writes its status word:
//   command 16 stores the buffer as its key material in
//              $HANDSET_ROOT/asb-tee/dudadida.keys (mode 0600), status 0;
//              the store is replaced whole, with no lock: a crash or another
//              process provisioning at the same time leaves the previous key
//              material or one provision's whole key material;
//   command 17 compares the buffer with the stored key material, status 0
//              when equal.
// Its other statuses: 101 bad parameters, 102 nothing provisioned, 103 the
// key material differs, 104 the key material could not be stored, 105
// unknown command.
//
// Every call is appended to $HANDSET_ROOT/asb-tee/calls with its arguments
// and result; handles show as "live", "0" or "unknown". The setting
// record=0 turns the record (and its DEBUG log line) off.
//
// Scripting (component "asb-tee"): <op>_fail[_at] for device_init,
// device_open, session_init_app, session_open, execute, session_close and
// device_close, with the failing result <op>_error (default -1);
// device_init_fail_handle=1 and session_init_app_fail_handle=1 leave a
// handle behind after the failed call; execute_fail_status=N has a failed
// command still write status N (otherwise it writes nothing); ta_status=N
// has the trusted application answer N instead of its own status.
#include "asb_tee.h"

#include <android/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const char kComponent[] = "asb-tee";
const char kTag[] = "standin-asb-tee";
const char kAppName[] = "dudadida";
const char kKeyFile[] = "dudadida.keys";
const mode_t kKeyFileMode = 0600;
const int kErrArgument = -2;
const int kErrState = -3;
const long kDefaultError = -1;
const int kCommandProvision = 16;
const int kCommandVerify = 17;
const int kParamCount = 4;
const uintptr_t kStatusSize = 4;
const uintptr_t kMaxKeyMaterial = 64 * 1024;
const int kMaxShown = 4096;
const int32_t kStatusOk = 0;
const int32_t kStatusBadParams = 101;
const int32_t kStatusNotProvisioned = 102;
const int32_t kStatusMismatch = 103;
const int32_t kStatusStoreFailed = 104;
const int32_t kStatusBadCommand = 105;
const tee_device kFirstDevice = 0xde000001;
const tee_session kFirstSession = 0x5e000001;

struct Handle {
    bool opened;
};

std::mutex g_lock;
std::map<tee_device, Handle> g_devices;
std::map<tee_session, Handle> g_sessions;
tee_device g_next_device = kFirstDevice;
tee_session g_next_session = kFirstSession;

void record(const std::string &line) { handset_record_call(kComponent, kTag, line.c_str()); }

std::string state(const std::map<uintptr_t, Handle> &table, uintptr_t h) {
    if (h == 0) return "0";
    std::lock_guard<std::mutex> guard(g_lock);
    return table.count(h) ? "live" : "unknown";
}

bool is_opened(const std::map<uintptr_t, Handle> &table, uintptr_t h) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = table.find(h);
    return it != table.end() && it->second.opened;
}

int failure(const char *op) {
    return static_cast<int>(
        handset_ctl_int(kComponent, (std::string(op) + "_error").c_str(), kDefaultError));
}

uintptr_t new_handle(std::map<uintptr_t, Handle> *table, uintptr_t *next) {
    std::lock_guard<std::mutex> guard(g_lock);
    uintptr_t h = (*next)++;
    (*table)[h] = Handle{false};
    return h;
}

std::string shown(const uint8_t *p, uintptr_t len) {
    return len > static_cast<uintptr_t>(kMaxShown) ? "(not shown)" : handset::hex(p, len);
}

std::string key_path() {
    char path[4096];
    if (handset_path(path, sizeof path, kComponent, kKeyFile) != 0) return "";
    return path;
}

// The key material goes whole to a file of this provision's own beside the
// store, which is synced and renamed over the store; then the folder is
// synced. No writer waits for another, and none removes a file it did not
// create.
int32_t store(const uint8_t *data, uintptr_t len) {
    std::string path = key_path();
    if (path.empty()) return kStatusStoreFailed;
    return handset::replace_file(path, data, len, kKeyFileMode) == 0 ? kStatusOk
                                                                     : kStatusStoreFailed;
}

int32_t compare(const uint8_t *data, uintptr_t len) {
    std::string path = key_path();
    FILE *f = path.empty() ? NULL : fopen(path.c_str(), "rb");
    if (f == NULL) return kStatusNotProvisioned;
    std::string stored;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) stored.append(buf, n);
    fclose(f);
    if (stored.size() != len || memcmp(stored.data(), data, len) != 0) return kStatusMismatch;
    return kStatusOk;
}

// What the trusted application answers; the block has been checked.
int32_t run_app(int command, const tee_param *params) {
    uintptr_t len = params[0].value;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(params[1].value);
    if (data == NULL || len > kMaxKeyMaterial) return kStatusBadParams;
    if (command == kCommandProvision) return store(data, len);
    if (command == kCommandVerify) return compare(data, len);
    return kStatusBadCommand;
}

}  // namespace

extern "C" int TEE_DeviceInit(int reserved, tee_device *device) {
    int rc = 0;
    if (device == NULL) {
        rc = kErrArgument;
    } else if (handset_ctl_fails(kComponent, kTag, "device_init")) {
        rc = failure("device_init");
        *device = 0;
        if (handset_ctl_int(kComponent, "device_init_fail_handle", 0) != 0) {
            *device = new_handle(&g_devices, &g_next_device);
        }
    } else {
        *device = new_handle(&g_devices, &g_next_device);
    }
    record("TEE_DeviceInit reserved=" + std::to_string(reserved) + " -> " + std::to_string(rc) +
           " device=" + (device ? state(g_devices, *device) : "null"));
    return rc;
}

extern "C" int TEE_DeviceOpen(tee_device device) {
    std::string s = state(g_devices, device);
    int rc = 0;
    if (s != "live") {
        rc = kErrState;
    } else if (handset_ctl_fails(kComponent, kTag, "device_open")) {
        rc = failure("device_open");
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        g_devices[device].opened = true;
    }
    record("TEE_DeviceOpen device=" + s + " -> " + std::to_string(rc));
    return rc;
}

extern "C" int TEE_SessionInitApp(tee_device device, const char *app_name, tee_session *session) {
    std::string s = state(g_devices, device);
    std::string name =
        app_name ? "\"" + std::string(app_name, strnlen(app_name, 64)) + "\"" : "null";
    int rc = 0;
    if (session == NULL) {
        rc = kErrArgument;
    } else if (handset_ctl_fails(kComponent, kTag, "session_init_app")) {
        rc = failure("session_init_app");
        *session = 0;
        if (handset_ctl_int(kComponent, "session_init_app_fail_handle", 0) != 0) {
            *session = new_handle(&g_sessions, &g_next_session);
        }
    } else if (!is_opened(g_devices, device)) {
        rc = kErrState;
        *session = 0;
    } else if (app_name == NULL || strcmp(app_name, kAppName) != 0) {
        rc = kErrArgument;
        *session = 0;
    } else {
        *session = new_handle(&g_sessions, &g_next_session);
    }
    record("TEE_SessionInitApp device=" + s + " app=" + name + " -> " + std::to_string(rc) +
           " session=" + (session ? state(g_sessions, *session) : "null"));
    return rc;
}

extern "C" int TEE_SessionOpen_v2(tee_session session, int arg) {
    std::string s = state(g_sessions, session);
    int rc = 0;
    if (s != "live") {
        rc = kErrState;
    } else if (handset_ctl_fails(kComponent, kTag, "session_open")) {
        rc = failure("session_open");
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        g_sessions[session].opened = true;
    }
    record("TEE_SessionOpen_v2 session=" + s + " arg=" + std::to_string(arg) + " -> " +
           std::to_string(rc));
    return rc;
}

extern "C" int TEE_CommandUtil_ExecuteCommand(tee_session session, int command, int param_count,
                                              tee_param *params) {
    std::string line = "TEE_CommandUtil_ExecuteCommand session=" + state(g_sessions, session) +
                       " command=" + std::to_string(command) +
                       " count=" + std::to_string(param_count);
    int rc = 0;
    int32_t *status = NULL;
    bool block_ok = params != NULL && param_count == kParamCount;
    if (block_ok) {
        line += " params=" + std::to_string(params[0].type) + ":" +
                std::to_string(params[0].value) + "," + std::to_string(params[1].type) + ":";
        if (params[1].value != 0 && params[0].value <= kMaxKeyMaterial) {
            line += shown(reinterpret_cast<const uint8_t *>(params[1].value), params[0].value);
        } else {
            line += params[1].value ? "(not shown)" : "null";
        }
        line += "," + std::to_string(params[2].type) + ":" + std::to_string(params[2].value) + "," +
                std::to_string(params[3].type) + ":" + (params[3].value ? "status" : "null");
        block_ok = params[0].type == TEE_PARAM_VALUE && params[1].type == TEE_PARAM_BUFFER &&
                   params[2].type == TEE_PARAM_VALUE && params[2].value == kStatusSize &&
                   params[3].type == TEE_PARAM_STATUS && params[3].value != 0;
        if (params[3].type == TEE_PARAM_STATUS) {
            status = reinterpret_cast<int32_t *>(params[3].value);
        }
    }
    bool write = false;
    int32_t answer = 0;
    if (!is_opened(g_sessions, session)) {
        rc = kErrState;
    } else if (status == NULL) {
        rc = kErrArgument;
    } else {
        answer = block_ok ? run_app(command, params) : kStatusBadParams;
        write = true;
    }
    char text[32];
    if (handset_ctl_get(kComponent, "ta_status", text, sizeof text) && write) {
        answer = static_cast<int32_t>(handset_ctl_int(kComponent, "ta_status", answer));
        if (answer != 0) {
            handset_ctl_say(kComponent, kTag, "the trusted application answers a failure",
                            "ta_status");
        }
    }
    if (handset_ctl_fails(kComponent, kTag, "execute")) {
        rc = failure("execute");
        write = handset_ctl_get(kComponent, "execute_fail_status", text, sizeof text) != 0 &&
                status != NULL;
        if (write)
            answer = static_cast<int32_t>(handset_ctl_int(kComponent, "execute_fail_status", 0));
    }
    if (write) *status = answer;
    record(line + " -> " + std::to_string(rc) +
           " status=" + (write ? std::to_string(answer) : std::string("unwritten")));
    return rc;
}

extern "C" int TEE_SessionClose(tee_session session) {
    std::string s = state(g_sessions, session);
    int rc = 0;
    if (s != "live") {
        rc = kErrState;
    } else if (handset_ctl_fails(kComponent, kTag, "session_close")) {
        rc = failure("session_close");
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        g_sessions.erase(session);
    }
    record("TEE_SessionClose session=" + s + " -> " + std::to_string(rc));
    return rc;
}

extern "C" int TEE_DeviceClose(tee_device device) {
    std::string s = state(g_devices, device);
    int rc = 0;
    if (s != "live") {
        rc = kErrState;
    } else if (handset_ctl_fails(kComponent, kTag, "device_close")) {
        rc = failure("device_close");
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        g_devices.erase(device);
    }
    record("TEE_DeviceClose device=" + s + " -> " + std::to_string(rc));
    return rc;
}
