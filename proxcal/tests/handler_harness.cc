/*
 * Defines three sensor1 entry points for the tests. sensor1_open returns the address of a private
 * char as the handle and stores the handler and its data in g_harness, and harness_deliver later
 * calls that stored handler. sensor1_close and sensor1_free_msg_buf count each call and note any
 * handle other than that one. The release also frees the body, pairing with the malloc in
 * harness_body.
 */
#include "handler_harness.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

handler_harness g_harness;

namespace {

// The harness's connection: only its address matters.
char g_connection;
sensor1_handle *const kHandle = reinterpret_cast<sensor1_handle *>(&g_connection);

void check_handle(sensor1_handle *handle) {
    if (handle != kHandle) g_harness.foreign_handles++;
}

}  // namespace

extern "C" int sensor1_open(sensor1_handle **handle, sensor1_notify_cb cb, intptr_t cb_data) {
    if (handle == NULL) return EINVAL;
    *handle = kHandle;
    g_harness.handler = cb;
    g_harness.cb_data = cb_data;
    g_harness.opens++;
    return 0;
}

extern "C" int sensor1_close(sensor1_handle *handle) {
    check_handle(handle);
    g_harness.closes++;
    return 0;
}

extern "C" int sensor1_free_msg_buf(sensor1_handle *handle, void *buffer) {
    check_handle(handle);
    g_harness.releases++;
    g_harness.last_released = buffer;
    free(buffer);
    return 0;
}

// Also clears the stored handler, so a delivery before the next sensor1_open aborts.
void harness_reset(void) { memset(&g_harness, 0, sizeof g_harness); }

void *harness_body(const void *bytes, size_t size) {
    // malloc(0) may give NULL, which the handler would take for no body.
    void *body = malloc(size > 0 ? size : 1);
    if (body == NULL) abort();
    if (size > 0) memcpy(body, bytes, size);
    return body;
}

void harness_free_body(void *body) { free(body); }

void harness_deliver(sensor1_msg_header *hdr, int msg_type, void *body) {
    if (g_harness.handler == NULL) abort();
    g_harness.handler(g_harness.cb_data, hdr, msg_type, body);
}
