// Float samples (full scale 1.0) as 16-bit words, a frame at a time: the renderer's output and the
// analyzer's filtered transport.
#ifndef VELM_COMMON_SAMPLE_WORDS_H
#define VELM_COMMON_SAMPLE_WORDS_H

#include <cstddef>
#include <cstdint>

// The samples that fail the conversion: magnitude 1.0 or more, or NaN (written as 0). Starts
// zero-filled; each call adds its samples.
struct SampleTally {
    int64_t failed;
    int64_t nans;         // of failed
    int32_t largestBits;  // magnitude bits of the largest sample that is a number (bits order as
                          // magnitudes do)
};

// The words of rowCount rows interleaved: words[n * rowCount + r] = floatToInt16Saturate(x * 32767)
// (NaN gives 0) of x = rows[r][n], plus addends[r][n] when addends and addends[r] are not null, for
// n < count, and 0 for a null row (a silent channel, not tallied); every x tallied in tally unless
// it is null. In vector steps at the baseline instruction set.
void outputSamplesInterleave(const float *const *rows, const float *const *addends,
                             int32_t rowCount, size_t count, int16_t *words, SampleTally *tally);

#endif
