// Single-precision FFTs of the common library.
//   realFftForward(x, 512, 9)   real samples -> packed half-complex spectrum, in place, unscaled
//   realFftInverse(x, 512, 9)   packed spectrum -> real samples, scaled by 1/N
//   realFftForwardPadded(X, x, 240, 512, 9)   240 samples and 272 zeros -> spectrum
//   complexFft(z, 30)           in-place unscaled forward DFT of 30 interleaved complex values
#ifndef VELM_COMMON_FFT_H
#define VELM_COMMON_FFT_H

#include <cstdint>

// Packed half-complex layout of an N-point real spectrum X:
//   [0] Re X0, [k] Re Xk (1 <= k < N/2), [N/2] Re X(N/2), [N - k] Im Xk (1 <= k < N/2).
// Supported: N a power of two from 4 to 1024 with log2Length == log2 N. Any other call leaves
// the data unchanged.
void realFftForward(float *data, int16_t length, int16_t log2Length);
void realFftInverse(float *data, int16_t length, int16_t log2Length);

// realFftForward of count samples followed by zeros up to length (count <= length / 2) into
// spectrum, which must not overlap samples: the values of the full transform of the zero-padded
// block without its copy, its padding, and the first step's sums with the zeros. The values are
// equal as real numbers, a zero's sign excepted (x + 0 is +0 where x is -0), so sums, differences
// and products of them are too; only a test of a sign (or a division by zero) can tell them
// apart. Any other call leaves spectrum unchanged.
void realFftForwardPadded(float *spectrum, const float *samples, int32_t count, int16_t length,
                          int16_t log2Length);

// product = a x b bin by bin, all three packed spectra of the given length: the spectrum of the
// circular convolution of the two sequences. product may be a or b.
void realFftPackedProduct(float *product, const float *a, const float *b, int16_t length);

// sum += a x b bin by bin: the spectrum of a sum of circular convolutions.
void realFftPackedProductAdd(float *sum, const float *a, const float *b, int16_t length);

// sum += a[0] x b[0] + a[1] x b[1] + ... bin by bin over count pairs of packed spectra, the terms
// added in order: the bits of realFftPackedProductAdd called for each pair in turn, in one pass.
// sum must not be one of the factors.
void realFftPackedProductsAdd(float *sum, const float *const *a, const float *const *b,
                              int32_t count, int16_t length);

// The same sum started from the first product instead of from sum's contents: the bits of
// realFftPackedProduct on the first pair followed by realFftPackedProductAdd on the others.
void realFftPackedProducts(float *sum, const float *const *a, const float *const *b, int32_t count,
                           int16_t length);

// Floats to leave between spectra that one product pass reads side by side. Rows of 512 or 1024
// floats lie 2 or 4 KB apart, so the same bin of every row falls into the same few L1 cache sets
// and a pass over 16 or more rows loses every line before its next use; one 64-byte line more per
// row spreads them over the sets (measured: the 7.1.4 renderer's decorrelators 1.7x faster).
constexpr int FFT_ROW_SKEW = 16;

// X[k] = sum_n x[n] exp(-2 pi i n k / N), natural order, no scaling. data holds N complex values
// interleaved (re, im). Supported N: 5, 8, 10, 16, 20, 30; any other length is a no-op.
void complexFft(float *data, int32_t length);

#endif
