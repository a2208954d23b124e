// Everything that depends on the output mode: its option word and channel counts, the prototype
// each rendered channel takes, the gain table and its lookup, and the output channel each
// rendered channel is written to.
//   const OutputLayout *layout = outputLayoutFind(argv[1]);     null for an unknown word
//   float *table = panTableLoad(folder, mode, &status);         at set-up; the caller frees it
//   panGainsLookup(table, mode, gains, azimuth, elevation);     per direction
#ifndef VELM_RENDERER_OUTPUT_LAYOUT_H
#define VELM_RENDERER_OUTPUT_LAYOUT_H

#include <cstdint>

#include "data_folder.h"
#include "status.h"

enum OutputMode {
    OUTPUT_LS51 = 0,      // "-LS51": 5 rendered channels, 6 output channels
    OUTPUT_LS714 = 1,     // "-LS714": 11 rendered, 12 output
    OUTPUT_BINAURAL = 2,  // "-BINAURAL": 16 virtual loudspeakers, 2 output channels
};

constexpr int LAYOUT_MAX_CHANNELS = 16;  // rendered channels of the largest mode

struct OutputLayout {
    const char *option;       // the command-line word
    int32_t mode;             // OutputMode
    uint16_t renderChannels;  // channels rendered in the CLDFB domain
    uint16_t outputChannels;  // channels of the output file
};

// The layout of the command-line word option, or null when it names none.
const OutputLayout *outputLayoutFind(const char *option);

// The layout of mode (an OutputMode).
const OutputLayout *outputLayoutOf(int32_t mode);

// Prototype signal (0 left, 1 right, 2 mid) of rendered channel k: by the mode's map with a
// stereo transport (transportMode 1), 0 with a mono one.
int renderPrototypeOf(int32_t outputMode, int32_t transportMode, int k);

// Output channel of rendered channel k of a loudspeaker mode: k below 3, k + 1 above, so that
// output channel 3 (LFE) is never written.
int outputSlotOf(int k);

// Reads the mode's gain table from its file in folder (data_folder.h; null: the working directory)
// into memory of its own (the caller frees it). A missing or short file, or gains outside 0 to 1,
// fails (null); values that are not finite are taken as 0.
float *panTableLoad(const DataFolder *folder, int32_t outputMode, Status *status);

// The table index nearest to x in 0..last, halves to the larger one: the clamped
// floatToIntRound(x), NaN at 0.
int32_t panTableIndex(float x, int32_t last);

// Gains of the table entry nearest to (azimuth, elevation) in degrees, the mode's rendered
// channel count of values. Azimuths within -540..540 are wrapped once; anything else lands on
// the nearest table edge.
void panGainsLookup(const float *panTable, int32_t outputMode, float *gains, float azimuth,
                    float elevation);

// The same gains where they stand in the table.
const float *panGainsEntry(const float *panTable, int32_t outputMode, float azimuth,
                           float elevation);

#endif
