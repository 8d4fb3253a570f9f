/*
 * libmmosal: the vendor's tracking allocator (host stand-in header).
 *
 * MM_malloc returns a block of at least size bytes, or NULL; MM_free releases
 * one (NULL is ignored). Both take the caller's source file name and line,
 * which the allocator keeps with each live block for its leak reports.
 * Thread-safe.
 */
#ifndef MMOSAL_MALLOC_H
#define MMOSAL_MALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *MM_malloc(size_t size, const char *file, int line);
void MM_free(void *ptr, const char *file, int line);

#ifdef __cplusplus
}
#endif

#endif
