// The trim-data store's stand-in when a unit's file cannot be replaced: the
// write returns the negated errno, the unit keeps its old bytes and the
// stand-in says why.
#include <android/log.h>
#include <gtest/gtest.h>
#include <pavrek.h>
#include <string.h>

#include <string>
#include <vector>

#include "testsupport.h"

using handset_test::BrokenStore;
using handset_test::kStoreFaults;
using handset_test::LogCapture;
using handset_test::LogLine;
using handset_test::StoreFaultCase;

namespace {

// The unit both tests use; its file is "unit-4970" under the pavrek folder of the test root.
const uint32_t kUnit = 4970;

class PavrekStore : public handset_test::StandInTest {};

TEST_F(PavrekStore, AWriteThatCannotBeStoredGivesItsErrorAndLeavesTheUnit) {
    const std::string path = root_.path() + "/pavrek/unit-4970";
    const std::string old("\x01\x03\x52\x03\x0c\x06", 6);
    const std::vector<uint8_t> next(64, 0xA5);
    // Each store fault gets a fresh BrokenStore holding the same old bytes, and SCOPED_TRACE names
    // the fault in any failure.
    for (const StoreFaultCase &f : kStoreFaults) {
        SCOPED_TRACE(f.name);
        BrokenStore store(f.fault, path, old);
        LogCapture log;
        // The write must return the fault's errno negated: a fault with errno 5 expects -5.
        EXPECT_EQ(store.during([&] { return pavrek_write_unit(kUnit, next.data(), next.size()); }),
                  -f.err);
        EXPECT_EQ(store.damage(), "");
        EXPECT_EQ(log.lines_with_tag("standin-pavrek"),
                  (std::vector<LogLine>{{ANDROID_LOG_WARN, "standin-pavrek",
                                         "write failed: " + path + ": " + strerror(f.err)}}));
    }
}

TEST_F(PavrekStore, AWriteReplacesTheUnitWhole) {
    const uint8_t first[6] = {1, 3, 0x52, 3, 0x0c, 6};
    const uint8_t second[2] = {9, 8};
    ASSERT_EQ(pavrek_write_unit(kUnit, first, sizeof first), 0);
    // The second write is shorter than the first, so reading back just its two bytes shows the
    // first write's tail is gone.
    ASSERT_EQ(pavrek_write_unit(kUnit, second, sizeof second), 0);
    uint8_t buf[16] = {0};
    // The size goes in as the buffer's capacity and comes back as the unit's byte count.
    uint32_t size = sizeof buf;
    ASSERT_EQ(pavrek_read_unit(kUnit, buf, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), std::string("\x09\x08", 2));
    // The folder holds only the unit's file, so replacing it leaves no other file beside it.
    EXPECT_EQ(handset_test::list_dir(root_.path() + "/pavrek"),
              std::vector<std::string>{"unit-4970"});
}

}  // namespace
