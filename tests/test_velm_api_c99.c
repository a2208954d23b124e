/* The C interface's header as a C99 program sees it: the types, the enumerations, one call. */
#include <stdio.h>
#include <string.h>

#include "velm/velm.h"

int main(void)
{
    VelmError error;
    VelmAnalyzerConfig config;
    VelmMetaFrame frame;
    VelmOverflow overflow;
    uint8_t bytes[VELM_API_META_FRAME_MAX_BYTES];
    size_t written = 0;
    memset(&config, 0, sizeof config);
    memset(&frame, 0, sizeof frame);
    config.transportMode = VELM_TRANSPORT_STEREO;
    /* The open below must reject this value, returning NULL with VELM_ERROR_ARGUMENT. */
    config.inputFormat = 99;
    if (velm_analyzer_open(&config, &error) != NULL || error.code != VELM_ERROR_ARGUMENT) {
        return 1;
    }
    /* The write runs first because it sets written, which the length read back from the bytes must
       match: 682 for a zeroed frame. */
    if (velm_meta_write(&frame, bytes, sizeof bytes, &written, &error) != VELM_OK ||
        velm_meta_frame_bytes(bytes, written) != written || written != 682) {
        return 1;
    }
    /* Nothing has set overflow yet, so the zero count checked below must come from this call. */
    velm_renderer_overflow(NULL, &overflow);
    printf("%s\n", velm_version());
    return overflow.count == 0 && strlen(velm_version()) > 0 ? 0 : 1;
}
