// Spectra in product layout and the sums of their products against the literal product and
// product-add calls on the packed spectra pair by pair, bit for bit, on every path: every
// supported length, none to sixteen pairs, one and several outputs sharing factors, spectra on
// their own and interleaved block by block, with zeros of both signs among the values.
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

std::vector<float> packedSpectrum(std::mt19937 *rng, int length)
{
    std::vector<float> x((size_t)length);
    for (float &v : x) {
        v = value(rng);
    }
    return x;
}

class FftProductsPath : public testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (GetParam() == SIMD_PATH_AVX2 && !simdHasAvx2()) {
            GTEST_SKIP() << "no AVX2 on this CPU";
        }
        before = simdPath();
        ASSERT_EQ(simdSetPath(GetParam()), GetParam());
    }
    void TearDown() override { simdSetPath(before); }
    int32_t before = SIMD_PATH_PER_CHANNEL;
};

// The layout as defined, written at a stride into a table that keeps its other floats.
TEST_P(FftProductsPath, LayoutIsTheDefinedOne)
{
    std::mt19937 rng(SEED);
    for (int length = 16; length <= 1024; length *= 2) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::vector<float> x = packedSpectrum(&rng, length);
        const int blocks = length / 16 + 1, stride = 48;
        std::vector<float> table((size_t)(blocks * stride), 7.0f);
        realFftProductLayout(table.data() + 16, stride, x.data(), (int16_t)length);
        for (int v = 0; v < blocks; v++) {
            for (int i = 0; i < stride; i++) {
                const float got = table[(size_t)(v * stride + i)];
                float want = 7.0f;
                if (i >= 16 && i < 32) {
                    const int bin = 8 * v + 1 + (i - 16) % 8;
                    const bool isIm = i >= 24;
                    if (v == blocks - 1) {
                        want = i == 16 ? x[0] : 0.0f;
                    } else if (isIm) {
                        want = bin == length / 2 ? 0.0f : x[(size_t)(length - bin)];
                    } else {
                        want = x[(size_t)bin];
                    }
                }
                ASSERT_EQ(memcmp(&got, &want, sizeof got), 0) << "block " << v << " float " << i;
            }
        }
    }
}

TEST_P(FftProductsPath, SumsHaveTheBitsOfPairByPairCalls)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE(testing::Message() << "seed " << SEED);
    for (int length = 16; length <= 1024; length *= 2) {
        for (int count : {0, 1, 2, 7, 8, 16}) {
            for (int outputs : {1, 3}) {
                for (bool interleaved : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "length " << length << " pairs " << count << " outputs "
                                 << outputs << " interleaved " << interleaved);
                    // a: count spectra; b: outputs x count; each as packed and in layout.
                    const int row = fftProductRow(length);
                    const int stride = interleaved ? 16 * count : 16;
                    std::vector<std::vector<float>> pa, pb;
                    std::vector<float> la((size_t)(count * row)),
                        lb((size_t)(outputs * count * row));
                    std::vector<const float *> spectraA, a, b;
                    for (int m = 0; m < count; m++) {
                        pa.push_back(packedSpectrum(&rng, length));
                        float *at = interleaved ? &la[(size_t)(16 * m)] : &la[(size_t)(row * m)];
                        realFftProductLayout(at, stride, pa.back().data(), (int16_t)length);
                        spectraA.push_back(at);
                    }
                    // Output o takes the a spectra rotated by o: shared, in another order.
                    for (int o = 0; o < outputs; o++) {
                        for (int m = 0; m < count; m++) {
                            a.push_back(spectraA[(size_t)((m + o) % count)]);
                            pb.push_back(packedSpectrum(&rng, length));
                            float *at =
                                &lb[(size_t)(o * count * row)] + (interleaved ? 16 * m : row * m);
                            realFftProductLayout(at, stride, pb.back().data(), (int16_t)length);
                            b.push_back(at);
                        }
                    }
                    std::vector<std::vector<float>> added, product, expectAdded, expectProduct;
                    std::vector<float *> addedRows, productRows;
                    for (int o = 0; o < outputs; o++) {
                        added.push_back(packedSpectrum(&rng, length));  // overwritten
                        expectAdded.push_back(std::vector<float>((size_t)length, 0.0f));
                        product.push_back(std::vector<float>((size_t)length));
                        expectProduct.push_back(std::vector<float>((size_t)length));
                    }
                    for (int o = 0; o < outputs; o++) {
                        addedRows.push_back(added[(size_t)o].data());
                        productRows.push_back(product[(size_t)o].data());
                    }
                    realFftProductSumsFromZero(addedRows.data(), outputs, a.data(), stride,
                                               b.data(), stride, count, (int16_t)length);
                    realFftProductSums(productRows.data(), outputs, a.data(), stride, b.data(),
                                       stride, count, (int16_t)length);
                    for (int o = 0; o < outputs; o++) {
                        float *sum = expectAdded[(size_t)o].data();
                        float *prod = expectProduct[(size_t)o].data();
                        if (count > 0) {  // else the product sums are left as they were
                            realFftPackedProduct(prod, pa[(size_t)(o % count)].data(),
                                                 pb[(size_t)(o * count)].data(), (int16_t)length);
                        }
                        for (int m = 0; m < count; m++) {
                            const float *am = pa[(size_t)((m + o) % count)].data();
                            const float *bm = pb[(size_t)(o * count + m)].data();
                            realFftPackedProductAdd(sum, am, bm, (int16_t)length);
                            if (m > 0) {
                                realFftPackedProductAdd(prod, am, bm, (int16_t)length);
                            }
                        }
                        EXPECT_EQ(memcmp(added[(size_t)o].data(), sum, length * sizeof(float)), 0)
                            << "output " << o;
                        EXPECT_EQ(memcmp(product[(size_t)o].data(), prod, length * sizeof(float)),
                                  0)
                            << "output " << o;
                    }
                }
            }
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
