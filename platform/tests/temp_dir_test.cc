// Where temporary folders go: $TMPDIR, else /tmp, else /data/local/tmp (a
// device, which has no /tmp), and the folders made there.
#include "temp_dir.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "testsupport.h"

using namespace handset_test;

namespace {

// Sets TMPDIR (NULL: unsets it) while it lives.
class ScopedTmpdir {
  public:
    // Records whether TMPDIR was set and its value before changing it, so the destructor can put
    // back exactly that state; a variable set to an empty string is restored as empty, not unset.
    explicit ScopedTmpdir(const char *value) {
        const char *old = getenv("TMPDIR");
        had_ = old != NULL;
        if (had_) saved_ = old;
        if (value == NULL) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", value, 1);
        }
    }
    // Puts the saved value back, or unsets TMPDIR when there was none, so later tests see the
    // environment as it was.
    ~ScopedTmpdir() {
        if (had_) {
            setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

  private:
    bool had_ = false;
    std::string saved_;
};

struct ChoiceCase {
    const char *name;
    const char *tmpdir;  // NULL: unset
    const char *tmp;     // "FOLDER", "FILE", or a path as it stands
    const char *chosen;  // "TMPDIR", "TMP", or a path as it stands
};

// Calls handset_choose_temp_base with a TMPDIR value and a path to check as /tmp, so every case
// runs without touching the real environment or the real /tmp.
TEST(TempBase, ChoosesTmpdirThenTmpThenTheDeviceFolder) {
    TempDir dir;
    const std::string folder = dir.path();
    // A plain file, so the "FILE" rows give a path that exists but is not a folder.
    const std::string file = dir.path() + "/plain";
    // Never created, so the "MISSING" rows give a path that does not exist.
    const std::string missing = dir.path() + "/missing";
    write_file(file, "x");
    // clang-format off
    const ChoiceCase cases[] = {
        // name,                               TMPDIR,           /tmp stand-in, chosen
        {"TMPDIR set",                         "/elsewhere/tmp", "FOLDER",      "TMPDIR"},
        {"TMPDIR set, though it is missing",   "/no/such/dir",   "FOLDER",      "TMPDIR"},
        {"TMPDIR set, no /tmp",                "/elsewhere/tmp", "MISSING",     "TMPDIR"},
        {"TMPDIR unset, /tmp a folder",        NULL,             "FOLDER",      "TMP"},
        {"TMPDIR empty, /tmp a folder",        "",               "FOLDER",      "TMP"},
        {"TMPDIR unset, no /tmp (a device)",   NULL,             "MISSING",     "/data/local/tmp"},
        {"TMPDIR empty, no /tmp",              "",               "MISSING",     "/data/local/tmp"},
        {"TMPDIR unset, /tmp not a folder",    NULL,             "FILE",        "/data/local/tmp"},
    };
    // clang-format on
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string tmp = c.tmp;
        if (tmp == "FOLDER") tmp = folder;
        if (tmp == "FILE") tmp = file;
        if (tmp == "MISSING") tmp = missing;
        std::string want = c.chosen;
        // Every row whose choice is "TMPDIR" has a non-NULL tmpdir, so this assignment always has
        // a string to copy.
        if (want == "TMPDIR") want = c.tmpdir;
        if (want == "TMP") want = tmp;
        // The rows with an empty TMPDIR expect the same choice as the unset rows: an empty value
        // counts as no value.
        EXPECT_EQ(handset_choose_temp_base(c.tmpdir, tmp.c_str()), want);
    }
}

TEST(TempBase, FollowsTheEnvironment) {
    {
        ScopedTmpdir env("/some/where");
        // The set value comes back as it stands; as the missing-folder row above shows, it is not
        // checked for existence.
        EXPECT_STREQ(handset_temp_base(), "/some/where");
    }
    {
        // This host has a /tmp.
        ScopedTmpdir env(NULL);
        // Holds only on a host that has a /tmp folder.
        EXPECT_STREQ(handset_temp_base(), "/tmp");
    }
}

// True only for an existing folder whose permission bits are exactly 0700: mode 040700 passes,
// 040755 and a plain file fail.
bool is_private_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

TEST(TempDirs, AreMadeFreshUnderTmpdirForTheTestsToo) {
    TempDir base;
    ScopedTmpdir env(base.path().c_str());
    const std::string prefix = base.path() + "/probe-";
    char a[256], b[256];
    // Both names must fit in 256 bytes, which leaves room for the base path plus "/probe-" and six
    // more characters.
    ASSERT_EQ(handset_make_temp_dir("probe", a, sizeof a), 0);
    ASSERT_EQ(handset_make_temp_dir("probe", b, sizeof b), 0);
    EXPECT_NE(std::string(a), std::string(b));
    for (const std::string made : {a, b}) {
        EXPECT_EQ(made.substr(0, prefix.size()), prefix);
        // Exactly six characters follow "probe-", and they differ between the two calls.
        EXPECT_EQ(made.size(), prefix.size() + 6);
        EXPECT_TRUE(is_private_folder(made)) << made;
    }
    TempDir test_dir;
    // TempDir reads TMPDIR as well, so its folder lands directly under base.
    EXPECT_EQ(test_dir.path().substr(0, base.path().size() + 1), base.path() + "/");
    EXPECT_TRUE(is_private_folder(test_dir.path()));
}

TEST(TempDirs, FailuresLeaveNoPath) {
    TempDir base;
    char path[64] = "junk";
    {
        ScopedTmpdir env((base.path() + "/missing").c_str());
        // A missing parent folder gives ENOENT, and the buffer is emptied rather than left holding
        // "junk".
        EXPECT_EQ(handset_make_temp_dir("probe", path, sizeof path), ENOENT);
        EXPECT_STREQ(path, "");
    }
    ScopedTmpdir env("/a/rather/long/folder/name");
    char small[20] = "junk";
    // "/a/rather/long/folder/name" alone is 26 characters, far over the 19 that fit in 20 bytes,
    // so ENAMETOOLONG comes back with an empty buffer.
    EXPECT_EQ(handset_make_temp_dir("probe", small, sizeof small), ENAMETOOLONG);
    EXPECT_STREQ(small, "");
    // A NULL buffer of size 0 is expected to report ENAMETOOLONG as well.
    EXPECT_EQ(handset_make_temp_dir("probe", NULL, 0), ENAMETOOLONG);
}

}  // namespace
