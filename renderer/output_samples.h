// The rendered float samples as 16-bit words, and the count of the samples that failed: those at or
// beyond full scale and those that are not a number. The report at the end of the run names both.
#ifndef VELM_RENDERER_OUTPUT_SAMPLES_H
#define VELM_RENDERER_OUTPUT_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sample_words.h"

// Over the whole run, starting zero-filled.
struct OverflowStats {
    int64_t count;     // 64 bits: an hour of clipped 7.1.4 output passes 2^31 samples
    int64_t nanCount;  // of count: NaN samples, written as 0 but as wrong as any overflow
    float largest;     // largest magnitude at or beyond full scale, 1.0 = 32767
};

// x (full scale 1.0) times 32767, rounded, saturated at the 16-bit ends; NaN gives 0. Samples of
// magnitude 1.0 or more and NaN samples are counted in stats.
int16_t outputSampleConvert(float x, OverflowStats *stats);

// A frame's tally from outputSamplesInterleave (sample_words.h), which writes the words
// outputSampleConvert gives, into stats: what calling outputSampleConvert on every sample would
// have left there.
void outputSamplesAddTally(const SampleTally *tally, OverflowStats *stats);

// Nothing when no sample failed; otherwise "Warning!", "Output signal overflowed.", the count,
// the largest magnitude, and a fifth line with the NaN count when there was one.
void outputSampleReport(const OverflowStats *stats, FILE *out);

#endif
