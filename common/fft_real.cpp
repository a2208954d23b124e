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
// cos and sin of 2 pi (j .. j + 3) step / 1024 from the sine table.
static inline void twiddles(int j, int step, __m128 *c, __m128 *s)
{
    const float *tw = fftSineTable + j * step;
    if (step == 1) {
        *s = _mm_loadu_ps(tw);
        *c = _mm_loadu_ps(tw + FFT_COSINE_OFFSET);
        return;
    }
    *s = _mm_setr_ps(tw[0], tw[step], tw[2 * step], tw[3 * step]);
    tw += FFT_COSINE_OFFSET;
    *c = _mm_setr_ps(tw[0], tw[step], tw[2 * step], tw[3 * step]);
}

// The results of forwardButterfly for j .. j + 3, in their storing order (lanes ascending in j).
struct ForwardGroup {
    __m128 atJ;          // x[j]
    __m128 atMMinusJ;    // x[m - j]
    __m128 atHalfMinusJ; // x[m/2 - j]
    __m128 atHalfPlusJ;  // x[m/2 + j]
};

// forwardButterfly on four values of j, the same operations in the same order; the values
// indexed by m/2 - j and m - j descend with j and are loaded lane-reversed.
static inline void forwardGroupCompute(const float *x, int m, int j, __m128 c, __m128 s, ForwardGroup *out)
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
    float copy[FFT_MAX_LENGTH];
    for (int i = 0; i < n; i++) {
        copy[i] = data[i];
    }
    if (n == 8) {
        forward8(copy, 1, data);
        return;
    }
    // Reordering and the steps of group length 2 .. 16 in one pass: output group g (positions
    // 16g .. 16g + 15) reads the samples r + rev4(t) n / 16 with r the reversed index of 16g; its
    // even and odd halves are the 8-point groups at r and r + n / 16.
    const int f = n / 16;
    for (int g = 0; g < f; g++) {
        const float *in = copy + reversedIndex(16 * g, log2Length);
        float *x = data + 16 * g;
        forward8(in, 2 * f, x);
        forward8(in + f, 2 * f, x + 8);
        forwardStep(x, 16);
    }
    // The longer groups step by step. The loop over j runs outside the loop over groups so that
    // each twiddle is read once per step.
    for (int m = 32; m <= n; m *= 2) {
        const int quarter = m / 4;
        for (int g = 0; g < n; g += m) {
            forwardCorners(data + g, m);
        }
#if defined(__SSE2__)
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
// The eight results of the split step for four consecutive values of j, before they are stored.
struct SplitGroup {
    __m128 y1, y2, y3, y4;  // lanes j .. j + 3 of the values at j, j + q, j + 2q, j + 3q (q = sub/4)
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
    const float *tw3 = fftSineTable + 3 * j * step;
    const int step3 = 3 * step;
    const __m128 s3 = _mm_setr_ps(tw3[0], tw3[step3], tw3[2 * step3], tw3[3 * step3]);
    tw3 += FFT_COSINE_OFFSET;
    const __m128 c3 = _mm_setr_ps(tw3[0], tw3[step3], tw3[2 * step3], tw3[3 * step3]);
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
    // Bin sub/8, where w and w^3 are the diagonals (1 +- i) / sqrt 2.
    float *y = x + eighth;
    const float d = (y[quarter] - y[0]) * 0.70710677f;
    const float e = (y[3 * quarter] + y[2 * quarter]) * 0.70710677f;
    y[0] = y[0] + y[quarter];
    y[quarter] = y[3 * quarter] - y[2 * quarter];
    y[2 * quarter] = 2.0f * (-e - d);
    y[3 * quarter] = 2.0f * (-e + d);
    // Bins j and sub/4 - j (with their partners a quarter apart) for j = 1 .. sub/8 - 1: the values
    // at j + q quarter ascend with j and those at q quarter - j descend.
    const int step = FFT_MAX_LENGTH / sub;
#if defined(__SSE2__)
    // Four values of j at a time. sub/8 - 1 values of j leave three over, so the last group of
    // four overlaps the one before by one value of j; that group is computed from the untouched
    // input first and stored last, writing the shared value twice, identically.
    if (eighth >= 8) {
        SplitGroup last;
        splitGroupCompute(x, sub, eighth - 4, &last);
        for (int j = 1; j < eighth - 6; j += 4) {
            SplitGroup group;
            splitGroupCompute(x, sub, j, &group);
            splitGroupStore(x, sub, j, &group);
        }
        splitGroupStore(x, sub, eighth - 4, &last);
        return;
    }
#endif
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

static void inverse32(float *x)
{
    splitStep(x, 32);
    inverse16(x);
    inverse8(x + 16);
    inverse8(x + 24);
}

static void inverse64(float *x)
{
    splitStep(x, 64);
    inverse32(x);
    inverse16(x + 32);
    inverse16(x + 48);
}

static void inverse128(float *x)
{
    splitStep(x, 128);
    inverse64(x);
    inverse32(x + 64);
    inverse32(x + 96);
}

// Every split-radix step of one block of length sub (128..1024), depth first.
static void inverseBlock(float *x, int sub)
{
    if (sub == 128) {
        inverse128(x);
        return;
    }
    splitStep(x, sub);
    inverseBlock(x, sub / 2);
    if (sub == 256) {
        inverse64(x + 128);
        inverse64(x + 192);
    } else {
        inverseBlock(x + sub / 2, sub / 4);
        inverseBlock(x + 3 * sub / 4, sub / 4);
    }
}

void realFftInverse(float *data, int16_t length, int16_t log2Length)
{
    if (!isSupported(length, log2Length)) {
        return;
    }
    const int n = length;
    if (n == 4) {
        inverse4(data);
    } else if (n == 8) {
        inverse8(data);
    } else if (n == 16) {
        inverse16(data);
    } else if (n == 32) {
        inverse32(data);
    } else if (n == 64) {
        inverse64(data);
    } else {
        inverseBlock(data, n);
    }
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
#if defined(__SSE2__)
        const __m128 scale4 = _mm_set1_ps(scale);
        _mm_storeu_ps(x, _mm_mul_ps(_mm_setr_ps(in[0], in[4 * e], in[2 * e], in[6 * e]), scale4));
        _mm_storeu_ps(x + 4, _mm_mul_ps(_mm_setr_ps(in[e], in[5 * e], in[3 * e], in[7 * e]), scale4));
#else
        x[0] = in[0] * scale;
        x[1] = in[4 * e] * scale;
        x[2] = in[2 * e] * scale;
        x[3] = in[6 * e] * scale;
        x[4] = in[e] * scale;
        x[5] = in[5 * e] * scale;
        x[6] = in[3 * e] * scale;
        x[7] = in[7 * e] * scale;
#endif
    }
}
