// Overlap-add of one block into an accumulator.
#include "overlap_add.h"

#include <cstring>

void overlapAdd(float *overlap, const float *block, int size, int hop, float *out,
                OverlapOutput mode)
{
    for (int n = 0; n < size; n++) {
        overlap[n] += block[n];
    }
    if (mode == OVERLAP_WRITE) {
        memcpy(out, overlap, (size_t)hop * sizeof(float));
    } else {
        for (int n = 0; n < hop; n++) {
            out[n] += overlap[n];
        }
    }
    memmove(overlap, overlap + hop, (size_t)(size - hop) * sizeof(float));
    memset(overlap + size - hop, 0, (size_t)hop * sizeof(float));
}
