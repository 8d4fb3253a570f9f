// The test equipment itself: log capture in and out of process, files,
// folders and hex text, processes and the device-file-system sandbox.
#include "testsupport.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <handset/handset.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace handset_test;

namespace {

TEST(LogCapture, SeesDebugLinesExactly) {
    LogCapture cap;
    __android_log_print(ANDROID_LOG_DEBUG, "tagA", "%s: %d \n", "x", 5);
    __android_log_print(ANDROID_LOG_ERROR, "tagB", "plain");
    EXPECT_EQ(cap.lines(), (std::vector<LogLine>{{ANDROID_LOG_DEBUG, "tagA", "x: 5 \n"},
                                                 {ANDROID_LOG_ERROR, "tagB", "plain"}}));
    EXPECT_EQ(cap.lines_with_tag("tagB"),
              (std::vector<LogLine>{{ANDROID_LOG_ERROR, "tagB", "plain"}}));
    cap.clear();
    EXPECT_TRUE(cap.lines().empty());
}

TEST(LogCapture, WaitsForALineFromAnotherThread) {
    LogCapture cap;
    const LogLine line = {ANDROID_LOG_WARN, "tagA", "late"};
    std::thread writer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        __android_log_print(ANDROID_LOG_INFO, "tagA", "early");
        __android_log_print(ANDROID_LOG_WARN, "tagA", "late");
    });
    EXPECT_TRUE(cap.wait_for(line));
    writer.join();
    EXPECT_EQ(cap.lines().back(), line);
    EXPECT_TRUE(cap.wait_for_count("tagA", 2, 0));
    // What never comes ends the wait with false once the time is up.
    EXPECT_FALSE(cap.wait_for_count("tagA", 3, 50));
    EXPECT_FALSE(cap.wait_for({ANDROID_LOG_ERROR, "tagA", "late"}, 50));
    EXPECT_TRUE(cap.wait_for_match([](const LogLine &l) { return l.text.rfind("lat", 0) == 0; }));
    EXPECT_FALSE(cap.wait_for_match([](const LogLine &l) { return l.text == "other"; }, 50));
}

TEST(Hex, EncodesAndDecodesBytes) {
    const std::string bytes("\x00\x01\xab\xff", 4);
    EXPECT_EQ(hex(bytes), "0001abff");
    EXPECT_EQ(hex(bytes, " "), "00 01 ab ff");
    EXPECT_EQ(hex(bytes.data(), 2), "0001");
    EXPECT_EQ(hex(""), "");
    EXPECT_EQ(unhex("0001abff"), bytes);
    EXPECT_EQ(unhex("00 01 AB fF\n"), bytes);
    EXPECT_EQ(unhex(""), "");
    for (const char *bad : {"0", "0g", "0 1", "x1", "-1"}) {
        EXPECT_THROW(unhex(bad), std::invalid_argument) << bad;
    }
}

TEST(Files, ListAndRemoveAFolderWhoseBitsWereTakenAway) {
    TempDir dir;
    const std::string top = dir.path() + "/top";
    ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0700), 0);
    write_file(top + "/b", "1");
    write_file(top + "/.a", "2");
    write_file(top + "/sub/c", "3");
    EXPECT_EQ(list_dir(top), (std::vector<std::string>{".a", "b", "sub"}));
    EXPECT_EQ(list_dir(top + "/missing"), std::vector<std::string>{});
    ASSERT_EQ(chmod((top + "/sub").c_str(), 0), 0);
    ASSERT_EQ(chmod(top.c_str(), 0500), 0);
    remove_tree(top);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
    remove_tree(top);  // already gone: harmless
}

// Each store fault fails a replace of the store for whoever runs the test,
// root included, and only while it holds; damage() sees a store changed
// and a temporary left beside it.
TEST(BrokenStore, EachFaultFailsAReplaceAndDamageIsSeen) {
    const std::string kOld = "old content of the store";
    for (const StoreFaultCase &f : kStoreFaults) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const std::string path = dir.path() + "/sub/store";
        // A replace: a longer file beside the store, renamed over it.
        auto replace = [&] {
            const std::string next = path + ".next";
            int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            const std::string text(200, 'n');
            int err = 0;
            for (size_t done = 0; done < text.size() && err == 0;) {
                ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n <= 0) err = n < 0 ? errno : EIO;
                done += n > 0 ? static_cast<size_t>(n) : 0;
            }
            close(fd);
            if (err == 0 && rename(next.c_str(), path.c_str()) != 0) err = errno;
            if (err != 0) unlink(next.c_str());
            return err;
        };
        BrokenStore store(f.fault, path, kOld);
        EXPECT_EQ(store.during(replace), f.err);
        EXPECT_EQ(store.damage(), "");
        write_file(path + ".tmp-1.1", "left");
        EXPECT_NE(store.damage(), "") << "a temporary left beside it is not seen";
        unlink((path + ".tmp-1.1").c_str());
        if (f.fault == StoreFault::kFolderInItsPlace) {
            write_file(path + "/old", "changed");
        } else {
            EXPECT_EQ(replace(), 0) << "the fault holds outside during()";
        }
        EXPECT_NE(store.damage(), "") << "a changed store is not seen";
    }
}

class SetControls : public StandInTest {};

TEST_F(SetControls, EachKeyValueIsSetInProcess) {
    set_controls("demo", "a=1  b=x=y\tc=");
    char buf[16];
    EXPECT_EQ(handset_ctl_int("demo", "a", 0), 1);
    EXPECT_EQ(handset_ctl_get("demo", "b", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "x=y");
    EXPECT_EQ(handset_ctl_get("demo", "c", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_THROW(set_controls("demo", "a=2 novalue"), std::invalid_argument);
}

TEST(TempRoot, WritesBelowTheRootInNewFolders) {
    TempRoot root;
    root.write("a/b/c", "text");
    EXPECT_EQ(read_file(root.path() + "/a/b/c"), "text");
    EXPECT_EQ(root.read("a/b/c"), "text");
    EXPECT_EQ(root.read("a/missing"), "");
}

TEST(RunProcess, StatusAndOutputs) {
    ProcessResult r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    r = run_process({"/bin/sh", "-c", "echo $HANDSET_PROBE"}, {"HANDSET_PROBE=seen"});
    EXPECT_EQ(r.out, "seen\n");
}

TEST(Sandbox, DeviceLayoutAndUid) {
    std::vector<std::string> argv = sandbox_prefix(true);
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "id -u; test -d /data/hdcp && test -d "
                             "/sys/devices/virtual/input/zivurade && touch /data/x && echo ok"});
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1000\nok\n");
}

// A test program that works on the handset's own paths starts its tests only
// inside the sandbox; anywhere else it gives one line, the ctest command that
// runs it, before any test or output. A fresh tmpfs root is not the sandbox
// without sandbox-run's marker on it, nor with the marker on another tmpfs.
TEST(Sandbox, DeviceTestProgramsStartOnlyInsideIt) {
    TempDir dir;
    const std::string ran = dir.path() + "/ran";
    const std::string refusal =
        "sandbox_guard_probe: not started outside its sandbox: its tests work on the handset's "
        "paths under /data and /sys and would change this machine's own; run it with: ctest "
        "--test-dir " +
        binary_dir() + " -R '^sandbox_guard_probe$' --output-on-failure\n";
    std::vector<std::string> sandbox = sandbox_prefix(false);
    sandbox.insert(sandbox.end() - 1, {"--bind", dir.path()});
    // clang-format off
    const std::vector<std::string> fresh_root = {
        "bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
        "--symlink", "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin",
        "--ro-bind", "/etc", "/etc", "--proc", "/proc", "--dev", "/dev",
        "--bind", binary_dir(), binary_dir(), "--bind", dir.path(), dir.path()};
    // clang-format on
    std::vector<std::string> marker_elsewhere = fresh_root;
    marker_elsewhere.insert(marker_elsewhere.end(), {"--tmpfs", "/run", "--dir", kSandboxMarker});
    // clang-format off
    struct Case { std::string how; std::vector<std::string> prefix; std::string arg; int status; bool runs; std::string out; std::string err; } cases[] = {
        {"run directly",                   {},               "",                   2, false, "",                             refusal},
        {"listing its tests",              {},               "--gtest_list_tests", 0, false, "SandboxGuardProbe.\n  Runs\n", ""},
        {"in sandbox-run",                 sandbox,          "",                   0, true,  "",                             ""},
        {"on a fresh root with no marker", fresh_root,       "",                   2, false, "",                             refusal},
        {"marker on a tmpfs of its own",   marker_elsewhere, "",                   2, false, "",                             refusal},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        unlink(ran.c_str());
        std::vector<std::string> argv = c.prefix;
        if (!c.prefix.empty() && c.prefix.front() == "bwrap") argv.push_back("--");
        std::vector<std::string> emulator = emulator_prefix();
        argv.insert(argv.end(), emulator.begin(), emulator.end());
        argv.push_back(program_path("sandbox_guard_probe"));
        if (!c.arg.empty()) argv.push_back(c.arg);
        ProcessResult r = run_process(argv, {"SANDBOX_PROBE_FILE=" + ran});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(access(ran.c_str(), F_OK) == 0, c.runs);
        if (c.runs) {
            EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// The names of the tests that ctest's files of a build folder (and of its
// subfolders) add to run sandbox-run or a program of the build (not a check
// script that reads a program's file), and of those among them that give it
// no state folder of the build's own: none in their environment, none set by
// their command.
void state_folder_tests_of(const std::string &dir, const std::string &root_entry,
                           std::vector<std::string> *all, std::vector<std::string> *without_root) {
    std::istringstream in(read_file(dir + "/CTestTestfile.cmake"));
    std::vector<std::string> pending;
    for (std::string line; std::getline(in, line);) {
        const std::string add = "add_test([=[";
        const std::string props = "set_tests_properties([=[";
        const std::string sub = "subdirs(\"";
        const std::string check = "]=] \"" + source_dir() + "/scripts/check-";
        if (line.rfind(add, 0) == 0 && line.find(check) == std::string::npos &&
            (line.find("/scripts/sandbox-run\"") != std::string::npos ||
             line.find("\"" + binary_dir() + "/bin/") != std::string::npos)) {
            std::string name = line.substr(add.size(), line.find("]=]") - add.size());
            all->push_back(name);
            if (line.find("HANDSET_ROOT=") == std::string::npos) pending.push_back(name);
        } else if (line.rfind(props, 0) == 0) {
            std::string name = line.substr(props.size(), line.find("]=]") - props.size());
            auto it = std::find(pending.begin(), pending.end(), name);
            if (it == pending.end()) continue;
            pending.erase(it);
            const std::string key = " ENVIRONMENT \"";
            size_t from = line.find(key);
            from = from == std::string::npos ? line.size() : from + key.size();
            std::string value = line.substr(from, line.find('"', from) - from);
            if ((";" + value + ";").find(";" + root_entry + ";") == std::string::npos) {
                without_root->push_back(name);
            }
        } else if (line.rfind(sub, 0) == 0) {
            std::string folder = line.substr(sub.size(), line.find('"', sub.size()) - sub.size());
            state_folder_tests_of(folder[0] == '/' ? folder : dir + "/" + folder, root_entry, all,
                                  without_root);
        }
    }
    without_root->insert(without_root->end(), pending.begin(), pending.end());
}

// A program on the stand-ins without HANDSET_ROOT uses the person's own state
// folder (sandbox-run binds it into the sandbox): every test of the build
// that runs one gives it the build's own.
TEST(Sandbox, EveryTestOfTheBuildRunsOnTheBuildsStateFolder) {
    std::vector<std::string> all;
    std::vector<std::string> without_root;
    state_folder_tests_of(binary_dir(), "HANDSET_ROOT=" + binary_dir() + "/test-root", &all,
                          &without_root);
    EXPECT_NE(all, std::vector<std::string>{})
        << "no test of " << binary_dir() << " runs a program of the build";
    EXPECT_EQ(without_root, std::vector<std::string>{});
}

// Without --uid1000 the command runs as the caller: root, or a user with sudo.
TEST(Sandbox, FreshRootEachTime) {
    std::vector<std::string> argv = sandbox_prefix(false);
    argv.insert(argv.end(), {"/bin/sh", "-c", "test ! -e /data/x && touch /data/x && id -u"});
    for (int i = 0; i < 2; ++i) {
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(getuid()) + "\n");
    }
}

// The build tree lies inside the source tree: the source is read-only, the
// build tree stays writable whatever order the two binds are given in.
TEST(Sandbox, BuildTreeWritableInsideReadOnlySource) {
    std::string probe = binary_dir() + "/sandbox-write-probe";
    std::string script = "touch " + probe + " && ! touch " + source_dir() + "/.sandbox-probe";
    const std::string sandbox = source_dir() + "/scripts/sandbox-run";
    // clang-format off
    const std::vector<std::vector<std::string>> orders = {
        {sandbox, "--bind", binary_dir(), "--ro-bind", source_dir(), "--"},
        {sandbox, "--ro-bind", source_dir(), "--bind", binary_dir(), "--"},
    };
    // clang-format on
    for (std::vector<std::string> argv : orders) {
        unlink(probe.c_str());
        argv.insert(argv.end(), {"/bin/sh", "-c", script});
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 0) << argv[1] << " first: " << r.err;
        EXPECT_EQ(access(probe.c_str(), F_OK), 0) << argv[1] << " first";
    }
    unlink(probe.c_str());
}

// The stand-ins' state folder is the same inside and outside: a relative
// HANDSET_ROOT is made absolute, and what the sandbox writes stays.
TEST(Sandbox, CarriesTheStandInsStateFolder) {
    TempDir dir;
    write_file(dir.path() + "/seen", "outside\n");
    std::vector<std::string> argv = sandbox_prefix(false);
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "cat \"$HANDSET_ROOT/seen\" && echo $HANDSET_ROOT "
                             "&& echo inside >\"$HANDSET_ROOT/back\""});
    ProcessResult r = run_process(argv, {"HANDSET_ROOT=" + dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "outside\n" + dir.path() + "\n");
    EXPECT_EQ(read_file(dir.path() + "/back"), "inside\n");

    std::string parent = dir.path().substr(0, dir.path().rfind('/'));
    std::string base = dir.path().substr(parent.size() + 1);
    argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", parent};
    std::vector<std::string> sandboxed = sandbox_prefix(false);
    argv.insert(argv.end(), sandboxed.begin(), sandboxed.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", "cat \"$HANDSET_ROOT/back\" && echo $HANDSET_ROOT"});
    r = run_process(argv, {"HANDSET_ROOT=" + base});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "inside\n" + dir.path() + "\n");
}

}  // namespace
