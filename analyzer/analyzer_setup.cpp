// Set-up of the analyzer state (filter files, filter banks, grid, heap buffers), the per-frame
// reset of the accumulators and the release at the end of the run.
#include "analyzer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "rows.h"

// Memory exhaustion at set-up is reported like every other failure (one line) rather than left
// to crash on a null row table in the first frame.
static const char RESERVE_FAILED[] = "Failed to reserve analyzer memory.\n";

// Bounds of the data files' values, from what the files are. Values beyond them cannot come from
// a design of these filters, and would drive the analysis into infinities and NaN.
//
// Capsule-to-ambisonic filters: each is a radial equaliser d_n (the inverse of the rigid sphere's
// modal response, limited to a largest gain per order: 40 dB at most in our design, 10-40 dB in
// the literature) times a weight of the spherical-harmonic transform of 32 capsules (about
// (2n + 1) / 32, below 1 for every order up to 2), and a diffuse-field equalisation that only
// restores the level the aliasing bands lose. So |filter| stays below 100; 1000 (60 dB of
// gain on one capsule, far beyond any regularised encoder) leaves a factor 10 for other designs.
static const float CAPSULE_FILTER_MAGNITUDE_MAX = 1000.0f;
// Sector weights: the SN3D coefficients of a sector pattern times a direction component, a
// function of magnitude at most 1 on the sphere (the two non-negative sector patterns add up to 1).
// An SN3D coefficient of order n of such a function is at most sqrt(2n + 1) <= sqrt(5) = 2.24
// (Cauchy-Schwarz with the harmonic's norm 4 pi / (2n + 1)); 4 leaves margin for other patterns.
static const float SECTOR_WEIGHT_MAX = 4.0f;

// The complex magnitude of every (re, im) pair within CAPSULE_FILTER_MAGNITUDE_MAX.
static bool requireCapsuleFilters(const char *name, const float *pairs, int count, Status *status)
{
    const float most = CAPSULE_FILTER_MAGNITUDE_MAX * CAPSULE_FILTER_MAGNITUDE_MAX;
    for (int i = 0; i < count; i += 2) {
        const float re = pairs[i], im = pairs[i + 1];
        // Each part is bounded first, so that the squares cannot overflow; NaN fails either test.
        if (!(fabsf(re) <= CAPSULE_FILTER_MAGNITUDE_MAX &&
              fabsf(im) <= CAPSULE_FILTER_MAGNITUDE_MAX && re * re + im * im <= most)) {
            return dataFileRefuse(status, name, "filter magnitudes above 1000");
        }
    }
    return true;
}

// Both filter files hold (re, im) pairs in the order band, microphone, channel; the tables keep
// them as [m][c][k].
static void splitPairs(const float *pairs, int channels, float *re, float *im)
{
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        for (int m = 0; m < ANALYZER_MICS; m++) {
            for (int c = 0; c < channels; c++) {
                const int from = (k * ANALYZER_MICS + m) * channels + c;
                const int to = (m * channels + c) * VELM_CLDFB_BANDS + k;
                re[to] = pairs[2 * from];
                im[to] = pairs[2 * from + 1];
            }
        }
    }
}

// The filter files into the state's tables, through pairs (room for the larger file).
static bool loadFilters(AnalyzerState *state, const DataFolder *folder, float *pairs,
                        Status *status)
{
    if (!dataFileLoad(folder, DATA_FILE_FOA_FILTERS, pairs, DATA_FOA_FILTER_FLOATS,
                      "Failed to open Eigenmike to FOA filter file for reading\n",
                      "Eigen to FOA filter read failed.\n", status) ||
        !requireCapsuleFilters(DATA_FILE_FOA_FILTERS, pairs, DATA_FOA_FILTER_FLOATS, status)) {
        return false;
    }
    splitPairs(pairs, ANALYZER_FOA_CHANNELS, &state->foaFilterRe[0][0][0],
               &state->foaFilterIm[0][0][0]);
    if (state->twoDirections != 1) {
        return true;
    }
    if (!dataFileLoad(folder, DATA_FILE_HOA2_FILTERS, pairs, DATA_HOA2_FILTER_FLOATS,
                      "Failed to open Eigenmike to HOA2 filter file for reading\n",
                      "Eigen to HOA2 filter read failed.\n", status) ||
        !requireCapsuleFilters(DATA_FILE_HOA2_FILTERS, pairs, DATA_HOA2_FILTER_FLOATS, status)) {
        return false;
    }
    splitPairs(pairs, ANALYZER_HOA2_CHANNELS, &state->hoa2FilterRe[0][0][0],
               &state->hoa2FilterIm[0][0][0]);
    if (!dataFileLoad(folder, DATA_FILE_SECTOR_WEIGHTS, &state->sectorWeights[0][0][0],
                      DATA_SECTOR_WEIGHT_FLOATS, "Failed to open sector filter file for reading\n",
                      "Sector filter read failed.\n", status)) {
        return false;
    }
    if (!dataFileWithin(&state->sectorWeights[0][0][0], DATA_SECTOR_WEIGHT_FLOATS,
                        -SECTOR_WEIGHT_MAX, SECTOR_WEIGHT_MAX)) {
        return dataFileRefuse(status, DATA_FILE_SECTOR_WEIGHTS, "sector weights beyond -4 to 4");
    }
    return true;
}

bool analyzerSetup(AnalyzerState *state, const DataFolder *folder, Status *status)
{
    // One scratch block, large enough for the larger filter file, holds the pairs while read.
    float *pairs = (float *)malloc((size_t)DATA_HOA2_FILTER_FLOATS * sizeof(float));
    if (pairs == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    const bool loaded = loadFilters(state, folder, pairs, status);
    free(pairs);
    if (!loaded) {
        return false;
    }
    analyzerPlanCapsules(state);

    for (int m = 0; m < ANALYZER_MICS; m++) {
        if (cldfbOpen(&state->cldfb[m], CLDFB_ANALYSIS, VELM_SAMPLE_RATE) != 0) {
            return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
        }
    }
    state->eqStateLeft[0] = state->eqStateLeft[1] = 0.0f;
    state->eqStateRight[0] = state->eqStateRight[1] = 0.0f;
    state->pcmOutBuffer = (int16_t *)calloc(
        (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES, sizeof(int16_t));
    if (state->pcmOutBuffer == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    sphereGridBuild(&state->sphereGrid);
    state->foaRe = rowsReserve(ANALYZER_FOA_CHANNELS);
    state->foaIm = rowsReserve(ANALYZER_FOA_CHANNELS);
    if (state->foaRe == nullptr || state->foaIm == nullptr) {
        return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
    }
    if (state->twoDirections == 1) {
        state->sectorARe = rowsReserve(ANALYZER_FOA_CHANNELS);
        state->sectorAIm = rowsReserve(ANALYZER_FOA_CHANNELS);
        state->sectorBRe = rowsReserve(ANALYZER_FOA_CHANNELS);
        state->sectorBIm = rowsReserve(ANALYZER_FOA_CHANNELS);
        if (state->sectorARe == nullptr || state->sectorAIm == nullptr ||
            state->sectorBRe == nullptr || state->sectorBIm == nullptr) {
            return statusFail(status, STATUS_MEMORY, RESERVE_FAILED);
        }
    }
    return statusOk(status);
}

void analyzerResetFrame(AnalyzerState *state)
{
    rowsClear(state->foaRe, ANALYZER_FOA_CHANNELS);
    rowsClear(state->foaIm, ANALYZER_FOA_CHANNELS);
    if (state->twoDirections == 1) {
        rowsClear(state->sectorARe, ANALYZER_FOA_CHANNELS);
        rowsClear(state->sectorAIm, ANALYZER_FOA_CHANNELS);
        rowsClear(state->sectorBRe, ANALYZER_FOA_CHANNELS);
        rowsClear(state->sectorBIm, ANALYZER_FOA_CHANNELS);
    }
    // HOA2 is written only with HOA2 input or a two-direction Eigenmike analysis; otherwise it
    // stays zero from the start and 69 kB need no clearing every frame.
    const int format = state->inputFormat;
    if (format == FORMAT_HOA2 || format == FORMAT_HOA2EXT || state->twoDirections == 1) {
        memset(state->hoa2Re, 0, sizeof state->hoa2Re);
        memset(state->hoa2Im, 0, sizeof state->hoa2Im);
    }
}

bool analyzerClose(AnalyzerState *state, Status *status)
{
    // The last frames may still sit in the stream buffers, and a write that fails there (a full
    // disk) only shows when the stream is closed: report it rather than end with success.
    if (state->pcmIn != nullptr) {
        fclose(state->pcmIn);
        state->pcmIn = nullptr;
    }
    if (state->pcmOut != nullptr) {
        const int failed = fclose(state->pcmOut);
        state->pcmOut = nullptr;
        if (failed != 0) {
            return statusFail(status, STATUS_ARGUMENT, "Transport file write failure.\n");
        }
    }
    if (state->metaOut != nullptr) {
        const int failed = fclose(state->metaOut);
        state->metaOut = nullptr;
        if (failed != 0) {
            return statusFail(status, STATUS_ARGUMENT, "Metadata file write failure.\n");
        }
    }
    analyzerRelease(state);
    return statusOk(status);
}

void analyzerRelease(AnalyzerState *state)
{
    for (int m = 0; m < ANALYZER_MICS; m++) {
        cldfbClose(&state->cldfb[m]);
    }
    free(state->pcmOutBuffer);
    state->pcmOutBuffer = nullptr;
    rowsRelease(&state->foaRe);
    rowsRelease(&state->foaIm);
    rowsRelease(&state->sectorARe);
    rowsRelease(&state->sectorAIm);
    rowsRelease(&state->sectorBRe);
    rowsRelease(&state->sectorBIm);
}
