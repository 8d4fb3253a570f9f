// The stand-ins' shared ground: state root, control settings, fault counters.
#include "handset/handset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport.h"

using handset_test::StandInTest;
using handset_test::TempRoot;

namespace {

TEST(HandsetRoot, DefaultWhenUnsetOrEmpty) {
    TempRoot root;  // restores the environment afterwards
    unsetenv("HANDSET_ROOT");
    EXPECT_STREQ(handset_root(), "/tmp/handset");
    setenv("HANDSET_ROOT", "", 1);
    EXPECT_STREQ(handset_root(), "/tmp/handset");
    setenv("HANDSET_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(handset_root(), root.path());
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
