// The analyzer's batched kernels of one instruction set (SSE2: 4 bands a vector, AVX2: 8), chosen
// in analyzer_input.cpp; open to the tests, which run both sets against each other.
#ifndef VELM_ANALYZER_ANALYZER_LANES_H
#define VELM_ANALYZER_ANALYZER_LANES_H

#include "analyzer.h"

// The first band of each vector of width bands over first .. end - 1 (end - first >= width) in
// turn: steps of width, the last vector ending at end, overlapping the one before where the count
// is not a multiple. The kernels store every value they form, so a band formed twice has the same
// bits.
static inline int analyzerNextVector(int k, int end, int width)
{
    return k + width > end - width && k + width < end ? end - width : k + width;
}

// Vectors of the four subframes' values of one band, for the estimation's tile sums.
typedef float SubframeLanes __attribute__((vector_size(4 * sizeof(float))));
static_assert(VELM_SUBFRAMES == 4, "one lane per subframe");
static_assert(VELM_CLDFB_BANDS % 4 == 0, "rows in blocks of four bands");

// The row tables of one set side by side by subframe: v[a][j][k] lane sf is band k of slot
// 4 sf + j of array a (the real parts of W, Y, Z, X, then their imaginary parts).
struct SetLanes {
    SubframeLanes v[2 * ANALYZER_FOA_CHANNELS][VELM_SLOTS_PER_SUBFRAME][VELM_CLDFB_BANDS];
};

// The sums of a tile (subframe sf, CLDFB bands first..end-1) of a four-component set W, Y, Z, X:
// energy[c] of re^2 + im^2 of component c and, with crosses, cross[i] of Re(W conj(c)) for
// c = X, Y, Z. Every sum adds its terms in the same order (slots, then bands). The sums of one
// tile run side by side as independent accumulators of one pass, and the four subframes' tiles
// of a band side by side in the lanes of a vector (on AVX2 those of two bands of equal width),
// each lane added and multiplied exactly as a float.
struct TileSums {
    float energy[ANALYZER_FOA_CHANNELS];  // W, Y, Z, X
    float cross[3];                       // x (W with X), y (W with Y), z (W with Z)
};

struct AnalyzerLaneKernels {
    int32_t lanes;  // bands per vector, 4 or 8
    // FOA, and with two directions HOA2 and the sector signals, from the capsule spectra (and the
    // gathered terms in the top termBands) for every band, overwriting them: the sums the
    // accumulating loops form into zeroed buffers, in the same order.
    void (*filterCapsules)(AnalyzerState *state);
    // The sector signals from the HOA2 signals, overwriting them.
    void (*formSectors)(AnalyzerState *state);
    // samples[i] = words[i] / 32767 for i < count.
    void (*scaleSamples)(const int16_t *words, float *samples, int count);
    // The rows re[c][slot], im[c][slot] (c = W, Y, Z, X) of a set, transposed into out: the same
    // values, moved.
    void (*setLanes)(float *const *const *re, float *const *const *im, SetLanes *out);
    // The tile sums sums[sf][b] of a set's lanes, the crosses only where asked for.
    void (*bandSums)(const SetLanes *set, bool crosses,
                     TileSums sums[VELM_SUBFRAMES][VELM_PARAM_BANDS]);
};

extern const AnalyzerLaneKernels analyzerLaneKernelsSse2;
// Runs only where simdHasAvx2().
extern const AnalyzerLaneKernels analyzerLaneKernelsAvx2;

#endif
