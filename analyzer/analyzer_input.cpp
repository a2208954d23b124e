// Input conversion: one CLDFB analysis per analysed channel, then Eigenmike capsules to FOA (and
// HOA2) through the per-band conversion filters, and HOA2 to the two sector signals.
#include "analyzer.h"

#include <cstring>

// Deinterleaves channel c of samplesIn and analyses it with bank cldfb[c] into the 16 rows.
static void analyzeChannel(AnalyzerState *state, int c, float *const *re, float *const *im)
{
    float channel[VELM_FRAME_SAMPLES];
    const int stride = state->numInputChannels;
    for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
        channel[n] = state->samplesIn[n * stride + c];
    }
    cldfbAnalyzeFrame(channel, re, im, VELM_FRAME_SAMPLES, state->cldfb[c]);
}

static void analyzeIntoArray(AnalyzerState *state, int c, float (*re)[VELM_CLDFB_BANDS],
                             float (*im)[VELM_CLDFB_BANDS])
{
    float *reRows[VELM_SLOTS];
    float *imRows[VELM_SLOTS];
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        reRows[slot] = re[slot];
        imRows[slot] = im[slot];
    }
    analyzeChannel(state, c, reRows, imRows);
}

// out[c] += sum over m of mic[m] x H[k][m][c] (plain complex product), per band and slot.
// channels is 4 or 9; outRe/outIm address [channels][16][60] through row pointers or arrays.
// The microphones are the outer loop, so every output value sums them in the order 0..31; the
// band is the inner loop, contiguous in the signal rows, with the filter column of (m, c)
// gathered once from its [k][m][c] layout.
static void filterCapsules(const AnalyzerState *state, const float *filterRe, const float *filterIm,
                           int channels, float *const *const *outRe, float *const *const *outIm)
{
    for (int m = 0; m < ANALYZER_MICS; m++) {
        for (int c = 0; c < channels; c++) {
            float hRe[VELM_CLDFB_BANDS];
            float hIm[VELM_CLDFB_BANDS];
            for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
                const int index = (k * ANALYZER_MICS + m) * channels + c;
                hRe[k] = filterRe[index];
                hIm[k] = filterIm[index];
            }
            for (int slot = 0; slot < VELM_SLOTS; slot++) {
                const float *xRe = state->micRe[m][slot];
                const float *xIm = state->micIm[m][slot];
                float *yRe = outRe[c][slot];
                float *yIm = outIm[c][slot];
                for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
                    yRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
                    yIm[k] += xIm[k] * hRe[k] + xRe[k] * hIm[k];
                }
            }
        }
    }
}

// Row-pointer views of the inline HOA2 arrays, so that one filter loop serves FOA and HOA2.
struct Hoa2Rows {
    float *re[ANALYZER_HOA2_CHANNELS][VELM_SLOTS];
    float *im[ANALYZER_HOA2_CHANNELS][VELM_SLOTS];
    float *const *reTable[ANALYZER_HOA2_CHANNELS];
    float *const *imTable[ANALYZER_HOA2_CHANNELS];
};

static void hoa2Rows(AnalyzerState *state, Hoa2Rows *rows)
{
    for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            rows->re[c][slot] = state->hoa2Re[c][slot];
            rows->im[c][slot] = state->hoa2Im[c][slot];
        }
        rows->reTable[c] = rows->re[c];
        rows->imTable[c] = rows->im[c];
    }
}

// sector[l] += sum over HOA2 channels c of hoa2[c] x sectorWeights[c][l][sector], summed over c
// in order for every value; the band is the inner, contiguous loop.
static void makeSectors(AnalyzerState *state)
{
    for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
        for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
            const float a = state->sectorWeights[c][l][0];
            const float b = state->sectorWeights[c][l][1];
            for (int slot = 0; slot < VELM_SLOTS; slot++) {
                const float *xRe = state->hoa2Re[c][slot];
                const float *xIm = state->hoa2Im[c][slot];
                float *aRe = state->sectorARe[l][slot];
                float *aIm = state->sectorAIm[l][slot];
                float *bRe = state->sectorBRe[l][slot];
                float *bIm = state->sectorBIm[l][slot];
                for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
                    aRe[k] += xRe[k] * a;
                    aIm[k] += xIm[k] * a;
                    bRe[k] += xRe[k] * b;
                    bIm[k] += xIm[k] * b;
                }
            }
        }
    }
}

void analyzerConvertInput(AnalyzerState *state)
{
    const int format = state->inputFormat;
    if (format == FORMAT_EIGEN || format == FORMAT_EIGENEXT) {
        for (int m = 0; m < ANALYZER_MICS; m++) {
            analyzeIntoArray(state, m, state->micRe[m], state->micIm[m]);
        }
        filterCapsules(state, &state->foaFilterRe[0][0][0], &state->foaFilterIm[0][0][0],
                       ANALYZER_FOA_CHANNELS, state->foaRe, state->foaIm);
        if (state->twoDirections == 1) {
            Hoa2Rows rows;
            hoa2Rows(state, &rows);
            filterCapsules(state, &state->hoa2FilterRe[0][0][0], &state->hoa2FilterIm[0][0][0],
                           ANALYZER_HOA2_CHANNELS, rows.reTable, rows.imTable);
            makeSectors(state);
        }
        return;
    }
    const bool hoa2 = format == FORMAT_HOA2 || format == FORMAT_HOA2EXT;
    const int analysed = hoa2 ? ANALYZER_HOA2_CHANNELS : ANALYZER_FOA_CHANNELS;
    for (int c = 0; c < analysed; c++) {
        if (hoa2) {
            analyzeIntoArray(state, c, state->hoa2Re[c], state->hoa2Im[c]);
        } else {
            analyzeChannel(state, c, state->foaRe[c], state->foaIm[c]);
        }
    }
    if (hoa2) {
        for (int c = 0; c < ANALYZER_FOA_CHANNELS; c++) {
            for (int slot = 0; slot < VELM_SLOTS; slot++) {
                memcpy(state->foaRe[c][slot], state->hoa2Re[c][slot],
                       sizeof state->hoa2Re[c][slot]);
                memcpy(state->foaIm[c][slot], state->hoa2Im[c][slot],
                       sizeof state->hoa2Im[c][slot]);
            }
        }
        if (state->twoDirections == 1) {
            makeSectors(state);
        }
    }
}
