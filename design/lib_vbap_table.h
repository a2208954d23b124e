// The loudspeaker gain tables over the renderer's lookup grid, designed from loudspeaker positions
// (the build's nominal layouts or a room's measured ones), and what they are measured by: the
// energy-vector error over the directions the renderer reads and the largest gap between the
// loudspeakers there.
//
// Use: vbapDesignTable51(dirs, &table) or vbapDesignTable714(dirs, &table), then
// vbapMeasureTable(VBAP_GRID_51, table, dirs, 5, &figures).
#ifndef VELM_DESIGN_LIB_VBAP_TABLE_H
#define VELM_DESIGN_LIB_VBAP_TABLE_H

#include <vector>

#include "lib_vbap.h"

// Grid directions of the table entries, degrees.
double vbapColumnAzimuth(int column);  // -180 + 2 column
double vbapRowElevation(int row);      // -90 + 5 row

// The loudspeaker tables' grids: 5.1 has one row (the renderer ignores elevation; its directions
// are taken on the horizon); 7.1.4 has all 37 rows and the renderer reads those from the horizon
// up (lower elevations use the horizontal row).
enum VbapGrid { VBAP_GRID_51, VBAP_GRID_714 };
int vbapGridRows(VbapGrid grid);       // rows in the file
int vbapGridFirstRead(VbapGrid grid);  // first row the renderer reads
// Elevation of row r of the grid as the renderer's direction for it (0 for the 5.1 row).
double vbapGridElevation(VbapGrid grid, int row);

// 5.1: for every azimuth column, pair panning between neighbours in azimuth (vbapGains2d) on the
// five loudspeakers at dirs[c] = (azimuth, elevation) degrees; [column][channel].
void vbapDesignTable51(const double (*dirs)[2], std::vector<double> *table);

// 7.1.4: the eleven loudspeakers at dirs[c] with a virtual one at the zenith and one at the nadir
// (vbapBuildLayout), then vbapDesignTableSphere.
void vbapDesignTable714(const double (*dirs)[2], std::vector<double> *table);

// 7.1.4 and binaural: for every row and column, hull panning (vbapGains3d) on the layout;
// [row][column][channel], rows below the horizon included.
void vbapDesignTableSphere(const VbapLayout *layout, std::vector<double> *table);

struct VbapTableFigures {
    double meanErrorDeg;  // energy-vector direction error, mean over the entries read
    double maxErrorDeg;   // and the largest
    double gapDeg;        // largest angle from an entry's direction to its nearest loudspeaker
    double gapAzimuthDeg, gapElevationDeg;  // the entry where that is
};

// Largest gap alone: over the entries the renderer reads, the angle from the entry's direction
// to the nearest of count loudspeakers at directions[i].
void vbapLargestGap(VbapGrid grid, const Eigen::Vector3d *directions, int count,
                    VbapTableFigures *figures);

// Both measures of table ([row][column][channel] floats, as the renderer reads them) against the
// loudspeakers at directions[0..channels - 1].
void vbapMeasureTable(VbapGrid grid, const std::vector<float> &table,
                      const Eigen::Vector3d *directions, int channels, VbapTableFigures *figures);

#endif
