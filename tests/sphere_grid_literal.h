// The direction encoder as first written, every cosine and sine and C(t) computed where it is
// used: the oracle of the encoder in sphere_grid.cpp, which takes the rings' values from tables
// built by the same steps. For angles within -90..90 and -180..180 only.
#ifndef VELM_TESTS_SPHERE_GRID_LITERAL_H
#define VELM_TESTS_SPHERE_GRID_LITERAL_H

#include <cmath>
#include <cstdint>

#include "float_to_int.h"
#include "sphere_grid.h"
#include "sphere_grid_internal.h"

// Encodes a direction as a 16-bit code by trying the two rings nearest in elevation.
// literalQuantizeOnGrid works on one hemisphere, with theta in 0..90 and phi in 0..360, and keeps
// whichever ring's rounded point has the larger cosine to the direction. literalDirectionToIndex
// shifts the angles into those ranges, then uses the sign of the elevation to place ring and point
// in the code range.
inline void literalQuantizeOnGrid(int16_t *ring, int16_t *point, float theta, float phi,
                                  const SphereGrid *grid)
{
    const float ringStepDeg = 0.7387963f;
    // Ring 121 is the pole at 90 degrees; a plain multiple of the step would put it at about
    // 89.39.
    const auto ringElevation = [&](int t) { return t == 121 ? 90.0f : (float)t * ringStepDeg; };
    int32_t r = floatToIntTrunc(theta * 1.3535532f + 0.5f);
    float elevationR;
    // Rounding can overshoot near the pole, where the last gap is wider than a step. For theta
    // 89.2, r comes out as 121, yet ring 120 at about 88.66 is nearer than 90 and is taken.
    if (r < 121) {
        elevationR = (float)r * ringStepDeg;
    } else if (fabsf(theta - 90.0f) > fabsf(theta - 120.0f * ringStepDeg)) {
        r = 120;
        elevationR = 120.0f * ringStepDeg;
    } else {
        r = 121;
        elevationR = 90.0f;
    }
    int s;
    // The second candidate is the neighbour on the other side of theta; the equator and the pole
    // have just one. For theta 45, r is 61 (about 45.07) and s is 60.
    if (r == 0) {
        s = 1;
    } else if (r == 121) {
        s = 120;
    } else if (fabsf(theta - (float)(r - 1) * ringStepDeg) > fabsf(theta - ringElevation(r + 1))) {
        s = r + 1;
    } else {
        s = r - 1;
    }
    const float elevationS = ringElevation(s);
    int16_t j;
    float phiR;
    const int pointsR = grid->pointsPerRing[r];
    if (pointsR <= 1) {
        // 32767 marks a ring without an azimuth choice and makes the test below skip the second
        // ring.
        j = 32767;
        phiR = 180.0f;
    } else {
        quantizeAzimuthOnRing(&j, &phiR, phi, (r & 1) != 0, pointsR);
    }
    const int pointsS = grid->pointsPerRing[s];
    if (pointsS > 1 && j < 32767) {
        int16_t jS;
        float phiS;
        quantizeAzimuthOnRing(&jS, &phiS, phi, (s & 1) != 0, pointsS);
        // On equal cosines the ring nearer in elevation stays.
        if (directionCosine(theta, elevationS, phi, phiS) >
            directionCosine(theta, elevationR, phi, phiR)) {
            *ring = (int16_t)s;
            *point = jS;
            return;
        }
    }
    *ring = (int16_t)r;
    *point = j;
}

inline uint16_t literalDirectionToIndex(float elevation, float azimuth, const SphereGrid *grid)
{
    const bool upper = elevation >= 0.0f;
    int16_t ring;
    int16_t point;
    literalQuantizeOnGrid(&ring, &point, fabsf(elevation), azimuth + 180.0f, grid);
    // Equator points are shared by both hemispheres, so the point is the code itself.
    if (ring == 0) {
        return (uint16_t)point;
    }
    if (ring == 121) {
        return upper ? 65534 : 65535;
    }
    const int32_t n = grid->pointsPerRing[ring];
    // The count includes this ring, so base is the end of its codes: n upper points, then n lower
    // ones. With base 2000 and n 400, point 5 gives 1205 above and 1605 below.
    const int32_t base = 430 + 2 * (int32_t)sphereGridCumulativeCount(ring);
    const int32_t value = upper ? base - 2 * n + point : base - n + point;
    return (uint16_t)(value & 0xFFFF);
}

#endif
