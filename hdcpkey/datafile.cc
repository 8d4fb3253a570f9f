// The key files: DataFile_Read reads one, DataFile_Write replaces one whole.
//
// DataFile_Write first decides its way, then takes it:
//   - replace: the block goes to a file of the writer's own in the target's
//     folder (unnamed where the file system allows, named just before the
//     rename; else named "<target>.tmp-<pid>.<n>" from its creation), which
//     takes the old file's owner, extended attributes and mode, is written,
//     synced and renamed over the target; the folder is synced after;
//   - in place: an existing target is written over and cut to the block;
//   - create: a new target is made directly, then written and synced.
// Replacing is the way wherever the process may; a step the process is
// refused (a link, a rename, setting an attribute) sends the write the next
// way. A link refused or /proc missing, and a rename or an attribute refused
// by the access policy (EACCES, where EPERM may concern one file only), are
// kept for the rest of the process, so that the step is not tried again.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "keyvault.h"
#include "keyvault_internal.h"

namespace {

const int kBlockSize = KEYVAULT_LC128_SIZE;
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
// Tries at reading an extended attribute that another process keeps changing.
const int kAttrAttempts = 4;

unsigned g_temp_count = 0;

// Steps this process was refused for good: naming an unnamed file (a link,
// through /proc/self/fd), renaming, setting an owner, mode or attribute.
int g_link_refused = 0;
int g_rename_refused = 0;
int g_setattr_refused = 0;

bool refused(const int *flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

void remember(int *flag) { __atomic_store_n(flag, 1, __ATOMIC_RELAXED); }

// A step refused by the access policy or the file's permissions.
bool is_refusal(int err) { return err == EACCES || err == EPERM; }

// How a way ended: done; failed (logged); refused, with nothing left behind,
// so that the next way is taken; or no unnamed file to be had or named, so
// that a named one is taken.
enum Outcome : uint8_t { kDone, kFailed, kRefused, kNotNamed };

// What every way needs to know of one write.
struct Write {
    const uint8_t *block;
    const char *base;  // the target's name in its folder
    int dir_fd;
    bool syncable;  // the folder was opened for reading, so it may be synced
    int target_fd;  // the existing target, open for writing; -1 for a new one
    struct stat old;
};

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
    for (int i = 0; i <= kLinkLimit; i++) {
        if (lstat(target, &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        if (i == kLinkLimit) break;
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

// A new file of the folder under a name of its own, this writer's alone,
// into *name (left empty on failure). -1 with errno on failure.
int create_named(int dir_fd, const char *base, char *name, size_t size) {
    int fd = -1;
    errno = ENAMETOOLONG;
    for (int i = 0; i < kNameAttempts && temp_name(name, size, base); i++) {
        fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kKeyFileMode);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) name[0] = '\0';
    return fd;
}

// Gives the unnamed file fd a name of its own in the folder, into *name
// (left empty on failure, so that no error path takes a name another
// writer holds for this writer's own).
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

// Reads the extended attribute name of fd into a buffer of its own (*value,
// to be freed); its length, or -1 with errno.
ssize_t get_attr(int fd, const char *name, char **value) {
    *value = NULL;
    for (int i = 0; i < kAttrAttempts; i++) {
        ssize_t size = fgetxattr(fd, name, NULL, 0);
        if (size < 0) return -1;
        char *buf = static_cast<char *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
        if (buf == NULL) return -1;
        ssize_t n = fgetxattr(fd, name, buf, static_cast<size_t>(size));
        if (n >= 0) {
            *value = buf;
            return n;
        }
        free(buf);
        if (errno != ERANGE) return -1;
    }
    errno = ERANGE;
    return -1;
}

// The names of fd's extended attributes, each ending in '\0', in a buffer of
// their own (*names, to be freed); their length, 0 where the file system keeps
// none, or -1 with errno.
ssize_t list_attrs(int fd, char **names) {
    *names = NULL;
    for (int i = 0; i < kAttrAttempts; i++) {
        ssize_t size = flistxattr(fd, NULL, 0);
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return 0;
        if (size <= 0) return size;
        char *buf = static_cast<char *>(malloc(static_cast<size_t>(size)));
        if (buf == NULL) return -1;
        ssize_t n = flistxattr(fd, buf, static_cast<size_t>(size));
        if (n >= 0) {
            *names = buf;
            return n;
        }
        free(buf);
        if (errno != ERANGE) return -1;
    }
    errno = ERANGE;
    return -1;
}

// Gives the file to the extended attributes of the file from. One the file
// already holds with the same value (a label it took from its folder) is not
// set again: setting a label takes a permission that keeping it does not.
bool copy_attrs(int from, int to) {
    char *names = NULL;
    ssize_t len = list_attrs(from, &names);
    bool ok = len >= 0;
    for (ssize_t at = 0; ok && at < len; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        const char *name = names + at;
        char *value = NULL;
        char *held = NULL;
        ssize_t size = get_attr(from, name, &value);
        ok = size >= 0;
        ssize_t held_size = ok ? get_attr(to, name, &held) : -1;
        bool same = held != NULL && value != NULL && held_size == size &&
                    memcmp(held, value, static_cast<size_t>(size)) == 0;
        if (ok && !same) ok = fsetxattr(to, name, value, static_cast<size_t>(size), 0) == 0;
        free(held);
        free(value);
    }
    free(names);
    return ok;
}

// Gives the new file fd what a reader of the target relies on, before any
// byte is written: the old file's owner, group, extended attributes and mode,
// or, for a new target, mode 0600 whatever the umask. False (with errno) when
// the old file's may not all be set.
bool dress(const Write *w, int fd) {
    if (w->target_fd < 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && (st.st_mode & kModeBits) == kKeyFileMode) return true;
        // Where the mode may not be set either, the file keeps what the umask left.
        if (!refused(&g_setattr_refused) && fchmod(fd, kKeyFileMode) != 0 && errno == EACCES) {
            remember(&g_setattr_refused);
        }
        return true;
    }
    // In this order: a change of owner clears some attributes, and an access
    // list set as an attribute changes the mode.
    if (fchown(fd, w->old.st_uid, w->old.st_gid) != 0) return false;
    if (!copy_attrs(w->target_fd, fd)) {
        // A narrow umask leaves the new file without its owner's write, which
        // setting an attribute takes: the owner gives it first, then tries again.
        if (errno != EACCES || fchmod(fd, kKeyFileMode) != 0 || !copy_attrs(w->target_fd, fd)) {
            return false;
        }
    }
    return fchmod(fd, w->old.st_mode & kModeBits) == 0;
}

void log_open_error(void) {
    __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Write file open error");
}

void log_write_error(size_t written) {
    __android_log_print(ANDROID_LOG_ERROR, KEYVAULT_TAG, "DataFile_Write file write error:%d %d",
                        static_cast<int>(written), kBlockSize);
}

// Replaces the target with a file of this writer's own: unnamed until it is
// whole where unnamed is true, else named from its creation.
Outcome replace(const Write *w, bool unnamed) {
    char name[PATH_MAX];
    size_t written = 0;
    Outcome out = kFailed;
    int fd = -1;

    name[0] = '\0';
    if (unnamed) {
        fd = openat(w->dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kKeyFileMode);
        // No O_TMPFILE in this file system: a name from the start.
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) return kNotNamed;
    } else {
        fd = create_named(w->dir_fd, w->base, name, sizeof name);
    }
    if (fd < 0) {
        // A folder where the caller may not create a file still lets it
        // write a target it may write, in place.
        if (is_refusal(errno)) return kRefused;
        log_open_error();
        return kFailed;
    }
    if (!dress(w, fd)) {
        if (errno == EACCES) remember(&g_setattr_refused);
        out = kRefused;
        goto out_discard;
    }
    written = pwrite_all(fd, w->block, kBlockSize, 0);
    if (written != static_cast<size_t>(kBlockSize) || fsync(fd) != 0) goto out_write_error;
    // An unnamed file gets its name only now, just before the rename: a crash
    // before this leaves nothing behind. Without /proc, or where linking is
    // refused, the write starts again with a named file.
    if (unnamed && !name_temp(fd, w->dir_fd, w->base, name, sizeof name)) {
        if (!is_refusal(errno) && errno != ENOENT) goto out_write_error;
        remember(&g_link_refused);
        out = kNotNamed;
        goto out_discard;
    }
    if (close(fd) != 0) {
        fd = -1;
        goto out_write_error;
    }
    fd = -1;
    if (renameat(w->dir_fd, name, w->dir_fd, w->base) != 0) {
        if (!is_refusal(errno)) goto out_write_error;
        if (errno == EACCES) remember(&g_rename_refused);
        out = kRefused;
        goto out_discard;
    }
    // The rename is durable only once the folder is synced; should that fail,
    // the new file is in place but is not known to survive a crash.
    if (w->syncable && fsync(w->dir_fd) != 0) goto out_write_error;
    return kDone;

out_write_error:
    log_write_error(written);
out_discard:
    if (fd >= 0) close(fd);
    if (name[0] != '\0') unlinkat(w->dir_fd, name, 0);
    return out;
}

// Writes the block over the start of the existing target and cuts it there,
// then syncs it: the file keeps its inode, mode, owner and attributes. The
// block goes in before the cut, so that a crash between the two leaves the
// old content, or the new block followed by old bytes (too long to be read as
// a key file), never an empty file.
Outcome write_in_place(int fd, const uint8_t *block) {
    size_t written = pwrite_all(fd, block, kBlockSize, 0);
    if (written != static_cast<size_t>(kBlockSize) || ftruncate(fd, kBlockSize) != 0 ||
        fsync(fd) != 0) {
        log_write_error(written);
        return kFailed;
    }
    return kDone;
}

// Makes a new target directly (no rename to be had): exclusive, following no
// link, mode 0600, then written and synced, and the folder synced. Should
// another writer make it first, it is written in place. A target that could
// not be written whole is removed, so that no empty or short key file stays.
Outcome create_directly(Write *w) {
    struct stat made;
    size_t written = 0;
    int fd = openat(w->dir_fd, w->base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kKeyFileMode);
    if (fd < 0 && errno == EEXIST) {
        w->target_fd = open_target(w->dir_fd, w->base, &w->old);
        if (w->target_fd >= 0) return write_in_place(w->target_fd, w->block);
    }
    if (fd < 0) {
        log_open_error();
        return kFailed;
    }
    dress(w, fd);
    written = pwrite_all(fd, w->block, kBlockSize, 0);
    bool failed = written != static_cast<size_t>(kBlockSize) || fsync(fd) != 0;
    bool known = fstat(fd, &made) == 0;
    failed = close(fd) != 0 || failed;
    if (failed) {
        struct stat now;
        if (known && fstatat(w->dir_fd, w->base, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == made.st_ino && now.st_dev == made.st_dev) {
            unlinkat(w->dir_fd, w->base, 0);
        }
    } else if (w->syncable && fsync(w->dir_fd) != 0) {
        failed = true;  // the new file is there, not known to survive a crash
    }
    if (failed) {
        log_write_error(written);
        return kFailed;
    }
    return kDone;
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
    Write w;
    Outcome out = kRefused;

    if (path == NULL || block == NULL) return KEYVAULT_ERR_ARGUMENT;
    memset(&w, 0, sizeof w);
    w.block = block;
    if (!resolve_target(path, target, sizeof target) ||
        !split_target(target, dir, sizeof dir, &w.base)) {
        log_open_error();
        return KEYVAULT_ERR_FILE;
    }
    w.dir_fd = open_folder(dir, &w.syncable);
    if (w.dir_fd < 0) {
        log_open_error();
        return KEYVAULT_ERR_FILE;
    }
    // A target that exists must be a regular file the caller may write.
    w.target_fd = open_target(w.dir_fd, w.base, &w.old);
    if (w.target_fd < 0 && errno != ENOENT) {
        log_open_error();
        close(w.dir_fd);
        return KEYVAULT_ERR_FILE;
    }

    // Replaced where the process may rename and, for an old file, keep its
    // owner, mode and attributes; else written in place, or made directly.
    bool keeps = w.target_fd < 0 || !refused(&g_setattr_refused);
    if (!refused(&g_rename_refused) && keeps) {
        out = refused(&g_link_refused) ? kNotNamed : replace(&w, true);
        if (out == kNotNamed) out = replace(&w, false);
    }
    if (out == kRefused) {
        out = w.target_fd >= 0 ? write_in_place(w.target_fd, block) : create_directly(&w);
    }

    if (w.target_fd >= 0) close(w.target_fd);
    close(w.dir_fd);
    return out == kDone ? KEYVAULT_OK : KEYVAULT_ERR_FILE;
}

void DataFile_ForgetRefusals(void) {
    __atomic_store_n(&g_link_refused, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_rename_refused, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_setattr_refused, 0, __ATOMIC_RELAXED);
}
