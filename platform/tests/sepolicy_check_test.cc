// The vendor policy check (scripts/check-sepolicy) on a copy of the policy,
// the access description and the README, each changed in one place: a policy
// that grants more or less than the description says, a fixed path labelled
// wrong, or a conflict of the launch configuration resolved, must each fail
// the check with its own line, and nothing else may fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

struct Case {
    std::string what;
    std::string config;
    std::vector<TreeChange> changes;
    std::vector<std::string> fails;  // the FAIL lines, each found as a part of one
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.what; }

// Each case is a test of its own: one compile of the policy each, so that
// ctest spreads them over the cores.
class CheckSepolicy : public ::testing::TestWithParam<Case> {};

TEST_P(CheckSepolicy, GivesExactlyItsFailures) {
    const Case &c = GetParam();
    const std::string platform = source_dir() + "/../shared/platform-sepolicy/30.0";
    if (!std::filesystem::exists(platform + "/public/te_macros")) {
        GTEST_SKIP() << "no platform policy at " << platform;
    }
    TempDir tree;
    const std::string t = tree.path();
    namespace fs = std::filesystem;
    fs::create_directories(t + "/scripts");
    for (const char *f : {"scripts/check-sepolicy", "scripts/access.py", "device.json",
                          "access.json", "README.md"}) {
        fs::copy_file(source_dir() + "/" + f, t + "/" + f);
    }
    fs::copy(source_dir() + "/sepolicy", t + "/sepolicy", fs::copy_options::recursive);
    apply_changes(t, c.changes);
    ProcessResult r = run_process({t + "/scripts/check-sepolicy", "--config", c.config,
                                   "--platform", platform, "--out", t + "/build/sepolicy"});
    const std::vector<std::string> fails = fail_lines(r.out);
    EXPECT_EQ(r.status, c.fails.empty() ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(fails.size(), c.fails.size()) << r.out << r.err;
    for (const std::string &want : c.fails) {
        const bool found = std::any_of(fails.begin(), fails.end(), [&](const std::string &l) {
            return l.find(want) != std::string::npos;
        });
        EXPECT_TRUE(found) << want << " in:\n" << r.out;
    }
}

const char kKeyFileRule[] =
    "hdcp_data_file:file { create open read write getattr setattr rename unlink }";

// The policy against the description, both ways; a fixed path labelled
// wrong; the launch configuration's conflicts, a list the check asserts: one
// resolved (the key folder under /data/vendor with a vendor type) changes it.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Breaks, CheckSepolicy, ::testing::Values(
    Case{"RightNotDescribed", "existing-device",
         {{"sepolicy/touchwake.te", "sysfs_touchwake:file { open read write }", "sysfs_touchwake:file { open read write getattr }"}},
         {"existing-device: sepolicy/touchwake.te:6: allow touchwake_host_domain sysfs_touchwake:file getattr: beyond touchwake's description"}},
    Case{"DescribedRightRemoved", "existing-device",
         {{"sepolicy/keyvault.te", kKeyFileRule, "hdcp_data_file:file { create open read write getattr rename unlink }"}},
         {"existing-device: libkeyvault: hdcp_service hdcp_data_file:file create getattr open rename setattr unlink write: not allowed setattr"}},
    Case{"LinkOnTheKeyFiles", "existing-device",
         {{"sepolicy/keyvault.te", kKeyFileRule, "hdcp_data_file:file { create open read write getattr setattr rename unlink link }"}},
         {"existing-device: sepolicy/keyvault.te:20: allow keyvault_client_domain hdcp_data_file:file link: beyond libkeyvault's description"}},
    Case{"AccessDescribedOnly", "existing-device",
         {{"access.json", "\"uses\": [\"open\", \"read\", \"write\"], \"uses_note\"", "\"uses\": [\"open\", \"read\", \"write\", \"getattr\"], \"uses_note\""}},
         {"existing-device: touchwake: sysinfo_host sysfs_touchwake:file getattr open read write: not allowed getattr",
          "README's access table is access.json's"}},
    // genfs_contexts paths match as prefixes: a path one character shorter
    // still labels the attribute, so one character is changed.
    Case{"GenfsPathOneCharOff", "existing-device",
         {{"sepolicy/genfs_contexts", "zivurade/zevazu_zidezir", "zivurade/zevazu_zidesir"}},
         {"existing-device: touchwake: /sys/devices/virtual/input/zivurade/zevazu_zidezir carries sysfs (genfs_contexts), not sysfs_touchwake"}},
    Case{"LaunchConflictResolved", "launch-30",
         {{"sepolicy/keyvault.te", "type hdcp_data_file, file_type, data_file_type, core_data_file_type;", "type hdcp_data_file, file_type, data_file_type;"},
          {"sepolicy/file_contexts", "/data/hdcp(/.*)?", "/data/vendor/hdcp(/.*)?"}},
         {"launch-30: the expected conflict (the key folder) did not occur: neverallow public/domain.te:826: hdcp_service hdcp_data_file:file",
          "launch-30: the expected conflict (the key folder) did not occur: neverallow public/domain.te:856: hdcp_service hdcp_data_file:dir"}},
    Case{"LaunchUnchanged", "launch-30", {}, {}}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.what; });
// clang-format on

}  // namespace
