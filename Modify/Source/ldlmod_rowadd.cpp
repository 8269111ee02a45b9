/* ========================================================================== */
/* ldlmod_rowadd.cpp: add a row and column to a simplicial LDL' factor.       */
/* ========================================================================== */
/*
 * Row and column k of the factored matrix are the identity's on entry and
 * become a given sparse column R.  Row k of L comes from a sparse triangular
 * solve over the elimination-tree paths of R's rows above k, D(k) and column
 * k below the diagonal follow, and the trailing rows lose L(:,k) D(k) L(:,k)'
 * by one rank-1 downdate (D(k) > 0) or update (D(k) < 0).
 */
#include <climits>
#include <cmath>
#include <cstdlib>

#include "ldlmod_internal.h"

namespace {

const char *const UNIT = "ldlmod_rowadd";

int report(int status, int line, const char *message, cholmod_common *Common,
           bool unless_oom)
{
    return ldlmod::report(UNIT, status, line, message, Common, unless_oom);
}

/* Ascending order of ints, for sorting the pattern of column k. */
int icomp(const void *a, const void *b)
{
    return (*static_cast<const int *>(a) < *static_cast<const int *>(b)) ? -1 : 1;
}

/* A pivot is acceptable when it is a number not below -dbound, the test a
 * downdate applies to every diagonal entry it changes. */
inline bool pivot_ok(double d, const cholmod_common *Common)
{
    return !std::isnan(d) && !(d < -Common->dbound);
}

}  // namespace

extern "C" int ldlmod_rowadd_mark(int k, cholmod_sparse *R, const double bk[2],
                                  const int *colmark, cholmod_factor *L,
                                  cholmod_dense *X, cholmod_dense *DeltaB,
                                  cholmod_common *Common)
{
    /* ---------------------------------------------------- input checks */
    if (!ldlmod::common_ok(Common)) return 0;
    if (L == nullptr) return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    if (R == nullptr) return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    if (!ldlmod::factor_type_ok(L)) {
        return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
    }
    if (!(R->xtype == CHOLMOD_REAL && R->x != nullptr)) {
        return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
    }
    if (!(k >= 0 && (size_t)k < L->n)) {
        return report(CHOLMOD_INVALID, __LINE__, "k invalid", Common, false);
    }
    if (R->nrow != L->n || R->ncol != 1) {
        return report(CHOLMOD_INVALID, __LINE__, "R invalid", Common, false);
    }
    const bool solve = (X != nullptr && DeltaB != nullptr);
    if (solve && bk == nullptr) {
        return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    }
    if (!ldlmod::row_prepare(UNIT, L, X, DeltaB, Common)) return 0;

    const int n = (int)L->n;
    int *Flag = static_cast<int *>(Common->Flag);
    double *acc = static_cast<double *>(Common->Xwork);  /* accumulator, n */
    int *stack = static_cast<int *>(Common->Iwork);       /* path stack, n */
    int *pattern = stack + n;                             /* pattern list, n */
    const int *Ri = static_cast<const int *>(R->i);
    const double *Rx = static_cast<const double *>(R->x);
    int rstart, rcount;
    ldlmod::column_entries(R, &rstart, &rcount);

    /* R's rows must lie in 0..n-1 and be distinct (at most n of them). */
    int mark = ldlmod::next_mark(Common);
    bool rows_ok = (rcount >= 0 && rcount <= n);
    for (int q = rstart; rows_ok && q < rstart + rcount; q++) {
        const int i = Ri[q];
        if (!(i >= 0 && i < n) || Flag[i] == mark) {
            rows_ok = false;
        } else {
            Flag[i] = mark;
        }
    }
    mark = ldlmod::next_mark(Common);
    if (!rows_ok) return report(CHOLMOD_INVALID, __LINE__, "R invalid", Common, false);

    /* ---------------------------------------------------- scatter R */
    for (int q = 0; q < rcount; q++) {
        acc[Ri[rstart + q]] = Rx[rstart + q];
        pattern[q] = Ri[rstart + q];
    }

    /* ---------------------------------------------------- reach of row k */
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    Flag[k] = mark;
    int top = n, lnz = 0;
    for (int t = 0; t < rcount; t++) {
        const int i = pattern[t];
        if (i < k) {
            int len = 0;
            for (int j = i; j < k && Flag[j] != mark;) {
                stack[len++] = j;
                Flag[j] = mark;
                j = (Lnz[j] > 1) ? Li[Lp[j] + 1] : INT_MAX;
            }
            for (int s = len - 1; s >= 0; s--) stack[top - len + s] = stack[s];
            top -= len;
        } else if (i > k) {
            pattern[lnz++] = i;
            Flag[i] = mark;
        }
    }

    /* Clean exit after a failed column reallocation: the accumulator holds
     * values at R's rows and at the pattern rows. */
    auto fail_clean = [&]() {
        for (int q = 0; q < rcount; q++) acc[Ri[rstart + q]] = 0;
        for (int t = 0; t < lnz; t++) acc[pattern[t]] = 0;
        ldlmod::next_mark(Common);
        return 0;
    };

    /* ---------------------------------------------------- room in the paths */
    for (int t = top; t < n; t++) {
        const int j = stack[t];
        const int *Lp_ = static_cast<const int *>(L->p);
        const int *Lnext = static_cast<const int *>(L->next);
        const int need = static_cast<const int *>(L->nz)[j] + 1;
        if (Lp_[Lnext[j]] - Lp_[j] < need) {
            if (!cholmod_reallocate_column((size_t)j, (size_t)need, L, Common)) {
                return fail_clean();
            }
        }
    }

    /* ---------------------------------------------------- row k of L */
    int *Lpw = static_cast<int *>(L->p);
    int *Liw = static_cast<int *>(L->i);
    int *Lnzw = static_cast<int *>(L->nz);
    double *Lx = static_cast<double *>(L->x);
    double *Xx = solve ? static_cast<double *>(X->x) : nullptr;
    double *Bx = solve ? static_cast<double *>(DeltaB->x) : nullptr;
    double dk = acc[k];
    acc[k] = 0;
    double xk = solve ? bk[0] : 0;
    double fl = 0;
    for (int t = top; t < n; t++) {
        const int j = stack[t];
        const double yj = acc[j];
        acc[j] = 0;
        const int pj = Lpw[j];
        const int end = pj + Lnzw[j];
        const double dj = Lx[pj];
        int q = pj + 1;
        for (; q < end && Liw[q] < k; q++) acc[Liw[q]] -= Lx[q] * yj;
        fl += 2.0 * (q - pj) + 1;
        const double lkj = yj / dj;
        dk -= yj * lkj;
        if (solve) xk -= Xx[j] * lkj;
        if (q < end && Liw[q] == k) {
            Lx[q] = lkj;
            for (int q2 = q + 1; q2 < end; q2++) {
                const int i = Liw[q2];
                if (Flag[i] != mark) {
                    Flag[i] = mark;
                    pattern[lnz++] = i;
                }
                acc[i] -= Lx[q2] * yj;
            }
        } else {
            /* Insert (k, lkj) at q, carrying the later entries one place. */
            int ri = k;
            double rv = lkj;
            for (int q2 = q; q2 < end; q2++) {
                const int i = Liw[q2];
                const double v = Lx[q2];
                Liw[q2] = ri;
                Lx[q2] = rv;
                ri = i;
                rv = v;
                if (Flag[i] != mark) {
                    Flag[i] = mark;
                    pattern[lnz++] = i;
                }
                acc[i] -= v * yj;
            }
            Liw[end] = ri;
            Lx[end] = rv;
            Lnzw[j]++;
        }
    }

    /* Keep the explicit entries of the present column k. */
    {
        const int pk = Lpw[k];
        for (int q = pk + 1; q < pk + Lnzw[k]; q++) {
            const int i = Liw[q];
            if (Flag[i] != mark) {
                Flag[i] = mark;
                pattern[lnz++] = i;
            }
        }
    }
    if (solve) Xx[k] = xk;
    if (Common->dbound > 0) dk = cholmod_dbound(dk, Common);
    const bool dk_ok = pivot_ok(dk, Common);

    /* ---------------------------------------------------- column k */
    {
        const int *Lp_ = static_cast<const int *>(L->p);
        const int *Lnext = static_cast<const int *>(L->next);
        if (Lp_[Lnext[k]] - Lp_[k] < lnz + 1) {
            if (!cholmod_reallocate_column((size_t)k, (size_t)(lnz + 1), L, Common)) {
                return fail_clean();
            }
        }
    }
    qsort(pattern, (size_t)lnz, sizeof(int), icomp);
    Lpw = static_cast<int *>(L->p);
    Liw = static_cast<int *>(L->i);
    Lnzw = static_cast<int *>(L->nz);
    Lx = static_cast<double *>(L->x);
    {
        const int pk = Lpw[k];
        Lx[pk] = dk;
        Lnzw[k] = lnz + 1;
        fl += lnz;
        for (int t = 0; t < lnz; t++) {
            const int i = pattern[t];
            Liw[pk + 1 + t] = i;
            Lx[pk + 1 + t] = acc[i] / dk;
            acc[i] = 0;
        }
        if (solve) {
            for (int t = 0; t < lnz; t++) Bx[pattern[t]] -= Lx[pk + 1 + t] * xk;
        }
    }
    ldlmod::next_mark(Common);
    Common->modfl = 0;
    if (lnz == 0) {
        Common->modfl = fl;
        return dk_ok ? 1 : 0;
    }

    /* ---------------------------------------------------- trailing rows */
    const bool update = (dk < 0);
    const double s = std::sqrt(std::fabs(dk));
    double *Cx = acc + n;
    {
        const int pk = Lpw[k];
        for (int t = 0; t < lnz; t++) Cx[t] = Lx[pk + 1 + t] * s;
    }
    fl += lnz + 1;
    int Cp[2];
    cholmod_sparse Cmod = ldlmod::update_column(L, Common, lnz, Cp);
    int result = ldlmod_updown_mark(update ? 1 : 0, &Cmod, colmark, L, X, DeltaB, Common);
    /* Xwork may have been kept or regrown; its first 2n entries are ours. */
    Cx = static_cast<double *>(Common->Xwork) + n;
    for (int t = 0; t < lnz; t++) Cx[t] = 0;
    Common->modfl += fl;
    return (result && dk_ok) ? 1 : 0;
}

extern "C" int ldlmod_rowadd(int k, cholmod_sparse *R, cholmod_factor *L,
                             cholmod_common *Common)
{
    const double bk[2] = {0, 0};
    return ldlmod_rowadd_mark(k, R, bk, nullptr, L, nullptr, nullptr, Common);
}

extern "C" int ldlmod_rowadd_solve(int k, cholmod_sparse *R, const double bk[2],
                                   cholmod_factor *L, cholmod_dense *X,
                                   cholmod_dense *DeltaB, cholmod_common *Common)
{
    return ldlmod_rowadd_mark(k, R, bk, nullptr, L, X, DeltaB, Common);
}
