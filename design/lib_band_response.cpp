// Frequency samples and power weights of one CLDFB band, with the mirrored images near 0 Hz and
// the Nyquist frequency folded back onto positive frequencies.
#include "lib_band_response.h"

#include <cmath>

double cldfbBandCentre(int k)
{
    return (k + 0.5) * CLDFB_BAND_WIDTH;
}

// Measured power response at offsets 0, 50, ..., 650 Hz (symmetric about the centre; the two
// sides agree to 1e-3).
static const double POWER_RESPONSE[] = {1.0,      1.0,      0.9744,   0.874,   0.684,
                                        0.4481,   0.2375,   0.09744,  0.02841, 0.00545,
                                        0.001939, 0.002066, 0.001654, 0.001038};
constexpr double RESPONSE_STEP = 50.0;  // Hz between table entries

double bandPowerResponse(double offsetHz)
{
    const double t = std::fabs(offsetHz) / RESPONSE_STEP;
    const int last = (int)(sizeof POWER_RESPONSE / sizeof POWER_RESPONSE[0]) - 1;
    if (t >= last)
        return 0.0;
    const int i = (int)t;
    return POWER_RESPONSE[i] + (t - i) * (POWER_RESPONSE[i + 1] - POWER_RESPONSE[i]);
}

std::vector<BandSample> cldfbBandSamples(int k, int count)
{
    std::vector<BandSample> samples;
    if (count <= 1) {
        samples.push_back({cldfbBandCentre(k), 1.0, false});
        return samples;
    }
    const double nyquist = 0.5 * VELM_CLDFB_BANDS * 2.0 * CLDFB_BAND_WIDTH;
    double total = 0.0;
    for (int j = 0; j < count; j++) {
        const double offset = BAND_RESPONSE_REACH * (-1.0 + (2.0 * j + 1.0) / count);
        const double w = bandPowerResponse(offset);
        double f = cldfbBandCentre(k) + offset;
        bool conjugated = false;
        if (f < 0.0) {
            f = -f;
            conjugated = true;
        } else if (f > nyquist) {
            f = 2.0 * nyquist - f;
            conjugated = true;
        }
        if (f < 1.0 || f > nyquist - 1.0)
            continue;  // nothing to equalise at 0 Hz and the Nyquist frequency themselves
        samples.push_back({f, w, conjugated});
        total += w;
    }
    for (BandSample &s : samples)
        s.weight /= total;
    return samples;
}
