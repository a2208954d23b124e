// Binaural stage: per 240-sample block, the spectrum of every virtual loudspeaker's signal times
// its two HRIR spectra, summed per ear, one inverse transform per ear, overlap-added. Summing
// before the inverse transform gives the same ear signals as transforming every loudspeaker's
// products back on its own, within rounding, with 8 inverse transforms a frame instead of 128.
#include "binaural.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fft.h"
#include "output_layout.h"
#include "overlap_add.h"
#include "simd.h"

#define FOLD_LANES 2
#include "binaural_fold_lanes.h"

static_assert(BINAURAL_SPEAKERS == LAYOUT_MAX_CHANNELS, "one virtual loudspeaker per channel");

// Floats from one block of a spectrum in product layout to its next in the interleaved tables.
static const int SPEAKER_STRIDE = FFT_PRODUCT_BLOCK * BINAURAL_SPEAKERS;
static const int PARTITION_STRIDE = FFT_PRODUCT_BLOCK * DECORRELATOR_PARTITIONS;
// The spectrum tables start on 64-byte lines in a state that does (renderer_setup.cpp).
static_assert(offsetof(BinauralState, hrirSpectra) % 64 == 0 &&
                  offsetof(BinauralState, diffuseSpectra) % 64 == 0 &&
                  offsetof(BinauralState, diffuseBlocks) % 64 == 0 &&
                  offsetof(BinauralState, speakerSpectra) % 64 == 0 &&
                  BINAURAL_ROW % FFT_PRODUCT_BLOCK == 0,
              "line-aligned tables");

// HRIR taps: a tap is at most the square root of its response's energy. The sets are scaled by one
// gain so that a typical response (the loudest, or the mean over directions) has unit energy, and
// on a real head the loudest response (the ear facing a source at the side: pressure doubling,
// pinna and ear-canal gain) carries at most about 10 dB more than the mean over directions (KEMAR:
// 5 dB). Taps so stay below about 3; 16 leaves 14 dB for other heads and normalisations. Checked
// after the non-finite values are taken as 0.
static const float HRIR_TAP_MAX = 16.0f;

bool binauralLoad(BinauralState *binaural, const DataFolder *folder, Status *status)
{
    FILE *file = dataFileOpen(folder, DATA_FILE_HRIR, "Failed to open HRIR file\n", status);
    if (file == nullptr) {
        return false;
    }
    for (int e = 0; e < BINAURAL_RESPONSES; e++) {
        float taps[BINAURAL_TAPS];
        if (!dataFileLoadFloats(file, taps, BINAURAL_TAPS, "Failed to read HRIR file\n", status)) {
            fclose(file);
            return false;
        }
        if (!dataFileWithin(taps, BINAURAL_TAPS, -HRIR_TAP_MAX, HRIR_TAP_MAX)) {
            fclose(file);
            return dataFileRefuse(status, DATA_FILE_HRIR, "taps beyond -16 to 16");
        }
        memcpy(binaural->hrirTaps[e], taps, sizeof taps);
        float spectrum[BINAURAL_FFT];
        memcpy(spectrum, taps, sizeof taps);
        memset(spectrum + BINAURAL_TAPS, 0, (BINAURAL_FFT - BINAURAL_TAPS) * sizeof(float));
        realFftForward(spectrum, BINAURAL_FFT, BINAURAL_FFT_LOG2);
        realFftProductLayout(binaural->hrirSpectra[e % 2][0][e / 2], SPEAKER_STRIDE, spectrum,
                             BINAURAL_FFT);
    }
    fclose(file);
    return true;
}

void binauralRender(BinauralState *binaural, const float (*direct)[VELM_FRAME_SAMPLES],
                    const float (*diffuse)[VELM_FRAME_SAMPLES], float (*out)[VELM_FRAME_SAMPLES])
{
    constexpr int OUTPUTS = BINAURAL_FRAME_BLOCKS * BINAURAL_EARS;     // [block][ear]
    const float *speakers[BINAURAL_FRAME_BLOCKS * BINAURAL_SPEAKERS];  // [block][loudspeaker]
    const float *hrirs[BINAURAL_EARS * BINAURAL_SPEAKERS];             // [ear][loudspeaker]
    for (int ear = 0; ear < BINAURAL_EARS; ear++) {
        for (int s = 0; s < BINAURAL_SPEAKERS; s++) {
            hrirs[BINAURAL_SPEAKERS * ear + s] = binaural->hrirSpectra[ear][0][s];
        }
    }
    for (int q = 0; q < BINAURAL_FRAME_BLOCKS; q++) {
        for (int s = 0; s < BINAURAL_SPEAKERS; s++) {
            // The direct and the decorrelated diffuse parts enter with equal weight.
            alignas(32) float block[BINAURAL_FFT];
            const float *directBlock = direct[s] + BINAURAL_BLOCK * q;
            const float *diffuseBlock = diffuse[s] + BINAURAL_BLOCK * q;
            float samples[BINAURAL_BLOCK];
            for (int n = 0; n < BINAURAL_BLOCK; n++) {
                samples[n] = directBlock[n] + diffuseBlock[n];
            }
            realFftForwardPadded(block, samples, BINAURAL_BLOCK, BINAURAL_FFT, BINAURAL_FFT_LOG2);
            realFftProductLayout(binaural->speakerSpectra[q][0][s], SPEAKER_STRIDE, block,
                                 BINAURAL_FFT);
            speakers[BINAURAL_SPEAKERS * q + s] = binaural->speakerSpectra[q][0][s];
        }
    }
    // Per block and ear, the products of the loudspeakers in order, added to zero: the frame's
    // blocks and both ears in one pass, which reads every HRIR spectrum once a frame and every
    // loudspeaker spectrum once. The rows a line longer than the transform (fft.h).
    alignas(64) float ears[OUTPUTS][BINAURAL_FFT + FFT_ROW_SKEW];
    float *sums[OUTPUTS];
    for (int o = 0; o < OUTPUTS; o++) {
        sums[o] = ears[o];
    }
    realFftProductSumsFromZero(sums, speakers, BINAURAL_FRAME_BLOCKS, SPEAKER_STRIDE, hrirs,
                               BINAURAL_EARS, SPEAKER_STRIDE, BINAURAL_SPEAKERS, BINAURAL_FFT);
    for (int q = 0; q < BINAURAL_FRAME_BLOCKS; q++) {
        for (int ear = 0; ear < BINAURAL_EARS; ear++) {
            float *y = ears[BINAURAL_EARS * q + ear];
            realFftInverse(y, BINAURAL_FFT, BINAURAL_FFT_LOG2);
            overlapAdd(binaural->overlap[ear], y, BINAURAL_FFT, BINAURAL_BLOCK,
                       out[ear] + BINAURAL_BLOCK * q, OVERLAP_ADD);
        }
    }
}

bool binauralFoldDiffuse(BinauralState *binaural, const DecorrelatorState *decorrelator,
                         int32_t transportMode, Status *status)
{
    constexpr int FOLDED = DECORRELATOR_PARTITIONS * DECORRELATOR_PARTITION;
    // Time-domain sums in double: the folded taps are the exact sums rounded once. Each product
    // of two float taps is exact in double, so only the order of the additions matters: into
    // every folded tap the loudspeakers' products in order, each loudspeaker's by ascending HRIR
    // tap, as the plain double loop adds them. The taps are summed BINAURAL_FOLD_BLOCK outputs at
    // a time, over the decorrelator's taps with zeros around them (a zero product leaves a sum as
    // it is: no sum here is ever -0).
    constexpr int BLOCK = BINAURAL_FOLD_BLOCK;
    constexpr int PAD = BINAURAL_TAPS - 1;
    static_assert(FOLDED % BLOCK == 0, "whole blocks");
    typedef double Folded[BINAURAL_EARS][FOLDED];
    Folded *folded = (Folded *)calloc(BINAURAL_PROTOTYPES, sizeof(Folded));
    if (folded == nullptr) {
        return statusFail(status, STATUS_MEMORY, "Failed to reserve renderer memory.\n");
    }
    double deco[PAD + FOLDED] = {};  // [PAD + n] tap n of one loudspeaker's decorrelator, 0 around
    const bool avx2 = simdPath() == SIMD_PATH_AVX2;
    for (int s = 0; s < BINAURAL_SPEAKERS; s++) {
        const int a = renderPrototypeOf(OUTPUT_BINAURAL, transportMode, s);
        for (int n = 0; n < DECORRELATOR_TAPS; n++) {
            deco[PAD + n] = decorrelator->filterTaps[s][n];
        }
        for (int ear = 0; ear < BINAURAL_EARS; ear++) {
            const float *h = binaural->hrirTaps[2 * s + ear];
            for (int j0 = 0; j0 < FOLDED; j0 += BLOCK) {
                // The HRIR taps that reach this block; the others would add only zero products.
                const int first =
                    j0 - (DECORRELATOR_TAPS - 1) > 0 ? j0 - (DECORRELATOR_TAPS - 1) : 0;
                const int last =
                    j0 + BLOCK - 1 < BINAURAL_TAPS - 1 ? j0 + BLOCK - 1 : BINAURAL_TAPS - 1;
                if (avx2) {
                    binauralFoldBlockAvx2(folded[a][ear] + j0, deco + PAD + j0, h, first, last);
                } else {
                    foldBlockLanes(folded[a][ear] + j0, deco + PAD + j0, h, first, last);
                }
            }
        }
    }
    for (int a = 0; a < BINAURAL_PROTOTYPES; a++) {
        for (int ear = 0; ear < BINAURAL_EARS; ear++) {
            for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
                float row[DECORRELATOR_FFT] = {};
                for (int n = 0; n < DECORRELATOR_PARTITION; n++) {
                    row[n] = (float)folded[a][ear][DECORRELATOR_PARTITION * m + n];
                }
                realFftForward(row, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
                realFftProductLayout(binaural->diffuseSpectra[a][ear][0][m], PARTITION_STRIDE, row,
                                     DECORRELATOR_FFT);
            }
        }
    }
    free(folded);
    return true;
}

void binauralRenderDiffuse(BinauralState *binaural,
                           const float spectra[BINAURAL_PROTOTYPES][2][DECORRELATOR_FFT],
                           const bool used[BINAURAL_PROTOTYPES], float (*out)[VELM_FRAME_SAMPLES])
{
    constexpr int PARTS = DECORRELATOR_PARTITIONS;
    constexpr int OUTPUTS = 2 * BINAURAL_EARS;  // [half][ear]
    // The frame's first blocks go into the rings; the second wait beside them, their slots
    // holding the first blocks' oldest partners, until the pass is done.
    const uint32_t j = binaural->diffuseBlockCount;
    alignas(64) float next[BINAURAL_PROTOTYPES][DECORRELATOR_ROW];
    int pairs = 0;
    for (int a = 0; a < BINAURAL_PROTOTYPES; a++) {
        if (used[a]) {
            realFftProductLayout(binaural->diffuseBlocks[a][j % PARTS], FFT_PRODUCT_BLOCK,
                                 spectra[a][0], DECORRELATOR_FFT);
            realFftProductLayout(next[a], FFT_PRODUCT_BLOCK, spectra[a][1], DECORRELATOR_FFT);
            pairs += PARTS;
        }
    }
    // Sum (half, ear) is block j + half of the ear: the products of the used prototypes' blocks
    // j + half - m and partitions m, in that order, added to zero; the frame's two blocks and
    // both ears in one pass. Blocks before the first one are silence: their spectra are still
    // zero.
    const float *blocks[2 * BINAURAL_PROTOTYPES * PARTS];               // [half][pair]
    const float *filters[BINAURAL_EARS * BINAURAL_PROTOTYPES * PARTS];  // [ear][pair]
    int i = 0;
    for (int a = 0; a < BINAURAL_PROTOTYPES; a++) {
        if (!used[a]) {
            continue;
        }
        for (int m = 0; m < PARTS; m++, i++) {
            for (int half = 0; half < 2; half++) {
                const uint32_t block = j + (uint32_t)half - (uint32_t)m;
                blocks[pairs * half + i] =
                    block == j + 1 ? next[a] : binaural->diffuseBlocks[a][block % PARTS];
            }
            for (int ear = 0; ear < BINAURAL_EARS; ear++) {
                filters[pairs * ear + i] = binaural->diffuseSpectra[a][ear][0][m];
            }
        }
    }
    alignas(64) float sum[OUTPUTS][DECORRELATOR_FFT + FFT_ROW_SKEW];
    float *sums[OUTPUTS] = {sum[0], sum[1], sum[2], sum[3]};
    realFftProductSumsFromZero(sums, blocks, 2, FFT_PRODUCT_BLOCK, filters, BINAURAL_EARS,
                               PARTITION_STRIDE, pairs, DECORRELATOR_FFT);
    for (int o = 0; o < OUTPUTS; o++) {
        const int half = o / BINAURAL_EARS, ear = o % BINAURAL_EARS;
        realFftInverse(sum[o], DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
        overlapAdd(binaural->diffuseOverlap[ear], sum[o], DECORRELATOR_FFT, DECORRELATOR_BLOCK,
                   out[ear] + DECORRELATOR_BLOCK * half, OVERLAP_ADD);
    }
    for (int a = 0; a < BINAURAL_PROTOTYPES; a++) {
        if (used[a]) {
            memcpy(binaural->diffuseBlocks[a][(j + 1) % PARTS], next[a], sizeof next[a]);
        }
    }
    binaural->diffuseBlockCount = j + 2;
}
