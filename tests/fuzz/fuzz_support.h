// What the fuzz targets share: the fatal-error path replaced at link time (it records the message
// and jumps back into the target instead of ending the process), checks that abort with a line,
// a fixed-seed generator, and the data files a target writes into its working directory.
#ifndef VELM_TESTS_FUZZ_FUZZ_SUPPORT_H
#define VELM_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Armed by a target around calls that may end in fatalExit; while it is null a fatal error is a
// finding. The message is the one fatalExit was given.
extern jmp_buf *fuzzFatalJump;
extern const char *fuzzFatalMessage;

#define FUZZ_CHECK(condition, ...)                                                        \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                                 \
            fputc('\n', stderr);                                                          \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// xorshift64: the data files are the same on every machine and every run.
struct FuzzRandom {
    uint64_t x;
};
uint64_t fuzzNext(FuzzRandom *random);
float fuzzUniform(FuzzRandom *random);  // [-1, 1)

// Writes count floats as a data file of the working directory.
void fuzzWriteFloats(const char *name, const float *values, size_t count);

// Reads the input as a stream of bytes: the next n bytes, or zeros past its end.
struct FuzzBytes {
    const uint8_t *data;
    size_t size;
    size_t at;
};
uint8_t fuzzByte(FuzzBytes *bytes);
uint16_t fuzzWord(FuzzBytes *bytes);
uint32_t fuzzBits(FuzzBytes *bytes);

#endif
