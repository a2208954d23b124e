// Scene simulator: plane waves and an isotropic diffuse field as em32 capsule signals on the rigid
// sphere (series model), or as ideal SN3D/ACN FOA/HOA2, written as 16-bit PCM at 48 kHz.
// Deterministic for a given seed; every source has its own random stream.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "float_to_int.h"
#include "pcm.h"
#include "program_info.h"
#include "velm_defs.h"
#include "lib_dft.h"
#include "lib_sphere_acoustics.h"

static const char *USAGE =
    "usage: velm_scene -eigen|-foa|-hoa2 seconds outputFile [-seed n]"
    " [-source az el levelDb signal]... [-diffuse levelDb] [-ext n]\n"
    "       velm_scene --help | --version\n"
    "  -eigen: 32 em32 capsule signals on a rigid sphere of radius 4.2 cm; -foa / -hoa2: 4 / 9\n"
    "          channels of ideal ACN/SN3D encoding\n"
    "  seconds: duration; output is round(seconds x 48000) frames of 16-bit little-endian PCM\n"
    "  -source az el levelDb signal: plane wave from azimuth az, elevation el (degrees),\n"
    "          RMS level at the array centre in dB re full scale; signal is noise or sine:<Hz>\n"
    "          (repeatable)\n"
    "  -diffuse levelDb: isotropic diffuse noise from 256 directions, total RMS level at the\n"
    "          centre\n"
    "  -ext n: append 1 or 2 channels: the centre pressure, then the right-facing cardioid\n"
    "          (W - Y)/2\n"
    "  -seed n: seed of all random streams (default 1)\n";

constexpr int DIFFUSE_DIRECTIONS = 256;
constexpr int FFT_SIZE = 2048;
constexpr int HOP = FFT_SIZE - CAPSULE_RESPONSE_TAPS;  // new samples per block (1792)
// A stream starts PRE samples before output sample 0, so that the capsule responses see a full
// history from the first output sample on.
constexpr int PRE = CAPSULE_RESPONSE_TAPS;
constexpr int EXT_MAX = 2;

struct Source {
    Eigen::Vector3d direction;
    double gain;       // noise: standard deviation; sine: amplitude
    double frequency;  // Hz, 0 for noise
    uint64_t rng;      // state of the stream's generator
    bool spareValid;   // Box-Muller gives two values per draw
    double spare;
    std::vector<std::complex<float>> spectra;  // [capsule][bin 0..FFT_SIZE/2], em32 output only
};

static uint64_t splitMix(uint64_t *state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double gaussian(Source *s)
{
    if (s->spareValid) {
        s->spareValid = false;
        return s->spare;
    }
    // Uniforms in (0, 1]: 53 random bits.
    const double u1 = ((splitMix(&s->rng) >> 11) + 1.0) / 9007199254740992.0;
    const double u2 = ((splitMix(&s->rng) >> 11) + 1.0) / 9007199254740992.0;
    const double r = std::sqrt(-2.0 * std::log(u1));
    s->spare = r * std::sin(2.0 * M_PI * u2);
    s->spareValid = true;
    return r * std::cos(2.0 * M_PI * u2);
}

// Sample at absolute index i (0 = first output sample); noise streams must be read in order.
static double sourceSample(Source *s, int64_t i)
{
    if (s->frequency > 0.0)
        return s->gain * std::sin(2.0 * M_PI * s->frequency * (double)i / SAMPLE_RATE);
    return s->gain * gaussian(s);
}

static void initStream(Source *s, uint64_t seed, uint64_t streamId)
{
    uint64_t mix = seed ^ (streamId * 0xD1B54A32D192ED03ull);
    s->rng = splitMix(&mix);
    s->spareValid = false;
    s->spare = 0.0;
}

static void prepareSpectra(Source *s)
{
    std::vector<std::vector<double>> response;
    capsuleImpulseResponses(s->direction, &response);
    s->spectra.assign((size_t)EM32_CAPSULES * (FFT_SIZE / 2 + 1), 0.0f);
    std::vector<Cplx> buf(FFT_SIZE);
    for (int m = 0; m < EM32_CAPSULES; m += 2) {
        // Two real responses per transform: capsule m in the real part, m + 1 in the imaginary.
        for (int j = 0; j < FFT_SIZE; j++)
            buf[j] = j < CAPSULE_RESPONSE_TAPS ? Cplx(response[m][j], response[m + 1][j]) : 0.0;
        dftRadix2(buf.data(), FFT_SIZE, -1);
        for (int b = 0; b <= FFT_SIZE / 2; b++) {
            const Cplx z = buf[b], zc = std::conj(buf[(FFT_SIZE - b) % FFT_SIZE]);
            s->spectra[(size_t)m * (FFT_SIZE / 2 + 1) + b] = std::complex<float>(0.5 * (z + zc));
            s->spectra[(size_t)(m + 1) * (FFT_SIZE / 2 + 1) + b] =
                std::complex<float>(Cplx(0.0, -0.5) * (z - zc));
        }
    }
}

static bool parseDouble(const char *text, double *value)
{
    char *end = nullptr;
    errno = 0;
    *value = strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(*value);
}

static bool parseInt(const char *text, long *value)
{
    char *end = nullptr;
    errno = 0;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

static void printUsage()
{
    fputs(USAGE, stdout);
}

#define BAD_ARGUMENTS(...) programBadArguments("velm_scene", __VA_ARGS__)

struct SourceArg {
    double az, el, levelDb, frequency;  // degrees, degrees, dB re full scale, Hz (0: noise)
};

// The command line, checked: a bad one ends the run with its one line.
struct SceneArgs {
    bool eigen;         // em32 capsules rather than an ideal encoding
    int arrayChannels;  // 32, 4 or 9
    double seconds;
    const char *outputPath;
    std::vector<SourceArg> sourceArgs;
    long seed, ext;  // ext: appended transport channels, 0..EXT_MAX
    bool haveDiffuse;
    double diffuseDb;
};

static void parseArguments(int argc, char **argv, SceneArgs *args)
{
    int arrayChannels = 0;
    const bool eigen = strcmp(argv[1], "-eigen") == 0;
    if (eigen)
        arrayChannels = EM32_CAPSULES;
    else if (strcmp(argv[1], "-foa") == 0)
        arrayChannels = 4;
    else if (strcmp(argv[1], "-hoa2") == 0)
        arrayChannels = 9;
    else
        BAD_ARGUMENTS("unknown format %s (-eigen, -foa or -hoa2)", argv[1]);
    double seconds = 0.0;
    if (!parseDouble(argv[2], &seconds) || seconds < 0.0 || seconds > 86400.0)
        BAD_ARGUMENTS("duration %s is not a number of seconds from 0 to 86400", argv[2]);
    const char *outputPath = argv[3];

    std::vector<SourceArg> sourceArgs;
    long seed = 1, ext = 0;
    bool haveSeed = false, haveExt = false, haveDiffuse = false;
    double diffuseDb = 0.0;
    for (int i = 4; i < argc;) {
        const std::string opt = argv[i];
        const bool repeated = (opt == "-seed" && haveSeed) || (opt == "-ext" && haveExt) ||
                              (opt == "-diffuse" && haveDiffuse);
        if (repeated)
            BAD_ARGUMENTS("%s given twice", argv[i]);
        const int values = opt == "-source"                                       ? 4
                           : opt == "-seed" || opt == "-ext" || opt == "-diffuse" ? 1
                                                                                  : 0;
        if (values > 0 && i + values >= argc)
            BAD_ARGUMENTS("%s needs %s", argv[i], values == 4 ? "az el levelDb signal" : "a value");
        if (opt == "-seed") {
            if (!parseInt(argv[i + 1], &seed))
                BAD_ARGUMENTS("-seed %s is not an integer", argv[i + 1]);
            haveSeed = true;
            i += 2;
        } else if (opt == "-ext") {
            if (!parseInt(argv[i + 1], &ext) || ext < 1 || ext > EXT_MAX)
                BAD_ARGUMENTS("-ext takes 1 or 2, not %s", argv[i + 1]);
            haveExt = true;
            i += 2;
        } else if (opt == "-diffuse") {
            if (!parseDouble(argv[i + 1], &diffuseDb))
                BAD_ARGUMENTS("-diffuse level %s is not a number", argv[i + 1]);
            haveDiffuse = true;
            i += 2;
        } else if (opt == "-source") {
            SourceArg a;
            for (int k = 1; k <= 3; k++) {
                double *value = k == 1 ? &a.az : k == 2 ? &a.el : &a.levelDb;
                if (!parseDouble(argv[i + k], value))
                    BAD_ARGUMENTS("-source value %s is not a number", argv[i + k]);
            }
            const std::string signal = argv[i + 4];
            if (signal == "noise") {
                a.frequency = 0.0;
            } else if (signal.compare(0, 5, "sine:") == 0) {
                if (!parseDouble(signal.c_str() + 5, &a.frequency) || a.frequency <= 0.0 ||
                    a.frequency >= 0.5 * SAMPLE_RATE)
                    BAD_ARGUMENTS("-source signal %s: the sine needs 0 < Hz < 24000", argv[i + 4]);
            } else {
                BAD_ARGUMENTS("-source signal %s is neither noise nor sine:<Hz>", argv[i + 4]);
            }
            sourceArgs.push_back(a);
            i += 5;
        } else {
            BAD_ARGUMENTS("unknown option %s", argv[i]);
        }
    }
    args->eigen = eigen;
    args->arrayChannels = arrayChannels;
    args->seconds = seconds;
    args->outputPath = outputPath;
    args->sourceArgs = sourceArgs;
    args->seed = seed;
    args->ext = ext;
    args->haveDiffuse = haveDiffuse;
    args->diffuseDb = diffuseDb;
}

// The plane waves in command-line order, then the diffuse field's directions. Stream ids: sources
// count from 0 in command-line order, diffuse directions from 2^32, so adding one kind never
// changes the other's signals.
static std::vector<Source> buildSources(const SceneArgs *args)
{
    const std::vector<SourceArg> &sourceArgs = args->sourceArgs;
    const long seed = args->seed;
    std::vector<Source> sources;
    for (size_t i = 0; i < sourceArgs.size(); i++) {
        const SourceArg &a = sourceArgs[i];
        Source s;
        s.direction = unitVector(a.az, a.el);
        const double rms = std::pow(10.0, a.levelDb / 20.0);
        s.gain = a.frequency > 0.0 ? rms * std::sqrt(2.0) : rms;
        s.frequency = a.frequency;
        initStream(&s, (uint64_t)seed, i);
        sources.push_back(s);
    }
    if (args->haveDiffuse) {
        const std::vector<Eigen::Vector3d> dirs = fibonacciDirections(DIFFUSE_DIRECTIONS);
        const double gain =
            std::pow(10.0, args->diffuseDb / 20.0) / std::sqrt((double)DIFFUSE_DIRECTIONS);
        for (int d = 0; d < DIFFUSE_DIRECTIONS; d++) {
            Source s;
            s.direction = dirs[d];
            s.gain = gain;
            s.frequency = 0.0;
            initStream(&s, (uint64_t)seed, (1ull << 32) + d);
            sources.push_back(s);
        }
    }
    if (args->eigen)
        for (Source &s : sources)
            prepareSpectra(&s);
    return sources;
}

// The scene's samples written to `out` block by block; false if a write failed. Samples beyond
// full scale are clipped and counted in *saturated, the largest magnitude kept in *largest.
static bool writeScene(const SceneArgs *args, std::vector<Source> &sources, FILE *out,
                       int64_t *saturated, double *largest)
{
    const bool eigen = args->eigen;
    const int arrayChannels = args->arrayChannels;
    const int64_t frames = (int64_t)std::llround(args->seconds * SAMPLE_RATE);
    const int channels = arrayChannels + (int)args->ext;
    const int bins = FFT_SIZE / 2 + 1;

    // Block time tau counts the samples fed to the capsule responses. Input tau is the stream
    // sample at index tau - PRE + lead, and the responses put the centre moment at tap `lead`, so
    // capsule output tau belongs to output sample n = tau - PRE. The ideal encodings and the ext
    // mixes are delayed by `lead` samples to match.
    const int lead = CAPSULE_RESPONSE_LEAD;
    std::vector<std::vector<double>> inputs(sources.size(), std::vector<double>(HOP));
    std::vector<Cplx> first(FFT_SIZE / 2 + 1), second(FFT_SIZE / 2 + 1);
    std::vector<double> direct((size_t)(HOP + lead) * (9 + EXT_MAX), 0.0);  // [row][ACN 0..8, ext]
    std::vector<std::vector<Cplx>> accum(eigen ? EM32_CAPSULES : 0, std::vector<Cplx>(bins));
    std::vector<std::vector<double>> tail(eigen ? EM32_CAPSULES : 0,
                                          std::vector<double>(CAPSULE_RESPONSE_TAPS, 0.0));
    std::vector<Cplx> buf(FFT_SIZE);
    std::vector<int16_t> pcm((size_t)HOP * channels);
    bool ok = true;
    for (int64_t blockStart = 0; blockStart - PRE < frames; blockStart += HOP) {
        // Carry the last `lead` rows of direct encodings into the head of this block.
        memmove(direct.data(), direct.data() + (size_t)HOP * (9 + EXT_MAX),
                sizeof(double) * lead * (9 + EXT_MAX));
        std::fill(direct.begin() + (size_t)lead * (9 + EXT_MAX), direct.end(), 0.0);
        for (auto &a : accum)
            std::fill(a.begin(), a.end(), Cplx(0.0));
        for (size_t i = 0; i < sources.size(); i++) {
            Source &s = sources[i];
            std::vector<double> &input = inputs[i];
            for (int j = 0; j < HOP; j++)
                input[j] = sourceSample(&s, blockStart + j - PRE + lead);
            double y[9];
            sn3dOrder2(s.direction, y);
            const double right = 0.5 * (1.0 - s.direction.y());
            for (int j = 0; j < HOP; j++) {
                double *row = &direct[(size_t)(j + lead) * (9 + EXT_MAX)];
                for (int c = 0; c < 9; c++)
                    row[c] += input[j] * y[c];
                row[9] += input[j];
                row[10] += input[j] * right;
            }
        }
        // Capsule signals: two real sources share one complex transform (first in the real part,
        // second in the imaginary part), then each spectrum is weighted by its capsule responses.
        for (size_t i = 0; eigen && i < sources.size(); i += 2) {
            const bool pair = i + 1 < sources.size();
            for (int j = 0; j < FFT_SIZE; j++)
                buf[j] = j < HOP ? Cplx(inputs[i][j], pair ? inputs[i + 1][j] : 0.0) : 0.0;
            dftRadix2(buf.data(), FFT_SIZE, -1);
            for (int b = 0; b < bins; b++) {
                const Cplx z = buf[b], zc = std::conj(buf[(FFT_SIZE - b) % FFT_SIZE]);
                first[b] = 0.5 * (z + zc);
                second[b] = Cplx(0.0, -0.5) * (z - zc);
            }
            for (int m = 0; m < EM32_CAPSULES; m++) {
                Cplx *acc = accum[m].data();
                for (int q = 0; q < (pair ? 2 : 1); q++) {
                    const std::complex<float> *h = &sources[i + q].spectra[(size_t)m * bins];
                    const Cplx *x = q == 0 ? first.data() : second.data();
                    for (int b = 0; b < bins; b++) {
                        // Written out: std::complex products carry a NaN-recovery branch.
                        const double hr = h[b].real(), hi = h[b].imag();
                        const double xr = x[b].real(), xi = x[b].imag();
                        acc[b] += Cplx(xr * hr - xi * hi, xr * hi + xi * hr);
                    }
                }
            }
        }
        std::vector<std::vector<double>> block(eigen ? EM32_CAPSULES : 0);
        for (int m = 0; m < (int)block.size(); m++) {
            for (int b = 0; b < bins; b++)
                buf[b] = accum[m][b];
            for (int b = 1; b < FFT_SIZE / 2; b++)
                buf[FFT_SIZE - b] = std::conj(accum[m][b]);
            dftRadix2(buf.data(), FFT_SIZE, +1);
            block[m].resize(HOP);
            for (int j = 0; j < HOP; j++)
                block[m][j] =
                    buf[j].real() / FFT_SIZE + (j < CAPSULE_RESPONSE_TAPS ? tail[m][j] : 0.0);
            for (int j = 0; j < CAPSULE_RESPONSE_TAPS; j++)
                tail[m][j] = j + HOP < FFT_SIZE ? buf[j + HOP].real() / FFT_SIZE : 0.0;
        }
        // Rows of `direct` are delayed by `lead`, matching the capsule responses' centre moment.
        int written = 0;
        for (int j = 0; j < HOP; j++) {
            const int64_t n = blockStart + j - PRE;
            if (n < 0 || n >= frames)
                continue;
            const double *row = &direct[(size_t)j * (9 + EXT_MAX)];
            int16_t *dst = &pcm[(size_t)written * channels];
            for (int c = 0; c < channels; c++) {
                const double v =
                    c < arrayChannels ? (eigen ? block[c][j] : row[c]) : row[9 + c - arrayChannels];
                if (std::fabs(v) > 1.0) {
                    (*saturated)++;
                    *largest = std::max(*largest, std::fabs(v));
                }
                dst[c] = floatToInt16Saturate((float)(v * VELM_PCM_SCALE));
            }
            written++;
        }
        ok = ok && pcmWriteWords(out, pcm.data(), (size_t)written * channels);
    }
    return ok;
}

int main(int argc, char **argv)
{
    programAnswerHelpOrVersion(argc, argv, "velm_scene", printUsage);
    if (argc == 1) {
        printUsage();
        return 1;
    }
    if (argc < 4)
        BAD_ARGUMENTS("needs a format, a duration and an output file");
    SceneArgs args;
    parseArguments(argc, argv, &args);
    std::vector<Source> sources = buildSources(&args);
    const char *outputPath = args.outputPath;
    FILE *out = fopen(outputPath, "wb");
    if (!out) {
        fprintf(stderr, "velm_scene: cannot open %s for writing\n", outputPath);
        return 1;
    }
    int64_t saturated = 0;  // output samples beyond full scale, clipped
    double largest = 0.0;
    const bool ok = writeScene(&args, sources, out, &saturated, &largest);
    if (saturated > 0)
        fprintf(stderr, "velm_scene: %lld samples saturated (largest magnitude %.3f)\n",
                (long long)saturated, largest);
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "velm_scene: write to %s failed\n", outputPath);
        return 1;
    }
    return 0;
}
