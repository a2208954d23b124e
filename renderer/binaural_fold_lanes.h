// The inner step of binauralFoldDiffuse, written once for the lane width its object defines in
// FOLD_LANES: 2 doubles in binaural.cpp (SSE2), 4 in binaural_avx2.cpp. Every product of two
// float taps is exact in double and every sum takes its products in the same order at both
// widths, so both give the same bits. Internal linkage only (nothing built for AVX2 may be picked
// by the linker for the code that runs on any x86-64). For those two objects only.
#ifndef VELM_RENDERER_BINAURAL_FOLD_LANES_H
#define VELM_RENDERER_BINAURAL_FOLD_LANES_H

#include <cstring>

#if !defined(FOLD_LANES)
#error "the object defines FOLD_LANES (2 or 4) before it includes binaural_fold_lanes.h"
#elif FOLD_LANES == 4
#if !defined(__AVX2__) || !defined(VELM_AVX2_OBJECT)
#error "4 lanes need an object built for AVX2 (a *_avx2.cpp)"
#endif
#elif FOLD_LANES != 2 || defined(VELM_AVX2_OBJECT)
#error "FOLD_LANES is 2, or 4 in an object built for AVX2"
#endif

namespace
{

typedef double FoldVec __attribute__((vector_size(8 * FOLD_LANES)));

// out[i] += h[t] deco[i - t] for i < BINAURAL_FOLD_BLOCK, by ascending t from first to last
// (deco readable from -last to BINAURAL_FOLD_BLOCK - 1 - first).
inline void foldBlockLanes(double *out, const double *deco, const float *h, int first, int last)
{
    constexpr int VECTORS = BINAURAL_FOLD_BLOCK / FOLD_LANES;
    FoldVec sum[VECTORS];
    memcpy(sum, out, sizeof sum);
    for (int t = first; t <= last; t++) {
        FoldVec ht;
        for (int l = 0; l < FOLD_LANES; l++) {
            ht[l] = h[t];
        }
        const double *d = deco - t;
        for (int i = 0; i < VECTORS; i++) {
            FoldVec di;
            memcpy(&di, d + FOLD_LANES * i, sizeof di);
            sum[i] += ht * di;
        }
    }
    memcpy(out, sum, sizeof sum);
}

}  // namespace

#endif
