// The spatial metadata file: one self-describing frame per 20 ms transport frame, 682 bytes with
// one direction and 1066 bytes with two, each opening with "TORQVELM" and a 16-bit format word.
#ifndef VELM_COMMON_META_FORMAT_H
#define VELM_COMMON_META_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sphere_grid.h"
#include "status.h"
#include "velm_defs.h"

constexpr int META_FRAME_BYTES_ONE_DIRECTION = 682;
constexpr int META_FRAME_BYTES_TWO_DIRECTIONS = 1066;

// The descriptor that opens every frame (8 bytes on file, no terminating NUL).
constexpr int META_DESCRIPTOR_BYTES = 8;
constexpr char META_DESCRIPTOR[META_DESCRIPTOR_BYTES + 1] = "TORQVELM";

struct VelmDescriptiveMeta {
    char formatDescriptor[8];     // "TORQVELM", not NUL-terminated
    uint8_t directionMode;        // 0 one direction per band, 1 two
    uint8_t transportMode;        // 0 mono, 1 stereo transport
    uint8_t sourceKind;           // 0..3, selects the fields carried in the format word
    uint8_t transportDefinition;  // 0..7 (3 bits)
    uint8_t channelAngle;         // 0..7 (3 bits)
    uint8_t channelDistance;      // 0..63 (6 bits)
    uint8_t layoutCode;           // 0..7 (3 bits)
};

// Arrays are [subframe][parameter band]; ratio and coherence bytes stand for value/255.
struct VelmDirectionalMeta {
    uint16_t directionIndex[VELM_SUBFRAMES][VELM_PARAM_BANDS];  // direction code, see sphere_grid.h
    uint8_t directToTotalRatio[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    uint8_t spreadCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];
};

struct VelmCommonMeta {
    uint8_t diffuseToTotalRatio[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    uint8_t surroundCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    uint8_t remainderToTotalRatio[VELM_SUBFRAMES][VELM_PARAM_BANDS];
};

struct VelmMetadataFrame {
    VelmDescriptiveMeta descriptive;
    VelmDirectionalMeta directional[VELM_MAX_DIRECTIONS];  // [1] used only in two-direction frames
    VelmCommonMeta common;
};

// Where the reader puts the decoded floats (degrees; ratios as byte / 255). The renderer points
// these at the arrays of its state. In a one-direction frame the direction-1 entries are left as
// they were.
struct VelmMetaDecodeTargets {
    float (*azimuth)[VELM_SUBFRAMES][VELM_PARAM_BANDS];          // [2] directions
    float (*elevation)[VELM_SUBFRAMES][VELM_PARAM_BANDS];        // [2]
    float (*directToTotal)[VELM_SUBFRAMES][VELM_PARAM_BANDS];    // [2]
    float (*spreadCoherence)[VELM_SUBFRAMES][VELM_PARAM_BANDS];  // [2]
    float (*diffuseToTotal)[VELM_PARAM_BANDS];                   // [4] subframes
    float (*remainderToTotal)[VELM_PARAM_BANDS];                 // [4]
    float (*surroundCoherence)[VELM_PARAM_BANDS];                // [4]
};

// Descriptor and format word: the part of a frame that the header reader reads.
constexpr int META_HEADER_BYTES = META_DESCRIPTOR_BYTES + 2;

// The metadata input of a reader: the stream, and the header bytes metaReadHeader took from it,
// which the first frame read uses instead of rewinding (a pipe or a FIFO cannot be rewound).
// Start it zero-filled with stream set.
struct VelmMetaReader {
    FILE *stream;
    uint8_t heldBytes[META_HEADER_BYTES];  // the first frame's descriptor and format word
    int32_t heldCount;  // META_HEADER_BYTES from metaReadHeader to the first frame read, else 0
};

// Format word: bit 15 directionMode, 14 transportMode, 13..12 sourceKind, then by sourceKind:
// 0/1: 11..9 transportDefinition, 8..6 channelAngle, 5..0 channelDistance; 2: 11..9 layoutCode;
// 3: 11..9 transportDefinition, 8..6 channelAngle. Packing does not mask; unpacking does.
uint16_t metaPackFormatWord(const VelmDescriptiveMeta *descriptive);
void metaUnpackFormatWord(uint16_t word, VelmDescriptiveMeta *descriptive);

// The bytes of one frame into bytes (room for metaFrameBytesOf of its descriptive block); returns
// their count.
size_t metaFrameToBytes(const VelmMetadataFrame *frame, uint8_t *bytes);

// Appends one frame; a missing stream or a short write is fatal.
void metaWriteFrame(FILE *out, const VelmMetadataFrame *frame);

// Checks the descriptor and format word at bytes (count of them) and unpacks them into
// descriptive: fewer than 8 or 10 bytes fail with shortMessage, a descriptor not ours with
// "Input format is not TORQVELM" (STATUS_METADATA).
bool metaCheckHeader(const uint8_t *bytes, size_t count, const char *shortMessage,
                     VelmDescriptiveMeta *descriptive, Status *status);

// The size of a frame with this descriptive block: 682 or 1066 bytes.
size_t metaFrameBytesOf(const VelmDescriptiveMeta *descriptive);

// Decodes the frame at bytes (count of them, the frame's size or more) into frame and targets: the
// header as metaCheckHeader checks it, then a short body fails with the message naming the block
// of the first missing byte (directional or common).
bool metaFrameFromBytes(const uint8_t *bytes, size_t count, const char *shortMessage,
                        VelmMetadataFrame *frame, const SphereGrid *grid,
                        const VelmMetaDecodeTargets *targets, Status *status);

// Reads the descriptor and format word of the first frame into descriptive and holds them for the
// first frame read, which so reads the first frame in full; failures are fatal.
void metaReadHeader(VelmMetaReader *reader, VelmDescriptiveMeta *descriptive);

// Reads the next frame into frame and decodes it into targets; any short read is fatal.
void metaReadFrameDecoded(VelmMetaReader *reader, VelmMetadataFrame *frame, const SphereGrid *grid,
                          const VelmMetaDecodeTargets *targets);

#endif
