// The renderer end to end through the generated gain tables and decorrelators: point sources
// written with the common metadata writer and rendered from a noise transport (energy-vector
// direction, energy far from the source, level over direction), fully diffuse and fully coherent
// diffuse frames (levels and inter-channel coherence), and the whole chain from the scene
// simulator through velmAnalyzer and velmRenderer.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "renderer_test_util.h"

namespace
{

struct Speaker {
    float azimuth, elevation;
};
const Speaker LAYOUT_51[5] = {{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}};
const Speaker LAYOUT_714[11] = {{30, 0},   {-30, 0}, {0, 0},    {90, 0},   {-90, 0},  {135, 0},
                                {-135, 0}, {45, 30}, {-45, 30}, {135, 30}, {-135, 30}};

const int FRAMES = 30;
const int SETTLED = 10;  // frames left out while the smoothing and the decorrelator tails settle

// Renders FRAMES frames of the scene from mono white noise at -20 dB re full scale through the
// data directory's tables and decorrelators; returns the output [channel][sample] of the settled
// frames.
std::vector<std::vector<float>> render(int32_t mode, const MetaScene &scene)
{
    const std::string dir = scratchDir("renderer_physics");
    writeMetaFile(dir + "/in.meta", scene, FRAMES);
    RendererState *state = newRendererState(VELM_DATA_DIR, mode, scene.stereo);
    state->metaIn.stream = fopen((dir + "/in.meta").c_str(), "rb");
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 3277.0f);
    const int n = state->numRenderChannels;
    std::vector<std::vector<float>> out((size_t)(mode == OUTPUT_BINAURAL ? 2 : n));
    for (int frame = 0; frame < FRAMES; frame++) {
        for (int i = 0; i < state->numTransportChannels * 960; i++) {
            state->pcmInBuffer[i] = (int16_t)std::fmax(-32768.0f, std::fmin(32767.0f, gauss(rng)));
        }
        metaReadFrame(state);
        OverflowStats overflow = {0, 0, 0.0f};
        rendererProcessFrame(state, &overflow);
        if (frame >= SETTLED) {
            for (size_t k = 0; k < out.size(); k++) {
                for (int m = 0; m < 960; m++) {
                    out[k].push_back(mode == OUTPUT_BINAURAL
                                         ? state->binauralOut[k][m]
                                         : state->directTime[k][m] + state->diffuseTime[k][m]);
                }
            }
        }
    }
    fclose(state->metaIn.stream);
    freeRendererState(state);
    return out;
}

std::vector<double> energies(const std::vector<std::vector<float>> &out)
{
    std::vector<double> e;
    for (const auto &channel : out) {
        double sum = 0.0;
        for (float x : channel) {
            sum += (double)x * x;
        }
        e.push_back(sum);
    }
    return e;
}

struct Placement {
    double error;     // degrees between the energy vector and the source
    double farShare;  // share of the energy in loudspeakers more than 90 degrees away
    double levelDb;   // total energy, dB
};

Placement place(const Speaker *layout, const std::vector<double> &e, float az, float el)
{
    const double d = M_PI / 180.0;
    double v[3] = {0, 0, 0}, total = 0.0, far = 0.0;
    for (size_t k = 0; k < e.size(); k++) {
        const double a = layout[k].azimuth * d, b = layout[k].elevation * d;
        v[0] += e[k] * cos(a) * cos(b);
        v[1] += e[k] * sin(a) * cos(b);
        v[2] += e[k] * sin(b);
        total += e[k];
        if (angleBetween(layout[k].azimuth, layout[k].elevation, az, el) > 90.0) {
            far += e[k];
        }
    }
    const double azimuth = atan2(v[1], v[0]) / d;
    const double elevation = atan2(v[2], hypot(v[0], v[1])) / d;
    return {angleBetween(azimuth, elevation, az, el), far / total, 10.0 * log10(total)};
}

// A point source (direct ratio 1) at a table of directions, per loudspeaker layout. The bounds
// are what amplitude panning on these layouts reaches, measured with a small margin: exact at a
// loudspeaker and midway between two, worst in the widest gaps (5.1 between the surrounds behind,
// 140 degrees) and where a layout has no loudspeakers (5.1 above, 7.1.4 below the horizon).
TEST(RendererPhysics, PointSources)
{
    const struct {
        int32_t mode;
        const Speaker *layout;
        float azimuth, elevation;
        double maxError, maxFarShare;
    } cases[] = {
        {OUTPUT_LS51, LAYOUT_51, 0, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, 30, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, 15, 0, 2.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, -70, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, 110, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, 180, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, -150, 0, 19.0, 0.31},  // the 140-degree gap behind
        {OUTPUT_LS51, LAYOUT_51, 60, 30, 31.5, 0.001},  // 5.1 has no height: 30 degrees lost
        {OUTPUT_LS714, LAYOUT_714, 0, 0, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 60, 0, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, -90, 0, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 160, 0, 13.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 45, 30, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 0, 30, 4.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 90, 45, 5.5, 0.011},
        {OUTPUT_LS714, LAYOUT_714, 0, 90, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, -120, 15, 5.0, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 30, -30, 30.5, 0.001},  // below the horizon: the horizontal row
    };
    double levelMin[2] = {1e9, 1e9}, levelMax[2] = {-1e9, -1e9};
    printf("mode   azimuth elevation  error(deg)  far share  level(dB)\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " az " << c.azimuth << " el " << c.elevation);
        MetaScene scene;
        scene.azimuth[0] = c.azimuth;
        scene.elevation[0] = c.elevation;
        const Placement p =
            place(c.layout, energies(render(c.mode, scene)), c.azimuth, c.elevation);
        printf("%-6s %7.0f %9.0f %11.2f %10.4f %10.2f\n", c.mode == 0 ? "5.1" : "7.1.4", c.azimuth,
               c.elevation, p.error, p.farShare, p.levelDb);
        EXPECT_LT(p.error, c.maxError);
        EXPECT_LT(p.farShare, c.maxFarShare);
        levelMin[c.mode] = std::min(levelMin[c.mode], p.levelDb);
        levelMax[c.mode] = std::max(levelMax[c.mode], p.levelDb);
    }
    // Energy-normalised panning keeps the level whatever the direction.
    for (int mode = 0; mode < 2; mode++) {
        EXPECT_LT(levelMax[mode] - levelMin[mode], 0.5) << "mode " << mode;
    }
}

double correlation(const std::vector<float> &a, const std::vector<float> &b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t n = 0; n < a.size(); n++) {
        ab += (double)a[n] * b[n];
        aa += (double)a[n] * a[n];
        bb += (double)b[n] * b[n];
    }
    return fabs(ab) / sqrt(aa * bb);
}

// Fully diffuse frames (psi = 1): with gamma = 0 every channel carries the same level through its
// own decorrelator, and the channels are mutually incoherent; with gamma = 1 the same sound goes
// undecorrelated into every channel.
TEST(RendererPhysics, DiffuseSound)
{
    for (int32_t mode : {OUTPUT_LS51, OUTPUT_LS714}) {
        for (int surround : {0, 255}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " surround " << surround);
            MetaScene scene;
            scene.directToTotal[0] = 0;
            scene.diffuseToTotal = 255;
            scene.surround = (uint8_t)surround;
            const auto out = render(mode, scene);
            const std::vector<double> e = energies(out);
            const double lo = *std::min_element(e.begin(), e.end());
            const double hi = *std::max_element(e.begin(), e.end());
            double worst = 0.0, mean = 0.0;
            int pairs = 0;
            for (size_t i = 0; i < out.size(); i++) {
                for (size_t j = i + 1; j < out.size(); j++) {
                    const double r = correlation(out[i], out[j]);
                    worst = std::max(worst, r);
                    mean += r;
                    pairs++;
                }
            }
            mean /= pairs;
            printf(
                "mode %d surround %3d: channel levels within %.2f dB, correlation mean %.3f "
                "worst %.3f\n",
                mode, surround, 10.0 * log10(hi / lo), mean, worst);
            EXPECT_LT(10.0 * log10(hi / lo), 1.0);
            if (surround == 0) {
                EXPECT_LT(mean, 0.1);
                EXPECT_LT(worst, 0.2);
            } else {
                EXPECT_GT(mean, 0.99);
            }
        }
    }
}

// Per output channel, the energy of the settled frames in each of the 60 CLDFB bands (400 Hz).
std::vector<std::vector<double>> bandEnergies(const std::vector<int16_t> &pcm, int channels)
{
    std::vector<std::vector<double>> e((size_t)channels, std::vector<double>(60, 0.0));
    const size_t frames = pcm.size() / ((size_t)channels * 960);
    for (int k = 0; k < channels; k++) {
        CldfbBank *bank = nullptr;
        EXPECT_EQ(cldfbOpen(&bank, CLDFB_ANALYSIS, 48000), 0);
        float x[960], re[16][60], im[16][60];
        float *reRows[16], *imRows[16];
        for (int t = 0; t < 16; t++) {
            reRows[t] = re[t];
            imRows[t] = im[t];
        }
        for (size_t f = 0; f < frames; f++) {
            for (int n = 0; n < 960; n++) {
                x[n] = pcm[(f * 960 + (size_t)n) * (size_t)channels + (size_t)k] / 32767.0f;
            }
            cldfbAnalyzeFrame(x, reRows, imRows, 960, bank);
            for (int t = 0; f >= 10 && t < 16; t++) {
                for (int c = 0; c < 60; c++) {
                    e[(size_t)k][(size_t)c] +=
                        (double)re[t][c] * re[t][c] + (double)im[t][c] * im[t][c];
                }
            }
        }
        cldfbClose(&bank);
    }
    return e;
}

// Energy per loudspeaker (or ear) in CLDFB bands lo..hi, LFE left out.
std::vector<double> rangeEnergies(const std::vector<std::vector<double>> &bands, int lo, int hi)
{
    std::vector<double> e;
    for (size_t k = 0; k < bands.size(); k++) {
        if (bands.size() > 2 && k == 3) {
            continue;
        }
        double sum = 0.0;
        for (int c = lo; c <= hi; c++) {
            sum += bands[k][(size_t)c];
        }
        e.push_back(sum);
    }
    return e;
}

// The whole chain: a noise plane wave from the left, simulated at the Eigenmike, analysed and
// rendered, comes out of the left loudspeakers: by more than 15 dB below 8 kHz (measured 20 dB),
// by more than 5 dB over the whole band (measured 6.4 dB, as with the mono transport). Above
// 8 kHz the array aliases and the analyser gives much of the sound as diffuse, which every
// loudspeaker plays; the compensated right capsule no longer hides that share in its shadow.
TEST(RendererPhysics, WholeChainPlaneWaveFromTheLeft)
{
    const std::string dir = scratchDir("renderer_chain");
    for (const char *name :
         {"eigen_to_foa_cldfb_domain_filters.bin", "eigen_to_hoa2_cldfb_domain_filters.bin",
          "sector_filters.bin", DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_DECORRELATORS}) {
        writeFile(dir + "/" + name, readFile(std::string(VELM_DATA_DIR) + "/" + name));
    }
    RunResult r = runIn(dir, VELM_EXE_VELM_SCENE, "-eigen 1 scene.pcm -source 90 0 -20 noise");
    ASSERT_EQ(r.status, 0) << r.err;
    r = runIn(dir, VELM_EXE_VELMANALYZER, "-stereo -1dir -eigen scene.pcm transport.pcm meta.velm");
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        const char *mode;
        int channels;
        std::vector<int> left, right;  // output channels
        int loudest;
    } cases[] = {
        {"-LS51", 6, {0, 4}, {1, 5}, -1},
        {"-LS714", 12, {0, 4, 6, 8, 10}, {1, 5, 7, 9, 11}, 4},  // Lss (+90) is output channel 4
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        r = runIn(dir, VELM_EXE_VELMRENDERER,
                  std::string(c.mode) + " transport.pcm meta.velm out.pcm");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto bands = bandEnergies(pcmSamples(readFile(dir + "/out.pcm")), c.channels);
        for (int top : {19, 59}) {
            std::vector<double> e;
            for (const auto &channel : bands) {
                e.push_back(std::accumulate(channel.begin(), channel.begin() + top + 1, 0.0));
            }
            double left = 0.0, right = 0.0;
            for (int k : c.left)
                left += e[(size_t)k];
            for (int k : c.right)
                right += e[(size_t)k];
            printf("%s up to %d Hz: left/right energy %.1f dB\n", c.mode, 400 * (top + 1),
                   10.0 * log10(left / right));
            EXPECT_GT(10.0 * log10(left / right), top == 19 ? 15.0 : 5.0);
            if (c.loudest >= 0) {
                EXPECT_EQ(std::max_element(e.begin(), e.end()) - e.begin(), c.loudest);
            }
        }
    }
}

struct ChainOutput {
    const char *mode;
    int channels;
    const Speaker *layout;  // null for the ears
};
const ChainOutput CHAIN_OUTPUTS[3] = {
    {"-LS51", 6, LAYOUT_51}, {"-LS714", 12, LAYOUT_714}, {"-BINAURAL", 2, nullptr}};

// A scene through velmAnalyzer (transport and direction mode as given) and velmRenderer: the CLDFB
// band energies of each output.
typedef std::vector<std::vector<std::vector<double>>> ChainEnergies;  // [output][channel][band]
ChainEnergies chain(const std::string &dir, const std::string &scene, const std::string &analysis,
                    const std::string &format = "-foa")
{
    RunResult r = runIn(dir, VELM_EXE_VELM_SCENE, format + " 0.6 scene.pcm " + scene);
    EXPECT_EQ(r.status, 0) << r.err;
    r = runIn(dir, VELM_EXE_VELMANALYZER,
              analysis + " " + format + " scene.pcm transport.pcm meta.velm");
    EXPECT_EQ(r.status, 0) << r.err;
    ChainEnergies out;
    for (const ChainOutput &o : CHAIN_OUTPUTS) {
        r = runIn(dir, VELM_EXE_VELMRENDERER,
                  std::string(o.mode) + " transport.pcm meta.velm out.pcm");
        EXPECT_EQ(r.status, 0) << r.err;
        out.push_back(bandEnergies(pcmSamples(readFile(dir + "/out.pcm")), o.channels));
    }
    return out;
}

std::string chainDir(const std::string &name)
{
    const std::string dir = scratchDir(name);
    for (const char *file :
         {"eigen_to_foa_cldfb_domain_filters.bin", "eigen_to_hoa2_cldfb_domain_filters.bin",
          "sector_filters.bin", DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_VBAP_BINAURAL,
          DATA_FILE_HRIR, DATA_FILE_DECORRELATORS}) {
        writeFile(dir + "/" + file, readFile(std::string(VELM_DATA_DIR) + "/" + file));
    }
    return dir;
}

// A stereo transport of cardioids (W + Y)/2, (W - Y)/2 carries a plane wave at (1 +- sin az cos
// el)/2: without the renderer's level compensation the level followed the direction by 6 dB (0 dB
// at the sides, -3 dB in front, -6 dB behind) and the rear-gap images of 5.1 collapsed onto the
// nearer surround (30 degrees further off than with a mono transport). Compensated, every
// direction keeps the mono chain's level within 0.3 dB and its energy-vector direction within 1
// degree, in 5.1, 7.1.4 and binaural (measured 0.00 dB and 0.0 degrees here, 0.01 dB at most over
// 24 azimuths on three elevation rings).
TEST(RendererPhysics, WholeChainStereoTransportKeepsLevelAndDirection)
{
    const std::string dir = chainDir("renderer_chain_stereo");
    const struct {
        float azimuth, elevation;
    } sources[] = {{0, 0}, {90, 0}, {135, 0}, {150, 0}, {180, 0}, {-165, 0}, {-60, 45}, {160, 20}};
    double worstLevel = 0.0, worstError = -1e9;
    for (const auto &src : sources) {
        for (const char *dirs : {"-1dir", "-2dir"}) {
            SCOPED_TRACE(testing::Message()
                         << "source " << src.azimuth << " " << src.elevation << " " << dirs);
            const std::string scene = "-source " + std::to_string(src.azimuth) + " " +
                                      std::to_string(src.elevation) + " -20 noise";
            const auto mono = chain(dir, scene, std::string("-mono ") + dirs);
            const auto stereo = chain(dir, scene, std::string("-stereo ") + dirs);
            for (int o = 0; o < 3; o++) {
                const std::vector<double> em = rangeEnergies(mono[(size_t)o], 0, 59);
                const std::vector<double> es = rangeEnergies(stereo[(size_t)o], 0, 59);
                const double levelMono = 10.0 * log10(std::accumulate(em.begin(), em.end(), 0.0));
                const double levelStereo = 10.0 * log10(std::accumulate(es.begin(), es.end(), 0.0));
                EXPECT_NEAR(levelStereo, levelMono, 0.3) << CHAIN_OUTPUTS[o].mode;
                worstLevel = std::max(worstLevel, fabs(levelStereo - levelMono));
                if (CHAIN_OUTPUTS[o].layout != nullptr) {
                    const Speaker *layout = CHAIN_OUTPUTS[o].layout;
                    const Placement pm = place(layout, em, src.azimuth, src.elevation);
                    const Placement ps = place(layout, es, src.azimuth, src.elevation);
                    EXPECT_LT(ps.error, pm.error + 1.0) << CHAIN_OUTPUTS[o].mode;
                    worstError = std::max(worstError, ps.error - pm.error);
                }
            }
        }
    }
    printf(
        "stereo against mono transport: level within %.2f dB, direction error at most %.2f "
        "degrees more\n",
        worstLevel, worstError);
}

// Two sources in separate frequency ranges through a stereo transport: each keeps, in its own
// range, the direction (within 2 degrees) and level (within 0.5 dB) it has when rendered alone;
// the compensation of a prototype is per band, so the source of one band does not set another's.
TEST(RendererPhysics, WholeChainStereoTransportTwoSources)
{
    const std::string dir = chainDir("renderer_chain_two");
    const struct {
        float azimuth[2];
    } cases[] = {{{90, -90}}, {{30, -110}}};
    for (const auto &c : cases) {
        const std::string a = "-source " + std::to_string(c.azimuth[0]) + " 0 -20 sine:700";
        const std::string b = "-source " + std::to_string(c.azimuth[1]) + " 0 -20 sine:3000";
        const auto alone0 = chain(dir, a, "-stereo -1dir");
        const auto alone1 = chain(dir, b, "-stereo -1dir");
        const auto both = chain(dir, a + " " + b, "-stereo -1dir");
        const int ranges[2][2] = {{1, 2}, {6, 9}};  // CLDFB bands around 700 Hz and 3 kHz
        for (int s = 0; s < 2; s++) {
            const auto &alone = s == 0 ? alone0 : alone1;
            for (int o = 0; o < 3; o++) {
                SCOPED_TRACE(testing::Message()
                             << "source at " << c.azimuth[s] << " " << CHAIN_OUTPUTS[o].mode);
                const int lo = ranges[s][0], hi = ranges[s][1];
                const std::vector<double> ea = rangeEnergies(alone[(size_t)o], lo, hi);
                const std::vector<double> eb = rangeEnergies(both[(size_t)o], lo, hi);
                const double la = 10.0 * log10(std::accumulate(ea.begin(), ea.end(), 0.0));
                const double lb = 10.0 * log10(std::accumulate(eb.begin(), eb.end(), 0.0));
                EXPECT_NEAR(lb, la, 0.5);
                if (CHAIN_OUTPUTS[o].layout != nullptr) {
                    const Placement pa = place(CHAIN_OUTPUTS[o].layout, ea, c.azimuth[s], 0);
                    const Placement pb = place(CHAIN_OUTPUTS[o].layout, eb, c.azimuth[s], 0);
                    EXPECT_LT(fabs(pb.error - pa.error), 2.0);
                }
            }
        }
    }
}

// The Eigenmike's transports are capsules on the rigid sphere: capsule 1 (mono) passed +4.5 dB
// of a plane wave from the front and -6.8 dB from behind, the pair 14/30 (stereo) 1.5 to 2.4 dB
// differences per ring, and above 8 kHz the shadowed capsules lost 10 dB and more, so that with
// the stereo pair a source behind came out in front. The renderer compensates each transport
// channel by the share of the sound its rigid-sphere pattern carries (for the directions of the
// metadata up to 6.4 kHz, above that those of the band below, where the array still gives them
// within 2 degrees). Bounds, with a margin over what is measured here: the loudspeaker level
// within 1 dB over the directions (measured 0.2 dB; 0.4 dB at most over 24 azimuths on three
// rings) with either transport, the stereo transport's binaural level within 1 dB of the mono
// transport's (measured 0.4 dB; 0.7 dB over the rings), a source behind rendered behind (error
// under 10 degrees, measured 3.5), and from 9.6 to 16 kHz a source behind at most 2 dB below one
// in front (measured 0.1 dB; before, 10 dB).
TEST(RendererPhysics, WholeChainEigenmikeTransportsKeepLevel)
{
    const std::string dir = chainDir("renderer_chain_eigen");
    const struct {
        float azimuth, elevation;
    } sources[] = {{0, 0}, {180, 0}, {90, 0}, {-135, 0}, {45, 45}, {-150, 20}};
    std::vector<double> binaural[2];  // [transport][source] dB
    for (const char *transport : {"-mono", "-stereo"}) {
        SCOPED_TRACE(transport);
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        double top[2] = {0.0, 0.0};  // 9.6 to 16 kHz from the front and from behind
        for (const auto &src : sources) {
            SCOPED_TRACE(testing::Message() << "source " << src.azimuth << " " << src.elevation);
            const std::string scene = "-source " + std::to_string(src.azimuth) + " " +
                                      std::to_string(src.elevation) + " -20 noise";
            const auto out = chain(dir, scene, std::string(transport) + " -1dir", "-eigen");
            for (int o = 0; o < 3; o++) {
                const std::vector<double> e = rangeEnergies(out[(size_t)o], 0, 59);
                const double level = 10.0 * log10(std::accumulate(e.begin(), e.end(), 0.0));
                lo[o] = std::min(lo[o], level);
                hi[o] = std::max(hi[o], level);
                if (o == 2) {
                    binaural[transport[1] == 's'].push_back(level);
                }
                if (o == 0 && src.elevation == 0 && (src.azimuth == 0 || src.azimuth == 180)) {
                    const std::vector<double> t = rangeEnergies(out[0], 24, 39);
                    top[src.azimuth == 0 ? 0 : 1] =
                        10.0 * log10(std::accumulate(t.begin(), t.end(), 0.0));
                }
                if (o == 0 && src.azimuth == 180) {
                    EXPECT_LT(place(LAYOUT_51, e, 180, 0).error, 10.0);
                }
            }
        }
        for (int o = 0; o < 3; o++) {
            // Binaural levels follow the head's own directivity: compared with the mono transport
            // below.
            if (o < 2) {
                EXPECT_LT(hi[o] - lo[o], 1.0) << CHAIN_OUTPUTS[o].mode;
            }
            printf("%s %s: level range %.2f dB\n", transport, CHAIN_OUTPUTS[o].mode, hi[o] - lo[o]);
        }
        printf("%s: 9.6-16 kHz from behind %.2f dB against the front\n", transport,
               top[1] - top[0]);
        EXPECT_GT(top[1] - top[0], -2.0);
    }
    double worst = 0.0;
    for (size_t i = 0; i < binaural[0].size(); i++) {
        worst = std::max(worst, fabs(binaural[1][i] - binaural[0][i]));
    }
    printf("binaural, stereo against mono transport: within %.2f dB\n", worst);
    EXPECT_LT(worst, 1.0);
}

}  // namespace
