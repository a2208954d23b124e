// Decorrelation filters: loading into partition spectra, and the per-channel partitioned
// convolution with its overlap-add ring.
#include "decorrelator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "fft.h"

void decorrelatorLoad(DecorrelatorState *state)
{
    FILE *file = fopen(DATA_FILE_DECORRELATORS, "rb");
    if (file == nullptr) {
        fatalExit("Failed to open decorrelator file\n");
    }
    float taps[DECORRELATOR_TAPS];
    for (int f = 0; f < DECORRELATOR_FILTERS; f++) {
        memset(taps, 0, sizeof taps);
        if (dataFileReadFloats(file, taps, DECORRELATOR_TAPS) < (size_t)DECORRELATOR_TAPS) {
            fatalExit("Failed to read decorrelators\n");
        }
        for (int n = 0; n < DECORRELATOR_TAPS; n++) {
            if (!std::isfinite(taps[n])) {
                taps[n] = 0.0f;
            }
        }
        for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
            float *row = state->filterSpectra[f][m];
            memcpy(row, taps + m * DECORRELATOR_PARTITION, DECORRELATOR_PARTITION * sizeof(float));
            memset(row + DECORRELATOR_PARTITION, 0,
                   (DECORRELATOR_FFT - DECORRELATOR_PARTITION) * sizeof(float));
            realFftForward(row, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
        }
    }
    fclose(file);
}

// Adds the inverse transform of block x filter partition into the ring from position start on.
static void addPartition(float *ring, uint32_t start, const float *block, const float *filter)
{
    float product[DECORRELATOR_FFT];
    realFftPackedProduct(product, block, filter, DECORRELATOR_FFT);
    realFftInverse(product, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
    // All 1024 samples go in, the 33 beyond the 991 of the linear convolution carry only rounding.
    uint32_t at = start % DECORRELATOR_RING;
    for (int n = 0; n < DECORRELATOR_FFT; n++) {
        ring[at] += product[n];
        at = at + 1 == DECORRELATOR_RING ? 0 : at + 1;
    }
}

void decorrelateChannel(DecorrelatorState *state, float *output, const float *input, uint16_t k)
{
    // Both blocks are copied before the output is written: output may be input.
    float blockA[DECORRELATOR_FFT];
    float blockB[DECORRELATOR_FFT];
    memset(blockA, 0, sizeof blockA);
    memset(blockB, 0, sizeof blockB);
    memcpy(blockA, input, DECORRELATOR_BLOCK * sizeof(float));
    memcpy(blockB, input + DECORRELATOR_BLOCK, DECORRELATOR_BLOCK * sizeof(float));
    realFftForward(blockA, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
    realFftForward(blockB, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);

    float *ring = state->outputRing[k];
    uint32_t at = state->ringStart[k];
    for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
        addPartition(ring, at + (uint32_t)(DECORRELATOR_PARTITION * m), blockA,
                     state->filterSpectra[k][m]);
    }
    for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
        addPartition(ring, at + (uint32_t)(DECORRELATOR_PARTITION * m + DECORRELATOR_BLOCK),
                     blockB, state->filterSpectra[k][m]);
    }
    for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
        output[n] = ring[at];
        ring[at] = 0.0f;
        at = at + 1 == DECORRELATOR_RING ? 0 : at + 1;
    }
    state->ringStart[k] = at;
}
