// The plug-in driven through the system-information host, as a person runs
// it: the sysinfo program and libtouchwake.so inside the device-file-system
// sandbox, as uid 1000.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

using namespace handset_test;

namespace {

std::string plugin() { return binary_dir() + "/lib/libtouchwake.so"; }

// Runs a shell script in a fresh sandbox; $SYSINFO runs the host on the plug-in,
// $ATTR is the attribute.
ProcessResult in_device(const std::string &script) {
    std::vector<std::string> argv = sandbox_prefix(true);
    argv.insert(argv.end(), {"/bin/sh", "-c", script});
    return run_process(argv, {"SYSINFO=" + program_command("sysinfo") + " " + plugin(),
                              "ATTR=/sys/devices/virtual/input/zivurade/zevazu_zidezir"});
}

TEST(SysinfoHost, HelpAndBadArguments) {
    ProcessResult r = run_program("sysinfo", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: sysinfo PLUGIN.so COMMAND"), std::string::npos);

    const std::vector<std::vector<std::string>> bad = {
        {},
        {plugin()},
        {plugin(), "frob"},
        {plugin(), "get"},
        {plugin(), "list", "x"},
        {plugin(), "set", "All"},
        {plugin(), "get", std::string(51, 'n')},
        {plugin(), "set", std::string(51, 'n'), "Enable"},
        {plugin(), "set", "All", std::string(513, 'v')},
    };
    for (const auto &args : bad) {
        ProcessResult b = run_program("sysinfo", args);
        EXPECT_EQ(b.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(b.out, "");
        EXPECT_NE(b.err.find("usage: sysinfo PLUGIN.so COMMAND"), std::string::npos) << b.err;
    }
}

TEST(SysinfoHost, ListGetSetInTheDevice) {
    ProcessResult r = in_device(
        "printf '1\\n' > $ATTR; $SYSINFO list; $SYSINFO settable; $SYSINFO get All;"
        "$SYSINFO set All Disable; od -An -c $ATTR; $SYSINFO get All");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "# Wakeup gesture (command)\nAll: Enable\nAll\nEnable\nAll: Disable\n"
              "   0  \\n\nDisable\n");
    EXPECT_NE(r.err.find("Wakeup gesture: started"), std::string::npos) << r.err;
}

struct FailCase {
    const char *script;
    const char *err;
};

TEST(SysinfoHost, FailuresExitOneWithAReason) {
    // clang-format off
    const FailCase cases[] = {
        {"$SYSINFO list",                                      "sysinfo: the plug-in offers nothing on this device\n"},
        {"printf 1 > $ATTR; chmod 444 $ATTR; $SYSINFO get All", "sysinfo: the plug-in offers nothing on this device\n"},
        {"printf 1 > $ATTR; $SYSINFO set All enable",          "sysinfo: set All: Invalid argument (-22)\n"},
        {"printf 1 > $ATTR; $SYSINFO set Other Enable",        "sysinfo: set Other: Invalid argument (-22)\n"},
        {"printf 2 > $ATTR; $SYSINFO get All",                 "sysinfo: get All: no value (no such item, or it cannot be read)\n"},
    };
    // clang-format on
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.script);
        ProcessResult r = in_device(c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(SysinfoHost, MissingPluginFile) {
    ProcessResult r = run_program("sysinfo", {"/nonexistent/libx.so", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sysinfo: cannot load /nonexistent/libx.so"), std::string::npos);
}

}  // namespace
