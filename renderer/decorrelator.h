// Decorrelation filters: one long FIR per rendered channel, applied to the channel's diffuse
// signal by uniformly partitioned FFT convolution with an overlap-add ring.
//   decorrelatorLoad(state)                  reads "deco.bin" once, at set-up
//   decorrelateChannel(state, out, in, k)    one 960-sample frame of channel k (out may be in)
#ifndef VELM_RENDERER_DECORRELATOR_H
#define VELM_RENDERER_DECORRELATOR_H

#include <cstdint>

#include "data_file.h"
#include "velm_defs.h"

constexpr int DECORRELATOR_FILTERS = DATA_DECORRELATORS;         // 16, filter k for channel k
constexpr int DECORRELATOR_TAPS = DATA_DECORRELATOR_TAPS;        // 3584, 74.67 ms
constexpr int DECORRELATOR_PARTITION = 512;                      // taps per partition
constexpr int DECORRELATOR_PARTITIONS = 7;                       // 7 x 512 = 3584
constexpr int DECORRELATOR_FFT = 1024;                           // transform length
constexpr int DECORRELATOR_FFT_LOG2 = 10;
constexpr int DECORRELATOR_BLOCK = 480;                          // input samples per block
constexpr int DECORRELATOR_RING = 5504;                          // overlap-add ring per channel
static_assert(DECORRELATOR_PARTITIONS * DECORRELATOR_PARTITION == DECORRELATOR_TAPS, "partitions");
// One frame reaches 6 x 512 + 480 + 1024 = 4576 positions from the ring start: the ring never
// overwrites a sample that has not been read.
static_assert((DECORRELATOR_PARTITIONS - 1) * DECORRELATOR_PARTITION + DECORRELATOR_BLOCK +
                      DECORRELATOR_FFT <= DECORRELATOR_RING,
              "ring length");

struct DecorrelatorState {
    // Set-up table: written by decorrelatorLoad, read only afterwards.
    float filterSpectra[DECORRELATOR_FILTERS][DECORRELATOR_PARTITIONS][DECORRELATOR_FFT];
    // ^ [filter][partition][packed bin]: 512 taps then 512 zeros, forward-transformed

    // Persistent state: zero at start, carried across frames, never reset.
    float outputRing[DECORRELATOR_FILTERS][DECORRELATOR_RING];  // [channel][position] overlap-add
                                                                // accumulator; read positions are
                                                                // zeroed as they are output
    uint32_t ringStart[DECORRELATOR_FILTERS];  // [channel] position of the next output sample,
                                               // advances 960 per frame modulo 5504
};

// Fills filterSpectra from "deco.bin" in the working directory; a missing or short file is fatal.
// Values that are not finite are taken as 0, so that a damaged file cannot turn the whole output
// into NaN.
void decorrelatorLoad(DecorrelatorState *state);

// Filters one 960-sample frame of channel k (below 16) with filter k: output = the exact linear
// convolution, carried across frames through the channel's ring. output may equal input.
void decorrelateChannel(DecorrelatorState *state, float *output, const float *input, uint16_t k);

#endif
