// The slot rows on 4 lanes, and the choice of the AVX2 object's 8 where the CPU offers them.
#include "slot_rows.h"

#include "simd.h"

#define VELM_LANE_WIDTH 4
#include "slot_rows_lanes.h"

void slotRowSmooth(float *out, const float *in)
{
    if (simdPath() == SIMD_PATH_AVX2) {
        slotRowSmoothAvx2(out, in);
        return;
    }
    smoothRow(out, in);
}

void slotChannelProducts(const SlotChannelRows *rows)
{
    if (simdPath() == SIMD_PATH_AVX2) {
        slotChannelProductsAvx2(rows);
        return;
    }
    channelProducts(rows);
}
