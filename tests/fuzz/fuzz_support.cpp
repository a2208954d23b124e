// The link-time replacement of fatalExit, and the helpers of fuzz_support.h.
#include "fuzz_support.h"

#include <cstring>

#include "data_file.h"
#include "fatal.h"

// Turns a fatal error inside an armed call into a jump back to the target, and supplies the shared
// number generator, the float file writer and the reader that cuts fuzz input into little-endian
// values.
jmp_buf *fuzzFatalJump = nullptr;
const char *fuzzFatalMessage = nullptr;

void fatalExit(const char *message)
{
    if (fuzzFatalJump == nullptr) {
        fprintf(stderr, "fatal error outside an armed call: %s", message);
        abort();
    }
    fuzzFatalMessage = message;
    jmp_buf *jump = fuzzFatalJump;
    // Disarmed before the jump, so each arming covers one fatal error; another without re-arming
    // aborts above.
    fuzzFatalJump = nullptr;
    longjmp(*jump, 1);
}

uint64_t fuzzNext(FuzzRandom *random)
{
    // A zero state would stay zero forever, so x must start nonzero.
    random->x ^= random->x << 13;
    random->x ^= random->x >> 7;
    random->x ^= random->x << 17;
    return random->x;
}

float fuzzUniform(FuzzRandom *random)
{
    // The top 24 bits, exactly representable: [0, 2^24) / 2^23 - 1.
    return (float)(fuzzNext(random) >> 40) / 8388608.0f - 1.0f;
}

void fuzzWriteFloats(const char *name, const float *values, size_t count)
{
    FILE *file = fopen(name, "wb");
    FUZZ_CHECK(file != nullptr, "cannot create %s in the working directory", name);
    FUZZ_CHECK(dataFileWriteFloats(file, values, count), "cannot write %s", name);
    FUZZ_CHECK(fclose(file) == 0, "cannot write %s", name);
}

uint8_t fuzzByte(FuzzBytes *bytes)
{
    return bytes->at < bytes->size ? bytes->data[bytes->at++] : 0;
}

uint16_t fuzzWord(FuzzBytes *bytes)
{
    // Read in its own statement because | leaves operand order open: bytes 0x34, 0x12 give 0x1234.
    const uint16_t low = fuzzByte(bytes);
    return (uint16_t)(low | (uint16_t)(fuzzByte(bytes) << 8));
}

uint32_t fuzzBits(FuzzBytes *bytes)
{
    const uint32_t low = fuzzWord(bytes);
    return low | ((uint32_t)fuzzWord(bytes) << 16);
}
