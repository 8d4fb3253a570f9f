// The plug-in driven through the system-information host, as a person runs
// it: the sysinfo program and libtouchwake.so inside the device-file-system
// sandbox, as uid 1000.
#include <gtest/gtest.h>
#include <unistd.h>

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
    std::string err;
};

const char kAttr[] = "/sys/devices/virtual/input/zivurade/zevazu_zidezir";

// What sysinfo says when the plug-in offers nothing: the attribute, the
// reason, and what provides it.
std::string nothing_offered(const std::string &reason) {
    return "sysinfo: the plug-in offers nothing on this device\n"
           "sysinfo: libtouchwake.so needs " +
           std::string(kAttr) + ", readable and writable: " + reason;
}

TEST(SysinfoHost, FailuresExitOneWithAReason) {
    // clang-format off
    const FailCase cases[] = {
        {"$SYSINFO list",                                      nothing_offered("No such file or directory; create it first, e.g. printf \"1\\n\" > " + std::string(kAttr) + "\n")},
        {"printf 1 > $ATTR; chmod 444 $ATTR; $SYSINFO get All", nothing_offered("Permission denied\n")},
        {"printf 1 > $ATTR; $SYSINFO set All enable",          "sysinfo: set All: Invalid argument (-22)\nsysinfo: All takes Enable or Disable\n"},
        {"printf 1 > $ATTR; $SYSINFO set Other Enable",        "sysinfo: set Other: Invalid argument (-22)\n"},
        {"printf 2 > $ATTR; $SYSINFO get All",                 "sysinfo: get All: no value (no such item, or it cannot be read)\n"},
    };
    // clang-format on
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.script);
        ProcessResult r = in_device(c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("sysinfo: ", r.err.find(c.err) + c.err.size()), std::string::npos)
            << "nothing more said: " << r.err;
    }
}

// Outside the sandbox the attribute's folder is missing too: the command that
// provides both is given.
TEST(SysinfoHost, NothingOfferedOutsideTheSandboxSaysWhereToRun) {
    if (access("/sys/devices/virtual/input/zivurade", F_OK) == 0) {
        GTEST_SKIP() << "this machine has the touch panel's folder";
    }
    ProcessResult r = run_program("sysinfo", {plugin(), "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(nothing_offered("No such file or directory") +
                         "; it exists only on the device, and in scripts/sandbox-run once "
                         "created there: scripts/sandbox-run --bind " +
                         binary_dir() + " -- /bin/sh -c 'printf \"1\\n\" > " + kAttr + "; " +
                         binary_dir() + "/bin/sysinfo " + plugin() + " list'\n"),
              std::string::npos)
        << r.err;
}

TEST(SysinfoHost, MissingPluginFile) {
    ProcessResult r = run_program("sysinfo", {"/nonexistent/libx.so", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sysinfo: cannot load /nonexistent/libx.so"), std::string::npos);
}

}  // namespace
