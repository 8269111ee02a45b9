/* bench_tevra_gp.cpp: tevra with GradProjOnly on a bound-constrained
 * problem, n = 1e4 .. 1e6 (an optional argument lowers the largest n).
 *
 * The objective is the chained quadratic-plus-quartic
 *     f(x) = sum_j w_j (x_j - t_j)^2 / 2 + sum_j (x_{j+1} - x_j)^4 / 4
 *                                        + sum_j (x_{j+1} - x_j)^2 / 2
 * with weights w_j in [1, 100] and targets t_j in [-1, 2] over the box
 * [0, 1]^n, so that about half the bounds are active at the solution.  For
 * each n the program prints the status, the time, the gradient-projection
 * iterations, the evaluations (values and gradients), the final error and,
 * for scale, the time of one evaluation of f and g and of one dot product
 * of length n, and the thread settings (single-threaded unless
 * KELVARO_BENCH_THREADS=default). */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.h"
#include "kvr.h"
#include "tevra.h"

namespace {

std::vector<double> W, T;

double fg(double *g, const double *x, KVRint n)
{
    double f = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const double r = x[j] - T[j];
        f += 0.5 * W[j] * r * r;
        if (g) g[j] = W[j] * r;
    }
    for (KVRint j = 0; j + 1 < n; j++) {
        const double s = x[j + 1] - x[j], s2 = s * s;
        f += 0.25 * s2 * s2 + 0.5 * s2;
        if (g) {
            const double t = s2 * s + s;
            g[j + 1] += t;
            g[j] -= t;
        }
    }
    return f;
}

void value(double *f, double *x, KVRint n) { *f = fg(nullptr, x, n); }
void grad(double *g, double *x, KVRint n) { fg(g, x, n); }
void valgrad(double *f, double *g, double *x, KVRint n) { *f = fg(g, x, n); }

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    bench_set_threads(argv);
    long nmax = 1000000;
    if (argc > 1) nmax = std::atol(argv[1]);
    bench_print_threads();
    std::printf("tevra, GradProjOnly: chained quadratic + quartic over [0, 1]^n\n");
    std::printf("%9s %6s %10s %7s %7s %7s %10s %8s %11s %11s\n", "n", "status", "time (s)",
                "gpit", "nf", "ng", "err", "active", "eval (s)", "dot (s)");
    BenchUnit gen{20220215};
    for (long n = 10000; n <= nmax; n *= 10) {
        W.resize(n);
        T.resize(n);
        for (long j = 0; j < n; j++) {
            W[j] = 1.0 + 99.0 * gen.unit();
            T[j] = -1.0 + 3.0 * gen.unit();
        }
        std::vector<double> x(n, 0.5), lo(n, 0.0), hi(n, 1.0), g(n);

        /* scale references */
        auto t0 = std::chrono::steady_clock::now();
        const int reps = (int)(1e7 / n) + 1;
        double sink = 0.0;
        for (int r = 0; r < reps; r++) sink += fg(g.data(), x.data(), (KVRint)n);
        const double teval = seconds_since(t0) / reps;
        t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; r++) sink += kvr_dot(g.data(), x.data(), (KVRint)n);
        const double tdot = seconds_since(t0) / reps;

        TEVRAdata *D = tevra_setup();
        if (D == nullptr) return 1;
        D->ncol = (KVRint)n;
        D->x = x.data();
        D->lo = lo.data();
        D->hi = hi.data();
        D->value = value;
        D->grad = grad;
        D->valgrad = valgrad;
        D->Parms->tevra->GradProjOnly = TRUE;
        D->Parms->tevra->PrintStatus = FALSE;
        t0 = std::chrono::steady_clock::now();
        const int status = tevra(D);
        const double t = seconds_since(t0);
        const TEVRAstat *S = D->Stats->tevra;
        long active = 0;
        for (long j = 0; j < n; j++) active += (x[j] == 0.0 || x[j] == 1.0);
        std::printf("%9ld %6d %10.4f %7d %7d %7d %10.2e %8ld %11.3e %11.3e\n", n, status, t,
                    S->gpit, S->mcnf + S->gpnf, S->mcng + S->gpng, S->err, active, teval,
                    tdot);
        tevra_terminate(&D);
        if (sink == 12345.678) std::printf(" ");
    }
    return 0;
}
