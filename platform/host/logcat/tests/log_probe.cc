// log_probe PRIO TAG TEXT [PRIO TAG TEXT]...: logs each record through liblog
// (PRIO a letter, V D I W E F), as a program on the stand-ins does; the
// triple "pause - MS" waits MS milliseconds in between.
// log_probe --numbered COUNT BYTES PRIO TAG: logs COUNT records of BYTES
// bytes each, numbered from 1 ("000001 xxx...").
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "handset/handset.h"
#include "log_format.h"

int main(int argc, char **argv) {
    handset_log_install();  // as at load: this program uses nothing else of libhandset
    if (argc == 6 && strcmp(argv[1], "--numbered") == 0) {
        long count = atol(argv[2]);
        size_t bytes = size_t(atol(argv[3]));
        for (long i = 1; i <= count; ++i) {
            char number[32];
            snprintf(number, sizeof number, "%06ld ", i);
            std::string text = number;
            if (text.size() < bytes) text.append(bytes - text.size(), 'x');
            __android_log_write(handset_log::prio_from_char(argv[4][0]), argv[5], text.c_str());
        }
        return 0;
    }
    if (argc < 4 || (argc - 1) % 3 != 0) {
        fprintf(stderr,
                "usage: log_probe PRIO TAG TEXT [PRIO TAG TEXT]...\n"
                "       log_probe --numbered COUNT BYTES PRIO TAG\n");
        return 2;
    }
    for (int i = 1; i + 2 < argc; i += 3) {
        if (strcmp(argv[i], "pause") == 0) {
            usleep(useconds_t(atol(argv[i + 2])) * 1000);
            continue;
        }
        __android_log_print(handset_log::prio_from_char(argv[i][0]), argv[i + 1], "%s",
                            argv[i + 2]);
    }
    return 0;
}
