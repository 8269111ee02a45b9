/* ========================================================================== */
/* holvik_sparsa.cpp: SpaRSA, a proximal-gradient ascent on the regularized  */
/* dual of the projection over all rows at once, with the exact change of    */
/* the dual along each step and a nonmonotone Armijo test.                   */
/* ========================================================================== */

#include <cmath>
#include <cstdio>

#include "holvik_internal.h"

namespace {

/* The state of one call, with short names. */
struct Sparsa {
    HVcom *I;
    HVprob *P;
    HVwork *W;
    KVRint m, n, K;
    KVRint *Heap, *irold, *ibold;
    double *pA, *key, *gk, *obj;
    double ltot(KVRint i) const
    {
        return W->shiftl_is_zero ? W->lambda[i] : W->lambda[i] + W->shift_l[i];
    }
    double shift(KVRint i) const
    {
        return W->shiftl_is_zero ? 0.0 : W->shift_l[i];
    }
};

/* Element of row i (inequality rows only), 0 for an equality row. */
inline KVRint sp_elem(const Sparsa &S, KVRint i)
{
    const KVRint code = S.W->ir[i];
    if (code > S.K) return code - S.K;
    return (code < 0) ? -code : code;
}

/* One try of the proximal step of length d = 1/alpha from the current
 * point: delta in dlambda, pA = A' delta, and the exact increase of the
 * regularized dual along it (walking its breakpoints).  The status changes
 * of the step are pushed on the stack at the top end of Heap (ntop is the
 * next free slot).  gmax, gmax0, smax: the hand-over measures. */
double sp_try(Sparsa &S, double alpha, KVRint nf, double *sdelta, KVRint *ntop,
              double *gmax_out, double *gmax0_out, double *smax_out)
{
    HVprob *P = S.P;
    HVwork *W = S.W;
    const KVRint m = S.m, n = S.n, K = S.K;
    const double d = 1.0 / alpha, sigma = W->sigma;
    double *pA = S.pA, *key = S.key, *dlam = W->dlambda;
    KVRint *Heap = S.Heap, *ns = W->ns;
    kvr_initx(pA, 0.0, n);
    double fd = 0, s2 = 0, gmax = 0, gmax0 = 0, smax = 0;
    KVRint nh = 0, top = n + K;

    /* rows: proximal step, slope, status changes and side switches */
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = W->ir[i];
        const double gki = S.gk[i];
        double delta;
        if (code > K) {
            /* inactive row of element k */
            const KVRint k = code - K;
            const double bl = P->bl[k], bu = P->bu[k];
            double v = bl + gki;
            if (v < 0) v = -(bu + gki);
            if (v > gmax0) gmax0 = v;
            const double g = gki, t = S.ltot(i) + d * g;
            if (t + d * bl > 0) {
                delta = d * (g + bl);
                fd += (gki + bl) * delta;
                Heap[top--] = n + k;
            } else if (t + d * bu < 0) {
                delta = d * (g + bu);
                fd += (gki + bu) * delta;
                Heap[top--] = n + k;
            } else {
                delta = -S.ltot(i);
            }
        } else if (code == 0) {
            if (std::fabs(gki) > gmax) gmax = std::fabs(gki);
            delta = d * gki;
            fd += gki * delta;
        } else {
            /* active inequality row at its lower (code < 0) or upper side */
            if (std::fabs(gki) > gmax) gmax = std::fabs(gki);
            const KVRint k = (code < 0) ? -code : code;
            const double bl = P->bl[k], bu = P->bu[k], lt = S.ltot(i);
            const double sv = (lt <= 0) ? gki : -gki;
            if (sv > smax) smax = sv;
            const double g = gki - ((code < 0) ? bl : bu);
            const double t = lt + d * g;
            int side;   /* -1 lower, +1 upper, 0 inactive */
            if (t + d * bl > 0) {
                side = -1;
                delta = d * (g + bl);
            } else if (t + d * bu < 0) {
                side = 1;
                delta = d * (g + bu);
            } else {
                side = 0;
                delta = -lt;
            }
            const int oldside = (code < 0) ? -1 : 1;
            if (side == oldside) {
                fd += gki * delta;
            } else if (side == 0) {
                fd += gki * delta;
                Heap[top--] = -(n + k);
            } else {
                const double tau = -lt / delta;
                if (tau == 0) {
                    fd += ((side < 0 ? bl : bu) + g) * delta;
                    Heap[top--] = n + k;
                } else {
                    fd += gki * delta;
                    key[n + k] = tau;
                    Heap[++nh] = n + k;
                }
            }
        }
        s2 += delta * delta;
        dlam[i] = delta;
        if (delta != 0)
            for (KVRint q = W->ATp[i]; q < W->ATp[i + 1]; q++)
                pA[W->ATi[q]] += delta * W->ATx[q];
    }

    /* columns: curvature and breakpoints below the full step */
    double sd = sigma * s2;
    const int loE = W->loExists, hiE = W->hiExists;
    const double *lo = W->lo, *hi = W->hi, *c = W->c;
    for (KVRint j = 0; j < n; j++) {
        const double u = pA[j];
        const KVRint bj = W->ib[j];
        double kj;
        if (bj == 0) {
            sd += u * u;
            if (u > 0 && hiE)
                kj = (hi[j] - c[j]) / u;
            else if (u < 0 && loE)
                kj = (lo[j] - c[j]) / u;
            else
                continue;
        } else if (bj == -1 && u > 0) {
            kj = (lo[j] - c[j]) / u;
        } else if (bj == 1 && u < 0) {
            kj = (hi[j] - c[j]) / u;
        } else {
            continue;
        }
        if (!(kj < 1)) continue;
        key[j] = (kj < 0) ? 0.0 : kj;
        Heap[++nh] = j;
    }
    (void) nf;

    /* the walk: exact increase of the dual along the step */
    holvik_minheap_build(Heap, key, nh);
    for (KVRint h = 1; h <= nh; h++) ns[Heap[h]] = h;
    double cost = 0, st = 0;
    while (nh > 0) {
        const KVRint e = Heap[1];
        const double B = key[e], t = B - st;
        cost += fd * t - 0.5 * sd * t * t;
        fd -= t * sd;
        st = B;
        if (e > n) {
            /* side switch of element k in row r */
            const KVRint k = e - n;
            const KVRint r = P->ineq_row[k];
            holvik_minheap_delete(Heap, ns, key, &nh, 1);
            Heap[top--] = e;
            const double gap = P->bu[k] - P->bl[k];
            if (dlam[r] <= 0)
                fd += dlam[r] * gap;
            else
                fd -= gap * dlam[r];
        } else if (W->ib[e] == 0) {
            sd -= pA[e] * pA[e];
            holvik_minheap_delete(Heap, ns, key, &nh, 1);
            Heap[top--] = e;
        } else {
            double t2 = HUGE_VAL;
            if (W->ib[e] == -1 && hiE) t2 = (hi[e] - c[e]) / pA[e];
            if (W->ib[e] == 1 && loE) t2 = (lo[e] - c[e]) / pA[e];
            if (t2 >= 1) {
                sd += pA[e] * pA[e];
                holvik_minheap_delete(Heap, ns, key, &nh, 1);
                Heap[top--] = e;
            } else if (t2 == B) {
                sd -= pA[e] * pA[e];
                holvik_minheap_delete(Heap, ns, key, &nh, 1);
                Heap[top--] = e;
            } else {
                sd += pA[e] * pA[e];
                key[e] = t2;
                holvik_minheap_update(Heap, ns, key, nh, 1);
            }
        }
    }
    if (st < 1) {
        const double t = 1 - st;
        cost += fd * t - 0.5 * sd * t * t;
    }
    *sdelta = s2;
    *ntop = top;
    *gmax_out = gmax;
    *gmax0_out = gmax0;
    *smax_out = smax;
    return cost;
}

/* Applies an accepted step: c, lambda, b, then the pushed status changes
 * from the last pushed to the first (positions ntop + 1 .. n + K). */
void sp_accept(Sparsa &S, KVRint ntop)
{
    HVprob *P = S.P;
    HVwork *W = S.W;
    const KVRint m = S.m, n = S.n, K = S.K;
    const double sigma = W->sigma;
    const double *dlam = W->dlambda;
    kvr_daxpy(W->c, S.pA, 1.0, n);
    for (KVRint i = 0; i < m; i++) {
        W->lambda[i] += dlam[i];
        W->b[i] -= sigma * dlam[i];
    }
    for (KVRint t = ntop + 1; t <= n + K; t++) {
        const KVRint e = S.Heap[t];
        if (e < 0) {
            /* row of element k leaves */
            const KVRint k = -e - n;
            const KVRint r = P->ineq_row[k];
            W->b[r] -= (W->ir[r] < 0) ? P->bl[k] : P->bu[k];
            W->ir[r] = K + k;
            W->lambda[r] = -S.shift(r);
        } else if (e > n) {
            const KVRint k = e - n;
            const KVRint r = P->ineq_row[k];
            if (W->ir[r] > K) {
                if (dlam[r] <= 0) {
                    W->ir[r] = k;
                    W->b[r] += P->bu[k];
                } else {
                    W->ir[r] = -k;
                    W->b[r] += P->bl[k];
                }
            } else {
                W->b[r] += (W->ir[r] <= 0) ? P->bu[k] - P->bl[k] : P->bl[k] - P->bu[k];
                W->ir[r] = -W->ir[r];
            }
        } else {
            const KVRint j = e;
            double v;
            const double *lo = W->lo, *hi = W->hi, *c = W->c;
            if (W->ib[j] == 0) {
                if (S.pA[j] <= 0) {
                    W->ib[j] = -1;
                    v = -lo[j];
                } else {
                    W->ib[j] = 1;
                    v = -hi[j];
                }
            } else if (W->ib[j] == -1) {
                if (W->hiExists && hi[j] < c[j]) {
                    W->ib[j] = 1;
                    v = lo[j] - hi[j];
                } else {
                    W->ib[j] = 0;
                    v = lo[j];
                }
            } else {
                if (W->loExists && c[j] < lo[j]) {
                    W->ib[j] = -1;
                    v = hi[j] - lo[j];
                } else {
                    W->ib[j] = 0;
                    v = hi[j];
                }
            }
            if (v != 0)
                for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
                    W->b[P->Ai[p]] += P->Ax[p] * v;
        }
    }
}

/* Re-bases column j on its bound value v (x_j += v, the shifted bounds and
 * c_j -= v). */
inline void sp_rebase(HVwork *W, KVRint j, double v)
{
    if (W->loExists == 1) W->lo[j] -= v;
    if (W->hiExists == 1) W->hi[j] -= v;
    W->x[j] += v;
    W->c[j] -= v;
}

/* The rebuild after the iterations: free list, free entries, D, the row and
 * side lists and the pending factor changes from the differences between
 * the statuses on entry (ibold, irold) and now. */
void sp_rebuild(Sparsa &S, int PrintLevel)
{
    HVprob *P = S.P;
    HVwork *W = S.W;
    HVstat *Stat = S.I->Stat;
    const KVRint m = S.m, n = S.n, K = S.K;
    const int use_chol = (S.I->Parm->cholmod != 0);
    const double ssig = W->SSORsigma;
    KVRint *ns = W->ns;
    KVRint nf = 0;

    /* 1. columns */
    for (KVRint j = 0; j < n; j++) {
        const KVRint bnew = W->ib[j], bold = S.ibold[j];
        if (bnew != bold) {
            Stat->sparsa_col++;
            if (PrintLevel >= 3)
                printf("sparsa column %ld flips from %i to %i\n", (long) j, (int) bold,
                       (int) bnew);
        }
        if (bnew == bold || (bnew != 0 && bold != 0)) {
            if (bnew == 0) {
                W->F[nf++] = j;
            } else {
                const double v = (bnew > 0) ? W->hi[j] : W->lo[j];
                sp_rebase(W, j, v);
            }
        } else if (bnew == 0) {
            /* bound to free */
            W->F[nf++] = j;
            if (use_chol) holvik_pending_col(W, n, j, TRUE);
            for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
                const KVRint i = P->Ai[p];
                if (S.irold[i] > K || W->ir[i] > K) continue;
                const double a = P->Ax[p];
                W->D[i] += a * a;
                const KVRint q = W->AFTp[i] + W->AFTnz[i]++;
                W->AFTi[q] = j;
                W->AFTx[q] = a;
            }
        } else {
            /* free to bound */
            if (use_chol) holvik_pending_col(W, n, j, FALSE);
            const double v = (bnew > 0) ? W->hi[j] : W->lo[j];
            if (v != 0) sp_rebase(W, j, v);
            for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
                const KVRint i = P->Ai[p];
                if (S.irold[i] > K || W->ir[i] > K) continue;
                const double a = P->Ax[p];
                W->D[i] -= a * a;
                ns[i] = 0;
            }
        }
    }
    W->nf = nf;

    /* 2. block starts of the side lists */
    if (use_chol)
        for (int blk = 0; blk < W->blks; blk++) {
            W->lstart[blk] = K + 1;
            W->ustart[blk] = K + 2;
        }

    /* 3. rows */
    KVRint *RUp = W->RLinkUp, *RDn = W->RLinkDn, *SUp = W->SLinkUp, *SDn = W->SLinkDn;
    KVRint lastA = m, lastL = K + 1, lastU = K + 2;
    KVRint blkL = -1, blkU = -1;
    for (KVRint i = 0; i < m; i++) {
        const KVRint cnew = W->ir[i], cold = S.irold[i];
        if (cnew != cold) {
            Stat->sparsa_row++;
            if (PrintLevel >= 3)
                printf("sparsa row %ld flips from ir = %ld to ir = %ld\n", (long) i,
                       (long) cold, (long) cnew);
        }
        if (cnew > K) {
            if (cold <= K) {
                W->AFTnz[i] = 0;
                if (use_chol) holvik_pending_row(W, m, i, FALSE);
            }
            continue;
        }
        RUp[lastA] = i;
        RDn[i] = lastA;
        lastA = i;
        if (cnew != 0) {
            const KVRint k = (cnew < 0) ? -cnew : cnew;
            KVRint *last = (cnew < 0) ? &lastL : &lastU;
            SUp[*last] = k;
            SDn[k] = *last;
            *last = k;
            if (S.I->Parm->cholmod == 1) {
                const KVRint blk = W->sol_to_blk[k];
                KVRint *seen = (cnew < 0) ? &blkL : &blkU;
                if (blk > *seen) {
                    ((cnew < 0) ? W->lstart : W->ustart)[blk] = k;
                    *seen = blk;
                }
            }
        }
        if (cold > K) {
            if (use_chol) holvik_pending_row(W, m, i, TRUE);
            double dsum = ssig;
            KVRint q = W->AFTp[i];
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
                const KVRint j = W->ATi[p];
                if (W->ib[j] != 0) continue;
                const double a = W->ATx[p];
                W->AFTi[q] = j;
                W->AFTx[q++] = a;
                dsum += a * a;
            }
            W->AFTnz[i] = q - W->AFTp[i];
            W->D[i] = dsum;
        } else if (ns[i] == 0) {
            if (W->D[i] < ssig) W->D[i] = ssig;
            const KVRint p0 = W->AFTp[i];
            KVRint l = p0;
            for (KVRint q = p0; q < p0 + W->AFTnz[i]; q++)
                if (W->ib[W->AFTi[q]] == 0) {
                    W->AFTi[l] = W->AFTi[q];
                    W->AFTx[l++] = W->AFTx[q];
                }
            W->AFTnz[i] = l - p0;
            ns[i] = -1;
        }
    }

    /* 4. the lists closed on their heads */
    RUp[lastA] = m;
    RDn[m] = lastA;
    SUp[lastL] = K + 1;
    SDn[K + 1] = lastL;
    SUp[lastU] = K + 2;
    SDn[K + 2] = lastU;
}

} // namespace

/* -------------------------------------------------------------------------- */
/* holvik_sparsa: proximal-gradient ascent (SpaRSA) on the regularized dual  */
/* over all rows (problems without column singletons).  Each iteration takes */
/* a gradient step of length 1/alpha on the multipliers, the proximal map   */
/* choosing each inequality's side, evaluates the exact change of the dual  */
/* along the step and accepts it by a nonmonotone Armijo test (alpha grows  */
/* on failure).  It stops once the residual on the active rows dominates    */
/* the violation of the inactive rows; the lists, free entries, D and the   */
/* pending factor changes are then rebuilt once.                             */
/*                                                                           */
/* Input/output: the working state; HVwork gamma may be lowered.            */
/* Output: chg_sparsa = status changes made; dlambda = 0; Stat sparsa,      */
/*   sparsa_its, sparsa_col, sparsa_row, sparsa_step_fail.                   */
/* Result: 0 when an iteration began with the active rows solved (sum of    */
/*   their squared gradients 0), else -1.  A step length without curvature */
/*   (alpha not a positive number, as with sigma = 0 and no free column)    */
/*   ends the iterations without a step.                                     */
/* Scratch from arrayi (n + K + 1 + m + n) and arrayd (2 (n) + K + 1 + m +  */
/* mem); nothing is allocated.                                               */
/* -------------------------------------------------------------------------- */
int holvik_sparsa(HVcom *I)
{
    const double t0 = kvr_timer();
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    Sparsa S;
    S.I = I;
    S.P = I->Prob;
    S.W = I->Work;
    HVwork *W = S.W;
    HVprob *P = S.P;
    const KVRint m = S.m = P->nrow;
    const KVRint n = S.n = P->ncol;
    const KVRint K = S.K = P->ni;
    const KVRint ntot = n + K + 1;
    const int PrintLevel = Parm->PrintLevel;
    const double sigma = W->sigma;
    const int mem = Parm->mem;
    if (PrintLevel >= 2) printf("start sparsa\n");

    /* scratch layout */
    S.Heap = W->arrayi;          /* ntot */
    S.irold = S.Heap + ntot;     /* m    */
    S.ibold = S.irold + m;       /* n    */
    S.pA = W->arrayd;            /* n    */
    S.key = S.pA + n;            /* ntot */
    S.gk = S.key + ntot;         /* m    */
    S.obj = S.gk + m;            /* mem  */
    kvr_copyi(S.ibold, W->ib, n);
    kvr_copyi(S.irold, W->ir, m);
    const KVRint c0 = Stat->sparsa_col, r0 = Stat->sparsa_row;

    int status = -1, accepted = FALSE;
    int rp = 0, ml = 1;
    S.obj[0] = 0;
    KVRint it = 0;
    for (; it < Parm->nsparsa; it++) {
        /* 1. free columns and the gradient on every row */
        KVRint nf = 0;
        for (KVRint j = 0; j < n; j++)
            if (W->ib[j] == 0) W->F[nf++] = j;
        kvr_copyx(S.gk, W->b, m);
        for (KVRint t = 0; t < nf; t++) {
            const KVRint j = W->F[t];
            const double cj = W->c[j];
            if (cj == 0) continue;
            for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
                S.gk[P->Ai[p]] -= P->Ax[p] * cj;
        }

        /* 2. step length from the curvature along the gradient */
        double fd = 0;
        for (KVRint i = 0; i < m; i++)
            if (W->ir[i] <= K) fd += S.gk[i] * S.gk[i];
        if (fd <= 0) {
            status = 0;
            break;
        }
        double sd = sigma * fd;
        for (KVRint t = 0; t < nf; t++) {
            const KVRint j = W->F[t];
            double u = 0;
            for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
                if (W->ir[P->Ai[p]] <= K) u += P->Ax[p] * S.gk[P->Ai[p]];
            sd += u * u;
        }
        double alpha = sd / fd;
        if (!(alpha > 0 && alpha < HUGE_VAL)) break;
        double Lref = 0;
        for (int l = 0; l < ml; l++)
            if (S.obj[l] < Lref) Lref = S.obj[l];

        /* 3. Armijo tries */
        bool ok = false;
        double gmax = 0, gmax0 = 0, smax = 0;
        for (int itarm = 0; itarm < Parm->narmijo; itarm++) {
            double s2;
            KVRint ntop;
            const double cost = sp_try(S, alpha, nf, &s2, &ntop, &gmax, &gmax0, &smax);
            if (!(cost >= Parm->beta * alpha * s2 + Lref)) {
                Stat->sparsa_step_fail++;
                alpha *= Parm->armijo_grow;
                continue;
            }
            accepted = TRUE;
            ok = true;
            ml = (ml + 1 < mem) ? ml + 1 : mem;
            rp = (rp + 1 == mem) ? 0 : rp + 1;
            for (int l = 0; l < ml; l++) S.obj[l] -= cost;
            S.obj[rp] = 0;
            sp_accept(S, ntop);
            break;
        }

        /* 4. hand-over test */
        if (!ok || gmax >= W->gamma * gmax0) break;
        const double gm = (gmax0 > gmax) ? gmax0 : gmax;
        if (gm <= W->grad0 && smax < Parm->tau * std::pow(gmax, Parm->beta))
            W->gamma *= Parm->gamma_decay;
    }

    if (accepted) sp_rebuild(S, PrintLevel);
    kvr_initx(W->dlambda, 0.0, m);
    W->chg_sparsa = (int) ((Stat->sparsa_row - r0) + (Stat->sparsa_col - c0));
    Stat->sparsa_its += it + 1;
    Stat->sparsa += kvr_timer() - t0;
    return status;
}
