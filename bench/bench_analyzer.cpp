// Cost of one 20 ms analyzer frame (input conversion, estimation, transport, metadata fill, reset)
// for each input format, one and two directions. The state is set up from the generated data
// files; the streams stay closed, since only the per-frame processing is timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

#include "analyzer.h"

namespace
{

struct Config {
    int32_t format;
    int16_t channels;  // before the transport channels
    bool ext;
    int twoDirections;
};

const Config CONFIGS[] = {
    {FORMAT_EIGEN, 32, false, 0},
    {FORMAT_EIGEN, 32, false, 1},
    {FORMAT_FOA, 4, false, 0},
    {FORMAT_HOA2, 9, false, 1},
};

void analyzerFrame(benchmark::State &bench)
{
    const Config &config = CONFIGS[bench.range(0)];
    if (chdir(VELM_DATA_DIR) != 0) {
        bench.SkipWithError("no data directory");
        return;
    }
    AnalyzerState *state = (AnalyzerState *)calloc(1, sizeof(AnalyzerState));
    state->inputFormat = config.format;
    state->transportMode = 1;
    state->numTransportChannels = 2;
    state->numInputChannels = (int16_t)(config.channels + (config.ext ? 2 : 0));
    state->twoDirections = config.twoDirections;
    state->numDirections = (int16_t)(config.twoDirections + 1);
    if (!analyzerSetup(state, nullptr, nullptr)) {
        bench.SkipWithError("set-up failed (run where the build's data files are)");
        free(state);
        return;
    }

    std::mt19937 random(1);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    const int words = state->numInputChannels * VELM_FRAME_SAMPLES;
    for (int i = 0; i < words; i++) {
        state->pcmInBuffer[i] = (int16_t)sample(random);
    }
    for (auto _ : bench) {
        analyzerProcessFrame(state, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    bench.counters["frameFraction"] =
        benchmark::Counter((double)bench.iterations() * 0.02,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    analyzerRelease(state);
    free(state);
}

}  // namespace

// Arguments: 0 "-eigen -1dir", 1 "-eigen -2dir", 2 "-foa -1dir", 3 "-hoa2 -2dir".
BENCHMARK(analyzerFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
