// |x|^p as 2^(p log2 |x|), evaluated in double and rounded to float once. Both steps are plain
// series, so that every value is the same on every CPU and their error is easy to bound:
// - log2 |x| = e + log2 m with m in [1/sqrt 2, sqrt 2), and log2 m = (2 / ln 2) atanh t with
//   t = (m - 1) / (m + 1), |t| <= 0.1716: eight terms of the atanh series leave out less than
//   t^16 / 17 of the value, 2^-44.8;
// - 2^z = 2^n 2^f with n the integer nearest z, |f| <= 1/2: the Taylor series of e^(f ln 2) to the
//   11th power leaves out less than 2^-46.6 of the value.
// The double before the final rounding is then within 2^-45 + |z| 2^-52 of 2^z, relative: for the
// norms' exponents and gains (|z| below 300) within 2^-19.8 of a float's last place, so the float
// is the correctly rounded power but for values that close to halfway between two floats. The C
// library's powf carries a larger error before its rounding (and its variant is picked at run
// time); the two differ by at most one unit in the last place.
#include "norm_power.h"

#include "simd.h"

#define NORM_POWER_LANES 2
#include "norm_power_lanes.h"

void normPowers(const float *x, const float *p, int n, float *out)
{
    if (simdPath() == SIMD_PATH_AVX2) {
        normPowersAvx2(x, p, n, out);
        return;
    }
    powerRows(x, p, n, out);
}
