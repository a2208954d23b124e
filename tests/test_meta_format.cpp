// The metadata file: format word, byte layout and sizes, write/read round trip with decoding, and
// the exact failure of every short or foreign file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "meta_format.h"
#include "sphere_grid.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// The seven one-byte values the format word is built from, held apart from the descriptor so that
// a table row can state them in braces. Initialisers such as {0, 1, 1, 0, 1, 30, 0} go by
// position, so changing the order of these members silently changes the meaning of every row
// below.
struct Fields {
    uint8_t directionMode, transportMode, sourceKind, transportDefinition, channelAngle,
        channelDistance, layoutCode;
};

VelmDescriptiveMeta descriptiveOf(const Fields &f)
{
    VelmDescriptiveMeta d;
    // Copies the eight characters without the terminating zero, so the descriptor has to be
    // compared with memcmp over 8 bytes and never as a C string.
    memcpy(d.formatDescriptor, "TORQVELM", 8);
    d.directionMode = f.directionMode;
    d.transportMode = f.transportMode;
    d.sourceKind = f.sourceKind;
    d.transportDefinition = f.transportDefinition;
    d.channelAngle = f.channelAngle;
    d.channelDistance = f.channelDistance;
    d.layoutCode = f.layoutCode;
    return d;
}

// Uses EXPECT for each field, so one wrong word reports all the fields it upset and the calling
// test goes on.
void expectFields(const VelmDescriptiveMeta &d, const Fields &f)
{
    EXPECT_EQ(d.directionMode, f.directionMode);
    EXPECT_EQ(d.transportMode, f.transportMode);
    EXPECT_EQ(d.sourceKind, f.sourceKind);
    EXPECT_EQ(d.transportDefinition, f.transportDefinition);
    EXPECT_EQ(d.channelAngle, f.channelAngle);
    EXPECT_EQ(d.channelDistance, f.channelDistance);
    EXPECT_EQ(d.layoutCode, f.layoutCode);
}

// Gives the bytes as a seekable temporary file, positioned at its start. An empty vector yields a
// stream that is at its end on the first read, which the failure cases for empty files need.
FILE *streamOf(const Bytes &bytes)
{
    FILE *f = tmpfile();
    if (!bytes.empty()) {
        fwrite(bytes.data(), 1, bytes.size(), f);
    }
    // Without going back to the start, the first read would begin behind the last byte written. A
    // stream open for both directions also needs a repositioning call between writing and reading.
    rewind(f);
    return f;
}

// The bytes behind a pipe, which cannot be rewound (they must fit in the pipe's buffer, 64 KiB).
FILE *pipeOf(const Bytes &bytes)
{
    int ends[2];
    if (pipe(ends) != 0) {
        return nullptr;
    }
    // A failed write returns -1, which becomes the largest size_t and so never equals the size;
    // the check below catches it together with a short write.
    size_t written = bytes.empty() ? 0 : (size_t)write(ends[1], bytes.data(), bytes.size());
    // The write end has to be closed before anyone reads. While it is open in this process, a
    // reader that has used up the bytes would block instead of seeing the end of the file.
    close(ends[1]);
    if (written != bytes.size()) {
        close(ends[0]);
        return nullptr;
    }
    // The stream takes over the descriptor, so fclose on the stream also closes the read end.
    return fdopen(ends[0], "rb");
}

// Everything in the reader apart from the stream starts as zero. A test that reads the header and
// then frames passes the same reader to both calls, since the first frame after the header has to
// come out whole even from a pipe.
VelmMetaReader readerOf(FILE *f)
{
    VelmMetaReader reader;
    memset(&reader, 0, sizeof reader);
    reader.stream = f;
    return reader;
}

// Reads a seekable stream from its start whatever its present position, and leaves it at the end.
Bytes contentsOf(FILE *f)
{
    Bytes bytes;
    rewind(f);
    // An int keeps EOF apart from the byte 255; a narrower type could end the loop early or never.
    int c;
    while ((c = fgetc(f)) != EOF) {
        bytes.push_back((uint8_t)c);
    }
    return bytes;
}

// Runs the real writer on each frame in turn and returns what reached the file, so frames lie back
// to back with no file header of their own. One frame with one direction followed by one with two
// gives 682 + 1066 = 1748 bytes.
Bytes framesToBytes(const std::vector<VelmMetadataFrame> &frames)
{
    FILE *f = tmpfile();
    for (const VelmMetadataFrame &frame : frames) {
        metaWriteFrame(f, &frame);
    }
    Bytes bytes = contentsOf(f);
    fclose(f);
    return bytes;
}

// A frame with every parameter drawn at random and descriptive fields that survive a round trip
// (only the fields the source kind carries are nonzero).
VelmMetadataFrame randomFrame(std::mt19937 &random, int directionMode)
{
    VelmMetadataFrame frame;
    // With directionMode 0 the loop further down fills only the first direction, so this is what
    // gives the second one defined values.
    memset(&frame, 0, sizeof frame);
    // One distribution serves every field: the casts and masks keep its low bits, for example & 63
    // for values 0 to 63. Draws happen in a fixed order, so adding or moving one changes all later
    // values of the same seed.
    std::uniform_int_distribution<int> any(0, 65535);
    int sourceKind = any(random) & 3;
    Fields fields = {
        (uint8_t)directionMode, (uint8_t)(any(random) & 1), (uint8_t)sourceKind, 0, 0, 0, 0};
    // Packing drops what the source kind does not carry, and checkRoundTrip compares the
    // descriptive part as a whole. Kind 2 therefore gets only a layout code, kinds 0 and 1 get
    // definition, angle and distance, and kind 3 gets definition and angle with a distance of 0.
    if (sourceKind == 2) {
        fields.layoutCode = (uint8_t)(any(random) & 7);
    } else {
        fields.transportDefinition = (uint8_t)(any(random) & 7);
        fields.channelAngle = (uint8_t)(any(random) & 7);
        fields.channelDistance = sourceKind < 2 ? (uint8_t)(any(random) & 63) : 0;
    }
    frame.descriptive = descriptiveOf(fields);
    for (int d = 0; d < 1 + directionMode; d++) {
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                // The full 16-bit range is drawn, so the pole codes 65534 and 65535 can occur
                // among the grid codes.
                frame.directional[d].directionIndex[sf][b] = (uint16_t)any(random);
                frame.directional[d].directToTotalRatio[sf][b] = (uint8_t)any(random);
                frame.directional[d].spreadCoherence[sf][b] = (uint8_t)any(random);
            }
        }
    }
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            frame.common.diffuseToTotalRatio[sf][b] = (uint8_t)any(random);
            frame.common.surroundCoherence[sf][b] = (uint8_t)any(random);
            frame.common.remainderToTotalRatio[sf][b] = (uint8_t)any(random);
        }
    }
    return frame;
}

// The decoded arrays, laid out as in the renderer's state.
struct Decoded {
    float azimuth[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float elevation[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float directToTotal[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float spreadCoherence[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float diffuseToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float remainderToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float surroundCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    // Points into this object's own arrays. A copied Decoded keeps the pointers of its source, so
    // decoding through the copy's targets would write to the source; checkRoundTrip uses its copy
    // only for comparing the arrays.
    VelmMetaDecodeTargets targets;

    // Fills every decoded value with one number so that a test can tell which ones the reader
    // wrote. The fill runs from azimuth to surroundCoherence in declaration order, so those two
    // have to stay first and last among the float arrays.
    explicit Decoded(float fill)
    {
        for (float *p = &azimuth[0][0][0];
             p <= &surroundCoherence[VELM_SUBFRAMES - 1][VELM_PARAM_BANDS - 1]; p++) {
            *p = fill;
        }
        // The pointers are matched by position. The last three arrays have the same shape, so
        // swapping two of them would still compile and would show only as wrong values in
        // expectCommonDecoded.
        targets = {azimuth,        elevation,        directToTotal,    spreadCoherence,
                   diffuseToTotal, remainderToTotal, surroundCoherence};
    }
};

SphereGrid builtGrid()
{
    SphereGrid grid;
    memset(&grid, 0, sizeof grid);
    sphereGridBuild(&grid);
    return grid;
}

// Compares only index 1 of the four per-direction arrays, byte for byte, so even a value rewritten
// with a slightly different result counts as a change.
bool sameSecondDirection(const Decoded &x, const Decoded &y)
{
    return memcmp(x.azimuth[1], y.azimuth[1], sizeof x.azimuth[1]) == 0 &&
           memcmp(x.elevation[1], y.elevation[1], sizeof x.elevation[1]) == 0 &&
           memcmp(x.directToTotal[1], y.directToTotal[1], sizeof x.directToTotal[1]) == 0 &&
           memcmp(x.spreadCoherence[1], y.spreadCoherence[1], sizeof x.spreadCoherence[1]) == 0;
}

// Checks the raw record and the decoded values of direction d against a written frame.
void expectDirectionDecoded(const VelmMetadataFrame &written, const VelmMetadataFrame &read,
                            const Decoded &decoded, int d, const SphereGrid &grid)
{
    // The ASSERT macros leave this function at the first mismatch, which limits a broken layout to
    // one report instead of one for each band; the caller continues with its next check.
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            SCOPED_TRACE(::testing::Message()
                         << "direction " << d << " subframe " << sf << " band " << b);
            uint16_t code = written.directional[d].directionIndex[sf][b];
            ASSERT_EQ(read.directional[d].directionIndex[sf][b], code);
            ASSERT_EQ(read.directional[d].directToTotalRatio[sf][b],
                      written.directional[d].directToTotalRatio[sf][b]);
            ASSERT_EQ(read.directional[d].spreadCoherence[sf][b],
                      written.directional[d].spreadCoherence[sf][b]);
            float elevation;
            float azimuth;
            // The expected angles come from the same grid lookup applied to the written code, so
            // this checks that the reader decodes the right code into the right place. Known
            // angles are checked in DecodesRatioBytesAndPoleCodes.
            indexToDirection(code, &grid, &elevation, &azimuth);
            ASSERT_EQ(decoded.elevation[d][sf][b], elevation);
            ASSERT_EQ(decoded.azimuth[d][sf][b], azimuth);
            // Exact equality holds the decoder to the result of dividing by 255.0f; multiplying by
            // a rounded reciprocal could differ in the last bit and fail here.
            ASSERT_EQ(decoded.directToTotal[d][sf][b],
                      written.directional[d].directToTotalRatio[sf][b] / 255.0f);
            ASSERT_EQ(decoded.spreadCoherence[d][sf][b],
                      written.directional[d].spreadCoherence[sf][b] / 255.0f);
        }
    }
}

void expectCommonDecoded(const VelmMetadataFrame &written, const VelmMetadataFrame &read,
                         const Decoded &decoded)
{
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            SCOPED_TRACE(::testing::Message() << "subframe " << sf << " band " << b);
            const VelmCommonMeta &w = written.common;
            ASSERT_EQ(read.common.diffuseToTotalRatio[sf][b], w.diffuseToTotalRatio[sf][b]);
            ASSERT_EQ(read.common.surroundCoherence[sf][b], w.surroundCoherence[sf][b]);
            ASSERT_EQ(read.common.remainderToTotalRatio[sf][b], w.remainderToTotalRatio[sf][b]);
            ASSERT_EQ(decoded.diffuseToTotal[sf][b], w.diffuseToTotalRatio[sf][b] / 255.0f);
            ASSERT_EQ(decoded.surroundCoherence[sf][b], w.surroundCoherence[sf][b] / 255.0f);
            ASSERT_EQ(decoded.remainderToTotal[sf][b], w.remainderToTotalRatio[sf][b] / 255.0f);
        }
    }
}

// Death-test pattern matching exactly the message on standard error.
std::string exactly(const char *message)
{
    // A death test accepts a match anywhere in the error output, so the anchors are what rule out
    // extra text before or after the message. Only the full stop is escaped: "Metadata file not
    // open." keeps its dot literal, but a message with brackets or a plus sign would need more
    // escaping.
    std::string pattern = "^";
    for (const char *c = message; *c; c++) {
        if (*c == '.') {
            pattern += '\\';
        }
        pattern += *c;
    }
    return pattern + "$";
}

}  // namespace

TEST(MetaFormat, FormatWord)
{
    // Fields written, word, its bytes in the file, fields read back (each Fields row:
    // directionMode, transportMode, sourceKind, transportDefinition, channelAngle, channelDistance,
    // layoutCode). Fields the source kind does not carry are dropped by packing and come back as 0.
    struct Case {
        Fields written;
        // From the top bit down: directionMode (1 bit), transportMode (1), sourceKind (2), then
        // three bits for transportDefinition or, for kind 2, layoutCode, then channelAngle (3) and
        // channelDistance (6). The first row is 0x4000 + 0x1000 + 0x0040 + 0x1E = 0x505E.
        uint16_t word;
        // The word is stored low byte first, so 0x505E appears in the file as 0x5E, 0x50.
        uint8_t low, high;
        Fields read;
    } cases[] = {
        {{0, 1, 1, 0, 1, 30, 0}, 0x505E, 0x5E, 0x50, {0, 1, 1, 0, 1, 30, 0}},
        {{0, 1, 3, 3, 1, 0, 0}, 0x7640, 0x40, 0x76, {0, 1, 3, 3, 1, 0, 0}},
        {{1, 1, 3, 3, 1, 0, 0}, 0xF640, 0x40, 0xF6, {1, 1, 3, 3, 1, 0, 0}},
        {{0, 0, 3, 0, 0, 0, 0}, 0x3000, 0x00, 0x30, {0, 0, 3, 0, 0, 0, 0}},
        {{0, 0, 2, 0, 0, 0, 5}, 0x2A00, 0x00, 0x2A, {0, 0, 2, 0, 0, 0, 5}},
        {{0, 0, 1, 5, 2, 17, 0}, 0x1A91, 0x91, 0x1A, {0, 0, 1, 5, 2, 17, 0}},
        {{0, 0, 2, 7, 7, 63, 5}, 0x2A00, 0x00, 0x2A, {0, 0, 2, 0, 0, 0, 5}},
        {{0, 1, 3, 3, 1, 63, 7}, 0x7640, 0x40, 0x76, {0, 1, 3, 3, 1, 0, 0}},
        {{1, 1, 0, 7, 7, 63, 7}, 0xCFFF, 0xFF, 0xCF, {1, 1, 0, 7, 7, 63, 0}},
    };
    SphereGrid grid = builtGrid();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << c.word);
        VelmMetadataFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.descriptive = descriptiveOf(c.written);
        EXPECT_EQ(metaPackFormatWord(&frame.descriptive), c.word);
        VelmDescriptiveMeta unpacked;
        // No field can hold 0xEE, since the widest has six bits, so a field that unpacking forgets
        // to set cannot pass for a valid one or for the expected 0.
        memset(&unpacked, 0xEE, sizeof unpacked);
        metaUnpackFormatWord(c.word, &unpacked);
        expectFields(unpacked, c.read);

        // Through the file: the bytes after the descriptor, the header reader, and the first
        // frame read after it, which reads the whole first frame again.
        Bytes bytes = framesToBytes({frame});
        // Stops the test before the two index accesses below could run past a file that is too
        // short.
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(bytes[8], c.low);
        EXPECT_EQ(bytes[9], c.high);
        FILE *in = streamOf(bytes);
        VelmMetaReader reader = readerOf(in);
        VelmDescriptiveMeta header;
        memset(&header, 0xEE, sizeof header);
        metaReadHeader(&reader, &header);
        EXPECT_EQ(memcmp(header.formatDescriptor, "TORQVELM", 8), 0);
        expectFields(header, c.read);
        VelmMetadataFrame first;
        memset(&first, 0xEE, sizeof first);
        Decoded decoded(0.0f);
        metaReadFrameDecoded(&reader, &first, &grid, &decoded.targets);
        EXPECT_EQ(memcmp(first.descriptive.formatDescriptor, "TORQVELM", 8), 0);
        expectFields(first.descriptive, c.read);
        EXPECT_EQ(fgetc(in), EOF) << "the frame was read to its end";
        fclose(in);
    }
}

// Feeds words with bits set where the source kind has no field. In 0xAFFF the top four bits 1010
// give directionMode 1, transportMode 0 and kind 2, the next three give layoutCode 7, and the nine
// set bits below must all be ignored.
TEST(MetaFormat, UnpackingMasksToTheFieldsOfTheSourceKind)
{
    struct Case {
        uint16_t word;
        Fields read;
    } cases[] = {
        {0xFFFF, {1, 1, 3, 7, 7, 0, 0}},
        {0xAFFF, {1, 0, 2, 0, 0, 0, 7}},
        {0x1FFF, {0, 0, 1, 7, 7, 63, 0}},
        {0x0000, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "word 0x" << std::hex << c.word);
        VelmDescriptiveMeta unpacked;
        memset(&unpacked, 0xEE, sizeof unpacked);
        metaUnpackFormatWord(c.word, &unpacked);
        expectFields(unpacked, c.read);
    }
}

TEST(MetaFormat, FrameSizes)
{
    struct Case {
        int directionMode, frameCount;
        // A frame is 8 descriptor bytes, 2 bytes of format word and four subframe blocks of 168
        // bytes with one direction or 264 with two: 10 + 4 * 168 = 682 and 10 + 4 * 264 = 1066.
        // Later frames repeat the descriptor and word, so sizes simply multiply.
        size_t bytes;
    } cases[] = {{0, 1, 682}, {1, 1, 1066}, {0, 3, 3 * 682}, {1, 2, 2 * 1066}};
    for (const Case &c : cases) {
        VelmMetadataFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.descriptive = descriptiveOf({(uint8_t)c.directionMode, 0, 3, 0, 0, 0, 0});
        EXPECT_EQ(framesToBytes(std::vector<VelmMetadataFrame>(c.frameCount, frame)).size(),
                  c.bytes)
            << "directionMode " << c.directionMode << ", " << c.frameCount << " frames";
    }
}

// Every value of a random frame sits at its place in the subframe-interleaved layout.
static void checkByteLayout(uint32_t seed, int directionMode)
{
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " directionMode " << directionMode);
    std::mt19937 random(seed);
    VelmMetadataFrame frame = randomFrame(random, directionMode);
    Bytes bytes = framesToBytes({frame});
    // With 24 bands, a direction takes 48 bytes of codes, 24 of ratios and 24 of coherences, 96 in
    // all, and the common part takes 3 * 24 = 72. That gives 96 + 72 = 168 or 2 * 96 + 72 = 264,
    // with the common part starting behind the last direction.
    const int blockBytes = directionMode == 1 ? 264 : 168;
    const int commonOffset = directionMode == 1 ? 192 : 96;
    ASSERT_EQ(bytes.size(), 10u + 4u * blockBytes);
    EXPECT_EQ(memcmp(bytes.data(), "TORQVELM", 8), 0);
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        const uint8_t *block = bytes.data() + 10 + sf * blockBytes;
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            SCOPED_TRACE(::testing::Message() << "subframe " << sf << " band " << b);
            for (int d = 0; d <= directionMode; d++) {
                const VelmDirectionalMeta &dir = frame.directional[d];
                const uint8_t *own = block + 96 * d;
                // Rebuilds the code from two bytes, low one first, so the check does not depend on
                // the byte order of the host. Bytes 254 and 255 give 254 + 256 * 255 = 65534.
                EXPECT_EQ(own[2 * b] + 256 * own[2 * b + 1], dir.directionIndex[sf][b]);
                EXPECT_EQ(own[48 + b], dir.directToTotalRatio[sf][b]);
                EXPECT_EQ(own[72 + b], dir.spreadCoherence[sf][b]);
            }
            EXPECT_EQ(block[commonOffset + b], frame.common.diffuseToTotalRatio[sf][b]);
            EXPECT_EQ(block[commonOffset + 24 + b], frame.common.surroundCoherence[sf][b]);
            EXPECT_EQ(block[commonOffset + 48 + b], frame.common.remainderToTotalRatio[sf][b]);
        }
    }
}

TEST(MetaFormat, ByteLayoutInterleavesBySubframe)
{
    checkByteLayout(7001u, 0);
    checkByteLayout(7002u, 1);
}

// Three random frames, one, two and one direction, written and read back: raw values and decoded
// values match, and a one-direction frame leaves the second-direction decoded values as they were.
static void checkRoundTrip(uint32_t seed, bool piped)
{
    SCOPED_TRACE(::testing::Message() << "seed " << seed << (piped ? ", through a pipe" : ""));
    std::mt19937 random(seed);
    // The order matters: the first frame shows that the fill survives, the second writes both
    // directions, and the third must leave the second frame's values alone. Together they take 682
    // + 1066 + 682 = 2430 bytes, which fits in the pipe.
    std::vector<VelmMetadataFrame> frames = {randomFrame(random, 0), randomFrame(random, 1),
                                             randomFrame(random, 0)};
    SphereGrid grid = builtGrid();
    const Bytes bytes = framesToBytes(frames);
    FILE *in = piped ? pipeOf(bytes) : streamOf(bytes);
    ASSERT_NE(in, nullptr);
    VelmMetaReader reader = readerOf(in);
    VelmMetadataFrame read;
    memset(&read, 0, sizeof read);
    // Reading the header first must not cost the loop below anything: frame 0 still has to arrive
    // complete, from the pipe as well as from the file.
    metaReadHeader(&reader, &read.descriptive);
    EXPECT_EQ(memcmp(&read.descriptive, &frames[0].descriptive, sizeof read.descriptive), 0);

    const float untouched = -7.0f;
    Decoded decoded(untouched);
    Decoded afterTwoDirections(untouched);
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        metaReadFrameDecoded(&reader, &read, &grid, &decoded.targets);
        EXPECT_EQ(memcmp(&read.descriptive, &frames[i].descriptive, sizeof read.descriptive), 0);
        expectDirectionDecoded(frames[i], read, decoded, 0, grid);
        expectCommonDecoded(frames[i], read, decoded);
        if (frames[i].descriptive.directionMode == 1) {
            expectDirectionDecoded(frames[i], read, decoded, 1, grid);
            // Copied only after the direct check of both directions, so it records values already
            // compared with the written frame. The comparison below then has something to prove
            // for the one-direction frames on either side.
            afterTwoDirections = decoded;
        }
        // Second direction: the fill before any two-direction frame, then that frame's values.
        EXPECT_TRUE(sameSecondDirection(decoded, afterTwoDirections));
    }
    fclose(in);
}

TEST(MetaFormat, RoundTripAcrossDirectionModes)
{
    checkRoundTrip(424242u, false);
    checkRoundTrip(424243u, true);
}

TEST(MetaFormat, DecodesRatioBytesAndPoleCodes)
{
    // Bytes 0, 128, 255 in every ratio field; codes for the poles and the front.
    const uint8_t ratioBytes[3] = {0, 128, 255};
    const float ratios[3] = {0.0f, 128.0f / 255.0f, 1.0f};
    // The first two codes lie at the poles, with elevations 90 and -90 and an azimuth of -180 for
    // both, and 215 is straight ahead at 0, 0. The three arrays here are parallel, so an entry has
    // to change in all of them together.
    const uint16_t codes[3] = {65534, 65535, 215};
    const float elevations[3] = {90.0f, -90.0f, 0.0f};
    const float azimuths[3] = {-180.0f, -180.0f, 0.0f};
    VelmMetadataFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.descriptive = descriptiveOf({1, 0, 3, 0, 0, 0, 0});
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            uint8_t v = ratioBytes[(sf + b) % 3];
            for (int d = 0; d < 2; d++) {
                // Adding d gives the two directions different codes at the same place: subframe 0,
                // band 0 holds 65534 in the first and 65535 in the second, so mixing up directions
                // shows. The ratio fields share one byte per place, so telling those fields apart
                // is left to the random round trip.
                frame.directional[d].directionIndex[sf][b] = codes[(sf + b + d) % 3];
                frame.directional[d].directToTotalRatio[sf][b] = v;
                frame.directional[d].spreadCoherence[sf][b] = v;
            }
            frame.common.diffuseToTotalRatio[sf][b] = v;
            frame.common.surroundCoherence[sf][b] = v;
            frame.common.remainderToTotalRatio[sf][b] = v;
        }
    }
    SphereGrid grid = builtGrid();
    FILE *in = streamOf(framesToBytes({frame}));
    VelmMetaReader reader = readerOf(in);
    VelmMetadataFrame read;
    Decoded decoded(-7.0f);
    metaReadFrameDecoded(&reader, &read, &grid, &decoded.targets);
    fclose(in);
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            SCOPED_TRACE(::testing::Message() << "subframe " << sf << " band " << b);
            float r = ratios[(sf + b) % 3];
            for (int d = 0; d < 2; d++) {
                EXPECT_EQ(decoded.elevation[d][sf][b], elevations[(sf + b + d) % 3]);
                EXPECT_EQ(decoded.azimuth[d][sf][b], azimuths[(sf + b + d) % 3]);
                EXPECT_EQ(decoded.directToTotal[d][sf][b], r);
                EXPECT_EQ(decoded.spreadCoherence[d][sf][b], r);
            }
            EXPECT_EQ(decoded.diffuseToTotal[sf][b], r);
            EXPECT_EQ(decoded.surroundCoherence[sf][b], r);
            EXPECT_EQ(decoded.remainderToTotal[sf][b], r);
        }
    }
}

namespace
{

// The fixed seed makes the bytes the same on every run, and the failure cases rely only on the
// length, 682 or 1066, and on the header bytes.
Bytes oneFrameBytes(int directionMode)
{
    std::mt19937 random(99u);
    return framesToBytes({randomFrame(random, directionMode)});
}

// Takes its argument by value, as do concat and withByte, so the shared frames of the test stay
// whole for the next case. A length beyond the present size would append zeros instead of cutting.
Bytes cut(Bytes bytes, size_t length)
{
    bytes.resize(length);
    return bytes;
}

Bytes concat(Bytes first, const Bytes &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The position must lie inside the vector, as the access is not checked.
Bytes withByte(Bytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

}  // namespace

TEST(MetaFormatDeathTest, ReadFailures)
{
    const Bytes one = oneFrameBytes(0);
    const Bytes two = oneFrameBytes(1);
    const char *initial = "Failed to read initial meta\n";
    const char *foreign = "Input format is not TORQVELM\n";
    const char *descriptive = "Failed to read descriptive meta\n";
    const char *directional = "Failed to read directional meta\n";
    const char *common = "Failed to read common spatial meta\n";
    // file, what is read, frames read fine before the failing one, message
    enum Reading { HEADER, FRAMES, HEADER_THEN_FRAMES };
    struct Case {
        const char *name;
        // Cut points are 10 + subframe * block size + offset in the block. 10 + 168 + 100 ends 4
        // bytes into the common part of subframe 1, which starts at offset 96. With the direction
        // bit set on a 682-byte frame, the third block starts at 538 and its second direction
        // needs bytes up to 730, so the directional read fails.
        Bytes file;
        Reading reading;
        // The loop runs to and including this number, so 1 means two reads, of which the second
        // must fail. The header read does not count, because the frame read after it starts with
        // the first frame again.
        int goodFrames;
        // The same damage is reported by the call that meets it: a file ending within the first
        // ten bytes gives the initial message from the header reader and the descriptive one from
        // the frame reader. A foreign descriptor is reported even when the word behind it is
        // missing, so it has to be checked before the word is read.
        const char *message;
    } cases[] = {
        {"empty, header", {}, HEADER, 0, initial},
        {"descriptor cut, header", cut(one, 5), HEADER, 0, initial},
        {"word cut, header", cut(one, 9), HEADER, 0, initial},
        {"eighth byte differs, header", withByte(one, 7, 'X'), HEADER, 0, foreign},
        {"foreign descriptor without word, header", cut(withByte(one, 0, 't'), 8), HEADER, 0,
         foreign},
        {"empty, frame", {}, FRAMES, 0, descriptive},
        {"word cut, frame", cut(one, 9), FRAMES, 0, descriptive},
        {"ends before the next frame", one, FRAMES, 1, descriptive},
        {"eighth byte differs, frame", withByte(one, 7, 'X'), FRAMES, 0, foreign},
        {"first byte differs, frame", withByte(one, 0, 't'), FRAMES, 0, foreign},
        {"inside codes of subframe 0", cut(one, 10 + 20), FRAMES, 0, directional},
        {"at the start of subframe 1", cut(one, 10 + 168), FRAMES, 0, directional},
        {"inside coherences of subframe 2", cut(one, 10 + 2 * 168 + 80), FRAMES, 0, directional},
        {"inside common part of subframe 1", cut(one, 10 + 168 + 100), FRAMES, 0, common},
        {"last byte missing", cut(one, 681), FRAMES, 0, common},
        {"two directions, inside second codes", cut(two, 10 + 3 * 264 + 100), FRAMES, 0,
         directional},
        {"two directions, inside second coherences", cut(two, 10 + 264 + 180), FRAMES, 0,
         directional},
        {"two directions, at the common part", cut(two, 10 + 192), FRAMES, 0, common},
        {"two directions, last byte missing", cut(two, 1065), FRAMES, 0, common},
        {"word says two directions, frame has one", withByte(one, 9, (uint8_t)(one[9] | 0x80)),
         FRAMES, 0, directional},
        {"header, then inside codes of subframe 0", cut(one, 10 + 20), HEADER_THEN_FRAMES, 0,
         directional},
        {"header, then last byte missing", cut(two, 1065), HEADER_THEN_FRAMES, 0, common},
        {"header, then ends before the next frame", one, HEADER_THEN_FRAMES, 1, descriptive},
        {"header, then a foreign second frame", concat(two, withByte(one, 0, 't')),
         HEADER_THEN_FRAMES, 1, foreign},
    };
    SphereGrid grid = builtGrid();
    // A file and a pipe give the same message in every case.
    for (const Case &c : cases) {
        for (bool piped : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (piped ? ", through a pipe" : ""));
            // The block runs in a child process, since a failing read ends the process with code
            // 1. Streams are opened inside it so that each case starts at the first byte. If every
            // read succeeds, the block prints another text and exits with 0, which fails both the
            // code and the pattern.
            EXPECT_EXIT(
                {
                    VelmMetaReader reader = readerOf(piped ? pipeOf(c.file) : streamOf(c.file));
                    VelmMetadataFrame frame;
                    Decoded decoded(0.0f);
                    if (c.reading != FRAMES) {
                        metaReadHeader(&reader, &frame.descriptive);
                    }
                    if (c.reading != HEADER) {
                        for (int i = 0; i <= c.goodFrames; i++) {
                            metaReadFrameDecoded(&reader, &frame, &grid, &decoded.targets);
                        }
                    }
                    fprintf(stderr, "read without failing\n");
                    exit(0);
                },
                ::testing::ExitedWithCode(1), exactly(c.message));
        }
    }
}

TEST(MetaFormatDeathTest, WriteFailures)
{
    VelmMetadataFrame frame;
    memset(&frame, 0, sizeof frame);
    // The frame itself is valid, so the stream is the only cause of failure in both checks.
    frame.descriptive = descriptiveOf({0, 0, 3, 0, 0, 0, 0});
    // A null stream has a message of its own, distinct from the one for a stream that refuses the
    // data, and both end the process with code 1.
    EXPECT_EXIT(metaWriteFrame(nullptr, &frame), ::testing::ExitedWithCode(1),
                exactly("Metadata file not open.\n"));
    // A stream opened for reading only refuses every write.
    EXPECT_EXIT(
        {
            FILE *in = fdopen(dup(fileno(tmpfile())), "rb");
            metaWriteFrame(in, &frame);
            exit(0);
        },
        ::testing::ExitedWithCode(1), exactly("Metadata file write failure.\n"));
}
