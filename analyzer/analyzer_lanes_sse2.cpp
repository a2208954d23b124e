// The analyzer's batched kernels on 4 bands a vector, for any x86-64.
#include "analyzer_lanes.h"

#include "analyzer_kernels.h"

const AnalyzerLaneKernels analyzerLaneKernelsSse2 = {LANES, filterCapsules, formSectors};
