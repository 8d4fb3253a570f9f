// What the self-tests' files must hold: the expected WAVE header bytes, and
// the expected output computed here without the library's conversion code
// (the bare Speex resampler and a model of the sample steps of its own).
#ifndef PCMTAP_SELFTEST_FILES_H
#define PCMTAP_SELFTEST_FILES_H

#include <speex/speex_resampler.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace pcmtap_test {

inline void put32(std::string *s, uint32_t v) {
    for (int i = 0; i < 4; i++) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put16(std::string *s, uint32_t v) {
    for (int i = 0; i < 2; i++) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The 44 header bytes, field by field.
inline std::string wav_header(uint32_t channels, uint32_t rate, uint32_t byte_rate, uint32_t align,
                              uint32_t bits, uint32_t size) {
    std::string h = "RIFF";
    put32(&h, size + 36);
    h += "WAVEfmt ";
    put32(&h, 16);
    put16(&h, 1);
    put16(&h, channels);
    put32(&h, rate);
    put32(&h, byte_rate);
    put16(&h, align);
    put16(&h, bits);
    h += "data";
    put32(&h, size);
    return h;
}

// The sample steps modelled here on their own, apart from the library's
// code: every value is formed in double precision, where the products and
// sums below are exact (or, for a sum, too small to reach the next single-
// precision step), and each single-precision rounding is one explicit cast
// to float. Negative 16-bit samples use the equivalent form trunc(fl(v) /
// 65536).
inline int32_t model_pair(const int16_t *work, size_t k) {
    uint32_t hi = static_cast<uint16_t>(work[2 * k]);
    uint32_t lo = static_cast<uint16_t>(work[2 * k + 1]);
    return static_cast<int32_t>((hi << 16) | lo);
}
inline int16_t model_sample16(int32_t v) {
    double fv = static_cast<float>(v);
    if (v == 0) return 0;
    if (v < 0) return static_cast<int16_t>(static_cast<int32_t>(fv / 65536.0));
    float scaled = static_cast<float>(fv / 2147483648.0 * 32767.0);
    return static_cast<int16_t>(static_cast<int32_t>(scaled));
}
inline uint8_t model_sample8(int32_t v) {
    double fv = static_cast<float>(v);
    if (v == 0) return 128;
    double product = static_cast<float>(fv / 2147483648.0 * 127.0);
    float sum = static_cast<float>((v > 0 ? 128.0 : 127.0) + product);
    return static_cast<uint8_t>(static_cast<int32_t>(sum));
}

// What a self-test must write from input in: ten passes of the bare Speex
// resampler (one channel, 48000 to 8000 Hz, quality 0) over the whole input
// on one state, the last pass's values turned into samples by the model.
inline std::string expected_output(const std::string &in, int bits) {
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(1, 48000, 8000, 0, &err);
    std::vector<int16_t> values(in.size() / 2 + 1);
    memcpy(values.data(), in.data(), (in.size() / 2) * 2);
    std::vector<int16_t> work(in.size() / 2 + 1);
    spx_uint32_t n = 0;
    for (int pass = 0; pass < 10; pass++) {
        spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size() / 2);
        n = static_cast<spx_uint32_t>(work.size());
        speex_resampler_process_int(st, 0, values.data(), &in_len, work.data(), &n);
    }
    speex_resampler_destroy(st);
    std::string out;
    for (size_t k = 0; k < n / 2; k++) {
        int32_t v = model_pair(work.data(), k);
        if (bits == 16) {
            uint16_t s = static_cast<uint16_t>(model_sample16(v));
            out.push_back(static_cast<char>(s & 0xFF));
            out.push_back(static_cast<char>(s >> 8));
        } else {
            out.push_back(static_cast<char>(model_sample8(v)));
        }
    }
    return out;
}

}  // namespace pcmtap_test

#endif
