// Output conversion with its failure count, and the report.
#include "output_samples.h"

#include <cmath>
#include <cstring>

#include "float_to_int.h"
#include "renderer.h"
#include "velm_defs.h"

// A sample beyond full scale saturates: wrapping its low 16 bits would turn it into a full-scale
// click of the opposite sign. A NaN sample is written as 0 and counted: silence in place of a
// signal is a failed sample, not a quiet one.
int16_t outputSampleConvert(float x, OverflowStats *stats)
{
    const float magnitude = fabsf(x);
    if (magnitude >= 1.0f) {
        stats->count++;
        if (magnitude > stats->largest) {
            stats->largest = magnitude;
        }
    } else if (std::isnan(x)) {
        stats->count++;
        stats->nanCount++;
    }
    return floatToInt16Saturate(x * VELM_PCM_SCALE);
}

// The word of outputSampleConvert in steps that have vector forms at the baseline instruction set
// (no libm call, no rounding instruction), and with every choice made on the bits rather than by
// a float comparison, which the compiler would keep as a branch (comparisons can raise the
// invalid flag). The bits of a magnitude order as its value does; NaN lies above infinity. The
// magnitude is clamped to 32768 first, NaN with it: everything from 32767.5 on saturates alike,
// and the truncations that follow are defined. Doubling is exact, and the integer part of 2a is
// twice that of a, plus one when the remainder of a is a half or more: so it less the integer
// part of a is a rounded with halves away from zero, as roundf does, for every float a (adding
// 0.5 before truncating is not: 0.49999997 + 0.5 rounds up to 1). The clamped magnitude rounds to
// at most 32768, so only the top end saturates.
static const int32_t MAGNITUDE_MASK = 0x7fffffff;
static const int32_t ONE_BITS = 0x3f800000;       // 1.0f
static const int32_t CLAMP_BITS = 0x47000000;     // 32768.0f
static const int32_t INFINITY_BITS = 0x7f800000;  // NaN above

static inline int16_t convertSample(float x)
{
    const float y = x * VELM_PCM_SCALE;
    int32_t bits;
    memcpy(&bits, &y, sizeof bits);
    const int32_t magnitudeBits = bits & MAGNITUDE_MASK;
    const int32_t over = magnitudeBits - CLAMP_BITS;
    const int32_t clampedBits = CLAMP_BITS + (over & (over >> 31));
    float clamped;
    memcpy(&clamped, &clampedBits, sizeof clamped);
    const int32_t whole = (int32_t)clamped;
    const int32_t rounded = (int32_t)(2.0f * clamped) - whole;
    const int32_t signedValue = bits < 0 ? -rounded : rounded;
    const int32_t saturated = signedValue > 32767 ? 32767 : signedValue;
    return (int16_t)(magnitudeBits > INFINITY_BITS ? 0 : saturated);
}

void outputSamplesConvert(const float *x, int16_t *words, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        words[i] = convertSample(x[i]);
    }
}

// On the bits of the magnitudes, as above. The per-chunk tallies are 32-bit lanes, so a chunk
// stays below 2^31 samples.
static const size_t COUNT_CHUNK = (size_t)1 << 30;

struct ChunkTally {
    int32_t failed;   // magnitude 1.0 or more, or NaN
    int32_t nans;
    int32_t largest;  // bits of the largest magnitude that is not NaN
};

static ChunkTally tallyChunk(const float *x, size_t count)
{
    int32_t failed = 0;
    int32_t nans = 0;
    int32_t largest = 0;
    for (size_t i = 0; i < count; i++) {
        int32_t bits;
        memcpy(&bits, &x[i], sizeof bits);
        bits &= MAGNITUDE_MASK;
        const int32_t number = bits & ((bits - INFINITY_BITS - 1) >> 31);  // NaN as 0
        failed += bits >= ONE_BITS ? 1 : 0;
        nans += bits > INFINITY_BITS ? 1 : 0;
        largest = number > largest ? number : largest;
    }
    return {failed, nans, largest};
}

void outputSamplesCount(const float *x, size_t count, OverflowStats *stats)
{
    for (size_t start = 0; start < count; start += COUNT_CHUNK) {
        const size_t length = count - start < COUNT_CHUNK ? count - start : COUNT_CHUNK;
        const ChunkTally tally = tallyChunk(x + start, length);
        stats->count += tally.failed;
        stats->nanCount += tally.nans;
        if (tally.largest >= ONE_BITS) {
            float magnitude;
            memcpy(&magnitude, &tally.largest, sizeof magnitude);
            if (magnitude > stats->largest) {
                stats->largest = magnitude;
            }
        }
    }
}

// The float samples are interleaved first, then counted and converted in two passes over
// contiguous memory.
size_t outputSamplesFrame(RendererState *state, OverflowStats *stats)
{
    float samples[(RENDERER_MAX_CHANNELS + 1) * VELM_FRAME_SAMPLES];  // [n][output ch]
    size_t count;
    if (state->outputMode == OUTPUT_BINAURAL) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            samples[2 * n] = state->binauralOut[0][n];
            samples[2 * n + 1] = state->binauralOut[1][n];
        }
        count = 2 * VELM_FRAME_SAMPLES;
    } else {
        const int stride = state->numRenderChannels + 1;
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            float *frame = samples + n * stride;
            frame[3] = 0.0f;  // output channel 3 (LFE) stays silent
            for (int k = 0; k < state->numRenderChannels; k++) {
                frame[k < 3 ? k : k + 1] = state->directTime[k][n] + state->diffuseTime[k][n];
            }
        }
        count = (size_t)stride * VELM_FRAME_SAMPLES;
    }
    outputSamplesCount(samples, count, stats);
    outputSamplesConvert(samples, state->pcmOutBuffer, count);
    return count;
}

void outputSampleReport(const OverflowStats *stats, FILE *out)
{
    if (stats->count <= 0) {
        return;
    }
    fputs("Warning!\n", out);
    fputs("Output signal overflowed.\n", out);
    fprintf(out, "Overflow count: %ld\n", (long)stats->count);
    fprintf(out, "Max overflowed value: %f\n", stats->largest);
    if (stats->nanCount > 0) {
        fprintf(out, "Of these, not a number (written as 0): %ld\n", (long)stats->nanCount);
    }
}
