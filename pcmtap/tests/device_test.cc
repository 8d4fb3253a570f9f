// Set-up of the capture device against the simulated PCM library: the
// parameters it installs, the period the device grants, and every failure
// with its log lines and nothing left open or allocated.
#include <android/log.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

#include "alsa_sim.h"
#include "handset/handset.h"
#include "mmosal_sim.h"
#include "pcmtap_internal.h"
#include "pcmtap_test_util.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;

namespace {

// Tag under which the device set-up logs; only these lines are compared.
const char kTag[] = "MirrorLinkNativeAudioCapture";
// Log lines are compared whole, so these texts must match byte for byte, including the runs of
// spaces and the trailing newline of kSwAllocMsg.
const char kHwAllocMsg[] =
    "MirrorLink >> : AudioSource::                     AudioSource_set_params: Failed         "
    "             to allocate ALSA hardware parameters!";
const char kHwSetMsg[] =
    "MirrorLink >> : AudioSource::AudioSource:_set_params cannot set hw params";
const char kSwAllocMsg[] =
    "MirrorLink >> : AudioSource::AudioSource_set_params:                     Failed to allocate "
    "ALSA software parameters!\n";
const char kSwSetMsg[] =
    "MirrorLink >> : AudioSource::AudioSource_set_params:                    cannot set sw params";

// Records the count of live allocations and the open file descriptors in SetUp, and requires both
// unchanged in TearDown. A test that leaks either fails even when its own checks pass.
class PcmDevice : public handset_test::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        alsa_sim_reset_counts();
        fds_ = pcmtap_test::open_fds();
        live_ = MM_live_count();
    }
    void TearDown() override {
        StandInTest::TearDown();
        EXPECT_EQ(MM_live_count(), live_);
        EXPECT_EQ(pcmtap_test::open_fds(), fds_);
    }
    // The simulator's dump count since the last reset of its counts.
    long dumps() {
        alsa_sim_counts c;
        alsa_sim_get_counts(&c);
        return c.dumps;
    }
    // Number of simulated handles currently open; every path must end with it at 0.
    long open_now() {
        alsa_sim_counts c;
        alsa_sim_get_counts(&c);
        return c.open_now;
    }
    int fds_ = 0;
    long live_ = 0;
};

// A period of 480 frames of two 16-bit channels is 480 * 2 * 2 = 1920 bytes, and the buffer holds
// 32 of them. The flags value must equal this constant exactly.
TEST_F(PcmDevice, SetsUpFortyEightKilohertzStereoWithFourHundredEightyFramePeriods) {
    LogCapture log;
    struct pcm *pcm = open_capture_device();
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->rate, 48000u);
    EXPECT_EQ(pcm->channels, 2u);
    EXPECT_EQ(pcm->flags, 0x10000000u);
    // Opened for capture with exactly these flags, not only given them afterwards.
    EXPECT_EQ(alsa_sim_open_flags(pcm), 0x10000000u);
    EXPECT_EQ(alsa_sim_open_direction(pcm), ALSA_SIM_CAPTURE);
    EXPECT_EQ(pcm->period_size, 1920u);
    EXPECT_EQ(pcm->buffer_size, 1920u * 32);
    EXPECT_EQ(pcm->period_cnt, 32u);
    EXPECT_GT(pcm->fd, 0);

    const struct snd_pcm_hw_params *hw = alsa_sim_hw_params(pcm);
    ASSERT_NE(hw, nullptr);
    // Each mask must hold the single bit of the chosen value and nothing else.
    EXPECT_EQ(hw->masks[SNDRV_PCM_HW_PARAM_ACCESS].bits[0], 1u << SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    EXPECT_EQ(hw->masks[SNDRV_PCM_HW_PARAM_FORMAT].bits[0], 1u << SNDRV_PCM_FORMAT_S16_LE);
    EXPECT_EQ(hw->masks[SNDRV_PCM_HW_PARAM_SUBFORMAT].bits[0], 1u << SNDRV_PCM_SUBFORMAT_STD);
    // The device granted exactly what was asked of it.
    const struct {
        int param;
        unsigned value;
    } intervals[] = {
        // clang-format off
        {SNDRV_PCM_HW_PARAM_SAMPLE_BITS, 16},
        {SNDRV_PCM_HW_PARAM_FRAME_BITS, 32},
        {SNDRV_PCM_HW_PARAM_CHANNELS, 2},
        {SNDRV_PCM_HW_PARAM_RATE, 48000},
        {SNDRV_PCM_HW_PARAM_PERIOD_SIZE, 480},
        {SNDRV_PCM_HW_PARAM_PERIODS, 32},
        // clang-format on
    };
    for (const auto &i : intervals) {
        // The intervals array begins at the first interval parameter, hence the offset. Min equal
        // to max means the device fixed that value.
        const struct snd_interval &got = hw->intervals[i.param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
        EXPECT_EQ(got.min, i.value) << i.param;
        EXPECT_EQ(got.max, i.value) << i.param;
    }

    // What the set-up asked of the device: exact values, the period as a
    // minimum only (a device may grant a longer one).
    const struct snd_pcm_hw_params *asked = alsa_sim_asked_hw_params(pcm);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->masks[SNDRV_PCM_HW_PARAM_ACCESS].bits[0],
              1u << SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    EXPECT_EQ(asked->masks[SNDRV_PCM_HW_PARAM_FORMAT].bits[0], 1u << SNDRV_PCM_FORMAT_S16_LE);
    EXPECT_EQ(asked->masks[SNDRV_PCM_HW_PARAM_SUBFORMAT].bits[0], 1u << SNDRV_PCM_SUBFORMAT_STD);
    // The period is asked for as 480 up to UINT_MAX, while every other value is pinned at both
    // ends.
    const struct {
        int param;
        unsigned min, max;
    } asked_intervals[] = {
        // clang-format off
        {SNDRV_PCM_HW_PARAM_SAMPLE_BITS, 16, 16},
        {SNDRV_PCM_HW_PARAM_FRAME_BITS, 32, 32},
        {SNDRV_PCM_HW_PARAM_CHANNELS, 2, 2},
        {SNDRV_PCM_HW_PARAM_RATE, 48000, 48000},
        {SNDRV_PCM_HW_PARAM_PERIOD_SIZE, 480, UINT_MAX},
        {SNDRV_PCM_HW_PARAM_PERIODS, 32, 32},
        // clang-format on
    };
    for (const auto &i : asked_intervals) {
        const struct snd_interval &got =
            asked->intervals[i.param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
        EXPECT_EQ(got.min, i.min) << i.param;
        EXPECT_EQ(got.max, i.max) << i.param;
    }

    const struct snd_pcm_sw_params *sw = alsa_sim_sw_params(pcm);
    ASSERT_NE(sw, nullptr);
    // avail_min and xfer_align are one period of 480 frames. stop_threshold is the whole buffer,
    // 480 * 32 = 15360 frames, and start_threshold is 1.
    EXPECT_EQ(sw->tstamp_mode, SNDRV_PCM_TSTAMP_NONE);
    EXPECT_EQ(sw->period_step, 1u);
    EXPECT_EQ(sw->avail_min, 480u);
    EXPECT_EQ(sw->xfer_align, 480u);
    EXPECT_EQ(sw->start_threshold, 1u);
    EXPECT_EQ(sw->stop_threshold, 480u * 32);
    EXPECT_EQ(sw->silence_threshold, 0u);
    EXPECT_EQ(sw->silence_size, 0u);
    EXPECT_EQ(sw->sleep_min, 0u);  // cleared, not heap garbage
    EXPECT_EQ(sw->boundary, 0u);

    // A capture read is one period: 1920 bytes.
    std::vector<uint8_t> buf(1920);
    // One read of a full period succeeds and adds exactly one dump.
    EXPECT_EQ(pcm_read(pcm, buf.data(), 1920), 0);
    EXPECT_EQ(dumps(), 1);
    // The two parameter blocks live with the handle and go with it.
    EXPECT_EQ(MM_live_count(), live_ + 2);
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
    pcm_close(pcm);
    EXPECT_EQ(open_now(), 0);

    // The simulator writes its parameter file under root_, and it must record the 480-frame period
    // and avail_min.
    std::string params = root_.read("alsa/hw_0_8.params");
    EXPECT_NE(params.find("period_frames=480\n"), std::string::npos) << params;
    EXPECT_NE(params.find("avail_min=480\n"), std::string::npos) << params;
}

// When the device grants 512 frames, everything derived follows it: 512 * 4 = 2048 bytes per
// period, avail_min 512, stop_threshold 512 * 32 = 16384.
TEST_F(PcmDevice, FollowsThePeriodTheDeviceGrants) {
    handset_ctl_set("alsa", "period_frames", "512");
    struct pcm *pcm = open_capture_device();
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->period_size, 2048u);
    EXPECT_EQ(pcm->buffer_size, 2048u * 32);
    EXPECT_EQ(alsa_sim_sw_params(pcm)->avail_min, 512u);
    EXPECT_EQ(alsa_sim_sw_params(pcm)->stop_threshold, 512u * 32);
    pcm_close(pcm);
}

// key may carry a value after '=', otherwise the value is "1". lines are the expected log lines in
// order, and dumps is the expected dump count after the failure.
struct FailureCase {
    const char *name;
    const char *component;
    const char *key;
    std::vector<std::string> lines;
    long dumps;
};

// The cases follow the set-up steps in order. No dump happens before the hw params are set, and
// one happens from that step on. The allocation fault uses value 1 for the hw block and 2 for the
// sw block.
TEST_F(PcmDevice, EveryFailureIsLoggedAndLeavesNothingOpenOrAllocated) {
    // clang-format off
    const std::vector<FailureCase> cases = {
        {"open", "alsa", "open_fail", {"FAIL : pcm_open"}, 0},
        {"ready", "alsa", "ready_fail", {"FAIL : pcm_ready"}, 0},
        {"hw block", "mmosal", "malloc_fail_at", {kHwAllocMsg, "FAIL : set_params"}, 0},
        {"hw params", "alsa", "hw_params_fail", {kHwSetMsg, "FAIL : set_params"}, 1},
        {"sw block", "mmosal", "malloc_fail_at=2", {kSwAllocMsg, "FAIL : set_params"}, 1},
        {"sw params", "alsa", "sw_params_fail", {kSwSetMsg, "FAIL : set_params"}, 1},
        {"prepare", "alsa", "prepare_fail", {"FAIL : pcm_prepare"}, 1},
    };
    // clang-format on
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and counts are reset on every pass, so one case's fault cannot carry into the
        // next.
        handset_ctl_reset(nullptr);
        handset_ctl_reset_counts(nullptr);
        alsa_sim_reset_counts();
        std::string key = c.key;
        std::string value = "1";
        // For "malloc_fail_at=2" this gives key "malloc_fail_at" and value "2".
        size_t eq = key.find('=');
        if (eq != std::string::npos) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        }
        handset_ctl_set(c.component, key.c_str(), value.c_str());
        LogCapture log;
        EXPECT_EQ(open_capture_device(), nullptr);
        std::vector<LogLine> want;
        for (const std::string &l : c.lines) want.push_back({ANDROID_LOG_ERROR, kTag, l});
        EXPECT_EQ(log.lines_with_tag(kTag), want);
        EXPECT_EQ(dumps(), c.dumps);
        // Every failure must close the handle and free the blocks and descriptors before returning
        // null.
        EXPECT_EQ(open_now(), 0);
        EXPECT_EQ(MM_live_count(), live_);
        EXPECT_EQ(pcmtap_test::open_fds(), fds_);
    }
}

// With 40000-frame periods the device cannot grant 32 periods. Setting the hw params fails after
// one dump, and the handle is still closed.
TEST_F(PcmDevice, RejectedHardwareConfigurationIsDumpedAndClosed) {
    // The device cannot give the period count asked for (32 x 40000 frames).
    handset_ctl_set("alsa", "period_frames", "40000");
    LogCapture log;
    EXPECT_EQ(open_capture_device(), nullptr);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{{ANDROID_LOG_ERROR, kTag, kHwSetMsg},
                                    {ANDROID_LOG_ERROR, kTag, "FAIL : set_params"}}));
    EXPECT_EQ(dumps(), 1);
    EXPECT_EQ(open_now(), 0);
}

}  // namespace
