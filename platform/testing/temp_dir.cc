/*
 * Picks a base folder for temporaries (a non-empty TMPDIR, else /tmp when it is a folder, else the
 * device folder) and makes a uniquely named folder under it with mkdtemp. TMPDIR is read again on
 * every call.
 */
#include "temp_dir.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

const char *handset_choose_temp_base(const char *tmpdir, const char *tmp) {
    struct stat st;
    if (tmpdir != NULL && tmpdir[0] != '\0') return tmpdir;
    if (tmp != NULL && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) return tmp;
    return HANDSET_TEMP_DEVICE;
}

const char *handset_temp_base(void) {
    return handset_choose_temp_base(getenv("TMPDIR"), HANDSET_TEMP_HOST);
}

int handset_make_temp_dir(const char *prefix, char *path, size_t size) {
    int n = 0;
    int err = 0;

    if (path == NULL || size == 0) return ENAMETOOLONG;
    n = snprintf(path, size, "%s/%s-XXXXXX", handset_temp_base(), prefix);
    // snprintf returns the length it needed, so n equal to size means the X's or terminator were
    // cut off.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        path[0] = '\0';
        return ENAMETOOLONG;
    }
    if (mkdtemp(path) == NULL) {
        err = errno;
        path[0] = '\0';
        return err;
    }
    return 0;
}
