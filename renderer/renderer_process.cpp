// One frame of the renderer, words in and words out: the transport words and the metadata frame
// in the state to the output words, with the count of the samples that failed.
#include "renderer.h"

// Channel by channel: the samples counted in one pass, then converted straight into their places
// in the interleaved frame.
size_t outputSamplesFrame(RendererState *state, OverflowStats *stats)
{
    const bool binaural = state->outputMode == OUTPUT_BINAURAL;
    const int channels = binaural ? 2 : state->numRenderChannels;
    const int stride = binaural ? 2 : channels + 1;
    float sum[VELM_FRAME_SAMPLES];
    for (int k = 0; k < channels; k++) {
        const float *samples = sum;
        if (binaural) {
            samples = state->binauralOut[k];
        } else {
            for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
                sum[n] = state->directTime[k][n] + state->diffuseTime[k][n];
            }
        }
        outputSamplesCount(samples, VELM_FRAME_SAMPLES, stats);
        outputSamplesConvert(samples, VELM_FRAME_SAMPLES,
                             state->pcmOutBuffer + (binaural ? k : outputSlotOf(k)),
                             (size_t)stride);
    }
    if (!binaural) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            state->pcmOutBuffer[n * stride + 3] = 0;  // output channel 3 (LFE) stays silent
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
    return outputSamplesFrame(state, overflow);
}
