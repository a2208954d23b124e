// The output modes' layouts: option words and channel counts, prototype maps, gain-table files
// and the lookup into them, output channels.
#include "output_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_file.h"

static const OutputLayout LAYOUTS[] = {
    {"-LS51", OUTPUT_LS51, 5, 6},
    {"-LS714", OUTPUT_LS714, 11, 12},
    {"-BINAURAL", OUTPUT_BINAURAL, 16, 2},
};

struct PanTableFile {
    const char *name;
    int floats;
};

static const PanTableFile PAN_TABLE_FILES[] = {
    {DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS},              // OUTPUT_LS51
    {DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS},            // OUTPUT_LS714
    {DATA_FILE_VBAP_BINAURAL, DATA_VBAP_BINAURAL_FLOATS},  // OUTPUT_BINAURAL
};

// Prototype of rendered channel k with a stereo transport: 0 left, 1 right, 2 mid.
static const uint8_t PROTOTYPE_MAP_51[5] = {0, 1, 2, 0, 1};
static const uint8_t PROTOTYPE_MAP_714[11] = {0, 1, 2, 0, 1, 0, 1, 0, 1, 0, 1};
static const uint8_t PROTOTYPE_MAP_BINAURAL[16] = {2, 0, 0, 0, 2, 1, 1, 1, 2, 0, 2, 1, 2, 0, 2, 1};

// Gain tables: VBAP gains of a direction are non-negative and energy-normalised, so each lies in
// [0, 1]; 1e-5 allows the rounding of a single-precision normalisation (a few ulps of 1). Checked
// after the non-finite values are taken as 0: finite values beyond it cannot come from any design
// of these tables, and would drive the rendering into infinities and NaN.
static const float PAN_GAIN_ROUNDING = 1e-5f;

const OutputLayout *outputLayoutFind(const char *option)
{
    for (const OutputLayout &layout : LAYOUTS) {
        if (strcmp(option, layout.option) == 0) {
            return &layout;
        }
    }
    return nullptr;
}

const OutputLayout *outputLayoutOf(int32_t mode)
{
    return &LAYOUTS[mode];
}

int renderPrototypeOf(int32_t outputMode, int32_t transportMode, int k)
{
    if (transportMode != 1) {
        return 0;
    }
    switch (outputMode) {
    case OUTPUT_LS51:
        return PROTOTYPE_MAP_51[k];
    case OUTPUT_LS714:
        return PROTOTYPE_MAP_714[k];
    default:
        return PROTOTYPE_MAP_BINAURAL[k];
    }
}

int outputSlotOf(int k)
{
    return k < 3 ? k : k + 1;
}

float *panTableLoad(const DataFolder *folder, int32_t outputMode, Status *status)
{
    const PanTableFile *table = &PAN_TABLE_FILES[outputMode];
    FILE *file = dataFileOpen(folder, table->name, "Failed to open VBAP file\n", status);
    if (file == nullptr) {
        return nullptr;
    }
    float *gains = (float *)calloc((size_t)table->floats, sizeof(float));
    if (gains == nullptr) {
        fclose(file);
        statusFail(status, STATUS_MEMORY, "Failed to reserve VBAP table\n");
        return nullptr;
    }
    const bool loaded = dataFileLoadFloats(file, gains, (size_t)table->floats,
                                           "Failed to read VBAP file\n", status);
    fclose(file);
    if (loaded && !dataFileWithin(gains, (size_t)table->floats, -PAN_GAIN_ROUNDING,
                                  1.0f + PAN_GAIN_ROUNDING)) {
        dataFileRefuse(status, table->name, "gains outside 0 to 1");
    } else if (loaded) {
        return gains;
    }
    free(gains);
    return nullptr;
}

int32_t panTableIndex(float x, int32_t last)
{
    // NaN and everything up to zero give 0; inside, the integer part plus one where the fraction
    // (exact: x - trunc(x) needs no more bits than x has) is at least a half, which is roundf's
    // rounding without the library call.
    if (!(x > 0.0f)) {
        return 0;
    }
    if (x >= (float)last) {
        return last;
    }
    const int32_t whole = (int32_t)x;
    return whole + (x - (float)whole >= 0.5f ? 1 : 0);
}

const float *panGainsEntry(const float *panTable, int32_t outputMode, float azimuth,
                           float elevation)
{
    if (azimuth > 180.0f) {
        azimuth = azimuth - 360.0f;
    } else if (azimuth < -180.0f) {
        azimuth = azimuth + 360.0f;
    }
    // Halves go to the larger index. Directions outside the documented range (or NaN) are held
    // on the table's edges rather than read outside it.
    const int32_t column = panTableIndex((azimuth + 180.0f) * 0.5f, DATA_TABLE_AZIMUTHS - 1);
    int32_t entry = column;
    if (outputMode != OUTPUT_LS51) {
        // 7.1.4 has no loudspeakers below the horizon: lower directions use the horizontal row.
        if (outputMode == OUTPUT_LS714 && !(elevation > 0.0f)) {
            elevation = 0.0f;
        }
        const int32_t row = panTableIndex((elevation + 90.0f) / 5.0f, DATA_TABLE_ELEVATIONS - 1);
        entry = row * DATA_TABLE_AZIMUTHS + column;
    }
    return panTable + (size_t)entry * (size_t)outputLayoutOf(outputMode)->renderChannels;
}

void panGainsLookup(const float *panTable, int32_t outputMode, float *gains, float azimuth,
                    float elevation)
{
    memcpy(gains, panGainsEntry(panTable, outputMode, azimuth, elevation),
           (size_t)outputLayoutOf(outputMode)->renderChannels * sizeof(float));
}
