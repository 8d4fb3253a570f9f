// The project's scripts as a person meets them: they say what is wrong and
// exit non-zero, instead of doing nothing and reporting success.
#include <gtest/gtest.h>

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
        const char *says;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{},                            "usage: run-fuzzers BUILD_DIR SECONDS"},
        {{empty_build.path()},          "usage: run-fuzzers BUILD_DIR SECONDS"},
        {{empty_build.path(), "ten"},   "usage: run-fuzzers BUILD_DIR SECONDS"},
        {{empty_build.path(), "10"},    "fuzzers.txt lists no fuzz targets"},
        {{"/nonexistent", "10"},        "fuzzers.txt lists no fuzz targets"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> argv = {script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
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

}  // namespace
