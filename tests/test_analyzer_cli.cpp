// velmAnalyzer's command line, run as a program in a scratch directory: usage and failure paths,
// warnings, filter-file checks, output sizes, "-descmeta" parsing and the two-direction downgrade.
#include <gtest/gtest.h>

#include <random>

#include "analyzer_test_util.h"

namespace
{

// The program prints this text on standard output, not standard error, and exits with 1. The cases
// compare it whole, so a change of even one character in the program's help must be made here as
// well.
const char USAGE[] =
    "VELM analyzer\n\n"
    "velmAnalyzer transportMode directionMode inputFormat (descMeta) inputFile outputPcmFile "
    "outputMetadataFile\n"
    "Valid transport modes are -mono and -stereo\n"
    "Valid direction modes are -1dir and -2dir\n"
    "Valid input formats are -eigen, -eigenext, -foa, -foaext, -hoa2, and -hoa2ext\n"
    "For \"ext\" input formats, (descMeta) can optionally be used to give transport description "
    "for external mics. This is given as -descmeta transportDefinition channelAngle "
    "channelDistance\n"
    "Input file is 48 kHz LEI signed 16-bit PCM with interleaved channels.\n"
    "For -eigen, this is 32 channels of Eigenmike input processed with the provided script.\n"
    "For -eigenext, this is 32 channels of Eigenmike input and 1 or 2 channels of transport "
    "signal.\n"
    "For -foa, this is 4 FOA channels (ACN order SN3D).\n"
    "For -foaext, this is 4 FOA channels (ACN order SN3D), and 1 or 2 channels of transport "
    "signal.\n"
    "For -hoa2, this is 9 HOA2 channels (ACN order SN3D).\n"
    "For -hoa2ext, this is 9 HOA2 channels (ACN order SN3D), and 1 or 2 channels of transport "
    "signal.\n"
    "Check Readme.txt for more information.\n";
// Printed on standard output when -2dir is combined with -foa or -foaext; the run then goes on and
// exits with 0. It is a std::string, unlike USAGE, so that a case can expect DOWNGRADE + WAV in
// the order they are printed.
const std::string DOWNGRADE =
    "Warning!\n2 direction analysis requires HOA2 or Eigenmike input. Changing to 1 direction "
    "analysis.\n";
// Only a warning: the file is still read as raw PCM, header included, and the exit status is not
// affected by it.
const std::string WAV =
    "Warning!\nWave file extension detected. Please ensure that you are using a converted PCM file "
    "as input.\n";
// Goes to standard error with exit status 1. The limits are those of the metadata fields: 3 bits
// hold 0 to 7 and 6 bits hold 0 to 63.
const char INVALID_DESCMETA[] =
    "Invalid -descmeta values: transportDefinition and channelAngle take 0 to 7, channelDistance 0 "
    "to 63\n";

// The channel count is that of the whole input, transport channels included: -foaext with -stereo
// reports 4 + 2 = 6, and -eigenext with -stereo reports 32 + 2 = 34.
std::string alignmentWarning(int channels)
{
    return "Warning, input file was not aligned with " + std::to_string(channels) +
           " channels and 960 time samples.\nTruncating the last frame out.\n";
}

// Size of one input frame: 960 samples per channel at 2 bytes each, so 4 channels take 7680 bytes
// and 9 channels take 17280. One such frame yields 1920 bytes of mono or 3840 of stereo PCM, and
// 682 metadata bytes for one direction or 1066 for two.
long frameBytes(int channels)
{
    return channels * 960L * 2;
}

// Which data files the working directory holds.
enum DataFiles {
    DATA_ALL,
    DATA_NONE,
    DATA_FOA_ONLY,      // the FOA filters alone
    DATA_FOA_SHORT,     // FOA filters one float short (61436 bytes)
    DATA_FOA_EXACT,     // FOA filters of exactly 61440 zero bytes, nothing else
    DATA_HOA2_SHORT,    // HOA2 filters one float short
    DATA_NO_SECTORS,    // FOA and HOA2 filters, no sector weights
    DATA_SECTOR_SHORT,  // sector weights one float short
};

// Installs the filter files under the names the program looks for in its working directory, then
// removes or shortens the one a case is about. DATA_ALL matches no branch and keeps the full copy.
void prepareData(const std::string &dir, DataFiles data)
{
    const std::string foa = dir + "/eigen_to_foa_cldfb_domain_filters.bin";
    const std::string hoa2 = dir + "/eigen_to_hoa2_cldfb_domain_filters.bin";
    const std::string sectors = dir + "/sector_filters.bin";
    if (data == DATA_NONE) {
        return;
    }
    // Nothing is copied here, so a run that succeeds with this setting proves that it opened
    // neither the HOA2 filters nor the sector weights.
    if (data == DATA_FOA_EXACT) {
        writeFile(foa, std::string(61440, '\0'));
        return;
    }
    copyDataFiles(dir);
    if (data == DATA_FOA_ONLY) {
        remove(hoa2.c_str());
        remove(sectors.c_str());
    } else if (data == DATA_FOA_SHORT) {
        // readFile has returned the whole content before writeFile is called, so rewriting the
        // same path loses nothing. The cut drops one 4-byte float: 61440 - 4 = 61436.
        writeFile(foa, readFile(foa).substr(0, 61436));
    } else if (data == DATA_HOA2_SHORT) {
        // Keeps 34559 floats, one fewer than the program needs, to catch a reader that accepts a
        // nearly complete file.
        writeFile(hoa2, readFile(hoa2).substr(0, 34559 * 4));
    } else if (data == DATA_NO_SECTORS) {
        remove(sectors.c_str());
    } else if (data == DATA_SECTOR_SHORT) {
        writeFile(sectors, readFile(sectors).substr(0, 71 * 4));
    }
}

// Noise of moderate level, so that every stage has something to chew on.
std::string noiseBytes(long bytes, uint32_t seed)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    std::string out((size_t)bytes, '\0');
    for (long i = 0; i < bytes; i++) {
        // Even offsets get the low byte of one draw and odd offsets the high byte of the next,
        // which makes little-endian samples. The high byte spans -32 to 31, because -8000 >> 8 is
        // -32 and 8000 >> 8 is 31, so samples stay between -8192 and 8191. An odd length simply
        // ends on a low byte.
        out[(size_t)i] = (char)(i % 2 == 0 ? sample(rng) & 0xFF : (sample(rng) >> 8) & 0xFF);
    }
    return out;
}

// One row of the tables below, filled by position, so the order of the members must not change
// without changing the rows. runCase uses the row both to set up the directory and to check the
// result.
struct CliCase {
    // Also becomes part of the scratch directory's name, so it should be unique and contain only
    // characters that suit a path.
    const char *name;
    const char *args;   // after the program name; outputs are out.pcm and out.meta
    const char *input;  // input file created in the directory (nullptr: none)
    long inputBytes;
    DataFiles data;
    int status;
    // Complete expected text of standard output and standard error; an extra or missing warning
    // fails the case.
    std::string out, err;
    long pcmBytes, metaBytes;  // expected sizes of out.pcm and out.meta, -1 when absent
};

// Compared directly with the result of fileSize, so it has to stay equal to what that helper
// returns for a file that does not exist. It differs from 0, which means the file was created but
// nothing was written.
const long NONE = -1;
const long ANY_SIZE = -2;  // written up to a failure: the size depends on stream buffering

// Sets up the directory, runs the program once and checks exit status, both streams and both
// output sizes. The sizes are looked up as out.pcm and out.meta whatever the arguments say, so a
// case that sends an output elsewhere expects NONE for it.
void runCase(const CliCase &c)
{
    SCOPED_TRACE(c.name);
    const std::string dir = scratchDir(std::string("cli_") + c.name);
    prepareData(dir, c.data);
    if (c.input != nullptr) {
        writeFile(dir + "/" + c.input, noiseBytes(c.inputBytes, 5));
    }
    const RunResult run = runIn(dir, VELM_EXE_VELMANALYZER, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    if (c.pcmBytes != ANY_SIZE) {
        EXPECT_EQ(fileSize(dir + "/out.pcm"), c.pcmBytes);
    }
    if (c.metaBytes != ANY_SIZE) {
        EXPECT_EQ(fileSize(dir + "/out.meta"), c.metaBytes);
    }
}

}  // namespace

TEST(AnalyzerCli, UsageAndArgumentCounts)
{
    // A plain call takes six arguments and one with -descmeta takes ten, so nine and eleven are
    // refused. Formats with "ext" also refuse a seventh argument, whereas -eigen ignores it. For
    // -foa the word -descmeta has no special meaning: it is taken as the input file name, and the
    // run fails because no such file exists.
    const CliCase cases[] = {
        {"no_arguments", "", nullptr, 0, DATA_ALL, 1, USAGE, "", NONE, NONE},
        {"five_arguments", "-mono -1dir -foa in.pcm out.pcm", "in.pcm", 0, DATA_ALL, 1, USAGE, "",
         NONE, NONE},
        {"mode_word_is_case_sensitive", "-Mono -1dir -foa in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_ALL, 1, USAGE, "", NONE, NONE},
        {"direction_word", "-mono -3dir -foa in.pcm out.pcm out.meta", "in.pcm", 0, DATA_ALL, 1,
         USAGE, "", NONE, NONE},
        {"format_word", "-mono -1dir -foa2 in.pcm out.pcm out.meta", "in.pcm", 0, DATA_ALL, 1,
         USAGE, "", NONE, NONE},
        {"descmeta_nine_arguments", "-mono -1dir -foaext -descmeta 101 1 11110 in.pcm out.pcm",
         "in.pcm", 0, DATA_ALL, 1, USAGE, "", NONE, NONE},
        {"descmeta_eleven_arguments",
         "-mono -1dir -foaext -descmeta 101 1 11110 in.pcm out.pcm out.meta extra", "in.pcm", 0,
         DATA_ALL, 1, USAGE, "", NONE, NONE},
        {"ext_seven_arguments", "-mono -1dir -eigenext in.pcm out.pcm out.meta extra", "in.pcm", 0,
         DATA_ALL, 1, USAGE, "", NONE, NONE},
        {"eigen_ignores_seventh", "-mono -1dir -eigen in.pcm out.pcm out.meta extra", "in.pcm",
         2 * frameBytes(32), DATA_ALL, 0, "", "", 2 * 1920, 2 * 682},
        {"descmeta_is_a_file_name_for_foa",
         "-mono -1dir -foa -descmeta 101 1 11110 out.pcm out.meta", "in.pcm", 0, DATA_ALL, 1, "",
         "Failed to open input file for reading\n", NONE, NONE},
    };
    for (const CliCase &c : cases) {
        runCase(c);
    }
}

// The expected sizes fix the order of the steps. The input is opened first, then the PCM output,
// then the metadata output, and only then the filters: a missing input leaves no outputs, an
// unopenable metadata file leaves an empty out.pcm, and a filter failure leaves both outputs
// empty. FOA filters load before HOA2 filters, since with both missing the FOA message appears,
// and HOA2 filters before sector weights for the same reason.
TEST(AnalyzerCli, FileAndFilterFailures)
{
    // Most failures use an empty input, because filters are loaded before samples are read. The
    // FOA filters are required even for -foa input. Ten mono frames make 19200 PCM and 6820
    // metadata bytes, enough to force a flush during the run, while a single frame makes only 1920
    // and 682.
    const CliCase cases[] = {
        {"missing_input", "-mono -1dir -foa missing.pcm out.pcm out.meta", nullptr, 0, DATA_ALL, 1,
         "", "Failed to open input file for reading\n", NONE, NONE},
        {"pcm_output_unopenable", "-mono -1dir -foa in.pcm nodir/out.pcm out.meta", "in.pcm", 0,
         DATA_ALL, 1, "", "Failed to open output pcm file for writing\n", NONE, NONE},
        {"meta_output_unopenable", "-mono -1dir -foa in.pcm out.pcm nodir/out.meta", "in.pcm", 0,
         DATA_ALL, 1, "", "Failed to open output metadata file for writing\n", 0, NONE},
        {"foa_filters_missing_for_foa", "-mono -1dir -foa in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_NONE, 1, "", "Failed to open Eigenmike to FOA filter file for reading\n", 0, 0},
        {"all_missing_two_directions", "-mono -2dir -eigen in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_NONE, 1, "", "Failed to open Eigenmike to FOA filter file for reading\n", 0, 0},
        {"foa_filters_short", "-mono -1dir -eigen in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_FOA_SHORT, 1, "", "Eigen to FOA filter read failed.\n", 0, 0},
        {"foa_filters_exact_size", "-mono -1dir -foa in.pcm out.pcm out.meta", "in.pcm",
         frameBytes(4), DATA_FOA_EXACT, 0, "", "", 1920, 682},
        {"downgrade_opens_no_hoa2_file", "-mono -2dir -foa in.pcm out.pcm out.meta", "in.pcm",
         frameBytes(4), DATA_FOA_EXACT, 0, DOWNGRADE, "", 1920, 682},
        {"hoa2_filters_missing", "-mono -2dir -hoa2 in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_FOA_ONLY, 1, "", "Failed to open Eigenmike to HOA2 filter file for reading\n", 0, 0},
        {"hoa2_filters_short", "-mono -2dir -eigen in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_HOA2_SHORT, 1, "", "Eigen to HOA2 filter read failed.\n", 0, 0},
        {"sector_weights_missing", "-mono -2dir -hoa2ext in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_NO_SECTORS, 1, "", "Failed to open sector filter file for reading\n", 0, 0},
        {"sector_weights_short", "-mono -2dir -eigen in.pcm out.pcm out.meta", "in.pcm", 0,
         DATA_SECTOR_SHORT, 1, "", "Sector filter read failed.\n", 0, 0},
        // A directory opens for reading but every read of it fails: not an empty input.
        {"input_read_fails", "-mono -1dir -foa . out.pcm out.meta", nullptr, 0, DATA_ALL, 1, "",
         "Input file read failure.\n", 0, 0},
        // A device that is always full makes the writes fail once the stream buffer is flushed.
        {"transport_write_fails", "-mono -1dir -foa in.pcm /dev/full out.meta", "in.pcm",
         10 * frameBytes(4), DATA_ALL, 1, "", "Transport file write failure.\n", NONE, ANY_SIZE},
        {"metadata_write_fails", "-mono -1dir -foa in.pcm out.pcm /dev/full", "in.pcm",
         10 * frameBytes(4), DATA_ALL, 1, "", "Metadata file write failure.\n", ANY_SIZE, NONE},
        // One frame stays in the stream buffer: the failure only shows when the file is closed.
        {"transport_close_fails", "-mono -1dir -foa in.pcm /dev/full out.meta", "in.pcm",
         frameBytes(4), DATA_ALL, 1, "", "Transport file write failure.\n", NONE, ANY_SIZE},
        {"metadata_close_fails", "-mono -1dir -foa in.pcm out.pcm /dev/full", "in.pcm",
         frameBytes(4), DATA_ALL, 1, "", "Metadata file write failure.\n", ANY_SIZE, NONE},
        {"one_direction_needs_no_hoa2_file", "-stereo -1dir -hoa2 in.pcm out.pcm out.meta",
         "in.pcm", frameBytes(9), DATA_FOA_ONLY, 0, "", "", 3840, 682},
    };
    for (const CliCase &c : cases) {
        runCase(c);
    }
}

// Checks that only whole frames are written, and that none of the warnings changes the exit
// status.
TEST(AnalyzerCli, InputLengthsAndWarnings)
{
    // Leftovers count in whole samples: a single stray byte, alone or after three frames, is
    // dropped without a warning, while two bytes already trigger it. An input 2 bytes short of a
    // frame gives a warning and two empty outputs. The wav warning needs a name ending in
    // lower-case ".wav", follows the downgrade warning, and comes before the input is opened, so a
    // missing file still gets it.
    const CliCase cases[] = {
        {"empty_input", "-mono -1dir -foa in.pcm out.pcm out.meta", "in.pcm", 0, DATA_ALL, 0, "",
         "", 0, 0},
        {"single_byte", "-mono -1dir -foa in.pcm out.pcm out.meta", "in.pcm", 1, DATA_ALL, 0, "",
         "", 0, 0},
        {"single_sample", "-mono -1dir -foa in.pcm out.pcm out.meta", "in.pcm", 2, DATA_ALL, 0,
         alignmentWarning(4), "", 0, 0},
        {"one_sample_short_of_a_frame", "-stereo -1dir -foaext in.pcm out.pcm out.meta", "in.pcm",
         frameBytes(6) - 2, DATA_ALL, 0, alignmentWarning(6), "", 0, 0},
        {"three_frames", "-stereo -1dir -foa in.pcm out.pcm out.meta", "in.pcm", 3 * frameBytes(4),
         DATA_ALL, 0, "", "", 3 * 3840, 3 * 682},
        {"three_frames_and_a_byte", "-mono -2dir -hoa2 in.pcm out.pcm out.meta", "in.pcm",
         3 * frameBytes(9) + 1, DATA_ALL, 0, "", "", 3 * 1920, 3 * 1066},
        {"two_frames_and_a_part", "-stereo -2dir -eigenext in.pcm out.pcm out.meta", "in.pcm",
         2 * frameBytes(34) + 100, DATA_ALL, 0, alignmentWarning(34), "", 2 * 3840, 2 * 1066},
        {"wav_extension", "-mono -1dir -foa in.wav out.pcm out.meta", "in.wav", frameBytes(4),
         DATA_ALL, 0, WAV, "", 1920, 682},
        {"wav_upper_case", "-mono -1dir -foa in.WAV out.pcm out.meta", "in.WAV", frameBytes(4),
         DATA_ALL, 0, "", "", 1920, 682},
        {"wav_then_extension", "-mono -1dir -foa in.wav.pcm out.pcm out.meta", "in.wav.pcm",
         frameBytes(4), DATA_ALL, 0, "", "", 1920, 682},
        {"no_dot", "-mono -1dir -foa wav out.pcm out.meta", "wav", frameBytes(4), DATA_ALL, 0, "",
         "", 1920, 682},
        {"downgrade_then_wav", "-stereo -2dir -foaext in.wav out.pcm out.meta", "in.wav",
         frameBytes(6), DATA_ALL, 0, DOWNGRADE + WAV, "", 3840, 682},
        {"wav_warning_even_when_missing", "-mono -1dir -foa gone.wav out.pcm out.meta", nullptr, 0,
         DATA_ALL, 1, WAV, "Failed to open input file for reading\n", NONE, NONE},
    };
    for (const CliCase &c : cases) {
        runCase(c);
    }
}

TEST(AnalyzerCli, DowngradeWritesOneDirectionFrames)
{
    const std::string dir = scratchDir("cli_downgrade_frames");
    copyDataFiles(dir);
    writeFile(dir + "/in.pcm", noiseBytes(4 * frameBytes(4), 9));
    const RunResult run =
        runIn(dir, VELM_EXE_VELMANALYZER, "-stereo -2dir -foa in.pcm out.pcm out.meta");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, DOWNGRADE);
    const std::string meta = readFile(dir + "/out.meta");
    // Four frames of exactly 682 bytes leave no room for a file header, so frame n starts at n *
    // 682 and carries its own header.
    ASSERT_EQ(meta.size(), 4u * 682);
    for (int frame = 0; frame < 4; frame++) {
        const std::string head = meta.substr(frame * 682, 10);
        // This mark takes the first eight bytes of the frame; the format word follows at offsets 8
        // and 9.
        EXPECT_EQ(head.substr(0, 8), "TORQVELM");
        // Format word 0x7640: one direction, stereo, source kind 3, definition 3, angle 1.
        EXPECT_EQ((unsigned char)head[8], 0x40);
        EXPECT_EQ((unsigned char)head[9], 0x76) << "frame " << frame;
    }
}

// "-descmeta" values are base-2 numbers in the manner of strtol: leading white space and a sign,
// digits up to the first non-binary character, no digits giving 0, "0b" not a prefix; a value
// that does not fit its field (3, 3 and 6 bits) is refused before any file is opened.
TEST(AnalyzerCli, DescmetaValues)
{
    const std::string longOnes(80, '1');  // overflows long: saturates, low 8 bits 255
    // The three strings go on the command line as they stand; the single quotes keep white space
    // inside one argument, and '' passes an empty one. "101" is 5, "0b101" stops at the b and
    // gives 0, and "10x" gives 2. The refused rows lie just outside a field, such as 1000 (8) for
    // three bits and 1000000 (64) for six, or would look valid after cutting, such as -256, whose
    // low byte is 0.
    const struct {
        std::string a, b, c;
        bool accepted;
        int transportDefinition, channelAngle, channelDistance;
    } cases[] = {
        {"101", "1", "11110", true, 5, 1, 30},
        {"' 11'", "+1", "0b101", true, 3, 1, 0},
        {"'\t10x'", "00000111", "111111", true, 2, 7, 63},
        {"2", "''", "abc", true, 0, 0, 0},
        {"-0", "+0", "0", true, 0, 0, 0},
        {"100000000", "0", "0", false, 0, 0, 0},  // 256: refused, not taken as its low byte 0
        {"0", "-100000000", "0", false, 0, 0, 0},
        {"1000", "0", "0", false, 0, 0, 0},
        {"0", "1000", "0", false, 0, 0, 0},
        {"0", "0", "1000000", false, 0, 0, 0},
        {"-1", "0", "0", false, 0, 0, 0},
        {"0", longOnes, "0", false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a + " " + c.b + " " + c.c);
        // The same directory name serves each row, so the checks for absent outputs depend on
        // scratchDir clearing what an earlier accepted row wrote.
        const std::string dir = scratchDir("cli_descmeta");
        copyDataFiles(dir);
        // One frame of five channels: four FOA channels plus the single transport channel that
        // -mono implies.
        writeFile(dir + "/in.pcm", noiseBytes(frameBytes(5), 3));
        const RunResult run = runIn(dir, VELM_EXE_VELMANALYZER,
                                    "-mono -1dir -foaext -descmeta " + c.a + " " + c.b + " " + c.c +
                                        " in.pcm out.pcm out.meta");
        if (!c.accepted) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, INVALID_DESCMETA);
            EXPECT_FALSE(fileExists(dir + "/out.pcm"));
            EXPECT_FALSE(fileExists(dir + "/out.meta"));
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string meta = readFile(dir + "/out.meta");
        ASSERT_EQ(meta.size(), 682u);
        // The word is stored low byte first, and the casts stop bytes above 127 from being
        // sign-extended. For the first row it is 1 << 12 | 5 << 9 | 1 << 6 | 30 = 0x1A5E, and the
        // shifts below take it apart again.
        const int word = (unsigned char)meta[8] | ((unsigned char)meta[9] << 8);
        EXPECT_EQ(word >> 12, 1);  // one direction, mono, source kind 1
        EXPECT_EQ((word >> 9) & 7, c.transportDefinition);
        EXPECT_EQ((word >> 6) & 7, c.channelAngle);
        EXPECT_EQ(word & 63, c.channelDistance);
    }
}

namespace
{

// Peak resident memory (kB) of one run of the analyzer in dir, from the kernel's accounting of
// that child alone.
long peakMemoryKb(const std::string &dir, const std::vector<std::string> &args)
{
    const pid_t child = fork();
    if (child == 0) {
        // The directory is changed before execv, so the program's path must still be valid from
        // there; execv does not search PATH.
        if (chdir(dir.c_str()) != 0 || freopen("/dev/null", "w", stdout) == nullptr) {
            // _exit rather than exit, so that the child does not run the test program's exit
            // handlers or flush its copied stream buffers a second time.
            _exit(127);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(VELM_EXE_VELMANALYZER));
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        // execv finds the end of the list by this null pointer. The other entries point into args,
        // which stays alive until the call.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // value among the children waited for so far. A run that crashes or exits with a nonzero
    // status returns -1, which the caller's ASSERT_GT rejects.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

}  // namespace

// The analyzer streams: a forty times longer input needs no more memory.
TEST(AnalyzerCli, MemoryDoesNotGrowWithTheInput)
{
    const std::string dir = scratchDir("cli_streaming");
    copyDataFiles(dir);
    writeFile(dir + "/short.pcm", noiseBytes(10 * frameBytes(9), 11));
    writeFile(dir + "/long.pcm", noiseBytes(400 * frameBytes(9), 12));
    const long shortRun =
        peakMemoryKb(dir, {"-stereo", "-2dir", "-hoa2", "short.pcm", "s.pcm", "s.meta"});
    const long longRun =
        peakMemoryKb(dir, {"-stereo", "-2dir", "-hoa2", "long.pcm", "l.pcm", "l.meta"});
    ASSERT_GT(shortRun, 0);
    ASSERT_GT(longRun, 0);
    // Confirms that the long run really processed its 400 frames; otherwise low memory use would
    // prove nothing.
    EXPECT_EQ(fileSize(dir + "/l.meta"), 400 * 1066);
    // The long input alone is 6.9 MB; allow a little for the C library's own buffers.
    EXPECT_LT(longRun - shortRun, 512) << "short " << shortRun << " kB, long " << longRun << " kB";
}

// An output that is the input (by any spelling or link) or the other output is refused before
// anything is created or truncated: the recording keeps every byte. Devices are not such files.
TEST(AnalyzerCli, OutputsNamingTheInputOrEachOther)
{
    const std::string sameAsInput = "Output file is the same as an input file\n";
    const std::string sameOutputs = "Output files are the same file\n";
    // A link without a target stands for an ordinary file that exists before the run; with a
    // target it becomes a symbolic or a hard link, as the flag says.
    const struct {
        const char *name;
        const char *files;  // input, transport output, metadata output
        const char *link;   // made before the run (nullptr: none): link -> target
        const char *target;
        bool symbolic;
        int status;
        std::string err;
    } cases[] = {
        {"transport output is the input", "rec.pcm rec.pcm out.meta", nullptr, nullptr, false, 1,
         sameAsInput},
        {"metadata output is the input", "rec.pcm out.pcm rec.pcm", nullptr, nullptr, false, 1,
         sameAsInput},
        {"the input spelt another way", "rec.pcm ./sub/../rec.pcm out.meta", nullptr, nullptr,
         false, 1, sameAsInput},
        {"a hard link to the input", "rec.pcm out.pcm copy.pcm", "copy.pcm", "rec.pcm", false, 1,
         sameAsInput},
        {"a symbolic link to the input", "rec.pcm link.pcm out.meta", "link.pcm", "rec.pcm", true,
         1, sameAsInput},
        {"the input through a symbolic link", "link.pcm rec.pcm out.meta", "link.pcm", "rec.pcm",
         true, 1, sameAsInput},
        {"both outputs one existing file", "rec.pcm old.out old.out", "old.out", nullptr, false, 1,
         sameOutputs},
        {"both outputs one new file", "rec.pcm new.out ./sub/../new.out", nullptr, nullptr, false,
         1, sameOutputs},
        {"both outputs a device", "rec.pcm /dev/null /dev/null", nullptr, nullptr, false, 0, ""},
    };
    const std::string recording = noiseBytes(3 * frameBytes(4), 21);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows create link.pcm, so the directory has to come back empty or the second symlink
        // call would fail.
        const std::string dir = scratchDir("cli_same_file");
        copyDataFiles(dir);
        // The path ./sub/../rec.pcm only resolves if sub exists.
        mkdir((dir + "/sub").c_str(), 0755);
        writeFile(dir + "/rec.pcm", recording);
        if (c.link != nullptr && c.target == nullptr) {
            writeFile(dir + "/" + c.link, "an earlier output");
        } else if (c.link != nullptr) {
            const std::string link = dir + "/" + c.link;
            // A symbolic link stores its target as text, resolved from the link's own directory,
            // so the bare name is right. A hard link is made at once and needs the path as seen
            // from the test's directory. The :: is needed because the local string link hides the
            // function.
            ASSERT_EQ(c.symbolic ? symlink(c.target, link.c_str())
                                 : ::link((dir + "/" + c.target).c_str(), link.c_str()),
                      0);
        }
        const RunResult run =
            runIn(dir, VELM_EXE_VELMANALYZER, std::string("-mono -1dir -foa ") + c.files);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        // Checked after the successful row too: the input must be unchanged whatever the outcome.
        EXPECT_EQ(readFile(dir + "/rec.pcm"), recording);
        if (c.status != 0) {
            EXPECT_FALSE(fileExists(dir + "/out.pcm"));
            EXPECT_FALSE(fileExists(dir + "/out.meta"));
        }
        // The refusal must come before the outputs are opened for writing, or this older file
        // would have been emptied.
        if (c.link != nullptr && c.target == nullptr) {
            EXPECT_EQ(readFile(dir + "/" + c.link), "an earlier output");
        }
    }
}
