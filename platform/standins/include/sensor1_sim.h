/*
 * Host-only inspection of the sensor service stand-in, for in-process tests.
 * Not part of the device library.
 */
#ifndef SENSOR1_SIM_H
#define SENSOR1_SIM_H

#include "sensor1.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Buffers the library has handed to its clients and not taken back, over the
 * whole process since load: request buffers from sensor1_alloc_msg_buf that
 * were neither written successfully nor freed, and bodies delivered to a
 * handler and not yet freed. Closing a handle leaves those its client still
 * holds counted: they are the client's leaks.
 */
long sensor1_sim_buffers_held(void);

#ifdef __cplusplus
}
#endif

#endif
