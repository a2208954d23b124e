// Batched CLDFB frames against the single-channel calls, bit for bit, on every path: all band
// counts, channel counts that fill and split SIMD groups, partial and empty frames, interleaved
// input with extra channels, banks alternating between batched and single-channel calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cldfb.h"
#include "simd.h"

namespace
{

const int BAND_COUNTS[] = {10, 16, 20, 30, 32, 40, 60};
const uint32_t SEED = 20261222;

// Sample counts of consecutive frames: full, partial, empty and short calls in between, so that
// the zero padding of a partial frame and its effect on the next frame's history are covered.
int sampleCountOf(int frame, int M)
{
    const int counts[] = {-1, 16 * M, 7 * M + 3, -1, 0, 1, -1, 16 * M + 5, 5 * M + 1, 3 * M};
    return counts[frame % 10];
}

// One signal value: mostly noise at PCM scale, with exact zeros of both signs, denormals and
// full-scale values, which would show any lane that rounds or signs differently.
float sampleValue(std::mt19937 *rng)
{
    const uint32_t r = (*rng)();
    switch (r % 16) {
    case 0:
        return 0.0f;
    case 1:
        return -0.0f;
    case 2:
        return (r & 16) ? 1e-40f : -3e-39f;
    case 3:
        return (r & 16) ? 1.0f : -1.0f;
    default:
        return ((float)(int32_t)(r >> 16) - 32768.0f) / 32767.0f;
    }
}

struct Channels {
    int M;
    int count;
    std::vector<float> re, im;            // [channel][slot][band]
    std::vector<float *> reRows, imRows;  // [channel][slot]
    std::vector<float *const *> reTable, imTable;
    Channels(int bands, int channels)
        : M(bands),
          count(channels),
          re((size_t)channels * 16 * bands),
          im((size_t)channels * 16 * bands),
          reRows((size_t)channels * 16),
          imRows((size_t)channels * 16),
          reTable(channels),
          imTable(channels)
    {
        for (int c = 0; c < channels; c++) {
            for (int t = 0; t < 16; t++) {
                reRows[(size_t)c * 16 + t] = &re[((size_t)c * 16 + t) * M];
                imRows[(size_t)c * 16 + t] = &im[((size_t)c * 16 + t) * M];
            }
            reTable[c] = &reRows[(size_t)c * 16];
            imTable[c] = &imRows[(size_t)c * 16];
        }
    }
    void fill(std::mt19937 *rng)
    {
        for (float &v : re)
            v = sampleValue(rng);
        for (float &v : im)
            v = sampleValue(rng);
    }
};

std::vector<CldfbBank *> openBanks(int kind, int M, int channels)
{
    std::vector<CldfbBank *> banks(channels, nullptr);
    for (CldfbBank *&bank : banks)
        EXPECT_EQ(cldfbOpen(&bank, kind, M * 800), 0);
    return banks;
}

void closeBanks(std::vector<CldfbBank *> *banks)
{
    for (CldfbBank *&bank : *banks)
        cldfbClose(&bank);
}

bool sameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Ten frames through banks fed by the batched call (every third frame by the single-channel
// call instead, on the same banks) and through banks fed channel by channel; every row compared.
void checkAnalysis(int M, int channels, int stride)
{
    SCOPED_TRACE(testing::Message() << "M " << M << " channels " << channels << " stride " << stride
                                    << " seed " << SEED);
    std::mt19937 rng(SEED + (uint32_t)(M * 100 + channels));
    std::vector<CldfbBank *> batched = openBanks(CLDFB_ANALYSIS, M, channels);
    std::vector<CldfbBank *> single = openBanks(CLDFB_ANALYSIS, M, channels);
    Channels fast(M, channels), slow(M, channels);
    std::vector<float> input((size_t)16 * M * stride), channel(16 * M);
    for (int frame = 0; frame < 10; frame++) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        for (float &v : input)
            v = frame == 2 ? 0.0f : sampleValue(&rng);
        fast.fill(&rng);  // rows not written must stay as they were in both
        slow.re = fast.re;
        slow.im = fast.im;
        const int count = sampleCountOf(frame, M);
        if (frame % 3 == 2) {
            for (int c = 0; c < channels; c++) {
                for (int n = 0; n < 16 * M; n++)
                    channel[n] = input[(size_t)n * stride + c];
                cldfbAnalyzeFrame(channel.data(), fast.reTable[c], fast.imTable[c], count,
                                  batched[c]);
            }
        } else {
            cldfbAnalyzeFrames(input.data(), stride, channels, fast.reTable.data(),
                               fast.imTable.data(), count, batched.data());
        }
        for (int c = 0; c < channels; c++) {
            for (int n = 0; n < 16 * M; n++)
                channel[n] = input[(size_t)n * stride + c];
            cldfbAnalyzeFrame(channel.data(), slow.reTable[c], slow.imTable[c], count, single[c]);
        }
        ASSERT_TRUE(sameBits(fast.re, slow.re));
        ASSERT_TRUE(sameBits(fast.im, slow.im));
    }
    closeBanks(&batched);
    closeBanks(&single);
}

void checkSynthesis(int M, int channels)
{
    SCOPED_TRACE(testing::Message() << "M " << M << " channels " << channels << " seed " << SEED);
    std::mt19937 rng(SEED + (uint32_t)(M * 100 + channels) + 1);
    std::vector<CldfbBank *> batched = openBanks(CLDFB_SYNTHESIS, M, channels);
    std::vector<CldfbBank *> single = openBanks(CLDFB_SYNTHESIS, M, channels);
    Channels rows(M, channels);
    std::vector<float> fast((size_t)channels * 16 * M), slow(fast.size());
    std::vector<float *> fastOut(channels), slowOut(channels);
    for (int c = 0; c < channels; c++) {
        fastOut[c] = &fast[(size_t)c * 16 * M];
        slowOut[c] = &slow[(size_t)c * 16 * M];
    }
    std::vector<const float *const *> reTable(rows.reTable.begin(), rows.reTable.end());
    std::vector<const float *const *> imTable(rows.imTable.begin(), rows.imTable.end());
    for (int frame = 0; frame < 10; frame++) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        rows.fill(&rng);
        if (frame == 2) {
            std::fill(rows.re.begin(), rows.re.end(), 0.0f);
            std::fill(rows.im.begin(), rows.im.end(), 0.0f);
        }
        for (float &v : fast)
            v = sampleValue(&rng);  // samples not written must stay as they were in both
        slow = fast;
        const int count = sampleCountOf(frame, M);
        if (frame % 3 == 2) {
            for (int c = 0; c < channels; c++)
                cldfbSynthesizeFrame(reTable[c], imTable[c], fastOut[c], count, batched[c]);
        } else {
            cldfbSynthesizeFrames(reTable.data(), imTable.data(), fastOut.data(), channels, count,
                                  batched.data());
        }
        for (int c = 0; c < channels; c++)
            cldfbSynthesizeFrame(reTable[c], imTable[c], slowOut[c], count, single[c]);
        ASSERT_TRUE(sameBits(fast, slow));
    }
    closeBanks(&batched);
    closeBanks(&single);
}

// Runs the checks on path, or skips when the CPU cannot run it.
class CldfbBatchPath : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (GetParam() == SIMD_PATH_AVX2 && !simdHasAvx2())
            GTEST_SKIP() << "no AVX2 on this CPU";
        ASSERT_EQ(simdSetPath(GetParam()), GetParam());
    }
};

TEST_P(CldfbBatchPath, AnalysisMatchesSingleChannelCalls)
{
    for (int M : BAND_COUNTS)
        for (int channels : {1, 2, 3, 4, 5, 8, 9, 13})
            checkAnalysis(M, channels, channels);
    // Interleaved frames that hold more channels than are analysed (first-order input with two
    // external microphones, second-order with two), and the analyzer's largest.
    checkAnalysis(60, 4, 6);
    checkAnalysis(60, 9, 11);
    checkAnalysis(60, 32, 34);
}

TEST_P(CldfbBatchPath, SynthesisMatchesSingleChannelCalls)
{
    for (int M : BAND_COUNTS)
        for (int channels : {1, 2, 3, 4, 5, 8, 9, 13})
            checkSynthesis(M, channels);
    checkSynthesis(60, 16);
}

std::string pathName(const testing::TestParamInfo<int32_t> &info)
{
    const char *names[] = {"PerChannel", "Sse2", "Avx2"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, CldfbBatchPath,
                         testing::Values(SIMD_PATH_PER_CHANNEL, SIMD_PATH_SSE2, SIMD_PATH_AVX2),
                         pathName);

}  // namespace
