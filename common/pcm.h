// Headerless 16-bit PCM as both programs read and write it: signed little-endian words,
// interleaved channels, whatever the host's byte order.
#ifndef VELM_COMMON_PCM_H
#define VELM_COMMON_PCM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// In-place conversions between file byte order and host words; each word's two bytes are read
// before it is overwritten.
void pcmFromLittleEndian(int16_t *words, size_t count);
void pcmToLittleEndian(int16_t *words, size_t count);

// Reads up to count words and converts those read to host order. Returns the number read; a
// short count with ferror(file) set is a read failure, not the end of the input.
size_t pcmReadWords(FILE *file, int16_t *words, size_t count);

// One frame's read for a program's input: pcmReadWords, and a read error (a directory as input,
// an I/O error) ends the run with "Input file read failure.\n" instead of passing for the end of
// the input, which would make the outputs look complete while frames are missing.
size_t pcmReadFrame(FILE *file, int16_t *words, size_t count);

// Converts the words to file order in place (the buffer no longer holds host words afterwards)
// and writes them. Returns true when all were written.
bool pcmWriteWords(FILE *file, int16_t *words, size_t count);

#endif
