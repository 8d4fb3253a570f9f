// The gesture item's handlers and the generic file routines, on temporary
// files standing in for the sysfs attribute.
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testsupport.h"
#include "touchwake_internal.h"

using handset_test::LogCapture;
using handset_test::LogLine;
using handset_test::read_file;
using handset_test::TempDir;
using handset_test::write_file;

namespace {

// An ERROR line of the plug-in's tag.
LogLine error_line(const std::string &text) {
    // Captured lines are compared whole, so the priority and the tag must match as well as the
    // text.
    return {ANDROID_LOG_ERROR, "libsysinfo_touchwake", text};
}

// Each test gets a fresh temporary folder; the attribute file inside it does not exist until a
// test writes it, which the missing-file cases rely on.
class FileAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.path() + "/zevazu_zidezir";
        // Only path_'s character pointer goes into the item, so path_ must stay unchanged for as
        // long as item_ is used.
        item_ = {"All", path_.c_str(), zurivazawg_all_check, zurivazawg_all_get, zurivazawg_all_set,
                 1};
        // Bytes that no routine may leave as they are, to see what was written.
        memset(&ctx_, 0x5A, sizeof ctx_);
    }

    // strnlen caps the scan at 512 bytes, so a value field with no NUL in it, such as one still
    // filled with 0x5A, yields at most the whole field and is never read past.
    std::string value() const {
        return std::string(ctx_.entry.value, strnlen(ctx_.entry.value, 512));
    }

    // Declared first because path_ and item_ are built from its path.
    TempDir dir_;
    std::string path_;
    zurivazawg_capset item_;
    // Filled with a known pattern before calls, so any byte a routine leaves untouched, such as
    // the two cursors, can be recognised afterwards.
    libsysinfo_context ctx_;
};

// file is the attribute's raw content, rc the getter's return, value the text expected in the
// entry afterwards.
struct ReadCase {
    std::string file;
    int rc;
    std::string value;
};

// Only exactly "1" or "0" maps, after the text is cut at the first CR or LF that follows some
// other byte. For example, "0\r\n" is cut to "0" and gives Disable, while "\r\n0\n" is cut to
// "\r\n0", matches nothing and is left in the entry.
TEST_F(FileAccess, GetMapsFileTextExactly) {
    // clang-format off
    const ReadCase cases[] = {
        {"1", 0, "Enable"},
        {"0", 0, "Disable"},
        {"1\n", 0, "Enable"},
        {"0\r\n", 0, "Disable"},
        {"1\r", 0, "Enable"},
        {"0\nrest", 0, "Disable"},
        {"\n1", -EINVAL, "\n1"},        // a leading break stays and matches nothing
        {"\r\n0\n", -EINVAL, "\r\n0"},  // cut at the break after the text
        {"\n\r\n", -EINVAL, "\n\r\n"},  // only breaks: the value stays whole
        {"", -EINVAL, ""},
        {"1 ", -EINVAL, "1 "},
        {"10", -EINVAL, "10"},
        {"Enable", -EINVAL, "Enable"},
        {std::string("1\0junk", 6), 0, "Enable"},  // the text ends at its NUL
    };
    // clang-format on
    for (const ReadCase &c : cases) {
        // PrintToString escapes the CR, LF and NUL bytes, so a failing case names its input
        // readably.
        SCOPED_TRACE(::testing::PrintToString(c.file));
        write_file(path_, c.file);
        // Refilled for each case, so a value left by the previous case cannot make this one pass.
        memset(&ctx_, 0x5A, sizeof ctx_);
        EXPECT_EQ(zurivazawg_all_get(&ctx_, &item_), c.rc);
        EXPECT_STREQ(ctx_.entry.name, "All");
        EXPECT_EQ(value(), c.value);
        // The rest of the value field is zero: the reader cleared the entry first.
        for (size_t i = c.value.size(); i < sizeof ctx_.entry.value; i++) {
            ASSERT_EQ(ctx_.entry.value[i], 0) << "byte " << i;
        }
        // The getter moves neither walk cursor, so both keep the fill pattern.
        EXPECT_EQ(ctx_.value_cursor, 0x5A5A5A5Au);
        EXPECT_EQ(ctx_.name_cursor, 0x5A5A5A5Au);
    }
}

// 600 bytes are written, 511 are kept, and byte 511 stays as the terminator.
TEST_F(FileAccess, ReadTakesAtMost511Bytes) {
    write_file(path_, std::string(600, 'x'));
    ASSERT_EQ(zurivazawg_capset_read_value(&ctx_, &item_), 0);
    EXPECT_EQ(value(), std::string(511, 'x'));
    EXPECT_EQ(ctx_.entry.value[511], 0);
}

// The name field holds 50 bytes: 49 characters are copied and the last byte ends the text.
TEST_F(FileAccess, ReadCopiesAtMost49NameCharacters) {
    std::string long_name(60, 'n');
    // Only the pointer is stored, so long_name must outlive this use of item_.
    item_.name = long_name.c_str();
    write_file(path_, "1");
    ASSERT_EQ(zurivazawg_capset_read_value(&ctx_, &item_), 0);
    EXPECT_EQ(std::string(ctx_.entry.name, strnlen(ctx_.entry.name, 50)), std::string(49, 'n'));
    EXPECT_EQ(ctx_.entry.name[49], 0);
}

// Both an item marked unsupported and one with a NULL path are refused with -EINVAL before any
// file access: the context stays byte-identical and the file keeps its content.
TEST_F(FileAccess, ReadAndWriteRefuseUnsupportedOrPathlessItems) {
    write_file(path_, "1");
    libsysinfo_context before;
    for (int variant = 0; variant < 2; variant++) {
        zurivazawg_capset item = item_;
        if (variant == 0) item.supported = 0;
        if (variant == 1) item.path = NULL;
        // The snapshot is taken per variant so each variant is compared on its own.
        memcpy(&before, &ctx_, sizeof ctx_);
        EXPECT_EQ(zurivazawg_capset_read_value(&ctx_, &item), -EINVAL);
        EXPECT_EQ(zurivazawg_capset_write_value(&ctx_, &item), -EINVAL);
        EXPECT_EQ(memcmp(&before, &ctx_, sizeof ctx_), 0);
    }
    EXPECT_EQ(read_file(path_), "1");
}

// The error comes back as the negated errno. The name is already copied when open fails, the value
// is left empty, and exactly one line is logged: the routine's name and the strerror text.
TEST_F(FileAccess, ReadFailureLogsAndLeavesNameWithEmptyValue) {
    LogCapture log;
    EXPECT_EQ(zurivazawg_all_get(&ctx_, &item_), -ENOENT);  // no file at all
    EXPECT_STREQ(ctx_.entry.name, "All");
    EXPECT_EQ(value(), "");
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{error_line(
                               "zurivazawg_capset_read_value: No such file or directory")}));
}

TEST_F(FileAccess, ReadOfADirectoryFailsInRead) {
    LogCapture log;
    // Opening a folder for reading succeeds, so this case shows that a failure in the read step is
    // reported and logged like an open failure.
    item_.path = dir_.path().c_str();  // opens, but read() gives EISDIR
    EXPECT_EQ(zurivazawg_capset_read_value(&ctx_, &item_), -EISDIR);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{error_line("zurivazawg_capset_read_value: Is a directory")}));
}

struct SetCase {
    std::string request;
    int rc;
    std::string file_after;
    std::string value_after;
};

// Enable writes the byte '1' and Disable writes '0' at offset 0, with no truncation, so
// "Disabled\n" becomes "1isabled\n". The entry's value becomes just that byte. Rejected requests
// leave the file and the value as they were.
TEST_F(FileAccess, SetWritesOneByteWithoutTruncating) {
    // clang-format off
    const SetCase cases[] = {
        {"Enable", 0, "1isabled\n", "1"},
        {"Disable", 0, "0isabled\n", "0"},
        {"enable", -EINVAL, "Disabled\n", "enable"},
        {"1", -EINVAL, "Disabled\n", "1"},
        {"", -EINVAL, "Disabled\n", ""},
        {"Enable ", -EINVAL, "Disabled\n", "Enable "},
    };
    // clang-format on
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.request);
        // A longer text in the attribute shows that it is neither truncated nor given a line feed.
        write_file(path_, "Disabled\n");
        // Zeroed first so the strncpy below leaves zeros after the request text.
        memset(&ctx_.entry, 0, sizeof ctx_.entry);
        strcpy(ctx_.entry.name, "All");
        strncpy(ctx_.entry.value, c.request.c_str(), sizeof ctx_.entry.value);
        EXPECT_EQ(zurivazawg_all_set(&ctx_, &item_), c.rc);
        EXPECT_EQ(read_file(path_), c.file_after);
        // The whole field: a shorter text leaves zeros after it, nothing of the request.
        EXPECT_EQ(
            std::string(ctx_.entry.value, sizeof ctx_.entry.value),
            c.value_after + std::string(sizeof ctx_.entry.value - c.value_after.size(), '\0'));
    }
}

// The writer does not create the file: a missing attribute gives -ENOENT, no file appears, and the
// error line is logged by the writer.
TEST_F(FileAccess, SetWithoutFileLogsWriterErrorAndCreatesNothing) {
    LogCapture log;
    strcpy(ctx_.entry.value, "Enable");
    EXPECT_EQ(zurivazawg_all_set(&ctx_, &item_), -ENOENT);
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{error_line(
                               "zurivazawg_capset_write_value: No such file or directory")}));
}

TEST_F(FileAccess, WriterSendsTheValueUpToItsNulOrAll512Bytes) {
    write_file(path_, "");
    // With no NUL anywhere in the field, the writer sends all 512 bytes and stops at the field's
    // end.
    memset(ctx_.entry.value, 'v', sizeof ctx_.entry.value);  // no NUL in the field
    ASSERT_EQ(zurivazawg_capset_write_value(&ctx_, &item_), 0);
    EXPECT_EQ(read_file(path_), std::string(512, 'v'));
}

// The number of file descriptors this process holds.
size_t open_descriptors() {
    // Any descriptor the directory iteration opens for itself is counted in every call, so only a
    // change between two calls matters.
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

// routine is one of the plain read or write routines or one of the item's get or set handlers; rc
// is the return expected from it.
struct DescriptorCase {
    const char *name;
    int (*routine)(libsysinfo_context *ctx, zurivazawg_capset *item);
    std::string path;   // "" for the attribute, holding "1"
    const char *value;  // the entry's value before the call
    int rc;
};

// Each success and each failure path of reading and writing closes what it opened. /dev/full lets
// open succeed and then makes the write fail with -ENOSPC.
TEST_F(FileAccess, NoDescriptorIsLeftOpenOnAnyPath) {
    const std::string missing = dir_.path() + "/missing";
    // clang-format off
    const DescriptorCase cases[] = {
        {"read: opened and read",        zurivazawg_capset_read_value,  "",          "",       0},
        {"get: read, text mapped",       zurivazawg_all_get,            "",          "",       0},
        {"read: open fails",             zurivazawg_capset_read_value,  missing,     "",       -ENOENT},
        {"read: read fails",             zurivazawg_capset_read_value,  dir_.path(), "",       -EISDIR},
        {"write: opened and written",    zurivazawg_capset_write_value, "",          "1",      0},
        {"set: mapped and written",      zurivazawg_all_set,            "",          "Enable", 0},
        {"write: open fails",            zurivazawg_capset_write_value, missing,     "1",      -ENOENT},
        {"write: write fails",           zurivazawg_capset_write_value, "/dev/full", "1",      -ENOSPC},
    };
    // clang-format on
    LogCapture log;  // the failures' lines are tested elsewhere
    for (const DescriptorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each time because the write cases change the content.
        write_file(path_, "1");
        zurivazawg_capset item = item_;
        if (!c.path.empty()) item.path = c.path.c_str();
        memset(&ctx_.entry, 0, sizeof ctx_.entry);
        strcpy(ctx_.entry.value, c.value);
        // Counted just before the call, so descriptors held by gtest or by the log capture cancel
        // out.
        size_t before = open_descriptors();
        EXPECT_EQ(c.routine(&ctx_, &item), c.rc);
        EXPECT_EQ(open_descriptors(), before);
    }
}

// A NULL path gives -2 before any file access, a missing file gives -1, and an existing readable
// and writable file gives 0.
TEST_F(FileAccess, AccessTests) {
    zurivazawg_capset pathless = item_;
    pathless.path = NULL;
    EXPECT_EQ(zurivazawg_capset_check_read(&pathless), -2);
    EXPECT_EQ(zurivazawg_capset_check_write(&pathless), -2);
    EXPECT_EQ(zurivazawg_all_check(&pathless), -2);
    EXPECT_EQ(zurivazawg_capset_check_read(&item_), -1);  // missing
    EXPECT_EQ(zurivazawg_all_check(&item_), -1);
    write_file(path_, "0");
    EXPECT_EQ(zurivazawg_capset_check_read(&item_), 0);
    EXPECT_EQ(zurivazawg_capset_check_write(&item_), 0);
    EXPECT_EQ(zurivazawg_all_check(&item_), 0);
}

}  // namespace
