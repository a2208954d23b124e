// Capsule filtering and sector forming with the bands in the vector lanes: per vector of 8 bands,
// the capsule spectra copied side by side, then each group of output channels over all slots
// with its accumulators in registers, each stored once; the sectors in a pass of their own; and
// the estimation's rows of a set turned into vectors of the four subframes (on AVX2 two blocks of
// four bands at once).
// Included once by the SSE2 and once by the AVX2 kernel source.
#ifndef VELM_ANALYZER_ANALYZER_KERNELS_H
#define VELM_ANALYZER_ANALYZER_KERNELS_H

// Each output value is the sum the accumulating loops of analyzer_input.cpp form (zero, then the
// capsules 0..31 or the HOA2 channels 0..8 in order, each term rounded as there, the capsules
// whose filters are zero left out where analyzerPlanCapsules shows that exact): the same bits.

#include <cstddef>
#include <cstring>

#include "analyzer.h"
#include "analyzer_lanes.h"
#include "lane_vec.h"

constexpr int MAX_GROUP = 5;  // output channels whose accumulators share one pass over the capsules

// Output channels c0 .. c0 + group - 1 (of the FOA then HOA2 channels of the vector filters) at one
// slot and the LANES bands from k, into the rows outRe[i], outIm[i] (already offset to band k):
// the sum over terms 0 .. terms - 1 of the spectra xRe, xIm (term m at m * stride) times the
// filters (laid out as analyzerVectorFilters); both offset to the lanes of band k.
static inline __attribute__((always_inline)) void filterGroup(const float *xRe, const float *xIm,
                                                              size_t stride, int terms,
                                                              const float *filters, int c0,
                                                              int group, float *const *outRe,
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
        const LaneVec vRe = laneLoad(xRe + m * stride);
        const LaneVec vIm = laneLoad(xIm + m * stride);
        const float *h = filters + (size_t)m * ANALYZER_TERM_FLOATS + c0 * 16;
#pragma GCC unroll 8
        for (int i = 0; i < group; i++) {
            LaneVec hRe = laneLoad(h + i * 16);
            LaneVec hIm = laneLoad(h + i * 16 + 8);
            // In registers: gcc would fold each load into both its products, twice the loads.
            __asm__("" : "+x"(hRe), "+x"(hIm));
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

// The HOA2 channels each sector component sums, ascending: those with a weight other than zero
// in either sector. A zero weight's terms are +-0 for the filter bank's finite spectra and leave
// the accumulators' bits as they were (see capsuleNeeded), so the sums over these alone have the
// bits of the sums over all nine. The sector patterns use 2 to 4 of the 9.
struct SectorTerms {
    int count[ANALYZER_FOA_CHANNELS];
    int channel[ANALYZER_FOA_CHANNELS][ANALYZER_HOA2_CHANNELS];
};

static void sectorTerms(const AnalyzerState *state, SectorTerms *terms)
{
    for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
        terms->count[l] = 0;
        for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
            if (state->sectorWeights[c][l][0] != 0.0f || state->sectorWeights[c][l][1] != 0.0f) {
                terms->channel[l][terms->count[l]++] = c;
            }
        }
    }
}

// The rows that sectorsAt writes: out[l][i][0 .. 3] are component l of sector A's real and
// imaginary rows and of sector B's at slot + i. Read once for all the bands of the slot pair: the
// stores through float pointers would otherwise make the compiler read the row tables again for
// each vector.
struct SectorRows {
    float *out[ANALYZER_FOA_CHANNELS][2][4];
};

static inline void sectorRows(const AnalyzerState *state, int slot, SectorRows *rows)
{
    for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
        for (int i = 0; i < 2; i++) {
            rows->out[l][i][0] = state->sectorARe[l][slot + i];
            rows->out[l][i][1] = state->sectorAIm[l][slot + i];
            rows->out[l][i][2] = state->sectorBRe[l][slot + i];
            rows->out[l][i][3] = state->sectorBIm[l][slot + i];
        }
    }
}

// Sector components W, Y, Z, X of sectors A and B at slots slot and slot + 1 and the LANES bands
// from k, from the final HOA2 values there: the two slots side by side, so that each weight is
// loaded for both and eight independent sums fill the adders.
static inline void sectorsAt(const AnalyzerState *state, const SectorTerms *terms,
                             const SectorRows *rows, int slot, int k)
{
    for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
        LaneVec aRe[2], aIm[2], bRe[2], bIm[2];
        for (int i = 0; i < 2; i++) {
            aRe[i] = aIm[i] = bRe[i] = bIm[i] = laneZero();
        }
        for (int j = 0; j < terms->count[l]; j++) {
            const int c = terms->channel[l][j];
            const LaneVec a = laneSplat(state->sectorWeights[c][l][0]);
            const LaneVec b = laneSplat(state->sectorWeights[c][l][1]);
            for (int i = 0; i < 2; i++) {
                const LaneVec xRe = laneLoad(&state->hoa2Re[c][slot + i][k]);
                const LaneVec xIm = laneLoad(&state->hoa2Im[c][slot + i][k]);
                aRe[i] = aRe[i] + xRe * a;
                aIm[i] = aIm[i] + xIm * a;
                bRe[i] = bRe[i] + xRe * b;
                bIm[i] = bIm[i] + xIm * b;
            }
        }
        for (int i = 0; i < 2; i++) {
            laneStore(rows->out[l][i][0] + k, aRe[i]);
            laneStore(rows->out[l][i][1] + k, aIm[i]);
            laneStore(rows->out[l][i][2] + k, bRe[i]);
            laneStore(rows->out[l][i][3] + k, bIm[i]);
        }
    }
}

// The bands first .. end - 1, in vectors of 8 bands (two halves on 4 lanes) summed over terms
// capsules each: every capsule in turn, or those of termCapsule; the vectors' filters from row
// row of the vector filters on.
struct CapsuleRun {
    int first, end, terms, row;
    bool all;
};

// Whether the vectors of the run read copies of the capsule spectra (analyzerVectorSpectra): a
// run over the few capsules of each band gathers them; one over every capsule copies them when
// three groups of output channels read them in turn, since the rows of the filter bank are 240
// bytes apart, a stride the cache serves poorly.
static bool copiedSpectra(const AnalyzerState *state, const CapsuleRun *run)
{
    return !run->all || state->twoDirections == 1;
}

// The capsule spectra of the vector of 8 bands from k0, [slot][term][re, im][8 bands].
static void copySpectra(AnalyzerState *state, const CapsuleRun *run, int k0)
{
    float(*x)[ANALYZER_MICS][2][8] = analyzerVectorSpectra(state);
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        for (int j = 0; j < run->terms; j++) {
            if (run->all) {
                for (int lane = 0; lane < 8; lane += LANES) {
                    laneStore(&x[slot][j][0][lane], laneLoad(&state->micRe[j][slot][k0 + lane]));
                    laneStore(&x[slot][j][1][lane], laneLoad(&state->micIm[j][slot][k0 + lane]));
                }
                continue;
            }
            for (int lane = 0; lane < 8; lane++) {
                const int k = k0 + lane;
                const int m = state->termCapsule[j][k];
                x[slot][j][0][lane] = state->micRe[m][slot][k];
                x[slot][j][1][lane] = state->micIm[m][slot][k];
            }
        }
    }
}

// Output channels c0 .. c0 + group - 1 of the FOA then HOA2 channels at every slot, for the
// LANES bands from k0 + lane.
static inline __attribute__((always_inline)) void filterSlots(AnalyzerState *state,
                                                              const CapsuleRun *run,
                                                              const float *filters, int c0,
                                                              int group, int k0, int lane)
{
    const float *x = &analyzerVectorSpectra(state)[0][0][0][lane];
    const bool copied = copiedSpectra(state, run);
    const int k = k0 + lane;
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        float *re[MAX_GROUP];
        float *im[MAX_GROUP];
        for (int i = 0; i < group; i++) {
            const int c = c0 + i;
            const bool foa = c < ANALYZER_FOA_CHANNELS;
            re[i] = foa ? state->foaRe[c][slot] + k
                        : state->hoa2Re[c - ANALYZER_FOA_CHANNELS][slot] + k;
            im[i] = foa ? state->foaIm[c][slot] + k
                        : state->hoa2Im[c - ANALYZER_FOA_CHANNELS][slot] + k;
        }
        if (copied) {
            const float *xSlot = x + (size_t)slot * ANALYZER_MICS * 16;
            filterGroup(xSlot, xSlot + 8, 16, run->terms, filters, c0, group, re, im);
        } else {
            filterGroup(&state->micRe[0][slot][k], &state->micIm[0][slot][k],
                        VELM_SLOTS * VELM_CLDFB_BANDS, run->terms, filters, c0, group, re, im);
        }
    }
}

// One group of channels over all slots at a time, so that only its filters (8 or 10 kB of a
// vector's 27) and the spectra of the slot share the first-level cache.
static void filterRun(AnalyzerState *state, const CapsuleRun *run)
{
    const bool two = state->twoDirections == 1;
    const int foa = ANALYZER_FOA_CHANNELS;
    int row = run->row;
    for (int k0 = run->first; k0 < run->end; k0 = analyzerNextVector(k0, run->end, 8)) {
        if (copiedSpectra(state, run)) {
            copySpectra(state, run, k0);
        }
        for (int lane = 0; lane < 8; lane += LANES) {
            const float *filters = &analyzerVectorFilters(state)[row][0][0][lane];
            filterSlots(state, run, filters, 0, 4, k0, lane);
            if (!two) {
                continue;
            }
            // HOA2 in two passes over the capsules, channels 0..4 and 5..8.
            filterSlots(state, run, filters, foa, 5, k0, lane);
            filterSlots(state, run, filters, foa + 5, 4, k0, lane);
        }
        row += run->terms;
    }
}

// Two slots at a time along the rows, so that the writes of each row of the sectors follow one
// another (stores into lines not yet in the cache are what this pass spends most on).
static void formSectors(AnalyzerState *state)
{
    SectorTerms terms;
    sectorTerms(state, &terms);
    for (int slot = 0; slot < VELM_SLOTS; slot += 2) {
        SectorRows rows;
        sectorRows(state, slot, &rows);
        for (int k = 0; k < VELM_CLDFB_BANDS; k = analyzerNextVector(k, VELM_CLDFB_BANDS, LANES)) {
            sectorsAt(state, &terms, &rows, slot, k);
        }
    }
}

// Every band: the top termBands over their few capsules, the others over all capsules; then the
// sectors from the HOA2 values.
static void filterCapsules(AnalyzerState *state)
{
    const int split = VELM_CLDFB_BANDS - state->termBands;
    const CapsuleRun all = {0, split, ANALYZER_MICS, 0, true};
    const CapsuleRun few = {split, VELM_CLDFB_BANDS, state->capsuleTerms,
                            (split + 7) / 8 * ANALYZER_MICS, false};
    filterRun(state, &all);
    filterRun(state, &few);
    if (state->twoDirections == 1) {
        formSectors(state);
    }
}

// The input words as floats, full scale 1.0: the divisions of the per-channel path, which the
// compiler spreads over the object's vector width (each lane divides exactly as one division).
static void scaleSamples(const int16_t *words, float *samples, int count)
{
    for (int i = 0; i < count; i++) {
        samples[i] = (float)words[i] / VELM_PCM_SCALE;
    }
}

static inline SubframeLanes loadFour(const float *p)
{
    SubframeLanes v;
    memcpy(&v, p, sizeof v);
    return v;
}

#if VELM_LANE_WIDTH == 8
typedef float EightFloats __attribute__((vector_size(8 * sizeof(float))));

static inline EightFloats loadEight(const float *p)
{
    EightFloats v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Bands k .. k + 3 and k + 4 .. k + 7 of the four subframes' rows, transposed as two blocks of
// four at once, one in each half of the vectors (the shuffles stay within the halves).
static inline void transposeEight(const float *r0, const float *r1, const float *r2,
                                  const float *r3, SubframeLanes *dst)
{
    const EightFloats s0 = loadEight(r0), s1 = loadEight(r1);
    const EightFloats s2 = loadEight(r2), s3 = loadEight(r3);
    const EightFloats t0 = __builtin_shufflevector(s0, s1, 0, 8, 1, 9, 4, 12, 5, 13);
    const EightFloats t1 = __builtin_shufflevector(s0, s1, 2, 10, 3, 11, 6, 14, 7, 15);
    const EightFloats t2 = __builtin_shufflevector(s2, s3, 0, 8, 1, 9, 4, 12, 5, 13);
    const EightFloats t3 = __builtin_shufflevector(s2, s3, 2, 10, 3, 11, 6, 14, 7, 15);
    const EightFloats d[4] = {__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
                              __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
                              __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                              __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
    for (int i = 0; i < 4; i++) {
        dst[i] = __builtin_shufflevector(d[i], d[i], 0, 1, 2, 3);
        dst[i + 4] = __builtin_shufflevector(d[i], d[i], 4, 5, 6, 7);
    }
}
#endif

// Bands k .. k + 3 of the four subframes' rows, transposed.
static inline void transposeFour(const float *r0, const float *r1, const float *r2, const float *r3,
                                 SubframeLanes *dst)
{
    const SubframeLanes s0 = loadFour(r0), s1 = loadFour(r1);
    const SubframeLanes s2 = loadFour(r2), s3 = loadFour(r3);
    const SubframeLanes t0 = __builtin_shufflevector(s0, s1, 0, 4, 1, 5);
    const SubframeLanes t1 = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
    const SubframeLanes t2 = __builtin_shufflevector(s2, s3, 0, 4, 1, 5);
    const SubframeLanes t3 = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
    dst[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    dst[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    dst[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    dst[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

static void setLanes(float *const *const *re, float *const *const *im, SetLanes *out)
{
    for (int a = 0; a < 2 * ANALYZER_FOA_CHANNELS; a++) {
        float *const *rows = a < ANALYZER_FOA_CHANNELS ? re[a] : im[a - ANALYZER_FOA_CHANNELS];
        for (int j = 0; j < VELM_SLOTS_PER_SUBFRAME; j++) {
            const float *r0 = rows[j];
            const float *r1 = rows[VELM_SLOTS_PER_SUBFRAME + j];
            const float *r2 = rows[2 * VELM_SLOTS_PER_SUBFRAME + j];
            const float *r3 = rows[3 * VELM_SLOTS_PER_SUBFRAME + j];
            SubframeLanes *dst = out->v[a][j];
            int k = 0;
#if VELM_LANE_WIDTH == 8
            for (; k + 8 <= VELM_CLDFB_BANDS; k += 8) {
                transposeEight(r0 + k, r1 + k, r2 + k, r3 + k, dst + k);
            }
#endif
            for (; k < VELM_CLDFB_BANDS; k += 4) {
                transposeFour(r0 + k, r1 + k, r2 + k, r3 + k, dst + k);
            }
        }
    }
}

// Vectors of TILES x 4 lanes: the four subframes of one band, or (TILES = 2) of band k in the
// lower half and band k + offset in the upper.
template <int TILES>
struct TileLanes;
template <>
struct TileLanes<1> {
    typedef SubframeLanes V;
    static V load(const SubframeLanes *row, int k, int) { return row[k]; }
};
#if VELM_LANE_WIDTH == 8
template <>
struct TileLanes<2> {
    typedef EightFloats V;
    static V load(const SubframeLanes *row, int k, int offset)
    {
        return __builtin_shufflevector(row[k], row[k + offset], 0, 1, 2, 3, 4, 5, 6, 7);
    }
};
#endif

// The tiles of CLDFB bands first..end-1 in all four subframes into sums[sf], and with TILES = 2
// those of the next band, first + (end - first) .. end + (end - first) - 1, into sums[4 + sf].
template <bool CROSSES, int TILES>
static inline void tileSums(const SetLanes *set, int first, int end,
                            TileSums *sums[TILES * VELM_SUBFRAMES])
{
    typedef typename TileLanes<TILES>::V V;
    const int offset = end - first;
    V e0 = {}, e1 = {}, e2 = {}, e3 = {};
    V x = {}, y = {}, z = {};
    for (int j = 0; j < VELM_SLOTS_PER_SUBFRAME; j++) {
        for (int k = first; k < end; k++) {
            const V wRe = TileLanes<TILES>::load(set->v[0][j], k, offset);
            const V wIm = TileLanes<TILES>::load(set->v[4][j], k, offset);
            const V yRe = TileLanes<TILES>::load(set->v[1][j], k, offset);
            const V yIm = TileLanes<TILES>::load(set->v[5][j], k, offset);
            const V zRe = TileLanes<TILES>::load(set->v[2][j], k, offset);
            const V zIm = TileLanes<TILES>::load(set->v[6][j], k, offset);
            const V xRe = TileLanes<TILES>::load(set->v[3][j], k, offset);
            const V xIm = TileLanes<TILES>::load(set->v[7][j], k, offset);
            e0 += wRe * wRe + wIm * wIm;
            e1 += yRe * yRe + yIm * yIm;
            e2 += zRe * zRe + zIm * zIm;
            e3 += xRe * xRe + xIm * xIm;
            if (CROSSES) {
                x += wRe * xRe + wIm * xIm;
                y += wRe * yRe + wIm * yIm;
                z += wRe * zRe + wIm * zIm;
            }
        }
    }
    for (int t = 0; t < TILES * VELM_SUBFRAMES; t++) {
        sums[t]->energy[0] = e0[t];
        sums[t]->energy[1] = e1[t];
        sums[t]->energy[2] = e2[t];
        sums[t]->energy[3] = e3[t];
        sums[t]->cross[0] = x[t];
        sums[t]->cross[1] = y[t];
        sums[t]->cross[2] = z[t];
    }
}

template <bool CROSSES>
static void bandSumsOf(const SetLanes *set, TileSums sums[VELM_SUBFRAMES][VELM_PARAM_BANDS])
{
    for (int b = 0; b < VELM_PARAM_BANDS;) {
        const int first = velmBandEdges[b], end = velmBandEdges[b + 1];
        TileSums *tiles[2 * VELM_SUBFRAMES];
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            tiles[sf] = &sums[sf][b];
        }
#if VELM_LANE_WIDTH == 8
        if (b + 1 < VELM_PARAM_BANDS && velmBandEdges[b + 2] - end == end - first) {
            for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
                tiles[VELM_SUBFRAMES + sf] = &sums[sf][b + 1];
            }
            tileSums<CROSSES, 2>(set, first, end, tiles);
            b += 2;
            continue;
        }
#endif
        tileSums<CROSSES, 1>(set, first, end, tiles);
        b++;
    }
}

static void bandSums(const SetLanes *set, bool crosses,
                     TileSums sums[VELM_SUBFRAMES][VELM_PARAM_BANDS])
{
    if (crosses) {
        bandSumsOf<true>(set, sums);
    } else {
        bandSumsOf<false>(set, sums);
    }
}

#endif
