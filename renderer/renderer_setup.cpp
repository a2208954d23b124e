// Set-up of the renderer state (gain table, banks, buffers, grid, decorrelators, HRIRs) and the
// release at the end of the run.
#include "renderer.h"

#include <cstdlib>
#include <cstring>

#include "fatal.h"

// A reservation or a bank that cannot be had at set-up is reported like every other fatal error,
// rather than left to crash on a null pointer in the first frame.
static const char RESERVE_FAILED[] = "Failed to reserve renderer memory.\n";

static CldfbBank **openBanks(int count, int32_t kind)
{
    CldfbBank **banks = (CldfbBank **)calloc((size_t)count, sizeof(CldfbBank *));
    if (banks == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    for (int i = 0; i < count; i++) {
        if (cldfbOpen(&banks[i], kind, VELM_SAMPLE_RATE) != 0) {
            fatalExit(RESERVE_FAILED);
        }
    }
    return banks;
}

void rendererSetup(RendererState *state)
{
    state->panTable = panTableLoad(state->outputMode);

    state->analysisBanks = openBanks(state->numTransportChannels, CLDFB_ANALYSIS);
    state->directBanks = openBanks(state->numRenderChannels, CLDFB_SYNTHESIS);
    state->diffuseBanks = openBanks(state->numRenderChannels, CLDFB_SYNTHESIS);

    state->pcmInBuffer = (int16_t *)calloc((size_t)state->numTransportChannels * VELM_FRAME_SAMPLES,
                                           sizeof(int16_t));
    state->pcmOutBuffer = (int16_t *)calloc(
        (size_t)(state->numRenderChannels + 1) * VELM_FRAME_SAMPLES, sizeof(int16_t));
    if (state->pcmInBuffer == nullptr || state->pcmOutBuffer == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    sphereGridBuild(&state->grid);

    state->decorrelator = (DecorrelatorState *)calloc(1, sizeof(DecorrelatorState));
    if (state->decorrelator == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    decorrelatorLoad(state->decorrelator);
    if (state->outputMode != OUTPUT_BINAURAL) {
        return;
    }
    state->binaural = (BinauralState *)calloc(1, sizeof(BinauralState));
    if (state->binaural == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    binauralLoad(state->binaural);
    binauralFoldDiffuse(state->binaural, state->decorrelator, state->transportMode);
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
