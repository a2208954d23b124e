// The longer steps of the real FFTs on eight lanes: the four-lane loops of fft_real.cpp with
// each vector twice as wide, every value computed by the same operations in the same order.
// This object is built with AVX2 (and without FMA) and runs only where the CPU offers AVX2.
#include <immintrin.h>

#include "fft_internal.h"
#include "fft_leaf_lanes.h"

// Lanes 7 .. 0 of v.
static inline __m256 reverse(__m256 v)
{
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// cos and sin of 2 pi (j .. j + 7) / m.
static inline void twiddles(int j, int m, __m256 *c, __m256 *s)
{
    *s = _mm256_loadu_ps(fftTwiddleRows.sin + m / 4 + j);
    *c = _mm256_loadu_ps(fftTwiddleRows.cos + m / 4 + j);
}

// The results of the forward butterfly for j .. j + 7, in their storing order.
struct ForwardGroup {
    __m256 atJ;           // x[j]
    __m256 atMMinusJ;     // x[m - j]
    __m256 atHalfMinusJ;  // x[m/2 - j]
    __m256 atHalfPlusJ;   // x[m/2 + j]
};

static inline void forwardGroupCompute(const float *x, int m, int j, __m256 c, __m256 s,
                                       ForwardGroup *out)
{
    const int half = m / 2;
    const __m256 er = _mm256_loadu_ps(x + j);
    const __m256 ei = reverse(_mm256_loadu_ps(x + half - j - 7));
    const __m256 orr = _mm256_loadu_ps(x + half + j);
    const __m256 oi = reverse(_mm256_loadu_ps(x + m - j - 7));
    const __m256 tr = _mm256_add_ps(_mm256_mul_ps(orr, c), _mm256_mul_ps(oi, s));
    const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(oi, c), _mm256_mul_ps(orr, s));
    out->atJ = _mm256_add_ps(er, tr);
    out->atMMinusJ = _mm256_add_ps(ei, ti);
    out->atHalfMinusJ = _mm256_sub_ps(er, tr);
    out->atHalfPlusJ = _mm256_sub_ps(ti, ei);
}

static inline void forwardGroupStore(float *x, int m, int j, const ForwardGroup *g)
{
    const int half = m / 2;
    _mm256_storeu_ps(x + j, g->atJ);
    _mm256_storeu_ps(x + m - j - 7, reverse(g->atMMinusJ));
    _mm256_storeu_ps(x + half - j - 7, reverse(g->atHalfMinusJ));
    _mm256_storeu_ps(x + half + j, g->atHalfPlusJ);
}

void fftForwardButterfliesAvx2(float *data, int n, int m)
{
    // quarter - 1 values of j, quarter a multiple of 16: the last group of eight overlaps the one
    // before by one value of j; both are computed before either is stored, writing the shared
    // value twice, identically.
    const int quarter = m / 4;
    int j = 1;
    for (; j < quarter - 15; j += 8) {
        __m256 c;
        __m256 s;
        twiddles(j, m, &c, &s);
        for (int g = 0; g < n; g += m) {
            ForwardGroup group;
            forwardGroupCompute(data + g, m, j, c, s, &group);
            forwardGroupStore(data + g, m, j, &group);
        }
    }
    __m256 c0;
    __m256 s0;
    __m256 c1;
    __m256 s1;
    twiddles(quarter - 15, m, &c0, &s0);
    twiddles(quarter - 8, m, &c1, &s1);
    for (int g = 0; g < n; g += m) {
        ForwardGroup first;
        ForwardGroup last;
        forwardGroupCompute(data + g, m, quarter - 15, c0, s0, &first);
        forwardGroupCompute(data + g, m, quarter - 8, c1, s1, &last);
        forwardGroupStore(data + g, m, quarter - 15, &first);
        forwardGroupStore(data + g, m, quarter - 8, &last);
    }
}

void fftSplitButterfliesAvx2(float *x, int sub)
{
    const int quarter = sub / 4;
    const int eighth = sub / 8;
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int j = 1; j < eighth; j += 8) {
        __m256 c1;
        __m256 s1;
        twiddles(j, sub, &c1, &s1);
        const __m256 s3 = _mm256_loadu_ps(fftTwiddleRows.sin3 + quarter + j);
        const __m256 c3 = _mm256_loadu_ps(fftTwiddleRows.cos3 + quarter + j);
        const __m256 x1 = _mm256_loadu_ps(x + j);
        const __m256 x2 = _mm256_loadu_ps(x + j + quarter);
        const __m256 x3 = _mm256_loadu_ps(x + j + 2 * quarter);
        const __m256 x4 = _mm256_loadu_ps(x + j + 3 * quarter);
        const __m256 x5 = reverse(_mm256_loadu_ps(x + quarter - j - 7));
        const __m256 x6 = reverse(_mm256_loadu_ps(x + 2 * quarter - j - 7));
        const __m256 x7 = reverse(_mm256_loadu_ps(x + 3 * quarter - j - 7));
        const __m256 x8 = reverse(_mm256_loadu_ps(x + 4 * quarter - j - 7));
        __m256 t1 = _mm256_sub_ps(x1, x6);
        const __m256 y1 = _mm256_add_ps(x1, x6);
        __m256 t2 = _mm256_sub_ps(x5, x2);
        const __m256 y5 = _mm256_add_ps(x2, x5);
        const __m256 t3 = _mm256_add_ps(x8, x3);
        const __m256 y6 = _mm256_sub_ps(x8, x3);
        __m256 t4 = _mm256_add_ps(x4, x7);
        const __m256 y2 = _mm256_sub_ps(x4, x7);
        const __m256 t5 = _mm256_sub_ps(t1, t4);
        t1 = _mm256_add_ps(t1, t4);
        t4 = _mm256_sub_ps(t2, t3);
        t2 = _mm256_add_ps(t2, t3);
        const __m256 y3 = _mm256_add_ps(_mm256_mul_ps(t5, c1), _mm256_mul_ps(t4, s1));
        const __m256 negT4 = _mm256_xor_ps(t4, sign);
        const __m256 y7 = _mm256_add_ps(_mm256_mul_ps(negT4, c1), _mm256_mul_ps(t5, s1));
        const __m256 y4 = _mm256_sub_ps(_mm256_mul_ps(t1, c3), _mm256_mul_ps(t2, s3));
        const __m256 y8 = _mm256_add_ps(_mm256_mul_ps(t2, c3), _mm256_mul_ps(t1, s3));
        _mm256_storeu_ps(x + j, y1);
        _mm256_storeu_ps(x + j + quarter, y2);
        _mm256_storeu_ps(x + j + 2 * quarter, y3);
        _mm256_storeu_ps(x + j + 3 * quarter, y4);
        _mm256_storeu_ps(x + quarter - j - 7, reverse(y5));
        _mm256_storeu_ps(x + 2 * quarter - j - 7, reverse(y6));
        _mm256_storeu_ps(x + 3 * quarter - j - 7, reverse(y7));
        _mm256_storeu_ps(x + 4 * quarter - j - 7, reverse(y8));
    }
}

int fftLeafGroupsAvx2(const float *data, float *out, const int16_t *at, int count, int length)
{
    int i = 0;
    for (; count - i >= 5; i += LANES) {
        laneLeafGroup(data, out, at, count, i, length);
    }
    return i < count ? i : count;
}

void fftReorderScaleAvx2(const float *copy, float *data, int n, int log2Length, float scale)
{
    // Lane l of row t holds value t of output group r + l: the groups whose reversed indices are
    // r .. r + 7 read eight consecutive floats, transposed into their own groups.
    const int e = n / 8;
    const int offsets[8] = {0, 4 * e, 2 * e, 6 * e, e, 5 * e, 3 * e, 7 * e};
    const __m256 scale8 = _mm256_set1_ps(scale);
    for (int r = 0; r < e; r += 8) {
        __m256 rows[8];
        for (int t = 0; t < 8; t++) {
            rows[t] = _mm256_mul_ps(_mm256_loadu_ps(copy + r + offsets[t]), scale8);
        }
        laneTranspose(rows);
        for (int l = 0; l < 8; l++) {
            _mm256_storeu_ps(data + fftReversedIndex(r + l, log2Length), rows[l]);
        }
    }
}
