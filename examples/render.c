/* render: velmRenderer written on the library, as a program of your own would use it.
 *
 *   render -LS51|-LS714|-BINAURAL inputPcm inputMeta outputPcm
 *
 * The same options and files as velmRenderer, and the same output bytes. Build it against an
 * install with
 *
 *   cc -std=c99 render.c -o render $(pkg-config --cflags --libs velm)
 */
#include <stdio.h>
#include <string.h>

#include <velm/velm.h>

/* The option words, in the order of VelmOutputMode. */
static const char *const OUTPUT_WORDS[] = {"-LS51", "-LS714", "-BINAURAL"};

/* The files hold little-endian words; the library takes them in host order. Returns the whole
 * words read. */
static size_t read_words(FILE *file, int16_t *words, size_t count)
{
    static unsigned char bytes[2 * VELM_API_FRAME_SAMPLES * VELM_API_MAX_TRANSPORT_CHANNELS];
    const size_t got = fread(bytes, 2, count, file);
    for (size_t i = 0; i < got; i++) {
        const long value = bytes[2 * i] | (long)bytes[2 * i + 1] << 8;
        words[i] = (int16_t)(value < 32768 ? value : value - 65536);
    }
    return got;
}

static int write_words(FILE *file, const int16_t *words, size_t count)
{
    static unsigned char bytes[2 * VELM_API_FRAME_SAMPLES * VELM_API_MAX_OUTPUT_CHANNELS];
    for (size_t i = 0; i < count; i++) {
        const unsigned value = (unsigned)(words[i] + 65536) & 0xFFFFu;
        bytes[2 * i] = (unsigned char)(value & 0xFFu);
        bytes[2 * i + 1] = (unsigned char)(value >> 8);
    }
    return fwrite(bytes, 2, count, file) == count;
}

/* One metadata frame: its header first, which gives its size, then the rest. Returns the bytes
 * read; a short or foreign frame is left for the library to name. */
static size_t read_metadata_frame(FILE *file, uint8_t *frame)
{
    size_t got = fread(frame, 1, VELM_API_META_HEADER_BYTES, file);
    const size_t size = velm_meta_frame_bytes(frame, got);
    if (size > got) {
        got += fread(frame + got, 1, size - got, file);
    }
    return got;
}

/* Every whole frame of transport and its metadata through the renderer; returns the failure's
 * message, or NULL. */
static const char *render(VelmRenderer *renderer, FILE *transportFile, FILE *metadataFile,
                          FILE *output, VelmError *error)
{
    /* The first metadata frame says whether the transport is mono or stereo. */
    static uint8_t metadata[VELM_API_META_FRAME_MAX_BYTES];
    static VelmMetaFrame first;
    size_t metadataBytes = read_metadata_frame(metadataFile, metadata);
    if (velm_meta_read(metadata, metadataBytes, &first, error) != VELM_OK) {
        return error->message;
    }
    const size_t transportWords =
        (size_t)(first.transportMode == VELM_TRANSPORT_STEREO ? 2 : 1) * VELM_API_FRAME_SAMPLES;
    const size_t outputWords =
        (size_t)velm_renderer_output_channels(renderer) * VELM_API_FRAME_SAMPLES;

    static int16_t transport[VELM_API_FRAME_SAMPLES * VELM_API_MAX_TRANSPORT_CHANNELS];
    static int16_t samples[VELM_API_FRAME_SAMPLES * VELM_API_MAX_OUTPUT_CHANNELS];
    int firstFrame = 1; /* its metadata already read */
    size_t got;
    while ((got = read_words(transportFile, transport, transportWords)) == transportWords) {
        if (!firstFrame) {
            metadataBytes = read_metadata_frame(metadataFile, metadata);
        }
        firstFrame = 0;
        if (velm_renderer_process(renderer, transport, metadata, metadataBytes, samples, error) !=
            VELM_OK) {
            return error->message;
        }
        if (!write_words(output, samples, outputWords)) {
            return "Output file write failure.\n";
        }
    }
    if (got > 0) {
        puts("Warning, the transport ends in a partial frame: it is left out.");
    }
    /* Samples beyond full scale are saturated, those that are not a number written as 0. */
    VelmOverflow overflow;
    velm_renderer_overflow(renderer, &overflow);
    if (overflow.count > 0) {
        printf("Warning: %lld output samples overflowed (%lld not a number), largest %f\n",
               (long long)overflow.count, (long long)overflow.nanCount, overflow.largest);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    int mode = -1;
    for (int m = 0; argc == 5 && m < 3; m++) {
        if (strcmp(argv[1], OUTPUT_WORDS[m]) == 0) {
            mode = m;
        }
    }
    if (mode < 0) {
        fputs("usage: render -LS51|-LS714|-BINAURAL inputPcm inputMeta outputPcm\n", stdout);
        return 1;
    }

    VelmError error;
    VelmRenderer *renderer = velm_renderer_open(mode, NULL, &error); /* null: default search */
    if (renderer == NULL) {
        fputs(error.message, stderr);
        return 1;
    }
    FILE *transportFile = fopen(argv[2], "rb");
    FILE *metadataFile = NULL;
    FILE *output = NULL;
    const char *failure = NULL;
    if (transportFile == NULL) {
        failure = "Failed to open input pcm file for reading\n";
    } else if ((metadataFile = fopen(argv[3], "rb")) == NULL) {
        failure = "Failed to open input meta file for reading\n";
    } else if ((output = fopen(argv[4], "wb")) == NULL) {
        failure = "Failed to open output pcm file for writing\n";
    } else {
        failure = render(renderer, transportFile, metadataFile, output, &error);
    }
    velm_renderer_close(renderer);
    if (transportFile != NULL) {
        fclose(transportFile);
    }
    if (metadataFile != NULL) {
        fclose(metadataFile);
    }
    /* A write that fails in the stream's buffer (a full disk) shows only here. */
    if (output != NULL && fclose(output) != 0 && failure == NULL) {
        failure = "Output file write failure.\n";
    }
    if (failure != NULL) {
        fputs(failure, stderr);
        return 1;
    }
    return 0;
}
