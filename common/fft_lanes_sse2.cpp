// The spectrum-product kernels on 4 bins a vector, for any x86-64.
#define VELM_LANE_WIDTH 4  // lane_vec.h refuses any other width in this object
#include "fft_lanes.h"

#include "fft_product_kernels.h"

const FftLaneKernels fftLaneKernelsSse2 = {LANES, productLayout, productSums};
