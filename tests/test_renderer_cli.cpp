// velmRenderer run as a program in a scratch directory: usage, open, header, set-up and frame-loop
// failures in their order, the partial-frame warning, output layouts, saturation and the overflow
// report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "renderer_test_util.h"

namespace
{

// Cases compare the captured standard output with this text by equality, so any change of wording
// or line breaks in the program's usage has to be made here as well. Usage goes to standard
// output, not standard error, although the run ends with status 1.
const char USAGE[] =
    "VELM renderer\n\n"
    "velmRenderer outputMode inputPcm inputMeta outputPcm\n"
    "Valid output modes are -LS51, -LS714, -BINAURAL\n"
    "Input files are from Velm Analyzer output\n"
    "Output file is 48 kHz signed 16-bit LEI PCM with interleaved channels\n";
// Printed on standard output while the run still ends with status 0: the whole frames before the
// cut are rendered and only the remainder is dropped.
const char PARTIAL[] =
    "Warning, input file was not aligned with read transports channel count and 960 time "
    "samples.\nTruncating the last frame out.\n";

// What the scratch directory holds before the run.
enum Setting {
    // Changes nothing in the data files; prepare() reaches its default branch for this value and
    // for the three metadata settings at the end.
    ALL_DATA,
    NO_VBAP_51,
    VBAP_51_SHORT,  // one value short
    VBAP_51_LONG,   // one value more than needed
    VBAP_714_SHORT,
    NO_DECO,
    DECO_SHORT,       // 57343 values
    NO_DECO_NO_HRIR,  // binaural: the decorrelators are looked for first
    NO_HRIR,
    HRIR_SHORT,  // 8191 values
    NO_META,
    FOREIGN_META,
    EMPTY_META,
};

// Writes a complete, valid set of inputs first and then spoils just what the setting names, so
// that a case fails for that one reason. The metadata has three frames against two of PCM, so an
// undamaged run ends with the PCM and not for lack of metadata.
void prepare(const std::string &dir, Setting setting)
{
    writeSimpleRendererData(dir);
    // Keeps the first floats values of a file at 4 bytes each, so a count one below the full size
    // leaves a file that opens but comes up short when read. This is what separates the "Failed to
    // read" messages from the "Failed to open" ones.
    auto truncate = [&](const char *name, size_t floats) {
        const std::string path = dir + "/" + name;
        writeFile(path, readFile(path).substr(0, floats * 4));
    };
    auto drop = [&](const char *name) { remove((dir + "/" + name).c_str()); };
    switch (setting) {
    case NO_VBAP_51:
        drop(DATA_FILE_VBAP_51);
        break;
    case VBAP_51_SHORT:
        truncate(DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS - 1);
        break;
    case VBAP_51_LONG:
        // The count constructor is needed here: a string built from a literal of zero bytes would
        // stop at the first one and append nothing. Four bytes make one extra float, which the
        // program is expected to ignore.
        writeFile(dir + "/" + DATA_FILE_VBAP_51,
                  readFile(dir + "/" + DATA_FILE_VBAP_51) + std::string(4, '\0'));
        break;
    case VBAP_714_SHORT:
        truncate(DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS - 1);
        break;
    case NO_DECO:
        drop(DATA_FILE_DECORRELATORS);
        break;
    case DECO_SHORT:
        truncate(DATA_FILE_DECORRELATORS, 16 * 3584 - 1);
        break;
    case NO_DECO_NO_HRIR:
        drop(DATA_FILE_DECORRELATORS);
        drop(DATA_FILE_HRIR);
        break;
    case NO_HRIR:
        drop(DATA_FILE_HRIR);
        break;
    case HRIR_SHORT:
        truncate(DATA_FILE_HRIR, 8191);
        break;
    default:
        break;
    }
    MetaScene scene;
    // Two transport channels, so one frame of PCM is 2 x 960 = 1920 samples; the sample count
    // written below relies on it.
    scene.stereo = 1;
    if (setting != NO_META) {
        writeMetaFile(dir + "/in.meta", scene, 3);
    }
    // Replaces the valid file written just above. The file opens, so the failure comes from its
    // contents, after the output file has already been created.
    if (setting == FOREIGN_META) {
        writeFile(dir + "/in.meta", "RIFF....WAVEfmt ");
    }
    if (setting == EMPTY_META) {
        writeFile(dir + "/in.meta", "");
    }
    // Two frames of 960 samples in two channels: 3840 samples, 7680 bytes.
    writeFile(dir + "/in.pcm", pcmBytes(std::vector<int16_t>(2 * 960 * 2, 1000)));
}

// One command line with everything it must leave behind. The status, both streams and the output
// size are checked for each case, so a failure that prints the right message on the wrong stream
// is caught too.
struct CliCase {
    const char *name;
    const char *args;
    Setting setting;
    int status;
    std::string out, err;
    // 0 differs from -1: it means the output file was created before the run failed, which shows
    // on which side of opening the output a check lies.
    long outBytes;  // size of out.pcm, -1 when it must not exist
};

TEST(RendererCli, FailuresAndOrder)
{
    const long NONE = -1;
    // Frames x channels x samples x bytes per sample: 2 x 6 x 960 x 2 = 23040 bytes.
    const long TWO_FRAMES_51 = 2 * 6 * 960 * 2;
    // The rows pin the order of the steps: usage, input PCM, input metadata, output file, metadata
    // header, gain table, decorrelators, HRIRs. Rows that pair a damaged file with a mode that
    // does not use it expect success, so a mode must load only what it needs.
    const CliCase cases[] = {
        {"no arguments", "", ALL_DATA, 1, USAGE, "", NONE},
        {"three arguments", "-LS51 in.pcm in.meta", ALL_DATA, 1, USAGE, "", NONE},
        {"five arguments", "-LS51 in.pcm in.meta out.pcm extra", ALL_DATA, 1, USAGE, "", NONE},
        {"mode in lower case", "-ls51 in.pcm in.meta out.pcm", ALL_DATA, 1, USAGE, "", NONE},
        {"mode with a suffix", "-LS51x in.pcm in.meta out.pcm", ALL_DATA, 1, USAGE, "", NONE},
        {"missing pcm", "-LS51 nothere.pcm in.meta out.pcm", ALL_DATA, 1, "",
         "Failed to open input pcm file for reading\n", NONE},
        {"missing meta: output untouched", "-LS51 in.pcm in.meta out.pcm", NO_META, 1, "",
         "Failed to open input meta file for reading\n", NONE},
        {"output not creatable", "-LS51 in.pcm in.meta nodir/out.pcm", ALL_DATA, 1, "",
         "Failed to open output pcm file for writing\n", NONE},
        {"foreign meta: empty output", "-LS51 in.pcm in.meta out.pcm", FOREIGN_META, 1, "",
         "Input format is not TORQVELM\n", 0},
        {"empty meta", "-LS51 in.pcm in.meta out.pcm", EMPTY_META, 1, "",
         "Failed to read initial meta\n", 0},
        {"no 5.1 table", "-LS51 in.pcm in.meta out.pcm", NO_VBAP_51, 1, "",
         "Failed to open VBAP file\n", 0},
        {"5.1 table one short", "-LS51 in.pcm in.meta out.pcm", VBAP_51_SHORT, 1, "",
         "Failed to read VBAP file\n", 0},
        {"5.1 table one long", "-LS51 in.pcm in.meta out.pcm", VBAP_51_LONG, 0, "", "",
         TWO_FRAMES_51},
        {"7.1.4 table one short", "-LS714 in.pcm in.meta out.pcm", VBAP_714_SHORT, 1, "",
         "Failed to read VBAP file\n", 0},
        {"5.1 needs no 7.1.4 table", "-LS51 in.pcm in.meta out.pcm", VBAP_714_SHORT, 0, "", "",
         TWO_FRAMES_51},
        {"no decorrelators", "-LS714 in.pcm in.meta out.pcm", NO_DECO, 1, "",
         "Failed to open decorrelator file\n", 0},
        {"decorrelators one short", "-LS51 in.pcm in.meta out.pcm", DECO_SHORT, 1, "",
         "Failed to read decorrelators\n", 0},
        {"binaural: decorrelators first", "-BINAURAL in.pcm in.meta out.pcm", NO_DECO_NO_HRIR, 1,
         "", "Failed to open decorrelator file\n", 0},
        {"binaural: no HRIRs", "-BINAURAL in.pcm in.meta out.pcm", NO_HRIR, 1, "",
         "Failed to open HRIR file\n", 0},
        {"binaural: HRIRs one short", "-BINAURAL in.pcm in.meta out.pcm", HRIR_SHORT, 1, "",
         "Failed to read HRIR file\n", 0},
        {"loudspeakers need no HRIRs", "-LS51 in.pcm in.meta out.pcm", NO_HRIR, 0, "", "",
         TWO_FRAMES_51},
        {"binaural output", "-BINAURAL in.pcm in.meta out.pcm", ALL_DATA, 0, "", "",
         2 * 2 * 960 * 2},
        {"7.1.4 output", "-LS714 in.pcm in.meta out.pcm", ALL_DATA, 0, "", "", 2 * 12 * 960 * 2},
    };
    for (const CliCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Set up again for every case, because a leftover out.pcm from an earlier run would spoil
        // the rows that expect no output file.
        const std::string dir = scratchDir("renderer_cli");
        prepare(dir, c.setting);
        const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fileSize(dir + "/out.pcm"), c.outBytes);
    }
}

// The frame loop: an empty input, a partial last frame, and metadata that ends before the PCM.
TEST(RendererCli, FrameLoopEnds)
{
    // With 1920 samples per stereo frame, 2 x 960 x 2 + 7 = 3847 samples give two whole frames and
    // 7 samples to drop. Three frames of PCM against two of metadata fail on the third, and the
    // 23040 bytes of the two finished frames must still be in the output.
    struct Case {
        const char *name;
        long pcmSamples;  // stereo transport samples, both channels
        int metaFrames;
        int status;
        std::string out, err;
        long outBytes;
    } cases[] = {
        {"empty input", 0, 3, 0, "", "", 0},
        {"partial last frame", 2 * 960 * 2 + 7, 3, 0, PARTIAL, "", 2 * 6 * 960 * 2},
        {"frames of metadata missing", 2 * 960 * 3, 2, 1, "", "Failed to read descriptive meta\n",
         2 * 6 * 960 * 2},
        {"extra metadata ignored", 2 * 960 * 1, 3, 0, "", "", 6 * 960 * 2},
    };
    // A read error is not the end of the input, and a write that fails, at once or only when the
    // stream is closed, is reported.
    const struct {
        // The two full-disk rows differ in size. A 7.1.4 frame is 12 x 960 x 2 = 23040 bytes, more
        // than a usual 4096-byte stream buffer, so the write itself fails; a binaural frame is
        // 3840 bytes, which can wait in such a buffer until the stream is closed.
        const char *name;
        const char *args;
        std::string err;
    } failures[] = {
        {"input is a directory", "-LS51 . in.meta out.pcm", "Input file read failure.\n"},
        {"full disk", "-LS714 in.pcm in.meta /dev/full", "Output file write failure.\n"},
        {"full disk at close", "-BINAURAL in.pcm in.meta /dev/full",
         "Output file write failure.\n"},
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("renderer_loop_failures");
        writeSimpleRendererData(dir);
        writeMetaFile(dir + "/in.meta", MetaScene(), 1);
        // A single frame for a mono transport, matching the one frame of metadata. The directory
        // case does not read it, since its input is "." instead, which opens on Linux but fails on
        // the first read.
        writeFile(dir + "/in.pcm", pcmBytes(std::vector<int16_t>(960, 500)));
        const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("renderer_loop");
        writeSimpleRendererData(dir);
        MetaScene scene;
        scene.stereo = 1;
        writeMetaFile(dir + "/in.meta", scene, c.metaFrames);
        writeFile(dir + "/in.pcm", pcmBytes(std::vector<int16_t>((size_t)c.pcmSamples, 500)));
        const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, "-LS51 in.pcm in.meta out.pcm");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fileSize(dir + "/out.pcm"), c.outBytes);
    }
}

// A mono transport, direct sound panned to channel 0: the loudspeaker layouts carry their channel
// counts with the fourth channel silent; binaural carries two.
TEST(RendererCli, OutputLayouts)
{
    const struct {
        const char *mode;
        int channels;
    } modes[] = {{"-LS51", 6}, {"-LS714", 12}, {"-BINAURAL", 2}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        const std::string dir = scratchDir("renderer_layouts");
        writeSimpleRendererData(dir);
        writeMetaFile(dir + "/in.meta", MetaScene(), 4);
        std::vector<int16_t> pcm(4 * 960);
        for (size_t n = 0; n < pcm.size(); n++) {
            pcm[n] = (int16_t)(8000.0 * sin(2.0 * M_PI * 440.0 * (double)n / 48000.0));
        }
        writeFile(dir + "/in.pcm", pcmBytes(pcm));
        const std::string args = std::string(m.mode) + " in.pcm in.meta out.pcm";
        const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int16_t> out = pcmSamples(readFile(dir + "/out.pcm"));
        // Fatal, because the loop below assigns samples to channels by position and would mix them
        // up if the count were wrong.
        ASSERT_EQ(out.size(), (size_t)4 * 960 * m.channels);
        double energy[12] = {};
        for (size_t i = 0; i < out.size(); i++) {
            // Samples are interleaved, so index i belongs to channel i modulo the channel count:
            // in 5.1, sample 9 is the fourth channel of the second sample period.
            energy[i % (size_t)m.channels] += (double)out[i] * out[i];
        }
        // The input carries about 3840 x 8000 x 8000 / 2 = 1.2e11, so the bound asks for less than
        // one percent of it: it shows that sound arrives, not its exact level.
        EXPECT_GT(energy[0], 1e9);
        if (m.channels > 2) {
            // A sum of squares is exactly zero only if every sample is zero, so no tolerance is
            // needed.
            EXPECT_EQ(energy[3], 0.0) << "the fourth channel is silent";
        }
    }
}

// Output beyond full scale saturates instead of wrapping, and the run reports the overflow. The
// decorrelators here amplify by 4 (energy 16, the most a decorrelation filter may have), the scene
// is all incoherent diffuse sound near full scale.
TEST(RendererCli, OverflowSaturatesAndIsReported)
{
    const std::string dir = scratchDir("renderer_overflow");
    writeSimpleRendererData(dir, 4.0f);
    MetaScene scene;
    // Ratios are stored as bytes with 255 standing for 1, so no direct sound is left and all the
    // energy is diffuse.
    scene.directToTotal[0] = 0;
    scene.diffuseToTotal = 255;
    writeMetaFile(dir + "/in.meta", scene, 10);
    std::vector<int16_t> pcm(10 * 960);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(32000.0 * sin(2.0 * M_PI * 200.0 * (double)n / 48000.0));
    }
    writeFile(dir + "/in.pcm", pcmBytes(pcm));
    const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, "-LS51 in.pcm in.meta out.pcm");
    ASSERT_EQ(r.status, 0) << r.err;
    // "Warning!", "Output signal overflowed.", "Overflow count: N", "Max overflowed value: %f".
    long count = 0;
    double largest = 0.0;
    // Takes the character right after the number. Unlike the numeric conversions, %c skips no
    // white space, so the closing newline ends up here and counts as the third conversion.
    char tail = 0;
    ASSERT_EQ(sscanf(r.out.c_str(),
                     "Warning!\nOutput signal overflowed.\nOverflow count: %ld\n"
                     "Max overflowed value: %lf%c",
                     &count, &largest, &tail),
              3)
        << r.out;
    EXPECT_EQ(tail, '\n');
    EXPECT_GT(count, 0);
    // In a value such as 1.750000 the last point is followed by six digits and the newline, and
    // with the point itself that makes 8 characters.
    const size_t point = r.out.rfind('.');
    EXPECT_EQ(r.out.size() - point, 8u) << "six decimals and the newline";
    // 4 x sqrt(1/5) x 0.977 = 1.75 at the peaks, once the smoothing has settled.
    EXPECT_NEAR(largest, 1.75, 0.1);
    const std::vector<int16_t> out = pcmSamples(readFile(dir + "/out.pcm"));
    int saturated = 0;
    int largestStep = 0;
    // Looks at the first of the six channels only, and starts at its second sample so that a
    // previous one exists.
    for (size_t n = 6; n < out.size(); n += 6) {
        const int x = out[n], previous = out[n - 6];
        saturated += x == 32767 || x == -32768;
        largestStep = std::max(largestStep, std::abs(x - previous));
    }
    // At a peak of 1.75 the sine is beyond full scale for about 60 percent of each period, so well
    // over half of the channel's 9600 samples should sit at a limit; the bound leaves room for the
    // settling at the start.
    EXPECT_GT(saturated, 1000);
    // A wrapped sample would jump by about 65536 within one step of a 200 Hz sine.
    EXPECT_LT(largestStep, 8000);
}

// Nothing overflows: nothing is printed.
TEST(RendererCli, QuietRunPrintsNothing)
{
    const std::string dir = scratchDir("renderer_quiet");
    writeSimpleRendererData(dir);
    writeMetaFile(dir + "/in.meta", MetaScene(), 2);
    // A constant below a tenth of full scale, so there is ample room before anything overflows.
    writeFile(dir + "/in.pcm", pcmBytes(std::vector<int16_t>(2 * 960, 3000)));
    const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, "-LS51 in.pcm in.meta out.pcm");
    EXPECT_EQ(r.status, 0);
    // The overflow report goes to standard output, so an empty stream here is what shows that none
    // was made.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Whatever the memory limit, a run either completes or ends with one line naming the failed
// reservation, never with a crash.
TEST(RendererCli, MemoryLimitsEndCleanly)
{
    // Left out under AddressSanitizer, which reserves far more address space than the limits set
    // here allow.
    const std::string dir = scratchDir("renderer_memory");
    writeSimpleRendererData(dir);
    MetaScene scene;
    scene.stereo = 1;
    writeMetaFile(dir + "/in.meta", scene, 2);
    writeFile(dir + "/in.pcm", pcmBytes(std::vector<int16_t>(2 * 960 * 2, 700)));
    // Both counters must end above zero: the 17 limits, 256 kB apart, have to lie on both sides of
    // what the program needs, or the test would prove only one of the two outcomes.
    int completed = 0, refused = 0;
    // From 4 MB on the program loads; it needs about 6 MB in all.
    for (int kilobytes = 4096; kilobytes <= 8192; kilobytes += 256) {
        SCOPED_TRACE(testing::Message() << kilobytes << " kB");
        // The limit is in kilobytes of address space and is inherited by the program started after
        // it. Each run gets its own shell, so the limit ends with that shell and never reaches the
        // test process.
        const std::string command =
            "ulimit -v " + std::to_string(kilobytes) + "; '" + VELM_EXE_VELMRENDERER + "'";
        const RunResult r =
            runIn(dir, "sh", "-c \"" + command + " -BINAURAL in.pcm in.meta out.pcm\"");
        if (r.status == 0) {
            completed++;
            EXPECT_EQ(fileSize(dir + "/out.pcm"), 2 * 2 * 960 * 2);
        } else {
            refused++;
            EXPECT_EQ(r.status, 1);
            // The two "Failed to open" lines belong here although the files exist: fopen allocates
            // memory for its stream, so it can fail under the limit as well.
            EXPECT_TRUE(r.err == "Failed to reserve renderer memory.\n" ||
                        r.err == "Failed to reserve VBAP table\n" ||
                        r.err == "Failed to open decorrelator file\n" ||
                        r.err == "Failed to open HRIR file\n")
                << r.err;
        }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(refused, 0);
}
#endif
