// The metadata reader on any bytes, read through a pipe as the renderer may be given them: the
// header, then frames until the reader stops. Every frame read must hold the values at their
// places in the bytes, and the stop must come with the message that an independent reading of
// the layout predicts, after the predicted number of frames.
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "meta_format.h"

namespace
{

const char INITIAL[] = "Failed to read initial meta\n";
const char FOREIGN[] = "Input format is not TORQVELM\n";
const char DESCRIPTIVE[] = "Failed to read descriptive meta\n";
const char DIRECTIONAL[] = "Failed to read directional meta\n";
const char COMMON[] = "Failed to read common spatial meta\n";

// Frame layout: 10 header bytes, then 4 subframe blocks of 168 (one direction) or 264 bytes, each
// 96 bytes per direction (48 code bytes, 24 ratio, 24 coherence) and 72 common bytes.
int blockBytes(bool two)
{
    return two ? 264 : 168;
}

// The message the reader must stop with, and how many frames it reads before.
const char *expectedStop(const uint8_t *data, size_t size, int *frames)
{
    *frames = 0;
    if (size < 8) {
        return INITIAL;
    }
    if (memcmp(data, "TORQVELM", 8) != 0) {
        return FOREIGN;
    }
    if (size < 10) {
        return INITIAL;
    }
    size_t at = 0;
    for (;;) {
        const size_t left = size - at;
        if (left < 8) {
            return DESCRIPTIVE;
        }
        if (memcmp(data + at, "TORQVELM", 8) != 0) {
            return FOREIGN;
        }
        if (left < 10) {
            return DESCRIPTIVE;
        }
        const bool two = (data[at + 9] & 0x80) != 0;
        const size_t body = 4 * (size_t)blockBytes(two);
        if (left - 10 < body) {
            const size_t inBlock = (left - 10) % (size_t)blockBytes(two);
            return inBlock < (two ? 192u : 96u) ? DIRECTIONAL : COMMON;
        }
        at += 10 + body;
        ++*frames;
    }
}

struct Decoded {
    float azimuth[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float elevation[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float directToTotal[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float spreadCoherence[2][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float diffuseToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float remainderToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    float surroundCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];
};

// The descriptive fields of a format word, unpacked by its bit table.
void expectWord(const VelmDescriptiveMeta *d, uint16_t word)
{
    const int kind = (word >> 12) & 3;
    FUZZ_CHECK(d->directionMode == (word >> 15), "directionMode of word %04x", word);
    FUZZ_CHECK(d->transportMode == ((word >> 14) & 1), "transportMode of word %04x", word);
    FUZZ_CHECK(d->sourceKind == kind, "sourceKind of word %04x", word);
    FUZZ_CHECK(d->transportDefinition == (kind == 2 ? 0 : (word >> 9) & 7), "word %04x", word);
    FUZZ_CHECK(d->channelAngle == (kind == 2 ? 0 : (word >> 6) & 7), "word %04x", word);
    FUZZ_CHECK(d->channelDistance == (kind < 2 ? word & 63 : 0), "word %04x", word);
    FUZZ_CHECK(d->layoutCode == (kind == 2 ? (word >> 9) & 7 : 0), "word %04x", word);
}

// Frame values against the bytes at frame start f; direction 1 must be unchanged in a
// one-direction frame.
void expectFrame(const uint8_t *f, const VelmMetadataFrame *frame, const Decoded *decoded,
                 const Decoded *before, const SphereGrid *grid)
{
    const uint16_t word = (uint16_t)(f[8] | (f[9] << 8));
    FUZZ_CHECK(memcmp(frame->descriptive.formatDescriptor, f, 8) == 0, "descriptor");
    expectWord(&frame->descriptive, word);
    const bool two = (word >> 15) != 0;
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        const uint8_t *block = f + 10 + sf * blockBytes(two);
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            for (int d = 0; d < (two ? 2 : 1); d++) {
                const uint8_t *own = block + 96 * d;
                const uint16_t code = (uint16_t)(own[2 * b] | (own[2 * b + 1] << 8));
                const VelmDirectionalMeta *dir = &frame->directional[d];
                FUZZ_CHECK(dir->directionIndex[sf][b] == code, "code sf %d b %d", sf, b);
                FUZZ_CHECK(dir->directToTotalRatio[sf][b] == own[48 + b], "ratio");
                FUZZ_CHECK(dir->spreadCoherence[sf][b] == own[72 + b], "coherence");
                float e, a;
                indexToDirection(code, grid, &e, &a);
                FUZZ_CHECK(decoded->elevation[d][sf][b] == e && decoded->azimuth[d][sf][b] == a,
                           "decoded direction of code %u", code);
                FUZZ_CHECK(e >= -90.0f && e <= 90.0f && a >= -180.0f && a < 180.0f,
                           "code %u decodes to (%g, %g)", code, e, a);
                FUZZ_CHECK(decoded->directToTotal[d][sf][b] == (float)own[48 + b] / 255.0f, "r");
                FUZZ_CHECK(decoded->spreadCoherence[d][sf][b] == (float)own[72 + b] / 255.0f, "c");
            }
            const uint8_t *common = block + (two ? 192 : 96);
            FUZZ_CHECK(frame->common.diffuseToTotalRatio[sf][b] == common[b], "diffuse");
            FUZZ_CHECK(frame->common.surroundCoherence[sf][b] == common[24 + b], "surround");
            FUZZ_CHECK(frame->common.remainderToTotalRatio[sf][b] == common[48 + b], "remainder");
            FUZZ_CHECK(decoded->diffuseToTotal[sf][b] == (float)common[b] / 255.0f, "diffuse");
            FUZZ_CHECK(decoded->surroundCoherence[sf][b] == (float)common[24 + b] / 255.0f, "s");
            FUZZ_CHECK(decoded->remainderToTotal[sf][b] == (float)common[48 + b] / 255.0f, "r");
        }
    }
    if (!two) {
        FUZZ_CHECK(
            memcmp(decoded->azimuth[1], before->azimuth[1], sizeof decoded->azimuth[1]) == 0 &&
                memcmp(decoded->directToTotal[1], before->directToTotal[1],
                       sizeof decoded->directToTotal[1]) == 0,
            "a one-direction frame changed the second direction");
    }
}

// Everything the reader works on, kept outside the jump's reach.
struct Run {
    SphereGrid grid;
    VelmMetaReader reader;
    VelmMetadataFrame frame;
    Decoded decoded;
    Decoded before;
    VelmMetaDecodeTargets targets;
    int framesRead;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes must fit in the pipe's buffer, since they are written before anything is read.
    if (size > 60000) {
        return 0;
    }
    int ends[2];
    FUZZ_CHECK(pipe(ends) == 0, "pipe");
    FUZZ_CHECK(size == 0 || write(ends[1], data, size) == (ssize_t)size, "pipe write");
    close(ends[1]);

    static Run run;  // static: the jump back must find it as it was left
    memset(&run, 0, sizeof run);
    sphereGridBuild(&run.grid);
    run.reader.stream = fdopen(ends[0], "rb");
    FUZZ_CHECK(run.reader.stream != nullptr, "fdopen");
    run.targets = {run.decoded.azimuth,          run.decoded.elevation,
                   run.decoded.directToTotal,    run.decoded.spreadCoherence,
                   run.decoded.diffuseToTotal,   run.decoded.remainderToTotal,
                   run.decoded.surroundCoherence};
    // The second direction starts at a value no decoding gives, so a change shows.
    for (float *p = &run.decoded.azimuth[1][0][0]; p < &run.decoded.elevation[0][0][0]; p++) {
        *p = -1000.0f;
    }
    for (float *p = &run.decoded.directToTotal[1][0][0]; p < &run.decoded.spreadCoherence[0][0][0];
         p++) {
        *p = -1000.0f;
    }

    jmp_buf jump;
    fuzzFatalMessage = nullptr;
    fuzzFatalJump = &jump;
    if (setjmp(jump) == 0) {
        metaReadHeader(&run.reader, &run.frame.descriptive);
        FUZZ_CHECK(size >= 10, "a header of %zu bytes was accepted", size);
        expectWord(&run.frame.descriptive, (uint16_t)(data[8] | (data[9] << 8)));
        size_t at = 0;
        for (;;) {
            run.before = run.decoded;
            fuzzFatalJump = &jump;
            metaReadFrameDecoded(&run.reader, &run.frame, &run.grid, &run.targets);
            FUZZ_CHECK(at + 10 <= size, "a frame past the end was accepted");
            const size_t length = 10 + 4 * (size_t)blockBytes((data[at + 9] & 0x80) != 0);
            FUZZ_CHECK(at + length <= size, "a frame cut short was accepted");
            expectFrame(data + at, &run.frame, &run.decoded, &run.before, &run.grid);
            at += length;
            run.framesRead++;
        }
    }
    fuzzFatalJump = nullptr;
    fclose(run.reader.stream);

    int frames = 0;
    const char *expected = expectedStop(data, size, &frames);
    FUZZ_CHECK(fuzzFatalMessage != nullptr && strcmp(fuzzFatalMessage, expected) == 0,
               "stopped with \"%s\", expected \"%s\"", fuzzFatalMessage, expected);
    FUZZ_CHECK(run.framesRead == frames, "%d frames read, %d expected", run.framesRead, frames);
    return 0;
}
