// The stand-ins' liblog set-up. Every record of a process that loads
// libhandset is appended to $HANDSET_ROOT/log/logcat, the host's log buffer,
// in logcat's threadtime format with the message text exactly as written (the
// logcat tool reads it back), and is printed on stderr when it passes the
// stderr filter: INFO and above by default, DEBUG or VERBOSE with
// HANDSET_LOG_LEVEL=debug|verbose, then the expressions of ANDROID_LOG_TAGS
// ("*:W", "TAG:D", "TAG:S", ...).
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "handset/handset.h"
#include "log_format.h"

namespace {

const char kLogComponent[] = "log";
const char kLogFile[] = "logcat";

// Made by the constructor below, before any record; a plain pointer, so no
// static initialiser can run after that constructor and undo it.
handset_log::Filter *g_stderr_filter = NULL;

// One write per record, so records of processes writing at once never mix.
void write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The state folder as handset_root() finds it; this library stands beside
// libhandset, not on it.
std::string state_root() {
    const char *root = getenv("HANDSET_ROOT");
    return root != NULL && root[0] != '\0' ? root : HANDSET_DEFAULT_ROOT;
}

// Creates the folder and its parents (mode 0755), as the stand-ins do.
bool make_dirs(const std::string &dir) {
    for (size_t pos = 1;; ++pos) {
        pos = dir.find('/', pos);
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

void append_to_log_file(const handset_log::Record &r) {
    std::string dir = state_root() + "/" + kLogComponent;
    if (!make_dirs(dir)) return;
    std::string path = dir + "/" + kLogFile;
    // Private to its user, as the stand-ins' call records are: their DEBUG
    // lines may show key material.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // a state folder we may not write: stderr still shows the record
    write_all(fd, handset_log::threadtime_prefix(r) + r.text + "\n");
    close(fd);
}

// liblog's own stderr layout ("tag P MM-DD HH:MM:SS pid tid text"), with the
// message's trailing line feeds dropped so that they print no blank line.
void print_on_stderr(const handset_log::Record &r) {
    if (g_stderr_filter != NULL && !handset_log::filter_allows(*g_stderr_filter, r.prio, r.tag)) {
        return;
    }
    std::string when = r.time.substr(0, r.time.size() - strlen(".000"));
    size_t end = r.text.find_last_not_of('\n');
    std::string text = end == std::string::npos ? "" : r.text.substr(0, end + 1);
    std::string line = r.tag + " " + handset_log::prio_char(r.prio) + " " + when + " " +
                       std::to_string(r.pid) + " " + std::to_string(r.tid) + " " + text + "\n";
    write_all(STDERR_FILENO, line);
}

void handset_logger(const struct __android_logger_data *data, const char *msg) {
    int saved_errno = errno;  // callers log a failure before they return its errno
    handset_log::Record r;
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    r.time = handset_log::time_text(now);
    r.pid = int(getpid());
    r.tid = int(syscall(SYS_gettid));
    r.prio = data->priority;
    r.tag = data->tag != NULL ? data->tag : "";
    r.text = msg != NULL ? msg : "";
    append_to_log_file(r);
    print_on_stderr(r);
    errno = saved_errno;
}

void set_up_stderr_filter() {
    handset_log::Filter *filter = new handset_log::Filter();  // lives as long as the process
    filter->dflt = ANDROID_LOG_INFO;
    const char *level = getenv("HANDSET_LOG_LEVEL");
    if (level != NULL && strcmp(level, "debug") == 0) filter->dflt = ANDROID_LOG_DEBUG;
    if (level != NULL && strcmp(level, "verbose") == 0) filter->dflt = ANDROID_LOG_VERBOSE;
    g_stderr_filter = filter;
    const char *tags = getenv("ANDROID_LOG_TAGS");
    std::string bad;
    if (tags != NULL && !handset_log::filter_add_all(filter, tags, &bad)) {
        fprintf(stderr,
                "ANDROID_LOG_TAGS: bad filter expression '%s' (and those after it) ignored\n",
                bad.c_str());
    }
}

// Every record reaches the logger (the log file keeps DEBUG and VERBOSE ones,
// as a device's log buffer does); the stderr filter decides what is shown.
__attribute__((constructor)) void handset_init_logging() {
    set_up_stderr_filter();
    handset_log_install();
}

}  // namespace

extern "C" void handset_log_install(void) {
    // A process whose log a test captures (the preloaded liblogcapture.so)
    // keeps the capture's logger, whether libhandset comes before or after it.
    if (getenv("HANDSET_LOG_CAPTURE") != NULL) return;
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(handset_logger);
}
