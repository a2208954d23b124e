// Speed of the 60-band CLDFB: analysis and synthesis of one 960-sample frame of one channel.
// "frameFraction" is the time per call over the 20 ms the frame lasts; the console prints it with
// an SI prefix and a stray "s" ("463.4us" = 4.634e-4), --benchmark_format=json as a plain number.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cldfb.h"

namespace {

struct Rows {
    std::vector<float> re, im;
    std::vector<float *> reRows, imRows;
    Rows() : re(960), im(960), reRows(16), imRows(16)
    {
        for (int t = 0; t < 16; t++) {
            reRows[t] = &re[t * 60];
            imRows[t] = &im[t * 60];
        }
    }
};

std::vector<float> testSignal()
{
    std::vector<float> x(960);
    for (int n = 0; n < 960; n++)
        x[n] = 0.5f * sinf(0.01f * (float)n * (float)n) + 0.25f * cosf(0.37f * (float)n);
    return x;
}

void reportFrameFraction(benchmark::State &state)
{
    // kIsRate divides by the elapsed time; kInvert turns (iterations x 20 ms) / time upside down.
    state.counters["frameFraction"] =
        benchmark::Counter((double)state.iterations() * 0.020,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CldfbAnalyzeFrame(benchmark::State &state)
{
    CldfbBank *bank = nullptr;
    cldfbOpen(&bank, CLDFB_ANALYSIS, 48000);
    const std::vector<float> x = testSignal();
    Rows rows;
    for (auto _ : state) {
        cldfbAnalyzeFrame(x.data(), rows.reRows.data(), rows.imRows.data(), 960, bank);
        benchmark::DoNotOptimize(rows.re.data());
        benchmark::ClobberMemory();
    }
    reportFrameFraction(state);
    cldfbClose(&bank);
}
BENCHMARK(BM_CldfbAnalyzeFrame);

void BM_CldfbSynthesizeFrame(benchmark::State &state)
{
    CldfbBank *analysis = nullptr, *bank = nullptr;
    cldfbOpen(&analysis, CLDFB_ANALYSIS, 48000);
    cldfbOpen(&bank, CLDFB_SYNTHESIS, 48000);
    const std::vector<float> x = testSignal();
    Rows rows;
    cldfbAnalyzeFrame(x.data(), rows.reRows.data(), rows.imRows.data(), 960, analysis);
    std::vector<float> y(960);
    for (auto _ : state) {
        cldfbSynthesizeFrame(rows.reRows.data(), rows.imRows.data(), y.data(), 960, bank);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    reportFrameFraction(state);
    cldfbClose(&analysis);
    cldfbClose(&bank);
}
BENCHMARK(BM_CldfbSynthesizeFrame);

}  // namespace

BENCHMARK_MAIN();
