/* A large sparse linear program with a planted optimum, for the tests and
 * the benchmark of the linear-programming path.  Needs only kvr.h and the
 * standard library. */
#ifndef TEVRA_PLANTED_LP_H
#define TEVRA_PLANTED_LP_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kvr.h"

namespace lptest {

/* A large LP in compressed columns with a planted solution: x* at its
 * bounds or inside them, multipliers lambda* and reduced costs z* of the
 * right signs and complementary to x* (each column at lo with z* > 0, at hi
 * with z* < 0, inside with z* = 0; each row an equality, at bl with
 * lambda* > 0, at bu with lambda* < 0, or inside with lambda* = 0), and
 * c = A'lambda* + z*.  So x* is optimal and f* = c'x*.  Column j has two to
 * five entries in rows near j m / n (a band of half width `band`), so that
 * A A' stays sparse. */
struct Planted {
    KVRint m = 0, n = 0;
    std::vector<KVRint> Ap, Ai;
    std::vector<double> Ax, bl, bu, lo, hi, c, xs;
    double fstar = 0.0;
};

inline Planted planted_lp(KVRint m, KVRint n, unsigned seed, KVRint band = 20)
{
    const double INF = std::numeric_limits<double>::infinity();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1, 1), W(0.1, 1.0);
    Planted B;
    B.m = m;
    B.n = n;
    B.Ap.push_back(0);
    for (KVRint j = 0; j < n; j++) {
        const KVRint centre = (KVRint)((long long)j * m / n);
        const int k = 2 + (int)(rng() % 4);
        std::vector<KVRint> rows;
        while ((int)rows.size() < k) {
            KVRint i = centre + (KVRint)(rng() % (2 * band + 1)) - band;
            i = std::min(std::max(i, (KVRint)0), m - 1);
            if (std::find(rows.begin(), rows.end(), i) == rows.end()) rows.push_back(i);
        }
        std::sort(rows.begin(), rows.end());
        for (KVRint i : rows) {
            double v = U(rng);
            if (std::fabs(v) < 0.1) v = 0.5;
            B.Ai.push_back(i);
            B.Ax.push_back(v);
        }
        B.Ap.push_back((KVRint)B.Ai.size());
    }
    B.xs.resize(n);
    B.lo.resize(n);
    B.hi.resize(n);
    std::vector<double> z(n, 0.0);
    for (KVRint j = 0; j < n; j++) {
        const double l = 2 * U(rng), h = l + 3 * W(rng);
        switch (rng() % 4) {
        case 0: B.lo[j] = l; B.hi[j] = h; B.xs[j] = l; z[j] = W(rng); break;
        case 1: B.lo[j] = -INF; B.hi[j] = h; B.xs[j] = h; z[j] = -W(rng); break;
        case 2: B.lo[j] = l; B.hi[j] = INF; B.xs[j] = l; z[j] = W(rng); break;
        default: B.lo[j] = l; B.hi[j] = h; B.xs[j] = l + (h - l) * (0.2 + 0.3 * (U(rng) + 1));
        }
    }
    std::vector<double> r(m, 0.0), lam(m, 0.0);
    for (KVRint j = 0; j < n; j++)
        for (KVRint p = B.Ap[j]; p < B.Ap[j + 1]; p++) r[B.Ai[p]] += B.Ax[p] * B.xs[j];
    B.bl.resize(m);
    B.bu.resize(m);
    for (KVRint i = 0; i < m; i++) {
        switch (rng() % 4) {
        case 0: B.bl[i] = B.bu[i] = r[i]; lam[i] = U(rng); break;
        case 1: B.bl[i] = r[i]; B.bu[i] = r[i] + W(rng); lam[i] = W(rng); break;
        case 2: B.bl[i] = -INF; B.bu[i] = r[i]; lam[i] = -W(rng); break;
        default: B.bl[i] = r[i] - W(rng); B.bu[i] = r[i] + W(rng);
        }
    }
    B.c.resize(n);
    for (KVRint j = 0; j < n; j++) {
        double s = z[j];
        for (KVRint p = B.Ap[j]; p < B.Ap[j + 1]; p++) s += B.Ax[p] * lam[B.Ai[p]];
        B.c[j] = s;
        B.fstar += s * B.xs[j];
    }
    return B;
}

} // namespace lptest

#endif
