/* analyze: velmAnalyzer written on the library, as a program of your own would use it.
 *
 *   analyze transportMode directionMode inputFormat [-descmeta transportDefinition channelAngle
 *           channelDistance] inputFile outputPcmFile outputMetadataFile
 *
 * The same options and files as velmAnalyzer, and the same output bytes. Build it against an
 * install with
 *
 *   cc -std=c99 analyze.c -o analyze $(pkg-config --cflags --libs velm)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velm/velm.h>

/* The option words, in the order of the values they stand for. */
static const char *const TRANSPORT_WORDS[] = {"-mono", "-stereo"};
static const char *const DIRECTION_WORDS[] = {"-1dir", "-2dir"};
static const char *const FORMAT_WORDS[] = {"-eigen",   "-eigenext", "-foaext",
                                           "-hoa2ext", "-foa",      "-hoa2"};

static int find_word(const char *word, const char *const *words, int count)
{
    for (int i = 0; i < count; i++) {
        if (strcmp(word, words[i]) == 0) {
            return i;
        }
    }
    return -1;
}

/* A -descmeta value, in base 2; values beyond the field's range are left for the library to
 * refuse. */
static int parse_description(const char *text)
{
    const long value = strtol(text, NULL, 2);
    return value < -1 ? -1 : value > 256 ? 256 : (int)value;
}

/* The files hold little-endian words; the library takes them in host order. Returns the whole
 * words read. */
static size_t read_words(FILE *file, int16_t *words, size_t count)
{
    static unsigned char bytes[2 * VELM_API_FRAME_SAMPLES * VELM_API_MAX_INPUT_CHANNELS];
    const size_t got = fread(bytes, 2, count, file);
    for (size_t i = 0; i < got; i++) {
        const long value = bytes[2 * i] | (long)bytes[2 * i + 1] << 8;
        words[i] = (int16_t)(value < 32768 ? value : value - 65536);
    }
    return got;
}

static int write_words(FILE *file, const int16_t *words, size_t count)
{
    static unsigned char bytes[2 * VELM_API_FRAME_SAMPLES * VELM_API_MAX_TRANSPORT_CHANNELS];
    for (size_t i = 0; i < count; i++) {
        const unsigned value = (unsigned)(words[i] + 65536) & 0xFFFFu;
        bytes[2 * i] = (unsigned char)(value & 0xFFu);
        bytes[2 * i + 1] = (unsigned char)(value >> 8);
    }
    return fwrite(bytes, 2, count, file) == count;
}

/* Every whole frame of input through the analyzer; returns the failure's message, or NULL. */
static const char *analyze(VelmAnalyzer *analyzer, FILE *input, FILE *transportFile,
                           FILE *metadataFile, VelmError *error)
{
    static int16_t samples[VELM_API_FRAME_SAMPLES * VELM_API_MAX_INPUT_CHANNELS];
    static int16_t transport[VELM_API_FRAME_SAMPLES * VELM_API_MAX_TRANSPORT_CHANNELS];
    static uint8_t metadata[VELM_API_META_FRAME_MAX_BYTES];
    const size_t inputWords =
        (size_t)velm_analyzer_input_channels(analyzer) * VELM_API_FRAME_SAMPLES;
    const size_t transportWords =
        (size_t)velm_analyzer_transport_channels(analyzer) * VELM_API_FRAME_SAMPLES;
    const size_t metadataBytes = (size_t)velm_analyzer_metadata_bytes(analyzer);
    size_t got;
    while ((got = read_words(input, samples, inputWords)) == inputWords) {
        if (velm_analyzer_process(analyzer, samples, transport, metadata, error) != VELM_OK) {
            return error->message;
        }
        if (!write_words(transportFile, transport, transportWords)) {
            return "Transport file write failure.\n";
        }
        if (fwrite(metadata, 1, metadataBytes, metadataFile) != metadataBytes) {
            return "Metadata file write failure.\n";
        }
    }
    if (got > 0) {
        puts("Warning, the input ends in a partial frame: it is left out.");
    }
    return NULL;
}

int main(int argc, char **argv)
{
    VelmAnalyzerConfig config = {0, 0, 0, 0, 0, 0, NULL}; /* null folder: the default search */
    int files = 4;
    if (argc == 11 && strcmp(argv[4], "-descmeta") == 0) {
        config.transportDefinition = parse_description(argv[5]);
        config.channelAngle = parse_description(argv[6]);
        config.channelDistance = parse_description(argv[7]);
        files = 8;
    }
    if (argc == files + 3) {
        config.transportMode = find_word(argv[1], TRANSPORT_WORDS, 2);
        config.directionMode = find_word(argv[2], DIRECTION_WORDS, 2);
        config.inputFormat = find_word(argv[3], FORMAT_WORDS, 6);
    }
    if (argc != files + 3 || config.transportMode < 0 || config.directionMode < 0 ||
        config.inputFormat < 0) {
        fputs(
            "usage: analyze -mono|-stereo -1dir|-2dir -eigen|-eigenext|-foa|-foaext|-hoa2|"
            "-hoa2ext [-descmeta transportDefinition channelAngle channelDistance] inputFile "
            "outputPcmFile outputMetadataFile\n",
            stdout);
        return 1;
    }

    VelmError error;
    VelmAnalyzer *analyzer = velm_analyzer_open(&config, &error);
    if (analyzer == NULL) {
        fputs(error.message, stderr);
        return 1;
    }
    FILE *input = fopen(argv[files], "rb");
    FILE *transportFile = NULL;
    FILE *metadataFile = NULL;
    const char *failure = NULL;
    if (input == NULL) {
        failure = "Failed to open input file for reading\n";
    } else if ((transportFile = fopen(argv[files + 1], "wb")) == NULL) {
        failure = "Failed to open output pcm file for writing\n";
    } else if ((metadataFile = fopen(argv[files + 2], "wb")) == NULL) {
        failure = "Failed to open output metadata file for writing\n";
    } else {
        failure = analyze(analyzer, input, transportFile, metadataFile, &error);
    }
    velm_analyzer_close(analyzer);
    if (input != NULL) {
        fclose(input);
    }
    /* A write that fails in the stream's buffer (a full disk) shows only here. */
    if (transportFile != NULL && fclose(transportFile) != 0 && failure == NULL) {
        failure = "Transport file write failure.\n";
    }
    if (metadataFile != NULL && fclose(metadataFile) != 0 && failure == NULL) {
        failure = "Metadata file write failure.\n";
    }
    if (failure != NULL) {
        fputs(failure, stderr);
        return 1;
    }
    return 0;
}
