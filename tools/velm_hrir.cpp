// HRIR designer: the binaural renderer's 32 ear responses (256 taps at 48 kHz) of its 16 virtual
// loudspeakers, from a SOFA SimpleFreeFieldHRIR file, designed for amplitude panning between them.
//
// Design steps:
// 1. Read the set with libmysofa (its raw data: no interpolation, no normalisation), turn the
//    source positions into azimuth/elevation as the file declares them (spherical or Cartesian),
//    add Data.Delay, and resample every measurement to 48 kHz with a Kaiser-windowed sinc (80 zero
//    crossings, beta 12.3, flat to 91 % of the lower Nyquist frequency, 120 dB down from it on;
//    design/lib_resample.cpp), scaled to keep the frequency response. The left ear is the
//    receiver that the lateral measurements reach louder and earlier from the left;
//    ReceiverPosition only decides when the responses cannot.
// 2. Each virtual loudspeaker takes the nearest measured direction, at most 10 degrees away; where
//    a set has none, the response is interpolated from the three (or two) measurements around
//    the direction, each at most 20 degrees away, after aligning their delays.
// 3. Diffuse-field EQ: the mean power response of both ears over all measurements, weighted by
//    solid angle, smoothed over a third octave, held below 200 Hz and above 14 kHz (the set's
//    roll-offs), inverted within +-12 dB of its mean, as a 64-tap minimum-phase filter. It acts on
//    both ears alike, so ILD and ITD are unchanged.
// 4. Alignment for panning (default; -noalign skips it). Summing two loudspeakers' responses whose
//    delays differ by tau notches the sum at odd multiples of 1/(2 tau); with the plain responses
//    a phantom source at +-30 degrees has 11 dB of ILD error at 2 kHz. Above about 1.5 kHz the
//    ear does not follow the fine-structure time difference, so there every response is moved to
//    a common onset (midway between the set's earliest and latest onsets, -20 dB of the peak on
//    an 8x interpolation) by an all-pass whose phase moves from the response's own below 1.25 kHz
//    to the common onset above 2.5 kHz (cos^2 crossover): magnitudes are exact, the ITD below
//    1.25 kHz is the measured one, and the high-band ILD is kept.
// 4a. Interaural phase offsets above the crossover (with the alignment; see interauralOffsets):
//    each loudspeaker's ears get +-45 degrees x its front-back coordinate, which lowers the
//    interaural coherence of the rendered diffuse field from 0.31 to 0.20 on average.
// 4b. Low-band delays for panning (with the alignment; see panningShifts): both ears of each
//    loudspeaker are delayed or advanced alike below the crossover, by a search that lowers the
//    ILD error of panned sources at the set's measured directions (60-degree ring 2.06 -> 1.03 dB
//    on average with the split gain table, 16.3 -> 4.4 dB at worst; phantoms 1.70 -> 1.48 dB).
// 5. One common cut for all 32 responses, 16 samples before the earliest onset, so interaural
//    and inter-direction delays stay; 256 taps with a 32-tap half-Hann fade-out; then the levels
//    the cut took (a weak contralateral ear loses up to 1.4 dB in a third octave) are restored by
//    8 rounds of a smooth 1/6-octave gain and the same window.
// 6. Normalisation: the loudest response (the ipsilateral ear at +-90 degrees) has unit energy,
//    so no virtual loudspeaker raises a broadband signal's power at either ear and a full-scale
//    source clips only if its spectrum sits on a response's peak: the largest gain is +8.5 dB
//    (12.7 kHz, ipsilateral ear at 90 degrees), the frontal response's +3.1 dB (13.6 kHz), the
//    largest tap 0.51. The mean energy of the set is then -5.4 dB, the frontal response at 1 kHz
//    -5.5 dB.
// 7. Response 2 s + j for loudspeaker s and ear j, j = 0 left.
//
// Figures for Debian's MIT KEMAR (normal pinna) set, both designs measured the same way (the tool
// prints them), before the interaural offsets and the low-band delays (4a, 4b; with them the
// phantoms' mean |ILD error| is 1.48 dB, the largest band error 9.2 dB at -120 degrees, the
// mirror images no longer the same): ILD per third octave 500 Hz .. 8 kHz and ITD
// (cross-correlation below 1.25 kHz) of 2-D VBAP phantoms between neighbouring loudspeakers,
// against the measured response at the phantom's own direction; mirror images (-30 for +30,
// ...) give the same figures mirrored.
//   phantom     ILD error at 2 kHz    mean |ILD error| over the bands    ITD error
//               aligned   plain       aligned   plain                    aligned  plain
//   +30, 0       -1.4     +11.0 dB     1.83      3.80 dB                   -5     -4 us
//   +60, 0       -4.3      +0.9 dB     2.17      3.49 dB                  +30    +31 us
//   +120, 0      -8.2      -0.5 dB     1.98      5.02 dB                  +39    +40 us
//   0, +20        0.0       0.0 dB     0.00      0.00 dB                    0      0 us
// Over all phantoms the mean |ILD error| halves, 3.52 -> 1.71 dB, and the largest band error
// falls from 22.0 to 8.25 dB. The median-plane phantom has no ILD in a mirror-symmetric set. At
// +60 and +120 degrees the measured contralateral ear has a notch near 2 kHz that neither
// neighbour has: the plain comb happens to land on it, and no panning of the two can make it.
// At the loudspeakers themselves both designs keep the measured ILD within 0.61 dB in every band
// and the ITD within 15 us.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <mysofa.h>

#include "data_file.h"
#include "file_guard.h"
#include "float_to_int.h"
#include "lib_dft.h"
#include "lib_hrir_measure.h"
#include "program_info.h"
#include "lib_vbap.h"
#include "lib_resample.h"

typedef std::complex<double> Cplx;

static const char *USAGE =
    "usage: velm_hrir [-noalign] sofaFile outputFile\n"
    "  sofaFile: SOFA SimpleFreeFieldHRIR file, any sample rate and length\n"
    "  outputFile: 32 responses x 256 taps, little-endian 32-bit floats, response 2 s + ear\n"
    "  -noalign: keep every response's own delay at all frequencies (default: responses\n"
    "            aligned in time above 1.25-2.5 kHz, for panning)\n";

constexpr double RATE = VELM_SAMPLE_RATE;
constexpr int TAPS = DATA_HRIR_TAPS;
constexpr int RESPONSES = DATA_HRIR_RESPONSES;
constexpr double MAX_DISTANCE = 10.0;  // degrees between a virtual loudspeaker and its measurement
constexpr int MAX_TAPS = 4096;         // longest measured response accepted, at 48 kHz (85 ms)
// Angles between directions come from float positions (Cartesian ones through atan2) and acos,
// off by up to a few 1e-6 degrees (10.0000002 for a point 10 degrees away): a measurement exactly
// at a limit must not fall outside it.
constexpr double DISTANCE_TOLERANCE = 1e-3;
// Without a measurement within MAX_DISTANCE, the three measurements around a virtual loudspeaker
// must each lie within this many degrees of it. Their delays are aligned before they are mixed,
// so the ITD and the broadband ILD come out between theirs; what cannot be interpolated is the
// fine spectral detail of the pinna, which changes within 10-20 degrees. Measured on the MIT
// KEMAR set with holes of 11, 15 and 19 degrees around all 16 loudspeakers, against the removed
// measurements: mean |ILD error| 0.76, 1.43 and 0.92 dB, ITD errors up to 14, 28 and 38 us (the
// nearest measurement 6-10 degrees away, as the rule above takes it, gives 1.90 dB and 116 us).
// Twice the nearest-point limit fills the holes of usual grids (15-degree steps, a missing
// point, a pole cap) and refuses what would be a guess.
constexpr double INTERPOLATION_DISTANCE = 20.0;
// The densest public sets hold about 16,000 directions (a 2-degree full-sphere grid); above this
// a file is refused before this program allocates anything for it (what the SOFA reader cannot
// allocate is "out of memory").
constexpr unsigned MAX_MEASUREMENTS = 50000;
// A damaged file can make the SOFA reader loop for ever. It reads about 13 MB of a SOFA file per
// second of processor time (0.09 s for the 1.2 MB MIT KEMAR set), so this bound, in processor
// time (a loaded machine does not bring it closer), is 10 times what any intact file needs.
constexpr double LOAD_SECONDS = 3.0;
constexpr double LOAD_SECONDS_PER_MB = 1.0;

[[gnu::format(printf, 1, 2)]] [[noreturn]] static void fail(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "velm_hrir: ");
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    exit(1);
}

[[gnu::format(printf, 1, 2)]] static void warn(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "velm_hrir: warning: ");
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

// Any allocation that fails, in this program or in the SOFA reader.
[[noreturn]] static void outOfMemory()
{
    fputs("velm_hrir: out of memory\n", stderr);
    exit(1);
}

// ---------------------------------------------------------------------------------------------
// Reading the SOFA file

// All measurements at 48 kHz in the listener frame, ears ordered left, right.
struct HrirSet {
    int count;                       // measurements
    int taps;                        // samples per response at 48 kHz
    int fftSize;                     // design transform length, see designSize
    std::vector<double> directions;  // [measurement][azimuth, elevation], degrees
    std::vector<double> ir;          // [measurement][ear][tap]; after the count measurements,
                                     // responses interpolated for virtual loudspeakers
};

static const char *attribute(struct MYSOFA_ATTRIBUTE *list, const char *name)
{
    for (; list; list = list->next)
        if (list->name && strcmp(list->name, name) == 0)
            return list->value ? list->value : "";
    return "";
}

static bool isCartesian(const struct MYSOFA_ARRAY *array)
{
    return strncmp(attribute(array->attributes, "Type"), "cartesian", 9) == 0;
}

// The load under a processor-time limit: the handler can only use async-signal-safe calls, so
// its line is written beforehand.
static char loadTimeoutLine[4352];
static size_t loadTimeoutLength;

static void loadTimedOut(int)
{
    const ssize_t written = write(STDERR_FILENO, loadTimeoutLine, loadTimeoutLength);
    (void)written;
    _exit(1);
}

static struct MYSOFA_HRTF *loadWithinLimit(const char *path, off_t bytes, int *err)
{
    const double seconds = LOAD_SECONDS + LOAD_SECONDS_PER_MB * (double)bytes / 1e6;
    const int length = snprintf(loadTimeoutLine, sizeof loadTimeoutLine,
                                "velm_hrir: %s was not read within %.0f s of processor time: the "
                                "file is damaged\n",
                                path, seconds);
    loadTimeoutLength =
        length < (int)sizeof loadTimeoutLine ? (size_t)length : sizeof loadTimeoutLine - 1;
    signal(SIGPROF, loadTimedOut);
    struct itimerval limit = {};
    limit.it_value.tv_sec = (time_t)seconds;
    limit.it_value.tv_usec = (suseconds_t)((seconds - std::floor(seconds)) * 1e6);
    setitimer(ITIMER_PROF, &limit, nullptr);
    struct MYSOFA_HRTF *hrtf = mysofa_load(path, err);
    const struct itimerval off = {};
    setitimer(ITIMER_PROF, &off, nullptr);
    signal(SIGPROF, SIG_DFL);
    return hrtf;
}

// A variable's dimensions as the file names them ("M,R,N"), spelled "(M, R, N)" into text.
static const char *dimensions(const struct MYSOFA_ARRAY *array, char *text, size_t size)
{
    const char *list = attribute(array->attributes, "DIMENSION_LIST");
    size_t n = 0;
    if (n + 1 < size)
        text[n++] = '(';
    for (; *list && n + 3 < size; list++) {
        text[n++] = *list;
        if (*list == ',')
            text[n++] = ' ';
    }
    if (n + 1 < size)
        text[n++] = ')';
    text[n] = '\0';
    return text;
}

// Which receiver is the left ear, from the responses themselves (file order [measurement]
// [receiver][tap], 48 kHz): a source off to one side reaches the ear on its side louder and
// earlier. Averaged over the measurements at least 30 degrees off the median plane, with the
// sign of their side: receiver 0's level over receiver 1's (dB) and receiver 1's onset minus
// receiver 0's (samples at 48 kHz, onset at -20 dB of the peak). Returns 0 or 1, or -1 when the
// responses do not tell (no lateral measurements, cues too small, or level and delay disagree).
constexpr double LATERAL_MIN = 0.5;      // |sin(azimuth) cos(elevation)| of a lateral source
constexpr double EAR_LEVEL_DB = 1.0;     // a real head: 8-15 dB there
constexpr double EAR_DELAY_SAMPLES = 1;  // a real head: 15-30 samples there

static double onsetSample(const double *x, int taps)
{
    double peak = 0.0;
    for (int n = 0; n < taps; n++)
        peak = std::fmax(peak, std::fabs(x[n]));
    for (int n = 0; n < taps; n++)
        if (std::fabs(x[n]) >= 0.1 * peak)
            return n;
    return 0.0;
}

static int leftEarFromResponses(const HrirSet *set, double *levelDb, double *delaySamples)
{
    double level = 0.0, delay = 0.0;
    int lateral = 0;
    for (int d = 0; d < set->count; d++) {
        double u[3];
        hrirUnitVector(set->directions[2 * d], set->directions[2 * d + 1], u);
        if (std::fabs(u[1]) < LATERAL_MIN)
            continue;
        const double side = u[1] > 0.0 ? 1.0 : -1.0;
        const double *x[2] = {&set->ir[(size_t)2 * d * set->taps],
                              &set->ir[((size_t)2 * d + 1) * set->taps]};
        double energy[2] = {0.0, 0.0};
        for (int j = 0; j < 2; j++)
            for (int n = 0; n < set->taps; n++)
                energy[j] += x[j][n] * x[j][n];
        if (!(energy[0] > 0.0 && energy[1] > 0.0))
            continue;
        level += side * 10.0 * std::log10(energy[0] / energy[1]);
        delay += side * (onsetSample(x[1], set->taps) - onsetSample(x[0], set->taps));
        lateral++;
    }
    *levelDb = lateral ? level / lateral : 0.0;
    *delaySamples = lateral ? delay / lateral : 0.0;
    const int byLevel = *levelDb >= EAR_LEVEL_DB ? 0 : *levelDb <= -EAR_LEVEL_DB ? 1 : -1;
    const int byDelay = *delaySamples >= EAR_DELAY_SAMPLES    ? 0
                        : *delaySamples <= -EAR_DELAY_SAMPLES ? 1
                                                              : -1;
    if (byLevel >= 0 && byDelay >= 0)
        return byLevel == byDelay ? byLevel : -1;
    return byLevel >= 0 ? byLevel : byDelay;
}

// The left receiver by ReceiverPosition (+y), -1 without two distinct positions.
static int leftEarFromPositions(const struct MYSOFA_HRTF *hrtf)
{
    if (hrtf->ReceiverPosition.elements < 6)
        return -1;
    const float *p = hrtf->ReceiverPosition.values;
    double y0 = p[1], y1 = p[4];
    if (!isCartesian(&hrtf->ReceiverPosition)) {
        y0 = p[2] * std::cos(p[1] * M_PI / 180.0) * std::sin(p[0] * M_PI / 180.0);
        y1 = p[5] * std::cos(p[4] * M_PI / 180.0) * std::sin(p[3] * M_PI / 180.0);
    }
    return y0 > y1 ? 0 : y1 > y0 ? 1 : -1;
}

static void loadSofa(const char *path, HrirSet *set)
{
    struct stat status;
    FILE *probe = fopen(path, "rb");
    if (!probe)
        fail("cannot open %s: %s", path, strerror(errno));
    const off_t bytes = fstat(fileno(probe), &status) == 0 ? status.st_size : 0;
    fclose(probe);
    int err = 0;
    errno = 0;
    struct MYSOFA_HRTF *hrtf = loadWithinLimit(path, bytes, &err);
    // The reader reports some failed allocations as a format error; malloc's errno tells.
    if (!hrtf && (err == MYSOFA_NO_MEMORY || errno == ENOMEM))
        outOfMemory();
    if (!hrtf)
        fail("%s is not a readable SOFA file%s", path,
             err == MYSOFA_INVALID_FORMAT ? "" : " (damaged or unsupported)");
    const char *convention = attribute(hrtf->attributes, "SOFAConventions");
    if (strcmp(convention, "SimpleFreeFieldHRIR") != 0)
        fail("%s follows the SOFA convention \"%s\", not SimpleFreeFieldHRIR", path, convention);
    if (strcmp(attribute(hrtf->attributes, "DataType"), "FIR") != 0)
        fail("%s does not hold FIR data", path);
    if (hrtf->M > MAX_MEASUREMENTS)
        fail("%s holds %u measurements, more than the %u accepted", path, hrtf->M,
             MAX_MEASUREMENTS);
    // An array stored in another order with the same element count would be read scrambled.
    // (Files without dimension names are held to the element counts below.)
    char text[64];
    const char *irDims = attribute(hrtf->DataIR.attributes, "DIMENSION_LIST");
    if (*irDims && strcmp(irDims, "M,R,N") != 0)
        fail("%s: Data.IR has dimensions %s, not (M, R, N)", path,
             dimensions(&hrtf->DataIR, text, sizeof text));
    const char *sourceDims = attribute(hrtf->SourcePosition.attributes, "DIMENSION_LIST");
    const bool oneSource = strcmp(sourceDims, "I,C") == 0;
    if (*sourceDims && !oneSource && strcmp(sourceDims, "M,C") != 0)
        fail("%s: SourcePosition has dimensions %s, not (M, C) or (I, C)", path,
             dimensions(&hrtf->SourcePosition, text, sizeof text));
    const int m = (int)hrtf->M, r = (int)hrtf->R, n = (int)hrtf->N;
    if (m < 1 || r != 2 || n < 1 || hrtf->C != 3 || hrtf->DataIR.elements != (size_t)m * r * n ||
        hrtf->SourcePosition.elements != (oneSource ? 3 : (size_t)m * 3) ||
        hrtf->DataSamplingRate.elements < 1)
        fail("%s: %s", path,
             "unexpected dimensions (needs 2 receivers and one source position per measurement)");
    const double inRate = hrtf->DataSamplingRate.values[0];
    if (!(inRate >= 8000.0 && inRate <= 384000.0))
        fail("%s: unusable sampling rate", path);

    set->count = m;
    set->directions.resize((size_t)2 * m);
    const bool cartesian = isCartesian(&hrtf->SourcePosition);
    for (int d = 0; d < m; d++) {
        const float *p = hrtf->SourcePosition.values + (oneSource ? 0 : 3 * d);
        double az = p[0], el = p[1];
        if (cartesian) {
            az = std::atan2(p[1], p[0]) * 180.0 / M_PI;
            el = std::atan2(p[2], std::hypot(p[0], p[1])) * 180.0 / M_PI;
        }
        az = std::fmod(az, 360.0);
        if (az > 180.0)
            az -= 360.0;
        if (az <= -180.0)
            az += 360.0;
        set->directions[2 * d] = az;
        set->directions[2 * d + 1] = el;
    }

    // Delays in input samples, one per receiver or one per measurement and receiver; a common
    // shift keeps them non-negative.
    std::vector<double> delay((size_t)2 * m, 0.0);
    const unsigned delays = hrtf->DataDelay.elements;
    if (delays == 2 || delays == (unsigned)(2 * m)) {
        for (int d = 0; d < m; d++)
            for (int j = 0; j < 2; j++)
                delay[2 * d + j] = hrtf->DataDelay.values[delays == 2 ? j : 2 * d + j];
    }
    double minDelay = 0.0, maxDelay = 0.0;
    for (double v : delay) {
        if (!std::isfinite(v))
            fail("%s: %s", path, "non-finite delays");
        minDelay = std::fmin(minDelay, v);
        maxDelay = std::fmax(maxDelay, v);
    }
    for (unsigned i = 0; i < hrtf->DataIR.elements; i++)
        if (!std::isfinite(hrtf->DataIR.values[i]))
            fail("%s: %s", path, "non-finite impulse response values");

    Resampler resampler;
    resamplerBuild(inRate, RATE, &resampler);
    // The resampled responses start lead samples before the file's first one, so that the
    // kernel's ringing ahead of an onset near the start is kept: a common delay of whole samples.
    const int lead = floatToIntCeil((float)(resampler.half * resampler.ratio));
    const double length = (n + maxDelay - minDelay + resampler.half) * resampler.ratio + lead;
    if (length > MAX_TAPS)
        fail("%s: responses longer than %s at 48 kHz", path, "4096 samples");
    const int taps = floatToIntCeil((float)length) + 1;
    set->taps = taps;
    for (double &v : delay)
        v += lead / resampler.ratio - minDelay;
    // Room for the responses interpolated for virtual loudspeakers, see selectMeasurements.
    set->ir.reserve((size_t)(m + HRIR_SPEAKERS) * 2 * taps);
    set->directions.reserve((size_t)2 * (m + HRIR_SPEAKERS));
    set->ir.assign((size_t)m * 2 * taps, 0.0);
    resampleAll(&resampler, hrtf->DataIR.values, n, delay.data(), 2 * m, set->ir.data(), taps);

    // Receiver 0 is the left ear (+y) in SOFA's convention, but sets written with the wrong sign
    // of ReceiverPosition exist; the responses decide.
    double levelDb, delaySamples;
    const int byResponses = leftEarFromResponses(set, &levelDb, &delaySamples);
    const int byPositions = leftEarFromPositions(hrtf);
    if (byResponses >= 0 && byPositions >= 0 && byResponses != byPositions)
        warn(
            "%s: ReceiverPosition puts the left ear at receiver %d, but its lateral measurements "
            "reach receiver %d %.1f dB louder and %.0f us earlier from the left: taking receiver "
            "%d as the left ear",
            path, byPositions, byResponses, std::fabs(levelDb),
            std::fabs(delaySamples) / RATE * 1e6, byResponses);
    const int leftReceiver = byResponses >= 0 ? byResponses : byPositions >= 0 ? byPositions : 0;
    if (leftReceiver == 1)
        for (int d = 0; d < m; d++)
            std::swap_ranges(set->ir.begin() + (ptrdiff_t)2 * d * taps,
                             set->ir.begin() + (ptrdiff_t)(2 * d + 1) * taps,
                             set->ir.begin() + (ptrdiff_t)(2 * d + 1) * taps);
    mysofa_free(hrtf);
}

// ---------------------------------------------------------------------------------------------
// Design

constexpr int EQ_TAPS = 64;            // diffuse-field EQ filter, minimum phase
constexpr int EQ_FADE = 16;            // its half-Hann fade-out
constexpr double EQ_LOW = 200.0;       // Hz: the EQ holds its value below (measurement roll-off)
constexpr double EQ_HIGH = 14000.0;    // Hz: and above (the measurement loudspeaker's roll-off)
constexpr double EQ_LIMIT_DB = 12.0;   // largest boost or cut against the EQ's mean level
constexpr int COVER_POINTS = 8192;     // sphere sample for the measurements' solid angles
constexpr double COVER_RADIUS = 15.0;  // degrees: points farther from all measurements count nil
constexpr double ONSET_DB = -20.0;     // onset: first sample within this of the response's peak
constexpr int ONSET_UPSAMPLE = 8;      // fractional onsets on an 8x band-limited interpolation
constexpr double ALIGN_LOW = 1250.0;   // Hz: below, every response keeps its own phase;
constexpr double ALIGN_HIGH = 2500.0;  // Hz: above, its onset is moved to the set's reference
constexpr double IPD_LOW = 1250.0;     // Hz: every response keeps its interaural phase below,
constexpr double IPD_HIGH = 2500.0;    // Hz: and carries its interaural offset above
constexpr double IPD_OFFSET = 0.5 * M_PI;  // radians between the ears, see interauralOffsets
constexpr int PAD = 128;                   // samples of room before the measured responses
constexpr int LEAD_IN = 16;                // samples kept before the earliest onset of the set
constexpr int FADE = 32;                   // half-Hann fade-out over the last kept taps
constexpr int FIT_ITERATIONS = 8;          // level restoration after the cut to TAPS
constexpr double FIT_OCTAVES = 1.0 / 6.0;
constexpr double FIT_STEP_DB = 3.0;  // largest level correction per iteration and bin

// Transform length of the design: a power of two holding the padded, equalised responses twice
// over, so that neither the EQ nor the alignment's moves wrap around.
static int designSize(int taps)
{
    int size = 2048;
    while (size < 2 * (PAD + taps + EQ_TAPS))
        size *= 2;
    return size;
}

// Unscaled transforms. The inverse goes through the forward one (conjugated in and out), so that
// alternating forward and inverse calls of one size reuse the transform's cached twiddles.
static void fft(std::vector<Cplx> *x, int sign)
{
    if (sign > 0)
        for (Cplx &v : *x)
            v = std::conj(v);
    dftRadix2(x->data(), (int)x->size(), -1);
    if (sign > 0)
        for (Cplx &v : *x)
            v = std::conj(v);
}

static void fftOf(const double *x, int n, int size, std::vector<Cplx> *out)
{
    out->assign(size, 0.0);
    for (int i = 0; i < n && i < size; i++)
        (*out)[i] = x[i];
    fft(out, -1);
}

static double hertz(int k, int size)
{
    return k * RATE / size;
}

static int bin(double f, int size)
{
    return floatToIntRound((float)(f / RATE * size));
}

// Interpolation for a virtual loudspeaker that no measurement is near: the three measurements
// whose spherical triangle holds the direction (or two, when it lies on the arc between them),
// weighted by their barycentric (VBAP) gains, which reproduce the direction's unit vector; of all
// such, the one whose farthest measurement is nearest. Time-domain mixing of responses with
// different delays would comb their sum, so each ear's responses are first aligned on the one
// with the largest weight (the lag of their cross-correlation peak, parabolically refined),
// mixed, and then delayed by the weighted mean of their lags: the interpolated onset, and with it
// the ITD, lies between the measured ones. The moves are a few samples, well inside the
// resampler's lead before every response, so nothing wraps around the transform.
struct Triangle {
    int count;  // 3, or 2 for an arc
    int vertex[3];
    double weight[3];
    double farthest;  // degrees from the direction to the farthest vertex
};

// The candidates: the nearest few in each of SECTORS directions around the loudspeaker (on its
// tangent plane), so that a hole off to one side of a dense set still leaves measurements on
// every side to choose from.
constexpr int SECTORS = 12;
constexpr int PER_SECTOR = 3;

static bool surroundingTriangle(const HrirSet *set, double azimuth, double elevation,
                                Triangle *best)
{
    auto cross = [](const double *a, const double *b, double *c) {
        c[0] = a[1] * b[2] - a[2] * b[1];
        c[1] = a[2] * b[0] - a[0] * b[2];
        c[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double *a, const double *b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    double t[3], e1[3], e2[3];
    hrirUnitVector(azimuth, elevation, t);
    const double pole[3] = {0.0, 0.0, 1.0}, front[3] = {1.0, 0.0, 0.0};
    cross(t, std::fabs(t[2]) > 0.9 ? front : pole, e1);
    const double norm = std::sqrt(dot(e1, e1));
    for (double &v : e1)
        v /= norm;
    cross(t, e1, e2);

    std::vector<std::pair<double, int>> near;
    for (int d = 0; d < set->count; d++) {
        const double distance = hrirAngleBetween(set->directions[2 * d], set->directions[2 * d + 1],
                                                 azimuth, elevation);
        if (distance <= INTERPOLATION_DISTANCE + DISTANCE_TOLERANCE)
            near.push_back({distance, d});
    }
    std::sort(near.begin(), near.end());
    int inSector[SECTORS] = {};
    std::vector<double> u;
    std::vector<std::pair<double, int>> kept;
    for (const std::pair<double, int> &candidate : near) {
        double p[3];
        hrirUnitVector(set->directions[2 * candidate.second],
                       set->directions[2 * candidate.second + 1], p);
        const double angle = std::atan2(dot(p, e2), dot(p, e1));  // -pi .. pi
        const int sector = std::min(
            SECTORS - 1, floatToIntFloor((float)((angle + M_PI) / (2.0 * M_PI) * SECTORS)));
        if (inSector[sector] == PER_SECTOR)
            continue;
        inSector[sector]++;
        kept.push_back(candidate);
        u.insert(u.end(), p, p + 3);
    }
    near = kept;
    const int count = (int)near.size();
    bool found = false;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            for (int k = j + 1; k < count; k++) {
                const double *a = &u[3 * i], *b = &u[3 * j], *c = &u[3 * k];
                double bc[3], ca[3], ab[3];
                cross(b, c, bc);
                cross(c, a, ca);
                cross(a, b, ab);
                const double det = dot(a, bc);
                if (std::fabs(det) < 1e-9)
                    continue;
                // t = g0 a + g1 b + g2 c (Cramer's rule); inside when no gain is negative.
                const double g[3] = {dot(t, bc) / det, dot(t, ca) / det, dot(t, ab) / det};
                if (g[0] < -1e-9 || g[1] < -1e-9 || g[2] < -1e-9)
                    continue;
                const double farthest = near[k].first;  // the candidates are sorted
                if (found && farthest >= best->farthest)
                    continue;
                const double sum = g[0] + g[1] + g[2];
                const int index[3] = {i, j, k};
                for (int v = 0; v < 3; v++) {
                    best->vertex[v] = near[index[v]].second;
                    best->weight[v] = std::fmax(g[v], 0.0) / sum;
                }
                best->count = 3;
                best->farthest = farthest;
                found = true;
            }
    // Arcs: the direction within DISTANCE_TOLERANCE of the great circle through two measurements,
    // between them.
    const double arcTolerance = std::sin(DISTANCE_TOLERANCE * M_PI / 180.0);
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++) {
            const double *a = &u[3 * i], *b = &u[3 * j];
            double normal[3];
            cross(a, b, normal);
            const double length = std::sqrt(dot(normal, normal));
            if (length < 1e-9 || std::fabs(dot(t, normal)) > arcTolerance * length)
                continue;
            const double ab = dot(a, b), ta = dot(t, a), tb = dot(t, b), det = 1.0 - ab * ab;
            const double g[2] = {(ta - ab * tb) / det, (tb - ab * ta) / det};
            if (g[0] < -1e-9 || g[1] < -1e-9 || (found && near[j].first >= best->farthest))
                continue;
            const int index[2] = {i, j};
            for (int v = 0; v < 2; v++) {
                best->vertex[v] = near[index[v]].second;
                best->weight[v] = std::fmax(g[v], 0.0) / (g[0] + g[1]);
            }
            best->count = 2;
            best->farthest = near[j].first;
            found = true;
        }
    return found;
}

// Appends the interpolated response pair of the triangle's direction to set->ir and its
// direction to set->directions (after the count measurements); returns its index.
static int appendInterpolated(HrirSet *set, const Triangle *triangle, double azimuth,
                              double elevation)
{
    const int taps = set->taps, size = designSize(taps), half = size / 2;
    const int count = triangle->count;
    int reference = 0;
    for (int v = 1; v < count; v++)
        if (triangle->weight[v] > triangle->weight[reference])
            reference = v;
    const size_t at = set->ir.size();
    set->ir.resize(at + (size_t)2 * taps, 0.0);
    std::vector<Cplx> x[3], mix(size), c(size);
    for (int j = 0; j < 2; j++) {
        for (int v = 0; v < count; v++)
            fftOf(&set->ir[((size_t)triangle->vertex[v] * 2 + j) * taps], taps, size, &x[v]);
        double lag[3] = {0.0, 0.0, 0.0}, meanLag = 0.0;
        for (int v = 0; v < count; v++) {
            if (v != reference) {
                for (int k = 0; k < size; k++)
                    c[k] = x[v][k] * std::conj(x[reference][k]);
                fft(&c, +1);
                int peak = 0;
                for (int n = 1; n < size; n++)
                    if (c[n].real() > c[peak].real())
                        peak = n;
                const double before = c[(peak + size - 1) % size].real(), at0 = c[peak].real(),
                             after = c[(peak + 1) % size].real();
                const double curve = before - 2.0 * at0 + after;
                lag[v] = (peak > half ? peak - size : peak) +
                         (curve < 0.0 ? 0.5 * (before - after) / curve : 0.0);
            }
            meanLag += triangle->weight[v] * lag[v];
        }
        for (int k = 0; k <= half; k++) {
            mix[k] = 0.0;
            for (int v = 0; v < count; v++)
                mix[k] += triangle->weight[v] * x[v][k] *
                          std::polar(1.0, 2.0 * M_PI * k * (lag[v] - meanLag) / size);
            if (k == half)
                mix[k] = mix[k].real();
            if (k > 0 && k < half)
                mix[size - k] = std::conj(mix[k]);
        }
        fft(&mix, +1);
        for (int n = 0; n < taps; n++)
            set->ir[at + (size_t)j * taps + n] = mix[n].real() / size;
    }
    set->directions.push_back(azimuth);
    set->directions.push_back(elevation);
    return (int)(at / (2 * (size_t)taps));
}

// Nearest measurement of every virtual loudspeaker, printed with its distance from the nominal
// direction, or the response interpolated where none is within MAX_DISTANCE.
static void selectMeasurements(HrirSet *set, const char *path, int chosen[HRIR_SPEAKERS])
{
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        const double az = hrirSpeakerDirections[s][0], el = hrirSpeakerDirections[s][1];
        double distance;
        chosen[s] = hrirNearestDirection(set->directions.data(), set->count, az, el, &distance);
        if (distance <= MAX_DISTANCE + DISTANCE_TOLERANCE) {
            printf("loudspeaker %2d (%4.0f, %3.0f): measured (%7.2f, %6.2f), %.2f degrees away\n",
                   s, az, el, set->directions[2 * chosen[s]], set->directions[2 * chosen[s] + 1],
                   distance);
            continue;
        }
        Triangle triangle = {};
        if (!surroundingTriangle(set, az, el, &triangle))
            fail(
                "%s: no measurement within %.0f degrees of virtual loudspeaker %d (azimuth %.0f, "
                "elevation %.0f), the nearest is %.1f degrees away; the set must have one there, "
                "or three around it within %.0f degrees",
                path, MAX_DISTANCE, s, az, el, distance, INTERPOLATION_DISTANCE);
        warn(
            "%s: no measurement within %.0f degrees of virtual loudspeaker %d (azimuth %.0f, "
            "elevation %.0f), the nearest is %.1f degrees away: interpolated from the %d "
            "measurements around it",
            path, MAX_DISTANCE, s, az, el, distance, triangle.count);
        chosen[s] = appendInterpolated(set, &triangle, az, el);
        printf("loudspeaker %2d (%4.0f, %3.0f): interpolated", s, az, el);
        for (int v = 0; v < triangle.count; v++) {
            const int d = triangle.vertex[v];
            printf("%s %.2f x (%.2f, %.2f)", v ? "," : " from", triangle.weight[v],
                   set->directions[2 * d], set->directions[2 * d + 1]);
        }
        printf(", nearest %.2f degrees away\n", distance);
    }
}

// Solid angle of each measurement (relative), from the share of a near-uniform sphere sample
// (Fibonacci lattice) nearest to it; parts of the sphere with no measurement nearby count for
// nothing, so that a missing cap does not inflate its neighbours.
static void solidAngles(const HrirSet *set, std::vector<double> *weight)
{
    std::vector<double> u((size_t)3 * set->count);
    for (int d = 0; d < set->count; d++)
        hrirUnitVector(set->directions[2 * d], set->directions[2 * d + 1], &u[3 * d]);
    weight->assign(set->count, 0.0);
    const double cover = std::cos(COVER_RADIUS * M_PI / 180.0);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < COVER_POINTS; i++) {
        const double z = 1.0 - (2.0 * i + 1.0) / COVER_POINTS;
        const double rho = std::sqrt(1.0 - z * z);
        const double p[3] = {rho * std::cos(golden * i), rho * std::sin(golden * i), z};
        int best = 0;
        double bestDot = -2.0;
        for (int d = 0; d < set->count; d++) {
            const double dot = p[0] * u[3 * d] + p[1] * u[3 * d + 1] + p[2] * u[3 * d + 2];
            if (dot > bestDot) {
                bestDot = dot;
                best = d;
            }
        }
        if (bestDot >= cover)
            (*weight)[best] += 1.0;
    }
}

// Mean of the power response p (bins 0 .. size / 2) over the given fraction of an octave around
// each bin, through a running sum; outside EQ_LOW .. EQ_HIGH the value at the nearer limit holds.
static void smoothPower(const std::vector<double> &p, int size, double octaves,
                        std::vector<double> *smooth)
{
    const int half = size / 2;
    std::vector<double> sum(half + 2, 0.0);
    for (int k = 0; k <= half; k++)
        sum[k + 1] = sum[k] + p[k];
    smooth->assign(half + 1, 0.0);
    for (int k = 0; k <= half; k++) {
        const double f = std::fmin(std::fmax(hertz(k, size), EQ_LOW), EQ_HIGH);
        int lo = floatToIntCeil((float)(f * std::pow(2.0, -0.5 * octaves) / RATE * size));
        int hi = floatToIntFloor((float)(f * std::pow(2.0, 0.5 * octaves) / RATE * size));
        if (hi < lo)
            hi = lo;
        if (hi > half)
            hi = half;
        (*smooth)[k] = (sum[hi + 1] - sum[lo]) / (hi + 1 - lo);
    }
}

// Diffuse-field EQ: the solid-angle-weighted mean power response of both ears over all
// measurements, smoothed over a third octave, held outside EQ_LOW .. EQ_HIGH, inverted, limited
// to +-EQ_LIMIT_DB around its mean level (in dB over log frequency), and made a short
// minimum-phase filter. Its scale is arbitrary; the set is normalised at the end. power gets the
// smoothed mean power response per bin 0 .. size / 2.
static void diffuseFieldEq(const HrirSet *set, double eq[EQ_TAPS], std::vector<double> *power)
{
    const int size = set->fftSize, half = size / 2;
    std::vector<double> weight;
    solidAngles(set, &weight);
    std::vector<double> p(half + 1, 0.0);
    double total = 0.0;
    std::vector<Cplx> x;
    for (int d = 0; d < set->count; d++) {
        if (weight[d] == 0.0)
            continue;
        total += 2.0 * weight[d];
        for (int j = 0; j < 2; j++) {
            fftOf(&set->ir[((size_t)d * 2 + j) * set->taps], set->taps, size, &x);
            for (int k = 0; k <= half; k++)
                p[k] += weight[d] * std::norm(x[k]);
        }
    }
    for (double &v : p)
        v /= total;
    smoothPower(p, size, 1.0 / 3.0, power);

    double mean = 0.0, span = 0.0;
    for (int k = 1; k <= half; k++) {
        if (hertz(k, size) >= EQ_LOW && hertz(k, size) <= EQ_HIGH) {
            mean += -10.0 * std::log10((*power)[k]) / k;
            span += 1.0 / k;
        }
    }
    mean /= span;
    // Inverse magnitude in dB within the limits; the real cepstrum folded onto positive
    // quefrencies gives the minimum-phase response of that magnitude.
    std::vector<Cplx> c(size, 0.0);
    for (int k = 0; k <= half; k++) {
        double db = -10.0 * std::log10((*power)[k]);
        db = std::fmin(std::fmax(db, mean - EQ_LIMIT_DB), mean + EQ_LIMIT_DB);
        c[k] = db / 20.0 * std::log(10.0);
        if (k > 0 && k < half)
            c[size - k] = c[k];
    }
    fft(&c, +1);
    for (int n = 0; n < size; n++)
        c[n] = c[n].real() / size;
    for (int n = 1; n < half; n++) {
        c[n] *= 2.0;
        c[size - n] = 0.0;
    }
    fft(&c, -1);
    for (int k = 0; k < size; k++)
        c[k] = std::exp(c[k]);
    fft(&c, +1);
    for (int n = 0; n < EQ_TAPS; n++) {
        double w = 1.0;
        if (n >= EQ_TAPS - EQ_FADE)
            w = 0.5 * (1.0 + std::cos(M_PI * (n - (EQ_TAPS - EQ_FADE) + 1) / (EQ_FADE + 1)));
        eq[n] = c[n].real() / size * w;
    }
}

// First sample (fractional, on a band-limited interpolation) at which |h| comes within
// ONSET_DB of its peak.
static double onsetTime(const std::vector<Cplx> &spectrum)
{
    const int size = (int)spectrum.size(), up = size * ONSET_UPSAMPLE;
    std::vector<Cplx> x(up, 0.0);
    for (int k = 0; k < size / 2; k++) {
        x[k] = spectrum[k];
        if (k > 0)
            x[up - k] = spectrum[size - k];
    }
    fft(&x, +1);
    double peak = 0.0;
    for (int n = 0; n < up; n++)
        peak = std::fmax(peak, std::fabs(x[n].real()));
    const double threshold = peak * std::pow(10.0, ONSET_DB / 20.0);
    for (int n = 0; n < up; n++)
        if (std::fabs(x[n].real()) >= threshold)
            return (double)n / ONSET_UPSAMPLE;
    return 0.0;
}

// Weight of a response's own phase at w (rad/sample): 1 below ALIGN_LOW, 0 above ALIGN_HIGH,
// cos^2 of the position in the transition between. keptIntegral is its integral from 0 to w.
static double keepWeight(double w)
{
    const double lo = 2.0 * M_PI * ALIGN_LOW / RATE, hi = 2.0 * M_PI * ALIGN_HIGH / RATE;
    if (w <= lo)
        return 1.0;
    if (w >= hi)
        return 0.0;
    const double t = std::cos(0.5 * M_PI * (w - lo) / (hi - lo));
    return t * t;
}

static double keptIntegral(double w)
{
    const double lo = 2.0 * M_PI * ALIGN_LOW / RATE, hi = 2.0 * M_PI * ALIGN_HIGH / RATE;
    if (w <= lo)
        return w;
    const double x = std::fmin(w, hi);
    return lo + 0.5 * (x - lo) + (hi - lo) / (2.0 * M_PI) * std::sin(M_PI * (x - lo) / (hi - lo));
}

// Phase (radians) at w of the all-pass that advances a response by delta samples above the
// crossover and leaves it alone below: delta psi(w), where psi = 0 below, = w above, and between
// is the integral of (1 - keep) plus the multiple of (1 - keep) that makes it reach w exactly.
// All responses share the one shape psi, so the phases of two responses approach each other
// steadily through the crossover instead of passing through opposition (which a per-response
// wrap to the nearest 2 pi would do, notching their sum). The price is a group-delay excursion of
// up to about 3 delta inside the crossover, which the lead-in and the 256 taps hold.
static double alignPhase(double w, double delta)
{
    return delta * (w - keptIntegral(w) + keptIntegral(M_PI) * (1.0 - keepWeight(w)));
}

// Interaural phase offsets (radians, left ear minus right ear) of the loudspeakers above the
// IPD crossover. Every loudspeaker in the median plane hands both ears of a mirror-symmetric head
// the same signal, so in a diffuse field each adds its whole power as coherent cross-power; six
// of the sixteen carry 25 to 40 % of the ear power, and with aligned responses the others add
// theirs nearly in phase, which holds the interaural coherence of the rendered diffuse field at
// 0.3 to 0.65 from 1.25 kHz up, where a head's is near 0. Above about 1.5 kHz the ear follows the
// envelopes of its bands, not their fine structure, and a phase constant over a band leaves the
// band's envelope exactly as it was. So each loudspeaker's ears get opposite phase offsets,
// IPD_OFFSET x its front-back coordinate in all (half of it per ear): the front and the rear
// loudspeakers' coherent contributions then cancel in the diffuse field, while neighbours differ
// by little, so a source panned between them keeps its ILD. Magnitudes, envelopes and the ITD
// below 1.25 kHz stay the measured ones; the offset rises as sin^2 from IPD_LOW to IPD_HIGH,
// the alignment's crossover, so the band the ITD lives in keeps its phase.
// Measured on the MIT KEMAR set (diffuse field, third octaves 500 Hz to 16 kHz): interaural
// coherence mean / largest for a mono and a stereo transport, and the mean |ILD error| of the
// phantoms. Rows 1 and 4 through the renderer; rows 2 and 3 on the same chain without the filter
// bank, with offsets rising from 900 Hz:
//   no offsets                                        0.31 / 0.65   0.30 / 0.60   1.70 dB
//   +-90 degrees alternating around the median plane  0.17 / 0.36   0.15 / 0.36   1.97 dB
//   +90 front, -90 rear, 0 between                    0.16 / 0.28   0.13 / 0.29   1.82 dB
//   90 degrees x front-back coordinate (chosen)       0.19 / 0.35   0.18 / 0.36   1.70 dB
// The largest band of the chosen design is the 1.25 kHz third octave, half of it below the
// crossover (0.29 and 0.26 at most above it). Rising from 900 Hz instead, it reaches 0.19 / 0.29
// and 0.17 / 0.30, but moves the ITD of a synthetic head's responses by up to 52 us.
static void interauralOffsets(double offset[HRIR_SPEAKERS])
{
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        double u[3];
        hrirUnitVector(hrirSpeakerDirections[s][0], hrirSpeakerDirections[s][1], u);
        offset[s] = IPD_OFFSET * u[0];
    }
}

// Share of the interaural phase offset at w (rad/sample): 0 below IPD_LOW, 1 above IPD_HIGH.
static double offsetShare(double w)
{
    const double lo = 2.0 * M_PI * IPD_LOW / RATE, hi = 2.0 * M_PI * IPD_HIGH / RATE;
    const double t = std::fmin(std::fmax((w - lo) / (hi - lo), 0.0), 1.0);
    const double s = std::sin(0.5 * M_PI * t);
    return s * s;
}

// Phase (radians) at w of the all-pass that advances a response by shift samples below the
// alignment's crossover and leaves it alone above: shift x (K(w) - K(hi) (1 - keep(w))), with K
// the integral of keepWeight. Both ears of a loudspeaker take the same one, so its ITD and ILD
// stay exactly as they are.
static double shiftPhase(double w, double shift)
{
    return shift * (keptIntegral(w) - keptIntegral(M_PI) * (1.0 - keepWeight(w)));
}

// Low-band delays of the loudspeakers for panning. Below the crossover every response keeps its
// measured phase, so a source panned between loudspeakers whose responses at one ear differ in
// delay has a notch there: at the far ear of a source on the 60-degree ring the weak response of
// the near-side loudspeaker at 40 degrees lags the median-plane ones by about 0.6 ms at 800 Hz,
// and the sum cancels near 1 kHz (up to 16 dB of ILD error). Delaying or advancing both ears of a
// loudspeaker alike leaves what a source at that loudspeaker gets unchanged (the ITD and ILD are
// the same, the whole signal moves by a fraction of a millisecond) but moves those notches. So
// the delays (the same for mirror-image loudspeakers, none at the crossover and above) are
// chosen by a coordinate search (steps of 4, 2, 1 and 0.5 samples) that lowers the ILD error of
// VBAP-panned sources at every measured direction against the measurement: per direction, the
// mean |ILD error| over the third octaves 500 Hz to 8 kHz plus a quarter of the largest,
// weighted by the direction's solid angle. cost[0] and cost[1] get that figure before and after.
static void panningShifts(const HrirSet *set, const std::vector<std::vector<Cplx>> &spectra,
                          double shift[HRIR_SPEAKERS], double cost[2])
{
    const int size = set->fftSize;
    static VbapLayout layout;
    vbapBuildBinauralLayout(&layout);
    int mirror[HRIR_SPEAKERS];
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        double distance;
        mirror[s] = hrirNearestDirection(&hrirSpeakerDirections[0][0], HRIR_SPEAKERS,
                                         -hrirSpeakerDirections[s][0], hrirSpeakerDirections[s][1],
                                         &distance);
    }
    // Bins of the bands; bins at and above the crossover's top do not move.
    int first[HRIR_ILD_BANDS], last[HRIR_ILD_BANDS];
    for (int b = 0; b < HRIR_ILD_BANDS; b++) {
        const double lo = hrirIldCentres[b] * std::pow(2.0, -1.0 / 6.0);
        const double hi = hrirIldCentres[b] * std::pow(2.0, 1.0 / 6.0);
        first[b] = floatToIntCeil((float)(lo / RATE * size));
        last[b] = floatToIntCeil((float)(hi / RATE * size));
    }
    const int moving = floatToIntCeil((float)(ALIGN_HIGH / RATE * size));
    std::vector<double> weight;
    solidAngles(set, &weight);
    struct Source {
        double weight, gain[HRIR_SPEAKERS], reference[HRIR_ILD_BANDS];
        double fixed[2][HRIR_ILD_BANDS];  // band power of the bins that do not move, per ear
    };
    std::vector<Source> sources;
    std::vector<Cplx> x;
    for (int d = 0; d < set->count; d++) {
        if (weight[d] == 0.0)
            continue;
        Source src = {};
        src.weight = weight[d];
        vbapGains3d(&layout, vbapDirection(set->directions[2 * d], set->directions[2 * d + 1]),
                    src.gain);
        double p[2][HRIR_ILD_BANDS] = {};
        for (int j = 0; j < 2; j++) {
            fftOf(&set->ir[((size_t)d * 2 + j) * set->taps], set->taps, size, &x);
            for (int b = 0; b < HRIR_ILD_BANDS; b++)
                for (int k = first[b]; k < last[b]; k++)
                    p[j][b] += std::norm(x[k]);
        }
        for (int b = 0; b < HRIR_ILD_BANDS; b++) {
            src.reference[b] = 10.0 * std::log10((p[0][b] + 1e-30) / (p[1][b] + 1e-30));
            for (int j = 0; j < 2; j++)
                for (int k = std::max(first[b], moving); k < last[b]; k++) {
                    Cplx sum = 0.0;
                    for (int s = 0; s < HRIR_SPEAKERS; s++)
                        sum += src.gain[s] * spectra[2 * s + j][k];
                    src.fixed[j][b] += std::norm(sum);
                }
        }
        sources.push_back(src);
    }
    auto evaluate = [&](const double *trial) {
        std::vector<Cplx> rotation((size_t)HRIR_SPEAKERS * moving);
        for (int s = 0; s < HRIR_SPEAKERS; s++)
            for (int k = 0; k < moving; k++)
                rotation[(size_t)s * moving + k] =
                    std::polar(1.0, shiftPhase(2.0 * M_PI * k / size, trial[s]));
        double total = 0.0, weights = 0.0;
        for (const Source &src : sources) {
            double mean = 0.0, largest = 0.0;
            for (int b = 0; b < HRIR_ILD_BANDS; b++) {
                double p[2] = {src.fixed[0][b], src.fixed[1][b]};
                for (int k = first[b]; k < std::min(last[b], moving); k++)
                    for (int j = 0; j < 2; j++) {
                        Cplx sum = 0.0;
                        for (int s = 0; s < HRIR_SPEAKERS; s++)
                            if (src.gain[s] > 0.0)
                                sum += src.gain[s] * spectra[2 * s + j][k] *
                                       rotation[(size_t)s * moving + k];
                        p[j] += std::norm(sum);
                    }
                const double e = std::fabs(10.0 * std::log10((p[0] + 1e-30) / (p[1] + 1e-30)) -
                                           src.reference[b]);
                mean += e / HRIR_ILD_BANDS;
                largest = std::fmax(largest, e);
            }
            total += src.weight * (mean + 0.25 * largest);
            weights += src.weight;
        }
        return total / weights;
    };
    for (int s = 0; s < HRIR_SPEAKERS; s++)
        shift[s] = 0.0;
    double best = evaluate(shift);
    cost[0] = best;
    for (double step : {4.0, 2.0, 1.0, 0.5}) {
        for (int sweep = 0; sweep < 4; sweep++) {
            bool moved = false;
            for (int s = 0; s < HRIR_SPEAKERS; s++) {
                if (mirror[s] < s)
                    continue;
                for (double sign : {1.0, -1.0}) {
                    double trial[HRIR_SPEAKERS];
                    memcpy(trial, shift, sizeof trial);
                    trial[s] += sign * step;
                    trial[mirror[s]] = trial[s];
                    const double c = evaluate(trial);
                    if (c < best) {
                        best = c;
                        memcpy(shift, trial, sizeof trial);
                        moved = true;
                        break;
                    }
                }
            }
            if (!moved)
                break;
        }
    }
    cost[1] = best;
    // A delay common to all changes nothing but the cut: keep their mean at zero.
    double mean = 0.0;
    for (int s = 0; s < HRIR_SPEAKERS; s++)
        mean += shift[s] / HRIR_SPEAKERS;
    for (int s = 0; s < HRIR_SPEAKERS; s++)
        shift[s] -= mean;
}

// The window of the kept taps: flat, then a half-Hann fade-out over the last FADE.
static double tapWindow(int m)
{
    if (m < TAPS - FADE)
        return 1.0;
    return 0.5 * (1.0 + std::cos(M_PI * (m - (TAPS - FADE) + 1) / (FADE + 1)));
}

// Cuts a response (full: size samples from the cut on) to TAPS and gives back what the cut took
// from its smoothed levels: alternately scale the spectrum by the smoothed level ratio of the full
// and the cut response (a smooth zero-phase gain that leaves fine structure and phase alone) and
// window to TAPS again. Without it, the late part of a weak contralateral response, cut away,
// shifts its ILD by more than a dB in some third octaves.
static void fitToTaps(const std::vector<double> &full, int size, double *out)
{
    const int half = size / 2;
    std::vector<Cplx> x;
    fftOf(full.data(), size, size, &x);
    std::vector<double> p(half + 1), target, now;
    for (int k = 0; k <= half; k++)
        p[k] = std::norm(x[k]);
    smoothPower(p, size, FIT_OCTAVES, &target);
    for (int m = 0; m < TAPS; m++)
        out[m] = full[m] * tapWindow(m);
    const double limit = std::pow(10.0, FIT_STEP_DB / 20.0);
    for (int iteration = 0; iteration < FIT_ITERATIONS; iteration++) {
        fftOf(out, TAPS, size, &x);
        for (int k = 0; k <= half; k++)
            p[k] = std::norm(x[k]);
        smoothPower(p, size, FIT_OCTAVES, &now);
        for (int k = 0; k <= half; k++) {
            const double g = now[k] > 0.0 ? std::sqrt(target[k] / now[k]) : 1.0;
            x[k] *= std::fmin(std::fmax(g, 1.0 / limit), limit);
            if (k > 0 && k < half)
                x[size - k] = std::conj(x[k]);
        }
        fft(&x, +1);
        for (int m = 0; m < TAPS; m++)
            out[m] = x[m].real() / size * tapWindow(m);
    }
}

struct DesignReport {
    int cut;             // first sample kept, counted from the resampled measurement's start
    double onsetSpread;  // latest minus earliest onset of the set, samples
    double preDb;        // largest share of a response's energy before the cut, dB
    double tailDb;       // largest share after the kept taps (before the level restoration), dB
    double shift[HRIR_SPEAKERS];  // aligned design: low-band advance per loudspeaker, samples
    double panningCost[2];        // and the panning error it is chosen by, before and after, dB
};

// The 32 responses, out[2 s + ear][TAPS], unnormalised.
static void designSet(const HrirSet *set, const int chosen[HRIR_SPEAKERS], const double eq[EQ_TAPS],
                      bool align, std::vector<double> *out, DesignReport *report)
{
    const int size = set->fftSize, half = size / 2;
    for (int s = 0; s < HRIR_SPEAKERS; s++)
        report->shift[s] = 0.0;
    report->panningCost[0] = report->panningCost[1] = 0.0;
    std::vector<std::vector<Cplx>> spectra(RESPONSES);
    std::vector<Cplx> e;
    fftOf(eq, EQ_TAPS, size, &e);
    for (int r = 0; r < RESPONSES; r++) {
        fftOf(&set->ir[((size_t)chosen[r / 2] * 2 + r % 2) * set->taps], set->taps, size,
              &spectra[r]);
        for (int k = 0; k < size; k++)
            spectra[r][k] *= e[k] * std::polar(1.0, -2.0 * M_PI * k * PAD / size);
    }

    double onset[RESPONSES], earliest = 1e300, latest = -1e300;
    for (int r = 0; r < RESPONSES; r++) {
        onset[r] = onsetTime(spectra[r]);
        earliest = std::fmin(earliest, onset[r]);
        latest = std::fmax(latest, onset[r]);
    }
    report->onsetSpread = latest - earliest;
    if (align) {
        // High bands meet midway between the earliest and the latest onset: that halves the
        // largest move, and with it the crossover's group-delay excursion.
        const double reference = 0.5 * (earliest + latest);
        for (int r = 0; r < RESPONSES; r++) {
            for (int k = 1; k < half; k++) {
                spectra[r][k] *=
                    std::polar(1.0, alignPhase(2.0 * M_PI * k / size, onset[r] - reference));
                spectra[r][size - k] = std::conj(spectra[r][k]);
            }
        }
        double offset[HRIR_SPEAKERS];
        interauralOffsets(offset);
        for (int r = 0; r < RESPONSES; r++) {
            const double half = (r % 2 == 0 ? 0.5 : -0.5) * offset[r / 2];
            if (half == 0.0)
                continue;
            for (int k = 1; k < size / 2; k++) {
                spectra[r][k] *= std::polar(1.0, half * offsetShare(2.0 * M_PI * k / size));
                spectra[r][size - k] = std::conj(spectra[r][k]);
            }
        }
        panningShifts(set, spectra, report->shift, report->panningCost);
        for (int r = 0; r < RESPONSES; r++) {
            for (int k = 1; k < size / 2; k++) {
                spectra[r][k] *=
                    std::polar(1.0, shiftPhase(2.0 * M_PI * k / size, report->shift[r / 2]));
                spectra[r][size - k] = std::conj(spectra[r][k]);
            }
        }
    }

    // The common cut: LEAD_IN samples before the earliest onset (on the sample grid) of the
    // final responses. Anything the alignment moved before time zero sits at the end of the
    // transform and is counted as lost.
    std::vector<std::vector<double>> time(RESPONSES, std::vector<double>(size));
    int first = half;
    const double threshold = std::pow(10.0, ONSET_DB / 20.0);
    for (int r = 0; r < RESPONSES; r++) {
        std::vector<Cplx> x = spectra[r];
        fft(&x, +1);
        double peak = 0.0;
        for (int n = 0; n < size; n++) {
            time[r][n] = x[n].real() / size;
            peak = std::fmax(peak, std::fabs(time[r][n]));
        }
        for (int n = 0; n < half && n < first; n++) {
            if (std::fabs(time[r][n]) >= threshold * peak) {
                first = n;
                break;
            }
        }
    }
    const int cut = first > LEAD_IN ? first - LEAD_IN : 0;
    report->cut = cut - PAD;
    report->preDb = -300.0;
    report->tailDb = -300.0;
    out->assign((size_t)RESPONSES * TAPS, 0.0);
    std::vector<double> full(size);
    for (int r = 0; r < RESPONSES; r++) {
        double total = 0.0, pre = 0.0, tail = 0.0;
        for (int n = 0; n < size; n++) {
            const double v = time[r][n] * time[r][n];
            total += v;
            if (n >= half || n < cut)
                pre += v;
            else if (n >= cut + TAPS)
                tail += v;
            full[n] = time[r][(n + cut) % size];
        }
        report->preDb = std::fmax(report->preDb, 10.0 * std::log10(pre / total + 1e-30));
        report->tailDb = std::fmax(report->tailDb, 10.0 * std::log10(tail / total + 1e-30));
        fitToTaps(full, size, &(*out)[(size_t)r * TAPS]);
    }
}

// Cue errors of a designed set (as written) at the loudspeaker and the phantom directions,
// against the set's nearest measurements.
struct CueSummary {
    HrirCueError speaker[HRIR_SPEAKERS];
    HrirCueError phantom[HRIR_PHANTOMS];
    double phantomIldMean;                  // dB, mean of the phantoms' mean |ILD error|
    double phantomDistance[HRIR_PHANTOMS];  // degrees from the phantom to its reference measurement
};

static void measuredCues(const HrirSet *set, int d, HrirCues *cues)
{
    std::vector<float> left(set->taps), right(set->taps);
    for (int n = 0; n < set->taps; n++) {
        left[n] = (float)set->ir[((size_t)d * 2) * set->taps + n];
        right[n] = (float)set->ir[((size_t)d * 2 + 1) * set->taps + n];
    }
    hrirMeasureCues(left.data(), right.data(), set->taps, RATE, cues);
}

static void measureDesign(const HrirSet *set, const int chosen[HRIR_SPEAKERS],
                          const std::vector<float> &hrirs, CueSummary *summary)
{
    HrirCues cues, reference;
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        measuredCues(set, chosen[s], &reference);
        hrirMeasureCues(&hrirs[(size_t)2 * s * TAPS], &hrirs[(size_t)(2 * s + 1) * TAPS], TAPS,
                        RATE, &cues);
        hrirCueError(&cues, &reference, &summary->speaker[s]);
    }
    float left[TAPS], right[TAPS];
    summary->phantomIldMean = 0.0;
    for (int p = 0; p < HRIR_PHANTOMS; p++) {
        measuredCues(
            set,
            hrirNearestDirection(set->directions.data(), set->count, hrirPhantoms[p].azimuth,
                                 hrirPhantoms[p].elevation, &summary->phantomDistance[p]),
            &reference);
        hrirPhantomResponse(hrirs.data(), TAPS, p, left, right);
        hrirMeasureCues(left, right, TAPS, RATE, &cues);
        hrirCueError(&cues, &reference, &summary->phantom[p]);
        summary->phantomIldMean += summary->phantom[p].ildMeanAbs / HRIR_PHANTOMS;
    }
}

// Scale that brings the loudest response's energy (its power gain for white noise) to 1, so
// that no virtual loudspeaker raises a broadband signal's level at either ear.
static double normalisation(const std::vector<double> &raw, int *loudest)
{
    double most = 0.0;
    for (int r = 0; r < RESPONSES; r++) {
        double energy = 0.0;
        for (int m = 0; m < TAPS; m++)
            energy += raw[(size_t)r * TAPS + m] * raw[(size_t)r * TAPS + m];
        if (energy > most) {
            most = energy;
            *loudest = r;
        }
    }
    if (!(most > 0.0))
        fail("%s", "the chosen measurements are silent");
    return 1.0 / std::sqrt(most);
}

// With standard output as the output file (the same file as descriptor 1), the responses keep
// descriptor 1 through this copy and the report lines move to standard error, so that a pipe
// carries nothing but the responses; -1 otherwise.
static int dataDescriptor = -1;

static void moveReportOffOutput(const char *path)
{
    if (!fileGuardIsStandardOutput(path))
        return;
    fflush(stdout);
    dataDescriptor = dup(STDOUT_FILENO);
    if (dataDescriptor < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        fail("cannot write %s: %s", path, strerror(errno));
}

// A regular output is written under a temporary name beside it and renamed when complete, so a
// failed write (a full disk) leaves no partial set under its name; standard output, devices and
// FIFOs are written directly (renaming over /dev/null would replace the device).
static void writeSet(const char *path, const std::vector<float> &hrirs)
{
    struct stat status;
    const bool direct =
        dataDescriptor >= 0 || (stat(path, &status) == 0 && !S_ISREG(status.st_mode));
    const std::string pending = direct ? path : std::string(path) + ".part";
    FILE *file = dataDescriptor >= 0 ? fdopen(dataDescriptor, "wb") : fopen(pending.c_str(), "wb");
    if (!file)
        fail("cannot write %s: %s", path, strerror(errno));
    errno = 0;
    const bool written = dataFileWriteFloats(file, hrirs.data(), hrirs.size());
    const bool closed = fclose(file) == 0;
    if (!written || !closed || (!direct && rename(pending.c_str(), path) != 0)) {
        const int error = errno;
        if (!direct)
            remove(pending.c_str());
        fail("cannot write %s: %s", path, error ? strerror(error) : "write failed");
    }
}

static void printUsage()
{
    fputs(USAGE, stdout);
}

int main(int argc, char **argv)
{
    programAnswerHelpOrVersion(argc, argv, "velm_hrir", printUsage);
    bool align = true;
    const char *paths[2] = {nullptr, nullptr};
    int positional = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-noalign") == 0) {
            align = false;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            programBadArguments("velm_hrir", "unknown option %s", argv[i]);
        } else if (positional < 2) {
            paths[positional++] = argv[i];
        } else {
            programBadArguments(
                "velm_hrir", "one SOFA file and one output file expected, %s is a third", argv[i]);
        }
    }
    if (positional != 2) {
        fputs(USAGE, stderr);
        return 1;
    }
    std::set_new_handler(outOfMemory);
    moveReportOffOutput(paths[1]);
    HrirSet set;
    loadSofa(paths[0], &set);
    set.fftSize = designSize(set.taps);
    printf("%s: %d measurements, %d taps at 48 kHz\n", paths[0], set.count, set.taps);
    int chosen[HRIR_SPEAKERS];
    selectMeasurements(&set, paths[0], chosen);

    double eq[EQ_TAPS];
    std::vector<double> power;
    diffuseFieldEq(&set, eq, &power);
    const double dfRef = 10.0 * std::log10(power[bin(1000.0, set.fftSize)]);
    printf("diffuse-field power re 1 kHz:");
    for (double f : {200.0, 500.0, 2000.0, 3000.0, 6000.0, 10000.0, 14000.0})
        printf(" %.0f Hz %+.1f dB%s", f, 10.0 * std::log10(power[bin(f, set.fftSize)]) - dfRef,
               f < 14000.0 ? "," : "\n");

    // Both designs, so that the choice can be seen; variant 0 keeps the measured phase, 1 aligns.
    std::vector<float> hrirs[2];
    CueSummary summary[2];
    double gain[2];
    for (int v = 0; v < 2; v++) {
        std::vector<double> raw;
        DesignReport report;
        designSet(&set, chosen, eq, v == 1, &raw, &report);
        int loudest = 0;
        gain[v] = normalisation(raw, &loudest);
        hrirs[v].resize(raw.size());
        for (size_t i = 0; i < raw.size(); i++)
            hrirs[v][i] = (float)(raw[i] * gain[v]);
        measureDesign(&set, chosen, hrirs[v], &summary[v]);
        printf(
            "%s: cut at sample %d of the measurements, onsets spread over %.1f samples, energy "
            "before the "
            "cut %.1f dB, after 256 taps %.1f dB; loudest response %d\n",
            v ? "aligned" : "plain", report.cut, report.onsetSpread, report.preDb, report.tailDb,
            loudest);
        if (v == 1) {
            printf("aligned: low-band advance per loudspeaker (samples):");
            for (int s = 0; s < HRIR_SPEAKERS; s++)
                printf(" %.1f", report.shift[s]);
            printf("; panning error %.2f -> %.2f dB\n", report.panningCost[0],
                   report.panningCost[1]);
        }
    }

    printf(
        "phantom      ILD error at 2 kHz   mean |ILD error|    ITD error\n"
        "             aligned   plain      aligned   plain     aligned  plain\n");
    for (int p = 0; p < HRIR_PHANTOMS; p++) {
        const HrirCueError *a = &summary[1].phantom[p], *b = &summary[0].phantom[p];
        printf("(%4.0f, %3.0f)  %+6.2f   %+6.2f dB   %5.2f    %5.2f dB   %+5.0f   %+5.0f us\n",
               hrirPhantoms[p].azimuth, hrirPhantoms[p].elevation, a->ild[HRIR_ILD_BAND_2K],
               b->ild[HRIR_ILD_BAND_2K], a->ildMeanAbs, b->ildMeanAbs, a->itd * 1e6, b->itd * 1e6);
    }
    printf("all phantoms: mean |ILD error| aligned %.2f dB, plain %.2f dB\n",
           summary[1].phantomIldMean, summary[0].phantomIldMean);
    for (int v = 1; v >= 0; v--) {
        double ild = 0.0, itd = 0.0;
        for (int s = 0; s < HRIR_SPEAKERS; s++) {
            ild = std::fmax(ild, summary[v].speaker[s].ildMaxAbs);
            itd = std::fmax(itd, std::fabs(summary[v].speaker[s].itd));
        }
        printf("%s at the loudspeakers: largest |ILD error| %.2f dB, |ITD error| %.0f us\n",
               v ? "aligned" : "plain", ild, itd * 1e6);
    }

    const int v = align ? 1 : 0;
    std::vector<Cplx> x;
    std::vector<double> front(hrirs[v].begin(), hrirs[v].begin() + TAPS);
    fftOf(front.data(), TAPS, set.fftSize, &x);
    double mean = 0.0;
    for (float h : hrirs[v])
        mean += (double)h * h / RESPONSES;
    printf(
        "writing the %s design: loudest response at unit energy, mean energy %+.1f dB, frontal "
        "left ear at "
        "1 kHz %+.1f dB\n",
        align ? "aligned" : "plain", 10.0 * std::log10(mean),
        20.0 * std::log10(std::abs(x[bin(1000.0, set.fftSize)])));
    writeSet(paths[1], hrirs[v]);
    return 0;
}
