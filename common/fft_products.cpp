// Spectra in product layout and the sums of their products: the batched kernels of the chosen
// path, or on the per-channel path the plain loops, one bin and one pair at a time.
#include "fft.h"

#include "fft_lanes.h"
#include "simd.h"

// Rearranges packed real spectra into blocks of eight bins, real parts then imaginary parts, and
// forms sums of products between rows of such spectra. Both jobs check the length first, then ask
// simdPath whether to use a lane kernel or the scalar loops here. Factors must go through
// realFftProductLayout before they reach the sums, whose results come out in the ordinary packed
// layout. The two public sum functions share one dispatcher and differ only in how each sum
// starts.
static const FftLaneKernels *laneKernels(int32_t path)
{
    return path == SIMD_PATH_AVX2 ? &fftLaneKernelsAvx2 : &fftLaneKernelsSse2;
}

// The lower bound of 16 guarantees at least one full block of eight bins ahead of the tail block.
static bool productLengthSupported(int16_t length)
{
    return length >= 16 && length <= 1024 && (length & (length - 1)) == 0;
}

void realFftProductLayout(float *row, int32_t stride, const float *packed, int16_t length)
{
    if (!productLengthSupported(length))
        return;
    const int32_t path = simdPath();
    if (path != SIMD_PATH_PER_CHANNEL) {
        laneKernels(path)->productLayout(row, stride, packed, length);
        return;
    }
    const int32_t half = length / 2;
    for (int32_t k = 1; k <= half; k++) {
        // Bins 1 .. N/2 fill the blocks and bin 0 goes to the tail: for length 32, bin 9 lands in
        // block 1, slot 0, and bin 16 in block 1, slot 7. The row spans length / 16 strides plus
        // 16 floats.
        float *block = row + (k - 1) / 8 * stride;
        block[(k - 1) % 8] = packed[k];
        block[8 + (k - 1) % 8] = k < half ? packed[length - k] : 0.0f;
    }
    float *tail = row + half / 8 * stride;
    tail[0] = packed[0];
    for (int32_t i = 1; i < 16; i++)
        tail[i] = 0.0f;
}

// Bin by bin and pair by pair, as realFftPackedProduct / realFftPackedProductAdd compute them (on
// a zeroed sum where the sum does not start from the first product).
static void productSumPlain(float *sum, const float *const *a, int32_t aStride,
                            const float *const *b, int32_t bStride, int32_t count, int32_t length,
                            int32_t fromFirst)
{
    const int32_t half = length / 2;
    const int32_t first = fromFirst ? 1 : 0;
    const int32_t aAt = half / 8 * aStride, bAt = half / 8 * bStride;
    float s = fromFirst ? a[0][aAt] * b[0][bAt] : 0.0f;
    for (int32_t m = first; m < count; m++)
        s = s + a[m][aAt] * b[m][bAt];
    // Written before the other bins are read, so a sum must not overlap its factors.
    sum[0] = s;
    for (int32_t k = 1; k <= half; k++) {
        const int32_t at = (k - 1) % 8;
        const int32_t aRe = (k - 1) / 8 * aStride + at, bRe = (k - 1) / 8 * bStride + at;
        float re = 0.0f, im = 0.0f;
        // Bin N/2 is real and its mirror index is itself, so storing an imaginary part would hit
        // the same slot.
        if (k == half) {
            re = fromFirst ? a[0][aRe] * b[0][bRe] : 0.0f;
            for (int32_t m = first; m < count; m++)
                re = re + a[m][aRe] * b[m][bRe];
        } else {
            if (fromFirst) {
                re = a[0][aRe] * b[0][bRe] - a[0][aRe + 8] * b[0][bRe + 8];
                im = a[0][aRe] * b[0][bRe + 8] + a[0][aRe + 8] * b[0][bRe];
            }
            for (int32_t m = first; m < count; m++) {
                // The parentheses keep each term rounded on its own before it joins the sum.
                re = re + (a[m][aRe] * b[m][bRe] - a[m][aRe + 8] * b[m][bRe + 8]);
                im = im + (a[m][aRe] * b[m][bRe + 8] + a[m][aRe + 8] * b[m][bRe]);
            }
            sum[length - k] = im;
        }
        sum[k] = re;
    }
}

static void productSums(float *const *sums, const float *const *a, int32_t aRows, int32_t aStride,
                        const float *const *b, int32_t bRows, int32_t bStride, int32_t count,
                        int16_t length, int32_t fromFirst)
{
    // Starting from the first product reads pair 0, so it needs a count of at least 1; starting
    // from zero accepts 0 and writes zeros.
    if (aRows <= 0 || bRows <= 0 || count < (fromFirst ? 1 : 0) || !productLengthSupported(length))
        return;
    const int32_t path = simdPath();
    if (path != SIMD_PATH_PER_CHANNEL) {
        laneKernels(path)->productSums(sums, a, aRows, aStride, b, bRows, bStride, count, length,
                                       fromFirst);
        return;
    }
    // With bRows 3 and count 4, sums[5] pairs a[4 .. 7] with b[8 .. 11].
    for (int32_t r = 0; r < aRows; r++) {
        for (int32_t c = 0; c < bRows; c++) {
            productSumPlain(sums[r * bRows + c], a + r * count, aStride, b + c * count, bStride,
                            count, length, fromFirst);
        }
    }
}

void realFftProductSums(float *const *sums, const float *const *a, int32_t aRows, int32_t aStride,
                        const float *const *b, int32_t bRows, int32_t bStride, int32_t count,
                        int16_t length)
{
    // A first product of -0 keeps its sign here, whereas adding it to +0 gives +0.
    productSums(sums, a, aRows, aStride, b, bRows, bStride, count, length, 1);
}

void realFftProductSumsFromZero(float *const *sums, const float *const *a, int32_t aRows,
                                int32_t aStride, const float *const *b, int32_t bRows,
                                int32_t bStride, int32_t count, int16_t length)
{
    productSums(sums, a, aRows, aStride, b, bRows, bStride, count, length, 0);
}
