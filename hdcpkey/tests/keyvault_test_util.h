// Shared equipment of libkeyvault's tests: a fresh stand-in state per test,
// the stand-ins' recorded calls, seeding of device keys, the key-material
// files, and an AES block through libcrypto's EVP interface (independent of the
// library's own calls).
#ifndef HDCPKEY_TESTS_KEYVAULT_TEST_UTIL_H
#define HDCPKEY_TESTS_KEYVAULT_TEST_UTIL_H

#include <android/log.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "keyvault_internal.h"
#include "testsupport.h"

namespace keyvault_test {

const char kTag[] = "devevilib";
const char kCredMgr[] = "credential-manager";
const char kSecureMode[] = "secure-mode";
const char kTee[] = "asb-tee";
const char kAppId[] = "ash.mpoagycxhoie.ywr.qzmgr.07";

typedef std::vector<std::string> Lines;
typedef std::vector<handset_test::LogLine> LogLines;

using handset_test::hex;
using handset_test::LogLine;
using handset_test::unhex;

// ERROR lines of libkeyvault's tag.
inline LogLines error_lines(const std::vector<std::string> &texts) {
    LogLines out;
    for (const std::string &t : texts) out.push_back({ANDROID_LOG_ERROR, kTag, t});
    return out;
}

inline std::string bytes(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

// A string's bytes, as the library's block arguments take them.
inline const uint8_t *u8(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// One AES-128-ECB block through EVP.
inline std::string aes(bool encrypt, const std::string &key, const std::string &in) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    unsigned char out[32];
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), NULL,
                      reinterpret_cast<const unsigned char *>(key.data()), NULL, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out, &n, reinterpret_cast<const unsigned char *>(in.data()),
                     static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(out), 16);
}

// name=value lines of a key-material file, as they stand.
inline std::map<std::string, std::string> key_material_fields(const std::string &path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A key identifier as the build holds it: a UUID without its dashes.
inline std::string uuid_digits(std::string id) {
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

inline std::string user_text() { return std::to_string(static_cast<int>(getuid())); }

inline std::string access_text() { return std::string(g_hdcp_access_string, 5); }

// A fresh HANDSET_ROOT, no in-process settings, counters at zero.
class StandIns : public handset_test::StandInTest {
  protected:
    // The calls a stand-in recorded, one a line.
    Lines calls(const char *component) const {
        Lines out;
        std::istringstream in(root_.read(std::string(component) + "/calls"));
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

    // Stores device keys in the credential store for this process's user.
    void SeedKeys(const std::string &live_key, const std::string &debug_key) const {
        std::string id_live = hex(bytes(g_hdcp_live_key_id, 16));
        std::string id_debug = hex(bytes(g_hdcp_debug_key_id, 16));
        root_.write(std::string(kCredMgr) + "/credentials",
                    std::string(kAppId) + " " + user_text() + " " + id_live + " " + access_text() +
                        " " + hex(live_key) + "\n" + kAppId + " " + user_text() + " " + id_debug +
                        " " + access_text() + " " + hex(debug_key) + "\n");
    }

    void SetMode(int mode) const {
        handset_ctl_set(kSecureMode, "mode", std::to_string(mode).c_str());
    }
};

// The recorded request of a DeviceKey_Get in the given mode.
inline std::string request_line(bool live, const std::string &result) {
    const uint8_t *id = live ? g_hdcp_live_key_id : g_hdcp_debug_key_id;
    std::string user = user_text();
    return "CredMgr_GetCredential session=live app_id=\"" + std::string(kAppId) +
           "\" app_id_len=29 user=\"" + user + "\" user_len=" + std::to_string(user.size()) +
           " key_id=" + hex(bytes(id, 16)) + " key_id_len=16 access=\"" + access_text() +
           "\\x00\" access_len=6 -> " + result;
}

// The calls of a DeviceKey_Get that succeeded with a credential of 16 bytes.
inline Lines good_session(bool live) {
    return {"CredMgr_Initialize app_id=\"" + std::string(kAppId) + "\" -> 0",
            "CredMgr_OpenSession -> 0 session=live",
            request_line(live, "0 credential=live length=16"),
            "CredMgr_FreeCredential session=live credential=live -> 0",
            "CredMgr_CloseSession session=live -> 0"};
}

}  // namespace keyvault_test

#endif
