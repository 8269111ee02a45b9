/* bench_lombret.cpp: timing of the knapsack solver on random instances.
 *
 * 1. For n = 1e3 ... 1e7 (an optional argument lowers the largest n) and
 *    three kinds of data with values in [10, 25] -- uncorrelated, weakly
 *    correlated and correlated -- the solve time, the time per element and,
 *    for scale, the time of one dot product of the same length.  The
 *    diagonals covered: positive (general and unit), zero, and mixed (about
 *    half the entries zero).
 * 2. Work memory: for n = 1e5 ... 1e7 and each diagonal, the time and the
 *    minor page faults (getrusage) per solve when every solve creates and
 *    frees its work arrays, and when the record keeps them (return_data),
 *    with the work memory per element.
 * 3. A two-sided row that does not bind (a'x(0) strictly between the
 *    sides): the solve time against one pass over the data, the loop that
 *    forms the answer x = clamp(c/d) and its row value a'x.
 * Every time is the best of three repetitions. */
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <sys/resource.h>
#include <limits>
#include <vector>

#include "bench_common.h"
#include "kvr.h"
#include "lombret.h"

namespace {

enum Kind { UNCORRELATED, WEAK, CORRELATED };
enum Diag { DIAG_POSITIVE, DIAG_ONE, DIAG_ZERO, DIAG_MIXED };
const char *kind_name[] = {"uncorrelated", "weakly correlated", "correlated"};
const char *diag_name[] = {"d > 0", "d = 1", "d = 0", "d >= 0 mixed"};

struct Instance {
    std::vector<double> a, c, d, lo, hi;
    double b = 0;
};

/* The instances' generator (SplitMix64, bench_common.h). */
using Gen = BenchUnit;

/* Instances in the style of the continuous knapsack literature: a_j in
 * [10, 25]; d_j and c_j independent of a_j, within 5 of it, or a_j + 5. */
void make(Instance &I, long n, Kind kind, Diag diag, Gen &g)
{
    auto U = [&](Gen &q) { return 10 + 15 * q.unit(); };
    auto W = [&](Gen &q) { return -5 + 10 * q.unit(); };
    auto B = [&](Gen &q) { return 1 + 14 * q.unit(); };
    auto Z = [&](Gen &q) { return q.unit(); };
    I.a.resize(n);
    I.c.resize(n);
    I.d.resize(n);
    I.lo.resize(n);
    I.hi.resize(n);
    double slo = 0, shi = 0;
    for (long j = 0; j < n; j++) {
        const double a = U(g);
        I.a[j] = a;
        switch (kind) {
        case UNCORRELATED:
            I.d[j] = U(g);
            I.c[j] = U(g);
            break;
        case WEAK:
            I.d[j] = a + W(g);
            I.c[j] = a + W(g);
            break;
        case CORRELATED:
            I.d[j] = a + 5;
            I.c[j] = a + 5;
            break;
        }
        if (diag == DIAG_ZERO) I.d[j] = 0;
        if (diag == DIAG_MIXED && Z(g) < 0.5) I.d[j] = 0;
        double l = B(g), h = B(g);
        if (l > h) std::swap(l, h);
        I.lo[j] = l;
        I.hi[j] = h;
        slo += a * l;
        shi += a * h;
    }
    I.b = slo + (shi - slo) * Z(g);
}

double now() { return kvr_timer(); }

long minor_faults()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

/* A record over I for the diagonal diag (caller's c and x). */
LBTdata *make_record(Instance &I, long n, Diag diag, std::vector<double> &x)
{
    LBTdata *D = lombret_setup();
    if (!D) return nullptr;
    D->Parm->PrintStatus = 0;
    D->n = (KVRint)n;
    D->a = I.a.data();
    D->c = I.c.data();
    D->lo = I.lo.data();
    D->hi = I.hi.data();
    D->blo = D->bhi = I.b;
    if (diag == DIAG_ONE) {
        D->Parm->d_is_one = 1;
    } else {
        D->d = I.d.data();
        if (diag == DIAG_ZERO) D->Parm->d_is_zero = 1;
        if (diag == DIAG_MIXED) D->Parm->d_is_pos = 0;
    }
    D->x = x.data();
    return D;
}

struct Solve {
    double time = 1e300;   /* best of the repetitions */
    double faults = 0;     /* minor page faults per solve */
    int status = -1;
};

/* reps solves of D from no multiplier, best of three rounds. */
Solve time_solves(LBTdata *D, int reps)
{
    Solve S;
    for (int round = 0; round < 3; round++) {
        const long f0 = minor_faults();
        const double t0 = now();
        for (int r = 0; r < reps; r++) {
            D->lambda = std::numeric_limits<double>::infinity();
            S.status = lombret(D);
        }
        const double t = (now() - t0) / reps;
        const double f = (double)(minor_faults() - f0) / reps;
        if (t < S.time) {
            S.time = t;
            S.faults = f;
        }
    }
    return S;
}

/* Section 2: work arrays created and freed by every solve, or kept. */
void work_memory(long nmax, Gen &g)
{
    std::printf("\nwork memory: per solve, arrays created and freed by each solve "
                "(fresh) or kept in the record (return_data)\n");
    std::printf("%-14s %9s %6s %11s %11s %11s %11s %9s\n", "diagonal", "n", "status",
                "fresh (s)", "faults", "kept (s)", "faults", "bytes/el");
    const Diag diags[] = {DIAG_POSITIVE, DIAG_ONE, DIAG_ZERO, DIAG_MIXED};
    for (Diag diag : diags) {
        for (long n = 100000; n <= nmax; n *= 10) {
            Instance I;
            make(I, n, UNCORRELATED, diag, g);
            std::vector<double> x(n);
            const int reps = (int)std::max(1L, 3000000L / n);
            LBTdata *D = make_record(I, n, diag, x);
            if (!D) return;
            const Solve fresh = time_solves(D, reps);
            D->Parm->return_data = 1;
            lombret(D); /* creates the arrays that the record keeps */
            const Solve kept = time_solves(D, reps);
            const double bytes = (8.0 * D->xWork_created_size + 4.0 * D->iWork_created_size) / n;
            std::printf("%-14s %9ld %6d %11.3e %11.0f %11.3e %11.0f %9.1f\n", diag_name[diag], n,
                        kept.status, fresh.time, fresh.faults, kept.time, kept.faults, bytes);
            lombret_terminate(&D);
        }
    }
}

/* Section 3: a two-sided row that does not bind. */
void slack_row(long nmax, Gen &g)
{
    std::printf("\nslack two-sided row: solve (kept arrays, no multiplier) against one pass "
                "x = clamp(c/d), a'x\n");
    std::printf("%-14s %9s %6s %11s %11s %6s\n", "diagonal", "n", "status", "solve (s)",
                "pass (s)", "ratio");
    const Diag diags[] = {DIAG_POSITIVE, DIAG_ONE};
    for (Diag diag : diags) {
        for (long n = 100000; n <= nmax; n *= 10) {
            Instance I;
            make(I, n, UNCORRELATED, diag, g);
            std::vector<double> x(n);
            LBTdata *D = make_record(I, n, diag, x);
            if (!D) return;
            /* sides around a'x(0) */
            double ax0 = 0;
            for (long j = 0; j < n; j++) {
                const double t = diag == DIAG_ONE ? I.c[j] : I.c[j] / I.d[j];
                ax0 += I.a[j] * std::min(std::max(t, I.lo[j]), I.hi[j]);
            }
            D->blo = ax0 - 0.01 * std::fabs(ax0) - 1;
            D->bhi = ax0 + 0.01 * std::fabs(ax0) + 1;
            D->Parm->return_data = 1;
            const int reps = (int)std::max(1L, 3000000L / n);
            lombret(D);
            const Solve sv = time_solves(D, reps);
            /* the reference pass */
            double tp = 1e300;
            volatile double sink = 0;
            const double *a = I.a.data(), *c = I.c.data(), *d = I.d.data();
            const double *lo = I.lo.data(), *hi = I.hi.data();
            double *xx = x.data();
            for (int round = 0; round < 3; round++) {
                const double t0 = now();
                for (int r = 0; r < reps; r++) {
                    double s = 0;
                    for (long j = 0; j < n; j++) {
                        double t = diag == DIAG_ONE ? c[j] : c[j] / d[j];
                        t = (t < lo[j]) ? lo[j] : ((t > hi[j]) ? hi[j] : t);
                        xx[j] = t;
                        s += a[j] * t;
                    }
                    sink = sink + s;
                }
                tp = std::min(tp, (now() - t0) / reps);
            }
            std::printf("%-14s %9ld %6d %11.3e %11.3e %6.2f\n", diag_name[diag], n, sv.status,
                        sv.time, tp, sv.time / tp);
            lombret_terminate(&D);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    bench_set_threads(argv);
    long nmax = 10000000;
    if (argc > 1) nmax = std::atol(argv[1]);
    bench_print_threads();
    std::printf("lombret: min 0.5 x'Dx - c'x, a'x = b, lo <= x <= hi; values in [10, 25]\n");
    std::printf("%-14s %-18s %9s %6s %11s %11s %11s %6s\n", "diagonal", "data", "n", "status",
                "time (s)", "ns/element", "dot (s)", "ratio");
    Gen g{20220215};
    const Diag diags[] = {DIAG_POSITIVE, DIAG_ONE, DIAG_ZERO, DIAG_MIXED};
    for (Diag diag : diags) {
        for (long n = 1000; n <= nmax; n *= 10) {
            for (int k = 0; k < 3; k++) {
                Instance I;
                make(I, n, (Kind)k, diag, g);
                std::vector<double> x(n);
                LBTdata *D = make_record(I, n, diag, x);
                if (!D) return 1;
                D->Parm->return_data = 1; /* time the solve, not the allocation */
                const int reps = (int)std::max(1L, 1000000L / n);
                /* a warm-up run creates the work arrays; the largest sizes,
                 * timed once, include that allocation */
                int status = reps > 1 ? lombret(D) : 0;
                double t0 = now();
                for (int r = 0; r < reps; r++) {
                    D->lambda = std::numeric_limits<double>::infinity();
                    status = lombret(D);
                }
                const double t = (now() - t0) / reps;
                volatile double sink = 0;
                t0 = now();
                for (int r = 0; r < reps; r++) sink = sink + kvr_dot(I.a.data(), x.data(), (KVRint)n);
                const double td = (now() - t0) / reps;
                std::printf("%-14s %-18s %9ld %6d %11.3e %11.2f %11.3e %6.1f\n", diag_name[diag],
                            kind_name[k], n, status, t, 1e9 * t / n, td, td > 0 ? t / td : 0.0);
                lombret_terminate(&D);
            }
        }
    }
    work_memory(nmax, g);
    slack_row(nmax, g);
    return 0;
}
