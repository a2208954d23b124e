// Output conversion with its failure count, and the report.
#include "output_samples.h"

#include <cmath>
#include <cstring>

#include "float_to_int.h"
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
// (no libm call, no rounding instruction), every choice made on the bits rather than by a float
// comparison, which the compiler would keep as a branch (comparisons can raise the invalid flag).
// The bits of a magnitude order as its value does, NaN above infinity. The magnitude is clamped
// first, to 32767 for a positive value and to 32768 for a negative one, where everything beyond
// rounds to the same saturated word, and a NaN to 0: the truncations that follow are then defined
// and the result fits 16 bits. Doubling is exact, and the integer part of 2a is twice that of a,
// plus one when the remainder of a is a half or more: so it less the integer part of a is a
// rounded with halves away from zero, as roundf does, for every float a (adding 0.5 before
// truncating is not: 0.49999997 + 0.5 rounds up to 1).
static const int32_t MAGNITUDE_MASK = 0x7fffffff;
static const int32_t ONE_BITS = 0x3f800000;             // 1.0f
static const int32_t POSITIVE_LIMIT_BITS = 0x46fffe00;  // 32767.0f
static const int32_t NEGATIVE_LIMIT_BITS = 0x47000000;  // 32768.0f
static const int32_t INFINITY_BITS = 0x7f800000;        // NaN above

static inline int16_t convertSample(float x)
{
    const float y = x * VELM_PCM_SCALE;
    int32_t bits;
    memcpy(&bits, &y, sizeof bits);
    const int32_t negative = bits >> 31;  // all ones or zero
    const int32_t magnitudeBits = bits & MAGNITUDE_MASK;
    const int32_t limit =
        POSITIVE_LIMIT_BITS + (negative & (NEGATIVE_LIMIT_BITS - POSITIVE_LIMIT_BITS));
    const int32_t over = magnitudeBits - limit;
    const int32_t notNan = ~((INFINITY_BITS - magnitudeBits) >> 31);
    const int32_t clampedBits = (limit + (over & (over >> 31))) & notNan;
    float clamped;
    memcpy(&clamped, &clampedBits, sizeof clamped);
    const int32_t whole = (int32_t)clamped;
    const int32_t rounded = (int32_t)(2.0f * clamped) - whole;
    return (int16_t)((rounded ^ negative) - negative);
}

void outputSamplesConvert(const float *x, size_t count, int16_t *words, size_t stride)
{
    for (size_t i = 0; i < count; i++) {
        words[i * stride] = convertSample(x[i]);
    }
}

// On the bits of the magnitudes, as above: the failures and the NaNs among them counted in one
// pass, and only when a failure is not a NaN the largest magnitude in a second. The tallies are
// 32-bit lanes, so a chunk stays below 2^31 samples.
static const size_t COUNT_CHUNK = (size_t)1 << 30;

static void tallyChunk(const float *x, size_t count, OverflowStats *stats)
{
    int32_t failed = 0;  // magnitude 1.0 or more, or NaN
    int32_t nans = 0;
    for (size_t i = 0; i < count; i++) {
        int32_t bits;
        memcpy(&bits, &x[i], sizeof bits);
        bits &= MAGNITUDE_MASK;
        failed += bits >= ONE_BITS ? 1 : 0;
        nans += bits > INFINITY_BITS ? 1 : 0;
    }
    stats->count += failed;
    stats->nanCount += nans;
    if (failed == nans) {
        return;
    }
    int32_t largest = 0;
    for (size_t i = 0; i < count; i++) {
        int32_t bits;
        memcpy(&bits, &x[i], sizeof bits);
        bits &= MAGNITUDE_MASK;
        const int32_t number = bits & ((bits - INFINITY_BITS - 1) >> 31);  // NaN as 0
        largest = number > largest ? number : largest;
    }
    float magnitude;
    memcpy(&magnitude, &largest, sizeof magnitude);
    if (magnitude > stats->largest) {
        stats->largest = magnitude;
    }
}

void outputSamplesCount(const float *x, size_t count, OverflowStats *stats)
{
    for (size_t start = 0; start < count; start += COUNT_CHUNK) {
        tallyChunk(x + start, count - start < COUNT_CHUNK ? count - start : COUNT_CHUNK, stats);
    }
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
