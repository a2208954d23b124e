// Binaural stage: each virtual loudspeaker's complete signal convolved with its two head-related
// impulse responses and summed per ear, by 512-point FFT convolution in 240-sample blocks. The
// products of all loudspeakers are summed per ear before one inverse transform per ear and block.
// The diffuse part takes a shorter road: loudspeakers that share a prototype get the same diffuse
// signal, so their decorrelators and HRIRs fold, at set-up, into one filter per prototype and ear.
#ifndef VELM_RENDERER_BINAURAL_H
#define VELM_RENDERER_BINAURAL_H

#include <cstdint>

#include "data_file.h"
#include "decorrelator.h"
#include "velm_defs.h"

constexpr int BINAURAL_SPEAKERS = 16;
constexpr int BINAURAL_EARS = 2;                         // 0 left (first output channel), 1 right
constexpr int BINAURAL_RESPONSES = DATA_HRIR_RESPONSES;  // 32, response 2s + ear
constexpr int BINAURAL_TAPS = DATA_HRIR_TAPS;            // 256
constexpr int BINAURAL_FFT = 512;
constexpr int BINAURAL_FFT_LOG2 = 9;
constexpr int BINAURAL_BLOCK = 240;  // four blocks per frame
constexpr int BINAURAL_FRAME_BLOCKS = VELM_FRAME_SAMPLES / BINAURAL_BLOCK;
// Floats of one spectrum in product layout (fft.h).
constexpr int BINAURAL_ROW = fftProductRow(BINAURAL_FFT);
constexpr int BINAURAL_PROTOTYPES = 3;
static_assert(BINAURAL_BLOCK + BINAURAL_TAPS - 1 <= BINAURAL_FFT, "no circular wrap");
static_assert(DECORRELATOR_TAPS + BINAURAL_TAPS - 1 <=
                  DECORRELATOR_PARTITIONS * DECORRELATOR_PARTITION,
              "a folded diffuse filter fits the decorrelators' partitions");

struct BinauralState {
    // Set-up tables: written at set-up from "hrir.bin" and the decorrelators, read only afterwards.
    float hrirTaps[BINAURAL_RESPONSES][BINAURAL_TAPS];  // [2s + ear][tap] as in the file
                                                        // (non-finite values as 0)
    float hrirSpectra[BINAURAL_EARS][BINAURAL_ROW / FFT_PRODUCT_BLOCK][BINAURAL_SPEAKERS]
                     [FFT_PRODUCT_BLOCK];
    // ^ [ear][block of the product layout][s][float]: HRIR 2s + ear, 256 taps then 256 zeros,
    //   forward-transformed; the loudspeakers interleaved block by block (one stream an ear)
    float diffuseSpectra[BINAURAL_PROTOTYPES][BINAURAL_EARS][DECORRELATOR_ROW / FFT_PRODUCT_BLOCK]
                        [DECORRELATOR_PARTITIONS][FFT_PRODUCT_BLOCK];
    // ^ [prototype][ear][block of the product layout][partition][float]: the sum over the
    //   loudspeakers s of the prototype of HRIR 2s + ear convolved with decorrelator s (3839
    //   taps), cut into partitions of 480 taps and transformed and interleaved as the
    //   decorrelators are

    // Scratch of binauralRender, rewritten every frame.
    float speakerSpectra[BINAURAL_FRAME_BLOCKS][BINAURAL_ROW / FFT_PRODUCT_BLOCK][BINAURAL_SPEAKERS]
                        [FFT_PRODUCT_BLOCK];
    // ^ [block][block of the product layout][loudspeaker][float]: the spectra of the
    //   loudspeakers' blocks, interleaved as the HRIRs are

    // Persistent state: zero at start, carried across frames, never reset.
    float overlap[BINAURAL_EARS][BINAURAL_FFT];  // [ear][n] overlap-add accumulator of the direct
                                                 // ear signal, n = 0 the next output sample
    float diffuseBlocks[BINAURAL_PROTOTYPES][DECORRELATOR_PARTITIONS][DECORRELATOR_ROW];
    // ^ [prototype][block j mod 8][product layout]: spectra of the prototype's last eight diffuse
    // blocks
    float diffuseOverlap[BINAURAL_EARS][DECORRELATOR_FFT];  // [ear][n] the same for the diffuse
                                                            // ear signal
    uint32_t diffuseBlockCount;                             // diffuse blocks so far, modulo 2^32
};

// Fills hrirTaps and hrirSpectra from "hrir.bin" in folder (data_folder.h; null: the working
// directory); a missing or short file, or taps beyond -16 to 16, fails. Values that are not finite
// are taken as 0.
bool binauralLoad(BinauralState *binaural, const DataFolder *folder, Status *status);

// Folds the loaded decorrelators and HRIRs into the diffuse filters of the prototypes, for a
// transport of transportMode (0 mono: all loudspeakers share prototype 0; 1 stereo).
// Fails only when its scratch memory cannot be reserved.
bool binauralFoldDiffuse(BinauralState *binaural, const DecorrelatorState *decorrelator,
                         int32_t transportMode, Status *status);

// Output taps binauralFoldDiffuse sums at a time, and that step where the CPU offers AVX2 (chosen
// by binauralFoldDiffuse): out[i] += h[t] deco[i - t] for i < BINAURAL_FOLD_BLOCK, by ascending t
// from first to last.
constexpr int BINAURAL_FOLD_BLOCK = 16;
void binauralFoldBlockAvx2(double *out, const double *deco, const float *h, int first, int last);

// Adds the two ear signals of the frame into out (zero on entry; [ear][n]) from the direct and
// the decorrelated diffuse signals of the 16 virtual loudspeakers ([loudspeaker][n]).
void binauralRender(BinauralState *binaural, const float (*direct)[VELM_FRAME_SAMPLES],
                    const float (*diffuse)[VELM_FRAME_SAMPLES], float (*out)[VELM_FRAME_SAMPLES]);

// Adds the diffuse ear signals of the frame into out ([ear][n]) from the block spectra of the
// prototypes' undecorrelated diffuse signals (those not used are ignored).
void binauralRenderDiffuse(BinauralState *binaural,
                           const float spectra[BINAURAL_PROTOTYPES][2][DECORRELATOR_FFT],
                           const bool used[BINAURAL_PROTOTYPES], float (*out)[VELM_FRAME_SAMPLES]);

#endif
