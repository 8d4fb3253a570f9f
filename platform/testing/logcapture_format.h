// The line format of a process's captured log: "prio<TAB>tag<TAB>text\n",
// with backslash, tab, CR and LF in the text escaped as \\, \t, \r and \n.
#ifndef HANDSET_LOGCAPTURE_FORMAT_H
#define HANDSET_LOGCAPTURE_FORMAT_H

#include <string>

inline std::string logcapture_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

inline std::string logcapture_unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

#endif
