// Whole-file writes and hex for the host side (see handset/host_file.h).
#include "handset/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace handset {

namespace {

// Temporary files are named "<file>.tmp-<pid>.<n>".
const char kTempInfix[] = ".tmp-";
const unsigned kNameAttempts = 64;

std::atomic<unsigned> g_temp_count{0};

std::string temp_name(const std::string &base) {
    return base + kTempInfix + std::to_string(getpid()) + "." +
           std::to_string(g_temp_count.fetch_add(1, std::memory_order_relaxed));
}

// Closes fd; its error (the last write-back may report one) unless an
// earlier one is kept.
int close_keeping(int fd, int err) {
    int rc = close(fd);
    return err != 0 ? err : (rc != 0 ? errno : 0);
}

// The new file holds data and, when durable, is synced. 0 or errno.
int fill(int fd, const void *data, size_t len, Sync sync) {
    int err = write_all(fd, data, len);
    return err != 0 || sync == Sync::kScratch ? err : sync_fd(fd);
}

// A new named file in dir_fd, exclusively, whole and synced; its name goes
// to *name (with id: that name alone). Returns the open descriptor, or -1
// with errno and nothing left.
int named_temp(int dir_fd, const std::string &base, const void *data, size_t len, mode_t mode,
               Sync sync, std::string *name, const std::string &id = "") {
    int fd = -1;
    for (unsigned i = 0; i < kNameAttempts && fd < 0; i++) {
        if (!id.empty() && i > 0) break;
        *name = id.empty() ? temp_name(base) : base + kTempInfix + id;
        fd = openat(dir_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        name->clear();
        return -1;
    }
    int err = fill(fd, data, len, sync);
    if (err == 0) return fd;
    close(fd);
    unlinkat(dir_fd, name->c_str(), 0);
    name->clear();
    errno = err;
    return -1;
}

// Whether a failed link means this process may not make one here (so the
// named way is to be taken), not that the disk failed.
bool link_refused(int err) { return err == EACCES || err == EPERM || err == ENOENT; }

// The unnamed new file fd gets a name of its own in dir_fd. 0 or errno.
int name_unnamed(int fd, int dir_fd, const std::string &base, std::string *name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned i = 0; i < kNameAttempts; i++) {
        *name = temp_name(base);
        if (linkat(AT_FDCWD, self.c_str(), dir_fd, name->c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) break;
    }
    int err = errno;
    name->clear();
    return err;
}

// The new file, whole, synced as asked and named beside base in dir_fd;
// closed. 0 or errno; on failure nothing is left.
int whole_named_file(int dir_fd, const std::string &base, const void *data, size_t len, mode_t mode,
                     Sync sync, std::string *name) {
    int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        int err = fill(fd, data, len, sync);
        if (err == 0) err = name_unnamed(fd, dir_fd, base, name);
        if (err == 0) {
            err = close_keeping(fd, 0);
            if (err != 0) unlinkat(dir_fd, name->c_str(), 0);
            return err;
        }
        close(fd);
        if (!link_refused(err)) return err;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return errno;
    }
    fd = named_temp(dir_fd, base, data, len, mode, sync, name);
    if (fd < 0) return errno;
    int err = close_keeping(fd, 0);
    if (err != 0) unlinkat(dir_fd, name->c_str(), 0);
    return err;
}

}  // namespace

std::string hex(const void *bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0f];
    }
    return out;
}

std::string hex(const std::string &bytes) { return hex(bytes.data(), bytes.size()); }

std::string shell_word(const std::string &text) {
    if (!text.empty() &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789/._+-,:@%=") == std::string::npos) {
        return text;
    }
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int write_all(int fd, const void *data, size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int sync_fd(int fd) {
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int sync_folder_of(const std::string &path) {
    int fd = openat(AT_FDCWD, folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    return close_keeping(fd, sync_fd(fd));
}

int write_temp_beside(const std::string &path, const void *data, size_t len, mode_t mode,
                      std::string *temp, const std::string &id) {
    int dir_fd = openat(AT_FDCWD, folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    std::string name;
    int fd = named_temp(dir_fd, base_of(path), data, len, mode, Sync::kDurable, &name, id);
    int err = errno;
    close(dir_fd);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    *temp = folder_of(path) + "/" + name;
    return fd;
}

std::string temp_id(const std::string &temp) {
    size_t at = temp.rfind(kTempInfix);
    return at == std::string::npos ? "" : temp.substr(at + strlen(kTempInfix));
}

int replace_file(const std::string &path, const void *data, size_t len, mode_t mode, Sync sync) {
    int dir_fd = openat(AT_FDCWD, folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return errno;
    const std::string base = base_of(path);
    std::string name;
    int err = whole_named_file(dir_fd, base, data, len, mode, sync, &name);
    if (err == 0 && renameat(dir_fd, name.c_str(), dir_fd, base.c_str()) != 0) {
        err = errno;
        unlinkat(dir_fd, name.c_str(), 0);
    }
    // The new file is in place only once the folder is synced.
    if (err == 0 && sync == Sync::kDurable) err = sync_fd(dir_fd);
    close(dir_fd);
    return err;
}

}  // namespace handset
