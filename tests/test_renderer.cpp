// The renderer's parametric core in-process: gain-table lookup, normalisation, spread, ratios and
// their smoothing, prototypes, frequency smoothing, and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "float_to_int.h"
#include "renderer_test_util.h"

namespace
{

const uint16_t CHANNELS[3] = {5, 11, 16};
const int TABLE_FLOATS[3] = {DATA_VBAP_51_FLOATS, DATA_VBAP_714_FLOATS, DATA_VBAP_BINAURAL_FLOATS};

// A configured state with a zero gain table of the mode and no files, banks or streams.
RendererState *coreState(int32_t mode, int stereo)
{
    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    state->outputMode = mode;
    state->numRenderChannels = CHANNELS[mode];
    state->transportMode = stereo;
    state->numTransportChannels = (uint16_t)(stereo + 1);
    state->panTable = (float *)calloc((size_t)TABLE_FLOATS[mode], sizeof(float));
    state->pcmOutBuffer = (int16_t *)calloc((size_t)(CHANNELS[mode] + 1) * 960, sizeof(int16_t));
    return state;
}

void freeCoreState(RendererState *state)
{
    free(state->panTable);
    free(state->pcmOutBuffer);
    free(state);
}

// The same scene in every subframe and band; directions in degrees, ratios as floats.
struct Params {
    int twoDirections = 0;
    float azimuth = 0.0f, elevation = 0.0f, direct = 1.0f, spread = 0.0f;
    float diffuse = 0.0f, surround = 0.0f, remainder = 0.0f;
};

void setParams(RendererState *state, const Params &p)
{
    state->meta.descriptive.directionMode = (uint8_t)p.twoDirections;
    for (int sf = 0; sf < 4; sf++) {
        for (int b = 0; b < 24; b++) {
            state->metaAzimuth[0][sf][b] = p.azimuth;
            state->metaElevation[0][sf][b] = p.elevation;
            state->metaDirectToTotal[0][sf][b] = p.direct;
            state->metaSpreadCoherence[0][sf][b] = p.spread;
            state->metaDiffuseToTotal[sf][b] = p.diffuse;
            state->metaSurroundCoherence[sf][b] = p.surround;
            state->metaRemainderToTotal[sf][b] = p.remainder;
        }
    }
}

// Transport of constant spectra: channel c has value (c + 1) x scale in every slot and band.
void setTransport(RendererState *state, float scale)
{
    for (int c = 0; c < state->numTransportChannels; c++) {
        for (int slot = 0; slot < 16; slot++) {
            for (int k = 0; k < 60; k++) {
                state->transportRe[c][slot][k] = (float)(c + 1) * scale;
                state->transportIm[c][slot][k] = -0.5f * (float)(c + 1) * scale;
            }
        }
    }
}

void renderFrames(RendererState *state, int frames, float scale = 1.0f)
{
    for (int f = 0; f < frames; f++) {
        resetFrameBuffers(state);
        setTransport(state, scale);
        buildPrototypes(state);
        renderParametric(state);
    }
}

// Table entry i of the 5.1 table (azimuth 2i - 180) pans to channel k alone.
void setEntry(RendererState *state, int entry, int k)
{
    state->panTable[entry * state->numRenderChannels + k] = 1.0f;
}

TEST(PanGainsLookup, EntryIndices)
{
    const struct {
        int32_t mode;
        float azimuth, elevation;
        int entry;
    } cases[] = {
        {0, 0.0f, 45.0f, 90},
        {0, -179.0f, 0.0f, 1},
        {0, 210.0f, 0.0f, 15},
        {0, -210.0f, 0.0f, 165},
        {0, 180.0f, 0.0f, 180},
        {0, -180.0f, 0.0f, 0},
        {0, 539.0f, 0.0f, 180},
        {1, 30.0f, -20.0f, 3363},
        {1, 30.0f, -90.0f, 3363},
        {1, 30.0f, 0.0f, 3363},
        {1, 0.0f, 45.0f, 27 * 181 + 90},
        {1, 0.0f, 2.5f, 19 * 181 + 90},  // halves go to the larger index
        {2, 0.0f, -90.0f, 90},
        {2, 0.0f, 90.0f, 36 * 181 + 90},
        {2, -90.0f, -40.0f, 10 * 181 + 45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " az " << c.azimuth << " el " << c.elevation);
        RendererState *state = coreState(c.mode, 0);
        const int n = state->numRenderChannels;
        for (int i = 0; i < TABLE_FLOATS[c.mode]; i++) {
            state->panTable[i] = (float)i;
        }
        float gains[16];
        panGainsLookup(state, gains, c.azimuth, c.elevation);
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(gains[k], (float)(c.entry * n + k));
        }
        freeCoreState(state);
    }
}

// The table index without the library's rounding against the clamped floatToIntRound it replaces:
// every float within 8 units in the last place of each integer and each half from -2 to 183, the
// smallest and largest magnitudes, infinities and NaN.
TEST(PanTableIndex, IsTheClampedRounding)
{
    std::vector<float> xs = {0.0f,   -0.0f,    1e-45f,    -1e-45f, FLT_MIN, 3e38f,
                             -3e38f, INFINITY, -INFINITY, NAN,     -NAN};
    for (int twice = -4; twice <= 366; twice++) {
        float up = 0.5f * (float)twice;
        float down = up;
        for (int step = 0; step <= 8; step++) {
            xs.push_back(up);
            xs.push_back(down);
            up = nextafterf(up, INFINITY);
            down = nextafterf(down, -INFINITY);
        }
    }
    for (int last : {36, 180}) {
        for (float x : xs) {
            const int32_t rounded = floatToIntRound(x);
            const int32_t want = rounded < 0 ? 0 : (rounded > last ? last : rounded);
            ASSERT_EQ(panTableIndex(x, last), want) << "x " << x << " last " << last;
        }
    }
}

TEST(NormalizeGains, Cases)
{
    const struct {
        const char *name;
        float p;
        float v[3], want[3];
    } cases[] = {
        {"unit energy", 2.0f, {3.0f, 4.0f, 0.0f}, {0.6f, 0.8f, 0.0f}},
        {"all zero is left alone", 2.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        {"below the regularisation", 2.0f, {1e-7f, 0.0f, 0.0f}, {1e-7f, 0.0f, 0.0f}},
        {"p = 1", 1.0f, {1.0f, 3.0f, 0.0f}, {0.25f, 0.75f, 0.0f}},
        {"p = 1.5", 1.5f, {1.0f, 1.0f, 0.0f}, {0.629960525f, 0.629960525f, 0.0f}},
        // A negative gain from a damaged table must not make the vector NaN.
        {"negative with p = 1.5", 1.5f, {-1.0f, 1.0f, 0.0f}, {-0.629960525f, 0.629960525f, 0.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        float v[3];
        memcpy(v, c.v, sizeof v);
        normalizeGains(v, 3, c.p);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(v[i], c.want[i], 1e-6f);
        }
    }
}

// Rows of direction gains, mostly zeros of either sign among values of every size and sign (and
// a row of zeros, one below the regularisation): with only the values that are not zero in the
// powers, the same bits as with all of them, for the binaural bands' exponents and for 2.
TEST(NormalizeGains, SparseRowsAsWhole)
{
    std::mt19937 rng(20261222u);
    std::uniform_real_distribution<float> gain(-0.2f, 1.0f);
    std::uniform_int_distribution<int> exponent(-40, 2);
    const int count = 2 * VELM_PARAM_BANDS;
    for (const float power : {0.0f, 2.0f}) {
        for (const int n : {5, 11, 16}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " power " << power);
            float rows[count][RENDERER_MAX_CHANNELS] = {};
            float p[count];
            for (int r = 0; r < count; r++) {
                p[r] = power != 0.0f ? power : 1.05f + 0.9f * (float)r / (float)count;
                for (int i = 0; i < n; i++) {
                    const unsigned pick = rng() % 8;
                    rows[r][i] = pick == 0   ? ldexpf(gain(rng), exponent(rng))
                                 : pick == 1 ? -0.0f
                                 : pick == 2 ? gain(rng)
                                             : 0.0f;
                }
            }
            memset(rows[3], 0, sizeof rows[3]);
            rows[7][1] = 1e-7f;
            float sparse[count][RENDERER_MAX_CHANNELS];
            memcpy(sparse, rows, sizeof rows);
            normalizeGainRows(rows, count, n, p, false);
            normalizeGainRows(sparse, count, n, p, true);
            ASSERT_EQ(memcmp(rows, sparse, sizeof rows), 0);
        }
    }
}

// Spread coherence 0, 0.5 and 1 on a table whose entries at the direction and 30 degrees either
// side are three different channels; azimuth 170 reaches the entry of -160 by wrapping.
TEST(RenderParametric, SpreadCoherence)
{
    const float s = 1.0f / sqrtf(3.0f), h = 1.0f / sqrtf(2.0f);
    const struct {
        float azimuth, spread;
        int centre, plus, minus;  // table entries
        float want[3];            // gains of the channels of the centre, +30 and -30 entries
    } cases[] = {
        {0.0f, 0.0f, 90, 105, 75, {1.0f, 0.0f, 0.0f}},
        {0.0f, 0.5f, 90, 105, 75, {s, s, s}},
        {0.0f, 1.0f, 90, 105, 75, {0.0f, h, h}},
        {0.0f, 0.25f, 90, 105, 75, {0.0f, 0.0f, 0.0f}},  // filled in below
        {170.0f, 1.0f, 175, 10, 160, {0.0f, h, h}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "azimuth " << c.azimuth << " spread " << c.spread);
        RendererState *state = coreState(OUTPUT_LS51, 0);
        setEntry(state, c.centre, 0);
        setEntry(state, c.plus, 1);
        setEntry(state, c.minus, 2);
        Params p;
        p.azimuth = c.azimuth;
        p.spread = c.spread;
        setParams(state, p);
        renderFrames(state, 1);
        float want[3];
        memcpy(want, c.want, sizeof want);
        if (c.spread == 0.25f) {  // wC = 1 - 0.5 + 0.5 / sqrt(3), wS = 0.5 / sqrt(3)
            const float wc = 0.5f + 0.5f / sqrtf(3.0f), ws = 0.5f / sqrtf(3.0f);
            const float norm = sqrtf(wc * wc + 2 * ws * ws);
            want[0] = wc / norm;
            want[1] = want[2] = ws / norm;
        }
        for (int k = 0; k < 5; k++) {
            EXPECT_NEAR(state->directGains[k][10], k < 3 ? want[k] : 0.0f, 1e-5) << "channel " << k;
        }
        freeCoreState(state);
    }
}

// The stereo transport described as the cardioid pair, whose prototypes are level-compensated.
void describeCardioids(RendererState *state)
{
    state->meta.descriptive.transportDefinition = 3;
    state->meta.descriptive.channelAngle = 1;
    state->meta.descriptive.channelDistance = 0;
}

TEST(RenderParametric, SilenceStaysSilentAndFinite)
{
    for (int32_t mode : {OUTPUT_LS51, OUTPUT_BINAURAL}) {
        RendererState *state = coreState(mode, 1);
        describeCardioids(state);
        for (int i = 0; i < TABLE_FLOATS[mode]; i++) {
            state->panTable[i] = 0.25f;
        }
        Params p;
        p.twoDirections = 1;
        p.direct = 0.4f;
        p.diffuse = 0.5f;
        p.surround = 0.3f;
        p.remainder = 0.1f;
        setParams(state, p);
        renderFrames(state, 3, 0.0f);
        const int n = state->numRenderChannels;
        for (int k = 0; k < n; k++) {
            for (int slot = 0; slot < 16; slot++) {
                for (int c = 0; c < 60; c++) {
                    ASSERT_EQ(state->directRe[k][slot][c], 0.0f);
                    ASSERT_EQ(state->diffuseIm[k][slot][c], 0.0f);
                    ASSERT_TRUE(std::isfinite(state->directGains[k][c]));
                    ASSERT_TRUE(std::isfinite(state->diffuseGains[c]));
                    ASSERT_EQ(state->protoGains[slot % 3][c], 1.0f);
                }
            }
        }
        for (int b = 0; b < 24; b++) {
            EXPECT_EQ(state->referenceSmooth[b], 0.0f);
            EXPECT_EQ(state->energySmooth[b], 0.0f);
            EXPECT_EQ(state->directRatioSmooth[b], 0.0f);
            EXPECT_EQ(state->diffuseRatioSmooth[b], 0.0f);
            EXPECT_EQ(state->gainEnergy[b][0], 0.0f);
        }
        freeCoreState(state);
    }
}

// Direct sound for a while, then all incoherent diffuse sound: the direct share decays by the
// ratio smoothing factor per slot (constant energy), the diffuse share rises to 1, and every
// channel gets the diffuse gain sqrt(share / N). With gamma = 1 nothing is decorrelated and the
// diffuse sound is panned with equal amplitude into all channels.
TEST(RenderParametric, DiffuseAndSurroundCoherence)
{
    RendererState *state = coreState(OUTPUT_LS51, 0);
    for (int i = 0; i < DATA_TABLE_AZIMUTHS; i++) {
        setEntry(state, i, 2);
    }
    Params direct;
    setParams(state, direct);
    renderFrames(state, 20);
    EXPECT_NEAR(state->directRatioSmooth[10], 1.0f, 1e-5);
    Params diffuse;
    diffuse.direct = 0.0f;
    diffuse.diffuse = 1.0f;
    setParams(state, diffuse);
    renderFrames(state, 1);
    const double beta = 0.9394, settled = pow(beta, 16);
    EXPECT_NEAR(state->directRatioSmooth[10], settled, 1e-4);
    EXPECT_NEAR(state->diffuseRatioSmooth[10], 1.0 - settled, 1e-4);
    EXPECT_NEAR(state->diffuseGains[10], sqrt((1.0 - settled) / 5.0), 1e-4);
    renderFrames(state, 40);
    EXPECT_LT(state->directRatioSmooth[10], 1e-5);
    EXPECT_NEAR(state->diffuseGains[10], sqrt(1.0 / 5.0), 1e-5);
    EXPECT_NEAR(state->diffuseGains[59], sqrt(1.0 / 5.0), 1e-5);

    Params coherent = diffuse;
    coherent.surround = 1.0f;
    setParams(state, coherent);
    renderFrames(state, 40);
    EXPECT_LT(state->diffuseRatioSmooth[10], 1e-5);
    EXPECT_NEAR(state->directRatioSmooth[10], 1.0f, 1e-5);
    for (int k = 0; k < 5; k++) {
        // The gain smoothing (120 ms in band 0) still holds some of the panned history.
        EXPECT_NEAR(state->directGains[k][30], sqrt(1.0 / 5.0), 1e-3) << "channel " << k;
    }
    freeCoreState(state);
}

// With one direction the second direction's arrays are never read, whatever they hold.
TEST(RenderParametric, SecondDirectionUnreadInOneDirectionFrames)
{
    RendererState *a = coreState(OUTPUT_LS714, 0);
    RendererState *b = coreState(OUTPUT_LS714, 0);
    for (int i = 0; i < DATA_VBAP_714_FLOATS; i++) {
        a->panTable[i] = b->panTable[i] = (float)(i % 7) * 0.1f;
    }
    Params p;
    p.azimuth = 40.0f;
    p.elevation = 20.0f;
    p.direct = 0.6f;
    p.diffuse = 0.3f;
    setParams(a, p);
    setParams(b, p);
    for (int sf = 0; sf < 4; sf++) {
        for (int band = 0; band < 24; band++) {
            b->metaAzimuth[1][sf][band] = NAN;
            b->metaDirectToTotal[1][sf][band] = NAN;
            b->metaSpreadCoherence[1][sf][band] = NAN;
        }
    }
    renderFrames(a, 2);
    renderFrames(b, 2);
    EXPECT_EQ(memcmp(a->directRe, b->directRe, sizeof a->directRe), 0);
    EXPECT_EQ(memcmp(a->diffuseRe, b->diffuseRe, sizeof a->diffuseRe), 0);
    freeCoreState(a);
    freeCoreState(b);
}

// A stereo transport feeds each rendered channel its prototype: left, right or their sum / sqrt(2);
// a mono one feeds channel 0 to all.
TEST(RenderParametric, PrototypeMaps)
{
    const struct {
        int32_t mode;
        int stereo;
        std::vector<int> map;
    } cases[] = {
        {OUTPUT_LS51, 1, {0, 1, 2, 0, 1}},
        {OUTPUT_LS714, 1, {0, 1, 2, 0, 1, 0, 1, 0, 1, 0, 1}},
        {OUTPUT_BINAURAL, 1, {2, 0, 0, 0, 2, 1, 1, 1, 2, 0, 2, 1, 2, 0, 2, 1}},
        {OUTPUT_LS51, 0, {0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " stereo " << c.stereo);
        RendererState *state = coreState(c.mode, c.stereo);
        for (int i = 0; i < TABLE_FLOATS[c.mode]; i++) {
            state->panTable[i] = 1.0f;  // equal gains: the channels differ only by prototype
        }
        Params p;
        p.direct = 0.5f;
        p.diffuse = 0.5f;
        setParams(state, p);
        renderFrames(state, 1);
        // Transport channel 0 is 1 - 0.5i, channel 1 is 2 - 1i (setTransport).
        const float proto[3] = {1.0f, 2.0f, 3.0f / sqrtf(2.0f)};
        for (size_t k = 0; k < c.map.size(); k++) {
            const float direct = state->directRe[k][7][33] / state->directRe[0][7][33];
            const float diffuse = state->diffuseRe[k][7][33] / state->diffuseRe[0][7][33];
            const float want = proto[c.map[k]] / proto[c.map[0]];
            EXPECT_NEAR(direct, want, 1e-5) << "channel " << k;
            EXPECT_NEAR(diffuse, want, 1e-5) << "channel " << k;
        }
        freeCoreState(state);
    }
}

// A cardioid pair carrying a plane wave s as left a x s and right b x s (a + b = 1 for the pair
// (W + Y)/2, (W - Y)/2; other sums for a pair that is not exact) renders every channel as the mono
// transport W = (a + b) x s would: each prototype is scaled to the energy of the reference L + R,
// except that a prototype carrying less than 1/256 of it is raised by 24 dB at most.
TEST(RenderParametric, CardioidPrototypesCompensated)
{
    const struct {
        float left, right;
    } cases[] = {
        {0.5f, 0.5f},    // from the front or the back: each cardioid 6 dB down
        {0.75f, 0.25f},  // from 150 degrees
        {0.93f, 0.07f},  // from 120 degrees: the right cardioid 23 dB down, still compensated
        {1.0f, 0.0f},    // from the left: the right prototype is silent and stays so
        {1.0f, 1e-3f},   // the right prototype 60 dB down: raised by 24 dB only
        {0.6f, 0.6f},    // not an exact pair: the reference is still L + R
    };
    for (int32_t mode : {OUTPUT_LS51, OUTPUT_BINAURAL}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << " left " << c.left << " right " << c.right);
            RendererState *stereo = coreState(mode, 1);
            RendererState *mono = coreState(mode, 0);
            describeCardioids(stereo);
            for (RendererState *state : {stereo, mono}) {
                for (int i = 0; i < TABLE_FLOATS[mode]; i++) {
                    state->panTable[i] = 1.0f;
                }
                Params p;
                p.direct = 0.7f;
                p.diffuse = 0.3f;
                setParams(state, p);
            }
            for (int frame = 0; frame < 30; frame++) {
                for (RendererState *state : {stereo, mono}) {
                    resetFrameBuffers(state);
                    for (int slot = 0; slot < 16; slot++) {
                        for (int k = 0; k < 60; k++) {
                            const float re = 0.3f + 0.01f * (float)k, im = -0.2f;
                            const float gains[2] = {c.left, c.right};
                            for (int ch = 0; ch < state->numTransportChannels; ch++) {
                                const float g = state == mono ? c.left + c.right : gains[ch];
                                state->transportRe[ch][slot][k] = g * re;
                                state->transportIm[ch][slot][k] = g * im;
                            }
                        }
                    }
                    buildPrototypes(state);
                    renderParametric(state);
                }
            }
            const float reference = c.left + c.right;
            for (int k = 0; k < stereo->numRenderChannels; k++) {
                const int a = renderPrototypeOf(stereo, k);
                const float carried = a == 0 ? c.left : a == 1 ? c.right : reference / sqrtf(2.0f);
                const float scale = carried > 0.0f ? std::min(reference / carried, 16.0f) : 16.0f;
                for (int band : {0, 12, 33, 59}) {
                    const float want = scale * carried / reference;
                    EXPECT_NEAR(stereo->directRe[k][15][band], want * mono->directRe[k][15][band],
                                2e-5f * (1.0f + fabsf(mono->directRe[k][15][band])))
                        << "channel " << k << " band " << band;
                    EXPECT_NEAR(stereo->diffuseIm[k][15][band], want * mono->diffuseIm[k][15][band],
                                2e-5f * (1.0f + fabsf(mono->diffuseIm[k][15][band])))
                        << "channel " << k << " band " << band;
                }
            }
            freeCoreState(stereo);
            freeCoreState(mono);
        }
    }
}

// A source that jumps from 150 to -30 degrees swaps what the cardioids carry (0.75 and 0.25 of
// it, then 0.25 and 0.75): within 15 ms of the jump every channel is again what the mono
// transport W would give (within 1 %), the compensation following the energies over a few slots
// rather than the panning gains' 40-120 ms.
TEST(RenderParametric, CardioidCompensationFollowsAJump)
{
    RendererState *stereo = coreState(OUTPUT_LS51, 1);
    RendererState *mono = coreState(OUTPUT_LS51, 0);
    describeCardioids(stereo);
    for (RendererState *state : {stereo, mono}) {
        for (int i = 0; i < TABLE_FLOATS[OUTPUT_LS51]; i++) {
            state->panTable[i] = 1.0f;
        }
        Params p;
        setParams(state, p);
    }
    for (int frame = 0; frame < 11; frame++) {
        const float left = frame < 10 ? 0.75f : 0.25f;
        for (RendererState *state : {stereo, mono}) {
            resetFrameBuffers(state);
            for (int slot = 0; slot < 16; slot++) {
                for (int k = 0; k < 60; k++) {
                    const float gains[2] = {left, 1.0f - left};
                    for (int ch = 0; ch < state->numTransportChannels; ch++) {
                        const float g = state == mono ? 1.0f : gains[ch];
                        state->transportRe[ch][slot][k] = g * 0.4f;
                        state->transportIm[ch][slot][k] = g * -0.1f;
                    }
                }
            }
            buildPrototypes(state);
            renderParametric(state);
        }
    }
    for (int k = 0; k < 5; k++) {
        for (int band : {0, 25, 59}) {
            const float want = mono->directRe[k][12][band];
            EXPECT_NEAR(stereo->directRe[k][12][band], want, 0.01f * fabsf(want))
                << "channel " << k << " band " << band;
        }
    }
    freeCoreState(stereo);
    freeCoreState(mono);
}

// Gains are smoothed across CLDFB bands: three taps inside, two at the first and last band. Band
// b carries direct ratio (b + 1) / 24 so that neighbouring parameter bands differ.
TEST(RenderParametric, FrequencySmoothingOfGains)
{
    RendererState *state = coreState(OUTPUT_LS51, 0);
    for (int i = 0; i < DATA_TABLE_AZIMUTHS; i++) {
        setEntry(state, i, 1);
    }
    Params p;
    setParams(state, p);
    for (int sf = 0; sf < 4; sf++) {
        for (int b = 0; b < 24; b++) {
            state->metaDirectToTotal[0][sf][b] = (float)(b + 1) / 24.0f;
        }
    }
    renderFrames(state, 1);
    const float *g = state->directGains[1];
    const float proto = state->protoRe[0][15][0];
    auto applied = [&](int c) { return state->directRe[1][15][c] / state->protoRe[0][15][c]; };
    EXPECT_NEAR(applied(0), 0.625f * g[0] + 0.375f * g[1], 1e-6);
    EXPECT_NEAR(applied(59), 0.375f * g[58] + 0.625f * g[59], 1e-6);
    EXPECT_NEAR(applied(20), 0.25f * g[19] + 0.5f * g[20] + 0.25f * g[21], 1e-6);
    EXPECT_GT(g[1], g[0]);
    EXPECT_NE(proto, 0.0f);
    freeCoreState(state);
}

}  // namespace
