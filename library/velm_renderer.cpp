// The renderer handle of the C interface: the program's state and its frame call. The data files
// are read at open; what depends on the transport is set up at the first frame, whose metadata
// names it, as the program takes it from its file's first frame.
#include <cstdlib>
#include <cstring>

#include "api_error.h"
#include "renderer.h"
#include "velm/velm.h"

static_assert((int)VELM_OUTPUT_BINAURAL == (int)OUTPUT_BINAURAL, "output modes");

struct VelmRenderer {
    RendererState state;     // zero-filled at open, as the program's
    OverflowStats overflow;  // since open
    bool transportSet;       // rendererSetupTransport done
    Status transportFailed;  // its failure, given again by every later frame
};

VelmRenderer *velm_renderer_open(int outputMode, const char *dataFolder, VelmError *error)
{
    if (outputMode < VELM_OUTPUT_LS51 || outputMode > VELM_OUTPUT_BINAURAL) {
        apiFail(error, VELM_ERROR_ARGUMENT, "Valid output modes are -LS51, -LS714, -BINAURAL\n");
        return nullptr;
    }
    DataFolder folder;
    if (!dataFolderOfLibrary(&folder, dataFolder)) {
        apiFail(error, VELM_ERROR_ARGUMENT, "Data folder name is empty or too long\n");
        return nullptr;
    }
    VelmRenderer *renderer = (VelmRenderer *)calloc(1, sizeof(VelmRenderer));
    if (renderer == nullptr) {
        apiFail(error, VELM_ERROR_MEMORY, "Failed to reserve renderer memory.\n");
        return nullptr;
    }
    RendererState *state = &renderer->state;
    state->outputMode = outputMode;
    state->numRenderChannels = (uint16_t)outputLayoutOf(outputMode)->renderChannels;
    Status status;
    if (!rendererSetupOutput(state, &folder, &status)) {
        apiError(error, &status);
        velm_renderer_close(renderer);
        return nullptr;
    }
    apiOk(error);
    return renderer;
}

int velm_renderer_output_channels(const VelmRenderer *renderer)
{
    return renderer == nullptr ? 0 : outputLayoutOf(renderer->state.outputMode)->outputChannels;
}

// The transport of the first frame's format word: the analysis banks and input buffer, and the
// binaural diffuse filters folded for it.
static bool setUpTransport(VelmRenderer *renderer, const uint8_t *metadata, size_t metadataBytes,
                           Status *status)
{
    RendererState *state = &renderer->state;
    VelmDescriptiveMeta first;
    if (!metaCheckHeader(metadata, metadataBytes, "Failed to read initial meta\n", &first,
                         status)) {
        return false;
    }
    state->transportMode = first.transportMode == 1 ? 1 : 0;
    state->numTransportChannels = (uint16_t)(state->transportMode + 1);
    if (!rendererSetupTransport(state, status)) {
        renderer->transportFailed = *status;
        return false;
    }
    renderer->transportSet = true;
    return true;
}

int velm_renderer_process(VelmRenderer *renderer, const int16_t *transport, const uint8_t *metadata,
                          size_t metadataBytes, int16_t *output, VelmError *error)
{
    if (renderer == nullptr || transport == nullptr || metadata == nullptr || output == nullptr) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "A null renderer, sample or metadata pointer\n");
    }
    if (renderer->transportFailed.code != STATUS_OK) {
        return apiError(error, &renderer->transportFailed);
    }
    Status status;
    if (!renderer->transportSet && !setUpTransport(renderer, metadata, metadataBytes, &status)) {
        return apiError(error, &status);
    }
    RendererState *state = &renderer->state;
    const VelmMetaDecodeTargets targets = {
        state->metaAzimuth,           state->metaElevation,      state->metaDirectToTotal,
        state->metaSpreadCoherence,   state->metaDiffuseToTotal, state->metaRemainderToTotal,
        state->metaSurroundCoherence,
    };
    if (!metaFrameFromBytes(metadata, metadataBytes, "Failed to read descriptive meta\n",
                            &state->meta, &state->grid, &targets, &status)) {
        return apiError(error, &status);
    }
    memcpy(state->pcmInBuffer, transport,
           (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES * sizeof(int16_t));
    const size_t words = rendererProcessFrame(state, &renderer->overflow);
    memcpy(output, state->pcmOutBuffer, words * sizeof(int16_t));
    return apiOk(error);
}

void velm_renderer_overflow(const VelmRenderer *renderer, VelmOverflow *overflow)
{
    if (overflow == nullptr) {
        return;
    }
    const OverflowStats none = {0, 0, 0.0f};
    const OverflowStats *stats = renderer == nullptr ? &none : &renderer->overflow;
    overflow->count = stats->count;
    overflow->nanCount = stats->nanCount;
    overflow->largest = stats->largest;
}

void velm_renderer_close(VelmRenderer *renderer)
{
    if (renderer == nullptr) {
        return;
    }
    rendererRelease(&renderer->state);
    free(renderer);
}
