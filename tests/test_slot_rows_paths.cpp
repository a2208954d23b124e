// The slot rows on both lane widths against their band-by-band form, bit for bit: gain rows and
// prototypes of floats of every magnitude and sign with zeros, denormals, infinities and NaN, for
// every channel count of the modes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "simd.h"
#include "slot_rows.h"

namespace
{

// Compares the vectorised slot-row routines with a plain scalar model by exact bit pattern. Random
// gain and prototype rows go through the model once per channel count, then through
// slotChannelProducts and slotRowSmooth on each available SIMD path. Both sides share one row
// layout, so a flat index names the same value in each.
constexpr int BANDS = VELM_CLDFB_BANDS;

// Weights sum to 1, and an end band, having one neighbour, uses 5/8 and 3/8: a row starting 1, 0,
// 0 gives 0.625, 0.25, 0. The row out must not overlap g, since g[k - 1] is read after out[k - 1]
// is written.
void bandByBandSmooth(float *out, const float *g)
{
    out[0] = 0.625f * g[0] + 0.375f * g[1];
    out[BANDS - 1] = 0.375f * g[BANDS - 2] + 0.625f * g[BANDS - 1];
    for (int k = 1; k < BANDS - 1; k++) {
        out[k] = 0.25f * g[k - 1] + 0.5f * g[k] + 0.25f * g[k + 1];
    }
}

std::vector<float> randomFloats(std::mt19937 *rng, size_t count)
{
    const float specials[] = {0.0f, -0.0f, 1e-45f, -3e-39f, INFINITY, -INFINITY, NAN, 1.0f};
    std::vector<float> values(count);
    for (size_t i = 0; i < count; i++) {
        // Mostly gains and signals of ordinary size, some of any bits, some special.
        const uint32_t bits = (*rng)();
        memcpy(&values[i], &bits, sizeof bits);
        if (i % 3 != 0) {
            values[i] = std::uniform_real_distribution<float>(-2.0f, 2.0f)(*rng);
        }
        // Runs last, so it overrides both earlier choices; the eight specials repeat every 184
        // values, index 23 giving -0.0f and index 46 giving 1e-45f.
        if (i % 23 == 0) {
            values[i] = specials[(i / 23) % 8];
        }
    }
    return values;
}

// Float equality would reject matching NaNs and accept 0.0f for -0.0f; comparing bits does
// neither.
uint32_t bitsOf(float x)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

TEST(SlotRowsPaths, BothWidthsAreTheBandByBandForm)
{
    std::mt19937 rng(20261223u);
    const int32_t path = simdPath();
    std::vector<int32_t> paths = {SIMD_PATH_SSE2};
    if (simdHasAvx2()) {
        paths.push_back(SIMD_PATH_AVX2);
    }
    for (const int channels : {1, 5, 11, 16}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        // One gain row per channel, then the shared diffuse row: with 5 channels it is row 5.
        const std::vector<float> gains = randomFloats(&rng, (size_t)(channels + 1) * BANDS);
        const std::vector<float> protos = randomFloats(&rng, (size_t)channels * 2 * BANDS);
        // The band-by-band form.
        std::vector<float> want((size_t)channels * 4 * BANDS);
        float diffuse[BANDS];
        bandByBandSmooth(diffuse, &gains[(size_t)channels * BANDS]);
        for (int ch = 0; ch < channels; ch++) {
            float direct[BANDS];
            bandByBandSmooth(direct, &gains[(size_t)ch * BANDS]);
            const float *re = &protos[(size_t)(2 * ch) * BANDS];
            const float *im = re + BANDS;
            // Four output rows per channel: channel 2 owns rows 8 to 11, direct re and im, then
            // diffuse re and im.
            float *out = &want[(size_t)(4 * ch) * BANDS];
            for (int k = 0; k < BANDS; k++) {
                out[k] = direct[k] * re[k];
                out[BANDS + k] = direct[k] * im[k];
                out[2 * BANDS + k] = diffuse[k] * re[k];
                out[3 * BANDS + k] = diffuse[k] * im[k];
            }
        }
        for (const int32_t p : paths) {
            SCOPED_TRACE(p == SIMD_PATH_AVX2 ? "AVX2" : "SSE2");
            simdSetPath(p);
            // Prefilled so that a row left unwritten differs from want.
            std::vector<float> got(want.size(), -1.0f);
            SlotChannelRows rows;
            rows.channels = channels;
            // Gains go in unsmoothed, so the products match only if the call smooths them itself.
            rows.diffuseGains = &gains[(size_t)channels * BANDS];
            for (int ch = 0; ch < channels; ch++) {
                rows.directGains[ch] = &gains[(size_t)ch * BANDS];
                rows.protoRe[ch] = &protos[(size_t)(2 * ch) * BANDS];
                rows.protoIm[ch] = rows.protoRe[ch] + BANDS;
                rows.directRe[ch] = &got[(size_t)(4 * ch) * BANDS];
                rows.directIm[ch] = rows.directRe[ch] + BANDS;
                rows.diffuseRe[ch] = rows.directRe[ch] + 2 * BANDS;
                rows.diffuseIm[ch] = rows.directRe[ch] + 3 * BANDS;
            }
            slotChannelProducts(&rows);
            for (size_t i = 0; i < want.size(); i++) {
                ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << "value " << i;
            }
            float smoothed[BANDS];
            // Smoothing is also checked alone, on channel 0's gains.
            slotRowSmooth(smoothed, &gains[0]);
            float direct[BANDS];
            bandByBandSmooth(direct, &gains[0]);
            ASSERT_EQ(memcmp(smoothed, direct, sizeof direct), 0);
        }
    }
    simdSetPath(path);
}

}  // namespace
