// The renderer's metadata reader: the common frame reader, decoding into the state's arrays.
#include "renderer.h"

void metaReadFrame(RendererState *state)
{
    const VelmMetaDecodeTargets targets = {
        state->metaAzimuth,           state->metaElevation,      state->metaDirectToTotal,
        state->metaSpreadCoherence,   state->metaDiffuseToTotal, state->metaRemainderToTotal,
        state->metaSurroundCoherence,
    };
    metaReadFrameDecoded(&state->metaIn, &state->meta, &state->grid, &targets);
}
