// velmAnalyzer: command line, file opening and the frame loop (read, the frame call, write).
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analyzer.h"
#include "fatal.h"
#include "file_guard.h"
#include "message_stream.h"
#include "pcm.h"
#include "program_info.h"
#include "progress.h"
#include "simd.h"
#include "stream_buffer.h"

// The usage text, as fourteen strings; the first holds the banner and the blank line after it.
static const char *const USAGE_LINES[] = {
    "VELM analyzer\n\n",
    "velmAnalyzer transportMode directionMode inputFormat (descMeta) inputFile outputPcmFile "
    "outputMetadataFile\n",
    "Valid transport modes are -mono and -stereo\n",
    "Valid direction modes are -1dir and -2dir\n",
    "Valid input formats are -eigen, -eigenext, -foa, -foaext, -hoa2, and -hoa2ext\n",
    "For \"ext\" input formats, (descMeta) can optionally be used to give transport description "
    "for external mics. This is given as -descmeta transportDefinition channelAngle "
    "channelDistance\n",
    "Input file is 48 kHz LEI signed 16-bit PCM with interleaved channels.\n",
    "For -eigen, this is 32 channels of Eigenmike input processed with the provided script.\n",
    "For -eigenext, this is 32 channels of Eigenmike input and 1 or 2 channels of transport "
    "signal.\n",
    "For -foa, this is 4 FOA channels (ACN order SN3D).\n",
    "For -foaext, this is 4 FOA channels (ACN order SN3D), and 1 or 2 channels of transport "
    "signal.\n",
    "For -hoa2, this is 9 HOA2 channels (ACN order SN3D).\n",
    "For -hoa2ext, this is 9 HOA2 channels (ACN order SN3D), and 1 or 2 channels of transport "
    "signal.\n",
    "Check Readme.txt for more information.\n",
};

// The state is released first: memory checkers that run at exit would report it and could end
// the process before the usage text leaves its buffer.
static void printUsage()
{
    for (const char *line : USAGE_LINES) {
        fputs(line, stdout);
    }
}

static void printUsageAndExit(AnalyzerState *state)
{
    free(state);
    printUsage();
    exit(1);
}

// Base-2 integer in the manner of strtol(text, nullptr, 2), written out because newer C
// libraries also accept a "0b" prefix in base 2 (which would make "0b101" 5 instead of 0):
// leading isspace characters, an optional sign, then the longest run of 0s and 1s; no digits
// give 0, and values beyond long saturate to LONG_MAX or LONG_MIN as strtol does.
static long parseBase2(const char *text)
{
    const unsigned char *p = (const unsigned char *)text;
    while (isspace(*p)) {
        p++;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // Accumulate the magnitude, stopping at the first digit that would pass the limit.
    const unsigned long limit = negative ? (unsigned long)LONG_MAX + 1UL : (unsigned long)LONG_MAX;
    unsigned long magnitude = 0;
    bool overflow = false;
    for (; *p == '0' || *p == '1'; p++) {
        const unsigned long digit = (unsigned long)(*p - '0');
        if (magnitude > (limit - digit) / 2) {
            overflow = true;
        } else {
            magnitude = magnitude * 2 + digit;
        }
    }
    if (overflow) {
        return negative ? LONG_MIN : LONG_MAX;
    }
    if (negative) {
        // -magnitude, formed in unsigned arithmetic so that LONG_MIN is reachable.
        return magnitude == 0 ? 0 : -(long)(magnitude - 1) - 1;
    }
    return (long)magnitude;
}

// Low 8 bits of the value, two's complement for negatives, as a cast of strtol's result would.
static uint8_t lowByte(long value)
{
    return (uint8_t)((unsigned long)value & 0xFFUL);
}

struct FormatWord {
    const char *option;
    int32_t format;
    int16_t channelsBeforeTransport;  // plus numTransportChannels for the ext formats
    bool ext;
};

static const FormatWord FORMAT_WORDS[] = {
    {"-eigen", FORMAT_EIGEN, 32, false}, {"-eigenext", FORMAT_EIGENEXT, 32, true},
    {"-foaext", FORMAT_FOAEXT, 4, true}, {"-hoa2ext", FORMAT_HOA2EXT, 9, true},
    {"-foa", FORMAT_FOA, 4, false},      {"-hoa2", FORMAT_HOA2, 9, false},
};

static bool endsInWav(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot != nullptr && strcmp(dot, ".wav") == 0;
}

// What the command line gives besides the state's configuration.
struct CommandLine {
    const char *inputName;
    const char *pcmName;
    const char *metaName;
    uint8_t transportDefinition;  // the "-descmeta" values, 0 without them
    uint8_t channelAngle;
    uint8_t channelDistance;
};

// The configuration fields of state and the rest into line; a command line that fits no usage
// ends the run with the usage text.
static void parseCommandLine(AnalyzerState *state, int argc, char **argv, CommandLine *line)
{
    const int argumentCount = argc - 1;
    if (argumentCount < 6) {
        printUsageAndExit(state);
    }
    if (strcmp(argv[1], "-mono") == 0) {
        state->transportMode = 0;
        state->numTransportChannels = 1;
    } else if (strcmp(argv[1], "-stereo") == 0) {
        state->transportMode = 1;
        state->numTransportChannels = 2;
    } else {
        printUsageAndExit(state);
    }
    if (strcmp(argv[2], "-1dir") == 0) {
        state->twoDirections = 0;
        state->numDirections = 1;
    } else if (strcmp(argv[2], "-2dir") == 0) {
        state->twoDirections = 1;
        state->numDirections = 2;
    } else {
        printUsageAndExit(state);
    }
    const FormatWord *word = nullptr;
    for (const FormatWord &candidate : FORMAT_WORDS) {
        if (strcmp(argv[3], candidate.option) == 0) {
            word = &candidate;
            break;
        }
    }
    if (word == nullptr) {
        printUsageAndExit(state);
    }
    state->inputFormat = word->format;
    state->numInputChannels =
        (int16_t)(word->channelsBeforeTransport + (word->ext ? state->numTransportChannels : 0));

    int firstFileArgument = 4;
    if (word->ext) {
        if (strcmp(argv[4], "-descmeta") == 0) {
            if (argumentCount != 10) {
                printUsageAndExit(state);
            }
            const long definitionValue = parseBase2(argv[5]);
            const long angleValue = parseBase2(argv[6]);
            const long distanceValue = parseBase2(argv[7]);
            firstFileArgument = 8;
            // Values wider than their fields of the format word (3, 3 and 6 bits) would spill
            // into the neighbouring fields and corrupt the word, and taking only their low bits
            // would silently store another value than the one given: refuse them (negative
            // ones too) before any file is opened.
            if (definitionValue < 0 || definitionValue > 7 || angleValue < 0 || angleValue > 7 ||
                distanceValue < 0 || distanceValue > 63) {
                fatalExit(
                    "Invalid -descmeta values: transportDefinition and channelAngle take 0 to 7, "
                    "channelDistance 0 to 63\n");
            }
            line->transportDefinition = lowByte(definitionValue);
            line->channelAngle = lowByte(angleValue);
            line->channelDistance = lowByte(distanceValue);
        } else if (argumentCount != 6) {
            printUsageAndExit(state);
        }
    }
    line->inputName = argv[firstFileArgument];
    line->pcmName = argv[firstFileArgument + 1];
    line->metaName = argv[firstFileArgument + 2];
}

// The warnings about the options, after the configuration has been read.
static void warnAboutOptions(AnalyzerState *state, const char *inputName)
{
    if (state->twoDirections == 1 &&
        (state->inputFormat == FORMAT_FOA || state->inputFormat == FORMAT_FOAEXT)) {
        fputs("Warning!\n", messageStream());
        fputs(
            "2 direction analysis requires HOA2 or Eigenmike input. Changing to 1 direction "
            "analysis.\n",
            messageStream());
        state->twoDirections = 0;
        state->numDirections = 1;
    }
    if (endsInWav(inputName)) {
        fputs("Warning!\n", messageStream());
        fputs(
            "Wave file extension detected. Please ensure that you are using a converted PCM file "
            "as input.\n",
            messageStream());
    }
}

// The streams, each with a buffer of its own (streamBuffers: input, transport, metadata), which
// the caller releases after closing them.
static void openStreams(AnalyzerState *state, const CommandLine *line, char **streamBuffers)
{
    const char *inputName = line->inputName;
    const char *pcmName = line->pcmName;
    const char *metaName = line->metaName;
    state->pcmIn = fopen(inputName, "rb");
    if (state->pcmIn == nullptr) {
        fatalExit("Failed to open input file for reading\n");
    }
    streamBuffers[0] = streamBufferAttach(state->pcmIn);
    // Nothing is created or truncated while an output names the input or the other output; a
    // new file that both names reach ("x" and "./x") shows only once the first one exists.
    fileGuardRefuseSameAsStream(pcmName, state->pcmIn, FILE_GUARD_SAME_AS_INPUT);
    fileGuardRefuseSameAsStream(metaName, state->pcmIn, FILE_GUARD_SAME_AS_INPUT);
    fileGuardRefuseSamePaths(pcmName, metaName, FILE_GUARD_SAME_OUTPUTS);
    state->pcmOut = fopen(pcmName, "wb");
    if (state->pcmOut == nullptr) {
        fatalExit("Failed to open output pcm file for writing\n");
    }
    streamBuffers[1] = streamBufferAttach(state->pcmOut);
    fileGuardRefuseSameAsStream(metaName, state->pcmOut, FILE_GUARD_SAME_OUTPUTS);
    state->metaOut = fopen(metaName, "wb");
    if (state->metaOut == nullptr) {
        fatalExit("Failed to open output metadata file for writing\n");
    }
    streamBuffers[2] = streamBufferAttach(state->metaOut);
}

// Every whole frame of the input through the analysis, the outputs written frame by frame.
static void runFrames(AnalyzerState *state, const CommandLine *line)
{
    const size_t frameWords = (size_t)state->numInputChannels * VELM_FRAME_SAMPLES;
    const size_t transportWords = (size_t)state->numTransportChannels * VELM_FRAME_SAMPLES;
    ProgressLine progress;
    progressStart(&progress, state->pcmIn, (int64_t)(frameWords * sizeof(int16_t)));
    for (;;) {
        const size_t got = pcmReadFrame(state->pcmIn, state->pcmInBuffer, frameWords);
        if (got < frameWords) {
            progressEnd(&progress);  // the input has ended: what follows starts on a clean line
            if (got == 0) {
                break;
            }
            fprintf(messageStream(),
                    "Warning, input file was not aligned with %d channels and 960 time samples.\n",
                    (int)state->numInputChannels);
            fputs("Truncating the last frame out.\n", messageStream());
            break;
        }
        analyzerProcessFrame(state, line->transportDefinition, line->channelAngle,
                             line->channelDistance);
        if (state->pcmOut == nullptr) {
            fatalExit("Transport file not open.\n");
        }
        if (!pcmWriteWords(state->pcmOut, state->pcmOutBuffer, transportWords)) {
            fatalExit("Transport file write failure.\n");
        }
        metaWriteFrame(state->metaOut, &state->metaFrame);
        progressUpdate(&progress);
    }
}

int main(int argc, char **argv)
{
    programAnswerHelpOrVersion(argc, argv, "velmAnalyzer", printUsage);
    // The state is several hundred kilobytes and must start zero-filled.
    AnalyzerState *state = (AnalyzerState *)calloc(1, sizeof(AnalyzerState));
    if (state == nullptr) {
        fatalExit("Failed to reserve analyzer memory.\n");
    }
    CommandLine line = {nullptr, nullptr, nullptr, 0, 0, 0};
    parseCommandLine(state, argc, argv, &line);
    messageStreamAvoidOutput(line.pcmName);
    messageStreamAvoidOutput(line.metaName);
    warnAboutOptions(state, line.inputName);
    char *streamBuffers[3] = {nullptr, nullptr, nullptr};
    openStreams(state, &line, streamBuffers);
    DataFolder folder;
    dataFolderOfProgram(&folder);
    Status status;
    if (!analyzerSetup(state, &folder, &status)) {
        fatalExit(status.message);
    }
    runFrames(state, &line);
    if (!analyzerClose(state, &status)) {
        fatalExit(status.message);
    }
    for (char *buffer : streamBuffers) {
        free(buffer);
    }
    free(state);
    return 0;
}
