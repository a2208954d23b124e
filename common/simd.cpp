// Choice of the kernel path: from the CPU at the first call, or as set by simdSetPath.
#include "simd.h"

#include <atomic>

// SimdPath, -1 until chosen. Atomic: handles in several threads may make the first choice at
// once, and they all choose the same; a relaxed load is a plain load on x86-64.
static std::atomic<int32_t> currentPath{-1};

bool simdHasAvx2()
{
    // The check includes the system's support for the wide registers (XGETBV), not only the
    // CPU's feature bit.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

int32_t simdPath()
{
    int32_t path = currentPath.load(std::memory_order_relaxed);
    if (path < 0) {
#if defined(VELM_BASELINE)
        path = SIMD_PATH_PER_CHANNEL;
#else
        path = simdHasAvx2() ? SIMD_PATH_AVX2 : SIMD_PATH_SSE2;
#endif
        currentPath.store(path, std::memory_order_relaxed);
    }
    return path;
}

int32_t simdSetPath(int32_t path)
{
    if (path == SIMD_PATH_AVX2 && !simdHasAvx2()) {
        path = SIMD_PATH_SSE2;
    }
    if (path < SIMD_PATH_PER_CHANNEL || path > SIMD_PATH_AVX2) {
        path = SIMD_PATH_SSE2;
    }
    currentPath.store(path, std::memory_order_relaxed);
    return path;
}
