// logcat: the host's log buffer, $HANDSET_ROOT/log/logcat, read the way
// logcat reads a handset's. Records are threadtime lines; a line that does not
// start like one continues the message of the record before it. The file
// rotates at a fixed size: the previous file, logcat.1, holds the older
// records and is read first.
//
// Which records pass and how they print is liblog's own doing, as in a
// handset's logcat: the filter expressions go to android_log_addFilterRule
// (those of ANDROID_LOG_TAGS one by one, see log_format.h), each record is
// judged by android_log_shouldPrintLine and printed by
// android_log_formatLogLine. What stays here is reading the file's text back
// into records, which liblog does not do (it parses only the binary entries
// of a log device).
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <log/logprint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "handset/handset.h"
#include "log_format.h"

namespace {

const char kUsage[] =
    "usage: logcat [-d] [-c] [-s] [-t N] [-v brief|threadtime|time] [FILTERSPEC]...\n"
    "Reads the host's log, $HANDSET_ROOT/log/logcat (and the older records of\n"
    "logcat.1), where every program on the stand-ins appends its records.\n"
    "  -d              print the records and exit (without it: keep printing new ones)\n"
    "  -c              clear the log and exit\n"
    "  -s              silence every tag a FILTERSPEC does not name (as '*:S')\n"
    "  -t N            print only the last N records that pass the filters, and exit\n"
    "  -v FORMAT       threadtime (default): date, time, pid, tid, priority, tag\n"
    "                  brief: priority/tag(pid)\n"
    "                  time: date, time, priority/tag(pid)\n"
    "FILTERSPEC is TAG[:PRIO] or *:PRIO, PRIO one of V D I W E F S (S: silent);\n"
    "a bare TAG means TAG:V, a bare * means *:D. Without FILTERSPECs,\n"
    "ANDROID_LOG_TAGS holds them (separated by blanks, tabs or commas).\n";

const int kFollowPollUs = 100 * 1000;

// A record of the file: its time is the writer's local time as text,
// "MM-DD HH:MM:SS.mmm", read as the same time in UTC (see main()).
struct Record {
    time_t sec = 0;
    long ms = 0;
    int pid = 0;
    int tid = 0;
    int prio = ANDROID_LOG_INFO;
    std::string tag;
    std::string text;
};

struct Options {
    bool dump = false;
    bool clear = false;
    size_t tail = 0;  // -t N: only the last N records (0: all)
    // liblog's filters and print format; lives as long as the process.
    AndroidLogFormat *format = NULL;
};

// The records -t keeps until the whole log is read.
std::deque<Record> g_tail;

// "logcat: WHAT 'ARG'" (or "logcat: WHAT" without ARG), then the usage.
int usage_error(const char *what, const char *arg) {
    if (arg != NULL) {
        fprintf(stderr, "logcat: %s '%s'\n", what, arg);
    } else {
        fprintf(stderr, "logcat: %s\n", what);
    }
    fputs(kUsage, stderr);
    return 2;
}

// The time of "MM-DD HH:MM:SS.mmm" in UTC, in a leap year so that every
// day of the year is there (liblog prints no year). False when the text
// names no such time (month 13, 25 o'clock...): printed, it would show
// another time than the one in the file.
bool parse_time(const char *text, time_t *sec, long *ms) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    int millis = 0;
    if (sscanf(text, "%2d-%2d %2d:%2d:%2d.%3d", &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec, &millis) != 6) {
        return false;
    }
    tm.tm_mon -= 1;
    tm.tm_year = 2000 - 1900;
    struct tm want = tm;
    time_t when = timegm(&tm);
    struct tm back;
    if (when == time_t(-1) || gmtime_r(&when, &back) == NULL || back.tm_mon != want.tm_mon ||
        back.tm_mday != want.tm_mday || back.tm_hour != want.tm_hour ||
        back.tm_min != want.tm_min || back.tm_sec != want.tm_sec) {
        return false;
    }
    *sec = when;
    *ms = millis;
    return true;
}

// Fills r from a line that starts like a threadtime record; false otherwise.
bool parse_record_line(const std::string &line, Record *r) {
    static const char kTimeShape[] = "00-00 00:00:00.000";
    const size_t time_len = strlen(kTimeShape);
    if (line.size() < time_len) return false;
    for (size_t i = 0; i < time_len; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (kTimeShape[i] == '0' ? !digit : line[i] != kTimeShape[i]) return false;
    }
    time_t sec = 0;
    long ms = 0;
    if (!parse_time(line.c_str(), &sec, &ms)) return false;
    int pid = 0, tid = 0, used = 0;
    char prio = 0;
    if (sscanf(line.c_str() + time_len, " %d %d %c %n", &pid, &tid, &prio, &used) != 3 ||
        used == 0) {
        return false;
    }
    size_t tag_at = time_len + size_t(used);
    size_t sep = line.find(": ", tag_at);
    if (handset_log::prio_from_char(prio) < 0 || sep == std::string::npos) return false;
    size_t tag_end = line.find_last_not_of(' ', sep - 1);
    r->sec = sec;
    r->ms = ms;
    r->pid = pid;
    r->tid = tid;
    r->prio = handset_log::prio_from_char(prio);
    r->tag = tag_end == std::string::npos || tag_end < tag_at
                 ? ""
                 : line.substr(tag_at, tag_end - tag_at + 1);
    r->text = line.substr(sep + 2);
    return true;
}

// liblog prints one line per line of the message, each with the record's
// prefix; the last line feed ends the last line.
void print_record(const Options &opt, const Record &r) {
    AndroidLogEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.tv_sec = r.sec;
    entry.tv_nsec = r.ms * 1000000L;
    entry.priority = android_LogPriority(r.prio);
    entry.pid = r.pid;
    entry.tid = r.tid;
    entry.tag = r.tag.c_str();
    entry.tagLen = r.tag.size();
    entry.message = r.text.c_str();
    entry.messageLen = r.text.size();
    char buf[4096];
    size_t len = 0;
    char *line = android_log_formatLogLine(opt.format, buf, sizeof buf, &entry, &len);
    if (line == NULL) {
        fprintf(stderr, "logcat: out of memory for a record of %zu bytes\n", r.text.size());
        return;
    }
    fwrite(line, 1, len, stdout);
    if (line != buf) free(line);
}

// A whole record read: printed when it passes the filters, or kept among the
// last N with -t.
void take_record(const Options &opt, const Record &r) {
    if (!android_log_shouldPrintLine(opt.format, r.tag.c_str(), android_LogPriority(r.prio))) {
        return;
    }
    if (opt.tail == 0) {
        print_record(opt, r);
        return;
    }
    g_tail.push_back(r);
    if (g_tail.size() > opt.tail) g_tail.pop_front();
}

// The reader's state between reads of a growing file.
struct Reader {
    int fd = -1;
    off_t offset = 0;
    std::string partial;  // an unfinished line at the end of what was read
    Record record;
    bool have_record = false;
};

void take_line(const Options &opt, Reader *rd, const std::string &line) {
    Record next;
    if (parse_record_line(line, &next)) {
        if (rd->have_record) take_record(opt, rd->record);
        rd->record = next;
        rd->have_record = true;
    } else if (rd->have_record) {
        rd->record.text += "\n" + line;
    }
}

// Reads what the file holds beyond the offset; a file that shrank was
// cleared, and is read again from its start. Returns 0 or an errno.
int read_more(const Options &opt, Reader *rd) {
    off_t size = lseek(rd->fd, 0, SEEK_END);
    if (size < 0) return errno;
    if (size < rd->offset) {
        rd->offset = 0;
        rd->partial.clear();
        rd->have_record = false;
    }
    if (lseek(rd->fd, rd->offset, SEEK_SET) < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = read(rd->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        rd->offset += n;
        rd->partial.append(buf, size_t(n));
        size_t start = 0;
        for (size_t nl; (nl = rd->partial.find('\n', start)) != std::string::npos; start = nl + 1) {
            take_line(opt, rd, rd->partial.substr(start, nl - start));
        }
        rd->partial.erase(0, start);
    }
    return 0;
}

// The tool reads the stand-ins' state without loading them (their liblog
// set-up would judge ANDROID_LOG_TAGS a second time); handset_root() is
// compiled into it.
std::string log_path() { return std::string(handset_root()) + "/log/logcat"; }

// The state folder must be there to be read: a HANDSET_ROOT that does not
// exist or that this user may not read is said (the stand-ins' one line),
// not taken for an empty log. Returns 0, or 1 when said.
int check_state_folder() {
    if (handset_root_check() != 0) return 1;
    std::string root = handset_root();
    struct stat st;
    int err = stat(root.c_str(), &st) != 0             ? errno
              : !S_ISDIR(st.st_mode)                   ? ENOTDIR
              : access(root.c_str(), R_OK | X_OK) != 0 ? errno
                                                       : 0;
    if (err == 0) return 0;
    handset_state_failed(root.c_str(), err);
    return 1;
}

// A log file that is there but cannot be opened: the stand-ins' one line.
int cannot_open(const std::string &path, int err) {
    handset_state_failed(path.c_str(), err);
    return 1;
}

int clear_log() {
    if (check_state_folder() != 0) return 1;
    std::string path = log_path();
    std::string previous = path + handset_log::kPreviousSuffix;
    if (unlink(previous.c_str()) != 0 && errno != ENOENT) return cannot_open(previous, errno);
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return 0;  // nothing logged yet: nothing to clear
    if (fd < 0) return cannot_open(path, errno);
    close(fd);
    return 0;
}

// Reads the file to its end; writers append whole records, so the end of the
// file ends one. Returns 0 or an errno.
int read_to_end(const Options &opt, Reader *rd) {
    int err = read_more(opt, rd);
    if (rd->have_record) take_record(opt, rd->record);
    rd->have_record = false;
    return err;
}

// True when the name leads to another file than the one open (the log rotated).
bool replaced(const std::string &path, int fd) {
    struct stat named, open_file;
    if (fstat(fd, &open_file) != 0) return false;
    if (stat(path.c_str(), &named) != 0) return errno == ENOENT;
    return named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads the previous file whole unless it is the file just read (done) or the
// one open now (current, or -1): a file that came and went between two looks.
void read_between(const Options &opt, const std::string &previous, const struct stat &done,
                  int current) {
    struct stat prev, now;
    Reader between;
    between.fd = open(previous.c_str(), O_RDONLY | O_CLOEXEC);
    if (between.fd < 0) return;
    if (fstat(between.fd, &prev) == 0 && !same_file(prev, done) &&
        !(current >= 0 && fstat(current, &now) == 0 && same_file(prev, now))) {
        (void)read_to_end(opt, &between);
    }
    close(between.fd);
}

int show_log(const Options &opt) {
    if (check_state_folder() != 0) return 1;
    std::string path = log_path();
    std::string previous = path + handset_log::kPreviousSuffix;
    // The previous file's records come first.
    Reader older;
    older.fd = open(previous.c_str(), O_RDONLY | O_CLOEXEC);
    if (older.fd < 0 && errno != ENOENT) return cannot_open(previous, errno);
    Reader rd;
    rd.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int open_errno = errno;
    if (older.fd >= 0) {
        int err = read_to_end(opt, &older);
        close(older.fd);
        if (err != 0) {
            fprintf(stderr, "logcat: cannot read %s: %s\n", previous.c_str(), strerror(err));
            if (rd.fd >= 0) close(rd.fd);
            return 1;
        }
    }
    int rc = 0;
    for (;;) {
        if (rd.fd < 0) {
            if (open_errno != ENOENT) {
                rc = cannot_open(path, open_errno);
                break;
            }
            if (opt.dump || opt.tail > 0) break;  // nothing more logged
        } else {
            int err = read_to_end(opt, &rd);
            if (err != 0) {
                fprintf(stderr, "logcat: cannot read %s: %s\n", path.c_str(), strerror(err));
                rc = 1;
                break;
            }
            if (opt.dump || opt.tail > 0) break;
            fflush(stdout);
            if (replaced(path, rd.fd)) {
                // Rotated: what was appended to the old file before that is
                // read; then, when the previous file is neither that one nor
                // the new one, a file that came and went since the last look;
                // then the new file from its start.
                (void)read_to_end(opt, &rd);  // a failed read leaves nothing more of it
                struct stat done;
                bool known = fstat(rd.fd, &done) == 0;
                close(rd.fd);
                rd = Reader();
                rd.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                open_errno = errno;
                if (known) read_between(opt, previous, done, rd.fd);
                continue;
            }
        }
        usleep(kFollowPollUs);
        if (rd.fd < 0) {
            rd.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            open_errno = errno;
        }
    }
    for (const Record &r : g_tail) print_record(opt, r);
    fflush(stdout);
    if (rd.fd >= 0) close(rd.fd);
    return rc;
}

// A count of records for -t: a whole number from 1 on.
bool parse_count(const char *text, size_t *count) {
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = NULL;
    unsigned long long n = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || n == 0 || n > 1000000000ULL) return false;
    *count = size_t(n);
    return true;
}

// The formats -v offers, named as liblog names them. liblog's modifiers would
// print what the file does not hold (a year, a zone, a uid, time finer than
// milliseconds) as made-up values; and liblog takes a word it does not know
// for a time zone (FORMAT_MODIFIER_ZONE), so a name is checked against this
// list rather than against FORMAT_OFF.
bool known_format(AndroidLogPrintFormat format) {
    return format == FORMAT_THREADTIME || format == FORMAT_BRIEF || format == FORMAT_TIME;
}

}  // namespace

int main(int argc, char **argv) {
    // Never freed: liblog's android_log_format_free leaves the tags of the
    // filter rules allocated, so the format stays reachable until exit.
    static Options opt;
    opt.format = android_log_format_new();
    if (opt.format == NULL) {
        fputs("logcat: out of memory\n", stderr);
        return 1;
    }
    android_log_setPrintFormat(opt.format, FORMAT_THREADTIME);
    bool silent_default = false;
    static const struct option kLong[] = {{"help", no_argument, NULL, 'h'}, {NULL, 0, NULL, 0}};
    int c = 0;
    opterr = 0;  // the messages below name the program as its other messages do
    while ((c = getopt_long(argc, argv, ":dcst:v:h", kLong, NULL)) != -1) {
        switch (c) {
            case 'd':
                opt.dump = true;
                break;
            case 'c':
                opt.clear = true;
                break;
            case 's':
                silent_default = true;
                break;
            case 't':
                if (!parse_count(optarg, &opt.tail)) {
                    return usage_error("-t needs a number of records (1 or more), not", optarg);
                }
                break;
            case 'v': {
                AndroidLogPrintFormat format = android_log_formatFromString(optarg);
                if (!known_format(format)) return usage_error("unknown format", optarg);
                android_log_setPrintFormat(opt.format, format);
                break;
            }
            case 'h':
                fputs(kUsage, stdout);
                return 0;
            case ':': {
                std::string what = std::string("option -") + char(optopt) + " needs a value";
                return usage_error(what.c_str(), NULL);
            }
            default: {
                std::string option =
                    optopt != 0 ? std::string("-") + char(optopt) : std::string(argv[optind - 1]);
                return usage_error("unknown option", option.c_str());
            }
        }
    }
    if (silent_default) android_log_addFilterRule(opt.format, "*:S");
    if (optind < argc) {
        for (int i = optind; i < argc; ++i) {
            if (android_log_addFilterRule(opt.format, argv[i]) != 0) {
                return usage_error("bad filter expression", argv[i]);
            }
        }
    } else if (getenv("ANDROID_LOG_TAGS") != NULL) {
        std::string bad;
        if (!handset_log::add_filter_string(opt.format, getenv("ANDROID_LOG_TAGS"), &bad)) {
            return usage_error("bad filter expression in ANDROID_LOG_TAGS:", bad.c_str());
        }
    }
    if (opt.clear) return clear_log();
    // The file's times are the writers' local times as text; read and printed
    // as UTC they come out as they stand, whatever this process's zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    return show_log(opt);
}
