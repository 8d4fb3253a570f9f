// The stand-ins' liblog set-up. Every record of a process that loads
// libhandset is appended to $HANDSET_ROOT/log/logcat, the host's log buffer,
// in logcat's threadtime format with the message text exactly as written (the
// logcat tool reads it back), and is printed on stderr when it passes the
// stderr filter: INFO and above by default, DEBUG or VERBOSE with
// HANDSET_LOG_LEVEL=debug|verbose, then the expressions of ANDROID_LOG_TAGS
// ("*:W", "TAG:D", "TAG:S", ...).
//
// The log stays bounded as a device's does: the file rotates at a fixed size
// (one previous file kept, see log_format.h), and a run of identical records
// of one tag in this process is written once, followed, when the run ends, by
// one record saying how many were dropped, in the file and on stderr alike.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include "handset/handset.h"
#include "log_format.h"

namespace {

const char kLogComponent[] = "log";
const char kLogFile[] = "logcat";

// A run still going on says how many records it dropped at least this often.
const int kRunReportSeconds = 5;

// One record as the log file holds it.
struct Record {
    struct timespec when = {0, 0};  // CLOCK_REALTIME
    int pid = 0;
    int tid = 0;
    int prio = ANDROID_LOG_INFO;
    std::string tag;
    std::string text;
};

// The threadtime form of the file's records, made by the constructor below;
// only read once made, under g_runs_lock.
AndroidLogFormat *g_file_format = NULL;

// Made by the constructor below, before any record; a plain pointer, so no
// static initialiser can run after that constructor and undo it. liblog's
// filters, as a handset's logcat judges ANDROID_LOG_TAGS; only read once
// made, under g_runs_lock.
AndroidLogFormat *g_stderr_filter = NULL;

// The last record of one tag written by this process, and the identical ones
// that followed it and were dropped.
struct Run {
    Record last;
    int64_t last_ms = 0;        // when `last` or the latest count record was written (monotonic)
    unsigned long dropped = 0;  // identical records since then
    Record last_dropped;
};

// Every tag's run, under g_runs_lock; made with the filter and never freed,
// so records logged while the process exits still find it.
std::map<std::string, Run> *g_runs = NULL;
pthread_mutex_t g_runs_lock = PTHREAD_MUTEX_INITIALIZER;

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

// Creates the folder and its parents (mode 0755), as the stand-ins do.
bool make_dirs(const std::string &dir) {
    for (size_t pos = 1;; ++pos) {
        pos = dir.find('/', pos);
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

// Opens the log file to append to it, private to its user as the stand-ins'
// call records are (their DEBUG lines may show key material). The folder is
// made only when the file cannot be opened for want of it: a record costs no
// more calls than it needs once the folder is there.
int open_log_file(const std::string &dir, const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (!make_dirs(dir)) return -1;
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The record's threadtime prefix, "12-12 14:13:44.123  2364  2368 D tag     : ",
// as liblog prints it: liblog's line of the record without its text. The
// text follows as it was logged, its lines after the first unprefixed, which
// liblog's line (one prefixed line for each line of the text) cannot hold.
std::string threadtime_prefix(const Record &r) {
    AndroidLogEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.tv_sec = r.when.tv_sec;
    entry.tv_nsec = r.when.tv_nsec;
    entry.priority = android_LogPriority(r.prio);
    entry.pid = r.pid;
    entry.tid = r.tid;
    entry.tag = r.tag.c_str();
    entry.tagLen = r.tag.size();
    entry.message = "";
    entry.messageLen = 0;
    char buf[512];
    size_t len = 0;
    char *line = g_file_format != NULL
                     ? android_log_formatLogLine(g_file_format, buf, sizeof buf, &entry, &len)
                     : NULL;
    if (line == NULL) return r.tag + ": ";  // no memory: the record's text is kept at least
    std::string prefix(line, len);
    if (line != buf) free(line);
    if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
    return prefix;
}

// Appends the record with one write. A record that would take a non-empty
// file beyond kFileMaxBytes first rotates it. Several processes append to the
// same file, so the one that rotates holds the file's lock while it renames,
// and renames only when the name still leads to the file it found full: a
// process that found the same file full then finds it rotated and appends to
// the new one.
void append_to_log_file(const Record &r) {
    std::string dir = std::string(handset_root()) + "/" + kLogComponent;
    std::string path = dir + "/" + kLogFile;
    if (handset_root_check() != 0) return;  // said once; stderr still shows the record
    std::string previous = path + handset_log::kPreviousSuffix;
    std::string line = threadtime_prefix(r) + r.text + "\n";
    for (int attempt = 0;; ++attempt) {
        int fd = open_log_file(dir, path);
        if (fd < 0) {  // a state folder we may not write: said once; stderr still shows the record
            handset_state_failed(path.c_str(), errno);
            return;
        }
        struct stat st;
        bool full = fstat(fd, &st) == 0 && st.st_size > 0 &&
                    size_t(st.st_size) + line.size() > handset_log::kFileMaxBytes;
        // After a few rotations by others in a row the record goes where it may.
        if (!full || attempt >= 3) {
            write_all(fd, line);
            close(fd);
            return;
        }
        if (flock(fd, LOCK_EX) == 0) {
            struct stat named;
            if (stat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
                named.st_ino == st.st_ino) {
                rename(path.c_str(), previous.c_str());
            }
            flock(fd, LOCK_UN);
        }
        close(fd);
    }
}

// liblog's own stderr layout ("tag P MM-DD HH:MM:SS pid tid text"), with the
// message's trailing line feeds dropped so that they print no blank line.
void print_on_stderr(const Record &r) {
    if (g_stderr_filter != NULL &&
        !android_log_shouldPrintLine(g_stderr_filter, r.tag.c_str(), android_LogPriority(r.prio))) {
        return;
    }
    struct tm tm;
    time_t secs = r.when.tv_sec;
    char when[32] = "";
    if (localtime_r(&secs, &tm) == NULL) memset(&tm, 0, sizeof tm);
    strftime(when, sizeof when, "%m-%d %H:%M:%S", &tm);
    size_t end = r.text.find_last_not_of('\n');
    std::string text = end == std::string::npos ? "" : r.text.substr(0, end + 1);
    std::string line = r.tag + " " + handset_log::prio_char(r.prio) + " " + std::string(when) +
                       " " + std::to_string(r.pid) + " " + std::to_string(r.tid) + " " + text +
                       "\n";
    write_all(STDERR_FILENO, line);
}

void write_record(const Record &r) {
    append_to_log_file(r);
    print_on_stderr(r);
}

int64_t monotonic_ms() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes the count of the run's dropped records, as a record of the run's tag
// and priority at the time and thread of the last one dropped.
void write_dropped(Run *run, int64_t now_ms) {
    if (run->dropped == 0) return;
    Record count = run->last_dropped;
    count.text = handset_log::identical_text(run->dropped);
    write_record(count);
    run->dropped = 0;
    run->last_ms = now_ms;
}

bool identical(const Record &a, const Record &b) {
    return a.prio == b.prio && a.tag == b.tag && a.text == b.text;
}

void handset_logger(const struct __android_logger_data *data, const char *msg) {
    int saved_errno = errno;  // callers log a failure before they return its errno
    Record r;
    clock_gettime(CLOCK_REALTIME, &r.when);
    r.pid = int(getpid());
    r.tid = int(syscall(SYS_gettid));
    r.prio = data->priority;
    r.tag = data->tag != NULL ? data->tag : "";
    r.text = msg != NULL ? msg : "";
    int64_t now_ms = monotonic_ms();
    pthread_mutex_lock(&g_runs_lock);
    auto it = g_runs->find(r.tag);
    if (it != g_runs->end() && identical(it->second.last, r)) {
        Run &run = it->second;
        run.dropped++;
        run.last_dropped = r;
        if (now_ms - run.last_ms >= kRunReportSeconds * 1000) write_dropped(&run, now_ms);
    } else {
        Run &run = (*g_runs)[r.tag];
        write_dropped(&run, now_ms);
        run.last = r;
        run.last_ms = now_ms;
        write_record(r);
    }
    pthread_mutex_unlock(&g_runs_lock);
    errno = saved_errno;
}

// At exit every run still going on says how many records it dropped.
__attribute__((destructor)) void handset_end_logging() {
    if (g_runs == NULL) return;
    int saved_errno = errno;
    int64_t now_ms = monotonic_ms();
    pthread_mutex_lock(&g_runs_lock);
    for (auto &tag_run : *g_runs) write_dropped(&tag_run.second, now_ms);
    pthread_mutex_unlock(&g_runs_lock);
    errno = saved_errno;
}

// A forked child starts with runs of its own: the parent's dropped records
// are the parent's to count.
void runs_lock() { pthread_mutex_lock(&g_runs_lock); }
void runs_unlock() { pthread_mutex_unlock(&g_runs_lock); }
void runs_unlock_in_child() {
    g_runs->clear();
    pthread_mutex_unlock(&g_runs_lock);
}

void set_up_stderr_filter() {
    AndroidLogFormat *filter = android_log_format_new();  // lives as long as the process
    if (filter == NULL) return;                           // every record is shown
    const char *level = getenv("HANDSET_LOG_LEVEL");
    const char *shown = "*:I";
    if (level != NULL && strcmp(level, "debug") == 0) shown = "*:D";
    if (level != NULL && strcmp(level, "verbose") == 0) shown = "*:V";
    android_log_addFilterRule(filter, shown);
    g_stderr_filter = filter;
    const char *tags = getenv("ANDROID_LOG_TAGS");
    std::string bad;
    if (tags != NULL && !handset_log::add_filter_string(filter, tags, &bad)) {
        fprintf(stderr,
                "ANDROID_LOG_TAGS: bad filter expression '%s' (and those after it) ignored\n",
                bad.c_str());
    }
}

// Every record reaches the logger (the log file keeps DEBUG and VERBOSE ones,
// as a device's log buffer does); the stderr filter decides what is shown.
__attribute__((constructor)) void handset_init_logging() {
    g_runs = new std::map<std::string, Run>();  // lives as long as the process
    pthread_atfork(runs_lock, runs_unlock, runs_unlock_in_child);
    g_file_format = android_log_format_new();  // lives as long as the process
    if (g_file_format != NULL) android_log_setPrintFormat(g_file_format, FORMAT_THREADTIME);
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
