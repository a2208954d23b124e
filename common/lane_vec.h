// The lane vector of the batched kernels (4 floats in the SSE2 objects, 8 in the AVX2 ones) and
// the moves between the lane-major layout (value n of every lane side by side) and one array per
// lane. For kernel sources only.
#ifndef VELM_COMMON_LANE_VEC_H
#define VELM_COMMON_LANE_VEC_H

// The AVX2 objects are built without FMA: a fused multiply-add rounds once where the float code
// rounds twice. The vector operators act lane by lane exactly as the float operators do, so a
// kernel written with them gives every lane the bits of the float code. Everything here is
// static: nothing built for AVX2 may be shared with (and picked by the linker for) the code that
// runs on any x86-64.

// The width is the object's own choice, never the compiler's: every kernel object defines
// VELM_LANE_WIDTH before it includes this header, and a width that does not fit the object fails
// the build. A build for a wider CPU (-march=x86-64-v3) must not widen an SSE2 object, whose caller
// hands it a number of bands or channels counted in groups of 4.
#if !defined(VELM_LANE_WIDTH)
#error "a kernel object defines VELM_LANE_WIDTH (4 or 8) before it includes lane_vec.h"
#elif VELM_LANE_WIDTH == 8
#if !defined(__AVX2__) || !defined(VELM_AVX2_OBJECT)
#error "8 lanes need an object built for AVX2 (a *_avx2.cpp)"
#endif
#include <immintrin.h>
typedef __m256 LaneVec;
#elif VELM_LANE_WIDTH == 4
#if defined(VELM_AVX2_OBJECT)
#error "an object built for AVX2 (a *_avx2.cpp) is 8 lanes wide"
#endif
#include <emmintrin.h>
typedef __m128 LaneVec;
#else
#error "VELM_LANE_WIDTH is 4 or 8"
#endif
constexpr int LANES = VELM_LANE_WIDTH;

static inline LaneVec laneSplat(float x)
{
#if VELM_LANE_WIDTH == 8
    return _mm256_set1_ps(x);
#else
    return _mm_set1_ps(x);
#endif
}

static inline LaneVec laneZero()
{
#if VELM_LANE_WIDTH == 8
    return _mm256_setzero_ps();
#else
    return _mm_setzero_ps();
#endif
}

// LANES consecutive floats from any address.
static inline LaneVec laneLoad(const float *p)
{
#if VELM_LANE_WIDTH == 8
    return _mm256_loadu_ps(p);
#else
    return _mm_loadu_ps(p);
#endif
}

static inline void laneStore(float *p, LaneVec v)
{
#if VELM_LANE_WIDTH == 8
    _mm256_storeu_ps(p, v);
#else
    _mm_storeu_ps(p, v);
#endif
}

// The lanes in reverse order.
static inline LaneVec laneReverse(LaneVec v)
{
#if VELM_LANE_WIDTH == 8
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
#else
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
#endif
}

// rows[i] becomes lane i of every value and lane i of rows[j] value j: a LANES x LANES transpose.
static inline void laneTranspose(LaneVec *rows)
{
#if VELM_LANE_WIDTH == 8
    const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]);
    const __m256 t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
    const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]);
    const __m256 t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
    const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]);
    const __m256 t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
    const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]);
    const __m256 t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    rows[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    rows[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    rows[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    rows[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    rows[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    rows[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    rows[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    rows[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
#else
    _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
#endif
}

// lanes[n] lane c = channels[c][n] for n < count: LANES channel arrays side by side.
static inline void lanesFromChannels(LaneVec *lanes, const float *const *channels, int count)
{
    int n = 0;
    for (; n + LANES <= count; n += LANES) {
        LaneVec block[LANES];
        for (int c = 0; c < LANES; c++) {
            block[c] = laneLoad(channels[c] + n);
        }
        laneTranspose(block);
        for (int i = 0; i < LANES; i++) {
            lanes[n + i] = block[i];
        }
    }
    for (; n < count; n++) {
        float values[LANES];
        for (int c = 0; c < LANES; c++) {
            values[c] = channels[c][n];
        }
        lanes[n] = laneLoad(values);
    }
}

// channels[c][n] = lanes[n] lane c for n < count, every lane into its own array.
static inline void lanesToChannels(float *const *channels, const LaneVec *lanes, int count)
{
    int n = 0;
    for (; n + LANES <= count; n += LANES) {
        LaneVec block[LANES];
        for (int i = 0; i < LANES; i++) {
            block[i] = lanes[n + i];
        }
        laneTranspose(block);
        for (int c = 0; c < LANES; c++) {
            laneStore(channels[c] + n, block[c]);
        }
    }
    for (; n < count; n++) {
        float values[LANES];
        laneStore(values, lanes[n]);
        for (int c = 0; c < LANES; c++) {
            channels[c][n] = values[c];
        }
    }
}

#endif
