// Powers |x|^p of the binaural gain norms in vector lanes: the same bits on every x86-64 CPU
// (double arithmetic only, no fused multiply-add, no library call whose variant the C library
// picks at run time), and within one unit in the last place of the C library's powf.
#ifndef VELM_RENDERER_NORM_POWER_H
#define VELM_RENDERER_NORM_POWER_H

// out[i] = |x[i]|^p[i] for i < n, for p[i] > 0: a zero gives 0, an infinity infinity, a NaN NaN.
void normPowers(const float *x, const float *p, int n, float *out);

// normPowers on four lanes, for CPUs with AVX2 only (normPowers picks it): the same bits.
void normPowersAvx2(const float *x, const float *p, int n, float *out);

#endif
