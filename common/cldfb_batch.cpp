// Batched CLDFB frames: the channels split into groups of SIMD lanes, each group through the
// kernels of the chosen path (AVX2 groups of 8, with SSE2 groups of 4 for what is left, or SSE2
// groups only), the last few channels one at a time with their slots in the lanes, or channel
// by channel on the per-channel path.
#include "cldfb.h"

#include <cstddef>

#include "cldfb_internal.h"
#include "cldfb_lanes.h"
#include "simd.h"

// The kernel set for a group of the remaining channels: a group of at most 4 costs as much on 4
// lanes as on 8.
static const CldfbLaneKernels *kernelsFor(int32_t path, int32_t remaining)
{
    if (path == SIMD_PATH_AVX2 && remaining > cldfbLaneKernelsSse2.lanes)
        return &cldfbLaneKernelsAvx2;
    return &cldfbLaneKernelsSse2;
}

// Fewer remaining channels than this go one at a time with their slots in the lanes of the
// widest set: a group that leaves most of its lanes idle costs more per channel than the
// transposes the slot lanes add (measured by bench_cldfb: up to 5 channels on AVX2, 2 on SSE2).
static int32_t slotLanesBelow(int32_t path)
{
    return path == SIMD_PATH_AVX2 ? 6 : 3;
}

static const CldfbLaneKernels *widestKernels(int32_t path)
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
    for (int32_t c = 0; c < channelCount;) {
        if (channelCount - c < slotLanesBelow(path)) {
            widestKernels(path)->analyzeChannel(input + c, inputStride, realRows[c], imagRows[c],
                                                sampleCount, banks[c]);
            c++;
            continue;
        }
        const CldfbLaneKernels *kernels = kernelsFor(path, channelCount - c);
        const int32_t group = channelCount - c < kernels->lanes ? channelCount - c : kernels->lanes;
        kernels->analyzeGroup(input + c, inputStride, group, realRows + c, imagRows + c,
                              sampleCount, banks + c);
        c += group;
    }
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
    for (int32_t c = 0; c < channelCount;) {
        if (channelCount - c < slotLanesBelow(path)) {
            widestKernels(path)->synthesizeChannel(realRows[c], imagRows[c], outputs[c],
                                                   sampleCount, banks[c]);
            c++;
            continue;
        }
        const CldfbLaneKernels *kernels = kernelsFor(path, channelCount - c);
        const int32_t group = channelCount - c < kernels->lanes ? channelCount - c : kernels->lanes;
        kernels->synthesizeGroup(realRows + c, imagRows + c, outputs + c, group, sampleCount,
                                 banks + c);
        c += group;
    }
}
