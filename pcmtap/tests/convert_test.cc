// The sample conversion: the exact single-precision scaling of each pair of
// resampler values, and how the converters feed the resampler and report.
#include <android/log.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "pcmtap_internal.h"
#include "pcmtap_test_util.h"
#include "testsupport.h"

using handset_test::LogCapture;
using handset_test::LogLine;

namespace {

// Log tag the converters write under; the tests keep only captured lines with this tag, so lines
// from other tags never count.
const char kTag[] = "MirrorLinkNativeAudioCapture";

// One row of the table. hi and lo are the two work-buffer values of a pair, in that order. v is
// the int32 they form with hi as the upper half (hi 0x0001, lo 0x0000 gives 65536). s16 and s8 are
// the expected 16-bit and 8-bit samples. s8 is unsigned, with 128 for zero, 0 for INT32_MIN and
// 255 for INT32_MAX.
struct PairCase {
    uint16_t hi, lo;
    int32_t v;
    int16_t s16;
    uint8_t s8;
};

// clang-format off
const PairCase kPairs[] = {
    {0x0000, 0x0000, 0, 0, 128},
    {0x0000, 0x0001, 1, 0, 128},
    {0x0001, 0x0000, 65536, 0, 128},
    {0x0002, 0x0000, 131072, 1, 128},
    {0x0100, 0x0000, 16777216, 255, 128},
    {0x4000, 0x0000, 1073741824, 16383, 191},
    {0x4000, 0x8000, 1073774592, 16384, 191},
    {0x7FFF, 0xFFFF, 2147483647, 32767, 255},
    {0x1234, 0x5678, 305419896, 4660, 146},
    {0xEDCB, 0xA988, -305419896, -4660, 108},
    {0xFFFF, 0xFFFF, -1, 0, 127},
    {0xFFFF, 0x8000, -32768, 0, 126},
    {0xFFFF, 0x0000, -65536, -1, 126},
    {0xC000, 0x0000, -1073741824, -16384, 63},
    {0x8000, 0x0000, INT32_MIN, -32768, 0},
    // The 8-bit step rounds its product before the sum: a fused multiply-add
    // gives one less for these.
    {0x8102, 0x0413, -2130574317, -32509, 1},
    {0x962C, 0x584A, -1775478710, -27091, 22},
    {0x71E3, 0xC704, 1910753028, 29154, 241},
    {0x56AD, 0x59FA, 1454201338, 22188, 214},
};
// clang-format on

TEST(PcmSampleSteps, EveryPairOfTheTableExactly) {
    // Each pair runs alone through a two-value buffer. The outputs are preset to 0xAA, which no
    // row expects as an 8-bit sample or as both bytes of a 16-bit sample, so an unwritten output
    // fails the check.
    for (const PairCase &c : kPairs) {
        SCOPED_TRACE(c.v);
        // The casts keep the bit pattern, so 0x8000 enters the buffer as -32768 and the pair still
        // forms the row's v.
        int16_t work[2] = {static_cast<int16_t>(c.hi), static_cast<int16_t>(c.lo)};
        uint8_t out16[2] = {0xAA, 0xAA};
        uint8_t out8[1] = {0xAA};
        ASSERT_EQ(change_pcm_32to16_nonMemAlloc(work, 2, out16), 0);
        ASSERT_EQ(change_pcm_32to8_nonMemAlloc(work, 2, out8), 0);
        // The sample is stored low byte first: -4660 is 0xEDCC, written as 0xCC then 0xED.
        EXPECT_EQ(static_cast<int16_t>(out16[0] | (out16[1] << 8)), c.s16);  // little-endian
        EXPECT_EQ(out8[0], c.s8);
    }
}

// The reference the stream tests compare with gives the table's samples too.
TEST(PcmSampleSteps, TheTestsReferenceGivesEveryPairOfTheTable) {
    // The reference gets the same two values as int16 and must reproduce every s16. The stream
    // comparisons below can then rely on it, including the rounding rows.
    for (const PairCase &c : kPairs) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(
            pcmtap_test::reference_sample16(static_cast<int16_t>(c.hi), static_cast<int16_t>(c.lo)),
            c.s16);
    }
}

// Every row goes into one buffer, so pair k must be read from values 2k and 2k+1 and written to
// out16 bytes 2k and 2k+1 and to out8 byte k.
TEST(PcmSampleSteps, AllPairsInOneBufferAndAnOddLastValueUnused) {
    std::vector<int16_t> work;
    for (const PairCase &c : kPairs) {
        work.push_back(static_cast<int16_t>(c.hi));
        work.push_back(static_cast<int16_t>(c.lo));
    }
    // The extra value makes the count odd: 19 rows give 39 values, and 39 / 2 = 19 pairs, so this
    // last value forms no sample.
    work.push_back(0x7FFF);  // odd last value
    const size_t pairs = sizeof kPairs / sizeof kPairs[0];
    // Both outputs are four bytes longer than needed and filled with 0xEE, so a sample written for
    // the unpaired value would show at index pairs.
    std::vector<uint8_t> out16(2 * pairs + 4, 0xEE), out8(pairs + 4, 0xEE);
    ASSERT_EQ(change_pcm_32to16_nonMemAlloc(work.data(), work.size(), out16.data()), 0);
    ASSERT_EQ(change_pcm_32to8_nonMemAlloc(work.data(), work.size(), out8.data()), 0);
    for (size_t k = 0; k < pairs; k++) {
        EXPECT_EQ(static_cast<int16_t>(out16[2 * k] | (out16[2 * k + 1] << 8)), kPairs[k].s16);
        EXPECT_EQ(out8[k], kPairs[k].s8);
    }
    EXPECT_EQ(out16[2 * pairs], 0xEE);
    EXPECT_EQ(out8[pairs], 0xEE);
}

// Gives each test its own resampler state. A failed ASSERT_NE in SetUp ends the test, and TearDown
// skips the destroy when creation returned null.
class PcmConverter : public ::testing::Test {
  protected:
    void SetUp() override {
        st_ = create_resampler();
        ASSERT_NE(st_, nullptr);
    }
    void TearDown() override {
        if (st_ != nullptr) speex_resampler_destroy(st_);
    }
    SpeexResamplerState *st_ = nullptr;
};

// Deterministic values in the range -15000 to 14999: (i + seed) * 1237 mod 30000, minus 15000.
// With seed 0, i = 0 gives -15000 and i = 1 gives -13763.
std::vector<int16_t> tone_values(size_t n, int seed) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(((i + seed) * 1237) % 30000 - 15000);
    return v;
}

// 960 values in give 160 resampler values, one sixth. Their 80 pairs become 80 two-byte samples,
// 160 bytes. count comes back as the resampler's value count, and len as the bytes written.
TEST_F(PcmConverter, OnePeriodGivesEightySamplesOfOneHundredSixtyBytes) {
    std::vector<int16_t> in = tone_values(960, 0);
    std::vector<int16_t> work(960);
    std::vector<uint8_t> out(1920, 0xEE);
    uint32_t count = 960;
    // A preset that no result equals, so the check proves the converter wrote len.
    int32_t len = -5;
    LogCapture log;
    ASSERT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, in.data(), 960, work.data(), &count,
                                                      out.data(), &len),
              0);
    EXPECT_EQ(count, 160u);
    EXPECT_EQ(len, 160);
    // The byte after the last sample keeps its fill, so nothing past 160 bytes was written.
    EXPECT_EQ(out[160], 0xEE);
    // The work buffer holds the resampler's values, the interleaved input
    // taken as one channel; the samples are the reference's, made of their pairs.
    SpeexResamplerState *ref = create_resampler();
    // A separate state runs the same input through channel 0 directly; the converter's work buffer
    // must hold exactly these values.
    std::vector<int16_t> ref_work(960);
    spx_uint32_t in_len = 960, out_len = 960;
    ASSERT_EQ(speex_resampler_process_int(ref, 0, in.data(), &in_len, ref_work.data(), &out_len),
              0);
    speex_resampler_destroy(ref);
    ASSERT_EQ(out_len, 160u);
    EXPECT_EQ(memcmp(ref_work.data(), work.data(), 160 * sizeof(int16_t)), 0);
    const std::string in_bytes(reinterpret_cast<const char *>(in.data()), 960 * sizeof(int16_t));
    // The reference builds the expected bytes from the same input bytes; they must match the
    // converter's first 160 output bytes.
    const std::string want = pcmtap_test::reference_stream16(in_bytes, 960, 160);
    ASSERT_EQ(want.size(), 160u);
    EXPECT_EQ(memcmp(want.data(), out.data(), 160), 0);
    EXPECT_TRUE(log.lines_with_tag(kTag).empty());
}

// 966 values give 161 resampler values. The odd last one is dropped: len is (161 / 2) * 2 = 160,
// and bytes 160 and 161 stay at their fill.
TEST_F(PcmConverter, OddValueCountReportsTheBytesWritten) {
    // 966 input values give 161 resampler values: 80 samples, 160 bytes.
    std::vector<int16_t> in = tone_values(966, 3);
    std::vector<int16_t> work(966);
    std::vector<uint8_t> out(1932, 0xEE);
    uint32_t count = 966;
    int32_t len = 0;
    ASSERT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, in.data(), 966, work.data(), &count,
                                                      out.data(), &len),
              0);
    ASSERT_EQ(count, 161u);
    EXPECT_EQ(len, 160);
    EXPECT_EQ(out[160], 0xEE);
    EXPECT_EQ(out[161], 0xEE);

    // A new state, so the 8-bit run starts from the same silent history as the 16-bit run did
    // rather than continuing it. The return value is the number of one-byte samples written, here
    // 80.
    SpeexResamplerState *st8 = create_resampler();
    std::vector<uint8_t> out8(966, 0xEE);
    count = 966;
    EXPECT_EQ(convertPcm16bit48KhStereoTo8bit8KhMono(st8, in.data(), 966, work.data(), &count,
                                                     out8.data()),
              80);
    EXPECT_EQ(out8[80], 0xEE);
    speex_resampler_destroy(st8);
}

// Each required pointer is missing in turn. The 16-bit converter returns -1 and the 8-bit one
// returns 0. In no case is len or count changed, a line logged under any tag, or the filter run.
TEST_F(PcmConverter, MissingPointerFailsSilentlyWithoutAdvancingTheFilter) {
    std::vector<int16_t> first = tone_values(960, 1), second = tone_values(960, 7);
    std::vector<int16_t> work(960);
    std::vector<uint8_t> out(1920);
    uint32_t count = 960;
    int32_t len = 1234;
    LogCapture log;
    // Each required pointer missing in turn: -1, nothing touched.
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, first.data(), 960, work.data(), &count,
                                                      out.data(), nullptr),
              -1);
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(nullptr, first.data(), 960, work.data(),
                                                      &count, out.data(), &len),
              -1);
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, nullptr, 960, work.data(), &count,
                                                      out.data(), &len),
              -1);
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, first.data(), 960, nullptr, &count,
                                                      out.data(), &len),
              -1);
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, first.data(), 960, work.data(), nullptr,
                                                      out.data(), &len),
              -1);
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, first.data(), 960, work.data(), &count,
                                                      nullptr, &len),
              -1);
    // The 8-bit converter has no len pointer, so only the state, work, count and output pointers
    // are tried.
    EXPECT_EQ(convertPcm16bit48KhStereoTo8bit8KhMono(nullptr, first.data(), 960, work.data(),
                                                     &count, out.data()),
              0);
    EXPECT_EQ(
        convertPcm16bit48KhStereoTo8bit8KhMono(st_, first.data(), 960, nullptr, &count, out.data()),
        0);
    EXPECT_EQ(convertPcm16bit48KhStereoTo8bit8KhMono(st_, first.data(), 960, work.data(), &count,
                                                     nullptr),
              0);
    EXPECT_EQ(len, 1234);
    EXPECT_EQ(count, 960u);
    EXPECT_TRUE(log.lines().empty());

    // The filter history did not move: a fresh state gives the same samples.
    SpeexResamplerState *fresh = create_resampler();
    // Had any failed call fed the resampler, st_ would hold history that fresh lacks and the two
    // outputs would differ, as the last test below shows.
    std::vector<uint8_t> a(1920), b(1920);
    int32_t la = 0, lb = 0;
    count = 960;
    ASSERT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, second.data(), 960, work.data(), &count,
                                                      a.data(), &la),
              0);
    count = 960;
    ASSERT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(fresh, second.data(), 960, work.data(),
                                                      &count, b.data(), &lb),
              0);
    speex_resampler_destroy(fresh);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(a, b);
}

// Zero input values give no resampler value. Each sample step then rejects size 0 and its
// converter logs the failure, in that order. The 16-bit converter returns -1 with len set to 0;
// the 8-bit one returns 0 and leaves out untouched.
TEST_F(PcmConverter, NoResamplerValueIsAFailureOfBothWidths) {
    std::vector<int16_t> in(6), work(6);
    std::vector<uint8_t> out(12, 0xEE);
    uint32_t count = 6;
    int32_t len = 77;
    LogCapture log;
    EXPECT_EQ(convertPcm16bit48KhStereoTo16bit8KhMono(st_, in.data(), 0, work.data(), &count,
                                                      out.data(), &len),
              -1);
    EXPECT_EQ(len, 0);
    count = 6;
    EXPECT_EQ(
        convertPcm16bit48KhStereoTo8bit8KhMono(st_, in.data(), 0, work.data(), &count, out.data()),
        0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(log.lines_with_tag(kTag),
              (std::vector<LogLine>{
                  {ANDROID_LOG_ERROR, kTag, "FAIL : invalid argument. size=0"},
                  {ANDROID_LOG_ERROR, kTag, "FAIL :change_pcm_32to16_nonMemAlloc fail res=-1"},
                  {ANDROID_LOG_ERROR, kTag, "FAIL : invalid argument. size=0"},
                  {ANDROID_LOG_ERROR, kTag, "FAIL :change_pcm_32to8_nonMemAlloc fail res=-1"}}));
}

// The return values are not checked here; la and lb show both calls produced the full 160 bytes.
TEST_F(PcmConverter, FilterHistoryCarriesOverBetweenCalls) {
    // The same period twice on one state: the second result differs from the
    // first, which started from silence.
    std::vector<int16_t> in = tone_values(960, 5);
    std::vector<int16_t> work(960);
    std::vector<uint8_t> a(1920), b(1920);
    uint32_t count = 960;
    int32_t la = 0, lb = 0;
    convertPcm16bit48KhStereoTo16bit8KhMono(st_, in.data(), 960, work.data(), &count, a.data(),
                                            &la);
    count = 960;
    convertPcm16bit48KhStereoTo16bit8KhMono(st_, in.data(), 960, work.data(), &count, b.data(),
                                            &lb);
    EXPECT_EQ(la, 160);
    EXPECT_EQ(lb, 160);
    EXPECT_NE(memcmp(a.data(), b.data(), 160), 0);
}

}  // namespace
