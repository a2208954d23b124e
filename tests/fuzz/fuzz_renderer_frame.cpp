// The renderer's frame path in-process, in every output mode, on any metadata values and any
// transport: the header read from the first frame, set-up from data files written at start, then
// per frame the metadata reader, the rendering and the 16-bit conversion of the program's loop.
// Every time signal is finite and bounded, no rendered or decorrelated row beyond the mode's
// channels is written, and the smoothing state stays finite with its shares within what the
// metadata can ask for.
#include <cmath>
#include <cstring>

#include "float_to_int.h"
#include "fuzz_support.h"
#include "renderer.h"

namespace
{

const uint16_t RENDER_CHANNELS[3] = {5, 11, 16};
const int MAX_FRAMES = 3;

// Filters of decaying noise with unit energy.
void decayingNoise(FuzzRandom *random, float *taps, int count, float decayTaps)
{
    double energy = 0.0;
    for (int n = 0; n < count; n++) {
        taps[n] = fuzzUniform(random) * expf(-(float)n / decayTaps);
        energy += (double)taps[n] * taps[n];
    }
    const float scale = (float)(1.0 / sqrt(energy));
    for (int n = 0; n < count; n++) {
        taps[n] *= scale;
    }
}

void writeDataFiles()
{
    FuzzRandom random = {0x13198A2E03707344ull};
    static float table[DATA_VBAP_BINAURAL_FLOATS];
    for (float &g : table) {
        g = fmaxf(0.0f, fuzzUniform(&random));  // gains, about half of them 0
    }
    fuzzWriteFloats(DATA_FILE_VBAP_51, table, DATA_VBAP_51_FLOATS);
    fuzzWriteFloats(DATA_FILE_VBAP_714, table, DATA_VBAP_714_FLOATS);
    fuzzWriteFloats(DATA_FILE_VBAP_BINAURAL, table, DATA_VBAP_BINAURAL_FLOATS);
    static float deco[DATA_DECORRELATORS * DATA_DECORRELATOR_TAPS];
    for (int f = 0; f < DATA_DECORRELATORS; f++) {
        decayingNoise(&random, deco + f * DATA_DECORRELATOR_TAPS, DATA_DECORRELATOR_TAPS, 700.0f);
    }
    fuzzWriteFloats(DATA_FILE_DECORRELATORS, deco, DATA_DECORRELATORS * DATA_DECORRELATOR_TAPS);
    static float hrir[DATA_HRIR_RESPONSES * DATA_HRIR_TAPS];
    for (int e = 0; e < DATA_HRIR_RESPONSES; e++) {
        decayingNoise(&random, hrir + e * DATA_HRIR_TAPS, DATA_HRIR_TAPS, 30.0f);
    }
    fuzzWriteFloats(DATA_FILE_HRIR, hrir, DATA_HRIR_RESPONSES * DATA_HRIR_TAPS);
}

bool allZero(const void *p, size_t bytes)
{
    static const uint8_t zeros[sizeof(DecorrelatorState::blockSpectra[0])] = {};
    return bytes <= sizeof zeros && memcmp(p, zeros, bytes) == 0;
}

// Finite and within a thousand times full scale: any larger is the rendering running away.
void checkSignal(const float *x, int count, const char *what, int row)
{
    for (int n = 0; n < count; n++) {
        FUZZ_CHECK(std::isfinite(x[n]) && fabsf(x[n]) < 1000.0f, "%s row %d sample %d: %g", what,
                   row, n, x[n]);
    }
}

void checkFrame(const RendererState *state)
{
    const int channels = state->numRenderChannels;
    for (int k = 0; k < RENDERER_MAX_CHANNELS; k++) {
        if (k < channels) {
            checkSignal(state->directTime[k], VELM_FRAME_SAMPLES, "directTime", k);
            checkSignal(state->diffuseTime[k], VELM_FRAME_SAMPLES, "diffuseTime", k);
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                FUZZ_CHECK(std::isfinite(state->gainEnergy[k][b]), "gainEnergy %d %d", k, b);
            }
            continue;
        }
        FUZZ_CHECK(allZero(state->directRe[k], sizeof state->directRe[k]) &&
                       allZero(state->directIm[k], sizeof state->directIm[k]) &&
                       allZero(state->diffuseRe[k], sizeof state->diffuseRe[k]) &&
                       allZero(state->diffuseIm[k], sizeof state->diffuseIm[k]) &&
                       allZero(state->directTime[k], sizeof state->directTime[k]) &&
                       allZero(state->diffuseTime[k], sizeof state->diffuseTime[k]) &&
                       allZero(state->gainEnergy[k], sizeof state->gainEnergy[k]),
                   "row %d of a %d-channel mode was written", k, channels);
        const DecorrelatorState *deco = state->decorrelator;
        FUZZ_CHECK(allZero(deco->blockSpectra[k], sizeof deco->blockSpectra[k]) &&
                       allZero(deco->overlap[k], sizeof deco->overlap[k]) &&
                       deco->blockCount[k] == 0,
                   "decorrelator channel %d of a %d-channel mode was used", k, channels);
    }
    if (state->outputMode == OUTPUT_BINAURAL) {
        checkSignal(state->binauralOut[0], VELM_FRAME_SAMPLES, "binauralOut", 0);
        checkSignal(state->binauralOut[1], VELM_FRAME_SAMPLES, "binauralOut", 1);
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

// The output samples as the program converts them; each conversion must be defined.
int convertOutput(const RendererState *state)
{
    int clipped = 0;
    const int channels = state->outputMode == OUTPUT_BINAURAL ? 2 : state->numRenderChannels;
    for (int k = 0; k < channels; k++) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            const float x = state->outputMode == OUTPUT_BINAURAL
                                ? state->binauralOut[k][n]
                                : state->directTime[k][n] + state->diffuseTime[k][n];
            const int16_t y = floatToInt16Saturate(x * VELM_PCM_SCALE);
            clipped += y == 32767 || y == -32768;
        }
    }
    return clipped;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    writeDataFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes bytes = {data, size, 0};
    const int mode = fuzzByte(&bytes) % 3;
    const int frames = 1 + fuzzByte(&bytes) % MAX_FRAMES;

    // Complete frames of any values: the descriptor, then the word and body from the input.
    static uint8_t meta[MAX_FRAMES * META_FRAME_BYTES_TWO_DIRECTIONS];
    size_t metaBytes = 0;
    for (int f = 0; f < frames; f++) {
        memcpy(meta + metaBytes, META_DESCRIPTOR, META_DESCRIPTOR_BYTES);
        const uint16_t word = fuzzWord(&bytes);
        meta[metaBytes + 8] = (uint8_t)(word & 0xFF);
        meta[metaBytes + 9] = (uint8_t)(word >> 8);
        const size_t length = (word >> 15) ? META_FRAME_BYTES_TWO_DIRECTIONS
                                           : META_FRAME_BYTES_ONE_DIRECTION;
        for (size_t i = META_HEADER_BYTES; i < length; i++) {
            meta[metaBytes + i] = fuzzByte(&bytes);
        }
        metaBytes += length;
    }
    const size_t samplesStart = bytes.at;

    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    FUZZ_CHECK(state != nullptr, "state");
    state->outputMode = mode;
    state->numRenderChannels = RENDER_CHANNELS[mode];
    state->metaIn.stream = fmemopen(meta, metaBytes, "rb");
    FUZZ_CHECK(state->metaIn.stream != nullptr, "fmemopen");
    metaReadHeader(&state->metaIn, &state->meta.descriptive);
    state->transportMode = state->meta.descriptive.transportMode == 1 ? 1 : 0;
    state->numTransportChannels = (uint16_t)(state->transportMode + 1);
    rendererSetup(state);

    // The samples after the metadata, repeated to fill the frames (silence when there are none).
    const size_t samplesGiven = size > samplesStart + 1 ? (size - samplesStart) / 2 : 0;
    const size_t frameWords = (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES;
    for (int f = 0; f < frames; f++) {
        for (size_t i = 0; i < frameWords; i++) {
            int16_t sample = 0;
            if (samplesGiven > 0) {
                const size_t at = samplesStart + 2 * ((f * frameWords + i) % samplesGiven);
                sample = (int16_t)(uint16_t)(data[at] | (data[at + 1] << 8));
            }
            state->pcmInBuffer[i] = sample;
        }
        metaReadFrame(state);
        rendererRenderFrame(state);
        checkFrame(state);
        convertOutput(state);
        resetFrameBuffers(state);
    }
    rendererRelease(state);
    fclose(state->metaIn.stream);
    free(state);
    return 0;
}
