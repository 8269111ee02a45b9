/* ========================================================================== */
/* holvik_hotchol.cpp: hot start of the projection solver against the factor */
/* that the previous call kept.                                               */
/* ========================================================================== */
/*
 * From the start multipliers the active sides of the inequality rows and the
 * free or bound state of the columns are decided afresh; the working state
 * (right sides, shifted bounds, x, free entries, diagonal, lists) is rebuilt
 * and the factor changes the new sets need are recorded, not performed: a
 * pending change that the new state undoes is cancelled instead.  When the
 * point already meets the tolerance the run ends at once.
 */

#include <cmath>
#include <cstdio>

#include "holvik_internal.h"

namespace {

// Stands for an absent side or bound. Step 1 compares against it with ==, so an absent row side
// must be stored as exactly this infinity, not as a large finite number.
const double HV_INF = HUGE_VAL;

/* Row i becomes active (was inactive): its pending deletion is cancelled or
 * an addition scheduled. */
void row_activate(HVwork *W, KVRint m, KVRint i, int PrintLevel)
{
    const int sched = !holvik_pending_row(W, m, i, TRUE);
    if (PrintLevel > 1)
        printf(sched ? "HOLVIK hotchol, add row: %ld\n"
                     : "HOLVIK hotchol, do not delete row: %ld\n", (long) i);
}

/* Append e to a list being built in ascending order; *last is its tail. */
inline void append(KVRint *up, KVRint *dn, KVRint *last, KVRint e)
{
    // The list is circular, with a header slot as both start and end. up[e] stays unset until the
    // next append or the closing assignments at the end of step 4, so a list must not be walked
    // before then.
    up[*last] = e;
    dn[e] = *last;
    *last = e;
}

}  // namespace

// Returns 0 when the start point already meets the tolerance, HOLVIK_CONTINUE when the main loop
// must go on, or HOLVIK_SING_START_GUESS. Codes in ir: 0 is an equality row, -k and +k are
// inequality k active at its lower or upper side, and ni + k is inequality k inactive. The old ir
// and ib are read before they are overwritten, because the factor changes come from comparing old
// and new state.
int holvik_hotchol(HVcom *I)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    const int PrintLevel = Parm->PrintLevel;
    const int chol = (Parm->cholmod == TRUE);
    const KVRint m = P->nrow, n = P->ncol, ni = P->ni;
    const int loE = W->loExists, hiE = W->hiExists;
    const double sigma = W->sigma;
    const int szero = W->shiftl_is_zero;
    // mu aliases the array that holds the start multipliers. When they sit in lambda, the shift
    // counts as zero and the term sigma * mu must be taken off b in step 4; when they sit in
    // shift_l, no such term is subtracted.
    double *mu = szero ? W->lambda : W->shift_l;
    // Shared scratch from arrayd, holding per row the sum of |a_ij x_j| that gives absAx.
    double *rowsum = W->arrayd;
    const KVRint *Ap = P->Ap, *Ai = P->Ai;
    const double *Ax = P->Ax;

    /* A state with column singletons is rebuilt from multipliers 0 only:
     * the sides below decide inequality rows, and treating a singleton row
     * as an equality row would give a wrong projection. */
    if (P->nsing > 0) return HOLVIK_SING_START_GUESS;

    /* ---- 1. sides of the inequalities from the multipliers ---- */
    for (KVRint k = 1; k <= ni; k++) {
        // Equality rows are not visited here, so their b must already hold the right side on
        // entry; the column loop only subtracts from it.
        const KVRint i = P->ineq_row[k];
        const double u = mu[i];
        const bool was_active = (W->ir[i] <= ni);
        // A positive multiplier belongs to the lower side and a negative one to the upper side, so
        // a multiplier that points to an absent side cannot be kept. With bl = -inf and bu = 4, u
        // = 0.3 makes the row inactive, while u = -0.3 makes it active with b = 4 and ir = k.
        if (u == 0.0 || (u > 0.0 && P->bl[k] == -HV_INF) ||
            (u < 0.0 && P->bu[k] == HV_INF)) {
            // With right side 0, b becomes -(A x)_i after the column loop, which is the form the
            // side tests of step 4 expect.
            W->b[i] = 0.0;
            if (u != 0.0) {
                // The dropped multiplier must be cleared before step 2, or it would still enter c
                // = y + A' mu.
                W->shift_l[i] = 0.0;
                mu[i] = 0.0;
                W->lambda[i] = 0.0;
            }
            if (was_active && chol) {
                const int sched = !holvik_pending_row(W, m, i, FALSE);
                if (PrintLevel > 1)
                    printf(sched ? "HOLVIK hotchol, lambda infeasible, drop row: %ld\n"
                                 : "HOLVIK hotchol, lambda infeasible, do not add "
                                   "row: %ld\n", (long) i);
            }
            W->ir[i] = ni + k;
        } else {
            const KVRint code = (u < 0.0) ? k : -k;
            W->b[i] = (u < 0.0) ? P->bu[k] : P->bl[k];
            if (!was_active && chol) row_activate(W, m, i, PrintLevel);
            W->ir[i] = code;
        }
    }

    /* ---- 2. c = y + A' mu ---- */
    kvr_copyx(W->c, P->y, n);
    // Uses A by rows, so a row with a zero multiplier is skipped as a whole.
    for (KVRint i = 0; i < m; i++) {
        const double u = mu[i];
        if (u != 0.0)
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                W->c[W->ATi[p]] += W->ATx[p] * u;
    }

    /* ---- 3. columns ---- */
    KVRint nfree_ent = 0;
    double sumx = 0.0;
    W->nf = 0;
    kvr_initx(rowsum, 0.0, m);
    kvr_initi(W->AFTnz, 0, m);
    // The diagonal starts at the shift; the squares of the free entries of active rows are added
    // to it here and in step 4.
    kvr_initx(W->D, W->SSORsigma, m);
    for (KVRint j = 0; j < n; j++) {
        const double t = W->c[j];
        const double loj = loE ? P->lo[j] : -HV_INF;
        const double hij = hiE ? P->hi[j] : HV_INF;
        double xj;
        // The tests use the original bounds in P, since those in W are shifted by x. A value
        // exactly on a bound counts as free.
        if (t > hij || t < loj) {
            // ib still holds the previous state: 0 means the column was free, so leaving that set
            // requires a change to the factor.
            if (chol && W->ib[j] == 0) {
                if (!holvik_pending_col(W, n, j, FALSE)) {
                    if (PrintLevel)
                        printf("delete col %ld, ncoldel: %ld in hotchol\n",
                               (long) j, (long) W->ncoldel);
                } else if (PrintLevel) {
                    printf("col: %ld scheduled to be added, but remains "
                           "deleted from factorization, ncoladd: %ld\n",
                           (long) j, (long) W->ncoladd);
                }
            }
            if (t < loj) {
                // From here W->lo and W->hi are distances from x, and c is the overshoot past the
                // bound. With bounds 0 and 5, t = -2 gives x = 0, c = -2, lo = 0, hi = 5, and t =
                // 7 gives x = 5, c = 2, lo = -5, hi = 0.
                W->ib[j] = -1;
                W->c[j] = t - loj;
                W->lo[j] = 0.0;
                xj = loj;
                if (hiE) W->hi[j] = hij - loj;
            } else {
                W->ib[j] = 1;
                W->c[j] = t - hij;
                W->hi[j] = 0.0;
                xj = hij;
                if (loE) W->lo[j] = loj - hij;
            }
            if (xj != 0.0)
                for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
                    W->b[Ai[p]] -= Ax[p] * xj;
                    rowsum[Ai[p]] += std::fabs(Ax[p] * xj);
                }
        } else {
            if (chol && W->ib[j] != 0) {
                if (!holvik_pending_col(W, n, j, TRUE)) {
                    if (PrintLevel)
                        printf("add col, ncoladd: %ld add col: %ld in hotchol\n",
                               (long) W->ncoladd, (long) j);
                } else if (PrintLevel) {
                    printf("col: %ld scheduled to be deleted, but remains in "
                           "factorization, ncoldel: %ld\n", (long) j,
                           (long) W->ncoldel);
                }
            }
            W->ib[j] = 0;
            W->c[j] = 0.0;
            xj = t;
            // For a free column both distances are taken from x = t: bounds 0 and 5 with t = 3
            // give lo = -3 and hi = 2.
            if (loE) W->lo[j] = loj - t;
            if (hiE) W->hi[j] = hij - t;
            W->F[W->nf++] = j;
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
                const KVRint i = Ai[p];
                const double a = Ax[p];
                W->b[i] -= t * a;
                // Inactive rows are left out of AFT here; step 4 adds the entries of those that
                // turn out to be violated.
                if (W->ir[i] <= ni) {
                    nfree_ent++;
                    W->D[i] += a * a;
                    rowsum[i] += std::fabs(a * t);
                    // Each row has a fixed region starting at AFTp[i], filled up to AFTnz[i].
                    // Columns are visited in ascending order, so the indices within a row stay
                    // ascending.
                    const KVRint q = W->AFTp[i] + W->AFTnz[i];
                    W->AFTi[q] = j;
                    W->AFTx[q] = a;
                    W->AFTnz[i]++;
                }
            }
        }
        W->x[j] = xj;
        sumx += std::fabs(xj);
    }
    W->normx = sumx;
    double absAx = 0.0;
    for (KVRint i = 0; i < m; i++) if (rowsum[i] > absAx) absAx = rowsum[i];

    /* ---- 4. error and lists ---- */
    double errdual = 0.0;
    KVRint nact_ent = 0, nactive = 0, ninequal = 0;
    // Without inequalities every row is an active equality row and the linked lists are left as
    // they stand. The error is measured before sigma * mu is subtracted, so it is the residual
    // without the regularization term.
    if (ni == 0) {
        for (KVRint i = 0; i < m; i++)
            if (std::fabs(W->b[i]) > errdual) errdual = std::fabs(W->b[i]);
        nact_ent = W->ATp[m];
        nactive = m;
        if (szero)
            for (KVRint i = 0; i < m; i++) W->b[i] -= sigma * mu[i];
    } else {
        KVRint *RU = W->RLinkUp, *RD = W->RLinkDn;
        KVRint *SU = W->SLinkUp, *SD = W->SLinkDn;
        // Slot m heads the row list, ni + 1 the lower-side list and ni + 2 the upper-side list.
        KVRint lastR = m, lastL = ni + 1, lastU = ni + 2;
        for (KVRint i = 0; i < m; i++) {
            const KVRint code = W->ir[i];
            if (code > ni) {
                const KVRint k = code - ni;
                double r = W->b[i];
                const double bl = P->bl[k], bu = P->bu[k];
                // Here r = -(A x)_i, so a positive bl + r is the amount by which the row falls
                // below its lower side. With bl = 2 and (A x)_i = 1.5, the violation is 0.5; the
                // row becomes active with b = 0.5 and ir = -k.
                if (bl + r > 0.0) {
                    if (bl + r > errdual) errdual = bl + r;
                } else if (bu + r < 0.0) {
                    if (-(bu + r) > errdual) errdual = -(bu + r);
                }
                // Step 1 left mu at zero on every inactive row, so the side tests below see the
                // same r as the error tests above.
                if (szero) r -= sigma * mu[i];
                int side = 0;
                if (bl + r > 0.0) {
                    W->b[i] = bl + r;
                    W->ir[i] = -k;
                    side = -1;
                } else if (bu + r < 0.0) {
                    W->b[i] = bu + r;
                    W->ir[i] = k;
                    side = 1;
                } else {
                    W->b[i] = r;
                }
                if (side == 0) {
                    W->shift_l[i] = 0.0;
                    continue;
                }
                if (side < 0) {
                    append(SU, SD, &lastL, k);
                } else {
                    append(SU, SD, &lastU, k);
                }
                ninequal++;
                if (PrintLevel > 1) printf("HOLVIK hotchol, add row: %ld\n", (long) i);
                nactive++;
                nact_ent += W->ATp[i + 1] - W->ATp[i];
                append(RU, RD, &lastR, i);
                // If step 1 scheduled this row for deletion because its multiplier was zero, the
                // call cancels that deletion; otherwise it schedules an addition.
                if (chol) holvik_pending_row(W, m, i, TRUE);
                /* free entries from the row, in its column order */
                KVRint cnt = 0;
                double s = 0.0;
                // The column loop skipped this row while it was inactive, so its part of AFT and
                // its diagonal are built now from A by rows.
                for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
                    const KVRint j = W->ATi[p];
                    const double a = W->ATx[p];
                    if (W->ib[j] == 0) {
                        W->AFTi[W->AFTp[i] + cnt] = j;
                        W->AFTx[W->AFTp[i] + cnt] = a;
                        W->D[i] += a * a;
                        cnt++;
                        s += std::fabs(a) * (std::fabs(P->y[j] - W->x[j]) +
                                             std::fabs(P->y[j]));
                    } else {
                        s += std::fabs(a) * W->x[j];
                    }
                }
                W->AFTnz[i] = cnt;
                nfree_ent += cnt;
                if (s > absAx) absAx = s;
            } else {
                nactive++;
                if (code != 0) ninequal++;
                nact_ent += W->ATp[i + 1] - W->ATp[i];
                if (std::fabs(W->b[i]) > errdual) errdual = std::fabs(W->b[i]);
                if (szero) W->b[i] -= sigma * mu[i];
                append(RU, RD, &lastR, i);
                if (code < 0) {
                    append(SU, SD, &lastL, -code);
                } else if (code > 0) {
                    append(SU, SD, &lastU, code);
                }
            }
        }
        // Closes the three rings. An empty list ends up with its header pointing to itself.
        RU[lastR] = m;
        RD[m] = lastR;
        SU[lastL] = ni + 1;
        SD[ni + 1] = lastL;
        SU[lastU] = ni + 2;
        SD[ni + 2] = lastU;
    }

    /* ---- 5. counts ---- */
    W->nactive = nactive;
    W->ninequal = ninequal;
    // Taken from the absolute error, so it must come before the scaling below.
    W->grad0 = Parm->grad_decay * errdual;

    /* ---- 6. scaling ---- */
    if (absAx == 0.0) absAx = 1.0;
    W->absAx = absAx;
    // With errdual = 1.5e-9, absAx = 20 and absAxk = 10, the relative error is 5e-11, which meets
    // a grad_tol of 1e-10.
    if (Parm->stop_condition == 0) errdual /= absAx + W->absAxk;
    else if (Parm->stop_condition == 2) errdual /= absAx + W->ymax;
    if (PrintLevel > 0)
        printf("hotchol errdual: %e absAx: %e absAxk: %e\n", errdual, absAx,
               W->absAxk);

    /* ---- 7. fast return ---- */
    const KVRint npend = W->nrowadd + W->nrowdel + W->ncoladd + W->ncoldel;
    // A caller that asked for a current factor does not get the early exit while changes are
    // pending, because they are only recorded here and still have to be applied.
    if (errdual <= Parm->grad_tol && !(Parm->getfactor == TRUE && npend > 0)) {
        if (PrintLevel > 0) printf("!!##xx fast return xx##!!\n");
        W->stop_in_hotchol = TRUE;
        W->norm_l = kvr_sup_normx(mu, m);
        Stat->errdual = errdual;
        return 0;
    }

    /* ---- 8. on to the main loop ---- */
    kvr_initx(W->dlambda, 0.0, m);
    if (!chol) {
        kvr_copyx(W->lambda_tot, mu, m);
        return HOLVIK_CONTINUE;
    }
    // ATnz counts all entries of the active rows, Annz only those in free columns.
    W->ATnz = nact_ent;
    W->Annz = nfree_ent;
    const KVRint K = ni + P->nsing;
    if (W->sol_start != nullptr && W->sol_to_blk != nullptr) {
        /* first element of each block (the start of the next block's
         * elements when it has none) */
        const int blks = W->blks;
        // Relies on sol_to_blk not decreasing with k. For three blocks and sol_to_blk[1..3] = 0,
        // 2, 2, sol_start becomes 1, 2, 2, 4; equal neighbours mark block 1 as empty.
        KVRint k = 1;
        for (int b = 0; b < blks; b++) {
            while (k <= K && W->sol_to_blk[k] < b) k++;
            W->sol_start[b] = k;
        }
        W->sol_start[blks] = K + 1;
    }
    if (W->lstart != nullptr && W->ustart != nullptr && W->sol_to_blk != nullptr) {
        for (int b = 0; b <= W->blks; b++) {
            // The header index serves as the mark for a block with no active element on that side.
            W->lstart[b] = K + 1;
            W->ustart[b] = K + 2;
        }
        // The lists ascend in k, so the first element met in a block is its smallest. The walk
        // ends at the header, whose index exceeds K.
        for (KVRint k = W->SLinkUp[K + 1]; k <= K; k = W->SLinkUp[k])
            if (W->lstart[W->sol_to_blk[k]] == K + 1) W->lstart[W->sol_to_blk[k]] = k;
        for (KVRint k = W->SLinkUp[K + 2]; k <= K; k = W->SLinkUp[k])
            if (W->ustart[W->sol_to_blk[k]] == K + 2) W->ustart[W->sol_to_blk[k]] = k;
    }
    return HOLVIK_CONTINUE;
}
