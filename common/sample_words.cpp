// Float samples to 16-bit words in a loop with vector forms at the baseline instruction set.
#include "sample_words.h"

#include <cstring>

#include "velm_defs.h"

// The word of floatToInt16Saturate(x * 32767) in steps that have vector forms at the baseline
// instruction set (no libm call, no rounding instruction), every choice made on the bits rather
// than by a float comparison, which the compiler would keep as a branch (comparisons can raise the
// invalid flag). The bits of a magnitude order as its value does, NaN above infinity. The magnitude
// is clamped first, to 32767 for a positive value and to 32768 for a negative one, where everything
// beyond rounds to the same saturated word, and a NaN to 0: the truncations that follow are then
// defined and the result fits 16 bits. Doubling is exact, and the integer part of 2a is twice that
// of a, plus one when the remainder of a is a half or more: so it less the integer part of a is a
// rounded with halves away from zero, as roundf does, for every float a (adding 0.5 before
// truncating is not: 0.49999997 + 0.5 rounds up to 1).
static const int32_t MAGNITUDE_MASK = 0x7fffffff;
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
