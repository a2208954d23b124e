// Spatial parameter estimation per subframe and parameter band: coherence factor from smoothed
// FOA energies, direction and direct-to-total ratio from the active intensity of one or two
// four-component signal sets, spread and surround coherence, diffuse-to-total ratio.
#include "analyzer.h"

#include <cmath>

// Sum of re^2 + im^2 over the tile (subframe sf, CLDFB bands first..end-1) of one component.
static float tileEnergy(float *const *re, float *const *im, int sf, int first, int end)
{
    float sum = 0.0f;
    for (int slot = sf * VELM_SLOTS_PER_SUBFRAME; slot < (sf + 1) * VELM_SLOTS_PER_SUBFRAME;
         slot++) {
        for (int k = first; k < end; k++) {
            sum += re[slot][k] * re[slot][k] + im[slot][k] * im[slot][k];
        }
    }
    return sum;
}

// Sum of Re(a conj(b)) over the tile.
static float tileCross(float *const *aRe, float *const *aIm, float *const *bRe, float *const *bIm,
                       int sf, int first, int end)
{
    float sum = 0.0f;
    for (int slot = sf * VELM_SLOTS_PER_SUBFRAME; slot < (sf + 1) * VELM_SLOTS_PER_SUBFRAME;
         slot++) {
        for (int k = first; k < end; k++) {
            sum += aRe[slot][k] * bRe[slot][k] + aIm[slot][k] * bIm[slot][k];
        }
    }
    return sum;
}

static void updateCoherenceFactors(AnalyzerState *state, int sf)
{
    float sum = 0.0f;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        float *smoothed = state->smoothedEnergy[b];
        for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
            const float energy = tileEnergy(state->foaRe[c], state->foaIm[c], sf, velmBandEdges[b],
                                            velmBandEdges[b + 1]);
            smoothed[c] = energy * 0.0952f + smoothed[c] * 0.9048f;
        }
        // 0/0 (silence so far) is NaN and fminf turns it into a factor of 1; x/0 with x > 0 is
        // -inf after the subtraction and the clamp makes it 0.
        const float dipoles = smoothed[1] + smoothed[2] + smoothed[3];
        state->coherenceFactor[b] = fmaxf(0.0f, fminf(1.0f, 1.0f - dipoles / smoothed[0]));
        sum += state->coherenceFactor[b];
    }
    state->coherenceFactor[0] = sum / 24.0f;
}

// Signal set of direction d: components W, Y, Z, X as [component][slot][k] row tables.
static void signalSet(const AnalyzerState *state, int d, float ****re, float ****im)
{
    if (state->twoDirections == 0) {
        *re = (float ***)state->foaRe;
        *im = (float ***)state->foaIm;
    } else if (d == 0) {
        *re = (float ***)state->sectorARe;
        *im = (float ***)state->sectorAIm;
    } else {
        *re = (float ***)state->sectorBRe;
        *im = (float ***)state->sectorBIm;
    }
}

static void estimateDirection(AnalyzerState *state, int d, int sf)
{
    float ***re;
    float ***im;
    signalSet(state, d, &re, &im);
    const float halfTurnDegrees = 180.0f;  // with the division by pi: radians to degrees
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        const int first = velmBandEdges[b];
        const int end = velmBandEdges[b + 1];
        float energy = 0.0f;
        for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
            energy += tileEnergy(re[c], im[c], sf, first, end);
        }
        state->bandEnergy[d][b] = 0.5f * energy;
        // Components: 0 W, 1 Y, 2 Z, 3 X.
        const float x = tileCross(re[0], im[0], re[3], im[3], sf, first, end);
        const float y = tileCross(re[0], im[0], re[1], im[1], sf, first, end);
        const float z = tileCross(re[0], im[0], re[2], im[2], sf, first, end);
        float *vector = state->intensity[d][b];
        vector[0] = x;
        vector[1] = y;
        vector[2] = z;
        state->intensityNorm[d][b] = sqrtf(x * x + y * y + z * z);

        state->estAzimuth[d][sf][b] = atan2f(y, x) / 3.1415927f * halfTurnDegrees;
        state->estElevation[d][sf][b] =
            atan2f(z, sqrtf(x * x + y * y)) / 3.1415927f * halfTurnDegrees;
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
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        updateCoherenceFactors(state, sf);
        for (int d = 0; d < directions; d++) {
            estimateDirection(state, d, sf);
        }
        analyzerCalibrateEigenRatios(state, sf);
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
