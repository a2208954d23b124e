// The filter bank at every band count on any input: a frame analysed with a sample count equals
// the frame analysed whole with the missing samples silent; a frame synthesised in several calls
// of allowed sample counts equals the frame synthesised in one; the calls that follow agree too.
// Bounded input keeps every value finite and comes back delayed by M samples.
#include <cmath>
#include <cstring>

#include "cldfb.h"
#include "fuzz_support.h"

namespace
{

const int RATES[] = {8000, 12800, 16000, 24000, 25600, 32000, 48000};  // 10 .. 60 bands
const int MAX_FRAME = 960;
const int FRAMES = 2;

struct Rows {
    float re[16][60];
    float im[16][60];
    float *reRows[16];
    float *imRows[16];
};

void pointRows(Rows *rows, int M)
{
    for (int t = 0; t < 16; t++) {
        rows->reRows[t] = &rows->re[0][0] + t * M;
        rows->imRows[t] = &rows->im[0][0] + t * M;
    }
}

CldfbBank *openBank(int kind, int rate)
{
    CldfbBank *bank = nullptr;
    FUZZ_CHECK(cldfbOpen(&bank, kind, rate) == 0 && bank != nullptr, "cldfbOpen %d", rate);
    return bank;
}

bool sameBits(const float *a, const float *b, int n)
{
    return memcmp(a, b, (size_t)n * 4) == 0;
}

float floatOf(uint32_t bits)
{
    float x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes bytes = {data, size, 0};
    const uint8_t setting = fuzzByte(&bytes);
    const int rate = RATES[(setting & 7) % 7];
    const bool rawFloats = (setting & 0x40) != 0;  // any bits, else 16-bit samples / 32768
    const bool rowsFromInput = (setting & 0x80) != 0;
    const int M = (int)lroundf((float)rate / 800.0f);
    const int frame = 16 * M;
    const int partialCount = fuzzWord(&bytes) % (frame + 1);
    int splits[16];  // sample counts of the synthesis calls of frame 0
    for (int i = 0; i < 16; i++) {
        splits[i] = 1 + fuzzWord(&bytes) % frame;
    }

    static float input[FRAMES][MAX_FRAME];
    float peak = 0.0f;
    for (int f = 0; f < FRAMES; f++) {
        for (int n = 0; n < frame; n++) {
            input[f][n] =
                rawFloats ? floatOf(fuzzBits(&bytes)) : (float)(int16_t)fuzzWord(&bytes) / 32768.0f;
            peak = fmaxf(peak, fabsf(input[f][n]));
        }
    }

    // Analysis: whole frames; and frame 0 with a sample count against frame 0 cut to it.
    static Rows whole[FRAMES], partial[FRAMES], padded[FRAMES];
    CldfbBank *a = openBank(CLDFB_ANALYSIS, rate);
    CldfbBank *b = openBank(CLDFB_ANALYSIS, rate);
    CldfbBank *c = openBank(CLDFB_ANALYSIS, rate);
    static float cut[MAX_FRAME];
    memset(cut, 0, sizeof cut);
    memcpy(cut, input[0], (size_t)partialCount * sizeof(float));
    for (int f = 0; f < FRAMES; f++) {
        pointRows(&whole[f], M);
        pointRows(&partial[f], M);
        pointRows(&padded[f], M);
        cldfbAnalyzeFrame(input[f], whole[f].reRows, whole[f].imRows, -1, a);
        cldfbAnalyzeFrame(f == 0 ? input[0] : input[f], partial[f].reRows, partial[f].imRows,
                          f == 0 ? partialCount : frame, b);
        cldfbAnalyzeFrame(f == 0 ? cut : input[f], padded[f].reRows, padded[f].imRows, frame, c);
        const int rowsWritten = f == 0 ? (partialCount + M - 1) / M : 16;
        for (int t = 0; t < rowsWritten; t++) {
            FUZZ_CHECK(sameBits(partial[f].reRows[t], padded[f].reRows[t], M) &&
                           sameBits(partial[f].imRows[t], padded[f].imRows[t], M),
                       "frame %d slot %d: %d samples differ from the cut frame", f, t,
                       partialCount);
        }
    }
    cldfbClose(&a);
    cldfbClose(&b);
    cldfbClose(&c);

    // Synthesis of the analysed (or raw) rows: frame 0 in calls of the given sample counts, then
    // frame 1 whole, against both frames whole.
    static Rows synthesisRows[FRAMES];
    for (int f = 0; f < FRAMES; f++) {
        pointRows(&synthesisRows[f], M);
        for (int t = 0; t < 16; t++) {
            for (int k = 0; k < M; k++) {
                synthesisRows[f].reRows[t][k] =
                    rowsFromInput ? input[f][(t * M + k) % frame] : whole[f].reRows[t][k];
                synthesisRows[f].imRows[t][k] =
                    rowsFromInput ? input[1 - f][(t * M + k) % frame] : whole[f].imRows[t][k];
            }
        }
    }
    static float once[FRAMES][MAX_FRAME], split[FRAMES][MAX_FRAME];
    CldfbBank *s1 = openBank(CLDFB_SYNTHESIS, rate);
    CldfbBank *s2 = openBank(CLDFB_SYNTHESIS, rate);
    for (int f = 0; f < FRAMES; f++) {
        const float *const *re = synthesisRows[f].reRows;
        const float *const *im = synthesisRows[f].imRows;
        cldfbSynthesizeFrame(re, im, once[f], frame, s1);
        if (f == 0) {
            int slot = 0;
            for (int i = 0; slot < 16; i++) {
                const int count = i < 16 ? splits[i] : frame;
                const int slots = (count + M - 1) / M > 16 - slot ? 16 - slot : (count + M - 1) / M;
                cldfbSynthesizeFrame(re + slot, im + slot, split[f] + slot * M,
                                     slots == 16 - slot ? (16 - slot) * M : count, s2);
                slot += slots;
            }
        } else {
            cldfbSynthesizeFrame(re, im, split[f], -1, s2);
        }
        FUZZ_CHECK(sameBits(once[f], split[f], frame), "frame %d: split synthesis differs", f);
    }
    cldfbClose(&s1);
    cldfbClose(&s2);

    if (!rawFloats) {
        // |x| <= 1: finite everywhere, and the round trip is the input M samples later.
        for (int f = 0; f < FRAMES; f++) {
            for (int t = 0; t < 16; t++) {
                for (int k = 0; k < M; k++) {
                    FUZZ_CHECK(std::isfinite(whole[f].reRows[t][k]) &&
                                   std::isfinite(whole[f].imRows[t][k]),
                               "frame %d slot %d band %d not finite", f, t, k);
                }
            }
        }
        if (!rowsFromInput) {
            for (int n = M; n < FRAMES * frame; n++) {
                const float y = once[n / frame][n % frame];
                const float x = input[(n - M) / frame][(n - M) % frame];
                FUZZ_CHECK(fabsf(y - x) <= 2e-5f * (peak + 1e-3f),
                           "sample %d: %g comes back as %g (peak %g)", n, x, y, peak);
            }
        }
    }
    return 0;
}
