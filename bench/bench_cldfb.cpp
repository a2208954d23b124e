// Speed of the 60-band CLDFB: analysis and synthesis of one 960-sample frame of one channel, and
// of several channels at once on each batched path.
// "frameFraction" is the time per call over the 20 ms the frame lasts; the console prints it with
// an SI prefix and a stray "s" ("463.4us" = 4.634e-4), --benchmark_format=json as a plain number.
// "channelFrame" is the time per channel and frame of the batched calls, in seconds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cldfb.h"
#include "simd.h"

namespace
{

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

// Arguments: channels, path (SimdPath).
struct Batch {
    int channels;
    std::vector<CldfbBank *> banks;
    std::vector<Rows> rows;
    std::vector<float *const *> reTable, imTable;
    std::vector<float> interleaved, output;
    std::vector<float *> outputs;
    Batch(int count, int kind)
        : channels(count),
          banks(count),
          rows(count),
          reTable(count),
          imTable(count),
          interleaved(960 * count),
          output(960 * count),
          outputs(count)
    {
        const std::vector<float> x = testSignal();
        for (int c = 0; c < count; c++) {
            cldfbOpen(&banks[c], kind, 48000);
            reTable[c] = rows[c].reRows.data();
            imTable[c] = rows[c].imRows.data();
            outputs[c] = &output[960 * c];
            for (int n = 0; n < 960; n++)
                interleaved[n * count + c] = x[(n + 37 * c) % 960];
        }
    }
    ~Batch()
    {
        for (CldfbBank *&bank : banks)
            cldfbClose(&bank);
    }
};

bool choosePath(benchmark::State &state)
{
    const int32_t path = (int32_t)state.range(1);
    if (simdSetPath(path) != path) {
        state.SkipWithError("path not available on this CPU");
        return false;
    }
    return true;
}

void reportChannelFrame(benchmark::State &state, int channels)
{
    state.counters["channelFrame"] =
        benchmark::Counter((double)state.iterations() * channels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CldfbAnalyzeFrames(benchmark::State &state)
{
    if (!choosePath(state))
        return;
    Batch batch((int)state.range(0), CLDFB_ANALYSIS);
    for (auto _ : state) {
        cldfbAnalyzeFrames(batch.interleaved.data(), batch.channels, batch.channels,
                           batch.reTable.data(), batch.imTable.data(), 960, batch.banks.data());
        benchmark::ClobberMemory();
    }
    reportChannelFrame(state, batch.channels);
}
// The channel counts of the programs' calls: the renderer's 1-2 transport channels, the analyzer's
// 4, 9 and 32 analysed channels.
BENCHMARK(BM_CldfbAnalyzeFrames)->ArgsProduct({{1, 2, 4, 9, 32}, {1, 2}});

void BM_CldfbSynthesizeFrames(benchmark::State &state)
{
    if (!choosePath(state))
        return;
    Batch analysis((int)state.range(0), CLDFB_ANALYSIS);
    Batch batch((int)state.range(0), CLDFB_SYNTHESIS);
    cldfbAnalyzeFrames(analysis.interleaved.data(), batch.channels, batch.channels,
                       analysis.reTable.data(), analysis.imTable.data(), 960,
                       analysis.banks.data());
    std::vector<const float *const *> re(analysis.reTable.begin(), analysis.reTable.end());
    std::vector<const float *const *> im(analysis.imTable.begin(), analysis.imTable.end());
    for (auto _ : state) {
        cldfbSynthesizeFrames(re.data(), im.data(), batch.outputs.data(), batch.channels, 960,
                              batch.banks.data());
        benchmark::ClobberMemory();
    }
    reportChannelFrame(state, batch.channels);
}
// The renderer's direct channels and one diffuse channel per prototype (mono or stereo
// transport): 5 + 1 and 5 + 3, 11 + 1 and 11 + 3, 16 + 1 and 16 + 3.
BENCHMARK(BM_CldfbSynthesizeFrames)->ArgsProduct({{6, 8, 12, 14, 17, 19}, {1, 2}});

}  // namespace

BENCHMARK_MAIN();
