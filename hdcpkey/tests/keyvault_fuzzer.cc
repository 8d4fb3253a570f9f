// Fuzzes the lc128 file reader and the unwrap path with files of any length
// and content: DataFile_Read on the file, then the whole unwrap (mode, device
// key from the credential manager, AES, the output file written beside its
// target). A file of at most 16 bytes must unwrap to a block that wraps back
// to its zero-padded content; a longer one must be refused and leave the
// output as it was. That holds on any platform, whatever its device key. The
// host build (HANDSET_HOST_STANDINS) scripts the credential-manager stand-in
// with a known key, and then also requires that the unwrap succeeds and
// gives the AES decryption under that key.
#include <android/log.h>
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "keyvault_internal.h"
#include "temp_dir.h"

#ifdef HANDSET_HOST_STANDINS
#include <openssl/evp.h>

#include "handset/handset.h"
#endif

namespace {

const char kPrevious[] = "previous output";

void discard(const struct __android_logger_data *, const char *) {}

std::string g_dir;
std::string g_in;
std::string g_out;
std::string g_back;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void clean_up() { nftw(g_dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS); }

#ifdef HANDSET_HOST_STANDINS
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const char kKeyHex[] = "2b7e151628aed2a6abf7158809cf4f3c";

// The stand-ins' state beside the files, no call records, and the device key kKey.
void script_standins() {
    setenv("HANDSET_ROOT", (g_dir + "/root").c_str(), 1);
    for (const char *component : {"secure-mode", "credential-manager", "asb-tee"}) {
        handset_ctl_set(component, "record", "0");
    }
    handset_ctl_set("credential-manager", "credential_hex", kKeyHex);
}

std::string decrypt(const uint8_t *block) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    unsigned char out[32];
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), NULL, kKey, NULL);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out, &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(out), 16);
}
#endif

void set_up() {
    char path[PATH_MAX];
    if (handset_make_temp_dir("keyvault-fuzz", path, sizeof path) != 0) abort();
    g_dir = path;
    atexit(clean_up);
    g_in = g_dir + "/lc128_encryption.dat";
    g_out = g_dir + "/lc128_decryption.dat";
    g_back = g_dir + "/lc128_rewrapped.dat";
    __android_log_set_logger(discard);
#ifdef HANDSET_HOST_STANDINS
    script_standins();
#endif
}

void write_whole(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();
}

std::string read_whole(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == NULL) return out;
    char buf[256];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        set_up();
        ready = true;
    }
    write_whole(g_in, data, size);
    write_whole(g_out, reinterpret_cast<const uint8_t *>(kPrevious), strlen(kPrevious));

    uint8_t block[16];
    memset(block, 0, sizeof block);
    int rc = DataFile_Read(g_in.c_str(), block);
    if (size <= sizeof block) {
        if (rc != 0 || memcmp(block, data, size) != 0) abort();
        for (size_t i = size; i < sizeof block; i++) {
            if (block[i] != 0) abort();
        }
    } else if (rc != KEYVAULT_ERR_ARGUMENT) {
        abort();
    }

    rc = Lc128_Transform_File(0, g_in.c_str(), g_out.c_str());
    std::string out = read_whole(g_out);
    if (size > sizeof block) {
        if (rc != KEYVAULT_ERR_ARGUMENT || out != kPrevious) abort();
        return 0;
    }
#ifdef HANDSET_HOST_STANDINS
    if (rc != 0 || out != decrypt(block)) abort();
#endif
    // A platform that gives no device key leaves the output as it was.
    if (rc != 0) {
        if (out != kPrevious) abort();
        return 0;
    }
    // The same device key wraps the unwrapped block back into the file's content.
    rc = Lc128_Transform_File(1, g_out.c_str(), g_back.c_str());
#ifdef HANDSET_HOST_STANDINS
    if (rc != 0) abort();
#endif
    if (rc == 0 && read_whole(g_back) != std::string(reinterpret_cast<char *>(block), 16)) abort();
    return 0;
}
