// The transport frame: equalised capsules for Eigenmike input, W or a W/Y left-right pair for
// ambisonic input, bit-exact copies of the given channels for the ext formats.
#include "analyzer.h"

#include "float_to_int.h"
#include "transport_description.h"

static const float EQ_B0 = EM32_EQ_B0;
static const float EQ_B1 = EM32_EQ_B1;
static const float EQ_B2 = EM32_EQ_B2;
static const float EQ_A1 = EM32_EQ_A1;
static const float EQ_A2 = EM32_EQ_A2;

// Filters capsule channel source of samplesIn into transport channel t, carrying state[w1, w2].
// The magnitudes of the impulse response add up to about 1.23, so rare loud signals can exceed
// full scale: such samples saturate to -32768..32767 instead of wrapping.
static void equaliseCapsule(AnalyzerState *state, int source, int t, float *delay)
{
    const int inStride = state->numInputChannels;
    const int outStride = state->numTransportChannels;
    float w1 = delay[0];
    float w2 = delay[1];
    for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
        const float x = state->samplesIn[n * inStride + source];
        const float w = (x - EQ_A1 * w1) - EQ_A2 * w2;
        const float y = (EQ_B1 * w1 + EQ_B0 * w) + EQ_B2 * w2;
        state->pcmOutBuffer[n * outStride + t] = floatToInt16Saturate(y * VELM_PCM_SCALE);
        w2 = w1;
        w1 = w;
    }
    delay[0] = w1;
    delay[1] = w2;
}

void analyzerMakeTransport(AnalyzerState *state)
{
    const int format = state->inputFormat;
    const int inStride = state->numInputChannels;
    const bool stereo = state->numTransportChannels == 2;
    int16_t *out = state->pcmOutBuffer;
    const int16_t *in = state->pcmInBuffer;

    if (format == FORMAT_EIGEN) {
        // Capsules 1 (front), 14 (left) and 30 (right), as 0-based channels.
        if (stereo) {
            equaliseCapsule(state, EM32_LEFT_CAPSULE, 0, state->eqStateLeft);
            equaliseCapsule(state, EM32_RIGHT_CAPSULE, 1, state->eqStateRight);
        } else {
            equaliseCapsule(state, EM32_MONO_CAPSULE, 0, state->eqStateLeft);
        }
        return;
    }
    if (format == FORMAT_FOA || format == FORMAT_HOA2) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            const int w = in[n * inStride];
            const int y = in[n * inStride + 1];
            if (stereo) {
                // (W +- Y) / 2 truncated towards zero always fits 16 bits.
                out[2 * n] = (int16_t)(int32_t)((double)(w + y) * 0.5);
                out[2 * n + 1] = (int16_t)(int32_t)((double)(w - y) * 0.5);
            } else {
                out[n] = (int16_t)w;
            }
        }
        return;
    }
    // Ext formats: the given transport channels follow the analysed ones.
    const int first = format == FORMAT_EIGENEXT ? ANALYZER_MICS
                      : format == FORMAT_FOAEXT ? ANALYZER_FOA_CHANNELS
                                                : ANALYZER_HOA2_CHANNELS;
    for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
        out[n * state->numTransportChannels] = in[n * inStride + first];
        if (stereo) {
            out[n * 2 + 1] = in[n * inStride + first + 1];
        }
    }
}
