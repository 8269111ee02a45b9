/* ========================================================================== */
/* holvik_phase1.cpp: start-up phase of the projection solver: the first     */
/* active sets from the start multipliers, then exact dual coordinate ascent */
/* sweeps, each followed by one SSOR-preconditioned ascent step.             */
/* ========================================================================== */

#include <cmath>
#include <cstdio>
#include <limits>

#include "holvik_internal.h"

namespace {

// Stands for a missing side: a lower side of -HV_INF or an upper side of HV_INF is not taken as a
// starting side, and p1_activate cannot find it violated by a finite residual.
const double HV_INF = std::numeric_limits<double>::infinity();

/* The working state of one start-up phase, with short names for the arrays
 * that every step reads. */
struct Phase1 {
    HVcom *I;
    HVprob *P;
    HVwork *W;
    HVparm *Parm;
    // K is ni + nsing, the number of side elements, numbered from 1. The code treats the two kinds
    // as exclusive: ni > 0 selects bl and bu, otherwise an element is a singleton.
    KVRint m, n, ni, nsing, K;
    int loUse, hiUse;
    // sigma weighs the multiplier in the dual slope, while ssig is the floor under the diagonals D
    // and the curvature of a step. The SSOR search corrects for the difference when it drops a
    // row.
    double sigma, ssig;
    const KVRint *Ap, *Ai;
    const double *Ax;
    const KVRint *ATp, *ATi;
    const double *ATx;
    const double *lo, *hi;
    // Row i's free entries occupy AFTp[i] up to AFTp[i] + AFTnz[i]. They are kept for inactive
    // rows too, since row_resid must test those rows for violation.
    KVRint *AFTp, *AFTnz, *AFTi;
    double *AFTx;
    // For a row, a code ir <= K means active and K + k means inactive at element k. With two-sided
    // rows, -k is the lower side, k the upper and 0 a row with neither. For K = 3, code -2 is
    // element 2 at its lower side, 2 its upper side and 5 inactive. For a column, ib is -1 at lo,
    // 1 at hi and 0 when free.
    KVRint *ir, *ib, *F;
    // Up points to the next member and Dn to the previous one. Row m heads the active rows, and
    // elements K + 1 and K + 2 head the lower and upper side lists, so a walk ends once the index
    // leaves its normal range.
    KVRint *RUp, *RDn, *SUp, *SDn;
    // Used with singletons only: slo[r] is the last element held at singlo and shi[r] the first
    // held at singhi, so the multiplier lies between their costs. Zero means there is no element
    // on that side.
    KVRint *slo, *shi;
    // b already has the bound columns' share removed and, for an active row, its side value added.
    // c is not clipped to the bounds. D[i] is ssig plus the squares of row i's free entries. Any
    // change of ib must update b, D and the free entries together.
    double *b, *c, *D, *lam, *sl;
    KVRint nf;

    double lo_side(KVRint k) const
    {
        return (ni > 0) ? P->bl[k] : P->singlo[k];
    }
    double hi_side(KVRint k) const
    {
        return (ni > 0) ? P->bu[k] : P->singhi[k];
    }
    double ltot(KVRint r) const
    {
        // The start point may split a multiplier into lam and the shift sl. Kinks are placed on
        // the total, so distances to them must use this sum and not lam alone.
        return W->shiftl_is_zero ? lam[r] : lam[r] + sl[r];
    }
    /* b_r - sum over r's free entries of a_rj c_j */
    double row_resid(KVRint r) const
    {
        double t = b[r];
        const KVRint p0 = AFTp[r];
        for (KVRint p = p0; p < p0 + AFTnz[r]; p++) t -= AFTx[p] * c[AFTi[p]];
        return t;
    }
};

/* ---- circular doubly linked lists ---- */
inline void list_unlink(KVRint *Up, KVRint *Dn, KVRint e)
{
    // The links of e itself are left as they were, so e must not be unlinked twice: that would
    // splice its old neighbours together again.
    Up[Dn[e]] = Up[e];
    Dn[Up[e]] = Dn[e];
}

inline void list_insert_after(KVRint *Up, KVRint *Dn, KVRint after, KVRint e)
{
    // The old successor is saved before Up[after] is overwritten. Inserting after a head works the
    // same way, because an empty list is a head linked to itself.
    const KVRint nxt = Up[after];
    Up[after] = e;
    Dn[e] = after;
    Up[e] = nxt;
    Dn[nxt] = e;
}

/* Column j leaves its bound: the bound value goes back to its rows' right
 * sides, its entries join the rows' free entries and the diagonals. */
void p1_free_col(Phase1 &S, KVRint j)
{
    // The column must still be bound when this is called; a free one would have its entries stored
    // twice and its squares counted twice.
    const double v = (S.ib[j] < 0) ? S.lo[j] : S.hi[j];
    for (KVRint p = S.Ap[j]; p < S.Ap[j + 1]; p++) {
        const KVRint i = S.Ai[p];
        const double a = S.Ax[p];
        // Undoes the subtraction made when the column was bound. From here row_resid takes the
        // column's share from c[j]; at the breakpoint c[j] equals v, so the residual does not
        // jump.
        if (v != 0.0) S.b[i] += a * v;
        S.D[i] += a * a;
        const KVRint q = S.AFTp[i] + S.AFTnz[i]++;
        S.AFTi[q] = j;
        S.AFTx[q] = a;
    }
    S.ib[j] = 0;
    // Freed columns are appended in the order of their breakpoints, so F is unsorted until p1_ssor
    // rebuilds it in column order.
    S.F[S.nf++] = j;
}

/* Row r reaches the kink of element kappa (> 0: from its upper side or the
 * singleton above, < 0: from the lower side or the singleton below) and
 * leaves the active set; its total multiplier is put on the kink. */
void p1_drop_row(Phase1 &S, KVRint r, KVRint kappa)
{
    const KVRint K = S.K;
    list_unlink(S.RUp, S.RDn, r);
    const KVRint k = (kappa > 0) ? kappa : -kappa;
    list_unlink(S.SUp, S.SDn, k);
    // An inactive row keeps no side value in b, which lets p1_activate test either side by adding
    // bl or bu to the residual. The other singletons of the row stay summed in b.
    S.b[r] -= (kappa > 0) ? S.hi_side(k) : S.lo_side(k);
    if (S.nsing > 0) {
        /* the singleton on the other side of the multiplier leaves its
         * list as well */
        KVRint *own = (kappa > 0) ? S.shi : S.slo;
        KVRint *other = (kappa > 0) ? S.slo : S.shi;
        own[r] = 0;
        if (other[r] != 0) {
            list_unlink(S.SUp, S.SDn, other[r]);
            other[r] = 0;
        }
    }
    const double s = S.W->shiftl_is_zero ? 0.0 : S.sl[r];
    // The multiplier is set, not stepped, so the total lands on the kink: zero for a two-sided
    // row, the element's cost for a singleton. With a shift of 0.5 and a kink at 0, lam becomes
    // -0.5.
    S.lam[r] = ((S.nsing > 0) ? S.P->singc[k] : 0.0) - s;
    S.ir[r] = K + k;
}

/* Activation pass: every inactive row whose side is violated joins the
 * active set at that side; with update, the active rows' multipliers take
 * the step st along dk and the test includes the sigma term. */
void p1_activate(Phase1 &S, int update, double st, const double *dk)
{
    const KVRint m = S.m, K = S.K;
    const int PrintLevel = S.Parm->PrintLevel;
    // Without side elements no row can be inactive, so only the multiplier update remains.
    if (K == 0) {
        if (update)
            for (KVRint i = 0; i < m; i++) S.lam[i] += st * dk[i];
        return;
    }
    // These remember the last active row and the last lower and upper element passed. Inserting
    // after them keeps the active rows in ascending order without searching the lists.
    KVRint lastA = m, lastL = K + 1, lastU = K + 2;
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = S.ir[i];
        if (code <= K) {
            if (update) S.lam[i] += st * dk[i];
            lastA = i;
            if (S.nsing > 0) {
                if (S.slo[i] != 0) lastL = S.slo[i];
                if (S.shi[i] != 0) lastU = S.shi[i];
            } else if (code < 0) {
                lastL = -code;
            } else if (code > 0) {
                lastU = code;
            }
            continue;
        }
        const KVRint k = code - K;
        // For a two-sided row b holds no side, so t is minus the row's activity. With activity 3
        // and bl = 5, t = -3 and 5 - 3 > 0, so the row joins at its lower side; with bu = 2, 2 - 3
        // < 0 and it joins at the upper.
        double t = S.row_resid(i);
        if (update) t -= S.sigma * S.lam[i];
        const double bl = S.lo_side(k), bu = S.hi_side(k);
        if (bl + t > 0) {
            if (PrintLevel >= 2) printf("add row: %ld (lower bind)\n", (long) i);
            list_insert_after(S.RUp, S.RDn, lastA, i);
            lastA = i;
            list_insert_after(S.SUp, S.SDn, lastL, k);
            lastL = k;
            // Added only after row_resid was read, and matched by the subtraction in p1_drop_row
            // when the row leaves again.
            S.b[i] += bl;
            if (S.nsing > 0) {
                S.ir[i] = 1;
                S.slo[i] = k;
                // Element k now rests at its lower value, so the next kink above is the row's
                // following singleton, if it has one. That element already sits in b at its upper
                // value and needs linking only.
                if (k + 1 < S.P->row_sing[i + 1]) {
                    S.shi[i] = k + 1;
                    list_insert_after(S.SUp, S.SDn, lastU, k + 1);
                    lastU = k + 1;
                } else {
                    S.shi[i] = 0;
                }
            } else {
                S.ir[i] = -k;
            }
        } else if (bu + t < 0) {
            if (PrintLevel >= 2) printf("add row: %ld (upper bind)\n", (long) i);
            list_insert_after(S.RUp, S.RDn, lastA, i);
            lastA = i;
            if (S.nsing > 0) {
                S.ir[i] = 1;
                // The mirror case: k rests at its upper value, and the kink below is the preceding
                // singleton of the same row.
                if (k > S.P->row_sing[i]) {
                    S.slo[i] = k - 1;
                    list_insert_after(S.SUp, S.SDn, lastL, k - 1);
                    lastL = k - 1;
                } else {
                    S.slo[i] = 0;
                }
                S.shi[i] = k;
            } else {
                S.ir[i] = k;
            }
            list_insert_after(S.SUp, S.SDn, lastU, k);
            lastU = k;
            S.b[i] += bu;
        }
    }
}

/* One coordinate sweep over the active rows: each row's multiplier takes
 * the exact maximizing step of the dual along its coordinate, freeing the
 * bound columns whose breakpoints it passes and stopping at its kink. */
void p1_sweep(Phase1 &S)
{
    const KVRint m = S.m;
    const int PrintLevel = S.Parm->PrintLevel;
    // Scratch space shared with p1_ssor, so nothing in it survives between the two. One row gives
    // at most one breakpoint per entry, hence the spacing by maxrow.
    double *bval = S.W->arrayd;
    KVRint *bcol = S.W->arrayi;
    KVRint *border = bcol + S.P->maxrow;
    KVRint *bwork = border + S.P->maxrow;
    for (KVRint r = S.RUp[m], rnext; r < m; r = rnext) {
        // The successor is taken first because p1_drop_row may unlink r further down.
        rnext = S.RUp[r];
        KVRint kappa = 0;
        // Slope of the dual along this multiplier. Its sign gives the direction, and dividing by
        // the diagonal gives the step that would apply if no breakpoint or kink came in between.
        double g = S.row_resid(r) - S.sigma * S.lam[r];
        const double g0 = g;
        double d = S.D[r];
        double st = g / d;
        g = std::fabs(g);
        if (PrintLevel >= 3)
            printf("active row: %ld initial st: %e fd0: %e\n", (long) r, st, g0);
        double st0 = st;
        KVRint nb = 0;
        if (g0 > 0) {
            /* the multiplier increases */
            double t = HV_INF;
            KVRint kk = 0;
            if (S.ni > 0 && S.ir[r] > 0) {
                // At an upper side the total multiplier is not positive and may rise to zero at
                // most. With a total of -2 and a step of 5, the step is cut to 2 and kappa records
                // the kink.
                t = -S.ltot(r);
                kk = S.ir[r];
            } else if (S.nsing > 0 && S.ir[r] != 0 && S.shi[r] != 0) {
                t = S.P->singc[S.shi[r]] - S.ltot(r);
                kk = S.shi[r];
            }
            if (kk != 0 && st > t) {
                st = t;
                kappa = kk;
            }
            st0 = st;
            for (KVRint p = S.ATp[r]; p < S.ATp[r + 1]; p++) {
                const KVRint j = S.ATi[p];
                const double a = S.ATx[p];
                // Free columns give no breakpoint here. One that is pushed past its bound stays
                // free until p1_ssor binds it.
                if (S.ib[j] == 0) continue;
                if (a > 0 && S.ib[j] < 0)
                    t = (S.lo[j] - S.c[j]) / a;
                else if (a < 0 && S.ib[j] > 0)
                    t = (S.hi[j] - S.c[j]) / a;
                else
                    continue;
                if (st > t) {
                    // The position p is stored rather than the column, since the walk needs both
                    // the column and its coefficient. Breakpoints at or beyond the cut step are
                    // left out.
                    bval[nb] = t;
                    bcol[nb++] = p;
                }
            }
        } else if (g0 < 0) {
            /* the multiplier decreases; steps are magnitudes from here */
            double t = -HV_INF;
            KVRint kk = 0;
            if (S.ni > 0 && S.ir[r] < 0) {
                // At a lower side the total is not negative, so the distance to zero is zero or
                // negative and is compared with the negative step before the sign is turned.
                t = -S.ltot(r);
                kk = S.ir[r];
            } else if (S.nsing > 0 && S.ir[r] != 0 && S.slo[r] != 0) {
                t = S.P->singc[S.slo[r]] - S.ltot(r);
                kk = -S.slo[r];
            }
            if (kk != 0 && t > st) {
                st = t;
                kappa = kk;
            }
            st = -st;
            st0 = st;
            for (KVRint p = S.ATp[r]; p < S.ATp[r + 1]; p++) {
                const KVRint j = S.ATi[p];
                const double a = S.ATx[p];
                if (S.ib[j] == 0) continue;
                if (a > 0 && S.ib[j] > 0)
                    t = (S.c[j] - S.hi[j]) / a;
                else if (a < 0 && S.ib[j] < 0)
                    t = (S.c[j] - S.lo[j]) / a;
                else
                    continue;
                if (st > t) {
                    bval[nb] = t;
                    bcol[nb++] = p;
                }
            }
        }
        if (nb > 0) {
            /* walk the breakpoints in increasing order */
            kvr_minsortx(border, bval, bwork, nb);
            st = 0;
            for (KVRint e = 0; e < nb; e++) {
                const KVRint p = bcol[border[e]];
                // A column whose value already lies inside its bound gives a negative breakpoint;
                // it counts as reached at once, so the step never runs backwards.
                const double B = (bval[border[e]] > 0) ? bval[border[e]] : 0.0;
                // The slope falls linearly between breakpoints, and each freed column makes it
                // fall faster. With g = 6, d = 2 and a breakpoint at 1 with a = 2, the slope there
                // is 4 and d becomes 6, so the step ends at 1 + 4/6 = 1.67 instead of 3.
                const double gn = g - (B - st) * d;
                if (gn <= 0) {
                    // The maximum lies inside this segment and is found by interpolation. Setting
                    // g to zero afterwards makes the closing g / d add nothing.
                    if (g != gn) st = st + (B - st) * g / (g - gn);
                    g = 0;
                    break;
                }
                g = gn;
                const double a = S.ATx[p];
                p1_free_col(S, S.ATi[p]);
                d += a * a;
                st = B;
            }
            st = st + g / d;
            // Freed columns can only shorten the step. If it still reaches st0, a recorded kink
            // holds; if it stops earlier, the kink was not reached and the row stays active.
            if (st >= st0)
                st = st0;
            else
                kappa = 0;
        }
        if (g0 < 0) st = -st;
        if (kappa != 0)
            p1_drop_row(S, r, kappa);
        else
            S.lam[r] += st;
        if (st != 0)
            for (KVRint p = S.ATp[r]; p < S.ATp[r + 1]; p++)
                S.c[S.ATi[p]] += st * S.ATx[p];
        if (PrintLevel >= 3) printf("row: %ld final st: %e\n", (long) r, st);
    }
}

/* Key of a bound column for the line search along p from the point
 * reached at step st (cj the column's value there); false when p does not
 * point off the bound. */
inline bool p1_col_key(const Phase1 &S, KVRint j, double cj, double pj,
                       double st, double *key)
{
    if (S.ib[j] < 0 && pj > 0) {
        *key = (S.lo[j] - cj) / pj + st;
        return true;
    }
    if (S.ib[j] > 0 && pj < 0) {
        *key = (S.hi[j] - cj) / pj + st;
        return true;
    }
    return false;
}

/* The SSOR step that closes an iteration: a symmetric Gauss-Seidel
 * direction dk in the active rows' multipliers, the exact breakpoint line
 * search along it, then the columns and the multipliers move and violated
 * inactive rows join the active set. */
void p1_ssor(Phase1 &S)
{
    const KVRint m = S.m, n = S.n, K = S.K;
    HVwork *W = S.W;
    const int PrintLevel = S.Parm->PrintLevel;
    const double dsig = S.ssig - S.sigma;
    // Columns and side elements share one index space for keys and heap: column j is j and element
    // k is n + k. The extra place is needed because elements count from 1.
    const KVRint ntot = n + K + 1;
    double *key = W->arrayd;
    double *p = key + ntot;
    double *dk = p + n;
    double *g = dk + m;
    KVRint *heap = W->arrayi;
    // ns gives an entry's place in the heap, or -1 when it is not there. It must be -1 throughout
    // on entry and is put back before leaving; step c also borrows it to mark rows.
    KVRint *ns = W->ns;

    /* ---- a) direction ---- */
    double st = 0, st0 = 0, f = 0, s = 0;
    const KVRint r1 = S.RUp[m];
    if (r1 < m) {
        // The slopes are stored first, since both passes and the line search's starting slope f
        // use the values at the unmoved point.
        for (KVRint r = r1; r < m; r = S.RUp[r]) g[r] = S.row_resid(r) - S.sigma * S.lam[r];
        for (KVRint k = 0; k < S.nf; k++) p[S.F[k]] = 0;
        KVRint prev = -1, rk = r1;
        for (KVRint r = r1; r < m; r = S.RUp[r]) {
            // Forward pass: p gathers the free part of the earlier rows' directions, and the
            // previous row is added just before the next needs it. The last row's share is never
            // added, as p is built anew afterwards.
            if (prev >= 0)
                for (KVRint q = S.AFTp[prev]; q < S.AFTp[prev] + S.AFTnz[prev]; q++)
                    p[S.AFTi[q]] += dk[prev] * S.AFTx[q];
            double t = g[r];
            for (KVRint q = S.AFTp[r]; q < S.AFTp[r] + S.AFTnz[r]; q++)
                t -= S.AFTx[q] * p[S.AFTi[q]];
            dk[r] = t / S.D[r];
            prev = r;
            rk = r;
        }
        // The backward pass rebuilds p from full rows, because the line search needs the movement
        // of bound columns too. The last row's dk is already final, so f and s start with it.
        kvr_initx(p, 0.0, n);
        f = g[rk] * dk[rk];
        s = dk[rk] * dk[rk];
        KVRint r = rk;
        while (r != r1) {
            for (KVRint q = S.ATp[r]; q < S.ATp[r + 1]; q++)
                p[S.ATi[q]] += dk[r] * S.ATx[q];
            const KVRint qr = S.RDn[r];
            double t = 0;
            for (KVRint q = S.AFTp[qr]; q < S.AFTp[qr] + S.AFTnz[qr]; q++)
                t += S.AFTx[q] * p[S.AFTi[q]];
            // Here p holds the rows after qr, so this removes their coupling from the forward
            // result. Afterwards dk[qr] is final and may enter f and s.
            dk[qr] -= t / S.D[qr];
            f += g[qr] * dk[qr];
            s += dk[qr] * dk[qr];
            r = qr;
        }
        for (KVRint q = S.ATp[r1]; q < S.ATp[r1 + 1]; q++)
            p[S.ATi[q]] += dk[r1] * S.ATx[q];
        s *= S.ssig;
        // The curvature counts free columns only; a bound one adds its square when the search
        // frees it.
        for (KVRint k = 0; k < S.nf; k++) s += p[S.F[k]] * p[S.F[k]];
        if (s > 0) {
            st = f / s;
            st0 = st;
        }
    } else {
        kvr_initx(p, 0.0, n);
    }
    if (PrintLevel >= 2) printf("initial ssor st: %25.15e\n", st);

    /* ---- b) breakpoint line search ---- */
    if (st != 0) {
        KVRint nh = 0;
        for (KVRint j = 0; j < n; j++) {
            double kj;
            if (S.ib[j] != 0 && p1_col_key(S, j, S.c[j], p[j], 0.0, &kj) &&
                st > kj) {
                key[j] = kj;
                heap[++nh] = j;
            }
        }
        if (K > 0) {
            for (int side = 0; side < 2; side++) {
                const KVRint head = K + 1 + side;
                for (KVRint k = S.SUp[head]; k <= K; k = S.SUp[k]) {
                    const KVRint r = S.P->ineq_row[k];
                    // A multiplier can run into its lower kink only when falling and its upper
                    // kink only when rising. The sign of dk therefore picks one side, and a row
                    // gives at most one key.
                    if ((side == 0) ? !(dk[r] < 0) : !(dk[r] > 0)) continue;
                    const double c0 = (S.nsing > 0) ? S.P->singc[k] : 0.0;
                    // With a total of 4, a kink at 0 and dk = -2, the kink is met at step 2.
                    const double kk = (c0 - S.ltot(r)) / dk[r];
                    if (st > kk) {
                        key[n + k] = kk;
                        heap[++nh] = n + k;
                    }
                }
            }
        }
        holvik_minheap_build(heap, key, nh);
        // The places are recorded after the build, since building reorders the heap. Deletions and
        // updates below find entries through ns.
        for (KVRint h = 1; h <= nh; h++) ns[heap[h]] = h;
        st = 0;
        while (nh > 0) {
            if (s <= 0) break;
            const KVRint e = heap[1];
            holvik_minheap_delete(heap, ns, key, &nh, 1);
            const double B = (key[e] > 0) ? key[e] : 0.0;
            // Same walk as in p1_sweep, now along the whole direction: f is the slope at st and s
            // the curvature up to the next key.
            const double fn = f - (B - st) * s;
            if (fn <= 0) {
                if (f != fn) st = st + (B - st) * f / (f - fn);
                f = 0;
                break;
            }
            f = fn;
            st = B;
            if (e < n) {
                p1_free_col(S, e);
                s += p[e] * p[e];
                continue;
            }
            /* a kink: the row drops */
            const KVRint k = e - n;
            const KVRint r = S.P->ineq_row[k];
            const double dr = dk[r];
            // The old value must be read before the drop, which overwrites lam; the difference is
            // what the row has moved so far.
            const double lold = S.lam[r];
            p1_drop_row(S, r, (dr > 0) ? k : -k);
            /* p1_drop_row took the side off b_r; the slope uses b_r with it */
            const double side = (dr > 0) ? S.hi_side(k) : S.lo_side(k);
            const double delta = S.lam[r] - lold;
            // Takes the dropped row's share out of the slope at the current point. The two sigma
            // terms together equal sigma times the old multiplier plus ssig times delta; the free
            // columns' part follows in the loop.
            f -= (S.b[r] + side - dsig * delta - S.sigma * S.lam[r]) * dr;
            s -= S.ssig * dr * dr;
            for (KVRint q = S.ATp[r]; q < S.ATp[r + 1]; q++) {
                const KVRint j = S.ATi[q];
                const double a = S.ATx[q];
                const double u = p[j];
                const double cj = S.c[j] + st * u;
                // The distance the row has covered goes into c for good and its direction leaves
                // p. The point at step st stays the same, while later movement no longer includes
                // this row.
                S.c[j] += delta * a;
                p[j] = u - dr * a;
                if (S.ib[j] == 0) {
                    f += cj * dr * a;
                    // A difference of squares: with u = 3 and dr * a = 1, p falls to 2 and the
                    // curvature loses (3 + 2) * 1 = 5, which is 9 - 4.
                    s -= (u + p[j]) * dr * a;
                    continue;
                }
                double kj;
                // The changed direction may bring a bound column nearer, move it away or turn it
                // round, so its key is added, renewed or removed.
                if (p1_col_key(S, j, cj, p[j], st, &kj)) {
                    key[j] = kj;
                    if (ns[j] == -1)
                        holvik_minheap_add(j, heap, ns, key, &nh);
                    else
                        holvik_minheap_update(heap, ns, key, nh, ns[j]);
                } else if (ns[j] != -1) {
                    holvik_minheap_delete(heap, ns, key, &nh, ns[j]);
                }
            }
            // Without the dropped row the direction no longer ascends, so the search ends at this
            // kink.
            if (f <= 0) {
                f = 0;
                break;
            }
        }
        if (s > 0) st += f / s;
        // Breakpoints at or beyond st0 were not collected at the start, so a longer step could
        // pass columns and kinks unnoticed.
        if (st > st0) st = st0;
        // Entries still waiting would otherwise look like rows already marked in step c, or like
        // heap members in the next iteration.
        for (KVRint h = 1; h <= nh; h++) ns[heap[h]] = -1;
    }

    /* ---- c) columns move; free columns that cross a bound take it ---- */
    KVRint *touched = heap;   /* the heap is idle now */
    KVRint nt = 0;
    // F is rebuilt from ib, which also takes in the columns freed during the sweep and the search.
    S.nf = 0;
    for (KVRint j = 0; j < n; j++) {
        S.c[j] += p[j] * st;
        if (S.ib[j] != 0) continue;
        double v;
        if (S.loUse && S.c[j] < S.lo[j]) {
            S.ib[j] = -1;
            v = S.lo[j];
            if (PrintLevel >= 3) printf("lower bind %ld\n", (long) j);
        } else if (S.hiUse && S.c[j] > S.hi[j]) {
            S.ib[j] = 1;
            v = S.hi[j];
            if (PrintLevel >= 3) printf("upper bind %ld\n", (long) j);
        } else {
            S.F[S.nf++] = j;
            if (PrintLevel >= 3) printf("%ld continues free\n", (long) j);
            continue;
        }
        for (KVRint q = S.Ap[j]; q < S.Ap[j + 1]; q++) {
            const KVRint i = S.Ai[q];
            const double a = S.Ax[q];
            if (v != 0) S.b[i] -= a * v;
            S.D[i] -= a * a;
            // Marks a row the first time it loses an entry, so its free entries are compacted once
            // however many of its columns were bound.
            if (ns[i] == -1) {
                ns[i] = 1;
                touched[nt++] = i;
            }
        }
    }
    for (KVRint t = 0; t < nt; t++) {
        const KVRint i = touched[t];
        ns[i] = -1;
        // Repeated adding and subtracting of squares can leave rounding below the floor, and D is
        // used as a divisor.
        if (S.D[i] < S.ssig) S.D[i] = S.ssig;
        const KVRint p0 = S.AFTp[i];
        KVRint l = p0;
        // Compacts in place and keeps the order; l never overtakes q, so no entry is overwritten
        // before it is read.
        for (KVRint q = p0; q < p0 + S.AFTnz[i]; q++) {
            if (S.ib[S.AFTi[q]] == 0) {
                S.AFTi[l] = S.AFTi[q];
                S.AFTx[l] = S.AFTx[q];
                l++;
            }
        }
        S.AFTnz[i] = l - p0;
    }
    if (PrintLevel >= 2) printf("final ssor st: %25.15e\n", st);

    /* ---- d) multipliers, and violated inactive rows join ---- */
    p1_activate(S, TRUE, st, dk);
}

}  // namespace

/* -------------------------------------------------------------------------- */
/* holvik_phase1: start-up dual coordinate ascent.                            */
/*                                                                            */
/* Input: the internal problem (holvik_init) and the start multipliers      */
/*   (lambda, shift_l, start_guess as the entry placed them).               */
/* Output: the first active sets (ir, ib, F, the row and side lists, the    */
/*   free entries AFT, D), the improved multipliers, x, the shifted bounds, */
/*   b (the residual, less sigma lambda when the loop continues), c, the    */
/*   dual error; with CHOLMOD also the block starts, the active-first layout */
/*   of A and a symbolic count of the factor.                                */
/* Result: 0 the start-up point meets the tolerance; -5 the dual active-set */
/*   loop is to continue; 112 a singleton row makes the dual unbounded      */
/*   (the lists are then left half built).  Nothing is allocated.           */
/* -------------------------------------------------------------------------- */
int holvik_phase1(HVcom *I)
{
    Phase1 S;
    S.I = I;
    S.P = I->Prob;
    S.W = I->Work;
    S.Parm = I->Parm;
    HVprob *P = S.P;
    HVwork *W = S.W;
    HVparm *Parm = S.Parm;
    HVstat *Stat = I->Stat;
    const KVRint m = S.m = P->nrow;
    const KVRint n = S.n = P->ncol;
    const KVRint ni = S.ni = P->ni;
    const KVRint nsing = S.nsing = P->nsing;
    const KVRint K = S.K = ni + nsing;
    S.loUse = W->loExists;
    S.hiUse = W->hiExists;
    S.sigma = W->sigma;
    S.ssig = W->SSORsigma;
    S.Ap = P->Ap;
    S.Ai = P->Ai;
    S.Ax = P->Ax;
    S.ATp = W->ATp;
    S.ATi = W->ATi;
    S.ATx = W->ATx;
    S.lo = P->lo;
    S.hi = P->hi;
    S.AFTp = W->AFTp;
    S.AFTnz = W->AFTnz;
    S.AFTi = W->AFTi;
    S.AFTx = W->AFTx;
    S.ir = W->ir;
    S.ib = W->ib;
    S.F = W->F;
    S.RUp = W->RLinkUp;
    S.RDn = W->RLinkDn;
    S.SUp = W->SLinkUp;
    S.SDn = W->SLinkDn;
    S.slo = W->slo;
    S.shi = W->shi;
    S.b = W->b;
    S.c = W->c;
    S.D = W->D;
    S.lam = W->lambda;
    S.sl = W->shift_l;
    S.nf = 0;
    const int PrintLevel = Parm->PrintLevel;
    const int sg = W->start_guess;
    const int use_chol = (Parm->cholmod != 0);

    /* ---- 1. start values ---- */
    kvr_initi(S.AFTnz, 0, m);
    kvr_copyx(S.b, P->b, m);
    kvr_copyx(S.c, P->y, n);
    kvr_initx(S.D, S.ssig, m);
    // The start multipliers are read and corrected in place, in shift_l for start guess 1 and in
    // lambda otherwise.
    double *mu = (sg == 1) ? S.sl : S.lam;
    KVRint lastL = K + 1, lastU = K + 2;
    S.SUp[K + 1] = K + 1;
    S.SDn[K + 1] = K + 1;
    S.SUp[K + 2] = K + 2;
    S.SDn[K + 2] = K + 2;

    /* ---- 2. sides of the inequality rows ---- */
    for (KVRint k = 1; k <= ni; k++) {
        const KVRint i = P->ineq_row[k];
        int side = 0;
        if (sg == 1 || sg == 3) {
            // A positive multiplier pulls on the lower side and a negative one on the upper. With
            // mu = 0.5 and bl infinite there is no side to hold, so the row starts inactive with
            // mu set to 0.
            if (mu[i] > 0 && P->bl[k] > -HV_INF) {
                S.b[i] = P->bl[k];
                S.ir[i] = -k;
                list_insert_after(S.SUp, S.SDn, lastL, k);
                lastL = k;
                side = 1;
            } else if (mu[i] < 0 && P->bu[k] < HV_INF) {
                S.b[i] = P->bu[k];
                S.ir[i] = k;
                list_insert_after(S.SUp, S.SDn, lastU, k);
                lastU = k;
                side = 1;
            }
        }
        if (!side) {
            /* an infinite side, a zero (or unordered) multiplier, or no
             * start multipliers: the row starts inactive */
            if (sg == 1 || sg == 3) mu[i] = 0;
            S.ir[i] = ni + k;
        }
    }

    /* ---- 3. singleton rows ---- */
    if (nsing > 0) {
        const KVRint *rs = P->row_sing;
        for (KVRint i = 0; i < m; i++) {
            const KVRint k0 = rs[i], k1 = rs[i + 1];
            if (k0 >= k1) continue;
            const double lam = mu[i];
            double cmax = -HV_INF, cmin = HV_INF;
            KVRint jmax = 0, jmin = 0, jswitch = 0, jeq = 0;
            for (KVRint k = k0; k < k1; k++) {
                const double ck = P->singc[k];
                if (P->singhi[k] == HV_INF) {
                    // An unbounded upper value forbids a multiplier below this cost, and an
                    // unbounded lower value one above it. The multiplier must lie in [cmax, cmin];
                    // if that range is empty, the dual is unbounded.
                    cmax = ck;
                    jmax = k;
                }
                if (jmin == 0 && P->singlo[k] == -HV_INF) {
                    cmin = ck;
                    jmin = k;
                }
                if (jswitch == 0 && ck >= lam) {
                    jswitch = k;
                    if (ck == lam) jeq = k;
                }
            }
            if (cmax > cmin) return HOLVIK_DUAL_UNBOUNDED;
            KVRint js = jeq;
            // With cmax = 3 and a start value of 1, the multiplier is raised to 3 and the row
            // starts inactive on that kink. A start value equal to a cost gives the same state
            // without a move.
            if (cmax > lam) {
                js = jmax;
                mu[i] = cmax;
            } else if (lam > cmin) {
                js = jmin;
                mu[i] = cmin;
            }
            double sum = 0;
            if (js != 0) {
                S.ir[i] = nsing + js;
                // Elements below the kink rest at singlo and those above at singhi; the kink's own
                // element is left out, as p1_drop_row would leave it.
                for (KVRint k = k0; k < js; k++) sum += P->singlo[k];
                for (KVRint k = js + 1; k < k1; k++) sum += P->singhi[k];
                S.b[i] += sum;
                // Step 4 passes over inactive rows, but this one can have a nonzero multiplier, so
                // its share of c is added here.
                if (mu[i] != 0)
                    for (KVRint q = S.ATp[i]; q < S.ATp[i + 1]; q++)
                        S.c[S.ATi[q]] += mu[i] * S.ATx[q];
                continue;
            }
            S.ir[i] = 1;
            // No cost reaches the multiplier, so the elements sit at singlo and there is no kink
            // above. In the next branch the first cost already does, so they sit at singhi with no
            // kink below.
            if (jswitch == 0) {
                for (KVRint k = k0; k < k1; k++) sum += P->singlo[k];
                S.slo[i] = k1 - 1;
                S.shi[i] = 0;
                list_insert_after(S.SUp, S.SDn, lastL, k1 - 1);
                lastL = k1 - 1;
            } else if (jswitch == k0) {
                for (KVRint k = k0; k < k1; k++) sum += P->singhi[k];
                S.slo[i] = 0;
                S.shi[i] = jswitch;
                list_insert_after(S.SUp, S.SDn, lastU, jswitch);
                lastU = jswitch;
            } else {
                // With costs 1 and 4 and a multiplier of 2, the first element rests at singlo and
                // the second at singhi, and the multiplier may move between 1 and 4.
                for (KVRint k = k0; k < jswitch; k++) sum += P->singlo[k];
                for (KVRint k = jswitch; k < k1; k++) sum += P->singhi[k];
                S.shi[i] = jswitch;
                S.slo[i] = jswitch - 1;
                list_insert_after(S.SUp, S.SDn, lastL, jswitch - 1);
                lastL = jswitch - 1;
                list_insert_after(S.SUp, S.SDn, lastU, jswitch);
                lastU = jswitch;
            }
            S.b[i] += sum;
        }
    }

    /* ---- 4. active rows and the start point ---- */
    if (sg == 0) W->shiftl_is_zero = TRUE;
    S.RUp[m] = m;
    S.RDn[m] = m;
    KVRint lastA = m;
    for (KVRint i = 0; i < m; i++) {
        // Step 2 and step 3 gave the inactive rows codes above K; the rest are linked in ascending
        // order.
        if (K > 0 && S.ir[i] > K) continue;
        list_insert_after(S.RUp, S.RDn, lastA, i);
        lastA = i;
        if (sg != 0 && mu[i] != 0)
            for (KVRint q = S.ATp[i]; q < S.ATp[i + 1]; q++)
                S.c[S.ATi[q]] += mu[i] * S.ATx[q];
    }

    /* ---- 5. columns: bound (upper tested first) or free ---- */
    for (KVRint j = 0; j < n; j++) {
        // c is complete only now, with the multipliers of the active rows and of the kink rows
        // added, so the columns can be sorted into bound and free.
        const double t = S.c[j];
        double v;
        if (S.hiUse && t > S.hi[j]) {
            S.ib[j] = 1;
            v = S.hi[j];
        } else if (S.loUse && t < S.lo[j]) {
            S.ib[j] = -1;
            v = S.lo[j];
        } else {
            S.ib[j] = 0;
            for (KVRint q = S.Ap[j]; q < S.Ap[j + 1]; q++) {
                const KVRint i = S.Ai[q];
                const double a = S.Ax[q];
                S.D[i] += a * a;
                const KVRint pos = S.AFTp[i] + S.AFTnz[i]++;
                S.AFTi[pos] = j;
                S.AFTx[pos] = a;
            }
            S.F[S.nf++] = j;
            continue;
        }
        if (v != 0)
            for (KVRint q = S.Ap[j]; q < S.Ap[j + 1]; q++)
                S.b[S.Ai[q]] -= S.Ax[q] * v;
    }

    /* ---- 6. iterations ---- */
    KVRint nit = 0;
    if (Parm->phase1 < 0) {
        // No iterations are wanted, but violated rows must still join the active set at the start
        // point.
        p1_activate(S, FALSE, 0.0, nullptr);
    } else {
        const double t = std::pow((double) m, Parm->phase1);
        // The cap is applied before the cast, since converting too large a double to an integer is
        // undefined. With 10000 rows and an exponent of 0.5 this gives 100 iterations; 9 rows give
        // 3, raised to 5.
        nit = (t < 2147483647.0) ? (KVRint) t : 2147483647;
        if (nit < 5) nit = 5;
        if (PrintLevel >= 1)
            printf("perform %ld iterations in phase1\n", (long) nit);
    }
    for (KVRint it = 0; it < nit; it++) {
        // The sweep only frees columns and drops rows. Binding columns and adding rows is left to
        // p1_ssor, so the order matters and each iteration ends with sets that fit the new point.
        p1_sweep(S);
        p1_ssor(S);
    }

    /* ---- 9. primal point and dual error ---- */
    W->nf = S.nf;
    Stat->phase1_its = nit;
    kvr_initx(W->dlambda, 0.0, m);
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = S.ir[i];
        if (nsing > 0) {
            // The right sides are built anew from the problem data rather than taken from the
            // updated b, so rounding gathered over the iterations does not enter the residual.
            double t = P->b[i];
            const KVRint k0 = P->row_sing[i], k1 = P->row_sing[i + 1];
            if (k0 < k1) {
                if (code <= K) {
                    const KVRint sl = S.slo[i];
                    for (KVRint k = k0; k < k1; k++)
                        t += (sl != 0 && k <= sl) ? P->singlo[k] : P->singhi[k];
                } else {
                    const KVRint ks = code - K;
                    for (KVRint k = k0; k < ks; k++) t += P->singlo[k];
                    for (KVRint k = ks + 1; k < k1; k++) t += P->singhi[k];
                }
            }
            S.b[i] = t;
        } else if (code == 0) {
            S.b[i] = P->b[i];
        } else if (code < 0) {
            S.b[i] = P->bl[-code];
        } else if (code <= K) {
            S.b[i] = P->bu[code];
        } else {
            S.b[i] = 0;
        }
    }
    double *rsum = W->arrayd;
    kvr_initx(rsum, 0.0, m);
    double *x = W->x;
    double normx = 0;
    for (KVRint j = 0; j < n; j++) {
        double xj;
        if (S.ib[j] > 0) {
            xj = S.hi[j];
            // The bounds are stored relative to x. With lo = 1, hi = 4 and the column at hi, they
            // become -3 and 0.
            W->hi[j] = 0;
            if (S.loUse) W->lo[j] = S.lo[j] - S.hi[j];
        } else if (S.ib[j] < 0) {
            xj = S.lo[j];
            W->lo[j] = 0;
            if (S.hiUse) W->hi[j] = S.hi[j] - S.lo[j];
        } else {
            xj = S.c[j];
            if (S.loUse) W->lo[j] = S.lo[j] - xj;
            if (S.hiUse) W->hi[j] = S.hi[j] - xj;
        }
        // What remains in c is the part cut off by the bounds, which is zero for a free column.
        S.c[j] -= xj;
        x[j] = xj;
        normx += std::fabs(xj);
        if (xj != 0)
            for (KVRint q = S.Ap[j]; q < S.Ap[j + 1]; q++) {
                const KVRint i = S.Ai[q];
                S.b[i] -= S.Ax[q] * xj;
                rsum[i] += std::fabs(S.Ax[q] * xj);
            }
    }
    W->normx = normx;
    double errdual = 0, absAx = 0;
    for (KVRint i = S.RUp[m]; i < m; i = S.RUp[i]) {
        const double e = std::fabs(S.b[i]);
        // The second test lets a NaN through, and no later finite value replaces it. The tolerance
        // test then fails, so a NaN does not pass as converged.
        if (e > errdual || e != e) errdual = e;
        if (rsum[i] > absAx) absAx = rsum[i];
    }
    // Guards the divisions below when x is zero or no row is active.
    if (absAx == 0) absAx = 1;
    W->absAx = absAx;
    W->grad0 = Parm->grad_decay * errdual;
    const double errdual_nonorm = errdual;
    if (Parm->stop_condition == 0)
        errdual /= absAx;
    else if (Parm->stop_condition == 2)
        errdual /= (W->ymax + absAx);
    if (PrintLevel >= 1)
        printf("phase1 errdual: %e absAx: %e\n", errdual, absAx);

    /* ---- 10. exits ---- */
    /* For tevra's linear-programming path, which reads them after the
     * projection: the error (scaled and not), the largest free column and
     * multiplier. */
    auto lp_measures = [&]() {
        W->errdual = errdual;
        W->berr = errdual_nonorm;
        double cerr = 0;
        for (KVRint k = 0; k < S.nf; k++) {
            const double t = std::fabs(x[S.F[k]]);
            if (t > cerr) cerr = t;
        }
        W->cerr = cerr;
        W->norm_l = kvr_sup_normx(S.lam, m);
    };
    const int converged = (errdual <= Parm->grad_tol);
    if (converged && (W->return_data == FALSE || !use_chol)) {
        Stat->errdual = errdual;
        if (Parm->LP == 1) lp_measures();
        return 0;
    }
    W->errdual = errdual;
    // Done after the error was measured on the plain residual; the early return above leaves b
    // without this term.
    for (KVRint i = 0; i < m; i++) S.b[i] -= S.sigma * S.lam[i];
    if (!use_chol) {
        for (KVRint i = 0; i < m; i++)
            W->lambda_tot[i] = S.lam[i] + (W->shiftl_is_zero ? 0.0 : S.sl[i]);
        return HOLVIK_CONTINUE;
    }

    /* ---- block starts of the inequality elements ---- */
    const int blks = W->blks;
    {
        KVRint k = 1;
        for (int bb = 0; bb < blks; bb++) {
            while (k <= K && W->sol_to_blk[k] < bb) k++;
            W->sol_start[bb] = k;
        }
        W->sol_start[blks] = K + 1;
    }
    kvr_initi(W->lstart, K + 1, blks + 1);
    kvr_initi(W->ustart, K + 2, blks + 1);
    for (KVRint k = S.SUp[K + 1]; k <= K; k = S.SUp[k]) {
        const KVRint bb = W->sol_to_blk[k];
        // The first element met for a block becomes its start; a block with none keeps the list
        // head as its end mark.
        if (W->lstart[bb] == K + 1) W->lstart[bb] = k;
    }
    for (KVRint k = S.SUp[K + 2]; k <= K; k = S.SUp[k]) {
        const KVRint bb = W->sol_to_blk[k];
        if (W->ustart[bb] == K + 2) W->ustart[bb] = k;
    }

    /* ---- active-first layout of A's columns ---- */
    KVRint *Anz = P->Anz;
    KVRint *back = W->arrayi;
    KVRint *Ai = P->Ai;
    double *Ax = P->Ax;
    for (KVRint j = 0; j < n; j++) {
        Anz[j] = 0;
        back[j] = S.Ap[j + 1];
    }
    KVRint nactive = 0, ninequal = 0, ATnz = 0, Annz = 0;
    for (KVRint i = 0; i < m; i++) {
        const int active = (S.ir[i] <= K);
        if (active) {
            nactive++;
            if (S.ir[i] != 0) ninequal++;
            ATnz += S.ATp[i + 1] - S.ATp[i];
            Annz += S.AFTnz[i];
        } else {
            // Inactive rows kept their free entries for row_resid until now; they are emptied so
            // that the factor analysis sees active rows only.
            S.AFTnz[i] = 0;
        }
        for (KVRint q = S.ATp[i]; q < S.ATp[i + 1]; q++) {
            const KVRint j = S.ATi[q];
            // Active rows fill a column from the front, inactive ones from the back. With rows 0
            // to 3 and rows 1 and 3 active, the order becomes 1, 3, 2, 0 and Anz is 2. Rewriting
            // in place works because the entries are read from the transpose.
            const KVRint pos = active ? S.Ap[j] + Anz[j]++ : --back[j];
            Ai[pos] = i;
            Ax[pos] = S.ATx[q];
        }
    }
    W->nactive = nactive;
    W->ninequal = ninequal;
    W->ATnz = ATnz;
    W->Annz = Annz;

    /* ---- symbolic count of the factor, for the iterative methods' cost ---- */
    if (Parm->use_coor_ascent || Parm->use_ssor0 || Parm->use_ssor1) {
        W->Lnnz = 0;
        if (Annz > 0) {
            cholmod_common *cmm = W->cmm;
            // Reuses the array that held back, so the layout must be finished first. Five
            // stretches of length m are needed.
            KVRint *Parent = W->arrayi;
            KVRint *Post = Parent + m;
            KVRint *ColCount = Post + m;
            KVRint *First = ColCount + m;
            KVRint *Level = First + m;
            cholmod_etree(W->AFT, Parent, cmm);
            cholmod_postorder(Parent, m, nullptr, Post, cmm);
            cholmod_rowcolcounts(W->A, S.F, S.nf, Parent, Post, nullptr,
                                 ColCount, First, Level, cmm);
            // If the analysis fails, Lnnz keeps the zero set above.
            if (cmm->status >= CHOLMOD_OK) {
                KVRint lnnz = 0;
                for (KVRint i = S.RUp[m]; i < m; i = S.RUp[i])
                    lnnz += ColCount[i] - 1;
                W->Lnnz = lnnz;
            }
            if (PrintLevel >= 1) {
                printf("Lnnz after phase 1: %ld\n", (long) W->Lnnz);
                fflush(stdout);
            }
        }
    }

    if (converged) {
        Stat->errdual = errdual;
        // The point is good enough, but a factor was asked for and there are active rows to
        // factorize, so the main loop must still run.
        if (Parm->getfactor && S.RUp[m] < m) return HOLVIK_CONTINUE;
        if (Parm->LP == 1) lp_measures();
        return 0;
    }
    return HOLVIK_CONTINUE;
}
