/* ========================================================================== */
/* ldlmod_internal.h: numeric kernels and shared helpers of ldlmod.           */
/* ========================================================================== */
/*
 * The kernels updown<Width, Rank> apply Rank rank-one modifications along one
 * path of the elimination tree of a simplicial LDL' factor; the workspace W
 * holds Width values per row.  The driver (ldlmod_updown.cpp) calls them
 * through ldlmod_kernel(width, rank); the tests call them directly.
 */
#ifndef LDLMOD_INTERNAL_H
#define LDLMOD_INTERNAL_H

#include <climits>
#include <cmath>

#include "ldlmod.h"

namespace ldlmod {

/* Signature shared by every kernel. */
using Kernel = void (*)(int update, int first, int last, double *Alpha,
                        double *W, cholmod_factor *L, cholmod_common *Common,
                        int *downdate_ok);

/* Advance the mark of Common for a new marking pass and return it.  Flag
 * holds ints, so the mark is kept below INT_MAX: close to it, Flag is reset
 * (cholmod_clear_flag resets it when it finds a mark of EMPTY). */
inline int next_mark(cholmod_common *Common)
{
    if (!(Common->mark >= 0 && Common->mark < INT_MAX - 1)) {
        Common->mark = EMPTY;
    }
    return (int)cholmod_clear_flag(Common);
}

/* Diagonal step of one column: d is the old D(j,j), w the Rank values taken
 * out of the column's workspace row.  Computes the Rank coefficients gamma,
 * rewrites Alpha and returns the new diagonal before the bound. */
template <int Rank>
inline double diagonal_step(int update, double d, const double *w,
                            double *Alpha, double *gamma)
{
    for (int k = 0; k < Rank; k++) {
        const double alpha = Alpha[k];
        const double a = update ? alpha + (w[k] * w[k]) / d
                                : alpha - (w[k] * w[k]) / d;
        d = d * a;
        gamma[k] = update ? -w[k] / d : w[k] / d;
        d = d / alpha;
        Alpha[k] = a;
    }
    return d;
}

/* Store the new diagonal entry at Lx[s], bounded by dbound when it is
 * positive, and clear the flag in a downdate when the stored value is NaN or
 * below -dbound. */
inline void store_diagonal(int update, double d, double *Lx, int s,
                           cholmod_common *Common, int *downdate_ok)
{
    const double D = (Common->dbound > 0) ? cholmod_dbound(d, Common) : d;
    Lx[s] = D;
    if (!update && *downdate_ok && (std::isnan(D) || D < -Common->dbound)) {
        *downdate_ok = 0;
    }
}

/* Entry step of one column at one row: Wr is the row's workspace (Rank
 * values), l the entry L(r,j); returns the new L(r,j). */
template <int Rank>
inline double entry_step(double *Wr, const double *w, const double *gamma,
                         double l)
{
    for (int k = 0; k < Rank; k++) {
        Wr[k] = Wr[k] - w[k] * l;
        l = l - gamma[k] * Wr[k];
    }
    return l;
}

/* Take the Rank values of workspace row r out (read, then set to 0). */
template <int Width, int Rank>
inline void take_row(double *W, int r, double *w)
{
    double *Wr = W + (long)r * Width;
    for (int k = 0; k < Rank; k++) {
        w[k] = Wr[k];
        Wr[k] = 0;
    }
}

/* The kernel: walk the path from column first up to column last (both on one
 * chain of parents), applying Rank rank-one updates or downdates.  Columns
 * that share their rows with their parents are handled in groups of four or
 * two; the results are bit for bit those of the column-by-column walk, since
 * every value receives the same operations in the same order. */
template <int Width, int Rank>
void updown(int update, int first, int last, double *Alpha, double *W,
            cholmod_factor *L, cholmod_common *Common, int *downdate_ok)
{
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    double *Lx = static_cast<double *>(L->x);

    int j = first;
    while (j <= last) {
        const int s = Lp[j];
        const int c = Lnz[j];
        double w0[Rank], g0[Rank];

        /* Group candidates: the parent chain j, j1, j2, j3 when each column
         * holds exactly the rows of the one below it after its own. */
        const int j1 = (c > 1) ? Li[s + 1] : INT_MAX;
        const bool two = (c > 1 && j1 <= last && Lnz[j1] == c - 1);
        bool four = false;
        int j2 = INT_MAX, j3 = INT_MAX;
        if (two && c > 3) {
            j2 = Li[s + 2];
            j3 = Li[s + 3];
            four = (j3 <= last && j2 <= last && Lnz[j2] == c - 2 &&
                    Lnz[j3] == c - 3);
        }

        /* Column j's diagonal step (common to every case). */
        take_row<Width, Rank>(W, j, w0);
        {
            const double d = diagonal_step<Rank>(update, Lx[s], w0, Alpha, g0);
            store_diagonal(update, d, Lx, s, Common, downdate_ok);
        }

        if (four) {
            /* Four columns j, j1, j2, j3. */
            const int p1 = Lp[j1], p2 = Lp[j2], p3 = Lp[j3];
            double w1[Rank], w2[Rank], w3[Rank];
            double g1[Rank], g2[Rank], g3[Rank];
            take_row<Width, Rank>(W, j1, w1);
            take_row<Width, Rank>(W, j2, w2);
            take_row<Width, Rank>(W, j3, w3);
            Lx[s + 1] = entry_step<Rank>(w1, w0, g0, Lx[s + 1]);
            {
                const double d = diagonal_step<Rank>(update, Lx[p1], w1, Alpha, g1);
                store_diagonal(update, d, Lx, p1, Common, downdate_ok);
            }
            Lx[s + 2] = entry_step<Rank>(w2, w0, g0, Lx[s + 2]);
            Lx[p1 + 1] = entry_step<Rank>(w2, w1, g1, Lx[p1 + 1]);
            {
                const double d = diagonal_step<Rank>(update, Lx[p2], w2, Alpha, g2);
                store_diagonal(update, d, Lx, p2, Common, downdate_ok);
            }
            Lx[s + 3] = entry_step<Rank>(w3, w0, g0, Lx[s + 3]);
            Lx[p1 + 2] = entry_step<Rank>(w3, w1, g1, Lx[p1 + 2]);
            Lx[p2 + 1] = entry_step<Rank>(w3, w2, g2, Lx[p2 + 1]);
            {
                const double d = diagonal_step<Rank>(update, Lx[p3], w3, Alpha, g3);
                store_diagonal(update, d, Lx, p3, Common, downdate_ok);
            }
            for (int t = 4; t < c; t++) {
                double *Wr = W + (long)Li[s + t] * Width;
                Lx[s + t] = entry_step<Rank>(Wr, w0, g0, Lx[s + t]);
                Lx[p1 + t - 1] = entry_step<Rank>(Wr, w1, g1, Lx[p1 + t - 1]);
                Lx[p2 + t - 2] = entry_step<Rank>(Wr, w2, g2, Lx[p2 + t - 2]);
                Lx[p3 + t - 3] = entry_step<Rank>(Wr, w3, g3, Lx[p3 + t - 3]);
            }
            j = (c > 4) ? Li[s + 4] : INT_MAX;
        } else if (two) {
            /* Two columns j, j1: rows handled in pairs after one row alone
             * when their count is odd. */
            const int p1 = Lp[j1];
            double w1[Rank], g1[Rank];
            take_row<Width, Rank>(W, j1, w1);
            Lx[s + 1] = entry_step<Rank>(w1, w0, g0, Lx[s + 1]);
            {
                const double d = diagonal_step<Rank>(update, Lx[p1], w1, Alpha, g1);
                store_diagonal(update, d, Lx, p1, Common, downdate_ok);
            }
            int t = 2;
            if ((c - 2) % 2 == 1) {
                double *Wr = W + (long)Li[s + t] * Width;
                Lx[s + t] = entry_step<Rank>(Wr, w0, g0, Lx[s + t]);
                Lx[p1 + t - 1] = entry_step<Rank>(Wr, w1, g1, Lx[p1 + t - 1]);
                t++;
            }
            for (; t < c; t += 2) {
                double *Wa = W + (long)Li[s + t] * Width;
                double *Wb = W + (long)Li[s + t + 1] * Width;
                Lx[s + t] = entry_step<Rank>(Wa, w0, g0, Lx[s + t]);
                Lx[s + t + 1] = entry_step<Rank>(Wb, w0, g0, Lx[s + t + 1]);
                Lx[p1 + t - 1] = entry_step<Rank>(Wa, w1, g1, Lx[p1 + t - 1]);
                Lx[p1 + t] = entry_step<Rank>(Wb, w1, g1, Lx[p1 + t]);
            }
            j = (c > 2) ? Li[s + 2] : INT_MAX;
        } else {
            /* Column j alone: a first block of (c-1) mod 4 rows, then rows
             * four at a time. */
            int q = s + 1;
            const int end = s + c;
            for (int b = (c - 1) % 4; b > 0; b--, q++) {
                Lx[q] = entry_step<Rank>(W + (long)Li[q] * Width, w0, g0, Lx[q]);
            }
            for (; q < end; q += 4) {
                double *Wa = W + (long)Li[q] * Width;
                double *Wb = W + (long)Li[q + 1] * Width;
                double *Wc = W + (long)Li[q + 2] * Width;
                double *Wd = W + (long)Li[q + 3] * Width;
                Lx[q] = entry_step<Rank>(Wa, w0, g0, Lx[q]);
                Lx[q + 1] = entry_step<Rank>(Wb, w0, g0, Lx[q + 1]);
                Lx[q + 2] = entry_step<Rank>(Wc, w0, g0, Lx[q + 2]);
                Lx[q + 3] = entry_step<Rank>(Wd, w0, g0, Lx[q + 3]);
            }
            j = (c > 1) ? j1 : INT_MAX;
        }
    }
}

/* Report an error through CHOLMOD and return 0; with unless_oom nothing is
 * reported when an out-of-memory failure is already recorded. */
inline int report(const char *unit, int status, int line, const char *message,
                  cholmod_common *Common, bool unless_oom)
{
    if (!(unless_oom && Common->status == CHOLMOD_OUT_OF_MEMORY)) {
        cholmod_error(status, unit, line, message, Common);
    }
    return 0;
}

/* The control record must exist and use int indices and double values; a
 * wrong type sets the status to CHOLMOD_INVALID without a report. */
inline bool common_ok(cholmod_common *Common)
{
    if (Common == nullptr) return false;
    if (Common->itype != CHOLMOD_INT || Common->dtype != CHOLMOD_DOUBLE) {
        Common->status = CHOLMOD_INVALID;
        return false;
    }
    return true;
}

/* A factor the routines accept: symbolic, or real with values. */
inline bool factor_type_ok(const cholmod_factor *L)
{
    return L->xtype == CHOLMOD_PATTERN || (L->xtype == CHOLMOD_REAL && L->x != nullptr);
}

/* Dense vector with real values. */
inline bool real_values(const cholmod_dense *V)
{
    return V->xtype == CHOLMOD_REAL && V->x != nullptr;
}

/* Checks and preparation shared by row addition and deletion, after their
 * own argument checks: the solution pair (when both are given), the
 * workspace (Flag and Head of n, Iwork and Xwork of 2n) and the conversion of
 * L to a real simplicial LDL' factor.  Returns 1 when the call may go on. */
inline int row_prepare(const char *unit, cholmod_factor *L, cholmod_dense *X,
                       cholmod_dense *DeltaB, cholmod_common *Common)
{
    if (X != nullptr && DeltaB != nullptr) {
        if (!real_values(X) || !real_values(DeltaB)) {
            return report(unit, CHOLMOD_INVALID, __LINE__, "invalid xtype", Common, true);
        }
        if (X->nrow != L->n || X->ncol != 1 || DeltaB->nrow != L->n || DeltaB->ncol != 1) {
            return report(unit, CHOLMOD_INVALID, __LINE__, "X and/or DeltaB invalid",
                          Common, false);
        }
    }
    Common->status = CHOLMOD_OK;
    const size_t n = L->n;
    if (n > (size_t)INT_MAX / 2) {
        return report(unit, CHOLMOD_TOO_LARGE, __LINE__, "problem too large", Common, false);
    }
    cholmod_allocate_work(n, 2 * n, 2 * n, Common);
    if (Common->status < CHOLMOD_OK) return 0;
    if (L->xtype == CHOLMOD_PATTERN || L->is_super || L->is_ll) {
        cholmod_change_factor(CHOLMOD_REAL, FALSE, FALSE, FALSE, FALSE, L, Common);
        if (Common->status < CHOLMOD_OK) return 0;
    }
    return 1;
}

/* The update column of a row routine: n by 1, packed, sorted, its pattern in
 * Iwork[n ..] and its values in Xwork[n ..]; Cp holds its column starts. */
inline cholmod_sparse update_column(cholmod_factor *L, cholmod_common *Common,
                                    int count, int Cp[2])
{
    const int n = (int)L->n;
    Cp[0] = 0;
    Cp[1] = count;
    cholmod_sparse C;
    C.nrow = (size_t)n;
    C.ncol = 1;
    C.nzmax = (size_t)count;
    C.p = Cp;
    C.i = static_cast<int *>(Common->Iwork) + n;
    C.nz = nullptr;
    C.x = static_cast<double *>(Common->Xwork) + n;
    C.z = nullptr;
    C.stype = 0;
    C.itype = L->itype;
    C.xtype = CHOLMOD_REAL;
    C.dtype = L->dtype;
    C.sorted = TRUE;
    C.packed = TRUE;
    return C;
}

/* Entry count of an n by 1 sparse column (packed or not) and its start. */
inline void column_entries(const cholmod_sparse *R, int *start, int *count)
{
    const int *Rp = static_cast<const int *>(R->p);
    *start = Rp[0];
    *count = R->packed ? Rp[1] - Rp[0] : static_cast<const int *>(R->nz)[0];
}

/* The kernel of a workspace width (1, 2, 4 or 8) and a rank (1 to the
 * width); NULL for any other pair. */
Kernel kernel(int width, int rank);

}  // namespace ldlmod

#endif /* LDLMOD_INTERNAL_H */
