/*
 * lib_asb_tee: client of the handset's trusted execution environment. A
 * caller initialises and opens the TEE device, initialises and opens a
 * session with a trusted application, executes commands on it, and closes
 * the session and the device. Every function returns 0 on success. Handles
 * are used by one thread at a time.
 */
#ifndef PLATFORM_ASB_TEE_H
#define PLATFORM_ASB_TEE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles; 0 means that none is held. */
typedef uintptr_t tee_device;
typedef uintptr_t tee_session;

/* Type codes of a command parameter. */
#define TEE_PARAM_VALUE 2  /* a plain number: the size of the buffer in the next entry */
#define TEE_PARAM_BUFFER 3 /* a buffer the trusted application reads */
#define TEE_PARAM_STATUS 4 /* a 32-bit status word the trusted application writes */

/* One command parameter: 8 bytes on 32-bit ARM; the value holds a full address. */
typedef struct {
    uint32_t type;
    uintptr_t value;
} tee_param;

int TEE_DeviceInit(int reserved /* 0 */, tee_device *device);
int TEE_DeviceOpen(tee_device device);
int TEE_SessionInitApp(tee_device device, const char *app_name, tee_session *session);
int TEE_SessionOpen_v2(tee_session session, int arg);
int TEE_CommandUtil_ExecuteCommand(tee_session session, int command, int param_count,
                                   tee_param *params);
int TEE_SessionClose(tee_session session);
int TEE_DeviceClose(tee_device device);

#ifdef __cplusplus
}
#endif

#endif
