// What the stand-ins' liblog set-up (which writes $HANDSET_ROOT/log/logcat
// and prints on stderr) and the logcat tool (which reads that file back)
// share about the log: priority letters, the filter strings of
// ANDROID_LOG_TAGS as liblog takes them, the log file's size and the line
// that stands for a run of identical records. The line formats themselves
// are liblog's (android_log_formatLogLine).
#ifndef HANDSET_LOG_FORMAT_H
#define HANDSET_LOG_FORMAT_H

#include <android/log.h>
#include <log/logprint.h>
#include <string.h>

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

// What separates the expressions of a filter string for liblog's
// android_log_addFilterString.
const char kFilterSeparators[] = " \t,";

// Adds the filter expressions of text (ANDROID_LOG_TAGS: "TAG:PRIO" and
// "*:PRIO" separated by blanks, tabs or commas) in order, up to the first one
// that liblog refuses, whose text goes to *bad when given. This is what
// android_log_addFilterString does, one android_log_addFilterRule for each
// expression; that function is not called because it does not say which
// expression it refused, and the message names it.
inline bool add_filter_string(AndroidLogFormat *format, const char *text, std::string *bad) {
    for (const char *p = text;;) {
        p += strspn(p, kFilterSeparators);
        size_t len = strcspn(p, kFilterSeparators);
        if (len == 0) return true;
        std::string rule(p, len);
        if (android_log_addFilterRule(format, rule.c_str()) != 0) {
            if (bad != NULL) *bad = rule;
            return false;
        }
        p += len;
    }
}

}  // namespace handset_log

#endif
