// The host tools as a person runs them: keyvault (inside the device-file-system
// sandbox as uid 1000, with the stand-ins' state in the sandbox's /tmp) and
// keyvault-keygen with the key-material generator of the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "keyvault_test_util.h"

using namespace handset_test;
using namespace keyvault_test;

namespace {

std::string test_set() { return source_dir() + "/hdcpkey/keymaterial/test-only"; }

bool builds_test_set() {
    std::string id = key_material_fields(test_set() + ".keymaterial")["g_hdcp_live_key_id"];
    return uuid_digits(id) == hex(bytes(g_hdcp_live_key_id, 16));
}

// Runs a shell script in a fresh sandbox as uid 1000 with the test set seeded
// for that user: $KV runs keyvault, $KEYGEN keyvault-keygen, $SET is the
// test set's path without its extension; $TRACED before a program of the
// build has its file-changing calls traced into /tmp/trace
// (crash_at_preload.cc), HANDSET_REFUSE left to the sandbox.
ProcessResult in_device(const std::string &script) {
    std::vector<std::string> argv = sandbox_prefix(true);
    std::string setup =
        "export HANDSET_ROOT=/tmp/root; $KEYGEN seed $SET.keymaterial $SET.devicekeys >/dev/null"
        " || exit 99; ";
    argv.insert(argv.end(), {"/bin/sh", "-c", setup + script});
    const std::string preload = binary_dir() + "/lib/libkeyvault_crash_at.so";
    const std::string traced = "env -u HANDSET_REFUSE HANDSET_CALL_TRACE=/tmp/trace " +
                               (emulator_prefix().empty() ? "LD_PRELOAD=" + preload
                                                          : "QEMU_SET_ENV=LD_PRELOAD=" + preload);
    return run_process(
        argv, {"KV=" + program_command("keyvault"), "KEYGEN=" + program_command("keyvault-keygen"),
               "SET=" + test_set(), "TRACED=" + traced});
}

// A mistake in the arguments: first a line naming it, then the usage, exit 2.
TEST(KeyvaultTool, HelpAndBadArguments) {
    ProcessResult r = run_program("keyvault", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: keyvault COMMAND"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        const char *line;
    };
    // clang-format off
    const std::vector<Case> bad = {
        {{},                       "keyvault: no command given\n"},
        {{"frob"},                 "keyvault: unknown command 'frob'\n"},
        {{"read", "--shwo"},       "keyvault: read: unknown option '--shwo'\n"},
        {{"read", "--show", "x"},  "keyvault: read: unexpected 'x'\n"},
        {{"wrap", "x"},            "keyvault: wrap: unexpected 'x'\n"},
        {{"provision"},            "keyvault: provision: FILE is missing\n"},
        {{"verify", "a", "b"},     "keyvault: verify: unexpected 'b'\n"},
    };
    // clang-format on
    for (const Case &c : bad) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessResult b = run_program("keyvault", c.args);
        EXPECT_EQ(b.status, 2);
        EXPECT_EQ(b.out, "");
        EXPECT_EQ(b.err.rfind(std::string(c.line) + "usage: keyvault COMMAND\n", 0), 0u) << b.err;
    }
}

TEST(KeyvaultTool, ReadShowsAFingerprintUnlessAsked) {
    if (!builds_test_set()) GTEST_SKIP() << "this build compiles other key material";
    auto device = key_material_fields(test_set() + ".devicekeys");
    std::string lc128 = unhex(device["lc128_live"]);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(lc128.data(), lc128.size(), digest, &n, EVP_sha256(), NULL);
    ProcessResult r = in_device(
        "$KV read; echo \"status $?\"; $KV read --show; mkdir -p /tmp/root/secure-mode;"
        "echo mode=0 > /tmp/root/secure-mode/control; $KV read --show;"
        "echo open_session_fail=1 > /tmp/root/credential-manager/control; $KV read;"
        "echo \"status $?\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "lc128 fingerprint sha256:" + hex(std::string(reinterpret_cast<char *>(digest), 8)) +
                  "\nstatus 0\nlc128 " + device["lc128_live"] + "\nlc128 " + device["lc128_debug"] +
                  "\nstatus 1\n");
    EXPECT_NE(r.err.find("keyvault: read failed: 10 (CredMgr_OpenSession failed)\n"),
              std::string::npos)
        << r.err;
}

TEST(KeyvaultTool, WrapUnwrapRoundTrip) {
    ProcessResult r = in_device(
        "printf 'lc128-of-ten' > /data/hdcp/lc128.dat; $KV wrap && $KV unwrap &&"
        " od -An -c /data/hdcp/lc128_decryption.dat && stat -c %s /data/hdcp/lc128_encryption.dat"
        " && cmp -s /data/hdcp/lc128.dat /data/hdcp/lc128_encryption.dat; echo \"differs $?\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrapped /data/hdcp/lc128_encryption.dat\n"
              "unwrapped /data/hdcp/lc128_decryption.dat\n"
              "   l   c   1   2   8   -   o   f   -   t   e   n  \\0  \\0  \\0  \\0\n"
              "16\n"
              "differs 1\n");
}

// The way each wrap takes, seen in its calls on /data/hdcp: the new file
// unnamed, then linked and renamed over the key file. Where the environment
// refuses a link (HANDSET_REFUSE), each process tries it once and names its
// file from the creation instead; where it refuses setattr, the wrap over an
// existing key file writes it in place.
TEST(KeyvaultTool, WrapsTakeTheWayTheEnvironmentLeaves) {
    ProcessResult r = in_device(
        "printf 'lc128-of-ten' > /data/hdcp/lc128.dat; for i in 1 2; do"
        " $TRACED $KV wrap >/dev/null || exit; echo end >> /tmp/trace; done; cat /tmp/trace");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dir = "/data/hdcp/";
    const std::string named = dir + "lc128_encryption.dat.tmp-";
    std::vector<std::string> ways(1);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::string step;
        if (line == "end") {
            ways.emplace_back();
        } else if (line == "create " + dir + "./(unnamed)") {
            step = "unnamed";
        } else if (line.rfind("create " + named, 0) == 0) {
            step = "named";
        } else if (line.rfind("link /proc/self/fd/", 0) == 0) {
            step = "link";
        } else if (line.rfind("rename " + named, 0) == 0) {
            step = "rename";
        } else if (line == "write " + dir + "lc128_encryption.dat") {
            step = "in-place";
        }
        if (!step.empty()) ways.back() += (ways.back().empty() ? "" : " ") + step;
    }
    const char *env = getenv("HANDSET_REFUSE");
    const std::string refused = env != nullptr ? env : "";
    struct Case {
        const char *refused;
        std::vector<std::string> ways;  // the first wrap's, the second's, then nothing
    };
    // clang-format off
    const Case cases[] = {
        {"",        {"unnamed link rename",       "unnamed link rename",       ""}},
        {"link",    {"unnamed link named rename", "unnamed link named rename", ""}},
        {"setattr", {"unnamed link rename",       "unnamed in-place",          ""}},
    };
    // clang-format on
    bool known = false;
    for (const Case &c : cases) {
        if (refused != c.refused) continue;
        known = true;
        EXPECT_EQ(ways, c.ways) << r.out;
    }
    EXPECT_TRUE(known) << "no case for HANDSET_REFUSE=" << refused;
}

TEST(KeyvaultTool, FailuresShowTheCodeAndItsMeaning) {
    ProcessResult r = in_device(
        "$KV unwrap; echo \"status $?\"; printf '%017d' 0 > /data/hdcp/lc128.dat; $KV wrap;"
        "echo \"status $?\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status 1\nstatus 1\n");
    EXPECT_NE(r.err.find("keyvault: unwrap failed: 4 (file error under /data/hdcp)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("keyvault: wrap failed: 3 (bad argument, or a source file over 16 "
                         "bytes)\n"),
              std::string::npos)
        << r.err;
}

// A file error names the path the tool finds failing and why (the library's
// code and log lines say only "file error").
TEST(KeyvaultTool, FileErrorsNameThePathAndWhy) {
    struct Case {
        const char *script;
        const char *line;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"$KV unwrap",                                                         "keyvault: /data/hdcp/lc128_encryption.dat: No such file or directory\n"},
        {"printf x > /data/hdcp/lc128.dat; chmod 0 /data/hdcp/lc128.dat; $KV wrap", "keyvault: /data/hdcp/lc128.dat: Permission denied\n"},
        {"printf x > /data/hdcp/lc128.dat; chmod 555 /data/hdcp; $KV wrap",    "keyvault: /data/hdcp: Permission denied\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = in_device(c.script);
        SCOPED_TRACE(c.script);
        EXPECT_EQ(r.status, 1);
        size_t at = r.err.find("keyvault: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n', at) + 1).find(c.line), 0u) << r.err;
    }
}

// Outside the sandbox there is no /data/hdcp: the tool says where it is.
TEST(KeyvaultTool, WrapOutsideTheSandboxSaysWhereToRunIt) {
    if (access("/data/hdcp", F_OK) == 0) GTEST_SKIP() << "this machine has a /data/hdcp";
    TempRoot root;
    ProcessResult r = run_program("keyvault", {"wrap"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("keyvault: wrap failed: 4 (file error under /data/hdcp)\n"
                         "keyvault: /data/hdcp: No such file or directory; /data/hdcp exists "
                         "only inside scripts/sandbox-run: " +
                         source_dir() + "/scripts/sandbox-run --bind " + binary_dir() + " -- " +
                         program_path("keyvault") + " wrap\n"),
              std::string::npos)
        << r.err;
}

// A full /data/hdcp: the tool names the folder and the reason.
TEST(KeyvaultTool, AFullDiskIsSaid) {
    std::vector<std::string> argv = {source_dir() + "/scripts/sandbox-run",
                                     "--hdcp-size",
                                     "8192",
                                     "--bind",
                                     binary_dir(),
                                     "--ro-bind",
                                     source_dir(),
                                     "--"};
    argv.insert(argv.end(),
                {"/bin/sh", "-c",
                 "export HANDSET_ROOT=/tmp/root; $KEYGEN seed $SET.keymaterial $SET.devicekeys"
                 " >/dev/null || exit 99; printf 'lc128-of-ten' > /data/hdcp/lc128.dat;"
                 "head -c 4096 /dev/zero > /data/hdcp/filler; $KV wrap; echo \"status $?\";"
                 "ls /data/hdcp"});
    ProcessResult r =
        run_process(argv, {"KV=" + program_command("keyvault"),
                           "KEYGEN=" + program_command("keyvault-keygen"), "SET=" + test_set()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status 1\nfiller\nlc128.dat\n");
    EXPECT_NE(r.err.find("keyvault: wrap failed: 4 (file error under /data/hdcp)\n"
                         "keyvault: /data/hdcp: No space left on device\n"),
              std::string::npos)
        << r.err;
}

// The command that seeds the credential manager with the build's key
// material, as the tool prints it for uid.
std::string seed_advice(const std::string &uid) {
    return "keyvault: the credential manager holds no device key for uid " + uid +
           "; seed it: " + program_path("keyvault-keygen") + " seed " + test_set() +
           ".keymaterial " + test_set() + ".devicekeys --user " + uid + "\n";
}

// Before any seed the credential manager holds nothing for the user: read,
// wrap and unwrap name the uid and the command that seeds it; a request that
// fails for another reason gets no such advice.
TEST(KeyvaultTool, BeforeAnySeedTheToolSaysHowToSeed) {
    if (!builds_test_set()) GTEST_SKIP() << "this build compiles other key material";
    struct Case {
        const char *script;
        const char *command;
        bool advised;
    };
    const char kFiles[] =
        "printf 'lc128-of-ten' > /data/hdcp/lc128.dat;"
        "printf '0123456789abcdef' > /data/hdcp/lc128_encryption.dat;";
    // clang-format off
    const std::vector<Case> cases = {
        {"export HANDSET_ROOT=/tmp/fresh; $KV read",                                                     "read",   true},
        {"export HANDSET_ROOT=/tmp/fresh; $KV wrap",                                                     "wrap",   true},
        {"export HANDSET_ROOT=/tmp/fresh; $KV unwrap",                                                   "unwrap", true},
        {"export HANDSET_ROOT=/tmp/other; $KEYGEN seed $SET.keymaterial $SET.devicekeys --user 5 >/dev/null; $KV read", "read", true},
        {"mkdir -p /tmp/root/credential-manager; echo get_credential_fail=1 > /tmp/root/credential-manager/control; $KV read", "read", false},
        {"mkdir -p /tmp/root/credential-manager; echo get_credential_fail=1 > /tmp/root/credential-manager/control; $KV wrap", "wrap", false},
        {": > /tmp/file; export HANDSET_ROOT=/tmp/file/root; $KV read",                              "read",   false},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r = in_device(std::string(kFiles) + c.script);
        SCOPED_TRACE(c.script);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("keyvault: ") + c.command +
                             " failed: 11 (CredMgr_GetCredential failed)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(seed_advice("1000")) != std::string::npos, c.advised) << r.err;
    }
}

// Every command a tool's hint suggests works when pasted into the same
// shell: each is taken from what the tool printed and run there.
TEST(KeyvaultTool, EveryHintWorksWhenPasted) {
    if (!builds_test_set()) GTEST_SKIP() << "this build compiles other key material";
    // The hints name this build's programs by path; ARM ones run here only
    // through the emulator, so a pasted one could not start.
    if (!emulator_prefix().empty()) GTEST_SKIP() << "the hints name programs of another machine";
    struct Case {
        const char *script;  // prints the hint to /tmp/err, pastes it, runs again
        std::string out;
    };
    // The hint is the text after its marker on the tool's last line.
    const std::string paste =
        " 2>/tmp/err; hint=$(sed -n 's/^keyvault: .*; seed it: //p' /tmp/err);"
        " [ -n \"$hint\" ] || { cat /tmp/err >&2; exit 98; }; eval \"$hint\" >/dev/null || exit "
        "97;";
    // clang-format off
    const std::vector<Case> cases = {
        {"export HANDSET_ROOT=/tmp/fresh; $KV read", ""},
        {"export HANDSET_ROOT=/tmp/fresh; printf 'lc128-of-ten' > /data/hdcp/lc128.dat; $KV wrap", "wrapped /data/hdcp/lc128_encryption.dat\n"},
        {"export HANDSET_ROOT=/tmp/fresh; printf '0123456789abcdef' > /data/hdcp/lc128_encryption.dat; $KV unwrap", "unwrapped /data/hdcp/lc128_decryption.dat\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const std::string command =
            std::string(c.script).substr(std::string(c.script).rfind("$KV"));
        ProcessResult r = in_device(c.script + paste + command);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.out.empty()) {
            EXPECT_EQ(r.out.rfind("lc128 fingerprint sha256:", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }

    // Outside the sandbox: the command that runs the tool inside it. There
    // it finds /data/hdcp (and, in a fresh sandbox, no lc128.dat yet).
    if (access("/data/hdcp", F_OK) == 0) return;
    TempRoot root;
    ProcessResult outside = run_program("keyvault", {"wrap"});
    const std::string marker = "exists only inside scripts/sandbox-run: ";
    size_t at = outside.err.find(marker);
    ASSERT_NE(at, std::string::npos) << outside.err;
    std::string hint = outside.err.substr(at + marker.size());
    hint = hint.substr(0, hint.find('\n'));
    ProcessResult pasted = run_process({"/bin/sh", "-c", hint});
    EXPECT_EQ(pasted.status, 1) << pasted.err;
    EXPECT_EQ(pasted.err.find("exists only inside"), std::string::npos) << pasted.err;
    EXPECT_NE(pasted.err.find("keyvault: /data/hdcp/lc128.dat: No such file or directory\n"),
              std::string::npos)
        << pasted.err;
}

TEST(KeyvaultTool, ProvisionAndVerify) {
    ProcessResult r = in_device(
        "printf 'hdcp-keys' > /tmp/k; printf 'other' > /tmp/o; : > /tmp/empty;"
        "$KV provision /tmp/k; $KV verify /tmp/k; $KV verify /tmp/o; echo \"status $?\";"
        "$KV provision /tmp/empty; echo \"status $?\"; $KV verify /tmp/missing;"
        "echo \"status $?\"; $KV provision /tmp; echo \"status $?\";"
        "echo device_close_fail=1 > /tmp/root/asb-tee/control;"
        "$KV verify /tmp/k; echo \"status $?\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "provision: 9 bytes provisioned\nverify: 9 bytes verified\nstatus 1\nstatus 1\n"
              "status 2\nstatus 2\nstatus 1\n");
    for (const char *line : {"keyvault: verify failed: 103 (status of the trusted application)\n",
                             "keyvault: provision failed: 3 (bad argument (empty key material))\n",
                             "keyvault: cannot open /tmp/missing: No such file or directory\n",
                             "keyvault: cannot read /tmp: Is a directory\n",
                             "keyvault: verify failed: 7 (closing the TEE failed, or the trusted "
                             "application answered 7: it may be either)\n"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
}

// The trusted application's status is passed through as it is, so it may
// equal one of the library's own codes: the tool says which it can be.
TEST(KeyvaultTool, TrustedApplicationStatusThatLooksLikeALibraryCode) {
    struct Case {
        const char *ta_status;
        const char *line;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"3",   "keyvault: verify failed: 3 (status of the trusted application)\n"},
        {"7",   "keyvault: verify failed: 7 (closing the TEE failed, or the trusted application answered 7: it may be either)\n"},
        {"-1",  "keyvault: verify failed: -1 (no status came back from the trusted application, or it answered -1: it may be either)\n"},
        {"104", "keyvault: verify failed: 104 (status of the trusted application)\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ProcessResult r =
            in_device(std::string("printf 'hdcp-keys' > /tmp/k; mkdir -p /tmp/root/asb-tee;"
                                  "echo ta_status=") +
                      c.ta_status + " > /tmp/root/asb-tee/control; $KV verify /tmp/k");
        EXPECT_EQ(r.status, 1) << c.ta_status << r.err;
        EXPECT_EQ(r.err.substr(r.err.find("keyvault: ")), c.line) << r.err;
    }
}

TEST(Keygen, GeneratesAConsistentSetAndNeverOverwrites) {
    TempDir dir;
    const std::string m = dir.path() + "/new.keymaterial";
    const std::string d = dir.path() + "/new.devicekeys";
    ProcessResult r = run_program("keyvault-keygen", {"generate", m, d});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto material = key_material_fields(m);
    auto device = key_material_fields(d);
    EXPECT_EQ(material.size(), 5u);
    EXPECT_EQ(device.size(), 4u);
    EXPECT_EQ(material["access_string"].size(), 5u);
    EXPECT_EQ(material["g_hdcp_live_key_id"][14], '4') << "a version 4 UUID";
    EXPECT_EQ(hex(aes(true, unhex(device["live_device_key"]), unhex(device["lc128_live"]))),
              material["_LC128_Live_Live"]);
    EXPECT_EQ(hex(aes(true, unhex(device["debug_device_key"]), unhex(device["lc128_debug"]))),
              material["_LC128_Test_Debug"]);
    r = run_program("keyvault-keygen", {"check", m, d});
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string before = read_file(m);
    r = run_program("keyvault-keygen", {"generate", m, d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(m), before);

    // A wrapped block that does not belong to the device keys.
    std::string tampered = before;
    size_t at = tampered.find("_LC128_Live_Live=") + 17;
    tampered[at] = tampered[at] == '0' ? '1' : '0';
    write_file(m, tampered);
    r = run_program("keyvault-keygen", {"check", m, d});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("_LC128_Live_Live does not unwrap to lc128_live"), std::string::npos);
}

TEST(Keygen, SeedsTheCredentialStoreOnceForEachUser) {
    TempRoot root;
    const std::string m = test_set() + ".keymaterial";
    const std::string d = test_set() + ".devicekeys";
    ASSERT_EQ(
        run_program("keyvault-keygen", {"seed", m, d, "--user", "0", "--user", "1000"}).status, 0);
    ASSERT_EQ(run_program("keyvault-keygen", {"seed", m, d, "--user", "1000"}).status, 0);
    std::string store = root.read("credential-manager/credentials");
    auto material = key_material_fields(m);
    auto device = key_material_fields(d);
    const std::string access = material["access_string"];
    EXPECT_EQ(store, std::string(kAppId) + " 0 " + material["g_hdcp_live_key_id"] + " " + access +
                         " " + device["live_device_key"] + "\n" + kAppId + " 0 " +
                         material["g_hdcp_debug_key_id"] + " " + access + " " +
                         device["debug_device_key"] + "\n" + kAppId + " 1000 " +
                         material["g_hdcp_live_key_id"] + " " + access + " " +
                         device["live_device_key"] + "\n" + kAppId + " 1000 " +
                         material["g_hdcp_debug_key_id"] + " " + access + " " +
                         device["debug_device_key"] + "\n");
    EXPECT_EQ(run_program("keyvault-keygen", {"seed", m, d, "--user", "x"}).status, 2);
    EXPECT_EQ(run_program("keyvault-keygen", {"seed", m}).status, 2);
}

// A mistake in the arguments, or a KEY_MATERIAL or DEVICE_KEYS that cannot
// be read: one line naming it (with the usage after a mistake in the
// arguments), exit 2, nothing written.
TEST(Keygen, MistakesAreNamedInOneLine) {
    TempRoot root;
    TempDir dir;
    const std::string m = test_set() + ".keymaterial";
    const std::string d = test_set() + ".devicekeys";
    const std::string usage = "usage: keyvault-keygen generate";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        bool with_usage;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{},                                     "no command given", true},
        {{"frob", m, d},                         "unknown command 'frob'", true},
        {{"seed", m},                            "seed: KEY_MATERIAL and DEVICE_KEYS are both needed", true},
        {{"seed", m, d, "--user"},               "seed: --user takes a UID", true},
        {{"seed", m, d, "--usr", "5"},           "seed: unknown option '--usr'", true},
        {{"check", m, d, "x"},                   "check: unexpected 'x'", true},
        {{"generate", dir.path() + "/n.km", dir.path() + "/n.dk", "--label"}, "generate: --label takes one TEXT", true},
        {{"generate", dir.path() + "/n.km", dir.path() + "/n.dk", "--label", "x\nsecond line"}, "--label: a label is one line (it holds a line break)", false},
        {{"generate", dir.path() + "/n.km", dir.path() + "/n.dk", "--label", "x\r"}, "--label: a label is one line (it holds a line break)", false},
        {{"seed", "/nonexistent", d},            "cannot read /nonexistent: No such file or directory", false},
        {{"seed", m, "/tmp"},                    "cannot read /tmp: Is a directory", false},
        {{"check", "/nonexistent", d},           "cannot read /nonexistent: No such file or directory", false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessResult r = run_program("keyvault-keygen", c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string line = "keyvault-keygen: " + c.err + "\n";
        if (c.with_usage) {
            EXPECT_EQ(r.err.rfind(line + usage, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, line);
        }
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(root.read("credential-manager/credentials"), "");
}

// A uid is a decimal number from 0 to 4294967294 ((uid_t)-1 is no user); the
// store holds it as the library's user text shows it.
TEST(Keygen, SeedTakesOnlyAUidInRange) {
    TempRoot root;
    const std::string m = test_set() + ".keymaterial";
    const std::string d = test_set() + ".devicekeys";
    // clang-format off
    const std::vector<std::string> refused = {"-1", "4294967295", "99999999999", "18446744073709551617", "+5", " 5", "1e3", ""};
    // clang-format on
    for (const std::string &uid : refused) {
        ProcessResult r = run_program("keyvault-keygen", {"seed", m, d, "--user", uid});
        EXPECT_EQ(r.status, 2) << uid;
        EXPECT_EQ(r.err, "keyvault-keygen: --user " + uid + ": not a uid (0 to 4294967294)\n");
        EXPECT_EQ(root.read("credential-manager/credentials"), "") << uid;
    }
    ASSERT_EQ(
        run_program("keyvault-keygen", {"seed", m, d, "--user", "4294967294", "--user", "007"})
            .status,
        0);
    std::string store = root.read("credential-manager/credentials");
    EXPECT_NE(store.find(std::string(kAppId) + " 4294967294 "), std::string::npos) << store;
    EXPECT_NE(store.find(std::string(kAppId) + " 7 "), std::string::npos) << store;
    EXPECT_EQ(store.find(" 007 "), std::string::npos) << store;
}

const int kCrashed = 86;

// The environment entries that preload the crash library (crash_at_preload.cc)
// into a program of the build, after env.
std::vector<std::string> preloaded(std::vector<std::string> env) {
    const std::string lib = binary_dir() + "/lib/libkeyvault_crash_at.so";
    env.push_back(emulator_prefix().empty() ? "LD_PRELOAD=" + lib
                                            : "QEMU_SET_ENV=LD_PRELOAD=" + lib);
    return env;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A crash at each call of a provision that changes a file, one process each,
// until a run gets through: the store is the previous key material or the
// whole new one, never empty; beside it stays at most a temporary named once
// whole; no lock is taken on the store's folder.
TEST(TeeStore, ACrashAtAnyCallLeavesThePreviousOrTheWholeNewKeyMaterial) {
    TempRoot root;
    TempDir files;
    const std::string keys = files.path() + "/keys";
    const std::string locks = files.path() + "/locks";
    const std::string kOldKeys = "previous hdcp key material";
    const std::string kNewKeys = "new hdcp key material";
    write_file(keys, kNewKeys);
    const std::string store = root.path() + "/asb-tee/dudadida.keys";
    for (bool provisioned : {true, false}) {
        SCOPED_TRACE(provisioned ? "over a store" : "a first store");
        int crashes = 0;
        bool done = false;
        for (int n = 1; n < 400 && !done; n++) {
            SCOPED_TRACE("crash at call " + std::to_string(n));
            remove_tree(root.path() + "/asb-tee");
            if (provisioned) root.write("asb-tee/dudadida.keys", kOldKeys);
            ProcessResult r = run_program("keyvault", {"provision", keys},
                                          preloaded({"HANDSET_CRASH_AT=" + std::to_string(n),
                                                     "HANDSET_LOCK_RECORD=" + locks}));
            const std::string now = read_file(store);
            if (r.status == kCrashed) {
                crashes++;
                if (provisioned) {
                    EXPECT_TRUE(now == kOldKeys || now == kNewKeys) << "left: " << now;
                } else if (exists(store)) {
                    EXPECT_EQ(now, kNewKeys);
                }
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(now, kNewKeys);
                done = true;
            }
            for (const std::string &name : list_dir(root.path() + "/asb-tee")) {
                if (name == "dudadida.keys" || name == "calls") continue;
                EXPECT_FALSE(done) << "a provision that got through left " << name;
                EXPECT_EQ(name.rfind("dudadida.keys.tmp-", 0), 0u) << name;
                EXPECT_EQ(read_file(root.path() + "/asb-tee/" + name), kNewKeys) << name;
            }
        }
        EXPECT_TRUE(done) << "no run got through";
        EXPECT_GE(crashes, 5) << "too few calls counted";
    }
    std::istringstream locked(read_file(locks));
    std::string line;
    while (std::getline(locked, line)) {
        EXPECT_EQ(line.find(root.path() + "/asb-tee"), std::string::npos) << "locked " << line;
    }
}

// Starts a program of the build with env added; its output goes nowhere.
pid_t start_program(const std::string &name, const std::vector<std::string> &args,
                    const std::vector<std::string> &env) {
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(program_path(name));
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; ++e) envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool wait_file(const std::string &path) {
    for (int i = 0; i < 60000 && !exists(path); i++) usleep(1000);
    return exists(path);
}

// Two provisions of different processes, both stopped just before their
// renames (each has written its key material), then let go one after the
// other: both answer 0, and the store holds the last one's key material whole.
TEST(TeeStore, TwoProvisionsStoppedBeforeTheirRenamesEachLandWhole) {
    for (int last : {0, 1}) {
        SCOPED_TRACE(last == 0 ? "A renames last" : "B renames last");
        TempRoot root;
        TempDir files;
        const std::string keys[2] = {files.path() + "/a", files.path() + "/b"};
        const std::string pause[2] = {files.path() + "/pause-a", files.path() + "/pause-b"};
        const std::string content[2] = {"key material of provision A, the longer one", "of B"};
        write_file(keys[0], content[0]);
        write_file(keys[1], content[1]);
        pid_t pid[2];
        for (int i = 0; i < 2; i++) {
            pid[i] = start_program("keyvault", {"provision", keys[i]},
                                   preloaded({"HANDSET_PAUSE_FILE=" + pause[i]}));
            ASSERT_GT(pid[i], 0);
        }
        for (int i = 0; i < 2; i++) ASSERT_TRUE(wait_file(pause[i] + ".paused"));
        const int first = 1 - last;
        write_file(pause[first] + ".go", "");
        EXPECT_EQ(wait_exit(pid[first]), 0);
        EXPECT_EQ(root.read("asb-tee/dudadida.keys"), content[first]);
        write_file(pause[last] + ".go", "");
        EXPECT_EQ(wait_exit(pid[last]), 0);
        EXPECT_EQ(root.read("asb-tee/dudadida.keys"), content[last]);
        EXPECT_EQ(list_dir(root.path() + "/asb-tee"),
                  (std::vector<std::string>{"calls", "dudadida.keys"}));
    }
}

// A crash at each call of generate that changes a file: never a key-material
// file without its device keys, never a file cut short; the next generate
// refuses only a whole set, and completes a set whose device keys alone were
// linked.
TEST(Keygen, ACrashAtAnyCallLeavesASetTheNextGenerateCanFinish) {
    int crashes = 0;
    int completed = 0;
    bool done = false;
    for (int n = 1; n < 200 && !done; n++) {
        SCOPED_TRACE("crash at call " + std::to_string(n));
        TempDir dir;
        const std::string m = dir.path() + "/new.keymaterial";
        const std::string d = dir.path() + "/new.devicekeys";
        ProcessResult r = run_program("keyvault-keygen", {"generate", m, d},
                                      preloaded({"HANDSET_CRASH_AT=" + std::to_string(n)}));
        const bool has_m = exists(m);
        const bool has_d = exists(d);
        if (r.status != kCrashed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(list_dir(dir.path()),
                      (std::vector<std::string>{"new.devicekeys", "new.keymaterial"}));
            EXPECT_EQ(run_program("keyvault-keygen", {"check", m, d}).status, 0);
            done = true;
            continue;
        }
        crashes++;
        EXPECT_FALSE(has_m && !has_d) << "key material without its device keys";
        if (has_m && has_d) {
            EXPECT_EQ(run_program("keyvault-keygen", {"check", m, d}).status, 0);
        }
        const std::string device_before = has_d ? read_file(d) : "";
        const std::string material_before = has_m ? read_file(m) : "";
        ProcessResult next = run_program("keyvault-keygen", {"generate", m, d});
        if (has_m && has_d) {
            EXPECT_EQ(next.status, 1);
            EXPECT_EQ(read_file(m), material_before);
            EXPECT_EQ(read_file(d), device_before);
            continue;
        }
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(run_program("keyvault-keygen", {"check", m, d}).status, 0);
        if (has_d) {
            completed++;
            EXPECT_NE(next.out.find("completed"), std::string::npos) << next.out;
            EXPECT_EQ(read_file(d), device_before) << "the device keys were replaced";
            EXPECT_EQ(list_dir(dir.path()),
                      (std::vector<std::string>{"new.devicekeys", "new.keymaterial"}));
        }
    }
    EXPECT_TRUE(done) << "no run got through";
    EXPECT_GE(crashes, 10) << "too few calls counted";
    EXPECT_GE(completed, 1) << "no crash left the device keys alone";
}

// The lines of a call trace (crash_at_preload.cc).
struct Trace {
    std::vector<std::string> lines;
    explicit Trace(const std::string &file) {
        std::istringstream in(read_file(file));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    // The index of the first line from `from` on that is `line` or, with a
    // "*" at its end, starts with what comes before it; lines.size() when
    // none is.
    size_t find(const std::string &line, size_t from = 0) const {
        bool prefix = !line.empty() && line.back() == '*';
        const std::string want = prefix ? line.substr(0, line.size() - 1) : line;
        for (size_t i = from; i < lines.size(); i++) {
            if (prefix ? lines[i].compare(0, want.size(), want) == 0 : lines[i] == want) return i;
        }
        return lines.size();
    }
    std::string text() const {
        std::string out;
        for (const std::string &l : lines) out += l + "\n";
        return out;
    }
};

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

// Two generates at once on the same names, the first held just before one
// of its links while the second runs whole: one set is made, whole, and the
// other generate is refused with one line; nothing else is left.
TEST(Keygen, TwoGeneratesAtOnceEndWithOneWholeSet) {
    struct Case {
        const char *held;  // where the first generate waits
        bool first_wins;
        std::string refused;  // the line of the one refused, after "keyvault-keygen: "
    };
    TempDir dir;
    const std::string m = dir.path() + "/new.keymaterial";
    const std::string d = dir.path() + "/new.devicekeys";
    const std::string generated = "generated " + m + " and " + d + "\n";
    // clang-format off
    const Case cases[] = {
        {"link:1", false, d + " was made meanwhile (by another generate?); not overwritten\n"},
        {"link:2", true,  m + " and " + d + " are being written by another generate; not touched\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("first held before ") + c.held);
        for (const std::string &name : list_dir(dir.path()))
            unlink((dir.path() + "/" + name).c_str());
        TempDir files;
        const std::string pause = files.path() + "/pause";
        ProcessResult first;
        std::thread runner([&] {
            first = run_program("keyvault-keygen", {"generate", m, d},
                                preloaded({"HANDSET_PAUSE_FILE=" + pause,
                                           std::string("HANDSET_PAUSE_BEFORE=") + c.held}));
        });
        bool paused = wait_file(pause + ".paused");
        ProcessResult second = run_program("keyvault-keygen", {"generate", m, d});
        write_file(pause + ".go", "");
        runner.join();
        ASSERT_TRUE(paused);
        const ProcessResult &winner = c.first_wins ? first : second;
        const ProcessResult &loser = c.first_wins ? second : first;
        EXPECT_EQ(winner.status, 0) << winner.err;
        EXPECT_EQ(winner.out, generated);
        EXPECT_EQ(loser.status, 1);
        EXPECT_EQ(loser.out, "");
        EXPECT_EQ(loser.err, "keyvault-keygen: " + c.refused);
        EXPECT_EQ(list_dir(dir.path()),
                  (std::vector<std::string>{"new.devicekeys", "new.keymaterial"}));
        ProcessResult check = run_program("keyvault-keygen", {"check", m, d});
        EXPECT_EQ(check.status, 0) << check.err;
    }
}

// With the two files in different folders: each new file is synced before it
// is named, KEY_MATERIAL's folder before DEVICE_KEYS is named (the temporary
// the next generate completes from is durable), DEVICE_KEYS's folder between
// the two links, KEY_MATERIAL's after its link.
TEST(Keygen, GenerateSyncsEachFileAndFolderBeforeTheNextName) {
    TempDir material_dir;
    TempDir device_dir;
    TempDir files;
    const std::string mdir = real_path(material_dir.path());
    const std::string ddir = real_path(device_dir.path());
    const std::string m = mdir + "/new.keymaterial";
    const std::string d = ddir + "/new.devicekeys";
    const std::string trace_file = files.path() + "/trace";
    ProcessResult r = run_program("keyvault-keygen", {"generate", m, d},
                                  preloaded({"HANDSET_CALL_TRACE=" + trace_file}));
    ASSERT_EQ(r.status, 0) << r.err;
    Trace t(trace_file);
    SCOPED_TRACE(t.text());
    const size_t end = t.lines.size();
    const size_t m_synced = t.find("fsync " + m + ".tmp-*");
    const size_t d_synced = t.find("fsync " + d + ".tmp-*");
    const size_t d_linked = t.find("link " + d + ".tmp-*");
    const size_t m_linked = t.find("link " + m + ".tmp-*");
    ASSERT_LT(m_synced, end) << "KEY_MATERIAL's new file is never synced";
    ASSERT_LT(d_synced, end) << "DEVICE_KEYS's new file is never synced";
    ASSERT_LT(d_linked, end);
    ASSERT_LT(m_linked, end);
    EXPECT_LT(t.find("write " + m + ".tmp-*"), m_synced);
    EXPECT_LT(t.find("write " + d + ".tmp-*"), d_synced);
    EXPECT_LT(d_synced, d_linked);
    EXPECT_LT(m_synced, m_linked);
    EXPECT_LT(t.find("fsync " + mdir + "/", m_synced), d_linked)
        << "KEY_MATERIAL's folder is not synced before DEVICE_KEYS is named";
    EXPECT_LT(d_linked, m_linked) << "KEY_MATERIAL is named before DEVICE_KEYS";
    EXPECT_LT(t.find("fsync " + ddir + "/", d_linked), m_linked)
        << "no folder sync between the two links";
    EXPECT_LT(t.find("fsync " + mdir + "/", m_linked), end)
        << "KEY_MATERIAL's folder is not synced after its link";
}

// Where links are refused (a policy that grants no link), generate fails
// with one line and leaves nothing, over an empty folder and with neither
// name made.
TEST(Keygen, ARefusedLinkFailsClearlyAndLeavesNothing) {
    for (int nth : {1, 2}) {
        SCOPED_TRACE("link " + std::to_string(nth) + " refused");
        TempDir dir;
        const std::string m = dir.path() + "/new.keymaterial";
        const std::string d = dir.path() + "/new.devicekeys";
        ProcessResult r = run_program(
            "keyvault-keygen", {"generate", m, d},
            preloaded({"HANDSET_FAIL_CALL=link", "HANDSET_FAIL_ERRNO=" + std::to_string(EACCES),
                       "HANDSET_FAIL_NTH=" + std::to_string(nth)}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "keyvault-keygen: cannot create " + (nth == 1 ? d : m) +
                             ": Permission denied (the system refuses links here)\n");
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
    }
}

// A store that exists but cannot be read is not taken as empty: nothing is
// seeded, one line names it and why, and it stays as it was.
TEST(Keygen, SeedLeavesAStoreItCannotReadAsItWas) {
    ProcessResult r = in_device(
        "S=/tmp/root/credential-manager/credentials; echo 'other.app 7 00 abcde 11' >> $S;"
        "cp $S /tmp/before; chmod 200 $S; $KEYGEN seed $SET.keymaterial $SET.devicekeys --user 5;"
        "echo \"status $?\"; chmod 600 $S; cmp $S /tmp/before && echo same;"
        "ls /tmp/root/credential-manager");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status 1\nsame\ncredentials\n");
    EXPECT_EQ(r.err,
              "keyvault-keygen: nothing seeded: cannot read "
              "/tmp/root/credential-manager/credentials: Permission denied\n");

    TempRoot root;
    ASSERT_EQ(mkdir((root.path() + "/credential-manager").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root.path() + "/credential-manager/credentials").c_str(), 0700), 0);
    ProcessResult f = run_program(
        "keyvault-keygen", {"seed", test_set() + ".keymaterial", test_set() + ".devicekeys"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "keyvault-keygen: nothing seeded: cannot read " + root.path() +
                         "/credential-manager/credentials: Is a directory\n");
}

// The stores replaced whole (the TEE stand-in's key material by provision,
// the credential store by seed): the new file synced before its rename, the
// folder after it; a failed rename leaves the old store and no temporary; a
// refused link changes nothing of that.
TEST(Keygen, StoresAreSyncedAndAFailedRenameLeavesNoTemporary) {
    struct Case {
        const char *name;
        const char *program;
        std::vector<std::string> args;
        const char *store;
        const char *failure;
    };
    TempDir files;
    const std::string keys = files.path() + "/keys";
    write_file(keys, "hdcp key material");
    const std::vector<Case> cases = {
        {"provision",
         "keyvault",
         {"provision", keys},
         "asb-tee/dudadida.keys",
         "keyvault: provision failed: 104 (status of the trusted application)\n"},
        {"seed",
         "keyvault-keygen",
         {"seed", test_set() + ".keymaterial", test_set() + ".devicekeys"},
         "credential-manager/credentials",
         "keyvault-keygen: nothing seeded: cannot write "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const std::string store = real_path(root.path()) + "/" + c.store;
        const std::string folder = store.substr(0, store.rfind('/'));
        root.write(c.store, "old store\n");
        const std::string trace_file = files.path() + "/trace-" + c.name;
        ProcessResult r =
            run_program(c.program, c.args, preloaded({"HANDSET_CALL_TRACE=" + trace_file}));
        ASSERT_EQ(r.status, 0) << r.err;
        Trace t(trace_file);
        SCOPED_TRACE(t.text());
        const size_t end = t.lines.size();
        const size_t renamed = t.find("rename " + folder + "/*");
        ASSERT_LT(renamed, end);
        EXPECT_NE(t.lines[renamed].find(" " + store), std::string::npos) << t.lines[renamed];
        // The new file: the first written in the folder that is not its
        // record of calls.
        size_t written = t.find("write " + folder + "/*");
        while (written < end && t.lines[written] == "write " + folder + "/calls") {
            written = t.find("write " + folder + "/*", written + 1);
        }
        ASSERT_LT(written, end);
        const std::string file = t.lines[written].substr(6);
        EXPECT_LT(t.find("fsync " + file), renamed)
            << "the new file is not synced before its rename";
        EXPECT_LT(t.find("fsync " + folder + "/", renamed), end)
            << "the folder is not synced after the rename";

        root.write(c.store, "old store\n");
        ProcessResult failed =
            run_program(c.program, c.args, preloaded({"HANDSET_FAIL_CALL=rename"}));
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find(c.failure), std::string::npos) << failed.err;
        EXPECT_EQ(root.read(c.store), "old store\n");
        for (const std::string &name : list_dir(folder)) {
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left " << name;
        }

        // Where links are refused, the store is still replaced whole.
        ProcessResult refused = run_program(
            c.program, c.args,
            preloaded({"HANDSET_FAIL_CALL=link", "HANDSET_FAIL_ERRNO=" + std::to_string(EACCES)}));
        EXPECT_EQ(refused.status, 0) << refused.err;
        EXPECT_NE(root.read(c.store), "old store\n");
        for (const std::string &name : list_dir(folder)) {
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left " << name;
        }
    }
}

// The build's generator turns a key-material file into the library's source.
TEST(KeyMaterialSource, GeneratedFromTheFileAndDeviceKeysRefused) {
    TempDir dir;
    const std::string gen = source_dir() + "/hdcpkey/keymaterial/gen-keymaterial.sh";
    const std::string out = dir.path() + "/key_material.cc";
    ProcessResult r = run_process({"/bin/sh", gen, test_set() + ".keymaterial", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string code = read_file(out);
    auto material = key_material_fields(test_set() + ".keymaterial");
    std::string wrapped = material["_LC128_Live_Live"];
    EXPECT_NE(code.find("_LC128_Live_Live[16] = {0x" + wrapped.substr(0, 2) + ", 0x" +
                        wrapped.substr(2, 2)),
              std::string::npos)
        << code;
    EXPECT_EQ(code.find("device_key"), std::string::npos);

    const std::string good = read_file(test_set() + ".keymaterial");
    struct Bad {
        std::string content;
        std::string reason;
    };
    const Bad bad[] = {
        {good + "live_device_key=00112233445566778899aabbccddeeff\n", "carries device keys"},
        {good + "access_string=abcd\n", "access_string must be 5"},
        {good + "access_string=ab cd\n", "access_string must be 5"},
        {good + "_LC128_Test_Debug=0011\n", "_LC128_Test_Debug must be 16 bytes"},
        {good + "g_hdcp_live_key_id=zz112233445566778899aabbccddeeff\n", "g_hdcp_live_key_id must"},
        {"", "must be"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.reason);
        write_file(dir.path() + "/bad.keymaterial", b.content);
        remove(out.c_str());
        ProcessResult e = run_process({"/bin/sh", gen, dir.path() + "/bad.keymaterial", out});
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(e.err.find(b.reason), std::string::npos) << e.err;
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
}

}  // namespace
