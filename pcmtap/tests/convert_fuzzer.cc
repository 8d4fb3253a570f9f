// Fuzzes the two converters and the two sample steps with input of any
// length and content. The first byte chooses the capacity offered to the
// resampler (the work buffer is exactly that large, on the heap, so an
// overflow shows up under ASan); the rest are the input values (an odd last
// byte included in the heap copy but not in the count). The steps must keep
// the sign: a positive pair never gives a negative sample, and so on.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pcmtap_internal.h"

namespace {

int32_t pair_value(const int16_t *w, uint32_t k) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w[2 * k])) << 16) |
                                static_cast<uint16_t>(w[2 * k + 1]));
}

void check_steps(const int16_t *work, uint32_t n) {
    if (n == 0) return;
    uint8_t *out16 = static_cast<uint8_t *>(malloc((n / 2) * 2 + 1));
    uint8_t *out8 = static_cast<uint8_t *>(malloc(n / 2 + 1));
    if (change_pcm_32to16_nonMemAlloc(work, n, out16) != 0) abort();
    if (change_pcm_32to8_nonMemAlloc(work, n, out8) != 0) abort();
    for (uint32_t k = 0; k < n / 2; k++) {
        int32_t v = pair_value(work, k);
        int16_t s = static_cast<int16_t>(out16[2 * k] | (out16[2 * k + 1] << 8));
        if ((v > 0 && s < 0) || (v < 0 && s > 0) || (v == 0 && s != 0)) abort();
        if ((v > 0 && out8[k] < 128) || (v < 0 && out8[k] > 127) || (v == 0 && out8[k] != 128)) {
            abort();
        }
    }
    free(out16);
    free(out8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint32_t capacity = data[0];
    data++;
    size--;
    uint32_t in_count = static_cast<uint32_t>(size / 2);
    int16_t *in = static_cast<int16_t *>(malloc(size + 1));
    memcpy(in, data, size);
    int16_t *work = static_cast<int16_t *>(malloc(capacity * sizeof(int16_t) + 1));
    uint8_t *out = static_cast<uint8_t *>(malloc(capacity + 1));

    // The steps directly on the input values, taken as resampler output.
    check_steps(in, in_count);

    SpeexResamplerState *st = create_resampler();
    uint32_t count = capacity;
    int32_t len = -1;
    int rc = convertPcm16bit48KhStereoTo16bit8KhMono(st, in, in_count, work, &count, out, &len);
    if (rc == 0 && (count > capacity || len != static_cast<int32_t>((count / 2) * 2))) abort();
    count = capacity;
    int n8 = convertPcm16bit48KhStereoTo8bit8KhMono(st, in, in_count, work, &count, out);
    if (n8 < 0 || static_cast<uint32_t>(n8) > capacity / 2) abort();
    speex_resampler_destroy(st);

    free(in);
    free(work);
    free(out);
    return 0;
}
