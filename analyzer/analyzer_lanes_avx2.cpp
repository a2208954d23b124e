// The analyzer's batched kernels on 8 bands a vector; this object is built with AVX2 (and without
// FMA) and runs only where the CPU offers AVX2.
#define VELM_LANE_WIDTH 8  // lane_vec.h refuses any other width in this object
#include "analyzer_lanes.h"

#include "analyzer_kernels.h"

const AnalyzerLaneKernels analyzerLaneKernelsAvx2 = {LANES,        filterCapsules, formSectors,
                                                     scaleSamples, setLanes,       bandSums};
