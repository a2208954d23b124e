// velm_layout on a table of loudspeaker layouts: the nominal ones give the build's tables byte for
// byte, measured ones give tables as sound as the nominal (valid gains, a loudspeaker's own
// direction on that loudspeaker alone, mirror symmetry where the layout has it, energy vectors
// on the source) and a report that says so; bad layouts are refused with one line and leave the
// table in place; and the renderer run on a measured table puts a source at a loudspeaker's
// measured direction into that loudspeaker alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_vbap.h"
#include "renderer_test_util.h"

namespace
{

constexpr int MAX_CHANNELS = 11;

std::string positionsText(const double (*dirs)[2], int count)
{
    std::string text = "# azimuth elevation, measured from the listening position\n\n";
    char line[64];
    for (int c = 0; c < count; c++) {
        snprintf(line, sizeof line, "%g %g  # channel %d\n", dirs[c][0], dirs[c][1], c);
        text += line;
    }
    return text;
}

std::vector<float> floatsOf(const std::string &bytes)
{
    std::vector<float> values(bytes.size() / 4);
    FILE *f = fmemopen((void *)bytes.data(), bytes.size(), "rb");
    if (f) {
        values.resize(dataFileReadFloats(f, values.data(), values.size()));
        fclose(f);
    }
    return values;
}

// The figures the report prints for "this layout": mean, max, gap.
bool reportedFigures(const std::string &out, double *mean, double *max, double *gap)
{
    const size_t at = out.find("  this layout");
    return at != std::string::npos &&
           sscanf(out.c_str() + at, "  this layout mean %lf, max %lf deg %lf", mean, max, gap) == 3;
}

struct Layout {
    const char *name;
    bool is714;
    bool nominal;  // the build's layout: its table must come out byte for byte
    double dirs[MAX_CHANNELS][2];
    double maxMeanError, maxError;  // energy-vector direction error over the entries read, degrees
    double gap;     // largest gap the report must give, NAN when not known by geometry
    bool mirrored;  // left/right mirror image of itself
};

// The nominal bounds are those of the build's tables; the others are the measured figures with
// a small margin (the report of a run prints them).
const Layout LAYOUTS[] = {
    {"5.1 nominal",
     false,
     true,
     {{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}},
     8.4,
     18.0,
     70.0,
     true},
    {"5.1 surrounds at 120",
     false,
     false,
     {{30, 0}, {-30, 0}, {0, 0}, {120, 0}, {-120, 0}},
     8.2,
     16.3,
     60.0,
     true},
    // A centre above a screen and surrounds on raised stands.
    {"5.1 raised centre",
     false,
     false,
     {{30, 0}, {-30, 0}, {0, 10}, {110, 5}, {-110, 5}},
     11.0,
     20.5,
     NAN,
     true},
    {"7.1.4 nominal",
     true,
     true,
     {{30, 0},
      {-30, 0},
      {0, 0},
      {90, 0},
      {-90, 0},
      {135, 0},
      {-135, 0},
      {45, 30},
      {-45, 30},
      {135, 30},
      {-135, 30}},
     9.7,
     19.2,
     60.0,
     true},
    {"7.1.4 heights at 45",
     true,
     false,
     {{30, 0},
      {-30, 0},
      {0, 0},
      {90, 0},
      {-90, 0},
      {135, 0},
      {-135, 0},
      {45, 45},
      {-45, 45},
      {135, 45},
      {-135, 45}},
     7.1,
     18.2,
     NAN,
     true},
    // A measured room: nothing where it should be, nothing symmetric.
    {"7.1.4 room",
     true,
     false,
     {{32, 0},
      {-28, 0},
      {0, 5},
      {96, 0},
      {-86, 0},
      {140, 0},
      {-130, 0},
      {40, 35},
      {-46, 40},
      {126, 35},
      {-140, 45}},
     8.2,
     19.2,
     NAN,
     false},
};

const int MIRROR_51[5] = {1, 0, 2, 4, 3};
const int MIRROR_714[11] = {1, 0, 2, 4, 3, 6, 5, 8, 7, 10, 9};

double columnAzimuth(int a)
{
    return 2.0 * a - 180.0;
}

TEST(LayoutTool, MeasuredLayoutsGiveSoundTables)
{
    const std::string dir = scratchDir("layout_tool");
    for (const Layout &l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        const int channels = l.is714 ? 11 : 5;
        const int rows = l.is714 ? DATA_TABLE_ELEVATIONS : 1, firstRead = l.is714 ? 18 : 0;
        const std::string option = l.is714 ? "-LS714 " : "-LS51 ";
        writeFile(dir + "/positions.txt", positionsText(l.dirs, channels));
        const RunResult run = runIn(dir, VELM_EXE_VELM_LAYOUT, option + "positions.txt out.bin");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fileExists(dir + "/out.bin.tmp"));
        const std::string bytes = readFile(dir + "/out.bin");
        if (l.nominal) {
            const std::string build = readFile(std::string(VELM_DATA_DIR) + "/" +
                                               (l.is714 ? DATA_FILE_VBAP_714 : DATA_FILE_VBAP_51));
            EXPECT_TRUE(bytes == build) << "the table differs from the build's";
            ASSERT_EQ(runIn(dir, VELM_EXE_VELM_LAYOUT, option + "-nominal nominal.bin").status, 0);
            EXPECT_TRUE(readFile(dir + "/nominal.bin") == build)
                << "-nominal differs from the build's table";
        }
        const std::vector<float> table = floatsOf(bytes);
        ASSERT_EQ(table.size(), size_t(l.is714 ? DATA_VBAP_714_FLOATS : DATA_VBAP_51_FLOATS));

        Eigen::Vector3d d[MAX_CHANNELS];
        for (int c = 0; c < channels; c++)
            d[c] = vbapDirection(l.dirs[c][0], l.dirs[c][1]);
        const int *mirror = l.is714 ? MIRROR_714 : MIRROR_51;
        double sum = 0, worst = 0, worstMirror = 0, worstHorizontalAzimuth = 0;
        int entries = 0, alone = 0;
        for (int r = 0; r < rows; r++) {
            for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
                const float *e = &table[(size_t(r) * DATA_TABLE_AZIMUTHS + a) * channels];
                const float *m =
                    &table[(size_t(r) * DATA_TABLE_AZIMUTHS + DATA_TABLE_AZIMUTHS - 1 - a) *
                           channels];
                const double az = columnAzimuth(a), el = l.is714 ? 5.0 * r - 90.0 : 0.0;
                double g[MAX_CHANNELS], energy = 0;
                for (int c = 0; c < channels; c++) {
                    g[c] = e[c];
                    energy += g[c] * g[c];
                    ASSERT_TRUE(std::isfinite(e[c]) && !std::signbit(e[c]))
                        << "entry " << r << "," << a;
                    worstMirror = std::fmax(worstMirror, std::fabs(e[c] - m[mirror[c]]));
                }
                ASSERT_NEAR(energy, 1.0, 1e-6) << "entry " << r << "," << a;
                for (int c = 0; c < channels; c++) {
                    // 5.1 entries stand for every elevation at their azimuth.
                    if (std::fmod(az - l.dirs[c][0] + 720.0, 360.0) != 0.0 ||
                        (l.is714 && el != l.dirs[c][1]))
                        continue;
                    for (int j = 0; j < channels; j++)
                        EXPECT_EQ(g[j], j == c ? 1.0 : 0.0)
                            << "loudspeaker " << c << " at column " << a;
                    alone++;
                }
                if (r < firstRead)
                    continue;
                const Eigen::Vector3d u = vbapDirection(az, el);
                const double error = vbapAngleDeg(vbapEnergyVector(g, d, channels), u);
                sum += error;
                worst = std::fmax(worst, error);
                entries++;
                // 5.1 pans on the loudspeakers' horizontal components: whatever their elevation,
                // the amplitude vector's azimuth is the source's.
                if (!l.is714) {
                    const Eigen::Vector3d v = vbapAmplitudeVector(g, d, channels);
                    worstHorizontalAzimuth = std::fmax(
                        worstHorizontalAzimuth, vbapAngleDeg(Eigen::Vector3d(v(0), v(1), 0), u));
                }
            }
        }
        EXPECT_GE(alone, 3) << "too few loudspeakers on the grid to check";
        EXPECT_LT(sum / entries, l.maxMeanError);
        EXPECT_LT(worst, l.maxError);
        EXPECT_LT(worstHorizontalAzimuth, 1e-4);  // float gains
        if (l.mirrored) {
            EXPECT_LT(worstMirror, 1e-6);
        } else {
            EXPECT_GT(worstMirror, 0.01);  // the mirror check can fail
        }

        double mean = 0, max = 0, gap = 0;
        ASSERT_TRUE(reportedFigures(run.out, &mean, &max, &gap)) << run.out;
        EXPECT_NEAR(mean, sum / entries, 0.006) << run.out;
        EXPECT_NEAR(max, worst, 0.006) << run.out;
        if (!std::isnan(l.gap)) {
            EXPECT_NEAR(gap, l.gap, 0.05) << run.out;
        }
        EXPECT_NE(run.out.find(l.is714 ? "nominal layout  mean  9.65, max 19.15 deg      60.0 deg"
                                       : "nominal layout  mean  8.35, max 17.92 deg      70.0 deg"),
                  std::string::npos)
            << run.out;
        printf("%-22s energy-vector error mean %5.2f max %5.2f deg, largest gap %.1f deg\n", l.name,
               mean, max, gap);
    }
}

// One of each kind of refusal: one line, exit 1, and the table already in place stays whole.
TEST(LayoutTool, BadLayoutsAndArgumentsAreRefused)
{
    const std::string dir = scratchDir("layout_tool_refused");
    const char *const ok51 = "30 0\n-30 0\n0 0\n110 0\n-110 0\n";
    const char *const ok714Ear = "30 0\n-30 0\n0 0\n90 0\n-90 0\n135 0\n-135 0\n";
    struct Case {
        const char *args;
        std::string positions;
        std::string message;  // the first line on standard error, if any
    };
    const Case cases[] = {
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n0 0\n110 0\n",
         "velm_layout: positions.txt has 4 loudspeaker lines; -LS51 needs 5 (L R C Ls Rs)\n"},
        {"-LS714 positions.txt out.bin", ok51,
         "velm_layout: positions.txt has 5 loudspeaker lines; -LS714 needs 11 (L R C Lss Rss Lrs "
         "Rrs Ltf Rtf "
         "Ltb Rtb)\n"},
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n0 0 0\n110 0\n-110 0\n",
         "velm_layout: positions.txt line 3: expected an azimuth and an elevation in degrees\n"},
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n0 0\n110 0\n-190 0\n",
         "velm_layout: positions.txt line 5 (Rs): azimuth -190 is outside -180..180 degrees\n"},
        {"-LS714 positions.txt out.bin", std::string(ok714Ear) + "45 30\n-45 30\n135 91\n-135 30\n",
         "velm_layout: positions.txt line 10 (Ltb): elevation 91 is outside -90..90 degrees\n"},
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n0 40\n110 0\n-110 0\n",
         "velm_layout: positions.txt line 3 (C): elevation 40 is more than 30 degrees off the "
         "horizon, where "
         "the 5.1 table pans\n"},
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n0 0\n-110 0\n110 0\n",
         "velm_layout: positions.txt line 4 (Ls): azimuth -110 is not on the left (0 < azimuth < "
         "180); the "
         "renderer feeds left channels from the left transport channel\n"},
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n24 0\n110 0\n-110 0\n",
         "velm_layout: L (line 1) and C (line 3) are 6.0 degrees apart in azimuth; the minimum is "
         "10 degrees\n"},
        {"-LS714 positions.txt out.bin", std::string(ok714Ear) + "45 30\n-45 30\n135 30\n-135 8\n",
         "velm_layout: Rrs (line 7) and Rtb (line 11) are 8.0 degrees apart; the minimum is 10 "
         "degrees\n"},
        {"-LS714 positions.txt out.bin", std::string(ok714Ear) + "45 30\n-45 30\n135 84\n-135 30\n",
         "velm_layout: Ltb (line 10) is 6.0 degrees from the zenith, where the design puts a "
         "virtual "
         "loudspeaker; the minimum is 10 degrees\n"},
        {"-LS51 positions.txt out.bin", "30 0\n-30 0\n0 0\n85 0\n-85 0\n",
         "velm_layout: azimuth -180, elevation 0 is 95.0 degrees from the nearest loudspeaker; the "
         "largest gap "
         "allowed on the horizon is 85 degrees\n"},
        // Heights on the floor: nothing above the ear-level ring.
        {"-LS714 positions.txt out.bin",
         std::string(ok714Ear) + "45 -30\n-45 -30\n135 -30\n-135 -30\n",
         "velm_layout: the zenith is 90.0 degrees from the nearest loudspeaker; the largest gap "
         "allowed on and "
         "above the horizon is 85 degrees\n"},
        {"-LS51 missing.txt out.bin", "", "velm_layout: cannot read missing.txt\n"},
        {"-LS51 -nominal no/such/dir/out.bin", "",
         "velm_layout: cannot write no/such/dir/out.bin.tmp\n"},
        // Bad arguments: named in one line, as every tool does; a short command line gets the
        // usage.
        {"-LS99 positions.txt out.bin", ok51,
         "velm_layout: unknown option -LS99; velm_layout --help shows the usage\n"},
        {"-LS51 -nominl out.bin", ok51,
         "velm_layout: unknown option -nominl; velm_layout --help shows the usage\n"},
        {"-LS51 positions.txt", ok51, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args);
        writeFile(dir + "/positions.txt", k.positions);
        writeFile(dir + "/out.bin", "the table in use");
        const RunResult run = runIn(dir, VELM_EXE_VELM_LAYOUT, k.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), k.message);
        EXPECT_EQ(readFile(dir + "/out.bin"), "the table in use");
        EXPECT_FALSE(fileExists(dir + "/out.bin.tmp"));
        const bool usage = k.message.empty();
        EXPECT_EQ(
            run.out.rfind("usage: velm_layout -LS51|-LS714 positions.txt|-nominal output.bin\n", 0),
            usage ? 0u : std::string::npos)
            << run.out;
    }
    const RunResult help = runIn(dir, VELM_EXE_VELM_LAYOUT, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: velm_layout -LS51|-LS714", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

// The renderer end to end on a measured 7.1.4 table: a point source at a loudspeaker's measured
// direction (on the table's grid, so the lookup lands on it) comes out of that loudspeaker alone,
// from a noise transport through velmRenderer itself.
TEST(LayoutTool, RendererPutsASourceAtAMeasuredLoudspeakerIntoItAlone)
{
    const Layout &room = LAYOUTS[5];
    ASSERT_STREQ(room.name, "7.1.4 room");
    const std::string dir = scratchDir("layout_tool_renderer");
    writeFile(dir + "/positions.txt", positionsText(room.dirs, 11));
    ASSERT_EQ(
        runIn(dir, VELM_EXE_VELM_LAYOUT, std::string("-LS714 positions.txt ") + DATA_FILE_VBAP_714)
            .status,
        0);
    writeFile(dir + "/" + DATA_FILE_DECORRELATORS,
              readFile(std::string(VELM_DATA_DIR) + "/" + DATA_FILE_DECORRELATORS));
    const int frames = 20, settled = 5;
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 3277.0f);
    std::vector<int16_t> transport((size_t)frames * 960);
    for (int16_t &s : transport)
        s = (int16_t)std::fmax(-32768.0f, std::fmin(32767.0f, gauss(rng)));
    writeFile(dir + "/in.pcm", pcmBytes(transport));

    SphereGrid grid;
    sphereGridBuild(&grid);
    for (int speaker :
         {2, 6, 7, 10}) {  // C raised by 5, Rrs at -130, Ltf at (40, 35), Rtb at (-140, 45)
        SCOPED_TRACE(speaker);
        MetaScene scene;
        scene.azimuth[0] = (float)room.dirs[speaker][0];
        scene.elevation[0] = (float)room.dirs[speaker][1];
        // The metadata's direction code must decode to within the table entry of the loudspeaker.
        uint16_t code = 0;
        float el = 0, az = 0;
        directionToIndex(&code, scene.elevation[0], scene.azimuth[0], &grid);
        indexToDirection(code, &grid, &el, &az);
        ASSERT_LT(std::fabs(az - scene.azimuth[0]), 1.0f);
        ASSERT_LT(std::fabs(el - scene.elevation[0]), 2.5f);
        writeMetaFile(dir + "/in.meta", scene, frames);
        const RunResult run = runIn(dir, VELM_EXE_VELMRENDERER, "-LS714 in.pcm in.meta out.pcm");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<int16_t> out = pcmSamples(readFile(dir + "/out.pcm"));
        ASSERT_EQ(out.size(), transport.size() * 12);
        double energy[12] = {0};
        for (size_t n = (size_t)settled * 960; n < transport.size(); n++)
            for (int ch = 0; ch < 12; ch++)
                energy[ch] += double(out[n * 12 + ch]) * out[n * 12 + ch];
        const int target = speaker < 3 ? speaker : speaker + 1;  // output 3 is the silent LFE
        EXPECT_GT(energy[target], 1e6);
        for (int ch = 0; ch < 12; ch++) {
            if (ch != target) {
                EXPECT_EQ(energy[ch], 0.0) << "output channel " << ch;
            }
        }
    }
}

}  // namespace
