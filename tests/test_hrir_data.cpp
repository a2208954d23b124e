// hrir.bin as the renderer reads it, against the SOFA set it was designed from: the set's own
// binaural cues at the sixteen loudspeaker directions, phantom sources panned between them, the
// aligned design against the plain one, the normalisation, and velm_hrir's failure messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_hrir_measure.h"
#include "sofa_test_util.h"

namespace
{

constexpr int TAPS = DATA_HRIR_TAPS;
constexpr int FLOATS = DATA_HRIR_RESPONSES * DATA_HRIR_TAPS;

struct RunResult {
    int status;
    std::string err;
};

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string scratchDir(const std::string &name)
{
    const std::string dir = std::string(VELM_BINARY_DIR) + "/test_scratch/" + name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// Runs velm_hrir with args in dir, standard output discarded.
RunResult runTool(const std::string &dir, const std::string &args)
{
    const std::string command =
        "cd '" + dir + "' && '" VELM_EXE_VELM_HRIR "' " + args + " > /dev/null 2> stderr.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir + "/stderr.txt")};
}

// The responses of a designed set, [2 s + ear][TAPS]; empty when the file cannot be read.
std::vector<float> readSet(const std::string &path)
{
    std::vector<float> values(FLOATS);
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return {};
    const size_t got = dataFileReadFloats(file, values.data(), values.size());
    fclose(file);
    if (got != values.size())
        return {};
    return values;
}

HrirCueError phantomError(const Measured &set, const std::vector<float> &hrirs, int p)
{
    float left[TAPS], right[TAPS];
    hrirPhantomResponse(hrirs.data(), TAPS, p, left, right);
    HrirCues cues, reference;
    hrirMeasureCues(left, right, TAPS, 48000.0, &cues);
    double distance;
    reference = measuredCues(set, hrirPhantoms[p].azimuth, hrirPhantoms[p].elevation, &distance);
    EXPECT_LT(distance, 1.0) << "no measurement at phantom " << p;
    HrirCueError error;
    hrirCueError(&cues, &reference, &error);
    return error;
}

double meanPhantomIldError(const Measured &set, const std::vector<float> &hrirs)
{
    double mean = 0.0;
    for (int p = 0; p < HRIR_PHANTOMS; p++)
        mean += phantomError(set, hrirs, p).ildMeanAbs / HRIR_PHANTOMS;
    return mean;
}

class HrirData : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shipped =
            new std::vector<float>(readSet(std::string(VELM_DATA_DIR) + "/" + DATA_FILE_HRIR));
        measured = new Measured;
        loaded = loadMeasured(measured);
        // The plain design, for the comparison: the same tool without the alignment.
        const std::string dir = scratchDir("hrir_plain");
        const RunResult run =
            runTool(dir, std::string("-noalign ") + VELM_HRIR_SOFA + " plain.bin");
        plain = new std::vector<float>(run.status == 0 ? readSet(dir + "/plain.bin")
                                                       : std::vector<float>());
    }
    static void TearDownTestSuite()
    {
        delete shipped;
        delete measured;
        delete plain;
    }
    void SetUp() override
    {
        ASSERT_EQ(shipped->size(), (size_t)FLOATS) << "hrir.bin missing or short";
        ASSERT_TRUE(loaded) << "cannot read " << VELM_HRIR_SOFA;
    }
    static std::vector<float> *shipped;
    static std::vector<float> *plain;
    static Measured *measured;
    static bool loaded;
};

std::vector<float> *HrirData::shipped = nullptr;
std::vector<float> *HrirData::plain = nullptr;
Measured *HrirData::measured = nullptr;
bool HrirData::loaded = false;

TEST_F(HrirData, FileHoldsExactlyTheResponsesFiniteAndFadedOut)
{
    const std::string bytes = readText(std::string(VELM_DATA_DIR) + "/" + DATA_FILE_HRIR);
    EXPECT_EQ(bytes.size(), (size_t)FLOATS * 4);
    for (int r = 0; r < DATA_HRIR_RESPONSES; r++) {
        const float *h = &(*shipped)[(size_t)r * TAPS];
        double peak = 0.0;
        for (int n = 0; n < TAPS; n++) {
            ASSERT_TRUE(std::isfinite(h[n])) << "response " << r << " tap " << n;
            peak = std::fmax(peak, std::fabs(h[n]));
        }
        EXPECT_GT(peak, 0.0) << "response " << r;
        // The cut at 256 taps must not end on a step.
        EXPECT_LT(std::fabs(h[TAPS - 1]), 1e-3 * peak) << "response " << r;
    }
}

// Unit energy for the loudest response: no virtual loudspeaker raises a broadband signal's power
// at either ear, so a full-scale source keeps its own headroom.
TEST_F(HrirData, LoudestResponseHasUnitEnergy)
{
    double most = 0.0;
    for (int r = 0; r < DATA_HRIR_RESPONSES; r++) {
        double energy = 0.0;
        for (int n = 0; n < TAPS; n++)
            energy += (double)(*shipped)[(size_t)r * TAPS + n] * (*shipped)[(size_t)r * TAPS + n];
        most = std::fmax(most, energy);
    }
    EXPECT_NEAR(most, 1.0, 1e-4);
}

// At its own directions each virtual loudspeaker carries the measured ILD and ITD: the shared
// EQ and gain act on both ears alike, and the alignment leaves magnitudes and the band below
// 1.25 kHz alone.
TEST_F(HrirData, LoudspeakersKeepTheMeasuredIldAndItd)
{
    for (int s = 0; s < HRIR_SPEAKERS; s++) {
        SCOPED_TRACE("loudspeaker " + std::to_string(s));
        double distance;
        const HrirCues reference = measuredCues(*measured, hrirSpeakerDirections[s][0],
                                                hrirSpeakerDirections[s][1], &distance);
        EXPECT_LT(distance, 1e-3);
        HrirCues cues;
        hrirMeasureCues(&(*shipped)[(size_t)2 * s * TAPS], &(*shipped)[(size_t)(2 * s + 1) * TAPS],
                        TAPS, 48000.0, &cues);
        for (int b = 0; b < HRIR_ILD_BANDS; b++)
            EXPECT_NEAR(cues.ild[b], reference.ild[b], 1.0) << hrirIldCentres[b] << " Hz";
        EXPECT_NEAR(cues.itd, reference.itd, 50e-6);
    }
}

// Phantom sources against the measurement at their own direction, for the shipped (aligned) and
// the plain design. The bounds are the aligned design's measured errors with a small margin:
// at +-60 and +-120 degrees the measured contralateral ear has a notch near 2 kHz that neither
// neighbour has, which no panning of the two can make. The interaural phase offsets above the
// crossover (front against rear) are not mirror images, so mirrored phantoms differ (largest
// band error 9.2 dB at -120, 7.6 dB at +120 degrees).
TEST_F(HrirData, PhantomSourcesStayNearTheMeasuredCues)
{
    ASSERT_EQ(plain->size(), (size_t)FLOATS) << "velm_hrir -noalign failed";
    printf(
        "ILD errors in dB, ITD errors in us; aligned (shipped) / plain\n"
        "phantom      ILD at 2 kHz      mean |ILD|      largest |ILD|   ITD\n");
    for (int p = 0; p < HRIR_PHANTOMS; p++) {
        const HrirCueError a = phantomError(*measured, *shipped, p);
        const HrirCueError b = phantomError(*measured, *plain, p);
        printf(
            "(%4.0f, %3.0f)  %+6.2f / %+6.2f   %4.2f / %4.2f   %5.2f / %5.2f   "
            "%+3.0f / %+3.0f\n",
            hrirPhantoms[p].azimuth, hrirPhantoms[p].elevation, a.ild[HRIR_ILD_BAND_2K],
            b.ild[HRIR_ILD_BAND_2K], a.ildMeanAbs, b.ildMeanAbs, a.ildMaxAbs, b.ildMaxAbs,
            a.itd * 1e6, b.itd * 1e6);
        SCOPED_TRACE("phantom " + std::to_string(p));
        EXPECT_LT(a.ildMeanAbs, 2.5);
        EXPECT_LT(a.ildMaxAbs, 10.0);
        EXPECT_LT(std::fabs(a.itd), 50e-6);
        // The alignment stays above the ITD band: the phantom ITD is the plain design's.
        EXPECT_NEAR(a.itd, b.itd, 10e-6);
    }
}

TEST_F(HrirData, AlignedDesignBeatsThePlainOneOnPhantomIld)
{
    ASSERT_EQ(plain->size(), (size_t)FLOATS) << "velm_hrir -noalign failed";
    const double aligned = meanPhantomIldError(*measured, *shipped);
    const double unaligned = meanPhantomIldError(*measured, *plain);
    printf("mean |ILD error| over the phantoms: aligned %.2f dB, plain %.2f dB\n", aligned,
           unaligned);
    EXPECT_LT(aligned, unaligned - 1.0);
    // The comb the alignment is for: at +-30 degrees the plain sum of the 0 and 45 degree
    // responses notches one ear near 2 kHz.
    for (int p = 0; p < 2; p++) {
        EXPECT_LT(std::fabs(phantomError(*measured, *shipped, p).ild[HRIR_ILD_BAND_2K]), 3.0);
        EXPECT_GT(std::fabs(phantomError(*measured, *plain, p).ild[HRIR_ILD_BAND_2K]), 8.0);
    }
}

TEST(HrirTool, FailuresEndWithOneLineAndStatusOne)
{
    const std::string dir = scratchDir("hrir_tool");
    {
        std::ofstream text(dir + "/notes.txt");
        text << "not a SOFA file\n";
    }
    const std::string usage = "usage: velm_hrir [-noalign] sofaFile outputFile\n";
    struct Case {
        std::string args;
        std::string message;  // whole standard error, or its first line for the usage
    };
    const Case cases[] = {
        {"", usage},
        {"only_one_argument", usage},
        {"-bogus a.sofa out.bin",
         "velm_hrir: unknown option -bogus; velm_hrir --help shows the usage\n"},
        {"a.sofa out.bin more.bin",
         "velm_hrir: one SOFA file and one output file expected, "
         "more.bin is a third; velm_hrir --help shows the usage\n"},
        {"notes.txt out.bin", "velm_hrir: notes.txt is not a readable SOFA file\n"},
        {"missing.sofa out.bin",
         "velm_hrir: cannot open missing.sofa: No such file or directory\n"},
        {std::string(VELM_HRIR_SOFA) + " no_such_dir/out.bin",
         "velm_hrir: cannot write no_such_dir/out.bin: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("velm_hrir " + c.args);
        const RunResult run = runTool(dir, c.args);
        EXPECT_EQ(run.status, 1);
        if (c.message == usage)
            EXPECT_EQ(run.err.substr(0, usage.size()), usage);
        else
            EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(std::ifstream(dir + "/out.bin").good());
    }
}

}  // namespace
