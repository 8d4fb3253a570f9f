// The host side's whole-file writer under faults: each call that changes the
// disk made to fail, EINTR, the order of the calls, the named way where the
// file system has no O_TMPFILE or links are refused, and no descriptor left.
//
// The calls are wrapped at link time (--wrap). A wrapper acts only on a thread
// that armed it (t_arm); everywhere else it passes the call on unchanged.
#include "handset/host_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport.h"

using handset_test::list_dir;
using handset_test::read_file;
using handset_test::TempDir;
using handset_test::write_file;

namespace {

enum Call {
    kCreate,      // a new file (O_CREAT or O_TMPFILE)
    kWrite,       // write
    kSyncFile,    // fsync of the new file
    kSyncFolder,  // fsync of a folder
    kCloseNew,    // close of the new file
    kLink,        // linkat
    kRename,      // renameat
    kUnlink,      // unlinkat
    kNone,
};

const char *const kCallNames[] = {"create", "write",  "fsync new file", "fsync folder",
                                  "close",  "linkat", "renameat",       "unlinkat"};

struct Arming {
    Call fail = kNone;  // this call fails with fail_errno ...
    int fail_errno = EIO;
    int fail_times = -1;      // ... this many times (-1: every time)
    bool no_tmpfile = false;  // the file system has no O_TMPFILE
    int new_fd = -1;          // the descriptor of the file created last
    std::vector<Call> trace;  // every counted call, in order
    std::vector<int> create_flags;
    std::vector<std::string> created;  // names of the files created by name
};

thread_local Arming *t_arm = nullptr;

bool intercept(Call c) {
    Arming *a = t_arm;
    if (a == nullptr) return false;
    a->trace.push_back(c);
    if (a->fail == c && a->fail_times != 0) {
        if (a->fail_times > 0) a->fail_times--;
        errno = a->fail_errno;
        return true;
    }
    return false;
}

bool creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

template <typename Open>
int wrapped_open(Open real, int dirfd, const char *path, int flags, mode_t mode) {
    Arming *a = t_arm;
    if (a == nullptr || !creates(flags)) return real(dirfd, path, flags, mode);
    if (a->no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    a->create_flags.push_back(flags);
    if (intercept(kCreate)) return -1;
    int fd = real(dirfd, path, flags, mode);
    if (fd >= 0) {
        a->new_fd = fd;
        if ((flags & O_TMPFILE) != O_TMPFILE) a->created.push_back(path);
    }
    return fd;
}

}  // namespace

extern "C" {
int __real_openat(int dirfd, const char *path, int flags, ...);
int __real_openat64(int dirfd, const char *path, int flags, ...);
ssize_t __real_write(int fd, const void *buf, size_t n);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags);
int __real_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath);
int __real_unlinkat(int dirfd, const char *path, int flags);

int __wrap_openat(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    if (creates(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return wrapped_open(
        [](int d, const char *p, int f, mode_t m) { return __real_openat(d, p, f, m); }, dirfd,
        path, flags, mode);
}

int __wrap_openat64(int dirfd, const char *path, int flags, ...) {
    mode_t mode = 0;
    if (creates(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return wrapped_open(
        [](int d, const char *p, int f, mode_t m) { return __real_openat64(d, p, f, m); }, dirfd,
        path, flags, mode);
}

ssize_t __wrap_write(int fd, const void *buf, size_t n) {
    if (t_arm == nullptr || fd != t_arm->new_fd) return __real_write(fd, buf, n);
    if (intercept(kWrite)) return -1;
    // Short writes: one byte at a time.
    return __real_write(fd, buf, n > 0 ? 1 : 0);
}

int __wrap_fsync(int fd) {
    Arming *a = t_arm;
    if (a == nullptr) return __real_fsync(fd);
    struct stat st;
    Call c = kNone;
    if (fd == a->new_fd) {
        c = kSyncFile;
    } else if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        c = kSyncFolder;
    }
    if (c != kNone && intercept(c)) return -1;
    return __real_fsync(fd);
}

int __wrap_close(int fd) {
    Arming *a = t_arm;
    if (a == nullptr || fd != a->new_fd) return __real_close(fd);
    a->new_fd = -1;
    // A close that reports an error still releases the descriptor.
    bool fail = intercept(kCloseNew);
    int saved = errno;
    int rc = __real_close(fd);
    if (!fail) return rc;
    errno = saved;
    return -1;
}

int __wrap_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
    if (intercept(kLink)) return -1;
    return __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

int __wrap_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    if (intercept(kRename)) return -1;
    return __real_renameat(olddirfd, oldpath, newdirfd, newpath);
}

int __wrap_unlinkat(int dirfd, const char *path, int flags) {
    if (intercept(kUnlink)) return -1;
    return __real_unlinkat(dirfd, path, flags);
}
}  // extern "C"

namespace {

const char kTarget[] = "store";
const std::string kOld = "old content of the store";
const std::string kNew = "the new content, longer than the old one";

class Armed {
  public:
    explicit Armed(Arming *a) { t_arm = a; }
    ~Armed() { t_arm = nullptr; }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n;
}

int replace_armed(Arming *a, const std::string &path, const std::string &content) {
    Armed armed(a);
    return handset::replace_file(path, content.data(), content.size(), 0600);
}

long at(const Arming &a, Call c) {
    return std::find(a.trace.begin(), a.trace.end(), c) - a.trace.begin();
}

TEST(HostFile, HexShowsEachByteAsTwoLowerCaseDigits) {
    EXPECT_EQ(handset::hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(handset::hex("", 0), "");
}

struct FailCase {
    const char *name;
    Call fail;
    int fail_errno;
    bool no_tmpfile;
    const std::string *after;
};

// Each call failing: its errno comes back, the store is the old one (the new
// one when only the last folder sync failed), nothing is left beside it and
// no descriptor stays open.
TEST(HostFile, EachFailingCallGivesItsErrorAndLeavesNoTemporary) {
    // clang-format off
    const FailCase cases[] = {
        {"creating the unnamed file",    kCreate,     EACCES, false, &kOld},
        {"creating the named file",      kCreate,     EACCES, true,  &kOld},
        {"writing, a full disk",         kWrite,      ENOSPC, false, &kOld},
        {"writing the named file",       kWrite,      ENOSPC, true,  &kOld},
        {"fsync of the new file",        kSyncFile,   EIO,    false, &kOld},
        {"fsync of the named file",      kSyncFile,   EIO,    true,  &kOld},
        {"linkat naming the new file",   kLink,       EIO,    false, &kOld},
        {"close of the new file",        kCloseNew,   EIO,    false, &kOld},
        {"close of the named file",      kCloseNew,   EIO,    true,  &kOld},
        {"renameat",                     kRename,     EIO,    false, &kOld},
        {"renameat of the named file",   kRename,     EIO,    true,  &kOld},
        {"fsync of the folder",          kSyncFolder, EIO,    false, &kNew},
        {"fsync of the folder, named",   kSyncFolder, EIO,    true,  &kNew},
    };
    // clang-format on
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        write_file(target, kOld);
        Arming a;
        a.fail = c.fail;
        a.fail_errno = c.fail_errno;
        a.no_tmpfile = c.no_tmpfile;
        const int fds = open_descriptors();
        EXPECT_EQ(replace_armed(&a, target, kNew), c.fail_errno);
        EXPECT_EQ(open_descriptors(), fds) << "a descriptor is left open";
        EXPECT_EQ(read_file(target), *c.after);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget}) << "a temporary is left";
        EXPECT_LT(at(a, c.fail), static_cast<long>(a.trace.size()))
            << kCallNames[c.fail] << " never called";
    }
}

// A signal that interrupts a write or a sync before it did anything is not
// a failure: the call is made again.
TEST(HostFile, EintrIsRetried) {
    for (Call c : {kWrite, kSyncFile, kSyncFolder}) {
        for (bool no_tmpfile : {false, true}) {
            SCOPED_TRACE(std::string(kCallNames[c]) + (no_tmpfile ? ", named" : ""));
            TempDir dir;
            const std::string target = dir.path() + "/" + kTarget;
            write_file(target, kOld);
            Arming a;
            a.fail = c;
            a.fail_errno = EINTR;
            a.fail_times = 2;
            a.no_tmpfile = no_tmpfile;
            EXPECT_EQ(replace_armed(&a, target, kNew), 0);
            EXPECT_EQ(read_file(target), kNew);
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget});
            EXPECT_EQ(a.fail_times, 0) << "not interrupted twice";
        }
    }
}

// The new file is whole and synced before it gets a name, named before its
// rename, and the folder is synced after the rename.
TEST(HostFile, TheNewFileIsSyncedBeforeItIsNamedAndTheFolderAfterTheRename) {
    for (bool no_tmpfile : {false, true}) {
        SCOPED_TRACE(no_tmpfile ? "named file" : "unnamed file");
        for (bool existing : {true, false}) {
            SCOPED_TRACE(existing ? "over a file" : "a new file");
            TempDir dir;
            const std::string target = dir.path() + "/" + kTarget;
            if (existing) write_file(target, kOld);
            Arming a;
            a.no_tmpfile = no_tmpfile;
            ASSERT_EQ(replace_armed(&a, target, kNew), 0);
            EXPECT_EQ(read_file(target), kNew);
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u & ~static_cast<unsigned>(umask(umask(0))));
            const long end = static_cast<long>(a.trace.size());
            ASSERT_LT(at(a, kWrite), end);
            ASSERT_LT(at(a, kSyncFile), end) << "the new file is never synced";
            ASSERT_LT(at(a, kCloseNew), end);
            ASSERT_LT(at(a, kRename), end);
            ASSERT_LT(at(a, kSyncFolder), end) << "the folder is never synced";
            EXPECT_LT(at(a, kWrite), at(a, kSyncFile));
            EXPECT_LT(at(a, kSyncFile), at(a, kCloseNew));
            EXPECT_LT(at(a, kCloseNew), at(a, kRename));
            EXPECT_LT(at(a, kRename), at(a, kSyncFolder));
            EXPECT_EQ(a.trace.back(), kSyncFolder);
            if (no_tmpfile) {
                EXPECT_EQ(at(a, kLink), end) << "a named file is linked";
            } else {
                ASSERT_LT(at(a, kLink), end);
                EXPECT_LT(at(a, kSyncFile), at(a, kLink)) << "named before it was synced";
                EXPECT_LT(at(a, kLink), at(a, kCloseNew));
            }
        }
    }
}

// A scratch replace syncs neither the new file nor the folder, and still
// gives each failure's errno with the old file left and no temporary.
TEST(HostFile, AScratchReplaceSyncsNothingAndStillReportsItsFailures) {
    for (bool no_tmpfile : {false, true}) {
        for (Call fail : {kNone, kCreate, kWrite, kCloseNew, kRename}) {
            SCOPED_TRACE(std::string(no_tmpfile ? "named file, " : "unnamed file, ") +
                         (fail == kNone ? "no failure" : kCallNames[fail]));
            TempDir dir;
            const std::string target = dir.path() + "/" + kTarget;
            write_file(target, kOld);
            Arming a;
            a.fail = fail;
            a.fail_errno = ENOSPC;
            a.no_tmpfile = no_tmpfile;
            int rc = 0;
            {
                Armed armed(&a);
                rc = handset::replace_file(target, kNew.data(), kNew.size(), 0600,
                                           handset::Sync::kScratch);
            }
            EXPECT_EQ(rc, fail == kNone ? 0 : ENOSPC);
            EXPECT_EQ(read_file(target), fail == kNone ? kNew : kOld);
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget});
            EXPECT_EQ(std::count(a.trace.begin(), a.trace.end(), kSyncFile), 0);
            EXPECT_EQ(std::count(a.trace.begin(), a.trace.end(), kSyncFolder), 0);
            if (fail != kNone) {
                EXPECT_LT(at(a, fail), static_cast<long>(a.trace.size()))
                    << kCallNames[fail] << " never called";
            }
        }
    }
}

// Without O_TMPFILE the new file is created under a name of this process's
// own, exclusively and through no link: another writer's file (its own
// temporary, a ".new" of an older writer) is neither truncated nor replaced.
TEST(HostFile, TheNamedWayCreatesAFileOfItsOwn) {
    TempDir dir;
    const std::string target = dir.path() + "/" + kTarget;
    write_file(target, kOld);
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> others = {std::string(kTarget) + ".new",
                                             std::string(kTarget) + ".tmp-1." + pid};
    for (const std::string &o : others) write_file(dir.path() + "/" + o, "another writer's");
    Arming a;
    a.no_tmpfile = true;
    ASSERT_EQ(replace_armed(&a, target, kNew), 0);
    EXPECT_EQ(read_file(target), kNew);
    ASSERT_EQ(a.create_flags.size(), 1u);
    const int flags = a.create_flags[0];
    EXPECT_EQ(flags & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW);
    EXPECT_EQ(flags & O_TRUNC, 0) << "the named file is opened with O_TRUNC";
    ASSERT_EQ(a.created.size(), 1u);
    EXPECT_EQ(a.created[0].rfind(std::string(kTarget) + ".tmp-" + pid + ".", 0), 0u)
        << a.created[0];
    for (const std::string &o : others) {
        EXPECT_EQ(read_file(dir.path() + "/" + o), "another writer's") << o;
    }
    EXPECT_EQ(list_dir(dir.path()).size(), 3u);
}

// Where links are refused (an access policy, or no /proc to name the unnamed
// file through), the named way is taken and the store still replaced.
TEST(HostFile, ARefusedLinkTakesTheNamedWay) {
    for (int err : {EACCES, EPERM, ENOENT}) {
        SCOPED_TRACE(strerror(err));
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        write_file(target, kOld);
        Arming a;
        a.fail = kLink;
        a.fail_errno = err;
        const int fds = open_descriptors();
        ASSERT_EQ(replace_armed(&a, target, kNew), 0);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(read_file(target), kNew);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget});
        EXPECT_EQ(a.created.size(), 1u) << "no named file made";
        EXPECT_EQ(std::count(a.trace.begin(), a.trace.end(), kSyncFile), 2);
    }
}

// A temporary beside a file: whole, synced, open for its caller; on a
// failure nothing is left.
TEST(HostFile, ATemporaryBesideIsWholeAndSyncedOrNothing) {
    for (Call fail : {kNone, kCreate, kWrite, kSyncFile}) {
        SCOPED_TRACE(fail == kNone ? "no failure" : kCallNames[fail]);
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        Arming a;
        a.fail = fail;
        std::string temp;
        int fd = -1;
        {
            Armed armed(&a);
            fd = handset::write_temp_beside(target, kNew.data(), kNew.size(), 0600, &temp);
        }
        if (fail != kNone) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, EIO);
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
            continue;
        }
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(temp.rfind(target + ".tmp-" + std::to_string(getpid()) + ".", 0), 0u) << temp;
        EXPECT_EQ(read_file(temp), kNew);
        ASSERT_LT(at(a, kSyncFile), static_cast<long>(a.trace.size())) << "never synced";
        EXPECT_LT(at(a, kWrite), at(a, kSyncFile));
    }
}

TEST(HostFile, AFolderSyncGivesItsError) {
    TempDir dir;
    Arming a;
    a.fail = kSyncFolder;
    Armed armed(&a);
    EXPECT_EQ(handset::sync_folder_of(dir.path() + "/x"), EIO);
    a.fail_errno = EINTR;
    a.fail_times = 1;
    EXPECT_EQ(handset::sync_folder_of(dir.path() + "/x"), 0);
    EXPECT_EQ(handset::sync_folder_of("/nonexistent-folder/x"), ENOENT);
}

}  // namespace
