/* ========================================================================== */
/* holvik.cpp: entry routine and run life cycle of the projection solver,     */
/* record setup and release, small fillers, KKT error and the index heap.     */
/* ========================================================================== */

#include "holvik_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

/* The phases that this build contains are named by the HOLVIK_HAVE_*
 * switches of holvik_internal.h. */

namespace {

const double HV_INF = std::numeric_limits<double>::infinity();

/* A zeroed block of one record through kvr_malloc (none when out of
 * memory). */
template <typename T> T *hv_new_record()
{
    int status = KVR_OK;
    T *r = (T *)kvr_malloc(&status, 1, (int)sizeof(T));
    if (r != nullptr) std::memset((void *)r, 0, sizeof(T));
    return r;
}

/* Release a kvr_malloc block held in *p and clear the pointer. */
template <typename T> void hv_free(T **p)
{
    kvr_free((void *)*p);
    *p = nullptr;
}

/* The clamp of v to [lo, hi], each side only when in use; the lower side is
 * tested first. */
inline double hv_clamp(double v, const double *lo, const double *hi,
                       KVRint j)
{
    if (lo != nullptr && lo[j] > v) return lo[j];
    if (hi != nullptr && v > hi[j]) return hi[j];
    return v;
}

/* A finite number: equal to itself and within [-DBL_MAX, DBL_MAX]. */
inline bool hv_finite(double v)
{
    return v >= -std::numeric_limits<double>::max() &&
           v <= std::numeric_limits<double>::max();
}

/* max that lets a NaN through, so that an error measure never hides one. */
inline double hv_max(double a, double b)
{
    return (b > a || b != b) ? b : a;
}

/* Value of a singleton chosen from its own data alone (no matrix): the
 * minimizer of its cost over its bounds, 0 when the cost is 0 and 0 lies
 * inside. */
double hv_singleton_alone(double c, double slo, double shi)
{
    if (c > 0) return slo;
    if (c < 0) return shi;
    if (slo > 0) return slo;
    if (shi < 0) return shi;
    return 0.0;
}

/* Make *arr (recorded as *created, *size entries) usable for need entries.
 * A caller's array is taken as it is; an earlier created block is then
 * released unless the kept state still works in it.  Otherwise the block
 * holvik created is used (also when the caller has set the member to none)
 * when it is large enough, else it is replaced by a larger one that starts
 * with its entries, the rest zero, so that a call on a larger problem never
 * writes past it; a kept state that works in the old block moves to the new
 * one.  Returns FALSE when out of memory. */
int hv_need_array(HVdata *hv, double **arr, double **created, KVRint *size,
                  KVRint need)
{
    HVwork *W = hv->priordata != nullptr ? hv->priordata->Work : nullptr;
    const double *old = *created;
    const int kept = old != nullptr && W != nullptr &&
                     (W->x == old || W->lambda == old);
    if (*arr != nullptr && *arr != old) {
        if (!kept) {
            hv_free(created);
            *size = 0;
        }
        return TRUE;
    }
    if (old != nullptr && *size >= need) {
        *arr = *created;
        return TRUE;
    }
    int status = KVR_OK;
    double *a = (double *)kvr_malloc(&status, need, (int)sizeof(double));
    if (a == nullptr) return FALSE;
    KVRint keep = (old != nullptr) ? *size : 0;
    if (keep > 0) kvr_copyx(a, old, keep);
    kvr_initx(a + keep, 0.0, need - keep);
    if (kept) {
        if (W->x == old) W->x = a;
        if (W->lambda == old) W->lambda = a;
    }
    hv_free(created);
    *arr = *created = a;
    *size = need;
    return TRUE;
}

/* Make sure the record has an x array of ncol + nsing entries (created when
 * none and recorded in x_created).  Returns FALSE when out of memory. */
int hv_need_x(HVdata *hv)
{
    KVRint n = hv->ncol + (hv->nsing > 0 ? hv->nsing : 0);
    return hv_need_array(hv, &hv->x, &hv->x_created, &hv->x_created_size, n);
}

/* The same for lambda (nrow entries; none without rows). */
int hv_need_lambda(HVdata *hv)
{
    if (hv->lambda == nullptr && hv->nrow <= 0) return TRUE;
    KVRint m = hv->nrow > 0 ? hv->nrow : 1;
    return hv_need_array(hv, &hv->lambda, &hv->lambda_created,
                         &hv->lambda_created_size, m);
}

/* Largest row index of a compressed-column A plus one (0 without entries). */
KVRint hv_rows_of(const KVRint *Ap, const KVRint *Ai, KVRint ncol)
{
    KVRint nz = Ap[ncol], m = 0;
    for (KVRint p = 0; p < nz; p++)
        if (Ai[p] >= m) m = Ai[p] + 1;
    return m;
}

/* Column starts of a compressed A: Ap[0] = 0 and never decreasing.  Checked
 * on every new build, before anything indexes A by them; prints the first
 * offence. */
int hv_starts_in_order(const KVRint *Ap, KVRint ncol)
{
    if (Ap[0] != 0) {
        std::printf("\nIn HOLVIK, the first column start Ap [0] = %ld of the "
                    "matrix is not 0.\n",
                    (long)Ap[0]);
        return FALSE;
    }
    for (KVRint j = 0; j < ncol; j++)
        if (!(Ap[j + 1] >= Ap[j])) {
            std::printf("\nIn HOLVIK, the column starts of the matrix "
                        "decrease at column %ld:\nAp [%ld] = %ld > Ap [%ld] "
                        "= %ld.\n",
                        (long)j, (long)j, (long)Ap[j], (long)j + 1,
                        (long)Ap[j + 1]);
            return FALSE;
        }
    return TRUE;
}

/* The entries of a compressed A: every row index in [0, nrow), no row twice
 * in one column (the build does not sum repeated entries), every value a
 * finite number.  Prints the first offence.  Returns 0, 118, or 101 when
 * the row marks (nrow ints) cannot be had. */
int hv_entries_valid(const KVRint *Ap, const KVRint *Ai, const double *Ax,
                     KVRint nrow, KVRint ncol)
{
    int status = KVR_OK;
    KVRint *mark = (KVRint *)kvr_malloc(&status, nrow, (int)sizeof(KVRint));
    if (nrow > 0 && mark == nullptr) return HOLVIK_OUT_OF_MEMORY;
    kvr_initi(mark, -1, nrow);
    status = 0;
    for (KVRint j = 0; j < ncol && status == 0; j++)
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            const KVRint i = Ai[p];
            if (!(i >= 0 && i < nrow)) {
                std::printf("\nIn HOLVIK, the row index %ld in column %ld of "
                            "the matrix is outside\nthe range 0 to nrow - 1 = "
                            "%ld.\n",
                            (long)i, (long)j, (long)nrow - 1);
                status = HOLVIK_BAD_MATRIX;
                break;
            }
            if (mark[i] == j) {
                std::printf("\nIn HOLVIK, the row index %ld appears more than "
                            "once in column %ld\nof the matrix.\n",
                            (long)i, (long)j);
                status = HOLVIK_BAD_MATRIX;
                break;
            }
            mark[i] = j;
            if (Ax != nullptr && !hv_finite(Ax[p])) {
                std::printf("\nIn HOLVIK, the matrix entry in row %ld and "
                            "column %ld is not a finite\nnumber (%e).\n",
                            (long)i, (long)j, Ax[p]);
                status = HOLVIK_BAD_MATRIX;
                break;
            }
        }
    kvr_free(mark);
    return status;
}

/* The arrays every call reads: y, given and finite, and with singletons
 * their four arrays.  Returns 0, or 120 after a message naming the first
 * missing array or bad entry. */
int hv_arrays_valid(const HVdata *hv)
{
    if (hv->y == nullptr) {
        std::printf("\nIn HOLVIK, the point y to project is missing.\n");
        return HOLVIK_BAD_INPUT;
    }
    for (KVRint j = 0; j < hv->ncol; j++)
        if (!hv_finite(hv->y[j])) {
            std::printf("\nIn HOLVIK, entry %ld of the point y to project is "
                        "not a finite\nnumber (%e).\n",
                        (long)j, hv->y[j]);
            return HOLVIK_BAD_INPUT;
        }
    if (hv->nsing > 0 && (hv->row_sing == nullptr || hv->singlo == nullptr ||
                          hv->singhi == nullptr || hv->singc == nullptr)) {
        std::printf("\nIn HOLVIK, nsing = %ld but one of the singleton arrays "
                    "row_sing,\nsinglo, singhi, singc is missing.\n",
                    (long)hv->nsing);
        return HOLVIK_BAD_INPUT;
    }
    return 0;
}

/* lower_k <= upper_k for k = 0 .. n-1, with a missing array taken as -inf
 * (lower) or +inf (upper); NaN, a lower side of +inf and an upper side of
 * -inf are rejected too (no finite point meets them).  The first pair that
 * fails is recorded in Stat (ibad, lobad, hibad) for the status message. */
int hv_sides_in_order(HVstat *Stat, const double *lower, const double *upper,
                      KVRint n)
{
    if (lower == nullptr && upper == nullptr) return TRUE;
    for (KVRint k = 0; k < n; k++) {
        const double l = lower != nullptr ? lower[k] : -HV_INF;
        const double u = upper != nullptr ? upper[k] : HV_INF;
        if (!(l <= u) || l == HV_INF || u == -HV_INF) {
            Stat->ibad = k;
            Stat->lobad = l;
            Stat->hibad = u;
            return FALSE;
        }
    }
    return TRUE;
}

/* Step 3 of holvik: convert A from triples or a dense form when no
 * compressed columns are given.  Returns 0 or the status of the call. */
int hv_convert_matrix(HVdata *hv)
{
    /* a conversion made for another column count is not reused */
    if (hv->A_created == TRUE && hv->A_created_ncol != hv->ncol) {
        hv_free(&hv->Ap);
        hv_free(&hv->Ai);
        hv_free(&hv->Ax);
        hv->A_created = FALSE;
    }
    if (hv->Ap != nullptr) return 0;
    KVRint *Ap = nullptr, *Ai = nullptr;
    double *Ax = nullptr;
    int status = 0;
    int converted = FALSE;
    if (hv->Ti != nullptr && hv->Tj != nullptr && hv->Tx != nullptr &&
        hv->Tnz != 0) {
        /* A negative count is the converter's to reject (with its message);
         * triples without a row to hold them are rejected here, where the
         * converter would return no matrix at all. */
        if (hv->nrow == 0 && hv->Tnz > 0) {
            std::printf("\nIn HOLVIK, the matrix is given by %ld triples, "
                        "but nrow is 0.\n",
                        (long)hv->Tnz);
            return HOLVIK_BAD_MATRIX;
        }
        KVRint nrow = hv->nrow, ncol = hv->ncol;
        status = kvr_convert_triple_to_sparse(&Ap, &Ai, &Ax, &nrow, &ncol,
                                              hv->Ti, hv->Tj, hv->Tx, hv->Tnz,
                                              TRUE, hv->sym);
        if (status == KVR_ZEROS_DROPPED) status = 0;
        if (status == 0 && nrow > hv->nrow) hv->nrow = nrow;
        converted = TRUE;
    } else if (hv->A_by_rows != nullptr || hv->A_by_cols != nullptr) {
        int by_rows = hv->A_by_rows != nullptr;
        status = kvr_convert_dense_to_sparse(
            &Ap, &Ai, &Ax, by_rows ? hv->A_by_rows : hv->A_by_cols, hv->nrow,
            hv->ncol, by_rows);
        converted = TRUE;
    }
    if (!converted) return 0;
    if (status == KVR_OUT_OF_MEMORY) return HOLVIK_OUT_OF_MEMORY;
    if (status == KVR_INVALID_INPUT) return HOLVIK_BAD_MATRIX;
    if (status != 0) return status;
    if (Ap != nullptr) {
        hv->Ap = Ap;
        hv->Ai = Ai;
        hv->Ax = Ax;
        hv->A_created = TRUE;
        hv->A_created_ncol = hv->ncol;
    }
    return 0;
}

/* Step 7: no matrix (no rows or no entries): x = clamp (y), lambda
 * untouched.  The bounds of column j are lo[k], hi[k] with k the bounds'
 * index of caller column j: j itself, or for a kept internal problem in
 * internal order (map the caller's column of each internal column) the k
 * with map[k] = j.  Returns the status. */
int hv_no_matrix(HVdata *hv, const double *lo, const double *hi,
                 const KVRint *map = nullptr)
{
    if (!hv_need_x(hv)) return HOLVIK_OUT_OF_MEMORY;
    double *x = hv->x;
    const double *y = hv->y;
    if (map != nullptr) {
        for (KVRint k = 0; k < hv->ncol; k++)
            x[map[k]] = hv_clamp(y[map[k]], lo, hi, k);
    } else {
        for (KVRint j = 0; j < hv->ncol; j++) x[j] = hv_clamp(y[j], lo, hi, j);
    }
    /* the entry has checked the singleton arrays */
    if (hv->nsing > 0)
        for (KVRint k = 0; k < hv->nsing; k++)
            x[hv->ncol + k] =
                hv_singleton_alone(hv->singc[k], hv->singlo[k], hv->singhi[k]);
    hv->Stat->errdual = 0;
    return 0;
}

/* Step 8: is the clamped y feasible for the rows?  Sets *feasible and, when
 * it is, writes x = clamp (y), lambda = 0 and Stat->errdual.  Returns 0 or
 * HOLVIK_OUT_OF_MEMORY. */
int hv_feasible_y(HVdata *hv, const double *lo, const double *hi,
                  int *feasible)
{
    *feasible = FALSE;
    KVRint m = hv->nrow, n = hv->ncol;
    int status = KVR_OK;
    double *p = (double *)kvr_malloc(&status, m, (int)sizeof(double));
    double *r = (double *)kvr_malloc(&status, m, (int)sizeof(double));
    if (status == KVR_OUT_OF_MEMORY) {
        kvr_free(p);
        kvr_free(r);
        return HOLVIK_OUT_OF_MEMORY;
    }
    kvr_initx(p, 0.0, m);
    kvr_initx(r, 0.0, m);
    const KVRint *Ap = hv->Ap, *Ai = hv->Ai;
    const double *Ax = hv->Ax, *y = hv->y;
    for (KVRint j = 0; j < n; j++) {
        double xj = hv_clamp(y[j], lo, hi, j);
        for (KVRint q = Ap[j]; q < Ap[j + 1]; q++) {
            double t = Ax[q] * xj;
            p[Ai[q]] += t;
            r[Ai[q]] += std::fabs(t);
        }
    }
    const double *bl = hv->bl, *bu = hv->bu;
    double E = 0, R = 0;
    for (KVRint i = 0; i < m; i++) {
        double v = 0;
        if (bl != nullptr && bl[i] > p[i]) v = bl[i] - p[i];
        else if (bu != nullptr && p[i] > bu[i]) v = p[i] - bu[i];
        else if (p[i] != p[i]) v = p[i]; /* a NaN row value is no fit */
        E = hv_max(E, v);
        R = hv_max(R, r[i]);
    }
    kvr_free(p);
    kvr_free(r);
    if (R == 0) R = 1;
    double e = E / R;
    if (!(e <= hv->Parm->grad_tol)) return 0;
    *feasible = TRUE;
    hv->Stat->errdual = e;
    if (!hv_need_lambda(hv)) return HOLVIK_OUT_OF_MEMORY;
    kvr_initx(hv->lambda, 0.0, m);
    if (!hv_need_x(hv)) return HOLVIK_OUT_OF_MEMORY;
    for (KVRint j = 0; j < n; j++) hv->x[j] = hv_clamp(y[j], lo, hi, j);
    return 0;
}

/* Start multipliers from the caller's lambda (start_guess 1 and 3): dst_i =
 * the caller's lambda[rowperm[i]] when the rows were reordered and the
 * caller's order is in use, else a copy.  dst may be the caller's array
 * (then the scratch, m doubles, holds the copy). */
void hv_caller_multipliers(double *dst, const double *src, const HVcom *I,
                           KVRint m, double *scratch)
{
    const KVRint *rowperm = I->Prob->rowperm;
    if (I->Parm->permute == 1 && rowperm != nullptr) {
        const double *s = src;
        if (src == dst) {
            kvr_copyx(scratch, src, m);
            s = scratch;
        }
        for (KVRint i = 0; i < m; i++) dst[i] = s[rowperm[i]];
    } else if (dst != src) {
        kvr_copyx(dst, src, m);
    }
}

/* Start guess 2: lambda from a solve with the kept factor over the active
 * rows (see holvik, step 14). */
void hv_guess_from_factor(HVcom *I)
{
    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    KVRint m = Prob->nrow, n = Prob->ncol, nsing = Prob->nsing;
    double *lambda = W->lambda;
    KVRint *RLinkUp = W->RLinkUp, *RLinkDn = W->RLinkDn, *ir = W->ir;
    if (Parm->PrintLevel != 0)
        std::printf("at start of HOLVIK, nrowadd: %ld nrowdel: %ld ncoladd: "
                    "%ld ncoldel: %ld\n",
                    (long)W->nrowadd, (long)W->nrowdel, (long)W->ncoladd,
                    (long)W->ncoldel);
    KVRint pending = W->nrowadd + W->nrowdel + W->ncoladd + W->ncoldel;
    if (W->fac == 1 && pending == 0 && RLinkUp[m] < m) {
        if (Parm->PrintLevel > 0)
            std::printf("holvik: do solve to obtain starting guess(prior norm "
                        "lambda: %e)\n",
                        W->norm_l);
        kvr_initx(lambda, 0.0, m);
        /* right side of each active row for its current side */
        for (KVRint i = RLinkUp[m]; i < m; i = RLinkUp[i]) {
            KVRint code = ir[i];
            if (nsing == 0) {
                if (code == 0) lambda[i] = Prob->b[i];
                else if (code > 0) lambda[i] = Prob->bu[code];
                else lambda[i] = Prob->bl[-code];
            } else if (code <= nsing) {
                double t = Prob->b[i];
                KVRint k0 = Prob->row_sing[i], k1 = Prob->row_sing[i + 1];
                KVRint slo = W->slo[i];
                for (KVRint k = k0; k < k1; k++)
                    t += (slo != 0 && k <= slo) ? Prob->singlo[k]
                                                : Prob->singhi[k];
                lambda[i] = t;
            }
        }
        /* less the contribution of every column at its current value */
        const KVRint *Ap = Prob->Ap, *Ai = Prob->Ai, *Anz = Prob->Anz;
        const double *Ax = Prob->Ax;
        for (KVRint j = 0; j < n; j++) {
            double t;
            if (W->ib[j] == 0) t = Prob->y[j];
            else if (W->ib[j] < 0) t = Prob->lo[j];
            else t = Prob->hi[j];
            if (t == 0) continue;
            KVRint q1 = Ap[j] + Anz[j];
            for (KVRint q = Ap[j]; q < q1; q++) lambda[Ai[q]] -= Ax[q] * t;
        }
        /* (L D L') lambda = r over the active rows, the descending walk
         * guarded by RLinkDn[first] = -1 */
        KVRint first = RLinkUp[m];
        holvik_lsol(W->L, lambda, first, m, RLinkUp);
        RLinkDn[first] = -1;
        holvik_dltsol(W->L, lambda, lambda, RLinkDn[m], first, RLinkDn);
        RLinkDn[first] = m;
        double t = kvr_sup_normx(lambda, m);
        if (Parm->PrintLevel != 0) std::printf("starting guess norm: %e\n", t);
        if (t > 100 * W->norm_l) {
            if (Parm->PrintLevel != 0) std::printf("reset starting guess to zero\n");
            kvr_initx(lambda, 0.0, m);
        }
    } else {
        if (Parm->PrintLevel > 0)
            std::printf("holvik: use prior solution for starting guess\n");
        if (Parm->permute == 1 && Prob->rowperm != nullptr) {
            double *s = W->arrayd;
            kvr_copyx(s, lambda, m);
            for (KVRint i = 0; i < m; i++) lambda[i] = s[Prob->rowperm[i]];
        }
    }
    if (Parm->PrintLevel > 2)
        std::printf("XXmax norm of lambda at start of HOLVIK: %e\n",
                    kvr_sup_normx(lambda, m));
}

/* The status of a run that its tests declared solved: 0, unless x or lambda
 * holds a value that is not a finite number (the iterations broke down,
 * which on an empty polyhedron they can after many passes), which is no
 * answer: then the stagnation status, with an infinite dual error.  In the
 * linear-program mode x is the internal column values alone (the caller
 * recovers the singletons' values from the kept state), so only its ncol
 * entries are read. */
int hv_success_or_breakdown(HVdata *hv)
{
    const KVRint nx = hv->ncol + (hv->nsing > 0 && hv->Parm->LP != TRUE ? hv->nsing : 0);
    bool finite = true;
    for (KVRint j = 0; j < nx && finite; j++) finite = hv_finite(hv->x[j]);
    if (hv->lambda != nullptr)
        for (KVRint i = 0; i < hv->nrow && finite; i++) finite = hv_finite(hv->lambda[i]);
    if (finite) return 0;
    hv->Stat->errdual = HV_INF;
    return HOLVIK_STAGNATES;
}

#if defined(HOLVIK_HAVE_DASA)
/* The relative dual error of the kept multipliers measured from scratch,
 * as the stopping test measures it in rebuild mode but without changing
 * the state: x = clamp (y + A' lambda_tot) over every column, the residual
 * of each active row for its side and the violation of each inactive one,
 * scaled as stop_condition asks (0: divided by absAxk plus the largest sum
 * |a_ij x_j| over the rows, that sum taken as 1 when it is 0; 2: by ymax
 * plus that sum; 1: not scaled); or, when larger, the distance of the
 * running x (the answer handed back) from that clamp, divided by
 * max (1, largest |clamp|).  0 (nothing to say) with singletons, with a
 * part of the problem missing or when out of memory. */
double hv_error_from_scratch(const HVcom *I)
{
    const HVprob *P = I->Prob;
    const HVwork *W = I->Work;
    const KVRint m = P->nrow, n = P->ncol, ni = P->ni;
    if (P->nsing > 0 || m <= 0) return 0.0;
    if (P->Ap == nullptr || P->Ai == nullptr || P->Ax == nullptr ||
        P->y == nullptr || P->b == nullptr || W->lambda == nullptr || W->x == nullptr ||
        W->ir == nullptr || (ni > 0 && (P->bl == nullptr || P->bu == nullptr)) ||
        (!W->shiftl_is_zero && W->shift_l == nullptr))
        return 0.0;
    int status = KVR_OK;
    double *r = (double *)kvr_malloc(&status, m, (int)sizeof(double));
    double *s = (double *)kvr_malloc(&status, m, (int)sizeof(double));
    if (status != KVR_OK) {
        kvr_free(r);
        kvr_free(s);
        return 0.0;
    }
    kvr_initx(r, 0.0, m);
    kvr_initx(s, 0.0, m);
    const double *lo = W->loExists ? P->lo : nullptr;
    const double *hi = W->hiExists ? P->hi : nullptr;
    double dx = 0.0, vmax = 1.0;
    for (KVRint j = 0; j < n; j++) {
        double v = P->y[j];
        for (KVRint q = P->Ap[j]; q < P->Ap[j + 1]; q++) {
            const KVRint i = P->Ai[q];
            const double l = W->lambda[i] + (W->shiftl_is_zero ? 0.0 : W->shift_l[i]);
            v += P->Ax[q] * l;
        }
        v = hv_clamp(v, lo, hi, j);
        const double d = std::fabs(W->x[j] - v);
        if (d > dx || d != d) dx = d;
        if (std::fabs(v) > vmax) vmax = std::fabs(v);
        for (KVRint q = P->Ap[j]; q < P->Ap[j + 1]; q++) {
            r[P->Ai[q]] += P->Ax[q] * v;
            s[P->Ai[q]] += std::fabs(P->Ax[q] * v);
        }
    }
    double err = 0.0, A = 0.0;
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = W->ir[i];
        double e;
        if (code == 0) e = std::fabs(P->b[i] - r[i]);
        else if (code < 0 && code >= -ni) e = std::fabs(P->bl[-code] - r[i]);
        else if (code > 0 && code <= ni) e = std::fabs(P->bu[code] - r[i]);
        else {
            const KVRint k = code - ni;
            e = 0.0;
            if (P->bl[k] - r[i] > 0) e = P->bl[k] - r[i];
            else if (r[i] - P->bu[k] > 0) e = r[i] - P->bu[k];
            else if (r[i] != r[i]) e = r[i];
        }
        err = hv_max(err, e);
        A = hv_max(A, s[i]);
    }
    kvr_free(r);
    kvr_free(s);
    if (A == 0.0) A = 1.0;
    const int sc = I->Parm->stop_condition;
    if (sc == 0) err /= W->absAxk + A;
    else if (sc == 2) err /= W->ymax + A;
    dx /= vmax;
    return (dx > err || dx != dx) ? dx : err;
}
#endif

/* After the result was mapped back: a kept CHOLMOD state whose active-first
 * layout could not be restored (holvik_updateAnz not in this build) must
 * not be hot-started. */
void hv_after_invert(HVdata *hv, HVcom *I)
{
#if !defined(HOLVIK_HAVE_CHOL)
    if (I->Work->return_data == 1 && I->Work->cmm != nullptr)
        hv->holvik_init_done = FALSE;
#else
    (void)hv;
    (void)I;
#endif
}

} // namespace

/* ========================================================================== */
/* Setup and release of the problem record                                    */
/* ========================================================================== */

/* holvik_setup: a new HVdata with its HVparm (defaults) and HVstat.  All
 * inputs empty, nrow = ncol = ni = -1.  Returns none when out of memory
 * (nothing left allocated). */
HVdata *holvik_setup(void)
{
    HVdata *hv = hv_new_record<HVdata>();
    HVparm *Parm = hv_new_record<HVparm>();
    HVstat *Stat = hv_new_record<HVstat>();
    if (hv == nullptr || Parm == nullptr || Stat == nullptr) {
        kvr_free(hv);
        kvr_free(Parm);
        kvr_free(Stat);
        return nullptr;
    }
    Parm->tolprox = 0; /* read by no routine; the listing shows 0 */
    holvik_default(Parm);
    holvik_initstat(Stat);
    hv->Parm = Parm;
    hv->Stat = Stat;
    hv->nrow = -1;
    hv->ncol = -1;
    hv->ni = -1;
    hv->nsing = 0;
    hv->Tnz = 0;
    hv->sym = FALSE;
    hv->A_created = FALSE;
    hv->holvik_init_done = FALSE;
    /* every array and record member is none (the block was zeroed) */
    return hv;
}

/* holvik_terminate: release what holvik created for the record, the kept
 * state, the records and the record itself; the caller's pointer becomes
 * none. */
void holvik_terminate(HVdata **hvdata)
{
    if (hvdata == nullptr || *hvdata == nullptr) return;
    HVdata *hv = *hvdata;
    if (hv->Stat != nullptr) {
        hv_free(&hv->Stat->updowns);
        hv_free(&hv->Stat->solves);
    }
    if (hv->lambda_created != nullptr) {
        if (hv->lambda == hv->lambda_created) hv->lambda = nullptr;
        hv_free(&hv->lambda_created);
    }
    if (hv->x_created != nullptr) {
        if (hv->x == hv->x_created) hv->x = nullptr;
        hv_free(&hv->x_created);
    }
    if (hv->A_created == TRUE) {
        hv_free(&hv->Ap);
        hv_free(&hv->Ai);
        hv_free(&hv->Ax);
        hv->A_created = FALSE;
    }
    if (hv->priordata != nullptr) holvik_freeAll(&hv->priordata);
    kvr_free(hv->Stat);
    kvr_free(hv->Parm);
    kvr_free(hv);
    /* the caller's handle no longer names a record: a second release of it
     * is a no-op */
    *hvdata = nullptr;
}

/* ========================================================================== */
/* Fillers                                                                    */
/* ========================================================================== */

void holvik_initstat(HVstat *Stat)
{
    Stat->blks = -1;
    Stat->maxdepth = 0;
    Stat->solves = nullptr;
    Stat->updowns = nullptr;
    Stat->size_updowns = 0;
    Stat->phase1_its = Stat->coor_ascent_its = Stat->ssor0_its = 0;
    Stat->ssor1_its = Stat->sparsa_its = 0;
    Stat->coldn = Stat->colup = Stat->rowdn = Stat->rowup = 0;
    Stat->coor_ascent_free = Stat->coor_ascent_drop = 0;
    Stat->ssor0_free = Stat->ssor0_drop = 0;
    Stat->ssor1_free = Stat->ssor1_drop = 0;
    Stat->sparsa_col = Stat->sparsa_row = Stat->sparsa_step_fail = 0;
    Stat->nprox = 0;
    Stat->nchols = 0;
    Stat->ndownfails = 0;
    Stat->lnnz = 0;
    Stat->partition = Stat->initialize = Stat->phase1 = Stat->sparsa = 0;
    Stat->coor_ascent = Stat->ssor0 = Stat->ssor1 = Stat->dasa = 0;
    Stat->dasa_line = Stat->checkerr = Stat->prox_update = Stat->invert = 0;
    Stat->modrow = Stat->modcol = Stat->chol = Stat->cholinc = 0;
    Stat->dltsolve = Stat->lsolve = 0;
}

void holvik_cholmod_sparse(cholmod_sparse *A, KVRint nrow, KVRint ncol,
                           KVRint nzmax, KVRint *p, KVRint *nz, KVRint *i,
                           double *x, int sorted, int packed, int xtype)
{
    A->nrow = (size_t)nrow;
    A->ncol = (size_t)ncol;
    A->nzmax = (size_t)nzmax;
    A->p = p;
    A->nz = packed ? nullptr : nz;
    A->i = i;
    A->x = x;
    A->z = nullptr;
    A->stype = 0;
    A->itype = CHOLMOD_INT;
    A->xtype = xtype;
    A->dtype = CHOLMOD_DOUBLE;
    A->sorted = sorted;
    A->packed = packed;
}

void holvik_cholmod_dense(cholmod_dense *X, KVRint nrow, double *x)
{
    X->nrow = (size_t)nrow;
    X->ncol = 1;
    X->nzmax = (size_t)nrow;
    X->d = (size_t)nrow;
    X->x = x;
    X->z = nullptr;
    X->xtype = CHOLMOD_REAL;
    X->dtype = CHOLMOD_DOUBLE;
}

void holvik_initFx(double *x, double s, const KVRint *F, KVRint n)
{
    for (KVRint j = 0; j < n; j++) x[F[j]] = s;
}

/* ========================================================================== */
/* holvik: the entry routine                                                  */
/* ========================================================================== */
/*
 * Projects hvdata->y onto {lo <= x <= hi, bl <= A x <= bu}.
 *
 * Input: the record's dimensions, matrix (compressed columns, triples or
 *   dense), sides, bounds, singletons, parameters, and for a hot start the
 *   kept state priordata.
 * Output: x (ncol + nsing), lambda (nrow), Stat; nrow when it was -1 and A
 *   tells it; Ap, Ai, Ax (A_created) after a conversion; x_created,
 *   lambda_created; priordata and holvik_init_done.
 * Result: 0, or 100 to 120:
 *   119 ncol <= 0; 120 y missing or not finite, or a singleton array
 *   missing; 104 use_prior_data without a kept state; 118 A rejected by the
 *   conversion, the check (CheckMatrix), the test of its column starts, or
 *   the test of its entries (row range, a row twice in a column, a value
 *   that is not finite); 107 a column with lo > hi (also NaN, lo = +inf or
 *   hi = -inf); 106 likewise for the sides; 105, 108, 109, 110 start
 *   guesses without their data; 101 out of memory; the build's 106,
 *   111, 113, 115 to 117; the run's 100, 102, 103, 112, 114 to 117;
 *   HOLVIK_NOT_AVAILABLE when this build lacks a phase the problem needs.
 * On an input error nothing is written to x or lambda.
 */
int holvik(HVdata *hvdata)
{
    double tstart = kvr_timer();
    HVparm *Parm = hvdata->Parm;
    HVstat *Stat = hvdata->Stat;
    HVcom *I = nullptr;
    int status;

    /* 1. dimension, and the point every call reads */
    if (!(hvdata->ncol > 0))
        return holvik_wrapup(HOLVIK_BAD_NCOL, TRUE, hvdata, &I);
    status = hv_arrays_valid(hvdata);
    if (status != 0) return holvik_wrapup(status, TRUE, hvdata, &I);

    /* 2. kept state */
    Stat->grad_tol = Parm->grad_tol;
    const int reuse = Parm->use_prior_data == TRUE;
    if (reuse) {
        if (hvdata->priordata == nullptr)
            return holvik_wrapup(HOLVIK_NO_PRIOR_DATA, TRUE, hvdata, &I);
        I = hvdata->priordata;
    } else {
        /* 3. a new state; the matrix in compressed columns */
        I = hv_new_record<HVcom>();
        if (I == nullptr)
            return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
        status = hv_convert_matrix(hvdata);
        if (status != 0) return holvik_wrapup(status, TRUE, hvdata, &I);
        if (hvdata->Ap != nullptr && !hv_starts_in_order(hvdata->Ap, hvdata->ncol))
            return holvik_wrapup(HOLVIK_BAD_MATRIX, TRUE, hvdata, &I);
        /* a compressed A with nrow unknown: its rows tell the count */
        if (hvdata->nrow < 0 && hvdata->Ap != nullptr && hvdata->Ai != nullptr)
            hvdata->nrow = hv_rows_of(hvdata->Ap, hvdata->Ai, hvdata->ncol);

        /* 4. checks of the matrix, the bounds and the sides */
        if (Parm->CheckMatrix != 0 &&
            kvr_check_matrix(hvdata->Ap, hvdata->Ai, hvdata->Ax,
                             hvdata->ncol) != 0)
            return holvik_wrapup(HOLVIK_BAD_MATRIX, TRUE, hvdata, &I);
        if (hvdata->nrow >= 0 && hvdata->Ap != nullptr && hvdata->Ai != nullptr &&
            hvdata->Ap[hvdata->ncol] > 0) {
            status = hv_entries_valid(hvdata->Ap, hvdata->Ai, hvdata->Ax,
                                      hvdata->nrow, hvdata->ncol);
            if (status != 0) return holvik_wrapup(status, TRUE, hvdata, &I);
        }
        const double *lo0 =
            (hvdata->lo != nullptr && Parm->loExists != 0) ? hvdata->lo : nullptr;
        const double *hi0 =
            (hvdata->hi != nullptr && Parm->hiExists != 0) ? hvdata->hi : nullptr;
        if (!hv_sides_in_order(Stat, lo0, hi0, hvdata->ncol))
            return holvik_wrapup(HOLVIK_BAD_BOUNDS, TRUE, hvdata, &I);
        if (!hv_sides_in_order(Stat, hvdata->bl, hvdata->bu, hvdata->nrow))
            return holvik_wrapup(HOLVIK_BAD_SIDES, TRUE, hvdata, &I);

        /* 5. keep the new state */
        if (Parm->return_data == TRUE) {
            if (hvdata->priordata != nullptr) holvik_freeAll(&hvdata->priordata);
            hvdata->priordata = I;
            hvdata->holvik_init_done = FALSE;
        }
    }

    /* 6. records, listing, bounds in use */
    I->Parm = Parm;
    I->Stat = Stat;
    if (Parm->PrintParm == TRUE) holvik_print_parm(hvdata);
    if (Parm->PrintLevel != 0) std::printf("START HOLVIK\n");
    const int loExists = hvdata->lo != nullptr && Parm->loExists != 0;
    const int hiExists = hvdata->hi != nullptr && Parm->hiExists != 0;
    const double *lo = loExists ? hvdata->lo : nullptr;
    const double *hi = hiExists ? hvdata->hi : nullptr;

    /* 7. no matrix: the clamp.  A reuse call asks the kept problem: its
     * caller may have lowered the record's ncol below the columns of the
     * record's (uncompressed) Ap, so Ap[ncol] there says nothing. */
    int no_matrix;
    if (reuse && hvdata->holvik_init_done == TRUE && I->Prob != nullptr)
        no_matrix = I->Prob->nrow <= 0 || I->Prob->Ap == nullptr ||
                    I->Prob->Ap[I->Prob->ncol] == 0;
    else
        no_matrix = hvdata->nrow <= 0 || hvdata->Ap == nullptr ||
                    hvdata->Ai == nullptr || hvdata->Ax == nullptr ||
                    hvdata->Ap[hvdata->ncol] == 0;
    if (no_matrix) {
        if (reuse && hvdata->holvik_init_done == TRUE && I->Prob != nullptr) {
            /* A hot start projects onto the kept problem's bounds (as step
             * 10 does), which its caller may have changed in place (tevra
             * shifts them by its current point). */
            const HVprob *Prob = I->Prob;
            const KVRint *map = (Parm->cholmod == TRUE && Parm->permute == 1)
                                    ? Prob->colperm
                                    : nullptr;
            status = hv_no_matrix(hvdata, loExists ? Prob->lo : nullptr,
                                  hiExists ? Prob->hi : nullptr, map);
        } else {
            status = hv_no_matrix(hvdata, lo, hi);
        }
        return holvik_wrapup(status, TRUE, hvdata, &I);
    }
    /* 8. is y already feasible? */
    int feasible = FALSE;
    if (Parm->check_if_y_feas != 0 && hvdata->nsing == 0) {
        status = hv_feasible_y(hvdata, lo, hi, &feasible);
        if (status != 0) return holvik_wrapup(status, TRUE, hvdata, &I);
        if (feasible && Parm->check_if_y_feas == 1)
            return holvik_wrapup(0, TRUE, hvdata, &I);
    }

    /* Start guesses that lack their data are rejected before anything is
     * built or created (a lambda created here would hold no multipliers). */
    if (!feasible) {
        int sg = Parm->start_guess;
        if ((sg == 2 || sg == 4) && !reuse)
            return holvik_wrapup(HOLVIK_START_GUESS_PRIOR, TRUE, hvdata, &I);
        if (sg == 1 && hvdata->lambda == nullptr)
            return holvik_wrapup(HOLVIK_START_GUESS1_LAMBDA, TRUE, hvdata, &I);
        if (sg == 2 && Parm->cholmod != TRUE)
            return holvik_wrapup(HOLVIK_START_GUESS2_CHOLMOD, TRUE, hvdata, &I);
        if (sg == 3 && hvdata->lambda == nullptr)
            return holvik_wrapup(HOLVIK_START_GUESS3_LAMBDA, TRUE, hvdata, &I);
    }

    if (!reuse || hvdata->holvik_init_done != TRUE) {
        /* 9. build the internal problem */
#if defined(HOLVIK_HAVE_INIT)
        if (I->Prob != nullptr || I->Work != nullptr || I->Check != nullptr) {
            /* a kept state whose build stopped half-way starts afresh */
            int kept = hvdata->priordata == I;
            holvik_freeAll(&I);
            I = hv_new_record<HVcom>();
            if (kept) hvdata->priordata = I;
            if (I == nullptr)
                return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
            I->Parm = Parm;
            I->Stat = Stat;
        }
        I->Prob = hv_new_record<HVprob>();
        I->Work = hv_new_record<HVwork>();
        I->Check = hv_new_record<HVcheck>();
        if (I->Prob == nullptr || I->Work == nullptr || I->Check == nullptr)
            return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
        if (Parm->cholmod == TRUE) {
            I->Work->cmm = hv_new_record<cholmod_common>();
            if (I->Work->cmm == nullptr)
                return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
        }
        HVwork *W = I->Work;
        W->return_data = Parm->return_data;
        W->user_row_sing = hvdata->row_sing;
        I->Check->ActiveCols = nullptr;
        I->Check->ActiveRows = nullptr;
        I->Prob->nsing = hvdata->nsing;
        W->loExists = loExists;
        W->hiExists = hiExists;
        if (!feasible && (!hv_need_lambda(hvdata) || !hv_need_x(hvdata)))
            return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
        W->x = hvdata->x;
        W->lambda = hvdata->lambda;
        status = holvik_init(I, hvdata);
        if (status == KVR_OUT_OF_MEMORY) status = HOLVIK_OUT_OF_MEMORY;
        if (status != 0) return holvik_wrapup(status, TRUE, hvdata, &I);
#else
        return holvik_wrapup(HOLVIK_NOT_AVAILABLE, TRUE, hvdata, &I);
#endif
    } else {
        /* 10. reuse the kept internal problem with the new point */
        HVprob *Prob = I->Prob;
        HVwork *W = I->Work;
        /* Arrays the caller has set to none since the build: x is made
         * again, lambda goes back to the block holvik made or is made anew
         * (the kept multipliers then start from zero). */
        if (!hv_need_x(hvdata))
            return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
        if (hvdata->lambda == nullptr) {
            if (!hv_need_lambda(hvdata))
                return holvik_wrapup(HOLVIK_OUT_OF_MEMORY, TRUE, hvdata, &I);
            if (W->lambda != hvdata->lambda) {
                kvr_initx(hvdata->lambda, 0.0, Prob->nrow);
                W->lambda = hvdata->lambda;
            }
        }
        W->x = hvdata->x;
        Stat->nprox = 0;
        W->loExists = loExists;
        W->hiExists = hiExists;
        if (Parm->LP != TRUE) {
            KVRint n = Prob->ncol;
            kvr_copyx(W->b, Prob->b, Prob->nrow);
            if (loExists && W->lo != Prob->lo) kvr_copyx(W->lo, Prob->lo, n);
            if (hiExists && W->hi != Prob->hi) kvr_copyx(W->hi, Prob->hi, n);
            if (Parm->cholmod == TRUE) {
                if (Parm->permute == 1 && Prob->colperm != nullptr)
                    for (KVRint k = 0; k < n; k++)
                        Prob->y[k] = hvdata->y[Prob->colperm[k]];
                else
                    kvr_copyx(Prob->y, hvdata->y, n);
            } else {
                Prob->y = hvdata->y;
            }
        }
    }

    /* 11. the internal problem exists */
    hvdata->holvik_init_done = TRUE;
    if (feasible) {
        if (Parm->PrintLevel != 0) std::printf("projection point was feasible\n");
        return holvik_wrapup(0, TRUE, hvdata, &I);
    }

    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    const KVRint m = Prob->nrow;

    /* 12. switches of this call */
    W->start_guess = Parm->start_guess;
    W->rebuild_prob = Parm->rebuild_prob;
    W->getfactor = FALSE;
    W->stop_in_hotchol = FALSE;
    W->factor_not_OK = FALSE;
    if (Parm->stop_condition == 2)
        W->ymax = kvr_sup_normx(hvdata->y, hvdata->ncol);

    /* 13. a hot start from multipliers 0 drops the kept factor */
    if (reuse && Parm->start_guess == 0) {
        if (Parm->cholmod == TRUE) {
            W->fac = 0;
            W->nrowadd = W->nrowdel = W->ncoladd = W->ncoldel = 0;
            kvr_initi(W->RowmodFlag, -1, m);
            kvr_initi(W->ColmodFlag, -1, Prob->ncol);
        }
        W->nd = 0;
        KVRint nns = Prob->ni + Prob->ncol + Prob->nsing + 1;
        if (nns < m) nns = m;
        kvr_initi(W->ns, -1, nns);
    }

    /* 14. start multipliers */
    switch (Parm->start_guess) {
    case 1:
        hv_caller_multipliers(W->shift_l, hvdata->lambda, I, m, W->arrayd);
        kvr_initx(W->lambda, 0.0, m);
        W->shiftl_is_zero = FALSE;
        break;
    case 2:
        hv_guess_from_factor(I);
        break;
    case 3:
        hv_caller_multipliers(W->lambda, hvdata->lambda, I, m, W->arrayd);
        break;
    case 4:
        /* The multiplier array holds the previous result, which the end of
         * that call mapped back to the caller's row order (the linear-
         * programming path keeps it in internal order); the iteration needs
         * the internal order. */
        if (Parm->LP != TRUE)
            hv_caller_multipliers(W->lambda, W->lambda, I, m, W->arrayd);
        break;
    default:
        kvr_initx(W->lambda, 0.0, m);
        break;
    }
    Stat->initialize += kvr_timer() - tstart;
    if (Parm->start_guess != 1) {
        kvr_initx(W->shift_l, 0.0, m);
        W->shiftl_is_zero = TRUE;
    }

    /* 15. a hot start with proximal steps restarts from proxsigma */
    if (Parm->use_prox == TRUE && reuse && W->sigma != W->proxsigma) {
        W->sigma = W->proxsigma;
        W->Totsigma = W->Asigma + W->sigma;
        if (Parm->cholmod == TRUE && W->cmm != nullptr) W->cmm->dbound = W->Totsigma;
        W->fac = 0;
    }

    /* 16. start-up phase or hot start.  A kept state that no call has
     * started yet (the return of a feasible y built it and nothing more)
     * has no active sets, lists or pending changes for a hot start to
     * revise: it starts up as a cold call does, from the multipliers placed
     * above (for start_guess 2 and 4 those are the kept ones, taken as the
     * caller's are for start_guess 3).  Without use_startup the first pass
     * does that start-up (holvik_dasa). */
    const int hot = reuse && Parm->start_guess != 0 && W->started;
    if (!W->started && (W->start_guess == 2 || W->start_guess == 4))
        W->start_guess = 3;
    status = HOLVIK_CONTINUE;
    if (Parm->use_startup == TRUE) {
        double t = kvr_timer();
        if (hot) {
#if defined(HOLVIK_HAVE_HOTCHOL)
            status = holvik_hotchol(I);
#else
            return holvik_wrapup(HOLVIK_NOT_AVAILABLE, TRUE, hvdata, &I);
#endif
        } else {
#if defined(HOLVIK_HAVE_PHASE1)
            status = holvik_phase1(I);
#else
            return holvik_wrapup(HOLVIK_NOT_AVAILABLE, TRUE, hvdata, &I);
#endif
        }
        W->started = TRUE;
        Stat->phase1 += kvr_timer() - t;
        if (status == 0) {
            if (Parm->getfactor == TRUE && W->fac != 1 && W->RLinkUp[m] < m) {
                status = HOLVIK_CONTINUE;
            } else {
                if (Parm->LP != TRUE) {
                    holvik_invert(I);
                    hv_after_invert(hvdata, I);
                }
                return holvik_wrapup(hv_success_or_breakdown(hvdata), FALSE,
                                     hvdata, &I);
            }
        } else if (status == HOLVIK_DUAL_UNBOUNDED) {
            return holvik_wrapup(status, TRUE, hvdata, &I);
        }
    }

    /* 17. main loop: active-set passes, stopping tests, proximal updates */
    if (status == HOLVIK_CONTINUE) {
#if defined(HOLVIK_HAVE_DASA)
        W->errdualBest = HV_INF;
        W->valdualBest = -HV_INF;
        W->nstagnate = 0;
        W->nslow_dual = 0;
        int nprox = 0, nreset = 0, it = 0;
        while (status == HOLVIK_CONTINUE) {
            it++;
            double t = kvr_timer();
            status = holvik_dasa(I);
            Stat->dasa += kvr_timer() - t;
            if (status == HOLVIK_OUT_OF_MEMORY || status == HOLVIK_SSOR_NOT_ASCENT ||
                status == HOLVIK_SSOR_MAXITS || status == HOLVIK_FACTOR_FAILED ||
                status == HOLVIK_CHOLMOD_TOO_LARGE ||
                status == HOLVIK_CHOLMOD_OUT_OF_MEMORY ||
                status == HOLVIK_CHOLMOD_ERROR)
                break;
            t = kvr_timer();
            const int rebuilt = W->rebuild_prob != 0;
            status = holvik_check_error(I);
            /* A solution found by the incremental test is checked once
             * from scratch, x = clamp (y + A' lambda) and the residuals of
             * the sides, without touching the state: long directions (rows
             * whose multipliers the shifted factor moves far) can leave
             * rounding in the running column values that the incremental
             * test cannot see.  Only an error beyond rounding (above the
             * larger of grad_tol and 1e-8) vetoes the solution; the next
             * test then rebuilds the state from the multipliers.  The
             * linear-programming path has stopping rules of its own. */
            if (status == 0 && !rebuilt && Parm->LP != TRUE &&
                !(hv_error_from_scratch(I) <=
                  (Parm->grad_tol > 1e-8 ? Parm->grad_tol : 1e-8))) {
                W->rebuild_prob = 1;
                status = HOLVIK_CONTINUE;
            }
            Stat->checkerr += kvr_timer() - t;
            if (Parm->PrintLevel > 0)
                std::printf("dasa iteration %i status = %i\n", it, status);
            if (status == HOLVIK_PROX) {
                int reset = FALSE;
                nprox++;
                if (nprox == Parm->nprox) {
                    nreset++;
                    nprox = 0;
                    reset = TRUE;
                }
                if (nreset > 3) status = HOLVIK_STAGNATES;
                if (Parm->PrintLevel != 0)
                    std::printf("proximal update, nprox: %i nreset: %i\n", nprox,
                                nreset);
                if (nreset <= 3) {
                    t = kvr_timer();
                    status = holvik_prox_update(I, reset);
                    Stat->prox_update += kvr_timer() - t;
                }
            }
        }
#else
        return holvik_wrapup(HOLVIK_NOT_AVAILABLE, TRUE, hvdata, &I);
#endif
    }

    /* 18. end: factor size, mapping back, full return */
    if (Parm->cholmod == TRUE) {
        KVRint lnnz = 0;
        const cholmod_factor *L = W->L;
        if (L != nullptr && L->nzmax > 0 && L->nz != nullptr) {
            const KVRint *Lnz = (const KVRint *)L->nz;
            KVRint K = Prob->ni + Prob->nsing; /* tevra may lower ni */
            for (KVRint i = 0; i < m; i++)
                if (W->ir[i] <= K) lnnz += Lnz[i];
        }
        Stat->lnnz = lnnz;
    }
    if (Parm->PrintLevel > 2)
        std::printf("XXmax norm of lambda at end of HOLVIK: %e\n",
                    kvr_sup_normx(W->lambda, m));
    if (Parm->LP != TRUE) {
        holvik_invert(I);
        hv_after_invert(hvdata, I);
    }
    if (status == 0) status = hv_success_or_breakdown(hvdata);
    return holvik_wrapup(status, FALSE, hvdata, &I);
}

/* ========================================================================== */
/* Wrap-up and release of the internal state                                  */
/* ========================================================================== */

/* holvik_wrapup: Stat->status = status, the message when PrintStatus.  A
 * fast return releases a state this call created and does not keep; a full
 * return prints the statistics (PrintStat = 1) and keeps the state for the
 * next call (return_data recorded at the build) or releases it. */
int holvik_wrapup(int status, int fastreturn, HVdata *hvdata, HVcom **I)
{
    hvdata->Stat->status = status;
    if (hvdata->Parm->PrintStatus == TRUE) holvik_print_status(hvdata);
    HVcom *S = *I;
    if (fastreturn) {
        if (S != nullptr && S != hvdata->priordata) holvik_freeAll(I);
        *I = nullptr;
        return status;
    }
    if (hvdata->Parm->PrintStat == 1) holvik_print_stat(hvdata);
    if (S == nullptr) return status;
    if (S->Work == nullptr || S->Work->return_data != TRUE) {
        if (hvdata->priordata == S) {
            hvdata->priordata = nullptr;
            hvdata->holvik_init_done = FALSE;
        }
        holvik_freeAll(I);
    } else {
        S->Work->chg_coor = TRUE;
        S->Work->chg_ssor0 = TRUE;
        S->Work->chg_ssor1 = TRUE;
        S->Work->chg_sparsa = TRUE;
        S->Work->sparsaOK = TRUE;
    }
    *I = nullptr;
    return status;
}

/* holvik_freeAll: release the state *I and everything it holds: the
 * records, the factor, CHOLMOD's workspace and every array the build made.
 * The caller's arrays (y, A without CHOLMOD, x, lambda, row_sing) are never
 * released.  Accepts a state the build only half made, and none. */
void holvik_freeAll(HVcom **I)
{
    if (I == nullptr || *I == nullptr) return;
    HVcom *S = *I;
    if (S->Check != nullptr) {
        hv_free(&S->Check->b);
        hv_free(&S->Check->lo);
        hv_free(&S->Check->hi);
        hv_free(&S->Check->ActiveCols);
        hv_free(&S->Check->ActiveRows);
        hv_free(&S->Check);
    }
    HVprob *P = S->Prob;
    HVwork *W = S->Work;
    if (W != nullptr) {
        /* working copies that may have been pointed at the problem's own
         * arrays are released once */
        if (P != nullptr) {
            if (W->b == P->b) W->b = nullptr;
            if (W->lo == P->lo) W->lo = nullptr;
            if (W->hi == P->hi) W->hi = nullptr;
        }
        hv_free(&W->slo);
        hv_free(&W->shi);
        hv_free(&W->lo);
        hv_free(&W->hi);
    }
    const int with_cholmod = W != nullptr && W->cmm != nullptr;
    if (P != nullptr) {
        hv_free(&P->row_sing);
        hv_free(&P->singc);
        hv_free(&P->singlo);
        hv_free(&P->singhi);
        hv_free(&P->bl);
        hv_free(&P->bu);
        hv_free(&P->lo);
        hv_free(&P->hi);
        hv_free(&P->ineq_row);
        hv_free(&P->b);
        if (with_cholmod) {
            /* with CHOLMOD the internal matrix, point and orders are the
             * build's own; without it they are the caller's arrays */
            hv_free(&P->rowperm);
            hv_free(&P->colperm);
            hv_free(&P->Anz);
            hv_free(&P->Ap);
            hv_free(&P->Ai);
            hv_free(&P->Ax);
            hv_free(&P->y);
        }
    }
    if (W != nullptr) {
        if (with_cholmod) {
            if (W->L != nullptr) cholmod_free_factor(&W->L, W->cmm);
            cholmod_free_work(W->cmm);
            hv_free(&W->cmm);
            hv_free(&W->changeRHS);
            hv_free(&W->newrow);
            hv_free(&W->Cp);
            hv_free(&W->Cnz);
            hv_free(&W->A);
            hv_free(&W->Kids);
            hv_free(&W->nkids);
            hv_free(&W->parent);
            hv_free(&W->Kp);
            hv_free(&W->depth);
            hv_free(&W->leftdesc);
            hv_free(&W->col_start);
            hv_free(&W->sol_start);
            hv_free(&W->row_start);
            hv_free(&W->sol_to_blk);
            hv_free(&W->joblist);
            hv_free(&W->kidsleft);
            hv_free(&W->jobcols);
            hv_free(&W->jobrows);
            hv_free(&W->Rstart);
            hv_free(&W->Rend);
            hv_free(&W->cold);
        }
        hv_free(&W->ATp);
        hv_free(&W->ATi);
        hv_free(&W->ATx);
        hv_free(&W->AFTp);
        hv_free(&W->AFTnz);
        hv_free(&W->AFTi);
        hv_free(&W->AFTx);
        hv_free(&W->AFT);
        hv_free(&W->dlambda);
        hv_free(&W->lambda_tot);
        hv_free(&W->ns);
        hv_free(&W->RowmodFlag);
        hv_free(&W->RowmodList);
        hv_free(&W->ColmodFlag);
        hv_free(&W->ColmodList);
        hv_free(&W->dropped);
        hv_free(&W->F);
        hv_free(&W->ib);
        hv_free(&W->shift_l);
        hv_free(&W->b);
        hv_free(&W->c);
        hv_free(&W->D);
        hv_free(&W->RLinkUp);
        hv_free(&W->RLinkDn);
        hv_free(&W->SLinkUp);
        hv_free(&W->SLinkDn);
        hv_free(&W->ir);
        hv_free(&W->lstart);
        hv_free(&W->ustart);
        hv_free(&W->arrayi);
        hv_free(&W->arrayd);
        hv_free(&S->Work);
    }
    hv_free(&S->Prob);
    kvr_free(S);
    *I = nullptr;
}

/* ========================================================================== */
/* holvik_invert: the result in the caller's order                            */
/* ========================================================================== */

void holvik_invert(HVcom *I)
{
    double t0 = kvr_timer();
    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    const KVRint m = Prob->nrow, n = Prob->ncol, nsing = Prob->nsing;
    const int reorder = Parm->permute == TRUE && Parm->cholmod == TRUE &&
                        Prob->rowperm != nullptr && Prob->colperm != nullptr;
    double *lambda = W->lambda, *x = W->x, *s = W->arrayd;

    /* 1. total multipliers */
    if (reorder) {
        for (KVRint i = 0; i < m; i++)
            s[Prob->rowperm[i]] =
                W->shiftl_is_zero ? lambda[i] : lambda[i] + W->shift_l[i];
        kvr_copyx(lambda, s, m);
    } else if (!W->shiftl_is_zero) {
        kvr_daxpy(lambda, W->shift_l, 1.0, m);
    }

    /* 2. singleton values, after the n column values */
    if (nsing > 0) {
        const KVRint *rs = Prob->row_sing;
        for (KVRint k = 1; k <= nsing; k++) {
            KVRint r = Prob->ineq_row[k];
            if (rs[r] != k) continue; /* each row once, at its first */
            KVRint k0 = rs[r], k1 = rs[r + 1];
            /* caller's number of the row's first singleton */
            KVRint u0 = reorder ? W->user_row_sing[Prob->rowperm[r]] : k0 - 1;
            KVRint code = W->ir[r];
            if (code <= nsing) {
                KVRint slo = W->slo[r];
                for (KVRint q = k0; q < k1; q++)
                    x[n + u0 + (q - k0)] = (slo != 0 && q <= slo)
                                               ? Prob->singlo[q]
                                               : Prob->singhi[q];
            } else {
                KVRint kk = code - nsing;
                double t = -Prob->b[r];
                for (KVRint p = W->ATp[r]; p < W->ATp[r + 1]; p++)
                    t += W->ATx[p] * x[W->ATi[p]];
                for (KVRint q = k0; q < k1; q++) {
                    if (q < kk) t -= Prob->singlo[q];
                    else if (q > kk) t -= Prob->singhi[q];
                }
                for (KVRint q = k0; q < k1; q++)
                    x[n + u0 + (q - k0)] = q < kk    ? Prob->singlo[q]
                                           : q > kk ? Prob->singhi[q]
                                                    : t;
            }
        }
    }

    /* 3. columns, clamped to their bounds */
    const double *lo = W->loExists ? Prob->lo : nullptr;
    const double *hi = W->hiExists ? Prob->hi : nullptr;
    if (reorder) {
        for (KVRint j = 0; j < n; j++)
            s[Prob->colperm[j]] = hv_clamp(x[j], lo, hi, j);
        kvr_copyx(x, s, n);
    } else {
        for (KVRint j = 0; j < n; j++) x[j] = hv_clamp(x[j], lo, hi, j);
    }

    /* 4. the active-first layout of A for the next call */
#if defined(HOLVIK_HAVE_CHOL)
    if (W->return_data == 1 && Parm->cholmod == TRUE) holvik_updateAnz(I, 2);
#endif
    I->Stat->invert += kvr_timer() - t0;
}

/* ========================================================================== */
/* holvik_KKTerror                                                            */
/* ========================================================================== */
/*
 * Optimality error of the record's x and lambda (caller's order):
 *   xhat = clamp (y + A' lambda), ex = sum |xhat - x| / sum |x|,
 *   eg = the largest violation of the complementarity of each row (side
 *   given by the sign of lambda_i, or any violated side when lambda_i = 0),
 *   divided by R = the largest sum_j |a_ij x_j| over the rows that count.
 * With singletons each row's value includes its singletons at the bound
 * their cost and lambda_i select.  Returns max (eg, ex); errg, errx, absAx
 * (optional) receive eg, ex and R.  Out of memory: prints a line and returns
 * +infinity (also into the three outputs), so no caller mistakes it for a
 * solved problem.
 */
double holvik_KKTerror(double *errg, double *errx, double *absAx,
                       HVdata *hvdata)
{
    HVdata *hv = hvdata;
    const KVRint m = hv->nrow, n = hv->ncol;
    const int loExists = hv->lo != nullptr && hv->Parm->loExists != 0;
    const int hiExists = hv->hi != nullptr && hv->Parm->hiExists != 0;
    const double *lo = loExists ? hv->lo : nullptr;
    const double *hi = hiExists ? hv->hi : nullptr;
    const int haveA = hv->Ap != nullptr && hv->Ai != nullptr &&
                      hv->Ax != nullptr && m >= 1;
    const double *lambda = hv->lambda, *x = hv->x, *y = hv->y;
    const double *bl = hv->bl, *bu = hv->bu;
    const int PrintLevel = hv->Parm->PrintLevel;

    double *p = nullptr, *r = nullptr;
    if (haveA) {
        int status = KVR_OK;
        p = (double *)kvr_malloc(&status, m, (int)sizeof(double));
        r = (double *)kvr_malloc(&status, m, (int)sizeof(double));
        if (status == KVR_OUT_OF_MEMORY) {
            kvr_free(p);
            kvr_free(r);
            std::printf("not enough memory in holvik_KKTerror\n");
            if (errg != nullptr) *errg = HV_INF;
            if (errx != nullptr) *errx = HV_INF;
            if (absAx != nullptr) *absAx = HV_INF;
            return HV_INF;
        }
        kvr_initx(p, 0.0, m);
        kvr_initx(r, 0.0, m);
    }

    /* primal error of the columns */
    double ex = 0, nx = 0;
    for (KVRint j = 0; j < n; j++) {
        double v = y[j];
        if (haveA && lambda != nullptr)
            for (KVRint q = hv->Ap[j]; q < hv->Ap[j + 1]; q++)
                v += hv->Ax[q] * lambda[hv->Ai[q]];
        double xh = hv_clamp(v, lo, hi, j);
        ex += std::fabs(xh - x[j]);
        nx += std::fabs(x[j]);
        if (haveA)
            for (KVRint q = hv->Ap[j]; q < hv->Ap[j + 1]; q++) {
                p[hv->Ai[q]] += hv->Ax[q] * xh;
                r[hv->Ai[q]] += std::fabs(hv->Ax[q] * x[j]);
            }
    }

    /* row error */
    double eg = 0, R = 0;
    if (haveA && hv->nsing <= 0) {
        for (KVRint i = 0; i < m; i++) {
            double li = lambda != nullptr ? lambda[i] : 0.0;
            if (li < 0) {
                if (bu != nullptr) eg = hv_max(eg, std::fabs(bu[i] - p[i]));
                R = hv_max(R, r[i]);
            } else if (li > 0) {
                if (bl != nullptr) eg = hv_max(eg, std::fabs(bl[i] - p[i]));
                R = hv_max(R, r[i]);
            } else if (bl != nullptr && bl[i] - p[i] > 0) {
                eg = hv_max(eg, bl[i] - p[i]);
                R = hv_max(R, r[i]);
            } else if (bu != nullptr && p[i] - bu[i] > 0) {
                eg = hv_max(eg, p[i] - bu[i]);
                R = hv_max(R, r[i]);
            } else if (li != li) {
                eg = li; /* a NaN multiplier is no answer */
            }
            if (PrintLevel > 1) {
                double v = 0;
                if (bl != nullptr && bl[i] - p[i] > 0) v = bl[i] - p[i];
                else if (bu != nullptr && p[i] - bu[i] > 0) v = p[i] - bu[i];
                if (v > 0)
                    std::printf("constraint row: %ld violation: %e\n", (long)i, v);
            }
        }
    } else if (haveA) {
        /* every row is an equality bl_i = A_i x - sum of its singletons */
        const KVRint *rs = hv->row_sing;
        for (KVRint i = 0; i < m; i++) {
            double li = lambda != nullptr ? lambda[i] : 0.0;
            double g = (bl != nullptr ? bl[i] : 0.0) - p[i], ri = r[i];
            double gl = 0, gu = 0;
            int free = FALSE;
            KVRint k0 = rs != nullptr ? rs[i] : 0, k1 = rs != nullptr ? rs[i + 1] : 0;
            for (KVRint k = k0; k < k1; k++) {
                double sk = x[n + k], slo = hv->singlo[k], shi = hv->singhi[k];
                nx += std::fabs(sk);
                if (li > hv->singc[k]) {
                    g += slo;
                    ri += std::fabs(slo);
                    ex += std::fabs(slo - sk);
                } else if (li < hv->singc[k]) {
                    g += shi;
                    ri += std::fabs(shi);
                    ex += std::fabs(shi - sk);
                } else {
                    free = TRUE;
                    if (sk < slo) ex += slo - sk;
                    else if (sk > shi) ex += sk - shi;
                    gl += slo;
                    gu += shi;
                }
            }
            /* g = bl_i - A_i x + (fixed singletons); the free singletons
             * must make up -g, so the row is violated by the distance of -g
             * from [gl, gu].  A row without singletons is a plain equality
             * row and counts by the maximum, as every other row. */
            double v = 0;
            if (!free) {
                v = std::fabs(g);
                eg = hv_max(eg, v);
            } else if (-g - gu > 0) {
                v = -g - gu;
                eg = hv_max(eg, v);
            } else if (gl + g > 0) {
                v = gl + g;
                eg = hv_max(eg, v);
            }
            R = hv_max(R, ri);
            if (PrintLevel > 1 && v > 0)
                std::printf("constraint row: %ld violation: %e\n", (long)i, v);
        }
    }
    kvr_free(p);
    kvr_free(r);

    if (R != 0) eg /= R;
    if (nx != 0) ex /= nx;
    if (errg != nullptr) *errg = eg;
    if (absAx != nullptr) *absAx = R;
    if (errx != nullptr) *errx = ex;
    return hv_max(eg, ex);
}

/* ========================================================================== */
/* Index min-heap                                                             */
/* ========================================================================== */
/*
 * heap[1 .. nheap] holds element indices, heap[0] is unused; the key of
 * element e is x[e]; ns[e] is the position of e (-1 when absent) for the
 * routines that keep it.  Heap order: x[heap[p]] <= x[heap[2p]], x[heap[2p+1]].
 * Every comparison is strict, so equal keys (and NaN keys) never move an
 * element.
 */

namespace {

/* Sift-down of the element at position p, keeping ns when KEEP_NS. */
template <bool KEEP_NS>
void hv_siftdown(KVRint p, KVRint *heap, KVRint *ns, const double *x,
                 KVRint nheap)
{
    KVRint e = heap[p];
    double k = x[e];
    for (;;) {
        KVRint left = 2 * p, right = left + 1;
        if (right <= nheap) {
            KVRint c = (x[heap[right]] > x[heap[left]]) ? left : right;
            if (k > x[heap[c]]) {
                heap[p] = heap[c];
                if (KEEP_NS) ns[heap[p]] = p;
                p = c;
                continue;
            }
            break;
        }
        if (left <= nheap && k > x[heap[left]]) {
            heap[p] = heap[left];
            if (KEEP_NS) ns[heap[p]] = p;
            p = left;
        }
        break;
    }
    heap[p] = e;
    if (KEEP_NS) ns[e] = p;
}

/* Rise of the element at position p while its parent's key is strictly
 * greater; returns the number of levels it rose. */
KVRint hv_siftup(KVRint p, KVRint *heap, KVRint *ns, const double *x)
{
    KVRint e = heap[p], levels = 0;
    double k = x[e];
    while (p > 1) {
        KVRint q = p / 2, l = heap[q];
        if (!(x[l] > k)) break;
        heap[p] = l;
        ns[l] = p;
        p = q;
        levels++;
    }
    heap[p] = e;
    ns[e] = p;
    return levels;
}

} // namespace

void holvik_minheap_build(KVRint *heap, const double *x, KVRint nheap)
{
    for (KVRint p = nheap / 2; p >= 1; p--)
        hv_siftdown<false>(p, heap, nullptr, x, nheap);
}

void holvik_minheap_ify(KVRint p, KVRint *heap, const double *x, KVRint nheap)
{
    hv_siftdown<false>(p, heap, nullptr, x, nheap);
}

void holvik_minheap_ns(KVRint p, KVRint *heap, KVRint *ns, const double *x,
                       KVRint nheap)
{
    ns[heap[p]] = p;
    hv_siftdown<true>(p, heap, ns, x, nheap);
}

void holvik_minheap_add(KVRint leaf, KVRint *heap, KVRint *ns, const double *x,
                        KVRint *nheap)
{
    KVRint p = ++(*nheap);
    heap[p] = leaf;
    ns[leaf] = p;
    hv_siftup(p, heap, ns, x);
}

void holvik_minheap_update(KVRint *heap, KVRint *ns, const double *x,
                           KVRint nheap, KVRint p)
{
    if (hv_siftup(p, heap, ns, x) == 0) holvik_minheap_ns(p, heap, ns, x, nheap);
}

void holvik_minheap_delete(KVRint *heap, KVRint *ns, const double *x,
                           KVRint *nheap, KVRint p)
{
    KVRint j = heap[p];
    if (p == *nheap) {
        ns[j] = -1;
        (*nheap)--;
        return;
    }
    KVRint last = heap[*nheap];
    (*nheap)--;
    heap[p] = last;
    ns[last] = p;
    ns[j] = -1;
    holvik_minheap_update(heap, ns, x, *nheap, p);
}
