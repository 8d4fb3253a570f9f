// What the self-tests' files must hold: the expected WAVE header bytes, and
// the expected output computed here with the same converters (ten passes on
// one resampler state, the last one kept).
#ifndef PCMTAP_SELFTEST_FILES_H
#define PCMTAP_SELFTEST_FILES_H

#include <string>
#include <vector>

#include "pcmtap_internal.h"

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

inline std::string expected_output(const std::string &in, int bits) {
    SpeexResamplerState *st = create_resampler();
    std::vector<int16_t> work(in.size() / 2 + 1);
    std::vector<uint8_t> out(in.size() + 2);
    int32_t len = 0;
    for (int pass = 0; pass < 10; pass++) {
        uint32_t count = static_cast<uint32_t>(in.size() / 2);
        const int16_t *values = reinterpret_cast<const int16_t *>(in.data());
        if (bits == 16) {
            len = 0;
            convertPcm16bit48KhStereoTo16bit8KhMono(st, values, in.size() / 2, work.data(), &count,
                                                    out.data(), &len);
        } else {
            len = convertPcm16bit48KhStereoTo8bit8KhMono(st, values, in.size() / 2, work.data(),
                                                         &count, out.data());
        }
    }
    speex_resampler_destroy(st);
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(len));
}

}  // namespace pcmtap_test

#endif
