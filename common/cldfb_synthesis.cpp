// CLDFB synthesis: 16 slots of M complex band values back to samples, by two M/2-point complex
// transforms, a 2M-value unfold and a windowed overlap-add into a 10 M accumulator.
#include "cldfb.h"

#include <cstring>

#include "cldfb_internal.h"

// One slot into the accumulator acc[0 .. 10 M - 1], whose top M values are then final.
static void synthesizeSlot(const CldfbBank *bank, const float *re, const float *im, float *acc)
{
    const int32_t M = bank->bandCount;
    const int32_t half = M / 2;
    const float *P = bank->prototype;
    const float *rotRe = bank->synthesisRotRe;
    const float *rotIm = bank->synthesisRotIm;
    float b[CLDFB_MAX_BANDS];  // [M/2] complex, interleaved re, im
    float e[CLDFB_MAX_BANDS];
    float u[CLDFB_MAX_BANDS];
    float q[CLDFB_MAX_BANDS];
    float v[2 * CLDFB_MAX_BANDS];

    for (int32_t k = 0; k < half; k++) {
        const float bRe = re[2 * k], bIm = re[M - 1 - 2 * k];
        const float eRe = -im[2 * k], eIm = im[M - 1 - 2 * k];
        cldfbRotate(bRe, bIm, rotRe[k], rotIm[k], &b[2 * k], &b[2 * k + 1]);
        cldfbRotate(eRe, eIm, rotRe[k], rotIm[k], &e[2 * k], &e[2 * k + 1]);
    }
    cldfbTransformHalf(b, half);
    cldfbTransformHalf(e, half);
    for (int32_t k = 0; k < half; k++) {
        float zRe, zIm, yRe, yIm;
        cldfbRotate(b[2 * k], b[2 * k + 1], rotRe[k], rotIm[k], &zRe, &zIm);
        cldfbRotate(e[2 * k], e[2 * k + 1], rotRe[k], rotIm[k], &yRe, &yIm);
        u[2 * k] = zRe;
        u[M - 1 - 2 * k] = -zIm;
        q[2 * k] = -yIm;
        q[M - 1 - 2 * k] = yRe;
    }
    // vr[r] = v[2M - 1 - r]: v reversed, so that the overlap-add runs forward in both arrays.
    float *vr = v;
    for (int32_t n = 0; n < half; n++)
        vr[2 * M - 1 - n] = u[half - 1 - n] - q[half - 1 - n];
    for (int32_t n = half; n < 3 * half; n++)
        vr[2 * M - 1 - n] = u[n - half] + q[n - half];
    for (int32_t n = 3 * half; n < 2 * M; n++)
        vr[2 * M - 1 - n] = q[5 * half - 1 - n] - u[5 * half - 1 - n];
    for (int32_t j = 0; j < 5; j++) {
        float *a = acc + 2 * M * j;
        const float *p = P + 2 * M * j;
        for (int32_t r = 0; r < 2 * M; r++)
            a[r] += vr[r] * p[r];
    }
}

void cldfbSynthesizeFrame(const float *const *realRows, const float *const *imagRows, float *output,
                          int32_t sampleCount, CldfbBank *bank)
{
    const int32_t M = bank->bandCount;
    const int32_t frame = bank->slotCount * M;
    int32_t count, slots;
    cldfbFrameCounts(bank, sampleCount, &count, &slots);
    float *state = bank->state;

    // The accumulator sits at state[w .. w + 10 M - 1] and moves down by M per slot, so nothing is
    // shifted inside a frame; it starts at the top and, after 16 slots, ends at position 0.
    memmove(state + frame, state, (size_t)(10 * M) * sizeof(float));
    int32_t w = frame;
    for (int32_t t = 0; t < slots; t++) {
        float *acc = state + w;
        synthesizeSlot(bank, realRows[t], imagRows[t], acc);
        for (int32_t j = 0; j < M; j++)
            output[t * M + j] = acc[10 * M - 1 - j];
        w -= M;
        memset(state + w, 0, (size_t)M * sizeof(float));
    }
    // After a partial frame the accumulator ends at (16 - S) M; moving it back to position 0,
    // where the next call takes it from, keeps the output continuous across the partial frame.
    if (w != 0)
        memmove(state, state + w, (size_t)(10 * M) * sizeof(float));
}
