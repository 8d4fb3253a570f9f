// logcat: the host's log buffer, $HANDSET_ROOT/log/logcat, read the way
// logcat reads a handset's. Records are threadtime lines; a line that does not
// start like one continues the message of the record before it.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "handset/handset.h"
#include "log_format.h"

namespace {

const char kUsage[] =
    "usage: logcat [-d] [-c] [-s] [-v brief|threadtime] [FILTERSPEC]...\n"
    "Reads the host's log, $HANDSET_ROOT/log/logcat, where every program on the\n"
    "stand-ins appends its records.\n"
    "  -d              print the records and exit (without it: keep printing new ones)\n"
    "  -c              clear the log and exit\n"
    "  -s              silence every tag a FILTERSPEC does not name (as '*:S')\n"
    "  -v FORMAT       threadtime (default): date, time, pid, tid, priority, tag\n"
    "                  brief: priority/tag(pid)\n"
    "FILTERSPEC is TAG[:PRIO] or *:PRIO, PRIO one of V D I W E F S (S: silent);\n"
    "a bare TAG means TAG:V. Without FILTERSPECs, ANDROID_LOG_TAGS holds them.\n";

const int kFollowPollUs = 100 * 1000;

enum Format { kThreadtime, kBrief };

struct Options {
    bool dump = false;
    bool clear = false;
    Format format = kThreadtime;
    handset_log::Filter filter;
};

int usage_error(const char *what, const char *arg) {
    if (what != NULL) fprintf(stderr, "logcat: %s '%s'\n", what, arg);
    fputs(kUsage, stderr);
    return 2;
}

// Fills r from a line that starts like a threadtime record; false otherwise.
bool parse_record_line(const std::string &line, handset_log::Record *r) {
    static const char kTimeShape[] = "00-00 00:00:00.000";
    const size_t time_len = strlen(kTimeShape);
    if (line.size() < time_len) return false;
    for (size_t i = 0; i < time_len; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (kTimeShape[i] == '0' ? !digit : line[i] != kTimeShape[i]) return false;
    }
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
    r->time = line.substr(0, time_len);
    r->pid = pid;
    r->tid = tid;
    r->prio = handset_log::prio_from_char(prio);
    r->tag = tag_end == std::string::npos || tag_end < tag_at
                 ? ""
                 : line.substr(tag_at, tag_end - tag_at + 1);
    r->text = line.substr(sep + 2);
    return true;
}

// One output line per line of the message; its trailing line feeds print no
// blank line.
void print_record(const Options &opt, const handset_log::Record &r) {
    if (!handset_log::filter_allows(opt.filter, r.prio, r.tag)) return;
    std::string prefix =
        opt.format == kBrief ? handset_log::brief_prefix(r) : handset_log::threadtime_prefix(r);
    size_t end = r.text.find_last_not_of('\n');
    std::string text = end == std::string::npos ? "" : r.text.substr(0, end + 1);
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        out += prefix + text.substr(start, nl == std::string::npos ? nl : nl - start) + "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    fputs(out.c_str(), stdout);
}

// The reader's state between reads of a growing file.
struct Reader {
    int fd = -1;
    off_t offset = 0;
    std::string partial;  // an unfinished line at the end of what was read
    handset_log::Record record;
    bool have_record = false;
};

void take_line(const Options &opt, Reader *rd, const std::string &line) {
    handset_log::Record next;
    if (parse_record_line(line, &next)) {
        if (rd->have_record) print_record(opt, rd->record);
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
// set-up would judge ANDROID_LOG_TAGS a second time), so it finds the folder
// the way handset_root() does.
std::string log_path() {
    const char *root = getenv("HANDSET_ROOT");
    return std::string(root != NULL && root[0] != '\0' ? root : HANDSET_DEFAULT_ROOT) +
           "/log/logcat";
}

int clear_log() {
    std::string path = log_path();
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return 0;  // nothing logged yet: nothing to clear
    if (fd < 0) {
        fprintf(stderr, "logcat: cannot clear %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    close(fd);
    return 0;
}

int show_log(const Options &opt) {
    std::string path = log_path();
    Reader rd;
    while ((rd.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        if (errno != ENOENT) {
            fprintf(stderr, "logcat: cannot read %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
        if (opt.dump) return 0;  // nothing logged yet
        usleep(kFollowPollUs);
    }
    int rc = 0;
    for (;;) {
        int err = read_more(opt, &rd);
        if (err != 0) {
            fprintf(stderr, "logcat: cannot read %s: %s\n", path.c_str(), strerror(err));
            rc = 1;
            break;
        }
        // Writers append whole records, so the end of the file ends one.
        if (rd.have_record) print_record(opt, rd.record);
        rd.have_record = false;
        fflush(stdout);
        if (opt.dump) break;
        usleep(kFollowPollUs);
    }
    close(rd.fd);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    bool silent_default = false;
    static const struct option kLong[] = {{"help", no_argument, NULL, 'h'}, {NULL, 0, NULL, 0}};
    int c = 0;
    while ((c = getopt_long(argc, argv, "dcsv:h", kLong, NULL)) != -1) {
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
            case 'v':
                if (strcmp(optarg, "threadtime") == 0) {
                    opt.format = kThreadtime;
                } else if (strcmp(optarg, "brief") == 0) {
                    opt.format = kBrief;
                } else {
                    return usage_error("unknown format", optarg);
                }
                break;
            case 'h':
                fputs(kUsage, stdout);
                return 0;
            default:
                return usage_error(NULL, NULL);
        }
    }
    if (silent_default) opt.filter.dflt = ANDROID_LOG_SILENT;
    if (optind < argc) {
        for (int i = optind; i < argc; ++i) {
            if (!handset_log::filter_add(&opt.filter, argv[i])) {
                return usage_error("bad filter expression", argv[i]);
            }
        }
    } else if (getenv("ANDROID_LOG_TAGS") != NULL) {
        std::string bad;
        if (!handset_log::filter_add_all(&opt.filter, getenv("ANDROID_LOG_TAGS"), &bad)) {
            return usage_error("bad filter expression in ANDROID_LOG_TAGS:", bad.c_str());
        }
    }
    if (opt.clear) return clear_log();
    return show_log(opt);
}
