// Set-up of the capture device "hw:0,8": 48000 Hz, 2 channels, signed 16-bit
// little-endian interleaved, 480-frame periods asked for, 32 periods.
#include <android/log.h>
#include <sound/asound.h>
#include <string.h>

#include "alsa_audio.h"
#include "mmosal_malloc.h"
#include "pcmtap_internal.h"

namespace {

const unsigned kFrameBitsMono = 16;
const unsigned kFrameBitsStereo = 32;
const unsigned kSampleBits = 16;
const unsigned kBytesPerFrameMonoShift = 1;
const unsigned kBytesPerFrameStereoShift = 2;

}  // namespace

// Returns a prepared handle that the caller releases with pcm_close, or NULL once any step has
// failed, been logged and the handle closed.
struct pcm *open_capture_device(void) {
    struct pcm *pcm = NULL;
    struct snd_pcm_hw_params *hw = NULL;
    struct snd_pcm_sw_params *sw = NULL;
    unsigned shift = 0;

    pcm = pcm_open(CAPTURE_OPEN_FLAGS, CAPTURE_DEVICE_NAME);
    if (pcm == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : pcm_open");
        return NULL;
    }
    if (pcm_ready(pcm) == 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : pcm_ready");
        goto out_close_pcm;
    }
    pcm->rate = CAPTURE_RATE;
    pcm->flags = CAPTURE_OPEN_FLAGS;
    pcm->period_size = CAPTURE_PERIOD_FRAMES;
    pcm->channels = CAPTURE_CHANNELS;

    hw = static_cast<struct snd_pcm_hw_params *>(MM_malloc(sizeof *hw, __FILE__, __LINE__));
    if (hw == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "MirrorLink >> : AudioSource::                     "
                            "AudioSource_set_params: Failed                      to allocate ALSA "
                            "hardware parameters!");
        goto out_set_params_failed;
    }
    param_init(hw);
    param_set_mask(hw, SNDRV_PCM_HW_PARAM_ACCESS,
                   (pcm->flags & PCM_MMAP) ? SNDRV_PCM_ACCESS_MMAP_INTERLEAVED
                                           : SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    param_set_mask(hw, SNDRV_PCM_HW_PARAM_FORMAT, SNDRV_PCM_FORMAT_S16_LE);
    param_set_mask(hw, SNDRV_PCM_HW_PARAM_SUBFORMAT, SNDRV_PCM_SUBFORMAT_STD);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_PERIODS, CAPTURE_PERIODS);
    // Only a lower bound is set, so the driver may grant a larger period than the one asked for.
    param_set_min(hw, SNDRV_PCM_HW_PARAM_PERIOD_SIZE, pcm->period_size);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_SAMPLE_BITS, kSampleBits);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_FRAME_BITS,
                  pcm->channels == 1 ? kFrameBitsMono : kFrameBitsStereo);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_CHANNELS, pcm->channels);
    param_set_int(hw, SNDRV_PCM_HW_PARAM_RATE, pcm->rate);
    param_set_hw_refine(pcm, hw);
    // From here on the PCM layer owns the block and releases it with the handle.
    if (param_set_hw_params(pcm, hw) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "MirrorLink >> : AudioSource::AudioSource:_set_params cannot set hw "
                            "params");
        param_dump(hw);
        goto out_set_params_failed;
    }
    param_dump(hw);
    // Everything below is sized from the granted values, not from the requested constants.
    pcm->buffer_size = pcm_buffer_size(hw);
    pcm->period_size = pcm_period_size(hw);
    // For example, a buffer of 15360 with a period of 1920 gives 8; a period of 0 leaves the count
    // at 0 rather than dividing by zero.
    pcm->period_cnt = pcm->period_size != 0 ? pcm->buffer_size / pcm->period_size : 0;

    sw = static_cast<struct snd_pcm_sw_params *>(MM_malloc(sizeof *sw, __FILE__, __LINE__));
    if (sw == NULL) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "MirrorLink >> : AudioSource::AudioSource_set_params:                  "
                            "   Failed to allocate ALSA software parameters!\n");
        goto out_set_params_failed;
    }
    // Cleared first, so the fields not set here hold no stale heap bytes.
    memset(sw, 0, sizeof *sw);
    // With a 1920-byte period, stereo gives 1920 >> 2 = 480 frames for avail_min and xfer_align,
    // and mono gives 1920 >> 1 = 960.
    shift = (pcm->flags & PCM_MONO) ? kBytesPerFrameMonoShift : kBytesPerFrameStereoShift;
    sw->tstamp_mode = SNDRV_PCM_TSTAMP_NONE;
    sw->period_step = 1;
    sw->avail_min = pcm->period_size >> shift;
    sw->xfer_align = pcm->period_size >> shift;
    sw->start_threshold = 1;
    sw->stop_threshold = pcm->buffer_size >> shift;
    sw->silence_threshold = 0;
    sw->silence_size = 0;
    if (param_set_sw_params(pcm, sw) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "MirrorLink >> : AudioSource::AudioSource_set_params:                  "
                            "  cannot set sw params");
        goto out_set_params_failed;
    }
    if (pcm_prepare(pcm) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : pcm_prepare");
        goto out_close_pcm;
    }
    return pcm;

// Failures while setting parameters log this extra line and fall through, whereas failures from
// pcm_ready and pcm_prepare jump straight to the close below.
out_set_params_failed:
    __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : set_params");
out_close_pcm:
    pcm_close(pcm);
    return NULL;
}
