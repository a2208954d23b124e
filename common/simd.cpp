// Choice of the kernel path: from the CPU at the first call, or as set by simdSetPath.
#include "simd.h"

static int32_t currentPath = -1;  // SimdPath, -1 until chosen

bool simdHasAvx2()
{
    // The check includes the system's support for the wide registers (XGETBV), not only the
    // CPU's feature bit.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

int32_t simdPath()
{
    if (currentPath < 0) {
#if defined(VELM_BASELINE)
        currentPath = SIMD_PATH_PER_CHANNEL;
#else
        currentPath = simdHasAvx2() ? SIMD_PATH_AVX2 : SIMD_PATH_SSE2;
#endif
    }
    return currentPath;
}

int32_t simdSetPath(int32_t path)
{
    if (path == SIMD_PATH_AVX2 && !simdHasAvx2()) {
        path = SIMD_PATH_SSE2;
    }
    if (path < SIMD_PATH_PER_CHANNEL || path > SIMD_PATH_AVX2) {
        path = SIMD_PATH_SSE2;
    }
    currentPath = path;
    return currentPath;
}
