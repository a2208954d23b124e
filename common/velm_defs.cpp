// The parameter band edges: one CLDFB band each up to 8 kHz, then wider groups.
#include "velm_defs.h"

const int velmBandEdges[VELM_PARAM_BANDS + 1] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 17, 18, 19, 20, 25, 30, 40, 60};
