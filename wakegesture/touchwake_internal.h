/*
 * Inside the touchwake plug-in: the item record and table, and the routines
 * that the operations and the gesture item share. Not exported.
 */
#ifndef TOUCHWAKE_INTERNAL_H
#define TOUCHWAKE_INTERNAL_H

#include <stdint.h>

#include "libsysinfo_plugin.h"

#define TOUCHWAKE_LOG_TAG "libsysinfo_touchwake"
#define TOUCHWAKE_PLUGIN_NAME "Wakeup gesture"
#define TOUCHWAKE_CATEGORY "command"

/* The longest item name copied into an entry (the field keeps a NUL). */
#define TOUCHWAKE_NAME_COPY_MAX (LIBSYSINFO_NAME_SIZE - 1)
/* One read of an item's file, leaving room for the value's NUL. */
#define TOUCHWAKE_READ_MAX (LIBSYSINFO_VALUE_SIZE - 1)

typedef struct zurivazawg_capset zurivazawg_capset;

/* One item: a named value held in one file. */
struct zurivazawg_capset {
    const char *name;                                             /* compared over 50 bytes */
    const char *path;                                             /* may be NULL */
    int (*check)(zurivazawg_capset *item);                        /* 0: available; may be NULL */
    int (*get)(libsysinfo_context *ctx, zurivazawg_capset *item); /* NULL: default reader */
    int (*set)(libsysinfo_context *ctx, zurivazawg_capset *item); /* NULL: not settable */
    uint8_t supported;                                            /* written by the probe alone */
};

/* The item table and its size. */
extern zurivazawg_capset zurivazawg_capsets[];
extern const uint32_t zurivazawg_capset_count;

/* Operations. */
int probe_capsets(uint32_t count);
zurivazawg_capset *find_capset(uint32_t count, const char *name);
libsysinfo_entry *fill_entry(libsysinfo_context *ctx, zurivazawg_capset *item);

/* Generic file access of an item. */
int zurivazawg_capset_check_read(zurivazawg_capset *item);
int zurivazawg_capset_check_write(zurivazawg_capset *item);
int zurivazawg_capset_read_value(libsysinfo_context *ctx, zurivazawg_capset *item);
int zurivazawg_capset_write_value(libsysinfo_context *ctx, zurivazawg_capset *item);

/* The "All" item: the touch panel's wake-up gesture. */
int zurivazawg_all_check(zurivazawg_capset *item);
int zurivazawg_all_get(libsysinfo_context *ctx, zurivazawg_capset *item);
int zurivazawg_all_set(libsysinfo_context *ctx, zurivazawg_capset *item);

/* Copies src into a fixed field of size bytes as strncpy does (text up to its
 * NUL, zeros to the end); src may overlap dst. */
void touchwake_copy_field(char *dst, const char *src, uint32_t size);

#endif
