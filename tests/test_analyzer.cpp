// The analyzer's stages driven directly on small synthetic inputs: parameter estimation on
// CLDFB-domain signal sets, the metadata fill, the transport, input conversion and frame reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "simd.h"
#include "test_util.h"
#include "analyzer_test_util.h"
#include "analyzer_clamp.h"

namespace
{

const uint32_t SEED = 20261221;

// Adds gains[c] x s to component c of a four-component set, s a complex Gaussian value drawn
// per (slot, CLDFB band) for CLDFB bands first..end-1: one plane wave (or a partial one).
void addSignal(float ***re, float ***im, const float gains[4], uint32_t seed, int first = 0,
               int end = VELM_CLDFB_BANDS)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        for (int k = first; k < end; k++) {
            const float sRe = normal(rng);
            const float sIm = normal(rng);
            for (int c = 0; c < 4; c++) {
                re[c][slot][k] += gains[c] * sRe;
                im[c][slot][k] += gains[c] * sIm;
            }
        }
    }
}

// SN3D first-order gains of a plane wave, ACN order W, Y, Z, X.
void planeWaveGains(double az, double el, float gains[4])
{
    const double a = az * M_PI / 180.0;
    const double e = el * M_PI / 180.0;
    gains[0] = 1.0f;
    gains[1] = (float)(sin(a) * cos(e));
    gains[2] = (float)sin(e);
    gains[3] = (float)(cos(a) * cos(e));
}

}  // namespace

TEST(AnalyzerEstimate, SilenceFromTheStart)
{
    for (int two = 0; two <= 1; two++) {
        SCOPED_TRACE(two ? "two directions" : "one direction");
        AnalyzerState *state = newStageState(two ? FORMAT_HOA2 : FORMAT_FOA, two, 0);
        analyzerEstimateParameters(state);
        for (int sf = 0; sf < 4; sf++) {
            for (int b = 0; b < 24; b++) {
                EXPECT_EQ(state->coherenceFactor[b], 1.0f);
                for (int d = 0; d <= two; d++) {
                    EXPECT_EQ(state->estAzimuth[d][sf][b], 0.0f);
                    EXPECT_EQ(state->estElevation[d][sf][b], 0.0f);
                    EXPECT_EQ(state->estDirectToTotal[d][sf][b], 0.0f);
                    EXPECT_EQ(state->estSpreadCoherence[d][sf][b], 0.0f);
                }
                EXPECT_EQ(state->estDiffuseToTotal[sf][b], 1.0f);
                EXPECT_EQ(state->estSurroundCoherence[sf][b], 1.0f);
            }
        }
        freeStageState(state);
    }
}

TEST(AnalyzerEstimate, PlaneWaveGivesItsDirectionAndFullRatio)
{
    const struct {
        double az, el;
    } cases[] = {{0, 0}, {90, 0}, {-135, 30}, {45, -60}, {179, 5}, {10, 87}, {-70, -89}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "az " << c.az << " el " << c.el << " seed " << SEED);
        AnalyzerState *state = newStageState(FORMAT_FOA, 0, 0);
        float gains[4];
        planeWaveGains(c.az, c.el, gains);
        addSignal(state->foaRe, state->foaIm, gains, SEED);
        analyzerEstimateParameters(state);
        for (int sf = 0; sf < 4; sf++) {
            for (int b = 0; b < 24; b++) {
                EXPECT_LT(angleBetween(state->estAzimuth[0][sf][b], state->estElevation[0][sf][b],
                                       c.az, c.el),
                          0.01);
                EXPECT_GT(state->estDirectToTotal[0][sf][b], 0.9999f);
                EXPECT_LT(state->estDiffuseToTotal[sf][b], 1e-4f);
                EXPECT_GE(state->estDiffuseToTotal[sf][b], 0.0f);
            }
        }
        freeStageState(state);
    }
}

// Band 0 holds only omnidirectional sound (its own factor 1), every other band a plane wave
// along X (dipole energy equals the omnidirectional energy, factor 0): band 0 gets the mean 1/24.
TEST(AnalyzerEstimate, BandZeroUsesTheMeanCoherenceFactor)
{
    AnalyzerState *state = newStageState(FORMAT_FOA, 0, 0);
    const float omni[4] = {1, 0, 0, 0};
    const float front[4] = {1, 0, 0, 1};
    addSignal(state->foaRe, state->foaIm, omni, SEED, 0, 1);
    addSignal(state->foaRe, state->foaIm, front, SEED + 1, 1, VELM_CLDFB_BANDS);
    analyzerEstimateParameters(state);
    for (int sf = 0; sf < 4; sf++) {
        EXPECT_FLOAT_EQ(state->estSurroundCoherence[sf][0], 1.0f / 24.0f);
        EXPECT_EQ(state->estSpreadCoherence[0][sf][0], 0.0f);
        for (int b = 1; b < 24; b++) {
            EXPECT_EQ(state->estSpreadCoherence[0][sf][b], 0.0f) << "band " << b;
            EXPECT_EQ(state->estSurroundCoherence[sf][b], 0.0f) << "band " << b;
        }
    }
    EXPECT_FLOAT_EQ(state->coherenceFactor[0], 1.0f / 24.0f);
    freeStageState(state);
}

// Two directions: the FOA signal stays silent, so every coherence factor is 1 and the spread
// and surround coherences show the ratios before the renormalisation.
TEST(AnalyzerEstimate, TwoDirectionRenormalisation)
{
    const struct {
        const char *name;
        float a[4], b[4];  // sector gains; W with X at 0.5 W gives a ratio of 2 x 0.5 / 1.25 = 0.8
        float ratioA, ratioB, diffuse, spreadA, spreadB, surround;
    } cases[] = {
        {"A at 0.8, B silent", {1, 0, 0, 0.5f}, {0, 0, 0, 0}, 0.8f, 0.0f, 0.2f, 0.8f, 0.0f, 0.6f},
        {"A silent, B at 0.8", {0, 0, 0, 0}, {1, 0, 0, -0.5f}, 0.0f, 0.8f, 0.2f, 0.0f, 0.8f, 0.6f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzerState *state = newStageState(FORMAT_HOA2, 1, 0);
        addSignal(state->sectorARe, state->sectorAIm, c.a, SEED);
        addSignal(state->sectorBRe, state->sectorBIm, c.b, SEED + 7);
        analyzerEstimateParameters(state);
        const float tolerance = 1e-5f;
        for (int sf = 0; sf < 4; sf++) {
            for (int b = 0; b < 24; b++) {
                EXPECT_NEAR(state->estDirectToTotal[0][sf][b], c.ratioA, tolerance);
                EXPECT_NEAR(state->estDirectToTotal[1][sf][b], c.ratioB, tolerance);
                EXPECT_NEAR(state->estDirectToTotal[0][sf][b] + state->estDirectToTotal[1][sf][b] +
                                state->estDiffuseToTotal[sf][b],
                            1.0f, 1e-6f);
                EXPECT_NEAR(state->estDiffuseToTotal[sf][b], c.diffuse, 1e-5f);
                EXPECT_NEAR(state->estSpreadCoherence[0][sf][b], c.spreadA, 1e-5f);
                EXPECT_NEAR(state->estSpreadCoherence[1][sf][b], c.spreadB, 1e-5f);
                EXPECT_NEAR(state->estSurroundCoherence[sf][b], c.surround, 1e-5f);
            }
        }
        freeStageState(state);
    }
}

// The tile sums as one chain each, slots then bands: the order the estimator's accumulators
// keep, so that every estimate is bit for bit that of the literal sums.
float literalTileSum(float *const *aRe, float *const *aIm, float *const *bRe, float *const *bIm,
                     int sf, int b)
{
    float sum = 0.0f;
    for (int slot = sf * 4; slot < sf * 4 + 4; slot++) {
        for (int k = velmBandEdges[b]; k < velmBandEdges[b + 1]; k++) {
            sum += aRe[slot][k] * bRe[slot][k] + aIm[slot][k] * bIm[slot][k];
        }
    }
    return sum;
}

// On every path: the sets' rows reach the sums through the path's own transposition.
TEST(AnalyzerEstimate, TileSumsAreTheLiteralChains)
{
    const int32_t before = simdPath();
    const int32_t paths[] = {SIMD_PATH_PER_CHANNEL, SIMD_PATH_SSE2, SIMD_PATH_AVX2};
    for (int cas = 0; cas < 6; cas++) {
        const int two = cas % 2;
        const int32_t path = paths[cas / 2];
        if (simdSetPath(path) != path) {
            continue;
        }
        SCOPED_TRACE(testing::Message()
                     << (two ? "two directions" : "one direction") << ", path " << path);
        AnalyzerState *state = newStageState(FORMAT_HOA2, two, 0);
        const float foa[4] = {1.0f, 0.3f, -0.7f, 0.45f};
        const float a[4] = {0.9f, -0.2f, 0.1f, 0.6f};
        const float b[4] = {1.1f, 0.8f, 0.3f, -0.4f};
        addSignal(state->foaRe, state->foaIm, foa, SEED);
        if (two) {
            addSignal(state->sectorARe, state->sectorAIm, a, SEED + 1);
            addSignal(state->sectorBRe, state->sectorBIm, b, SEED + 2);
        }
        float smoothed[24][4] = {};
        for (int sf = 0; sf < 4; sf++) {
            for (int band = 0; band < 24; band++) {
                for (int c = 0; c < 4; c++) {
                    const float e = literalTileSum(state->foaRe[c], state->foaIm[c],
                                                   state->foaRe[c], state->foaIm[c], sf, band);
                    smoothed[band][c] = e * 0.0952f + smoothed[band][c] * 0.9048f;
                }
            }
        }
        analyzerEstimateParameters(state);
        EXPECT_EQ(memcmp(smoothed, state->smoothedEnergy, sizeof smoothed), 0);
        // The last subframe's band energies and intensity vectors stay in the state.
        for (int d = 0; d <= two; d++) {
            float ***re = two == 0 ? state->foaRe : d == 0 ? state->sectorARe : state->sectorBRe;
            float ***im = two == 0 ? state->foaIm : d == 0 ? state->sectorAIm : state->sectorBIm;
            for (int band = 0; band < 24; band++) {
                float energy = 0.0f;
                for (int c = 0; c < 4; c++) {
                    energy += literalTileSum(re[c], im[c], re[c], im[c], 3, band);
                }
                ASSERT_EQ(state->bandEnergy[d][band], 0.5f * energy) << d << " " << band;
                const int component[3] = {3, 1, 2};  // x from X, y from Y, z from Z
                for (int i = 0; i < 3; i++) {
                    const int c = component[i];
                    ASSERT_EQ(state->intensity[d][band][i],
                              literalTileSum(re[0], im[0], re[c], im[c], 3, band))
                        << d << " " << band << " " << i;
                }
            }
        }
        freeStageState(state);
    }
    simdSetPath(before);
}

// The clamps against libm's fminf and fmaxf over hard floats and every 4099th bit pattern: the
// same bits, but for fmaxf(0, -0), where libm may give either zero and the clamp gives +0, and
// for signalling NaNs, which libm turns into NaN where the clamps give 1 and 0 as for a quiet one
// (an estimate comes out of arithmetic, which never makes a signalling NaN).
TEST(AnalyzerEstimate, ClampsAreLibmsMinAndMax)
{
    std::vector<uint32_t> patterns = {
        0x00000000u, 0x80000000u, 0x00000001u, 0x80000001u, 0x007FFFFFu, 0x00800000u,
        0x3F7FFFFFu, 0x3F800000u, 0x3F800001u, 0xBF800000u, 0x7F7FFFFFu, 0x7F800000u,
        0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FC12345u, 0xFFFFFFFFu};
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
        patterns.push_back((uint32_t)bits);
    }
    for (uint32_t bits : patterns) {
        float v;
        memcpy(&v, &bits, sizeof v);
        if (std::isnan(v) && (bits & 0x00400000u) == 0) {
            const float quiet = std::numeric_limits<float>::quiet_NaN();
            ASSERT_EQ(atMostOne(v), atMostOne(quiet));
            ASSERT_EQ(atLeastZero(v), atLeastZero(quiet));
            continue;
        }
        const float low = atMostOne(v), lowLibm = fminf(1.0f, v);
        ASSERT_EQ(memcmp(&low, &lowLibm, sizeof low), 0) << std::hex << bits;
        const float high = atLeastZero(v), highLibm = fmaxf(0.0f, v);
        if (v == 0.0f) {
            ASSERT_TRUE(high == 0.0f && !std::signbit(high)) << std::hex << bits;
        } else {
            ASSERT_EQ(memcmp(&high, &highLibm, sizeof high), 0) << std::hex << bits;
        }
    }
}

TEST(AnalyzerEstimate, TwoDirectionEqualEnergyIsExactlyHalf)
{
    // Sector B carries the mirror image of sector A's exact signal: equal energy in every tile.
    AnalyzerState *state = newStageState(FORMAT_HOA2, 1, 0);
    const float left[4] = {1, 1, 0, 0};
    const float right[4] = {1, -1, 0, 0};
    addSignal(state->sectorARe, state->sectorAIm, left, SEED);
    addSignal(state->sectorBRe, state->sectorBIm, right, SEED);
    analyzerEstimateParameters(state);
    for (int sf = 0; sf < 4; sf++) {
        for (int b = 0; b < 24; b++) {
            EXPECT_FLOAT_EQ(state->estDirectToTotal[0][sf][b], 0.5f);
            EXPECT_FLOAT_EQ(state->estDirectToTotal[1][sf][b], 0.5f);
            EXPECT_NEAR(state->estDiffuseToTotal[sf][b], 0.0f, 1e-6f);
            EXPECT_NEAR(state->estAzimuth[0][sf][b], 90.0f, 1e-3f);
            EXPECT_NEAR(state->estAzimuth[1][sf][b], -90.0f, 1e-3f);
            EXPECT_EQ(state->estSurroundCoherence[sf][b], 0.0f);
        }
    }
    freeStageState(state);
}

// Partial plane waves, W = s and X = x s: ratio 2x / (1 + x^2) everywhere. The Eigenmike formats
// divide it by the em32 encoder's plane-wave ratio in bands 1 (0.939) and 21..23 (0.4), up to 1,
// before the coherences and the two-direction renormalisation use it (band 0, whose coherence
// factor is the mean over the bands, is left out here); the other formats and bands keep it.
TEST(AnalyzerEstimate, EigenmikeRatiosAreCalibrated)
{
    const struct {
        int32_t format;
        int two;
        bool scaled;
    } cases[] = {{FORMAT_EIGEN, 0, true}, {FORMAT_EIGENEXT, 0, true}, {FORMAT_EIGEN, 1, true},
                 {FORMAT_FOA, 0, false},  {FORMAT_HOA2, 1, false},    {FORMAT_FOAEXT, 0, false}};
    for (const auto &c : cases) {
        for (const float x : {0.2f, 0.5f}) {  // 0.385 to 0.96 above 10 kHz; 0.8 there to 1
            SCOPED_TRACE(testing::Message()
                         << "format " << c.format << ", two directions " << c.two << ", x " << x);
            AnalyzerState *state = newStageState(c.format, c.two, 0);
            const float gains[4] = {1, 0, 0, x};
            if (c.two) {
                addSignal(state->sectorARe, state->sectorAIm, gains, SEED);  // FOA silent: 1
            } else {
                addSignal(state->foaRe, state->foaIm, gains, SEED);
            }
            const float factor = c.two ? 1.0f : 1.0f - x * x;
            const float plain = 2.0f * x / (1.0f + x * x);
            analyzerEstimateParameters(state);
            for (int sf = 0; sf < 4; sf++) {
                for (int b = 1; b < 24; b++) {
                    SCOPED_TRACE(testing::Message() << "band " << b);
                    const float planeWave = b >= 21   ? 0.4f
                                            : b == 20 ? 0.898f
                                            : b == 1  ? 0.939f
                                                      : 1.0f;
                    const float r = c.scaled ? fminf(1.0f, plain / planeWave) : plain;
                    EXPECT_NEAR(state->estDirectToTotal[0][sf][b], r, 1e-5f);
                    EXPECT_NEAR(state->estDiffuseToTotal[sf][b], 1.0f - r, 1e-5f);
                    EXPECT_NEAR(state->estSpreadCoherence[0][sf][b], r * factor, 1e-5f);
                    const float meanRatio = c.two ? r / 2.0f : r;  // sector B is silent
                    EXPECT_NEAR(state->estSurroundCoherence[sf][b], (1.0f - meanRatio) * factor,
                                1e-5f);
                }
            }
            freeStageState(state);
        }
    }
}

namespace
{

// Sets every tile of the frame's estimates to the given values.
void setEstimates(AnalyzerState *state, float r0, float r1, float diffuse, float spread,
                  float surround)
{
    for (int sf = 0; sf < 4; sf++) {
        for (int b = 0; b < 24; b++) {
            state->estDirectToTotal[0][sf][b] = r0;
            state->estDirectToTotal[1][sf][b] = r1;
            state->estSpreadCoherence[0][sf][b] = spread;
            state->estSpreadCoherence[1][sf][b] = spread;
            state->estDiffuseToTotal[sf][b] = diffuse;
            state->estSurroundCoherence[sf][b] = surround;
        }
    }
}

}  // namespace

TEST(AnalyzerMetaFill, RatioBytesAddUpTo255)
{
    const float nan = NAN;
    const float inf = INFINITY;
    const struct {
        int two;
        float r0, r1, diffuse;
        int byte0, byte1, diffuseByte;
    } cases[] = {
        {0, 0.40784308f, 0.0f, 0.5921569f, 103, 0, 152},
        {0, 0.5f, 0.0f, 0.5f, 127, 0, 128},
        {0, 1.0f, 0.0f, 0.0f, 255, 0, 0},
        {0, 0.0f, 0.0f, 1.0f, 0, 0, 255},
        {1, 0.3f, 0.3f, 0.4f, 76, 76, 103},
        {1, 0.5f, 0.5f, 0.0f, 127, 127, 1},
        // Not a number and infinities stay defined: NaN gives 0, infinities the int32 ends.
        {0, nan, 0.0f, nan, 0, 0, 255},
        {0, inf, 0.0f, -inf, 255, 0, 0},
        {1, -inf, nan, inf, 0, 0, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.two << " " << c.r0 << " " << c.r1 << " " << c.diffuse);
        AnalyzerState *state = newStageState(c.two ? FORMAT_HOA2 : FORMAT_FOA, c.two, 0);
        setEstimates(state, c.r0, c.r1, c.diffuse, 0.5f, 0.25f);
        analyzerFillMetadata(state, 0, 0, 0);
        const VelmMetadataFrame &frame = state->metaFrame;
        for (int sf = 0; sf < 4; sf++) {
            for (int b = 0; b < 24; b++) {
                EXPECT_EQ(frame.directional[0].directToTotalRatio[sf][b], c.byte0);
                EXPECT_EQ(frame.directional[1].directToTotalRatio[sf][b], c.byte1);
                EXPECT_EQ(frame.common.diffuseToTotalRatio[sf][b], c.diffuseByte);
                EXPECT_EQ(frame.directional[0].spreadCoherence[sf][b], 127);
                EXPECT_EQ(frame.common.surroundCoherence[sf][b], 63);
                EXPECT_EQ(frame.common.remainderToTotalRatio[sf][b], 0);
            }
        }
        freeStageState(state);
    }
}

TEST(AnalyzerMetaFill, DirectionCodesAndUntouchedSecondDirection)
{
    AnalyzerState *state = newStageState(FORMAT_FOA, 0, 0);
    setEstimates(state, 0.7f, 0.9f, 0.3f, 0.5f, 0.5f);
    for (int sf = 0; sf < 4; sf++) {
        for (int b = 0; b < 24; b++) {
            state->estAzimuth[0][sf][b] = -170.0f + 14.0f * b;
            state->estElevation[0][sf][b] = -80.0f + 40.0f * sf + b;
            state->estAzimuth[1][sf][b] = 33.0f;  // never used with one direction
            state->estElevation[1][sf][b] = 44.0f;
        }
    }
    analyzerFillMetadata(state, 0, 0, 0);
    for (int sf = 0; sf < 4; sf++) {
        for (int b = 0; b < 24; b++) {
            float el;
            float az;
            indexToDirection(state->metaFrame.directional[0].directionIndex[sf][b],
                             &state->sphereGrid, &el, &az);
            EXPECT_LT(
                angleBetween(az, el, state->estAzimuth[0][sf][b], state->estElevation[0][sf][b]),
                0.6)
                << "subframe " << sf << " band " << b;
        }
    }
    const VelmDirectionalMeta zero = {};
    EXPECT_EQ(memcmp(&state->metaFrame.directional[1], &zero, sizeof zero), 0);
    freeStageState(state);
}

TEST(AnalyzerMetaFill, DescriptiveBlock)
{
    const struct {
        int32_t format;
        int stereo, two;
        uint8_t descmeta[3];
        uint8_t directionMode, sourceKind, transportDefinition, channelAngle, channelDistance;
    } cases[] = {
        {FORMAT_EIGEN, 0, 0, {5, 1, 30}, 0, 1, 0, 0, 1},  // capsule 1, not ambisonic W
        {FORMAT_EIGEN, 1, 1, {5, 1, 30}, 1, 1, 0, 1, 30},
        {FORMAT_FOA, 1, 0, {5, 1, 30}, 0, 3, 3, 1, 0},
        {FORMAT_HOA2, 1, 1, {0, 0, 0}, 1, 3, 3, 1, 0},
        {FORMAT_HOA2, 0, 0, {7, 7, 63}, 0, 3, 0, 0, 0},
        {FORMAT_EIGENEXT, 1, 1, {5, 1, 30}, 1, 1, 5, 1, 30},
        {FORMAT_FOAEXT, 0, 0, {0, 0, 0}, 0, 1, 0, 0, 0},
        {FORMAT_HOA2EXT, 1, 0, {7, 2, 63}, 0, 1, 7, 2, 63},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " stereo " << c.stereo);
        AnalyzerState *state = newStageState(c.format, c.two, c.stereo);
        analyzerFillMetadata(state, c.descmeta[0], c.descmeta[1], c.descmeta[2]);
        const VelmDescriptiveMeta &d = state->metaFrame.descriptive;
        EXPECT_EQ(memcmp(d.formatDescriptor, "TORQVELM", 8), 0);
        EXPECT_EQ(d.directionMode, c.directionMode);
        EXPECT_EQ(d.transportMode, c.stereo);
        EXPECT_EQ(d.sourceKind, c.sourceKind);
        EXPECT_EQ(d.transportDefinition, c.transportDefinition);
        EXPECT_EQ(d.channelAngle, c.channelAngle);
        EXPECT_EQ(d.channelDistance, c.channelDistance);
        EXPECT_EQ(d.layoutCode, 0);
        freeStageState(state);
    }
}

TEST(AnalyzerTransport, AmbisonicStereoTruncatesTowardsZero)
{
    const struct {
        int16_t w, y, left, right;
    } cases[] = {
        {3, 0, 1, 1},
        {-3, 0, -1, -1},
        {-32768, 32767, 0, -32767},
        {32767, 32767, 32767, 0},
        {-32768, -32768, -32768, 0},
        {32767, -32768, 0, 32767},
        {1, 0, 0, 0},
        {-1, 2, 0, -1},
    };
    for (int32_t format : {FORMAT_FOA, FORMAT_HOA2}) {
        AnalyzerState *stereo = newStageState(format, 0, 1);
        AnalyzerState *mono = newStageState(format, 0, 0);
        const int channels = stereo->numInputChannels;
        for (int n = 0; n < 960; n++) {
            const auto &c = cases[n % 8];
            for (AnalyzerState *state : {stereo, mono}) {
                state->pcmInBuffer[n * channels] = c.w;
                state->pcmInBuffer[n * channels + 1] = c.y;
                state->pcmInBuffer[n * channels + 2] = 1234;  // other channels play no part
            }
        }
        analyzerMakeTransport(stereo);
        analyzerMakeTransport(mono);
        for (int n = 0; n < 960; n++) {
            const auto &c = cases[n % 8];
            SCOPED_TRACE(testing::Message() << "format " << format << " W " << c.w << " Y " << c.y);
            EXPECT_EQ(stereo->pcmOutBuffer[2 * n], c.left);
            EXPECT_EQ(stereo->pcmOutBuffer[2 * n + 1], c.right);
            EXPECT_EQ(mono->pcmOutBuffer[n], c.w);
        }
        // Every sample drawn at random (the cases above sit in fixed lanes of the vector pass):
        // the integer division's results.
        std::mt19937 rng(SEED + format);
        std::uniform_int_distribution<int> word(-32768, 32767);
        for (int n = 0; n < 960 * channels; n++) {
            stereo->pcmInBuffer[n] = mono->pcmInBuffer[n] = (int16_t)word(rng);
        }
        analyzerMakeTransport(stereo);
        analyzerMakeTransport(mono);
        for (int n = 0; n < 960; n++) {
            const int w = stereo->pcmInBuffer[n * channels];
            const int y = stereo->pcmInBuffer[n * channels + 1];
            ASSERT_EQ(mono->pcmOutBuffer[n], w);
            ASSERT_EQ(stereo->pcmOutBuffer[2 * n], (int16_t)((w + y) / 2)) << w << " " << y;
            ASSERT_EQ(stereo->pcmOutBuffer[2 * n + 1], (int16_t)((w - y) / 2)) << w << " " << y;
        }
        freeStageState(stereo);
        freeStageState(mono);
    }
}

TEST(AnalyzerTransport, ExtChannelsAreCopiedBitForBit)
{
    std::mt19937 rng(SEED);
    std::uniform_int_distribution<int> anySample(-32768, 32767);
    for (int32_t format : {FORMAT_EIGENEXT, FORMAT_FOAEXT, FORMAT_HOA2EXT}) {
        for (int stereo = 0; stereo <= 1; stereo++) {
            SCOPED_TRACE(testing::Message()
                         << "format " << format << " stereo " << stereo << " seed " << SEED);
            AnalyzerState *state = newStageState(format, 0, stereo);
            const int channels = state->numInputChannels;
            const int first = channels - (stereo + 1);
            for (int i = 0; i < channels * 960; i++) {
                state->pcmInBuffer[i] = (int16_t)anySample(rng);
            }
            state->pcmInBuffer[first] = -32768;
            analyzerMakeTransport(state);
            for (int n = 0; n < 960; n++) {
                for (int t = 0; t <= stereo; t++) {
                    ASSERT_EQ(state->pcmOutBuffer[n * (stereo + 1) + t],
                              state->pcmInBuffer[n * channels + first + t]);
                }
            }
            freeStageState(state);
        }
    }
}

namespace
{

// Runs frames of "-eigen" transport with the given capsule signal (floats, full scale 1) on
// channel source, returns the output samples of all frames.
std::vector<int16_t> eigenTransport(AnalyzerState *state, int source, const std::vector<float> &x)
{
    std::vector<int16_t> out;
    const int t = state->numTransportChannels;
    for (size_t start = 0; start + 960 <= x.size(); start += 960) {
        for (int n = 0; n < 960; n++) {
            state->samplesIn[n * 32 + source] = x[start + n];
        }
        analyzerMakeTransport(state);
        out.insert(out.end(), state->pcmOutBuffer, state->pcmOutBuffer + 960 * t);
    }
    return out;
}

std::vector<float> sine(double hz, double amplitude, int frames)
{
    std::vector<float> x(960 * frames);
    for (size_t n = 0; n < x.size(); n++) {
        x[n] = (float)(amplitude * sin(2 * M_PI * hz * n / 48000.0));
    }
    return x;
}

}  // namespace

TEST(AnalyzerTransport, EigenEqualiserGain)
{
    const struct {
        double hz, db, tolerance;
    } cases[] = {{0, -3.01, 0.01},
                 {100, -3.0, 0.05},
                 {2000, -2.8, 0.1},
                 {5000, -0.7, 0.1},
                 {10000, -0.04, 0.02}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz");
        AnalyzerState *state = newStageState(FORMAT_EIGEN, 0, 0);
        std::vector<float> x = c.hz == 0 ? std::vector<float>(960 * 4, 0.5f) : sine(c.hz, 0.5, 4);
        std::vector<int16_t> y = eigenTransport(state, 0, x);
        // Amplitude over the settled last frame: least squares against sine and cosine.
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (size_t n = 960 * 3; n < y.size(); n++) {
            const double s = c.hz == 0 ? 1.0 : sin(2 * M_PI * c.hz * n / 48000.0);
            const double co = c.hz == 0 ? 0.0 : cos(2 * M_PI * c.hz * n / 48000.0);
            ss += s * s;
            sc += s * co;
            cc += co * co;
            ys += y[n] * s;
            yc += y[n] * co;
        }
        double amplitude;
        if (c.hz == 0) {
            amplitude = ys / ss;
        } else {
            const double det = ss * cc - sc * sc;
            const double a = (ys * cc - yc * sc) / det;
            const double b = (yc * ss - ys * sc) / det;
            amplitude = sqrt(a * a + b * b);
        }
        EXPECT_NEAR(20 * log10(amplitude / (0.5 * 32767)), c.db, c.tolerance);
        freeStageState(state);
    }
}

// Left comes from capsule 14 (channel 13) alone, right from capsule 30 (channel 29) alone, each
// with its own filter memory: both equal a mono run of the same capsule signal.
TEST(AnalyzerTransport, EigenStereoChannelsAreSeparate)
{
    AnalyzerState *stereo = newStageState(FORMAT_EIGEN, 0, 1);
    AnalyzerState *monoLeft = newStageState(FORMAT_EIGEN, 0, 0);
    AnalyzerState *monoRight = newStageState(FORMAT_EIGEN, 0, 0);
    std::mt19937 rng(SEED);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (int frame = 0; frame < 3; frame++) {
        for (int n = 0; n < 960; n++) {
            for (int m = 0; m < 32; m++) {
                stereo->samplesIn[n * 32 + m] = uniform(rng);
            }
            monoLeft->samplesIn[n * 32] = stereo->samplesIn[n * 32 + 13];
            monoRight->samplesIn[n * 32] = stereo->samplesIn[n * 32 + 29];
        }
        for (AnalyzerState *state : {stereo, monoLeft, monoRight}) {
            analyzerMakeTransport(state);
        }
        for (int n = 0; n < 960; n++) {
            ASSERT_EQ(stereo->pcmOutBuffer[2 * n], monoLeft->pcmOutBuffer[n]) << "seed " << SEED;
            ASSERT_EQ(stereo->pcmOutBuffer[2 * n + 1], monoRight->pcmOutBuffer[n])
                << "seed " << SEED;
        }
    }
    for (AnalyzerState *state : {stereo, monoLeft, monoRight}) {
        freeStageState(state);
    }
}

// The filter memory carries across frames: the frame-by-frame output equals one uninterrupted
// run of the same recursion over the whole signal.
TEST(AnalyzerTransport, FrameBoundaryIsSeamless)
{
    std::mt19937 rng(SEED);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> x(960 * 3);
    for (float &v : x) {
        v = uniform(rng);
    }
    AnalyzerState *state = newStageState(FORMAT_EIGEN, 0, 0);
    std::vector<int16_t> framed = eigenTransport(state, 0, x);
    float w1 = 0.0f, w2 = 0.0f;
    for (size_t n = 0; n < x.size(); n++) {
        const float w = (x[n] - -1.2796324f * w1) - 0.47759226f * w2;
        const float y = (-1.3069892f * w1 + 0.9429991f * w) + 0.5039687f * w2;
        w2 = w1;
        w1 = w;
        ASSERT_EQ(framed[n], (int16_t)lroundf(y * 32767.0f)) << "sample " << n << " seed " << SEED;
    }
    freeStageState(state);
}

// The worst-case input for the filter (full scale, each sample the sign of the time-reversed
// impulse response) drives it beyond full scale: the output saturates instead of wrapping.
TEST(AnalyzerTransport, EigenOutputSaturates)
{
    AnalyzerState *probe = newStageState(FORMAT_EIGEN, 0, 0);
    std::vector<float> impulse(960, 0.0f);
    impulse[0] = 1.0f;
    std::vector<int16_t> h = eigenTransport(probe, 0, impulse);
    freeStageState(probe);

    const int length = 100;
    std::vector<float> x(960, 0.0f);
    for (int n = 0; n < length; n++) {
        x[n] = h[length - 1 - n] >= 0 ? 1.0f : -1.0f;
    }
    AnalyzerState *state = newStageState(FORMAT_EIGEN, 0, 0);
    std::vector<int16_t> y = eigenTransport(state, 0, x);
    // Unlimited, this sample would be about 1.23 x full scale, and negative once wrapped.
    EXPECT_EQ(y[length - 1], 32767);
    freeStageState(state);
}

namespace
{

// A state whose 32 banks are open (no data files needed), for the input conversion.
AnalyzerState *newConvertState(int32_t format, int twoDirections, int transportMode)
{
    AnalyzerState *state = newStageState(format, twoDirections, transportMode);
    for (int m = 0; m < 32; m++) {
        cldfbOpen(&state->cldfb[m], CLDFB_ANALYSIS, 48000);
    }
    return state;
}

void fillSamples(AnalyzerState *state, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (int i = 0; i < state->numInputChannels * 960; i++) {
        state->samplesIn[i] = uniform(rng);
    }
}

bool rowsEqual(float ***rows, const float (*array)[VELM_SLOTS][VELM_CLDFB_BANDS], int channels)
{
    for (int c = 0; c < channels; c++) {
        if (memcmp(rows[c][0], array[c], sizeof array[c]) != 0) {
            return false;
        }
    }
    return true;
}

bool rowsZero(float ***rows, int channels)
{
    for (int i = 0; i < channels * 16 * 60; i++) {
        if (rows[0][0][i] != 0.0f) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(AnalyzerInput, Hoa2InputFeedsFoaAndSectors)
{
    AnalyzerState *one = newConvertState(FORMAT_HOA2, 0, 0);
    fillSamples(one, SEED);
    analyzerConvertInput(one);
    EXPECT_TRUE(rowsEqual(one->foaRe, one->hoa2Re, 4));
    EXPECT_TRUE(rowsEqual(one->foaIm, one->hoa2Im, 4));
    EXPECT_EQ(one->sectorARe, nullptr);
    freeStageState(one);

    // Weights 1 for (c = l) in sector A and 0 elsewhere: A repeats the first four HOA2 channels.
    AnalyzerState *two = newConvertState(FORMAT_HOA2EXT, 1, 1);
    for (int l = 0; l < 4; l++) {
        two->sectorWeights[l][l][0] = 1.0f;
    }
    fillSamples(two, SEED);
    analyzerConvertInput(two);
    EXPECT_TRUE(rowsEqual(two->sectorARe, two->hoa2Re, 4));
    EXPECT_TRUE(rowsEqual(two->sectorAIm, two->hoa2Im, 4));
    EXPECT_TRUE(rowsZero(two->sectorBRe, 4));
    EXPECT_TRUE(rowsZero(two->sectorBIm, 4));
    freeStageState(two);
}

TEST(AnalyzerInput, EigenmikeFiltering)
{
    // All-zero filters silence the FOA signal whatever the capsules hold; one direction leaves
    // HOA2 untouched.
    AnalyzerState *state = newConvertState(FORMAT_EIGEN, 0, 0);
    fillSamples(state, SEED);
    analyzerConvertInput(state);
    EXPECT_TRUE(rowsZero(state->foaRe, 4));
    EXPECT_TRUE(rowsZero(state->foaIm, 4));
    const AnalyzerState *s = state;
    for (int c = 0; c < 9; c++) {
        for (int slot = 0; slot < 16; slot++) {
            for (int k = 0; k < 60; k++) {
                ASSERT_EQ(s->hoa2Re[c][slot][k], 0.0f);
                ASSERT_EQ(s->hoa2Im[c][slot][k], 0.0f);
            }
        }
    }
    // A filter of i on capsule 5 for channel X, band 7: X there is i times the capsule spectrum.
    state->foaFilterIm[5][3][7] = 1.0f;
    analyzerPlanCapsules(state);
    analyzerResetFrame(state);
    analyzerConvertInput(state);
    for (int slot = 0; slot < 16; slot++) {
        EXPECT_EQ(state->foaRe[3][slot][7], -state->micIm[5][slot][7]);
        EXPECT_EQ(state->foaIm[3][slot][7], state->micRe[5][slot][7]);
        EXPECT_EQ(state->foaRe[3][slot][8], 0.0f);
        EXPECT_EQ(state->foaRe[0][slot][7], 0.0f);
    }
    freeStageState(state);
}

// Filters as the em32 encoders have them: every capsule in the low bands, above band 29 a few
// per band (a different set in each, some channels without any, zeros of both signs), or one top
// band that needs nine. The lane kernels, summing only what the plan keeps (and the sectors only
// the HOA2 channels of weights other than zero), give the bits of the per-channel sums over all
// 32 capsules (and all nine channels) on every path.
TEST(AnalyzerInput, CapsulePlanKeepsTheBitsOfTheFullSums)
{
    struct Layout {
        int topBandCapsules;  // capsules band 59 needs
        bool planned;         // the plan sums the top bands over their few capsules
    };
    const Layout layouts[] = {{3, true}, {9, false}};
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.topBandCapsules);
        AnalyzerState *state = newConvertState(FORMAT_EIGEN, 1, 1);
        std::mt19937 rng(SEED);
        std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
        for (int k = 0; k < 60; k++) {
            const int few = k == 59 ? layout.topBandCapsules : 1 + k % 3;
            for (int m = 0; m < 32; m++) {
                const bool used = k < 30 || (m * 7 + k) % 32 < few;
                for (int c = 0; c < 9; c++) {
                    const bool silent = k >= 30 && c == k % 9;
                    const float zero = (m + c) % 2 ? -0.0f : 0.0f;
                    const float re = used && !silent ? uniform(rng) : zero;
                    const float im = used && !silent ? uniform(rng) : zero;
                    if (c < 4) {
                        state->foaFilterRe[m][c][k] = re;
                        state->foaFilterIm[m][c][k] = im;
                    }
                    state->hoa2FilterRe[m][c][k] = re;
                    state->hoa2FilterIm[m][c][k] = im;
                }
            }
        }
        // Sector weights with zeros of both signs: in one sector only, in both, or in neither.
        for (int c = 0; c < 9; c++) {
            for (int l = 0; l < 4; l++) {
                for (int s = 0; s < 2; s++) {
                    const bool zero = (c + l + s) % 3 == 0 || (c + 2 * l) % 4 == 1;
                    state->sectorWeights[c][l][s] = zero ? (c % 2 ? -0.0f : 0.0f) : uniform(rng);
                }
            }
        }
        analyzerPlanCapsules(state);
        EXPECT_EQ(state->termBands > 0, layout.planned);
        if (layout.planned) {
            EXPECT_LE(state->termBands, 30);
            EXPECT_EQ(state->capsuleTerms, 3);
        }
        fillSamples(state, SEED);
        const int32_t before = simdPath();
        simdSetPath(SIMD_PATH_PER_CHANNEL);
        analyzerConvertInput(state);
        std::vector<float> expected;
        const auto collect = [&](std::vector<float> *out) {
            out->clear();
            for (float ***rows : {state->foaRe, state->foaIm, state->sectorARe, state->sectorAIm,
                                  state->sectorBRe, state->sectorBIm}) {
                out->insert(out->end(), rows[0][0], rows[0][0] + 4 * 16 * 60);
            }
            out->insert(out->end(), &state->hoa2Re[0][0][0], &state->hoa2Re[0][0][0] + 9 * 16 * 60);
            out->insert(out->end(), &state->hoa2Im[0][0][0], &state->hoa2Im[0][0][0] + 9 * 16 * 60);
        };
        collect(&expected);
        for (int32_t path : {SIMD_PATH_SSE2, SIMD_PATH_AVX2}) {
            if (simdSetPath(path) != path) {
                continue;
            }
            SCOPED_TRACE(path);
            for (int m = 0; m < 32; m++) {
                cldfbReset(state->cldfb[m]);  // the same capsule spectra again
            }
            analyzerResetFrame(state);
            analyzerConvertInput(state);
            std::vector<float> got;
            collect(&got);
            EXPECT_EQ(memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        }
        simdSetPath(before);
        freeStageState(state);
    }
}

// With "-foaext" and a stereo transport only channels 0..3 reach the filter bank.
TEST(AnalyzerInput, FoaExtTransportChannelsAreNotAnalysed)
{
    AnalyzerState *a = newConvertState(FORMAT_FOAEXT, 0, 1);
    AnalyzerState *b = newConvertState(FORMAT_FOAEXT, 0, 1);
    fillSamples(a, SEED);
    fillSamples(b, SEED);
    for (int n = 0; n < 960; n++) {
        b->samplesIn[n * 6 + 4] = 0.9f;
        b->samplesIn[n * 6 + 5] = -0.9f;
    }
    analyzerConvertInput(a);
    analyzerConvertInput(b);
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(memcmp(a->foaRe[c][0], b->foaRe[c][0], 16 * 60 * sizeof(float)), 0);
        EXPECT_EQ(memcmp(a->foaIm[c][0], b->foaIm[c][0], 16 * 60 * sizeof(float)), 0);
    }
    freeStageState(a);
    freeStageState(b);
}

TEST(AnalyzerSetup, ResetZeroesAccumulatorsAndKeepsSmoothing)
{
    AnalyzerState *state = newConvertState(FORMAT_HOA2, 1, 0);
    for (int c = 0; c < 9; c++) {
        for (int l = 0; l < 4; l++) {
            state->sectorWeights[c][l][0] = 0.5f;
            state->sectorWeights[c][l][1] = -0.25f;
        }
    }
    fillSamples(state, SEED);
    analyzerConvertInput(state);
    analyzerEstimateParameters(state);
    float smoothed[24][4];
    memcpy(smoothed, state->smoothedEnergy, sizeof smoothed);
    EXPECT_GT(smoothed[5][0], 0.0f);
    EXPECT_FALSE(rowsZero(state->sectorBRe, 4));
    analyzerResetFrame(state);
    for (float ***rows : {state->foaRe, state->foaIm, state->sectorARe, state->sectorAIm,
                          state->sectorBRe, state->sectorBIm}) {
        EXPECT_TRUE(rowsZero(rows, 4));
    }
    const float *hoa2 = &state->hoa2Re[0][0][0];
    const float *hoa2Im = &state->hoa2Im[0][0][0];
    for (int i = 0; i < 9 * 16 * 60; i++) {
        ASSERT_EQ(hoa2[i], 0.0f);
        ASSERT_EQ(hoa2Im[i], 0.0f);
    }
    EXPECT_EQ(memcmp(smoothed, state->smoothedEnergy, sizeof smoothed), 0);
    freeStageState(state);
}

// The energy smoothing is the analyzer's only memory: one tile of energy in subframe 0 enters
// with the weight of the new energy (0.0952) and then decays by the weight of the old (0.9048)
// per subframe, through the silent subframes and into the next frame. Swapped weights would
// give 0.9048 x 0.0952^3 instead.
TEST(AnalyzerEstimate, EnergySmoothingWeightsAcrossSubframes)
{
    AnalyzerState *state = newStageState(FORMAT_FOA, 0, 0);
    const int band = 5;  // parameter band 5 is CLDFB band 5 alone
    for (int slot = 0; slot < 4; slot++) {
        state->foaRe[0][slot][band] = 0.5f;  // W only: tile energy 4 x 0.25 = 1
    }
    analyzerEstimateParameters(state);
    const double first = 0.0952 * pow(0.9048, 3);
    EXPECT_NEAR(state->smoothedEnergy[band][0], first, 1e-6);
    EXPECT_EQ(state->smoothedEnergy[band][1], 0.0f);
    EXPECT_EQ(state->smoothedEnergy[band + 1][0], 0.0f);
    analyzerResetFrame(state);
    analyzerEstimateParameters(state);
    EXPECT_NEAR(state->smoothedEnergy[band][0], first * pow(0.9048, 4), 1e-6);
    freeStageState(state);
}
