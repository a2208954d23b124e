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

typedef float SlotRows[VELM_SLOTS][VELM_CLDFB_BANDS];

// Output channels c0 .. c0 + group - 1 at one slot and the LANES bands from k, into the rows
// outRe[i], outIm[i] (already offset to band k): the sum over terms 0 .. terms - 1 of the spectra
// xRe/xIm[term] ([term][slot][k]) times the filters ([term][channels][k]).
static inline __attribute__((always_inline)) void filterGroup(
    const SlotRows *xRe, const SlotRows *xIm, int terms, const float *filterRe,
    const float *filterIm, int channels, int c0, int group, int slot, int k, float *const *outRe,
    float *const *outIm)
{
    LaneVec accRe[MAX_GROUP];
    LaneVec accIm[MAX_GROUP];
#pragma GCC unroll 8
    for (int i = 0; i < group; i++) {
        accRe[i] = laneZero();
        accIm[i] = laneZero();
    }
    for (int m = 0; m < terms; m++) {
        const LaneVec vRe = laneLoad(&xRe[m][slot][k]);
        const LaneVec vIm = laneLoad(&xIm[m][slot][k]);
        const size_t row = ((size_t)m * channels + c0) * VELM_CLDFB_BANDS + k;
#pragma GCC unroll 8
        for (int i = 0; i < group; i++) {
            const LaneVec hRe = laneLoad(filterRe + row + i * VELM_CLDFB_BANDS);
            const LaneVec hIm = laneLoad(filterIm + row + i * VELM_CLDFB_BANDS);
            accRe[i] = accRe[i] + (vRe * hRe - vIm * hIm);
            accIm[i] = accIm[i] + (vIm * hRe + vRe * hIm);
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

// The first band of each vector over bands first .. end - 1 (end - first >= LANES) in turn: steps
// of LANES, the last vector ending at end, overlapping the one before where the count is not a
// multiple. The kernels store every value they form, so a band formed twice has the same bits.
static inline int nextVector(int k, int end)
{
    return k + LANES > end - LANES && k + LANES < end ? end - LANES : k + LANES;
}

// The capsule terms of the bands from first to end: spectra, filter tables ([term][c][k]).
struct CapsuleTerms {
    int first, end, terms;
    const SlotRows *xRe, *xIm;
    const float *foaRe, *foaIm, *hoa2Re, *hoa2Im;
};

static void filterTerms(AnalyzerState *state, const CapsuleTerms *t)
{
    const bool two = state->twoDirections == 1;
    for (int k = t->first; k < t->end; k = nextVector(k, t->end)) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            float *re[MAX_GROUP];
            float *im[MAX_GROUP];
            for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
                re[c] = state->foaRe[c][slot] + k;
                im[c] = state->foaIm[c][slot] + k;
            }
            filterGroup(t->xRe, t->xIm, t->terms, t->foaRe, t->foaIm, ANALYZER_FOA_CHANNELS, 0, 4,
                        slot, k, re, im);
            if (!two) {
                continue;
            }
            // HOA2 in two passes over the capsules, channels 0..4 and 5..8.
            for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
                re[c % 5] = state->hoa2Re[c][slot] + k;
                im[c % 5] = state->hoa2Im[c][slot] + k;
                if (c == 4) {
                    filterGroup(t->xRe, t->xIm, t->terms, t->hoa2Re, t->hoa2Im,
                                ANALYZER_HOA2_CHANNELS, 0, 5, slot, k, re, im);
                }
            }
            filterGroup(t->xRe, t->xIm, t->terms, t->hoa2Re, t->hoa2Im, ANALYZER_HOA2_CHANNELS, 5,
                        4, slot, k, re, im);
            sectorsAt(state, slot, k);
        }
    }
}

// Every band: the top termBands over the gathered terms, the others over all capsules.
static void filterCapsules(AnalyzerState *state)
{
    const int split = VELM_CLDFB_BANDS - state->termBands;
    const CapsuleTerms all = {0,
                              split,
                              ANALYZER_MICS,
                              state->micRe,
                              state->micIm,
                              &state->foaFilterRe[0][0][0],
                              &state->foaFilterIm[0][0][0],
                              &state->hoa2FilterRe[0][0][0],
                              &state->hoa2FilterIm[0][0][0]};
    const CapsuleTerms few = {split,
                              VELM_CLDFB_BANDS,
                              state->capsuleTerms,
                              state->termMicRe,
                              state->termMicIm,
                              &state->termFoaFilterRe[0][0][0],
                              &state->termFoaFilterIm[0][0][0],
                              &state->termHoa2FilterRe[0][0][0],
                              &state->termHoa2FilterIm[0][0][0]};
    filterTerms(state, &all);
    filterTerms(state, &few);
}

static void formSectors(AnalyzerState *state)
{
    for (int k = 0; k < VELM_CLDFB_BANDS; k = nextVector(k, VELM_CLDFB_BANDS)) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            sectorsAt(state, slot, k);
        }
    }
}

#endif
