// CLDFB table sets (generated in cldfb_tables.cpp) and their lookup by band count; shared by the
// bank's sources and the tests.
#ifndef VELM_COMMON_CLDFB_INTERNAL_H
#define VELM_COMMON_CLDFB_INTERNAL_H

#include <cstdint>

#include "cldfb.h"

constexpr int CLDFB_TABLE_SET_COUNT = 7;  // band counts 10, 16, 20, 30, 32, 40, 60
constexpr int CLDFB_MAX_BANDS = 60;       // sizes the per-slot scratch on the stack

// The constant tables of one band count M.
struct CldfbTableSet {
    int32_t bandCount;           // M
    const float *prototype;      // [10 M] P[n] = h[n] (-1)^floor(n / 2M), oldest sample first
    const float *analysisRotRe;  // [M/2] sqrt(80/M) exp(-i pi (k + 1/8) / M)
    const float *analysisRotIm;
    const float *synthesisRotRe;  // [M/2] exp(-i pi (k + 1/8) / M) / sqrt(80)
    const float *synthesisRotIm;
};

extern const CldfbTableSet cldfbTableSets[CLDFB_TABLE_SET_COUNT];

// The table set of bandCount, or null when there is none.
const CldfbTableSet *cldfbFindTables(int32_t bandCount);

// (re + i im) x (rotRe + i rotIm), the complex product of the pre- and post-rotations.
static inline void cldfbRotate(float re, float im, float rotRe, float rotIm, float *outRe,
                               float *outIm)
{
    *outRe = re * rotRe - im * rotIm;
    *outIm = re * rotIm + im * rotRe;
}

// Samples taken or given by one frame call (a negative count is the whole frame, counts beyond
// it are clipped to it) and the number of slots that call processes.
static inline void cldfbFrameCounts(const CldfbBank *bank, int32_t sampleCount, int32_t *count,
                                    int32_t *slots)
{
    const int32_t M = bank->bandCount;
    const int32_t frame = bank->slotCount * M;
    *count = sampleCount < 0 || sampleCount > frame ? frame : sampleCount;
    *slots = sampleCount < 0 ? bank->slotCount : (*count + M - 1) / M;
}

// Unscaled forward DFT, in place, of the M/2 interleaved complex values of one slot;
// M = 30 takes the 15-point module, which the general transform does not offer.
void cldfbTransformHalf(float *data, int32_t length);

#endif
