// A test program of the kind that works on the handset's own paths: its one
// test leaves a file at $SANDBOX_PROBE_FILE, so that a caller sees whether any
// test ran.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testsupport.h"

TEST(SandboxGuardProbe, Runs) {
    const char *file = getenv("SANDBOX_PROBE_FILE");
    ASSERT_NE(file, nullptr);
    handset_test::write_file(file, "ran\n");
}
