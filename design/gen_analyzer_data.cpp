// Designs and writes the analyzer's three data files: the em32-to-FOA and em32-to-HOA2 filters
// of the 60 CLDFB bands and the real weights of the two sector signals.
//
// Encoder of band k (time convention e^{+iwt}, the band signals' own: a delay tau multiplies a band
// value by e^{-iw tau}; stored as designed, applied as a plain complex product). The FOA file holds
// rows 0..3 of the HOA2 encoder.
// - Below 2 kHz and from 8 to 10 kHz: spherical-harmonic transform with radial equalisation,
//   H_k = diag(d_n(k)) pinv(Y), Y = 32 x 9 SN3D harmonics at the capsules.
// - From 2 kHz to below 8 kHz: least squares over an isotropic set of plane waves,
//   H_k = A (G + beta I)^-1, G the band's diffuse capsule covariance, A[c][q] = mean(conj(c_n))
//   y_c(q) / (2n+1) (exact direction averages of the series model): the same transform plus a
//   correction for the orders >= 3 that 32 capsules alias into orders 0..2. Measured over each band
//   (plane waves from 426 directions): worst direction error 0.04 against 0.31 degrees at 3 kHz,
//   2.5 against 4.5 at 6.6 kHz, white-noise gain unchanged (within 0.1 dB). Below 2 kHz both are
//   under 0.06 degrees; from 8 kHz up, where aliasing is beyond linear repair, least squares has
//   the larger worst case (15.6 against 13.7 degrees at 8.2 kHz) and lower ratios.
// - From 6.8 kHz to below 10 kHz the dipole rows of either design are then fitted to the
//   intensity direction of plane waves (fitDipoleRows), W unchanged. Measured through the
//   analyzer (89 plane waves of noise, -1dir): worst direction error of band 20 22.3 against
//   68.8 degrees, bands 17-19 4.7 / 7.6 / 11.5 against 4.7 / 7.7 / 12.1; to 5.1 (-mono) the
//   8 kHz third octave at most 11.8 / 9.6 degrees above the FOA chain (1 / 2 directions)
//   against 12.6 / 12.9.
// - From 10 kHz up: one antipodal capsule pair per CLDFB band (designPairBand). There the array
//   aliases beyond any linear repair: with the transform above, a plane wave's intensity over a
//   parameter band pointed up to 178 degrees away (bands 21..23: median 42 / 10 / 27 degrees; in
//   band 23, 22 of 89 plane waves came out on the wrong side, front for back). A pair (a, b)
//   encoded as two plane waves from the capsules' own directions has the intensity (|p_a|^2 -
//   |p_b|^2) u_a (exactly, but for the whole-degree rounding of the capsule angles), whatever the
//   phases: the baffle makes the capsule facing the source the louder one (up to +6 dB), so the sum
//   over a parameter band's CLDFB bands, each with its own pair, is an energy-gradient estimate
//   that stays on the source's side. The pairs of each parameter band are chosen together for the
//   least direction error of that sum (assignPairs). Measured over each band (series model, 426
//   directions): median / worst 7.1 / 15.6 degrees in band 21 (5 pairs), 4.2 / 9.4 in band 22
//   (10), 2.0 / 5.2 in band 23 (20). The cost is the ratio: a pair's energy contrast gives a plane
//   wave about 0.4 (diffuse sound about 0.1), which the analyzer divides out
//   (analyzer_eigen_ratios.cpp). Tilting each band's axis away from its capsules halves these
//   errors on average but leans on cancellations between CLDFB bands, which the energy scatter of
//   a single tile (4 slots) undoes: measured through the analyzer and to 5.1 it did worse. Band 20
//   (8 to 10 kHz, 5 CLDFB bands) keeps the transform: median 5.4, worst 18.3 degrees and ratio
//   0.86, where 5 pairs give 7.1, 14.9 and 0.37.
// - Every other band: diffuse-field equalisation of each row (below).
//
// Radial equalisation d_n. The analyzer applies one coefficient to the whole 400 Hz band, so d_n is
// fitted over 28 frequencies 50 Hz apart across the band's measured power response (+-700 Hz, with
// the mirrored image that band 0 sees near 0 Hz): phase of the weighted mean of conj(c_n),
// magnitude the regularised inverse of the band's rms |c_n|,
//     |d_n| = e / (e^2 + lambda_n^2),  e^2 = sum_f w(f) |c_n(f)|^2,  lambda_n = 1 / (2 G_n),
// whose largest gain is G_n (Tikhonov form). Matching the band's energy instead of inverting c_n at
// the centre keeps diffuse sound at coherence factor 0 in the lowest bands (a centre inversion
// measured -0.67 in band 0) and gives the best in-band ratio a single coefficient allows (0.77 in
// band 0 against 0.74, 0.95 in band 1: the dipoles rise with f across the band, and band 0's
// mirrored image enters with the dipoles reversed; at the band centre alone it is 0.97 and 1.00).
// Maximum gain per order:
// - G_0 = G_1 = 40 dB: W and the dipoles never need more than about 25 dB, so the bound does not
//   bite; any real limit would leave dipole energy missing from diffuse sound and bias the
//   coherence factor 1 - dipole/omni upwards. Dipole white-noise gain: +0.2 dB re one capsule in
//   band 0, below -7 dB from band 1 on.
// - G_2 = 20 dB: order 2 would need 38 dB at 200 Hz. Measured trade-off (order-2 white-noise gain
//   in band 0 / band 1; em32 sector direction error median / worst at 600 Hz): 15 dB gives
//   +3.1 / +6.1 dB and 6.2 / 14.7 degrees; 20 dB +11.2 / +7.9 dB and 3.5 / 11.9 degrees; 25 dB
//   +16.8 / +8.6 dB and 2.4 / 10.5 degrees. 20 dB keeps band 1 (the first band where order 2 is
//   useful) close to unbounded while capping band 0's noise; order 2 is exact above about
//   1.4 kHz, and below 600 Hz the sectors fall back towards their first-order part.
// Diffuse-field equalisation: each row is scaled so that its power in an isotropic diffuse field
// (band-weighted rigid-sphere covariance, aliasing included) is the power the modal model gives it,
// 1/(2n+1) x |d_n|^2 e^2 (= 1/(2n+1) where unregularised). Above the aliasing frequency this
// removes the excess energy of aliasing, so diffuse sound keeps the W/dipole balance (coherence
// factor within 0.014 of 0 in every band); below it the scale differs from 1 by well under 1 %.
//
// Sector weights: sector A is the first-order cardioid w_A(u) = (1 + u_y) / 2 towards +Y (left),
// B = (1 - u_y) / 2 towards -Y. Each sector's four components are the SN3D coefficients of
// w_s(u) x (1, u_y, u_z, u_x), which are of order <= 2 and so exact in HOA2; w_A + w_B = 1 makes
// A + B equal the FOA channels exactly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data_file.h"
#include "velm_defs.h"
#include "lib_band_response.h"
#include "lib_sphere_acoustics.h"

static const int ORDER_OF_CHANNEL[SN3D_ORDER2_CHANNELS] = {0, 1, 1, 1, 2, 2, 2, 2, 2};
static const double ORDER_MAX_GAIN_DB[3] = {40.0, 40.0, 20.0};
constexpr int SAMPLES_PER_BAND = 28;  // 50 Hz apart over the band response
constexpr double LEAST_SQUARES_FROM_HZ = 2000.0, LEAST_SQUARES_BELOW_HZ = 8000.0;
// Diagonal loading of the least-squares bands, relative to the mean capsule power; it changes
// nothing measurable there (the covariance is well conditioned from 2 kHz up).
constexpr double DIAGONAL_LOADING = 1e-3;
constexpr int FOA_CHANNELS = 4;
constexpr int SECTOR_COMPONENTS = 4;  // W, Y, Z, X
constexpr int SECTORS = 2;

// Capsule-pair bands: from this frequency up every CLDFB band encodes one antipodal capsule pair.
constexpr double CAPSULE_PAIRS_FROM_HZ = 10000.0;
constexpr int PAIR_SEARCH_DIRECTIONS = 400;
constexpr int PAIR_SEARCH_SAMPLES = 8;  // per CLDFB band
constexpr int PAIR_SEARCH_SWEEPS = 20;

// Dipole rows fitted to the intensity direction (fitDipoleRows) from this frequency up.
constexpr double INTENSITY_FIT_FROM_HZ = 6800.0;
constexpr int INTENSITY_FIT_DIRECTIONS = 400;
constexpr double INTENSITY_FIT_LOADING = 0.1;

// The 16 antipodal pairs, by their first capsule (the lower index).
static std::vector<int> capsulePairs()
{
    std::vector<int> pairs;
    for (int m = 0; m < EM32_CAPSULES; m++)
        if (m < em32OppositeCapsule(m))
            pairs.push_back(m);
    return pairs;
}

// Intensity of CLDFB band k encoding pair j (first capsule a = pairs[j], opposite b) for plane
// waves from dirs, (|p_a|^2 - |p_b|^2) u_a with the band's power weights: [j][direction].
static std::vector<std::vector<Eigen::Vector3d>> pairIntensities(
    int k, const std::vector<int> &pairs, const std::vector<Eigen::Vector3d> &dirs)
{
    std::vector<std::vector<Eigen::Vector3d>> out(
        pairs.size(), std::vector<Eigen::Vector3d>(dirs.size(), Eigen::Vector3d::Zero()));
    for (const BandSample &s : cldfbBandSamples(k, PAIR_SEARCH_SAMPLES)) {
        const double x = sphereKr(s.frequency);
        std::vector<Cplx> c(seriesOrder(x) + 1);
        rigidSphereModal((int)c.size() - 1, x, c.data());
        for (size_t d = 0; d < dirs.size(); d++) {
            Cplx p[EM32_CAPSULES];
            capsulePressures(c.data(), (int)c.size() - 1, dirs[d], p);
            for (size_t j = 0; j < pairs.size(); j++) {
                const int a = pairs[j], b = em32OppositeCapsule(a);
                out[j][d] +=
                    s.weight * (std::norm(p[a]) - std::norm(p[b])) * em32CapsuleDirection(a);
            }
        }
    }
    return out;
}

static double angleDeg(const Eigen::Vector3d &a, const Eigen::Vector3d &b)
{
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / M_PI;
}

// Which pair each CLDFB band of the capsule-pair region encodes (first capsule, per band).
// Within a parameter band the intensities of its CLDFB bands add up, so the pairs are chosen
// together: a local search that minimises the summed squared direction error of the band's
// intensity over near-uniform plane waves, started from a greedy choice.
static std::vector<int> assignPairs()
{
    std::vector<int> first(VELM_CLDFB_BANDS, -1);
    const std::vector<int> pairs = capsulePairs();
    const std::vector<Eigen::Vector3d> dirs = fibonacciDirections(PAIR_SEARCH_DIRECTIONS);
    for (int band = 0; band < VELM_PARAM_BANDS; band++) {
        const int k0 = velmBandEdges[band], k1 = velmBandEdges[band + 1];
        if (k0 * CLDFB_BAND_WIDTH < CAPSULE_PAIRS_FROM_HZ)
            continue;
        // contribution[i][j][d]: CLDFB band k0 + i encoding pair j, plane wave d.
        std::vector<std::vector<std::vector<Eigen::Vector3d>>> contribution(k1 - k0);
        for (int i = 0; i < k1 - k0; i++)
            contribution[i] = pairIntensities(k0 + i, pairs, dirs);
        std::vector<int> choice(k1 - k0, -1);
        auto cost = [&](const std::vector<int> &ch) {
            double sum = 0.0;
            for (size_t d = 0; d < dirs.size(); d++) {
                Eigen::Vector3d v = Eigen::Vector3d::Zero();
                for (size_t i = 0; i < ch.size(); i++)
                    if (ch[i] >= 0)
                        v += contribution[i][ch[i]][d];
                const double e = angleDeg(v, dirs[d]);
                sum += e * e;
            }
            return sum;
        };
        for (int sweep = 0; sweep < PAIR_SEARCH_SWEEPS; sweep++) {
            bool changed = false;
            for (int i = 0; i < k1 - k0; i++) {
                int best = choice[i];
                double bestCost = choice[i] >= 0 ? cost(choice) : 1e300;
                for (int j = 0; j < (int)pairs.size(); j++) {
                    std::vector<int> trial = choice;
                    trial[i] = j;
                    const double c = cost(trial);
                    if (c < bestCost) {
                        bestCost = c;
                        best = j;
                    }
                }
                changed = changed || best != choice[i];
                choice[i] = best;
            }
            if (!changed)
                break;
        }
        for (int i = 0; i < k1 - k0; i++)
            first[k0 + i] = pairs[choice[i]];
    }
    return first;
}

// 9 x 32 encoder of a capsule-pair band: each of the two capsules encoded as a plane wave from
// its own direction, h_c = y_c(u_a) e_a + y_c(u_b) e_b. For W and the dipoles the intensity is
// then exactly (|p_a|^2 - |p_b|^2) u_a: the cross terms of the two capsules cancel, so the
// result depends on the capsule energies only, which the baffle makes larger on the side facing
// the source whatever the aliasing does to the phases. The sectors, real weights on these
// channels, see the capsule energies weighted by their own pattern in the same way. The dipoles
// are scaled so that diffuse sound has the W/dipole balance of an ideal field (coherence factor
// 0) despite the residual correlation of the two capsules; all rows are scaled to unit W power in
// diffuse sound.
static Eigen::MatrixXcd designPairBand(int k, int a)
{
    const int b = em32OppositeCapsule(a);
    Eigen::MatrixXd gamma = Eigen::MatrixXd::Zero(EM32_CAPSULES, EM32_CAPSULES);
    for (const BandSample &s : cldfbBandSamples(k, SAMPLES_PER_BAND))
        gamma += s.weight * diffuseCovariance(sphereKr(s.frequency));
    const double sum = gamma(a, a) + gamma(b, b) + 2.0 * gamma(a, b);
    const double difference = gamma(a, a) + gamma(b, b) - 2.0 * gamma(a, b);
    const double wScale = 1.0 / std::sqrt(sum), dipoleScale = wScale * std::sqrt(sum / difference);
    double ya[SN3D_ORDER2_CHANNELS], yb[SN3D_ORDER2_CHANNELS];
    sn3dOrder2(em32CapsuleDirection(a), ya);
    sn3dOrder2(em32CapsuleDirection(b), yb);
    Eigen::MatrixXcd h = Eigen::MatrixXcd::Zero(SN3D_ORDER2_CHANNELS, EM32_CAPSULES);
    for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++) {
        const double scale = ORDER_OF_CHANNEL[c] == 1 ? dipoleScale : wScale;
        h(c, a) = scale * ya[c];
        h(c, b) = scale * yb[c];
    }
    return h;
}

// Intensity fit of the dipole rows of CLDFB band k, from INTENSITY_FIT_FROM_HZ to the capsule-pair
// region. With W fixed, the band's mean intensity Re(conj(W) X) of a plane wave is linear in the
// dipole row, so each row is the least-squares fit, over near-uniform plane waves, of the
// intensity divided by the band's W energy to the direction u (each direction weighs the same
// whatever W's level there), loaded towards the given rows (mu relative to the normal matrix's
// mean diagonal). The loading keeps the plane-wave ratio: unloaded (1e-3) the fit halves the
// direction errors of single plane waves but its dipoles carry so much aliased energy that the
// diffuse-field scaling leaves ratios of 0.68 to 0.88, and the chain to 5.1 got worse.
static void fitDipoleRows(int k, Eigen::MatrixXcd *rows)
{
    const std::vector<Eigen::Vector3d> dirs = fibonacciDirections(INTENSITY_FIT_DIRECTIONS);
    const int count = (int)dirs.size();
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(count, 2 * EM32_CAPSULES);
    Eigen::VectorXd energy = Eigen::VectorXd::Zero(count);
    for (const BandSample &s : cldfbBandSamples(k, PAIR_SEARCH_SAMPLES)) {
        const double x = sphereKr(s.frequency);
        std::vector<Cplx> c(seriesOrder(x) + 1);
        rigidSphereModal((int)c.size() - 1, x, c.data());
        for (int d = 0; d < count; d++) {
            Cplx p[EM32_CAPSULES];
            capsulePressures(c.data(), (int)c.size() - 1, dirs[d], p);
            Cplx w = 0.0;
            for (int q = 0; q < EM32_CAPSULES; q++)
                w += (*rows)(0, q) * p[q];
            energy(d) += s.weight * std::norm(w);
            for (int q = 0; q < EM32_CAPSULES; q++) {
                const Cplx t = s.weight * std::conj(w) * p[q];  // Re(t h) = Re t Re h - Im t Im h
                a(d, q) += t.real();
                a(d, EM32_CAPSULES + q) -= t.imag();
            }
        }
    }
    for (int d = 0; d < count; d++)
        a.row(d) /= energy(d);
    const Eigen::MatrixXd normal = a.transpose() * a;
    const double mu = INTENSITY_FIT_LOADING * normal.trace() / normal.rows();
    const Eigen::MatrixXd loaded =
        normal + mu * Eigen::MatrixXd::Identity(normal.rows(), normal.cols());
    for (int c = 1; c < FOA_CHANNELS; c++) {
        const int axis = c == 1 ? 1 : c == 2 ? 2 : 0;  // ACN 1..3 = y, z, x
        Eigen::VectorXd target(count);
        for (int d = 0; d < count; d++)
            target(d) = dirs[d](axis);
        Eigen::VectorXd h0(2 * EM32_CAPSULES);
        for (int q = 0; q < EM32_CAPSULES; q++) {
            h0(q) = (*rows)(c, q).real();
            h0(EM32_CAPSULES + q) = (*rows)(c, q).imag();
        }
        const Eigen::VectorXd h = loaded.ldlt().solve(a.transpose() * target + mu * h0);
        for (int q = 0; q < EM32_CAPSULES; q++)
            (*rows)(c, q) = Cplx(h(q), h(EM32_CAPSULES + q));
    }
}

// 9 x 32 encoder of CLDFB band k.
static Eigen::MatrixXcd designBand(int k, const Eigen::MatrixXd &pinvY)
{
    const std::vector<BandSample> samples = cldfbBandSamples(k, SAMPLES_PER_BAND);
    Cplx meanConj[3] = {0.0, 0.0, 0.0};
    double energy[3] = {0.0, 0.0, 0.0};
    Eigen::MatrixXd gamma = Eigen::MatrixXd::Zero(EM32_CAPSULES, EM32_CAPSULES);
    for (const BandSample &s : samples) {
        const double x = sphereKr(s.frequency);
        Cplx c[3];
        std::vector<Cplx> all(seriesOrder(x) + 1);
        rigidSphereModal((int)all.size() - 1, x, all.data());
        for (int n = 0; n < 3; n++) {
            c[n] = s.conjugated ? std::conj(all[n]) : all[n];
            meanConj[n] += s.weight * std::conj(c[n]);
            energy[n] += s.weight * std::norm(c[n]);
        }
        gamma += s.weight * diffuseCovariance(x);  // real, so the same for mirrored images
    }
    Cplx d[3];
    double modalPower[3];
    for (int n = 0; n < 3; n++) {
        const double g = std::pow(10.0, ORDER_MAX_GAIN_DB[n] / 20.0), lambda = 0.5 / g;
        const double e = std::sqrt(energy[n]);
        const double magnitude = e / (energy[n] + lambda * lambda);
        d[n] = std::polar(magnitude, std::arg(meanConj[n]));
        modalPower[n] = magnitude * magnitude * energy[n] / (2.0 * n + 1.0);
    }
    Eigen::MatrixXcd rows(SN3D_ORDER2_CHANNELS, EM32_CAPSULES);
    const double f = cldfbBandCentre(k);
    if (f >= LEAST_SQUARES_FROM_HZ && f < LEAST_SQUARES_BELOW_HZ) {
        const Eigen::MatrixXd y = em32HarmonicMatrix();
        Eigen::MatrixXcd a(SN3D_ORDER2_CHANNELS, EM32_CAPSULES);
        for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++) {
            const int n = ORDER_OF_CHANNEL[c];
            for (int q = 0; q < EM32_CAPSULES; q++)
                a(c, q) = meanConj[n] * y(q, c) / (2.0 * n + 1.0);
        }
        const Eigen::MatrixXd loaded =
            gamma + DIAGONAL_LOADING * gamma.trace() / EM32_CAPSULES *
                        Eigen::MatrixXd::Identity(EM32_CAPSULES, EM32_CAPSULES);
        rows = a * loaded.inverse().cast<Cplx>();
    } else {
        for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++)
            rows.row(c) = d[ORDER_OF_CHANNEL[c]] * pinvY.row(c).cast<Cplx>();
    }
    if (f >= INTENSITY_FIT_FROM_HZ)
        fitDipoleRows(k, &rows);
    Eigen::MatrixXcd h(SN3D_ORDER2_CHANNELS, EM32_CAPSULES);
    for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++) {
        const int n = ORDER_OF_CHANNEL[c];
        const Eigen::RowVectorXcd row = rows.row(c);
        const double power = (row * gamma.cast<Cplx>() * row.adjoint())(0, 0).real();
        h.row(c) = row * std::sqrt(modalPower[n] / power);
    }
    return h;
}

// sectorWeights[c][l][s]: SN3D coefficients of w_s(u) x (1, u_y, u_z, u_x)[l], by least squares
// over directions (exact, since the patterns are of order <= 2).
static void designSectors(double weights[SN3D_ORDER2_CHANNELS][SECTOR_COMPONENTS][SECTORS])
{
    const std::vector<Eigen::Vector3d> dirs = fibonacciDirections(240);
    const int count = (int)dirs.size();
    Eigen::MatrixXd basis(count, SN3D_ORDER2_CHANNELS);
    Eigen::MatrixXd velocity(count, SECTOR_COMPONENTS);  // (1, y, z, x) u_y: the d-dependent part
    for (int i = 0; i < count; i++) {
        double y[SN3D_ORDER2_CHANNELS];
        sn3dOrder2(dirs[i], y);
        for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++)
            basis(i, c) = y[c];
        const Eigen::Vector3d &u = dirs[i];
        const double v[SECTOR_COMPONENTS] = {1.0, u.y(), u.z(), u.x()};
        for (int l = 0; l < SECTOR_COMPONENTS; l++)
            velocity(i, l) = v[l] * u.y();
    }
    const Eigen::MatrixXd part = basis.colPivHouseholderQr().solve(velocity);  // 9 x 4
    for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++) {
        for (int l = 0; l < SECTOR_COMPONENTS; l++) {
            // w_{A,B} v = v / 2 +- (u_y v) / 2. The two parts have disjoint channels, and B is
            // built as the exact negation of A's direction part, so A + B is exactly the FOA.
            double t = 0.5 * part(c, l);
            if (std::fabs(t) < 1e-12)
                t = 0.0;
            const double base = c == l ? 0.5 : 0.0;
            weights[c][l][0] = base + t;
            weights[c][l][1] = base - t;
        }
    }
}

static bool writeFloats(const std::string &path, const std::vector<double> &values)
{
    const std::vector<float> floats(values.begin(), values.end());
    return dataFileWriteAll(path.c_str(), floats.data(), floats.size());
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: gen_analyzer_data outputDirectory\n");
        return 1;
    }
    const std::string dir = argv[1];
    const Eigen::MatrixXd y = em32HarmonicMatrix();
    const Eigen::MatrixXd pinvY = y.completeOrthogonalDecomposition().pseudoInverse();  // 9 x 32

    // Order in both files: band k, microphone m, channel c, then (real, imaginary).
    std::vector<double> foa, hoa2;
    const std::vector<int> pairOfBand = assignPairs();
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        const Eigen::MatrixXcd h =
            pairOfBand[k] >= 0 ? designPairBand(k, pairOfBand[k]) : designBand(k, pinvY);
        for (int m = 0; m < EM32_CAPSULES; m++) {
            for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++) {
                hoa2.push_back(h(c, m).real());
                hoa2.push_back(h(c, m).imag());
                if (c < FOA_CHANNELS) {
                    foa.push_back(h(c, m).real());
                    foa.push_back(h(c, m).imag());
                }
            }
        }
    }
    double weights[SN3D_ORDER2_CHANNELS][SECTOR_COMPONENTS][SECTORS];
    designSectors(weights);
    std::vector<double> sectors;
    for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++)
        for (int l = 0; l < SECTOR_COMPONENTS; l++)
            for (int s = 0; s < SECTORS; s++)
                sectors.push_back(weights[c][l][s]);

    const char *names[3] = {DATA_FILE_FOA_FILTERS, DATA_FILE_HOA2_FILTERS,
                            DATA_FILE_SECTOR_WEIGHTS};
    const std::vector<double> *data[3] = {&foa, &hoa2, &sectors};
    for (int i = 0; i < 3; i++) {
        if (!writeFloats(dir + "/" + names[i], *data[i])) {
            fprintf(stderr, "gen_analyzer_data: cannot write %s/%s\n", dir.c_str(), names[i]);
            return 1;
        }
    }
    return 0;
}
