// Band-limited resampling of short responses with fractional delays (Kaiser-windowed sinc).
//
// Why not libsoxr or libsamplerate (bench/resampler_quality.cpp measures all three with steady
// tones, and through the hrir.bin designed from the MIT KEMAR set resampled by each):
// - Neither applies a response's own fractional delay (SOFA's Data.Delay), which this does in
//   the same filter, for sets at 48 kHz too.
// - libsoxr chooses its engine at run time from the CPU and the environment (cr64s with SIMD
//   here, cr64 without), and the two give different low bits: hrir.bin would no longer be the
//   same bytes on every x86-64 machine. libsamplerate takes and gives single-precision samples.
// - For this job they are not better. 44.1 -> 48 kHz: pass band flat to 20 kHz within 0.0001 dB
//   (libsoxr 0.006 dB, libsamplerate 0.0001), images and aliases up to 20 kHz at -129 dB
//   (libsoxr -184, libsamplerate -139); 96 -> 48 kHz: flat to 22 kHz within 0.012 dB, tones above
//   26.4 kHz folded back at -132 dB or less (libsoxr -222, libsamplerate -142). The hrir.bin of
//   each agree within 0.001 dB per third octave from 500 Hz to 12.7 kHz and 0.08 dB in the 16 and
//   20 kHz bands, with the same ILD and ITD errors at the loudspeakers (0.67 dB, 14.6 us). Where
//   their floors are deeper, all lie more than 125 dB below the tone, far beyond what a design
//   judged in tenths of a dB resolves.
// The earlier kernel (24 zero crossings, beta 9, cut-off at 94 %) was worse than both: 1.8 dB
// down at 20 kHz, an image of 22 kHz at -2.4 dB, a floor of -95 to -111 dB; its hrir.bin
// differed from theirs by 0.66 dB in the 20 kHz band.
#include "lib_resample.h"

#include <cmath>

#include "float_to_int.h"

// Kaiser-windowed sinc, ZERO_CROSSINGS on each side at the lower of the two rates, cut-off at
// PASS times the lower Nyquist frequency; tabulated at KERNEL_STEPS points per sample of the lower
// rate and read with linear interpolation (its error near -130 dB). Beta 12.3 is a stop band of
// 120 dB; 80 zero crossings make the transition 4.6 % of the lower rate wide, which the cut-off
// centres so that the stop band begins at the lower Nyquist frequency and the pass band ends at
// 91 % of it (20 kHz for 44.1 kHz).
constexpr int ZERO_CROSSINGS = 80;
constexpr double KAISER_BETA = 12.3;
constexpr double PASS = 0.953;
constexpr int KERNEL_STEPS = 4096;

static double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

void resamplerBuild(double inRate, double outRate, Resampler *r)
{
    r->ratio = outRate / inRate;
    const double cutoff = 0.5 * PASS * std::fmin(1.0, r->ratio);  // cycles per input sample
    r->half = ZERO_CROSSINGS / (2.0 * cutoff);
    r->steps = KERNEL_STEPS * std::fmin(1.0, r->ratio);
    const int count = floatToIntCeil((float)(r->half * r->steps)) + 2;
    r->kernel.assign(count, 0.0);
    const double norm = besselI0(KAISER_BETA);
    for (int i = 0; i < count; i++) {
        const double u = i / r->steps, v = u / r->half;
        if (v >= 1.0)
            break;
        const double arg = 2.0 * cutoff * u;
        const double sinc = i == 0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
        r->kernel[i] = 2.0 * cutoff * sinc * besselI0(KAISER_BETA * std::sqrt(1.0 - v * v)) / norm;
    }
}

// Weights w[i - first] of input samples first .. first + count - 1 for the output at time t
// (input samples); returns count.
static int resampleWeights(const Resampler *r, double t, int n, int *first, double *w)
{
    const int last = (int)r->kernel.size() - 2;
    int i0 = floatToIntCeil((float)(t - r->half));
    if (i0 < 0)
        i0 = 0;
    int count = 0;
    for (int i = i0; i < n && i <= t + r->half; i++) {
        const double position = std::fabs(t - i) * r->steps;
        const int p = floatToIntFloor((float)position);
        const double frac = position - p;
        w[count++] =
            p > last ? 0.0 : (r->kernel[p] + frac * (r->kernel[p + 1] - r->kernel[p])) / r->ratio;
    }
    *first = i0;
    return count;
}

// Weights are shared by all responses of one delay, which is the common case.
void resampleAll(const Resampler *r, const float *x, int n, const double *delay, int responses,
                 double *y, int outCount)
{
    std::vector<double> w(floatToIntCeil((float)(2.0 * r->half)) + 4);
    for (int m = 0; m < outCount; m++) {
        double cachedDelay = NAN;
        int first = 0, count = 0;
        for (int e = 0; e < responses; e++) {
            if (!(delay[e] == cachedDelay)) {
                cachedDelay = delay[e];
                // Same rate and a whole-sample delay: a plain shift, no filtering.
                if (r->ratio == 1.0 && delay[e] == std::floor(delay[e])) {
                    first = m - floatToIntRound((float)delay[e]);
                    count = first >= 0 && first < n ? 1 : 0;
                    w[0] = 1.0;
                } else {
                    count = resampleWeights(r, m / r->ratio - delay[e], n, &first, w.data());
                }
            }
            double sum = 0.0;
            for (int i = 0; i < count; i++)
                sum += x[(size_t)e * n + first + i] * w[i];
            y[(size_t)e * outCount + m] = sum;
        }
    }
}
