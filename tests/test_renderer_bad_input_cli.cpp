// velmRenderer given bad input in each of its three modes: damaged data files, metadata cut at
// every field or foreign, transports of awkward lengths, outputs that cannot be written, and
// outputs that name an input. Every case gives one exact message, exit status and output length,
// and nothing else on either stream (a sanitizer report would show there).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>

#include "renderer_test_util.h"

namespace
{

// Expected on standard output, with exit status 0: a transport that ends inside a frame is a
// warning and not a failure. The text holds dots, so it goes through regexQuoted before it is used
// as a pattern.
const char PARTIAL[] =
    "Warning, input file was not aligned with read transports channel count and 960 time "
    "samples.\nTruncating the last frame out.\n";
const char SAME_AS_INPUT[] = "Output file is the same as an input file\n";

// One way to run the renderer. outputChannels sets the expected output length, and the value 2
// also serves as the test for binaural mode in dataFilesOf and in the HRIR test, so another
// two-channel mode would need a separate flag. tableFloats counts values, not bytes.
struct Mode {
    const char *option;
    int outputChannels;
    const char *tableFile;
    int tableFloats;
};
const Mode MODES[] = {
    {"-LS51", 6, DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS},
    {"-LS714", 12, DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS},
    {"-BINAURAL", 2, DATA_FILE_VBAP_BINAURAL, DATA_VBAP_BINAURAL_FLOATS},
};

// The scratch directory before a case changes it: the simple data files, two frames of a stereo
// transport, and two matching one-direction metadata frames.
const int FRAMES = 2;
// Every case starts from this valid set, so a failure can come only from the one change made
// afterwards. The renderer itself is not run here.
void prepareDefault(const std::string &dir)
{
    writeSimpleRendererData(dir);
    MetaScene scene;
    scene.stereo = 1;
    // The two shares are both nonzero and add up to 255.
    scene.directToTotal[0] = 128;
    scene.diffuseToTotal = 127;
    writeMetaFile(dir + "/in.meta", scene, FRAMES);
    // Two channels of 960 samples for each frame, so 3840 samples or 7680 bytes. The signal is not
    // silence, which gives the cases that expect an all-zero output something to suppress.
    std::vector<int16_t> pcm(2 * 960 * FRAMES);
    for (size_t n = 0; n < pcm.size(); n++) {
        pcm[n] = (int16_t)(6000.0 * sin(0.01 * (double)n));
    }
    writeFile(dir + "/in.pcm", pcmBytes(pcm));
}

using Change = std::function<void(const std::string &dir, const Mode &mode)>;

// The data files a mode reads: its gain table, the decorrelators, and in binaural mode the HRIRs.
std::vector<std::string> dataFilesOf(const Mode &mode)
{
    std::vector<std::string> files = {mode.tableFile, DATA_FILE_DECORRELATORS};
    if (mode.outputChannels == 2) {
        files.push_back(DATA_FILE_HRIR);
    }
    return files;
}

// Every value of every data file of the mode passed through f.
Change everyDataValue(float (*f)(float))
{
    // Files are read, changed and written back whole, so their lengths stay right and only the
    // values are bad. This separates the cases from those that cut a file short.
    return [f](const std::string &dir, const Mode &mode) {
        for (const std::string &name : dataFilesOf(mode)) {
            std::vector<float> values = readFloatFile(dir + "/" + name);
            for (float &v : values) {
                v = f(v);
            }
            writeFloatFile(dir + "/" + name, values);
        }
    };
}

// Keeps the first keepBytes bytes of a data file; 0 leaves an empty file that still exists, which
// is a read failure and not an open failure. Only the pointer to the name is captured, so the
// string must outlive the returned Change.
Change truncateFile(const char *name, long keepBytes)
{
    return [=](const std::string &dir, const Mode &) {
        const std::string path = dir + "/" + name;
        writeFile(path, readFile(path).substr(0, (size_t)keepBytes));
    };
}

Change replaceByDirectory(const char *name)
{
    return [=](const std::string &dir, const Mode &) {
        const std::string path = dir + "/" + name;
        // mkdir fails when the name is already taken, so the file has to go first.
        remove(path.c_str());
        mkdir(path.c_str(), 0755);
    };
}

Change removeFile(const char *name)
{
    return [=](const std::string &dir, const Mode &) { remove((dir + "/" + name).c_str()); };
}

// Metadata of the given frames and directions, cut to keepBytes (-1: whole).
Change metadata(int twoDirections, int frames, long keepBytes)
{
    return [=](const std::string &dir, const Mode &) {
        MetaScene scene;
        scene.stereo = 1;
        scene.twoDirections = twoDirections;
        const std::string path = dir + "/in.meta";
        writeMetaFile(path, scene, frames);
        if (keepBytes >= 0) {
            // The cut is made on the finished file, so keepBytes counts from its very start,
            // headers included. With two frames, ONE_DIRECTION + 7 keeps the first frame whole and
            // 7 bytes of the second.
            writeFile(path, readFile(path).substr(0, (size_t)keepBytes));
        }
    };
}

// Sets the transport to an exact byte length, which may split a sample or a frame. Lengths up to
// the default 7680 bytes only cut the file.
Change transportBytes(long bytes)
{
    return [=](const std::string &dir, const Mode &) {
        const std::string path = dir + "/in.pcm";
        std::string pcm = readFile(path);
        // Doubling reaches any larger length quickly, but it needs a transport that is not empty:
        // with no bytes to double, the loop would never end for a positive length.
        while ((long)pcm.size() < bytes) {
            pcm += pcm;
        }
        writeFile(path, pcm.substr(0, (size_t)bytes));
    };
}

// One damaged input and everything the run must then show. The expectations hold for all three
// modes, so a case whose result depends on the mode cannot be written this way; the HRIR test has
// its own table for that reason.
struct BadInput {
    const char *name;
    Change change;  // nullptr: the default directory
    const char *outputName;
    int status;
    // It must match the whole of standard output, so an empty pattern means that nothing may be
    // printed. err is compared literally.
    std::string out;  // a regular expression
    std::string err;
    // Whole frames written before the run ended. 0 means that the file exists but is empty, which
    // is different from -1.
    int framesOut;        // frames in the output, -1 when there is no output file
    bool silent = false;  // every output sample is 0
};

float toNaN(float)
{
    return std::numeric_limits<float>::quiet_NaN();
}
// Zeros become minus infinity and all other values plus infinity, so a table that holds both kinds
// of value is tested with both signs.
float toInf(float v)
{
    return v == 0.0f ? -std::numeric_limits<float>::infinity() : INFINITY;
}

const long TRANSPORT_FRAME = 2 * 960 * 2;  // bytes of one stereo transport frame
// A frame of metadata is a 10-byte header and four equal subframe blocks. A block has 96 bytes for
// each direction (48 of codes, 24 of ratios, 24 of coherences) and 72 for the three common arrays.
// One direction gives 10 + 4 * (96 + 72) = 682, two give 10 + 4 * (192 + 72) = 1066.
const long ONE_DIRECTION = 682;
const long TWO_DIRECTIONS = 1066;

// Puts a backslash before each character that has a meaning in a regular expression, so the text
// matches only itself. In the replacement, $& stands for the matched character: "out." becomes
// "out\.".
std::string regexQuoted(const std::string &text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Runs each case in every mode: build the default directory, apply the change, run the renderer,
// then compare status, both streams and the output length. The directory is prepared again for
// every run, so damage from one case cannot reach the next.
void runBadInputs(const std::vector<BadInput> &cases)
{
    for (const Mode &mode : MODES) {
        for (const BadInput &c : cases) {
            SCOPED_TRACE(std::string(mode.option) + ": " + c.name);
            const std::string dir = scratchDir("renderer_bad_input");
            prepareDefault(dir);
            // An empty std::function would throw if called, so cases that leave the directory
            // alone are skipped here.
            if (c.change) {
                c.change(dir, mode);
            }
            const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER,
                                      std::string(mode.option) + " in.pcm in.meta " + c.outputName);
            EXPECT_EQ(r.status, c.status);
            EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
            EXPECT_EQ(r.err, c.err);
            // 960 samples of two bytes for each channel and frame: one frame is 11520 bytes in
            // -LS51, 23040 in -LS714 and 3840 in -BINAURAL.
            const long expected =
                c.framesOut < 0 ? -1 : (long)c.framesOut * mode.outputChannels * 960 * 2;
            // An absolute name is a device such as /dev/full, outside the scratch directory, and
            // has no length to check.
            if (c.outputName[0] != '/') {
                EXPECT_EQ(fileSize(dir + "/" + c.outputName), expected);
            }
            if (c.silent) {
                const std::string out = readFile(dir + "/" + c.outputName);
                // The comparison adapts to the length found and would accept an empty file; the
                // length check above is what rules that out.
                EXPECT_EQ(out, std::string(out.size(), '\0'));
            }
        }
    }
}

}  // namespace

TEST(RendererBadInput, DataFiles)
{
    // The gain table differs by mode, so its name is known only when the change runs. This is why
    // these cases use their own lambdas and not truncateFile or removeFile, which take a fixed
    // name.
    auto table = [](const std::string &dir, const Mode &mode) {
        return dir + "/" + mode.tableFile;
    };
    const std::vector<BadInput> cases = {
        {"gain table missing",
         [&](const std::string &dir, const Mode &mode) { remove(table(dir, mode).c_str()); },
         "out.pcm", 1, "", "Failed to open VBAP file\n", 0},
        {"gain table one value short",
         [&](const std::string &dir, const Mode &mode) {
             const std::string bytes = readFile(table(dir, mode));
             writeFile(table(dir, mode), bytes.substr(0, 4 * (mode.tableFloats - 1)));
         },
         "out.pcm", 1, "", "Failed to read VBAP file\n", 0},
        {"gain table empty",
         [&](const std::string &dir, const Mode &mode) { writeFile(table(dir, mode), ""); },
         "out.pcm", 1, "", "Failed to read VBAP file\n", 0},
        {"gain table a directory",
         [&](const std::string &dir, const Mode &mode) {
             // A directory can be opened for reading on Linux and fails only at the first read, so
             // the message expected is the read failure, not the open failure of the missing file.
             remove(table(dir, mode).c_str());
             mkdir(table(dir, mode).c_str(), 0755);
         },
         "out.pcm", 1, "", "Failed to read VBAP file\n", 0},
        {"decorrelators missing", removeFile(DATA_FILE_DECORRELATORS), "out.pcm", 1, "",
         "Failed to open decorrelator file\n", 0},
        {"decorrelators half a value short",
         truncateFile(DATA_FILE_DECORRELATORS,
                      4L * DATA_DECORRELATORS * DATA_DECORRELATOR_TAPS - 2),
         "out.pcm", 1, "", "Failed to read decorrelators\n", 0},
        {"decorrelators empty", truncateFile(DATA_FILE_DECORRELATORS, 0), "out.pcm", 1, "",
         "Failed to read decorrelators\n", 0},
        {"decorrelators a directory", replaceByDirectory(DATA_FILE_DECORRELATORS), "out.pcm", 1, "",
         "Failed to read decorrelators\n", 0},
        // Not finite: taken as 0, so the whole output is silence instead of noise or NaN.
        {"every data value NaN", everyDataValue(toNaN), "out.pcm", 0, "", "", FRAMES, true},
        {"every data value infinite", everyDataValue(toInf), "out.pcm", 0, "", "", FRAMES, true},
        // Finite values beyond what the files can hold (negative gains, 1e30) are refused by
        // name: test_program_faults_cli.
    };
    runBadInputs(cases);
}

// HRIRs matter in binaural mode only.
TEST(RendererBadInput, HrirFile)
{
    // The expectations are for binaural mode. The loop below replaces them with a normal, complete
    // run for the two loudspeaker modes, which must not notice the damaged file.
    const struct {
        const char *name;
        Change change;
        const char *err;
    } cases[] = {
        {"missing", removeFile(DATA_FILE_HRIR), "Failed to open HRIR file\n"},
        {"one value short",
         truncateFile(DATA_FILE_HRIR, 4L * (DATA_HRIR_RESPONSES * DATA_HRIR_TAPS - 1)),
         "Failed to read HRIR file\n"},
        {"empty", truncateFile(DATA_FILE_HRIR, 0), "Failed to read HRIR file\n"},
        {"a directory", replaceByDirectory(DATA_FILE_HRIR), "Failed to read HRIR file\n"},
    };
    for (const auto &c : cases) {
        for (const Mode &mode : MODES) {
            SCOPED_TRACE(std::string(mode.option) + ": HRIR file " + c.name);
            const std::string dir = scratchDir("renderer_bad_hrir");
            prepareDefault(dir);
            c.change(dir, mode);
            const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER,
                                      std::string(mode.option) + " in.pcm in.meta out.pcm");
            const bool binaural = mode.outputChannels == 2;
            EXPECT_EQ(r.status, binaural ? 1 : 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, binaural ? c.err : "");
            // The failed binaural run leaves an empty output file; the other modes must write both
            // frames in full.
            EXPECT_EQ(fileSize(dir + "/out.pcm"),
                      binaural ? 0 : (long)FRAMES * mode.outputChannels * 960 * 2);
        }
    }
}

TEST(RendererBadInput, Metadata)
{
    // A cut in the header has its own message by position: "initial" for the first frame,
    // "descriptive" for a later one. A cut in the body is named after the group of fields it falls
    // in, and in the second frame it leaves one rendered frame in the output.
    const char *initial = "Failed to read initial meta\n";
    const char *foreign = "Input format is not TORQVELM\n";
    const char *descriptive = "Failed to read descriptive meta\n";
    const char *directional = "Failed to read directional meta\n";
    const char *common = "Failed to read common spatial meta\n";
    // Offsets inside the first subframe block of a frame: codes, ratios, coherences of direction
    // 0 (and 1), then the three common arrays.
    const long one = ONE_DIRECTION, two = TWO_DIRECTIONS;
    std::vector<BadInput> cases = {
        {"cut inside the descriptor", metadata(0, 1, 5), "out.pcm", 1, "", initial, 0},
        {"cut inside the format word", metadata(0, 1, 9), "out.pcm", 1, "", initial, 0},
        {"cut after the format word", metadata(0, 1, 10), "out.pcm", 1, "", directional, 0},
        {"cut inside the codes", metadata(0, 1, 10 + 47), "out.pcm", 1, "", directional, 0},
        {"cut inside the ratios", metadata(0, 1, 10 + 48 + 3), "out.pcm", 1, "", directional, 0},
        {"cut inside the coherences", metadata(0, 1, 10 + 72 + 23), "out.pcm", 1, "", directional,
         0},
        {"cut inside diffuse-to-total", metadata(0, 1, 10 + 96 + 1), "out.pcm", 1, "", common, 0},
        {"cut inside surround coherence", metadata(0, 1, 10 + 120 + 1), "out.pcm", 1, "", common,
         0},
        {"cut inside remainder-to-total", metadata(0, 1, 10 + 144 + 23), "out.pcm", 1, "", common,
         0},
        {"cut inside the last subframe", metadata(0, 1, one - 1), "out.pcm", 1, "", common, 0},
        {"two directions, cut inside the second codes", metadata(1, 1, 10 + 96 + 2), "out.pcm", 1,
         "", directional, 0},
        {"two directions, cut inside the second ratios", metadata(1, 1, 10 + 144 + 2), "out.pcm", 1,
         "", directional, 0},
        {"two directions, cut inside the second coherences", metadata(1, 1, 10 + 168 + 2),
         "out.pcm", 1, "", directional, 0},
        {"two directions, cut inside the common arrays", metadata(1, 1, 10 + 192 + 30), "out.pcm",
         1, "", common, 0},
        {"second frame cut inside its descriptor", metadata(0, 2, one + 7), "out.pcm", 1, "",
         descriptive, 1},
        {"second frame cut inside its format word", metadata(1, 2, two + 9), "out.pcm", 1, "",
         descriptive, 1},
        {"second frame cut inside its codes", metadata(1, 2, two + 11), "out.pcm", 1, "",
         directional, 1},
        {"fewer frames than the transport", metadata(0, 1, -1), "out.pcm", 1, "", descriptive, 1},
        {"empty", metadata(0, 0, -1), "out.pcm", 1, "", initial, 0},
        {"foreign",
         [](const std::string &dir, const Mode &) {
             // The length is given because the text holds zero bytes. Without it the string would
             // end after 6 bytes, too short for a header, and the case would give the "initial"
             // message.
             writeFile(dir + "/in.meta", std::string("RIFF\x24\x08\0\0WAVEfmt ", 16));
         },
         "out.pcm", 1, "", foreign, 0},
        // A valid header, then bytes of no meaning: the first frame takes them as values (any value
        // is valid), the second frame's descriptor is not ours.
        {"random bytes after a valid header",
         [](const std::string &dir, const Mode &) {
             // Keeps the 10-byte header of a one-direction frame. With 3000 bytes after it the
             // first frame has its 682 bytes, and the second header is read from the generated
             // bytes.
             std::string bytes = readFile(dir + "/in.meta").substr(0, 10);
             // A fixed start makes the bytes the same on every run, so a failure can be repeated.
             // It must not be zero, since shifts and exclusive-ors would then yield only zeros.
             uint64_t x = 0x9E3779B97F4A7C15ull;
             for (int i = 0; i < 3000; i++) {
                 x ^= x << 13;
                 x ^= x >> 7;
                 x ^= x << 17;
                 bytes += (char)(x >> 56);
             }
             writeFile(dir + "/in.meta", bytes);
         },
         "out.pcm", 1, "", foreign, 1},
        {"a directory", replaceByDirectory("in.meta"), "out.pcm", 1, "", initial, 0},
    };
    runBadInputs(cases);
}

TEST(RendererBadInput, TransportAndOutput)
{
    // A single byte holds no whole sample and counts as an empty transport; three bytes hold one
    // sample, which is enough for the warning. A frame is 3840 bytes, so 3845 and 7678 bytes both
    // give one output frame: the last frame is dropped even when only one sample is missing.
    const std::vector<BadInput> cases = {
        {"transport empty", transportBytes(0), "out.pcm", 0, "", "", 0},
        {"transport of one byte", transportBytes(1), "out.pcm", 0, "", "", 0},
        {"transport of three bytes", transportBytes(3), "out.pcm", 0, regexQuoted(PARTIAL), "", 0},
        {"transport of odd length", transportBytes(TRANSPORT_FRAME + 5), "out.pcm", 0,
         regexQuoted(PARTIAL), "", 1},
        {"transport ends in a partial frame", transportBytes(2 * TRANSPORT_FRAME - 2), "out.pcm", 0,
         regexQuoted(PARTIAL), "", 1},
        {"transport a directory", replaceByDirectory("in.pcm"), "out.pcm", 1, "",
         "Input file read failure.\n", 0},
        {"output on a full disk", nullptr, "/dev/full", 1, "", "Output file write failure.\n", -1},
        {"output in a missing folder", nullptr, "nodir/out.pcm", 1, "",
         "Failed to open output pcm file for writing\n", -1},
        {"output to a device", nullptr, "/dev/null", 0, "", "", -1},
    };
    runBadInputs(cases);
}

// An output that names an input, by any spelling or link, is refused before it is created or
// truncated: the inputs keep every byte.
TEST(RendererBadInput, OutputNamingAnInput)
{
    struct Case {
        const char *name;
        const char *args;
        const char *link;  // made before the run: link -> target
        const char *target;
        bool symbolic;
    } cases[] = {
        {"the transport", "in.pcm in.meta in.pcm", nullptr, nullptr, false},
        {"the metadata", "in.pcm in.meta in.meta", nullptr, nullptr, false},
        {"the transport spelt another way", "in.pcm in.meta ./sub/../in.pcm", nullptr, nullptr,
         false},
        {"a hard link to the metadata", "in.pcm in.meta copy.meta", "copy.meta", "in.meta", false},
        {"a symbolic link to the transport", "in.pcm in.meta out.pcm", "out.pcm", "in.pcm", true},
        {"the transport through a symbolic link", "link.pcm in.meta in.pcm", "link.pcm", "in.pcm",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("renderer_same_file");
        prepareDefault(dir);
        // The spelling ./sub/../in.pcm resolves only if sub exists.
        mkdir((dir + "/sub").c_str(), 0755);
        if (c.link != nullptr) {
            const std::string link = dir + "/" + c.link;
            // A symbolic link stores its target as text, read relative to the link's own
            // directory, so the bare name is right. A hard link looks its target up at once from
            // the test's working directory and needs the full path. The :: reaches the system call
            // past the local variable of the same name.
            ASSERT_EQ(c.symbolic ? symlink(c.target, link.c_str())
                                 : ::link((dir + "/" + c.target).c_str(), link.c_str()),
                      0);
        }
        // Taken before the run, so that the comparison afterwards shows any byte lost, even if the
        // renderer reported the right error.
        const std::string pcm = readFile(dir + "/in.pcm");
        const std::string meta = readFile(dir + "/in.meta");
        const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, std::string("-LS51 ") + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, SAME_AS_INPUT);
        EXPECT_EQ(readFile(dir + "/in.pcm"), pcm);
        EXPECT_EQ(readFile(dir + "/in.meta"), meta);
    }
    // Devices are not files that could be lost: an empty transport read from /dev/null and
    // rendered into it.
    const std::string dir = scratchDir("renderer_same_device");
    prepareDefault(dir);
    // Input and output are the same path here, so a check on identity alone would refuse the run.
    // Reading /dev/null gives end of file at once, and the run must succeed with no frames.
    const RunResult r = runIn(dir, VELM_EXE_VELMRENDERER, "-LS51 /dev/null in.meta /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
