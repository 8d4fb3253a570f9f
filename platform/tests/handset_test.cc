// The stand-ins' shared ground: state root, control settings, fault counters.
#include "handset/handset.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

using handset_test::binary_dir;
using handset_test::ProcessResult;
using handset_test::program_command;
using handset_test::read_file;
using handset_test::run_process;
using handset_test::source_dir;
using handset_test::StandInTest;
using handset_test::TempDir;
using handset_test::TempRoot;

namespace {

bool is_within(const std::string &path, const std::string &dir) {
    return path == dir || path.rfind(dir + "/", 0) == 0;
}

// bwrap's arguments for the host's / with a fresh /tmp, into which the source
// tree (read-only) and the build tree are bound back at their own paths, the
// outer one first so that the inner one stays as bound. The folders on the
// way to them that the fresh /tmp lacks are made mode 0755 (bwrap would make
// them 0700): another uid reaches the programs wherever the clone lives.
std::vector<std::string> fresh_tmp_with_the_trees() {
    struct Tree {
        std::string path;
        const char *bind;
    };
    std::vector<Tree> trees = {{source_dir(), "--ro-bind"}, {binary_dir(), "--bind"}};
    if (is_within(trees[0].path, trees[1].path)) std::swap(trees[0], trees[1]);
    std::vector<std::string> args = {"--dev-bind", "/", "/", "--tmpfs", "/tmp"};
    std::vector<std::string> made = {"/tmp"}, bound;
    for (const Tree &tree : trees) {
        for (size_t slash = tree.path.find('/', 1); slash != std::string::npos;
             slash = tree.path.find('/', slash + 1)) {
            const std::string on_the_way = tree.path.substr(0, slash);
            // Outside the fresh /tmp, or inside a tree already bound: the
            // host's own folder.
            bool there = !is_within(on_the_way, "/tmp");
            for (const std::string &m : made) there = there || on_the_way == m;
            for (const std::string &b : bound) there = there || is_within(on_the_way, b);
            if (there) continue;
            args.insert(args.end(), {"--perms", "0755", "--dir", on_the_way});
            made.push_back(on_the_way);
        }
        args.insert(args.end(), {tree.bind, tree.path, tree.path});
        bound.push_back(tree.path);
    }
    return args;
}

// A folder that exists and belongs to another user.
std::string others_folder(const TempDir &dir) {
    if (geteuid() != 0) return "/";
    const uid_t kNobody = 65534;
    EXPECT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
    return dir.path();
}

// Unset or empty, HANDSET_ROOT is a folder of the user's own: the login
// session's runtime folder when it is the user's, else one in /tmp named for
// the uid, so that users never share state by accident.
TEST(HandsetRoot, DefaultIsTheUsersOwn) {
    TempRoot root;  // restores HANDSET_ROOT afterwards
    TempDir runtime, foreign;
    const char *saved_runtime = getenv("XDG_RUNTIME_DIR");
    const std::string saved = saved_runtime != NULL ? saved_runtime : "";
    const std::string by_uid = "/tmp/handset-" + std::to_string(geteuid());
    const std::string others = others_folder(foreign);
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char *handset_root;  // NULL: unset
        std::string runtime_dir;   // "-": unset
        std::string want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {NULL,      "-",                         by_uid},
        {"",        "-",                         by_uid},
        {NULL,      "",                          by_uid},
        {NULL,      runtime.path(),              runtime.path() + "/handset"},
        {"",        runtime.path(),              runtime.path() + "/handset"},
        {NULL,      "relative/run",              by_uid},
        {NULL,      runtime.path() + "/missing", by_uid},
        {NULL,      others,                      by_uid},
        {"/x/y",    runtime.path(),              "/x/y"},
        {"rel/./x/../y", runtime.path(),         cwd + "/rel/y"},
    };
    // clang-format on
    for (const Case &c : cases) {
        if (c.handset_root == NULL) {
            unsetenv("HANDSET_ROOT");
        } else {
            setenv("HANDSET_ROOT", c.handset_root, 1);
        }
        if (c.runtime_dir == "-") {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", c.runtime_dir.c_str(), 1);
        }
        EXPECT_EQ(handset_root(), c.want)
            << (c.handset_root ? c.handset_root : "(unset)") << " " << c.runtime_dir;
        // A relative one is made absolute once: for the programs started too.
        if (c.handset_root != NULL && c.handset_root[0] != '\0') {
            EXPECT_EQ(getenv("HANDSET_ROOT"), c.want);
        }
    }
    if (saved_runtime != NULL) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

// A relative HANDSET_ROOT is taken against the working folder of the program
// that meets it, which says so, with the export that keeps that folder from
// any other, and passes the absolute path on to the programs it starts (the
// test's process here). Pasted, the export finds the same state from another
// folder.
TEST(HandsetRoot, RelativeRootIsMadeAbsoluteOnce) {
    TempDir work;
    const std::string setprop = program_command("setprop"), getprop = program_command("getprop");
    ProcessResult r = run_process(
        {"/bin/sh", "-c", "cd \"$0\" && HANDSET_ROOT=rel/./state $1 a b", work.path(), setprop},
        {"XDG_RUNTIME_DIR="});
    const std::string made = work.path() + "/rel/state";
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = "handset: HANDSET_ROOT rel/./state is relative: taken as " + made +
                             " for this program and those it starts; to keep it from any "
                             "folder, export HANDSET_ROOT=";
    ASSERT_EQ(r.err, said + made + "\n");
    EXPECT_EQ(read_file(made + "/properties/store"), "a=b\n");
    const std::string hint = r.err.substr(r.err.find("export "));
    r = run_process(
        {"/bin/sh", "-c", "cd / && " + hint.substr(0, hint.size() - 1) + "; " + getprop + " a"},
        {"XDG_RUNTIME_DIR="});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "b\n");
    EXPECT_EQ(r.err, "");
    // The script takes it the same way.
    r = run_process({"/bin/sh", "-c", "cd \"$0\" && HANDSET_ROOT=rel/./state \"$1\"", work.path(),
                     source_dir() + "/scripts/handset-root"});
    EXPECT_EQ(r.out, made + "\n");
}

// The default state folder as another user may have planted it before its
// owner's first run, seen by that owner (the victim: uid 1000 when the tests
// run as root) in a /tmp of the test's own: no program uses it, each says why
// in the one handset: line, nothing is written into the folder or through a
// link in it, and the command the line suggests, pasted, gives a state that
// works. A missing default folder is created, mode 0700. Where the build has
// the JVM, the Java tools (a field test, a recording) judge it the same way.
TEST(HandsetRoot, PlantedDefaultFolderIsNotUsed) {
    const bool root = geteuid() == 0;
    const std::string victim = root ? "1000" : std::to_string(geteuid());
    const std::string state = "/tmp/handset-" + victim;
    const std::string own =
        "set HANDSET_ROOT to a folder of yours, e.g. export HANDSET_ROOT=$HOME/handset\n";
    const std::string others = "it belongs to uid 1001, not to you (uid " + victim +
                               "), and may hold what that user put there; " + own;
    struct Case {
        const char *what;
        bool needs_root;    // to plant a folder of another uid
        const char *plant;  // $S the default folder, $H the victim's home, $V the victim's uid
        std::string why;    // "" when the folder is used
        const char *held;   // what the folder holds afterwards ("-": no folder of its own)
        const char *mode;   // the folder's mode afterwards
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"another user's open folder, links into the victim's home", true,
         "mkdir -m 777 $S && ln -s $H $S/log && ln -s $H $S/properties && chown -h 1001:1001 $S $S/log $S/properties",
         others, "log properties", "777"},
        {"another user's folder",              true,  "mkdir -m 755 $S && chown 1001:1001 $S", others, "", "755"},
        {"a link into the victim's home",      false, "ln -s $H $S", "it is a symbolic link, not a folder of your own; " + own, "-", "777"},
        {"the victim's own folder, mode 0777", false, "mkdir -m 777 $S && chown $V $S",
         "other users may write it (mode 0777); check what is in it and make it yours alone, chmod 700 " + state + ", or " + own, "", "777"},
        {"no folder yet",                      false, "true", "", "log properties", "700"},
    };
    // clang-format on
    const std::string as_victim =
        root ? "setpriv --reuid 1000 --regid 1000 --clear-groups " : std::string();
#ifdef MIRRORLINK_JAR
    const std::string mirrorlink = std::string(MIRRORLINK_JAVA) +
                                   " -Djava.library.path=" + binary_dir() + "/lib -jar " +
                                   MIRRORLINK_JAR;
#else
    const std::string mirrorlink;
#endif
    // Each tool once as the victim, with the victim's home and the folder
    // listed after it; then the command the line suggests, pasted into a shell
    // before setprop and getprop.
    const std::string script =
        "set -u; chmod 1777 /tmp; S=/tmp/handset-$V; H=/tmp/home; mkdir -m 700 $H\n"
        "printf mine > $H/precious\n"
        "chown -R $V $H; eval \"$PLANT\" || exit 99\n"
        "victim() { $AS env -u HANDSET_ROOT -u XDG_RUNTIME_DIR HOME=$H \"$@\"; }\n"
        "show() {\n"
        "  if [ -L $S ] || ! [ -e $S ]; then held=-; else held=$(ls -A $S | tr '\\n' ' '); fi\n"
        "  echo \"$1 $2 home: $(ls -A $H | tr '\\n' ' ')state: $held\"\n"
        "}\n"
        "victim $SETPROP k v; show setprop $?\n"
        "victim $PROBE I tag text; show log_probe $?\n"
        "victim $LOGCAT -d -s tag >/dev/null; show logcat $?\n"
        "victim $ROOTSCRIPT >/dev/null; show handset-root $?\n"
        "if [ -n \"$MIRRORLINK\" ]; then\n"
        "  victim $MIRRORLINK field --seconds 0.1 >/dev/null; show mirrorlink-field $?\n"
        "  victim $MIRRORLINK record --seconds 0.1 /tmp/a.wav >/dev/null; show mirrorlink-record "
        "$?\n"
        "fi\n"
        "echo \"mode $(stat -c %a $S)\"\n"
        "hint=$(victim $GETPROP k 2>&1 >/dev/null | sed -n -e 's/.*make it yours alone, "
        "\\(chmod [^,]*\\), or .*/\\1/p' -e 's/.*e\\.g\\. \\(export HANDSET_ROOT=.*\\)$/\\1/p')\n"
        "echo \"hint $hint\"; [ -z \"$hint\" ] && exit 0\n"
        "victim sh -c \"$hint; \\$0 k pasted && \\$1 k\" \"$SETPROP\" \"$GETPROP\"; echo \"pasted "
        "$?\"\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !root) continue;  // only root can plant another uid's folder
        std::vector<std::string> argv = {"bwrap"};
        for (const std::string &a : fresh_tmp_with_the_trees()) argv.push_back(a);
        argv.insert(argv.end(), {"/bin/sh", "-c", script});
        ProcessResult r = run_process(
            argv,
            {"V=" + victim, "AS=" + as_victim, "PLANT=" + std::string(c.plant),
             "SETPROP=" + program_command("setprop"), "GETPROP=" + program_command("getprop"),
             "PROBE=" + program_command("log_probe"), "LOGCAT=" + program_command("logcat"),
             "ROOTSCRIPT=" + source_dir() + "/scripts/handset-root", "MIRRORLINK=" + mirrorlink});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const bool used = c.why.empty();
        auto after = [&](const std::string &tool, bool ok, const std::string &held) {
            return tool + (ok ? " 0" : " 1") + " home: precious state: " + held + "\n";
        };
        const std::string held = c.held == std::string("-") || c.held[0] == '\0'
                                     ? std::string(c.held)
                                     : std::string(c.held) + " ";
        std::string want = after("setprop", used, used ? "properties " : held) +
                           after("log_probe", true, held) + after("logcat", used, held) +
                           after("handset-root", used, held);
        if (!mirrorlink.empty()) {
            // A capture keeps the PCM device's state too.
            const std::string java_held = used ? "alsa log properties " : held;
            want += after("mirrorlink-field", used, java_held) +
                    after("mirrorlink-record", used, java_held);
        }
        want += "mode " + std::string(c.mode) + "\n";
        if (used) {
            EXPECT_EQ(r.out, want + "hint \n");
            EXPECT_EQ(r.err.find("handset:"), std::string::npos) << r.err;
            continue;
        }
        // The pasted command, and the state that works after it.
        const std::string hint = c.why.find("chmod 700") != std::string::npos
                                     ? "chmod 700 " + state
                                     : "export HANDSET_ROOT=$HOME/handset";
        EXPECT_EQ(r.out, want + "hint " + hint + "\npasted\npasted 0\n") << r.err;
        // setprop, log_probe, logcat, handset-root and each Java tool: the
        // line each (and setprop a line of its own after it).
        const std::string line =
            "handset: the default state folder " + state + " is not used: " + c.why;
        size_t n = 0;
        for (size_t at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) {
            ++n;
        }
        EXPECT_EQ(n, mirrorlink.empty() ? 4u : 6u) << r.err;
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
    }
}

TEST(HandsetPath, CreatesComponentFolder) {
    TempRoot root;
    char buf[512];
    ASSERT_EQ(handset_path(buf, sizeof buf, "sensor1", "registry"), 0);
    EXPECT_EQ(std::string(buf), root.path() + "/sensor1/registry");
    struct stat st;
    ASSERT_EQ(stat((root.path() + "/sensor1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(handset_path(buf, sizeof buf, "sensor1", NULL), 0);
    EXPECT_EQ(std::string(buf), root.path() + "/sensor1");
}

TEST(HandsetPath, TooLongIsAnError) {
    TempRoot root;
    char buf[8];
    EXPECT_EQ(handset_path(buf, sizeof buf, "sensor1", "registry"), -ENAMETOOLONG);
}

// A root or a component folder that is no folder fails with the errno, which
// the process keeps (its message is checked where a tool runs: props_test).
TEST(HandsetPath, StateThatIsNoFolderIsAnError) {
    TempRoot root;
    root.write("file", "a file where a folder belongs");
    root.write("sensor1", "a file where the component's folder belongs");
    char buf[512];
    EXPECT_EQ(handset_path(buf, sizeof buf, "sensor1", "registry"), -ENOTDIR);
    EXPECT_EQ(handset_state_error(), ENOTDIR);
    setenv("HANDSET_ROOT", (root.path() + "/file/root").c_str(), 1);
    EXPECT_EQ(handset_path(buf, sizeof buf, "pavrek", NULL), -ENOTDIR);
}

// A fresh state root, no settings and counts at zero before and after each test.
class HandsetCtl : public StandInTest {};

TEST_F(HandsetCtl, InProcessSettingWinsOverControlFile) {
    root_.write("demo/control", "# comment\n\n speed = 7 \nname=file\nspeed=9\n");
    char buf[16];
    EXPECT_EQ(handset_ctl_int("demo", "speed", -1), 9);  // the last line wins
    EXPECT_EQ(handset_ctl_get("demo", "name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "file");
    handset_ctl_set("demo", "name", "process");
    EXPECT_EQ(handset_ctl_get("demo", "name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "process");
    handset_ctl_set("demo", "name", NULL);
    EXPECT_EQ(handset_ctl_get("demo", "name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "file");
}

TEST_F(HandsetCtl, MissingAndMalformedValues) {
    root_.write("demo/control", "hex=0x10\nbad=12abc\nempty=\n");
    char buf[4] = "xyz";
    EXPECT_EQ(handset_ctl_get("demo", "absent", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(handset_ctl_int("demo", "hex", 0), 16);
    EXPECT_EQ(handset_ctl_int("demo", "bad", 5), 5);
    EXPECT_EQ(handset_ctl_int("demo", "empty", 6), 6);
    EXPECT_EQ(handset_ctl_int("nocomponent", "x", 3), 3);
}

TEST_F(HandsetCtl, ControlFileIsReadAfresh) {
    root_.write("demo/control", "level=1\n");
    EXPECT_EQ(handset_ctl_int("demo", "level", 0), 1);
    root_.write("demo/control", "level=2\n");
    EXPECT_EQ(handset_ctl_int("demo", "level", 0), 2);
}

TEST_F(HandsetCtl, ShouldFailNthCallAndEveryCall) {
    handset_ctl_reset_counts("demo");
    handset_ctl_set("demo", "open_fail_at", "3");
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(handset_ctl_should_fail("demo", "open"));
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 0}));
    handset_ctl_reset_counts("demo");
    EXPECT_EQ(handset_ctl_should_fail("demo", "open"), 0);
    handset_ctl_set("demo", "open_fail", "1");
    EXPECT_EQ(handset_ctl_should_fail("demo", "open"), 1);
    EXPECT_EQ(handset_ctl_should_fail("demo", "close"), 0);
}

}  // namespace
