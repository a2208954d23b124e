// The product layout and the sums of spectrum products on it, a vector of bins per operation,
// every bin taking the operations of realFftPackedProduct / realFftPackedProductAdd pair after
// pair. Included once by the SSE2 and once by the AVX2 kernel source.
#ifndef VELM_COMMON_FFT_PRODUCT_KERNELS_H
#define VELM_COMMON_FFT_PRODUCT_KERNELS_H

// Bins k .. k + LANES - 1 of the packed layout hold their real parts side by side and their
// imaginary parts, at N - k - LANES + 1 .. N - k, in reverse order, which one lane reversal lines
// up. The product layout keeps them lined up, so the passes reverse only the sums.

#include "lane_vec.h"

constexpr int PRODUCT_BLOCK_BINS = 8;

static void productLayout(float *row, int32_t stride, const float *packed, int32_t length)
{
    const int32_t blocks = length / (2 * PRODUCT_BLOCK_BINS);
    for (int32_t v = 0; v < blocks; v++) {
        float *block = row + v * stride;
        for (int32_t h = 0; h < PRODUCT_BLOCK_BINS; h += LANES) {
            const int32_t k = PRODUCT_BLOCK_BINS * v + 1 + h;
            laneStore(block + h, laneLoad(packed + k));
            laneStore(block + PRODUCT_BLOCK_BINS + h,
                      laneReverse(laneLoad(packed + length - k - (LANES - 1))));
        }
    }
    // The last vector's top imaginary lane read Re X(N/2); bin N/2 is real.
    row[(blocks - 1) * stride + 2 * PRODUCT_BLOCK_BINS - 1] = 0.0f;
    float *tail = row + blocks * stride;
    tail[0] = packed[0];
    for (int32_t i = 1; i < 2 * PRODUCT_BLOCK_BINS; i++)
        tail[i] = 0.0f;
}

// One term of a bin vector's sum: re + i im += (aRe + i aIm)(bRe + i bIm), as the literal
// product-add rounds it.
static inline void productAdd(LaneVec *re, LaneVec *im, LaneVec aRe, LaneVec aIm, const float *pb)
{
    const LaneVec bRe = laneLoad(pb), bIm = laneLoad(pb + PRODUCT_BLOCK_BINS);
    *re = *re + (aRe * bRe - aIm * bIm);
    *im = *im + (aRe * bIm + aIm * bRe);
}

// The first term, as the literal product rounds it.
static inline void productFirst(LaneVec *re, LaneVec *im, LaneVec aRe, LaneVec aIm, const float *pb)
{
    const LaneVec bRe = laneLoad(pb), bIm = laneLoad(pb + PRODUCT_BLOCK_BINS);
    *re = aRe * bRe - aIm * bIm;
    *im = aRe * bIm + aIm * bRe;
}

static inline void storeSum(float *sum, int32_t k, int32_t mirror, LaneVec re, LaneVec im)
{
    laneStore(sum + mirror, laneReverse(im));
    laneStore(sum + k, re);
}

// Bin N/2 rides in the top lane of the last vector with imaginary parts of +0 in both factors:
// its real lane computes x - (+0) x (+0) = x for every product x, the literal real product, and
// its imaginary lane is thrown away (the real sum is stored last, over it). A sum not started from
// the first product starts from +0, as a zeroed sum that realFftPackedProductAdd adds to. Two
// rows of b at a time share every vector of a loaded.
static void productSums(float *const *sums, const float *const *a, int32_t aRows, int32_t aStride,
                        const float *const *b, int32_t bRows, int32_t bStride, int32_t count,
                        int32_t length, int32_t fromFirst)
{
    const int32_t blocks = length / (2 * PRODUCT_BLOCK_BINS);
    const int32_t first = fromFirst ? 1 : 0;
    for (int32_t v = 0; v < blocks; v++) {
        const int32_t aAt = v * aStride, bAt = v * bStride;
        for (int32_t h = 0; h < PRODUCT_BLOCK_BINS; h += LANES) {
            const int32_t k = PRODUCT_BLOCK_BINS * v + 1 + h;
            const int32_t mirror = length - k - (LANES - 1);  // imaginary parts, reversed
            for (int32_t r = 0; r < aRows; r++) {
                const float *const *ar = a + r * count;
                float *const *sumRow = sums + r * bRows;
                int32_t c = 0;
                for (; c + 2 <= bRows; c += 2) {
                    const float *const *b0 = b + c * count, *const *b1 = b0 + count;
                    LaneVec re0 = laneZero(), im0 = re0, re1 = re0, im1 = re0;
                    if (fromFirst) {
                        const float *pa = ar[0] + aAt + h;
                        const LaneVec aRe = laneLoad(pa), aIm = laneLoad(pa + PRODUCT_BLOCK_BINS);
                        productFirst(&re0, &im0, aRe, aIm, b0[0] + bAt + h);
                        productFirst(&re1, &im1, aRe, aIm, b1[0] + bAt + h);
                    }
                    for (int32_t m = first; m < count; m++) {
                        const float *pa = ar[m] + aAt + h;
                        const LaneVec aRe = laneLoad(pa), aIm = laneLoad(pa + PRODUCT_BLOCK_BINS);
                        productAdd(&re0, &im0, aRe, aIm, b0[m] + bAt + h);
                        productAdd(&re1, &im1, aRe, aIm, b1[m] + bAt + h);
                    }
                    storeSum(sumRow[c], k, mirror, re0, im0);
                    storeSum(sumRow[c + 1], k, mirror, re1, im1);
                }
                if (c < bRows) {
                    const float *const *b0 = b + c * count;
                    LaneVec re = laneZero(), im = re;
                    if (fromFirst) {
                        const float *pa = ar[0] + aAt + h;
                        productFirst(&re, &im, laneLoad(pa), laneLoad(pa + PRODUCT_BLOCK_BINS),
                                     b0[0] + bAt + h);
                    }
                    for (int32_t m = first; m < count; m++) {
                        const float *pa = ar[m] + aAt + h;
                        productAdd(&re, &im, laneLoad(pa), laneLoad(pa + PRODUCT_BLOCK_BINS),
                                   b0[m] + bAt + h);
                    }
                    storeSum(sumRow[c], k, mirror, re, im);
                }
            }
        }
    }
    // Bin 0, real, in the last block.
    const int32_t aAt = blocks * aStride, bAt = blocks * bStride;
    for (int32_t r = 0; r < aRows; r++) {
        const float *const *ar = a + r * count;
        for (int32_t c = 0; c < bRows; c++) {
            const float *const *bc = b + c * count;
            float s = fromFirst ? ar[0][aAt] * bc[0][bAt] : 0.0f;
            for (int32_t m = first; m < count; m++)
                s = s + ar[m][aAt] * bc[m][bAt];
            sums[r * bRows + c][0] = s;
        }
    }
}

#endif
