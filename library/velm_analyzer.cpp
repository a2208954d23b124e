// The analyzer handle of the C interface: the program's state and its frame call, with the
// samples and the metadata frame in the caller's memory instead of files.
#include <cstdlib>
#include <cstring>

#include "analyzer.h"
#include "api_error.h"
#include "velm/velm.h"

// Checks a caller's configuration, builds one heap-held analyzer state from it and then runs that
// state one frame per call. Opening settles the channel and direction counts before analyzerSetup
// sees the state, and the size queries and the sample copies of velm_analyzer_process rest on
// those counts. The public format values are used directly as internal ones, so the asserts here
// tie the two sets together.
static_assert(VELM_API_MAX_INPUT_CHANNELS == ANALYZER_MAX_INPUT_CHANNELS, "input channels");
// Callers size their buffers by the public constant while the copies below use the internal one;
// if they differed, memcpy would run past the caller's memory or leave part of a frame out.
static_assert(VELM_API_FRAME_SAMPLES == VELM_FRAME_SAMPLES, "frame length");
static_assert((int)VELM_INPUT_HOA2 == (int)FORMAT_HOA2 &&
                  (int)VELM_INPUT_FOAEXT == (int)FORMAT_FOAEXT,
              "input formats");

// The three description bytes sit beside the state because analyzerProcessFrame takes them as
// arguments with each frame.
struct VelmAnalyzer {
    AnalyzerState state;  // zero-filled at open, as the program's
    uint8_t transportDefinition;
    uint8_t channelAngle;
    uint8_t channelDistance;
};

// Channels an input sample frame has before any external transport channels, by InputFormat.
static const int16_t CHANNELS_BEFORE_TRANSPORT[] = {32, 32, 4, 9, 4, 9};

// Decides both whether transport channels are added to the input and whether the caller's
// transport description is kept.
static bool isExt(int format)
{
    return format == FORMAT_EIGENEXT || format == FORMAT_FOAEXT || format == FORMAT_HOA2EXT;
}

// The usage lines of the program name what each option takes.
static int checkConfig(const VelmAnalyzerConfig *config, VelmError *error)
{
    if (config == nullptr) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "No analyzer configuration given\n");
    }
    if (config->transportMode != VELM_TRANSPORT_MONO &&
        config->transportMode != VELM_TRANSPORT_STEREO) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "Valid transport modes are -mono and -stereo\n");
    }
    if (config->directionMode != VELM_DIRECTIONS_ONE &&
        config->directionMode != VELM_DIRECTIONS_TWO) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "Valid direction modes are -1dir and -2dir\n");
    }
    // Beyond refusing unknown formats, this keeps the value a valid index into the six entries of
    // CHANNELS_BEFORE_TRANSPORT.
    if (config->inputFormat < VELM_INPUT_EIGEN || config->inputFormat > VELM_INPUT_HOA2) {
        return apiFail(error, VELM_ERROR_ARGUMENT,
                       "Valid input formats are -eigen, -eigenext, -foa, -foaext, -hoa2, and "
                       "-hoa2ext\n");
    }
    // Checked for every format, even those that ignore the description: plain -foa with
    // channelAngle 8 is refused too. The limits also make the later casts to uint8_t lossless.
    if (config->transportDefinition < 0 || config->transportDefinition > 7 ||
        config->channelAngle < 0 || config->channelAngle > 7 || config->channelDistance < 0 ||
        config->channelDistance > 63) {
        return apiFail(
            error, VELM_ERROR_ARGUMENT,
            "Invalid -descmeta values: transportDefinition and channelAngle take 0 to 7, "
            "channelDistance 0 to 63\n");
    }
    return VELM_OK;
}

VelmAnalyzer *velm_analyzer_open(const VelmAnalyzerConfig *config, VelmError *error)
{
    // checkConfig has already filled error, so only the null handle is left to return.
    if (checkConfig(config, error) != VELM_OK) {
        return nullptr;
    }
    DataFolder folder;
    if (!dataFolderOfLibrary(&folder, config->dataFolder)) {
        apiFail(error, VELM_ERROR_ARGUMENT, "Data folder name is empty or too long\n");
        return nullptr;
    }
    VelmAnalyzer *analyzer = (VelmAnalyzer *)calloc(1, sizeof(VelmAnalyzer));
    if (analyzer == nullptr) {
        apiFail(error, VELM_ERROR_MEMORY, "Failed to reserve analyzer memory.\n");
        return nullptr;
    }
    AnalyzerState *state = &analyzer->state;
    const int format = config->inputFormat;
    state->inputFormat = format;
    state->transportMode = config->transportMode;
    // The mode value is one less than the channel count: mono 0 gives 1, stereo 1 gives 2.
    state->numTransportChannels = (int16_t)(config->transportMode + 1);
    // Needs numTransportChannels set first. Stereo -hoa2ext gives 9 + 2 = 11, stereo -eigenext 32
    // + 2 = 34, the largest input; plain -hoa2 stays at 9 whatever the transport mode.
    state->numInputChannels = (int16_t)(CHANNELS_BEFORE_TRANSPORT[format] +
                                        (isExt(format) ? state->numTransportChannels : 0));
    // First-order input carries one direction per band: the program warns, the library only
    // says so through velm_analyzer_directions.
    const bool firstOrder = format == FORMAT_FOA || format == FORMAT_FOAEXT;
    state->twoDirections = config->directionMode == VELM_DIRECTIONS_TWO && !firstOrder ? 1 : 0;
    state->numDirections = (int16_t)(state->twoDirections + 1);
    // For the other formats the description stays 0 from calloc, and whatever the caller passed is
    // dropped.
    if (isExt(format)) {
        analyzer->transportDefinition = (uint8_t)config->transportDefinition;
        analyzer->channelAngle = (uint8_t)config->channelAngle;
        analyzer->channelDistance = (uint8_t)config->channelDistance;
    }
    Status status;
    // A failed setup goes through the same close as a working handle, so analyzerRelease must
    // accept a partly set-up state. The zero fill from calloc comes before setup for that reason
    // as well.
    if (!analyzerSetup(state, &folder, &status)) {
        apiError(error, &status);
        velm_analyzer_close(analyzer);
        return nullptr;
    }
    apiOk(error);
    return analyzer;
}

int velm_analyzer_input_channels(const VelmAnalyzer *analyzer)
{
    return analyzer == nullptr ? 0 : analyzer->state.numInputChannels;
}

int velm_analyzer_transport_channels(const VelmAnalyzer *analyzer)
{
    return analyzer == nullptr ? 0 : analyzer->state.numTransportChannels;
}

int velm_analyzer_directions(const VelmAnalyzer *analyzer)
{
    return analyzer == nullptr ? 0 : analyzer->state.numDirections;
}

int velm_analyzer_metadata_bytes(const VelmAnalyzer *analyzer)
{
    if (analyzer == nullptr) {
        return 0;
    }
    return analyzer->state.twoDirections == 1 ? META_FRAME_BYTES_TWO_DIRECTIONS
                                              : META_FRAME_BYTES_ONE_DIRECTION;
}

int velm_analyzer_process(VelmAnalyzer *analyzer, const int16_t *input, int16_t *transport,
                          uint8_t *metadata, VelmError *error)
{
    if (analyzer == nullptr || input == nullptr || transport == nullptr || metadata == nullptr) {
        return apiFail(error, VELM_ERROR_ARGUMENT, "A null analyzer, sample or metadata pointer\n");
    }
    AnalyzerState *state = &analyzer->state;
    // The caller's buffer must hold the full frame, since no length is passed: stereo -foaext
    // reads 6 x 960 samples, 11520 bytes.
    memcpy(state->pcmInBuffer, input,
           (size_t)state->numInputChannels * VELM_FRAME_SAMPLES * sizeof(int16_t));
    analyzerProcessFrame(state, analyzer->transportDefinition, analyzer->channelAngle,
                         analyzer->channelDistance);
    memcpy(transport, state->pcmOutBuffer,
           (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES * sizeof(int16_t));
    // No capacity is passed either; metadata must have room for velm_analyzer_metadata_bytes
    // bytes.
    metaFrameToBytes(&state->metaFrame, metadata);
    return apiOk(error);
}

void velm_analyzer_close(VelmAnalyzer *analyzer)
{
    if (analyzer == nullptr) {
        return;
    }
    // The state is embedded in the handle, so what it holds must be released before the handle's
    // own memory goes.
    analyzerRelease(&analyzer->state);
    free(analyzer);
}
