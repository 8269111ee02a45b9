/* ========================================================================== */
/* holvik_ssor1.cpp: SSOR-preconditioned conjugate gradients on the dual     */
/* Newton system of the projection solver, with breakpoint line searches and */
/* a small dense factor of the subspace of the latest directions; and the    */
/* rank-one update / downdate of that dense factor.                          */
/* ========================================================================== */

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "holvik_internal.h"

/* -------------------------------------------------------------------------- */
/* holvik_updown_dense: L diag L' +- w w' for a unit lower triangular L of   */
/* order n stored packed by columns (the strictly lower part of column 0,   */
/* then of column 1, ...) and its pivots diag.  info > 0 updates, else       */
/* downdates.  w is overwritten.                                             */
/* Result: -8 done; -7 when a new pivot comes out exactly 0 (the columns    */
/* before it are then already changed).  A downdate that makes a pivot      */
/* negative is not detected.                                                 */
/* -------------------------------------------------------------------------- */
int holvik_updown_dense(double *L, double *diag, double *w, int info, KVRint n)
{
    double a = 1.0;
    const bool up = (info > 0);
    KVRint p = 0;   /* start of column j in the packed L */
    for (KVRint j = 0; j < n; j++) {
        const double d = diag[j], wj = w[j];
        const double abar = up ? a + wj * wj / d : a - wj * wj / d;
        const double dbar = d * abar;
        if (dbar == 0) return -7;
        diag[j] = dbar / a;
        const double beta = wj / dbar;
        for (KVRint i = j + 1; i < n; i++, p++) {
            w[i] -= L[p] * wj;
            if (up)
                L[p] += beta * w[i];
            else
                L[p] -= beta * w[i];
        }
        a = abar;
    }
    return -8;
}

namespace {

const double S1_INF = std::numeric_limits<double>::infinity();

/* Position of L(i, j), i > j, in the packed factor of order nd. */
inline KVRint s1_pos(KVRint i, KVRint j, KVRint nd)
{
    return j * (nd - 1) - j * (j - 1) / 2 + (i - j - 1);
}

/* The working vectors of one call. */
struct Ssor1 {
    HVcom *I;
    HVprob *P;
    HVwork *W;
    KVRint m, n, K, s;
    KVRint *Heap, *bound, *rowlist;
    double *pA, *key, *rhs, *pk, *qk, *sk, *store, *dl, *Lf, *diag, *ev,
        *vv, *ww;
    double *slot(KVRint l) const { return store + l * m; }
};

/* g = b - A_F c on the active rows. */
void s1_gradient(const Ssor1 &S, double *g)
{
    const HVwork *W = S.W;
    for (KVRint i = W->RLinkUp[S.m]; i < S.m; i = W->RLinkUp[i]) {
        double t = W->b[i];
        for (KVRint q = W->AFTp[i]; q < W->AFTp[i] + W->AFTnz[i]; q++)
            t -= W->AFTx[q] * W->c[W->AFTi[q]];
        g[i] = t;
    }
}

/* Takes the step st along dl: multipliers, b and c. */
void s1_step(const Ssor1 &S, double st)
{
    HVwork *W = S.W;
    const double sigma = W->sigma;
    for (KVRint i = W->RLinkUp[S.m]; i < S.m; i = W->RLinkUp[i]) {
        const double t = st * S.dl[i];
        W->lambda[i] += t;
        W->b[i] -= sigma * t;
    }
    kvr_daxpy(W->c, S.pA, st, S.n);
}

/* Completes the deferred drops of the stack entries from position t to the
 * bottom of the stack (position n + K). */
void s1_complete(const Ssor1 &S, KVRint t)
{
    for (; t <= S.n + S.K; t++) {
        const KVRint k = S.Heap[t];
        holvik_drop_complete(S.I, S.P->ineq_row[k], k);
    }
}

/* v_l = sum over the active entries (i, a) of column j of a dk_l[i]. */
void s1_colvec(const Ssor1 &S, KVRint j, KVRint nd, double *v)
{
    const HVprob *P = S.P;
    for (KVRint l = 0; l < nd; l++) v[l] = 0;
    for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
        const KVRint i = P->Ai[p];
        if (S.W->ir[i] > S.K) continue;
        const double a = P->Ax[p];
        for (KVRint l = 0; l < nd; l++) v[l] += a * S.slot(l)[i];
    }
}

/* Vectors of the deferred drop of element k (row r): v = the directions'
 * components at r and e such that the Gram matrix loses row r through
 * G + v e' + e v'; the drop is completed. */
void s1_rowvecs(const Ssor1 &S, KVRint k, KVRint nd, double *v, double *e)
{
    const HVprob *P = S.P;
    HVwork *W = S.W;
    const KVRint r = P->ineq_row[k];
    KVRint *ns = W->ns;
    KVRint nl = 0;
    /* w = A_F A_F' e_r over the active rows, kept in pk */
    for (KVRint q = W->AFTp[r]; q < W->AFTp[r] + W->AFTnz[r]; q++) {
        const KVRint j = W->AFTi[q];
        const double arj = W->AFTx[q];
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
            const KVRint i = P->Ai[p];
            if (W->ir[i] > S.K) continue;
            if (ns[i] == -1) {
                ns[i] = 1;
                S.rowlist[nl++] = i;
                S.pk[i] = 0;
            }
            S.pk[i] += P->Ax[p] * arj;
        }
    }
    const double wr = (ns[r] != -1) ? S.pk[r] : 0.0;
    const double sh = (wr - W->SSORsigma) / 2;
    for (KVRint l = 0; l < nd; l++) {
        const double *dk = S.slot(l);
        double t = sh * dk[r];
        for (KVRint t2 = 0; t2 < nl; t2++) {
            const KVRint i = S.rowlist[t2];
            t -= dk[i] * S.pk[i];
        }
        v[l] = dk[r];
        e[l] = t;
    }
    for (KVRint t2 = 0; t2 < nl; t2++) ns[S.rowlist[t2]] = -1;
    holvik_drop_complete(S.I, r, k);
}

/* Factors the packed symmetric matrix (diag, Lf) of order nd in place as
 * L diag L'; FALSE when a pivot is not positive. */
bool s1_factor(const Ssor1 &S, KVRint nd)
{
    double *Lf = S.Lf, *diag = S.diag;
    for (KVRint j = 0; j < nd; j++) {
        double p = 0;
        for (KVRint k = 0; k < j; k++) {
            const double ljk = Lf[s1_pos(j, k, nd)];
            p += ljk * ljk * diag[k];
            for (KVRint i = j + 1; i < nd; i++)
                Lf[s1_pos(i, j, nd)] -= Lf[s1_pos(i, k, nd)] * diag[k] * ljk;
        }
        diag[j] -= p;
        if (!(diag[j] > 0)) return false;
        for (KVRint i = j + 1; i < nd; i++) Lf[s1_pos(i, j, nd)] /= diag[j];
    }
    return true;
}

/* Adds v e' + e v' (e = v: v v', counted once) to the packed matrix. */
void s1_add_sym(const Ssor1 &S, KVRint nd, const double *v, const double *e,
                bool same)
{
    for (KVRint l = 0; l < nd; l++) {
        S.diag[l] += same ? v[l] * v[l] : 2 * e[l] * v[l];
        for (KVRint i = l + 1; i < nd; i++)
            S.Lf[s1_pos(i, l, nd)] +=
                same ? v[i] * v[l] : v[i] * e[l] + e[i] * v[l];
    }
}

} // namespace

/* -------------------------------------------------------------------------- */
/* holvik_ssor1: conjugate gradients for M' dl = g on the active rows,       */
/* M' = A_F A_F' + SSORsigma I, preconditioned by symmetric SSOR (Eisenstat's */
/* form: one backward and one forward sweep over the free entries per        */
/* iteration), in cycles of 2, 4, ... 10 iterations.  After each cycle an    */
/* exact breakpoint line search along dl: when it frees columns or drops    */
/* rows the step is taken and the method continues in the subspace of the   */
/* stored directions (a dense L diag L' of their Gram matrix, updated by    */
/* rank-one changes or rebuilt); when it passes none, its trial step decides */
/* between returning, a proximal restart (possibly with a smaller SSOR      */
/* shift) and more iterations.                                               */
/*                                                                           */
/* Input/output: the working state, left consistent; HVwork SSORsigma may be */
/*   lowered, never below Totsigma.  Output: chg_ssor1 = breakpoints passed; */
/*   Stat ssor1, ssor1_its, ssor1_free, ssor1_drop.                          */
/* Result: -1 an error test passed and its step was taken; -3 no active row */
/*   is left; -4 the iteration budget ssor1_its is used up (also when a     */
/*   cycle cannot complete a single iteration, when the iterations stop     */
/*   improving the proximal error or overflow, and when the SSOR shift is   */
/*   down to Totsigma: no progress is possible without a factor; the pass   */
/*   judges the state); 103 ssormaxits iterations were done.                */
/* Scratch from arrayi and arrayd (layout below); nothing is allocated.     */
/* -------------------------------------------------------------------------- */
int holvik_ssor1(HVcom *I)
{
    const double t0 = kvr_timer();
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    Ssor1 S;
    S.I = I;
    S.P = I->Prob;
    S.W = I->Work;
    HVwork *W = S.W;
    HVprob *P = S.P;
    const KVRint m = S.m = P->nrow;
    const KVRint n = S.n = P->ncol;
    const KVRint K = S.K = P->ni + P->nsing;
    const KVRint s = S.s = (W->ssormem >= 2) ? W->ssormem : 2;
    const KVRint ntot = n + K + 1;
    const int PrintLevel = Parm->PrintLevel;
    const double sigma = W->sigma;
    if (PrintLevel >= 2) printf("start ssor1\n");

    /* scratch layout */
    S.Heap = W->arrayi;                 /* ntot             */
    S.bound = S.Heap + ntot;            /* n                */
    S.rowlist = S.bound + n;            /* m                */
    S.pA = W->arrayd;                   /* n                */
    S.key = S.pA + n;                   /* ntot             */
    S.rhs = S.key + ntot;               /* m                */
    S.pk = S.rhs + m;                   /* m                */
    S.qk = S.pk + m;                    /* m                */
    S.sk = S.qk + m;                    /* m                */
    S.store = S.sk + m;                 /* s m              */
    S.dl = S.store + s * m;             /* m                */
    S.Lf = S.dl + m;                    /* s (s - 1) / 2    */
    S.diag = S.Lf + s * (s - 1) / 2;    /* s                */
    S.ev = S.diag + s;                  /* s                */
    S.vv = S.ev + s;                    /* s                */
    S.ww = S.vv + s;                    /* s                */
    double *pA = S.pA, *g = S.rhs, *pk = S.pk, *qk = S.qk, *sk = S.sk,
           *dl = S.dl, *diag = S.diag;

    KVRint nbound = 0;
    for (KVRint j = 0; j < n; j++)
        if (W->ib[j] != 0) S.bound[nbound++] = j;
    const KVRint nf_entry = W->nf;
    const KVRint *RUp = W->RLinkUp, *RDn = W->RLinkDn;
    const KVRint *AFTp = W->AFTp, *AFTnz = W->AFTnz, *AFTi = W->AFTi;
    const double *AFTx = W->AFTx;
    const KVRint *ATp = W->ATp, *ATi = W->ATi;
    const double *ATx = W->ATx;

    KVRint it = 0, it0 = 0, chg = 0, nd = 0;
    int flag = -1, ell = 2, memp = -1;
    double errprox_mark = S1_INF, ResidualNorm = 0, beta = 0, beta_mark = 0;
    /* cycles in a row since the last proximal restart that went on
     * iterating without a smaller proximal error (see the error tests) */
    double errprox_best = S1_INF;
    int nidle = 0;
    int status = -5;

    for (;;) {
        status = -5;

        /* ---- 1. restart ---- */
        if (flag < 0) {
            if (PrintLevel >= 3) printf("restart CG in ssor1\n");
            it0 = it;
            ell = 2;
            if (RUp[m] == m) {
                status = HOLVIK_ALL_DROPPED;
                if (PrintLevel >= 3) printf("break 0\n");
                break;
            }
            s1_gradient(S, g);
            if (it == 0) {
                ResidualNorm = 0;
                for (KVRint i = RUp[m]; i < m; i = RUp[i])
                    if (std::fabs(g[i]) > ResidualNorm) ResidualNorm = std::fabs(g[i]);
            }
            /* (D + Ls) qk = g, sk = D qk */
            holvik_initFx(pA, 0.0, W->F, W->nf);
            beta = 0;
            for (KVRint prev = -1, i = RUp[m]; i < m; prev = i, i = RUp[i]) {
                if (prev >= 0)
                    for (KVRint q = AFTp[prev]; q < AFTp[prev] + AFTnz[prev]; q++)
                        pA[AFTi[q]] += qk[prev] * AFTx[q];
                double t = g[i];
                for (KVRint q = AFTp[i]; q < AFTp[i] + AFTnz[i]; q++)
                    t -= AFTx[q] * pA[AFTi[q]];
                sk[i] = t;
                qk[i] = t / W->D[i];
                dl[i] = 0;
                beta += sk[i] * qk[i];
            }
            beta_mark = beta;
            memp = -1;
            if (PrintLevel >= 2)
                printf("Residual Norm in ssor1: %e beta_mark: %e old errdual: %e\n",
                       ResidualNorm, beta_mark, W->errdual);
        }
        flag = 0;
        if (PrintLevel >= 3)
            printf("perform %i cg iterations (status: %i)\n", ell, status);

        /* ---- 2. conjugate-gradient iterations ---- */
        const KVRint first = RUp[m], last = RDn[m];
        const double *D = W->D;
        KVRint done = 0;
        bool stalled = false;
        for (int l = 0; l < ell; l++) {
            if (beta == 0) {
                if (PrintLevel >= 3) printf("break 1\n");
                break;
            }
            memp = (memp + 1 == s) ? 0 : memp + 1;
            double *dk = S.slot(memp);
            /* (D + Us) dk = sk */
            holvik_initFx(pA, 0.0, W->F, W->nf);
            dk[last] = sk[last] / D[last];
            for (KVRint i = last; i != first;) {
                for (KVRint q = AFTp[i]; q < AFTp[i] + AFTnz[i]; q++)
                    pA[AFTi[q]] += dk[i] * AFTx[q];
                const KVRint qr = RDn[i];
                double t = sk[qr];
                for (KVRint q = AFTp[qr]; q < AFTp[qr] + AFTnz[qr]; q++)
                    t -= AFTx[q] * pA[AFTi[q]];
                dk[qr] = t / D[qr];
                i = qr;
            }
            /* (D + Ls) pk = sk + Ls dk */
            holvik_initFx(pA, 0.0, W->F, W->nf);
            pk[first] = sk[first] / D[first];
            double aden = sk[first] * pk[first];
            double t = dk[first] - pk[first];
            for (KVRint prev = first, i = RUp[first]; i < m; prev = i, i = RUp[i]) {
                for (KVRint q = AFTp[prev]; q < AFTp[prev] + AFTnz[prev]; q++)
                    pA[AFTi[q]] += t * AFTx[q];
                double v = sk[i];
                for (KVRint q = AFTp[i]; q < AFTp[i] + AFTnz[i]; q++)
                    v += AFTx[q] * pA[AFTi[q]];
                pk[i] = v / D[i];
                aden += sk[i] * pk[i];
                t = dk[i] - pk[i];
            }
            if (!(aden > 0)) {
                memp = (memp == 0) ? s - 1 : memp - 1;
                stalled = true;
                if (PrintLevel >= 3) printf("break 3\n");
                break;
            }
            diag[memp] = aden;
            const double alpha = beta / aden;
            double bnew = 0;
            for (KVRint i = first; i < m; i = RUp[i]) {
                dl[i] += alpha * dk[i];
                qk[i] -= alpha * pk[i];
                pk[i] = D[i] * qk[i];
                bnew += pk[i] * qk[i];
            }
            const double ratio = bnew / beta;
            for (KVRint i = first; i < m; i = RUp[i]) sk[i] = ratio * sk[i] + pk[i];
            beta = bnew;
            done++;
        }
        it += done;

        /* ---- 3. line searches of the cycle ---- */
        bool overflow = false;
        int nlinesearch = 1;
        double St = 0;
        for (;;) {
            if (PrintLevel >= 3) printf("ssor1 line search %i\n", nlinesearch);
            kvr_initx(pA, 0.0, n);
            double fd = 0, sd = 0;
            for (KVRint i = RUp[m]; i < m; i = RUp[i]) {
                const double di = dl[i];
                for (KVRint q = ATp[i]; q < ATp[i + 1]; q++) pA[ATi[q]] += di * ATx[q];
                fd += g[i] * di;
                sd += di * di;
            }
            sd *= sigma;
            for (KVRint t = 0; t < W->nf; t++) sd += pA[W->F[t]] * pA[W->F[t]];
            if (PrintLevel >= 3) printf("fd: %e sd: %e\n", fd, sd);
            if (!(std::fabs(fd) <= DBL_MAX && sd <= DBL_MAX)) {
                /* The iterations overflowed (multipliers far beyond the
                 * data's scale, as an empty polyhedron leaves them): no step
                 * can come from them, so the pass goes on without one and
                 * its stopping test judges the state. */
                St = 0;
                overflow = true;
                if (PrintLevel >= 3) printf("break 20, direction not finite\n");
                break;
            }
            if (sd == 0 || fd <= 0) {
                St = 0;
                if (PrintLevel >= 3) printf("break 4\n");
                break;
            }
            double st = fd / sd;
            if (st >= 1) st = 1;
            const KVRint nf0 = W->nf;
            KVRint npass = 0, d = 0, ncand = 0;
            st = holvik_ssor_search(I, dl, pA, fd, sd, st, S.bound, nbound, S.Heap,
                                    S.key, TRUE, &npass, &d, &ncand);
            St = st;
            if (ncand == 0) {
                if (PrintLevel >= 3) printf("break 5\n");
                break;
            }
            /* a first search that passes no breakpoint leaves its step to the
             * error tests, which take it when they decide to */
            if (st > 0 && (npass > 0 || nlinesearch > 1)) s1_step(S, st);
            const KVRint stack0 = n + K - d + 1;   /* last element pushed */
            if (RUp[m] == m) {
                status = HOLVIK_ALL_DROPPED;
                s1_complete(S, stack0);
                if (PrintLevel >= 3) printf("break 10\n");
                break;
            }
            if (npass == 0) break;
            chg += npass;
            const KVRint q = (it - it0 < s) ? it - it0 : s;
            if (d >= q - 1) {
                flag = 2;
                s1_complete(S, stack0);
                break;
            }

            /* the dense factor of the subspace, brought to the new sets */
            if (it - it0 >= s) memp = s - 1;
            if (nlinesearch == 1) {
                nd = memp + 1;
                double dmax = 0;
                for (KVRint l = 0; l < nd; l++)
                    if (std::fabs(diag[l]) > dmax) dmax = std::fabs(diag[l]);
                for (KVRint l = 0; l < nd * (nd - 1) / 2; l++) S.Lf[l] = 0;
                for (KVRint l = 0; l < nd; l++) diag[l] += 1e-8 * dmax;
            }
            const KVRint f = W->nf - nf0;
            const bool update = (nlinesearch > 1 || 2.0 * d + f < 0.16 * nd);
            if (PrintLevel >= 3)
                printf(update ? "update the matrix, nf0: %ld nf: %ld n: %i\n"
                              : "build and factor matrix, nf0: %ld nf: %ld n: %i\n",
                       (long) nf0, (long) W->nf, (int) nd);
            double *v = S.vv, *e = S.ev, *w = S.ww;
            bool failed = false;
            for (KVRint t = nf0; t < W->nf && !failed; t++) {
                s1_colvec(S, W->F[t], nd, v);
                if (update) {
                    for (KVRint l = 0; l < nd; l++) w[l] = v[l];
                    if (holvik_updown_dense(S.Lf, diag, w, 1, nd) == -7) {
                        failed = true;
                        if (PrintLevel >= 3) printf("break 17\n");
                    }
                } else {
                    s1_add_sym(S, nd, v, v, true);
                }
            }
            KVRint t = stack0;
            for (; t <= n + K && !failed; t++) {
                s1_rowvecs(S, S.Heap[t], nd, v, e);
                if (!update) {
                    s1_add_sym(S, nd, v, e, false);
                    continue;
                }
                double ne = 0, nv = 0;
                for (KVRint l = 0; l < nd; l++) {
                    ne += e[l] * e[l];
                    nv += v[l] * v[l];
                }
                if (!(ne > 0 && nv > 0)) continue;
                ne = std::sqrt(ne);
                nv = std::sqrt(nv);
                const double sp = std::sqrt(ne * 0.5 * nv);
                for (KVRint l = 0; l < nd; l++) w[l] = v[l] * sp / nv + e[l] * sp / ne;
                int r1 = holvik_updown_dense(S.Lf, diag, w, 1, nd);
                if (r1 != -7) {
                    for (KVRint l = 0; l < nd; l++)
                        w[l] = v[l] * sp / nv - e[l] * sp / ne;
                    r1 = holvik_updown_dense(S.Lf, diag, w, 0, nd);
                }
                if (r1 == -7) {
                    failed = true;
                    if (PrintLevel >= 3) printf("break 18\n");
                }
            }
            if (!failed && !update && !s1_factor(S, nd)) {
                failed = true;
                if (PrintLevel >= 3) printf("break 19\n");
            }
            if (failed) {
                flag = 1;
                St = 0;
                s1_complete(S, t);
                break;
            }

            /* subspace step: dl = Dk w with (Dk' M' Dk) w = Dk' g */
            s1_gradient(S, g);
            for (KVRint l = 0; l < nd; l++) {
                const double *dk = S.slot(l);
                double t2 = 0;
                for (KVRint i = RUp[m]; i < m; i = RUp[i]) t2 += dk[i] * g[i];
                w[l] = t2;
            }
            for (KVRint j = 0; j < nd; j++)
                for (KVRint i = j + 1; i < nd; i++) w[i] -= S.Lf[s1_pos(i, j, nd)] * w[j];
            for (KVRint i = nd - 1; i >= 0; i--) {
                double t2 = w[i] / diag[i];
                for (KVRint j = i + 1; j < nd; j++) t2 -= S.Lf[s1_pos(j, i, nd)] * w[j];
                w[i] = t2;
            }
            for (KVRint i = RUp[m]; i < m; i = RUp[i]) {
                double t2 = 0;
                for (KVRint l = 0; l < nd; l++) t2 += w[l] * S.slot(l)[i];
                dl[i] = t2;
            }
            nlinesearch++;
        }

        /* ---- 4. tests ---- */
        if (overflow) {
            status = -4;
            break;
        }
        if (status == HOLVIK_ALL_DROPPED) {
            if (PrintLevel >= 3) printf("break 11, all rows drop\n");
            break;
        }
        if (it >= (KVRint) Parm->ssormaxits) {
            status = HOLVIK_SSOR_MAXITS;
            if (PrintLevel >= 3) printf("break 12, ssor max_its\n");
            break;
        }
        if (nlinesearch == 1 && flag != 1 && flag != 2 &&
            (it - it0 >= W->ssor1_its || (stalled && done == 0))) {
            status = -4;
            if (PrintLevel >= 3)
                printf("break 14, switch to updown, it: %ld it0: %ld W->ssor1_its: "
                       "%ld flag: %i nlinesearch: %i\n",
                       (long) it, (long) it0, (long) W->ssor1_its, flag, nlinesearch);
            break;
        }
        if (nlinesearch > 1 || flag == 1 || flag == 2) {
            if (PrintLevel >= 3)
                printf("restart CG, nlinesearch = %i flag = %i\n", nlinesearch, flag);
            flag = -1;
            continue;
        }
        flag = 0;
        ell = ((ell < 8) ? ell : 8) + 2;

        /* ---- 5. error tests at the trial point of the first search ---- */
        const double dsig = W->SSORsigma - sigma;
        double errdual = 0, errprox = 0, errls = 0;
        double *xt = S.key;
        for (KVRint t = 0; t < W->nf; t++) {
            const KVRint j = W->F[t];
            double v = (St != 0) ? W->c[j] + St * pA[j] : W->c[j];
            if (W->loExists && v < W->lo[j])
                v = W->lo[j];
            else if (W->hiExists && v > W->hi[j])
                v = W->hi[j];
            xt[j] = v;
        }
        for (KVRint i = RUp[m]; i < m; i = RUp[i]) {
            double r = sigma * W->lambda[i] + W->b[i], u = 0;
            for (KVRint q = AFTp[i]; q < AFTp[i] + AFTnz[i]; q++) {
                r -= AFTx[q] * xt[AFTi[q]];
                u += AFTx[q] * pA[AFTi[q]];
            }
            const double p = g[i] - St * u - sigma * St * dl[i];
            const double qv = p - dsig * St * dl[i];
            if (!(std::fabs(r) <= errdual)) errdual = std::fabs(r);
            if (!(std::fabs(p) <= errprox)) errprox = std::fabs(p);
            if (!(std::fabs(qv) <= errls)) errls = std::fabs(qv);
        }
        double errprox_norm = errprox;
        if (Parm->stop_condition == 0)
            errprox_norm = errprox / (W->absAxk + W->absAx);
        else if (Parm->stop_condition == 2)
            errprox_norm = errprox / (W->absAx + W->ymax);
        if (PrintLevel >= 2)
            printf("it: %ld errprox: %e errls: %e beta_denom: %e\n   errdual (no "
                   "ineq): %e errdual old: %e normalized errprox: %e\n",
                   (long) it, errprox, errls, beta, errdual, W->errdual, errprox_norm);
        const double cut1 = W->errdual * Parm->ssordecay_errdual;
        const double cut2 = Parm->ssordecay_errdual * errdual;
        const double cut3 = Parm->ssordecay_ResidualNorm * ResidualNorm;
        if (errprox_norm <= cut1 || errprox <= cut2 || errprox <= cut3) {
            status = HOLVIK_DONE;
            if (PrintLevel >= 2) {
                printf("return to holvik_dasa from ssor1\n");
                printf("    cutoffs: %e %e %e\n", cut1, cut2, cut3);
            }
            if (St != 0) s1_step(S, St);
            break;
        }
        const bool restart = errls <= Parm->ssordecay_errls * errprox ||
                             beta <= Parm->ssordecay_beta * beta_mark;
        /* Iterations that have stopped improving the proximal error (on an
         * empty polyhedron the recursion can freeze at values far beyond the
         * data's scale) hand the state back to the pass, whose stopping
         * test judges it, instead of running to ssormaxits. */
        if (restart) {
            errprox_best = S1_INF;
            nidle = 0;
        } else if (errprox < errprox_best) {
            errprox_best = errprox;
            nidle = 0;
        } else if (++nidle >= 8) {
            status = -4;
            if (PrintLevel >= 3) printf("break 21, no progress in ssor1\n");
            break;
        }
        if (restart) {
            if (PrintLevel >= 3) printf("prox update in ssor1 and restart CG\n");
            if (St != 0) s1_step(S, St);
            flag = -1;
            if (errprox <= errprox_mark) {
                errprox_mark = Parm->ssordecay_errprox1 * errprox;
            } else {
                const double sold = W->SSORsigma;
                /* Never below the shift of the factored system, sigma +
                 * Asigma: the decay repeats call after call (on an empty
                 * polyhedron without end), and a smaller shift lets rows
                 * without free entries, or dependent rows, take multiplier
                 * steps so long that rounding in A'lambda outgrows the
                 * tolerance (a zero shift leaves them a zero diagonal).
                 * Once it is down there, lowering is no remedy any more:
                 * the state goes back to the pass, whose stopping test
                 * judges it. */
                const double floor = W->Totsigma > sigma ? W->Totsigma : sigma;
                if (!(sold > floor)) {
                    status = -4;
                    if (PrintLevel >= 3) printf("break 22, SSORsigma at its floor\n");
                    break;
                }
                double snew = Parm->ssordecay_SSORsigma * sold;
                if (!(snew >= floor)) snew = floor;
                if (PrintLevel >= 2)
                    printf("slow decay of prox error in ssor1, decrease SSORsigma: %e\n",
                           snew);
                W->SSORsigma = snew;
                for (KVRint i = RUp[m]; i < m; i = RUp[i]) {
                    const double di = W->D[i] + snew - sold;
                    W->D[i] = (di > snew) ? di : snew;
                }
            }
        }
    }

    /* ---- 6. wrap-up ---- */
    Stat->ssor1_free += W->nf - nf_entry;
    W->chg_ssor1 = (int) chg;
    Stat->ssor1 += kvr_timer() - t0;
    Stat->ssor1_its += it;
    if (PrintLevel >= 2) printf("SSOR1 complete, it: %ld\n", (long) it);
    return status;
}
