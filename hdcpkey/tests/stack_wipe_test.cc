// Every stack buffer that holds key material is zero-filled before use and
// again before its function returns: the device key buffer, the blocks, the
// AES key schedule and DeviceKey_Get's copy of the access string.
//
// The calls that are handed these buffers (the AES calls, the credential
// request, the mode query) are wrapped at link time (--wrap) for the objects
// of this test, so their addresses are known. The stack is filled with junk
// before each call. Once the call has returned, the bytes its dead frame left
// at those addresses are copied out before anything else runs there: a
// missing wipe before return leaves key material behind. A second call from
// the same place finds the buffers at the same addresses; the mode query,
// the first call after the wipes at the start, sees whether they were made.
#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <string.h>

#include <string>
#include <vector>

#include "credential_manager.h"
#include "keyvault_test_util.h"
#include "secure_mode.h"

using handset_test::TempDir;
using handset_test::write_file;
using namespace keyvault_test;

namespace {

// The buffers whose addresses the wrapped calls give away.
enum Buffer { kKeyBuffer, kInBlock, kOutBlock, kSchedule, kAccessCopy, kBufferCount };

const char *const kBufferNames[kBufferCount] = {"device key buffer", "input block", "output block",
                                                "key schedule", "access string copy"};
const size_t kBufferSizes[kBufferCount] = {KEYVAULT_DEVICE_KEY_MAX, KEYVAULT_LC128_SIZE,
                                           KEYVAULT_LC128_SIZE, sizeof(AES_KEY),
                                           KEYVAULT_ACCESS_SIZE};
const size_t kLargestBuffer = sizeof(AES_KEY);
const uint8_t kJunk = 0xA5;

// Set by the wrappers during a call; the test is single-threaded.
const uint8_t *g_addr[kBufferCount];
bool g_schedule_zero_at_setup = false;
// Pass two: the addresses of pass one, and whether each held zeros at the mode query.
const uint8_t *g_expected[kBufferCount];
bool g_zero_at_mode_query[kBufferCount];
// What each buffer held once the call had returned.
uint8_t g_left[kBufferCount][kLargestBuffer];

bool all_zero(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        if (b[i] != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int __real_AES_set_encrypt_key(const unsigned char *key, const int bits,
                                          AES_KEY *schedule);
extern "C" int __real_AES_set_decrypt_key(const unsigned char *key, const int bits,
                                          AES_KEY *schedule);
extern "C" void __real_AES_ecb_encrypt(const unsigned char *in, unsigned char *out,
                                       const AES_KEY *schedule, const int enc);
extern "C" int __real_CredMgr_GetCredential(credmgr_session session, const char *app_id,
                                            int app_id_len, const char *user, int user_len,
                                            const uint8_t *key_id, int key_id_len,
                                            const char *access, int access_len,
                                            uint8_t **credential, int32_t *credential_len);
extern "C" int __real_SecGetSecureMode(int32_t *mode);

namespace {

void note_setup(const unsigned char *key, AES_KEY *schedule) {
    g_addr[kKeyBuffer] = key;
    g_addr[kSchedule] = reinterpret_cast<const uint8_t *>(schedule);
    g_schedule_zero_at_setup = all_zero(schedule, sizeof *schedule);
}

}  // namespace

extern "C" int __wrap_AES_set_encrypt_key(const unsigned char *key, const int bits,
                                          AES_KEY *schedule) {
    note_setup(key, schedule);
    return __real_AES_set_encrypt_key(key, bits, schedule);
}

extern "C" int __wrap_AES_set_decrypt_key(const unsigned char *key, const int bits,
                                          AES_KEY *schedule) {
    note_setup(key, schedule);
    return __real_AES_set_decrypt_key(key, bits, schedule);
}

extern "C" void __wrap_AES_ecb_encrypt(const unsigned char *in, unsigned char *out,
                                       const AES_KEY *schedule, const int enc) {
    g_addr[kInBlock] = in;
    g_addr[kOutBlock] = out;
    __real_AES_ecb_encrypt(in, out, schedule, enc);
}

extern "C" int __wrap_CredMgr_GetCredential(credmgr_session session, const char *app_id,
                                            int app_id_len, const char *user, int user_len,
                                            const uint8_t *key_id, int key_id_len,
                                            const char *access, int access_len,
                                            uint8_t **credential, int32_t *credential_len) {
    g_addr[kAccessCopy] = reinterpret_cast<const uint8_t *>(access);
    return __real_CredMgr_GetCredential(session, app_id, app_id_len, user, user_len, key_id,
                                        key_id_len, access, access_len, credential, credential_len);
}

extern "C" int __wrap_SecGetSecureMode(int32_t *mode) {
    for (int b = 0; b < kBufferCount; b++) {
        g_zero_at_mode_query[b] = g_expected[b] != NULL && all_zero(g_expected[b], kBufferSizes[b]);
    }
    return __real_SecGetSecureMode(mode);
}

namespace {

// Fills the stack below the caller with junk, so that a buffer that is not
// zero-filled shows it.
__attribute__((noinline)) void dirty_stack(void) {
    volatile uint8_t junk[32768];
    for (size_t i = 0; i < sizeof junk; i++) junk[i] = kJunk;
}

// Calls fn a few kilobytes further down the stack, so that calls made right
// after it returns (a sanitizer's own) land in this frame, not in fn's.
__attribute__((noinline)) int call_below_spacer(int (*fn)(void)) {
    volatile uint8_t spacer[4096];
    spacer[0] = 0;
    int rc = fn();
    spacer[sizeof spacer - 1] = 0;
    return rc;
}

// Runs fn on a dirtied stack, then copies out what the buffers named in
// watched held once it returned. The copy calls nothing of its own (volatile
// reads), so nothing runs in fn's dead frame before it is read.
__attribute__((noinline)) int run_then_look(int (*fn)(void), const std::vector<Buffer> &watched) {
    const Buffer *list = watched.data();
    size_t count = watched.size();
    for (int b = 0; b < kBufferCount; b++) g_addr[b] = NULL;
    g_schedule_zero_at_setup = false;
    dirty_stack();
    int rc = call_below_spacer(fn);
    for (size_t w = 0; w < count; w++) {
        const volatile uint8_t *p = g_addr[list[w]];
        if (p == NULL) continue;
        for (size_t i = 0; i < kBufferSizes[list[w]]; i++) g_left[list[w]][i] = p[i];
    }
    return rc;
}

const std::string kKey = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kPlain = unhex("6bc1bee22e409f96e93d7e117393172a");

class StackWipe : public StandIns {
  protected:
    void SetUp() override {
        StandIns::SetUp();
        handset_ctl_set(kCredMgr, "credential_hex", hex(kKey).c_str());
        for (int b = 0; b < kBufferCount; b++) g_expected[b] = NULL;
        memset(g_zero_at_mode_query, 0, sizeof g_zero_at_mode_query);
        memset(g_left, kJunk, sizeof g_left);
    }

    // Runs fn twice from the same place: the second run checks at the mode
    // query that each watched buffer was zero-filled at the start; after
    // each run, what it left behind must be zeros.
    void ExpectWipedAtStartAndEnd(int (*fn)(void), const std::vector<Buffer> &watched) {
        const uint8_t *first[kBufferCount] = {};
        for (int b = 0; b < kBufferCount; b++) g_expected[b] = NULL;
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass == 0 ? "first run" : "second run");
            ASSERT_EQ(run_then_look(fn, watched), 0);
            for (Buffer b : watched) {
                SCOPED_TRACE(kBufferNames[b]);
                ASSERT_NE(g_addr[b], nullptr);
                EXPECT_TRUE(all_zero(g_left[b], kBufferSizes[b]))
                    << "left behind: "
                    << hex(std::string(reinterpret_cast<const char *>(g_left[b]), kBufferSizes[b]));
                if (pass == 0) {
                    first[b] = g_addr[b];
                    g_expected[b] = g_addr[b];
                } else {
                    ASSERT_EQ(g_addr[b], first[b]) << "the second run's frame moved";
                    EXPECT_TRUE(g_zero_at_mode_query[b]) << "not zero-filled at the start";
                }
            }
        }
    }

    TempDir dir_;
};

std::string g_in_path;
std::string g_out_path;
uint8_t g_lc128[KEYVAULT_LC128_SIZE];

int read_lc128(void) { return lib_Devevi_Data_Read(g_lc128, sizeof g_lc128); }
int wrap_file(void) { return Lc128_Transform_File(1, g_in_path.c_str(), g_out_path.c_str()); }
int unwrap_file(void) { return Lc128_Transform_File(0, g_in_path.c_str(), g_out_path.c_str()); }

TEST_F(StackWipe, ReadingLc128LeavesNoKeyOrBlock) {
    ExpectWipedAtStartAndEnd(read_lc128, {kKeyBuffer, kInBlock});
    EXPECT_EQ(hex(bytes(g_lc128, 16)), hex(aes(false, kKey, bytes(_LC128_Live_Live, 16))));
}

TEST_F(StackWipe, WrappingAndUnwrappingLeaveNoKeyOrBlock) {
    g_in_path = dir_.path() + "/in.dat";
    g_out_path = dir_.path() + "/out.dat";
    struct Case {
        const char *name;
        int (*fn)(void);
        std::string file;
        std::string result;
    };
    // clang-format off
    const Case cases[] = {
        {"wrap",   wrap_file,   kPlain,                  aes(true, kKey, kPlain)},
        {"unwrap", unwrap_file, aes(true, kKey, kPlain), kPlain},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(g_in_path, c.file);
        ExpectWipedAtStartAndEnd(c.fn, {kKeyBuffer, kInBlock, kOutBlock});
        EXPECT_EQ(hex(handset_test::read_file(g_out_path)), hex(c.result));
    }
}

uint8_t g_input[KEYVAULT_LC128_SIZE];
uint8_t g_output[KEYVAULT_LC128_SIZE];
uint8_t g_key[KEYVAULT_LC128_SIZE];

int encrypt_block(void) { return Encryption_Data(g_input, g_output, g_key, sizeof g_key); }
int decrypt_block(void) { return Decryption_Data(g_input, g_output, g_key, sizeof g_key); }

TEST_F(StackWipe, TheKeyScheduleIsZeroFilledBeforeSetUpAndAfterUse) {
    memcpy(g_key, kKey.data(), sizeof g_key);
    memcpy(g_input, kPlain.data(), sizeof g_input);
    // clang-format off
    const struct {
        const char *name;
        int (*fn)(void);
    } cases[] = {
        {"encrypt", encrypt_block},
        {"decrypt", decrypt_block},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_then_look(c.fn, {kSchedule}), 0);
        ASSERT_NE(g_addr[kSchedule], nullptr);
        EXPECT_TRUE(g_schedule_zero_at_setup) << "junk in the schedule when it was set up";
        EXPECT_TRUE(all_zero(g_left[kSchedule], sizeof(AES_KEY))) << "the schedule was left behind";
    }
}

uint8_t g_device_key[KEYVAULT_DEVICE_KEY_MAX];
int32_t g_device_key_length = 0;

int get_device_key(void) { return DeviceKey_Get(g_device_key, &g_device_key_length, 1); }

TEST_F(StackWipe, TheCopyOfTheAccessStringIsWiped) {
    ASSERT_EQ(run_then_look(get_device_key, {kAccessCopy}), 0);
    EXPECT_EQ(hex(bytes(g_device_key, g_device_key_length)), hex(kKey));
    ASSERT_NE(g_addr[kAccessCopy], nullptr);
    EXPECT_TRUE(all_zero(g_left[kAccessCopy], KEYVAULT_ACCESS_SIZE))
        << "left behind: "
        << std::string(reinterpret_cast<const char *>(g_left[kAccessCopy]), KEYVAULT_ACCESS_SIZE);
}

}  // namespace
