/* Linear programs for the tests of the linear-programming path: a dense LP
 * with its compressed columns, a brute-force solution by enumeration of
 * vertices, the optimality residuals of a returned (x, lambda) in the
 * caller's units, and a handle filled with an LP. */
#ifndef TEVRA_LP_UTIL_H
#define TEVRA_LP_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tevra_planted_lp.h"
#include "tevra_proj_util.h"
#include "tevra_test_util.h"

namespace lptest {

const double INF = std::numeric_limits<double>::infinity();

/* min c'x  subject to  lo <= x <= hi,  bl <= A x <= bu: the polyhedron of
 * the projection tests (A dense by rows and in compressed columns, zeros
 * not stored; its point y unused) with a cost. */
struct LP : projtest::Poly {
    std::vector<double> c;
    using Poly::a;
    double &a(KVRint i, KVRint j) { return A[(size_t)i * n + j]; }
    void init(KVRint rows, KVRint cols)
    {
        m = rows;
        n = cols;
        A.assign((size_t)m * n, 0.0);
        bl.assign(m, -INF);
        bu.assign(m, INF);
        lo.assign(n, -INF);
        hi.assign(n, INF);
        c.assign(n, 0.0);
    }
    double cost(const std::vector<double> &x) const
    {
        double f = 0.0;
        for (KVRint j = 0; j < n; j++) f += c[j] * x[j];
        return f;
    }
    /* The LP with rows scaled by rs, columns by cs (x = cs x'), both
     * reordered: row i of the new LP is row rp[i], column j is column cp[j]. */
    LP transformed(const std::vector<double> &rs, const std::vector<double> &cs,
                   const std::vector<KVRint> &rp, const std::vector<KVRint> &cp) const
    {
        LP T;
        T.init(m, n);
        for (KVRint i = 0; i < m; i++) {
            const KVRint r = rp[i];
            for (KVRint j = 0; j < n; j++) T.a(i, j) = rs[r] * a(r, cp[j]) * cs[cp[j]];
            /* a negative row scale exchanges the sides */
            double l = rs[r] * bl[r], u = rs[r] * bu[r];
            if (rs[r] < 0) std::swap(l, u);
            T.bl[i] = l;
            T.bu[i] = u;
        }
        for (KVRint j = 0; j < n; j++) {
            const KVRint k = cp[j];
            T.c[j] = c[k] * cs[k];
            T.lo[j] = lo[k] / cs[k];
            T.hi[j] = hi[k] / cs[k];
        }
        T.pack();
        return T;
    }
};

/* Brute force: every choice of n linearly independent constraints among
 * the finite bounds and sides (an equality row counts once) gives a vertex
 * when feasible; the least cost over the vertices.  Requires a pointed
 * polyhedron (no line in it), so that a bounded LP attains its minimum at a
 * vertex.  Returns false when no vertex is feasible. */
inline bool brute_force(const LP &P, double *fbest, std::vector<double> *xbest)
{
    struct Con {
        std::vector<double> a;
        double v;
    };
    std::vector<Con> cons;
    const KVRint n = P.n;
    for (KVRint j = 0; j < n; j++) {
        std::vector<double> e(n, 0.0);
        e[j] = 1.0;
        if (std::isfinite(P.lo[j])) cons.push_back({e, P.lo[j]});
        if (std::isfinite(P.hi[j]) && P.hi[j] != P.lo[j]) cons.push_back({e, P.hi[j]});
    }
    for (KVRint i = 0; i < P.m; i++) {
        std::vector<double> r(P.A.begin() + (size_t)i * n, P.A.begin() + (size_t)(i + 1) * n);
        if (std::isfinite(P.bl[i])) cons.push_back({r, P.bl[i]});
        if (std::isfinite(P.bu[i]) && P.bu[i] != P.bl[i]) cons.push_back({r, P.bu[i]});
    }
    const int q = (int)cons.size();
    if (q < n) return false;
    std::vector<int> idx(n);
    for (int k = 0; k < n; k++) idx[k] = k;
    bool found = false;
    *fbest = INF;
    for (;;) {
        std::vector<double> M((size_t)n * n), rhs(n);
        for (int k = 0; k < n; k++) {
            for (int j = 0; j < n; j++) M[(size_t)k * n + j] = cons[idx[k]].a[j];
            rhs[k] = cons[idx[k]].v;
        }
        if (projtest::dense_solve(M, rhs, n)) {
            bool ok = true;
            double sx = 1.0;
            for (double v : rhs) sx = std::max(sx, std::fabs(v));
            for (KVRint j = 0; j < n && ok; j++)
                ok = rhs[j] >= P.lo[j] - 1e-9 * sx && rhs[j] <= P.hi[j] + 1e-9 * sx;
            const std::vector<double> r = P.row_values(rhs);
            for (KVRint i = 0; i < P.m && ok; i++)
                ok = r[i] >= P.bl[i] - 1e-9 * sx && r[i] <= P.bu[i] + 1e-9 * sx;
            if (ok) {
                const double f = P.cost(rhs);
                if (f < *fbest) {
                    *fbest = f;
                    if (xbest != nullptr) *xbest = rhs;
                }
                found = true;
            }
        }
        int k = n - 1;
        while (k >= 0 && idx[k] == q - n + k) k--;
        if (k < 0) break;
        idx[k]++;
        for (int t = k + 1; t < n; t++) idx[t] = idx[t - 1] + 1;
    }
    return found;
}

/* Optimality residuals of (x, lambda) in the caller's units, each relative
 * to the data: primal (bounds and rows), dual (reduced costs of the wrong
 * sign, multipliers of the wrong sign or on an infinite side),
 * complementarity (a multiplier or reduced cost times the distance to its
 * side), and the duality gap between c'x and the dual objective
 * sum lambda_i side_i + sum z_j bound_j. */
struct KKT {
    double primal = 0, dual = 0, compl_ = 0, gap = 0;
};

inline KKT kkt(const LP &P, const std::vector<double> &x, const std::vector<double> &lam)
{
    KKT K;
    const KVRint m = P.m, n = P.n;
    double xs = 1.0, cs = 1.0, ls = 1.0;
    for (KVRint j = 0; j < n; j++) {
        xs = std::max(xs, std::fabs(x[j]));
        cs = std::max(cs, std::fabs(P.c[j]));
    }
    for (KVRint i = 0; i < m; i++) ls = std::max(ls, std::fabs(lam[i]));
    const std::vector<double> r = P.row_values(x);
    std::vector<double> rs(m, 0.0);
    for (KVRint i = 0; i < m; i++)
        for (KVRint j = 0; j < n; j++) rs[i] += std::fabs(P.a(i, j) * x[j]);
    double dual_obj = 0.0, scale = 0.0;
    for (KVRint j = 0; j < n; j++) {
        K.primal = std::max(K.primal, std::max(P.lo[j] - x[j], x[j] - P.hi[j]) / xs);
        if (x[j] != x[j]) K.primal = INF;
    }
    for (KVRint i = 0; i < m; i++) {
        const double s = 1.0 + rs[i] + std::fabs(std::isfinite(P.bl[i]) ? P.bl[i] : 0);
        K.primal = std::max(K.primal, std::max(P.bl[i] - r[i], r[i] - P.bu[i]) / s);
        const double li = lam[i];
        if (li != li) K.dual = INF;
        if (li > 0) {
            if (!std::isfinite(P.bl[i])) K.dual = std::max(K.dual, li / ls);
            else {
                K.compl_ = std::max(K.compl_, li * (r[i] - P.bl[i]) / (ls * s));
                dual_obj += li * P.bl[i];
                scale += std::fabs(li * P.bl[i]);
            }
        } else if (li < 0) {
            if (!std::isfinite(P.bu[i])) K.dual = std::max(K.dual, -li / ls);
            else {
                K.compl_ = std::max(K.compl_, -li * (P.bu[i] - r[i]) / (ls * s));
                dual_obj += li * P.bu[i];
                scale += std::fabs(li * P.bu[i]);
            }
        }
    }
    for (KVRint j = 0; j < n; j++) {
        double z = P.c[j];
        double zs = std::fabs(P.c[j]);
        for (KVRint i = 0; i < m; i++) {
            z -= P.a(i, j) * lam[i];
            zs += std::fabs(P.a(i, j) * lam[i]);
        }
        zs = std::max(zs, 1.0);
        if (z > 0) {
            if (!std::isfinite(P.lo[j])) K.dual = std::max(K.dual, z / zs);
            else {
                K.compl_ = std::max(K.compl_, z * (x[j] - P.lo[j]) / (zs * xs));
                dual_obj += z * P.lo[j];
                scale += std::fabs(z * P.lo[j]);
            }
        } else if (z < 0) {
            if (!std::isfinite(P.hi[j])) K.dual = std::max(K.dual, -z / zs);
            else {
                K.compl_ = std::max(K.compl_, -z * (P.hi[j] - x[j]) / (zs * xs));
                dual_obj += z * P.hi[j];
                scale += std::fabs(z * P.hi[j]);
            }
        }
    }
    const double f = P.cost(x);
    K.gap = std::fabs(f - dual_obj) / (1.0 + std::fabs(f) + scale);
    return K;
}

/* The bounded, infeasible or unbounded verdict of brute force: the LP
 * with every infinite bound replaced by a box of size 1e5 and of size 1e6;
 * no vertex in either is infeasible (1), a lower minimum in the larger box
 * unbounded (2), else bounded (0) with the minimum in *f. */
inline int classify(const LP &P, double *f, std::vector<double> *x = nullptr)
{
    double fb[2] = {0.0, 0.0};
    for (int t = 0; t < 2; t++) {
        LP B = P;
        const double big = t ? 1e6 : 1e5;
        for (KVRint j = 0; j < B.n; j++) {
            if (!std::isfinite(B.lo[j])) B.lo[j] = -big;
            if (!std::isfinite(B.hi[j])) B.hi[j] = big;
        }
        std::vector<double> xb;
        if (!brute_force(B, &fb[t], &xb)) return 1;
        if (t == 0 && x != nullptr) *x = xb;
    }
    *f = fb[0];
    return (fb[1] < fb[0] - 1e-6 * (1.0 + std::fabs(fb[0]))) ? 2 : 0;
}

/* TRUE when lambda (caller's units: positive at bl, negative at bu)
 * proves the LP infeasible: with g = A'lambda, the box gives
 * lambda'A x <= sum_j max (g_j lo_j, g_j hi_j), while every feasible x has
 * lambda'A x >= sum_i (lambda_i bl_i or lambda_i bu_i); the first must fall
 * short of the second by a relative margin. */
inline bool farkas(const LP &P, const std::vector<double> &lam)
{
    double lmax = 0.0;
    for (KVRint i = 0; i < P.m; i++) lmax = std::max(lmax, std::fabs(lam[i]));
    if (!(lmax > 0.0)) return false;
    double lhs = 0.0, rhs = 0.0, scale = 0.0;
    for (KVRint j = 0; j < P.n; j++) {
        double g = 0.0, amax = 0.0;
        for (KVRint i = 0; i < P.m; i++) {
            g += P.a(i, j) * lam[i];
            amax = std::max(amax, std::fabs(P.a(i, j)));
        }
        if (std::fabs(g) <= 1e-9 * lmax * amax) continue;
        const double h = g * (g > 0 ? P.hi[j] : P.lo[j]);
        if (!std::isfinite(h)) return false;
        lhs += h;
        scale += std::fabs(h);
    }
    for (KVRint i = 0; i < P.m; i++) {
        if (std::fabs(lam[i]) <= 1e-9 * lmax) continue;
        const double t = lam[i] * (lam[i] > 0 ? P.bl[i] : P.bu[i]);
        if (!std::isfinite(t)) return false;
        rhs += t;
        scale += std::fabs(t);
    }
    return rhs - lhs > 1e-7 * scale;
}

/* A random LP of m <= 4 rows and n <= 5 columns with entries in multiples
 * of 1/4, around a point x0 that meets every bound and side: columns boxed,
 * one-sided, free, fixed or in [0, 2]; rows equalities, two-sided or
 * one-sided.  sparse: the chance of an entry (one-entry and empty columns
 * come with it); shift: the sides moved by up to that much (often an
 * empty polyhedron); fewbounds: no fixed and no [0, 2] columns, a lower
 * bound 0 in place of the fixed ones (which x0 need not meet), so that
 * more programs are unbounded. */
inline LP random_lp(unsigned seed, double sparse = 0.55, double shift = 0.0,
                    bool fewbounds = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::uniform_int_distribution<int> I(0, 1000);
    LP P;
    const KVRint m = 2 + I(rng) % 3, n = 2 + I(rng) % 4;
    P.init(m, n);
    for (KVRint i = 0; i < m; i++) {
        bool any = false;
        for (KVRint j = 0; j < n; j++)
            if (I(rng) % 1000 < 1000 * sparse || (j == n - 1 && !any)) {
                P.a(i, j) = std::round(U(rng) * 8) / 4 + (U(rng) > 0 ? 0.5 : -0.5);
                any = true;
            }
    }
    std::vector<double> x0(n);
    for (KVRint j = 0; j < n; j++) {
        x0[j] = U(rng);
        const int t = I(rng) % (fewbounds ? 5 : 6);
        if (t == 0) { P.lo[j] = x0[j] - 1; P.hi[j] = x0[j] + 1; }
        else if (t == 1) P.lo[j] = x0[j] - 0.5;
        else if (t == 2) P.hi[j] = x0[j] + 0.7;
        else if (t == 3) { /* free */ }
        else if (t == 4) P.lo[j] = fewbounds ? 0.0 : (P.hi[j] = x0[j]);
        else { P.lo[j] = 0; P.hi[j] = 2; x0[j] = 0.5 + 0.5 * U(rng); }
        P.c[j] = std::round(U(rng) * 4) / 2;
    }
    const std::vector<double> r = P.row_values(x0);
    for (KVRint i = 0; i < m; i++) {
        const double s = shift * U(rng);
        switch (I(rng) % 4) {
        case 0: P.bl[i] = P.bu[i] = r[i] + s; break;
        case 1: P.bl[i] = r[i] - 0.3 + s; P.bu[i] = r[i] + 0.6 + s; break;
        case 2: P.bu[i] = r[i] + 0.2 + s; break;
        default: P.bl[i] = r[i] - 0.4 + s;
        }
    }
    P.pack();
    return P;
}

/* The handle D given the planted LP B as a linear program (no status
 * message), with x and lam as the caller's arrays. */
inline void fill_planted(TEVRAdata *D, const Planted &B, std::vector<double> &x,
                         std::vector<double> &lam)
{
    x.assign(B.n, 0.0);
    lam.assign(B.m, 0.0);
    D->ncol = B.n;
    D->nrow = B.m;
    D->Ap = const_cast<KVRint *>(B.Ap.data());
    D->Ai = const_cast<KVRint *>(B.Ai.data());
    D->Ax = const_cast<double *>(B.Ax.data());
    D->bl = const_cast<double *>(B.bl.data());
    D->bu = const_cast<double *>(B.bu.data());
    D->lo = const_cast<double *>(B.lo.data());
    D->hi = const_cast<double *>(B.hi.data());
    D->c = const_cast<double *>(B.c.data());
    D->x = x.data();
    D->lambda = lam.data();
    D->Parms->tevra->LP = TRUE;
    D->Parms->tevra->PrintStatus = FALSE;
}

/* A handle holding the LP P (the caller's arrays stay with the run). */
struct LPRun {
    Handle h;
    LP P;
    std::vector<double> x, lam;
    int status = -100;
    std::string out;
    explicit LPRun(const LP &lp) : P(lp)
    {
        x.assign(P.n, 0.0);
        lam.assign(P.m > 0 ? P.m : 1, 0.0);
        TEVRAdata *D = h.D;
        D->ncol = P.n;
        D->nrow = P.m;
        if (P.m > 0) {
            D->Ap = P.Ap.data();
            D->Ai = P.Ai.data();
            D->Ax = P.Ax.data();
            D->bl = P.bl.data();
            D->bu = P.bu.data();
        }
        D->lo = P.lo.data();
        D->hi = P.hi.data();
        D->c = P.c.data();
        D->x = x.data();
        D->lambda = lam.data();
        h.parm()->LP = TRUE;
        h.parm()->PrintStatus = FALSE;
    }
    int solve()
    {
        out = captured([&] { status = tevra(h.D); });
        return status;
    }
    double f() const { return P.cost(x); }
};

} // namespace lptest

#endif
