// prox_calibrate's benchmark script as a person meets it without a usable
// build or with a bad round count: one line saying what to do, exit status 2,
// nothing measured.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

TEST(ProxcalBenchmarkScript, SaysWhatIsMissingInsteadOfMeasuring) {
    TempDir build;
    std::filesystem::create_directories(build.path() + "/bin");
    const std::string script = source_dir() + "/proxcal/benchmarks/run-benchmarks.sh";
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const std::vector<Case> cases = {
        {{build.path() + "/missing"}, "no build at"},
        {{build.path()}, "prox_calibrate is missing"},
        {{binary_dir(), "0"}, "ROUNDS must be a number of 1 or more, not '0'"},
        {{binary_dir(), "many"}, "ROUNDS must be a number of 1 or more, not 'many'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(argv);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("whole processes"), std::string::npos) << r.out;
    }
}

}  // namespace
