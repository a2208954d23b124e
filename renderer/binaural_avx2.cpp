// The diffuse filters' fold on four lanes where the CPU offers AVX2: the same sums as
// binaural.cpp's.
#include "binaural.h"

#define FOLD_LANES 4
#include "binaural_fold_lanes.h"

void binauralFoldBlockAvx2(double *out, const double *deco, const float *h, int first, int last)
{
    foldBlockLanes(out, deco, h, first, last);
}
