// Binaural stage: per virtual loudspeaker and ear, FFT convolution of 240-sample blocks with the
// HRIR spectrum and overlap-add into the loudspeaker's ring, then the rings summed per ear.
#include "binaural.h"

#include <cstring>

#include "fft.h"
#include "renderer.h"

// Adds the 512 samples of one block's convolution into ring from position start on.
static void addToRing(float *ring, uint32_t start, const float *samples)
{
    uint32_t at = start % BINAURAL_RING;
    for (int n = 0; n < BINAURAL_FFT; n++) {
        ring[at] += samples[n];
        at = at + 1 == BINAURAL_RING ? 0 : at + 1;
    }
}

void binauralRender(RendererState *state)
{
    BinauralState *binaural = state->binaural;
    for (int s = 0; s < state->numRenderChannels; s++) {
        const uint32_t startLeft = binaural->earRingStart[s][0];
        const uint32_t startRight = binaural->earRingStart[s][1];
        for (int q = 0; q < VELM_FRAME_SAMPLES / BINAURAL_BLOCK; q++) {
            // The direct and the decorrelated diffuse parts enter with equal weight.
            float block[BINAURAL_FFT];
            const float *direct = state->directTime[s] + BINAURAL_BLOCK * q;
            const float *diffuse = state->diffuseTime[s] + BINAURAL_BLOCK * q;
            for (int n = 0; n < BINAURAL_BLOCK; n++) {
                block[n] = direct[n] + diffuse[n];
            }
            memset(block + BINAURAL_BLOCK, 0, (BINAURAL_FFT - BINAURAL_BLOCK) * sizeof(float));
            realFftForward(block, BINAURAL_FFT, BINAURAL_FFT_LOG2);
            float left[BINAURAL_FFT];
            float right[BINAURAL_FFT];
            realFftPackedProduct(left, block, binaural->hrirSpectra[2 * s], BINAURAL_FFT);
            realFftPackedProduct(right, block, binaural->hrirSpectra[2 * s + 1], BINAURAL_FFT);
            realFftInverse(left, BINAURAL_FFT, BINAURAL_FFT_LOG2);
            realFftInverse(right, BINAURAL_FFT, BINAURAL_FFT_LOG2);
            addToRing(binaural->earRing[s][0], startLeft + (uint32_t)(BINAURAL_BLOCK * q), left);
            addToRing(binaural->earRing[s][1], startRight + (uint32_t)(BINAURAL_BLOCK * q), right);
        }
        for (int ear = 0; ear < BINAURAL_EARS; ear++) {
            float *ring = binaural->earRing[s][ear];
            uint32_t at = binaural->earRingStart[s][ear];
            for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
                state->binauralOut[ear][n] += ring[at];
                ring[at] = 0.0f;
                at = at + 1 == BINAURAL_RING ? 0 : at + 1;
            }
            binaural->earRingStart[s][ear] = at;
        }
    }
}
