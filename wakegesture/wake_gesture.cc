// The "All" item, the touch panel's wake-up gesture, and the file access of
// an item: one open, one transfer and one close per call.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "libsysinfo_plugin.h"
#include "touchwake_internal.h"

#define WAKE_GESTURE_PATH "/sys/devices/virtual/input/zivurade/zevazu_zidezir"

// The access tests' answer for an item that has no file.
#define TOUCHWAKE_NO_PATH (-2)

namespace {

// The attribute's texts and the host's.
const char kFileOn[] = "1";
const char kFileOff[] = "0";
const char kHostOn[] = "Enable";
const char kHostOff[] = "Disable";

bool value_is(const libsysinfo_entry *entry, const char *text) {
    return strncmp(entry->value, text, LIBSYSINFO_VALUE_SIZE) == 0;
}

// Logs a failed open, read or write and gives its code. The file descriptor
// (when the open succeeded) is closed before the errno text is looked up.
int file_failure(const char *routine, int fd) {
    int err = errno;
    if (fd >= 0) close(fd);
    __android_log_print(ANDROID_LOG_ERROR, TOUCHWAKE_LOG_TAG, "%s: %s", routine, strerror(errno));
    return -err;
}

// Cuts the value at the first line break that follows a character that is
// not a line break; leading line breaks stay.
void cut_at_line_break(char *value) {
    bool seen_text = false;
    for (char *p = value; *p != '\0'; p++) {
        bool is_break = *p == '\n' || *p == '\r';
        if (is_break && seen_text) {
            *p = '\0';
            return;
        }
        if (!is_break) seen_text = true;
    }
}

}  // namespace

zurivazawg_capset zurivazawg_capsets[] = {
    {"All", WAKE_GESTURE_PATH, zurivazawg_all_check, zurivazawg_all_get, zurivazawg_all_set, 0},
};
const uint32_t zurivazawg_capset_count = sizeof zurivazawg_capsets / sizeof zurivazawg_capsets[0];

int zurivazawg_capset_check_read(zurivazawg_capset *item) {
    if (item->path == NULL) return TOUCHWAKE_NO_PATH;
    return access(item->path, R_OK);
}

int zurivazawg_capset_check_write(zurivazawg_capset *item) {
    if (item->path == NULL) return TOUCHWAKE_NO_PATH;
    return access(item->path, W_OK);
}

int zurivazawg_capset_read_value(libsysinfo_context *ctx, zurivazawg_capset *item) {
    if (!item->supported || item->path == NULL) return -EINVAL;
    memset(&ctx->entry, 0, sizeof ctx->entry);
    strncpy(ctx->entry.name, item->name, TOUCHWAKE_NAME_COPY_MAX);

    int fd = open(item->path, O_RDONLY);  // NOLINT(android-cloexec-open): access mode alone
    if (fd < 0) return file_failure("zurivazawg_capset_read_value", -1);
    if (read(fd, ctx->entry.value, TOUCHWAKE_READ_MAX) == -1) {
        return file_failure("zurivazawg_capset_read_value", fd);
    }
    close(fd);
    cut_at_line_break(ctx->entry.value);
    return 0;
}

int zurivazawg_capset_write_value(libsysinfo_context *ctx, zurivazawg_capset *item) {
    if (!item->supported || item->path == NULL) return -EINVAL;
    int fd = open(item->path, O_WRONLY);  // NOLINT(android-cloexec-open): access mode alone
    if (fd < 0) return file_failure("zurivazawg_capset_write_value", -1);
    size_t len = strnlen(ctx->entry.value, LIBSYSINFO_VALUE_SIZE);
    if (write(fd, ctx->entry.value, len) == -1) {
        return file_failure("zurivazawg_capset_write_value", fd);
    }
    close(fd);
    return 0;
}

int zurivazawg_all_check(zurivazawg_capset *item) {
    int rc = zurivazawg_capset_check_read(item);
    if (rc != 0) return rc;
    return zurivazawg_capset_check_write(item);
}

int zurivazawg_all_get(libsysinfo_context *ctx, zurivazawg_capset *item) {
    int rc = zurivazawg_capset_read_value(ctx, item);
    if (rc != 0) return rc;
    if (value_is(&ctx->entry, kFileOn)) {
        strncpy(ctx->entry.value, kHostOn, LIBSYSINFO_VALUE_SIZE);
    } else if (value_is(&ctx->entry, kFileOff)) {
        strncpy(ctx->entry.value, kHostOff, LIBSYSINFO_VALUE_SIZE);
    } else {
        return -EINVAL;
    }
    return 0;
}

int zurivazawg_all_set(libsysinfo_context *ctx, zurivazawg_capset *item) {
    // Mapped in place on purpose: the host reads back from its entry the "1"/"0" the file got.
    if (value_is(&ctx->entry, kHostOn)) {
        strncpy(ctx->entry.value, kFileOn, LIBSYSINFO_VALUE_SIZE);
    } else if (value_is(&ctx->entry, kHostOff)) {
        strncpy(ctx->entry.value, kFileOff, LIBSYSINFO_VALUE_SIZE);
    } else {
        return -EINVAL;
    }
    return zurivazawg_capset_write_value(ctx, item);
}
