/* ========================================================================== */
/* tevra_storage.cpp: the working storage of the general path: overrides of   */
/* the other solvers' parameters, column maps, the two working arrays, the    */
/* working record settings, the hand-over to the projection solver and the    */
/* start projection's settings.                                               */
/* ========================================================================== */

#include <cstdint>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* Carves consecutive arrays out of one double and one int block.  A first
 * pass without blocks only counts (every array it hands out is none); the
 * second pass hands out the same arrays at the same offsets.  A request for
 * no entries hands out none. */
struct Carver {
    double *dbase = nullptr;
    KVRint *ibase = nullptr;
    int64_t nd = 0, ni = 0;
    double *d(int64_t n)
    {
        if (n <= 0) return nullptr;
        double *p = (dbase != nullptr) ? dbase + nd : nullptr;
        nd += n;
        return p;
    }
    KVRint *i(int64_t n)
    {
        if (n <= 0) return nullptr;
        KVRint *p = (ibase != nullptr) ? ibase + ni : nullptr;
        ni += n;
        return p;
    }
};

/* Size of the conjugate-gradient phase's region (without the boundary
 * expansion work, which follows it). */
int64_t cg_region(const TEVRAcom *Com)
{
    const CGparm *cg = Com->cgparm;
    const int64_t n = Com->ncol, m = Com->nrow, mem = cg->LBFGSmemory;
    int64_t s = 0;
    if (Com->use_penalty) s += n;
    if (Com->Aexists) s += 3 * n;
    if (cg->LBFGS > 0) s += 2 * (n + 1) * mem;
    if (cg->LBFGS == 3) s += (3 * mem + 9) * mem + (mem + 2) * n + 5;
    if (Com->tevraparm->use_QR) s += m + n * (m + n);
    return s;
}

/* Hand out every array of the run in the order of the layout.  Items whose
 * condition fails get none, or the caller's array where the run reads the
 * caller's data directly. */
void carve(TEVRAcom *Com, Carver &C)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    const int64_t n = Com->ncol, u = Com->ucol, m = Com->nrow, ni = Com->ni,
                  size = Com->size, nsingni = Com->ni + Com->nsing;
    const int LP = Com->LP, PROJ = Com->PROJ, GPO = Parm->GradProjOnly;
    const int holvik = Com->use_holvik, lbt = Com->use_lombret;
    const int rows = Com->Aexists, fixed = Com->fixed, Bounds = Com->Bounds;
    const int phases = !GPO && !LP; /* the active-set and CG phases run */

    /* ---------------------------------------------------------- doubles */
    /* 1 to 3: direction, the point and gradient in user columns, the point
     * handed to the projection solver in a projected step. */
    Com->d = C.d(n);
    Com->userx = Com->userg = nullptr;
    /* A linear program always has them: its path projects -c from userg
     * and writes its solution in the caller's columns into userx. */
    if (Com->need_userx || LP) {
        Com->userx = C.d(u);
        Com->userg = C.d(u);
    }
    Com->step_g = holvik ? C.d(n) : nullptr;

    /* 4: linear program: cost, column scales, offsets and singleton data;
     * otherwise the trial point, its gradient, the gradient and the
     * remembered function values. */
    Com->c = Com->ColScale = Com->offset = nullptr;
    Com->sx = Com->sc = Com->slo = Com->shi = nullptr;
    Com->singlo = Com->singhi = Com->singc = nullptr;
    Com->xnew = Com->gnew = Com->g = Com->fmem = nullptr;
    if (LP) {
        Com->c = C.d(n);
        Com->ColScale = C.d(n);
        Com->offset = C.d(n);
        /* the path's point, so that the caller's x stays as it was until
         * the end processing has the solution */
        Com->x = C.d(n);
        if (Com->nsing > 0) {
            Com->sx = C.d(nsingni);
            Com->sc = C.d(nsingni);
            Com->slo = C.d(nsingni);
            Com->shi = C.d(nsingni);
            Com->singlo = C.d(nsingni);
            Com->singhi = C.d(nsingni);
            Com->singc = C.d(nsingni);
        }
    } else {
        Com->xnew = C.d(n);
        Com->gnew = C.d(n);
        Com->g = C.d(n);
        Com->fmem = C.d(tevra_memory_size(Parm));
    }

    /* 5: the knapsack row and the knapsack solver's work. */
    Com->lbtxwork = Com->lbt_a = Com->lbt_acopy = Com->lbt_auser = nullptr;
    Com->lbt_xold = Com->lbt_dx = nullptr;
    if (lbt) {
        Com->lbtxwork = C.d(3 * n);
        Com->lbt_a = C.d(n);
        if (Bounds && !GPO) {
            Com->lbt_acopy = C.d(n);
            if (Com->use_restoration) {
                Com->lbt_xold = C.d(n);
                Com->lbt_dx = C.d(n);
            }
        }
        Com->lbt_auser = fixed ? C.d(u) : Com->lbt_acopy;
    }

    /* 6: the multipliers when the handle has none. */
    Com->lambda = (Data->lambda != nullptr) ? Data->lambda : C.d(m);

    /* 7: working bounds, sides and entries, or the caller's.  Beyond the
     * cases listed for them, every run of the projection solver outside
     * the projection class gets its own bounds (the phase loop copies the
     * projection solver's permuted bounds into them), and scaled rows
     * always get their own sides and values (the caller's are never
     * scaled in place). */
    Com->lo = Com->loExists ? Data->lo : nullptr;
    Com->hi = Com->hiExists ? Data->hi : nullptr;
    Com->b = nullptr;
    Com->bl = Com->user_bl;
    Com->bu = Com->user_bu;
    Com->Ax = Com->user_Ax;
    Com->row_sides = FALSE;
    if (fixed || LP || Com->ActiveSetGeneralA || (Bounds && !GPO && !PROJ)) {
        if (Com->loExists) Com->lo = C.d(n);
        if (Com->hiExists) Com->hi = C.d(n);
        if (holvik) {
            Com->b = C.d(m);
            Com->bl = C.d(m + 1);
            Com->bu = C.d(m + 1);
            Com->Ax = C.d(size);
            Com->row_sides = TRUE;
        }
    } else if (holvik) {
        if (!PROJ) {
            if (Com->loExists) Com->lo = C.d(n);
            if (Com->hiExists) Com->hi = C.d(n);
            Com->b = C.d(m);
        }
        if (Com->ScaleRows) {
            Com->bl = C.d(m + 1);
            Com->bu = C.d(m + 1);
            Com->Ax = C.d(size);
            Com->row_sides = TRUE;
        } else if (!PROJ) {
            Com->bl = C.d(ni + 1);
            Com->bu = C.d(ni + 1);
        }
    }

    /* 8: penalty terms and the conjugate-gradient phase's region, with the
     * boundary expansion work at its end when there are no rows. */
    Com->lambda_pen = Com->gpen = Com->cgwork = Com->cgexpand = nullptr;
    if (phases) {
        if (Com->use_penalty) {
            Com->lambda_pen = C.d(m);
            Com->gpen = C.d(n);
        }
        const int64_t region = cg_region(Com);
        const int64_t expand = rows ? 0 : (Com->QP ? 3 * n + u : n);
        Com->cgwork = C.d(region + expand);
        if (!rows && Com->cgwork != nullptr) Com->cgexpand = Com->cgwork + region;
    }

    /* 9: pristine bounds, inactive-row values, the copy of the projection
     * solver's internal problem, and the row scales. */
    Com->copylo = Com->lo;
    Com->copyhi = Com->hi;
    Com->Axk = Com->Adk = nullptr;
    TEVRAcopy *Copy = &Com->Copy;
    Copy->b = Copy->bl = Copy->bu = Copy->ATx = Copy->Ax = nullptr;
    if (rows && phases) {
        if (Com->loExists) Com->copylo = C.d(n);
        if (Com->hiExists) Com->copyhi = C.d(n);
        if (ni > 0) {
            Com->Axk = C.d(ni + 1);
            Com->Adk = C.d(ni + 1);
        }
        if (holvik) {
            Copy->b = C.d(m);
            Copy->bl = C.d(ni + 1);
            Copy->bu = C.d(ni + 1);
            Copy->ATx = C.d(size);
            Copy->Ax = C.d(size);
        }
    }
    Com->RowScale = (rows && Com->ScaleRows) ? C.d(m) : nullptr;
    if (!rows && phases) {
        if (Com->loExists) Com->copylo = C.d(n);
        if (Com->hiExists) Com->copyhi = C.d(n);
    }

    /* 10: the quadratic's product and gradient in user columns. */
    Com->Qd = Com->gtot = nullptr;
    if (Com->QP) {
        Com->Qd = C.d(u);
        Com->gtot = C.d(u);
    }
    /* The point to project over the kept columns (the caller's y stays as
     * it was). */
    Com->yfree = (PROJ && fixed) ? C.d(n) : nullptr;

    /* ------------------------------------------------------------- ints */
    /* 1: singleton records and groups (every linear program). */
    Com->si = Com->sj = Com->singperm = Com->row_sing = nullptr;
    if (LP) {
        Com->si = C.i(nsingni);
        Com->sj = C.i(nsingni);
        Com->singperm = C.i(nsingni);
        Com->row_sing = C.i(m + 1);
    }
    /* 2: the knapsack solver's work. */
    Com->lbtiwork = lbt ? C.i(4 * n + 2) : nullptr;
    /* 3: the working matrix's pattern, or the caller's. */
    Com->Ap = Com->user_Ap;
    Com->Ai = Com->user_Ai;
    if ((holvik && fixed) || Com->ActiveSetGeneralA) {
        Com->Ap = C.i(n + 1);
        Com->Ai = C.i(size);
    }
    /* 4: user column of each working column. */
    Com->colperm =
        ((fixed || (holvik && Com->holvikparm->cholmod)) && !LP) ? C.i(n) : nullptr;
    /* 5: the active-set phases' index sets and the copy's pattern. */
    Com->ifree = Com->bound_cols = Com->bound_rows = nullptr;
    Com->row_to_ineq = Com->invperm = nullptr;
    Copy->ineq_row = Copy->sol_to_blk = Copy->ATp = nullptr;
    Copy->Ap = Copy->ATi = Copy->Ai = nullptr;
    if (phases) {
        if (Bounds) {
            Com->ifree = C.i(n);
            Com->bound_cols = C.i(n);
        }
        Com->bound_rows = C.i(ni);
        if (holvik) {
            Copy->ineq_row = C.i(ni + 2);
            Copy->sol_to_blk = C.i(ni + 2);
            Copy->ATp = C.i(m + 1);
            Com->row_to_ineq = C.i(m);
            Com->invperm = C.i(u);
            Copy->Ap = C.i(n + 1);
            Copy->ATi = C.i(size);
            Copy->Ai = C.i(size);
        }
    }
}

} // namespace

/* ======================================================================== */
/* Overrides and column maps                                                */
/* ======================================================================== */

/* Overrides of the other solvers' parameters for the run (each group was
 * saved by the entry, and every exit writes it back).
 *   minimizer (phases run): the handle's callbacks, no cost or Hessian,
 *     silent; use_penalty of the run.
 *   knapsack solver (one row): silent, d_is_one, return_data, the working
 *     bound flags; also the row in use (Aexists), no zero diagonal
 *     (d_is_zero, which with d_is_one is status 307) and no reuse of an
 *     earlier problem's data on the first projection (use_prior_data).
 *   projection solver (two or more rows): silent, the working bound flags,
 *     check_if_y_feas 1; also the caller's order (permute) for the start
 *     projection and the projection class, not the linear-programming
 *     path's conventions (LP), and for the projection class no hot start
 *     from a state of an earlier problem (use_prior_data).
 * Returns 0, or 13 when the projection solver may not use CHOLMOD, the
 * class is no linear program and GradProjOnly is FALSE. */
int tevra_override_parms(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    if (Parm->GradProjOnly == FALSE && !Com->LP) {
        CGdata *cg = Data->cgdata;
        cg->value = Data->value;
        cg->grad = Data->grad;
        cg->valgrad = Data->valgrad;
        cg->c = nullptr;
        cg->hprod = nullptr;
        cg->hess = nullptr;
        tevra_save_cg_parms(Com);
        CGparm *cgparm = Com->cgparm;
        cgparm->PrintStatus = FALSE;
        cgparm->PrintStat = FALSE;
        cgparm->PrintParm = FALSE;
        if (Parm->PrintParm == TRUE) cg_print_parm(cg);
    }
    Com->use_penalty = Com->Aexists ? Parm->use_penalty : FALSE;
    Com->penalty = Parm->penalty;
    if (Com->Aexists && Com->use_lombret) {
        LBTparm *P = Com->lbtparm;
        P->PrintStatus = FALSE;
        P->d_is_one = TRUE;
        P->d_is_zero = FALSE;
        P->Aexists = TRUE;
        P->return_data = TRUE;
        P->use_prior_data = FALSE;
        P->loExists = Com->loExists;
        P->hiExists = Com->hiExists;
        if (Parm->PrintParm) lombret_print_parm(Data->lbtdata);
    }
    if (Com->Aexists && Com->use_holvik) {
        HVparm *P = Com->holvikparm;
        P->PrintStatus = FALSE;
        P->loExists = Com->loExists;
        P->hiExists = Com->hiExists;
        P->check_if_y_feas = 1;
        P->permute = TRUE;
        P->LP = FALSE;
        if (Com->PROJ) P->use_prior_data = FALSE;
        if (P->cholmod == FALSE && !Com->LP && Parm->GradProjOnly == FALSE)
            return TEVRA_NEEDS_CHOLMOD;
        if (Parm->PrintParm) holvik_print_parm(Data->hvdata);
    }
    return TEVRA_OK;
}

/* How working columns map to user columns: order_with_ifree (bounds and
 * the active-set phases), order_with_colperm (fixed variables removed, or
 * the projection solver reorders through CHOLMOD), need_userx; and the flag
 * ActiveSetGeneralA. */
void tevra_column_maps(TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    Com->order_with_ifree = Com->Bounds && Parm->GradProjOnly == FALSE;
    Com->order_with_colperm =
        Com->fixed || (Com->use_holvik && Com->holvikparm->cholmod == TRUE);
    Com->need_userx = Com->order_with_ifree || Com->order_with_colperm;
    if (Parm->PrintLevel) {
        std::printf("order with ifree: ");
        kvr_print_TF(Com->order_with_ifree);
        std::printf("order with colperm: ");
        kvr_print_TF(Com->order_with_colperm);
    }
    Com->ActiveSetGeneralA = Com->Aexists && !Com->PROJ && !Com->LP &&
                             Parm->GradProjOnly == FALSE && Com->Bounds;
}

/* ======================================================================== */
/* Working arrays                                                           */
/* ======================================================================== */

/* Lay out the run's arrays in the two working arrays (see carve for the
 * order): the caller's xWork and iWork when given (tevra trusts their
 * size), else one allocation each, recorded in work and iwork.  Output:
 * every array member of the working record, wsize and iwsize.  Returns 0,
 * or 10 when an allocation fails or a size exceeds the index range (nothing
 * then stays allocated but what the wrap-up frees). */
int tevra_layout(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    Carver count;
    carve(Com, count);
    const int64_t big = std::numeric_limits<KVRint>::max();
    if (count.nd > big || count.ni > big) return TEVRA_OUT_OF_MEMORY;
    Com->wsize = (KVRint)count.nd;
    Com->iwsize = (KVRint)count.ni;
    int status = KVR_OK;
    Carver C;
    C.dbase = Data->xWork;
    C.ibase = Data->iWork;
    if (C.dbase == nullptr)
        C.dbase = Com->work =
            (double *)kvr_malloc(&status, Com->wsize, sizeof(double));
    if (C.ibase == nullptr)
        C.ibase = Com->iwork =
            (KVRint *)kvr_malloc(&status, Com->iwsize, sizeof(KVRint));
    if (status != KVR_OK) return TEVRA_OUT_OF_MEMORY;
    carve(Com, C);
    return TEVRA_OK;
}

/* ======================================================================== */
/* Working record, hand-over, start settings                                */
/* ======================================================================== */

/* Settings of the working record from the parameters, the handle and the
 * presolve. */
void tevra_record_settings(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    Com->grad_tol = Com->LP ? Parm->LPgrad_tol : Parm->grad_tol;
    Com->value = Data->value;
    Com->grad = Data->grad;
    Com->valgrad = Data->valgrad;
    Com->hprod = Data->hprod;
    Com->hess = Data->hess;
    Com->Hp = Data->Hp;
    Com->Hi = Data->Hi;
    Com->Hx = Data->Hx;
    Com->GPtol = Parm->GPtol;
    Com->userc = Data->c;
    Com->switchfactor = Parm->switchfactor;
    Com->approxstep = Parm->approxstep;
    Com->nf = Com->ncol;
    Com->nr = Com->nc = 0;
    Com->location = TEVRA_START;
    Com->unitstep = 0;
    Com->first = 1;
    Com->flagAG = 0;
    Com->factor_ok = 0;
    Com->Egp = Com->E1 = Com->E = Com->fnew = INF;
    Com->Hess.x = Com->need_userx ? Com->userx : Com->x;
}

/* Hand the reduced problem to the projection solver's record: tolerance
 * GPtol, the multipliers, dimensions, inequality count, matrix, bounds and
 * sides (working copies where the presolve made them, one per row; the
 * caller's where it made none or only the phases' inequality sides).  The
 * point, x and y, is set by each projection. */
void tevra_handover(TEVRAcom *Com)
{
    if (!Com->use_holvik) return;
    HVdata *hv = Com->tevradata->hvdata;
    Com->holvikparm->grad_tol = Com->GPtol;
    hv->lambda = Com->lambda;
    hv->nrow = Com->nrow;
    hv->ncol = Com->ncol;
    hv->ni = Com->ni;
    hv->nsing = 0; /* linear program: the singleton groups */
    hv->row_sing = nullptr;
    hv->singlo = hv->singhi = hv->singc = nullptr;
    hv->Ap = Com->Ap;
    hv->Ai = Com->Ai;
    hv->Ax = Com->Ax;
    hv->lo = Com->lo;
    hv->hi = Com->hi;
    hv->bl = Com->row_sides ? Com->bl : Com->user_bl;
    hv->bu = Com->row_sides ? Com->bu : Com->user_bu;
}

/* Settings of the start projection: the order array, the first-projection
 * flag and, outside the projection class, the projection solver's switches
 * that keep its state for the hot starts of the phase loop. */
void tevra_start_settings(TEVRAcom *Com)
{
    if (Com->order_with_ifree == 1)
        Com->order = Com->ifree;
    else if (Com->order_with_colperm == 1)
        Com->order = Com->colperm;
    else
        Com->order = nullptr;
    Com->initial_projection = 1;
    if (Com->use_holvik && !Com->PROJ) {
        HVparm *P = Com->holvikparm;
        P->getfactor = 0;
        P->return_data = 1;
        P->use_prior_data = 0;
    }
    if (Com->tevraparm->PrintLevel > 0)
        std::printf("Project starting point on polyhedron\n");
}
