// The renderer's stages written out step by step as first designed, kept as the oracle for the
// faster arrangements the program uses: per-slot gains (everything recomputed every slot, powf
// for every norm), the decorrelators as 7 partitions of 512 taps with a 5504-sample ring, the
// binaural stage with one inverse transform per loudspeaker, ear and block, and a frame with two
// syntheses and one decorrelator per rendered channel. The parametric core is the first design,
// with each prototype's level compensated where the metadata describes a transport whose
// channels carry only part of the sound.
#ifndef VELM_TESTS_RENDERER_LITERAL_H
#define VELM_TESTS_RENDERER_LITERAL_H

#include <cmath>
#include <cstring>

#include "fft.h"
#include "renderer.h"
#include "transport_patterns.h"

namespace literal
{

// Renders a 960-sample frame as 16 slots of 60 bins. The transport is analyzed into spectra,
// renderParametric turns metadata into smoothed gains and applies them to the prototypes, and each
// rendered channel is synthesized as a direct and a diffuse signal. The diffuse one is then
// decorrelated in place, and output mode 2 convolves both down to two ears. Smoothed values and
// filter tails live in RendererState, Decorrelators and Binaural, so the same three objects must
// be passed from frame to frame, with both load functions run before the first.
const float GAIN_SMOOTHING[24] = {0.9896f, 0.9814f, 0.9692f, 0.9692f, 0.9692f, 0.9692f,
                                  0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f,
                                  0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f,
                                  0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f};
// Weight of the old value per slot for the energy and the two ratios; in band 0 a new slot counts
// for 1 - 0.9692 = 0.0308.
const float RATIO_SMOOTHING[24] = {0.9692f, 0.9592f, 0.9394f, 0.9394f, 0.9394f, 0.9394f,
                                   0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f,
                                   0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f,
                                   0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f};
// Norm exponent per band for output mode 2; the other modes use 2, which keeps the sum of squared
// gains at 1.
const float P_BINAURAL[24] = {
    1.0515907f, 1.345452f,  1.6832566f, 1.8825482f, 1.9234936f, 1.8714998f, 1.7895987f, 1.7116612f,
    1.6492933f, 1.6033093f, 1.5708306f, 1.5484276f, 1.53318f,   1.5228795f, 1.5159459f, 1.511281f,
    1.5081339f, 1.505997f,  1.5045288f, 1.5035018f, 1.5017908f, 1.500418f,  1.5f,       1.5f};
// Prototype index for each rendered channel, read only when transportMode is 1. Each table needs
// at least numRenderChannels entries for its mode.
const int MAP_51[5] = {0, 1, 2, 0, 1};
const int MAP_714[11] = {0, 1, 2, 0, 1, 0, 1, 0, 1, 0, 1};
const int MAP_BINAURAL[16] = {2, 0, 0, 0, 2, 1, 1, 1, 2, 0, 2, 1, 2, 0, 2, 1};

// Scales v to a p-norm of 1: {3, 4} with p = 2 sums to 25, the factor is 1/5 and the result {0.6,
// 0.8}.
inline void normalize(float *v, int n, float p)
{
    float sum = 0.0f;
    for (int i = 0; i < n; i++) {
        sum += powf(fabsf(v[i]), p);
    }
    // An all but zero vector is left as it is, which avoids dividing by zero; callers can
    // therefore get back gains whose norm is not 1.
    if (sum < 1e-12f) {
        return;
    }
    const float factor = 1.0f / powf(sum, 1.0f / p);
    for (int i = 0; i < n; i++) {
        v[i] *= factor;
    }
}

// Needs the transport and prototype spectra of the whole frame. Slots must run in order, since
// each one updates the smoothed state that the next one reads.
inline void renderParametric(RendererState *st)
{
    const int n = st->numRenderChannels;
    const int *map = st->outputMode == 0 ? MAP_51 : st->outputMode == 1 ? MAP_714 : MAP_BINAURAL;
    const int directions = 1 + st->meta.descriptive.directionMode;
    for (int t = 0; t < 16; t++) {
        // Four slots share one metadata subframe: slots 4 to 7 read subframe 1.
        const int s = t / 4;
        for (int b = 0; b < 24; b++) {
            const float p = st->outputMode == 2 ? P_BINAURAL[b] : 2.0f;
            float g[2][16];
            for (int d = 0; d < directions; d++) {
                const float th = st->metaAzimuth[d][s][b], ph = st->metaElevation[d][s][b];
                const float z = st->metaSpreadCoherence[d][s][b];
                float gc[16], gp[16], gm[16];
                panGainsLookup(st, gc, th, ph);
                // The flanking azimuths are not wrapped here: 170 degrees asks the lookup for 200.
                panGainsLookup(st, gp, th + 30.0f, ph);
                panGainsLookup(st, gm, th - 30.0f, ph);
                float wc, ws;
                // Spread coherence z moves the sound from the centre to the flanks: z = 0 gives
                // centre only, z = 1 flanks only. Just below 0.5 both weights approach 0.577 and
                // at 0.5 both are 1; the ratio is the same and normalize removes the scale, so
                // there is no jump.
                if (z < 0.5f) {
                    wc = 1.0f - 2.0f * z + 2.0f * z / 1.7320508f;
                    ws = 2.0f * z / 1.7320508f;
                } else {
                    wc = 2.0f - 2.0f * z;
                    ws = 1.0f;
                }
                for (int k = 0; k < n; k++) {
                    g[d][k] = (gm[k] + gp[k]) * ws + gc[k] * wc;
                }
                normalize(g[d], n, p);
            }
            const float psi = st->metaDiffuseToTotal[s][b], gam = st->metaSurroundCoherence[s][b];
            const float rho = st->metaRemainderToTotal[s][b];
            // The surround-coherent part of the diffuse energy counts as direct, because it is
            // panned like the directions instead of being decorrelated.
            float T = psi * gam;
            for (int d = 0; d < directions; d++) {
                T += st->metaDirectToTotal[d][s][b];
            }
            // With no direct energy the shares below become 0 instead of 0/0.
            const float F = T + 1e-12f;
            float G[16];
            for (int k = 0; k < n; k++) {
                float sum = 0.0f;
                for (int d = 0; d < directions; d++) {
                    sum += sqrtf(st->metaDirectToTotal[d][s][b] / F) * g[d][k];
                }
                // The coherent surround part goes equally to all n channels, each with amplitude
                // sqrt(1/n) of its share.
                G[k] = sum + sqrtf(psi * gam / F / (float)n);
            }
            normalize(G, n, p);
            float E = 0.0f;
            for (int c = velmBandEdges[b]; c < velmBandEdges[b + 1]; c++) {
                for (int i = 0; i < st->numTransportChannels; i++) {
                    E += st->transportRe[i][t][c] * st->transportRe[i][t][c] +
                         st->transportIm[i][t][c] * st->transportIm[i][t][c];
                }
            }
            const float a = GAIN_SMOOTHING[b];
            for (int k = 0; k < n; k++) {
                // Weighting by the slot's energy E lets loud slots steer the gains more than quiet
                // ones. The scale this adds is removed by the normalize that follows, and a silent
                // slot only shrinks the stored vector without turning it.
                st->gainEnergy[b][k] = (1.0f - a) * G[k] * E + a * st->gainEnergy[b][k];
                G[k] = st->gainEnergy[b][k];
            }
            normalize(G, n, p);
            const float be = RATIO_SMOOTHING[b];
            // The old values are copied first because both ratio updates below need the energy
            // from before this slot.
            const float Eold = st->energySmooth[b], Rold = st->directRatioSmooth[b];
            const float Qold = st->diffuseRatioSmooth[b];
            st->energySmooth[b] = be * Eold + (1.0f - be) * E;
            // An energy-weighted mean of the ratio, so a silent slot leaves it nearly unchanged.
            // The remainder energy rho is rendered with the direct part.
            st->directRatioSmooth[b] =
                ((T + rho) * (1.0f - be) * E + be * Eold * Rold) / (st->energySmooth[b] + 1e-12f);
            st->diffuseRatioSmooth[b] = (psi * (1.0f - gam) * (1.0f - be) * E + be * Eold * Qold) /
                                        (st->energySmooth[b] + 1e-12f);
            for (int c = velmBandEdges[b]; c < velmBandEdges[b + 1]; c++) {
                for (int k = 0; k < n; k++) {
                    st->directGains[k][c] = sqrtf(st->directRatioSmooth[b]) * G[k];
                }
                // Each channel gets 1/n of the diffuse energy, so the n channels together carry
                // the smoothed ratio.
                st->diffuseGains[c] = sqrtf(1.0f / (float)n) * sqrtf(st->diffuseRatioSmooth[b]);
            }
        }
        float sd[16][60], sq[60];
        // The extra pass k == n smooths the diffuse gains. The weights sum to 1 at every bin,
        // edges included, so flat gains pass unchanged, while a step from 0 to 1 between bands
        // becomes 0, 0.25, 0.75, 1.
        for (int k = 0; k <= n; k++) {
            const float *g = k < n ? st->directGains[k] : st->diffuseGains;
            float *o = k < n ? sd[k] : sq;
            o[0] = 0.625f * g[0] + 0.375f * g[1];
            o[59] = 0.375f * g[58] + 0.625f * g[59];
            for (int c = 1; c < 59; c++) {
                o[c] = 0.25f * g[c - 1] + 0.5f * g[c] + 0.25f * g[c + 1];
            }
        }
        // Level compensation of the prototypes against a reference carrying the whole sound:
        // the cardioid pair (W + Y)/2, (W - Y)/2 sums to W; Eigenmike capsules (the pair 14/30,
        // 0 1 30, or capsule 1, 0 0 1) carry the whole sound's energy times a share that their
        // rigid-sphere pattern gives for the metadata's directions and ratios (above band 15
        // those of band 15) plus the diffuse-field energy for the rest. The scale of prototype a
        // in band b is sqrt(reference energy / prototype energy), both smoothed with the factor
        // 0.5 per slot, the prototype's energy floored at 1/256 of the reference's; then smoothed
        // across bands.
        float comp[3][60];
        const VelmDescriptiveMeta &dm = st->meta.descriptive;
        // Packs three fields into one decimal number, distinct while angle and distance stay below
        // 100: 30100 is definition 3, angle 1, distance 0.
        const int desc =
            dm.transportDefinition * 10000 + dm.channelAngle * 100 + dm.channelDistance;
        const bool cardioids = st->transportMode == 1 && desc == 30100;
        const bool em32 =
            (st->transportMode == 1 && desc == 130) || (st->transportMode == 0 && desc == 1);
        const bool compensate = cardioids || em32;
        for (int a = 0; a < 3; a++) {
            for (int c = 0; c < 60; c++) {
                comp[a][c] = 1.0f;
            }
        }
        // The smoothed reference and prototype energies advance only in this branch and keep their
        // last values through frames without compensation.
        if (compensate) {
            float raw[3][60];
            for (int b = 0; b < 24; b++) {
                float R = 0.0f, P[3] = {0.0f, 0.0f, 0.0f};
                for (int c = velmBandEdges[b]; c < velmBandEdges[b + 1]; c++) {
                    for (int a = 0; a < 3; a++) {
                        P[a] += st->protoRe[a][t][c] * st->protoRe[a][t][c] +
                                st->protoIm[a][t][c] * st->protoIm[a][t][c];
                    }
                    // This sum counts for the cardioid pair only; the em32 branch below replaces
                    // R.
                    const float re = st->transportRe[0][t][c] + st->transportRe[1][t][c];
                    const float im = st->transportIm[0][t][c] + st->transportIm[1][t][c];
                    R += re * re + im * im;
                }
                if (em32) {
                    // Only the metadata index is capped: band 20 takes directions and ratios from
                    // band 15 but still uses pattern row 20.
                    const int e = b < 16 ? b : 15;
                    float share = 0.0f;
                    for (int i = 0; i < st->numTransportChannels; i++) {
                        // A pair uses capsule rows 1 and 2, a single channel row 0.
                        const float *cap =
                            em32TransportCapsules[st->transportMode == 1 ? 1 + i : 0];
                        float rest = 1.0f;
                        for (int d = 0; d < directions; d++) {
                            rest -= st->metaDirectToTotal[d][s][e];
                        }
                        // Ratios that add up to slightly more than 1 would make the rest negative,
                        // hence the clamp.
                        float part = fmaxf(rest, 0.0f) * em32CapsuleDiffuse[b];
                        for (int d = 0; d < directions; d++) {
                            const float az = st->metaAzimuth[d][s][e] * (3.14159265f / 180.0f);
                            const float el = st->metaElevation[d][s][e] * (3.14159265f / 180.0f);
                            // Dot product of the source direction with the capsule's axis.
                            const float cosine = cosf(az) * cosf(el) * cap[0] +
                                                 sinf(az) * cosf(el) * cap[1] + sinf(el) * cap[2];
                            // This is the cosine of half the angle: 1 on the axis, 0.7071 at 90
                            // degrees, 0 behind. The clamps absorb rounding, which could otherwise
                            // put a negative number under the root or an index past the table.
                            const float q = fminf(sqrtf(fmaxf((1.0f + cosine) * 0.5f, 0.0f)), 1.0f);
                            const float at = q * 240.0f;
                            // Capped at 239 so that j + 1 stays within entry 240. On the axis at =
                            // 240, which gives j = 239 and w = 1, so the last entry is read in
                            // full.
                            const int j = (int)fminf(at, 239.0f);
                            const float w = at - (float)j;
                            const float pattern = (1.0f - w) * em32CapsulePattern[b][j] +
                                                  w * em32CapsulePattern[b][j + 1];
                            part += st->metaDirectToTotal[d][s][e] * pattern;
                        }
                        share += part;
                    }
                    // Dividing the captured energy by its expected share estimates the whole:
                    // energy 2 at share 0.5 gives 4.
                    R = (P[0] + P[1]) / fmaxf(share, 1e-12f);
                }
                const float a0 = 0.5f;
                st->referenceSmooth[b] = (1.0f - a0) * R + a0 * st->referenceSmooth[b];
                for (int a = 0; a < 3; a++) {
                    st->protoEnergySmooth[a][b] =
                        (1.0f - a0) * P[a] + a0 * st->protoEnergySmooth[a][b];
                    // The floor limits the scale to sqrt(256) = 16, so a prototype near
                    // cancellation is not boosted without bound.
                    const float below =
                        fmaxf(st->protoEnergySmooth[a][b], st->referenceSmooth[b] / 256.0f);
                    for (int c = velmBandEdges[b]; c < velmBandEdges[b + 1]; c++) {
                        // The same small term above and below makes silence give a scale of 1.
                        raw[a][c] = sqrtf((st->referenceSmooth[b] + 1e-12f) / (below + 1e-12f));
                    }
                }
            }
            for (int a = 0; a < 3; a++) {
                comp[a][0] = 0.625f * raw[a][0] + 0.375f * raw[a][1];
                comp[a][59] = 0.375f * raw[a][58] + 0.625f * raw[a][59];
                for (int c = 1; c < 59; c++) {
                    comp[a][c] = 0.25f * raw[a][c - 1] + 0.5f * raw[a][c] + 0.25f * raw[a][c + 1];
                }
            }
        }
        for (int k = 0; k < n; k++) {
            // Without a transport pair every channel draws on prototype 0.
            const int a = st->transportMode == 1 ? map[k] : 0;
            for (int c = 0; c < 60; c++) {
                if (!compensate) {
                    st->directRe[k][t][c] = sd[k][c] * st->protoRe[a][t][c];
                    st->directIm[k][t][c] = sd[k][c] * st->protoIm[a][t][c];
                    st->diffuseRe[k][t][c] = sq[c] * st->protoRe[a][t][c];
                    st->diffuseIm[k][t][c] = sq[c] * st->protoIm[a][t][c];
                    continue;
                }
                // The prototype is scaled before the gain is applied; regrouping the factors could
                // change the rounding.
                st->directRe[k][t][c] = sd[k][c] * (comp[a][c] * st->protoRe[a][t][c]);
                st->directIm[k][t][c] = sd[k][c] * (comp[a][c] * st->protoIm[a][t][c]);
                st->diffuseRe[k][t][c] = sq[c] * (comp[a][c] * st->protoRe[a][t][c]);
                st->diffuseIm[k][t][c] = sq[c] * (comp[a][c] * st->protoIm[a][t][c]);
            }
        }
    }
}

// Decorrelators: 7 partitions of 512 taps, two 480-sample blocks per frame, a 5504-sample ring.
struct Decorrelators {
    // One spectrum per channel and 512-tap partition, each zero-padded to 1024.
    float spectra[16][7][1024];
    // Pending output. A frame's furthest write ends 480 + 6 * 512 + 1024 = 4576 samples after the
    // start, so it never wraps onto its own beginning.
    float ring[16][5504];
    // Read position per channel, moved on by 960 each frame.
    uint32_t start[16];
};

// Clearing the struct zeroes the upper half of each partition and also drops any tails still in
// the rings.
inline void decorrelatorsLoad(Decorrelators *d, const float *taps)  // taps [16][3584]
{
    memset(d, 0, sizeof *d);
    for (int f = 0; f < 16; f++) {
        for (int m = 0; m < 7; m++) {
            memcpy(d->spectra[f][m], taps + f * 3584 + 512 * m, 512 * sizeof(float));
            realFftForward(d->spectra[f][m], 1024, 10);
        }
    }
}

// The input is copied before any output is written, so out may be the same buffer as in;
// renderFrame relies on this.
inline void decorrelate(Decorrelators *d, float *out, const float *in, int k)
{
    float a[1024] = {}, b[1024] = {};
    memcpy(a, in, 480 * sizeof(float));
    memcpy(b, in + 480, 480 * sizeof(float));
    realFftForward(a, 1024, 10);
    realFftForward(b, 1024, 10);
    uint32_t p = d->start[k];
    for (int half = 0; half < 2; half++) {
        for (int m = 0; m < 7; m++) {
            float y[1024];
            // 480 samples through 512 taps give 991 values, which fit in 1024, so the circular
            // product equals the linear convolution.
            realFftPackedProduct(y, half == 0 ? a : b, d->spectra[k][m], 1024);
            realFftInverse(y, 1024, 10);
            uint32_t at = (p + 512u * (uint32_t)m + 480u * (uint32_t)half) % 5504u;
            for (int i = 0; i < 1024; i++) {
                d->ring[k][at] += y[i];
                at = (at + 1) % 5504u;
            }
        }
    }
    // Later frames start 960 samples on, so these samples have received all their contributions.
    for (int i = 0; i < 960; i++) {
        out[i] = d->ring[k][p];
        // The position is reused by later frames, which add to it, so it has to be zero again.
        d->ring[k][p] = 0.0f;
        p = (p + 1) % 5504u;
    }
    d->start[k] = p;
}

// Binaural: per loudspeaker, ear and 240-sample block one product and one inverse transform.
struct Binaural {
    // Loudspeaker s and ear j use entry 2 * s + j.
    float spectra[32][512];
    // A frame reaches 3 * 240 + 512 = 1232 samples past the start, within the 1920 held.
    float ring[16][2][1920];
    uint32_t start[16][2];
};

// The 256 taps are padded to 512, which holds the 495 values a 240-sample block produces; the
// rings are cleared too.
inline void binauralLoad(Binaural *b, const float *taps)  // taps [32][256]
{
    memset(b, 0, sizeof *b);
    for (int e = 0; e < 32; e++) {
        memcpy(b->spectra[e], taps + e * 256, 256 * sizeof(float));
        realFftForward(b->spectra[e], 512, 9);
    }
}

// Adds to out, where the 16 loudspeakers accumulate, so the caller must zero it for the result to
// hold this frame alone.
inline void binauralRender(Binaural *b, const float (*direct)[960], const float (*diffuse)[960],
                           float (*out)[960])
{
    for (int s = 0; s < 16; s++) {
        for (int q = 0; q < 4; q++) {
            float x[512] = {};
            for (int i = 0; i < 240; i++) {
                // Both parts pass through the same ear filters, so they are summed first and share
                // one forward transform.
                x[i] = direct[s][240 * q + i] + diffuse[s][240 * q + i];
            }
            realFftForward(x, 512, 9);
            for (int j = 0; j < 2; j++) {
                float y[512];
                realFftPackedProduct(y, x, b->spectra[2 * s + j], 512);
                realFftInverse(y, 512, 9);
                uint32_t at = (b->start[s][j] + 240u * (uint32_t)q) % 1920u;
                for (int i = 0; i < 512; i++) {
                    b->ring[s][j][at] += y[i];
                    at = (at + 1) % 1920u;
                }
            }
        }
        // Read only after all four blocks are added, because their tails overlap within the frame.
        for (int j = 0; j < 2; j++) {
            for (int i = 0; i < 960; i++) {
                out[j][i] += b->ring[s][j][b->start[s][j]];
                b->ring[s][j][b->start[s][j]] = 0.0f;
                b->start[s][j] = (b->start[s][j] + 1) % 1920u;
            }
        }
    }
}

// One whole frame of a state set up like the program's (its own banks, tables and metadata),
// with the literal stages above in place of the program's.
inline void renderFrame(RendererState *st, Decorrelators *deco, Binaural *bin)
{
    float scratch[960];
    for (int c = 0; c < st->numTransportChannels; c++) {
        for (int m = 0; m < 960; m++) {
            // Samples are interleaved by channel; 32767 maps to 1.0 and -32768 to just below -1.
            scratch[m] = (float)st->pcmInBuffer[m * st->numTransportChannels + c] / 32767.0f;
        }
        float *re[16], *im[16];
        for (int t = 0; t < 16; t++) {
            re[t] = st->transportRe[c][t];
            im[t] = st->transportIm[c][t];
        }
        cldfbAnalyzeFrame(scratch, re, im, 960, st->analysisBanks[c]);
    }
    // Must precede renderParametric, which reads the prototypes of all 16 slots.
    buildPrototypes(st);
    // The qualifier is needed because argument-dependent lookup would also find a function of this
    // name declared beside RendererState.
    literal::renderParametric(st);
    for (int k = 0; k < st->numRenderChannels; k++) {
        const float *re[16], *im[16];
        for (int t = 0; t < 16; t++) {
            re[t] = st->directRe[k][t];
            im[t] = st->directIm[k][t];
        }
        // Direct and diffuse use separate banks because only the diffuse signal is decorrelated,
        // and each bank follows its own signal across frames.
        cldfbSynthesizeFrame(re, im, st->directTime[k], 960, st->directBanks[k]);
        for (int t = 0; t < 16; t++) {
            re[t] = st->diffuseRe[k][t];
            im[t] = st->diffuseIm[k][t];
        }
        cldfbSynthesizeFrame(re, im, st->diffuseTime[k], 960, st->diffuseBanks[k]);
    }
    for (int k = 0; k < st->numRenderChannels; k++) {
        decorrelate(deco, st->diffuseTime[k], st->diffuseTime[k], k);
    }
    // In the other modes the result stays in directTime and diffuseTime, not yet summed.
    if (st->outputMode == 2) {
        binauralRender(bin, st->directTime, st->diffuseTime, st->binauralOut);
    }
}

}  // namespace literal

#endif
