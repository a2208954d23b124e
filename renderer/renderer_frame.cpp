// One frame of rendering from the transport samples and metadata in the state to the time
// signals: CLDFB analysis, prototypes, parametric rendering, synthesis, decorrelation and, in
// binaural mode, the ear signals.
#include "renderer.h"

static void analyseTransport(RendererState *state, float *scratch)
{
    const int channels = state->numTransportChannels;
    for (int c = 0; c < channels; c++) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            scratch[n] = (float)state->pcmInBuffer[n * channels + c] / VELM_PCM_SCALE;
        }
        float *re[VELM_SLOTS];
        float *im[VELM_SLOTS];
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            re[slot] = state->transportRe[c][slot];
            im[slot] = state->transportIm[c][slot];
        }
        cldfbAnalyzeFrame(scratch, re, im, VELM_FRAME_SAMPLES, state->analysisBanks[c]);
    }
}

static void synthesize(float (*reRows)[VELM_CLDFB_BANDS], float (*imRows)[VELM_CLDFB_BANDS],
                       float *output, CldfbBank *bank)
{
    const float *re[VELM_SLOTS];
    const float *im[VELM_SLOTS];
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        re[slot] = reRows[slot];
        im[slot] = imRows[slot];
    }
    cldfbSynthesizeFrame(re, im, output, VELM_FRAME_SAMPLES, bank);
}

void rendererRenderFrame(RendererState *state)
{
    float scratch[VELM_FRAME_SAMPLES];
    analyseTransport(state, scratch);
    buildPrototypes(state);
    renderParametric(state);
    // The diffuse spectra of channels with the same prototype are the same numbers (one gain row
    // shared by all channels times the prototype), so their syntheses, from banks that started
    // at zero, give the same samples, and their decorrelators filter the same blocks: one
    // synthesis and one pair of block spectra per prototype serve them all. Each channel still
    // has its own bank, used by the first channel of its prototype.
    // In binaural mode the decorrelators are folded into the HRIRs (one filter per prototype
    // and ear): the diffuse signals stay out of diffuseTime, which binauralRender adds as zero.
    const bool binaural = state->outputMode == OUTPUT_BINAURAL;
    float spectra[RENDERER_PROTOTYPES][2][DECORRELATOR_FFT];
    bool used[RENDERER_PROTOTYPES] = {false, false, false};
    float diffuse[VELM_FRAME_SAMPLES];
    for (int k = 0; k < state->numRenderChannels; k++) {
        synthesize(state->directRe[k], state->directIm[k], state->directTime[k],
                   state->directBanks[k]);
        const int a = renderPrototypeOf(state, k);
        if (!used[a]) {
            float *out = binaural ? diffuse : state->diffuseTime[k];
            synthesize(state->diffuseRe[k], state->diffuseIm[k], out, state->diffuseBanks[k]);
            decorrelatorBlockSpectra(out, spectra[a]);
            used[a] = true;
        }
    }
    if (binaural) {
        binauralRender(state);
        binauralRenderDiffuse(state, spectra, used);
        return;
    }
    for (int k = 0; k < state->numRenderChannels; k++) {
        decorrelateSpectra(state->decorrelator, state->diffuseTime[k],
                           spectra[renderPrototypeOf(state, k)], (uint16_t)k);
    }
}
