// Measures of a set of decorrelation filters for white input: per-band coherence between every
// pair of filters and with the undelayed input, band levels and energy-time figures. Shared by
// the filter design and the tests of the designed file.
#ifndef VELM_DESIGN_LIB_DECORRELATOR_MEASURE_H
#define VELM_DESIGN_LIB_DECORRELATOR_MEASURE_H

#include <complex>
#include <vector>

#include "velm_defs.h"

constexpr double DECO_SAMPLE_RATE = VELM_SAMPLE_RATE;
constexpr int DECO_MEASURE_FFT = 32768;  // 1.46 Hz bins: 16 bins in the 23 Hz band at 100 Hz
constexpr int DECO_THIRD_OCTAVES =
    23;  // centres 1000 x 2^((b - 10) / 3), b = 0..22: 99 Hz to 16 kHz

// One analysis band as power weights on DFT bins 0..fftSize/2. A conjugated entry is a mirrored
// image of negative (or beyond-Nyquist) frequencies: the band sees conj(H) there.
struct DecoBand {
    double centre;                 // Hz
    std::vector<int> bins;         // DFT bin index
    std::vector<double> weights;   // power weight of each bin
    std::vector<bool> conjugated;  // the band sees conj(H(bin))
};

double decoThirdOctaveCentre(int b);  // b = 0..DECO_THIRD_OCTAVES-1

// Third-octave band b: bins with centre x 2^(-1/6) <= f < centre x 2^(1/6), weight 1.
DecoBand decoThirdOctaveBand(int b, int fftSize);
// Band whose bins span lowHz <= f < highHz, weight 1 (any edges, e.g. ERB-wide or for flatness).
DecoBand decoRectangularBand(double lowHz, double highHz, int fftSize);
// The renderer's 400 Hz band k (0..59), weighted by the CLDFB band's power response, with the
// mirrored images that bands 0 and 59 see near 0 Hz and 24 kHz.
DecoBand decoCldfbBand(int k, int fftSize);
// ERB-wide band (Glasberg & Moore: 24.7 x (4.37 f/kHz + 1) Hz) centred on centreHz.
DecoBand decoErbBand(double centreHz, int fftSize);

// spectra[f * (fftSize/2 + 1) + k] = DFT bin k (e^{-i w n}) of filter f zero-padded to fftSize.
std::vector<std::complex<double>> decoSpectra(const float *taps, int filters, int tapCount,
                                              int fftSize);

// Coherence figures of one band over filters 0..filters-1 (spectra as from decoSpectra).
struct DecoCoherence {
    double meanPair;   // mean over all pairs of |coherence|
    double worstPair;  // largest pair |coherence|
    int worstI, worstJ;
    double meanInput;   // mean over filters of |coherence| with a unit impulse at t = 0
    double worstInput;  // largest of those
};
// Pair coherence |sum w Hi Hj*| / sqrt(sum w |Hi|^2 sum w |Hj|^2); with the input Hj = 1.
double decoPairCoherence(const std::complex<double> *hi, const std::complex<double> *hj,
                         const DecoBand &band);
double decoInputCoherence(const std::complex<double> *h, const DecoBand &band);
DecoCoherence decoBandCoherence(const std::vector<std::complex<double>> &spectra, int filters,
                                int fftSize, const DecoBand &band);

// Band level in dB: 10 log10 of the weighted mean of |H|^2 (0 dB for a unit-energy filter whose
// magnitude is flat).
double decoBandLevelDb(const std::complex<double> *h, const DecoBand &band);

// Energy-time figures in seconds: when the cumulative energy first reaches 50 % and 90 %.
struct DecoEnergyTimes {
    double t50, t90;
};
DecoEnergyTimes decoEnergyTimes(const double *signal, int count, double startSeconds);
DecoEnergyTimes decoBroadbandTimes(const float *taps, int tapCount);
// The same in the octave band centred on centreHz (cos^2 band edges 1/6 octave wide), measured
// from the band-filtered response, whose ringing before t = 0 is counted from its start.
DecoEnergyTimes decoOctaveTimes(const float *taps, int tapCount, double centreHz);
// That band-filtered response, DECO_MEASURE_FFT samples: index i is time (i - DECO_MEASURE_FFT/2) /
// fs.
std::vector<double> decoOctaveResponse(const float *taps, int tapCount, double centreHz);

#endif
