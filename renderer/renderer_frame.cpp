// One frame of rendering from the transport samples and metadata in the state to the time
// signals: CLDFB analysis, prototypes, parametric rendering, synthesis (the filter bank's batched
// calls), decorrelation and, in binaural mode, the ear signals.
#include "renderer.h"

// Row-pointer tables of the CLDFB signals of one frame, as the batched filter bank takes them.
struct FrameRows {
    float *re[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES][VELM_SLOTS];
    float *im[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES][VELM_SLOTS];
    float *const *reTable[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES];
    float *const *imTable[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES];
};

// Entry i of rows: the 16 rows of the arrays re, im.
static void setRows(FrameRows *rows, int i, float (*re)[VELM_CLDFB_BANDS],
                    float (*im)[VELM_CLDFB_BANDS])
{
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        rows->re[i][slot] = re[slot];
        rows->im[i][slot] = im[slot];
    }
    rows->reTable[i] = rows->re[i];
    rows->imTable[i] = rows->im[i];
}

static void analyseTransport(RendererState *state)
{
    const int channels = state->numTransportChannels;
    float samples[RENDERER_MAX_TRANSPORT * VELM_FRAME_SAMPLES];  // [n][c] interleaved
    for (int i = 0; i < channels * VELM_FRAME_SAMPLES; i++) {
        samples[i] = (float)state->pcmInBuffer[i] / VELM_PCM_SCALE;
    }
    FrameRows rows;
    for (int c = 0; c < channels; c++) {
        setRows(&rows, c, state->transportRe[c], state->transportIm[c]);
    }
    cldfbAnalyzeFrames(samples, channels, channels, rows.reTable, rows.imTable, VELM_FRAME_SAMPLES,
                       state->analysisBanks);
}

void rendererRenderFrame(RendererState *state)
{
    analyseTransport(state);
    buildPrototypes(state);
    renderParametric(state);
    // The diffuse spectra of channels with the same prototype are the same numbers (one gain row
    // shared by all channels times the prototype and its level compensation), so their syntheses,
    // from banks that started at zero, give the same samples, and their decorrelators filter the
    // same blocks: one synthesis and one pair of block spectra per prototype serve them all. Each
    // channel still has its own bank, used by the first channel of its prototype. All the frame's
    // syntheses, direct and diffuse, go through the filter bank at once. In binaural mode the
    // decorrelators are folded into the HRIRs (one filter per prototype and ear): the diffuse
    // signals stay out of diffuseTime, which binauralRender adds as zero.
    const bool binaural = state->outputMode == OUTPUT_BINAURAL;
    FrameRows rows;
    float *outputs[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES];
    CldfbBank *banks[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES];
    float diffuse[RENDERER_PROTOTYPES][VELM_FRAME_SAMPLES];
    float *diffuseOut[RENDERER_PROTOTYPES] = {nullptr, nullptr, nullptr};
    bool used[RENDERER_PROTOTYPES] = {false, false, false};
    int count = 0;
    for (int k = 0; k < state->numRenderChannels; k++) {
        setRows(&rows, count, state->directRe[k], state->directIm[k]);
        outputs[count] = state->directTime[k];
        banks[count++] = state->directBanks[k];
    }
    for (int k = 0; k < state->numRenderChannels; k++) {
        const int a = renderPrototypeOf(state, k);
        if (!used[a]) {
            used[a] = true;
            diffuseOut[a] = binaural ? diffuse[a] : state->diffuseTime[k];
            setRows(&rows, count, state->diffuseRe[k], state->diffuseIm[k]);
            outputs[count] = diffuseOut[a];
            banks[count++] = state->diffuseBanks[k];
        }
    }
    const float *const *reTable[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES];
    const float *const *imTable[RENDERER_MAX_CHANNELS + RENDERER_PROTOTYPES];
    for (int i = 0; i < count; i++) {
        reTable[i] = rows.reTable[i];
        imTable[i] = rows.imTable[i];
    }
    cldfbSynthesizeFrames(reTable, imTable, outputs, count, VELM_FRAME_SAMPLES, banks);

    // 32-byte aligned, so that the transforms' rows of eight floats never straddle a cache line.
    alignas(32) float spectra[RENDERER_PROTOTYPES][2][DECORRELATOR_FFT];
    for (int a = 0; a < RENDERER_PROTOTYPES; a++) {
        if (used[a]) {
            decorrelatorBlockSpectra(diffuseOut[a], spectra[a]);
        }
    }
    if (binaural) {
        binauralRender(state);
        binauralRenderDiffuse(state->binaural, spectra, used, state->binauralOut);
        return;
    }
    // One ring of block spectra per prototype: 3 histories instead of one per channel, which
    // keeps the product passes within the cache, each read once a frame for all of its channels.
    uint16_t ringChannels[RENDERER_PROTOTYPES][RENDERER_MAX_CHANNELS];
    float *ringOutputs[RENDERER_PROTOTYPES][RENDERER_MAX_CHANNELS];
    int ringCount[RENDERER_PROTOTYPES] = {0, 0, 0};
    for (int k = 0; k < state->numRenderChannels; k++) {
        const int a = renderPrototypeOf(state, k);
        ringOutputs[a][ringCount[a]] = state->diffuseTime[k];
        ringChannels[a][ringCount[a]++] = (uint16_t)k;
    }
    for (int a = 0; a < RENDERER_PROTOTYPES; a++) {
        if (used[a]) {
            decorrelateFrame(state->decorrelator, ringOutputs[a], a, spectra[a], ringChannels[a],
                             ringCount[a]);
        }
    }
}
