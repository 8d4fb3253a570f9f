// Host stand-in of libcredential-manager-service.
//
// Store: $HANDSET_ROOT/credential-manager/credentials, one credential a line:
//   APP_ID USER KEY_ID ACCESS CREDENTIAL
// with the key identifier and the credential in hex (dashes ignored, so a key
// identifier may be written as a UUID) and '#' comment lines. A request
// matches a line when its application id, user text, key identifier and
// access string (one counted terminator aside) are those of the line.
//
// Every call is appended to $HANDSET_ROOT/credential-manager/calls with its
// arguments (texts up to their given lengths, key identifiers in hex) and
// its result; handles and credentials show as "live" (handed out and not
// yet given back), "0"/"null", or "unknown". The setting record=0 turns the
// record (and its DEBUG log line) off.
//
// Scripting (component "credential-manager"): <op>_fail[_at] for initialize,
// open_session, get_credential, free_credential and close_session, with the
// failing result <op>_error (default -1); open_session_fail_handle=N leaves
// handle N behind after a failed open; get_credential_fail_data=1 hands the
// credential back even though the request fails; credential_hex=HEX answers
// every request with these bytes; credential_null=1 answers without data;
// credential_length=N reports N as the length (negative values included).
#include "credential_manager.h"

#include <android/log.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const char kComponent[] = "credential-manager";
const char kTag[] = "standin-credmgr";
const int kErrArgument = -2;
const int kErrSession = -3;
const int kErrNotFound = -4;
const long kDefaultError = -1;
const credmgr_session kFirstSession = 0x5e550001;
const int kMaxShown = 256;

std::mutex g_lock;
std::set<credmgr_session> g_sessions;
std::set<uint8_t *> g_credentials;
credmgr_session g_next_session = kFirstSession;

void record(const std::string &line) { handset_record_call(kComponent, kTag, line.c_str()); }

std::string text(const char *p, int len) {
    if (p == NULL) return "null";
    if (len < 0 || len > kMaxShown) return "(not shown)";
    std::string out = "\"";
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + "\"";
}

std::string hex(const uint8_t *p, int len) {
    if (p == NULL) return "null";
    if (len < 0 || len > kMaxShown) return "(not shown)";
    return handset::hex(p, static_cast<size_t>(len));
}

// Hex text to bytes; dashes are skipped. False on anything else.
bool unhex(const std::string &in, std::string *out) {
    std::string digits;
    for (char c : in) {
        if (c != '-') digits += c;
    }
    if (digits.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        char *end = NULL;
        std::string pair = digits.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        *out += static_cast<char>(v);
    }
    return true;
}

std::string session_state(credmgr_session s) {
    if (s == 0) return "0";
    std::lock_guard<std::mutex> guard(g_lock);
    return g_sessions.count(s) ? "live" : "unknown";
}

bool lookup(const std::string &app, const std::string &user, const std::string &key_id,
            std::string access, std::string *credential) {
    if (!access.empty() && access.back() == '\0') access.pop_back();
    char path[4096];
    if (handset_path(path, sizeof path, kComponent, "credentials") != 0) return false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string l_app, l_user, l_key, l_access, l_cred, key_bytes;
        if (!(words >> l_app >> l_user >> l_key >> l_access >> l_cred) || l_app[0] == '#') {
            continue;
        }
        if (l_app != app || l_user != user || l_access != access) continue;
        if (!unhex(l_key, &key_bytes) || key_bytes != key_id) continue;
        if (unhex(l_cred, credential)) return true;
    }
    return false;
}

int failure(const char *op) {
    return static_cast<int>(
        handset_ctl_int(kComponent, (std::string(op) + "_error").c_str(), kDefaultError));
}

}  // namespace

extern "C" int CredMgr_Initialize(const char *app_id) {
    int rc = 0;
    if (app_id == NULL) rc = kErrArgument;
    if (handset_ctl_fails(kComponent, kTag, "initialize")) rc = failure("initialize");
    record("CredMgr_Initialize app_id=" +
           (app_id ? text(app_id, static_cast<int>(strnlen(app_id, kMaxShown))) : "null") + " -> " +
           std::to_string(rc));
    return rc;
}

extern "C" int CredMgr_OpenSession(credmgr_session *session) {
    int rc = 0;
    if (session == NULL) {
        rc = kErrArgument;
    } else if (handset_ctl_fails(kComponent, kTag, "open_session")) {
        rc = failure("open_session");
        long left = handset_ctl_int(kComponent, "open_session_fail_handle", 0);
        *session = static_cast<credmgr_session>(left);
        if (left != 0) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_sessions.insert(*session);
        }
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        *session = g_next_session++;
        g_sessions.insert(*session);
    }
    record("CredMgr_OpenSession -> " + std::to_string(rc) +
           " session=" + (session ? session_state(*session) : "null"));
    return rc;
}

extern "C" int CredMgr_GetCredential(credmgr_session session, const char *app_id, int app_id_len,
                                     const char *user, int user_len, const uint8_t *key_id,
                                     int key_id_len, const char *access, int access_len,
                                     uint8_t **credential, int32_t *credential_len) {
    std::string args =
        "CredMgr_GetCredential session=" + session_state(session) +
        " app_id=" + text(app_id, app_id_len) + " app_id_len=" + std::to_string(app_id_len) +
        " user=" + text(user, user_len) + " user_len=" + std::to_string(user_len) +
        " key_id=" + hex(key_id, key_id_len) + " key_id_len=" + std::to_string(key_id_len) +
        " access=" + text(access, access_len) + " access_len=" + std::to_string(access_len);
    int rc = 0;
    std::string bytes;
    bool have = false;
    char override_hex[1024];
    if (credential == NULL || credential_len == NULL || app_id == NULL || user == NULL ||
        key_id == NULL || access == NULL || app_id_len < 0 || user_len < 0 || key_id_len < 0 ||
        access_len < 0) {
        record(args + " -> " + std::to_string(kErrArgument));
        return kErrArgument;
    }
    if (session_state(session) != "live") {
        rc = kErrSession;
    } else if (handset_ctl_get(kComponent, "credential_hex", override_hex, sizeof override_hex)) {
        have = unhex(override_hex, &bytes);
    } else {
        have = lookup(std::string(app_id, app_id_len), std::string(user, user_len),
                      std::string(reinterpret_cast<const char *>(key_id), key_id_len),
                      std::string(access, access_len), &bytes);
        if (!have) rc = kErrNotFound;
    }
    if (handset_ctl_fails(kComponent, kTag, "get_credential")) {
        rc = failure("get_credential");
        if (handset_ctl_int(kComponent, "get_credential_fail_data", 0) == 0) have = false;
    }
    int32_t len = have ? static_cast<int32_t>(bytes.size()) : 0;
    len = static_cast<int32_t>(handset_ctl_int(kComponent, "credential_length", len));
    if (handset_ctl_int(kComponent, "credential_null", 0) != 0) have = false;

    *credential = NULL;
    if (have) {
        // Room for the reported length too, so a caller that trusts it reads
        // only bytes of the credential.
        size_t room = bytes.size();
        if (len > 0 && static_cast<size_t>(len) > room) room = static_cast<size_t>(len);
        uint8_t *p = static_cast<uint8_t *>(calloc(room + 1, 1));
        if (p != NULL) {
            memcpy(p, bytes.data(), bytes.size());
            std::lock_guard<std::mutex> guard(g_lock);
            g_credentials.insert(p);
        }
        *credential = p;
    }
    *credential_len = len;
    record(args + " -> " + std::to_string(rc) + " credential=" + (*credential ? "live" : "null") +
           " length=" + std::to_string(len));
    return rc;
}

extern "C" int CredMgr_FreeCredential(credmgr_session session, uint8_t *credential) {
    int rc = 0;
    std::string state = "null";
    std::string s_state = session_state(session);
    if (credential != NULL) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_credentials.erase(credential)) {
            state = "live";
            free(credential);
        } else {
            state = "unknown";
            rc = kErrArgument;
        }
    } else {
        rc = kErrArgument;
    }
    if (handset_ctl_fails(kComponent, kTag, "free_credential")) rc = failure("free_credential");
    record("CredMgr_FreeCredential session=" + s_state + " credential=" + state + " -> " +
           std::to_string(rc));
    return rc;
}

extern "C" int CredMgr_CloseSession(credmgr_session session) {
    int rc = 0;
    std::string state = session_state(session);
    if (state != "live") {
        rc = kErrSession;
    } else if (handset_ctl_fails(kComponent, kTag, "close_session")) {
        rc = failure("close_session");
    } else {
        std::lock_guard<std::mutex> guard(g_lock);
        g_sessions.erase(session);
    }
    record("CredMgr_CloseSession session=" + state + " -> " + std::to_string(rc));
    return rc;
}
