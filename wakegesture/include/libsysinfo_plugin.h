/*
 * The records that the system-information host and its plug-ins share, and
 * the plug-in's entry point. The host allocates and owns every context; a
 * plug-in writes its results into the context's entry and allocates nothing.
 * All operations run on the host's calling thread.
 *
 * Layout: fields in order, naturally aligned. On 32-bit ARM the descriptor is
 * 128 bytes; the entry is 562 bytes everywhere; the context keeps only 32-bit
 * words before its entry, so its layout is the same on every ABI.
 */
#ifndef LIBSYSINFO_PLUGIN_H
#define LIBSYSINFO_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIBSYSINFO_NAME_SIZE 50
#define LIBSYSINFO_VALUE_SIZE 512

/* One name with its value. A text that fills its whole field has no NUL. */
typedef struct libsysinfo_entry {
    char name[LIBSYSINFO_NAME_SIZE];
    char value[LIBSYSINFO_VALUE_SIZE];
} libsysinfo_entry;

/*
 * Provided by the host for each use of a plug-in, passed to every operation.
 * The plug-in reads and writes only the two cursors and the entry; the
 * host_* words are the host's own.
 */
typedef struct libsysinfo_context {
    uint32_t host_word;     /* the host's */
    uint32_t value_cursor;  /* index of the next item next_value examines */
    uint32_t name_cursor;   /* index of the next item next_settable examines */
    uint32_t host_words[2]; /* the host's */
    libsysinfo_entry entry; /* every result is written here */
} libsysinfo_context;

/*
 * The plug-in's descriptor, in the plug-in's static storage. Entry pointers
 * returned by the operations point into the context and stay valid until the
 * next call on the same context. int results: 0, or a negated errno value.
 */
typedef struct libsysinfo_plugin {
    char name[LIBSYSINFO_NAME_SIZE];
    char category[LIBSYSINFO_NAME_SIZE];
    int (*start)(libsysinfo_context *ctx);
    void (*stop)(libsysinfo_context *ctx);
    void (*reset)(libsysinfo_context *ctx);
    libsysinfo_entry *(*next_value)(libsysinfo_context *ctx);
    libsysinfo_entry *(*get_value)(libsysinfo_context *ctx, const char *name);
    int (*set_value)(libsysinfo_context *ctx, const libsysinfo_entry *request);
    libsysinfo_entry *(*next_settable)(libsysinfo_context *ctx);
} libsysinfo_plugin;

/* The plug-in's only export: its descriptor, or NULL when it cannot serve this device. */
libsysinfo_plugin *libsysinfo_plugin_probe(void);
typedef libsysinfo_plugin *(*libsysinfo_plugin_probe_fn)(void);
#define LIBSYSINFO_PROBE_SYMBOL "libsysinfo_plugin_probe"

#ifdef __cplusplus
}
#define LIBSYSINFO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define LIBSYSINFO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

LIBSYSINFO_STATIC_ASSERT(sizeof(libsysinfo_entry) == 562, "entry is 562 bytes");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_entry, value) == 50, "entry value at 50");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_context, value_cursor) == 4, "value_cursor at 4");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_context, name_cursor) == 8, "name_cursor at 8");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_context, entry) == 20, "entry at 20");
LIBSYSINFO_STATIC_ASSERT(sizeof(libsysinfo_context) >= 582, "context holds its entry");
#if defined(__arm__)
LIBSYSINFO_STATIC_ASSERT(sizeof(libsysinfo_plugin) == 128, "descriptor is 128 bytes");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, category) == 50, "category at 50");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, start) == 100, "start at 100");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, stop) == 104, "stop at 104");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, reset) == 108, "reset at 108");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, next_value) == 112, "next_value at 112");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, get_value) == 116, "get_value at 116");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, set_value) == 120, "set_value at 120");
LIBSYSINFO_STATIC_ASSERT(offsetof(libsysinfo_plugin, next_settable) == 124, "next_settable at 124");
#endif

#endif
