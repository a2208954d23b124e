// Float samples (full scale 1.0) as 16-bit words, a frame at a time: the renderer's output and the
// analyzer's filtered transport.
#ifndef VELM_COMMON_SAMPLE_WORDS_H
#define VELM_COMMON_SAMPLE_WORDS_H

#include <cstddef>
#include <cstdint>

// words[i * stride] = floatToInt16Saturate(x[i] * 32767) for i < count (NaN gives 0), in a loop
// the compiler turns into vector code at the baseline instruction set.
void outputSamplesConvert(const float *x, size_t count, int16_t *words, size_t stride);

#endif
