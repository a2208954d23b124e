// Float samples to 16-bit words in SSE2 steps (the baseline instruction set), interleaved.
#include "sample_words.h"

#include <emmintrin.h>

#include <cstring>

#include "velm_defs.h"

// The word of floatToInt16Saturate(x * 32767), for the samples past the last whole vector, in
// integer steps (no libm call, no rounding instruction), every choice made on the bits rather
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

// Per-lane counts of the failing samples and the NaNs among them (negated: the comparisons'
// all-ones masks add up), in 32-bit lanes.
struct TallyLanes {
    __m128i failed;
    __m128i nans;
};

static const int32_t ONE_BITS = 0x3f800000;  // 1.0f

// The counts of four samples; returns the mask of those that failed and are numbers.
static inline __m128i tallyFour(__m128 x, TallyLanes *tally)
{
    const __m128i bits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(MAGNITUDE_MASK));
    const __m128i failed = _mm_cmpgt_epi32(bits, _mm_set1_epi32(ONE_BITS - 1));
    const __m128i nan = _mm_cmpgt_epi32(bits, _mm_set1_epi32(INFINITY_BITS));
    tally->failed = _mm_add_epi32(tally->failed, failed);
    tally->nans = _mm_add_epi32(tally->nans, nan);
    return _mm_andnot_si128(nan, failed);
}

// The largest magnitude that is a number among count samples (summed with their addends).
static void tallyLargest(const float *x, const float *add, int32_t count, SampleTally *tally)
{
    for (int32_t i = 0; i < count; i++) {
        const float v = add == nullptr ? x[i] : x[i] + add[i];
        int32_t bits;
        memcpy(&bits, &v, sizeof bits);
        bits &= MAGNITUDE_MASK;
        if (bits <= INFINITY_BITS && bits > tally->largestBits)
            tally->largestBits = bits;
    }
}

// The words of the 8 samples from x on (plus those from add on, when add is not null), as
// convertSample gives them, in SSE2 steps, and their tally (the largest magnitude looked for only
// where a sample failed, which is rare): a NaN product masked to 0, the product clamped to
// -32768 .. 32767 (minps and maxps have no branches and raise nothing on the numbers left),
// rounded as trunc(2y) - trunc(y), which is the rounding of the magnitude above with the sign kept
// (truncation is odd), and packed without saturating (every value already fits 16 bits).
static inline __m128i convertEight(const float *x, const float *add, TallyLanes *lanes,
                                   SampleTally *tally)
{
    const __m128 scale = _mm_set1_ps(VELM_PCM_SCALE);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    __m128i words[2];
    __m128i failedNumbers = _mm_setzero_si128();
    for (int h = 0; h < 2; h++) {
        __m128 v = _mm_loadu_ps(x + 4 * h);
        if (add != nullptr)
            v = _mm_add_ps(v, _mm_loadu_ps(add + 4 * h));
        failedNumbers = _mm_or_si128(failedNumbers, tallyFour(v, lanes));
        __m128 y = _mm_mul_ps(v, scale);
        y = _mm_and_ps(y, _mm_cmpord_ps(y, y));
        y = _mm_min_ps(_mm_max_ps(y, low), high);
        words[h] = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(y, y)), _mm_cvttps_epi32(y));
    }
    if (_mm_movemask_epi8(failedNumbers) != 0)
        tallyLargest(x, add, 8, tally);
    return _mm_packs_epi32(words[0], words[1]);
}

// The sample at n of a row (its addend's added), its word, and its tally, one at a time.
static inline int16_t convertOne(const float *row, const float *add, size_t n, SampleTally *tally)
{
    const float x = add == nullptr ? row[n] : row[n] + add[n];
    int32_t bits;
    memcpy(&bits, &x, sizeof bits);
    bits &= MAGNITUDE_MASK;
    tally->failed += bits >= ONE_BITS ? 1 : 0;
    const bool nan = bits > INFINITY_BITS;
    tally->nans += nan ? 1 : 0;
    if (!nan && bits > tally->largestBits)
        tally->largestBits = bits;
    return convertSample(x);
}

static inline void storeWords32(int16_t *p, __m128i v)
{
    const int32_t pair = _mm_cvtsi128_si32(v);
    memcpy(p, &pair, sizeof pair);
}

// The rows go in groups of 8, 4, 2 or 1; 8 samples of a group's rows are converted in registers
// and moved into their places by 16-bit transposes, every output word stored once, so that a frame
// of 6 or 12 channels takes a few vector stores per sample rather than a 2-byte store per word.
// words[n * stride + r] for the group's rows r < rows and n < count.
static void interleaveGroup(const float *const *rows, const float *const *adds, int32_t group,
                            size_t count, int16_t *words, size_t stride, SampleTally *tally)
{
    TallyLanes lanes = {_mm_setzero_si128(), _mm_setzero_si128()};
    size_t n = 0;
    for (; group > 1 && n + 8 <= count; n += 8) {
        __m128i a[8];
        for (int32_t r = 0; r < group; r++)
            a[r] = rows[r] == nullptr
                       ? _mm_setzero_si128()
                       : convertEight(rows[r] + n, adds[r] ? adds[r] + n : nullptr, &lanes, tally);
        int16_t *out = words + n * stride;
        if (group == 8) {
            const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
            const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
            const __m128i t4 = _mm_unpacklo_epi16(a[4], a[5]), t5 = _mm_unpackhi_epi16(a[4], a[5]);
            const __m128i t6 = _mm_unpacklo_epi16(a[6], a[7]), t7 = _mm_unpackhi_epi16(a[6], a[7]);
            const __m128i u[8] = {_mm_unpacklo_epi32(t0, t2), _mm_unpacklo_epi32(t4, t6),
                                  _mm_unpackhi_epi32(t0, t2), _mm_unpackhi_epi32(t4, t6),
                                  _mm_unpacklo_epi32(t1, t3), _mm_unpacklo_epi32(t5, t7),
                                  _mm_unpackhi_epi32(t1, t3), _mm_unpackhi_epi32(t5, t7)};
            for (size_t i = 0; i < 4; i++) {
                _mm_storeu_si128((__m128i *)(out + (2 * i) * stride),
                                 _mm_unpacklo_epi64(u[2 * i], u[2 * i + 1]));
                _mm_storeu_si128((__m128i *)(out + (2 * i + 1) * stride),
                                 _mm_unpackhi_epi64(u[2 * i], u[2 * i + 1]));
            }
        } else if (group == 4) {
            const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
            const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
            const __m128i u[4] = {_mm_unpacklo_epi32(t0, t2), _mm_unpackhi_epi32(t0, t2),
                                  _mm_unpacklo_epi32(t1, t3), _mm_unpackhi_epi32(t1, t3)};
            for (size_t i = 0; i < 4; i++) {
                _mm_storel_epi64((__m128i *)(out + (2 * i) * stride), u[i]);
                _mm_storel_epi64((__m128i *)(out + (2 * i + 1) * stride),
                                 _mm_unpackhi_epi64(u[i], u[i]));
            }
        } else {
            const __m128i t[2] = {_mm_unpacklo_epi16(a[0], a[1]), _mm_unpackhi_epi16(a[0], a[1])};
            if (stride == 2) {
                _mm_storeu_si128((__m128i *)out, t[0]);
                _mm_storeu_si128((__m128i *)(out + 8), t[1]);
            } else {
                for (size_t h = 0; h < 2; h++) {
                    int16_t *quad = out + 4 * h * stride;
                    storeWords32(quad, t[h]);
                    storeWords32(quad + stride, _mm_shuffle_epi32(t[h], 0x55));
                    storeWords32(quad + 2 * stride, _mm_shuffle_epi32(t[h], 0xaa));
                    storeWords32(quad + 3 * stride, _mm_shuffle_epi32(t[h], 0xff));
                }
            }
        }
    }
    if (group == 1 && stride == 1 && rows[0] != nullptr)
        for (; n + 8 <= count; n += 8)
            _mm_storeu_si128(
                (__m128i *)(words + n),
                convertEight(rows[0] + n, adds[0] ? adds[0] + n : nullptr, &lanes, tally));
    int32_t failed[4], nans[4];
    _mm_storeu_si128((__m128i *)failed, lanes.failed);
    _mm_storeu_si128((__m128i *)nans, lanes.nans);
    for (int i = 0; i < 4; i++) {
        tally->failed -= failed[i];
        tally->nans -= nans[i];
    }
    for (; n < count; n++)
        for (int32_t r = 0; r < group; r++)
            words[n * stride + r] = rows[r] == nullptr ? 0 : convertOne(rows[r], adds[r], n, tally);
}

// The tallies of a group's lanes stay below 2^31 when no call holds more than INTERLEAVE_CHUNK
// samples of a row.
static const size_t INTERLEAVE_CHUNK = (size_t)1 << 24;

void outputSamplesInterleave(const float *const *rows, const float *const *addends,
                             int32_t rowCount, size_t count, int16_t *words, SampleTally *tally)
{
    const float *none[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SampleTally unused = {0, 0, 0};
    SampleTally *counts = tally == nullptr ? &unused : tally;
    for (size_t start = 0; start < count; start += INTERLEAVE_CHUNK) {
        const size_t length = count - start < INTERLEAVE_CHUNK ? count - start : INTERLEAVE_CHUNK;
        const float *rowStarts[8];
        const float *addStarts[8];
        for (int32_t first = 0; first < rowCount;) {
            const int32_t left = rowCount - first;
            const int32_t group = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
            const float *const *adds = addends == nullptr ? none : addends + first;
            for (int32_t r = 0; r < group; r++) {
                rowStarts[r] = rows[first + r] == nullptr ? nullptr : rows[first + r] + start;
                addStarts[r] = adds[r] == nullptr ? nullptr : adds[r] + start;
            }
            interleaveGroup(rowStarts, addStarts, group, length,
                            words + start * (size_t)rowCount + first, (size_t)rowCount, counts);
            first += group;
        }
    }
}
