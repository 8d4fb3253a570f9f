// The stand-ins' shared ground: state root, control settings, fault counters.
#include "handset/handset.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

using handset_test::StandInTest;
using handset_test::TempDir;
using handset_test::TempRoot;

namespace {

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
    }
    if (saved_runtime != NULL) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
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
