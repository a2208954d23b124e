// velm_hrir on small SOFA files written here: a synthetic head whose ear responses are delayed,
// scaled impulses, so that every virtual loudspeaker's interaural time and level difference in
// the designed set is known exactly; the file layouts the reader must follow; the files it must
// refuse and the imperfect ones it takes with a warning (mirrored receiver positions, gaps to
// interpolate); the KEMAR set with holes; the output through a pipe, a failed write and memory
// limits; and the design's determinism on the shipped set.
#include <gtest/gtest.h>
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_hrir_measure.h"
#include "sofa_test_util.h"
#include "sofa_write_util.h"
#include "test_util.h"

namespace
{

constexpr int TAPS = DATA_HRIR_TAPS;
constexpr int FLOATS = DATA_HRIR_RESPONSES * DATA_HRIR_TAPS;

// The synthetic head: ear j's response to a source at (azimuth, elevation) is an impulse of gain
// 10^(+-ILD / 40) at HEAD_ONSET -+ half the ITD, rounded to whole samples of the file's rate: a
// source on the left reaches the left ear first and louder.
constexpr int IR_SAMPLES = 64;
constexpr int HEAD_ONSET = 20;            // samples
constexpr double HALF_ITD_SAMPLES = 8.0;  // at 90 degrees azimuth on the horizon
constexpr double ILD_DB = 6.0;            // at 90 degrees azimuth on the horizon
constexpr double DISTANCE = 1.2;          // metres

int halfItd(double azimuth, double elevation)
{
    const double lateral = std::sin(azimuth * M_PI / 180.0) * std::cos(elevation * M_PI / 180.0);
    return (int)std::lround(HALF_ITD_SAMPLES * lateral);
}

double ild(double azimuth, double elevation)
{
    return ILD_DB * std::sin(azimuth * M_PI / 180.0) * std::cos(elevation * M_PI / 180.0);
}

// ITD in seconds, positive when the left ear lags, as the cue measurement reports it.
double itd(double azimuth, double elevation, double rate)
{
    return -2.0 * halfItd(azimuth, elevation) / rate;
}

struct Direction {
    double azimuth, elevation;
};

// Azimuths 3 + 15 i degrees (0 .. 360, as many files store them) on the given elevations, and
// the poles: every virtual loudspeaker is 3 degrees of azimuth from its nearest measurement.
std::vector<Direction> grid(const std::vector<double> &elevations)
{
    std::vector<Direction> directions = {{0.0, 90.0}, {0.0, -90.0}};
    for (double el : elevations)
        for (int i = 0; i < 24; i++)
            directions.push_back({3.0 + 15.0 * i, el});
    return directions;
}

struct SofaLayout {
    std::string conventions = "SOFA";
    std::string sofaConventions = "SimpleFreeFieldHRIR";
    double rate = 48000.0;
    bool cartesian = false;          // SourcePosition as x, y, z in metres
    bool delaysInDataDelay = false;  // impulses at 0, their onsets in Data.Delay [M][R]
    bool rightEarFirst = false;      // receiver 0 at -y
    // ReceiverPosition with the wrong sign of y (left ear at -y), the responses as the convention
    // has them (receiver 0 the left ear), as an old SOFA writer stored them.
    bool wrongSignReceivers = false;
    bool irStoredNRM = false;        // Data.IR as (N, R, M)
    const char *sourceDims = "M,C";  // or "C,M", "I,C" (the first direction for all)
    int samples = IR_SAMPLES;        // N; shorter than the head's onsets: silent responses
    std::vector<Direction> directions = grid({-40.0, -20.0, 0.0, 20.0, 40.0});
};

// The directions of the layout without those within radius degrees of (azimuth, elevation).
std::vector<Direction> without(std::vector<Direction> directions, double azimuth, double elevation,
                               double radius)
{
    std::vector<Direction> kept;
    for (const Direction &d : directions)
        if (hrirAngleBetween(d.azimuth, d.elevation, azimuth, elevation) > radius)
            kept.push_back(d);
    return kept;
}

double nearestDistance(const std::vector<Direction> &directions, double azimuth, double elevation)
{
    double nearest = 360.0;
    for (const Direction &d : directions)
        nearest = std::fmin(nearest, hrirAngleBetween(d.azimuth, d.elevation, azimuth, elevation));
    return nearest;
}

// The layout's file.
bool writeSofa(const std::string &path, const SofaLayout &layout)
{
    const int m = (int)layout.directions.size(), n = layout.samples;
    SofaContents c;
    c.conventions = layout.conventions;
    c.sofaConventions = layout.sofaConventions;
    c.rate = layout.rate;
    c.measurements = m;
    c.samples = n;
    c.cartesian = layout.cartesian;
    c.sourceDims = layout.sourceDims;
    c.irStoredNRM = layout.irStoredNRM;
    c.receiverY = layout.rightEarFirst != layout.wrongSignReceivers ? -0.09 : 0.09;
    c.ir.assign((size_t)m * 2 * n, 0.0);
    c.delays.assign(layout.delaysInDataDelay ? (size_t)m * 2 : 2, 0.0);
    std::vector<double> positions;
    for (int d = 0; d < m; d++) {
        const double az = layout.directions[d].azimuth, el = layout.directions[d].elevation;
        if (layout.cartesian) {
            double u[3];
            hrirUnitVector(az, el, u);
            for (double v : u)
                positions.push_back(DISTANCE * v);
        } else {
            positions.insert(positions.end(), {az, el, DISTANCE});
        }
        for (int ear = 0; ear < 2; ear++) {
            const int sign = ear == 0 ? 1 : -1;  // left ear: earlier and louder for az > 0
            const int receiver = layout.rightEarFirst ? 1 - ear : ear;
            const int onset = HEAD_ONSET - sign * halfItd(az, el);
            const size_t at = (size_t)d * 2 + receiver;
            const int tap = layout.delaysInDataDelay ? 0 : onset;
            if (tap < n) {
                const size_t i =
                    layout.irStoredNRM ? ((size_t)tap * 2 + receiver) * m + d : at * n + tap;
                c.ir[i] = std::pow(10.0, sign * ild(az, el) / 40.0);
            }
            if (layout.delaysInDataDelay)
                c.delays[at] = onset;
        }
    }
    if (c.sourceDims == "I,C")
        positions.resize(3);
    c.positions = positions;
    if (c.sourceDims == "C,M")
        for (int d = 0; d < m; d++)
            for (int k = 0; k < 3; k++)
                c.positions[(size_t)k * m + d] = positions[(size_t)3 * d + k];
    return writeSofaFile(path, c);
}

// libmysofa's own validation of a file against the SimpleFreeFieldHRIR convention: MYSOFA_OK or
// its error code.
int sofaCheck(const std::string &path)
{
    int err = 0;
    MYSOFA_HRTF *hrtf = mysofa_load(path.c_str(), &err);
    if (!hrtf)
        return err;
    const int check = mysofa_check(hrtf);
    mysofa_free(hrtf);
    return check;
}

std::vector<float> readSet(const std::string &path)
{
    std::vector<float> values(FLOATS);
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return {};
    const size_t got = dataFileReadFloats(file, values.data(), values.size());
    const bool atEnd = fgetc(file) == EOF;
    fclose(file);
    return got == values.size() && atEnd ? values : std::vector<float>();
}

// The lines naming the measurement chosen for each virtual loudspeaker.
std::string chosenLines(const std::string &out)
{
    std::string lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        if (out.compare(start, 11, "loudspeaker") == 0)
            lines += out.substr(start, end - start);
        start = end;
    }
    return lines;
}

// The measurement each virtual loudspeaker must take from grid(): 3 degrees of azimuth away,
// toward the grid's offset, with azimuths folded into (-180, 180].
const Direction CHOSEN[HRIR_SPEAKERS] = {
    {3, 0},  {48, 0},  {93, 0},    {138, 0},  {-177, 0}, {-132, 0}, {-87, 0},    {-42, 0},
    {3, 40}, {93, 40}, {-177, 40}, {-87, 40}, {3, -40},  {93, -40}, {-177, -40}, {-87, -40},
};

std::string expectedChosenLines()
{
    std::string lines;
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        const double az = hrirSpeakerDirections[s][0], el = hrirSpeakerDirections[s][1];
        char line[160];
        snprintf(line, sizeof line,
                 "loudspeaker %2d (%4.0f, %3.0f): measured (%7.2f, %6.2f), %.2f degrees away\n", s,
                 az, el, CHOSEN[s].azimuth, CHOSEN[s].elevation,
                 hrirAngleBetween(az, el, CHOSEN[s].azimuth, CHOSEN[s].elevation));
        lines += line;
    }
    return lines;
}

// The reader's paths (rates, position types, delays, ear order) are checked on the plain design,
// which keeps every response's own phase, so the synthetic cues come out exact. The default,
// aligned design, which moves each response's band above 1.25 kHz to a common onset, keeps the
// magnitudes exact but moves this head's low-band ITD (onsets 16 samples apart) by up to 21 us,
// the figure the tool itself prints.
TEST(HrirTool, SyntheticHeadKeepsEveryLoudspeakersCuesInAnyFileLayout)
{
    const std::string dir = scratchDir("hrir_tool_layouts");
    struct Case {
        const char *name;
        SofaLayout layout;
        bool align = false;
        double itdTolerance = 3e-6;  // s
    };
    std::vector<Case> cases(6);
    cases[0].name = "48 kHz, spherical positions";
    cases[1].name = "48 kHz, Cartesian positions";
    cases[1].layout.cartesian = true;
    // Ignored delays would leave no ITD at all; ears taken in file order would flip its sign
    // and the ILD's.
    cases[2].name = "delays in Data.Delay, right ear stored first";
    cases[2].layout.delaysInDataDelay = true;
    cases[2].layout.rightEarFirst = true;
    // A rate taken for 48 kHz would scale every ITD by 48 / 44.1 or by 1 / 2.
    cases[3].name = "44.1 kHz";
    cases[3].layout.rate = 44100.0;
    cases[4].name = "96 kHz, Cartesian positions";
    cases[4].layout.rate = 96000.0;
    cases[4].layout.cartesian = true;
    cases[5].name = "48 kHz, aligned design";
    cases[5].align = true;
    // The interaural phase offsets above the crossover move the measured ITD of some lateral
    // responses of this head by up to 30 us (24 us on KEMAR).
    cases[5].itdTolerance = 35e-6;

    std::vector<float> reference;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSofa(dir + "/head.sofa", c.layout));
        // libmysofa's check also wants receiver 0 at +y, which the convention does not demand;
        // the tool follows the receivers' positions instead.
        if (!c.layout.rightEarFirst) {
            ASSERT_EQ(sofaCheck(dir + "/head.sofa"), MYSOFA_OK);
        }
        std::remove((dir + "/out.bin").c_str());
        const RunResult run = runIn(dir, VELM_EXE_VELM_HRIR,
                                    c.align ? "head.sofa out.bin" : "-noalign head.sofa out.bin");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(chosenLines(run.out), expectedChosenLines());
        const std::vector<float> set = readSet(dir + "/out.bin");
        ASSERT_EQ(set.size(), (size_t)FLOATS);

        for (int s = 0; s < HRIR_SPEAKERS; s++) {
            SCOPED_TRACE("loudspeaker " + std::to_string(s));
            HrirCues cues;
            hrirMeasureCues(&set[(size_t)2 * s * TAPS], &set[(size_t)(2 * s + 1) * TAPS], TAPS,
                            48000.0, &cues);
            const Direction d = CHOSEN[s];
            EXPECT_NEAR(cues.itd, itd(d.azimuth, d.elevation, c.layout.rate), c.itdTolerance);
            for (int b = 0; b < HRIR_ILD_BANDS; b++)
                EXPECT_NEAR(cues.ild[b], ild(d.azimuth, d.elevation), 0.2)
                    << hrirIldCentres[b] << " Hz";
        }
        // The 48 kHz layouts of the plain design describe one head: one set of responses, up to
        // rounding in the conversion of the positions.
        if (c.layout.rate == 48000.0 && !c.align) {
            if (reference.empty()) {
                reference = set;
            } else {
                double most = 0.0;
                for (int i = 0; i < FLOATS; i++)
                    most = std::fmax(most, std::fabs(set[i] - reference[i]));
                EXPECT_LT(most, 1e-6);
            }
        }
    }
}

// The most measurements a file may hold.
constexpr int MAX_MEASUREMENTS = 50000;

// A single-byte change that makes the SOFA reader loop: the dimension size of the first
// attribute's dataspace after "_Netcdf4Coordinates" (HDF5 dataspace message, version 2, rank 1)
// raised by 52 x 2^40. False when the file has no such place.
bool makeLoaderLoop(const std::string &path)
{
    std::string bytes = readFile(path);
    const size_t name = bytes.find(std::string("_Netcdf4Coordinates\0", 20));
    const size_t space = name == std::string::npos ? name : bytes.find("\x02\x01\x01\x01", name);
    if (space == std::string::npos || space + 9 >= bytes.size())
        return false;
    bytes[space + 9] = 0x34;
    writeFile(path, bytes);
    return true;
}

TEST(HrirTool, RefusesFilesItCannotDesignFromAndWritesNothing)
{
    const std::string dir = scratchDir("hrir_tool_refusals");
    struct Case {
        const char *name;
        SofaLayout layout;
        std::string message;
        bool loop = false;  // mutated to make the reader loop
    };
    std::vector<Case> cases(10);
    cases[0].name = "another convention";
    cases[0].layout.sofaConventions = "GeneralFIR";
    cases[0].message =
        "velm_hrir: bad.sofa follows the SOFA convention \"GeneralFIR\", not SimpleFreeFieldHRIR\n";
    // Nothing above 20 degrees but the pole: no triangle of measurements holds elevation 40.
    cases[1].name = "no measurement near the raised loudspeakers";
    cases[1].layout.directions = grid({-40.0, -20.0, 0.0, 20.0});
    cases[1].message =
        "velm_hrir: bad.sofa: no measurement within 10 degrees of virtual "
        "loudspeaker 8 (azimuth 0, elevation 40), the nearest is 20.2 degrees "
        "away; the set must have one there, or three around it within 20 "
        "degrees\n";
    // A hole of 21 degrees around loudspeaker 1: its neighbours are too far to interpolate from.
    cases[2].name = "a gap too wide to interpolate";
    cases[2].layout.directions = without(cases[2].layout.directions, 45.0, 0.0, 21.0);
    char nearest[32];
    snprintf(nearest, sizeof nearest, "%.1f",
             nearestDistance(cases[2].layout.directions, 45.0, 0.0));
    cases[2].message = std::string(
                           "velm_hrir: bad.sofa: no measurement within 10 degrees of "
                           "virtual loudspeaker 1 (azimuth 45, elevation 0), the nearest "
                           "is ") +
                       nearest +
                       " degrees away; the set must have one there, or three around it within "
                       "20 degrees\n";
    cases[3].name = "netCDF-4 but not SOFA";
    cases[3].layout.conventions = "CF-1.8";
    cases[3].message = "velm_hrir: bad.sofa is not a readable SOFA file\n";
    // The same element count in another order would be read scrambled.
    cases[4].name = "Data.IR stored (N, R, M)";
    cases[4].layout.irStoredNRM = true;
    cases[4].message = "velm_hrir: bad.sofa: Data.IR has dimensions (N, R, M), not (M, R, N)\n";
    cases[5].name = "SourcePosition stored (C, M)";
    cases[5].layout.sourceDims = "C,M";
    cases[5].message =
        "velm_hrir: bad.sofa: SourcePosition has dimensions (C, M), not (M, C) or (I, C)\n";
    // One position for every measurement is read as such: all at the first direction, the pole.
    cases[6].name = "SourcePosition stored (I, C)";
    cases[6].layout.sourceDims = "I,C";
    cases[6].message =
        "velm_hrir: bad.sofa: no measurement within 10 degrees of virtual "
        "loudspeaker 0 (azimuth 0, elevation 0), the nearest is 90.0 degrees away; "
        "the set must have one there, or three around it within 20 degrees\n";
    cases[7].name = "one measurement more than accepted";
    cases[7].layout.directions.assign(MAX_MEASUREMENTS + 1, {0.0, 0.0});
    cases[7].layout.samples = 1;
    cases[7].message =
        "velm_hrir: bad.sofa holds 50001 measurements, more than the 50000 "
        "accepted\n";
    cases[8].name = "a million measurements";
    cases[8].layout.directions.assign(1000000, {0.0, 0.0});
    cases[8].layout.samples = 1;
    cases[8].message =
        "velm_hrir: bad.sofa holds 1000000 measurements, more than the 50000 "
        "accepted\n";
    cases[9].name = "a file that makes the reader loop";
    cases[9].loop = true;
    cases[9].message =
        "velm_hrir: bad.sofa was not read within 3 s of processor time: the file is damaged\n";
    // libmysofa's loader does not free what it has read of an HDF5 file it then finds is not
    // SOFA, and returns no handle to free it with; a sanitized tool would end on that leak.
    writeFile(dir + "/lsan.supp", "leak:libmysofa.so\n");
    const char *lsan = getenv("LSAN_OPTIONS");
    const bool hadOptions = lsan != nullptr;
    const std::string saved = hadOptions ? lsan : "";
    const std::string options = saved + ":print_suppressions=0:suppressions=" + dir + "/lsan.supp";
    setenv("LSAN_OPTIONS", options.c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSofa(dir + "/bad.sofa", c.layout));
        if (c.loop) {
            ASSERT_TRUE(makeLoaderLoop(dir + "/bad.sofa"));
        }
        std::remove((dir + "/out.bin").c_str());
        const RunResult run = runIn(dir, VELM_EXE_VELM_HRIR, "bad.sofa out.bin");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(fileExists(dir + "/out.bin"));
        EXPECT_FALSE(fileExists(dir + "/out.bin.part"));
    }
    if (hadOptions)
        setenv("LSAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
}

// Sets that are usable, though not as their header says or not where the loudspeakers are: the
// design goes ahead, with one warning line where it departs from the file.
TEST(HrirTool, UsesImperfectSetsWithOneWarning)
{
    const std::string dir = scratchDir("hrir_tool_imperfect");
    struct Case {
        const char *name;
        SofaLayout layout;
        std::string warning;
        Direction measured[HRIR_SPEAKERS];  // where each loudspeaker's response comes from
        // For an interpolated loudspeaker (number 1): the measurements around it, between whose
        // cues its own must lie.
        std::vector<Direction> neighbours;
    };
    std::vector<Case> cases(6);
    for (Case &c : cases)
        std::copy(CHOSEN, CHOSEN + HRIR_SPEAKERS, c.measured);
    // Mirrored ears would give every loudspeaker the other side's ILD and ITD.
    cases[0].name = "ReceiverPosition with the wrong sign";
    cases[0].layout.wrongSignReceivers = true;
    cases[0].warning =
        "velm_hrir: warning: head.sofa: ReceiverPosition puts the left ear at "
        "receiver 1, but its lateral measurements reach receiver 0 4.5 dB louder "
        "and 249 us earlier from the left: taking receiver 0 as the left ear\n";
    // The lateral measurements stop at 80 degrees: the one for loudspeaker 2 (90, 0) is exactly
    // 10 degrees away, which the angle between the positions gives as 10.000000000000012, and
    // as 10.0000002 from Cartesian positions in single precision.
    for (int c = 1; c <= 2; c++) {
        cases[c].layout.directions = without(cases[c].layout.directions, 90.0, 0.0, 12.0);
        cases[c].layout.directions.push_back({80.0, 0.0});
        cases[c].measured[2] = {80.0, 0.0};
    }
    cases[1].name = "nearest point exactly 10 degrees away, spherical positions";
    cases[2].name = "nearest point exactly 10 degrees away, Cartesian positions";
    cases[2].layout.cartesian = true;
    // Holes around loudspeaker 1 (45, 0): of 11 degrees, which leaves it on the arc between
    // (33, 0) and (63, 0), and of 15 degrees with three points added around it. Mixed without
    // aligning their onsets (3 samples apart), the responses would comb each other; aligned,
    // the interpolated cues lie between the neighbours'.
    cases[3].name = "a gap that needs interpolation between two";
    cases[3].layout.directions = without(cases[3].layout.directions, 45.0, 0.0, 11.0);
    cases[3].neighbours = {{33.0, 0.0}, {63.0, 0.0}};
    cases[4].name = "a gap that needs interpolation between three";
    cases[4].layout.directions = without(cases[4].layout.directions, 45.0, 0.0, 15.0);
    cases[4].neighbours = {{33.0, 8.0}, {33.0, -8.0}, {60.0, 0.0}};
    for (const Direction &d : cases[4].neighbours)
        cases[4].layout.directions.push_back(d);
    // A hole of 14 degrees with a dense patch on one side (533 points 14-22 degrees away, 119 of
    // them nearer than 16.3) and two points 16.3 degrees away on the other: the search must look
    // around, not only nearest first. The synthetic cues grow with the lateral angle, so
    // (29, 0) and (65, 0) bound them.
    cases[5].name = "a gap with a dense patch on one side";
    cases[5].layout.directions = without(cases[5].layout.directions, 45.0, 0.0, 14.0);
    for (int az = 0; az <= 12; az++)
        for (int el = 0; el <= 40; el++)
            cases[5].layout.directions.push_back({59.0 + 0.5 * az, -10.0 + 0.5 * el});
    cases[5].layout.directions.push_back({29.0, 3.0});
    cases[5].layout.directions.push_back({29.0, -3.0});
    cases[5].neighbours = {{29.0, 0.0}, {65.0, 0.0}};
    for (int c = 3; c <= 5; c++) {
        char text[240];
        snprintf(text, sizeof text,
                 "velm_hrir: warning: head.sofa: no measurement within 10 degrees of virtual "
                 "loudspeaker 1 (azimuth 45, elevation 0), the nearest is %.1f degrees away: "
                 "interpolated from the %d measurements around it\n",
                 nearestDistance(cases[c].layout.directions, 45.0, 0.0), c == 3 ? 2 : 3);
        cases[c].warning = text;
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSofa(dir + "/head.sofa", c.layout));
        std::remove((dir + "/out.bin").c_str());
        const RunResult run = runIn(dir, VELM_EXE_VELM_HRIR, "-noalign head.sofa out.bin");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.warning);
        const std::vector<float> set = readSet(dir + "/out.bin");
        ASSERT_EQ(set.size(), (size_t)FLOATS);
        for (int s = 0; s < HRIR_SPEAKERS; s++) {
            SCOPED_TRACE("loudspeaker " + std::to_string(s));
            HrirCues cues;
            hrirMeasureCues(&set[(size_t)2 * s * TAPS], &set[(size_t)(2 * s + 1) * TAPS], TAPS,
                            48000.0, &cues);
            if (s == 1 && !c.neighbours.empty()) {
                double lo = 1.0, hi = -1.0, ildLo = 1e9, ildHi = -1e9;
                for (const Direction &d : c.neighbours) {
                    lo = std::fmin(lo, itd(d.azimuth, d.elevation, 48000.0));
                    hi = std::fmax(hi, itd(d.azimuth, d.elevation, 48000.0));
                    ildLo = std::fmin(ildLo, ild(d.azimuth, d.elevation));
                    ildHi = std::fmax(ildHi, ild(d.azimuth, d.elevation));
                }
                EXPECT_GE(cues.itd, lo - 3e-6);
                EXPECT_LE(cues.itd, hi + 3e-6);
                for (int b = 0; b < HRIR_ILD_BANDS; b++) {
                    EXPECT_GE(cues.ild[b], ildLo - 0.2) << hrirIldCentres[b] << " Hz";
                    EXPECT_LE(cues.ild[b], ildHi + 0.2) << hrirIldCentres[b] << " Hz";
                }
                continue;
            }
            const Direction d = c.measured[s];
            EXPECT_NEAR(cues.itd, itd(d.azimuth, d.elevation, 48000.0), 3e-6);
            for (int b = 0; b < HRIR_ILD_BANDS; b++)
                EXPECT_NEAR(cues.ild[b], ild(d.azimuth, d.elevation), 0.2)
                    << hrirIldCentres[b] << " Hz";
        }
    }
}

// A real head with holes around every virtual loudspeaker, so that all 16 are interpolated,
// against the measurements the holes removed. Measured, mean |ILD error| and largest ITD error:
// holes of 11 degrees 0.76 dB and 14 us, of 15 degrees 1.43 dB and 28 us (mixed without aligning
// the neighbours' delays: 1.86 and 2.64 dB). For scale, the nearest measurement 6-10 degrees away,
// as a 6-degree hole makes it and as the 10-degree rule takes it, gives 1.90 dB and 116 us.
TEST(HrirTool, InterpolationFillsHolesInARealHead)
{
    const std::string dir = scratchDir("hrir_tool_holes");
    Measured kemar;
    ASSERT_TRUE(loadMeasured(&kemar));
    const int m = (int)kemar.directions.size() / 2;
    struct Case {
        double radius;   // degrees
        double ildMean;  // dB, at most
        double itd;      // s, at most
    };
    for (const Case &hole : {Case{11.0, 1.0, 25e-6}, Case{15.0, 1.8, 40e-6}}) {
        SCOPED_TRACE(testing::Message() << "holes of " << hole.radius << " degrees");
        SofaContents c;
        c.rate = kemar.rate;
        c.samples = kemar.taps;
        c.delays = {0.0, 0.0};
        for (int d = 0; d < m; d++) {
            const double az = kemar.directions[2 * d], el = kemar.directions[2 * d + 1];
            bool inHole = false;
            for (int s = 0; s < HRIR_SPEAKERS; s++)
                inHole = inHole || hrirAngleBetween(az, el, hrirSpeakerDirections[s][0],
                                                    hrirSpeakerDirections[s][1]) < hole.radius;
            if (inHole)
                continue;
            c.measurements++;
            c.positions.insert(c.positions.end(), {az, el, 1.4});
            c.ir.insert(c.ir.end(), &kemar.ir[(size_t)2 * d * kemar.taps],
                        &kemar.ir[(size_t)(2 * d + 2) * kemar.taps]);
        }
        ASSERT_TRUE(writeSofaFile(dir + "/holes.sofa", c));
        const RunResult run = runIn(dir, VELM_EXE_VELM_HRIR, "-noalign holes.sofa out.bin");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<float> set = readSet(dir + "/out.bin");
        ASSERT_EQ(set.size(), (size_t)FLOATS);
        double ildMean = 0.0;
        for (int s = 0; s < HRIR_SPEAKERS; s++) {
            SCOPED_TRACE("loudspeaker " + std::to_string(s));
            EXPECT_NE(run.err.find("loudspeaker " + std::to_string(s) + " ("), std::string::npos);
            double distance;
            const HrirCues reference = measuredCues(kemar, hrirSpeakerDirections[s][0],
                                                    hrirSpeakerDirections[s][1], &distance);
            ASSERT_LT(distance, 1e-3);
            HrirCues cues;
            HrirCueError error;
            hrirMeasureCues(&set[(size_t)2 * s * TAPS], &set[(size_t)(2 * s + 1) * TAPS], TAPS,
                            48000.0, &cues);
            hrirCueError(&cues, &reference, &error);
            EXPECT_LT(std::fabs(error.itd), hole.itd);
            ildMean += error.ildMeanAbs / HRIR_SPEAKERS;
        }
        EXPECT_LT(ildMean, hole.ildMean);
    }
}

// Standard output as the output: the pipe carries exactly the responses, the report goes to
// standard error. A write that fails leaves the previous output as it was.
TEST(HrirTool, OutputIsWholeOrAbsent)
{
    const std::string dir = scratchDir("hrir_tool_output");
    ASSERT_TRUE(writeSofa(dir + "/head.sofa", SofaLayout()));
    const RunResult file = runIn(dir, VELM_EXE_VELM_HRIR, "head.sofa out.bin");
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_NE(file.out, "");
    const std::string exe = std::string("'") + VELM_EXE_VELM_HRIR + "'";
    const RunResult piped =
        runIn(dir, "sh", "-c \"" + exe + " head.sofa /dev/stdout | cat > piped.bin\"");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, file.out);
    EXPECT_EQ(fileSize(dir + "/piped.bin"), FLOATS * 4);
    EXPECT_TRUE(readFile(dir + "/piped.bin") == readFile(dir + "/out.bin"));

    // A file-size limit of 8 kB stands for a full disk.
    writeFile(dir + "/out.bin", "previous");
    const RunResult full =
        runIn(dir, "sh", "-c \"trap '' XFSZ; ulimit -f 16; " + exe + " head.sofa out.bin\"");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "velm_hrir: cannot write out.bin: File too large\n");
    EXPECT_EQ(readFile(dir + "/out.bin"), "previous");
    EXPECT_FALSE(fileExists(dir + "/out.bin.part"));
}

#if !defined(__SANITIZE_ADDRESS__)
// Whatever the memory limit, a run completes or ends with one line, never with an uncaught
// allocation failure: in the tool's own buffers (a set within the cap) and in the SOFA reader's
// (a file over it).
TEST(HrirTool, MemoryLimitsEndInOneLine)
{
    const std::string dir = scratchDir("hrir_tool_memory");
    ASSERT_TRUE(writeSofa(dir + "/head.sofa", SofaLayout()));
    SofaLayout huge;
    huge.directions.assign(1000000, {0.0, 0.0});
    huge.samples = 1;
    ASSERT_TRUE(writeSofa(dir + "/huge.sofa", huge));
    const std::string exe = std::string("'") + VELM_EXE_VELM_HRIR + "'";
    int completed = 0, refused = 0;
    // The program starts from about 6 MB on; the small set needs about 8 MB, the huge file's
    // arrays about 40 MB.
    for (int kilobytes : {6144, 7168, 8192, 16384, 65536}) {
        for (const char *sofa : {"head.sofa", "huge.sofa"}) {
            SCOPED_TRACE(testing::Message() << sofa << ", " << kilobytes << " kB");
            std::remove((dir + "/out.bin").c_str());
            const RunResult r = runIn(dir, "sh",
                                      "-c \"ulimit -v " + std::to_string(kilobytes) + "; " + exe +
                                          " " + sofa + " out.bin\"");
            if (r.status == 0) {
                completed++;
                EXPECT_EQ(fileSize(dir + "/out.bin"), FLOATS * 4);
            } else {
                refused += r.err == "velm_hrir: out of memory\n";
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(r.err == "velm_hrir: out of memory\n" ||
                            r.err ==
                                "velm_hrir: huge.sofa holds 1000000 measurements, more than "
                                "the 50000 accepted\n")
                    << r.err;
                EXPECT_FALSE(fileExists(dir + "/out.bin"));
            }
        }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(refused, 0);
}
#endif

// The build's hrir.bin is what the tool makes of the shipped set, bit for bit, on every run.
TEST(HrirTool, DefaultSetReproducesTheBuildsDataFile)
{
    const std::string dir = scratchDir("hrir_tool_default");
    const RunResult run =
        runIn(dir, VELM_EXE_VELM_HRIR, std::string("'") + VELM_HRIR_SOFA + "' hrir.bin");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string built = readFile(std::string(VELM_DATA_DIR) + "/" + DATA_FILE_HRIR);
    ASSERT_EQ(built.size(), (size_t)FLOATS * 4);
    EXPECT_TRUE(readFile(dir + "/hrir.bin") == built);
}

}  // namespace
