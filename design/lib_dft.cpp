// Iterative decimation-in-time radix-2 FFT (double precision, tools only).
#include "lib_dft.h"

#include <cmath>
#include <utility>
#include <vector>

void dftRadix2(std::complex<double> *data, int n, int sign)
{
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Twiddles from the angle directly (not by repeated multiplication) to keep them exact; kept
    // for the last size and direction, which the tools use over and over.
    static std::vector<std::complex<double>> twiddle;
    static int twiddleSize = 0, twiddleSign = 0;
    if (twiddleSize != n || twiddleSign != sign) {
        twiddle.assign(n / 2 > 0 ? n / 2 : 1, 1.0);
        for (int q = 0; q < n / 2; q++) {
            const double angle = sign * 2.0 * M_PI * q / n;
            twiddle[q] = std::complex<double>(std::cos(angle), std::sin(angle));
        }
        twiddleSize = n;
        twiddleSign = sign;
    }
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2, stride = n / len;
        for (int start = 0; start < n; start += len) {
            for (int q = 0; q < half; q++) {
                const std::complex<double> a = data[start + q];
                const std::complex<double> b = data[start + q + half] * twiddle[q * stride];
                data[start + q] = a + b;
                data[start + q + half] = a - b;
            }
        }
    }
}
