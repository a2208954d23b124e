// The metadata file: format word packing, and the byte layout of a frame (interleaved by subframe,
// little-endian whatever the host) for the writer and the common reader.
#include "meta_format.h"

#include <cstring>

#include "fatal.h"

// Converts spatial metadata frames between structs and their file bytes, and moves them to and
// from a stdio stream. Writing packs the format word, lays the whole frame out in a local buffer
// and writes it once. Reading goes in two steps, because the direction bit in the ten-byte header
// decides how many body bytes follow; the header check runs before any body byte is decoded. A
// reader may look at the first header ahead of time, and those bytes are then held in the reader
// and used up by the next frame read. The put and get helpers each return the advanced cursor, so
// the order of calls is the file layout and must match on both sides.
static constexpr int HEADER_BYTES = META_HEADER_BYTES;
// Per subframe: one direction's block is 24 codes (2 bytes each), 24 ratio and 24 coherence bytes;
// the common block is three arrays of 24 bytes.
static constexpr int DIRECTION_BLOCK_BYTES = 2 * VELM_PARAM_BANDS + 2 * VELM_PARAM_BANDS;
static constexpr int COMMON_BLOCK_BYTES = 3 * VELM_PARAM_BANDS;
static constexpr int MAX_BODY_BYTES =
    VELM_SUBFRAMES * (VELM_MAX_DIRECTIONS * DIRECTION_BLOCK_BYTES + COMMON_BLOCK_BYTES);
// With 24 bands and four subframes, a direction block is 96 bytes and the common block 72, so the
// sizes are 10 + 4 * (96 + 72) = 682 and 10 + 4 * (192 + 72) = 1066. A layout change that forgets
// the public sizes stops the build here.
static_assert(HEADER_BYTES + MAX_BODY_BYTES == META_FRAME_BYTES_TWO_DIRECTIONS, "frame layout");
static_assert(HEADER_BYTES + VELM_SUBFRAMES * (DIRECTION_BLOCK_BYTES + COMMON_BLOCK_BYTES) ==
                  META_FRAME_BYTES_ONE_DIRECTION,
              "frame layout");

// Builds the word by multiplying and adding, so a value wider than its field carries into the
// field above: a channelAngle of 8 would raise transportDefinition by one. Example: both modes 1,
// sourceKind 0, definition 2, angle 3 and distance 5 give 0xC000 + 19 * 64 + 5 = 0xC4C5.
uint16_t metaPackFormatWord(const VelmDescriptiveMeta *descriptive)
{
    // Fields are not masked here: the analyzer supplies values within their widths.
    uint32_t modes = (uint32_t)descriptive->directionMode * 8u +
                     (uint32_t)descriptive->transportMode * 4u + descriptive->sourceKind;
    uint32_t word = modes * 4096u;
    uint32_t angleAndDefinition =
        ((uint32_t)descriptive->transportDefinition * 8u + descriptive->channelAngle) * 64u;
    switch (descriptive->sourceKind) {
    case 0:
    case 1:
        word += angleAndDefinition + descriptive->channelDistance;
        break;
    case 2:
        // Times 512 places the code in bits 11..9; the nine bits below stay zero.
        word += (uint32_t)descriptive->layoutCode * 512u;
        break;
    case 3:
        word += angleAndDefinition;
        break;
    default:
        break;
    }
    return (uint16_t)(word & 0xFFFFu);
}

void metaUnpackFormatWord(uint16_t word, VelmDescriptiveMeta *descriptive)
{
    descriptive->directionMode = (uint8_t)((word >> 15) & 1u);
    descriptive->transportMode = (uint8_t)((word >> 14) & 1u);
    descriptive->sourceKind = (uint8_t)((word >> 12) & 3u);
    uint8_t high = (uint8_t)((word >> 9) & 7u);
    uint8_t middle = (uint8_t)((word >> 6) & 7u);
    uint8_t low = (uint8_t)(word & 63u);
    // Cleared first so that fields this sourceKind does not carry read as zero, even when the
    // struct still holds an earlier frame's values.
    descriptive->transportDefinition = 0;
    descriptive->channelAngle = 0;
    descriptive->channelDistance = 0;
    descriptive->layoutCode = 0;
    if (descriptive->sourceKind < 2) {
        descriptive->transportDefinition = high;
        descriptive->channelAngle = middle;
        descriptive->channelDistance = low;
    } else if (descriptive->sourceKind == 2) {
        descriptive->layoutCode = high;
    } else {
        descriptive->transportDefinition = high;
        descriptive->channelAngle = middle;
    }
}

// Writes the low byte first by arithmetic, so 0x1234 becomes 34 12 on any host.
static uint8_t *putCodes(uint8_t *out, const uint16_t codes[VELM_PARAM_BANDS])
{
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        out[2 * b] = (uint8_t)(codes[b] & 0xFFu);
        out[2 * b + 1] = (uint8_t)(codes[b] >> 8);
    }
    return out + 2 * VELM_PARAM_BANDS;
}

static uint8_t *putBytes(uint8_t *out, const uint8_t bytes[VELM_PARAM_BANDS])
{
    memcpy(out, bytes, VELM_PARAM_BANDS);
    return out + VELM_PARAM_BANDS;
}

size_t metaFrameToBytes(const VelmMetadataFrame *frame, uint8_t *bytes)
{
    const VelmDescriptiveMeta *descriptive = &frame->descriptive;
    memcpy(bytes, descriptive->formatDescriptor, META_DESCRIPTOR_BYTES);
    uint16_t word = metaPackFormatWord(descriptive);
    bytes[8] = (uint8_t)(word & 0xFFu);
    bytes[9] = (uint8_t)(word >> 8);
    // The same test as in metaFrameBytesOf; the two must agree, or the bytes written and the size
    // the reader asks for would differ.
    int directionCount = descriptive->directionMode == 1 ? 2 : 1;
    uint8_t *cursor = bytes + HEADER_BYTES;
    // Each subframe is complete before the next one starts: subframe 1 begins at byte 178 with one
    // direction and at byte 274 with two.
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int d = 0; d < directionCount; d++) {
            const VelmDirectionalMeta *directional = &frame->directional[d];
            cursor = putCodes(cursor, directional->directionIndex[sf]);
            cursor = putBytes(cursor, directional->directToTotalRatio[sf]);
            cursor = putBytes(cursor, directional->spreadCoherence[sf]);
        }
        cursor = putBytes(cursor, frame->common.diffuseToTotalRatio[sf]);
        cursor = putBytes(cursor, frame->common.surroundCoherence[sf]);
        cursor = putBytes(cursor, frame->common.remainderToTotalRatio[sf]);
    }
    return (size_t)(cursor - bytes);
}

void metaWriteFrame(FILE *out, const VelmMetadataFrame *frame)
{
    if (out == nullptr) {
        fatalExit("Metadata file not open.\n");
    }
    // The whole frame is assembled here and written with one call.
    uint8_t bytes[META_FRAME_BYTES_TWO_DIRECTIONS];
    const size_t length = metaFrameToBytes(frame, bytes);
    // The element size is 1, so fwrite returns a byte count that can be compared with length
    // directly.
    if (fwrite(bytes, 1, length, out) != length) {
        fatalExit("Metadata file write failure.\n");
    }
}

bool metaCheckHeader(const uint8_t *bytes, size_t count, const char *shortMessage,
                     VelmDescriptiveMeta *descriptive, Status *status)
{
    // A full descriptor that is not ours is reported as such even when the word after it is
    // missing.
    if (count < META_DESCRIPTOR_BYTES) {
        return statusFail(status, STATUS_METADATA, shortMessage);
    }
    // Copied before the comparison, so after a mismatch descriptive holds the descriptor that was
    // actually found.
    memcpy(descriptive->formatDescriptor, bytes, META_DESCRIPTOR_BYTES);
    if (memcmp(bytes, META_DESCRIPTOR, META_DESCRIPTOR_BYTES) != 0) {
        return statusFail(status, STATUS_METADATA, "Input format is not TORQVELM\n");
    }
    if (count < HEADER_BYTES) {
        return statusFail(status, STATUS_METADATA, shortMessage);
    }
    metaUnpackFormatWord((uint16_t)(bytes[8] + 256u * bytes[9]), descriptive);
    return true;
}

size_t metaFrameBytesOf(const VelmDescriptiveMeta *descriptive)
{
    return descriptive->directionMode == 1 ? META_FRAME_BYTES_TWO_DIRECTIONS
                                           : META_FRAME_BYTES_ONE_DIRECTION;
}

// Reads the descriptor and the format word into header, or takes those the header reader holds;
// returns how many bytes there are.
static size_t readHeaderBytes(VelmMetaReader *reader, uint8_t header[HEADER_BYTES])
{
    if (reader->heldCount > 0) {
        const size_t got = (size_t)reader->heldCount;
        memcpy(header, reader->heldBytes, got);
        // The held bytes serve one read only; the next header comes from the stream again.
        reader->heldCount = 0;
        return got;
    }
    return fread(header, 1, HEADER_BYTES, reader->stream);
}

// Peeks at the next header without losing it. A second call before a frame read takes the held
// bytes and holds them again, so it gives the same result and leaves the stream where it was.
void metaReadHeader(VelmMetaReader *reader, VelmDescriptiveMeta *descriptive)
{
    uint8_t header[HEADER_BYTES];
    const size_t got = readHeaderBytes(reader, header);
    Status status;
    if (!metaCheckHeader(header, got, "Failed to read initial meta\n", descriptive, &status)) {
        fatalExit(status.message);
    }
    // Held rather than rewound: on a file the first frame read sees the same bytes either way.
    memcpy(reader->heldBytes, header, HEADER_BYTES);
    // The check above passed, so all ten bytes are present and the full count can be recorded.
    reader->heldCount = HEADER_BYTES;
}

static const uint8_t *getCodes(const uint8_t *in, uint16_t codes[VELM_PARAM_BANDS])
{
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        codes[b] = (uint16_t)(in[2 * b] + 256u * in[2 * b + 1]);
    }
    return in + 2 * VELM_PARAM_BANDS;
}

static const uint8_t *getBytes(const uint8_t *in, uint8_t bytes[VELM_PARAM_BANDS])
{
    memcpy(bytes, in, VELM_PARAM_BANDS);
    return in + VELM_PARAM_BANDS;
}

// Maps 0..255 linearly to 0..1, for example 51 to 0.2.
static void decodeRatios(const uint8_t bytes[VELM_PARAM_BANDS], float values[VELM_PARAM_BANDS])
{
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        values[b] = (float)bytes[b] / 255.0f;  // 255 gives exactly 1
    }
}

bool metaFrameFromBytes(const uint8_t *bytes, size_t count, const char *shortMessage,
                        VelmMetadataFrame *frame, const SphereGrid *grid,
                        const VelmMetaDecodeTargets *targets, Status *status)
{
    VelmDescriptiveMeta *descriptive = &frame->descriptive;
    if (!metaCheckHeader(bytes, count, shortMessage, descriptive, status)) {
        return false;
    }
    int directionCount = descriptive->directionMode == 1 ? 2 : 1;
    int directionalBytes = directionCount * DIRECTION_BLOCK_BYTES;
    int subframeBytes = directionalBytes + COMMON_BLOCK_BYTES;

    // The first missing byte names the failure: inside a direction's codes, ratios or
    // coherences, or inside the common arrays.
    const size_t wanted = (size_t)(VELM_SUBFRAMES * subframeBytes);
    // Cannot wrap below zero: metaCheckHeader has already rejected counts under ten.
    const size_t got = count - HEADER_BYTES;
    if (got < wanted) {
        // The remainder is the first missing byte's offset within its subframe. With one direction
        // a subframe is 168 bytes, 96 of them directional: 200 body bytes leave 32, a directional
        // failure, while 270 leave 102, a common one.
        if ((int)(got % (size_t)subframeBytes) < directionalBytes) {
            return statusFail(status, STATUS_METADATA, "Failed to read directional meta\n");
        }
        return statusFail(status, STATUS_METADATA, "Failed to read common spatial meta\n");
    }

    // Nothing fails from here on, so a short body leaves the band arrays and targets untouched,
    // although descriptive has already been overwritten.
    const uint8_t *cursor = bytes + HEADER_BYTES;
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int d = 0; d < directionCount; d++) {
            VelmDirectionalMeta *directional = &frame->directional[d];
            cursor = getCodes(cursor, directional->directionIndex[sf]);
            cursor = getBytes(cursor, directional->directToTotalRatio[sf]);
            cursor = getBytes(cursor, directional->spreadCoherence[sf]);
            // The raw codes stay in frame while the angles go to the targets, so both forms are
            // available after the call.
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                indexToDirection(directional->directionIndex[sf][b], grid,
                                 &targets->elevation[d][sf][b], &targets->azimuth[d][sf][b]);
            }
            decodeRatios(directional->directToTotalRatio[sf], targets->directToTotal[d][sf]);
            decodeRatios(directional->spreadCoherence[sf], targets->spreadCoherence[d][sf]);
        }
        cursor = getBytes(cursor, frame->common.diffuseToTotalRatio[sf]);
        cursor = getBytes(cursor, frame->common.surroundCoherence[sf]);
        cursor = getBytes(cursor, frame->common.remainderToTotalRatio[sf]);
        decodeRatios(frame->common.diffuseToTotalRatio[sf], targets->diffuseToTotal[sf]);
        decodeRatios(frame->common.surroundCoherence[sf], targets->surroundCoherence[sf]);
        decodeRatios(frame->common.remainderToTotalRatio[sf], targets->remainderToTotal[sf]);
    }
    return true;
}

// End of input is not reported separately: with no bytes left the header check fails and the run
// ends, so the caller must know when to stop asking for frames.
void metaReadFrameDecoded(VelmMetaReader *reader, VelmMetadataFrame *frame, const SphereGrid *grid,
                          const VelmMetaDecodeTargets *targets)
{
    // The header, then the four subframe blocks in one read.
    uint8_t bytes[META_FRAME_BYTES_TWO_DIRECTIONS];
    size_t got = readHeaderBytes(reader, bytes);
    const char *shortMessage = "Failed to read descriptive meta\n";
    Status status;
    if (!metaCheckHeader(bytes, got, shortMessage, &frame->descriptive, &status)) {
        fatalExit(status.message);
    }
    // The size comes from the header just checked and is at most 1066, so the body fits the
    // buffer. A short read only lowers got, and metaFrameFromBytes then picks the message.
    got += fread(bytes + HEADER_BYTES, 1, metaFrameBytesOf(&frame->descriptive) - HEADER_BYTES,
                 reader->stream);
    if (!metaFrameFromBytes(bytes, got, shortMessage, frame, grid, targets, &status)) {
        fatalExit(status.message);
    }
}
