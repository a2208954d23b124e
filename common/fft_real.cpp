// In-place real FFTs of power-of-two lengths 4..1024 in the packed half-complex layout: radix-2
// decimation in time forward, split-radix decimation in frequency inverse. Every twiddle comes
// from the sine table and the reordering of lengths 128, 256 and 512 from the bit-reversal table.
#include "fft.h"

#include "fft_internal.h"

static bool isSupported(int length, int log2Length)
{
    return log2Length >= 2 && log2Length <= 10 && length == (1 << log2Length);
}

// Puts x[i] at position (i with its log2Length bits reversed). The permutation is its own
// inverse, so the same step serves the input of the forward and the output of the inverse.
static void bitReverse(float *x, int length)
{
    if (length == 128 || length == 256 || length == 512) {
        float copy[512];
        for (int i = 0; i < length; i++) {
            copy[i] = x[i];
        }
        if (length == 128) {
            // 7-bit reversal: the 8-bit one of an index below 128 ends in a zero bit.
            for (int i = 0; i < 128; i++) {
                x[fftBitReverseTable[i] >> 1] = copy[i];
            }
        } else if (length == 256) {
            for (int i = 0; i < 256; i++) {
                x[fftBitReverseTable[i]] = copy[i];
            }
        } else {
            // 9-bit reversal: the top bit of i + 256 becomes the lowest bit of its position.
            for (int i = 0; i < 256; i++) {
                x[2 * fftBitReverseTable[i]] = copy[i];
                x[2 * fftBitReverseTable[i] + 1] = copy[i + 256];
            }
        }
        return;
    }
    int j = 0;
    for (int i = 0; i < length - 1; i++) {
        if (i < j) {
            float t = x[i];
            x[i] = x[j];
            x[j] = t;
        }
        int k = length >> 1;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

void realFftForward(float *data, int16_t length, int16_t log2Length)
{
    if (!isSupported(length, log2Length)) {
        return;
    }
    const int n = length;
    bitReverse(data, n);
    // Length 2: [x0, x1] -> [X0, X1].
    for (int i = 0; i < n; i += 2) {
        float t = data[i];
        data[i] = t + data[i + 1];
        data[i + 1] = t - data[i + 1];
    }
    // Length 4 from two length-2 spectra: [E0, E1, O0, O1] -> [Re X0, Re X1, Re X2, Im X1].
    for (int i = 0; i < n; i += 4) {
        float t = data[i];
        data[i] = t + data[i + 2];
        data[i + 2] = t - data[i + 2];
        data[i + 3] = -data[i + 3];
    }
    // Each group of m holds the packed spectra E (first half) and O (second half) of its even
    // and odd samples; X_j = E_j + W^j O_j and X_(m/2 - j) = conj(E_j - W^j O_j), W = exp(-2 pi i / m).
    for (int m = 8, step = FFT_MAX_LENGTH / 8; m <= n; m *= 2, step /= 2) {
        const int half = m / 2;
        const int quarter = m / 4;
        for (int g = 0; g < n; g += m) {
            float *x = data + g;
            float t = x[0];
            x[0] = t + x[half];
            x[half] = t - x[half];
            // Bin m/4: W^(m/4) = -i turns the real O_(m/4) into -Im X_(m/4); Re X_(m/4) = E_(m/4).
            x[half + quarter] = -x[half + quarter];
            for (int j = 1; j < quarter; j++) {
                const float c = fftSineTable[j * step + FFT_COSINE_OFFSET];
                const float s = fftSineTable[j * step];
                const float er = x[j];
                const float ei = x[half - j];
                const float orr = x[half + j];
                const float oi = x[m - j];
                const float tr = orr * c + oi * s;
                const float ti = oi * c - orr * s;
                x[j] = er + tr;
                x[m - j] = ei + ti;
                x[half - j] = er - tr;
                x[half + j] = ti - ei;
            }
        }
    }
}

void realFftInverse(float *data, int16_t length, int16_t log2Length)
{
    if (!isSupported(length, log2Length)) {
        return;
    }
    const int n = length;
    // Split-radix stages. A block of length sub holding the packed spectrum X of a real sequence
    // becomes [U (sub/2) | Z (sub/4) | Y (sub/4)], the packed spectra of its samples 2r, 4r + 1
    // and 4r + 3: U_k = X_k + X_(k + sub/2), Z_k = (X_k - X_(k+sub/2) + i (X_(k+sub/4) - X_(k+3sub/4))) w^k,
    // Y_k = (X_k - X_(k+sub/2) - i (X_(k+sub/4) - X_(k+3sub/4))) w^3k, w = exp(2 pi i / sub).
    // Blocks of one length sit at the split-radix positions start, start + span, ... with
    // start = 0, 3 sub / 2 ... and span quadrupling.
    int sub = 2 * n;
    for (int stage = 1; stage < log2Length; stage++) {
        int span = sub;
        sub /= 2;
        const int quarter = sub / 4;
        const int eighth = sub / 8;
        int start = 0;
        do {
            for (int i = start; i < n; i += span) {
                float *x = data + i;
                // Bins 0 and sub/4: all four inputs are real or purely imaginary.
                float t1 = x[0] - x[2 * quarter];
                x[0] = x[0] + x[2 * quarter];
                x[quarter] = 2.0f * x[quarter];
                float imQuarter = 2.0f * x[3 * quarter];
                x[2 * quarter] = t1 - imQuarter;
                x[3 * quarter] = t1 + imQuarter;
                if (quarter > 1) {
                    // Bin sub/8, where w and w^3 are the diagonals (1 +- i) / sqrt 2.
                    float *y = x + eighth;
                    float t2 = (y[quarter] - y[0]) * 0.70710677f;
                    float t3 = (y[3 * quarter] + y[2 * quarter]) * 0.70710677f;
                    y[0] = y[0] + y[quarter];
                    y[quarter] = y[3 * quarter] - y[2 * quarter];
                    y[2 * quarter] = 2.0f * (-t3 - t2);
                    y[3 * quarter] = 2.0f * (-t3 + t2);
                }
            }
            start = 2 * span - sub;
            span *= 4;
        } while (start < n - 1);
        const int step = FFT_MAX_LENGTH / sub;
        for (int j = 1; j < eighth; j++) {
            const float c1 = fftSineTable[j * step + FFT_COSINE_OFFSET];
            const float s1 = fftSineTable[j * step];
            const float c3 = fftSineTable[3 * j * step + FFT_COSINE_OFFSET];
            const float s3 = fftSineTable[3 * j * step];
            start = 0;
            span = 2 * sub;
            do {
                for (int i = start; i < n; i += span) {
                    // Re and Im of X_j, X_(sub/2 - j) and their partners a quarter apart.
                    float *x = data + i;
                    const int i1 = j;
                    const int i2 = i1 + quarter;
                    const int i3 = i2 + quarter;
                    const int i4 = i3 + quarter;
                    const int i5 = quarter - j;
                    const int i6 = i5 + quarter;
                    const int i7 = i6 + quarter;
                    const int i8 = i7 + quarter;
                    float t1 = x[i1] - x[i6];
                    x[i1] = x[i1] + x[i6];
                    float t2 = x[i5] - x[i2];
                    x[i5] = x[i2] + x[i5];
                    float t3 = x[i8] + x[i3];
                    x[i6] = x[i8] - x[i3];
                    float t4 = x[i4] + x[i7];
                    x[i2] = x[i4] - x[i7];
                    float t5 = t1 - t4;
                    t1 = t1 + t4;
                    t4 = t2 - t3;
                    t2 = t2 + t3;
                    x[i3] = t5 * c1 + t4 * s1;
                    x[i7] = -t4 * c1 + t5 * s1;
                    x[i4] = t1 * c3 - t2 * s3;
                    x[i8] = t2 * c3 + t1 * s3;
                }
                start = 2 * span - sub;
                span *= 4;
            } while (start < n - 1);
        }
    }
    // Length-2 blocks at their split-radix positions: [X0, X1] -> [X0 + X1, X0 - X1].
    int start = 0;
    int span = 4;
    do {
        for (int i = start; i < n; i += span) {
            float t = data[i];
            data[i] = t + data[i + 1];
            data[i + 1] = t - data[i + 1];
        }
        start = 2 * span - 2;
        span *= 4;
    } while (start < n - 1);
    bitReverse(data, n);
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < n; i++) {
        data[i] *= scale;
    }
}
