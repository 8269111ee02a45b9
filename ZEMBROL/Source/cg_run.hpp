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

} // namespace zembrol_internal

#endif /* ZEMBROL_CG_RUN_HPP */
