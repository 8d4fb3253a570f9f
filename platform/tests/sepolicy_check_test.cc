// The vendor policy check (scripts/check-sepolicy) on a copy of the policy,
// the access description and the README, each changed in one place: a policy
// that grants more or less than the description says, a fixed path labelled
// wrong, or a conflict of the launch configuration resolved, must each fail
// the check with its own line, and nothing else may fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace handset_test;

namespace {

struct Change {
    std::string file;  // relative to the tree
    std::string from;  // text replaced once; must be there
    std::string to;
};

struct Case {
    std::string what;
    std::string config;
    std::vector<Change> changes;
    std::vector<std::string> fails;  // the FAIL lines, each found as a part of one
};

// The FAIL lines of the check's output.
std::vector<std::string> fail_lines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("FAIL ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

void run_cases(const std::vector<Case> &cases) {
    const std::string platform = source_dir() + "/../shared/platform-sepolicy/30.0";
    if (!std::filesystem::exists(platform + "/public/te_macros")) {
        GTEST_SKIP() << "no platform policy at " << platform;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        const std::string t = tree.path();
        namespace fs = std::filesystem;
        fs::create_directories(t + "/scripts");
        for (const char *f : {"scripts/check-sepolicy", "scripts/access.py", "device.json",
                              "access.json", "README.md"}) {
            fs::copy_file(source_dir() + "/" + f, t + "/" + f);
        }
        fs::copy(source_dir() + "/sepolicy", t + "/sepolicy", fs::copy_options::recursive);
        for (const Change &ch : c.changes) {
            std::string text = read_file(t + "/" + ch.file);
            const size_t at = text.find(ch.from);
            ASSERT_NE(at, std::string::npos) << ch.from << " not in " << ch.file;
            write_file(t + "/" + ch.file, text.replace(at, ch.from.size(), ch.to));
        }
        ProcessResult r = run_process({t + "/scripts/check-sepolicy", "--config", c.config,
                                       "--platform", platform, "--out", t + "/build/sepolicy"});
        const std::vector<std::string> fails = fail_lines(r.out);
        EXPECT_EQ(r.status, c.fails.empty() ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(fails.size(), c.fails.size()) << r.out << r.err;
        for (const std::string &want : c.fails) {
            EXPECT_TRUE(std::any_of(fails.begin(), fails.end(),
                                    [&](const std::string &l) {
                                        return l.find(want) != std::string::npos;
                                    }))
                << want << " in:\n"
                << r.out;
        }
    }
}

const char kKeyFileRule[] =
    "hdcp_data_file:file { create open read write getattr setattr rename unlink }";

// The policy against the description, both ways.
TEST(CheckSepolicy, GrantsBeyondOrShortOfTheDescriptionFail) {
    // clang-format off
    run_cases({
        {"a right the description does not list", "existing-device",
         {{"sepolicy/touchwake.te", "sysfs_touchwake:file { open read write }", "sysfs_touchwake:file { open read write getattr }"}},
         {"existing-device: sepolicy/touchwake.te:6: allow touchwake_host_domain sysfs_touchwake:file getattr: beyond touchwake's description"}},
        {"a right the description lists, removed", "existing-device",
         {{"sepolicy/keyvault.te", kKeyFileRule, "hdcp_data_file:file { create open read write getattr rename unlink }"}},
         {"existing-device: libkeyvault: hdcp_service hdcp_data_file:file create getattr open rename setattr unlink write: not allowed setattr"}},
        {"link on the key files", "existing-device",
         {{"sepolicy/keyvault.te", kKeyFileRule, "hdcp_data_file:file { create open read write getattr setattr rename unlink link }"}},
         {"existing-device: sepolicy/keyvault.te:24: allow keyvault_client_domain hdcp_data_file:file link: beyond libkeyvault's description"}},
    });
    // clang-format on
}

// What the description says and the policy does not give: an access, the
// type of a fixed path.
TEST(CheckSepolicy, DescribedAccessAndLabelsTheBuildLacksFail) {
    // clang-format off
    run_cases({
        {"an access added to the description alone", "existing-device",
         {{"access.json", "\"uses\": [\"search\"], \"least\": [\"search\"]}", "\"uses\": [\"search\", \"getattr\"], \"least\": [\"search\"]}"}},
         {"existing-device: touchwake: sysinfo_host sysfs:dir getattr search: not allowed getattr",
          "README's access table is access.json's"}},
        {"the attribute's genfs_contexts path one character off", "existing-device",
         {{"sepolicy/genfs_contexts", "zivurade/zevazu_zidezir", "zivurade/zevazu_zidezi"}},
         {"existing-device: touchwake: /sys/devices/virtual/input/zivurade/zevazu_zidezir carries sysfs (genfs_contexts), not sysfs_touchwake"}},
    });
    // clang-format on
}

// The launch configuration's conflicts are a list the check asserts: one
// resolved (the key folder moved under /data/vendor, a vendor type) changes it.
TEST(CheckSepolicy, ALaunchConflictResolvedChangesTheList) {
    // clang-format off
    run_cases({
        {"the key folder under /data/vendor", "launch-30",
         {{"sepolicy/keyvault.te", "type hdcp_data_file, file_type, data_file_type, core_data_file_type;", "type hdcp_data_file, file_type, data_file_type;"},
          {"sepolicy/file_contexts", "/data/hdcp(/.*)?", "/data/vendor/hdcp(/.*)?"}},
         {"launch-30: the expected conflict (the key folder) did not occur: neverallow public/domain.te:826: hdcp_service hdcp_data_file:file",
          "launch-30: the expected conflict (the key folder) did not occur: neverallow public/domain.te:856: hdcp_service hdcp_data_file:dir"}},
        {"nothing changed", "launch-30", {}, {}},
    });
    // clang-format on
}

}  // namespace
