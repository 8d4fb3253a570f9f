// prox_calibrate's run: the command line, the calibration and default-setting
// runs, the mapping of failures to result codes, tear-down and publication of
// the result in "service.proxcalib.result".
#include <android/log.h>
#include <cutils/properties.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "proxcal_internal.h"

namespace {

// Compared over their length including the terminating zero: exact matches only.
const char kKeywordCalibration[] = "service_setting";
// The compare covers the terminating zero, so "service_setting_default" does not match the
// calibration keyword: its 16th byte is '_' where that keyword has '\0'.
const char kKeywordDefault[] = "service_setting_default";

const char kResultProperty[] = "service.proxcalib.result";
// snprintf cuts the decimal code to four characters plus the terminating zero.
const size_t kResultTextSize = 5;

// The single-sensor test request for the proximity sensor.
const uint16_t kTestBodySize = 12;
const uint8_t kTestSensorProximity = 40;
const uint8_t kTestType = 6;

// Test statuses that end the test without an indication.
const int32_t kStatusNoIndicationA = 1;
const int32_t kStatusNoIndicationB = 4;

// Defaults of the default-setting run.
const uint16_t kDefaultNearThreshold = 850;
const uint16_t kDefaultFarThreshold = 780;
const int32_t kDefaultPulseCount = 6;
const int kThresholdBytes = 2;
const int kPulseCountBytes = 4;

const uint8_t kCalibrated = 1;
const uint8_t kNotCalibrated = 0;

// RUN_NONE remains when argv[1] matches neither keyword, and the run is rejected.
enum Run : uint8_t { RUN_NONE, RUN_CALIBRATION, RUN_DEFAULT };

}  // namespace

// The test status decides first; only when it has no mapping does the indication error decide, and
// any unmapped indication error ends as PROX_CAL_ERR_NO_MEMORY.
int prox_failure_code(void) {
    switch (prox_session_test_status()) {
        case 1:
            return PROX_CAL_ERR_TEST_4;
        case 2:
            return PROX_CAL_ERR_TEST_1;
        case 3:
            return PROX_CAL_ERR_TEST_2;
        case 4:
            return PROX_CAL_ERR_NO_MEMORY;
        case 6:
            return PROX_CAL_ERR_TEST_1;
        default:
            break;
    }
    switch (prox_session_ind_error()) {
        case 1:
            return PROX_CAL_ERR_TEST_10;
        case 3:
            return PROX_CAL_ERR_TEST_11;
        case 4:
            return PROX_CAL_ERR_REGISTRY;
        case 5:
            return PROX_CAL_ERR_TEST_1;
        case 6:
            return PROX_CAL_ERR_TEST_12;
        default:
            return PROX_CAL_ERR_NO_MEMORY;
    }
}

int prox_do_calibration(void) {
    // Zero-initialised, so bytes 2, 3 and any unset bytes go out as zero.
    uint8_t body[kTestBodySize] = {};
    uint8_t record[PROX_CAL_RECORD_SIZE] = {};
    uint16_t near_threshold = 0;
    uint16_t far_threshold = 0;
    int32_t pulse_count = 0;
    int32_t status = 0;

    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "Proximity calibration start.\n");
    body[0] = kTestSensorProximity;
    body[1] = 0;
    prox_put_le(body + 4, kTestType, 4);
    body[8] = 1;
    body[9] = 0;
    body[10] = 1;
    body[11] = 0;
    // On a nonzero return the failure path derives the result from the session state through
    // prox_failure_code.
    if (req_exchange(PROX_SVC_TEST, PROX_MSG_SINGLE_TEST, kTestBodySize, body,
                     "prox_do_calibration", "%s: Request timed-out - Response") != 0) {
        goto out_failed;
    }
    status = prox_session_test_status();
    // These statuses end the test with no indication, so the wait is skipped and the failure is
    // mapped straight away.
    if (status == kStatusNoIndicationA || status == kStatusNoIndicationB) goto out_failed;
    if (wait_indication("prox_do_calibration") != 0) goto out_failed;
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "Proximiy calibration done.\n");

    if (req_reg_read() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "Getting calibrated value failed.\n");
        // This failure returns its own code instead of going through prox_failure_code.
        return PROX_CAL_ERR_REGISTRY;
    }
    prox_session_get_values(&near_threshold, &far_threshold, &pulse_count);
    // Record layout: flag at 0, near threshold high then low byte at 1 and 2, far threshold
    // likewise at 3 and 4, pulse count at 5. Near 850 (0x0352) gives 0x03, 0x52; the remaining
    // bytes up to PROX_CAL_RECORD_SIZE stay zero.
    record[0] = kCalibrated;
    record[1] = near_threshold >> 8;
    record[2] = near_threshold & 0xFF;
    record[3] = far_threshold >> 8;
    record[4] = far_threshold & 0xFF;
    // Only the low byte of the pulse count is stored: 0x106 would become 0x06.
    record[5] = static_cast<uint32_t>(pulse_count) & 0xFF;
    if (prox_calibration_update_pavrek(record, PROX_CAL_RECORD_SIZE) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "To update pavrek failed.\n");
        return PROX_CAL_ERR_RECORD;
    }
    return PROX_CAL_OK;

out_failed:
    __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "Proximity calibration failed.\n");
    return prox_failure_code();
}

int prox_default_setting(void) {
    uint8_t data[kPulseCountBytes] = {};
    uint8_t flag = kNotCalibrated;

    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "Proximity default setting start.\n");
    // The session gets the defaults before any write, so it holds them even if a later registry
    // write fails.
    prox_session_set_values(kDefaultNearThreshold, kDefaultFarThreshold, kDefaultPulseCount);

    // data is reused for all three writes; each write passes only as many bytes as prox_put_le
    // just filled.
    prox_put_le(data, kDefaultNearThreshold, kThresholdBytes);
    if (req_reg_write_single(PROX_REG_ITEM_NEAR, kThresholdBytes, data) != 0) goto out_registry;
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Default Setting Near Threshold: %x\n",
                        "main", kDefaultNearThreshold);
    prox_put_le(data, kDefaultFarThreshold, kThresholdBytes);
    if (req_reg_write_single(PROX_REG_ITEM_FAR, kThresholdBytes, data) != 0) goto out_registry;
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Default Setting Far Threshold: %x\n",
                        "main", kDefaultFarThreshold);
    prox_put_le(data, static_cast<uint32_t>(kDefaultPulseCount), kPulseCountBytes);
    if (req_reg_write_single(PROX_REG_ITEM_PULSE, kPulseCountBytes, data) != 0) goto out_registry;
    __android_log_print(ANDROID_LOG_DEBUG, PROX_CAL_TAG, "%s: Default Setting Pulse Count: %x\n",
                        "main", static_cast<unsigned>(kDefaultPulseCount));

    // Only the flag changes: the stored values stay as the last calibration left them.
    if (prox_calibration_update_pavrek(&flag, 1) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "To update pavrek failed.\n");
        return PROX_CAL_ERR_RECORD;
    }
    return PROX_CAL_OK;

out_registry:
    // Any of the three write failures lands here, and the items after the failed one are not
    // written.
    __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "To update sns.reg file failed.\n");
    return PROX_CAL_ERR_REGISTRY;
}

int prox_calibrate_main(int argc, char **argv) {
    char text[kResultTextSize] = {};
    Run run = RUN_NONE;
    int code = 0;

    // Fewer than two arguments or a NULL argv[1] leaves run at RUN_NONE.
    if (argc >= 2 && argv[1] != NULL) {
        if (strncmp(argv[1], kKeywordCalibration, sizeof kKeywordCalibration) == 0) {
            run = RUN_CALIBRATION;
        } else if (strncmp(argv[1], kKeywordDefault, sizeof kKeywordDefault) == 0) {
            run = RUN_DEFAULT;
        }
    }
    if (run == RUN_NONE) {
        __android_log_print(ANDROID_LOG_ERROR, PROX_CAL_TAG, "%s: Invalid Argument.\n", "main");
        // Returns before init, so no result is published for a bad argument.
        return -1;
    }

    code = prox_calibration_init();
    // A PROX_CAL_ERR_NO_MEMORY from init skips close_sensor1; any other nonzero init code still
    // closes before publishing.
    if (code == PROX_CAL_ERR_NO_MEMORY) goto out_publish;
    if (code != 0) goto out_close;
    code = run == RUN_CALIBRATION ? prox_do_calibration() : prox_default_setting();

out_close:
    close_sensor1();
out_publish:
    // Every path past argument checking publishes the code as decimal text, e.g. -3 becomes "-3",
    // and returns the same code.
    snprintf(text, sizeof text, "%d", code);
    property_set(kResultProperty, text);
    return code;
}
