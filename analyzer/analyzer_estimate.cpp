// Spatial parameter estimation per subframe and parameter band: coherence factor from smoothed
// FOA energies, direction and direct-to-total ratio from the active intensity of one or two
// four-component signal sets, spread and surround coherence, diffuse-to-total ratio.
#include "analyzer.h"

#include <cmath>

// The sums of one tile (subframe sf, CLDFB bands first..end-1) of a four-component set W, Y, Z,
// X: energy[c] of re^2 + im^2 of component c and, with CROSSES, cross[i] of Re(W conj(c)) for
// c = X, Y, Z. Every sum adds its terms in the same order (slots, then bands); kept as
// independent accumulators of one pass they run side by side instead of as one chain after
// another, and the W values are loaded once for all of them.
struct TileSums {
    float energy[ANALYZER_FOA_CHANNELS];  // W, Y, Z, X
    float cross[3];                       // x (W with X), y (W with Y), z (W with Z)
};

template <bool CROSSES>
static void tileSums(float *const *const *re, float *const *const *im, int sf, int first, int end,
                     TileSums *sums)
{
    float e0 = 0.0f, e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    for (int slot = sf * VELM_SLOTS_PER_SUBFRAME; slot < (sf + 1) * VELM_SLOTS_PER_SUBFRAME;
         slot++) {
        const float *wRe = re[0][slot], *wIm = im[0][slot];
        const float *yRe = re[1][slot], *yIm = im[1][slot];
        const float *zRe = re[2][slot], *zIm = im[2][slot];
        const float *xRe = re[3][slot], *xIm = im[3][slot];
        for (int k = first; k < end; k++) {
            e0 += wRe[k] * wRe[k] + wIm[k] * wIm[k];
            e1 += yRe[k] * yRe[k] + yIm[k] * yIm[k];
            e2 += zRe[k] * zRe[k] + zIm[k] * zIm[k];
            e3 += xRe[k] * xRe[k] + xIm[k] * xIm[k];
            if (CROSSES) {
                x += wRe[k] * xRe[k] + wIm[k] * xIm[k];
                y += wRe[k] * yRe[k] + wIm[k] * yIm[k];
                z += wRe[k] * zRe[k] + wIm[k] * zIm[k];
            }
        }
    }
    sums->energy[0] = e0;
    sums->energy[1] = e1;
    sums->energy[2] = e2;
    sums->energy[3] = e3;
    sums->cross[0] = x;
    sums->cross[1] = y;
    sums->cross[2] = z;
}

// The tile sums of every band of subframe sf.
template <bool CROSSES>
static void bandSums(float *const *const *re, float *const *const *im, int sf,
                     TileSums sums[VELM_PARAM_BANDS])
{
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        tileSums<CROSSES>(re, im, sf, velmBandEdges[b], velmBandEdges[b + 1], &sums[b]);
    }
}

// foa: the FOA energies of subframe sf's tiles.
static void updateCoherenceFactors(AnalyzerState *state, const TileSums foa[VELM_PARAM_BANDS])
{
    float sum = 0.0f;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        float *smoothed = state->smoothedEnergy[b];
        for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
            smoothed[c] = foa[b].energy[c] * 0.0952f + smoothed[c] * 0.9048f;
        }
        // 0/0 (silence so far) is NaN and fminf turns it into a factor of 1; x/0 with x > 0 is
        // -inf after the subtraction and the clamp makes it 0.
        const float dipoles = smoothed[1] + smoothed[2] + smoothed[3];
        state->coherenceFactor[b] = fmaxf(0.0f, fminf(1.0f, 1.0f - dipoles / smoothed[0]));
        sum += state->coherenceFactor[b];
    }
    state->coherenceFactor[0] = sum / 24.0f;
}

// sums: the tile sums of direction d's signal set in subframe sf.
static void estimateDirection(AnalyzerState *state, int d, int sf,
                              const TileSums sums[VELM_PARAM_BANDS])
{
    const float radiansToDegrees = 180.0f;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        float energy = 0.0f;
        for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
            energy += sums[b].energy[c];
        }
        state->bandEnergy[d][b] = 0.5f * energy;
        const float x = sums[b].cross[0];
        const float y = sums[b].cross[1];
        const float z = sums[b].cross[2];
        float *vector = state->intensity[d][b];
        vector[0] = x;
        vector[1] = y;
        vector[2] = z;
        state->intensityNorm[d][b] = sqrtf(x * x + y * y + z * z);

        state->estAzimuth[d][sf][b] = atan2f(y, x) / 3.1415927f * radiansToDegrees;
        state->estElevation[d][sf][b] =
            atan2f(z, sqrtf(x * x + y * y)) / 3.1415927f * radiansToDegrees;
        const float ratio = fmaxf(
            0.0f, fminf(1.0f, state->intensityNorm[d][b] / (state->bandEnergy[d][b] + 1e-12f)));
        state->estDirectToTotal[d][sf][b] = ratio;
        state->estSpreadCoherence[d][sf][b] = ratio * state->coherenceFactor[b];
    }
}

// Two directions: the ratios become shares of the summed energy of both signal sets, so that
// the two directional parts and the diffuse part add up to 1.
static void renormaliseTwoDirections(AnalyzerState *state, int sf)
{
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        float total = 0.0f;
        for (int d = 0; d < 2; d++) {
            const float r = state->estDirectToTotal[d][sf][b];
            const float e = state->bandEnergy[d][b];
            total += (1.0f - r) * e + r * e;
        }
        if (total > 0.0f) {
            float directSum = 0.0f;
            for (int d = 0; d < 2; d++) {
                const float renormalised =
                    state->estDirectToTotal[d][sf][b] * state->bandEnergy[d][b] / total;
                state->estDirectToTotal[d][sf][b] = renormalised;
                directSum += renormalised;
            }
            state->estDiffuseToTotal[sf][b] = 1.0f - directSum;
        } else {
            state->estDirectToTotal[0][sf][b] = 0.0f;
            state->estDirectToTotal[1][sf][b] = 0.0f;
            state->estDiffuseToTotal[sf][b] = 1.0f;
        }
    }
}

void analyzerEstimateParameters(AnalyzerState *state)
{
    const int directions = state->numDirections;
    TileSums foa[VELM_PARAM_BANDS];
    TileSums sector[VELM_PARAM_BANDS];
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        // One direction: the signal set is FOA itself, whose energies the coherence factor
        // uses too. Two: the sectors A and B.
        if (state->twoDirections == 0) {
            bandSums<true>(state->foaRe, state->foaIm, sf, foa);
            updateCoherenceFactors(state, foa);
            estimateDirection(state, 0, sf, foa);
        } else {
            bandSums<false>(state->foaRe, state->foaIm, sf, foa);
            updateCoherenceFactors(state, foa);
            bandSums<true>(state->sectorARe, state->sectorAIm, sf, sector);
            estimateDirection(state, 0, sf, sector);
            bandSums<true>(state->sectorBRe, state->sectorBIm, sf, sector);
            estimateDirection(state, 1, sf, sector);
        }
        // The coherences use the ratios before the two-direction renormalisation.
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            float meanRatio = 0.0f;
            for (int d = 0; d < directions; d++) {
                meanRatio += state->estDirectToTotal[d][sf][b] / (float)directions;
            }
            state->estSurroundCoherence[sf][b] = (1.0f - meanRatio) * state->coherenceFactor[b];
        }
        if (state->twoDirections == 1) {
            renormaliseTwoDirections(state, sf);
        } else {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                state->estDiffuseToTotal[sf][b] = 1.0f - state->estDirectToTotal[0][sf][b];
            }
        }
    }
}
