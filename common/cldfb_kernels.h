// CLDFB analysis and synthesis of a group of channels, one per lane: the single-channel steps with
// each float a lane vector and every operation of a value in its place, so each lane holds the
// single-channel bits. Included once by the SSE2 and once by the AVX2 kernel source.
#ifndef VELM_COMMON_CLDFB_KERNELS_H
#define VELM_COMMON_CLDFB_KERNELS_H

// The window (analysis) and accumulator (synthesis) are built lane-major on the stack from the
// banks' states and written back to them, so the banks carry the same filter memory as after the
// single-channel calls.

#include <cstddef>
#include <cstring>

#include "cldfb_internal.h"
#include "lane_vec.h"

typedef LaneVec FftReal;
#include "fft_modules.h"

// (re + i im) x (rotRe + i rotIm) on every lane, as cldfbRotate.
static inline void rotateLanes(LaneVec re, LaneVec im, float rotRe, float rotIm, LaneVec *outRe,
                               LaneVec *outIm)
{
    *outRe = re * rotRe - im * rotIm;
    *outIm = re * rotIm + im * rotRe;
}

// cldfbTransformHalf on every lane: data holds M/2 complex lane values, interleaved re, im.
static void transformHalfLanes(LaneVec *data, int32_t length)
{
    switch (length) {
    case 5:
        fft5(data, 1);
        break;
    case 8:
        fft8(data);
        break;
    case 10:
        fft10(data);
        break;
    case 15:
        fft15(data);
        break;
    case 16:
        fft16(data);
        break;
    case 20:
        fft20(data);
        break;
    case 30:
        fft30(data);
        break;
    default:
        break;
    }
}

constexpr int FOLD_SLOTS = 4;  // analysis slots whose folds share each prototype coefficient

// The folds of slots whose windows start at w, w + M, ..., (count of them, at most FOLD_SLOTS):
// fold[i][r] is the negated sum of the five windowed samples at offset r in each block of 2M of
// slot i's window, summed in the single-channel order; the block sign of P already carries the
// modulation's alternation.
// FIXED_M: the band count as a constant of the code where it is the bank's (0: read from the bank).
template <int32_t FIXED_M>
static inline __attribute__((always_inline)) void foldLanesOf(const CldfbBank *bank,
                                                              const LaneVec *w, int count,
                                                              LaneVec (*fold)[2 * CLDFB_MAX_BANDS])
{
    const int32_t M = FIXED_M != 0 ? FIXED_M : bank->bandCount;
    const float *P = bank->prototype;
    for (int32_t r = 0; r < 2 * M; r++) {
        LaneVec acc[FOLD_SLOTS];
#pragma GCC unroll 4
        for (int i = 0; i < count; i++)
            acc[i] = laneZero();
        for (int32_t j = 0; j < 5; j++) {
            const LaneVec p = laneSplat(P[2 * M * j + r]);
#pragma GCC unroll 4
            for (int i = 0; i < count; i++)
                acc[i] = acc[i] + p * w[i * M + 2 * M * j + r];
        }
#pragma GCC unroll 4
        for (int i = 0; i < count; i++)
            fold[i][r] = -acc[i];
    }
}

// The 60 bands of the programs' 48 kHz banks as a constant: the offsets of the folds' 20 or 40
// input streams become displacements of the loads, where a band count read at run time leaves the
// compiler more stream addresses than registers. The same operations on the same values.
constexpr int32_t CLDFB_FIXED_BANDS = 60;

static inline __attribute__((always_inline)) void foldLanes(const CldfbBank *bank, const LaneVec *w,
                                                            int count,
                                                            LaneVec (*fold)[2 * CLDFB_MAX_BANDS])
{
    if (bank->bandCount == CLDFB_FIXED_BANDS)
        foldLanesOf<CLDFB_FIXED_BANDS>(bank, w, count, fold);
    else
        foldLanesOf<0>(bank, w, count, fold);
}

// The rest of one analysis slot from its fold: gather, rotations and transforms; the band values
// go lane-major into re[0 .. M - 1] and im[0 .. M - 1].
template <int32_t FIXED_M>
static inline __attribute__((always_inline)) void modulateSlotLanesOf(const CldfbBank *bank,
                                                                      const LaneVec *fold,
                                                                      LaneVec *re, LaneVec *im)
{
    const int32_t M = FIXED_M != 0 ? FIXED_M : bank->bandCount;
    const int32_t half = M / 2;
    const int32_t quarter = (M + 3) / 4;
    const float *rotRe = bank->analysisRotRe;
    const float *rotIm = bank->analysisRotIm;
    LaneVec c[CLDFB_MAX_BANDS];
    LaneVec d[CLDFB_MAX_BANDS];

    for (int32_t k = 0; k < quarter; k++) {
        const LaneVec u1 = fold[3 * half - 2 * k - 1], u2 = fold[3 * half + 2 * k];
        const LaneVec u3 = fold[half + 2 * k], u4 = fold[half - 2 * k - 1];
        rotateLanes(u1 - u2, -u3 - u4, rotRe[k], rotIm[k], &c[2 * k], &c[2 * k + 1]);
        rotateLanes(u1 + u2, u3 - u4, rotRe[k], rotIm[k], &d[2 * k], &d[2 * k + 1]);
    }
    for (int32_t k = quarter; k < half; k++) {
        const LaneVec u1 = fold[3 * half - 2 * k - 1], u2 = fold[2 * k - half];
        const LaneVec u3 = fold[5 * half - 2 * k - 1], u4 = fold[half + 2 * k];
        rotateLanes(u1 + u2, u3 - u4, rotRe[k], rotIm[k], &c[2 * k], &c[2 * k + 1]);
        rotateLanes(u1 - u2, u3 + u4, rotRe[k], rotIm[k], &d[2 * k], &d[2 * k + 1]);
    }
    transformHalfLanes(c, half);
    transformHalfLanes(d, half);
    for (int32_t k = 0; k < half; k++) {
        rotateLanes(c[2 * k], c[2 * k + 1], rotRe[k], rotIm[k], &re[M - 1 - 2 * k], &re[2 * k]);
        rotateLanes(d[2 * k], d[2 * k + 1], rotRe[k], rotIm[k], &im[2 * k], &im[M - 1 - 2 * k]);
    }
}

static void modulateSlotLanes(const CldfbBank *bank, const LaneVec *fold, LaneVec *re, LaneVec *im)
{
    if (bank->bandCount == CLDFB_FIXED_BANDS)
        modulateSlotLanesOf<CLDFB_FIXED_BANDS>(bank, fold, re, im);
    else
        modulateSlotLanesOf<0>(bank, fold, re, im);
}

// A full group: channel c in lane c.
static void analyzeGroup(const float *input, int32_t inputStride, float *const *const *realRows,
                         float *const *const *imagRows, int32_t sampleCount,
                         CldfbBank *const *banks)
{
    const CldfbBank *bank = banks[0];
    const int32_t M = bank->bandCount;
    const int32_t frame = bank->slotCount * M;
    const int32_t history = 9 * M;
    int32_t count, slots;
    cldfbFrameCounts(bank, sampleCount, &count, &slots);

    // window[n]: 9 M samples of history (the ones the single call moves down from state + frame),
    // then the frame, silence past the samples given.
    LaneVec window[25 * CLDFB_MAX_BANDS];
    const float *histories[LANES];
    for (int c = 0; c < LANES; c++)
        histories[c] = banks[c]->state + frame;
    lanesFromChannels(window, histories, history);
    for (int32_t n = 0; n < count; n++)
        window[history + n] = laneLoad(input + (size_t)n * inputStride);
    for (int32_t n = count; n < frame; n++)
        window[history + n] = laneZero();
    // The last 9 M samples are the next call's history, kept where the single call keeps them.
    float *tails[LANES];
    for (int c = 0; c < LANES; c++)
        tails[c] = banks[c]->state + frame;
    lanesToChannels(tails, window + frame, history);

    for (int32_t t = 0; t < slots; t += FOLD_SLOTS) {
        LaneVec fold[FOLD_SLOTS][2 * CLDFB_MAX_BANDS];
        const int count = slots - t < FOLD_SLOTS ? slots - t : FOLD_SLOTS;
        if (count == FOLD_SLOTS)
            foldLanes(bank, window + t * M, FOLD_SLOTS, fold);
        else
            for (int i = 0; i < count; i++)
                foldLanes(bank, window + (t + i) * M, 1, fold + i);
        for (int i = 0; i < count; i++) {
            LaneVec re[CLDFB_MAX_BANDS];
            LaneVec im[CLDFB_MAX_BANDS];
            modulateSlotLanes(bank, fold[i], re, im);
            float *reRows[LANES];
            float *imRows[LANES];
            for (int c = 0; c < LANES; c++) {
                reRows[c] = realRows[c][t + i];
                imRows[c] = imagRows[c][t + i];
            }
            lanesToChannels(reRows, re, M);
            lanesToChannels(imRows, im, M);
        }
    }
}

// The single-channel unfold builds u[m] and q[m] (m < M) and then vr from them; each pair meets
// in two values of vr, placed here straight away: u + q, and u - q for the pairs below half,
// q - u for those above.
static inline void unfoldBelowHalf(int32_t M, int32_t m, LaneVec u, LaneVec q, LaneVec *vr)
{
    vr[2 * M - 1 - M / 2 - m] = u + q;
    vr[2 * M - M / 2 + m] = u - q;
}

static inline void unfoldAboveHalf(int32_t M, int32_t m, LaneVec u, LaneVec q, LaneVec *vr)
{
    vr[2 * M - 1 - M / 2 - m] = u + q;
    vr[m - M / 2] = q - u;
}

// One synthesis slot from the lane-major band values to its 2M unfolded values vr, ready for the
// windowed overlap-add (vr[r] is the single-channel v[2M - 1 - r]).
static void unfoldSlotLanes(const CldfbBank *bank, const LaneVec *re, const LaneVec *im,
                            LaneVec *vr)
{
    const int32_t M = bank->bandCount;
    const int32_t half = M / 2;
    const float *rotRe = bank->synthesisRotRe;
    const float *rotIm = bank->synthesisRotIm;
    LaneVec b[CLDFB_MAX_BANDS];
    LaneVec e[CLDFB_MAX_BANDS];

    for (int32_t k = 0; k < half; k++) {
        const LaneVec bRe = re[2 * k], bIm = re[M - 1 - 2 * k];
        const LaneVec eRe = -im[2 * k], eIm = im[M - 1 - 2 * k];
        rotateLanes(bRe, bIm, rotRe[k], rotIm[k], &b[2 * k], &b[2 * k + 1]);
        rotateLanes(eRe, eIm, rotRe[k], rotIm[k], &e[2 * k], &e[2 * k + 1]);
    }
    transformHalfLanes(b, half);
    transformHalfLanes(e, half);
    // Value k of the transforms gives the pairs m = 2k (u = zRe, q = -yIm) and m = M - 1 - 2k
    // (u = -zIm, q = yRe); the first is below half exactly when k < (half + 1) / 2.
    const int32_t split = (half + 1) / 2;
    for (int32_t k = 0; k < split; k++) {
        LaneVec zRe, zIm, yRe, yIm;
        rotateLanes(b[2 * k], b[2 * k + 1], rotRe[k], rotIm[k], &zRe, &zIm);
        rotateLanes(e[2 * k], e[2 * k + 1], rotRe[k], rotIm[k], &yRe, &yIm);
        unfoldBelowHalf(M, 2 * k, zRe, -yIm, vr);
        unfoldAboveHalf(M, M - 1 - 2 * k, -zIm, yRe, vr);
    }
    for (int32_t k = split; k < half; k++) {
        LaneVec zRe, zIm, yRe, yIm;
        rotateLanes(b[2 * k], b[2 * k + 1], rotRe[k], rotIm[k], &zRe, &zIm);
        rotateLanes(e[2 * k], e[2 * k + 1], rotRe[k], rotIm[k], &yRe, &yIm);
        unfoldAboveHalf(M, 2 * k, zRe, -yIm, vr);
        unfoldBelowHalf(M, M - 1 - 2 * k, -zIm, yRe, vr);
    }
}

constexpr int OVERLAP_SLOTS = 4;  // synthesis slots whose overlap-adds run as one pass

// The windowed overlap-adds of COUNT consecutive slots in one pass: slot i's unfolded values vr[i]
// into its accumulator acc - i M (acc is slot 0's, 10 M values each). Each slot adds one product
// to every value of its accumulator, vr[i][s] times P at offset q M + s for even q and vr[i][s + M]
// for odd q; position s + k M (k from 1 - COUNT to 9) takes those of the slots with 0 <= k + i <= 9
// in slot order, the order of the slot-by-slot passes, so every value keeps its bits while it is
// loaded and stored once for COUNT slots instead of once for each. The lowest M values of an
// accumulator start at zero: slot 0's are loaded (zero already), the later slots' start at +0 in
// registers, and those of the slot after these are cleared for the next pass.
template <int COUNT>
static void overlapAddSlotsLanes(const CldfbBank *bank, const LaneVec (*vr)[2 * CLDFB_MAX_BANDS],
                                 LaneVec *acc)
{
    const int32_t M = bank->bandCount;
    const float *P = bank->prototype;
    for (int32_t s = 0; s < M; s++) {
        LaneVec x[COUNT][2];
#pragma GCC unroll 4
        for (int i = 0; i < COUNT; i++) {
            x[i][0] = vr[i][s];
            x[i][1] = vr[i][s + M];
        }
#pragma GCC unroll 16
        for (int k = 1 - COUNT; k < 10; k++) {
            LaneVec *a = acc + s + k * M;
            LaneVec v = k < 0 ? laneZero() : *a;
#pragma GCC unroll 4
            for (int i = 0; i < COUNT; i++) {
                const int q = k + i;
                if (q >= 0 && q < 10)
                    v = v + x[i][q & 1] * P[q * M + s];
            }
            *a = v;
        }
        acc[s - COUNT * M] = laneZero();
    }
}

// A full group: channel c in lane c. The slots go OVERLAP_SLOTS at a time: their unfolds, one
// overlap-add pass, then their outputs.
static void synthesizeGroup(const float *const *const *realRows,
                            const float *const *const *imagRows, float *const *outputs,
                            int32_t sampleCount, CldfbBank *const *banks)
{
    const CldfbBank *bank = banks[0];
    const int32_t M = bank->bandCount;
    const int32_t frame = bank->slotCount * M;
    int32_t count, slots;
    cldfbFrameCounts(bank, sampleCount, &count, &slots);

    // acc plays the part of each bank's state: the 10 M accumulator starts at position frame and
    // moves down by M per slot.
    LaneVec acc[26 * CLDFB_MAX_BANDS];
    const float *accumulators[LANES];
    for (int c = 0; c < LANES; c++)
        accumulators[c] = banks[c]->state;
    lanesFromChannels(acc + frame, accumulators, 10 * M);
    int32_t w = frame;
    for (int32_t t = 0; t < slots; t += OVERLAP_SLOTS) {
        const int n = slots - t < OVERLAP_SLOTS ? slots - t : OVERLAP_SLOTS;
        LaneVec vr[OVERLAP_SLOTS][2 * CLDFB_MAX_BANDS];
        for (int i = 0; i < n; i++) {
            LaneVec re[CLDFB_MAX_BANDS];
            LaneVec im[CLDFB_MAX_BANDS];
            const float *reRows[LANES];
            const float *imRows[LANES];
            for (int c = 0; c < LANES; c++) {
                reRows[c] = realRows[c][t + i];
                imRows[c] = imagRows[c][t + i];
            }
            lanesFromChannels(re, reRows, M);
            lanesFromChannels(im, imRows, M);
            unfoldSlotLanes(bank, re, im, vr[i]);
        }
        switch (n) {
        case 4:
            overlapAddSlotsLanes<4>(bank, vr, acc + w);
            break;
        case 3:
            overlapAddSlotsLanes<3>(bank, vr, acc + w);
            break;
        case 2:
            overlapAddSlotsLanes<2>(bank, vr, acc + w);
            break;
        default:
            overlapAddSlotsLanes<1>(bank, vr, acc + w);
            break;
        }
        for (int i = 0; i < n; i++) {
            LaneVec out[CLDFB_MAX_BANDS];
            for (int32_t j = 0; j < M; j++)
                out[j] = acc[w + 10 * M - 1 - j];
            float *dst[LANES];
            for (int c = 0; c < LANES; c++)
                dst[c] = outputs[c] + (t + i) * M;
            lanesToChannels(dst, out, M);
            w -= M;
        }
    }
    // The accumulator goes back to position 0 of each bank, where the next call takes it from.
    float *states[LANES];
    for (int c = 0; c < LANES; c++)
        states[c] = banks[c]->state;
    lanesToChannels(states, acc + w, 10 * M);
}

// One channel with its slots in the lanes: for the channels left over from full groups, where
// channel lanes would idle. The channel keeps the single-channel state and steps: the folds and the
// overlap-add run along the samples of one slot (each value's sum in its single-channel order),
// the transforms and rotations on LANES slots at once.

// The folds of count consecutive slots (windows w, w + M, ...) into folds[i][0 .. 2M - 1], as
// analyzeSlot forms them, each coefficient vector of P loaded once for all of them.
template <int32_t FIXED_M>
static inline __attribute__((always_inline)) void foldSlotsOf(const CldfbBank *bank, const float *w,
                                                              int count,
                                                              float (*folds)[2 * CLDFB_MAX_BANDS])
{
    const int32_t M = FIXED_M != 0 ? FIXED_M : bank->bandCount;
    const float *P = bank->prototype;
    int32_t r = 0;
    for (; r + LANES <= 2 * M; r += LANES) {
        LaneVec acc[LANES];
#pragma GCC unroll 8
        for (int i = 0; i < count; i++)
            acc[i] = laneZero();
        for (int32_t j = 0; j < 5; j++) {
            const LaneVec p = laneLoad(P + 2 * M * j + r);
#pragma GCC unroll 8
            for (int i = 0; i < count; i++)
                acc[i] = acc[i] + p * laneLoad(w + i * M + 2 * M * j + r);
        }
#pragma GCC unroll 8
        for (int i = 0; i < count; i++)
            laneStore(folds[i] + r, -acc[i]);
    }
    for (; r < 2 * M; r++) {
        for (int i = 0; i < count; i++) {
            float acc = 0.0f;
            for (int32_t j = 0; j < 5; j++)
                acc += P[2 * M * j + r] * w[i * M + 2 * M * j + r];
            folds[i][r] = -acc;
        }
    }
}

static inline __attribute__((always_inline)) void foldSlots(const CldfbBank *bank, const float *w,
                                                            int count,
                                                            float (*folds)[2 * CLDFB_MAX_BANDS])
{
    if (bank->bandCount == CLDFB_FIXED_BANDS)
        foldSlotsOf<CLDFB_FIXED_BANDS>(bank, w, count, folds);
    else
        foldSlotsOf<0>(bank, w, count, folds);
}

// The even-numbered floats of the 2 LANES floats at p, in order.
static inline LaneVec laneEvens(const float *p)
{
#if VELM_LANE_WIDTH == 8
    const __m256 pairs = _mm256_shuffle_ps(laneLoad(p), laneLoad(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(pairs), _MM_SHUFFLE(3, 1, 2, 0)));
#else
    return _mm_shuffle_ps(laneLoad(p), laneLoad(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
#endif
}

// dst[n] = src[n * stride] for n < count; reads nothing past src[(count - 1) * stride].
static void copyStrided(float *dst, const float *src, int32_t stride, int32_t count)
{
    if (stride == 1) {
        memcpy(dst, src, (size_t)count * sizeof(float));
        return;
    }
    int32_t n = 0;
    if (stride == 2)
        for (; n + LANES < count; n += LANES)
            laneStore(dst + n, laneEvens(src + 2 * n));
#pragma GCC unroll 8
    for (; n < count; n++)
        dst[n] = src[(size_t)n * stride];
}

// dst[c][n] = src[n * stride + c] for the four channels c < 4 and n < count: four samples of the
// four channels a 4 x 4 transpose. Reads nothing past src[(count - 1) * stride + 3].
static void copyFourInterleaved(float *const *dst, const float *src, int32_t stride, int32_t count)
{
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        const float *row = src + (size_t)n * stride;
        __m128 r0 = _mm_loadu_ps(row);
        __m128 r1 = _mm_loadu_ps(row + stride);
        __m128 r2 = _mm_loadu_ps(row + 2 * stride);
        __m128 r3 = _mm_loadu_ps(row + 3 * stride);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(dst[0] + n, r0);
        _mm_storeu_ps(dst[1] + n, r1);
        _mm_storeu_ps(dst[2] + n, r2);
        _mm_storeu_ps(dst[3] + n, r3);
    }
    for (; n < count; n++)
        for (int c = 0; c < 4; c++)
            dst[c][n] = src[(size_t)n * stride + c];
}

// The slots of one channel whose state already holds its window (history and frame).
static void analyzeStateSlots(float *const *realRows, float *const *imagRows, int32_t slots,
                              const CldfbBank *bank)
{
    const int32_t M = bank->bandCount;
    const float *state = bank->state;
    float sink[CLDFB_MAX_BANDS];
    for (int32_t t = 0; t < slots; t += LANES) {
        const int count = slots - t < LANES ? slots - t : LANES;
        float folds[LANES][2 * CLDFB_MAX_BANDS];
        if (count == LANES)
            foldSlots(bank, state + t * M, LANES, folds);
        else
            for (int i = 0; i < count; i++)
                foldSlots(bank, state + (t + i) * M, 1, folds + i);
        const float *foldRows[LANES];
        for (int i = 0; i < LANES; i++)
            foldRows[i] = folds[i < count ? i : 0];
        LaneVec fold[2 * CLDFB_MAX_BANDS];
        lanesFromChannels(fold, foldRows, 2 * M);
        LaneVec re[CLDFB_MAX_BANDS];
        LaneVec im[CLDFB_MAX_BANDS];
        modulateSlotLanes(bank, fold, re, im);
        float *reRows[LANES];
        float *imRows[LANES];
        for (int i = 0; i < LANES; i++) {
            reRows[i] = i < count ? realRows[t + i] : sink;
            imRows[i] = i < count ? imagRows[t + i] : sink;
        }
        lanesToChannels(reRows, re, M);
        lanesToChannels(imRows, im, M);
    }
}

// Each bank's history moved down and its frame taken from the interleaved input (four channels at
// once while four are left), then each channel's slots.
static void analyzeChannelsSlots(const float *input, int32_t inputStride, int32_t channelCount,
                                 float *const *const *realRows, float *const *const *imagRows,
                                 int32_t sampleCount, CldfbBank *const *banks)
{
    const int32_t M = banks[0]->bandCount;
    const int32_t frame = banks[0]->slotCount * M;
    int32_t count, slots;
    cldfbFrameCounts(banks[0], sampleCount, &count, &slots);
    for (int32_t c = 0; c < channelCount; c++) {
        float *state = banks[c]->state;
        memmove(state, state + frame, (size_t)(9 * M) * sizeof(float));
        memset(state + 9 * M + count, 0, (size_t)(frame - count) * sizeof(float));
    }
    int32_t c = 0;
    for (; c + 4 <= channelCount; c += 4) {
        float *frames[4];
        for (int i = 0; i < 4; i++)
            frames[i] = banks[c + i]->state + 9 * M;
        copyFourInterleaved(frames, input + c, inputStride, count);
    }
    for (; c < channelCount; c++)
        copyStrided(banks[c]->state + 9 * M, input + c, inputStride, count);
    for (c = 0; c < channelCount; c++)
        analyzeStateSlots(realRows[c], imagRows[c], slots, banks[c]);
}

// V values (a lane vector, 4 floats, or one float) from any address, and back.
template <typename V>
static inline V runLoad(const float *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
static inline void runStore(float *p, V v)
{
    memcpy(p, &v, sizeof v);
}

// overlapAddSlotsLanes for one channel along its samples: the values s .. s + |V| - 1 of each
// block, from the unfolded rows vr[i] of COUNT consecutive slots into acc (slot i's accumulator
// at acc - i M), with the same sums in the same order, and the block below the last slot's
// accumulator cleared.
template <int COUNT, typename V>
static inline __attribute__((always_inline)) void overlapAddRun(
    int32_t M, const float *P, const float (*vr)[2 * CLDFB_MAX_BANDS], float *acc, int32_t s)
{
    V x[COUNT][2];
#pragma GCC unroll 4
    for (int i = 0; i < COUNT; i++) {
        x[i][0] = runLoad<V>(vr[i] + s);
        x[i][1] = runLoad<V>(vr[i] + s + M);
    }
#pragma GCC unroll 16
    for (int k = 1 - COUNT; k < 10; k++) {
        float *a = acc + s + k * M;
        V v = k < 0 ? V() : runLoad<V>(a);
#pragma GCC unroll 4
        for (int i = 0; i < COUNT; i++) {
            const int q = k + i;
            if (q >= 0 && q < 10)
                v = v + x[i][q & 1] * runLoad<V>(P + q * M + s);
        }
        runStore(a, v);
    }
    runStore(acc + s - COUNT * M, V());
}

template <int COUNT>
static void overlapAddSlots(const CldfbBank *bank, const float (*vr)[2 * CLDFB_MAX_BANDS],
                            float *acc)
{
    const int32_t M = bank->bandCount;
    const float *P = bank->prototype;
    int32_t s = 0;
    for (; s + LANES <= M; s += LANES)
        overlapAddRun<COUNT, LaneVec>(M, P, vr, acc, s);
#if VELM_LANE_WIDTH == 8
    for (; s + 4 <= M; s += 4)
        overlapAddRun<COUNT, __m128>(M, P, vr, acc, s);
#endif
    for (; s < M; s++)
        overlapAddRun<COUNT, float>(M, P, vr, acc, s);
}

// The M final samples of a slot, the top of acc[0 .. 10 M - 1] in reverse, into output.
static void finishSlot(int32_t M, const float *acc, float *output)
{
    int32_t j = 0;
    for (; j + LANES <= M; j += LANES)
        laneStore(output + j, laneReverse(laneLoad(acc + 10 * M - LANES - j)));
    for (; j < M; j++)
        output[j] = acc[10 * M - 1 - j];
}

static void synthesizeChannelSlots(const float *const *realRows, const float *const *imagRows,
                                   float *output, int32_t sampleCount, CldfbBank *bank)
{
    const int32_t M = bank->bandCount;
    const int32_t frame = bank->slotCount * M;
    int32_t count, slots;
    cldfbFrameCounts(bank, sampleCount, &count, &slots);
    float *state = bank->state;
    memmove(state + frame, state, (size_t)(10 * M) * sizeof(float));
    int32_t w = frame;
    for (int32_t t = 0; t < slots; t += LANES) {
        const int count = slots - t < LANES ? slots - t : LANES;
        const float *reRows[LANES];
        const float *imRows[LANES];
        for (int i = 0; i < LANES; i++) {
            reRows[i] = realRows[t + (i < count ? i : 0)];
            imRows[i] = imagRows[t + (i < count ? i : 0)];
        }
        LaneVec re[CLDFB_MAX_BANDS];
        LaneVec im[CLDFB_MAX_BANDS];
        lanesFromChannels(re, reRows, M);
        lanesFromChannels(im, imRows, M);
        LaneVec vr[2 * CLDFB_MAX_BANDS];
        unfoldSlotLanes(bank, re, im, vr);
        float unfolded[LANES][2 * CLDFB_MAX_BANDS];
        float *unfoldedRows[LANES];
        for (int i = 0; i < LANES; i++)
            unfoldedRows[i] = unfolded[i];
        lanesToChannels(unfoldedRows, vr, 2 * M);
        // The slots' overlap-adds OVERLAP_SLOTS at a time, each value's sum in time order as the
        // single-channel call makes it.
        for (int i = 0; i < count; i += OVERLAP_SLOTS) {
            const int n = count - i < OVERLAP_SLOTS ? count - i : OVERLAP_SLOTS;
            switch (n) {
            case 4:
                overlapAddSlots<4>(bank, unfolded + i, state + w);
                break;
            case 3:
                overlapAddSlots<3>(bank, unfolded + i, state + w);
                break;
            case 2:
                overlapAddSlots<2>(bank, unfolded + i, state + w);
                break;
            default:
                overlapAddSlots<1>(bank, unfolded + i, state + w);
                break;
            }
            for (int j = 0; j < n; j++) {
                finishSlot(M, state + w, output + (t + i + j) * M);
                w -= M;
            }
        }
    }
    if (w != 0)
        memmove(state, state + w, (size_t)(10 * M) * sizeof(float));
}

#endif
