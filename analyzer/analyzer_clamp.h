// The estimates' clamps to 0..1 as comparisons: at the SSE2 baseline fminf and fmaxf are libm
// calls. Each comparison selects in a vector lane, which compiles to a compare and mask (or one
// minss or maxss) where a scalar one may compile to branches, which estimates close to a bound
// (the coherence factor of a single plane wave is 0 give or take rounding) mispredict at random.
#ifndef VELM_ANALYZER_ANALYZER_CLAMP_H
#define VELM_ANALYZER_ANALYZER_CLAMP_H

typedef float ClampLanes __attribute__((vector_size(4 * sizeof(float))));

// fminf(1, v) for every v but a signalling NaN (arithmetic never makes one): NaN gives 1.
static inline float atMostOne(float v)
{
    const ClampLanes x = {v, v, v, v};
    return (x < 1.0f ? x : 1.0f)[0];
}

// fmaxf(0, v) likewise, but -0 gives +0 (libm may give either zero): NaN gives 0. No
// estimate clamped here can be -0 (each is a difference from 1, a clamp to 1 of one, or a
// quotient of two values that are +0 or above), and the sign of a zero would change no byte.
static inline float atLeastZero(float v)
{
    const ClampLanes x = {v, v, v, v};
    return (x > 0.0f ? x : 0.0f)[0];
}

#endif
