// Stream buffers reserved by the program, so that their size is ours and not the file system's.
#include "stream_buffer.h"

#include <cstdlib>

char *streamBufferAttach(FILE *stream)
{
    if (stream == nullptr) {
        return nullptr;
    }
    char *buffer = (char *)malloc(STREAM_BUFFER_BYTES);
    if (buffer == nullptr) {
        return nullptr;
    }
    if (setvbuf(stream, buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}
