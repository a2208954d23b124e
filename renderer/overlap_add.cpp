// Overlap-add of one block into an accumulator, in one pass: the first hop sums go out, the rest
// move forward by hop as they are formed.
#include "overlap_add.h"

#include <cstring>

void overlapAdd(float *overlap, const float *block, int size, int hop, float *out,
                OverlapOutput mode)
{
    if (mode == OVERLAP_WRITE) {
        for (int n = 0; n < hop; n++) {
            out[n] = overlap[n] + block[n];
        }
    } else {
        for (int n = 0; n < hop; n++) {
            out[n] += overlap[n] + block[n];
        }
    }
    // Each sum lands hop places before the values it is read from, which are read first.
    for (int n = hop; n < size; n++) {
        overlap[n - hop] = overlap[n] + block[n];
    }
    memset(overlap + size - hop, 0, (size_t)hop * sizeof(float));
}
