/* bench_holvik_phases: where a projection spends its time.
 *
 * Instances (rows m about n / 2, sides mixing equalities and two- and
 * one-sided inequalities around A x0, box bounds [-1, 1]):
 *   grid     the rows are the nodes of a k by k grid and every column an
 *            edge between two neighbours (two entries): A A' has the
 *            pattern of the grid's 5-point Laplacian
 *   uniform  four entries per column in rows drawn uniformly within 15 rows
 *            of the column's position, values uniform in [-1, 1]
 *   random   four entries per column in rows drawn uniformly from all rows:
 *            the factor is nearly dense, so the numeric factorization
 *            dominates (run at the smallest size only)
 *
 * For each instance and size it prints
 *   yardstick  one CHOLMOD analysis + factorization of A A' + I (the best
 *              of three)
 *   cold       a projection from scratch with the default parameters
 *   hot 1%     a hot start (start_guess 3, the last multipliers, the kept
 *              factor) after a change of 1 % of the entries of y
 *   hot all    a hot start after a change of every entry of y
 *   cold ml0   a projection from scratch with multilevel FALSE (no block
 *              tree)
 * each split into the solver's timers: partition (ordering and block
 * tree), start-up (start-up ascent, or the hot start), factorization (full
 * and partial: the separator rows of the block tree), the active-set passes
 * without the factorization, and the rest (build, stopping tests, mapping
 * back), with the status, the KKT error and the
 * number of factorizations; then, on the factor matrix the cold run ended
 * with (A_F A_F' + shift I in the solver's row order), the solver's own
 * factorization routine beside CHOLMOD's analysis (natural order) +
 * supernodal factorization and the same followed by the conversion to the
 * simplicial LDL' form the solver keeps.
 *
 * The thread settings are printed first; run single-threaded with
 * OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1.
 *
 * Usage: bench_holvik_phases [nmax [kinds]]
 *        nmax: largest n (default 1000000); kinds: any of the letters g, u, r
 *        (default gur). */
#include "holvik.h"
#include "holvik_internal.h"
#include "kvr.h"
#include "cholmod.h"
#include "bench_common.h"
#include "bench_holvik_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using bench_holvik::Gen;
using bench_holvik::generate_grid;
using bench_holvik::generate_uniform;
using bench_holvik::make_record;
using bench_holvik::now;
using bench_holvik::yardstick;

/* The solver's timers of one call: the differences of the running totals. */
struct Timers {
    double partition = 0, startup = 0, chol = 0, dasa = 0, total = 0;
    int nchols = 0;
};

Timers read_timers(const HVstat *S)
{
    Timers t;
    t.partition = S->partition;
    t.startup = S->phase1;
    t.chol = S->chol + S->cholinc;
    t.dasa = S->dasa;
    t.nchols = S->nchols;
    return t;
}

struct Run {
    int status = -1;
    double kkt = 0;
    Timers t;
};

/* A timed call; the statistics of a kept state run on, so a call's timers
 * are the growth of the totals over it (a cold call starts them at 0). */
Run timed(HVdata *hv)
{
    const bool hot = hv->Parm->use_prior_data == TRUE;
    const Timers before = hot ? read_timers(hv->Stat) : Timers();
    Run r;
    const double t0 = now();
    r.status = holvik(hv);
    r.t.total = now() - t0;
    const Timers after = read_timers(hv->Stat);
    r.t.partition = after.partition - before.partition;
    r.t.startup = after.startup - before.startup;
    r.t.chol = after.chol - before.chol;
    r.t.dasa = after.dasa - before.dasa;
    r.t.nchols = after.nchols - before.nchols;
    r.kkt = holvik_KKTerror(nullptr, nullptr, nullptr, hv);
    return r;
}

void print_run(const Gen &G, const char *name, double ys, const Run &r)
{
    const Timers &t = r.t;
    const double rest = t.total - t.partition - t.startup - t.dasa;
    std::printf("%-8s %8d %8d %-8s %8.4f %8.4f %6.2f | %8.4f %8.4f %8.4f %8.4f "
                "%8.4f | %3d %9.2e %3d\n",
                G.kind, G.n, G.m, name, ys, t.total, t.total / ys, t.partition,
                t.startup, t.chol, t.dasa - t.chol, rest, r.status, r.kkt,
                t.nchols);
}

/* The solver's factorization routine and CHOLMOD on the matrix of the kept
 * state I: A(:,F) A(:,F)' + Totsigma I over the active rows, rows in the
 * solver's order.  Each time is the best of three. */
void compare_factor(const Gen &G, HVcom *I)
{
    HVwork *W = I->Work;
    cholmod_common *cmm = W->cmm;
    double best_hv = 1e300, best_cm = 1e300, best_cv = 1e300, lnz = 0, fl = 0;
    for (int rep = 0; rep < 3; rep++) {
        double beta[2] = {W->Totsigma, 0.0};
        cmm->nmethods = 1;
        cmm->method[0].ordering = CHOLMOD_NATURAL;
        cmm->postorder = FALSE;
        const double t0 = now();
        const int r = holvik_rechol(W->A, W->AFT, W->F, W->nf, beta, I);
        best_hv = std::min(best_hv, now() - t0);
        lnz = cmm->lnz;
        fl = cmm->fl;
        if (r != HOLVIK_DONE) std::printf("holvik_rechol: %d\n", r);

        cholmod_common c;
        cholmod_start(&c);
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_NATURAL;
        double beta2[2] = {W->Totsigma, 0.0};
        const double t1 = now();
        cholmod_factor *L = cholmod_analyze_p(W->A, nullptr, W->F, W->nf, &c);
        cholmod_factorize_p(W->A, beta2, W->F, W->nf, L, &c);
        const double t2 = now();
        cholmod_change_factor(CHOLMOD_REAL, FALSE, FALSE, FALSE, TRUE, L, &c);
        const double t3 = now();
        best_cm = std::min(best_cm, t2 - t1);
        best_cv = std::min(best_cv, t3 - t1);
        cholmod_free_factor(&L, &c);
        cholmod_finish(&c);
    }
    std::printf("%-8s %8d %8d factor   active rows %ld, free columns %ld, "
                "lnz %.3g, flops %.3g\n", G.kind, G.n, G.m, (long) W->nactive,
                (long) W->nf, lnz, fl);
    std::printf("%-8s %8d %8d factor   holvik_rechol %.4f s | CHOLMOD "
                "supernodal %.4f s (ratio %.2f), with conversion to LDL' %.4f s "
                "(ratio %.2f)\n", G.kind, G.n, G.m, best_hv, best_cm,
                best_hv / best_cm, best_cv, best_hv / best_cv);
}

void run_instance(Gen &G)
{
    double ys = yardstick(G);
    for (int r = 0; r < 2; r++) ys = std::min(ys, yardstick(G));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> U(-2.0, 2.0);
    std::normal_distribution<double> N(0.0, 0.1);
    std::vector<double> y(G.n), x(G.n), lam(G.m);
    for (auto &v : y) v = U(rng);

    HVdata *hv = make_record(G, y, x, lam);
    if (hv == nullptr) return;
    hv->Parm->return_data = TRUE;
    print_run(G, "cold", ys, timed(hv));

    /* 1 % of the entries of y change */
    hv->Parm->use_prior_data = TRUE;
    hv->Parm->start_guess = 3;
    std::uniform_int_distribution<int> J(0, G.n - 1);
    for (int k = 0; k < G.n / 100; k++) y[J(rng)] += N(rng);
    print_run(G, "hot 1%", ys, timed(hv));

    /* every entry changes */
    for (auto &v : y) v += N(rng);
    print_run(G, "hot all", ys, timed(hv));
    holvik_terminate(&hv);

    /* cold without the block tree */
    for (auto &v : y) v = U(rng);
    hv = make_record(G, y, x, lam);
    if (hv == nullptr) return;
    hv->Parm->multilevel = FALSE;
    print_run(G, "cold ml0", ys, timed(hv));
    holvik_terminate(&hv);

    /* the factor of a cold run's end, in a state of its own */
    for (auto &v : y) v = U(rng);
    hv = make_record(G, y, x, lam);
    if (hv == nullptr) return;
    hv->Parm->return_data = TRUE;
    holvik(hv);
    std::printf("%-8s %8d %8d factor   cold run: %d factorization(s) %.4f s, "
                "separator rows %.4f s\n", G.kind, G.n, G.m, hv->Stat->nchols,
                hv->Stat->chol, hv->Stat->cholinc);
    if (hv->priordata != nullptr)
        compare_factor(G, (HVcom *) hv->priordata);
    holvik_terminate(&hv);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    bench_set_threads(argv);
    const int nmax = (argc > 1) ? std::atoi(argv[1]) : 1000000;
    const char *kinds = (argc > 2) ? argv[2] : "gur";
    bench_print_threads();
    std::printf("times in seconds; ratio = cold or hot time / yardstick (one "
                "CHOLMOD analysis + factorization of A A' + I)\n");
    std::printf("split: partition, start-up (start-up ascent or hot start), "
                "factorization, passes without factorization, rest\n");
    std::printf("%-8s %8s %8s %-8s %8s %8s %6s | %8s %8s %8s %8s %8s | %3s %9s "
                "%3s\n", "kind", "n", "m", "call", "ystick", "time", "ratio",
                "partit", "startup", "factor", "passes", "rest", "st", "KKT err",
                "nch");
    for (int n = 10000; n <= nmax; n *= 10) {
        if (std::strchr(kinds, 'g')) {
            Gen G = generate_grid(n, 17);
            run_instance(G);
        }
        if (std::strchr(kinds, 'u')) {
            Gen G = generate_uniform(n, 15, 17);
            run_instance(G);
        }
        if (std::strchr(kinds, 'r') && n == 10000) {
            Gen G = generate_uniform(n, 0, 17);
            run_instance(G);
        }
    }
    return 0;
}
