// End to end through the real programs and data files: scenes from the simulator (plane waves,
// diffuse sound, two sources) analysed by velmAnalyzer, the metadata decoded with the common
// reader and compared with the truth. Each test prints its per-band figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "test_util.h"
#include "analyzer_test_util.h"

namespace
{

struct Decoded {
    float azimuth[2][4][24], elevation[2][4][24], directToTotal[2][4][24], spread[2][4][24];
    float diffuseToTotal[4][24], remainderToTotal[4][24], surround[4][24];
};

// The smoothing of the coherence factor (time constant about 10 subframes) and the filter
// bank's start-up are settled after this many frames.
const int SETTLE_FRAMES = 10;

// Simulates the scene, analyses it and decodes every metadata frame.
std::vector<Decoded> analyseScene(const std::string &name, const std::string &sceneArgs,
                                  const std::string &analyzerArgs)
{
    const std::string dir = scratchDir("physics_" + name);
    copyDataFiles(dir);
    const RunResult scene = runIn(dir, VELM_EXE_VELM_SCENE, sceneArgs);
    EXPECT_EQ(scene.status, 0) << scene.out << scene.err;
    // Clipped capsule signals are no longer a plane wave: the figures would measure the clipping.
    EXPECT_EQ(scene.err, "") << "the simulated scene saturates; lower its level";
    const RunResult analysis = runIn(dir, VELM_EXE_VELMANALYZER, analyzerArgs);
    EXPECT_EQ(analysis.status, 0) << analysis.out << analysis.err;

    std::vector<Decoded> frames;
    const long size = fileSize(dir + "/out.meta");
    FILE *in = fopen((dir + "/out.meta").c_str(), "rb");
    if (in == nullptr) {
        ADD_FAILURE() << "no metadata written";
        return frames;
    }
    SphereGrid grid;
    sphereGridBuild(&grid);
    VelmMetadataFrame frame = {};
    Decoded decoded = {};
    const VelmMetaDecodeTargets targets = {
        decoded.azimuth,        decoded.elevation,        decoded.directToTotal, decoded.spread,
        decoded.diffuseToTotal, decoded.remainderToTotal, decoded.surround};
    VelmMetaReader reader = {in, {}, 0};
    while (ftell(in) < size) {
        metaReadFrameDecoded(&reader, &frame, &grid, &targets);
        frames.push_back(decoded);
    }
    fclose(in);
    return frames;
}

struct BandStats {
    double medianError[24], worstError[24], meanRatio[24], meanSurround[24];
};

// Direction errors of direction d against (az, el) and the mean ratios, per parameter band over
// all settled subframes.
BandStats bandStats(const std::vector<Decoded> &frames, int d, double az, double el)
{
    BandStats stats = {};
    for (int b = 0; b < 24; b++) {
        std::vector<double> errors;
        double ratio = 0, surround = 0;
        for (size_t f = SETTLE_FRAMES; f < frames.size(); f++) {
            for (int sf = 0; sf < 4; sf++) {
                errors.push_back(angleBetween(frames[f].azimuth[d][sf][b],
                                              frames[f].elevation[d][sf][b], az, el));
                ratio += frames[f].directToTotal[d][sf][b];
                surround += frames[f].surround[sf][b];
            }
        }
        if (errors.empty()) {
            continue;
        }
        std::sort(errors.begin(), errors.end());
        stats.medianError[b] = errors[errors.size() / 2];
        stats.worstError[b] = errors.back();
        stats.meanRatio[b] = ratio / (double)errors.size();
        stats.meanSurround[b] = surround / (double)errors.size();
    }
    return stats;
}

void printStats(const std::string &title, const BandStats &stats)
{
    printf("%s\n  band  Hz           median  worst   ratio  surround\n", title.c_str());
    for (int b = 0; b < 24; b++) {
        printf("  %2d  %5d-%5d  %6.2f  %6.2f  %5.3f  %5.3f\n", b, velmBandEdges[b] * 400,
               velmBandEdges[b + 1] * 400, stats.medianError[b], stats.worstError[b],
               stats.meanRatio[b], stats.meanSurround[b]);
    }
}

// Upper edge of parameter band b in Hz.
int bandTop(int b)
{
    return velmBandEdges[b + 1] * 400;
}

struct Direction {
    double az, el;
    const char *what;
};

}  // namespace

TEST(AnalyzerPhysics, EigenmikePlaneWaves)
{
    const Direction directions[] = {
        {0, 0, "front, horizontal"},
        {90, 0, "left, horizontal"},
        {-135, 0, "back right, horizontal"},
        {26, 19, "between capsules 1, 2 and 6"},
        {45, 60, "high"},
        {-100, 80, "near the zenith"},
        {160, -70, "low"},
        {180, 0, "behind"},
    };
    // Above 8 kHz, per subframe: band 20 (8-10 kHz) from the harmonic transform, still worst near
    // the zenith; from 10 kHz up the directions come from the energies of antipodal capsule pairs
    // (5, 10 and 20 pairs in bands 21, 22, 23), which keeps every subframe on the source's side but
    // scatters a subframe by up to about 50 degrees in band 21 (the fewest pairs). The ratios there
    // are scaled from the pairs' energy contrast to a plane wave's 1; band 21's scatter leaves
    // some subframes below it.
    const struct {
        int band;
        double median, worst, meanRatio;
    } topBands[] = {
        {20, 12.0, 18.0, 0.8}, {21, 22.0, 55.0, 0.7}, {22, 12.0, 40.0, 0.9}, {23, 12.0, 30.0, 0.9}};
    for (const Direction &dir : directions) {
        SCOPED_TRACE(dir.what);
        char scene[160];
        snprintf(scene, sizeof scene, "-eigen 1 in.pcm -seed 3 -source %g %g -20 noise", dir.az,
                 dir.el);
        const std::vector<Decoded> frames =
            analyseScene("eigen_plane_wave", scene, "-mono -1dir -eigen in.pcm out.pcm out.meta");
        ASSERT_EQ(frames.size(), 50u);
        const BandStats stats = bandStats(frames, 0, dir.az, dir.el);
        char title[160];
        snprintf(title, sizeof title, "Eigenmike plane wave az %g el %g (%s)", dir.az, dir.el,
                 dir.what);
        printStats(title, stats);
        for (int b = 0; b < 24; b++) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            // Directions are measured after the direction code, whose own quantisation is up to
            // about 0.57 degree.
            if (b == 0) {
                // DC to 400 Hz: one conversion coefficient per channel, and the band's mirror
                // image near 0 Hz arrives with its dipoles reversed, so the direction holds but
                // the intensity reaches 0.75 of the energy; the analyzer divides the ratio by
                // that, and the subframes' scatter around it, clipped at 1, leaves about 0.92.
                EXPECT_LT(stats.medianError[b], 1.0);
                EXPECT_LT(stats.worstError[b], 1.5);
                EXPECT_GT(stats.meanRatio[b], 0.88);
            } else if (bandTop(b) <= 6000) {
                EXPECT_LT(stats.medianError[b], 1.0);
                EXPECT_LT(stats.worstError[b], 1.5);
                EXPECT_GT(stats.meanRatio[b], 0.9);
            } else if (bandTop(b) <= 8000) {
                // Above the aliasing limit of the array; worst near the zenith (band 19: 12.53
                // there with the dipoles fitted to the intensity direction, whose worst case over
                // the sphere is lower, 11.5 against 12.1 over 89 directions).
                EXPECT_LT(stats.medianError[b], 10.0);
                EXPECT_LT(stats.worstError[b], 13.0);
                EXPECT_GT(stats.meanRatio[b], 0.9);
            } else {
                const auto &top = topBands[b - 20];
                EXPECT_LT(stats.medianError[b], top.median);
                EXPECT_LT(stats.worstError[b], top.worst);
                EXPECT_GT(stats.meanRatio[b], top.meanRatio);
            }
        }
    }
}

TEST(AnalyzerPhysics, AmbisonicPlaneWaves)
{
    const Direction directions[] = {
        {0, 0, "front"},
        {-90, 0, "right"},
        {137, 33, "back left, up"},
        {-20, -85, "near the nadir"},
    };
    for (const char *format : {"-foa", "-hoa2"}) {
        for (const Direction &dir : directions) {
            SCOPED_TRACE(testing::Message() << format << " " << dir.what);
            char scene[160];
            snprintf(scene, sizeof scene, "%s 0.5 in.pcm -seed 4 -source %g %g -20 noise", format,
                     dir.az, dir.el);
            const std::string analysis =
                std::string("-stereo -1dir ") + format + " in.pcm out.pcm out.meta";
            const std::vector<Decoded> frames =
                analyseScene("ambisonic_plane_wave", scene, analysis);
            ASSERT_EQ(frames.size(), 25u);
            const BandStats stats = bandStats(frames, 0, dir.az, dir.el);
            char title[160];
            snprintf(title, sizeof title, "%s plane wave az %g el %g", format, dir.az, dir.el);
            printStats(title, stats);
            for (int b = 0; b < 24; b++) {
                // Only the grid's own quantisation (rings 0.74 degree apart) remains.
                EXPECT_LT(stats.worstError[b], 0.6) << "band " << b;
                EXPECT_GT(stats.meanRatio[b], 0.99) << "band " << b;
            }
        }
    }
}

TEST(AnalyzerPhysics, DiffuseField)
{
    for (const char *format : {"-eigen", "-foa", "-hoa2"}) {
        SCOPED_TRACE(format);
        const std::string scene = std::string(format) + " 1 in.pcm -seed 5 -diffuse -20";
        const std::string analysis =
            std::string("-mono -1dir ") + format + " in.pcm out.pcm out.meta";
        const std::vector<Decoded> frames = analyseScene("diffuse", scene, analysis);
        ASSERT_EQ(frames.size(), 50u);
        const BandStats stats = bandStats(frames, 0, 0, 0);
        printStats(std::string("diffuse field, ") + format + " (errors against az 0 el 0)", stats);
        for (int b = 0; b < 24; b++) {
            // An ideal diffuse field still leaves about 0.35 over a tile of finite length. Above
            // 10 kHz the em32 ratios are scaled up from the capsule pairs' contrast: diffuse
            // sound must still read as mostly diffuse there.
            EXPECT_LT(stats.meanRatio[b], 0.45) << "band " << b;
            EXPECT_LT(stats.meanSurround[b], 0.1) << "band " << b;
        }
    }
}

// Two uncorrelated sources, left and right: sector A (left) finds one, sector B the other.
TEST(AnalyzerPhysics, TwoSourcesTwoDirections)
{
    for (const char *format : {"-eigen", "-hoa2"}) {
        SCOPED_TRACE(format);
        const std::string scene =
            std::string(format) +
            " 1 in.pcm -seed 6 -source 80 10 -20 noise -source -60 -5 -20 noise";
        const std::string analysis =
            std::string("-stereo -2dir ") + format + " in.pcm out.pcm out.meta";
        const std::vector<Decoded> frames = analyseScene("two_sources", scene, analysis);
        ASSERT_EQ(frames.size(), 50u);
        const BandStats left = bandStats(frames, 0, 80, 10);
        const BandStats right = bandStats(frames, 1, -60, -5);
        printStats(std::string("two sources, ") + format + ", direction 0 against az 80 el 10",
                   left);
        printStats(std::string("two sources, ") + format + ", direction 1 against az -60 el -5",
                   right);
        for (int b = 0; b < 24; b++) {
            if (bandTop(b) > 8000 || (format == std::string("-eigen") && bandTop(b) <= 800)) {
                continue;  // outside the range where the capsules resolve second order
            }
            EXPECT_LT(left.medianError[b], 5.0) << "band " << b;
            EXPECT_LT(right.medianError[b], 5.0) << "band " << b;
            // Equal levels: each direction carries about half of the energy.
            EXPECT_GT(left.meanRatio[b], 0.35) << "band " << b;
            EXPECT_GT(right.meanRatio[b], 0.35) << "band " << b;
        }
    }
}

// The ext formats pass the recording's own transport channels through bit for bit, and analyse
// only the channels before them: the metadata equals that of the array channels alone, but for
// the format word.
TEST(AnalyzerPhysics, ExtTransportIsCopiedFromTheRecording)
{
    const struct {
        const char *scene, *format;
        int arrayChannels;
    } cases[] = {{"-eigen", "-eigenext", 32}, {"-foa", "-foaext", 4}, {"-hoa2", "-hoa2ext", 9}};
    for (const auto &c : cases) {
        for (int t = 1; t <= 2; t++) {
            SCOPED_TRACE(testing::Message() << c.format << " with " << t << " transport channels");
            const std::string dir = scratchDir("physics_ext");
            copyDataFiles(dir);
            const std::string scene = std::string(c.scene) +
                                      " 0.2 in.pcm -seed 8 -source 40 0 -6 noise -ext " +
                                      std::to_string(t);
            ASSERT_EQ(runIn(dir, VELM_EXE_VELM_SCENE, scene).status, 0);
            const std::string mode = t == 1 ? "-mono" : "-stereo";
            const RunResult run = runIn(dir, VELM_EXE_VELMANALYZER,
                                        mode + " -1dir " + c.format + " in.pcm out.pcm out.meta");
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<int16_t> in = pcmSamples(readFile(dir + "/in.pcm"));
            const std::vector<int16_t> out = pcmSamples(readFile(dir + "/out.pcm"));
            const size_t channels = (size_t)(c.arrayChannels + t);
            ASSERT_EQ(in.size() % channels, 0u);
            const size_t samples = in.size() / channels;
            ASSERT_EQ(out.size(), samples * (size_t)t);
            for (size_t n = 0; n < samples; n++) {
                for (int k = 0; k < t; k++) {
                    ASSERT_EQ(out[n * (size_t)t + (size_t)k],
                              in[n * channels + (size_t)c.arrayChannels + (size_t)k])
                        << "sample " << n;
                }
            }

            // The same recording without its transport channels, in the plain format.
            std::vector<int16_t> array;
            for (size_t n = 0; n < samples; n++) {
                array.insert(array.end(), in.begin() + (long)(n * channels),
                             in.begin() + (long)(n * channels) + c.arrayChannels);
            }
            writeFile(dir + "/array.pcm", pcmBytes(array));
            ASSERT_EQ(runIn(dir, VELM_EXE_VELMANALYZER,
                            mode + " -1dir " + c.scene + " array.pcm plain.pcm plain.meta")
                          .status,
                      0);
            std::string ext = readFile(dir + "/out.meta");
            std::string plain = readFile(dir + "/plain.meta");
            ASSERT_EQ(ext.size(), plain.size());
            for (size_t frame = 0; frame < ext.size(); frame += 682) {
                ext.replace(frame + 8, 2, "..");
                plain.replace(frame + 8, 2, "..");
            }
            EXPECT_TRUE(ext == plain);
        }
    }
}
