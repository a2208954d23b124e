// The estimates' clamps to 0..1 as comparisons: at the SSE2 baseline fminf and fmaxf are libm
// calls, where a comparison compiles to one minss or maxss.
#ifndef VELM_ANALYZER_ANALYZER_CLAMP_H
#define VELM_ANALYZER_ANALYZER_CLAMP_H

// fminf(1, v) for every v but a signalling NaN (arithmetic never makes one): NaN gives 1.
static inline float atMostOne(float v)
{
    return v < 1.0f ? v : 1.0f;
}

// fmaxf(0, v) likewise, but -0 gives +0 (libm may give either zero): NaN gives 0. No
// estimate clamped here can be -0 (each is a difference from 1, a clamp to 1 of one, or a
// quotient of two values that are +0 or above), and the sign of a zero would change no byte.
static inline float atLeastZero(float v)
{
    return v > 0.0f ? v : 0.0f;
}

#endif
