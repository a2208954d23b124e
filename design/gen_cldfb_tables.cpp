// Designs the CLDFB prototype windows of all seven band counts and writes them, with the rotation
// tables, as the generated source common/cldfb_tables.cpp. Usage: gen_cldfb_tables <output file>.
//
// How the windows are designed (all in double precision, deterministic):
// Analysis followed by synthesis passes an input sample only along nine paths, delays M (17 - 2j),
// j = 0..8. In polyphase form e_p[u] = h[p + uM] (p = 0..M-1, u = 0..9) the path weights are
// the odd lags of the convolution of e_p with e_(M-1-p): perfect reconstruction (PR) is
//     sum over u + v = 2l + 1 of e_p[u] e_(M-1-p)[v] = [l == 8],   l = 0..8,
// nine quadratic equations per pair (p, M-1-p), M/2 independent pairs. The 60-band window minimises
//     stopband energy (1/pi) int_ws^pi |H(w)|^2 dw, ws = 1.858 pi / M
//   + a time weight beta exp(kappa max(0, 8M - n) / M) h[n]^2 that keeps the old samples small
//   + smoothness within each block of M (PR forces slope jumps at block boundaries)
//   + small end values, soft targets for sum h, sum h^2 and a few shape points of the window
// on the PR manifold: Newton steps in the tangent space (per-pair SVD of the constraint Jacobian,
// reduced Lagrangian Hessian, Levenberg damping) followed by a pair-by-pair minimum-norm
// Gauss-Newton pull-back onto the constraints, starting from the sine window on the last 2M
// samples (exactly PR). The 20-band window is h60[3n + 1], which is PR by the same equations; the
// 10, 16, 30, 32 and 40-band windows interpolate h60 linearly at 60 (n + 1/2) / M - 1/2 (within one
// block of 60) and are projected onto their own PR equations.
//
// Figures reached, per band count M, from the float tables: PR = largest |gain - 1| / largest
// other path of analysis + synthesis (allowed: gain 0.99990..1.00030, other paths 1e-5); max h,
// its index and index / 10M; sum h / M; sum h^2 / M; max |h| per block of M; band response = |X|
// of a unit cosine at a band centre over the middle bands 5..M-6 (3..6 at M = 10), in the band,
// its neighbours and further away; moved = largest change the projection made to the
// interpolated window (3.5e-4 allowed). Through the single-precision bank itself the gain error
// stays below 2.5e-7 and the other paths below 1.2e-7 at every band count.
// M=10: PR 7.3e-08 / 3.1e-08; max h 1.0392 at 87 (0.8700); sum/M 1.41673; sum sq/M 1.21789
//   blocks: 5.14e-06 2.45e-05 0.000191 0.000815 0.00288 0.0104 0.127 0.452 1.04 0.961
//   band response: centre 56.58-56.76, neighbours 9.496-9.546, far <= 0.9596; moved 4.2e-05
// M=16: PR 4e-08 / 9.9e-09; max h 1.04006 at 140 (0.8750); sum/M 1.41657; sum sq/M 1.21817
//   blocks: 1.83e-05 5.02e-05 0.00042 0.0012 0.00293 0.0124 0.127 0.471 1.04 0.976
//   band response: centre 56.63-56.7, neighbours 9.526-9.553, far <= 0.9125; moved 3.9e-05
// M=20: PR 5.2e-08 / 1.3e-08; max h 1.04019 at 175 (0.8750); sum/M 1.41654; sum sq/M 1.21826
//   blocks: 1.82e-05 6.76e-05 0.000505 0.00135 0.00293 0.0131 0.127 0.478 1.04 0.981
//   band response: centre 56.61-56.71, neighbours 9.528-9.559, far <= 0.9374; moved 0
// M=30: PR 7.3e-08 / 3.1e-08; max h 1.04001 at 263 (0.8767); sum/M 1.41649; sum sq/M 1.21827
//   blocks: 3.23e-05 7.42e-05 0.000634 0.00157 0.00294 0.0142 0.127 0.486 1.04 0.987
//   band response: centre 56.59-56.73, neighbours 9.53-9.562, far <= 0.966; moved 4.2e-05
// M=32: PR 6.6e-08 / 1.8e-08; max h 1.03997 at 280 (0.8750); sum/M 1.41649; sum sq/M 1.21829
//   blocks: 3.44e-05 7.76e-05 0.000653 0.0016 0.00293 0.0143 0.127 0.487 1.04 0.988
//   band response: centre 56.59-56.73, neighbours 9.53-9.564, far <= 0.9698; moved 4.1e-05
// M=40: PR 4.9e-08 / 2.1e-08; max h 1.0399 at 351 (0.8775); sum/M 1.41648; sum sq/M 1.2183
//   blocks: 4.24e-05 8.98e-05 0.000706 0.00169 0.00294 0.0147 0.127 0.491 1.04 0.99
//   band response: centre 56.58-56.74, neighbours 9.528-9.567, far <= 0.9779; moved 5.1e-05
// M=60: PR 7.6e-08 / 2.8e-08; max h 1.04019 at 526 (0.8767); sum/M 1.41649; sum sq/M 1.21835
//   blocks: 5.1e-05 0.000107 0.000769 0.0018 0.00293 0.0152 0.127 0.495 1.04 0.994
//   band response: centre 56.58-56.74, neighbours 9.527-9.572, far <= 0.9877; moved 0
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Eigen::MatrixXd;
using Eigen::VectorXd;

const int BAND_COUNTS[] = {10, 16, 20, 30, 32, 40, 60};
const int LAGS = 9;  // odd lags 1, 3, ..., 17 of each polyphase pair

// Quoted shape points of the 60-band window, as h (block sign removed).
struct PointTarget {
    int n;
    double h;
};
const PointTarget POINT_TARGETS[] = {
    {0, -1.08386e-05},  {239, -0.001951265}, {240, -0.001846858},
    {359, -0.01564861}, {360, -0.01652111},  {479, 0.4942432},
    {480, 0.5125205},   {527, 1.040739},     {599, 0.01033541},
};

// Indices into h of the 20 unknowns of pair p: e_p[0..9], then e_(M-1-p)[0..9].
void pairIndices(int M, int p, int idx[20])
{
    for (int u = 0; u < 10; u++) {
        idx[u] = p + u * M;
        idx[10 + u] = (M - 1 - p) + u * M;
    }
}

// PR residuals c_l and their Jacobian (9 x 20) of one pair.
void pairConstraints(const VectorXd &h, const int idx[20], VectorXd &c, MatrixXd *jac)
{
    c.setZero(LAGS);
    if (jac)
        jac->setZero(LAGS, 20);
    for (int l = 0; l < LAGS; l++) {
        const int lag = 2 * l + 1;
        for (int u = std::max(0, lag - 9); u <= std::min(9, lag); u++) {
            const int v = lag - u;
            c[l] += h[idx[u]] * h[idx[10 + v]];
            if (jac) {
                (*jac)(l, u) += h[idx[10 + v]];
                (*jac)(l, 10 + v) += h[idx[u]];
            }
        }
        if (l == LAGS - 1)
            c[l] -= 1.0;
    }
}

// Pulls h onto the PR equations pair by pair with minimum-norm Gauss-Newton steps.
// Returns the largest residual left.
double projectOntoPr(int M, VectorXd &h)
{
    double worst = 0.0;
    for (int p = 0; p < M / 2; p++) {
        int idx[20];
        pairIndices(M, p, idx);
        VectorXd c;
        MatrixXd jac;
        double best = 1e300;
        for (int iter = 0; iter < 60; iter++) {
            pairConstraints(h, idx, c, &jac);
            const double r = c.cwiseAbs().maxCoeff();
            if (r < 1e-15 || (iter > 5 && r >= 0.5 * best))
                break;
            best = std::min(best, r);
            const auto svd = jac.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV);
            const VectorXd step = svd.solve(-c);
            for (int i = 0; i < 20; i++)
                h[idx[i]] += step[i];
        }
        pairConstraints(h, idx, c, nullptr);
        worst = std::max(worst, c.cwiseAbs().maxCoeff());
    }
    return worst;
}

// The design objective f(h) = h^T A h - 2 b^T h + c0 + soft size targets.
struct Objective {
    int M;
    MatrixXd A;
    VectorXd b;
    double c0;
};

Objective makeObjective(int M)
{
    const int N = 10 * M;
    Objective obj;
    obj.M = M;
    obj.A.setZero(N, N);
    obj.b.setZero(N);
    obj.c0 = 0.0;
    const double pi = M_PI;
    const double ws = 1.858 * pi / M;
    const double beta = std::pow(10.0, -2.943), kappa = 1.046;
    const double g2 = std::pow(10.0, 1.549), we = std::pow(10.0, 0.826);
    // Stopband energy: (1/pi) int_ws^pi cos(w d) dw = -sin(ws d) / (pi d) for integer d != 0.
    for (int n = 0; n < N; n++)
        for (int m = 0; m < N; m++) {
            const int d = n - m;
            obj.A(n, m) = d == 0 ? (pi - ws) / pi : -std::sin(ws * d) / (pi * d);
        }
    for (int n = 0; n < N; n++)
        obj.A(n, n) += beta * std::exp(kappa * std::max(0, 8 * M - n) / M);
    // Second differences centred on n, skipping block boundaries n = 0 or M-1 (mod M).
    for (int n = 1; n + 1 < N; n++) {
        if (n % M == 0 || n % M == M - 1)
            continue;
        const int ix[3] = {n - 1, n, n + 1};
        const double w[3] = {1.0, -2.0, 1.0};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                obj.A(ix[i], ix[j]) += g2 * w[i] * w[j];
    }
    obj.A(0, 0) += we;
    obj.A(N - 1, N - 1) += we;
    if (M == 60)
        for (const PointTarget &t : POINT_TARGETS) {
            obj.A(t.n, t.n) += 30.0;
            obj.b[t.n] += 30.0 * t.h;
            obj.c0 += 30.0 * t.h * t.h;
        }
    return obj;
}

const double SUM_TARGET = 1.4165, SQUARE_TARGET = 1.2184;  // sum h / M, sum h^2 / M

double objectiveValue(const Objective &obj, const VectorXd &h)
{
    const double M = obj.M;
    const double s = h.sum() - SUM_TARGET * M, q = h.squaredNorm() - SQUARE_TARGET * M;
    return h.dot(obj.A * h) - 2.0 * obj.b.dot(h) + obj.c0 + s * s / M + 10.0 * q * q / M;
}

void objectiveDerivatives(const Objective &obj, const VectorXd &h, VectorXd &g, MatrixXd &H)
{
    const double M = obj.M;
    const int N = (int)h.size();
    const double s = h.sum() - SUM_TARGET * M, q = h.squaredNorm() - SQUARE_TARGET * M;
    g = 2.0 * (obj.A * h - obj.b) + VectorXd::Constant(N, 2.0 * s / M) + (40.0 * q / M) * h;
    H = 2.0 * obj.A;
    H.array() += 2.0 / M;
    H += (40.0 / M) * (q * MatrixXd::Identity(N, N) + 2.0 * h * h.transpose());
}

// Newton on the PR manifold from the sine window; returns the designed h.
VectorXd designWindow(int M)
{
    const int N = 10 * M, pairs = M / 2;
    VectorXd h = VectorXd::Zero(N);
    for (int i = 0; i < 2 * M; i++)
        h[8 * M + i] = std::sin(M_PI * (i + 0.5) / (2 * M));
    const Objective obj = makeObjective(M);
    double f = objectiveValue(obj, h);
    double mu = 1e-3;
    for (int iter = 0; iter < 200 && mu < 1e8; iter++) {
        VectorXd g;
        MatrixXd Hf;
        objectiveDerivatives(obj, h, g, Hf);
        // Per pair: tangent basis (null space of the 9 x 20 Jacobian) and multipliers.
        std::vector<MatrixXd> Zb(pairs);
        std::vector<int> col(pairs + 1, 0);
        MatrixXd Hl = Hf;
        for (int p = 0; p < pairs; p++) {
            int idx[20];
            pairIndices(M, p, idx);
            VectorXd c;
            MatrixXd jac;
            pairConstraints(h, idx, c, &jac);
            Eigen::JacobiSVD<MatrixXd> svd(jac, Eigen::ComputeFullU | Eigen::ComputeFullV);
            const VectorXd sv = svd.singularValues();
            int rank = 0;
            while (rank < LAGS && sv[rank] > 1e-9 * std::max(1.0, sv[0]))
                rank++;
            Zb[p] = svd.matrixV().rightCols(20 - rank);
            col[p + 1] = col[p] + 20 - rank;
            VectorXd gp(20);
            for (int i = 0; i < 20; i++)
                gp[i] = g[idx[i]];
            // J^T lambda = g in the least-squares sense, over the rank of J.
            VectorXd lambda = VectorXd::Zero(LAGS);
            const VectorXd vg = svd.matrixV().leftCols(rank).transpose() * gp;
            for (int r = 0; r < rank; r++)
                lambda += svd.matrixU().col(r) * (vg[r] / sv[r]);
            for (int u = 0; u < 10; u++)
                for (int v = 0; v < 10; v++)
                    if ((u + v) % 2 == 1) {
                        const double w = lambda[(u + v - 1) / 2];
                        Hl(idx[u], idx[10 + v]) -= w;
                        Hl(idx[10 + v], idx[u]) -= w;
                    }
        }
        const int K = col[pairs];
        // Reduced gradient and Hessians, using the block structure of Z.
        auto reduce = [&](const MatrixXd &H, MatrixXd &Hr) {
            MatrixXd HZ(N, K);
            for (int p = 0; p < pairs; p++) {
                int idx[20];
                pairIndices(M, p, idx);
                MatrixXd Hcols(N, 20);
                for (int i = 0; i < 20; i++)
                    Hcols.col(i) = H.col(idx[i]);
                HZ.middleCols(col[p], col[p + 1] - col[p]) = Hcols * Zb[p];
            }
            Hr.resize(K, K);
            for (int p = 0; p < pairs; p++) {
                int idx[20];
                pairIndices(M, p, idx);
                MatrixXd rows(20, K);
                for (int i = 0; i < 20; i++)
                    rows.row(i) = HZ.row(idx[i]);
                Hr.middleRows(col[p], col[p + 1] - col[p]) = Zb[p].transpose() * rows;
            }
            Hr = 0.5 * (Hr + Hr.transpose()).eval();
        };
        VectorXd gr(K);
        for (int p = 0; p < pairs; p++) {
            int idx[20];
            pairIndices(M, p, idx);
            VectorXd gp(20);
            for (int i = 0; i < 20; i++)
                gp[i] = g[idx[i]];
            gr.segment(col[p], col[p + 1] - col[p]) = Zb[p].transpose() * gp;
        }
        MatrixXd Hr;
        reduce(Hl, Hr);
        Eigen::SelfAdjointEigenSolver<MatrixXd> eig(Hr, Eigen::EigenvaluesOnly);
        if (eig.eigenvalues().minCoeff() <= 0.0)
            reduce(Hf, Hr);  // multipliers unreliable: Gauss-Newton part of the Hessian only
        bool accepted = false;
        while (!accepted && mu < 1e8) {
            MatrixXd Hd = Hr;
            Hd.diagonal().array() += mu;
            const VectorXd dz = -Hd.llt().solve(gr);
            VectorXd trial = h;
            for (int p = 0; p < pairs; p++) {
                int idx[20];
                pairIndices(M, p, idx);
                const VectorXd dp = Zb[p] * dz.segment(col[p], col[p + 1] - col[p]);
                for (int i = 0; i < 20; i++)
                    trial[idx[i]] += dp[i];
            }
            projectOntoPr(M, trial);
            const double ft = objectiveValue(obj, trial);
            if (ft < f) {
                accepted = true;
                const bool stalled = f - ft < 1e-13 * std::fabs(f);
                h = trial;
                f = ft;
                mu = std::max(mu * 0.1, 1e-9);
                if (stalled)
                    return h;
            } else {
                mu *= 10.0;
            }
        }
    }
    return h;
}

// Linear interpolation of h60 at 60 (n + 1/2) / M - 1/2, never across a block boundary of h60.
VectorXd interpolateWindow(const VectorXd &h60, int M)
{
    VectorXd h(10 * M);
    for (int n = 0; n < 10 * M; n++) {
        const double x = 60.0 * (n + 0.5) / M - 0.5;
        const int block = n / M;
        const int i0 = std::min(std::max((int)std::floor(x), 60 * block), 60 * block + 58);
        const double t = x - i0;
        h[n] = (1.0 - t) * h60[i0] + t * h60[i0 + 1];
    }
    return h;
}

// Measured properties of one rounded window.
struct Figures {
    double gainError, otherPath;  // PR: max |gain - 1|, max |other path|
    double maxH;
    int maxAt;
    double sumRatio, squareRatio;       // sum h / M, sum h^2 / M
    double blockMax[10];                // max |h| per block of M
    double centreMin, centreMax;        // band response at the band of the cosine
    double neighbourMin, neighbourMax;  // at k - 1 and k + 1
    double farMax;                      // further away
};

Figures measure(int M, const std::vector<float> &hf)
{
    const int N = 10 * M;
    Figures fig{};
    VectorXd h(N);
    for (int n = 0; n < N; n++)
        h[n] = hf[n];
    for (int p = 0; p < M / 2; p++) {
        int idx[20];
        pairIndices(M, p, idx);
        VectorXd c;
        pairConstraints(h, idx, c, nullptr);
        fig.gainError = std::max(fig.gainError, std::fabs(c[LAGS - 1]));
        for (int l = 0; l < LAGS - 1; l++)
            fig.otherPath = std::max(fig.otherPath, std::fabs(c[l]));
    }
    fig.maxH = -1.0;
    for (int n = 0; n < N; n++) {
        if (h[n] > fig.maxH) {
            fig.maxH = h[n];
            fig.maxAt = n;
        }
        fig.blockMax[n / M] = std::max(fig.blockMax[n / M], std::fabs(h[n]));
    }
    fig.sumRatio = h.sum() / M;
    fig.squareRatio = h.squaredNorm() / M;
    // Steady-state analysis of cos(w0 m) at the centre of band k0: per band k
    // X_k(t) = (40/M) (e^{i w0 s_t} A_k + e^{-i w0 s_t} B_k), s_t the first window sample of
    // slot t.
    fig.centreMin = fig.neighbourMin = 1e300;
    // Near the band edges 0 and M the image of the cosine (its negative frequency) adds to the
    // response, so the figures cover the middle bands only.
    const int lo = std::min(5, M / 2 - 2), hi = M - 1 - lo;
    for (int k0 = lo; k0 <= hi; k0++) {
        const double w0 = M_PI * (k0 + 0.5) / M;
        for (int k = 0; k < M; k++) {
            std::complex<double> A = 0.0, B = 0.0;
            for (int n = 0; n < N; n++) {
                const double theta = -M_PI * (k + 0.5) * (n - (M - 1) / 2.0) / M;
                A += h[n] * std::polar(1.0, theta + w0 * n);
                B += h[n] * std::polar(1.0, theta - w0 * n);
            }
            double mn = 1e300, mx = 0.0;
            for (int t = 0; t < 16; t++) {
                const double s = (double)(t * M - 9 * M);
                const double mag =
                    std::abs(std::polar(1.0, w0 * s) * A + std::polar(1.0, -w0 * s) * B) * 40.0 / M;
                mn = std::min(mn, mag);
                mx = std::max(mx, mag);
            }
            if (k == k0) {
                fig.centreMin = std::min(fig.centreMin, mn);
                fig.centreMax = std::max(fig.centreMax, mx);
            } else if (std::abs(k - k0) == 1) {
                fig.neighbourMin = std::min(fig.neighbourMin, mn);
                fig.neighbourMax = std::max(fig.neighbourMax, mx);
            } else {
                fig.farMax = std::max(fig.farMax, mx);
            }
        }
    }
    return fig;
}

std::string floatLiteral(float x)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", (double)x);
    std::string s = buf;
    if (s.find_first_of(".en") == std::string::npos)
        s += ".0";
    return s + "f";
}

void writeArray(FILE *out, const char *name, int M, const std::vector<float> &v)
{
    std::fprintf(out, "static const float %s%d[%d] = {\n", name, M, (int)v.size());
    for (size_t i = 0; i < v.size(); i += 5) {
        std::fprintf(out, "   ");
        for (size_t j = i; j < std::min(v.size(), i + 5); j++)
            std::fprintf(out, " %s,", floatLiteral(v[j]).c_str());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_cldfb_tables <output file>\n");
        return 1;
    }
    const VectorXd h60 = designWindow(60);
    FILE *out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// GENERATED by design/gen_cldfb_tables.cpp (argument: this file's path); "
                 "regenerate with `cmake --build <build dir> --target regen_tables`; "
                 "do not edit.\n");
    std::fprintf(out,
                 "// CLDFB prototype windows, stored as P[n] = h[n] (-1)^floor(n / 2M), and "
                 "the rotation tables\n// sqrt(80/M) exp(-i pi (k + 1/8) / M) (analysis) and "
                 "exp(-i pi (k + 1/8) / M) / sqrt(80)\n// (synthesis), k = 0 .. M/2 - 1.\n");
    std::fprintf(out, "#include \"cldfb_internal.h\"\n\n");
    for (int M : BAND_COUNTS) {
        VectorXd h;
        double moved = 0.0, residual = 0.0;
        if (M == 60) {
            h = h60;
        } else if (M == 20) {
            h.resize(200);
            for (int n = 0; n < 200; n++)
                h[n] = h60[3 * n + 1];
        } else {
            const VectorXd start = interpolateWindow(h60, M);
            h = start;
            residual = projectOntoPr(M, h);
            moved = (h - start).cwiseAbs().maxCoeff();
        }
        std::vector<float> hf(10 * M), P(10 * M), aRe(M / 2), aIm(M / 2), sRe(M / 2), sIm(M / 2);
        for (int n = 0; n < 10 * M; n++) {
            hf[n] = (float)h[n];
            P[n] = (n / (2 * M)) % 2 ? -hf[n] : hf[n];
        }
        for (int k = 0; k < M / 2; k++) {
            const double phi = -M_PI * (k + 0.125) / M;
            aRe[k] = (float)(std::sqrt(80.0 / M) * std::cos(phi));
            aIm[k] = (float)(std::sqrt(80.0 / M) * std::sin(phi));
            sRe[k] = (float)(std::cos(phi) / std::sqrt(80.0));
            sIm[k] = (float)(std::sin(phi) / std::sqrt(80.0));
        }
        const Figures fig = measure(M, hf);
        std::fprintf(stderr,
                     "M=%d: PR %.2g / %.2g; max h %.6g at %d (%.4f); sum/M %.6g; sum sq/M %.6g\n"
                     "  blocks:",
                     M, fig.gainError, fig.otherPath, fig.maxH, fig.maxAt, fig.maxAt / (10.0 * M),
                     fig.sumRatio, fig.squareRatio);
        for (int b = 0; b < 10; b++)
            std::fprintf(stderr, " %.3g", fig.blockMax[b]);
        std::fprintf(stderr,
                     "\n  band response: centre %.4g-%.4g, neighbours %.4g-%.4g, far <= %.4g; "
                     "moved %.2g\n",
                     fig.centreMin, fig.centreMax, fig.neighbourMin, fig.neighbourMax, fig.farMax,
                     moved);
        if (residual > 1e-12)
            std::fprintf(stderr, "  projection left a residual of %.2g\n", residual);
        writeArray(out, "prototype", M, P);
        writeArray(out, "analysisRotRe", M, aRe);
        writeArray(out, "analysisRotIm", M, aIm);
        writeArray(out, "synthesisRotRe", M, sRe);
        writeArray(out, "synthesisRotIm", M, sIm);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "const CldfbTableSet cldfbTableSets[CLDFB_TABLE_SET_COUNT] = {\n");
    for (int M : BAND_COUNTS)
        std::fprintf(out,
                     "    {%d, prototype%d, analysisRotRe%d, analysisRotIm%d, synthesisRotRe%d, "
                     "synthesisRotIm%d},\n",
                     M, M, M, M, M, M);
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
