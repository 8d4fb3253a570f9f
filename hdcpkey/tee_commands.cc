// HDCP key material handed to the trusted application "dudadida" in the TEE:
// command 16 provisions it, command 17 verifies it.
#include <android/log.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "asb_tee.h"
#include "keyvault.h"
#include "keyvault_internal.h"

namespace {

const char kAppName[] = "dudadida";
const int kCommandProvision = 16;
const int kCommandVerify = 17;
const int kSessionOpenArg = 1024;
const int kDeviceInitReserved = 0;
const int kParamCount = 4;
const int32_t kStatusUnset = -1;

// The parameter block: four (type, value) entries; on 32-bit ARM 8 bytes each,
// the type at offset 0 and the value at offset 4.
typedef tee_param tee_param_block[kParamCount];
#if defined(__arm__)
static_assert(sizeof(tee_param_block) == 32, "parameter block is 32 bytes on 32-bit ARM");
static_assert(offsetof(tee_param, type) == 0 && offsetof(tee_param, value) == 4,
              "type at offset 0, value at offset 4");
#endif
static_assert(sizeof(tee_param::value) == sizeof(void *), "value words hold a full address");

// Runs command 16 or 17 on length bytes at data; returns the status word, 3, -1 or 7.
int run_command(int command, const uint8_t *data, int length) {
    tee_device device = 0;
    tee_session session = 0;
    tee_param_block params;
    int32_t status = kStatusUnset;
    int close_status = 0;
    int r = 0;

    if (length == 0 || data == NULL) return KEYVAULT_ERR_ARGUMENT;
    memset(params, 0, sizeof params);
    if (length < 0) goto out_close;

    if (TEE_DeviceInit(kDeviceInitReserved, &device) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "TEE_DeviceInit failed");
        goto out_close;
    }
    if (TEE_DeviceOpen(device) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "TEE_DeviceOpen failed");
        goto out_close;
    }
    if (TEE_SessionInitApp(device, kAppName, &session) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "TEE_SessionInitApp failed");
        goto out_close;
    }
    if (TEE_SessionOpen_v2(session, kSessionOpenArg) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "TEE_SessionOpen_v2 failed");
        goto out_close;
    }

    params[0].type = TEE_PARAM_VALUE;
    params[0].value = static_cast<uintptr_t>(length);
    params[1].type = TEE_PARAM_BUFFER;
    params[1].value = reinterpret_cast<uintptr_t>(data);
    params[2].type = TEE_PARAM_VALUE;
    params[2].value = sizeof status;
    params[3].type = TEE_PARAM_STATUS;
    params[3].value = reinterpret_cast<uintptr_t>(&status);
    r = TEE_CommandUtil_ExecuteCommand(session, command, kParamCount, params);
    if (r != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG,
                            "TEE_CommandUtil_ExecuteCommand failed:%d", r);
    }
    // The status word alone decides the result, whatever the call returned.
    if (status != 0 && command == kCommandProvision) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "hdcp provisioning set failure:%d",
                            status);
    } else if (status != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "hdcp provisioning verify failure:%d",
                            status);
    }

out_close:
    if (session != 0) {
        close_status = TEE_SessionClose(session);
        if (close_status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "TEE_SessionClose failed");
        }
    }
    // On purpose the device close's status replaces the session close's: a failed session
    // close alone is only logged, and callers get the trusted application's status.
    if (device != 0) {
        close_status = TEE_DeviceClose(device);
        if (close_status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "TEE_DeviceClose failed");
        }
    }
    if (close_status != 0) {
        if (command == kCommandVerify) {
            __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "tee device close failed");
        }
        status = KEYVAULT_ERR_TEE_CLOSE;
    }
    return status;
}

}  // namespace

extern "C" int lib_Devevi_Provision(const uint8_t *data, int length) {
    return run_command(kCommandProvision, data, length);
}

extern "C" int lib_Devevi_Verify(const uint8_t *data, int length) {
    return run_command(kCommandVerify, data, length);
}
