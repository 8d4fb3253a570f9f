// No heap block that the C library frees while an lc128 file is read, wrapped
// or unwrapped may still hold lc128, plain or wrapped: the library's own
// buffers are on its stack and wiped, so a copy in freed memory can only come
// from a buffer the library did not wipe (such as a stdio read buffer).
//
// This executable replaces free() with a forwarder to the C library's own
// free that looks at every block before it goes back, so it is built only
// without sanitizers (they bring their own allocator) and needs glibc.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include "keyvault_test_util.h"

extern "C" void __libc_free(void *ptr);

namespace {

// Set around the code under test; the test is single-threaded.
bool g_armed = false;
const void *g_needles[2] = {NULL, NULL};
size_t g_needle_size = 0;
int g_found = 0;

}  // namespace

extern "C" void free(void *ptr) {
    if (g_armed && ptr != NULL) {
        size_t size = malloc_usable_size(ptr);
        for (const void *needle : g_needles) {
            if (needle != NULL && memmem(ptr, size, needle, g_needle_size) != NULL) g_found++;
        }
    }
    __libc_free(ptr);
}

namespace {

using handset_test::read_file;
using handset_test::TempDir;
using handset_test::write_file;
using namespace keyvault_test;

const std::string kKey = unhex("2b7e151628aed2a6abf7158809cf4f3c");
// Distinctive lc128 values that appear nowhere else in the process.
const std::string kPlain = unhex("c3a1f00d5eed1e55b0bafe11ca7ef00d");

class FreedMemory : public StandIns {
  protected:
    // Runs fn with the given byte strings watched in every freed block.
    int Watch(const std::string &a, const std::string &b, int (*fn)(const char *, const char *),
              const std::string &in, const std::string &out) {
        g_needles[0] = a.data();
        g_needles[1] = b.data();
        g_needle_size = 16;
        g_found = 0;
        g_armed = true;
        int rc = fn(in.c_str(), out.c_str());
        g_armed = false;
        return rc;
    }
    TempDir dir_;
};

int read_only(const char *in, const char *) {
    uint8_t block[16];
    memset(block, 0, sizeof block);
    int rc = DataFile_Read(in, block);
    return rc == 0 && memcmp(block, kPlain.data(), 16) == 0 ? 0 : -100;
}
int wrap(const char *in, const char *out) { return Lc128_Transform_File(1, in, out); }
int unwrap(const char *in, const char *out) { return Lc128_Transform_File(0, in, out); }

TEST_F(FreedMemory, ReadingWrappingAndUnwrappingLeaveNoCopyOfLc128) {
    handset_ctl_set(kCredMgr, "credential_hex", hex(kKey).c_str());
    handset_ctl_set(kCredMgr, "record", "0");
    handset_ctl_set(kSecureMode, "record", "0");
    const std::string plain = dir_.path() + "/lc128.dat";
    const std::string wrapped = dir_.path() + "/lc128_encryption.dat";
    const std::string unwrapped = dir_.path() + "/lc128_decryption.dat";
    const std::string cipher = aes(true, kKey, kPlain);
    write_file(plain, kPlain);

    EXPECT_EQ(Watch(kPlain, cipher, read_only, plain, ""), 0);
    EXPECT_EQ(g_found, 0) << "the file's bytes in a freed block";

    EXPECT_EQ(Watch(kPlain, cipher, wrap, plain, wrapped), 0);
    EXPECT_EQ(g_found, 0) << "lc128 in a freed block while wrapping";
    EXPECT_EQ(hex(read_file(wrapped)), hex(cipher));

    EXPECT_EQ(Watch(kPlain, cipher, unwrap, wrapped, unwrapped), 0);
    EXPECT_EQ(g_found, 0) << "lc128 in a freed block while unwrapping";
    EXPECT_EQ(hex(read_file(unwrapped)), hex(kPlain));
}

}  // namespace
