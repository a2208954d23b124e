// Between frames only what a frame reads before writing is cleared. Two states render the same
// frames in every mode and transport: one cleared whole between frames, the other only by
// resetFrameBuffers and then filled with NaN (and the output words with a pattern) wherever a
// frame is held to overwrite before reading. A single poisoned value read would reach the output
// words or the failure count, and stay in the filter memory; what no frame writes must stay zero.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "output_samples.h"
#include "renderer_test_util.h"

namespace
{

// Only whole floats are written: the size is divided by four and a remainder is left as it was.
// The callers pass row counts times row sizes, so whole rows get filled.
void fill(void *p, size_t bytes, float value)
{
    float *f = (float *)p;
    for (size_t i = 0; i < bytes / sizeof(float); i++) {
        f[i] = value;
    }
}

// Compares bytes, not float values, so even a negative zero counts as a write. An empty range
// gives true, which the stereo case of the transport check below relies on.
bool allZero(const void *p, size_t bytes)
{
    const uint8_t *b = (const uint8_t *)p;
    for (size_t i = 0; i < bytes; i++) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// Each sample takes one word more than there are rendered channels; in the loudspeaker modes the
// extra one is the LFE word.
size_t outputWords(const RendererState *state)
{
    return (size_t)(state->numRenderChannels + 1) * VELM_FRAME_SAMPLES;
}

// Clears by address, from transportRe through the end of binauralOut, so the result depends on the
// order in which RendererState declares its members. Whatever is declared between the two is
// zeroed, and a member moved into or out of that span changes what the reference state starts a
// frame with.
void clearWhole(RendererState *state)
{
    const size_t from = offsetof(RendererState, transportRe);
    const size_t to = offsetof(RendererState, binauralOut) + sizeof state->binauralOut;
    memset((char *)state + from, 0, to - from);
    memset(state->pcmOutBuffer, 0, outputWords(state) * sizeof(int16_t));
}

// The reset comes first, as it would otherwise wipe the poison from whatever it clears. Rows
// beyond the mode's channel counts are left unpoisoned, because the test later demands that they
// are still zero.
void resetAndPoison(RendererState *state)
{
    resetFrameBuffers(state);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const size_t n = state->numRenderChannels;
    const size_t c = state->numTransportChannels;
    fill(state->transportRe, c * sizeof state->transportRe[0], nan);
    fill(state->transportIm, c * sizeof state->transportIm[0], nan);
    fill(state->protoRe, sizeof state->protoRe, nan);
    fill(state->protoIm, sizeof state->protoIm, nan);
    fill(state->directRe, n * sizeof state->directRe[0], nan);
    fill(state->directIm, n * sizeof state->directIm[0], nan);
    fill(state->diffuseRe, n * sizeof state->diffuseRe[0], nan);
    fill(state->diffuseIm, n * sizeof state->diffuseIm[0], nan);
    fill(state->directTime, n * sizeof state->directTime[0], nan);
    // The binaural mode must leave diffuseTime zero, which the test checks after the frame, so no
    // NaN goes in here.
    if (state->outputMode != OUTPUT_BINAURAL) {
        fill(state->diffuseTime, n * sizeof state->diffuseTime[0], nan);
    }
    // Integer words cannot hold a NaN. A fixed nonzero pattern does the job: a word left unwritten
    // differs from the zero in the cleared state.
    for (size_t i = 0; i < outputWords(state); i++) {
        state->pcmOutBuffer[i] = 0x5a5a;
    }
}

// The same random scene of two directions, spread and diffuse sound into both states.
void randomFrame(std::mt19937 *rng, RendererState *a, RendererState *b)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int band = 0; band < VELM_PARAM_BANDS; band++) {
            // Drawn once per band and then copied, so both states see the same numbers; drawing
            // inside the loop over the states would give them different scenes. Braced
            // initialisers are evaluated left to right, which keeps the sequence repeatable.
            const float values[] = {unit(*rng) * 360.0f - 180.0f,
                                    unit(*rng) * 180.0f - 90.0f,
                                    unit(*rng) * 360.0f - 180.0f,
                                    unit(*rng) * 180.0f - 90.0f,
                                    0.5f * unit(*rng),
                                    0.3f * unit(*rng),
                                    unit(*rng),
                                    unit(*rng),
                                    unit(*rng)};
            for (RendererState *s : {a, b}) {
                s->meta.descriptive.directionMode = 1;
                for (int d = 0; d < 2; d++) {
                    s->metaAzimuth[d][sf][band] = values[2 * d];
                    s->metaElevation[d][sf][band] = values[2 * d + 1];
                    s->metaDirectToTotal[d][sf][band] = values[4 + d];
                    s->metaSpreadCoherence[d][sf][band] = values[6 + d];
                }
                // The direct shares stay below 0.5 and 0.3, so the diffuse share is at least about
                // 0.2 and the ratios sum to one with no remainder. Two draws of 0.5 give 0.25 and
                // 0.15 direct, 0.6 diffuse.
                s->metaDiffuseToTotal[sf][band] = 1.0f - values[4] - values[5];
                s->metaSurroundCoherence[sf][band] = values[8];
                s->metaRemainderToTotal[sf][band] = 0.0f;
            }
        }
    }
    for (int i = 0; i < a->numTransportChannels * VELM_FRAME_SAMPLES; i++) {
        // Loud enough that some frames overflow.
        const float x = std::fmax(-32768.0f, std::fmin(32767.0f, 30000.0f * gauss(*rng)));
        // The clamp above keeps the cast in range, since converting a float outside int16_t is
        // undefined. Draws beyond about 1.09 standard deviations hit full scale.
        a->pcmInBuffer[i] = b->pcmInBuffer[i] = (int16_t)x;
    }
}

TEST(FrameBuffers, WhatIsNotClearedIsOverwrittenBeforeItIsRead)
{
    // One fixed seed feeds the tables, the taps and the scenes, so a failure repeats on the next
    // run, while each frame still gets fresh values.
    std::mt19937 rng(11);
    const std::string dir = scratchDir("frame_buffers");
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (auto file : {std::make_pair(DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS),
                      std::make_pair(DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS),
                      std::make_pair(DATA_FILE_VBAP_BINAURAL, DATA_VBAP_BINAURAL_FLOATS)}) {
        std::vector<float> table((size_t)file.second);
        for (float &g : table) {
            g = unit(rng);
        }
        writeFloatFile(dir + "/" + file.first, table);
    }
    for (auto file : {std::make_pair(DATA_FILE_DECORRELATORS, 16 * 3584),
                      std::make_pair(DATA_FILE_HRIR, 32 * 256)}) {
        std::vector<float> taps((size_t)file.second);
        for (float &t : taps) {
            t = 0.05f * gauss(rng);
        }
        writeFloatFile(dir + "/" + file.first, taps);
    }
    for (int32_t mode : {OUTPUT_LS51, OUTPUT_LS714, OUTPUT_BINAURAL}) {
        for (int stereo : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " stereo " << stereo);
            RendererState *cleared = newRendererState(dir, mode, stereo);
            RendererState *reused = newRendererState(dir, mode, stereo);
            OverflowStats clearedStats = {0, 0, 0.0f};
            OverflowStats reusedStats = {0, 0, 0.0f};
            const int n = reused->numRenderChannels;
            // Several frames are needed because a NaN caught in the filter memory may show only in
            // a later one.
            for (int frame = 0; frame < 6; frame++) {
                clearWhole(cleared);
                resetAndPoison(reused);
                randomFrame(&rng, cleared, reused);
                rendererRenderFrame(cleared);
                rendererRenderFrame(reused);
                const size_t words = outputSamplesFrame(cleared, &clearedStats);
                // Equal word counts are established first, so that the comparison below covers the
                // whole output of both states.
                ASSERT_EQ(outputSamplesFrame(reused, &reusedStats), words);
                ASSERT_EQ(
                    memcmp(cleared->pcmOutBuffer, reused->pcmOutBuffer, words * sizeof(int16_t)), 0)
                    << "frame " << frame;
                // For mono this is row 1 at full length. For stereo the length is zero and nothing
                // is examined.
                ASSERT_TRUE(allZero(reused->transportRe[stereo + 1],
                                    (1 - stereo) * sizeof reused->transportRe[0]) &&
                            allZero(reused->transportIm[stereo + 1],
                                    (1 - stereo) * sizeof reused->transportIm[0]))
                    << "the second channel of a mono transport was written";
                if (mode == OUTPUT_BINAURAL) {
                    ASSERT_TRUE(allZero(reused->diffuseTime, sizeof reused->diffuseTime));
                }
                // These rows were never poisoned, so a nonzero byte means that something wrote
                // past the mode's own channels.
                for (int k = n; k < RENDERER_MAX_CHANNELS; k++) {
                    ASSERT_TRUE(allZero(reused->directRe[k], sizeof reused->directRe[k]) &&
                                allZero(reused->diffuseIm[k], sizeof reused->diffuseIm[k]) &&
                                allZero(reused->directTime[k], sizeof reused->directTime[k]) &&
                                allZero(reused->diffuseTime[k], sizeof reused->diffuseTime[k]))
                        << "row " << k << " of a " << n << "-channel mode was written";
                }
                if (mode != OUTPUT_BINAURAL) {
                    // Samples are interleaved in groups of n + 1 words with the LFE at index 3:
                    // for n = 5 that is words 3, 9, 15 and so on. They held the pattern before the
                    // frame, so a zero here has been written.
                    for (size_t i = 3; i < words; i += (size_t)n + 1) {
                        ASSERT_EQ(reused->pcmOutBuffer[i], 0) << "LFE word " << i;
                    }
                }
            }
            // Without a real overflow the equal counts and peaks below would prove nothing.
            EXPECT_GT(clearedStats.count, 0);
            EXPECT_EQ(reusedStats.count, clearedStats.count);
            EXPECT_EQ(reusedStats.nanCount, 0);
            EXPECT_EQ(reusedStats.largest, clearedStats.largest);
            freeRendererState(cleared);
            freeRendererState(reused);
        }
    }
}

}  // namespace
