// One frame of the analyzer, words in and words out: the input frame's 16-bit words to the
// transport words and the metadata frame.
#include "analyzer.h"
#include "analyzer_lanes.h"
#include "simd.h"

void analyzerProcessFrame(AnalyzerState *state, uint8_t transportDefinition, uint8_t channelAngle,
                          uint8_t channelDistance)
{
    // The accumulators of the last frame are cleared here rather than after it, so that its
    // signals stay readable until the next frame; a fresh, zero-filled state is already clear.
    // Only the per-channel path sums into the CLDFB-domain buffers; the vector kernels and the
    // filter bank store every value of every (whole) frame, so there is nothing to clear.
    if (simdPath() == SIMD_PATH_PER_CHANNEL) {
        analyzerResetFrame(state);
    }
    const int words = state->numInputChannels * VELM_FRAME_SAMPLES;
    if (simdPath() != SIMD_PATH_PER_CHANNEL) {
        const AnalyzerLaneKernels *kernels =
            simdPath() == SIMD_PATH_AVX2 ? &analyzerLaneKernelsAvx2 : &analyzerLaneKernelsSse2;
        kernels->scaleSamples(state->pcmInBuffer, state->samplesIn, words);
    } else {
        for (int i = 0; i < words; i++) {
            state->samplesIn[i] = (float)state->pcmInBuffer[i] / VELM_PCM_SCALE;
        }
    }
    analyzerConvertInput(state);
    analyzerEstimateParameters(state);
    analyzerMakeTransport(state);
    analyzerFillMetadata(state, transportDefinition, channelAngle, channelDistance);
}
