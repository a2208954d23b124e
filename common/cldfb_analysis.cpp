// CLDFB analysis: one frame of samples into 16 slots of M complex band values, by folding the
// windowed history to 2M values and modulating them with two M/2-point complex transforms.
#include "cldfb.h"

#include <cstring>

#include "cldfb_internal.h"

// One slot: window w holds the 10 M newest samples, oldest first.
static void analyzeSlot(const CldfbBank *bank, const float *w, float *re, float *im)
{
    const int32_t M = bank->bandCount;
    const int32_t half = M / 2;
    const int32_t quarter = (M + 3) / 4;  // ceil(M / 4): where the gather pattern switches
    const float *P = bank->prototype;
    const float *rotRe = bank->analysisRotRe;
    const float *rotIm = bank->analysisRotIm;
    float fold[2 * CLDFB_MAX_BANDS];
    float c[CLDFB_MAX_BANDS];  // [M/2] complex, interleaved re, im
    float d[CLDFB_MAX_BANDS];

    // Negated sum of the five windowed samples at offset r in each block of 2M; the block sign of
    // P already carries the modulation's alternation.
    for (int32_t r = 0; r < 2 * M; r++) {
        float acc = 0.0f;
        for (int32_t j = 0; j < 5; j++)
            acc += P[2 * M * j + r] * w[2 * M * j + r];
        fold[r] = -acc;
    }
    for (int32_t k = 0; k < half; k++) {
        float cRe, cIm, dRe, dIm;
        if (k < quarter) {
            const float u1 = fold[3 * half - 2 * k - 1], u2 = fold[3 * half + 2 * k];
            const float u3 = fold[half + 2 * k], u4 = fold[half - 2 * k - 1];
            cRe = u1 - u2;
            cIm = -u3 - u4;
            dRe = u1 + u2;
            dIm = u3 - u4;
        } else {
            const float u1 = fold[3 * half - 2 * k - 1], u2 = fold[2 * k - half];
            const float u3 = fold[5 * half - 2 * k - 1], u4 = fold[half + 2 * k];
            cRe = u1 + u2;
            cIm = u3 - u4;
            dRe = u1 - u2;
            dIm = u3 + u4;
        }
        cldfbRotate(cRe, cIm, rotRe[k], rotIm[k], &c[2 * k], &c[2 * k + 1]);
        cldfbRotate(dRe, dIm, rotRe[k], rotIm[k], &d[2 * k], &d[2 * k + 1]);
    }
    cldfbTransformHalf(c, half);
    cldfbTransformHalf(d, half);
    for (int32_t k = 0; k < half; k++) {
        cldfbRotate(c[2 * k], c[2 * k + 1], rotRe[k], rotIm[k], &re[M - 1 - 2 * k], &re[2 * k]);
        cldfbRotate(d[2 * k], d[2 * k + 1], rotRe[k], rotIm[k], &im[2 * k], &im[M - 1 - 2 * k]);
    }
}

void cldfbAnalyzeFrame(const float *input, float *const *realRows, float *const *imagRows,
                       int32_t sampleCount, CldfbBank *bank)
{
    const int32_t M = bank->bandCount;
    const int32_t frame = bank->slotCount * M;
    int32_t count, slots;
    cldfbFrameCounts(bank, sampleCount, &count, &slots);
    float *state = bank->state;

    // state: 9 M samples of history, then this frame; samples not given count as silence, also
    // for the history of the next call.
    memmove(state, state + frame, (size_t)(9 * M) * sizeof(float));
    memcpy(state + 9 * M, input, (size_t)count * sizeof(float));
    memset(state + 9 * M + count, 0, (size_t)(frame - count) * sizeof(float));
    for (int32_t t = 0; t < slots; t++)
        analyzeSlot(bank, state + t * M, realRows[t], imagRows[t]);
}
