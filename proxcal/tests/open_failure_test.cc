// A sensor1_open that fails but still writes a handle: sensor1_open and
// sensor1_close are wrapped at link time (--wrap) for the objects of this
// test, so the failed open can leave a handle behind and a close of that
// handle is seen.
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

// With --wrap, calls to sensor1_open and sensor1_close in the linked objects land in the __wrap_
// functions below, and these names reach the real entry points for every case the test does not
// script.
extern "C" int __real_sensor1_open(sensor1_handle **handle, sensor1_notify_cb cb, intptr_t cb_data);
extern "C" int __real_sensor1_close(sensor1_handle *handle);

namespace {

// The wrapped open reports this value; init logs it as "sensor1_open returned 111" and the run
// ends with -41.
const int kOpenError = 111;
char g_left_behind_storage;
// An address that no real open can return; it exists only so the close wrapper can pick out the
// left-behind handle, and nothing is read or written through it.
sensor1_handle *const g_left_behind = reinterpret_cast<sensor1_handle *>(&g_left_behind_storage);
bool g_open_leaves_handle = false;
int g_closes_of_left_handle = 0;

}  // namespace

// While the flag is set, this writes the left-behind handle into *handle and reports failure
// without reaching the real open, so the test has no real connection to close.
extern "C" int __wrap_sensor1_open(sensor1_handle **handle, sensor1_notify_cb cb,
                                   intptr_t cb_data) {
    if (!g_open_leaves_handle) return __real_sensor1_open(handle, cb, cb_data);
    *handle = g_left_behind;
    return kOpenError;
}

// A close of the left-behind handle is counted and answered with EBADF instead of reaching the
// real close. Any other handle goes to the real close.
extern "C" int __wrap_sensor1_close(sensor1_handle *handle) {
    if (handle != g_left_behind) return __real_sensor1_close(handle);
    g_closes_of_left_handle++;
    return EBADF;
}

namespace {

class FailedOpen : public ProxcalTest {
  protected:
    // The flag is set after the base SetUp and cleared before the base TearDown, so only the test
    // body sees the failing open.
    void SetUp() override {
        ProxcalTest::SetUp();
        g_open_leaves_handle = true;
        g_closes_of_left_handle = 0;
    }
    void TearDown() override {
        g_open_leaves_handle = false;
        ProxcalTest::TearDown();
    }
};

// The session record survives the failed open with a null handle. close_sensor1 then frees the
// record without ever closing the handle the failed open wrote.
TEST_F(FailedOpen, LeavesNoHandleForCloseSensor1) {
    EXPECT_EQ(prox_calibration_init(), -41);
    ASSERT_NE(g_prox_cal_session, nullptr);
    EXPECT_EQ(g_prox_cal_session->handle, nullptr);
    close_sensor1();
    EXPECT_EQ(g_prox_cal_session, nullptr);
    EXPECT_EQ(g_closes_of_left_handle, 0);
    EXPECT_EQ(lines(),
              (std::vector<LogLine>{
                  {ANDROID_LOG_ERROR, kTag, "prox_calibration_init: sensor1_open returned 111"}}));
}

// keyword is a writable copy on each pass because argv needs non-const chars. log_ is cleared so
// each pass compares only its own lines, and the empty requests file shows that no request was
// sent.
TEST_F(FailedOpen, EitherRunEndsWithMinus41AndNoClose) {
    for (std::string keyword : {"service_setting", "service_setting_default"}) {
        SCOPED_TRACE(keyword);
        log_.clear();
        std::string prog = "prox_calibrate";
        char *argv[] = {&prog[0], &keyword[0], NULL};
        EXPECT_EQ(prox_calibrate_main(2, argv), -41);
        EXPECT_EQ(g_prox_cal_session, nullptr);
        EXPECT_EQ(g_closes_of_left_handle, 0);
        EXPECT_EQ(property(), "-41");
        EXPECT_EQ(lines(),
                  (std::vector<LogLine>{{ANDROID_LOG_ERROR, kTag,
                                         "prox_calibration_init: sensor1_open returned 111"}}));
        EXPECT_EQ(requests(), "");
    }
}

}  // namespace
