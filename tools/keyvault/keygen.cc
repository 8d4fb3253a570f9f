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
//       them ("<FILE>.tmp-<pid>.<n>") and only then linked to their names,
//       DEVICE_KEYS first: a crash leaves neither, both, or DEVICE_KEYS alone
//       with both temporaries, and the next generate then completes that set.
//   keyvault-keygen seed KEY_MATERIAL DEVICE_KEYS [--user UID]...
//       Stores the two device keys in $HANDSET_ROOT/credential-manager/
//       credentials for the given users (default: this process's real uid),
//       replacing earlier entries of the same key identifier and user. The
//       store is replaced whole (a file of its own, synced, renamed over it,
//       the folder synced).
//   keyvault-keygen check KEY_MATERIAL DEVICE_KEYS
//       Checks that the wrapped blocks unwrap to the clear lc128 under the
//       device keys.
//
// Exit status: 0 success, 1 failure (with a reason), 2 bad arguments.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handset/handset.h"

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
// Temporary files are named "<file>.tmp-<pid>.<n>".
const char kTempInfix[] = ".tmp-";
const unsigned kNameAttempts = 64;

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

std::string hex(const std::string &bytes) {
    std::string out;
    char byte[3];
    for (unsigned char c : bytes) {
        snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out;
}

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

bool read_fields(const char *path, Fields *fields) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "keyvault-keygen: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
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

bool load(const char *material, const char *device, KeySet *k) {
    Fields m, d;
    if (!read_fields(material, &m) || !read_fields(device, &d)) return false;
    if (!field16(m, "g_hdcp_live_key_id", material, &k->live_id) ||
        !field16(m, "g_hdcp_debug_key_id", material, &k->debug_id) ||
        !field16(m, "_LC128_Live_Live", material, &k->live_wrapped) ||
        !field16(m, "_LC128_Test_Debug", material, &k->debug_wrapped) ||
        !field16(d, "live_device_key", device, &k->live_key) ||
        !field16(d, "debug_device_key", device, &k->debug_key) ||
        !field16(d, "lc128_live", device, &k->live_lc128) ||
        !field16(d, "lc128_debug", device, &k->debug_lc128)) {
        return false;
    }
    k->access = m.count("access_string") ? m["access_string"] : "";
    if (k->access.size() != kAccessLength) {
        fprintf(stderr, "keyvault-keygen: %s: access_string must be 5 characters\n", material);
        return false;
    }
    return true;
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const std::string &content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the names created or removed in path's folder durable.
bool sync_folder(const std::string &path) {
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok;
}

// Creates path (never over an existing file or link) with content, synced;
// false with errno set, and nothing left, on failure.
bool write_new_file(const std::string &path, const std::string &content, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = write_all(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        int saved = errno == EEXIST ? EIO : errno;
        unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

std::string temp_path(const std::string &path, unsigned n) {
    return path + kTempInfix + std::to_string(getpid()) + "." + std::to_string(n);
}

// Replaces path whole with content: a file of this process's own beside it,
// synced, renamed over it, then the folder synced.
bool replace_file(const std::string &path, const std::string &content, mode_t mode) {
    for (unsigned n = 0; n < kNameAttempts; n++) {
        std::string temp = temp_path(path, n);
        if (write_new_file(temp, content, mode)) {
            if (rename(temp.c_str(), path.c_str()) != 0) {
                unlink(temp.c_str());
                return false;
            }
            return sync_folder(path);
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// A set that a crashed generate left half linked: DEVICE_KEYS is also linked
// as "<DEVICE_KEYS>.tmp-<id>", and "<KEY_MATERIAL>.tmp-<id>" is whole. Links
// KEY_MATERIAL and removes the two temporaries; false when there is no such set.
bool complete_interrupted(const std::string &material, const std::string &device) {
    struct stat dk;
    if (stat(device.c_str(), &dk) != 0 || !S_ISREG(dk.st_mode)) return false;
    const std::string folder = folder_of(device);
    const std::string prefix = base_of(device) + kTempInfix;
    std::string id;
    DIR *dir = opendir(folder.c_str());
    if (dir == NULL) return false;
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
    if (id.empty()) return false;
    const std::string material_temp = material + kTempInfix + id;
    struct stat km;
    if (lstat(material_temp.c_str(), &km) != 0 || !S_ISREG(km.st_mode)) return false;
    if (link(material_temp.c_str(), material.c_str()) != 0 || !sync_folder(material)) return false;
    unlink(material_temp.c_str());
    unlink((device + kTempInfix + id).c_str());
    return sync_folder(material) && sync_folder(device);
}

// Writes both files of a new set to temporaries of this process's own and
// links them to their names only once both are whole, DEVICE_KEYS first;
// neither name is ever overwritten.
bool write_set(const std::string &material, const std::string &m, const std::string &device,
               const std::string &d) {
    std::string material_temp;
    std::string device_temp;
    for (unsigned n = 0; n < kNameAttempts && device_temp.empty(); n++) {
        material_temp = temp_path(material, n);
        if (!write_new_file(material_temp, m, 0644)) {
            if (errno == EEXIST) continue;
            fprintf(stderr, "keyvault-keygen: cannot write %s: %s\n", material_temp.c_str(),
                    strerror(errno));
            return false;
        }
        device_temp = temp_path(device, n);
        if (!write_new_file(device_temp, d, 0600)) {
            int saved = errno;
            unlink(material_temp.c_str());
            if (saved != EEXIST) {
                fprintf(stderr, "keyvault-keygen: cannot write %s: %s\n", device_temp.c_str(),
                        strerror(saved));
                return false;
            }
            device_temp.clear();
        }
    }
    if (device_temp.empty()) {
        fprintf(stderr, "keyvault-keygen: no free temporary name beside %s\n", material.c_str());
        return false;
    }
    bool device_linked = link(device_temp.c_str(), device.c_str()) == 0;
    bool ok =
        device_linked && sync_folder(device) && link(material_temp.c_str(), material.c_str()) == 0;
    if (!ok) {
        fprintf(stderr, "keyvault-keygen: cannot create %s and %s: %s\n", material.c_str(),
                device.c_str(), strerror(errno));
        if (device_linked) unlink(device.c_str());
    }
    unlink(material_temp.c_str());
    unlink(device_temp.c_str());
    ok = sync_folder(material) && sync_folder(device) && ok;
    return ok;
}

int cmd_generate(const char *material, const char *device, const std::string &label) {
    bool material_exists = access(material, F_OK) == 0;
    bool device_exists = access(device, F_OK) == 0;
    if (!material_exists && device_exists && complete_interrupted(material, device)) {
        printf("completed %s and %s, left by an interrupted generate\n", material, device);
        return 0;
    }
    if (material_exists || device_exists) {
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
    if (!load(material, device, &k)) return kExitFailure;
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
    if (!load(material, device, &k)) return kExitFailure;
    if (users.empty()) users.push_back(std::to_string(static_cast<int>(getuid())));
    char path[4096];
    int rc = handset_path(path, sizeof path, kComponent, "credentials");
    if (rc != 0) {
        fprintf(stderr, "keyvault-keygen: nothing seeded: cannot use %s: %s\n", handset_root(),
                strerror(-rc));
        return kExitFailure;
    }
    // Keep every line that none of the new entries replaces.
    std::string kept;
    {
        std::ifstream in(path);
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
    }
    for (const std::string &u : users) {
        kept += std::string(kAppId) + " " + u + " " + uuid_text(k.live_id) + " " + k.access + " " +
                hex(k.live_key) + "\n";
        kept += std::string(kAppId) + " " + u + " " + uuid_text(k.debug_id) + " " + k.access + " " +
                hex(k.debug_key) + "\n";
    }
    if (!replace_file(path, kept, 0600)) {
        fprintf(stderr, "keyvault-keygen: cannot write %s\n", path);
        return kExitFailure;
    }
    std::string who;
    for (const std::string &u : users) who += (who.empty() ? "" : ",") + u;
    printf("seeded %s with the live and debug device keys for user %s\n", path, who.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 4) {
        usage(stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    const char *material = argv[2];
    const char *device = argv[3];
    if (command == "generate" && (argc == 4 || (argc == 6 && strcmp(argv[4], "--label") == 0))) {
        return cmd_generate(material, device, argc == 6 ? argv[5] : "");
    }
    if (command == "check" && argc == 4) return cmd_check(material, device);
    if (command == "seed") {
        std::vector<std::string> users;
        for (int i = 4; i < argc; i += 2) {
            if (strcmp(argv[i], "--user") != 0 || i + 1 >= argc) {
                usage(stderr);
                return kExitUsage;
            }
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
    usage(stderr);
    return kExitUsage;
}
