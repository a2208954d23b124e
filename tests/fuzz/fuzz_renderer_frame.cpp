// The renderer's frame path in-process, on the build's data files, for every output mode and
// transport: one state per mode and transport is set up once at initialisation, and each input
// clears only its run state (filter-bank memories, smoothing, rings, frame buffers) and plays a
// stream of many frames through it. A frame may change the direction mode and the transport bit
// of its format word, be direct sound only, be silent, or end the stream cut inside its
// metadata; an input may end in a silent tail. Per frame, as the program's loop does: the
// metadata reader and the frame call (rendering and 16-bit conversion).
//
// Oracles on every frame:
// - every value of the run state and every time signal is finite (signals within a thousand
//   times full scale), and no output sample is NaN;
// - rows, filter banks and decorrelator channels beyond the mode's channels stay untouched;
// - after SILENT_FRAMES_TO_ZERO silent frames every output word and time signal is exactly 0;
// - while every frame since the clear was direct sound only, no diffuse signal is made, and the
//   direct energy of every parameter band is at most the prototypes' energy (bound below).
//
// The direct-energy bound. Channel ch of CLDFB bin k (in band b) is s_ch[k] P_a(ch)[k]: a gain
// times its channel's prototype. s_ch[k] is a weighted mean (weights 1/4, 1/2, 1/4, or 5/8, 3/8
// at the ends) of g_ch[j] = sqrt(R_j) pan_ch[j] over the bins j next to k, with pan the smoothed
// panning vector normalised so that sum |pan|^p = 1 for p in (1, 2] (hence sum pan^2 <= 1, every
// |pan| <= 1), and R the energy-weighted smoothed share of non-decorrelated sound, a mean of the
// frames' shares, which direct-only frames set to at most 1 (ratios adding up to at most 255/255,
// no diffuse or remainder share). By convexity s_ch[k]^2 <= sum_j w_j g_ch[j]^2, so
// sum_ch s_ch[k]^2 <= max_j R_j sum_ch pan_ch[j]^2 <= 1, and
//   sum_ch |D_ch[k]|^2 <= max_a |P_a[k]|^2 sum_ch s_ch[k]^2 <= max_a |P_a[k]|^2.
// Summed over the band's bins and the frame's slots: direct energy <= the sum of max_a |P_a|^2,
// within single-precision rounding (a relative 1e-4 is allowed).
// A transport whose description asks for level compensation scales each prototype first, by
// c = sqrt((E_ref + e) / (max(E_a, E_ref / L) + e)) <= sqrt(L) (L = RENDERER_COMPENSATION_LIMIT),
// smoothed across bins by the same convex kernel: the bound then grows by the factor L. Such a
// frame leaves nonzero compensation gains in the state, which is how the check tells it.
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "fuzz_support.h"
#include "meta_format.h"
#include "output_samples.h"
#include "renderer.h"

namespace
{

const uint16_t RENDER_CHANNELS[3] = {5, 11, 16};
const int MAX_FRAMES = 48;
// Silence reaches every output after the analysis history (9 M = 540 samples in front of a
// frame), the synthesis accumulator (600), the decorrelators' block spectra (8 blocks of 480
// samples) and their overlap (544), or the binaural diffuse filters (3839 taps) and theirs: less
// than 8 frames of 960 in all; 10 leave margin.
const int SILENT_FRAMES_TO_ZERO = 10;
const int SILENT_TAIL = SILENT_FRAMES_TO_ZERO + 2;

// Per frame of an input: the frame's kind, from its control byte.
const uint8_t FRAME_DIRECT_ONLY = 1;  // ratios adding up to 255, no spread, diffuse or remainder
const uint8_t FRAME_SILENT = 2;       // transport of zeros
const uint8_t FRAME_CUT = 4;          // the metadata stream ends inside this frame
const uint8_t FRAME_REPEAT = 8;       // the previous frame's metadata values (its own word)
// Per input, in its first byte beside the mode: a silent tail after the frames.
const uint8_t INPUT_SILENT_TAIL = 4;

struct Frame {
    VelmMetadataFrame meta;
    uint8_t control;
    uint8_t level;  // transport amplitude, 255 = full scale
    uint16_t seed;  // of the transport noise
};

RendererState *states[3][2];  // [mode][transport] set up at initialisation

RendererState *setUp(int mode, int transport)
{
    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    FUZZ_CHECK(state != nullptr, "state");
    state->outputMode = mode;
    state->numRenderChannels = RENDER_CHANNELS[mode];
    state->transportMode = transport;
    state->numTransportChannels = (uint16_t)(transport + 1);
    Status status;
    if (!rendererSetup(state, nullptr, &status)) {
        fprintf(stderr, "set-up failed: %s(run where the build's data files are)\n",
                status.message);
        exit(1);
    }
    return state;
}

void tearDown(RendererState *state)
{
    rendererRelease(state);
    free(state);
}

// Everything a run changes, back to what set-up left: the frame buffers, the metadata, the
// smoothing state, every bank's filter memory, the decorrelator and binaural rings.
void clearRunState(RendererState *state)
{
    memset(&state->meta, 0, sizeof state->meta);
    memset(state->pcmInBuffer, 0, (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES * 2);
    memset(state->pcmOutBuffer, 0, (size_t)(state->numRenderChannels + 1) * VELM_FRAME_SAMPLES * 2);
    const size_t from = offsetof(RendererState, metaAzimuth);
    const size_t to = offsetof(RendererState, protoGains) + sizeof state->protoGains;
    memset((char *)state + from, 0, to - from);
    for (int c = 0; c < state->numTransportChannels; c++) {
        cldfbReset(state->analysisBanks[c]);
    }
    for (int k = 0; k < state->numRenderChannels; k++) {
        cldfbReset(state->directBanks[k]);
        cldfbReset(state->diffuseBanks[k]);
    }
    DecorrelatorState *deco = state->decorrelator;
    memset(deco->blockSpectra, 0, sizeof deco->blockSpectra);
    memset(deco->overlap, 0, sizeof deco->overlap);
    memset(deco->blockCount, 0, sizeof deco->blockCount);
    if (BinauralState *binaural = state->binaural) {
        memset(binaural->overlap, 0, sizeof binaural->overlap);
        memset(binaural->diffuseBlocks, 0, sizeof binaural->diffuseBlocks);
        memset(binaural->diffuseOverlap, 0, sizeof binaural->diffuseOverlap);
        binaural->diffuseBlockCount = 0;
    }
}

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

// Every value 0 (either sign: a zero gain times a negative sample is -0).
bool allZeroValues(const float *x, size_t count)
{
    for (size_t n = 0; n < count; n++) {
        if (x[n] != 0.0f) {
            return false;
        }
    }
    return true;
}

void checkFinite(const float *x, size_t count, float limit, const char *what, int row)
{
    for (size_t n = 0; n < count; n++) {
        FUZZ_CHECK(std::isfinite(x[n]) && fabsf(x[n]) < limit, "%s row %d value %zu: %g", what, row,
                   n, x[n]);
    }
}

const float HUGE_VALUE = 3e38f;  // state values: finite is all that is asked

void checkBank(const CldfbBank *bank, const char *what, int row)
{
    checkFinite(bank->state, cldfbStateLength(bank), HUGE_VALUE, what, row);
}

void checkState(const RendererState *state)
{
    const int channels = state->numRenderChannels;
    const DecorrelatorState *deco = state->decorrelator;
    for (int k = 0; k < RENDERER_MAX_CHANNELS; k++) {
        if (k < channels) {
            checkFinite(state->directTime[k], VELM_FRAME_SAMPLES, 1000.0f, "directTime", k);
            checkFinite(state->diffuseTime[k], VELM_FRAME_SAMPLES, 1000.0f, "diffuseTime", k);
            checkFinite(deco->overlap[k], DECORRELATOR_FFT, HUGE_VALUE, "decorrelator overlap", k);
            checkFinite(&deco->blockSpectra[k][0][0], sizeof deco->blockSpectra[k] / sizeof(float),
                        HUGE_VALUE, "decorrelator blocks", k);
            checkBank(state->directBanks[k], "direct bank", k);
            checkBank(state->diffuseBanks[k], "diffuse bank", k);
            continue;
        }
        FUZZ_CHECK(allZero(state->directRe[k], sizeof state->directRe[k]) &&
                       allZero(state->directIm[k], sizeof state->directIm[k]) &&
                       allZero(state->diffuseRe[k], sizeof state->diffuseRe[k]) &&
                       allZero(state->diffuseIm[k], sizeof state->diffuseIm[k]) &&
                       allZero(state->directTime[k], sizeof state->directTime[k]) &&
                       allZero(state->diffuseTime[k], sizeof state->diffuseTime[k]),
                   "row %d of a %d-channel mode was written", k, channels);
        FUZZ_CHECK(allZero(deco->blockSpectra[k], sizeof deco->blockSpectra[k]) &&
                       allZero(deco->overlap[k], sizeof deco->overlap[k]) &&
                       deco->blockCount[k] == 0,
                   "decorrelator channel %d of a %d-channel mode was used", k, channels);
    }
    // The smoothed gains are [band][channel]: finite for the rendered channels, zero past them.
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        checkFinite(state->gainEnergy[b], channels, HUGE_VALUE, "gainEnergy", b);
        FUZZ_CHECK(allZero(state->gainEnergy[b] + channels,
                           (size_t)(RENDERER_MAX_CHANNELS - channels) * sizeof(float)),
                   "gains of band %d past the %d channels were written", b, channels);
    }
    for (int c = 0; c < state->numTransportChannels; c++) {
        checkBank(state->analysisBanks[c], "analysis bank", c);
    }
    if (const BinauralState *binaural = state->binaural) {
        checkFinite(&state->binauralOut[0][0], 2 * VELM_FRAME_SAMPLES, 1000.0f, "binauralOut", 0);
        checkFinite(&binaural->overlap[0][0], sizeof binaural->overlap / sizeof(float), HUGE_VALUE,
                    "binaural overlap", 0);
        checkFinite(&binaural->diffuseBlocks[0][0][0],
                    sizeof binaural->diffuseBlocks / sizeof(float), HUGE_VALUE,
                    "binaural diffuse blocks", 0);
        checkFinite(&binaural->diffuseOverlap[0][0],
                    sizeof binaural->diffuseOverlap / sizeof(float), HUGE_VALUE,
                    "binaural diffuse overlap", 0);
    }
    // The smoothed shares are energy-weighted means of what the metadata asks for, which the
    // reader does not check: the direct share (ratios of both directions, coherent diffuse and
    // remainder) up to 4, the incoherent diffuse share up to 1.
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        const float direct = state->directRatioSmooth[b], diffuse = state->diffuseRatioSmooth[b];
        FUZZ_CHECK(direct >= 0.0f && direct <= 4.0001f && diffuse >= 0.0f && diffuse <= 1.0001f,
                   "band %d: smoothed shares %g and %g", b, direct, diffuse);
        FUZZ_CHECK(std::isfinite(state->energySmooth[b]) && state->energySmooth[b] >= 0.0f,
                   "band %d: smoothed energy %g", b, state->energySmooth[b]);
    }
}

// The direct-energy bound of the opening comment, and no diffuse signal at all.
void checkDirectOnly(const RendererState *state)
{
    const int channels = state->numRenderChannels;
    for (int k = 0; k < channels; k++) {
        const size_t values = sizeof state->diffuseRe[k] / sizeof(float);
        FUZZ_CHECK(allZeroValues(&state->diffuseRe[k][0][0], values) &&
                       allZeroValues(&state->diffuseIm[k][0][0], values),
                   "direct-only frames made a diffuse signal in channel %d", k);
    }
    const double compensation =
        allZero(state->protoGains, sizeof state->protoGains) ? 1.0 : RENDERER_COMPENSATION_LIMIT;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        double direct = 0.0, prototypes = 0.0;
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            for (int bin = velmBandEdges[b]; bin < velmBandEdges[b + 1]; bin++) {
                double largest = 0.0;
                for (int a = 0; a < RENDERER_PROTOTYPES; a++) {
                    const double re = state->protoRe[a][slot][bin],
                                 im = state->protoIm[a][slot][bin];
                    largest = fmax(largest, re * re + im * im);
                }
                prototypes += largest;
                for (int k = 0; k < channels; k++) {
                    const double re = state->directRe[k][slot][bin];
                    const double im = state->directIm[k][slot][bin];
                    direct += re * re + im * im;
                }
            }
        }
        FUZZ_CHECK(direct <= prototypes * compensation * (1.0 + 1e-4) + 1e-30,
                   "band %d: direct energy %g above the prototypes' %g", b, direct, prototypes);
    }
}

// The frame's output words, words of them, as the frame call converted them with its count of
// failed samples; none may be NaN.
void checkOutput(const RendererState *state, const OverflowStats *stats, size_t words,
                 bool mustBeZero)
{
    const bool binaural = state->outputMode == OUTPUT_BINAURAL;
    const int channels = binaural ? 2 : state->numRenderChannels;
    FUZZ_CHECK(
        words == (size_t)outputLayoutOf(state->outputMode)->outputChannels * VELM_FRAME_SAMPLES,
        "%zu output words", words);
    for (size_t i = 0; i < words && mustBeZero; i++) {
        FUZZ_CHECK(state->pcmOutBuffer[i] == 0, "output word %zu after %d silent frames: %d", i,
                   SILENT_FRAMES_TO_ZERO, state->pcmOutBuffer[i]);
    }
    for (int k = 0; k < channels && mustBeZero; k++) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            const float x = binaural ? state->binauralOut[k][n]
                                     : state->directTime[k][n] + state->diffuseTime[k][n];
            FUZZ_CHECK(x == 0.0f, "output channel %d sample %d after %d silent frames: %g", k, n,
                       SILENT_FRAMES_TO_ZERO, x);
        }
    }
    for (int k = 0; k < state->numRenderChannels && mustBeZero; k++) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            FUZZ_CHECK(state->directTime[k][n] == 0.0f && state->diffuseTime[k][n] == 0.0f,
                       "channel %d sample %d after %d silent frames: %g and %g", k, n,
                       SILENT_FRAMES_TO_ZERO, state->directTime[k][n], state->diffuseTime[k][n]);
        }
    }
    FUZZ_CHECK(stats->nanCount == 0, "%lld NaN output samples", (long long)stats->nanCount);
}

// The transport of a frame: noise of the frame's level (255: the whole 16-bit range).
void fillTransport(RendererState *state, const Frame *frame)
{
    const size_t words = (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES;
    FuzzRandom random = {0x9E3779B97F4A7C15ull ^ frame->seed};
    for (size_t i = 0; i < words; i++) {
        const int32_t full = (int32_t)(int16_t)(uint16_t)(fuzzNext(&random) >> 48);
        state->pcmInBuffer[i] =
            (frame->control & FRAME_SILENT) ? 0 : (int16_t)(full * frame->level / 255);
    }
}

// The frame's metadata from the input: raw values, the previous frame's (previous may be null),
// or direct sound only (its directions kept).
void readFrame(FuzzBytes *bytes, Frame *frame, const Frame *previous)
{
    memset(frame, 0, sizeof *frame);
    frame->control = fuzzByte(bytes);
    frame->level = fuzzByte(bytes);
    frame->seed = fuzzWord(bytes);
    const uint16_t word = fuzzWord(bytes);
    const bool repeat = (frame->control & FRAME_REPEAT) && previous != nullptr;
    if (repeat) {
        frame->meta = previous->meta;
    }
    memcpy(frame->meta.descriptive.formatDescriptor, META_DESCRIPTOR, META_DESCRIPTOR_BYTES);
    metaUnpackFormatWord(word, &frame->meta.descriptive);
    const int directions = frame->meta.descriptive.directionMode ? 2 : 1;
    for (int d = 0; d < directions && !repeat; d++) {
        VelmDirectionalMeta *dir = &frame->meta.directional[d];
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                dir->directionIndex[sf][b] = fuzzWord(bytes);
                dir->directToTotalRatio[sf][b] = fuzzByte(bytes);
                dir->spreadCoherence[sf][b] = fuzzByte(bytes);
            }
        }
    }
    VelmCommonMeta *common = &frame->meta.common;
    for (int sf = 0; sf < VELM_SUBFRAMES && !repeat; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            common->diffuseToTotalRatio[sf][b] = fuzzByte(bytes);
            common->surroundCoherence[sf][b] = fuzzByte(bytes);
            common->remainderToTotalRatio[sf][b] = fuzzByte(bytes);
        }
    }
    if (frame->control & FRAME_DIRECT_ONLY) {
        memset(common, 0, sizeof *common);
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                VelmDirectionalMeta *dir = frame->meta.directional;
                const uint8_t first = directions == 2 ? dir[0].directToTotalRatio[sf][b] : 255;
                dir[0].directToTotalRatio[sf][b] = first;
                dir[1].directToTotalRatio[sf][b] = directions == 2 ? (uint8_t)(255 - first) : 0;
                dir[0].spreadCoherence[sf][b] = 0;
                dir[1].spreadCoherence[sf][b] = 0;
            }
        }
    }
}

// Plays the frames through the state as the program's loop does, with the oracles. The metadata
// stream is written with the common writer and cut where a frame asks for it (then the run ends
// there, as the program would with its message).
void play(RendererState *state, const Frame *frames, int count, uint8_t cutAt)
{
    char *stream = nullptr;
    size_t streamBytes = 0;
    FILE *writer = open_memstream(&stream, &streamBytes);
    FUZZ_CHECK(writer != nullptr, "open_memstream");
    int cutFrame = count;
    long cutBytes = 0;
    for (int f = 0; f < count; f++) {
        const long start = ftell(writer);
        metaWriteFrame(writer, &frames[f].meta);
        if (frames[f].control & FRAME_CUT) {
            cutFrame = f;
            cutBytes = start + (long)cutAt % (ftell(writer) - start);
            break;
        }
    }
    FUZZ_CHECK(fclose(writer) == 0, "metadata stream");
    const size_t length = cutFrame < count ? (size_t)cutBytes : streamBytes;

    memset(&state->metaIn, 0, sizeof state->metaIn);
    state->metaIn.stream = fmemopen(stream, length > 0 ? length : 1, "rb");
    FUZZ_CHECK(state->metaIn.stream != nullptr, "fmemopen");
    jmp_buf jump;
    volatile int f = 0;
    if (setjmp(jump) == 0 && length > 0) {
        fuzzFatalJump = &jump;
        metaReadHeader(&state->metaIn, &state->meta.descriptive);
        fuzzFatalJump = nullptr;
        bool directOnly = true;
        int silent = 0;
        for (; f < count; f++) {
            fillTransport(state, &frames[f]);
            fuzzFatalJump = &jump;
            metaReadFrame(state);
            fuzzFatalJump = nullptr;
            OverflowStats stats = {0, 0, 0.0f};
            const size_t words = rendererProcessFrame(state, &stats);
            checkState(state);
            directOnly = directOnly && (frames[f].control & FRAME_DIRECT_ONLY);
            if (directOnly) {
                checkDirectOnly(state);
            }
            silent = (frames[f].control & FRAME_SILENT) ? silent + 1 : 0;
            checkOutput(state, &stats, words, silent >= SILENT_FRAMES_TO_ZERO);
        }
    }
    fuzzFatalJump = nullptr;
    fclose(state->metaIn.stream);
    free(stream);
}

// Frames of a fixed pseudo-random stream for the start-up check.
void fixedFrames(Frame *frames, int count, int transport)
{
    static uint8_t bytes[MAX_FRAMES * 2048];
    FuzzRandom random = {0x243F6A8885A308D3ull};
    for (uint8_t &b : bytes) {
        b = (uint8_t)(fuzzNext(&random) >> 56);
    }
    FuzzBytes in = {bytes, sizeof bytes, 0};
    for (int f = 0; f < count; f++) {
        readFrame(&in, &frames[f], f > 0 ? &frames[f - 1] : nullptr);
        frames[f].control &= FRAME_DIRECT_ONLY | FRAME_REPEAT;  // no silence, no cut
        frames[f].meta.descriptive.transportMode = (uint8_t)transport;
    }
}

// A cleared state must render exactly as a fresh one: the same words and signals, frame by
// frame, after it has rendered a stream of its own.
void checkClearIsFresh(int mode, int transport)
{
    static Frame frames[12];
    const int count = 12;
    fixedFrames(frames, count, transport);
    RendererState *used = states[mode][transport];
    play(used, frames, count, 0);
    clearRunState(used);
    RendererState *fresh = setUp(mode, transport);
    for (RendererState *state : {used, fresh}) {
        memset(&state->metaIn, 0, sizeof state->metaIn);
    }
    // Both states frame by frame in step, with the stream written once.
    char *stream = nullptr;
    size_t streamBytes = 0;
    FILE *writer = open_memstream(&stream, &streamBytes);
    for (int f = 0; f < count; f++) {
        metaWriteFrame(writer, &frames[f].meta);
    }
    fclose(writer);
    for (RendererState *state : {used, fresh}) {
        state->metaIn.stream = fmemopen(stream, streamBytes, "rb");
        metaReadHeader(&state->metaIn, &state->meta.descriptive);
    }
    for (int f = 0; f < count; f++) {
        for (RendererState *state : {used, fresh}) {
            fillTransport(state, &frames[f]);
            metaReadFrame(state);
            OverflowStats stats = {0, 0, 0.0f};
            rendererProcessFrame(state, &stats);
        }
        const size_t outputBytes =
            (size_t)(used->numRenderChannels + 1) * VELM_FRAME_SAMPLES * sizeof(int16_t);
        FUZZ_CHECK(
            memcmp(used->pcmOutBuffer, fresh->pcmOutBuffer, outputBytes) == 0 &&
                memcmp(used->directTime, fresh->directTime, sizeof used->directTime) == 0 &&
                memcmp(used->diffuseTime, fresh->diffuseTime, sizeof used->diffuseTime) == 0 &&
                memcmp(used->binauralOut, fresh->binauralOut, sizeof used->binauralOut) == 0 &&
                memcmp(used->gainEnergy, fresh->gainEnergy, sizeof used->gainEnergy) == 0,
            "mode %d transport %d frame %d: a cleared state renders otherwise than a fresh "
            "one",
            mode, transport, f);
    }
    for (RendererState *state : {used, fresh}) {
        fclose(state->metaIn.stream);
    }
    free(stream);
    tearDown(fresh);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (int mode = 0; mode < 3; mode++) {
        for (int transport = 0; transport < 2; transport++) {
            states[mode][transport] = setUp(mode, transport);
        }
    }
    for (int mode = 0; mode < 3; mode++) {
        for (int transport = 0; transport < 2; transport++) {
            checkClearIsFresh(mode, transport);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes bytes = {data, size, 0};
    const uint8_t first = fuzzByte(&bytes);
    const uint8_t cutAt = fuzzByte(&bytes);
    static Frame frames[MAX_FRAMES + SILENT_TAIL];
    int count = 0;
    while (count < MAX_FRAMES && (count == 0 || bytes.at < size)) {
        readFrame(&bytes, &frames[count], count > 0 ? &frames[count - 1] : nullptr);
        count++;
    }
    if (first & INPUT_SILENT_TAIL) {
        for (int t = 0; t < SILENT_TAIL; t++) {
            // The last frame's metadata again, over silence.
            frames[count] = frames[count - 1];
            frames[count].control =
                (uint8_t)((frames[count].control & FRAME_DIRECT_ONLY) | FRAME_SILENT);
            count++;
        }
    }
    // The program takes its transport from the first frame's format word.
    const int transport = frames[0].meta.descriptive.transportMode == 1 ? 1 : 0;
    RendererState *state = states[first % 3][transport];
    clearRunState(state);
    play(state, frames, count, cutAt);
    return 0;
}
