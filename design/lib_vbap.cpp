// Vector base amplitude panning (Pulkki 1997) on our loudspeaker layouts: a brute-force convex
// hull with planar faces kept whole, hull and pair gains, virtual-loudspeaker downmix, measures.
#include "lib_vbap.h"

#include <algorithm>
#include <cmath>

#include "fatal.h"

// Rendered channels 0..4 of 5.1 (the silent LFE output is not a rendered channel).
const double vbapLayout51[VBAP_51_CHANNELS][2] = {
    {30, 0}, {-30, 0}, {0, 0}, {110, 0}, {-110, 0},
};

// L R C, side surrounds, rear surrounds, then the four heights.
const double vbapLayout714[VBAP_714_CHANNELS][2] = {
    {30, 0},   {-30, 0}, {0, 0},    {90, 0},   {-90, 0},   {135, 0},
    {-135, 0}, {45, 30}, {-45, 30}, {135, 30}, {-135, 30},
};

// A ring of eight every 45 degrees from the front, then four at +40 and four at -40 degrees
// (front, left, back, right): all of them measured directions of the head-related responses.
const double vbapLayoutBinaural[VBAP_BINAURAL_CHANNELS][2] = {
    {0, 0},  {45, 0},  {90, 0},   {135, 0},  {180, 0}, {-135, 0}, {-90, 0},   {-45, 0},
    {0, 40}, {90, 40}, {180, 40}, {-90, 40}, {0, -40}, {90, -40}, {180, -40}, {-90, -40},
};

// Plane and containment tolerances on unit vectors; far below any layout's geometry, far above
// the rounding of a 3 x 3 solve.
static const double PLANE_TOLERANCE = 1e-9;
// Gains below this share of the largest one are rounding residue of a zero weight (a source on a
// loudspeaker or an edge) and are set to exactly zero.
static const double ZERO_GAIN_SHARE = 1e-10;

static const double DEG = M_PI / 180.0;

void vbapBuildBinauralLayout(VbapLayout *layout)
{
    vbapBuildLayout(layout, vbapLayoutBinaural, VBAP_BINAURAL_CHANNELS, false, false);
}

Eigen::Vector3d vbapDirection(double azimuthDeg, double elevationDeg)
{
    if (elevationDeg == 90.0)
        return Eigen::Vector3d(0, 0, 1);
    if (elevationDeg == -90.0)
        return Eigen::Vector3d(0, 0, -1);
    const double ce = std::cos(elevationDeg * DEG);
    return Eigen::Vector3d(std::cos(azimuthDeg * DEG) * ce, std::sin(azimuthDeg * DEG) * ce,
                           std::sin(elevationDeg * DEG));
}

// Weights h with h0 a + h1 b + h2 c = u; returns min(h), or -inf for a degenerate triple.
static double solveTriangle(const Eigen::Vector3d &a, const Eigen::Vector3d &b,
                            const Eigen::Vector3d &c, const Eigen::Vector3d &u, double h[3])
{
    Eigen::Matrix3d m;
    m.col(0) = a;
    m.col(1) = b;
    m.col(2) = c;
    const double det = m.determinant();
    if (std::fabs(det) < PLANE_TOLERANCE)
        return -INFINITY;
    const Eigen::Vector3d x = m.inverse() * u;
    h[0] = x(0);
    h[1] = x(1);
    h[2] = x(2);
    return std::min(x(0), std::min(x(1), x(2)));
}

// Among the fan triangles of face f from corner apex, the one that holds u best (largest
// smallest weight); its weights, clipped to >= 0, are added times scale into w.
static double fanWeights(const VbapLayout *layout, const VbapFace *f, int apex,
                         const Eigen::Vector3d &u, double scale, double *w)
{
    const int k = f->cornerCount;
    double best = -INFINITY, bestH[3] = {0, 0, 0};
    int bestIdx[3] = {0, 0, 0};
    for (int i = 1; i + 1 < k; i++) {
        const int idx[3] = {f->corner[apex], f->corner[(apex + i) % k],
                            f->corner[(apex + i + 1) % k]};
        double h[3];
        const double lowest = solveTriangle(layout->direction[idx[0]], layout->direction[idx[1]],
                                            layout->direction[idx[2]], u, h);
        if (lowest > best) {
            best = lowest;
            for (int j = 0; j < 3; j++) {
                bestH[j] = h[j];
                bestIdx[j] = idx[j];
            }
        }
    }
    if (w)
        for (int j = 0; j < 3; j++)
            w[bestIdx[j]] += scale * std::max(bestH[j], 0.0);
    return best;
}

void vbapBuildLayout(VbapLayout *layout, const double (*dirs)[2], int count, bool addTop,
                     bool addBottom)
{
    *layout = VbapLayout();
    const int total = count + (addTop ? 1 : 0) + (addBottom ? 1 : 0);
    if (count < 3 || total > VBAP_MAX_SPEAKERS)
        fatalExit("vbap: unsupported loudspeaker count\n");
    layout->realCount = count;
    layout->speakerCount = total;
    for (int i = 0; i < count; i++)
        layout->direction[i] = vbapDirection(dirs[i][0], dirs[i][1]);
    int n = count;
    if (addTop)
        layout->direction[n++] = Eigen::Vector3d(0, 0, 1);
    if (addBottom)
        layout->direction[n++] = Eigen::Vector3d(0, 0, -1);

    // A triple spans a face plane when no loudspeaker lies outside it. The first triple found on
    // a plane creates the face with every loudspeaker on that plane; the rest of its triples are
    // the same face. Triples are visited in index order, so the result is deterministic.
    const Eigen::Vector3d *p = layout->direction;
    Eigen::Vector3d faceNormal[VBAP_MAX_FACES];
    double faceOffset[VBAP_MAX_FACES];
    for (int i = 0; i < n; i++) {
        for (int j = i + 1; j < n; j++) {
            for (int k = j + 1; k < n; k++) {
                Eigen::Vector3d normal = (p[j] - p[i]).cross(p[k] - p[i]);
                if (normal.norm() < PLANE_TOLERANCE)
                    continue;
                normal.normalize();
                double offset = normal.dot(p[i]);
                if (offset < 0) {
                    normal = -normal;
                    offset = -offset;
                }
                bool outside = false;
                for (int m = 0; m < n && !outside; m++)
                    outside = normal.dot(p[m]) - offset > PLANE_TOLERANCE;
                if (outside)
                    continue;
                bool known = false;
                for (int f = 0; f < layout->faceCount && !known; f++)
                    known = std::fabs(faceNormal[f].dot(p[i]) - faceOffset[f]) < PLANE_TOLERANCE &&
                            std::fabs(faceNormal[f].dot(p[j]) - faceOffset[f]) < PLANE_TOLERANCE &&
                            std::fabs(faceNormal[f].dot(p[k]) - faceOffset[f]) < PLANE_TOLERANCE;
                if (known)
                    continue;
                if (offset < PLANE_TOLERANCE || layout->faceCount == VBAP_MAX_FACES)
                    fatalExit("vbap: loudspeakers do not enclose the listener\n");
                const int f = layout->faceCount++;
                faceNormal[f] = normal;
                faceOffset[f] = offset;
                VbapFace *face = &layout->face[f];
                Eigen::Vector3d centre = Eigen::Vector3d::Zero();
                for (int m = 0; m < n; m++) {
                    if (std::fabs(normal.dot(p[m]) - offset) < PLANE_TOLERANCE) {
                        face->corner[face->cornerCount++] = m;
                        centre += p[m];
                    }
                }
                // Counter-clockwise about the outward normal: sort the corners by their angle
                // around the face centre.
                centre /= face->cornerCount;
                const Eigen::Vector3d e1 = (p[face->corner[0]] - centre).normalized();
                const Eigen::Vector3d e2 = normal.cross(e1);
                double angle[VBAP_MAX_CORNERS];
                for (int c = 0; c < face->cornerCount; c++) {
                    const Eigen::Vector3d d = p[face->corner[c]] - centre;
                    angle[c] = std::atan2(e2.dot(d), e1.dot(d));
                }
                int order[VBAP_MAX_CORNERS];
                for (int c = 0; c < face->cornerCount; c++)
                    order[c] = c;
                std::sort(order, order + face->cornerCount,
                          [&angle](int a, int b) { return angle[a] < angle[b]; });
                int sorted[VBAP_MAX_CORNERS];
                for (int c = 0; c < face->cornerCount; c++)
                    sorted[c] = face->corner[order[c]];
                for (int c = 0; c < face->cornerCount; c++)
                    face->corner[c] = sorted[c];
                layout->triangleCount += face->cornerCount - 2;
            }
        }
    }
    if (layout->triangleCount != 2 * n - 4)
        fatalExit("vbap: a loudspeaker lies inside the hull\n");

    // Neighbours of a virtual loudspeaker: the real ones it shares a face edge with.
    for (int v = count; v < n; v++) {
        bool neighbour[VBAP_MAX_SPEAKERS] = {false};
        for (int f = 0; f < layout->faceCount; f++) {
            const VbapFace *face = &layout->face[f];
            for (int c = 0; c < face->cornerCount; c++) {
                const int a = face->corner[c], b = face->corner[(c + 1) % face->cornerCount];
                if (a == v && b < count)
                    neighbour[b] = true;
                if (b == v && a < count)
                    neighbour[a] = true;
            }
        }
        int neighbours = 0;
        for (int r = 0; r < count; r++)
            neighbours += neighbour[r] ? 1 : 0;
        if (neighbours == 0)
            fatalExit("vbap: a virtual loudspeaker has no real neighbour\n");
        for (int r = 0; r < count; r++)
            layout->downmix[v - count][r] =
                neighbour[r] ? 1.0 / std::sqrt(double(neighbours)) : 0.0;
    }
}

// Clears rounding residue, then scales to unit energy; non-negative input stays non-negative
// and a zero is written as +0.
static void normalizeEnergy(double *gains, int count)
{
    double largest = 0;
    for (int i = 0; i < count; i++)
        largest = std::max(largest, gains[i]);
    double energy = 0;
    for (int i = 0; i < count; i++) {
        if (!(gains[i] > ZERO_GAIN_SHARE * largest))
            gains[i] = 0.0;
        energy += gains[i] * gains[i];
    }
    if (energy <= 0)
        fatalExit("vbap: a direction got no gain\n");
    const double scale = 1.0 / std::sqrt(energy);
    for (int i = 0; i < count; i++)
        gains[i] *= scale;
}

void vbapGains3d(const VbapLayout *layout, const Eigen::Vector3d &u, double *gains)
{
    // The face holding u: fan from its first corner, best smallest weight over all faces.
    int best = 0;
    double bestLowest = -INFINITY;
    for (int f = 0; f < layout->faceCount; f++) {
        const double lowest = fanWeights(layout, &layout->face[f], 0, u, 0.0, nullptr);
        if (lowest > bestLowest) {
            bestLowest = lowest;
            best = f;
        }
    }
    double w[VBAP_MAX_SPEAKERS] = {0};
    const VbapFace *face = &layout->face[best];
    // A face with corners in the median plane is split along it (fans from those corners only):
    // a source beside it then pans on its own side and the median plane, never on the opposite
    // side, where a binaural layout's far-ear responses would cancel the near-side ones.
    int apexes[VBAP_MAX_CORNERS], apexCount = 0;
    for (int c = 0; c < face->cornerCount && face->cornerCount > 3; c++)
        if (std::fabs(layout->direction[face->corner[c]](1)) < PLANE_TOLERANCE)
            apexes[apexCount++] = c;
    if (apexCount == 0)
        for (int c = 0; c < face->cornerCount; c++)
            apexes[apexCount++] = c;
    for (int i = 0; i < apexCount; i++)
        fanWeights(layout, face, apexes[i], u, 1.0 / apexCount, w);

    for (int r = 0; r < layout->realCount; r++) {
        double g = w[r];
        for (int v = layout->realCount; v < layout->speakerCount; v++)
            g += layout->downmix[v - layout->realCount][r] * w[v];
        gains[r] = g;
    }
    normalizeEnergy(gains, layout->realCount);
}

void vbapGains2d(const double *azimuthsDeg, int count, double azimuthDeg, double *gains,
                 const double *elevationsDeg)
{
    if (count < 2 || count > VBAP_MAX_SPEAKERS)
        fatalExit("vbap: unsupported loudspeaker count\n");
    int order[VBAP_MAX_SPEAKERS];
    for (int i = 0; i < count; i++)
        order[i] = i;
    std::sort(order, order + count,
              [azimuthsDeg](int a, int b) { return azimuthsDeg[a] < azimuthsDeg[b]; });
    const double x = std::cos(azimuthDeg * DEG), y = std::sin(azimuthDeg * DEG);
    double best = -INFINITY, bestH[2] = {0, 0};
    int bestPair[2] = {0, 0};
    for (int i = 0; i < count; i++) {
        const int a = order[i], b = order[(i + 1) % count];
        const double ca = elevationsDeg ? std::cos(elevationsDeg[a] * DEG) : 1.0;
        const double cb = elevationsDeg ? std::cos(elevationsDeg[b] * DEG) : 1.0;
        const double ax = ca * std::cos(azimuthsDeg[a] * DEG),
                     ay = ca * std::sin(azimuthsDeg[a] * DEG);
        const double bx = cb * std::cos(azimuthsDeg[b] * DEG),
                     by = cb * std::sin(azimuthsDeg[b] * DEG);
        const double det = ax * by - bx * ay;
        if (std::fabs(det) < PLANE_TOLERANCE)
            continue;
        const double ha = (x * by - bx * y) / det, hb = (ax * y - x * ay) / det;
        if (std::min(ha, hb) > best) {
            best = std::min(ha, hb);
            bestH[0] = ha;
            bestH[1] = hb;
            bestPair[0] = a;
            bestPair[1] = b;
        }
    }
    for (int i = 0; i < count; i++)
        gains[i] = 0.0;
    gains[bestPair[0]] = std::max(bestH[0], 0.0);
    gains[bestPair[1]] = std::max(bestH[1], 0.0);
    normalizeEnergy(gains, count);
}

Eigen::Vector3d vbapEnergyVector(const double *gains, const Eigen::Vector3d *directions, int count)
{
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double energy = 0;
    for (int i = 0; i < count; i++) {
        sum += gains[i] * gains[i] * directions[i];
        energy += gains[i] * gains[i];
    }
    return energy > 0 ? Eigen::Vector3d(sum / energy) : Eigen::Vector3d(Eigen::Vector3d::Zero());
}

Eigen::Vector3d vbapAmplitudeVector(const double *gains, const Eigen::Vector3d *directions,
                                    int count)
{
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double amplitude = 0;
    for (int i = 0; i < count; i++) {
        sum += gains[i] * directions[i];
        amplitude += gains[i];
    }
    return amplitude > 0 ? Eigen::Vector3d(sum / amplitude)
                         : Eigen::Vector3d(Eigen::Vector3d::Zero());
}

double vbapAngleDeg(const Eigen::Vector3d &a, const Eigen::Vector3d &b)
{
    // atan2 of cross and dot keeps small angles accurate where acos would not.
    return std::atan2(a.cross(b).norm(), a.dot(b)) / DEG;
}
