/* ========================================================================== */
/* sircontrol.cpp: optimal control of an SIR epidemic, solved by tevra.       */
/* ========================================================================== */
/*
 * Over a horizon of T time units in n steps, two controls act on an
 * epidemic with classes S, I and R: u moves members of S to R at the rate
 * kappa u S, and v moves members of I to R at the rate eta v I.  The
 * objective charges the size of I and both controls at every step and the
 * total variation of u, through nonnegative slacks zeta and iota tied to
 * the increments of u by the equality rows
 *
 *     u_i - u_{i+1} - zeta_i + iota_i = 0,   i = 0 .. n-2.
 *
 * The states come from an explicit Euler recursion forward in time, the
 * gradient from the matching backward recursion of the costates.  The
 * variables are x = (u, zeta, iota, v) with 0 <= u, v <= 1 and zeta,
 * iota >= 0; the solver starts from x = 0, which is feasible.  The program
 * prints a block of run statistics.
 *
 * The model lives in globals, which the callbacks read and write; the
 * solver calls them on this thread, one at a time.
 */
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "tevra.h"

/* ---- model constants ---- */
static const KVRint n = 500;           /* time steps                        */
static const double T = 50.0;          /* time horizon                      */
static double h;                       /* step length T/n, set by main      */
static const double a = 5.0;           /* running cost weight of I          */
static const double b = 50.0;          /* running cost weight of u          */
static const double c = 300.0;         /* running cost weight of v          */
static const double p = 0.1;           /* weight of the slacks zeta, iota   */
static const double mu = 0.005;        /* rate at which I loses members     */
static const double nu = 0.00188;      /* rate at which S, I, R lose members */
static const double eta = 0.1;         /* efficacy of v on I                */
static const double rho = 0.007;       /* rate from R back to S             */
static const double gamma_ = 0.00683;  /* inflow into S, in proportion to N */
static const double beta = 0.2426;     /* transmission rate                 */
static const double kappa = 0.3;       /* efficacy of u on S                */
static const double alpha = 2e-05;     /* rate from I to R                  */
static const double S_state = 1000.0, I_state = 10.0, R_state = 0.0;
static const double S_costate = 0.0, I_costate = 0.0, R_costate = 0.0;

/* ---- trajectories ---- */
static double *u, *v;         /* controls (n)                        */
static double *zeta, *iota;   /* slacks (n - 1)                      */
static double *S, *I, *R;     /* states (n)                          */
static double *lS, *lI, *lR;  /* costates (n)                        */

/* Forward recursion of the states from the controls u, v. */
static void state(void)
{
    S[0] = S_state;
    I[0] = I_state;
    R[0] = R_state;
    for (KVRint i = 0; i < n - 1; i++) {
        const double N = S[i] + I[i] + R[i];
        const double infect = beta * S[i] * I[i] / N;
        S[i + 1] = S[i] + h * (gamma_ * N - nu * S[i] - infect + rho * R[i] - kappa * u[i] * S[i]);
        I[i + 1] = I[i] + h * (infect - (nu + mu + alpha) * I[i] - eta * v[i] * I[i]);
        R[i + 1] = R[i] + h * (-nu * R[i] - rho * R[i] + kappa * u[i] * S[i] + alpha * I[i] +
                               eta * v[i] * I[i]);
    }
}

/* Backward recursion of the costates; runs after state() on the same
 * controls. */
static void costate(void)
{
    lS[n - 1] = S_costate;
    lI[n - 1] = I_costate;
    lR[n - 1] = R_costate;
    for (KVRint j = n - 1; j >= 1; j--) {
        const double N = S[j] + I[j] + R[j];
        const double Q = beta * S[j] * I[j] / (N * N);
        const double sS = lS[j], sI = lI[j], sR = lR[j];
        lS[j - 1] = sS + h * (sS * (gamma_ - nu - beta * I[j] / N + Q - kappa * u[j]) +
                              sI * (beta * I[j] / N - Q) + sR * kappa * u[j]);
        lI[j - 1] = sI + a * h +
                    h * (sS * (gamma_ - beta * S[j] / N + Q) +
                         sI * (beta * S[j] / N - Q - (nu + mu + alpha) - eta * v[j]) +
                         sR * (alpha + eta * v[j]));
        lR[j - 1] = sR + h * (sS * (gamma_ + rho + Q) - sI * Q - sR * (nu + rho));
    }
}

/* The blocks of x into the trajectories: u and v, and the slacks when
 * asked. */
static void unpack(const double *x, bool slacks)
{
    for (KVRint i = 0; i < n; i++) {
        u[i] = x[i];
        v[i] = x[3 * n - 2 + i];
    }
    if (slacks)
        for (KVRint i = 0; i < n - 1; i++) {
            zeta[i] = x[n + i];
            iota[i] = x[2 * n - 1 + i];
        }
}

/* J = h (a sum I + b sum u + c sum v) + p sum (zeta + iota), the three
 * sums in one pass and the slack sum in a second. */
static double objective(void)
{
    double sI = 0.0, su = 0.0, sv = 0.0;
    for (KVRint i = 0; i < n; i++) {
        sI += I[i];
        su += u[i];
        sv += v[i];
    }
    double sz = 0.0;
    for (KVRint i = 0; i < n - 1; i++) sz += zeta[i] + iota[i];
    return h * (a * sI + b * su + c * sv) + p * sz;
}

/* The gradient from the states and costates; p on every slack entry. */
static void gradient(double *g)
{
    for (KVRint i = 0; i < n; i++) {
        g[i] = h * (b - kappa * S[i] * lS[i] + kappa * S[i] * lR[i]);
        g[3 * n - 2 + i] = h * (c - eta * I[i] * lI[i] + eta * I[i] * lR[i]);
    }
    for (KVRint i = n; i < 3 * n - 2; i++) g[i] = p;
}

/* Callbacks of the solver; the dimension argument is not read. */
static void value(double *f, double *x, KVRint)
{
    unpack(x, true);
    state();
    *f = objective();
}

static void grad(double *g, double *x, KVRint)
{
    unpack(x, false);
    state();
    costate();
    gradient(g);
}

static void valgrad(double *f, double *g, double *x, KVRint)
{
    unpack(x, true);
    state();
    costate();
    *f = objective();
    gradient(g);
}

/* An array of m doubles, or none when it cannot be allocated. */
static double *doubles(KVRint m)
{
    int status = 0;
    return (double *)kvr_malloc(&status, m, sizeof(double));
}

int main(void)
{
    /* 1. Step length and trajectories. */
    h = T / n;
    u = doubles(n);
    v = doubles(n);
    zeta = doubles(n - 1);
    iota = doubles(n - 1);
    S = doubles(n);
    I = doubles(n);
    R = doubles(n);
    lS = doubles(n);
    lI = doubles(n);
    lR = doubles(n);

    /* 2. The solver's handle. */
    std::puts("Initializing TEVRAdata structure.");
    TEVRAdata *Data = tevra_setup();
    if (Data == NULL) {
        std::puts("tevra_setup ran out of memory");
        for (double *t : {u, v, zeta, iota, S, I, R, lS, lI, lR}) kvr_free(t);
        return 0;
    }
    std::puts("Successfully initialized TEVRAdata structure.");

    /* 3 to 6. Dimensions, the equality rows as triples, sides and bounds. */
    const KVRint nrow = n - 1, ncol = 4 * n - 2, nnz = 4 * (n - 1);
    Data->nrow = nrow;
    Data->ncol = ncol;
    int status = 0;
    KVRint *Ti = (KVRint *)kvr_malloc(&status, nnz, sizeof(KVRint));
    KVRint *Tj = (KVRint *)kvr_malloc(&status, nnz, sizeof(KVRint));
    double *Tx = doubles(nnz);
    double *sides = doubles(nrow);
    double *lo = doubles(ncol);
    double *hi = doubles(ncol);
    const bool have = u && v && zeta && iota && S && I && R && lS && lI && lR && Ti && Tj &&
                      Tx && sides && lo && hi;
    if (have) {
        KVRint k = 0;
        for (KVRint i = 0; i < n - 1; i++) {
            const KVRint col[4] = {i, i + 1, i + n, i + 2 * n - 1};
            const double val[4] = {1.0, -1.0, -1.0, 1.0};
            for (int q = 0; q < 4; q++) {
                Ti[k] = i;
                Tj[k] = col[q];
                Tx[k] = val[q];
                k++;
            }
        }
        Data->Ti = Ti;
        Data->Tj = Tj;
        Data->Tx = Tx;
        Data->Tnz = nnz;
        for (KVRint i = 0; i < nrow; i++) sides[i] = 0.0;
        Data->bl = sides;
        Data->bu = sides;
        for (KVRint j = 0; j < ncol; j++) {
            lo[j] = 0.0;
            hi[j] = 1.0;
        }
        for (KVRint j = n; j < 3 * n - 2; j++) hi[j] = std::numeric_limits<double>::infinity();
        Data->lo = lo;
        Data->hi = hi;

        /* 7, 8. Callbacks and tolerance; the solve starts from zero.  A
         * failed solve prints its own status message. */
        Data->value = value;
        Data->grad = grad;
        Data->valgrad = valgrad;
        Data->Parms->tevra->grad_tol = 1.e-8;
        tevra(Data);

        /* 9. The report. */
        const TEVRAstat *Stat = Data->Stats->tevra;
        const CGstat *cgStat = Data->Stats->cg;
        const HVstat *hvStat = Data->Stats->holvik;
        std::puts(" ***************** Statistics for TEVRA Run ********************");
        std::printf("Number of variables                     = %-10ld\n", (long)ncol);
        std::printf("Number of linear constraints            = %-10ld\n\n", (long)nrow);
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
        std::puts("\n ******************************************************************");
    } else {
        std::puts("sircontrol: out of memory for its own arrays");
    }

    /* 10. Release. */
    tevra_terminate(&Data);
    kvr_free(Ti);
    kvr_free(Tj);
    kvr_free(Tx);
    kvr_free(sides);
    kvr_free(lo);
    kvr_free(hi);
    for (double *t : {u, v, zeta, iota, S, I, R, lS, lI, lR}) kvr_free(t);
    return 0;
}
