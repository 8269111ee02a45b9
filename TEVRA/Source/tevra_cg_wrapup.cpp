/* ========================================================================== */
/* tevra_cg_wrapup.cpp: the end of a conjugate-gradient phase: its statistics */
/* and, when a step reached the boundary of the face, the blocking constraint */
/* made active in the working problem and in the kept factor by modification. */
/* ========================================================================== */
/*
 * The face shrinks by one constraint:
 *   - a free variable that reached a bound leaves at that bound: its column
 *     leaves A_F, so the factor of A_F A_F' + beta I loses the rank-one term
 *     a_j a_j' (a downdate), and the column leaves the matrix;
 *   - an inactive inequality row that was reached becomes an equality at
 *     that side: the factor gains the row (a row addition) and the row joins
 *     the active list and the active-first layout of every column it enters.
 * Both keep the projection solver's kept state a consistent hot start for
 * the next phase; a failed downdate marks the factor out of date (fac = 0)
 * and sends the run to the active-set gradient projection, whose next
 * projection refactors.
 */

#include <cstdio>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

/* Column j of the projection solver's matrix leaves the working problem at
 * the value xj: the factor downdate, the sides, the matrix by columns and
 * by rows, the block starts.  Returns 1, or 0 when the downdate failed. */
int delete_column(TEVRAcom *Com, KVRint j, double xj)
{
    HVcom *I = Com->hvcom;
    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    const KVRint ncol = Prob->ncol;
    KVRint *Ap = Prob->Ap, *Anz = Prob->Anz, *Ai = Prob->Ai;
    double *Ax = Prob->Ax;
    const int PrintLevel = Com->cgparm->PrintLevel;

    /* 1. Factor: a column without active entries is not in it. */
    int ok = 1;
    if (Anz[j] > 0) {
        W->ColmodList[ncol - 1] = j;
        W->ColmodFlag[j] = ncol - 1;
        W->ncoldel = 1;
        W->Annz -= Anz[j];
        I->Parm = Com->holvikparm;
        ok = holvik_modcol(I, 0, 0, -1, nullptr, &Ap[j], &Anz[j], nullptr, nullptr, 1);
        if (ok == 0) {
            if (PrintLevel != 0)
                std::printf("CG: failure in update of factorization after deleting a column\n");
            W->fac = 0;
        }
    }

    /* 2. Sides: the column's value moves into every row it enters. */
    if (xj != 0.0) tevra_column_to_sides(Com, Ap[j], Ap[j + 1], xj);

    /* 3. The matrix by columns: later columns move down by one. */
    const KVRint len = Ap[j + 1] - Ap[j];
    for (KVRint p = Ap[j + 1]; p < Ap[ncol]; p++) {
        Ai[p - len] = Ai[p];
        Ax[p - len] = Ax[p];
    }
    for (KVRint c = j; c < ncol - 1; c++) {
        Ap[c + 1] = Ap[c + 2] - len;
        Anz[c] = Anz[c + 1];
        W->ib[c] = W->ib[c + 1];
    }
    if (W->col_start != nullptr)
        for (KVRint b = 0; b <= W->blks; b++)
            if (W->col_start[b] > j) W->col_start[b]--;

    /* 4. The column counts and the matrix by rows: column j leaves, the
     * later ones move down by one. */
    KVRint *colmap = W->arrayi;
    for (KVRint c = 0; c < ncol; c++) colmap[c] = (c < j) ? c : c - 1;
    colmap[j] = -1;
    tevra_renumber_columns(I, ncol - 1, colmap);
    return ok;
}

/* Inequality k (1-based) of the projection solver's problem becomes an
 * equality at its lower (lower TRUE) or upper side: the sides, the active
 * list, the active-first layout of its columns, the factor row addition,
 * and the inequality list without it.  Returns 1, or 0 when the factor
 * update failed. */
int add_row(TEVRAcom *Com, KVRint k, bool lower)
{
    HVcom *I = Com->hvcom;
    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    const KVRint nrow = Prob->nrow, ni = Prob->ni;
    const KVRint row = Prob->ineq_row[k];
    KVRint *ir = W->ir, *RU = W->RLinkUp, *RD = W->RLinkDn;
    const int PrintLevel = Com->cgparm->PrintLevel;

    if (lower) {
        Com->b[row] = Com->bl[k];
        Com->bound_rows[Com->nr] = ~row;
    } else {
        Com->b[row] = Com->bu[k];
        Com->bound_rows[Com->nr] = row + 1;
    }

    /* 1. The row is active and pending addition. */
    const KVRint cnt = W->ATp[row + 1] - W->ATp[row];
    W->nactive++;
    W->ATnz += cnt;
    W->Annz += cnt;
    ir[row] = 0;
    W->RowmodList[nrow - 1] = row;
    W->RowmodFlag[row] = nrow - 1;
    W->nrowadd = 1;

    /* 2. The active list stays in increasing row order. */
    KVRint prev = nrow, next = RU[nrow];
    while (next < nrow && next < row) {
        prev = next;
        next = RU[next];
    }
    RU[prev] = row;
    RU[row] = next;
    RD[next] = row;
    RD[row] = prev;

    /* 3. In each column the row's entry joins the sorted active part. */
    KVRint *Ap = Prob->Ap, *Anz = Prob->Anz, *Ai = Prob->Ai;
    double *Ax = Prob->Ax;
    for (KVRint q = W->ATp[row]; q < W->ATp[row + 1]; q++) {
        const KVRint c = W->ATi[q];
        const KVRint first = Ap[c] + Anz[c];
        KVRint p = first;
        while (p < Ap[c + 1] && Ai[p] != row) p++;
        if (p == Ap[c + 1])
            kvr_error(-1, __FILE__, __LINE__, "row entry not among the inactive entries");
        double v = Ax[p];
        Ai[p] = Ai[first];
        Ax[p] = Ax[first];
        p = first;
        while (p > Ap[c] && Ai[p - 1] > row) {
            Ai[p] = Ai[p - 1];
            Ax[p] = Ax[p - 1];
            p--;
        }
        Ai[p] = row;
        Ax[p] = v;
        Anz[c]++;
    }

    /* 4. The factor gains the row. */
    I->Parm = Com->holvikparm;
    const int ok = holvik_modrow(I, 0, 1, 0, 1, nullptr, nullptr, nullptr, nullptr);
    if (ok == 0) {
        if (PrintLevel != 0)
            std::printf("CG: failure in update of factorization after adding a row\n");
        W->fac = 0;
    }

    /* 5. Inequality k leaves the list; the others are renumbered (every
     * inequality is inactive here, code ni + its number). */
    KVRint *ineq_row = Prob->ineq_row, *sol_to_blk = W->sol_to_blk;
    for (KVRint q = 1; q < k; q++) ir[ineq_row[q]] -= 1;
    for (KVRint q = k + 1; q <= ni; q++) {
        Com->bl[q - 1] = Com->bl[q];
        Com->bu[q - 1] = Com->bu[q];
        sol_to_blk[q - 1] = sol_to_blk[q];
        ineq_row[q - 1] = ineq_row[q];
        ir[ineq_row[q - 1]] -= 2;
    }
    ineq_row[ni] = nrow;
    sol_to_blk[ni] = W->blks;
    Prob->ni = ni - 1;
    Com->nr++;
    return ok;
}

/* Free variable j leaves the working problem at its bound. */
int leave_bound(TEVRAcom *Com, bool lower, KVRint j)
{
    const KVRint k = Com->ifree[j];
    const double xj = lower ? Com->lo[j] : Com->hi[j];
    Com->userx[k] = xj;
    Com->bound_cols[Com->nc] = lower ? ~k : k;
    const bool knapsack = Com->use_lombret != 0;
    if (knapsack) {
        const double a = Com->lbt_a[j];
        Com->lbt_a2 -= a * a;
        Com->lbt_bl -= a * xj;
        Com->lbt_bu -= a * xj;
    }
    Com->nc++;

    /* The free variables after j move down by one. */
    const KVRint nf = Com->nf;
    for (KVRint q = j; q < nf - 1; q++)
        tevra_move_free(Com, q, q + 1, knapsack ? Com->lbt_a : nullptr);
    Com->nf = nf - 1;
    if (knapsack) tevra_knapsack_a2(Com, false);
    if (Com->cgparm->PrintLevel > 0)
        std::printf("cg wrapup nc: %ld nf: %ld\n", (long)Com->nc, (long)Com->nf);
    return (Com->use_holvik && Com->Aexists) ? delete_column(Com, j, xj) : 1;
}

} // namespace

/* End of a conjugate-gradient phase.
 * Input: status (the phase's), the records; for -9 the blocking
 * constraint in maxbndindex / maxconindex with the steps maxbndstep,
 * maxconstep, maxstep (a bound leaves when maxconstep > maxstep, else the
 * row joins).
 * Output: CGstat status, f, err; TEVRAcom f without the penalty term; for
 * -9 the working problem one constraint smaller (nf, x, g, lo, hi, ifree,
 * the knapsack row, nc, bound_cols, userx of the variable, or nr,
 * bound_rows and the inequality list), the projection solver's matrix,
 * lists and factor changed by modification (fac = 0 when that failed),
 * and the switching factor and tolerance decayed.
 * Returns status unless it is -9; for -9 TEVRA_ACTIVE_GP (-7) when
 * use_activeGP is TRUE or the factor update failed, else TEVRA_CG (-9). */
int tevra_cg_wrapup(int status, TEVRAcom *Com, CGcom *cg)
{
    CGstat *Stat = Com->cgstat;
    const CGparm *cgparm = Com->cgparm;
    const int PrintLevel = cgparm->PrintLevel;

    /* 1, 2. Statistics; the objective without the penalty term. */
    Stat->status = status;
    Stat->f = cg->f;
    if (cgparm->PrintStatus) {
        cg_print_status(Com->tevradata->cgdata);
        std::printf("\n");
    }
    if (cgparm->PrintStat) cg_print_stat(Com->tevradata->cgdata);
    Stat->err = Com->e;
    if (cg->QuadCost == 0 && Com->use_penalty == 1) Com->f = Com->f_orig;

    /* 3. Only a step to the boundary changes the face. */
    if (status != TEVRA_CG) return status;

    const bool holvik = Com->use_holvik && Com->Aexists;
    if (PrintLevel > 0) {
        std::printf("step: %e", Com->maxstep);
        if (Com->Bounds && Com->maxbndindex != 0) {
            const KVRint k = Com->maxbndindex;
            const KVRint j = (k < 0) ? -(k + 1) : k - 1;
            std::printf(" maxbndstep: %e maxbndindex: %ld ucol: %ld", Com->maxbndstep,
                        (long)k, (long)Com->ifree[j]);
        }
        if (Com->Aexists && Com->maxconindex != 0) {
            if (holvik) {
                const KVRint k = Com->maxconindex;
                std::printf(" maxconstep: %e maxconindex: %ld row: %ld", Com->maxconstep,
                            (long)k, (long)Com->hvcom->Prob->ineq_row[(k < 0) ? -k : k]);
            } else {
                std::printf(" maxconstep: %e maxconindex: %ld row: 0", Com->maxconstep,
                            (long)Com->maxconindex);
            }
        }
        std::printf("\n");
    }

    /* 5. The constraint that blocked strictly first; a tie goes to the
     * row. */
    int downdate_ok = 1;
    if (Com->maxconstep > Com->maxstep) {
        const KVRint k = Com->maxbndindex;
        if (!Com->Bounds || k == 0)
            kvr_error(-1, __FILE__, __LINE__, "boundary step without a blocking bound");
        downdate_ok = (k < 0) ? leave_bound(Com, true, -(k + 1)) : leave_bound(Com, false, k - 1);
    } else {
        const KVRint k = Com->maxconindex;
        if (!Com->Aexists || k == 0)
            kvr_error(-1, __FILE__, __LINE__, "boundary step without a blocking row");
        if (Com->use_lombret) {
            Com->lbt_constraint = (int)k;
            Com->bound_rows[0] = k;
            if (k < 0)
                Com->lbt_bu = Com->lbt_bl;
            else
                Com->lbt_bl = Com->lbt_bu;
            Com->nr = 1;
        } else {
            downdate_ok = add_row(Com, (k < 0) ? -k : k, k < 0);
        }
    }

    /* Switching decay, unless the step was blocked at once. */
    const TEVRAparm *Parm = Com->tevraparm;
    const double sf = Com->switchfactor;
    if (sf > Parm->switchlower && Com->maxstep > 0.0) {
        const double t = sf * Parm->switchdecay;
        if (Parm->switchlower > t) {
            Com->testtol *= Parm->switchlower / sf;
            Com->switchfactor = Parm->switchlower;
        } else {
            Com->switchfactor = t;
            Com->testtol *= Parm->switchdecay;
        }
        if (Com->testtol < Com->grad_tol) Com->testtol = Com->grad_tol;
    }
    return (Parm->use_activeGP == 1 || downdate_ok == 0) ? TEVRA_ACTIVE_GP : TEVRA_CG;
}
