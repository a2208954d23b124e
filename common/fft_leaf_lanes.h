// The leaves of the real FFTs on LANES blocks at once, one per lane: the last blocks of the
// inverse (lengths 32 and 64, left once every longer block is split), where v[t] holds position t
// of each block, and the first steps of the forward transform. Every operation mirrors the scalar
// code of fft_real.cpp in the same order, so each lane holds the scalar bits. Included by
// fft_real.cpp (four lanes) and fft_real_avx2.cpp (eight).
#ifndef VELM_COMMON_FFT_LEAF_LANES_H
#define VELM_COMMON_FFT_LEAF_LANES_H

#include <cstdint>

#include "fft_internal.h"
#include "lane_vec.h"

static inline void laneCorners(LaneVec *v, int quarter)
{
    const LaneVec two = laneSplat(2.0f);
    const LaneVec t0 = v[0] - v[2 * quarter];
    v[0] = v[0] + v[2 * quarter];
    v[quarter] = two * v[quarter];
    const LaneVec imQuarter = two * v[3 * quarter];
    v[2 * quarter] = t0 - imQuarter;
    v[3 * quarter] = t0 + imQuarter;
}

static inline void laneEighth(LaneVec *y, int quarter)
{
    const LaneVec two = laneSplat(2.0f);
    const LaneVec r = laneSplat(0.70710677f);
    const LaneVec d = (y[quarter] - y[0]) * r;
    const LaneVec e = (y[3 * quarter] + y[2 * quarter]) * r;
    y[0] = y[0] + y[quarter];
    y[quarter] = y[3 * quarter] - y[2 * quarter];
    y[2 * quarter] = two * (-e - d);
    y[3 * quarter] = two * (-e + d);
}

static inline void laneInverse2(LaneVec *v)
{
    const LaneVec t = v[0];
    v[0] = t + v[1];
    v[1] = t - v[1];
}

static inline void laneInverse4(LaneVec *v)
{
    laneCorners(v, 1);
    laneInverse2(v);
}

static inline void laneInverse8(LaneVec *v)
{
    laneCorners(v, 2);
    laneEighth(v + 1, 2);
    laneInverse4(v);
    laneInverse2(v + 4);
    laneInverse2(v + 6);
}

// The butterfly of bins j and sub/4 - j of the split step (scalar loop of splitStep) with
// step = 1024 / sub.
static inline void laneButterfly(LaneVec *v, int quarter, int j, int step)
{
    const LaneVec c1 = laneSplat(fftSineTable[j * step + FFT_COSINE_OFFSET]);
    const LaneVec s1 = laneSplat(fftSineTable[j * step]);
    const LaneVec c3 = laneSplat(fftSineTable[3 * j * step + FFT_COSINE_OFFSET]);
    const LaneVec s3 = laneSplat(fftSineTable[3 * j * step]);
    const int i1 = j;
    const int i2 = i1 + quarter;
    const int i3 = i2 + quarter;
    const int i4 = i3 + quarter;
    const int i5 = quarter - j;
    const int i6 = i5 + quarter;
    const int i7 = i6 + quarter;
    const int i8 = i7 + quarter;
    LaneVec t1 = v[i1] - v[i6];
    v[i1] = v[i1] + v[i6];
    LaneVec t2 = v[i5] - v[i2];
    v[i5] = v[i2] + v[i5];
    const LaneVec t3 = v[i8] + v[i3];
    v[i6] = v[i8] - v[i3];
    LaneVec t4 = v[i4] + v[i7];
    v[i2] = v[i4] - v[i7];
    const LaneVec t5 = t1 - t4;
    t1 = t1 + t4;
    t4 = t2 - t3;
    t2 = t2 + t3;
    v[i3] = t5 * c1 + t4 * s1;
    v[i7] = -t4 * c1 + t5 * s1;
    v[i4] = t1 * c3 - t2 * s3;
    v[i8] = t2 * c3 + t1 * s3;
}

static inline void laneInverse16(LaneVec *v)
{
    laneCorners(v, 4);
    laneEighth(v + 2, 4);
    laneButterfly(v, 4, 1, FFT_MAX_LENGTH / 16);
    laneInverse8(v);
    laneInverse4(v + 8);
    laneInverse4(v + 12);
}

static inline void laneInverse32(LaneVec *v)
{
    laneCorners(v, 8);
    laneEighth(v + 4, 8);
    laneButterfly(v, 8, 1, FFT_MAX_LENGTH / 32);
    laneButterfly(v, 8, 2, FFT_MAX_LENGTH / 32);
    laneButterfly(v, 8, 3, FFT_MAX_LENGTH / 32);
    laneInverse16(v);
    laneInverse8(v + 16);
    laneInverse8(v + 24);
}

static inline void laneInverse64(LaneVec *v)
{
    laneCorners(v, 16);
    laneEighth(v + 8, 16);
    for (int j = 1; j < 8; j++) {
        laneButterfly(v, 16, j, FFT_MAX_LENGTH / 64);
    }
    laneInverse32(v);
    laneInverse16(v + 32);
    laneInverse16(v + 48);
}

// The forward transform's first steps, group lengths 2 to 32, on LANES groups at once, one per
// lane, with the operations of forward8 and forwardStep in fft_real.cpp in the same order.

// forward8 on in[t], the samples at rev3(t) e of the scalar form. In a padded transform the
// samples in[1], in[3], in[5], in[7] (the second half of the sequence) are zero and not read:
// a sum or difference with one of them is the other operand, the same real number (x + 0 differs
// from x only where x is -0), so every later sum, difference and product is the same real number
// as in the full transform.
static inline void laneForward8(const LaneVec *in, bool padded, LaneVec *x)
{
    const LaneVec c8 = laneSplat(fftSineTable[FFT_MAX_LENGTH / 8 + FFT_COSINE_OFFSET]);
    const LaneVec s8 = laneSplat(fftSineTable[FFT_MAX_LENGTH / 8]);
    const LaneVec a0 = padded ? in[0] : in[0] + in[1];
    const LaneVec a1 = padded ? in[0] : in[0] - in[1];
    const LaneVec a2 = padded ? in[2] : in[2] + in[3];
    const LaneVec a3 = padded ? in[2] : in[2] - in[3];
    const LaneVec a4 = padded ? in[4] : in[4] + in[5];
    const LaneVec a5 = padded ? in[4] : in[4] - in[5];
    const LaneVec a6 = padded ? in[6] : in[6] + in[7];
    const LaneVec a7 = padded ? in[6] : in[6] - in[7];
    const LaneVec b0 = a0 + a2;
    const LaneVec b2 = a0 - a2;
    const LaneVec b3 = -a3;
    const LaneVec b4 = a4 + a6;
    const LaneVec b6 = a4 - a6;
    const LaneVec b7 = -a7;
    x[0] = b0 + b4;
    x[4] = b0 - b4;
    x[2] = b2;
    x[6] = -b6;
    const LaneVec tr = a5 * c8 + b7 * s8;
    const LaneVec ti = b7 * c8 - a5 * s8;
    x[1] = a1 + tr;
    x[7] = b3 + ti;
    x[3] = a1 - tr;
    x[5] = ti - b3;
}

// forwardStep(v, m) for m = 16 or 32, corners first.
static inline void laneForwardStep(LaneVec *v, int m)
{
    const int half = m / 2;
    const LaneVec t = v[0];
    v[0] = t + v[half];
    v[half] = t - v[half];
    v[half + m / 4] = -v[half + m / 4];
    const int step = FFT_MAX_LENGTH / m;
    for (int j = 1; j < m / 4; j++) {
        const LaneVec c = laneSplat(fftSineTable[j * step + FFT_COSINE_OFFSET]);
        const LaneVec s = laneSplat(fftSineTable[j * step]);
        const LaneVec er = v[j];
        const LaneVec ei = v[half - j];
        const LaneVec orr = v[half + j];
        const LaneVec oi = v[m - j];
        const LaneVec tr = orr * c + oi * s;
        const LaneVec ti = oi * c - orr * s;
        v[j] = er + tr;
        v[m - j] = ei + ti;
        v[half - j] = er - tr;
        v[half + j] = ti - ei;
    }
}

// A group of 16 whose sample k (k = 0 .. 15) is at row[k * step] + c, lane l taking column c + l,
// in bit-reversed order into v[0 .. 15]: its even and odd halves are 8-point groups.
static inline void laneForward16(const float *const *row, int step, int c, bool padded, LaneVec *v)
{
    static const int rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int h = 0; h < 2; h++) {
        LaneVec in[8];
        for (int t = 0; t < 8; t++) {
            in[t] =
                padded && (t & 1) != 0 ? laneZero() : laneLoad(row[(h + 2 * rev3[t]) * step] + c);
        }
        laneForward8(in, padded, v + 8 * h);
    }
    laneForwardStep(v, 16);
}

// The groups of length 32 of an n-point forward transform (n from 32 LANES on) with its
// bit-reversed reordering: row[k] (k = 0 .. 31) holds the samples k n / 32 .. (k + 1) n / 32 - 1,
// and the group of column c (samples c + k n / 32) goes to data + rev(c). Padded, only rows
// 0 .. 15 are read (the rest are zero).
static inline void laneForwardLeaves(float *data, const float *const *row, int n, int log2Length,
                                     bool padded)
{
    for (int c = 0; c < n / 32; c += LANES) {
        LaneVec v[32];
        // The even and odd samples of the column: groups of 16.
        laneForward16(row, 2, c, padded, v);
        laneForward16(row + 1, 2, c, padded, v + 16);
        laneForwardStep(v, 32);
        for (int b = 0; b < 32; b += LANES) {
            laneTranspose(v + b);
        }
        for (int l = 0; l < LANES; l++) {
            float *x = data + fftReversedIndex(c + l, log2Length);
            for (int b = 0; b < 32; b += LANES) {
                laneStore(x + b, v[b + l]);
            }
        }
    }
}

// The blocks i .. i + LANES - 1 of the list at (count blocks of length 32 or 64 in data) into the
// same offsets of out. Past the list's end the last block fills the spare lanes, which then
// compute and store its values again, identically.
static inline void laneLeafGroup(const float *data, float *out, const int16_t *at, int count, int i,
                                 int length)
{
    const float *block[LANES];
    float *result[LANES];
    for (int l = 0; l < LANES; l++) {
        const int b = at[i + l < count ? i + l : count - 1];
        block[l] = data + b;
        result[l] = out + b;
    }
    LaneVec v[64];
    lanesFromChannels(v, block, length);
    if (length == 64) {
        laneInverse64(v);
    } else {
        laneInverse32(v);
    }
    lanesToChannels(result, v, length);
}

#endif
