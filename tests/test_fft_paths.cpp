// The real FFTs where the CPU offers AVX2 (the longer steps on eight lanes) against the four-lane
// arrangement, bit for bit: every supported length, both directions and the padded forward form,
// chained so that each output feeds the next call, with zeros of both signs, denormals and large
// values among the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fft.h"
#include "simd.h"

namespace
{

const uint32_t SEED = 20261223;

float value(std::mt19937 *rng)
{
    const uint32_t r = (*rng)();
    switch (r % 13) {
    case 0:
        return (r & 64) ? 0.0f : -0.0f;
    case 1:
        return (r & 64) ? 1e-40f : -2e-39f;
    case 2:
        return (r & 64) ? 3e30f : -1e29f;
    default:
        return ((float)(int32_t)(r >> 8) - 8388608.0f) / 8388608.0f;
    }
}

// Forward, inverse, forward again ... of one signal on the given path, then the padded forward
// transform of its first count samples.
std::vector<float> chain(int32_t path, int length, int log2Length, const std::vector<float> &in,
                         int count)
{
    EXPECT_EQ(simdSetPath(path), path);
    std::vector<float> x = in;
    std::vector<float> all;
    for (int round = 0; round < 3; round++) {
        realFftForward(x.data(), (int16_t)length, (int16_t)log2Length);
        all.insert(all.end(), x.begin(), x.end());
        realFftInverse(x.data(), (int16_t)length, (int16_t)log2Length);
        all.insert(all.end(), x.begin(), x.end());
    }
    realFftForwardPadded(x.data(), in.data(), count, (int16_t)length, (int16_t)log2Length);
    all.insert(all.end(), x.begin(), x.end());
    return all;
}

TEST(RealFftPaths, Avx2GivesTheBitsOfFourLanes)
{
    if (!simdHasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    const int32_t before = simdPath();
    std::mt19937 rng(SEED);
    for (int log2Length = 2; log2Length <= 10; log2Length++) {
        const int length = 1 << log2Length;
        SCOPED_TRACE(testing::Message() << "length " << length << " seed " << SEED);
        for (int trial = 0; trial < 4; trial++) {
            std::vector<float> in(length);
            for (float &v : in) {
                v = value(&rng);
            }
            // A whole half, and one that ends inside a row of length / 32.
            const int count =
                trial % 2 == 0 ? length / 2 : std::max(0, length / 2 - length / 32 - 3);
            const std::vector<float> wide = chain(SIMD_PATH_AVX2, length, log2Length, in, count);
            const std::vector<float> narrow = chain(SIMD_PATH_SSE2, length, log2Length, in, count);
            ASSERT_EQ(memcmp(wide.data(), narrow.data(), wide.size() * sizeof(float)), 0);
        }
    }
    simdSetPath(before);
}

}  // namespace
