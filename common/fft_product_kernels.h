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

// A tile of R x C sums at one bin vector (offsets aAt, bAt into the blocks): rows a[0 .. R - 1]
// of count factors against rows b[0 .. C - 1], each vector loaded once for the C (or R) sums it
// enters. Every term is a x b rounded as the literal product (the first, where fromFirst) or
// product-add rounds it. tileTerm adds term m to the tile's sums.
template <int R, int C>
static inline void tileTerm(LaneVec (*re)[C], LaneVec (*im)[C], const float *const *const *a,
                            int32_t aAt, const float *const *const *b, int32_t bAt, int32_t m,
                            bool first)
{
    LaneVec aRe[R], aIm[R];
    for (int i = 0; i < R; i++) {
        const float *p = a[i][m] + aAt;
        aRe[i] = laneLoad(p);
        aIm[i] = laneLoad(p + PRODUCT_BLOCK_BINS);
    }
    for (int j = 0; j < C; j++) {
        const float *q = b[j][m] + bAt;
        const LaneVec bRe = laneLoad(q), bIm = laneLoad(q + PRODUCT_BLOCK_BINS);
        for (int i = 0; i < R; i++) {
            const LaneVec termRe = aRe[i] * bRe - aIm[i] * bIm;
            const LaneVec termIm = aRe[i] * bIm + aIm[i] * bRe;
            re[i][j] = first ? termRe : re[i][j] + termRe;
            im[i][j] = first ? termIm : im[i][j] + termIm;
        }
    }
}

template <int R, int C>
static inline void tileSums(float *const *sums, int32_t bRows, const float *const *const *a,
                            int32_t aAt, const float *const *const *b, int32_t bAt, int32_t count,
                            int32_t fromFirst, int32_t k, int32_t mirror)
{
    LaneVec re[R][C], im[R][C];
    for (int i = 0; i < R; i++)
        for (int j = 0; j < C; j++)
            re[i][j] = im[i][j] = laneZero();
    int32_t m = 0;
    if (fromFirst)
        tileTerm<R, C>(re, im, a, aAt, b, bAt, m++, true);
    for (; m < count; m++)
        tileTerm<R, C>(re, im, a, aAt, b, bAt, m, false);
    for (int i = 0; i < R; i++) {
        for (int j = 0; j < C; j++) {
            float *sum = sums[i * bRows + j];
            laneStore(sum + mirror, laneReverse(im[i][j]));
            laneStore(sum + k, re[i][j]);
        }
    }
}

// Bin N/2 rides in the top lane of the last vector with imaginary parts of +0 in both factors:
// its real lane computes x - (+0) x (+0) = x for every product x, the literal real product, and
// its imaginary lane is thrown away (the real sum is stored last, over it). A sum not started from
// the first product starts from +0, as a zeroed sum that realFftPackedProductAdd adds to. The sums
// go in tiles of two rows of a by two rows of b (one row where a or b has one left).
static void productSums(float *const *sums, const float *const *a, int32_t aRows, int32_t aStride,
                        const float *const *b, int32_t bRows, int32_t bStride, int32_t count,
                        int32_t length, int32_t fromFirst)
{
    const int32_t blocks = length / (2 * PRODUCT_BLOCK_BINS);
    for (int32_t v = 0; v < blocks; v++) {
        for (int32_t h = 0; h < PRODUCT_BLOCK_BINS; h += LANES) {
            const int32_t aAt = v * aStride + h, bAt = v * bStride + h;
            const int32_t k = PRODUCT_BLOCK_BINS * v + 1 + h;
            const int32_t mirror = length - k - (LANES - 1);  // imaginary parts, reversed
            for (int32_t r = 0; r < aRows; r += 2) {
                const float *const *const ar[2] = {a + r * count, a + (r + 1) * count};
                float *const *sumRow = sums + r * bRows;
                for (int32_t c = 0; c < bRows; c += 2) {
                    const float *const *const bc[2] = {b + c * count, b + (c + 1) * count};
                    const int tile = (r + 1 < aRows ? 2 : 0) + (c + 1 < bRows ? 1 : 0);
                    if (tile == 3) {
                        tileSums<2, 2>(sumRow + c, bRows, ar, aAt, bc, bAt, count, fromFirst, k,
                                       mirror);
                    } else if (tile == 2) {
                        tileSums<2, 1>(sumRow + c, bRows, ar, aAt, bc, bAt, count, fromFirst, k,
                                       mirror);
                    } else if (tile == 1) {
                        tileSums<1, 2>(sumRow + c, bRows, ar, aAt, bc, bAt, count, fromFirst, k,
                                       mirror);
                    } else {
                        tileSums<1, 1>(sumRow + c, bRows, ar, aAt, bc, bAt, count, fromFirst, k,
                                       mirror);
                    }
                }
            }
        }
    }
    // Bin 0, real, in the last block.
    const int32_t first = fromFirst ? 1 : 0;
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
