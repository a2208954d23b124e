// Speed of our FFTs beside FFTW's single-precision transforms of the same sizes, in one binary.
// Every iteration first copies a fixed random input into the work buffer (transforms applied to
// their own output would drift into overflow or subnormals); Copy/N times that copy alone.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

#include "fft.h"

namespace
{

// The generator is seeded anew on each call, so the same count gives the same values in every
// benchmark and our FFTs and FFTW's are timed on equal data. Values lie in [-1, 1).
std::vector<float> randomInput(int count)
{
    std::mt19937 rng(12345u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float &x : v) {
        x = dist(rng);
    }
    return v;
}

// Counts up to the smallest l with 2^l >= n, so it is exact just for powers of two: 512 gives 9
// and 1024 gives 10, while 60 would round up to 6. For n of 1 or less it gives 0.
int16_t log2Of(int n)
{
    int16_t l = 0;
    while ((1 << l) < n) {
        l++;
    }
    return l;
}

// The baseline to subtract from the transforms that refresh their input by memcpy: their times
// include this same copy.
void copyOnly(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(n);
    // FFTW's allocator aligns the buffer for SIMD. Our transforms get their work buffers from it
    // too, so alignment favours neither side. Such memory must go back through fftwf_free, not
    // free.
    float *work = fftwf_alloc_real(n);
    for (auto _ : state) {
        std::memcpy(work, input.data(), n * sizeof(float));
        // Lets the pointer escape; together with the clobber below, the compiler must assume the
        // buffer is read, so it cannot drop the copy as a dead store.
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_free(work);
}

void ourRealForward(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(n);
    float *work = fftwf_alloc_real(n);
    for (auto _ : state) {
        std::memcpy(work, input.data(), n * sizeof(float));
        // The length is passed as int16_t, so a size added to the registrations must stay below
        // 32768 as well as be a power of two.
        realFftForward(work, static_cast<int16_t>(n), log2Of(n));
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_free(work);
}

// The renderer's forward transforms: a block of 15 n / 32 samples (240 of 512, 480 of 1024), the
// rest zero, from the samples where they are; no copy needed.
void ourRealForwardPadded(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(n);
    float *work = fftwf_alloc_real(n);
    for (auto _ : state) {
        // The product is taken before the division, so the count is exact: 15 * 512 / 32 = 7680 /
        // 32 = 240. The input vector still holds n values, of which this count covers the first
        // part.
        realFftForwardPadded(work, input.data(), 15 * n / 32, static_cast<int16_t>(n), log2Of(n));
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_free(work);
}

// The random values stand for a packed spectrum here. A real signal's half spectrum holds n
// independent reals, so any n floats make a valid input.
void ourRealInverse(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(n);
    float *work = fftwf_alloc_real(n);
    for (auto _ : state) {
        std::memcpy(work, input.data(), n * sizeof(float));
        realFftInverse(work, static_cast<int16_t>(n), log2Of(n));
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_free(work);
}

// FFTW's in-place halfcomplex transforms store exactly our packed layout.
void fftwHalfcomplex(benchmark::State &state, fftwf_r2r_kind kind)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(n);
    float *work = fftwf_alloc_real(n);
    // FFTW_MEASURE runs trial transforms and overwrites the arrays while planning. The plan is
    // therefore made outside the timed loop and before work receives its input. It is tied to this
    // buffer, which must outlive its last execution.
    fftwf_plan plan = fftwf_plan_r2r_1d(n, work, work, kind, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(work, input.data(), n * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(work);
}

void fftwR2hc(benchmark::State &state)
{
    fftwHalfcomplex(state, FFTW_R2HC);
}

void fftwHc2r(benchmark::State &state)
{
    fftwHalfcomplex(state, FFTW_HC2R);
}

// FFTW's r2c/c2r (its fastest real transforms), out of place, complex half spectrum.
void fftwR2c(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(n);
    float *work = fftwf_alloc_real(n);
    // A real transform of n samples has n / 2 + 1 distinct complex bins: 257 for 512.
    fftwf_complex *spectrum = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, work, spectrum, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(work, input.data(), n * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    fftwf_free(work);
}

void fftwC2r(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    // n + 2 floats fill the n / 2 + 1 complex bins: 514 floats for 257 bins at n = 512. The copy
    // is thus two floats longer than the one Copy/512 times.
    const std::vector<float> input = randomInput(n + 2);
    fftwf_complex *spectrum = fftwf_alloc_complex(n / 2 + 1);
    float *out = fftwf_alloc_real(n);
    // c2r overwrites its input, so the spectrum is refreshed every iteration.
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, spectrum, out, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(spectrum, input.data(), (n + 2) * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(spectrum);
}

void ourComplexFft(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    // Here n counts complex values, each a pair of floats, so a size of 30 takes 60 floats.
    const std::vector<float> input = randomInput(2 * n);
    float *work = fftwf_alloc_real(2 * n);
    for (auto _ : state) {
        std::memcpy(work, input.data(), 2 * n * sizeof(float));
        complexFft(work, n);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_free(work);
}

void fftwComplex(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<float> input = randomInput(2 * n);
    fftwf_complex *work = fftwf_alloc_complex(n);
    // The same array is passed as input and output, which makes this an in-place transform like
    // complexFft on its work buffer.
    fftwf_plan plan = fftwf_plan_dft_1d(n, work, work, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(work, input.data(), 2 * n * sizeof(float));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(work);
}

}  // namespace

// 60 is the number of floats copied for a complex transform of 30 points; 512 and 1024 match the
// real ones.
BENCHMARK(copyOnly)->Name("Copy")->Arg(60)->Arg(512)->Arg(1024);
// Benchmarks run in the order they are registered, so each of our transforms is listed next to its
// FFTW counterparts.
BENCHMARK(ourRealForward)->Name("realFftForward")->Arg(512)->Arg(1024);
BENCHMARK(ourRealForwardPadded)->Name("realFftForwardPadded")->Arg(512)->Arg(1024);
BENCHMARK(fftwR2hc)->Name("fftw_r2hc")->Arg(512)->Arg(1024);
BENCHMARK(fftwR2c)->Name("fftw_r2c")->Arg(512)->Arg(1024);
BENCHMARK(ourRealInverse)->Name("realFftInverse")->Arg(512)->Arg(1024);
BENCHMARK(fftwHc2r)->Name("fftw_hc2r")->Arg(512)->Arg(1024);
BENCHMARK(fftwC2r)->Name("fftw_c2r")->Arg(512)->Arg(1024);
BENCHMARK(ourComplexFft)->Name("complexFft")->Arg(30);
BENCHMARK(fftwComplex)->Name("fftw_dft")->Arg(30);

BENCHMARK_MAIN();
