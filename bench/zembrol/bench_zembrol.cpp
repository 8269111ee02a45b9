/* bench_zembrol.cpp: timed runs of zembrol on extended Rosenbrock and the
 * extended Powell singular function, n = 1e3 .. 1e6, for each available
 * method.  Prints time, iterations, evaluations, time per evaluation and,
 * as a scale reference, the time of one gradient evaluation and of one
 * dot product of length n.
 *
 * Usage: bench_zembrol [max_n]   (default 1000000) */
#include "zembrol.h"
#include "bench_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Runs the solver on two separable test functions whose gradients are written out by hand. main
// stores the current function in the global fn, and three small callbacks forward the solver's
// calls to it, so fn must be set before any solve or reference timing. For each size the reference
// costs are measured first, then every method starts from the same point with a new handle.
double rosen(double *g, const double *x, KVRint n)
{
    double f = 0.0;
    for (KVRint i = 0; i + 1 < n; i += 2) {
        double t1 = 1.0 - x[i], t2 = 10.0 * (x[i + 1] - x[i] * x[i]);
        f += t1 * t1 + t2 * t2;
        if (g) {
            // Set before g[i], which reuses it. At (-1.2, 1), t1 = 2.2 and t2 = -4.4, so g[i + 1]
            // = -88 and g[i] = -215.6.
            g[i + 1] = 20.0 * t2;
            g[i] = -2.0 * (x[i] * g[i + 1] + t1);
        }
    }
    return f;
}

// Groups of four share no variables, so the gradient is assigned rather than accumulated and g
// needs no clearing. At (3, -1, 0, 1) the terms are -7, -1, -1 and 2, and f = 49 + 5 + 1 + 160 =
// 215.
double powell(double *g, const double *x, KVRint n)
{
    double f = 0.0;
    for (KVRint i = 0; i + 3 < n; i += 4) {
        double t1 = x[i] + 10.0 * x[i + 1], t2 = x[i + 2] - x[i + 3];
        double t3 = x[i + 1] - 2.0 * x[i + 2], t4 = x[i] - x[i + 3];
        f += t1 * t1 + 5.0 * t2 * t2 + t3 * t3 * t3 * t3 + 10.0 * t4 * t4 * t4 * t4;
        if (g) {
            g[i] = 2.0 * t1 + 40.0 * t4 * t4 * t4;
            g[i + 1] = 20.0 * t1 + 4.0 * t3 * t3 * t3;
            g[i + 2] = 10.0 * t2 - 8.0 * t3 * t3 * t3;
            g[i + 3] = -10.0 * t2 - 40.0 * t4 * t4 * t4;
        }
    }
    return f;
}

using Fn = double (*)(double *, const double *, KVRint);
// The callback signatures have no room for a context argument, hence a global.
Fn fn;
void value(double *f, double *x, KVRint n) { *f = fn(nullptr, x, n); }
void grad(double *g, double *x, KVRint n) { fn(g, x, n); }
void valgrad(double *f, double *g, double *x, KVRint n) { *f = fn(g, x, n); }

struct Problem {
    const char *name;
    Fn f;
    // Repeated with period 4 along x; Rosenbrock's pair is therefore listed twice.
    double start[4];
};

} // namespace

int main(int argc, char **argv)
{
    bench_set_threads(argv);
    // A limit below 1000, or text that atol reads as 0, prints only the headings.
    long maxn = (argc > 1) ? std::atol(argv[1]) : 1000000;
    bench_print_threads();
    Problem problems[] = {{"rosenbrock", rosen, {-1.2, 1.0, -1.2, 1.0}},
                          {"powell", powell, {3.0, -1.0, 0.0, 1.0}}};
    const int methods[] = {0, 1, 3};
    std::printf("%-11s %8s %6s %6s %8s %8s %8s %11s %11s %11s %11s\n", "problem", "n", "method",
                "status", "iter", "nfunc", "ngrad", "time(s)", "t/eval(s)", "t_grad(s)",
                "t_dot(s)");
    for (const Problem &p : problems)
        for (long n = 1000; n <= maxn; n *= 10) {
            std::vector<double> x(n), g(n);
            fn = p.f;
            /* Scale references: one gradient evaluation, one dot product. */
            for (long i = 0; i < n; i++) x[i] = p.start[i % 4];
            // Keeps the work near 1e7 elements per measurement: 10001 repetitions for n = 1000, 11
            // for n = 1000000.
            int reps = (int)(1e7 / n) + 1;
            double t0 = kvr_timer();
            for (int r = 0; r < reps; r++) fn(g.data(), x.data(), (KVRint)n);
            double t_grad = (kvr_timer() - t0) / reps;
            t0 = kvr_timer();
            // Volatile, so that the dot products cannot be optimized away.
            volatile double sink = 0;
            for (int r = 0; r < reps; r++) sink = sink + kvr_dot(x.data(), g.data(), (KVRint)n);
            double t_dot = (kvr_timer() - t0) / reps;

            for (int m : methods) {
                // The previous solve worked on this same array through D->x, so the start is
                // restored for each method.
                for (long i = 0; i < n; i++) x[i] = p.start[i % 4];
                CGdata *D = cg_setup();
                D->n = (KVRint)n;
                D->x = x.data();
                D->value = value;
                D->grad = grad;
                D->valgrad = valgrad;
                D->Parm->PrintStatus = 0;
                D->Parm->LBFGS = m;
                double t = kvr_timer();
                int st = zembrol(D);
                t = kvr_timer() - t;
                const CGstat *S = D->Stat;
                // Values and gradients count separately, and t covers the whole solve, so t / nev
                // includes the solver's own work.
                long nev = (long)S->nfunc + S->ngrad;
                if (st == ZEMBROL_NO_METHOD) {
                    std::printf("%-11s %8ld %6d %6d   (method not available in this build)\n",
                                p.name, n, m, st);
                } else {
                    std::printf("%-11s %8ld %6d %6d %8d %8d %8d %11.4e %11.4e %11.4e %11.4e\n",
                                p.name, n, m, st, S->iter, S->nfunc, S->ngrad, t,
                                nev > 0 ? t / nev : 0.0, t_grad, t_dot);
                }
                // S points into D, so the handle is released only after printing.
                cg_terminate(&D);
            }
        }
    return 0;
}
