// Decorrelation filters: one long FIR per rendered channel, applied to the channel's diffuse
// signal by uniformly partitioned FFT convolution with a frequency-domain delay line.
//   decorrelatorLoad(state)                  reads "deco.bin" once, at set-up
//   decorrelateChannel(state, out, in, k)    one 960-sample frame of channel k (out may be in)
// Channels fed the same signal share one ring of its block spectra: per frame, the spectra of its
// two blocks go into the ring once, and the channels filter the ring's history together
// (decorrelateFrame). decorrelateChannel gives channel k ring k of its own.
#ifndef VELM_RENDERER_DECORRELATOR_H
#define VELM_RENDERER_DECORRELATOR_H

#include <cstdint>

#include "data_file.h"
#include "fft.h"
#include "velm_defs.h"

constexpr int DECORRELATOR_FILTERS = DATA_DECORRELATORS;    // 16, filter k for channel k
constexpr int DECORRELATOR_TAPS = DATA_DECORRELATOR_TAPS;   // 3584, 74.67 ms
constexpr int DECORRELATOR_BLOCK = 480;                     // input samples per block, 2 a frame
constexpr int DECORRELATOR_PARTITION = DECORRELATOR_BLOCK;  // taps per partition
constexpr int DECORRELATOR_PARTITIONS = 8;                  // 8 x 480 = 3840 >= 3584 taps
constexpr int DECORRELATOR_FFT = 1024;                      // block + partition - 1 = 959 fit
constexpr int DECORRELATOR_FFT_LOG2 = 10;
// Floats of one spectrum in product layout (fft.h).
constexpr int DECORRELATOR_ROW = fftProductRow(DECORRELATOR_FFT);
static_assert(DECORRELATOR_PARTITIONS * DECORRELATOR_PARTITION >= DECORRELATOR_TAPS, "taps");
static_assert(2 * DECORRELATOR_BLOCK == VELM_FRAME_SAMPLES, "two blocks a frame");

struct DecorrelatorState {
    // Set-up tables: written by decorrelatorLoad, read only afterwards.
    float filterTaps[DECORRELATOR_FILTERS][DECORRELATOR_TAPS];  // [filter][tap] as in the file
                                                                // (non-finite values as 0)
    float filterSpectra[DECORRELATOR_FILTERS][DECORRELATOR_ROW / FFT_PRODUCT_BLOCK]
                       [DECORRELATOR_PARTITIONS][FFT_PRODUCT_BLOCK];
    // ^ [filter][block of the product layout][partition][float]: partition m is taps 480m ..
    //   480m + 479 (zero past the last tap), zero padded to 1024, forward-transformed; the
    //   partitions interleaved block by block, so that a pass reads a filter as one stream

    // Persistent state: zero at start, carried across frames, never reset.
    float blockSpectra[DECORRELATOR_FILTERS][DECORRELATOR_PARTITIONS][DECORRELATOR_ROW];
    // ^ [ring][block j mod 8][product layout]: spectra of the ring's last eight input blocks; a
    //   ring is one input signal, shared by the channels that filter it
    float overlap[DECORRELATOR_FILTERS][DECORRELATOR_FFT];  // [channel][n] overlap-add
                                                            // accumulator, n = 0 the next output
    uint32_t blockCount[DECORRELATOR_FILTERS];  // [ring] input blocks so far, modulo 2^32
};

// Fills filterSpectra from "deco.bin" in folder (data_folder.h; null: the working directory); a
// missing or short file, or a filter energy above 16, fails. Values that are not finite are taken
// as 0, so that a damaged file cannot turn the whole output into NaN.
bool decorrelatorLoad(DecorrelatorState *state, const DataFolder *folder, Status *status);

// Spectra of the two 480-sample blocks of a 960-sample frame, zero-padded to 1024.
void decorrelatorBlockSpectra(const float *input, float spectra[2][DECORRELATOR_FFT]);

// The 960 output samples of each of count channels (channels[i] below 16, no two the same, into
// outputs[i]) for the frame whose two block spectra (decorrelatorBlockSpectra) go into ring next:
// the exact linear convolution of the ring's input with the channel's filter, carried across
// frames. A channel must be fed from the same ring, frame after frame, from the start. The
// frame's two blocks and up to DECORRELATOR_PASS_CHANNELS channels take one pass over the
// spectra, which so reads every filter partition once a frame.
constexpr int DECORRELATOR_PASS_CHANNELS = 4;
void decorrelateFrame(DecorrelatorState *state, float *const *outputs, int ring,
                      const float spectra[2][DECORRELATOR_FFT], const uint16_t *channels,
                      int count);

// Both steps for one channel. output may equal input.
void decorrelateChannel(DecorrelatorState *state, float *output, const float *input, uint16_t k);

#endif
