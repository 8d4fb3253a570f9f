/*
 * Host-only inspection of the MM allocator stand-in, for in-process tests and
 * benchmarks. Not part of the device library.
 */
#ifndef MMOSAL_SIM_H
#define MMOSAL_SIM_H

#include <stdio.h>

#include "mmosal_malloc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The number of live blocks. */
long MM_live_count(void);
/* Blocks handed out by MM_malloc since load. */
long MM_alloc_total(void);
/* One "size file:line" line per live block. */
void MM_dump_live(FILE *out);

#ifdef __cplusplus
}
#endif

#endif
