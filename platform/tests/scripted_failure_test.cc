// A stand-in that fails because it is asked to says so in the log, under its
// own tag, naming the setting: a failure left scripted in a control file is
// then plain in the log of every later run, beside the caller's own lines.
#include <alsa_audio.h>
#include <android/log.h>
#include <asb_tee.h>
#include <credential_manager.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <mmosal_malloc.h>
#include <pavrek.h>
#include <secure_mode.h>
#include <sensor1.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;

namespace {

void ignore_message(intptr_t, sensor1_msg_header *, int, void *) {}

void free_message(intptr_t handle, sensor1_msg_header *, int, void *body) {
    if (body != NULL) sensor1_free_msg_buf(*reinterpret_cast<sensor1_handle **>(handle), body);
}

// One single-sensor test request (service 0, message 13) on a connection of
// its own; the stand-in prepares its answers within the write.
void send_single_test() {
    static sensor1_handle *h = NULL;
    ASSERT_EQ(sensor1_open(&h, free_message, reinterpret_cast<intptr_t>(&h)), 0);
    void *buf = NULL;
    ASSERT_EQ(sensor1_alloc_msg_buf(h, 12, &buf), 0);
    memset(buf, 0, 12);
    sensor1_msg_header hdr = {0, 13, 12, 1, 0};
    EXPECT_EQ(sensor1_write(h, &hdr, buf), 0);
    EXPECT_EQ(sensor1_close(h), 0);
}

// Command 16 of the trusted application on four bytes; its status word.
int32_t provision() {
    tee_device device = 0;
    tee_session session = 0;
    uint8_t data[4] = {1, 2, 3, 4};
    int32_t status = -1;
    tee_param params[4] = {{TEE_PARAM_VALUE, sizeof data},
                           {TEE_PARAM_BUFFER, reinterpret_cast<uintptr_t>(data)},
                           {TEE_PARAM_VALUE, sizeof status},
                           {TEE_PARAM_STATUS, reinterpret_cast<uintptr_t>(&status)}};
    EXPECT_EQ(TEE_DeviceInit(0, &device), 0);
    EXPECT_EQ(TEE_DeviceOpen(device), 0);
    EXPECT_EQ(TEE_SessionInitApp(device, "dudadida", &session), 0);
    EXPECT_EQ(TEE_SessionOpen_v2(session, 1024), 0);
    EXPECT_EQ(TEE_CommandUtil_ExecuteCommand(session, 16, 4, params), 0);
    EXPECT_EQ(TEE_SessionClose(session), 0);
    EXPECT_EQ(TEE_DeviceClose(device), 0);
    return status;
}

struct Case {
    const char *component;
    const char *tag;
    const char *setting;  // the control file's line
    const char *op;
    std::function<bool()> call;  // the call under the setting; true when it failed
};

class ScriptedFailure : public handset_test::StandInTest {
  protected:
    // The stand-in's lines of one call: those of its tag at WARN and above.
    std::vector<LogLine> said(const Case &c) {
        LogCapture log;
        EXPECT_TRUE(c.call()) << "the call did not fail";
        std::vector<LogLine> lines;
        for (const LogLine &l : log.lines_with_tag(c.tag)) {
            if (l.prio >= ANDROID_LOG_WARN) lines.push_back(l);
        }
        return lines;
    }

    // clang-format off
    const std::vector<Case> cases_ = {
        {"alsa", "alsa-intf", "open_fail=1", "open",
         [] { return pcm_open(PCM_IN, "hw:0,8") == NULL; }},
        {"asb-tee", "standin-asb-tee", "device_init_fail=1", "device_init",
         [] { tee_device d = 0; return TEE_DeviceInit(0, &d) != 0; }},
        {"credential-manager", "standin-credmgr", "initialize_fail=1", "initialize",
         [] { return CredMgr_Initialize("app") != 0; }},
        {"mmosal", "mmosal", "malloc_fail_at=1", "malloc",
         [] { return MM_malloc(16, __FILE__, __LINE__) == NULL; }},
        {"pavrek", "standin-pavrek", "write_fail=1", "write",
         [] { const uint8_t b[6] = {0}; return pavrek_write_unit(4970, b, sizeof b) != 0; }},
        {"properties", "standin-properties", "set_fail=1", "set",
         [] { return property_set("k", "v") != 0; }},
        {"secure-mode", "standin-secure-mode", "get_secure_mode_fail=1", "get_secure_mode",
         [] { int32_t mode = 0; return SecGetSecureMode(&mode) != 0; }},
        {"sensor1", "standin-sensor1", "open_fail=1", "open",
         [] { sensor1_handle *h = NULL; return sensor1_open(&h, ignore_message, 0) != 0; }},
    };
    // clang-format on

    const Case &case_of(const std::string &component) const {
        for (const Case &c : cases_) {
            if (component == c.component) return c;
        }
        ADD_FAILURE() << "no case for " << component;
        return cases_.front();
    }
};

TEST_F(ScriptedFailure, EachStandInNamesTheControlFileAndTheSetting) {
    for (const Case &c : cases_) {
        SCOPED_TRACE(c.component);
        handset_ctl_reset_counts(NULL);
        root_.write(std::string(c.component) + "/control", std::string(c.setting) + "\n");
        EXPECT_EQ(said(c), (std::vector<LogLine>{{ANDROID_LOG_WARN, c.tag,
                                                  std::string(c.op) + " failed as " + c.component +
                                                      "/control asks (" + c.setting + ")"}}));
    }
}

// An answer that reports a failure, or never comes, because a setting asks
// for it names that setting too.
TEST_F(ScriptedFailure, ScriptedFailedAnswersNameTheirSetting) {
    struct Answer {
        const char *component;
        const char *tag;
        const char *setting;
        const char *what;
    };
    // clang-format off
    const Answer answers[] = {
        {"sensor1", "standin-sensor1", "test_resp_silent=1", "test_resp not sent"},
        {"sensor1", "standin-sensor1", "test_resp_result=1", "test_resp reports a failure"},
        {"sensor1", "standin-sensor1", "test_ind_outcome=2", "test_ind reports a failure"},
        {"asb-tee", "standin-asb-tee", "ta_status=103",      "the trusted application answers a failure"},
    };
    // clang-format on
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.setting);
        root_.write(std::string(a.component) + "/control", std::string(a.setting) + "\n");
        LogCapture log;
        if (std::string(a.component) == "sensor1") {
            send_single_test();
        } else {
            EXPECT_EQ(provision(), 103);
        }
        std::vector<LogLine> warnings;
        for (const LogLine &l : log.lines_with_tag(a.tag)) {
            if (l.prio >= ANDROID_LOG_WARN) warnings.push_back(l);
        }
        EXPECT_EQ(warnings, (std::vector<LogLine>{{ANDROID_LOG_WARN, a.tag,
                                                   std::string(a.what) + " as " + a.component +
                                                       "/control asks (" + a.setting + ")"}}));
        root_.write(std::string(a.component) + "/control", "");
    }
}

// A setting made in the process (by a test) is named as such: no control
// file is to blame.
TEST_F(ScriptedFailure, AnInProcessSettingIsNamedAsSuch) {
    const Case &c = case_of("pavrek");
    handset_ctl_set("pavrek", "write_fail", "1");
    EXPECT_EQ(said(c), (std::vector<LogLine>{{ANDROID_LOG_WARN, "standin-pavrek",
                                              "write failed as set in this process "
                                              "(write_fail=1)"}}));
}

// A call that is not scripted to fail says nothing: the line never blames a
// setting for a failure of another kind, nor shows on success.
TEST_F(ScriptedFailure, CallsThatAreNotScriptedToFailSayNothing) {
    root_.write("pavrek/control", "write_fail=0\nread_fail_at=2\n");
    LogCapture log;
    const uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(pavrek_write_unit(4970, b, sizeof b), 0);
    uint8_t got[6];
    uint32_t size = sizeof got;
    EXPECT_EQ(pavrek_read_unit(4970, got, &size), 0);  // the first read
    EXPECT_EQ(log.lines_with_tag("standin-pavrek"), std::vector<LogLine>{});
}

}  // namespace
