/* ========================================================================== */
/* tevra_wrapup.cpp: the end of a run of the active-set solver: saving and    */
/* restoring the other solvers' parameters, and the fast and full wrap-up.    */
/* ========================================================================== */

#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {
const double INF = std::numeric_limits<double>::infinity();
} // namespace

/* ======================================================================== */
/* Saving and restoring the other solvers' parameters                       */
/* ======================================================================== */

namespace {

/* Copy one parameter into its saved slot (save) or back (restore). */
template <class T> void sync(T &kept, T &parm, bool save)
{
    if (save)
        kept = parm;
    else
        parm = kept;
}

/* The projection solver's twelve overridden parameters. */
void sync_holvik(TEVRAcom *Com, bool save)
{
    HVparm *P = Com->holvikparm;
    TEVRApreserve *S = &Com->userparms;
    sync(S->p_grad_tol, P->grad_tol, save);
    sync(S->p_PrintStatus, P->PrintStatus, save);
    sync(S->p_return_data, P->return_data, save);
    sync(S->p_use_prior_data, P->use_prior_data, save);
    sync(S->p_loExists, P->loExists, save);
    sync(S->p_hiExists, P->hiExists, save);
    sync(S->p_getfactor, P->getfactor, save);
    sync(S->p_permute, P->permute, save);
    sync(S->p_start_guess, P->start_guess, save);
    sync(S->p_use_startup, P->use_startup, save);
    sync(S->p_LP, P->LP, save);
    sync(S->p_check_if_y_feas, P->check_if_y_feas, save);
}

/* The knapsack solver's six, and the two that make its record the
 * projection onto one row (Aexists, d_is_zero). */
void sync_lombret(TEVRAcom *Com, bool save)
{
    LBTparm *P = Com->lbtparm;
    TEVRApreserve *S = &Com->userparms;
    sync(S->n_PrintStatus, P->PrintStatus, save);
    sync(S->n_return_data, P->return_data, save);
    sync(S->n_use_prior_data, P->use_prior_data, save);
    sync(S->n_loExists, P->loExists, save);
    sync(S->n_hiExists, P->hiExists, save);
    sync(S->n_d_is_one, P->d_is_one, save);
    sync(S->n_Aexists, P->Aexists, save);
    sync(S->n_d_is_zero, P->d_is_zero, save);
}

/* The minimizer's five. */
void sync_cg(TEVRAcom *Com, bool save)
{
    CGparm *P = Com->cgparm;
    TEVRApreserve *S = &Com->userparms;
    sync(S->c_grad_tol, P->grad_tol, save);
    sync(S->c_QPshift, P->QPshift, save);
    sync(S->c_PrintStatus, P->PrintStatus, save);
    sync(S->c_PrintStat, P->PrintStat, save);
    sync(S->c_PrintParm, P->PrintParm, save);
}

} // namespace

/* Save the caller's values of one group of the other solvers' parameters
 * in Com->userparms and note that the group is saved, so that every exit
 * of the run (tevra_wrapup) writes exactly these values back.  Input: the
 * parameter record in Com; output: Com->userparms and the saved flag. */
void tevra_save_holvik_parms(TEVRAcom *Com)
{
    sync_holvik(Com, true);
    Com->saved_holvik = TRUE;
}

void tevra_save_lombret_parms(TEVRAcom *Com)
{
    sync_lombret(Com, true);
    Com->saved_lombret = TRUE;
}

void tevra_save_cg_parms(TEVRAcom *Com)
{
    sync_cg(Com, true);
    Com->saved_cg = TRUE;
}

namespace {

/* Let the other solvers' records refer to none of the run's arrays (the
 * working storage, the temporaries, the caller's problem as the run
 * handed it over). */
void detach_records(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    if (Com->use_holvik) {
        HVdata *hv = Data->hvdata;
        hv->x = hv->y = hv->lambda = nullptr;
        hv->Ap = hv->Ai = nullptr;
        hv->Ax = nullptr;
        hv->lo = hv->hi = hv->bl = hv->bu = nullptr;
        hv->row_sing = nullptr;
        hv->singlo = hv->singhi = hv->singc = nullptr;
    }
    if (Com->use_lombret) {
        LBTdata *lbt = Data->lbtdata;
        lbt->x = lbt->c = lbt->a = lbt->lo = lbt->hi = nullptr;
    }
}

/* Write every saved group back and detach the other solvers' records from
 * the run's working storage. */
void restore_parms(TEVRAcom *Com)
{
    if (Com->saved_holvik) sync_holvik(Com, false);
    if (Com->saved_lombret) sync_lombret(Com, false);
    if (Com->saved_cg) sync_cg(Com, false);
    Com->saved_holvik = Com->saved_lombret = Com->saved_cg = FALSE;
    TEVRAdata *Data = Com->tevradata;
    LBTdata *lbt = Data->lbtdata;
    if (Com->lbtxwork != nullptr && lbt->xWork == Com->lbtxwork)
        lbt->xWork = nullptr;
    if (Com->lbtiwork != nullptr && lbt->iWork == Com->lbtiwork)
        lbt->iWork = nullptr;
    CGdata *cg = Data->cgdata;
    if (Com->cgwork != nullptr && cg->Work == Com->cgwork) cg->Work = nullptr;
    detach_records(Com);
}

/* Release the projection solver's state that this run kept (the start
 * projection keeps one for the phase loop; a caller's return_data keeps
 * one in the projection class). */
void release_kept_state(TEVRAcom *Com)
{
    if (!Com->use_holvik) return;
    HVdata *hv = Com->tevradata->hvdata;
    if (Com->hvcom == nullptr && Com->holvik_ran) Com->hvcom = hv->priordata;
    if (Com->hvcom == nullptr) return;
    if (hv->priordata == Com->hvcom) {
        hv->priordata = nullptr;
        hv->holvik_init_done = FALSE;
    }
    holvik_freeAll(&Com->hvcom);
    Com->hvcom = nullptr;
}

/* Free the working arrays that tevra allocated (none when the caller gave
 * xWork and iWork) and the copy's block starts (allocated by the
 * adoption when the active-set phases run). */
void free_work(TEVRAcom *Com)
{
    kvr_free(Com->work);
    kvr_free(Com->iwork);
    kvr_free(Com->Copy.col_start);
    Com->work = nullptr;
    Com->iwork = nullptr;
    Com->Copy.col_start = nullptr;
}

void free_temporaries(TEVRAcom *Com)
{
    kvr_free(Com->temp_userBl);
    kvr_free(Com->temp_userBu);
    kvr_free(Com->temp_ifree);
    kvr_free(Com->temp_Ap);
    kvr_free(Com->temp_Ai);
    kvr_free(Com->temp_Ax);
    Com->temp_userBl = nullptr;
    Com->temp_userBu = nullptr;
    Com->temp_ifree = nullptr;
    Com->temp_Ap = nullptr;
    Com->temp_Ai = nullptr;
    Com->temp_Ax = nullptr;
}

/* An early exit after the presolve scaled lambda (a divided starting
 * guess, or a projection's multipliers of the scaled rows): back to the
 * caller's units. */
void unscale_multipliers(TEVRAcom *Com)
{
    if (!Com->lambda_scaled) return;
    for (KVRint i = 0; i < Com->nrow; i++) Com->lambda[i] *= Com->RowScale[i];
    Com->lambda_scaled = FALSE;
}

} // namespace

/* Bring the multipliers of the run to the caller's row order and scale
 * (full wrap-up step 3, and the projection class).  With the projection
 * solver: the projection class multiplies by RowScale (rows not reordered,
 * permute on); a linear program has done it on its path; otherwise the
 * multipliers come in the kept state's internal row order (rowperm) and are
 * gathered through its scratch array.  With the knapsack solver:
 * lambda[0] = lbt_lambda / lambda_scale.  Afterwards lambda holds the
 * caller's units (lambda_scaled cleared). */
void tevra_user_multipliers(TEVRAcom *Com)
{
    Com->lambda_scaled = FALSE;
    double *lambda = Com->lambda;
    if (lambda == nullptr) return;
    const double t = 1.0 / Com->lambda_scale;
    const KVRint nrow = Com->nrow;
    if (Com->use_holvik) {
        if (Com->LP) return;
        const double *R = Com->ScaleRows ? Com->RowScale : nullptr;
        /* The kept state's row order and its scratch; the projection class
         * and a run without a kept state have the caller's order already. */
        const HVcom *I = Com->PROJ ? nullptr : Com->hvcom;
        const KVRint *rowperm =
            (I != nullptr && I->Prob != nullptr) ? I->Prob->rowperm : nullptr;
        double *w = (I != nullptr && I->Work != nullptr) ? I->Work->arrayd
                                                         : nullptr;
        if (rowperm == nullptr || w == nullptr) {
            for (KVRint i = 0; i < nrow; i++)
                lambda[i] = t * ((R != nullptr) ? lambda[i] * R[i] : lambda[i]);
            return;
        }
        for (KVRint i = 0; i < nrow; i++) {
            const KVRint j = rowperm[i];
            w[j] = t * ((R != nullptr) ? lambda[i] * R[j] : lambda[i]);
        }
        kvr_copyx(lambda, w, nrow);
    } else if (Com->use_lombret && nrow > 0) {
        lambda[0] = Com->lbt_lambda / Com->lambda_scale;
    }
}

namespace {

/* Full wrap-up, step 4: the solution in the caller's columns.  The
 * current point x is scattered into userx through the order of the
 * location where the run ended (ifree or colperm in the active-set phases,
 * colperm elsewhere), and userx, which holds the removed variables at
 * their values, goes to the caller's x (also when every variable was fixed
 * and there is no order).  Without such an order x is the caller's array
 * and holds the solution already.  userx itself is not
 * trusted: gradient projection without an order leaves it behind, and a
 * failed line search leaves its last trial point in it. */
void restore_solution(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    if (Com->userx == nullptr) return;
    if (Com->LP) {
        /* the linear-programming path writes every caller column into
         * userx once its end processing has run; a failed run leaves the
         * caller's x as it was */
        if (Com->lp_solution) kvr_copyx(Data->x, Com->userx, Com->ucol);
        return;
    }
    const KVRint *map = nullptr;
    if ((Com->location == TEVRA_ACTIVE_GP || Com->location == TEVRA_CG) &&
        Com->order != nullptr)
        map = Com->order;
    else if (Com->colperm != nullptr)
        map = Com->colperm;
    if (map != nullptr)
        for (KVRint j = 0; j < Com->nf; j++) Com->userx[map[j]] = Com->x[j];
    /* every variable fixed: no map, userx holds them all */
    if (map != nullptr || Com->fixed) kvr_copyx(Data->x, Com->userx, Com->ucol);
}

} // namespace

/* End a run with the given status (see tevra_internal.h).  Fast: status,
 * temporaries, message (err and f become +infinity on a failure when the
 * message is printed), saved parameters, the kept state, working storage
 * with the copy's block starts.  Full: status, temporaries, err and f of
 * the run, message and statistics, multipliers and solution back in the
 * caller's order and scale, working storage with the copy's block starts,
 * saved parameters, and the projection solver's kept state released unless
 * the status says it was never built. */
void tevra_wrapup(int status, int fastreturn, TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    Stat->status = status;
    free_temporaries(Com);

    if (fastreturn) {
        if (Parm->PrintStatus) {
            if (status != TEVRA_OK) {
                Stat->err = INF;
                Stat->f = INF;
            }
            tevra_print_status(Data);
            std::printf("\n");
        }
        unscale_multipliers(Com);
        restore_parms(Com);
        release_kept_state(Com);
        free_work(Com);
        return;
    }

    Stat->err = Com->E;
    Stat->f = Com->f;
    if (Parm->PrintStatus) {
        tevra_print_status(Data);
        std::printf("\n");
    }
    if (Parm->PrintStat == TRUE) tevra_print_stats(Data);
    tevra_user_multipliers(Com);
    restore_solution(Com);
    free_work(Com);
    restore_parms(Com);
    if (Com->use_holvik == TRUE && status != HOLVIK_OUT_OF_MEMORY &&
        status != HOLVIK_NO_PRIOR_DATA && status != HOLVIK_START_GUESS_PRIOR &&
        status != HOLVIK_BAD_SIDES && status != HOLVIK_SING_WITH_INEQ &&
        status != HOLVIK_SING_START_GUESS) {
        HVdata *hv = Data->hvdata;
        if (Com->hvcom == nullptr) Com->hvcom = hv->priordata;
        release_kept_state(Com);
    }
}
