// The norms' powers on four lanes where the CPU offers AVX2: the same steps as the SSE2 object's.
#include "norm_power.h"

#define NORM_POWER_LANES 4
#include "norm_power_lanes.h"

void normPowersAvx2(const float *x, const float *p, int n, float *out)
{
    powerRows(x, p, n, out);
}
