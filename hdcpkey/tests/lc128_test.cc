// lc128: the AES block operations, the key-file reader on temporary files, the
// wrap/unwrap path on temporary files and the built-in block of each mode (the
// key-file writer's unit tests are in datafile_faults_test.cc).
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "keyvault_test_util.h"

using handset_test::LogCapture;
using handset_test::read_file;
using handset_test::TempDir;
using handset_test::write_file;
using namespace keyvault_test;

namespace {

// The example of FIPS-197 (appendix C.1).
const std::string kFipsKey = unhex("000102030405060708090a0b0c0d0e0f");
const std::string kFipsPlain = unhex("00112233445566778899aabbccddeeff");
const std::string kFipsCipher = unhex("69c4e0d86a7b0430d8cdb78070b4c55a");
const std::string kLiveKey = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kDebugKey = unhex("603deb1015ca71be2b73aef0857d7781");
const uint8_t kUntouched = 0xA5;

// Checks both directions against a known answer: encrypting kFipsPlain under kFipsKey must give
// kFipsCipher, decrypting that must give kFipsPlain back, and a successful call must log nothing
// under kTag.
TEST(AesBlock, FipsExampleBothDirections) {
    uint8_t out[16];
    LogCapture log;
    memset(out, 0, sizeof out);
    ASSERT_EQ(Encryption_Data(u8(kFipsPlain), out, u8(kFipsKey), 16), 0);
    EXPECT_EQ(hex(bytes(out, 16)), hex(kFipsCipher));
    // The buffer is zeroed again so the encrypted result left in it cannot satisfy the decryption
    // check.
    memset(out, 0, sizeof out);
    ASSERT_EQ(Decryption_Data(u8(kFipsCipher), out, u8(kFipsKey), 16), 0);
    EXPECT_EQ(hex(bytes(out, 16)), hex(kFipsPlain));
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

// Per the table, a length of zero or below, down to INT_MIN, is an argument error (3) in both
// directions. Any other length but 16 gets a code that depends on the direction: 5 when
// encrypting, 6 when decrypting.
TEST(AesBlock, KeyLengthAndArgumentsAreChecked) {
    struct Case {
        int length;
        int wrap_code;
        int unwrap_code;
    };
    // clang-format off
    const Case cases[] = {
        {0,               3, 3},
        {-1,              3, 3},
        {-2147483647 - 1, 3, 3},
        {1,               5, 6},
        {15,              5, 6},
        {17,              5, 6},
        {32,              5, 6},
        {64,              5, 6},
    };
    // clang-format on
    const std::string key(64, '\x11');
    // Both calls share one out buffer that must still hold kUntouched afterwards, so neither a
    // refused encryption nor a refused decryption may write part of a block. The key string is 64
    // bytes long, so no length in the table runs past it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        uint8_t out[16];
        memset(out, kUntouched, sizeof out);
        LogCapture log;
        EXPECT_EQ(Encryption_Data(u8(kFipsPlain), out, u8(key), c.length), c.wrap_code);
        EXPECT_EQ(Decryption_Data(u8(kFipsPlain), out, u8(key), c.length), c.unwrap_code);
        EXPECT_EQ(bytes(out, 16), std::string(16, static_cast<char>(kUntouched)));
        LogLines want;
        // Only the positive wrong lengths log, one line per direction in call order: length 32
        // gives "Encryption_Data:Keylength Error:32" and then the Decryption_Data line. The code-3
        // cases must stay silent.
        if (c.wrap_code == 5) {
            want = error_lines({"Encryption_Data:Keylength Error:" + std::to_string(c.length),
                                "Decryption_Data:Keylength Error:" + std::to_string(c.length)});
        }
        EXPECT_EQ(log.lines_with_tag(kTag), want);
    }
    uint8_t out[16];
    LogCapture log;
    // A null input, output or key pointer gives 3 in either direction, without any log line.
    EXPECT_EQ(Decryption_Data(NULL, out, u8(kFipsKey), 16), 3);
    EXPECT_EQ(Decryption_Data(u8(kFipsPlain), NULL, u8(kFipsKey), 16), 3);
    EXPECT_EQ(Decryption_Data(u8(kFipsPlain), out, NULL, 16), 3);
    EXPECT_EQ(Decryption_Data(u8(kFipsPlain), out, NULL, 32), 3);  // the null pointer decides
    EXPECT_EQ(Encryption_Data(NULL, out, u8(kFipsKey), 16), 3);
    EXPECT_EQ(Encryption_Data(u8(kFipsPlain), NULL, u8(kFipsKey), 16), 3);
    EXPECT_EQ(Encryption_Data(u8(kFipsPlain), out, NULL, 16), 3);
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

TEST(DataFile, ReadTakesUpTo16BytesAndLeavesTheRest) {
    TempDir dir;
    const std::string path = dir.path() + "/lc128.dat";
    struct Case {
        size_t size;
        int code;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {0,    0, ""},
        {1,    0, ""},
        {10,   0, ""},
        {16,   0, ""},
        {17,   3, "DataFile_Read file length over:17"},
        {4096, 3, "DataFile_Read file length over:4096"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::string content;
        // The content counts up from byte 1, so a shifted or truncated copy shows up as a
        // mismatch.
        for (size_t i = 0; i < c.size; i++) content += static_cast<char>(i + 1);
        write_file(path, content);
        uint8_t block[16];
        memset(block, kUntouched, sizeof block);
        LogCapture log;
        EXPECT_EQ(DataFile_Read(path.c_str(), block), c.code);
        std::string want = std::string(16, static_cast<char>(kUntouched));
        // On success only the first size bytes are replaced and the rest keep kUntouched, so the
        // reader does not zero-fill the tail. The zero padding that the Lc128 tests expect
        // therefore has to be applied outside DataFile_Read. On a length failure the whole block
        // stays untouched.
        if (c.code == 0) want.replace(0, c.size, content);
        EXPECT_EQ(hex(bytes(block, 16)), hex(want));
        LogLines lines;
        if (!c.line.empty()) lines = error_lines({c.line});
        EXPECT_EQ(log.lines_with_tag(kTag), lines);
    }

    uint8_t block[16];
    LogCapture log;
    // A missing file gives 4 with its own error line, which keeps it apart from the length error
    // 3.
    EXPECT_EQ(DataFile_Read((dir.path() + "/missing.dat").c_str(), block), 4);
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Read file status get error"}));
}

TEST(DataFile, AFifoInThePlaceOfTheFileDoesNotStall) {
    TempDir dir;
    const std::string path = dir.path() + "/lc128.dat";
    // A FIFO stands where the file is expected. A plain blocking open of a FIFO with no writer
    // waits, so the call returning 0 at all shows that the reader does not block there.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    uint8_t block[16];
    memset(block, kUntouched, sizeof block);
    EXPECT_EQ(DataFile_Read(path.c_str(), block), 0);  // no writer: it reads as empty
    EXPECT_EQ(bytes(block, 16), std::string(16, static_cast<char>(kUntouched)));
}

TEST(DataFile, ReadJudgesTheFullSizeOfAHugeFile) {
    TempDir dir;
    const std::string path = dir.path() + "/lc128.dat";
    // Sizes whose low 32 bits are 1 and 0x7fffffff + 2: a 32-bit view would take them for small.
    const struct {
        off_t size;
        const char *shown;
    } cases[] = {
        // clang-format off
        {(static_cast<off_t>(1) << 32) + 1, "2147483647"},
        {(static_cast<off_t>(1) << 31),     "2147483647"},
        {(static_cast<off_t>(1) << 31) - 1, "2147483647"},
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate grows the file without writing data, so a 4 GiB file costs almost no disk.
        // Where the file system refuses that size, the test is skipped rather than failed.
        if (ftruncate(fd, c.size) != 0) {
            close(fd);
            GTEST_SKIP() << "this file system takes no sparse file of that size";
        }
        close(fd);
        uint8_t block[16];
        memset(block, kUntouched, sizeof block);
        LogCapture log;
        // For every case the logged length is clamped to 2147483647. A view that kept only the low
        // 32 bits would see 2^32+1 as 1 and accept it as a short file.
        EXPECT_EQ(DataFile_Read(path.c_str(), block), 3);
        EXPECT_EQ(block[0], kUntouched);
        EXPECT_EQ(log.lines_with_tag(kTag),
                  error_lines({std::string("DataFile_Read file length over:") + c.shown}));
    }
}

// Each test gets its own TempDir. Wrap passes 1 and Unwrap passes 0 as the mode argument of
// Lc128_Transform_File.
class Lc128 : public StandIns {
  protected:
    std::string in() const { return dir_.path() + "/in.dat"; }
    std::string out() const { return dir_.path() + "/out.dat"; }
    int Wrap() { return Lc128_Transform_File(1, in().c_str(), out().c_str()); }
    int Unwrap() { return Lc128_Transform_File(0, in().c_str(), out().c_str()); }
    void UseKey(const std::string &key) {
        handset_ctl_set(kCredMgr, "credential_hex", hex(key).c_str());
    }
    TempDir dir_;
};

TEST_F(Lc128, WrapAndUnwrapTheFipsExampleThroughTheFiles) {
    UseKey(kFipsKey);
    LogCapture log;
    write_file(in(), kFipsPlain);
    ASSERT_EQ(Wrap(), 0);
    EXPECT_EQ(hex(read_file(out())), hex(kFipsCipher));
    write_file(in(), kFipsCipher);
    ASSERT_EQ(Unwrap(), 0);
    EXPECT_EQ(hex(read_file(out())), hex(kFipsPlain));
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

// The expected blocks are recomputed through EVP under the key of each mode: the live key in mode
// 1, the debug key in mode 0. This shows which device key the transform fetched.
TEST_F(Lc128, ShortFilesArePaddedWithZeros) {
    SeedKeys(kLiveKey, kDebugKey);
    for (int mode : {1, 0}) {
        SetMode(mode);
        const std::string &key = mode == 1 ? kLiveKey : kDebugKey;
        for (size_t size : {0u, 10u, 16u}) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(size));
            // For example, size 10 writes 10 bytes and expects the encryption of those bytes plus
            // 6 zeros. Unwrapping the 16-byte result gives the padded block, not the 10-byte file.
            // Size 0 wraps an all-zero block.
            std::string plain = kFipsPlain.substr(0, size);
            std::string padded = plain + std::string(16 - size, '\0');
            write_file(in(), plain);
            ASSERT_EQ(Wrap(), 0);
            std::string wrapped = read_file(out());
            EXPECT_EQ(hex(wrapped), hex(aes(true, key, padded)));
            write_file(in(), wrapped);
            ASSERT_EQ(Unwrap(), 0);
            EXPECT_EQ(hex(read_file(out())), hex(padded));
        }
    }
}

TEST_F(Lc128, ModeIsAskedBeforeTheFileAndFileErrorsComeFirst) {
    SeedKeys(kLiveKey, kDebugKey);
    LogCapture log;
    // The secure mode has already been asked once while the credential manager was never asked. So
    // the order is mode first, then the file, and the device key only after a good read.
    EXPECT_EQ(Wrap(), 4);  // no input file
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Read file status get error"}));
    EXPECT_EQ(calls(kSecureMode), Lines{"SecGetSecureMode -> 0 mode=1"});
    EXPECT_TRUE(calls(kCredMgr).empty());

    // A 17-byte file fails in the reader with 3 before any credential call. The access check
    // confirms that no output file was created.
    write_file(in(), std::string(17, 'x'));
    log.clear();
    EXPECT_EQ(Unwrap(), 3);
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"DataFile_Read file length over:17"}));
    EXPECT_TRUE(calls(kCredMgr).empty());
    EXPECT_EQ(access(out().c_str(), F_OK), -1);
}

TEST_F(Lc128, WrongKeyLengthIs5WrappingAnd6Unwrapping) {
    UseKey(std::string(32, '\x07'));
    write_file(in(), kFipsPlain);
    LogCapture log;
    // A 32-byte credential gets as far as the AES step: the transform passes on 5 or 6 from the
    // block functions and writes no output file.
    EXPECT_EQ(Wrap(), 5);
    EXPECT_EQ(Unwrap(), 6);
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"Encryption_Data:Keylength Error:32",
                                                     "Decryption_Data:Keylength Error:32"}));
    EXPECT_EQ(access(out().c_str(), F_OK), -1);
}

TEST_F(Lc128, CredentialFailureLeavesTheOutputUntouched) {
    // clang-format off
    const std::pair<const char *, int> failures[] = {
        {"initialize_fail",     9},
        {"open_session_fail",   10},
        {"get_credential_fail", 11},
        {"close_session_fail",  12},
        {"credential_null",     13},
    };
    // clang-format on
    write_file(in(), kFipsPlain);
    write_file(out(), "previous output");
    for (const auto &f : failures) {
        SCOPED_TRACE(f.first);
        // The reset runs before each case so that only the current failure switch is set. The key
        // is scripted again afterwards.
        handset_ctl_reset(NULL);
        UseKey(kFipsKey);
        handset_ctl_set(kCredMgr, f.first, "1");
        EXPECT_EQ(Wrap(), f.second);
        EXPECT_EQ(Unwrap(), f.second);
        // The earlier content of the output file survives every failing Wrap and Unwrap.
        EXPECT_EQ(read_file(out()), "previous output");
    }
}

class DataRead : public StandIns {};

TEST_F(DataRead, ShortOrNullBufferIs3WithoutAskingAnyone) {
    uint8_t buf[16];
    memset(buf, kUntouched, sizeof buf);
    LogCapture log;
    EXPECT_EQ(lib_Devevi_Data_Read(buf, 15), 3);
    EXPECT_EQ(lib_Devevi_Data_Read(buf, 0), 3);
    EXPECT_EQ(lib_Devevi_Data_Read(buf, -16), 3);
    EXPECT_EQ(lib_Devevi_Data_Read(NULL, 16), 3);
    EXPECT_EQ(bytes(buf, 16), std::string(16, static_cast<char>(kUntouched)));
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    EXPECT_TRUE(calls(kSecureMode).empty());
    EXPECT_TRUE(calls(kCredMgr).empty());
}

TEST_F(DataRead, UnwrapsTheBlockOfTheModeUnderItsKey) {
    SeedKeys(kLiveKey, kDebugKey);
    // The expected results come from decrypting each built-in block under its mode's device key
    // through EVP, not through the library.
    const std::string live = aes(false, kLiveKey, bytes(_LC128_Live_Live, 16));
    const std::string debug = aes(false, kDebugKey, bytes(_LC128_Test_Debug, 16));
    struct Case {
        const char *mode;
        bool fail;
        int length;
        const std::string *want;
        bool live;
    };
    // clang-format off
    const Case cases[] = {
        {"1", false, 16,  &live,  true},
        {"1", false, 100, &live,  true},
        {"0", false, 16,  &debug, false},
        {"2", false, 17,  &debug, false},
        {"1", true,  16,  &debug, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + std::to_string(c.length));
        handset_ctl_set(kSecureMode, "mode", c.mode);
        handset_ctl_set(kSecureMode, "get_secure_mode_fail", c.fail ? "1" : "0");
        // The credential call record is removed so that each case's record holds only its own
        // session.
        remove((root_.path() + "/" + kCredMgr + "/calls").c_str());
        uint8_t buf[100];
        memset(buf, kUntouched, sizeof buf);
        LogCapture log;
        ASSERT_EQ(lib_Devevi_Data_Read(buf, c.length), 0);
        EXPECT_EQ(hex(bytes(buf, 16)), hex(*c.want));
        EXPECT_EQ(bytes(buf + 16, 84), std::string(84, static_cast<char>(kUntouched)));
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
        // Every case runs exactly one full credential session, asking for the live or the debug
        // key id.
        EXPECT_EQ(calls(kCredMgr), good_session(c.live));
    }
}

// A 32-byte credential gives 6, the unwrap key-length code. A failing close or get gives 12 or 11,
// and a credential length of 65 gives 15. In every case the buffer keeps kUntouched.
TEST_F(DataRead, FailureWritesNothing) {
    // clang-format off
    const std::pair<std::string, int> cases[] = {
        {"credential_hex=" + hex(std::string(32, '\x01')), 6},
        {"close_session_fail=1",                           12},
        {"get_credential_fail=1",                          11},
        {"credential_length=65",                           15},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        handset_ctl_reset(NULL);
        handset_ctl_set(kCredMgr, "credential_hex", hex(kLiveKey).c_str());
        // set_controls takes the "name=value" text of each case, applied on top of the live key
        // scripted just above.
        handset_test::set_controls(kCredMgr, c.first);
        uint8_t buf[16];
        memset(buf, kUntouched, sizeof buf);
        EXPECT_EQ(lib_Devevi_Data_Read(buf, sizeof buf), c.second);
        EXPECT_EQ(bytes(buf, 16), std::string(16, static_cast<char>(kUntouched)));
    }
}

// Compares the compiled key ids, blocks and access string with the source tree's test-only
// key-material file; uuid_digits strips the dashes first. It then seeds the paired device keys and
// expects lib_Devevi_Data_Read to give lc128_live in mode 1 and lc128_debug in mode 0.
TEST_F(DataRead, LabelledTestSetIsConsistent) {
    const std::string base = handset_test::source_dir() + "/hdcpkey/keymaterial/test-only";
    auto material = key_material_fields(base + ".keymaterial");
    auto device = key_material_fields(base + ".devicekeys");
    // A differing live key id means other key material was compiled in, so the rest would not
    // apply and the test is skipped.
    if (uuid_digits(material["g_hdcp_live_key_id"]) != hex(bytes(g_hdcp_live_key_id, 16))) {
        GTEST_SKIP() << "this build compiles other key material";
    }
    EXPECT_EQ(uuid_digits(material["g_hdcp_debug_key_id"]), hex(bytes(g_hdcp_debug_key_id, 16)));
    EXPECT_EQ(material["_LC128_Live_Live"], hex(bytes(_LC128_Live_Live, 16)));
    EXPECT_EQ(material["_LC128_Test_Debug"], hex(bytes(_LC128_Test_Debug, 16)));
    EXPECT_EQ(material["access_string"], access_text());
    SeedKeys(unhex(device["live_device_key"]), unhex(device["debug_device_key"]));
    for (int mode : {1, 0}) {
        SetMode(mode);
        uint8_t buf[16];
        ASSERT_EQ(lib_Devevi_Data_Read(buf, sizeof buf), 0);
        EXPECT_EQ(hex(bytes(buf, 16)), device[mode == 1 ? "lc128_live" : "lc128_debug"]);
    }
}

}  // namespace
