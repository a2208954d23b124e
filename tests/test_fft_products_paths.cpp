// Spectra in product layout and the sums of their products against the literal product and
// product-add calls on the packed spectra pair by pair, bit for bit, on every path: every
// supported length, none to sixteen pairs, one to four rows of either factor (every sum of a row
// of a and a row of b), spectra on their own and interleaved block by block, with zeros of both
// signs among the values.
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

// rows x count packed spectra and their product layout, each row's spectra on their own (blocks
// 16 floats apart) or interleaved block by block.
struct Factors {
    std::vector<std::vector<float>> packed;  // [row count + m]
    std::vector<float> table;
    std::vector<const float *> layout;  // [row count + m]
    int stride = 16;
};

Factors factors(std::mt19937 *rng, int rows, int count, int length, bool interleaved)
{
    Factors f;
    const int row = fftProductRow(length);
    f.stride = interleaved ? 16 * count : 16;
    f.table.resize((size_t)(rows * count * row));
    for (int r = 0; r < rows; r++) {
        for (int m = 0; m < count; m++) {
            f.packed.push_back(packedSpectrum(rng, length));
            float *at = &f.table[(size_t)(r * count * row)] + (interleaved ? 16 * m : row * m);
            realFftProductLayout(at, f.stride, f.packed.back().data(), (int16_t)length);
            f.layout.push_back(at);
        }
    }
    return f;
}

TEST_P(FftProductsPath, SumsHaveTheBitsOfPairByPairCalls)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE(testing::Message() << "seed " << SEED);
    const int shapes[][2] = {{1, 1}, {2, 3}, {3, 2}, {1, 4}};  // rows of a, rows of b
    for (int length = 16; length <= 1024; length *= 2) {
        for (int count : {0, 1, 2, 7, 8, 16}) {
            for (const auto &shape : shapes) {
                for (bool interleaved : {false, true}) {
                    const int aRows = shape[0], bRows = shape[1], sums = aRows * bRows;
                    SCOPED_TRACE(testing::Message()
                                 << "length " << length << " pairs " << count << " rows " << aRows
                                 << " x " << bRows << " interleaved " << interleaved);
                    const Factors a = factors(&rng, aRows, count, length, interleaved);
                    const Factors b = factors(&rng, bRows, count, length, !interleaved);
                    // Sums written over whatever was there; product sums of no pairs untouched.
                    std::vector<std::vector<float>> fromZero, product;
                    std::vector<float *> fromZeroRows, productRows;
                    for (int o = 0; o < sums; o++) {
                        fromZero.push_back(packedSpectrum(&rng, length));
                        product.push_back(packedSpectrum(&rng, length));
                    }
                    std::vector<std::vector<float>> expectProduct = product;
                    for (int o = 0; o < sums; o++) {
                        fromZeroRows.push_back(fromZero[(size_t)o].data());
                        productRows.push_back(product[(size_t)o].data());
                    }
                    realFftProductSumsFromZero(fromZeroRows.data(), a.layout.data(), aRows,
                                               a.stride, b.layout.data(), bRows, b.stride, count,
                                               (int16_t)length);
                    realFftProductSums(productRows.data(), a.layout.data(), aRows, a.stride,
                                       b.layout.data(), bRows, b.stride, count, (int16_t)length);
                    for (int r = 0; r < aRows; r++) {
                        for (int c = 0; c < bRows; c++) {
                            const int o = r * bRows + c;
                            std::vector<float> sum((size_t)length, 0.0f);
                            float *prod = expectProduct[(size_t)o].data();
                            for (int m = 0; m < count; m++) {
                                const float *am = a.packed[(size_t)(r * count + m)].data();
                                const float *bm = b.packed[(size_t)(c * count + m)].data();
                                realFftPackedProductAdd(sum.data(), am, bm, (int16_t)length);
                                if (m == 0) {
                                    realFftPackedProduct(prod, am, bm, (int16_t)length);
                                } else {
                                    realFftPackedProductAdd(prod, am, bm, (int16_t)length);
                                }
                            }
                            EXPECT_EQ(memcmp(fromZero[(size_t)o].data(), sum.data(),
                                             length * sizeof(float)),
                                      0)
                                << "sum " << r << ", " << c;
                            EXPECT_EQ(
                                memcmp(product[(size_t)o].data(), prod, length * sizeof(float)), 0)
                                << "sum " << r << ", " << c;
                        }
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
