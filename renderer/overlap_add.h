// Overlap-add of FFT-convolution blocks: each inverse-transformed block is added into an
// accumulator whose first hop samples are then complete, moved out, and shifted away.
#ifndef VELM_RENDERER_OVERLAP_ADD_H
#define VELM_RENDERER_OVERLAP_ADD_H

enum OverlapOutput {
    OVERLAP_WRITE = 0,  // the hop samples replace out
    OVERLAP_ADD = 1,    // the hop samples are added to out
};

// Adds block (size samples, all of them: past the linear convolution they carry only rounding)
// into overlap ([n], n = 0 the next output sample, size samples), puts overlap's first hop samples
// into out as mode says, and shifts overlap by hop with zeros behind.
void overlapAdd(float *overlap, const float *block, int size, int hop, float *out,
                OverlapOutput mode);

#endif
