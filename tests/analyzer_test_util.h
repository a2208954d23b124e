// Helpers shared by the analyzer tests: a configured state without data files, running the
// built programs in a scratch directory, and small file utilities.
#ifndef VELM_TESTS_ANALYZER_TEST_UTIL_H
#define VELM_TESTS_ANALYZER_TEST_UTIL_H

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer.h"
#include "pcm.h"
#include "rows.h"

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
    analyzerClose(state);
    free(state);
}

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline long fileSize(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (long)info.st_size : -1;
}

inline bool fileExists(const std::string &path)
{
    return fileSize(path) >= 0;
}

// Runs "exe args" in dir; stdout and stderr are captured through files.
inline RunResult runIn(const std::string &dir, const std::string &exe, const std::string &args)
{
    const std::string command =
        "cd '" + dir + "' && '" + exe + "' " + args + " > run_stdout.txt 2> run_stderr.txt";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(dir + "/run_stdout.txt");
    result.err = readFile(dir + "/run_stderr.txt");
    return result;
}

// A fresh empty directory under the build tree, named after the test.
inline std::string scratchDir(const std::string &name)
{
    const std::string dir = std::string(VELM_BINARY_DIR) + "/test_scratch/" + name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// Copies the three analyzer data files from the data directory into dir.
inline void copyDataFiles(const std::string &dir)
{
    for (const char *name : {"eigen_to_foa_cldfb_domain_filters.bin",
                             "eigen_to_hoa2_cldfb_domain_filters.bin", "sector_filters.bin"}) {
        writeFile(dir + "/" + name, readFile(std::string(VELM_DATA_DIR) + "/" + name));
    }
}

// Little-endian 16-bit PCM from samples.
inline std::string pcmBytes(const std::vector<int16_t> &samples)
{
    std::vector<int16_t> words = samples;
    pcmToLittleEndian(words.data(), words.size());
    return std::string((const char *)words.data(), words.size() * 2);
}

inline std::vector<int16_t> pcmSamples(const std::string &bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    pcmFromLittleEndian(samples.data(), samples.size());
    return samples;
}

#endif
