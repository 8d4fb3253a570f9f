// log_probe PRIO TAG TEXT [PRIO TAG TEXT]...: logs each record through liblog
// (PRIO a letter, V D I W E F), as a program on the stand-ins does.
#include <android/log.h>
#include <stdio.h>

#include "handset/handset.h"
#include "log_format.h"

int main(int argc, char **argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        fprintf(stderr, "usage: log_probe PRIO TAG TEXT [PRIO TAG TEXT]...\n");
        return 2;
    }
    handset_log_install();  // as at load: this program uses nothing else of libhandset
    for (int i = 1; i + 2 < argc; i += 3) {
        __android_log_print(handset_log::prio_from_char(argv[i][0]), argv[i + 1], "%s",
                            argv[i + 2]);
    }
    return 0;
}
