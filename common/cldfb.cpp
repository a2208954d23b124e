// CLDFB bank life cycle: band count from the rate, table-set lookup, reservation and release.
#include "cldfb.h"

#include <cstdlib>
#include <cstring>

#include "cldfb_internal.h"
#include "fft.h"
#include "fft_internal.h"
#include "float_to_int.h"

const CldfbTableSet *cldfbFindTables(int32_t bandCount)
{
    for (int i = 0; i < CLDFB_TABLE_SET_COUNT; i++)
        if (cldfbTableSets[i].bandCount == bandCount)
            return &cldfbTableSets[i];
    return nullptr;
}

void cldfbTransformHalf(float *data, int32_t length)
{
    if (length == 15)
        complexFft15(data);
    else
        complexFft(data, length);
}

// Analysis keeps 9 M samples of history in front of a frame; synthesis a 10 M accumulator with
// room for the frame's 16 slots of shifting below it.
size_t cldfbStateLength(const CldfbBank *bank)
{
    const int32_t slotSpan = bank->kind == CLDFB_SYNTHESIS ? bank->slotCount : bank->slotCount - 1;
    return (size_t)(slotSpan * bank->bandCount + bank->prototypeLength);
}

int cldfbOpen(CldfbBank **handle, int32_t kind, int32_t sampleRate)
{
    // rate / 800 rounded half up, in single precision: 47900 Hz still gives 60 bands.
    const int32_t bandCount = floatToIntTrunc((float)sampleRate * 0.00125f + 0.5f);
    const CldfbTableSet *tables = cldfbFindTables(bandCount);
    if (!tables)
        return 1;
    CldfbBank *bank = (CldfbBank *)calloc(1, sizeof(CldfbBank));
    if (!bank)
        return 1;
    bank->bandCount = bandCount;
    bank->slotCount = 16;
    bank->prototypeLength = 10 * bandCount;
    bank->kind = kind;
    bank->prototype = tables->prototype;
    bank->analysisRotRe = tables->analysisRotRe;
    bank->analysisRotIm = tables->analysisRotIm;
    bank->synthesisRotRe = tables->synthesisRotRe;
    bank->synthesisRotIm = tables->synthesisRotIm;
    bank->state = (float *)calloc(cldfbStateLength(bank), sizeof(float));
    if (!bank->state) {
        free(bank);
        return 1;
    }
    *handle = bank;
    return 0;
}

void cldfbClose(CldfbBank **handle)
{
    if (!handle || !*handle)
        return;
    free((*handle)->state);
    free(*handle);
    *handle = nullptr;
}

void cldfbReset(CldfbBank *bank)
{
    memset(bank->state, 0, cldfbStateLength(bank) * sizeof(float));
}
