// Rigid-sphere acoustics of the em32 array: capsule geometry, SN3D harmonics, spherical Hankel
// functions, modal coefficients, capsule pressures of a plane wave, the diffuse-field capsule
// covariance and time-domain capsule responses. Time convention e^{+iwt} throughout.
#ifndef VELM_DESIGN_LIB_SPHERE_ACOUSTICS_H
#define VELM_DESIGN_LIB_SPHERE_ACOUSTICS_H

#include <Eigen/Dense>
#include <complex>
#include <vector>

#include "velm_defs.h"

typedef std::complex<double> Cplx;

constexpr int EM32_CAPSULES = 32;
constexpr double EM32_RADIUS = 0.042;     // m, rigid sphere, capsules flush with the surface
constexpr double SPEED_OF_SOUND = 343.0;  // m/s
constexpr double SAMPLE_RATE = VELM_SAMPLE_RATE;  // Hz
constexpr int SN3D_ORDER2_CHANNELS = 9;           // ACN 0..8

// Unit vector of (azimuth, elevation) in degrees: x front, y left, z up.
Eigen::Vector3d unitVector(double azimuthDeg, double elevationDeg);

// Direction of capsule m (0-based = recording channel).
Eigen::Vector3d em32CapsuleDirection(int m);

// The capsule opposite capsule m: the em32's capsules come in antipodal pairs (a pentakis
// dodecahedron), up to the whole-degree rounding of the angles.
int em32OppositeCapsule(int m);

// Real SN3D harmonics of ACN 0..8 (AmbiX, no Condon-Shortley phase) at unit vector u.
void sn3dOrder2(const Eigen::Vector3d &u, double y[SN3D_ORDER2_CHANNELS]);

// 32 x 9 matrix of the SN3D harmonics at the capsules (row = capsule, column = ACN).
Eigen::MatrixXd em32HarmonicMatrix();

// Helmholtz number kR of the em32 sphere at frequency f (Hz).
double sphereKr(double frequency);

// Highest order kept in the series at kR = x, so that the dropped terms are below 1e-12.
int seriesOrder(double x);

// Modal coefficients c_n(x), n = 0..nMax, of the rigid-sphere surface pressure for a plane
// wave of unit pressure at the centre: p(Omega) = sum_n c_n(x) P_n(u . Omega).
// c_n = (2n+1) i^(n-1) / (x^2 h_n'(x)), h = h^(2) = j - i y. c_0 -> 1, c_1 -> 1.5 i x.
void rigidSphereModal(int nMax, double x, Cplx *c);

// Legendre polynomials P_0..P_nMax at t into p.
void legendreSeries(int nMax, double t, double *p);

// Surface pressures at the 32 capsules for a plane wave arriving from unit vector u, from
// modal coefficients c[0..nMax] (rigidSphereModal).
void capsulePressures(const Cplx *c, int nMax, const Eigen::Vector3d &u, Cplx p[EM32_CAPSULES]);

// Legendre polynomials P_0..P_nMax of u . Omega_m for every capsule, [m][n] flattened, for
// evaluating many frequencies of one direction with capsulePressuresFromLegendre.
std::vector<double> capsuleLegendre(const Eigen::Vector3d &u, int nMax);
void capsulePressuresFromLegendre(const Cplx *c, int nMax, const std::vector<double> &legendre,
                                  Cplx p[EM32_CAPSULES]);

// The same at kR = x, computing the coefficients itself.
void capsulePressuresAt(double x, const Eigen::Vector3d &u, Cplx p[EM32_CAPSULES]);

// Capsule covariance E[p p^H] of an isotropic diffuse field of unit power at the centre; it is
// real: sum_n |c_n|^2 / (2n+1) P_n(Omega_q . Omega_q').
Eigen::MatrixXd diffuseCovariance(double x);

// Nearly uniform directions on the sphere (Fibonacci spiral), count >= 1.
std::vector<Eigen::Vector3d> fibonacciDirections(int count);

// Time-domain capsule responses to a plane wave from u at SAMPLE_RATE: taps samples per capsule,
// response[m][j]. Tap CAPSULE_RESPONSE_LEAD corresponds to the moment the wave passes the
// sphere centre, so the facing capsule responds a few samples before it and the shadowed ones
// after it. Content above 20 kHz is faded out to keep the responses compact.
constexpr int CAPSULE_RESPONSE_TAPS = 256;
constexpr int CAPSULE_RESPONSE_LEAD = 32;
void capsuleImpulseResponses(const Eigen::Vector3d &u, std::vector<std::vector<double>> *response);

#endif
