// The longer steps of the real FFTs on the lanes of this object (eight: it is built with AVX2,
// without FMA, and runs only where the CPU offers AVX2): the four-lane loops of fft_real.cpp with
// each vector LANES wide, every value computed by the same operations in the same order.
#define VELM_LANE_WIDTH 8  // lane_vec.h refuses any other width in this object
#include "fft_internal.h"
#include "fft_leaf_lanes.h"

// cos and sin of 2 pi (j .. j + LANES - 1) / m.
static inline void twiddles(int j, int m, LaneVec *c, LaneVec *s)
{
    *s = laneLoad(fftTwiddleRows.sin + m / 4 + j);
    *c = laneLoad(fftTwiddleRows.cos + m / 4 + j);
}

// The values indexed by m/2 - j and m - j (and q - j in the split step) descend with j: they are
// loaded and stored lane-reversed, the LANES values ending at p.
static inline LaneVec loadDescending(const float *p)
{
    return laneReverse(laneLoad(p - (LANES - 1)));
}

static inline void storeDescending(float *p, LaneVec v)
{
    laneStore(p - (LANES - 1), laneReverse(v));
}

// The results of the forward butterfly for j .. j + LANES - 1, in their storing order.
struct ForwardGroup {
    LaneVec atJ;           // x[j]
    LaneVec atMMinusJ;     // x[m - j]
    LaneVec atHalfMinusJ;  // x[m/2 - j]
    LaneVec atHalfPlusJ;   // x[m/2 + j]
};

static inline void forwardGroupCompute(const float *x, int m, int j, LaneVec c, LaneVec s,
                                       ForwardGroup *out)
{
    const int half = m / 2;
    const LaneVec er = laneLoad(x + j);
    const LaneVec ei = loadDescending(x + half - j);
    const LaneVec orr = laneLoad(x + half + j);
    const LaneVec oi = loadDescending(x + m - j);
    const LaneVec tr = orr * c + oi * s;
    const LaneVec ti = oi * c - orr * s;
    out->atJ = er + tr;
    out->atMMinusJ = ei + ti;
    out->atHalfMinusJ = er - tr;
    out->atHalfPlusJ = ti - ei;
}

static inline void forwardGroupStore(float *x, int m, int j, const ForwardGroup *g)
{
    const int half = m / 2;
    laneStore(x + j, g->atJ);
    storeDescending(x + m - j, g->atMMinusJ);
    storeDescending(x + half - j, g->atHalfMinusJ);
    laneStore(x + half + j, g->atHalfPlusJ);
}

void fftForwardButterfliesAvx2(float *data, int n, int m)
{
    // quarter - 1 values of j, quarter a multiple of 2 LANES: the last group overlaps the one
    // before by one value of j; both are computed before either is stored, writing the shared
    // value twice, identically.
    const int quarter = m / 4;
    const int last = quarter - LANES;
    const int beforeLast = last - (LANES - 1);
    int j = 1;
    for (; j < beforeLast; j += LANES) {
        LaneVec c;
        LaneVec s;
        twiddles(j, m, &c, &s);
        for (int g = 0; g < n; g += m) {
            ForwardGroup group;
            forwardGroupCompute(data + g, m, j, c, s, &group);
            forwardGroupStore(data + g, m, j, &group);
        }
    }
    LaneVec c0;
    LaneVec s0;
    LaneVec c1;
    LaneVec s1;
    twiddles(beforeLast, m, &c0, &s0);
    twiddles(last, m, &c1, &s1);
    for (int g = 0; g < n; g += m) {
        ForwardGroup first;
        ForwardGroup second;
        forwardGroupCompute(data + g, m, beforeLast, c0, s0, &first);
        forwardGroupCompute(data + g, m, last, c1, s1, &second);
        forwardGroupStore(data + g, m, beforeLast, &first);
        forwardGroupStore(data + g, m, last, &second);
    }
}

// The twiddle vectors of a pair of steps m and 2m at lanes j .. j + LANES - 1: step m at j, step
// 2m at j and at m/2 - j (descending).
struct PairTwiddles {
    LaneVec c, s, c2, s2, c2Mirror, s2Mirror;
};

static inline void pairTwiddles(int m, int j, PairTwiddles *t)
{
    twiddles(j, m, &t->c, &t->s);
    twiddles(j, 2 * m, &t->c2, &t->s2);
    t->c2Mirror = loadDescending(fftTwiddleRows.cos + m / 2 + m / 2 - j);
    t->s2Mirror = loadDescending(fftTwiddleRows.sin + m / 2 + m / 2 - j);
}

// The step-2m results of lanes j .. of a pair: bins j and m/2 - j of the group of 2m.
struct PairGroup {
    ForwardGroup bin;     // x[j], x[2m - j], x[m - j], x[m + j] in the fields' order
    ForwardGroup mirror;  // x[m/2 - j], x[3m/2 + j], x[m/2 + j], x[3m/2 - j]
};

// The step-m butterflies j .. j + LANES - 1 of the groups x and x + m, then the step-2m
// butterflies of x that read their results, bins j .. (ascending lanes) and m/2 - j ..
// (descending), each as forwardGroupCompute with the step-m results in place of the loads.
static inline void pairGroupCompute(const float *x, int m, int j, const PairTwiddles *t,
                                    PairGroup *out)
{
    ForwardGroup a;
    ForwardGroup b;
    forwardGroupCompute(x, m, j, t->c, t->s, &a);
    forwardGroupCompute(x + m, m, j, t->c, t->s, &b);
    // Bin j of 2m reads x[j], x[m - j], x[m + j], x[2m - j].
    const LaneVec tr = b.atJ * t->c2 + b.atMMinusJ * t->s2;
    const LaneVec ti = b.atMMinusJ * t->c2 - b.atJ * t->s2;
    out->bin.atJ = a.atJ + tr;
    out->bin.atMMinusJ = a.atMMinusJ + ti;
    out->bin.atHalfMinusJ = a.atJ - tr;
    out->bin.atHalfPlusJ = ti - a.atMMinusJ;
    // Bin m/2 - j of 2m reads x[m/2 - j], x[m/2 + j], x[3m/2 - j], x[3m/2 + j].
    const LaneVec trMirror = b.atHalfMinusJ * t->c2Mirror + b.atHalfPlusJ * t->s2Mirror;
    const LaneVec tiMirror = b.atHalfPlusJ * t->c2Mirror - b.atHalfMinusJ * t->s2Mirror;
    out->mirror.atJ = a.atHalfMinusJ + trMirror;
    out->mirror.atMMinusJ = a.atHalfPlusJ + tiMirror;
    out->mirror.atHalfMinusJ = a.atHalfMinusJ - trMirror;
    out->mirror.atHalfPlusJ = tiMirror - a.atHalfPlusJ;
}

static inline void pairGroupStore(float *x, int m, int j, const PairGroup *g)
{
    const int half = m / 2;
    laneStore(x + j, g->bin.atJ);
    storeDescending(x + 2 * m - j, g->bin.atMMinusJ);
    storeDescending(x + m - j, g->bin.atHalfMinusJ);
    laneStore(x + m + j, g->bin.atHalfPlusJ);
    storeDescending(x + half - j, g->mirror.atJ);
    laneStore(x + m + half + j, g->mirror.atMMinusJ);
    laneStore(x + half + j, g->mirror.atHalfMinusJ);
    storeDescending(x + m + half - j, g->mirror.atHalfPlusJ);
}

void fftForwardStepPairAvx2(float *data, int n, int m)
{
    // As in fftForwardButterfliesAvx2, the last group of j overlaps the one before by one value.
    const int quarter = m / 4;
    const int last = quarter - LANES;
    const int beforeLast = last - (LANES - 1);
    for (int j = 1; j < beforeLast; j += LANES) {
        PairTwiddles t;
        pairTwiddles(m, j, &t);
        for (int g = 0; g < n; g += 2 * m) {
            PairGroup group;
            pairGroupCompute(data + g, m, j, &t, &group);
            pairGroupStore(data + g, m, j, &group);
        }
    }
    PairTwiddles t0;
    PairTwiddles t1;
    pairTwiddles(m, beforeLast, &t0);
    pairTwiddles(m, last, &t1);
    for (int g = 0; g < n; g += 2 * m) {
        PairGroup first;
        PairGroup second;
        pairGroupCompute(data + g, m, beforeLast, &t0, &first);
        pairGroupCompute(data + g, m, last, &t1, &second);
        pairGroupStore(data + g, m, beforeLast, &first);
        pairGroupStore(data + g, m, last, &second);
    }
}

void fftSplitButterfliesAvx2(float *x, int sub)
{
    const int quarter = sub / 4;
    const int eighth = sub / 8;
    for (int j = 1; j < eighth; j += LANES) {
        LaneVec c1;
        LaneVec s1;
        twiddles(j, sub, &c1, &s1);
        const LaneVec s3 = laneLoad(fftTwiddleRows.sin3 + quarter + j);
        const LaneVec c3 = laneLoad(fftTwiddleRows.cos3 + quarter + j);
        const LaneVec x1 = laneLoad(x + j);
        const LaneVec x2 = laneLoad(x + j + quarter);
        const LaneVec x3 = laneLoad(x + j + 2 * quarter);
        const LaneVec x4 = laneLoad(x + j + 3 * quarter);
        const LaneVec x5 = loadDescending(x + quarter - j);
        const LaneVec x6 = loadDescending(x + 2 * quarter - j);
        const LaneVec x7 = loadDescending(x + 3 * quarter - j);
        const LaneVec x8 = loadDescending(x + 4 * quarter - j);
        LaneVec t1 = x1 - x6;
        const LaneVec y1 = x1 + x6;
        LaneVec t2 = x5 - x2;
        const LaneVec y5 = x2 + x5;
        const LaneVec t3 = x8 + x3;
        const LaneVec y6 = x8 - x3;
        LaneVec t4 = x4 + x7;
        const LaneVec y2 = x4 - x7;
        const LaneVec t5 = t1 - t4;
        t1 = t1 + t4;
        t4 = t2 - t3;
        t2 = t2 + t3;
        const LaneVec y3 = t5 * c1 + t4 * s1;
        const LaneVec y7 = -t4 * c1 + t5 * s1;
        const LaneVec y4 = t1 * c3 - t2 * s3;
        const LaneVec y8 = t2 * c3 + t1 * s3;
        laneStore(x + j, y1);
        laneStore(x + j + quarter, y2);
        laneStore(x + j + 2 * quarter, y3);
        laneStore(x + j + 3 * quarter, y4);
        storeDescending(x + quarter - j, y5);
        storeDescending(x + 2 * quarter - j, y6);
        storeDescending(x + 3 * quarter - j, y7);
        storeDescending(x + 4 * quarter - j, y8);
    }
}

void fftForwardLeavesAvx2(float *data, const float *const *row, int n, int log2Length, bool padded)
{
    if (padded) {
        laneForwardLeaves(data, row, n, log2Length, true);
    } else {
        laneForwardLeaves(data, row, n, log2Length, false);
    }
}

int fftLeafGroupsAvx2(const float *data, float *out, const int16_t *at, int count, int length)
{
    int i = 0;
    for (; count - i >= 5; i += LANES) {
        laneLeafGroup(data, out, at, count, i, length);
    }
    return i < count ? i : count;
}

void fftReorderScaleAvx2(const float *copy, float *data, int n, int log2Length, float scale)
{
    // Row t lane l holds value t of output group r + l: the groups whose reversed indices are
    // r .. r + LANES - 1 read LANES consecutive floats, transposed (LANES rows at a time) into
    // their own groups.
    const int e = n / 8;
    const int offsets[8] = {0, 4 * e, 2 * e, 6 * e, e, 5 * e, 3 * e, 7 * e};
    const LaneVec scaleLanes = laneSplat(scale);
    for (int r = 0; r < e; r += LANES) {
        LaneVec rows[8];
        for (int t = 0; t < 8; t++) {
            rows[t] = laneLoad(copy + r + offsets[t]) * scaleLanes;
        }
        for (int h = 0; h < 8; h += LANES) {
            laneTranspose(rows + h);
        }
        for (int l = 0; l < LANES; l++) {
            float *x = data + fftReversedIndex(r + l, log2Length);
            for (int h = 0; h < 8; h += LANES) {
                laneStore(x + h, rows[h + l]);
            }
        }
    }
}

void fftLeavesReorderAvx2(float *data, const FftLeafPlan *plan, float scale)
{
    // Every block is read before any row is written.
    LaneVec v[FFT_LEAF_PLAN_GROUPS][64];
    for (int g = 0; g < plan->groupCount; g++) {
        const float *block[LANES];
        for (int l = 0; l < LANES; l++) {
            block[l] = data + plan->groupBlocks[g][l];
        }
        lanesFromChannels(v[g], block, plan->groupLength[g]);
        if (plan->groupLength[g] == 64) {
            laneInverse64(v[g]);
        } else {
            laneInverse32(v[g]);
        }
    }
    const LaneVec scaleLanes = laneSplat(scale);
    for (int r = 0; r < plan->runCount; r++) {
        const FftLeafRun *run = plan->runs + r;
        const LaneVec *first = v[run->group[0]] + run->position[0];
        const LaneVec *second = v[run->group[1]] + run->position[1];
        const __m256i lane0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run->lane[0]));
        const __m256i lane1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run->lane[1]));
        const LaneVec fromSecond =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(run->second)));
        for (int i = 0; i < 32; i++) {
            const LaneVec row =
                _mm256_blendv_ps(_mm256_permutevar8x32_ps(first[i], lane0),
                                 _mm256_permutevar8x32_ps(second[i], lane1), fromSecond);
            laneStore(data + plan->rowStart[32 * r + i], row * scaleLanes);
        }
    }
}
