// Float samples (full scale 1.0) as 16-bit words, a frame at a time: the renderer's output and the
// analyzer's filtered transport.
#ifndef VELM_COMMON_SAMPLE_WORDS_H
#define VELM_COMMON_SAMPLE_WORDS_H

#include <cstddef>
#include <cstdint>

// The words of rowCount rows interleaved: words[n * rowCount + r] = floatToInt16Saturate(rows[r][n]
// x 32767) for n < count (NaN gives 0), and 0 for a null row (a silent channel); in vector steps
// at the baseline instruction set.
void outputSamplesInterleave(const float *const *rows, int32_t rowCount, size_t count,
                             int16_t *words);

#endif
