// Test equipment, preloaded into a program (LD_PRELOAD): the calls that
// change files (creating opens, write, fsync, close, link, rename, unlink,
// ftruncate, fchmod, fchown) are counted, and the process
//   - ends with exit status 86 just before the call numbered
//     HANDSET_CRASH_AT (a crash between two calls), or
//   - stops just before a call until the file "$HANDSET_PAUSE_FILE.go"
//     exists, having created "$HANDSET_PAUSE_FILE.paused" to say that it
//     waits: by default its first rename, else the call HANDSET_PAUSE_BEFORE
//     names as "link:2" (its second link or linkat) or "rename:1".
// HANDSET_FAIL_CALL ("fsync", "link", "rename", "unlink", "write") makes that
// call fail with errno HANDSET_FAIL_ERRNO (default EIO): every one, or only
// the HANDSET_FAIL_NTH-th (1-based); a write or fsync failed with EINTR is
// not passed on (as a signal that came before anything was done).
// HANDSET_CALL_TRACE names a file that gets one line a counted call, in
// order: "create PATH", "write PATH", "fsync PATH" (a folder's path ends
// with "/"), "close PATH", "link FROM TO", "rename FROM TO", "unlink PATH",
// and "failed CALL" after a failure made here.
// Every flock is noted as the path of its file, one a line, in the file
// HANDSET_LOCK_RECORD. HANDSET_REFUSE, a comma list, refuses steps as an
// access policy does (EACCES), after counting them: "link" (link, linkat),
// "rename" (rename, renameat, renameat2), "setattr" (fchown, fchmod,
// fsetxattr: the calls on a descriptor, so that a test may still lay out its
// files with chmod), and "proc" answers a linkat from /proc/ with ENOENT, as
// where /proc is not mounted. Without these variables it changes nothing.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const int kCrashStatus = 86;
const useconds_t kPollMicros = 1000;
const int kPauseLimit = 60000;  // about a minute of polls

long g_count = 0;

template <typename F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long crash_at() {
    static long at = [] {
        const char *n = getenv("HANDSET_CRASH_AT");
        return n != nullptr ? atol(n) : 0;
    }();
    return at;
}

// Whether HANDSET_REFUSE names the step; if so errno is set for the refusal.
bool refuses(const char *step) {
    const char *list = getenv("HANDSET_REFUSE");
    if (list == nullptr) return false;
    size_t len = strlen(step);
    for (const char *at = list; (at = strstr(at, step)) != nullptr; at += len) {
        bool starts = at == list || at[-1] == ',';
        bool ends = at[len] == '\0' || at[len] == ',';
        if (starts && ends) {
            errno = EACCES;
            return true;
        }
    }
    return false;
}

bool proc_missing(const char *path) {
    if (strncmp(path, "/proc/", 6) != 0 || !refuses("proc")) return false;
    errno = ENOENT;
    return true;
}

void count() {
    long at = crash_at();
    if (at > 0 && __atomic_add_fetch(&g_count, 1, __ATOMIC_RELAXED) == at) _exit(kCrashStatus);
}

// Appends one line to the call trace (unchanged errno; uncounted calls).
void trace(const char *call, const char *a, const char *b = nullptr) {
    static const char *file = getenv("HANDSET_CALL_TRACE");
    if (file == nullptr) return;
    static auto real_open = next<int (*)(const char *, int, ...)>("open");
    static auto real_write = next<ssize_t (*)(int, const void *, size_t)>("write");
    static auto real_close = next<int (*)(int)>("close");
    int saved = errno;
    char line[3 * PATH_MAX];
    int n = snprintf(line, sizeof line, "%s %s%s%s\n", call, a, b ? " " : "", b ? b : "");
    int fd = real_open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (n > 0) real_write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
        real_close(fd);
    }
    errno = saved;
}

// The path of a descriptor, a folder's with "/" at its end.
void fd_path(int fd, char *out, size_t size) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(self, out, size - 2);
    if (n < 0) n = 0;
    out[n] = '\0';
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) strcat(out, "/");
}

// path as seen from the folder dirfd.
void at_path(int dirfd, const char *path, char *out, size_t size) {
    if (dirfd == AT_FDCWD || path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char dir[PATH_MAX];
    fd_path(dirfd, dir, sizeof dir);
    snprintf(out, size, "%s%s", dir, path);
}

void trace_fd(const char *call, int fd) {
    if (getenv("HANDSET_CALL_TRACE") == nullptr) return;
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    trace(call, path);
}

// Whether this call (by its kind) is to fail; errno is then set.
bool fails(const char *call) {
    static const char *which = getenv("HANDSET_FAIL_CALL");
    static long nth = [] {
        const char *n = getenv("HANDSET_FAIL_NTH");
        return n != nullptr ? atol(n) : 0;
    }();
    static int err = [] {
        const char *e = getenv("HANDSET_FAIL_ERRNO");
        return e != nullptr ? atoi(e) : EIO;
    }();
    static long seen = 0;
    if (which == nullptr || strcmp(which, call) != 0) return false;
    long n = __atomic_add_fetch(&seen, 1, __ATOMIC_RELAXED);
    if (nth > 0 && n != nth) return false;
    trace("failed", call);
    errno = err;
    return true;
}

bool creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Stops before the chosen call ("rename:1" unless HANDSET_PAUSE_BEFORE says
// otherwise) until "$HANDSET_PAUSE_FILE.go" exists.
void pause_before(const char *call) {
    static const char *file = getenv("HANDSET_PAUSE_FILE");
    if (file == nullptr) return;
    static const char *point = [] {
        const char *p = getenv("HANDSET_PAUSE_BEFORE");
        return p != nullptr ? p : "rename:1";
    }();
    static long calls[2] = {0, 0};
    const char *colon = strchr(point, ':');
    size_t len = colon != nullptr ? static_cast<size_t>(colon - point) : strlen(point);
    if (strlen(call) != len || strncmp(point, call, len) != 0) return;
    long nth = colon != nullptr ? atol(colon + 1) : 1;
    long n = __atomic_add_fetch(&calls[strcmp(call, "link") == 0 ? 0 : 1], 1, __ATOMIC_RELAXED);
    if (n != nth) return;
    static auto real_open = next<int (*)(const char *, int, ...)>("open");
    static auto real_close = next<int (*)(int)>("close");
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s.paused", file);
    int fd = real_open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) real_close(fd);
    snprintf(path, sizeof path, "%s.go", file);
    for (int i = 0; i < kPauseLimit && access(path, F_OK) != 0; i++) usleep(kPollMicros);
}

mode_t mode_of(int flags, va_list ap) {
    return creates(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

template <typename Open>
int traced_open(Open real, int dirfd, const char *path, int flags, mode_t mode) {
    if (!creates(flags)) return real(dirfd, path, flags, mode);
    count();
    char where[PATH_MAX];
    at_path(dirfd, path, where, sizeof where);
    if ((flags & O_TMPFILE) == O_TMPFILE) strcat(where, "/(unnamed)");
    trace("create", where);
    return real(dirfd, path, flags, mode);
}

template <typename Write>
ssize_t traced_write(Write real, int fd) {
    count();
    trace_fd("write", fd);
    if (fails("write")) return -1;
    return real();
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    static auto real = next<int (*)(const char *, int, ...)>("open");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return traced_open([](int, const char *p, int f, mode_t m) { return real(p, f, m); }, AT_FDCWD,
                       path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return traced_open([](int, const char *p, int f, mode_t m) { return real(p, f, m); }, AT_FDCWD,
                       path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return traced_open([](int d, const char *p, int f, mode_t m) { return real(d, p, f, m); },
                       dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    static auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return traced_open([](int d, const char *p, int f, mode_t m) { return real(d, p, f, m); },
                       dirfd, path, flags, mode);
}

ssize_t write(int fd, const void *buf, size_t n) {
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return traced_write([&] { return real(fd, buf, n); }, fd);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset) {
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return traced_write([&] { return real(fd, buf, n, offset); }, fd);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t offset) {
    static auto real = next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    return traced_write([&] { return real(fd, buf, n, offset); }, fd);
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    count();
    trace_fd("fsync", fd);
    if (fails("fsync")) return -1;
    return real(fd);
}

int close(int fd) {
    static auto real = next<int (*)(int)>("close");
    count();
    trace_fd("close", fd);
    return real(fd);
}

int link(const char *from, const char *to) {
    static auto real = next<int (*)(const char *, const char *)>("link");
    count();
    if (refuses("link")) return -1;
    pause_before("link");
    trace("link", from, to);
    if (fails("link")) return -1;
    return real(from, to);
}

int linkat(int fromdir, const char *from, int todir, const char *to, int flags) {
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    count();
    if (refuses("link") || proc_missing(from)) return -1;
    pause_before("link");
    char a[PATH_MAX], b[PATH_MAX];
    at_path(fromdir, from, a, sizeof a);
    at_path(todir, to, b, sizeof b);
    trace("link", a, b);
    if (fails("link")) return -1;
    return real(fromdir, from, todir, to, flags);
}

int rename(const char *from, const char *to) {
    static auto real = next<int (*)(const char *, const char *)>("rename");
    count();
    if (refuses("rename")) return -1;
    pause_before("rename");
    trace("rename", from, to);
    if (fails("rename")) return -1;
    return real(from, to);
}

int renameat(int fromdir, const char *from, int todir, const char *to) {
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    count();
    if (refuses("rename")) return -1;
    pause_before("rename");
    char a[PATH_MAX], b[PATH_MAX];
    at_path(fromdir, from, a, sizeof a);
    at_path(todir, to, b, sizeof b);
    trace("rename", a, b);
    if (fails("rename")) return -1;
    return real(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char *from, int todir, const char *to, unsigned flags) {
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    count();
    if (refuses("rename")) return -1;
    pause_before("rename");
    return real(fromdir, from, todir, to, flags);
}

int unlink(const char *path) {
    static auto real = next<int (*)(const char *)>("unlink");
    count();
    trace("unlink", path);
    if (fails("unlink")) return -1;
    return real(path);
}

int unlinkat(int dirfd, const char *path, int flags) {
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    count();
    char where[PATH_MAX];
    at_path(dirfd, path, where, sizeof where);
    trace("unlink", where);
    if (fails("unlink")) return -1;
    return real(dirfd, path, flags);
}

int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    count();
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    count();
    return real(fd, length);
}

int fchmod(int fd, mode_t mode) {
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    count();
    if (refuses("setattr")) return -1;
    return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    count();
    if (refuses("setattr")) return -1;
    return real(fd, owner, group);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    static auto real = next<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr");
    count();
    if (refuses("setattr")) return -1;
    return real(fd, name, value, size, flags);
}

int flock(int fd, int operation) {
    static auto real = next<int (*)(int, int)>("flock");
    const char *record = getenv("HANDSET_LOCK_RECORD");
    if (record != nullptr && (operation & (LOCK_SH | LOCK_EX)) != 0) {
        char self[64];
        char path[PATH_MAX];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(self, path, sizeof path - 1);
        path[n > 0 ? n : 0] = '\0';
        FILE *out = fopen(record, "a");
        if (out != nullptr) {
            fprintf(out, "%s\n", path);
            fclose(out);
        }
    }
    return real(fd, operation);
}

}  // extern "C"
