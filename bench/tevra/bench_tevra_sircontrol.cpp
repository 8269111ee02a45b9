/* bench_tevra_sircontrol.cpp: tevra on the problem of the sircontrol
 * example (1998 variables, 499 equality rows, bounds on every variable),
 * with the program's own model and callbacks (its source is compiled in,
 * its main renamed).
 *
 * The full phase loop (default parameters) and, for comparison, gradient
 * projection alone (GradProjOnly).  For each the program prints the
 * status, the best time of several solves, the iterations of each phase,
 * the objective values and gradients evaluated in each phase and in all,
 * the projections, the factorizations of the projection solver, its
 * factor modifications, the final error and objective; for scale, the
 * time of one evaluation of value and gradient; and the thread settings
 * (single-threaded unless KELVARO_BENCH_THREADS=default). */
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <vector>

#include "bench_common.h"
#include "kvr.h"
#include "tevra.h"

#define main sircontrol_main
#include "sircontrol.cpp"
#undef main

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* The problem as the program sets it up, in arrays of this program. */
struct Problem {
    std::vector<KVRint> Ti, Tj;
    std::vector<double> Tx, sides, lo, hi;
    Problem()
    {
        for (KVRint i = 0; i < n - 1; i++) {
            const KVRint col[4] = {i, i + 1, i + n, i + 2 * n - 1};
            const double val[4] = {1, -1, -1, 1};
            for (int q = 0; q < 4; q++) {
                Ti.push_back(i);
                Tj.push_back(col[q]);
                Tx.push_back(val[q]);
            }
        }
        sides.assign(n - 1, 0.0);
        lo.assign(4 * n - 2, 0.0);
        hi.assign(4 * n - 2, 1.0);
        for (KVRint j = n; j < 3 * n - 2; j++) hi[j] = std::numeric_limits<double>::infinity();
    }
};

/* One solve from the zero start; the handle's statistics stay for the
 * report.  Returns the status. */
int solve(TEVRAdata *D, Problem &P, bool gp_only)
{
    D->nrow = n - 1;
    D->ncol = 4 * n - 2;
    D->Ti = P.Ti.data();
    D->Tj = P.Tj.data();
    D->Tx = P.Tx.data();
    D->Tnz = (KVRint)P.Tx.size();
    D->bl = D->bu = P.sides.data();
    D->lo = P.lo.data();
    D->hi = P.hi.data();
    D->value = value;
    D->grad = grad;
    D->valgrad = valgrad;
    for (KVRint j = 0; j < D->ncol && D->x != nullptr; j++) D->x[j] = 0.0;
    TEVRAparm *Parm = D->Parms->tevra;
    Parm->grad_tol = 1.e-8;
    Parm->PrintStatus = FALSE;
    Parm->GradProjOnly = gp_only ? TRUE : FALSE;
    Parm->gpmaxit = 1000000;
    return tevra(D);
}

} // namespace

int main(int, char **argv)
{
    bench_set_threads(argv);
    bench_print_threads();
    h = T / n;
    std::vector<double> store[10];
    double **arr[10] = {&u, &v, &zeta, &iota, &S, &I, &R, &lS, &lI, &lR};
    for (int q = 0; q < 10; q++) {
        store[q].assign(n, 0.0);
        *arr[q] = store[q].data();
    }
    Problem P;

    /* scale reference: one evaluation of value and gradient */
    std::vector<double> x(4 * n - 2, 0.25), g(4 * n - 2);
    double f = 0.0;
    const int reps = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; r++) valgrad(&f, g.data(), x.data(), 4 * n - 2);
    const double teval = seconds_since(t0) / reps;

    std::printf("tevra on the sircontrol problem: %ld variables, %ld equality rows\n",
                (long)(4 * n - 2), (long)(n - 1));
    std::printf("one evaluation of value and gradient: %.3e s\n\n", teval);
    std::printf("%-14s %6s %9s %6s %6s %6s %7s %7s %7s %7s %7s %6s %6s %6s %11s %14s\n",
                "run", "status", "time (s)", "gpit", "agpit", "cgit", "nf", "ng", "nf CG",
                "nf AGP", "nf GP", "proj", "chols", "mods", "err", "f");
    for (int gp_only : {0, 1}) {
        double best = 1e300;
        int status = -1;
        TEVRAstat st{};
        CGstat cst{};
        HVstat hst{};
        for (int rep = 0; rep < 5; rep++) {
            TEVRAdata *D = tevra_setup();
            if (D == NULL) {
                std::printf("tevra_setup ran out of memory\n");
                return 1;
            }
            auto t1 = std::chrono::steady_clock::now();
            status = solve(D, P, gp_only != 0);
            const double t = seconds_since(t1);
            if (t < best) best = t;
            st = *D->Stats->tevra;
            cst = *D->Stats->cg;
            hst = *D->Stats->holvik;
            tevra_terminate(&D);
        }
        const long nfv = st.mcnf + st.gpnf + st.agpnf + cst.nfunc;
        const long ngv = st.mcng + st.gpng + st.agpng + cst.ngrad;
        const long mods = (long)hst.rowup + hst.rowdn + hst.colup + hst.coldn;
        std::printf("%-14s %6d %9.4f %6d %6d %6d %7ld %7ld %7d %7d %7d %6d %6d %6ld %11.3e "
                    "%14.7e\n",
                    gp_only ? "GradProjOnly" : "phase loop", status, best, st.gpit, st.agpit,
                    cst.iter, nfv, ngv, cst.nfunc, st.agpnf, st.gpnf, st.nproject, hst.nchols,
                    mods, st.err, st.f);
    }
    return 0;
}
