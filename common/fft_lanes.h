// The spectrum-product kernels of one instruction set (SSE2: 4 bins a vector, AVX2: 8);
// fft_products.cpp picks the set. Open to the tests, which run both sets against each other.
#ifndef VELM_COMMON_FFT_LANES_H
#define VELM_COMMON_FFT_LANES_H

#include <cstdint>

struct FftLaneKernels {
    int32_t lanes;  // bins per vector, 4 or 8
    // realFftProductLayout.
    void (*productLayout)(float *row, int32_t stride, const float *packed, int32_t length);
    // realFftProductSumsFromZero (fromFirst 0) or realFftProductSums (fromFirst 1).
    void (*productSums)(float *const *sums, const float *const *a, int32_t aRows, int32_t aStride,
                        const float *const *b, int32_t bRows, int32_t bStride, int32_t count,
                        int32_t length, int32_t fromFirst);
};

extern const FftLaneKernels fftLaneKernelsSse2;
// Runs only where simdHasAvx2().
extern const FftLaneKernels fftLaneKernelsAvx2;

#endif
