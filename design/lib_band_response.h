// What one 400 Hz CLDFB band sees of a stationary signal: frequency samples across the band with
// power weights, shared by the filter design and the measurements of the designed files.
#ifndef VELM_DESIGN_LIB_BAND_RESPONSE_H
#define VELM_DESIGN_LIB_BAND_RESPONSE_H

#include <vector>

#include "velm_defs.h"

constexpr double CLDFB_BAND_WIDTH = 0.5 * VELM_SAMPLE_RATE / VELM_CLDFB_BANDS;  // Hz, 400

// Centre (k + 1/2) x 400 Hz of CLDFB band k.
double cldfbBandCentre(int k);

// One frequency sample of a band. The band is a complex-modulated low-pass, so besides positive
// frequencies near its centre it also sees, near 0 Hz and near the Nyquist frequency, the
// mirrored image of a real signal: there the band value carries the complex conjugate of the
// transfer function at |frequency|.
struct BandSample {
    double frequency;  // Hz, 0 < frequency < 24000: where the transfer function is evaluated
    double weight;     // power weight; the weights of one band add up to 1
    bool conjugated;   // the band sees conj(H(frequency)) (mirrored image)
};

// count samples spread evenly over centre +- BAND_RESPONSE_REACH Hz, weighted by the band's power
// response at their offset (bandPowerResponse). count = 1 gives the band centre alone.
constexpr double BAND_RESPONSE_REACH = 700.0;  // Hz; the response is below -30 dB beyond 450 Hz
std::vector<BandSample> cldfbBandSamples(int k, int count);

// Power response of a CLDFB band (60 bands at 48 kHz) at offset d Hz from its centre, relative to
// the centre: measured on the project's analysis bank with steady tones in a middle band
// (every band has the same shape). 0.68 at the band edges, 0.028 at the neighbours' centres.
double bandPowerResponse(double offsetHz);

std::vector<BandSample> cldfbBandSamples(int k, int count);

#endif
