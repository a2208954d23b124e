// velm_wav: audio files (WAV, RF64, W64, FLAC, AIFF: whatever libsndfile reads) to the headerless
// 16-bit PCM of velmAnalyzer and velmRenderer, and their PCM back to WAV files declaring the
// rendered layouts' channel masks. Streams in blocks: memory does not grow with the length.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "file_guard.h"
#include "float_to_int.h"
#include "pcm.h"
#include "program_info.h"
#include "velm_defs.h"

static const char USAGE[] =
    "velm_wav: audio files to and from the headerless PCM of velmAnalyzer and velmRenderer\n"
    "\n"
    "velm_wav topcm input.wav output.pcm format [encoding]\n"
    "  format: -eigen (32 channels), -eigenext (33 or 34), -foa (4), -foaext (5 or 6),\n"
    "          -hoa2 (9), -hoa2ext (10 or 11), or -any (no channel check)\n"
    "  encoding of the ambisonic channels (-foa, -foaext, -hoa2, -hoa2ext), turned into the\n"
    "  analyzer's ACN/SN3D: -fuma (FuMa: W X Y Z R S T U V, W at -3 dB), -n3d (ACN order,\n"
    "  N3D), -sn3d (ACN/SN3D already). Without it a file declaring the ambisonic B-format\n"
    "  (.amb) is read as FuMa, any other as ACN/SN3D.\n"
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
    "velm_wav --help | --version\n"
    "\n"
    "PCM files are 48 kHz signed 16-bit little-endian with interleaved channels. The output is\n"
    "written under a temporary name and appears only when the conversion has succeeded; it may\n"
    "not be the input. Messages go to standard output, or to standard error when the output is\n"
    "standard output.\n";

static void printUsage()
{
    fputs(USAGE, stdout);
}

#define BAD_ARGUMENTS(...) programBadArguments("velm_wav", __VA_ARGS__)

// Frames converted per block: 100 ms, a few megabytes at most with the widest files.
static constexpr int BLOCK_FRAMES = 4800;
// libsndfile's own limit on channels.
static constexpr int MAX_CHANNELS = 1024;

// The temporary output of the conversion under way, removed by any failure and by the signals
// that end a run from outside (pendingReady tells the handler that the name is complete).
static char pendingOutput[4096];
static volatile sig_atomic_t pendingReady = 0;

// libsndfile's decoders (mpg123 among them) write notes of their own to standard error; while
// the library works, descriptor 2 points to /dev/null and savedStderr keeps the real one.
static int savedStderr = -1;

static void libraryNotesOff()
{
    const int null = open("/dev/null", O_WRONLY);
    if (savedStderr < 0 && null >= 0) {
        fflush(stderr);
        savedStderr = dup(2);
        if (savedStderr >= 0) {
            dup2(null, 2);
        }
    }
    if (null >= 0) {
        close(null);
    }
}

static void libraryNotesOn()
{
    if (savedStderr >= 0) {
        dup2(savedStderr, 2);
        close(savedStderr);
        savedStderr = -1;
    }
}

// Formats a one-line message and leaves through the common fatal path, removing the unfinished
// output first.
[[gnu::format(printf, 1, 2)]] [[noreturn]] static void fail(const char *format, ...)
{
    char message[8192];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    pendingReady = 0;
    if (pendingOutput[0] != '\0') {
        remove(pendingOutput);
    }
    libraryNotesOn();
    fatalExit(message);
}

// SIGINT, SIGTERM, SIGHUP: the unfinished output goes, then the signal ends the process as it
// would have (status and all). unlink and raise are async-signal-safe.
static void removePendingAndRaise(int signalNumber)
{
    if (pendingReady) {
        unlink(pendingOutput);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static void removePendingOnSignals()
{
    static const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signalNumber : SIGNALS) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            continue;
        }
        action.sa_handler = removePendingAndRaise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signalNumber, &action, nullptr);
    }
}

// Messages of a run that succeeds (the clipped count, what was made of the file's channels): on
// standard output, unless the output is standard output itself (the same file as descriptor 1,
// device and inode), where text would end up inside the audio.
static FILE *messages = stdout;

[[gnu::format(printf, 1, 2)]] static void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(messages, format, arguments);
    va_end(arguments);
}

// The file the finished temporary output is renamed to: the output, or the file its symbolic
// link points to (renaming over the link would replace the link, not the file).
static char finalOutput[PATH_MAX];

// Returns the name to write to: the temporary one beside the output, or the output itself when
// that is a device or a FIFO (renaming a file over /dev/null would replace the device) or the
// file standard output already writes to (/dev/stdout redirected to a file: a rename would put
// the audio beside the file the shell opened). Neither may be the input, which would be
// truncated before it is read (or renamed over).
static const char *startOutput(const char *name, bool mustBeRegular, FILE *input)
{
    fileGuardRefuseSameAsStream(name, input, FILE_GUARD_SAME_AS_INPUT);
    struct stat status;
    if (stat(name, &status) == 0 && !S_ISREG(status.st_mode)) {
        if (mustBeRegular) {
            fail("%s is not a regular file: a WAV header is completed after the audio\n", name);
        }
        return name;
    }
    if (fileGuardIsStandardOutput(name)) {
        return name;
    }
    struct stat link;
    const char *target = name;
    if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode) && realpath(name, finalOutput)) {
        target = finalOutput;
    } else if (snprintf(finalOutput, sizeof finalOutput, "%s", name) >= (int)sizeof finalOutput) {
        fail("Output name too long: %s\n", name);
    }
    if (snprintf(pendingOutput, sizeof pendingOutput, "%s.part", target) >=
        (int)sizeof pendingOutput) {
        pendingOutput[0] = '\0';
        fail("Output name too long: %s\n", name);
    }
    fileGuardRefuseSameAsStream(pendingOutput, input, FILE_GUARD_SAME_AS_INPUT);
    pendingReady = 1;
    return pendingOutput;
}

static void finishOutput(const char *name)
{
    if (pendingOutput[0] != '\0' && rename(pendingOutput, finalOutput) != 0) {
        fail("Failed to move the finished output to %s\n", name);
    }
    pendingReady = 0;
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
    int ambisonicChannels;  // the leading ambisonic channels, 0 for capsules or -any
};

static const InputFormat INPUT_FORMATS[] = {
    {"-eigen", 32, 32, 0}, {"-eigenext", 33, 34, 0}, {"-foa", 4, 4, 4}, {"-foaext", 5, 6, 4},
    {"-hoa2", 9, 9, 9},    {"-hoa2ext", 10, 11, 9},  {"-any", 0, 0, 0},
};

// ---- ambisonic encodings ----

// The analyzer reads ACN channel order with SN3D normalisation (AmbiX): W Y Z X V T R S U, with
// W = 1, the first-order channels the direction cosines (X = cos az cos el, Y = sin az cos el,
// Z = sin el) and the second-order ones peaking at 1 (R) or sqrt(3)/2 (V, T, S, U). Two other
// encodings are common in recordings:
//  - FuMa (Furse-Malham, the B-format of the .amb files): channels W X Y Z R S T U V, the
//    first-order ones as in SN3D but W at 1/sqrt(2) (-3 dB), and the second-order ones
//    normalised to a peak of 1 ("maxN"): R = (3 sin^2 el - 1)/2 as SN3D, while S, T, U, V
//    (cos az sin 2el, sin az sin 2el, cos 2az cos^2 el, sin 2az cos^2 el) peak at 1 where
//    SN3D peaks at sqrt(3)/2. So SN3D W = sqrt(2) W_FuMa, SN3D S, T, U, V = sqrt(3)/2 times
//    FuMa's, and R, X, Y, Z are taken as they are.
//  - N3D: ACN order, every order n carrying sqrt(2n + 1) times SN3D (orthonormal on the
//    sphere up to 4 pi), so SN3D = N3D / sqrt(2n + 1).
// (Malham, "Higher order Ambisonic systems", 2003; Nachbar, Zotter, Deleflie, Sontacchi,
// "AmbiX - a suggested Ambisonics format", 2011.)
enum AmbisonicEncoding { ENCODING_SN3D, ENCODING_FUMA, ENCODING_N3D };

struct EncodingWord {
    const char *option;
    AmbisonicEncoding encoding;
    const char *name;
};

static const EncodingWord ENCODING_WORDS[] = {
    {"-sn3d", ENCODING_SN3D, "ACN/SN3D"},
    {"-fuma", ENCODING_FUMA, "FuMa"},
    {"-n3d", ENCODING_N3D, "ACN/N3D"},
};

// ACN channel a of the output is weight[a] times channel source[a] of the file.
struct AmbisonicConversion {
    int source[9];
    float weight[9];
};

static constexpr float SQRT2 = 1.41421356f;
static constexpr float SQRT3_HALF = 0.866025404f;  // sqrt(3) / 2
static constexpr float INV_SQRT3 = 0.577350269f;   // 1 / sqrt(3)
static constexpr float INV_SQRT5 = 0.447213595f;   // 1 / sqrt(5)

// ACN channel:                 W  Y  Z  X  V  T  R  S  U
// taken from FuMa channel:      0  2  3  1  8  6  4  5  7   (FuMa order W X Y Z R S T U V)
static const AmbisonicConversion FUMA_TO_SN3D = {
    {0, 2, 3, 1, 8, 6, 4, 5, 7},
    {SQRT2, 1.0f, 1.0f, 1.0f, SQRT3_HALF, SQRT3_HALF, 1.0f, SQRT3_HALF, SQRT3_HALF}};
static const AmbisonicConversion N3D_TO_SN3D = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8},
    {1.0f, INV_SQRT3, INV_SQRT3, INV_SQRT3, INV_SQRT5, INV_SQRT5, INV_SQRT5, INV_SQRT5, INV_SQRT5}};

// The leading count channels of every frame of the block, in place, to ACN/SN3D.
static void convertAmbisonics(const AmbisonicConversion *conversion, int count, float *samples,
                              size_t frames, int channels)
{
    for (size_t n = 0; n < frames; n++) {
        float *frame = samples + n * (size_t)channels;
        float file[9];
        memcpy(file, frame, sizeof(float) * (size_t)count);
        for (int a = 0; a < count; a++) {
            frame[a] = conversion->weight[a] * file[conversion->source[a]];
        }
    }
}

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
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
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

// RF64 keeps its sizes in the ds64 chunk, whose data size libsndfile takes without comparing it
// with the file (its 32-bit fields say only "see ds64"): a data size beyond the end of the file
// is a recording cut short too. Walks the chunks up to "data" to learn where the audio starts.
static bool rf64DataBeyondFile(const char *name)
{
    FILE *file = fopen(name, "rb");
    if (file == nullptr) {
        return false;
    }
    struct stat status;
    uint8_t header[12];
    bool beyond = false;
    if (fstat(fileno(file), &status) == 0 && fread(header, 1, 12, file) == 12 &&
        (memcmp(header, "RF64", 4) == 0 || memcmp(header, "BW64", 4) == 0) &&
        memcmp(header + 8, "WAVE", 4) == 0) {
        unsigned long long dataSize = 0;
        long long position = 12;
        for (int chunk = 0; chunk < 64; chunk++) {
            uint8_t bytes[16];
            if (fseeko(file, (off_t)position, SEEK_SET) != 0 || fread(bytes, 1, 8, file) != 8) {
                break;
            }
            const uint32_t size = (uint32_t)bytes[4] | (uint32_t)bytes[5] << 8 |
                                  (uint32_t)bytes[6] << 16 | (uint32_t)bytes[7] << 24;
            if (memcmp(bytes, "ds64", 4) == 0 && size >= 16 && fread(bytes, 1, 16, file) == 16) {
                for (int i = 7; i >= 0; i--) {
                    dataSize = dataSize << 8 | bytes[8 + i];  // after the 8-byte RIFF size
                }
            } else if (memcmp(bytes, "data", 4) == 0) {
                const long long held = (long long)status.st_size - (position + 8);
                // One byte of slack, as for the 32-bit sizes.
                beyond = dataSize > (unsigned long long)(held < 0 ? 0 : held) + 1;
                break;
            }
            position += 8 + (long long)size + (size & 1);
        }
    }
    fclose(file);
    return beyond;
}

// Decoders (FLAC's among them) report a stream that breaks off, or loses its frame sync, as an
// "ERROR" line in libsndfile's log and then simply end: the read does not fail.
static bool logHasDecoderError(SNDFILE *file)
{
    static char log[16384];
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char *line = log; line != nullptr && *line != '\0';) {
        if (strncmp(line, "ERROR", 5) == 0) {
            return true;
        }
        line = strchr(line, '\n');
        line = line != nullptr ? line + 1 : nullptr;
    }
    return false;
}

static const InputFormat *findFormat(const char *word)
{
    for (const InputFormat &candidate : INPUT_FORMATS) {
        if (strcmp(word, candidate.option) == 0) {
            return &candidate;
        }
    }
    return nullptr;
}

static const EncodingWord *findEncoding(const char *word)
{
    for (const EncodingWord &candidate : ENCODING_WORDS) {
        if (strcmp(word, candidate.option) == 0) {
            return &candidate;
        }
    }
    return nullptr;
}

// encoding: the one the command line gives, or null to go by what the file declares.
static void convertToPcm(const char *inputName, const char *outputName, const InputFormat *format,
                         const EncodingWord *encoding)
{
    FILE *probe = fopen(inputName, "rb");
    if (probe == nullptr) {
        fail("Failed to open %s for reading\n", inputName);
    }
    // Before anything is created: the output and its temporary name may not be the input.
    fileGuardRefuseSameAsStream(outputName, probe, FILE_GUARD_SAME_AS_INPUT);
    SF_INFO info;
    memset(&info, 0, sizeof info);
    libraryNotesOff();
    SNDFILE *in = sf_open(inputName, SFM_READ, &info);
    if (in == nullptr) {
        // libsndfile's reason is repeated when it speaks of the content. For a file it takes for
        // something it then cannot decode (a damaged WAV taken for MPEG audio) it may say that
        // the file, just opened here, does not exist or cannot be opened: its codes 2 (system
        // error) and 7 to 9 (no regular file, no data, could not open).
        const int error = sf_error(nullptr);
        if (error == SF_ERR_SYSTEM || (error >= 7 && error <= 9)) {
            fail("%s is not an audio file libsndfile can decode\n", inputName);
        }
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
    if (declaresMoreThanItHolds(in) ||
        ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && rf64DataBeyondFile(inputName))) {
        fail("%s is truncated: its header declares more audio than the file holds\n", inputName);
    }

    // What the channels are. A file with the ambisonic B-format flag (WAVE_FORMAT_EXTENSIBLE
    // with the B-format sub-format: the .amb files) is FuMa, of first order with 4 channels and
    // second order with 9; other channel counts are mixed orders, which the analyzer has no
    // format for. The command line's encoding word overrides the flag.
    const bool declaresFuma =
        sf_command(in, SFC_WAVEX_GET_AMBISONIC, nullptr, 0) == SF_AMBISONIC_B_FORMAT;
    int ambisonicChannels = format->ambisonicChannels;
    AmbisonicEncoding chosen = encoding != nullptr ? encoding->encoding : ENCODING_SN3D;
    if (encoding == nullptr && declaresFuma) {
        if (channels != 4 && channels != 9) {
            fail(
                "%s is FuMa B-format of %d channels (mixed orders): only first order (4) and "
                "second order (9) are converted\n",
                inputName, channels);
        }
        chosen = ENCODING_FUMA;
        ambisonicChannels = channels;
    }
    const AmbisonicConversion *conversion = chosen == ENCODING_FUMA  ? &FUMA_TO_SN3D
                                            : chosen == ENCODING_N3D ? &N3D_TO_SN3D
                                                                     : nullptr;
    // A file that declares one of the rendered layouts in the file order that velm_wav writes
    // comes back in the renderer's channel order, so that towav and topcm are each other's
    // inverse. Ambisonic channels are no loudspeakers: a speaker mask on them is a mistake of the
    // writer (libsndfile gives 4-channel files the quad mask unless told otherwise), said once.
    const OutputLayout *layout = nullptr;
    int speakers[MAX_CHANNELS];
    const bool declaresSpeakers =
        channels <= MAX_CHANNELS &&
        sf_command(in, SFC_GET_CHANNEL_MAP_INFO, speakers, (int)sizeof(int) * channels) == SF_TRUE;
    libraryNotesOn();
    if (fileGuardIsStandardOutput(outputName)) {
        messages = stderr;
    }
    // Said once the output is there, so that a failure stays one line.
    const bool speakersAsAmbisonics = declaresSpeakers && ambisonicChannels > 0 && !declaresFuma;
    if (declaresSpeakers && format->ambisonicChannels == 0) {
        for (const OutputLayout &candidate : OUTPUT_LAYOUTS) {
            if (candidate.channels == channels &&
                memcmp(candidate.speakers, speakers, sizeof(int) * (size_t)channels) == 0) {
                layout = &candidate;
                break;
            }
        }
    }

    FILE *out = fopen(startOutput(outputName, false, probe), "wb");
    if (out == nullptr) {
        fail("Failed to open %s for writing\n", outputName);
    }
    fclose(probe);
    const size_t blockWords = (size_t)BLOCK_FRAMES * (size_t)channels;
    // 16-bit files are read as they are; wider integers as left-aligned 32-bit values; floats,
    // and every file whose ambisonic channels are weighted, as floats.
    const bool floatPath = isFloatSubtype(info.format) || conversion != nullptr;
    const bool wordPath = !floatPath && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    int16_t *words = (int16_t *)calloc(blockWords, sizeof(int16_t));
    int32_t *integers = (int32_t *)calloc(floatPath || wordPath ? 1 : blockWords, sizeof(int32_t));
    float *floats = (float *)calloc(floatPath ? blockWords : 1, sizeof(float));
    if (words == nullptr || integers == nullptr || floats == nullptr) {
        fail("Failed to reserve conversion memory\n");
    }
    int64_t frames = 0;
    int64_t clipped = 0;
    // Only errors that come with the audio count: a line the header left behind says nothing
    // about where the stream ends.
    const bool headerError = logHasDecoderError(in);
    int64_t framesAtDecoderError = -1;
    libraryNotesOff();
    for (;;) {
        const sf_count_t got = wordPath    ? sf_readf_short(in, words, BLOCK_FRAMES)
                               : floatPath ? sf_readf_float(in, floats, BLOCK_FRAMES)
                                           : sf_readf_int(in, integers, BLOCK_FRAMES);
        if (got > 0) {
            const size_t count = (size_t)got * (size_t)channels;
            if (floatPath) {
                if (conversion != nullptr) {
                    convertAmbisonics(conversion, ambisonicChannels, floats, (size_t)got, channels);
                }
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
        if (!headerError && framesAtDecoderError < 0 && logHasDecoderError(in)) {
            framesAtDecoderError = frames;
        }
        if (got <= 0) {
            break;
        }
    }
    // Compressed streams (FLAC) end early, with or without a decoder error, when cut short: a
    // header that tells the length shows how much is missing.
    const int readError = sf_error(in);
    if (readError == SF_ERR_SYSTEM) {
        fail("Failed to read %s (%s)\n", inputName, sf_strerror(in));
    }
    if (info.frames != SF_COUNT_MAX && frames < (int64_t)info.frames) {
        fail("%s is truncated: %lld of its %lld frames could be read\n", inputName,
             (long long)frames, (long long)info.frames);
    }
    // Without a length (FLAC written to a pipe), a decoder that stops with an error, or reports
    // one and delivers nothing after it, has met the end of a stream cut short; frames after a
    // reported error were lost inside it; and a stream that ends right after its header has
    // lost all its audio. (One cut exactly between two frames cannot be told from a whole one.)
    if (readError != SF_ERR_NO_ERROR || framesAtDecoderError == frames) {
        fail("%s is truncated: its audio breaks off after %lld frames\n", inputName,
             (long long)frames);
    }
    if (framesAtDecoderError >= 0) {
        fail("%s is damaged: its decoder lost frames after frame %lld\n", inputName,
             (long long)framesAtDecoderError);
    }
    if (info.frames == SF_COUNT_MAX && frames == 0) {
        fail("%s is truncated: no audio follows its header\n", inputName);
    }
    if (fclose(out) != 0) {
        fail("Failed to write %s\n", outputName);
    }
    sf_close(in);
    libraryNotesOn();
    free(words);
    free(integers);
    free(floats);
    finishOutput(outputName);
    if (encoding == nullptr && declaresFuma) {
        say("%s declares FuMa B-format: converted to ACN/SN3D\n", inputName);
    }
    if (speakersAsAmbisonics) {
        say("Warning: %s declares its channels as loudspeakers; they are read as %s ambisonics\n",
            inputName, encoding != nullptr ? encoding->name : "ACN/SN3D");
    }
    if (clipped > 0) {
        say("%lld samples clipped to the 16-bit range\n", (long long)clipped);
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
        if (countWord == nullptr) {
            BAD_ARGUMENTS("-channels needs a channel count");
        }
        channels = parseChannelCount(countWord);
        if (channels == 0) {
            BAD_ARGUMENTS("-channels takes 1 to %d channels, not %s", MAX_CHANNELS, countWord);
        }
    } else {
        for (const OutputLayout &candidate : OUTPUT_LAYOUTS) {
            if (strcmp(layoutWord, candidate.option) == 0) {
                layout = &candidate;
            }
        }
        if (layout == nullptr) {
            BAD_ARGUMENTS("unknown layout %s", layoutWord);
        }
        if (countWord != nullptr) {
            BAD_ARGUMENTS("unexpected argument %s", countWord);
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

    const char *writtenName = startOutput(outputName, true, in);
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
    programAnswerHelpOrVersion(argc, argv, "velm_wav", printUsage);
    if (argc == 1) {
        printUsage();
        return 1;
    }
    const bool topcm = strcmp(argv[1], "topcm") == 0;
    if (!topcm && strcmp(argv[1], "towav") != 0) {
        BAD_ARGUMENTS("unknown command %s (topcm or towav)", argv[1]);
    }
    if (argc < 5) {
        BAD_ARGUMENTS("%s needs an input, an output and a %s", argv[1],
                      topcm ? "format" : "layout");
    }
    removePendingOnSignals();
    if (topcm) {
        const InputFormat *format = findFormat(argv[4]);
        if (format == nullptr) {
            BAD_ARGUMENTS("unknown format %s", argv[4]);
        }
        const EncodingWord *encoding = nullptr;
        if (argc >= 6) {
            encoding = findEncoding(argv[5]);
            if (encoding == nullptr) {
                BAD_ARGUMENTS("unknown encoding %s (-fuma, -n3d or -sn3d)", argv[5]);
            }
            if (format->ambisonicChannels == 0) {
                BAD_ARGUMENTS("%s applies to -foa, -foaext, -hoa2 and -hoa2ext, not %s", argv[5],
                              argv[4]);
            }
        }
        if (argc > 6) {
            BAD_ARGUMENTS("unexpected argument %s", argv[6]);
        }
        convertToPcm(argv[2], argv[3], format, encoding);
    } else {
        if (argc > 6) {
            BAD_ARGUMENTS("unexpected argument %s", argv[6]);
        }
        convertToWav(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
    }
    return 0;
}
