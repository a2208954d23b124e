// Cost of one 20 ms renderer frame per output mode and transport, and of its stages. The state is
// set up from the generated data files; the metadata is a fixed frame of two directions with
// spread and diffuse sound, the transport noise.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "renderer.h"

namespace
{

const uint16_t CHANNELS[3] = {5, 11, 16};

RendererState *benchState(int32_t mode, int stereo)
{
    if (chdir(VELM_DATA_DIR) != 0) {
        return nullptr;
    }
    RendererState *state = (RendererState *)calloc(1, sizeof(RendererState));
    state->outputMode = mode;
    state->numRenderChannels = CHANNELS[mode];
    state->transportMode = stereo;
    state->numTransportChannels = (uint16_t)(stereo + 1);
    if (!rendererSetup(state, nullptr, nullptr)) {
        rendererRelease(state);
        free(state);
        return nullptr;
    }
    state->meta.descriptive.directionMode = 1;
    state->meta.descriptive.transportMode = (uint8_t)stereo;
    for (int d = 0; d < 2; d++) {
        for (int sf = 0; sf < 4; sf++) {
            for (int b = 0; b < 24; b++) {
                state->metaAzimuth[d][sf][b] = d == 0 ? 30.0f + 3.0f * (float)b : -100.0f;
                state->metaElevation[d][sf][b] = d == 0 ? 10.0f : 0.0f;
                state->metaDirectToTotal[d][sf][b] = d == 0 ? 0.5f : 0.2f;
                state->metaSpreadCoherence[d][sf][b] = 0.2f;
                state->metaDiffuseToTotal[sf][b] = 0.3f;
                state->metaSurroundCoherence[sf][b] = 0.2f;
            }
        }
    }
    std::mt19937 random(1);
    for (int i = 0; i < state->numTransportChannels * VELM_FRAME_SAMPLES; i++) {
        state->pcmInBuffer[i] = (int16_t)((int)(random() % 16001) - 8000);
    }
    return state;
}

void frameRate(benchmark::State &bench)
{
    bench.counters["realTime"] =
        benchmark::Counter((double)bench.iterations() * 0.02, benchmark::Counter::kIsRate);
}

// Arguments: mode (0 "-LS51", 1 "-LS714", 2 "-BINAURAL"), stereo transport (0, 1).
void rendererFrame(benchmark::State &bench)
{
    RendererState *state = benchState((int32_t)bench.range(0), (int)bench.range(1));
    if (state == nullptr) {
        bench.SkipWithError("no data directory");
        return;
    }
    OverflowStats overflow = {0, 0, 0.0f};
    for (auto _ : bench) {
        rendererProcessFrame(state, &overflow);
        benchmark::ClobberMemory();
    }
    frameRate(bench);
    rendererRelease(state);
    free(state);
}

void parametricCore(benchmark::State &bench)
{
    RendererState *state = benchState((int32_t)bench.range(0), 1);
    rendererRenderFrame(state);
    for (auto _ : bench) {
        buildPrototypes(state);
        renderParametric(state);
        benchmark::ClobberMemory();
    }
    rendererRelease(state);
    free(state);
}

void decorrelatorChannel(benchmark::State &bench)
{
    RendererState *state = benchState(OUTPUT_LS51, 1);
    rendererRenderFrame(state);
    for (auto _ : bench) {
        decorrelateChannel(state->decorrelator, state->diffuseTime[0], state->diffuseTime[0], 0);
        benchmark::ClobberMemory();
    }
    rendererRelease(state);
    free(state);
}

void binauralStage(benchmark::State &bench)
{
    RendererState *state = benchState(OUTPUT_BINAURAL, 1);
    rendererRenderFrame(state);
    for (auto _ : bench) {
        binauralRender(state);
        memset(state->binauralOut, 0, sizeof state->binauralOut);
        benchmark::ClobberMemory();
    }
    rendererRelease(state);
    free(state);
}

}  // namespace

BENCHMARK(rendererFrame)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(parametricCore)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(decorrelatorChannel)->Unit(benchmark::kMicrosecond);
BENCHMARK(binauralStage)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
