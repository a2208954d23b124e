// The transport frame: equalised capsules for Eigenmike input, W or a W/Y left-right pair for
// ambisonic input, bit-exact copies of the given channels for the ext formats.
#include "analyzer.h"

#include "float_to_int.h"

// Second-order section, direct form II: gain 0.7071 (-3 dB) at DC, rising towards 1 at high
// frequencies (-0.04 dB at 10 kHz), never above 1.
static const float EQ_B0 = 0.9429991f;
static const float EQ_B1 = -1.3069892f;
static const float EQ_B2 = 0.5039687f;
static const float EQ_A1 = -1.2796324f;
static const float EQ_A2 = 0.47759226f;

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
            equaliseCapsule(state, 13, 0, state->eqStateLeft);
            equaliseCapsule(state, 29, 1, state->eqStateRight);
        } else {
            equaliseCapsule(state, 0, 0, state->eqStateLeft);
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
