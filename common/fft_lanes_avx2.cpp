// The spectrum-product kernels on 8 bins a vector; this object is built with AVX2 (and without
// FMA) and runs only where the CPU offers AVX2.
#define VELM_LANE_WIDTH 8  // lane_vec.h refuses any other width in this object
#include "fft_lanes.h"

#include "fft_product_kernels.h"

const FftLaneKernels fftLaneKernelsAvx2 = {LANES, productLayout, productSums};
