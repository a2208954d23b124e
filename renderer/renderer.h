// velmRenderer's processing state and its operations: set-up, metadata reading, prototypes and
// parametric rendering in the CLDFB domain, per-frame reset, release. What depends on the output
// mode is in output_layout.h. Index letters: c transport channel or CLDFB band as named, k
// rendered channel, slot, b parameter band, sf subframe, d direction, n sample.
#ifndef VELM_RENDERER_RENDERER_H
#define VELM_RENDERER_RENDERER_H

#include <cstdint>
#include <cstdio>

#include "binaural.h"
#include "cldfb.h"
#include "decorrelator.h"
#include "meta_format.h"
#include "output_samples.h"
#include "output_layout.h"
#include "sphere_grid.h"
#include "velm_defs.h"

constexpr int RENDERER_MAX_TRANSPORT = 2;
constexpr int RENDERER_MAX_CHANNELS = LAYOUT_MAX_CHANNELS;
constexpr int RENDERER_PROTOTYPES = 3;  // transport 0, transport 1, their sum / sqrt(2)

// One record for the whole run, zero-filled before anything is written into it: the smoothing
// state and the second-direction metadata arrays rely on starting at zero. The arrays are sized
// for the largest case; only the first numTransportChannels / numRenderChannels rows are used.
// It is about a megabyte, so the entry point reserves it on the heap.
// Largest level compensation of a prototype, as an energy factor (24 dB). Measured through the
// whole chain (cardioid pair, 5.1, 24 azimuths): a limit of 12 dB leaves the level 0.5 dB low and
// the image 4 degrees off where a source at 120-135 degrees is panned partly onto the far
// surround, whose cardioid is 17-23 dB down; 18 dB still 0.16 dB and 1.4 degrees; 24 dB nothing.
// Whatever the limit, a compensated prototype has at most the reference's energy.
constexpr float RENDERER_COMPENSATION_LIMIT = 256.0f;

struct RendererState {
    // Configuration: set from the command line and the first metadata frame, then constant.
    int32_t transportMode;          // 0 mono, 1 stereo transport
    uint16_t numTransportChannels;  // 1 or 2
    int32_t outputMode;             // OutputMode
    uint16_t numRenderChannels;     // 5, 11 or 16

    // Set-up tables and banks: reserved by rendererSetup, released by rendererRelease.
    float *panTable;                  // [entry][rendered ch] gains of the mode's table
    SphereGrid grid;                  // decodes the metadata's direction codes
    DecorrelatorState *decorrelator;  // filters and rings of every rendered channel
    BinauralState *binaural;          // HRIR spectra and rings; null outside binaural mode
    CldfbBank **analysisBanks;        // [transport ch] analysis banks
    CldfbBank **directBanks;          // [rendered ch] synthesis of the direct signal
    CldfbBank **diffuseBanks;         // [rendered ch] synthesis of the signal to decorrelate

    // Streams: opened by the entry point.
    FILE *pcmIn;            // transport PCM, 16-bit little-endian interleaved
    VelmMetaReader metaIn;  // metadata file, and the header bytes held for its first frame
    FILE *pcmOut;           // rendered PCM

    // Per-frame input.
    VelmMetadataFrame meta;  // the current frame as read, raw quantised values
    int16_t *pcmInBuffer;    // [n][transport ch] one interleaved input frame
    int16_t *pcmOutBuffer;   // [n][output ch] one interleaved output frame, (N + 1) x 960 words
    float metaAzimuth[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];    // [d][sf][b] deg
    float metaElevation[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];  // [d][sf][b] deg
    float metaDirectToTotal[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];    // 0..1
    float metaSpreadCoherence[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];  // 0..1
    float metaDiffuseToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];     // [sf][b] 0..1
    float metaRemainderToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];   // [sf][b] 0..1
    float metaSurroundCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];  // [sf][b] 0..1

    // Per-frame CLDFB-domain and time signals, each written whole before it is read (binauralOut,
    // summed into, is cleared by resetFrameBuffers); rows no frame writes stay zero.
    float transportRe[RENDERER_MAX_TRANSPORT][VELM_SLOTS][VELM_CLDFB_BANDS];  // [c][slot][band]
    float transportIm[RENDERER_MAX_TRANSPORT][VELM_SLOTS][VELM_CLDFB_BANDS];
    float protoRe[RENDERER_PROTOTYPES][VELM_SLOTS][VELM_CLDFB_BANDS];  // [prototype][slot][band]
    float protoIm[RENDERER_PROTOTYPES][VELM_SLOTS][VELM_CLDFB_BANDS];
    float directRe[RENDERER_MAX_CHANNELS][VELM_SLOTS][VELM_CLDFB_BANDS];  // [k][slot][band]
    float directIm[RENDERER_MAX_CHANNELS][VELM_SLOTS][VELM_CLDFB_BANDS];
    float diffuseRe[RENDERER_MAX_CHANNELS][VELM_SLOTS][VELM_CLDFB_BANDS];  // to be decorrelated
    float diffuseIm[RENDERER_MAX_CHANNELS][VELM_SLOTS][VELM_CLDFB_BANDS];
    float directTime[RENDERER_MAX_CHANNELS][VELM_FRAME_SAMPLES];   // [k][n] full scale 1.0
    float diffuseTime[RENDERER_MAX_CHANNELS][VELM_FRAME_SAMPLES];  // [k][n], decorrelated in place
    float binauralOut[2][VELM_FRAME_SAMPLES];                      // [ear][n], left first

    // Persistent smoothing state: zero at start, never cleared.
    float gainEnergy[VELM_PARAM_BANDS][RENDERER_MAX_CHANNELS];  // [b][k] energy-weighted gains
    float directRatioSmooth[VELM_PARAM_BANDS];   // [b] smoothed non-decorrelated share, 0..1
    float diffuseRatioSmooth[VELM_PARAM_BANDS];  // [b] smoothed decorrelated share, 0..1
    float energySmooth[VELM_PARAM_BANDS];        // [b] smoothed transport energy of a slot
    // Level compensation of the prototypes of a transport whose channels each carry only part of
    // the sound (render_param.cpp): energies of the reference and of each prototype, smoothed over
    // a few slots.
    float referenceSmooth[VELM_PARAM_BANDS];                         // [b]
    float protoEnergySmooth[RENDERER_PROTOTYPES][VELM_PARAM_BANDS];  // [prototype][b]

    // Gains of the slot being rendered.
    float directGains[RENDERER_MAX_CHANNELS][VELM_CLDFB_BANDS];  // [k][band] before smoothing
    float diffuseGains[VELM_CLDFB_BANDS];                        // [band], shared by all channels
    float protoGains[RENDERER_PROTOTYPES][VELM_CLDFB_BANDS];     // [prototype][band] compensation
};

// Set-up in two parts. rendererSetupOutput needs the output mode: it loads and checks the gain
// table of the mode, the decorrelators and, in binaural mode, the HRIRs from folder (data_folder.h;
// null: the working directory), opens the synthesis banks, reserves the output buffer, builds the
// grid. rendererSetupTransport needs the transport too (from the first metadata frame): it opens
// the analysis banks, reserves the input buffer and folds the binaural diffuse filters.
// rendererSetup is both. On a failure what was reserved stays for rendererRelease.
bool rendererSetupOutput(RendererState *state, const DataFolder *folder, Status *status);
bool rendererSetupTransport(RendererState *state, Status *status);
bool rendererSetup(RendererState *state, const DataFolder *folder, Status *status);

// panGainsLookup on the state's table and mode.
inline void panGainsLookup(const RendererState *state, float *gains, float azimuth, float elevation)
{
    panGainsLookup(state->panTable, state->outputMode, gains, azimuth, elevation);
}

// The rendered frame (binauralOut, or directTime + diffuseTime with a silent LFE channel) as the
// interleaved words of the output file into pcmOutBuffer, every word of the frame, so that the
// buffer needs no clearing between frames; counted in stats. Returns the number of words.
size_t outputSamplesFrame(RendererState *state, OverflowStats *stats);

// One frame: the transport words in pcmInBuffer and the metadata read into the state to the
// output words in pcmOutBuffer (interleaved, the LFE channel silent); returns their count. Samples
// that fail the conversion are counted in overflow. Clears the last frame's buffers first.
size_t rendererProcessFrame(RendererState *state, OverflowStats *overflow);

// Renders the frame held in pcmInBuffer with the current metadata: directTime and diffuseTime
// (decorrelated) of every rendered channel, and in binaural mode binauralOut.
void rendererRenderFrame(RendererState *state);

// Reads the next metadata frame into meta and the decoded arrays; a short read is fatal.
void metaReadFrame(RendererState *state);

// Prototype signals from the transport spectra of the frame.
void buildPrototypes(RendererState *state);

// renderPrototypeOf for the state's mode and transport.
inline int renderPrototypeOf(const RendererState *state, int k)
{
    return renderPrototypeOf(state->outputMode, state->transportMode, k);
}

// Direct and diffuse CLDFB signals of every rendered channel for the 16 slots of the frame.
void renderParametric(RendererState *state);

// Rescales v (n <= RENDERER_MAX_CHANNELS) so that the sum of |v[i]|^p is 1; a vector whose sum is
// below 1e-12 is left alone.
void normalizeGains(float *v, int n, float p);

// normalizeGains of count rows at once (count <= 2 VELM_PARAM_BANDS, values past n zero), row r
// with exponent p[r], all 2 or none. With sparse, only the values that are not zero go to the
// powers (for rows that are mostly zeros): the same bits either way.
void normalizeGainRows(float (*rows)[RENDERER_MAX_CHANNELS], int count, int n, const float *p,
                       bool sparse);

// binauralRender on the state's binaural stage: directTime and diffuseTime into binauralOut.
inline void binauralRender(RendererState *state)
{
    binauralRender(state->binaural, state->directTime, state->diffuseTime, state->binauralOut);
}

// Clears what the next frame reads before writing (binauralOut); the smoothing state, gains,
// every filter state and the per-frame buffers that are overwritten whole stay.
void resetFrameBuffers(RendererState *state);

// Closes every bank and releases what set-up reserved (streams are the caller's).
void rendererRelease(RendererState *state);

#endif
