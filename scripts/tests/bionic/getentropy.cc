/*
 * Exports fill_random, which returns getentropy's result for the buffer.
 */
#include <stddef.h>
#include <unistd.h>

extern "C" int fill_random(void *buffer, size_t length) { return getentropy(buffer, length); }
