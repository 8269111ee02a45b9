/* ========================================================================== */
/* tevra_lp_dual.cpp: the dual step of the linear-programming path between    */
/* two projections (a Newton direction on the kept factor and the exact      */
/* breakpoint search of the dual along it), and the plain rescaling.         */
/* ========================================================================== */
/*
 * When the primal data change by the factor inc, the multipliers of the
 * last projection are no longer those of the next one.  The dual of the next
 * projection, restricted to the rows in the factor, is the concave
 * piecewise quadratic
 *     psi (lambda) = min over the box of 1/2 ||x - y||^2 - sum singc s
 *                    - lambda' (A x - sum s - b) - sigma/2 ||lambda||^2
 * with y = inc x - c and the sides and bounds scaled by inc.  Its gradient
 * is the row residual; the Newton direction comes from one solve with the
 * kept LDL' factor of A_F A_F' + shift.  Along it, a column held at a bound
 * comes off the bound at a breakpoint (the curvature grows by its pA^2) and
 * a row reaches its kink (lambda on a side's 0, or on a singleton's cost) and
 * leaves with its multiplier on the kink.  The breakpoints are visited in
 * increasing order from the projection solver's index heap; slope fd and
 * curvature sd are kept incrementally.  The changed active sets are
 * recorded as pending changes of the factor, which the next projection
 * applies.
 *
 * Scratch from the kept state: arrayd holds dlambda (m), g (m), r (m), pA (n)
 * and the breakpoints Br (n + K + 1), arrayi the heap (n + K + 2); the
 * working record's userg holds pC (n).  Heap indices below n are columns,
 * n + k element k.
 */

#include <cmath>
#include <cstdio>

#include "tevra_lp.h"

namespace {

/* The primal data (x, b, bounds, sides at 1..K) by t. */
void scale_primal(TEVRAlp &S, double t)
{
    kvr_scale(S.x, S.x, t, S.n);
    kvr_scale(S.b, S.b, t, S.m);
    if (S.lo != nullptr) kvr_scale(S.lo, S.lo, t, S.n);
    if (S.hi != nullptr) kvr_scale(S.hi, S.hi, t, S.n);
    if (S.K > 0) {
        kvr_scale(S.sl + 1, S.sl + 1, t, S.K);
        kvr_scale(S.su + 1, S.su + 1, t, S.K);
    }
}

/* The dual data (c, lambda, singc at 1..nsing) by t. */
void scale_dual(TEVRAlp &S, double t)
{
    kvr_scale(S.c, S.c, t, S.n);
    kvr_scale(S.lambda, S.lambda, t, S.m);
    if (S.nsing > 0) kvr_scale(S.singc + 1, S.singc + 1, t, S.nsing);
}

} // namespace

/* The data rescaled without a dual step; see tevra_lp.h. */
void tevra_lp_rescale(TEVRAlp &S, double inc, double scale_l_inc)
{
    scale_dual(S, scale_l_inc);
    scale_primal(S, inc * scale_l_inc);
}

/* One dual step; see tevra_lp.h.  Requires a current factor (fac 1) with
 * at least one row and every ns entry -1 (left so). */
double tevra_lp_dual_step(TEVRAlp &S, double inc, double scale_l_inc)
{
    HVcom *I = S.I;
    HVprob *Prob = S.Prob;
    HVwork *W = S.W;
    const KVRint n = S.n, m = S.m, K = S.K;
    const int PrintLevel = S.Parm->PrintLevel;
    const KVRint *Ap = Prob->Ap, *Ai = Prob->Ai, *Anz = Prob->Anz;
    const double *Ax = Prob->Ax;
    const KVRint *ATp = W->ATp, *ATi = W->ATi;
    const double *ATx = W->ATx;
    KVRint *ib = W->ib, *ir = W->ir, *ns = W->ns;
    KVRint *RLinkUp = W->RLinkUp, *RLinkDn = W->RLinkDn;
    double *lambda = S.lambda, *x = S.x;
    const double sigma = W->sigma, deps = inc - 1.0;

    double *dl = W->arrayd, *g = dl + m, *r = g + m, *pA = r + m, *Br = pA + n;
    double *pC = S.Com->userg;
    KVRint *Heap = W->arrayi;

    /* 1. The change of the rows' sides. */
    kvr_initx(dl, 0.0, m);
    for (KVRint i = RLinkUp[m]; i < m; i = RLinkUp[i]) {
        const double t = tevra_lp_active_side(S, i, S.b[i]);
        dl[i] = deps * t;
        r[i] = inc * t - sigma * lambda[i];
    }

    /* 2. The change of the columns over the rows in the factor: bound
     * columns scale with their bound; a free column's unclamped value moves
     * by dx again (the centre moved) and scales with x (in the first pass x
     * itself is the step). */
    for (KVRint j = 0; j < n; j++) {
        double tx;
        if (ib[j] != 0)
            tx = deps * x[j];
        else
            tx = (S.pass > 1) ? S.dx[j] + deps * x[j] : inc * x[j];
        if (tx == 0.0) continue;
        for (KVRint p = Ap[j]; p < Ap[j] + Anz[j]; p++) dl[Ai[p]] -= Ax[p] * tx;
    }

    /* 3. Newton direction: (L D L') dl = rhs over the rows in the factor. */
    const KVRint i0 = RLinkUp[m];
    holvik_lsol(W->L, dl, i0, m, RLinkUp);
    RLinkDn[i0] = -1;
    holvik_dltsol(W->L, dl, dl, RLinkDn[m], i0, RLinkDn);
    RLinkDn[i0] = m;

    /* 4. The primal data of the next projection. */
    scale_primal(S, inc);

    /* 5. pC = c - x - A' lambda (minus the unclamped values) and
     * pA = A_F' dl over the rows in the factor. */
    for (KVRint j = 0; j < n; j++) {
        pC[j] = S.c[j] - x[j];
        pA[j] = 0.0;
    }
    for (KVRint i = 0; i < m; i++) {
        const int in_factor = ir[i] <= K;
        if (in_factor) g[i] = 0.0;
        const double li = lambda[i], di = dl[i];
        for (KVRint q = ATp[i]; q < ATp[i + 1]; q++) {
            const KVRint j = ATi[q];
            pC[j] -= ATx[q] * li;
            if (in_factor) pA[j] += ATx[q] * di;
        }
    }

    /* 6. Columns: breakpoints of the bound ones, curvature and residual
     * part of the free ones. */
    KVRint nbrk = 0;
    double sd = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const KVRint p0 = Ap[j], p1 = p0 + Anz[j];
        if (ib[j] != 0) {
            if (p1 == p0) continue; /* no entry in a row of the factor */
            const int lower = ib[j] < 0;
            const double v = lower ? S.lo[j] : S.hi[j];
            for (KVRint p = p0; p < p1; p++) r[Ai[p]] -= Ax[p] * v;
            if ((lower && pA[j] > 0.0) || (!lower && pA[j] < 0.0)) {
                Br[j] = (pC[j] + v) / pA[j];
                Heap[++nbrk] = j;
            }
        } else {
            sd += pA[j] * pA[j];
            for (KVRint p = p0; p < p1; p++) g[Ai[p]] += Ax[p] * pC[j];
        }
    }

    /* 7. Rows: the kink of each side-list member the direction moves
     * towards. */
    const double *shift = W->shiftl_is_zero ? nullptr : W->shift_l;
    for (int side = 0; side < 2; side++) {
        for (KVRint k = W->SLinkUp[K + 1 + side]; k <= K; k = W->SLinkUp[k]) {
            const KVRint row = Prob->ineq_row[k];
            const double d = dl[row];
            if ((side == 0) ? !(d < 0.0) : !(d > 0.0)) continue;
            const double mt = lambda[row] + ((shift != nullptr) ? shift[row] : 0.0);
            Br[n + k] = ((S.ni > 0) ? -mt : S.singc[k] - mt) / d;
            Heap[++nbrk] = n + k;
        }
    }

    /* 8. Slope and curvature at 0. */
    double fd = 0.0, dd = 0.0;
    for (KVRint i = RLinkUp[m]; i < m; i = RLinkUp[i]) {
        fd += (g[i] + r[i]) * dl[i];
        dd += dl[i] * dl[i];
    }
    sd += sigma * dd;
    double st = 0.0;

    /* 9. Breakpoint search. */
    if (nbrk > 0 && fd > 0.0) {
        holvik_minheap_build(Heap, Br, nbrk);
        for (KVRint k = 1; k <= nbrk; k++) ns[Heap[k]] = k;
        while (nbrk > 0 && sd > 0.0) {
            const KVRint col = Heap[1];
            /* a breakpoint below the step reached (negative, or a re-keyed
             * one that rounding put behind) is taken where the search is */
            const double B = (Br[col] > st) ? Br[col] : st;
            holvik_minheap_delete(Heap, ns, Br, &nbrk, 1);
            const double fn = fd - (B - st) * sd;
            if (PrintLevel > 2)
                std::printf("    brk: %ld col: %ld fn: %9.3e fd: %9.3e sd: %9.3e "
                            "st: %9.3e Br_value: %9.3e\n",
                            (long)nbrk, (long)col, fn, fd, sd, st, B);
            if (fn <= 0.0) {
                /* the maximum lies before this breakpoint */
                if (fd != fn) st += (B - st) * fd / (fd - fn);
                fd = 0.0;
                break;
            }
            fd = fn;
            st = B;
            if (col < n) {
                /* the column comes off its bound */
                const double v = (ib[col] < 0) ? S.lo[col] : S.hi[col];
                sd += pA[col] * pA[col];
                holvik_free_col(I, col);
                for (KVRint p = Ap[col]; p < Ap[col] + Anz[col]; p++)
                    if (ir[Ai[p]] <= K) r[Ai[p]] += v * Ax[p];
                if (PrintLevel > 2) std::printf("    free col: %ld\n", (long)col);
            } else {
                /* the row reaches its kink and leaves the factor's rows */
                const KVRint k = col - n, row = Prob->ineq_row[k];
                const double d = dl[row];
                const double dlnew = holvik_drop_row(I, row, k, d > 0.0, 0.0, nullptr, TRUE);
                W->nactive--;
                /* its residual at st, proximal term included */
                fd -= (r[row] - sigma * st * d) * d;
                sd -= sigma * d * d;
                for (KVRint q = ATp[row]; q < ATp[row + 1]; q++) {
                    const KVRint j = ATi[q];
                    const double a = ATx[q];
                    const double Cj = pC[j] - st * pA[j];
                    pC[j] -= dlnew * a;
                    const double t = d * a, u = pA[j];
                    pA[j] = u - t;
                    if (ib[j] == 0) {
                        fd -= Cj * t;
                        sd -= (u + pA[j]) * t;
                        continue;
                    }
                    const int lower = ib[j] < 0;
                    const double v = lower ? S.lo[j] : S.hi[j];
                    if ((lower && pA[j] > 0.0) || (!lower && pA[j] < 0.0)) {
                        Br[j] = (v + Cj) / pA[j] + st;
                        if (ns[j] != -1)
                            holvik_minheap_update(Heap, ns, Br, nbrk, ns[j]);
                        else
                            holvik_minheap_add(j, Heap, ns, Br, &nbrk);
                    } else if (ns[j] != -1) {
                        holvik_minheap_delete(Heap, ns, Br, &nbrk, ns[j]);
                    }
                }
                if (PrintLevel > 2) std::printf("    drop row, sing: %ld\n", (long)k);
            }
            if (fd <= 0.0) break;
        }
    }

    /* 10. The step: the stationary point after the last breakpoint passed
     * (without breakpoints fd / sd, which is 1, the full Newton step, when
     * the last projection was exact and the curvature's shift the
     * factor's). */
    if (fd < 0.0) fd = 0.0;
    if (sd > 0.0) st += fd / sd;
    if (PrintLevel > 0) std::printf("line search step after epsilon update: %e\n", st);
    if (st > 0.0)
        for (KVRint i = RLinkUp[m]; i < m; i = RLinkUp[i]) lambda[i] += st * dl[i];

    /* 11. The heap's remaining indices leave the position map. */
    for (KVRint k = 1; k <= nbrk; k++) ns[Heap[k]] = -1;

    /* 12. The dual data in the new units of scale_l. */
    scale_dual(S, scale_l_inc);
    scale_primal(S, scale_l_inc);
    return st;
}
