// Measures the analyzer data files for what they are for: em32 plane waves and diffuse sound
// (series model, and the scene simulator through the CLDFB) must give the right direction, ratio,
// HOA2 values and coherence factor; the sectors exact directions and A + B = FOA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cldfb.h"
#include "data_file.h"
#include "lib_band_response.h"
#include "lib_sphere_acoustics.h"
#include "velm_defs.h"

namespace
{

constexpr int FOA = 4, HOA2 = 9;
constexpr int TEST_SAMPLES_PER_BAND = 14;  // deliberately not the generator's sampling

std::vector<float> readFloats(const char *name, size_t count)
{
    const std::string path = std::string(VELM_DATA_DIR) + "/" + name;
    std::vector<float> values(count + 1);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const size_t got = dataFileReadFloats(f, values.data(), count + 1);
    fclose(f);
    EXPECT_EQ(got, count) << path;
    values.resize(count);
    return values;
}

// encoders[k] = channels x 32 matrix of band k, from the file order [k][m][c](re, im).
std::vector<Eigen::MatrixXcd> loadEncoders(const char *name, int channels)
{
    const std::vector<float> v =
        readFloats(name, (size_t)VELM_CLDFB_BANDS * EM32_CAPSULES * channels * 2);
    std::vector<Eigen::MatrixXcd> enc;
    if (v.empty())
        return enc;
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        Eigen::MatrixXcd h(channels, EM32_CAPSULES);
        for (int m = 0; m < EM32_CAPSULES; m++)
            for (int c = 0; c < channels; c++) {
                const size_t i = (((size_t)k * EM32_CAPSULES + m) * channels + c) * 2;
                h(c, m) = Cplx(v[i], v[i + 1]);
            }
        enc.push_back(h);
    }
    return enc;
}

double angleDeg(const Eigen::Vector3d &a, const Eigen::Vector3d &b)
{
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / M_PI;
}

// Test directions: a near-uniform set, the horizontal plane, high elevations, the capsules and
// points halfway between neighbouring capsules.
std::vector<Eigen::Vector3d> testDirections()
{
    std::vector<Eigen::Vector3d> dirs = fibonacciDirections(300);
    for (int az = -180; az < 180; az += 10)
        dirs.push_back(unitVector(az, 0));
    for (double el : {60.0, 75.0, 85.0, 90.0, -75.0, -90.0})
        for (int az = 0; az < 360; az += 45)
            dirs.push_back(unitVector(az, el));
    for (int m = 0; m < EM32_CAPSULES; m++) {
        const Eigen::Vector3d a = em32CapsuleDirection(m);
        dirs.push_back(a);
        int nearest = -1;
        for (int q = 0; q < EM32_CAPSULES; q++)
            if (q != m && (nearest < 0 ||
                           a.dot(em32CapsuleDirection(q)) > a.dot(em32CapsuleDirection(nearest))))
                nearest = q;
        dirs.push_back((a + em32CapsuleDirection(nearest)).normalized());
    }
    return dirs;
}

// Capsule pressures of every test direction at every sample of a band: [sample][direction].
struct BandField {
    std::vector<BandSample> samples;
    std::vector<std::vector<Eigen::VectorXcd>> pressure;
};

BandField bandField(int k, int count, const std::vector<Eigen::Vector3d> &dirs)
{
    // Legendre tables of the last direction set, reused across bands (up to the top order).
    static std::vector<Eigen::Vector3d> cachedDirs;
    static std::vector<std::vector<double>> legendre;
    if (cachedDirs != dirs) {
        cachedDirs = dirs;
        legendre.clear();
        for (const Eigen::Vector3d &u : dirs)
            legendre.push_back(capsuleLegendre(u, seriesOrder(sphereKr(0.5 * SAMPLE_RATE))));
    }
    BandField field;
    field.samples = cldfbBandSamples(k, count);
    for (const BandSample &s : field.samples) {
        const double x = sphereKr(s.frequency);
        const int nMax = seriesOrder(x);
        std::vector<Cplx> c(nMax + 1);
        rigidSphereModal(nMax, x, c.data());
        std::vector<Eigen::VectorXcd> perDir;
        for (size_t d = 0; d < dirs.size(); d++) {
            Cplx p[EM32_CAPSULES];
            capsulePressuresFromLegendre(c.data(), nMax, legendre[d], p);
            Eigen::VectorXcd v(EM32_CAPSULES);
            for (int m = 0; m < EM32_CAPSULES; m++)
                v(m) = s.conjugated ? std::conj(p[m]) : p[m];
            perDir.push_back(v);
        }
        field.pressure.push_back(perDir);
    }
    return field;
}

// The estimator's view of one band of a (W, Y, Z, X) set, accumulated over the band samples:
// intensity sum Re(conj(W) (X, Y, Z)) and energy 0.5 sum |.|^2.
struct Intensity {
    Eigen::Vector3d vector = Eigen::Vector3d::Zero();
    double energy = 0.0;
    void add(double w, const Eigen::Vector4cd &a)
    {
        const Cplx w0 = std::conj(a(0));
        vector += w * Eigen::Vector3d((w0 * a(3)).real(), (w0 * a(1)).real(), (w0 * a(2)).real());
        energy += w * 0.5 * a.squaredNorm();
    }
    double ratio() const { return vector.norm() / (energy + 1e-300); }
};

struct Figures {
    double medianError, worstError, meanRatio, minRatio;
};

// transform maps the encoder output of one direction (channels) to the (W, Y, Z, X) set measured.
template <typename Transform>
Figures measure(const std::vector<Eigen::MatrixXcd> &encoders, int kFirst, int kLast, int count,
                const std::vector<Eigen::Vector3d> &dirs, Transform transform)
{
    std::vector<Intensity> acc(dirs.size());
    for (int k = kFirst; k <= kLast; k++) {
        const BandField field = bandField(k, count, dirs);
        for (size_t j = 0; j < field.samples.size(); j++)
            for (size_t d = 0; d < dirs.size(); d++)
                acc[d].add(field.samples[j].weight,
                           transform(Eigen::VectorXcd(encoders[k] * field.pressure[j][d])));
    }
    std::vector<double> errors;
    Figures fig = {0.0, 0.0, 0.0, 1e9};
    for (size_t d = 0; d < dirs.size(); d++) {
        errors.push_back(angleDeg(acc[d].vector, dirs[d]));
        fig.meanRatio += acc[d].ratio() / dirs.size();
        fig.minRatio = std::min(fig.minRatio, acc[d].ratio());
    }
    std::sort(errors.begin(), errors.end());
    fig.medianError = errors[errors.size() / 2];
    fig.worstError = errors.back();
    return fig;
}

Eigen::Vector4cd firstOrder(const Eigen::VectorXcd &a)
{
    return a.head<4>();
}

const std::vector<Eigen::MatrixXcd> &foaEncoders()
{
    static const std::vector<Eigen::MatrixXcd> enc =
        loadEncoders("eigen_to_foa_cldfb_domain_filters.bin", FOA);
    return enc;
}

const std::vector<Eigen::MatrixXcd> &hoa2Encoders()
{
    static const std::vector<Eigen::MatrixXcd> enc =
        loadEncoders("eigen_to_hoa2_cldfb_domain_filters.bin", HOA2);
    return enc;
}

// sectorWeights[c][l][s] as stored.
std::vector<float> sectorWeights()
{
    return readFloats("sector_filters.bin", HOA2 * 4 * 2);
}

Eigen::Vector4cd sector(const std::vector<float> &w, int s, const Eigen::VectorXcd &hoa2)
{
    Eigen::Vector4cd out = Eigen::Vector4cd::Zero();
    for (int l = 0; l < 4; l++)
        for (int c = 0; c < HOA2; c++)
            out(l) += hoa2(c) * (double)w[(c * 4 + l) * 2 + s];
    return out;
}

// Bounds per CLDFB band on em32 plane waves, up to each frequency: worst and median direction
// error (degrees), mean and smallest ratio, all over the band. One coefficient per band cannot
// follow the dipoles' rise (proportional to f at low frequency) across the band, and band 0 also
// sees the mirrored image of its lowest frequencies, where the dipoles enter with the opposite
// sign: the ratio over the lowest bands is limited by that, not by the design.
struct PlaneWaveBound {
    double upToHz, worst, median, meanRatio, minRatio;
};
const PlaneWaveBound PLANE_WAVE_BOUNDS[] = {
    {200.0, 0.1, 0.1, 0.75, 0.75},   {600.0, 0.1, 0.1, 0.945, 0.945},
    {1000.0, 0.1, 0.1, 0.97, 0.97},  {1400.0, 0.1, 0.1, 0.985, 0.985},
    {6000.0, 1.0, 0.3, 0.99, 0.99},  {7000.0, 5.0, 2.0, 0.995, 0.985},
    {8000.0, 11.0, 4.5, 0.99, 0.94},
};

const PlaneWaveBound *planeWaveBound(int k)
{
    for (const PlaneWaveBound &b : PLANE_WAVE_BOUNDS)
        if (cldfbBandCentre(k) <= b.upToHz)
            return &b;
    return nullptr;
}

TEST(AnalyzerData, FoaFiltersAreTheFirstRowsOfTheHoa2Filters)
{
    // The FOA signal and the sectors (A + B = HOA2 channels 0..3) must describe the same field.
    const auto &foa = foaEncoders();
    const auto &hoa2 = hoa2Encoders();
    ASSERT_EQ(foa.size(), (size_t)VELM_CLDFB_BANDS);
    ASSERT_EQ(hoa2.size(), (size_t)VELM_CLDFB_BANDS);
    for (int k = 0; k < VELM_CLDFB_BANDS; k++)
        EXPECT_EQ(foa[k], hoa2[k].topRows(FOA)) << "band " << k;
}

// Per CLDFB band: intensity direction error and direct-to-total ratio of em32 plane waves, over
// the band (with the band's weights) and at its centre frequency alone.
TEST(AnalyzerData, PlaneWaveDirectionAndRatioPerBand)
{
    const auto &enc = foaEncoders();
    ASSERT_EQ(enc.size(), (size_t)VELM_CLDFB_BANDS);
    const std::vector<Eigen::Vector3d> dirs = testDirections();
    printf(
        "band   f(Hz) | over the band: median worst (deg)  mean min ratio | at the centre: "
        "median worst  mean min\n");
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        const Figures band = measure(enc, k, k, TEST_SAMPLES_PER_BAND, dirs, firstOrder);
        const Figures centre = measure(enc, k, k, 1, dirs, firstOrder);
        printf("%4d %7.0f | %6.2f %6.2f  %6.3f %6.3f | %6.2f %6.2f  %6.3f %6.3f\n", k,
               cldfbBandCentre(k), band.medianError, band.worstError, band.meanRatio, band.minRatio,
               centre.medianError, centre.worstError, centre.meanRatio, centre.minRatio);
        if (const PlaneWaveBound *b = planeWaveBound(k)) {
            SCOPED_TRACE("band " + std::to_string(k));
            EXPECT_LE(band.worstError, b->worst);
            EXPECT_LE(band.medianError, b->median);
            EXPECT_GE(band.meanRatio, b->meanRatio);
            EXPECT_GE(band.minRatio, b->minRatio);
        }
    }
    // The wide parameter bands above 8 kHz, whose intensity adds up over their CLDFB bands. Band 20
    // still uses the harmonic transform: in its top CLDFB band (9.8 kHz) single waves come out
    // anywhere, the band as a whole stays within 20 degrees. Above 10 kHz, where no linear
    // transform recovers the dipoles, the capsule pairs give directions from the capsule energies,
    // the more accurate the more pairs a band holds (5, 10, 20 CLDFB bands); their ratio is the
    // energy contrast of the pairs, about 0.4 (diffuse sound about 0.1).
    const struct {
        int first, last;
        double worst, median, minRatio;
    } wide[] = {{20, 24, 20.0, 6.0, 0.4},
                {25, 29, 17.0, 8.0, 0.2},
                {30, 39, 11.0, 5.0, 0.3},
                {40, 59, 6.5, 2.5, 0.33}};
    for (const auto &w : wide) {
        const Figures f = measure(enc, w.first, w.last, 4, dirs, firstOrder);
        printf("CLDFB bands %2d..%2d: median %6.2f worst %6.2f deg, ratio mean %.3f min %.3f\n",
               w.first, w.last, f.medianError, f.worstError, f.meanRatio, f.minRatio);
        SCOPED_TRACE("CLDFB bands " + std::to_string(w.first) + ".." + std::to_string(w.last));
        EXPECT_LE(f.worstError, w.worst);
        EXPECT_LE(f.medianError, w.median);
        EXPECT_GE(f.minRatio, w.minRatio);
    }
}

TEST(AnalyzerData, PlaneWaveGivesTheSn3dEncodingAtMidFrequencies)
{
    const auto &enc = hoa2Encoders();
    ASSERT_EQ(enc.size(), (size_t)VELM_CLDFB_BANDS);
    struct Case {
        double az, el;
    } cases[] = {{0, 0}, {90, 0}, {-135, 0}, {45, 60}, {200, -35}, {16, 80}};
    for (const Case &c : cases) {
        const Eigen::Vector3d u = unitVector(c.az, c.el);
        double y[HOA2];
        sn3dOrder2(u, y);
        for (int k = 3; cldfbBandCentre(k) <= 6000.0; k++) {  // 1.4 to 5.8 kHz
            Cplx p[EM32_CAPSULES];
            capsulePressuresAt(sphereKr(cldfbBandCentre(k)), u, p);
            const Eigen::VectorXcd a = enc[k] * Eigen::Map<Eigen::VectorXcd>(p, EM32_CAPSULES);
            SCOPED_TRACE("az " + std::to_string(c.az) + " el " + std::to_string(c.el) + " band " +
                         std::to_string(k));
            for (int ch = 0; ch < HOA2; ch++)
                EXPECT_LT(std::abs(a(ch) - y[ch]), ch < FOA ? 0.05 : 0.08) << "channel " << ch;
        }
    }
}

// Isotropic diffuse sound, built from plane waves of equal power from near-uniform directions
// (not from the covariance formula the generator uses): 1 - dipole/omni energy must stay near 0.
// The capsule pressures vary the faster with the direction the higher the frequency; from 10 kHz
// up, where a band may encode few capsules and so averages little over them, 500 plane waves
// leave a quadrature error of up to 0.09, so those bands get a denser set (and fewer in-band
// samples to stay fast).
TEST(AnalyzerData, DiffuseFieldCoherenceFactorNearZero)
{
    const auto &enc = foaEncoders();
    ASSERT_EQ(enc.size(), (size_t)VELM_CLDFB_BANDS);
    const std::vector<Eigen::Vector3d> sparse = fibonacciDirections(500);
    const std::vector<Eigen::Vector3d> dense = fibonacciDirections(2000);
    double worst = 0.0;
    printf("diffuse coherence factor 1 - dipole/omni per CLDFB band:\n");
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        const bool high = cldfbBandCentre(k) > 10000.0;
        const std::vector<Eigen::Vector3d> &dirs = high ? dense : sparse;
        const BandField field = bandField(k, high ? 6 : TEST_SAMPLES_PER_BAND, dirs);
        double power[FOA] = {0, 0, 0, 0};
        for (size_t j = 0; j < field.samples.size(); j++)
            for (size_t d = 0; d < dirs.size(); d++) {
                const Eigen::VectorXcd a = enc[k] * field.pressure[j][d];
                for (int c = 0; c < FOA; c++)
                    power[c] += field.samples[j].weight * std::norm(a(c));
            }
        const double factor = 1.0 - (power[1] + power[2] + power[3]) / power[0];
        printf("%+.4f%s", factor, k % 10 == 9 ? "\n" : " ");
        worst = std::max(worst, std::fabs(factor));
        EXPECT_LT(std::fabs(factor), 0.02) << "band " << k;
    }
    printf("worst |factor| %.4f\n", worst);
}

TEST(AnalyzerData, SectorsAddUpToTheFoa)
{
    const std::vector<float> w = sectorWeights();
    ASSERT_EQ(w.size(), (size_t)72);
    for (int c = 0; c < HOA2; c++)
        for (int l = 0; l < 4; l++)
            EXPECT_EQ(w[(c * 4 + l) * 2] + w[(c * 4 + l) * 2 + 1], c == l ? 1.0f : 0.0f)
                << "channel " << c << " component " << l;
}

// A plane wave in ideal HOA2: each sector with energy sees the exact direction and ratio 1;
// sector A is the left half, so a wave from the right (-Y) leaves it silent, and vice versa.
TEST(AnalyzerData, SectorsSeeTheExactDirectionOfAPlaneWave)
{
    const std::vector<float> w = sectorWeights();
    ASSERT_EQ(w.size(), (size_t)72);
    struct Case {
        double az, el;
    } cases[] = {{0, 0},  {90, 0},   {-90, 0},  {30, 0},   {-150, 0},
                 {0, 90}, {45, -60}, {120, 30}, {-10, 20}, {0, -90}};
    for (const Case &c : cases) {
        const Eigen::Vector3d u = unitVector(c.az, c.el);
        const double leftWeight = 0.5 * (1.0 + u.y());  // the cardioid gain of sector A
        double y[HOA2];
        sn3dOrder2(u, y);
        const Eigen::VectorXcd hoa2 = Eigen::Map<Eigen::VectorXd>(y, HOA2).cast<Cplx>();
        for (int s = 0; s < 2; s++) {
            SCOPED_TRACE("az " + std::to_string(c.az) + " el " + std::to_string(c.el) + " sector " +
                         std::to_string(s));
            Intensity in;
            in.add(1.0, sector(w, s, hoa2));
            const double gain = s == 0 ? leftWeight : 1.0 - leftWeight;
            EXPECT_NEAR(in.energy, gain * gain, 1e-6);  // W_s = w_s(u) s, velocity w_s(u) u s
            if (gain < 1e-3)
                continue;
            EXPECT_LT(angleDeg(in.vector, u), 1e-3);
            EXPECT_NEAR(in.ratio(), 1.0, 1e-5);
        }
    }
}

// The same through the em32: filters, then sector weights. Order 2 is regularised at low
// frequency, so this holds from about 1 kHz up to the aliasing region.
TEST(AnalyzerData, Em32SectorsFindThePlaneWave)
{
    const auto &enc = hoa2Encoders();
    const std::vector<float> w = sectorWeights();
    ASSERT_EQ(enc.size(), (size_t)VELM_CLDFB_BANDS);
    ASSERT_EQ(w.size(), (size_t)72);
    // Each sector is measured where its cardioid gain is at least 1/4 (u_y >= -1/2 for A).
    std::vector<Eigen::Vector3d> dirs[2];
    for (const Eigen::Vector3d &u : testDirections())
        for (int s = 0; s < 2; s++)
            if ((s == 0 ? u.y() : -u.y()) >= -0.5)
                dirs[s].push_back(u);
    printf("em32 sectors: band  f(Hz)  A median worst  B median worst (deg)  A/B mean ratio\n");
    for (int k = 0; cldfbBandCentre(k) <= 6000.0; k++) {
        Figures f[2];
        for (int s = 0; s < 2; s++)
            f[s] = measure(enc, k, k, TEST_SAMPLES_PER_BAND, dirs[s],
                           [&](const Eigen::VectorXcd &a) { return sector(w, s, a); });
        printf("%4d %7.0f  %6.2f %6.2f  %6.2f %6.2f  %.3f %.3f\n", k, cldfbBandCentre(k),
               f[0].medianError, f[0].worstError, f[1].medianError, f[1].worstError, f[0].meanRatio,
               f[1].meanRatio);
        // Worst and median error, mean ratio, up to each frequency.
        struct Bound {
            double upToHz, worst, median, meanRatio;
        } bounds[] = {
            {1000.0, 5.5, 1.3, 0.97}, {2000.0, 3.0, 0.7, 0.985}, {6000.0, 1.8, 0.5, 0.995}};
        if (cldfbBandCentre(k) < 1000.0)
            continue;
        for (const Bound &b : bounds) {
            if (cldfbBandCentre(k) > b.upToHz)
                continue;
            for (int s = 0; s < 2; s++) {
                SCOPED_TRACE("band " + std::to_string(k) + " sector " + std::to_string(s));
                EXPECT_LE(f[s].worstError, b.worst);
                EXPECT_LE(f[s].medianError, b.median);
                EXPECT_GE(f[s].meanRatio, b.meanRatio);
            }
            break;
        }
    }
}

// The band model the filters were fitted with must stay that of the filter bank: steady tones at
// offsets from a middle band's centre, measured through the CLDFB.
TEST(AnalyzerData, BandModelMatchesTheFilterBank)
{
    const int k = 30;
    static float re[16][VELM_CLDFB_BANDS], im[16][VELM_CLDFB_BANDS];
    float *reRows[16], *imRows[16];
    for (int t = 0; t < 16; t++) {
        reRows[t] = re[t];
        imRows[t] = im[t];
    }
    std::vector<float> x(960);
    double centrePower = 0.0;
    for (int offset = 0; offset <= 800; offset += 50) {  // the table points and beyond
        CldfbBank *bank = nullptr;
        ASSERT_EQ(cldfbOpen(&bank, CLDFB_ANALYSIS, 48000), 0);
        const double f = cldfbBandCentre(k) + offset;
        double power = 0.0;
        for (int fr = 0; fr < 12; fr++) {
            for (int n = 0; n < 960; n++)
                x[n] = (float)std::cos(2.0 * M_PI * f * (fr * 960 + n) / SAMPLE_RATE);
            cldfbAnalyzeFrame(x.data(), reRows, imRows, 960, bank);
            for (int t = 0; fr >= 2 && t < 16; t++)
                power += re[t][k] * re[t][k] + im[t][k] * im[t][k];
        }
        cldfbClose(&bank);
        if (offset == 0)
            centrePower = power;
        EXPECT_NEAR(power / centrePower, bandPowerResponse(offset), 0.003) << "offset " << offset;
    }
}

// What the analyzer will see: em32 capsule signals from the scene simulator (rigid-sphere
// responses in the time domain), analysed by the CLDFB and encoded with the stored FOA filters as
// a plain complex product per band and slot. Energies, intensity and channel powers are summed
// over all slots after the first frames, per CLDFB band.
struct BankSums {
    Eigen::Vector3d intensity[VELM_CLDFB_BANDS];
    double energy[VELM_CLDFB_BANDS];
    double power[VELM_CLDFB_BANDS][FOA];
};

bool analyseScene(const std::string &seconds, const std::string &options, BankSums *sums)
{
    const std::string pcm =
        testing::TempDir() + "analyzer_data_scene_" + std::to_string(getpid()) + ".pcm";
    const std::string cmd =
        std::string(VELM_EXE_VELM_SCENE) + " -eigen " + seconds + " " + pcm + " " + options;
    if (std::system(cmd.c_str()) != 0)
        return false;
    FILE *f = fopen(pcm.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    std::remove(pcm.c_str());
    const std::vector<Eigen::MatrixXcd> &enc = foaEncoders();
    if (enc.size() != (size_t)VELM_CLDFB_BANDS)
        return false;
    const size_t frames = bytes.size() / (2 * EM32_CAPSULES) / 960;
    CldfbBank *bank[EM32_CAPSULES];
    static float re[EM32_CAPSULES][16][VELM_CLDFB_BANDS], im[EM32_CAPSULES][16][VELM_CLDFB_BANDS];
    float *reRows[EM32_CAPSULES][16], *imRows[EM32_CAPSULES][16];
    for (int m = 0; m < EM32_CAPSULES; m++) {
        bank[m] = nullptr;
        cldfbOpen(&bank[m], CLDFB_ANALYSIS, 48000);
        for (int t = 0; t < 16; t++) {
            reRows[m][t] = re[m][t];
            imRows[m][t] = im[m][t];
        }
    }
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        sums->intensity[k].setZero();
        sums->energy[k] = 0.0;
        for (int c = 0; c < FOA; c++)
            sums->power[k][c] = 0.0;
    }
    std::vector<float> x(960);
    for (size_t fr = 0; fr < frames; fr++) {
        for (int m = 0; m < EM32_CAPSULES; m++) {
            for (int i = 0; i < 960; i++) {
                const size_t at = ((fr * 960 + i) * EM32_CAPSULES + m) * 2;
                x[i] = (int16_t)(uint16_t)(bytes[at] | (bytes[at + 1] << 8)) / 32767.0f;
            }
            cldfbAnalyzeFrame(x.data(), reRows[m], imRows[m], 960, bank[m]);
        }
        if (fr < 3)
            continue;  // the banks' history fills during the first frames
        for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
            for (int t = 0; t < 16; t++) {
                std::complex<float> a[FOA] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int m = 0; m < EM32_CAPSULES; m++)
                    for (int c = 0; c < FOA; c++)
                        a[c] += std::complex<float>(re[m][t][k], im[m][t][k]) *
                                std::complex<float>(enc[k](c, m));
                Eigen::Vector4cd v(a[0], a[1], a[2], a[3]);
                Intensity in;
                in.add(1.0, v);
                sums->intensity[k] += in.vector;
                sums->energy[k] += in.energy;
                for (int c = 0; c < FOA; c++)
                    sums->power[k][c] += std::norm(v(c));
            }
        }
    }
    for (int m = 0; m < EM32_CAPSULES; m++)
        cldfbClose(&bank[m]);
    return true;
}

TEST(AnalyzerData, PlaneWavesThroughTheFilterBank)
{
    struct Case {
        double az, el;
    } cases[] = {{30, 20}, {-100, -10}, {160, 65}};
    printf("through the CLDFB: band  f(Hz)  direction error (deg) and ratio per source\n");
    BankSums sums[3];
    std::string scenes[3];
    for (int i = 0; i < 3; i++) {
        const std::string &options = scenes[i] = "-seed " + std::to_string(7 + i) + " -source " +
                                                 std::to_string(cases[i].az) + " " +
                                                 std::to_string(cases[i].el) + " -30 noise";
        ASSERT_TRUE(analyseScene("2", options, &sums[i])) << options;
    }
    for (int k = 0; cldfbBandCentre(k) <= 8000.0; k++) {
        printf("%4d %7.0f", k, cldfbBandCentre(k));
        const PlaneWaveBound *b = planeWaveBound(k);
        for (int i = 0; i < 3; i++) {
            const Eigen::Vector3d u = unitVector(cases[i].az, cases[i].el);
            const double error = angleDeg(sums[i].intensity[k], u);
            const double ratio = sums[i].intensity[k].norm() / sums[i].energy[k];
            printf("  %6.2f %.3f", error, ratio);
            SCOPED_TRACE("band " + std::to_string(k) + ", scene " + scenes[i]);
            // The noise realisation spreads the in-band weighting a little: small margins.
            EXPECT_LE(error, b->worst + 0.2);
            EXPECT_GE(ratio, b->minRatio - 0.01);
        }
        printf("\n");
    }
}

// Per parameter band, as the estimator measures it. The simulator's 256 directions and 3 s of noise
// leave a scatter of a few percent, so this guards the path, not the last digit.
TEST(AnalyzerData, DiffuseFieldThroughTheFilterBank)
{
    BankSums sums;
    const char *scene = "-seed 5 -diffuse -30";
    SCOPED_TRACE(scene);
    ASSERT_TRUE(analyseScene("3", scene, &sums));
    printf("through the CLDFB: diffuse coherence factor per parameter band:\n");
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        double p[FOA] = {0, 0, 0, 0};
        for (int k = velmBandEdges[b]; k < velmBandEdges[b + 1]; k++)
            for (int c = 0; c < FOA; c++)
                p[c] += sums.power[k][c];
        const double factor = 1.0 - (p[1] + p[2] + p[3]) / p[0];
        printf("%+.3f%s", factor, b % 12 == 11 ? "\n" : " ");
        EXPECT_LT(std::fabs(factor), 0.06) << "parameter band " << b;
    }
}

}  // namespace
