// Binaural stage: per 240-sample block, the spectrum of every virtual loudspeaker's signal times
// its two HRIR spectra, summed per ear, one inverse transform per ear, overlap-added. Summing
// before the inverse transform gives the same ear signals as transforming every loudspeaker's
// products back on its own, within rounding, with 8 inverse transforms a frame instead of 128.
#include "binaural.h"

#include <cstring>

#include "fft.h"
#include "renderer.h"

void binauralRender(RendererState *state)
{
    BinauralState *binaural = state->binaural;
    for (int q = 0; q < VELM_FRAME_SAMPLES / BINAURAL_BLOCK; q++) {
        const int speakers = state->numRenderChannels;
        float blocks[BINAURAL_SPEAKERS][BINAURAL_FFT];
        const float *spectra[BINAURAL_SPEAKERS];
        for (int s = 0; s < speakers; s++) {
            // The direct and the decorrelated diffuse parts enter with equal weight.
            float *block = blocks[s];
            const float *direct = state->directTime[s] + BINAURAL_BLOCK * q;
            const float *diffuse = state->diffuseTime[s] + BINAURAL_BLOCK * q;
            for (int n = 0; n < BINAURAL_BLOCK; n++) {
                block[n] = direct[n] + diffuse[n];
            }
            memset(block + BINAURAL_BLOCK, 0, (BINAURAL_FFT - BINAURAL_BLOCK) * sizeof(float));
            realFftForward(block, BINAURAL_FFT, BINAURAL_FFT_LOG2);
            spectra[s] = block;
        }
        // Per ear, the products of the loudspeakers in order, added to zero.
        float ears[BINAURAL_EARS][BINAURAL_FFT];
        memset(ears, 0, sizeof ears);
        for (int ear = 0; ear < BINAURAL_EARS; ear++) {
            const float *hrirs[BINAURAL_SPEAKERS];
            for (int s = 0; s < speakers; s++) {
                hrirs[s] = binaural->hrirSpectra[2 * s + ear];
            }
            realFftPackedProductsAdd(ears[ear], spectra, hrirs, speakers, BINAURAL_FFT);
        }
        for (int ear = 0; ear < BINAURAL_EARS; ear++) {
            realFftInverse(ears[ear], BINAURAL_FFT, BINAURAL_FFT_LOG2);
            // All 512 samples go in; past the 495 of the linear convolution they carry only
            // rounding.
            float *overlap = binaural->overlap[ear];
            for (int n = 0; n < BINAURAL_FFT; n++) {
                overlap[n] += ears[ear][n];
            }
            float *out = state->binauralOut[ear] + BINAURAL_BLOCK * q;
            for (int n = 0; n < BINAURAL_BLOCK; n++) {
                out[n] += overlap[n];
            }
            memmove(overlap, overlap + BINAURAL_BLOCK,
                    (BINAURAL_FFT - BINAURAL_BLOCK) * sizeof(float));
            memset(overlap + BINAURAL_FFT - BINAURAL_BLOCK, 0, BINAURAL_BLOCK * sizeof(float));
        }
    }
}
