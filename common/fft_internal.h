// Internals of the FFTs shared by their sources and the tests: the generated twiddle and
// reordering tables of the real FFT, and the 15-point complex module.
#ifndef VELM_COMMON_FFT_INTERNAL_H
#define VELM_COMMON_FFT_INTERNAL_H

#include <cstdint>

constexpr int FFT_SINE_TABLE_SIZE = 641;  // angles 0 .. 3 pi / 4 + pi / 2 in steps of 2 pi / 1024
constexpr int FFT_BIT_REVERSE_TABLE_SIZE = 256;  // 8-bit indices
constexpr int FFT_COSINE_OFFSET = 256;           // cos(2 pi i / 1024) = fftSineTable[i + 256]
constexpr int FFT_MAX_LENGTH = 1024;             // the longest real transform the table serves

// fftSineTable[i] = sin(2 pi i / 1024) rounded to float, i = 0..640; entries 0 and 512 exactly 0.
extern const float fftSineTable[FFT_SINE_TABLE_SIZE];
// fftBitReverseTable[i] = i with its 8 bits in reverse order.
extern const int16_t fftBitReverseTable[FFT_BIT_REVERSE_TABLE_SIZE];

// Position of input sample i after the bit-reversed reordering of log2Length bits (3..10),
// taken from the 8-bit table: longer indices reverse their low and high bytes separately.
static inline int fftReversedIndex(int i, int log2Length)
{
    if (log2Length <= 8) {
        return fftBitReverseTable[i] >> (8 - log2Length);
    }
    return (fftBitReverseTable[i & 255] << (log2Length - 8)) |
           (fftBitReverseTable[i >> 8] >> (16 - log2Length));
}

// The twiddles of the real FFTs' vector loops, copied out of the sine table into one row per
// length m = 32 .. 1024 (a forward step's group length, an inverse split step's block length) in
// the order the loops read them, so that the lanes come with one load instead of a gather. The
// row of m starts at m / 4 and holds j = 0 .. m / 4 - 1 (the triple angles up to j = m / 8).
struct FftTwiddleRows {
    float cos[FFT_MAX_LENGTH / 2];   // [m / 4 + j] cos(2 pi j / m)
    float sin[FFT_MAX_LENGTH / 2];   // [m / 4 + j] sin(2 pi j / m)
    float cos3[FFT_MAX_LENGTH / 2];  // [m / 4 + j] cos(2 pi 3 j / m)
    float sin3[FFT_MAX_LENGTH / 2];  // [m / 4 + j] sin(2 pi 3 j / m)
};
extern const FftTwiddleRows fftTwiddleRows;

// The longer steps of the real FFTs on the lanes of fft_real_avx2.cpp (eight: it runs only where
// the CPU offers AVX2), the four-lane loops of fft_real.cpp widened, the same operations on every
// value. The butterflies (corners excluded) of the forward step of group length m = 64 .. n on
// all n / m groups of data.
void fftForwardButterfliesAvx2(float *data, int n, int m);
// The forward transform's reordering and steps of group length 2 .. 32 on groups of length 32,
// one per lane (n from 256 on), from row[k], the samples k n / 32 .. (k + 1) n / 32 - 1, into
// data; padded, only rows 0 .. 15 are read, the rest being zero.
void fftForwardLeavesAvx2(float *data, const float *const *row, int n, int log2Length, bool padded);
// The forward steps of group lengths m and 2m (m from 64 on, 2m <= n) in one pass, their corners
// and the bin m/4 of step 2m excepted: the butterflies of step m on both halves of each group of
// 2m, then those of step 2m that read them.
void fftForwardStepPairAvx2(float *data, int n, int m);
// The inverse's last blocks (count of them, of length 32 or 64, at the offsets at in data) a
// group of lanes at a time into out while at least five are left; returns how many it did.
int fftLeafGroupsAvx2(const float *data, float *out, const int16_t *at, int count, int length);
// The inverse's bit-reversed reordering and 1/N scale of copy into data, a group of lanes of
// output groups of eight at a time (n from 64 on).
void fftReorderScaleAvx2(const float *copy, float *data, int n, int log2Length, float scale);
// How the AVX2 inverse of 512 or 1024 points finishes its last blocks (lengths 64 and 32, left
// once every longer block is split) and reorders them straight from the lanes: the blocks go in
// groups of eight, one per lane, and each output group of eight samples (a row) takes its lanes
// from at most two of those groups, permuted and blended, instead of the blocks being written
// back and read again in bit-reversed order. Rows come in runs of 32 that read the same groups.
constexpr int FFT_LEAF_PLAN_GROUPS = 4;  // 11 blocks of 64 and 10 of 32 at 1024 points
constexpr int FFT_LEAF_PLAN_RUNS = 4;    // 1024 / 8 rows
struct FftLeafRun {
    int16_t group[2];     // the two groups of lane vectors the rows read
    int16_t position[2];  // the position in each group's blocks of the run's first row
    int32_t lane[2][8];   // output lane k of a row takes lane lane[i][k] of group[i] ...
    int32_t second[8];    // ... of group[1] where second[k] is -1, else of group[0]
};
struct FftLeafPlan {
    int16_t groupCount;
    int16_t groupLength[FFT_LEAF_PLAN_GROUPS];     // 64 or 32
    int16_t groupBlocks[FFT_LEAF_PLAN_GROUPS][8];  // the offset of lane l's block in the data
    int16_t runCount;
    FftLeafRun runs[FFT_LEAF_PLAN_RUNS];
    int16_t rowStart[FFT_MAX_LENGTH / 8];  // where in the output row p goes: p bit-reversed
};
// The last blocks of the inverse, their reordering and 1/N scale from data into data, by plan.
void fftLeavesReorderAvx2(float *data, const FftLeafPlan *plan, float scale);
// The butterflies j = 1 .. sub / 8 of splitStep on one block of length sub = 64 .. 1024; as in
// the four-lane loop, the last lane leaves garbage at bin sub / 8 for the caller to redo.
void fftSplitButterfliesAvx2(float *x, int sub);

// In-place unscaled forward DFT of 15 interleaved complex values in natural order. complexFft
// does not offer length 15; the 30-band filter bank calls this directly.
void complexFft15(float *data);

#endif
