// In-place real FFTs of power-of-two lengths 4..1024 in the packed half-complex layout: radix-2
// decimation in time forward, split-radix decimation in frequency inverse. Every twiddle comes
// from the sine table and every bit-reversed index from the 8-bit reversal table. The SSE paths
// repeat the scalar operations in the same order, four independent butterflies per instruction;
// where the CPU offers AVX2 the longer steps take eight (fft_real_avx2.cpp).
#include "fft.h"

#include "fft_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

// The four-lane leaf loops of the SSE path; the AVX2 object states 8.
#define VELM_LANE_WIDTH 4  // lane_vec.h refuses any other width in this object
#include "fft_leaf_lanes.h"
#include "simd.h"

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

// The steps of group length 2, 4 and 8 on the samples in[rev3(t) e], t = 0..7 (bit-reversed
// order), into x[0..7].
static inline void forward8(const float *in, int e, float *x)
{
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
    // Length 8, as forwardStep with its one twiddle (j = 1).
    const float c = fftSineTable[FFT_MAX_LENGTH / 8 + FFT_COSINE_OFFSET];
    const float s = fftSineTable[FFT_MAX_LENGTH / 8];
    x[0] = b0 + b4;
    x[4] = b0 - b4;
    x[2] = b2;
    x[6] = -b6;
    const float tr = a5 * c + b7 * s;
    const float ti = b7 * c - a5 * s;
    x[1] = a1 + tr;
    x[7] = b3 + ti;
    x[3] = a1 - tr;
    x[5] = ti - b3;
}

// One radix-2 step on a group x[0..m-1] that holds the packed spectra E (first half) and O
// (second half) of its even and odd samples:
//   X_j = E_j + W^j O_j,  X_(m/2 - j) = conj(E_j - W^j O_j),  W = exp(-2 pi i / m).
// The bins 0, m/2 and m/4 need no twiddle: W^(m/4) = -i turns the real O_(m/4) into
// -Im X_(m/4), and Re X_(m/4) = E_(m/4).
static inline void forwardCorners(float *x, int m)
{
    const int half = m / 2;
    const float t = x[0];
    x[0] = t + x[half];
    x[half] = t - x[half];
    x[half + m / 4] = -x[half + m / 4];
}

// Bins j and m/2 - j, 1 <= j < m/4, with the twiddle cos, sin(2 pi j / m).
static inline void forwardButterfly(float *x, int m, int j)
{
    const int half = m / 2;
    const int step = FFT_MAX_LENGTH / m;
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

static inline void forwardStep(float *x, int m)
{
    forwardCorners(x, m);
    for (int j = 1; j < m / 4; j++) {
        forwardButterfly(x, m, j);
    }
}

#if defined(__SSE2__)
static FftTwiddleRows buildTwiddleRows()
{
    FftTwiddleRows rows = {};
    for (int m = 32; m <= FFT_MAX_LENGTH; m *= 2) {
        const int step = FFT_MAX_LENGTH / m;
        for (int j = 0; j < m / 4; j++) {
            rows.cos[m / 4 + j] = fftSineTable[j * step + FFT_COSINE_OFFSET];
            rows.sin[m / 4 + j] = fftSineTable[j * step];
        }
        for (int j = 0; j <= m / 8; j++) {
            rows.cos3[m / 4 + j] = fftSineTable[3 * j * step + FFT_COSINE_OFFSET];
            rows.sin3[m / 4 + j] = fftSineTable[3 * j * step];
        }
    }
    return rows;
}

const FftTwiddleRows fftTwiddleRows = buildTwiddleRows();

// cos and sin of 2 pi (j .. j + 3) step / 1024, step = 1024 / m with m from 32 on.
static inline void twiddles(int j, int step, __m128 *c, __m128 *s)
{
    const int row = FFT_MAX_LENGTH / 4 / step;
    *s = _mm_loadu_ps(fftTwiddleRows.sin + row + j);
    *c = _mm_loadu_ps(fftTwiddleRows.cos + row + j);
}

// The results of forwardButterfly for j .. j + 3, in their storing order (lanes ascending in j).
struct ForwardGroup {
    __m128 atJ;           // x[j]
    __m128 atMMinusJ;     // x[m - j]
    __m128 atHalfMinusJ;  // x[m/2 - j]
    __m128 atHalfPlusJ;   // x[m/2 + j]
};

// forwardButterfly on four values of j, the same operations in the same order; the values
// indexed by m/2 - j and m - j descend with j and are loaded lane-reversed.
static inline void forwardGroupCompute(const float *x, int m, int j, __m128 c, __m128 s,
                                       ForwardGroup *out)
{
    const int half = m / 2;
    const __m128 er = _mm_loadu_ps(x + j);
    const __m128 ei = reverse(_mm_loadu_ps(x + half - j - 3));
    const __m128 orr = _mm_loadu_ps(x + half + j);
    const __m128 oi = reverse(_mm_loadu_ps(x + m - j - 3));
    const __m128 tr = _mm_add_ps(_mm_mul_ps(orr, c), _mm_mul_ps(oi, s));
    const __m128 ti = _mm_sub_ps(_mm_mul_ps(oi, c), _mm_mul_ps(orr, s));
    out->atJ = _mm_add_ps(er, tr);
    out->atMMinusJ = _mm_add_ps(ei, ti);
    out->atHalfMinusJ = _mm_sub_ps(er, tr);
    out->atHalfPlusJ = _mm_sub_ps(ti, ei);
}

static inline void forwardGroupStore(float *x, int m, int j, const ForwardGroup *g)
{
    const int half = m / 2;
    _mm_storeu_ps(x + j, g->atJ);
    _mm_storeu_ps(x + m - j - 3, reverse(g->atMMinusJ));
    _mm_storeu_ps(x + half - j - 3, reverse(g->atHalfMinusJ));
    _mm_storeu_ps(x + half + j, g->atHalfPlusJ);
}
#endif

// The steps of group length firstM (32 or 64) .. n on data that holds the reordered groups of
// length firstM / 2, already transformed. The loop over j runs outside the loop over groups so
// that each twiddle is read once per step.
static void forwardSteps(float *data, int n, int firstM)
{
    for (int m = firstM; m <= n; m *= 2) {
        const int quarter = m / 4;
#if defined(__SSE2__)
        if (m >= 64 && 2 * m <= n && simdPath() == SIMD_PATH_AVX2) {
            // Steps m and 2m in one pass. Apart from the butterflies of step m and those of step
            // 2m that read them, which the pass does, only the corners of both steps and the bin
            // m/4 of step 2m remain; they read and write none of the pass's values.
            for (int g = 0; g < n; g += 2 * m) {
                forwardCorners(data + g, m);
                forwardCorners(data + g + m, m);
                forwardCorners(data + g, 2 * m);
                forwardButterfly(data + g, 2 * m, quarter);
            }
            fftForwardStepPairAvx2(data, n, m);
            m *= 2;
            continue;
        }
#endif
        for (int g = 0; g < n; g += m) {
            forwardCorners(data + g, m);
        }
#if defined(__SSE2__)
        if (m >= 64 && simdPath() == SIMD_PATH_AVX2) {
            fftForwardButterfliesAvx2(data, n, m);
            continue;
        }
        // quarter - 1 values of j leave three over after groups of four, so the last group of four
        // overlaps the one before by one value of j: both are computed before either is stored,
        // writing the shared value twice, identically.
        int j = 1;
        for (; j < quarter - 7; j += 4) {
            __m128 c;
            __m128 s;
            twiddles(j, FFT_MAX_LENGTH / m, &c, &s);
            for (int g = 0; g < n; g += m) {
                ForwardGroup group;
                forwardGroupCompute(data + g, m, j, c, s, &group);
                forwardGroupStore(data + g, m, j, &group);
            }
        }
        __m128 c0;
        __m128 s0;
        __m128 c1;
        __m128 s1;
        twiddles(quarter - 7, FFT_MAX_LENGTH / m, &c0, &s0);
        twiddles(quarter - 4, FFT_MAX_LENGTH / m, &c1, &s1);
        for (int g = 0; g < n; g += m) {
            ForwardGroup first;
            ForwardGroup last;
            forwardGroupCompute(data + g, m, quarter - 7, c0, s0, &first);
            forwardGroupCompute(data + g, m, quarter - 4, c1, s1, &last);
            forwardGroupStore(data + g, m, quarter - 7, &first);
            forwardGroupStore(data + g, m, quarter - 4, &last);
        }
#else
        for (int j = 1; j < quarter; j++) {
            for (int g = 0; g < n; g += m) {
                forwardButterfly(data + g, m, j);
            }
        }
#endif
    }
}

#if defined(__SSE2__)
// The reordering and the steps of group length 2 .. 32 of n = 128 .. 1024 points in one pass, from
// row[k], the samples k n / 32 .. (k + 1) n / 32 - 1 (k < 16 only when padded: the rest are zero),
// into data; then the longer steps.
static void forwardFromRows(float *data, const float *const *row, int n, int log2Length,
                            bool padded)
{
    if (n >= 32 * 8 && simdPath() == SIMD_PATH_AVX2) {
        fftForwardLeavesAvx2(data, row, n, log2Length, padded);
    } else if (padded) {
        laneForwardLeaves(data, row, n, log2Length, true);
    } else {
        laneForwardLeaves(data, row, n, log2Length, false);
    }
    forwardSteps(data, n, 64);
}
#endif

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
    // The reordering reads every sample before the first group is written.
    float copy[FFT_MAX_LENGTH];
    for (int i = 0; i < n; i++) {
        copy[i] = data[i];
    }
    if (n == 8) {
        forward8(copy, 1, data);
        return;
    }
    const int f = n / 16;
#if defined(__SSE2__)
    const float *row[32];
    if (n >= 128) {
        for (int k = 0; k < 32; k++) {
            row[k] = copy + k * (n / 32);
        }
        forwardFromRows(data, row, n, log2Length, false);
        return;
    }
    if (n == 64) {
        // Each lane one group of 16: output group g reads the samples r + k f, k = 0 .. 15, with r
        // the reversed index of 16g, in bit-reversed order.
        for (int k = 0; k < 16; k++) {
            row[k] = copy + k * f;
        }
        __m128 v[16];
        laneForward16(row, 1, 0, false, v);
        for (int quad = 0; quad < 4; quad++) {
            laneTranspose(v + 4 * quad);
            for (int l = 0; l < 4; l++) {
                _mm_storeu_ps(data + fftReversedIndex(l, log2Length) + 4 * quad, v[4 * quad + l]);
            }
        }
        forwardSteps(data, n, 32);
        return;
    }
#endif
    // Reordering and the steps of group length 2 .. 16 in one pass: output group g (positions
    // 16g .. 16g + 15) reads the samples r + rev4(t) n / 16 with r the reversed index of 16g; its
    // even and odd halves are the 8-point groups at r and r + n / 16.
    for (int g = 0; g < f; g++) {
        const float *in = copy + fftReversedIndex(16 * g, log2Length);
        float *x = data + 16 * g;
        forward8(in, 2 * f, x);
        forward8(in + f, 2 * f, x + 8);
        forwardStep(x, 16);
    }
    forwardSteps(data, n, 32);
}

void realFftForwardPadded(float *spectrum, const float *samples, int32_t count, int16_t length,
                          int16_t log2Length)
{
    if (!isSupported(length, log2Length) || count < 0 || count > length / 2) {
        return;
    }
    const int n = length;
#if defined(__SSE2__)
    if (n >= 128) {
        // Rows wholly inside the samples are read where they are; the one that count cuts is
        // completed with zeros, and those past it read zeros.
        static const float zeros[FFT_MAX_LENGTH / 32] = {};
        float cut[FFT_MAX_LENGTH / 32];
        const int width = n / 32;
        const float *row[16];
        for (int k = 0; k < 16; k++) {
            const int start = k * width;
            if (start + width <= count) {
                row[k] = samples + start;
            } else if (start >= count) {
                row[k] = zeros;
            } else {
                for (int i = 0; i < width; i++) {
                    cut[i] = start + i < count ? samples[start + i] : 0.0f;
                }
                row[k] = cut;
            }
        }
        forwardFromRows(spectrum, row, n, log2Length, true);
        return;
    }
#endif
    for (int i = 0; i < n; i++) {
        spectrum[i] = i < count ? samples[i] : 0.0f;
    }
    realFftForward(spectrum, length, log2Length);
}

#if defined(__SSE2__)
// The eight results of the split step for four consecutive values of j, before they are stored.
struct SplitGroup {
    __m128 y1, y2, y3,
        y4;  // lanes j .. j + 3 of the values at j, j + q, j + 2q, j + 3q (q = sub/4)
    __m128 y5, y6, y7, y8;  // lanes j .. j + 3 of the values at q - j, 2q - j, 3q - j, 4q - j
};

// The scalar butterfly of splitStep on lanes j .. j + 3, the same operations in the same order;
// the values indexed by q - j etc. descend with j and are loaded lane-reversed.
static inline void splitGroupCompute(const float *x, int sub, int j, SplitGroup *out)
{
    const int quarter = sub / 4;
    const int step = FFT_MAX_LENGTH / sub;
    __m128 c1;
    __m128 s1;
    twiddles(j, step, &c1, &s1);
    const __m128 s3 = _mm_loadu_ps(fftTwiddleRows.sin3 + quarter + j);
    const __m128 c3 = _mm_loadu_ps(fftTwiddleRows.cos3 + quarter + j);
    const __m128 x1 = _mm_loadu_ps(x + j);
    const __m128 x2 = _mm_loadu_ps(x + j + quarter);
    const __m128 x3 = _mm_loadu_ps(x + j + 2 * quarter);
    const __m128 x4 = _mm_loadu_ps(x + j + 3 * quarter);
    const __m128 x5 = reverse(_mm_loadu_ps(x + quarter - j - 3));
    const __m128 x6 = reverse(_mm_loadu_ps(x + 2 * quarter - j - 3));
    const __m128 x7 = reverse(_mm_loadu_ps(x + 3 * quarter - j - 3));
    const __m128 x8 = reverse(_mm_loadu_ps(x + 4 * quarter - j - 3));
    __m128 t1 = _mm_sub_ps(x1, x6);
    out->y1 = _mm_add_ps(x1, x6);
    __m128 t2 = _mm_sub_ps(x5, x2);
    out->y5 = _mm_add_ps(x2, x5);
    const __m128 t3 = _mm_add_ps(x8, x3);
    out->y6 = _mm_sub_ps(x8, x3);
    __m128 t4 = _mm_add_ps(x4, x7);
    out->y2 = _mm_sub_ps(x4, x7);
    const __m128 t5 = _mm_sub_ps(t1, t4);
    t1 = _mm_add_ps(t1, t4);
    t4 = _mm_sub_ps(t2, t3);
    t2 = _mm_add_ps(t2, t3);
    out->y3 = _mm_add_ps(_mm_mul_ps(t5, c1), _mm_mul_ps(t4, s1));
    const __m128 negT4 = _mm_xor_ps(t4, _mm_set1_ps(-0.0f));
    out->y7 = _mm_add_ps(_mm_mul_ps(negT4, c1), _mm_mul_ps(t5, s1));
    out->y4 = _mm_sub_ps(_mm_mul_ps(t1, c3), _mm_mul_ps(t2, s3));
    out->y8 = _mm_add_ps(_mm_mul_ps(t2, c3), _mm_mul_ps(t1, s3));
}

static inline void splitGroupStore(float *x, int sub, int j, const SplitGroup *g)
{
    const int quarter = sub / 4;
    _mm_storeu_ps(x + j, g->y1);
    _mm_storeu_ps(x + j + quarter, g->y2);
    _mm_storeu_ps(x + j + 2 * quarter, g->y3);
    _mm_storeu_ps(x + j + 3 * quarter, g->y4);
    _mm_storeu_ps(x + quarter - j - 3, reverse(g->y5));
    _mm_storeu_ps(x + 2 * quarter - j - 3, reverse(g->y6));
    _mm_storeu_ps(x + 3 * quarter - j - 3, reverse(g->y7));
    _mm_storeu_ps(x + 4 * quarter - j - 3, reverse(g->y8));
}
#endif

// Bin sub/8 of the split step, where w and w^3 are the diagonals (1 +- i) / sqrt 2: y points at
// index sub/8 and y0..y3 are its inputs at y[0], y[q], y[2q], y[3q].
static inline void splitEighth(float *y, int quarter, float y0, float y1, float y2, float y3)
{
    const float d = (y1 - y0) * 0.70710677f;
    const float e = (y3 + y2) * 0.70710677f;
    y[0] = y0 + y1;
    y[quarter] = y3 - y2;
    y[2 * quarter] = 2.0f * (-e - d);
    y[3 * quarter] = 2.0f * (-e + d);
}

// One split-radix step on a block of length sub (4..1024) holding the packed spectrum X of a real
// sequence: it becomes [U (sub/2) | Z (sub/4) | Y (sub/4)], the packed spectra of the samples
// 2r, 4r + 1 and 4r + 3 (in that order, so the samples end in bit-reversed order):
//   U_k = X_k + X_(k + sub/2)
//   Z_k = (X_k - X_(k + sub/2) + i (X_(k + sub/4) - X_(k + 3 sub/4))) w^k
//   Y_k = (X_k - X_(k + sub/2) - i (X_(k + sub/4) - X_(k + 3 sub/4))) w^3k,  w = exp(2 pi i / sub).
// The split-radix stages of the whole array are these steps on every block of one length; the
// blocks are independent, so they can be finished one after another instead.
static inline void splitStep(float *x, int sub)
{
    const int quarter = sub / 4;
    const int eighth = sub / 8;
    // Bins 0 and sub/4: all four inputs are real or purely imaginary.
    const float t0 = x[0] - x[2 * quarter];
    x[0] = x[0] + x[2 * quarter];
    x[quarter] = 2.0f * x[quarter];
    const float imQuarter = 2.0f * x[3 * quarter];
    x[2 * quarter] = t0 - imQuarter;
    x[3 * quarter] = t0 + imQuarter;
    if (quarter == 1) {
        return;
    }
    float *y = x + eighth;
#if defined(__SSE2__)
    if (eighth >= 4) {
        // Lanes j = 1 .. sub/8 in groups of four. The last lane, j = sub/8, falls on the four
        // values of bin sub/8 and leaves garbage there; that bin is then done from its saved
        // inputs.
        const float y0 = y[0];
        const float y1 = y[quarter];
        const float y2 = y[2 * quarter];
        const float y3 = y[3 * quarter];
        if (eighth >= 8 && simdPath() == SIMD_PATH_AVX2) {
            fftSplitButterfliesAvx2(x, sub);
        } else {
            for (int j = 1; j < eighth; j += 4) {
                SplitGroup group;
                splitGroupCompute(x, sub, j, &group);
                splitGroupStore(x, sub, j, &group);
            }
        }
        splitEighth(y, quarter, y0, y1, y2, y3);
        return;
    }
#endif
    splitEighth(y, quarter, y[0], y[quarter], y[2 * quarter], y[3 * quarter]);
    // Bins j and sub/4 - j (with their partners a quarter apart) for j = 1 .. sub/8 - 1: the values
    // at j + q quarter ascend with j and those at q quarter - j descend.
    const int step = FFT_MAX_LENGTH / sub;
    for (int j = 1; j < eighth; j++) {
        const float c1 = fftSineTable[j * step + FFT_COSINE_OFFSET];
        const float s1 = fftSineTable[j * step];
        const float c3 = fftSineTable[3 * j * step + FFT_COSINE_OFFSET];
        const float s3 = fftSineTable[3 * j * step];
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
        const float t3 = x[i8] + x[i3];
        x[i6] = x[i8] - x[i3];
        float t4 = x[i4] + x[i7];
        x[i2] = x[i4] - x[i7];
        const float t5 = t1 - t4;
        t1 = t1 + t4;
        t4 = t2 - t3;
        t2 = t2 + t3;
        x[i3] = t5 * c1 + t4 * s1;
        x[i7] = -t4 * c1 + t5 * s1;
        x[i4] = t1 * c3 - t2 * s3;
        x[i8] = t2 * c3 + t1 * s3;
    }
}

// A length-2 packed spectrum [X0, X1] -> [X0 + X1, X0 - X1].
static inline void inverse2(float *x)
{
    const float t = x[0];
    x[0] = t + x[1];
    x[1] = t - x[1];
}

// Fixed-length blocks, so that the compiler unrolls their steps into straight-line code.
static inline void inverse4(float *x)
{
    splitStep(x, 4);
    inverse2(x);
}

static inline void inverse8(float *x)
{
    splitStep(x, 8);
    inverse4(x);
    inverse2(x + 4);
    inverse2(x + 6);
}

static inline void inverse16(float *x)
{
    splitStep(x, 16);
    inverse8(x);
    inverse4(x + 8);
    inverse4(x + 12);
}

static inline void inverse32(float *x)
{
    splitStep(x, 32);
    inverse16(x);
    inverse8(x + 16);
    inverse8(x + 24);
}

static inline void inverse64(float *x)
{
    splitStep(x, 64);
    inverse32(x);
    inverse16(x + 32);
    inverse16(x + 48);
}

// Offsets of the blocks of length 64 and 32 that remain once every longer block is split: the
// split steps of 128 and more are done depth first, these last blocks four at a time afterwards.
struct LeafBlocks {
    int16_t at64[FFT_MAX_LENGTH / 64];  // 11 blocks of 64 at N = 1024
    int16_t at32[FFT_MAX_LENGTH / 32];  // 10 blocks of 32 at N = 1024
    int count64;
    int count32;
};

// Without data (null) only the offsets are listed.
static void splitBlocks(float *data, int offset, int sub, LeafBlocks *leaves)
{
    if (sub == 64) {
        leaves->at64[leaves->count64++] = static_cast<int16_t>(offset);
        return;
    }
    if (sub == 32) {
        leaves->at32[leaves->count32++] = static_cast<int16_t>(offset);
        return;
    }
    if (data != nullptr) {
        // A literal length lets the compiler unroll the shortest step.
        if (sub == 128) {
            splitStep(data + offset, 128);
        } else {
            splitStep(data + offset, sub);
        }
    }
    splitBlocks(data, offset, sub / 2, leaves);
    splitBlocks(data, offset + sub / 2, sub / 4, leaves);
    splitBlocks(data, offset + 3 * sub / 4, sub / 4, leaves);
}

// Groups of blocks share the lanes: eight blocks a group where the CPU offers AVX2 while at least
// five are left, then four. A last group of blocks of 32 is padded; of blocks of 64 only a group
// of three is, one or two are cheaper done one by one.
// The results go to the same offsets of out, which the reordering then reads.
static void finishLeaves(float *data, const LeafBlocks *leaves, float *out)
{
    int i = 0;
#if defined(__SSE2__)
    const bool avx2 = simdPath() == SIMD_PATH_AVX2;
    if (avx2) {
        i = fftLeafGroupsAvx2(data, out, leaves->at64, leaves->count64, 64);
    }
    for (; i + 2 < leaves->count64; i += 4) {
        laneLeafGroup(data, out, leaves->at64, leaves->count64, i, 64);
    }
#endif
    for (; i < leaves->count64; i++) {
        float *x = data + leaves->at64[i];
        inverse64(x);
        for (int t = 0; t < 64; t++) {
            out[leaves->at64[i] + t] = x[t];
        }
    }
    i = 0;
#if defined(__SSE2__)
    if (avx2) {
        i = fftLeafGroupsAvx2(data, out, leaves->at32, leaves->count32, 32);
    }
    for (; i < leaves->count32; i += 4) {
        laneLeafGroup(data, out, leaves->at32, leaves->count32, i, 32);
    }
#endif
    for (; i < leaves->count32; i++) {
        float *x = data + leaves->at32[i];
        inverse32(x);
        for (int t = 0; t < 32; t++) {
            out[leaves->at32[i] + t] = x[t];
        }
    }
}

#if defined(__SSE2__)
// The index in the leaf list of the block of length (64 or 32) that starts at start, or -1.
static int leafIndex(const LeafBlocks *leaves, int length, int start)
{
    const int16_t *at = length == 64 ? leaves->at64 : leaves->at32;
    const int count = length == 64 ? leaves->count64 : leaves->count32;
    for (int b = 0; b < count; b++) {
        if (at[b] == start) {
            return b;
        }
    }
    return -1;
}

// The group and lane of every block placed so far ([0] blocks of 64, [1] of 32, by their index in
// the leaf lists; group -1 while not placed) and the lanes taken.
struct LeafPlacement {
    int group[2][FFT_MAX_LENGTH / 32];
    int lane[2][FFT_MAX_LENGTH / 32];
    bool taken[FFT_LEAF_PLAN_GROUPS][8];
};

// Source `source` (0: blocks of 64, 1: of 32) of a run, whose output lane k reads the block of
// index block[k] (-1: none): the blocks not yet placed go into the group of those that are, or
// into a group of their length with room, or a new one, each in its output lane if free.
static bool placeSource(const LeafBlocks *leaves, int source, const int block[8], FftLeafPlan *plan,
                        LeafPlacement *placed, FftLeafRun *run)
{
    const int length = source == 0 ? 64 : 32;
    const int16_t *at = source == 0 ? leaves->at64 : leaves->at32;
    int *groupOf = placed->group[source];
    int *laneOf = placed->lane[source];
    int group = -1;
    int needed = 0;
    for (int k = 0; k < 8; k++) {
        if (block[k] < 0) {
            continue;
        }
        if (groupOf[block[k]] < 0) {
            needed++;
        } else if (group >= 0 && group != groupOf[block[k]]) {
            return false;
        } else {
            group = groupOf[block[k]];
        }
    }
    for (int g = 0; g < plan->groupCount && group < 0; g++) {
        int spare = 0;
        for (int l = 0; l < 8; l++) {
            spare += placed->taken[g][l] ? 0 : 1;
        }
        if (plan->groupLength[g] == length && spare >= needed) {
            group = g;
        }
    }
    if (group < 0) {
        if (plan->groupCount == FFT_LEAF_PLAN_GROUPS) {
            return false;
        }
        group = plan->groupCount++;
        plan->groupLength[group] = static_cast<int16_t>(length);
    }
    bool *taken = placed->taken[group];
    for (int k = 0; k < 8; k++) {
        if (block[k] < 0 || groupOf[block[k]] >= 0) {
            continue;
        }
        int lane = k;
        for (int l = 0; l < 8 && taken[lane]; l++) {
            lane = l;
        }
        if (taken[lane]) {
            return false;
        }
        taken[lane] = true;
        groupOf[block[k]] = group;
        laneOf[block[k]] = lane;
        plan->groupBlocks[group][lane] = at[block[k]];
    }
    run->group[source] = static_cast<int16_t>(group);
    for (int k = 0; k < 8; k++) {
        run->lane[source][k] = block[k] >= 0 ? laneOf[block[k]] : k;
    }
    return true;
}

// The plan of fftLeavesReorderAvx2 for n = 512 or 1024 points. Row p of the output (samples
// rev(p) .. + 7, rev over log2 n bits, p < n / 8) takes in lane k the value at position p of
// segment rev3(k), the segments being the eight runs of n / 8 of the bit-reversed samples. From
// n = 512 on a block lies inside one segment, so each run of 32 rows reads at each lane one block
// of 64 (source 0) or of 32 (source 1), at the run's position p mod 64 or p mod 32. Returns false
// (and the caller keeps the general path) when the blocks do not fit the plan's groups.
static bool buildLeafPlan(int n, int log2Length, FftLeafPlan *plan)
{
    *plan = {};
    LeafBlocks leaves;
    leaves.count64 = 0;
    leaves.count32 = 0;
    splitBlocks(nullptr, 0, n, &leaves);
    LeafPlacement placed = {};
    for (int source = 0; source < 2; source++) {
        for (int b = 0; b < FFT_MAX_LENGTH / 32; b++) {
            placed.group[source][b] = -1;
        }
    }
    const int segment = n / 8;
    plan->runCount = static_cast<int16_t>(segment / 32);
    for (int r = 0; r < plan->runCount; r++) {
        FftLeafRun *run = plan->runs + r;
        int block[2][8];
        bool has[2] = {false, false};
        for (int k = 0; k < 8; k++) {
            const int start = (fftBitReverseTable[k] >> 5) * segment + 32 * r;
            block[0][k] = leafIndex(&leaves, 64, start / 64 * 64);
            block[1][k] = leafIndex(&leaves, 32, start);
            if ((block[0][k] < 0) == (block[1][k] < 0)) {
                return false;
            }
            run->second[k] = block[1][k] >= 0 ? -1 : 0;
            has[0] = has[0] || block[0][k] >= 0;
            has[1] = has[1] || block[1][k] >= 0;
        }
        for (int source = 0; source < 2; source++) {
            run->position[source] = static_cast<int16_t>(32 * r % (source == 0 ? 64 : 32));
            if (has[source] && !placeSource(&leaves, source, block[source], plan, &placed, run)) {
                return false;
            }
        }
        // A run of one source reads it as both.
        const int only = has[0] ? 0 : 1;
        const int other = 1 - only;
        if (!has[other]) {
            run->group[other] = run->group[only];
            run->position[other] = run->position[only];
            for (int k = 0; k < 8; k++) {
                run->lane[other][k] = run->lane[only][k];
            }
        }
    }
    // Spare lanes repeat a block of their group.
    for (int g = 0; g < plan->groupCount; g++) {
        int used = 0;
        while (!placed.taken[g][used]) {
            used++;
        }
        for (int l = 0; l < 8; l++) {
            if (!placed.taken[g][l]) {
                plan->groupBlocks[g][l] = plan->groupBlocks[g][used];
            }
        }
    }
    for (int p = 0; p < segment; p++) {
        plan->rowStart[p] = static_cast<int16_t>(fftReversedIndex(p, log2Length));
    }
    return true;
}

// The plans for 512 and 1024 points; groupCount 0 where the blocks do not fit.
static FftLeafPlan buildLeafPlanOrNone(int log2Length)
{
    FftLeafPlan plan;
    if (!buildLeafPlan(1 << log2Length, log2Length, &plan)) {
        plan.groupCount = 0;
    }
    return plan;
}

static const FftLeafPlan leafPlans[2] = {buildLeafPlanOrNone(9), buildLeafPlanOrNone(10)};
#endif

void realFftInverse(float *data, int16_t length, int16_t log2Length)
{
    if (!isSupported(length, log2Length)) {
        return;
    }
    const int n = length;
    const float scale = 1.0f / static_cast<float>(n);
    if (n == 4) {
        // One block of 4; its samples come out as x0, x2, x1, x3.
        inverse4(data);
        const float x1 = data[1];
        data[0] *= scale;
        data[1] = data[2] * scale;
        data[2] = x1 * scale;
        data[3] *= scale;
        return;
    }
    // The samples in bit-reversed order, before the 1/N scale.
    float copy[FFT_MAX_LENGTH];
    if (n == 8 || n == 16) {
        if (n == 8) {
            inverse8(data);
        } else {
            inverse16(data);
        }
        for (int i = 0; i < n; i++) {
            copy[i] = data[i];
        }
    } else {
        LeafBlocks leaves;
        leaves.count64 = 0;
        leaves.count32 = 0;
        splitBlocks(data, 0, n, &leaves);
#if defined(__SSE2__)
        if (log2Length >= 9 && simdPath() == SIMD_PATH_AVX2 &&
            leafPlans[log2Length - 9].groupCount > 0) {
            fftLeavesReorderAvx2(data, &leafPlans[log2Length - 9], scale);
            return;
        }
#endif
        finishLeaves(data, &leaves, copy);
    }
    // Bit-reversed reordering and the 1/N scale in one pass, in groups of eight as in the forward
    // transform (the permutation is its own inverse).
    const int e = n / 8;
    bool reorderDone = false;
#if defined(__SSE2__)
    // Four output groups at a time as in the forward first pass: the groups whose reversed
    // indices are r .. r + 3 read four consecutive floats, transposed into their own groups.
    // n / 8 is a multiple of 4 from n = 32 on.
    if (e >= 8 && simdPath() == SIMD_PATH_AVX2) {
        fftReorderScaleAvx2(copy, data, n, log2Length, scale);
        reorderDone = true;
    } else if (e >= 4) {
        const __m128 scale4 = _mm_set1_ps(scale);
        for (int r = 0; r < e; r += 4) {
            const float *in = copy + r;
            __m128 r0 = _mm_mul_ps(_mm_loadu_ps(in), scale4);
            __m128 r1 = _mm_mul_ps(_mm_loadu_ps(in + 4 * e), scale4);
            __m128 r2 = _mm_mul_ps(_mm_loadu_ps(in + 2 * e), scale4);
            __m128 r3 = _mm_mul_ps(_mm_loadu_ps(in + 6 * e), scale4);
            __m128 r4 = _mm_mul_ps(_mm_loadu_ps(in + e), scale4);
            __m128 r5 = _mm_mul_ps(_mm_loadu_ps(in + 5 * e), scale4);
            __m128 r6 = _mm_mul_ps(_mm_loadu_ps(in + 3 * e), scale4);
            __m128 r7 = _mm_mul_ps(_mm_loadu_ps(in + 7 * e), scale4);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS(r4, r5, r6, r7);
            float *x0 = data + fftReversedIndex(r, log2Length);
            float *x1 = data + fftReversedIndex(r + 1, log2Length);
            float *x2 = data + fftReversedIndex(r + 2, log2Length);
            float *x3 = data + fftReversedIndex(r + 3, log2Length);
            _mm_storeu_ps(x0, r0);
            _mm_storeu_ps(x0 + 4, r4);
            _mm_storeu_ps(x1, r1);
            _mm_storeu_ps(x1 + 4, r5);
            _mm_storeu_ps(x2, r2);
            _mm_storeu_ps(x2 + 4, r6);
            _mm_storeu_ps(x3, r3);
            _mm_storeu_ps(x3 + 4, r7);
        }
        reorderDone = true;
    }
#endif
    for (int g = 0; g < e && !reorderDone; g++) {
        const float *in = copy + fftReversedIndex(8 * g, log2Length);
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

void realFftPackedProduct(float *product, const float *a, const float *b, int16_t length)
{
    const int half = length / 2;
    product[0] = a[0] * b[0];
    product[half] = a[half] * b[half];
    for (int k = 1; k < half; k++) {
        const float re = a[k] * b[k] - a[length - k] * b[length - k];
        const float im = a[k] * b[length - k] + a[length - k] * b[k];
        product[k] = re;
        product[length - k] = im;
    }
}

void realFftPackedProductAdd(float *sum, const float *a, const float *b, int16_t length)
{
    const int half = length / 2;
    sum[0] += a[0] * b[0];
    sum[half] += a[half] * b[half];
    for (int k = 1; k < half; k++) {
        sum[k] += a[k] * b[k] - a[length - k] * b[length - k];
        sum[length - k] += a[k] * b[length - k] + a[length - k] * b[k];
    }
}
