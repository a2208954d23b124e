// The decorrelators in-process: loading, the exact linear convolution across frames (worked
// example), the ring positions, and independent channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "renderer_test_util.h"

namespace
{

// A state loaded from a "deco.bin" holding taps (filter k gets taps[k], the others zero).
DecorrelatorState *loadedState(const std::map<int, std::map<int, float>> &taps)
{
    std::vector<float> values((size_t)16 * 3584, 0.0f);
    for (const auto &filter : taps) {
        for (const auto &tap : filter.second) {
            values[(size_t)filter.first * 3584 + (size_t)tap.first] = tap.second;
        }
    }
    const std::string dir = scratchDir("decorrelator");
    writeFloatFile(dir + "/deco.bin", values);
    DecorrelatorState *state = (DecorrelatorState *)calloc(1, sizeof(DecorrelatorState));
    inDirectory(dir, [&] { decorrelatorLoad(state); });
    return state;
}

// Runs frames of channel k; input holds the whole signal (a multiple of 960 samples).
std::vector<float> run(DecorrelatorState *state, uint16_t k, std::vector<float> input)
{
    for (size_t at = 0; at < input.size(); at += 960) {
        decorrelateChannel(state, &input[at], &input[at], k);  // in place, as the renderer does
    }
    return input;
}

TEST(Decorrelator, WorkedExampleAcrossFrames)
{
    DecorrelatorState *state =
        loadedState({{6, {{5, 1.0f}, {600, 0.5f}, {1500, 0.125f}, {3583, -0.25f}}}});
    std::vector<float> input(6 * 960, 0.0f);
    input[10] = 1.0f;
    input[700] = 2.0f;
    const std::vector<float> out = run(state, 6, input);
    const std::map<size_t, float> want = {{15, 1.0f},    {610, 0.5f},  {705, 2.0f},
                                          {1300, 1.0f},  {1510, 0.125f}, {2200, 0.25f},
                                          {3593, -0.25f}, {4283, -0.5f}};
    for (size_t n = 0; n < out.size(); n++) {
        const auto it = want.find(n);
        ASSERT_NEAR(out[n], it == want.end() ? 0.0f : it->second, 2e-6) << "sample " << n;
    }
    free(state);
}

// The ring start advances by 960 modulo 5504 and is back at 0 after 86 frames; a channel's
// output does not depend on what the other channels were given.
TEST(Decorrelator, RingPositionsAndIndependentChannels)
{
    DecorrelatorState *a = loadedState({{3, {{0, 1.0f}, {2000, 0.5f}}}, {4, {{7, 1.0f}, {3583, 1.0f}}}});
    DecorrelatorState *b = loadedState({{3, {{0, 1.0f}, {2000, 0.5f}}}, {4, {{7, 1.0f}, {3583, 1.0f}}}});
    float loud[960], quiet[960], outA[960], outB[960], outC[960];
    for (int n = 0; n < 960; n++) {
        loud[n] = sinf(0.01f * (float)n * (float)n);
        quiet[n] = 0.0f;
    }
    for (int frame = 1; frame <= 86; frame++) {
        decorrelateChannel(a, outA, loud, 3);
        decorrelateChannel(b, outB, quiet, 3);
        decorrelateChannel(a, outA, loud, 4);
        decorrelateChannel(b, outC, loud, 4);
        ASSERT_EQ(memcmp(outA, outC, sizeof outA), 0) << "frame " << frame;
        ASSERT_EQ(a->ringStart[3], (uint32_t)(960 * frame % 5504)) << "frame " << frame;
    }
    EXPECT_EQ(a->ringStart[4], 0u);
    EXPECT_EQ(b->ringStart[0], 0u);
    free(a);
    free(b);
}

// Values that are not finite in the file are taken as 0 rather than turned into NaN output.
TEST(Decorrelator, NonFiniteTapsAreZero)
{
    DecorrelatorState *state =
        loadedState({{0, {{0, 1.0f}, {1, NAN}, {2, INFINITY}, {700, -INFINITY}}}});
    std::vector<float> input(2 * 960, 0.25f);
    const std::vector<float> out = run(state, 0, input);
    for (size_t n = 0; n < out.size(); n++) {
        ASSERT_NEAR(out[n], 0.25f, 1e-6) << "sample " << n;
    }
    free(state);
}

}  // namespace
