/*
 * libkeyvault: HDCP key material for the handset's HDCP software.
 *
 * The library hands out the HDCP constant lc128, which it keeps only wrapped
 * (AES-128-ECB) under a device key held by the platform credential manager;
 * the key and the wrapped block are chosen by the handset's mode (live or
 * debug). It wraps and unwraps the 16-byte lc128 files under /data/hdcp, and
 * hands HDCP key material to the trusted application "dudadida" in the TEE.
 *
 * Every function runs on its caller's thread, keeps nothing between calls and
 * may be called from several threads at once (two wraps or unwraps at the
 * same time write the same output file, the last one wins). Buffers stay the
 * caller's. Results are 0 on success or one of the KEYVAULT_* codes below;
 * the TEE functions may also return the trusted application's own status.
 */
#ifndef HDCPKEY_KEYVAULT_H
#define HDCPKEY_KEYVAULT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes shared by every function. */
#define KEYVAULT_OK 0
#define KEYVAULT_ERR_ARGUMENT 3          /* null pointer, bad length, file over 16 bytes */
#define KEYVAULT_ERR_FILE 4              /* status query, open, read or write of a file */
#define KEYVAULT_ERR_WRAP_KEY_LENGTH 5   /* device key is not 16 bytes (wrapping) */
#define KEYVAULT_ERR_UNWRAP_KEY_LENGTH 6 /* device key is not 16 bytes (unwrapping) */
#define KEYVAULT_ERR_TEE_CLOSE 7         /* closing the TEE device (or session) failed */
#define KEYVAULT_ERR_CRED_INIT 9         /* CredMgr_Initialize failed */
#define KEYVAULT_ERR_CRED_OPEN 10        /* CredMgr_OpenSession failed */
#define KEYVAULT_ERR_CRED_GET 11         /* CredMgr_GetCredential failed */
#define KEYVAULT_ERR_CRED_CLOSE 12       /* CredMgr_CloseSession failed */
#define KEYVAULT_ERR_CRED_NO_DATA 13     /* no credential data came back */
#define KEYVAULT_ERR_CRED_EMPTY 14       /* the credential length is 0 (or less) */
#define KEYVAULT_ERR_CRED_TOO_LONG 15    /* the credential is longer than 64 bytes */
#define KEYVAULT_ERR_TEE_NO_STATUS (-1)  /* no status came back from the trusted application */

/* Size of lc128, plain or wrapped, in bytes. */
#define KEYVAULT_LC128_SIZE 16

/*
 * Product key material, 16 bytes each, read-only: the credential-manager key
 * identifiers (RFC 4122 UUID layout) of the live and debug device keys, and
 * lc128 wrapped under the live and the debug device key.
 */
extern const uint8_t g_hdcp_live_key_id[16];
extern const uint8_t g_hdcp_debug_key_id[16];
extern const uint8_t _LC128_Live_Live[16];
extern const uint8_t _LC128_Test_Debug[16];

/*
 * Unwraps the built-in lc128 of the current mode into buffer (length bytes,
 * at least 16): exactly 16 bytes are written on success, nothing on failure.
 * The caller owns the clear lc128 it receives and should wipe it after use.
 */
int lib_Devevi_Data_Read(uint8_t *buffer, int length);

/* Wraps /data/hdcp/lc128.dat (0 to 16 bytes) into /data/hdcp/lc128_encryption.dat. */
int lib_Devevi_Data_Encryption(void);

/* Unwraps /data/hdcp/lc128_encryption.dat into /data/hdcp/lc128_decryption.dat. */
int lib_Devevi_Data_Decryption(void);

/* Sends length bytes of HDCP key material to the trusted application for provisioning. */
int lib_Devevi_Provision(const uint8_t *data, int length);

/* Asks the trusted application to verify length bytes of HDCP key material. */
int lib_Devevi_Verify(const uint8_t *data, int length);

#ifdef __cplusplus
}
#endif

#endif
