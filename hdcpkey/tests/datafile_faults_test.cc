// The key files under faults: each call of DataFile_Write's path made to
// fail, a crash at each of them, two writers forced through every
// interleaving of their steps, held locks, the replaced file's mode and
// owner, and a file that shrinks before DataFile_Read reads it.
//
// The calls are wrapped at link time (--wrap) for the objects of this test.
// A wrapper acts only on a thread that armed it (t_arm); everywhere else it
// passes the call on unchanged.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keyvault_test_util.h"

using handset_test::list_dir;
using handset_test::LogCapture;
using handset_test::read_file;
using handset_test::TempDir;
using handset_test::write_file;
using namespace keyvault_test;

namespace {

// The calls of the write path that change something on disk.
enum Call {
    kCreate,      // a new file (O_CREAT or O_TMPFILE)
    kWrite,       // pwrite
    kSyncFile,    // fsync of the new file
    kSyncFolder,  // fsync of a folder
    kSyncTarget,  // fsync of another file (the target, written in place)
    kCloseNew,    // close of the new file
    kLink,        // linkat
    kRename,      // renameat
    kUnlink,      // unlinkat
    kTruncate,    // ftruncate
    kChown,       // fchown
    kChmod,       // fchmod
    kNone,
};

const char *const kCallNames[] = {
    "create", "pwrite",   "fsync new file", "fsync folder", "fsync target", "close new file",
    "linkat", "renameat", "unlinkat",       "ftruncate",    "fchown",       "fchmod"};

const int kCrashed = 86;

struct Arming {
    Call fail = kNone;  // this call fails with fail_errno
    int fail_errno = EIO;
    long write_room = -1;     // bytes the disk takes in all; then ENOSPC (-1: no limit)
    bool no_tmpfile = false;  // the file system has no O_TMPFILE
    int crash_at = 0;         // the process exits at this counted call (0: never)
    int count = 0;
    int new_fd = -1;                 // the descriptor of the file created last
    std::vector<std::string> names;  // the names of the files created or linked
    std::vector<Call> trace;         // every counted call, in order
    char writer = 0;                 // 'A' or 'B': steps wait for their turn
    std::string shrink_path;         // DataFile_Read: this file shrinks ...
    off_t shrink_to = -1;            // ... to this size just before it is read
};

thread_local Arming *t_arm = nullptr;

// Two writers forced through one interleaving: the steps create, write and
// rename of each writer run in the order of g_schedule (one letter a step).
std::mutex g_turn_lock;
std::condition_variable g_turn_cv;
std::string g_schedule;
size_t g_turn = 0;
bool g_turn_lost = false;  // a writer waited in vain

bool scheduled(Call c) { return c == kCreate || c == kWrite || c == kRename; }

// Waits for the writer's turn on construction; ends it on destruction.
class Turn {
  public:
    explicit Turn(Call c) : active_(t_arm != nullptr && t_arm->writer != 0 && scheduled(c)) {
        if (!active_) return;
        std::unique_lock<std::mutex> lock(g_turn_lock);
        const char me = t_arm->writer;
        // Once a turn is lost, nobody waits any more.
        g_turn_cv.wait_for(lock, std::chrono::seconds(5), [me] {
            return g_turn_lost || (g_turn < g_schedule.size() && g_schedule[g_turn] == me);
        });
        if (g_turn_lost || g_turn >= g_schedule.size() || g_schedule[g_turn] != me) {
            g_turn_lost = true;
            active_ = false;
            g_turn_cv.notify_all();
        }
    }
    ~Turn() {
        if (!active_) return;
        std::lock_guard<std::mutex> lock(g_turn_lock);
        g_turn++;
        g_turn_cv.notify_all();
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

  private:
    bool active_;
};

// Counts an armed call: the process exits at the armed count, and the armed
// failure sets errno and returns true.
bool intercept(Call c) {
    Arming *a = t_arm;
    if (a == nullptr) return false;
    a->trace.push_back(c);
    if (a->crash_at > 0 && ++a->count == a->crash_at) _exit(kCrashed);
    if (a->fail == c) {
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
    Turn turn(kCreate);
    if (intercept(kCreate)) return -1;
    int fd = real(dirfd, path, flags, mode);
    if (fd >= 0) {
        a->new_fd = fd;
        if ((flags & O_TMPFILE) != O_TMPFILE) a->names.push_back(path);
    }
    return fd;
}

template <typename Write, typename Offset>
ssize_t wrapped_pwrite(Write real, int fd, const void *buf, size_t n, Offset offset) {
    Arming *a = t_arm;
    if (a == nullptr) return real(fd, buf, n, offset);
    Turn turn(kWrite);
    if (intercept(kWrite)) return -1;
    if (a->write_room >= 0) {
        if (a->write_room == 0) {
            errno = ENOSPC;
            return -1;
        }
        n = std::min(n, static_cast<size_t>(a->write_room));
        a->write_room -= static_cast<long>(n);
    }
    return real(fd, buf, n, offset);
}

}  // namespace

extern "C" {
int __real_openat(int dirfd, const char *path, int flags, ...);
int __real_openat64(int dirfd, const char *path, int flags, ...);
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t offset);
ssize_t __real_pwrite64(int fd, const void *buf, size_t n, off64_t offset);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags);
int __real_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath);
int __real_unlinkat(int dirfd, const char *path, int flags);
int __real_ftruncate(int fd, off_t length);
int __real_ftruncate64(int fd, off64_t length);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_fchmod(int fd, mode_t mode);
FILE *__real_fdopen(int fd, const char *mode);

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

ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t offset) {
    return wrapped_pwrite(__real_pwrite, fd, buf, n, offset);
}

ssize_t __wrap_pwrite64(int fd, const void *buf, size_t n, off64_t offset) {
    return wrapped_pwrite(__real_pwrite64, fd, buf, n, offset);
}

int __wrap_fsync(int fd) {
    Arming *a = t_arm;
    if (a == nullptr) return __real_fsync(fd);
    struct stat st;
    Call c = kSyncTarget;
    if (fd == a->new_fd) {
        c = kSyncFile;
    } else if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        c = kSyncFolder;
    }
    if (intercept(c)) return -1;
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
    if (t_arm == nullptr) return __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
    if (intercept(kLink)) return -1;
    int rc = __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
    if (rc == 0) t_arm->names.push_back(newpath);
    return rc;
}

int __wrap_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    Turn turn(kRename);
    if (intercept(kRename)) return -1;
    return __real_renameat(olddirfd, oldpath, newdirfd, newpath);
}

int __wrap_unlinkat(int dirfd, const char *path, int flags) {
    if (intercept(kUnlink)) return -1;
    return __real_unlinkat(dirfd, path, flags);
}

int __wrap_ftruncate(int fd, off_t length) {
    if (intercept(kTruncate)) return -1;
    return __real_ftruncate(fd, length);
}

int __wrap_ftruncate64(int fd, off64_t length) {
    if (intercept(kTruncate)) return -1;
    return __real_ftruncate64(fd, length);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    if (intercept(kChown)) return -1;
    return __real_fchown(fd, owner, group);
}

int __wrap_fchmod(int fd, mode_t mode) {
    if (intercept(kChmod)) return -1;
    return __real_fchmod(fd, mode);
}

FILE *__wrap_fdopen(int fd, const char *mode) {
    Arming *a = t_arm;
    if (a != nullptr && a->shrink_to >= 0) {
        EXPECT_EQ(truncate(a->shrink_path.c_str(), a->shrink_to), 0);
    }
    return __real_fdopen(fd, mode);
}
}  // extern "C"

namespace {

const std::string kOld = unhex("0f0e0d0c0b0a09080706050403020100");
const std::string kNew = unhex("69c4e0d86a7b0430d8cdb78070b4c55a");
const std::string kOther = unhex("00112233445566778899aabbccddeeff");
const char kTarget[] = "lc128_encryption.dat";

// Arms the calling thread for one scope.
class Armed {
  public:
    explicit Armed(Arming *a) { t_arm = a; }
    ~Armed() { t_arm = nullptr; }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

int write_armed(Arming *a, const std::string &path, const std::string &block) {
    Armed armed(a);
    return DataFile_Write(path.c_str(), u8(block));
}

ino_t inode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool is_temp_name(const std::string &name) {
    return name.rfind(std::string(kTarget) + ".tmp-", 0) == 0;
}

struct FailCase {
    const char *name;
    Call fail;
    long write_room;
    bool no_tmpfile;
    std::string line;
    const std::string *target_after;
};

TEST(DataFileFaults, EachFailingCallIs4WithItsLineAndLeavesNoTemporary) {
    const std::string kWriteError = "DataFile_Write file write error:16 16";
    // clang-format off
    const FailCase cases[] = {
        {"creating the new file",           kCreate,     -1, false, "DataFile_Write file open error",       &kOld},
        {"creating the named file",         kCreate,     -1, true,  "DataFile_Write file open error",       &kOld},
        {"a full disk",                     kNone,       0,  false, "DataFile_Write file write error:0 16", &kOld},
        {"a disk full after 5 bytes",       kNone,       5,  false, "DataFile_Write file write error:5 16", &kOld},
        {"a disk full after 5, named file", kNone,       5,  true,  "DataFile_Write file write error:5 16", &kOld},
        {"fsync of the new file",           kSyncFile,   -1, false, kWriteError,                            &kOld},
        {"fsync of the named file",         kSyncFile,   -1, true,  kWriteError,                            &kOld},
        {"linkat naming the new file",      kLink,       -1, false, kWriteError,                            &kOld},
        {"close of the new file",           kCloseNew,   -1, false, kWriteError,                            &kOld},
        {"close of the named file",         kCloseNew,   -1, true,  kWriteError,                            &kOld},
        {"renameat",                        kRename,     -1, false, kWriteError,                            &kOld},
        {"renameat of the named file",      kRename,     -1, true,  kWriteError,                            &kOld},
        {"fsync of the folder",             kSyncFolder, -1, false, kWriteError,                            &kNew},
    };
    // clang-format on
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        write_file(target, kOld);
        Arming a;
        a.fail = c.fail;
        a.write_room = c.write_room;
        a.no_tmpfile = c.no_tmpfile;
        LogCapture log;
        EXPECT_EQ(write_armed(&a, target, kNew), 4);
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines({c.line}));
        EXPECT_EQ(hex(read_file(target)), hex(*c.target_after));
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget}) << "a temporary is left";
        if (c.fail != kNone) {
            EXPECT_NE(std::find(a.trace.begin(), a.trace.end(), c.fail), a.trace.end())
                << kCallNames[c.fail] << " never called";
        }
    }
}

TEST(DataFileFaults, TheNewFileIsSyncedBeforeItIsNamedAndTheFolderAfterTheRename) {
    for (bool no_tmpfile : {false, true}) {
        SCOPED_TRACE(no_tmpfile ? "named file" : "unnamed file");
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        write_file(target, kOld);
        Arming a;
        a.no_tmpfile = no_tmpfile;
        ASSERT_EQ(write_armed(&a, target, kNew), 0);
        EXPECT_EQ(hex(read_file(target)), hex(kNew));
        auto at = [&a](Call c) {
            return std::find(a.trace.begin(), a.trace.end(), c) - a.trace.begin();
        };
        const long end = static_cast<long>(a.trace.size());
        ASSERT_LT(at(kWrite), end);
        ASSERT_LT(at(kSyncFile), end) << "the new file is never synced";
        ASSERT_LT(at(kCloseNew), end);
        ASSERT_LT(at(kRename), end);
        ASSERT_LT(at(kSyncFolder), end) << "the folder is never synced";
        EXPECT_LT(at(kWrite), at(kSyncFile));
        EXPECT_LT(at(kSyncFile), at(kCloseNew));
        EXPECT_LT(at(kCloseNew), at(kRename));
        EXPECT_LT(at(kRename), at(kSyncFolder));
        if (!no_tmpfile) {
            ASSERT_LT(at(kLink), end);
            EXPECT_LT(at(kSyncFile), at(kLink)) << "named before it was synced";
            EXPECT_LT(at(kLink), at(kRename));
        }
    }
}

// A crash at each counted call of the write path, one child process each,
// until a run gets through: the target is always the old file or the whole
// new one, never empty, and what stays beside it is only a temporary named
// between its naming and the rename.
struct CrashCase {
    const char *name;
    bool old_file;
    bool no_tmpfile;
    Call refused;  // fails with EPERM on every run (kChown: written in place)
};

TEST(DataFileFaults, ACrashAtAnyCallLeavesTheOldFileOrTheWholeNewOne) {
    // clang-format off
    const CrashCase cases[] = {
        {"replacing a file",            true,  false, kNone},
        {"replacing, no O_TMPFILE",     true,  true,  kNone},
        {"a new file",                  false, false, kNone},
        {"a new file, no O_TMPFILE",    false, true,  kNone},
        {"in place (owner not set)",    true,  false, kChown},
    };
    // clang-format on
    for (const CrashCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        int crashes = 0;
        bool done = false;
        for (int n = 1; n < 100 && !done; n++) {
            SCOPED_TRACE("crash at call " + std::to_string(n));
            for (const std::string &name : list_dir(dir.path())) {
                unlink((dir.path() + "/" + name).c_str());
            }
            if (c.old_file) write_file(target, kOld);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Arming a;
                a.crash_at = n;
                a.no_tmpfile = c.no_tmpfile;
                a.fail = c.refused;
                a.fail_errno = EPERM;
                _exit(write_armed(&a, target, kNew) == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            const bool exists = access(target.c_str(), F_OK) == 0;
            const std::string now = read_file(target);
            if (WEXITSTATUS(status) == kCrashed) {
                crashes++;
                if (c.old_file) {
                    EXPECT_TRUE(now == kOld || now == kNew) << "left: " << hex(now);
                } else if (exists) {
                    EXPECT_EQ(hex(now), hex(kNew)) << "a new target that is not whole";
                }
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(hex(now), hex(kNew));
                done = true;
            }
            for (const std::string &name : list_dir(dir.path())) {
                if (name == kTarget) continue;
                EXPECT_FALSE(done) << "a write that got through left " << name;
                EXPECT_TRUE(is_temp_name(name)) << name;
                // An unnamed file is named only once it is whole.
                if (!c.no_tmpfile) {
                    EXPECT_EQ(hex(read_file(dir.path() + "/" + name)), hex(kNew)) << name;
                }
            }
        }
        EXPECT_TRUE(done) << "no run got through";
        EXPECT_GE(crashes, c.refused == kNone ? 5 : 3) << "too few calls counted";
    }
}

// Writers A and B each take the steps create, write and rename; every order
// of the six steps is forced in turn. Both succeed, the last rename's block is
// the file, nothing else stays in the folder.
void run_writer(char who, const std::string &path, const std::string &block, bool no_tmpfile,
                int *rc) {
    Arming a;
    a.writer = who;
    a.no_tmpfile = no_tmpfile;
    *rc = write_armed(&a, path, block);
}

TEST(DataFileFaults, TwoWritersInEveryOrderOfTheirStepsLeaveTheLastOnesWholeBlock) {
    std::vector<std::string> orders;
    std::string order = "AAABBB";
    do {
        orders.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
    ASSERT_EQ(orders.size(), 20u);
    for (bool no_tmpfile : {false, true}) {
        for (const std::string &o : orders) {
            SCOPED_TRACE(o + (no_tmpfile ? " named files" : " unnamed files"));
            TempDir dir;
            const std::string target = dir.path() + "/" + kTarget;
            write_file(target, kOld);
            {
                std::lock_guard<std::mutex> lock(g_turn_lock);
                g_schedule = o;
                g_turn = 0;
                g_turn_lost = false;
            }
            int rc_a = -1;
            int rc_b = -1;
            std::thread a(run_writer, 'A', target, kNew, no_tmpfile, &rc_a);
            std::thread b(run_writer, 'B', target, kOther, no_tmpfile, &rc_b);
            a.join();
            b.join();
            {
                std::lock_guard<std::mutex> lock(g_turn_lock);
                EXPECT_FALSE(g_turn_lost) << "a writer waited for a turn that never came";
                EXPECT_EQ(g_turn, o.size());
            }
            EXPECT_EQ(rc_a, 0);
            EXPECT_EQ(rc_b, 0);
            EXPECT_EQ(hex(read_file(target)), hex(o.back() == 'A' ? kNew : kOther));
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget});
        }
    }
}

TEST(DataFileFaults, LocksHeldOnTheFolderAndTheTargetStopNoWriter) {
    TempDir dir;
    const std::string target = dir.path() + "/" + kTarget;
    write_file(target, kOld);
    int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    int target_fd = open(target.c_str(), O_RDWR);
    ASSERT_GE(dir_fd, 0);
    ASSERT_GE(target_fd, 0);
    ASSERT_EQ(flock(dir_fd, LOCK_EX), 0);
    ASSERT_EQ(flock(target_fd, LOCK_EX), 0);
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(target_fd, F_OFD_SETLK, &range), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);  // a writer that waits for a lock is killed
        _exit(DataFile_Write(target.c_str(), u8(kNew)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(hex(read_file(target)), hex(kNew));
    close(target_fd);
    close(dir_fd);
}

// Names a leftover or another writer already holds are passed over, never
// opened, followed or removed.
TEST(DataFileFaults, NamesAlreadyTakenBesideTheTargetAreLeftAlone) {
    for (bool no_tmpfile : {false, true}) {
        SCOPED_TRACE(no_tmpfile ? "named file" : "unnamed file");
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        const std::string victim = dir.path() + "/victim";
        write_file(target, kOld);
        write_file(victim, "victim");
        Arming first;
        first.no_tmpfile = no_tmpfile;
        ASSERT_EQ(write_armed(&first, target, kOther), 0);
        ASSERT_EQ(first.names.size(), 1u);
        // The names the next writes of this process would pick.
        const std::string used = first.names[0];
        const std::string prefix = used.substr(0, used.rfind('.') + 1);
        const unsigned next = static_cast<unsigned>(std::stoul(used.substr(prefix.size()))) + 1;
        std::vector<std::string> planted;
        for (unsigned i = 0; i < 3; i++) {
            planted.push_back(prefix + std::to_string(next + i));
        }
        ASSERT_EQ(symlink(victim.c_str(), (dir.path() + "/" + planted[0]).c_str()), 0);
        write_file(dir.path() + "/" + planted[1], "a leftover");
        ASSERT_EQ(mkdir((dir.path() + "/" + planted[2]).c_str(), 0700), 0);

        Arming a;
        a.no_tmpfile = no_tmpfile;
        LogCapture log;
        ASSERT_EQ(write_armed(&a, target, kNew), 0);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
        EXPECT_EQ(hex(read_file(target)), hex(kNew));
        EXPECT_EQ(read_file(victim), "victim");
        EXPECT_EQ(read_file(dir.path() + "/" + planted[1]), "a leftover");
        std::vector<std::string> want = {kTarget, "victim"};
        want.insert(want.end(), planted.begin(), planted.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(list_dir(dir.path()), want);
    }
}

// The replaced file keeps the old one's mode, owner and group; where they
// may not be set on the new file, the old one is written in place.
struct KeepCase {
    const char *name;
    int old_mode;  // -1: no old file
    Call refused;  // fails with EPERM
    mode_t mode_after;
    bool in_place;
};

TEST(DataFileFaults, TheReplacedFileKeepsModeOwnerAndGroup) {
    // clang-format off
    const KeepCase cases[] = {
        {"a new target",                 -1,   kNone,  0600, false},
        {"an old file of mode 0640",     0640, kNone,  0640, false},
        {"an old file of mode 0604",     0604, kNone,  0604, false},
        {"an old file of mode 0660",     0660, kNone,  0660, false},
        {"the owner may not be set",     0640, kChown, 0640, true},
        {"the mode may not be set",      0604, kChmod, 0604, true},
    };
    // clang-format on
    for (const KeepCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        struct stat before = {};
        if (c.old_mode >= 0) {
            write_file(target, kOld);
            ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.old_mode)), 0);
            ASSERT_EQ(stat(target.c_str(), &before), 0);
        }
        Arming a;
        a.fail = c.refused;
        a.fail_errno = EPERM;
        LogCapture log;
        ASSERT_EQ(write_armed(&a, target, kNew), 0);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
        EXPECT_EQ(hex(read_file(target)), hex(kNew));
        struct stat after = {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode_after);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget});
        if (c.old_mode < 0) {
            EXPECT_EQ(after.st_uid, geteuid());
            continue;
        }
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (c.in_place) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
        } else {
            EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
        }
    }
}

// An owner or group other than the writer's own is set on the replacement
// where the process may set it: as root, or for a group the user belongs to.
TEST(DataFileFaults, AnotherOwnerOrGroupIsKeptWhereItMayBeSet) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (geteuid() == 0) {
        uid = 1234;
        gid = 5678;
    } else {
        gid_t groups[64];
        int n = getgroups(64, groups);
        for (int i = 0; i < n && gid == getegid(); i++) gid = groups[i];
        if (gid == getegid()) GTEST_SKIP() << "needs root or a second group";
    }
    TempDir dir;
    const std::string target = dir.path() + "/" + kTarget;
    write_file(target, kOld);
    ASSERT_EQ(chown(target.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const ino_t old_inode = inode(target);
    ASSERT_EQ(DataFile_Write(target.c_str(), u8(kNew)), 0);
    struct stat after = {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, uid);
    EXPECT_EQ(after.st_gid, gid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, old_inode);
    EXPECT_EQ(hex(read_file(target)), hex(kNew));
}

// A file that shrinks between its status and its read is a read error.
TEST(DataFileFaults, AFileThatShrinksBeforeItIsReadIsAReadError) {
    struct Case {
        size_t size;
        off_t shrunk;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {10, 4, "DataFile_Read file read error:4 10"},
        {16, 0, "DataFile_Read file read error:0 16"},
        {1,  0, "DataFile_Read file read error:0 1"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const std::string path = dir.path() + "/lc128.dat";
        write_file(path, kNew.substr(0, c.size));
        Arming a;
        a.shrink_path = path;
        a.shrink_to = c.shrunk;
        uint8_t block[16];
        memset(block, 0xA5, sizeof block);
        LogCapture log;
        int rc = 0;
        {
            Armed armed(&a);
            rc = DataFile_Read(path.c_str(), block);
        }
        EXPECT_EQ(rc, 4);
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines({c.line}));
        EXPECT_EQ(hex(bytes(block, static_cast<size_t>(c.shrunk))),
                  hex(kNew.substr(0, static_cast<size_t>(c.shrunk))));
    }
}

}  // namespace
