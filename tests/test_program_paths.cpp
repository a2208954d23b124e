// Both programs' outputs on every path of their hot loops: the programs as built (AVX2 where the
// CPU has it) against their frame loops run here on each path, for every format and mode, on
// simulated scenes, silence, and silence followed by sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analyzer.h"
#include "float_to_int.h"
#include "pcm.h"
#include "renderer_test_util.h"
#include "simd.h"
#include "test_util.h"

// The in-process runs also compare the float signals inside each frame (CLDFB-domain FOA, HOA2 and
// sectors; rendered time signals), which the quantised outputs of short inputs might not show.
namespace
{

// FNV-1a over the bytes of the float signals of every frame.
void hashFloats(uint64_t *hash, const void *data, size_t bytes)
{
    const unsigned char *p = (const unsigned char *)data;
    // Each byte is XORed in before the multiplication, so the result depends on the order of the
    // bytes as well as their values; the product wraps modulo 2^64. Hashing bytes rather than
    // comparing floats makes 0.0 and -0.0 differ, as do two NaNs of different payload.
    for (size_t i = 0; i < bytes; i++) {
        *hash = (*hash ^ p[i]) * 1099511628211ull;
    }
}

// Relies on rows[0][0] heading one contiguous block of channels x slots x bands, so the samples
// are hashed and not the row pointers, whose addresses may change from run to run. A null table
// adds nothing to the hash.
void hashRows(uint64_t *hash, float ***rows, int channels)
{
    if (rows != nullptr) {
        hashFloats(hash, rows[0][0],
                   (size_t)channels * VELM_SLOTS * VELM_CLDFB_BANDS * sizeof(float));
    }
}

// At 960 samples a frame this is 14400 samples per channel. SetUpTestSuite turns it into the scene
// length, 15 * 0.02 = 0.3 seconds.
const int FRAMES = 15;
const int SILENT_FRAMES = 6;  // of the silence-then-sound input
const uint32_t SEED = 31;

// The three inputs of every case.
const char *const SIGNALS[] = {"scene", "silence", "late"};

struct SceneFile {
    const char *format;  // velm_scene's format option
    int channels;        // without the two appended transport channels
    const char *sources;
};

// AnalyzerCase::scene indexes this table by position, so the order has to agree with the indices
// in analyzerCases() and in the renderer test. The format without its dash also names the scene's
// file, as in "eigen.pcm".
const SceneFile SCENES[] = {
    {"-eigen", 32, "-source 30 10 -22 noise -source -100 -20 -28 noise -diffuse -32"},
    {"-hoa2", 9, "-source 60 0 -20 noise -source -120 30 -26 sine:1000 -diffuse -30"},
    {"-foa", 4, "-source -45 20 -20 noise -diffuse -28"},
};

// Channels 0 .. count - 1 of an interleaved frame sequence of total channels; the signal named
// by kind: as it is, all zeros, or zeros in the first frames.
std::vector<int16_t> inputSignal(const std::vector<int16_t> &all, int total, int count,
                                 const std::string &kind)
{
    // Samples per channel; a trailing incomplete sample frame would be dropped by the integer
    // division.
    const size_t samples = all.size() / (size_t)total;
    std::vector<int16_t> out(samples * (size_t)count, 0);
    for (size_t n = 0; n < samples; n++) {
        // For "late" the first 6 * 960 = 5760 sample frames are zeros and sound starts exactly on
        // a frame boundary, which leaves 9 of the 15 frames with signal.
        const bool silent = kind == "silence" || (kind == "late" && n < SILENT_FRAMES * 960u);
        // Channels are taken from the front, so a smaller count cuts off the appended transports:
        // with 11 channels in the HOA2 scene, 9 keeps no transport, 10 the first and 11 both.
        for (int c = 0; c < count; c++) {
            out[n * count + c] = silent ? 0 : all[n * total + c];
        }
    }
    return out;
}

// One command line of velmAnalyzer in two forms: format is the option for the program, formatCode
// and the flags are what analyzeInProcess writes into the state. Both forms must describe the same
// run or the outputs cannot match. stereo must be 0 or 1, because stereo + 1 serves as the number
// of transport channels.
struct AnalyzerCase {
    const char *format;
    int32_t formatCode;
    int scene;  // index into SCENES
    bool ext;
    int twoDirections;
    int stereo;
};

// Every format with both transports and both direction modes (FOA falls back to one).
std::vector<AnalyzerCase> analyzerCases()
{
    const struct {
        const char *format;
        int32_t code;
        int scene;
        bool ext;
    } formats[] = {
        {"-eigen", FORMAT_EIGEN, 0, false}, {"-eigenext", FORMAT_EIGENEXT, 0, true},
        {"-hoa2", FORMAT_HOA2, 1, false},   {"-hoa2ext", FORMAT_HOA2EXT, 1, true},
        {"-foa", FORMAT_FOA, 2, false},     {"-foaext", FORMAT_FOAEXT, 2, true},
    };
    // 6 formats x 2 direction modes x 2 transports give 24 cases.
    std::vector<AnalyzerCase> cases;
    for (const auto &f : formats) {
        for (int two : {0, 1}) {
            for (int stereo : {0, 1}) {
                cases.push_back({f.format, f.code, f.scene, f.ext, two, stereo});
            }
        }
    }
    return cases;
}

// The ext formats carry their transports behind the scene channels: "-hoa2ext" in stereo has 9 + 2
// = 11 input channels, "-foa" has 4 with either transport.
int inputChannels(const AnalyzerCase &c)
{
    return SCENES[c.scene].channels + (c.ext ? c.stereo + 1 : 0);
}

// The frame loop of velmAnalyzer, in this process on the current path. "-descmeta 101 1 11110"
// for the ext formats.
void analyzeInProcess(const std::string &dir, const AnalyzerCase &c, const std::string &input,
                      const std::string &pcmName, const std::string &metaName, uint64_t *hash)
{
    // Zeroed memory leaves each pointer null and each signal at 0 until the setup or a frame fills
    // it; hashRows depends on this for tables that stay unallocated.
    AnalyzerState *state = (AnalyzerState *)calloc(1, sizeof(AnalyzerState));
    state->transportMode = c.stereo;
    state->numTransportChannels = (int16_t)(c.stereo + 1);
    // No command line is parsed here, so the fallback of FOA to one direction has to be repeated
    // by hand; the program itself is still started with -2dir in those cases.
    const bool foa = c.formatCode == FORMAT_FOA || c.formatCode == FORMAT_FOAEXT;
    state->twoDirections = foa ? 0 : c.twoDirections;
    state->numDirections = (int16_t)(state->twoDirections + 1);
    state->inputFormat = c.formatCode;
    state->numInputChannels = (int16_t)inputChannels(c);
    state->pcmIn = fopen((dir + "/" + input).c_str(), "rb");
    state->pcmOut = fopen((dir + "/" + pcmName).c_str(), "wb");
    state->metaOut = fopen((dir + "/" + metaName).c_str(), "wb");
    ASSERT_TRUE(state->pcmIn && state->pcmOut && state->metaOut);
    // The setup runs with dir as working directory because the suite stores the data files there
    // under their bare names.
    inDirectory(dir, [&] { ASSERT_TRUE(analyzerSetup(state, nullptr, nullptr)); });
    const size_t frameWords = (size_t)state->numInputChannels * VELM_FRAME_SAMPLES;
    const size_t transportWords = (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES;
    // A short read ends the loop, so an incomplete last frame is never processed. For "-hoa2" one
    // frame is 9 * 960 = 8640 words.
    while (pcmReadWords(state->pcmIn, state->pcmInBuffer, frameWords) == frameWords) {
        if (c.ext) {
            // The numbers are the bit strings of the program's "-descmeta 101 1 11110" read as
            // binary: 101 is 5, 1 is 1 and 11110 is 30. Changing one side without the other makes
            // the metadata files differ.
            analyzerProcessFrame(state, 5, 1, 30);
        } else {
            analyzerProcessFrame(state, 0, 0, 0);
        }
        // Hashed after each frame, since the next one may overwrite these buffers. The order of
        // the signals is part of the hash and has to be the same on each path, as it is when they
        // all come through this loop.
        hashFloats(hash, state->micRe, sizeof state->micRe);
        hashFloats(hash, state->micIm, sizeof state->micIm);
        hashFloats(hash, state->hoa2Re, sizeof state->hoa2Re);
        hashFloats(hash, state->hoa2Im, sizeof state->hoa2Im);
        for (float ***rows : {state->foaRe, state->foaIm, state->sectorARe, state->sectorAIm,
                              state->sectorBRe, state->sectorBIm}) {
            hashRows(hash, rows, ANALYZER_FOA_CHANNELS);
        }
        ASSERT_TRUE(pcmWriteWords(state->pcmOut, state->pcmOutBuffer, transportWords));
        metaWriteFrame(state->metaOut, &state->metaFrame);
    }
    // No fclose follows here, unlike in renderInProcess: the streams are left to analyzerClose. It
    // has to run before the caller reads the output files back.
    ASSERT_TRUE(analyzerClose(state, nullptr));
    free(state);
}

// The frame loop of velmRenderer, in this process on the current path.
void renderInProcess(const std::string &dir, int32_t mode, const std::string &pcmName,
                     const std::string &metaName, const std::string &outName, uint64_t *hash)
{
    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    state->outputMode = mode;
    state->numRenderChannels = outputLayoutOf(mode)->renderChannels;
    state->pcmIn = fopen((dir + "/" + pcmName).c_str(), "rb");
    state->metaIn.stream = fopen((dir + "/" + metaName).c_str(), "rb");
    state->pcmOut = fopen((dir + "/" + outName).c_str(), "wb");
    ASSERT_TRUE(state->pcmIn && state->metaIn.stream && state->pcmOut);
    // The header comes before the setup because it holds the transport mode, which fixes the
    // number of channels and so the size of a PCM frame. A mode other than 1 is taken as mono.
    metaReadHeader(&state->metaIn, &state->meta.descriptive);
    state->transportMode = state->meta.descriptive.transportMode == 1 ? 1 : 0;
    state->numTransportChannels = (uint16_t)(state->transportMode + 1);
    inDirectory(dir, [&] { ASSERT_TRUE(rendererSetup(state, nullptr, nullptr)); });
    const size_t frameWords = (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES;
    while (pcmReadWords(state->pcmIn, state->pcmInBuffer, frameWords) == frameWords) {
        metaReadFrame(state);
        // Started afresh for each frame and then dropped: this loop compares samples and signals,
        // not the overflow report.
        OverflowStats overflow = {0, 0, 0.0f};
        const size_t words = rendererProcessFrame(state, &overflow);
        hashFloats(hash, state->transportRe, sizeof state->transportRe);
        hashFloats(hash, state->transportIm, sizeof state->transportIm);
        hashFloats(hash, state->directTime, sizeof state->directTime);
        hashFloats(hash, state->diffuseTime, sizeof state->diffuseTime);
        hashFloats(hash, state->binauralOut, sizeof state->binauralOut);
        ASSERT_TRUE(pcmWriteWords(state->pcmOut, state->pcmOutBuffer, words));
    }
    rendererRelease(state);
    // Closing flushes the output, which expectSameOnEveryPath reads back as soon as this function
    // returns.
    fclose(state->pcmIn);
    fclose(state->metaIn.stream);
    fclose(state->pcmOut);
    free(state);
}

// Renderer data of known but irregular content: sparse random gain tables, decaying noise as
// decorrelators and HRIRs.
void writeRendererData(const std::string &dir)
{
    // One generator runs through all three files, so their order matters: swapping or adding a
    // call changes the content of those after it.
    std::mt19937 rng(SEED);
    writeSparseGainTables(dir, &rng);
    writeFloatFile(dir + "/" + DATA_FILE_DECORRELATORS,
                   decayingNoise(&rng, DATA_DECORRELATORS, DATA_DECORRELATOR_TAPS, 600.0f, 0.06f));
    writeFloatFile(dir + "/" + DATA_FILE_HRIR,
                   decayingNoise(&rng, DATA_HRIR_RESPONSES, DATA_HRIR_TAPS, 40.0f, 0.2f));
}

// Data files and scenes are made once for the suite in one shared directory. The tests keep apart
// by file name, so each case needs a tag of its own.
class ToolPaths : public testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite()
    {
        dir = scratchDir("tool_paths");
        for (const char *name : {"eigen_to_foa_cldfb_domain_filters.bin",
                                 "eigen_to_hoa2_cldfb_domain_filters.bin", "sector_filters.bin"}) {
            writeFile(dir + "/" + name, readFile(std::string(VELM_DATA_DIR) + "/" + name));
        }
        writeRendererData(dir);
        for (const SceneFile &scene : SCENES) {
            // For the first scene this gives "-eigen 0.300000 eigen.pcm -ext 2 -source ...". The
            // two extra transports make that file 32 + 2 = 34 channels wide, the total that
            // inputSignal is told.
            const std::string args = std::string(scene.format) + " " +
                                     std::to_string(FRAMES * 0.02) + " " + (scene.format + 1) +
                                     ".pcm -ext 2 " + scene.sources;
            ASSERT_EQ(runIn(dir, VELM_EXE_VELM_SCENE, args).status, 0) << args;
        }
    }
    static void TearDownTestSuite()
    {
        // The path set last stays in force, and expectSameOnEveryPath ends by asking for the
        // per-channel one, so the fastest path is put back for suites that run later in this
        // process.
        simdSetPath(simdHasAvx2() ? SIMD_PATH_AVX2 : SIMD_PATH_SSE2);
    }
};
std::string ToolPaths::dir;

// Runs the in-process loop on every path the CPU offers and compares each output file with the
// program's, and the signals inside the frames across the paths.
template <typename Run>
void expectSameOnEveryPath(const std::string &dir, const std::vector<std::string> &outputs, Run run)
{
    // Indexed by the path constant itself, so the order of the names must follow the values of the
    // SIMD_PATH constants.
    const char *names[] = {"per-channel path", "SSE2 path", "AVX2 path"};
    uint64_t first = 0;
    for (int32_t path : {SIMD_PATH_AVX2, SIMD_PATH_SSE2, SIMD_PATH_PER_CHANNEL}) {
        // A return value other than the path asked for means that this path is not available, and
        // it is skipped.
        if (simdSetPath(path) != path) {
            continue;
        }
        SCOPED_TRACE(names[path]);
        // The starting value of 64-bit FNV-1a, set anew for each path so that the hashes can be
        // compared.
        uint64_t hash = 14695981039346656037ull;
        run("path_", &hash);
        // 0 stands for "no path has run yet". The first available path becomes the reference for
        // the signals, while each path, the first included, is compared with the program's files.
        if (first == 0) {
            first = hash;
        }
        EXPECT_EQ(hash, first) << "signals inside the frames differ";
        for (const std::string &name : outputs) {
            const std::string program = readFile(dir + "/" + name);
            // Without this check, two empty outputs would count as equal.
            ASSERT_FALSE(program.empty()) << name;
            // Each path overwrites the same "path_" files, so they are compared before the next
            // path runs. The plain bool keeps a failure from printing whole binary files.
            EXPECT_TRUE(program == readFile(dir + "/path_" + name)) << name << " differs";
        }
    }
}

TEST_F(ToolPaths, AnalyzerOutputsAreTheSameOnEveryPath)
{
    printf("velmAnalyzer runs with %s\n", simdHasAvx2() ? "AVX2" : "SSE2");
    for (const AnalyzerCase &c : analyzerCases()) {
        const SceneFile &scene = SCENES[c.scene];
        const std::vector<int16_t> all =
            pcmSamples(readFile(dir + "/" + (scene.format + 1) + ".pcm"));
        for (const char *signal : SIGNALS) {
            // Gives names such as "hoa2ext_2dir_stereo_late".
            const std::string tag = std::string(c.format + 1) +
                                    (c.twoDirections ? "_2dir" : "_1dir") +
                                    (c.stereo ? "_stereo_" : "_mono_") + signal;
            SCOPED_TRACE(tag);
            const std::string input = tag + ".in";
            writeFile(dir + "/" + input,
                      pcmBytes(inputSignal(all, scene.channels + 2, inputChannels(c), signal)));
            const std::string args = std::string(c.stereo ? "-stereo " : "-mono ") +
                                     (c.twoDirections ? "-2dir " : "-1dir ") + c.format +
                                     (c.ext ? " -descmeta 101 1 11110 " : " ") + input + " " + tag +
                                     ".pcm " + tag + ".meta";
            ASSERT_EQ(runIn(dir, VELM_EXE_VELMANALYZER, args).status, 0) << args;
            expectSameOnEveryPath(
                dir, {tag + ".pcm", tag + ".meta"}, [&](const std::string &p, uint64_t *hash) {
                    analyzeInProcess(dir, c, input, p + tag + ".pcm", p + tag + ".meta", hash);
                });
        }
    }
}

// The transport and metadata of the HOA2 two-direction analysis of each input feed every output
// mode.
TEST_F(ToolPaths, RendererOutputsAreTheSameOnEveryPath)
{
    const AnalyzerCase hoa2 = {"-hoa2", FORMAT_HOA2, 1, false, 1, 0};
    const std::vector<int16_t> all = pcmSamples(readFile(dir + "/hoa2.pcm"));
    const std::string input = "render.in";
    for (const char *signal : SIGNALS) {
        // The HOA2 scene has 9 + 2 = 11 channels; the 9 kept are the input of the plain "-hoa2"
        // format.
        writeFile(dir + "/" + input, pcmBytes(inputSignal(all, 11, 9, signal)));
        for (int stereo : {0, 1}) {
            AnalyzerCase c = hoa2;
            c.stereo = stereo;
            const std::string transport =
                std::string("render_") + signal + (stereo ? "_stereo" : "_mono");
            uint64_t unused = 0;
            // Runs on whichever path is in force at this point. That does not affect the
            // comparison below, because the program and the in-process renderer read the same
            // transport and metadata files.
            analyzeInProcess(dir, c, input, transport + ".pcm", transport + ".meta", &unused);
            for (const char *mode : {"-LS51", "-LS714", "-BINAURAL"}) {
                const std::string tag = transport + mode;
                SCOPED_TRACE(tag);
                // The second character tells "-BINAURAL" from the loudspeaker modes, and the
                // fourth tells "-LS51" ('5') from "-LS714" ('7').
                const int32_t code = mode[1] == 'B'   ? OUTPUT_BINAURAL
                                     : mode[3] == '5' ? OUTPUT_LS51
                                                      : OUTPUT_LS714;
                const std::string args = std::string(mode) + " " + transport + ".pcm " + transport +
                                         ".meta " + tag + ".out";
                ASSERT_EQ(runIn(dir, VELM_EXE_VELMRENDERER, args).status, 0) << args;
                expectSameOnEveryPath(
                    dir, {tag + ".out"}, [&](const std::string &p, uint64_t *hash) {
                        renderInProcess(dir, code, transport + ".pcm", transport + ".meta",
                                        p + tag + ".out", hash);
                    });
            }
        }
    }
}

}  // namespace
