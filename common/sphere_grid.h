// The 16-bit direction code: points of a near-uniform grid of 122 elevation rings on the sphere.
// Code 0..429 is the horizontal ring, then each ring t = 1..120 upper then lower hemisphere,
// 65534 the north pole and 65535 the south pole; every 16-bit value is a valid direction.
// Angles are degrees: azimuth -180..180 (0 along +X, 90 along +Y), elevation -90..90.
#ifndef VELM_COMMON_SPHERE_GRID_H
#define VELM_COMMON_SPHERE_GRID_H

#include <cstdint>

constexpr int SPHERE_GRID_RINGS = 122;
constexpr int SPHERE_GRID_CODE_BLOCK = 64;

struct SphereGrid {
    int16_t ringCount;                         // always 122
    int16_t pointsPerRing[SPHERE_GRID_RINGS];  // ring 0: points on the ring; rings 1..121: points
                                               // of the ring in one hemisphere
    // What the encoder and the decoder would otherwise compute per direction, from the same
    // single-precision steps: C(t) of rings 0..120 (sphereGridCumulativeCount), and the cosine and
    // sine of each ring's elevation, the azimuth step of its points and that of its first point.
    int16_t cumulativeCount[SPHERE_GRID_RINGS - 1];
    float ringCosine[SPHERE_GRID_RINGS];
    float ringSine[SPHERE_GRID_RINGS];
    float ringStep[SPHERE_GRID_RINGS];
    float ringOffset[SPHERE_GRID_RINGS];
    // The decoder's, from its own steps: the first code of each ring (and 65536 past the last),
    // and the ring of the first code of each block of SPHERE_GRID_CODE_BLOCK codes, from which the
    // ring of any code is at most a few rings further.
    int32_t decoderRingStart[SPHERE_GRID_RINGS + 1];
    uint8_t decoderBlockRing[65536 / SPHERE_GRID_CODE_BLOCK];
};

void sphereGridBuild(SphereGrid *grid);

// Stores the code of the grid point nearest to (elevation, azimuth).
void directionToIndex(uint16_t *code, float elevation, float azimuth, const SphereGrid *grid);

// directionToIndex for count directions: codes[i] from elevations[i] and azimuths[i], the same
// codes, faster.
void directionsToIndices(uint16_t *codes, const float *elevations, const float *azimuths, int count,
                         const SphereGrid *grid);

// Stores the direction of the grid point with the given code.
void indexToDirection(uint16_t code, const SphereGrid *grid, float *elevation, float *azimuth);

#endif
