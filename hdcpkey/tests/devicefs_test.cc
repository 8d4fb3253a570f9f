// The lc128 exports on the handset's own paths under /data/hdcp. Runs inside
// the device-file-system sandbox as uid 1000, so permission bits apply; the
// FullDisk cases run in a sandbox of their own whose /data/hdcp is a small
// tmpfs (KEYVAULT_FULL_DISK=1).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "keyvault_test_util.h"

using handset_test::LogCapture;
using handset_test::read_file;
using handset_test::write_file;
using namespace keyvault_test;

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
    for (const std::string &name : entries()) unlink((std::string(kDir) + "/" + name).c_str());
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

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

TEST_F(DeviceFiles, RoundTripOnTheDevicePaths) {
    write_file(kPlain, kPlainBlock);
    LogCapture log;
    ASSERT_EQ(lib_Devevi_Data_Encryption(), 0);
    EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
    ASSERT_EQ(lib_Devevi_Data_Decryption(), 0);
    EXPECT_EQ(hex(read_file(kUnwrapped)), hex(kPlainBlock));
    EXPECT_EQ(entries(), (std::vector<std::string>{"lc128.dat", "lc128_decryption.dat",
                                                   "lc128_encryption.dat"}));
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

TEST_F(DeviceFiles, CopiesLeftByACrashAreReplacedByTheNextWrite) {
    // A crash between creating the temporary files and their renames left these.
    const std::string wrapped_new = std::string(kWrapped) + ".new";
    const std::string unwrapped_new = std::string(kUnwrapped) + ".new";
    write_file(kPlain, kPlainBlock);
    write_file(wrapped_new, "stale");
    write_file(unwrapped_new, kPlainBlock);
    ASSERT_EQ(chmod(wrapped_new.c_str(), 0644), 0);
    ASSERT_EQ(chmod(unwrapped_new.c_str(), 0644), 0);
    LogCapture log;
    ASSERT_EQ(lib_Devevi_Data_Encryption(), 0);
    ASSERT_EQ(lib_Devevi_Data_Decryption(), 0);
    EXPECT_EQ(hex(read_file(kWrapped)), hex(kWrappedBlock));
    EXPECT_EQ(hex(read_file(kUnwrapped)), hex(kPlainBlock));
    EXPECT_EQ(entries(), (std::vector<std::string>{"lc128.dat", "lc128_decryption.dat",
                                                   "lc128_encryption.dat"}));
    for (const char *path : {kWrapped, kUnwrapped}) {
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

TEST_F(DeviceFiles, ReadOnlyFolderKeepsThePreviousFile) {
    ASSERT_NE(getuid(), 0u) << "run as uid 1000 so that permission bits apply";
    write_file(kPlain, kPlainBlock);
    write_file(kWrapped, "previous");
    write_file(kUnwrapped, "previous too");
    ASSERT_EQ(chmod(kDir, 0555), 0);
    LogCapture log;
    EXPECT_EQ(lib_Devevi_Data_Encryption(), 4);
    EXPECT_EQ(lib_Devevi_Data_Decryption(), 4);  // reads "previous", cannot write
    EXPECT_EQ(log.lines_with_tag(kTag),
              error_lines({"DataFile_Write file open error", "DataFile_Write file open error"}));
    EXPECT_EQ(read_file(kWrapped), "previous");
    EXPECT_EQ(read_file(kUnwrapped), "previous too");
    EXPECT_EQ(entries().size(), 3u);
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
