// Both programs under the faults a user meets: an output on standard output (a pipe through
// "/dev/stdout") must carry only its samples or frames, with every warning and report on standard
// error; data files of absurd values are refused with one line naming the file, and values that
// are not finite taken as 0; NaN output samples are counted as failed; the build's own data files
// pass the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <regex>

#include "analyzer_test_util.h"
#include "output_samples.h"
#include "renderer_test_util.h"

namespace
{

const char PARTIAL_ANALYZER[] =
    "Warning, input file was not aligned with 4 channels and 960 time samples.\n"
    "Truncating the last frame out.\n";
const char DOWNGRADE[] =
    "Warning!\n2 direction analysis requires HOA2 or Eigenmike input. Changing to 1 direction "
    "analysis.\n";
const char WAVE[] =
    "Warning!\nWave file extension detected. Please ensure that you are using a converted PCM "
    "file as input.\n";
const char PARTIAL_RENDERER[] =
    "Warning, input file was not aligned with read transports channel count and 960 time "
    "samples.\nTruncating the last frame out.\n";
const char OVERFLOW_SUMMARY[] =
    "Warning!\nOutput signal overflowed.\nOverflow count: [1-9][0-9]*\n"
    "Max overflowed value: [0-9]+\\.[0-9]{6}\n";

// Runs "exe args" in dir with standard output through a pipe into run_stdout.txt (as "| cat"
// would take it) and standard error into run_stderr.txt.
RunResult runPiped(const std::string &dir, const std::string &exe, const std::string &args)
{
    const std::string command = "cd '" + dir + "' && { '" + exe + "' " + args +
                                " 2> run_stderr.txt; echo $? > run_status.txt; } | cat > "
                                "run_stdout.txt";
    std::system(command.c_str());
    RunResult result;
    result.status = std::atoi(readFile(dir + "/run_status.txt").c_str());
    result.out = readFile(dir + "/run_stdout.txt");
    result.err = readFile(dir + "/run_stderr.txt");
    return result;
}

// Two whole FOA frames and half a sample frame more: the partial-frame warning.
void writeAnalyzerInput(const std::string &dir, const std::string &name)
{
    copyDataFiles(dir);
    std::vector<int16_t> pcm(4 * 960 * 2 + 2);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(8000.0 * sin(0.03 * (double)n));
    }
    writeFile(dir + "/" + name, pcmBytes(pcm));
}

// Simple renderer data whose decorrelators amplify by 4 (energy 16, the largest allowed), an
// all-diffuse scene of 3 frames at nearly full scale (the overflow report), and half a frame more.
void writeOverflowingRendererInput(const std::string &dir)
{
    writeSimpleRendererData(dir, 4.0f);
    MetaScene scene;
    scene.directToTotal[0] = 0;
    scene.diffuseToTotal = 255;
    writeMetaFile(dir + "/in.meta", scene, 3);
    std::vector<int16_t> pcm(3 * 960 + 480);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(32000.0 * sin(2.0 * M_PI * 200.0 * (double)n / 48000.0));
    }
    writeFile(dir + "/in.pcm", pcmBytes(pcm));
}

}  // namespace

// Each program and output, once to a pipe and once to a file: the pipe holds exactly the output's
// bytes with the messages on standard error; a file output leaves the messages on standard output.
TEST(ProgramFaults, MessagesNeverEnterAnOutputOnStandardOutput)
{
    const std::string analyzerMessages = std::string(DOWNGRADE) + WAVE + PARTIAL_ANALYZER;
    const struct {
        const char *name;
        bool renderer;
        const char *args;      // the output on standard output written as OUT
        long outBytes;         // of the output that is standard output
        std::string messages;  // a regular expression
    } cases[] = {
        {"analyzer transport", false, "-mono -2dir -foa in.wav OUT out.meta", 2L * 960 * 2,
         analyzerMessages},
        {"analyzer metadata", false, "-stereo -2dir -foa in.wav out.pcm OUT", 2L * 682,
         analyzerMessages},
        {"renderer 5.1", true, "-LS51 in.pcm in.meta OUT", 3L * 6 * 960 * 2,
         std::string(PARTIAL_RENDERER) + OVERFLOW_SUMMARY},
    };
    for (const auto &c : cases) {
        for (bool piped : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (piped ? ", piped" : ", to a file"));
            const std::string dir = scratchDir("program_faults_stdout");
            if (c.renderer) {
                writeOverflowingRendererInput(dir);
            } else {
                writeAnalyzerInput(dir, "in.wav");
            }
            const std::string args =
                std::regex_replace(c.args, std::regex("OUT"), piped ? "/dev/stdout" : "out.bin");
            const char *exe = c.renderer ? VELM_EXE_VELMRENDERER : VELM_EXE_VELMANALYZER;
            const RunResult r = piped ? runPiped(dir, exe, args) : runIn(dir, exe, args);
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string &messages = piped ? r.err : r.out;
            EXPECT_TRUE(std::regex_match(messages, std::regex(c.messages))) << messages;
            if (!piped) {
                EXPECT_EQ(r.err, "");
            }
            EXPECT_EQ(piped ? (long)r.out.size() : fileSize(dir + "/out.bin"), c.outBytes);
        }
    }
}

namespace
{

using Corrupt = std::function<void(std::vector<float> *values)>;

// The corruptions a file may suffer that keep its length: every value replaced, scaled, negated,
// or the whole file random bytes.
void setAll(std::vector<float> *values, float v)
{
    for (float &x : *values) {
        x = v;
    }
}
const Corrupt TO_3E38 = [](std::vector<float> *v) { setAll(v, 3e38f); };
const Corrupt SCALED_1E30 = [](std::vector<float> *v) {
    for (float &x : *v) {
        x = x == 0.0f ? 0.0f : 1e30f * x;
    }
};
const Corrupt RANDOM_BYTES = [](std::vector<float> *v) {
    std::mt19937 rng(1234);
    for (float &x : *v) {
        const uint32_t bits = (uint32_t)rng();
        memcpy(&x, &bits, sizeof x);
    }
};
const Corrupt NEGATED = [](std::vector<float> *v) {
    for (float &x : *v) {
        x = -x;
    }
};

// Both programs' data files as the build generated them.
void copyBuildData(const std::string &dir)
{
    copyDataFiles(dir);
    for (const char *name : {DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_VBAP_BINAURAL,
                             DATA_FILE_DECORRELATORS, DATA_FILE_HRIR}) {
        writeFile(dir + "/" + name, readFile(std::string(VELM_DATA_DIR) + "/" + name));
    }
}

}  // namespace

// Every data file of either program, corrupted in ways that keep its length: one line naming the
// file, exit status 1, and outputs that stay empty. The files start as the build's own; the
// renderer's gain tables are also refused when negated (gains are never negative).
TEST(ProgramFaults, AbsurdDataFilesAreRefusedByName)
{
    const struct {
        const char *file;
        const char *args;  // a run that reads the file
        bool renderer;
        std::vector<const Corrupt *> corruptions;
    } cases[] = {
        {DATA_FILE_FOA_FILTERS,
         "-mono -2dir -eigen in.pcm out.pcm out.meta",
         false,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES}},
        {DATA_FILE_HOA2_FILTERS,
         "-mono -2dir -eigen in.pcm out.pcm out.meta",
         false,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES}},
        {DATA_FILE_SECTOR_WEIGHTS,
         "-mono -2dir -hoa2 in.pcm out.pcm out.meta",
         false,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES}},
        {DATA_FILE_VBAP_51,
         "-LS51 in.pcm in.meta out.pcm",
         true,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES, &NEGATED}},
        {DATA_FILE_VBAP_714,
         "-LS714 in.pcm in.meta out.pcm",
         true,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES, &NEGATED}},
        {DATA_FILE_VBAP_BINAURAL,
         "-BINAURAL in.pcm in.meta out.pcm",
         true,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES, &NEGATED}},
        {DATA_FILE_DECORRELATORS,
         "-LS714 in.pcm in.meta out.pcm",
         true,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES}},
        {DATA_FILE_HRIR,
         "-BINAURAL in.pcm in.meta out.pcm",
         true,
         {&TO_3E38, &SCALED_1E30, &RANDOM_BYTES}},
    };
    const std::string refusal = "Data file (.*) holds values out of range \\([^\n]+\\)\n";
    for (const auto &c : cases) {
        for (size_t i = 0; i < c.corruptions.size(); i++) {
            SCOPED_TRACE(std::string(c.file) + ", corruption " + std::to_string(i));
            const std::string dir = scratchDir("program_faults_data");
            copyBuildData(dir);
            std::vector<float> values = readFloatFile(dir + "/" + c.file);
            ASSERT_FALSE(values.empty());
            (*c.corruptions[i])(&values);
            writeFloatFile(dir + "/" + c.file, values);
            writeMetaFile(dir + "/in.meta", MetaScene(), 1);
            writeFile(dir + "/in.pcm", pcmBytes(std::vector<int16_t>(32 * 960, 1000)));
            const RunResult r =
                runIn(dir, c.renderer ? VELM_EXE_VELMRENDERER : VELM_EXE_VELMANALYZER, c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            std::smatch named;
            ASSERT_TRUE(std::regex_match(r.err, named, std::regex(refusal))) << r.err;
            EXPECT_EQ(named[1].str(), c.file);
            EXPECT_EQ(fileSize(dir + "/out.pcm"), 0);
        }
    }
}

// The data files the build generates pass every check, in every mode that reads them: each
// program finishes without a word.
TEST(ProgramFaults, TheBuildsOwnDataFilesPass)
{
    const std::string dir = scratchDir("program_faults_own_data");
    copyBuildData(dir);
    std::vector<int16_t> pcm(32 * 960);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(4000.0 * sin(0.01 * (double)n));
    }
    writeFile(dir + "/in.pcm", pcmBytes(pcm));
    const RunResult analyzed =
        runIn(dir, VELM_EXE_VELMANALYZER, "-stereo -2dir -eigen in.pcm t.pcm t.meta");
    EXPECT_EQ(analyzed.status, 0);
    EXPECT_EQ(analyzed.out + analyzed.err, "");
    for (const char *mode : {"-LS51", "-LS714", "-BINAURAL"}) {
        SCOPED_TRACE(mode);
        const RunResult r =
            runIn(dir, VELM_EXE_VELMRENDERER, std::string(mode) + " t.pcm t.meta out.pcm");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
}

// Values that are not finite in any data file of either program are taken as 0: every third
// value of the build's file made NaN, +inf or -inf gives the outputs, byte for byte, of the same
// file with those values set to 0.
TEST(ProgramFaults, NonFiniteDataValuesAreTakenAsZero)
{
    const struct {
        const char *file;
        const char *args;  // a run that reads the file, its outputs out.pcm and out.meta
        bool renderer;
    } cases[] = {
        {DATA_FILE_FOA_FILTERS, "-stereo -2dir -eigen in.pcm out.pcm out.meta", false},
        {DATA_FILE_HOA2_FILTERS, "-stereo -2dir -eigen in.pcm out.pcm out.meta", false},
        {DATA_FILE_SECTOR_WEIGHTS, "-mono -2dir -hoa2 in.pcm out.pcm out.meta", false},
        {DATA_FILE_VBAP_51, "-LS51 in.pcm in.meta out.pcm", true},
        {DATA_FILE_VBAP_714, "-LS714 in.pcm in.meta out.pcm", true},
        {DATA_FILE_VBAP_BINAURAL, "-BINAURAL in.pcm in.meta out.pcm", true},
        {DATA_FILE_DECORRELATORS, "-LS714 in.pcm in.meta out.pcm", true},
        {DATA_FILE_HRIR, "-BINAURAL in.pcm in.meta out.pcm", true},
    };
    const float notFinite[3] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    std::vector<int16_t> pcm(32 * 960 * 2);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(4000.0 * sin(0.013 * (double)n) + 900.0 * sin(0.31 * (double)n));
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string outputs[2];
        for (int damaged = 0; damaged < 2; damaged++) {
            const std::string dir = scratchDir("program_faults_not_finite");
            copyBuildData(dir);
            std::vector<float> values = readFloatFile(dir + "/" + c.file);
            ASSERT_FALSE(values.empty());
            for (size_t i = 0; i < values.size(); i += 3) {
                values[i] = damaged ? notFinite[(i / 3) % 3] : 0.0f;
            }
            writeFloatFile(dir + "/" + c.file, values);
            writeMetaFile(dir + "/in.meta", MetaScene(), 2);
            writeFile(dir + "/in.pcm",
                      pcmBytes(c.renderer ? std::vector<int16_t>(pcm.begin(), pcm.begin() + 960 * 2)
                                          : pcm));
            const RunResult r =
                runIn(dir, c.renderer ? VELM_EXE_VELMRENDERER : VELM_EXE_VELMANALYZER, c.args);
            EXPECT_EQ(r.status, 0) << r.err;
            outputs[damaged] = readFile(dir + "/out.pcm") +
                               (c.renderer ? std::string() : readFile(dir + "/out.meta"));
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]) << "not the outputs of zeros";
    }
}

// NaN output samples are written as 0 and counted as failed samples, with a fifth line of the
// report that appears only when there were any.
TEST(ProgramFaults, NaNSamplesAreCountedInTheOverflowReport)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> samples;
        std::vector<int16_t> words;
        const char *report;
    } cases[] = {
        {{0.5f, -0.999f, 0.0f}, {16384, -32734, 0}, ""},
        {{1.0f, -1.5f, 0.25f},
         {32767, -32768, 8192},
         "Warning!\nOutput signal overflowed.\nOverflow count: 2\nMax overflowed value: "
         "1.500000\n"},
        {{nan, 0.5f, -nan, 2.0f, -inf},
         {0, 16384, 0, 32767, -32768},
         "Warning!\nOutput signal overflowed.\nOverflow count: 4\nMax overflowed value: inf\n"
         "Of these, not a number (written as 0): 2\n"},
        {{nan},
         {0},
         "Warning!\nOutput signal overflowed.\nOverflow count: 1\nMax overflowed value: 0.000000\n"
         "Of these, not a number (written as 0): 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        OverflowStats stats = {0, 0, 0.0f};
        std::vector<int16_t> words;
        for (float x : c.samples) {
            words.push_back(outputSampleConvert(x, &stats));
        }
        EXPECT_EQ(words, c.words);
        char text[512] = {};
        FILE *out = fmemopen(text, sizeof text - 1, "w");
        ASSERT_NE(out, nullptr);
        outputSampleReport(&stats, out);
        fclose(out);
        EXPECT_STREQ(text, c.report);
    }
}
