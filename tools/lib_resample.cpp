// Band-limited resampling of short responses with fractional delays (Kaiser-windowed sinc).
#include "lib_resample.h"

#include <cmath>

#include "float_to_int.h"

// Kaiser-windowed sinc, ZERO_CROSSINGS on each side at the lower of the two rates, cut-off at
// PASS times the lower Nyquist frequency; tabulated at KERNEL_STEPS points per input sample and
// read with linear interpolation (error far below the window's own sidelobes).
constexpr int ZERO_CROSSINGS = 24;
constexpr double KAISER_BETA = 9.0;
constexpr double PASS = 0.94;
constexpr int KERNEL_STEPS = 512;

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
    const int count = floatToIntCeil((float)(r->half * KERNEL_STEPS)) + 2;
    r->kernel.assign(count, 0.0);
    const double norm = besselI0(KAISER_BETA);
    for (int i = 0; i < count; i++) {
        const double u = (double)i / KERNEL_STEPS, v = u / r->half;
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
        const double position = std::fabs(t - i) * KERNEL_STEPS;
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

