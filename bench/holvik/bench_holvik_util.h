/* bench_holvik_util.h: what the projection benchmarks share: a clock, the
 * generated problems (grid and uniform, described in bench_holvik_phases),
 * CHOLMOD's header over a problem's matrix, the CHOLMOD yardstick and a
 * problem record over a problem. */
#ifndef KELVARO_BENCH_HOLVIK_UTIL_H
#define KELVARO_BENCH_HOLVIK_UTIL_H

#include "holvik.h"
#include "cholmod.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace bench_holvik {

inline double now()
{
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* A polyhedron: A (m by n, compressed columns), sides and bounds. */
struct Gen {
    const char *kind = "";
    int m = 0, n = 0;
    std::vector<int> Ap, Ai;
    std::vector<double> Ax, bl, bu, lo, hi;
};

/* Sides around r = A x0: every fourth row an equality, the others two-sided,
 * upper-only or lower-only inequalities of width up to 0.2. */
inline void make_sides(Gen &G, const std::vector<double> &r, std::mt19937 &rng)
{
    const double INF = std::numeric_limits<double>::infinity();
    std::uniform_real_distribution<double> W(0.0, 1.0);
    for (int i = 0; i < G.m; i++) {
        double l = r[i] - 0.2 * W(rng), u = r[i] + 0.2 * W(rng);
        if (i % 4 == 0) l = u = r[i];
        else if (i % 4 == 2) l = -INF;
        else if (i % 4 == 3) u = INF;
        G.bl.push_back(l);
        G.bu.push_back(u);
    }
    G.lo.assign(G.n, -1.0);
    G.hi.assign(G.n, 1.0);
}

/* A value in [-1, -0.1] or [0.1, 1]. */
inline double entry(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> U(0.1, 1.0);
    const double a = U(rng);
    return (rng() & 1) ? a : -a;
}

inline Gen generate_grid(int ntarget, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    int k = (int) std::lround(std::sqrt(ntarget / 2.0));
    if (k < 2) k = 2;
    Gen G;
    G.kind = "grid";
    G.m = k * k;
    std::vector<double> r(G.m, 0.0);
    G.Ap.push_back(0);
    for (int v = 0; v < G.m; v++) {
        const int row = v / k, col = v % k;
        const int nb[2] = {(col + 1 < k) ? v + 1 : -1, (row + 1 < k) ? v + k : -1};
        for (int e = 0; e < 2; e++) {
            if (nb[e] < 0) continue;
            const double x0 = 0.8 * U(rng);
            const double a0 = entry(rng), a1 = entry(rng);
            G.Ai.push_back(v);
            G.Ax.push_back(a0);
            G.Ai.push_back(nb[e]);
            G.Ax.push_back(a1);
            r[v] += a0 * x0;
            r[nb[e]] += a1 * x0;
            G.Ap.push_back((int) G.Ai.size());
        }
    }
    G.n = (int) G.Ap.size() - 1;
    make_sides(G, r, rng);
    return G;
}

/* window > 0: rows within window of the column's position; 0: any row. */
inline Gen generate_uniform(int n, int window, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    Gen G;
    G.kind = window > 0 ? "uniform" : "random";
    G.n = n;
    G.m = n / 2;
    std::uniform_int_distribution<int> R(-window, window), A(0, G.m - 1);
    std::vector<double> r(G.m, 0.0);
    G.Ap.push_back(0);
    for (int j = 0; j < n; j++) {
        const double x0 = 0.8 * U(rng);
        int rows[4];
        int cnt = 0;
        while (cnt < 4) {
            const int i = (window > 0)
                ? ((int) ((long) j * G.m / n) + R(rng) + G.m) % G.m
                : A(rng);
            bool dup = false;
            for (int t = 0; t < cnt; t++) dup = dup || rows[t] == i;
            if (!dup) rows[cnt++] = i;
        }
        std::sort(rows, rows + 4);
        for (int t = 0; t < 4; t++) {
            const double a = U(rng);
            G.Ai.push_back(rows[t]);
            G.Ax.push_back(a);
            r[rows[t]] += a * x0;
        }
        G.Ap.push_back((int) G.Ai.size());
    }
    make_sides(G, r, rng);
    return G;
}

/* CHOLMOD's header over G's matrix (no copy). */
inline cholmod_sparse header(Gen &G)
{
    cholmod_sparse A;
    std::memset(&A, 0, sizeof(A));
    A.nrow = G.m;
    A.ncol = G.n;
    A.nzmax = G.Ai.size();
    A.p = G.Ap.data();
    A.i = G.Ai.data();
    A.x = G.Ax.data();
    A.stype = 0;
    A.itype = CHOLMOD_INT;
    A.xtype = CHOLMOD_REAL;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = 1;
    A.packed = 1;
    return A;
}

/* Seconds of one CHOLMOD analysis (its default orderings) + factorization
 * of A A' + I, the scale the projection times are measured against. */
inline double yardstick(Gen &G)
{
    cholmod_common c;
    cholmod_start(&c);
    cholmod_sparse A = header(G);
    double beta[2] = {1.0, 0.0};
    const double t = now();
    cholmod_factor *L = cholmod_analyze(&A, &c);
    cholmod_factorize_p(&A, beta, nullptr, 0, L, &c);
    const double dt = now() - t;
    cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
    return dt;
}

/* A problem record for G and y with the caller's x and lambda arrays (the
 * status message off); none when the setup failed. */
inline HVdata *make_record(Gen &G, std::vector<double> &y, std::vector<double> &x,
                           std::vector<double> &lam)
{
    HVdata *hv = holvik_setup();
    if (hv == nullptr) return nullptr;
    hv->nrow = G.m;
    hv->ncol = G.n;
    hv->Ap = G.Ap.data();
    hv->Ai = G.Ai.data();
    hv->Ax = G.Ax.data();
    hv->bl = G.bl.data();
    hv->bu = G.bu.data();
    hv->lo = G.lo.data();
    hv->hi = G.hi.data();
    hv->y = y.data();
    hv->x = x.data();
    hv->lambda = lam.data();
    hv->ni = -1;
    hv->Parm->PrintStatus = FALSE;
    return hv;
}

}  // namespace bench_holvik

#endif
