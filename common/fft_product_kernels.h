// Sums of packed spectrum products, a vector of bins per operation, every bin taking the operations
// of realFftPackedProduct / realFftPackedProductAdd pair after pair. Included once by the SSE2 and
// once by the AVX2 kernel source.
#ifndef VELM_COMMON_FFT_PRODUCT_KERNELS_H
#define VELM_COMMON_FFT_PRODUCT_KERNELS_H

// Bins k .. k + LANES - 1 hold their real parts side by side and their imaginary parts, at
// N - k - LANES + 1 .. N - k, in reverse order, which one lane reversal lines up.

#include "lane_vec.h"

static void packedProducts(float *sum, const float *const *a, const float *const *b, int32_t count,
                           int32_t length, int32_t fromFirst)
{
    const int32_t half = length / 2;
    const int32_t first = fromFirst ? 1 : 0;
    // Bins 0 and N/2 are real.
    for (int32_t k = 0; k <= half; k += half) {
        float s = fromFirst ? a[0][k] * b[0][k] : sum[k];
        for (int32_t m = first; m < count; m++)
            s = s + a[m][k] * b[m][k];
        sum[k] = s;
    }
    int32_t k = 1;
    for (; k + LANES <= half; k += LANES) {
        const int32_t mirror = length - k - (LANES - 1);  // imaginary parts, reversed
        LaneVec re, im;
        if (fromFirst) {
            const LaneVec aRe = laneLoad(a[0] + k), aIm = laneReverse(laneLoad(a[0] + mirror));
            const LaneVec bRe = laneLoad(b[0] + k), bIm = laneReverse(laneLoad(b[0] + mirror));
            re = aRe * bRe - aIm * bIm;
            im = aRe * bIm + aIm * bRe;
        } else {
            re = laneLoad(sum + k);
            im = laneReverse(laneLoad(sum + mirror));
        }
        for (int32_t m = first; m < count; m++) {
            const LaneVec aRe = laneLoad(a[m] + k), aIm = laneReverse(laneLoad(a[m] + mirror));
            const LaneVec bRe = laneLoad(b[m] + k), bIm = laneReverse(laneLoad(b[m] + mirror));
            re = re + (aRe * bRe - aIm * bIm);
            im = im + (aRe * bIm + aIm * bRe);
        }
        laneStore(sum + k, re);
        laneStore(sum + mirror, laneReverse(im));
    }
    for (; k < half; k++) {
        const int32_t mirror = length - k;
        float re, im;
        if (fromFirst) {
            re = a[0][k] * b[0][k] - a[0][mirror] * b[0][mirror];
            im = a[0][k] * b[0][mirror] + a[0][mirror] * b[0][k];
        } else {
            re = sum[k];
            im = sum[mirror];
        }
        for (int32_t m = first; m < count; m++) {
            re = re + (a[m][k] * b[m][k] - a[m][mirror] * b[m][mirror]);
            im = im + (a[m][k] * b[m][mirror] + a[m][mirror] * b[m][k]);
        }
        sum[k] = re;
        sum[mirror] = im;
    }
}

#endif
