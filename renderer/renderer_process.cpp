// One frame of the renderer, words in and words out: the transport words and the metadata frame
// in the state to the output words, with the count of the samples that failed.
#include "renderer.h"

// The frame's output samples into pcmOutBuffer; returns their count.
static size_t fillOutput(RendererState *state, OverflowStats *overflow)
{
    if (state->outputMode == OUTPUT_BINAURAL) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            state->pcmOutBuffer[2 * n] = outputSampleConvert(state->binauralOut[0][n], overflow);
            state->pcmOutBuffer[2 * n + 1] = outputSampleConvert(state->binauralOut[1][n], overflow);
        }
        return 2 * VELM_FRAME_SAMPLES;
    }
    const int stride = state->numRenderChannels + 1;
    for (int k = 0; k < state->numRenderChannels; k++) {
        const int out = outputSlotOf(k);
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            const float x = state->directTime[k][n] + state->diffuseTime[k][n];
            state->pcmOutBuffer[n * stride + out] = outputSampleConvert(x, overflow);
        }
    }
    return (size_t)stride * VELM_FRAME_SAMPLES;
}

size_t rendererProcessFrame(RendererState *state, OverflowStats *overflow)
{
    // The last frame's buffers are cleared here rather than after it, so that its signals stay
    // readable until the next frame; a fresh, zero-filled state is already clear.
    resetFrameBuffers(state);
    rendererRenderFrame(state);
    return fillOutput(state, overflow);
}
