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
#include "tevra_planted_lp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using bench_holvik::Gen;
using bench_holvik::now;
using bench_holvik::yardstick;
using lptest::Planted;
using lptest::planted_lp;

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
        const Planted P = planted_lp(2 * n / 3, n, 7);
        Gen G;
        G.m = P.m;
        G.n = P.n;
        G.Ap = P.Ap;
        G.Ai = P.Ai;
        G.Ax = P.Ax;
        double tc = yardstick(G);
        for (int r = 0; r < 2; r++) tc = std::min(tc, yardstick(G));
        TEVRAdata *D = tevra_setup();
        if (D == nullptr) return 1;
        std::vector<double> x(P.n, 0.0), lam(P.m, 0.0);
        D->ncol = P.n;
        D->nrow = P.m;
        D->Ap = const_cast<KVRint *>(P.Ap.data());
        D->Ai = const_cast<KVRint *>(P.Ai.data());
        D->Ax = const_cast<double *>(P.Ax.data());
        D->bl = const_cast<double *>(P.bl.data());
        D->bu = const_cast<double *>(P.bu.data());
        D->lo = const_cast<double *>(P.lo.data());
        D->hi = const_cast<double *>(P.hi.data());
        D->c = const_cast<double *>(P.c.data());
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
