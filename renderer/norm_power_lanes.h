// The kernel of the norms' powers (norm_power.cpp), written once for the lane width its object
// defines in NORM_POWER_LANES: 2 doubles in the SSE2 object, 4 in the AVX2 one. Each operation is
// the IEEE one on every lane (the compiler's generic vectors; no fused multiply-add in either
// object) and the steps are the same at both widths, so every value gets the same bits from both.
// Everything here has internal linkage: nothing built for AVX2 may be picked by the linker for the
// code that runs on any x86-64. For those two objects only.
#ifndef VELM_RENDERER_NORM_POWER_LANES_H
#define VELM_RENDERER_NORM_POWER_LANES_H

#include <cstdint>

#if !defined(NORM_POWER_LANES)
#error "the object defines NORM_POWER_LANES (2 or 4) before it includes norm_power_lanes.h"
#elif NORM_POWER_LANES == 4
#if !defined(__AVX2__) || !defined(VELM_AVX2_OBJECT)
#error "4 lanes need an object built for AVX2 (a *_avx2.cpp)"
#endif
#elif NORM_POWER_LANES == 2
#if defined(VELM_AVX2_OBJECT)
#error "an object built for AVX2 is 4 lanes wide"
#endif
#else
#error "NORM_POWER_LANES is 2 or 4"
#endif

namespace
{

constexpr int W = NORM_POWER_LANES;
typedef double Doubles __attribute__((vector_size(8 * W)));
typedef uint64_t Words __attribute__((vector_size(8 * W)));
typedef int64_t Masks __attribute__((vector_size(8 * W)));

// 2 / ((2k + 1) ln 2), k = 0..7, rounded to double: log2 m = t sum_k c_k t^2k.
const double LOG2_SERIES[8] = {
    0x1.71547652b82fep+1, 0x1.ec709dc3a03fdp-1, 0x1.2776c50ef9bfep-1, 0x1.a61762a7aded9p-2,
    0x1.484b13d7c02a9p-2, 0x1.0c9a84994022dp-2, 0x1.c68f568d31760p-3, 0x1.89f3b1694cffep-3,
};
// (ln 2)^k / k!, k = 0..11, rounded to double: 2^f = sum_k d_k f^k.
const double EXP2_SERIES[12] = {
    0x1.0000000000000p+0,  0x1.62e42fefa39efp-1,  0x1.ebfbdff82c58fp-3,  0x1.c6b08d704a0c0p-5,
    0x1.3b2ab6fba4e77p-7,  0x1.5d87fe78a6731p-10, 0x1.430912f86c787p-13, 0x1.ffcbfc588b0c7p-17,
    0x1.62c0223a5c824p-20, 0x1.b5253d395e7c4p-24, 0x1.e4cf5158b8ecap-28, 0x1.e8cac7351bb25p-32,
};

const uint64_t SIGN = 0x8000000000000000u;
const uint64_t HALF_SQRT2 = 0x3fe6a09e667f3bcdu;  // the bits of 1/sqrt 2
// A bias of 512 in the exponent field keeps the exponent of |x| / (1/sqrt 2) (-149 to 129 for a
// float x) positive, so that a logical shift reads it.
const uint64_t EXPONENT_BIAS = (uint64_t)512 << 52;
const uint64_t TWO_52 = 0x4330000000000000u;  // the bits of 2^52: 2^52 + k holds k in its low bits
const double ROUNDING = 0x1.8p52;             // adding it rounds a double below 2^51 to an integer
const uint64_t ROUNDING_BITS = 0x4338000000000000u;
// Beyond these exponents 2^z is far outside the floats (2^-149 to 2^128), and 2^n stays a normal
// double.
const double EXPONENT_LIMIT = 1000.0;

inline Doubles splat(double v)
{
    Doubles d;
    for (int i = 0; i < W; i++) {
        d[i] = v;
    }
    return d;
}

inline Words splatWord(uint64_t v)
{
    Words w;
    for (int i = 0; i < W; i++) {
        w[i] = v;
    }
    return w;
}

// v[j] = |v[j]|^p[j] for j < K, before the rounding to float. Each step runs over all K vectors
// before the next, and both series go by Estrin's scheme (pairs, then pairs of pairs), so that the
// dependent chains stay short and overlap.
template <int K>
inline void powerLanes(Doubles *v, const Doubles *p)
{
    Words bits[K];
    Doubles t[K];
    Doubles e[K];
    for (int j = 0; j < K; j++) {
        bits[j] = (Words)v[j] & ~splatWord(SIGN);
        // |v| = 2^e m with m in [1/sqrt 2, sqrt 2).
        const Words shifted = bits[j] - splatWord(HALF_SQRT2) + splatWord(EXPONENT_BIAS);
        const Words biasedE = shifted >> 52;
        const Doubles m = (Doubles)(bits[j] - (biasedE << 52) + splatWord(EXPONENT_BIAS));
        e[j] = (Doubles)(biasedE | splatWord(TWO_52)) - splat(0x1p52 + 512.0);  // exact
        t[j] = (m - splat(1.0)) / (m + splat(1.0));                             // m - 1 is exact
    }
    const double *c = LOG2_SERIES;
    Doubles rounded[K];
    Doubles f[K];
    for (int j = 0; j < K; j++) {
        const Doubles t2 = t[j] * t[j];
        const Doubles t4 = t2 * t2;
        const Doubles low =
            (splat(c[0]) + splat(c[1]) * t2) + (splat(c[2]) + splat(c[3]) * t2) * t4;
        const Doubles high =
            (splat(c[4]) + splat(c[5]) * t2) + (splat(c[6]) + splat(c[7]) * t2) * t4;
        const Doubles series = low + high * (t4 * t4);
        Doubles z = p[j] * (e[j] + t[j] * series);
        z = z < splat(-EXPONENT_LIMIT) ? splat(-EXPONENT_LIMIT) : z;
        z = z > splat(EXPONENT_LIMIT) ? splat(EXPONENT_LIMIT) : z;
        rounded[j] = z + splat(ROUNDING);
        f[j] = z - (rounded[j] - splat(ROUNDING));  // exact, |f| <= 1/2
    }
    const double *d = EXP2_SERIES;
    for (int j = 0; j < K; j++) {
        const Doubles f1 = f[j];
        const Doubles f2 = f1 * f1;
        const Doubles f4 = f2 * f2;
        const Doubles low =
            (splat(d[0]) + splat(d[1]) * f1) + (splat(d[2]) + splat(d[3]) * f1) * f2;
        const Doubles middle =
            (splat(d[4]) + splat(d[5]) * f1) + (splat(d[6]) + splat(d[7]) * f1) * f2;
        const Doubles high =
            (splat(d[8]) + splat(d[9]) * f1) + (splat(d[10]) + splat(d[11]) * f1) * f2;
        const Doubles series = (low + middle * f4) + high * (f4 * f4);
        const Words scale = ((Words)rounded[j] - splatWord(ROUNDING_BITS) + splatWord(1023)) << 52;
        const Doubles power = series * (Doubles)scale;
        // Zero, infinity and NaN as powf gives them for p > 0 (infinity and NaN are themselves).
        const Doubles magnitude = (Doubles)bits[j];
        const Masks finite = magnitude < splat(__builtin_inf());
        v[j] = magnitude == splat(0.0) ? splat(0.0) : finite ? power : magnitude;
    }
}

// out[i] = |x[i]|^p[i] for i < count, count <= K W, each rounded to float once.
template <int K>
inline void powerBlock(const float *x, const float *p, int count, float *out)
{
    Doubles v[K];
    Doubles q[K];
    for (int j = 0; j < K; j++) {
        for (int l = 0; l < W; l++) {
            const int i = W * j + l;
            v[j][l] = i < count ? x[i] : 0.0f;
            q[j][l] = i < count ? p[i] : 1.0f;
        }
    }
    powerLanes<K>(v, q);
    for (int i = 0; i < count; i++) {
        out[i] = (float)v[i / W][i % W];
    }
}

// out[i] = |x[i]|^p[i] for i < n: blocks of 16 values (whose chains keep the pipelines busy),
// then the rest a vector at a time.
inline void powerRows(const float *x, const float *p, int n, float *out)
{
    constexpr int BLOCK = 16;
    int i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        powerBlock<BLOCK / W>(x + i, p + i, BLOCK, out + i);
    }
    for (; i < n; i += W) {
        powerBlock<1>(x + i, p + i, n - i < W ? n - i : W, out + i);
    }
}

}  // namespace

#endif
