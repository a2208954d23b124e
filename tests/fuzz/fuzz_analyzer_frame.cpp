// The analyzer's frame path in-process, in every input format, transport and direction mode, on
// any samples: set-up from data files written at start, then for each frame the conversion,
// estimation, transport and metadata fill of the program's loop. Estimates are finite and in
// range, the ratio bytes of every tile add up to 255, the codes lie next to the estimated
// directions, the ext transports are the given channels, and what the writer writes the reader
// reads back.
#include <cmath>
#include <cstring>

#include "analyzer.h"
#include "fuzz_support.h"

namespace
{

// Turns each fuzz input into a configured analyzer and one or two frames of PCM.
// LLVMFuzzerInitialize writes the filter files once, because analyzerSetup loads them for every
// input. The settings bytes at the front pick the format, modes and descriptive values, and the
// bytes after them become samples. After each processed frame, checkFrame compares the metadata
// with the estimates it was made from, and checkWriterAndReader sends the same metadata through a
// memory stream and back. Both must run before the next frame replaces the state's contents.
const int FORMATS[] = {FORMAT_EIGEN,  FORMAT_EIGENEXT, FORMAT_FOA,
                       FORMAT_FOAEXT, FORMAT_HOA2,     FORMAT_HOA2EXT};

// Filter files of random values of about the size of real capsule-to-ambisonic filters.
void writeDataFiles()
{
    // The fixed seed gives the same filters in every run, so a failing input fails again when
    // replayed.
    FuzzRandom random = {0x243F6A8885A308D3ull};
    static float values[DATA_HOA2_FILTER_FLOATS];
    for (float &v : values) {
        v = 0.5f * fuzzUniform(&random);
    }
    // The three files are overlapping stretches of one array, starting at 0, 7 and 3. Starting at
    // 7 leaves seven values too few for the HOA2 file.
    fuzzWriteFloats(DATA_FILE_FOA_FILTERS, values, DATA_FOA_FILTER_FLOATS);
    fuzzWriteFloats(DATA_FILE_HOA2_FILTERS, values + 7, DATA_HOA2_FILTER_FLOATS - 7);
    fuzzWriteFloats(DATA_FILE_SECTOR_WEIGHTS, values + 3, DATA_SECTOR_WEIGHT_FLOATS);
    // The HOA2 file lacks 7 values at its end: fill them in.
    FILE *f = fopen(DATA_FILE_HOA2_FILTERS, "ab");
    // Append mode keeps what was written and adds values 0 to 6, which brings the file to its full
    // count. The result of fclose counts too, since a buffered write may fail only there.
    FUZZ_CHECK(f != nullptr && fwrite(values, 4, 7, f) == 7 && fclose(f) == 0, "hoa2 file");
}

// Comparisons with NaN are false, so NaN fails here as well as infinity; the callers need no
// separate test for finite values.
bool inRange(float x, float low, float high)
{
    return x >= low && x <= high;
}

// Angle in degrees between two directions given in degrees, from the spherical law of cosines.
// Azimuths -180 and 180 come out as 0 apart, and at elevation 90 the azimuth has no effect, so
// neither the wrap nor the poles upset the comparison.
double angleBetween(double az1, double el1, double az2, double el2)
{
    const double d = M_PI / 180.0;
    const double c =
        sin(el1 * d) * sin(el2 * d) + cos(el1 * d) * cos(el2 * d) * cos((az1 - az2) * d);
    // Rounding can push the cosine of two equal directions just past 1, where acos would return
    // NaN.
    return acos(fmin(1.0, fmax(-1.0, c))) / d;
}

void checkFrame(const AnalyzerState *state, const int16_t *pcm, int ext, int base)
{
    const int directions = state->numDirections;
    const VelmMetadataFrame *frame = &state->metaFrame;
    for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            // Starts with the diffuse byte and gathers one direct byte per direction: 55 diffuse
            // with 120 and 80 direct gives 255. The remainder byte stays out of the sum and is
            // checked to be 0 on its own.
            int sum = frame->common.diffuseToTotalRatio[sf][b];
            for (int d = 0; d < directions; d++) {
                const float az = state->estAzimuth[d][sf][b], el = state->estElevation[d][sf][b];
                FUZZ_CHECK(inRange(az, -180.0f, 180.0f) && inRange(el, -90.0f, 90.0f),
                           "direction %d sf %d band %d: (%g, %g)", d, sf, b, az, el);
                FUZZ_CHECK(inRange(state->estDirectToTotal[d][sf][b], 0.0f, 1.0f) &&
                               inRange(state->estSpreadCoherence[d][sf][b], 0.0f, 1.0f),
                           "ratios of direction %d sf %d band %d", d, sf, b);
                float e, a;
                // The elevation comes out first here, while angleBetween takes the azimuth first;
                // swapping them would still compile.
                indexToDirection(frame->directional[d].directionIndex[sf][b], &state->sphereGrid,
                                 &e, &a);
                FUZZ_CHECK(angleBetween(az, el, a, e) < 0.74, "code far from (%g, %g)", az, el);
                sum += frame->directional[d].directToTotalRatio[sf][b];
            }
            FUZZ_CHECK(inRange(state->estDiffuseToTotal[sf][b], 0.0f, 1.0f) &&
                           inRange(state->estSurroundCoherence[sf][b], 0.0f, 1.0f),
                       "common ratios sf %d band %d", sf, b);
            FUZZ_CHECK(sum == 255, "sf %d band %d: ratio bytes add up to %d", sf, b, sum);
            FUZZ_CHECK(frame->common.remainderToTotalRatio[sf][b] == 0, "remainder");
            if (directions == 1) {
                FUZZ_CHECK(frame->directional[1].directToTotalRatio[sf][b] == 0,
                           "second direction written in one-direction mode");
            }
        }
    }
    FUZZ_CHECK(memcmp(frame->descriptive.formatDescriptor, "TORQVELM", 8) == 0, "descriptor");
    FUZZ_CHECK(frame->descriptive.directionMode == state->twoDirections &&
                   frame->descriptive.transportMode == state->transportMode,
               "descriptive modes");
    // The ext transports follow the base channels in each input sample. For FOA with two
    // transports, sample 1 of transport 1 is input word 1 * 6 + 4 + 1 = 11 and output word 1 * 2 +
    // 1 = 3.
    if (ext) {
        const int channels = state->numInputChannels;
        for (int n = 0; n < VELM_FRAME_SAMPLES; n++) {
            for (int c = 0; c < state->numTransportChannels; c++) {
                FUZZ_CHECK(state->pcmOutBuffer[n * state->numTransportChannels + c] ==
                               pcm[n * channels + base + c],
                           "ext transport sample %d channel %d is not the input's", n, c);
            }
        }
    }
}

// Writes the frame and reads it back with the common reader.
void checkWriterAndReader(const AnalyzerState *state)
{
    // fmemopen adds a null byte on flush or close if there is room; the extra byte leaves a place
    // for it after the longest frame.
    static uint8_t bytes[META_FRAME_BYTES_TWO_DIRECTIONS + 1];
    FILE *out = fmemopen(bytes, sizeof bytes, "wb");
    FUZZ_CHECK(out != nullptr, "fmemopen");
    metaWriteFrame(out, &state->metaFrame);
    const long length = ftell(out);
    fclose(out);
    FUZZ_CHECK(length == (state->twoDirections ? META_FRAME_BYTES_TWO_DIRECTIONS
                                               : META_FRAME_BYTES_ONE_DIRECTION),
               "frame of %ld bytes", length);

    static VelmMetadataFrame read;
    static float az[2][4][24], el[2][4][24], direct[2][4][24], spread[2][4][24];
    static float diffuse[4][24], remainder[4][24], surround[4][24];
    // The static frame still holds the previous read, which could hide a field that the reader
    // fails to fill.
    memset(&read, 0, sizeof read);
    // The decoded arrays just give the reader somewhere to write; the comparisons below use the
    // raw fields in read.
    const VelmMetaDecodeTargets targets = {az, el, direct, spread, diffuse, remainder, surround};
    // Opened over the written length alone, so reading past the frame meets the end of the stream
    // instead of stale bytes.
    VelmMetaReader reader = {fmemopen(bytes, (size_t)length, "rb"), {}, 0};
    FUZZ_CHECK(reader.stream != nullptr, "fmemopen");
    metaReadHeader(&reader, &read.descriptive);
    metaReadFrameDecoded(&reader, &read, &state->sphereGrid, &targets);
    fclose(reader.stream);
    const VelmMetadataFrame *written = &state->metaFrame;
    FUZZ_CHECK(memcmp(&read.descriptive, &written->descriptive, sizeof read.descriptive) == 0,
               "descriptive block read back differs");
    FUZZ_CHECK(
        memcmp(&read.directional[0], &written->directional[0], sizeof read.directional[0]) == 0,
        "first direction read back differs");
    FUZZ_CHECK(!state->twoDirections || memcmp(&read.directional[1], &written->directional[1],
                                               sizeof read.directional[1]) == 0,
               "second direction read back differs");
    FUZZ_CHECK(memcmp(&read.common, &written->common, sizeof read.common) == 0,
               "common block read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    writeDataFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes bytes = {data, size, 0};
    const int format = FORMATS[fuzzByte(&bytes) % 6];
    // Bit 0 is the transport mode, bit 1 asks for two directions and bit 2 for a second frame: 5
    // means two transports, one direction and two frames. The second frame runs on whatever state
    // the first left behind.
    const uint8_t modes = fuzzByte(&bytes);
    const uint8_t transportDefinition = fuzzByte(&bytes) & 7;
    const uint8_t channelAngle = fuzzByte(&bytes) & 7;
    const uint8_t channelDistance = fuzzByte(&bytes) & 63;
    const int frames = 1 + ((modes >> 2) & 1);
    const size_t samplesStart = bytes.at;
    // Leaves before anything is reserved when no sample byte follows the settings, so there is
    // nothing to release.
    if (size <= samplesStart) {
        return 0;
    }

    AnalyzerState *state = (AnalyzerState *)calloc(1, sizeof(AnalyzerState));
    FUZZ_CHECK(state != nullptr, "state");
    const bool ext =
        format == FORMAT_EIGENEXT || format == FORMAT_FOAEXT || format == FORMAT_HOA2EXT;
    const int base = (format == FORMAT_EIGEN || format == FORMAT_EIGENEXT) ? 32
                     : (format == FORMAT_FOA || format == FORMAT_FOAEXT)   ? 4
                                                                           : 9;
    state->inputFormat = format;
    state->transportMode = modes & 1;
    state->numTransportChannels = (int16_t)(state->transportMode + 1);
    // Two directions need Eigenmike or HOA2 input: FOA falls back to one, as the command line does.
    state->twoDirections = (modes >> 1) & 1 && base != 4 ? 1 : 0;
    state->numDirections = (int16_t)(state->twoDirections + 1);
    state->numInputChannels = (int16_t)(base + (ext ? state->numTransportChannels : 0));
    // Set-up comes after all the modes and channel counts are in place, and also provides
    // pcmInBuffer, which the zero-filled state lacks.
    FUZZ_CHECK(analyzerSetup(state, nullptr, nullptr),
               "set-up (run where the build's data files are)");

    // The samples after the settings, repeated to fill the frames.
    const size_t samplesGiven = (size - samplesStart) / 2 > 0 ? (size - samplesStart) / 2 : 1;
    const size_t frameWords = (size_t)state->numInputChannels * VELM_FRAME_SAMPLES;
    for (int f = 0; f < frames; f++) {
        for (size_t i = 0; i < frameWords; i++) {
            // The index runs on across frames, so the second does not simply restart the pattern:
            // with 4 input channels and 7 samples given, its first word is sample 3840 % 7 = 4.
            // The minimum of one sample above keeps the divisor from being 0.
            const size_t at = samplesStart + 2 * ((f * frameWords + i) % samplesGiven);
            // With a single byte after the settings there is no high byte, and 0 stands in for it.
            const uint8_t low = at < size ? data[at] : 0, high = at + 1 < size ? data[at + 1] : 0;
            // Little-endian, with the sign coming from the last cast: bytes 255 and 255 make
            // 65535, which becomes -1.
            state->pcmInBuffer[i] = (int16_t)(uint16_t)(low | (high << 8));
        }
        analyzerProcessFrame(state, transportDefinition, channelAngle, channelDistance);
        checkFrame(state, state->pcmInBuffer, ext, base);
        checkWriterAndReader(state);
    }
    // Everything is released for each input, as the fuzzer calls this function many times in one
    // process and leaks would add up.
    analyzerRelease(state);
    free(state);
    return 0;
}
