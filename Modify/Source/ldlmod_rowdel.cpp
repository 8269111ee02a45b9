/* ========================================================================== */
/* ldlmod_rowdel.cpp: delete a row and column of a simplicial LDL' factor.    */
/* ========================================================================== */
/*
 * Row and column k become those of the identity: L(k,j) = 0 for j < k (the
 * entries stay in the pattern), D(k) = 1, and the old column k below the
 * diagonal goes back into the trailing rows as one rank-1 update (old D(k) >
 * 0) or downdate (otherwise) by L(:,k) sqrt|D(k)|.
 */
#include <climits>
#include <cmath>

#include "ldlmod_internal.h"

namespace {

const char *const UNIT = "ldlmod_rowdel";

int report(int status, int line, const char *message, cholmod_common *Common,
           bool unless_oom)
{
    return ldlmod::report(UNIT, status, line, message, Common, unless_oom);
}

/* Value types a pattern-only R may have: any CHOLMOD value type with the
 * arrays it needs. */
bool pattern_ok(const cholmod_sparse *R)
{
    switch (R->xtype) {
        case CHOLMOD_PATTERN: return true;
        case CHOLMOD_REAL:
        case CHOLMOD_COMPLEX: return R->x != nullptr;
        case CHOLMOD_ZOMPLEX: return R->x != nullptr && R->z != nullptr;
        default: return false;
    }
}

/* Position of row k in column j of L, or -1 when it is not there. */
int find_row(const int *Lp, const int *Li, const int *Lnz, int j, int k)
{
    if (Lnz[j] <= 1) return -1;
    const int last = Lp[j] + Lnz[j] - 1;
    if (Li[last] < k) return -1;
    if (Li[last] == k) return last;
    int low = Lp[j], high = last;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (Li[middle] < k) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return (Li[low] == k) ? low : -1;
}

}  // namespace

extern "C" int ldlmod_rowdel_mark(int k, cholmod_sparse *R, const double yk[2],
                                  const int *colmark, cholmod_factor *L,
                                  cholmod_dense *X, cholmod_dense *DeltaB,
                                  cholmod_common *Common)
{
    /* ---------------------------------------------------- input checks */
    if (!ldlmod::common_ok(Common)) return 0;
    if (L == nullptr) return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    if (!ldlmod::factor_type_ok(L)) {
        return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
    }
    if (!(k >= 0 && (size_t)k < L->n)) {
        return report(CHOLMOD_INVALID, __LINE__, "k invalid", Common, false);
    }
    if (R != nullptr && !pattern_ok(R)) {
        return report(CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
    }
    if (R != nullptr && (R->nrow != L->n || R->ncol != 1)) {
        return report(CHOLMOD_INVALID, __LINE__, "R invalid", Common, false);
    }
    const bool solve = (X != nullptr && DeltaB != nullptr);
    if (solve && yk == nullptr) {
        return report(CHOLMOD_INVALID, __LINE__, "argument missing", Common, true);
    }
    /* Every column of R's pattern must lie left of k; checked before anything
     * changes, so that an invalid R leaves the factor as it was. */
    int rstart = 0, rcount = k;
    const int *Ri = nullptr;
    if (R != nullptr) {
        ldlmod::column_entries(R, &rstart, &rcount);
        Ri = static_cast<const int *>(R->i);
        bool ok = (rcount >= 0);
        for (int q = rstart; ok && q < rstart + rcount; q++) {
            ok = (Ri[q] >= 0 && Ri[q] < k);
        }
        if (!ok) return report(CHOLMOD_INVALID, __LINE__, "R invalid", Common, false);
    }
    if (!ldlmod::row_prepare(UNIT, L, X, DeltaB, Common)) return 0;

    const int n = (int)L->n;
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    double *Lx = static_cast<double *>(L->x);
    double *Xx = solve ? static_cast<double *>(X->x) : nullptr;
    double *Bx = solve ? static_cast<double *>(DeltaB->x) : nullptr;

    /* ---------------------------------------------------- clear row k */
    for (int t = 0; t < rcount; t++) {
        const int j = (R != nullptr) ? Ri[rstart + t] : t;
        const int q = find_row(Lp, Li, Lnz, j, k);
        if (q >= 0) {
            if (solve) Xx[j] -= (Lx[Lp[j]] * yk[0]) * Lx[q];
            Lx[q] = 0;
        }
    }

    /* ---------------------------------------------------- column k */
    const int pk = Lp[k];
    const double dk = Lx[pk];
    Lx[pk] = 1;
    const int lnz = Lnz[k] - 1;
    if (lnz <= 0) {
        if (solve) Xx[k] = yk[0];
        return 1;
    }
    if (solve) {
        const double t = Xx[k] - yk[0] * dk;
        for (int q = pk + 1; q <= pk + lnz; q++) Bx[Li[q]] += Lx[q] * t;
    }
    const bool update = (dk > 0);
    const double s = std::sqrt(std::fabs(dk));
    int *Cpattern = static_cast<int *>(Common->Iwork) + n;
    double *Cx = static_cast<double *>(Common->Xwork) + n;
    for (int t = 0; t < lnz; t++) {
        Cpattern[t] = Li[pk + 1 + t];
        Cx[t] = Lx[pk + 1 + t] * s;
        Lx[pk + 1 + t] = 0;
    }
    const double fl = Lnz[k];

    /* ---------------------------------------------------- trailing rows */
    int Cp[2];
    cholmod_sparse Cmod = ldlmod::update_column(L, Common, lnz, Cp);
    const int result = ldlmod_updown_mark(update ? 1 : 0, &Cmod, colmark, L, X, DeltaB, Common);
    Cx = static_cast<double *>(Common->Xwork) + n;
    for (int t = 0; t < lnz; t++) Cx[t] = 0;
    Common->modfl += fl;
    if (solve) Xx[k] = yk[0];
    return result;
}

extern "C" int ldlmod_rowdel(int k, cholmod_sparse *R, cholmod_factor *L,
                             cholmod_common *Common)
{
    const double yk[2] = {0, 0};
    return ldlmod_rowdel_mark(k, R, yk, nullptr, L, nullptr, nullptr, Common);
}

extern "C" int ldlmod_rowdel_solve(int k, cholmod_sparse *R, const double yk[2],
                                   cholmod_factor *L, cholmod_dense *X,
                                   cholmod_dense *DeltaB, cholmod_common *Common)
{
    return ldlmod_rowdel_mark(k, R, yk, nullptr, L, X, DeltaB, Common);
}
