// The batched CLDFB kernels on 4 lanes, for any x86-64.
#include "cldfb_lanes.h"

#include "cldfb_kernels.h"

const CldfbLaneKernels cldfbLaneKernelsSse2 = {LANES, analyzeGroup, synthesizeGroup,
                                                 analyzeChannelSlots, synthesizeChannelSlots};
