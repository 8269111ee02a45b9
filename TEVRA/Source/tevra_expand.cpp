/* ========================================================================== */
/* tevra_expand.cpp: the expansion of a conjugate-gradient step past the      */
/* first bound when the problem has bounds but no linear rows.                */
/* ========================================================================== */
/*
 * The step along d from x has reached the first bound at maxstep.  The
 * expansion tries the steps maxstep g, maxstep g^2, ... (g = step_growth,
 * at most nexpand of them), each trial point x + step d clamped onto the
 * bounds, and keeps the last one while the objective falls.  For a
 * quadratic the change from x of each trial is known from one Hessian
 * product, g'dx + dx'H dx / 2; any other objective is evaluated.
 */

#include <cstdio>
#include <utility>

#include "tevra_internal.h"

namespace {

/* xt = x + step d clamped onto the bounds of the free variables. */
void clamped_trial(const TEVRAcom *Com, double *xt, const double *x, const double *d,
                   double step, KVRint n)
{
    const double *lo = Com->loExists ? Com->lo : nullptr;
    const double *hi = Com->hiExists ? Com->hi : nullptr;
    for (KVRint j = 0; j < n; j++) {
        double t = x[j] + step * d[j];
        if (lo != nullptr && t < lo[j])
            t = lo[j];
        else if (hi != nullptr && t > hi[j])
            t = hi[j];
        xt[j] = t;
    }
}

} // namespace

/* Expansion of a quadratic's step to the boundary.
 * Input: x (n free variables), d, maxstep (the step to the first bound),
 * Dfold (the change of the objective from x to x + maxstep d), the record
 * (g at x, Qd = H d, gtot at x, f at x, the bounds, nexpand, step_growth).
 * Output: x moved to x + maxstep d, or to the last accepted expansion;
 * gtot, f at that point; maxstep of the record = the step taken along d
 * (before clamping); Qd = H times the move when an expansion was accepted.
 * Scratch: cgexpand (3 nf + ucol). */
void tevra_cgexpandQP(double *x, double *d, KVRint n, double maxstep, double Dfold,
                      TEVRAcom *Com)
{
    const CGparm *cgparm = Com->cgparm;
    const KVRint ucol = Com->ucol;
    const KVRint *order = Com->order;
    double *xnew = Com->cgexpand, *xold = xnew + n, *dxnew = xold + n;
    double *Qdxnew = dxnew + n, *Qdxold = Com->Qd;
    double step = maxstep, stepold = maxstep;
    int k = 0;
    while (k < cgparm->nexpand) {
        step *= cgparm->step_growth;
        clamped_trial(Com, xnew, x, d, step, n);
        for (KVRint j = 0; j < n; j++) dxnew[j] = xnew[j] - x[j];
        tevra_hess_times(Com, Qdxnew, dxnew, Com->order, n);
        double dxQdx = 0.0;
        for (KVRint j = 0; j < n; j++)
            dxQdx += dxnew[j] * Qdxnew[(order != nullptr) ? order[j] : j];
        const double Dfnew = kvr_dot(Com->g, dxnew, n) + 0.5 * dxQdx;
        if (!(Dfnew < Dfold)) break;
        Dfold = Dfnew;
        stepold = step;
        std::swap(xnew, xold);
        std::swap(Qdxnew, Qdxold);
        k++;
    }
    Com->maxstep = stepold;
    if (k == 0) {
        kvr_daxpy(x, d, maxstep, n);
        kvr_daxpy(Com->gtot, Com->Qd, maxstep, ucol);
    } else {
        kvr_copyx(x, xold, n);
        kvr_daxpy(Com->gtot, Qdxold, 1.0, ucol);
        /* Qd describes the move taken, not a rejected trial */
        if (Qdxold != Com->Qd) kvr_copyx(Com->Qd, Qdxold, ucol);
    }
    Com->f += Dfold;
    if (cgparm->PrintLevel > 0) std::printf("nexpand: %i fnew: %e\n", k, Com->f);
}

/* Expansion of a general objective's step to the boundary.
 * Input: x, d (n free variables), maxstep, fold (the value at x + maxstep
 * d, which the line search evaluated: TEVRAcom xnew holds that point and
 * gnew its gradient), the records.
 * Output: x moved to x + maxstep d or to the last accepted expansion; f of
 * both records and CGcom g (= gnew) at that point; maxstep of TEVRAcom =
 * the step taken along d.  TEVRAcom xnew points at its own array again on
 * every exit.
 * Scratch: cgexpand (nf).
 * Returns -1, or 15 when the gradient at the expanded point is not
 * finite. */
int tevra_cgexpand(double *x, double *d, KVRint n, double maxstep, double fold,
                   TEVRAcom *Com, CGcom *cg)
{
    const CGparm *cgparm = Com->cgparm;
    double *keep = Com->xnew;
    double *xold = keep, *trial = Com->cgexpand;
    double step = maxstep, stepold = maxstep;
    int k = 0, status = -1;
    while (k < cgparm->nexpand) {
        step *= cgparm->step_growth;
        clamped_trial(Com, trial, x, d, step, n);
        Com->xnew = trial;
        double alpha = -1.0;
        status = tevra_evaluate(0.0, &alpha, Com, "f");
        if (status != -1) {
            Com->xnew = keep;
            return status;
        }
        const double fnew = Com->f;
        if (!(fnew < fold)) break;
        fold = fnew;
        stepold = step;
        std::swap(trial, xold);
        k++;
    }
    Com->maxstep = stepold;
    cg->f = Com->f = fold;
    kvr_copyx(x, xold, n);
    if (k > 0) {
        /* the gradient at the accepted point, into gnew; a gradient that
         * is not finite there would make the evaluation back off along d
         * to a point that is not x */
        Com->xnew = xold;
        double alpha = -1.0;
        status = tevra_evaluate(0.0, &alpha, Com, "g");
        if (status == -1 && alpha != -1.0) status = TEVRA_NO_FINITE_VALUE;
    }
    kvr_copyx(cg->g, cg->gnew, n);
    Com->xnew = keep;
    if (cgparm->PrintLevel > 0) std::printf("nexpand: %i fnew: %e\n", k, fold);
    return status;
}
