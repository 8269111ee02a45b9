/* proj_ref.h: a small polyhedron type, a generator of random polyhedra
 * around a point inside them, a KKT test of a projection and a brute-force
 * projection for tiny problems, shared by the end-to-end tests of the
 * projection solver. */
#ifndef HOLVIK_PROJ_REF_H
#define HOLVIK_PROJ_REF_H

#include "holvik.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace projref {

const double INF = std::numeric_limits<double>::infinity();

/* A polyhedron bl <= A x <= bu, lo <= x <= hi (lo/hi empty: absent). */
struct Poly {
    KVRint m = 0, n = 0;
    std::vector<double> A; /* m x n by rows */
    std::vector<KVRint> Ap, Ai;
    std::vector<double> Ax, bl, bu, lo, hi;
    double a(KVRint i, KVRint j) const { return A[(size_t) i * n + j]; }
    void pack()
    {
        Ap.assign(1, 0);
        Ai.clear();
        Ax.clear();
        for (KVRint j = 0; j < n; j++) {
            for (KVRint i = 0; i < m; i++)
                if (a(i, j) != 0.0) {
                    Ai.push_back(i);
                    Ax.push_back(a(i, j));
                }
            Ap.push_back((KVRint) Ai.size());
        }
    }
};

/* Random sparse polyhedron around a point x0 inside the bounds, so it is
 * never empty.  Rows mix equalities, two-sided, one-sided and free rows;
 * with redundant set, row 1 copies row 0 (a redundant, degenerate pair);
 * with empty_row set, the last row has no entry (sides around 0). */
inline Poly random_poly(KVRint m, KVRint n, double density, unsigned seed,
                 bool bounds, bool redundant, bool empty_row)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0), W(0.0, 1.0);
    Poly P;
    P.m = m;
    P.n = n;
    P.A.assign((size_t) m * n, 0.0);
    for (KVRint i = 0; i < m; i++) {
        bool any = false;
        for (KVRint j = 0; j < n; j++)
            if (W(rng) < density) {
                P.A[(size_t) i * n + j] = U(rng) + (U(rng) > 0 ? 0.5 : -0.5);
                any = true;
            }
        if (!any) P.A[(size_t) i * n + (KVRint) (W(rng) * n) % n] = 1.0;
    }
    if (redundant && m >= 2)
        for (KVRint j = 0; j < n; j++) P.A[(size_t) n + j] = P.A[j];
    if (empty_row)
        for (KVRint j = 0; j < n; j++) P.A[(size_t) (m - 1) * n + j] = 0.0;
    std::vector<double> x0(n);
    for (KVRint j = 0; j < n; j++) x0[j] = 0.8 * U(rng);
    for (KVRint i = 0; i < m; i++) {
        double r = 0.0;
        for (KVRint j = 0; j < n; j++) r += P.a(i, j) * x0[j];
        const int kind = (int) (i % 5);
        double l = r - 0.3 * W(rng), u = r + 0.3 * W(rng);
        if (kind == 0) l = u = r;          /* equality */
        else if (kind == 2) l = -INF;      /* one-sided */
        else if (kind == 3) u = INF;
        else if (kind == 4 && i % 2) { l = -INF; u = INF; }  /* free row */
        if (redundant && i == 1) { l = P.bl[0]; u = P.bu[0]; }
        P.bl.push_back(l);
        P.bu.push_back(u);
    }
    if (bounds) {
        P.lo.assign(n, -1.0);
        P.hi.assign(n, 1.0);
        for (KVRint j = 0; j < n; j += 4) P.lo[j] = -INF;  /* infinite bounds */
        for (KVRint j = 1; j < n; j += 5) P.hi[j] = INF;
    }
    P.pack();
    return P;
}

inline std::vector<double> random_y(KVRint n, unsigned seed, double scale)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-scale, scale);
    std::vector<double> y(n);
    for (auto &v : y) v = U(rng);
    return y;
}

/* KKT error of (x, lambda) for the projection of y: x = clamp (y + A'l),
 * feasibility, and each multiplier's sign against its side (positive only at
 * bl, negative only at bu, zero on a free row). */
inline double kkt(const Poly &P, const std::vector<double> &y,
           const std::vector<double> &x, const std::vector<double> &lam)
{
    double err = 0.0;
    std::vector<double> Axv(P.m, 0.0);
    for (KVRint j = 0; j < P.n; j++) {
        double t = y[j];
        for (KVRint i = 0; i < P.m; i++) t += P.a(i, j) * lam[i];
        if (!P.lo.empty()) t = std::max(t, P.lo[j]);
        if (!P.hi.empty()) t = std::min(t, P.hi[j]);
        err = std::max(err, std::fabs(t - x[j]));
        for (KVRint i = 0; i < P.m; i++) Axv[i] += P.a(i, j) * x[j];
    }
    for (KVRint i = 0; i < P.m; i++) {
        const double r = Axv[i];
        err = std::max(err, P.bl[i] - r);
        err = std::max(err, r - P.bu[i]);
        const double l = lam[i];
        if (l > 0) err = std::max(err, std::min(l, std::fabs(r - P.bl[i])));
        if (l < 0) err = std::max(err, std::min(-l, std::fabs(r - P.bu[i])));
    }
    return err;
}

/* Brute-force projection for tiny problems: every choice of an active side
 * per row (or none) and a state per column (free, lo, hi); the point of each
 * face solves a small dense least-distance problem; the nearest feasible one
 * is the projection. */
inline std::vector<double> brute_force(const Poly &P, const std::vector<double> &y)
{
    const KVRint m = P.m, n = P.n;
    std::vector<int> rs(m, 0), cs(n, 0);
    std::vector<double> best;
    double bestd = INF;
    const long total = (long) std::pow(3.0, (double) (m + n));
    for (long code = 0; code < total; code++) {
        long c = code;
        bool skip = false;
        for (KVRint i = 0; i < m; i++) {
            rs[i] = (int) (c % 3);
            c /= 3;
            if ((rs[i] == 1 && P.bl[i] == -INF) || (rs[i] == 2 && P.bu[i] == INF))
                skip = true;
        }
        for (KVRint j = 0; j < n; j++) {
            cs[j] = (int) (c % 3);
            c /= 3;
            if (cs[j] == 1 && (P.lo.empty() || P.lo[j] == -INF)) skip = true;
            if (cs[j] == 2 && (P.hi.empty() || P.hi[j] == INF)) skip = true;
        }
        if (skip) continue;
        std::vector<double> x(y);
        for (KVRint j = 0; j < n; j++) {
            if (cs[j] == 1) x[j] = P.lo[j];
            if (cs[j] == 2) x[j] = P.hi[j];
        }
        /* active rows: (A_F A_F') mu = side - A x (x at y on free columns) */
        std::vector<KVRint> act;
        for (KVRint i = 0; i < m; i++) if (rs[i]) act.push_back(i);
        const size_t k = act.size();
        std::vector<double> G(k * k, 0.0), rhs(k, 0.0);
        for (size_t s = 0; s < k; s++) {
            const KVRint i = act[s];
            double r = (rs[i] == 1) ? P.bl[i] : P.bu[i];
            for (KVRint j = 0; j < n; j++) r -= P.a(i, j) * x[j];
            rhs[s] = r;
            for (size_t t = 0; t < k; t++)
                for (KVRint j = 0; j < n; j++)
                    if (cs[j] == 0) G[s * k + t] += P.a(i, j) * P.a(act[t], j);
        }
        /* Gaussian elimination with pivoting; a dependent row gets no
         * multiplier (an inconsistent one leaves a point that the
         * feasibility test below rejects) */
        std::vector<int> piv_of(k, -1);
        for (size_t col = 0, row = 0; col < k; col++) {
            size_t p = row;
            for (size_t r = row; r < k; r++)
                if (std::fabs(G[r * k + col]) > std::fabs(G[p * k + col])) p = r;
            if (row >= k || std::fabs(G[p * k + col]) < 1e-10) continue;
            for (size_t t = 0; t < k; t++) std::swap(G[row * k + t], G[p * k + t]);
            std::swap(rhs[row], rhs[p]);
            for (size_t r = 0; r < k; r++) {
                if (r == row) continue;
                const double f = G[r * k + col] / G[row * k + col];
                for (size_t t = 0; t < k; t++) G[r * k + t] -= f * G[row * k + t];
                rhs[r] -= f * rhs[row];
            }
            piv_of[col] = (int) row;
            row++;
        }
        std::vector<double> mu(k, 0.0);
        for (size_t col = 0; col < k; col++)
            if (piv_of[col] >= 0) mu[col] = rhs[piv_of[col]] / G[piv_of[col] * k + col];
        for (KVRint j = 0; j < n; j++)
            if (cs[j] == 0)
                for (size_t s = 0; s < k; s++) x[j] += P.a(act[s], j) * mu[s];
        /* feasibility of the face's point */
        bool bad = false;
        double d = 0.0;
        for (KVRint j = 0; j < n && !bad; j++) {
            if (!P.lo.empty() && x[j] < P.lo[j] - 1e-9) bad = true;
            if (!P.hi.empty() && x[j] > P.hi[j] + 1e-9) bad = true;
            d += (x[j] - y[j]) * (x[j] - y[j]);
        }
        for (KVRint i = 0; i < m && !bad; i++) {
            double r = 0.0;
            for (KVRint j = 0; j < n; j++) r += P.a(i, j) * x[j];
            if (r < P.bl[i] - 1e-9 || r > P.bu[i] + 1e-9) bad = true;
        }
        if (!bad && d < bestd) {
            bestd = d;
            best = x;
        }
    }
    return best;
}

/* A projection record over P; the caller keeps the arrays alive. */
struct Proj {
    HVdata *hv = nullptr;
    std::vector<double> x, lam, y;
    Proj(Poly &P, const std::vector<double> &yy) : x(P.n, 0.0), lam(P.m, 0.0), y(yy)
    {
        hv = holvik_setup();
        hv->nrow = P.m;
        hv->ncol = P.n;
        hv->Ap = P.Ap.data();
        hv->Ai = P.Ai.data();
        hv->Ax = P.Ax.data();
        hv->bl = P.bl.data();
        hv->bu = P.bu.data();
        hv->lo = P.lo.empty() ? nullptr : P.lo.data();
        hv->hi = P.hi.empty() ? nullptr : P.hi.data();
        hv->y = y.data();
        hv->x = x.data();
        hv->lambda = lam.data();
        hv->ni = -1;
        hv->Parm->PrintStatus = FALSE;
    }
    ~Proj() { holvik_terminate(&hv); }
    int solve() { return holvik(hv); }
};

} // namespace projref

#endif
