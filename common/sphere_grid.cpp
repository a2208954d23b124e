// The sphere grid of the 16-bit direction code: ring table, encoder and decoder. All arithmetic is
// single precision in a fixed order (built without FMA contraction), so that both programs, and
// encoder and decoder, agree bit for bit on ring offsets and ring choices.
#include "sphere_grid.h"

#include <cmath>
#include <cstring>

#include "float_to_int.h"
#include "sphere_grid_internal.h"

static constexpr int RING_ZERO_POINTS = 430;
static constexpr int POLE_RING = 121;
static constexpr int LAST_RING = 120;  // last ring of ordinary points
static constexpr uint16_t NORTH_POLE_CODE = 65534;
static constexpr uint16_t SOUTH_POLE_CODE = 65535;
static constexpr int16_t POLE_POINT_MARKER = 32767;

static constexpr float RING_STEP_RAD = 0.012894427f;
static constexpr float RING_STEP_DEG = 0.7387963f;
static constexpr float RINGS_PER_DEG = 1.3535532f;  // 1 / RING_STEP_DEG
static constexpr float HALF_STEP_SINE = 0.006447169f;
// The float just above 32768: with exactly 32768 the rounding of C(t) moves on some rings.
static constexpr float CUMULATIVE_SCALE = 32768.00390625f;
static constexpr float DEG_TO_RAD = 0.017453292f;
static constexpr float PI_F = 3.1415927f;

// floatToIntTrunc without its call where x is well inside the int32 range, as every value of
// the encoder is for angles within their ranges.
static inline int32_t truncateToInt(float x)
{
    return x > -1.0e9f && x < 1.0e9f ? (int32_t)x : floatToIntTrunc(x);
}

int16_t sphereGridCumulativeCount(int ring)
{
    if (ring <= 0) {
        return 0;
    }
    float x = (sinf(((float)ring + 0.5f) * RING_STEP_RAD) - HALF_STEP_SINE) * CUMULATIVE_SCALE;
    // Ring 1 rounds up, every other ring to nearest (29028.5 exactly at ring 85 goes up).
    int32_t count = ring == 1 ? floatToIntCeil(x) : floatToIntRound(x);
    return (int16_t)count;
}

static float ringElevation(int ring)
{
    return ring == POLE_RING ? 90.0f : (float)ring * RING_STEP_DEG;
}

static void decoderTablesBuild(SphereGrid *grid);

void sphereGridBuild(SphereGrid *grid)
{
    grid->ringCount = SPHERE_GRID_RINGS;
    grid->pointsPerRing[0] = RING_ZERO_POINTS;
    grid->cumulativeCount[0] = 0;
    int16_t previous = 0;
    for (int t = 1; t <= LAST_RING; t++) {
        int16_t cumulative = sphereGridCumulativeCount(t);
        grid->pointsPerRing[t] = (int16_t)(cumulative - previous);
        grid->cumulativeCount[t] = cumulative;
        previous = cumulative;
    }
    grid->pointsPerRing[POLE_RING] = 1;
    // The arguments directionCosine forms for a ring's elevation, and the step and the offset
    // quantizeAzimuthOnRing forms for its points.
    for (int t = 0; t < SPHERE_GRID_RINGS; t++) {
        const float radians = ringElevation(t) * DEG_TO_RAD;
        grid->ringCosine[t] = cosf(radians);
        grid->ringSine[t] = sinf(radians);
        const float step = 360.0f / (float)grid->pointsPerRing[t];
        grid->ringStep[t] = step;
        grid->ringOffset[t] = (t & 1) != 0 ? step * 0.5f : 0.0f;
    }
    decoderTablesBuild(grid);
}

// C(ring) from the table where it holds the ring, else from the formula.
static int32_t cumulativeCount(int ring, const SphereGrid *grid)
{
    if (ring <= 0) {
        return 0;
    }
    return ring <= LAST_RING ? grid->cumulativeCount[ring] : sphereGridCumulativeCount(ring);
}

// The point of phi on a ring of pointCount > 1 points step degrees apart, the first at offset.
static inline void azimuthOnRing(int16_t *point, float *pointPhi, float phi, float step,
                                 float offset, int pointCount)
{
    int16_t p = (int16_t)truncateToInt((phi - offset + step * 0.5f) / step);
    // One step of wrap at either end: phi = 360 is the point at phi = 0.
    if (p == pointCount) {
        p = 0;
    } else if (p == -1) {
        p = (int16_t)(pointCount - 1);
    }
    *point = p;
    *pointPhi = (float)p * step + offset;
}

void quantizeAzimuthOnRing(int16_t *point, float *pointPhi, float phi, bool odd, int pointCount)
{
    if (pointCount == 1) {
        *point = 0;
        *pointPhi = 0.0f;
        return;
    }
    float step = 360.0f / (float)pointCount;
    float offset = odd ? step * 0.5f : 0.0f;
    azimuthOnRing(point, pointPhi, phi, step, offset, pointCount);
}

// quantizeAzimuthOnRing on a ring of the grid with more than one point, its step and offset from
// the table.
static inline void azimuthOnGridRing(int16_t *point, float *pointPhi, float phi, int ring,
                                     const SphereGrid *grid)
{
    azimuthOnRing(point, pointPhi, phi, grid->ringStep[ring], grid->ringOffset[ring],
                  grid->pointsPerRing[ring]);
}

float directionCosine(float e1, float e2, float a1, float a2)
{
    return cosf((a1 - a2) * PI_F / 180.0f) * (cosf(e1 * DEG_TO_RAD) * cosf(e2 * DEG_TO_RAD)) +
           sinf(e1 * DEG_TO_RAD) * sinf(e2 * DEG_TO_RAD);
}

// directionCosine(theta, elevation of ring, phi, pointPhi) from the sine and cosine of theta and
// the ring's table: the same operations on the same floats, so the same bits.
static float cosineToRing(float cosTheta, float sinTheta, int ring, float phi, float pointPhi,
                          const SphereGrid *grid)
{
    return cosf((phi - pointPhi) * PI_F / 180.0f) * (cosTheta * grid->ringCosine[ring]) +
           sinTheta * grid->ringSine[ring];
}

void quantizeOnGrid(int16_t *ring, int16_t *point, float theta, float phi, const SphereGrid *grid)
{
    // First ring: nearest by elevation; above ring 120 it is ring 120 or the pole at 90 degrees,
    // whichever is nearer (a tie goes to the pole).
    int32_t r = truncateToInt(theta * RINGS_PER_DEG + 0.5f);
    if (r >= POLE_RING) {
        r = fabsf(theta - 90.0f) > fabsf(theta - (float)LAST_RING * RING_STEP_DEG) ? LAST_RING
                                                                                   : POLE_RING;
    }

    // Second ring: the neighbour nearer in elevation (a tie takes the lower one).
    int s;
    if (r == 0) {
        s = 1;
    } else if (r == POLE_RING) {
        s = LAST_RING;
    } else if (fabsf(theta - (float)(r - 1) * RING_STEP_DEG) >
               fabsf(theta - ringElevation(r + 1))) {
        s = r + 1;
    } else {
        s = r - 1;
    }

    int16_t j;
    float phiR;
    int pointsR = grid->pointsPerRing[r];
    if (pointsR <= 1) {
        j = POLE_POINT_MARKER;
        phiR = 180.0f;
    } else {
        azimuthOnGridRing(&j, &phiR, phi, r, grid);
    }

    // The pole never competes as the second ring, and a pole first ring tries no second one.
    int pointsS = grid->pointsPerRing[s];
    if (pointsS > 1 && j < POLE_POINT_MARKER) {
        int16_t jS;
        float phiS;
        azimuthOnGridRing(&jS, &phiS, phi, s, grid);
        const float cosTheta = cosf(theta * DEG_TO_RAD);
        const float sinTheta = sinf(theta * DEG_TO_RAD);
        if (cosineToRing(cosTheta, sinTheta, s, phi, phiS, grid) >
            cosineToRing(cosTheta, sinTheta, r, phi, phiR, grid)) {
            *ring = (int16_t)s;
            *point = jS;
            return;
        }
    }
    *ring = (int16_t)r;
    *point = j;
}

// Inputs outside the angle ranges are brought onto them here, so that no float can yield a point
// number outside its ring: a non-finite angle counts as 0, the elevation clamps to -90..90, and an
// azimuth outside -180..180 wraps by whole turns into -180..180 (onto -180 rather than 180).
// In-range values pass unchanged, bit for bit.
static float wrapAzimuth(float azimuth)
{
    if (!std::isfinite(azimuth)) {
        return 0.0f;
    }
    if (azimuth >= -180.0f && azimuth <= 180.0f) {
        return azimuth;
    }
    // fmodf is exact, and so is the one turn added or taken off after it (both numbers lie within
    // a factor of two of each other). Adding the 180 before the fmodf instead would round it away
    // once the azimuth reaches 2^26 degrees, turning the direction by up to 180 degrees.
    float turned = fmodf(azimuth, 360.0f);
    if (turned >= 180.0f) {
        turned -= 360.0f;
    } else if (turned < -180.0f) {
        turned += 360.0f;
    }
    return turned;
}

// fminf(90, fmaxf(-90, elevation)) for the finite elevations that reach it, as comparisons: at the
// SSE2 baseline those are libm calls.
static float clampElevation(float elevation)
{
    if (!std::isfinite(elevation)) {
        return 0.0f;
    }
    return elevation < -90.0f ? -90.0f : elevation > 90.0f ? 90.0f : elevation;
}

void directionToIndex(uint16_t *code, float elevation, float azimuth, const SphereGrid *grid)
{
    elevation = clampElevation(elevation);
    azimuth = wrapAzimuth(azimuth);
    bool upper = elevation >= 0.0f;  // -0 belongs to the upper hemisphere
    int16_t ring;
    int16_t point;
    quantizeOnGrid(&ring, &point, fabsf(elevation), azimuth + 180.0f, grid);
    if (ring == 0) {
        *code = (uint16_t)point;
        return;
    }
    if (ring == POLE_RING) {
        *code = upper ? NORTH_POLE_CODE : SOUTH_POLE_CODE;
        return;
    }
    // start(r) = 430 + 2 C(r - 1) = 430 + 2 C(r) - 2 N(r); the lower half follows the upper.
    int32_t n = grid->pointsPerRing[ring];
    int32_t base = RING_ZERO_POINTS + 2 * cumulativeCount(ring, grid);
    int32_t value = upper ? base - 2 * n + point : base - n + point;
    *code = (uint16_t)(value & 0xFFFF);
}

// directionToIndex for a block of at most DIRECTION_BLOCK directions, four in the lanes of a vector
// (each lane added, multiplied, divided, compared and converted exactly as the floats and integers
// of quantizeOnGrid, so the same bits), the table reads and the libm calls one direction at a time.
// On the clamped and wrapped angles theta lies in 0..90 and phi in 0..360, so every
// float-to-integer conversion here is a plain truncation well inside the int32 range.
static constexpr int DIRECTION_BLOCK = 32;
typedef float GridFloats __attribute__((vector_size(16)));
typedef int32_t GridInts __attribute__((vector_size(16)));

static inline GridFloats gridFloats(const float *p)
{
    GridFloats v;
    memcpy(&v, p, sizeof v);
    return v;
}
static inline GridInts gridInts(const int32_t *p)
{
    GridInts v;
    memcpy(&v, p, sizeof v);
    return v;
}
// fabsf of each lane: the sign bit cleared.
static inline GridFloats gridAbs(GridFloats x)
{
    return (GridFloats)((GridInts)x & 0x7FFFFFFF);
}
static inline GridInts gridTruncate(GridFloats x)
{
    return __builtin_convertvector(x, GridInts);
}
static inline GridFloats gridFloat(GridInts x)
{
    return __builtin_convertvector(x, GridFloats);
}

// The point of phi on each lane's ring (azimuthOnRing) into point, and its azimuth.
static inline GridFloats pointsOnRings(GridInts *point, GridFloats phi, GridFloats step,
                                       GridFloats offset, GridInts points)
{
    const GridInts at = gridTruncate((phi - offset + step * 0.5f) / step);
    *point = at == points ? 0 : at == -1 ? points - 1 : at;
    return gridFloat(*point) * step + offset;
}

static void directionsToIndicesBlock(uint16_t *codes, const float *elevations,
                                     const float *azimuths, int count, const SphereGrid *grid)
{
    constexpr int W = 4;
    alignas(16) float theta[DIRECTION_BLOCK], phi[DIRECTION_BLOCK];
    alignas(16) int32_t upper[DIRECTION_BLOCK], r[DIRECTION_BLOCK], s[DIRECTION_BLOCK];
    for (int i = 0; i < count; i++) {
        const float elevation = clampElevation(elevations[i]);
        upper[i] = elevation >= 0.0f;
        theta[i] = fabsf(elevation);
        phi[i] = wrapAzimuth(azimuths[i]) + 180.0f;
    }
    const int padded = (count + W - 1) / W * W;  // the lanes past count hold direction (0, 0)
    for (int i = count; i < padded; i++) {
        upper[i] = 1;
        theta[i] = phi[i] = 0.0f;
    }
    // The two rings, as quantizeOnGrid chooses them.
    for (int i = 0; i < padded; i += W) {
        const GridFloats t = gridFloats(theta + i);
        const GridInts nearest = gridTruncate(t * RINGS_PER_DEG + 0.5f);
        const GridInts top = gridAbs(t - 90.0f) > gridAbs(t - (float)LAST_RING * RING_STEP_DEG)
                                 ? LAST_RING
                                 : POLE_RING;
        const GridInts first = nearest >= POLE_RING ? top : nearest;
        const GridFloats above =
            first + 1 == POLE_RING ? 90.0f : gridFloat(first + 1) * RING_STEP_DEG;
        const GridInts neighbour =
            gridAbs(t - gridFloat(first - 1) * RING_STEP_DEG) > gridAbs(t - above) ? first + 1
                                                                                   : first - 1;
        const GridInts second = first == 0 ? 1 : first == POLE_RING ? LAST_RING : neighbour;
        memcpy(r + i, &first, sizeof first);
        memcpy(s + i, &second, sizeof second);
    }
    alignas(16) float stepR[DIRECTION_BLOCK], offsetR[DIRECTION_BLOCK], stepS[DIRECTION_BLOCK],
        offsetS[DIRECTION_BLOCK];
    alignas(16) int32_t pointsR[DIRECTION_BLOCK], pointsS[DIRECTION_BLOCK];
    // C(t) of both rings, that of ring 120 standing in for the pole's (which takes no C(t)).
    alignas(16) int32_t cumulativeR[DIRECTION_BLOCK], cumulativeS[DIRECTION_BLOCK];
    for (int i = 0; i < padded; i++) {
        cumulativeR[i] = grid->cumulativeCount[r[i] < LAST_RING ? r[i] : LAST_RING];
        cumulativeS[i] = grid->cumulativeCount[s[i] < LAST_RING ? s[i] : LAST_RING];
        stepR[i] = grid->ringStep[r[i]];
        offsetR[i] = grid->ringOffset[r[i]];
        pointsR[i] = grid->pointsPerRing[r[i]];
        stepS[i] = grid->ringStep[s[i]];
        offsetS[i] = grid->ringOffset[s[i]];
        pointsS[i] = grid->pointsPerRing[s[i]];
    }
    // The points of phi on both rings, and the angles whose cosines compare them; on the pole ring
    // the point is the marker and the second ring does not compete.
    alignas(16) int32_t jR[DIRECTION_BLOCK], jS[DIRECTION_BLOCK], competes[DIRECTION_BLOCK];
    alignas(16) float angleR[DIRECTION_BLOCK], angleS[DIRECTION_BLOCK];
    for (int i = 0; i < padded; i += W) {
        const GridFloats f = gridFloats(phi + i);
        const GridInts countR = gridInts(pointsR + i);
        GridInts pointR;
        GridInts pointS;
        const GridFloats onR =
            pointsOnRings(&pointR, f, gridFloats(stepR + i), gridFloats(offsetR + i), countR);
        const GridFloats onS = pointsOnRings(&pointS, f, gridFloats(stepS + i),
                                             gridFloats(offsetS + i), gridInts(pointsS + i));
        const GridInts pole = countR <= 1;
        const GridInts markedR = pole ? POLE_POINT_MARKER : pointR;
        const GridInts competing = (gridInts(pointsS + i) > 1) & ~pole;
        const GridFloats phiR = pole ? 180.0f : onR;
        const GridFloats toR = (f - phiR) * PI_F / 180.0f;
        const GridFloats toS = (f - onS) * PI_F / 180.0f;
        memcpy(jR + i, &markedR, sizeof markedR);
        memcpy(jS + i, &pointS, sizeof pointS);
        memcpy(competes + i, &competing, sizeof competing);
        memcpy(angleR + i, &toR, sizeof toR);
        memcpy(angleS + i, &toS, sizeof toS);
    }
    alignas(16) float cosR[DIRECTION_BLOCK], cosS[DIRECTION_BLOCK], cosTheta[DIRECTION_BLOCK],
        sinTheta[DIRECTION_BLOCK], ringCosR[DIRECTION_BLOCK], ringSinR[DIRECTION_BLOCK],
        ringCosS[DIRECTION_BLOCK], ringSinS[DIRECTION_BLOCK];
    for (int i = 0; i < padded; i++) {
        ringCosR[i] = grid->ringCosine[r[i]];
        ringSinR[i] = grid->ringSine[r[i]];
        ringCosS[i] = grid->ringCosine[s[i]];
        ringSinS[i] = grid->ringSine[s[i]];
        if (competes[i] != 0) {
            const float radians = theta[i] * DEG_TO_RAD;
            cosTheta[i] = cosf(radians);
            sinTheta[i] = sinf(radians);
            cosS[i] = cosf(angleS[i]);
            cosR[i] = cosf(angleR[i]);
        } else {
            cosTheta[i] = sinTheta[i] = cosS[i] = cosR[i] = 0.0f;
        }
    }
    // cosineToRing of both rings, the choice, and the code: start(ring) = 430 + 2 C(ring) - 2 N
    // (upper hemisphere) or - N (lower) plus the point.
    alignas(16) int32_t code[DIRECTION_BLOCK];
    for (int i = 0; i < padded; i += W) {
        const GridFloats c = gridFloats(cosTheta + i);
        const GridFloats sn = gridFloats(sinTheta + i);
        const GridFloats toS =
            gridFloats(cosS + i) * (c * gridFloats(ringCosS + i)) + sn * gridFloats(ringSinS + i);
        const GridFloats toR =
            gridFloats(cosR + i) * (c * gridFloats(ringCosR + i)) + sn * gridFloats(ringSinR + i);
        const GridInts second = gridInts(competes + i) & (toS > toR);
        const GridInts ring = second ? gridInts(s + i) : gridInts(r + i);
        const GridInts point = second ? gridInts(jS + i) : gridInts(jR + i);
        const GridInts points = second ? gridInts(pointsS + i) : gridInts(pointsR + i);
        const GridInts cumulative = second ? gridInts(cumulativeS + i) : gridInts(cumulativeR + i);
        const GridInts up = gridInts(upper + i);
        const GridInts value =
            (RING_ZERO_POINTS + 2 * cumulative - points * (1 + up) + point) & 0xFFFF;
        const GridInts pole = up != 0 ? (int32_t)NORTH_POLE_CODE : (int32_t)SOUTH_POLE_CODE;
        const GridInts chosen = ring == 0 ? point : ring == POLE_RING ? pole : value;
        memcpy(code + i, &chosen, sizeof chosen);
    }
    for (int i = 0; i < count; i++) {
        codes[i] = (uint16_t)code[i];
    }
}

void directionsToIndices(uint16_t *codes, const float *elevations, const float *azimuths, int count,
                         const SphereGrid *grid)
{
    for (int start = 0; start < count; start += DIRECTION_BLOCK) {
        const int n = count - start < DIRECTION_BLOCK ? count - start : DIRECTION_BLOCK;
        directionsToIndicesBlock(codes + start, elevations + start, azimuths + start, n, grid);
    }
}

static int32_t ringStart(int ring, const SphereGrid *grid)
{
    if (ring == 0) {
        return 0;
    }
    return RING_ZERO_POINTS + 2 * cumulativeCount(ring - 1, grid);
}

// The decoder's tables: each ring's first code by ringStart, and for each block of codes the ring
// its first code lies on.
static void decoderTablesBuild(SphereGrid *grid)
{
    for (int t = 0; t < SPHERE_GRID_RINGS; t++) {
        grid->decoderRingStart[t] = ringStart(t, grid);
    }
    grid->decoderRingStart[SPHERE_GRID_RINGS] = 65536;
    int ring = 0;
    for (int block = 0; block < 65536 / SPHERE_GRID_CODE_BLOCK; block++) {
        while (block * SPHERE_GRID_CODE_BLOCK >= grid->decoderRingStart[ring + 1]) {
            ring++;
        }
        grid->decoderBlockRing[block] = (uint8_t)ring;
    }
}

void indexToDirection(uint16_t code, const SphereGrid *grid, float *elevation, float *azimuth)
{
    // The ring of the code's block, then on past the rings that end before the code (near the
    // poles a block holds a few short rings).
    const int32_t b = code;
    int ring = grid->decoderBlockRing[b / SPHERE_GRID_CODE_BLOCK];
    while (b >= grid->decoderRingStart[ring + 1]) {
        ring++;
    }
    if (ring == 0) {
        *elevation = 0.0f;
        *azimuth = (float)b * 360.0f / 430.0f - 180.0f;
        return;
    }
    const int32_t v = b - grid->decoderRingStart[ring];
    const int32_t n = grid->pointsPerRing[ring];
    const bool upper = v < n;
    if (ring == POLE_RING) {
        *elevation = upper ? 90.0f : -90.0f;
        *azimuth = -180.0f;
        return;
    }
    // The lower hemisphere's elevation is the upper one's times -1, which is its negation.
    *elevation = upper ? ringElevation(ring) : -ringElevation(ring);
    const int32_t pointOnRing = upper ? v : v - n;
    const float half = (ring & 1) != 0 ? 0.5f : 0.0f;
    *azimuth = ((float)pointOnRing + half) * 360.0f / (float)n - 180.0f;
}
