// Designs the renderer's 16 decorrelation filters and writes deco.bin (filter f after filter
// f - 1, 3584 taps each in time order, 74.7 ms at 48 kHz).
//
// The renderer adds filter k's output, the diffuse part of channel k, to the undelayed direct part
// of the same channel, so the filters must be incoherent with each other and with a unit impulse
// at t = 0, in the bands the ear and the renderer resolve, with a flat magnitude and little
// smearing. Independent noise filters cannot do it: two of them are coherent by about
// sqrt(pi / (4 B T_eff)) in a band of width B, and the starting noise below (decaying, t90
// 12.5 ms) measures 0.41 mean pair coherence at 500 Hz, 0.35 above 1 kHz, worst pairs 0.79,
// 0.94 against the input and band levels off by up to 11 dB. Designed jointly, the 16 filters can
// be close to orthogonal in every band that holds enough degrees of freedom (B x duration), so:
//
// 1. Start: Gaussian noise (splitmix64, Box-Muller) from 1 ms on, in octave regions whose energy
//    decays with a time constant of 12 ms x (f / 1 kHz)^-0.5.
// 2. Minimise with L-BFGS (300 iterations, fixed, so the result is deterministic) over every tap
//    from 1 ms on (taps before stay zero: nothing ahead of the decorrelated onset), on an
//    8192-point grid:
//    - coherence |sum w Hi Hj*|^2 / (Ei Ej) of all 120 pairs and of each filter against the input
//      (H = 1), plus 4 times its square to pull in the worst pairs, summed over the third octaves
//      from 99 Hz to 20 kHz and, with twice their weight, the renderer's 60 bands of 400 Hz with
//      their power response;
//    - level: squared log of each filter's mean power per bin in every sixth octave from 89 Hz
//      and every measured third octave (4 times the weight), as the fine measuring grid sees it;
//    - smearing: in each third octave the energy's mean-square time after the onset may reach
//      T(f)^2 with T(f) = 35 ms x (f / 1 kHz)^-0.6 (200 ms at most); beyond, a steep penalty. The
//      decay so lasts longer at low frequencies, whose narrow bands need the time, and is short
//      at high frequencies, which hold most of the energy and so set the broadband t90;
//    - a steep penalty on energy in the last 10 ms, which are then faded out with a C2-smooth
//      step.
// 3. Each filter is scaled to unit energy: unit power gain for white input, so the diffuse
//    energy the renderer computes is kept.
//
// Measured on a 32768-point grid (lib_decorrelator_measure.h; `gen_decorrelators --measure`
// prints the tables): mean pair coherence per third octave 0.55 at 99 Hz, 0.42 at 250 Hz,
// 0.27 at 500 Hz, 0.10 at 1 kHz, 0.05 to 0.08 from 1.26 to 16 kHz; worst pair 0.36 from 500 Hz
// up (0.99 at 99 Hz, where a band holds 2 degrees of freedom for 16 filters); against the input
// at most 0.11 from 500 Hz up and 0.59 below; band levels within +-0.24 dB from 99 Hz up;
// broadband t90 at most 21.6 ms, none of the energy before 1 ms. Per octave (mean of the
// filters) t90 is 64 ms at 125 Hz, 60 ms at 500 Hz, 56 ms at 1 kHz, 37 ms at 2 kHz, 25 ms at
// 4 kHz, 17 ms at 8 kHz and 12 ms at 16 kHz. On the renderer's 400 Hz bands the mean pair
// coherence is 0.165 averaged over the 60 bands (0.07 at 1.8 kHz, 0.15 at 8 kHz, 0.21 at 22 kHz),
// 0.185 averaged over ERB-wide bands from 500 Hz up.
//
// Trade-off of smearing against coherence (`gen_decorrelators --search`): the budget T(1 kHz)
// against the largest band mean from 500 Hz to 1 kHz and above, the worst pair from 500 Hz up,
// the broadband t90 and the means over the 400 Hz and ERB bands:
//     T(1 kHz)  500-1k  >1 kHz  worst   t90 ms  400 Hz  ERB
//     20 ms     0.311   0.206   0.419   13.6    0.221   0.269
//     25 ms     0.270   0.157   0.403   16.1    0.197   0.230
//     30 ms     0.264   0.113   0.375   19.4    0.179   0.203
//     35 ms     0.270   0.076   0.360   21.6    0.165   0.185   (chosen)
//     40 ms     0.268   0.066   0.371   23.9    0.153   0.174
// 35 ms keeps 3 ms of margin on t90 <= 25 ms. Below 1 kHz the figures hardly move: those bands
// use the whole length whatever the budget. Seeds 1 to 8 of the start give worst pairs from 0.360
// to 0.407 and otherwise the same figures; seed 7 is the lowest.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data_file.h"
#include "float_to_int.h"
#include "lib_decorrelator_measure.h"

namespace
{

typedef std::complex<double> cplx;

constexpr int FILTERS = DATA_DECORRELATORS;
constexpr int TAPS = DATA_DECORRELATOR_TAPS;
constexpr int PAIRS = FILTERS * (FILTERS - 1) / 2;
constexpr int OPT_FFT = 8192;  // design grid: 5.9 Hz bins, 2.3 times the filter length
constexpr int OPT_BINS = OPT_FFT / 2 + 1;
constexpr double FS = DECO_SAMPLE_RATE;

struct DesignParams {
    uint64_t seed;            // of the starting noise
    int onset;                // taps before this are zero
    int fade;                 // taps over which the filters fade out at the end
    double startDecayMs;      // energy time constant of the starting noise at 1 kHz ...
    double startDecayExp;     // ... scaled by (f / 1 kHz)^-startDecayExp, at most 200 ms
    double timeWeight;        // weight of the energy-time penalty
    double timeMs;            // rms-time budget T(f) after the onset at 1 kHz ...
    double timeExp;           // ... scaled by (f / 1 kHz)^-timeExp, at most 200 ms
    double flatWeight;        // weight of the band-level penalty
    double thirdLevelWeight;  // of the measured third octaves against the sixth octaves
    double inputWeight;       // weight of coherence with the input against pair coherence
    double worstWeight;  // weight of the 4th-power coherence term that pulls in the worst pairs
    double cldfbWeight;  // weight of the renderer's 400 Hz bands against the third octaves
    int iterations;
};

// The design written to deco.bin; the seed is the best of 8 by worst-pair coherence (--search).
const DesignParams DESIGN = {7, 48, 480, 12.0, 0.5, 10.0, 35.0, 0.6, 10.0, 4.0, 1.0, 4.0, 2.0, 300};

// ---------------------------------------------------------------------------------------------
// Deterministic noise: splitmix64, uniforms from the top 53 bits, Box-Muller.

uint64_t splitmix(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(uint64_t &state)
{
    return ((splitmix(state) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double gaussian(uint64_t &state)
{
    const double u = uniform(state), v = uniform(state);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

// ---------------------------------------------------------------------------------------------
// Radix-2 complex FFT with per-stage contiguous twiddles (the design loop runs thousands of
// transforms). Forward X[k] = sum x[n] e^{-2 pi i kn/N}; inverse unscaled, through conjugation.

struct Fft {
    int n;
    std::vector<int> reversed;
    std::vector<cplx> twiddles;  // stage of length L at offset L/2 - 1: e^{-2 pi i q/L}, q < L/2
};

void fftInit(Fft &t, int n)
{
    t.n = n;
    t.reversed.resize(n);
    int bits = 0;
    while ((1 << bits) < n)
        bits++;
    for (int i = 0; i < n; i++) {
        int r = 0;
        for (int b = 0; b < bits; b++)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        t.reversed[i] = r;
    }
    t.twiddles.clear();
    for (int len = 2; len <= n; len <<= 1)
        for (int q = 0; q < len / 2; q++)
            t.twiddles.push_back(std::polar(1.0, -2.0 * M_PI * q / len));
}

void fftForward(const Fft &t, cplx *x)
{
    const int n = t.n;
    for (int i = 0; i < n; i++)
        if (i < t.reversed[i])
            std::swap(x[i], x[t.reversed[i]]);
    double *d = reinterpret_cast<double *>(x);
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const double *w = reinterpret_cast<const double *>(&t.twiddles[half - 1]);
        for (int start = 0; start < n; start += len) {
            double *a = d + 2 * start, *b = d + 2 * (start + half);
            for (int q = 0; q < half; q++) {
                const double br = b[2 * q] * w[2 * q] - b[2 * q + 1] * w[2 * q + 1];
                const double bi = b[2 * q] * w[2 * q + 1] + b[2 * q + 1] * w[2 * q];
                b[2 * q] = a[2 * q] - br;
                b[2 * q + 1] = a[2 * q + 1] - bi;
                a[2 * q] += br;
                a[2 * q + 1] += bi;
            }
        }
    }
}

void fftInverse(const Fft &t, cplx *x)
{
    for (int i = 0; i < t.n; i++)
        x[i] = std::conj(x[i]);
    fftForward(t, x);
    for (int i = 0; i < t.n; i++)
        x[i] = std::conj(x[i]);
}

// Spectra of two real signals a, b (bins 0..n/2) from one transform of a + ib.
void realPairForward(const Fft &t, std::vector<cplx> &buf, const double *a, const double *b,
                     int count, cplx *specA, cplx *specB)
{
    const int n = t.n;
    for (int i = 0; i < n; i++)
        buf[i] = i < count ? cplx(a[i], b[i]) : 0.0;
    fftForward(t, buf.data());
    for (int k = 0; k <= n / 2; k++) {
        const cplx x = buf[k], y = std::conj(buf[(n - k) % n]);
        specA[k] = 0.5 * (x + y);
        specB[k] = cplx(0.0, -0.5) * (x - y);
    }
}

// Adjoint of realPairForward for a real objective: given dL/dX* of both spectra (bins 0..n/2),
// adds dL/dx[i] = 2 Re sum_k G(k) e^{+iwi} (weighted by scale[i] when given) to gradA, gradB.
void realPairAdjoint(const Fft &t, std::vector<cplx> &buf, const cplx *gA, const cplx *gB,
                     int count, const double *scale, double *gradA, double *gradB)
{
    const int n = t.n;
    for (int k = 0; k < n; k++) {
        // Hermitian extension of each gradient, so that both transforms are real and pack as a +
        // ib.
        const int m = (n - k) % n;
        const cplx a = (k <= n / 2 ? gA[k] : 0.0) + (m <= n / 2 ? std::conj(gA[m]) : 0.0);
        const cplx b = (k <= n / 2 ? gB[k] : 0.0) + (m <= n / 2 ? std::conj(gB[m]) : 0.0);
        buf[k] = a + cplx(-b.imag(), b.real());
    }
    fftInverse(t, buf.data());
    for (int i = 0; i < count; i++) {
        const double s = scale ? scale[i] : 1.0;
        gradA[i] += s * buf[i].real();
        gradB[i] += s * buf[i].imag();
    }
}

// ---------------------------------------------------------------------------------------------
// Objective over the taps h[filter * TAPS + n]:
// - coherence per band, |sum w Hi Hj*|^2 / (Ei Ej) for every pair and against the input (H = 1),
//   with a 4th-power term for the worst pairs, over the third octaves and the 400 Hz bands;
// - band level per sixth and third octave, squared natural log of the mean power per bin;
// - energy time per third octave: with G = DFT of (n - onset) h[n], sum |G|^2 / sum |H|^2 over
//   the band is the mean-square time after the onset of the band's energy, held to T(f)^2;
// - a steep penalty on energy in the final fade.
// Gradients are taken with respect to conj(H) and conj(G) per bin and carried back to the taps by
// the adjoint transforms.

struct OptBand {
    int first, count, stride;  // bins first + q x stride, q < count
    double weight;             // of the band in the objective
    std::vector<double> binWeights;
};

struct TimeBand {
    int first, count;
    double weight, scale;  // scale = 1 / T(f) in samples
};

struct Objective {
    DesignParams p;
    Fft fft;
    std::vector<OptBand> coherenceBands;
    std::vector<OptBand> levelBands;
    std::vector<TimeBand> timeBands;
    std::vector<double> fadePenalty;                    // [n], per unit energy
    std::vector<double> ramp;                           // [n] = n - onset
    std::vector<cplx> spectrum, timedSpectrum;          // [filter][bin] of h and of (n - onset) h
    std::vector<cplx> gradSpectrum, gradTimedSpectrum;  // their gradients dL/dX*
    std::vector<cplx> buf;
    std::vector<double> binRe, binIm, binGradRe, binGradIm;  // [bin][filter]
};

// Wide bands are summed over every second bin: the spectra are 2.3 times oversampled, and a band
// wider than 300 Hz correlates no lags near the 4096-sample alias this leaves.
OptBand optBand(const DecoBand &band, double weight, double reachHz)
{
    OptBand b = {-1, 0, 1, weight, {}};
    std::vector<double> w;
    for (size_t q = 0; q < band.bins.size(); q++) {
        // mirrored images and the far skirts of the 400 Hz bands are left to the measurement
        const double f = band.bins[q] * FS / OPT_FFT;
        if (band.conjugated[q] || std::fabs(f - band.centre) > reachHz)
            continue;
        if (b.first < 0)
            b.first = band.bins[q];
        w.push_back(band.weights[q]);
    }
    if (w.size() * FS / OPT_FFT > 300.0)
        b.stride = 2;
    for (size_t q = 0; q < w.size(); q += b.stride)
        b.binWeights.push_back(w[q] * b.stride);
    b.count = (int)b.binWeights.size();
    return b;
}

OptBand contiguousBand(const DecoBand &band)
{
    OptBand b = {band.bins[0], (int)band.bins.size(), 1, 1.0,
                 std::vector<double>(band.bins.size(), 1.0)};
    return b;
}

// Mean power per bin over lowHz <= f < highHz as the fine measurement grid sees it, as weights
// on the design bins. |H|^2 of a 3584-tap filter is a cosine series of lags below 3584, which
// the 8192 design bins fix exactly: with D(l) = sum over the band's fine bins of e^{-iwl}, the
// band power is sum_l r(l) Re D(l) and r(l) = (1/N) sum_k |H(k)|^2 cos(w_k l). A narrow band
// gets these weights over its neighbourhood (tails beyond 60 bins dropped); a wide one (300 Hz
// or more) plain equal weights, where the two grids agree.
OptBand levelBand(double lowHz, double highHz)
{
    const DecoBand fine = decoRectangularBand(lowHz, highHz, DECO_MEASURE_FFT);
    const DecoBand coarse = decoRectangularBand(lowHz, highHz, OPT_FFT);
    if (highHz - lowHz >= 300.0) {
        OptBand b = contiguousBand(coarse);
        for (double &w : b.binWeights)
            w = 1.0 / b.count;
        return b;
    }
    const int j0 = fine.bins.front(), nf = (int)fine.bins.size();
    std::vector<double> reD(TAPS);
    for (int l = 0; l < TAPS; l++) {
        cplx d = 0.0;
        const double theta = 2.0 * M_PI * l / DECO_MEASURE_FFT;
        if (l == 0)
            d = nf;
        else
            d = std::polar(1.0, -theta * j0) * (1.0 - std::polar(1.0, -theta * nf)) /
                (1.0 - std::polar(1.0, -theta));
        reD[l] = d.real();
    }
    const int reach = 60;
    const int first = std::max(0, coarse.bins.front() - reach);
    const int last = std::min(OPT_BINS - 1, coarse.bins.back() + reach);
    OptBand b = {first, last - first + 1, 1, 1.0, {}};
    std::vector<double> cosine(OPT_FFT);
    for (int m = 0; m < OPT_FFT; m++)
        cosine[m] = std::cos(2.0 * M_PI * m / OPT_FFT);
    for (int k = first; k <= last; k++) {
        double c = reD[0];
        for (int l = 1; l < TAPS; l++)
            c += 2.0 * reD[l] * cosine[(k * l) % OPT_FFT];
        c /= OPT_FFT;
        if (k > 0 && k < OPT_FFT / 2)
            c *= 2.0;  // bins k and N - k
        b.binWeights.push_back(c / nf);
    }
    return b;
}

double timeScaleSamples(const DesignParams &p, double f)
{
    const double ms = std::fmin(p.timeMs * std::pow(f / 1000.0, -p.timeExp), 200.0);
    return ms * 1e-3 * FS;
}

void objectiveInit(Objective &o, const DesignParams &p)
{
    o.p = p;
    fftInit(o.fft, OPT_FFT);
    double total = 0.0;
    for (int b = 0; b <= DECO_THIRD_OCTAVES; b++) {  // 99 Hz to 20 kHz
        const DecoBand band = decoThirdOctaveBand(b, OPT_FFT);
        o.coherenceBands.push_back(optBand(band, 1.0, 1e9));
        total += 1.0;
    }
    if (p.cldfbWeight > 0.0) {
        const double w = p.cldfbWeight * (DECO_THIRD_OCTAVES + 1) / 60.0;
        for (int k = 0; k < 60; k++) {
            o.coherenceBands.push_back(optBand(decoCldfbBand(k, OPT_FFT), w, 400.0));
            total += w;
        }
    }
    for (OptBand &b : o.coherenceBands)
        b.weight /= total;
    // Levels per sixth octave and per measured third octave.
    const double sixth = std::pow(2.0, 1.0 / 6.0);
    o.levelBands.push_back(levelBand(20.0, 89.0));
    for (double f = 89.0; f < 0.5 * FS; f *= sixth)
        o.levelBands.push_back(levelBand(f, std::fmin(f * sixth, 0.5 * FS + 1.0)));
    for (int b = 0; b < DECO_THIRD_OCTAVES; b++) {
        const double c = decoThirdOctaveCentre(b);
        o.levelBands.push_back(
            levelBand(c * std::pow(2.0, -1.0 / 6.0), c * std::pow(2.0, 1.0 / 6.0)));
        o.levelBands.back().weight = p.thirdLevelWeight;
    }
    const double third = std::pow(2.0, 1.0 / 3.0);
    for (double f = 40.0; f < 0.5 * FS; f *= third) {
        const OptBand b =
            contiguousBand(decoRectangularBand(f, std::fmin(f * third, 0.5 * FS + 1.0), OPT_FFT));
        o.timeBands.push_back(
            {b.first, b.count, 1.0, 1.0 / timeScaleSamples(p, f * std::sqrt(third))});
    }
    for (TimeBand &b : o.timeBands)
        b.weight = 1.0 / o.timeBands.size();
    o.fadePenalty.assign(TAPS, 0.0);
    for (int n = TAPS - p.fade; n < TAPS; n++) {
        const double u = (double)(n - (TAPS - p.fade)) / p.fade;
        o.fadePenalty[n] = 1e3 * u * u;
    }
    o.ramp.resize(TAPS);
    for (int n = 0; n < TAPS; n++)
        o.ramp[n] = n - p.onset;
    o.spectrum.assign((size_t)FILTERS * OPT_BINS, 0.0);
    o.timedSpectrum = o.gradSpectrum = o.gradTimedSpectrum = o.spectrum;
    o.buf.assign(OPT_FFT, 0.0);
    o.binRe.assign((size_t)OPT_BINS * FILTERS, 0.0);
    o.binIm = o.binGradRe = o.binGradIm = o.binRe;
}

// The coherence sums run bin by bin over outer products with the filter as the inner index, in
// bin-major copies of the spectra (real and imaginary parts apart), so the inner loops are plain
// independent multiply-adds.
double coherenceTerms(Objective &o)
{
    const DesignParams &p = o.p;
    double *re = o.binRe.data(), *im = o.binIm.data(), *gr = o.binGradRe.data(),
           *gi = o.binGradIm.data();
    for (int f = 0; f < FILTERS; f++)
        for (int k = 0; k < OPT_BINS; k++) {
            re[k * FILTERS + f] = o.spectrum[f * OPT_BINS + k].real();
            im[k * FILTERS + f] = o.spectrum[f * OPT_BINS + k].imag();
        }
    std::fill(o.binGradRe.begin(), o.binGradRe.end(), 0.0);
    std::fill(o.binGradIm.begin(), o.binGradIm.end(), 0.0);
    double loss = 0.0;
    for (const OptBand &band : o.coherenceBands) {
        // gram[i][j] = sum w Hi conj(Hj) for j >= i; input[i] = sum w Hi (the input has H = 1 on
        // every bin).
        double gramRe[FILTERS][FILTERS] = {}, gramIm[FILTERS][FILTERS] = {};
        double inRe[FILTERS] = {}, inIm[FILTERS] = {}, e0 = 0.0;
        for (int q = 0; q < band.count; q++) {
            const double w = band.binWeights[q];
            const int k = band.first + q * band.stride;
            const double *hr = &re[k * FILTERS], *hi = &im[k * FILTERS];
            for (int i = 0; i < FILTERS; i++) {
                const double ar = w * hr[i], ai = w * hi[i];
                for (int j = i; j < FILTERS; j++) {
                    gramRe[i][j] += ar * hr[j] + ai * hi[j];
                    gramIm[i][j] += ai * hr[j] - ar * hi[j];
                }
                inRe[i] += ar;
                inIm[i] += ai;
            }
            e0 += w;
        }
        // dL/dHi* = w (sum_j coef[j][i] Hj + inputCoef[i]), the diagonal of coef included.
        double coefRe[FILTERS][FILTERS] = {}, coefIm[FILTERS][FILTERS] = {};
        double inputRe[FILTERS], inputIm[FILTERS];
        const double pairW = band.weight / PAIRS, inW = band.weight * p.inputWeight / FILTERS;
        for (int i = 0; i < FILTERS; i++) {
            const double ei = gramRe[i][i];
            for (int j = i + 1; j < FILTERS; j++) {
                const double ej = gramRe[j][j];
                const double g2 =
                    (gramRe[i][j] * gramRe[i][j] + gramIm[i][j] * gramIm[i][j]) / (ei * ej);
                loss += pairW * (g2 + p.worstWeight * g2 * g2);
                const double d = pairW * (1.0 + 2.0 * p.worstWeight * g2) / (ei * ej);
                coefRe[j][i] += d * gramRe[i][j];
                coefIm[j][i] += d * gramIm[i][j];
                coefRe[i][j] += d * gramRe[i][j];
                coefIm[i][j] -= d * gramIm[i][j];
                coefRe[i][i] -= d * g2 * ej;
                coefRe[j][j] -= d * g2 * ei;
            }
            const double g2 = (inRe[i] * inRe[i] + inIm[i] * inIm[i]) / (ei * e0);
            loss += inW * (g2 + p.worstWeight * g2 * g2);
            const double d = inW * (1.0 + 2.0 * p.worstWeight * g2) / (ei * e0);
            inputRe[i] = d * inRe[i];
            inputIm[i] = d * inIm[i];
            coefRe[i][i] -= d * g2 * e0;
        }
        for (int q = 0; q < band.count; q++) {
            const double w = band.binWeights[q];
            const int k = band.first + q * band.stride;
            const double *hr = &re[k * FILTERS], *hi = &im[k * FILTERS];
            double *dr = &gr[k * FILTERS], *di = &gi[k * FILTERS];
            for (int i = 0; i < FILTERS; i++) {
                dr[i] += w * inputRe[i];
                di[i] += w * inputIm[i];
            }
            for (int j = 0; j < FILTERS; j++) {
                const double br = w * hr[j], bi = w * hi[j];
                for (int i = 0; i < FILTERS; i++) {
                    dr[i] += coefRe[j][i] * br - coefIm[j][i] * bi;
                    di[i] += coefRe[j][i] * bi + coefIm[j][i] * br;
                }
            }
        }
    }
    for (int f = 0; f < FILTERS; f++)
        for (int k = 0; k < OPT_BINS; k++)
            o.gradSpectrum[f * OPT_BINS + k] += cplx(gr[k * FILTERS + f], gi[k * FILTERS + f]);
    return loss;
}

double levelTerms(Objective &o)
{
    double loss = 0.0;
    const double w0 = o.p.flatWeight / (FILTERS * (double)o.levelBands.size());
    for (const OptBand &band : o.levelBands) {
        const double w = w0 * band.weight;
        const double *bw = band.binWeights.data();
        for (int i = 0; i < FILTERS; i++) {
            const cplx *h = &o.spectrum[i * OPT_BINS + band.first];
            double e = 0.0;
            for (int q = 0; q < band.count; q++)
                e += bw[q] * std::norm(h[q]);
            const double l = std::log(e);
            loss += w * l * l;
            const double d = w * 2.0 * l / e;
            cplx *g = &o.gradSpectrum[i * OPT_BINS + band.first];
            for (int q = 0; q < band.count; q++)
                g[q] += d * bw[q] * h[q];
        }
    }
    return loss;
}

// Each band's mean-square time after the onset may reach T(f)^2 freely; beyond, a steep
// quadratic penalty holds it, so the decay uses its whole budget and no more.
double timeTerms(Objective &o)
{
    double loss = 0.0;
    const double w = o.p.timeWeight / FILTERS;
    for (const TimeBand &band : o.timeBands) {
        for (int i = 0; i < FILTERS; i++) {
            const cplx *h = &o.spectrum[i * OPT_BINS + band.first],
                       *g = &o.timedSpectrum[i * OPT_BINS + band.first];
            double e = 0.0, m2 = 0.0;
            for (int q = 0; q < band.count; q++) {
                e += std::norm(h[q]);
                m2 += std::norm(g[q]);
            }
            const double s2 = band.scale * band.scale, excess = m2 * s2 / e - 1.0;
            if (excess <= 0.0)
                continue;
            loss += band.weight * w * excess * excess;
            // d(m2)/dG* = G, d(e)/dH* = H
            const double d = band.weight * w * 2.0 * excess;
            const double dh = -d * (excess + 1.0) / e, dg = d * s2 / e;
            cplx *gh = &o.gradSpectrum[i * OPT_BINS + band.first],
                 *gg = &o.gradTimedSpectrum[i * OPT_BINS + band.first];
            for (int q = 0; q < band.count; q++) {
                gh[q] += dh * h[q];
                gg[q] += dg * g[q];
            }
        }
    }
    return loss;
}

// Returns the objective and writes its gradient with respect to every tap.
double objectiveEval(Objective &o, const double *h, double *grad)
{
    std::vector<double> ta(TAPS), tb(TAPS);
    for (int f = 0; f < FILTERS; f += 2) {
        const double *ha = &h[f * TAPS], *hb = &h[(f + 1) * TAPS];
        realPairForward(o.fft, o.buf, ha, hb, TAPS, &o.spectrum[f * OPT_BINS],
                        &o.spectrum[(f + 1) * OPT_BINS]);
        for (int n = 0; n < TAPS; n++) {
            ta[n] = o.ramp[n] * ha[n];
            tb[n] = o.ramp[n] * hb[n];
        }
        realPairForward(o.fft, o.buf, ta.data(), tb.data(), TAPS, &o.timedSpectrum[f * OPT_BINS],
                        &o.timedSpectrum[(f + 1) * OPT_BINS]);
    }
    std::fill(o.gradSpectrum.begin(), o.gradSpectrum.end(), 0.0);
    std::fill(o.gradTimedSpectrum.begin(), o.gradTimedSpectrum.end(), 0.0);
    double loss = coherenceTerms(o) + levelTerms(o) + timeTerms(o);
    std::fill(grad, grad + (size_t)FILTERS * TAPS, 0.0);
    for (int f = 0; f < FILTERS; f += 2) {
        double *ga = &grad[f * TAPS], *gb = &grad[(f + 1) * TAPS];
        realPairAdjoint(o.fft, o.buf, &o.gradSpectrum[f * OPT_BINS],
                        &o.gradSpectrum[(f + 1) * OPT_BINS], TAPS, nullptr, ga, gb);
        realPairAdjoint(o.fft, o.buf, &o.gradTimedSpectrum[f * OPT_BINS],
                        &o.gradTimedSpectrum[(f + 1) * OPT_BINS], TAPS, o.ramp.data(), ga, gb);
    }
    // End fade, per unit energy of each filter.
    for (int f = 0; f < FILTERS; f++) {
        const double *hf = &h[f * TAPS];
        double e = 0.0, m = 0.0;
        for (int n = 0; n < TAPS; n++) {
            e += hf[n] * hf[n];
            m += o.fadePenalty[n] * hf[n] * hf[n];
        }
        const double t = m / e;
        loss += t / FILTERS;
        for (int n = 0; n < TAPS; n++)
            grad[f * TAPS + n] += 2.0 * hf[n] * (o.fadePenalty[n] - t) / (e * FILTERS);
    }
    for (int f = 0; f < FILTERS; f++)
        for (int n = 0; n < o.p.onset; n++)
            grad[f * TAPS + n] = 0.0;
    return loss;
}

// ---------------------------------------------------------------------------------------------
// Limited-memory BFGS with a backtracking (Armijo) line search; fixed iteration count.

double dot(const std::vector<double> &a, const std::vector<double> &b)
{
    double s = 0.0;
    for (size_t i = 0; i < a.size(); i++)
        s += a[i] * b[i];
    return s;
}

void minimize(Objective &o, std::vector<double> &x, int iterations, bool verbose)
{
    const int memory = 8;
    const size_t n = x.size();
    std::vector<std::vector<double>> s(memory, std::vector<double>(n)),
        y(memory, std::vector<double>(n));
    std::vector<double> rho(memory), alpha(memory);
    std::vector<double> g(n), d(n), xNew(n), gNew(n);
    double fx = objectiveEval(o, x.data(), g.data());
    int stored = 0, head = 0, evaluations = 1;
    for (int it = 0; it < iterations; it++) {
        for (size_t i = 0; i < n; i++)
            d[i] = -g[i];
        for (int m = 0; m < stored; m++) {
            const int idx = (head - 1 - m + memory) % memory;
            alpha[idx] = rho[idx] * dot(s[idx], d);
            for (size_t i = 0; i < n; i++)
                d[i] -= alpha[idx] * y[idx][i];
        }
        double scale = 1e-3 / std::sqrt(dot(g, g) / n + 1e-300);
        if (stored > 0) {
            const int last = (head - 1 + memory) % memory;
            scale = dot(s[last], y[last]) / dot(y[last], y[last]);
        }
        for (size_t i = 0; i < n; i++)
            d[i] *= scale;
        for (int m = stored - 1; m >= 0; m--) {
            const int idx = (head - 1 - m + memory) % memory;
            const double beta = rho[idx] * dot(y[idx], d);
            for (size_t i = 0; i < n; i++)
                d[i] += (alpha[idx] - beta) * s[idx][i];
        }
        double slope = dot(g, d);
        if (slope >= 0.0) {  // not a descent direction: restart from steepest descent
            for (size_t i = 0; i < n; i++)
                d[i] = -g[i] * scale;
            slope = dot(g, d);
            stored = 0;
        }
        double step = 1.0, fNew = 0.0;
        for (int tries = 0; tries < 30; tries++) {
            for (size_t i = 0; i < n; i++)
                xNew[i] = x[i] + step * d[i];
            fNew = objectiveEval(o, xNew.data(), gNew.data());
            evaluations++;
            if (fNew <= fx + 1e-4 * step * slope)
                break;
            step *= 0.5;
        }
        if (!(fNew < fx))
            break;  // no further progress
        for (size_t i = 0; i < n; i++) {
            s[head][i] = xNew[i] - x[i];
            y[head][i] = gNew[i] - g[i];
        }
        const double sy = dot(s[head], y[head]);
        if (sy > 1e-12 * std::sqrt(dot(s[head], s[head]) * dot(y[head], y[head]))) {
            rho[head] = 1.0 / sy;
            head = (head + 1) % memory;
            if (stored < memory)
                stored++;
        }
        x.swap(xNew);
        g.swap(gNew);
        fx = fNew;
        if (verbose && (it % 50 == 0 || it == iterations - 1))
            fprintf(stderr, "  iteration %d: objective %.6f, %d evaluations\n", it, fx,
                    evaluations);
    }
}

// ---------------------------------------------------------------------------------------------
// Starting point: noise whose energy decays exponentially, faster at high frequencies, built as
// octave regions with power-complementary cos masks in log frequency.

void startingFilters(const DesignParams &p, std::vector<double> &h)
{
    const int n = OPT_FFT;
    Fft fft;
    fftInit(fft, n);
    uint64_t state = p.seed * 0x2545F4914F6CDD1Dull + 7;
    h.assign((size_t)FILTERS * TAPS, 0.0);
    std::vector<cplx> noise(n);
    const int regions = 11;  // centres 31 Hz .. 32 kHz
    for (int f = 0; f < FILTERS; f++) {
        for (int r = 0; r < regions; r++) {
            const double centre = 1000.0 * std::pow(2.0, r - 5);
            const double tau =
                std::fmin(p.startDecayMs * 1e-3 * std::pow(centre / 1000.0, -p.startDecayExp),
                          0.2) *
                FS;
            for (int i = 0; i < n; i++)
                noise[i] = (i >= p.onset && i < TAPS)
                               ? gaussian(state) * std::exp(-0.5 * (i - p.onset) / tau)
                               : 0.0;
            fftForward(fft, noise.data());
            for (int k = 0; k < n; k++) {
                const int kk = k <= n / 2 ? k : n - k;
                double m = 0.0;
                if (kk > 0) {
                    const double x = std::log2(kk * FS / n / centre);
                    if ((r == 0 && x < 0.0) || (r == regions - 1 && x > 0.0))
                        m = 1.0;
                    else if (std::fabs(x) < 1.0)
                        m = std::cos(0.5 * M_PI * x);
                }
                noise[k] *= m / std::sqrt(tau);
            }
            fftInverse(fft, noise.data());
            for (int i = p.onset; i < TAPS; i++)
                h[f * TAPS + i] += noise[i].real() / n;
        }
    }
}

// Fades the last taps out with a C2-smooth step (no corner for the ear or the spectrum) and
// scales each filter to unit energy.
void finishFilters(const DesignParams &p, const std::vector<double> &h, std::vector<float> &out)
{
    out.assign((size_t)FILTERS * TAPS, 0.0f);
    for (int f = 0; f < FILTERS; f++) {
        std::vector<double> x(&h[f * TAPS], &h[f * TAPS] + TAPS);
        for (int n = TAPS - p.fade; n < TAPS; n++) {
            const double u = (double)(TAPS - n) / p.fade;  // 1 at the fade's start, 0 past the end
            x[n] *= u * u * u * (10.0 - 15.0 * u + 6.0 * u * u);
        }
        double e = 0.0;
        for (int n = 0; n < TAPS; n++)
            e += x[n] * x[n];
        for (int n = 0; n < TAPS; n++)
            out[f * TAPS + n] = (float)(x[n] / std::sqrt(e));
    }
}

void design(const DesignParams &p, std::vector<float> &out, bool verbose)
{
    Objective o;
    objectiveInit(o, p);
    std::vector<double> h;
    startingFilters(p, h);
    minimize(o, h, p.iterations, verbose);
    finishFilters(p, h, out);
}

// ---------------------------------------------------------------------------------------------
// Figures of a designed set on the fine measurement grid.

struct Figures {
    double meanBelow500, mean500to1k, meanAbove1k, worstPair, worstInput, worstLevelDb, t90Ms;
    double cldfbMean, cldfbWorstMean, erbMean, erbWorstMean;
};

Figures measure(const std::vector<float> &taps, bool print)
{
    const std::vector<cplx> spectra = decoSpectra(taps.data(), FILTERS, TAPS, DECO_MEASURE_FFT);
    const int bins = DECO_MEASURE_FFT / 2 + 1;
    Figures fig = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int erbCount = 0;
    for (double f = 500.0; f < 16000.0; f += 24.7 * (4.37 * f / 1000.0 + 1.0)) {
        const DecoCoherence c =
            decoBandCoherence(spectra, FILTERS, DECO_MEASURE_FFT, decoErbBand(f, DECO_MEASURE_FFT));
        fig.erbMean += c.meanPair;
        fig.erbWorstMean = std::fmax(fig.erbWorstMean, c.meanPair);
        erbCount++;
    }
    fig.erbMean /= erbCount;
    if (print)
        printf("band_Hz mean_pair worst_pair mean_input worst_input level_min_dB level_max_dB\n");
    for (int b = 0; b < DECO_THIRD_OCTAVES; b++) {
        const DecoBand band = decoThirdOctaveBand(b, DECO_MEASURE_FFT);
        const DecoCoherence c = decoBandCoherence(spectra, FILTERS, DECO_MEASURE_FFT, band);
        double lmin = 1e9, lmax = -1e9;
        for (int f = 0; f < FILTERS; f++) {
            const double l = decoBandLevelDb(&spectra[f * bins], band);
            lmin = std::fmin(lmin, l);
            lmax = std::fmax(lmax, l);
        }
        fig.worstLevelDb = std::fmax(fig.worstLevelDb, std::fmax(lmax, -lmin));
        if (band.centre < 490.0)
            fig.meanBelow500 = std::fmax(fig.meanBelow500, c.meanPair);
        else if (band.centre < 1100.0)
            fig.mean500to1k = std::fmax(fig.mean500to1k, c.meanPair);
        else
            fig.meanAbove1k = std::fmax(fig.meanAbove1k, c.meanPair);
        if (band.centre > 490.0)
            fig.worstPair = std::fmax(fig.worstPair, c.worstPair);
        fig.worstInput = std::fmax(fig.worstInput, c.worstInput);
        if (print)
            printf("%7.0f %9.3f %10.3f %10.3f %11.3f %12.2f %12.2f\n", band.centre, c.meanPair,
                   c.worstPair, c.meanInput, c.worstInput, lmin, lmax);
    }
    for (int k = 0; k < 60; k++) {
        const DecoCoherence c = decoBandCoherence(spectra, FILTERS, DECO_MEASURE_FFT,
                                                  decoCldfbBand(k, DECO_MEASURE_FFT));
        fig.cldfbMean += c.meanPair / 60;
        fig.cldfbWorstMean = std::fmax(fig.cldfbWorstMean, c.meanPair);
        if (print && (k % 4 == 0))
            printf("cldfb %2d %6.0f Hz: mean %.3f worst %.3f input %.3f\n", k, (k + 0.5) * 400,
                   c.meanPair, c.worstPair, c.worstInput);
    }
    for (int f = 0; f < FILTERS; f++)
        fig.t90Ms = std::fmax(fig.t90Ms, 1e3 * decoBroadbandTimes(&taps[f * TAPS], TAPS).t90);
    if (print) {
        const double octaves[] = {125, 250, 500, 1000, 2000, 4000, 8000, 16000};
        for (double oc : octaves) {
            double t50 = 0, t90 = 0, env[16] = {0};
            for (int f = 0; f < FILTERS; f++) {
                const DecoEnergyTimes t = decoOctaveTimes(&taps[f * TAPS], TAPS, oc);
                t50 += 1e3 * t.t50 / FILTERS;
                t90 += 1e3 * t.t90 / FILTERS;
                const std::vector<double> y = decoOctaveResponse(&taps[f * TAPS], TAPS, oc);
                for (int i = 0; i < 16 * 240; i++)
                    env[i / 240] += y[DECO_MEASURE_FFT / 2 + i] * y[DECO_MEASURE_FFT / 2 + i];
            }
            printf("octave %5.0f Hz: t50 %5.1f ms, t90 %5.1f ms; dB per 5 ms:", oc, t50, t90);
            for (int i = 0; i < 16; i++)
                printf(" %.0f", 10 * std::log10(env[i] / env[0] + 1e-30));
            printf("\n");
        }
    }
    return fig;
}

// Prints the figures of one design per row: the trade-off between smearing and coherence.
void printRow(const char *label, const Figures &f)
{
    printf("%-22s %6.3f %6.3f %6.3f %6.3f %6.3f %6.2f %6.1f %6.3f %6.3f\n", label, f.meanBelow500,
           f.mean500to1k, f.meanAbove1k, f.worstPair, f.worstInput, f.worstLevelDb, f.t90Ms,
           f.cldfbMean, f.erbMean);
}

void search()
{
    printf("%-22s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", "design", "m<500", "m.5-1k", "m>1k",
           "worst", "input", "lvl dB", "t90 ms", "400Hz", "ERB");
    std::vector<float> taps;
    const double budgets[] = {20.0, 25.0, 30.0, 35.0, 40.0};
    for (double t : budgets) {
        DesignParams p = DESIGN;
        p.timeMs = t;
        design(p, taps, false);
        char label[64];
        snprintf(label, sizeof label, "T(1 kHz) %.0f ms", t);
        printRow(label, measure(taps, false));
        fflush(stdout);
    }
    for (uint64_t seed = 1; seed <= 8; seed++) {
        DesignParams p = DESIGN;
        p.seed = seed;
        design(p, taps, false);
        char label[64];
        snprintf(label, sizeof label, "seed %d", (int)seed);
        printRow(label, measure(taps, false));
        fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--search") == 0) {
        search();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--measure") == 0) {
        std::vector<float> taps;
        design(DESIGN, taps, true);
        printRow("design", measure(taps, true));
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "Usage: gen_decorrelators outputDirectory | --measure | --search\n");
        return 1;
    }
    std::vector<float> taps;
    design(DESIGN, taps, false);
    const std::string path = std::string(argv[1]) + "/" + DATA_FILE_DECORRELATORS;
    if (!dataFileWriteAll(path.c_str(), taps.data(), taps.size())) {
        fprintf(stderr, "gen_decorrelators: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
