/* VELM: parametric spatial audio at 48 kHz as a library.
 *
 * The analyzer turns one 20 ms frame of a recording (32 Eigenmike capsules, or first- or
 * second-order ambisonics, optionally with external transport microphones) into one frame of
 * mono or stereo transport samples and one metadata frame; the renderer turns transport and
 * metadata back into 5.1, 7.1.4 or binaural output, frame by frame. Both give exactly the bytes of
 * the velmAnalyzer and velmRenderer programs, which are built on this interface.
 *
 * Conventions:
 * - Samples are 16-bit signed integers in host order, interleaved by channel, 960 sample frames
 *   per 20 ms frame (48 kHz). Ambisonic channels are ACN order with SN3D normalisation.
 * - Metadata frames are the bytes the analyzer writes to its metadata file: 682 bytes with one
 *   direction per band, 1066 with two, each opening with "TORQVELM".
 * - Every call that can fail returns VELM_OK (0) or an error code, and when error is not null
 *   fills it with the code and the message the programs print for the same failure. Nothing in
 *   the library prints, exits or keeps global state.
 * - A handle is used by one thread at a time; handles may be used in parallel, they share only
 *   read-only tables.
 * - Data files (filters, gain tables, HRIRs) are read at open: from the folder given, or, when it
 *   is null, from the working directory and then from the data folder of the library's own
 *   install (share/velm beside its lib folder).
 */
#ifndef VELM_VELM_H
#define VELM_VELM_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELM_BUILDING_LIBRARY) && defined(__GNUC__)
#define VELM_API __attribute__((visibility("default")))
#else
#define VELM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes. */
#define VELM_API_FRAME_SAMPLES 960     /* sample frames per channel and 20 ms frame */
#define VELM_API_MAX_INPUT_CHANNELS 34 /* "-eigenext" with a stereo transport */
#define VELM_API_MAX_TRANSPORT_CHANNELS 2
#define VELM_API_MAX_OUTPUT_CHANNELS 12 /* 7.1.4 */
#define VELM_API_META_FRAME_MAX_BYTES 1066
#define VELM_API_META_HEADER_BYTES 10 /* descriptor and format word: enough to size a frame */
#define VELM_API_SUBFRAMES 4
#define VELM_API_BANDS 24
#define VELM_API_MESSAGE_BYTES 256

/* Status codes. */
typedef enum VelmStatus {
    VELM_OK = 0,
    VELM_ERROR_ARGUMENT = 1,   /* a null pointer, an unknown mode, a value out of its range */
    VELM_ERROR_MEMORY = 2,     /* a buffer could not be reserved */
    VELM_ERROR_DATA_OPEN = 3,  /* a data file is missing or unreadable */
    VELM_ERROR_DATA_SHORT = 4, /* a data file holds fewer values than it must */
    VELM_ERROR_DATA_RANGE = 5, /* a data file holds values its content cannot have */
    VELM_ERROR_METADATA = 6    /* a metadata frame is short or is not a VELM frame */
} VelmStatus;

typedef struct VelmError {
    int code;                             /* a VelmStatus */
    char message[VELM_API_MESSAGE_BYTES]; /* the programs' text, ending in a newline */
} VelmError;

/* Option values (the programs' option words in comments). */
typedef enum VelmTransportMode {
    VELM_TRANSPORT_MONO = 0,  /* "-mono" */
    VELM_TRANSPORT_STEREO = 1 /* "-stereo" */
} VelmTransportMode;

typedef enum VelmDirectionMode {
    VELM_DIRECTIONS_ONE = 0, /* "-1dir" */
    VELM_DIRECTIONS_TWO = 1  /* "-2dir": HOA2 and Eigenmike input; first order falls back */
} VelmDirectionMode;

typedef enum VelmInputFormat {
    VELM_INPUT_EIGEN = 0,    /* "-eigen": 32 capsules */
    VELM_INPUT_EIGENEXT = 1, /* "-eigenext": 32 capsules + 1 or 2 transport channels */
    VELM_INPUT_FOAEXT = 2,   /* "-foaext": 4 FOA channels + 1 or 2 transport channels */
    VELM_INPUT_HOA2EXT = 3,  /* "-hoa2ext": 9 HOA2 channels + 1 or 2 transport channels */
    VELM_INPUT_FOA = 4,      /* "-foa": 4 FOA channels */
    VELM_INPUT_HOA2 = 5      /* "-hoa2": 9 HOA2 channels */
} VelmInputFormat;

typedef enum VelmOutputMode {
    VELM_OUTPUT_LS51 = 0,    /* "-LS51": 6 channels, L R C LFE Ls Rs */
    VELM_OUTPUT_LS714 = 1,   /* "-LS714": 12 channels */
    VELM_OUTPUT_BINAURAL = 2 /* "-BINAURAL": 2 channels, left first */
} VelmOutputMode;

VELM_API const char *velm_version(void); /* the project version, e.g. "1.0.0" */

/* ---- Analyzer ---- */

typedef struct VelmAnalyzer VelmAnalyzer;

typedef struct VelmAnalyzerConfig {
    int transportMode; /* VelmTransportMode */
    int directionMode; /* VelmDirectionMode */
    int inputFormat;   /* VelmInputFormat */
    /* The external transport's description ("-descmeta"), ext formats only; 0 when unknown. */
    int transportDefinition; /* 0..7 */
    int channelAngle;        /* 0..7 */
    int channelDistance;     /* 0..63 */
    const char *dataFolder;  /* null: the default search */
} VelmAnalyzerConfig;

/* Returns the handle, or null with error filled. */
VELM_API VelmAnalyzer *velm_analyzer_open(const VelmAnalyzerConfig *config, VelmError *error);

/* Channels of one input sample frame, and of one transport sample frame. */
VELM_API int velm_analyzer_input_channels(const VelmAnalyzer *analyzer);
VELM_API int velm_analyzer_transport_channels(const VelmAnalyzer *analyzer);
/* Directions per band in effect (1 when two were asked of first-order input), and the bytes of
 * each metadata frame (682 or 1066). */
VELM_API int velm_analyzer_directions(const VelmAnalyzer *analyzer);
VELM_API int velm_analyzer_metadata_bytes(const VelmAnalyzer *analyzer);

/* One frame: 960 x input channels samples in, 960 x transport channels samples and one metadata
 * frame (velm_analyzer_metadata_bytes bytes) out. */
VELM_API int velm_analyzer_process(VelmAnalyzer *analyzer, const int16_t *input, int16_t *transport,
                                   uint8_t *metadata, VelmError *error);

/* Releases the handle; a null handle is left alone. */
VELM_API void velm_analyzer_close(VelmAnalyzer *analyzer);

/* ---- Renderer ---- */

typedef struct VelmRenderer VelmRenderer;

typedef struct VelmOverflow {
    int64_t count;    /* output samples saturated or not a number, since open */
    int64_t nanCount; /* of count: not a number (written as 0) */
    float largest;    /* largest magnitude reached at or beyond full scale, 1.0 = 32767 */
} VelmOverflow;

/* Reads and checks every data file of the mode. The transport layout (mono or stereo) is taken
 * from the first metadata frame processed, as the program takes it from the file's first frame. */
VELM_API VelmRenderer *velm_renderer_open(int outputMode, const char *dataFolder, VelmError *error);

/* Channels of one output sample frame (6, 12 or 2; 5.1 and 7.1.4 carry a silent LFE). */
VELM_API int velm_renderer_output_channels(const VelmRenderer *renderer);

/* One frame: one metadata frame (metadataBytes bytes available at metadata; the frame's own size
 * is read from its format word) and 960 x transport channels samples in (the channel count of the
 * first frame's transport bit), 960 x output channels samples out. */
VELM_API int velm_renderer_process(VelmRenderer *renderer, const int16_t *transport,
                                   const uint8_t *metadata, size_t metadataBytes, int16_t *output,
                                   VelmError *error);

VELM_API void velm_renderer_overflow(const VelmRenderer *renderer, VelmOverflow *overflow);

/* Releases the handle; a null handle is left alone. */
VELM_API void velm_renderer_close(VelmRenderer *renderer);

/* ---- Metadata frames ---- */

/* One metadata frame decoded. Arrays are [direction][subframe][band] and [subframe][band];
 * directions in degrees (azimuth -180..180 counter-clockwise from the front, elevation -90..90),
 * ratios and coherences 0..1. The second direction is used only when directionMode is 1. */
typedef struct VelmMetaFrame {
    int directionMode;       /* VelmDirectionMode */
    int transportMode;       /* VelmTransportMode */
    int sourceKind;          /* 0..3 */
    int transportDefinition; /* 0..7 */
    int channelAngle;        /* 0..7 */
    int channelDistance;     /* 0..63 */
    int layoutCode;          /* 0..7 */
    float azimuth[2][VELM_API_SUBFRAMES][VELM_API_BANDS];
    float elevation[2][VELM_API_SUBFRAMES][VELM_API_BANDS];
    float directToTotal[2][VELM_API_SUBFRAMES][VELM_API_BANDS];
    float spreadCoherence[2][VELM_API_SUBFRAMES][VELM_API_BANDS];
    float diffuseToTotal[VELM_API_SUBFRAMES][VELM_API_BANDS];
    float surroundCoherence[VELM_API_SUBFRAMES][VELM_API_BANDS];
    float remainderToTotal[VELM_API_SUBFRAMES][VELM_API_BANDS];
} VelmMetaFrame;

/* The size of the frame that begins at bytes (at least VELM_API_META_HEADER_BYTES of them), 682
 * or 1066; 0 when they do not begin a VELM frame. */
VELM_API size_t velm_meta_frame_bytes(const uint8_t *bytes, size_t byteCount);

/* Decodes the frame that begins at bytes into frame, as the renderer decodes it. */
VELM_API int velm_meta_read(const uint8_t *bytes, size_t byteCount, VelmMetaFrame *frame,
                            VelmError *error);

/* Quantises frame into the bytes of one metadata frame as the analyzer quantises its estimates
 * (directions to the nearest point of the direction code, ratios and coherences to bytes of
 * value / 255, each clamped to its range; not a number is taken as 0). As in the analyzer's
 * frames, the direct-to-total bytes and the diffuse-to-total byte of a band add up to 255 (the
 * diffuse share takes the difference); direct-to-total ratios whose bytes add up to more than 255
 * give VELM_ERROR_ARGUMENT. capacity is the room at bytes; *frameBytes receives the frame's
 * size. */
VELM_API int velm_meta_write(const VelmMetaFrame *frame, uint8_t *bytes, size_t capacity,
                             size_t *frameBytes, VelmError *error);

#ifdef __cplusplus
}
#endif

#endif
