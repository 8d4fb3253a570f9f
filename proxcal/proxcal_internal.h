/*
 * prox_calibrate's internal interface: the session with the sensor service,
 * the calibration record in the trim-data store, and the two runs.
 *
 * Threading: everything here runs on the main thread except cal_msg_cb and
 * signal_response, which the sensor1 library calls on its own thread. Fields
 * that a message carries are written and read under the lock of the flag that
 * message raises (resp_lock for responses, ind_lock for the indication).
 */
#ifndef PROXCAL_INTERNAL_H
#define PROXCAL_INTERNAL_H

#include <pthread.h>
#include <sensor1.h>
#include <stdint.h>

#define PROX_CAL_TAG "prox_cal_data_manager"

/* Result codes of a run (published as text and as the exit status). */
#define PROX_CAL_OK 0
#define PROX_CAL_ERR_TEST_1 (-1)
#define PROX_CAL_ERR_TEST_2 (-2)
#define PROX_CAL_ERR_NO_MEMORY (-3)
#define PROX_CAL_ERR_TEST_4 (-4)
#define PROX_CAL_ERR_TEST_10 (-10)
#define PROX_CAL_ERR_TEST_11 (-11)
#define PROX_CAL_ERR_TEST_12 (-12)
#define PROX_CAL_ERR_RECORD (-20)
#define PROX_CAL_ERR_REGISTRY (-30)
#define PROX_CAL_ERR_SENSOR1 (-41)

/* Mark stored by a waiter whose wait timed out (-40 when read as signed). */
#define PROX_CAL_TIMEOUT_MARK 216

/* Sensor-service addresses. */
#define PROX_SVC_TEST 0
#define PROX_MSG_SINGLE_TEST 13
#define PROX_SVC_REGISTRY 15
#define PROX_MSG_GROUP_READ 4
#define PROX_MSG_SINGLE_WRITE 3

/* Registry items and group of the proximity sensor. */
#define PROX_REG_GROUP 1040
#define PROX_REG_ITEM_NEAR 103
#define PROX_REG_ITEM_FAR 104
#define PROX_REG_ITEM_PULSE 110

/* Little-endian fields of the sensor service's message bodies. */
static inline uint16_t prox_get_le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static inline uint32_t prox_get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

/* Stores the n (1..4) low bytes of v, least significant first. */
static inline void prox_put_le(uint8_t *p, uint32_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

/* The process-wide session, created by prox_calibration_init and released by close_sensor1. */
typedef struct prox_cal_session {
    sensor1_handle *handle;
    uint8_t resp_ready;
    uint8_t ind_ready;
    pthread_mutex_t resp_lock;
    pthread_cond_t resp_cond;
    pthread_mutex_t ind_lock;
    pthread_cond_t ind_cond;
    int8_t resp_result;
    int32_t test_status;
    uint8_t ind_result;
    uint8_t ind_error;
    uint16_t near_threshold;
    uint16_t far_threshold;
    int32_t pulse_count;
} prox_cal_session;

/* The session the message handler records into; NULL when there is none. */
extern prox_cal_session *g_prox_cal_session;

/* Session (sensor-service connection). 0, -3 (no record) or -41 (open failed). */
int prox_calibration_init(void);
/* Sends one request and waits up to 10 s for its response: 0 on success, -41
 * when the buffer was not allocated or not written, else the signed result byte. */
int req_exchange(uint32_t service, uint32_t msg_id, uint16_t body_size, const uint8_t *body,
                 const char *label, const char *timeout_fmt);
int req_reg_read(void);
int req_reg_write_single(uint16_t item, int length, const uint8_t *data);
/* Waits up to 10 s for the test indication; returns ind_result (216 on time-out). */
uint8_t wait_indication(const char *label);
void signal_response(int8_t result);
void cal_msg_cb(intptr_t cb_data, sensor1_msg_header *hdr, int msg_type, void *body);
/* Closes the connection (if open) and releases the session; safe with no session. */
void close_sensor1(void);

/* Readers and writers of the message-carried fields, under their locks. */
int32_t prox_session_test_status(void);
uint8_t prox_session_ind_error(void);
void prox_session_get_values(uint16_t *near_threshold, uint16_t *far_threshold,
                             int32_t *pulse_count);
void prox_session_set_values(uint16_t near_threshold, uint16_t far_threshold, int32_t pulse_count);

/* Calibration record: copies length (0..6) bytes over the start of unit 4970. */
#define PROX_CAL_RECORD_UNIT 4970
#define PROX_CAL_RECORD_SIZE 6
int prox_calibration_update_pavrek(const uint8_t *data, uint32_t length);

/* The runs. */
int prox_failure_code(void);
int prox_do_calibration(void);
int prox_default_setting(void);
/* The whole program: returns the code main returns (-1 for a bad command line). */
int prox_calibrate_main(int argc, char **argv);

#endif
