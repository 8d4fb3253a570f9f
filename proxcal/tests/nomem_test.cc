// No memory for the session record: calloc is wrapped at link time
// (--wrap=calloc) for the objects of this test, so the session's allocation
// can be made to fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "proxcal_internal.h"
#include "proxcal_test_util.h"

using namespace proxcal_test;

extern "C" void *__real_calloc(size_t n, size_t size);

namespace {
bool g_fail_calloc = false;
}

extern "C" void *__wrap_calloc(size_t n, size_t size) {
    if (g_fail_calloc) return NULL;
    return __real_calloc(n, size);
}

namespace {

class NoMemoryTest : public ProxcalTest {
  protected:
    void TearDown() override {
        g_fail_calloc = false;
        ProxcalTest::TearDown();
    }
};

TEST_F(NoMemoryTest, InitGivesMinus3AndLeavesNothing) {
    g_fail_calloc = true;
    EXPECT_EQ(prox_calibration_init(), -3);
    g_fail_calloc = false;
    EXPECT_EQ(g_prox_cal_session, nullptr);
    close_sensor1();  // nothing to release
    EXPECT_EQ(lines(), error_lines({"prox_calibration_init: Malloc failure"}));
}

TEST_F(NoMemoryTest, RunPublishesMinus3WithoutAConnection) {
    script("sensor1", "open_fail=1");  // an open would log its failure
    std::string prog = "prox_calibrate", keyword = kRun;
    char *argv[] = {&prog[0], &keyword[0], NULL};
    g_fail_calloc = true;
    int code = prox_calibrate_main(2, argv);
    g_fail_calloc = false;
    EXPECT_EQ(code, -3);
    EXPECT_EQ(property(), "-3");
    EXPECT_EQ(lines(), error_lines({"prox_calibration_init: Malloc failure"}));
    EXPECT_EQ(requests(), "");
}

}  // namespace
