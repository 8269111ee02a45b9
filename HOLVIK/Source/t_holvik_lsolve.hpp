/* ========================================================================== */
/* t_holvik_lsolve.hpp: forward solve L z = X along the active rows (full and */
/* range-limited forms).                                                      */
/* ========================================================================== */
/*
 * Included by holvik_dasa.cpp only.  PARTIAL = false is holvik_lsol, every
 * off-diagonal entry of a visited column is applied; PARTIAL = true is
 * holvik_lsol_partial, each column's updates stop at its first row >= botrow.
 *
 * The factor is simplicial LDL', unpacked: column j starts at Lp[j], holds
 * Lnz[j] entries with rows ascending, the diagonal (D(j)) first.  The active
 * rows j = jstart, RLinkUp[jstart], ... below botrow are visited.  Chains of
 * consecutive active columns whose patterns are the same pattern shifted by
 * one are done two or three columns per pass over the pattern.
 */
#ifndef T_HOLVIK_LSOLVE_HPP
#define T_HOLVIK_LSOLVE_HPP

namespace {

template <bool PARTIAL>
void t_holvik_lsolve(const cholmod_factor *L, double *X, KVRint jstart,
                     KVRint botrow, const KVRint *RLinkUp)
{
    const KVRint *Lp = (const KVRint *)L->p;
    const KVRint *Lnz = (const KVRint *)L->nz;
    const KVRint *Li = (const KVRint *)L->i;
    const double *Lx = (const double *)L->x;

    KVRint j = jstart;
    while (j < botrow) {
        const KVRint p0 = Lp[j], c = Lnz[j], pend = p0 + c;
        const KVRint j1 = RLinkUp[j];
        const bool single =
            c <= 3 || j1 >= botrow || c != Lnz[j1] + 1 || Li[p0 + 1] != j1;
        if (single) {
            /* one column */
            const double y = X[j];
            for (KVRint p = p0 + 1; p < pend; p++) {
                const KVRint i = Li[p];
                if (PARTIAL && i >= botrow) break;
                X[i] -= Lx[p] * y;
            }
            j = j1;
            continue;
        }
        const KVRint j2 = RLinkUp[j1];
        const KVRint p1 = Lp[j1];
        if (j2 < botrow && c == Lnz[j2] + 2 && Li[p0 + 2] == j2) {
            /* three columns j, j1, j2 */
            const KVRint p2 = Lp[j2];
            const double y = X[j];
            const double t1 = X[j1] - y * Lx[p0 + 1];
            const double t2 = X[j2] - y * Lx[p0 + 2] - t1 * Lx[p1 + 1];
            X[j1] = t1;
            X[j2] = t2;
            for (KVRint p = p0 + 3, q1 = p1 + 2, q2 = p2 + 1; p < pend;
                 p++, q1++, q2++) {
                const KVRint i = Li[p];
                if (PARTIAL && i >= botrow) break;
                X[i] -= t2 * Lx[q2] + (Lx[p] * y + t1 * Lx[q1]);
            }
            j = RLinkUp[j2];
        } else {
            /* two columns j, j1 */
            const double y = X[j];
            const double t1 = X[j1] - y * Lx[p0 + 1];
            X[j1] = t1;
            for (KVRint p = p0 + 2, q1 = p1 + 1; p < pend; p++, q1++) {
                const KVRint i = Li[p];
                if (PARTIAL && i >= botrow) break;
                X[i] -= t1 * Lx[q1] + Lx[p] * y;
            }
            j = j2;
        }
    }
}

} // namespace

#endif /* T_HOLVIK_LSOLVE_HPP */
