// Where tests and fuzz targets make their temporary folders, on the host and
// on a device alike: $TMPDIR when it is set, else /tmp, else (Android has no
// /tmp) /data/local/tmp. Plain functions without GoogleTest, so that fuzz
// targets link them too. Not thread-safe while TMPDIR changes.
#ifndef HANDSET_TEMP_DIR_H
#define HANDSET_TEMP_DIR_H

#include <stddef.h>

#define HANDSET_TEMP_HOST "/tmp"
#define HANDSET_TEMP_DEVICE "/data/local/tmp"

// The folder chosen for a TMPDIR value (NULL when unset) and the host's
// temporary folder tmp: tmpdir when it is not empty, else tmp when it is a
// folder, else HANDSET_TEMP_DEVICE. The result is one of the arguments or
// that constant.
const char *handset_choose_temp_base(const char *tmpdir, const char *tmp);

// The folder for this process: the choice for $TMPDIR and /tmp.
const char *handset_temp_base(void);

// Creates a fresh folder "<base>/<prefix>-XXXXXX" (mode 0700) under
// handset_temp_base() and writes its path, terminated, into path (size
// bytes). Returns 0, ENAMETOOLONG when the path does not fit, or mkdtemp's
// errno; path is then an empty string (when size allows).
int handset_make_temp_dir(const char *prefix, char *path, size_t size);

#endif
