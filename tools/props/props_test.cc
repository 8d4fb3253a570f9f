// getprop and setprop as a person runs them: the usage on request, and the
// reason whenever setprop does not store a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

class PropsTool : public StandInTest {
  protected:
    ProcessResult tool(const char *name, const std::vector<std::string> &args) {
        return run_program(name, args);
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
        EXPECT_EQ(r.err, c.err);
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
    EXPECT_EQ(r.err, "setprop: 'k' not stored: the property store failed: Not a directory\n");
}

}  // namespace
