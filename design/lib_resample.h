// Band-limited resampling of short responses (measured impulse responses) to another rate, each
// with its own fractional delay: a Kaiser-windowed sinc evaluated at every output time, in double
// precision, the same bytes on every machine.
#ifndef VELM_DESIGN_LIB_RESAMPLE_H
#define VELM_DESIGN_LIB_RESAMPLE_H

#include <vector>

// The kernel k(u) = 2 fc sinc(2 fc u) w(u / half), tabulated.
struct Resampler {
    double ratio;                // output rate over input rate
    double half;                 // kernel half-width, input samples
    double steps;                // table points per input sample
    std::vector<double> kernel;  // k(i / steps), i = 0 .. half x steps + 1
};

void resamplerBuild(double inRate, double outRate, Resampler *r);

// Responses x[response][n] (input rate) delayed by delay[response] input samples, as their
// band-limited continuations at times m / outRate: y[response][outCount], scaled by 1 / ratio so
// that the frequency response, not the sample values, is kept. A response's output reaches
// (n + delay + half) x ratio samples.
void resampleAll(const Resampler *r, const float *x, int n, const double *delay, int responses,
                 double *y, int outCount);

#endif
