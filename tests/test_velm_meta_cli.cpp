// velm_meta and the plot script run as programs: a file of known values written by the common
// writer comes back as those values, a bad file gets the common reader's message, and the plot
// is a PNG of the asked size.
#include <gtest/gtest.h>

#include <cstdio>

#include "meta_format.h"
#include "sphere_grid.h"
#include "test_util.h"
#include "velm_defs.h"

namespace
{

// Builds metadata files from formulas, runs the reader and plot script on them in scratch
// directories, and checks exit status, both output streams and written files. The formulas are the
// only record of what a file holds: writeKnownFile fills frames from valueByte and
// intendedDirection, and the first test calls both again with the same indices to predict every
// row. The bad-file test instead cuts writeKnownFile's returned bytes at chosen offsets. The last
// test writes its own constant frames, because it counts pixels of particular colours. A direction
// goes through a built SphereGrid before it is stored, so expected angles must take the same path.
const std::string TOOL = VELM_EXE_VELM_META;

// The tests index these 13 columns by position: 5 is the direction, 6 and 7 its angles, 8 to 12
// the five byte values in valueByte's field order. A column added or moved here shifts those
// indices.
const char HEADER[] =
    "frame,subframe,time_s,band,band_centre_hz,direction,azimuth_deg,elevation_deg,"
    "direct_to_total,spread_coherence,diffuse_to_total,surround_coherence,remainder_to_total\n";

// The value bytes of one frame, subframe, band and direction: different almost everywhere.
uint8_t valueByte(int f, int sf, int b, int d, int field)
{
    // The sum wraps at 256. Frame 1, subframe 2, band 3, direction 1, field 0 gives 97 + 62 + 21 +
    // 53 = 233, and field 1 gives 304, stored as 48.
    return (uint8_t)((f * 97 + sf * 31 + b * 7 + d * 53 + field * 71) % 256);
}

// The intended direction of each cell, before the grid quantises it.
void intendedDirection(int f, int sf, int b, int d, float *azimuth, float *elevation)
{
    *azimuth = -179.0f + (float)((f * 131 + sf * 37 + b * 29 + d * 90) % 358);
    *elevation = -89.0f + (float)((f * 17 + sf * 11 + b * 13 + d * 45) % 178);
}

// Frame f has two directions when twoDirections[f] is set.
std::string writeKnownFile(const std::string &path, const std::vector<int> &twoDirections)
{
    // The grid has to be built before directionToIndex can use it.
    SphereGrid grid;
    sphereGridBuild(&grid);
    FILE *file = fopen(path.c_str(), "wb");
    for (size_t f = 0; f < twoDirections.size(); f++) {
        VelmMetadataFrame frame;
        // Clears whatever the loops below leave unset, so that no stray memory reaches the file.
        memset(&frame, 0, sizeof frame);
        memcpy(frame.descriptive.formatDescriptor, META_DESCRIPTOR, META_DESCRIPTOR_BYTES);
        // 0 means one direction and 1 means two, so the flag is also the highest direction index,
        // which the reading loop relies on.
        frame.descriptive.directionMode = (uint8_t)twoDirections[f];
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                // Both directions are filled even in a one-direction frame. The row count in
                // KnownValuesComeBack then shows that the second one does not come out.
                for (int d = 0; d < 2; d++) {
                    float azimuth, elevation;
                    intendedDirection((int)f, sf, b, d, &azimuth, &elevation);
                    // Elevation goes before azimuth here, the reverse of intendedDirection's
                    // order; both are floats, so the compiler would not notice a swap.
                    directionToIndex(&frame.directional[d].directionIndex[sf][b], elevation,
                                     azimuth, &grid);
                    frame.directional[d].directToTotalRatio[sf][b] = valueByte((int)f, sf, b, d, 0);
                    frame.directional[d].spreadCoherence[sf][b] = valueByte((int)f, sf, b, d, 1);
                }
                // These three values exist once per band, not per direction, so d is fixed at 0;
                // the check must pass 0 as well.
                frame.common.diffuseToTotalRatio[sf][b] = valueByte((int)f, sf, b, 0, 2);
                frame.common.surroundCoherence[sf][b] = valueByte((int)f, sf, b, 0, 3);
                frame.common.remainderToTotalRatio[sf][b] = valueByte((int)f, sf, b, 0, 4);
            }
        }
        metaWriteFrame(file, &frame);
    }
    // Closing flushes the buffered frames, so it has to come before the file is read back.
    fclose(file);
    return readFile(path);
}

// A final newline adds no empty line and empty text gives no lines at all, so the size is the
// number of rows printed.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

// An empty field between two commas is kept, but one after the last comma is dropped: "a,,b" gives
// three fields and "a,b," two.
std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

TEST(MetaTool, KnownValuesComeBack)
{
    const std::string dir = scratchDir("meta_known");
    // Frames may change between one and two directions: each carries its own format word.
    const std::vector<int> twoDirections = {0, 1, 0};
    writeKnownFile(dir + "/in.meta", twoDirections);
    const RunResult run = runIn(dir, TOOL, "in.meta");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.compare(0, strlen(HEADER), HEADER), 0);
    const std::vector<std::string> lines = splitLines(run.out);
    // 96 rows are 4 subframes of 24 bands for one direction; with the header that makes 1 + 96 * 4
    // = 385. The check is fatal because the loops below index lines without a bound of their own.
    ASSERT_EQ(lines.size(), 1u + 96u * (1 + 2 + 1));

    SphereGrid grid;
    sphereGridBuild(&grid);
    const int centres[VELM_PARAM_BANDS] = {200,  600,  1000, 1400, 1800, 2200,  2600,  3000,
                                           3400, 3800, 4200, 4600, 5000, 5400,  5800,  6200,
                                           6600, 7000, 7400, 7800, 9000, 11000, 14000, 20000};
    size_t row = 1;
    for (int f = 0; f < 3; f++) {
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                // row runs on through all four loops, with direction changing fastest. Frame 1
                // starts at row 97, so its subframe 2, band 3, direction 1 is row 97 + 51 * 2 + 1
                // = 200.
                for (int d = 0; d <= twoDirections[(size_t)f]; d++, row++) {
                    SCOPED_TRACE(lines[row]);
                    const std::vector<std::string> fields = splitFields(lines[row]);
                    ASSERT_EQ(fields.size(), 13u);
                    char time[16];
                    // Milliseconds from 20 ms frames and 5 ms subframes: frame 1, subframe 2 gives
                    // 30, printed as "0.030". The fixed "0.0" holds only below 100 ms; three
                    // frames end at 55.
                    snprintf(time, sizeof time, "0.0%02d", f * 20 + sf * 5);
                    EXPECT_EQ(fields[0], std::to_string(f));
                    EXPECT_EQ(fields[1], std::to_string(sf));
                    EXPECT_EQ(fields[2], time);
                    EXPECT_EQ(fields[3], std::to_string(b));
                    EXPECT_EQ(fields[4], std::to_string(centres[b]));
                    EXPECT_EQ(fields[5], std::to_string(d));
                    // The directions are the grid points nearest to the intended ones.
                    const float azimuth = strtof(fields[6].c_str(), nullptr);
                    const float elevation = strtof(fields[7].c_str(), nullptr);
                    float intendedAzimuth, intendedElevation;
                    intendedDirection(f, sf, b, d, &intendedAzimuth, &intendedElevation);
                    // This bound is held against the intended angles themselves, so an error
                    // shared by the writer's and the reader's grid conversions would still show.
                    EXPECT_LT(angleBetween(azimuth, elevation, intendedAzimuth, intendedElevation),
                              1.5);
                    uint16_t code = 0;
                    // Repeats the writer's quantisation to get the exact grid point. The
                    // comparisons below are for equality, so the printed decimals must parse back
                    // to the same float.
                    directionToIndex(&code, intendedElevation, intendedAzimuth, &grid);
                    float gridElevation, gridAzimuth;
                    indexToDirection(code, &grid, &gridElevation, &gridAzimuth);
                    EXPECT_EQ(azimuth, gridAzimuth);
                    EXPECT_EQ(elevation, gridElevation);
                    // Ratios and coherences: the byte / 255, exactly.
                    const uint8_t bytes[5] = {valueByte(f, sf, b, d, 0), valueByte(f, sf, b, d, 1),
                                              valueByte(f, sf, b, 0, 2), valueByte(f, sf, b, 0, 3),
                                              valueByte(f, sf, b, 0, 4)};
                    // In a two-direction cell the last three values appear the same in both rows,
                    // since they were written with d = 0.
                    for (int i = 0; i < 5; i++) {
                        EXPECT_EQ(strtof(fields[(size_t)(8 + i)].c_str(), nullptr),
                                  (float)bytes[i] / 255.0f)
                            << "field " << 8 + i;
                    }
                }
            }
        }
    }
}

// The contents are a std::string because they may hold zero bytes, which would end a C string
// early.
struct BadFileCase {
    const char *name;
    std::string bytes;
    const char *err;
    size_t lines;  // of standard output: the header, once read, and the complete frames' rows
};

TEST(MetaTool, BadFilesGetTheReadersMessages)
{
    const std::string dir = scratchDir("meta_bad");
    const std::string oneDirection = writeKnownFile(dir + "/one.meta", {0, 0});
    const std::string twoDirections = writeKnownFile(dir + "/two.meta", {1, 1});
    const size_t one = META_FRAME_BYTES_ONE_DIRECTION;
    const size_t two = META_FRAME_BYTES_TWO_DIRECTIONS;
    // A complete one-direction frame prints 96 rows and a two-direction frame 192, so a failure in
    // the second frame leaves 97 or 193 lines with the header. A failure in the first frame after
    // its format word leaves the header alone, and an earlier one leaves nothing.
    const BadFileCase cases[] = {
        {"empty", "", "Failed to read initial meta\n", 0},
        {"foreign", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16),
         "Input format is not TORQVELM\n", 0},
        {"descriptor only", "TORQVELM", "Failed to read initial meta\n", 0},
        {"second frame without its format word", oneDirection.substr(0, one + 9),
         "Failed to read descriptive meta\n", 97},
        {"cut in the first direction block", oneDirection.substr(0, 10 + 50),
         "Failed to read directional meta\n", 1},
        {"cut in the common block", oneDirection.substr(0, one + 10 + 96 + 5),
         "Failed to read common spatial meta\n", 97},
        {"cut in the second direction", twoDirections.substr(0, two + 10 + 96 + 40),
         "Failed to read directional meta\n", 193},
        {"foreign second frame", oneDirection.substr(0, one) + "NOTVELM!" + std::string(700, '\0'),
         "Input format is not TORQVELM\n", 97},
    };
    for (const BadFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/bad.meta", c.bytes);
        const RunResult run = runIn(dir, TOOL, "bad.meta");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(splitLines(run.out).size(), c.lines);
    }
    RunResult run = runIn(dir, TOOL, "nothere.meta");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Failed to open input meta file for reading\n");
    EXPECT_EQ(run.out, "");
    // With no argument the text goes to standard output and standard error stays empty, the
    // opposite of the bad arguments below, though both exit with 1.
    run = runIn(dir, TOOL, "");
    EXPECT_EQ(run.status, 1);
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(run.out.rfind("velm_meta: ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    // Both files named in the first case exist by now, so the complaint can only be about their
    // number. --help counts as an option only when it stands alone.
    const struct {
        const char *args;
        const char *problem;
    } badArguments[] = {
        {"one.meta two.meta", "one metadata file expected, not also two.meta"},
        {"-x", "unknown option -x"},
        {"--help one.meta", "unknown option --help"},
    };
    for (const auto &c : badArguments) {
        SCOPED_TRACE(c.args);
        run = runIn(dir, TOOL, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  std::string("velm_meta: ") + c.problem + "; velm_meta --help shows the usage\n");
    }
}

// Needs four bytes from at onwards. Going through uint8_t keeps bytes above 127 from turning
// negative: 00 00 03 84 gives 3 * 256 + 132 = 900.
uint32_t bigEndian32(const std::string &bytes, size_t at)
{
    const uint8_t *p = (const uint8_t *)bytes.data() + at;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

TEST(MetaTool, PlotIsAPngOfTheAskedSize)
{
    const std::string dir = scratchDir("meta_plot");
    std::vector<int> twoDirections(25, 0);
    // A single two-direction frame in the middle makes the script handle a change of format both
    // ways.
    twoDirections[12] = 1;
    writeKnownFile(dir + "/in.meta", twoDirections);
    const std::string script = std::string(VELM_SOURCE_DIR) + "/tools/plot_meta.py";
    const RunResult run =
        runIn(dir, script, "in.meta out.png --width 900 --height 700 --velm-meta '" + TOOL + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string png = readFile(dir + "/out.png");
    // A PNG has 8 signature bytes, a 4-byte length and the type IHDR, then width at 16 and height
    // at 20, so the reads below need 24 bytes.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(png, 16), 900u);
    EXPECT_EQ(bigEndian32(png, 20), 700u);

    // A bad file: the reader's message, and no picture.
    writeFile(dir + "/bad.meta", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    const RunResult bad = runIn(dir, script, "bad.meta bad.png --velm-meta '" + TOOL + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Input format is not TORQVELM"), std::string::npos) << bad.err;
    EXPECT_FALSE(fileExists(dir + "/bad.png"));
}

// Two directions at the same place, one strong and one weak: the strong one's colour is what the
// azimuth panel shows there (the weak points do not cover it), counted in the PNG's pixels. The
// first frames are what the analyzer writes for digital silence: greyed, not drawn as sound.
TEST(MetaTool, PlotShowsTheStrongDirectionOnTop)
{
    const std::string dir = scratchDir("meta_plot_strong");
    SphereGrid grid;
    sphereGridBuild(&grid);
    FILE *file = fopen((dir + "/in.meta").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (int f = 0; f < 60; f++) {
        // 10 of the 60 frames are silent, the sixth of the time axis that the grey count relies
        // on.
        const bool silent = f < 10;
        VelmMetadataFrame frame;
        memset(&frame, 0, sizeof frame);
        memcpy(frame.descriptive.formatDescriptor, META_DESCRIPTOR, META_DESCRIPTOR_BYTES);
        frame.descriptive.directionMode = 1;
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                for (int d = 0; d < 2; d++) {
                    // Both directions get the same code, so their points coincide and drawing
                    // order decides which colour shows.
                    directionToIndex(&frame.directional[d].directionIndex[sf][b], 0.0f,
                                     silent ? 0.0f : 60.0f, &grid);
                }
                // The sounding ratios add up to full scale, 230 + 13 + 12 = 255; in silence the
                // diffuse part takes all 255.
                frame.directional[0].directToTotalRatio[sf][b] = silent ? 0 : 230;
                frame.directional[1].directToTotalRatio[sf][b] = silent ? 0 : 13;
                frame.common.diffuseToTotalRatio[sf][b] = silent ? 255 : 12;
                frame.common.surroundCoherence[sf][b] = silent ? 255 : 0;
            }
        }
        metaWriteFrame(file, &frame);
    }
    fclose(file);
    const std::string script = std::string(VELM_SOURCE_DIR) + "/tools/plot_meta.py";
    const RunResult run = runIn(dir, script, "in.meta out.png --velm-meta '" + TOOL + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    // Pixels within a small distance of the colour of each ratio on the scatter's colour map.
    const RunResult count =
        runIn(dir, "/usr/bin/python3",
              "-c 'import numpy as np, matplotlib; import matplotlib.image as mi\n"
              "p = mi.imread(\"out.png\")[:, :, :3]\n"
              "for r in (230 / 255, 13 / 255):\n"
              "    c = np.array(matplotlib.colormaps[\"viridis\"](r)[:3])\n"
              "    print(int((np.abs(p - c).max(axis=2) < 0.03).sum()))\n"
              "print(int((np.abs(p - 0.85).max(axis=2) < 0.01).sum()))'");
    ASSERT_EQ(count.status, 0) << count.err;
    // Filled in the order the script prints: ratio 230 / 255, ratio 13 / 255, then the grey of
    // level 0.85.
    int strong = 0, weak = 0, grey = 0;
    ASSERT_EQ(sscanf(count.out.c_str(), "%d %d %d", &strong, &weak, &grey), 3) << count.out;
    printf("pixels of the strong direction's colour %d, of the weak one's %d, of silence %d\n",
           strong, weak, grey);
    EXPECT_GT(strong, 1000);
    EXPECT_LT(weak * 10, strong);  // the colour bars hold some of each
    // A sixth of the time in four panels about 1000 pixels wide and 200 high.
    EXPECT_GT(grey, 4 * 100 * 150);
}

}  // namespace
