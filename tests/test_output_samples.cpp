// The frame conversion of the output samples against the per-sample conversion it replaces
// (roundf, saturation, NaN as 0, and the failure count), on the floats where a rounding shortcut
// goes wrong: products that land on or next to a half, the saturation edges, huge values,
// infinities, NaNs, denormals and negative zero; and on a sweep across the whole float range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "output_samples.h"
#include "velm_defs.h"

namespace
{

float fromBits(uint32_t bits)
{
    float x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

// Floats whose products with the output scale are the hard cases: for each target product y, the
// nine floats around y / scale (the products step across y, on it where it can be hit exactly),
// for both signs; then special values as they are.
std::vector<float> hardFloats()
{
    const float targets[] = {0.0f,     0.49999997f, 0.5f,       1.5f,       2.5f,
                             16383.5f, 32766.5f,    32767.0f,   32767.5f,   32768.0f,
                             32768.5f, 65535.5f,    8388607.5f, 8388608.0f, 1e10f};
    std::vector<float> x;
    for (float y : targets) {
        for (float sign : {1.0f, -1.0f}) {
            float v = sign * y / VELM_PCM_SCALE;
            for (int i = 0; i < 4; i++) {
                v = nextafterf(v, -INFINITY);
            }
            for (int i = 0; i < 9; i++) {
                x.push_back(v);
                v = nextafterf(v, INFINITY);
            }
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f,
                              -0.0f,
                              fromBits(0x00000001),  // smallest denormal
                              fromBits(0x807fffff),  // largest negative denormal
                              std::numeric_limits<float>::min(),
                              0.99999994f,
                              1.0f,
                              -1.0f,
                              1.0000001f,
                              -1.0000001f,
                              2147483648.0f,
                              -2147483648.0f,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              inf,
                              -inf,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              fromBits(0x7f800001),  // signalling payload
                              fromBits(0xffffffff)};
    x.insert(x.end(), std::begin(specials), std::end(specials));
    return x;
}

// Every 65537th bit pattern: all exponents, both signs, NaN payloads.
std::vector<float> sweepFloats()
{
    std::vector<float> x;
    for (uint64_t bits = 0; bits <= 0xffffffffull; bits += 65537) {
        x.push_back(fromBits((uint32_t)bits));
    }
    return x;
}

uint32_t bitsOf(float x)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

void expectSameStats(const OverflowStats &frame, const OverflowStats &oracle)
{
    EXPECT_EQ(frame.count, oracle.count);
    EXPECT_EQ(frame.nanCount, oracle.nanCount);
    EXPECT_EQ(bitsOf(frame.largest), bitsOf(oracle.largest))
        << frame.largest << " against " << oracle.largest;
}

// Cut into pieces of uneven lengths (vector bodies and scalar tails, the largest magnitude in an
// earlier or a later piece), interleaved for each way the rows split into the conversion's groups
// (8, 4, 2, 1), the frame conversion gives every row the oracle's words and leaves its counts: row
// r holds the floats rotated by 5 r places, so that each float meets every position of a vector;
// row 1 is null (0 words, nothing tallied); every third row has an addend, the floats rotated by
// another 11 places, and is the oracle's conversion of the sums.
TEST(OutputSamples, FrameConversionIsTheSampleConversion)
{
    for (const std::vector<float> &x : {hardFloats(), sweepFloats()}) {
        const size_t size = x.size();
        for (int32_t rowCount : {1, 2, 3, 6, 12}) {
            std::vector<std::vector<float>> rowData(rowCount), addData(rowCount);
            std::vector<const float *> rows(rowCount), addends(rowCount, nullptr);
            std::vector<int16_t> expected(rowCount * size, 0);
            OverflowStats oracle = {0, 0, 0.0f};
            for (int32_t r = 0; r < rowCount; r++) {
                rowData[r] = x;
                std::rotate(rowData[r].begin(), rowData[r].begin() + 5 * r, rowData[r].end());
                rows[r] = r == 1 ? nullptr : rowData[r].data();
                if (r % 3 == 2) {
                    addData[r] = rowData[r];
                    std::rotate(addData[r].begin(), addData[r].begin() + 11, addData[r].end());
                    addends[r] = addData[r].data();
                }
                for (size_t i = 0; rows[r] != nullptr && i < size; i++) {
                    const float sum =
                        addends[r] == nullptr ? rows[r][i] : rows[r][i] + addends[r][i];
                    expected[rowCount * i + r] = outputSampleConvert(sum, &oracle);
                }
            }
            ASSERT_GT(oracle.nanCount, 0);
            for (size_t piece : {size, (size_t)1, (size_t)7, (size_t)29}) {
                SCOPED_TRACE(testing::Message() << rowCount << " rows of " << size
                                                << " floats in pieces of " << piece);
                std::vector<int16_t> words(rowCount * size, 0x5555);
                OverflowStats stats = {0, 0, 0.0f};
                for (size_t start = 0; start < size; start += piece) {
                    std::vector<const float *> pieceRows(rowCount, nullptr);
                    std::vector<const float *> pieceAddends(rowCount, nullptr);
                    for (int32_t r = 0; r < rowCount; r++) {
                        pieceRows[r] = rows[r] == nullptr ? nullptr : rows[r] + start;
                        pieceAddends[r] = addends[r] == nullptr ? nullptr : addends[r] + start;
                    }
                    SampleTally tally = {0, 0, 0};
                    outputSamplesInterleave(pieceRows.data(), pieceAddends.data(), rowCount,
                                            std::min(piece, size - start), &words[rowCount * start],
                                            &tally);
                    outputSamplesAddTally(&tally, &stats);
                }
                for (size_t i = 0; i < rowCount * size; i++) {
                    const size_t r = i % rowCount, n = i / rowCount;
                    ASSERT_EQ(words[i], expected[i])
                        << "row " << r << ", x = " << rowData[r][n] << " (bits " << std::hex
                        << bitsOf(rowData[r][n]) << ")";
                }
                expectSameStats(stats, oracle);
            }
        }
    }
}

// The largest magnitude is reported only from failed samples that are numbers: a frame whose only
// failure is a NaN leaves it where it was, however large the good samples.
TEST(OutputSamples, LargestMagnitudeComesFromFailedNumbersOnly)
{
    const float frame[9] = {0.99999994f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                            0.25f,       0.0f,  0.0f,
                            0.0f,        0.0f,  -0.99f};
    const float *rows[1] = {frame};
    int16_t words[9];
    SampleTally tally = {0, 0, 0};
    outputSamplesInterleave(rows, nullptr, 1, 9, words, &tally);
    OverflowStats stats = {0, 0, 0.0f};
    outputSamplesAddTally(&tally, &stats);
    EXPECT_EQ(stats.count, 1);
    EXPECT_EQ(stats.nanCount, 1);
    EXPECT_EQ(stats.largest, 0.0f);
}

}  // namespace
