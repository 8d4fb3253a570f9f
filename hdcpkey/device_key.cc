// The handset's mode and the device key held by the credential manager.
#include <android/log.h>
#include <openssl/crypto.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "credential_manager.h"
#include "keyvault.h"
#include "keyvault_internal.h"
#include "secure_mode.h"

namespace {

// The credential manager knows this library by this application identifier.
const char kAppId[] = "ash.mpoagycxhoie.ywr.qzmgr.07";
const int kAppIdLength = 29;
const int kAppIdSize = 30;
const int kUserSize = 16;
const int kKeyIdLength = 16;
const int kModeLive = 1;

// kAppIdSize counts the terminator that kAppIdLength leaves out: the array copy takes 30 bytes,
// while the credential call is given the 29-byte length.
static_assert(sizeof kAppId == kAppIdSize, "application identifier and its terminator");

}  // namespace

// Any failure to read the secure mode counts as debug (0), so a device whose mode cannot be read
// gets the debug key identifier and the debug wrapped block.
int SecureMode_IsLive(void) {
    int32_t mode = 0;
    if (SecGetSecureMode(&mode) != 0) return 0;
    return mode == SECURE_MODE_LIVE ? 1 : 0;
}

int DeviceKey_Get(uint8_t *key, int32_t *key_length, int mode) {
    char user[kUserSize];
    char access[KEYVAULT_ACCESS_SIZE];
    char app_id[kAppIdSize];
    uint8_t *credential = NULL;
    int32_t credential_length = 0;
    credmgr_session session = 0;
    const uint8_t *key_id = NULL;
    int user_length = 0;
    int r = 0;
    int code = KEYVAULT_OK;

    memset(user, 0, sizeof user);
    // The access string is copied into a local buffer so that it can be wiped at out on every
    // path.
    memcpy(access, g_hdcp_access_string, sizeof access);
    memcpy(app_id, kAppId, sizeof app_id);

    if (key_length == NULL || key == NULL) {
        code = KEYVAULT_ERR_ARGUMENT;
        goto out;
    }
    // Only mode 1 selects the live key identifier; every other value, including the 0 that
    // SecureMode_IsLive returns on failure, selects the debug one.
    key_id = mode == kModeLive ? g_hdcp_live_key_id : g_hdcp_debug_key_id;

    if (CredMgr_Initialize(app_id) != 0) {
        code = KEYVAULT_ERR_CRED_INIT;
        goto out;
    }
    r = CredMgr_OpenSession(&session);
    if (r != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "CredMgr_OpenSession:%d\n", r);
        code = KEYVAULT_ERR_CRED_OPEN;
        goto out;
    }

    // The user is the process's uid in decimal: uid 1000 gives "1000" and a length of 4, and 16
    // bytes hold any int with its terminator.
    snprintf(user, sizeof user, "%d", static_cast<int>(getuid()));
    user_length = static_cast<int>(strlen(user));
    r = CredMgr_GetCredential(session, app_id, kAppIdLength, user, user_length, key_id,
                              kKeyIdLength, access, KEYVAULT_ACCESS_SIZE, &credential,
                              &credential_length);

    // Each test that holds overrides the code of an earlier one, so a failed
    // request always ends with 11. A length of zero or less never leads to a
    // copy.
    if (credential == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "No Credential data");
        code = KEYVAULT_ERR_CRED_NO_DATA;
    }
    if (credential_length <= 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "credentialLength is 0");
        code = KEYVAULT_ERR_CRED_EMPTY;
    }
    if (credential_length > KEYVAULT_DEVICE_KEY_MAX) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "BufferLength < credentialLength");
        code = KEYVAULT_ERR_CRED_TOO_LONG;
    }
    if (r != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "CredMgr_GetCredential:%d", r);
        code = KEYVAULT_ERR_CRED_GET;
    }
    if (code == KEYVAULT_OK) {
        // The copy happens only when all four checks passed, so credential_length is 1 to 64 and
        // fits the KEYVAULT_DEVICE_KEY_MAX bytes that key must hold.
        memcpy(key, credential, static_cast<size_t>(credential_length));
        *key_length = credential_length;
    }

out:
    if (credential != NULL) CredMgr_FreeCredential(session, credential);
    // A failed close overrides any earlier code, success included, even when key and *key_length
    // have already been filled.
    if (session != 0) {
        r = CredMgr_CloseSession(session);
        if (r != 0) {
            __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "CredMgr_CloseSession:%d\n", r);
            code = KEYVAULT_ERR_CRED_CLOSE;
        }
    }
    OPENSSL_cleanse(access, sizeof access);
    return code;
}
