// Decorrelation filters: loading into partition spectra, and the per-channel convolution. Each
// input block's spectrum is kept for eight blocks; block j's output is the inverse transform of
// the sum over m of (spectrum of block j - m) x (partition m), overlap-added. That is one inverse
// transform per block instead of one per block and partition, with the same result within
// rounding.
#include "decorrelator.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "fft.h"
#include "overlap_add.h"

// A decorrelator passes the diffuse sound on at its level: a filter of unit energy. A design may
// shape the spectrum or the level somewhat; an energy of 16 (+12 dB) is beyond any of them, and
// bounds every tap to 4. Silent filters (of zeros, or of values that were not finite) stay allowed.
static const float DECORRELATOR_ENERGY_MAX = 16.0f;

// The spectrum tables start on 64-byte lines in a state that does (renderer_setup.cpp).
static_assert(offsetof(DecorrelatorState, filterSpectra) % 64 == 0 &&
                  offsetof(DecorrelatorState, blockSpectra) % 64 == 0 &&
                  DECORRELATOR_ROW % FFT_PRODUCT_BLOCK == 0,
              "line-aligned tables");

bool decorrelatorLoad(DecorrelatorState *state, const DataFolder *folder, Status *status)
{
    FILE *file =
        dataFileOpen(folder, DATA_FILE_DECORRELATORS, "Failed to open decorrelator file\n", status);
    if (file == nullptr) {
        return false;
    }
    float taps[DECORRELATOR_PARTITIONS * DECORRELATOR_PARTITION];
    float spectrum[DECORRELATOR_FFT];
    for (int f = 0; f < DECORRELATOR_FILTERS; f++) {
        memset(taps, 0, sizeof taps);
        if (!dataFileLoadFloats(file, taps, DECORRELATOR_TAPS, "Failed to read decorrelators\n",
                                status)) {
            fclose(file);
            return false;
        }
        double energy = 0.0;
        for (int n = 0; n < DECORRELATOR_TAPS; n++) {
            energy += (double)taps[n] * taps[n];
        }
        if (!(energy <= DECORRELATOR_ENERGY_MAX)) {
            fclose(file);
            return dataFileRefuse(status, DATA_FILE_DECORRELATORS, "a filter energy above 16");
        }
        memcpy(state->filterTaps[f], taps, sizeof state->filterTaps[f]);
        for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
            memcpy(spectrum, taps + m * DECORRELATOR_PARTITION,
                   DECORRELATOR_PARTITION * sizeof(float));
            memset(spectrum + DECORRELATOR_PARTITION, 0,
                   (DECORRELATOR_FFT - DECORRELATOR_PARTITION) * sizeof(float));
            realFftForward(spectrum, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
            realFftProductLayout(state->filterSpectra[f][0][m],
                                 FFT_PRODUCT_BLOCK * DECORRELATOR_PARTITIONS, spectrum,
                                 DECORRELATOR_FFT);
        }
    }
    fclose(file);
    return true;
}

void decorrelatorBlockSpectra(const float *input, float spectra[2][DECORRELATOR_FFT])
{
    for (int half = 0; half < 2; half++) {
        realFftForwardPadded(spectra[half], input + DECORRELATOR_BLOCK * half, DECORRELATOR_BLOCK,
                             DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
    }
}

// Channels i .. i + count - 1 of the frame whose first block is block j of the ring, that block
// already in the ring and the second in next (product layout).
static void decorrelatePass(DecorrelatorState *state, float *const *outputs, int ring, uint32_t j,
                            const float *next, const uint16_t *channels, int count)
{
    constexpr int PARTS = DECORRELATOR_PARTITIONS;
    constexpr int OUTPUTS = 2 * DECORRELATOR_PASS_CHANNELS;
    // Sum (half, i) is block j + half of channel i: the ring's block j + half - m times partition
    // m of the channel's filter, summed over m in order. Blocks before the first one are silence:
    // their spectra are still zero.
    const float *blocks[2 * PARTS];                               // [half][m]
    const float *partitions[DECORRELATOR_PASS_CHANNELS * PARTS];  // [i][m]
    for (int half = 0; half < 2; half++) {
        for (int m = 0; m < PARTS; m++) {
            const uint32_t block = j + (uint32_t)half - (uint32_t)m;
            blocks[PARTS * half + m] =
                block == j + 1 ? next : state->blockSpectra[ring][block % PARTS];
        }
    }
    for (int i = 0; i < count; i++) {
        for (int m = 0; m < PARTS; m++) {
            partitions[PARTS * i + m] = state->filterSpectra[channels[i]][0][m];
        }
    }
    float *sums[OUTPUTS];
    // Rows one line longer than the transform: side by side at 4 KB they would share L1 sets.
    alignas(64) float sum[OUTPUTS][DECORRELATOR_FFT + FFT_ROW_SKEW];
    for (int o = 0; o < 2 * count; o++) {
        sums[o] = sum[o];
    }
    realFftProductSums(sums, blocks, 2, FFT_PRODUCT_BLOCK, partitions, count,
                       FFT_PRODUCT_BLOCK * PARTS, PARTS, DECORRELATOR_FFT);
    for (int half = 0; half < 2; half++) {
        for (int i = 0; i < count; i++) {
            float *y = sum[count * half + i];
            realFftInverse(y, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
            // All 1024 samples go in; past the 959 of the linear convolution they carry only
            // rounding.
            overlapAdd(state->overlap[channels[i]], y, DECORRELATOR_FFT, DECORRELATOR_BLOCK,
                       outputs[i] + DECORRELATOR_BLOCK * half, OVERLAP_WRITE);
        }
    }
}

void decorrelateFrame(DecorrelatorState *state, float *const *outputs, int ring,
                      const float spectra[2][DECORRELATOR_FFT], const uint16_t *channels, int count)
{
    // Into product layout once here rather than at each of its 8 uses by every channel. The
    // second block waits beside the ring: its slot holds the first block's oldest partner.
    const uint32_t j = state->blockCount[ring];
    float *first = state->blockSpectra[ring][j % DECORRELATOR_PARTITIONS];
    realFftProductLayout(first, FFT_PRODUCT_BLOCK, spectra[0], DECORRELATOR_FFT);
    alignas(64) float next[DECORRELATOR_ROW];
    realFftProductLayout(next, FFT_PRODUCT_BLOCK, spectra[1], DECORRELATOR_FFT);
    for (int i = 0; i < count; i += DECORRELATOR_PASS_CHANNELS) {
        const int n =
            count - i < DECORRELATOR_PASS_CHANNELS ? count - i : DECORRELATOR_PASS_CHANNELS;
        decorrelatePass(state, outputs + i, ring, j, next, channels + i, n);
    }
    memcpy(state->blockSpectra[ring][(j + 1) % DECORRELATOR_PARTITIONS], next, sizeof next);
    state->blockCount[ring] = j + 2;
}

void decorrelateChannel(DecorrelatorState *state, float *output, const float *input, uint16_t k)
{
    // Both block spectra are taken before anything is written: output may be input.
    float spectra[2][DECORRELATOR_FFT];
    decorrelatorBlockSpectra(input, spectra);
    decorrelateFrame(state, &output, k, spectra, &k, 1);
}
