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

// The product layout of an N-point packed spectrum (N a power of two from 16 to 1024), the form
// the product passes read: N/16 + 1 blocks of 16 floats. Block v < N/16 holds Re X(8v + 1) ..
// Re X(8v + 8), then Im X(8v + 1) .. Im X(8v + 8) in the same order, with Im X(N/2) taken as 0;
// the last block holds Re X0 and 15 zeros. The imaginary parts so stand in bin order beside
// their real parts (the packed layout keeps them mirrored), and every vector of bins is one
// aligned load wherever the blocks are 64-byte aligned. A spectrum's blocks lie stride floats
// apart: 16 for a spectrum on its own, 16 x S for a table of S spectra interleaved block by block.
constexpr int FFT_PRODUCT_BLOCK = 16;  // floats: 8 bins' real and imaginary parts
constexpr int fftProductRow(int length)
{
    return length + FFT_PRODUCT_BLOCK;
}
void realFftProductLayout(float *row, int32_t stride, const float *packed, int16_t length);

// sums[r bRows + c] (packed) = a[r count] x b[c count] + ... + a[r count + count - 1] x
// b[c count + count - 1] bin by bin, for every row r < aRows of count a factors and every row
// c < bRows of count b factors, all in product layout (their blocks aStride and bStride floats
// apart): the bits of realFftPackedProduct on the first pair followed by realFftPackedProductAdd
// on the others, on the packed spectra. One pass over the bins serves every sum, and every vector
// loaded serves two sums (of two rows of b, or of two rows of a). No sum may be a factor.
void realFftProductSums(float *const *sums, const float *const *a, int32_t aRows, int32_t aStride,
                        const float *const *b, int32_t bRows, int32_t bStride, int32_t count,
                        int16_t length);

// The same sums started from +0: the bits of realFftPackedProductAdd called for each pair in turn
// on a zeroed sum (zero sums for a count of 0).
void realFftProductSumsFromZero(float *const *sums, const float *const *a, int32_t aRows,
                                int32_t aStride, const float *const *b, int32_t bRows,
                                int32_t bStride, int32_t count, int16_t length);

// Floats to leave between spectra that one product pass reads side by side. Rows of 512 or 1024
// floats lie 2 or 4 KB apart, so the same bin of every row falls into the same few L1 cache sets
// and a pass over 16 or more rows loses every line before its next use; one 64-byte line more per
// row spreads them over the sets (measured: the 7.1.4 renderer's decorrelators 1.7x faster).
constexpr int FFT_ROW_SKEW = 16;

// X[k] = sum_n x[n] exp(-2 pi i n k / N), natural order, no scaling. data holds N complex values
// interleaved (re, im). Supported N: 5, 8, 10, 16, 20, 30; any other length is a no-op.
void complexFft(float *data, int32_t length);

#endif
