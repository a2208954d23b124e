// One frame of the renderer, words in and words out: the transport words and the metadata frame
// in the state to the output words, with the count of the samples that failed.
#include "renderer.h"

// All channels in one pass: each channel's samples (direct plus diffuse) summed, tallied,
// converted and interleaved, the LFE channel a silent row.
size_t outputSamplesFrame(RendererState *state, OverflowStats *stats)
{
    const bool binaural = state->outputMode == OUTPUT_BINAURAL;
    const int channels = binaural ? 2 : state->numRenderChannels;
    const int stride = binaural ? 2 : channels + 1;
    const float *rows[RENDERER_MAX_CHANNELS + 1];
    const float *addends[RENDERER_MAX_CHANNELS + 1];
    if (!binaural) {
        rows[3] = nullptr;  // output channel 3 (LFE) stays silent
        addends[3] = nullptr;
    }
    for (int k = 0; k < channels; k++) {
        const int slot = binaural ? k : outputSlotOf(k);
        rows[slot] = binaural ? state->binauralOut[k] : state->directTime[k];
        addends[slot] = binaural ? nullptr : state->diffuseTime[k];
    }
    SampleTally tally = {0, 0, 0};
    outputSamplesInterleave(rows, addends, stride, VELM_FRAME_SAMPLES, state->pcmOutBuffer, &tally);
    outputSamplesAddTally(&tally, stats);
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
