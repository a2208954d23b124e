// Gain tables over the lookup grid and their measures; the panning itself is lib_vbap's.
#include "lib_vbap_table.h"

#include <cmath>

#include "data_file.h"

// Turns grid columns and rows into directions, pans each direction onto the loudspeakers to fill a
// flat gain table, and measures a table against the same directions. The design functions append
// gains in the row, column, channel order by which vbapMeasureTable indexes, so the two must
// change together. Designing fills every row, while measuring starts at the first one the renderer
// reads.
double vbapColumnAzimuth(int column)
{
    return 2.0 * column - 180.0;
}
double vbapRowElevation(int row)
{
    return 5.0 * row - 90.0;
}

int vbapGridRows(VbapGrid grid)
{
    return grid == VBAP_GRID_51 ? 1 : DATA_TABLE_ELEVATIONS;
}
int vbapGridFirstRead(VbapGrid grid)
{
    // With 37 rows this is row 18, the horizon: 5 * 18 - 90 = 0.
    return grid == VBAP_GRID_51 ? 0 : (DATA_TABLE_ELEVATIONS - 1) / 2;
}
double vbapGridElevation(VbapGrid grid, int row)
{
    return grid == VBAP_GRID_51 ? 0.0 : vbapRowElevation(row);
}

void vbapDesignTable51(const double (*dirs)[2], std::vector<double> *table)
{
    double azimuths[VBAP_51_CHANNELS], elevations[VBAP_51_CHANNELS], g[VBAP_51_CHANNELS];
    for (int c = 0; c < VBAP_51_CHANNELS; c++) {
        azimuths[c] = dirs[c][0];
        elevations[c] = dirs[c][1];
    }
    table->clear();
    for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
        vbapGains2d(azimuths, VBAP_51_CHANNELS, vbapColumnAzimuth(a), g, elevations);
        table->insert(table->end(), g, g + VBAP_51_CHANNELS);
    }
}

void vbapDesignTable714(const double (*dirs)[2], std::vector<double> *table)
{
    static VbapLayout layout;
    vbapBuildLayout(&layout, dirs, VBAP_714_CHANNELS, true, true);
    vbapDesignTableSphere(&layout, table);
}

void vbapDesignTableSphere(const VbapLayout *layout, std::vector<double> *table)
{
    // Only real loudspeakers get a channel; vbapGains3d has already folded the virtual ones into
    // them.
    std::vector<double> g(layout->realCount);
    table->clear();
    for (int r = 0; r < DATA_TABLE_ELEVATIONS; r++) {
        for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
            // In the first and last rows the elevation is +-90, so every column repeats the same
            // pole direction and gains.
            vbapGains3d(layout, vbapDirection(vbapColumnAzimuth(a), vbapRowElevation(r)), g.data());
            table->insert(table->end(), g.begin(), g.end());
        }
    }
}

void vbapLargestGap(VbapGrid grid, const Eigen::Vector3d *directions, int count,
                    VbapTableFigures *figures)
{
    // Below any possible angle, so the first entry always sets the azimuth and elevation too.
    figures->gapDeg = -1.0;
    for (int r = vbapGridFirstRead(grid); r < vbapGridRows(grid); r++) {
        for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
            const double el = vbapGridElevation(grid, r);
            const Eigen::Vector3d u = vbapDirection(vbapColumnAzimuth(a), el);
            double nearest = 180.0;
            for (int c = 0; c < count; c++)
                nearest = std::fmin(nearest, vbapAngleDeg(u, directions[c]));
            // Strictly greater: among equal gaps the lowest row, then the lowest column, is kept.
            if (nearest > figures->gapDeg) {
                figures->gapDeg = nearest;
                figures->gapAzimuthDeg = vbapColumnAzimuth(a);
                figures->gapElevationDeg = el;
            }
        }
    }
}

void vbapMeasureTable(VbapGrid grid, const std::vector<float> &table,
                      const Eigen::Vector3d *directions, int channels, VbapTableFigures *figures)
{
    vbapLargestGap(grid, directions, channels, figures);
    double sum = 0.0, worst = 0.0, g[VBAP_MAX_SPEAKERS];
    int n = 0;
    for (int r = vbapGridFirstRead(grid); r < vbapGridRows(grid); r++) {
        for (int a = 0; a < DATA_TABLE_AZIMUTHS; a++) {
            // r counts from the table's first row, not from the first one read; size_t widens the
            // product before it can overflow int.
            const float *entry = &table[(size_t(r) * DATA_TABLE_AZIMUTHS + a) * channels];
            for (int c = 0; c < channels; c++)
                g[c] = entry[c];
            const Eigen::Vector3d u =
                vbapDirection(vbapColumnAzimuth(a), vbapGridElevation(grid, r));
            // Needs a non-zero gain in the entry, as the energy vector is otherwise zero and has
            // no angle.
            const double error = vbapAngleDeg(vbapEnergyVector(g, directions, channels), u);
            sum += error;
            worst = std::fmax(worst, error);
            n++;
        }
    }
    // A plain mean over entries, not weighted by solid angle, so the crowded rows near the zenith
    // count as much as the horizon.
    figures->meanErrorDeg = sum / n;
    figures->maxErrorDeg = worst;
}
