/* ========================================================================== */
/* tevra_start.cpp: the start of the phase loop: the projection of the        */
/* starting point with the first evaluation, the adoption of the projection   */
/* solver's internal problem as the working problem, and the phase loop.      */
/* ========================================================================== */
/*
 * After the start projection the projection solver keeps its internal
 * problem: columns and rows reordered (with CHOLMOD), inequalities numbered
 * from 1.  The run adopts that problem: from then on x, g, d, xnew, gnew
 * and lambda are in the projection solver's internal order, colperm maps
 * each working column to its user column, and every projection is a hot
 * start from the kept factor.
 */

#include <cstdio>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

/* Rows that no remaining column enters (every column fixed, or the kept
 * columns without entries): their values are constants that the fixed
 * variables decide.  Violated rows give 2; otherwise the rows take no part
 * in the run (multipliers 0) and the projections are clamps.  Returns -1
 * or 2. */
int constant_rows(TEVRAcom *Com)
{
    const double *xu = Com->fixed ? Com->userx : Com->tevradata->x;
    /* b (one entry per row with the projection solver) is filled only by
     * the adoption, so it serves as the row sums' scratch; the knapsack
     * solver's single row needs one entry */
    double w1 = 0.0;
    const double v = tevra_row_violation(Com, xu, Com->use_holvik ? Com->b : &w1);
    if (!(v <= Com->grad_tol)) return TEVRA_INFEASIBLE;
    kvr_initx(Com->lambda, 0.0, Com->nrow);
    Com->lambda_scaled = FALSE;
    Com->lbt_lambda = 0.0;
    /* The projector's record lets go of the run's arrays now: the wrap-up
     * detaches only the projectors the run uses. */
    if (Com->use_holvik) {
        HVdata *hv = Com->tevradata->hvdata;
        hv->lambda = hv->Ax = hv->lo = hv->hi = hv->bl = hv->bu = nullptr;
        hv->Ap = hv->Ai = nullptr;
    }
    if (Com->use_lombret) {
        LBTdata *lbt = Com->tevradata->lbtdata;
        lbt->a = lbt->d = lbt->lo = lbt->hi = nullptr;
    }
    Com->Aexists = FALSE;
    Com->use_holvik = FALSE;
    Com->use_lombret = FALSE;
    Com->Stats->use_holvik = FALSE;
    Com->Stats->use_lombret = FALSE;
    return -1;
}

/* The gradient of the first evaluation over the working columns: from
 * userg through the column list (fixed variables) or copied (user copy),
 * and for a quadratic the full gradient gtot in user columns. */
void gather_start_gradient(TEVRAcom *Com)
{
    const KVRint ncol = Com->ncol, ucol = Com->ucol;
    if (Com->need_userx)
        tevra_convert_to_holvik(Com->g, Com->userg, Com->fixed ? Com->colperm : nullptr, ncol);
    if (Com->QP) kvr_copyx(Com->gtot, Com->need_userx ? Com->userg : Com->g, ucol);
}

/* The unshifted problem that the working record keeps beside the kept
 * state (whose bounds and sides the projected steps shift): b by row, bl
 * and bu by inequality number (entry 0 set to 0 in both), lo and hi. */
void copy_internal_problem(TEVRAcom *Com, HVprob *Prob)
{
    const KVRint n = Com->ncol, ni = Com->ni;
    kvr_copyx(Com->b, Prob->b, Com->nrow);
    Prob->bl[0] = 0.0;
    Prob->bu[0] = 0.0;
    if (ni > 0) {
        kvr_copyx(Com->bl, Prob->bl, ni + 1);
        kvr_copyx(Com->bu, Prob->bu, ni + 1);
    }
    if (Com->loExists) kvr_copyx(Com->lo, Prob->lo, n);
    if (Com->hiExists) kvr_copyx(Com->hi, Prob->hi, n);
}

/* TEVRAcopy: the internal problem as it stands after the start projection
 * (matrix by columns and by rows, sides, inequality rows, block data), the
 * pristine bounds, and row_to_ineq (inequality number of each row, 0 for
 * an equality).  col_start has been allocated by the caller. */
void fill_copy(TEVRAcom *Com, HVprob *Prob, HVwork *W)
{
    TEVRAcopy *C = &Com->Copy;
    const KVRint n = Com->ncol, m = Com->nrow, ni = Com->ni;
    const KVRint nnz = Prob->Ap[n];
    if (nnz > Com->size)
        kvr_error(-1, __FILE__, __LINE__, "internal matrix larger than its copy");
    C->ncol = n;
    kvr_copyi(C->Ap, Prob->Ap, n + 1);
    kvr_copyi(C->Ai, Prob->Ai, nnz);
    kvr_copyx(C->Ax, Prob->Ax, nnz);
    kvr_copyi(C->ATp, W->ATp, m + 1);
    kvr_copyi(C->ATi, W->ATi, nnz);
    kvr_copyx(C->ATx, W->ATx, nnz);
    kvr_copyi(C->ineq_row, Prob->ineq_row, ni + 2);
    kvr_copyi(C->sol_to_blk, W->sol_to_blk, ni + 2);
    kvr_copyi(C->col_start, W->col_start, W->blks + 1);
    kvr_copyx(C->b, Prob->b, m);
    kvr_copyx(C->bl, Prob->bl, ni + 1);
    kvr_copyx(C->bu, Prob->bu, ni + 1);
    if (Com->loExists) kvr_copyx(Com->copylo, Prob->lo, n);
    if (Com->hiExists) kvr_copyx(Com->copyhi, Prob->hi, n);
    kvr_initi(Com->row_to_ineq, 0, m);
    for (KVRint k = 1; k <= ni; k++) Com->row_to_ineq[Prob->ineq_row[k]] = k;
}

/* x, g and lambda into the internal order of the projection solver's
 * CHOLMOD build: x[j] = d[p[j]], g[j] = g_old[p[j]] with p its column
 * order, lambda[i] = lambda_old[rowperm[i]] (the start projection left the
 * multipliers in the caller's row order; the later projections, without
 * permute, read and write them in the internal one, and the full wrap-up
 * maps them back through rowperm).  The scratch arrayd holds the old
 * vectors. */
void to_internal_order(TEVRAcom *Com, HVprob *Prob, HVwork *W)
{
    const KVRint n = Com->ncol, m = Com->nrow;
    const KVRint *p = Prob->colperm, *rowperm = Prob->rowperm;
    double *old = W->arrayd;
    kvr_copyx(old, Com->g, n);
    for (KVRint j = 0; j < n; j++) {
        Com->x[j] = Com->d[p[j]];
        Com->g[j] = old[p[j]];
    }
    if (rowperm != nullptr && Com->lambda != nullptr) {
        kvr_copyx(old, Com->lambda, m);
        for (KVRint i = 0; i < m; i++) Com->lambda[i] = old[rowperm[i]];
    }
}

} // namespace

/* ======================================================================== */
/* Start projection and first evaluation                                    */
/* ======================================================================== */

/* See tevra_internal.h.  Input: the presolved problem, the working storage,
 * the start settings; the start point xstart over the working columns.
 * Output: d = P(xstart), use_tevra, lbt_constraint, f, g (working columns,
 * the caller's order), userx/userg when need_userx, gtot for a quadratic,
 * lambda the start projection's multipliers (caller's row order, scaled
 * rows), the projection solver's kept state in hvcom.  The caller's x is
 * not written: the evaluation reads d itself when there is no user copy. */
int tevra_start_projection(TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    const KVRint ncol = Com->ncol;

    /* Rows without a remaining column are constants. */
    if (Com->Aexists && (ncol == 0 || (Com->use_holvik && Com->size == 0))) {
        const int status = constant_rows(Com);
        if (status != -1) return status;
    }

    /* Step 9: d = P(x), with the projection solver's state built and kept
     * even when the start point is feasible. */
    HVparm *P = Com->holvikparm;
    if (Com->use_holvik) P->check_if_y_feas = 2;
    int status = tevra_project(Com->d, Com->xstart, Com);
    if (Com->use_holvik) P->check_if_y_feas = 0;
    if (status != -1) return status;
    Com->Stats->use_tevra = TRUE;
    if (Com->use_holvik &&
        (Com->hvcom == nullptr || Com->hvcom->Prob == nullptr || Com->hvcom->Work == nullptr))
        kvr_error(-1, __FILE__, __LINE__, "start projection kept no internal problem");

    /* Step 10: the state of the knapsack row. */
    if (Com->use_lombret) {
        if (Com->lbt_bl == Com->lbt_bu)
            Com->lbt_constraint = 2;
        else if (Com->lbt_lambda > 0.0)
            Com->lbt_constraint = -1;
        else if (Com->lbt_lambda == 0.0)
            Com->lbt_constraint = 0;
        else
            Com->lbt_constraint = 1;
    }

    /* Step 11: value and gradient at d. */
    double *x = Com->x;
    if (Com->fixed)
        tevra_convert_to_user(Com->userx, Com->d, Com->colperm, ncol);
    else if (Com->need_userx)
        kvr_copyx(Com->userx, Com->d, ncol);
    else
        Com->x = Com->d; /* the adoption copies d into x */
    double alpha = 0.0;
    tevra_evaluate(0.0, &alpha, Com, "fg");
    Com->x = x;
    if (Parm->PrintLevel > 0)
        std::printf("starting function value: %25.15e\n", Com->f);
    if (!tevra_finite(Com->f)) return TEVRA_START_NOT_FINITE;
    gather_start_gradient(Com);
    return -1;
}

/* ======================================================================== */
/* Adoption of the projection solver's internal problem                     */
/* ======================================================================== */

/* See tevra_internal.h.  col_start is allocated before anything changes, so
 * that its failure leaves the run as the start projection left it (x as
 * the caller gave it, lambda in the caller's row order). */
int tevra_adopt(TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    const int phases = Parm->GradProjOnly == FALSE; /* the active-set phases run */
    const KVRint ncol = Com->ncol, ucol = Com->ucol;

    if (Com->use_holvik) {
        HVcom *I = Com->hvcom;
        HVprob *Prob = I->Prob;
        HVwork *W = I->Work;
        HVparm *P = Com->holvikparm;
        const int chol = P->cholmod == TRUE;
        if (chol && (Prob->colperm == nullptr || Prob->rowperm == nullptr))
            kvr_error(-1, __FILE__, __LINE__, "CHOLMOD build without its orders");
        if (phases) {
            int status = KVR_OK;
            Com->Copy.col_start =
                (KVRint *)kvr_malloc(&status, W->blks + 1, sizeof(KVRint));
            if (status != KVR_OK) return TEVRA_OUT_OF_MEMORY;
        }

        /* Later projections work in the internal order and hot-start:
         * with CHOLMOD from a solve with the kept factor, which every
         * projection leaves current; without it from the last
         * multipliers. */
        P->permute = 0;
        P->check_if_y_feas = 0;
        if (chol) {
            P->start_guess = 2;
            P->getfactor = 1;
            to_internal_order(Com, Prob, W);
        } else {
            P->start_guess = 3;
            P->getfactor = 0;
            kvr_copyx(Com->x, Com->d, ncol);
        }

        /* The internal problem becomes the working problem. */
        Com->Ap = Prob->Ap;
        Com->Ai = Prob->Ai;
        Com->Ax = Prob->Ax;
        copy_internal_problem(Com, Prob);
        if (phases) fill_copy(Com, Prob, W);

        /* User column of each working column, in the internal order. */
        if (chol) {
            const KVRint *p = Prob->colperm;
            if (Com->fixed) {
                for (KVRint j = 0; j < ncol; j++) Com->colperm[j] = Com->temp_ifree[p[j]];
            } else {
                kvr_copyi(Com->colperm, p, ncol);
            }
            if (phases) {
                kvr_initi(Com->invperm, -1, ucol);
                for (KVRint j = 0; j < ncol; j++) Com->invperm[Com->colperm[j]] = j;
            }
        }
        /* without CHOLMOD the column list stays in colperm (fixed) */
    } else {
        kvr_copyx(Com->x, Com->d, ncol);
        /* with fixed variables colperm holds the column list already */
        if (phases) {
            if (Com->loExists && Com->copylo != Com->lo) kvr_copyx(Com->copylo, Com->lo, ncol);
            if (Com->hiExists && Com->copyhi != Com->hi) kvr_copyx(Com->copyhi, Com->hi, ncol);
        }
    }

    /* Step 13. */
    kvr_free(Com->temp_ifree);
    Com->temp_ifree = nullptr;
    if (Com->use_holvik) {
        Com->holvikparm->use_prior_data = 1;
        Com->initial_projection = 1;
    }
    Com->testtol = Com->grad_tol;
    return -1;
}

/* ======================================================================== */
/* Phase loop                                                               */
/* ======================================================================== */

/* See tevra_internal.h.  The full wrap-up that follows brings x and the
 * multipliers to the caller's columns and units. */
int tevra_phase_loop(TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    int status = TEVRA_GRAD_PROJ;
    if (!Com->Bounds && !Com->Aexists && Parm->GradProjOnly == FALSE) {
        status = TEVRA_CG;
        Com->bbk = -1.0;
        Com->testtol = Com->grad_tol;
    }
    while (status < 0) {
        if (status == TEVRA_GRAD_PROJ) {
            status = tevra_grad_proj(Com);
        } else if (status == TEVRA_ACTIVE_GP) {
            status = tevra_activeGP(Com);
        } else {
            /* The conjugate-gradient phase in the face. */
            CGdata *cg = Com->tevradata->cgdata;
            Com->cgparm->grad_tol = Com->testtol;
            cg->x = Com->x;
            cg->n = Com->nf;
            cg->Work = Com->cgwork;
            Com->Stats->use_cg = TRUE;
            Com->use_cg = TRUE;
            status = tevra_zembrol(cg, Com);
        }
    }
    return status;
}
