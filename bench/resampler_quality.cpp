// The HRIR designer's resampler beside libsoxr (very high quality, linear phase) and libsamplerate
// (best sinc), for the job it does: measured responses of a SOFA set brought to 48 kHz.
//
// 1. Filter quality, with steady tones: the gain at the tone's frequency (pass band flatness and
//    roll-off) and everything else the output holds (images of an upsampling, aliases of a
//    downsampling), relative to the tone, for 44.1 -> 48 kHz (the MIT KEMAR set) and 96 -> 48 kHz.
// 2. The cues of hrir.bin: the KEMAR set resampled to 48 kHz by each, written as a 48 kHz SOFA
//    file (which velm_hrir then takes unresampled) and designed by velm_hrir; ILD per third
//    octave (500 Hz - 8 kHz) and ITD of the 16 virtual loudspeakers and the phantoms against the
//    44.1 kHz measurements, and the largest third-octave level difference of each design from the
//    one made the same way from this resampler's 48 kHz file.
//
// Run from a scratch directory: resampler_quality (writes kemar_*.sofa and hrir_*.bin there).
#include <mysofa.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_dft.h"
#include "lib_hrir_measure.h"
#include "lib_resample.h"
#include "sofa_test_util.h"
#include "sofa_write_util.h"

typedef std::complex<double> Cplx;

enum Method { OURS, SOXR, LIBSAMPLERATE, METHODS };
static const char *const NAMES[METHODS] = {"velm_hrir", "libsoxr VHQ", "libsamplerate best"};

// x at inRate to outRate: outCount samples, output sample m at time m / outRate.
static std::vector<double> resample(Method method, const std::vector<double> &x, double inRate,
                                    double outRate, int outCount)
{
    std::vector<double> y(outCount, 0.0);
    if (method == OURS) {
        static Resampler r;
        if (!(r.ratio == outRate / inRate))
            resamplerBuild(inRate, outRate, &r);
        std::vector<float> in(x.begin(), x.end());
        const double delay = 0.0;
        resampleAll(&r, in.data(), (int)in.size(), &delay, 1, y.data(), outCount);
        // It keeps the frequency response (the sum over a response's samples); the others keep
        // amplitudes, which is what a tone shows.
        for (double &v : y)
            v *= r.ratio;
    } else if (method == SOXR) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
        size_t used = 0, made = 0;
        soxr_oneshot(inRate, outRate, 1, x.data(), x.size(), &used, y.data(), y.size(), &made, &io,
                     &quality, nullptr);
    } else {
        std::vector<float> in(x.begin(), x.end()), out(outCount, 0.0f);
        SRC_DATA data = {};
        data.data_in = in.data();
        data.input_frames = (long)in.size();
        data.data_out = out.data();
        data.output_frames = outCount;
        data.src_ratio = outRate / inRate;
        src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
        for (int m = 0; m < outCount; m++)
            y[m] = out[m];
    }
    return y;
}

static double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Power spectrum of a Kaiser-windowed (beta 24: sidelobes below -200 dB, main lobe +-8 bins)
// segment of size samples from y at start, normalised so that a unit-amplitude tone sums to 1
// over its main lobe.
constexpr int LOBE = 10;

static std::vector<double> windowedPower(const std::vector<double> &y, int start, int size)
{
    std::vector<Cplx> x(size);
    double gain = 0.0;
    const double beta = 24.0, norm = besselI0(beta);
    for (int n = 0; n < size; n++) {
        const double v = 2.0 * n / size - 1.0;
        const double w = besselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - v * v))) / norm;
        x[n] = y[start + n] * w;
        gain += w * w;
    }
    dftRadix2(x.data(), size, -1);
    std::vector<double> power(size / 2 + 1);
    for (int k = 0; k <= size / 2; k++)
        power[k] = std::norm(x[k]) * (k == 0 || k == size / 2 ? 1.0 : 2.0) / (0.5 * size * gain);
    return power;
}

struct ToneResult {
    double gainDb;      // at the tone's frequency (within the output band)
    double spuriousDb;  // all else the output holds, relative to a unit tone
};

static ToneResult tone(Method method, double f, double inRate, double outRate)
{
    const int inCount = (int)inRate / 2, outCount = (int)outRate / 2, size = 8192;
    std::vector<double> x(inCount);
    for (int i = 0; i < inCount; i++)
        x[i] = std::sin(2.0 * M_PI * f * i / inRate);
    const std::vector<double> y = resample(method, x, inRate, outRate, outCount);
    const std::vector<double> p = windowedPower(y, (outCount - size) / 2, size);
    const int bin = (int)std::lround(f / outRate * size), lobe = LOBE;
    double at = 0.0, rest = 0.0;
    for (int k = 0; k < (int)p.size(); k++) {
        if (f < 0.5 * outRate && std::abs(k - bin) <= lobe)
            at += p[k];
        else
            rest += p[k];
    }
    return {10.0 * std::log10(at + 1e-30), 10.0 * std::log10(rest + 1e-30)};
}

static void filterQuality(double inRate, double outRate)
{
    const double nyquist = 0.5 * std::fmin(inRate, outRate);
    printf("\n%.1f -> %.1f kHz: gain at the tone (dB) / everything else (dB re the tone)\n",
           inRate / 1000, outRate / 1000);
    std::vector<double> tones = {100,   1000,  5000,  10000, 15000, 18000,
                                 19000, 20000, 20500, 21000, 21500, 22000};
    if (inRate > outRate)
        for (double f : {23000.0, 25000.0, 27000.0, 30000.0, 36000.0, 42000.0, 47000.0})
            tones.push_back(f);
    printf("%8s", "Hz");
    for (int m = 0; m < METHODS; m++)
        printf("  %22s", NAMES[m]);
    printf("\n");
    double flat[METHODS][2], worstImage[METHODS], worstStop[METHODS];
    for (int m = 0; m < METHODS; m++) {
        flat[m][0] = 1e9;
        flat[m][1] = -1e9;
        worstImage[m] = worstStop[m] = -400.0;
    }
    for (double f : tones) {
        printf("%8.0f", f);
        for (int m = 0; m < METHODS; m++) {
            const ToneResult r = tone((Method)m, f, inRate, outRate);
            if (f < nyquist) {
                printf("  %+9.4f / %+9.1f", r.gainDb, r.spuriousDb - r.gainDb);
                if (f <= 20000.0) {
                    flat[m][0] = std::fmin(flat[m][0], r.gainDb);
                    flat[m][1] = std::fmax(flat[m][1], r.gainDb);
                    worstImage[m] = std::fmax(worstImage[m], r.spuriousDb - r.gainDb);
                }
            } else {
                printf("  %9s / %+9.1f", "", r.spuriousDb);
                if (f >= 1.1 * nyquist)
                    worstStop[m] = std::fmax(worstStop[m], r.spuriousDb);
            }
        }
        printf("\n");
    }
    for (int m = 0; m < METHODS; m++) {
        printf("%-20s pass band to 20 kHz %.4f dB wide, worst image/alias up to 20 kHz %+.1f dB",
               NAMES[m], flat[m][1] - flat[m][0], worstImage[m]);
        if (inRate > outRate)
            printf(", worst alias of tones above %.1f kHz %+.1f dB", 1.1 * nyquist / 1000,
                   worstStop[m]);
        printf("\n");
    }
}

// Third-octave levels (dB) of a response of taps samples at 48 kHz, 500 Hz to 20 kHz (17 bands).
static std::vector<double> thirdOctaves(const float *h, int taps)
{
    const int size = 4096;
    std::vector<Cplx> x(size, 0.0);
    for (int n = 0; n < taps; n++)
        x[n] = h[n];
    dftRadix2(x.data(), size, -1);
    std::vector<double> levels;
    for (int band = 0; band <= 16; band++) {
        const double centre = 500.0 * std::pow(2.0, band / 3.0);
        const int lo = (int)std::ceil(centre * std::pow(2.0, -1.0 / 6.0) / 48000.0 * size);
        const int hi = (int)std::floor(centre * std::pow(2.0, 1.0 / 6.0) / 48000.0 * size);
        double e = 0.0;
        for (int k = lo; k <= hi; k++)
            e += std::norm(x[k]);
        levels.push_back(10.0 * std::log10(e / (hi - lo + 1) + 1e-30));
    }
    return levels;
}

static bool readHrirs(const std::string &path, std::vector<float> *h)
{
    h->assign((size_t)DATA_HRIR_RESPONSES * DATA_HRIR_TAPS, 0.0f);
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool ok = dataFileReadFloats(file, h->data(), h->size()) == h->size();
    fclose(file);
    return ok;
}

static void hrirCues()
{
    Measured kemar;
    if (!loadMeasured(&kemar)) {
        fprintf(stderr, "cannot read %s\n", VELM_HRIR_SOFA);
        exit(1);
    }
    // 147 samples at 44.1 kHz are 160 at 48 kHz: the padded set lies on the output grid of the
    // direct design, shifted by whole samples.
    const int m = (int)kemar.directions.size() / 2, pad = 147, tail = 92;
    const int outTaps = (int)std::ceil((kemar.taps + pad + tail) * 48000.0 / kemar.rate);
    std::vector<std::string> designs = {"hrir_direct.bin"};
    std::vector<std::string> labels = {"velm_hrir from 44.1 kHz"};
    const std::string exe = std::string("'") + VELM_EXE_VELM_HRIR + "' ";
    if (std::system((exe + "'" + VELM_HRIR_SOFA + "' hrir_direct.bin > /dev/null").c_str()) != 0)
        exit(1);
    for (int method = 0; method < METHODS; method++) {
        SofaContents c;
        c.title = "MIT KEMAR resampled";
        c.measurements = m;
        c.samples = outTaps;
        c.delays = {0.0, 0.0};
        c.ir.resize((size_t)m * 2 * outTaps);
        for (int d = 0; d < m; d++) {
            c.positions.insert(c.positions.end(),
                               {kemar.directions[2 * d], kemar.directions[2 * d + 1], 1.4});
            for (int j = 0; j < 2; j++) {
                const float *h = &kemar.ir[((size_t)d * 2 + j) * kemar.taps];
                // Zeros on both sides, so that no resampler loses its kernel's ringing at the
                // ends (velm_hrir keeps a lead of its own).
                std::vector<double> x(pad, 0.0);
                x.insert(x.end(), h, h + kemar.taps);
                x.resize(kemar.taps + pad + tail, 0.0);
                // The level of each resampled set is the design's normalisation's business.
                const std::vector<double> y =
                    resample((Method)method, x, kemar.rate, 48000.0, outTaps);
                std::copy(y.begin(), y.end(), c.ir.begin() + ((size_t)d * 2 + j) * outTaps);
            }
        }
        const std::string name = std::string("kemar_") + std::to_string(method) + ".sofa";
        const std::string out = std::string("hrir_") + std::to_string(method) + ".bin";
        if (!writeSofaFile(name, c) ||
            std::system((exe + name + " " + out + " > /dev/null").c_str()) != 0)
            exit(1);
        designs.push_back(out);
        labels.push_back(std::string(NAMES[method]) + " to 48 kHz");
    }

    printf("\nhrir.bin from the KEMAR set against its 44.1 kHz measurements\n");
    printf("%-32s %14s %14s %16s %22s\n", "resampled by", "max |ILD err|", "max |ITD err|",
           "phantom mean", "max |level - ours|");
    printf("%-32s %14s %14s %16s %11s %10s\n", "", "speakers dB", "speakers us", "|ILD err| dB",
           "0.5-12.7 kHz", "16, 20 kHz");
    // Level differences against the design from this program's own resampling, which took the
    // same path (a 48 kHz file) as the libraries'.
    std::vector<float> direct;
    readHrirs(designs[1], &direct);
    for (size_t v = 0; v < designs.size(); v++) {
        std::vector<float> h;
        if (!readHrirs(designs[v], &h))
            exit(1);
        double ild = 0.0, itd = 0.0, phantom = 0.0, low = 0.0, high = 0.0;
        for (int s = 0; s < HRIR_SPEAKERS; s++) {
            double distance;
            const HrirCues reference = measuredCues(kemar, hrirSpeakerDirections[s][0],
                                                    hrirSpeakerDirections[s][1], &distance);
            HrirCues cues;
            HrirCueError error;
            hrirMeasureCues(&h[(size_t)2 * s * DATA_HRIR_TAPS],
                            &h[(size_t)(2 * s + 1) * DATA_HRIR_TAPS], DATA_HRIR_TAPS, 48000.0,
                            &cues);
            hrirCueError(&cues, &reference, &error);
            ild = std::fmax(ild, error.ildMaxAbs);
            itd = std::fmax(itd, std::fabs(error.itd));
        }
        for (int p = 0; p < HRIR_PHANTOMS; p++) {
            double distance;
            const HrirCues reference =
                measuredCues(kemar, hrirPhantoms[p].azimuth, hrirPhantoms[p].elevation, &distance);
            float left[DATA_HRIR_TAPS], right[DATA_HRIR_TAPS];
            hrirPhantomResponse(h.data(), DATA_HRIR_TAPS, p, left, right);
            HrirCues cues;
            HrirCueError error;
            hrirMeasureCues(left, right, DATA_HRIR_TAPS, 48000.0, &cues);
            hrirCueError(&cues, &reference, &error);
            phantom += error.ildMeanAbs / HRIR_PHANTOMS;
        }
        for (int r = 0; r < DATA_HRIR_RESPONSES; r++) {
            const std::vector<double> a =
                thirdOctaves(&h[(size_t)r * DATA_HRIR_TAPS], DATA_HRIR_TAPS);
            const std::vector<double> b =
                thirdOctaves(&direct[(size_t)r * DATA_HRIR_TAPS], DATA_HRIR_TAPS);
            for (size_t k = 0; k < a.size(); k++) {
                double &worst = k < 15 ? low : high;  // bands 15, 16: 16 and 20 kHz
                worst = std::fmax(worst, std::fabs(a[k] - b[k]));
            }
        }
        printf("%-32s %14.2f %14.1f %16.2f %11.3f %10.3f\n", labels[v].c_str(), ild, itd * 1e6,
               phantom, low, high);
    }
}

int main()
{
    filterQuality(44100.0, 48000.0);
    filterQuality(96000.0, 48000.0);
    hrirCues();
    return 0;
}
