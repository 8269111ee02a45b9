/* ========================================================================== */
/* tevra_compress.cpp: compression of the working problem to the face of the  */
/* active constraints (variables at a bound leave, active inequalities become */
/* equalities) and its restoration when gradient projection takes over.       */
/* ========================================================================== */
/*
 * With the projection solver as projector the compression edits its kept
 * internal problem (HVprob) and working state (HVwork) in place, so that
 * every later projection is a hot start of the same kept factor:
 *   - a column at a bound is not in A_F, so deleting it leaves the factor
 *     of A_F A_F' + beta I unchanged; its contribution moves into the sides;
 *   - an active inequality is a row of the factor already; as an equality
 *     at its active side it stays one.
 * The removed variables and rows are recorded, with their side, in
 * bound_cols (~c lower, c upper, for user column c) and bound_rows (~i
 * lower, i + 1 upper, for row i); userx receives each removed variable's
 * bound.  TEVRAcopy, copylo/copyhi and the knapsack copies hold the
 * uncompressed problem for the restoration.
 */

#include <cstdio>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

/* The columns of the projection solver's problem whose predicate leave()
 * holds are removed: kept columns move down (x, g, lo, hi, ifree, Anz, ib
 * when keep_ib, and their entries), a removed column's bound value goes to
 * userx and bound_cols and its entries into the sides (b of an equality
 * row, bl and bu of an inequality), block starts follow their columns, and
 * the matrix by rows is rebuilt without the removed columns' entries.
 * Scratch: arrayi (ncol entries) for the column map.  Returns the number of
 * columns removed (0: nothing changed). */
template <class Leave>
KVRint remove_columns(TEVRAcom *Com, Leave leave, bool keep_ib)
{
    HVprob *Prob = Com->hvcom->Prob;
    HVwork *W = Com->hvcom->Work;
    const KVRint ncol = Prob->ncol;
    KVRint *ib = W->ib;
    KVRint j0 = 0;
    while (j0 < ncol && !leave(j0)) j0++;
    if (j0 == ncol) return 0;

    /* Pending factor changes of columns name columns by their index, which
     * the compaction changes.  The projection solver leaves none when it
     * is asked for a factor (as the phases ask); should some remain, the
     * factor is marked out of date and the lists are cleared, so that the
     * next pass refactors instead of applying changes to renumbered
     * columns. */
    if (W->ncoladd + W->ncoldel > 0) {
        for (KVRint k = 0; k < W->ncoladd; k++) W->ColmodFlag[W->ColmodList[k]] = -1;
        for (KVRint k = 1; k <= W->ncoldel; k++)
            W->ColmodFlag[W->ColmodList[ncol - k]] = -1;
        W->ncoladd = W->ncoldel = 0;
        W->fac = 0;
    }

    KVRint *Ap = Prob->Ap, *Anz = Prob->Anz, *Ai = Prob->Ai;
    double *Ax = Prob->Ax;
    KVRint *colmap = W->arrayi;
    for (KVRint j = 0; j < j0; j++) colmap[j] = j;

    /* Blocks: t is the next block start the scan has to reach. */
    KVRint *cs = W->col_start;
    const KVRint blks = W->blks;
    KVRint t = 1;
    if (cs != nullptr)
        while (t <= blks && cs[t] <= j0) t++;

    KVRint cols = j0, removed = 0;
    KVRint pold = Ap[j0]; /* start of column j before the compaction */
    for (KVRint j = j0; j < ncol; j++) {
        if (cs != nullptr)
            while (t < blks && cs[t] == j) cs[t++] = cols;
        const KVRint pend = Ap[j + 1];
        if (!leave(j)) {
            tevra_move_free(Com, cols, j);
            if (keep_ib) ib[cols] = ib[j];
            Anz[cols] = Anz[j];
            KVRint q = Ap[cols];
            for (KVRint p = pold; p < pend; p++, q++) {
                Ai[q] = Ai[p];
                Ax[q] = Ax[p];
            }
            Ap[cols + 1] = q;
            colmap[j] = cols++;
        } else {
            /* At a bound: its value leaves through the sides. */
            const KVRint c = Com->ifree[j];
            const bool upper = ib[j] > 0;
            const double v = upper ? Com->hi[j] : Com->lo[j];
            Com->userx[c] = v;
            Com->bound_cols[Com->nc++] = upper ? c : ~c;
            ib[j] = 0;
            colmap[j] = -1;
            tevra_column_to_sides(Com, pold, pend, v);
            removed++;
        }
        pold = pend;
    }
    /* The block the scan ended in keeps its start; every later start (and
     * the end marker) is the new column count. */
    if (cs != nullptr)
        for (KVRint q = t; q <= blks; q++) cs[q] = cols;

    Com->nf = cols;
    tevra_renumber_columns(Com->hvcom, cols, colmap);
    return removed;
}

/* After the inequality numbering changed (every remaining inequality
 * inactive): the side lists empty with their heads at ni + 1 and ni + 2,
 * each block's first elements at the heads, and the blocks' first
 * inequalities from sol_to_blk. */
void reset_side_lists(HVcom *I)
{
    HVwork *W = I->Work;
    const KVRint K = I->Prob->ni + I->Prob->nsing;
    if (W->SLinkUp != nullptr) {
        W->SLinkUp[K + 1] = W->SLinkDn[K + 1] = K + 1;
        W->SLinkUp[K + 2] = W->SLinkDn[K + 2] = K + 2;
    }
    const KVRint blks = W->blks;
    if (W->lstart != nullptr)
        for (KVRint b = 0; b <= blks; b++) {
            W->lstart[b] = K + 1;
            W->ustart[b] = K + 2;
        }
    if (W->sol_start != nullptr && W->sol_to_blk != nullptr) {
        KVRint k = 1;
        for (KVRint b = 0; b <= blks; b++) {
            while (k <= K && W->sol_to_blk[k] < b) k++;
            W->sol_start[b] = k;
        }
        W->sol_start[blks] = K + 1;
    }
}

/* Compression with the knapsack row as projector. */
int compress_knapsack(TEVRAcom *Com, int print)
{
    bool changed = false, made_equality = false;
    /* 1. An active row becomes an equality at its active side. */
    if ((Com->lbt_constraint == -1 || Com->lbt_constraint == 1) &&
        Com->lbt_bl != Com->lbt_bu) {
        Com->nr = 1;
        Com->bound_rows[0] = Com->lbt_constraint;
        if (Com->lbt_constraint == 1)
            Com->lbt_bl = Com->lbt_bu;
        else
            Com->lbt_bu = Com->lbt_bl;
        changed = made_equality = true;
    }
    /* 2. Variables exactly at a bound leave (only with bounds). */
    double s = 0.0, a2 = 0.0;
    if (Com->Bounds) {
        const KVRint nf = Com->nf;
        double *x = Com->x, *a = Com->lbt_a;
        double *lo = Com->loExists ? Com->lo : nullptr;
        double *hi = Com->hiExists ? Com->hi : nullptr;
        KVRint *ifree = Com->ifree;
        KVRint kept = 0;
        for (KVRint j = 0; j < nf; j++) {
            const bool atlo = lo != nullptr && x[j] == lo[j];
            const bool athi = !atlo && hi != nullptr && x[j] == hi[j];
            if (atlo || athi) {
                const KVRint c = ifree[j];
                Com->userx[c] = x[j];
                Com->bound_cols[Com->nc++] = atlo ? ~c : c;
                s += a[j] * x[j];
                a2 += a[j] * a[j];
                continue;
            }
            if (kept != j) tevra_move_free(Com, kept, j, a);
            kept++;
        }
        if (kept < nf) {
            changed = true;
            Com->nf = kept;
            Com->lbt_bl -= s;
            Com->lbt_bu -= s;
            if (print) std::printf("nf: %ld nc: %ld\n", (long)Com->nf, (long)Com->nc);
        }
    }
    /* 3. |a|^2 over the free variables. */
    if (made_equality) {
        tevra_knapsack_a2(Com, true);
    } else if (changed) {
        Com->lbt_a2 -= a2;
        tevra_knapsack_a2(Com, false);
    }
    return changed ? -3 : -4;
}

/* Compression with the projection solver as projector. */
int compress_holvik(TEVRAcom *Com, int print)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    HVprob *Prob = Com->hvcom->Prob;
    HVwork *W = Com->hvcom->Work;
    const KVRint ni = Prob->ni, nrow = Prob->nrow;
    KVRint *ir = W->ir, *ineq_row = Prob->ineq_row, *sol_to_blk = W->sol_to_blk;

    /* 1. Active inequalities become equalities at their active side; the
     * others are renumbered in order. */
    KVRint newrows = 0;
    const KVRint nr0 = Com->nr;
    for (KVRint k = 1; k <= ni; k++) {
        const KVRint row = ineq_row[k];
        const KVRint code = ir[row];
        if (code <= ni) {
            if (code > 0) {
                Com->b[row] = Com->bu[k];
                Com->bound_rows[Com->nr] = row + 1;
            } else {
                Com->b[row] = Com->bl[k];
                Com->bound_rows[Com->nr] = ~row;
            }
            Com->nr++;
            ir[row] = 0;
            newrows++;
        } else if (newrows > 0) {
            const KVRint k2 = k - newrows;
            ineq_row[k2] = row;
            ir[row] -= newrows;
            Com->bl[k2] = Com->bl[k];
            Com->bu[k2] = Com->bu[k];
            sol_to_blk[k2] = sol_to_blk[k];
        }
    }
    if (newrows > 0) {
        if (print) std::printf("%ld new inequalities activated\n", (long)newrows);
        if (PrintLevel > 2) {
            std::printf("The active rows are:\n");
            for (KVRint q = nr0; q < Com->nr; q++) {
                const KVRint e = Com->bound_rows[q];
                if (e > 0)
                    std::printf("%10ld upper\n", (long)(e - 1));
                else
                    std::printf("%10ld lower\n", (long)~e);
            }
        }
        const KVRint ni2 = ni - newrows;
        sol_to_blk[ni2 + 1] = W->blks;
        Prob->ni = ni2;
        ineq_row[ni2 + 1] = nrow;
        /* every remaining inequality is inactive: code ni2 + its number */
        for (KVRint k = 1; k <= ni2; k++) ir[ineq_row[k]] -= newrows;
        reset_side_lists(Com->hvcom);
    }

    /* 2. Columns at a bound leave. */
    const KVRint nf0 = Prob->ncol;
    const KVRint *ib = W->ib;
    const KVRint removed =
        remove_columns(Com, [ib](KVRint j) { return ib[j] != 0; }, false);
    if (removed > 0 && print)
        std::printf("new bounds activated: %ld (free before: %ld after: %ld)\n",
                    (long)removed, (long)nf0, (long)Com->nf);
    return (newrows > 0 || removed > 0) ? -3 : -4;
}

/* Bounds only, entry mode: a variable at a bound whose gradient points out
 * of the box leaves. */
int compress_bounds_entry(TEVRAcom *Com, int print)
{
    const KVRint nf = Com->nf;
    double *x = Com->x, *g = Com->g;
    double *lo = Com->loExists ? Com->lo : nullptr;
    double *hi = Com->hiExists ? Com->hi : nullptr;
    KVRint *ifree = Com->ifree, kept = 0;
    for (KVRint j = 0; j < nf; j++) {
        const bool atlo = lo != nullptr && x[j] == lo[j] && g[j] >= 0.0;
        const bool athi = !atlo && hi != nullptr && x[j] == hi[j] && g[j] <= 0.0;
        if (atlo || athi) {
            const KVRint c = ifree[j];
            Com->userx[c] = atlo ? lo[j] : hi[j];
            Com->bound_cols[Com->nc++] = atlo ? ~c : c;
            continue;
        }
        if (kept != j) tevra_move_free(Com, kept, j);
        kept++;
    }
    if (print)
        std::printf("compress at top of active GP, final nc: %ld\n", (long)Com->nc);
    if (kept == nf) return -4;
    Com->nf = kept;
    return -3;
}

/* Bounds only, step mode: the variables that the last projected step
 * clamped (bound_cols[nc .. nc_temp-1], in increasing free position)
 * leave. */
int compress_bounds_step(TEVRAcom *Com, int print)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    const KVRint nc = Com->nc, nct = Com->nc_temp;
    if (print) std::printf("compress in bottom half of active GP\n");
    /* The free list is the identity while nothing was removed from it. */
    const bool identity = Com->nf == Com->ncol && !Com->fixed;
    if (print) std::printf("search: %i, nc_temp: %ld\n", identity ? 0 : 1, (long)nct);
    if (nct <= nc) return -4;
    const KVRint nf = Com->nf;
    double *lo = Com->loExists ? Com->lo : nullptr;
    double *hi = Com->hiExists ? Com->hi : nullptr;
    KVRint *ifree = Com->ifree;
    KVRint w = 0, r = 0; /* write and read positions */
    auto move_block = [&](KVRint i0, KVRint i1) {
        if (PrintLevel > 1)
            std::printf("do copy i0: %ld i1: %ld k: %ld\n", (long)i0, (long)i1, (long)w);
        for (KVRint p = i0; p < i1; p++, w++)
            if (w != p) tevra_move_free(Com, w, p);
    };
    for (KVRint q = nc; q < nct; q++) {
        const KVRint e = Com->bound_cols[q];
        const bool lower = e < 0;
        const KVRint c = lower ? ~e : e;
        KVRint p = c;
        if (!identity) {
            p = r;
            while (p < nf && ifree[p] != c) p++;
            if (p == nf) kvr_error(-1, __FILE__, __LINE__, "clamped column not free");
        }
        move_block(r, p);
        if (lower) {
            Com->userx[c] = lo[p];
            if (PrintLevel > 1)
                std::printf("lower bind %ld (userx) using %ld (tevra)\n", (long)c, (long)p);
        } else {
            Com->userx[c] = hi[p];
            if (PrintLevel > 1)
                std::printf("upper bind %ld (userx) using %ld (tevra)\n", (long)c, (long)p);
        }
        r = p + 1;
    }
    move_block(r, nf);
    Com->nf = nf - (nct - nc);
    Com->nc = nct;
    return -3;
}

} // namespace

/* Free variable j moves down to position k < j: its x, g, bounds (those
 * that exist), user column, and its coefficient of the knapsack row when
 * a is given. */
void tevra_move_free(TEVRAcom *Com, KVRint k, KVRint j, double *a)
{
    Com->x[k] = Com->x[j];
    Com->g[k] = Com->g[j];
    if (Com->loExists) Com->lo[k] = Com->lo[j];
    if (Com->hiExists) Com->hi[k] = Com->hi[j];
    if (Com->ifree != nullptr) Com->ifree[k] = Com->ifree[j];
    if (a != nullptr) a[k] = a[j];
}

/* |a|^2 of the knapsack row over the nf free variables after removals took
 * their a_j^2 off lbt_a2: computed afresh (and saved) when always is TRUE
 * or when lbt_a2 fell to 1% of the saved value or below, where the
 * subtractions may have cancelled most of its digits. */
void tevra_knapsack_a2(TEVRAcom *Com, bool always)
{
    if (always || Com->lbt_a2 <= 0.01 * Com->lbt_a2save) {
        Com->lbt_a2 = kvr_dot(Com->lbt_a, Com->lbt_a, Com->nf);
        Com->lbt_a2save = Com->lbt_a2;
    }
}

/* The value v of a column that leaves the projection solver's problem moves
 * into the sides of the rows it enters: its entries p0 .. p1-1 of the
 * matrix by columns take a_ij v off b of an equality row and off bl and bu
 * of an inequality (numbered by its code in ir). */
void tevra_column_to_sides(TEVRAcom *Com, KVRint p0, KVRint p1, double v)
{
    const HVprob *Prob = Com->hvcom->Prob;
    const KVRint ni = Prob->ni, *Ai = Prob->Ai, *ir = Com->hvcom->Work->ir;
    const double *Ax = Prob->Ax;
    for (KVRint p = p0; p < p1; p++) {
        const KVRint i = Ai[p], code = ir[i];
        const double s = Ax[p] * v;
        if (code == 0) {
            Com->b[i] -= s;
        } else {
            const KVRint k = (code < 0) ? -code : (code <= ni ? code : code - ni);
            Com->bl[k] -= s;
            Com->bu[k] -= s;
        }
    }
}

/* ======================================================================== */
/* Compression                                                              */
/* ======================================================================== */

/* One compression of the working problem to the face of the active
 * constraints.
 * use_nc (bounds only): 0 at the entry of the active-set gradient
 * projection (variables at a bound with the gradient pointing outward
 * leave), 1 after one of its steps (the variables the step clamped leave).
 * Knapsack row: an active row becomes an equality at its side; variables
 * exactly at a bound leave, their a_j x_j moving into the sides.
 * Projection solver: active inequalities become equalities (HVprob ni,
 * ineq_row, sol_to_blk, ir renumbered; b of the row = its active side);
 * columns the solver holds at a bound leave (HVprob Ap, Anz, Ai, Ax, ncol,
 * HVwork ATp, ATi, ATx, AFTp, col_start, A), their a_ij x_j moving into
 * the sides; the kept factor stays valid.
 * Output besides: nf, x, g, lo, hi, ifree over the free variables; nc,
 * bound_cols, nr, bound_rows; userx of each removed variable.
 * Returns -3 when the problem changed, -4 when nothing was removed (then
 * nothing was written). */
int tevra_compress_prob(int use_nc, TEVRAcom *Com)
{
    const int print = Com->tevraparm->PrintLevel != 0;
    if (print) std::printf("compress, nc: %ld\n", (long)Com->nc);
    if (Com->use_lombret) return compress_knapsack(Com, print);
    if (Com->use_holvik) return compress_holvik(Com, print);
    if (!Com->Bounds) return -4;
    return (use_nc == 0) ? compress_bounds_entry(Com, print)
                         : compress_bounds_step(Com, print);
}

/* Remove the columns that the projection solver holds at a bound and whose
 * value x_j equals that bound, with the side updates, block starts and
 * transpose rebuild of the compression (the kept columns keep their codes
 * ib).  No path of the solver calls it.
 * Returns -4 without rows or when no column is at a bound and no
 * inequality is active; after removals -3 when no inequality is active,
 * else -13; -13 also when nothing could be removed but some column is at a
 * bound or some inequality is active. */
int tevra_bound_compress(TEVRAcom *Com)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    if (PrintLevel > 1) std::printf("bound compress\n");
    if (!Com->Aexists || !Com->use_holvik) return -4;
    HVprob *Prob = Com->hvcom->Prob;
    HVwork *W = Com->hvcom->Work;
    const KVRint *ib = W->ib;
    const double *x = Com->x, *lo = Com->lo, *hi = Com->hi;
    const int loE = Com->loExists, hiE = Com->hiExists;
    auto at_bound = [=](KVRint j) {
        return (ib[j] < 0 && loE && x[j] == lo[j]) || (ib[j] > 0 && hiE && x[j] == hi[j]);
    };
    auto any_active = [Prob, W]() {
        for (KVRint k = 1; k <= Prob->ni; k++)
            if (W->ir[Prob->ineq_row[k]] <= Prob->ni) return true;
        return false;
    };
    const KVRint nf0 = Prob->ncol;
    const KVRint removed = remove_columns(Com, at_bound, true);
    if (removed > 0) {
        if (PrintLevel != 0)
            std::printf("new bounds activated: %ld (free before: %ld after: %ld)\n",
                        (long)removed, (long)nf0, (long)Com->nf);
        return any_active() ? -13 : -3;
    }
    for (KVRint j = 0; j < Prob->ncol; j++)
        if (ib[j] != 0) return -13;
    return any_active() ? -13 : -4;
}

/* ======================================================================== */
/* Restoration                                                              */
/* ======================================================================== */

/* Undo every compression when gradient projection is entered from an
 * active-set phase: the full point and gradient over the ncol working
 * columns, the uncompressed bounds, and
 *   - projection solver: the uncompressed matrix (columns, rows), sides,
 *     inequality numbering and block data from TEVRAcopy; each row of
 *     bound_rows an inequality active at its recorded side again (its
 *     HVprob b 0), every other inequality with its code (active ones as the
 *     last projection left them, inactive ones ni + their number); each
 *     removed column at its recorded bound and each free one with its
 *     current code; each column's active rows first, in increasing order;
 *   - knapsack row: the uncompressed row, sides and norms.
 * Afterwards nf = ncol and nc = nr = 0. */
void tevra_restore_problem(TEVRAcom *Com)
{
    const KVRint n = Com->ncol, nf = Com->nf;
    const int PrintLevel = Com->tevraparm->PrintLevel;
    /* user column of each working column, none when they are the same */
    const KVRint *perm = Com->order_with_colperm ? Com->colperm : nullptr;

    /* 1. The point. */
    if (Com->Bounds) {
        if (Com->QP)
            for (KVRint j = 0; j < nf; j++) Com->userx[Com->ifree[j]] = Com->x[j];
        if (Com->need_userx) tevra_convert_to_holvik(Com->x, Com->userx, perm, n);
    }

    /* 2. The projection solver's problem. */
    if (Com->use_holvik && Com->hvcom != nullptr) {
        HVprob *Prob = Com->hvcom->Prob;
        HVwork *W = Com->hvcom->Work;
        TEVRAcopy *Copy = &Com->Copy;
        const KVRint m = Prob->nrow, ni = Com->ni, ni2 = Prob->ni;
        KVRint *ir = W->ir;
        if (PrintLevel > 0)
            std::printf("%ld free and %ld bound inequalities\n", (long)ni2,
                        (long)(ni - ni2));
        Prob->ni = ni;
        for (KVRint k = 1; k <= ni2; k++) {
            const KVRint row = Prob->ineq_row[k];
            const KVRint code = ir[row], num = Com->row_to_ineq[row];
            if (code > ni2)
                ir[row] = ni + num;
            else
                ir[row] = (code < 0) ? -num : num;
        }
        for (KVRint q = 0; q < Com->nr; q++) {
            const KVRint e = Com->bound_rows[q];
            const KVRint i = (e < 0) ? ~e : e - 1;
            ir[i] = (e < 0) ? -Com->row_to_ineq[i] : Com->row_to_ineq[i];
            Prob->b[i] = 0.0;
        }
        const KVRint nnz = Copy->Ap[n];
        kvr_copyi(Prob->Ap, Copy->Ap, n + 1);
        kvr_copyi(W->ATp, Copy->ATp, m + 1);
        kvr_copyi(W->AFTp, Copy->ATp, m + 1);
        kvr_copyi(W->ATi, Copy->ATi, nnz);
        kvr_copyx(W->ATx, Copy->ATx, nnz);
        kvr_copyi(Prob->ineq_row, Copy->ineq_row, ni + 2);
        kvr_copyi(W->sol_to_blk, Copy->sol_to_blk, ni + 2);
        kvr_copyx(Com->b, Copy->b, m);
        kvr_copyx(Com->bl, Copy->bl, ni + 1);
        kvr_copyx(Com->bu, Copy->bu, ni + 1);
        if (Copy->col_start != nullptr)
            kvr_copyi(W->col_start, Copy->col_start, W->blks + 1);
        if (W->A != nullptr) {
            W->A->ncol = n;
            W->A->nzmax = nnz;
        }
        if (W->AFT != nullptr) W->AFT->nrow = n;
        /* Column codes in working order: removed columns at their side,
         * free ones with their current code. */
        if (Com->Bounds) {
            KVRint *code = W->arrayi;
            for (KVRint j = 0; j < nf; j++) code[Com->invperm[Com->ifree[j]]] = W->ib[j];
            for (KVRint k = 0; k < Com->nc; k++) {
                const KVRint e = Com->bound_cols[k];
                if (e < 0)
                    code[Com->invperm[~e]] = -1;
                else
                    code[Com->invperm[e]] = 1;
            }
            kvr_copyi(W->ib, code, n);
        }
        Prob->ncol = n;
        /* Columns, active rows first. */
        if (ni == 0) {
            kvr_copyi(Prob->Ai, Copy->Ai, nnz);
            kvr_copyx(Prob->Ax, Copy->Ax, nnz);
            for (KVRint j = 0; j < n; j++) Prob->Anz[j] = Prob->Ap[j + 1] - Prob->Ap[j];
        } else {
            KVRint *front = W->arrayi, *back = W->arrayi + n;
            for (KVRint j = 0; j < n; j++) {
                front[j] = Prob->Ap[j];
                back[j] = Prob->Ap[j + 1] - 1;
            }
            for (KVRint i = 0; i < m; i++) {
                const bool active = ir[i] <= ni;
                for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
                    const KVRint j = W->ATi[p];
                    const KVRint q = active ? front[j]++ : back[j]--;
                    Prob->Ai[q] = i;
                    Prob->Ax[q] = W->ATx[p];
                }
            }
            for (KVRint j = 0; j < n; j++) Prob->Anz[j] = front[j] - Prob->Ap[j];
        }
    }
    Com->nr = 0;

    /* 3. The knapsack row (its coefficients change only with bounds, which
     * is when their copy exists). */
    if (Com->use_lombret) {
        if (Com->lbt_acopy != nullptr) kvr_copyx(Com->lbt_a, Com->lbt_acopy, n);
        Com->lbt_bl = Com->lbt_blcopy;
        Com->lbt_bu = Com->lbt_bucopy;
        Com->lbt_a2save = Com->lbt_a2 = Com->lbt_a2full;
    }

    /* 4. The bounds. */
    if (Com->loExists && Com->lo != Com->copylo) kvr_copyx(Com->lo, Com->copylo, n);
    if (Com->hiExists && Com->hi != Com->copyhi) kvr_copyx(Com->hi, Com->copyhi, n);

    /* 5. The gradient. */
    if (Com->QP)
        tevra_convert_to_holvik(Com->g, Com->gtot, perm, n);
    else if (Com->need_userx)
        tevra_convert_to_holvik(Com->g, Com->userg, perm, n);
    Com->nf = n;
    Com->nc = 0;
}

/* The projection solver's problem keeps ncol of its columns, old column c
 * becoming column colmap[c] (-1: removed; the columns themselves have been
 * moved already): the column count of the problem and of the matrix
 * headers, and the matrix by rows without the removed columns' entries,
 * renumbered and compacted in place (AFTp = ATp). */
void tevra_renumber_columns(HVcom *I, KVRint ncol, const KVRint *colmap)
{
    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    const KVRint nrow = Prob->nrow;
    Prob->ncol = ncol;
    if (W->A != nullptr) {
        W->A->ncol = ncol;
        W->A->nzmax = Prob->Ap[ncol];
    }
    if (W->AFT != nullptr) W->AFT->nrow = ncol;
    KVRint *ATp = W->ATp, *ATi = W->ATi;
    double *ATx = W->ATx;
    KVRint w = 0, rold = ATp[0];
    for (KVRint i = 0; i < nrow; i++) {
        const KVRint rend = ATp[i + 1];
        ATp[i] = w;
        for (KVRint p = rold; p < rend; p++) {
            const KVRint c = colmap[ATi[p]];
            if (c < 0) continue;
            ATi[w] = c;
            ATx[w++] = ATx[p];
        }
        rold = rend;
    }
    ATp[nrow] = w;
    kvr_copyi(W->AFTp, ATp, nrow + 1);
}
