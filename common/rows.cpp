// Reservation of [channel][slot][band] row tables: one data block, one block of slot pointers.
#include "rows.h"

#include <cstdlib>
#include <cstring>

#include "velm_defs.h"

// Layout: rows -> channelCount channel entries; rows[0] -> channelCount x 16 slot entries, all
// pointing into one data block that starts at rows[0][0]. Release frees the three in reverse.
float ***rowsReserve(int channelCount)
{
    if (channelCount <= 0) {
        return nullptr;
    }
    const size_t slotEntries = (size_t)channelCount * VELM_SLOTS;
    float ***rows = (float ***)malloc((size_t)channelCount * sizeof(float **));
    float **slots = (float **)malloc(slotEntries * sizeof(float *));
    float *data = (float *)calloc(slotEntries * VELM_CLDFB_BANDS, sizeof(float));
    if (rows == nullptr || slots == nullptr || data == nullptr) {
        free(rows);
        free(slots);
        free(data);
        return nullptr;
    }
    for (int c = 0; c < channelCount; c++) {
        rows[c] = slots + (size_t)c * VELM_SLOTS;
        for (int slot = 0; slot < VELM_SLOTS; slot++) {
            rows[c][slot] = data + ((size_t)c * VELM_SLOTS + slot) * VELM_CLDFB_BANDS;
        }
    }
    return rows;
}

void rowsRelease(float ****rows)
{
    if (*rows == nullptr) {
        return;
    }
    free((*rows)[0][0]);
    free((*rows)[0]);
    free(*rows);
    *rows = nullptr;
}

void rowsClear(float ***rows, int channelCount)
{
    if (rows == nullptr || channelCount <= 0) {
        return;
    }
    memset(rows[0][0], 0, (size_t)channelCount * VELM_SLOTS * VELM_CLDFB_BANDS * sizeof(float));
}
