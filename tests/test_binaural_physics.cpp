// The binaural renderer end to end through the build's gain table, decorrelators and HRIRs,
// against the SOFA set the HRIRs are designed from: point sources at the virtual loudspeakers
// and between them (aligned and plain responses), and a fully diffuse field (interaural
// coherence and level difference per third octave).
//
// Once the smoothing has settled, the rendering of a scene whose metadata stay the same is linear
// and time-invariant: the normalised gain vectors and the smoothed ratios no longer move, whatever
// the level (a weighted mean of equal values is that value). So the ear responses of the whole
// chain are measured directly: settle on noise, flush the tails with silence, feed one impulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

#include "lib_dft.h"
#include "lib_hrir_measure.h"
#include "renderer_test_util.h"
#include "sofa_test_util.h"

namespace
{

typedef std::complex<double> Cplx;

constexpr int FRAME = VELM_FRAME_SAMPLES;
constexpr int NOISE_FRAMES = 1;  // the smoothing restarts from zero, so it settles at once
// Point sources: the CLDFB analysis and synthesis and the HRIRs make responses under 1024
// samples long.
constexpr int POINT_SILENT_FRAMES = 2;
constexpr int POINT_FRAMES = 2;
constexpr int POINT_TAPS = 1024;
// Diffuse sound: the folded decorrelator-HRIR filters add 3839 taps.
constexpr int DIFFUSE_SILENT_FRAMES = 6;
constexpr int DIFFUSE_FRAMES = 6;
constexpr int DIFFUSE_TAPS = 5120;

// Uniform white noise from splitmix64 in integers: the top 16 bits, divided by 6, give an RMS of
// about 3150 (-20 dB re full scale).
int16_t noiseSample(uint64_t *seed)
{
    uint64_t z = (*seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (int16_t)(((int32_t)(z >> 48) - 32768) / 6);
}

// Ear responses of the whole chain to a unit impulse, [ear][n] with n = 0 the impulse.
struct EarResponses {
    std::vector<float> ear[2];
};

// Renders the scene on state (its transport, mono or stereo): the smoothing restarts from zero
// as at the start of a run, noise settles it, silence flushes the filters' tails, then one
// full-scale impulse at the first sample of a frame in transport channel channel. Returns the
// first taps samples from the impulse on; the silent frame before it and the captured samples
// past taps must be empty, or the responses are not the whole system's. Any noise gives the
// same responses.
EarResponses impulseResponses(RendererState *state, const MetaScene &scene, int silentFrames,
                              int frames, int taps, int channel = 0)
{
    const int channels = state->numTransportChannels;
    const std::string path = scratchDir("binaural_physics") + "/scene.meta";
    const int total = NOISE_FRAMES + silentFrames + frames;
    writeMetaFile(path, scene, total);
    state->metaIn = VelmMetaReader{};
    state->metaIn.stream = fopen(path.c_str(), "rb");
    memset(state->gainEnergy, 0, sizeof state->gainEnergy);
    memset(state->directRatioSmooth, 0, sizeof state->directRatioSmooth);
    memset(state->diffuseRatioSmooth, 0, sizeof state->diffuseRatioSmooth);
    memset(state->energySmooth, 0, sizeof state->energySmooth);
    uint64_t seed = 11;
    EarResponses out;
    double before = 0.0, inside = 0.0, after = 0.0;
    for (int frame = 0; frame < total; frame++) {
        for (int n = 0; n < FRAME * channels; n++)
            state->pcmInBuffer[n] = frame < NOISE_FRAMES ? noiseSample(&seed) : 0;
        const int captured = frame - NOISE_FRAMES - silentFrames;
        if (captured == 0)
            state->pcmInBuffer[channel] = 32767;
        metaReadFrame(state);
        OverflowStats overflow = {0, 0, 0.0f};
        rendererProcessFrame(state, &overflow);
        for (int ear = 0; ear < 2; ear++) {
            for (int n = 0; n < FRAME; n++) {
                const float x = state->binauralOut[ear][n];
                const int t = captured * FRAME + n;
                if (captured == -1)
                    before += (double)x * x;
                else if (t >= taps)
                    after += (double)x * x;
                else if (t >= 0) {
                    inside += (double)x * x;
                    out.ear[ear].push_back(x);
                }
            }
        }
    }
    fclose(state->metaIn.stream);
    state->metaIn.stream = nullptr;
    EXPECT_LT(before, 1e-10 * inside) << "tails not flushed before the impulse";
    EXPECT_LT(after, 1e-10 * inside) << "response longer than measured";
    return out;
}

MetaScene pointSource(double azimuth, double elevation)
{
    MetaScene scene;
    scene.azimuth[0] = (float)azimuth;
    scene.elevation[0] = (float)elevation;
    return scene;
}

HrirCues renderedCues(RendererState *state, double azimuth, double elevation)
{
    const EarResponses r = impulseResponses(state, pointSource(azimuth, elevation),
                                            POINT_SILENT_FRAMES, POINT_FRAMES, POINT_TAPS);
    HrirCues cues;
    hrirMeasureCues(r.ear[0].data(), r.ear[1].data(), POINT_TAPS, VELM_SAMPLE_RATE, &cues);
    return cues;
}

// Third octaves 250 Hz .. 16 kHz for the diffuse field; edges are centre x 2^(+-1/6).
constexpr int COHERENCE_BANDS = 19;
const double COHERENCE_CENTRES[COHERENCE_BANDS] = {250,  315,  400,   500,   630,  800,  1000,
                                                   1250, 1600, 2000,  2500,  3150, 4000, 5000,
                                                   6300, 8000, 10000, 12500, 16000};

// Power spectra of white noise through pairs of ear responses, summed with weights (over
// directions): |L|^2, |R|^2 and L conj(R) on n bins, n at least twice the longest response, so
// that their inverse transforms are the exact linear auto- and cross-correlations.
struct EarSpectra {
    double rate;
    int n;
    std::vector<Cplx> ll, rr, lr;
};

EarSpectra earSpectra(double rate, int n)
{
    const std::vector<Cplx> zero((size_t)n, 0.0);
    return {rate, n, zero, zero, zero};
}

void addEarPair(EarSpectra *s, const float *left, const float *right, int taps, double weight)
{
    ASSERT_LE(2 * taps, s->n);
    // Both real responses in one complex transform: z = l + i r.
    std::vector<Cplx> z((size_t)s->n, 0.0);
    for (int t = 0; t < taps; t++)
        z[(size_t)t] = Cplx(left[t], right[t]);
    dftRadix2(z.data(), s->n, -1);
    for (int k = 0; k < s->n; k++) {
        const Cplx a = z[(size_t)k], c = std::conj(z[(size_t)((s->n - k) % s->n)]);
        const Cplx l = 0.5 * (a + c), r = Cplx(0.0, -0.5) * (a - c);
        s->ll[(size_t)k] += weight * std::norm(l);
        s->rr[(size_t)k] += weight * std::norm(r);
        s->lr[(size_t)k] += weight * l * std::conj(r);
    }
}

// The spectrum on FINE bins: its correlation, zero-padded and transformed again, so that even the
// 58 Hz wide band at 250 Hz holds about twenty bins of a 512-tap response.
constexpr int FINE = 16384;

std::vector<Cplx> refined(const std::vector<Cplx> &spectrum)
{
    const int n = (int)spectrum.size();
    std::vector<Cplx> c = spectrum, fine(FINE, 0.0);
    dftRadix2(c.data(), n, 1);
    // Lag n/2 is beyond every response's length, so zero.
    for (int lag = 0; lag < n / 2; lag++) {
        fine[(size_t)lag] = c[(size_t)lag] / (double)n;
        if (lag > 0)
            fine[(size_t)(FINE - lag)] = c[(size_t)(n - lag)] / (double)n;
    }
    dftRadix2(fine.data(), FINE, -1);
    return fine;
}

// Per third octave, the ear powers and the cross-power: sums over the band's bins.
struct BandSums {
    double ll[COHERENCE_BANDS] = {};
    double rr[COHERENCE_BANDS] = {};
    Cplx lr[COHERENCE_BANDS] = {};
};

BandSums bandSums(const EarSpectra &s)
{
    const std::vector<Cplx> ll = refined(s.ll), rr = refined(s.rr), lr = refined(s.lr);
    BandSums sums;
    for (int b = 0; b < COHERENCE_BANDS; b++) {
        const double lo = COHERENCE_CENTRES[b] * std::pow(2.0, -1.0 / 6.0);
        const double hi = COHERENCE_CENTRES[b] * std::pow(2.0, 1.0 / 6.0);
        for (int k = 1; k < FINE / 2; k++) {
            const double f = k * s.rate / FINE;
            if (f >= lo && f < hi) {
                sums.ll[b] += ll[(size_t)k].real();
                sums.rr[b] += rr[(size_t)k].real();
                sums.lr[b] += lr[(size_t)k];
            }
        }
    }
    return sums;
}

double coherence(const BandSums &s, int b)
{
    return std::abs(s.lr[b]) / std::sqrt(s.ll[b] * s.rr[b]);
}

double levelDifference(const BandSums &s, int b)
{
    return 10.0 * std::log10(s.ll[b] / s.rr[b]);
}

// The diffuse field at the measured head: every measurement weighted by the solid angle of its
// elevation ring (from midway to the neighbouring rings) over the ring's count. The set has no
// data below -40 degrees; that cap is left out rather than given to the lowest ring (giving it
// moves no band's coherence by more than 0.03).
BandSums measuredDiffuseField(const Measured &set)
{
    const int count = (int)set.directions.size() / 2;
    std::vector<double> elevation((size_t)count), rings;
    for (int d = 0; d < count; d++) {
        elevation[d] = std::round(set.directions[2 * d + 1] * 10.0) / 10.0;
        if (std::find(rings.begin(), rings.end(), elevation[d]) == rings.end())
            rings.push_back(elevation[d]);
    }
    std::sort(rings.begin(), rings.end());
    const size_t last = rings.size() - 1;
    std::vector<double> weight(rings.size()), members(rings.size(), 0.0);
    for (size_t i = 0; i <= last; i++) {
        const double below =
            i > 0 ? 0.5 * (rings[i - 1] + rings[i]) : 1.5 * rings[0] - 0.5 * rings[1];
        const double above =
            i < last ? 0.5 * (rings[i] + rings[i + 1]) : 1.5 * rings[last] - 0.5 * rings[last - 1];
        weight[i] = std::sin(std::fmin(90.0, above) * M_PI / 180.0) -
                    std::sin(std::fmax(-90.0, below) * M_PI / 180.0);
    }
    std::vector<size_t> ringOf((size_t)count);
    for (int d = 0; d < count; d++) {
        ringOf[d] = (size_t)(std::find(rings.begin(), rings.end(), elevation[d]) - rings.begin());
        members[ringOf[d]] += 1.0;
    }
    int n = 1;
    while (n < 2 * set.taps)
        n *= 2;
    EarSpectra spectra = earSpectra(set.rate, n);
    for (int d = 0; d < count; d++) {
        const float *left = &set.ir[(size_t)2 * d * set.taps];
        const size_t ring = ringOf[d];
        addEarPair(&spectra, left, left + set.taps, set.taps, weight[ring] / members[ring]);
    }
    return bandSums(spectra);
}

class BinauralPhysics : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        measured = new Measured;
        loaded = loadMeasured(measured);
        shipped = newRendererState(VELM_DATA_DIR, OUTPUT_BINAURAL, 0);
        shippedStereo = newRendererState(VELM_DATA_DIR, OUTPUT_BINAURAL, 1);
        // The same renderer with the plain responses: velm_hrir -noalign beside copies of the
        // build's other data files.
        const std::string dir = scratchDir("binaural_plain");
        for (const char *name : {DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_VBAP_BINAURAL,
                                 DATA_FILE_DECORRELATORS}) {
            writeFile(dir + "/" + name, readFile(std::string(VELM_DATA_DIR) + "/" + name));
        }
        const RunResult run =
            runIn(dir, VELM_EXE_VELM_HRIR,
                  std::string("-noalign ") + VELM_HRIR_SOFA + " " + DATA_FILE_HRIR);
        plain = run.status == 0 ? newRendererState(dir, OUTPUT_BINAURAL, 0) : nullptr;
    }
    static void TearDownTestSuite()
    {
        delete measured;
        freeRendererState(shipped);
        freeRendererState(shippedStereo);
        if (plain)
            freeRendererState(plain);
    }
    void SetUp() override { ASSERT_TRUE(loaded) << "cannot read " << VELM_HRIR_SOFA; }

    static HrirCueError errorAgainstMeasured(RendererState *state, double azimuth, double elevation)
    {
        double distance;
        const HrirCues reference = measuredCues(*measured, azimuth, elevation, &distance);
        EXPECT_LT(distance, 1.0) << "no measurement at " << azimuth << ", " << elevation;
        const HrirCues cues = renderedCues(state, azimuth, elevation);
        HrirCueError error;
        hrirCueError(&cues, &reference, &error);
        return error;
    }

    static Measured *measured;
    static bool loaded;
    static RendererState *shipped;
    static RendererState *shippedStereo;
    static RendererState *plain;
};

Measured *BinauralPhysics::measured = nullptr;
bool BinauralPhysics::loaded = false;
RendererState *BinauralPhysics::shipped = nullptr;
RendererState *BinauralPhysics::shippedStereo = nullptr;
RendererState *BinauralPhysics::plain = nullptr;

// A point source at a virtual loudspeaker reaches the ears through that loudspeaker's responses
// (the direction grid and the table's 2-degree columns put the sources at +-45 and +-135 degrees
// 1 degree off the loudspeaker, which adds a neighbour 32 dB down), so the ears carry the
// measured ILD and ITD.
TEST_F(BinauralPhysics, PointSourcesAtTheLoudspeakersCarryTheMeasuredCues)
{
    printf("loudspeaker (az, el)   ILD error mean / largest (dB)   ITD error (us)\n");
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        SCOPED_TRACE("loudspeaker " + std::to_string(s));
        const HrirCueError e =
            errorAgainstMeasured(shipped, hrirSpeakerDirections[s][0], hrirSpeakerDirections[s][1]);
        printf("%2d  (%4.0f, %3.0f)        %4.2f / %4.2f                   %+5.1f\n", s,
               hrirSpeakerDirections[s][0], hrirSpeakerDirections[s][1], e.ildMeanAbs, e.ildMaxAbs,
               e.itd * 1e6);
        EXPECT_LT(e.ildMaxAbs, 1.0);
        EXPECT_LT(std::fabs(e.itd), 50e-6);
    }
}

// Phantom sources through the renderer's own table, with the shipped (aligned) and the plain
// responses, against the measurement at the phantom's direction. The renderer's gains between
// two loudspeakers are 2-D VBAP's up to one factor per band (its p-norm), so the errors are
// those of panning the two responses. The bounds are the aligned design's measured errors with
// a small margin: at +-60 and +-120 degrees the measured contralateral ear has a notch near
// 2 kHz that neither neighbour has, which no panning of the two can make. The interaural phase
// offsets above the crossover (front against rear) are not mirror images of each other, so
// mirrored phantoms differ: largest band error 9.2 dB at -120 against 7.6 dB at +120 degrees
// (8.25 both without them); mean over all 1.48 dB (1.70 without the offsets and the low-band
// delays).
TEST_F(BinauralPhysics, PhantomSourcesStayNearTheMeasuredCues)
{
    ASSERT_NE(plain, nullptr) << "velm_hrir -noalign failed";
    printf(
        "ILD errors in dB, ITD errors in us; aligned (shipped) / plain\n"
        "phantom      ILD at 2 kHz      mean |ILD|      largest |ILD|   ITD\n");
    double meanAligned = 0.0, meanPlain = 0.0;
    for (int p = 0; p < HRIR_PHANTOMS; p++) {
        SCOPED_TRACE("phantom " + std::to_string(p));
        const double az = hrirPhantoms[p].azimuth, el = hrirPhantoms[p].elevation;
        const HrirCueError a = errorAgainstMeasured(shipped, az, el);
        const HrirCueError b = errorAgainstMeasured(plain, az, el);
        printf(
            "(%4.0f, %3.0f)  %+6.2f / %+6.2f   %4.2f / %4.2f   %5.2f / %5.2f   "
            "%+3.0f / %+3.0f\n",
            az, el, a.ild[HRIR_ILD_BAND_2K], b.ild[HRIR_ILD_BAND_2K], a.ildMeanAbs, b.ildMeanAbs,
            a.ildMaxAbs, b.ildMaxAbs, a.itd * 1e6, b.itd * 1e6);
        meanAligned += a.ildMeanAbs / HRIR_PHANTOMS;
        meanPlain += b.ildMeanAbs / HRIR_PHANTOMS;
        EXPECT_LT(a.ildMeanAbs, 2.5);
        EXPECT_LT(a.ildMaxAbs, 10.0);
        EXPECT_LT(std::fabs(a.itd), 50e-6);
        // The comb the alignment is for: at +-30 degrees the plain sum of the 0 and 45 degree
        // responses notches one ear near 2 kHz.
        if (std::fabs(az) == 30.0 && el == 0.0) {
            EXPECT_LT(std::fabs(a.ild[HRIR_ILD_BAND_2K]), 3.0);
            EXPECT_GT(std::fabs(b.ild[HRIR_ILD_BAND_2K]), 8.0);
        }
    }
    printf("mean |ILD error| over the phantoms: aligned %.2f dB, plain %.2f dB\n", meanAligned,
           meanPlain);
    EXPECT_LT(meanAligned, 1.8);
    EXPECT_LT(meanAligned, meanPlain - 1.0);
}

// A fully diffuse frame (psi = 1, gamma = 0) against the diffuse field at the measured head, and
// against the layout's own diffuse field: the sixteen loudspeakers' responses with equal power
// and ideal (fully incoherent) decorrelation. With a stereo transport the two channels are
// independent noises of equal power (the diffuse sound of two spaced microphones above a few
// hundred Hz): the ears' spectra of the two impulse responses add.
// - Up to 1 kHz the rendered coherence follows the head's (high at 250 Hz, the first zero near
//   500 Hz, the second lobe near 800 Hz) within 0.2.
// - From 500 Hz to 16 kHz it stays at most 0.32 in every third octave, 0.22 on average, where a
//   head is near 0 above 1 kHz and the plain layout is not: six of the sixteen loudspeakers lie
//   in the median plane, where both ears of the mirror-symmetric head receive the same signal,
//   and with aligned responses the others add nearly in phase. The responses' interaural phase
//   offsets above 1.25-2.5 kHz (front against rear) cancel most of it; measured mean / largest:
//   mono 0.20 / 0.32 (0.31 / 0.65 without the offsets), stereo 0.18 / 0.31 (0.30 / 0.60), the
//   largest in the 1.25 kHz band, half below the crossover.
// - What the decorrelators add: one signal feeds all sixteen, and their 240 cross terms do not
//   cancel within a third octave where the filters' mean pair coherence is 0.27 (500 Hz) to
//   0.42 (250 Hz). Below 630 Hz that moves the coherence by up to 0.2 from the layout's and
//   leaves up to 2.8 dB of ILD at 500 Hz (mono; 1.5 dB stereo); from 630 Hz up, 0.1 and 1 dB
//   (0.4 dB on average). The layout's own diffuse field has no ILD by symmetry of the magnitudes.
TEST_F(BinauralPhysics, DiffuseFieldInterauralCoherenceAndLevels)
{
    MetaScene scene;
    scene.directToTotal[0] = 0;
    scene.diffuseToTotal = 255;
    EarSpectra spectra = earSpectra(VELM_SAMPLE_RATE, 2 * DATA_HRIR_TAPS);
    for (int s = 0; s < HRIR_SPEAKERS; s++)
        addEarPair(&spectra, shipped->binaural->hrirTaps[2 * s],
                   shipped->binaural->hrirTaps[2 * s + 1], DATA_HRIR_TAPS, 1.0);
    const BandSums layout = bandSums(spectra);
    const BandSums head = measuredDiffuseField(*measured);
    for (int stereo = 0; stereo < 2; stereo++) {
        SCOPED_TRACE(stereo ? "stereo transport" : "mono transport");
        RendererState *state = stereo ? shippedStereo : shipped;
        spectra = earSpectra(VELM_SAMPLE_RATE, FINE);
        scene.stereo = stereo;
        for (int channel = 0; channel <= stereo; channel++) {
            const EarResponses r = impulseResponses(state, scene, DIFFUSE_SILENT_FRAMES,
                                                    DIFFUSE_FRAMES, DIFFUSE_TAPS, channel);
            addEarPair(&spectra, r.ear[0].data(), r.ear[1].data(), DIFFUSE_TAPS, 1.0);
        }
        const BandSums rendered = bandSums(spectra);
        printf(
            "%s transport\n"
            "third octave   interaural coherence             rendered ILD (dB)\n"
            "(Hz)           head   layout   rendered\n",
            stereo ? "stereo" : "mono");
        double upperIld = 0.0, upperCoherence = 0.0;
        int upperBands = 0, coherenceBands = 0;
        for (int b = 0; b < COHERENCE_BANDS; b++) {
            const double f = COHERENCE_CENTRES[b];
            const double c = coherence(rendered, b), ild = levelDifference(rendered, b);
            printf("%6.0f         %5.3f  %5.3f    %5.3f            %+5.2f\n", f, coherence(head, b),
                   coherence(layout, b), c, ild);
            SCOPED_TRACE(testing::Message() << f << " Hz");
            if (f <= 1000.0) {
                EXPECT_NEAR(c, coherence(head, b), 0.2);
            }
            if (f >= 500.0) {
                EXPECT_LE(c, 0.32);
                upperCoherence += c;
                coherenceBands++;
            }
            if (f < 630.0) {
                EXPECT_NEAR(c, coherence(layout, b), 0.25);
                EXPECT_LT(std::fabs(ild), 3.5);
            } else {
                EXPECT_NEAR(c, coherence(layout, b), 0.12);
                EXPECT_LT(std::fabs(ild), 1.25);
                upperIld += std::fabs(ild);
                upperBands++;
            }
        }
        printf("mean coherence 500 Hz - 16 kHz: %.3f; mean |ILD| from 630 Hz up: %.2f dB\n",
               upperCoherence / coherenceBands, upperIld / upperBands);
        EXPECT_LE(upperCoherence / coherenceBands, 0.22);
        EXPECT_LT(upperIld / upperBands, 0.5);
    }
}

// Point sources on the 60-degree ring, every 30 degrees of azimuth, against the measurements
// there. The ring lies between the loudspeakers at 40 degrees and the pole above them; below the
// alignment crossover the responses keep their own delays, and at the far ear the weak response
// of the near-side loudspeaker lags the others by about 0.6 ms near 800 Hz. With the pole shared
// by all four loudspeakers of the ring, the strong near-ear response of the opposite one
// cancelled it near 1 kHz: mean |ILD error| 2.06 dB, 16.3 dB at worst. The gain table splits the
// ring along the median plane instead (no opposite side) and the responses' low-band delays are
// chosen for panning: measured 1.03 dB on average, 4.40 dB at worst.
TEST_F(BinauralPhysics, SixtyDegreeRingStaysNearTheMeasuredCues)
{
    double sum = 0.0, worst = 0.0;
    int count = 0;
    for (int az = -180; az < 180; az += 30) {
        SCOPED_TRACE(testing::Message() << "azimuth " << az);
        const HrirCueError e = errorAgainstMeasured(shipped, az, 60.0);
        printf("(%4d, 60)  mean |ILD error| %5.2f dB, largest %5.2f dB, ITD error %+4.0f us\n", az,
               e.ildMeanAbs, e.ildMaxAbs, e.itd * 1e6);
        sum += e.ildMeanAbs;
        worst = std::fmax(worst, e.ildMaxAbs);
        count++;
    }
    printf("60-degree ring: mean |ILD error| %.2f dB, largest %.2f dB\n", sum / count, worst);
    EXPECT_LT(sum / count, 1.5);
    EXPECT_LT(worst, 6.0);
}

}  // namespace
