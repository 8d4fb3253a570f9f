// keyvault: libkeyvault for people, on the host against the stand-ins.
//
//   keyvault read [--show]    the built-in lc128 of the current mode
//   keyvault wrap             /data/hdcp/lc128.dat -> lc128_encryption.dat
//   keyvault unwrap           /data/hdcp/lc128_encryption.dat -> lc128_decryption.dat
//   keyvault provision FILE   FILE's bytes to the trusted application (command 16)
//   keyvault verify FILE      FILE's bytes checked by the trusted application (command 17)
//
// Exit status: 0 success, 1 the library reported a failure (printed with its
// code and meaning, and where the tool can tell, what to do about it: a
// command that can be pasted as it is) or the stand-ins' state cannot be
// used, 2 bad arguments (a line naming the mistake, then the usage) or an
// unreadable FILE.
#include "keyvault.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const int kExitFailure = 1;
const int kExitUsage = 2;
const size_t kFingerprintBytes = 8;
const long kMaxKeyMaterial = 1024 * 1024;
const char kHdcpDir[] = "/data/hdcp";
const char kPlainFile[] = "/data/hdcp/lc128.dat";
const char kWrappedFile[] = "/data/hdcp/lc128_encryption.dat";
const char kUnwrappedFile[] = "/data/hdcp/lc128_decryption.dat";
const char kCredentialStore[] = "/credential-manager/credentials";
const char kAppId[] = "ash.mpoagycxhoie.ywr.qzmgr.07";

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
        "State of the stand-ins: $HANDSET_ROOT (default $XDG_RUNTIME_DIR/handset,\n"
        "else /tmp/handset-<uid>).\n",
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

int report(const char *command, int code, const std::string &meaning) {
    if (code == KEYVAULT_OK) return 0;
    fprintf(stderr, "keyvault: %s failed: %d (%s)\n", command, code, meaning.c_str());
    return kExitFailure;
}

// Whether the credential-manager stand-in's store holds an entry of the
// library's application for this user (the user text the library sends).
bool store_has_user(const std::string &user) {
    std::ifstream in(std::string(handset_root()) + kCredentialStore);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string app, who;
        words >> app >> who;
        if (app == kAppId && who == user) return true;
    }
    return false;
}

// The build tree this program belongs to (<tree>/bin/keyvault), for a
// command that can be pasted; "BUILD_DIR" when it cannot be told.
std::string own_build_tree(std::string *self) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        *self = "keyvault";
        return "BUILD_DIR";
    }
    buf[n] = '\0';
    *self = buf;
    return dirname(dirname(buf));
}

// After a failed credential request: when the store holds nothing for this
// user (nothing seeded yet), say how to seed it with the key-material set
// this build compiled in (its device keys beside it, "<set>.devicekeys", as
// the repository's TEST set has them); a state folder that cannot be used
// was said already, and seeding would fail the same way.
void explain_missing_device_key() {
    std::string user = std::to_string(static_cast<int>(getuid()));
    if (handset_state_error() != 0 || store_has_user(user)) return;
    std::string self;
    std::string keygen = handset::shell_word(own_build_tree(&self) + "/bin/keyvault-keygen");
    const std::string material = KEYVAULT_TOOL_KEY_MATERIAL;
    const std::string suffix = ".keymaterial";
    std::string device;
    if (material.size() > suffix.size() &&
        material.compare(material.size() - suffix.size(), suffix.size(), suffix) == 0) {
        device = material.substr(0, material.size() - suffix.size()) + ".devicekeys";
    }
    // Inside a sandbox the set may not be visible; outside, where the command
    // is pasted, it is. Only a set seen without its device keys is named so.
    if (device.empty() ||
        (access(material.c_str(), F_OK) == 0 && access(device.c_str(), F_OK) != 0)) {
        fprintf(stderr,
                "keyvault: the credential manager holds no device key for uid %s; seed it with "
                "the device keys made with %s: %s seed %s DEVICE_KEYS --user %s\n",
                user.c_str(), material.c_str(), keygen.c_str(),
                handset::shell_word(material).c_str(), user.c_str());
        return;
    }
    fprintf(stderr,
            "keyvault: the credential manager holds no device key for uid %s; seed it: "
            "%s seed %s %s --user %s\n",
            user.c_str(), keygen.c_str(), handset::shell_word(material).c_str(),
            handset::shell_word(device).c_str(), user.c_str());
}

// After wrap or unwrap failed with a file error: the library names no path,
// so the tool looks at the paths itself and names the first that fails (the
// target is written through a new file in its folder), and then whether the
// folder has room for a new file.
void explain_file_error(const char *command, const char *source) {
    struct stat st;
    if (stat(kHdcpDir, &st) != 0) {
        int err = errno;
        std::string self;
        std::string tree = own_build_tree(&self);
        fprintf(stderr,
                "keyvault: %s: %s; /data/hdcp exists only inside scripts/sandbox-run: "
                "%s --bind %s -- %s %s\n",
                kHdcpDir, strerror(err),
                handset::shell_word(std::string(KEYVAULT_TOOL_SOURCE_DIR) + "/scripts/sandbox-run")
                    .c_str(),
                handset::shell_word(tree).c_str(), handset::shell_word(self).c_str(), command);
        return;
    }
    int fd = open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "keyvault: %s: %s\n", source, strerror(errno));
        return;
    }
    close(fd);
    if (access(kHdcpDir, W_OK | X_OK) != 0) {
        fprintf(stderr, "keyvault: %s: %s\n", kHdcpDir, strerror(errno));
        return;
    }
    struct statvfs fs;
    if (statvfs(kHdcpDir, &fs) == 0 && (fs.f_bavail == 0 || fs.f_favail == 0)) {
        fprintf(stderr, "keyvault: %s: %s\n", kHdcpDir, strerror(ENOSPC));
        return;
    }
    // A new file of one block, unnamed, as the library writes: what it meets.
    const uint8_t block[KEYVAULT_LC128_SIZE] = {0};
    fd = open(kHdcpDir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fprintf(stderr, "keyvault: %s: %s\n", kHdcpDir, strerror(errno));
        }
        return;
    }
    int err = handset::write_all(fd, block, sizeof block);
    if (err == 0) err = handset::sync_fd(fd);
    close(fd);
    if (err != 0) fprintf(stderr, "keyvault: %s: %s\n", kHdcpDir, strerror(err));
}

int cmd_read(bool show) {
    uint8_t lc128[KEYVAULT_LC128_SIZE];
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    memset(lc128, 0, sizeof lc128);
    int code = lib_Devevi_Data_Read(lc128, sizeof lc128);
    if (code != KEYVAULT_OK) {
        int status = report("read", code, lc128_meaning(code));
        if (code == KEYVAULT_ERR_CRED_GET) explain_missing_device_key();
        return status;
    }
    if (show) {
        printf("lc128 %s\n", handset::hex(lc128, sizeof lc128).c_str());
    } else if (EVP_Digest(lc128, sizeof lc128, digest, &digest_len, EVP_sha256(), NULL) == 1) {
        printf("lc128 fingerprint sha256:%s\n", handset::hex(digest, kFingerprintBytes).c_str());
    }
    OPENSSL_cleanse(lc128, sizeof lc128);
    return 0;
}

bool read_key_material(const char *path, std::vector<uint8_t> *out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "keyvault: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    int err = 0;  // a folder opens, and its read fails with EISDIR
    uint8_t buf[4096];
    while (err == 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        out->insert(out->end(), buf, buf + n);
        if (out->size() > static_cast<size_t>(kMaxKeyMaterial)) {
            fprintf(stderr, "keyvault: %s is larger than %ld bytes\n", path, kMaxKeyMaterial);
            err = -1;
        }
    }
    if (err > 0) fprintf(stderr, "keyvault: cannot read %s: %s\n", path, strerror(err));
    OPENSSL_cleanse(buf, sizeof buf);
    close(fd);
    return err == 0;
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

int cmd_lc128_file(const char *command) {
    bool wrap = strcmp(command, "wrap") == 0;
    int code = wrap ? lib_Devevi_Data_Encryption() : lib_Devevi_Data_Decryption();
    if (code == KEYVAULT_OK) {
        printf("%s %s\n", wrap ? "wrapped" : "unwrapped", wrap ? kWrappedFile : kUnwrappedFile);
    }
    int status = report(command, code, lc128_meaning(code));
    if (code == KEYVAULT_ERR_FILE) {
        explain_file_error(command, wrap ? kPlainFile : kWrappedFile);
    } else if (code == KEYVAULT_ERR_CRED_GET) {
        explain_missing_device_key();
    }
    return status;
}

// A mistake in the arguments: one line naming it, then the usage.
int bad_usage(const std::string &what) {
    fprintf(stderr, "keyvault: %s\n", what.c_str());
    usage(stderr);
    return kExitUsage;
}

int run(int argc, char **argv) {
    if (argc < 2) return bad_usage("no command given");
    const std::string command = argv[1];
    if (command == "read") {
        if (argc == 2) return cmd_read(false);
        if (strcmp(argv[2], "--show") != 0) {
            return bad_usage("read: unknown option '" + std::string(argv[2]) + "'");
        }
        if (argc == 3) return cmd_read(true);
        return bad_usage("read: unexpected '" + std::string(argv[3]) + "'");
    }
    if (command == "wrap" || command == "unwrap") {
        if (argc == 2) return cmd_lc128_file(argv[1]);
        return bad_usage(command + ": unexpected '" + argv[2] + "'");
    }
    if (command == "provision" || command == "verify") {
        if (argc == 3) return cmd_tee(argv[1], argv[2]);
        if (argc == 2) return bad_usage(command + ": FILE is missing");
        return bad_usage(command + ": unexpected '" + argv[3] + "'");
    }
    return bad_usage("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    int status = run(argc, argv);
    // State the stand-ins could not keep (said on stderr by them) is a failure.
    return status == 0 && handset_state_error() != 0 ? kExitFailure : status;
}
