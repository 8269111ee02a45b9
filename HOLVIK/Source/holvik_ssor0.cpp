/* ========================================================================== */
/* holvik_ssor0.cpp: SSOR sweeps of the projection solver's dual, with their  */
/* exact breakpoint line search, and the two operations through which every  */
/* iterative method changes the active sets (free a column, drop a row).     */
/* ========================================================================== */

#include <cstdio>

#include "holvik_internal.h"

namespace {

/* e leaves the circular list Up/Dn; e's own links stay as they were. */
inline void ssor_unlink(KVRint *Up, KVRint *Dn, KVRint e)
{
    Up[Dn[e]] = Up[e];
    Dn[Up[e]] = Dn[e];
}

/* Element k leaves the lower (lower = TRUE) or upper side list; with
 * CHOLMOD the block's first element moves to k's successor when it was k. */
void ssor_side_unlink(HVwork *W, int use_chol, KVRint k, int lower)
{
    if (use_chol) {
        KVRint *start = lower ? W->lstart : W->ustart;
        const KVRint blk = W->sol_to_blk[k];
        if (start[blk] == k) start[blk] = W->SLinkUp[k];
    }
    ssor_unlink(W->SLinkUp, W->SLinkDn, k);
}

/* Side bl_k / bu_k of element k (inequality or singleton). */
inline double ssor_side(const HVprob *P, KVRint k, int upper)
{
    if (P->nsing > 0) return upper ? P->singhi[k] : P->singlo[k];
    return upper ? P->bu[k] : P->bl[k];
}

} // namespace

/* -------------------------------------------------------------------------- */
/* holvik_pending_col / holvik_pending_row: record a change of the factor.   */
/* add TRUE: column j became free (row i became active): its addition is    */
/* queued, or the deletion waiting for it is cancelled.  add FALSE: the      */
/* reverse.  A cancelled entry's slot is filled by the last entry of the     */
/* same kind (its flag updated) and its own flag becomes -1.  Columns: adds  */
/* from the front of ColmodList (ncoladd), deletions from the back           */
/* (ncoldel); rows: deletions from the front of RowmodList (nrowdel),        */
/* additions from the back (nrowadd).  Returns TRUE when a change was        */
/* cancelled.                                                                 */
/* -------------------------------------------------------------------------- */
int holvik_pending_col(HVwork *W, KVRint n, KVRint j, int add)
{
    KVRint *Flag = W->ColmodFlag, *List = W->ColmodList;
    if (Flag[j] == -1) {
        const KVRint slot = add ? W->ncoladd++ : n - (++W->ncoldel);
        List[slot] = j;
        Flag[j] = slot;
        return FALSE;
    }
    const KVRint slot = Flag[j];
    const KVRint moved = add ? List[n - W->ncoldel] : List[W->ncoladd - 1];
    List[slot] = moved;
    Flag[moved] = slot;
    Flag[j] = -1;
    if (add)
        W->ncoldel--;
    else
        W->ncoladd--;
    return TRUE;
}

int holvik_pending_row(HVwork *W, KVRint m, KVRint i, int add)
{
    KVRint *Flag = W->RowmodFlag, *List = W->RowmodList;
    if (Flag[i] == -1) {
        const KVRint slot = add ? m - (++W->nrowadd) : W->nrowdel++;
        List[slot] = i;
        Flag[i] = slot;
        return FALSE;
    }
    const KVRint slot = Flag[i];
    const KVRint moved = add ? List[W->nrowdel - 1] : List[m - W->nrowadd];
    List[slot] = moved;
    Flag[moved] = slot;
    Flag[i] = -1;
    if (add)
        W->nrowdel--;
    else
        W->nrowadd--;
    return TRUE;
}

/* -------------------------------------------------------------------------- */
/* holvik_free_col: bound column j comes off its bound.                      */
/*   ib[j] = 0 and j joins F (nf += 1); with CHOLMOD an addition of j is     */
/*   queued, or its pending deletion is cancelled; every entry (i, a) of the */
/*   column in an active row (ir[i] <= K) adds a^2 to D[i] and joins row i's */
/*   free entries.  The counts in HVwork are kept current.                   */
/* -------------------------------------------------------------------------- */
void holvik_free_col(HVcom *I, KVRint j)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint n = P->ncol, K = P->ni + P->nsing;
    W->ib[j] = 0;
    W->F[W->nf++] = j;
    if (I->Parm->cholmod) holvik_pending_col(W, n, j, TRUE);
    const KVRint *Ai = P->Ai;
    const double *Ax = P->Ax;
    for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
        const KVRint i = Ai[p];
        if (W->ir[i] > K) continue;
        const double a = Ax[p];
        W->D[i] += a * a;
        const KVRint q = W->AFTp[i] + W->AFTnz[i]++;
        W->AFTi[q] = j;
        W->AFTx[q] = a;
    }
}

/* -------------------------------------------------------------------------- */
/* holvik_drop_row: active row r leaves at element k (upper: at its upper    */
/*   side / the singleton above its multiplier, else the lower one).         */
/*   1. r leaves the active-row list; with CHOLMOD its deletion is queued,   */
/*      or its pending addition cancelled (then AFTnz[r] = 0).               */
/*   2. lambda_r is put on the kink: lambda_tot_r = 0 (inequalities) or     */
/*      singc_k (singletons); delta is the change.                           */
/*   b[r] -= sig delta; *bmid (when given) receives b[r] at this point.      */
/*   3. The side leaves b[r] and k leaves its side list (with singletons the */
/*      singleton on the other side of the multiplier leaves its list too).  */
/*   4. Only with complete: ir[r] = K + k and D[r] = SSORsigma (otherwise    */
/*      holvik_drop_complete does it later).                                 */
/* Returns delta. */
/* -------------------------------------------------------------------------- */
double holvik_drop_row(HVcom *I, KVRint r, KVRint k, int upper, double sig,
                       double *bmid, int complete)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint m = P->nrow;
    const int use_chol = (I->Parm->cholmod != 0);

    /* 1. active-row list and the pending change of the factor */
    ssor_unlink(W->RLinkUp, W->RLinkDn, r);
    /* a row that was waiting to be added has its addition cancelled */
    if (use_chol && holvik_pending_row(W, m, r, FALSE)) W->AFTnz[r] = 0;

    /* 2. the multiplier on the kink */
    const double s = W->shiftl_is_zero ? 0.0 : W->shift_l[r];
    const double lnew = ((P->nsing > 0) ? P->singc[k] : 0.0) - s;
    const double delta = lnew - W->lambda[r];
    W->lambda[r] = lnew;
    if (sig != 0.0) W->b[r] -= sig * delta;
    if (bmid != nullptr) *bmid = W->b[r];

    /* 3. side bookkeeping */
    W->b[r] -= ssor_side(P, k, upper);
    ssor_side_unlink(W, use_chol, k, !upper);
    if (P->nsing > 0) {
        KVRint *own = upper ? W->shi : W->slo;
        KVRint *other = upper ? W->slo : W->shi;
        own[r] = 0;
        if (other[r] != 0) {
            ssor_side_unlink(W, use_chol, other[r], upper);
            other[r] = 0;
        }
    }

    /* 4. code and diagonal */
    if (complete) holvik_drop_complete(I, r, k);
    return delta;
}

/* holvik_drop_complete: the deferred last step of a row drop: ir[r] = K + k,
 * D[r] = SSORsigma, and row r keeps no free entries. */
void holvik_drop_complete(HVcom *I, KVRint r, KVRint k)
{
    HVwork *W = I->Work;
    W->ir[r] = I->Prob->ni + I->Prob->nsing + k;
    W->D[r] = W->SSORsigma;
    W->AFTnz[r] = 0;
}

/* -------------------------------------------------------------------------- */
/* holvik_ssor_search: exact breakpoint line search of the regularized dual  */
/* along the row direction dir from the current point, shared by SSOR0 and   */
/* SSOR1.                                                                    */
/*                                                                           */
/* Input: dir (m, over the active rows), pA = A' dir (n, all columns), the  */
/*   slope fd = g' dir, the curvature sd and the largest step st0; bound    */
/*   (nbound columns) the columns bound at the start of the caller; Heap    */
/*   and key (n + K + 1 each) scratch.  deferred: SSOR1's form (the code and */
/*   diagonal of a dropped row are left for holvik_drop_complete, its       */
/*   element is pushed on a stack at the top end of Heap, level-3 trace).   */
/* Output: passed breakpoints are applied: columns freed, rows dropped     */
/*   (with b, c, lambda and pA kept so that c + st pA is unchanged); *npass  */
/*   the breakpoints passed, *ndrop the elements pushed (deferred only),    */
/*   *ncand the candidates found.  ns is -1 again on return.                 */
/* Result: the step (st0 when there are no candidates).                      */
/* -------------------------------------------------------------------------- */
double holvik_ssor_search(HVcom *I, const double *dir, double *pA, double fd,
                          double sd, double st0, const KVRint *bound,
                          KVRint nbound, KVRint *Heap, double *key,
                          int deferred, KVRint *npass, KVRint *ndrop,
                          KVRint *ncand)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVstat *Stat = I->Stat;
    const KVRint n = P->ncol, K = P->ni + P->nsing;
    const int PrintLevel = I->Parm->PrintLevel;
    const double sigma = W->sigma;
    const KVRint *ib = W->ib;
    const double *c = W->c;
    KVRint *ns = W->ns;
    *npass = 0;
    *ndrop = 0;

    /* 1. candidates below st0 */
    double st = st0;
    KVRint nh = 0;
    for (KVRint t = 0; t < nbound; t++) {
        const KVRint j = bound[t];
        const double u = pA[j];
        if ((ib[j] == -1 && u > 0) || (ib[j] == 1 && u < 0)) {
            const double kj = -c[j] / u;
            if (kj < st) {
                key[j] = kj;
                Heap[++nh] = j;
            }
        }
    }
    if (K > 0) {
        const KVRint *Up = W->SLinkUp;
        for (int side = 0; side < 2; side++) {
            for (KVRint k = Up[K + 1 + side]; k <= K; k = Up[k]) {
                const KVRint r = P->ineq_row[k];
                const double d = dir[r];
                if ((side == 0) ? !(d < 0) : !(d > 0)) continue;
                const double tau = (P->nsing > 0) ? P->singc[k] : 0.0;
                const double lt = W->shiftl_is_zero
                                      ? W->lambda[r]
                                      : W->lambda[r] + W->shift_l[r];
                const double kk = (tau - lt) / d;
                if (kk < st) {
                    key[n + k] = kk;
                    Heap[++nh] = n + k;
                }
            }
        }
    }
    *ncand = nh;
    if (nh == 0) return st0;

    /* 2. the walk over the breakpoints in increasing order */
    holvik_minheap_build(Heap, key, nh);
    for (KVRint h = 1; h <= nh; h++) ns[Heap[h]] = h;
    KVRint top = n + K;   /* next free slot of the drop stack */
    st = 0;
    while (nh > 0) {
        if (sd <= 0) {
            if (deferred && PrintLevel >= 3) printf("break 8\n");
            break;
        }
        const KVRint e = Heap[1];
        const double B = (key[e] > 0) ? key[e] : 0.0;
        if (B >= st0) {
            st += fd / sd;
            if (st > st0) st = st0;
            fd = 0;
            if (deferred && PrintLevel >= 3) printf("break 6\n");
            break;
        }
        holvik_minheap_delete(Heap, ns, key, &nh, 1);
        const double fn = fd - (B - st) * sd;
        if (deferred && PrintLevel >= 3)
            printf("    brk: %ld col: %ld fn: %9.3e fd: %9.3e sd: %9.3e "
                   "st: %9.3e Br_value: %9.3e\n",
                   (long) nh, (long) e, fn, fd, sd, st, B);
        if (fn <= 0) {
            if (fd != fn) st += (B - st) * fd / (fd - fn);
            fd = 0;
            if (deferred && PrintLevel >= 3) printf("break 7\n");
            break;
        }
        fd = fn;
        (*npass)++;
        st = B;
        if (e < n) {
            holvik_free_col(I, e);
            sd += pA[e] * pA[e];
            if (deferred && PrintLevel >= 3) printf("    free: %ld\n", (long) e);
        } else {
            /* the row of element k reaches its kink and drops */
            const KVRint k = e - n;
            const KVRint r = P->ineq_row[k];
            const double dr = dir[r];
            double br;
            const double delta =
                holvik_drop_row(I, r, k, dr > 0, sigma, &br, !deferred);
            if (deferred) {
                Stat->ssor1_drop++;
                Heap[top--] = k;
                (*ndrop)++;
                if (PrintLevel >= 3) printf("    drop row: %ld\n", (long) r);
            } else {
                Stat->ssor0_drop++;
            }
            fd = fn - br * dr;
            sd -= sigma * dr * dr;
            const KVRint *ATi = W->ATi;
            const double *ATx = W->ATx;
            double *cw = W->c;
            for (KVRint q = W->ATp[r]; q < W->ATp[r + 1]; q++) {
                const KVRint j = ATi[q];
                const double a = ATx[q];
                const double u = pA[j];
                const double cj = cw[j] + st * u;
                cw[j] += delta * a;
                const double t = dr * a;
                pA[j] = u - t;
                if (ib[j] == 0) {
                    fd += cj * t;
                    sd -= (u + pA[j]) * t;
                    continue;
                }
                const int off = (ib[j] == -1) ? (pA[j] > 0) : (pA[j] < 0);
                if (!off) {
                    if (ns[j] != -1) holvik_minheap_delete(Heap, ns, key, &nh, ns[j]);
                    continue;
                }
                key[j] = st - cj / pA[j];
                if (ns[j] == -1)
                    holvik_minheap_add(j, Heap, ns, key, &nh);
                else
                    holvik_minheap_update(Heap, ns, key, nh, ns[j]);
            }
        }
        if (fd <= 0) {
            fd = 0;
            if (deferred && PrintLevel >= 3) printf("break 9\n");
            break;
        }
    }

    /* 3. the last piece */
    if (sd > 0) st += fd / sd;
    if (st > st0) st = st0;
    if (!deferred && PrintLevel >= 3) printf("final step: %e\n", st);
    for (KVRint h = 1; h <= nh; h++) ns[Heap[h]] = -1;
    return st;
}

/* -------------------------------------------------------------------------- */
/* holvik_ssor0: ascent steps of the regularized dual along the symmetric   */
/* Gauss-Seidel (SSOR) direction over the active rows, each with an exact   */
/* breakpoint line search, repeated until a search passes no breakpoint.    */
/*                                                                           */
/* Input/output: the working state (multipliers, b, c, codes, lists, free   */
/*   entries, D, pending factor changes), left consistent.                   */
/* Output: HVwork chg_ssor0 = breakpoints passed; Stat ssor0, ssor0_its,    */
/*   ssor0_free, ssor0_drop.  Scratch from arrayi (n + K + 1 + n) and arrayd */
/*   (2 (n + K + 1) ... see the layout below); nothing is allocated.         */
/* -------------------------------------------------------------------------- */
void holvik_ssor0(HVcom *I)
{
    const double t0 = kvr_timer();
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVstat *Stat = I->Stat;
    const int PrintLevel = I->Parm->PrintLevel;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const KVRint ntot = n + K + 1;
    const double sigma = W->sigma;
    if (PrintLevel >= 2) printf("start ssor0\n");

    /* scratch layout */
    KVRint *Heap = W->arrayi;          /* ntot */
    KVRint *bound = Heap + ntot;       /* n    */
    double *pA = W->arrayd;            /* n    */
    double *dk = pA + n;               /* m    */
    double *key = dk + m;              /* ntot */
    double *gk = key + ntot;           /* m    */

    const KVRint *ib = W->ib;
    KVRint nbound = 0;
    for (KVRint j = 0; j < n; j++)
        if (ib[j] != 0) bound[nbound++] = j;
    const KVRint nf0 = W->nf;
    const KVRint *RUp = W->RLinkUp, *RDn = W->RLinkDn;
    const KVRint *AFTp = W->AFTp, *AFTnz = W->AFTnz, *AFTi = W->AFTi;
    const double *AFTx = W->AFTx;
    const KVRint *ATp = W->ATp, *ATi = W->ATi;
    const double *ATx = W->ATx;

    KVRint nup = 1, it = 0, chg = 0;
    while (nup > 0) {
        it++;
        nup = 0;
        if (RUp[m] == m) break;
        const KVRint first = RUp[m], last = RDn[m];
        const double *D = W->D;
        const double *b = W->b, *c = W->c;

        /* gradient of the regularized dual on the active rows */
        for (KVRint i = first; i < m; i = RUp[i]) {
            double t = b[i];
            for (KVRint q = AFTp[i]; q < AFTp[i] + AFTnz[i]; q++)
                t -= AFTx[q] * c[AFTi[q]];
            gk[i] = t;
        }

        /* forward sweep: (D + Ls) dk = gk */
        holvik_initFx(pA, 0.0, W->F, W->nf);
        dk[first] = gk[first] / D[first];
        for (KVRint prev = first, i = RUp[first]; i < m; prev = i, i = RUp[i]) {
            for (KVRint q = AFTp[prev]; q < AFTp[prev] + AFTnz[prev]; q++)
                pA[AFTi[q]] += dk[prev] * AFTx[q];
            double t = 0;
            for (KVRint q = AFTp[i]; q < AFTp[i] + AFTnz[i]; q++)
                t += AFTx[q] * pA[AFTi[q]];
            dk[i] = (gk[i] - t) / D[i];
        }

        /* backward sweep: dk -= D^-1 Us dk, building pA = A' dk */
        kvr_initx(pA, 0.0, n);
        double fd = gk[last] * dk[last];
        double sd = dk[last] * dk[last];
        for (KVRint i = last; i != first;) {
            for (KVRint q = ATp[i]; q < ATp[i + 1]; q++)
                pA[ATi[q]] += dk[i] * ATx[q];
            const KVRint qr = RDn[i];
            double t = 0;
            for (KVRint q = AFTp[qr]; q < AFTp[qr] + AFTnz[qr]; q++)
                t += AFTx[q] * pA[AFTi[q]];
            dk[qr] -= t / D[qr];
            fd += gk[qr] * dk[qr];
            sd += dk[qr] * dk[qr];
            i = qr;
        }
        for (KVRint q = ATp[first]; q < ATp[first + 1]; q++)
            pA[ATi[q]] += dk[first] * ATx[q];

        /* curvature dk' (A_F A_F' + sigma I) dk and the step */
        sd *= sigma;
        for (KVRint t = 0; t < W->nf; t++) sd += pA[W->F[t]] * pA[W->F[t]];
        double st = 0;
        if (sd > 0) st = fd / sd;
        const double st0 = st;
        if (PrintLevel >= 3) printf("initial ssor st: %25.15e\n", st);

        if (st != 0) {
            KVRint ndrop, ncand;
            st = holvik_ssor_search(I, dk, pA, fd, sd, st0, bound, nbound, Heap,
                                    key, FALSE, &nup, &ndrop, &ncand);
        }
        if (st > 0) {
            double *lam = W->lambda, *bw = W->b;
            for (KVRint i = RUp[m]; i < m; i = RUp[i]) {
                const double t = st * dk[i];
                lam[i] += t;
                bw[i] -= sigma * t;
            }
            kvr_daxpy(W->c, pA, st, n);
        }
        chg += nup;
    }

    Stat->ssor0_free += W->nf - nf0;
    W->chg_ssor0 = (int) chg;
    Stat->ssor0 += kvr_timer() - t0;
    Stat->ssor0_its += it;
    if (PrintLevel >= 2)
        printf("SSOR0 complete, it: %ld nf: %ld chg: %ld\n", (long) it,
               (long) W->nf, (long) chg);
}
