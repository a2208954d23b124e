// Overlap-add of one block into an accumulator, in one pass: the first hop sums go out, the rest
// move forward by hop as they are formed. Four samples at a time in the lanes (each sum the one
// add of the plain loop), the rest one by one.
#include "overlap_add.h"

#include <cstring>

#define VELM_LANE_WIDTH 4
#include "lane_vec.h"

void overlapAdd(float *overlap, const float *block, int size, int hop, float *out,
                OverlapOutput mode)
{
    int n = 0;
    if (mode == OVERLAP_WRITE) {
        for (; n + LANES <= hop; n += LANES) {
            laneStore(out + n, laneLoad(overlap + n) + laneLoad(block + n));
        }
        for (; n < hop; n++) {
            out[n] = overlap[n] + block[n];
        }
    } else {
        for (; n + LANES <= hop; n += LANES) {
            laneStore(out + n, laneLoad(out + n) + (laneLoad(overlap + n) + laneLoad(block + n)));
        }
        for (; n < hop; n++) {
            out[n] += overlap[n] + block[n];
        }
    }
    // Each sum lands hop places before the values it is read from, which are read first (a lane
    // block writes before it only where hop is at least its width).
    n = hop;
    if (hop >= LANES) {
        for (; n + LANES <= size; n += LANES) {
            laneStore(overlap + n - hop, laneLoad(overlap + n) + laneLoad(block + n));
        }
    }
    for (; n < size; n++) {
        overlap[n - hop] = overlap[n] + block[n];
    }
    memset(overlap + size - hop, 0, (size_t)hop * sizeof(float));
}
