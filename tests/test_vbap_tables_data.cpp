// Measures the three panning-gain tables for what the renderer needs from them: valid gains for
// powf with any exponent, the right loudspeakers for known directions, left/right symmetry,
// smoothness, and energy vectors that point where the source is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data_file.h"
#include "float_to_int.h"
#include "lib_vbap.h"

namespace
{

constexpr int MAX_CHANNELS = 16;

// Rendered-channel directions (azimuth, elevation) in degrees, written out here from the
// loudspeaker standard and the virtual layout, so a channel-order slip in the generator shows.
const double DIRS_51[5][2] = {{30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0}};
const double DIRS_714[11][2] = {{30, 0},   {-30, 0}, {0, 0},    {90, 0},   {-90, 0},  {135, 0},
                                {-135, 0}, {45, 30}, {-45, 30}, {135, 30}, {-135, 30}};
const double DIRS_BIN[16][2] = {{0, 0},   {45, 0},   {90, 0},    {135, 0},  {180, 0},  {-135, 0},
                                {-90, 0}, {-45, 0},  {0, 40},    {90, 40},  {180, 40}, {-90, 40},
                                {0, -40}, {90, -40}, {180, -40}, {-90, -40}};
// Channel of the mirror image (azimuth negated).
const int MIRROR_51[5] = {1, 0, 2, 4, 3};
const int MIRROR_714[11] = {1, 0, 2, 4, 3, 6, 5, 8, 7, 10, 9};
const int MIRROR_BIN[16] = {0, 7, 6, 5, 4, 3, 2, 1, 8, 11, 10, 9, 12, 15, 14, 13};

struct Table {
    const char *name;
    const char *file;
    int count;  // floats in the file
    int channels;
    int rows;              // 1 for the azimuth-only 5.1 table
    int firstMeasuredRow;  // rows the renderer reads start here (7.1.4 clamps to the horizon)
    const double (*dirs)[2];
    const int *mirror;
};

const Table TABLES[3] = {
    {"5.1", DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS, 5, 1, 0, DIRS_51, MIRROR_51},
    {"7.1.4", DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS, 11, DATA_TABLE_ELEVATIONS, 18, DIRS_714,
     MIRROR_714},
    {"binaural", DATA_FILE_VBAP_BINAURAL, DATA_VBAP_BINAURAL_FLOATS, 16, DATA_TABLE_ELEVATIONS, 0,
     DIRS_BIN, MIRROR_BIN},
};
enum { T51, T714, TBIN };

double columnAzimuth(int a)
{
    return 2.0 * a - 180.0;
}
double rowElevation(const Table &t, int r)
{
    return t.rows == 1 ? 0.0 : 5.0 * r - 90.0;
}

const std::vector<float> &tableValues(int which)
{
    static std::vector<float> values[3];
    static bool loaded[3] = {false, false, false};
    if (!loaded[which]) {
        loaded[which] = true;
        const Table &t = TABLES[which];
        const std::string path = std::string(VELM_DATA_DIR) + "/" + t.file;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            ADD_FAILURE() << "cannot open " << path;
            return values[which];
        }
        std::vector<float> v(t.count + 1);
        const size_t got = dataFileReadFloats(f, v.data(), v.size());
        fclose(f);
        EXPECT_EQ(got, size_t(t.count)) << path;
        if (got == size_t(t.count)) {
            v.resize(t.count);
            values[which] = v;
        }
    }
    return values[which];
}

// Gains of entry (row, column) as doubles; false when the table could not be read.
bool entry(int which, int r, int a, double *g)
{
    const std::vector<float> &v = tableValues(which);
    const Table &t = TABLES[which];
    if (v.empty())
        return false;
    const float *e = &v[(size_t(r) * DATA_TABLE_AZIMUTHS + a) * t.channels];
    for (int c = 0; c < t.channels; c++)
        g[c] = e[c];
    return true;
}

void channelDirections(const Table &t, Eigen::Vector3d *d)
{
    for (int c = 0; c < t.channels; c++)
        d[c] = vbapDirection(t.dirs[c][0], t.dirs[c][1]);
}

TEST(VbapTables, EveryEntryIsAFiniteNonNegativeUnitEnergyVector)
{
    for (int which = 0; which < 3; which++) {
        const Table &t = TABLES[which];
        const std::vector<float> &v = tableValues(which);
        ASSERT_EQ(v.size(), size_t(t.count)) << t.name;
        int bad = 0;
        for (int e = 0; e < t.count / t.channels && bad < 5; e++) {
            double energy = 0;
            for (int c = 0; c < t.channels; c++) {
                const float g = v[size_t(e) * t.channels + c];
                // A -0.0 or a NaN would reach powf(g, p) with a non-integer p.
                if (!std::isfinite(g) || std::signbit(g) || g > 1.0f) {
                    ADD_FAILURE() << t.name << " entry " << e << " channel " << c << " = " << g;
                    bad++;
                }
                energy += double(g) * g;
            }
            if (std::fabs(energy - 1.0) > 1e-6) {
                ADD_FAILURE() << t.name << " entry " << e << " has energy " << energy;
                bad++;
            }
        }
    }
}

// Known gains: pair and edge midpoints, the poles (virtual loudspeakers shared equally by
// their neighbours, or the binaural caps' median diagonal), and points between two heights and
// the zenith.
TEST(VbapTables, KnownDirectionsGiveTheirGains)
{
    struct Case {
        int table;
        double azimuth, elevation;
        double gains[MAX_CHANNELS];  // every channel listed; a non-listed channel is 0
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        // Tangent law between 0 and 30 degrees at 16 degrees: in the ratio sin 16 : sin 14.
        {T51, 16, 0, {0.75158, 0, 0.65965, 0, 0}},
        {T51, -16, 0, {0, 0.75158, 0.65965, 0, 0}},
        {T51, 180, 0, {0, 0, 0, h, h}},
        {T51, -180, 0, {0, 0, 0, h, h}},
        {T51, 70, 0, {h, 0, 0, h, 0}},
        {T714, 0, 90, {0, 0, 0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5}},
        {T714, 90, 45, {0, 0, 0, 0, 0, 0, 0, 0.7035, 0.0711, 0.7035, 0.0711}},
        {T714, -90, 45, {0, 0, 0, 0, 0, 0, 0, 0.0711, 0.7035, 0.0711, 0.7035}},
        {T714, 60, 0, {h, 0, 0, h, 0, 0, 0, 0, 0, 0, 0}},
        {T714, 180, 0, {0, 0, 0, 0, 0, h, h, 0, 0, 0, 0}},
        // The binaural rings at +-40 degrees are split along the median plane: the poles lie on
        // that diagonal, and a source beside it never reaches the opposite side.
        {TBIN, 0, 90, {0, 0, 0, 0, 0, 0, 0, 0, h, 0, h, 0, 0, 0, 0, 0}},
        {TBIN, 0, -90, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, h, 0, h, 0}},
        // (90, 60) on the triangle 8, 9, 10: gains 0.3473, 0.6527, 0.3473 before normalising.
        {TBIN, 90, 60, {0, 0, 0, 0, 0, 0, 0, 0, 0.42516, 0.79905, 0.42516, 0, 0, 0, 0, 0}},
        // Tangent law between 0 and -45 degrees: gains in the ratio sin 23 : sin 22.
        {TBIN, -22, 0, {0.72184, 0, 0, 0, 0, 0, 0, 0.69206, 0, 0, 0, 0, 0, 0, 0, 0}},
        {TBIN, 180, 20, {0, 0, 0, 0, h, 0, 0, 0, 0, 0, h, 0, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        const Table &t = TABLES[k.table];
        // The test points are on the grid by construction.
        const int a = floatToIntRound(float((k.azimuth + 180.0) / 2.0));
        const int r = t.rows == 1 ? 0 : floatToIntRound(float((k.elevation + 90.0) / 5.0));
        double g[MAX_CHANNELS];
        ASSERT_TRUE(entry(k.table, r, a, g)) << t.name;
        for (int c = 0; c < t.channels; c++)
            EXPECT_NEAR(g[c], k.gains[c], 1e-4)
                << t.name << " az " << k.azimuth << " el " << k.elevation << " channel " << c;
    }
}

// A source exactly at a loudspeaker gets exactly that loudspeaker, gain one, and exact zeros
// elsewhere: no smear onto its neighbours.
TEST(VbapTables, ALoudspeakerDirectionGivesThatLoudspeakerAlone)
{
    for (int which = 0; which < 3; which++) {
        const Table &t = TABLES[which];
        int checked = 0;
        for (int c = 0; c < t.channels; c++) {
            for (int r = 0; r < t.rows; r++) {
                for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
                    const double az = columnAzimuth(a), el = rowElevation(t, r);
                    const bool sameAzimuth = std::fmod(az - t.dirs[c][0] + 720.0, 360.0) == 0.0;
                    if (!sameAzimuth || el != t.dirs[c][1])
                        continue;
                    double g[MAX_CHANNELS];
                    ASSERT_TRUE(entry(which, r, a, g));
                    for (int j = 0; j < t.channels; j++)
                        EXPECT_EQ(g[j], j == c ? 1.0 : 0.0)
                            << t.name << " loudspeaker " << c << " column " << a;
                    checked++;
                }
            }
        }
        // Loudspeakers at odd azimuths (45, 135 degrees) fall between columns.
        const int expected[3] = {5, 5, 3 * (4 + 1)};  // azimuth 180 has two columns, -180 and +180
        EXPECT_EQ(checked, expected[which]) << t.name;
    }
}

TEST(VbapTables, MirrorDirectionsMirrorTheChannels)
{
    for (int which = 0; which < 3; which++) {
        const Table &t = TABLES[which];
        double worst = 0;
        for (int r = 0; r < t.rows; r++) {
            for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
                double g[MAX_CHANNELS], m[MAX_CHANNELS];
                ASSERT_TRUE(entry(which, r, a, g));
                ASSERT_TRUE(entry(which, r, DATA_TABLE_AZIMUTHS - 1 - a, m));
                for (int c = 0; c < t.channels; c++)
                    worst = std::fmax(worst, std::fabs(g[c] - m[t.mirror[c]]));
            }
        }
        EXPECT_LT(worst, 1e-6) << t.name;
    }
}

// At the poles every azimuth is the same direction; elsewhere neighbouring grid points (2 degrees
// of azimuth, 5 of elevation) must not jump, which a wrong face or a hole in the hull would cause.
TEST(VbapTables, GainsAreContinuousOverTheGrid)
{
    struct Case {
        int table;
        double maxStep;  // largest Euclidean distance between neighbouring entries
    };
    // The largest steps are where a 2-degree column or 5-degree row crosses the narrowest pair or
    // triangle (next to the front loudspeakers), where the gains move fastest.
    const Case cases[] = {{T51, 0.14}, {T714, 0.46}, {TBIN, 0.28}};
    for (const Case &k : cases) {
        const Table &t = TABLES[k.table];
        double worst = 0;
        for (int r = 0; r < t.rows; r++) {
            for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
                double g[MAX_CHANNELS], n[MAX_CHANNELS];
                ASSERT_TRUE(entry(k.table, r, a, g));
                const int neighbours[2][2] = {{r, a + 1}, {r + 1, a}};
                for (const auto &nb : neighbours) {
                    if (nb[0] >= t.rows || nb[1] >= DATA_TABLE_AZIMUTHS)
                        continue;
                    ASSERT_TRUE(entry(k.table, nb[0], nb[1], n));
                    double d2 = 0;
                    for (int c = 0; c < t.channels; c++)
                        d2 += (g[c] - n[c]) * (g[c] - n[c]);
                    worst = std::fmax(worst, std::sqrt(d2));
                }
                if (t.rows > 1 && (r == 0 || r == t.rows - 1)) {
                    ASSERT_TRUE(entry(k.table, r, 0, n));
                    for (int c = 0; c < t.channels; c++)
                        EXPECT_EQ(g[c], n[c]) << t.name << " pole row " << r << " column " << a;
                }
            }
        }
        printf("%-8s largest step between neighbouring entries %.3f\n", t.name, worst);
        EXPECT_LT(worst, k.maxStep) << t.name;
    }
}

// Direction of the energy vector (what localisation follows at high frequencies) and of the
// amplitude vector (low frequencies), and the energy sent to loudspeakers more than 90 degrees
// from the source, over the directions each mode renders: the horizon for 5.1, the upper
// hemisphere for 7.1.4, the sphere for binaural. Means are over the table's entries.
TEST(VbapTables, EnergyAndAmplitudeVectorsPointAtTheSource)
{
    struct Case {
        int table;
        double maxMeanEnergyError, maxEnergyError;  // degrees
        double maxAmplitudeError;                   // degrees
        double minEnergyLength;
        double maxFarEnergy;  // share of the entry's energy
    };
    const Case cases[] = {
        {T51, 8.4, 18.0, 1e-3, 0.34, 0.36},  // the 140-degree rear pair
        {T714, 9.7, 19.2, 1e-3, 0.49, 0.06},
        // The split caps: the amplitude vector exact everywhere, the energy vector up to 17.3
        // degrees off beside the poles (13.5 with the poles shared by all four of a ring, which
        // sends a source at 60 degrees to the opposite side too).
        {TBIN, 7.7, 17.5, 1e-3, 0.64, 0.008},
    };
    for (const Case &k : cases) {
        const Table &t = TABLES[k.table];
        Eigen::Vector3d d[MAX_CHANNELS];
        channelDirections(t, d);
        double sum = 0, worst = 0, worstAmp = 0, shortest = 1, far = 0;
        int n = 0;
        for (int r = t.firstMeasuredRow; r < t.rows; r++) {
            for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
                double g[MAX_CHANNELS];
                ASSERT_TRUE(entry(k.table, r, a, g));
                const Eigen::Vector3d u = vbapDirection(columnAzimuth(a), rowElevation(t, r));
                const Eigen::Vector3d rE = vbapEnergyVector(g, d, t.channels);
                const double err = vbapAngleDeg(rE, u);
                sum += err;
                n++;
                worst = std::fmax(worst, err);
                worstAmp =
                    std::fmax(worstAmp, vbapAngleDeg(vbapAmplitudeVector(g, d, t.channels), u));
                shortest = std::fmin(shortest, rE.norm());
                double farEnergy = 0;
                for (int c = 0; c < t.channels; c++)
                    if (vbapAngleDeg(d[c], u) > 90.0 + 1e-6)
                        farEnergy += g[c] * g[c];
                far = std::fmax(far, farEnergy);
            }
        }
        printf(
            "%-8s energy vector error mean %.2f max %.2f deg, length >= %.3f; amplitude vector "
            "error "
            "max %.3f deg; energy beyond 90 deg <= %.4f\n",
            t.name, sum / n, worst, shortest, worstAmp, far);
        EXPECT_LT(sum / n, k.maxMeanEnergyError) << t.name;
        EXPECT_LT(worst, k.maxEnergyError) << t.name;
        EXPECT_LT(worstAmp, k.maxAmplitudeError) << t.name;
        EXPECT_GT(shortest, k.minEnergyLength) << t.name;
        EXPECT_LE(far, k.maxFarEnergy) << t.name;
    }
}

// The hull of a layout with its virtual top and bottom: a closed triangulation (2V - 4
// triangles), the planar rear trapezoid of 7.1.4 kept as one face, and each pole shared by the
// ring next to it.
TEST(VbapHull, LayoutsCloseAroundTheListener)
{
    struct Case {
        const double (*dirs)[2];
        int count;
        int triangles, faces;
        int topNeighbours[MAX_CHANNELS], bottomNeighbours[MAX_CHANNELS];  // 1 = shares an edge
    };
    const Case cases[] = {
        {vbapLayout714,
         11,
         22,
         21,
         {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {vbapLayoutBinaural,
         16,
         32,
         32,
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
    };
    for (const Case &k : cases) {
        static VbapLayout layout;
        vbapBuildLayout(&layout, k.dirs, k.count, true, true);
        EXPECT_EQ(layout.triangleCount, k.triangles);
        EXPECT_EQ(layout.faceCount, k.faces);
        int topCount = 0, bottomCount = 0;
        for (int c = 0; c < k.count; c++) {
            topCount += k.topNeighbours[c];
            bottomCount += k.bottomNeighbours[c];
        }
        for (int c = 0; c < k.count; c++) {
            EXPECT_NEAR(layout.downmix[0][c], k.topNeighbours[c] / std::sqrt(double(topCount)),
                        1e-12)
                << c;
            EXPECT_NEAR(layout.downmix[1][c],
                        k.bottomNeighbours[c] / std::sqrt(double(bottomCount)), 1e-12)
                << c;
        }
    }
}

// Directions between the grid columns, from the panning itself.
TEST(VbapGains, PairAndHullGainsOffTheGrid)
{
    double azimuths[VBAP_51_CHANNELS], g[VBAP_714_CHANNELS];
    for (int c = 0; c < VBAP_51_CHANNELS; c++)
        azimuths[c] = vbapLayout51[c][0];
    vbapGains2d(azimuths, VBAP_51_CHANNELS, 15, g);
    const double expected51[VBAP_51_CHANNELS] = {std::sqrt(0.5), 0, std::sqrt(0.5), 0, 0};
    for (int c = 0; c < VBAP_51_CHANNELS; c++)
        EXPECT_NEAR(g[c], expected51[c], 1e-12) << c;

    // The rear trapezoid Lrs Rrs Rtb Ltb is planar: a source on its axis must stay centred
    // whichever diagonal a triangulation would have picked.
    static VbapLayout layout;
    vbapBuildLayout(&layout, vbapLayout714, VBAP_714_CHANNELS, true, true);
    vbapGains3d(&layout, vbapDirection(180, 12), g);
    EXPECT_NEAR(g[5], g[6], 1e-12);
    EXPECT_NEAR(g[9], g[10], 1e-12);
    EXPECT_GT(g[5], 0.1);
    EXPECT_GT(g[9], 0.1);
    const Eigen::Vector3d amplitude = vbapAmplitudeVector(g, layout.direction, VBAP_714_CHANNELS);
    EXPECT_LT(vbapAngleDeg(amplitude, vbapDirection(180, 12)), 1e-9);
}

}  // namespace
