// Helpers every test suite may need: angles, files, running the built programs in a scratch
// directory, PCM bytes.
#ifndef VELM_TESTS_TEST_UTIL_H
#define VELM_TESTS_TEST_UTIL_H

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pcm.h"

// Great-circle angle in degrees between (azimuth, elevation) pairs given in degrees.
inline double angleBetween(double az1, double el1, double az2, double el2)
{
    const double d = M_PI / 180.0;
    const double c = std::sin(el1 * d) * std::sin(el2 * d) +
                     std::cos(el1 * d) * std::cos(el2 * d) * std::cos((az1 - az2) * d);
    return std::acos(std::fmin(1.0, std::fmax(-1.0, c))) / d;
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
