// velm_wav: audio files (WAV, RF64, W64, FLAC, AIFF: whatever libsndfile reads) to the headerless
// 16-bit PCM of velmAnalyzer and velmRenderer, and their PCM back to WAV files declaring the
// rendered layouts' channel masks. Streams in blocks: memory does not grow with the length.
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "float_to_int.h"
#include "pcm.h"
#include "velm_defs.h"

static const char USAGE[] =
    "velm_wav: audio files to and from the headerless PCM of velmAnalyzer and velmRenderer\n"
    "\n"
    "velm_wav topcm input.wav output.pcm format\n"
    "  format: -eigen (32 channels), -eigenext (33 or 34), -foa (4), -foaext (5 or 6),\n"
    "          -hoa2 (9), -hoa2ext (10 or 11), or -any (no channel check)\n"
    "  The input is any file libsndfile reads (WAV, RF64, W64, FLAC, AIFF, ...) at 48000 Hz.\n"
    "  Samples wider than 16 bits and floats are rounded to 16 bits, saturating; the clipped\n"
    "  ones are counted. A file declaring the 5.1 or 7.1.4 mask in the order towav writes\n"
    "  comes back in the renderer's channel order.\n"
    "velm_wav towav input.pcm output.wav layout\n"
    "  layout: -LS51 (6 channels: L R C LFE Ls Rs), -LS714 (12 channels: L R C LFE Lss Rss\n"
    "          Lrs Rrs Ltf Rtf Ltb Rtb), -BINAURAL or -stereo (2), -mono (1),\n"
    "          or -channels N (N channels, no speaker mask)\n"
    "  The output is 16-bit WAV (RF64 beyond 4 GB) declaring the layout's channel mask.\n"
    "\n"
    "PCM files are 48 kHz signed 16-bit little-endian with interleaved channels. The output is\n"
    "written under a temporary name and appears only when the conversion has succeeded.\n";

static void printUsageAndExit()
{
    fputs(USAGE, stdout);
    exit(1);
}

// Frames converted per block: 100 ms, a few megabytes at most with the widest files.
static constexpr int BLOCK_FRAMES = 4800;
// libsndfile's own limit on channels.
static constexpr int MAX_CHANNELS = 1024;

// The temporary output of the conversion under way, removed by any failure.
static char pendingOutput[4096];

// Formats a one-line message and leaves through the common fatal path, removing the unfinished
// output first.
[[gnu::format(printf, 1, 2)]] [[noreturn]] static void fail(const char *format, ...)
{
    char message[8192];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (pendingOutput[0] != '\0') {
        remove(pendingOutput);
    }
    fatalExit(message);
}

// Returns the name to write to: the temporary one beside the output, or the output itself when
// that is a device or a FIFO (renaming a file over /dev/null would replace the device).
static const char *startOutput(const char *name, bool mustBeRegular)
{
    struct stat status;
    if (stat(name, &status) == 0 && !S_ISREG(status.st_mode)) {
        if (mustBeRegular) {
            fail("%s is not a regular file: a WAV header is completed after the audio\n", name);
        }
        return name;
    }
    if (snprintf(pendingOutput, sizeof pendingOutput, "%s.part", name) >=
        (int)sizeof pendingOutput) {
        pendingOutput[0] = '\0';
        fail("Output name too long: %s\n", name);
    }
    return pendingOutput;
}

static void finishOutput(const char *name)
{
    if (pendingOutput[0] != '\0' && rename(pendingOutput, name) != 0) {
        fail("Failed to move the finished output to %s\n", name);
    }
    pendingOutput[0] = '\0';
}

// ---- layouts ----

// A rendered layout: its channel count, the speakers of its WAV channels in file order (which the
// format fixes as the order of the mask bits), and for each WAV channel the PCM channel it takes.
struct OutputLayout {
    const char *option;
    int channels;
    int speakers[12];  // SF_CHANNEL_MAP_*; none for -channels
    int fromPcm[12];   // WAV channel c holds PCM channel fromPcm[c]
};

// The 5.1 surrounds (+-110 degrees in the ITU layout) are declared as the side pair SL SR, as in
// the 7.1.4 layout whose +-90 pair they become, not as the rear pair of the older 5.1 mask. The
// renderer writes 7.1.4 as L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb; WAV files put the rear pair
// (BL BR) before the side pair (SL SR), so the two pairs trade places in the file.
static const OutputLayout OUTPUT_LAYOUTS[] = {
    {"-LS51",
     6,
     {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
      SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
     {0, 1, 2, 3, 4, 5}},
    {"-LS714",
     12,
     {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
      SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
      SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
      SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
     {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}},
    {"-BINAURAL", 2, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}, {0, 1}},
    {"-stereo", 2, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}, {0, 1}},
    {"-mono", 1, {SF_CHANNEL_MAP_CENTER}, {0}},
};

// ---- topcm ----

struct InputFormat {
    const char *option;
    int minChannels;  // 0: any count
    int maxChannels;
};

static const InputFormat INPUT_FORMATS[] = {
    {"-eigen", 32, 32}, {"-eigenext", 33, 34}, {"-foa", 4, 4}, {"-foaext", 5, 6},
    {"-hoa2", 9, 9},    {"-hoa2ext", 10, 11},  {"-any", 0, 0},
};

// libsndfile accepts a data chunk that claims more bytes than the file holds and reads what is
// there, noting "declared (should be actual)" in its log. A recording cut short must not pass for
// a complete one, so a container or data size larger than what the file holds is refused. Only
// those keys count: a wrong byte rate, say, does not make the audio incomplete. One byte of slack
// for the pad byte some writers count and never write.
static bool declaresMoreThanItHolds(SNDFILE *file)
{
    static char log[16384];
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    static const char *const SIZE_KEYS[] = {"RIFF",      "RIFX", "RF64", "riff",
                                            "Riff size", "FORM", "data", "SSND"};
    for (char *line = log; line != nullptr && *line != '\0';) {
        char *next = strchr(line, '\n');
        if (next != nullptr) {
            *next++ = '\0';
        }
        const char *should = strstr(line, "(should be ");
        const char *colon = strchr(line, ':');
        if (should != nullptr && colon != nullptr && colon < should) {
            const char *key = line;
            while (*key == ' ' || *key == '\t') {
                key++;
            }
            size_t keyLength = (size_t)(colon - key);
            while (keyLength > 0 && key[keyLength - 1] == ' ') {
                keyLength--;
            }
            for (const char *sizeKey : SIZE_KEYS) {
                if (strlen(sizeKey) == keyLength && strncmp(key, sizeKey, keyLength) == 0) {
                    const long long declared = strtoll(colon + 1, nullptr, 0);
                    const long long held = strtoll(should + strlen("(should be "), nullptr, 0);
                    if (declared > held + 1) {
                        return true;
                    }
                }
            }
        }
        line = next;
    }
    return false;
}

// Samples that are floats in the file (or come out of a decoder as floats) take the float path;
// all others are read as left-aligned 32-bit integers, which holds 8, 16, 24 and 32 bits exactly.
static bool isFloatSubtype(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// Subtypes whose every value is a 16-bit value already, so nothing can clip.
static bool fitsSixteenBits(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 ||
           subtype == SF_FORMAT_PCM_U8;
}

static int16_t saturate(int64_t value, int64_t *clipped)
{
    if (value > 32767) {
        (*clipped)++;
        return 32767;
    }
    if (value < -32768) {
        (*clipped)++;
        return -32768;
    }
    return (int16_t)value;
}

// A left-aligned 32-bit sample to 16 bits: nearest, halves away from zero, as the float path.
static int16_t fromLeftAligned(int32_t sample, int64_t *clipped)
{
    const int64_t magnitude = sample < 0 ? -(int64_t)sample : (int64_t)sample;
    const int64_t rounded = (magnitude + 32768) / 65536;
    return saturate(sample < 0 ? -rounded : rounded, clipped);
}

// Integer files have full scale at 2^(bits-1) and libsndfile scales them so, so 16-bit words are
// float x 32768 both ways; float files follow the same convention.
static int16_t fromFloat(float sample, int64_t *clipped)
{
    return saturate(floatToIntRound(sample * 32768.0f), clipped);
}

static void convertToPcm(const char *inputName, const char *outputName, const char *formatWord)
{
    const InputFormat *format = nullptr;
    for (const InputFormat &candidate : INPUT_FORMATS) {
        if (strcmp(formatWord, candidate.option) == 0) {
            format = &candidate;
        }
    }
    if (format == nullptr) {
        printUsageAndExit();
    }
    FILE *probe = fopen(inputName, "rb");
    if (probe == nullptr) {
        fail("Failed to open %s for reading\n", inputName);
    }
    fclose(probe);
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *in = sf_open(inputName, SFM_READ, &info);
    if (in == nullptr) {
        fail("%s is not an audio file (%s)\n", inputName, sf_strerror(nullptr));
    }
    if (info.samplerate != VELM_SAMPLE_RATE) {
        fail("%s is at %d Hz; the tools need %d Hz: resample it first\n", inputName,
             info.samplerate, VELM_SAMPLE_RATE);
    }
    const int channels = info.channels;
    if (format->minChannels > 0 &&
        (channels < format->minChannels || channels > format->maxChannels)) {
        if (format->minChannels == format->maxChannels) {
            fail("%s has %d channel%s; %s needs %d\n", inputName, channels,
                 channels == 1 ? "" : "s", format->option, format->minChannels);
        }
        fail("%s has %d channel%s; %s needs %d or %d\n", inputName, channels,
             channels == 1 ? "" : "s", format->option, format->minChannels, format->maxChannels);
    }
    // A file that declares one of the rendered layouts in the file order that velm_wav writes
    // comes back in the renderer's channel order, so that towav and topcm are each other's inverse.
    const OutputLayout *layout = nullptr;
    int speakers[MAX_CHANNELS];
    if (channels <= MAX_CHANNELS && sf_command(in, SFC_GET_CHANNEL_MAP_INFO, speakers,
                                               (int)sizeof(int) * channels) == SF_TRUE) {
        for (const OutputLayout &candidate : OUTPUT_LAYOUTS) {
            if (candidate.channels == channels &&
                memcmp(candidate.speakers, speakers, sizeof(int) * (size_t)channels) == 0) {
                layout = &candidate;
                break;
            }
        }
    }
    if (declaresMoreThanItHolds(in)) {
        fail("%s is truncated: its header declares more audio than the file holds\n", inputName);
    }

    FILE *out = fopen(startOutput(outputName, false), "wb");
    if (out == nullptr) {
        fail("Failed to open %s for writing\n", outputName);
    }
    const size_t blockWords = (size_t)BLOCK_FRAMES * (size_t)channels;
    // 16-bit files are read as they are; wider integers as left-aligned 32-bit values.
    const bool floatPath = isFloatSubtype(info.format);
    const bool wordPath = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    int16_t *words = (int16_t *)calloc(blockWords, sizeof(int16_t));
    int32_t *integers = (int32_t *)calloc(floatPath || wordPath ? 1 : blockWords, sizeof(int32_t));
    float *floats = (float *)calloc(floatPath ? blockWords : 1, sizeof(float));
    if (words == nullptr || integers == nullptr || floats == nullptr) {
        fail("Failed to reserve conversion memory\n");
    }
    int64_t frames = 0;
    int64_t clipped = 0;
    for (;;) {
        const sf_count_t got = wordPath    ? sf_readf_short(in, words, BLOCK_FRAMES)
                               : floatPath ? sf_readf_float(in, floats, BLOCK_FRAMES)
                                           : sf_readf_int(in, integers, BLOCK_FRAMES);
        if (got <= 0) {
            break;
        }
        const size_t count = (size_t)got * (size_t)channels;
        if (floatPath) {
            for (size_t i = 0; i < count; i++) {
                words[i] = fromFloat(floats[i], &clipped);
            }
        } else if (!wordPath) {
            for (size_t i = 0; i < count; i++) {
                words[i] = fromLeftAligned(integers[i], &clipped);
            }
        }
        if (layout != nullptr) {
            // WAV channel c goes to PCM channel fromPcm[c].
            for (size_t n = 0; n < (size_t)got; n++) {
                int16_t frame[12];
                memcpy(frame, words + n * channels, sizeof(int16_t) * (size_t)channels);
                for (int c = 0; c < channels; c++) {
                    words[n * channels + layout->fromPcm[c]] = frame[c];
                }
            }
        }
        if (!pcmWriteWords(out, words, count)) {
            fail("Failed to write %s\n", outputName);
        }
        frames += got;
    }
    if (sf_error(in) != SF_ERR_NO_ERROR) {
        fail("Failed to read %s (%s)\n", inputName, sf_strerror(in));
    }
    // Compressed streams (FLAC) end early without an error when cut short: their header still
    // tells the length.
    if (info.frames != SF_COUNT_MAX && frames < (int64_t)info.frames) {
        fail("%s is truncated: %lld of its %lld frames could be read\n", inputName,
             (long long)frames, (long long)info.frames);
    }
    if (fclose(out) != 0) {
        fail("Failed to write %s\n", outputName);
    }
    sf_close(in);
    free(words);
    free(integers);
    free(floats);
    finishOutput(outputName);
    if (!fitsSixteenBits(info.format)) {
        printf("%lld samples clipped to the 16-bit range\n", (long long)clipped);
    }
}

// ---- towav ----

static int parseChannelCount(const char *text)
{
    long value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || value > MAX_CHANNELS) {
            return 0;
        }
        value = value * 10 + (*p - '0');
    }
    return *text != '\0' && value >= 1 && value <= MAX_CHANNELS ? (int)value : 0;
}

// libsndfile gives WAVE_FORMAT_EXTENSIBLE files without a channel map a default speaker mask for
// some counts (quad for 4, 5.1 for 6), which would label ambisonic or microphone channels as
// loudspeakers. Such files get mask 0, "not assigned to speakers", written into the fmt chunk.
static void clearSpeakerMask(const char *name, const char *outputName)
{
    FILE *file = fopen(name, "r+b");
    if (file == nullptr) {
        fail("Failed to write %s\n", outputName);
    }
    long position = 12;  // after "RIFF" or "RF64", the size and "WAVE"
    bool done = false;
    for (int chunk = 0; chunk < 16 && !done; chunk++) {
        uint8_t header[8];
        if (fseek(file, position, SEEK_SET) != 0 || fread(header, 1, 8, file) != 8) {
            break;
        }
        const long size = (long)((uint32_t)header[4] | (uint32_t)header[5] << 8 |
                                 (uint32_t)header[6] << 16 | (uint32_t)header[7] << 24);
        if (memcmp(header, "fmt ", 4) == 0) {
            uint8_t tag[2];
            static const uint8_t ZERO_MASK[4] = {0, 0, 0, 0};
            // The mask sits 20 bytes into an extensible fmt chunk.
            done = size >= 40 && fread(tag, 1, 2, file) == 2 && tag[0] == 0xFE && tag[1] == 0xFF &&
                   fseek(file, position + 8 + 20, SEEK_SET) == 0 &&
                   fwrite(ZERO_MASK, 1, 4, file) == 4;
            break;
        }
        position += 8 + size + (size & 1);
    }
    if (fclose(file) != 0 || !done) {
        fail("Failed to write %s\n", outputName);
    }
}

static void convertToWav(const char *inputName, const char *outputName, const char *layoutWord,
                         const char *countWord)
{
    const OutputLayout *layout = nullptr;
    int channels = 0;
    if (strcmp(layoutWord, "-channels") == 0) {
        channels = countWord != nullptr ? parseChannelCount(countWord) : 0;
        if (channels == 0) {
            printUsageAndExit();
        }
    } else {
        for (const OutputLayout &candidate : OUTPUT_LAYOUTS) {
            if (strcmp(layoutWord, candidate.option) == 0) {
                layout = &candidate;
            }
        }
        if (layout == nullptr || countWord != nullptr) {
            printUsageAndExit();
        }
        channels = layout->channels;
    }
    FILE *in = fopen(inputName, "rb");
    if (in == nullptr) {
        fail("Failed to open %s for reading\n", inputName);
    }
    const long frameBytes = 2L * channels;
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size % frameBytes != 0) {
        fail("%s holds %lld bytes, not a whole number of %d-channel 16-bit sample frames\n",
             inputName, (long long)status.st_size, channels);
    }

    const char *writtenName = startOutput(outputName, true);
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = VELM_SAMPLE_RATE;
    info.channels = channels;
    // RF64 that turns itself into a plain RIFF WAV on closing when the data stays below 4 GB.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE *out = sf_open(writtenName, SFM_WRITE, &info);
    if (out == nullptr) {
        fail("Failed to open %s for writing\n", outputName);
    }
    sf_command(out, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (layout != nullptr && sf_command(out, SFC_SET_CHANNEL_MAP_INFO, (void *)layout->speakers,
                                        (int)(sizeof(int) * (size_t)channels)) != SF_TRUE) {
        fail("Failed to declare the channel layout of %s\n", outputName);
    }

    const size_t blockWords = (size_t)BLOCK_FRAMES * (size_t)channels;
    int16_t *words = (int16_t *)calloc(blockWords, sizeof(int16_t));
    int16_t *ordered = (int16_t *)calloc(blockWords, sizeof(int16_t));
    if (words == nullptr || ordered == nullptr) {
        fail("Failed to reserve conversion memory\n");
    }
    const size_t blockBytes = blockWords * sizeof(int16_t);
    int64_t bytesRead = 0;
    for (;;) {
        // Bytes rather than words, so that an odd last byte is seen too (a pipe gives no size
        // beforehand, and a partial last frame shows only here).
        const size_t got = fread(words, 1, blockBytes, in);
        if (got < blockBytes && ferror(in)) {
            fail("Failed to read %s\n", inputName);
        }
        bytesRead += (int64_t)got;
        if (got % (size_t)frameBytes != 0) {
            fail("%s holds %lld bytes, not a whole number of %d-channel 16-bit sample frames\n",
                 inputName, (long long)bytesRead, channels);
        }
        const size_t frames = got / (size_t)frameBytes;
        pcmFromLittleEndian(words, frames * (size_t)channels);
        const int16_t *source = words;
        if (layout != nullptr) {
            for (size_t n = 0; n < frames; n++) {
                for (int c = 0; c < channels; c++) {
                    ordered[n * channels + c] = words[n * channels + layout->fromPcm[c]];
                }
            }
            source = ordered;
        }
        if (sf_writef_short(out, source, (sf_count_t)frames) != (sf_count_t)frames) {
            fail("Failed to write %s (%s)\n", outputName, sf_strerror(out));
        }
        if (got < blockBytes) {
            break;
        }
    }
    if (sf_close(out) != 0) {
        fail("Failed to write %s\n", outputName);
    }
    fclose(in);
    free(words);
    free(ordered);
    if (layout == nullptr) {
        clearSpeakerMask(writtenName, outputName);
    }
    finishOutput(outputName);
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "topcm") == 0) {
        convertToPcm(argv[2], argv[3], argv[4]);
    } else if ((argc == 5 || argc == 6) && strcmp(argv[1], "towav") == 0) {
        convertToWav(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    } else {
        printUsageAndExit();
    }
    return 0;
}
