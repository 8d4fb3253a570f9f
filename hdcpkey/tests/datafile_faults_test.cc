// The key files' write path, the home of its unit tests: each way of
// DataFile_Write (replace, in place, create) under each access policy (link,
// rename or setting attributes refused, /proc missing, a narrow umask), each
// call of each way made to fail, a crash at each of them, two writers forced
// through every interleaving of their steps, held locks, what the replaced
// file keeps (mode, owner, extended attributes), what lies beside the target,
// and a file that shrinks before DataFile_Read reads it. Every row of the
// tables counts the process's open descriptors before and after.
//
// The calls are wrapped at link time (--wrap) for the objects of this test.
// A wrapper acts only on a thread that armed it (t_arm); everywhere else it
// passes the call on unchanged. Where the environment itself refuses steps
// (HANDSET_REFUSE, a comma list of link, rename, setattr and proc, set by
// whatever enforces the refusal), those are added to every row's policy and
// the rows that make a refused step fail are skipped; the calls of those
// steps are passed on for the environment to refuse, and one that it lets
// through fails the test.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    kSetAttr,     // fsetxattr
    kNone,
};

unsigned bit(Call c) { return 1u << c; }

const unsigned kSetattrCalls = (1u << kChown) | (1u << kChmod) | (1u << kSetAttr);

const char *const kCallNames[] = {
    "create",         "pwrite", "fsync new file", "fsync folder", "fsync target",
    "close new file", "linkat", "renameat",       "unlinkat",     "ftruncate",
    "fchown",         "fchmod", "fsetxattr"};

const int kCrashed = 86;

struct Arming {
    Call fail = kNone;  // this call fails with fail_errno ...
    int fail_errno = EIO;
    int fail_times = -1;      // ... this many times (-1: every time)
    unsigned refused = 0;     // these calls (bits) fail with EACCES, as a policy refuses them
    unsigned left = 0;        // these calls (bits) the environment refuses itself
    bool no_proc = false;     // /proc is missing: nothing is named through /proc/self/fd
    long write_room = -1;     // bytes the disk takes in all; then ENOSPC (-1: no limit)
    bool no_tmpfile = false;  // the file system has no O_TMPFILE
    int crash_at = 0;         // the process exits at this counted call (0: never)
    int count = 0;
    int new_fd = -1;                 // the descriptor of the file created last
    std::vector<std::string> names;  // the names of the files created or linked
    std::vector<Call> trace;         // every counted call, in order
    // Each linkat, renameat, fchown, fchmod and fsetxattr passed on, and the
    // errno it came back with (0: done).
    std::vector<std::pair<Call, int>> answers;
    char writer = 0;          // 'A' or 'B': steps wait for their turn
    bool arrived = false;     // the writer reached its first step
    std::string shrink_path;  // DataFile_Read: this file shrinks ...
    off_t shrink_to = -1;     // ... to this size just before it is read
};

thread_local Arming *t_arm = nullptr;

// Two writers forced through one interleaving: the steps create, write and
// rename of each writer run in the order of g_schedule (one letter a step).
std::mutex g_turn_lock;
std::condition_variable g_turn_cv;
std::string g_schedule;
size_t g_turn = 0;
bool g_turn_lost = false;  // a writer waited in vain
// The writers that reached their first step: no step is taken before both
// have, so that each has looked at the target before the other changes it.
int g_arrived = 0;
const int kWriters = 2;

bool scheduled(Call c) { return c == kCreate || c == kWrite || c == kRename; }

// Waits for the writer's turn on construction; ends it on destruction.
class Turn {
  public:
    explicit Turn(Call c) : active_(t_arm != nullptr && t_arm->writer != 0 && scheduled(c)) {
        if (!active_) return;
        std::unique_lock<std::mutex> lock(g_turn_lock);
        const char me = t_arm->writer;
        if (!t_arm->arrived) {
            t_arm->arrived = true;
            g_arrived++;
            g_turn_cv.notify_all();
        }
        // Once a turn is lost, nobody waits any more.
        g_turn_cv.wait_for(lock, std::chrono::seconds(5), [me] {
            return g_turn_lost || (g_arrived == kWriters && g_turn < g_schedule.size() &&
                                   g_schedule[g_turn] == me);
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
    if ((a->refused & bit(c)) != 0) {
        errno = EACCES;
        return true;
    }
    if (a->fail == c && a->fail_times != 0) {
        if (a->fail_times > 0) a->fail_times--;
        errno = a->fail_errno;
        return true;
    }
    return false;
}

// What a call of a step that a policy may refuse came back with (rc), kept
// for the armed thread; the environment must refuse the calls left to it.
int answered(Call c, int rc) {
    Arming *a = t_arm;
    if (a == nullptr) return rc;
    const int err = rc == 0 ? 0 : errno;
    a->answers.push_back({c, err});
    if (rc == 0 && (a->left & bit(c)) != 0) {
        ADD_FAILURE() << kCallNames[c] << " went through, though the environment refuses it";
    }
    errno = err;
    return rc;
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
int __real_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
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
    if (t_arm->no_proc && strncmp(oldpath, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    int rc = answered(kLink, __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags));
    if (rc == 0) t_arm->names.push_back(newpath);
    return rc;
}

int __wrap_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    Turn turn(kRename);
    if (intercept(kRename)) return -1;
    return answered(kRename, __real_renameat(olddirfd, oldpath, newdirfd, newpath));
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
    return answered(kChown, __real_fchown(fd, owner, group));
}

int __wrap_fchmod(int fd, mode_t mode) {
    if (intercept(kChmod)) return -1;
    return answered(kChmod, __real_fchmod(fd, mode));
}

int __wrap_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    if (intercept(kSetAttr)) return -1;
    return answered(kSetAttr, __real_fsetxattr(fd, name, value, size, flags));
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
// An old file longer than a block: a write in place must cut it.
const std::string kLongOld = std::string(40, 'x');
const char kTarget[] = "lc128_encryption.dat";
const char kAttr[] = "user.keyvault.label";
const char kAttrValue[] = "kept";

// What the process may do, as an access policy grants it: the calls it
// refuses (EACCES), /proc, and the umask.
struct Policy {
    const char *name;
    unsigned refused;
    bool no_proc;
    bool no_tmpfile;
    mode_t umask;
};

const mode_t kUsualUmask = 022;

// clang-format off
const Policy kGranted     = {"(a) everything granted",      0,                        false, false, kUsualUmask};
const Policy kNoLink      = {"(b) link refused",            bit(kLink),               false, false, kUsualUmask};
const Policy kNoProc      = {"(b) /proc missing",           0,                        true,  false, kUsualUmask};
const Policy kNoTmpfile   = {"no O_TMPFILE",                0,                        false, true,  kUsualUmask};
const Policy kNoRename    = {"(c) link and rename refused", bit(kLink) | bit(kRename), false, false, kUsualUmask};
const Policy kNoSetattr   = {"(d) setattr refused",         kSetattrCalls,            false, false, kUsualUmask};
const Policy kNarrowUmask = {"(e) umask 0277",              0,                        false, false, 0277};
// clang-format on
const Policy kNoRenameNarrowUmask = {"(c) link and rename refused, (e) umask 0277",
                                     bit(kLink) | bit(kRename), false, false, 0277};

const Policy *const kPolicies[] = {&kGranted,  &kNoLink,    &kNoProc,     &kNoTmpfile,
                                   &kNoRename, &kNoSetattr, &kNarrowUmask};

// What the environment refuses on its own (HANDSET_REFUSE).
Policy environment_policy() {
    Policy p = {"environment", 0, false, false, kUsualUmask};
    const char *text = getenv("HANDSET_REFUSE");
    std::string list = text == nullptr ? "" : std::string(",") + text + ",";
    if (list.find(",link,") != std::string::npos) p.refused |= bit(kLink);
    if (list.find(",rename,") != std::string::npos) p.refused |= bit(kRename);
    if (list.find(",setattr,") != std::string::npos) p.refused |= kSetattrCalls;
    p.no_proc = list.find(",proc,") != std::string::npos;
    return p;
}

// A row's policy and the environment's together.
Policy effective(const Policy &row) {
    Policy env = environment_policy();
    Policy p = row;
    p.refused |= env.refused;
    p.no_proc = p.no_proc || env.no_proc;
    return p;
}

// How a policy writes an existing target: replaced by a new file, or in place.
bool replaces(const Policy &p) { return (p.refused & (bit(kRename) | kSetattrCalls)) == 0; }

// Refused every mode change, a new file keeps what the umask left: a row
// with a narrow umask then has nothing to show.
bool umask_keeps_its_mode(const Policy &row) {
    return row.umask != kUsualUmask && (effective(row).refused & bit(kChmod)) != 0;
}

// Whether a policy's temporary has a name from its creation.
bool named_from_the_start(const Policy &p) {
    return (p.refused & bit(kLink)) != 0 || p.no_proc || p.no_tmpfile;
}

// Whether the environment's refusals send a write another way than the row's
// own policy would (the rows that test a way are then skipped).
bool way_changed(const Policy &row, bool old_file) {
    const Policy p = effective(row);
    const bool renames = (p.refused & bit(kRename)) == 0;
    return replaces(p) != replaces(row) || named_from_the_start(p) != named_from_the_start(row) ||
           (!old_file && renames != ((row.refused & bit(kRename)) == 0));
}

// The replace way is taken here, as the tests of what it keeps need.
bool replacing_here() { return replaces(environment_policy()); }

// The row's refusals are the wrapper's to make; the environment's its own.
void arm_policy(Arming *a, const Policy &row) {
    Policy p = effective(row);
    a->refused = row.refused;
    a->left = p.refused & ~row.refused;
    a->no_proc = p.no_proc;
    a->no_tmpfile = p.no_tmpfile;
}

// The calling thread under a policy for one scope: its umask set, and the
// steps DataFile_Write was refused before forgotten.
class UnderPolicy {
  public:
    explicit UnderPolicy(const Policy &p) : umask_(umask(p.umask)) { DataFile_ForgetRefusals(); }
    ~UnderPolicy() {
        umask(umask_);
        DataFile_ForgetRefusals();
    }
    UnderPolicy(const UnderPolicy &) = delete;
    UnderPolicy &operator=(const UnderPolicy &) = delete;

  private:
    mode_t umask_;
};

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

// The process's open descriptors.
int open_fds() {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n;
}

ino_t inode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string attr_of(const std::string &path) {
    char value[64];
    ssize_t n = getxattr(path.c_str(), kAttr, value, sizeof value);
    return n < 0 ? "" : std::string(value, static_cast<size_t>(n));
}

bool is_temp_name(const std::string &name) {
    return name.rfind(std::string(kTarget) + ".tmp-", 0) == 0;
}

size_t count_of(const std::vector<Call> &trace, Call c) {
    return static_cast<size_t>(std::count(trace.begin(), trace.end(), c));
}

// An existing target: kLongOld, mode 0640, with an extended attribute.
void lay_old_target(const std::string &target) {
    write_file(target, kLongOld);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(target.c_str(), kAttr, kAttrValue, strlen(kAttrValue), 0), 0);
}

// Lets DataFile_Write find out what a policy refuses, writing a new and an
// existing file in the folder dir.
void prime(const Policy &row, const std::string &dir) {
    Arming a;
    arm_policy(&a, row);
    const std::string target = dir + "/primed.dat";
    for (int i = 0; i < 2; i++) ASSERT_EQ(write_armed(&a, target, kOther), 0);
}

// Each policy writes an existing and a new target, twice: the first write
// finds out what is refused, the second goes the way found at once.
TEST(DataFilePolicies, EachPolicyWritesAnExistingAndANewTargetWhole) {
    for (const Policy *row : kPolicies) {
        const Policy p = effective(*row);
        if (umask_keeps_its_mode(*row)) continue;
        for (bool old_file : {true, false}) {
            SCOPED_TRACE(std::string(row->name) +
                         (old_file ? ", existing target" : ", new target"));
            TempDir dir;
            UnderPolicy under(*row);
            const std::string target = dir.path() + "/" + kTarget;
            if (old_file) lay_old_target(target);
            ino_t before = inode(target);
            const int fds = open_fds();
            std::vector<Call> tried;
            int round = 0;
            for (const std::string *block : {&kNew, &kOther}) {
                SCOPED_TRACE(++round == 1 ? "first write" : "second write");
                Arming a;
                arm_policy(&a, *row);
                LogCapture log;
                ASSERT_EQ(write_armed(&a, target, *block), 0);
                EXPECT_TRUE(log.lines_with_tag(kTag).empty());
                EXPECT_EQ(hex(read_file(target)), hex(*block));
                EXPECT_EQ(mode_of(target), old_file ? 0640u : 0600u);
                EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget})
                    << "something is left beside the target";
                EXPECT_EQ(open_fds(), fds) << "a descriptor is left open";
                if (old_file) {
                    EXPECT_EQ(attr_of(target), kAttrValue) << "the attribute is lost";
                    if (replaces(p)) {
                        EXPECT_NE(inode(target), before) << "written in place";
                    } else {
                        EXPECT_EQ(inode(target), before) << "replaced";
                    }
                }
                before = inode(target);
                // What was refused once is not tried again.
                if (round == 1) tried = a.trace;
                for (Call c : {kLink, kRename, kChown}) {
                    if ((p.refused & bit(c)) != 0 && round == 2 && count_of(tried, c) > 0) {
                        EXPECT_EQ(count_of(a.trace, c), 0u) << kCallNames[c] << " tried again";
                    }
                }
                if (p.no_proc && round == 2) {
                    EXPECT_EQ(count_of(a.trace, kLink), 0u) << "named through /proc again";
                }
            }
        }
    }
}

// Under what the environment refuses (HANDSET_REFUSE; nothing where it is
// unset), an existing target twice, then a new one: each step the
// environment refuses is tried by the first write that needs it and comes
// back EACCES, and is not tried again; each other step is done where a way
// needs it (a setattr refused on the old file's owner leaves the new file's
// link and rename to show).
TEST(DataFilePolicies, StepsTheEnvironmentRefusesAreTriedOnceAndRefusedTheOthersDone) {
    const Policy env = environment_policy();
    if (env.no_proc) GTEST_SKIP() << "/proc is taken away by a preload, not the environment";
    TempDir dir;
    UnderPolicy under(kGranted);
    const std::string target = dir.path() + "/" + kTarget;
    const std::string fresh = dir.path() + "/fresh.dat";
    write_file(target, kOld);
    std::vector<std::pair<Call, int>> answers;
    for (const std::string *path : {&target, &target, &fresh}) {
        Arming a;
        arm_policy(&a, kGranted);
        ASSERT_EQ(write_armed(&a, *path, kNew), 0);
        EXPECT_EQ(hex(read_file(*path)), hex(kNew));
        answers.insert(answers.end(), a.answers.begin(), a.answers.end());
    }
    // clang-format off
    const struct {
        const char *step;
        unsigned calls;
    } rows[] = {
        {"link",    bit(kLink)},
        {"rename",  bit(kRename)},
        {"setattr", kSetattrCalls},
    };
    // clang-format on
    for (const auto &row : rows) {
        SCOPED_TRACE(row.step);
        std::vector<int> errs;
        for (const std::pair<Call, int> &answer : answers) {
            if ((row.calls & bit(answer.first)) != 0) errs.push_back(answer.second);
        }
        if ((env.refused & row.calls) != 0) {
            EXPECT_EQ(errs, std::vector<int>{EACCES}) << "tried once, and refused";
        } else {
            EXPECT_FALSE(errs.empty()) << "never tried";
            EXPECT_EQ(std::count(errs.begin(), errs.end(), 0), static_cast<long>(errs.size()))
                << "refused, though the environment does not refuse it";
        }
    }
}

TEST(DataFilePolicies, NoArgumentIs3AndNothingIsLogged) {
    TempDir dir;
    const std::string target = dir.path() + "/" + kTarget;
    LogCapture log;
    EXPECT_EQ(DataFile_Write(NULL, u8(kNew)), 3);
    EXPECT_EQ(DataFile_Write(target.c_str(), NULL), 3);
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

struct FailCase {
    const char *name;
    const Policy *policy;
    bool old_file;  // kOld there before (else no target)
    Call fail;
    long write_room;
    std::string line;
    std::string target_after;  // empty: no target after
};

TEST(DataFileFaults, EachFailingCallIs4WithItsLineAndLeavesNoTemporary) {
    const std::string kWriteError = "DataFile_Write file write error:16 16";
    const std::string kOpenError = "DataFile_Write file open error";
    const std::string kShort = kNew.substr(0, 5) + kOld.substr(5);
    // clang-format off
    const FailCase cases[] = {
        {"creating the new file",           &kGranted,   true,  kCreate,     -1, kOpenError,                             kOld},
        {"creating the named file",         &kNoTmpfile, true,  kCreate,     -1, kOpenError,                             kOld},
        {"a full disk",                     &kGranted,   true,  kNone,       0,  "DataFile_Write file write error:0 16", kOld},
        {"a disk full after 5 bytes",       &kGranted,   true,  kNone,       5,  "DataFile_Write file write error:5 16", kOld},
        {"a disk full after 5, named file", &kNoTmpfile, true,  kNone,       5,  "DataFile_Write file write error:5 16", kOld},
        {"fsync of the new file",           &kGranted,   true,  kSyncFile,   -1, kWriteError,                            kOld},
        {"fsync of the named file",         &kNoTmpfile, true,  kSyncFile,   -1, kWriteError,                            kOld},
        {"linkat naming the new file",      &kGranted,   true,  kLink,       -1, kWriteError,                            kOld},
        {"close of the new file",           &kGranted,   true,  kCloseNew,   -1, kWriteError,                            kOld},
        {"close of the named file",         &kNoTmpfile, true,  kCloseNew,   -1, kWriteError,                            kOld},
        {"renameat",                        &kGranted,   true,  kRename,     -1, kWriteError,                            kOld},
        {"renameat of the named file",      &kNoTmpfile, true,  kRename,     -1, kWriteError,                            kOld},
        {"renameat after a refused link",   &kNoLink,    true,  kRename,     -1, kWriteError,                            kOld},
        {"fsync of the folder",             &kGranted,   true,  kSyncFolder, -1, kWriteError,                            kNew},
        {"in place: a full disk after 5",   &kNoSetattr, true,  kNone,       5,  "DataFile_Write file write error:5 16", kShort},
        {"in place: ftruncate",             &kNoSetattr, true,  kTruncate,   -1, kWriteError,                            kNew},
        {"in place: fsync of the target",   &kNoSetattr, true,  kSyncTarget, -1, kWriteError,                            kNew},
        {"created: the create",             &kNoRename,  false, kCreate,     -1, kOpenError,                             ""},
        {"created: a full disk after 5",    &kNoRename,  false, kNone,       5,  "DataFile_Write file write error:5 16", ""},
        {"created: fsync of the new file",  &kNoRename,  false, kSyncFile,   -1, kWriteError,                            ""},
        {"created: close of the new file",  &kNoRename,  false, kCloseNew,   -1, kWriteError,                            ""},
        {"created: fsync of the folder",    &kNoRename,  false, kSyncFolder, -1, kWriteError,                            kNew},
    };
    // clang-format on
    const Policy env = environment_policy();
    for (const FailCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.policy->name);
        if (c.fail != kNone && (env.refused & bit(c.fail)) != 0) continue;  // never reached
        if (way_changed(*c.policy, c.old_file)) continue;
        TempDir dir;
        UnderPolicy under(*c.policy);
        // The way decided, the failure injected: the first write finds out
        // what is refused.
        if (c.policy->refused != 0) {
            TempDir scratch;
            prime(*c.policy, scratch.path());
        }
        const std::string target = dir.path() + "/" + kTarget;
        if (c.old_file) write_file(target, kOld);
        const int fds = open_fds();
        Arming a;
        arm_policy(&a, *c.policy);
        a.fail = c.fail;
        a.write_room = c.write_room;
        LogCapture log;
        EXPECT_EQ(write_armed(&a, target, kNew), 4);
        EXPECT_EQ(open_fds(), fds) << "a descriptor is left open";
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines({c.line}));
        if (c.target_after.empty()) {
            EXPECT_TRUE(list_dir(dir.path()).empty()) << "a file is left";
            continue;
        }
        EXPECT_EQ(hex(read_file(target)), hex(c.target_after));
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget}) << "a temporary is left";
        if (c.fail != kNone) {
            EXPECT_NE(std::find(a.trace.begin(), a.trace.end(), c.fail), a.trace.end())
                << kCallNames[c.fail] << " never called";
        }
    }
}

// An interrupted write is carried on, on each way.
TEST(DataFileFaults, AnInterruptedWriteIsCarriedOn) {
    for (const Policy *row : {&kGranted, &kNoSetattr, &kNoRename}) {
        for (bool old_file : {true, false}) {
            SCOPED_TRACE(std::string(row->name) +
                         (old_file ? ", existing target" : ", new target"));
            TempDir dir;
            UnderPolicy under(*row);
            const std::string target = dir.path() + "/" + kTarget;
            if (old_file) write_file(target, kOld);
            Arming a;
            arm_policy(&a, *row);
            a.fail = kWrite;
            a.fail_errno = EINTR;
            a.fail_times = 1;
            LogCapture log;
            EXPECT_EQ(write_armed(&a, target, kNew), 0);
            EXPECT_TRUE(log.lines_with_tag(kTag).empty());
            EXPECT_EQ(hex(read_file(target)), hex(kNew));
            EXPECT_EQ(a.fail_times, 0) << "no write interrupted";
        }
    }
}

TEST(DataFileFaults, TheNewFileIsDressedBeforeItIsWrittenAndSyncedBeforeItIsNamed) {
    for (const Policy *row : {&kGranted, &kNoTmpfile, &kNoLink, &kNarrowUmask}) {
        for (bool old_file : {true, false}) {
            SCOPED_TRACE(std::string(row->name) +
                         (old_file ? ", existing target" : ", new target"));
            if (way_changed(*row, old_file) || !replacing_here()) continue;
            TempDir dir;
            UnderPolicy under(*row);
            const std::string target = dir.path() + "/" + kTarget;
            if (old_file) lay_old_target(target);
            Arming a;
            arm_policy(&a, *row);
            ASSERT_EQ(write_armed(&a, target, kNew), 0);
            EXPECT_EQ(hex(read_file(target)), hex(kNew));
            // The last attempt: after a refused link, the named file's.
            auto at = [&a](Call c) {
                return std::find(a.trace.rbegin(), a.trace.rend(), c).base() - a.trace.begin() - 1;
            };
            const long end = static_cast<long>(a.trace.size());
            ASSERT_GE(at(kWrite), 0);
            ASSERT_GE(at(kSyncFile), 0) << "the new file is never synced";
            ASSERT_GE(at(kCloseNew), 0);
            ASSERT_GE(at(kRename), 0);
            ASSERT_GE(at(kSyncFolder), 0) << "the folder is never synced";
            EXPECT_LT(at(kWrite), at(kSyncFile));
            EXPECT_LT(at(kSyncFile), at(kCloseNew));
            EXPECT_LT(at(kCloseNew), at(kRename));
            EXPECT_LT(at(kRename), at(kSyncFolder));
            EXPECT_LT(at(kSyncFolder), end);
            if (old_file) {
                ASSERT_GE(at(kChown), 0);
                ASSERT_GE(at(kChmod), 0);
                ASSERT_GE(at(kSetAttr), 0);
                EXPECT_LT(at(kChown), at(kWrite)) << "the owner is set after the data";
                EXPECT_LT(at(kSetAttr), at(kWrite)) << "the attributes are set after the data";
                EXPECT_LT(at(kChmod), at(kWrite)) << "the mode is set after the data";
                EXPECT_LT(at(kChown), at(kChmod));
            } else if (row->umask != kUsualUmask) {
                ASSERT_GE(at(kChmod), 0) << "a new file keeps what the umask left";
                EXPECT_LT(at(kChmod), at(kWrite)) << "the mode is set after the data";
            }
            if (!named_from_the_start(effective(*row))) {
                ASSERT_GE(at(kLink), 0);
                EXPECT_LT(at(kSyncFile), at(kLink)) << "named before it was synced";
                EXPECT_LT(at(kLink), at(kRename));
            }
        }
    }
}

// A crash at each counted call of each way, one child process each, until a
// run gets through: the target is always the old file or the whole new one,
// never empty, and what stays beside it is only a temporary within its
// window (an unnamed one is named only once whole). A write that finds out
// what is refused goes through more calls than one that knows (primed).
struct CrashCase {
    const Policy *policy;
    bool old_file;
    bool primed;
    Call fail;  // fails with EPERM on every run (kChown: written in place)
};

// A new target made directly (no rename to be had) is empty between its
// creation and its write: no way without a rename or a link avoids that.
bool created_directly(const Policy &p, bool old_file) {
    return !old_file && (p.refused & bit(kRename)) != 0;
}

TEST(DataFileFaults, ACrashAtAnyCallLeavesTheOldFileOrTheWholeNewOne) {
    std::vector<CrashCase> cases;
    for (const Policy *p : {&kGranted, &kNoLink, &kNoProc, &kNoTmpfile, &kNoRename, &kNoSetattr}) {
        for (bool old_file : {true, false}) {
            cases.push_back({p, old_file, false, kNone});
            if (p->refused != 0 || p->no_proc) cases.push_back({p, old_file, true, kNone});
        }
    }
    cases.push_back({&kGranted, true, false, kChown});
    // A new target made directly, its mode to be set against the umask.
    cases.push_back({&kNoRenameNarrowUmask, false, true, kNone});
    for (const CrashCase &c : cases) {
        const Policy p = effective(*c.policy);
        if (umask_keeps_its_mode(*c.policy)) continue;
        SCOPED_TRACE(
            std::string(c.policy->name) + (c.old_file ? ", existing target" : ", new target") +
            (c.primed ? ", refusals known" : "") + (c.fail == kChown ? ", fchown EPERM" : ""));
        TempDir dir;
        TempDir scratch;
        UnderPolicy under(*c.policy);
        if (c.primed) prime(*c.policy, scratch.path());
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
                arm_policy(&a, *c.policy);
                a.crash_at = n;
                a.fail = c.fail;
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
                } else if (exists && !(created_directly(p, c.old_file) && now.empty())) {
                    EXPECT_EQ(hex(now), hex(kNew)) << "a new target that is not whole";
                }
                // A new key file that holds the block has its mode already.
                if (!c.old_file && now == kNew && (p.refused & bit(kChmod)) == 0) {
                    EXPECT_EQ(mode_of(target), 0600u) << "the block is in before the mode is set";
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
                if (!named_from_the_start(p)) {
                    EXPECT_EQ(hex(read_file(dir.path() + "/" + name)), hex(kNew))
                        << name << ": an unnamed file named before it was whole";
                }
            }
        }
        EXPECT_TRUE(done) << "no run got through";
        EXPECT_GE(crashes, 3) << "too few calls counted";
        // For the record (--gtest_output): the calls crashed at.
        ::testing::Test::RecordProperty(
            std::string(c.policy->name) + (c.old_file ? ", existing" : ", new") +
                (c.primed ? ", known" : "") + (c.fail == kChown ? ", fchown EPERM" : ""),
            crashes);
    }
}

// Writers A and B each take the steps of their way (create, write and
// rename; in place only the write; a direct create its create and write);
// every order of their steps is forced in turn. Both succeed, the block of
// the last step's writer is the file, nothing else stays in the folder.
void run_writer(char who, const std::string &path, const std::string &block, const Policy *p,
                int *rc) {
    Arming a;
    arm_policy(&a, *p);
    a.writer = who;
    *rc = write_armed(&a, path, block);
}

int steps_of(const Policy &p, bool old_file) {
    if (old_file && !replaces(p)) return 1;
    return created_directly(p, old_file) ? 2 : 3;
}

TEST(DataFileFaults, TwoWritersInEveryOrderOfTheirStepsLeaveTheLastOnesWholeBlock) {
    for (const Policy *row :
         {&kGranted, &kNoLink, &kNoProc, &kNoTmpfile, &kNoRename, &kNoSetattr}) {
        for (bool old_file : {true, false}) {
            const Policy p = effective(*row);
            const int steps = steps_of(p, old_file);
            std::vector<std::string> orders;
            std::string order = std::string(static_cast<size_t>(steps), 'A') +
                                std::string(static_cast<size_t>(steps), 'B');
            do {
                orders.push_back(order);
            } while (std::next_permutation(order.begin(), order.end()));
            ::testing::Test::RecordProperty(
                std::string(row->name) + (old_file ? ", existing" : ", new"),
                std::to_string(orders.size()) + " orders of " + std::to_string(steps) + "+" +
                    std::to_string(steps) + " steps");
            for (const std::string &o : orders) {
                SCOPED_TRACE(std::string(row->name) +
                             (old_file ? ", existing target " : ", new target ") + o);
                TempDir dir;
                TempDir scratch;
                UnderPolicy under(*row);
                prime(*row, scratch.path());
                const std::string target = dir.path() + "/" + kTarget;
                if (old_file) write_file(target, kOld);
                {
                    std::lock_guard<std::mutex> lock(g_turn_lock);
                    g_schedule = o;
                    g_turn = 0;
                    g_turn_lost = false;
                    g_arrived = 0;
                }
                int rc_a = -1;
                int rc_b = -1;
                std::thread a(run_writer, 'A', target, kNew, row, &rc_a);
                std::thread b(run_writer, 'B', target, kOther, row, &rc_b);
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
}

// No lock: writers running freely, each replacing the file with its own
// block, never mix their blocks.
TEST(DataFileFaults, WritersOfOneFileNeverMixTheirBlocks) {
    const int kRounds = 50;
    for (const Policy *row : {&kGranted, &kNoLink, &kNoRename}) {
        SCOPED_TRACE(row->name);
        TempDir dir;
        UnderPolicy under(*row);
        const std::string path = dir.path() + "/" + kTarget;
        std::atomic<int> failures{0};
        auto writer = [&](const std::string &block) {
            Arming a;
            arm_policy(&a, *row);
            for (int i = 0; i < kRounds; i++) {
                a.trace.clear();
                if (write_armed(&a, path, block) != 0) failures++;
                const std::string now = read_file(path);
                if (now != kNew && now != kOther) failures++;
            }
        };
        std::thread a(writer, kNew);
        std::thread b(writer, kOther);
        a.join();
        b.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{kTarget});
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

// The names this process's next temporaries take, from the name one write used.
std::vector<std::string> next_names(const std::string &used, unsigned count) {
    const std::string prefix = used.substr(0, used.rfind('.') + 1);
    const unsigned next = static_cast<unsigned>(std::stoul(used.substr(prefix.size()))) + 1;
    std::vector<std::string> names;
    for (unsigned i = 0; i < count; i++) names.push_back(prefix + std::to_string(next + i));
    return names;
}

// Names a leftover or another writer already holds are passed over, never
// opened, followed or removed; when every name a write may try is held, the
// write fails and removes none of them.
TEST(DataFileFaults, NamesAlreadyTakenBesideTheTargetAreLeftAlone) {
    if (!replacing_here()) GTEST_SKIP() << "files are written in place here";
    for (const Policy *row : {&kGranted, &kNoTmpfile}) {
        SCOPED_TRACE(row->name);
        TempDir dir;
        UnderPolicy under(*row);
        const std::string target = dir.path() + "/" + kTarget;
        const std::string victim = dir.path() + "/victim";
        write_file(target, kOld);
        write_file(victim, "victim");
        Arming first;
        arm_policy(&first, *row);
        ASSERT_EQ(write_armed(&first, target, kOther), 0);
        ASSERT_EQ(first.names.size(), 1u);
        std::vector<std::string> planted = next_names(first.names[0], 3);
        ASSERT_EQ(symlink(victim.c_str(), (dir.path() + "/" + planted[0]).c_str()), 0);
        write_file(dir.path() + "/" + planted[1], "a leftover");
        ASSERT_EQ(mkdir((dir.path() + "/" + planted[2]).c_str(), 0700), 0);

        Arming a;
        arm_policy(&a, *row);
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

        // Every name the next write may try is held.
        Arming probe;
        arm_policy(&probe, *row);
        ASSERT_EQ(write_armed(&probe, target, kOther), 0);
        ASSERT_EQ(probe.names.size(), 1u);
        std::vector<std::string> held = next_names(probe.names[0], 64);
        for (const std::string &name : held) write_file(dir.path() + "/" + name, "held");
        Arming full;
        arm_policy(&full, *row);
        log.clear();
        EXPECT_EQ(write_armed(&full, target, kNew), 4);
        EXPECT_EQ(hex(read_file(target)), hex(kOther));
        for (const std::string &name : held) {
            EXPECT_EQ(read_file(dir.path() + "/" + name), "held") << name << " taken or removed";
        }
        EXPECT_EQ(count_of(full.trace, kUnlink), 0u) << "a name of another writer removed";
    }
}

// What a crash, or someone else, may have left beside a target, at names
// other than this writer's next ones.
enum Planted { kStaleCopy, kLinkToAFile, kLinkToNowhere, kFolder };

struct BesideCase {
    const char *name;
    const char *entry;
    Planted planted;
};

TEST(DataFileFaults, WhateverLiesBesideTheTargetIsLeftAlone) {
    // clang-format off
    const BesideCase cases[] = {
        {"a leftover temporary",         "lc128_encryption.dat.tmp-1.0", kStaleCopy},
        {"a link at a temporary's name", "lc128_encryption.dat.tmp-1.1", kLinkToAFile},
        {"a link to nowhere",            "lc128_encryption.dat.tmp-1.2", kLinkToNowhere},
        {"a folder",                     "lc128_encryption.dat.tmp-1.3", kFolder},
        {"an older design's copy",       "lc128_encryption.dat.new",     kStaleCopy},
    };
    // clang-format on
    for (const BesideCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.path() + "/" + kTarget;
        const std::string entry = dir.path() + "/" + c.entry;
        const std::string victim = dir.path() + "/victim";
        write_file(target, "previous");
        std::vector<std::string> want = {kTarget, c.entry};
        if (c.planted == kStaleCopy) {
            write_file(entry, kLongOld);
        } else if (c.planted == kLinkToAFile || c.planted == kLinkToNowhere) {
            if (c.planted == kLinkToAFile) {
                write_file(victim, "victim");
                want.push_back("victim");
            }
            ASSERT_EQ(symlink(victim.c_str(), entry.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(entry.c_str(), 0700), 0);
        }
        LogCapture log;
        EXPECT_EQ(DataFile_Write(target.c_str(), u8(kNew)), 0);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
        EXPECT_EQ(hex(read_file(target)), hex(kNew));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(list_dir(dir.path()), want);
        struct stat st;
        ASSERT_EQ(lstat(entry.c_str(), &st), 0);
        if (c.planted == kStaleCopy) {
            EXPECT_EQ(read_file(entry), kLongOld);
        } else if (c.planted == kLinkToAFile) {
            EXPECT_EQ(read_file(victim), "victim");
        } else if (c.planted == kLinkToNowhere) {
            EXPECT_NE(access(victim.c_str(), F_OK), 0);
        }
    }
}

// A target reached through symbolic links is the file at their end, up to
// the kernel's own limit of 40; a loop, a missing folder or a folder at the
// name is an open error and changes nothing.
TEST(DataFileFaults, LinksAreFollowedToTheFileAtTheirEnd) {
    for (int links : {1, 2, 3, 40}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        TempDir dir;
        const std::string real = dir.path() + "/real.dat";
        write_file(real, kOld);
        std::string next = real;
        for (int i = links; i > 0; i--) {
            const std::string link = dir.path() + "/link" + std::to_string(i);
            ASSERT_EQ(symlink(next.c_str(), link.c_str()), 0);
            next = link;
        }
        LogCapture log;
        EXPECT_EQ(DataFile_Write(next.c_str(), u8(kNew)), 0);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
        EXPECT_EQ(hex(read_file(real)), hex(kNew));
        struct stat st;
        ASSERT_EQ(lstat(next.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    }
    TempDir dir;
    const std::string a = dir.path() + "/a";
    const std::string b = dir.path() + "/b";
    const std::string folder = dir.path() + "/lc128_decryption.dat";
    ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    write_file(folder + "/keep", "previous");
    for (const std::string &path : {a, dir.path() + "/missing/lc128.dat", folder}) {
        SCOPED_TRACE(path);
        const int fds = open_fds();
        LogCapture log;
        EXPECT_EQ(DataFile_Write(path.c_str(), u8(kNew)), 4);
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Write file open error"}));
        EXPECT_EQ(open_fds(), fds);
    }
    EXPECT_EQ(read_file(folder + "/keep"), "previous");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a", "b", "lc128_decryption.dat"}));
}

// A target with other names is replaced: they keep the old content.
TEST(DataFileFaults, AHardLinkedTargetIsReplacedAndItsOtherNamesKeepTheOldContent) {
    TempDir dir;
    const std::string target = dir.path() + "/" + kTarget;
    const std::string other = dir.path() + "/other-name";
    write_file(target, kOld);
    if (!replacing_here()) GTEST_SKIP() << "files are written in place here";
    if (link(target.c_str(), other.c_str()) != 0) GTEST_SKIP() << "link: " << strerror(errno);
    ASSERT_EQ(DataFile_Write(target.c_str(), u8(kNew)), 0);
    EXPECT_EQ(hex(read_file(target)), hex(kNew));
    EXPECT_EQ(hex(read_file(other)), hex(kOld));
}

// The replaced file keeps the old one's mode, owner, group and extended
// attributes; where one may not be set on the new file, the old one is
// written in place.
struct KeepCase {
    const char *name;
    int old_mode;  // -1: no old file
    Call refused;  // fails with EPERM
    bool no_tmpfile;
    mode_t mode_after;
    bool in_place;
};

TEST(DataFileFaults, TheReplacedFileKeepsModeOwnerGroupAndAttributes) {
    if (!replacing_here()) GTEST_SKIP() << "files are written in place here";
    // clang-format off
    const KeepCase cases[] = {
        {"a new target",                          -1,   kNone,    false, 0600, false},
        {"an old file of mode 0640",              0640, kNone,    false, 0640, false},
        {"an old file of mode 0604",              0604, kNone,    false, 0604, false},
        {"an old file of mode 0660",              0660, kNone,    false, 0660, false},
        {"an old file of mode 0640, named",       0640, kNone,    true,  0640, false},
        {"the owner may not be set",              0640, kChown,   false, 0640, true},
        {"the owner may not be set, named",       0640, kChown,   true,  0640, true},
        {"the mode may not be set",               0604, kChmod,   false, 0604, true},
        {"an attribute may not be set",           0640, kSetAttr, false, 0640, true},
        {"an attribute may not be set, named",    0640, kSetAttr, true,  0640, true},
    };
    // clang-format on
    for (const KeepCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        UnderPolicy under(kGranted);
        const std::string target = dir.path() + "/" + kTarget;
        struct stat before = {};
        if (c.old_mode >= 0) {
            lay_old_target(target);
            ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.old_mode)), 0);
            ASSERT_EQ(stat(target.c_str(), &before), 0);
        }
        const int fds = open_fds();
        Arming a;
        a.fail = c.refused;
        a.fail_errno = EPERM;
        a.no_tmpfile = c.no_tmpfile;
        LogCapture log;
        ASSERT_EQ(write_armed(&a, target, kNew), 0);
        EXPECT_EQ(open_fds(), fds) << "a descriptor is left open";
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
        EXPECT_EQ(attr_of(target), kAttrValue);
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
    if (!replacing_here()) GTEST_SKIP() << "files are written in place here";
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
