/* ========================================================================== */
/* holvik_dasa.cpp: the dual active-set pass of the projection solver; for    */
/* now its solves along the active rows with the kept LDL' factor.            */
/* ========================================================================== */

#include "holvik_internal.h"

#include "t_holvik_dltsolve.hpp"
#include "t_holvik_lsolve.hpp"

/* ========================================================================== */
/* Forward and backward solves                                                */
/* ========================================================================== */

/* holvik_lsol: L z = X in place over the active rows jstart, RLinkUp[jstart],
 * ... while below botrow; every off-diagonal entry of a visited column is
 * applied, rows >= botrow included.  Allocates nothing, never fails. */
void holvik_lsol(const cholmod_factor *L, double *X, KVRint jstart,
                 KVRint botrow, const KVRint *RLinkUp)
{
    t_holvik_lsolve<false>(L, X, jstart, botrow, RLinkUp);
}

/* holvik_lsol_partial: as holvik_lsol; rows >= botrow are never written. */
void holvik_lsol_partial(const cholmod_factor *L, double *X, KVRint jstart,
                         KVRint botrow, const KVRint *RLinkUp)
{
    t_holvik_lsolve<true>(L, X, jstart, botrow, RLinkUp);
}

/* holvik_dltsol: D L' X = Xforward over the active rows from iend down to
 * toprow (both inclusive): X[iend] = Xforward[iend] / D(iend), then each
 * row j below it X[j] = Xforward[j] / D(j) - sum L(i, j) X[i].  With no
 * active row (iend the list's end marker) nothing is written. */
void holvik_dltsol(const cholmod_factor *L, double *X, const double *Xforward,
                   KVRint iend, KVRint toprow, const KVRint *RLinkDn)
{
    t_holvik_dltsolve<false>(L, X, Xforward, iend, toprow, RLinkDn, 0);
}

/* holvik_dltsol_partial: as holvik_dltsol, the sums over rows < botrow. */
void holvik_dltsol_partial(const cholmod_factor *L, double *X,
                           const double *Xforward, KVRint iend, KVRint toprow,
                           const KVRint *RLinkDn, KVRint botrow)
{
    t_holvik_dltsolve<true>(L, X, Xforward, iend, toprow, RLinkDn, botrow);
}

/* holvik_lsolve: on W->L, the partial forward solve when update != 0. */
void holvik_lsolve(const HVwork *W, double *X, const KVRint *RLinkUp,
                   KVRint jstart, KVRint botrow, int update)
{
    if (update != 0) holvik_lsol_partial(W->L, X, jstart, botrow, RLinkUp);
    else holvik_lsol(W->L, X, jstart, botrow, RLinkUp);
}

/* holvik_dltsolve: on W->L, the partial backward solve when update != 0
 * (botrow is read only then). */
void holvik_dltsolve(const HVwork *W, double *X, const double *forward,
                     const KVRint *RLinkDn, KVRint toprow, KVRint iend,
                     int update, KVRint botrow)
{
    if (update != 0)
        holvik_dltsol_partial(W->L, X, forward, iend, toprow, RLinkDn, botrow);
    else holvik_dltsol(W->L, X, forward, iend, toprow, RLinkDn);
}

/* holvik_lsolve0: forward step of a separator block whose rows start at
 * seprow and end below botrow.
 *   1. Descendant rows (RLinkDn[jstart] downward while >= toprow, under the
 *      descending walk guard): their columns update the separator rows:
 *      rows seprow <= i < botrow when update != 0, rows i >= seprow when
 *      update = 0.
 *   2. *Rstart = the lowest active row met in step 1 (jstart when none).
 *   3. Separator rows jstart, RLinkUp[jstart], ... below botrow: a one-column
 *      forward step each, limited to rows < botrow when update != 0.
 * Nothing happens when no factor exists (nzmax 0). */
void holvik_lsolve0(const HVwork *W, double *X, const KVRint *RLinkUp,
                    const KVRint *RLinkDn, KVRint *Rstart, KVRint jstart,
                    KVRint toprow, KVRint seprow, KVRint botrow, int update)
{
    const cholmod_factor *L = W->L;
    if (L == nullptr || L->nzmax == 0) return;
    const KVRint *Lp = (const KVRint *)L->p;
    const KVRint *Lnz = (const KVRint *)L->nz;
    const KVRint *Li = (const KVRint *)L->i;
    const double *Lx = (const double *)L->x;

    /* 1. the descendant blocks' columns, from the highest row down */
    KVRint last = -1;
    for (KVRint j = RLinkDn[jstart]; j >= toprow && j >= 0; j = RLinkDn[j]) {
        last = j;
        const KVRint p0 = Lp[j], pend = p0 + Lnz[j];
        const double xj = X[j];
        if (update != 0) {
            for (KVRint p = p0 + 1; p < pend; p++) {
                const KVRint i = Li[p];
                if (i < seprow) continue;
                if (i >= botrow) break;
                X[i] -= Lx[p] * xj;
            }
        } else if (pend - p0 > 1) {
            if (Li[p0 + 1] < seprow) {
                for (KVRint p = pend - 1; p > p0 && Li[p] >= seprow; p--)
                    X[Li[p]] -= Lx[p] * xj;
            } else {
                for (KVRint p = p0 + 1; p < pend; p++) X[Li[p]] -= Lx[p] * xj;
            }
        }
    }

    /* 2. first active row of the whole subtree */
    *Rstart = (last >= 0) ? last : jstart;

    /* 3. the separator's own rows */
    for (KVRint j = jstart; j < botrow; j = RLinkUp[j]) {
        const KVRint p0 = Lp[j], pend = p0 + Lnz[j];
        if (pend - p0 <= 1) continue;
        const double xj = X[j];
        if (update != 0 && Li[pend - 1] >= botrow) {
            for (KVRint p = p0 + 1; p < pend && Li[p] < botrow; p++)
                X[Li[p]] -= Lx[p] * xj;
        } else {
            for (KVRint p = p0 + 1; p < pend; p++) X[Li[p]] -= Lx[p] * xj;
        }
    }
}
