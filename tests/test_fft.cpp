// The real and complex FFTs against a naive double-precision DFT, their layouts and index orders,
// and the lengths they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fft.h"
#include "fft_internal.h"

namespace {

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
            const double angle = sign * 2.0 * PI * static_cast<double>((static_cast<long>(m) * k) % n) / n;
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

// The module under test: complexFft at its supported lengths, and the 15-point module.
struct ComplexCase {
    int length;
    bool viaComplexFft;
};
const ComplexCase COMPLEX_CASES[] = {{5, true}, {8, true}, {10, true}, {16, true},
                                     {20, true}, {30, true}, {15, false}};

void runComplex(const ComplexCase &c, float *data)
{
    if (c.viaComplexFft) {
        complexFft(data, c.length);
    } else {
        complexFft15(data);
    }
}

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
    const int32_t lengths[] = {0, 1, -1, -5, -30, 2, 3, 4, 6, 7, 9, 12, 15, 24, 32, 40, 60, 64,
                               INT32_MIN, INT32_MAX};
    for (int32_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<float> data(bits.size());
        std::memcpy(data.data(), bits.data(), bits.size() * sizeof(uint32_t));
        complexFft(data.data(), length);
        EXPECT_EQ(std::memcmp(data.data(), bits.data(), bits.size() * sizeof(uint32_t)), 0);
    }
}
