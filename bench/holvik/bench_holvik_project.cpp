/* bench_holvik_project: projection onto generated sparse polyhedra.
 *
 * For n from 1e3 to 1e5 (rows m = n / 2, 4 entries per column in rows near
 * the column's position, rows
 * mixing equalities and two- and one-sided inequalities, box bounds) it
 * times, each as a multiple of one CHOLMOD factorization of A A' + I on the
 * same matrix (analysis and numeric factorization):
 *   default cold  a projection of y with the default parameters
 *   default hot   a hot-started re-projection of a perturbed y (start_guess
 *                 3 with the last multipliers, the kept factor)
 *   factor only   every iterative method off
 *   coor, ssor0, ssor1, sparsa
 *                 one iterative method on alone inside the dual active-set
 *                 pass, forced to run by its cost threshold (coorcost 0,
 *                 ssorcost 1e-6)
 *   no cholmod    the path without a factorization (cholmod FALSE)
 * with the status, the KKT error (holvik_KKTerror) and the iterations of the
 * path's method.  A path whose time, scaled by 10 to the next size, would
 * pass the per-run budget is not run at the larger sizes (the output says
 * so), which keeps the default run near a minute.
 *
 * Usage: bench_holvik_project [nmax [budget_seconds]]
 *        (defaults 100000 and 6) */
#include "holvik.h"
#include "kvr.h"
#include "cholmod.h"
#include "bench_common.h"
#include "bench_holvik_util.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

namespace {

using bench_holvik::Gen;
using bench_holvik::make_record;
using bench_holvik::now;

/* One projection path: which iterative methods are on and whether the
 * factorization is used. */
struct Path {
    const char *name;
    int coor, ssor0, ssor1, sparsa, cholmod;
};

struct Run {
    int status = -1;
    double time = 0, kkt = 0;
    long its = 0;      /* iterations of the path's method */
    int nchols = 0;    /* factorizations (counted over the kept state) */
};

/* Timed call of holvik on the record, with its status and KKT error. */
Run timed(HVdata *hv)
{
    Run r;
    const double t = now();
    r.status = holvik(hv);
    r.time = now() - t;
    r.kkt = holvik_KKTerror(nullptr, nullptr, nullptr, hv);
    r.nchols = hv->Stat->nchols;
    return r;
}

/* A cold projection of y along path P. */
Run run_path(Gen &G, std::vector<double> &y, const Path &P)
{
    std::vector<double> x(G.n), lam(G.m);
    HVdata *hv = make_record(G, y, x, lam);
    if (hv == nullptr) return Run();
    HVparm *Parm = hv->Parm;
    Parm->use_coor_ascent = P.coor;
    Parm->use_ssor0 = P.ssor0;
    Parm->use_ssor1 = P.ssor1;
    Parm->use_sparsa = P.sparsa;
    Parm->cholmod = P.cholmod;
    Parm->coorcost = 0;        /* the cost model always lets the method run */
    Parm->ssorcost = 1e-6;
    Run r = timed(hv);
    const HVstat *St = hv->Stat;
    r.its = P.coor ? St->coor_ascent_its
          : P.ssor0 ? St->ssor0_its
          : P.sparsa ? St->sparsa_its
          : (P.ssor1 || !P.cholmod) ? St->ssor1_its : 0;
    holvik_terminate(&hv);
    return r;
}

void print_row(int n, int m, const char *name, double tc, const Run &r)
{
    std::printf("%8d %8d %-13s %9.4f %10.4f %9.2f %6d %10.2e %8ld %6d\n", n, m, name,
                tc, r.time, r.time / tc, r.status, r.kkt, r.its, r.nchols);
}

}  // namespace

int main(int argc, char **argv)
{
    bench_set_threads(argv);
    const int nmax = (argc > 1) ? std::atoi(argv[1]) : 100000;
    const double budget = (argc > 2) ? std::atof(argv[2]) : 6.0;
    const Path paths[] = {
        {"factor only", FALSE, FALSE, FALSE, FALSE, TRUE},
        {"coor", TRUE, FALSE, FALSE, FALSE, TRUE},
        {"ssor0", FALSE, TRUE, FALSE, FALSE, TRUE},
        {"ssor1", FALSE, FALSE, TRUE, FALSE, TRUE},
        {"sparsa", FALSE, FALSE, FALSE, TRUE, TRUE},
        {"no cholmod", FALSE, FALSE, FALSE, FALSE, FALSE},
    };
    const int npaths = (int) (sizeof(paths) / sizeof(paths[0]));
    /* a path is skipped at the larger sizes once 10 times its time at a
     * size passes the budget: the size and that time */
    std::vector<int> dropped(npaths, 0);
    std::vector<double> dropped_time(npaths, 0.0);
    bench_print_threads();
    std::printf("projection times as multiples of one CHOLMOD analysis + "
                "factorization of A A' + I (chol)\n");
    std::printf("its: iterations of the path's method (coor: sweeps; ssor0, "
                "ssor1, sparsa: iterations; no cholmod: ssor1 iterations)\n");
    std::printf("%8s %8s %-13s %9s %10s %9s %6s %10s %8s %6s\n", "n", "m", "path",
                "chol(s)", "time(s)", "time/chol", "status", "KKT err", "its",
                "nchols");
    for (int n = 1000; n <= nmax; n *= 10) {
        Gen G = bench_holvik::generate_uniform(n, 15, 17);
        /* the best of three: the first call also pays CHOLMOD's and the
         * BLAS threads' start-up */
        double tc = bench_holvik::yardstick(G);
        for (int r = 0; r < 2; r++) tc = std::min(tc, bench_holvik::yardstick(G));
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(-2.0, 2.0);
        std::normal_distribution<double> N(0.0, 0.01);
        std::vector<double> y(n), x(n), lam(G.m);
        for (auto &v : y) v = U(rng);
        const std::vector<double> y0 = y;

        /* default parameters: cold, then hot-started from the kept state */
        HVdata *hv = make_record(G, y, x, lam);
        if (hv == nullptr) return 1;
        hv->Parm->return_data = TRUE;
        const Run cold = timed(hv);
        print_row(n, G.m, "default cold", tc, cold);
        for (auto &v : y) v += N(rng);
        hv->Parm->use_prior_data = TRUE;
        hv->Parm->start_guess = 3;
        Run hot = timed(hv);
        hot.nchols -= cold.nchols;
        print_row(n, G.m, "default hot", tc, hot);
        holvik_terminate(&hv);

        /* the single-method paths and the path without CHOLMOD, each cold
         * from the unperturbed y */
        for (int k = 0; k < npaths; k++) {
            if (dropped[k] != 0) {
                std::printf("%8d %8d %-13s skipped: %.2f s at n = %d, 10 times "
                            "that passes the budget of %.1f s\n", n, G.m,
                            paths[k].name, dropped_time[k], dropped[k], budget);
                continue;
            }
            y = y0;
            const Run r = run_path(G, y, paths[k]);
            print_row(n, G.m, paths[k].name, tc, r);
            if (!(10.0 * r.time <= budget)) {
                dropped[k] = n;
                dropped_time[k] = r.time;
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
