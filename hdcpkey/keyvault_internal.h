// Routines and constants shared by the files of libkeyvault; not exported.
#ifndef HDCPKEY_KEYVAULT_INTERNAL_H
#define HDCPKEY_KEYVAULT_INTERNAL_H

#include <stdint.h>

#include "keyvault.h"

#define KEYVAULT_TAG "devevilib"

// Largest device key the credential manager may hand back, in bytes.
#define KEYVAULT_DEVICE_KEY_MAX 64
// The access string: 5 characters and the terminator.
#define KEYVAULT_ACCESS_SIZE 6

// The credential manager's access string (product key material).
extern const char g_hdcp_access_string[KEYVAULT_ACCESS_SIZE];

// 1 in live mode, 0 in debug mode (also when the mode cannot be read).
int SecureMode_IsLive(void);

// Fetches the device key of a mode (1 live, else debug) into key (at least
// KEYVAULT_DEVICE_KEY_MAX bytes) and its length into *key_length. Returns 0
// or 3, 9..15. Does not wipe key; the caller does.
int DeviceKey_Get(uint8_t *key, int32_t *key_length, int mode);

// Reads a file of 0 to 16 bytes into the start of block (the rest is left as
// it was). Returns 0, 3 (file over 16 bytes) or 4.
int DataFile_Read(const char *path, uint8_t *block);

// Replaces the file at path with the 16 bytes of block, so that a crash or a
// concurrent writer leaves either the previous file or one writer's whole
// block, and no lock is taken. The block goes to a file of this writer's own
// in the target's folder (unnamed where the file system allows and /proc lets
// it be named, named "<target>.tmp-<pid>.<n>" from just before the rename;
// else under that name from its creation), which is synced and renamed over
// the target; the folder is synced after. A symbolic link is followed and the
// file it names replaced in its own folder. An existing target keeps its
// mode, owner, group and extended attributes; where they may not be set, or
// the folder lets no file be created, or renaming is refused, the target is
// written in place. A new target gets mode 0600 whatever the umask; where
// renaming is refused it is made directly (exclusive, no link followed) and
// written. Returns 0, 3 or 4 (logged).
int DataFile_Write(const char *path, const uint8_t *block);

// DataFile_Write keeps for the rest of the process the steps it was refused
// (linking, renaming, setting attributes); this forgets them (for tests).
void DataFile_ForgetRefusals(void);

// One AES-128-ECB block from input to output under key. Return 0, 3 (null
// pointer, key length <= 0) or 6 / 5 (key length not 16).
int Decryption_Data(const uint8_t *input, uint8_t *output, const uint8_t *key, int key_length);
int Encryption_Data(const uint8_t *input, uint8_t *output, const uint8_t *key, int key_length);

// The body of lib_Devevi_Data_Encryption (encrypt = 1) and
// lib_Devevi_Data_Decryption (encrypt = 0) on the given files.
int Lc128_Transform_File(int encrypt, const char *in_path, const char *out_path);

#endif
