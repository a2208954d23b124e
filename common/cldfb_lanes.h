// The batched CLDFB kernels of one instruction set (SSE2: 4 lanes, AVX2: 8): a group of `lanes`
// channels, or one channel with its slots in the lanes; cldfb_batch.cpp splits the channels and
// picks the set.
#ifndef VELM_COMMON_CLDFB_LANES_H
#define VELM_COMMON_CLDFB_LANES_H

#include <cstdint>

#include "cldfb.h"

struct CldfbLaneKernels {
    int32_t lanes;  // channels per group, 4 or 8
    // cldfbAnalyzeFrames and cldfbSynthesizeFrames for exactly `lanes` channels.
    void (*analyzeGroup)(const float *input, int32_t inputStride, float *const *const *realRows,
                         float *const *const *imagRows, int32_t sampleCount,
                         CldfbBank *const *banks);
    void (*synthesizeGroup)(const float *const *const *realRows,
                            const float *const *const *imagRows, float *const *outputs,
                            int32_t sampleCount, CldfbBank *const *banks);
    // The channels left over from the groups, each with its slots in the lanes: the bits of
    // cldfbAnalyzeFrames for channelCount channels (fewer than lanes) and of cldfbSynthesizeFrame.
    void (*analyzeChannels)(const float *input, int32_t inputStride, int32_t channelCount,
                            float *const *const *realRows, float *const *const *imagRows,
                            int32_t sampleCount, CldfbBank *const *banks);
    void (*synthesizeChannel)(const float *const *realRows, const float *const *imagRows,
                              float *output, int32_t sampleCount, CldfbBank *bank);
};

extern const CldfbLaneKernels cldfbLaneKernelsSse2;
// Runs only where simdHasAvx2().
extern const CldfbLaneKernels cldfbLaneKernelsAvx2;

#endif
