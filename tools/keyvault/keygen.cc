// keyvault-keygen: makes consistent libkeyvault key-material sets and seeds
// the credential-manager stand-in with their device keys.
//
//   keyvault-keygen generate KEY_MATERIAL DEVICE_KEYS [--label TEXT]
//       Random device keys (live, debug), lc128 for each mode, key
//       identifiers (RFC 4122 version 4 UUIDs) and access string; the wrapped
//       lc128 blocks computed with AES-128-ECB. KEY_MATERIAL is what the
//       build compiles into the library (no device key); DEVICE_KEYS holds
//       the device keys and the clear lc128 (mode 0600). Existing files are
//       not overwritten. Both are written whole to temporary files beside
//       them ("<FILE>.tmp-<pid>.<n>", synced, KEY_MATERIAL's folder synced)
//       and only then linked to their names, DEVICE_KEYS first (its folder
//       synced before KEY_MATERIAL is linked): a crash leaves neither, both,
//       or DEVICE_KEYS alone with both temporaries, and the next generate
//       then completes that set. A generate holds a lock on its DEVICE_KEYS
//       file until it ends, so that another one never completes or removes
//       the files of a generate still running: of two at once, one makes the
//       set and the other is refused. The label is one line of text.
//   keyvault-keygen seed KEY_MATERIAL DEVICE_KEYS [--user UID]...
//       Stores the two device keys in $HANDSET_ROOT/credential-manager/
//       credentials for the given users (default: this process's real uid),
//       replacing earlier entries of the same key identifier and user. The
//       store is replaced whole (a file of its own, synced, renamed over it,
//       the folder synced); a store that exists but cannot be read is left
//       as it is and nothing is seeded.
//   keyvault-keygen check KEY_MATERIAL DEVICE_KEYS
//       Checks that the wrapped blocks unwrap to the clear lc128 under the
//       device keys.
//
// Exit status: 0 success, 1 failure (with a reason), 2 bad arguments or a
// KEY_MATERIAL or DEVICE_KEYS that cannot be read.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const char kAppId[] = "ash.mpoagycxhoie.ywr.qzmgr.07";
const char kComponent[] = "credential-manager";
const size_t kBlock = 16;
const size_t kAccessLength = 5;
const char kAccessAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const int kExitFailure = 1;
const int kExitUsage = 2;
const unsigned long kMaxUid = 4294967294UL;  // (uid_t)-1 is no user
const size_t kMaxUidDigits = 10;
// Temporary files are named "<file>.tmp-<pid>.<n>" (handset/host_file.h).
const char kTempInfix[] = ".tmp-";

typedef std::map<std::string, std::string> Fields;

void usage(FILE *out) {
    fputs(
        "usage: keyvault-keygen generate KEY_MATERIAL DEVICE_KEYS [--label TEXT]\n"
        "       keyvault-keygen seed KEY_MATERIAL DEVICE_KEYS [--user UID]...\n"
        "       keyvault-keygen check KEY_MATERIAL DEVICE_KEYS\n",
        out);
}

// A uid given in decimal, as the library's user text shows it ("007" is 7).
bool uid_text(const char *text, std::string *out) {
    size_t n = strlen(text);
    if (n == 0 || n > kMaxUidDigits || strspn(text, "0123456789") != n) return false;
    unsigned long long uid = strtoull(text, NULL, 10);
    if (uid > kMaxUid) return false;
    *out = std::to_string(uid);
    return true;
}

using handset::base_of;
using handset::folder_of;
using handset::hex;

std::string uuid_text(const std::string &id) {
    std::string h = hex(id);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

bool unhex16(std::string text, std::string *out) {
    std::string digits;
    for (char c : text) {
        if (c != '-') digits += c;
    }
    if (digits.size() != 2 * kBlock) return false;
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(digits[i])) ||
            !isxdigit(static_cast<unsigned char>(digits[i + 1]))) {
            return false;
        }
        *out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return true;
}

bool random_bytes(size_t n, std::string *out) {
    std::vector<unsigned char> buf(n);
    if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) return false;
    out->assign(buf.begin(), buf.end());
    OPENSSL_cleanse(buf.data(), buf.size());
    return true;
}

// One AES-128-ECB block, through EVP (independent of the library's calls).
bool aes_block(bool encrypt, const std::string &key, const std::string &in, std::string *out) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    unsigned char buf[2 * kBlock];
    int n = 0;
    bool ok = ctx != NULL &&
              EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), NULL,
                                reinterpret_cast<const unsigned char *>(key.data()), NULL,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, buf, &n, reinterpret_cast<const unsigned char *>(in.data()),
                               static_cast<int>(in.size())) == 1 &&
              n == static_cast<int>(kBlock);
    if (ok) out->assign(reinterpret_cast<char *>(buf), kBlock);
    OPENSSL_cleanse(buf, sizeof buf);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The whole of a file; errno's value when it cannot be read (EISDIR for a
// folder). A missing file is ENOENT.
int read_text(const char *path, std::string *out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;  // a folder opens, and its read fails with EISDIR
    char buf[4096];
    while (err == 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    OPENSSL_cleanse(buf, sizeof buf);
    close(fd);
    return err;
}

// The name=value lines of a key-material file; false when it cannot be read
// (said on stderr).
bool read_fields(const char *path, Fields *fields) {
    std::string text;
    int err = read_text(path, &text);
    if (err != 0) {
        fprintf(stderr, "keyvault-keygen: cannot read %s: %s\n", path, strerror(err));
        return false;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(b, eq - b);
        std::string value = line.substr(eq + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        size_t vb = value.find_first_not_of(" \t");
        size_t ve = value.find_last_not_of(" \t\r");
        (*fields)[key] = vb == std::string::npos ? "" : value.substr(vb, ve - vb + 1);
    }
    OPENSSL_cleanse(&text[0], text.size());
    return true;
}

bool field16(const Fields &f, const char *name, const char *path, std::string *out) {
    auto it = f.find(name);
    if (it == f.end() || !unhex16(it->second, out)) {
        fprintf(stderr, "keyvault-keygen: %s: %s must be 16 bytes in hex\n", path, name);
        return false;
    }
    return true;
}

struct KeySet {
    std::string live_id, debug_id, access, live_wrapped, debug_wrapped;
    std::string live_key, debug_key, live_lc128, debug_lc128;
};

// 0, kExitUsage when a file cannot be read, kExitFailure when it is not a
// key-material set (each said on stderr).
int load(const char *material, const char *device, KeySet *k) {
    Fields m, d;
    if (!read_fields(material, &m) || !read_fields(device, &d)) return kExitUsage;
    if (!field16(m, "g_hdcp_live_key_id", material, &k->live_id) ||
        !field16(m, "g_hdcp_debug_key_id", material, &k->debug_id) ||
        !field16(m, "_LC128_Live_Live", material, &k->live_wrapped) ||
        !field16(m, "_LC128_Test_Debug", material, &k->debug_wrapped) ||
        !field16(d, "live_device_key", device, &k->live_key) ||
        !field16(d, "debug_device_key", device, &k->debug_key) ||
        !field16(d, "lc128_live", device, &k->live_lc128) ||
        !field16(d, "lc128_debug", device, &k->debug_lc128)) {
        return kExitFailure;
    }
    k->access = m.count("access_string") ? m["access_string"] : "";
    if (k->access.size() != kAccessLength) {
        fprintf(stderr, "keyvault-keygen: %s: access_string must be 5 characters\n", material);
        return kExitFailure;
    }
    return 0;
}

void remove_temp(const std::string &temp) {
    if (!temp.empty()) unlink(temp.c_str());
}

enum HalfSet { kNoHalfSet, kCompleted, kBeingWritten, kNotCompleted };

// A set that a crashed generate left half linked: DEVICE_KEYS is also linked
// as "<DEVICE_KEYS>.tmp-<id>", "<KEY_MATERIAL>.tmp-<id>" is whole, and no
// generate holds the lock on that DEVICE_KEYS file (a running one would).
// Links KEY_MATERIAL and removes the two temporaries.
HalfSet complete_interrupted(const std::string &material, const std::string &device) {
    struct stat dk;
    if (stat(device.c_str(), &dk) != 0 || !S_ISREG(dk.st_mode)) return kNoHalfSet;
    const std::string folder = folder_of(device);
    const std::string prefix = base_of(device) + kTempInfix;
    std::string id;
    DIR *dir = opendir(folder.c_str());
    if (dir == NULL) return kNoHalfSet;
    for (struct dirent *e = readdir(dir); e != NULL && id.empty(); e = readdir(dir)) {
        std::string name = e->d_name;
        struct stat st;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (lstat((folder + "/" + name).c_str(), &st) == 0 && st.st_ino == dk.st_ino &&
            st.st_dev == dk.st_dev) {
            id = name.substr(prefix.size());
        }
    }
    closedir(dir);
    if (id.empty()) return kNoHalfSet;
    const std::string material_temp = material + kTempInfix + id;
    const std::string device_temp = device + kTempInfix + id;
    int fd = open(device_temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kNoHalfSet;  // its generate has just finished
    struct stat locked;
    if (fstat(fd, &locked) != 0 || locked.st_ino != dk.st_ino || locked.st_dev != dk.st_dev) {
        close(fd);
        return kNoHalfSet;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return kBeingWritten;
        fprintf(stderr, "keyvault-keygen: cannot lock %s: %s\n", device_temp.c_str(),
                strerror(err));
        return kNotCompleted;
    }
    // Under the lock, once more: its generate may have ended between the look
    // and the lock, with the set whole.
    struct stat km;
    if (access(material.c_str(), F_OK) == 0 || lstat(material_temp.c_str(), &km) != 0 ||
        !S_ISREG(km.st_mode)) {
        close(fd);
        return kNoHalfSet;
    }
    HalfSet result = kCompleted;
    int err = 0;
    if (link(material_temp.c_str(), material.c_str()) != 0) {
        err = errno;
        fprintf(stderr, "keyvault-keygen: cannot complete %s from %s: %s\n", material.c_str(),
                material_temp.c_str(), strerror(err));
        result = err == EEXIST ? kNoHalfSet : kNotCompleted;
    } else if ((err = handset::sync_folder_of(material)) != 0) {
        fprintf(stderr, "keyvault-keygen: cannot sync the folder of %s: %s\n", material.c_str(),
                strerror(err));
        result = kNotCompleted;
    } else {
        unlink(material_temp.c_str());
        unlink(device_temp.c_str());
        handset::sync_folder_of(material);
        handset::sync_folder_of(device);
    }
    close(fd);
    return result;
}

// Writes both files of a new set to temporaries of this process's own and
// links them to their names only once both are whole, DEVICE_KEYS first;
// neither name is ever overwritten. The lock on the DEVICE_KEYS file is held
// until the end, so that no other generate takes this one's files for those
// of a crashed one.
bool write_set(const std::string &material, const std::string &m, const std::string &device,
               const std::string &d) {
    std::string material_temp;
    std::string device_temp;
    const char *failed = NULL;  // what could not be done, for the message
    std::string what;
    int err = 0;
    int device_fd = -1;
    // Two temporaries with one id ("<pid>.<n>"), that is how the next
    // generate finds KEY_MATERIAL's; an id taken beside DEVICE_KEYS (a file
    // left by a crash of an earlier process of this pid) is passed over.
    const unsigned kIdAttempts = 64;
    for (unsigned i = 0; i < kIdAttempts && err == 0 && device_fd < 0; i++) {
        int fd = handset::write_temp_beside(material, m.data(), m.size(), 0644, &material_temp);
        if (fd < 0) {
            err = errno;
            failed = "cannot write a new file beside";
            what = material;
            break;
        }
        close(fd);
        // The next generate completes a set from this temporary if a crash
        // leaves DEVICE_KEYS linked alone: its name is made durable first.
        err = handset::sync_folder_of(material);
        if (err != 0) {
            failed = "cannot sync the folder of";
            what = material;
            break;
        }
        device_fd = handset::write_temp_beside(device, d.data(), d.size(), 0600, &device_temp,
                                               handset::temp_id(material_temp));
        if (device_fd >= 0 && flock(device_fd, LOCK_EX | LOCK_NB) == 0) break;
        err = errno;
        failed = "cannot write a new file beside";
        what = device;
        if (device_fd < 0 && err == EEXIST) {
            remove_temp(material_temp);
            material_temp.clear();
            err = 0;
        }
    }
    if (err == 0 && device_fd < 0) {
        err = EEXIST;
        failed = "no free temporary name beside";
        what = device;
    }
    bool device_linked = false;
    if (err == 0) {
        if (link(device_temp.c_str(), device.c_str()) != 0) {
            err = errno;
            failed = "cannot create";
            what = device;
        } else {
            device_linked = true;
            // DEVICE_KEYS is durable before KEY_MATERIAL gets its name: a
            // crash never leaves the key material without its device keys.
            err = handset::sync_folder_of(device);
            if (err != 0) {
                failed = "cannot sync the folder of";
                what = device;
            }
        }
    }
    if (err == 0 && link(material_temp.c_str(), material.c_str()) != 0) {
        err = errno;
        failed = "cannot create";
        what = material;
    }
    if (err != 0) {
        if (err == EEXIST && strcmp(failed, "cannot create") == 0) {
            fprintf(stderr,
                    "keyvault-keygen: %s was made meanwhile (by another generate?); not "
                    "overwritten\n",
                    what.c_str());
        } else {
            fprintf(stderr, "keyvault-keygen: %s %s: %s%s\n", failed, what.c_str(), strerror(err),
                    (err == EACCES || err == EPERM) && strstr(failed, "create") != NULL
                        ? " (the system refuses links here)"
                        : "");
        }
        // Only this generate's own DEVICE_KEYS (it holds the lock) is taken back.
        if (device_linked) unlink(device.c_str());
    }
    remove_temp(material_temp);
    remove_temp(device_temp);
    int sync_err = handset::sync_folder_of(material);
    if (sync_err == 0) sync_err = handset::sync_folder_of(device);
    if (err == 0 && sync_err != 0) {
        fprintf(stderr, "keyvault-keygen: cannot sync the folders of %s and %s: %s\n",
                material.c_str(), device.c_str(), strerror(sync_err));
        err = sync_err;
    }
    if (device_fd >= 0) close(device_fd);
    return err == 0;
}

int cmd_generate(const char *material, const char *device, const std::string &label) {
    if (access(material, F_OK) != 0 && access(device, F_OK) == 0) {
        switch (complete_interrupted(material, device)) {
            case kCompleted:
                printf("completed %s and %s, left by an interrupted generate\n", material, device);
                return 0;
            case kBeingWritten:
                fprintf(stderr,
                        "keyvault-keygen: %s and %s are being written by another generate; "
                        "not touched\n",
                        material, device);
                return kExitFailure;
            case kNotCompleted:
                return kExitFailure;
            case kNoHalfSet:
                break;
        }
    }
    if (access(material, F_OK) == 0 || access(device, F_OK) == 0) {
        fprintf(stderr, "keyvault-keygen: %s or %s exists; not overwritten\n", material, device);
        return kExitFailure;
    }
    KeySet k;
    std::string access_raw;
    bool ok = random_bytes(kBlock, &k.live_id) && random_bytes(kBlock, &k.debug_id) &&
              random_bytes(kBlock, &k.live_key) && random_bytes(kBlock, &k.debug_key) &&
              random_bytes(kBlock, &k.live_lc128) && random_bytes(kBlock, &k.debug_lc128) &&
              random_bytes(kAccessLength, &access_raw);
    for (std::string *id : {&k.live_id, &k.debug_id}) {
        if (!ok) break;
        (*id)[6] = static_cast<char>((static_cast<unsigned char>((*id)[6]) & 0x0f) | 0x40);
        (*id)[8] = static_cast<char>((static_cast<unsigned char>((*id)[8]) & 0x3f) | 0x80);
    }
    for (unsigned char c : access_raw)
        k.access += kAccessAlphabet[c % (sizeof kAccessAlphabet - 1)];
    ok = ok && aes_block(true, k.live_key, k.live_lc128, &k.live_wrapped) &&
         aes_block(true, k.debug_key, k.debug_lc128, &k.debug_wrapped);
    if (!ok) {
        fprintf(stderr, "keyvault-keygen: libcrypto failed\n");
        return kExitFailure;
    }
    std::string heading = label.empty() ? "" : "# " + label + "\n";
    std::string m = heading +
                    "# libkeyvault key material (made by keyvault-keygen): compiled into the\n"
                    "# library. No device key belongs here.\n"
                    "g_hdcp_live_key_id=" +
                    uuid_text(k.live_id) + "\n" + "g_hdcp_debug_key_id=" + uuid_text(k.debug_id) +
                    "\n" + "access_string=" + k.access + "\n" +
                    "_LC128_Live_Live=" + hex(k.live_wrapped) + "\n" +
                    "_LC128_Test_Debug=" + hex(k.debug_wrapped) + "\n";
    std::string d = heading + "# Device keys and clear lc128 belonging to " + material +
                    "\n"
                    "# (made by keyvault-keygen): for the credential manager only, never for\n"
                    "# the library's build.\n"
                    "live_device_key=" +
                    hex(k.live_key) + "\n" + "debug_device_key=" + hex(k.debug_key) + "\n" +
                    "lc128_live=" + hex(k.live_lc128) + "\n" + "lc128_debug=" + hex(k.debug_lc128) +
                    "\n";
    if (!write_set(material, m, device, d)) return kExitFailure;
    printf("generated %s and %s\n", material, device);
    return 0;
}

int cmd_check(const char *material, const char *device) {
    KeySet k;
    int status = load(material, device, &k);
    if (status != 0) return status;
    std::string live, debug;
    if (!aes_block(false, k.live_key, k.live_wrapped, &live) ||
        !aes_block(false, k.debug_key, k.debug_wrapped, &debug)) {
        fprintf(stderr, "keyvault-keygen: libcrypto failed\n");
        return kExitFailure;
    }
    bool ok = true;
    if (live != k.live_lc128) {
        fprintf(stderr, "keyvault-keygen: _LC128_Live_Live does not unwrap to lc128_live\n");
        ok = false;
    }
    if (debug != k.debug_lc128) {
        fprintf(stderr, "keyvault-keygen: _LC128_Test_Debug does not unwrap to lc128_debug\n");
        ok = false;
    }
    if (ok) printf("consistent: %s and %s\n", material, device);
    return ok ? 0 : kExitFailure;
}

int cmd_seed(const char *material, const char *device, std::vector<std::string> users) {
    KeySet k;
    int status = load(material, device, &k);
    if (status != 0) return status;
    if (users.empty()) users.push_back(std::to_string(static_cast<int>(getuid())));
    char path[4096];
    int rc = handset_path(path, sizeof path, kComponent, "credentials");
    if (rc != 0) {
        fprintf(stderr, "keyvault-keygen: nothing seeded: cannot use %s: %s\n", handset_root(),
                strerror(-rc));
        return kExitFailure;
    }
    // The other entries are kept: a store that cannot be read is not replaced.
    std::string store;
    int err = read_text(path, &store);
    if (err != 0 && err != ENOENT) {
        fprintf(stderr, "keyvault-keygen: nothing seeded: cannot read %s: %s\n", path,
                strerror(err));
        return kExitFailure;
    }
    // Keep every line that none of the new entries replaces.
    std::string kept;
    std::istringstream in(store);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string app, user, key;
        words >> app >> user >> key;
        std::string id;
        bool replaced = false;
        if (app == kAppId && unhex16(key, &id) && (id == k.live_id || id == k.debug_id)) {
            for (const std::string &u : users) replaced = replaced || u == user;
        }
        if (!replaced) kept += line + "\n";
    }
    for (const std::string &u : users) {
        kept += std::string(kAppId) + " " + u + " " + uuid_text(k.live_id) + " " + k.access + " " +
                hex(k.live_key) + "\n";
        kept += std::string(kAppId) + " " + u + " " + uuid_text(k.debug_id) + " " + k.access + " " +
                hex(k.debug_key) + "\n";
    }
    err = handset::replace_file(path, kept.data(), kept.size(), 0600);
    OPENSSL_cleanse(&store[0], store.size());
    OPENSSL_cleanse(&kept[0], kept.size());
    if (err != 0) {
        fprintf(stderr, "keyvault-keygen: nothing seeded: cannot write %s: %s\n", path,
                strerror(err));
        return kExitFailure;
    }
    std::string who;
    for (const std::string &u : users) who += (who.empty() ? "" : ",") + u;
    printf("seeded %s with the live and debug device keys for user %s\n", path, who.c_str());
    return 0;
}

// A mistake in the arguments: one line naming it, then the usage.
int bad_usage(const std::string &what) {
    fprintf(stderr, "keyvault-keygen: %s\n", what.c_str());
    usage(stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 2) return bad_usage("no command given");
    std::string command = argv[1];
    if (command != "generate" && command != "check" && command != "seed") {
        return bad_usage("unknown command '" + command + "'");
    }
    if (argc < 4) return bad_usage(command + ": KEY_MATERIAL and DEVICE_KEYS are both needed");
    const char *material = argv[2];
    const char *device = argv[3];
    if (command == "generate") {
        if (argc == 4) return cmd_generate(material, device, "");
        if (strcmp(argv[4], "--label") != 0) {
            return bad_usage("generate: unknown option '" + std::string(argv[4]) + "'");
        }
        if (argc != 6) return bad_usage("generate: --label takes one TEXT");
        if (strpbrk(argv[5], "\n\r") != NULL) {
            fprintf(stderr,
                    "keyvault-keygen: --label: a label is one line (it holds a line "
                    "break)\n");
            return kExitUsage;
        }
        return cmd_generate(material, device, argv[5]);
    }
    if (command == "check") {
        if (argc != 4) return bad_usage("check: unexpected '" + std::string(argv[4]) + "'");
        return cmd_check(material, device);
    }
    std::vector<std::string> users;
    for (int i = 4; i < argc; i += 2) {
        if (strcmp(argv[i], "--user") != 0) {
            return bad_usage("seed: unknown option '" + std::string(argv[i]) + "'");
        }
        if (i + 1 >= argc) return bad_usage("seed: --user takes a UID");
        std::string uid;
        if (!uid_text(argv[i + 1], &uid)) {
            fprintf(stderr, "keyvault-keygen: --user %s: not a uid (0 to %lu)\n", argv[i + 1],
                    kMaxUid);
            return kExitUsage;
        }
        users.push_back(uid);
    }
    return cmd_seed(material, device, users);
}
