// Rate conversion of the captured PCM to the narrow-band stream: the Speex
// resampler takes the interleaved 48000 Hz buffer as one channel and gives
// one value per six; each pair of its values is read as one signed 32-bit
// value and scaled to a 16-bit or an unsigned 8-bit sample.
//
// The scaling is exact single-precision arithmetic: this file is built with
// -ffp-contract=off and every rounding step is a statement of its own, so no
// product is fused into a sum and every target gives the same samples.
#include <android/log.h>
#include <speex/speex_resampler.h>
#include <stddef.h>
#include <stdint.h>

#include "pcmtap_internal.h"

namespace {

const float kTwoPowMinus31 = 0x1p-31f;
const float kPositiveScale16 = 32767.0f;
const float kNegativeScale16 = -32768.0f;
const float kScale8 = 127.0f;
const float kPositiveBias8 = 128.0f;
const float kNegativeBias8 = 127.0f;
const uint8_t kZero8 = 128;

// Pair k of the work buffer: the high half, then the low half as a pattern.
int32_t pair_value(const int16_t *work, uint32_t k) {
    uint32_t hi = static_cast<uint16_t>(work[2 * k]);
    uint32_t lo = static_cast<uint16_t>(work[2 * k + 1]);
    return static_cast<int32_t>((hi << 16) | lo);
}

int16_t scale16(int32_t v) {
    if (v > 0) {
        float f = static_cast<float>(v);
        float x = f * kTwoPowMinus31;
        float y = x * kPositiveScale16;
        return static_cast<int16_t>(static_cast<int32_t>(y));
    }
    if (v < 0) {
        float f = static_cast<float>(v);
        float x = f * -kTwoPowMinus31;
        float y = x * kNegativeScale16;
        return static_cast<int16_t>(static_cast<int32_t>(y));
    }
    return 0;
}

uint8_t scale8(int32_t v) {
    if (v == 0) return kZero8;
    float f = static_cast<float>(v);
    float x = f * kTwoPowMinus31;
    float y = x * kScale8;
    float z = (v > 0 ? kPositiveBias8 : kNegativeBias8) + y;
    return static_cast<uint8_t>(static_cast<int32_t>(z));
}

}  // namespace

SpeexResamplerState *create_resampler(void) {
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(RESAMPLER_CHANNELS, RESAMPLER_IN_RATE,
                                                   RESAMPLER_OUT_RATE, RESAMPLER_QUALITY, &err);
    if (err != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : resampler_init res=%d", err);
        // A state that came back with an error is of no use; do not leak it.
        if (st != NULL) speex_resampler_destroy(st);
        return NULL;
    }
    return st;
}

int change_pcm_32to16_nonMemAlloc(const int16_t *work, uint32_t n, uint8_t *out) {
    if (n == 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : invalid argument. size=0");
        return -1;
    }
    for (uint32_t k = 0; k < n / 2; k++) {
        uint16_t s = static_cast<uint16_t>(scale16(pair_value(work, k)));
        out[2 * k] = static_cast<uint8_t>(s & 0xFF);
        out[2 * k + 1] = static_cast<uint8_t>(s >> 8);
    }
    return 0;
}

int change_pcm_32to8_nonMemAlloc(const int16_t *work, uint32_t n, uint8_t *out) {
    if (n == 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : invalid argument. size=0");
        return -1;
    }
    for (uint32_t k = 0; k < n / 2; k++) {
        out[k] = scale8(pair_value(work, k));
    }
    return 0;
}

namespace {

// Runs the resampler over in; the values produced are left in *work_count.
int resample(SpeexResamplerState *st, const int16_t *in, uint32_t in_count, int16_t *work,
             uint32_t *work_count) {
    spx_uint32_t consumed = in_count;
    spx_uint32_t produced = *work_count;
    int res = speex_resampler_process_int(st, 0, in, &consumed, work, &produced);
    if (res != 0) {
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG, "FAIL : resampler_process res=%d",
                            res);
        return -1;
    }
    *work_count = produced;
    return 0;
}

}  // namespace

int convertPcm16bit48KhStereoTo16bit8KhMono(SpeexResamplerState *st, const int16_t *in,
                                            uint32_t in_count, int16_t *work, uint32_t *work_count,
                                            uint8_t *out, int32_t *out_len) {
    if (work == NULL || work_count == NULL || in == NULL || out == NULL || st == NULL ||
        out_len == NULL) {
        return -1;
    }
    if (resample(st, in, in_count, work, work_count) != 0) return -1;
    uint32_t n = *work_count;
    if (n == 0) {
        // Deliberate: run on no values only for its "size=0" line, which log readers expect.
        change_pcm_32to16_nonMemAlloc(work, n, out);
        *out_len = 0;
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "FAIL :change_pcm_32to16_nonMemAlloc fail res=%d", -1);
        return -1;
    }
    change_pcm_32to16_nonMemAlloc(work, n, out);
    // The bytes written: an odd last value is not used, so it is not counted.
    *out_len = static_cast<int32_t>((n / 2) * 2);
    return 0;
}

int convertPcm16bit48KhStereoTo8bit8KhMono(SpeexResamplerState *st, const int16_t *in,
                                           uint32_t in_count, int16_t *work, uint32_t *work_count,
                                           uint8_t *out) {
    if (work == NULL || out == NULL || st == NULL || in == NULL || work_count == NULL) return 0;
    if (resample(st, in, in_count, work, work_count) != 0) return 0;
    uint32_t n = *work_count;
    if (n == 0) {
        // Deliberate, as above: the step runs only to log its "size=0" line.
        change_pcm_32to8_nonMemAlloc(work, n, out);
        __android_log_print(ANDROID_LOG_ERROR, PCMTAP_LOG_TAG,
                            "FAIL :change_pcm_32to8_nonMemAlloc fail res=%d", -1);
        return 0;
    }
    change_pcm_32to8_nonMemAlloc(work, n, out);
    return static_cast<int>(n / 2);
}
