// Fixed sizes of the signal layout that both programs share: frame, CLDFB grid, parameter tiling.
#ifndef VELM_COMMON_VELM_DEFS_H
#define VELM_COMMON_VELM_DEFS_H

#include <cstdint>

constexpr int VELM_SAMPLE_RATE = 48000;
constexpr int VELM_FRAME_SAMPLES = 960;  // samples per channel and 20 ms frame
constexpr int VELM_SLOTS = 16;           // CLDFB time slots per frame
constexpr int VELM_CLDFB_BANDS = 60;     // CLDFB bands of 400 Hz at 48 kHz
constexpr int VELM_SUBFRAMES = 4;        // subframe s covers slots 4s..4s+3
constexpr int VELM_SLOTS_PER_SUBFRAME = 4;
constexpr int VELM_PARAM_BANDS = 24;  // parameter bands, see velmBandEdges
constexpr int VELM_MAX_DIRECTIONS = 2;
constexpr float VELM_PCM_SCALE = 32767.0f;  // 16-bit sample = float x 32767, float = sample / 32767

// Parameter band b covers CLDFB bands velmBandEdges[b] .. velmBandEdges[b + 1] - 1.
extern const int velmBandEdges[VELM_PARAM_BANDS + 1];

#endif
