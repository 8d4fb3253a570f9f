// Host stand-in of the system properties (libhandset_properties.so).
//
// The store is one text file, $HANDSET_ROOT/properties/store, with one
// "key=value" line per property, kept sorted by key. Every change replaces it
// whole (handset/host_file.h), under an flock on
// $HANDSET_ROOT/properties/store.lock, so concurrent processes never see a
// half-written store. A change that cannot be stored makes property_set
// return -1 with errno set, leaves the store as it was and says why at WARN.
// The store is not synced: the state is a test double's scratch data, and a
// sync made every property_set wait for the disk's journal. Scripting
// (component "properties"): set_fail=1 / set_fail_at=N make property_set
// fail.
#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const char kComponent[] = "properties";
const char kTag[] = "standin-properties";
const size_t kMaxKey = 255;
const size_t kPathMax = 4096;
const mode_t kStoreMode = 0644;

std::mutex g_lock;

bool valid_key(const char *key) {
    if (key == NULL || key[0] == '\0') return false;
    size_t n = strnlen(key, kMaxKey + 1);
    if (n > kMaxKey) return false;
    return strpbrk(key, "=\n\r") == NULL;
}

bool valid_value(const char *value) {
    return value != NULL && strnlen(value, PROP_VALUE_MAX) < PROP_VALUE_MAX &&
           strpbrk(value, "\n\r") == NULL;
}

// Holds an flock on the store's lock file while it lives. It finds (and
// makes) the store's folder once for the whole change or look-up: `dir` is
// empty when the folder cannot be used.
struct StoreLock {
    int fd = -1;
    std::string dir;
    explicit StoreLock(int op) {
        char buf[kPathMax];
        if (handset_path(buf, sizeof buf, kComponent, NULL) != 0) return;
        dir = buf;
        std::string path = dir + "/store.lock";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && flock(fd, op) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~StoreLock() {
        if (fd >= 0) close(fd);
    }
};

std::map<std::string, std::string> load(const std::string &dir) {
    std::map<std::string, std::string> out;
    if (dir.empty()) return out;
    std::string path = dir + "/store";
    FILE *f = fopen(path.c_str(), "re");
    if (f == NULL) return out;
    char line[kMaxKey + PROP_VALUE_MAX + 4];
    while (fgets(line, sizeof line, f) != NULL) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        size_t eq = l.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out[l.substr(0, eq)] = l.substr(eq + 1);
    }
    fclose(f);
    return out;
}

// Replaces the store with props. 0, or the errno of the failed write (said
// at WARN).
int save(const std::string &dir, const std::map<std::string, std::string> &props) {
    std::string text;
    for (const auto &kv : props) text += kv.first + "=" + kv.second + "\n";
    std::string path = dir + "/store";
    int err =
        handset::replace_file(path, text.data(), text.size(), kStoreMode, handset::Sync::kScratch);
    if (err != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "set failed: %s: %s", path.c_str(),
                            strerror(err));
    }
    return err;
}

}  // namespace

extern "C" int property_set(const char *key, const char *value) {
    if (!valid_key(key) || !valid_value(value)) return -1;
    if (handset_ctl_fails(kComponent, kTag, "set")) return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    StoreLock lock(LOCK_EX);
    if (lock.fd < 0) return -1;
    std::map<std::string, std::string> props = load(lock.dir);
    props[key] = value;
    int err = save(lock.dir, props);
    if (err == 0) return 0;
    // The reason stays in errno for a caller that shows it.
    errno = err;
    return -1;
}

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    if (value == NULL) return 0;
    std::string found;
    bool have = false;
    if (valid_key(key)) {
        std::lock_guard<std::mutex> guard(g_lock);
        StoreLock lock(LOCK_SH);
        std::map<std::string, std::string> props = load(lock.dir);
        auto it = props.find(key);
        if (it != props.end()) {
            found = it->second;
            have = true;
        }
    }
    // As the platform's: an empty value gives the default too.
    if (!have || found.empty()) found = default_value != NULL ? default_value : "";
    size_t n = found.size() < PROP_VALUE_MAX - 1 ? found.size() : PROP_VALUE_MAX - 1;
    memcpy(value, found.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

extern "C" int property_list(void (*fn)(const char *key, const char *value, void *cookie),
                             void *cookie) {
    if (fn == NULL) return -1;
    std::map<std::string, std::string> props;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        StoreLock lock(LOCK_SH);
        props = load(lock.dir);
    }
    for (const auto &kv : props) fn(kv.first.c_str(), kv.second.c_str(), cookie);
    return 0;
}
