// The calibration record: six bytes in unit 4970 of the trim-data store,
// changed by a read-modify-write of the whole unit.
//   0: calibrated flag; 1-2: near threshold, high byte first;
//   3-4: far threshold, high byte first; 5: low byte of the pulse count.
#include <android/log.h>
#include <pavrek.h>
#include <stdint.h>
#include <string.h>

#include "proxcal_internal.h"

int prox_calibration_update_pavrek(const uint8_t *data, uint32_t length) {
    uint8_t record[PROX_CAL_RECORD_SIZE] = {};
    uint32_t size = PROX_CAL_RECORD_SIZE;
    int rc = 0;

    // A failed read does not stop the write: what it left (zeros) is kept.
    rc = pavrek_read_unit(PROX_CAL_RECORD_UNIT, record, &size);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: Pavrek Read error. [%d]\n",
                            "prox_calibration_update_pavrek", rc);
    }
    if (length > PROX_CAL_RECORD_SIZE) length = PROX_CAL_RECORD_SIZE;
    if (data != NULL && length > 0) memcpy(record, data, length);
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: write data: %x, %x, %x, %x, %x, %x\n",
                        "prox_calibration_update_pavrek", record[0], record[1], record[2],
                        record[3], record[4], record[5]);
    rc = pavrek_write_unit(PROX_CAL_RECORD_UNIT, record, PROX_CAL_RECORD_SIZE);
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: Pavrek Write error. [%d]\n",
                            "prox_calibration_update_pavrek", rc);
    }
    return rc;
}
