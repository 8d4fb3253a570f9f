// The group read's values are in the session before its response wakes the
// waiter. The message handler is held at its group-read lines until the main
// thread has built the record (or a second has passed): a handler that
// signalled the response before storing the values would let the record be
// built from the values of before, every time.
#include <android/log.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

namespace {

// How long the handler is held at each group-read line when nothing releases it.
const auto kHold = std::chrono::seconds(1);

std::mutex g_hold_lock;
std::condition_variable g_release;
bool g_holding = false;
bool g_released = false;
std::thread::id g_main;

bool held_line(const char *fmt) {
    return strcmp(fmt, "%s: Group Read Response success: %i") == 0 ||
           strcmp(fmt, "%s: Update Near Threshold: %x\n") == 0 ||
           strcmp(fmt, "%s: Update Far Threshold: %x\n") == 0;
}

// The main thread's first line after it has built the record.
bool record_line(const char *fmt) {
    return strcmp(fmt, "%s: write data: %x, %x, %x, %x, %x, %x\n") == 0;
}

}  // namespace

// Every line of the code under test passes here first (linked with --wrap).
extern "C" int __wrap___android_log_print(int prio, const char *tag, const char *fmt, ...) {
    {
        std::unique_lock<std::mutex> lock(g_hold_lock);
        if (g_holding && std::this_thread::get_id() == g_main && record_line(fmt)) {
            g_released = true;
            g_release.notify_all();
        } else if (g_holding && std::this_thread::get_id() != g_main && held_line(fmt)) {
            g_release.wait_for(lock, kHold, [] { return g_released; });
        }
    }
    va_list ap;
    va_start(ap, fmt);
    int rc = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return rc;
}

namespace {

class ResponseOrderTest : public ProxcalTest {
  protected:
    void hold(bool on) {
        std::lock_guard<std::mutex> guard(g_hold_lock);
        g_main = std::this_thread::get_id();
        g_holding = on;
        g_released = false;
    }
};

TEST_F(ResponseOrderTest, RecordIsBuiltFromTheValuesJustRead) {
    script("sensor1", "cal_near=0x234 cal_far=0x178 cal_pulse=0x10105");
    ASSERT_EQ(prox_calibration_init(), 0);
    prox_session_set_values(0x111, 0x222, 0x333);  // what the session held before
    hold(true);
    EXPECT_EQ(prox_do_calibration(), 0);
    hold(false);
    close_sensor1();
    EXPECT_EQ(unit(), "01 02 34 01 78 05");
}

}  // namespace
