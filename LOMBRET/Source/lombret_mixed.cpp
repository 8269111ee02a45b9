/* ========================================================================== */
/* lombret_mixed.cpp: the two-heap breakpoint search of the mixed diagonal    */
/* and its final fixing.                                                      */
/* ========================================================================== */
/* With d_j >= 0 mixed, a positive-diagonal variable is free between its two
 * breakpoints beta-_j <= beta+_j (at its left bound before, at its right
 * bound after), and a zero-diagonal variable jumps from its left to its right
 * bound at s_j = c_j/a_j.  Between events the residual falls with slope L''
 * (sum a_j^2/d_j over the free variables); at a zero-diagonal breakpoint it
 * drops by |a_j| (hi_j - lo_j). */
#include <cmath>
#include <limits>

#include "lombret_internal.h"

namespace {
const double INF = std::numeric_limits<double>::infinity();
} // namespace

/* The two breakpoints of a positive-diagonal variable (an infinite left or
 * right bound gives -inf or +inf). */
void lbt_pos_breaks(const LBTbounds &B, const double *c, const double *d, KVRint j,
                    double *bminus, double *bplus)
{
    const double lb = B.left(j), rb = B.right(j), a = B.a[j];
    *bminus = lbt_finite(lb) ? (c[j] - lb * d[j]) / a : -INF;
    *bplus = lbt_finite(rb) ? (c[j] - rb * d[j]) / a : INF;
}

void lbtfix1(double *x, const double *a, const double *y, const double *d, const double *lo,
             const double *hi, double *b, double lambda, KVRint *uf, KVRint *nunfixed,
             int loExists, int hiExists, const double *breakpts)
{
    const LBTbounds B{a, lo, hi, loExists, hiExists};
    KVRint k = 0;
    for (KVRint i = 0; i < *nunfixed; i++) {
        const KVRint j = uf[i];
        double v;
        if (d[j] > 0) {
            v = B.clamp(j, (y[j] - lambda * a[j]) / d[j]);
        } else if (breakpts[j] > lambda) {
            v = B.left(j);
        } else if (breakpts[j] < lambda) {
            v = B.right(j);
        } else {
            uf[k++] = j;
            continue;
        }
        x[j] = v;
        *b -= a[j] * v;
    }
    *nunfixed = k;
}

/* Walk the breakpoints of a mixed diagonal from *lambda in the direction
 * goright, written once for both directions (sg = +1 rightward, -1
 * leftward; the deliberate asymmetries of the two directions are marked).
 * The crossed bound-heap entries are kept at the far end of bound_heap and
 * the free variables that reached a bound at the far end of free_heap, both
 * most recent first, for the refinement. */
void lbtsearch1(double *x, double *lambda, double lambdaL, double lambdaR, double *b,
                double *slope, double *slopelo, double *slopehi, const double *y,
                const double *d, const double *a, const double *lo, const double *hi, KVRint n,
                int K, double *breakpts, KVRint *uf, KVRint *nunfixed, KVRint *free_heap,
                KVRint *bound_heap, int goright, LBTstat *Stat, const double *br_lo,
                const double *br_hi, int recompute_slope, const LBTparm *Parm, int loExists,
                int hiExists)
{
    const LBTbounds B{a, lo, hi, loExists, hiExists};
    const bool right = goright != 0;
    const double sg = right ? 1.0 : -1.0;
    const double far = right ? lambdaR : lambdaL;
    const double none = right ? INF : -INF;
    const bool lohi = loExists && hiExists;
    const double decay = Parm->decay;
    double lam = *lambda;
    KVRint nuf = *nunfixed, nbound = 0, nfree = 0, nb = n, nf = n, k = 0;
    double a2sum = 0, a2max = 0;

    auto w = [&](KVRint j) { return a[j] * a[j] / d[j]; };
    auto breaks = [&](KVRint j, double *bm, double *bp) {
        if (K > 0) {
            *bm = br_lo[j];
            *bp = br_hi[j];
        } else {
            lbt_pos_breaks(B, y, d, j, bm, bp);
        }
    };
    /* where a bound variable becomes free, and where a free one stops */
    auto enter_key = [&](KVRint j) {
        double bm, bp;
        breaks(j, &bm, &bp);
        return right ? bm : bp;
    };
    auto leave_key = [&](KVRint j) {
        double bm, bp;
        breaks(j, &bm, &bp);
        return right ? bp : bm;
    };
    auto start_bound = [&](KVRint j) { return right ? B.left(j) : B.right(j); };
    auto fix = [&](KVRint j, double v) {
        x[j] = v;
        *b -= a[j] * v;
    };
    auto rebuild = [&]() {
        if (a2sum <= decay * a2max) {
            double s = 0;
            for (KVRint p = 1; p <= nfree; p++) s += w(free_heap[p]);
            a2sum = s;
            a2max = s;
        }
    };
    auto finish = [&]() {
        *lambda = lam;
        *nunfixed = nuf;
    };
    /* the test that fixes a positive-diagonal variable beyond the far end:
     * leftward with K = 0 and a_j > 0 it is strict */
    auto beyond_far = [&](KVRint j, double key) {
        if (!right && K == 0 && a[j] > 0) return key < far;
        return sg * (key - far) >= 0;
    };

    /* 1-2. Classification. */
    bool over = false;
    if (recompute_slope) {
        double s = 0, sl = 0, sh = 0;
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            if (d[j] > 0) {
                const double ek = enter_key(j), lk = leave_key(j);
                if (beyond_far(j, ek)) {
                    fix(j, start_bound(j));
                } else if (sg * (lam - lk) >= 0) {
                    fix(j, right ? B.right(j) : B.left(j));
                } else if (sg * (ek - lam) > 0) {
                    breakpts[j] = ek;
                    bound_heap[++nbound] = j;
                    s += a[j] * start_bound(j);
                    uf[k++] = j;
                } else {
                    breakpts[j] = lk;
                    free_heap[++nfree] = j;
                    a2sum += w(j);
                    s += a[j] * (y[j] - lam * a[j]) / d[j];
                    uf[k++] = j;
                }
            } else {
                const double bp = y[j] / a[j];
                breakpts[j] = bp;
                if (sg * (bp - lam) < 0) {
                    fix(j, right ? B.right(j) : B.left(j));
                } else if (sg * (bp - far) > 0) {
                    fix(j, start_bound(j));
                } else if (sg * (bp - lam) > 0) {
                    bound_heap[++nbound] = j;
                    s += a[j] * start_bound(j);
                    uf[k++] = j;
                } else {
                    sl += a[j] * B.right(j);
                    sh += a[j] * B.left(j);
                    uf[k++] = j;
                }
            }
        }
        nuf = k;
        s -= *b;
        *slopelo = sl;
        *slopehi = sh;
        const double inner = right ? sl : sh;
        if (sg * (s + inner) <= 0) {
            *slope = s;
            over = true;
        } else {
            *slope = s + inner;
        }
    } else {
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            if (d[j] > 0) {
                const double ek = enter_key(j), lk = leave_key(j);
                if (sg * (lam - lk) >= 0) {
                    fix(j, right ? B.right(j) : B.left(j));
                } else if (beyond_far(j, ek)) {
                    fix(j, start_bound(j));
                } else if (sg * (ek - lam) > 0) {
                    breakpts[j] = ek;
                    bound_heap[++nbound] = j;
                    uf[k++] = j;
                } else {
                    breakpts[j] = lk;
                    free_heap[++nfree] = j;
                    a2sum += w(j);
                    uf[k++] = j;
                }
            } else {
                const double bp = y[j] / a[j];
                breakpts[j] = bp;
                if (sg * (bp - lam) <= 0) {
                    fix(j, right ? B.right(j) : B.left(j));
                } else if (sg * (bp - far) > 0) {
                    fix(j, start_bound(j));
                } else {
                    bound_heap[++nbound] = j;
                    uf[k++] = j;
                }
            }
        }
        nuf = k;
    }

    /* 3. */
    a2max = a2sum;
    Stat->nfree = nfree;
    Stat->nbound = nbound;
    if (over) {
        finish();
        return;
    }

    /* 4. Heaps; bound entries at lambda are taken off first. */
    lbt_heap_build(right, free_heap, breakpts, nfree);
    lbt_heap_build(right, bound_heap, breakpts, nbound);
    auto take_off_at_lambda = [&]() {
        while (nbound > 0 && breakpts[bound_heap[1]] == lam) {
            const KVRint j = bound_heap[1];
            nbound = lbt_heap_delete(right, bound_heap, breakpts, nbound);
            if (d[j] > 0) {
                breakpts[j] = leave_key(j);
                nfree = lbt_heap_add(right, free_heap, breakpts, j, nfree);
                a2sum += w(j);
            }
        }
    };
    take_off_at_lambda();
    rebuild();

    /* 5. Walk; in the refinement the last linear step is always taken, the
     * running sum is not rebuilt and a negative one is cleared once nothing
     * is free. */
    auto walk = [&](bool refining) {
        for (;;) {
            const double kf = nfree > 0 ? breakpts[free_heap[1]] : none;
            const double kb = nbound > 0 ? breakpts[bound_heap[1]] : none;
            /* equal keys: the bound heap's entry first */
            const bool from_bound = nbound > 0 && (right ? kb <= kf : kb >= kf);
            const double e = from_bound ? kb : kf;
            const double t = lbt_finite(e) ? *slope - (e - lam) * a2sum : 0.0;
            /* rightward the walk stops at t <= 0, leftward only at t > 0 */
            const bool stop = !lbt_finite(e) || (right ? t <= 0 : t > 0);
            if (stop) {
                if (nfree > 0 && (refining || !Parm->refine)) {
                    if (!(a2sum > 0)) {
                        double s = 0;
                        for (KVRint p = 1; p <= nfree; p++) s += w(free_heap[p]);
                        a2sum = s;
                    }
                    /* The root lies before the next event e; rounding in
                     * the linear step must not carry it past e, where a
                     * zero-diagonal breakpoint would fix its ties at their
                     * far bound instead of splitting them. */
                    if (a2sum > 0) {
                        lam += *slope / a2sum;
                        if (lbt_finite(e) && (right ? lam > e : lam < e)) lam = e;
                    }
                }
                return;
            }
            const KVRint j = from_bound ? bound_heap[1] : free_heap[1];
            lam = e;
            if (!from_bound) {
                *slope = t;
                nfree = lbt_heap_delete(right, free_heap, breakpts, nfree);
                free_heap[nf--] = j;
                a2sum -= w(j);
                if (!refining) {
                    rebuild();
                } else if (nfree == 0 && a2sum < 0) {
                    a2sum = 0;
                }
            } else if (d[j] > 0) {
                *slope = t;
                nbound = lbt_heap_delete(right, bound_heap, breakpts, nbound);
                bound_heap[nb--] = j;
                breakpts[j] = leave_key(j);
                nfree = lbt_heap_add(right, free_heap, breakpts, j, nfree);
                a2sum += w(j);
                if (a2sum > a2max) a2max = a2sum;
            } else {
                if (!lohi) return;
                *slope = t - sg * B.width(j);
                if (sg * *slope <= 0) return;
                nbound = lbt_heap_delete(right, bound_heap, breakpts, nbound);
                bound_heap[nb--] = j;
            }
        }
    };
    walk(false);
    Stat->nbrks = (n - nb) + (n - nf);

    /* 7. Refinement. */
    if (Parm->refine) {
        double s = 0, sl = 0, sh = 0;
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            if (d[j] > 0) {
                s += a[j] * B.clamp(j, (y[j] - lam * a[j]) / d[j]);
            } else {
                const double bp = y[j] / a[j];
                if (bp < lam) {
                    s += a[j] * B.right(j);
                } else if (bp > lam) {
                    s += a[j] * B.left(j);
                } else {
                    sl += a[j] * B.right(j);
                    sh += a[j] * B.left(j);
                }
            }
        }
        s -= *b;
        *slopelo = sl;
        *slopehi = sh;
        *slope = s;
        if (s + sl <= 0 && 0 <= s + sh) {
            finish();
            return;
        }
        const KVRint Nb0 = nb, Nf0 = nf;
        const double inner = right ? sl : sh, outer = right ? sh : sl;
        const double err = Parm->err;
        if (sg * (s + inner) > err) {
            *slope = s + inner;
            take_off_at_lambda();
            walk(true);
            Stat->nrefine = (Nb0 - nb) + (Nf0 - nf);
        } else if (sg * (s + outer) < -err) {
            /* Walk back over the crossed lists. */
            *slope = s + outer;
            KVRint Dfree = 0;
            KVRint pb = nb + 1, pf = nf + 1; /* next entries of the two lists */
            while (pb <= n) {
                const KVRint j = bound_heap[pb];
                const double key = d[j] > 0 ? enter_key(j) : y[j] / a[j];
                if (key != lam) break;
                if (d[j] > 0) {
                    Dfree--;
                    a2sum -= w(j);
                }
                pb++;
            }
            const KVRint Nb = pb - 1, Nf = pf - 1;
            const double back_none = -none;
            double stop_e = back_none; /* the event the walk stopped before */
            for (;;) {
                double eb = back_none, ef = back_none;
                KVRint jb = -1, jf = -1;
                if (pb <= n) {
                    jb = bound_heap[pb];
                    eb = d[jb] > 0 ? enter_key(jb) : y[jb] / a[jb];
                }
                if (pf <= n) {
                    jf = free_heap[pf];
                    ef = leave_key(jf);
                }
                if (!lbt_finite(eb) && !lbt_finite(ef)) break;
                /* equal keys: the free entry first */
                const bool from_free = lbt_finite(ef) && (right ? ef >= eb : ef <= eb);
                const double e = from_free ? ef : eb;
                const double t = *slope - (e - lam) * a2sum;
                if (sg * t >= 0) {
                    stop_e = e;
                    break;
                }
                lam = e;
                if (from_free) {
                    *slope = t;
                    Dfree++;
                    a2sum += w(jf);
                    pf++;
                } else if (d[jb] > 0) {
                    *slope = t;
                    Dfree--;
                    a2sum -= w(jb);
                    pb++;
                } else {
                    if (!lohi) {
                        *slope = 0;
                        break;
                    }
                    *slope = t + sg * B.width(jb);
                    if (sg * *slope >= 0) {
                        *slope = 0;
                        break;
                    }
                    pb++;
                }
            }
            if (nfree + Dfree != 0 && a2sum > 0) {
                lam += *slope / a2sum;
                if (lbt_finite(stop_e) && (right ? lam < stop_e : lam > stop_e)) lam = stop_e;
            }
            Stat->nrefine = ((pb - 1) - Nb) + ((pf - 1) - Nf);
        }
    }
    finish();
}
