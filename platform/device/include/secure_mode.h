/*
 * lib_get_secure_mode: whether the handset runs in live (production) or debug
 * mode. Callable from any thread.
 */
#ifndef PLATFORM_SECURE_MODE_H
#define PLATFORM_SECURE_MODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of *mode in live mode; every other value means debug mode. */
#define SECURE_MODE_LIVE 1

/* Stores the mode in *mode. Returns 0 on success; on failure *mode means nothing. */
int SecGetSecureMode(int32_t *mode);

#ifdef __cplusplus
}
#endif

#endif
