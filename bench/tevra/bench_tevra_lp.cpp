/* bench_tevra_lp: the linear-programming path on generated sparse LPs.
 *
 * For n from 1e3 to 1e5 columns (m = 2n/3 rows; each column has two to
 * five entries in rows near the column's position, so that A A' stays
 * sparse) it builds an LP with a planted optimum: x* at a bound or inside,
 * multipliers and reduced costs of the right signs and complementary, c =
 * A'lambda* + z*, rows equalities, one- and two-sided inequalities.  It
 * times one tevra call (class LP, default parameters) and, beside it, one
 * CHOLMOD analysis + factorization of A A' + I on the same matrix (the best
 * of three), and prints the status, the passes and projections of the path,
 * the projection solver's factorizations, the objective's error against
 * the planted optimum and the largest row violation.
 *
 * Single-threaded unless KELVARO_BENCH_THREADS=default (bench_common.h).
 * Usage: bench_tevra_lp [nmax]   (default 100000) */
#include "tevra.h"
#include "bench_common.h"
#include "holvik/bench_holvik_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {

using bench_holvik::Gen;
using bench_holvik::now;
using bench_holvik::yardstick;

const double INF = std::numeric_limits<double>::infinity();

/* The polyhedron with the cost and the planted optimal value. */
struct LP : Gen {
    std::vector<double> c;
    double fstar = 0.0;
};

LP planted(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0), W(0.1, 1.0);
    LP P;
    P.n = n;
    P.m = 2 * n / 3;
    const int m = P.m, band = 20;
    P.Ap.push_back(0);
    for (int j = 0; j < n; j++) {
        const int centre = (int)((long)j * m / n), k = 2 + (int)(rng() % 4);
        std::vector<int> rows;
        while ((int)rows.size() < k) {
            const int i = std::min(std::max(centre + (int)(rng() % (2 * band + 1)) - band, 0), m - 1);
            if (std::find(rows.begin(), rows.end(), i) == rows.end()) rows.push_back(i);
        }
        std::sort(rows.begin(), rows.end());
        for (int i : rows) {
            double v = U(rng);
            if (std::fabs(v) < 0.1) v = 0.5;
            P.Ai.push_back(i);
            P.Ax.push_back(v);
        }
        P.Ap.push_back((int)P.Ai.size());
    }
    std::vector<double> x(n), z(n, 0.0), r(m, 0.0), lam(m, 0.0);
    P.lo.resize(n);
    P.hi.resize(n);
    for (int j = 0; j < n; j++) {
        const double l = 2 * U(rng), h = l + 3 * W(rng);
        switch (rng() % 4) {
        case 0: P.lo[j] = l; P.hi[j] = h; x[j] = l; z[j] = W(rng); break;
        case 1: P.lo[j] = -INF; P.hi[j] = h; x[j] = h; z[j] = -W(rng); break;
        case 2: P.lo[j] = l; P.hi[j] = INF; x[j] = l; z[j] = W(rng); break;
        default: P.lo[j] = l; P.hi[j] = h; x[j] = l + (h - l) * (0.2 + 0.3 * (U(rng) + 1));
        }
        for (int p = P.Ap[j]; p < P.Ap[j + 1]; p++) r[P.Ai[p]] += P.Ax[p] * x[j];
    }
    P.bl.resize(m);
    P.bu.resize(m);
    for (int i = 0; i < m; i++) {
        switch (rng() % 4) {
        case 0: P.bl[i] = P.bu[i] = r[i]; lam[i] = U(rng); break;
        case 1: P.bl[i] = r[i]; P.bu[i] = r[i] + W(rng); lam[i] = W(rng); break;
        case 2: P.bl[i] = -INF; P.bu[i] = r[i]; lam[i] = -W(rng); break;
        default: P.bl[i] = r[i] - W(rng); P.bu[i] = r[i] + W(rng);
        }
    }
    P.c.resize(n);
    for (int j = 0; j < n; j++) {
        double s = z[j];
        for (int p = P.Ap[j]; p < P.Ap[j + 1]; p++) s += P.Ax[p] * lam[P.Ai[p]];
        P.c[j] = s;
        P.fstar += s * x[j];
    }
    return P;
}

} // namespace

int main(int argc, char **argv)
{
    bench_set_threads(argv);
    const int nmax = (argc > 1) ? std::atoi(argv[1]) : 100000;
    bench_print_threads();
    std::printf("LP path time against one CHOLMOD analysis + factorization of "
                "A A' + I (chol)\n");
    std::printf("%8s %8s %9s %9s %9s %6s %5s %6s %6s %10s %10s\n", "n", "m",
                "chol(s)", "time(s)", "time/chol", "status", "pass", "proj",
                "nchols", "rel f err", "row viol");
    for (int n = 1000; n <= nmax; n *= 10) {
        LP P = planted(n, 7);
        double tc = yardstick(P);
        for (int r = 0; r < 2; r++) tc = std::min(tc, yardstick(P));
        TEVRAdata *D = tevra_setup();
        if (D == nullptr) return 1;
        std::vector<double> x(P.n, 0.0), lam(P.m, 0.0);
        D->ncol = P.n;
        D->nrow = P.m;
        D->Ap = P.Ap.data();
        D->Ai = P.Ai.data();
        D->Ax = P.Ax.data();
        D->bl = P.bl.data();
        D->bu = P.bu.data();
        D->lo = P.lo.data();
        D->hi = P.hi.data();
        D->c = P.c.data();
        D->x = x.data();
        D->lambda = lam.data();
        D->Parms->tevra->LP = TRUE;
        D->Parms->tevra->PrintStatus = FALSE;
        const double t = now();
        const int status = tevra(D);
        const double dt = now() - t;
        double f = 0.0, viol = 0.0;
        std::vector<double> r(P.m, 0.0);
        for (int j = 0; j < P.n; j++) {
            f += P.c[j] * x[j];
            for (int p = P.Ap[j]; p < P.Ap[j + 1]; p++) r[P.Ai[p]] += P.Ax[p] * x[j];
        }
        for (int i = 0; i < P.m; i++)
            viol = std::max(viol, std::max(P.bl[i] - r[i], r[i] - P.bu[i]));
        std::printf("%8d %8d %9.4f %9.4f %9.2f %6d %5d %6d %6d %10.2e %10.2e\n", P.n,
                    P.m, tc, dt, dt / tc, status, D->Stats->tevra->gpit,
                    D->Stats->tevra->nproject, D->Stats->holvik->nchols,
                    std::fabs(f - P.fstar) / (1.0 + std::fabs(P.fstar)), viol);
        std::fflush(stdout);
        tevra_terminate(&D);
    }
    return 0;
}
