// Frequency samples and power weights of one CLDFB band, with the mirrored images near 0 Hz and
// the Nyquist frequency folded back onto positive frequencies.
#include "lib_band_response.h"

#include <cmath>

double cldfbBandCentre(int k)
{
    return (k + 0.5) * CLDFB_BAND_WIDTH;
}

std::vector<BandSample> cldfbBandSamples(int k, int count)
{
    std::vector<BandSample> samples;
    if (count <= 1) {
        samples.push_back({cldfbBandCentre(k), 1.0, false});
        return samples;
    }
    const double nyquist = 0.5 * CLDFB_BANDS * 2.0 * CLDFB_BAND_WIDTH;
    double total = 0.0;
    for (int j = 0; j < count; j++) {
        const double offset = CLDFB_BAND_WIDTH * (-1.0 + (2.0 * j + 1.0) / count);
        const double c = std::cos(M_PI * offset / (2.0 * CLDFB_BAND_WIDTH));
        double f = cldfbBandCentre(k) + offset;
        bool conjugated = false;
        if (f < 0.0) {
            f = -f;
            conjugated = true;
        } else if (f > nyquist) {
            f = 2.0 * nyquist - f;
            conjugated = true;
        }
        samples.push_back({f, c * c, conjugated});
        total += c * c;
    }
    for (BandSample &s : samples)
        s.weight /= total;
    return samples;
}
