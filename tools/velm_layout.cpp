// Loudspeaker table for a room: the renderer's 5.1 or 7.1.4 gain table designed for the
// loudspeaker positions measured in the room, with the same design as the build's tables
// (lib_vbap_table), which "-nominal" reproduces byte for byte.
//
// A layout is refused, with one line naming the line or loudspeakers at fault, when
// - the file does not hold exactly one azimuth-elevation line per rendered channel;
// - an azimuth is outside -180..180 or an elevation outside -90..90 degrees, or, for 5.1, a
//   loudspeaker is more than 30 degrees off the horizon: the 5.1 table pans on the horizon only,
//   and beyond that the loudspeaker is a height loudspeaker whose horizontal component is too
//   short to pan with (its gains grow as 1/cos(elevation));
// - a left channel is not on the left (0 < azimuth < 180) or a right channel not on the right:
//   with a stereo transport the renderer feeds left channels from the left transport channel;
// - two loudspeakers are closer than 10 degrees (in azimuth for 5.1, which pans by azimuth; on
//   the sphere for 7.1.4, counting the virtual loudspeakers the design puts at the zenith and
//   the nadir): a pair or triangle that narrow spans fewer than five 2-degree columns of the
//   table, so its gains jump from one entry to the next, and two loudspeakers carrying the same
//   signal a few degrees apart comb-filter;
// - a direction the renderer reads (the horizon for 5.1, the horizon and above for 7.1.4) is more
//   than 85 degrees from every loudspeaker: panning there sends the sound out at nearly right
//   angles, and at 90 degrees the hull no longer closes round the listener. Surrounds at +-100
//   degrees (the lower end of the recommended range) leave 80; the nominal layouts leave 70
//   (5.1, behind) and 60 (7.1.4, overhead). Below the horizon both layouts have no loudspeakers
//   and the renderer never looks there.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data_file.h"
#include "file_guard.h"
#include "lib_vbap.h"
#include "lib_vbap_table.h"
#include "program_info.h"

static const char *USAGE =
    "usage: velm_layout -LS51|-LS714 positions.txt|-nominal output.bin\n"
    "  positions.txt: azimuth and elevation in degrees of each loudspeaker as seen from the\n"
    "                 listening position, one line each in the renderer's channel order\n"
    "                 (5.1: L R C Ls Rs; 7.1.4: L R C Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb);\n"
    "                 azimuth positive to the left, elevation positive up; '#' starts a comment\n"
    "  -nominal: the nominal layout instead, giving the build's own table\n"
    "  output.bin: the gain table, to be used as vbap_51_table.bin or vbap_714_table.bin\n";

static void printUsage()
{
    fputs(USAGE, stdout);
}

constexpr double MIN_SEPARATION_DEG = 10.0;
constexpr double MAX_GAP_DEG = 85.0;
constexpr double MAX_51_ELEVATION_DEG = 30.0;

struct Mode {
    const char *option;
    const char *name;
    int channels;
    const double (*nominal)[2];
    const char *const *channelNames;
    const int *side;  // +1 left, -1 right, 0 centre
    VbapGrid grid;
    size_t floats;
};

static const char *const NAMES_51[VBAP_51_CHANNELS] = {"L", "R", "C", "Ls", "Rs"};
static const int SIDES_51[VBAP_51_CHANNELS] = {1, -1, 0, 1, -1};
static const char *const NAMES_714[VBAP_714_CHANNELS] = {"L",   "R",   "C",   "Lss", "Rss", "Lrs",
                                                         "Rrs", "Ltf", "Rtf", "Ltb", "Rtb"};
static const int SIDES_714[VBAP_714_CHANNELS] = {1, -1, 0, 1, -1, 1, -1, 1, -1, 1, -1};

static const Mode MODES[2] = {
    {"-LS51", "5.1", VBAP_51_CHANNELS, vbapLayout51, NAMES_51, SIDES_51, VBAP_GRID_51,
     DATA_VBAP_51_FLOATS},
    {"-LS714", "7.1.4", VBAP_714_CHANNELS, vbapLayout714, NAMES_714, SIDES_714, VBAP_GRID_714,
     DATA_VBAP_714_FLOATS},
};

// One line on standard error, exit status 1.
[[gnu::format(printf, 1, 2)]] [[noreturn]] static void refuse(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("velm_layout: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

// Reads the file's loudspeaker lines: two numbers each (separated by spaces, tabs or a comma),
// '#' to the end of the line a comment, blank lines skipped. dirs gets every line's pair and
// lines their line numbers.
static void readPositions(const char *path, std::vector<double> *dirs, std::vector<int> *lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse("cannot read %s", path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        number++;
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        for (char &c : text)
            if (c == ',' || c == '\t' || c == '\r')
                c = ' ';
        if (text.find_first_not_of(' ') == std::string::npos)
            continue;
        const char *p = text.c_str();
        char *end = nullptr;
        double value[2];
        bool ok = true;
        for (int i = 0; i < 2 && ok; i++) {
            errno = 0;
            value[i] = strtod(p, &end);
            ok = end != p && errno != ERANGE;
            p = end;
        }
        if (!ok || std::string(p).find_first_not_of(' ') != std::string::npos)
            refuse("%s line %d: expected an azimuth and an elevation in degrees", path, number);
        dirs->push_back(value[0]);
        dirs->push_back(value[1]);
        lines->push_back(number);
    }
    if (in.bad())
        refuse("cannot read %s", path);
}

// "the zenith" or "azimuth a, elevation e" for a grid direction.
static std::string placeText(double azimuthDeg, double elevationDeg)
{
    char text[64];
    if (elevationDeg == 90.0)
        snprintf(text, sizeof text, "the zenith");
    else
        snprintf(text, sizeof text, "azimuth %g, elevation %g", azimuthDeg, elevationDeg);
    return text;
}

// Angle between two azimuths on the circle, degrees.
static double azimuthDistance(double a, double b)
{
    const double d = std::fabs(std::fmod(a - b, 360.0));
    return d > 180.0 ? 360.0 - d : d;
}

static void checkLayout(const Mode *mode, const char *path, const double (*dirs)[2],
                        const std::vector<int> &lines)
{
    const int n = mode->channels;
    for (int c = 0; c < n; c++) {
        const double az = dirs[c][0], el = dirs[c][1];
        const char *name = mode->channelNames[c];
        if (!(az >= -180.0 && az <= 180.0))
            refuse("%s line %d (%s): azimuth %g is outside -180..180 degrees", path, lines[c], name,
                   az);
        if (!(el >= -90.0 && el <= 90.0))
            refuse("%s line %d (%s): elevation %g is outside -90..90 degrees", path, lines[c], name,
                   el);
        if (mode->grid == VBAP_GRID_51 && std::fabs(el) > MAX_51_ELEVATION_DEG)
            refuse(
                "%s line %d (%s): elevation %g is more than %g degrees off the horizon, where the "
                "5.1 table pans",
                path, lines[c], name, el, MAX_51_ELEVATION_DEG);
        if ((mode->side[c] > 0 && !(az > 0.0 && az < 180.0)) ||
            (mode->side[c] < 0 && !(az < 0.0 && az > -180.0)))
            refuse(
                "%s line %d (%s): azimuth %g is not on the %s (%s); the renderer feeds %s "
                "channels from the %s transport channel",
                path, lines[c], name, az, mode->side[c] > 0 ? "left" : "right",
                mode->side[c] > 0 ? "0 < azimuth < 180" : "-180 < azimuth < 0",
                mode->side[c] > 0 ? "left" : "right", mode->side[c] > 0 ? "left" : "right");
    }

    // 7.1.4 counts the design's virtual loudspeakers at the poles, after the real ones.
    const bool sphere = mode->grid == VBAP_GRID_714;
    Eigen::Vector3d d[VBAP_MAX_SPEAKERS];
    for (int c = 0; c < n; c++)
        d[c] = vbapDirection(dirs[c][0], dirs[c][1]);
    d[n] = Eigen::Vector3d(0, 0, 1);
    d[n + 1] = Eigen::Vector3d(0, 0, -1);
    for (int i = 0; i < n; i++) {
        for (int j = i + 1; j < (sphere ? n + 2 : n); j++) {
            const double apart =
                sphere ? vbapAngleDeg(d[i], d[j]) : azimuthDistance(dirs[i][0], dirs[j][0]);
            if (!(apart < MIN_SEPARATION_DEG))
                continue;
            if (j < n)
                refuse(
                    "%s (line %d) and %s (line %d) are %.1f degrees apart%s; the minimum is %g "
                    "degrees",
                    mode->channelNames[i], lines[i], mode->channelNames[j], lines[j], apart,
                    sphere ? "" : " in azimuth", MIN_SEPARATION_DEG);
            refuse(
                "%s (line %d) is %.1f degrees from the %s, where the design puts a virtual "
                "loudspeaker; the minimum is %g degrees",
                mode->channelNames[i], lines[i], apart, j == n ? "zenith" : "nadir",
                MIN_SEPARATION_DEG);
        }
    }

    VbapTableFigures gap;
    vbapLargestGap(mode->grid, d, n, &gap);
    if (gap.gapDeg > MAX_GAP_DEG)
        refuse(
            "%s is %.1f degrees from the nearest loudspeaker; the largest gap allowed %s is %g "
            "degrees",
            placeText(gap.gapAzimuthDeg, gap.gapElevationDeg).c_str(), gap.gapDeg,
            sphere ? "on and above the horizon" : "on the horizon", MAX_GAP_DEG);
}

static void designTable(const Mode *mode, const double (*dirs)[2], std::vector<float> *table)
{
    std::vector<double> values;
    if (mode->grid == VBAP_GRID_51)
        vbapDesignTable51(dirs, &values);
    else
        vbapDesignTable714(dirs, &values);
    table->assign(values.begin(), values.end());
}

static void measure(const Mode *mode, const double (*dirs)[2], const std::vector<float> &table,
                    VbapTableFigures *figures)
{
    Eigen::Vector3d d[VBAP_MAX_SPEAKERS];
    for (int c = 0; c < mode->channels; c++)
        d[c] = vbapDirection(dirs[c][0], dirs[c][1]);
    vbapMeasureTable(mode->grid, table, d, mode->channels, figures);
}

// Written under a temporary name and renamed, so a failed run leaves no partial table behind and
// an existing table in use stays whole until the new one is complete.
static void writeTable(const char *path, const std::vector<float> &table)
{
    const std::string temporary = std::string(path) + ".tmp";
    FILE *f = fopen(temporary.c_str(), "wb");
    if (!f)
        refuse("cannot write %s", temporary.c_str());
    const bool written = dataFileWriteFloats(f, table.data(), table.size());
    if (fclose(f) != 0 || !written) {
        remove(temporary.c_str());
        refuse("cannot write %s", temporary.c_str());
    }
    if (rename(temporary.c_str(), path) != 0) {
        remove(temporary.c_str());
        refuse("cannot rename %s to %s", temporary.c_str(), path);
    }
}

int main(int argc, char **argv)
{
    programAnswerHelpOrVersion(argc, argv, "velm_layout", printUsage);
    const Mode *mode = nullptr;
    for (int i = 1; i < argc; i++) {
        const bool modeSlot = i == 1, positionsSlot = i == 2;
        if (argv[i][0] != '-' || (positionsSlot && strcmp(argv[i], "-nominal") == 0))
            continue;
        for (const Mode &m : MODES)
            if (modeSlot && strcmp(argv[i], m.option) == 0)
                mode = &m;
        if (!(modeSlot && mode))
            programBadArguments("velm_layout", "unknown option %s", argv[i]);
    }
    if (argc != 4 || !mode) {
        fputs(USAGE, stdout);
        return 1;
    }
    const char *positions = argv[2], *output = argv[3];
    const bool nominal = strcmp(positions, "-nominal") == 0;

    std::vector<double> flat;
    std::vector<int> lines;
    if (nominal) {
        for (int c = 0; c < mode->channels; c++) {
            flat.push_back(mode->nominal[c][0]);
            flat.push_back(mode->nominal[c][1]);
            lines.push_back(0);
        }
    } else {
        fileGuardRefuseSamePaths(output, positions, FILE_GUARD_SAME_AS_INPUT);
        readPositions(positions, &flat, &lines);
        if ((int)lines.size() != mode->channels) {
            std::string names;
            for (int c = 0; c < mode->channels; c++)
                names += std::string(c ? " " : "") + mode->channelNames[c];
            refuse("%s has %d loudspeaker lines; %s needs %d (%s)", positions, (int)lines.size(),
                   mode->option, mode->channels, names.c_str());
        }
        checkLayout(mode, positions, (const double(*)[2])flat.data(), lines);
    }
    const double(*dirs)[2] = (const double(*)[2])flat.data();

    std::vector<float> table, nominalTable;
    designTable(mode, dirs, &table);
    designTable(mode, mode->nominal, &nominalTable);
    if (table.size() != mode->floats)
        refuse("the design gave %zu values instead of %zu", table.size(), mode->floats);
    writeTable(output, table);

    VbapTableFigures mine, reference;
    measure(mode, dirs, table, &mine);
    measure(mode, mode->nominal, nominalTable, &reference);
    printf("%s table for %s written to %s\n", mode->name,
           nominal ? "the nominal layout" : positions, output);
    printf("loudspeakers (azimuth, elevation):");
    for (int c = 0; c < mode->channels; c++)
        printf(" %s (%g, %g)", mode->channelNames[c], dirs[c][0], dirs[c][1]);
    printf("\nover the directions the renderer reads (%s):\n",
           mode->grid == VBAP_GRID_51
               ? "the horizon, every 2 degrees"
               : "the horizon and above, every 2 degrees of azimuth and 5 of elevation");
    printf(
        "                  energy-vector error          largest gap (to the nearest "
        "loudspeaker)\n");
    const VbapTableFigures *rows[2] = {&mine, &reference};
    const char *labels[2] = {"this layout", "nominal layout"};
    for (int i = 0; i < 2; i++)
        printf("  %-15s mean %5.2f, max %5.2f deg     %5.1f deg at %s\n", labels[i],
               rows[i]->meanErrorDeg, rows[i]->maxErrorDeg, rows[i]->gapDeg,
               placeText(rows[i]->gapAzimuthDeg, rows[i]->gapElevationDeg).c_str());
    return 0;
}
