// Quantisation of the frame's estimates into the metadata record: direction codes on the sphere
// grid, ratio and coherence bytes (value/255), the descriptive block, and the 255 sum rule.
#include "analyzer.h"

#include <cstring>

#include "float_to_int.h"
#include "transport_description.h"

// Byte of a 0..1 estimate; floatToInt* keep this defined for NaN and out-of-range floats, and
// the low 8 bits are what the file carries. Within 0..255, where every estimate lies, the
// conversion truncates (and for the ceiling adds one when that fell short): the same integer,
// without the call.
static inline uint8_t floorByte(float value)
{
    const float x = value * 255.0f;
    if (x >= 0.0f && x <= 255.0f) {
        return (uint8_t)(int32_t)x;
    }
    return (uint8_t)(floatToIntFloor(x) & 0xFF);
}
static inline uint8_t ceilByte(float value)
{
    const float x = value * 255.0f;
    if (x >= 0.0f && x <= 255.0f) {
        const int32_t whole = (int32_t)x;
        return (uint8_t)(whole + ((float)whole < x ? 1 : 0));
    }
    return (uint8_t)(floatToIntCeil(x) & 0xFF);
}

static void fillDescriptive(AnalyzerState *state, uint8_t transportDefinition, uint8_t channelAngle,
                            uint8_t channelDistance)
{
    VelmDescriptiveMeta *descriptive = &state->metaFrame.descriptive;
    memcpy(descriptive->formatDescriptor, META_DESCRIPTOR, META_DESCRIPTOR_BYTES);
    descriptive->directionMode = state->twoDirections == 1 ? 1 : 0;
    descriptive->transportMode = (uint8_t)state->transportMode;
    const int format = state->inputFormat;
    const bool ambisonic = format == FORMAT_FOA || format == FORMAT_HOA2;
    descriptive->sourceKind = ambisonic ? 3 : 1;
    const bool stereo = state->transportMode == 1;
    if (format == FORMAT_EIGENEXT || format == FORMAT_FOAEXT || format == FORMAT_HOA2EXT) {
        descriptive->transportDefinition = transportDefinition;
        descriptive->channelAngle = channelAngle;
        descriptive->channelDistance = channelDistance;
    } else if (format == FORMAT_EIGEN) {
        // The capsule pair 14/30 used as stereo transport, or capsule 1 as mono transport: the
        // renderer compensates their direction-dependent levels by these descriptions, so the
        // single capsule is named too (where an ambisonic mono transport, W, says 0, 0, 0).
        const TransportDescription &t = stereo ? TRANSPORT_EM32_PAIR : TRANSPORT_EM32_CAPSULE;
        descriptive->transportDefinition = t.transportDefinition;
        descriptive->channelAngle = t.channelAngle;
        descriptive->channelDistance = t.channelDistance;
    } else if (stereo) {
        // The fixed description of the coincident (W + Y, W - Y) pair.
        descriptive->transportDefinition = TRANSPORT_CARDIOID_PAIR.transportDefinition;
        descriptive->channelAngle = TRANSPORT_CARDIOID_PAIR.channelAngle;
        descriptive->channelDistance = TRANSPORT_CARDIOID_PAIR.channelDistance;
    } else {
        descriptive->transportDefinition = 0;
        descriptive->channelAngle = 0;
        descriptive->channelDistance = 0;
    }
    descriptive->layoutCode = 0;
}

void analyzerFillMetadata(AnalyzerState *state, uint8_t transportDefinition, uint8_t channelAngle,
                          uint8_t channelDistance)
{
    fillDescriptive(state, transportDefinition, channelAngle, channelDistance);
    VelmMetadataFrame *frame = &state->metaFrame;
    const int directions = state->numDirections;
    for (int d = 0; d < directions; d++) {
        directionsToIndices(frame->directional[d].directionIndex[0], state->estElevation[d][0],
                            state->estAzimuth[d][0], VELM_SUBFRAMES * VELM_PARAM_BANDS,
                            &state->sphereGrid);
    }
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            for (int d = 0; d < directions; d++) {
                VelmDirectionalMeta *directional = &frame->directional[d];
                directional->directToTotalRatio[sf][b] =
                    floorByte(state->estDirectToTotal[d][sf][b]);
                directional->spreadCoherence[sf][b] =
                    floorByte(state->estSpreadCoherence[d][sf][b]);
            }
            VelmCommonMeta *common = &frame->common;
            const uint8_t diffuseByte = ceilByte(state->estDiffuseToTotal[sf][b]);
            common->surroundCoherence[sf][b] = floorByte(state->estSurroundCoherence[sf][b]);
            common->remainderToTotalRatio[sf][b] = 0;

            // The bytes must add up to 255 so that the renderer's energy shares stay whole;
            // direction 1 is still 0 in one-direction mode (never written, state zeroed). A
            // bit select rather than a branch: with two directions the sum misses 255 at random.
            const int sum = frame->directional[0].directToTotalRatio[sf][b] +
                            frame->directional[1].directToTotalRatio[sf][b] + diffuseByte;
            int diffuse = 255;
            for (int d = 0; d < directions; d++) {
                diffuse -= frame->directional[d].directToTotalRatio[sf][b];
            }
            const int replace = -(int)(sum != 255);  // all bits set where the sum misses
            common->diffuseToTotalRatio[sf][b] =
                (uint8_t)((diffuse & replace) | (diffuseByte & ~replace));
        }
    }
}
