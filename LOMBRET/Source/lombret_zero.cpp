/* ========================================================================== */
/* lombret_zero.cpp: the zero-diagonal and mixed-diagonal roads of the        */
/* knapsack solver and the zero-diagonal breakpoint search.                   */
/* ========================================================================== */
/* With every d_j = 0 the problem is a linear program over a box and one
 * two-sided row.  For a multiplier lambda each variable with a_j != 0 sits at
 * its left bound for lambda < s_j = c_j/a_j and at its right bound for
 * lambda > s_j (left: hi_j for a_j > 0, lo_j for a_j < 0); a'x(lambda) is a
 * non-increasing step function.  The road brackets the root, optionally
 * shrinks the bracket by variable-fixing estimates, walks the breakpoints
 * (lbtsearch0, or lbtsearch1 of lombret_mixed.cpp for a mixed diagonal),
 * fixes every variable off the final breakpoint and splits what the row
 * still needs among the ties at minimum norm (lbtsolution0).  A mixed
 * diagonal takes the same road, its positive-diagonal variables entering
 * every sum with their clamped value. */
#include <cmath>
#include <limits>

#include "lombret_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double BIG = std::numeric_limits<double>::max();


/* Residual sums at lambda over the list: slope (off the ties, without b),
 * slopelo and slopehi (the ties at their right and left bounds). */
void zero_sums(const LBTbounds &B, const double *bp, const KVRint *uf, KVRint nuf, double lambda,
               double *slope, double *slopelo, double *slopehi)
{
    double s = 0, sl = 0, sh = 0;
    for (KVRint k = 0; k < nuf; k++) {
        const KVRint j = uf[k];
        if (bp[j] < lambda) {
            s += B.a[j] * B.right(j);
        } else if (bp[j] > lambda) {
            s += B.a[j] * B.left(j);
        } else {
            sl += B.a[j] * B.right(j);
            sh += B.a[j] * B.left(j);
        }
    }
    *slope = s;
    *slopelo = sl;
    *slopehi = sh;
}

} // namespace

/* --------------------------------------------------- fixing, infeasibility */

void lbtfix0(double *x, const double *a, const double *lo, const double *hi, double *b,
             double lambda, KVRint *uf, KVRint *nunfixed, const double *breakpts, int loExists,
             int hiExists)
{
    const LBTbounds B{a, lo, hi, loExists, hiExists};
    KVRint k = 0;
    for (KVRint i = 0; i < *nunfixed; i++) {
        const KVRint j = uf[i];
        if (breakpts[j] == lambda) {
            uf[k++] = j;
            continue;
        }
        const double v = breakpts[j] < lambda ? B.right(j) : B.left(j);
        x[j] = v;
        *b -= a[j] * v;
    }
    *nunfixed = k;
}

void lbt_infeasible(double *x, const double *a, const double *lo, const double *hi,
                    const KVRint *uf, KVRint nuf, double minax, double maxax, double blo,
                    double bhi)
{
    if (minax > bhi) {
        for (KVRint k = 0; k < nuf; k++) {
            const KVRint j = uf[k];
            x[j] = a[j] > 0 ? lo[j] : hi[j];
        }
    } else if (blo > maxax) {
        for (KVRint k = 0; k < nuf; k++) {
            const KVRint j = uf[k];
            x[j] = a[j] > 0 ? hi[j] : lo[j];
        }
    }
}

/* ------------------------------------------------ zero-diagonal search */

/* Walk the zero-diagonal breakpoints from *lambda in the direction goright
 * (the walk is written once; sg = +1 rightward, -1 leftward).  Ties at the
 * final lambda stay in the list; variables behind lambda or beyond the far
 * end of the bracket are fixed.  The crossed breakpoints are kept at the far
 * end of bound_heap (positions n, n-1, ...) for the refinement. */
void lbtsearch0(double *x, double *lambda, double lambdaL, double lambdaR, double *b,
                double *slope, double *slopelo, double *slopehi, KVRint n, const double *a,
                const double *lo, const double *hi, const double *breakpts, KVRint *uf,
                KVRint *nunfixed, KVRint *bound_heap, int goright, LBTstat *Stat,
                int recompute_slope, const LBTparm *Parm, int loExists, int hiExists)
{
    const LBTbounds B{a, lo, hi, loExists, hiExists};
    const bool right = goright != 0;
    const double sg = right ? 1.0 : -1.0;
    const double far = right ? lambdaR : lambdaL;
    const bool lohi = loExists && hiExists;
    double lam = *lambda;
    KVRint nuf = *nunfixed, nb = n, nh = 0, k = 0;
    auto behind = [&](KVRint j) { return right ? B.right(j) : B.left(j); };
    auto beyond = [&](KVRint j) { return right ? B.left(j) : B.right(j); };
    auto fix = [&](KVRint j, double v) {
        x[j] = v;
        *b -= a[j] * v;
    };
    auto finish = [&]() {
        *lambda = lam;
        *nunfixed = nuf;
    };

    /* Classification. */
    if (recompute_slope) {
        double s = 0, sl = 0, sh = 0;
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            const double bp = breakpts[j];
            if (sg * (bp - lam) < 0) {
                fix(j, behind(j));
            } else if (sg * (bp - far) > 0) {
                fix(j, beyond(j));
            } else if (sg * (bp - lam) > 0) {
                bound_heap[++nh] = j;
                s += a[j] * beyond(j);
                uf[k++] = j;
            } else {
                sl += a[j] * B.right(j);
                sh += a[j] * B.left(j);
                uf[k++] = j;
            }
        }
        nuf = k;
        *slopelo = sl;
        *slopehi = sh;
        s -= *b;
        const double inner = right ? sl : sh;
        if (sg * (s + inner) <= 0) {
            *slope = s;
            finish();
            return;
        }
        *slope = s + inner;
    } else {
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            const double bp = breakpts[j];
            if (sg * (bp - lam) <= 0) {
                fix(j, behind(j));
            } else if (sg * (bp - far) > 0) {
                fix(j, beyond(j));
            } else {
                bound_heap[++nh] = j;
                uf[k++] = j;
            }
        }
        nuf = k;
    }
    Stat->nbound = nh;
    lbt_heap_build(right, bound_heap, breakpts, nh);
    if (nh == 0) {
        Stat->nbrks = 0;
        finish();
        return;
    }

    /* Walk to the breakpoint where the residual changes sign. */
    auto walk = [&]() {
        while (nh > 0 && breakpts[bound_heap[1]] == lam) {
            nh = lbt_heap_delete(right, bound_heap, breakpts, nh);
        }
        if (!lohi) {
            if (nh > 0) lam = breakpts[bound_heap[1]];
            return;
        }
        while (nh > 0) {
            const KVRint j = bound_heap[1];
            lam = breakpts[j];
            const double t = *slope - sg * B.width(j);
            if (sg * t <= 0) break;
            *slope = t;
            nh = lbt_heap_delete(right, bound_heap, breakpts, nh);
            bound_heap[nb--] = j;
        }
    };
    walk();
    Stat->nbrks = n - nb;

    /* Refinement: the residual afresh at lambda, then on or back. */
    if (Parm->refine) {
        double s, sl, sh;
        zero_sums(B, breakpts, uf, nuf, lam, &s, &sl, &sh);
        s -= *b;
        *slopelo = sl;
        *slopehi = sh;
        *slope = s;
        if (s + sl <= 0 && 0 <= s + sh) {
            finish();
            return;
        }
        const KVRint Nb = nb;
        const double inner = right ? sl : sh, outer = right ? sh : sl;
        const double err = Parm->err;
        if (sg * (s + inner) > err) {
            *slope = s + inner;
            if (nh == 0) {
                Stat->nbrks = n - nb;
                finish();
                return;
            }
            walk();
            Stat->nrefine = Nb - nb;
        } else if (sg * (s + outer) < -err) {
            *slope = s + outer;
            KVRint p = nb + 1, moved = 0;
            while (p <= n && sg * (breakpts[bound_heap[p]] - lam) >= 0) {
                p++;
                moved++;
            }
            if (!lohi) {
                moved++;
                if (p <= n) lam = breakpts[bound_heap[p]];
            } else {
                for (;;) {
                    moved++;
                    if (p > n) break;
                    const KVRint j = bound_heap[p];
                    const double t = *slope + sg * B.width(j);
                    if (sg * t >= 0) {
                        lam = breakpts[j];
                        break;
                    }
                    *slope = t;
                    p++;
                }
            }
            Stat->nrefine = moved;
        }
    }
    finish();
}

/* ------------------------------------------------------ zero-diagonal road */

namespace {

/* The road of a zero diagonal and, with mixed set, of a mixed one: the
 * mixed road follows the same steps, its positive-diagonal variables taking
 * part in every sum with their clamped value. */
struct ZeroRoad {
    LBTrun &R;
    const bool mixed;
    const KVRint n;
    double *const x;
    const double *const y, *const a, *const d;
    const LBTbounds B;
    double *const bp;
    KVRint *const uf;
    KVRint nuf = 0;
    double b = 0, minax = 0, maxax = 0, domlo = -INF, domhi = INF;
    double slope = 0, slopelo = 0, slopehi = 0, slope0 = 0, slope0lo = 0, slope0hi = 0;
    double lambdaL = INF, lambdaR = -INF, dL = INF, dR = -INF, num = 0, den = 0;
    int Lout = 0, Rout = 0, goright = 0, recompute_slope = 0;

    ZeroRoad(LBTrun &r, bool mixed_diagonal)
        : R(r), mixed(mixed_diagonal), n(r.n), x(r.x), y(r.y), a(r.a), d(r.d),
          B{r.a, r.lo, r.hi, r.loExists, r.hiExists},
          bp(r.breakpts), uf(r.uf)
    {
    }

    void fix(KVRint j, double v)
    {
        x[j] = v;
        b -= a[j] * v;
    }
    bool pos(KVRint j) const { return mixed && d[j] > 0; }
    double clampv(KVRint j, double t) const { return B.clamp(j, t); }
    /* Bracket pass of a zero-diagonal variable: fixed when its breakpoint
     * lies outside [lambdaL, lambdaR], else kept with its terms added to num
     * and den.  Returns true when kept. */
    bool bracket_zero(KVRint j)
    {
        if (bp[j] < lambdaL) {
            fix(j, B.right(j));
            return false;
        }
        if (bp[j] > lambdaR) {
            fix(j, B.left(j));
            return false;
        }
        num += y[j] * a[j];
        den += a[j] * a[j];
        return true;
    }
    /* An estimate lambda that is not the root moves the end of the bracket
     * on its side (inner residual, Lout/Rout cleared), or is replaced by
     * that end when it does not lie inside.  Returns +1 when the root lies
     * to the right, -1 to the left, 0 when lambda is the root. */
    int move_bracket(double *lambda)
    {
        if (slope + slopelo > 0) {
            if (*lambda > lambdaL) {
                lambdaL = *lambda;
                dL = slope + slopelo;
                Lout = 0;
            } else {
                *lambda = lambdaL;
            }
            return 1;
        }
        if (slope + slopehi < 0) {
            if (*lambda < lambdaR) {
                lambdaR = *lambda;
                dR = slope + slopehi;
                Rout = 0;
            } else {
                *lambda = lambdaR;
            }
            return -1;
        }
        return 0;
    }
    /* Fix every variable off the ties at lambda (a mixed road also fixes
     * its positive-diagonal variables at their clamped values). */
    void fix0(double lambda)
    {
        if (mixed) {
            lbtfix1(x, a, y, d, B.lo, B.hi, &b, lambda, uf, &nuf, B.loE, B.hiE, bp);
        } else {
            lbtfix0(x, a, B.lo, B.hi, &b, lambda, uf, &nuf, bp, B.loE, B.hiE);
        }
    }
    /* slope, slopelo, slopehi at lambda over the list (without b). */
    void sums(double lambda)
    {
        if (!mixed) {
            zero_sums(B, bp, uf, nuf, lambda, &slope, &slopelo, &slopehi);
            return;
        }
        double s = 0, sl = 0, sh = 0;
        for (KVRint k = 0; k < nuf; k++) {
            const KVRint j = uf[k];
            if (d[j] > 0) {
                s += a[j] * clampv(j, (y[j] - lambda * a[j]) / d[j]);
            } else if (bp[j] < lambda) {
                s += a[j] * B.right(j);
            } else if (bp[j] > lambda) {
                s += a[j] * B.left(j);
            } else {
                sl += a[j] * B.right(j);
                sh += a[j] * B.left(j);
            }
        }
        slope = s;
        slopelo = sl;
        slopehi = sh;
    }
    void split(double total)
    {
        lbtsolution0(x, a, B.lo, B.hi, total, bp, uf, nuf, R.free_heap, R.bound_heap, B.loE,
                     B.hiE);
    }

    /* The start of the search: the end of the bracket with the smaller
     * residual, the right end on equal magnitudes. */
    double search_start()
    {
        double lambda;
        if (-dR > dL || !lbt_finite(lambdaR)) {
            lambda = lambdaL;
            slope = dL;
            goright = 1;
            recompute_slope = Lout;
        } else {
            lambda = lambdaR;
            slope = dR;
            goright = 0;
            recompute_slope = Rout;
        }
        return lambda;
    }

    double search_and_finish(double lambda)
    {
        if (mixed) {
            lbtsearch1(x, &lambda, lambdaL, lambdaR, &b, &slope, &slopelo, &slopehi, y, d, a,
                       B.lo, B.hi, n, R.K, bp, uf, &nuf, R.free_heap, R.bound_heap, goright,
                       R.Stat, R.br_lo, R.br_hi, recompute_slope, R.Parm, B.loE, B.hiE);
        } else {
            lbtsearch0(x, &lambda, lambdaL, lambdaR, &b, &slope, &slopelo, &slopehi, n, a,
                       B.lo, B.hi, bp, uf, &nuf, R.bound_heap, goright, R.Stat,
                       recompute_slope, R.Parm, B.loE, B.hiE);
        }
        fix0(lambda);
        split(b);
        return lambda;
    }

    int run(double *lam);
    int estimates(double *lam);
};

int ZeroRoad::run(double *lam)
{
    const double lambda_in = R.lambda;
    bool use_lambda = R.use_lambda != 0;
    const double blo = R.blo, bhi = R.bhi;

    /* 1. Classification pass. */
    for (KVRint j = 0; j < n; j++) {
        if (mixed && !(d[j] >= 0)) {
            R.Stat->kerror = j;
            R.Stat->dbad = d[j];
            *lam = lambda_in;
            return LOMBRET_BAD_DIAGONAL;
        }
        const double l = B.L(j), h = B.H(j);
        if (l == h) {
            fix(j, l);
            continue;
        }
        if (!(l < h)) {
            R.Stat->kerror = j;
            R.Stat->lobad = l;
            R.Stat->hibad = h;
            *lam = lambda_in;
            return LOMBRET_BAD_BOUNDS;
        }
        if (pos(j)) {
            if (a[j] == 0) {
                x[j] = clampv(j, y[j] / d[j]);
                continue;
            }
            const double lb = B.left(j), rb = B.right(j);
            maxax = (!lbt_finite(lb) || maxax == INF) ? INF : maxax + a[j] * lb;
            minax = (!lbt_finite(rb) || minax == -INF) ? -INF : minax + a[j] * rb;
            double bm, bpl;
            lbt_pos_breaks(B, y, d, j, &bm, &bpl);
            if (bpl > lambdaR) lambdaR = bpl;
            if (bm < lambdaL) lambdaL = bm;
            if (use_lambda) slope += a[j] * clampv(j, (y[j] - lambda_in * a[j]) / d[j]);
            slope0 += a[j] * clampv(j, y[j] / d[j]);
            uf[nuf++] = j;
            continue;
        }
        if (a[j] == 0) {
            if (y[j] > 0) {
                if (!lbt_finite(h)) {
                    *lam = lambda_in;
                    return LOMBRET_UNBOUNDED;
                }
                x[j] = h;
            } else if (y[j] < 0) {
                if (!lbt_finite(l)) {
                    *lam = lambda_in;
                    return LOMBRET_UNBOUNDED;
                }
                x[j] = l;
            } else {
                x[j] = lbt_finite(l) ? l : (lbt_finite(h) ? h : 0.0);
            }
            continue;
        }
        const double s = y[j] / a[j];
        bp[j] = s;
        if (s > lambdaR) lambdaR = s;
        if (s < lambdaL) lambdaL = s;
        const double lb = B.left(j), rb = B.right(j);
        maxax = (!lbt_finite(lb) || maxax == INF) ? INF : maxax + a[j] * lb;
        minax = (!lbt_finite(rb) || minax == -INF) ? -INF : minax + a[j] * rb;
        if (!lbt_finite(rb) && s < domhi) domhi = s;
        if (!lbt_finite(lb) && s > domlo) domlo = s;
        if (use_lambda) {
            if (lambda_in > s) {
                slope += a[j] * rb;
            } else if (lambda_in < s) {
                slope += a[j] * lb;
            } else {
                slopelo += a[j] * rb;
                slopehi += a[j] * lb;
            }
        }
        if (y[j] > 0) {
            slope0 += a[j] * h;
        } else if (y[j] < 0) {
            slope0 += a[j] * l;
        } else {
            slope0lo += a[j] * rb;
            slope0hi += a[j] * lb;
        }
        uf[nuf++] = j;
    }

    /* 2-4. Feasibility, the dual's domain, the caller's multiplier. */
    if (minax - b > bhi || blo > maxax - b) {
        lbt_infeasible(x, a, B.lo, B.hi, uf, nuf, minax - b, maxax - b, blo, bhi);
        *lam = lambda_in;
        return LOMBRET_INFEASIBLE;
    }
    if (domlo > domhi) {
        *lam = lambda_in;
        return LOMBRET_UNBOUNDED;
    }
    if (use_lambda && !(domlo <= lambda_in && lambda_in <= domhi)) use_lambda = false;

    if (domlo <= 0 && 0 <= domhi) {
        /* 5. The side test at lambda = 0. */
        if (b + blo > slope0 + slope0hi) {
            b += blo;
            if (lambdaR >= 0) {
                lambdaR = 0;
                dR = slope0 + slope0hi - b;
                Rout = 0;
                dL = (mixed && !lbt_finite(lambdaL)) ? INF : maxax - b;
                Lout = 1;
            } else {
                dR = minax - b;
                Rout = Lout = 1;
                if (domlo > lambdaL) {
                    lambdaL = domlo;
                    dL = INF;
                } else {
                    dL = maxax - b;
                }
            }
        } else if (slope0 + slope0lo > b + bhi) {
            b += bhi;
            if (lambdaL <= 0) {
                lambdaL = 0;
                dL = slope0 + slope0lo - b;
                Lout = 0;
                dR = (mixed && !lbt_finite(lambdaR)) ? -INF : minax - b;
                Rout = 1;
            } else {
                dL = maxax - b;
                Lout = Rout = 1;
                if (lambdaR > domhi) {
                    lambdaR = domhi;
                    dR = -INF;
                } else {
                    dR = minax - b;
                }
            }
        } else {
            /* lambda = 0: the costs place every non-tie; the ties get the
             * end of their feasible total nearest to 0. */
            b -= slope0;
            slopelo = slope0lo;
            slopehi = slope0hi;
            KVRint k = 0;
            for (KVRint i = 0; i < nuf; i++) {
                const KVRint j = uf[i];
                if (pos(j)) {
                    x[j] = clampv(j, y[j] / d[j]);
                } else if (y[j] < 0) {
                    x[j] = B.L(j);
                } else if (y[j] > 0) {
                    x[j] = B.H(j);
                } else {
                    uf[k++] = j;
                }
            }
            nuf = k;
            const double lo_t = b + blo, hi_t = b + bhi;
            double T;
            if (slopelo >= lo_t && hi_t >= slopehi) {
                T = std::fabs(slopehi) < std::fabs(slopelo) ? slopehi : slopelo;
            } else if (slopehi > hi_t && slopelo >= lo_t) {
                T = std::fabs(hi_t) < std::fabs(slopelo) ? hi_t : slopelo;
            } else if (slopehi > hi_t && slopelo < lo_t) {
                T = std::fabs(hi_t) < std::fabs(lo_t) ? hi_t : lo_t;
            } else {
                T = std::fabs(lo_t) < std::fabs(slopehi) ? lo_t : slopehi;
            }
            if (mixed) fix0(0);
            split(T);
            *lam = 0;
            return 0;
        }
    } else {
        /* 6. Zero lies outside the domain: its side is active.  A side that
         * is absent there leaves the objective unbounded below (every
         * finite multiplier has the wrong sign for it). */
        if (domlo > 0 ? !lbt_finite(bhi) : !lbt_finite(blo)) {
            *lam = lambda_in;
            return LOMBRET_UNBOUNDED;
        }
        if (domlo > 0) {
            b += bhi;
            lambdaL = domlo;
            dL = INF;
            Lout = Rout = 1;
            if (lbt_finite(domhi)) {
                lambdaR = domhi;
                dR = -INF;
            } else {
                dR = lbt_finite(minax) ? minax - b : -INF;
            }
        } else {
            b += blo;
            lambdaR = domhi;
            dR = -INF;
            Rout = Lout = 1;
            if (lbt_finite(domlo)) {
                lambdaL = domlo;
                dL = INF;
            } else {
                dL = lbt_finite(maxax) ? maxax - b : INF;
            }
        }
        if (domlo == domhi) {
            const double lambda = domlo;
            fix0(lambda);
            split(b);
            *lam = lambda;
            return 0;
        }
    }

    /* 7. The caller's multiplier. */
    double lambda = lambda_in;
    recompute_slope = 0;
    bool started = false;
    if (use_lambda) {
        started = true;
        if (lambdaL <= lambda && lambda <= lambdaR) {
            slope -= b;
            if (slope + slopelo > 0) {
                goright = 1;
                slope += slopelo;
                dL = slope;
                lambdaL = lambda;
                Lout = 0;
            } else if (slope + slopehi < 0) {
                goright = 0;
                slope += slopehi;
                dR = slope;
                lambdaR = lambda;
                Rout = 0;
            } else {
                fix0(lambda);
                split(b);
                *lam = lambda;
                return 0;
            }
        } else if (lambda < lambdaL) {
            goright = 1;
            lambda = lambdaL;
            if (Lout) {
                recompute_slope = 1;
            } else {
                slope = dL;
            }
        } else {
            goright = 0;
            lambda = lambdaR;
            if (Rout) {
                recompute_slope = 1;
            } else {
                slope = dR;
            }
        }
    }

    /* 9. K = 0: the search alone. */
    if (R.K == 0) {
        if (!started) lambda = search_start();
        *lam = search_and_finish(lambda);
        return 0;
    }

    return estimates(lam);
}

/* Variable-fixing estimates, then the search.  They are driven by the
 * zero-diagonal variables while some stay in the bracket (estimate
 * sum c_j a_j / sum a_j^2 over them), else, on a mixed road, by the
 * positive-diagonal ones (the estimate of a positive diagonal).  Only the
 * mixed road takes b out of num after each fixing pass. */
int ZeroRoad::estimates(double *lam)
{
    /* A variable's terms of num and den leave them once, when it is fixed,
     * so they are formed again there instead of being stored. */
    double *const br_lo = R.br_lo, *const br_hi = R.br_hi;
    double lambda = 0;

    /* Bracket pass. */
    KVRint k = 0;
    for (KVRint i = 0; i < nuf; i++) {
        const KVRint j = uf[i];
        if (pos(j)) {
            double bm, bpl;
            lbt_pos_breaks(B, y, d, j, &bm, &bpl);
            if (bpl < lambdaL) {
                fix(j, B.right(j));
            } else if (bm > lambdaR) {
                fix(j, B.left(j));
            } else {
                br_lo[j] = bm;
                br_hi[j] = bpl;
                uf[k++] = j;
            }
        } else if (bracket_zero(j)) {
            uf[k++] = j;
        }
    }
    nuf = k;

    int status = -1, made = 0;
    const bool zero_driven = den != 0;
    if (zero_driven) {
        for (int it = 1; it <= R.K; it++) {
            if (!(den > 0)) break; /* no zero-diagonal variable left */
            made = it;
            lambda = num / den;
            if (lambda < lambdaL) lambda = lambdaL;
            if (lambda > lambdaR) lambda = lambdaR;
            sums(lambda);
            slope -= b;
            const int side = move_bracket(&lambda);
            if (side == 0) {
                status = 0;
                break;
            }
            const bool right = side > 0;
            if (it == R.K) break;
            const KVRint nk = nuf;
            k = 0;
            for (KVRint i = 0; i < nuf; i++) {
                const KVRint j = uf[i];
                if (pos(j)) {
                    if (right ? lambda >= br_hi[j] : br_lo[j] >= lambda) {
                        fix(j, right ? B.right(j) : B.left(j));
                        continue;
                    }
                } else if (right ? bp[j] < lambda : bp[j] > lambda) {
                    fix(j, right ? B.right(j) : B.left(j));
                    num -= y[j] * a[j];
                    den -= a[j] * a[j];
                    continue;
                }
                uf[k++] = j;
            }
            nuf = k;
            if (mixed) num -= b;
            if (nk == nuf || nuf == 0) break;
        }
    } else if (mixed && nuf > 0) {
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            const double t = a[j] / d[j];
            num += y[j] * t;
            den += t * a[j];
        }
        for (int it = 1; it <= R.K; it++) {
            made = it;
            lambda = (num - b) / den;
            slope = 0;
            for (KVRint i = 0; i < nuf; i++) {
                const KVRint j = uf[i];
                slope += a[j] * clampv(j, (y[j] - lambda * a[j]) / d[j]);
            }
            slope -= b;
            bool right;
            if (slope > 0) {
                right = true;
                if (lambda > lambdaL) {
                    lambdaL = lambda;
                    dL = slope;
                } else {
                    lambda = lambdaL;
                    slope = dL;
                }
            } else if (slope < 0) {
                right = false;
                if (lambda < lambdaR) {
                    lambdaR = lambda;
                    dR = slope;
                } else {
                    lambda = lambdaR;
                    slope = dR;
                }
            } else {
                status = 0;
                break;
            }
            if (it == R.K) break;
            const KVRint nk = nuf;
            k = 0;
            for (KVRint i = 0; i < nuf; i++) {
                const KVRint j = uf[i];
                if (right ? lambda >= br_hi[j] : br_lo[j] >= lambda) {
                    fix(j, right ? B.right(j) : B.left(j));
                    const double t = a[j] / d[j];
                    num -= y[j] * t;
                    den -= t * a[j];
                } else {
                    uf[k++] = j;
                }
            }
            nuf = k;
            if (nk == nuf || nuf == 0) {
                status = 0;
                break;
            }
        }
    }
    R.Stat->nvarfix = made;

    if (status == 0 && zero_driven) {
        fix0(lambda);
        split(b);
        *lam = lambda;
        return 0;
    }
    if (status == 0) {
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            x[j] = clampv(j, (y[j] - lambda * a[j]) / d[j]);
        }
        *lam = lambda;
        return 0;
    }
    recompute_slope = 0;
    lambda = search_start();
    *lam = search_and_finish(lambda);
    return 0;
}

} // namespace

int lbt_nonpositive(LBTrun *R, double *lambda)
{
    ZeroRoad road(*R, R->d_is_zero == 0);
    return road.run(lambda);
}
