// Row tables of CLDFB-domain signals: rows[c][slot][k] for n channels, 16 slots and 60 bands,
// so that a channel can be handed to the filter bank as a table of 16 row pointers.
#ifndef VELM_COMMON_ROWS_H
#define VELM_COMMON_ROWS_H

// Reserves one zero-filled block of channelCount x 16 x 60 floats plus the channel and slot
// pointer tables into it. Returns the channel table, or a null pointer (nothing left reserved)
// when memory runs out or channelCount is not positive.
float ***rowsReserve(int channelCount);

// Releases what rowsReserve reserved and nulls *rows; a null table is ignored.
void rowsRelease(float ****rows);

// Sets every float of the table to zero.
void rowsClear(float ***rows, int channelCount);

#endif
