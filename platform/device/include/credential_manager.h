/*
 * libcredential-manager-service: client of the platform's credential manager,
 * which keeps credentials (such as device keys) keyed by application, user,
 * key identifier and access string.
 *
 * A caller initialises the client for its application, opens a session, asks
 * for credentials and closes the session. A credential handed out belongs to
 * the credential manager until it is given back with CredMgr_FreeCredential.
 * Every function returns 0 on success. Callable from any thread; a session is
 * used by one thread at a time.
 */
#ifndef PLATFORM_CREDENTIAL_MANAGER_H
#define PLATFORM_CREDENTIAL_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque session handle; 0 means that no session is open. */
typedef uintptr_t credmgr_session;

int CredMgr_Initialize(const char *app_id);
int CredMgr_OpenSession(credmgr_session *session);

/*
 * Looks up one credential. Lengths count bytes as given (the caller decides
 * whether a terminator is counted). On return *credential points at the
 * credential's bytes (or is NULL) and *credential_len holds their count.
 */
int CredMgr_GetCredential(credmgr_session session, const char *app_id, int app_id_len,
                          const char *user, int user_len, const uint8_t *key_id, int key_id_len,
                          const char *access, int access_len, uint8_t **credential,
                          int32_t *credential_len);

/* Gives a credential handed out by CredMgr_GetCredential back. */
int CredMgr_FreeCredential(credmgr_session session, uint8_t *credential);

int CredMgr_CloseSession(credmgr_session session);

#ifdef __cplusplus
}
#endif

#endif
