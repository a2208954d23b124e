// The real and complex FFTs against a naive double-precision DFT, their layouts and index orders,
// and the lengths they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fft.h"
#include "fft_internal.h"

namespace
{

using Complex = std::complex<double>;

const double PI = 3.14159265358979323846;
const uint32_t SEED = 20261221u;

std::vector<float> randomFloats(std::mt19937 *rng, int count)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float &x : v) {
        x = dist(*rng);
    }
    return v;
}

// X[k] = sum_n x[n] exp(sign 2 pi i n k / N), in double.
std::vector<Complex> naiveDft(const std::vector<Complex> &x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<Complex> out(n);
    for (int k = 0; k < n; k++) {
        Complex sum = 0.0;
        for (int m = 0; m < n; m++) {
            const double angle =
                sign * 2.0 * PI * static_cast<double>((static_cast<long>(m) * k) % n) / n;
            sum += x[m] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// Largest deviation of got from want, relative to the largest magnitude in want.
double relativeError(const std::vector<Complex> &got, const std::vector<Complex> &want)
{
    double err = 0.0;
    double peak = 0.0;
    for (size_t i = 0; i < want.size(); i++) {
        err = std::fmax(err, std::abs(got[i] - want[i]));
        peak = std::fmax(peak, std::abs(want[i]));
    }
    return err / peak;
}

std::vector<Complex> fromInterleaved(const std::vector<float> &z)
{
    std::vector<Complex> out(z.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = Complex(z[2 * i], z[2 * i + 1]);
    }
    return out;
}

// The packed half-complex layout of a real spectrum, unfolded to all N bins.
std::vector<Complex> unpack(const std::vector<float> &p)
{
    const int n = static_cast<int>(p.size());
    std::vector<Complex> out(n);
    out[0] = p[0];
    out[n / 2] = p[n / 2];
    for (int k = 1; k < n / 2; k++) {
        out[k] = Complex(p[k], p[n - k]);
        out[n - k] = std::conj(out[k]);
    }
    return out;
}

int log2Of(int n)
{
    int l = 0;
    while ((1 << l) < n) {
        l++;
    }
    return l;
}

// The module under test: complexFft at its supported lengths, and the 15-point module.
struct ComplexCase {
    int length;
    bool viaComplexFft;
};
const ComplexCase COMPLEX_CASES[] = {{5, true},  {8, true},  {10, true}, {16, true},
                                     {20, true}, {30, true}, {15, false}};

void runComplex(const ComplexCase &c, float *data)
{
    if (c.viaComplexFft) {
        complexFft(data, c.length);
    } else {
        complexFft15(data);
    }
}

// Deviation from the exact transform, relative to the largest output: a few float roundings,
// growing slowly with log2 N (measured up to 1.9e-7 at these seeds).
const double REAL_DFT_BOUND = 5e-7;
// Largest sample error of forward then inverse for samples of magnitude below 1 (measured 3e-7
// at N = 1024).
const double ROUND_TRIP_BOUND = 6e-7;

const int REAL_LENGTHS[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024};

std::string caseName(const ComplexCase &c)
{
    return (c.viaComplexFft ? "complexFft N=" : "complexFft15 N=") + std::to_string(c.length);
}

}  // namespace

TEST(ComplexFft, MatchesNaiveDft)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    for (const ComplexCase &c : COMPLEX_CASES) {
        SCOPED_TRACE(caseName(c));
        for (int trial = 0; trial < 20; trial++) {
            std::vector<float> z = randomFloats(&rng, 2 * c.length);
            const std::vector<Complex> want = naiveDft(fromInterleaved(z), -1);
            runComplex(c, z.data());
            EXPECT_LT(relativeError(fromInterleaved(z), want), 5e-7);
        }
    }
}

// exp(2 pi i k0 n / N) must land in bin k0 with height N: this pins the output order of the
// prime-factor modules, whose index maps are easy to get right up to a permutation.
TEST(ComplexFft, ExponentialLandsInItsBin)
{
    for (const ComplexCase &c : COMPLEX_CASES) {
        const int n = c.length;
        for (int k0 = 0; k0 < n; k0++) {
            SCOPED_TRACE(caseName(c) + " k0=" + std::to_string(k0));
            std::vector<float> z(2 * n);
            for (int m = 0; m < n; m++) {
                const double angle = 2.0 * PI * ((m * k0) % n) / n;
                z[2 * m] = static_cast<float>(std::cos(angle));
                z[2 * m + 1] = static_cast<float>(std::sin(angle));
            }
            runComplex(c, z.data());
            for (int k = 0; k < n; k++) {
                EXPECT_NEAR(z[2 * k], k == k0 ? n : 0.0, 1e-5) << "bin " << k;
                EXPECT_NEAR(z[2 * k + 1], 0.0, 1e-5) << "bin " << k;
            }
        }
    }
}

TEST(ComplexFft, UnsupportedLengthLeavesDataUntouched)
{
    // Bit patterns including NaN payloads and negative zero, so a copy through float arithmetic
    // would show.
    std::vector<uint32_t> bits(2 * 64);
    for (size_t i = 0; i < bits.size(); i++) {
        bits[i] = 0x9e3779b9u * static_cast<uint32_t>(i + 1);
    }
    bits[0] = 0x7fc01234u;
    bits[1] = 0x80000000u;
    const int32_t lengths[] = {0, 1,  -1, -5, -30, 2,  3,  4,  6,         7,
                               9, 12, 15, 24, 32,  40, 60, 64, INT32_MIN, INT32_MAX};
    for (int32_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<float> data(bits.size());
        std::memcpy(data.data(), bits.data(), bits.size() * sizeof(uint32_t));
        complexFft(data.data(), length);
        EXPECT_EQ(std::memcmp(data.data(), bits.data(), bits.size() * sizeof(uint32_t)), 0);
    }
}

TEST(RealFft, ForwardMatchesNaiveDft)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    for (int n : REAL_LENGTHS) {
        SCOPED_TRACE("N=" + std::to_string(n));
        for (int trial = 0; trial < 3; trial++) {
            std::vector<float> x = randomFloats(&rng, n);
            const std::vector<Complex> want =
                naiveDft(std::vector<Complex>(x.begin(), x.end()), -1);
            realFftForward(x.data(), static_cast<int16_t>(n), static_cast<int16_t>(log2Of(n)));
            EXPECT_LT(relativeError(unpack(x), want), REAL_DFT_BOUND);
        }
    }
}

TEST(RealFft, InverseMatchesNaiveDft)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    for (int n : REAL_LENGTHS) {
        SCOPED_TRACE("N=" + std::to_string(n));
        for (int trial = 0; trial < 3; trial++) {
            std::vector<float> p = randomFloats(&rng, n);
            std::vector<Complex> want = naiveDft(unpack(p), 1);
            for (Complex &w : want) {
                w /= n;
            }
            realFftInverse(p.data(), static_cast<int16_t>(n), static_cast<int16_t>(log2Of(n)));
            EXPECT_LT(relativeError(std::vector<Complex>(p.begin(), p.end()), want),
                      REAL_DFT_BOUND);
        }
    }
}

// Hand-checked 8-point spectra: each row holds in both directions.
TEST(RealFft, PackedLayoutAtEightPoints)
{
    const float r = 0.70710677f;
    struct Case {
        const char *name;
        float signal[8];
        float packed[8];  // Re X0..Re X4, Im X3, Im X2, Im X1
    } cases[] = {
        {"impulse at 0", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}},
        {"impulse at 1", {0, 1, 0, 0, 0, 0, 0, 0}, {1, r, 0, -r, -1, -r, -1, -r}},
        {"constant", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {4, 0, 0, 0, 0, 0, 0, 0}},
        {"cosine at bin 2", {1, 0, -1, 0, 1, 0, -1, 0}, {0, 0, 4, 0, 0, 0, 0, 0}},
        {"sine at bin 3", {0, r, -1, r, 0, -r, 1, -r}, {0, 0, 0, 0, 0, -4, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float x[8];
        std::memcpy(x, c.signal, sizeof x);
        realFftForward(x, 8, 3);
        for (int i = 0; i < 8; i++) {
            EXPECT_NEAR(x[i], c.packed[i], 1e-6) << "forward, index " << i;
        }
        std::memcpy(x, c.packed, sizeof x);
        realFftInverse(x, 8, 3);
        for (int i = 0; i < 8; i++) {
            EXPECT_NEAR(x[i], c.signal[i], 1e-6) << "inverse, index " << i;
        }
    }
}

TEST(RealFft, ForwardThenInverseRestoresInput)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    for (int n : REAL_LENGTHS) {
        SCOPED_TRACE("N=" + std::to_string(n));
        const std::vector<float> input = randomFloats(&rng, n);
        std::vector<float> x = input;
        realFftForward(x.data(), static_cast<int16_t>(n), static_cast<int16_t>(log2Of(n)));
        realFftInverse(x.data(), static_cast<int16_t>(n), static_cast<int16_t>(log2Of(n)));
        double err = 0.0;
        for (int i = 0; i < n; i++) {
            err = std::fmax(err, std::fabs(x[i] - input[i]));
        }
        EXPECT_LT(err, ROUND_TRIP_BOUND);
    }
}

TEST(RealFft, UnsupportedCallLeavesDataUntouched)
{
    struct Case {
        int16_t length;
        int16_t log2Length;
    } cases[] = {{0, 0},  {1, 0},    {2, 1},     {-8, 3}, {12, 3},         {8, 2},         {8, 4},
                 {8, -3}, {1024, 9}, {2048, 11}, {4, 3},  {INT16_MIN, 15}, {INT16_MAX, 15}};
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    const std::vector<float> input = randomFloats(&rng, 2048);
    for (const Case &c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.length) + " L=" + std::to_string(c.log2Length));
        std::vector<float> x = input;
        realFftForward(x.data(), c.length, c.log2Length);
        EXPECT_EQ(std::memcmp(x.data(), input.data(), input.size() * sizeof(float)), 0)
            << "forward";
        realFftInverse(x.data(), c.length, c.log2Length);
        EXPECT_EQ(std::memcmp(x.data(), input.data(), input.size() * sizeof(float)), 0)
            << "inverse";
    }
}

// Uniform samples with zeros of both signs, subnormals and large values among them.
std::vector<float> hardFloats(std::mt19937 *rng, int count)
{
    const float special[] = {0.0f, -0.0f, 1e-40f, -3e-39f, 2e30f, -7e29f};
    std::vector<float> v = randomFloats(rng, count);
    for (float &x : v) {
        const uint32_t r = (*rng)();
        if (r % 4 == 0) {
            x = special[(r >> 2) % 6];
        }
    }
    return v;
}

// The padded form against the full transform of the padded block, value by value (== treats the
// zeros of both signs as one value, as every later sum and product does). The samples past count
// and the spectrum start as NaN: a read of either would show.
TEST(RealFft, PaddedForwardGivesTheValuesOfTheFullTransform)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    for (int n : REAL_LENGTHS) {
        // Empty, one sample, a row of n / 32 cut or whole (15 whole rows: the renderer's 240 of
        // 512 and 480 of 1024), and the whole half.
        const int counts[] = {0, 1, n / 2 - n / 32 - 3, n / 2 - n / 32, n / 2 - 1, n / 2};
        for (int count : counts) {
            if (count < 0) {
                continue;
            }
            SCOPED_TRACE("N=" + std::to_string(n) + " count " + std::to_string(count));
            for (int trial = 0; trial < 3; trial++) {
                std::vector<float> samples = hardFloats(&rng, n);
                std::fill(samples.begin() + count, samples.end(), std::nanf(""));
                const std::vector<float> before = samples;
                std::vector<float> want(samples.begin(), samples.begin() + count);
                want.resize(n, 0.0f);
                const int16_t log2n = static_cast<int16_t>(log2Of(n));
                realFftForward(want.data(), static_cast<int16_t>(n), log2n);
                std::vector<float> got(n, std::nanf(""));
                realFftForwardPadded(got.data(), samples.data(), count, static_cast<int16_t>(n),
                                     log2n);
                for (int i = 0; i < n; i++) {
                    ASSERT_TRUE(got[i] == want[i])
                        << "bin index " << i << ": " << got[i] << " against " << want[i];
                }
                EXPECT_EQ(std::memcmp(samples.data(), before.data(), n * sizeof(float)), 0);
            }
        }
    }
}

TEST(RealFft, PaddedForwardRefusesCountsPastTheHalf)
{
    struct Case {
        int32_t count;
        int16_t length;
        int16_t log2Length;
    } cases[] = {{-1, 512, 9}, {257, 512, 9}, {INT32_MIN, 1024, 10}, {100, 1024, 9}, {1, 2, 1}};
    std::mt19937 rng(SEED);
    const std::vector<float> samples = randomFloats(&rng, 2048);
    const std::vector<float> untouched = randomFloats(&rng, 2048);
    for (const Case &c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " N=" + std::to_string(c.length));
        std::vector<float> x = untouched;
        realFftForwardPadded(x.data(), samples.data(), c.count, c.length, c.log2Length);
        EXPECT_EQ(std::memcmp(x.data(), untouched.data(), x.size() * sizeof(float)), 0);
    }
}

// Zero-padded sequences of 24 and 41 samples fill N = 64 exactly (24 + 41 - 1 = 64), so the
// circular convolution of the packed product has no wrap-around.
TEST(RealFft, PackedProductGivesLinearConvolution)
{
    const int n = 64;
    const int lengthA = 24;
    const int lengthB = 41;
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    std::vector<float> a = randomFloats(&rng, lengthA);
    std::vector<float> b = randomFloats(&rng, lengthB);
    std::vector<double> want(n, 0.0);
    for (int i = 0; i < lengthA; i++) {
        for (int j = 0; j < lengthB; j++) {
            want[i + j] += static_cast<double>(a[i]) * b[j];
        }
    }
    a.resize(n, 0.0f);
    b.resize(n, 0.0f);
    realFftForward(a.data(), n, 6);
    realFftForward(b.data(), n, 6);
    std::vector<float> y(n);
    realFftPackedProduct(y.data(), a.data(), b.data(), n);
    realFftInverse(y.data(), n, 6);
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(y[i], want[i], 2e-6) << "sample " << i;
    }
}
