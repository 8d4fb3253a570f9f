// keyvault: libkeyvault for people, on the host against the stand-ins.
//
//   keyvault read [--show]    the built-in lc128 of the current mode
//   keyvault wrap             /data/hdcp/lc128.dat -> lc128_encryption.dat
//   keyvault unwrap           /data/hdcp/lc128_encryption.dat -> lc128_decryption.dat
//   keyvault provision FILE   FILE's bytes to the trusted application (command 16)
//   keyvault verify FILE      FILE's bytes checked by the trusted application (command 17)
//
// Exit status: 0 success, 1 the library reported a failure (printed with its
// code and meaning), 2 bad arguments or an unreadable FILE.
#include "keyvault.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const int kExitFailure = 1;
const int kExitUsage = 2;
const size_t kFingerprintBytes = 8;
const long kMaxKeyMaterial = 1024 * 1024;

void usage(FILE *out) {
    fputs(
        "usage: keyvault COMMAND\n"
        "  read [--show]    unwrap the built-in lc128 of the current mode; print its\n"
        "                   fingerprint (first 8 bytes of its SHA-256), or with --show\n"
        "                   lc128 itself in hex\n"
        "  wrap             wrap /data/hdcp/lc128.dat into /data/hdcp/lc128_encryption.dat\n"
        "  unwrap           unwrap /data/hdcp/lc128_encryption.dat into\n"
        "                   /data/hdcp/lc128_decryption.dat\n"
        "  provision FILE   hand FILE's bytes to the trusted application (command 16)\n"
        "  verify FILE      have the trusted application verify FILE's bytes (command 17)\n"
        "State of the stand-ins: $HANDSET_ROOT (default /tmp/handset).\n",
        out);
}

const char *lc128_meaning(int code) {
    switch (code) {
        case KEYVAULT_ERR_ARGUMENT:
            return "bad argument, or a source file over 16 bytes";
        case KEYVAULT_ERR_FILE:
            return "file error under /data/hdcp";
        case KEYVAULT_ERR_WRAP_KEY_LENGTH:
            return "device key is not 16 bytes (wrapping)";
        case KEYVAULT_ERR_UNWRAP_KEY_LENGTH:
            return "device key is not 16 bytes (unwrapping)";
        case KEYVAULT_ERR_CRED_INIT:
            return "CredMgr_Initialize failed";
        case KEYVAULT_ERR_CRED_OPEN:
            return "CredMgr_OpenSession failed";
        case KEYVAULT_ERR_CRED_GET:
            return "CredMgr_GetCredential failed";
        case KEYVAULT_ERR_CRED_CLOSE:
            return "CredMgr_CloseSession failed";
        case KEYVAULT_ERR_CRED_NO_DATA:
            return "the credential manager returned no data";
        case KEYVAULT_ERR_CRED_EMPTY:
            return "the credential is empty";
        case KEYVAULT_ERR_CRED_TOO_LONG:
            return "the credential is longer than 64 bytes";
        default:
            return "unknown code";
    }
}

// The trusted application's status word is passed through unchanged, so it
// can hold the same number as one of the library's own codes. The library
// gives 3 only for empty key material, which the caller knows; -1 and 7 may be
// either.
std::string tee_meaning(int code, size_t length) {
    switch (code) {
        case KEYVAULT_ERR_ARGUMENT:
            return length == 0 ? "bad argument (empty key material)"
                               : "status of the trusted application";
        case KEYVAULT_ERR_TEE_NO_STATUS:
            return "no status came back from the trusted application, or it answered -1: "
                   "it may be either";
        case KEYVAULT_ERR_TEE_CLOSE:
            return "closing the TEE failed, or the trusted application answered 7: "
                   "it may be either";
        default:
            return "status of the trusted application";
    }
}

std::string hex(const uint8_t *p, size_t len) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < len; i++) {
        snprintf(byte, sizeof byte, "%02x", p[i]);
        out += byte;
    }
    return out;
}

int report(const char *command, int code, const std::string &meaning) {
    if (code == KEYVAULT_OK) return 0;
    fprintf(stderr, "keyvault: %s failed: %d (%s)\n", command, code, meaning.c_str());
    return kExitFailure;
}

int cmd_read(bool show) {
    uint8_t lc128[KEYVAULT_LC128_SIZE];
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    memset(lc128, 0, sizeof lc128);
    int code = lib_Devevi_Data_Read(lc128, sizeof lc128);
    if (code != KEYVAULT_OK) return report("read", code, lc128_meaning(code));
    if (show) {
        printf("lc128 %s\n", hex(lc128, sizeof lc128).c_str());
    } else if (EVP_Digest(lc128, sizeof lc128, digest, &digest_len, EVP_sha256(), NULL) == 1) {
        printf("lc128 fingerprint sha256:%s\n", hex(digest, kFingerprintBytes).c_str());
    }
    OPENSSL_cleanse(lc128, sizeof lc128);
    return 0;
}

bool read_key_material(const char *path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "keyvault: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    uint8_t buf[4096];
    size_t n = 0;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > static_cast<size_t>(kMaxKeyMaterial)) {
            fprintf(stderr, "keyvault: %s is larger than %ld bytes\n", path, kMaxKeyMaterial);
            ok = false;
            break;
        }
    }
    if (ok && ferror(f)) {
        fprintf(stderr, "keyvault: cannot read %s\n", path);
        ok = false;
    }
    OPENSSL_cleanse(buf, sizeof buf);
    fclose(f);
    return ok;
}

int cmd_tee(const char *command, const char *path) {
    std::vector<uint8_t> data;
    if (!read_key_material(path, &data)) {
        OPENSSL_cleanse(data.data(), data.size());
        return kExitUsage;
    }
    int length = static_cast<int>(data.size());
    int code = strcmp(command, "provision") == 0 ? lib_Devevi_Provision(data.data(), length)
                                                 : lib_Devevi_Verify(data.data(), length);
    OPENSSL_cleanse(data.data(), data.size());
    if (code == KEYVAULT_OK) {
        printf("%s: %d bytes %s\n", command, length,
               strcmp(command, "provision") == 0 ? "provisioned" : "verified");
    }
    return report(command, code, tee_meaning(code, data.size()));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "read") == 0) return cmd_read(false);
    if (argc == 3 && strcmp(argv[1], "read") == 0 && strcmp(argv[2], "--show") == 0) {
        return cmd_read(true);
    }
    if (argc == 2 && strcmp(argv[1], "wrap") == 0) {
        int code = lib_Devevi_Data_Encryption();
        if (code == KEYVAULT_OK) printf("wrapped /data/hdcp/lc128_encryption.dat\n");
        return report("wrap", code, lc128_meaning(code));
    }
    if (argc == 2 && strcmp(argv[1], "unwrap") == 0) {
        int code = lib_Devevi_Data_Decryption();
        if (code == KEYVAULT_OK) printf("unwrapped /data/hdcp/lc128_decryption.dat\n");
        return report("unwrap", code, lc128_meaning(code));
    }
    if (argc == 3 && (strcmp(argv[1], "provision") == 0 || strcmp(argv[1], "verify") == 0)) {
        return cmd_tee(argv[1], argv[2]);
    }
    usage(stderr);
    return kExitUsage;
}
