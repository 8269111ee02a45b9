/* ========================================================================== */
/* cg_default.cpp: zembrol's record creation, release and default parameters. */
/* ========================================================================== */
#include "zembrol.h"

#include <climits>
#include <cstddef>

/* Create a problem record with its parameter record (defaults) and its
 * statistics record.  All problem inputs start empty, n starts at -1.
 * Returns NULL when memory runs out; nothing stays allocated then. */
CGdata *cg_setup(void)
{
    int status = -1;
    CGdata *Data = (CGdata *)kvr_malloc(&status, 1, sizeof(CGdata));
    if (Data == NULL) return NULL;
    CGparm *Parm = (CGparm *)kvr_malloc(&status, 1, sizeof(CGparm));
    CGstat *Stat = (CGstat *)kvr_malloc(&status, 1, sizeof(CGstat));
    if (status == KVR_OUT_OF_MEMORY) {
        kvr_free(Parm);
        kvr_free(Stat);
        kvr_free(Data);
        return NULL;
    }
    cg_default(Parm);
    Data->x = NULL;
    Data->n = -1;
    Data->Parm = Parm;
    Data->Stat = Stat;
    Data->Work = NULL;
    Data->value = NULL;
    Data->grad = NULL;
    Data->valgrad = NULL;
    Data->hess = NULL;
    Data->c = NULL;
    Data->Hdense = NULL;
    Data->HTj = NULL;
    Data->HTi = NULL;
    Data->HTx = NULL;
    Data->Hnz = 0;
    Data->Hsym = 0;
    Data->Hp = NULL;
    Data->Hi = NULL;
    Data->Hx = NULL;
    Data->hprod = NULL;
    Data->x_created = NULL;
    Data->x_created_n = 0;
    Data->H_created = 0;
    Data->Hp_created = NULL;
    Data->Hi_created = NULL;
    Data->Hx_created = NULL;
    Data->H_created_n = 0;
    return Data;
}

/* Release the record behind *DataHandle: its parameter and statistics
 * records, the x the minimizer created (once, also when x still points to
 * it), the Hessian arrays the minimizer converted (as it made them, even if
 * the caller has since put other arrays into Hp, Hi, Hx), and the record.
 * A NULL handle or record is a no-op.  The handle variable becomes NULL, so
 * a second call is a no-op too. */
void cg_terminate(CGdata **DataHandle)
{
    if (DataHandle == NULL || *DataHandle == NULL) return;
    CGdata *Data = *DataHandle;
    kvr_free(Data->Parm);
    kvr_free(Data->Stat);
    if (Data->x_created != NULL) {
        if (Data->x == Data->x_created) Data->x = NULL;
        kvr_free(Data->x_created);
        Data->x_created = NULL;
    }
    if (Data->H_created == 1) {
        if (Data->Hp == Data->Hp_created) Data->Hp = NULL;
        if (Data->Hi == Data->Hi_created) Data->Hi = NULL;
        if (Data->Hx == Data->Hx_created) Data->Hx = NULL;
        kvr_free(Data->Hp_created);
        kvr_free(Data->Hi_created);
        kvr_free(Data->Hx_created);
    }
    kvr_free(Data);
    *DataHandle = NULL;
}

/* Default parameters.  egrow and FuncGradSwitchFactor are left untouched.
 *
 *  PrintStatus     1     TRUE: print the status message at the end of a run
 *  PrintStat       0     TRUE: print the run statistics
 *  PrintParm       0     TRUE: print the parameter listing at the start
 *  PrintLevel      0     progress output, 0 (none) .. 3
 *  FastLA          0     TRUE: cheaper update of the subspace factor
 *  QPshift         0     sigma >= 0 added to the Hessian's diagonal
 *  grad_tol        1e-6  stop when the gradient sup-norm is at most the
 *                        larger of grad_tol and StopFac |g(x0)|_inf
 *  StopFac         0     >= 0, see grad_tol
 *  debug           0     not read
 *  debugtol        1e-4  not read
 *  CheckMatrix     0     TRUE: check Hessian triples for repeated rows
 *  step            0     first step; 0 lets the minimizer choose
 *  LBFGS           3     0 CG, 1 L-BFGS, 2 L-BFGS when memory >= n else CG,
 *                        3 limited-memory CG with subspace steps
 *  LBFGSmemory     11    stored step pairs (capped at n)
 *  maxit           INT_MAX  iteration limit (status 200)
 *  restart_fac     6     restart every (int)(restart_fac n) iterations
 *  Qdecay          0.7   decay of the running average of |f|, in [0, 1]
 *  nslow           1000  iterations without improvement allowed beyond 2n
 *  QuadStep        1     TRUE: first trial step by quadratic interpolation
 *  QuadCutOff      1e-12 interpolate only when the relative change of f
 *                        exceeds this
 *  QuadSafe        1e-10 safeguard of the interpolated step
 *  psi_lo, psi_hi  0.1, 10  bounds of the interpolation trial factor
 *  psi1            1     trial factor once f behaves as a quadratic
 *  qeps            1e-12 tolerance of the quadratic-behaviour test
 *  qrule           1e-8  a step is quadratic when the test value <= qrule
 *  qrestart        6     quadratic steps (capped at n) that switch the rule
 *  UseCubic        1     TRUE: cubic interpolation in the line search
 *  CubicCutOff     1e-12 no cubic when the relative change of f is below
 *  SmallCost       1e-30 small-cost threshold relative to |f(x0)|
 *  ExpandSafe      200   cap of a secant expansion relative to the left end
 *  SecantAmp       1.05  amplification of a secant expansion
 *  RhoGrow         2     growth of the expansion factor
 *  BigDfactor      1000  slope (relative to df0) at which a first trial's
 *                        value is computed even while values are avoided
 *  approxstep      0     TRUE: start in approximate Wolfe mode
 *  ApproxSwitchFactor 1e-3 switch to approximate Wolfe when |df| < this Ck
 *  CostConverge    1e-10 values are avoided while |df| <= this |f|
 *  PertRule        1     1: perturbation relative to |f0|; 0: absolute
 *  pert_eps        1e-6  initial perturbation
 *  ncontract       5     contraction steps before the perturbation grows
 *  eps_grow        20    growth factor of a raised perturbation
 *  neps            5     raises allowed per run (status 210)
 *  cgdelta         0.1   Wolfe sufficient-decrease factor, in (0, 0.5)
 *  cgsigma         0.9   Wolfe curvature factor, in [cgdelta, 1)
 *  maxsteps        99    expansion and bracketing limit (201, 202)
 *  stepdecay       0.66  required shrink of the bracket per cycle
 *  rho             5     initial expansion factor (> 1)
 *  psi0            0.01  first step factor on |x|_inf / |g|_inf
 *  psi2            2     factor of the previous step for the next trial
 *  BetaLower       0.4   factor of the lower bound on beta
 *  theta           1     theta of the beta formula
 *  AdaptiveTheta   0     TRUE: theta adapts to the quadratic measure
 *  cg_infdecay     0.5   first shrink factor after a non-finite value
 *  cg_infdecay_rate 0.9  factor on the shrink factor per retry
 *  cg_ninf_tries   20    retries after a non-finite value (status 211)
 *  SubCheck        8     subspace checking period (multiples of memory)
 *  SubSkip         4     subspace skipping period (multiples of memory)
 *  eta0, eta1, eta2  1e-3, 0.9, 1e-10  subspace thresholds
 *  nexpand         10    read only by the active-set solver
 *  step_growth     4     read only by the active-set solver */
void cg_default(CGparm *Parm)
{
    if (Parm == NULL) return;
    Parm->PrintStatus = TRUE;
    Parm->PrintStat = FALSE;
    Parm->PrintParm = FALSE;
    Parm->PrintLevel = 0;
    Parm->FastLA = 0;
    Parm->QPshift = 0.0;
    Parm->grad_tol = 1.0e-6;
    Parm->StopFac = 0.0;
    Parm->debug = FALSE;
    Parm->debugtol = 1.0e-4;
    Parm->CheckMatrix = FALSE;
    Parm->step = 0.0;
    Parm->LBFGS = 3;
    Parm->LBFGSmemory = 11;
    Parm->maxit = INT_MAX;
    Parm->restart_fac = 6.0;
    Parm->Qdecay = 0.7;
    Parm->nslow = 1000;
    Parm->QuadStep = TRUE;
    Parm->QuadCutOff = 1.0e-12;
    Parm->QuadSafe = 1.0e-10;
    Parm->psi_lo = 0.1;
    Parm->psi_hi = 10.0;
    Parm->psi1 = 1.0;
    Parm->qeps = 1.0e-12;
    Parm->qrule = 1.0e-8;
    Parm->qrestart = 6;
    Parm->UseCubic = TRUE;
    Parm->CubicCutOff = 1.0e-12;
    Parm->SmallCost = 1.0e-30;
    Parm->ExpandSafe = 200.0;
    Parm->SecantAmp = 1.05;
    Parm->RhoGrow = 2.0;
    Parm->BigDfactor = 1.0e3;
    Parm->approxstep = FALSE;
    Parm->ApproxSwitchFactor = 1.0e-3;
    Parm->CostConverge = 1.0e-10;
    Parm->PertRule = 1;
    Parm->pert_eps = 1.0e-6;
    Parm->ncontract = 5;
    Parm->eps_grow = 20.0;
    Parm->neps = 5;
    Parm->cgdelta = 0.1;
    Parm->cgsigma = 0.9;
    Parm->maxsteps = 99;
    Parm->stepdecay = 0.66;
    Parm->rho = 5.0;
    Parm->psi0 = 0.01;
    Parm->psi2 = 2.0;
    Parm->BetaLower = 0.4;
    Parm->theta = 1.0;
    Parm->AdaptiveTheta = FALSE;
    Parm->cg_infdecay = 0.5;
    Parm->cg_infdecay_rate = 0.9;
    Parm->cg_ninf_tries = 20;
    Parm->SubCheck = 8;
    Parm->SubSkip = 4;
    Parm->eta0 = 1.0e-3;
    Parm->eta1 = 0.900;
    Parm->eta2 = 1.0e-10;
    Parm->nexpand = 10;
    Parm->step_growth = 4.0;
}
