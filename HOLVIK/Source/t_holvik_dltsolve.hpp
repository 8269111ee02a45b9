/* ========================================================================== */
/* t_holvik_dltsolve.hpp: backward solve D L' X = Xforward along the active   */
/* rows (full and range-limited forms).                                       */
/* ========================================================================== */
/*
 * Included by holvik_dasa.cpp only.  PARTIAL = false is holvik_dltsol, the
 * sum of a column runs over all its off-diagonal entries; PARTIAL = true is
 * holvik_dltsol_partial, each column's sum stops at its first row >= botrow.
 *
 * The rows iend, RLinkDn[iend], ... down to toprow are visited; the caller
 * has set RLinkDn of the first active row to -1, so a walk below the list
 * ends at -1 (and RLinkDn[-1] is never read).  X and Xforward may be the same
 * array: each column reads its Xforward entries before it writes X.  Chains of
 * columns (column j1 above j holding j's pattern plus j) are done two or three
 * columns per pass, for columns of any length.
 */
#ifndef T_HOLVIK_DLTSOLVE_HPP
#define T_HOLVIK_DLTSOLVE_HPP

namespace {

template <bool PARTIAL>
void t_holvik_dltsolve(const cholmod_factor *L, double *X,
                       const double *Xforward, KVRint iend, KVRint toprow,
                       const KVRint *RLinkDn, KVRint botrow)
{
    const KVRint *Lp = (const KVRint *)L->p;
    const KVRint *Lnz = (const KVRint *)L->nz;
    const KVRint *Li = (const KVRint *)L->i;
    const double *Lx = (const double *)L->x;

    /* No active row: the caller passes the list's end marker (the head
     * node m), which is no column of the factor. */
    if (!(iend >= 0 && iend < (KVRint)L->n)) return;

    /* the last row takes no term from its own column */
    X[iend] = Xforward[iend] / Lx[Lp[iend]];

    KVRint j = RLinkDn[iend];
    while (j >= toprow && j >= 0) {
        const KVRint p0 = Lp[j], c = Lnz[j], pend = p0 + c;
        const KVRint j1 = RLinkDn[j];
        const KVRint j2 = (j1 >= 0) ? RLinkDn[j1] : -1;
        const bool two = j1 >= toprow && j1 >= 0 && c == Lnz[j1] - 1 &&
                         Li[Lp[j1] + 1] == j;
        if (!two) {
            /* one column */
            double y = Xforward[j] / Lx[p0];
            for (KVRint p = p0 + 1; p < pend; p++) {
                const KVRint i = Li[p];
                if (PARTIAL && i >= botrow) break;
                y -= Lx[p] * X[i];
            }
            X[j] = y;
            j = j1;
            continue;
        }
        const KVRint p1 = Lp[j1];
        if (j2 >= toprow && j2 >= 0 && c == Lnz[j2] - 2 &&
            Li[Lp[j2] + 2] == j) {
            /* three columns j2 < j1 < j */
            const KVRint p2 = Lp[j2];
            const double t0 = Lx[p1 + 1]; /* L(j, j1)  */
            const double t1 = Lx[p2 + 1]; /* L(j1, j2) */
            const double t2 = Lx[p2 + 2]; /* L(j, j2)  */
            double y0 = Xforward[j] / Lx[p0];
            double y1 = Xforward[j1] / Lx[p1];
            double y2 = Xforward[j2] / Lx[p2];
            for (KVRint p = p0 + 1, q1 = p1 + 2, q2 = p2 + 3; p < pend;
                 p++, q1++, q2++) {
                const KVRint i = Li[p];
                if (PARTIAL && i >= botrow) break;
                const double xi = X[i];
                y0 -= xi * Lx[p];
                y1 -= xi * Lx[q1];
                y2 -= xi * Lx[q2];
            }
            y1 -= y0 * t0;
            y2 -= y1 * t1 + t2 * y0;
            X[j] = y0;
            X[j1] = y1;
            X[j2] = y2;
            j = RLinkDn[j2];
        } else {
            /* two columns j1 < j */
            const double t = Lx[p1 + 1]; /* L(j, j1) */
            double y0 = Xforward[j] / Lx[p0];
            double y1 = Xforward[j1] / Lx[p1];
            for (KVRint p = p0 + 1, q1 = p1 + 2; p < pend; p++, q1++) {
                const KVRint i = Li[p];
                if (PARTIAL && i >= botrow) break;
                const double xi = X[i];
                y0 -= xi * Lx[p];
                y1 -= xi * Lx[q1];
            }
            y1 -= y0 * t;
            X[j] = y0;
            X[j1] = y1;
            j = j2;
        }
    }
}

} // namespace

#endif /* T_HOLVIK_DLTSOLVE_HPP */
