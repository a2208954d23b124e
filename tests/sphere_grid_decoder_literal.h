// The direction decoder as first written: the ring of a code estimated from fitted curves (at
// most one ring off, then corrected by the ring's bounds) and every ring start computed from
// C(t) where it is used. The oracle of indexToDirection, which finds the ring from tables.
#ifndef VELM_TESTS_SPHERE_GRID_DECODER_LITERAL_H
#define VELM_TESTS_SPHERE_GRID_DECODER_LITERAL_H

#include <cmath>
#include <cstdint>

#include "float_to_int.h"
#include "sphere_grid.h"
#include "sphere_grid_internal.h"

inline int32_t literalRingStart(int ring)
{
    return ring == 0 ? 0 : 430 + 2 * (int32_t)sphereGridCumulativeCount(ring - 1);
}

inline int32_t literalRingCodeCount(int ring, const SphereGrid *grid)
{
    return ring == 0 ? 430 : 2 * (int32_t)grid->pointsPerRing[ring];
}

inline void literalIndexToDirection(uint16_t code, const SphereGrid *grid, float *elevation,
                                    float *azimuth)
{
    struct Curve {
        float g, f, e, d;
    };
    const Curve polar = {-21.727272f, 1424072.3f, 122.840866f, -0.09205021f};
    const Curve middle = {-19.814106f, 1300884.0f, 124.48544f, -0.100938186f};
    const Curve equator = {-8.4153f, 799826.2f, 213.79912f, -0.23766235f};
    const int32_t b = code;
    const Curve *curve = b >= 64964 ? &polar : b >= 47870 ? &middle : &equator;
    const float estimate = sqrtf((float)b * curve->g + curve->f) * curve->d + curve->e;
    int ring = floatToIntRound(fminf(121.0f, estimate)) - 1;
    int32_t start = literalRingStart(ring);
    const int32_t end = start + literalRingCodeCount(ring, grid);
    if (b < start) {
        ring -= 1;
        start -= literalRingCodeCount(ring, grid);
    } else if (b >= end) {
        ring += 1;
        start = end;
    }
    if (ring == 0) {
        *elevation = 0.0f;
        *azimuth = (float)b * 360.0f / 430.0f - 180.0f;
        return;
    }
    const int32_t v = b - start;
    const int32_t n = grid->pointsPerRing[ring];
    const bool upper = v < n;
    if (ring == 121) {
        *elevation = upper ? 90.0f : -90.0f;
        *azimuth = -180.0f;
        return;
    }
    *elevation = (float)ring * 0.7387963f * (upper ? 1.0f : -1.0f);
    const int32_t pointOnRing = upper ? v : v - n;
    const float half = (ring & 1) != 0 ? 0.5f : 0.0f;
    *azimuth = ((float)pointOnRing + half) * 360.0f / (float)n - 180.0f;
}

#endif
