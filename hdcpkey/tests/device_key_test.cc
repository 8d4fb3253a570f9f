// The handset's mode and the device key fetched from the credential manager,
// against the stand-ins, with their recorded calls.
#include <gtest/gtest.h>
#include <string.h>

#include "keyvault_test_util.h"

using handset_test::LogCapture;
using namespace keyvault_test;

namespace {

// The key seeded for mode 1; FetchesTheKeyOfEachMode expects it only from Get(1), and kDebugKey
// from every other mode it tries.
const std::string kLiveKey = unhex("00112233445566778899aabbccddeeff");
const std::string kDebugKey = unhex("ffeeddccbbaa99887766554433221100");
// Fill byte for key_ before each Get; a byte still equal to it afterwards was not written by
// DeviceKey_Get.
const uint8_t kUntouched = 0xA5;

// Fixture over StandIns that calls DeviceKey_Get into a prefilled buffer, so each test can tell
// which bytes and which length were stored.
class DeviceKey : public StandIns {
  protected:
    // Runs DeviceKey_Get into a key buffer that starts as kUntouched bytes.
    int Get(int mode) {
        // The buffer is refilled on every call, so a byte left over from an earlier Get in the
        // same test cannot pass as untouched.
        memset(key_, kUntouched, sizeof key_);
        // -7 is a negative sentinel that no successful copy in these tests stores, so KeyUntouched
        // can see whether the length was written.
        length_ = -7;
        return DeviceKey_Get(key_, &length_, mode);
    }
    // True only when every byte still holds kUntouched and length_ is still -7; the failure cases
    // use it to show that nothing was copied.
    bool KeyUntouched() const {
        for (uint8_t b : key_) {
            if (b != kUntouched) return false;
        }
        return length_ == -7;
    }

    // The byte just past a copied key is checked against kUntouched, so a copy longer than the
    // stored length shows up.
    uint8_t key_[KEYVAULT_DEVICE_KEY_MAX];
    int32_t length_ = 0;
};

// Live is 1 only for mode "1" with a successful query; "2", "-1" and a failing query all give 0,
// even when the mode is "1".
TEST_F(DeviceKey, ModeIsLiveOnlyWhenTheQuerySucceedsWithOne) {
    struct Case {
        const char *mode;
        bool fail;
        int live;
    };
    // clang-format off
    const Case cases[] = {
        {"1",  false, 1},
        {"0",  false, 0},
        {"2",  false, 0},
        {"-1", false, 0},
        {"1",  true,  0},
        {"0",  true,  0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + (c.fail ? " failing" : ""));
        // Both controls are set on every case, so a failure flag from an earlier row cannot carry
        // into the next one.
        handset_ctl_set(kSecureMode, "mode", c.mode);
        handset_ctl_set(kSecureMode, "get_secure_mode_fail", c.fail ? "1" : "0");
        EXPECT_EQ(SecureMode_IsLive(), c.live);
    }
}

TEST_F(DeviceKey, FetchesTheKeyOfEachMode) {
    // Mode 2 gets the debug key as mode 0 does, so any mode other than 1 counts as debug here.
    SeedKeys(kLiveKey, kDebugKey);
    for (int mode : {1, 0, 2}) {
        SCOPED_TRACE(mode);
        LogCapture log;
        EXPECT_EQ(Get(mode), 0);
        EXPECT_EQ(length_, 16);
        EXPECT_EQ(bytes(key_, 16), mode == 1 ? kLiveKey : kDebugKey);
        // 16 bytes were copied, so key_[16] still holding the fill byte shows that nothing past
        // the key was written.
        EXPECT_EQ(key_[16], kUntouched);
        EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    }
    // The calls are never cleared inside the loop, so the record holds three sessions in order:
    // one live for mode 1, then two not live for modes 0 and 2.
    Lines expected;
    for (bool live : {true, false, false}) {
        Lines one = good_session(live);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(calls(kCredMgr), expected);
}

// Each null pointer gives 3 before any credential-manager call, so the call record stays empty.
TEST_F(DeviceKey, NullArgumentsReturn3WithoutTheCredentialManager) {
    int32_t length = 0;
    EXPECT_EQ(DeviceKey_Get(key_, NULL, 1), 3);
    EXPECT_EQ(DeviceKey_Get(NULL, &length, 1), 3);
    EXPECT_EQ(DeviceKey_Get(NULL, NULL, 0), 3);
    EXPECT_TRUE(calls(kCredMgr).empty());
}

// An Initialize failure gives 9 and logs nothing under kTag, and it is the only call made.
TEST_F(DeviceKey, InitializeFailureIs9WithNothingLogged) {
    SeedKeys(kLiveKey, kDebugKey);
    handset_ctl_set(kCredMgr, "initialize_fail", "1");
    LogCapture log;
    EXPECT_EQ(Get(1), 9);
    EXPECT_TRUE(KeyUntouched());
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    EXPECT_EQ(calls(kCredMgr),
              Lines{"CredMgr_Initialize app_id=\"" + std::string(kAppId) + "\" -> -1"});
}

// The calls pile up across the three Gets; each new Get adds Initialize, OpenSession and, once a
// handle is left, CloseSession.
TEST_F(DeviceKey, OpenSessionFailureIs10AndClosesALeftHandle) {
    SeedKeys(kLiveKey, kDebugKey);
    handset_ctl_set(kCredMgr, "open_session_fail", "1");
    handset_ctl_set(kCredMgr, "open_session_error", "-38");
    {
        LogCapture log;
        EXPECT_EQ(Get(1), 10);
        EXPECT_TRUE(KeyUntouched());
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"CredMgr_OpenSession:-38\n"}));
    }
    // session=0 means the failed open left no handle, so no CloseSession follows.
    EXPECT_EQ(calls(kCredMgr),
              (Lines{"CredMgr_Initialize app_id=\"" + std::string(kAppId) + "\" -> 0",
                     "CredMgr_OpenSession -> -38 session=0"}));

    // A failed open that leaves a handle behind: the handle is closed, and
    // the code stays 10 when that close succeeds.
    handset_ctl_set(kCredMgr, "open_session_fail_handle", "77");
    {
        LogCapture log;
        EXPECT_EQ(Get(1), 10);
        EXPECT_TRUE(KeyUntouched());
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"CredMgr_OpenSession:-38\n"}));
        Lines got = calls(kCredMgr);
        // Two calls from the first Get plus three here (Initialize, OpenSession, CloseSession)
        // make 5.
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[3], "CredMgr_OpenSession -> -38 session=live");
        EXPECT_EQ(got[4], "CredMgr_CloseSession session=live -> 0");
    }
    handset_ctl_set(kCredMgr, "close_session_fail", "1");
    LogCapture log;
    EXPECT_EQ(Get(1), 12);  // the failed close decides
    EXPECT_EQ(log.lines_with_tag(kTag),
              error_lines({"CredMgr_OpenSession:-38\n", "CredMgr_CloseSession:-1\n"}));
    Lines got = calls(kCredMgr);
    // 5 earlier calls plus 3 from this Get make 8, and both errors are logged in call order.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[6], "CredMgr_OpenSession -> -38 session=live");
    EXPECT_EQ(got[7], "CredMgr_CloseSession session=live -> -1");
}

// One answer of the credential request, with its settings given to set_controls and the code,
// ERROR lines, copy and give-back expected for it.
struct Answer {
    const char *name;
    std::string settings;  // "key=value key=value"
    int code;
    std::vector<std::string> lines;
    int32_t copied;  // length stored, or -1 for nothing copied
    bool freed;      // a credential came back and was given back
};

// The checks run in the order null data, length at most 0, length over 64, then a failed request,
// and every failing check logs its line. The code comes from the last one that fails; for example,
// no data with length 65 logs two lines and gives 15. A credential is given back whenever its data
// came back, even when the request failed.
TEST_F(DeviceKey, AnswersAreTestedInOrderAndTheCredentialAlwaysGivenBack) {
    const std::string k1 = "credential_hex=" + hex(std::string(1, '\x42'));
    // 64 bytes is the longest credential copied; 65 gives 15.
    const std::string k64 = "credential_hex=" + hex(std::string(64, '\x42'));
    const char kNoData[] = "No Credential data";
    const char kLength0[] = "credentialLength is 0";
    const char kTooLong[] = "BufferLength < credentialLength";
    // clang-format off
    const Answer answers[] = {
        // name, credential manager's settings, code, ERROR lines, bytes copied, credential given back
        {"failed request without data", "get_credential_fail=1 get_credential_error=-5",               11, {kNoData, kLength0, "CredMgr_GetCredential:-5"}, -1, false},
        {"failed request with data",    "get_credential_fail=1 get_credential_fail_data=1",            11, {"CredMgr_GetCredential:-1"},                    -1, true},
        {"no data, length 16",          "credential_null=1",                                           13, {kNoData},                                       -1, false},
        {"length 0",                    "credential_length=0",                                         14, {kLength0},                                      -1, true},
        {"negative length",             "credential_length=-1",                                        14, {kLength0},                                      -1, true},
        {"most negative length",        "credential_length=-2147483648",                               14, {kLength0},                                      -1, true},
        {"65 bytes",                    "credential_length=65",                                        15, {kTooLong},                                      -1, true},
        {"no data, 65 bytes",           "credential_null=1 credential_length=65",                      15, {kNoData, kTooLong},                             -1, false},
        {"no data, length 0, failed",   "credential_null=1 credential_length=0 get_credential_fail=1", 11, {kNoData, kLength0, "CredMgr_GetCredential:-1"}, -1, false},
        {"64 bytes",                    k64,                                                           0,  {},                                              64, true},
        {"1 byte",                      k1,                                                            0,  {},                                              1,  true},
    };
    // clang-format on
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        // Controls are reset on each answer, then a 16-byte credential is set as the default,
        // which a row's settings may override.
        handset_ctl_reset(NULL);
        handset_ctl_set(kCredMgr, "credential_hex", hex(std::string(16, '\x42')).c_str());
        handset_test::set_controls(kCredMgr, a.settings);
        // The call record is cleared, so calls() shows only this Get.
        remove((root_.path() + "/" + kCredMgr + "/calls").c_str());
        LogCapture log;
        EXPECT_EQ(Get(1), a.code);
        EXPECT_EQ(log.lines_with_tag(kTag), error_lines(a.lines));
        if (a.copied < 0) {
            EXPECT_TRUE(KeyUntouched());
        } else {
            EXPECT_EQ(length_, a.copied);
            EXPECT_EQ(bytes(key_, a.copied), std::string(a.copied, '\x42'));
            // The guard keeps the index inside key_ when a full-size key was copied.
            if (a.copied < KEYVAULT_DEVICE_KEY_MAX) {
                EXPECT_EQ(key_[a.copied], kUntouched);
            }
        }
        Lines got = calls(kCredMgr);
        // Initialize, OpenSession and GetCredential, then FreeCredential only when the credential
        // came back; CloseSession is always last.
        ASSERT_EQ(got.size(), a.freed ? 5u : 4u);
        if (a.freed) {
            EXPECT_EQ(got[3], "CredMgr_FreeCredential session=live credential=live -> 0");
        }
        EXPECT_EQ(got.back(), "CredMgr_CloseSession session=live -> 0");
    }
}

TEST_F(DeviceKey, CloseFailureIs12AfterTheKeyWasCopied) {
    SeedKeys(kLiveKey, kDebugKey);
    handset_ctl_set(kCredMgr, "close_session_fail", "1");
    handset_ctl_set(kCredMgr, "close_session_error", "-9");
    LogCapture log;
    // Mode 0 copies the debug key before the close fails, so the key stays in the buffer although
    // the code is 12.
    EXPECT_EQ(Get(0), 12);
    EXPECT_EQ(length_, 16);
    EXPECT_EQ(bytes(key_, 16), kDebugKey);
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"CredMgr_CloseSession:-9\n"}));
    Lines got = calls(kCredMgr);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3], "CredMgr_FreeCredential session=live credential=live -> 0");
    EXPECT_EQ(got[4], "CredMgr_CloseSession session=live -> -9");
}

TEST_F(DeviceKey, UnknownCredentialIsAFailedRequest) {
    // Nothing seeded: the credential manager finds no such credential.
    LogCapture log;
    // With nothing seeded, the request fails with -4, with no data and length 0, so all three
    // lines are logged and the code is that of the failed request.
    EXPECT_EQ(Get(1), 11);
    EXPECT_TRUE(KeyUntouched());
    EXPECT_EQ(log.lines_with_tag(kTag), error_lines({"No Credential data", "credentialLength is 0",
                                                     "CredMgr_GetCredential:-4"}));
    Lines got = calls(kCredMgr);
    // No data came back, so there is no FreeCredential and only four calls are made.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], request_line(true, "-4 credential=null length=0"));
}

}  // namespace
