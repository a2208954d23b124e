// Larger stdio buffers for the streams a frame loop reads or writes. With stdio's default of one
// file-system block (4 KB) a run makes one or two system calls per 20 ms frame and stream (a 5.1
// output frame is 11.5 KB), and on virtual machines each call costs more than copying the bytes
// it carries; 64 KB buffers cut the calls by 16 or more (measured: a quarter of the CPU time of
// a first-order analysis, a tenth of a 5.1 rendering).
#ifndef VELM_COMMON_STREAM_BUFFER_H
#define VELM_COMMON_STREAM_BUFFER_H

#include <cstddef>
#include <cstdio>

constexpr size_t STREAM_BUFFER_BYTES = 65536;

// Reserves STREAM_BUFFER_BYTES and makes them the buffer of stream, which must not have been read
// or written yet. Returns the buffer, to be released with free() after the stream is closed; null
// (and the stream keeps stdio's own buffer, which works the same, only slower) when stream is
// null or the memory cannot be reserved.
char *streamBufferAttach(FILE *stream);

#endif
