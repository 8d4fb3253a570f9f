/*
 * libpavrek: the client library of the factory trim-data store, a store of
 * numbered units of bytes.
 *
 * pavrek_read_unit copies up to *size bytes (the buffer's size on entry) of a
 * unit into buf and writes back the number of bytes copied; a unit may hold
 * fewer bytes than asked. pavrek_write_unit replaces the unit with size bytes.
 * Both return 0 on success and a nonzero status otherwise; on failure a read
 * leaves buf untouched and a write leaves the unit as it was. Thread-safe.
 */
#ifndef PAVREK_H
#define PAVREK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int pavrek_read_unit(uint32_t unit, uint8_t *buf, uint32_t *size);
int pavrek_write_unit(uint32_t unit, const uint8_t *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
