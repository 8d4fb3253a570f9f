// Where the stand-ins keep their state, and the one message a process gives
// when that state cannot be written. Built into libhandset_log, which every
// stand-in loads, so that the message is said once per process whichever
// stand-in meets the failure first; the logcat tool compiles it too.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "handset/host_file.h"

namespace {

const char kDefaultTmpRoot[] = "/tmp/handset-";
const char kRuntimeSubdir[] = "/handset";
const char kOwnFolderHint[] = "export HANDSET_ROOT=$HOME/handset";

std::atomic<int> g_first_error{0};
std::mutex g_env_lock;

const char *named_root() {
    const char *root = getenv("HANDSET_ROOT");
    return root != NULL && root[0] != '\0' ? root : NULL;
}

// The user's own default: a login session's runtime folder when it is one of
// this user's (a shell entered with su keeps the other user's), else a folder
// in /tmp named for the uid, so users never share state by accident.
std::string default_root() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime != NULL && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid()) {
        return std::string(runtime) + kRuntimeSubdir;
    }
    return kDefaultTmpRoot + std::to_string(geteuid());
}

// The working folder joined with a relative path, "." and empty parts
// dropped and ".." taking away the part before it (as scripts/handset-root
// and the Java tools do).
std::string absolute(const char *relative) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) return relative;
    std::string joined = std::string(cwd) + "/" + relative;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = joined.find('/', start);
        std::string part = joined.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string &part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// A relative HANDSET_ROOT is made absolute once, against the working folder
// of the first program that meets it, and put back into the environment, so
// that the programs it starts, wherever they run, find the same folder. Done
// at load, before the program starts threads, and again on use for a value
// set later.
void resolve_relative_root() {
    std::lock_guard<std::mutex> guard(g_env_lock);
    const char *root = named_root();
    if (root == NULL || root[0] == '/') return;
    std::string given = root;
    std::string made = absolute(root);
    setenv("HANDSET_ROOT", made.c_str(), 1);
    fprintf(stderr,
            "handset: HANDSET_ROOT %s is relative: taken as %s for this program and those it "
            "starts; to keep it from any folder, export HANDSET_ROOT=%s\n",
            given.c_str(), made.c_str(), handset::shell_word(made).c_str());
}

__attribute__((constructor)) void resolve_at_load() { resolve_relative_root(); }

// The one message of the process (the first failure's), with its errno kept.
void say_once(int err, const std::string &line) {
    int none = 0;
    if (err == 0 || !g_first_error.compare_exchange_strong(none, err)) return;
    int saved_errno = errno;  // callers go on to report or return their errno
    fputs(line.c_str(), stderr);
    errno = saved_errno;
}

// Why the default folder may not be used (its errno, and what to do first,
// if anything, before naming a folder of one's own), or 0 when it may.
int default_root_fault(const std::string &root, const struct stat &st, std::string *why,
                       std::string *first) {
    if (S_ISLNK(st.st_mode)) {
        *why = "it is a symbolic link, not a folder of your own";
        return ELOOP;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "it is not a folder";
        return ENOTDIR;
    }
    if (st.st_uid != geteuid()) {
        *why = "it belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
               std::to_string(geteuid()) + "), and may hold what that user put there";
        return EACCES;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        *why = std::string("other users may write it (mode ") + mode + ")";
        *first = "check what is in it and make it yours alone, chmod 700 " +
                 handset::shell_word(root) + ", or ";
        return EACCES;
    }
    return 0;
}

}  // namespace

extern "C" const char *handset_root(void) {
    const char *root = named_root();
    if (root != NULL && root[0] != '/') {
        resolve_relative_root();
        root = named_root();
    }
    if (root != NULL) return root;
    // The environment may change between calls (tests do so): computed afresh,
    // into a buffer that stays usable while the process exits (its last log
    // records are written then).
    static thread_local char text[PATH_MAX];
    snprintf(text, sizeof text, "%s", default_root().c_str());
    return text;
}

extern "C" int handset_root_check(void) {
    if (named_root() != NULL) {
        handset_root();  // a relative one made absolute
        return 0;
    }
    std::string root = default_root();
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        int err = errno;
        handset_state_failed(root.c_str(), err);
        return err;
    }
    // lstat: a symbolic link is judged itself, never what it leads to. A folder
    // of the user's own in /tmp (sticky) or in the user's runtime folder cannot
    // be replaced by anyone else after this look.
    struct stat st;
    if (lstat(root.c_str(), &st) != 0) {
        int err = errno;
        handset_state_failed(root.c_str(), err);
        return err;
    }
    std::string why, first;
    int err = default_root_fault(root, st, &why, &first);
    if (err == 0) return 0;
    say_once(err, "handset: the default state folder " + root + " is not used: " + why + "; " +
                      first + "set HANDSET_ROOT to a folder of yours, e.g. " + kOwnFolderHint +
                      "\n");
    return err;
}

extern "C" void handset_state_failed(const char *path, int err) {
    const char *root = named_root();
    std::string line;
    if (root != NULL) {
        line = std::string("handset: cannot use the stand-ins' state at ") + path + ": " +
               strerror(err) + "; set HANDSET_ROOT (now " + root +
               ") to a folder you may write, or unset it to use your own, " + default_root() + "\n";
    } else {
        line = std::string("handset: cannot use the stand-ins' state at ") + path + ": " +
               strerror(err) + "; set HANDSET_ROOT to a folder you may write, e.g. " +
               kOwnFolderHint + "\n";
    }
    say_once(err, line);
}

extern "C" int handset_state_error(void) { return g_first_error.load(); }
