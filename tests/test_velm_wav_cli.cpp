// velm_wav run as a program: bit-exact round trips, the channel masks and channel order of the
// layouts as libsndfile reads them back, rounding and saturation of wide and float samples, and
// the failures (each one line, exit 1, no output left behind).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cmath>

#include "analyzer_test_util.h"
#include "meta_format.h"
#include "sphere_grid.h"
#include "test_util.h"

namespace
{

const std::string TOOL = VELM_EXE_VELM_WAV;

// Deterministic samples that also hold both ends of the 16-bit range.
std::vector<int16_t> testSamples(size_t count, uint64_t seed)
{
    std::vector<int16_t> samples(count);
    uint64_t state = seed;
    for (size_t i = 0; i < count; i++) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        samples[i] = (int16_t)(uint16_t)(state >> 48);
    }
    samples[0] = -32768;
    samples[count - 1] = 32767;
    return samples;
}

// Writes frames of interleaved samples with libsndfile in the given format; the samples are
// left-aligned 32-bit integers or floats according to which vector is given.
void writeSoundFile(const std::string &path, int format, int channels, int rate,
                    const std::vector<int32_t> &integers, const std::vector<float> &floats = {})
{
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (floats.empty()) {
        sf_writef_int(file, integers.data(), (sf_count_t)(integers.size() / channels));
    } else {
        sf_writef_float(file, floats.data(), (sf_count_t)(floats.size() / channels));
    }
    sf_close(file);
}

// Float samples in a file of the given format; flagged: with the ambisonic B-format sub-format of
// WAVE_FORMAT_EXTENSIBLE, which says FuMa.
void writeAmbisonicFile(const std::string &path, int format, int channels, bool flagged,
                        const std::vector<float> &samples)
{
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (flagged) {
        ASSERT_EQ(sf_command(file, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT),
                  SF_AMBISONIC_B_FORMAT);
    }
    sf_writef_float(file, samples.data(), (sf_count_t)(samples.size() / channels));
    sf_close(file);
}

// Where the first audio frame of a FLAC stream starts: after "fLaC" and the metadata blocks
// (each a byte of last-block flag and type, a 24-bit length, the body).
size_t flacAudioStart(const std::string &bytes)
{
    size_t position = 4;
    for (;;) {
        const uint8_t *p = (const uint8_t *)bytes.data() + position;
        const bool last = (p[0] & 0x80) != 0;
        position += 4 + ((size_t)p[1] << 16 | (size_t)p[2] << 8 | p[3]);
        if (last || position + 4 > bytes.size()) {
            return position;
        }
    }
}

std::vector<int32_t> silence(size_t count)
{
    return std::vector<int32_t>(count, 0);
}

// The dwChannelMask of an extensible fmt chunk, -1 when the file has none.
long rawChannelMask(const std::string &bytes)
{
    size_t position = 12;
    while (position + 8 <= bytes.size()) {
        const uint8_t *p = (const uint8_t *)bytes.data() + position;
        const uint32_t size = p[4] | p[5] << 8 | p[6] << 16 | (uint32_t)p[7] << 24;
        if (memcmp(p, "fmt ", 4) == 0) {
            if (size < 40 || p[8] != 0xFE || p[9] != 0xFF) {
                return -1;
            }
            return (long)(p[28] | p[29] << 8 | p[30] << 16 | (uint32_t)p[31] << 24);
        }
        position += 8 + size + (size & 1);
    }
    return -1;
}

// A failed run leaves no output behind, neither under its name nor under the temporary one.
void expectNoOutput(const std::string &dir)
{
    for (const char *name : {"out.pcm", "out.wav", "out.pcm.part", "out.wav.part"}) {
        EXPECT_FALSE(fileExists(dir + "/" + name)) << name;
    }
}

struct RoundTrip {
    int channels;
    const char *layout;  // towav
    const char *format;  // topcm
};

TEST(WavTool, RoundTripIsBitExact)
{
    // 5000 frames: more than one 4800-frame block, so the block boundary is crossed.
    const RoundTrip cases[] = {
        {1, "-mono", "-any"},
        {2, "-BINAURAL", "-any"},
        {4, "-channels 4", "-foa"},
        {5, "-channels 5", "-foaext"},
        {6, "-LS51", "-any"},
        {9, "-channels 9", "-hoa2"},
        {12, "-LS714", "-any"},
        {32, "-channels 32", "-eigen"},
        {34, "-channels 34", "-eigenext"},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string dir = scratchDir("wav_round_trip_" + std::to_string(c.channels));
        const std::string pcm =
            pcmBytes(testSamples((size_t)c.channels * 5000, 88172645463325252u + c.channels));
        writeFile(dir + "/in.pcm", pcm);
        RunResult run = runIn(dir, TOOL, std::string("towav in.pcm out.wav ") + c.layout);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");

        SF_INFO info;
        memset(&info, 0, sizeof info);
        SNDFILE *file = sf_open((dir + "/out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, 5000);
        EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
        sf_close(file);

        run = runIn(dir, TOOL, std::string("topcm out.wav back.pcm ") + c.format);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const std::string back = readFile(dir + "/back.pcm");
        EXPECT_EQ(back.size(), pcm.size());
        EXPECT_TRUE(back == pcm);
        EXPECT_FALSE(fileExists(dir + "/out.wav.part"));
        EXPECT_FALSE(fileExists(dir + "/back.pcm.part"));
    }
}

struct LayoutCase {
    const char *layout;
    long mask;                  // dwChannelMask in the file
    std::vector<int> speakers;  // libsndfile's map, empty when it reports none
    std::vector<int> fromPcm;   // WAV channel c holds PCM channel fromPcm[c]
};

TEST(WavTool, LayoutsDeclareTheirMasksAndOrder)
{
    const LayoutCase cases[] = {
        {"-LS51",
         0x60F,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         {0, 1, 2, 3, 4, 5}},
        // Lss Rss (+-90) are SL SR, Lrs Rrs (+-135) BL BR, which the file puts first.
        {"-LS714",
         0x2D63F,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
          SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
          SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
         {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}},
        {"-BINAURAL", 0x3, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}, {0, 1}},
        {"-stereo", 0x3, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}, {0, 1}},
        {"-mono", 0x4, {SF_CHANNEL_MAP_CENTER}, {0}},
        // Ambisonic or microphone channels are not loudspeakers: no mask, not libsndfile's
        // default quad or 5.1 one.
        {"-channels 4", 0, {}, {0, 1, 2, 3}},
        {"-channels 6", 0, {}, {0, 1, 2, 3, 4, 5}},
        {"-channels 2", 0, {}, {0, 1}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.layout);
        const int channels = (int)c.fromPcm.size();
        const std::string dir = scratchDir("wav_layout");
        // PCM channel p holds 100 p + frame.
        std::vector<int16_t> samples;
        for (int n = 0; n < 10; n++) {
            for (int p = 0; p < channels; p++) {
                samples.push_back((int16_t)(100 * p + n));
            }
        }
        writeFile(dir + "/in.pcm", pcmBytes(samples));
        const RunResult run = runIn(dir, TOOL, std::string("towav in.pcm out.wav ") + c.layout);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(rawChannelMask(readFile(dir + "/out.wav")), c.mask);

        SF_INFO info;
        memset(&info, 0, sizeof info);
        SNDFILE *file = sf_open((dir + "/out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(info.channels, channels);
        std::vector<int> map((size_t)channels, -1);
        const int hasMap =
            sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), (int)(map.size() * sizeof(int)));
        if (c.speakers.empty()) {
            EXPECT_FALSE(hasMap);
        } else {
            EXPECT_TRUE(hasMap);
            EXPECT_EQ(map, c.speakers);
        }
        std::vector<short> read((size_t)channels * 10);
        ASSERT_EQ(sf_readf_short(file, read.data(), 10), 10);
        sf_close(file);
        for (int n = 0; n < 10; n++) {
            for (int w = 0; w < channels; w++) {
                EXPECT_EQ(read[(size_t)(n * channels + w)], 100 * c.fromPcm[(size_t)w] + n)
                    << "frame " << n << ", WAV channel " << w;
            }
        }
    }
}

// Samples that do not fit 16 bits: nearest value, halves away from zero, saturated and counted.
TEST(WavTool, WideAndFloatSamplesAreRoundedAndSaturated)
{
    const std::string dir = scratchDir("wav_convert");
    // 24-bit values, left-aligned by 8 bits as libsndfile takes them; one 16-bit step is 256.
    const std::vector<int32_t> wide = {
        1000 * 256 + 127, 1000 * 256 + 128, -(1000 * 256 + 128), 127, -127, 8388607, -8388608, 0};
    std::vector<int32_t> aligned;
    for (int32_t v : wide) {
        aligned.push_back(v * 256);
    }
    writeSoundFile(dir + "/wide.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, aligned);
    RunResult run = runIn(dir, TOOL, "topcm wide.wav wide.pcm -any");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // 8388607 is 32767.996 steps: its nearest 16-bit value, 32768, does not exist.
    EXPECT_EQ(run.out, "1 samples clipped to the 16-bit range\n");
    EXPECT_EQ(pcmSamples(readFile(dir + "/wide.pcm")),
              (std::vector<int16_t>{1000, 1001, -1001, 0, 0, 32767, -32768, 0}));

    // Floats have full scale at 1.0 = 32768 steps, as libsndfile's integer files.
    const float step = 1.0f / 32768.0f;
    const std::vector<float> floats = {0.5f * step, -0.5f * step, 1000.25f * step, 0.99f, 1.0f,
                                       -1.0f,       2.5f,         -3.0f,           NAN,   INFINITY,
                                       -INFINITY,   0.0f};
    writeSoundFile(dir + "/float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4, 48000, {}, floats);
    run = runIn(dir, TOOL, "topcm float.wav float.pcm -foa");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "5 samples clipped to the 16-bit range\n");
    EXPECT_EQ(pcmSamples(readFile(dir + "/float.pcm")),
              (std::vector<int16_t>{1, -1, 1000, 32440, 32767, -32768, 32767, -32768, 0, 32767,
                                    -32768, 0}));
}

// Whether text is pattern, in which each '*' stands for any run of characters but newlines.
bool matchesPattern(const char *text, const char *pattern)
{
    if (*pattern == '\0') {
        return *text == '\0';
    }
    if (*pattern == '*') {
        for (const char *rest = text;; rest++) {
            if (matchesPattern(rest, pattern + 1)) {
                return true;
            }
            if (*rest == '\0' || *rest == '\n') {
                return false;
            }
        }
    }
    return *text == *pattern && matchesPattern(text + 1, pattern + 1);
}

struct FailureCase {
    const char *name;
    const char *args;
    const char *err;  // the whole of standard error, '*' for the words of libsndfile
};

TEST(WavTool, FailuresSayWhatIsWrongAndLeaveNoOutput)
{
    const std::string source = scratchDir("wav_failure_sources");
    writeSoundFile(source + "/cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, 44100, silence(400));
    writeSoundFile(source + "/mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, silence(100));
    writeSoundFile(source + "/quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, 48000, silence(400));
    writeSoundFile(source + "/full.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, 48000,
                   silence(4 * 10000));
    const std::string full = readFile(source + "/full.wav");
    writeFile(source + "/cut.wav", full.substr(0, full.size() / 2));
    writeFile(source + "/header.wav", full.substr(0, 30));
    // Noise, so that half of the compressed file ends inside the audio frames.
    std::vector<int32_t> noise;
    for (int16_t v : testSamples(4 * 10000, 7)) {
        noise.push_back(v * 65536);
    }
    writeSoundFile(source + "/full.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4, 48000, noise);
    const std::string flac = readFile(source + "/full.flac");
    writeFile(source + "/cut.flac", flac.substr(0, flac.size() / 2));
    // Written to a pipe, a FLAC stream cannot go back to its header: the length stays 0,
    // "unknown" (the 36 bits after rate, channels and width in STREAMINFO), and so does the MD5.
    std::string streamed = flac;
    ASSERT_EQ(streamed.substr(0, 4), "fLaC");
    streamed[21] = (char)(streamed[21] & 0xF0);
    streamed.replace(22, 4, 4, '\0');
    streamed.replace(26, 16, 16, '\0');
    writeFile(source + "/streamed.flac", streamed.substr(0, streamed.size() / 2));
    writeFile(source + "/streamhead.flac", streamed.substr(0, flacAudioStart(streamed)));
    // RF64 whose ds64 data size (8 bytes after the RIFF size, at byte 28) is twice what the file
    // holds, the 32-bit fields being 0xFFFFFFFF as RF64 has them.
    writeSoundFile(source + "/whole.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 4, 48000,
                   silence(4 * 1000));
    std::string rf64 = readFile(source + "/whole.rf64");
    ASSERT_EQ(rf64.substr(12, 4), "ds64");
    const uint64_t dataSize = 2 * 4 * 1000 * 2;
    for (int i = 0; i < 8; i++) {
        rf64[28 + i] = (char)(dataSize >> (8 * i) & 0xFF);
    }
    writeFile(source + "/long.rf64", rf64);
    // A WAV whose first bytes look like an MPEG frame header: libsndfile hands it to its MPEG
    // decoder, which has notes of its own to print.
    std::string mpeg = readFile(source + "/quad.wav");
    mpeg.replace(0, 4, "\xFF\xFB\x90\x64");
    writeFile(source + "/mpeg.wav", mpeg);
    writeFile(source + "/take.pcm.part", std::string(6 * 2 * 100, '\0'));
    writeFile(source + "/notes.txt",
              "Session notes: take 3, the Eigenmike 1.5 m from the piano.\n");
    writeFile(source + "/odd.pcm", std::string(6 * 2 * 100 + 1, '\0'));
    writeFile(source + "/partial.pcm", std::string(6 * 2 * 100 + 4, '\0'));
    writeFile(source + "/six.pcm", std::string(6 * 2 * 100, '\0'));
    writeAmbisonicFile(source + "/mixed.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, true,
                       std::vector<float>(6 * 100, 0.0f));

    const FailureCase cases[] = {
        {"44.1 kHz", "topcm cd.wav out.pcm -foa",
         "cd.wav is at 44100 Hz; the tools need 48000 Hz: resample it first\n"},
        {"44.1 kHz with -any", "topcm cd.wav out.pcm -any",
         "cd.wav is at 44100 Hz; the tools need 48000 Hz: resample it first\n"},
        {"mono for the Eigenmike", "topcm mono.wav out.pcm -eigen",
         "mono.wav has 1 channel; -eigen needs 32\n"},
        {"four for an ext format", "topcm quad.wav out.pcm -eigenext",
         "quad.wav has 4 channels; -eigenext needs 33 or 34\n"},
        {"four for HOA2 plus transport", "topcm quad.wav out.pcm -hoa2ext",
         "quad.wav has 4 channels; -hoa2ext needs 10 or 11\n"},
        {"WAV cut in its data", "topcm cut.wav out.pcm -foa",
         "cut.wav is truncated: its header declares more audio than the file holds\n"},
        {"FLAC cut in its stream", "topcm cut.flac out.pcm -foa",
         "cut.flac is truncated: * of its 10000 frames could be read\n"},
        {"streamed FLAC cut in its stream", "topcm streamed.flac out.pcm -foa",
         "streamed.flac is truncated: its audio breaks off after * frames\n"},
        {"streamed FLAC cut after its header", "topcm streamhead.flac out.pcm -foa",
         "streamhead.flac is truncated: no audio follows its header\n"},
        {"RF64 data size beyond the file", "topcm long.rf64 out.pcm -foa",
         "long.rf64 is truncated: its header declares more audio than the file holds\n"},
        {"WAV cut in its header", "topcm header.wav out.pcm -foa",
         "header.wav is not an audio file (*)\n"},
        {"WAV taken for MPEG", "topcm mpeg.wav out.pcm -foa",
         "mpeg.wav is not an audio file libsndfile can decode\n"},
        {"FuMa of mixed orders", "topcm mixed.wav out.pcm -foaext",
         "mixed.wav is FuMa B-format of 6 channels (mixed orders): only first order (4) and "
         "second order (9) are converted\n"},
        // The same file under its own and other names, and the temporary name beside the output.
        {"output is the input", "topcm quad.wav quad.wav -foa",
         "Output file is the same as an input file\n"},
        {"output is the input by another path", "topcm quad.wav ./quad.wav -foa",
         "Output file is the same as an input file\n"},
        {"WAV output is the PCM input", "towav six.pcm six.pcm -LS51",
         "Output file is the same as an input file\n"},
        {"temporary output is the input", "towav take.pcm.part take.pcm -LS51",
         "Output file is the same as an input file\n"},
        {"not audio", "topcm notes.txt out.pcm -any", "notes.txt is not an audio file (*)\n"},
        {"missing input", "topcm nothere.wav out.pcm -foa",
         "Failed to open nothere.wav for reading\n"},
        {"output directory missing", "topcm quad.wav nodir/out.pcm -foa",
         "Failed to open nodir/out.pcm for writing\n"},
        {"odd PCM length", "towav odd.pcm out.wav -LS51",
         "odd.pcm holds 1201 bytes, not a whole number of 6-channel 16-bit sample frames\n"},
        {"partial last frame", "towav partial.pcm out.wav -channels 6",
         "partial.pcm holds 1204 bytes, not a whole number of 6-channel 16-bit sample frames\n"},
        // Through a pipe the size shows only at the end, when the output is already half written.
        {"partial last frame from a pipe", "towav /dev/stdin out.wav -LS51 < partial.pcm",
         "/dev/stdin holds 1204 bytes, not a whole number of 6-channel 16-bit sample frames\n"},
        {"missing PCM", "towav nothere.pcm out.wav -LS51",
         "Failed to open nothere.pcm for reading\n"},
        // A WAV header is finished by seeking back, and a device must never be renamed over.
        {"WAV to a device", "towav six.pcm /dev/null -LS51",
         "/dev/null is not a regular file: a WAV header is completed after the audio\n"},
    };
    const std::vector<std::string> inputs = {
        "cd.wav",    "mono.wav", "quad.wav",      "full.wav",        "cut.wav",       "header.wav",
        "full.flac", "cut.flac", "streamed.flac", "streamhead.flac", "long.rf64",     "mpeg.wav",
        "notes.txt", "odd.pcm",  "partial.pcm",   "six.pcm",         "take.pcm.part", "mixed.wav"};
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("wav_failure");
        std::system(("cp '" + source + "'/* '" + dir + "'/").c_str());
        const RunResult run = runIn(dir, TOOL, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // One line: the tool's own, none of the decoders'.
        EXPECT_TRUE(matchesPattern(run.err.c_str(), c.err)) << run.err;
        expectNoOutput(dir);
        for (const std::string &name : inputs) {
            EXPECT_TRUE(readFile(dir + "/" + name) == readFile(source + "/" + name)) << name;
        }
    }
    struct stat status;
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // PCM needs no header: a device or FIFO is written directly.
    const RunResult run = runIn(source, TOOL, "topcm quad.wav /dev/null -foa");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_FALSE(fileExists("/dev/null.part"));
}

TEST(WavTool, BadArgumentsAreNamed)
{
    const std::string dir = scratchDir("wav_usage");
    writeFile(dir + "/in.pcm", std::string(24, '\0'));
    const RunResult bare = runIn(dir, TOOL, "");
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out.rfind("velm_wav: ", 0), 0u) << bare.out;
    const struct {
        const char *args;
        const char *problem;
    } cases[] = {
        {"topcm in.pcm out.pcm", "topcm needs an input, an output and a format"},
        {"topcm in.pcm out.pcm -eigen7", "unknown format -eigen7"},
        {"topcm in.pcm out.pcm -EIGEN", "unknown format -EIGEN"},
        {"topcm in.pcm out.pcm -foa extra", "unknown encoding extra (-fuma, -n3d or -sn3d)"},
        {"topcm in.pcm out.pcm -foa -fuma extra", "unexpected argument extra"},
        {"topcm in.pcm out.pcm -eigen -fuma",
         "-fuma applies to -foa, -foaext, -hoa2 and -hoa2ext, not -eigen"},
        {"topcm in.pcm out.pcm -any -n3d",
         "-n3d applies to -foa, -foaext, -hoa2 and -hoa2ext, not -any"},
        {"towav in.pcm out.wav", "towav needs an input, an output and a layout"},
        {"towav in.pcm out.wav -channels", "-channels needs a channel count"},
        {"towav in.pcm out.wav -channels 0", "-channels takes 1 to 1024 channels, not 0"},
        {"towav in.pcm out.wav -channels 1025", "-channels takes 1 to 1024 channels, not 1025"},
        {"towav in.pcm out.wav -channels 4x", "-channels takes 1 to 1024 channels, not 4x"},
        {"towav in.pcm out.wav -channels -4", "-channels takes 1 to 1024 channels, not -4"},
        {"towav in.pcm out.wav -LS51 6", "unexpected argument 6"},
        {"towav in.pcm out.wav -channels 4 4", "unexpected argument 4"},
        {"towav in.pcm out.wav -ls51", "unknown layout -ls51"},
        {"convert in.pcm out.wav -LS51", "unknown command convert (topcm or towav)"},
        {"--Help", "unknown command --Help (topcm or towav)"},
        {"--help topcm", "unknown command --help (topcm or towav)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult run = runIn(dir, TOOL, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  std::string("velm_wav: ") + c.problem + "; velm_wav --help shows the usage\n");
        expectNoOutput(dir);
    }
}

// ---- ambisonic encodings ----

enum Encoding { SN3D, FUMA, N3D };

// The nine channels of a plane wave from (az, el) degrees in the file's own order and weights,
// from each format's definition: ACN/SN3D (AmbiX) W Y Z X V T R S U; N3D the same order with
// sqrt(2n + 1) per order n; FuMa W X Y Z R S T U V with W at 1/sqrt(2) and the second order
// peaking at 1.
std::vector<double> planeWave(Encoding encoding, double az, double el)
{
    const double d = M_PI / 180.0;
    const double x = cos(az * d) * cos(el * d), y = sin(az * d) * cos(el * d), z = sin(el * d);
    const double r3 = sqrt(3.0);
    const std::vector<double> sn3d = {1.0,
                                      y,
                                      z,
                                      x,
                                      r3 * x * y,
                                      r3 * y * z,
                                      0.5 * (3 * z * z - 1),
                                      r3 * x * z,
                                      0.5 * r3 * (x * x - y * y)};
    if (encoding == SN3D) {
        return sn3d;
    }
    if (encoding == N3D) {
        std::vector<double> n3d = sn3d;
        for (int a = 0; a < 9; a++) {
            n3d[a] *= sqrt(a == 0 ? 1.0 : a < 4 ? 3.0 : 5.0);
        }
        return n3d;
    }
    const double cosEl2 = cos(el * d) * cos(el * d);
    return {1.0 / sqrt(2.0),
            x,
            y,
            z,
            0.5 * (3 * z * z - 1),
            cos(az * d) * sin(2 * el * d),
            sin(az * d) * sin(2 * el * d),
            cos(2 * az * d) * cosEl2,
            sin(2 * az * d) * cosEl2};
}

// Noise from (az, el) in ambisonic channels of the encoding, then extra channels of their own
// noise (the transport of the ext formats).
std::vector<float> ambisonicNoise(Encoding encoding, int ambisonic, int extra, size_t frames,
                                  double az, double el)
{
    const std::vector<double> gains = planeWave(encoding, az, el);
    const int channels = ambisonic + extra;
    const std::vector<int16_t> noise = testSamples(frames * (size_t)(1 + extra), 99);
    std::vector<float> samples(frames * (size_t)channels);
    for (size_t n = 0; n < frames; n++) {
        // 0.25 of full scale: sqrt(2) W and N3D's sqrt(5) stay inside it.
        const double s = 0.25 * noise[n * (1 + extra)] / 32768.0;
        for (int c = 0; c < ambisonic; c++) {
            samples[n * channels + c] = (float)(s * gains[(size_t)c]);
        }
        for (int e = 0; e < extra; e++) {
            samples[n * channels + ambisonic + e] = noise[n * (1 + extra) + 1 + e] / 32768.0f;
        }
    }
    return samples;
}

struct EncodingCase {
    const char *name;
    Encoding written;
    int ambisonic;
    int extra;
    int fileFormat;
    bool flagged;
    const char *args;
    Encoding read;  // what the PCM must hold: SN3D when converted, else the file's values
    const char *out;
};

// The file's channels as the analyzer must see them: the FuMa and N3D weights and FuMa's order
// undone to ACN/SN3D (within the 16-bit rounding), the extra channels untouched, and what was
// done said on one line.
TEST(WavTool, AmbisonicEncodingsBecomeAcnSn3d)
{
    const int WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;      // no channel mask
    const int WAVEX = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;  // libsndfile's default mask: quad for 4
    const char *FUMA_NOTE = "in.wav declares FuMa B-format: converted to ACN/SN3D\n";
    const EncodingCase cases[] = {
        {"FuMa first order, declared", FUMA, 4, 0, WAVEX, true, "-foa", SN3D, FUMA_NOTE},
        {"FuMa second order, declared", FUMA, 9, 0, WAVEX, true, "-hoa2", SN3D, FUMA_NOTE},
        {"FuMa second order, declared, -any", FUMA, 9, 0, WAVEX, true, "-any", SN3D, FUMA_NOTE},
        {"FuMa first order, told", FUMA, 4, 0, WAV, false, "-foa -fuma", SN3D, ""},
        {"FuMa with a transport, told", FUMA, 4, 1, WAV, false, "-foaext -fuma", SN3D, ""},
        {"FuMa second order with two transports", FUMA, 9, 2, WAV, false, "-hoa2ext -fuma", SN3D,
         ""},
        {"N3D second order", N3D, 9, 0, WAV, false, "-hoa2 -n3d", SN3D, ""},
        {"N3D first order with two transports", N3D, 4, 2, WAV, false, "-foaext -n3d", SN3D, ""},
        {"declared FuMa overridden", FUMA, 4, 0, WAVEX, true, "-foa -sn3d", FUMA, ""},
        {"ACN/SN3D", SN3D, 9, 0, WAV, false, "-hoa2", SN3D, ""},
        {"ambisonics with a quad mask", SN3D, 4, 0, WAVEX, false, "-foa", SN3D,
         "Warning: in.wav declares its channels as loudspeakers; they are read as ACN/SN3D "
         "ambisonics\n"},
        {"FuMa with a quad mask, told", FUMA, 4, 0, WAVEX, false, "-foa -fuma", SN3D,
         "Warning: in.wav declares its channels as loudspeakers; they are read as FuMa "
         "ambisonics\n"},
    };
    const size_t frames = 2000;
    const double az = 30.0, el = 20.0;
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("wav_encoding");
        const int channels = c.ambisonic + c.extra;
        const std::vector<float> written =
            ambisonicNoise(c.written, c.ambisonic, c.extra, frames, az, el);
        writeAmbisonicFile(dir + "/in.wav", c.fileFormat, channels, c.flagged, written);
        const RunResult run = runIn(dir, TOOL, std::string("topcm in.wav out.pcm ") + c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        const std::vector<int16_t> pcm = pcmSamples(readFile(dir + "/out.pcm"));
        ASSERT_EQ(pcm.size(), frames * (size_t)channels);
        const std::vector<float> expected =
            ambisonicNoise(c.read, c.ambisonic, c.extra, frames, az, el);
        int worst = 0;
        for (size_t i = 0; i < pcm.size(); i++) {
            worst = std::max(worst, std::abs(pcm[i] - (int)lround(expected[i] * 32768.0)));
        }
        EXPECT_LE(worst, 1);
    }
}

// A FuMa recording of a plane wave, as sox writes it (.amb), analysed where it comes from once
// converted; read as ACN/SN3D instead it would point elsewhere (the check that the scene
// shows the difference at all).
TEST(WavTool, FumaRecordingsAnalyseAtTheirDirection)
{
    const struct {
        const char *name;
        int channels;
        const char *format;
        Encoding written;
        bool flagged;
        const char *option;
        bool right;
    } cases[] = {
        {"FuMa first order", 4, "-foa", FUMA, true, "", true},
        {"FuMa second order", 9, "-hoa2", FUMA, true, "", true},
        {"N3D second order", 9, "-hoa2", N3D, false, "-n3d", true},
        {"FuMa second order misread", 9, "-hoa2", FUMA, true, "-sn3d", false},
    };
    const double az = 30.0, el = 20.0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("wav_fuma_analysis");
        copyDataFiles(dir);
        writeAmbisonicFile(dir + "/in.amb", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, c.channels,
                           c.flagged, ambisonicNoise(c.written, c.channels, 0, 24000, az, el));
        RunResult run =
            runIn(dir, TOOL, std::string("topcm in.amb in.pcm ") + c.format + " " + c.option);
        ASSERT_EQ(run.status, 0) << run.err;
        run = runIn(dir, VELM_EXE_VELMANALYZER,
                    std::string("-mono -1dir ") + c.format + " in.pcm t.pcm out.meta");
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<double> errors;
        double ratio = 0.0;
        const std::string meta = readFile(dir + "/out.meta");
        FILE *in = fopen((dir + "/out.meta").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        SphereGrid grid;
        sphereGridBuild(&grid);
        VelmMetadataFrame frame = {};
        static float azimuth[2][4][24], elevation[2][4][24], direct[2][4][24], spread[2][4][24];
        static float diffuse[4][24], remainder[4][24], surround[4][24];
        const VelmMetaDecodeTargets targets = {azimuth, elevation, direct,  spread,
                                               diffuse, remainder, surround};
        VelmMetaReader reader = {in, {}, 0};
        // 25 frames; the filter bank and the smoothing have settled after 10.
        for (int f = 0; ftell(in) < (long)meta.size(); f++) {
            metaReadFrameDecoded(&reader, &frame, &grid, &targets);
            for (int sf = 0; sf < 4 && f >= 10; sf++) {
                for (int b = 0; b < 24; b++) {
                    errors.push_back(angleBetween(azimuth[0][sf][b], elevation[0][sf][b], az, el));
                    ratio += direct[0][sf][b];
                }
            }
        }
        fclose(in);
        ASSERT_FALSE(errors.empty());
        std::sort(errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        ratio /= (double)errors.size();
        printf("%-28s median direction error %6.2f degrees, mean direct-to-total %.3f\n", c.name,
               median, ratio);
        if (c.right) {
            EXPECT_LT(median, 2.0);
            EXPECT_GT(ratio, 0.95);
        } else {
            EXPECT_GT(median, 20.0);
        }
    }
}

// With standard output as the output, the audio comes alone and the messages go to standard
// error; nothing is said of clipping when nothing clipped.
TEST(WavTool, MessagesLeaveAPipedOutputAlone)
{
    const std::string dir = scratchDir("wav_stdout");
    writeAmbisonicFile(dir + "/in.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 4, true,
                       ambisonicNoise(FUMA, 4, 0, 1000, 30.0, 0.0));
    RunResult run = runIn(dir, TOOL, "topcm in.wav /dev/stdout -foa");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 4u * 1000 * 2);
    EXPECT_EQ(run.err, "in.wav declares FuMa B-format: converted to ACN/SN3D\n");
    ASSERT_EQ(runIn(dir, TOOL, "topcm in.wav file.pcm -foa").status, 0);
    EXPECT_TRUE(run.out == readFile(dir + "/file.pcm"));

    std::vector<float> loud(4 * 100, 0.5f);
    loud[7] = 1.5f;
    writeAmbisonicFile(dir + "/loud.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4, false, loud);
    // Through a pipe: what reaches its other end is the audio alone.
    run = runIn(dir, TOOL, "topcm loud.wav /dev/stdout -foa 2> piped_err.txt | cat");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 4u * 100 * 2);
    EXPECT_EQ(readFile(dir + "/piped_err.txt"), "1 samples clipped to the 16-bit range\n");
}

// A run ended from outside (Ctrl-C, kill, a closed terminal) leaves no partial output: the
// conversion waits on a FIFO with its temporary output open when the signal comes.
TEST(WavTool, SignalsRemoveTheUnfinishedOutput)
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const std::string dir = scratchDir("wav_signal");
        const std::string fifo = dir + "/in.pcm";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string output = dir + "/out.wav";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(TOOL.c_str(), "velm_wav", "towav", fifo.c_str(), output.c_str(), "-LS51",
                  (char *)nullptr);
            _exit(127);
        }
        const int writer = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "\0\0\0\0", 4), 4);
        for (int i = 0; i < 500 && !fileExists(output + ".part"); i++) {
            usleep(10000);
        }
        EXPECT_TRUE(fileExists(output + ".part"));
        kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(writer);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_FALSE(fileExists(output + ".part"));
        EXPECT_FALSE(fileExists(output));
    }
}

}  // namespace
