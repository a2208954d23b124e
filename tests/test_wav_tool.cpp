// velm_wav run as a program: bit-exact round trips, the channel masks and channel order of the
// layouts as libsndfile reads them back, rounding and saturation of wide and float samples, and
// the failures (each one line, exit 1, no output left behind).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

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
        {1, "-mono", "-any"},           {2, "-BINAURAL", "-any"},
        {4, "-channels 4", "-foa"},     {6, "-LS51", "-foaext"},
        {9, "-channels 9", "-hoa2"},    {12, "-LS714", "-any"},
        {32, "-channels 32", "-eigen"}, {34, "-channels 34", "-eigenext"},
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
    writeFile(source + "/notes.txt",
              "Session notes: take 3, the Eigenmike 1.5 m from the piano.\n");
    writeFile(source + "/odd.pcm", std::string(6 * 2 * 100 + 1, '\0'));
    writeFile(source + "/partial.pcm", std::string(6 * 2 * 100 + 4, '\0'));
    writeFile(source + "/six.pcm", std::string(6 * 2 * 100, '\0'));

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
        {"WAV cut in its header", "topcm header.wav out.pcm -foa",
         "header.wav is not an audio file (*)\n"},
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
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = scratchDir("wav_failure");
        std::system(("cp '" + source + "'/* '" + dir + "'/").c_str());
        const RunResult run = runIn(dir, TOOL, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(matchesPattern(run.err.c_str(), c.err)) << run.err;
        expectNoOutput(dir);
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

TEST(WavTool, BadArgumentsPrintTheUsage)
{
    const std::string dir = scratchDir("wav_usage");
    writeFile(dir + "/in.pcm", std::string(24, '\0'));
    const std::string usage = runIn(dir, TOOL, "").out;
    EXPECT_EQ(usage.rfind("velm_wav: ", 0), 0u) << usage;
    for (const char *args :
         {"topcm in.pcm out.pcm", "topcm in.pcm out.pcm -eigen7", "topcm in.pcm out.pcm -EIGEN",
          "towav in.pcm out.wav", "towav in.pcm out.wav -channels",
          "towav in.pcm out.wav -channels 0", "towav in.pcm out.wav -channels 1025",
          "towav in.pcm out.wav -channels 4x", "towav in.pcm out.wav -channels -4",
          "towav in.pcm out.wav -LS51 6", "towav in.pcm out.wav -ls51",
          "convert in.pcm out.wav -LS51", "topcm in.pcm out.pcm -foa extra"}) {
        SCOPED_TRACE(args);
        const RunResult run = runIn(dir, TOOL, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "");
        expectNoOutput(dir);
    }
}

}  // namespace
