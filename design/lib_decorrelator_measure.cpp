// Band coherence, band level and energy-time measures of decorrelation filters on a fine DFT grid.
#include "lib_decorrelator_measure.h"

#include <cmath>

#include "float_to_int.h"
#include "lib_band_response.h"
#include "lib_dft.h"

// Turns filter taps into figures of coherence, level and energy timing. The band builders return a
// DecoBand, a list of DFT bins with weights and mirror flags, while decoSpectra returns fftSize /
// 2 + 1 bins per filter. The coherence and level functions then sum those spectra over the band's
// bins. Band and spectra must be made with the same fftSize, because the bins are plain indices.
// The timing functions work on the samples themselves and need no band.
double decoThirdOctaveCentre(int b)
{
    return 1000.0 * std::pow(2.0, (b - 10) / 3.0);
}

static double binHz(int fftSize)
{
    return DECO_SAMPLE_RATE / fftSize;
}

DecoBand decoRectangularBand(double lowHz, double highHz, int fftSize)
{
    DecoBand band;
    band.centre = std::sqrt(lowHz * highHz);
    const double df = binHz(fftSize);
    // The lower edge rounds up and the upper edge is exclusive. At fftSize 32768, third-octave
    // band 0 spans 88.39 to 111.36 Hz, or 60.34 to 76.02 bins, and so takes bins 61 to 76.
    for (int k = floatToIntCeil((float)(lowHz / df)); k <= fftSize / 2 && k * df < highHz; k++) {
        band.bins.push_back(k);
        band.weights.push_back(1.0);
        band.conjugated.push_back(false);
    }
    return band;
}

DecoBand decoThirdOctaveBand(int b, int fftSize)
{
    const double c = decoThirdOctaveCentre(b);
    DecoBand band =
        decoRectangularBand(c * std::pow(2.0, -1.0 / 6.0), c * std::pow(2.0, 1.0 / 6.0), fftSize);
    band.centre = c;
    return band;
}

DecoBand decoErbBand(double centreHz, int fftSize)
{
    const double erb = 24.7 * (4.37 * centreHz / 1000.0 + 1.0);
    DecoBand band = decoRectangularBand(centreHz - 0.5 * erb, centreHz + 0.5 * erb, fftSize);
    // Replaces the geometric mean of the edges, which lies lower: at 1000 Hz the band is 132.6 Hz
    // wide and that mean is about 997.8 Hz.
    band.centre = centreHz;
    return band;
}

DecoBand decoCldfbBand(int k, int fftSize)
{
    DecoBand band;
    band.centre = cldfbBandCentre(k);
    const double df = binHz(fftSize), nyquist = 0.5 * DECO_SAMPLE_RATE;
    // Every bin of the two-sided spectrum within reach of the band, folded onto 0..Nyquist.
    const int lo = floatToIntCeil((float)((band.centre - BAND_RESPONSE_REACH) / df));
    const int hi = floatToIntFloor((float)((band.centre + BAND_RESPONSE_REACH) / df));
    for (int q = lo; q <= hi; q++) {
        const double w = bandPowerResponse(q * df - band.centre);
        // The power response is zero from 650 Hz on, so the outermost part of the reach adds no
        // bins.
        if (w <= 0.0)
            continue;
        int bin = q;
        bool conj = false;
        // Real taps give H(-f) = conj(H(f)), so a negative bin is read at its positive index and
        // flagged. A bin of band 0 can therefore be listed twice, once directly and once as an
        // image.
        if (q < 0) {
            bin = -q;
            conj = true;
        } else if (q * df > nyquist) {
            // Bin q above Nyquist is the image of bin fftSize - q: with 32768 points, 16484 folds
            // to 16284.
            bin = fftSize - q;
            conj = true;
        }
        band.bins.push_back(bin);
        band.weights.push_back(w);
        band.conjugated.push_back(conj);
    }
    return band;
}

// fftSize must be a power of two for dftRadix2, and taps beyond it are ignored. With an odd number
// of filters the last one is paired with zeros, and its partner's row is not written.
std::vector<std::complex<double>> decoSpectra(const float *taps, int filters, int tapCount,
                                              int fftSize)
{
    const int bins = fftSize / 2 + 1;
    std::vector<std::complex<double>> spectra((size_t)filters * bins);
    std::vector<std::complex<double>> buf(fftSize);
    // Two real filters per complex transform: X = A + iB gives A[k] = (X[k] + conj X[N-k]) / 2
    // and B[k] = (X[k] - conj X[N-k]) / 2i.
    for (int f = 0; f < filters; f += 2) {
        for (int n = 0; n < fftSize; n++) {
            const double a = n < tapCount ? taps[(size_t)f * tapCount + n] : 0.0;
            const double b =
                (n < tapCount && f + 1 < filters) ? taps[(size_t)(f + 1) * tapCount + n] : 0.0;
            buf[n] = std::complex<double>(a, b);
        }
        dftRadix2(buf.data(), fftSize, -1);
        for (int k = 0; k < bins; k++) {
            // The modulo pairs bin 0 with itself instead of reading one past the buffer.
            const std::complex<double> x = buf[k], y = std::conj(buf[(fftSize - k) % fftSize]);
            spectra[(size_t)f * bins + k] = 0.5 * (x + y);
            if (f + 1 < filters)
                spectra[(size_t)(f + 1) * bins + k] = std::complex<double>(0.0, -0.5) * (x - y);
        }
    }
    return spectra;
}

double decoPairCoherence(const std::complex<double> *hi, const std::complex<double> *hj,
                         const DecoBand &band)
{
    std::complex<double> cross = 0.0;
    double ei = 0.0, ej = 0.0;
    for (size_t q = 0; q < band.bins.size(); q++) {
        const std::complex<double> a = hi[band.bins[q]], b = hj[band.bins[q]];
        const std::complex<double> p = band.weights[q] * a * std::conj(b);
        // Where the band sees both responses conjugated, their cross product is the conjugate of
        // p. The energies below don't depend on it.
        cross += band.conjugated[q] ? std::conj(p) : p;
        ei += band.weights[q] * std::norm(a);
        ej += band.weights[q] * std::norm(b);
    }
    // The magnitude is taken after summing, so a phase difference that varies across the band
    // lowers the result while a constant one does not. An empty or silent band gives 0 instead of
    // 0/0.
    return (ei > 0.0 && ej > 0.0) ? std::abs(cross) / std::sqrt(ei * ej) : 0.0;
}

double decoInputCoherence(const std::complex<double> *h, const DecoBand &band)
{
    std::complex<double> cross = 0.0;
    double e = 0.0, w = 0.0;
    for (size_t q = 0; q < band.bins.size(); q++) {
        const std::complex<double> a = h[band.bins[q]];
        cross += band.weights[q] * (band.conjugated[q] ? std::conj(a) : a);
        e += band.weights[q] * std::norm(a);
        w += band.weights[q];
    }
    // The input's spectrum is 1 in each bin, so the sum of weights stands for its energy.
    return (e > 0.0 && w > 0.0) ? std::abs(cross) / std::sqrt(e * w) : 0.0;
}

DecoCoherence decoBandCoherence(const std::vector<std::complex<double>> &spectra, int filters,
                                int fftSize, const DecoBand &band)
{
    const int bins = fftSize / 2 + 1;
    DecoCoherence c = {0.0, 0.0, 0, 0, 0.0, 0.0};
    int pairs = 0;
    for (int i = 0; i < filters; i++) {
        const std::complex<double> *hi = &spectra[(size_t)i * bins];
        const double gi = decoInputCoherence(hi, band);
        c.meanInput += gi / filters;
        if (gi > c.worstInput)
            c.worstInput = gi;
        // Starting at i + 1 visits each unordered pair once: 4 filters give 6 pairs.
        for (int j = i + 1; j < filters; j++) {
            const double g = decoPairCoherence(hi, &spectra[(size_t)j * bins], band);
            c.meanPair += g;
            pairs++;
            if (g > c.worstPair) {
                c.worstPair = g;
                c.worstI = i;
                c.worstJ = j;
            }
        }
    }
    // A single filter has no pairs, and its meanPair stays 0.
    if (pairs > 0)
        c.meanPair /= pairs;
    return c;
}

double decoBandLevelDb(const std::complex<double> *h, const DecoBand &band)
{
    double e = 0.0, w = 0.0;
    for (size_t q = 0; q < band.bins.size(); q++) {
        e += band.weights[q] * std::norm(h[band.bins[q]]);
        w += band.weights[q];
    }
    return 10.0 * std::log10(e / w);
}

// The total must be known before the second pass can find the crossings. Four samples of 1 have
// energy 4: the sum reaches 2 at n = 1 (t50) and passes 3.6 at n = 3 (t90). An all-zero or empty
// signal returns startSeconds for both.
DecoEnergyTimes decoEnergyTimes(const double *signal, int count, double startSeconds)
{
    double total = 0.0;
    for (int n = 0; n < count; n++)
        total += signal[n] * signal[n];
    DecoEnergyTimes t = {startSeconds, startSeconds};
    bool have50 = false;
    double sum = 0.0;
    for (int n = 0; n < count; n++) {
        sum += signal[n] * signal[n];
        if (!have50 && sum >= 0.5 * total) {
            t.t50 = startSeconds + n / DECO_SAMPLE_RATE;
            have50 = true;
        }
        if (sum >= 0.9 * total) {
            t.t90 = startSeconds + n / DECO_SAMPLE_RATE;
            break;
        }
    }
    return t;
}

DecoEnergyTimes decoBroadbandTimes(const float *taps, int tapCount)
{
    std::vector<double> x(taps, taps + tapCount);
    return decoEnergyTimes(x.data(), tapCount, 0.0);
}

std::vector<double> decoOctaveResponse(const float *taps, int tapCount, double centreHz)
{
    const int n = DECO_MEASURE_FFT;
    std::vector<std::complex<double>> buf(n);
    for (int i = 0; i < n; i++)
        buf[i] = i < tapCount ? taps[i] : 0.0;
    dftRadix2(buf.data(), n, -1);
    // Zero-phase amplitude mask, flat over the inner octave, cos-shaped over 1/6 octave at each
    // edge so that adjacent octaves' power masks add up to 1 and ringing stays short.
    const double edge = 0.5, halfTransition = 1.0 / 12.0;
    for (int k = 0; k < n; k++) {
        // Bins k and n - k get the same gain, which keeps the filtered signal real. Bin 0 stays at
        // zero, as its log2 is undefined.
        const int kk = k <= n / 2 ? k : n - k;
        double m = 0.0;
        if (kk > 0) {
            const double x = std::fabs(std::log2(kk * binHz(n) / centreHz));
            // For a 1000 Hz centre the mask is 1 from about 749 to 1335 Hz, has half power at 707
            // and 1414 Hz, and is 0 below 667 and above 1498 Hz.
            if (x <= edge - halfTransition)
                m = 1.0;
            else if (x < edge + halfTransition)
                m = std::cos(0.5 * M_PI * (x - (edge - halfTransition)) / (2.0 * halfTransition));
        }
        buf[k] *= m;
    }
    dftRadix2(buf.data(), n, +1);
    // Rotate so that the ringing before t = 0 (the end of the circular buffer) comes first.
    std::vector<double> y(n);
    // Dividing by n is needed because dftRadix2 doesn't scale. Time 0 lands at index n / 2.
    for (int i = 0; i < n; i++)
        y[i] = buf[(i + n / 2) % n].real() / n;
    return y;
}

DecoEnergyTimes decoOctaveTimes(const float *taps, int tapCount, double centreHz)
{
    const std::vector<double> y = decoOctaveResponse(taps, tapCount, centreHz);
    // The start time matches the rotation in decoOctaveResponse: index 0 is 16384 samples before
    // time 0, about -0.341 s. The two must change together.
    return decoEnergyTimes(y.data(), (int)y.size(), -(DECO_MEASURE_FFT / 2) / DECO_SAMPLE_RATE);
}
