// The direction code: ring table, encoder and decoder examples, the exhaustive round trip, and
// inputs outside the angle ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include <algorithm>

#include "test_util.h"
#include "sphere_grid.h"
#include "sphere_grid_internal.h"
#include "sphere_grid_decoder_literal.h"
#include "sphere_grid_literal.h"

namespace
{

SphereGrid builtGrid()
{
    SphereGrid grid;
    memset(&grid, 0, sizeof grid);
    sphereGridBuild(&grid);
    return grid;
}

uint32_t floatBits(float x)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

int ringStart(int ring)
{
    return 430 + 2 * sphereGridCumulativeCount(ring - 1);
}

}  // namespace

TEST(SphereGrid, BuildGivesTheRingTable)
{
    static const int16_t expected[SPHERE_GRID_RINGS] = {
        430, 423, 422, 422, 422, 422, 421, 421, 420, 420,  //
        419, 418, 417, 417, 416, 414, 414, 412, 412, 409,  //
        409, 407, 406, 404, 402, 401, 399, 397, 395, 394,  //
        391, 389, 387, 385, 383, 380, 378, 375, 373, 370,  //
        368, 365, 362, 359, 356, 354, 350, 347, 344, 341,  //
        338, 334, 331, 328, 324, 321, 317, 313, 310, 306,  //
        302, 299, 294, 291, 287, 282, 279, 274, 270, 266,  //
        262, 258, 253, 249, 244, 240, 235, 231, 226, 222,  //
        217, 212, 208, 202, 198, 194, 188, 183, 179, 173,  //
        169, 163, 159, 153, 148, 144, 138, 133, 127, 123,  //
        117, 112, 107, 102, 96,  91,  85,  81,  75,  69,   //
        64,  59,  53,  48,  43,  37,  32,  26,  21,  15,   //
        10,  1};
    SphereGrid grid = builtGrid();
    EXPECT_EQ(grid.ringCount, 122);
    for (int t = 0; t < SPHERE_GRID_RINGS; t++) {
        EXPECT_EQ(grid.pointsPerRing[t], expected[t]) << "ring " << t;
    }
}

TEST(SphereGrid, CumulativeCountsAndRingStarts)
{
    // C(85) sits exactly on 29028.5 in single precision: the case that needs the scale above 32768.
    struct Case {
        int ring;
        int cumulative;
    } counts[] = {{0, 0}, {1, 423}, {85, 29029}, {120, 32552}};
    for (const Case &c : counts) {
        EXPECT_EQ(sphereGridCumulativeCount(c.ring), c.cumulative) << "ring " << c.ring;
    }
    struct Start {
        int ring;
        int start;
    } starts[] = {{1, 430},     {2, 1276},    {3, 2120},    {61, 46102}, {64, 47870},
                  {112, 64964}, {113, 65070}, {120, 65514}, {121, 65534}};
    for (const Start &c : starts) {
        EXPECT_EQ(ringStart(c.ring), c.start) << "ring " << c.ring;
    }
    EXPECT_EQ(430 + 2 * (sphereGridCumulativeCount(120) + 1), 65536);
}

TEST(SphereGrid, EncodesExamples)
{
    SphereGrid grid = builtGrid();
    struct Case {
        float elevation, azimuth;
        uint16_t code;
    } cases[] = {
        {0.0f, 0.0f, 215},       {0.0f, 90.0f, 323},       {0.0f, -180.0f, 0},
        {0.0f, 180.0f, 0},       {0.0f, 179.7f, 0},        {0.0f, 179.6f, 0},
        {90.0f, -180.0f, 65534}, {90.0f, 0.0f, 65534},     {90.0f, 123.4f, 65534},
        {90.0f, 180.0f, 65534},  {-90.0f, -180.0f, 65535}, {-90.0f, 77.0f, 65535},
        {89.5f, 10.0f, 65534},   {45.0f, 90.0f, 46326},    {-45.0f, -90.0f, 46475},
        {0.5f, 10.0f, 653},      {30.0f, -60.0f, 32819},   {60.0f, 120.0f, 56636},
        {-10.0f, 179.9f, 11774},
    };
    for (const Case &c : cases) {
        uint16_t code = 0;
        directionToIndex(&code, c.elevation, c.azimuth, &grid);
        EXPECT_EQ(code, c.code) << "elevation " << c.elevation << " azimuth " << c.azimuth;
    }
    // Where those codes lie: ring 61 upper point 224 and lower point 74, ring 14 lower point 0.
    EXPECT_EQ(ringStart(61) + 224, 46326);
    EXPECT_EQ(ringStart(61) + grid.pointsPerRing[61] + 74, 46475);
    EXPECT_EQ(ringStart(14) + grid.pointsPerRing[14], 11774);
}

TEST(SphereGrid, DecodesExamples)
{
    SphereGrid grid = builtGrid();
    struct Case {
        uint16_t code;
        float elevation, azimuth;
    } cases[] = {
        {215, 0.0f, 0.0f},
        {323, 0.0f, 90.41861f},
        {0, 0.0f, -180.0f},
        {429, 0.0f, 179.16278f},
        {430, 0.7387963f, -179.57446f},
        {653, 0.7387963f, 10.212769f},
        {1275, -0.7387963f, 179.57446f},
        {1276, 1.4775926f, -180.0f},
        {46326, 45.066574f, 90.300995f},
        {65533, -88.655556f, 144.0f},
        {65534, 90.0f, -180.0f},
        {65535, -90.0f, -180.0f},
    };
    for (const Case &c : cases) {
        float elevation = -1.0f;
        float azimuth = -1.0f;
        indexToDirection(c.code, &grid, &elevation, &azimuth);
        EXPECT_EQ(elevation, c.elevation) << "code " << c.code;
        EXPECT_EQ(azimuth, c.azimuth) << "code " << c.code;
    }
}

// The decoder against its literal form on every code, bit for bit (the sign of zero included).
TEST(SphereGrid, DecoderMatchesTheLiteralForm)
{
    SphereGrid grid = builtGrid();
    for (int code = 0; code < 65536; code++) {
        float elevation;
        float azimuth;
        indexToDirection((uint16_t)code, &grid, &elevation, &azimuth);
        float literalElevation;
        float literalAzimuth;
        literalIndexToDirection((uint16_t)code, &grid, &literalElevation, &literalAzimuth);
        ASSERT_EQ(floatBits(elevation), floatBits(literalElevation)) << "code " << code;
        ASSERT_EQ(floatBits(azimuth), floatBits(literalAzimuth)) << "code " << code;
    }
}

TEST(SphereGrid, EveryCodeDecodesAndEncodesToItself)
{
    SphereGrid grid = builtGrid();
    for (int code = 0; code < 65536; code++) {
        float elevation;
        float azimuth;
        indexToDirection((uint16_t)code, &grid, &elevation, &azimuth);
        ASSERT_TRUE(elevation >= -90.0f && elevation <= 90.0f) << "code " << code;
        ASSERT_TRUE(azimuth >= -180.0f && azimuth < 180.0f) << "code " << code;
        uint16_t again = 0;
        directionToIndex(&again, elevation, azimuth, &grid);
        ASSERT_EQ(again, code);
    }
}

// The encoder against its literal form: every decoded grid point and its float neighbours (where
// the ring and point choices turn), a dense raster of elevations, and random directions.
TEST(SphereGrid, EncoderMatchesTheLiteralForm)
{
    SphereGrid grid = builtGrid();
    // The tables hold what the literal form computes: libm's cosine and sine of each ring's
    // elevation in radians, and C(t).
    for (int t = 0; t < SPHERE_GRID_RINGS; t++) {
        const float radians = (t == 121 ? 90.0f : (float)t * 0.7387963f) * 0.017453292f;
        ASSERT_EQ(grid.ringCosine[t], cosf(radians)) << "ring " << t;
        ASSERT_EQ(grid.ringSine[t], sinf(radians)) << "ring " << t;
        if (t <= 120) {
            ASSERT_EQ(grid.cumulativeCount[t], sphereGridCumulativeCount(t)) << "ring " << t;
        }
    }
    long compared = 0;
    const auto expectSame = [&](float elevation, float azimuth) {
        if (!(elevation >= -90.0f && elevation <= 90.0f && azimuth >= -180.0f &&
              azimuth <= 180.0f)) {
            return;
        }
        uint16_t code = 0;
        directionToIndex(&code, elevation, azimuth, &grid);
        ASSERT_EQ(code, literalDirectionToIndex(elevation, azimuth, &grid))
            << "elevation " << elevation << " azimuth " << azimuth;
        compared++;
    };
    for (int code = 0; code < 65536; code++) {
        float elevation;
        float azimuth;
        indexToDirection((uint16_t)code, &grid, &elevation, &azimuth);
        for (float e : {elevation, nextafterf(elevation, -91.0f), nextafterf(elevation, 91.0f)}) {
            for (float a : {azimuth, nextafterf(azimuth, -181.0f), nextafterf(azimuth, 181.0f)}) {
                expectSame(e, a);
            }
        }
    }
    std::mt19937 rng(20261221u);
    std::uniform_real_distribution<float> turn(-180.0f, 180.0f);
    for (int i = 0; i <= 180000; i++) {
        const float elevation = -90.0f + (float)i * 0.001f;
        expectSame(elevation, turn(rng));
        expectSame(elevation, -180.0f + (float)(i % 3600) * 0.1f);
    }
    std::uniform_real_distribution<float> half(-90.0f, 90.0f);
    for (int i = 0; i < 200000; i++) {
        expectSame(half(rng), turn(rng));
    }
    EXPECT_GT(compared, 1000000);
}

TEST(SphereGrid, RingSteps)
{
    struct Case {
        float phi;
        bool odd;
        int pointCount;
        int point;
        float pointPhi;
    } cases[] = {
        {0.0f, false, 4, 0, 0.0f},    {44.9f, false, 4, 0, 0.0f},     {45.0f, false, 4, 1, 90.0f},
        {360.0f, false, 4, 0, 0.0f},  {-180.0f, false, 4, 3, 270.0f}, {0.0f, true, 4, 0, 45.0f},
        {359.0f, true, 4, 3, 315.0f}, {360.0f, true, 4, 0, 45.0f},    {200.0f, false, 1, 0, 0.0f},
    };
    for (const Case &c : cases) {
        int16_t point = -5;
        float pointPhi = -5.0f;
        quantizeAzimuthOnRing(&point, &pointPhi, c.phi, c.odd, c.pointCount);
        EXPECT_EQ(point, c.point) << "phi " << c.phi << " odd " << c.odd;
        EXPECT_EQ(pointPhi, c.pointPhi) << "phi " << c.phi << " odd " << c.odd;
    }
}

TEST(SphereGrid, RingChoice)
{
    SphereGrid grid = builtGrid();
    // theta, phi (from -180) -> ring, point. 0.5 degrees: ring 1 first and kept against ring 0;
    // 89.1 is nearer ring 120 than the pole; 89.5 nearer the pole, which carries the marker.
    struct Case {
        float theta, phi;
        int ring, point;
    } cases[] = {
        {0.5f, 190.0f, 1, 223},    {0.2f, 190.0f, 0, 227},      {89.1f, 0.0f, 120, 0},
        {89.5f, 0.0f, 121, 32767}, {90.0f, 271.0f, 121, 32767},
    };
    for (const Case &c : cases) {
        int16_t ring = -1;
        int16_t point = -1;
        quantizeOnGrid(&ring, &point, c.theta, c.phi, &grid);
        EXPECT_EQ(ring, c.ring) << "theta " << c.theta;
        EXPECT_EQ(point, c.point) << "theta " << c.theta;
    }
    // Argument order (e1, e2, a1, a2): equal azimuths with elevations 0 and 90 are orthogonal.
    EXPECT_NEAR(directionCosine(0.0f, 90.0f, 30.0f, 30.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(directionCosine(0.0f, 0.0f, 30.0f, 210.0f), -1.0f, 1e-6f);
    EXPECT_NEAR(directionCosine(45.0f, 45.0f, 10.0f, 10.0f), 1.0f, 1e-6f);
}

TEST(SphereGrid, InputsOutsideTheRangesStayOnTheGrid)
{
    SphereGrid grid = builtGrid();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A non-finite angle counts as 0, the azimuth wraps by whole turns, the elevation clamps.
    struct Case {
        float elevation, azimuth;
        uint16_t code;
    } cases[] = {
        {nan, nan, 215},        {inf, 0.0f, 215},         {-inf, 90.0f, 323},
        {0.0f, inf, 215},       {0.0f, -inf, 215},        {0.0f, nan, 215},
        {0.0f, 450.0f, 323},    {0.0f, -630.0f, 323},     {0.0f, 540.0f, 0},
        {45.0f, 810.0f, 46326}, {-45.0f, -450.0f, 46475}, {100.0f, 5.0f, 65534},
        {-1e30f, 5.0f, 65535},  {3e38f, -3e38f, 65534},   {-10.0f, 179.9f + 720.0f, 11774},
    };
    for (const Case &c : cases) {
        uint16_t code = 0;
        directionToIndex(&code, c.elevation, c.azimuth, &grid);
        EXPECT_EQ(code, c.code) << "elevation " << c.elevation << " azimuth " << c.azimuth;
    }
}

// From 2^26 degrees on, floats are 8 degrees or more apart: adding half a turn before taking the
// remainder would round, and the direction would turn by 4 to 180 degrees. The remainder is exact,
// so these land on the point of the exactly wrapped azimuth.
TEST(SphereGrid, HugeAzimuthsWrapByWholeTurns)
{
    SphereGrid grid = builtGrid();
    const float azimuths[] = {67108864.0f,  -67108864.0f, 67108872.0f, 1.5f * 134217728.0f,
                              1e8f,         -1e9f,        3e38f,       -3.4028235e38f,
                              123456789.0f, 16777216.0f};
    for (float azimuth : azimuths) {
        for (float elevation : {0.0f, 30.0f, -61.0f}) {
            SCOPED_TRACE(::testing::Message()
                         << "elevation " << elevation << " azimuth " << std::fixed << azimuth);
            double wrapped = std::fmod((double)azimuth, 360.0);  // exact, as every fmod
            if (wrapped >= 180.0) {
                wrapped -= 360.0;
            } else if (wrapped < -180.0) {
                wrapped += 360.0;
            }
            uint16_t code = 0;
            uint16_t expected = 0;
            directionToIndex(&code, elevation, azimuth, &grid);
            directionToIndex(&expected, elevation, (float)wrapped, &grid);
            EXPECT_EQ(code, expected) << "wrapped azimuth " << wrapped;
            float e;
            float a;
            indexToDirection(code, &grid, &e, &a);
            EXPECT_LT(angleBetween(wrapped, elevation, a, e), 0.57);
        }
    }
}

// Any float pair encodes to a grid point next to the wrapped and clamped direction: a point
// number outside its ring would land on another ring, far away.
static void checkRandomInputsLandNearby(uint32_t seed)
{
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    SphereGrid grid = builtGrid();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> elevations(-90.0f, 90.0f);
    std::uniform_real_distribution<float> azimuths(-180.0f, 180.0f);
    std::uniform_real_distribution<float> wideElevations(-300.0f, 300.0f);
    std::uniform_real_distribution<float> wideAzimuths(-5000.0f, 5000.0f);
    for (int i = 0; i < 200000; i++) {
        bool wide = (i & 1) != 0;
        float elevation = wide ? wideElevations(random) : elevations(random);
        float azimuth = wide ? wideAzimuths(random) : azimuths(random);
        double expectedElevation = std::fmin(90.0, std::fmax(-90.0, (double)elevation));
        uint16_t code = 0;
        directionToIndex(&code, elevation, azimuth, &grid);
        float e;
        float a;
        indexToDirection(code, &grid, &e, &a);
        // Cells reach about 0.56 degrees from their point (half a ring step in elevation, half an
        // azimuth step on the widest-spaced rings); above ring 120 the ring-or-pole choice goes by
        // elevation alone and a point of ring 120 can be 0.735 degrees away.
        double bound = std::fabs(expectedElevation) > 88.6 ? 0.74 : 0.57;
        ASSERT_LT(angleBetween(azimuth, expectedElevation, a, e), bound)
            << "elevation " << elevation << " azimuth " << azimuth << " code " << code;
    }
}

TEST(SphereGrid, RandomDirectionsLandOnANearbyPoint)
{
    checkRandomInputsLandNearby(20261221u);
}

// The encoder asks for the cosine and the sine of each elevation, which the compiler may take from
// one sincosf call: libm's joint call gives the bits of the two separate ones (checked for every
// float of 0..1.6 radians, with libm's FMA and SSE2 variants; sampled here through pointers the
// compiler cannot merge).
TEST(SphereGrid, JointSineAndCosineMatchTheSeparateCalls)
{
    float (*volatile sine)(float) = sinf;
    float (*volatile cosine)(float) = cosf;
    void (*volatile joint)(float, float *, float *) = sincosf;
    for (int i = 0; i <= 900000; i++) {
        const float theta = (float)i * 0.0001f;
        float x = theta * 0.017453292f;
        for (int k = 0; k < 3; k++, x = nextafterf(x, 2.0f)) {
            float s = 0.0f;
            float c = 0.0f;
            joint(x, &s, &c);
            ASSERT_EQ(s, sine(x)) << "x " << x;
            ASSERT_EQ(c, cosine(x)) << "x " << x;
        }
    }
}

// The block encoder against directionToIndex one by one: every decoded grid point and its float
// neighbours (where the ring and point choices turn), angles outside the ranges, the poles and
// the seams, in calls of every length up to beyond one block, so that each lane of the vectors
// and the partly filled last one meet every kind of direction.
TEST(SphereGrid, BlockEncoderMatchesOneByOne)
{
    SphereGrid grid = builtGrid();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> elevations;
    std::vector<float> azimuths;
    for (int code = 0; code < 65536; code++) {
        float elevation;
        float azimuth;
        indexToDirection((uint16_t)code, &grid, &elevation, &azimuth);
        for (float e : {elevation, nextafterf(elevation, -91.0f), nextafterf(elevation, 91.0f)}) {
            for (float a : {azimuth, nextafterf(azimuth, -181.0f), nextafterf(azimuth, 181.0f)}) {
                elevations.push_back(e);
                azimuths.push_back(a);
            }
        }
    }
    const float edges[] = {nan,     inf,   -inf,   0.0f,    -0.0f,   90.0f,  -90.0f, 89.03f,
                           89.5f,   88.7f, 180.0f, -180.0f, 360.0f,  540.0f, -1e30f, 3e38f,
                           179.99f, 0.37f, -0.37f, 1e-40f,  -1e-40f, 100.0f, -450.0f};
    for (float e : edges) {
        for (float a : edges) {
            elevations.push_back(e);
            azimuths.push_back(a);
        }
    }
    std::mt19937 rng(20261222u);
    std::uniform_real_distribution<float> wide(-400.0f, 400.0f);
    for (int i = 0; i < 20000; i++) {
        elevations.push_back(wide(rng));
        azimuths.push_back(wide(rng));
    }
    const size_t total = elevations.size();
    std::vector<uint16_t> codes(total);
    size_t start = 0;
    for (int length = 1; start < total; length = length % 70 + 1) {
        const int n = (int)std::min<size_t>((size_t)length, total - start);
        directionsToIndices(codes.data() + start, elevations.data() + start,
                            azimuths.data() + start, n, &grid);
        start += (size_t)n;
    }
    for (size_t i = 0; i < total; i++) {
        uint16_t expected = 0;
        directionToIndex(&expected, elevations[i], azimuths[i], &grid);
        ASSERT_EQ(codes[i], expected)
            << "elevation " << elevations[i] << " azimuth " << azimuths[i];
    }
}
