// The slot rows on 8 lanes where the CPU offers AVX2: the same steps as slot_rows.cpp's.
#include "slot_rows.h"

#define VELM_LANE_WIDTH 8
#include "slot_rows_lanes.h"

void slotRowSmoothAvx2(float *out, const float *in)
{
    smoothRow(out, in);
}

void slotChannelProductsAvx2(const SlotChannelRows *rows)
{
    channelProducts(rows);
}
