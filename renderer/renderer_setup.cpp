// Set-up of the renderer state (gain table, banks, buffers, grid, decorrelators, HRIRs), the
// gain-table lookup, and the release at the end of the run.
#include "renderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "data_file.h"
#include "fatal.h"
#include "fft.h"
#include "float_to_int.h"

// A reservation or a bank that cannot be had at set-up is reported like every other fatal error,
// rather than left to crash on a null pointer in the first frame.
static const char RESERVE_FAILED[] = "Failed to reserve renderer memory.\n";

struct PanTableFile {
    const char *name;
    int floats;
};

static const PanTableFile PAN_TABLE_FILES[] = {
    {DATA_FILE_VBAP_51, DATA_VBAP_51_FLOATS},           // OUTPUT_LS51
    {DATA_FILE_VBAP_714, DATA_VBAP_714_FLOATS},         // OUTPUT_LS714
    {DATA_FILE_VBAP_BINAURAL, DATA_VBAP_BINAURAL_FLOATS},  // OUTPUT_BINAURAL
};

// Data files come from outside the program: a value that is not finite is taken as 0, so that it
// cannot poison the smoothing state (which never forgets) with NaN.
static void zeroNonFinite(float *values, int count)
{
    for (int i = 0; i < count; i++) {
        if (!std::isfinite(values[i])) {
            values[i] = 0.0f;
        }
    }
}

// Bounds of the data files' values, from what the files are (checked after the non-finite values
// are taken as 0). Finite values beyond them cannot come from any design of these data, and would
// drive the rendering into infinities and NaN: a silent or noisy run that reports success.
//
// Gain tables: VBAP gains of a direction are non-negative and energy-normalised, so each lies in
// [0, 1]; 1e-5 allows the rounding of a single-precision normalisation (a few ulps of 1).
static const float PAN_GAIN_ROUNDING = 1e-5f;
// HRIR taps: a tap is at most the square root of its response's energy. The sets are scaled by one
// gain so that a typical response (the loudest, or the mean over directions) has unit energy, and
// on a real head the loudest response (the ear facing a source at the side: pressure doubling,
// pinna and ear-canal gain) carries at most about 10 dB more than the mean over directions (KEMAR:
// 5 dB). Taps so stay below about 3; 16 leaves 14 dB for other heads and normalisations.
static const float HRIR_TAP_MAX = 16.0f;

static CldfbBank **openBanks(int count, int32_t kind)
{
    CldfbBank **banks = (CldfbBank **)calloc((size_t)count, sizeof(CldfbBank *));
    if (banks == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    for (int i = 0; i < count; i++) {
        if (cldfbOpen(&banks[i], kind, VELM_SAMPLE_RATE) != 0) {
            fatalExit(RESERVE_FAILED);
        }
    }
    return banks;
}

static void loadHrirs(BinauralState *binaural)
{
    FILE *file = fopen(DATA_FILE_HRIR, "rb");
    if (file == nullptr) {
        fatalExit("Failed to open HRIR file\n");
    }
    for (int e = 0; e < BINAURAL_RESPONSES; e++) {
        float taps[BINAURAL_TAPS];
        memset(taps, 0, sizeof taps);
        if (dataFileReadFloats(file, taps, BINAURAL_TAPS) < (size_t)BINAURAL_TAPS) {
            fatalExit("Failed to read HRIR file\n");
        }
        zeroNonFinite(taps, BINAURAL_TAPS);
        if (!dataFileWithin(taps, BINAURAL_TAPS, -HRIR_TAP_MAX, HRIR_TAP_MAX)) {
            dataFileRefuse(DATA_FILE_HRIR, "taps beyond -16 to 16");
        }
        memcpy(binaural->hrirTaps[e], taps, sizeof taps);
        float *row = binaural->hrirSpectra[e];
        memcpy(row, taps, sizeof taps);
        memset(row + BINAURAL_TAPS, 0, (BINAURAL_FFT - BINAURAL_TAPS) * sizeof(float));
        realFftForward(row, BINAURAL_FFT, BINAURAL_FFT_LOG2);
    }
    fclose(file);
}

void rendererSetup(RendererState *state)
{
    const PanTableFile *table = &PAN_TABLE_FILES[state->outputMode];
    FILE *file = fopen(table->name, "rb");
    if (file == nullptr) {
        fatalExit("Failed to open VBAP file\n");
    }
    state->panTable = (float *)calloc((size_t)table->floats, sizeof(float));
    if (state->panTable == nullptr) {
        fatalExit("Failed to reserve VBAP table\n");
    }
    if (dataFileReadFloats(file, state->panTable, (size_t)table->floats) < (size_t)table->floats) {
        fatalExit("Failed to read VBAP file\n");
    }
    fclose(file);
    zeroNonFinite(state->panTable, table->floats);
    if (!dataFileWithin(state->panTable, (size_t)table->floats, -PAN_GAIN_ROUNDING,
                        1.0f + PAN_GAIN_ROUNDING)) {
        dataFileRefuse(table->name, "gains outside 0 to 1");
    }

    state->analysisBanks = openBanks(state->numTransportChannels, CLDFB_ANALYSIS);
    state->directBanks = openBanks(state->numRenderChannels, CLDFB_SYNTHESIS);
    state->diffuseBanks = openBanks(state->numRenderChannels, CLDFB_SYNTHESIS);

    state->pcmInBuffer = (int16_t *)calloc(
        (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES, sizeof(int16_t));
    state->pcmOutBuffer = (int16_t *)calloc(
        (size_t)(state->numRenderChannels + 1) * VELM_FRAME_SAMPLES, sizeof(int16_t));
    if (state->pcmInBuffer == nullptr || state->pcmOutBuffer == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    sphereGridBuild(&state->grid);

    state->decorrelator = (DecorrelatorState *)calloc(1, sizeof(DecorrelatorState));
    if (state->decorrelator == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    decorrelatorLoad(state->decorrelator);
    if (state->outputMode != OUTPUT_BINAURAL) {
        return;
    }
    state->binaural = (BinauralState *)calloc(1, sizeof(BinauralState));
    if (state->binaural == nullptr) {
        fatalExit(RESERVE_FAILED);
    }
    loadHrirs(state->binaural);
    binauralFoldDiffuse(state);
}

void panGainsLookup(RendererState *state, float *gains, float azimuth, float elevation)
{
    if (azimuth > 180.0f) {
        azimuth = azimuth - 360.0f;
    } else if (azimuth < -180.0f) {
        azimuth = azimuth + 360.0f;
    }
    // Halves go to the larger index. Directions outside the documented range (or NaN) are held
    // on the table's edges rather than read outside it.
    int32_t column = floatToIntRound((azimuth + 180.0f) * 0.5f);
    column = column < 0 ? 0 : (column > DATA_TABLE_AZIMUTHS - 1 ? DATA_TABLE_AZIMUTHS - 1 : column);
    int32_t entry = column;
    if (state->outputMode != OUTPUT_LS51) {
        // 7.1.4 has no loudspeakers below the horizon: lower directions use the horizontal row.
        if (state->outputMode == OUTPUT_LS714 && !(elevation > 0.0f)) {
            elevation = 0.0f;
        }
        int32_t row = floatToIntRound((elevation + 90.0f) / 5.0f);
        row = row < 0 ? 0 : (row > DATA_TABLE_ELEVATIONS - 1 ? DATA_TABLE_ELEVATIONS - 1 : row);
        entry = row * DATA_TABLE_AZIMUTHS + column;
    }
    const int n = state->numRenderChannels;
    memcpy(gains, state->panTable + (size_t)entry * n, (size_t)n * sizeof(float));
}

static void closeBanks(CldfbBank ***banks, int count)
{
    if (*banks == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        cldfbClose(&(*banks)[i]);
    }
    free(*banks);
    *banks = nullptr;
}

void rendererRelease(RendererState *state)
{
    closeBanks(&state->analysisBanks, state->numTransportChannels);
    closeBanks(&state->directBanks, state->numRenderChannels);
    closeBanks(&state->diffuseBanks, state->numRenderChannels);
    free(state->panTable);
    free(state->pcmInBuffer);
    free(state->pcmOutBuffer);
    free(state->decorrelator);
    free(state->binaural);
    state->panTable = nullptr;
    state->pcmInBuffer = nullptr;
    state->pcmOutBuffer = nullptr;
    state->decorrelator = nullptr;
    state->binaural = nullptr;
}
