// Rigid-sphere series model of the em32 (time convention e^{+iwt}): geometry, harmonics,
// Hankel functions, modal coefficients, capsule pressures and capsule impulse responses.
#include "lib_sphere_acoustics.h"

#include <cmath>

#include "lib_dft.h"

// (colatitude, azimuth) in degrees of capsules 1..32; capsule n is recording channel n - 1.
static const double CAPSULE_ANGLES[EM32_CAPSULES][2] = {
    {69, 0},    {90, 32},   {111, 0},   {90, 328}, {32, 0},   {55, 45},  {90, 69},   {125, 45},
    {148, 0},   {125, 315}, {90, 291},  {55, 315}, {21, 91},  {58, 90},  {121, 90},  {159, 89},
    {69, 180},  {90, 212},  {111, 180}, {90, 148}, {32, 180}, {55, 225}, {90, 249},  {125, 225},
    {148, 180}, {125, 135}, {90, 111},  {55, 135}, {21, 269}, {58, 270}, {122, 270}, {159, 271},
};

Eigen::Vector3d unitVector(double azimuthDeg, double elevationDeg)
{
    const double az = azimuthDeg * M_PI / 180.0, el = elevationDeg * M_PI / 180.0;
    return Eigen::Vector3d(std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el));
}

Eigen::Vector3d em32CapsuleDirection(int m)
{
    // The table holds colatitude measured down from +z, so elevation is 90 minus it: capsule 0 at
    // {69, 0} sits at azimuth 0, elevation 21.
    return unitVector(CAPSULE_ANGLES[m][1], 90.0 - CAPSULE_ANGLES[m][0]);
}

// Takes the capsule with the smallest dot product, so an inexact antipode still resolves: capsule
// 14 at {121, 90} finds capsule 29 at {58, 270}, one degree off its true opposite. A tie keeps the
// lower index.
int em32OppositeCapsule(int m)
{
    int opposite = 0;
    for (int q = 1; q < EM32_CAPSULES; q++)
        if (em32CapsuleDirection(q).dot(em32CapsuleDirection(m)) <
            em32CapsuleDirection(opposite).dot(em32CapsuleDirection(m)))
            opposite = q;
    return opposite;
}

// u must have unit length, because the polynomials rely on x^2 + y^2 + z^2 = 1. Straight ahead,
// (1, 0, 0), gives y[3] = 1, y[6] = -0.5 and y[8] = 0.866.
void sn3dOrder2(const Eigen::Vector3d &u, double y[SN3D_ORDER2_CHANNELS])
{
    const double x = u.x(), yy = u.y(), z = u.z(), r3 = std::sqrt(3.0);
    y[0] = 1.0;
    y[1] = yy;
    y[2] = z;
    y[3] = x;
    y[4] = r3 * x * yy;
    y[5] = r3 * yy * z;
    y[6] = 0.5 * (3.0 * z * z - 1.0);
    y[7] = r3 * x * z;
    y[8] = 0.5 * r3 * (x * x - yy * yy);
}

Eigen::MatrixXd em32HarmonicMatrix()
{
    Eigen::MatrixXd y(EM32_CAPSULES, SN3D_ORDER2_CHANNELS);
    for (int m = 0; m < EM32_CAPSULES; m++) {
        // Eigen stores this matrix by columns, so a row is not contiguous and has to be filled
        // through a buffer.
        double row[SN3D_ORDER2_CHANNELS];
        sn3dOrder2(em32CapsuleDirection(m), row);
        for (int c = 0; c < SN3D_ORDER2_CHANNELS; c++)
            y(m, c) = row[c];
    }
    return y;
}

double sphereKr(double frequency)
{
    return 2.0 * M_PI * frequency * EM32_RADIUS / SPEED_OF_SOUND;
}

// At 20 kHz kR is about 15.4, which gives order 20 + 22 = 42; x = 0 still gives 22. The result
// never falls as x grows, so a table sized for the highest frequency serves the lower ones too.
int seriesOrder(double x)
{
    // Beyond n ~ x the terms fall faster than geometrically; 22 orders past 1.25 x leave < 1e-12.
    return (int)std::ceil(1.25 * x) + 22;
}

void rigidSphereModal(int nMax, double x, Cplx *c)
{
    // The closed forms below divide by x, so the limit is written directly: at DC every capsule
    // sees the pressure at the centre, 1.
    if (x < 1e-9) {
        c[0] = 1.0;
        for (int n = 1; n <= nMax; n++)
            c[n] = 0.0;
        return;
    }
    // h^(2)_n by upward recurrence: y_n dominates for n > x, so h stays accurate relative to |h|.
    std::vector<Cplx> h(nMax + 2);
    const double s = std::sin(x), co = std::cos(x);
    h[0] = Cplx(s / x, co / x);
    // The nMax + 2 entries leave room for h[1] even when nMax is 0.
    h[1] = Cplx(s / (x * x) - co / x, co / (x * x) + s / x);
    for (int n = 1; n <= nMax; n++)
        h[n + 1] = (2.0 * n + 1.0) / x * h[n] - h[n - 1];
    const Cplx i(0.0, 1.0);
    Cplx iPow = -i;  // i^(n-1) at n = 0
    for (int n = 0; n <= nMax; n++) {
        // h_n' = h_(n-1) - (n+1)/x h_n; order 0 has no predecessor and uses h_0' = -h_1.
        const Cplx dh = n == 0 ? -h[1] : h[n - 1] - (n + 1.0) / x * h[n];
        // The Wronskian of j_n and h_n merges the incident and scattered waves into this one
        // quotient, which avoids subtracting two nearly equal terms.
        c[n] = (2.0 * n + 1.0) * iPow / (x * x * dh);
        iPow *= i;
    }
}

void legendreSeries(int nMax, double t, double *p)
{
    p[0] = 1.0;
    if (nMax >= 1)
        p[1] = t;
    // Three-term recurrence; for t = 0.5 it gives P_2 = (3 * 0.5 * 0.5 - 1) / 2 = -0.125.
    for (int n = 1; n < nMax; n++)
        p[n + 1] = ((2.0 * n + 1.0) * t * p[n] - n * p[n - 1]) / (n + 1.0);
}

void capsulePressures(const Cplx *c, int nMax, const Eigen::Vector3d &u, Cplx p[EM32_CAPSULES])
{
    std::vector<double> leg(nMax + 1);
    for (int m = 0; m < EM32_CAPSULES; m++) {
        // The field is symmetric about u, so only the angle between u and the capsule matters. u
        // points towards the source: the dot product is +1 at the facing capsule.
        legendreSeries(nMax, u.dot(em32CapsuleDirection(m)), leg.data());
        Cplx sum = 0.0;
        for (int n = nMax; n >= 0; n--)  // smallest terms first
            sum += c[n] * leg[n];
        p[m] = sum;
    }
}

std::vector<double> capsuleLegendre(const Eigen::Vector3d &u, int nMax)
{
    std::vector<double> table((size_t)EM32_CAPSULES * (nMax + 1));
    for (int m = 0; m < EM32_CAPSULES; m++)
        legendreSeries(nMax, u.dot(em32CapsuleDirection(m)), &table[(size_t)m * (nMax + 1)]);
    return table;
}

void capsulePressuresFromLegendre(const Cplx *c, int nMax, const std::vector<double> &legendre,
                                  Cplx p[EM32_CAPSULES])
{
    // The table may hold more orders than nMax; its row length gives its own order.
    const size_t row = legendre.size() / EM32_CAPSULES;
    for (int m = 0; m < EM32_CAPSULES; m++) {
        const double *leg = &legendre[m * row];
        Cplx sum = 0.0;
        // nMax must stay below the row length, or the sum would run into the next capsule's
        // polynomials.
        for (int n = nMax; n >= 0; n--)
            sum += c[n] * leg[n];
        p[m] = sum;
    }
}

void capsulePressuresAt(double x, const Eigen::Vector3d &u, Cplx p[EM32_CAPSULES])
{
    const int nMax = seriesOrder(x);
    std::vector<Cplx> c(nMax + 1);
    rigidSphereModal(nMax, x, c.data());
    capsulePressures(c.data(), nMax, u, p);
}

Eigen::MatrixXd diffuseCovariance(double x)
{
    const int nMax = seriesOrder(x);
    std::vector<Cplx> c(nMax + 1);
    rigidSphereModal(nMax, x, c.data());
    std::vector<double> leg(nMax + 1);
    Eigen::MatrixXd g(EM32_CAPSULES, EM32_CAPSULES);
    for (int q = 0; q < EM32_CAPSULES; q++) {
        for (int r = q; r < EM32_CAPSULES; r++) {
            legendreSeries(nMax, em32CapsuleDirection(q).dot(em32CapsuleDirection(r)), leg.data());
            double sum = 0.0;
            // Averaging P_n(u . a) P_n(u . b) over all directions u gives P_n(a . b) / (2n + 1),
            // and products of different orders average to zero. The integral is therefore this
            // single sum, with no sampling of directions.
            for (int n = nMax; n >= 0; n--)
                sum += std::norm(c[n]) / (2.0 * n + 1.0) * leg[n];
            g(q, r) = sum;
            g(r, q) = sum;
        }
    }
    return g;
}

std::vector<Eigen::Vector3d> fibonacciDirections(int count)
{
    std::vector<Eigen::Vector3d> dirs(count);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; i++) {
        // Heights are the middles of count equal slices, which have equal areas on a sphere: count
        // 4 gives 0.75, 0.25, -0.25, -0.75. No point lands on a pole.
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double rho = std::sqrt(1.0 - z * z), phi = golden * i;
        dirs[i] = Eigen::Vector3d(rho * std::cos(phi), rho * std::sin(phi), z);
    }
    return dirs;
}

void capsuleImpulseResponses(const Eigen::Vector3d &u, std::vector<std::vector<double>> *response)
{
    // Sample the transfer functions on a grid four times longer than the kept response, so that
    // the circular wrap of the (decaying) diffraction tail is negligible.
    const int size = 4 * CAPSULE_RESPONSE_TAPS, fade = 32;
    std::vector<std::vector<Cplx>> spectra(EM32_CAPSULES, std::vector<Cplx>(size, 0.0));
    const int nTop = seriesOrder(sphereKr(0.5 * SAMPLE_RATE));
    // The polynomials depend only on direction, so one table up to the highest order serves every
    // bin.
    const std::vector<double> leg = capsuleLegendre(u, nTop);
    std::vector<Cplx> c(nTop + 1);
    for (int k = 0; k <= size / 2; k++) {
        const double f = k * SAMPLE_RATE / size;
        double taper = 1.0;
        if (f > 20000.0) {
            const double t = std::cos(0.5 * M_PI * (f - 20000.0) / (0.5 * SAMPLE_RATE - 20000.0));
            taper = t * t;
        }
        const double x = sphereKr(f);
        const int nMax = seriesOrder(x);
        rigidSphereModal(nMax, x, c.data());
        Cplx p[EM32_CAPSULES];
        capsulePressuresFromLegendre(c.data(), nMax, leg, p);
        const double omega = 2.0 * M_PI * k / size;
        // One factor carries both the fade and the lead. Without the lead, sound reaching the
        // facing capsules before the centre would fall at negative times and wrap to the end of
        // the buffer.
        const Cplx delay = std::polar(taper, -omega * CAPSULE_RESPONSE_LEAD);
        for (int m = 0; m < EM32_CAPSULES; m++) {
            Cplx v = p[m] * delay;
            if (k == 0 || k == size / 2)
                v = v.real();  // these bins of a real response are real
            spectra[m][k] = v;
            // Mirrored conjugate bins make each response real, which the paired transform below
            // depends on.
            if (k > 0 && k < size / 2)
                spectra[m][size - k] = std::conj(v);
        }
    }
    response->assign(EM32_CAPSULES, std::vector<double>(CAPSULE_RESPONSE_TAPS, 0.0));
    std::vector<Cplx> both(size);
    // Stepping by two needs an even number of capsules.
    for (int m = 0; m < EM32_CAPSULES; m += 2) {
        // Both responses are real: one transform of A + iB gives a + ib.
        for (int k = 0; k < size; k++)
            both[k] = spectra[m][k] + Cplx(0.0, 1.0) * spectra[m + 1][k];
        // The transform is unscaled, hence the division by size when the taps are stored.
        dftRadix2(both.data(), size, +1);
        for (int j = 0; j < CAPSULE_RESPONSE_TAPS; j++) {
            double w = 1.0;
            // The last 32 taps fade from 0.9994 to 0.0006, so that cutting the response at 256
            // taps leaves no step.
            if (j >= CAPSULE_RESPONSE_TAPS - fade)
                w = 0.5 + 0.5 * std::cos(M_PI * (j - (CAPSULE_RESPONSE_TAPS - fade) + 0.5) / fade);
            (*response)[m][j] = both[j].real() / size * w;
            (*response)[m + 1][j] = both[j].imag() / size * w;
        }
    }
}
