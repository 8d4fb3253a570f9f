// The property stand-in and its getprop/setprop tool: values persist in the
// store under HANDSET_ROOT, limits hold, failures can be scripted.
#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "handset/handset.h"
#include "testsupport.h"

using namespace handset_test;

namespace {

// Checks that property_get's return value equals the length of the text it wrote, so every test
// that reads a value also checks the count; the zeroed PROP_VALUE_MAX buffer holds the longest
// value plus its terminator.
std::string get(const char *key, const char *dflt = "dflt") {
    char value[PROP_VALUE_MAX] = {};
    int n = property_get(key, value, dflt);
    EXPECT_EQ(n, static_cast<int>(std::string(value).size()));
    return value;
}

class Properties : public StandInTest {};

TEST_F(Properties, SetGetAndLimits) {
    EXPECT_EQ(get("a.b"), "dflt");
    EXPECT_EQ(get("a.b", NULL), "");
    EXPECT_EQ(property_set("a.b", "1"), 0);
    EXPECT_EQ(property_set("a.a", "x=y"), 0);
    EXPECT_EQ(property_set("a.b", "-41"), 0);
    EXPECT_EQ(get("a.b"), "-41");
    // The store is written sorted by key, so a.a comes before a.b even though it was set later.
    // The second set of a.b replaced "1". Only the first '=' splits a line, so the value x=y
    // survives.
    EXPECT_EQ(root_.read("properties/store"), "a.a=x=y\na.b=-41\n");

    // valid_value requires strnlen below PROP_VALUE_MAX, so 91 bytes fit and 92 are refused.
    EXPECT_EQ(property_set("long", std::string(91, 'v').c_str()), 0);
    EXPECT_EQ(get("long"), std::string(91, 'v'));
    EXPECT_EQ(property_set("long", std::string(92, 'w').c_str()), -1);
    EXPECT_EQ(property_set("", "1"), -1);
    EXPECT_EQ(property_set("k=v", "1"), -1);
    EXPECT_EQ(property_set("k", "two\nlines"), -1);
    EXPECT_EQ(property_set(NULL, "1"), -1);
    EXPECT_EQ(property_set("k", NULL), -1);
    // The refused sets above left the stored value alone.
    EXPECT_EQ(get("long"), std::string(91, 'v'));

    // An empty value gives the default, as on the device; the tool does the same.
    EXPECT_EQ(property_set("empty", ""), 0);
    EXPECT_EQ(get("empty"), "dflt");
    EXPECT_EQ(get("empty", NULL), "");
    EXPECT_EQ(run_program("getprop", {"empty", "dflt"}).out, "dflt\n");
    EXPECT_EQ(run_program("getprop", {"empty"}).out, "\n");

    // With set_fail scripted, property_set returns -1 before the store is touched, so a.b keeps
    // -41.
    handset_ctl_set("properties", "set_fail", "1");
    EXPECT_EQ(property_set("a.b", "0"), -1);
    EXPECT_EQ(get("a.b"), "-41");
}

// A change that cannot be stored fails, and the store keeps every property
// as it was.
TEST_F(Properties, AChangeThatCannotBeStoredFailsAndLeavesTheStore) {
    const std::string path = root_.path() + "/properties/store";
    const std::string old = "a.a=x=y\na.b=-41\n";
    get("a.b");  // the store's folder and its lock file, before the fault
    for (const StoreFaultCase &f : kStoreFaults) {
        SCOPED_TRACE(f.name);
        BrokenStore store(f.fault, path, old);
        LogCapture log;
        int err = 0;
        EXPECT_EQ(store.during([&] {
            // A 91-byte value passes validation, so any failure here comes from storing the
            // change, not from the limits.
            int rc = property_set("a.c", std::string(91, 'v').c_str());
            // errno is taken right after property_set, before later calls can overwrite it.
            err = errno;
            return rc;
        }),
                  -1);
        EXPECT_EQ(err, f.err) << "errno does not say why";
        EXPECT_EQ(store.damage(), "");
        EXPECT_EQ(log.lines_with_tag("standin-properties"),
                  (std::vector<LogLine>{{ANDROID_LOG_WARN, "standin-properties",
                                         "set failed: " + path + ": " + strerror(f.err)}}));
        if (f.fault == StoreFault::kFileSizeLimit) {
            EXPECT_EQ(get("a.b"), "-41");
            EXPECT_EQ(get("a.c"), "dflt");
        }
    }
}

TEST_F(Properties, ToolReadsAndWritesTheStore) {
    // setprop exits with status 0 on success, 1 when the value is refused, and 2 when an argument
    // is missing.
    EXPECT_EQ(run_program("setprop", {"service.proxcalib.result", "-30"}).status, 0);
    EXPECT_EQ(get("service.proxcalib.result"), "-30");
    ProcessResult r = run_program("getprop", {"service.proxcalib.result"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-30\n");
    EXPECT_EQ(run_program("getprop", {"unset.key", "fallback"}).out, "fallback\n");
    // Without arguments, getprop lists each property as "[key]: [value]"; only the one property
    // set here is expected.
    EXPECT_EQ(run_program("getprop", {}).out, "[service.proxcalib.result]: [-30]\n");
    EXPECT_EQ(run_program("setprop", {"k", std::string(92, 'v')}).status, 1);
    EXPECT_EQ(run_program("setprop", {"k"}).status, 2);
}

}  // namespace
