// The per-slot rows of the parametric rendering that run over all CLDFB bands: the three-tap
// smoothing of gain rows across the bands and every channel's direct and diffuse signals as the
// products of its smoothed gains with its prototype. Lane by lane the float operations of the
// band-by-band form, so that every path gives the same bits: 4 lanes on any x86-64, 8 where the
// CPU offers AVX2 (slotRows* pick it).
#ifndef VELM_RENDERER_SLOT_ROWS_H
#define VELM_RENDERER_SLOT_ROWS_H

#include "output_layout.h"
#include "velm_defs.h"

// The rendered channels of one slot: each channel's gain row before the smoothing across bands,
// the diffuse gain row all channels share, each channel's prototype (real and imaginary parts,
// compensated where the transport asks for it) and its four output rows; rows of
// VELM_CLDFB_BANDS floats.
struct SlotChannelRows {
    int channels;
    const float *directGains[LAYOUT_MAX_CHANNELS];
    const float *diffuseGains;
    const float *protoRe[LAYOUT_MAX_CHANNELS];
    const float *protoIm[LAYOUT_MAX_CHANNELS];
    float *directRe[LAYOUT_MAX_CHANNELS];
    float *directIm[LAYOUT_MAX_CHANNELS];
    float *diffuseRe[LAYOUT_MAX_CHANNELS];
    float *diffuseIm[LAYOUT_MAX_CHANNELS];
};

// out = in smoothed across the bands: 0.25, 0.5, 0.25 of the band below, the band and the band
// above, at the edges 0.625 of the band and 0.375 of its neighbour.
void slotRowSmooth(float *out, const float *in);
void slotRowSmoothAvx2(float *out, const float *in);

// direct = smoothed direct gain * prototype, diffuse = smoothed diffuse gain * prototype.
void slotChannelProducts(const SlotChannelRows *rows);
void slotChannelProductsAvx2(const SlotChannelRows *rows);

#endif
