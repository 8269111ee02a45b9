/* ========================================================================== */
/* tevra_maxstep.cpp: the largest step along a direction of the face that     */
/* keeps the free variables within their bounds and the inactive inequality  */
/* rows within their sides, and the row values it reads.                      */
/* ========================================================================== */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

} // namespace

/* Ratio test of inequality k whose row moves by s per unit step from the
 * value Axk between the sides bl <= . <= bu: a smaller ratio replaces
 * *step (the earlier inequality keeps a tie) and names the side, +k upper
 * and -k lower.  A row that does not move (s = 0) never blocks. */
void tevra_row_ratio(double s, double Axk, double bl, double bu, KVRint k,
                     double *step, KVRint *index)
{
    if (s > 0.0) {
        const double t = (bu - Axk) / s;
        if (t < *step) {
            *step = t;
            *index = k;
        }
    } else if (s < 0.0) {
        const double t = (bl - Axk) / s;
        if (t < *step) {
            *step = t;
            *index = -k;
        }
    }
}

/* The maximum feasible step along the direction d of CGcom from its x.
 * Input: the working record (free variables' bounds, the sides bl, bu of
 * the inactive inequalities by number, their values Axk at x, the knapsack
 * row, the penalty switch and weight), the projection solver's rows (ATp,
 * ATi, ATx, ir, ineq_row, ni), CGcom x and d over nf entries.
 * Output: maxbndstep and maxbndindex (with bounds: j+1 the upper bound of
 * free variable j, -(j+1) its lower bound, 0 none), maxconstep (with rows)
 * and maxconindex (+k / -k the upper / lower side of inequality k, +1 / -1
 * for the knapsack row, 0 none), maxstep of both records; Adk[k] = (row)
 * d of each inactive inequality; with the penalty, Ad2 = penalty times the
 * sum of ((row) d)^2 over the active rows and CGcom AAd = A_F' A_F d.
 * Tie rules: among positive bound ratios the smallest wins, the later
 * variable on a tie; a variable at or beyond its bound (ratio <= 0) makes
 * the step 0 and, among those, the largest |d_j| (the earlier on a tie)
 * blocks; among rows the smallest ratio wins, the earlier inequality on a
 * tie; a negative row ratio counts as 0.
 * Returns the maximum step (+infinity when nothing blocks). */
double tevra_cg_maxstep(TEVRAcom *Com, CGcom *cg)
{
    const KVRint nf = Com->nf;
    const double *x = cg->x, *d = cg->d;
    double maxstep = INF;
    KVRint boundindex = 0, conindex = 0;

    /* Bounds of the free variables. */
    if (Com->Bounds) {
        double dmax = 0.0;
        for (KVRint j = 0; j < nf; j++) {
            const double dj = d[j];
            double s;
            KVRint code;
            if (Com->hiExists && dj > 0.0) {
                s = (Com->hi[j] - x[j]) / dj;
                code = j + 1;
            } else if (dj < 0.0 && Com->loExists) {
                s = (Com->lo[j] - x[j]) / dj;
                code = -(j + 1);
            } else {
                continue;
            }
            if (!(s <= maxstep)) continue;
            if (s > 0.0) {
                maxstep = s;
                boundindex = code;
            } else {
                maxstep = 0.0;
                if (std::fabs(dj) > dmax) {
                    dmax = std::fabs(dj);
                    boundindex = code;
                }
            }
        }
        Com->maxbndstep = maxstep;
        Com->maxbndindex = boundindex;
    } else {
        /* no bound blocks: a restoration's step 1 and index 0 must not
         * stay behind for the exact landing of the evaluation */
        Com->maxbndstep = INF;
        Com->maxbndindex = 0;
    }
    const double bndstep = maxstep;

    /* Linear rows. */
    if (Com->Aexists) {
        double step = INF;
        const int penalty = Com->use_penalty == 1;
        if (Com->use_holvik) {
            const HVprob *Prob = Com->hvcom->Prob;
            const HVwork *W = Com->hvcom->Work;
            if (penalty) {
                double *AAd = cg->AAd;
                kvr_initx(AAd, 0.0, nf);
                double Ad2 = 0.0;
                KVRint l = 0;
                for (KVRint i = 0; i < Prob->nrow; i++) {
                    const double s = tevra_row_dot(Com->hvcom, i, d);
                    if (W->ir[i] == 0) {
                        Ad2 += s * s;
                        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                            AAd[W->ATi[p]] += s * W->ATx[p];
                    } else {
                        l++;
                        Com->Adk[l] = s;
                        tevra_row_ratio(s, Com->Axk[l], Com->bl[l], Com->bu[l], l,
                                        &step, &conindex);
                    }
                }
                Com->Ad2 = Com->penalty * Ad2;
            } else {
                for (KVRint k = 1; k <= Prob->ni; k++) {
                    const double s = tevra_row_dot(Com->hvcom, Prob->ineq_row[k], d);
                    Com->Adk[k] = s;
                    tevra_row_ratio(s, Com->Axk[k], Com->bl[k], Com->bu[k], k,
                                    &step, &conindex);
                }
            }
        } else if (Com->use_lombret) {
            const double s = kvr_dot(Com->lbt_a, d, nf);
            if (penalty) {
                Com->Ad2 = Com->penalty * s * s;
                kvr_scale(cg->AAd, Com->lbt_a, s, nf);
            } else if (Com->lbt_constraint == 0) {
                Com->Adk[1] = s;
                tevra_row_ratio(s, Com->Axk[1], Com->lbt_bl, Com->lbt_bu, 1, &step,
                                &conindex);
            }
        }
        if (!(step >= 0.0)) step = 0.0;
        Com->maxconstep = step;
        maxstep = (bndstep < step) ? bndstep : step;
    }

    Com->maxconindex = conindex;
    Com->maxstep = maxstep;
    cg->maxstep = maxstep;
    if (Com->cgparm->PrintLevel > 0) {
        if (Com->Bounds)
            std::printf("maxbndstep: %e maxbndindex: %ld ", Com->maxbndstep,
                        (long)Com->maxbndindex);
        if (Com->Aexists)
            std::printf("maxconstep: %e maxconindex: %ld\n", Com->maxconstep,
                        (long)Com->maxconindex);
        else
            std::printf("\n");
    }
    return maxstep;
}

/* Values of the inactive inequality rows at x (nf free variables): Axk[k]
 * = (row ineq_row[k]) x for k = 1 .. ni of the projection solver's
 * compressed problem, or Axk[1] = a'x for an inactive knapsack row.  The
 * conjugate-gradient phase sets them at its start; without the penalty the
 * indices are the inequality numbers, with it the inactive rows counted in
 * row order, which is the same numbering (inequalities are numbered in
 * increasing row order and every inactive row of a compressed problem is
 * an inequality). */
void tevra_rows_at(TEVRAcom *Com, const double *x)
{
    if (!Com->Aexists) return;
    if (Com->use_holvik) {
        const HVprob *Prob = Com->hvcom->Prob;
        for (KVRint k = 1; k <= Prob->ni; k++)
            Com->Axk[k] = tevra_row_dot(Com->hvcom, Prob->ineq_row[k], x);
    } else if (Com->use_lombret && Com->lbt_constraint == 0) {
        Com->Axk[1] = kvr_dot(Com->lbt_a, x, Com->nf);
    }
}

/* Advance the inactive rows' values by a step alpha along the direction of
 * the last maximum-step computation: Axk += alpha Adk over the same
 * entries as tevra_rows_at. */
void tevra_advance_rows(TEVRAcom *Com, double alpha)
{
    if (!Com->Aexists) return;
    if (Com->use_holvik) {
        const KVRint ni = Com->hvcom->Prob->ni;
        for (KVRint k = 1; k <= ni; k++) Com->Axk[k] += alpha * Com->Adk[k];
    } else if (Com->use_lombret && Com->lbt_constraint == 0) {
        Com->Axk[1] += alpha * Com->Adk[1];
    }
}

/* (row i of the projection solver's kept matrix by rows) v. */
double tevra_row_dot(const HVcom *I, KVRint i, const double *v)
{
    const HVwork *W = I->Work;
    double s = 0.0;
    for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) s += W->ATx[p] * v[W->ATi[p]];
    return s;
}
