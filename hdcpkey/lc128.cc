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
// A file that did not exist is created with this mode, as it holds key material.
const mode_t kKeyFileMode = 0600;
const mode_t kModeBits = 07777;
// A writer's temporary file is named "<target>.tmp-<pid>.<n>"; n is the
// writer's own count, so writers never pick one another's name, and O_EXCL
// (or linkat) refuses a name that a leftover already holds.
const char kTempInfix[] = ".tmp-";
const int kNameAttempts = 64;
// As many symbolic links as the kernel itself follows in one path.
const int kLinkLimit = 40;

unsigned g_temp_count = 0;

int required_key_length(void) { return EVP_CIPHER_key_length(EVP_aes_128_ecb()); }

// Writes all of len bytes at offset; returns how many were written before a failure.
size_t pwrite_all(int fd, const uint8_t *data, size_t len, off_t offset) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, data + done, len - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Copies text into out (size bytes); false when it does not fit.
bool copy_text(char *out, size_t size, const char *text, size_t len) {
    if (len >= size) return false;
    memcpy(out, text, len);
    out[len] = '\0';
    return true;
}

// The file that a write to path replaces: path itself, or, when path is a
// symbolic link, the file at the end of its links (which need not exist yet).
bool resolve_target(const char *path, char *target, size_t size) {
    char link[PATH_MAX];
    struct stat st;

    if (!copy_text(target, size, path, strlen(path))) return false;
    for (int i = 0; i < kLinkLimit; i++) {
        if (lstat(target, &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        ssize_t n = readlink(target, link, sizeof link - 1);
        if (n <= 0) return false;
        link[n] = '\0';
        const char *slash = strrchr(target, '/');
        size_t keep = link[0] == '/' || slash == NULL ? 0 : static_cast<size_t>(slash - target) + 1;
        if (!copy_text(target + keep, size - keep, link, static_cast<size_t>(n))) return false;
    }
    return false;
}

// Splits target into its folder (".", "/" or the part before the last slash)
// and its last name.
bool split_target(const char *target, char *dir, size_t size, const char **base) {
    const char *slash = strrchr(target, '/');
    if (slash == NULL) {
        *base = target;
        return copy_text(dir, size, ".", 1);
    }
    *base = slash + 1;
    if (**base == '\0') return false;
    return copy_text(dir, size, target, slash == target ? 1 : static_cast<size_t>(slash - target));
}

// The folder, open for syncing; where it may not be read, open only as a
// place (O_PATH), which still serves to create and rename in it.
int open_folder(const char *dir, bool *syncable) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *syncable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// An existing regular target, opened for writing to prove the caller may
// write it (nothing is written through this descriptor unless the file is
// written in place); its status goes to *st. -1 with errno ENOENT when there is
// no target; -1 with another errno when it may not be written, or is not a
// regular file (EISDIR).
int open_target(int dir_fd, const char *base, struct stat *st) {
    if (fstatat(dir_fd, base, st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st->st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // O_NONBLOCK: should a FIFO take the name meanwhile, the open does not wait.
    int fd = openat(dir_fd, base, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) errno = EACCES;  // it was there: not a new target
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

bool temp_name(char *name, size_t size, const char *base) {
    unsigned n = __atomic_fetch_add(&g_temp_count, 1, __ATOMIC_RELAXED);
    int len = snprintf(name, size, "%s%s%d.%u", base, kTempInfix, static_cast<int>(getpid()), n);
    return len > 0 && static_cast<size_t>(len) < size;
}

// A new file of mode 0600 in the folder, this writer's alone: unnamed where
// the file system allows it (O_TMPFILE), else under a name of its own, which
// then goes to *name (otherwise *name is left empty). -1 with errno on failure.
int create_temp(int dir_fd, const char *base, char *name, size_t size) {
    name[0] = '\0';
    int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kKeyFileMode);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    for (int i = 0; i < kNameAttempts; i++) {
        if (!temp_name(name, size, base)) {
            errno = ENAMETOOLONG;
            break;
        }
        fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kKeyFileMode);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) name[0] = '\0';
    return fd;
}

// Gives the unnamed file fd a name of its own in the folder, into *name.
bool name_temp(int fd, int dir_fd, const char *base, char *name, size_t size) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int i = 0; i < kNameAttempts; i++) {
        if (!temp_name(name, size, base)) break;
        if (linkat(AT_FDCWD, self, dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    name[0] = '\0';
    return false;
}

void log_open_error(void) {
    __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Write file open error");
}

void log_write_error(size_t written) {
    __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Write file write error:%d %d",
                        static_cast<int>(written), kBlockSize);
}

// Writes the block over the start of the open target and cuts it there, then
// syncs it: the file keeps its inode, mode and owner. The block goes in before
// the cut, so that a crash between the two leaves the old content, or the new
// block followed by old bytes (too long to be read as a key file), never an
// empty file.
int write_in_place(int fd, const uint8_t *block) {
    size_t written = pwrite_all(fd, block, kBlockSize, 0);
    bool failed = written != static_cast<size_t>(kBlockSize);
    failed = failed || ftruncate(fd, kBlockSize) != 0;
    failed = failed || fsync(fd) != 0;
    if (failed) {
        log_write_error(written);
        return KEYVAULT_ERR_FILE;
    }
    return KEYVAULT_OK;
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
    char target[PATH_MAX];
    char dir[PATH_MAX];
    char name[PATH_MAX];
    const char *base = NULL;
    struct stat old;
    bool syncable = false;
    bool in_place = false;
    size_t written = 0;
    int dir_fd = -1;
    int target_fd = -1;
    int fd = -1;
    int code = KEYVAULT_OK;

    if (path == NULL || block == NULL) return KEYVAULT_ERR_ARGUMENT;
    name[0] = '\0';
    if (!resolve_target(path, target, sizeof target) ||
        !split_target(target, dir, sizeof dir, &base)) {
        log_open_error();
        return KEYVAULT_ERR_FILE;
    }
    dir_fd = open_folder(dir, &syncable);
    if (dir_fd < 0) {
        log_open_error();
        return KEYVAULT_ERR_FILE;
    }
    // A target that exists must be a regular file the caller may write.
    target_fd = open_target(dir_fd, base, &old);
    if (target_fd < 0 && errno != ENOENT) {
        log_open_error();
        code = KEYVAULT_ERR_FILE;
        goto out_close_folder;
    }

    fd = create_temp(dir_fd, base, name, sizeof name);
    if (fd < 0) {
        // A folder where the caller may not create a file still lets it
        // write a target it may write, in place.
        in_place = target_fd >= 0 && (errno == EACCES || errno == EPERM);
        if (!in_place) {
            log_open_error();
            code = KEYVAULT_ERR_FILE;
        }
        goto out_close_target;
    }
    // The replacement keeps the replaced file's owner, group and mode, so that
    // no reader loses access; where the owner may not be set, the file is
    // written in place instead.
    if (target_fd >= 0 &&
        (fchown(fd, old.st_uid, old.st_gid) != 0 || fchmod(fd, old.st_mode & kModeBits) != 0)) {
        in_place = true;
        goto out_discard_temp;
    }

    written = pwrite_all(fd, block, kBlockSize, 0);
    if (written != static_cast<size_t>(kBlockSize) || fsync(fd) != 0) goto out_write_error;
    // An unnamed file gets its name only now, just before the rename: a crash
    // before this leaves nothing behind.
    if (name[0] == '\0' && !name_temp(fd, dir_fd, base, name, sizeof name)) goto out_write_error;
    if (close(fd) != 0) {
        fd = -1;
        goto out_write_error;
    }
    fd = -1;
    if (renameat(dir_fd, name, dir_fd, base) != 0) goto out_write_error;
    name[0] = '\0';
    // The rename is durable only once the folder is synced; should that fail,
    // the new file may be in place but is not known to survive a crash.
    if (syncable && fsync(dir_fd) != 0) goto out_write_error;
    goto out_close_target;

out_write_error:
    log_write_error(written);
    code = KEYVAULT_ERR_FILE;
out_discard_temp:
    if (fd >= 0) close(fd);
    if (name[0] != '\0') unlinkat(dir_fd, name, 0);
out_close_target:
    if (in_place) code = write_in_place(target_fd, block);
    if (target_fd >= 0) close(target_fd);
out_close_folder:
    close(dir_fd);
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
