// Binaural cue measurement and phantom-source responses for the HRIR designer and its tests.
#include "lib_hrir_measure.h"

#include <cmath>
#include <complex>
#include <vector>

#include "float_to_int.h"
#include "lib_dft.h"

const double hrirSpeakerDirections[HRIR_SPEAKERS][2] = {
    {0, 0},  {45, 0},  {90, 0},   {135, 0},  {180, 0}, {-135, 0}, {-90, 0},   {-45, 0},
    {0, 40}, {90, 40}, {180, 40}, {-90, 40}, {0, -40}, {90, -40}, {180, -40}, {-90, -40},
};

const double hrirIldCentres[HRIR_ILD_BANDS] = {500,  630,  800,  1000, 1250, 1600, 2000,
                                               2500, 3150, 4000, 5000, 6300, 8000};

// Horizontal phantoms halfway between neighbours on both sides, and one in the median plane.
const HrirPhantom hrirPhantoms[HRIR_PHANTOMS] = {
    {30, 0, 0, 1},  {-30, 0, 0, 7},  {60, 0, 1, 2}, {-60, 0, 7, 6},
    {120, 0, 2, 3}, {-120, 0, 6, 5}, {0, 20, 0, 8},
};

// Transform length of the measurements: fine enough bins for the 500 Hz third octave (116 Hz
// wide) and room for the circular cross-correlation of responses up to half its length.
constexpr int MEASURE_FFT = 8192;
constexpr double ITD_PASS = 1000.0;   // Hz, cross-spectrum weight 1 up to here,
constexpr double ITD_STOP = 1250.0;   // Hz, falling as cos^2 to 0 here
constexpr double ITD_MAX_LAG = 1e-3;  // s, beyond any head's ITD

static void spectrum(const float *x, int taps, std::vector<std::complex<double>> *out)
{
    out->assign(MEASURE_FFT, 0.0);
    for (int n = 0; n < taps && n < MEASURE_FFT; n++)
        (*out)[n] = x[n];
    dftRadix2(out->data(), MEASURE_FFT, -1);
}

void hrirMeasureCues(const float *left, const float *right, int taps, double sampleRate,
                     HrirCues *cues)
{
    std::vector<std::complex<double>> l, r;
    spectrum(left, taps, &l);
    spectrum(right, taps, &r);
    const double binHz = sampleRate / MEASURE_FFT;

    for (int b = 0; b < HRIR_ILD_BANDS; b++) {
        const double lo = hrirIldCentres[b] * std::pow(2.0, -1.0 / 6.0);
        const double hi = hrirIldCentres[b] * std::pow(2.0, 1.0 / 6.0);
        double el = 0.0, er = 0.0;
        for (int k = 1; k < MEASURE_FFT / 2; k++) {
            const double f = k * binHz;
            if (f >= lo && f < hi) {
                el += std::norm(l[k]);
                er += std::norm(r[k]);
            }
        }
        // A floor far below any measured level keeps silent responses finite.
        cues->ild[b] = 10.0 * std::log10((el + 1e-30) / (er + 1e-30));
    }

    // Cross-correlation of the low-passed ears: IDFT of L conj(R) peaks at the lag by which the
    // left ear follows the right.
    std::vector<std::complex<double>> c(MEASURE_FFT, 0.0);
    for (int k = 1; k < MEASURE_FFT / 2; k++) {
        const double f = k * binHz;
        double w = 0.0;
        if (f <= ITD_PASS) {
            w = 1.0;
        } else if (f < ITD_STOP) {
            const double t = std::cos(0.5 * M_PI * (f - ITD_PASS) / (ITD_STOP - ITD_PASS));
            w = t * t;
        }
        c[k] = w * l[k] * std::conj(r[k]);
        c[MEASURE_FFT - k] = std::conj(c[k]);
    }
    // Inverse through the forward transform (c is Hermitian, so its conjugate transforms to the
    // same real correlation), which keeps the transform's cached twiddles valid.
    for (std::complex<double> &v : c)
        v = std::conj(v);
    dftRadix2(c.data(), MEASURE_FFT, -1);
    const int maxLag = floatToIntCeil((float)(ITD_MAX_LAG * sampleRate));
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maxLag; lag <= maxLag; lag++) {
        const double v = c[(lag + MEASURE_FFT) % MEASURE_FFT].real();
        if (v > bestValue) {
            bestValue = v;
            best = lag;
        }
    }
    // The weighted correlation is smooth over a few samples: a parabola through the peak and its
    // neighbours places it to a small fraction of a sample.
    const double ym = c[(best - 1 + MEASURE_FFT) % MEASURE_FFT].real();
    const double y0 = bestValue;
    const double yp = c[(best + 1 + MEASURE_FFT) % MEASURE_FFT].real();
    const double denominator = ym - 2.0 * y0 + yp;
    const double offset = denominator < 0.0 ? 0.5 * (ym - yp) / denominator : 0.0;
    cues->itd = (best + offset) / sampleRate;
}

void hrirCueError(const HrirCues *cues, const HrirCues *reference, HrirCueError *error)
{
    error->ildMeanAbs = 0.0;
    error->ildMaxAbs = 0.0;
    for (int b = 0; b < HRIR_ILD_BANDS; b++) {
        error->ild[b] = cues->ild[b] - reference->ild[b];
        error->ildMeanAbs += std::fabs(error->ild[b]) / HRIR_ILD_BANDS;
        error->ildMaxAbs = std::fmax(error->ildMaxAbs, std::fabs(error->ild[b]));
    }
    error->itd = cues->itd - reference->itd;
}

void hrirUnitVector(double azimuth, double elevation, double u[3])
{
    const double a = azimuth * M_PI / 180.0, e = elevation * M_PI / 180.0;
    u[0] = std::cos(e) * std::cos(a);
    u[1] = std::cos(e) * std::sin(a);
    u[2] = std::sin(e);
}

double hrirAngleBetween(double azimuthA, double elevationA, double azimuthB, double elevationB)
{
    double a[3], b[3];
    hrirUnitVector(azimuthA, elevationA, a);
    hrirUnitVector(azimuthB, elevationB, b);
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) * 180.0 / M_PI;
}

int hrirNearestDirection(const double *directions, int count, double azimuth, double elevation,
                         double *distance)
{
    int best = 0;
    double bestAngle = 1e300;
    for (int d = 0; d < count; d++) {
        const double angle =
            hrirAngleBetween(directions[2 * d], directions[2 * d + 1], azimuth, elevation);
        if (angle < bestAngle) {
            bestAngle = angle;
            best = d;
        }
    }
    *distance = bestAngle;
    return best;
}

void hrirPhantomGains(const HrirPhantom *phantom, double *gainA, double *gainB)
{
    double a[3], b[3], p[3];
    hrirUnitVector(hrirSpeakerDirections[phantom->speakerA][0],
                   hrirSpeakerDirections[phantom->speakerA][1], a);
    hrirUnitVector(hrirSpeakerDirections[phantom->speakerB][0],
                   hrirSpeakerDirections[phantom->speakerB][1], b);
    hrirUnitVector(phantom->azimuth, phantom->elevation, p);
    // p lies in the plane of a and b: solve p = gA a + gB b through the 2 x 2 normal equations.
    double aa = 0, ab = 0, bb = 0, ap = 0, bp = 0;
    for (int i = 0; i < 3; i++) {
        aa += a[i] * a[i];
        ab += a[i] * b[i];
        bb += b[i] * b[i];
        ap += a[i] * p[i];
        bp += b[i] * p[i];
    }
    const double det = aa * bb - ab * ab;
    double ga = std::fmax(0.0, (bb * ap - ab * bp) / det);
    double gb = std::fmax(0.0, (aa * bp - ab * ap) / det);
    const double norm = std::sqrt(ga * ga + gb * gb);
    *gainA = ga / norm;
    *gainB = gb / norm;
}

void hrirPhantomResponse(const float *hrirs, int taps, int p, float *left, float *right)
{
    double ga, gb;
    hrirPhantomGains(&hrirPhantoms[p], &ga, &gb);
    const float *a = hrirs + (size_t)2 * hrirPhantoms[p].speakerA * taps;
    const float *b = hrirs + (size_t)2 * hrirPhantoms[p].speakerB * taps;
    for (int n = 0; n < taps; n++) {
        left[n] = (float)(ga * a[n] + gb * b[n]);
        right[n] = (float)(ga * a[taps + n] + gb * b[taps + n]);
    }
}
