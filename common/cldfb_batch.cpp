// Batched CLDFB frames: the channels split into full groups of SIMD lanes, each group through the
// kernels of the chosen path (AVX2 groups of 8 or SSE2 groups of 4), the channels left over one at
// a time with their slots in the lanes, or channel by channel on the per-channel path.
#include "cldfb.h"

#include <cstddef>

#include "cldfb_internal.h"
#include "cldfb_lanes.h"
#include "simd.h"

// Channels too few to fill a group go one at a time with their slots in the lanes: a group that
// leaves lanes idle costs more per channel than the transposes the slot lanes add (by instruction
// count up to 7 channels of 8 on AVX2 and 3 of 4 on SSE2; bench_cldfb: 6 channels of synthesis
// 2.5 us per channel-frame in a group of 8, 1.9 one at a time).
static const CldfbLaneKernels *laneKernels(int32_t path)
{
    return path == SIMD_PATH_AVX2 ? &cldfbLaneKernelsAvx2 : &cldfbLaneKernelsSse2;
}

void cldfbAnalyzeFrames(const float *input, int32_t inputStride, int32_t channelCount,
                        float *const *const *realRows, float *const *const *imagRows,
                        int32_t sampleCount, CldfbBank *const *banks)
{
    const int32_t path = simdPath();
    if (path == SIMD_PATH_PER_CHANNEL) {
        for (int32_t c = 0; c < channelCount; c++) {
            int32_t count, slots;
            cldfbFrameCounts(banks[c], sampleCount, &count, &slots);
            float channel[16 * CLDFB_MAX_BANDS];
            for (int32_t n = 0; n < count; n++)
                channel[n] = input[(size_t)n * inputStride + c];
            cldfbAnalyzeFrame(channel, realRows[c], imagRows[c], sampleCount, banks[c]);
        }
        return;
    }
    const CldfbLaneKernels *kernels = laneKernels(path);
    int32_t c = 0;
    for (; c + kernels->lanes <= channelCount; c += kernels->lanes)
        kernels->analyzeGroup(input + c, inputStride, realRows + c, imagRows + c, sampleCount,
                              banks + c);
    if (c < channelCount)
        kernels->analyzeChannels(input + c, inputStride, channelCount - c, realRows + c,
                                 imagRows + c, sampleCount, banks + c);
}

void cldfbSynthesizeFrames(const float *const *const *realRows, const float *const *const *imagRows,
                           float *const *outputs, int32_t channelCount, int32_t sampleCount,
                           CldfbBank *const *banks)
{
    const int32_t path = simdPath();
    if (path == SIMD_PATH_PER_CHANNEL) {
        for (int32_t c = 0; c < channelCount; c++)
            cldfbSynthesizeFrame(realRows[c], imagRows[c], outputs[c], sampleCount, banks[c]);
        return;
    }
    const CldfbLaneKernels *kernels = laneKernels(path);
    int32_t c = 0;
    for (; c + kernels->lanes <= channelCount; c += kernels->lanes)
        kernels->synthesizeGroup(realRows + c, imagRows + c, outputs + c, sampleCount, banks + c);
    for (; c < channelCount; c++)
        kernels->synthesizeChannel(realRows[c], imagRows[c], outputs[c], sampleCount, banks[c]);
}
