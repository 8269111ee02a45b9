/* ========================================================================== */
/* holvik_coor_ascent.cpp: one sweep of exact dual coordinate ascent over the */
/* active rows of the projection solver.                                      */
/* ========================================================================== */

#include <cmath>
#include <cstdio>
#include <limits>

#include "holvik_internal.h"

/* -------------------------------------------------------------------------- */
/* holvik_coor_ascent: each active row r in ascending order moves lambda_r  */
/* to the maximizer of the regularized dual along its coordinate: an exact  */
/* piecewise-quadratic search over the breakpoints where bound columns of   */
/* the row come off their bounds (those columns are freed), capped where an */
/* inequality row's total multiplier reaches its kink (the row then drops). */
/*                                                                           */
/* Input/output: the working state (multipliers, b, c, codes, lists, free   */
/*   entries, D, pending factor changes), left consistent.                   */
/* Output: HVwork chg_coor = rows dropped + columns freed; Stat             */
/*   coor_ascent, coor_ascent_its (+1), coor_ascent_free, coor_ascent_drop. */
/* Scratch: 2 maxrow ints of arrayi and 2 maxrow doubles of arrayd; nothing */
/* is allocated.                                                             */
/*                                                                           */
/* A row entry a_rj = 0 (possible with CheckMatrix off) gives no breakpoint: */
/* the column's value does not move with lambda_r.  A row whose curvature   */
/* D_r is not positive and whose step comes out unbounded takes no step.    */
/* -------------------------------------------------------------------------- */
void holvik_coor_ascent(HVcom *I)
{
    const double t0 = kvr_timer();
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVstat *Stat = I->Stat;
    const int PrintLevel = I->Parm->PrintLevel;
    const KVRint m = P->nrow, ni = P->ni, nsing = P->nsing;
    const KVRint maxrow = P->maxrow;
    const double sigma = W->sigma;
    const double INF = std::numeric_limits<double>::infinity();
    if (PrintLevel >= 2) printf("start coor_ascent\n");
    const KVRint d0 = Stat->coor_ascent_drop;
    const KVRint nf0 = W->nf;

    /* Scratch: 2 maxrow ints and 2 maxrow doubles.  The entry position of
     * each breakpoint is kept in a double (exact for 32-bit indices): every
     * build that can call this routine (with CHOLMOD, or without it, where
     * the SSOR rules size the arrays) leaves at least 2 maxrow of each,
     * while 3 maxrow ints are only sized when use_coor_ascent or the
     * start-up sweeps are on. */
    KVRint *border = W->arrayi;         /* ascending order of the breakpoints */
    KVRint *bwork = border + maxrow;    /* sort workspace                     */
    double *bval = W->arrayd;           /* breakpoint values                  */
    double *bpos = bval + maxrow;       /* entry position of each breakpoint  */

    const KVRint *ATp = W->ATp, *ATi = W->ATi;
    const double *ATx = W->ATx;
    const KVRint *ib = W->ib;
    double *c = W->c, *b = W->b, *lam = W->lambda;

    for (KVRint r = W->RLinkUp[m]; r < m; r = W->RLinkUp[r]) {
        /* 1. slope and curvature along e_r */
        double fd0 = b[r];
        for (KVRint q = W->AFTp[r]; q < W->AFTp[r] + W->AFTnz[r]; q++)
            fd0 -= W->AFTx[q] * c[W->AFTi[q]];
        double sd = W->D[r];
        double st = fd0 / sd;
        double fd = std::fabs(fd0);
        const double ltot = W->shiftl_is_zero ? lam[r] : lam[r] + W->shift_l[r];
        KVRint kappa = 0, nb = 0;
        double st0 = 0;
        const KVRint code = W->ir[r];
        if (fd0 > 0) {
            /* 2. lambda_r increases: the kink above, columns leaving */
            KVRint kk = 0;
            double t = INF;
            if (ni > 0 && code > 0) {
                t = -ltot;
                kk = code;
            } else if (nsing > 0 && code != 0 && W->shi[r] != 0) {
                kk = W->shi[r];
                t = P->singc[kk] - ltot;
            }
            if (kk != 0 && t < st) {
                st = t;
                kappa = kk;
            }
            st0 = st;
            for (KVRint q = ATp[r]; q < ATp[r + 1]; q++) {
                const KVRint j = ATi[q];
                const double a = ATx[q];
                if ((a > 0 && ib[j] == -1) || (a < 0 && ib[j] == 1)) {
                    const double tj = -c[j] / a;
                    if (tj < st) {
                        bval[nb] = tj;
                        bpos[nb++] = (double) q;
                    }
                }
            }
        } else if (fd0 < 0) {
            /* 3. lambda_r decreases (magnitudes from here) */
            KVRint kk = 0;
            double t = -INF;
            if (ni > 0 && code < 0) {
                t = -ltot;
                kk = code;
            } else if (nsing > 0 && code != 0 && W->slo[r] != 0) {
                t = P->singc[W->slo[r]] - ltot;
                kk = -W->slo[r];
            }
            if (kk != 0 && t > st) {
                st = t;
                kappa = kk;
            }
            st = -st;
            st0 = st;
            for (KVRint q = ATp[r]; q < ATp[r + 1]; q++) {
                const KVRint j = ATi[q];
                const double a = ATx[q];
                if ((a > 0 && ib[j] == 1) || (a < 0 && ib[j] == -1)) {
                    const double tj = c[j] / a;
                    if (tj < st) {
                        bval[nb] = tj;
                        bpos[nb++] = (double) q;
                    }
                }
            }
        } else {
            /* 4. zero slope: nothing moves */
            st = 0;
        }

        /* 5. walk the breakpoints in increasing order */
        if (nb > 0) {
            kvr_minsortx(border, bval, bwork, nb);
            st = 0;
            for (KVRint e = 0; e < nb; e++) {
                const double tb = bval[border[e]];
                const double B = (tb > 0) ? tb : 0.0;
                const double fn = fd - (B - st) * sd;
                if (fn <= 0) {
                    if (fd != fn) st += (B - st) * fd / (fd - fn);
                    fd = 0;
                    break;
                }
                fd = fn;
                const KVRint q = (KVRint) bpos[border[e]];
                const double a = ATx[q];
                holvik_free_col(I, ATi[q]);
                sd += a * a;
                st = B;
            }
            st += fd / sd;
            if (st < st0)
                kappa = 0;
            else
                st = st0;
        }
        /* an unbounded step (no curvature, no kink, no breakpoint) is not
         * taken */
        if (!(std::fabs(st) < INF)) {
            st = 0;
            kappa = 0;
        }

        /* 6. - 8. the step */
        if (fd0 < 0) st = -st;
        if (kappa != 0) {
            Stat->coor_ascent_drop++;
            const KVRint k = (kappa > 0) ? kappa : -kappa;
            holvik_drop_row(I, r, k, kappa > 0, 0.0, nullptr, TRUE);
        } else {
            lam[r] += st;
        }
        if (st != 0) {
            b[r] -= sigma * st;
            for (KVRint q = ATp[r]; q < ATp[r + 1]; q++)
                c[ATi[q]] += st * ATx[q];
        }
    }

    const KVRint f = W->nf - nf0;
    Stat->coor_ascent_free += f;
    W->chg_coor = (int) ((Stat->coor_ascent_drop - d0) + f);
    Stat->coor_ascent_its += 1;
    Stat->coor_ascent += kvr_timer() - t0;
}
