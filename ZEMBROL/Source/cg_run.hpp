/* ========================================================================== */
/* cg_run.hpp: zembrol's run state and the small helpers shared by the       */
/* iteration and the limited-memory methods.                                  */
/* ========================================================================== */
#ifndef ZEMBROL_CG_RUN_HPP
#define ZEMBROL_CG_RUN_HPP

#include "zembrol.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zembrol_internal {

constexpr double CG_INF = std::numeric_limits<double>::infinity();

/* Result codes inside the minimizer. */
constexpr int CG_EVAL_DONE = -8;
constexpr int CG_ACCEPTED = -2;
constexpr int CG_REJECTED = -3;
constexpr int CG_NEW_BRACKET = -5;
constexpr int CG_RAISED = -4;
constexpr int CG_AT_MAXSTEP = -9;
constexpr int CG_GO_ON = -1;

inline bool cg_finite(double v) { return v >= -DBL_MAX && v <= DBL_MAX; }

/* Largest |x_i|; NaN when an entry is NaN (unlike kvr_sup_normx), so that a
 * non-finite gradient never passes a stopping test. */
inline double cg_sup_norm(const double *x, KVRint n)
{
    double m = 0.0;
    for (KVRint i = 0; i < n; i++) {
        double a = std::fabs(x[i]);
        if (a > m) m = a;
        if (a != a) return a;
    }
    return m;
}

/* Doubles of the work array: g, d, xnew, gnew; Qd for a quadratic; the
 * memory of method 1 (2 mem (n+1)) or 3 ((mem+2) n + mem (3 mem + 9) + 5).
 * Computed in 64 bits. */
inline int64_t cg_work_size(KVRint n, int quad, int method, int mem)
{
    int64_t N = n, M = mem;
    int64_t s = 4 * N + (quad ? N : 0);
    if (method == 1) s += 2 * M * (N + 1);
    if (method == 3) s += (M + 2) * N + M * (3 * M + 9) + 5;
    return s;
}

/* Which direction update formed run->D; handed to the policy's
 * project_direction hook (cg_iterate.hpp). */
enum cg_dir_kind {
    CG_DIR_RESTART = 0,  /* D = -gproj at a restart (methods 0 and 1, and
                            method 3 in the full space)                     */
    CG_DIR_RESET = 1,    /* D = -gproj after a failed descent test          */
    CG_DIR_CG = 2,       /* conjugate-gradient update (methods 0 and 2, and
                            method 3 in the full space with its memory)     */
    CG_DIR_LBFGS = 3,    /* L-BFGS two-loop recursion (method 1)            */
    CG_DIR_SUBSPACE = 4, /* method 3 in the subspace: its L-BFGS step, or
                            its restart along the projected -g              */
    CG_DIR_FIRST_FULL = 5 /* method 3: the preconditioned step that leaves
                             the subspace                                    */
};

/* State of one run of the iteration. */
struct CGrun {
    double f;          /* objective at x                                   */
    double gnorm;      /* sup-norm of the gradient                         */
    double gnorm2;     /* squared 2-norm of the gradient at the start      */
    double dnorm2;     /* squared 2-norm of the direction (D)              */
    double dphi0;      /* g'd at the start of a step                       */
    double dphi;       /* gnew'd at the accepted step                      */
    double alpha;      /* step                                             */
    double alphaold;   /* step of the previous iteration                   */
    double alphabound; /* bound on the first trial from its evaluation     */
    double cgtol;      /* stopping tolerance                               */
    double delta2;     /* 2 cgdelta - 1                                    */
    double Ck, Qk;     /* running average of |f| and its weight            */
    double QuadTrust;  /* departure of the last step from a quadratic      */
    double beta;       /* conjugate-gradient coefficient                   */
    double fbest, gbest;
    int IterQuad, QuadF, qrestart, IterRestart, nrestart;
    int nslow, slowlimit;
    int LBFGS, mem, memk, mlast, Restart;
    int restart;       /* the present iteration restarts its direction     */
    double *gproj;     /* gradient the direction update uses (g)           */
    double *gnewproj;  /* new gradient the direction update uses (gnew)    */
    double *D;         /* direction as the update forms it (d)             */

    /* Memory of methods 1 and 3 (in the work array after the vectors). */
    double *Sk;        /* method 1: steps (mem n); method 3: subspace steps */
    double *Yk;        /* gradient changes (method 3: in the basis Q)      */
    double *SkYk;      /* s'y of each pair                                 */
    double *tau;       /* two-loop coefficients                            */
    double *SkF;       /* method 3: stored steps, mem n                    */
    double *stemp;     /* method 3: new step while the memory is full      */
    double *gkeep;     /* method 3: gradient at the start of the memory    */
    double *Rk;        /* method 3: R of S = QR, mem by mem                */
    double *Re;        /* method 3: new column of R (column mem of Rk)     */
    double *dsub, *gsub, *wsub, *vsub, *gsubtemp; /* subspace vectors      */
    double scale;      /* initial inverse-Hessian scale                    */
    double zeta;       /* new diagonal entry of R                          */
    double gsubnorm2, ratio, stgkeep;
    int UseMemory, Subspace, FirstFull, InvariantSpace;
    int SubCheck, SubSkip, StartCheck, StartSkip;
    int memk_is_mem, d0isg, nsub, IterSubRestart, nrestartsub;
    int mp_begin, memk_begin, DenseCol1, SkFstart, SkFlast, mlast_sub;
    long mem_updates;  /* memory updates of method 3 so far                */
};

/* Step estimate after a direction update of the given kind, for a caller
 * that hands the iteration's scaling on to another method (a
 * Barzilai-Borwein step):
 *   CG_DIR_CG:    alpha |D_old|^2 / (dphi - dphi0), the step times the
 *                 squared norm of the previous direction over d'y; when
 *                 dphi - dphi0 is not positive (no curvature measured along
 *                 d) there is no estimate;
 *   other kinds:  run->scale, the inverse-Hessian scale s'y/y'y where the
 *                 update computes it, 1 after an L-BFGS restart, otherwise
 *                 the value it had.
 * dnorm2_old is the D'D of the previous direction (the project_direction
 * hook receives it); run->alpha, run->dphi and run->dphi0 are those of the
 * step just taken (run->dphi0 is updated only after the hook).  Returns -1
 * when there is no estimate: a zero, negative, infinite or NaN quotient. */
inline double cg_step_estimate(const CGrun *run, int kind, double dnorm2_old)
{
    double est;
    if (kind == CG_DIR_CG) {
        double dkyk = run->dphi - run->dphi0;
        if (!(dkyk > 0.0)) return -1.0;
        est = run->alpha * dnorm2_old / dkyk;
    } else {
        est = run->scale;
    }
    return (est > 0.0 && est <= DBL_MAX) ? est : -1.0;
}

/* ------------------------------------------------------------------------ */
/* Pieces of the set-up shared by zembrol and the active-set solver's phase */
/* (cg_setup.cpp).  zembrol's own set-up (cg_prepare, cg_start) adds the     */
/* dimension check, the Hessian conversion, the objective checks, the reset  */
/* of the statistics, the work array with g, d, xnew, gnew, and the first    */
/* evaluation with its stopping test; a hooked set-up supplies its own.      */
/* ------------------------------------------------------------------------ */

/* Link com to the records of cgdata (cgdata, Parm, Stat, n, x) and put
 * every member that a set-up chooses later in its empty state: no work
 * array of the run, f = +inf, not quadratic, no Hessian data, callbacks or
 * vectors, no penalty arrays, maxstep = +inf. */
void cg_link_record(CGdata *cgdata, CGcom *com);

/* The working record's start values from the parameters: prints
 * "\nSTART CG" at PrintLevel >= 1; FirstIter = Stat->iter; neps, NegDiag,
 * the line-search state (approxstep, pert_eps, PertRule from Parm;
 * AvoidFeval, Wolfe, QuadOK off; UseCubic from Parm; no first-trial values;
 * the saved first trial empty) and Ck = 0. */
void cg_init_record(CGcom *com);

/* Method and limits for dimension com->n: run->LBFGS and run->mem from
 * LBFGS and LBFGSmemory (L-BFGS when the memory covers n, conjugate
 * gradients when it is 2 or less), qrestart, nrestart, slowlimit, delta2,
 * and every counter and switch of the run at its start.  Returns -1, or 216
 * for an undefined selector or L-BFGS without a memory slot. */
int cg_choose_method(CGcom *com, CGrun *run);

/* The minimizer's first step at x with value f and gradient norms gnorm
 * (sup) and gnorm2 (squared 2-norm): Parm->step when it is not 0, else
 * psi0 |x|_inf / gnorm for x != 0, else 2|f| / gnorm2 for f != 0, else 1. */
double cg_first_step(const CGparm *Parm, const double *x, KVRint n, double f, double gnorm,
                     double gnorm2);

/* Last piece before the first iteration, with run->f the value at x:
 * run->alpha = alphaold = alpha; com->maxstep = +inf; the memory set-up of
 * methods 1 and 3 (which sets run->scale = 1); then run->scale = scale when
 * scale is positive and finite (zembrol passes 0 and keeps 1); f0 = 2f,
 * SmallCost, df0 = -2|f| / alpha.  The memory's layout in the work array
 * (cg_lmem_layout) must be in place.
 * The order is deliberate: a caller that hands in a step estimate from an
 * earlier method (the active-set solver's bbk) wants it as the starting
 * inverse-Hessian scale and as the estimate it reads back when no update
 * has measured a new one; the memory set-up's scale = 1 is only the
 * minimizer's own default, so it comes first and the estimate overrides
 * it. */
void cg_begin_run(CGcom *com, CGrun *run, double alpha, double scale);

} // namespace zembrol_internal

#endif /* ZEMBROL_CG_RUN_HPP */
