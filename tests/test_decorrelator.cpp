// The decorrelators in-process: loading, the exact linear convolution across frames (worked
// example), long tails, independent channels, and agreement with the literal arrangement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "renderer_literal.h"
#include "renderer_test_util.h"

namespace
{

const uint32_t SEED = 20261221;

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
    inDirectory(dir, [&] { EXPECT_TRUE(decorrelatorLoad(state, nullptr, nullptr)); });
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
    const std::map<size_t, float> want = {{15, 1.0f},     {610, 0.5f},    {705, 2.0f},
                                          {1300, 1.0f},   {1510, 0.125f}, {2200, 0.25f},
                                          {3593, -0.25f}, {4283, -0.5f}};
    for (size_t n = 0; n < out.size(); n++) {
        const auto it = want.find(n);
        ASSERT_NEAR(out[n], it == want.end() ? 0.0f : it->second, 2e-6) << "sample " << n;
    }
    free(state);
}

// An impulse keeps producing output for 3583 further samples, into the following frames, while
// their inputs are silent; a channel's output does not depend on what the other channels got.
TEST(Decorrelator, LongTailsAndIndependentChannels)
{
    const std::map<int, std::map<int, float>> taps = {{3, {{0, 1.0f}, {2000, 0.5f}}},
                                                      {4, {{7, 1.0f}, {3583, 0.75f}}}};
    DecorrelatorState *a = loadedState(taps);
    DecorrelatorState *b = loadedState(taps);
    std::vector<float> loud(6 * 960, 0.0f), quiet(6 * 960, 0.0f), impulse(6 * 960, 0.0f);
    for (int n = 0; n < 960; n++) {
        loud[n] = sinf(0.01f * (float)n * (float)n);
    }
    impulse[959] = 1.0f;
    std::vector<float> outA(960), outB(960), outC(960);
    for (int frame = 0; frame < 6; frame++) {
        decorrelateChannel(a, outA.data(), &loud[960 * frame], 3);
        decorrelateChannel(b, outB.data(), &quiet[960 * frame], 3);
        decorrelateChannel(a, outA.data(), &impulse[960 * frame], 4);
        decorrelateChannel(b, outC.data(), &impulse[960 * frame], 4);
        ASSERT_EQ(memcmp(outA.data(), outC.data(), 960 * sizeof(float)), 0) << "frame " << frame;
        for (int n = 0; n < 960; n++) {
            const int at = 960 * frame + n;
            const float want = at == 959 + 7 ? 1.0f : at == 959 + 3583 ? 0.75f : 0.0f;
            ASSERT_NEAR(outA[(size_t)n], want, 2e-6) << "sample " << at;
        }
    }
    free(a);
    free(b);
}

// The delay-line arrangement against the partitioned convolution as first designed (7 partitions
// of 512 taps, one inverse transform per partition and block), over 200 frames of noise with
// bursts and silences, through decaying noise filters: they agree within 2e-6 of full scale
// (a few hundredths of a 16-bit step).
TEST(Decorrelator, AgreesWithTheLiteralConvolution)
{
    std::mt19937 rng(SEED);
    SCOPED_TRACE("seed " + std::to_string(SEED));
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::map<int, std::map<int, float>> taps;
    std::vector<float> flat((size_t)16 * 3584);
    for (int f = 0; f < 16; f++) {
        for (int t = 0; t < 3584; t++) {
            const float v = 0.08f * gauss(rng) * expf(-(float)t / 700.0f);
            taps[f][t] = v;
            flat[(size_t)f * 3584 + (size_t)t] = v;
        }
    }
    DecorrelatorState *fast = loadedState(taps);
    literal::Decorrelators *oracle = (literal::Decorrelators *)calloc(1, sizeof *oracle);
    literal::decorrelatorsLoad(oracle, flat.data());
    double worst = 0.0;
    for (int frame = 0; frame < 200; frame++) {
        float in[960], a[960], b[960];
        const float level = frame % 17 < 3 ? 0.0f : frame % 5 == 0 ? 0.9f : 0.2f;
        for (int n = 0; n < 960; n++) {
            in[n] = level * gauss(rng) * 0.3f;
        }
        for (uint16_t k : {0, 9, 15}) {
            decorrelateChannel(fast, a, in, k);
            literal::decorrelate(oracle, b, in, k);
            for (int n = 0; n < 960; n++) {
                worst = std::max(worst, (double)fabsf(a[n] - b[n]));
            }
        }
    }
    EXPECT_LT(worst, 2e-6);
    printf("largest difference from the literal convolution: %.3g of full scale\n", worst);
    free(fast);
    free(oracle);
}

// Channels sharing one ring of block spectra (as the renderer's channels of one prototype do,
// more of them than one pass takes) give the bits each gets from a ring of its own, and the other
// rings stay untouched.
TEST(Decorrelator, SharedRingGivesTheBitsOfOwnRings)
{
    std::mt19937 rng(SEED + 3);
    std::normal_distribution<float> gauss;
    const uint16_t channels[] = {2, 7, 11, 0, 14, 5};
    const int count = 6;
    std::map<int, std::map<int, float>> taps;
    for (int f : channels) {
        for (int t = 0; t < 3584; t += 7) {
            taps[f][t] = 0.05f * gauss(rng) * expf(-(float)t / 900.0f);
        }
    }
    DecorrelatorState *own = loadedState(taps);
    DecorrelatorState *shared = loadedState(taps);
    const int ring = 1;
    for (int frame = 0; frame < 12; frame++) {
        float in[960];
        for (float &v : in) {
            v = frame % 5 == 3 ? 0.0f : 0.3f * gauss(rng);
        }
        float spectra[2][1024];
        decorrelatorBlockSpectra(in, spectra);
        float a[count][960], b[count][960];
        float *outputs[count];
        for (int i = 0; i < count; i++) {
            outputs[i] = b[i];
        }
        decorrelateFrame(shared, outputs, ring, spectra, channels, count);
        for (int i = 0; i < count; i++) {
            decorrelateChannel(own, a[i], in, channels[i]);
            ASSERT_EQ(memcmp(a[i], b[i], sizeof a[i]), 0) << "frame " << frame << " channel " << i;
        }
    }
    for (int r = 0; r < 16; r++) {
        if (r != ring) {
            EXPECT_EQ(shared->blockCount[r], 0u);
            const float *x = &shared->blockSpectra[r][0][0];
            const size_t n = sizeof shared->blockSpectra[r] / sizeof(float);
            EXPECT_TRUE(std::all_of(x, x + n, [](float v) { return v == 0.0f; })) << r;
        }
    }
    free(own);
    free(shared);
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
