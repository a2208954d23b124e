// Direct-to-total ratios of Eigenmike input, calibrated per band to what a plane wave gives.
//
// The intensity-based ratio reads 1 for a plane wave only where the encoding filters deliver
// exact first-order signals. Two regions of the em32 encoder fall short by design, for every
// direction alike (series model, mean over the sphere):
// - Band 0 (0-400 Hz) reads 0.749 and band 1 0.939: one coefficient per 400 Hz band cannot follow
//   the dipoles' rise across it, and band 0 also sees the mirrored image of its lowest
//   frequencies with the dipoles reversed.
// - Band 20 (8-10 kHz) reads 0.898: its dipoles, fitted to the intensity direction, carry
//   aliased energy that the diffuse-field scaling takes out of the plane wave's intensity.
// - From 10 kHz up the array aliases beyond any linear repair; the filters there give each band
//   its own direction from the capsule energies (one antipodal capsule pair per band), which
//   stays on the source's side but reaches only the pairs' energy contrast: 0.39 to 0.41.
// Left so, a source would be rendered partly (above 10 kHz mostly) as diffuse sound, and in a
// layout with more loudspeakers in front than behind (5.1) that diffuse part pulls a source
// behind the listener to the front. Dividing by the plane-wave figure restores the estimator's
// meaning: a plane wave reads 1, a mixture its direct share (the diffuse part adds energy but no
// mean intensity), diffuse sound 0.23 to 0.44 (other bands about 0.35). Measured on the whole
// 5.1 chain (-mono) over 89 plane waves, against the same without this step: no source on the
// wrong side (front/back) in any third octave (before: 33 directions with one direction, 4 with
// two), broadband energy-vector error at most 3.7 / 5.0 degrees above the FOA chain's (before:
// 17.1 / 11.1), the third octaves at 250 to 400 Hz at most 5.9 above it (before: 15.9).
#include <cmath>

#include "analyzer.h"
#include "analyzer_clamp.h"

// Mean plane-wave ratio of the em32 encoder per band; 1 where it is exact.
static const float EIGEN_PLANE_WAVE_RATIO[VELM_PARAM_BANDS] = {
    0.749f, 0.939f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,   1.0f, 1.0f, 1.0f,
    1.0f,   1.0f,   1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.898f, 0.4f, 0.4f, 0.4f};

void analyzerCalibrateEigenRatios(AnalyzerState *state, int sf)
{
    if (state->inputFormat != FORMAT_EIGEN && state->inputFormat != FORMAT_EIGENEXT) {
        return;
    }
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        if (EIGEN_PLANE_WAVE_RATIO[b] == 1.0f) {
            continue;
        }
        for (int d = 0; d < state->numDirections; d++) {
            const float ratio =
                atMostOne(state->estDirectToTotal[d][sf][b] / EIGEN_PLANE_WAVE_RATIO[b]);
            state->estDirectToTotal[d][sf][b] = ratio;
            state->estSpreadCoherence[d][sf][b] = ratio * state->coherenceFactor[b];
        }
    }
}
