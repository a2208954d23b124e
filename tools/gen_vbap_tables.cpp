// Designs and writes the renderer's three panning-gain tables (5.1, 7.1.4, binaural virtual
// loudspeakers) for every direction of the lookup grid.
//
// FIGURES
#include <cstdio>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_vbap.h"

// Computes all three gain tables in memory as doubles before any output is opened, then writes
// each as floats. These two helpers fix the grid that a reader of the tables must share: column 90
// is azimuth 0 and row 18 is elevation 0. The 5.1 table varies with azimuth alone, while the other
// two go through sphereTable.
static double columnAzimuth(int a) { return 2.0 * a - 180.0; }
static double rowElevation(int r) { return 5.0 * r - 90.0; }

static bool writeTable(const std::string &path, const std::vector<double> &values, size_t expected)
{
    // Checked before fopen, so a table whose size disagrees with data_file.h leaves an existing
    // file untouched.
    if (values.size() != expected)
        return false;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const std::vector<float> floats(values.begin(), values.end());
    const bool ok = dataFileWriteFloats(f, floats.data(), floats.size());
    // fclose comes first so that the file is closed even after a failed write; buffered data may
    // also fail only here.
    return fclose(f) == 0 && ok;
}

// [row][column][channel] over the whole lookup grid, rows below the horizon included.
static std::vector<double> sphereTable(const VbapLayout *layout)
{
    std::vector<double> table;
    std::vector<double> g(layout->realCount);
    for (int r = 0; r < DATA_TABLE_ELEVATIONS; r++) {
        for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
            vbapGains3d(layout, vbapDirection(columnAzimuth(a), rowElevation(r)), g.data());
            // Channel c of row r, column a lands at (r * DATA_TABLE_AZIMUTHS + a) * realCount + c.
            table.insert(table.end(), g.begin(), g.end());
        }
    }
    return table;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: gen_vbap_tables outputDirectory\n");
        return 1;
    }
    const std::string dir = argv[1];

    double azimuths51[VBAP_51_CHANNELS];
    for (int c = 0; c < VBAP_51_CHANNELS; c++)
        azimuths51[c] = vbapLayout51[c][0];
    std::vector<double> table51;
    double g51[VBAP_51_CHANNELS];
    for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
        vbapGains2d(azimuths51, VBAP_51_CHANNELS, columnAzimuth(a), g51);
        table51.insert(table51.end(), g51, g51 + VBAP_51_CHANNELS);
    }

    static VbapLayout layout714, layoutBinaural;
    vbapBuildLayout(&layout714, vbapLayout714, VBAP_714_CHANNELS, true, true);
    vbapBuildLayout(&layoutBinaural, vbapLayoutBinaural, VBAP_BINAURAL_CHANNELS, true, true);
    const std::vector<double> table714 = sphereTable(&layout714);
    const std::vector<double> tableBinaural = sphereTable(&layoutBinaural);

    // The three arrays run in parallel: one index must mean the same table in each.
    const char *names[3] = {DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_VBAP_BINAURAL};
    const std::vector<double> *tables[3] = {&table51, &table714, &tableBinaural};
    const size_t counts[3] = {DATA_VBAP_51_FLOATS, DATA_VBAP_714_FLOATS, DATA_VBAP_BINAURAL_FLOATS};
    for (int i = 0; i < 3; i++) {
        // A size mismatch ends here too, and tables already written stay on disk.
        if (!writeTable(dir + "/" + names[i], *tables[i], counts[i])) {
            fprintf(stderr, "gen_vbap_tables: cannot write %s/%s\n", dir.c_str(), names[i]);
            return 1;
        }
    }
    return 0;
}
