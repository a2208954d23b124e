// One frame of the renderer, words in and words out: the transport words and the metadata frame
// in the state to the output words, with the count of the samples that failed.
#include "renderer.h"

// A piece of the frame at a time: each channel's samples (direct plus diffuse) summed and counted,
// then all channels converted and interleaved at once, the LFE channel a silent row.
static const int OUTPUT_PIECE = VELM_FRAME_SAMPLES / 5;

size_t outputSamplesFrame(RendererState *state, OverflowStats *stats)
{
    const bool binaural = state->outputMode == OUTPUT_BINAURAL;
    const int channels = binaural ? 2 : state->numRenderChannels;
    const int stride = binaural ? 2 : channels + 1;
    float sum[RENDERER_MAX_CHANNELS][OUTPUT_PIECE];
    const float *rows[RENDERER_MAX_CHANNELS + 1];
    for (int start = 0; start < VELM_FRAME_SAMPLES; start += OUTPUT_PIECE) {
        if (!binaural) {
            rows[3] = nullptr;  // output channel 3 (LFE) stays silent
        }
        for (int k = 0; k < channels; k++) {
            const float *samples = sum[k];
            if (binaural) {
                samples = state->binauralOut[k] + start;
            } else {
                const float *direct = state->directTime[k] + start;
                const float *diffuse = state->diffuseTime[k] + start;
                for (int n = 0; n < OUTPUT_PIECE; n++) {
                    sum[k][n] = direct[n] + diffuse[n];
                }
            }
            outputSamplesCount(samples, OUTPUT_PIECE, stats);
            rows[binaural ? k : outputSlotOf(k)] = samples;
        }
        outputSamplesInterleave(rows, stride, OUTPUT_PIECE,
                                state->pcmOutBuffer + (size_t)start * stride);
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
