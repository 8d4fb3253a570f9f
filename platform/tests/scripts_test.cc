// The project's scripts as a person meets them: they say what is wrong and
// exit non-zero, instead of doing nothing and reporting success.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

// A tree without .git (an exported copy; git's "dubious ownership" under sudo
// looks the same to the script): nothing can be listed, so nothing is checked.
TEST(CheckStyle, FailsLoudlyWhenGitCannotListTheSources) {
    TempDir tree;
    ProcessResult r =
        run_process({"/bin/sh", "-c",
                     "cd \"$1\" && mkdir -p scripts && cp \"$0/scripts/check-style\" scripts/ && "
                     "cp \"$0/Android.bp\" . && GIT_CEILING_DIRECTORIES=\"$(dirname \"$1\")\" "
                     "scripts/check-style",
                     source_dir(), tree.path()});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was checked"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("style ok"), std::string::npos) << r.out;
}

TEST(RunFuzzers, UsageOrTheMissingTargetsInsteadOfNothing) {
    TempDir empty_build;
    const std::string script = source_dir() + "/scripts/run-fuzzers";
    struct Case {
        std::vector<std::string> args;
        const char *jobs;  // FUZZ_JOBS, or nullptr: unset
        const char *says;
    };
    // A FUZZ_JOBS of 0 would wait for ever for a free slot.
    // clang-format off
    const std::vector<Case> cases = {
        {{},                            nullptr, "usage: run-fuzzers BUILD_DIR SECONDS"},
        {{empty_build.path()},          nullptr, "usage: run-fuzzers BUILD_DIR SECONDS"},
        {{empty_build.path(), "ten"},   nullptr, "usage: run-fuzzers BUILD_DIR SECONDS"},
        {{empty_build.path(), "10"},    nullptr, "fuzzers.txt lists no fuzz targets"},
        {{"/nonexistent", "10"},        nullptr, "fuzzers.txt lists no fuzz targets"},
        {{empty_build.path(), "10"},    "0",     "FUZZ_JOBS must be a number of targets to run at a time, 1 or more, not '0'"},
        {{empty_build.path(), "10"},    "two",   "FUZZ_JOBS must be a number of targets to run at a time, 1 or more, not 'two'"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "FUZZ_JOBS"};
        if (c.jobs != nullptr) argv.push_back(std::string("FUZZ_JOBS=") + c.jobs);
        argv.push_back(script);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(argv);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: run-fuzzers"), std::string::npos) << r.err;
    }
    ProcessResult r = run_process({script, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: run-fuzzers BUILD_DIR SECONDS", 0), 0u) << r.out;
}

TEST(RunBenchmarks, SaysWhenTheBuildHasNoBenchmarks) {
    TempDir build;
    const std::string script = source_dir() + "/pcmtap/benchmarks/run-benchmarks.sh";
    ProcessResult r = run_process({script, build.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("was built without the benchmarks"), std::string::npos) << r.err;
    r = run_process({script, build.path() + "/missing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no build at"), std::string::npos) << r.err;
}

// The device's static analysis on a tree of its own, with the repository's
// .clang-tidy: a finding in a deliverable's source or in a header of its
// folder fails the check; the stand-ins' headers and the tests are not looked
// at; a database without a deliverable's source checks nothing.
TEST(CheckTidy, FindingsInTheDeliverablesFailTheCheck) {
    TempDir tree;
    const std::string t = tree.path();
    for (const char *dir : {"scripts", "build", "proxcal/tests", "hdcpkey", "wakegesture/include",
                            "platform/include"}) {
        std::filesystem::create_directories(t + "/" + dir);
    }
    std::filesystem::copy_file(source_dir() + "/scripts/check-tidy", t + "/scripts/check-tidy");
    std::filesystem::copy_file(source_dir() + "/.clang-tidy", t + "/.clang-tidy");
    std::filesystem::copy_file(source_dir() + "/device.json", t + "/device.json");
    // A function that opens a file without O_CLOEXEC: one finding each.
    auto opener = [](const std::string &name) {
        return "inline int " + name + "(const char *p) { return open(p, O_RDONLY); }\n";
    };
    write_file(t + "/platform/include/standin.h", "#include <fcntl.h>\n" + opener("standin_open"));
    write_file(t + "/wakegesture/include/gesture.h",
               "#include <fcntl.h>\n" + opener("gesture_open"));
    write_file(t + "/proxcal/run.cc",
               "#include <fcntl.h>\n\n#include \"gesture.h\"\n#include \"standin.h\"\n\n" +
                   opener("run_open") +
                   "int run_all(const char *p) { return run_open(p) + gesture_open(p) + "
                   "standin_open(p); }\n");
    write_file(t + "/proxcal/tests/run_test.cc", "#include <fcntl.h>\n" + opener("test_open"));
    write_file(t + "/hdcpkey/clean.h", "int clean_sum(int a, int b);\n");
    write_file(t + "/hdcpkey/clean.cc",
               "#include \"clean.h\"\n\nint clean_sum(int a, int b) { return a + b; }\n");
    struct Case {
        std::vector<std::string> sources;
        int status;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"proxcal/run.cc", "hdcpkey/clean.cc"},          1, {"/proxcal/run.cc:", "/wakegesture/include/gesture.h:", "[android-cloexec-open"}, {"standin.h", "clean.cc:", "tidy ok"}},
        {{"hdcpkey/clean.cc", "proxcal/tests/run_test.cc"}, 0, {"tidy ok: 1 sources"},                                                              {"run_test.cc:"}},
        {{"proxcal/tests/run_test.cc"},                   2, {"lists no source of the deliverables; nothing was checked"},                         {"tidy ok"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sources));
        std::string db = "[";
        for (const std::string &src : c.sources) {
            db += std::string(db.size() > 1 ? "," : "") + "{\"directory\": \"" + t +
                  "/build\", \"file\": \"" + t + "/" + src + "\", \"command\": \"c++ " +
                  "-std=c++17 -I" + t + "/wakegesture/include -I" + t + "/platform/include -I" + t +
                  "/hdcpkey -c " + t + "/" + src + "\"}";
        }
        write_file(t + "/build/compile_commands.json", db + "]\n");
        ProcessResult r = run_process({t + "/scripts/check-tidy", t + "/build"});
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.status, c.status) << said;
        for (const std::string &text : c.says) {
            EXPECT_NE(said.find(text), std::string::npos) << text << " in:\n" << said;
        }
        for (const std::string &text : c.never) {
            EXPECT_EQ(said.find(text), std::string::npos) << text << " in:\n" << said;
        }
    }
}

// A command the sandbox cannot see: its folder is named with the option that
// binds it, instead of bwrap's bare "execvp" failure.
TEST(SandboxRun, SaysWhenTheCommandsFolderIsNotBound) {
    const std::string script = source_dir() + "/scripts/sandbox-run";
    const std::string program = program_path("getprop");
    const std::string relative = "bin/getprop";  // run from the binary folder
    const std::string sees =
        ": not found inside the sandbox, which sees /usr, /etc, $HANDSET_ROOT and the folders "
        "bound";
    const std::string bind =
        "; its folder is probably not bound: bind it with --bind DIR, e.g. --bind " + binary_dir();
    struct Case {
        std::string command;
        std::string err;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {program,               "sandbox-run: " + program + sees + bind + "\n"},
        {relative,              "sandbox-run: " + relative + sees + bind + ", and give its absolute path, " + program + " (the command runs in /)\n"},
        {"no-such-command-here", "sandbox-run: no-such-command-here" + sees + "\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = run_process(
            {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", binary_dir(), script, "--", c.command});
        EXPECT_EQ(r.status, 127) << c.command;
        EXPECT_EQ(r.err, c.err);
    }
    std::vector<std::string> argv = {script, "--bind", binary_dir(), "--"};
    std::vector<std::string> emulator = emulator_prefix();
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.insert(argv.end(), {program, "--help"});
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: getprop", 0), 0u) << r.out;
}

}  // namespace
