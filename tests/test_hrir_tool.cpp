// velm_hrir on small SOFA files written here: a synthetic head whose ear responses are delayed,
// scaled impulses, so that every virtual loudspeaker's interaural time and level difference in
// the designed set is known exactly; the file layouts the reader must follow; the files it must
// refuse; and the design's determinism on the shipped set.
#include <gtest/gtest.h>
#include <mysofa.h>
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_hrir_measure.h"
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
    std::vector<Direction> directions = grid({-40.0, -20.0, 0.0, 20.0, 40.0});
};

bool ok(int status)
{
    if (status != NC_NOERR)
        ADD_FAILURE() << "netCDF: " << nc_strerror(status);
    return status == NC_NOERR;
}

bool putText(int file, int var, const char *name, const std::string &value)
{
    return ok(nc_put_att_text(file, var, name, value.size(), value.c_str()));
}

int defineVariable(int file, const char *name, const std::vector<int> &dims)
{
    int var = -1;
    ok(nc_def_var(file, name, NC_DOUBLE, (int)dims.size(), dims.data(), &var));
    return var;
}

// A SimpleFreeFieldHRIR file with the attributes and variables the convention prescribes, as
// netCDF-4 (HDF5), which is what SOFA files are.
bool writeSofa(const std::string &path, const SofaLayout &layout)
{
    const int m = (int)layout.directions.size();
    int file;
    if (!ok(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file)))
        return false;
    const std::pair<const char *, std::string> globals[] = {
        {"Conventions", layout.conventions},
        {"Version", "1.0"},
        {"SOFAConventions", layout.sofaConventions},
        {"SOFAConventionsVersion", "1.0"},
        {"APIName", "test_hrir_tool"},
        {"APIVersion", "1.0"},
        {"ApplicationName", "test_hrir_tool"},
        {"ApplicationVersion", "1.0"},
        {"AuthorContact", "none"},
        {"Organization", "none"},
        {"License", "No license"},
        {"DataType", "FIR"},
        {"RoomType", "free field"},
        {"DateCreated", "2024-01-01 00:00:00"},
        {"DateModified", "2024-01-01 00:00:00"},
        {"Title", "synthetic head"},
        {"DatabaseName", "synthetic"},
        {"ListenerShortName", "synthetic"},
    };
    bool good = true;
    for (const auto &g : globals)
        good = good && putText(file, NC_GLOBAL, g.first, g.second);
    int dM, dR, dN, dE, dI, dC;
    good = good && ok(nc_def_dim(file, "I", 1, &dI)) && ok(nc_def_dim(file, "C", 3, &dC)) &&
           ok(nc_def_dim(file, "R", 2, &dR)) && ok(nc_def_dim(file, "E", 1, &dE)) &&
           ok(nc_def_dim(file, "N", IR_SAMPLES, &dN)) && ok(nc_def_dim(file, "M", m, &dM));
    if (!good) {
        nc_close(file);
        return false;
    }
    const int listenerPosition = defineVariable(file, "ListenerPosition", {dI, dC});
    const int listenerUp = defineVariable(file, "ListenerUp", {dI, dC});
    const int listenerView = defineVariable(file, "ListenerView", {dI, dC});
    const int receiverPosition = defineVariable(file, "ReceiverPosition", {dR, dC, dI});
    const int sourcePosition = defineVariable(file, "SourcePosition", {dM, dC});
    const int emitterPosition = defineVariable(file, "EmitterPosition", {dE, dC, dI});
    const int ir = defineVariable(file, "Data.IR", {dM, dR, dN});
    const int rate = defineVariable(file, "Data.SamplingRate", {dI});
    const int delay = layout.delaysInDataDelay ? defineVariable(file, "Data.Delay", {dM, dR})
                                               : defineVariable(file, "Data.Delay", {dI, dR});
    for (int var : {listenerPosition, listenerView, receiverPosition, emitterPosition}) {
        good = good && putText(file, var, "Type", "cartesian") &&
               putText(file, var, "Units", "metre");
    }
    good = good && putText(file, sourcePosition, "Type",
                           layout.cartesian ? "cartesian" : "spherical") &&
           putText(file, sourcePosition, "Units",
                   layout.cartesian ? "metre" : "degree, degree, metre") &&
           putText(file, rate, "Units", "hertz") && ok(nc_enddef(file));

    const double origin[3] = {0.0, 0.0, 0.0}, up[3] = {0.0, 0.0, 1.0}, front[3] = {1.0, 0.0, 0.0};
    const double ears[6] = {0.0, layout.rightEarFirst ? -0.09 : 0.09, 0.0,
                            0.0, layout.rightEarFirst ? 0.09 : -0.09, 0.0};
    std::vector<double> positions, responses((size_t)m * 2 * IR_SAMPLES, 0.0);
    std::vector<double> delays(layout.delaysInDataDelay ? (size_t)m * 2 : 2, 0.0);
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
            responses[at * IR_SAMPLES + (layout.delaysInDataDelay ? 0 : onset)] =
                std::pow(10.0, sign * ild(az, el) / 40.0);
            if (layout.delaysInDataDelay)
                delays[at] = onset;
        }
    }
    good = good && ok(nc_put_var_double(file, listenerPosition, origin)) &&
           ok(nc_put_var_double(file, listenerUp, up)) &&
           ok(nc_put_var_double(file, listenerView, front)) &&
           ok(nc_put_var_double(file, receiverPosition, ears)) &&
           ok(nc_put_var_double(file, emitterPosition, origin)) &&
           ok(nc_put_var_double(file, sourcePosition, positions.data())) &&
           ok(nc_put_var_double(file, ir, responses.data())) &&
           ok(nc_put_var_double(file, rate, &layout.rate)) &&
           ok(nc_put_var_double(file, delay, delays.data()));
    return ok(nc_close(file)) && good;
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
    {3, 0},   {48, 0},   {93, 0},    {138, 0},  {-177, 0}, {-132, 0},  {-87, 0},  {-42, 0},
    {3, 40},  {93, 40},  {-177, 40}, {-87, 40}, {3, -40},  {93, -40}, {-177, -40}, {-87, -40},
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

TEST(HrirTool, RefusesFilesItCannotDesignFromAndWritesNothing)
{
    const std::string dir = scratchDir("hrir_tool_refusals");
    struct Case {
        const char *name;
        SofaLayout layout;
        std::string message;
    };
    std::vector<Case> cases(3);
    cases[0].name = "another convention";
    cases[0].layout.sofaConventions = "GeneralFIR";
    cases[0].message =
        "velm_hrir: bad.sofa follows the SOFA convention \"GeneralFIR\", not SimpleFreeFieldHRIR\n";
    cases[1].name = "no measurement near the raised loudspeakers";
    cases[1].layout.directions = grid({-40.0, -20.0, 0.0, 20.0});
    cases[1].message = "velm_hrir: bad.sofa: no measurement within 10 degrees of virtual "
                       "loudspeaker 8 (azimuth 0, elevation 40)\n";
    cases[2].name = "netCDF-4 but not SOFA";
    cases[2].layout.conventions = "CF-1.8";
    cases[2].message = "velm_hrir: bad.sofa is not a readable SOFA file\n";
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
        std::remove((dir + "/out.bin").c_str());
        const RunResult run = runIn(dir, VELM_EXE_VELM_HRIR, "bad.sofa out.bin");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(fileExists(dir + "/out.bin"));
    }
    if (hadOptions)
        setenv("LSAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
}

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
