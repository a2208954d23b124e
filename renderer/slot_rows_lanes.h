// The kernels of slot_rows.h, written once for the lane width of the object that includes this
// header (lane_vec.h: 4 in slot_rows.cpp, 8 in slot_rows_avx2.cpp). Each output value is the same
// products and sums in the same order at every width; the bands past the last whole lane block
// go one at a time. Internal linkage only: nothing built for AVX2 may be picked by the linker for
// the code that runs on any x86-64. For those two objects only.
#ifndef VELM_RENDERER_SLOT_ROWS_LANES_H
#define VELM_RENDERER_SLOT_ROWS_LANES_H

#include "lane_vec.h"
#include "slot_rows.h"

namespace
{

inline void smoothRow(float *out, const float *g)
{
    const int last = VELM_CLDFB_BANDS - 1;
    out[0] = 0.625f * g[0] + 0.375f * g[1];
    out[last] = 0.375f * g[last - 1] + 0.625f * g[last];
    const LaneVec quarter = laneSplat(0.25f);
    const LaneVec half = laneSplat(0.5f);
    int k = 1;
    for (; k + LANES <= last; k += LANES) {
        laneStore(out + k, quarter * laneLoad(g + k - 1) + half * laneLoad(g + k) +
                               quarter * laneLoad(g + k + 1));
    }
    for (; k < last; k++) {
        out[k] = 0.25f * g[k - 1] + 0.5f * g[k] + 0.25f * g[k + 1];
    }
}

inline void channelProducts(const SlotChannelRows *rows)
{
    float diffuse[VELM_CLDFB_BANDS];
    smoothRow(diffuse, rows->diffuseGains);
    for (int ch = 0; ch < rows->channels; ch++) {
        float direct[VELM_CLDFB_BANDS];
        smoothRow(direct, rows->directGains[ch]);
        const float *re = rows->protoRe[ch];
        const float *im = rows->protoIm[ch];
        int k = 0;
        for (; k + LANES <= VELM_CLDFB_BANDS; k += LANES) {
            const LaneVec r = laneLoad(re + k);
            const LaneVec i = laneLoad(im + k);
            const LaneVec g = laneLoad(direct + k);
            const LaneVec d = laneLoad(diffuse + k);
            laneStore(rows->directRe[ch] + k, g * r);
            laneStore(rows->directIm[ch] + k, g * i);
            laneStore(rows->diffuseRe[ch] + k, d * r);
            laneStore(rows->diffuseIm[ch] + k, d * i);
        }
        for (; k < VELM_CLDFB_BANDS; k++) {
            rows->directRe[ch][k] = direct[k] * re[k];
            rows->directIm[ch][k] = direct[k] * im[k];
            rows->diffuseRe[ch][k] = diffuse[k] * re[k];
            rows->diffuseIm[ch][k] = diffuse[k] * im[k];
        }
    }
}

}  // namespace

#endif
