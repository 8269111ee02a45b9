/* Smooth strictly convex objectives over a polyhedron for the phase tests:
 * a quadratic, optionally with separable exponential terms; their
 * minimizer by enumeration of the active sets (Newton's method on each
 * face); the KKT error of a returned point; and a run of tevra on a random
 * case. */
#ifndef TEVRA_OBJECTIVE_UTIL_H
#define TEVRA_OBJECTIVE_UTIL_H

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "tevra_phase_util.h"
#include "tevra_run_util.h"

namespace objtest {

using projtest::columns_allowed;
using projtest::dense_solve;
using projtest::next_state;
using projtest::Poly;
using projtest::row_state_limits;
using projtest::rows_allowed;

const double INF = std::numeric_limits<double>::infinity();

/* A smooth strictly convex objective over the user columns: the quadratic
 * 0.5 x'Hx + c'x plus, when nonlinear, sum_j e_j exp(w_j x_j). */
struct Objective {
    KVRint n = 0;
    std::vector<double> H, c, w, e; /* H dense n x n */
    bool nonlinear = false;
    double value(const double *x) const
    {
        double f = 0.0;
        for (KVRint i = 0; i < n; i++) {
            double t = 0.0;
            for (KVRint j = 0; j < n; j++) t += H[i * n + j] * x[j];
            f += 0.5 * x[i] * t + c[i] * x[i];
            if (nonlinear) f += e[i] * std::exp(w[i] * x[i]);
        }
        return f;
    }
    void grad(double *g, const double *x) const
    {
        for (KVRint i = 0; i < n; i++) {
            double t = c[i];
            for (KVRint j = 0; j < n; j++) t += H[i * n + j] * x[j];
            if (nonlinear) t += e[i] * w[i] * std::exp(w[i] * x[i]);
            g[i] = t;
        }
    }
    double hess(KVRint i, KVRint j, const double *x) const
    {
        double h = H[i * n + j];
        if (nonlinear && i == j) h += e[i] * w[i] * w[i] * std::exp(w[i] * x[i]);
        return h;
    }
};

inline const Objective *current = nullptr;
inline void obj_value(double *f, double *x, KVRint) { *f = current->value(x); }
inline void obj_grad(double *g, double *x, KVRint) { current->grad(g, x); }

/* The minimizer by enumeration of the active sets: each column free, at
 * lo or at hi; each inequality row inactive, at bl or at bu.  On each face
 * Newton's method on the equality-constrained problem (exact for the
 * quadratic); a face point counts when it is feasible and its multipliers
 * have the right signs (g - A'lambda >= 0 at lo, <= 0 at hi; lambda >= 0
 * at bl, <= 0 at bu).  The least objective among them is returned, with
 * its face's multipliers in lbest when asked. */
inline bool brute_force(const Poly &P, const Objective &F, std::vector<double> &xbest,
                        std::vector<double> *lbest = nullptr)
{
    const KVRint m = P.m, n = P.n;
    const double tol = 1e-8;
    std::vector<int> cs(n, 0), rs(m, 0);
    const std::vector<int> climit(n, 3), rlimit = row_state_limits(P);
    double best = INF;
    bool found = false;
    do {
        if (!columns_allowed(P, cs)) continue;
        do {
            std::vector<KVRint> act;
            std::vector<double> rhs;
            if (!projtest::face_rows(P, rs, act, rhs)) continue;
            std::vector<KVRint> fr;
            std::vector<double> x(n, 0.0);
            for (KVRint j = 0; j < n; j++) {
                if (cs[j] == 0) fr.push_back(j);
                x[j] = (cs[j] == 1) ? P.lo[j] : (cs[j] == 2) ? P.hi[j] : 0.0;
            }
            const int nfr = (int)fr.size(), k = (int)act.size(), N = nfr + k;
            if (k > nfr) continue;
            /* Newton's method on the face (one step for the quadratic) */
            std::vector<double> lam(m, 0.0), g(n);
            bool conv = false;
            for (int it = 0; it < 60; it++) {
                F.grad(g.data(), x.data());
                std::vector<double> M((size_t)N * N, 0.0), r(N, 0.0);
                for (int p = 0; p < nfr; p++) {
                    for (int q = 0; q < nfr; q++) M[p * N + q] = F.hess(fr[p], fr[q], x.data());
                    for (int q = 0; q < k; q++) M[p * N + nfr + q] = -P.a(act[q], fr[p]);
                    r[p] = -g[fr[p]];
                }
                for (int q = 0; q < k; q++) {
                    double s = rhs[q];
                    for (KVRint j = 0; j < n; j++) s -= P.a(act[q], j) * x[j];
                    r[nfr + q] = s;
                    for (int p = 0; p < nfr; p++) M[(nfr + q) * N + p] = P.a(act[q], fr[p]);
                }
                if (N > 0 && !dense_solve(M, r, N)) break;
                double step = 0.0;
                for (int p = 0; p < nfr; p++) {
                    x[fr[p]] += r[p];
                    step = std::max(step, std::fabs(r[p]));
                }
                for (int q = 0; q < k; q++) lam[act[q]] = r[nfr + q];
                if (step < 1e-13 || (!F.nonlinear && it > 0)) {
                    conv = true;
                    break;
                }
                if (!std::isfinite(step) || step > 1e6) break;
            }
            if (!conv) continue;
            F.grad(g.data(), x.data());
            bool good = true;
            for (KVRint j = 0; j < n && good; j++) {
                double t = g[j];
                for (KVRint i = 0; i < m; i++) t -= P.a(i, j) * lam[i];
                if (cs[j] == 0 && (x[j] < P.lo[j] - tol || x[j] > P.hi[j] + tol)) good = false;
                if (cs[j] == 1 && P.lo[j] != P.hi[j] && t < -tol) good = false;
                if (cs[j] == 2 && t > tol) good = false;
            }
            if (!good || !rows_allowed(P, x, lam, rs, tol)) continue;
            const double f = F.value(x.data());
            if (f < best) {
                best = f;
                xbest = x;
                if (lbest != nullptr) *lbest = lam;
                found = true;
            }
        } while (next_state(rs, rlimit));
    } while (next_state(cs, climit));
    return found;
}

/* The KKT error of (x, lambda) with the objective's gradient at x. */
inline double kkt_error(const Poly &P, const Objective &F, const std::vector<double> &x,
                 const std::vector<double> &lam)
{
    std::vector<double> g(P.n);
    F.grad(g.data(), x.data());
    return phasetest::kkt_error(P, x, lam, g);
}

/* The quadratic Q as an objective (no exponential terms). */
inline Objective quadratic_objective(const phasetest::Quad &Q)
{
    Objective F;
    F.n = Q.n;
    F.H = Q.H;
    F.c = Q.c;
    return F;
}

/* A random strictly convex objective over n columns: the quadratic of
 * phasetest::random_quad, plus the exponentials when nonlinear. */
inline Objective random_objective(KVRint n, bool nonlinear, unsigned seed)
{
    std::mt19937 rng(seed + 7);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    Objective F = quadratic_objective(phasetest::random_quad(n, seed));
    F.nonlinear = nonlinear;
    for (KVRint j = 0; j < n; j++) {
        F.w.push_back(U(rng));
        F.e.push_back(0.5 + 0.5 * U(rng));
    }
    return F;
}

struct Case {
    const char *name;
    KVRint m, n;
    int nfixed;
    bool nonlinear;
    bool use_lombret; /* one row: the knapsack row as projector */
    bool scale;
    bool nobounds = false; /* rows only */
};

/* Run tevra on the case with grad_tol 1e-10 and the parameters that set
 * (when given) changes; returns its status, the statistics and the
 * minimizer's iteration count. */
inline int run(const Case &c, unsigned seed, Poly &P, Objective &F, std::vector<double> &x,
               std::vector<double> &lam, TEVRAstat &stat, int &cgiter,
               const std::function<void(TEVRAdata *)> &set = nullptr)
{
    P = projtest::random_poly(c.m, c.n, 0.7, c.nfixed, seed, 0.5);
    if (c.nobounds) {
        P.lo.assign(c.n, -INF);
        P.hi.assign(c.n, INF);
    }
    F = random_objective(c.n, c.nonlinear, seed + 100);
    current = &F;
    Handle h;
    TEVRAdata *D = h.D;
    TEVRAparm *Parm = h.parm();
    x.assign(c.n, 0.0);
    lam.assign(c.m, 0.0);
    /* a start inside the box */
    for (KVRint j = 0; j < c.n && !c.nobounds; j++) {
        double lo = std::isfinite(P.lo[j]) ? P.lo[j] : P.hi[j] - 1.0;
        double hi = std::isfinite(P.hi[j]) ? P.hi[j] : lo + 1.0;
        if (!std::isfinite(lo)) lo = -0.5, hi = 0.5;
        x[j] = 0.5 * (lo + hi);
    }
    phasetest::fill_problem(D, P, x, lam);
    if (c.nobounds) D->lo = D->hi = nullptr;
    phasetest::DenseHessian Hess;
    if (c.nonlinear) {
        D->value = obj_value;
        D->grad = obj_grad;
        Parm->NL = TRUE;
    } else {
        Hess.set(F.H, c.n);
        Hess.give(D);
        D->c = F.c.data();
        Parm->QP = TRUE;
    }
    Parm->PrintStatus = FALSE;
    Parm->grad_tol = 1e-10;
    Parm->use_lombret = c.use_lombret ? TRUE : FALSE;
    Parm->ScaleRows = c.scale ? TRUE : FALSE;
    if (set) set(D);
    const int status = tevra(D);
    stat = *h.stat();
    cgiter = (int)D->Stats->cg->iter;
    return status;
}

} // namespace objtest

#endif
