// The project's scripts as a person meets them: they say what is wrong and
// exit non-zero, instead of doing nothing and reporting success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        {{empty_build.path(), "10"},    nullptr, "has no fuzz targets: give an asan preset build"},
        {{"/nonexistent", "10"},        nullptr, "has no fuzz targets: give an asan preset build"},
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

// test-all's counts from ctest's JUnit reports: a test that skipped itself
// (a sandbox the kernel cannot enforce, GoogleTest's skip) or is disabled is
// neither passed nor failed, and is named; one that could not run fails.
TEST(JunitCounts, SkippedIsNeitherPassedNorFailed) {
    TempDir dir;
    const std::string report = dir.path() + "/report.xml";
    auto row = [](const char *name, const char *status, const char *skipped) {
        std::string r = std::string("<testcase name=\"") + name + "\" status=\"" + status + "\">";
        if (skipped != nullptr) r += std::string("<skipped message=\"") + skipped + "\"/>";
        return r + "</testcase>\n";
    };
    struct Case {
        const char *status;
        const char *skipped;  // the <skipped> message, or nullptr: none
        const char *out;      // "PASSED FAILED SKIPPED", then the skipped names
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"run",    nullptr,                           "1 0 0\n"},
        {"fail",   nullptr,                           "0 1 0\n"},
        {"notrun", "Skipped",                         "0 0 1\nt\n"},  // SKIP_RETURN_CODE
        {"notrun", "SKIP_REGULAR_EXPRESSION_MATCHED", "0 0 1\nt\n"},  // GTEST_SKIP
        {"notrun", "Disabled",                        "0 0 1\nt\n"},
        {"notrun", "Unable to find executable",       "0 1 0\n"},
        {"notrun", "Fixture dependency failed",       "0 1 0\n"},
        {"notrun", nullptr,                           "0 1 0\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + (c.skipped ? c.skipped : "-"));
        write_file(report, "<testsuite>\n" + row("t", c.status, c.skipped) + "</testsuite>\n");
        ProcessResult r = run_process({source_dir() + "/scripts/junit-counts", report});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // Reports add up; one that is missing or not XML counts nothing.
    const std::string other = dir.path() + "/other.xml";
    const std::string broken = dir.path() + "/broken.xml";
    write_file(report, "<testsuite>\n" + row("a", "run", nullptr) + row("b", "fail", nullptr) +
                           row("c", "notrun", "Skipped") + "</testsuite>\n");
    write_file(other, "<testsuite>\n" + row("d", "run", nullptr) +
                          row("e", "notrun", "SKIP_REGULAR_EXPRESSION_MATCHED") + "</testsuite>\n");
    write_file(broken, "<testsuite><testcase");
    ProcessResult r = run_process({source_dir() + "/scripts/junit-counts", report, other, broken,
                                   dir.path() + "/missing.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 1 2\nc\ne\n");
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

// What the host build takes from Android.bp: a file it can take gives each
// deliverable's facts; a property it does not take, a shared C++ runtime,
// system libraries beyond libc, a library without a host target or a
// deliverable library without a version script stops it, naming the module
// and what is wrong, instead of a build that silently leaves it out.
TEST(AndroidBpForCMake, RefusesWhatTheHostBuildDoesNotTake) {
    TempDir dir;
    const std::string script = source_dir() + "/scripts/android_bp.py";
    const std::string bp = read_file(source_dir() + "/Android.bp");
    const std::string out = dir.path() + "/android-bp.cmake";
    struct Case {
        const char *old_text;
        const char *new_text;
        const char *says;  // nullptr: taken
    };
    const std::string touchwake_map = "    version_script: \"wakegesture/touchwake.map\",\n";
    // clang-format off
    const std::vector<Case> cases = {
        {"", "", nullptr},
        {"    stl: \"libc++_static\",", "    stl: \"libc++\",",
         "libpcmtap: stl \"libc++\" links a shared C++ runtime"},
        {"    srcs: [\"proxcal/main.cc\"],\n", "    srcs: [\"proxcal/main.cc\"],\n    ldflags: [\"-s\"],\n",
         "prox_calibrate: property ldflags of a cc_binary is not taken by the host build"},
        {touchwake_map.c_str(), "    system_shared_libs: [\"libm\"],\n",
         "touchwake: system_shared_libs adds libm"},
        {"        \"libmmosal\",\n", "        \"libmmosal\",\n        \"libfoo\",\n",
         "libpcmtap: shared_libs libfoo is no platform library with a host target"},
        {touchwake_map.c_str(), "", "touchwake: no version_script"},
        {"    corpus: [\"proxcal/tests/corpus/*\"],", "    corpus: [\"proxcal/tests/corpus\"],",
         "proxcal_msg_fuzzer: corpus proxcal/tests/corpus is not a folder's files"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string text = bp;
        const size_t at = text.find(c.old_text);
        ASSERT_NE(at, std::string::npos) << c.old_text;
        text.replace(at, std::string(c.old_text).size(), c.new_text);
        write_file(dir.path() + "/Android.bp", text);
        std::filesystem::remove(out);
        ProcessResult r =
            run_process({"/usr/bin/python3", script, "cmake", out, dir.path() + "/Android.bp"});
        if (c.says == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(
                read_file(out).find("set(HANDSET_BP_touchwake_INSTALLED [==[touchwake.so]==])"),
                std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1) << c.says;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.says;
        }
    }
}

// The device's static analysis on a tree of its own, with the repository's
// .clang-tidy: a finding in a deliverable's source or in a header of its
// folder fails the check; the stand-ins' headers and the tests are not looked
// at; a database without a deliverable's source checks nothing.
TEST(CheckTidy, FindingsInTheDeliverablesFailTheCheck) {
    TempDir tree;
    const std::string t = tree.path();
    for (const char *dir : {"scripts", "build", "proxcal/tests", "hdcpkey", "wakegesture/include",
                            "platform/device/include"}) {
        std::filesystem::create_directories(t + "/" + dir);
    }
    std::filesystem::copy_file(source_dir() + "/scripts/check-tidy", t + "/scripts/check-tidy");
    std::filesystem::copy_file(source_dir() + "/.clang-tidy", t + "/.clang-tidy");
    std::filesystem::copy_file(source_dir() + "/device.json", t + "/device.json");
    // A function that opens a file without O_CLOEXEC: one finding each.
    auto opener = [](const std::string &name) {
        return "inline int " + name + "(const char *p) { return open(p, O_RDONLY); }\n";
    };
    write_file(t + "/platform/device/include/standin.h",
               "#include <fcntl.h>\n" + opener("standin_open"));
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
                  "-std=c++17 -I" + t + "/wakegesture/include -I" + t +
                  "/platform/device/include -I" + t + "/hdcpkey -c " + t + "/" + src + "\"}";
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

// Each mistake is named on the first line, the usage follows, exit status 2;
// bwrap never sees a size it would refuse in words of its own.
TEST(SandboxRun, NamesTheMistakeThenTheUsage) {
    const std::string script = source_dir() + "/scripts/sandbox-run";
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    const std::string size = "give the size in bytes, a whole number of 1 or more";
    // clang-format off
    const std::vector<Case> cases = {
        {{"--bogus", "--", "true"},             "sandbox-run: unknown option --bogus"},
        {{"--bind", "--", "true"},              "sandbox-run: --bind needs a value"},
        {{"--bind"},                            "sandbox-run: --bind needs a value"},
        {{"--ro-bind", "/nonexistent", "--", "true"}, "sandbox-run: --ro-bind /nonexistent: no such folder"},
        {{"--hdcp-size", "abc", "--", "true"},  "sandbox-run: --hdcp-size abc: " + size},
        {{"--hdcp-size", "0", "--", "true"},    "sandbox-run: --hdcp-size 0: " + size},
        {{"--hdcp-size", "-5", "--", "true"},   "sandbox-run: --hdcp-size -5: " + size},
        {{"--hdcp-size", "99999999999999999999", "--", "true"}, "sandbox-run: --hdcp-size 99999999999999999999: " + size},
        {{"--access", "keyvault", "--", "true"}, "sandbox-run: --access keyvault: no such deliverable (libkeyvault, touchwake, libpcmtap, prox_calibrate)"},
        {{"--allow", "/data", "--", "true"},    "sandbox-run: --allow /data: give PATH:RIGHTS"},
        {{"--allow", "/data:rw", "--", "true"}, "sandbox-run: --allow /data:rw: no right 'rw' (read, write, create, remove, truncate, refer, all)"},
        {{"--connect", "http", "--", "true"},   "sandbox-run: --connect http: a port is a number from 1 to 65535"},
        {{"--refuse", "unlink", "--", "true"},  "sandbox-run: --refuse unlink: no call 'unlink' (link, rename, setattr)"},
        {{"true"},                              "sandbox-run: true: give the command after --"},
        {{"--"},                                "sandbox-run: no command (give it after --)"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> argv = {script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
        const std::string program = c.first_line.substr(0, c.first_line.find(':'));
        EXPECT_EQ(r.err.find("\nusage: " + program + " ["), c.first_line.size()) << r.err;
        EXPECT_NE(r.err.find("\n--allow PATH:RIGHTS"), std::string::npos) << r.err;
    }
}

// With restricted access the kernel refuses what is not granted: files and
// folders outside the rules, TCP connect to other ports, and the refused
// calls (EACCES, as the handset's access policy answers). Each line of a
// script's output is a step and its exit status.
TEST(SandboxRun, RestrictedAccessIsEnforcedByTheKernel) {
    const std::string script = source_dir() + "/scripts/sandbox-run";
    ProcessResult probe = run_process({script, "--allow", "/data:read", "--", "true"});
    if (probe.status == 77) GTEST_SKIP() << probe.err;
    ASSERT_EQ(probe.status, 0) << probe.err;
    const std::string attr = "/sys/devices/virtual/input/zivurade/zevazu_zidezir";
    const std::string files = "/data/data/com.kestrovale.mirrorlink.system.test/files";
    // Prints "STEP STATUS" for each step: a shell command, stderr dropped.
    const std::string steps = "step() { name=$1; shift; \"$@\" 2>/dev/null; echo \"$name $?\"; }; ";
    const std::string connect =
        "python3 -c 'import socket,sys\n"
        "try: socket.create_connection((\"127.0.0.1\", int(sys.argv[1])))\n"
        "except PermissionError: sys.exit(13)\n"
        "except OSError: sys.exit(111)' ";
    struct Case {
        std::vector<std::string> options;
        std::string script;
        std::string out;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // Files and folders: only the rules' trees, /dev and the state folder.
        {{"--allow", "/data/hdcp:read,write,create"},
         "step hdcp sh -c 'echo a > /data/hdcp/a'; step data sh -c 'echo a > /data/a';"
         " step tmp sh -c 'echo a > /tmp/a'; step remove rm /data/hdcp/a;"
         " step root sh -c 'echo a > \"$HANDSET_ROOT/access-probe\" && rm \"$HANDSET_ROOT/access-probe\"';"
         " step null sh -c 'echo a > /dev/null'; step list ls /data",
         "hdcp 0\ndata 2\ntmp 2\nremove 1\nroot 0\nnull 0\nlist 2\n"},
        // The refusable calls, each alone.
        {{"--allow", "/data/hdcp:all", "--refuse", "link"},
         "cd /data/hdcp && echo a > a; step link ln a b; step rename mv a c; step chmod chmod 600 c",
         "link 1\nrename 0\nchmod 0\n"},
        {{"--allow", "/data/hdcp:all", "--refuse", "rename"},
         "cd /data/hdcp && echo a > a; step link ln a b; step rename mv a c; step chmod chmod 600 a",
         "link 0\nrename 1\nchmod 0\n"},
        {{"--allow", "/data/hdcp:all", "--refuse", "setattr"},
         "cd /data/hdcp && echo a > a; step link ln a b; step rename mv a c; step chmod chmod 600 c;"
         " step chown chown 0 c; step touch touch -d 2001-01-01 c",
         "link 0\nrename 0\nchmod 1\nchown 1\ntouch 1\n"},
        // TCP connect: the port given (refused by no listener), not another.
        {{"--connect", "9"},
         "step nine " + connect + "9; step other " + connect + "10",
         "nine 111\nother 13\n"},
        // The declared access of each deliverable.
        {{"--access", "libkeyvault"},
         "step hdcp sh -c 'echo a > /data/hdcp/lc128.dat && mv /data/hdcp/lc128.dat /data/hdcp/b';"
         " step data sh -c 'echo a > /data/a'",
         "hdcp 0\ndata 2\n"},
        {{"--access", "touchwake"},
         "step read cat " + attr + "; step write sh -c 'printf 0 1<> " + attr + "';"
         " step other sh -c 'echo a > /sys/devices/virtual/input/zivurade/other'",
         "1\nread 0\nwrite 0\nother 2\n"},
        {{"--access", "libpcmtap"},
         "step files sh -c 'echo a > " + files + "/a'; step beside sh -c 'echo a > " + files + "/../a';"
         " step remove rm " + files + "/a",
         "files 0\nbeside 2\nremove 1\n"},
        {{"--access", "prox_calibrate"},
         "step hdcp sh -c 'echo a > /data/hdcp/a'; step list ls /data/hdcp",
         "hdcp 2\nlist 2\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> argv = {script};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"--", "/bin/sh", "-c", steps + c.script});
        ProcessResult r = run_process(argv);
        SCOPED_TRACE(::testing::PrintToString(c.options));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

// A refused call answers EACCES, as the handset's access policy does, and so
// does any call numbered for the x32 ABI, which would otherwise name the
// refused ones by other numbers; the calls not refused still work. Without
// the filter an x32 number is the kernel's to answer (ENOSYS without x32).
TEST(SandboxRun, RefusedCallsAndX32NumbersAnswerPermissionDenied) {
    const std::string script = source_dir() + "/scripts/sandbox-run";
    ProcessResult probe = run_process({script, "--allow", "/data:read", "--", "true"});
    if (probe.status == 77) GTEST_SKIP() << probe.err;
    ASSERT_EQ(probe.status, 0) << probe.err;
    // Prints "NAME ERRNO" for each call (0: it worked), then whether getpid
    // (39) numbered for x32 was refused.
    const std::string calls =
        "import ctypes,os\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "os.chdir('/data/hdcp'); open('a', 'w').close()\n"
        "def call(name, f, *args):\n"
        "    ctypes.set_errno(0)\n"
        "    print(name, 0 if f(*args) == 0 else ctypes.get_errno())\n"
        "call('link', libc.link, b'a', b'b')\n"
        "call('linkat', libc.linkat, -100, b'a', -100, b'd', 0)\n"
        "call('chmod', libc.chmod, b'a', 0o600)\n"
        "call('rename', libc.rename, b'a', b'c')\n"
        "ctypes.set_errno(0)\n"
        "x32 = libc.syscall(0x40000000 | 39)\n"
        "print('x32', 'refused' if x32 == -1 and ctypes.get_errno() == 13 else 'not refused')\n";
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"--allow", "/data/hdcp:all", "--refuse", "link,setattr"}, "link 13\nlinkat 13\nchmod 13\nrename 0\nx32 refused\n"},
        {{"--allow", "/data/hdcp:all", "--refuse", "rename"},       "link 0\nlinkat 0\nchmod 0\nrename 13\nx32 refused\n"},
        {{"--allow", "/data/hdcp:all"},                             "link 0\nlinkat 0\nchmod 0\nrename 0\nx32 not refused\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> argv = {script};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"--", "/usr/bin/python3", "-c", calls});
        ProcessResult r = run_process(argv);
        SCOPED_TRACE(::testing::PrintToString(c.options));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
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

// A HANDSET_ROOT that cannot be used (a file, a folder below a file, a folder
// the user may not write) is said in the tools' handset: line, with nothing on
// stdout and exit 1, as the tools exit; sandbox-run, which binds that folder,
// stops with the same line. Root writes any folder: here it runs without the
// capabilities that let it, as a user would.
TEST(HandsetRootScript, UnusableNamedFolderIsSaidAndExitsOne) {
    TempDir dir;
    const std::string d = dir.path();
    write_file(d + "/file", "x");
    ASSERT_EQ(mkdir((d + "/locked").c_str(), 0555), 0);
    const std::string as_user =
        geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-all "
                       : "";
    const std::string own = "/tmp/handset-" + std::to_string(geteuid());
    struct Case {
        std::string root;
        std::string why;        // "" when the folder is used
        std::string tool_path;  // the path the tools' line names
    };
    // clang-format off
    const std::vector<Case> cases = {
        {d + "/file",       "Not a directory",   d + "/file/properties"},
        {d + "/file/sub",   "Not a directory",   d + "/file/sub"},
        {d + "/locked",     "Permission denied", d + "/locked/properties"},
        {d + "/new/deeper", "",                  ""},
    };
    // clang-format on
    const std::vector<std::string> env = {
        "XDG_RUNTIME_DIR=", "SCRIPTS=" + source_dir() + "/scripts",
        "SETPROP=" + program_command("setprop")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        std::vector<std::string> run_env = env;
        run_env.push_back("HANDSET_ROOT=" + c.root);
        ProcessResult r =
            run_process({"/bin/sh", "-c", as_user + "$SCRIPTS/handset-root"}, run_env);
        if (c.why.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.root + "\n");
            EXPECT_EQ(r.err, "");
            continue;
        }
        const std::string tail = "; set HANDSET_ROOT (now " + c.root +
                                 ") to a folder you may write, or unset it to use your own, " +
                                 own + "\n";
        const std::string line =
            "handset: cannot use the stand-ins' state at " + c.root + ": " + c.why + tail;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);

        ProcessResult tool = run_process({"/bin/sh", "-c", as_user + "$SETPROP k v"}, run_env);
        EXPECT_EQ(tool.status, 1);
        EXPECT_NE(tool.err.find("handset: cannot use the stand-ins' state at " + c.tool_path +
                                ": " + c.why + tail),
                  std::string::npos)
            << tool.err;

        ProcessResult sandbox =
            run_process({"/bin/sh", "-c", as_user + "$SCRIPTS/sandbox-run -- true"}, run_env);
        EXPECT_EQ(sandbox.status, 1);
        EXPECT_EQ(sandbox.err, line);
    }
}

}  // namespace
