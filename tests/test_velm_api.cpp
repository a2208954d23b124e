// The C interface (include/velm/velm.h) called as a C program calls it: every open and frame
// failure with its code and the message the programs print for the same fault (checked against
// the programs where they have the fault); the bytes of the programs; handles in parallel threads;
// the data folder of an install found from the library's and the programs' own place.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data_file.h"
#include "test_util.h"
#include "velm/velm.h"

namespace
{

// Every path below is built by appending to this string. It is also the working folder for program
// runs that should find the data files beside them.
const std::string DATA = VELM_DATA_DIR;
// Must name each file that the analyzer and renderer read. If one were left out, a scratch folder
// would lack it, and a case about another file could fail with the wrong "Failed to open" message.
const char *const DATA_FILES[] = {
    DATA_FILE_FOA_FILTERS, DATA_FILE_HOA2_FILTERS,  DATA_FILE_SECTOR_WEIGHTS, DATA_FILE_VBAP_51,
    DATA_FILE_VBAP_714,    DATA_FILE_VBAP_BINAURAL, DATA_FILE_DECORRELATORS,  DATA_FILE_HRIR,
};

// Copies whole files as bytes. The target folder must already exist, which is why fakePrefix makes
// its tree before calling this.
void copyData(const std::string &dir)
{
    for (const char *name : DATA_FILES) {
        writeFile(dir + "/" + name, readFile(DATA + "/" + name));
    }
}

// FAULT_MISSING and FAULT_SHORT ignore the value that goes with them, so those cases pass 0.
// FAULT_RANGE writes whatever it is given, which the NaN case uses for a value that is accepted.
enum Fault { FAULT_MISSING, FAULT_SHORT, FAULT_RANGE };

// A scratch folder with the build's data files, one of them (name) removed, one float short, or
// with value as its first float.
std::string faultyData(const std::string &test, const char *name, Fault fault, float value)
{
    // The cases each pass their own test name, so a fault made for one does not end up in the
    // folder of another.
    const std::string dir = scratchDir("velm_api_" + test);
    copyData(dir);
    const std::string path = dir + "/" + name;
    std::string bytes = readFile(path);
    if (fault == FAULT_MISSING) {
        unlink(path.c_str());
        return dir;
    }
    if (fault == FAULT_SHORT) {
        // Four bytes are one float, so the file still opens and most of it can be read; only the
        // last value is absent. The file must hold at least four bytes, or the unsigned size would
        // wrap.
        bytes.resize(bytes.size() - 4);
    } else {
        // The length stays as it was, so the reader gets all the bytes it asks for and only the
        // check of the values can object.
        memcpy(&bytes[0], &value, 4);  // the files are little-endian, as is x86-64
    }
    writeFile(path, bytes);
    return dir;
}

// Counts 16-bit words over all channels, not samples per channel: one frame of nine channels is 9
// * 960 words.
std::string frameBytes(int16_t value, size_t words)
{
    return pcmBytes(std::vector<int16_t>(words, value));
}

// Leaves the three descriptive fields at 0, which are values in range; analyzerConfigured sets
// them afterwards. The folder is held as a pointer, so its text must outlive the use of the
// configuration.
VelmAnalyzerConfig analyzerConfig(int transport, int directions, int format, const char *folder)
{
    VelmAnalyzerConfig config = {transport, directions, format, 0, 0, 0, folder};
    return config;
}

// The code and message of velm_analyzer_open (the handle closed again when there is one).
VelmError analyzerOpenError(const VelmAnalyzerConfig *config)
{
    // Starts from a code and text that no case expects. An open that returned without filling in
    // the error would leave -1 here and fail the checks, even if it succeeded, because success
    // must store VELM_OK.
    VelmError error = {-1, "unset"};
    VelmAnalyzer *analyzer = velm_analyzer_open(config, &error);
    // A handle and VELM_OK must come together: neither a handle with an error code nor a null with
    // VELM_OK passes. The close below also runs on the null of a failed open.
    EXPECT_EQ(analyzer != nullptr, error.code == VELM_OK);
    velm_analyzer_close(analyzer);
    return error;
}

// The renderer's counterpart of analyzerOpenError, with the same starting error and the same
// pairing of handle and code. The mode is passed on unchecked, so that cases can hand in -1 and 3.
VelmError rendererOpenError(int mode, const char *folder)
{
    VelmError error = {-1, "unset"};
    VelmRenderer *renderer = velm_renderer_open(mode, folder, &error);
    EXPECT_EQ(renderer != nullptr, error.code == VELM_OK);
    velm_renderer_close(renderer);
    return error;
}

// One row of the table of open failures. The call is a function and not a result, so the faulty
// folder is made only when the loop reaches the row, inside that row's trace.
struct OpenCase {
    const char *what;
    // The call's error; the folder it read from goes to *folder when the program can be run there.
    std::function<VelmError(std::string *folder)> call;
    int code;
    const char *message;
    const char *programArguments;  // the program and its options with the same fault, or null
};

// The options have to load the file that is at fault. Sector weights and HOA2 filters are needed
// only with two directions and second-order output, so their faults use this line; with -1dir the
// same missing HOA2 file goes unnoticed, as a case below expects.
const char ANALYZER_2DIR[] = "velmAnalyzer -stereo -2dir -hoa2 in.pcm out.pcm out.meta";
const char ANALYZER_1DIR[] = "velmAnalyzer -mono -1dir -foa in.pcm out.pcm out.meta";

std::function<VelmError(std::string *)> analyzerWith(const char *test, const char *name,
                                                     Fault fault, float value, int directions,
                                                     int format)
{
    // Captures by value because the function runs after analyzerWith has returned. It stores the
    // folder through the pointer, which lets the loop run the program on the very same damaged
    // files. The configuration points into that string, so the string must not change before the
    // open returns.
    return [=](std::string *folder) {
        *folder = faultyData(test, name, fault, value);
        // Transport mode is 1 for all data faults, even beside the -mono line of ANALYZER_1DIR:
        // the same filter file is read and the same message is expected.
        const VelmAnalyzerConfig config = analyzerConfig(1, directions, format, folder->c_str());
        return analyzerOpenError(&config);
    };
}

std::function<VelmError(std::string *)> analyzerConfigured(int transport, int directions,
                                                           int format, int definition, int angle,
                                                           int distance, const char *folder)
{
    // The fault lies in the configuration and not in a file, so the folder argument is left
    // unnamed and untouched. The loop sees an empty string and makes a scratch folder for the
    // program.
    return [=](std::string *) {
        VelmAnalyzerConfig config = analyzerConfig(transport, directions, format, folder);
        config.transportDefinition = definition;
        config.channelAngle = angle;
        config.channelDistance = distance;
        return analyzerOpenError(&config);
    };
}

// Works as analyzerWith does, for the renderer: mode 0 goes with -LS51, 1 with -LS714 and 2 with
// -BINAURAL in the rows below. The mode decides which table is read, and HRIRs are needed only for
// mode 2.
std::function<VelmError(std::string *)> rendererWith(const char *test, const char *name,
                                                     Fault fault, float value, int mode)
{
    return [=](std::string *folder) {
        *folder = faultyData(test, name, fault, value);
        return rendererOpenError(mode, folder->c_str());
    };
}

const char DESCMETA[] =
    "Invalid -descmeta values: transportDefinition and channelAngle take 0 to 7, channelDistance "
    "0 to 63\n";
const char DATA_FOLDER_NAME[] = "Data folder name is empty or too long\n";

// Each row runs the library first and then, where a command line is given, the program with the
// same fault. Both are held to the one message in the row, so a change of wording has to be made
// in the library, the program and the table together.
TEST(VelmApi, OpenFailuresGiveTheProgramsCodesAndMessages)
{
    const char *data = VELM_DATA_DIR;
    // Declared before the table because a row's function captures it by reference and runs later,
    // inside the loop.
    const std::string tooLong(5000, 'x');
    // The digits after -descmeta are binary: "111 111 1000000" is 7, 7 and 64, so only the
    // distance passes its limit of 63, and "1000" is 8, one above 7. Range rows use a value just
    // outside or far outside the limit in their message, such as 17 for HRIR taps limited to 16
    // and -5 for sector weights limited to 4 either way. The rows expecting VELM_OK show which
    // files a mode does without.
    const OpenCase cases[] = {
        {"no configuration", [](std::string *) { return analyzerOpenError(nullptr); },
         VELM_ERROR_ARGUMENT, "No analyzer configuration given\n", nullptr},
        {"transport mode", analyzerConfigured(2, 0, 0, 0, 0, 0, data), VELM_ERROR_ARGUMENT,
         "Valid transport modes are -mono and -stereo\n", nullptr},
        {"direction mode", analyzerConfigured(0, -1, 0, 0, 0, 0, data), VELM_ERROR_ARGUMENT,
         "Valid direction modes are -1dir and -2dir\n", nullptr},
        {"input format", analyzerConfigured(0, 0, 6, 0, 0, 0, data), VELM_ERROR_ARGUMENT,
         "Valid input formats are -eigen, -eigenext, -foa, -foaext, -hoa2, and -hoa2ext\n",
         nullptr},
        {"negative input format", analyzerConfigured(0, 0, -1, 0, 0, 0, data), VELM_ERROR_ARGUMENT,
         "Valid input formats are -eigen, -eigenext, -foa, -foaext, -hoa2, and -hoa2ext\n",
         nullptr},
        {"channel distance", analyzerConfigured(0, 0, 2, 7, 7, 64, data), VELM_ERROR_ARGUMENT,
         DESCMETA, "velmAnalyzer -mono -1dir -foaext -descmeta 111 111 1000000 a b c"},
        {"transport definition", analyzerConfigured(0, 0, 2, 8, 0, 0, data), VELM_ERROR_ARGUMENT,
         DESCMETA, "velmAnalyzer -mono -1dir -foaext -descmeta 1000 0 0 a b c"},
        {"negative channel angle", analyzerConfigured(0, 0, 2, 0, -1, 0, data), VELM_ERROR_ARGUMENT,
         DESCMETA, "velmAnalyzer -mono -1dir -foaext -descmeta 0 -1 0 a b c"},
        {"empty folder name", analyzerConfigured(0, 0, 0, 0, 0, 0, ""), VELM_ERROR_ARGUMENT,
         DATA_FOLDER_NAME, nullptr},
        {"folder name too long",
         [&](std::string *) {
             const VelmAnalyzerConfig config = analyzerConfig(0, 0, 0, tooLong.c_str());
             return analyzerOpenError(&config);
         },
         VELM_ERROR_ARGUMENT, DATA_FOLDER_NAME, nullptr},
        {"no FOA filters",
         analyzerWith("foa_missing", DATA_FILE_FOA_FILTERS, FAULT_MISSING, 0, 1, 5),
         VELM_ERROR_DATA_OPEN, "Failed to open Eigenmike to FOA filter file for reading\n",
         ANALYZER_2DIR},
        {"short FOA filters",
         analyzerWith("foa_short", DATA_FILE_FOA_FILTERS, FAULT_SHORT, 0, 0, 4),
         VELM_ERROR_DATA_SHORT, "Eigen to FOA filter read failed.\n", ANALYZER_1DIR},
        {"huge FOA filter",
         analyzerWith("foa_range", DATA_FILE_FOA_FILTERS, FAULT_RANGE, 2000.0f, 1, 5),
         VELM_ERROR_DATA_RANGE,
         "Data file eigen_to_foa_cldfb_domain_filters.bin holds values out of range (filter "
         "magnitudes above 1000)\n",
         ANALYZER_2DIR},
        {"no HOA2 filters",
         analyzerWith("hoa2_missing", DATA_FILE_HOA2_FILTERS, FAULT_MISSING, 0, 1, 5),
         VELM_ERROR_DATA_OPEN, "Failed to open Eigenmike to HOA2 filter file for reading\n",
         ANALYZER_2DIR},
        {"short HOA2 filters",
         analyzerWith("hoa2_short", DATA_FILE_HOA2_FILTERS, FAULT_SHORT, 0, 1, 5),
         VELM_ERROR_DATA_SHORT, "Eigen to HOA2 filter read failed.\n", ANALYZER_2DIR},
        {"NaN HOA2 filter (taken as 0)",
         analyzerWith("hoa2_nan", DATA_FILE_HOA2_FILTERS, FAULT_RANGE, NAN, 1, 5), VELM_OK, "",
         nullptr},
        {"no HOA2 filters, one direction",
         analyzerWith("hoa2_unused", DATA_FILE_HOA2_FILTERS, FAULT_MISSING, 0, 0, 5), VELM_OK, "",
         nullptr},
        {"no HOA2 filters, first order falls back",
         analyzerWith("hoa2_foa", DATA_FILE_HOA2_FILTERS, FAULT_MISSING, 0, 1, 4), VELM_OK, "",
         nullptr},
        {"no sector weights",
         analyzerWith("sector_missing", DATA_FILE_SECTOR_WEIGHTS, FAULT_MISSING, 0, 1, 5),
         VELM_ERROR_DATA_OPEN, "Failed to open sector filter file for reading\n", ANALYZER_2DIR},
        {"short sector weights",
         analyzerWith("sector_short", DATA_FILE_SECTOR_WEIGHTS, FAULT_SHORT, 0, 1, 5),
         VELM_ERROR_DATA_SHORT, "Sector filter read failed.\n", ANALYZER_2DIR},
        {"huge sector weight",
         analyzerWith("sector_range", DATA_FILE_SECTOR_WEIGHTS, FAULT_RANGE, -5.0f, 1, 5),
         VELM_ERROR_DATA_RANGE,
         "Data file sector_filters.bin holds values out of range (sector weights beyond -4 to "
         "4)\n",
         ANALYZER_2DIR},
        {"output mode", [&](std::string *) { return rendererOpenError(3, data); },
         VELM_ERROR_ARGUMENT, "Valid output modes are -LS51, -LS714, -BINAURAL\n", nullptr},
        {"negative output mode", [&](std::string *) { return rendererOpenError(-1, data); },
         VELM_ERROR_ARGUMENT, "Valid output modes are -LS51, -LS714, -BINAURAL\n", nullptr},
        {"empty renderer folder name", [](std::string *) { return rendererOpenError(0, ""); },
         VELM_ERROR_ARGUMENT, DATA_FOLDER_NAME, nullptr},
        {"no 5.1 table", rendererWith("vbap51_missing", DATA_FILE_VBAP_51, FAULT_MISSING, 0, 0),
         VELM_ERROR_DATA_OPEN, "Failed to open VBAP file\n", "velmRenderer -LS51"},
        {"short 7.1.4 table", rendererWith("vbap714_short", DATA_FILE_VBAP_714, FAULT_SHORT, 0, 1),
         VELM_ERROR_DATA_SHORT, "Failed to read VBAP file\n", "velmRenderer -LS714"},
        {"binaural table gain above 1",
         rendererWith("vbapbin_range", DATA_FILE_VBAP_BINAURAL, FAULT_RANGE, 2.0f, 2),
         VELM_ERROR_DATA_RANGE,
         "Data file vbap_bin_table.bin holds values out of range (gains outside 0 to 1)\n",
         "velmRenderer -BINAURAL"},
        {"no decorrelators",
         rendererWith("deco_missing", DATA_FILE_DECORRELATORS, FAULT_MISSING, 0, 0),
         VELM_ERROR_DATA_OPEN, "Failed to open decorrelator file\n", "velmRenderer -LS51"},
        {"short decorrelators",
         rendererWith("deco_short", DATA_FILE_DECORRELATORS, FAULT_SHORT, 0, 2),
         VELM_ERROR_DATA_SHORT, "Failed to read decorrelators\n", "velmRenderer -BINAURAL"},
        {"loud decorrelator",
         rendererWith("deco_range", DATA_FILE_DECORRELATORS, FAULT_RANGE, 100.0f, 1),
         VELM_ERROR_DATA_RANGE,
         "Data file deco.bin holds values out of range (a filter energy above 16)\n",
         "velmRenderer -LS714"},
        {"no HRIRs", rendererWith("hrir_missing", DATA_FILE_HRIR, FAULT_MISSING, 0, 2),
         VELM_ERROR_DATA_OPEN, "Failed to open HRIR file\n", "velmRenderer -BINAURAL"},
        {"short HRIRs", rendererWith("hrir_short", DATA_FILE_HRIR, FAULT_SHORT, 0, 2),
         VELM_ERROR_DATA_SHORT, "Failed to read HRIR file\n", "velmRenderer -BINAURAL"},
        {"HRIR tap above 16", rendererWith("hrir_range", DATA_FILE_HRIR, FAULT_RANGE, 17.0f, 2),
         VELM_ERROR_DATA_RANGE,
         "Data file hrir.bin holds values out of range (taps beyond -16 to 16)\n",
         "velmRenderer -BINAURAL"},
        {"no HRIRs for loudspeakers",
         rendererWith("hrir_unused", DATA_FILE_HRIR, FAULT_MISSING, 0, 0), VELM_OK, "", nullptr},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Stays empty unless the call makes a faulty data folder; the test further down relies on
        // that to tell the two kinds of fault apart.
        std::string folder;
        const VelmError error = c.call(&folder);
        EXPECT_EQ(error.code, c.code);
        // Compares the whole text with its closing newline, since the program's error output is
        // later compared with the same string.
        EXPECT_STREQ(error.message, c.message);
        if (c.programArguments == nullptr) {
            continue;
        }
        // The program with the same fault, from the same folder (or from a scratch one when the
        // fault is on its command line).
        if (folder.empty()) {
            folder = scratchDir("velm_api_program");
        }
        const std::string arguments = c.programArguments;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the line begins with the program's name.
        const bool analyzer = arguments.rfind("velmAnalyzer", 0) == 0;
        // Drops the program's name and the space: "velmRenderer -LS51" leaves "-LS51", to which
        // the renderer branch adds its file names.
        const std::string options = arguments.substr(arguments.find(' ') + 1);
        RunResult run;
        if (analyzer) {
            // Silence is enough, as the run should stop before any output matters. The -descmeta
            // rows name files a, b and c, which are not made; the expected message still concerns
            // the values.
            writeFile(folder + "/in.pcm", frameBytes(0, 9 * 960));
            run = runIn(folder, VELM_EXE_VELMANALYZER, options);
        } else {
            VelmMetaFrame frame;
            // An all-zero frame is valid to the writer: one direction and mono transport, which is
            // why 960 words of sound are enough for it below. The input is sound so that the data
            // folder is the only fault.
            memset(&frame, 0, sizeof frame);
            uint8_t bytes[VELM_API_META_FRAME_MAX_BYTES];
            size_t written = 0;
            // The last argument shows that a caller may pass null when it does not want the
            // error's text. ASSERT leaves the whole test here, so later rows are not run.
            ASSERT_EQ(velm_meta_write(&frame, bytes, sizeof bytes, &written, nullptr), VELM_OK);
            // The length is given because the frame is binary and holds zero bytes; a string made
            // from the pointer alone would end at the first of them.
            writeFile(folder + "/in.meta", std::string((const char *)bytes, written));
            writeFile(folder + "/in.pcm", frameBytes(0, 960));
            run = runIn(folder, VELM_EXE_VELMRENDERER, options + " in.pcm in.meta out.pcm");
        }
        // The program must fail with status 1 and print the message and nothing else on its error
        // output.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
    }
}

// One metadata frame of a one- or two-direction stereo analysis, as the writer makes it.
std::string metaFrame(int twoDirections)
{
    VelmMetaFrame frame;
    memset(&frame, 0, sizeof frame);
    // Takes 0 or 1 directly as the mode. The written frame is then 682 bytes for one direction and
    // 1066 for two.
    frame.directionMode = twoDirections;
    frame.transportMode = 1;
    for (int sf = 0; sf < VELM_API_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_API_BANDS; b++) {
            // Direct and diffuse shares of 0.5 add up to 1 in each band. With two directions the
            // second keeps the ratio 0 from the memset, so the sum stays within the limit that the
            // writer enforces.
            frame.azimuth[0][sf][b] = 30.0f;
            frame.directToTotal[0][sf][b] = 0.5f;
            frame.diffuseToTotal[sf][b] = 0.5f;
        }
    }
    uint8_t bytes[VELM_API_META_FRAME_MAX_BYTES];
    size_t written = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(velm_meta_write(&frame, bytes, sizeof bytes, &written, nullptr), VELM_OK);
    return std::string((const char *)bytes, written);
}

// Two messages are needed because the renderer remembers whether it has had a frame and
// velm_meta_read does not. A short descriptor at the start is "initial meta" to the renderer and
// "descriptive meta" to the reader; from the second frame on both say "descriptive meta".
struct MetaCase {
    const char *what;
    std::string bytes;        // the metadata input, frames one after another
    int failingFrame;         // the frame whose metadata fails
    const char *message;      // of the renderer, and of the program on the same file
    const char *readMessage;  // of velm_meta_read on the failing frame's bytes
};

TEST(VelmApi, MetadataFaultsGiveTheReadersMessages)
{
    // A frame starts with an 8-character tag and a 2-byte word, hence the 10 in the cuts below. Of
    // a 682-byte frame, 50 bytes end among the directional codes and 446 in the common block,
    // which comes last. The 700 bytes of the last row would hold a whole one-direction frame but
    // fall short of the 1066 that its word announces. A wrong tag is reported even when the word
    // is missing.
    const std::string one = metaFrame(0), two = metaFrame(1);
    const char INITIAL[] = "Failed to read initial meta\n";
    const char FOREIGN[] = "Input format is not TORQVELM\n";
    const char DESCRIPTIVE[] = "Failed to read descriptive meta\n";
    const char DIRECTIONAL[] = "Failed to read directional meta\n";
    const char COMMON[] = "Failed to read common spatial meta\n";
    const MetaCase cases[] = {
        {"empty", "", 0, INITIAL, DESCRIPTIVE},
        {"part of a descriptor", one.substr(0, 5), 0, INITIAL, DESCRIPTIVE},
        {"foreign descriptor", "XORQVELM" + one.substr(8), 0, FOREIGN, FOREIGN},
        {"foreign descriptor without its word", "TORQVELX", 0, FOREIGN, FOREIGN},
        {"descriptor without its word", one.substr(0, 9), 0, INITIAL, DESCRIPTIVE},
        {"one direction, cut in the codes", one.substr(0, 10 + 40), 0, DIRECTIONAL, DIRECTIONAL},
        {"one direction, cut in the common block", one.substr(0, 10 + 168 * 2 + 100), 0, COMMON,
         COMMON},
        {"two directions, cut in the second direction", two.substr(0, 10 + 264 + 150), 0,
         DIRECTIONAL, DIRECTIONAL},
        {"two directions, one byte short", two.substr(0, two.size() - 1), 0, COMMON, COMMON},
        {"second frame, part of a descriptor", one + one.substr(0, 7), 1, DESCRIPTIVE, DESCRIPTIVE},
        {"second frame without its word", one + one.substr(0, 8), 1, DESCRIPTIVE, DESCRIPTIVE},
        {"second frame foreign", one + "TORQ-ELM" + one.substr(8), 1, FOREIGN, FOREIGN},
        {"second frame of two directions cut", one + two.substr(0, 700), 1, DIRECTIONAL,
         DIRECTIONAL},
    };
    const std::string dir = scratchDir("velm_api_meta");
    // Each call reads one stereo frame, 1920 words, from the start of this silence, so the same
    // buffer serves all frames.
    std::vector<int16_t> transport(2 * 960 * 2);
    // Sized for the largest channel count of any mode, so it fits whichever renderer is opened.
    std::vector<int16_t> output(VELM_API_MAX_OUTPUT_CHANNELS * 960);
    for (const MetaCase &c : cases) {
        SCOPED_TRACE(c.what);
        VelmError error;
        // A new renderer for each case: a used one would be past its first frame and give the
        // other message for a short descriptor.
        VelmRenderer *renderer = velm_renderer_open(VELM_OUTPUT_LS51, VELM_DATA_DIR, &error);
        ASSERT_NE(renderer, nullptr) << error.message;
        const uint8_t *bytes = (const uint8_t *)c.bytes.data();
        size_t at = 0;
        // Renders the sound frames first, which must succeed, to bring the renderer to the faulty
        // one. ASSERT stops at once, since an offset built on a failed frame would point to the
        // wrong bytes.
        for (int f = 0; f < c.failingFrame; f++) {
            ASSERT_EQ(velm_renderer_process(renderer, transport.data(), bytes + at,
                                            c.bytes.size() - at, output.data(), &error),
                      VELM_OK);
            // The size comes from the head of the frame just rendered, 682 for the one-direction
            // frames used here, so the offset lands on the next tag.
            at += velm_meta_frame_bytes(bytes + at, c.bytes.size() - at);
        }
        EXPECT_EQ(velm_renderer_process(renderer, transport.data(), bytes + at, c.bytes.size() - at,
                                        output.data(), &error),
                  VELM_ERROR_METADATA);
        EXPECT_STREQ(error.message, c.message);
        velm_renderer_close(renderer);

        VelmMetaFrame frame;
        // Reads from the same offset without a handle, so the result depends on these bytes alone.
        EXPECT_EQ(velm_meta_read(bytes + at, c.bytes.size() - at, &frame, &error),
                  VELM_ERROR_METADATA);
        EXPECT_STREQ(error.message, c.readMessage);

        // The program on the same metadata, with transport for every frame.
        writeFile(dir + "/in.meta", c.bytes);
        // Stereo transport for the good frames and the failing one. With less, the program could
        // reach the end of its sound before it met the faulty metadata.
        writeFile(dir + "/in.pcm", frameBytes(0, 2 * 960 * (size_t)(c.failingFrame + 1)));
        // Runs in the data folder so that the tables are found; the input and output files are
        // therefore named by their path in the scratch folder.
        const RunResult run =
            runIn(DATA, VELM_EXE_VELMRENDERER,
                  "-LS51 '" + dir + "/in.pcm' '" + dir + "/in.meta' '" + dir + "/out.pcm'");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
    }
}

// Calls with exactly one thing wrong, first on open handles and then on the writer and reader,
// which need none. Each must come back as VELM_ERROR_ARGUMENT and leave the test running.
TEST(VelmApi, FrameAndWriterArgumentsAreChecked)
{
    VelmError error;
    const VelmAnalyzerConfig config = analyzerConfig(0, 0, VELM_INPUT_FOA, VELM_DATA_DIR);
    VelmAnalyzer *analyzer = velm_analyzer_open(&config, &error);
    ASSERT_NE(analyzer, nullptr) << error.message;
    // Serves as input, transport and output in turn, as these calls are refused; it only has to be
    // a valid pointer with ample room.
    std::vector<int16_t> samples(34 * 960);
    uint8_t bytes[VELM_API_META_FRAME_MAX_BYTES];
    EXPECT_EQ(velm_analyzer_process(analyzer, nullptr, samples.data(), bytes, &error),
              VELM_ERROR_ARGUMENT);
    EXPECT_STREQ(error.message, "A null analyzer, sample or metadata pointer\n");
    EXPECT_EQ(velm_analyzer_process(nullptr, samples.data(), samples.data(), bytes, &error),
              VELM_ERROR_ARGUMENT);
    EXPECT_EQ(velm_analyzer_process(analyzer, samples.data(), samples.data(), nullptr, &error),
              VELM_ERROR_ARGUMENT);
    velm_analyzer_close(analyzer);

    VelmRenderer *renderer = velm_renderer_open(VELM_OUTPUT_BINAURAL, VELM_DATA_DIR, &error);
    ASSERT_NE(renderer, nullptr) << error.message;
    const std::string meta = metaFrame(0);
    // From here to the end of the test this name hides the function frameBytes above.
    const uint8_t *frameBytes = (const uint8_t *)meta.data();
    EXPECT_EQ(
        velm_renderer_process(renderer, samples.data(), frameBytes, meta.size(), nullptr, &error),
        VELM_ERROR_ARGUMENT);
    EXPECT_STREQ(error.message, "A null renderer, sample or metadata pointer\n");
    EXPECT_EQ(velm_renderer_process(renderer, samples.data(), nullptr, 0, samples.data(), &error),
              VELM_ERROR_ARGUMENT);
    velm_renderer_close(renderer);

    // The zeroed frame is valid and has one direction. Each write case starts from it, so the
    // single change the case makes is the only reason for a refusal.
    VelmMetaFrame frame;
    memset(&frame, 0, sizeof frame);
    size_t written = 0;
    const char RANGE[] =
        "Metadata field out of range: directionMode and transportMode take 0 or 1, sourceKind 0 "
        "to 3, transportDefinition, channelAngle and layoutCode 0 to 7, channelDistance 0 to "
        "63\n";
    // The capacity is part of the case because the size needed depends on the direction mode: 681
    // and 1065 are each one byte short of a frame, while 1066 has room for either kind and leaves
    // the changed field as the only fault.
    struct WriteCase {
        const char *what;
        std::function<void(VelmMetaFrame *)> change;
        size_t capacity;
        const char *message;
    };
    const WriteCase cases[] = {
        {"direction mode", [](VelmMetaFrame *f) { f->directionMode = 2; }, 1066, RANGE},
        {"source kind", [](VelmMetaFrame *f) { f->sourceKind = 4; }, 1066, RANGE},
        {"layout code", [](VelmMetaFrame *f) { f->layoutCode = -1; }, 1066, RANGE},
        {"channel distance", [](VelmMetaFrame *f) { f->channelDistance = 64; }, 1066, RANGE},
        {"room for one direction", [](VelmMetaFrame *) {}, 681,
         "Metadata buffer smaller than the frame\n"},
        {"room for two directions", [](VelmMetaFrame *f) { f->directionMode = 1; }, 1065,
         "Metadata buffer smaller than the frame\n"},
        {"directions above the whole",
         [](VelmMetaFrame *f) {
             f->directionMode = 1;
             // Each ratio is within 0 to 1 by itself; it is their sum of 1.4 in the same subframe
             // and band that is refused.
             f->directToTotal[0][3][20] = 0.7f;
             f->directToTotal[1][3][20] = 0.7f;
         },
         1066, "The direct-to-total ratios of a band add up to more than 1\n"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so that one case's change does not carry over into the next.
        VelmMetaFrame changed = frame;
        c.change(&changed);
        EXPECT_EQ(velm_meta_write(&changed, bytes, c.capacity, &written, &error),
                  VELM_ERROR_ARGUMENT);
        EXPECT_STREQ(error.message, c.message);
    }
    EXPECT_EQ(velm_meta_write(nullptr, bytes, sizeof bytes, &written, &error), VELM_ERROR_ARGUMENT);
    // The size is that of a real frame, which leaves the null pointer as the only fault.
    EXPECT_EQ(velm_meta_read(nullptr, 682, &frame, &error), VELM_ERROR_ARGUMENT);
    // This function has no error to fill in, so a null pointer is reported as a size of 0.
    EXPECT_EQ(velm_meta_frame_bytes(nullptr, 10), 0u);
}

// A deterministic test recording: a few sines and noise per channel.
std::vector<int16_t> recording(int channels, int frames, unsigned seed)
{
    // The C++ standard fixes the numbers this generator gives for a seed, so the same arguments
    // give the same noise in each run.
    std::mt19937 random(seed);
    std::vector<int16_t> samples((size_t)channels * 960 * frames);
    for (size_t n = 0; n < samples.size(); n++) {
        // Samples are interleaved: with 4 channels, n = 10 is channel 2 at time step 2.
        const int c = (int)(n % (size_t)channels);
        const double t = (double)(n / (size_t)channels) / 48000.0;
        // Each channel gets its own pitch and phase, 300 Hz for channel 0 and 1660 Hz for channel
        // 8, so that channels put in the wrong order would change the result.
        const double tone = 6000.0 * sin(2.0 * M_PI * (300.0 + 170.0 * c) * t + c);
        // The noise runs from -1000 to 1000 and the tone peaks at 6000, so the sum stays within
        // 7000 either way and fits 16 bits.
        samples[n] = (int16_t)(tone + (double)(random() % 2001) - 1000.0);
    }
    return samples;
}

// Both parts cover the same frames in the same order; renderWithApi walks through them side by
// side.
struct Analysis {
    std::vector<int16_t> transport;
    std::string metadata;
};

// Feeds whole frames through one analyzer, which must stay open for all of them because they form
// one stream. A failed open is reported and gives an empty result; threads call this too, so it
// touches only its arguments and its own locals.
Analysis analyzeWithApi(const VelmAnalyzerConfig &config, const std::vector<int16_t> &input)
{
    Analysis result;
    VelmError error;
    VelmAnalyzer *analyzer = velm_analyzer_open(&config, &error);
    EXPECT_NE(analyzer, nullptr) << error.message;
    if (analyzer == nullptr) {
        return result;
    }
    // The sizes are asked of the handle and not worked out from the configuration, since the
    // directions in effect can be fewer than those asked for, which makes the metadata smaller.
    const size_t in = (size_t)velm_analyzer_input_channels(analyzer) * 960;
    const size_t out = (size_t)velm_analyzer_transport_channels(analyzer) * 960;
    const size_t metaBytes = (size_t)velm_analyzer_metadata_bytes(analyzer);
    std::vector<int16_t> transport(out);
    std::vector<uint8_t> meta(metaBytes);
    // Stops when less than a whole frame is left, so the analyzer does not read past the end of
    // the input.
    for (size_t at = 0; at + in <= input.size(); at += in) {
        EXPECT_EQ(velm_analyzer_process(analyzer, input.data() + at, transport.data(), meta.data(),
                                        &error),
                  VELM_OK);
        // The frame buffers are written anew by the next call, so their contents are appended
        // before that.
        result.transport.insert(result.transport.end(), transport.begin(), transport.end());
        result.metadata.append((const char *)meta.data(), meta.size());
    }
    velm_analyzer_close(analyzer);
    return result;
}

std::vector<int16_t> renderWithApi(int mode, const Analysis &analysis, VelmOverflow *overflow)
{
    std::vector<int16_t> rendered;
    VelmError error;
    VelmRenderer *renderer = velm_renderer_open(mode, VELM_DATA_DIR, &error);
    EXPECT_NE(renderer, nullptr) << error.message;
    if (renderer == nullptr) {
        return rendered;
    }
    std::vector<int16_t> output((size_t)velm_renderer_output_channels(renderer) * 960);
    const uint8_t *meta = (const uint8_t *)analysis.metadata.data();
    const size_t metaSize = analysis.metadata.size();
    // Byte 9 is the second byte of the word after the 8-byte tag, and its bit 6 tells stereo from
    // mono: set gives 1920 words a frame, clear gives 960. It is read once, so all frames must
    // share the transport mode, and the metadata must hold at least one frame's head.
    const size_t transportWords = ((meta[9] >> 6) & 1 ? 2 : 1) * (size_t)960;
    size_t at = 0;
    for (size_t t = 0; t + transportWords <= analysis.transport.size(); t += transportWords) {
        EXPECT_EQ(velm_renderer_process(renderer, analysis.transport.data() + t, meta + at,
                                        metaSize - at, output.data(), &error),
                  VELM_OK)
            << error.message;
        // Metadata moves on by each frame's own size, while the sound moves by a fixed step.
        at += velm_meta_frame_bytes(meta + at, metaSize - at);
        rendered.insert(rendered.end(), output.begin(), output.end());
    }
    if (overflow != nullptr) {
        // Must come before the close, which ends the handle. A null pointer means the caller does
        // not want the figures.
        velm_renderer_overflow(renderer, overflow);
    }
    velm_renderer_close(renderer);
    return rendered;
}

// The options and the configuration have to say the same thing twice, once in the program's words
// and once in numbers, and the channel count must be that of the input format, or the two sides
// would not be fed alike.
struct ProgramCase {
    const char *options;  // of velmAnalyzer, before the files
    VelmAnalyzerConfig config;
    int channels;
    const char *render;  // velmRenderer's mode word
    int renderMode;
};

TEST(VelmApi, FramesAreTheProgramsBytes)
{
    // -stereo and -2dir correspond to 1 in the first two fields, -mono and -1dir to 0. The binary
    // digits of "-descmeta 1 10 101" are the 1, 2 and 5 of the second configuration. Between them
    // the rows cover the three output modes.
    const ProgramCase cases[] = {
        {"-stereo -2dir -hoa2",
         {1, 1, VELM_INPUT_HOA2, 0, 0, 0, VELM_DATA_DIR},
         9,
         "-BINAURAL",
         VELM_OUTPUT_BINAURAL},
        {"-mono -1dir -eigenext -descmeta 1 10 101",
         {0, 0, VELM_INPUT_EIGENEXT, 1, 2, 5, VELM_DATA_DIR},
         33,
         "-LS714",
         VELM_OUTPUT_LS714},
        {"-stereo -2dir -foa",
         {1, 1, VELM_INPUT_FOA, 0, 0, 0, VELM_DATA_DIR},
         4,
         "-LS51",
         VELM_OUTPUT_LS51},
    };
    const std::string dir = scratchDir("velm_api_bytes");
    for (const ProgramCase &c : cases) {
        SCOPED_TRACE(c.options);
        // Four frames rather than one, so that whatever the handles carry from frame to frame is
        // compared as well.
        const std::vector<int16_t> input = recording(c.channels, 4, 7);
        writeFile(dir + "/in.pcm", pcmBytes(input));
        const std::string files = " '" + dir + "/in.pcm' '" + dir + "/t.pcm' '" + dir + "/m.meta'";
        // The renderer program reads what the analyzer program wrote, so each step must succeed
        // before the next can run.
        const RunResult analyzed = runIn(DATA, VELM_EXE_VELMANALYZER, c.options + files);
        ASSERT_EQ(analyzed.status, 0) << analyzed.err;
        const RunResult rendered = runIn(DATA, VELM_EXE_VELMRENDERER,
                                         std::string(c.render) + " '" + dir + "/t.pcm' '" + dir +
                                             "/m.meta' '" + dir + "/out.pcm'");
        ASSERT_EQ(rendered.status, 0) << rendered.err;

        const Analysis analysis = analyzeWithApi(c.config, input);
        // Compared inside EXPECT_TRUE, so a mismatch reports just that and does not print
        // thousands of samples. The API renders its own analysis, which means a difference here
        // usually brings one in the rendered sound as well.
        EXPECT_TRUE(pcmSamples(readFile(dir + "/t.pcm")) == analysis.transport);
        EXPECT_TRUE(readFile(dir + "/m.meta") == analysis.metadata);
        EXPECT_TRUE(pcmSamples(readFile(dir + "/out.pcm")) ==
                    renderWithApi(c.renderMode, analysis, nullptr));
    }
    // First-order input with two directions asked: one direction in effect, as the program warns.
    const VelmAnalyzerConfig foa = {1, 1, VELM_INPUT_FOA, 0, 0, 0, VELM_DATA_DIR};
    VelmAnalyzer *analyzer = velm_analyzer_open(&foa, nullptr);
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(velm_analyzer_directions(analyzer), 1);
    // The size of a one-direction frame, not the 1066 bytes that the requested two directions
    // would take. A caller that sizes its buffers must use these answers and not its own
    // configuration.
    EXPECT_EQ(velm_analyzer_metadata_bytes(analyzer), 682);
    EXPECT_EQ(velm_analyzer_input_channels(analyzer), 4);
    EXPECT_EQ(velm_analyzer_transport_channels(analyzer), 2);
    velm_analyzer_close(analyzer);
}

TEST(VelmApi, MetadataReadAndWriteGiveBackTheFrames)
{
    const VelmAnalyzerConfig config = {1, 1, VELM_INPUT_HOA2, 0, 0, 0, VELM_DATA_DIR};
    const Analysis analysis = analyzeWithApi(config, recording(9, 2, 3));
    const std::string first = analysis.metadata.substr(0, 1066);
    // The first 10 bytes, tag and word, are enough to learn the size, so a caller can read the
    // head of a frame before the rest.
    ASSERT_EQ(velm_meta_frame_bytes((const uint8_t *)first.data(), 10), 1066u);
    VelmMetaFrame frame;
    VelmError error;
    ASSERT_EQ(velm_meta_read((const uint8_t *)first.data(), first.size(), &frame, &error), VELM_OK);
    EXPECT_EQ(frame.directionMode, 1);
    EXPECT_EQ(frame.transportMode, 1);
    EXPECT_EQ(frame.sourceKind, 3);
    // The decoded values are grid points and multiples of 1/255: written again, the same bytes.
    uint8_t bytes[VELM_API_META_FRAME_MAX_BYTES];
    size_t written = 0;
    ASSERT_EQ(velm_meta_write(&frame, bytes, sizeof bytes, &written, &error), VELM_OK);
    EXPECT_EQ(std::string((const char *)bytes, written), first);
    // Values beyond their ranges are held at the ends; not a number is taken as 0.
    frame.directToTotal[0][0][0] = 7.0f;
    frame.directToTotal[1][0][0] = -1.0f;
    frame.diffuseToTotal[0][0] = NAN;
    frame.surroundCoherence[0][1] = 2.0f;
    frame.remainderToTotal[0][2] = 0.5f;
    ASSERT_EQ(velm_meta_write(&frame, bytes, sizeof bytes, &written, &error), VELM_OK);
    VelmMetaFrame back;
    ASSERT_EQ(velm_meta_read(bytes, written, &back, &error), VELM_OK);
    EXPECT_EQ(back.directToTotal[0][0][0], 1.0f);
    EXPECT_EQ(back.directToTotal[1][0][0], 0.0f);
    EXPECT_EQ(back.diffuseToTotal[0][0], 0.0f);  // the bytes add up to 255
    EXPECT_EQ(back.surroundCoherence[0][1], 1.0f);
    // A share is stored as a whole number of 255ths, rounded down here: 0.5 * 255 is 127.5 and
    // comes back as 127 / 255.
    EXPECT_EQ(back.remainderToTotal[0][2], 127.0f / 255.0f);
}

TEST(VelmApi, HandlesInTwoThreadsGiveTheBytesOfOneAfterTheOther)
{
    const VelmAnalyzerConfig configs[2] = {
        {1, 1, VELM_INPUT_HOA2, 0, 0, 0, VELM_DATA_DIR},
        {1, 0, VELM_INPUT_EIGEN, 0, 0, 0, VELM_DATA_DIR},
    };
    // Nine channels for HOA2 and 32 for the Eigenmike input, in the order of the configurations
    // above. Different formats and output modes let the two threads load different data and work
    // on different sizes at once.
    const std::vector<int16_t> inputs[2] = {recording(9, 3, 11), recording(32, 3, 12)};
    const int modes[2] = {VELM_OUTPUT_BINAURAL, VELM_OUTPUT_LS714};
    // The reference results, made one after the other before any thread starts.
    Analysis alone[2];
    std::vector<int16_t> renderedAlone[2];
    for (int i = 0; i < 2; i++) {
        alone[i] = analyzeWithApi(configs[i], inputs[i]);
        renderedAlone[i] = renderWithApi(modes[i], alone[i], nullptr);
    }
    Analysis together[2];
    std::vector<int16_t> renderedTogether[2];
    std::thread threads[2];
    for (int i = 0; i < 2; i++) {
        // The index is captured by value because the loop changes it while the thread may still be
        // starting. The rest is captured by reference: each thread writes only the array elements
        // of its own index, so no lock is needed.
        threads[i] = std::thread([&, i] {
            together[i] = analyzeWithApi(configs[i], inputs[i]);
            renderedTogether[i] = renderWithApi(modes[i], together[i], nullptr);
        });
    }
    for (std::thread &thread : threads) {
        // Both threads must have ended before their results are read, and a std::thread destroyed
        // without a join ends the process.
        thread.join();
    }
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(alone[i].transport == together[i].transport);
        EXPECT_TRUE(alone[i].metadata == together[i].metadata);
        EXPECT_TRUE(renderedAlone[i] == renderedTogether[i]);
        // Two empty results would compare equal, so this makes sure that something was rendered.
        EXPECT_FALSE(renderedAlone[i].empty());
    }
}

// The shared library's dynamic symbols: the interface's functions are all it defines, and it calls
// nothing that ends the process or writes to a stream.
TEST(VelmApi, TheLibraryExportsOnlyTheInterfaceAndNeitherExitsNorPrints)
{
    const std::string dir = scratchDir("velm_api_symbols");
    const RunResult defined =
        runIn(dir, "nm", "-D --defined-only --format=posix '" VELM_LIBRARY_FILE "'");
    ASSERT_EQ(defined.status, 0) << defined.err;
    std::istringstream lines(defined.out);
    std::string line;
    int exported = 0;
    while (std::getline(lines, line)) {
        // In the posix format each line starts with the symbol's name and a space, so the name is
        // what comes before the first space.
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_EQ(name.rfind("velm_", 0), 0u) << name;
        exported++;
    }
    // Has to be changed together with the interface. The prefix check alone would not notice a
    // function that is no longer exported, or an internal one that happens to start with velm_.
    EXPECT_EQ(exported, 16);
    const RunResult undefined =
        runIn(dir, "nm", "-D --undefined-only --format=posix '" VELM_LIBRARY_FILE "'");
    ASSERT_EQ(undefined.status, 0) << undefined.err;
    std::istringstream used(undefined.out);
    while (std::getline(used, line)) {
        // An undefined name can carry the version of the library that provides it, as in
        // "write@GLIBC", so the name is cut at the at sign or the space, whichever comes first.
        const std::string name = line.substr(0, line.find_first_of(" @"));
        for (const char *forbidden : {"exit", "_exit", "abort", "printf", "fprintf", "puts",
                                      "fputs", "fwrite", "putchar", "perror", "write"}) {
            EXPECT_NE(name, forbidden);
        }
    }
}

// A fake install: prefix/bin, prefix/lib and prefix/share/velm as the build's install directories
// lay them out, with the build's data files in the data folder.
std::string fakePrefix(const std::string &name)
{
    const std::string prefix = scratchDir(name);
    const std::string data = prefix + "/" + VELM_INSTALL_DATADIR + "/velm";
    // Makes the whole tree at once, as copyData needs its folder to exist. The folder named empty
    // is a working directory without data files, for runs that must find them some other way. The
    // quotes keep paths with spaces in one piece.
    std::system(("mkdir -p '" + prefix + "/" + VELM_INSTALL_BINDIR + "' '" + prefix + "/" +
                 VELM_INSTALL_LIBDIR + "' '" + data + "' '" + prefix + "/empty'")
                    .c_str());
    copyData(data);
    return prefix;
}

// The programs and the library are copied into the fake install and used from an empty working
// directory, so the data can only be found from where the copies lie. The order matters in the
// second half, which changes the working directory of the whole process.
TEST(VelmApi, TheInstallsDataFolderIsFoundFromTheProgramAndTheLibrary)
{
    const std::string prefix = fakePrefix("velm_api_prefix");
    const std::string empty = prefix + "/empty";
    const std::string bin = prefix + "/" + VELM_INSTALL_BINDIR;
    std::system(
        ("cp '" VELM_EXE_VELMANALYZER "' '" VELM_EXE_VELMRENDERER "' '" + bin + "'").c_str());
    // The programs, run from an empty folder, give the bytes they give beside the data.
    const std::vector<int16_t> input = recording(9, 2, 5);
    const std::string dir = scratchDir("velm_api_prefix_run");
    writeFile(dir + "/in.pcm", pcmBytes(input));
    for (const char *copy : {"installed", "built"}) {
        // The two names differ in their first letter, so this tells the copies in the install from
        // the programs in the build.
        const bool installed = copy[0] == 'i';
        const std::string out = dir + "/" + copy;
        // The installed copy runs in the empty folder and the built one in the data folder. The
        // output files are named after the copy, so the two sets can be compared afterwards.
        const RunResult analyzed = runIn(
            installed ? empty : DATA, installed ? bin + "/velmAnalyzer" : VELM_EXE_VELMANALYZER,
            "-stereo -2dir -hoa2 '" + dir + "/in.pcm' '" + out + ".pcm' '" + out + ".meta'");
        EXPECT_EQ(analyzed.status, 0) << analyzed.err;
        const RunResult rendered = runIn(
            installed ? empty : DATA, installed ? bin + "/velmRenderer" : VELM_EXE_VELMRENDERER,
            "-BINAURAL '" + out + ".pcm' '" + out + ".meta' '" + out + ".out'");
        EXPECT_EQ(rendered.status, 0) << rendered.err;
    }
    EXPECT_EQ(readFile(dir + "/installed.meta"), readFile(dir + "/built.meta"));
    EXPECT_EQ(readFile(dir + "/installed.out"), readFile(dir + "/built.out"));
    // Two frames of 960 samples in two channels of 2 bytes make 7680 bytes. Without this, two
    // empty outputs would also count as equal.
    EXPECT_EQ(fileSize(dir + "/installed.out"), 2 * 2 * 960 * 2);

    // A copy of the library in prefix/lib, opened from an empty folder with no folder given.
    const std::string library = prefix + "/" + VELM_INSTALL_LIBDIR + "/libvelm.so";
    std::system(("cp '" VELM_LIBRARY_FILE "' '" + library + "'").c_str());
    // The path contains a slash, so the loader opens this very file and does not search its
    // library folders. RTLD_LOCAL keeps the copy's symbols apart from the library the test is
    // linked with, and RTLD_NOW makes an unresolved symbol fail here and not at a later call.
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlsym gives untyped pointers, so the compiler cannot check these types against the library;
    // they must be kept equal to the declarations in velm.h by hand.
    typedef VelmRenderer *(*RendererOpen)(int, const char *, VelmError *);
    typedef void (*RendererClose)(VelmRenderer *);
    typedef VelmAnalyzer *(*AnalyzerOpen)(const VelmAnalyzerConfig *, VelmError *);
    typedef void (*AnalyzerClose)(VelmAnalyzer *);
    const RendererOpen rendererOpen = (RendererOpen)dlsym(handle, "velm_renderer_open");
    const RendererClose rendererClose = (RendererClose)dlsym(handle, "velm_renderer_close");
    const AnalyzerOpen analyzerOpen = (AnalyzerOpen)dlsym(handle, "velm_analyzer_open");
    const AnalyzerClose analyzerClose = (AnalyzerClose)dlsym(handle, "velm_analyzer_close");
    ASSERT_TRUE(rendererOpen && rendererClose && analyzerOpen && analyzerClose);
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // From here until the directory is restored only EXPECT is used: a failed ASSERT would return
    // early and leave the process in the empty folder.
    ASSERT_EQ(chdir(empty.c_str()), 0);
    VelmError error;
    VelmRenderer *renderer = rendererOpen(VELM_OUTPUT_BINAURAL, nullptr, &error);
    EXPECT_NE(renderer, nullptr) << error.message;
    rendererClose(renderer);
    const VelmAnalyzerConfig config = {1, 1, VELM_INPUT_EIGEN, 0, 0, 0, nullptr};
    VelmAnalyzer *analyzer = analyzerOpen(&config, &error);
    EXPECT_NE(analyzer, nullptr) << error.message;
    analyzerClose(analyzer);
    // The working directory comes first.
    writeFile(empty + "/hrir.bin", "");
    EXPECT_EQ(rendererOpen(VELM_OUTPUT_BINAURAL, nullptr, &error), nullptr);
    EXPECT_STREQ(error.message, "Failed to read HRIR file\n");
    unlink((empty + "/hrir.bin").c_str());
    // The build's own library has no install beside it.
    EXPECT_EQ(velm_renderer_open(VELM_OUTPUT_LS51, nullptr, &error), nullptr);
    EXPECT_STREQ(error.message, "Failed to open VBAP file\n");
    ASSERT_EQ(chdir(previous), 0);
    // Comes after the last call through the four pointers, which are not valid once the copy is
    // unloaded.
    dlclose(handle);
}

}  // namespace
