// The last blocks of the inverse real FFT (lengths 32 and 64, left once every longer block is
// split) on LANES blocks at once, one per lane: v[t] holds position t of each block. Every
// operation mirrors the scalar blocks of fft_real.cpp in the same order, so each lane holds the
// scalar bits. Included by fft_real.cpp (four lanes) and fft_real_avx2.cpp (eight).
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
