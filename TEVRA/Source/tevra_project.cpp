/* ========================================================================== */
/* tevra_project.cpp: projection dispatch of the active-set solver (the       */
/* knapsack solver for one row, a clamp for bounds only, the projection       */
/* solver otherwise) and the projection class end to end.                     */
/* ========================================================================== */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* The active-set solver's status for a projection solver's one: 0 done;
 * 100 (stagnation) done when the dual error is within the run's tolerance
 * (a NaN error never is), else 2, an infeasible polyhedron; 114 -> 29,
 * 115 -> 30; any other passes through. */
int map_holvik_status(int status, const TEVRAcom *Com)
{
    switch (status) {
    case HOLVIK_OK:
        return -1;
    case HOLVIK_STAGNATES:
        return (Com->holvikstat->errdual <= Com->grad_tol) ? -1 : TEVRA_INFEASIBLE;
    case HOLVIK_FACTOR_FAILED:
        return TEVRA_FACTOR_FAILS;
    case HOLVIK_CHOLMOD_TOO_LARGE:
        return TEVRA_CHOLMOD_OVERFLOW;
    default:
        return status;
    }
}

/* Excess of the value p of caller row i over its sides (p itself when it
 * is NaN, 0 inside). */
double side_excess(const TEVRAcom *Com, KVRint i, double p)
{
    if (Com->user_bl[i] > p) return Com->user_bl[i] - p;
    if (p > Com->user_bu[i]) return p - Com->user_bu[i];
    return (p != p) ? p : 0.0;
}

} // namespace

/* Relative violation of the caller's rows at the caller's point x (all
 * user columns): the largest excess of a row value over its sides divided
 * by the largest sum_j |a_ij x_j| (1 when that is 0).  A NaN row value
 * gives NaN.  Used when the reduced problem keeps rows without any entry,
 * whose values the fixed columns alone decide (the projection class and the
 * start of the phase loop).  The row sums of the compressed columns
 * accumulate in the scratch w (nrow doubles, overwritten; none is needed
 * for the single row a), one pass over the entries for the values and one
 * for the magnitudes. */
double tevra_row_violation(const TEVRAcom *Com, const double *x, double *w)
{
    const KVRint m = Com->nrow, n = Com->ucol;
    double E = 0.0, R = 0.0;
    if (Com->user_Ap == nullptr) {
        const double *a = Com->tevradata->a;
        double p = 0.0, r = 0.0;
        for (KVRint j = 0; j < n; j++) {
            p += a[j] * x[j];
            r += std::fabs(a[j] * x[j]);
        }
        for (KVRint i = 0; i < m; i++) E = tevra_max_nan(E, side_excess(Com, i, p));
        if (m > 0 && r > R) R = r;
    } else {
        const KVRint *Ap = Com->user_Ap, *Ai = Com->user_Ai;
        const double *Ax = Com->user_Ax;
        kvr_initx(w, 0.0, m);
        for (KVRint j = 0; j < n; j++)
            for (KVRint q = Ap[j]; q < Ap[j + 1]; q++) w[Ai[q]] += Ax[q] * x[j];
        for (KVRint i = 0; i < m; i++) E = tevra_max_nan(E, side_excess(Com, i, w[i]));
        kvr_initx(w, 0.0, m);
        for (KVRint j = 0; j < n; j++)
            for (KVRint q = Ap[j]; q < Ap[j + 1]; q++) w[Ai[q]] += std::fabs(Ax[q] * x[j]);
        for (KVRint i = 0; i < m; i++)
            if (w[i] > R) R = w[i];
    }
    if (R == 0.0) R = 1.0;
    return E / R;
}

/* ======================================================================== */
/* Projection dispatch                                                      */
/* ======================================================================== */

/* x = projection of y (nf entries) onto the current feasible set.
 * One linear row: the knapsack solver (d = 1, the point y as its cost, the
 * row's working sides; its multiplier carries the opposite sign).  No
 * rows: the clamp to the working bounds (a NaN coordinate is copied).
 * Otherwise the projection solver, whose first call of the run starts from
 * the caller's multipliers (use_lambda) or zero and whose kept state is
 * then held in hvcom.  The first projection by either solver clears
 * initial_projection.  Counts one projection.
 * Returns -1 when done; else 2 (the projection solver stagnated above the
 * run's tolerance), 29, 30, or the knapsack or projection solver's status. */
int tevra_project(double *x, double *y, TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    const KVRint nf = Com->nf;
    Com->tevrastat->nproject++;

    if (Com->use_lombret == 1) {
        LBTdata *lbt = Data->lbtdata;
        lbt->x = x;
        lbt->lambda = -Com->lbt_lambda;
        lbt->n = nf;
        lbt->c = y;
        lbt->blo = Com->lbt_bl;
        lbt->bhi = Com->lbt_bu;
        const int status = lombret(lbt);
        Com->lbt_lambda = -lbt->lambda;
        if (Com->initial_projection) {
            Com->lbtparm->use_prior_data = TRUE;
            Com->initial_projection = 0;
        }
        return (status == LOMBRET_OK) ? -1 : status;
    }

    if (!Com->Aexists) {
        const double *lo = Com->loExists ? Com->lo : nullptr;
        const double *hi = Com->hiExists ? Com->hi : nullptr;
        for (KVRint j = 0; j < nf; j++) {
            const double v = y[j];
            if (lo != nullptr && v < lo[j])
                x[j] = lo[j];
            else if (hi != nullptr && v > hi[j])
                x[j] = hi[j];
            else
                x[j] = v;
        }
        return -1;
    }

    HVdata *hv = Data->hvdata;
    HVparm *P = Com->holvikparm;
    const int first = Com->initial_projection;
    int save_start_guess = P->start_guess;
    if (first) P->start_guess = (Com->tevraparm->use_lambda == 1) ? 3 : 0;
    hv->x = x;
    hv->y = y;
    hv->ncol = nf;
    const int status = holvik(hv);
    Com->holvik_ran = TRUE;
    if (Com->ScaleRows) Com->lambda_scaled = TRUE;
    if (first) {
        Com->initial_projection = 0;
        Com->hvcom = hv->priordata;
        P->start_guess = save_start_guess;
    }
    return map_holvik_status(status, Com);
}

/* tevra_project onto the unshifted polyhedron: for the one call, the
 * projection solver's internal problem takes the working record's
 * unshifted bounds and sides (its shift-point scale absAxk 0); afterwards
 * its five arrays are the ones it had.  The knapsack row has no shifted
 * form and goes to tevra_project directly.  Returns tevra_project's
 * status. */
int tevra_project2(double *x, double *y, TEVRAcom *Com)
{
    if (Com->tevraparm->PrintLevel > 1) std::printf("project2\n");
    if (Com->use_lombret == 1 || Com->hvcom == nullptr || Com->hvcom->Prob == nullptr)
        return tevra_project(x, y, Com);
    HVprob *Prob = Com->hvcom->Prob;
    double *lo = Prob->lo, *hi = Prob->hi, *bl = Prob->bl, *bu = Prob->bu,
           *b = Prob->b;
    Prob->lo = Com->lo;
    Prob->hi = Com->hi;
    Prob->bl = Com->bl;
    Prob->bu = Com->bu;
    Prob->b = Com->b;
    if (Com->hvcom->Work != nullptr) Com->hvcom->Work->absAxk = 0.0;
    const int status = tevra_project(x, y, Com);
    Prob->lo = lo;
    Prob->hi = hi;
    Prob->bl = bl;
    Prob->bu = bu;
    Prob->b = b;
    return status;
}

/* ======================================================================== */
/* The projection class                                                     */
/* ======================================================================== */

/* Project y onto the polyhedron and hand the result to the caller.
 * Input: the presolved problem and working storage, the start settings.
 * Output on success (and, for the multipliers, on every exit): x in the
 * caller's columns with the fixed variables at their bounds, lambda in the
 * caller's rows and units, TEVRAstat f = +infinity and err (the projection
 * solver's dual error when it projected; 0 for the clamp and the knapsack
 * solver, which solve exactly; the relative row violation when no column
 * enters a row).  On a failure x is as the caller gave it.
 * Returns 0, 2 (infeasible: the projection solver stagnated above the
 * tolerance, or rows that no remaining column enters are violated), 29, 30
 * or the status of the solver that projected. */
int tevra_projection_class(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    const KVRint ncol = Com->ncol, ucol = Com->ucol;
    double *x = Com->d; /* the projection over the working columns */
    int status;
    double err = 0.0;

    if (Com->Aexists && (ncol == 0 || (Com->use_holvik && Com->size == 0))) {
        /* No remaining column enters a row: the rows are constants, which
         * the projection (the clamp) either satisfies or not; the
         * multipliers are 0. */
        const int keep = Com->Aexists;
        Com->Aexists = FALSE;
        if (ncol > 0) tevra_project(x, Com->y, Com);
        Com->Aexists = keep;
        double *xu = x;
        if (Com->fixed) {
            tevra_convert_to_user(Com->userx, x, Com->colperm, ncol);
            xu = Com->userx;
        }
        err = tevra_row_violation(Com, xu, Com->lambda); /* zeroed below */
        status = (err <= Com->grad_tol) ? -1 : TEVRA_INFEASIBLE;
        kvr_initx(Com->lambda, 0.0, Com->nrow);
        Com->lambda_scaled = FALSE;
        Com->lbt_lambda = 0.0;
    } else if (ncol == 0) {
        status = -1; /* every variable fixed, no rows */
    } else {
        status = tevra_project(x, Com->y, Com);
        if (Com->holvik_ran) err = Com->holvikstat->errdual;
    }
    if (status == -1) status = TEVRA_OK;

    /* The solution in the caller's columns. */
    if (status == TEVRA_OK) {
        if (Com->fixed) {
            tevra_convert_to_user(Com->userx, x, Com->colperm, ncol);
            kvr_copyx(Data->x, Com->userx, ucol);
        } else {
            kvr_copyx(Data->x, x, ncol);
        }
    }
    Stat->f = INF;
    Stat->err = err;

    /* The multipliers in the caller's rows and units. */
    tevra_user_multipliers(Com);
    tevra_wrapup(status, TRUE, Com);
    if (Parm->PrintStat == TRUE) tevra_print_stats(Data);
    return status;
}
