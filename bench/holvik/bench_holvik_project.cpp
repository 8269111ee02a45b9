/* bench_holvik_project: projection onto generated sparse polyhedra.
 *
 * For n from 1e3 to 1e5 (rows m = n / 2, 4 entries per column in rows near
 * the column's position, rows
 * mixing equalities and two- and one-sided inequalities, box bounds) it
 * times a cold projection of y and a hot-started re-projection of a
 * perturbed y (start_guess 3 with the last multipliers, the kept factor),
 * each as a multiple of one CHOLMOD factorization of A A' + I on the same
 * matrix (analysis and numeric factorization).
 *
 * Usage: bench_holvik_project [nmax]   (default 100000) */
#include "holvik.h"
#include "kvr.h"
#include "cholmod.h"
#include "bench_common.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

namespace {

double now()
{
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Gen {
    int m = 0, n = 0;
    std::vector<int> Ap, Ai;
    std::vector<double> Ax, bl, bu, lo, hi;
};

Gen generate(int n, unsigned seed)
{
    const double INF = std::numeric_limits<double>::infinity();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0), W(0.0, 1.0);
    Gen G;
    G.n = n;
    G.m = n / 2;
    std::uniform_int_distribution<int> R(-15, 15);
    G.Ap.push_back(0);
    std::vector<double> x0(n), r(G.m, 0.0);
    for (int j = 0; j < n; j++) {
        x0[j] = 0.8 * U(rng);
        int rows[4];
        int cnt = 0;
        while (cnt < 4) {
            /* rows near the column's position: a banded-like pattern whose
             * factor stays sparse for every n */
            const int i = ((int) ((long) j * G.m / n) + R(rng) + G.m) % G.m;
            bool dup = false;
            for (int t = 0; t < cnt; t++) dup = dup || rows[t] == i;
            if (!dup) rows[cnt++] = i;
        }
        std::sort(rows, rows + 4);
        for (int t = 0; t < 4; t++) {
            const double a = U(rng);
            G.Ai.push_back(rows[t]);
            G.Ax.push_back(a);
            r[rows[t]] += a * x0[j];
        }
        G.Ap.push_back((int) G.Ai.size());
    }
    for (int i = 0; i < G.m; i++) {
        double l = r[i] - 0.2 * W(rng), u = r[i] + 0.2 * W(rng);
        if (i % 4 == 0) l = u = r[i];
        else if (i % 4 == 2) l = -INF;
        else if (i % 4 == 3) u = INF;
        G.bl.push_back(l);
        G.bu.push_back(u);
    }
    G.lo.assign(n, -1.0);
    G.hi.assign(n, 1.0);
    return G;
}

/* Time of one analysis + factorization of A A' + I by CHOLMOD. */
double chol_time(Gen &G)
{
    cholmod_common c;
    cholmod_start(&c);
    cholmod_sparse A;
    A.nrow = G.m;
    A.ncol = G.n;
    A.nzmax = G.Ai.size();
    A.p = G.Ap.data();
    A.i = G.Ai.data();
    A.x = G.Ax.data();
    A.nz = nullptr;
    A.z = nullptr;
    A.stype = 0;
    A.itype = CHOLMOD_INT;
    A.xtype = CHOLMOD_REAL;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = 1;
    A.packed = 1;
    double beta[2] = {1.0, 0.0};
    const double t = now();
    cholmod_factor *L = cholmod_analyze(&A, &c);
    cholmod_factorize_p(&A, beta, nullptr, 0, L, &c);
    const double dt = now() - t;
    cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
    return dt;
}

}  // namespace

int main(int argc, char **argv)
{
    int nmax = (argc > 1) ? std::atoi(argv[1]) : 100000;
    bench_print_blas_threads();
    std::printf("%8s %8s %10s %10s %10s %9s %9s %7s %7s\n", "n", "m", "chol(s)",
                "cold(s)", "hot(s)", "cold/chol", "hot/chol", "status", "nchols");
    for (int n = 1000; n <= nmax; n *= 10) {
        Gen G = generate(n, 17);
        /* the best of three: the first call also pays CHOLMOD's and the
         * BLAS threads' start-up */
        double tc = chol_time(G);
        for (int r = 0; r < 2; r++) tc = std::min(tc, chol_time(G));
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(-2.0, 2.0);
        std::normal_distribution<double> N(0.0, 0.01);
        std::vector<double> y(n), x(n), lam(G.m);
        for (auto &v : y) v = U(rng);
        HVdata *hv = holvik_setup();
        if (hv == nullptr) return 1;
        hv->nrow = G.m;
        hv->ncol = n;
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
        hv->Parm->return_data = TRUE;
        double t = now();
        const int s1 = holvik(hv);
        const double tcold = now() - t;
        const int nch1 = hv->Stat->nchols;
        for (auto &v : y) v += N(rng);
        hv->Parm->use_prior_data = TRUE;
        hv->Parm->start_guess = 3;
        t = now();
        const int s2 = holvik(hv);
        const double thot = now() - t;
        std::printf("%8d %8d %10.4f %10.4f %10.4f %9.2f %9.2f %3d/%-3d %3d/%-3d\n", n,
                    G.m, tc, tcold, thot, tcold / tc, thot / tc, s1, s2, nch1,
                    hv->Stat->nchols - nch1);
        holvik_terminate(&hv);
    }
    return 0;
}
