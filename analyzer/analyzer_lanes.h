// The analyzer's batched kernels of one instruction set (SSE2: 4 bands a vector, AVX2: 8), chosen
// in analyzer_input.cpp; open to the tests, which run both sets against each other.
#ifndef VELM_ANALYZER_ANALYZER_LANES_H
#define VELM_ANALYZER_ANALYZER_LANES_H

#include "analyzer.h"

struct AnalyzerLaneKernels {
    int32_t lanes;  // bands per vector, 4 or 8
    // FOA, and with two directions HOA2 and the sector signals, from the capsule spectra for the
    // CLDFB bands first .. end - 1 (a multiple of lanes), overwriting them: the sums the
    // accumulating loops form into zeroed buffers, in the same order.
    void (*filterCapsules)(AnalyzerState *state, int first, int end);
    // The sector signals from the HOA2 signals for bands first .. end - 1, overwriting them.
    void (*formSectors)(AnalyzerState *state, int first, int end);
};

extern const AnalyzerLaneKernels analyzerLaneKernelsSse2;
// Runs only where simdHasAvx2().
extern const AnalyzerLaneKernels analyzerLaneKernelsAvx2;

#endif
