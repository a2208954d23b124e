// Float-to-integer conversions must be defined for every float.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "float_to_int.h"

// A plain C++ cast is undefined for NaN and out-of-range values; here NaN gives 0 and the rest
// clamp to the nearest limit.
TEST(FloatToInt, DefinedForEveryFloat)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        // Halves round away from zero, so -2.5 gives -3. For 0.49999997, adding 0.5 in float would
        // reach 1.0, yet the rounded result must be 0.
        int32_t trunc, round, floor, ceil;
        // Rounded, then held to 16 bits: 32767.5 rounds to 32768 and becomes 32767.
        int16_t pcm;
    } cases[] = {
        {2.5f, 2, 3, 2, 3, 3},
        {-2.5f, -2, -3, -3, -2, -3},
        {0.49999997f, 0, 0, 0, 1, 0},
        {nan, 0, 0, 0, 0, 0},
        {inf, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 32767},
        {-inf, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, -32768},
        {3e9f, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 32767},
        {-3e9f, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, -32768},
        {32767.5f, 32767, 32768, 32767, 32768, 32767},
        {-32768.4f, -32768, -32768, -32769, -32768, -32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(floatToIntTrunc(c.x), c.trunc);
        EXPECT_EQ(floatToIntRound(c.x), c.round);
        EXPECT_EQ(floatToIntFloor(c.x), c.floor);
        EXPECT_EQ(floatToIntCeil(c.x), c.ceil);
        EXPECT_EQ(floatToInt16Saturate(c.x), c.pcm);
    }
}
