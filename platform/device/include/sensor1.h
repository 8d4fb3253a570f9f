/*
 * libsensor1: the client library of the device's sensor service.
 *
 * A client opens a connection with a handler, allocates request buffers,
 * writes requests (header plus body) to a numbered service and receives
 * responses (type 1) and indications (type 2) through its handler.
 *
 * Threading: the handler runs on a thread of the library's own, never inside
 * sensor1_write on the caller's thread; after sensor1_close returns it is never
 * called again. sensor1_close must not be called from inside the handler.
 *
 * Ownership: a buffer from sensor1_alloc_msg_buf belongs to the caller until a
 * successful sensor1_write hands it to the library; a body delivered to the
 * handler belongs to the receiver, who releases it with sensor1_free_msg_buf.
 * The header passed to the handler is valid during the call only.
 *
 * All functions return 0 on success and an error number otherwise.
 */
#ifndef SENSOR1_H
#define SENSOR1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SENSOR1_MSG_TYPE_RESP 1
#define SENSOR1_MSG_TYPE_IND 2

typedef struct sensor1_handle sensor1_handle; /* opaque */

/* 12 bytes; all fields little-endian. msg_size is the body's length in bytes. */
typedef struct {
    uint32_t service_number;
    uint32_t msg_id;
    uint16_t msg_size;
    uint8_t txn_id;
    uint8_t reserved;
} sensor1_msg_header;

/* msg_type: SENSOR1_MSG_TYPE_RESP or SENSOR1_MSG_TYPE_IND; hdr may be NULL. */
typedef void (*sensor1_notify_cb)(intptr_t cb_data, sensor1_msg_header *hdr, int msg_type,
                                  void *body);

int sensor1_open(sensor1_handle **handle, sensor1_notify_cb cb, intptr_t cb_data);
int sensor1_alloc_msg_buf(sensor1_handle *handle, uint16_t size, void **buffer);
int sensor1_write(sensor1_handle *handle, sensor1_msg_header *hdr, void *body);
int sensor1_free_msg_buf(sensor1_handle *handle, void *buffer);
int sensor1_close(sensor1_handle *handle);

#ifdef __cplusplus
}
#endif

#endif
