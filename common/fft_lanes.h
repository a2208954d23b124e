// The batched spectrum-product kernels of one instruction set (SSE2: 4 bins a vector, AVX2: 8);
// fft_products.cpp picks the set. Open to the tests, which run both sets against each other.
#ifndef VELM_COMMON_FFT_LANES_H
#define VELM_COMMON_FFT_LANES_H

#include <cstdint>

struct FftLaneKernels {
    int32_t lanes;  // bins per vector, 4 or 8
    // realFftPackedProductsAdd (fromFirst 0) or realFftPackedProducts (fromFirst 1).
    void (*packedProducts)(float *sum, const float *const *a, const float *const *b, int32_t count,
                           int32_t length, int32_t fromFirst);
};

extern const FftLaneKernels fftLaneKernelsSse2;
// Runs only where simdHasAvx2().
extern const FftLaneKernels fftLaneKernelsAvx2;

#endif
