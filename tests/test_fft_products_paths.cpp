// Sums of packed spectrum products in one pass against the product and product-add calls pair
// by pair, bit for bit, on every path: every supported length (the vector part and the bins left
// over), one to sixteen pairs, with zeros of both signs among the values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fft.h"
#include "simd.h"

namespace
{

const uint32_t SEED = 99;

float value(std::mt19937 *rng)
{
    const uint32_t r = (*rng)();
    if (r % 11 == 0) {
        return (r & 64) ? 0.0f : -0.0f;
    }
    return ((float)(int32_t)(r >> 8) - 8388608.0f) / 8388608.0f;
}

class FftProductsPath : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (GetParam() == SIMD_PATH_AVX2 && !simdHasAvx2()) {
            GTEST_SKIP() << "no AVX2 on this CPU";
        }
        ASSERT_EQ(simdSetPath(GetParam()), GetParam());
    }
};

TEST_P(FftProductsPath, SameBitsAsPairByPairCalls)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE(testing::Message() << "seed " << SEED);
    for (int length = 4; length <= 1024; length *= 2) {
        for (int count : {1, 2, 7, 8, 16}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " pairs " << count);
            std::vector<std::vector<float>> a(count, std::vector<float>(length));
            std::vector<std::vector<float>> b(count, std::vector<float>(length));
            std::vector<const float *> pa(count), pb(count);
            for (int m = 0; m < count; m++) {
                for (int i = 0; i < length; i++) {
                    a[m][i] = value(&rng);
                    b[m][i] = value(&rng);
                }
                pa[m] = a[m].data();
                pb[m] = b[m].data();
            }
            std::vector<float> start(length);
            for (float &v : start) {
                v = value(&rng);
            }
            std::vector<float> added = start, expectAdded = start, product(length),
                               expectProduct(length);
            realFftPackedProductsAdd(added.data(), pa.data(), pb.data(), count, (int16_t)length);
            realFftPackedProducts(product.data(), pa.data(), pb.data(), count, (int16_t)length);
            realFftPackedProduct(expectProduct.data(), pa[0], pb[0], (int16_t)length);
            for (int m = 0; m < count; m++) {
                realFftPackedProductAdd(expectAdded.data(), pa[m], pb[m], (int16_t)length);
                if (m > 0) {
                    realFftPackedProductAdd(expectProduct.data(), pa[m], pb[m], (int16_t)length);
                }
            }
            EXPECT_EQ(memcmp(added.data(), expectAdded.data(), length * sizeof(float)), 0);
            EXPECT_EQ(memcmp(product.data(), expectProduct.data(), length * sizeof(float)), 0);
        }
    }
}

std::string pathName(const testing::TestParamInfo<int32_t> &info)
{
    const char *names[] = {"PerChannel", "Sse2", "Avx2"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, FftProductsPath,
                         testing::Values(SIMD_PATH_PER_CHANNEL, SIMD_PATH_SSE2, SIMD_PATH_AVX2),
                         pathName);

}  // namespace
