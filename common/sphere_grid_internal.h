// Steps of the direction encoder and the ring-offset formula, open to the tests. Angles are
// degrees; theta is the elevation magnitude 0..90 and phi the azimuth measured from -180 (0..360).
#ifndef VELM_COMMON_SPHERE_GRID_INTERNAL_H
#define VELM_COMMON_SPHERE_GRID_INTERNAL_H

#include <cstdint>

#include "sphere_grid.h"

// C(t): points of rings 1..t in one hemisphere, t = 0..120, from the closed formula that the
// encoder, the decoder and the build share (C(0) = 0, C(1) = 423, C(120) = 32552).
int16_t sphereGridCumulativeCount(int ring);

// Nearest grid point of one hemisphere: ring 0..121 and point on it. On the pole ring (121) the
// point is the marker 32767.
void quantizeOnGrid(int16_t *ring, int16_t *point, float theta, float phi, const SphereGrid *grid);

// Nearest of the pointCount points of a ring (turned by half a step when odd): point 0..N-1 and
// its azimuth, measured like phi.
void quantizeAzimuthOnRing(int16_t *point, float *pointPhi, float phi, bool odd, int pointCount);

// Cosine of the angle between directions (e1, a1) and (e2, a2), degrees.
float directionCosine(float e1, float e2, float a1, float a2);

#endif
