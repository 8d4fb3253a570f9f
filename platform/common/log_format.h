// The log's text forms, shared by the stand-ins' liblog set-up (which writes
// $HANDSET_ROOT/log/logcat and prints on stderr) and the logcat tool (which
// reads that file back): priority letters, logcat's filter expressions
// ("TAG:PRIO", "*:PRIO", as in ANDROID_LOG_TAGS) and the line prefixes of the
// threadtime, brief and time formats; the log file's size and the line that
// stands for a run of identical records.
#ifndef HANDSET_LOG_FORMAT_H
#define HANDSET_LOG_FORMAT_H

#include <android/log.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>

namespace handset_log {

// The log file rotates when a record would take it beyond this size: it
// becomes the previous file (kPreviousSuffix added to its name, replacing the
// one before), and a new file starts. logcat reads both, the previous first.
const size_t kFileMaxBytes = 1024 * 1024;
const char kPreviousSuffix[] = ".1";

// The text of the record written in place of the identical records of one
// process and tag that followed a record and were not written.
inline std::string identical_text(unsigned long dropped) {
    return "... " + std::to_string(dropped) +
           (dropped == 1 ? " identical line" : " identical lines") + " dropped";
}

// The letter of a priority, as logcat prints it ('?' outside VERBOSE..SILENT).
inline char prio_char(int prio) {
    static const char kLetters[] = "VDIWEFS";
    if (prio < ANDROID_LOG_VERBOSE || prio > ANDROID_LOG_SILENT) return '?';
    return kLetters[prio - ANDROID_LOG_VERBOSE];
}

// The priority of a letter (either case), or -1.
inline int prio_from_char(char c) {
    const char *letters = "VDIWEFS";
    const char *hit = c != '\0' ? strchr(letters, c & ~0x20) : NULL;
    return hit != NULL ? ANDROID_LOG_VERBOSE + int(hit - letters) : -1;
}

// Which records pass: the rule of the record's tag, else the rule of "*",
// else the default priority.
struct Filter {
    int dflt = ANDROID_LOG_VERBOSE;
    std::map<std::string, int> tags;
};

// Adds one expression "TAG", "TAG:PRIO" or "*:PRIO" (a bare tag means
// VERBOSE). Returns false, leaving the filter as it was, on a malformed one.
inline bool filter_add(Filter *filter, const std::string &rule) {
    size_t colon = rule.rfind(':');
    std::string tag = colon == std::string::npos ? rule : rule.substr(0, colon);
    int prio = ANDROID_LOG_VERBOSE;
    if (colon != std::string::npos) {
        if (rule.size() != colon + 2) return false;
        prio = prio_from_char(rule[colon + 1]);
        if (prio < 0) return false;
    }
    if (tag.empty()) return false;
    if (tag == "*") {
        filter->dflt = prio;
    } else {
        filter->tags[tag] = prio;
    }
    return true;
}

// Adds every blank-separated expression of text (ANDROID_LOG_TAGS). Returns
// false on the first malformed one, whose text goes to *bad when given.
inline bool filter_add_all(Filter *filter, const char *text, std::string *bad) {
    const char *p = text;
    while (*p != '\0') {
        size_t skip = strspn(p, " \t\n");
        p += skip;
        size_t len = strcspn(p, " \t\n");
        if (len == 0) break;
        std::string rule(p, len);
        if (!filter_add(filter, rule)) {
            if (bad != NULL) *bad = rule;
            return false;
        }
        p += len;
    }
    return true;
}

inline bool filter_allows(const Filter &filter, int prio, const std::string &tag) {
    auto it = filter.tags.find(tag);
    int min = it != filter.tags.end() ? it->second : filter.dflt;
    return min < ANDROID_LOG_SILENT && prio >= min;
}

// One record as the log file holds it and the logcat tool shows it; time is
// the text of time_text().
struct Record {
    std::string time;
    int pid = 0;
    int tid = 0;
    int prio = ANDROID_LOG_INFO;
    std::string tag;
    std::string text;
};

// "MM-DD HH:MM:SS.mmm" in local time.
inline std::string time_text(const struct timespec &when) {
    struct tm tm;
    time_t secs = when.tv_sec;
    char buf[64] = "";
    if (localtime_r(&secs, &tm) == NULL) memset(&tm, 0, sizeof tm);
    size_t n = strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &tm);
    snprintf(buf + n, sizeof buf - n, ".%03ld", long(when.tv_nsec / 1000000));
    return buf;
}

// A tag padded to 8 columns, as logcat's formats print it.
inline std::string padded_tag(const std::string &tag) {
    return tag.size() >= 8 ? tag : tag + std::string(8 - tag.size(), ' ');
}

// threadtime: "12-12 14:13:44.123  2364  2368 D tag     : "
inline std::string threadtime_prefix(const Record &r) {
    char ids[64];
    snprintf(ids, sizeof ids, " %5d %5d %c ", r.pid, r.tid, prio_char(r.prio));
    return r.time + ids + padded_tag(r.tag) + ": ";
}

// brief: "D/tag     ( 2364): "
inline std::string brief_prefix(const Record &r) {
    char pid[32];
    snprintf(pid, sizeof pid, "(%5d): ", r.pid);
    return std::string(1, prio_char(r.prio)) + "/" + padded_tag(r.tag) + pid;
}

// time: "12-12 14:13:44.123 D/tag     ( 2364): "
inline std::string time_prefix(const Record &r) { return r.time + " " + brief_prefix(r); }

}  // namespace handset_log

#endif
