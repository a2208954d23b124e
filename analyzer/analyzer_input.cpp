// Input conversion: the CLDFB analysis of the analysed channels (all at once), then Eigenmike
// capsules to FOA (and HOA2) through the per-band conversion filters, and HOA2 to the two sector
// signals: by the lane kernels, or on the per-channel path by the accumulating loops below.
#include "analyzer.h"

#include <cstring>

#include "analyzer_lanes.h"
#include "simd.h"

// Row-pointer views of inline [channel][slot][band] arrays, as the filter bank and the
// accumulating loops take them.
struct ArrayRows {
    float *re[ANALYZER_MICS][VELM_SLOTS];
    float *im[ANALYZER_MICS][VELM_SLOTS];
    float *const *reTable[ANALYZER_MICS];
    float *const *imTable[ANALYZER_MICS];
};

static void arrayRows(float (*re)[VELM_SLOTS][VELM_CLDFB_BANDS],
                      float (*im)[VELM_SLOTS][VELM_CLDFB_BANDS], int channels, ArrayRows *rows)
{
    for (int c = 0; c < channels; c++) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            rows->re[c][slot] = re[c][slot];
            rows->im[c][slot] = im[c][slot];
        }
        rows->reTable[c] = rows->re[c];
        rows->imTable[c] = rows->im[c];
    }
}

// The first channels of samplesIn through the banks cldfb[0 ..], all at once.
static void analyzeChannels(AnalyzerState *state, int channels, float *const *const *re,
                            float *const *const *im)
{
    cldfbAnalyzeFrames(state->samplesIn, state->numInputChannels, channels, re, im,
                       VELM_FRAME_SAMPLES, state->cldfb);
}

// The per-channel path, whose sums the lane kernels reproduce (analyzer_kernels.h):
// out[c] += sum over m of mic[m] x H[m][c][k] (plain complex product), per band and slot, into
// zeroed buffers. channels is 4 or 9; outRe/outIm address [channels][16][60] through row
// pointers. The microphones are the outer loop, so every output value sums them in the order
// 0..31; the band is the inner loop, contiguous in the signal rows and in the filter table.
static void filterCapsules(const AnalyzerState *state, const float *filterRe, const float *filterIm,
                           int channels, float *const *const *outRe, float *const *const *outIm)
{
    for (int m = 0; m < ANALYZER_MICS; m++) {
        for (int c = 0; c < channels; c++) {
            const float *hRe = filterRe + (m * channels + c) * VELM_CLDFB_BANDS;
            const float *hIm = filterIm + (m * channels + c) * VELM_CLDFB_BANDS;
            for (int slot = 0; slot < VELM_SLOTS; slot++) {
                const float *xRe = state->micRe[m][slot];
                const float *xIm = state->micIm[m][slot];
                float *yRe = outRe[c][slot];
                float *yIm = outIm[c][slot];
                for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
                    yRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
                    yIm[k] += xIm[k] * hRe[k] + xRe[k] * hIm[k];
                }
            }
        }
    }
}

// The per-channel path of the sectors: sector[l] += sum over HOA2 channels c of hoa2[c] x
// sectorWeights[c][l][sector], summed over c in order for every value, into zeroed buffers; the
// band is the inner, contiguous loop.
static void makeSectors(AnalyzerState *state)
{
    for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
        for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
            const float a = state->sectorWeights[c][l][0];
            const float b = state->sectorWeights[c][l][1];
            for (int slot = 0; slot < VELM_SLOTS; slot++) {
                const float *xRe = state->hoa2Re[c][slot];
                const float *xIm = state->hoa2Im[c][slot];
                float *aRe = state->sectorARe[l][slot];
                float *aIm = state->sectorAIm[l][slot];
                float *bRe = state->sectorBRe[l][slot];
                float *bIm = state->sectorBIm[l][slot];
                for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
                    aRe[k] += xRe[k] * a;
                    aIm[k] += xIm[k] * a;
                    bRe[k] += xRe[k] * b;
                    bIm[k] += xIm[k] * b;
                }
            }
        }
    }
}

// One of the lane kernels over all bands: AVX2 vectors up to the last multiple of their width,
// SSE2 vectors for the bands left (or all of them).
static void runLaneKernel(AnalyzerState *state, bool capsules)
{
    int first = 0;
    if (simdPath() == SIMD_PATH_AVX2) {
        const AnalyzerLaneKernels *wide = &analyzerLaneKernelsAvx2;
        first = VELM_CLDFB_BANDS / wide->lanes * wide->lanes;
        (capsules ? wide->filterCapsules : wide->formSectors)(state, 0, first);
    }
    const AnalyzerLaneKernels *narrow = &analyzerLaneKernelsSse2;
    (capsules ? narrow->filterCapsules : narrow->formSectors)(state, first, VELM_CLDFB_BANDS);
}

void analyzerConvertInput(AnalyzerState *state)
{
    const int format = state->inputFormat;
    const bool perChannel = simdPath() == SIMD_PATH_PER_CHANNEL;
    if (format == FORMAT_EIGEN || format == FORMAT_EIGENEXT) {
        ArrayRows mics;
        arrayRows(state->micRe, state->micIm, ANALYZER_MICS, &mics);
        analyzeChannels(state, ANALYZER_MICS, mics.reTable, mics.imTable);
        if (!perChannel) {
            runLaneKernel(state, true);
            return;
        }
        filterCapsules(state, &state->foaFilterRe[0][0][0], &state->foaFilterIm[0][0][0],
                       ANALYZER_FOA_CHANNELS, state->foaRe, state->foaIm);
        if (state->twoDirections == 1) {
            ArrayRows hoa2;
            arrayRows(state->hoa2Re, state->hoa2Im, ANALYZER_HOA2_CHANNELS, &hoa2);
            filterCapsules(state, &state->hoa2FilterRe[0][0][0], &state->hoa2FilterIm[0][0][0],
                           ANALYZER_HOA2_CHANNELS, hoa2.reTable, hoa2.imTable);
            makeSectors(state);
        }
        return;
    }
    const bool hoa2 = format == FORMAT_HOA2 || format == FORMAT_HOA2EXT;
    if (!hoa2) {
        analyzeChannels(state, ANALYZER_FOA_CHANNELS, state->foaRe, state->foaIm);
        return;
    }
    ArrayRows rows;
    arrayRows(state->hoa2Re, state->hoa2Im, ANALYZER_HOA2_CHANNELS, &rows);
    analyzeChannels(state, ANALYZER_HOA2_CHANNELS, rows.reTable, rows.imTable);
    for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            memcpy(state->foaRe[c][slot], state->hoa2Re[c][slot], sizeof state->hoa2Re[c][slot]);
            memcpy(state->foaIm[c][slot], state->hoa2Im[c][slot], sizeof state->hoa2Im[c][slot]);
        }
    }
    if (state->twoDirections == 1) {
        if (perChannel) {
            makeSectors(state);
        } else {
            runLaneKernel(state, false);
        }
    }
}
