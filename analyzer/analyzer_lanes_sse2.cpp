// The analyzer's batched kernels on 4 bands a vector, for any x86-64.
#define VELM_LANE_WIDTH 4  // lane_vec.h refuses any other width in this object
#include "analyzer_lanes.h"

#include "analyzer_kernels.h"

const AnalyzerLaneKernels analyzerLaneKernelsSse2 = {LANES,        filterCapsules, formSectors,
                                                     scaleSamples, setLanes,       bandSums};
