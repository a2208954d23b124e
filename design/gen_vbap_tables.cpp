// Designs and writes the renderer's three panning-gain tables (5.1, 7.1.4, binaural virtual
// loudspeakers) for every direction of the lookup grid. The 5.1 and 7.1.4 designs are shared with
// velm_layout, which makes the same tables for a room's measured loudspeaker positions.
//
// Every entry is a vector base amplitude panning (Pulkki 1997) gain vector for the grid direction,
// clipped to >= 0 (the binaural normalisation raises gains to non-integer powers, so a rounding
// negative would become NaN), residue below 1e-10 of the largest gain set to exactly +0, and
// scaled to a sum of squares of 1; the renderer renormalises with its own exponent.
// - 5.1: pairs of adjacent loudspeakers in azimuth (L +30, R -30, C 0, Ls +110, Rs -110), the
//   140-degree rear pair included; elevation plays no part (a measured layout's raised or lowered
//   loudspeakers are solved on their horizontal components).
// - 7.1.4 and binaural: the convex hull of the loudspeaker directions plus a virtual loudspeaker at
//   the zenith and one at the nadir. A direction is panned on the hull face its ray crosses. Faces
//   are found as planes with no loudspeaker outside them and kept whole when more than three
//   loudspeakers are coplanar: the rear Lrs Rrs Rtb Ltb of 7.1.4 is a planar trapezoid, and
//   picking one of its diagonals would pan the rear asymmetrically, so such a face uses the mean
//   of its fan triangulations from every corner (each keeps sum g_i l_i exactly on the source).
//   Each virtual loudspeaker's weight goes to the real loudspeakers it shares a hull edge with,
//   with equal-power weights 1/sqrt(n) (7.1.4: the four heights above, the seven ear-level
//   loudspeakers below; binaural: channels 8-11 above, 12-15 below), as in the ADM renderer,
//   instead of being dropped, which would lose level near the poles.
//   Hulls: 7.1.4 has 21 faces (20 triangles and the trapezoid, 22 triangles' worth). The 7.1.4
//   rows below the horizon, which the renderer never reads, follow the same recipe: there the
//   nadir's share reaches all seven ear-level loudspeakers, front and rear.
// - Binaural: the hull of the sixteen alone, no virtual poles (vbapBuildBinauralLayout): the
//   rings at +-40 degrees are planar squares, split along the median plane (fans from their
//   front and rear corners only), so the poles pan on the front and rear loudspeakers of a ring
//   and a source beside the median plane never reaches the opposite side. Shared by all four of
//   a ring, the pole sent a source at (90, 60) to the right loudspeaker at 40 degrees as well,
//   whose strong right-ear response cancelled the left one's weak one near 1 kHz: 16 dB of ILD
//   error on the 60-degree ring, 4.4 dB with the split (the binaural physics test).
//
// Measured on the written tables (test_vbap_tables_data): energy-vector direction error, mean over
// the entries / worst, shortest energy vector, worst amplitude-vector error, largest energy share
// in loudspeakers more than 90 degrees from the source:
//   5.1 (horizon)          8.35 / 17.92 deg, |rE| >= 0.342, 0.000 deg, 0.356 (rear pair)
//   7.1.4 (el >= 0)        9.65 / 19.15 deg, |rE| >= 0.500, 0.000 deg, 0.058
//   binaural (sphere)      7.66 / 17.27 deg, |rE| >= 0.643, 0.000 deg, 0.008
//   (binaural with the shared virtual poles: 7.18 / 13.47, 3.33 deg, 0.003)
// The amplitude vector stays on the source except where a virtual loudspeaker's weight w is spread:
// w/2 on the four 7.1.4 heights at 30 degrees sums to w (0, 0, 4 x 1/2 x sin 30), the zenith's own
// vector, so nothing moves. Zenith: 0.5 on each 7.1.4 height; (90, 45): 0.704 and 0.071 on the left
// and right heights.
#include <cstdio>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_vbap.h"
#include "lib_vbap_table.h"

static bool writeTable(const std::string &path, const std::vector<double> &values, size_t expected)
{
    if (values.size() != expected)
        return false;
    const std::vector<float> floats(values.begin(), values.end());
    return dataFileWriteAll(path.c_str(), floats.data(), floats.size());
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: gen_vbap_tables outputDirectory\n");
        return 1;
    }
    const std::string dir = argv[1];

    std::vector<double> table51, table714, tableBinaural;
    vbapDesignTable51(vbapLayout51, &table51);

    vbapDesignTable714(vbapLayout714, &table714);

    static VbapLayout layoutBinaural;
    vbapBuildBinauralLayout(&layoutBinaural);
    vbapDesignTableSphere(&layoutBinaural, &tableBinaural);

    const char *names[3] = {DATA_FILE_VBAP_51, DATA_FILE_VBAP_714, DATA_FILE_VBAP_BINAURAL};
    const std::vector<double> *tables[3] = {&table51, &table714, &tableBinaural};
    const size_t counts[3] = {DATA_VBAP_51_FLOATS, DATA_VBAP_714_FLOATS, DATA_VBAP_BINAURAL_FLOATS};
    for (int i = 0; i < 3; i++) {
        if (!writeTable(dir + "/" + names[i], *tables[i], counts[i])) {
            fprintf(stderr, "gen_vbap_tables: cannot write %s/%s\n", dir.c_str(), names[i]);
            return 1;
        }
    }
    return 0;
}
