// Set-up of the renderer state (gain table, banks, buffers, grid, decorrelators, HRIRs) and the
// release at the end of the run.
#include "renderer.h"

#include <cstdlib>
#include <cstring>

// A reservation or a bank that cannot be had at set-up is reported like every other failure,
// rather than left to crash on a null pointer in the first frame.
static const char RESERVE_FAILED[] = "Failed to reserve renderer memory.\n";

// count banks of kind into *banks; on a failure what was opened stays for rendererRelease.
static bool openBanks(CldfbBank ***banks, int count, int32_t kind, Status *status)
{
    *banks = (CldfbBank **)calloc((size_t)count, sizeof(CldfbBank *));
    if (*banks == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    for (int i = 0; i < count; i++) {
        if (cldfbOpen(&(*banks)[i], kind, VELM_SAMPLE_RATE) != 0) {
            return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
        }
    }
    return true;
}

// Zeroed memory starting on a 64-byte line, released by free: the spectrum tables inside then
// keep every block of 16 floats the product passes read within one cache line.
static void *reserveLines(size_t bytes)
{
    const size_t lines = (bytes + 63) / 64 * 64;
    void *p = aligned_alloc(64, lines);
    if (p != nullptr) {
        memset(p, 0, lines);
    }
    return p;
}

bool rendererSetupOutput(RendererState *state, const DataFolder *folder, Status *status)
{
    state->panTable = panTableLoad(folder, state->outputMode, status);
    if (state->panTable == nullptr) {
        return false;
    }
    if (!openBanks(&state->directBanks, state->numRenderChannels, CLDFB_SYNTHESIS, status) ||
        !openBanks(&state->diffuseBanks, state->numRenderChannels, CLDFB_SYNTHESIS, status)) {
        return false;
    }
    state->pcmOutBuffer = (int16_t *)calloc(
        (size_t)(state->numRenderChannels + 1) * VELM_FRAME_SAMPLES, sizeof(int16_t));
    if (state->pcmOutBuffer == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    sphereGridBuild(&state->grid);

    state->decorrelator = (DecorrelatorState *)reserveLines(sizeof(DecorrelatorState));
    if (state->decorrelator == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    if (!decorrelatorLoad(state->decorrelator, folder, status)) {
        return false;
    }
    if (state->outputMode != OUTPUT_BINAURAL) {
        return statusOk(status);
    }
    state->binaural = (BinauralState *)reserveLines(sizeof(BinauralState));
    if (state->binaural == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    return binauralLoad(state->binaural, folder, status) && statusOk(status);
}

bool rendererSetupTransport(RendererState *state, Status *status)
{
    if (!openBanks(&state->analysisBanks, state->numTransportChannels, CLDFB_ANALYSIS, status)) {
        return false;
    }
    state->pcmInBuffer = (int16_t *)calloc((size_t)state->numTransportChannels * VELM_FRAME_SAMPLES,
                                           sizeof(int16_t));
    if (state->pcmInBuffer == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    if (state->outputMode == OUTPUT_BINAURAL &&
        !binauralFoldDiffuse(state->binaural, state->decorrelator, state->transportMode, status)) {
        return false;
    }
    return statusOk(status);
}

bool rendererSetup(RendererState *state, const DataFolder *folder, Status *status)
{
    return rendererSetupOutput(state, folder, status) && rendererSetupTransport(state, status);
}

static void closeBanks(CldfbBank ***banks, int count)
{
    if (*banks == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        cldfbClose(&(*banks)[i]);
    }
    free(*banks);
    *banks = nullptr;
}

void rendererRelease(RendererState *state)
{
    closeBanks(&state->analysisBanks, state->numTransportChannels);
    closeBanks(&state->directBanks, state->numRenderChannels);
    closeBanks(&state->diffuseBanks, state->numRenderChannels);
    free(state->panTable);
    free(state->pcmInBuffer);
    free(state->pcmOutBuffer);
    free(state->decorrelator);
    free(state->binaural);
    state->panTable = nullptr;
    state->pcmInBuffer = nullptr;
    state->pcmOutBuffer = nullptr;
    state->decorrelator = nullptr;
    state->binaural = nullptr;
}
