// Helpers shared by the renderer tests: data files of known content, metadata files written with
// the common writer, and a zero-filled renderer state configured as the command line would.
#ifndef VELM_TESTS_RENDERER_TEST_UTIL_H
#define VELM_TESTS_RENDERER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data_file.h"
#include "meta_format.h"
#include "renderer.h"
#include "sphere_grid.h"
#include "test_util.h"

inline void writeFloatFile(const std::string &path, const std::vector<float> &values)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_TRUE(dataFileWriteFloats(f, values.data(), values.size()));
    fclose(f);
}

// Every float a data file holds (as the programs read them, non-finite values kept).
inline std::vector<float> readFloatFile(const std::string &path)
{
    const std::string bytes = readFile(path);
    std::vector<float> values(bytes.size() / 4);
    FILE *f = fopen(path.c_str(), "rb");
    if (f != nullptr) {
        values.resize(dataFileReadFloats(f, values.data(), values.size()));
        fclose(f);
    }
    return values;
}

// Every table entry pans to rendered channel 0 alone.
inline std::vector<float> channelZeroTable(int floats, int channels)
{
    std::vector<float> table((size_t)floats, 0.0f);
    for (int i = 0; i < floats; i += channels) {
        table[(size_t)i] = 1.0f;
    }
    return table;
}

// Filters that are a single tap of the given gain at the given delay.
inline std::vector<float> impulseFilters(int filters, int taps, int delay, float gain)
{
    std::vector<float> values((size_t)filters * taps, 0.0f);
    for (int f = 0; f < filters; f++) {
        values[(size_t)f * taps + delay] = gain;
    }
    return values;
}

// Known data files in dir: gain tables that pan everything to channel 0, decorrelators and HRIRs
// that are a plain tap of gain decoGain (delay 0) and 1 (delay 0).
inline void writeSimpleRendererData(const std::string &dir, float decoGain = 1.0f)
{
    writeFloatFile(dir + "/" + DATA_FILE_VBAP_51, channelZeroTable(DATA_VBAP_51_FLOATS, 5));
    writeFloatFile(dir + "/" + DATA_FILE_VBAP_714, channelZeroTable(DATA_VBAP_714_FLOATS, 11));
    writeFloatFile(dir + "/" + DATA_FILE_VBAP_BINAURAL,
                   channelZeroTable(DATA_VBAP_BINAURAL_FLOATS, 16));
    writeFloatFile(dir + "/" + DATA_FILE_DECORRELATORS,
                   impulseFilters(DATA_DECORRELATORS, DATA_DECORRELATOR_TAPS, 0, decoGain));
    writeFloatFile(dir + "/" + DATA_FILE_HRIR,
                   impulseFilters(DATA_HRIR_RESPONSES, DATA_HRIR_TAPS, 0, 1.0f));
}

// filters x taps of Gaussian noise decaying with time constant decay (taps), times gain.
inline std::vector<float> decayingNoise(std::mt19937 *rng, int filters, int taps, float decay,
                                        float gain)
{
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> v((size_t)filters * taps);
    for (int f = 0; f < filters; f++) {
        for (int t = 0; t < taps; t++) {
            v[(size_t)f * taps + (size_t)t] = gain * gauss(*rng) * expf(-(float)t / decay);
        }
    }
    return v;
}

// The three gain tables in dir, sparse and irregular: 60 % of the gains 0, the rest uniform in
// 0..1, drawn from rng.
inline void writeSparseGainTables(const std::string &dir, std::mt19937 *rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto file : {std::make_pair(DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS),
                      std::make_pair(DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS),
                      std::make_pair(DATA_FILE_VBAP_BINAURAL, DATA_VBAP_BINAURAL_FLOATS)}) {
        std::vector<float> table((size_t)file.second);
        for (float &g : table) {
            g = unit(*rng) < 0.6f ? 0.0f : unit(*rng);
        }
        writeFloatFile(dir + "/" + file.first, table);
    }
}

// The parameters of a metadata frame that are the same in every subframe and band.
struct MetaScene {
    int twoDirections = 0;
    int stereo = 0;
    float azimuth[2] = {0.0f, 0.0f};
    float elevation[2] = {0.0f, 0.0f};
    uint8_t directToTotal[2] = {255, 0};
    uint8_t spread[2] = {0, 0};
    uint8_t diffuseToTotal = 0;
    uint8_t surround = 0;
    uint8_t remainder = 0;
};

inline VelmMetadataFrame metaFrameOf(const MetaScene &scene)
{
    SphereGrid grid;
    sphereGridBuild(&grid);
    VelmMetadataFrame frame;
    memset(&frame, 0, sizeof frame);
    memcpy(frame.descriptive.formatDescriptor, META_DESCRIPTOR, META_DESCRIPTOR_BYTES);
    frame.descriptive.directionMode = (uint8_t)scene.twoDirections;
    frame.descriptive.transportMode = (uint8_t)scene.stereo;
    for (int d = 0; d < 1 + scene.twoDirections; d++) {
        uint16_t code = 0;
        directionToIndex(&code, scene.elevation[d], scene.azimuth[d], &grid);
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                frame.directional[d].directionIndex[sf][b] = code;
                frame.directional[d].directToTotalRatio[sf][b] = scene.directToTotal[d];
                frame.directional[d].spreadCoherence[sf][b] = scene.spread[d];
            }
        }
    }
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            frame.common.diffuseToTotalRatio[sf][b] = scene.diffuseToTotal;
            frame.common.surroundCoherence[sf][b] = scene.surround;
            frame.common.remainderToTotalRatio[sf][b] = scene.remainder;
        }
    }
    return frame;
}

inline void writeMetaFile(const std::string &path, const MetaScene &scene, int frames)
{
    const VelmMetadataFrame frame = metaFrameOf(scene);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    for (int i = 0; i < frames; i++) {
        metaWriteFrame(f, &frame);
    }
    fclose(f);
}

// Runs fn with the working directory set to dir (the programs' data files are read from there).
template <typename Fn>
void inDirectory(const std::string &dir, Fn fn)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
    fn();
    ASSERT_EQ(chdir(previous), 0);
}

// A zero-filled state for the mode and transport, set up from the data files of dir.
inline RendererState *newRendererState(const std::string &dir, int32_t outputMode, int stereo)
{
    static const uint16_t channels[3] = {5, 11, 16};
    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    state->outputMode = outputMode;
    state->numRenderChannels = channels[outputMode];
    state->transportMode = stereo;
    state->numTransportChannels = (uint16_t)(stereo + 1);
    inDirectory(dir, [&] { EXPECT_TRUE(rendererSetup(state, nullptr, nullptr)); });
    return state;
}

inline void freeRendererState(RendererState *state)
{
    rendererRelease(state);
    free(state);
}

#endif
