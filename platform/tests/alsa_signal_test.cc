// The PCM stand-in's frame-counter signal: every frame read carries its own
// number since pcm_prepare, so a reader of the stream can check each frame.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "alsa_audio.h"
#include "alsa_sim.h"
#include "handset/handset.h"
#include "mmosal_malloc.h"
#include "testsupport.h"

namespace {

const unsigned kRate = 48000;
const unsigned kPeriodFrames = 480;

// Opens and sets up a capture handle the way the device's clients do.
struct pcm *open_counter_device(unsigned channels) {
    // The device's frame counter starts at pcm_prepare, so each handle opened here begins at frame
    // 0 once this function returns.
    struct pcm *pcm = pcm_open(PCM_IN, "hw:0,8");
    if (pcm == NULL) return NULL;
    struct snd_pcm_hw_params *hw = static_cast<struct snd_pcm_hw_params *>(
        MM_malloc(sizeof(struct snd_pcm_hw_params), __FILE__, __LINE__));
    param_init(hw);
    param_set_mask(hw, SNDRV_PCM_HW_PARAM_ACCESS, SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    param_set_mask(hw, SNDRV_PCM_HW_PARAM_FORMAT, SNDRV_PCM_FORMAT_S16_LE);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_PERIODS, 4);
    param_set_min(hw, SNDRV_PCM_HW_PARAM_PERIOD_SIZE, kPeriodFrames);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_SAMPLE_BITS, 16);
    // The frame width is one 16-bit sample per channel: 32 bits for stereo and 16 for mono.
    param_set_int(hw, SNDRV_PCM_HW_PARAM_FRAME_BITS, 16 * channels);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_CHANNELS, channels);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_RATE, kRate);
    struct snd_pcm_sw_params *sw = static_cast<struct snd_pcm_sw_params *>(
        MM_malloc(sizeof(struct snd_pcm_sw_params), __FILE__, __LINE__));
    memset(sw, 0, sizeof *sw);
    sw->avail_min = kPeriodFrames;
    sw->start_threshold = 1;
    // The stop threshold is four periods of 480 frames, which is 1920 frames and matches the
    // PERIODS setting above.
    sw->stop_threshold = kPeriodFrames * 4;
    // Hardware parameters, then software parameters, then prepare. On any failure the handle is
    // closed and NULL is returned, so callers need only check for NULL.
    if (param_set_hw_params(pcm, hw) != 0 || param_set_sw_params(pcm, sw) != 0 ||
        pcm_prepare(pcm) != 0) {
        pcm_close(pcm);
        return NULL;
    }
    return pcm;
}

uint16_t sample(const std::vector<uint8_t> &buf, size_t index) {
    // Reads sample `index` as little-endian S16: byte 2*index is the low byte. For example, bytes
    // 0xE0 and 0x01 give 480.
    return static_cast<uint16_t>(buf[2 * index] | buf[2 * index + 1] << 8);
}

class AlsaCounterSignal : public handset_test::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        // Written before any handle is opened, so each device opened in these tests reads the
        // counter signal.
        root_.write("alsa/control", "signal=counter\npaced=0\n");
    }
};

TEST_F(AlsaCounterSignal, EveryFrameCarriesItsNumberInBothHalves) {
    // 140 periods of 480 frames cross frame 65536, where the high half steps.
    const unsigned periods = 140;
    // clang-format off
    struct Case { unsigned channels; } cases[] = {
        {2},
        {1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        struct pcm *pcm = open_counter_device(c.channels);
        ASSERT_NE(pcm, nullptr);
        // One period: 480 frames × channels × 2 bytes, which is 1920 bytes for stereo.
        std::vector<uint8_t> buf(kPeriodFrames * c.channels * 2);
        unsigned mismatches = 0;
        for (unsigned p = 0; p < periods; p++) {
            ASSERT_EQ(pcm_read(pcm, buf.data(), static_cast<unsigned>(buf.size())), 0);
            for (unsigned f = 0; f < kPeriodFrames; f++) {
                // The frame number since prepare. For example, p=136 and f=256 give 65536: the low
                // half becomes 0 and the high half steps to 1.
                uint32_t n = p * kPeriodFrames + f;
                // The first channel holds the low 16 bits of the number. With mono only that half
                // is checked, so its value wraps every 65536 frames.
                bool ok = sample(buf, f * c.channels) == (n & 0xFFFF);
                // In stereo the second channel holds the high 16 bits.
                if (c.channels == 2) ok = ok && sample(buf, f * 2 + 1) == n >> 16;
                // Every mismatch is counted, but only the first three are reported, which keeps
                // the output short.
                if (!ok && mismatches++ < 3) ADD_FAILURE() << "frame " << n;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        pcm_close(pcm);
    }
}

class AlsaOpen : public handset_test::StandInTest {};

TEST_F(AlsaOpen, KeepsTheFlagsAndTheDirectionItWasGiven) {
    struct Case {
        unsigned flags;
        alsa_sim_direction direction;
    };
    // clang-format off
    const Case cases[] = {
        {PCM_IN,             ALSA_SIM_CAPTURE},
        {PCM_IN | PCM_MONO,  ALSA_SIM_CAPTURE},
        {PCM_OUT,            ALSA_SIM_PLAYBACK},
        {PCM_MMAP,           ALSA_SIM_PLAYBACK},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        struct pcm *pcm = pcm_open(c.flags, "hw:0,8");
        ASSERT_NE(pcm, nullptr);
        pcm->flags = PCM_IN | PCM_MMAP;  // the caller's word, changed after the open
        // PCM_MMAP without PCM_IN must still count as playback, as the last case expects.
        EXPECT_EQ(alsa_sim_open_flags(pcm), c.flags);
        EXPECT_EQ(alsa_sim_open_direction(pcm), c.direction);
        pcm_close(pcm);
    }
}

TEST_F(AlsaCounterSignal, CountsAgainFromZeroOnEachHandle) {
    // One stereo period: 480 frames × 2 channels × 2 bytes.
    std::vector<uint8_t> buf(kPeriodFrames * 4);
    for (int handle = 0; handle < 2; handle++) {
        struct pcm *pcm = open_counter_device(2);
        ASSERT_NE(pcm, nullptr);
        ASSERT_EQ(pcm_read(pcm, buf.data(), static_cast<unsigned>(buf.size())), 0);
        // The second read holds frames 480 to 959, so a count that did not begin at 0 on this
        // handle would show here.
        ASSERT_EQ(pcm_read(pcm, buf.data(), static_cast<unsigned>(buf.size())), 0);
        EXPECT_EQ(sample(buf, 0), kPeriodFrames);
        // Index 2*(480-1) is the first channel of the period's last frame, which is frame 959.
        EXPECT_EQ(sample(buf, 2 * (kPeriodFrames - 1)), 2 * kPeriodFrames - 1);
        pcm_close(pcm);
    }
    // The device's record of its set-up names the signal.
    EXPECT_NE(root_.read("alsa/hw_0_8.params").find("\nsignal=counter\n"), std::string::npos)
        << root_.read("alsa/hw_0_8.params");
}

}  // namespace
