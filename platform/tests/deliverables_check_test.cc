// The check of what each deliverable needs beyond its folder, Android.bp and
// device.json (scripts/check-deliverables) on a copy of the files it reads,
// each changed in one place: a preset, a presubmit test, a label, a tour
// script, a README table or an access entry gone or wrong must each fail the
// check with its own line naming the deliverable and the file, and nothing
// else may fail; a deliverable added to device.json alone is named with every
// file it still lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

struct Case {
    std::string what;
    std::vector<TreeChange> changes;
    std::vector<std::string> fails;  // the FAIL lines, exactly
};

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.what; }

class CheckDeliverables : public ::testing::TestWithParam<Case> {};

// The files the check reads, copied into tree: the descriptions, the presets,
// TEST_MAPPING, the README, the tour scripts and each deliverable folder's
// CMakeLists.txt.
void copy_tree(const std::string &t) {
    namespace fs = std::filesystem;
    const std::string src = source_dir();
    fs::create_directories(t + "/scripts");
    for (const char *f : {"device.json", "access.json", "Android.bp", "CMakePresets.json",
                          "TEST_MAPPING", "README.md"}) {
        fs::copy_file(src + "/" + f, t + "/" + f);
    }
    fs::copy(src + "/scripts/tour.d", t + "/scripts/tour.d", fs::copy_options::recursive);
    ProcessResult folders =
        run_process({"/usr/bin/python3", src + "/scripts/device.py", "deliverable-folders"});
    ASSERT_EQ(folders.status, 0) << folders.err;
    for (const std::string &folder : split_lines(folders.out)) {
        fs::create_directories(t + "/" + folder);
        fs::copy_file(src + "/" + folder + "/CMakeLists.txt", t + "/" + folder + "/CMakeLists.txt");
    }
}

TEST_P(CheckDeliverables, GivesExactlyItsFailures) {
    const Case &c = GetParam();
    TempDir tree;
    const std::string t = tree.path();
    ASSERT_NO_FATAL_FAILURE(copy_tree(t));
    apply_changes(t, c.changes);
    ProcessResult r = run_process({source_dir() + "/scripts/check-deliverables", t});
    EXPECT_EQ(r.status, c.fails.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(fail_lines(r.out), c.fails) << r.out << r.err;
    if (c.fails.empty()) {
        EXPECT_NE(r.out.find("every deliverable has what it needs"), std::string::npos) << r.out;
    }
}

// A fifth deliverable as device.json and Android.bp alone would have it: a
// program with its folder, module and kind, and nothing else. It takes only
// the defaults every deliverable takes, so no test belongs to it by those.
const char kToy[] =
    "{\"module\": \"newprog\", \"kind\": \"cc_binary\", \"folder\": \"newprog\"},\n"
    "    {\"module\": \"touchwake\"";
const char kToyModule[] =
    "cc_binary {\n"
    "    name: \"newprog\",\n"
    "    defaults: [\"handset_defaults\"],\n"
    "    srcs: [\"newprog/newprog.cc\"],\n"
    "}\n\n"
    "cc_defaults {\n"
    "    name: \"touchwake_defaults\",";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Breaks, CheckDeliverables, ::testing::Values(
    Case{"Unchanged", {}, {}},
    Case{"TestPresetGone",
         {{"CMakePresets.json", "{ \"name\": \"prox_calibrate\", \"inherits\": \"host\"", "{ \"name\": \"proxcal\", \"inherits\": \"host\""}},
         {"prox_calibrate: CMakePresets.json has no test preset prox_calibrate (copy touchwake's)"}},
    Case{"WorkflowTestsAnotherPreset",
         {{"CMakePresets.json", "{ \"type\": \"test\", \"name\": \"libkeyvault\" }", "{ \"type\": \"test\", \"name\": \"host\" }"}},
         {"libkeyvault: CMakePresets.json's workflow preset libkeyvault has steps "
          "[{\"type\": \"configure\", \"name\": \"host\"}, {\"type\": \"build\", \"name\": \"libkeyvault\"}, {\"type\": \"test\", \"name\": \"host\"}], "
          "not [{\"type\": \"configure\", \"name\": \"host\"}, {\"type\": \"build\", \"name\": \"libkeyvault\"}, {\"type\": \"test\", \"name\": \"libkeyvault\"}]"}},
    Case{"ComponentLabelledAfterItsFolder",
         {{"wakegesture/CMakeLists.txt", "handset_component(touchwake)", "handset_component(wakegesture)"}},
         {"touchwake: wakegesture/CMakeLists.txt has no handset_component(touchwake) (its tests' label)"}},
    Case{"PresubmitTestRenamed",
         {{"TEST_MAPPING", "\"keyvault_lc128_test\"", "\"keyvault_test\""}},
         {"TEST_MAPPING: presubmit keyvault_test is no cc_test of Android.bp",
          "libkeyvault: TEST_MAPPING's presubmit runs none of its device tests (keyvault_lc128_test)"}},
    Case{"TourScriptGone",
         {{"device.json", "\"tour\": \"20-pcmtap.sh\"", "\"tour\": \"20-mirrorlink.sh\""}},
         {"libpcmtap: scripts/tour.d/20-mirrorlink.sh (device.json's tour) does not exist"}},
    Case{"ClientChangedInDeviceJsonOnly",
         {{"device.json", "\"client\": \"`tools/keyvault`\"", "\"client\": \"`tools/keyvault` (C)\""}},
         {"libkeyvault: README.md's deliverables table has no row | `hdcpkey/` | `libkeyvault` | shared library | `tools/keyvault` (C) | "
          "(python3 scripts/device.py readme-deliverables prints the table)",
          "README.md's deliverables table is not device.json's (python3 scripts/device.py readme-deliverables prints it)"}},
    Case{"ResultCodesParagraphGone",
         {{"README.md", "`touchwake`, tag `libsysinfo_touchwake`", "The plug-in's tag is `libsysinfo_touchwake`"}},
         {"touchwake: README.md's \"Result codes and their log lines\" has no table of it "
          "(a paragraph \"`touchwake`, tag `TAG`; ...\" and its table), nor device.json a no_result_codes"}},
    Case{"AccessEntryGone",
         {{"access.json", "\"touchwake\": {", "\"wakegesture\": {"}},
         {"touchwake: access.json has no entry touchwake, what it may touch (copy libkeyvault's)"}},
    Case{"FifthDeliverableInDeviceJsonOnly",
         {{"device.json", "{\"module\": \"touchwake\"", kToy},
          {"Android.bp", "cc_defaults {\n    name: \"touchwake_defaults\",", kToyModule}},
         {"newprog: its folder newprog/ (device.json) does not exist",
          "newprog: CMakePresets.json has no build preset newprog (copy touchwake's)",
          "newprog: CMakePresets.json has no test preset newprog (copy touchwake's)",
          "newprog: CMakePresets.json has no workflow preset newprog (copy touchwake's)",
          "newprog: device.json names no tour script (\"tour\": a script of scripts/tour.d that runs it, as touchwake has)",
          "newprog: Android.bp has no cc_test of it (a test that takes its own defaults or compiles its folder's sources) "
          "for TEST_MAPPING's presubmit (as touchwake_file_test of touchwake takes touchwake_defaults)",
          "newprog: device.json's entry has no kind_text and no client (its row of README.md's deliverables table)",
          "newprog: README.md's list of folders has no line for newprog/",
          "newprog: README.md's \"Result codes and their log lines\" has no table of it "
          "(a paragraph \"`newprog`, tag `TAG`; ...\" and its table), nor device.json a no_result_codes",
          "README.md's deliverables table is not device.json's (python3 scripts/device.py readme-deliverables prints it)",
          "newprog: access.json has no entry newprog, what it may touch (copy touchwake's)"}}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.what; });
// clang-format on

}  // namespace
