// Runs the scene simulator into a temporary directory and checks its physics: ideal SN3D output
// equals the encoding of the signals, diffuse sound is isotropic, em32 capsule signals match the
// rigid-sphere series model and the wave reaches the facing capsule first.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib_sphere_acoustics.h"

namespace
{

struct SceneRun {
    int status = -1;
    std::string out;               // standard output
    std::string err;               // standard error
    std::vector<int16_t> samples;  // interleaved
};

std::string tempDir()
{
    static std::string dir;
    if (dir.empty()) {
        std::string pattern = testing::TempDir() + "velm_scene_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const char *made = mkdtemp(buf.data());
        dir = made ? made : testing::TempDir();
    }
    return dir;
}

SceneRun runScene(const std::string &args)
{
    SceneRun r;
    const std::string pcm = tempDir() + "/scene.pcm";
    std::remove(pcm.c_str());
    std::string cmd = std::string(VELM_EXE_VELM_SCENE) + " " + args;
    const size_t at = cmd.find("OUT");
    if (at != std::string::npos)
        cmd.replace(at, 3, pcm);
    const std::string errPath = tempDir() + "/scene_stderr.txt";
    FILE *p = popen((cmd + " 2>'" + errPath + "'").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (FILE *f = fopen(errPath.c_str(), "rb")) {
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            r.err.append(buf, n);
        fclose(f);
    }
    if (FILE *f = fopen(pcm.c_str(), "rb")) {
        unsigned char b[2];
        while (fread(b, 1, 2, f) == 2)
            r.samples.push_back((int16_t)(uint16_t)(b[0] | (b[1] << 8)));
        fclose(f);
    }
    return r;
}

double sample(const SceneRun &r, int channels, size_t n, int c)
{
    return r.samples[n * channels + c] / 32767.0;
}

// Complex amplitude a of a tone in a channel, channel[n] = Im(a e^{i w n}), the form a sine source
// takes after a transfer function a (the run must hold whole periods).
std::complex<double> toneAmplitude(const SceneRun &r, int channels, int c, double frequency)
{
    const size_t frames = r.samples.size() / channels;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < frames; n++)
        sum +=
            sample(r, channels, n, c) * std::polar(1.0, -2.0 * M_PI * frequency * n / SAMPLE_RATE);
    return std::complex<double>(0.0, 2.0) * sum / (double)frames;
}

TEST(Scene, WrongArgumentsAreNamed)
{
    const SceneRun bare = runScene("");
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out.compare(0, 6, "usage:"), 0) << bare.out;
    const struct {
        const char *args;
        const char *problem;
    } cases[] = {
        {"-foa 1", "needs a format, a duration and an output file"},
        {"-ambi 1 OUT", "unknown format -ambi (-eigen, -foa or -hoa2)"},
        {"-foa -1 OUT", "duration -1 is not a number of seconds from 0 to 86400"},
        {"-foa x OUT", "duration x is not a number of seconds from 0 to 86400"},
        {"-foa 1 OUT -source 0 0 -10", "-source needs az el levelDb signal"},
        {"-foa 1 OUT -source 0 up -10 noise", "-source value up is not a number"},
        {"-foa 1 OUT -source 0 0 -10 pink", "-source signal pink is neither noise nor sine:<Hz>"},
        {"-foa 1 OUT -source 0 0 -10 sine:30000",
         "-source signal sine:30000: the sine needs 0 < Hz < 24000"},
        {"-foa 1 OUT -ext 3", "-ext takes 1 or 2, not 3"},
        {"-foa 1 OUT -seed 1x", "-seed 1x is not an integer"},
        {"-foa 1 OUT -seed 1 -seed 2", "-seed given twice"},
        {"-foa 1 OUT -diffuse", "-diffuse needs a value"},
        {"-foa 1 OUT extra", "unknown option extra"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const SceneRun r = runScene(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("velm_scene: ") + c.problem +
                             "; velm_scene --help shows the usage\n");
    }
}

TEST(Scene, OutputSizeAndChannels)
{
    struct Case {
        const char *args;
        size_t frames;
        int channels;
    } cases[] = {
        {"-eigen 0.01 OUT -source 0 0 -20 noise", 480, 32},
        {"-foa 0.0105 OUT", 504, 4},
        {"-hoa2 0.02 OUT -diffuse -30 -ext 2", 960, 11},
        {"-eigen 0.001 OUT -ext 1 -seed 7", 48, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const SceneRun r = runScene(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.samples.size(), c.frames * c.channels);
    }
}

// HOA2 of two sine sources: every sample is the rounded SN3D encoding, and the two ext channels
// are the centre pressure and the right-facing cardioid (W - Y) / 2.
TEST(Scene, AmbisonicOutputIsTheSn3dEncoding)
{
    const SceneRun r =
        runScene("-hoa2 0.1 OUT -source 30 20 -9 sine:1000 -source -120 -40 -15 sine:2500 -ext 2");
    ASSERT_EQ(r.status, 0);
    const int channels = 11;
    ASSERT_EQ(r.samples.size(), (size_t)4800 * channels);
    struct Src {
        double az, el, db, f;
    } src[] = {{30, 20, -9, 1000}, {-120, -40, -15, 2500}};
    int worst = 0;
    for (size_t n = 0; n < 4800; n++) {
        double expect[11] = {0};
        for (const Src &s : src) {
            const double v = std::sqrt(2.0) * std::pow(10.0, s.db / 20.0) *
                             std::sin(2.0 * M_PI * s.f * n / SAMPLE_RATE);
            double y[9];
            const Eigen::Vector3d u = unitVector(s.az, s.el);
            sn3dOrder2(u, y);
            for (int c = 0; c < 9; c++)
                expect[c] += v * y[c];
            expect[9] += v;
            expect[10] += v * 0.5 * (1.0 - u.y());
        }
        for (int c = 0; c < channels; c++)
            worst = std::max(worst, std::abs(r.samples[n * channels + c] -
                                             (int)std::lround(expect[c] * 32767.0)));
    }
    EXPECT_LE(worst, 1);
}

TEST(Scene, SeedSelectsIndependentNoise)
{
    const SceneRun a = runScene("-foa 0.5 OUT -source 60 10 -10 noise -seed 3");
    const SceneRun b = runScene("-foa 0.5 OUT -source 60 10 -10 noise -seed 3");
    const SceneRun c = runScene("-foa 0.5 OUT -source 60 10 -10 noise -seed 4");
    ASSERT_EQ(a.samples.size(), (size_t)24000 * 4);
    EXPECT_EQ(a.samples, b.samples);
    ASSERT_EQ(c.samples.size(), a.samples.size());
    double aa = 0, cc = 0, ac = 0;
    for (size_t n = 0; n < 24000; n++) {
        const double x = sample(a, 4, n, 0), y = sample(c, 4, n, 0);
        aa += x * x;
        cc += y * y;
        ac += x * y;
    }
    EXPECT_NEAR(std::sqrt(aa / 24000), std::pow(10.0, -0.5), 0.01);  // -10 dB RMS
    EXPECT_LT(std::fabs(ac) / std::sqrt(aa * cc), 0.03);
}

// Isotropic diffuse noise in FOA: the dipoles carry together as much energy as W, evenly, and are
// uncorrelated with W and with each other.
TEST(Scene, DiffuseFieldIsIsotropic)
{
    const SceneRun r = runScene("-foa 2 OUT -diffuse -10 -seed 11");
    ASSERT_EQ(r.status, 0);
    const size_t frames = 96000;
    ASSERT_EQ(r.samples.size(), frames * 4);
    double cov[4][4] = {{0}};
    for (size_t n = 0; n < frames; n++)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                cov[i][j] += sample(r, 4, n, i) * sample(r, 4, n, j) / frames;
    EXPECT_NEAR(std::sqrt(cov[0][0]), std::pow(10.0, -0.5), 0.01);
    EXPECT_NEAR((cov[1][1] + cov[2][2] + cov[3][3]) / cov[0][0], 1.0, 0.02);
    for (int i = 1; i < 4; i++) {
        EXPECT_NEAR(cov[i][i] / cov[0][0], 1.0 / 3.0, 0.02) << "channel " << i;
        for (int j = 0; j < i; j++)
            EXPECT_LT(std::fabs(cov[i][j]) / std::sqrt(cov[i][i] * cov[j][j]), 0.03)
                << i << "," << j;
    }
}

// A tone on the em32: each capsule's amplitude and phase relative to the centre pressure are those
// of the rigid-sphere series model (the ext channel is the centre pressure itself).
TEST(Scene, Em32CapsulesFollowTheSeriesModel)
{
    struct Case {
        double az, el, frequency;
    } cases[] = {{45, 30, 300}, {0, 21, 3000}, {-100, -10, 9000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("frequency " + std::to_string(c.frequency));
        const SceneRun r =
            runScene("-eigen 0.5 OUT -ext 1 -source " + std::to_string(c.az) + " " +
                     std::to_string(c.el) + " -10 sine:" + std::to_string(c.frequency));
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.samples.size(), (size_t)24000 * 33);
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, -0.5);
        Cplx p[EM32_CAPSULES];
        capsulePressuresAt(sphereKr(c.frequency), unitVector(c.az, c.el), p);
        const Cplx centre = toneAmplitude(r, 33, 32, c.frequency) / amplitude;
        EXPECT_LT(std::abs(centre - 1.0), 1e-3);
        double worst = 0.0;
        for (int m = 0; m < EM32_CAPSULES; m++) {
            const Cplx measured = toneAmplitude(r, 33, m, c.frequency) / amplitude;
            worst = std::max(worst, std::abs(measured - p[m]));
        }
        EXPECT_LT(worst, 5e-3);
    }
}

// Broadband noise from the direction of capsule 1 (channel 0): the antipodal capsule (channel 18)
// hears it later by the sphere's travel time, between the straight path 2R/c and the 3R/c of the
// low-frequency rigid-sphere dipole (the diffraction path (1 + pi/2) R/c lies in between).
TEST(Scene, FacingCapsuleHearsTheWaveFirst)
{
    const SceneRun r = runScene("-eigen 1 OUT -source 0 21 -20 noise -ext 1");
    ASSERT_EQ(r.status, 0);
    const int channels = 33;
    const size_t frames = 48000;
    ASSERT_EQ(r.samples.size(), frames * channels);
    auto lagOf = [&](int first, int second) {
        // Lag (samples) by which `second` follows `first`, from the cross-correlation peak with
        // parabolic interpolation.
        double best = -1e300;
        int bestLag = 0;
        std::vector<double> xc(65, 0.0);
        for (int lag = -31; lag <= 31; lag++) {
            double s = 0.0;
            for (size_t n = 64; n + 64 < frames; n++)
                s += sample(r, channels, n, first) * sample(r, channels, n + lag, second);
            xc[lag + 32] = s;
            if (s > best) {
                best = s;
                bestLag = lag;
            }
        }
        const double a = xc[bestLag + 31], b = xc[bestLag + 32], c = xc[bestLag + 33];
        return bestLag + 0.5 * (a - c) / (a - 2.0 * b + c);
    };
    const double travel = EM32_RADIUS / SPEED_OF_SOUND * SAMPLE_RATE;  // R/c in samples, 5.88
    const double across = lagOf(0, 18), toCentre = lagOf(0, 32);
    printf(
        "antipodal capsule lag %.2f samples (2R/c %.2f, (1+pi/2)R/c %.2f, 3R/c %.2f); centre "
        "lag %.2f (R/c %.2f)\n",
        across, 2 * travel, (1 + M_PI / 2) * travel, 3 * travel, toCentre, travel);
    EXPECT_GE(across, 2.0 * travel - 0.5);
    EXPECT_LE(across, 3.0 * travel + 0.5);
    EXPECT_GT(toCentre, 0.5 * travel);
    EXPECT_LT(toCentre, 1.5 * travel);
}

}  // namespace
