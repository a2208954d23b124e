// Internals of the FFTs shared by their sources and the tests: the generated twiddle and
// reordering tables of the real FFT, and the 15-point complex module.
#ifndef VELM_COMMON_FFT_INTERNAL_H
#define VELM_COMMON_FFT_INTERNAL_H

#include <cstdint>

constexpr int FFT_SINE_TABLE_SIZE = 641;        // angles 0 .. 3 pi / 4 + pi / 2 in steps of 2 pi / 1024
constexpr int FFT_BIT_REVERSE_TABLE_SIZE = 256;  // 8-bit indices
constexpr int FFT_COSINE_OFFSET = 256;           // cos(2 pi i / 1024) = fftSineTable[i + 256]
constexpr int FFT_MAX_LENGTH = 1024;             // the longest real transform the table serves

// fftSineTable[i] = sin(2 pi i / 1024) rounded to float, i = 0..640; entries 0 and 512 exactly 0.
extern const float fftSineTable[FFT_SINE_TABLE_SIZE];
// fftBitReverseTable[i] = i with its 8 bits in reverse order.
extern const int16_t fftBitReverseTable[FFT_BIT_REVERSE_TABLE_SIZE];

// In-place unscaled forward DFT of 15 interleaved complex values in natural order. complexFft
// does not offer length 15; the 30-band filter bank calls this directly.
void complexFft15(float *data);

#endif
