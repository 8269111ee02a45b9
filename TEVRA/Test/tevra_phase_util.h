/* References for the tests of the phase loop: a dense quadratic, a KKT
 * test of (x, lambda) for any objective over a polyhedron, and a handle
 * filled with such a problem.  The minimizer by enumeration of the active
 * sets is objtest::brute_force. */
#ifndef TEVRA_PHASE_UTIL_H
#define TEVRA_PHASE_UTIL_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tevra_proj_util.h"

namespace phasetest {

using projtest::dense_solve;
using projtest::Poly;
const double INF = std::numeric_limits<double>::infinity();

/* The quadratic 0.5 x'Hx + c'x (H dense, n x n by rows). */
struct Quad {
    KVRint n = 0;
    std::vector<double> H, c;
    double value(const std::vector<double> &x) const
    {
        double f = 0.0;
        for (KVRint i = 0; i < n; i++) {
            double t = 0.0;
            for (KVRint j = 0; j < n; j++) t += H[(size_t)i * n + j] * x[j];
            f += x[i] * (0.5 * t + c[i]);
        }
        return f;
    }
    std::vector<double> grad(const std::vector<double> &x) const
    {
        std::vector<double> g(c);
        for (KVRint i = 0; i < n; i++)
            for (KVRint j = 0; j < n; j++) g[i] += H[(size_t)i * n + j] * x[j];
        return g;
    }
};

/* A positive definite H = B'B + 0.5 I with B random, and a random c. */
inline Quad random_quad(KVRint n, unsigned seed, double cscale = 3.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    Quad Q;
    Q.n = n;
    std::vector<double> B((size_t)n * n);
    for (auto &v : B) v = U(rng);
    Q.H.assign((size_t)n * n, 0.0);
    for (KVRint i = 0; i < n; i++)
        for (KVRint j = 0; j < n; j++) {
            double s = (i == j) ? 0.5 : 0.0;
            for (KVRint k = 0; k < n; k++) s += B[(size_t)k * n + i] * B[(size_t)k * n + j];
            Q.H[(size_t)i * n + j] = s;
        }
    for (KVRint j = 0; j < n; j++) Q.c.push_back(cscale * U(rng));
    return Q;
}

/* A dense n x n Hessian (by rows) in compressed columns with every entry
 * stored, handed to a problem record. */
struct DenseHessian {
    std::vector<KVRint> Hp, Hi;
    std::vector<double> Hx;
    void set(const std::vector<double> &H, KVRint n)
    {
        Hp.assign(1, 0);
        Hi.clear();
        Hx.clear();
        for (KVRint j = 0; j < n; j++) {
            for (KVRint i = 0; i < n; i++) {
                Hi.push_back(i);
                Hx.push_back(H[(size_t)i * n + j]);
            }
            Hp.push_back((KVRint)Hi.size());
        }
    }
    void give(TEVRAdata *D)
    {
        D->Hp = Hp.data();
        D->Hi = Hi.data();
        D->Hx = Hx.data();
    }
};

/* KKT error of (x, lambda) for the gradient g at x over P, in the caller's
 * columns and units: bound and row violations relative to 1 + |side|; the
 * reduced gradient r = g - A'lambda, relative to max(1, |g|), zero at a
 * free variable, >= 0 at a lower and <= 0 at an upper bound (a variable
 * within near of a bound counts as at it); each row multiplier zero unless
 * its row is at the side its sign names.  NaN anywhere makes it NaN. */
inline double kkt_error(const Poly &P, const std::vector<double> &x,
                        const std::vector<double> &lam, const std::vector<double> &g,
                        double near = 1e-7)
{
    double err = 0.0, scale = 1.0;
    auto upd = [&](double v) {
        if (!(v <= err)) err = v;
    };
    auto rel = [](double v, double side) { return v / (1.0 + std::fabs(side)); };
    for (double v : g) scale = std::max(scale, std::fabs(v));
    for (KVRint j = 0; j < P.n; j++) {
        double r = g[j];
        for (KVRint i = 0; i < P.m; i++) r -= P.a(i, j) * lam[i];
        const double lo = P.lo[j], hi = P.hi[j];
        if (std::isfinite(lo)) upd(rel(lo - x[j], lo));
        if (std::isfinite(hi)) upd(rel(x[j] - hi, hi));
        const bool atlo = std::isfinite(lo) && x[j] <= lo + near * (1 + std::fabs(lo));
        const bool athi = std::isfinite(hi) && x[j] >= hi - near * (1 + std::fabs(hi));
        if (x[j] != x[j] || r != r) upd(r + x[j]);
        if (atlo && athi) continue;
        if (atlo) upd(-r / scale);
        else if (athi) upd(r / scale);
        else upd(std::fabs(r) / scale);
    }
    std::vector<double> rv = P.row_values(x);
    for (KVRint i = 0; i < P.m; i++) {
        const double bl = P.bl[i], bu = P.bu[i];
        if (std::isfinite(bl)) upd(rel(bl - rv[i], bl));
        if (std::isfinite(bu)) upd(rel(rv[i] - bu, bu));
        if (lam[i] > 0) upd(std::min(lam[i] / scale, std::fabs(rel(rv[i] - bl, bl))));
        if (lam[i] < 0) upd(std::min(-lam[i] / scale, std::fabs(rel(rv[i] - bu, bu))));
        if (lam[i] != lam[i]) upd(lam[i]);
    }
    return err;
}

/* The handle holds the polyhedron P (rows in compressed columns, bounds),
 * the start x and, with rows, the multiplier array lam (both the test's,
 * resized to P). */
inline void fill_problem(TEVRAdata *D, const Poly &P, std::vector<double> &x,
                         std::vector<double> &lam)
{
    lam.resize(P.m);
    D->ncol = P.n;
    D->nrow = P.m;
    D->lo = const_cast<double *>(P.lo.data());
    D->hi = const_cast<double *>(P.hi.data());
    D->x = x.data();
    if (P.m > 0) {
        D->Ap = const_cast<KVRint *>(P.Ap.data());
        D->Ai = const_cast<KVRint *>(P.Ai.data());
        D->Ax = const_cast<double *>(P.Ax.data());
        D->bl = const_cast<double *>(P.bl.data());
        D->bu = const_cast<double *>(P.bu.data());
        D->lambda = lam.data();
    }
}

} // namespace phasetest

#endif
