// The main of the test programs that work on the handset's own paths (/data,
// /sys): outside the device-file-system sandbox they start no test and touch
// nothing, and say how to run them; listing their tests or their help is
// harmless anywhere.
#include <gtest/gtest.h>
#include <string.h>

#include "testsupport.h"

int main(int argc, char **argv) {
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        help = help || strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ||
               strcmp(argv[i], "-?") == 0 || strcmp(argv[i], "/?") == 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!help && !GTEST_FLAG_GET(list_tests)) handset_test::require_device_sandbox(argv[0]);
    return RUN_ALL_TESTS();
}
