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

void outputSamplesAddTally(const SampleTally *tally, OverflowStats *stats)
{
    stats->count += tally->failed;
    stats->nanCount += tally->nans;
    // The largest number is 1.0 or more exactly when a failed sample is a number.
    if (tally->largestBits >= 0x3f800000) {
        float magnitude;
        memcpy(&magnitude, &tally->largestBits, sizeof magnitude);
        if (magnitude > stats->largest) {
            stats->largest = magnitude;
        }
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
