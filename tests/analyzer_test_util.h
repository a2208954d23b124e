// Helpers shared by the analyzer tests: a configured state without data files, and the
// analyzer's data files copied into a scratch directory.
#ifndef VELM_TESTS_ANALYZER_TEST_UTIL_H
#define VELM_TESTS_ANALYZER_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer.h"
#include "rows.h"
#include "test_util.h"

// A zero-filled state configured as the command line would, with the buffers the stages touch
// reserved, but no filter files, banks or streams. Release with freeStageState.
inline AnalyzerState *newStageState(int32_t format, int twoDirections, int transportMode)
{
    AnalyzerState *state = (AnalyzerState *)calloc(1, sizeof(AnalyzerState));
    state->inputFormat = format;
    state->transportMode = transportMode;
    state->numTransportChannels = (int16_t)(transportMode + 1);
    state->twoDirections = twoDirections;
    state->numDirections = (int16_t)(twoDirections + 1);
    const int base = (format == FORMAT_EIGEN || format == FORMAT_EIGENEXT) ? 32
                     : (format == FORMAT_FOA || format == FORMAT_FOAEXT)   ? 4
                                                                           : 9;
    const bool ext =
        format == FORMAT_EIGENEXT || format == FORMAT_FOAEXT || format == FORMAT_HOA2EXT;
    state->numInputChannels = (int16_t)(base + (ext ? state->numTransportChannels : 0));
    state->foaRe = rowsReserve(4);
    state->foaIm = rowsReserve(4);
    if (twoDirections) {
        state->sectorARe = rowsReserve(4);
        state->sectorAIm = rowsReserve(4);
        state->sectorBRe = rowsReserve(4);
        state->sectorBIm = rowsReserve(4);
    }
    state->pcmOutBuffer = (int16_t *)calloc((size_t)state->numTransportChannels * 960, 2);
    sphereGridBuild(&state->sphereGrid);
    return state;
}

inline void freeStageState(AnalyzerState *state)
{
    analyzerRelease(state);
    free(state);
}

// Copies the three analyzer data files from the data directory into dir.
inline void copyDataFiles(const std::string &dir)
{
    for (const char *name : {"eigen_to_foa_cldfb_domain_filters.bin",
                             "eigen_to_hoa2_cldfb_domain_filters.bin", "sector_filters.bin"}) {
        writeFile(dir + "/" + name, readFile(std::string(VELM_DATA_DIR) + "/" + name));
    }
}

#endif
