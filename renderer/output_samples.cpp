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

// On the bits of the magnitudes, which order as their values do, NaN above infinity (the choices
// made on the bits as in sample_words.cpp): the failures and the NaNs among them counted in one
// pass, and only when a failure is not a NaN the largest magnitude in a second. The tallies are
// 32-bit lanes, so a chunk stays below 2^31 samples.
static const int32_t MAGNITUDE_MASK = 0x7fffffff;
static const int32_t ONE_BITS = 0x3f800000;       // 1.0f
static const int32_t INFINITY_BITS = 0x7f800000;  // NaN above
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
