// In-place real FFTs of power-of-two lengths 4..1024 in the packed half-complex layout: radix-2
// decimation in time forward, split-radix decimation in frequency inverse. Every twiddle comes
// from the sine table and the reordering of lengths 128, 256 and 512 from the bit-reversal table.
#include "fft.h"

#include "fft_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

// Lanes 3, 2, 1, 0 of v.
static inline __m128 reverse(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

static bool isSupported(int length, int log2Length)
{
    return log2Length >= 2 && log2Length <= 10 && length == (1 << log2Length);
}

// Position of input sample i after the bit-reversed reordering of log2Length bits (3..10),
// taken from the 8-bit table: longer indices reverse their low and high bytes separately.
static inline int reversedIndex(int i, int log2Length)
{
    if (log2Length <= 8) {
        return fftBitReverseTable[i] >> (8 - log2Length);
    }
    return (fftBitReverseTable[i & 255] << (log2Length - 8)) | (fftBitReverseTable[i >> 8] >> (16 - log2Length));
}

void realFftForward(float *data, int16_t length, int16_t log2Length)
{
    if (!isSupported(length, log2Length)) {
        return;
    }
    const int n = length;
    if (n == 4) {
        // [x0, x2, x1, x3] reordered; length-2 then length-4 step.
        const float s02 = data[0] + data[2];
        const float d02 = data[0] - data[2];
        const float s13 = data[1] + data[3];
        const float d13 = data[1] - data[3];
        data[0] = s02 + s13;
        data[1] = d02;
        data[2] = s02 - s13;
        data[3] = -d13;
        return;
    }
    // Reordering and the stages of group length 2, 4 and 8 in one pass: output group g (positions
    // 8g .. 8g + 7) reads the samples r + rev3(t) n / 8 with r the reversed index of 8g.
    float copy[FFT_MAX_LENGTH];
    for (int i = 0; i < n; i++) {
        copy[i] = data[i];
    }
    const int e = n / 8;
    const float c8 = fftSineTable[FFT_MAX_LENGTH / 8 + FFT_COSINE_OFFSET];
    const float s8 = fftSineTable[FFT_MAX_LENGTH / 8];
    for (int g = 0; g < e; g++) {
        const float *in = copy + reversedIndex(8 * g, log2Length);
        float *x = data + 8 * g;
        // Length 2.
        const float a0 = in[0] + in[4 * e];
        const float a1 = in[0] - in[4 * e];
        const float a2 = in[2 * e] + in[6 * e];
        const float a3 = in[2 * e] - in[6 * e];
        const float a4 = in[e] + in[5 * e];
        const float a5 = in[e] - in[5 * e];
        const float a6 = in[3 * e] + in[7 * e];
        const float a7 = in[3 * e] - in[7 * e];
        // Length 4: [Re X0, Re X1, Re X2, Im X1] of each half.
        const float b0 = a0 + a2;
        const float b2 = a0 - a2;
        const float b3 = -a3;
        const float b4 = a4 + a6;
        const float b6 = a4 - a6;
        const float b7 = -a7;
        // Length 8, as in the general stage below with one twiddle (j = 1).
        x[0] = b0 + b4;
        x[4] = b0 - b4;
        x[2] = b2;
        x[6] = -b6;
        const float tr = a5 * c8 + b7 * s8;
        const float ti = b7 * c8 - a5 * s8;
        x[1] = a1 + tr;
        x[7] = b3 + ti;
        x[3] = a1 - tr;
        x[5] = ti - b3;
    }
    // Each group of m holds the packed spectra E (first half) and O (second half) of its even
    // and odd samples; X_j = E_j + W^j O_j and X_(m/2 - j) = conj(E_j - W^j O_j), W = exp(-2 pi i / m).
    // The loop over j runs outside the loop over groups so that each twiddle is read once per
    // stage.
    for (int m = 16, step = FFT_MAX_LENGTH / 16; m <= n; m *= 2, step /= 2) {
        const int half = m / 2;
        const int quarter = m / 4;
        for (int g = 0; g < n; g += m) {
            float *x = data + g;
            float t = x[0];
            x[0] = t + x[half];
            x[half] = t - x[half];
            // Bin m/4: W^(m/4) = -i turns the real O_(m/4) into -Im X_(m/4); Re X_(m/4) = E_(m/4).
            x[half + quarter] = -x[half + quarter];
        }
        int j = 1;
#if defined(__SSE2__)
        // Four values of j at a time, the same operations in the same order as the scalar loop;
        // the descending quarters are loaded and stored lane-reversed.
        for (; j + 3 < quarter; j += 4) {
            const float *tw = fftSineTable + j * step;
            __m128 s;
            __m128 c;
            if (step == 1) {
                s = _mm_loadu_ps(tw);
                c = _mm_loadu_ps(tw + FFT_COSINE_OFFSET);
            } else {
                s = _mm_setr_ps(tw[0], tw[step], tw[2 * step], tw[3 * step]);
                tw += FFT_COSINE_OFFSET;
                c = _mm_setr_ps(tw[0], tw[step], tw[2 * step], tw[3 * step]);
            }
            for (int g = 0; g < n; g += m) {
                float *x = data + g;
                const __m128 er = _mm_loadu_ps(x + j);
                const __m128 ei = reverse(_mm_loadu_ps(x + half - j - 3));
                const __m128 orr = _mm_loadu_ps(x + half + j);
                const __m128 oi = reverse(_mm_loadu_ps(x + m - j - 3));
                const __m128 tr = _mm_add_ps(_mm_mul_ps(orr, c), _mm_mul_ps(oi, s));
                const __m128 ti = _mm_sub_ps(_mm_mul_ps(oi, c), _mm_mul_ps(orr, s));
                _mm_storeu_ps(x + j, _mm_add_ps(er, tr));
                _mm_storeu_ps(x + m - j - 3, reverse(_mm_add_ps(ei, ti)));
                _mm_storeu_ps(x + half - j - 3, reverse(_mm_sub_ps(er, tr)));
                _mm_storeu_ps(x + half + j, _mm_sub_ps(ti, ei));
            }
        }
#endif
        for (; j < quarter; j++) {
            const float c = fftSineTable[j * step + FFT_COSINE_OFFSET];
            const float s = fftSineTable[j * step];
            for (int g = 0; g < n; g += m) {
                float *x = data + g;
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
        int j = 1;
#if defined(__SSE2__)
        // Four values of j at a time with the operations of the scalar loop below; the values
        // indexed by quarter - j etc. are loaded and stored lane-reversed.
        for (; j + 3 < eighth; j += 4) {
            const float *tw1 = fftSineTable + j * step;
            const float *tw3 = fftSineTable + 3 * j * step;
            const int step3 = 3 * step;
            __m128 s1;
            __m128 c1;
            if (step == 1) {
                s1 = _mm_loadu_ps(tw1);
                c1 = _mm_loadu_ps(tw1 + FFT_COSINE_OFFSET);
            } else {
                s1 = _mm_setr_ps(tw1[0], tw1[step], tw1[2 * step], tw1[3 * step]);
                tw1 += FFT_COSINE_OFFSET;
                c1 = _mm_setr_ps(tw1[0], tw1[step], tw1[2 * step], tw1[3 * step]);
            }
            const __m128 s3 = _mm_setr_ps(tw3[0], tw3[step3], tw3[2 * step3], tw3[3 * step3]);
            tw3 += FFT_COSINE_OFFSET;
            const __m128 c3 = _mm_setr_ps(tw3[0], tw3[step3], tw3[2 * step3], tw3[3 * step3]);
            start = 0;
            span = 2 * sub;
            do {
                for (int i = start; i < n; i += span) {
                    float *x = data + i;
                    float *p1 = x + j;
                    float *p2 = p1 + quarter;
                    float *p3 = p2 + quarter;
                    float *p4 = p3 + quarter;
                    float *p5 = x + quarter - j - 3;
                    float *p6 = p5 + quarter;
                    float *p7 = p6 + quarter;
                    float *p8 = p7 + quarter;
                    const __m128 x1 = _mm_loadu_ps(p1);
                    const __m128 x2 = _mm_loadu_ps(p2);
                    const __m128 x3 = _mm_loadu_ps(p3);
                    const __m128 x4 = _mm_loadu_ps(p4);
                    const __m128 x5 = reverse(_mm_loadu_ps(p5));
                    const __m128 x6 = reverse(_mm_loadu_ps(p6));
                    const __m128 x7 = reverse(_mm_loadu_ps(p7));
                    const __m128 x8 = reverse(_mm_loadu_ps(p8));
                    __m128 t1 = _mm_sub_ps(x1, x6);
                    _mm_storeu_ps(p1, _mm_add_ps(x1, x6));
                    __m128 t2 = _mm_sub_ps(x5, x2);
                    _mm_storeu_ps(p5, reverse(_mm_add_ps(x2, x5)));
                    const __m128 t3 = _mm_add_ps(x8, x3);
                    _mm_storeu_ps(p6, reverse(_mm_sub_ps(x8, x3)));
                    __m128 t4 = _mm_add_ps(x4, x7);
                    _mm_storeu_ps(p2, _mm_sub_ps(x4, x7));
                    const __m128 t5 = _mm_sub_ps(t1, t4);
                    t1 = _mm_add_ps(t1, t4);
                    t4 = _mm_sub_ps(t2, t3);
                    t2 = _mm_add_ps(t2, t3);
                    _mm_storeu_ps(p3, _mm_add_ps(_mm_mul_ps(t5, c1), _mm_mul_ps(t4, s1)));
                    const __m128 negT4 = _mm_xor_ps(t4, _mm_set1_ps(-0.0f));
                    _mm_storeu_ps(p7, reverse(_mm_add_ps(_mm_mul_ps(negT4, c1), _mm_mul_ps(t5, s1))));
                    _mm_storeu_ps(p4, _mm_sub_ps(_mm_mul_ps(t1, c3), _mm_mul_ps(t2, s3)));
                    _mm_storeu_ps(p8, reverse(_mm_add_ps(_mm_mul_ps(t2, c3), _mm_mul_ps(t1, s3))));
                }
                start = 2 * span - sub;
                span *= 4;
            } while (start < n - 1);
        }
#endif
        for (; j < eighth; j++) {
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
    // Bit-reversed reordering and the 1/N scale in one pass, in groups of eight as in the forward
    // transform (the permutation is its own inverse).
    const float scale = 1.0f / static_cast<float>(n);
    if (n == 4) {
        const float x1 = data[1];
        data[0] *= scale;
        data[1] = data[2] * scale;
        data[2] = x1 * scale;
        data[3] *= scale;
        return;
    }
    float copy[FFT_MAX_LENGTH];
    for (int i = 0; i < n; i++) {
        copy[i] = data[i];
    }
    const int e = n / 8;
    for (int g = 0; g < e; g++) {
        const float *in = copy + reversedIndex(8 * g, log2Length);
        float *x = data + 8 * g;
        x[0] = in[0] * scale;
        x[1] = in[4 * e] * scale;
        x[2] = in[2 * e] * scale;
        x[3] = in[6 * e] * scale;
        x[4] = in[e] * scale;
        x[5] = in[5 * e] * scale;
        x[6] = in[3 * e] * scale;
        x[7] = in[7 * e] * scale;
    }
}
