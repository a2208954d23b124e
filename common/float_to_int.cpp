// Saturating float-to-integer conversions.
#include "float_to_int.h"

#include <cmath>

// x is already integral (or NaN/inf); clamp it into int32 before the cast, which is only defined
// for values that fit. 2147483648 = 2^31 is exactly representable as a float.
static int32_t saturateIntegral(float x)
{
    if (!(x == x)) {
        return 0;
    }
    if (x >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (x < -2147483648.0f) {
        return INT32_MIN;
    }
    return (int32_t)x;
}

int32_t floatToIntTrunc(float x)
{
    return saturateIntegral(truncf(x));
}
int32_t floatToIntRound(float x)
{
    return saturateIntegral(roundf(x));
}
int32_t floatToIntFloor(float x)
{
    return saturateIntegral(floorf(x));
}
int32_t floatToIntCeil(float x)
{
    return saturateIntegral(ceilf(x));
}

int16_t floatToInt16Saturate(float x)
{
    int32_t v = floatToIntRound(x);
    if (v > 32767) {
        return 32767;
    }
    if (v < -32768) {
        return -32768;
    }
    return (int16_t)v;
}
