// The norms' powers on four AVX2 lanes against the two SSE2 lanes, bit for bit: rows of every
// length from 1 to 40 (whole blocks of 16, whole vectors and a rest), each value with its own
// exponent (the binaural bands' and their roots'), over floats of every magnitude and sign,
// zeros, denormals, infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "norm_power.h"
#include "renderer_literal.h"
#include "simd.h"

namespace
{

const uint32_t SEED = 20261221;

TEST(NormPowerPaths, Avx2AgainstSse2)
{
    if (!simdHasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    std::mt19937 rng(SEED);
    const float specials[] = {0.0f, -0.0f, 1e-45f, -3e-39f, INFINITY, -INFINITY, NAN, 1.0f};
    std::vector<float> x(4000), p(x.size());
    for (size_t i = 0; i < x.size(); i++) {
        const uint32_t bits = rng();
        memcpy(&x[i], &bits, sizeof bits);
        if (i % 17 == 0) {
            x[i] = specials[(i / 17) % 8];
        }
        const float band = literal::P_BINAURAL[rng() % 24];
        p[i] = i % 2 == 0 ? band : 1.0f / band;
    }
    const int32_t path = simdPath();
    for (int n = 1; n <= 40; n++) {
        SCOPED_TRACE(testing::Message() << "rows of " << n);
        std::vector<float> sse2(x.size()), avx2(x.size());
        for (size_t i = 0; i + (size_t)n <= x.size(); i += (size_t)n) {
            simdSetPath(SIMD_PATH_SSE2);
            normPowers(&x[i], &p[i], n, &sse2[i]);
            simdSetPath(SIMD_PATH_AVX2);
            normPowers(&x[i], &p[i], n, &avx2[i]);
        }
        ASSERT_EQ(memcmp(sse2.data(), avx2.data(), x.size() * sizeof(float)), 0);
    }
    simdSetPath(path);
}

}  // namespace
