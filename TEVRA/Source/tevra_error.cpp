/* ========================================================================== */
/* tevra_error.cpp: the error test between the iterations of the phases:      */
/* convergence, and the switch between gradient projection and the            */
/* active-set phases.                                                         */
/* ========================================================================== */
/*
 * Three error measures come from other routines: the local error e (the
 * gradient projected onto the face of the active constraints), the global
 * estimate Egp (the last projected gradient step) and the gradient scale
 * gmax.  The test adds the sign error E: the largest multiplier of wrong
 * sign among the active rows and the bound variables.  Every maximum here
 * lets a NaN through, so that a NaN anywhere fails the test.
 */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

/* Sign error at the gradient-projection location without active rows in
 * the projection solver: the bounds, and the knapsack row when active
 * (its multiplier estimated from the free variables).  Returns E. */
double bound_and_row_error(const TEVRAcom *Com, bool NoRows)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const int PrintLevel = Parm->PrintLevel;
    const KVRint n = Com->ncol;
    const double *x = Com->x, *g = Com->g, *lo = Com->lo, *hi = Com->hi;
    const double *a = Com->lbt_a;
    const int loE = Com->loExists, hiE = Com->hiExists;

    /* The knapsack row's multiplier from the free variables. */
    const bool active = !NoRows;
    double lam = 0.0, aa = 0.0, ag = 0.0;
    if (active) {
        if (!Com->Bounds) {
            aa = Com->lbt_a2full;
            ag = kvr_dot(a, g, n);
        } else {
            for (KVRint j = 0; j < n; j++) {
                bool freej;
                if (loE && hiE)
                    freej = lo[j] < x[j] && x[j] < hi[j];
                else
                    freej = (hiE ? hi[j] : x[j]) > (loE ? lo[j] : x[j]);
                if (freej) {
                    aa += a[j] * a[j];
                    ag += a[j] * g[j];
                }
            }
        }
        if (aa > 0.0) lam = ag / aa;
    }
    const bool userow = active && aa > 0.0;

    double E = 0.0;
    for (KVRint j = 0; j < n; j++) {
        double t = userow ? g[j] - a[j] * lam : g[j];
        if (t != t) return NaN;
        if (t > E) {
            if (loE) {
                const double u = std::fabs(x[j] - lo[j]);
                if (u != u) return NaN;
                E = (t > u && u > E) ? u : t;
            } else {
                E = t;
            }
            if (PrintLevel > 1) std::printf("j: %ld wrong lower: %e\n", (long)j, E);
        } else {
            t = -t;
            if (t > E) {
                if (hiE) {
                    const double u = std::fabs(x[j] - hi[j]);
                    if (u != u) return NaN;
                    E = (t > u && u > E) ? u : t;
                } else {
                    E = t;
                }
                if (PrintLevel > 1) std::printf("j: %ld wrong upper: %e\n", (long)j, E);
            }
        }
    }
    if (userow) {
        if (Com->lbt_constraint < 0) {
            if (PrintLevel > 1 && -lam > 0.0)
                std::printf("lower ineqn %i wrong sign: %e\n", 0, -lam);
            E = tevra_max_nan(E, -lam);
        } else if (Com->lbt_constraint == 1) {
            if (PrintLevel > 1 && lam > 0.0)
                std::printf("upper ineqn %i wrong sign: %e\n", 0, lam);
            E = tevra_max_nan(E, lam);
        }
    }
    return E;
}

/* Sign error at the gradient-projection location with active rows in the
 * projection solver: the multipliers of the active rows (in the order of
 * its active-row list) and the reduced gradients of the bound columns
 * over their entries in active rows.  Returns E. */
double solver_row_error(const TEVRAcom *Com)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    const HVprob *Prob = Com->hvcom->Prob;
    const HVwork *W = Com->hvcom->Work;
    const KVRint m = Com->nrow, n = Com->ncol;
    const double *lambda = Com->lambda;
    double E = 0.0;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        if (W->ir[i] < 0) {
            if (PrintLevel > 1 && -lambda[i] > E)
                std::printf("i: %ld wrong lower: %e\n", (long)i, -lambda[i]);
            E = tevra_max_nan(E, -lambda[i]);
        } else if (W->ir[i] > 0) {
            if (PrintLevel > 1 && lambda[i] > E)
                std::printf("i: %ld wrong upper: %e\n", (long)i, lambda[i]);
            E = tevra_max_nan(E, lambda[i]);
        }
    }
    for (KVRint j = 0; j < n; j++) {
        if (W->ib[j] == 0) continue;
        double t = Com->g[j];
        const KVRint p1 = Prob->Ap[j] + Prob->Anz[j];
        for (KVRint p = Prob->Ap[j]; p < p1; p++) t -= Prob->Ax[p] * lambda[Prob->Ai[p]];
        if (W->ib[j] < 0) t = -t;
        if (PrintLevel > 1 && t > E)
            std::printf("j: %ld wrong %s: %e\n", (long)j, (W->ib[j] < 0) ? "lower" : "upper",
                        t);
        E = tevra_max_nan(E, t);
    }
    return E;
}

/* Sign error in the compressed problem of the active-set phases: the
 * reduced gradient of every removed variable (in user columns; against
 * the uncompressed matrix in the working record's copy for the projection
 * solver) and the multiplier of every row made an equality.  Tracks gmax
 * over the removed variables' gradients when asked.  Returns E. */
double compressed_error(TEVRAcom *Com, bool NoRows, bool track)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    const double *u = Com->QP ? Com->gtot : Com->userg;
    const double *lambda = Com->lambda;
    const TEVRAcopy *C = &Com->Copy;
    const bool lbt = Com->Aexists && Com->use_lombret && !NoRows;
    const bool hv = Com->Aexists && Com->use_holvik && !NoRows;
    double E = 0.0, gmax = Com->gmax;
    const KVRint nc = (NoRows && !Com->Bounds) ? 0 : Com->nc;
    for (KVRint k = 0; k < nc; k++) {
        const KVRint code = Com->bound_cols[k];
        const bool lower = code < 0;
        const KVRint j = lower ? ~code : code;
        double t = u[j];
        if (lbt) {
            t -= Com->lbt_auser[j] * Com->lbt_lambda;
        } else if (hv) {
            const KVRint l = Com->invperm[j];
            double s = 0.0;
            for (KVRint p = C->Ap[l]; p < C->Ap[l + 1]; p++) s += C->Ax[p] * lambda[C->Ai[p]];
            t -= s / Com->lambda_scale;
        }
        if (lower) t = -t;
        if (PrintLevel > 1 && t > 0.0)
            std::printf("%s bound %ld (holvik index) wrong sign: %e\n",
                        lower ? "lower" : "upper",
                        (long)(Com->invperm != nullptr ? Com->invperm[j] : j), t);
        E = tevra_max_nan(E, t);
        if (track) gmax = tevra_max_nan(gmax, std::fabs(u[j]));
    }
    if (track) Com->gmax = gmax;

    if (Com->Aexists && Com->use_lombret && Com->nr != 0) {
        const bool lower = Com->bound_rows[0] < 0;
        const double t = lower ? -Com->lbt_lambda : Com->lbt_lambda;
        if (PrintLevel > 1 && t > 0.0)
            std::printf("%s ineqn 0 wrong sign: %e\n", lower ? "lower" : "upper", t);
        E = tevra_max_nan(E, t);
    } else if (Com->Aexists && Com->use_holvik) {
        for (KVRint k = 0; k < Com->nr; k++) {
            const KVRint code = Com->bound_rows[k];
            const bool lower = code < 0;
            const KVRint i = lower ? ~code : code - 1;
            const double t = lower ? -lambda[i] : lambda[i];
            if (PrintLevel > 1 && t > 0.0)
                std::printf("%s ineqn %ld wrong sign: %e\n", lower ? "lower" : "upper",
                            (long)i, t);
            E = tevra_max_nan(E, t);
        }
    }
    return E;
}

} // namespace

/* testtol = max(switchfactor E, grad_tol) (grad_tol for a NaN E). */
void tevra_set_testtol(TEVRAcom *Com, double E)
{
    const double t = Com->switchfactor * E;
    Com->testtol = (t > Com->grad_tol) ? t : Com->grad_tol;
}

/* See tevra_internal.h.
 * Input: location, e, Egp, gmax, the problem's flags and the projector's
 * state (active rows, column codes, multipliers), x, g, lo, hi at the
 * gradient-projection location; bound_cols, bound_rows, the user gradient
 * (gtot or userg), Copy and invperm in the active-set phases.
 * Output: E1 = max(e, sign error) (with rows or bounds), E (only when the
 * test passes) = min(E1, Egp), divided by gmax with scale_error_by_gmax
 * (0 for gmax = 0); testtol = max(switchfactor E, grad_tol); gmax when
 * tracked.
 * Returns 0 when E <= grad_tol (a NaN never is); otherwise -7 at the
 * gradient-projection location when e >= testtol, -5 in an active-set
 * phase when e < testtol, else -1. */
int tevra_check_error(TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const int PrintLevel = Parm->PrintLevel;
    const bool track = tevra_tracks_gmax(Parm);
    const double e = Com->e;
    if (PrintLevel >= 1) std::printf("check_error\n");

    /* Step 2: is some row active? */
    bool NoRows = !Com->Aexists;
    if (Com->Aexists && Com->use_lombret)
        NoRows = Com->lbt_constraint == 0 || Com->lbt_a2 == 0.0;
    else if (Com->Aexists && Com->use_holvik)
        NoRows = Com->hvcom->Work->RLinkUp[Com->nrow] == Com->nrow;
    if (PrintLevel > 1) {
        std::printf("NoRows: ");
        kvr_print_TF(NoRows);
    }

    /* Steps 3 and 4: the sign error. */
    double E = 0.0;
    if (Com->location == TEVRA_GRAD_PROJ) {
        if (NoRows && !Com->Bounds)
            E = 0.0;
        else if (NoRows || Com->use_lombret)
            E = bound_and_row_error(Com, NoRows);
        else
            E = solver_row_error(Com);
    } else {
        E = compressed_error(Com, NoRows, track);
    }

    /* Step 5: combine. */
    const bool constrained = Com->Aexists || Com->Bounds;
    if (constrained) {
        Com->E1 = tevra_max_nan(E, e);
        const double Egp = Com->Egp, E1 = Com->E1;
        E = (Egp > E1 || E1 != E1) ? E1 : Egp;
        if (Parm->scale_error_by_gmax == TRUE && E == E) {
            const double gmax = Com->gmax;
            E = (gmax > 0.0) ? E / gmax : (gmax == 0.0 ? 0.0 : NaN);
        }
    } else {
        E = e;
    }

    /* Step 6: converged? */
    if (E <= Com->grad_tol) {
        Com->E = E;
        if (PrintLevel >= 1) {
            if (constrained)
                std::printf("error tol OK, E = %e e = %e KKT = %e Egp = %e gmax = %e\n", E,
                            e, Com->E1, Com->Egp, Com->gmax);
            else
                std::printf("error tol OK, E = %e\n", E);
        }
        return 0;
    }

    /* Steps 7 and 8: the switching tolerance and the switch. */
    tevra_set_testtol(Com, E);
    if (PrintLevel >= 1)
        std::printf("KKT = %e Egp: %e e = %e testtol= %e gmax = %e (check_error)\n", Com->E1,
                    Com->Egp, e, Com->testtol, Com->gmax);
    if (Com->location == TEVRA_GRAD_PROJ) return (e >= Com->testtol) ? TEVRA_ACTIVE_GP : -1;
    if (Com->location == TEVRA_ACTIVE_GP || Com->location == TEVRA_CG)
        return (e < Com->testtol) ? TEVRA_GRAD_PROJ : -1;
    return -1;
}
