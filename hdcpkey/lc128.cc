// lc128: the built-in wrapped block and the files under /data/hdcp, wrapped
// and unwrapped with AES-128-ECB under the device key of the current mode.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "keyvault.h"
#include "keyvault_internal.h"

namespace {

const char kPlainFile[] = "/data/hdcp/lc128.dat";
const char kWrappedFile[] = "/data/hdcp/lc128_encryption.dat";
const char kUnwrappedFile[] = "/data/hdcp/lc128_decryption.dat";
const int kBlockSize = KEYVAULT_LC128_SIZE;
const int kKeyBits = 128;
const int kModeLive = 1;
// The one temporary file of a target is the target's name plus this suffix:
// a copy that a crash leaves behind is replaced by the next write.
const char kNewSuffix[] = ".new";
const mode_t kKeyFileMode = 0600;

int required_key_length(void) { return EVP_CIPHER_key_length(EVP_aes_128_ecb()); }

// Writes all of len bytes; returns how many were written before a failure.
size_t write_all(int fd, const uint8_t *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Opens the folder that holds path and takes its lock, so that writers of
// the same folder never meet at one temporary name; -1 when the folder cannot
// be opened (the write goes ahead unlocked). Closing the descriptor releases
// the lock.
int lock_parent_dir(const char *path) {
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    size_t len = slash == NULL ? 0 : static_cast<size_t>(slash - path);
    int fd = -1;

    if (len == 0 && slash != NULL) len = 1;  // the root folder
    if (len == 0) {
        strcpy(dir, ".");
    } else if (len < sizeof dir) {
        memcpy(dir, path, len);
        dir[len] = '\0';
    } else {
        return -1;
    }
    fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

}  // namespace

int DataFile_Read(const char *path, uint8_t *block) {
    struct stat st;
    FILE *file = NULL;
    size_t got = 0;
    int size = 0;
    int fd = -1;

    if (path == NULL || block == NULL) return KEYVAULT_ERR_ARGUMENT;
    if (stat(path, &st) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Read file status get error");
        return KEYVAULT_ERR_FILE;
    }
    // The full size decides, so a file of 4 GiB + 1 byte is not taken for 1 byte.
    if (st.st_size > kBlockSize) {
        size = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Read file length over:%d",
                            size);
        return KEYVAULT_ERR_ARGUMENT;
    }
    size = static_cast<int>(st.st_size);
    // Binary reading; O_NONBLOCK so that a FIFO put in the file's place cannot
    // stall the caller (it reads as empty).
    fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    file = fd < 0 ? NULL : fdopen(fd, "rb");
    if (file == NULL) {
        if (fd >= 0) close(fd);
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Read file open error");
        return KEYVAULT_ERR_FILE;
    }
    // Unbuffered, so the bytes go straight into the block (which the callers
    // wipe) and no copy is left behind in a stdio buffer freed by fclose.
    setvbuf(file, NULL, _IONBF, 0);
    got = fread(block, 1, static_cast<size_t>(size), file);
    fclose(file);
    if (got != static_cast<size_t>(size)) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Read file read error:%d %d",
                            static_cast<int>(got), size);
        return KEYVAULT_ERR_FILE;
    }
    return KEYVAULT_OK;
}

int DataFile_Write(const char *path, const uint8_t *block) {
    char temp[PATH_MAX];
    size_t written = 0;
    int dir_fd = -1;
    int fd = -1;
    int code = KEYVAULT_OK;
    bool failed = false;

    if (path == NULL || block == NULL) return KEYVAULT_ERR_ARGUMENT;
    if (strlen(path) + sizeof kNewSuffix > sizeof temp) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Write file open error");
        return KEYVAULT_ERR_FILE;
    }
    snprintf(temp, sizeof temp, "%s%s", path, kNewSuffix);
    dir_fd = lock_parent_dir(path);
    // Whatever lies at the temporary name (a copy left by a crash, a link) is
    // removed, never written through; the file is then created afresh with
    // mode 0600, as it holds key material, and O_EXCL refuses anything that
    // has taken the name in between.
    unlink(temp);
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Write file open error");
        code = KEYVAULT_ERR_FILE;
        goto out_unlock;
    }
    written = write_all(fd, block, kBlockSize);
    failed = written != static_cast<size_t>(kBlockSize);
    failed = failed || fsync(fd) != 0;
    failed = close(fd) != 0 || failed;
    failed = failed || rename(temp, path) != 0;
    if (failed) {
        __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG,
                            "DataFile_Write file write error:%d %d", static_cast<int>(written),
                            kBlockSize);
        unlink(temp);
        code = KEYVAULT_ERR_FILE;
        goto out_unlock;
    }
    // Makes the completed rename durable; a failure here cannot undo it.
    if (dir_fd >= 0) fsync(dir_fd);
out_unlock:
    if (dir_fd >= 0) close(dir_fd);
    return code;
}

namespace {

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

    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(output, sizeof output);
    OPENSSL_cleanse(input, sizeof input);

    // The mode is asked before any file is touched.
    mode = SecureMode_IsLive();
    code = DataFile_Read(in_path, input);
    if (code != KEYVAULT_OK) goto out;
    code = DeviceKey_Get(key, &key_length, mode);
    if (code != KEYVAULT_OK) goto out;
    code = encrypt ? Encryption_Data(input, output, key, key_length)
                   : Decryption_Data(input, output, key, key_length);
    if (code != KEYVAULT_OK) goto out;
    code = DataFile_Write(out_path, output);

out:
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
    if (buffer == NULL || length < kBlockSize) {
        code = KEYVAULT_ERR_ARGUMENT;
        goto out;
    }
    mode = SecureMode_IsLive();
    memcpy(block, mode == kModeLive ? _LC128_Live_Live : _LC128_Test_Debug, sizeof block);
    code = DeviceKey_Get(key, &key_length, mode);
    if (code != KEYVAULT_OK) goto out;
    code = Decryption_Data(block, buffer, key, key_length);

out:
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(block, sizeof block);
    return code;
}

extern "C" int lib_Devevi_Data_Encryption(void) {
    return Lc128_Transform_File(1, kPlainFile, kWrappedFile);
}

extern "C" int lib_Devevi_Data_Decryption(void) {
    return Lc128_Transform_File(0, kWrappedFile, kUnwrappedFile);
}
