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

// A term whose filter values are all zero adds x.re * 0 - x.im * 0 = +-0 to an accumulator for a
// finite spectrum x (the filter bank's output of 16-bit input always is), and an accumulator that
// starts at +0 is never -0 (rounding to nearest gives -0 for a sum only of two -0 terms), so the
// term leaves its bits as they were: a sum over the capsules whose filters are not all zero, in
// their order, has the bits of the sum over all 32. Above the aliasing limit the encoders use one
// capsule pair per band, so most bands need 2 of the 32.
static bool capsuleNeeded(const AnalyzerState *state, int m, int k)
{
    for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
        if (state->foaFilterRe[m][c][k] != 0.0f || state->foaFilterIm[m][c][k] != 0.0f) {
            return true;
        }
    }
    for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
        if (state->hoa2FilterRe[m][c][k] != 0.0f || state->hoa2FilterIm[m][c][k] != 0.0f) {
            return true;
        }
    }
    return false;
}

// Vectors of 8 bands over a run of count bands (none, or 8 and more, the last ones overlapping).
static int vectorsOver(int count)
{
    return (count + 7) / 8;
}
static_assert((VELM_CLDFB_BANDS + 7) / 8 * ANALYZER_MICS == ANALYZER_VECTOR_ROWS,
              "the vector filters hold every capsule of every vector");

// The filters of the vectors of 8 bands over first .. end - 1, from row on: term j of band k is
// capsule j, or termCapsule[j][k] (zero filters past the band's own terms). Returns the next row.
static int layOutVectors(AnalyzerState *state, int first, int end, int terms, bool all, int row,
                         const int *needed)
{
    for (int k0 = first; k0 < end; k0 = analyzerNextVector(k0, end, 8)) {
        for (int j = 0; j < terms; j++, row++) {
            float(*block)[2][8] = analyzerVectorFilters(state)[row];
            for (int lane = 0; lane < 8; lane++) {
                const int k = k0 + lane;
                const int m = all ? j : state->termCapsule[j][k];
                const bool pad = !all && j >= needed[k];
                for (int c = 0; c < ANALYZER_VECTOR_CHANNELS; c++) {
                    const bool foa = c < ANALYZER_FOA_CHANNELS;
                    const int h = c - ANALYZER_FOA_CHANNELS;
                    const float re =
                        foa ? state->foaFilterRe[m][c][k] : state->hoa2FilterRe[m][h][k];
                    const float im =
                        foa ? state->foaFilterIm[m][c][k] : state->hoa2FilterIm[m][h][k];
                    block[c][0][lane] = pad ? 0.0f : re;
                    block[c][1][lane] = pad ? 0.0f : im;
                }
            }
        }
    }
    return row;
}

void analyzerPlanCapsules(AnalyzerState *state)
{
    int needed[VELM_CLDFB_BANDS];
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        needed[k] = 0;
        for (int m = 0; m < ANALYZER_MICS; m++) {
            needed[k] += capsuleNeeded(state, m, k) ? 1 : 0;
        }
    }
    // The split with the fewest vector passes over a capsule: every capsule below it, the most
    // any band from it on needs above it; on a tie the later split, with fewer spectra to gather.
    int split = VELM_CLDFB_BANDS;
    int terms = 0;
    int cost = vectorsOver(VELM_CLDFB_BANDS) * ANALYZER_MICS;
    int most = 0;
    for (int s = VELM_CLDFB_BANDS - 1; s >= 0; s--) {
        most = needed[s] > most ? needed[s] : most;
        const int rest = VELM_CLDFB_BANDS - s;
        const int here = vectorsOver(s) * ANALYZER_MICS + vectorsOver(rest) * most;
        if (rest >= 8 && (s == 0 || s >= 8) && most <= ANALYZER_MAX_TERMS && here < cost) {
            split = s;
            terms = most;
            cost = here;
        }
    }
    state->termBands = VELM_CLDFB_BANDS - split;
    state->capsuleTerms = terms;
    for (int k = split; k < VELM_CLDFB_BANDS; k++) {
        int j = 0;
        for (int m = 0; m < ANALYZER_MICS; m++) {
            if (capsuleNeeded(state, m, k)) {
                state->termCapsule[j++][k] = m;
            }
        }
        for (; j < terms; j++) {
            state->termCapsule[j][k] = 0;  // with zero filters
        }
    }
    // The rows laid out are the cost of the split: at most that of every capsule in every vector,
    // ANALYZER_VECTOR_ROWS.
    const int row = layOutVectors(state, 0, split, ANALYZER_MICS, true, 0, needed);
    layOutVectors(state, split, VELM_CLDFB_BANDS, terms, false, row, needed);
}

// One of the lane kernels over all bands: AVX2 vectors where the CPU has them, else SSE2.
static void runLaneKernel(AnalyzerState *state, bool capsules)
{
    const AnalyzerLaneKernels *kernels =
        simdPath() == SIMD_PATH_AVX2 ? &analyzerLaneKernelsAvx2 : &analyzerLaneKernelsSse2;
    (capsules ? kernels->filterCapsules : kernels->formSectors)(state);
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
