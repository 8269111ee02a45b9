/* ========================================================================== */
/* tevra_restoration.cpp: after a step of the conjugate-gradient phase, the   */
/* minimum-norm correction that moves the point back onto the active rows,    */
/* cut at the first bound or inactive row it would cross.                     */
/* ========================================================================== */
/*
 * The step of the phase keeps the active rows A_F x = b only up to the
 * accuracy of the null-space projection (the kept factor is that of
 * A_F A_F' + beta I).  The correction is
 *
 *     dx = A_F' r,   (A_F A_F' + beta I) r = b - A_F x,
 *
 * taken as far as the bounds of the free variables and the sides of the
 * inactive inequalities allow.  For the single knapsack row a'x = bl it is
 * dx = ((bl - a'x) / |a|^2) a.
 */

#include <cmath>
#include <cstdio>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

/* The ratio test of the bounds of the free variables along dx from x:
 * a smaller ratio lowers *step below its start value 1 (the first variable
 * keeps a tie) and names the bound, j+1 upper and -(j+1) lower; the step
 * is at least 0. */
void bound_ratio(const TEVRAcom *Com, const double *x, const double *dx,
                 KVRint n, double *step, KVRint *index)
{
    if (!Com->Bounds) return;
    for (KVRint j = 0; j < n; j++) {
        const double t = dx[j];
        if (Com->loExists && t < 0.0) {
            const double s = (Com->lo[j] - x[j]) / t;
            if (s < *step) {
                *step = s;
                *index = -(j + 1);
            }
        } else if (Com->hiExists && t > 0.0) {
            const double s = (Com->hi[j] - x[j]) / t;
            if (s < *step) {
                *step = s;
                *index = j + 1;
            }
        }
    }
    if (!(*step >= 0.0)) *step = 0.0;
}

/* Largest |b_i - (row i) x| over the active rows. */
double active_violation(const TEVRAcom *Com, const double *x)
{
    const HVwork *W = Com->hvcom->Work;
    const KVRint m = Com->hvcom->Prob->nrow;
    double e = 0.0;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        const double t = std::fabs(Com->b[i] - tevra_row_dot(Com->hvcom, i, x));
        e = tevra_max_nan(e, t);
    }
    return e;
}

} // namespace

/* Restoration of the accepted trial point of the conjugate-gradient phase.
 * Input: CGcom xnew (the point the step reached, nf entries) with its
 * gradient gnew and value TEVRAcom f (the objective without the penalty
 * term; for a quadratic gtot belongs to xnew); the active rows (projection
 * solver) or the active knapsack row; the bounds of the free variables and
 * the sides of the inactive inequalities.
 * Output: xnew corrected, gnew and TEVRAcom f (and for a quadratic gtot,
 * Qd) at the corrected point, CGcom f = TEVRAcom f; maxbndstep,
 * maxconstep, maxbndindex, maxconindex, maxstep of TEVRAcom in the codes
 * of the maximum step (the fraction of the correction taken and what cut
 * it).  Nothing is changed when no row is active, and for a knapsack row
 * without a nonzero coefficient over the free variables.
 * Scratch: the projection solver's arrayd (nrow + nf), or lbtxwork (nf).
 * Returns TEVRA_CG (-9) when a bound or an inactive row cut the
 * correction short, else -1. */
int tevra_restoration(TEVRAcom *Com, CGcom *cg)
{
    const KVRint n = Com->nf;
    const int PrintLevel = Com->cgparm->PrintLevel;
    double *x = cg->xnew;
    double maxbndstep = 1.0, maxconstep = 1.0;
    KVRint maxbndindex = 0, maxconindex = 0;
    double *dx = nullptr;

    if (Com->use_holvik) {
        HVprob *Prob = Com->hvcom->Prob;
        HVwork *W = Com->hvcom->Work;
        const KVRint m = Prob->nrow;
        if (W->RLinkUp[m] == m) return -1; /* no active row */
        double *r = W->arrayd;
        dx = r + m;

        /* r = b - A_F x over the active rows, then the multipliers of the
         * correction. */
        kvr_initx(r, 0.0, m);
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i])
            r[i] = Com->b[i] - tevra_row_dot(Com->hvcom, i, x);
        if (PrintLevel != 0)
            std::printf("violation of active constraints: %e\n", tevra_sup_norm(r, m));
        tevra_active_solve(Com, r);

        /* dx = A_F' r over the free variables, and the bounds it meets. */
        const KVRint *Ap = Prob->Ap, *Anz = Prob->Anz, *Ai = Prob->Ai;
        const double *Ax = Prob->Ax;
        for (KVRint j = 0; j < n; j++) {
            double s = 0.0;
            for (KVRint p = Ap[j]; p < Ap[j] + Anz[j]; p++) s += Ax[p] * r[Ai[p]];
            dx[j] = s;
        }
        bound_ratio(Com, x, dx, n, &maxbndstep, &maxbndindex);

        /* The inactive inequalities it meets (the first keeps a tie). */
        const KVRint ni = Prob->ni;
        for (KVRint k = 1; k <= ni; k++) {
            const KVRint row = Prob->ineq_row[k];
            tevra_row_ratio(tevra_row_dot(Com->hvcom, row, dx),
                            tevra_row_dot(Com->hvcom, row, x), Com->bl[k], Com->bu[k],
                            k, &maxconstep, &maxconindex);
        }
        if (ni >= 1 && !(maxconstep >= 0.0)) maxconstep = 0.0;
    } else if (Com->use_lombret) {
        if (Com->lbt_constraint == 0) return -1;
        /* A row without a nonzero coefficient over the free variables
         * cannot be corrected: the point stays. */
        if (!(Com->lbt_a2 > 0.0)) return -1;
        const double *a = Com->lbt_a;
        const double rhs = (Com->lbt_bl - kvr_dot(a, x, n)) / Com->lbt_a2;
        dx = Com->lbtxwork;
        kvr_scale(dx, a, rhs, n);
        bound_ratio(Com, x, dx, n, &maxbndstep, &maxbndindex);
    } else {
        return -1;
    }

    const double maxstep = (maxbndstep > maxconstep) ? maxconstep : maxbndstep;
    kvr_daxpy(x, dx, maxstep, n);
    if (PrintLevel != 0 && Com->use_holvik)
        std::printf("violation ... after restoration: %e\n", active_violation(Com, x));
    Com->maxbndstep = maxbndstep;
    Com->maxconstep = maxconstep;
    Com->maxbndindex = maxbndindex;
    Com->maxconindex = maxconindex;
    Com->maxstep = maxstep;

    /* Value and gradient at the corrected point: the gradient goes to
     * gnew (the record's g stays the gradient at x). */
    if (PrintLevel != 0) std::printf("obj. value   before restoration: %21.15e\n", Com->f);
    double *gsave = Com->g;
    Com->g = cg->gnew;
    if (Com->QP) {
        /* incrementally from the trial point: the step taken is maxstep dx */
        kvr_scale(dx, dx, maxstep, n);
        tevra_evaluate_x(dx, x, cg->gnew, Com->f, n, Com->order, Com);
    } else {
        tevra_evaluate_x(x, nullptr, nullptr, 0.0, n, Com->order, Com);
    }
    Com->g = gsave;
    cg->f = Com->f;
    if (PrintLevel != 0) std::printf("...           after restoration: %21.15e\n", Com->f);
    return (maxstep < 1.0) ? TEVRA_CG : -1;
}
