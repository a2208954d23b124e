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
static void filterCapsules(const AnalyzerState *state, const float *filterRe, const float *filterIm,
                           int channels, float *const *const *outRe, float *const *const *outIm)
{
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        for (int m = 0; m < ANALYZER_MICS; m++) {
            for (int c = 0; c < channels; c++) {
                const int index = (k * ANALYZER_MICS + m) * channels + c;
                const float hRe = filterRe[index];
                const float hIm = filterIm[index];
                for (int slot = 0; slot < VELM_SLOTS; slot++) {
                    const float xRe = state->micRe[m][slot][k];
                    const float xIm = state->micIm[m][slot][k];
                    outRe[c][slot][k] += xRe * hRe - xIm * hIm;
                    outIm[c][slot][k] += xIm * hRe + xRe * hIm;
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

// sector[l] += sum over HOA2 channels c of hoa2[c] x sectorWeights[c][l][sector].
static void makeSectors(AnalyzerState *state)
{
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            for (int l = 0; l < ANALYZER_FOA_CHANNELS; l++) {
                for (int c = 0; c < ANALYZER_HOA2_CHANNELS; c++) {
                    const float re = state->hoa2Re[c][slot][k];
                    const float im = state->hoa2Im[c][slot][k];
                    const float a = state->sectorWeights[c][l][0];
                    const float b = state->sectorWeights[c][l][1];
                    state->sectorARe[l][slot][k] += re * a;
                    state->sectorAIm[l][slot][k] += im * a;
                    state->sectorBRe[l][slot][k] += re * b;
                    state->sectorBIm[l][slot][k] += im * b;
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
