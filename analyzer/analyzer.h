// velmAnalyzer's processing state and its operations: set-up, per-frame input conversion,
// parameter estimation, transport and metadata fill, reset, close.
// Index letters: c channel, m microphone, slot, k CLDFB band, b parameter band, sf subframe,
// d direction, n sample. FOA/HOA2 channels are ACN (W, Y, Z, X, then order 2), SN3D.
#ifndef VELM_ANALYZER_ANALYZER_H
#define VELM_ANALYZER_ANALYZER_H

#include <cstdint>
#include <cstdio>

#include "cldfb.h"
#include "data_file.h"
#include "data_folder.h"
#include "meta_format.h"
#include "sphere_grid.h"
#include "status.h"
#include "velm_defs.h"

enum InputFormat {
    FORMAT_EIGEN = 0,     // "-eigen": 32 capsules, transport filtered from capsules
    FORMAT_EIGENEXT = 1,  // "-eigenext": 32 capsules + 1 or 2 transport channels
    FORMAT_FOAEXT = 2,    // "-foaext": 4 FOA channels + 1 or 2 transport channels
    FORMAT_HOA2EXT = 3,   // "-hoa2ext": 9 HOA2 channels + 1 or 2 transport channels
    FORMAT_FOA = 4,       // "-foa": 4 FOA channels, transport from W and Y
    FORMAT_HOA2 = 5,      // "-hoa2": 9 HOA2 channels, transport from W and Y
};

constexpr int ANALYZER_MICS = 32;
constexpr int ANALYZER_FOA_CHANNELS = 4;
constexpr int ANALYZER_HOA2_CHANNELS = 9;
constexpr int ANALYZER_SECTORS = 2;
constexpr int ANALYZER_MAX_INPUT_CHANNELS = 34;  // "-eigenext" with a stereo transport
// Most capsules a band's filters may use for the band to be summed over those alone.
constexpr int ANALYZER_MAX_TERMS = 8;
// Rows (terms of vectors of 8 bands) of the vector filters: the plan's cost, which it keeps below
// that of every capsule in all 8 vectors of the 60 bands.
constexpr int ANALYZER_VECTOR_ROWS = 8 * ANALYZER_MICS;
constexpr int ANALYZER_VECTOR_CHANNELS = ANALYZER_FOA_CHANNELS + ANALYZER_HOA2_CHANNELS;
constexpr int ANALYZER_TERM_FLOATS = ANALYZER_VECTOR_CHANNELS * 2 * 8;  // one term of a vector

static_assert(DATA_FOA_FILTER_FLOATS ==
                      VELM_CLDFB_BANDS * ANALYZER_MICS * ANALYZER_FOA_CHANNELS * 2 &&
                  DATA_HOA2_FILTER_FLOATS ==
                      VELM_CLDFB_BANDS * ANALYZER_MICS * ANALYZER_HOA2_CHANNELS * 2 &&
                  DATA_SECTOR_WEIGHT_FLOATS ==
                      ANALYZER_HOA2_CHANNELS * ANALYZER_FOA_CHANNELS * ANALYZER_SECTORS,
              "data-file layouts");

// One record for the whole run, zero-filled before anything is written into it: the smoothed
// energies, the transport filter memories and the second directional block of metaFrame (never
// written in one-direction mode) rely on starting at zero. It is several hundred kilobytes, so
// the entry point reserves it on the heap.
struct AnalyzerState {
    // Configuration: set from the command line before set-up, constant afterwards.
    int32_t inputFormat;           // InputFormat value
    int16_t numInputChannels;      // channels per interleaved input sample frame, at most 34
    int32_t twoDirections;         // 1 two-direction analysis, 0 one (after the FOA downgrade)
    int16_t numDirections;         // 1 or 2, follows twoDirections
    int32_t transportMode;         // 0 mono, 1 stereo
    int16_t numTransportChannels;  // 1 or 2, follows transportMode

    // Set-up tables: filled by analyzerSetup, read only afterwards.
    CldfbBank *cldfb[ANALYZER_MICS];  // [input channel] analysis banks; filter memory carries
                                      // across frames; all 32 opened whatever the format
    SphereGrid sphereGrid;            // direction code grid for directionToIndex
    float foaFilterRe[ANALYZER_MICS][ANALYZER_FOA_CHANNELS][VELM_CLDFB_BANDS];    // [m][c][k]
    float foaFilterIm[ANALYZER_MICS][ANALYZER_FOA_CHANNELS][VELM_CLDFB_BANDS];    // capsule -> FOA
    float hoa2FilterRe[ANALYZER_MICS][ANALYZER_HOA2_CHANNELS][VELM_CLDFB_BANDS];  // [m][c][k]
    float hoa2FilterIm[ANALYZER_MICS][ANALYZER_HOA2_CHANNELS][VELM_CLDFB_BANDS];  // two dirs only;
    // ^ the files' order is [k][m][c]; the band goes innermost to lie along the signal rows
    float sectorWeights[ANALYZER_HOA2_CHANNELS][ANALYZER_FOA_CHANNELS][ANALYZER_SECTORS];
    // ^ [HOA2 ch][sector component W,Y,Z,X][sector A,B], real weights; two directions only
    // The capsules the bands need: each of the top termBands bands (none in a zero-filled state)
    // k sums capsules termCapsule[0 .. capsuleTerms - 1][k] alone, ascending, those whose filters
    // are not all zero for that band, padded with zero filters; the others every capsule. Summing
    // none of the rest is exact: see analyzerPlanCapsules.
    int32_t termBands;
    int32_t capsuleTerms;
    int32_t termCapsule[ANALYZER_MAX_TERMS][VELM_CLDFB_BANDS];
    // The filters in the order the lane kernels read them (analyzerVectorFilters): per vector of
    // 8 bands (those of all capsules first, then those of the terms), per term, the FOA then the
    // HOA2 channels' real and imaginary parts of the 8 bands side by side, each vector's terms
    // one contiguous run; from the first 64-byte boundary in the store, so that no vector load
    // straddles two cache lines.
    float vectorFilterStore[ANALYZER_VECTOR_ROWS * ANALYZER_TERM_FLOATS + 15];

    // Streams: opened by the entry point, closed by analyzerClose.
    FILE *pcmIn;    // input PCM, 16-bit little-endian interleaved
    FILE *pcmOut;   // transport PCM output
    FILE *metaOut;  // metadata output

    // Per-frame buffers: rewritten every frame.
    int16_t pcmInBuffer[ANALYZER_MAX_INPUT_CHANNELS * VELM_FRAME_SAMPLES];  // [n][c] interleaved
    float samplesIn[ANALYZER_MAX_INPUT_CHANNELS * VELM_FRAME_SAMPLES];      // [n][c], sample/32767
    float micRe[ANALYZER_MICS][VELM_SLOTS][VELM_CLDFB_BANDS];  // [m][slot][k] capsule spectra,
    float micIm[ANALYZER_MICS][VELM_SLOTS][VELM_CLDFB_BANDS];  // overwritten by each analysis
    float vectorSpectraStore[VELM_SLOTS * ANALYZER_MICS * 2 * 8 + 15];  // analyzerVectorSpectra
    float ***foaRe;  // [4][slot][k] FOA in the CLDFB domain (rowsReserve); an accumulator,
    float ***foaIm;  // zeroed by analyzerResetFrame
    float hoa2Re[ANALYZER_HOA2_CHANNELS][VELM_SLOTS][VELM_CLDFB_BANDS];  // [c][slot][k] HOA2;
    float hoa2Im[ANALYZER_HOA2_CHANNELS][VELM_SLOTS][VELM_CLDFB_BANDS];  // zeroed each frame
                                                                         // (zero when unused)
    float ***sectorARe;  // [component W,Y,Z,X][slot][k] sector A (first direction); reserved
    float ***sectorAIm;  // only in two-direction mode, null otherwise; zeroed each frame
    float ***sectorBRe;  // the same for sector B (second direction)
    float ***sectorBIm;

    // Estimation scratch of the current subframe, and its results for the current frame.
    float bandEnergy[VELM_MAX_DIRECTIONS][VELM_PARAM_BANDS];  // [d][b] 0.5 x sum of |.|^2 over
                                                              // the four components of the tile
    float coherenceFactor[VELM_PARAM_BANDS];  // [b] of the current subframe, 0..1; band 0 holds
                                              // the mean over all bands
    float intensity[VELM_MAX_DIRECTIONS][VELM_PARAM_BANDS][3];   // [d][b][x, y, z] active intensity
    float intensityNorm[VELM_MAX_DIRECTIONS][VELM_PARAM_BANDS];  // [d][b] its length
    float estAzimuth[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];    // [d][sf][b] deg
    float estElevation[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];  // [d][sf][b] deg
    float estDirectToTotal[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];    // 0..1
    float estSpreadCoherence[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];  // 0..1
    float estDiffuseToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];     // [sf][b] 0..1
    float estSurroundCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];  // [sf][b] 0..1

    float transportSamples[2][VELM_FRAME_SAMPLES];  // [transport ch][n] equalised capsules,
                                                    // full scale 1.0, before their conversion

    // Output.
    int16_t *pcmOutBuffer;        // [n][transport ch] one interleaved transport frame, reserved
                                  // at set-up for numTransportChannels x 960 samples
    VelmMetadataFrame metaFrame;  // written every frame; fields not rewritten keep their values

    // Persistent state: zero at start, carried across frames, never reset.
    float smoothedEnergy[VELM_PARAM_BANDS][ANALYZER_FOA_CHANNELS];  // [b][FOA ch] energy; smoothed
                                                                    // per subframe
    float eqStateLeft[2];   // [w1, w2] delay elements of the mono/left capsule equaliser
    float eqStateRight[2];  // the same of the right one
};

// One frame: the input words in pcmInBuffer to the transport words in pcmOutBuffer and the
// metadata in metaFrame, clearing the last frame's accumulators first. The three values are those
// analyzerFillMetadata takes.
void analyzerProcessFrame(AnalyzerState *state, uint8_t transportDefinition, uint8_t channelAngle,
                          uint8_t channelDistance);

// Reads the filter files from folder (data_folder.h; null: the working directory), opens the
// banks, builds the grid, reserves the heap buffers. The configuration fields must be set. On a
// failure what was reserved stays for analyzerRelease (or analyzerClose) to release.
bool analyzerSetup(AnalyzerState *state, const DataFolder *folder, Status *status);

// From the capsule filters: the top bands that need only a few capsules, and those capsules
// (termBands .. vectorFilterStore), chosen for the least work of the lane kernels; called again
// whenever the filters change.
void analyzerPlanCapsules(AnalyzerState *state);

// The first 64-byte boundary in a store of floats.
inline float *analyzerAligned(float *store)
{
    return store + ((64 - (uintptr_t)store % 64) % 64) / sizeof(float);
}

// Row 0 of the vector filters: [row][c][re, im][8 bands].
inline float (*analyzerVectorFilters(AnalyzerState *state))[ANALYZER_VECTOR_CHANNELS][2][8]
{
    return (float(*)[ANALYZER_VECTOR_CHANNELS][2][8])analyzerAligned(state->vectorFilterStore);
}

// The lane kernels' copy of the capsule spectra of one vector of 8 bands:
// [slot][term][re, im][8 bands].
inline float (*analyzerVectorSpectra(AnalyzerState *state))[ANALYZER_MICS][2][8]
{
    return (float(*)[ANALYZER_MICS][2][8])analyzerAligned(state->vectorSpectraStore);
}

// Zeroes the accumulating CLDFB-domain buffers (FOA, HOA2, sectors) of the last frame.
void analyzerResetFrame(AnalyzerState *state);

// Closes the streams that are open, then analyzerRelease; a stream whose last write fails at its
// close fails the call before anything is released.
bool analyzerClose(AnalyzerState *state, Status *status);

// Releases the banks and every heap buffer (streams are the caller's).
void analyzerRelease(AnalyzerState *state);

// samplesIn -> capsule/FOA/HOA2/sector spectra of the frame, by format.
void analyzerConvertInput(AnalyzerState *state);

// Spectra -> estAzimuth .. estSurroundCoherence of the four subframes.
void analyzerEstimateParameters(AnalyzerState *state);

// Eigenmike input: divides the direct-to-total ratios of subframe sf (and so the spread
// coherences) by what the em32 encoder gives a plane wave in each band, where that is not 1;
// called by analyzerEstimateParameters once the directions of the subframe are estimated.
void analyzerCalibrateEigenRatios(AnalyzerState *state, int sf);

// One frame of transport samples into pcmOutBuffer.
void analyzerMakeTransport(AnalyzerState *state);

// Quantises the estimates into metaFrame, and sets its descriptive block. For the ext formats
// transportDefinition, channelAngle and channelDistance are the "-descmeta" values.
void analyzerFillMetadata(AnalyzerState *state, uint8_t transportDefinition, uint8_t channelAngle,
                          uint8_t channelDistance);

#endif
