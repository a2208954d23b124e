// Data-file floats: read straight into the caller's memory, then put in host order bytewise.
#include "data_file.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Moves 32-bit floats between little-endian files and memory, independent of the host's byte
// order. dataFileLoad chains the opening, the reading and the closing, and the float loader builds
// on dataFileReadFloats before it replaces non-finite values. Writing mirrors this through a small
// byte block. Loading reports failures through a Status, writing only through its return value.
// The range test and its refusal are separate steps that loading does not run.
size_t dataFileReadFloats(FILE *file, float *values, size_t count)
{
    const size_t got = fread(values, 4, count, file);
    unsigned char *bytes = (unsigned char *)values;
    for (size_t i = 0; i < got; i++) {
        const unsigned char *b = bytes + 4 * i;
        // The bytes 00 00 80 3F give 0x3F800000, which is 1.0f. b points into values[i] itself, so
        // all four bytes are gathered before the memcpy overwrites them.
        const uint32_t bits = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                              ((uint32_t)b[3] << 24);
        memcpy(&values[i], &bits, sizeof bits);
    }
    return got;
}

FILE *dataFileOpen(const DataFolder *folder, const char *name, const char *openFailed,
                   Status *status)
{
    FILE *file = dataFolderOpen(folder, name);
    if (file == nullptr) {
        statusFail(status, STATUS_DATA_OPEN, openFailed);
    }
    return file;
}

bool dataFileLoadFloats(FILE *file, float *values, size_t count, const char *readFailed,
                        Status *status)
{
    // On a short read values already holds the floats that were there, with non-finite ones not
    // yet replaced.
    if (dataFileReadFloats(file, values, count) < count) {
        return statusFail(status, STATUS_DATA_SHORT, readFailed);
    }
    for (size_t i = 0; i < count; i++) {
        if (!std::isfinite(values[i])) {
            values[i] = 0.0f;
        }
    }
    return true;
}

bool dataFileLoad(const DataFolder *folder, const char *name, float *values, size_t count,
                  const char *openFailed, const char *readFailed, Status *status)
{
    FILE *file = dataFileOpen(folder, name, openFailed, status);
    if (file == nullptr) {
        return false;
    }
    const bool loaded = dataFileLoadFloats(file, values, count, readFailed, status);
    fclose(file);
    return loaded;
}

bool dataFileWriteFloats(FILE *file, const float *values, size_t count)
{
    // Blocks of 256 floats keep the write calls few without a heap buffer.
    unsigned char block[4 * 256];
    size_t done = 0;
    while (done < count) {
        // A count of 600 goes out as 256, 256 and 88.
        const size_t n = count - done < 256 ? count - done : 256;
        for (size_t i = 0; i < n; i++) {
            uint32_t bits;
            memcpy(&bits, &values[done + i], sizeof bits);
            block[4 * i] = (unsigned char)(bits & 0xFF);
            block[4 * i + 1] = (unsigned char)((bits >> 8) & 0xFF);
            block[4 * i + 2] = (unsigned char)((bits >> 16) & 0xFF);
            block[4 * i + 3] = (unsigned char)(bits >> 24);
        }
        if (fwrite(block, 4, n, file) != n) {
            return false;
        }
        done += n;
    }
    return true;
}

bool dataFileWriteAll(const char *path, const float *values, size_t count)
{
    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = dataFileWriteFloats(file, values, count);
    // fclose stands first so that the file is closed even after a failed write; it also flushes
    // buffered data, so a full disk may show only here.
    return fclose(file) == 0 && written;
}

bool dataFileWithin(const float *values, size_t count, float low, float high)
{
    for (size_t i = 0; i < count; i++) {
        // Written as a negated "inside" test because NaN fails both comparisons; "below low or
        // above high" would let it pass.
        if (!(values[i] >= low && values[i] <= high)) {
            return false;
        }
    }
    return true;
}

bool dataFileRefuse(Status *status, const char *name, const char *bound)
{
    char line[STATUS_MESSAGE_BYTES];
    // snprintf cuts a text longer than the buffer, which then loses its newline.
    snprintf(line, sizeof line, "Data file %s holds values out of range (%s)\n", name, bound);
    return statusFail(status, STATUS_DATA_RANGE, line);
}
