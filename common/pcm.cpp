// Little-endian 16-bit PCM words, converted bytewise so the host order never matters.
#include "pcm.h"

#include "fatal.h"

// On a little-endian host the file order is the host order. The bytewise loops are the identity
// there, but gcc keeps their counting after removing the identity body (a loop over every word of
// every frame doing nothing), so the conversions return at once.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static const bool hostIsLittleEndian = true;
#else
static const bool hostIsLittleEndian = false;
#endif

void pcmFromLittleEndian(int16_t *words, size_t count)
{
    if (hostIsLittleEndian) {
        return;
    }
    const unsigned char *bytes = (const unsigned char *)words;
    for (size_t i = 0; i < count; i++) {
        const uint16_t v = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        words[i] = (int16_t)v;
    }
}

void pcmToLittleEndian(int16_t *words, size_t count)
{
    if (hostIsLittleEndian) {
        return;
    }
    unsigned char *bytes = (unsigned char *)words;
    for (size_t i = 0; i < count; i++) {
        const uint16_t v = (uint16_t)words[i];
        bytes[2 * i] = (unsigned char)(v & 0xFF);
        bytes[2 * i + 1] = (unsigned char)(v >> 8);
    }
}

size_t pcmReadWords(FILE *file, int16_t *words, size_t count)
{
    const size_t got = fread(words, sizeof(int16_t), count, file);
    pcmFromLittleEndian(words, got);
    return got;
}

size_t pcmReadFrame(FILE *file, int16_t *words, size_t count)
{
    const size_t got = pcmReadWords(file, words, count);
    if (got < count && ferror(file)) {
        fatalExit("Input file read failure.\n");
    }
    return got;
}

bool pcmWriteWords(FILE *file, int16_t *words, size_t count)
{
    pcmToLittleEndian(words, count);
    return fwrite(words, sizeof(int16_t), count, file) == count;
}
