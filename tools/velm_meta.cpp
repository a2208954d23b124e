// velm_meta: a metadata file as CSV on standard output, one row per frame, subframe, parameter
// band and direction, decoded by the reader the renderer uses (so a bad file gets its messages).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "meta_format.h"
#include "program_info.h"
#include "sphere_grid.h"
#include "velm_defs.h"

static const char USAGE[] =
    "velm_meta: prints a VELM metadata file as CSV\n"
    "\n"
    "velm_meta input.meta\n"
    "velm_meta --help | --version\n"
    "  One row per frame, subframe, parameter band and direction, after a header row:\n"
    "  frame, subframe, time_s (start of the subframe), band, band_centre_hz, direction,\n"
    "  azimuth_deg, elevation_deg, direct_to_total, spread_coherence (of that direction),\n"
    "  diffuse_to_total, surround_coherence, remainder_to_total (of the band, repeated on\n"
    "  each direction's row). Ratios and coherences are 0..1.\n";

static constexpr int CLDFB_BAND_HZ = VELM_SAMPLE_RATE / 2 / VELM_CLDFB_BANDS;  // 400
static constexpr int SUBFRAME_MS = 1000 * VELM_FRAME_SAMPLES / VELM_SAMPLE_RATE / VELM_SUBFRAMES;

static void printUsage()
{
    fputs(USAGE, stdout);
}

int main(int argc, char **argv)
{
    programAnswerHelpOrVersion(argc, argv, "velm_meta", printUsage);
    if (argc == 1) {
        printUsage();
        return 1;
    }
    // "-" alone would be a name; any other word that starts with a dash is an option, and there
    // are none.
    if (argv[1][0] == '-' && argv[1][1] != '\0') {
        programBadArguments("velm_meta", "unknown option %s", argv[1]);
    }
    if (argc > 2) {
        programBadArguments("velm_meta", "one metadata file expected, not also %s", argv[2]);
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == nullptr) {
        fatalExit("Failed to open input meta file for reading\n");
    }
    static char outputBuffer[1 << 16];
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    SphereGrid grid;
    sphereGridBuild(&grid);
    VelmMetadataFrame frame;
    VelmMetaReader reader = {};
    reader.stream = in;
    metaReadHeader(&reader, &frame.descriptive);

    // Decoded values: degrees, and byte / 255 for the ratios and coherences.
    static float azimuth[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    static float elevation[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    static float directToTotal[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    static float spreadCoherence[VELM_MAX_DIRECTIONS][VELM_SUBFRAMES][VELM_PARAM_BANDS];
    static float diffuseToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    static float remainderToTotal[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    static float surroundCoherence[VELM_SUBFRAMES][VELM_PARAM_BANDS];
    const VelmMetaDecodeTargets targets = {azimuth,          elevation,      directToTotal,
                                           spreadCoherence,  diffuseToTotal, remainderToTotal,
                                           surroundCoherence};

    fputs(
        "frame,subframe,time_s,band,band_centre_hz,direction,azimuth_deg,elevation_deg,"
        "direct_to_total,spread_coherence,diffuse_to_total,surround_coherence,"
        "remainder_to_total\n",
        stdout);
    for (long long f = 0;; f++) {
        // The end of the file may only come between frames; the first frame's header bytes are
        // held by the reader.
        if (reader.heldCount == 0) {
            const int next = fgetc(in);
            if (next == EOF) {
                break;
            }
            ungetc(next, in);
        }
        metaReadFrameDecoded(&reader, &frame, &grid, &targets);
        const int directions = frame.descriptive.directionMode == 1 ? 2 : 1;
        for (int sf = 0; sf < VELM_SUBFRAMES; sf++) {
            // Milliseconds in integers: hours of frames still give exact times.
            const long long ms = f * VELM_SUBFRAMES * SUBFRAME_MS + sf * SUBFRAME_MS;
            for (int b = 0; b < VELM_PARAM_BANDS; b++) {
                // Band b spans CLDFB bands edges[b] .. edges[b + 1] - 1, band k being
                // k x 400 .. (k + 1) x 400 Hz: the centre of that span.
                const int centreHz = (velmBandEdges[b] + velmBandEdges[b + 1]) * CLDFB_BAND_HZ / 2;
                for (int d = 0; d < directions; d++) {
                    // %.9g: every float prints so that it reads back as the same float.
                    printf("%lld,%d,%lld.%03lld,%d,%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", f,
                           sf, ms / 1000, ms % 1000, b, centreHz, d, azimuth[d][sf][b],
                           elevation[d][sf][b], directToTotal[d][sf][b], spreadCoherence[d][sf][b],
                           diffuseToTotal[sf][b], surroundCoherence[sf][b],
                           remainderToTotal[sf][b]);
                }
            }
        }
    }
    if (ferror(in)) {
        fatalExit("Failed to read the metadata file\n");
    }
    if (fflush(stdout) != 0) {
        fatalExit("Failed to write the CSV\n");
    }
    fclose(in);
    return 0;
}
