// The lc128 exports on the handset's own paths under /data/hdcp: the home of
// the key files' tests in the sandbox. Runs inside the device-file-system
// sandbox as uid 1000, so permission bits apply; the FullDisk cases run in a
// sandbox of their own whose /data/hdcp is a small tmpfs (KEYVAULT_FULL_DISK=1).
// Where steps are refused (HANDSET_REFUSE, a comma list of link, rename,
// setattr and proc, set by whatever enforces the refusal), the expectations
// follow: an existing file is written in place where a rename or setting its
// attributes is refused. The calls such a policy may refuse (linkat, renameat,
// fchown, fchmod, fsetxattr) are wrapped at link time, passed on unchanged,
// so that a test sees what each came back with.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyvault_test_util.h"

using handset_test::LogCapture;
using handset_test::read_file;
using handset_test::write_file;
using namespace keyvault_test;

namespace {

// A call of the writer that an access policy may refuse, as the step it is
// ("link", "rename", "setattr"), and the errno it came back with (0: done).
struct Step {
    std::string step;
    int err;
};
std::vector<Step> *g_steps = nullptr;  // recording while set

int record(const char *step, int rc) {
    const int err = errno;
    if (g_steps != nullptr) g_steps->push_back({step, rc == 0 ? 0 : err});
    errno = err;
    return rc;
}

}  // namespace

extern "C" {
int __real_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags);
int __real_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_fchmod(int fd, mode_t mode);
int __real_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);

int __wrap_linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
    return record("link", __real_linkat(olddirfd, oldpath, newdirfd, newpath, flags));
}
int __wrap_renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
    return record("rename", __real_renameat(olddirfd, oldpath, newdirfd, newpath));
}
int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    return record("setattr", __real_fchown(fd, owner, group));
}
int __wrap_fchmod(int fd, mode_t mode) { return record("setattr", __real_fchmod(fd, mode)); }
int __wrap_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    return record("setattr", __real_fsetxattr(fd, name, value, size, flags));
}
}

namespace {

const char kDir[] = "/data/hdcp";
const char kPlain[] = "/data/hdcp/lc128.dat";
const char kWrapped[] = "/data/hdcp/lc128_encryption.dat";
const char kUnwrapped[] = "/data/hdcp/lc128_decryption.dat";
const std::string kKey = unhex("000102030405060708090a0b0c0d0e0f");
const std::string kPlainBlock = unhex("00112233445566778899aabbccddeeff");
const std::string kWrappedBlock = unhex("69c4e0d86a7b0430d8cdb78070b4c55a");

std::vector<std::string> entries() { return handset_test::list_dir(kDir); }

void clear_dir() {
    chmod(kDir, 0755);
    for (const std::string &name : entries())
        handset_test::remove_tree(std::string(kDir) + "/" + name);
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

// Whether HANDSET_REFUSE names the step.
bool refused(const char *step) {
    const char *text = getenv("HANDSET_REFUSE");
    std::string list = text == nullptr ? "" : std::string(",") + text + ",";
    return list.find(std::string(",") + step + ",") != std::string::npos;
}

// An existing key file is replaced by a new file, unless the process is
// refused the rename or the setting of its attributes: then written in place.
bool replaces() { return !refused("rename") && !refused("setattr"); }

ino_t inode(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_ino : 0;
}

mode_t mode_of(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whether the test itself may set modes (not where setting attributes is
// refused to every call of the process).
bool may_chmod() {
    const std::string probe = std::string(kDir) + "/probe";
    write_file(probe, "");
    bool ok = chmod(probe.c_str(), 0600) == 0;
    unlink(probe.c_str());
    return ok;
}

class DeviceFiles : public StandIns {
  protected:
    void SetUp() override {
        StandIns::SetUp();
        if (!exists(kDir)) {
            ASSERT_EQ(mkdir(kDir, 0755), 0);
        }
        clear_dir();
        handset_ctl_set(kCredMgr, "credential_hex", hex(kKey).c_str());
    }
    void TearDown() override {
        if (!exists(kDir)) mkdir(kDir, 0755);
        clear_dir();
        StandIns::TearDown();
    }
};

TEST_F(DeviceFiles, MissingFolderFailsAtTheFirstRead) {
    ASSERT_EQ(rmdir(kDir), 0);
    LogCapture log;
    EXPECT_EQ(lib_Devevi_Data_Encryption(), 4);
    EXPECT_EQ(lib_Devevi_Data_Decryption(), 4);
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Read file status get error",
                                                     "DataFile_Read file status get error"}));
    EXPECT_FALSE(exists(kDir)) << "the library never creates the folder";
    EXPECT_TRUE(calls(kCredMgr).empty());
}

TEST_F(DeviceFiles, PlainFileOfEachSize) {
    struct Case {
        int size;  // -1: no file
        int code;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {-1, 4, "DataFile_Read file status get error"},
        {0,  0, ""},
        {10, 0, ""},
        {16, 0, ""},
        {17, 3, "DataFile_Read file length over:17"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        clear_dir();
        std::string plain;
        for (int i = 0; i < c.size; i++) plain += static_cast<char>(0x30 + i);
        if (c.size >= 0) write_file(kPlain, plain);
        LogCapture log;
        EXPECT_EQ(lib_Devevi_Data_Encryption(), c.code);
        LogLines want;
        if (!c.line.empty()) want = error_lines({c.line});
        EXPECT_EQ(log.lines_with_tag(kTag), want);
        if (c.code != 0) {
            EXPECT_FALSE(exists(kWrapped));
            continue;
        }
        std::string padded = plain + std::string(16 - plain.size(), '\0');
        EXPECT_EQ(hex(read_file(kWrapped)), hex(aes(true, kKey, padded)));
        struct stat st;
        ASSERT_EQ(stat(kWrapped, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, getuid());
    }
}

TEST_F(DeviceFiles, WrappedFileOfEachSize) {
    // clang-format off
    const std::pair<int, int> cases[] = {
        {-1, 4},
        {0,  0},
        {10, 0},
        {16, 0},
        {17, 3},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        clear_dir();
        std::string wrapped = c.first < 0 ? "" : kWrappedBlock.substr(0, std::min(c.first, 16));
        if (c.first > 16) wrapped += std::string(c.first - 16, 'x');
        if (c.first >= 0) write_file(kWrapped, wrapped);
        EXPECT_EQ(lib_Devevi_Data_Decryption(), c.second);
        if (c.second == 0) {
            std::string padded = wrapped + std::string(16 - wrapped.size(), '\0');
            EXPECT_EQ(hex(read_file(kUnwrapped)), hex(aes(false, kKey, padded)));
        } else {
            EXPECT_FALSE(exists(kUnwrapped));
        }
    }
}

TEST_F(DeviceFiles, UnreadableSourceIsAnOpenErrorBeforeAnyCredential) {
    ASSERT_NE(getuid(), 0u) << "run as uid 1000 so that permission bits apply";
    if (!may_chmod()) GTEST_SKIP() << "the layout needs chmod, which is refused here";
    write_file(kPlain, kPlainBlock);
    write_file(kWrapped, kWrappedBlock);
    ASSERT_EQ(chmod(kPlain, 0), 0);
    ASSERT_EQ(chmod(kWrapped, 0), 0);
    LogCapture log;
    EXPECT_EQ(lib_Devevi_Data_Encryption(), 4);
    EXPECT_EQ(lib_Devevi_Data_Decryption(), 4);
    EXPECT_EQ(log.lines_with_tag(kTag),
              error_lines({"DataFile_Read file open error", "DataFile_Read file open error"}));
    EXPECT_TRUE(calls(kCredMgr).empty());
    ASSERT_EQ(chmod(kWrapped, 0600), 0);
    EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
    EXPECT_FALSE(exists(kUnwrapped));
}

// Wrap and unwrap onto new files, then again onto the files they made, under
// the usual umask and one that would leave the owner no write.
TEST_F(DeviceFiles, RoundTripOnTheDevicePaths) {
    for (mode_t mask : {022, 0277}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // Refused every mode change, a new file keeps what the umask left.
        if (mask != 022 && refused("setattr")) continue;
        clear_dir();
        write_file(kPlain, kPlainBlock);
        const mode_t saved = umask(mask);
        LogCapture log;
        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE(round == 1 ? "new files" : "existing files");
            const ino_t wrapped = inode(kWrapped);
            const ino_t unwrapped = inode(kUnwrapped);
            EXPECT_EQ(lib_Devevi_Data_Encryption(), 0);
            EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
            EXPECT_EQ(lib_Devevi_Data_Decryption(), 0);
            EXPECT_EQ(hex(read_file(kUnwrapped)), hex(kPlainBlock));
            EXPECT_EQ(mode_of(kWrapped), 0600u);
            EXPECT_EQ(mode_of(kUnwrapped), 0600u);
            if (round == 2) {
                EXPECT_EQ(inode(kWrapped) != wrapped, replaces());
                EXPECT_EQ(inode(kUnwrapped) != unwrapped, replaces());
            }
            EXPECT_EQ(entries(), (std::vector<std::string>{"lc128.dat", "lc128_decryption.dat",
                                                           "lc128_encryption.dat"}));
        }
        umask(saved);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    }
}

// A rewrite keeps the key file's extended attributes: on the new file where
// they may be set, else on the old one, written in place.
// Under the usual umask and one that leaves a new file without its owner's
// write, which setting an attribute takes.
TEST_F(DeviceFiles, ARewriteKeepsTheKeyFilesAttributes) {
    const char kName[] = "user.keyvault.label";
    for (mode_t mask : {022, 0277}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        clear_dir();
        write_file(kPlain, kPlainBlock);
        write_file(kWrapped, "previous");
        if (setxattr(kWrapped, kName, "kept", 4, 0) != 0) {
            GTEST_SKIP() << "no user attributes here: " << strerror(errno);
        }
        const ino_t before = inode(kWrapped);
        const mode_t saved = umask(mask);
        LogCapture log;
        EXPECT_EQ(lib_Devevi_Data_Encryption(), 0);
        umask(saved);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
        EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
        char value[16];
        ssize_t n = getxattr(kWrapped, kName, value, sizeof value);
        EXPECT_EQ(n < 0 ? std::string(strerror(errno)) : std::string(value, static_cast<size_t>(n)),
                  "kept");
        EXPECT_EQ(inode(kWrapped) != before, replaces());
        EXPECT_EQ(entries(), (std::vector<std::string>{"lc128.dat", "lc128_encryption.dat"}));
    }
}

TEST_F(DeviceFiles, LeftoversOfACrashStayAndTheNextWriteGoesAhead) {
    // A crash between naming a temporary file and its rename left these; no
    // writer removes a file it did not make.
    const std::string wrapped_left = std::string(kWrapped) + ".tmp-4242.0";
    const std::string unwrapped_left = std::string(kUnwrapped) + ".tmp-4242.1";
    write_file(kPlain, kPlainBlock);
    write_file(wrapped_left, "stale");
    write_file(unwrapped_left, kPlainBlock);
    LogCapture log;
    ASSERT_EQ(lib_Devevi_Data_Encryption(), 0);
    ASSERT_EQ(lib_Devevi_Data_Decryption(), 0);
    EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
    EXPECT_EQ(hex(read_file(kUnwrapped)), hex(kPlainBlock));
    EXPECT_EQ(read_file(wrapped_left), "stale");
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "lc128.dat", "lc128_decryption.dat", "lc128_decryption.dat.tmp-4242.1",
                             "lc128_encryption.dat", "lc128_encryption.dat.tmp-4242.0"}));
    for (const char *path : {kWrapped, kUnwrapped}) {
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

// What lies at the target's name, and what the caller may do with it and its
// folder, as uid 1000. "other" is a folder beside the target's.
enum Layout {
    kUnwritableTarget,              // a file of mode 0444
    kFolderAtTheName,               // a folder with an entry
    kFifoAtTheName,                 // a FIFO nobody reads
    kLinkToAFile,                   // an absolute link to other/real.dat
    kRelativeLink,                  // a relative link to other/real.dat
    kLinkToAMissingFile,            // a link to other/real.dat, which does not exist
    kWritableInAFixedFolder,        // a file of mode 0644 in a folder of mode 0555
    kMissingInAFixedFolder,         // no file, in a folder of mode 0555
    kUnwritableInAFixedFolder,      // a file of mode 0444 in a folder of mode 0555
    kWritableInAnUnreadableFolder,  // a file of mode 0644 in a folder of mode 0333
};

enum Outcome {
    kOpenError,  // 4, "DataFile_Write file open error", nothing changed
    kReplaced,   // 0, a new file with the old one's mode
    kInPlace,    // 0, the same file, new content
    kCreated,    // 0, a new file of mode 0600
};

struct TargetCase {
    const char *name;
    Layout layout;
    Outcome outcome;
    const char *written;  // the file that holds the block afterwards
    mode_t mode_after;
};

const char kOther[] = "/data/hdcp/other";
const char kReal[] = "/data/hdcp/other/real.dat";

void lay_out(Layout layout) {
    ASSERT_EQ(mkdir(kOther, 0755), 0);
    switch (layout) {
        case kUnwritableTarget:
        case kUnwritableInAFixedFolder:
            write_file(kWrapped, "previous");
            ASSERT_EQ(chmod(kWrapped, 0444), 0);
            break;
        case kFolderAtTheName:
            ASSERT_EQ(mkdir(kWrapped, 0755), 0);
            ASSERT_EQ(chmod(kWrapped, 0755), 0);
            write_file(std::string(kWrapped) + "/keep", "previous");
            break;
        case kFifoAtTheName:
            ASSERT_EQ(mkfifo(kWrapped, 0666), 0);
            ASSERT_EQ(chmod(kWrapped, 0666), 0);
            break;
        case kLinkToAFile:
            write_file(kReal, "previous");
            ASSERT_EQ(chmod(kReal, 0640), 0);
            ASSERT_EQ(symlink(kReal, kWrapped), 0);
            break;
        case kRelativeLink:
            write_file(kReal, "previous");
            ASSERT_EQ(chmod(kReal, 0640), 0);
            ASSERT_EQ(symlink("other/real.dat", kWrapped), 0);
            break;
        case kLinkToAMissingFile:
            ASSERT_EQ(symlink(kReal, kWrapped), 0);
            break;
        case kWritableInAFixedFolder:
        case kWritableInAnUnreadableFolder:
            write_file(kWrapped, "previous");
            ASSERT_EQ(chmod(kWrapped, 0644), 0);
            break;
        case kMissingInAFixedFolder:
            break;
    }
    if (layout == kWritableInAFixedFolder || layout == kMissingInAFixedFolder ||
        layout == kUnwritableInAFixedFolder) {
        ASSERT_EQ(chmod(kDir, 0555), 0);
    }
    if (layout == kWritableInAnUnreadableFolder) {
        ASSERT_EQ(chmod(kDir, 0333), 0);
    }
}

struct Snapshot {
    bool exists = false;
    mode_t type = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    std::string content;
};

Snapshot snapshot(const char *path) {
    Snapshot s;
    struct stat st;
    s.exists = lstat(path, &st) == 0;
    if (!s.exists) return s;
    s.type = st.st_mode & S_IFMT;
    s.inode = st.st_ino;
    s.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) s.content = read_file(path);
    return s;
}

TEST_F(DeviceFiles, WhatLiesAtTheTargetsNameDecidesHowItIsWritten) {
    ASSERT_NE(getuid(), 0u) << "run as uid 1000 so that permission bits apply";
    if (!may_chmod()) GTEST_SKIP() << "the layouts need chmod, which is refused here";
    // clang-format off
    const TargetCase cases[] = {
        {"an unwritable target",                   kUnwritableTarget,             kOpenError, kWrapped, 0444},
        {"a folder at the name",                   kFolderAtTheName,              kOpenError, kWrapped, 0755},
        {"a FIFO at the name",                     kFifoAtTheName,                kOpenError, kWrapped, 0666},
        {"a link to a file in another folder",     kLinkToAFile,                  kReplaced,  kReal,    0640},
        {"a relative link",                        kRelativeLink,                 kReplaced,  kReal,    0640},
        {"a link to a missing file",               kLinkToAMissingFile,           kCreated,   kReal,    0600},
        {"a writable target in a fixed folder",    kWritableInAFixedFolder,       kInPlace,   kWrapped, 0644},
        {"a missing target in a fixed folder",     kMissingInAFixedFolder,        kOpenError, kWrapped, 0},
        {"an unwritable target in a fixed folder", kUnwritableInAFixedFolder,     kOpenError, kWrapped, 0444},
        {"a target in an unreadable folder",       kWritableInAnUnreadableFolder, kReplaced,  kWrapped, 0644},
    };
    // clang-format on
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.name);
        clear_dir();
        lay_out(c.layout);
        // Refused a rename or the old file's attributes, a file is written in place.
        const Outcome outcome = c.outcome == kReplaced && !replaces() ? kInPlace : c.outcome;
        const Snapshot link_before = snapshot(kWrapped);
        const Snapshot before = snapshot(c.written);
        LogCapture log;
        EXPECT_EQ(DataFile_Write(kWrapped, reinterpret_cast<const uint8_t *>(kWrappedBlock.data())),
                  outcome == kOpenError ? 4 : 0);
        chmod(kDir, 0755);
        const Snapshot after = snapshot(c.written);
        const Snapshot link_after = snapshot(kWrapped);
        if (outcome == kOpenError) {
            EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Write file open error"}));
            EXPECT_EQ(after.exists, before.exists);
            EXPECT_EQ(after.type, before.type);
            EXPECT_EQ(after.inode, before.inode);
            EXPECT_EQ(after.content, before.content);
            EXPECT_EQ(after.mode, c.mode_after);
        } else {
            EXPECT_TRUE(log.lines_with_tag(kTag).empty());
            EXPECT_EQ(hex(after.content), hex(kWrappedBlock));
            EXPECT_EQ(after.type, static_cast<mode_t>(S_IFREG));
            EXPECT_EQ(after.mode, c.mode_after);
            if (outcome == kInPlace) {
                EXPECT_EQ(after.inode, before.inode) << "replaced";
            } else if (outcome == kReplaced) {
                EXPECT_NE(after.inode, before.inode) << "written in place";
            }
        }
        if (std::string(c.written) != kWrapped) {
            EXPECT_EQ(link_after.type, static_cast<mode_t>(S_IFLNK)) << "the link was replaced";
            EXPECT_EQ(link_after.inode, link_before.inode);
        }
        // Nothing else is left in either folder.
        std::vector<std::string> want = {"other"};
        if (link_after.exists) want.push_back("lc128_encryption.dat");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries(), want);
        std::vector<std::string> others;
        if (std::string(c.written) == kReal && after.exists) others.push_back("real.dat");
        EXPECT_EQ(handset_test::list_dir(kOther), others);
    }
}

// Each step that the environment refuses (HANDSET_REFUSE) is tried by the
// first write that needs it and comes back refused: EACCES, or ENOENT for a
// link through a /proc that is not there; it is not tried again by the next
// writes. Each step not refused is done where a way needs it. Two writes over
// an existing file, then a new one: a setattr refused on the old file's owner
// leaves the new file's link and rename to show.
TEST_F(DeviceFiles, RefusedStepsAreTriedOnceAndRefusedTheOthersDone) {
    write_file(kPlain, kPlainBlock);
    write_file(kWrapped, "previous");
    DataFile_ForgetRefusals();
    std::vector<Step> steps;
    g_steps = &steps;
    const int first = lib_Devevi_Data_Encryption();
    const int again = lib_Devevi_Data_Encryption();
    const int fresh = lib_Devevi_Data_Decryption();
    g_steps = nullptr;
    EXPECT_EQ(first, 0);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
    EXPECT_EQ(hex(read_file(kUnwrapped)), hex(kPlainBlock));
    struct Row {
        const char *step;
        bool refused;
        int err;  // of the refused try
    };
    // clang-format off
    const Row rows[] = {
        {"link",    refused("link") || refused("proc"), refused("link") ? EACCES : ENOENT},
        {"rename",  refused("rename"),                  EACCES},
        {"setattr", refused("setattr"),                 EACCES},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.step);
        std::vector<int> answers;
        for (const Step &s : steps) {
            if (s.step == row.step) answers.push_back(s.err);
        }
        if (row.refused) {
            EXPECT_EQ(answers, std::vector<int>{row.err}) << "tried once, and refused";
        } else {
            EXPECT_FALSE(answers.empty()) << "never tried";
            EXPECT_EQ(std::count(answers.begin(), answers.end(), 0),
                      static_cast<long>(answers.size()))
                << "refused, though the environment does not refuse it";
        }
    }
}

TEST_F(DeviceFiles, CredentialFailureKeepsThePreviousFile) {
    write_file(kPlain, kPlainBlock);
    write_file(kWrapped, "previous");
    handset_ctl_set(kCredMgr, "open_session_fail", "1");
    EXPECT_EQ(lib_Devevi_Data_Encryption(), 10);
    EXPECT_EQ(read_file(kWrapped), "previous");
}

class FullDisk : public DeviceFiles {
  protected:
    void SetUp() override {
        if (getenv("KEYVAULT_FULL_DISK") == NULL) {
            GTEST_SKIP() << "needs a small tmpfs on /data/hdcp";
        }
        DeviceFiles::SetUp();
    }
    // Fills the file system, so that no further byte fits.
    void Fill() {
        int fd = open("/data/hdcp/filler", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        char chunk[512];
        memset(chunk, 0, sizeof chunk);
        while (write(fd, chunk, sizeof chunk) > 0) {
        }
        while (write(fd, chunk, 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
};

TEST_F(FullDisk, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
    write_file(kPlain, kPlainBlock);
    write_file(kWrapped, kWrappedBlock);
    write_file(kUnwrapped, "previous");
    Fill();
    LogCapture log;
    EXPECT_EQ(lib_Devevi_Data_Encryption(), 4);
    EXPECT_EQ(lib_Devevi_Data_Decryption(), 4);
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Write file write error:0 16",
                                                     "DataFile_Write file write error:0 16"}));
    EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
    EXPECT_EQ(read_file(kUnwrapped), "previous");
    EXPECT_EQ(entries(), (std::vector<std::string>{"filler", "lc128.dat", "lc128_decryption.dat",
                                                   "lc128_encryption.dat"}));

    // Room again: the same call succeeds.
    unlink("/data/hdcp/filler");
    EXPECT_EQ(lib_Devevi_Data_Decryption(), 0);
    EXPECT_EQ(hex(read_file(kUnwrapped)), hex(kPlainBlock));
}

}  // namespace
