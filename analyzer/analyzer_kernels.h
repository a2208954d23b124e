// Capsule filtering and sector forming with the bands in the vector lanes: per block of bands and
// slot, FOA, HOA2 and the sectors in one pass, accumulators in registers, each stored once.
// Included once by the SSE2 and once by the AVX2 kernel source.
#ifndef VELM_ANALYZER_ANALYZER_KERNELS_H
#define VELM_ANALYZER_ANALYZER_KERNELS_H

// Each output value is the sum the accumulating loops of analyzer_input.cpp form (zero, then the
// capsules 0..31 or the HOA2 channels 0..8 in order, each term rounded as there): the same bits.

#include <cstddef>

#include "analyzer.h"
#include "analyzer_lanes.h"
#include "lane_vec.h"

constexpr int MAX_GROUP = 5;  // output channels whose accumulators share one pass over the capsules

typedef float SlotRows[VELM_SLOTS][VELM_CLDFB_BANDS];
constexpr int TERM_FLOATS = ANALYZER_VECTOR_CHANNELS * 2 * 8;  // one term of a vector's filters

// Output channels c0 .. c0 + group - 1 (of the FOA then HOA2 channels of vectorFilters) at one
// slot and the LANES bands from k, into the rows outRe[i], outIm[i] (already offset to band k):
// the sum over terms 0 .. terms - 1 of the spectra xRe/xIm[term] ([term][slot][k]) times the
// filters from filters on (laid out as vectorFilters, offset to the lanes of band k).
static inline __attribute__((always_inline)) void filterGroup(
    const SlotRows *xRe, const SlotRows *xIm, int terms, const float *filters, int c0, int group,
    int slot, int k, float *const *outRe, float *const *outIm)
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
        const float *h = filters + (size_t)m * TERM_FLOATS + c0 * 16;
#pragma GCC unroll 8
        for (int i = 0; i < group; i++) {
            const LaneVec hRe = laneLoad(h + i * 16);
            const LaneVec hIm = laneLoad(h + i * 16 + 8);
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

// The bands first .. end - 1, summed over terms spectra from xRe/xIm, in vectors of 8 bands
// (two halves on 4 lanes) whose filters start at vectorFilters[row].
struct CapsuleRun {
    int first, end, terms, row;
    const SlotRows *xRe, *xIm;
};

static void filterRun(AnalyzerState *state, const CapsuleRun *run)
{
    const bool two = state->twoDirections == 1;
    const int channels = ANALYZER_FOA_CHANNELS;
    int row = run->row;
    for (int k0 = run->first; k0 < run->end; k0 = analyzerNextVector(k0, run->end, 8)) {
        for (int lane = 0; lane < 8; lane += LANES) {
            const int k = k0 + lane;
            const float *filters = &state->vectorFilters[row][0][0][lane];
            for (int slot = 0; slot < VELM_SLOTS; slot++) {
                float *re[MAX_GROUP];
                float *im[MAX_GROUP];
                for (int c = 0; c < channels; c++) {
                    re[c] = state->foaRe[c][slot] + k;
                    im[c] = state->foaIm[c][slot] + k;
                }
                filterGroup(run->xRe, run->xIm, run->terms, filters, 0, 4, slot, k, re, im);
                if (!two) {
                    continue;
                }
                // HOA2 in two passes over the capsules, channels 0..4 and 5..8.
                for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
                    re[c % 5] = state->hoa2Re[c][slot] + k;
                    im[c % 5] = state->hoa2Im[c][slot] + k;
                    if (c == 4) {
                        filterGroup(run->xRe, run->xIm, run->terms, filters, channels, 5, slot, k,
                                    re, im);
                    }
                }
                filterGroup(run->xRe, run->xIm, run->terms, filters, channels + 5, 4, slot, k, re,
                            im);
                sectorsAt(state, slot, k);
            }
        }
        row += run->terms;
    }
}

// Every band: the top termBands over the gathered terms, the others over all capsules.
static void filterCapsules(AnalyzerState *state)
{
    const int split = VELM_CLDFB_BANDS - state->termBands;
    const CapsuleRun all = {0, split, ANALYZER_MICS, 0, state->micRe, state->micIm};
    const CapsuleRun few = {split,
                            VELM_CLDFB_BANDS,
                            state->capsuleTerms,
                            (split + 7) / 8 * ANALYZER_MICS,
                            state->termMicRe,
                            state->termMicIm};
    filterRun(state, &all);
    filterRun(state, &few);
}

static void formSectors(AnalyzerState *state)
{
    for (int k = 0; k < VELM_CLDFB_BANDS; k = analyzerNextVector(k, VELM_CLDFB_BANDS, LANES)) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            sectorsAt(state, slot, k);
        }
    }
}

#endif
