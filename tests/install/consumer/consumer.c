/* One frame of first-order silence through an analyzer and a binaural renderer opened with the
 * default data search, and one metadata frame written and read back: what a host embedding the
 * library does first. Prints the library's version; exits 1 when a call fails or the silence
 * does not stay silent. */
#include <stdio.h>
#include <string.h>

#include <velm/velm.h>

static int16_t input[VELM_API_FRAME_SAMPLES * 4];
static int16_t transport[VELM_API_FRAME_SAMPLES * VELM_API_MAX_TRANSPORT_CHANNELS];
static int16_t output[VELM_API_FRAME_SAMPLES * VELM_API_MAX_OUTPUT_CHANNELS];
static uint8_t metadata[VELM_API_META_FRAME_MAX_BYTES];
static uint8_t rewritten[VELM_API_META_FRAME_MAX_BYTES];
static VelmMetaFrame frame;

static int fail(const VelmError *error)
{
    fputs(error->message, stderr);
    return 1;
}

int main(void)
{
    VelmError error;
    const VelmAnalyzerConfig config = {
        VELM_TRANSPORT_MONO, VELM_DIRECTIONS_ONE, VELM_INPUT_FOA, 0, 0, 0, NULL};
    VelmAnalyzer *analyzer = velm_analyzer_open(&config, &error);
    if (analyzer == NULL) {
        return fail(&error);
    }
    VelmRenderer *renderer = velm_renderer_open(VELM_OUTPUT_BINAURAL, NULL, &error);
    if (renderer == NULL) {
        return fail(&error);
    }
    const size_t bytes = (size_t)velm_analyzer_metadata_bytes(analyzer);
    size_t written = 0;
    if (velm_analyzer_process(analyzer, input, transport, metadata, &error) != VELM_OK ||
        velm_meta_read(metadata, bytes, &frame, &error) != VELM_OK ||
        velm_meta_write(&frame, rewritten, sizeof rewritten, &written, &error) != VELM_OK ||
        velm_renderer_process(renderer, transport, metadata, bytes, output, &error) != VELM_OK) {
        return fail(&error);
    }
    int silent = written == bytes && memcmp(metadata, rewritten, bytes) == 0;
    for (int i = 0; i < VELM_API_FRAME_SAMPLES * velm_renderer_output_channels(renderer); i++) {
        silent = silent && output[i] == 0;
    }
    velm_renderer_close(renderer);
    velm_analyzer_close(analyzer);
    printf("velm %s\n", velm_version());
    if (!silent) {
        fputs("silence did not stay silent, or its metadata frame did not read back\n", stderr);
        return 1;
    }
    return 0;
}
