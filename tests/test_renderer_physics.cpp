// The renderer end to end through the generated gain tables and decorrelators: point sources
// written with the common metadata writer and rendered from a noise transport (energy-vector
// direction, energy far from the source, level over direction), fully diffuse and fully coherent
// diffuse frames (levels and inter-channel coherence), and the whole chain from the scene
// simulator through velmAnalyzer and velmRenderer.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "renderer_test_util.h"

namespace
{

struct Speaker {
    float azimuth, elevation;
};
const Speaker LAYOUT_51[5] = {{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}};
const Speaker LAYOUT_714[11] = {{30, 0},   {-30, 0},  {0, 0},    {90, 0},    {-90, 0},  {135, 0},
                                {-135, 0}, {45, 30},  {-45, 30}, {135, 30}, {-135, 30}};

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
        rendererRenderFrame(state);
        if (frame >= SETTLED) {
            for (size_t k = 0; k < out.size(); k++) {
                for (int m = 0; m < 960; m++) {
                    out[k].push_back(mode == OUTPUT_BINAURAL
                                         ? state->binauralOut[k][m]
                                         : state->directTime[k][m] + state->diffuseTime[k][m]);
                }
            }
        }
        resetFrameBuffers(state);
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
    double error;      // degrees between the energy vector and the source
    double farShare;   // share of the energy in loudspeakers more than 90 degrees away
    double levelDb;    // total energy, dB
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
        {OUTPUT_LS51, LAYOUT_51, 0, 0, 0.5, 0.001},      {OUTPUT_LS51, LAYOUT_51, 30, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, 15, 0, 2.5, 0.001},     {OUTPUT_LS51, LAYOUT_51, -70, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, 110, 0, 0.5, 0.001},    {OUTPUT_LS51, LAYOUT_51, 180, 0, 0.5, 0.001},
        {OUTPUT_LS51, LAYOUT_51, -150, 0, 19.0, 0.31},   // the 140-degree gap behind
        {OUTPUT_LS51, LAYOUT_51, 60, 30, 31.5, 0.001},   // 5.1 has no height: 30 degrees lost
        {OUTPUT_LS714, LAYOUT_714, 0, 0, 0.5, 0.001},    {OUTPUT_LS714, LAYOUT_714, 60, 0, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, -90, 0, 0.5, 0.001},  {OUTPUT_LS714, LAYOUT_714, 160, 0, 13.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 45, 30, 0.5, 0.001},  {OUTPUT_LS714, LAYOUT_714, 0, 30, 4.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 90, 45, 5.5, 0.011},  {OUTPUT_LS714, LAYOUT_714, 0, 90, 0.5, 0.001},
        {OUTPUT_LS714, LAYOUT_714, -120, 15, 5.0, 0.001},
        {OUTPUT_LS714, LAYOUT_714, 30, -30, 30.5, 0.001},  // below the horizon: the horizontal row
    };
    double levelMin[2] = {1e9, 1e9}, levelMax[2] = {-1e9, -1e9};
    printf("mode   azimuth elevation  error(deg)  far share  level(dB)\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " az " << c.azimuth << " el "
                                        << c.elevation);
        MetaScene scene;
        scene.azimuth[0] = c.azimuth;
        scene.elevation[0] = c.elevation;
        const Placement p = place(c.layout, energies(render(c.mode, scene)), c.azimuth, c.elevation);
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
            printf("mode %d surround %3d: channel levels within %.2f dB, correlation mean %.3f "
                   "worst %.3f\n", mode, surround, 10.0 * log10(hi / lo), mean, worst);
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

// The whole chain: a noise plane wave from the left, simulated at the Eigenmike, analysed and
// rendered, comes out of the left loudspeakers.
TEST(RendererPhysics, WholeChainPlaneWaveFromTheLeft)
{
    const std::string dir = scratchDir("renderer_chain");
    for (const char *name : {"eigen_to_foa_cldfb_domain_filters.bin",
                             "eigen_to_hoa2_cldfb_domain_filters.bin", "sector_filters.bin",
                             DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_DECORRELATORS}) {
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
        const std::vector<int16_t> out = pcmSamples(readFile(dir + "/out.pcm"));
        std::vector<double> e((size_t)c.channels, 0.0);
        for (size_t i = (size_t)c.channels * 960 * 10; i < out.size(); i++) {
            e[i % (size_t)c.channels] += (double)out[i] * out[i];
        }
        double left = 0.0, right = 0.0;
        for (int k : c.left) left += e[(size_t)k];
        for (int k : c.right) right += e[(size_t)k];
        printf("%s: left/right energy %.1f dB\n", c.mode, 10.0 * log10(left / right));
        EXPECT_GT(10.0 * log10(left / right), 10.0);
        if (c.loudest >= 0) {
            EXPECT_EQ(std::max_element(e.begin(), e.end()) - e.begin(), c.loudest);
        }
    }
}

}  // namespace
