// Where the stand-ins keep their state, and the one message a process gives
// when that state cannot be written. Built into libhandset_log, which every
// stand-in loads, so that the message is said once per process whichever
// stand-in meets the failure first; the logcat tool compiles it too.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "handset/handset.h"

namespace {

const char kDefaultTmpRoot[] = "/tmp/handset-";
const char kRuntimeSubdir[] = "/handset";

std::atomic<int> g_first_error{0};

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

}  // namespace

extern "C" const char *handset_root(void) {
    const char *root = getenv("HANDSET_ROOT");
    if (root != NULL && root[0] != '\0') return root;
    // The environment may change between calls (tests do so): computed afresh.
    static thread_local std::string text;
    text = default_root();
    return text.c_str();
}

extern "C" void handset_state_failed(const char *path, int err) {
    int none = 0;
    if (err == 0 || !g_first_error.compare_exchange_strong(none, err)) return;
    int saved_errno = errno;  // callers go on to report or return their errno
    const char *root = getenv("HANDSET_ROOT");
    if (root != NULL && root[0] != '\0') {
        fprintf(stderr,
                "handset: cannot use the stand-ins' state at %s: %s; set HANDSET_ROOT "
                "(now %s) to a folder you may write, or unset it to use your own, %s\n",
                path, strerror(err), root, default_root().c_str());
    } else {
        fprintf(stderr,
                "handset: cannot use the stand-ins' state at %s: %s; set HANDSET_ROOT to a "
                "folder you may write, e.g. export HANDSET_ROOT=$HOME/handset\n",
                path, strerror(err));
    }
    errno = saved_errno;
}

extern "C" int handset_state_error(void) { return g_first_error.load(); }
