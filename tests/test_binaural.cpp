// The binaural stage in-process: the exact convolution with each loudspeaker's two responses
// across frames (worked example), ring positions, equal weight of direct and diffuse parts, the
// HRIR spectra as loaded, and the folded diffuse filters against the plain double loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "fft.h"
#include "renderer_test_util.h"
#include "simd.h"

namespace
{

// A binaural state whose "hrir.bin" holds the given taps per response (others zero).
RendererState *binauralState(const std::map<int, std::map<int, float>> &responses)
{
    std::vector<float> values((size_t)32 * 256, 0.0f);
    for (const auto &r : responses) {
        for (const auto &tap : r.second) {
            values[(size_t)r.first * 256 + (size_t)tap.first] = tap.second;
        }
    }
    const std::string dir = scratchDir("binaural");
    writeSimpleRendererData(dir);
    writeFloatFile(dir + "/hrir.bin", values);
    return newRendererState(dir, OUTPUT_BINAURAL, 0);
}

// Ear signals of loudspeaker inputs given as frames of (direct, diffuse) impulses.
struct Impulse {
    int speaker;
    bool diffuse;
    size_t at;
    float value;
};

std::vector<float> render(RendererState *state, const std::vector<Impulse> &impulses, int frames,
                          int ear)
{
    std::vector<float> out;
    for (int f = 0; f < frames; f++) {
        // A rendered frame overwrites the stage's inputs whole; here they are silence but for the
        // frame's impulses.
        memset(state->directTime, 0, sizeof state->directTime);
        memset(state->diffuseTime, 0, sizeof state->diffuseTime);
        for (const Impulse &i : impulses) {
            if (i.at / 960 == (size_t)f) {
                float *row =
                    i.diffuse ? state->diffuseTime[i.speaker] : state->directTime[i.speaker];
                row[i.at % 960] = i.value;
            }
        }
        binauralRender(state);
        out.insert(out.end(), state->binauralOut[ear], state->binauralOut[ear] + 960);
        resetFrameBuffers(state);
    }
    return out;
}

TEST(Binaural, WorkedExampleAcrossFrames)
{
    const std::map<int, std::map<int, float>> hrirs = {{0, {{3, 1.0f}, {255, 0.5f}}},
                                                       {1, {{0, 0.25f}, {100, -1.0f}}}};
    const std::vector<Impulse> input = {
        {0, false, 10, 1.0f}, {0, true, 300, 2.0f}, {0, true, 959, 1.0f}};
    const std::map<size_t, float> want[2] = {
        {{13, 1.0f}, {265, 0.5f}, {303, 2.0f}, {555, 1.0f}, {962, 1.0f}, {1214, 0.5f}},
        {{10, 0.25f}, {110, -1.0f}, {300, 0.5f}, {400, -2.0f}, {959, 0.25f}, {1059, -1.0f}},
    };
    for (int ear = 0; ear < 2; ear++) {
        SCOPED_TRACE(ear == 0 ? "left" : "right");
        RendererState *state = binauralState(hrirs);
        const std::vector<float> out = render(state, input, 3, ear);
        for (size_t n = 0; n < out.size(); n++) {
            const auto it = want[ear].find(n);
            ASSERT_NEAR(out[n], it == want[ear].end() ? 0.0f : it->second, 2e-6) << "sample " << n;
        }
        freeRendererState(state);
    }
}

// Moving a signal from the direct to the diffuse part of a loudspeaker leaves the ears unchanged;
// loudspeakers add linearly, and one whose responses are zero contributes nothing.
TEST(Binaural, DirectAndDiffuseEqualAndLinear)
{
    std::map<int, std::map<int, float>> hrirs;
    for (int e = 0; e < 30; e++) {  // loudspeaker 15 keeps zero responses
        hrirs[e] = {{e, 0.5f}, {200 - e, -0.25f}};
    }
    const std::vector<Impulse> direct = {{2, false, 100, 1.0f}, {7, false, 900, 0.5f}};
    const std::vector<Impulse> moved = {
        {2, true, 100, 1.0f}, {7, true, 900, 0.5f}, {15, true, 400, 3.0f}};
    for (int ear = 0; ear < 2; ear++) {
        RendererState *a = binauralState(hrirs);
        RendererState *b = binauralState(hrirs);
        const std::vector<float> x = render(a, direct, 2, ear);
        const std::vector<float> y = render(b, moved, 2, ear);
        for (size_t n = 0; n < x.size(); n++) {
            ASSERT_NEAR(x[n], y[n], 1e-6) << "sample " << n;
        }
        freeRendererState(a);
        freeRendererState(b);
    }
}

TEST(Binaural, LoadedSpectraAreTheResponsesTransformed)
{
    std::map<int, std::map<int, float>> hrirs;
    for (int t = 0; t < 256; t++) {
        hrirs[9][t] = sinf(0.3f * (float)t) * expf(-0.02f * (float)t);
    }
    RendererState *state = binauralState(hrirs);
    float want[512] = {};
    for (int t = 0; t < 256; t++) {
        want[t] = hrirs[9][t];
    }
    realFftForward(want, 512, 9);
    float layout[BINAURAL_ROW];
    realFftProductLayout(layout, 16, want, 512);
    for (int v = 0; v < BINAURAL_ROW / 16; v++) {  // response 9: loudspeaker 4, right ear
        EXPECT_EQ(memcmp(layout + 16 * v, state->binaural->hrirSpectra[1][v][4], 64), 0) << v;
    }
    freeRendererState(state);
}

// The blocked fold adds every product in the plain loop's order: the same bits on both paths
// (SSE2 and, where the CPU has it, AVX2), for both transports' prototype maps, over taps with
// zeros and both signs.
TEST(Binaural, FoldedDiffuseFiltersAreThePlainSums)
{
    std::mt19937 rng(20261221);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    for (int32_t transportMode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "transport mode " << transportMode);
        RendererState *state = binauralState({});
        BinauralState *binaural = state->binaural;
        DecorrelatorState *decorrelator = state->decorrelator;
        for (auto &taps : binaural->hrirTaps) {
            for (float &tap : taps) {
                tap = rng() % 5 == 0 ? 0.0f : gauss(rng);
            }
        }
        for (auto &taps : decorrelator->filterTaps) {
            for (float &tap : taps) {
                tap = rng() % 7 == 0 ? 0.0f : 0.1f * gauss(rng);
            }
        }

        constexpr int FOLDED = DECORRELATOR_PARTITIONS * DECORRELATOR_PARTITION;
        std::vector<double> folded((size_t)BINAURAL_PROTOTYPES * BINAURAL_EARS * FOLDED, 0.0);
        for (int s = 0; s < BINAURAL_SPEAKERS; s++) {
            const int a = renderPrototypeOf(OUTPUT_BINAURAL, transportMode, s);
            for (int ear = 0; ear < BINAURAL_EARS; ear++) {
                double *out = &folded[((size_t)a * BINAURAL_EARS + (size_t)ear) * FOLDED];
                for (int t = 0; t < BINAURAL_TAPS; t++) {
                    const double ht = binaural->hrirTaps[2 * s + ear][t];
                    for (int n = 0; n < DECORRELATOR_TAPS; n++) {
                        out[t + n] += ht * decorrelator->filterTaps[s][n];
                    }
                }
            }
        }
        const int32_t path = simdPath();
        for (int32_t p : {SIMD_PATH_SSE2, SIMD_PATH_AVX2}) {
            if (p == SIMD_PATH_AVX2 && !simdHasAvx2()) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "path " << p);
            simdSetPath(p);
            memset(binaural->diffuseSpectra, 0, sizeof binaural->diffuseSpectra);
            Status status;
            ASSERT_TRUE(binauralFoldDiffuse(binaural, decorrelator, transportMode, &status));
            for (int a = 0; a < BINAURAL_PROTOTYPES; a++) {
                for (int ear = 0; ear < BINAURAL_EARS; ear++) {
                    for (int m = 0; m < DECORRELATOR_PARTITIONS; m++) {
                        float want[DECORRELATOR_FFT] = {};
                        for (int n = 0; n < DECORRELATOR_PARTITION; n++) {
                            want[n] =
                                (float)folded[((size_t)a * BINAURAL_EARS + (size_t)ear) * FOLDED +
                                              (size_t)(DECORRELATOR_PARTITION * m + n)];
                        }
                        realFftForward(want, DECORRELATOR_FFT, DECORRELATOR_FFT_LOG2);
                        float layout[DECORRELATOR_ROW];
                        realFftProductLayout(layout, 16, want, DECORRELATOR_FFT);
                        for (int v = 0; v < DECORRELATOR_ROW / 16; v++) {
                            ASSERT_EQ(
                                memcmp(layout + 16 * v, binaural->diffuseSpectra[a][ear][v][m], 64),
                                0)
                                << "prototype " << a << " ear " << ear << " partition " << m;
                        }
                    }
                }
            }
        }
        simdSetPath(path);
        freeRendererState(state);
    }
}

}  // namespace
