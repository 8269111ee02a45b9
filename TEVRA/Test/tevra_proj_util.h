/* Projection problems for the tests of the general path: a dense polyhedron
 * with its compressed columns, a brute-force projection for tiny problems,
 * an independent KKT test, and a handle filled with a problem. */
#ifndef TEVRA_PROJ_UTIL_H
#define TEVRA_PROJ_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "proj_ref.h"
#include "tevra_test_util.h"

namespace projtest {

const double INF = std::numeric_limits<double>::infinity();

/* The projection solver tests' polyhedron (A dense by rows and in
 * compressed columns, zeros not stored) with the point y; here lo and hi
 * are always present. */
struct Poly : projref::Poly {
    std::vector<double> y;
    std::vector<double> row_values(const std::vector<double> &x) const
    {
        std::vector<double> r(m, 0.0);
        for (KVRint i = 0; i < m; i++)
            for (KVRint j = 0; j < n; j++) r[i] += a(i, j) * x[j];
        return r;
    }
};

/* A random polyhedron around a point x0 inside the bounds (never empty):
 * rows cycle through equality, two-sided, upper-only and lower-only;
 * columns through both bounds, upper-only, lower-only and both again, and
 * nfixed of them get lo = hi;
 * y spreads well beyond the box so that many constraints bind. */
inline Poly random_poly(KVRint m, KVRint n, double density, int nfixed,
                        unsigned seed, double yscale = 3.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0), W(0.05, 0.6);
    Poly P;
    P.m = m;
    P.n = n;
    P.A.assign((size_t)m * n, 0.0);
    for (KVRint i = 0; i < m; i++) {
        bool any = false;
        for (KVRint j = 0; j < n; j++)
            if (std::fabs(U(rng)) < density || (j == n - 1 && !any)) {
                double v = U(rng);
                if (std::fabs(v) < 0.1) v = 0.5;
                P.A[(size_t)i * n + j] = v;
                any = true;
            }
    }
    std::vector<double> x0(n);
    for (auto &v : x0) v = 0.5 * U(rng);
    for (KVRint j = 0; j < n; j++) {
        switch (j % 4) {
        case 1: P.lo.push_back(-INF); P.hi.push_back(x0[j] + W(rng)); break;
        case 2: P.lo.push_back(x0[j] - W(rng)); P.hi.push_back(INF); break;
        default: P.lo.push_back(x0[j] - W(rng)); P.hi.push_back(x0[j] + W(rng));
        }
    }
    for (int k = 0; k < nfixed && k < n; k++) {
        const KVRint j = (KVRint)((k * 7 + 3) % n);
        P.lo[j] = P.hi[j] = x0[j];
    }
    std::vector<double> r = P.row_values(x0);
    for (KVRint i = 0; i < m; i++) {
        switch (i % 4) {
        case 0: P.bl.push_back(r[i]); P.bu.push_back(r[i]); break;
        case 1: P.bl.push_back(r[i] - W(rng)); P.bu.push_back(r[i] + W(rng)); break;
        case 2: P.bl.push_back(-INF); P.bu.push_back(r[i] + 0.1 * W(rng)); break;
        default: P.bl.push_back(r[i] - 0.1 * W(rng)); P.bu.push_back(INF);
        }
    }
    for (KVRint j = 0; j < n; j++) P.y.push_back(yscale * U(rng));
    P.pack();
    return P;
}

/* Rows i of P (entries and sides) times s[i], repacked: the same
 * polyhedron in other units. */
inline void scale_rows(Poly &P, const std::vector<double> &s)
{
    for (KVRint i = 0; i < P.m; i++) {
        for (KVRint j = 0; j < P.n; j++) P.A[(size_t)i * P.n + j] *= s[i];
        P.bl[i] *= s[i];
        P.bu[i] *= s[i];
    }
    P.pack();
}

/* Solve the k x k system M z = r in place by Gaussian elimination with
 * partial pivoting; false when a pivot is negligible. */
inline bool dense_solve(std::vector<double> &M, std::vector<double> &r, int k)
{
    double scale = 0.0;
    for (double v : M) scale = std::max(scale, std::fabs(v));
    for (int c = 0; c < k; c++) {
        int p = c;
        for (int i = c + 1; i < k; i++)
            if (std::fabs(M[i * k + c]) > std::fabs(M[p * k + c])) p = i;
        if (!(std::fabs(M[p * k + c]) > 1e-11 * (scale > 0 ? scale : 1))) return false;
        if (p != c) {
            for (int j = 0; j < k; j++) std::swap(M[c * k + j], M[p * k + j]);
            std::swap(r[c], r[p]);
        }
        for (int i = c + 1; i < k; i++) {
            const double f = M[i * k + c] / M[c * k + c];
            for (int j = c; j < k; j++) M[i * k + j] -= f * M[c * k + j];
            r[i] -= f * r[c];
        }
    }
    for (int c = k - 1; c >= 0; c--) {
        double s = r[c];
        for (int j = c + 1; j < k; j++) s -= M[c * k + j] * r[j];
        r[c] = s / M[c * k + c];
    }
    return true;
}

/* The next state of an odometer whose digit k runs below lim[k]; false
 * after the last state (every digit back at 0). */
inline bool next_state(std::vector<int> &s, const std::vector<int> &lim)
{
    for (size_t k = 0; k < s.size(); k++) {
        if (++s[k] < lim[k]) return true;
        s[k] = 0;
    }
    return false;
}

/* Column states of an enumeration (0 free, 1 at lo, 2 at hi) that P
 * allows: a fixed column only at its value, a bound only where it is
 * finite. */
inline bool columns_allowed(const Poly &P, const std::vector<int> &cs)
{
    for (KVRint j = 0; j < P.n; j++) {
        if (P.lo[j] == P.hi[j] && cs[j] != 1) return false;
        if (cs[j] == 1 && !std::isfinite(P.lo[j])) return false;
        if (cs[j] == 2 && !std::isfinite(P.hi[j])) return false;
    }
    return true;
}

/* The number of row states of an enumeration (0 off, 1 at bl, 2 at bu):
 * an equality has its one state. */
inline std::vector<int> row_state_limits(const Poly &P)
{
    std::vector<int> rl(P.m);
    for (KVRint i = 0; i < P.m; i++) rl[i] = (P.bl[i] == P.bu[i]) ? 1 : 3;
    return rl;
}

/* The active rows of an enumerated face and their sides: every equality
 * at its value, each inequality in state 1 at bl or 2 at bu (rs).  False
 * when a state names an infinite side. */
inline bool face_rows(const Poly &P, const std::vector<int> &rs, std::vector<KVRint> &act,
                      std::vector<double> &rhs)
{
    act.clear();
    rhs.clear();
    for (KVRint i = 0; i < P.m; i++) {
        const int st = (P.bl[i] == P.bu[i]) ? 1 : rs[i];
        if (st == 0) continue;
        const double v = (st == 1) ? P.bl[i] : P.bu[i];
        if (!std::isfinite(v)) return false;
        act.push_back(i);
        rhs.push_back(v);
    }
    return true;
}

/* The rows of an enumerated face at its point x with multipliers lam are
 * feasible (within tol) and each inequality's multiplier has the sign of
 * its state (rs: 1 at bl, positive; 2 at bu, negative). */
inline bool rows_allowed(const Poly &P, const std::vector<double> &x,
                         const std::vector<double> &lam, const std::vector<int> &rs, double tol)
{
    const std::vector<double> rv = P.row_values(x);
    for (KVRint i = 0; i < P.m; i++) {
        if (rv[i] < P.bl[i] - tol || rv[i] > P.bu[i] + tol) return false;
        if (P.bl[i] != P.bu[i]) {
            if (rs[i] == 1 && lam[i] < -tol) return false;
            if (rs[i] == 2 && lam[i] > tol) return false;
        }
    }
    return true;
}

/* max_k |a_k - b_k|, NaN when an entry is NaN. */
inline double max_diff(const std::vector<double> &a, const std::vector<double> &b)
{
    double d = 0.0;
    for (size_t k = 0; k < a.size(); k++) {
        const double t = std::fabs(a[k] - b[k]);
        if (!(t <= d)) d = t;
    }
    return d;
}

/* The projection of y by enumeration of every active set: each column free,
 * at lo or at hi (finite sides only), each row inactive, at bl or at bu (an
 * equality always at its value); the face's point solves the dense system
 * of its active rows; the nearest point that is feasible and whose
 * multipliers have the right signs (positive at bl, negative at bu; at a
 * bound, y + A'lambda beyond that bound) is the projection.  Returns false
 * when no active set qualifies. */
inline bool brute_force(const Poly &P, std::vector<double> &xref)
{
    const KVRint m = P.m, n = P.n;
    const double tol = 1e-9;
    std::vector<int> cs(n, 0), rs(m, 0); /* column: 0 free 1 lo 2 hi; row: 0 off 1 bl 2 bu */
    double best = INF;
    bool found = false;
    const std::vector<int> climit(n, 3), rlimit = row_state_limits(P);
    do {
        if (!columns_allowed(P, cs)) continue;
        do {
            std::vector<KVRint> act;
            std::vector<double> rhs;
            if (!face_rows(P, rs, act, rhs)) continue;
            const int k = (int)act.size();
            std::vector<double> x(n);
            for (KVRint j = 0; j < n; j++)
                x[j] = cs[j] == 1 ? P.lo[j] : cs[j] == 2 ? P.hi[j] : P.y[j];
            std::vector<double> M((size_t)k * k, 0.0), r(k);
            for (int p = 0; p < k; p++) {
                double s = rhs[p];
                for (KVRint j = 0; j < n; j++) s -= P.a(act[p], j) * x[j];
                r[p] = s;
                for (int q = 0; q < k; q++)
                    for (KVRint j = 0; j < n; j++)
                        if (cs[j] == 0) M[p * k + q] += P.a(act[p], j) * P.a(act[q], j);
            }
            if (k > 0 && !dense_solve(M, r, k)) continue;
            std::vector<double> lam(m, 0.0);
            for (int p = 0; p < k; p++) lam[act[p]] = r[p];
            bool good = true;
            for (KVRint j = 0; j < n && good; j++) {
                double t = P.y[j];
                for (KVRint i = 0; i < m; i++) t += P.a(i, j) * lam[i];
                if (cs[j] == 0) {
                    x[j] = t;
                    if (t < P.lo[j] - tol || t > P.hi[j] + tol) good = false;
                } else if (P.lo[j] != P.hi[j]) {
                    if (cs[j] == 1 && t > P.lo[j] + tol) good = false;
                    if (cs[j] == 2 && t < P.hi[j] - tol) good = false;
                }
            }
            if (!good) continue;
            if (!rows_allowed(P, x, lam, rs, tol)) continue;
            double dist = 0.0;
            for (KVRint j = 0; j < n; j++) dist += (x[j] - P.y[j]) * (x[j] - P.y[j]);
            if (dist < best) {
                best = dist;
                xref = x;
                found = true;
            }
        } while (next_state(rs, rlimit));
    } while (next_state(cs, climit));
    return found;
}

/* KKT error of (x, lambda) in the caller's columns and units: x equal to
 * clamp(y + A'lambda), feasibility, and complementarity of each multiplier
 * with its side (positive only at bl, negative only at bu).  Relative to
 * the size of the data; NaN makes it NaN. */
inline double kkt_error(const Poly &P, const std::vector<double> &x,
                        const std::vector<double> &lam)
{
    double err = 0.0, scale = 1.0;
    auto upd = [&](double v) { if (!(v <= err)) err = v; };
    for (KVRint j = 0; j < P.n; j++) {
        double t = P.y[j];
        for (KVRint i = 0; i < P.m; i++) t += P.a(i, j) * lam[i];
        t = std::min(std::max(t, P.lo[j]), P.hi[j]);
        upd(std::fabs(t - x[j]));
        scale = std::max(scale, std::fabs(P.y[j]));
    }
    std::vector<double> r = P.row_values(x);
    for (KVRint i = 0; i < P.m; i++) {
        upd(P.bl[i] - r[i]);
        upd(r[i] - P.bu[i]);
        if (lam[i] > 0) upd(std::min(lam[i], std::fabs(r[i] - P.bl[i])));
        if (lam[i] < 0) upd(std::min(-lam[i], std::fabs(r[i] - P.bu[i])));
        if (lam[i] != lam[i]) upd(lam[i]);
    }
    return err / scale;
}

/* Fill a handle with the projection problem P (as compressed columns, or
 * for one row as the dense vector a when as_row). */
inline void fill(TEVRAdata *D, Poly &P, std::vector<double> &x,
                 std::vector<double> &lam, bool as_row = false)
{
    D->ncol = P.n;
    D->nrow = P.m;
    D->y = P.y.data();
    D->lo = P.lo.data();
    D->hi = P.hi.data();
    if (P.m > 0) {
        if (as_row) {
            D->a = P.A.data();
        } else {
            D->Ap = P.Ap.data();
            D->Ai = P.Ai.data();
            D->Ax = P.Ax.data();
        }
        D->bl = P.bl.data();
        D->bu = P.bu.data();
    }
    x.assign(P.n, 0.0);
    lam.assign(P.m, 0.0);
    D->x = x.data();
    D->lambda = P.m > 0 ? lam.data() : nullptr;
    D->Parms->tevra->PROJ = TRUE;
    D->Parms->tevra->PrintStatus = FALSE;
}

} // namespace projtest

#endif
