/* ========================================================================== */
/* equilib.cpp: a ten-variable chemical-equilibrium problem solved by tevra.  */
/* ========================================================================== */
/*
 * Minimize the free energy
 *
 *     f(x) = sum_i x_i (c_i + ln(x_i / s)),   s = x_1 + ... + x_10,
 *
 * subject to three linear equalities (the element balances, given densely by
 * rows) and x_i >= 1e-6.  The solver gets the matrix, the sides, a start
 * point, the lower bounds and the three objective callbacks, classifies the
 * problem as nonlinear with polyhedral constraints and runs its phase loop.
 * The program prints the solution, the statistics and parameter listings of
 * all solvers and a block of run statistics.
 */
#include <cmath>
#include <cstdio>

#include "tevra.h"

/* Free energy constants of the ten species. */
static double c[10] = {-6.089,  -17.164, -34.054, -5.914,  -24.721,
                       -14.986, -24.1,   -10.708, -26.662, -22.179};

/* s = sum x_i; f = sum x_i ((ln x_i + c_i) - ln s). */
static void value(double *f, double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint i = 0; i < n; i++) s += x[i];
    double lns = std::log(s), t = 0.0;
    for (KVRint i = 0; i < n; i++) t += x[i] * ((std::log(x[i]) + c[i]) - lns);
    *f = t;
}

/* g_i = (ln x_i + c_i) - ln s (the x_i / s terms of the product rule sum
 * to one and cancel against the derivative of -s ln s). */
static void grad(double *g, double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint i = 0; i < n; i++) s += x[i];
    double lns = std::log(s);
    for (KVRint i = 0; i < n; i++) g[i] = (std::log(x[i]) + c[i]) - lns;
}

/* The same g, and f = sum x_i g_i. */
static void valgrad(double *f, double *g, double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint i = 0; i < n; i++) s += x[i];
    double lns = std::log(s), t = 0.0;
    for (KVRint i = 0; i < n; i++) {
        g[i] = (std::log(x[i]) + c[i]) - lns;
        t += x[i] * g[i];
    }
    *f = t;
}

int main(void)
{
    /* Element balances, row after row, and their sides (equalities). */
    double A[30] = {1, 2, 2, 0, 0, 1, 0, 0, 0, 1,
                    0, 0, 0, 1, 2, 1, 1, 0, 0, 0,
                    0, 0, 1, 0, 0, 0, 1, 1, 2, 1};
    double b[3] = {2, 1, 1};
    const KVRint n = 10;

    std::puts("Initializing TEVRAdata structure.");
    TEVRAdata *Data = tevra_setup();
    if (Data == NULL) {
        std::puts("tevra_setup ran out of memory");
        return 0;
    }
    std::puts("Successfully initialized TEVRAdata structure.");

    int status = 0;
    double *x = (double *)kvr_malloc(&status, n, sizeof(double));
    double *lo = (double *)kvr_malloc(&status, n, sizeof(double));
    if (status != 0) {
        std::puts("equilib ran out of memory");
        kvr_free(x);
        kvr_free(lo);
        tevra_terminate(&Data);
        return 0;
    }
    kvr_initx(x, 0.1, n);
    kvr_initx(lo, 1.e-6, n);

    Data->nrow = 3;
    Data->ncol = n;
    Data->A_by_rows = A;
    Data->bl = b;
    Data->bu = b;
    Data->x = x;
    Data->lo = lo;
    Data->value = value;
    Data->grad = grad;
    Data->valgrad = valgrad;

    /* A failed solve is reported by the solver's own status message. */
    tevra(Data);

    kvr_printx(Data->x, Data->ncol, "solution");
    tevra_print_stats(Data);
    tevra_print_parms(Data);

    const TEVRAstat *Stat = Data->Stats->tevra;
    const CGstat *cgStat = Data->Stats->cg;
    const HVstat *hvStat = Data->Stats->holvik;
    std::puts("\n ***************** Statistics for TEVRA Run ********************\n");
    std::printf("Number of variables                     = %-10ld\n", (long)Data->ncol);
    std::printf("Number of linear constraints            = %-10ld\n\n", (long)Data->nrow);
    std::printf("Iterations of gradient projection (GP)  = %-10ld\n", (long)Stat->gpit);
    std::printf("Iterations of active set GP             = %-10ld\n", (long)Stat->agpit);
    std::printf("Iterations of conjugate gradient  (CG)  = %-10ld\n\n", (long)cgStat->iter);
    std::printf("Function evaluations in GP              = %-10ld\n", (long)Stat->gpnf);
    std::printf("Function evaluations in active set GP   = %-10ld\n", (long)Stat->agpnf);
    std::printf("Function evaluations in CG              = %-10ld\n\n", (long)cgStat->nfunc);
    std::printf("Gradient evaluations in GP              = %-10ld\n", (long)Stat->gpng);
    std::printf("Gradient evaluations in active set GP   = %-10ld\n", (long)Stat->agpng);
    std::printf("Gradient evaluations in CG              = %-10ld\n\n", (long)cgStat->ngrad);
    std::printf("Number of projections onto feasible set = %-10ld\n", (long)Stat->nproject);
    std::printf("Number of Cholesky factorizations       = %-10i\n", hvStat->nchols);
    std::printf("Sup-norm of projected gradient          = %-16.7e\n", Stat->err);
    std::printf("Final objective value                   = %-16.7e\n", Stat->f);
    std::puts("\n ******************************************************************\n");

    kvr_free(lo);
    kvr_free(x);
    tevra_terminate(&Data);
    return 0;
}
