// Vector base amplitude panning for the renderer's gain tables: the loudspeaker layouts, the
// convex-hull faces of a 3-D layout with virtual loudspeakers, pair and hull gains, and the energy
// and amplitude vectors that measure a gain vector.
//
// Use: vbapBuildLayout(&layout, dirs, n, true, true); vbapGains3d(&layout, vbapDirection(az, el),
// g); g then holds n energy-normalised, non-negative gains of the real loudspeakers.
#ifndef VELM_DESIGN_LIB_VBAP_H
#define VELM_DESIGN_LIB_VBAP_H

#include <Eigen/Dense>

constexpr int VBAP_MAX_SPEAKERS = 24;                      // real plus virtual
constexpr int VBAP_MAX_FACES = 2 * VBAP_MAX_SPEAKERS - 4;  // all-triangle hull
constexpr int VBAP_MAX_CORNERS = VBAP_MAX_SPEAKERS;        // corners of one planar face

// Rendered-channel layouts as (azimuth, elevation) in degrees, in the renderer's channel order.
constexpr int VBAP_51_CHANNELS = 5;
constexpr int VBAP_714_CHANNELS = 11;
constexpr int VBAP_BINAURAL_CHANNELS = 16;
extern const double vbapLayout51[VBAP_51_CHANNELS][2];    // L R C Ls Rs, all at elevation 0
extern const double vbapLayout714[VBAP_714_CHANNELS][2];  // 4+7+0
extern const double vbapLayoutBinaural[VBAP_BINAURAL_CHANNELS][2];  // virtual loudspeakers

// One face of the convex hull: a convex polygon, usually a triangle; four or more corners when
// loudspeakers are coplanar (a symmetric trapezoid of two layers, for example).
struct VbapFace {
    int cornerCount;               // >= 3
    int corner[VBAP_MAX_CORNERS];  // loudspeaker indices, counter-clockwise seen from outside
};

struct VbapLayout {
    // configuration
    int realCount;                                 // loudspeakers that receive output gains
    int speakerCount;                              // real, then virtual ones
    Eigen::Vector3d direction[VBAP_MAX_SPEAKERS];  // unit vectors, x front, y left, z up
    // hull
    int faceCount;
    VbapFace face[VBAP_MAX_FACES];
    int triangleCount;  // triangles of any triangulation of the faces: sum of (corners - 2)
    // downmix of virtual loudspeaker v = speakerCount - realCount.. into the real ones it shares
    // a hull edge with, equal-power weights 1/sqrt(neighbours); [virtual - realCount][real]
    double downmix[VBAP_MAX_SPEAKERS][VBAP_MAX_SPEAKERS];
};

// Unit vector of (azimuth, elevation) in degrees; elevation +-90 gives exactly (0, 0, +-1).
Eigen::Vector3d vbapDirection(double azimuthDeg, double elevationDeg);

// Fills the layout from count real loudspeakers at dirs[i] = (azimuth, elevation) in degrees,
// adding a virtual loudspeaker at the zenith and/or the nadir, and builds the hull. The
// loudspeakers must enclose the origin (their hull contains it strictly).
void vbapBuildLayout(VbapLayout *layout, const double (*dirs)[2], int count, bool addTop,
                     bool addBottom);

// The binaural virtual loudspeakers without virtual poles: their rings at +-40 degrees are planar
// square faces, split along the median plane (see vbapGains3d).
void vbapBuildBinauralLayout(VbapLayout *layout);

// 3-D gains for the direction u (unit vector): the face whose cone contains u gives amplitude
// weights with sum w_i l_i = u exactly; on a face with more than three corners they are the mean
// of its fan triangulations from every corner, so symmetric faces pan symmetrically. Virtual
// weights go to their neighbours, then gains[0..realCount-1] are clipped to >= 0 and scaled to a
// sum of squares of 1.
void vbapGains3d(const VbapLayout *layout, const Eigen::Vector3d &u, double *gains);

// 2-D gains on a horizontal ring of count loudspeakers at azimuths[i] degrees (adjacent pairs in
// azimuth order, the wrap-around pair included; no gap may reach 180 degrees), for the source
// azimuth in degrees; energy-normalised and >= 0. With elevationsDeg (null: all 0), each pair is
// solved on the loudspeakers' horizontal components, cos(elevation) times the ring's unit
// vectors, so the horizontal part of sum g_i l_i points at the source azimuth for loudspeakers
// raised or lowered off the ring as well.
void vbapGains2d(const double *azimuthsDeg, int count, double azimuthDeg, double *gains,
                 const double *elevationsDeg = nullptr);

// Energy vector sum g_i^2 l_i / sum g_i^2 and amplitude vector sum g_i l_i / sum g_i of count
// gains on the loudspeakers at directions[i]; their norms are the vector lengths (1 for a single
// loudspeaker). Zero when every gain is zero.
Eigen::Vector3d vbapEnergyVector(const double *gains, const Eigen::Vector3d *directions, int count);
Eigen::Vector3d vbapAmplitudeVector(const double *gains, const Eigen::Vector3d *directions,
                                    int count);

// Angle in degrees between two non-zero vectors.
double vbapAngleDeg(const Eigen::Vector3d &a, const Eigen::Vector3d &b);

#endif
