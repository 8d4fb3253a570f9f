// The plug-in's descriptor, its probe and its seven operations.
#include <android/log.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "libsysinfo_plugin.h"
#include "touchwake_internal.h"

namespace {

// Declared ahead so that g_descriptor, defined before the operations, can name them.
int op_start(libsysinfo_context *ctx);
void op_stop(libsysinfo_context *ctx);
void op_reset(libsysinfo_context *ctx);
libsysinfo_entry *op_next_value(libsysinfo_context *ctx);
libsysinfo_entry *op_get_value(libsysinfo_context *ctx, const char *name);
int op_set_value(libsysinfo_context *ctx, const libsysinfo_entry *request);
libsysinfo_entry *op_next_settable(libsysinfo_context *ctx);

// Initialised by position, so the order must follow libsysinfo_plugin's fields; the probe hands
// out this object's address.
libsysinfo_plugin g_descriptor = {
    TOUCHWAKE_PLUGIN_NAME, TOUCHWAKE_CATEGORY, op_start,     op_stop,          op_reset,
    op_next_value,         op_get_value,       op_set_value, op_next_settable,
};

// Sets both walks back to the first item; start, stop and reset all go through here.
void zero_cursors(libsysinfo_context *ctx) {
    ctx->value_cursor = 0;
    ctx->name_cursor = 0;
}

int op_start(libsysinfo_context *ctx) {
    zero_cursors(ctx);
    __android_log_print(ANDROID_LOG_INFO, TOUCHWAKE_LOG_TAG, "%s: started", TOUCHWAKE_PLUGIN_NAME);
    return 0;
}

void op_stop(libsysinfo_context *ctx) {
    zero_cursors(ctx);
    __android_log_print(ANDROID_LOG_INFO, TOUCHWAKE_LOG_TAG, "%s: stopped", TOUCHWAKE_PLUGIN_NAME);
}

void op_reset(libsysinfo_context *ctx) { zero_cursors(ctx); }

// Resumes at value_cursor and skips items whose fill_entry gives NULL (unsupported or unreadable).
// Example: from cursor 0, if item 0 fails and item 1 fills, it returns item 1's entry and leaves
// the cursor at 2. At the end the cursor stays at the count, so later calls return NULL until a
// reset.
libsysinfo_entry *op_next_value(libsysinfo_context *ctx) {
    uint32_t i = ctx->value_cursor;
    while (i < zurivazawg_capset_count) {
        libsysinfo_entry *entry = fill_entry(ctx, &zurivazawg_capsets[i]);
        i++;
        if (entry != NULL) {
            ctx->value_cursor = i;
            return entry;
        }
    }
    ctx->value_cursor = i;
    return NULL;
}

// NULL for an unknown name and also for a known item that is unsupported or cannot be read.
libsysinfo_entry *op_get_value(libsysinfo_context *ctx, const char *name) {
    zurivazawg_capset *item = find_capset(zurivazawg_capset_count, name);
    if (item == NULL) return NULL;
    return fill_entry(ctx, item);
}

int op_set_value(libsysinfo_context *ctx, const libsysinfo_entry *request) {
    zurivazawg_capset *item = find_capset(zurivazawg_capset_count, request->name);
    // Only a name that matches no item leaves the context untouched; for a
    // known item the request is in the entry before anything is decided, and
    // stays there when the item is not supported or cannot be set.
    if (item == NULL) return -EINVAL;
    touchwake_copy_field(ctx->entry.name, request->name, LIBSYSINFO_NAME_SIZE);
    touchwake_copy_field(ctx->entry.value, request->value, LIBSYSINFO_VALUE_SIZE);
    // Past this point, the result is the item's setter's own result.
    if (!item->supported || item->set == NULL) return -EINVAL;
    return item->set(ctx, item);
}

// Lists names only, for supported items that have a setter; zeroing the entry first leaves value
// empty and name NUL-padded.
libsysinfo_entry *op_next_settable(libsysinfo_context *ctx) {
    uint32_t i = ctx->name_cursor;
    while (i < zurivazawg_capset_count) {
        zurivazawg_capset *item = &zurivazawg_capsets[i];
        if (item->supported && item->set != NULL) {
            memset(&ctx->entry, 0, sizeof ctx->entry);
            strncpy(ctx->entry.name, item->name, TOUCHWAKE_NAME_COPY_MAX);
            ctx->name_cursor = i + 1;
            return &ctx->entry;
        }
        i++;
    }
    ctx->name_cursor = i;
    return NULL;
}

}  // namespace

// memmove is used because dst and src may overlap. Example: "All" with size 50 moves 3 bytes and
// zeros the other 47.
void touchwake_copy_field(char *dst, const char *src, uint32_t size) {
    // strncpy semantics, but safe when a host passes its own entry back as the request.
    size_t len = strnlen(src, size);
    memmove(dst, src, len);
    memset(dst + len, 0, size - len);
}

// Returns 0 at the first unsupported item, leaving later items unchecked. An item with no check
// keeps the supported flag it already has.
int probe_capsets(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        zurivazawg_capset *item = &zurivazawg_capsets[i];
        if (item->check != NULL) item->supported = item->check(item) == 0 ? 1 : 0;
        if (!item->supported) return 0;
    }
    return 1;
}

// Compares at most LIBSYSINFO_NAME_SIZE bytes, so a name that fills its field without a NUL still
// matches.
zurivazawg_capset *find_capset(uint32_t count, const char *name) {
    for (uint32_t i = 0; i < count; i++) {
        if (strncmp(zurivazawg_capsets[i].name, name, LIBSYSINFO_NAME_SIZE) == 0) {
            return &zurivazawg_capsets[i];
        }
    }
    return NULL;
}

libsysinfo_entry *fill_entry(libsysinfo_context *ctx, zurivazawg_capset *item) {
    if (!item->supported) return NULL;
    // Uses the item's own getter when it has one, else the shared reader; either writes into
    // ctx->entry.
    int rc = item->get != NULL ? item->get(ctx, item) : zurivazawg_capset_read_value(ctx, item);
    return rc == 0 ? &ctx->entry : NULL;
}

// Gives the descriptor only when every item is supported; otherwise it logs, and the host sees
// NULL.
extern "C" libsysinfo_plugin *libsysinfo_plugin_probe(void) {
    if (probe_capsets(zurivazawg_capset_count) == 0) {
        __android_log_print(ANDROID_LOG_INFO, TOUCHWAKE_LOG_TAG, "%s: commands are not supported",
                            TOUCHWAKE_PLUGIN_NAME);
        return NULL;
    }
    return &g_descriptor;
}
