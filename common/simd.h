// Which arrangement of the hot loops runs: channel by channel (as before the batched kernels), the
// batched SSE2 kernels or their AVX2 twins, all with the same bits. Chosen once from the CPU;
// tests and benchmarks may force one to compare them.
#ifndef VELM_COMMON_SIMD_H
#define VELM_COMMON_SIMD_H

#include <cstdint>

enum SimdPath { SIMD_PATH_PER_CHANNEL = 0, SIMD_PATH_SSE2 = 1, SIMD_PATH_AVX2 = 2 };

// The path in use: the best the CPU offers, or the per-channel path in a build configured with
// VELM_BASELINE (the yardstick of the benchmarks), unless simdSetPath chose another.
int32_t simdPath();

// True when the CPU and the system run AVX2 code.
bool simdHasAvx2();

// Uses path from now on, or SSE2 when path is AVX2 and the CPU lacks it; returns the path set.
int32_t simdSetPath(int32_t path);

#endif
