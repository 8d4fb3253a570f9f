// Shared state directory and scripting of the host stand-ins.
#include "handset/handset.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex g_lock;
std::mutex g_record_lock;
std::map<std::pair<std::string, std::string>, std::string> g_settings;
std::map<std::pair<std::string, std::string>, long> g_counts;

int make_dir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    int rc = -errno;
    handset_state_failed(path.c_str(), -rc);
    return rc;
}

// Creates the folder and its parents; a folder that exists but that this
// process may not write (another user's) fails here, said once, rather than
// later at each stand-in's first write in a way of its own.
int make_dirs(const std::string &path) {
    for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        int rc = make_dir(path.substr(0, pos));
        if (rc != 0) return rc;
    }
    int rc = make_dir(path);
    if (rc != 0) return rc;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        rc = -errno;
    } else if (!S_ISDIR(st.st_mode)) {
        rc = -ENOTDIR;
    } else if (access(path.c_str(), W_OK | X_OK) != 0) {
        rc = -errno;
    }
    if (rc != 0) handset_state_failed(path.c_str(), -rc);
    return rc;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool file_lookup(const char *component, const char *key, std::string *out) {
    if (handset_root_check() != 0) return false;  // no settings from a planted folder
    std::string path = std::string(handset_root()) + "/" + component + "/control";
    FILE *f = fopen(path.c_str(), "r");
    if (f == NULL) return false;  // a folder that cannot be used is said where state is written
    char line[1024];
    bool found = false;
    while (fgets(line, sizeof line, f) != NULL) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        l = trim(l);
        if (l.empty() || l[0] == '#') continue;
        size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        if (trim(l.substr(0, eq)) == key) {
            *out = trim(l.substr(eq + 1));  // the last line for a key wins
            found = true;
        }
    }
    fclose(f);
    return found;
}

// Where a setting came from: the in-process table or the control file.
enum Source { kNowhere, kInProcess, kControlFile };

Source lookup_source(const char *component, const char *key, std::string *out) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_settings.find({component, key});
        if (it != g_settings.end()) {
            *out = it->second;
            return kInProcess;
        }
    }
    return file_lookup(component, key, out) ? kControlFile : kNowhere;
}

bool lookup(const char *component, const char *key, std::string *out) {
    return lookup_source(component, key, out) != kNowhere;
}

long to_long(const std::string &value, long dflt) {
    if (value.empty()) return dflt;
    char *end = NULL;
    long v = strtol(value.c_str(), &end, 0);
    return (end != NULL && *end == '\0') ? v : dflt;
}

// A scripted failure: the setting that asks for it, its value and where it
// came from.
struct Scripted {
    std::string key;
    std::string value;
    Source source = kNowhere;
};

// Counts one call of op and says whether it is to fail, and by which setting:
// "<op>_fail" not 0 fails every call, "<op>_fail_at" = N the N-th.
bool scripted_failure(const char *component, const char *op, Scripted *why) {
    long n = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        n = ++g_counts[{component, op}];
    }
    why->key = std::string(op) + "_fail";
    why->source = lookup_source(component, why->key.c_str(), &why->value);
    if (why->source != kNowhere && to_long(why->value, 0) != 0) return true;
    why->key += "_at";
    why->source = lookup_source(component, why->key.c_str(), &why->value);
    long at = why->source != kNowhere ? to_long(why->value, 0) : 0;
    return at > 0 && n == at;
}

}  // namespace

extern "C" int handset_path(char *buf, size_t size, const char *component, const char *name) {
    std::string dir = std::string(handset_root()) + "/" + component;
    std::string path = name != NULL ? dir + "/" + name : dir;
    if (path.size() + 1 > size) return -ENAMETOOLONG;
    int rc = -handset_root_check();
    if (rc == 0) rc = make_dirs(dir);
    if (rc != 0) {
        errno = -rc;  // for callers that report errno
        return rc;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

extern "C" int handset_ctl_get(const char *component, const char *key, char *buf, size_t size) {
    std::string value;
    bool found = lookup(component, key, &value);
    if (size > 0) {
        size_t n = found ? std::min(value.size(), size - 1) : 0;
        memcpy(buf, value.data(), n);
        buf[n] = '\0';
    }
    return found ? 1 : 0;
}

extern "C" long handset_ctl_int(const char *component, const char *key, long dflt) {
    std::string value;
    if (!lookup(component, key, &value)) return dflt;
    return to_long(value, dflt);
}

extern "C" void handset_ctl_set(const char *component, const char *key, const char *value) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (value != NULL) {
        g_settings[{component, key}] = value;
    } else {
        g_settings.erase({component, key});
    }
}

extern "C" void handset_ctl_reset(const char *component) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_settings.begin(); it != g_settings.end();) {
        if (component == NULL || it->first.first == component) {
            it = g_settings.erase(it);
        } else {
            ++it;
        }
    }
}

extern "C" int handset_ctl_should_fail(const char *component, const char *op) {
    Scripted why;
    return scripted_failure(component, op, &why) ? 1 : 0;
}

namespace {

// The cause, next to the lines of the program that meets the failure: a
// setting left in a control file shows in every later run's log.
void say(const char *component, const char *tag, const std::string &what, const Scripted &why) {
    if (why.source == kControlFile) {
        __android_log_print(ANDROID_LOG_WARN, tag, "%s as %s/control asks (%s=%s)", what.c_str(),
                            component, why.key.c_str(), why.value.c_str());
    } else if (why.source == kInProcess) {
        __android_log_print(ANDROID_LOG_WARN, tag, "%s as set in this process (%s=%s)",
                            what.c_str(), why.key.c_str(), why.value.c_str());
    }
}

}  // namespace

extern "C" int handset_ctl_fails(const char *component, const char *tag, const char *op) {
    Scripted why;
    if (!scripted_failure(component, op, &why)) return 0;
    say(component, tag, std::string(op) + " failed", why);
    return 1;
}

extern "C" void handset_ctl_say(const char *component, const char *tag, const char *what,
                                const char *key) {
    Scripted why;
    why.key = key;
    why.source = lookup_source(component, key, &why.value);
    say(component, tag, what, why);
}

extern "C" void handset_ctl_reset_counts(const char *component) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_counts.begin(); it != g_counts.end();) {
        if (component == NULL || it->first.first == component) {
            it = g_counts.erase(it);
        } else {
            ++it;
        }
    }
}

extern "C" void handset_record_call(const char *component, const char *tag, const char *line) {
    if (handset_ctl_int(component, "record", 1) == 0) return;
    __android_log_print(ANDROID_LOG_DEBUG, tag, "%s", line);
    char path[4096];
    if (handset_path(path, sizeof path, component, "calls") != 0) return;
    std::lock_guard<std::mutex> guard(g_record_lock);
    // Private to its user: a stand-in's calls may show key material.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    FILE *f = fd < 0 ? NULL : fdopen(fd, "a");
    if (f == NULL) {
        handset_state_failed(path, errno);
        if (fd >= 0) close(fd);
        return;
    }
    fprintf(f, "%s\n", line);
    fclose(f);
}
