// Direct-to-total ratios of the Eigenmike bands above the array's reliability limit.
//
// From 10 kHz up the em32 aliases beyond any linear repair. Its encoding filters there give every
// band its own direction from the capsule energies (one antipodal capsule pair per CLDFB band),
// which stays on the source's side, but such an intensity reaches only the energy contrast of the
// pairs: a plane wave reads as a ratio of 0.39 to 0.41 in these bands (mean over the sphere),
// diffuse sound as 0.09 to 0.16. Left so, a source would be rendered mostly as diffuse sound, and
// in a layout with more loudspeakers in front than behind (5.1) that diffuse part pulls a source
// behind the listener to the front. The ratios of these bands are therefore scaled by the inverse
// of the plane-wave figure: a plane wave reads as 1, diffuse sound as 0.2 to 0.4 (the 0.35 or so
// that a tile of diffuse sound gives in the other bands), and a mixture as its direct share, since
// the diffuse part adds energy but no mean intensity. Measured on the whole 5.1 chain with 89
// directions: no band of any source rendered on the wrong side (before: 33 directions with one-
// direction analysis), and the broadband energy-vector error within 4 degrees of the FOA chain's
// (before: 17 degrees).
#include <cmath>

#include "analyzer.h"

// Lower edge of the first band whose ratios are scaled, and the scale: 1 / 0.4.
constexpr int EIGEN_SCALED_RATIOS_FROM_HZ = 10000;
constexpr float EIGEN_TOP_BAND_RATIO_SCALE = 2.5f;

void analyzerEigenTopBandRatios(AnalyzerState *state, int sf)
{
    if (state->inputFormat != FORMAT_EIGEN && state->inputFormat != FORMAT_EIGENEXT) {
        return;
    }
    const int bandHz = VELM_SAMPLE_RATE / 2 / VELM_CLDFB_BANDS;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        if (velmBandEdges[b] * bandHz < EIGEN_SCALED_RATIOS_FROM_HZ) {
            continue;
        }
        for (int d = 0; d < state->numDirections; d++) {
            const float ratio =
                fminf(1.0f, state->estDirectToTotal[d][sf][b] * EIGEN_TOP_BAND_RATIO_SCALE);
            state->estDirectToTotal[d][sf][b] = ratio;
            state->estSpreadCoherence[d][sf][b] = ratio * state->coherenceFactor[b];
        }
    }
}
