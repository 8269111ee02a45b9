/* ========================================================================== */
/* cg_setup.cpp: the pieces of the minimizer's set-up that zembrol and the    */
/* active-set solver's conjugate-gradient phase both run.                     */
/* ========================================================================== */
/*
 * zembrol's set-up (zembrol.cpp) is: entry checks and Hessian conversion,
 * cg_link_record, the start point, cg_init_record, the parameter listing,
 * the quadratic mode, the reset of the statistics, cg_choose_method, the
 * work array with g, d, xnew, gnew (and Qd) followed by cg_lmem_layout, the
 * first evaluation with its stopping test, cg_first_step and cg_begin_run.
 * A hooked set-up calls the same pieces around its own vectors, objective
 * and first step (see the policy interface in cg_iterate.hpp).
 */
#include "cg_iterate.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

namespace zembrol_internal {

namespace {

/* Clamp a count computed in double to the int range. */
int cg_clamp_count(double v)
{
    if (!(v < (double)INT_MAX)) return INT_MAX;
    if (!(v > 0.0)) return 0;
    return (int)v;
}

} // namespace

void cg_link_record(CGdata *cgdata, CGcom *com)
{
    com->cgdata = cgdata;
    com->Parm = cgdata->Parm;
    com->Stat = cgdata->Stat;
    com->n = cgdata->n;
    com->x = cgdata->x;
    com->work_created = NULL;
    com->f = CG_INF;
    com->QuadCost = FALSE;
    com->hprod_status = 0;
    com->Hp = NULL;
    com->Hi = NULL;
    com->Hx = NULL;
    com->hprod = NULL;
    com->c = NULL;
    com->Qd = NULL;
    com->QPshift = 0.0;
    com->value = NULL;
    com->grad = NULL;
    com->valgrad = NULL;
    com->g = NULL;
    com->d = NULL;
    com->xnew = NULL;
    com->gnew = NULL;
    com->AAd = NULL;
    com->gpen = NULL;
    com->maxstep = CG_INF;
}

void cg_init_record(CGcom *com)
{
    const CGparm *Parm = com->Parm;
    if (Parm->PrintLevel >= 1) std::printf("\nSTART CG\n");
    com->FirstIter = com->Stat->iter;
    com->NegDiag = 0;
    com->neps = 0;
    com->approxstep = Parm->approxstep;
    com->pert_eps = Parm->pert_eps;
    com->PertRule = Parm->PertRule;
    com->AvoidFeval = FALSE;
    com->Wolfe = FALSE;
    com->QuadOK = FALSE;
    com->UseCubic = Parm->UseCubic;
    com->f_at = -1.0;
    com->df_at = -1.0;
    com->df = 0.0;
    com->alpha = 0.0;
    com->Ck = 0.0;
    com->savedf = com->savealpha = com->savefb = 0.0;
    com->saveqb = 0;
}

int cg_choose_method(CGcom *com, CGrun *run)
{
    const CGparm *Parm = com->Parm;
    const KVRint n = com->n;

    /* Method: L-BFGS when the memory covers n, conjugate gradients when it
     * holds two steps or fewer. */
    int LBFGS = Parm->LBFGS;
    /* Undefined selectors are refused whatever n is (the rule below would
     * turn one into L-BFGS whenever the memory covers n). */
    if (!(LBFGS >= 0 && LBFGS <= 3)) return ZEMBROL_NO_METHOD;
    int mem = (Parm->LBFGSmemory < n) ? Parm->LBFGSmemory : (int)n;
    if (mem == n && LBFGS > 1) LBFGS = 1;
    if (mem <= 2 && LBFGS > 1) {
        LBFGS = 0;
        mem = 0;
    }
    run->LBFGS = LBFGS;
    run->mem = mem;
    /* L-BFGS without a memory slot. */
    if (LBFGS == 1 && !(mem >= 1)) return ZEMBROL_NO_METHOD;

    /* Limits and the run's counters. */
    run->qrestart = (Parm->qrestart < n) ? Parm->qrestart : (int)n;
    run->nrestart = cg_clamp_count(Parm->restart_fac * (double)n);
    run->slowlimit = cg_clamp_count(2.0 * (double)n + (double)Parm->nslow);
    run->delta2 = 2.0 * Parm->cgdelta - 1.0;
    run->QuadF = FALSE;
    run->IterQuad = 0;
    run->IterRestart = 0;
    run->nslow = 0;
    run->memk = 0;
    run->mlast = -1;
    run->Restart = 0;
    run->restart = 0;
    run->Ck = 0.0;
    run->Qk = 0.0;
    run->fbest = CG_INF;
    run->gbest = CG_INF;
    run->beta = 0.0;
    run->QuadTrust = 0.0;
    run->dphi = 0.0;
    return CG_GO_ON;
}

double cg_first_step(const CGparm *Parm, const double *x, KVRint n, double f, double gnorm,
                     double gnorm2)
{
    double alpha = Parm->step;
    if (alpha == 0.0) {
        double xnorm = cg_sup_norm(x, n);
        if (xnorm != 0.0)
            alpha = Parm->psi0 * xnorm / gnorm;
        else if (f != 0.0)
            alpha = 2.0 * std::fabs(f) / gnorm2;
        else
            alpha = 1.0;
    }
    return alpha;
}

void cg_begin_run(CGcom *com, CGrun *run, double alpha, double scale)
{
    const double f = run->f;
    run->alpha = alpha;
    run->alphaold = alpha;
    com->maxstep = CG_INF;
    cg_lmem_start(com, run);
    if (scale > 0.0 && scale <= DBL_MAX) run->scale = scale;
    com->f0 = 2.0 * f;
    com->SmallCost = std::fabs(f) * com->Parm->SmallCost;
    com->df0 = -2.0 * std::fabs(f) / alpha;
}

} // namespace zembrol_internal
