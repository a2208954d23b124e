// Spatial parameter estimation per subframe and parameter band: coherence factor from smoothed
// FOA energies, direction and direct-to-total ratio from the active intensity of one or two
// four-component signal sets, spread and surround coherence, diffuse-to-total ratio.
#include "analyzer.h"
#include "analyzer_clamp.h"
#include "analyzer_lanes.h"
#include "simd.h"

#include <cmath>
#include <cstring>

// The tile sums of every band and subframe of a set: sums[sf][b], by the lane kernels (see
// analyzer_lanes.h).
static void bandSums(float *const *const *re, float *const *const *im, bool crosses,
                     TileSums sums[VELM_SUBFRAMES][VELM_PARAM_BANDS])
{
    const AnalyzerLaneKernels *kernels =
        simdPath() == SIMD_PATH_AVX2 ? &analyzerLaneKernelsAvx2 : &analyzerLaneKernelsSse2;
    SetLanes set;
    kernels->setLanes(re, im, &set);
    kernels->bandSums(&set, crosses, sums);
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
        // 0/0 (silence so far) is NaN and the clamp to 1 turns it into a factor of 1; x/0 with
        // x > 0 is -inf after the subtraction and the clamp makes it 0.
        const float dipoles = smoothed[1] + smoothed[2] + smoothed[3];
        state->coherenceFactor[b] = atLeastZero(atMostOne(1.0f - dipoles / smoothed[0]));
        sum += state->coherenceFactor[b];
    }
    state->coherenceFactor[0] = sum / 24.0f;
}

// sums: the tile sums of direction d's signal set in subframe sf.
static void estimateDirection(AnalyzerState *state, int d, int sf,
                              const TileSums sums[VELM_PARAM_BANDS])
{
    const float halfTurnDegrees = 180.0f;  // with the division by pi: radians to degrees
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

        state->estAzimuth[d][sf][b] = atan2f(y, x) / 3.1415927f * halfTurnDegrees;
        state->estElevation[d][sf][b] =
            atan2f(z, sqrtf(x * x + y * y)) / 3.1415927f * halfTurnDegrees;
        const float ratio =
            atLeastZero(atMostOne(state->intensityNorm[d][b] / (state->bandEnergy[d][b] + 1e-12f)));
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
            // Two ratios of 1 can sum to one step above 1 in single precision: the diffuse
            // share stops at 0.
            state->estDiffuseToTotal[sf][b] = atLeastZero(1.0f - directSum);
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
    // One direction: the signal set is FOA itself, whose energies the coherence factor uses too.
    // Two: the sectors A and B.
    const bool two = state->twoDirections == 1;
    TileSums foa[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    TileSums sectorA[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    TileSums sectorB[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    if (two) {
        bandSums(state->foaRe, state->foaIm, false, foa);
        bandSums(state->sectorARe, state->sectorAIm, true, sectorA);
        bandSums(state->sectorBRe, state->sectorBIm, true, sectorB);
    } else {
        bandSums(state->foaRe, state->foaIm, true, foa);
    }
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        updateCoherenceFactors(state, foa[sf]);
        if (two) {
            estimateDirection(state, 0, sf, sectorA[sf]);
            estimateDirection(state, 1, sf, sectorB[sf]);
        } else {
            estimateDirection(state, 0, sf, foa[sf]);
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
