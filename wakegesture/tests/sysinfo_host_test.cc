// The plug-in driven through the system-information host, as a person runs
// it: the sysinfo program and touchwake.so inside the device-file-system
// sandbox, as uid 1000.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport.h"

using namespace handset_test;

namespace {

std::string plugin() { return binary_dir() + "/lib/touchwake.so"; }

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

    // First a line naming the mistake, then the usage.
    struct Bad {
        std::vector<std::string> args;
        std::string says;
    };
    // clang-format off
    const std::vector<Bad> bad = {
        {{},                                                 "sysinfo: PLUGIN.so and COMMAND are needed"},
        {{"-x"},                                             "sysinfo: unknown option '-x'"},
        {{plugin()},                                         "sysinfo: COMMAND is needed"},
        {{plugin(), "frob"},                                 "sysinfo: unknown command 'frob'"},
        {{plugin(), "get"},                                  "sysinfo: get takes NAME, not 0 arguments"},
        {{plugin(), "list", "x"},                            "sysinfo: list takes no argument, not 1 arguments"},
        {{plugin(), "set", "All"},                           "sysinfo: set takes NAME VALUE, not 1 arguments"},
        {{plugin(), "get", std::string(51, 'n')},            "sysinfo: a name has at most 50 bytes"},
        {{plugin(), "set", std::string(51, 'n'), "Enable"},  "sysinfo: a name has at most 50 bytes"},
        {{plugin(), "set", "All", std::string(513, 'v')},    "sysinfo: a value has at most 512 bytes"},
    };
    // clang-format on
    for (const Bad &b : bad) {
        ProcessResult r = run_program("sysinfo", b.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(b.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(b.says + "\nusage: sysinfo PLUGIN.so COMMAND\n", 0), 0u) << r.err;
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
           "sysinfo: touchwake.so needs " +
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
// provides both is given, and works as it is pasted into a shell in another
// folder, for the plug-in named by its path or by its bare name (which the
// loader finds beside sysinfo's libraries).
TEST(SysinfoHost, NothingOfferedOutsideTheSandboxSaysWhereToRun) {
    if (access("/sys/devices/virtual/input/zivurade", F_OK) == 0) {
        GTEST_SKIP() << "this machine has the touch panel's folder";
    }
    const std::string command = source_dir() + "/scripts/sandbox-run --bind " + binary_dir() +
                                " -- /bin/sh -c 'printf \"1\\n\" > " + kAttr +
                                " && \"$0\" \"$1\" list' " + binary_dir() + "/bin/sysinfo " +
                                plugin();
    TempDir elsewhere;
    for (const std::string &named : {plugin(), std::string("touchwake.so")}) {
        SCOPED_TRACE(named);
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                         elsewhere.path()};
        std::vector<std::string> emulator = emulator_prefix();
        argv.insert(argv.end(), emulator.begin(), emulator.end());
        argv.insert(argv.end(), {program_path("sysinfo"), named, "list"});
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 1);
        const std::string hint = nothing_offered("No such file or directory") +
                                 "; it exists only on the device, and in scripts/sandbox-run once "
                                 "created there: ";
        size_t at = r.err.find(hint);
        ASSERT_NE(at, std::string::npos) << r.err;
        std::string said = r.err.substr(at + hint.size());
        said = said.substr(0, said.find('\n'));
        EXPECT_EQ(said, command);
        if (!emulator.empty()) continue;  // the command runs this build's programs natively
        ProcessResult pasted = run_process({"/bin/sh", "-c", "cd / && " + said});
        EXPECT_EQ(pasted.status, 0) << pasted.err;
        EXPECT_EQ(pasted.out, "# Wakeup gesture (command)\nAll: Enable\n");
    }
}

TEST(SysinfoHost, MissingPluginFile) {
    ProcessResult r = run_program("sysinfo", {"/nonexistent/libx.so", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sysinfo: cannot load /nonexistent/libx.so"), std::string::npos);
}

}  // namespace
