// Metadata frames of the C interface: the renderer's reader and the analyzer's quantisation on
// the caller's bytes and values.
#include <cstdlib>
#include <cstring>

#include "analyzer.h"
#include "api_error.h"
#include "float_to_int.h"
#include "meta_format.h"
#include "velm/velm.h"

// Sizes, decodes and encodes single metadata frames in the caller's memory, with nothing kept
// between calls. Reading lets the renderer's decoder write straight into the arrays of the
// caller's frame, then copies the descriptive fields over. Writing fills a temporary AnalyzerState
// with the caller's values, has analyzerFillMetadata quantise them, adds the fields that function
// is not given, and serialises only after the ratio sums have passed.
static_assert(VELM_API_SUBFRAMES == VELM_SUBFRAMES && VELM_API_BANDS == VELM_PARAM_BANDS, "tiling");
static_assert(VELM_API_META_FRAME_MAX_BYTES == META_FRAME_BYTES_TWO_DIRECTIONS &&
                  VELM_API_META_HEADER_BYTES == META_HEADER_BYTES,
              "frame sizes");

size_t velm_meta_frame_bytes(const uint8_t *bytes, size_t byteCount)
{
    VelmDescriptiveMeta descriptive;
    // The empty text and null status drop the reason for a failure, since a size of 0 is the only
    // answer the caller gets.
    if (bytes == nullptr || !metaCheckHeader(bytes, byteCount, "", &descriptive, nullptr)) {
        return 0;
    }
    return metaFrameBytesOf(&descriptive);
}

int velm_meta_read(const uint8_t *bytes, size_t byteCount, VelmMetaFrame *frame, VelmError *error)
{
    if (bytes == nullptr || frame == nullptr) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "A null metadata pointer\n");
    }
    // Whatever the decoder leaves unwritten, such as a direction the frame does not carry, then
    // reads as 0 instead of old memory.
    memset(frame, 0, sizeof *frame);
    SphereGrid grid;
    sphereGridBuild(&grid);
    // The order is that of the decoder's struct, not of VelmMetaFrame: remainderToTotal comes
    // before surroundCoherence here. Both arrays have the same type, so swapping them would still
    // compile.
    const VelmMetaDecodeTargets targets = {
        frame->azimuth,           frame->elevation,      frame->directToTotal,
        frame->spreadCoherence,   frame->diffuseToTotal, frame->remainderToTotal,
        frame->surroundCoherence,
    };
    VelmMetadataFrame raw;
    Status status;
    if (!metaFrameFromBytes(bytes, byteCount, "Failed to read descriptive meta\n", &raw, &grid,
                            &targets, &status)) {
        // Decoding writes directly into the caller's frame, so it is cleared again to keep a
        // half-decoded one from being used.
        memset(frame, 0, sizeof *frame);
        return apiError(error, &status);
    }
    const VelmDescriptiveMeta *d = &raw.descriptive;
    frame->directionMode = d->directionMode;
    frame->transportMode = d->transportMode;
    frame->sourceKind = d->sourceKind;
    frame->transportDefinition = d->transportDefinition;
    frame->channelAngle = d->channelAngle;
    frame->channelDistance = d->channelDistance;
    frame->layoutCode = d->layoutCode;
    return apiOk(error);
}

// value within 0..1; NaN gives 0.
static float unitRange(float value)
{
    // NaN fails the first comparison and so falls to the outer 0; testing for value < 0 first
    // would let it through. 1.5 becomes 1, -0.2 becomes 0.
    return value >= 0.0f ? (value <= 1.0f ? value : 1.0f) : 0.0f;
}

static bool within(int value, int low, int high)
{
    return value >= low && value <= high;
}

static int checkFrame(const VelmMetaFrame *frame, VelmError *error)
{
    // These limits make the later casts to uint8_t lossless and hold numDirections to 1 or 2, the
    // extent of the direction arrays.
    if (!within(frame->directionMode, 0, 1) || !within(frame->transportMode, 0, 1) ||
        !within(frame->sourceKind, 0, 3) || !within(frame->transportDefinition, 0, 7) ||
        !within(frame->channelAngle, 0, 7) || !within(frame->channelDistance, 0, 63) ||
        !within(frame->layoutCode, 0, 7)) {
        return apiFail(error, VELM_ERROR_ARGUMENT,
                       "Metadata field out of range: directionMode and transportMode take 0 or 1, "
                       "sourceKind 0 to 3, transportDefinition, channelAngle and layoutCode 0 to "
                       "7, channelDistance 0 to 63\n");
    }
    return VELM_OK;
}

int velm_meta_write(const VelmMetaFrame *frame, uint8_t *bytes, size_t capacity, size_t *frameBytes,
                    VelmError *error)
{
    if (frame == nullptr || bytes == nullptr || frameBytes == nullptr) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "A null metadata pointer\n");
    }
    if (checkFrame(frame, error) != VELM_OK) {
        return VELM_ERROR_ARGUMENT;
    }
    const size_t needed = frame->directionMode == 1 ? META_FRAME_BYTES_TWO_DIRECTIONS
                                                    : META_FRAME_BYTES_ONE_DIRECTION;
    // Checked before anything is reserved or written; on this and every other failure bytes and
    // *frameBytes stay untouched.
    if (capacity < needed) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "Metadata buffer smaller than the frame\n");
    }
    // The analyzer's own quantisation, on a state holding only what it reads: the estimates, the
    // grid and a zeroed frame (the second direction stays zero in one-direction frames). An
    // external-transport format takes the description as given.
    AnalyzerState *state = (AnalyzerState *)malloc(sizeof(AnalyzerState));
    if (state == nullptr) {
        return apiFail(error, VELM_ERROR_MEMORY, "Failed to reserve analyzer memory.\n");
    }
    // malloc leaves the rest of the state undefined, so each field analyzerFillMetadata reads must
    // be assigned between here and that call.
    memset(&state->metaFrame, 0, sizeof state->metaFrame);
    sphereGridBuild(&state->sphereGrid);
    state->inputFormat = FORMAT_FOAEXT;
    state->twoDirections = frame->directionMode;
    state->numDirections = (int16_t)(frame->directionMode + 1);
    state->transportMode = frame->transportMode;
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            // With one direction the caller's second-direction arrays are not read at all, so they
            // may hold anything.
            for (int d = 0; d < state->numDirections; d++) {
                state->estAzimuth[d][sf][b] = frame->azimuth[d][sf][b];
                state->estElevation[d][sf][b] = frame->elevation[d][sf][b];
                state->estDirectToTotal[d][sf][b] = unitRange(frame->directToTotal[d][sf][b]);
                state->estSpreadCoherence[d][sf][b] = unitRange(frame->spreadCoherence[d][sf][b]);
            }
            state->estDiffuseToTotal[sf][b] = unitRange(frame->diffuseToTotal[sf][b]);
            state->estSurroundCoherence[sf][b] = unitRange(frame->surroundCoherence[sf][b]);
        }
    }
    analyzerFillMetadata(state, (uint8_t)frame->transportDefinition, (uint8_t)frame->channelAngle,
                         (uint8_t)frame->channelDistance);
    VelmMetadataFrame *meta = &state->metaFrame;
    // analyzerFillMetadata is not given these two values, so they are stored after it has run,
    // when it can no longer overwrite them.
    meta->descriptive.sourceKind = (uint8_t)frame->sourceKind;
    meta->descriptive.layoutCode = (uint8_t)frame->layoutCode;
    bool whole = true;
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            // The analyzer never carries a remainder; a caller's is kept, floored as the ratios.
            const float remainder = unitRange(frame->remainderToTotal[sf][b]) * 255.0f;
            // unitRange keeps the product within 0..255, so the cast cannot wrap: 0.5 gives 127.5,
            // stored as 127.
            meta->common.remainderToTotalRatio[sf][b] = (uint8_t)floatToIntFloor(remainder);
            // The bytes are added as int, so the sum cannot wrap: 200 + 55 passes, 200 + 56 fails.
            // The test is on quantised bytes, so two ratios of 0.501, floored to 127 each, pass
            // with 254. In one-direction frames the second term is the zero set above.
            whole = whole && meta->directional[0].directToTotalRatio[sf][b] +
                                     meta->directional[1].directToTotalRatio[sf][b] <=
                                 255;
        }
    }
    // Comes before metaFrameToBytes so that a refused frame never reaches the caller's buffer; the
    // temporary state is freed on this path too.
    if (!whole) {
        free(state);
        return apiFail(error, VELM_ERROR_ARGUMENT,
                       "The direct-to-total ratios of a band add up to more than 1\n");
    }
    *frameBytes = metaFrameToBytes(meta, bytes);
    free(state);
    return apiOk(error);
}
