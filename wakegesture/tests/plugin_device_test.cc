// The plug-in as the host sees it, on the handset's own attribute path. Runs
// inside the device-file-system sandbox as uid 1000, so that permission bits
// apply.
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "libsysinfo_plugin.h"
#include "testsupport.h"
#include "touchwake_internal.h"

using handset_test::LogCapture;
using handset_test::LogLine;
using handset_test::read_file;
using handset_test::write_file;

namespace {

// The handset's real attribute path; inside the sandbox it is an ordinary file that SetUp
// recreates for each test.
const char kAttr[] = "/sys/devices/virtual/input/zivurade/zevazu_zidezir";
const char kTag[] = "libsysinfo_touchwake";
// Fill byte for the whole context, so bytes the plug-in does not write can be recognised
// afterwards.
const uint8_t kHostByte = 0xC3;

// Both helpers fix the plug-in's tag, so a line from any other tag never compares equal.
LogLine info_line(const std::string &text) { return {ANDROID_LOG_INFO, kTag, text}; }
LogLine error_line(const std::string &text) { return {ANDROID_LOG_ERROR, kTag, text}; }

class Plugin : public ::testing::Test {
  protected:
    void SetUp() override {
        // Root ignores permission bits, so the read-only and write-only cases would not fail as
        // expected.
        ASSERT_NE(getuid(), 0u) << "run inside the sandbox as uid 1000";
        // The file is recreated and chmod sets 0644 explicitly, so a mode left by an earlier test,
        // or the umask, does not carry over.
        unlink(kAttr);
        write_file(kAttr, "1\n");
        chmod(kAttr, 0644);
        // The item table is shared across tests; clearing the flag makes each test start unprobed,
        // so it must probe before the item is visible.
        zurivazawg_capsets[0].supported = 0;  // as at load
        memset(&ctx_, kHostByte, sizeof ctx_);
    }
    void TearDown() override { unlink(kAttr); }

    // The host's bytes (0..3 and 12..19) are never touched.
    void ExpectHostBytesIntact() const {
        // Checked after operations, so a write by the plug-in anywhere outside its cursors and
        // entry shows up as a changed fill byte.
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&ctx_);
        for (int i : {0, 1, 2, 3, 12, 13, 14, 15, 16, 17, 18, 19}) {
            EXPECT_EQ(p[i], kHostByte) << "byte " << i;
        }
    }

    std::string value() const {
        return std::string(ctx_.entry.value, strnlen(ctx_.entry.value, 512));
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
    // callers ASSERT on the returned pointer instead.
    libsysinfo_plugin *Probe() {
        libsysinfo_plugin *p = libsysinfo_plugin_probe();
        EXPECT_NE(p, nullptr);
        return p;
    }

    libsysinfo_context ctx_;
};

// Every successful probe returns the same descriptor, and a successful probe logs nothing.
TEST_F(Plugin, ProbeReturnsTheSameDescriptor) {
    LogCapture log;
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(libsysinfo_plugin_probe(), p);
    EXPECT_STREQ(p->name, "Wakeup gesture");
    EXPECT_STREQ(p->category, "command");
    EXPECT_TRUE(log.lines().empty());
}

// The probe needs the attribute both readable and writable: a missing file and a mode of 0444 both
// return null, log one info line and leave the item unsupported.
TEST_F(Plugin, ProbeFailsWhenAttributeMissingOrReadOnly) {
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant == 0 ? "missing" : "read-only");
        if (variant == 0) {
            unlink(kAttr);
        } else {
            write_file(kAttr, "1");
            chmod(kAttr, 0444);
        }
        LogCapture log;
        EXPECT_EQ(libsysinfo_plugin_probe(), nullptr);
        EXPECT_EQ(log.lines(),
                  (std::vector<LogLine>{info_line("Wakeup gesture: commands are not supported")}));
        EXPECT_EQ(zurivazawg_capsets[0].supported, 0);
    }
}

// start, reset and stop each zero both cursors. start returns 0 and logs "started", stop logs
// "stopped", and reset logs nothing.
TEST_F(Plugin, StartStopResetZeroBothCursorsWithTheirLogLines) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    const struct {
        const char *op;
        void (*call)(libsysinfo_plugin *p, libsysinfo_context *ctx);
        std::vector<LogLine> log;
    } cases[] = {
        {"start",
         [](libsysinfo_plugin *p, libsysinfo_context *ctx) { EXPECT_EQ(p->start(ctx), 0); },
         {info_line("Wakeup gesture: started")}},
        {"reset", [](libsysinfo_plugin *p, libsysinfo_context *ctx) { p->reset(ctx); }, {}},
        {"stop",
         [](libsysinfo_plugin *p, libsysinfo_context *ctx) { p->stop(ctx); },
         {info_line("Wakeup gesture: stopped")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        // Nonzero, distinct starting values, so zeroing and a mix-up between the two cursors are
        // both visible.
        ctx_.value_cursor = 7;
        ctx_.name_cursor = 9;
        LogCapture log;
        c.call(p, &ctx_);
        EXPECT_EQ(ctx_.value_cursor, 0u);
        EXPECT_EQ(ctx_.name_cursor, 0u);
        EXPECT_EQ(log.lines(), c.log);
        ExpectHostBytesIntact();
    }
}

// next_value returns the context's own entry and moves value_cursor to 1. Past the end it returns
// null and the cursor stays at 1, so only reset starts the walk again.
TEST_F(Plugin, ValueWalkReturnsTheItemOnceUntilReset) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    p->start(&ctx_);
    libsysinfo_entry *e = p->next_value(&ctx_);
    ASSERT_EQ(e, &ctx_.entry);
    EXPECT_STREQ(e->name, "All");
    EXPECT_EQ(value(), "Enable");
    EXPECT_EQ(ctx_.value_cursor, 1u);
    EXPECT_EQ(p->next_value(&ctx_), nullptr);
    EXPECT_EQ(p->next_value(&ctx_), nullptr);
    EXPECT_EQ(ctx_.value_cursor, 1u);
    // The content changes before reset, showing that each walk reads the file anew.
    write_file(kAttr, "0\r\n");
    p->reset(&ctx_);
    ASSERT_NE(p->next_value(&ctx_), nullptr);
    EXPECT_EQ(value(), "Disable");
    ExpectHostBytesIntact();
}

// An unmapped text such as "2" or an empty file is skipped: the walk returns null, yet the cursor
// has still moved past the item.
TEST_F(Plugin, ValueWalkPassesOverAnUnreadableOrUnmappedItem) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    for (const char *content : {"2", ""}) {
        write_file(kAttr, content);
        p->start(&ctx_);
        EXPECT_EQ(p->next_value(&ctx_), nullptr);
        EXPECT_EQ(ctx_.value_cursor, 1u);
    }
    // Mode 0200 makes the read fail with EACCES, which the reader logs.
    chmod(kAttr, 0200);  // writable, not readable
    LogCapture log;
    p->start(&ctx_);
    EXPECT_EQ(p->next_value(&ctx_), nullptr);
    EXPECT_EQ(log.lines_with_tag(kTag).back(),
              error_line("zurivazawg_capset_read_value: Permission denied"));
}

// The settable walk clears the entry, so every byte after "All" and the whole value field are
// zero, and it moves only name_cursor.
TEST_F(Plugin, SettableWalkGivesTheNameWithAZeroValue) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    p->start(&ctx_);
    libsysinfo_entry *e = p->next_settable(&ctx_);
    ASSERT_EQ(e, &ctx_.entry);
    EXPECT_STREQ(e->name, "All");
    for (size_t i = 3; i < sizeof e->name; i++) ASSERT_EQ(e->name[i], 0);
    for (size_t i = 0; i < sizeof e->value; i++) ASSERT_EQ(e->value[i], 0);
    EXPECT_EQ(ctx_.name_cursor, 1u);
    EXPECT_EQ(p->next_settable(&ctx_), nullptr);
    ExpectHostBytesIntact();
}

// Exhausting one walk leaves the other's cursor at its start, so each walk still yields the item
// once.
TEST_F(Plugin, TheTwoWalksHaveIndependentCursors) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    p->start(&ctx_);
    ASSERT_NE(p->next_settable(&ctx_), nullptr);
    EXPECT_EQ(p->next_settable(&ctx_), nullptr);
    EXPECT_EQ(ctx_.value_cursor, 0u);
    ASSERT_NE(p->next_value(&ctx_), nullptr);  // the value walk still starts at the item
    EXPECT_EQ(p->next_value(&ctx_), nullptr);
    EXPECT_EQ(ctx_.name_cursor, 1u);
    // get and set leave both cursors alone.
    ctx_.value_cursor = 0;
    ASSERT_NE(p->get_value(&ctx_, "All"), nullptr);
    EXPECT_EQ(ctx_.value_cursor, 0u);
    EXPECT_EQ(ctx_.name_cursor, 1u);
}

// The name must match exactly: a case change, a trailing space, a prefix or an empty name returns
// null with the context byte-identical. A read whose text does not map still returns null but
// leaves the raw text in the entry.
TEST_F(Plugin, GetValueMatchesTheNameExactly) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    p->start(&ctx_);
    libsysinfo_context before;
    memcpy(&before, &ctx_, sizeof ctx_);
    for (const char *name : {"all", "All ", "Al", "", "ALL"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(p->get_value(&ctx_, name), nullptr);
        EXPECT_EQ(memcmp(&before, &ctx_, sizeof ctx_), 0);
    }
    ASSERT_EQ(p->get_value(&ctx_, "All"), &ctx_.entry);
    EXPECT_EQ(value(), "Enable");
    write_file(kAttr, "x");
    EXPECT_EQ(p->get_value(&ctx_, "All"), nullptr);
    EXPECT_EQ(value(), "x");  // what was read stays in the entry
}

// Neither buffer holds a NUL anywhere, so both lookups must stop after 50 bytes and simply find no
// match.
TEST_F(Plugin, NamesAreComparedOverTheirFirst50Bytes) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    // 50 bytes that are not "All" never match, whatever follows (no NUL needed).
    char name[80];
    memset(name, 'A', sizeof name);
    EXPECT_EQ(p->get_value(&ctx_, name), nullptr);
    libsysinfo_entry request;
    memset(&request, 'A', sizeof request);
    EXPECT_EQ(p->set_value(&ctx_, &request), -EINVAL);
}

// Setting writes one byte and replaces the entry's value with that byte, zero-padded. A following
// get maps the byte back to Disable.
TEST_F(Plugin, SetValueSwitchesTheAttribute) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    libsysinfo_entry request;
    memset(&request, 0, sizeof request);
    strcpy(request.name, "All");
    strcpy(request.value, "Disable");
    EXPECT_EQ(p->set_value(&ctx_, &request), 0);
    EXPECT_EQ(read_file(kAttr), "0\n");  // one byte over "1\n": no truncation
    // "0" over the request's "Disable": nothing of the longer text stays behind.
    EXPECT_EQ(std::string(ctx_.entry.value, sizeof ctx_.entry.value),
              std::string("0") + std::string(sizeof ctx_.entry.value - 1, '\0'));
    ASSERT_NE(p->get_value(&ctx_, "All"), nullptr);
    EXPECT_EQ(value(), "Disable");
    strcpy(request.value, "Enable");
    EXPECT_EQ(p->set_value(&ctx_, &request), 0);
    EXPECT_EQ(read_file(kAttr), "1\n");
    ExpectHostBytesIntact();
}

// An unknown name returns -EINVAL and leaves the whole context untouched, while a known name with
// a bad value first copies the request into the entry.
TEST_F(Plugin, SetValueRejections) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    libsysinfo_entry request;
    memset(&request, 0, sizeof request);
    strcpy(request.name, "Nothing");
    strcpy(request.value, "Enable");
    libsysinfo_context before;
    memcpy(&before, &ctx_, sizeof ctx_);
    EXPECT_EQ(p->set_value(&ctx_, &request), -EINVAL);
    EXPECT_EQ(memcmp(&before, &ctx_, sizeof ctx_), 0);  // no item: context untouched

    // The entry then holds the request, copied up to each text's NUL and zero-padded.
    memset(request.name, 'z', sizeof request.name);
    memset(request.value, 'z', sizeof request.value);
    strcpy(request.name, "All");
    strcpy(request.value, "enable");
    EXPECT_EQ(p->set_value(&ctx_, &request), -EINVAL);
    libsysinfo_entry expected;
    memset(&expected, 0, sizeof expected);
    strcpy(expected.name, "All");
    strcpy(expected.value, "enable");
    EXPECT_EQ(memcmp(&ctx_.entry, &expected, sizeof expected), 0);
    EXPECT_EQ(read_file(kAttr), "1\n");
}

// With mode 0444 the writer's open fails, so the error is -EACCES, it is logged by the writer, and
// the file keeps its content.
TEST_F(Plugin, SetValueOnAReadOnlyAttributeIsPermissionDenied) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    chmod(kAttr, 0444);
    LogCapture log;
    libsysinfo_entry request;
    memset(&request, 0, sizeof request);
    strcpy(request.name, "All");
    strcpy(request.value, "Disable");
    EXPECT_EQ(p->set_value(&ctx_, &request), -EACCES);
    // Pins the number itself, because the caller sees the raw negative errno.
    EXPECT_EQ(-EACCES, -13);
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogLine>{error_line("zurivazawg_capset_write_value: Permission denied")}));
    EXPECT_EQ(read_file(kAttr), "1\n");
}

// A failed probe clears the item's supported flag in the shared table, so a descriptor obtained
// earlier sees no item until a later probe succeeds, even after the file is back.
TEST_F(Plugin, AFailedProbeDisablesDescriptorsObtainedEarlier) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    unlink(kAttr);
    EXPECT_EQ(libsysinfo_plugin_probe(), nullptr);
    write_file(kAttr, "1");  // back again, but the item stays absent until the next probe
    p->start(&ctx_);
    EXPECT_EQ(p->next_value(&ctx_), nullptr);
    EXPECT_EQ(p->next_settable(&ctx_), nullptr);
    EXPECT_EQ(p->get_value(&ctx_, "All"), nullptr);
    libsysinfo_entry request;
    memset(&request, 0, sizeof request);
    strcpy(request.name, "All");
    strcpy(request.value, "Enable");
    EXPECT_EQ(p->set_value(&ctx_, &request), -EINVAL);
    // set_value still copies the request into the entry before it refuses.
    EXPECT_EQ(memcmp(&ctx_.entry, &request, sizeof request), 0);  // the request is copied
    EXPECT_EQ(read_file(kAttr), "1");
    EXPECT_EQ(libsysinfo_plugin_probe(), p);
    ASSERT_NE(p->get_value(&ctx_, "All"), nullptr);
}

// A set of a known item that cannot be applied leaves the request in the
// entry, copied as strncpy copies, and the attribute untouched.
TEST_F(Plugin, SetValueOfAnItemThatCannotBeSetKeepsTheCopiedRequest) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    libsysinfo_entry request;
    memset(&request, 'z', sizeof request);
    strcpy(request.name, "All");
    strcpy(request.value, "Disable");
    libsysinfo_entry expected;
    memset(&expected, 0, sizeof expected);
    strcpy(expected.name, "All");
    strcpy(expected.value, "Disable");
    // Two ways a known item can fail to be set: never probed, or probed but with no set handler.
    for (const char *state : {"never probed", "without a set handler"}) {
        SCOPED_TRACE(state);
        bool no_set = strcmp(state, "without a set handler") == 0;
        zurivazawg_capsets[0].supported = no_set ? 1 : 0;  // 0: as at load
        // The handler is saved and put back straight after the call, before any check, so a failed
        // expectation cannot leave the shared table without it for later tests.
        int (*set)(libsysinfo_context *, zurivazawg_capset *) = zurivazawg_capsets[0].set;
        if (no_set) zurivazawg_capsets[0].set = NULL;
        // Refilled for each state, so host bytes are checked against the fill pattern only.
        memset(&ctx_, kHostByte, sizeof ctx_);
        int rc = p->set_value(&ctx_, &request);
        zurivazawg_capsets[0].set = set;
        EXPECT_EQ(rc, -EINVAL);
        EXPECT_EQ(memcmp(&ctx_.entry, &expected, sizeof expected), 0);
        EXPECT_EQ(read_file(kAttr), "1\n");
        ExpectHostBytesIntact();
    }
}

// Selects which plug-in call a cursor case makes.
enum CursorOp { kNextValue, kNextSettable, kGet, kSet };

// Cursor values before the call and the values expected after it.
struct CursorCase {
    CursorOp op;
    const char *name;   // get and set
    const char *value;  // set
    uint32_t value_before, name_before;
    uint32_t value_after, name_after;
};

// Each walk moves its own cursor only; get_value and set_value move neither,
// whatever their outcome.
TEST_F(Plugin, EachOperationMovesOnlyItsOwnCursor) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    const uint32_t kOther = 0x2B2B2B2B;  // a cursor value no operation may write
    // clang-format off
    const CursorCase cases[] = {
        {kNextValue,    "",     "",        0,      kOther, 1,      kOther},
        {kNextValue,    "",     "",        1,      kOther, 1,      kOther},
        {kNextSettable, "",     "",        kOther, 0,      kOther, 1},
        {kNextSettable, "",     "",        kOther, 1,      kOther, 1},
        {kGet,          "All",  "",        0,      0,      0,      0},
        {kGet,          "All",  "",        kOther, 1,      kOther, 1},
        {kGet,          "None", "",        1,      kOther, 1,      kOther},
        {kSet,          "All",  "Disable", 0,      0,      0,      0},
        {kSet,          "All",  "Disable", 1,      kOther, 1,      kOther},
        {kSet,          "All",  "enable",  kOther, 0,      kOther, 0},
        {kSet,          "None", "Enable",  0,      kOther, 0,      kOther},
    };
    // clang-format on
    for (const CursorCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << c.op << " " << c.name << " " << c.value
                                          << " from " << c.value_before << ", " << c.name_before);
        // Rewritten each time because the set cases change the attribute to "0\n".
        write_file(kAttr, "1\n");
        ctx_.value_cursor = c.value_before;
        ctx_.name_cursor = c.name_before;
        libsysinfo_entry request;
        memset(&request, 0, sizeof request);
        // set reads the request, while get is passed c.name directly.
        strcpy(request.name, c.name);
        strcpy(request.value, c.value);
        switch (c.op) {
            case kNextValue:
                p->next_value(&ctx_);
                break;
            case kNextSettable:
                p->next_settable(&ctx_);
                break;
            case kGet:
                p->get_value(&ctx_, c.name);
                break;
            case kSet:
                p->set_value(&ctx_, &request);
                break;
        }
        EXPECT_EQ(ctx_.value_cursor, c.value_after);
        EXPECT_EQ(ctx_.name_cursor, c.name_after);
    }
    // Checked once after every case has run.
    ExpectHostBytesIntact();
}

// Reading needs only read permission and setting only write permission: an
// attribute made read-only after a good probe still reads, one made
// write-only still takes a value.
TEST_F(Plugin, EachTransferNeedsOnlyItsOwnPermission) {
    // The probe's result persists, so later permission changes affect only the transfer that needs
    // that permission.
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    LogCapture log;
    // Read-only after the probe: get and the value walk still read and map the text.
    ASSERT_EQ(chmod(kAttr, 0444), 0);
    ASSERT_EQ(p->get_value(&ctx_, "All"), &ctx_.entry);
    EXPECT_EQ(value(), "Enable");
    p->start(&ctx_);
    ASSERT_EQ(p->next_value(&ctx_), &ctx_.entry);
    EXPECT_EQ(value(), "Enable");

    // Write-only: set succeeds; the mode is restored afterwards only so the test can read the file
    // back.
    ASSERT_EQ(chmod(kAttr, 0200), 0);
    libsysinfo_entry request;
    memset(&request, 0, sizeof request);
    strcpy(request.name, "All");
    strcpy(request.value, "Disable");
    EXPECT_EQ(p->set_value(&ctx_, &request), 0);
    ASSERT_EQ(chmod(kAttr, 0644), 0);
    EXPECT_EQ(read_file(kAttr), "0\n");
    // The only line with the tag is start's, so neither transfer logged an error.
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{info_line("Wakeup gesture: started")}));
}

// The request can be the context's own entry: copying it onto itself still leaves "All" and
// "Disable" in place, and the attribute is written.
TEST_F(Plugin, ARequestThatIsTheEntryItselfIsHandled) {
    libsysinfo_plugin *p = Probe();
    ASSERT_NE(p, nullptr);
    memset(&ctx_.entry, 0, sizeof ctx_.entry);
    strcpy(ctx_.entry.name, "All");
    strcpy(ctx_.entry.value, "Disable");
    EXPECT_EQ(p->set_value(&ctx_, &ctx_.entry), 0);
    EXPECT_EQ(read_file(kAttr), "0\n");
}

}  // namespace
