// Radix-2 complex FFT in double precision for the tools (capsule responses, block convolution).
#ifndef VELM_DESIGN_LIB_DFT_H
#define VELM_DESIGN_LIB_DFT_H

#include <complex>

// In-place transform of n = 2^p values: X[k] = sum_j x[j] e^{sign 2 pi i jk/n}, unscaled.
// sign -1 is the analysis direction of the e^{+iwt} convention, +1 its synthesis.
void dftRadix2(std::complex<double> *data, int n, int sign);

#endif
