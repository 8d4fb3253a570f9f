// Provisioning and verification through the TEE stand-in and its trusted
// application "dudadida", with the recorded TEE calls.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <thread>

#include "asb_tee.h"
#include "keyvault_test_util.h"

using handset_test::LogCapture;
using namespace keyvault_test;

namespace {

// kDataHex must stay the hex spelling of kData, because execute() writes it into the expected
// parameter text of the recorded command call.
const uint8_t kData[] = {'h', 'd', 'c', 'p', '!'};
const char kDataHex[] = "6864637021";

// The recorded TEE calls. The "Left" variants are failed steps that still set their handle ("live"
// rather than 0); the cases below expect the matching close after them, while a failure that
// leaves 0 gets no close.
const char kInit[] = "TEE_DeviceInit reserved=0 -> 0 device=live";
const char kInitFailed[] = "TEE_DeviceInit reserved=0 -> -1 device=0";
const char kInitFailedLeft[] = "TEE_DeviceInit reserved=0 -> -1 device=live";
const char kOpen[] = "TEE_DeviceOpen device=live -> 0";
const char kOpenFailed[] = "TEE_DeviceOpen device=live -> -1";
const char kApp[] = "TEE_SessionInitApp device=live app=\"dudadida\" -> 0 session=live";
const char kAppFailed[] = "TEE_SessionInitApp device=live app=\"dudadida\" -> -1 session=0";
const char kAppFailedLeft[] = "TEE_SessionInitApp device=live app=\"dudadida\" -> -1 session=live";
const char kSession[] = "TEE_SessionOpen_v2 session=live arg=1024 -> 0";
const char kSessionFailed[] = "TEE_SessionOpen_v2 session=live arg=1024 -> -1";
const char kSessionClose[] = "TEE_SessionClose session=live -> 0";
const char kSessionCloseFailed[] = "TEE_SessionClose session=live -> -1";
const char kDeviceClose[] = "TEE_DeviceClose device=live -> 0";
const char kDeviceCloseFailed[] = "TEE_DeviceClose device=live -> -1";

// Builds the expected command call. Only the command number and the result text vary, and the four
// parameters stay fixed. For example, execute(17, "-12 status=0") ends with
// "params=2:5,3:6864637021,2:4,4:status -> -12 status=0".
std::string execute(int command, const std::string &result) {
    return "TEE_CommandUtil_ExecuteCommand session=live command=" + std::to_string(command) +
           " count=4 params=2:5,3:" + kDataHex + ",2:4,4:status -> " + result;
}

class Tee : public StandIns {};

// Argument checks come before any TEE call or log line, and both entry points share them.
TEST_F(Tee, BadArgumentsTouchNothing) {
    LogCapture log;
    for (auto fn : {lib_Devevi_Provision, lib_Devevi_Verify}) {
        // A null pointer or a zero length answers 3, while a negative length answers -1.
        EXPECT_EQ(fn(NULL, 0), 3);
        EXPECT_EQ(fn(NULL, 5), 3);
        EXPECT_EQ(fn(kData, 0), 3);
        EXPECT_EQ(fn(kData, -1), -1);
        // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not
        // fit an int.
        EXPECT_EQ(fn(kData, -2147483647 - 1), -1);
    }
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    EXPECT_TRUE(calls(kTee).empty());
}

// Log lines of the steps.
const char kInitLine[] = "TEE_DeviceInit failed";
const char kOpenLine[] = "TEE_DeviceOpen failed";
const char kAppLine[] = "TEE_SessionInitApp failed";
const char kSessionLine[] = "TEE_SessionOpen_v2 failed";
const char kSessionCloseLine[] = "TEE_SessionClose failed";
const char kDeviceCloseLine[] = "TEE_DeviceClose failed";

// The calls of a run that reaches the command: "EXEC:<result>" stands for the
// command's line, then the two closes.
Lines through(const std::string &exec, const char *session_close, const char *device_close) {
    // The seven calls of a run that gets as far as the command. The two closes are parameters, so
    // a case can swap in their failed forms.
    return {kInit, kOpen, kApp, kSession, "EXEC:" + exec, session_close, device_close};
}

// The line of a command that ended with a failed status (Verify says "verify" for "set").
std::string failure(int status) {
    // Written with "set" as Provision logs it; the loop turns it into "verify" for command 17.
    return "hdcp provisioning set failure:" + std::to_string(status);
}

struct Case {
    std::string settings;  // "key=value key=value"
    int result;
    // The lines are written as Provision logs them; they are adjusted for Verify in the loop.
    std::vector<std::string> lines;  // log lines of lib_Devevi_Provision
    bool close_line;                 // lib_Devevi_Verify adds "tee device close failed"
    Lines tee_calls;                 // "EXEC:<result>" stands for the command's line
};

TEST_F(Tee, EveryStepFailsCleanly) {
    const char kExecFailed1[] = "TEE_CommandUtil_ExecuteCommand failed:-1";
    // The case with execute_error=-12 and execute_fail_status=0 answers 0. So the return follows
    // the status written back, not the execute error. When the status is left unwritten, the
    // answer is -1.
    const char kExecFailed12[] = "TEE_CommandUtil_ExecuteCommand failed:-12";
    // clang-format off
    const Case cases[] = {
        // TEE settings, code, ERROR lines, Verify's close line, calls
        {"",                                                       0,  {},                                    false, through("0 status=0", kSessionClose, kDeviceClose)},
        {"device_init_fail=1",                                     -1, {kInitLine},                           false, {kInitFailed}},
        {"device_init_fail=1 device_init_fail_handle=1",           -1, {kInitLine},                           false, {kInitFailedLeft, kDeviceClose}},
        {"device_open_fail=1",                                     -1, {kOpenLine},                           false, {kInit, kOpenFailed, kDeviceClose}},
        {"session_init_app_fail=1",                                -1, {kAppLine},                            false, {kInit, kOpen, kAppFailed, kDeviceClose}},
        {"session_init_app_fail=1 session_init_app_fail_handle=1", -1, {kAppLine},                            false, {kInit, kOpen, kAppFailedLeft, kSessionClose, kDeviceClose}},
        {"session_open_fail=1",                                    -1, {kSessionLine},                        false, {kInit, kOpen, kApp, kSessionFailed, kSessionClose, kDeviceClose}},
        {"execute_fail=1",                                         -1, {kExecFailed1, failure(-1)},           false, through("-1 status=unwritten", kSessionClose, kDeviceClose)},
        {"execute_fail=1 execute_error=-12 execute_fail_status=0", 0,  {kExecFailed12},                       false, through("-12 status=0", kSessionClose, kDeviceClose)},
        {"ta_status=9",                                            9,  {failure(9)},                          false, through("0 status=9", kSessionClose, kDeviceClose)},
        {"device_close_fail=1",                                    7,  {kDeviceCloseLine},                    true,  through("0 status=0", kSessionClose, kDeviceCloseFailed)},
        {"device_close_fail=1 ta_status=101",                      7,  {failure(101), kDeviceCloseLine},      true,  through("0 status=101", kSessionClose, kDeviceCloseFailed)},
        {"session_close_fail=1",                                   0,  {kSessionCloseLine},                   false, through("0 status=0", kSessionCloseFailed, kDeviceClose)},
        {"session_close_fail=1 device_close_fail=1",               7,  {kSessionCloseLine, kDeviceCloseLine}, true,  through("0 status=0", kSessionCloseFailed, kDeviceCloseFailed)},
        {"device_open_fail=1 device_close_fail=1",                 7,  {kOpenLine, kDeviceCloseLine},         true,  {kInit, kOpenFailed, kDeviceCloseFailed}},
    };
    // clang-format on
    for (int command : {16, 17}) {
        // Every case runs once as provision (16) and once as verify (17), with the same expected
        // calls apart from the command number.
        for (const Case &c : cases) {
            SCOPED_TRACE("\"" + c.settings + (command == 16 ? "\" (provision)" : "\" (verify)"));
            // Clears the previous case's settings so that a failure control cannot leak into the
            // next case.
            handset_ctl_reset(NULL);
            if (command == 17) {
                // Verify needs a provisioned store, or it answers 102. Provisioning happens before
                // the case's settings are applied, so it cannot hit the injected failures.
                ASSERT_EQ(lib_Devevi_Provision(kData, 5), 0) << "provisioned first";
            }
            handset_test::set_controls(kTee, c.settings);
            // Drops the calls of the provision above so that only the call under test is compared.
            remove((root_.path() + "/" + kTee + "/calls").c_str());
            LogCapture log;
            int r = command == 16 ? lib_Devevi_Provision(kData, 5) : lib_Devevi_Verify(kData, 5);
            EXPECT_EQ(r, c.result);
            LogLines want;
            for (std::string l : c.lines) {
                if (command == 17 && l.find("provisioning set") != std::string::npos) {
                    // Only the first "set" is replaced; "hdcp provisioning set failure:9" becomes
                    // "hdcp provisioning verify failure:9".
                    l.replace(l.find("set"), 3, "verify");
                }
                want.push_back({ANDROID_LOG_ERROR, kTag, l});
            }
            // Only Verify adds this line after a failed device close; Provision's lines for the
            // same case lack it.
            if (command == 17 && c.close_line) {
                want.push_back({ANDROID_LOG_ERROR, kTag, "tee device close failed"});
            }
            EXPECT_EQ(log.lines_with_tag(kTag), want);
            Lines expected;
            for (const std::string &l : c.tee_calls) {
                // rfind at position 0 is a prefix test, and substr(5) drops "EXEC:" before
                // execute() fills in the full command line.
                expected.push_back(l.rfind("EXEC:", 0) == 0 ? execute(command, l.substr(5)) : l);
            }
            EXPECT_EQ(calls(kTee), expected);
        }
    }
}

TEST_F(Tee, VerifyComparesWithWhatWasProvisioned) {
    const uint8_t other[] = {'h', 'd', 'c', 'p', '?'};
    LogCapture log;
    // With nothing provisioned the answer is 102. A mismatch in content, or in length as with 4 of
    // the 5 bytes, gives 103. Each nonzero answer logs one failure line, and successes log none.
    EXPECT_EQ(lib_Devevi_Verify(kData, 5), 102);  // nothing provisioned yet
    EXPECT_EQ(lib_Devevi_Provision(kData, 5), 0);
    EXPECT_EQ(lib_Devevi_Verify(kData, 5), 0);
    EXPECT_EQ(lib_Devevi_Verify(other, 5), 103);
    EXPECT_EQ(lib_Devevi_Verify(kData, 4), 103);
    // A second provision replaces the store whole, so only "hdcp?" remains.
    EXPECT_EQ(lib_Devevi_Provision(other, 5), 0);
    EXPECT_EQ(lib_Devevi_Verify(other, 5), 0);
    EXPECT_EQ(root_.read("asb-tee/dudadida.keys"), "hdcp?");
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"hdcp provisioning verify failure:102",
                                                     "hdcp provisioning verify failure:103",
                                                     "hdcp provisioning verify failure:103"}));
}

TEST_F(Tee, ProvisionedKeyMaterialIsPrivateToItsUser) {
    // A store of an older stand-in, and a temporary file that a crashed
    // provision left behind, which no later provision removes.
    const std::string store = root_.path() + "/asb-tee/dudadida.keys";
    root_.write("asb-tee/dudadida.keys", "old");
    root_.write("asb-tee/dudadida.keys.tmp-4242.0", "stale");
    // The old store is world-readable beforehand, so the 0600 checked below must come from the
    // provision itself and not from an inherited mode.
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    EXPECT_EQ(lib_Devevi_Provision(kData, 5), 0);
    EXPECT_EQ(root_.read("asb-tee/dudadida.keys"), "hdcp!");
    // The stale temporary survives untouched, and no new temporary is left beside the store.
    EXPECT_EQ(root_.read("asb-tee/dudadida.keys.tmp-4242.0"), "stale");
    EXPECT_EQ(handset_test::list_dir(root_.path() + "/asb-tee"),
              (std::vector<std::string>{"calls", "dudadida.keys", "dudadida.keys.tmp-4242.0"}));
    // The calls show the key material too.
    for (const char *name : {"dudadida.keys", "calls"}) {
        struct stat st;
        ASSERT_EQ(stat((root_.path() + "/asb-tee/" + name).c_str(), &st), 0);
        // Masking with 07777 drops the file-type bits, leaving permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
}

TEST_F(Tee, ParameterBlockLayout) {
    // 32 bytes on 32-bit ARM: four entries of type and value; on 64-bit the
    // value words hold a full address.
    EXPECT_EQ(sizeof(tee_param), 2 * sizeof(void *));
    EXPECT_EQ(offsetof(tee_param, value), sizeof(void *));
    if (sizeof(void *) == 4) {
        // Four entries of 2 × 4 bytes give 32 on a 32-bit target; the check is skipped on 64-bit.
        EXPECT_EQ(4 * sizeof(tee_param), 32u);
    }
}

TEST_F(Tee, CallsFromSeveralThreads) {
    const std::string key = unhex("000102030405060708090a0b0c0d0e0f");
    handset_ctl_set(kCredMgr, "credential_hex", hex(key).c_str());
    ASSERT_EQ(lib_Devevi_Provision(kData, 5), 0);
    // Each thread's read must match this block, which is the live LC128 unwrapped with the key set
    // just above.
    const std::string want = aes(false, key, bytes(_LC128_Live_Live, 16));
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so no element is written by two threads. Comparing
    // after join() sees every count.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop variable changes before the thread runs;
        // everything else is shared by reference and outlives the threads through join().
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) {
                uint8_t buf[16];
                // Four threads run 20 iterations each, 80 read-and-verify pairs in all. Any
                // nonzero return or wrong block is counted as a failure.
                if (lib_Devevi_Data_Read(buf, sizeof buf) != 0 || bytes(buf, 16) != want) {
                    failures[t]++;
                }
                if (lib_Devevi_Verify(kData, 5) != 0) failures[t]++;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
