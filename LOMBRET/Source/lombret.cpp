/* ========================================================================== */
/* lombret.cpp: records, entry and common exit of the knapsack solver, with   */
/* its work arrays, dot product and index heaps.                              */
/* ========================================================================== */
/* The entry validates the record, creates the arrays the caller did not give,
 * fixes the effective flags for the run, solves a problem without a linear
 * constraint in closed form and hands every other problem to the road of its
 * diagonal (lombret_pos.cpp for a positive diagonal). */
#include <cmath>
#include <cstring>
#include <limits>

#include "lbtminmaxheap.hpp"
#include "lombret_internal.h"

namespace {

const double lbt_inf = std::numeric_limits<double>::infinity();
const double lbt_big = std::numeric_limits<double>::max();

/* Make *arr usable for need elements when it is none or is the block that an
 * earlier run created (kept by return_data, or x, which is always kept).  A
 * kept block that is large enough is reused; one that is too small is freed
 * and created anew, so a run on a larger problem never writes past the end of
 * a block sized for a smaller one.  A caller's own array is taken as it is.
 * *fresh tells whether a new block was created.  Returns 0 or 302. */
template <class T>
int lbt_block(T **arr, T **created, KVRint *created_size, int64_t need, int *fresh)
{
    *fresh = FALSE;
    if (*arr && *arr != *created) return 0;
    if (*created && *created_size >= need) {
        *arr = *created;
        return 0;
    }
    kvr_free(*created);
    *created = nullptr;
    *created_size = 0;
    *arr = nullptr;
    if (!(need >= 1 && need <= KVRINT_MAX)) return LOMBRET_OUT_OF_MEMORY;
    int st = 0;
    T *p = (T *)kvr_malloc(&st, (KVRint)need, (int)sizeof(T));
    if (!p) return LOMBRET_OUT_OF_MEMORY;
    *arr = p;
    *created = p;
    *created_size = (KVRint)need;
    *fresh = TRUE;
    return 0;
}

/* Release a created block and clear the record's pointer when it points at
 * that block. */
template <class T>
void lbt_release(T **arr, T **created, KVRint *created_size)
{
    if (!*created) return;
    if (*arr == *created) *arr = nullptr;
    kvr_free(*created);
    *created = nullptr;
    *created_size = 0;
}

/* The effective diagonal flags of a run (entry step 8): a missing d without
 * d_is_one is a zero diagonal; d_is_one implies a positive one. */
struct LBTdiag {
    int d_is_one, d_is_zero, d_is_pos;
};
LBTdiag lbt_diag_flags(const LBTdata *Data, const LBTparm *Parm)
{
    LBTdiag F;
    F.d_is_one = Parm->d_is_one != 0;
    F.d_is_zero = (Data->d || F.d_is_one) ? (Parm->d_is_zero != 0) : TRUE;
    F.d_is_pos = F.d_is_one ? TRUE : (F.d_is_zero ? FALSE : (Parm->d_is_pos != 0));
    return F;
}

/* The number of n-vectors carved from the double work array for the road
 * (the requests of entry step 15: breakpts always; with a positive diagonal
 * breaknext, ay and, unless d_is_one, ad; with a mixed one and K >= 1 br_hi
 * and br_lo). */
int lbt_xwork_count(int K, const LBTdiag &F)
{
    if (F.d_is_pos) return F.d_is_one ? 3 : 4;
    return (!F.d_is_zero && K >= 1) ? 3 : 1;
}

/* A side that is not a number (each side is accepted only as a number). */
inline bool lbt_nan(double v) { return v != v; }

/* Does the run use the linear constraint?  A row, Aexists, and sides that
 * are not both infinite (else entry step 11 solves without it). */
bool lbt_row_used(const LBTdata *Data, const LBTparm *Parm)
{
    if (!Data->a || !Parm->Aexists) return false;
    const double lo = Data->blo < Data->bhi ? Data->blo : Data->bhi;
    const double hi = Data->blo < Data->bhi ? Data->bhi : Data->blo;
    return !(lo < -lbt_big && hi > lbt_big);
}

/* The first entry of v (n entries) that is not a finite number, or -1. */
KVRint lbt_first_nonfinite(const double *v, KVRint n)
{
    for (KVRint j = 0; j < n; j++)
        if (!(v[j] >= -lbt_big && v[j] <= lbt_big)) return j;
    return -1;
}

/* Closed form of a problem without a linear constraint: every variable is
 * minimized on its own.  Returns 0, 301 (a variable with zero diagonal and a
 * cost that pushes it to an absent bound; all variables are still set) or
 * 306 (a negative or NaN diagonal entry, whose quadratic has no minimizer:
 * kerror and dbad name it and the remaining variables are not set). */
int lbt_no_row(LBTdata *Data, const double *c, int d_is_zero, int d_is_one,
               int loExists, int hiExists)
{
    const KVRint n = Data->n;
    const double *d = Data->d, *lo = Data->lo, *hi = Data->hi;
    double *x = Data->x;
    int status = 0;
    for (KVRint j = 0; j < n; j++) {
        const double loj = loExists ? lo[j] : -lbt_inf;
        const double hij = hiExists ? hi[j] : lbt_inf;
        const int zero = d_is_zero || (!d_is_one && d[j] == 0);
        if (!zero && !d_is_one && !(d[j] > 0)) {
            Data->Stat->kerror = j;
            Data->Stat->dbad = d[j];
            return LOMBRET_BAD_DIAGONAL;
        }
        if (zero) {
            if (c[j] < 0) {
                if (loj >= -lbt_big) {
                    x[j] = loj;
                } else {
                    x[j] = -lbt_inf;
                    status = LOMBRET_UNBOUNDED;
                }
            } else if (c[j] > 0) {
                if (hij <= lbt_big) {
                    x[j] = hij;
                } else {
                    x[j] = lbt_inf;
                    status = LOMBRET_UNBOUNDED;
                }
            } else if (loj >= -lbt_big) {
                x[j] = loj;
            } else if (hij <= lbt_big) {
                x[j] = hij;
            } else {
                x[j] = 0;
            }
        } else {
            const double t = d_is_one ? c[j] : c[j] / d[j];
            x[j] = (loj > t) ? loj : ((t > hij) ? hij : t);
        }
    }
    return status;
}

} // namespace

/* ------------------------------------------------------------ index heaps */

void lbtminheap_build(KVRint *heap, const double *X, KVRint nheap)
{
    lbt_heap::build<lbt_heap::MinOrder>(heap, X, nheap);
}
KVRint lbtminheap_delete(KVRint *heap, const double *X, KVRint nheap)
{
    return lbt_heap::remove_root<lbt_heap::MinOrder>(heap, X, nheap);
}
KVRint lbtminheap_add(KVRint *heap, const double *X, KVRint leaf, KVRint nheap)
{
    return lbt_heap::add<lbt_heap::MinOrder>(heap, X, leaf, nheap);
}
void lbtminheapify(KVRint *heap, const double *X, KVRint p, KVRint nheap)
{
    lbt_heap::heapify<lbt_heap::MinOrder>(heap, X, p, nheap);
}
void lbtmaxheap_build(KVRint *heap, const double *X, KVRint nheap)
{
    lbt_heap::build<lbt_heap::MaxOrder>(heap, X, nheap);
}
KVRint lbtmaxheap_delete(KVRint *heap, const double *X, KVRint nheap)
{
    return lbt_heap::remove_root<lbt_heap::MaxOrder>(heap, X, nheap);
}
KVRint lbtmaxheap_add(KVRint *heap, const double *X, KVRint leaf, KVRint nheap)
{
    return lbt_heap::add<lbt_heap::MaxOrder>(heap, X, leaf, nheap);
}
void lbtmaxheapify(KVRint *heap, const double *X, KVRint p, KVRint nheap)
{
    lbt_heap::heapify<lbt_heap::MaxOrder>(heap, X, p, nheap);
}

/* ------------------------------------------------- work arrays, dot product */

int64_t lbt_work_size(KVRint n, int nrequests)
{
    const int64_t m = (int64_t)nrequests * (int64_t)(n > 0 ? n : 0);
    return m > 1 ? m : 1;
}

int lbt_work(KVRint n, double *xWork, double **xw2, double **ad, double **ay,
             double **br_hi, double **br_lo, double **breakpts, double **breaknext)
{
    const int m = (ad != nullptr) + (ay != nullptr) + (br_hi != nullptr) +
                  (br_lo != nullptr) + (breakpts != nullptr) + (breaknext != nullptr);
    *xw2 = nullptr;
    if (!xWork) {
        const int64_t size = lbt_work_size(n, m);
        if (size > KVRINT_MAX) return LOMBRET_OUT_OF_MEMORY;
        int st = 0;
        xWork = (double *)kvr_malloc(&st, (KVRint)size, (int)sizeof(double));
        if (!xWork) return LOMBRET_OUT_OF_MEMORY;
        *xw2 = xWork;
    }
    double *p = xWork;
    double **order[6] = {breaknext, breakpts, ad, ay, br_hi, br_lo};
    for (double **req : order) {
        if (req) {
            *req = p;
            p += n;
        }
    }
    return 0;
}

double lbt_dot(const double *x, const double *y, KVRint n)
{
    double t = 0;
    const KVRint n5 = n % 5;
    KVRint j = 0;
    for (; j < n5; j++) t += x[j] * y[j];
    for (; j < n; j += 5) {
        t += x[j] * y[j] + x[j + 1] * y[j + 1] + x[j + 2] * y[j + 2] + x[j + 3] * y[j + 3] +
             x[j + 4] * y[j + 4];
    }
    return t;
}

/* --------------------------------------------------------- setup, release */

/* Create the record, its statistics record and its parameter record (in that
 * order); on any failure the blocks already made are freed and none is
 * returned.  The parameters get their defaults, every array is none,
 * lambda = +inf, n = -1, blo = -inf, bhi = +inf, akakdk = +inf. */
LBTdata *lombret_setup(void)
{
    int status = 0;
    LBTdata *Data = (LBTdata *)kvr_malloc(&status, 1, (int)sizeof(LBTdata));
    LBTstat *Stat = (LBTstat *)kvr_malloc(&status, 1, (int)sizeof(LBTstat));
    LBTparm *Parm = (LBTparm *)kvr_malloc(&status, 1, (int)sizeof(LBTparm));
    if (status != 0 || !Data || !Stat || !Parm) {
        kvr_free(Data);
        kvr_free(Stat);
        kvr_free(Parm);
        return nullptr;
    }
    std::memset(Data, 0, sizeof(LBTdata));
    std::memset(Stat, 0, sizeof(LBTstat));
    lombret_default(Parm);
    Data->Stat = Stat;
    Data->Parm = Parm;
    Data->x = Data->c = Data->d = Data->a = Data->lo = Data->hi = nullptr;
    Data->xWork = nullptr;
    Data->iWork = nullptr;
    Data->x_created = Data->c_created = Data->xWork_created = nullptr;
    Data->iWork_created = nullptr;
    Data->x_created_size = Data->c_created_size = 0;
    Data->xWork_created_size = Data->iWork_created_size = 0;
    Data->lambda = lbt_inf;
    Data->n = -1;
    Data->blo = -lbt_inf;
    Data->bhi = lbt_inf;
    Data->akakdk = lbt_inf;
    return Data;
}

/* Free the blocks lombret created, the statistics and parameter records and
 * the record itself; *Data becomes none.  A none handle is a no-op. */
void lombret_terminate(LBTdata **Data)
{
    if (!Data || !*Data) return;
    LBTdata *D = *Data;
    kvr_free(D->x_created);
    kvr_free(D->c_created);
    kvr_free(D->xWork_created);
    kvr_free(D->iWork_created);
    kvr_free(D->Stat);
    kvr_free(D->Parm);
    kvr_free(D);
    *Data = nullptr;
}

/* ----------------------------------------------------------------- wrap-up */

int lbt_wrapup(int status, LBTdata *Data, double lambda)
{
    /* Data too large in range can overflow in the search (a cost of 1e300
     * over a diagonal of 1e-300); an answer that is not finite is no
     * success. */
    if (status == LOMBRET_OK && Data->x) {
        KVRint bad = lbt_first_nonfinite(Data->x, Data->n);
        if (bad < 0 && !(lambda >= -lbt_big && lambda <= lbt_big)) bad = Data->n;
        if (bad >= 0) {
            status = LOMBRET_NOT_FINITE;
            if (Data->Stat) {
                Data->Stat->kerror = bad;
                Data->Stat->lobad = bad < Data->n ? Data->x[bad] : lambda;
            }
        }
    }
    Data->lambda = lambda;
    if (Data->Stat) Data->Stat->status = status;
    if (Data->Stat && Data->Parm) {
        if (Data->Parm->PrintStatus == 1) lombret_print_status(Data);
        if (Data->Parm->PrintStat) lombret_print_stat(Data);
    }
    if (!(Data->Parm && Data->Parm->return_data)) {
        lbt_release(&Data->c, &Data->c_created, &Data->c_created_size);
        lbt_release(&Data->xWork, &Data->xWork_created, &Data->xWork_created_size);
        lbt_release(&Data->iWork, &Data->iWork_created, &Data->iWork_created_size);
    }
    return status;
}

/* ------------------------------------------------------------------- entry */

/* Solve the knapsack problem held in Data.
 *
 * Input: n, c, d, a, lo, hi, blo, bhi, lambda (a finite value is a starting
 * multiplier, anything else none), the parameters; input/output: x, xWork,
 * iWork (created when missing), the ..._created blocks and akakdk; output:
 * x, lambda, Stat.  Returns
 *   0   success;  300 infeasible;  301 unbounded below;  302 out of memory;
 *   303 n <= 0;  304 lo_j > hi_j (check);  305 blo > bhi (check);
 *   306 a diagonal entry that is negative, NaN, or zero under d_is_pos;
 *   307 d_is_zero and d_is_one both set;  308 no Parm;  309 no Stat;
 *   305 also for a NaN side, 304 also for a NaN bound, a lower bound +inf
 *   or an upper bound -inf, 310 an entry of c and 311 an entry of a (when
 *   the row takes part) that is not a finite number;  312 finite data whose
 *   answer overflowed (an entry of x, or lambda, is not finite).
 * After 302 to 311 the record's lambda is the one given. */
int lombret(LBTdata *Data)
{
    if (!Data) return LOMBRET_MISSING_PARM;
    LBTparm *Parm = Data->Parm;
    LBTstat *Stat = Data->Stat;
    const double lambda_in = Data->lambda;
    const KVRint n = Data->n;
    int fresh = FALSE;

    /* 1. Dimension. */
    if (n <= 0) {
        if (Stat) Stat->kerror = n;
        if (Parm) Parm->PrintStat = FALSE;
        return lbt_wrapup(LOMBRET_N_NONPOSITIVE, Data, lambda_in);
    }

    /* A run with a row needs 4n + 2 integers and up to 4n doubles of work;
     * when the blocks still to be made cannot be indexed, it ends here
     * instead of first making and clearing c and x for nothing. */
    if (Parm && lbt_row_used(Data, Parm)) {
        const LBTdiag F = lbt_diag_flags(Data, Parm);
        const int K0 = Parm->K > 0 ? Parm->K : 0;
        const bool make_i = !Data->iWork || Data->iWork == Data->iWork_created;
        const bool make_x = !Data->xWork || Data->xWork == Data->xWork_created;
        if ((make_i && 4 * (int64_t)n + 2 > KVRINT_MAX) ||
            (make_x && lbt_work_size(n, lbt_xwork_count(K0, F)) > KVRINT_MAX)) {
            Parm->PrintStat = FALSE;
            return lbt_wrapup(LOMBRET_OUT_OF_MEMORY, Data, lambda_in);
        }
    }

    /* 2, 3. Missing c (zeros) and x. */
    if (!Data->c || Data->c == Data->c_created) {
        if (lbt_block(&Data->c, &Data->c_created, &Data->c_created_size, n, &fresh)) {
            if (Parm) Parm->PrintStat = FALSE;
            return lbt_wrapup(LOMBRET_OUT_OF_MEMORY, Data, lambda_in);
        }
        if (fresh) std::memset(Data->c, 0, (size_t)n * sizeof(double));
    }
    if (!Data->x || Data->x == Data->x_created) {
        if (lbt_block(&Data->x, &Data->x_created, &Data->x_created_size, n, &fresh)) {
            if (Parm) Parm->PrintStat = FALSE;
            return lbt_wrapup(LOMBRET_OUT_OF_MEMORY, Data, lambda_in);
        }
    }

    /* 4. A starting multiplier is taken only when it is finite: minus
     * infinity (or NaN) would make the first slope NaN. */
    int use_lambda = (lambda_in >= -lbt_big && lambda_in <= lbt_big);

    /* 5. Records. */
    if (!Parm) return lbt_wrapup(LOMBRET_MISSING_PARM, Data, lambda_in);
    if (!Stat) return lbt_wrapup(LOMBRET_MISSING_STAT, Data, lambda_in);

    /* 6, 7. Listing and statistics. */
    if (Parm->PrintParm) lombret_print_parm(Data);
    if (!Parm->use_prior_data) {
        Stat->kerror = 0;
        Stat->lobad = Stat->hibad = Stat->dbad = 0;
        Stat->nkf = Stat->nfree = Stat->nbound = Stat->nbrks = 0;
        Stat->nrefine = Stat->nvarfix = Stat->nnewton = Stat->nsecant = 0;
    }

    /* 8. Effective flags. */
    const double *d = Data->d, *lo = Data->lo, *hi = Data->hi;
    const LBTdiag F = lbt_diag_flags(Data, Parm);
    const int d_is_one = F.d_is_one, d_is_zero = F.d_is_zero, d_is_pos = F.d_is_pos;
    if (d_is_zero && d_is_one) return lbt_wrapup(LOMBRET_CONFLICTING_FLAGS, Data, lambda_in);
    const int loExists = lo ? (Parm->loExists != 0) : FALSE;
    const int hiExists = hi ? (Parm->hiExists != 0) : FALSE;
    const int lohiExist = loExists && hiExists;
    const int read_d = !d_is_one && !d_is_zero;

    /* Data that are not numbers are refused whatever check says (one pass
     * each): a NaN side, a cost that is not finite, and below, once the row
     * is known to take part, a row entry that is not finite. */
    if (lbt_nan(Data->blo) || lbt_nan(Data->bhi))
        return lbt_wrapup(LOMBRET_BAD_SIDES, Data, lambda_in);
    KVRint bad = (Data->c == Data->c_created) ? -1 : lbt_first_nonfinite(Data->c, n);
    if (bad >= 0) {
        Stat->kerror = bad;
        Stat->lobad = Data->c[bad];
        return lbt_wrapup(LOMBRET_BAD_COST, Data, lambda_in);
    }
    /* Bounds that no number meets (NaN, a lower bound of +inf, an upper
     * bound of -inf) are refused too; other inconsistent bounds are the
     * business of check. */
    if (loExists || hiExists) {
        for (KVRint j = 0; j < n; j++) {
            const double l = loExists ? lo[j] : -lbt_inf, h = hiExists ? hi[j] : lbt_inf;
            if (!(l < lbt_inf && h > -lbt_inf)) {
                Stat->kerror = j;
                Stat->lobad = l;
                Stat->hibad = h;
                return lbt_wrapup(LOMBRET_BAD_BOUNDS, Data, lambda_in);
            }
        }
    }

    /* 9. Data check (each test accepts only values inside its range, so NaN
     * fails it). */
    if (Parm->check) {
        if (!(Data->blo <= Data->bhi)) return lbt_wrapup(LOMBRET_BAD_SIDES, Data, lambda_in);
        for (KVRint j = 0; j < n; j++) {
            if (read_d && !(d_is_pos ? d[j] > 0 : d[j] >= 0)) {
                Stat->kerror = j;
                Stat->dbad = d[j];
                return lbt_wrapup(LOMBRET_BAD_DIAGONAL, Data, lambda_in);
            }
            if (lohiExist && !(lo[j] <= hi[j])) {
                Stat->kerror = j;
                Stat->lobad = lo[j];
                Stat->hibad = hi[j];
                return lbt_wrapup(LOMBRET_BAD_BOUNDS, Data, lambda_in);
            }
        }
    }

    /* 10. Ordered sides. */
    double blo = Data->blo, bhi = Data->bhi;
    if (bhi < blo) {
        const double t = blo;
        blo = bhi;
        bhi = t;
    }

    /* 11. No linear constraint. */
    if (!lbt_row_used(Data, Parm)) {
        const int st = lbt_no_row(Data, Data->c, d_is_zero, d_is_one, loExists, hiExists);
        return lbt_wrapup(st, Data, st == LOMBRET_BAD_DIAGONAL ? lambda_in : 0.0);
    }

    bad = lbt_first_nonfinite(Data->a, n);
    if (bad >= 0) {
        Stat->kerror = bad;
        Stat->lobad = Data->a[bad];
        return lbt_wrapup(LOMBRET_BAD_ROW, Data, lambda_in);
    }

    /* Without check, a positive diagonal is still tested: a zero (or
     * negative, or NaN) entry would divide by zero on the positive road and
     * be reported as success.  The mixed road tests its own entries. */
    if (read_d && d_is_pos && !Parm->check) {
        for (KVRint j = 0; j < n; j++) {
            if (!(d[j] > 0)) {
                Stat->kerror = j;
                Stat->dbad = d[j];
                return lbt_wrapup(LOMBRET_BAD_DIAGONAL, Data, lambda_in);
            }
        }
    }

    /* 12, 13. Method and guess. */
    const int K = Parm->K > 0 ? Parm->K : 0;
    if (use_lambda && lambda_in == 0 && bhi > blo) use_lambda = FALSE;

    /* 14. Integer work: uf, kf, bound_heap, free_heap. */
    if (lbt_block(&Data->iWork, &Data->iWork_created, &Data->iWork_created_size,
                  4 * (int64_t)n + 2, &fresh)) {
        return lbt_wrapup(LOMBRET_OUT_OF_MEMORY, Data, lambda_in);
    }

    LBTrun R;
    std::memset(&R, 0, sizeof R);
    R.uf = Data->iWork;
    R.kf = R.uf + n;
    R.bound_heap = R.kf + n;
    R.free_heap = R.bound_heap + (n + 1);

    /* 15. Double work, the arrays of the road.  The zero and mixed roads
     * form a variable's products a_j^2 and a_j c_j (over d_j) again when the
     * variable is fixed, which happens once, rather than keeping two arrays
     * of them, and their searches read only the breakpoints (and, for the
     * positive entries of a mixed diagonal after the estimates, br_hi and
     * br_lo). */
    double **p_breaknext = nullptr, **p_breakpts = &R.breakpts, **p_ad = nullptr,
           **p_ay = nullptr, **p_br_hi = nullptr, **p_br_lo = nullptr;
    if (d_is_pos) {
        p_breaknext = &R.breaknext;
        if (!d_is_one) p_ad = &R.ad;
        p_ay = &R.ay;
    } else if (!d_is_zero && K >= 1) {
        p_br_hi = &R.br_hi;
        p_br_lo = &R.br_lo;
    }
    const int m = (p_breaknext != nullptr) + 1 + (p_ad != nullptr) + (p_ay != nullptr) +
                  (p_br_hi != nullptr) + (p_br_lo != nullptr);
    if (m != lbt_xwork_count(K, F))
        kvr_error(-1, __FILE__, __LINE__, "lombret: work request count out of step");
    const int64_t need = lbt_work_size(n, m);
    int xfresh = FALSE;
    if (!Data->xWork || Data->xWork == Data->xWork_created) {
        if (Data->xWork_created && Data->xWork_created_size >= need) {
            Data->xWork = Data->xWork_created;
        } else {
            lbt_release(&Data->xWork, &Data->xWork_created, &Data->xWork_created_size);
        }
    }
    double *xw2 = nullptr;
    if (lbt_work(n, Data->xWork, &xw2, p_ad, p_ay, p_br_hi, p_br_lo, p_breakpts,
                 p_breaknext)) {
        return lbt_wrapup(LOMBRET_OUT_OF_MEMORY, Data, lambda_in);
    }
    if (xw2) {
        Data->xWork = Data->xWork_created = xw2;
        Data->xWork_created_size = (KVRint)need;
        xfresh = TRUE;
    }

    /* 16, 17. Hand over to the road of the diagonal. */
    R.Data = Data;
    R.Parm = Parm;
    R.Stat = Stat;
    R.n = n;
    R.x = Data->x;
    R.y = Data->c;
    R.d = d;
    R.a = Data->a;
    R.lo = lo;
    R.hi = hi;
    R.blo = blo;
    R.bhi = bhi;
    R.loExists = loExists;
    R.hiExists = hiExists;
    R.d_is_one = d_is_one;
    R.d_is_zero = d_is_zero;
    /* A work block created by this run holds no earlier data to reuse. */
    R.use_prior_data = (Parm->use_prior_data != 0) && !xfresh;
    R.use_lambda = use_lambda;
    R.lambda = lambda_in;
    R.newton = d_is_pos ? (Parm->newton != 0) : FALSE;
    R.K = K;
    R.akakdk = Data->akakdk;

    double lambda = lambda_in;
    int status;
    if (d_is_pos) {
        status = lbt_positive(&R, &lambda);
    } else {
        status = lbt_nonpositive(&R, &lambda);
    }
    return lbt_wrapup(status, Data, lambda);
}
