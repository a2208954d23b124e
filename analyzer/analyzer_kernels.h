// Capsule filtering and sector forming with the bands in the vector lanes: per block of bands and
// slot, FOA, HOA2 and the sectors in one pass, accumulators in registers, each stored once.
// Included once by the SSE2 and once by the AVX2 kernel source.
#ifndef VELM_ANALYZER_ANALYZER_KERNELS_H
#define VELM_ANALYZER_ANALYZER_KERNELS_H

// Each output value is the sum the accumulating loops of analyzer_input.cpp form (zero, then the
// capsules 0..31 or the HOA2 channels 0..8 in order, each term rounded as there): the same bits.

#include <cstddef>

#include "analyzer.h"
#include "lane_vec.h"

constexpr int MAX_GROUP = 5;  // output channels whose accumulators share one pass over the capsules

// Output channels c0 .. c0 + group - 1 of a capsule filter table ([m][channels][k]) at one slot
// and the LANES bands from k, into the rows outRe[i], outIm[i] (already offset to band k).
static inline __attribute__((always_inline)) void filterGroup(
    const AnalyzerState *state, const float *filterRe, const float *filterIm, int channels, int c0,
    int group, int slot, int k, float *const *outRe, float *const *outIm)
{
    LaneVec accRe[MAX_GROUP];
    LaneVec accIm[MAX_GROUP];
#pragma GCC unroll 8
    for (int i = 0; i < group; i++) {
        accRe[i] = laneZero();
        accIm[i] = laneZero();
    }
    for (int m = 0; m < ANALYZER_MICS; m++) {
        const LaneVec xRe = laneLoad(&state->micRe[m][slot][k]);
        const LaneVec xIm = laneLoad(&state->micIm[m][slot][k]);
        const size_t row = ((size_t)m * channels + c0) * VELM_CLDFB_BANDS + k;
#pragma GCC unroll 8
        for (int i = 0; i < group; i++) {
            const LaneVec hRe = laneLoad(filterRe + row + i * VELM_CLDFB_BANDS);
            const LaneVec hIm = laneLoad(filterIm + row + i * VELM_CLDFB_BANDS);
            accRe[i] = accRe[i] + (xRe * hRe - xIm * hIm);
            accIm[i] = accIm[i] + (xIm * hRe + xRe * hIm);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < group; i++) {
        laneStore(outRe[i], accRe[i]);
        laneStore(outIm[i], accIm[i]);
    }
}

// Sector components W, Y, Z, X of sectors A and B at one slot and the LANES bands from k, from the
// final HOA2 values there.
static inline void sectorsAt(AnalyzerState *state, int slot, int k)
{
    for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
        LaneVec aRe = laneZero(), aIm = laneZero(), bRe = laneZero(), bIm = laneZero();
        for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
            const float a = state->sectorWeights[c][l][0];
            const float b = state->sectorWeights[c][l][1];
            const LaneVec xRe = laneLoad(&state->hoa2Re[c][slot][k]);
            const LaneVec xIm = laneLoad(&state->hoa2Im[c][slot][k]);
            aRe = aRe + xRe * a;
            aIm = aIm + xIm * a;
            bRe = bRe + xRe * b;
            bIm = bIm + xIm * b;
        }
        laneStore(state->sectorARe[l][slot] + k, aRe);
        laneStore(state->sectorAIm[l][slot] + k, aIm);
        laneStore(state->sectorBRe[l][slot] + k, bRe);
        laneStore(state->sectorBIm[l][slot] + k, bIm);
    }
}

static void filterCapsules(AnalyzerState *state, int first, int end)
{
    const bool two = state->twoDirections == 1;
    for (int k = first; k < end; k += LANES) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            float *re[MAX_GROUP];
            float *im[MAX_GROUP];
            for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
                re[c] = state->foaRe[c][slot] + k;
                im[c] = state->foaIm[c][slot] + k;
            }
            filterGroup(state, &state->foaFilterRe[0][0][0], &state->foaFilterIm[0][0][0],
                        ANALYZER_FOA_CHANNELS, 0, 4, slot, k, re, im);
            if (!two) {
                continue;
            }
            // HOA2 in two passes over the capsules, channels 0..4 and 5..8.
            for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
                re[c % 5] = state->hoa2Re[c][slot] + k;
                im[c % 5] = state->hoa2Im[c][slot] + k;
                if (c == 4) {
                    filterGroup(state, &state->hoa2FilterRe[0][0][0], &state->hoa2FilterIm[0][0][0],
                                ANALYZER_HOA2_CHANNELS, 0, 5, slot, k, re, im);
                }
            }
            filterGroup(state, &state->hoa2FilterRe[0][0][0], &state->hoa2FilterIm[0][0][0],
                        ANALYZER_HOA2_CHANNELS, 5, 4, slot, k, re, im);
            sectorsAt(state, slot, k);
        }
    }
}

static void formSectors(AnalyzerState *state, int first, int end)
{
    for (int k = first; k < end; k += LANES) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            sectorsAt(state, slot, k);
        }
    }
}

#endif
