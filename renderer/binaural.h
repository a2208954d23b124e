// Binaural stage: each virtual loudspeaker's complete signal convolved with its two head-related
// impulse responses and summed per ear, by 512-point FFT convolution in 240-sample blocks.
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
constexpr int BINAURAL_RING = 1920;
// One frame reaches 3 x 240 + 512 = 1232 positions from the ring start.
static_assert(3 * BINAURAL_BLOCK + BINAURAL_FFT <= BINAURAL_RING, "ring length");

struct BinauralState {
    // Set-up table: written at set-up from "hrir.bin", read only afterwards.
    float hrirSpectra[BINAURAL_RESPONSES][BINAURAL_FFT];  // [2s + ear][packed bin]: 256 taps then
                                                          // 256 zeros, forward-transformed
    // Persistent state: zero at start, carried across frames, never reset.
    float earRing[BINAURAL_SPEAKERS][BINAURAL_EARS][BINAURAL_RING];  // [s][ear] overlap-add
    uint32_t earRingStart[BINAURAL_SPEAKERS][BINAURAL_EARS];  // next output position, 0 or 960
};

struct RendererState;

// Adds the two ear signals of the frame into binauralOut (zero on entry) from directTime and
// diffuseTime of the 16 virtual loudspeakers.
void binauralRender(RendererState *state);

#endif
