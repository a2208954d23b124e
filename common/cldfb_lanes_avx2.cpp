// The batched CLDFB kernels on 8 lanes; this object is built with AVX2 (and without FMA) and runs
// only where the CPU offers AVX2.
#define VELM_LANE_WIDTH 8  // lane_vec.h refuses any other width in this object
#include "cldfb_lanes.h"

#include "cldfb_kernels.h"

const CldfbLaneKernels cldfbLaneKernelsAvx2 = {LANES, analyzeGroup, synthesizeGroup,
                                               analyzeChannelsSlots, synthesizeChannelSlots};
