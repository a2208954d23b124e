// The committed Eigenmike transport patterns: what the rigid-sphere physics says of one equalised
// capsule, and that the generator still writes them byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_util.h"
#include "transport_patterns.h"

namespace
{

double db(double energy)
{
    return 10.0 * log10(energy);
}

// Table point i stands for the cosine 2 s^2 - 1, s = i / (points - 1).
double cosineOf(int i)
{
    const double s = (double)i / (EM32_PATTERN_POINTS - 1);
    return 2.0 * s * s - 1.0;
}

TEST(TransportPatterns, CapsulesAreTheTransportCapsules)
{
    // Capsules 1, 14 and 30 of the em32: (0, 21), (90, 32), (-90, 32) degrees.
    const double want[3][2] = {{0.0, 21.0}, {90.0, 32.0}, {-90.0, 32.0}};
    for (int c = 0; c < 3; c++) {
        const float *u = em32TransportCapsules[c];
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-6);
        EXPECT_NEAR(atan2(u[1], u[0]) * 180.0 / M_PI, want[c][0], 0.01) << "capsule " << c;
        EXPECT_NEAR(asin(u[2]) * 180.0 / M_PI, want[c][1], 0.01) << "capsule " << c;
    }
}

// Near-omnidirectional at low frequencies (the equaliser's -3 dB whatever the direction), +6 dB
// facing the wave at high frequencies (the rigid sphere doubles the pressure there) with a shadow
// behind; the diffuse-field energy is the pattern's mean over the sphere (two computations of
// the same series: the mean of |sum c_n P_n|^2 is sum |c_n|^2 / (2n + 1)).
TEST(TransportPatterns, RigidSpherePhysics)
{
    for (int i = 0; i < EM32_PATTERN_POINTS; i++) {
        EXPECT_NEAR(db(em32CapsulePattern[0][i]), -3.0, 0.5) << "point " << i;
    }
    const float *top = em32CapsulePattern[VELM_PARAM_BANDS - 1];
    EXPECT_GT(db(top[EM32_PATTERN_POINTS - 1]), 5.0);
    EXPECT_LT(db(top[EM32_PATTERN_POINTS - 1]), 6.1);
    float shadow = top[0];
    for (int i = 0; i < EM32_PATTERN_POINTS / 2; i++) {
        shadow = std::min(shadow, top[i]);
    }
    EXPECT_LT(db(shadow), -8.0);
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        double mean = 0.0;
        for (int i = 0; i + 1 < EM32_PATTERN_POINTS; i++) {
            mean += 0.25 * (em32CapsulePattern[b][i] + em32CapsulePattern[b][i + 1]) *
                    (cosineOf(i + 1) - cosineOf(i));
        }
        EXPECT_NEAR(mean / em32CapsuleDiffuse[b], 1.0, 0.01) << "band " << b;
        for (int i = 0; i < EM32_PATTERN_POINTS; i++) {
            ASSERT_GT(em32CapsulePattern[b][i], 0.0f) << "band " << b << " point " << i;
        }
    }
}

TEST(TransportPatterns, GeneratorReproducesCommittedFile)
{
    const std::string regenerated =
        std::string(VELM_BINARY_DIR) + "/transport_patterns_regenerated.cpp";
    std::remove(regenerated.c_str());
    const std::string command = std::string("\"") + VELM_EXE_GEN_TRANSPORT_PATTERNS + "\" \"" +
                                regenerated + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string committed =
        readFile(std::string(VELM_SOURCE_DIR) + "/renderer/transport_patterns.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(readFile(regenerated) == committed)
        << "renderer/transport_patterns.cpp differs from the generator's output; run the "
           "regen_tables target";
}

}  // namespace
