// getprop and setprop as a person runs them: the usage on request, and the
// reason whenever setprop does not store a value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

class PropsTool : public StandInTest {
  protected:
    // Without a login session's runtime folder, so that the person's own
    // state folder the tools name is /tmp/handset-<uid> in every shell.
    ProcessResult tool(const char *name, const std::vector<std::string> &args) {
        return run_program(name, args, {"XDG_RUNTIME_DIR="});
    }
};

TEST_F(PropsTool, HelpPrintsTheUsage) {
    for (const char *name : {"getprop", "setprop"}) {
        for (const char *flag : {"--help", "-h"}) {
            ProcessResult r = tool(name, {flag});
            EXPECT_EQ(r.status, 0) << name << " " << flag;
            EXPECT_EQ(r.out.rfind("usage: getprop [KEY [DEFAULT]]\n       setprop KEY VALUE\n", 0),
                      0u)
                << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_EQ(tool("getprop", {"--help"}).out.find("[--help]"), std::string::npos)
        << "--help is not a property to look up";
}

// Bad usage: first a line naming the mistake, then the usage, exit 2, and
// nothing stored.
TEST_F(PropsTool, BadUsageNamesTheMistake) {
    struct Case {
        const char *tool;
        std::vector<std::string> args;
        std::string says;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"setprop", {},                    "setprop: KEY and VALUE are needed"},
        {"setprop", {"a"},                 "setprop: VALUE is needed"},
        {"setprop", {"a", "b", "c"},       "setprop: one KEY and one VALUE, not 3 arguments (quote a VALUE that holds blanks)"},
        {"setprop", {"-x", "b"},           "setprop: unknown option '-x'"},
        {"getprop", {"a", "b", "c"},       "getprop: at most KEY and DEFAULT, not 3 arguments (quote a DEFAULT that holds blanks)"},
        {"getprop", {"--list"},            "getprop: unknown option '--list'"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = tool(c.tool, c.args);
        SCOPED_TRACE(std::string(c.tool) + " " + ::testing::PrintToString(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.says + "\nusage: getprop [KEY [DEFAULT]]\n" +
                             r.err.substr(r.err.find("       setprop KEY VALUE\n")));
    }
    EXPECT_EQ(root_.read("properties/store"), "");
    // A DEFAULT may look like an option.
    ProcessResult r = tool("getprop", {"unset.key", "-1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-1\n");
}

TEST_F(PropsTool, SetpropSaysWhyAValueIsNotStored) {
    struct Case {
        std::string key;
        std::string value;
        const char *control;  // properties/control, or NULL
        std::string err;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"",                    "v",                    NULL,         "setprop: '' not stored: the key is empty\n"},
        {std::string(256, 'k'), "v",                    NULL,         "setprop: '" + std::string(256, 'k') + "' not stored: the key is longer than 255 bytes\n"},
        {"a=b",                 "v",                    NULL,         "setprop: 'a=b' not stored: the key holds '='\n"},
        {"a\nb",                "v",                    NULL,         "setprop: 'a\nb' not stored: the key holds a line break\n"},
        {"k",                   std::string(92, 'v'),   NULL,         "setprop: 'k' not stored: the value is longer than 91 bytes\n"},
        {"k",                   "two\nlines",           NULL,         "setprop: 'k' not stored: the value holds a line break\n"},
        {"k",                   "v",                    "set_fail=1", "setprop: 'k' not stored: the property store refused it\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        if (c.control != NULL) root_.write("properties/control", std::string(c.control) + "\n");
        ProcessResult r = tool("setprop", {c.key, c.value});
        EXPECT_EQ(r.status, 1) << c.key;
        std::string err = r.err;
        if (c.control != NULL) {
            // The stand-in says first, on stderr as in the log, what it was asked
            // ("standin-properties W MM-DD HH:MM:SS pid tid text").
            const std::string said =
                " set failed as properties/control asks (" + std::string(c.control) + ")\n";
            const size_t end = err.find('\n') + 1;
            const std::string first = err.substr(0, end);
            EXPECT_EQ(first.rfind("standin-properties W ", 0), 0u) << first;
            EXPECT_GE(first.size(), said.size());
            EXPECT_EQ(first.substr(first.size() - std::min(first.size(), said.size())), said);
            err = err.substr(end);
        }
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(root_.read("properties/store"), "") << "nothing stored for " << c.key;
    }
    root_.write("properties/control", "");
    ProcessResult r = tool("setprop", {"k", std::string(91, 'v')});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(root_.read("properties/store"), "k=" + std::string(91, 'v') + "\n");
}

TEST_F(PropsTool, SetpropGivesTheErrorOfAFailedStore) {
    root_.write("properties", "a file where the store's folder belongs");
    ProcessResult r = tool("setprop", {"k", "v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "handset: cannot use the stand-ins' state at " + root_.path() +
                         "/properties: Not a directory; set HANDSET_ROOT (now " + root_.path() +
                         ") to a folder you may write, or unset it to use your own, /tmp/handset-" +
                         std::to_string(geteuid()) +
                         "\nsetprop: 'k' not stored: the property store failed: Not a directory\n");
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// State that cannot be used: the stand-ins say so once, with the path, the
// reason and what to do, and the tools exit 1 instead of printing nothing or
// the default.
TEST_F(PropsTool, StateThatCannotBeUsedIsSaidOnceAndFails) {
    root_.write("file", "a file where a folder belongs");
    const std::string root = root_.path() + "/file/state";
    const std::string said = "handset: cannot use the stand-ins' state at " + root +
                             ": Not a directory; set HANDSET_ROOT (now " + root +
                             ") to a folder you may write, or unset it to use your own, "
                             "/tmp/handset-" +
                             std::to_string(geteuid()) + "\n";
    struct Case {
        const char *tool;
        std::vector<std::string> args;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"getprop", {"k"}},
        {"getprop", {"k", "default"}},
        {"getprop", {}},
        {"setprop", {"k", "v"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = run_program(c.tool, c.args, {"HANDSET_ROOT=" + root, "XDG_RUNTIME_DIR="});
        SCOPED_TRACE(std::string(c.tool) + " " + ::testing::PrintToString(c.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, said.size()), said) << r.err;
        EXPECT_EQ(count_of(r.err, "handset: "), 1u) << r.err;
    }
}

// A state folder that exists but cannot be written (here read-only in the
// sandbox; another user's folder fails the same way with EACCES) is found
// before any stand-in fails on it in a way of its own.
TEST_F(PropsTool, ExistingFolderThatCannotBeWritten) {
    root_.write("properties/store", "k=v\n");
    std::vector<std::string> argv = sandbox_prefix(false);
    argv.insert(argv.end() - 1, {"--ro-bind", root_.path() + "/properties"});
    std::vector<std::string> emulator = emulator_prefix();
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.insert(argv.end(), {program_path("getprop"), "k"});
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("handset: cannot use the stand-ins' state at " + root_.path() +
                              "/properties: Read-only file system; set HANDSET_ROOT",
                          0),
              0u)
        << r.err;
}

// Unset, HANDSET_ROOT is a folder of the user's own.
TEST_F(PropsTool, DefaultStateIsTheUsersOwn) {
    TempDir runtime;
    ProcessResult r =
        run_program("setprop", {"k", "v"}, {"HANDSET_ROOT=", "XDG_RUNTIME_DIR=" + runtime.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(runtime.path() + "/handset/properties/store"), "k=v\n");
}

}  // namespace
