/* ========================================================================== */
/* tevra_presolve.cpp: the presolve of the general path: bound and side       */
/* checks, removal of fixed variables, power-of-two row scaling and the       */
/* single knapsack row.                                                       */
/* ========================================================================== */
/*
 * The presolve runs in two halves around the layout of the working storage
 * (tevra_storage.cpp): the analysis decides what is removed and how large
 * the reduced problem is; the build fills the working arrays.  Neither half
 * writes an array that the caller handed in, except lambda, which the build
 * divides by the row scales when it holds a starting guess (use_lambda).
 *
 * Linear programs add steps of their own (columns with at most one entry
 * removed and grouped with the strict inequalities into column singletons,
 * column offsets and scales, the starting scales scale_x and scale_l); the
 * steps are called from here and live in tevra_lp_presolve.cpp.
 */

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* Entries of caller column j: a compressed column, or one entry of the
 * dense row a. */
KVRint user_entries(const TEVRAcom *Com, KVRint j)
{
    if (Com->user_Ap != nullptr) return Com->user_Ap[j + 1] - Com->user_Ap[j];
    return 1;
}

/* The single row given as the dense vector a, for the projection solver
 * (which takes compressed columns): one compressed row of the nonzero
 * entries, owned by the run.  Returns 0 or 10. */
int row_as_matrix(TEVRAcom *Com)
{
    const double *a = Com->tevradata->a;
    KVRint n = Com->ucol, nnz = 0;
    for (KVRint j = 0; j < n; j++)
        if (a[j] != 0.0) nnz++;
    int status = KVR_OK;
    Com->temp_Ap = (KVRint *)kvr_malloc(&status, n + 1, sizeof(KVRint));
    Com->temp_Ai = (KVRint *)kvr_malloc(&status, nnz, sizeof(KVRint));
    Com->temp_Ax = (double *)kvr_malloc(&status, nnz, sizeof(double));
    if (status != KVR_OK) return TEVRA_OUT_OF_MEMORY;
    KVRint q = 0;
    Com->temp_Ap[0] = 0;
    for (KVRint j = 0; j < n; j++) {
        if (a[j] != 0.0) {
            Com->temp_Ai[q] = 0;
            Com->temp_Ax[q] = a[j];
            q++;
        }
        Com->temp_Ap[j + 1] = q;
    }
    Com->user_Ap = Com->temp_Ap;
    Com->user_Ai = Com->temp_Ai;
    Com->user_Ax = Com->temp_Ax;
    Com->user_size = nnz;
    return TEVRA_OK;
}

/* Record the offending pair and its index for the status message. */
int record_bad(TEVRAstat *Stat, double lo, double hi, KVRint i, int status)
{
    Stat->lobad = lo;
    Stat->hibad = hi;
    Stat->ibad = i;
    return status;
}

/* Copy caller column c of A into the working matrix at entry *q (through
 * tevra_scalecopy when the rows are scaled, recording the row maxima). */
void copy_column(TEVRAcom *Com, KVRint c, KVRint *q)
{
    const KVRint p0 = Com->user_Ap[c], len = Com->user_Ap[c + 1] - p0;
    if (Com->ScaleRows) {
        tevra_scalecopy(Com->RowScale, len, Com->Ax + *q, Com->user_Ax + p0,
                        Com->Ai + *q, Com->user_Ai + p0);
    } else {
        kvr_copyx(Com->Ax + *q, Com->user_Ax + p0, len);
        kvr_copyi(Com->Ai + *q, Com->user_Ai + p0, len);
    }
    *q += len;
}

/* Build step with fixed variables and the projection solver: the caller's
 * sides into the working sides, the kept columns into the working matrix,
 * each fixed column's value lo_j into userx and its contribution moved into
 * both sides. */
void build_matrix_with_fixed(TEVRAcom *Com)
{
    const KVRint *list = Com->temp_ifree;
    const KVRint ncol = Com->ncol, ucol = Com->ucol;
    const double *ulo = Com->tevradata->lo;
    kvr_copyx(Com->bl, Com->user_bl, Com->nrow);
    kvr_copyx(Com->bu, Com->user_bu, Com->nrow);
    KVRint q = 0, jk = 0;
    Com->Ap[0] = 0;
    for (KVRint r = ucol - 1; r >= ncol; r--) {
        /* removed columns in increasing order; a linear program's fixed
         * ones complemented, its one-entry and empty ones valued apart */
        const KVRint code = list[r], j = (code < 0) ? ~code : code;
        const double v = Com->LP ? tevra_lp_removed_value(Com, code) : ulo[j];
        Com->userx[j] = v;
        for (; jk < ncol && list[jk] < j; jk++) {
            copy_column(Com, list[jk], &q);
            Com->Ap[jk + 1] = q;
        }
        if (v != 0.0)
            for (KVRint p = Com->user_Ap[j]; p < Com->user_Ap[j + 1]; p++) {
                const double t = v * Com->user_Ax[p];
                Com->bl[Com->user_Ai[p]] -= t;
                Com->bu[Com->user_Ai[p]] -= t;
            }
    }
    for (; jk < ncol; jk++) {
        copy_column(Com, list[jk], &q);
        Com->Ap[jk + 1] = q;
    }
}

/* Build step without fixed variables: every working array that is not the
 * caller's own receives the caller's data (the entries through
 * tevra_scalecopy when the rows are scaled; with the caller's row indices
 * kept, only the values are copied). */
void build_without_fixed(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    const KVRint n = Com->ncol;
    if (Com->lo != nullptr && Com->lo != Data->lo) kvr_copyx(Com->lo, Data->lo, n);
    if (Com->hi != nullptr && Com->hi != Data->hi) kvr_copyx(Com->hi, Data->hi, n);
    if (!Com->use_holvik) return;
    if (Com->row_sides) {
        kvr_copyx(Com->bl, Com->user_bl, Com->nrow);
        kvr_copyx(Com->bu, Com->user_bu, Com->nrow);
    }
    if (Com->Ap != Com->user_Ap) kvr_copyi(Com->Ap, Com->user_Ap, n + 1);
    if (Com->ScaleRows) {
        /* The layout gives scaled rows their own values, never the
         * caller's (which must stay as they were). */
        if (Com->Ax == Com->user_Ax && Com->size > 0)
            kvr_error(-1, __FILE__, __LINE__, "scaled rows on the caller's A");
        tevra_scalecopy(Com->RowScale, Com->size, Com->Ax, Com->user_Ax, Com->Ai,
                        Com->user_Ai);
    } else {
        if (Com->Ax != Com->user_Ax) kvr_copyx(Com->Ax, Com->user_Ax, Com->size);
        if (Com->Ai != Com->user_Ai) kvr_copyi(Com->Ai, Com->user_Ai, Com->size);
    }
}

/* The single knapsack row over the kept columns: lbt_a, its squared norm,
 * the sides with the fixed columns moved out of them, and the knapsack
 * record's problem members.  The coefficient of a caller column is a_j, or
 * the sum of its stored entries in the compressed A (all in row 0). */
void build_knapsack_row(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    const KVRint ucol = Com->ucol, ncol = Com->ncol;
    const KVRint *list = Com->temp_ifree;
    double bl = Com->user_bl[0], bu = Com->user_bu[0], a2 = 0.0;
    KVRint k = 0, r = ucol - 1;
    for (KVRint j = 0; j < ucol; j++) {
        double aj = 0.0;
        if (Data->a != nullptr) {
            aj = Data->a[j];
        } else if (Com->user_Ap != nullptr) {
            for (KVRint p = Com->user_Ap[j]; p < Com->user_Ap[j + 1]; p++)
                aj += Com->user_Ax[p];
        }
        if (Com->fixed) Com->lbt_auser[j] = aj;
        if (Com->fixed && r >= ncol && list[r] == j) {
            const double v = Data->lo[j];
            Com->userx[j] = v;
            bl -= v * aj;
            bu -= v * aj;
            r--;
        } else {
            Com->lbt_a[k++] = aj;
            a2 += aj * aj;
        }
    }
    Com->lbt_bl = Com->lbt_blcopy = bl;
    Com->lbt_bu = Com->lbt_bucopy = bu;
    Com->lbt_a2 = Com->lbt_a2save = Com->lbt_a2full = a2;
    if (Com->lbt_acopy != nullptr) kvr_copyx(Com->lbt_acopy, Com->lbt_a, ncol);
    LBTdata *lbt = Data->lbtdata;
    lbt->a = Com->lbt_a;
    lbt->d = nullptr; /* d_is_one */
    lbt->lo = Com->lo;
    lbt->hi = Com->hi;
    lbt->xWork = Com->lbtxwork;
    lbt->iWork = Com->lbtiwork;
    Com->lbt_lambda = Com->tevraparm->use_lambda ? Com->lambda[0] : -INF;
}

char tf(int flag) { return flag ? 'T' : 'F'; }

} // namespace

/* ======================================================================== */
/* Shared kernels                                                           */
/* ======================================================================== */

/* Copy a run of column entries and record each row's largest magnitude:
 * newAx[k] = oldAx[k], newAi[k] = oldAi[k] (skipped when both are one
 * array), RowScale[oldAi[k]] = max(RowScale[oldAi[k]], |oldAx[k]|), for
 * k < n.  A NaN entry never raises the row's maximum. */
void tevra_scalecopy(double *RowScale, KVRint n, double *newAx,
                     const double *oldAx, KVRint *newAi, const KVRint *oldAi)
{
    const bool copy_rows = newAi != oldAi;
    for (KVRint k = 0; k < n; k++) {
        const KVRint i = oldAi[k];
        const double v = oldAx[k], t = std::fabs(v);
        newAx[k] = v;
        if (copy_rows) newAi[k] = i;
        if (RowScale[i] < t) RowScale[i] = t;
    }
}

/* The power-of-two factor of a row whose largest magnitude is m: 2^-e with
 * sqrt(m) = f 2^e, f in [0.5, 1), so the row's largest entry times the
 * factor squared lies in [0.25, 1); 1 for a row without nonzero entries. */
double tevra_pow2_scale(double m)
{
    if (m == 0.0) return 1.0;
    int e = 0;
    (void)std::frexp(std::sqrt(m), &e);
    return std::ldexp(1.0, -e);
}

/* ======================================================================== */
/* Analysis                                                                 */
/* ======================================================================== */

/* Presolve analysis; see tevra_internal.h.
 * Input: the caller's bounds, sides and matrix (or row a), the caller-level
 * bound flags in Com.  Output: the column list temp_ifree (kept columns
 * ascending in 0..ncol-1, removed ones from ucol-1 down, smallest last),
 * ncol, fixed, the working flags loExists/hiExists/Bounds (the caller-level
 * ones kept in user_loExists/user_hiExists), ni, size.
 * Statuses: 3 the first column with hi - lo not a nonnegative number; 4 the
 * first row whose sides are not bl < bu or a finite bl = bu; 5 the first
 * entry of A that is not a finite number; 10 out of memory.  Nothing the
 * caller handed in is written. */
int tevra_presolve_analyze(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    const KVRint ucol = Com->ucol, nrow = Com->nrow;
    int status = KVR_OK;

    /* The caller's problem as the general path reads it. */
    Com->user_bl = (Data->bl != nullptr) ? Data->bl : Com->temp_userBl;
    Com->user_bu = (Data->bu != nullptr) ? Data->bu : Com->temp_userBu;
    Com->user_Ap = Data->Ap;
    Com->user_Ai = Data->Ai;
    Com->user_Ax = Data->Ax;
    Com->user_size = 0;
    if (Com->Aexists) {
        Com->user_size = (Data->Ap != nullptr) ? Data->Ap[ucol] : ucol;
        /* The single row given as a while the knapsack solver is not to be
         * used: the projection solver gets it as one compressed row. */
        if (Data->Ap == nullptr && Com->use_holvik) {
            status = row_as_matrix(Com);
            if (status != TEVRA_OK) return status;
        }
    }
    Com->user_loExists = Com->loExists;
    Com->user_hiExists = Com->hiExists;
    Com->ncol = ucol;
    Com->nsing = 0;
    Com->ni = 0;
    KVRint removed = 0; /* matrix entries of the removed columns */

    /* (a) Bound check and fixed variables; for a linear program also the
     * columns with at most one entry (removed, the one-entry ones counted as
     * singletons), with or without the bound check. */
    const int check = Data->lo != nullptr && Data->hi != nullptr &&
                      Com->loExists == TRUE && Com->hiExists == TRUE;
    if (check || Com->LP) {
        KVRint *list = (KVRint *)kvr_malloc(&status, ucol, sizeof(KVRint));
        if (status != KVR_OK) return TEVRA_OUT_OF_MEMORY;
        Com->temp_ifree = list;
        if (check) Com->loExists = Com->hiExists = FALSE;
        KVRint nkept = 0, nrem = 0;
        for (KVRint j = 0; j < ucol; j++) {
            if (check) {
                const double lo = Data->lo[j], hi = Data->hi[j], w = hi - lo;
                if (!(w >= 0.0))
                    return record_bad(Stat, lo, hi, j, TEVRA_INVALID_BOUNDS);
                if (w == 0.0) {
                    /* fixed: removed (a linear program's complemented), its
                     * entries leave the matrix */
                    list[ucol - 1 - nrem++] = Com->LP ? ~j : j;
                    if (Com->Aexists) removed += user_entries(Com, j);
                    continue;
                }
            }
            if (Com->LP && !check) {
                /* the bounds a linear program has without the check: a
                 * bound that is not a number leaves no width either */
                const double lo = Com->loExists ? Data->lo[j] : -INF;
                const double hi = Com->hiExists ? Data->hi[j] : INF;
                if (lo != lo || hi != hi)
                    return record_bad(Stat, lo, hi, j, TEVRA_INVALID_BOUNDS);
            }
            if (Com->LP) {
                KVRint stored = 0;
                const int kind = tevra_lp_column_kind(Com, j, &stored);
                if (kind < 2) {
                    list[ucol - 1 - nrem++] = j;
                    removed += stored;
                    if (kind == 1) Com->nsing++;
                    continue;
                }
            }
            list[nkept++] = j;
            if (check) {
                if (Data->hi[j] <= DBL_MAX) Com->hiExists = TRUE;
                if (Data->lo[j] >= -DBL_MAX) Com->loExists = TRUE;
            }
        }
        Com->ncol = nkept;
    }

    /* (b) The reduced size. */
    Com->size = Com->user_size - removed;
    Com->fixed = Com->ncol < ucol;
    if (!Com->fixed && Com->temp_ifree != nullptr) {
        kvr_free(Com->temp_ifree);
        Com->temp_ifree = nullptr;
    }
    Com->Bounds = Com->loExists || Com->hiExists;

    /* (c) Rows: a strict inequality bl < bu, or an equality at a finite
     * value; anything else (crossed sides, both at the same infinity, a
     * side that is not a number) has no point of the polyhedron to offer. */
    if (Com->Aexists) {
        for (KVRint i = 0; i < nrow; i++) {
            const double bl = Com->user_bl[i], bu = Com->user_bu[i];
            if (bl < bu) {
                Com->ni++;
                continue;
            }
            if (bl == bu && tevra_finite(bl)) continue;
            return record_bad(Stat, bl, bu, i, TEVRA_INVALID_SIDES);
        }
        /* Every stored entry must be a finite number: an infinite entry
         * leaves the row without a scale, a NaN poisons every projection. */
        if (Com->user_Ap != nullptr) {
            for (KVRint p = 0; p < Com->user_size; p++)
                if (!tevra_finite(Com->user_Ax[p]))
                    return record_bad(Stat, 0.0, 0.0, Com->user_Ai[p],
                                      TEVRA_INFINITE_SIDE);
        } else {
            for (KVRint j = 0; j < ucol; j++)
                if (!tevra_finite(Data->a[j]))
                    return record_bad(Stat, 0.0, 0.0, 0, TEVRA_INFINITE_SIDE);
        }
    }

    /* A linear program's column without entries whose cost drives it to an
     * infinite bound: the objective is minus infinity if the rows can be
     * met at all, which the path finds out (status 112 or 2). */
    if (Com->LP && Com->fixed) Com->lp_unbounded = tevra_lp_unbounded_column(Com);

    /* (d) Report. */
    if (Parm->PrintLevel > 0) {
        std::printf("%ld free variables/ %ld fixed variables", (long)Com->ncol,
                    (long)(ucol - Com->ncol - Com->nsing));
        if (Com->LP) std::printf("/ %ld column singletons", (long)Com->nsing);
        std::printf("/ %ld total variables\n", (long)ucol);
        std::printf("%ld strict inequalities/ %ld equalities\n", (long)Com->ni,
                    (long)(nrow - Com->ni));
        if (Com->Aexists && removed > 0) {
            std::printf("removing fixed variables");
            if (Com->LP) std::printf(" & column singletons");
            std::printf(" deletes %ld of %ld matrix elements\n", (long)removed,
                        (long)Com->user_size);
        }
        std::printf("Aexists: %c/ loExists: %c/ hiExists: %c/ Bounds: %c/ "
                    "use_lombret: %c/ use_holvik: %c\n",
                    tf(Com->Aexists), tf(Com->loExists), tf(Com->hiExists),
                    tf(Com->Bounds), tf(Com->use_lombret), tf(Com->use_holvik));
        if (Com->nsing == 0) std::printf("\n");
    }
    return TEVRA_OK;
}

/* ======================================================================== */
/* Build                                                                    */
/* ======================================================================== */

/* Presolve build; see tevra_internal.h.
 * Input: the analysis, the working storage (tevra_storage.cpp) and the
 * caller's problem.  Output: working bounds, sides and matrix, RowScale
 * (the factors), userx of the removed columns, colperm (kept columns in
 * user numbering) with fixed variables, the point to project y of the
 * projection class, the start point xstart of the phase loop, the knapsack
 * row; for a linear program the cost, the singleton records and groups,
 * the column offsets and scales and the starting scales.  The caller's
 * arrays are only read, but lambda with use_lambda and scaled rows outside
 * a linear program (divided by RowScale; lambda_scaled set).  Returns 0, or
 * for a linear program 5 (an infinite shifted side) or 10. */
int tevra_presolve_build(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    const KVRint ncol = Com->ncol, nrow = Com->nrow;
    const KVRint *list = Com->temp_ifree;

    if (Com->ScaleRows) kvr_initx(Com->RowScale, 0.0, nrow);
    Com->xstart = Data->x;
    Com->y = Data->y;
    if (Com->fixed) {
        /* (e) 1: the kept columns' bounds, their user numbering, the point
         * to project and the start point.  The caller's x is not
         * compressed: the start point of the phase loop is gathered into
         * xnew, so that x is as the caller gave it until the run writes
         * its result. */
        for (KVRint j = 0; j < ncol; j++) {
            const KVRint i = list[j];
            if (Com->loExists) Com->lo[j] = Data->lo[i];
            if (Com->hiExists) Com->hi[j] = Data->hi[i];
            if (Com->LP) Com->c[j] = Data->c[i];
        }
        if (Com->colperm != nullptr) kvr_copyi(Com->colperm, list, ncol);
        if (Com->PROJ) {
            tevra_convert_to_holvik(Com->y = Com->yfree, Data->y, list, ncol);
        } else if (!Com->LP) {
            tevra_convert_to_holvik(Com->xnew, Data->x, list, ncol);
            Com->xstart = Com->xnew;
        }
        /* (e) 2 and 3: the fixed columns' values and contributions. */
        if (Com->use_holvik) {
            build_matrix_with_fixed(Com);
        } else if (!Com->use_lombret) {
            for (KVRint r = Com->ucol - 1; r >= ncol; r--) {
                const KVRint code = list[r], j = (code < 0) ? ~code : code;
                Com->userx[j] =
                    Com->LP ? tevra_lp_removed_value(Com, code) : Data->lo[j];
            }
        }
    } else {
        /* (f) */
        build_without_fixed(Com);
        if (Com->LP) kvr_copyx(Com->c, Data->c, ncol);
    }

    /* (g) Row factors and scaled sides.  A linear program with singletons
     * first turns its strict inequalities into equality rows with a slack
     * singleton each, and scales only bl (bu is then not used). */
    const int lp_sing = Com->LP && Com->nsing > 0;
    if (lp_sing) tevra_lp_slack_records(Com);
    if (Com->ScaleRows) {
        for (KVRint i = 0; i < nrow; i++) {
            const double f = tevra_pow2_scale(Com->RowScale[i]);
            Com->RowScale[i] = f;
            Com->bl[i] *= f;
            if (!lp_sing) Com->bu[i] *= f;
        }
    }
    if (Com->LP) {
        /* (i) Column offsets and scales, singleton groups, the starting
         * scales scale_x and scale_l. */
        return tevra_lp_scale(Com);
    }
    if (Com->ScaleRows) {
        /* (j) Scaled entries and, for a starting guess, scaled
         * multipliers (the wrap-up multiplies back). */
        for (KVRint p = 0; p < Com->size; p++) Com->Ax[p] *= Com->RowScale[Com->Ai[p]];
        if (Parm->use_lambda == TRUE && Com->lambda != nullptr) {
            for (KVRint i = 0; i < nrow; i++) Com->lambda[i] /= Com->RowScale[i];
            Com->lambda_scaled = TRUE;
        }
    }

    /* (h) The knapsack row. */
    if (Com->use_lombret) build_knapsack_row(Com);
    return TEVRA_OK;
}
