// The batched CLDFB kernels on 4 lanes, for any x86-64.
#define VELM_LANE_WIDTH 4  // lane_vec.h refuses any other width in this object
#include "cldfb_lanes.h"

#include "cldfb_kernels.h"

const CldfbLaneKernels cldfbLaneKernelsSse2 = {LANES, analyzeGroup, synthesizeGroup,
                                               analyzeChannelsSlots, synthesizeChannelSlots};
