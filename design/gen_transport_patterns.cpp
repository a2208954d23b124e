// Writes the renderer's table of Eigenmike transport patterns (renderer/transport_patterns.cpp).
// Each Eigenmike transport channel is one capsule on the rigid sphere through the equalising
// section of the analyzer. Of a plane wave it passes, per parameter band, the energy
//   P(b, t) = mean over the band of |EQ(f)|^2 |sum_n c_n(kR) P_n(t)|^2,
// t the cosine between the wave's direction and the capsule's, relative to the energy the wave
// has at the sphere's centre (the whole sound, what an ideal omnidirectional W carries); c_n are
// the rigid-sphere modal coefficients (lib_sphere_acoustics). An isotropic diffuse field of unit
// energy at the centre gives D(b) = mean |EQ(f)|^2 sum_n |c_n|^2 / (2n + 1). The mean over a band
// takes 8 frequencies in each of its 400 Hz filter-bank bands (white noise). Near-omni at low
// frequencies (P = 0.5, the equaliser's -3 dB, in every direction), at high frequencies up to
// +6 dB facing the wave and a shadow behind.
// P is tabulated at PATTERN_POINTS steps of s = sqrt((1 + t) / 2) = cos(angle / 2) from 0 to 1
// for linear interpolation: steps of about 1 degree behind the capsule, where the shadow's bright
// spot is narrow at high frequencies, and wider in front, where the pattern is broad. The
// generator prints the largest interpolation error over a fine grid of angles.
// Usage: gen_transport_patterns <output .cpp path>
#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib_sphere_acoustics.h"
#include "transport_description.h"
#include "velm_defs.h"

namespace
{

const int PATTERN_POINTS = 241;
const int FREQUENCIES_PER_BAND = 8;

double eqEnergy(double f)
{
    const double w = 2.0 * M_PI * f / SAMPLE_RATE;
    const Cplx z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    const Cplx num = (double)EM32_EQ_B0 + (double)EM32_EQ_B1 * z1 + (double)EM32_EQ_B2 * z2;
    const Cplx den = 1.0 + (double)EM32_EQ_A1 * z1 + (double)EM32_EQ_A2 * z2;
    return std::norm(num / den);
}

// Frequencies of parameter band b: FREQUENCIES_PER_BAND in each of its CLDFB bands.
std::vector<double> bandFrequencies(int b)
{
    std::vector<double> f;
    for (int c = velmBandEdges[b]; c < velmBandEdges[b + 1]; c++) {
        for (int j = 0; j < FREQUENCIES_PER_BAND; j++) {
            f.push_back(400.0 * c + 400.0 / FREQUENCIES_PER_BAND * (j + 0.5));
        }
    }
    return f;
}

// P(b, t) for several cosines at once, and D(b).
void bandPattern(int b, const std::vector<double> &cosines, std::vector<double> *pattern,
                 double *diffuse)
{
    pattern->assign(cosines.size(), 0.0);
    *diffuse = 0.0;
    const std::vector<double> f = bandFrequencies(b);
    for (double freq : f) {
        const double x = sphereKr(freq);
        const int nMax = seriesOrder(x);
        std::vector<Cplx> c(nMax + 1);
        rigidSphereModal(nMax, x, c.data());
        std::vector<double> leg(nMax + 1);
        const double eq = eqEnergy(freq);
        for (size_t i = 0; i < cosines.size(); i++) {
            legendreSeries(nMax, cosines[i], leg.data());
            Cplx p = 0.0;
            for (int n = nMax; n >= 0; n--) {
                p += c[n] * leg[n];
            }
            (*pattern)[i] += eq * std::norm(p) / (double)f.size();
        }
        double d = 0.0;
        for (int n = nMax; n >= 0; n--) {
            d += std::norm(c[n]) / (2.0 * n + 1.0);
        }
        *diffuse += eq * d / (double)f.size();
    }
}

void formatFloat(float value, char *text, size_t size)
{
    snprintf(text, size, "%.9g", static_cast<double>(value));
    if (strpbrk(text, ".e") == nullptr) {
        strncat(text, ".0", size - strlen(text) - 1);
    }
    strncat(text, "f", size - strlen(text) - 1);
}

void writeFloats(FILE *out, const float *v, int count)
{
    for (int i = 0; i < count; i++) {
        char text[32];
        formatFloat(v[i], text, sizeof text);
        fprintf(out, "%s%s%s", i % 6 == 0 ? "        " : " ", text,
                i + 1 == count ? ",\n"
                : i % 6 == 5   ? ",\n"
                               : ",");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gen_transport_patterns outputFile\n");
        return 1;
    }
    std::vector<double> grid(PATTERN_POINTS);
    for (int i = 0; i < PATTERN_POINTS; i++) {
        const double s = (double)i / (PATTERN_POINTS - 1);
        grid[i] = 2.0 * s * s - 1.0;
    }
    // Every half degree, to measure what linear interpolation between the grid points loses.
    std::vector<double> fine(361);
    for (size_t i = 0; i < fine.size(); i++) {
        fine[i] = std::cos(M_PI * (double)i / (double)(fine.size() - 1));
    }
    std::vector<float> table((size_t)VELM_PARAM_BANDS * PATTERN_POINTS);
    std::vector<float> diffuse(VELM_PARAM_BANDS);
    double worstDb = 0.0;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        std::vector<double> pattern, exact;
        double d = 0.0, unused = 0.0;
        bandPattern(b, grid, &pattern, &d);
        bandPattern(b, fine, &exact, &unused);
        for (int i = 0; i < PATTERN_POINTS; i++) {
            table[(size_t)b * PATTERN_POINTS + i] = (float)pattern[i];
        }
        diffuse[b] = (float)d;
        for (size_t i = 0; i < fine.size(); i++) {
            const double at = std::sqrt((fine[i] + 1.0) * 0.5) * (PATTERN_POINTS - 1);
            const int lo = std::min((int)at, PATTERN_POINTS - 2);
            const double w = at - lo;
            const double v = (1.0 - w) * pattern[lo] + w * pattern[lo + 1];
            worstDb = std::max(worstDb, std::fabs(10.0 * std::log10(v / exact[i])));
        }
    }
    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        fprintf(stderr, "gen_transport_patterns: cannot open %s\n", argv[1]);
        return 1;
    }
    fprintf(out,
            "// GENERATED by design/gen_transport_patterns.cpp (argument: this file's path); "
            "regenerate with `cmake --build <build dir> --target regen_tables`; do not edit.\n"
            "// Energy an equalised em32 capsule passes of a plane wave per parameter band, at "
            "sqrt((1 + t) / 2) = 0, 1/%d, .., 1 for\n// the cosine t between the wave's "
            "direction and the capsule's, relative to the energy at the sphere's centre; and of "
            "an\n// isotropic diffuse field.\n"
            "#include \"transport_patterns.h\"\n\n",
            PATTERN_POINTS - 1);
    const int capsules[3] = {EM32_MONO_CAPSULE, EM32_LEFT_CAPSULE, EM32_RIGHT_CAPSULE};
    fprintf(out, "const float em32TransportCapsules[3][3] = {\n");
    for (int m : capsules) {
        const Eigen::Vector3d u = em32CapsuleDirection(m);
        const float v[3] = {(float)u.x(), (float)u.y(), (float)u.z()};
        fprintf(out, "    {\n");
        writeFloats(out, v, 3);
        fprintf(out, "    },\n");
    }
    fprintf(out,
            "};\n\nconst float em32CapsulePattern[VELM_PARAM_BANDS][EM32_PATTERN_POINTS] = {\n");
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        fprintf(out, "    {\n");
        writeFloats(out, &table[(size_t)b * PATTERN_POINTS], PATTERN_POINTS);
        fprintf(out, "    },\n");
    }
    fprintf(out, "};\n\nconst float em32CapsuleDiffuse[VELM_PARAM_BANDS] = {\n");
    writeFloats(out, diffuse.data(), VELM_PARAM_BANDS);
    fprintf(out, "};\n");
    if (fclose(out) != 0) {
        fprintf(stderr, "gen_transport_patterns: write to %s failed\n", argv[1]);
        return 1;
    }
    printf("transport patterns: linear interpolation within %.3f dB\n", worstDb);
    return 0;
}
