// prox_calibrate's message handler fed directly, with no sensor service
// behind it, on the host and on a device alike. The program that links
// handler_harness.cc defines the sensor1 entry points that the session calls
// around its handler: sensor1_open hands back a handle of the harness and
// keeps the handler and data it was given, sensor1_free_msg_buf records and
// frees each released body, sensor1_close records the close. The other
// entry points (requests) stay the platform library's and are never called.
// Single-threaded: nothing here runs on a thread of its own.
#ifndef PROXCAL_HANDLER_HARNESS_H
#define PROXCAL_HANDLER_HARNESS_H

#include <sensor1.h>
#include <stddef.h>
#include <stdint.h>

typedef struct handler_harness {
    sensor1_notify_cb handler;  // the handler handed to sensor1_open
    intptr_t cb_data;           // and its data
    int opens;
    int closes;
    int releases;         // sensor1_free_msg_buf calls
    void *last_released;  // the body of the last one
    int foreign_handles;  // calls with a handle that sensor1_open did not hand out
} handler_harness;

extern handler_harness g_harness;

// Forgets every call recorded.
void harness_reset(void);

// A heap copy of size bytes, exactly that long so that a read past it shows
// under ASan (size 0: a body of one byte that no header covers); the handler
// releases it, or the caller with harness_free_body.
void *harness_body(const void *bytes, size_t size);
void harness_free_body(void *body);

// Delivers a message as the library would: the handler handed to
// sensor1_open, called with its data.
void harness_deliver(sensor1_msg_header *hdr, int msg_type, void *body);

#endif
