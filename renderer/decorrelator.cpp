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
                  DECORRELATOR_ROW % 16 == 0,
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
            realFftProductLayout(state->filterSpectra[f][m], 16, spectrum, DECORRELATOR_FFT);
        }
    }
    fclose(file);
    return true;
}

void decorrelatorBlockSpectra(const float *input, float spectra[2][DECORRELATOR_FFT])
{
    for (int half = 0; half < 2; half++) {
        memcpy(spectra[half], input + DECORRELATOR_BLOCK * half,
               DECORRELATOR_BLOCK * sizeof(float));
        memset(spectra[half] + DECORRELATOR_BLOCK, 0,
               (DECORRELATOR_FFT - DECORRELATOR_BLOCK) * sizeof(float));
        realFftForward(spectra[half], DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
    }
}

void decorrelatorPushBlock(DecorrelatorState *state, int ring, const float *spectrum)
{
    const uint32_t j = state->blockCount[ring]++;
    // Into product layout once here rather than at each of its 8 uses by every channel.
    realFftProductLayout(state->blockSpectra[ring][j % DECORRELATOR_PARTITIONS], 16, spectrum,
                         DECORRELATOR_FFT);
}

void decorrelateRing(DecorrelatorState *state, float *const *outputs, int ring,
                     const uint16_t *channels, int count)
{
    const uint32_t j = state->blockCount[ring] - 1;
    // Block j - m times partition m, summed over m in order, for every channel in one pass over
    // the bins. Blocks before the first one are silence: their spectra are still zero.
    const float *blocks[DECORRELATOR_PARTITIONS];
    const float *partitions[DECORRELATOR_FILTERS * DECORRELATOR_PARTITIONS] = {};
    float *sums[DECORRELATOR_FILTERS] = {};
    // Rows one line longer than the transform: side by side at 4 KB they would share L1 sets.
    alignas(64) float sum[DECORRELATOR_FILTERS][DECORRELATOR_FFT + FFT_ROW_SKEW];
    for (uint32_t m = 0; m < DECORRELATOR_PARTITIONS; m++) {
        blocks[m] = state->blockSpectra[ring][(j - m) % DECORRELATOR_PARTITIONS];
    }
    for (int i = 0; i < count; i++) {
        for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
            partitions[DECORRELATOR_PARTITIONS * i + m] = state->filterSpectra[channels[i]][m];
        }
        sums[i] = sum[i];
    }
    realFftProductSums(sums, count, blocks, 16, partitions, 16, DECORRELATOR_PARTITIONS,
                       DECORRELATOR_FFT);
    for (int i = 0; i < count; i++) {
        realFftInverse(sum[i], DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
        // All 1024 samples go in; past the 959 of the linear convolution they carry only
        // rounding.
        overlapAdd(state->overlap[channels[i]], sum[i], DECORRELATOR_FFT, DECORRELATOR_BLOCK,
                   outputs[i], OVERLAP_WRITE);
    }
}

void decorrelateChannel(DecorrelatorState *state, float *output, const float *input, uint16_t k)
{
    // Both block spectra are taken before anything is written: output may be input.
    float spectra[2][DECORRELATOR_FFT];
    decorrelatorBlockSpectra(input, spectra);
    for (int half = 0; half < 2; half++) {
        decorrelatorPushBlock(state, k, spectra[half]);
        float *out = output + DECORRELATOR_BLOCK * half;
        decorrelateRing(state, &out, k, &k, 1);
    }
}
