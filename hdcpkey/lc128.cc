// lc128: the built-in wrapped block and the files under /data/hdcp, wrapped
// and unwrapped with AES-128-ECB under the device key of the current mode (the
// files themselves are read and written in datafile.cc).
#include <android/log.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <string.h>

#include "keyvault.h"
#include "keyvault_internal.h"

namespace {

const char kPlainFile[] = "/data/hdcp/lc128.dat";
const char kWrappedFile[] = "/data/hdcp/lc128_encryption.dat";
const char kUnwrappedFile[] = "/data/hdcp/lc128_decryption.dat";
const int kBlockSize = KEYVAULT_LC128_SIZE;
const int kKeyBits = 128;
// The value SecureMode_IsLive returns in live mode; it picks the live wrapped block.
const int kModeLive = 1;

// OpenSSL gives 16 bytes for AES-128-ECB, so a device key of any other length is refused before a
// key schedule is built.
int required_key_length(void) { return EVP_CIPHER_key_length(EVP_aes_128_ecb()); }

// One AES-128-ECB block in either direction. The key schedule is zero-filled
// before it is set up and again after its one block operation, on every path.
int transform_block(int encrypt, const uint8_t *input, uint8_t *output, const uint8_t *key,
                    int key_length) {
    AES_KEY schedule;
    int code = KEYVAULT_OK;

    OPENSSL_cleanse(&schedule, sizeof schedule);
    if (key_length <= 0 || input == NULL || output == NULL || key == NULL) {
        code = KEYVAULT_ERR_ARGUMENT;
        goto out_wipe_schedule;
    }
    // A 32-byte key, for example, gives 5 when wrapping and 6 when unwrapping, and output is left
    // untouched.
    if (key_length != required_key_length()) {
        if (encrypt) {
            __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG,
                                "Encryption_Data:Keylength Error:%d", key_length);
            code = KEYVAULT_ERR_WRAP_KEY_LENGTH;
        } else {
            __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG,
                                "Decryption_Data:Keylength Error:%d", key_length);
            code = KEYVAULT_ERR_UNWRAP_KEY_LENGTH;
        }
        goto out_wipe_schedule;
    }
    if (encrypt) {
        AES_set_encrypt_key(key, kKeyBits, &schedule);
    } else {
        AES_set_decrypt_key(key, kKeyBits, &schedule);
    }
    // Exactly one 16-byte block is processed, so input and output must each hold kBlockSize bytes;
    // no padding is added.
    AES_ecb_encrypt(input, output, &schedule, encrypt ? AES_ENCRYPT : AES_DECRYPT);

out_wipe_schedule:
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return code;
}

}  // namespace

int Decryption_Data(const uint8_t *input, uint8_t *output, const uint8_t *key, int key_length) {
    return transform_block(0, input, output, key, key_length);
}

int Encryption_Data(const uint8_t *input, uint8_t *output, const uint8_t *key, int key_length) {
    return transform_block(1, input, output, key, key_length);
}

int Lc128_Transform_File(int encrypt, const char *in_path, const char *out_path) {
    uint8_t key[KEYVAULT_DEVICE_KEY_MAX];
    uint8_t output[kBlockSize];
    uint8_t input[kBlockSize];
    int32_t key_length = 0;
    int mode = 0;
    int code = KEYVAULT_OK;

    // The buffers are zeroed first, so a short file is zero-padded: a 10-byte file leaves input
    // bytes 10 to 15 at zero before the transform.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(output, sizeof output);
    OPENSSL_cleanse(input, sizeof input);

    // The mode is asked before any file is touched.
    mode = SecureMode_IsLive();
    // The file is read before the device key is fetched, so a missing or oversized file fails with
    // 4 or 3 without opening a credential session.
    code = DataFile_Read(in_path, input);
    if (code != KEYVAULT_OK) goto out;
    code = DeviceKey_Get(key, &key_length, mode);
    if (code != KEYVAULT_OK) goto out;
    code = encrypt ? Encryption_Data(input, output, key, key_length)
                   : Decryption_Data(input, output, key, key_length);
    if (code != KEYVAULT_OK) goto out;
    // The output file is written only after a successful transform, and its result (0, 3 or 4)
    // becomes the return value.
    code = DataFile_Write(out_path, output);

out:
    // The device key and both blocks are wiped on every path, success included.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(output, sizeof output);
    OPENSSL_cleanse(input, sizeof input);
    return code;
}

extern "C" int lib_Devevi_Data_Read(uint8_t *buffer, int length) {
    uint8_t key[KEYVAULT_DEVICE_KEY_MAX];
    uint8_t block[kBlockSize];
    int32_t key_length = 0;
    int mode = 0;
    int code = KEYVAULT_OK;

    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(block, sizeof block);
    // A buffer under 16 bytes is refused with 3 before the mode or the key is looked up.
    if (buffer == NULL || length < kBlockSize) {
        code = KEYVAULT_ERR_ARGUMENT;
        goto out;
    }
    mode = SecureMode_IsLive();
    // The wrapped block and the device key are both chosen by the same mode value, so a live block
    // is always unwrapped under the live key.
    memcpy(block, mode == kModeLive ? _LC128_Live_Live : _LC128_Test_Debug, sizeof block);
    code = DeviceKey_Get(key, &key_length, mode);
    if (code != KEYVAULT_OK) goto out;
    // Decrypts straight into the caller's buffer; on an argument or key-length failure
    // Decryption_Data returns before writing, so buffer keeps its old content.
    code = Decryption_Data(block, buffer, key, key_length);

out:
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(block, sizeof block);
    return code;
}

// Wraps the plain file into the wrapped one; the decryption entry below unwraps it into a third
// file, leaving the wrapped file as it is.
extern "C" int lib_Devevi_Data_Encryption(void) {
    return Lc128_Transform_File(1, kPlainFile, kWrappedFile);
}

extern "C" int lib_Devevi_Data_Decryption(void) {
    return Lc128_Transform_File(0, kWrappedFile, kUnwrappedFile);
}
