// Sums of packed spectrum products: the batched kernels of the chosen path, or on the
// per-channel path one product-add call per pair.
#include "fft.h"

#include "fft_lanes.h"
#include "simd.h"

static void sumProducts(float *sum, const float *const *a, const float *const *b, int32_t count,
                        int16_t length, int32_t fromFirst)
{
    if (count <= 0)
        return;
    const int32_t path = simdPath();
    if (path == SIMD_PATH_PER_CHANNEL) {
        if (fromFirst)
            realFftPackedProduct(sum, a[0], b[0], length);
        for (int32_t m = fromFirst ? 1 : 0; m < count; m++)
            realFftPackedProductAdd(sum, a[m], b[m], length);
        return;
    }
    const FftLaneKernels *kernels =
        path == SIMD_PATH_AVX2 ? &fftLaneKernelsAvx2 : &fftLaneKernelsSse2;
    kernels->packedProducts(sum, a, b, count, length, fromFirst);
}

void realFftPackedProductsAdd(float *sum, const float *const *a, const float *const *b,
                              int32_t count, int16_t length)
{
    sumProducts(sum, a, b, count, length, 0);
}

void realFftPackedProducts(float *sum, const float *const *a, const float *const *b, int32_t count,
                           int16_t length)
{
    sumProducts(sum, a, b, count, length, 1);
}
