// The transport frame: equalised capsules for Eigenmike input, W or a W/Y left-right pair for
// ambisonic input, bit-exact copies of the given channels for the ext formats.
#include "analyzer.h"

#include <emmintrin.h>

#include <cstring>

#include "sample_words.h"
#include "transport_description.h"

static const float EQ_B0 = EM32_EQ_B0;
static const float EQ_B1 = EM32_EQ_B1;
static const float EQ_B2 = EM32_EQ_B2;
static const float EQ_A1 = EM32_EQ_A1;
static const float EQ_A2 = EM32_EQ_A2;

// One step of the capsule equaliser on input x, carrying its delay elements w1, w2.
static inline float equaliserStep(float x, float *w1, float *w2)
{
    const float w = (x - EQ_A1 * *w1) - EQ_A2 * *w2;
    const float y = (EQ_B1 * *w1 + EQ_B0 * w) + EQ_B2 * *w2;
    *w2 = *w1;
    *w1 = w;
    return y;
}

// Filters capsule channels left (and right, when stereo) of samplesIn into the transport frame,
// carrying eqStateLeft and eqStateRight. Each recursion is a chain of dependent steps, so the two
// run side by side in one loop; the words follow in one vector pass, interleaved. The magnitudes
// of the impulse response add up to about 1.23, so rare loud signals can exceed full scale: such
// samples saturate to -32768..32767 instead of wrapping.
static void equaliseCapsules(AnalyzerState *state, int left, int right, bool stereo)
{
    const int inStride = state->numInputChannels;
    const float *in = state->samplesIn;
    float *yLeft = state->transportSamples[0];
    float *yRight = state->transportSamples[1];
    float l1 = state->eqStateLeft[0], l2 = state->eqStateLeft[1];
    float r1 = state->eqStateRight[0], r2 = state->eqStateRight[1];
    if (stereo) {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            yLeft[n] = equaliserStep(in[n * inStride + left], &l1, &l2);
            yRight[n] = equaliserStep(in[n * inStride + right], &r1, &r2);
        }
    } else {
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            yLeft[n] = equaliserStep(in[n * inStride + left], &l1, &l2);
        }
    }
    state->eqStateLeft[0] = l1;
    state->eqStateLeft[1] = l2;
    state->eqStateRight[0] = r1;
    state->eqStateRight[1] = r2;
    const float *rows[2] = {yLeft, yRight};
    outputSamplesInterleave(rows, nullptr, stereo ? 2 : 1, VELM_FRAME_SAMPLES, state->pcmOutBuffer,
                            nullptr);
}

// The first 32-bit word of each of the four samples from p on, STRIDE channels apart: W in its
// low half, Y in its high half (x86-64 is little-endian). Four FOA channels are two samples to a
// 16-byte load.
template <int STRIDE>
static inline __m128i firstWords(const int16_t *p)
{
    if (STRIDE == ANALYZER_FOA_CHANNELS) {
        const __m128 first = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)p));
        const __m128 second = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(p + 2 * STRIDE)));
        return _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    int32_t words[4];
    for (int i = 0; i < 4; i++) {
        memcpy(&words[i], p + i * STRIDE, sizeof words[i]);
    }
    return _mm_loadu_si128((const __m128i *)words);
}

// (W + Y) / 2 and (W - Y) / 2 of interleaved frames of STRIDE channels, truncated towards zero as
// integer division truncates (they always fit 16 bits): four samples at a time in 32-bit lanes,
// each half sum as (s + (s < 0)) >> 1, the pairs stored as 32-bit words again.
template <int STRIDE>
static void halfSumAndDifference(const int16_t *in, int16_t *out)
{
    static_assert(VELM_FRAME_SAMPLES % 4 == 0, "whole blocks of four samples");
    for (int n = 0; n < VELM_FRAME_SAMPLES; n += 4) {
        const __m128i pairs = firstWords<STRIDE>(in + (size_t)n * STRIDE);
        const __m128i w = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i y = _mm_srai_epi32(pairs, 16);
        __m128i sum = _mm_add_epi32(w, y);
        __m128i difference = _mm_sub_epi32(w, y);
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
        difference = _mm_srai_epi32(_mm_add_epi32(difference, _mm_srli_epi32(difference, 31)), 1);
        const __m128i words = _mm_or_si128(_mm_and_si128(sum, _mm_set1_epi32(0xFFFF)),
                                           _mm_slli_epi32(difference, 16));
        _mm_storeu_si128((__m128i *)(out + 2 * n), words);
    }
}

// W alone of interleaved frames of STRIDE channels: the low halves of the first words, eight
// samples at a time (the saturating pack keeps every 16-bit value).
template <int STRIDE>
static void firstChannel(const int16_t *in, int16_t *out)
{
    static_assert(VELM_FRAME_SAMPLES % 8 == 0, "whole blocks of eight samples");
    for (int n = 0; n < VELM_FRAME_SAMPLES; n += 8) {
        const __m128i first = firstWords<STRIDE>(in + (size_t)n * STRIDE);
        const __m128i second = firstWords<STRIDE>(in + (size_t)(n + 4) * STRIDE);
        const __m128i w = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(first, 16), 16),
                                          _mm_srai_epi32(_mm_slli_epi32(second, 16), 16));
        _mm_storeu_si128((__m128i *)(out + n), w);
    }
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
            equaliseCapsules(state, EM32_LEFT_CAPSULE, EM32_RIGHT_CAPSULE, true);
        } else {
            equaliseCapsules(state, EM32_MONO_CAPSULE, 0, false);
        }
        return;
    }
    if (format == FORMAT_FOA || format == FORMAT_HOA2) {
        if (!stereo && inStride == ANALYZER_FOA_CHANNELS) {
            firstChannel<ANALYZER_FOA_CHANNELS>(in, out);
        } else if (!stereo) {
            firstChannel<ANALYZER_HOA2_CHANNELS>(in, out);
        } else if (inStride == ANALYZER_FOA_CHANNELS) {
            halfSumAndDifference<ANALYZER_FOA_CHANNELS>(in, out);
        } else {
            halfSumAndDifference<ANALYZER_HOA2_CHANNELS>(in, out);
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
