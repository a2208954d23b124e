// Binaural stage: each virtual loudspeaker's complete signal convolved with its two head-related
// impulse responses and summed per ear, by 512-point FFT convolution in 240-sample blocks. The
// products of all loudspeakers are summed per ear before one inverse transform per ear and block.
#ifndef VELM_RENDERER_BINAURAL_H
#define VELM_RENDERER_BINAURAL_H

#include <cstdint>

#include "data_file.h"

constexpr int BINAURAL_SPEAKERS = 16;
constexpr int BINAURAL_EARS = 2;                   // 0 left (first output channel), 1 right
constexpr int BINAURAL_RESPONSES = DATA_HRIR_RESPONSES;  // 32, response 2s + ear
constexpr int BINAURAL_TAPS = DATA_HRIR_TAPS;      // 256
constexpr int BINAURAL_FFT = 512;
constexpr int BINAURAL_FFT_LOG2 = 9;
constexpr int BINAURAL_BLOCK = 240;                // four blocks per frame
static_assert(BINAURAL_BLOCK + BINAURAL_TAPS - 1 <= BINAURAL_FFT, "no circular wrap");

struct BinauralState {
    // Set-up table: written at set-up from "hrir.bin", read only afterwards.
    float hrirSpectra[BINAURAL_RESPONSES][BINAURAL_FFT];  // [2s + ear][packed bin]: 256 taps then
                                                          // 256 zeros, forward-transformed
    // Persistent state: zero at start, carried across frames, never reset.
    float overlap[BINAURAL_EARS][BINAURAL_FFT];  // [ear][n] overlap-add accumulator of the ear
                                                 // signal, n = 0 the next output sample
};

struct RendererState;

// Adds the two ear signals of the frame into binauralOut (zero on entry) from directTime and
// diffuseTime of the 16 virtual loudspeakers.
void binauralRender(RendererState *state);

#endif
