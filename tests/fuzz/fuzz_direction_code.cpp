// The direction code on any float bits and any code: encoding never leaves the grid, lands next to
// the wrapped and clamped direction, and decoding then encoding returns the code.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "sphere_grid.h"

namespace
{

float floatOf(uint32_t bits)
{
    float x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

// Great-circle angle in degrees, in double precision.
double angleBetween(double az1, double el1, double az2, double el2)
{
    const double d = M_PI / 180.0;
    const double c =
        sin(el1 * d) * sin(el2 * d) + cos(el1 * d) * cos(el2 * d) * cos((az1 - az2) * d);
    return acos(fmin(1.0, fmax(-1.0, c))) / d;
}

void expectRoundTrip(uint16_t code, const SphereGrid *grid, float *elevation, float *azimuth)
{
    indexToDirection(code, grid, elevation, azimuth);
    FUZZ_CHECK(
        *elevation >= -90.0f && *elevation <= 90.0f && *azimuth >= -180.0f && *azimuth < 180.0f,
        "code %u decodes to (%g, %g)", code, *elevation, *azimuth);
    uint16_t again = 0;
    directionToIndex(&again, *elevation, *azimuth, grid);
    FUZZ_CHECK(again == code, "code %u decodes and encodes to %u", code, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SphereGrid grid;
    if (grid.ringCount == 0) {
        sphereGridBuild(&grid);
    }
    FuzzBytes bytes = {data, size, 0};
    const float elevation = floatOf(fuzzBits(&bytes));
    const float azimuth = floatOf(fuzzBits(&bytes));
    const uint16_t code = fuzzWord(&bytes);

    float e, a;
    expectRoundTrip(code, &grid, &e, &a);

    uint16_t encoded = 0;
    directionToIndex(&encoded, elevation, azimuth, &grid);
    expectRoundTrip(encoded, &grid, &e, &a);
    // A non-finite angle counts as 0; the elevation clamps; the azimuth wraps by whole turns,
    // which the remainder of double division gives exactly.
    const double el = std::isfinite(elevation) ? fmin(90.0, fmax(-90.0, (double)elevation)) : 0.0;
    const double az = std::isfinite(azimuth) ? fmod((double)azimuth, 360.0) : 0.0;
    // Cells reach 0.56 degrees from their point; above ring 120 a point of ring 120 can be 0.735
    // degrees away.
    const double bound = fabs(el) > 88.6 ? 0.74 : 0.57;
    const double error = angleBetween(az, el, a, e);
    FUZZ_CHECK(error < bound, "(%.9g, %.9g) encodes to %u at (%g, %g), %g degrees away", elevation,
               azimuth, encoded, e, a, error);
    return 0;
}
