// Complex low-delay filter bank (CLDFB): M bands of rate/(2M) Hz, 16 slots of M samples a frame.
//   CldfbBank *bank = nullptr;  cldfbOpen(&bank, CLDFB_ANALYSIS, 48000);     // 60 bands
//   cldfbAnalyzeFrame(samples, re, im, 960, bank);  // re[slot][band], im[slot][band], 16 rows each
//   cldfbClose(&bank);
// Several channels, each with its own bank, go faster through cldfbAnalyzeFrames /
// cldfbSynthesizeFrames, with the same results.
// Analysis followed by synthesis (CLDFB_SYNTHESIS) returns the input delayed by exactly M samples
// (60 samples, 1.25 ms, at 48 kHz).
#ifndef VELM_COMMON_CLDFB_H
#define VELM_COMMON_CLDFB_H

#include <cstddef>
#include <cstdint>

enum CldfbKind { CLDFB_ANALYSIS = 0, CLDFB_SYNTHESIS = 1 };

struct CldfbBank {
    int32_t bandCount;        // M: bands, and samples per slot
    int32_t slotCount;        // always 16 slots per frame
    int32_t prototypeLength;  // 10 M
    int32_t kind;             // CldfbKind
    const float
        *prototype;  // [10 M] window, sign of every second block of 2M coefficients inverted
    const float *analysisRotRe;  // [M/2] sqrt(80/M) exp(-i pi (k + 1/8) / M)
    const float *analysisRotIm;
    const float *synthesisRotRe;  // [M/2] (1/sqrt(80)) exp(-i pi (k + 1/8) / M)
    const float *synthesisRotIm;
    float *state;  // owned; analysis 25 M floats of input history, synthesis 26 M floats
                   // (first 10 M between frames: the overlap-add accumulator); zero at opening
};

// Reserves a bank for the band count round(rate / 800) and stores it in *handle. Returns 0, or 1
// (handle untouched) when memory runs out or the band count has no table set. Band counts with
// tables: 10, 16, 20, 30, 32, 40, 60.
int cldfbOpen(CldfbBank **handle, int32_t kind, int32_t sampleRate);

// Releases the bank and nulls the handle; a null handle is ignored.
void cldfbClose(CldfbBank **handle);

// Floats of the bank's filter memory (state).
size_t cldfbStateLength(const CldfbBank *bank);

// Clears the bank's filter memory: it then works on as it did after opening.
void cldfbReset(CldfbBank *bank);

// One frame of analysis. sampleCount < 0 reads 16 M samples; otherwise exactly sampleCount
// (at most 16 M) samples, the rest of the frame counting as zeros, and only the first
// ceil(sampleCount / M) rows are written.
void cldfbAnalyzeFrame(const float *input, float *const *realRows, float *const *imagRows,
                       int32_t sampleCount, CldfbBank *bank);

// One frame of synthesis: overwrites S x M output samples from rows 0 .. S - 1, with S = 16 for a
// negative sampleCount, else min(16, ceil(sampleCount / M)). After a partial call the next call
// continues the output seamlessly, as if its slots followed the S slots just given.
void cldfbSynthesizeFrame(const float *const *realRows, const float *const *imagRows, float *output,
                          int32_t sampleCount, CldfbBank *bank);

// One frame of analysis of channelCount channels at once, one per SIMD lane: channel c reads
// input[n * inputStride + c] (an interleaved frame), writes the rows realRows[c][slot],
// imagRows[c][slot] and uses banks[c]. The banks must all be analysis banks of one band count.
// Every row and the filter memory each bank carries into the next call are the bits
// cldfbAnalyzeFrame gives channel by channel, so the two may be mixed on a bank.
void cldfbAnalyzeFrames(const float *input, int32_t inputStride, int32_t channelCount,
                        float *const *const *realRows, float *const *const *imagRows,
                        int32_t sampleCount, CldfbBank *const *banks);

// One frame of synthesis of channelCount channels at once: channel c from the rows
// realRows[c][slot], imagRows[c][slot] into outputs[c], with banks[c] (synthesis banks of one band
// count). The same bits as cldfbSynthesizeFrame channel by channel, and the same filter memory.
void cldfbSynthesizeFrames(const float *const *const *realRows, const float *const *const *imagRows,
                           float *const *outputs, int32_t channelCount, int32_t sampleCount,
                           CldfbBank *const *banks);

#endif
