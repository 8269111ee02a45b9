/* ========================================================================== */
/* valleytest.cpp: the ten-variable Rosenbrock problem solved by tevra.       */
/* ========================================================================== */
/*
 * The solver gets the dimension and the three objective callbacks only: no
 * constraints, no bounds, no start point.  It classifies the problem as
 * unconstrained, starts from zero and hands it to the conjugate-gradient
 * minimizer.  The program prints the solution, the statistics and parameter
 * listings of all solvers and a short report of the minimizer's run.
 */
#include <cstdio>
#include <cstdlib>

#include "tevra.h"

/* f(x) = sum_{i=0}^{n-2} (x_i - 1)^2 + 100 (x_{i+1} - x_i^2)^2. */
static void value(double *f, double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint i = 0; i < n - 1; i++) {
        double a = x[i] - 1.0;
        double b = x[i + 1] - x[i] * x[i];
        s += a * a + 100.0 * b * b;
    }
    *f = s;
}

/* g_0 = 2 (x_0 - 1 - t_0 x_0), g_i = 2 (x_i - 1 - t_i x_i) + t_{i-1},
 * g_{n-1} = t_{n-2}, with t_i = 200 (x_{i+1} - x_i^2). */
static void grad(double *g, double *x, KVRint n)
{
    double tprev = 0.0;
    for (KVRint i = 0; i < n - 1; i++) {
        double t = 200.0 * (x[i + 1] - x[i] * x[i]);
        g[i] = 2.0 * (x[i] - 1.0 - t * x[i]) + tprev;
        tprev = t;
    }
    g[n - 1] = tprev;
}

/* The same g, and f from the same t_i: (x_i - 1)^2 + 0.0025 t_i^2. */
static void valgrad(double *f, double *g, double *x, KVRint n)
{
    double s = 0.0, tprev = 0.0;
    for (KVRint i = 0; i < n - 1; i++) {
        double t = 200.0 * (x[i + 1] - x[i] * x[i]);
        double a = x[i] - 1.0;
        s += a * a + 0.0025 * t * t;
        g[i] = 2.0 * (x[i] - 1.0 - t * x[i]) + tprev;
        tprev = t;
    }
    g[n - 1] = tprev;
    *f = s;
}

int main(void)
{
    std::puts("Initializing TEVRAdata structure.");
    TEVRAdata *Data = tevra_setup();
    if (Data == NULL) {
        std::puts("tevra_setup ran out of memory");
        return 0;
    }
    std::puts("Successfully initialized TEVRAdata structure.");

    Data->ncol = 10;
    Data->value = value;
    Data->grad = grad;
    Data->valgrad = valgrad;

    /* On failure the solver has printed its status message. */
    if (tevra(Data) != 0) std::exit(0);

    kvr_printx(Data->x, Data->ncol, "solution");
    tevra_print_stats(Data);
    tevra_print_parms(Data);

    const CGstat *Stat = Data->Stats->cg;
    std::printf("\n\n *********************** TEVRA statistics "
                "************************\n");
    std::puts(" Code used                   : tevra");
    std::printf(" Problem                     : %-s\n", "Rosenbrock Test Problem");
    std::printf(" # variables                 = %-10i\n", (int)Data->ncol);
    std::printf(" # cg iterations             = %-10i\n", Stat->iter);
    std::printf(" # cg function evals         = %-10i\n", Stat->nfunc);
    std::printf(" # cg gradient evals         = %-10i\n", Stat->ngrad);
    std::printf(" ||g||                       = %-16.7e\n", Stat->err);
    std::printf(" Final f                     = %-16.7e\n", Stat->f);
    std::printf("\n ******************************************************"
                "************\n");

    tevra_terminate(&Data);
    return 0;
}
