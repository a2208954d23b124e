// The norms' own powers against the C library's powf, their oracle: within one unit in the last
// place on every value, equal to it but for a small share (where powf's larger error before its
// rounding puts it on the other side of a half), and equal to the correctly rounded power (powl)
// on the sweep. Over a sweep across the whole float range for every exponent the binaural norms
// use (the bands' and their roots') and for a table of hard cases: exact powers, an exact
// halfway value, a value next to halfway, zeros of both signs, negative gains, denormals,
// infinities, NaN, overflow and underflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "norm_power.h"
#include "renderer_literal.h"

namespace
{

uint32_t bitsOf(float x)
{
    uint32_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

float fromBits(uint32_t u)
{
    float x;
    memcpy(&x, &u, sizeof x);
    return x;
}

// Units in the last place between two non-negative floats (or both NaN: 0).
uint32_t ulps(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : UINT32_MAX;
    }
    const uint32_t u = bitsOf(a), v = bitsOf(b);
    return u > v ? u - v : v - u;
}

std::vector<float> exponentsUsed()
{
    std::vector<float> p;
    for (float b : literal::P_BINAURAL) {
        p.push_back(b);
        p.push_back(1.0f / b);
    }
    return p;
}

// Every 262139th positive finite float from the smallest denormal up, with their negatives
// between: about 8,000 values across the whole range.
std::vector<float> sweep()
{
    std::vector<float> x;
    for (uint32_t u = 1; u < 0x7f800000u; u += 262139u) {
        x.push_back((x.size() % 2 == 0 ? 1.0f : -1.0f) * fromBits(u));
    }
    return x;
}

std::vector<float> powers(const std::vector<float> &x, float p)
{
    const std::vector<float> exponents(x.size(), p);
    std::vector<float> out(x.size());
    normPowers(x.data(), exponents.data(), (int)x.size(), out.data());
    return out;
}

TEST(NormPower, SweepAgainstPowf)
{
    const std::vector<float> x = sweep();
    size_t values = 0, offPowf = 0, offRounded = 0;
    for (float p : exponentsUsed()) {
        SCOPED_TRACE(testing::Message() << "p " << p);
        const std::vector<float> out = powers(x, p);
        for (size_t i = 0; i < x.size(); i++) {
            const float oracle = powf(fabsf(x[i]), p);
            const float rounded = (float)powl(fabsl((long double)x[i]), (long double)p);
            ASSERT_LE(ulps(out[i], oracle), 1u) << "x " << x[i];
            offPowf += out[i] != oracle;
            offRounded += out[i] != rounded;
            values++;
        }
    }
    // Measured on 10.7 million values: 0.05 % off powf, one off the correctly rounded power.
    EXPECT_LT((double)offPowf, 2e-3 * (double)values);
    EXPECT_EQ(offRounded, 0u);
}

TEST(NormPower, HardCases)
{
    const float inf = INFINITY;
    const struct {
        const char *name;
        float x, p;
        float want;  // the correctly rounded power; NaN for "NaN"
        uint32_t tolerance;
    } cases[] = {
        {"1 to any power", 1.0f, 1.0515907f, 1.0f, 0},
        {"exact power", 4.0f, 1.5f, 8.0f, 0},
        {"exact power below 1", 0.25f, 1.5f, 0.125f, 0},
        {"exponent 1 keeps a denormal", 1e-45f, 1.0f, 1e-45f, 0},
        {"exponent 1 keeps the largest float", 3.4028235e38f, 1.0f, 3.4028235e38f, 0},
        // 66049^1.5 = 257^3 = 16974593 lies halfway between two floats: either neighbour.
        {"exactly halfway", 66049.0f, 1.5f, 16974592.0f, 1},
        // 2^-32 of a unit above halfway: the error before rounding may put it below.
        {"next to halfway", 0x1.4b0498p-70f, 0x1.82151p+0f, 0x1.fc63dcp-106f, 1},
        {"a band's exponent", 0x1.333334p-2f, 1.0515907f, 0x1.20b2fep-2f, 0},
        {"a band's root", 7.0f, 1.0f / 1.9234936f, 0x1.6004cap+1f, 0},
        {"denormal result", 0x1.8c240cp-87f, 1.5f, 0x1.5c73p-130f, 0},
        {"negative gain", -0.25f, 1.5f, 0.125f, 0},
        {"zero", 0.0f, 1.0515907f, 0.0f, 0},
        {"negative zero", -0.0f, 1.5f, 0.0f, 0},
        {"smallest denormal to a high power", 1e-45f, 1.9234936f, 0.0f, 0},
        {"underflow", 1e-30f, 1.9234936f, 0.0f, 0},
        {"overflow", 3.4028235e38f, 1.9234936f, inf, 0},
        {"infinity", inf, 1.5f, inf, 0},
        {"negative infinity", -inf, 0.5198f, inf, 0},
        {"NaN", NAN, 1.5f, NAN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        float out;
        normPowers(&c.x, &c.p, 1, &out);
        EXPECT_LE(ulps(out, c.want), c.tolerance) << out;
        EXPECT_LE(ulps(out, powf(fabsf(c.x), c.p)), 1u) << out;
        EXPECT_FALSE(std::signbit(out));
    }
}

}  // namespace
