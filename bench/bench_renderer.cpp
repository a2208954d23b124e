// Cost of one 20 ms renderer frame per output mode and transport, and of its stages. The state is
// set up from the generated data files; the metadata is a fixed frame of two directions with
// spread and diffuse sound, the transport noise. Last, the binaural norms' powers of one slot (24
// bands of 16 gains) on each path beside the C library's powf.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "norm_power.h"
#include "renderer.h"
#include "simd.h"

namespace
{

// Indexed by the output mode, so a mode outside 0 to 2 would read past the end.
const uint16_t CHANNELS[3] = {5, 11, 16};

// Returns a state ready to render, or nullptr if the data directory cannot be entered or the setup
// fails. The caller owns it and must call rendererRelease before free. The change of working
// directory applies to the whole process and stays in force afterwards.
RendererState *benchState(int32_t mode, int stereo)
{
    if (chdir(VELM_DATA_DIR) != 0) {
        return nullptr;
    }
    // Zeroed memory gives every field not set below a defined start value. The mode and channel
    // counts go in before rendererSetup, which receives them only through the state.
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
                // The first direction moves with the band, from 30 at band 0 to 99 at band 23; the
                // second stays at -100. The energy ratios of each tile add up to one: 0.5 + 0.2
                // direct and 0.3 diffuse.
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
        // The remainder is taken while the value is still unsigned, so it lies in 0 to 16000 and
        // the sample in -8000 to 8000, about a quarter of full scale. The fixed seed repeats the
        // same noise in each run.
        state->pcmInBuffer[i] = (int16_t)((int)(random() % 16001) - 8000);
    }
    return state;
}

// Seconds of audio rendered per second of elapsed time: 1000 frames in 0.1 s are 20 s of audio,
// which gives 200. Above 1 is faster than real time.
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
    // One full frame is rendered untimed, so the stages in the loop work on the state a frame
    // leaves behind.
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
        // The same buffer is passed for both signal arguments, so what one call writes there is
        // what the next one starts from.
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
        // The clearing is inside the timed loop and counts towards the result; it gives each
        // following call a zeroed output.
        memset(state->binauralOut, 0, sizeof state->binauralOut);
        benchmark::ClobberMemory();
    }
    rendererRelease(state);
    free(state);
}

// Argument: 0 the SSE2 path, 1 the AVX2 path (SSE2 where the CPU lacks it), 2 powf.
void normPowerSlot(benchmark::State &bench)
{
    constexpr int VALUES = 24 * 16;
    float x[VALUES], p[VALUES], out[VALUES];
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> gain(0.0f, 1.0f);
    for (int i = 0; i < VALUES; i++) {
        // Bases lie in [0, 1) and exponents in [1, 2), so the results stay between 0 and 1.
        x[i] = gain(rng);
        p[i] = 1.0f + gain(rng);
    }
    // The path set below outlives this function, so the current one is saved here and put back
    // after the loop; otherwise later benchmarks would run on the path chosen here.
    const int32_t path = simdPath();
    const int32_t kind = (int32_t)bench.range(0);
    if (kind < 2) {
        simdSetPath(kind == 0 ? SIMD_PATH_SSE2 : SIMD_PATH_AVX2);
    }
    for (auto _ : bench) {
        if (kind < 2) {
            normPowers(x, p, VALUES, out);
        } else {
            for (int i = 0; i < VALUES; i++) {
                out[i] = powf(x[i], p[i]);
            }
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    simdSetPath(path);
    // Each iteration computes 384 powers, so the report also shows values per second, which
    // compares directly across the three kinds.
    bench.SetItemsProcessed(bench.iterations() * VALUES);
}

}  // namespace

BENCHMARK(rendererFrame)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
// DenseRange includes both ends, so this runs modes 0, 1 and 2.
BENCHMARK(parametricCore)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(decorrelatorChannel)->Unit(benchmark::kMicrosecond);
BENCHMARK(binauralStage)->Unit(benchmark::kMicrosecond);
BENCHMARK(normPowerSlot)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
