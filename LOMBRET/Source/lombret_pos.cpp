/* ========================================================================== */
/* lombret_pos.cpp: the positive-diagonal road of the knapsack solver:        */
/* Newton, secant, regula-falsi and variable-fixing steps, then the           */
/* breakpoint heap search.                                                    */
/* ========================================================================== */
/* With every d_j > 0, x_j(lambda) = clamp((c_j - lambda a_j)/d_j) and the
 * slope g(lambda) = a'x(lambda) - b is continuous, piecewise linear and
 * non-increasing.  The road brackets its root, takes up to K steps that also
 * fix the variables no multiplier left in the bracket can move, and hands the
 * shortened list to lbtsearch, which walks the breakpoints to the root. */
#include <cfloat>
#include <cmath>
#include <limits>

#include "lombret_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double BIG = std::numeric_limits<double>::max();

/* State of one run of the road. */
struct PosRoad {
    LBTrun &R;
    const KVRint n;
    double *const x;
    const double *const y, *const d, *const a, *const lo, *const hi;
    const int loE, hiE, one;
    double *const ad, *const ay;
    KVRint *const uf;
    KVRint nuf = 0;
    double b = 0, slope = 0, slope0 = 0, num = 0, den = 0;
    double lambdaL = INF, lambdaR = -INF, dL = INF, dR = -INF;

    explicit PosRoad(LBTrun &r)
        : R(r), n(r.n), x(r.x), y(r.y), d(r.d), a(r.a), lo(r.lo), hi(r.hi),
          loE(r.loExists), hiE(r.hiExists), one(r.d_is_one), ad(r.ad), ay(r.ay), uf(r.uf)
    {
    }

    double clamp(KVRint j, double t) const
    {
        if (loE && t < lo[j]) return lo[j];
        if (hiE && t > hi[j]) return hi[j];
        return t;
    }
    /* y_j/d_j, the unclamped x_j(0) from the data. */
    double x0(KVRint j) const { return one ? y[j] : y[j] / d[j]; }
    /* a_j^2/d_j and a_j y_j/d_j. */
    double w(KVRint j) const { return one ? a[j] * a[j] : a[j] * ad[j]; }
    double ayd(KVRint j) const { return one ? y[j] * a[j] : y[j] * ad[j]; }
    /* Unclamped x_j(lambda) of the passes over the unfixed list. */
    double t_uf(KVRint j, double lambda) const
    {
        return one ? y[j] - lambda * a[j] : ad[j] * (ay[j] - lambda);
    }

    /* x_j = clamp(t), slope += a_j x_j and, when acc, den += w_j if free. */
    void eval(KVRint j, double t, bool acc)
    {
        double xj;
        if (loE && t < lo[j]) {
            xj = lo[j];
        } else if (hiE && t > hi[j]) {
            xj = hi[j];
        } else {
            xj = t;
            if (acc) den += w(j);
        }
        x[j] = xj;
        slope += a[j] * xj;
    }

    void set_all_x0()
    {
        for (KVRint j = 0; j < n; j++) x[j] = clamp(j, x0(j));
    }

    /* First evaluation of all variables at lambda, den over the free ones;
     * optionally stores ad and sums slope0 = sum a_j clamp(y_j/d_j). */
    void first_eval(double lambda, bool sum_slope0, bool store_ad)
    {
        slope = 0;
        den = 0;
        if (sum_slope0) slope0 = 0;
        for (KVRint j = 0; j < n; j++) {
            double t, xz = 0;
            if (one) {
                t = y[j] - lambda * a[j];
                xz = y[j];
            } else if (store_ad || sum_slope0) {
                if (store_ad) ad[j] = a[j] / d[j];
                xz = y[j] / d[j];
                t = xz - lambda * ad[j];
            } else {
                t = (y[j] - lambda * a[j]) / d[j];
            }
            eval(j, t, true);
            if (sum_slope0) slope0 += a[j] * clamp(j, xz);
        }
    }

    /* Side test at zero on slope0 = a'x(0); true when a'x(0) lies within the
     * sides, in which case x = clamp(c/d) and the road ends at lambda 0.
     * x_ready: the pass that summed slope0 left x = clamp(c/d) already. */
    bool side_test(bool x_ready = false)
    {
        lambdaL = -INF;
        lambdaR = INF;
        if (slope0 < R.blo) {
            b = R.blo;
            slope0 -= b;
            dL = INF;
            dR = slope0;
            lambdaR = 0;
        } else if (slope0 > R.bhi) {
            b = R.bhi;
            slope0 -= b;
            dL = slope0;
            dR = -INF;
            lambdaL = 0;
        } else {
            if (!x_ready) set_all_x0();
            return true;
        }
        return false;
    }

    /* slope0 = sum a_j x_j(0), x_j(0) = clamp(c_j/d_j) stored in x, so that a
     * row found slack at 0 has its answer already. */
    void slope0_pass()
    {
        slope0 = 0;
        for (KVRint j = 0; j < n; j++) {
            const double xj = clamp(j, x0(j));
            x[j] = xj;
            slope0 += a[j] * xj;
        }
    }

    /* Fixing rule without an end at 0 (and for the iterations): a variable
     * whose stored value is its far bound in the walking direction. */
    bool fix_near(KVRint j, bool right, double *bnd) const
    {
        const double xj = x[j];
        const bool to_lo = right == (a[j] > 0);
        if (to_lo) {
            if (loE && xj == lo[j]) {
                *bnd = lo[j];
                return true;
            }
        } else if (hiE && xj == hi[j]) {
            *bnd = hi[j];
            return true;
        }
        return false;
    }

    /* Fixing rule of the first step, with the rows for a bracket with an end
     * at 0: at prevlambda = 0 only the value at 0 decides (the stored x may
     * belong to a replaced point); elsewhere the stored x decides at the near
     * end and u_j (strictly) at the far end 0.  uj: u_j, read only with
     * zero_bracket. */
    bool fix_first(KVRint j, bool right, bool zero_bracket, double prevlambda,
                   double uj, double *bnd) const
    {
        if (!zero_bracket) return fix_near(j, right, bnd);
        const bool to_lo = right == (a[j] > 0); /* far bound is lo */
        if (prevlambda == 0) {
            if (to_lo) {
                if (loE && uj <= lo[j]) {
                    *bnd = lo[j];
                    return true;
                }
            } else if (hiE && uj >= hi[j]) {
                *bnd = hi[j];
                return true;
            }
            return false;
        }
        if (fix_near(j, right, bnd)) return true;
        if (to_lo) {
            if (hiE && uj > hi[j]) {
                *bnd = hi[j];
                return true;
            }
        } else if (loE && uj < lo[j]) {
            *bnd = lo[j];
            return true;
        }
        return false;
    }

    /* Regula falsi in [lambdaL, lambdaR], formed from the end with the
     * smaller |slope| (a tie takes the right end's form). */
    double regula_falsi() const
    {
        if (-dR > dL) return lambdaL - (lambdaL - lambdaR) * dL / (dL - dR);
        return lambdaR - (lambdaL - lambdaR) * dR / (dL - dR);
    }

    double sum_ax() const
    {
        double t = 0;
        for (KVRint j = 0; j < n; j++) t += a[j] * x[j];
        return t;
    }

    /* Evaluation of the unfixed list at lambda; den is formed afresh only
     * when acc (the variable-fixing iteration keeps its own den). */
    void eval_uf(double lambda, bool acc)
    {
        slope = 0;
        if (acc) den = 0;
        for (KVRint k = 0; k < nuf; k++) {
            const KVRint j = uf[k];
            eval(j, t_uf(j, lambda), acc);
        }
    }

    /* Drop the members of uf that fix_near fixes (b -= a_j bound) and, when
     * eval, evaluate the others at lambda; with sums, num and den lose the
     * terms of the fixed ones. */
    void fix_pass(bool right, bool do_eval, double lambda, bool acc, bool sums)
    {
        if (do_eval) {
            slope = 0;
            den = 0;
        }
        KVRint k = 0;
        for (KVRint i = 0; i < nuf; i++) {
            const KVRint j = uf[i];
            double bnd;
            if (fix_near(j, right, &bnd)) {
                b -= a[j] * bnd;
                x[j] = bnd;
                if (sums) {
                    den -= w(j);
                    num -= ayd(j);
                }
            } else {
                uf[k++] = j;
                if (do_eval) eval(j, t_uf(j, lambda), acc);
            }
        }
        nuf = k;
    }

    /* The heap search from lambda and its solution. */
    int finish_search(double *lambda, KVRint *nkf)
    {
        KVRint nfree = 0, nbound = 0;
        const int st = lbtsearch(x, lambda, lambdaL, lambdaR, slope, ay, ad, a, lo, hi, n,
                                 R.breakpts, R.breaknext, nuf, nkf, &nfree, &nbound, uf,
                                 R.kf, R.free_heap, R.bound_heap, R.Stat, R.Parm, loE, hiE);
        if (st == 0) {
            lbtsolution1(x, y, d, a, lo, hi, *lambda, slope, R.kf, *nkf, R.free_heap,
                         R.bound_heap, nfree, nbound, one);
        }
        return st;
    }

    int run(double *lam);
};

int PosRoad::run(double *lam)
{
    LBTdata *Data = R.Data;
    const int return_data = R.Parm->return_data != 0;
    const double scale = R.Parm->newton_scale;
    const bool equality = R.blo == R.bhi;
    double lambda;
    double numFV = 0, denFV = 0;

    /* ---- Start: a multiplier and a bracket. */
    if (!R.use_lambda) {
        bool sides_tested = false;
        /* A1: sums kept by the previous run; A2: a pass forms them. */
        if (R.use_prior_data && R.akakdk <= BIG) {
            /* two sides: the side test before the dot product, so that a
             * slack row ends after one pass */
            if (!equality) {
                slope0_pass();
                sides_tested = true;
                if (side_test(true)) {
                    *lam = 0;
                    return 0;
                }
            }
            den = R.akakdk;
            num = lbt_dot(y, one ? a : ad, n);
        } else {
            /* With two sides the pass that sums slope0 leaves
             * x = clamp(c/d): a slack row ends after that one pass. */
            num = den = slope0 = 0;
            if (one && equality) {
                for (KVRint j = 0; j < n; j++) {
                    den += a[j] * a[j];
                    num += y[j] * a[j];
                }
            } else if (one) {
                for (KVRint j = 0; j < n; j++) {
                    den += a[j] * a[j];
                    num += y[j] * a[j];
                    const double xj = clamp(j, y[j]);
                    x[j] = xj;
                    slope0 += a[j] * xj;
                }
            } else if (equality) {
                for (KVRint j = 0; j < n; j++) {
                    ad[j] = a[j] / d[j];
                    den += a[j] * ad[j];
                    num += y[j] * ad[j];
                }
            } else {
                /* two sides and a general diagonal: the side test comes
                 * first, from the pass that forms the answer of a slack row
                 * (one division per entry); the sums and ad, with the
                 * second division, only for a row that binds */
                slope0_pass();
                sides_tested = true;
                if (side_test(true)) {
                    /* a run that keeps its data leaves ad = a/d for the
                     * next one, which reuses it (B1) */
                    if (return_data)
                        for (KVRint j = 0; j < n; j++) ad[j] = a[j] / d[j];
                    *lam = 0;
                    return 0;
                }
                for (KVRint j = 0; j < n; j++) {
                    ad[j] = a[j] / d[j];
                    den += a[j] * ad[j];
                    num += y[j] * ad[j];
                }
            }
            if (return_data) Data->akakdk = den;
        }
        if (equality) {
            b = R.blo;
        } else if (!sides_tested && side_test(true)) {
            *lam = 0;
            return 0;
        }
        if (den == 0) {
            /* Every a_j is 0: the constraint value is 0. */
            *lam = 0;
            if (R.blo > 0 || R.bhi < 0) return LOMBRET_INFEASIBLE;
            set_all_x0();
            if (return_data) Data->akakdk = 0;
            return 0;
        }
        lambda = (num - b) / den;
        numFV = num;
        denFV = den;
        first_eval(lambda, equality, false);
        if (equality && side_test()) {
            *lam = 0;
            return 0;
        }
    } else {
        /* B1 reuses ad as the previous run left it; B2 stores it. */
        lambda = R.lambda;
        first_eval(lambda, !equality, !R.use_prior_data && !one);
        if (equality) {
            b = R.blo;
            lambdaL = -INF;
            lambdaR = INF;
            dL = INF;
            dR = -INF;
        } else if (side_test()) {
            *lam = 0;
            return 0;
        }
    }

    /* ---- First bracket update; a point outside the bracket is replaced by
     * the end 0 that the side test placed. */
    slope -= b;
    if (slope > 0) {
        if (slope > dL) {
            lambda = lambdaL;
            slope = dL;
        } else {
            lambdaL = lambda;
            dL = slope;
        }
    } else if (slope < 0) {
        if (slope < dR) {
            lambda = lambdaR;
            slope = dR;
        } else {
            lambdaR = lambda;
            dR = slope;
        }
    } else {
        *lam = lambda;
        return 0;
    }

    KVRint nkf = 0;

    /* ---- K = 0: straight to the heap search. */
    if (R.K == 0) {
        if (lambda == 0) set_all_x0();
        nuf = 0;
        for (KVRint j = 0; j < n; j++) {
            if (a[j] != 0) {
                ay[j] = y[j] / a[j];
                uf[nuf++] = j;
            } else {
                x[j] = clamp(j, x0(j));
            }
        }
        const int st = finish_search(&lambda, &nkf);
        *lam = lambda;
        return st;
    }

    /* ---- First step. */
    double prevlambda = lambda, prevslope = slope;
    bool use_newton = false;
    if (R.newton) {
        if (den != 0) {
            lambda = lambda + slope * scale / den;
            if (lambdaL <= lambda && lambda <= lambdaR) use_newton = true;
        }
        if (!use_newton && lambdaL >= -BIG && lambdaR <= BIG) {
            lambda = regula_falsi();
            use_newton = true;
        }
    }
    const bool zero_bracket = (lambdaL == 0 || lambdaR == 0);
    const bool right0 = prevslope > 0;
    /* ay_j = c_j/a_j is formed for the variables that enter uf; the fixing
     * rule reads it first only with an end of the bracket at 0 and a
     * general diagonal (u_j = ay_j ad_j) */
    const bool need_ay = zero_bracket && !one;
    slope = 0;
    nuf = 0;
    if (use_newton) {
        /* Step pass: fix, build uf afresh and evaluate at the new lambda. */
        den = 0;
        for (KVRint j = 0; j < n; j++) {
            if (a[j] == 0) {
                x[j] = clamp(j, x0(j));
                continue;
            }
            const double ayj = need_ay ? y[j] / a[j] : 0.0;
            double bnd;
            if (fix_first(j, right0, zero_bracket, prevlambda, one ? y[j] : ayj * ad[j],
                          &bnd)) {
                b -= a[j] * bnd;
                x[j] = bnd;
            } else {
                ay[j] = need_ay ? ayj : y[j] / a[j];
                uf[nuf++] = j;
                eval(j, t_uf(j, lambda), true);
            }
        }
    } else {
        /* Fixing pass: num and den over all variables, less the fixed ones. */
        if (R.use_lambda) {
            num = den = 0;
            for (KVRint j = 0; j < n; j++) {
                den += w(j);
                num += ayd(j);
            }
        } else {
            num = numFV;
            den = denFV;
        }
        for (KVRint j = 0; j < n; j++) {
            if (a[j] == 0) {
                x[j] = clamp(j, x0(j));
                continue;
            }
            const double ayj = need_ay ? y[j] / a[j] : 0.0;
            double bnd;
            if (fix_first(j, right0, zero_bracket, prevlambda, one ? y[j] : ayj * ad[j],
                          &bnd)) {
                b -= a[j] * bnd;
                x[j] = bnd;
                den -= w(j);
                num -= ayd(j);
            } else {
                ay[j] = need_ay ? ayj : y[j] / a[j];
                uf[nuf++] = j;
            }
        }
    }
    if (nuf == 0) {
        /* Nothing the bracket can still move. */
        const double t = sum_ax();
        if (R.blo <= t && t <= R.bhi) {
            *lam = 0;
            return 0;
        }
        *lam = lambda;
        return LOMBRET_INFEASIBLE;
    }

    int status = -1;
    if (R.newton) {
        if (use_newton) {
            slope -= b;
        } else {
            lambda = (num - b) / den;
            eval_uf(lambda, true);
            slope -= b;
        }

        /* ---- Newton iteration. */
        if (slope > 0) {
            lambdaL = lambda;
            dL = slope;
        } else if (slope < 0) {
            lambdaR = lambda;
            dR = slope;
        } else {
            *lam = lambda;
            return 0;
        }
        KVRint nnewton = 0, nsecant = 0, nvarfix = 0;
        int prevstep = 0;
        bool start_search = false, start_search_next = false;
        double pprevlambda, pprevslope;
        for (int it = 1; it <= R.K; it++) {
            const bool crossed = slope * prevslope < 0;
            if (start_search_next || it == R.K) {
                start_search = true;
            } else if (it > 1 || (R.use_lambda && std::fabs(prevslope) >= std::fabs(slope))) {
                if (crossed) {
                    if (prevstep == 3) {
                        start_search_next = true;
                    } else {
                        start_search = true;
                    }
                }
            }
            pprevslope = prevslope;
            prevslope = slope;
            pprevlambda = prevlambda;
            prevlambda = lambda;

            KVRint nk = nuf;
            if (den == 0 && (lambdaL < -BIG || lambdaR > BIG)) {
                /* Variable fixing: nothing was free and an end is infinite. */
                prevstep = 3;
                nvarfix++;
                num = den = 0;
                KVRint k = 0;
                const bool right = slope > 0;
                for (KVRint i = 0; i < nuf; i++) {
                    const KVRint j = uf[i];
                    double bnd;
                    if (fix_near(j, right, &bnd)) {
                        b -= a[j] * bnd;
                        x[j] = bnd;
                    } else {
                        uf[k++] = j;
                        den += w(j);
                        num += ayd(j);
                    }
                }
                nuf = k;
                if (nuf == 0) {
                    *lam = lambda;
                    return LOMBRET_INFEASIBLE;
                }
                lambda = (num - b) / den;
            } else {
                if (den == 0) {
                    prevstep = (prevstep == 1) ? 2 : 1;
                } else {
                    const double t = lambda + slope * scale / den;
                    if (lambdaL <= t && t <= lambdaR) {
                        lambda = t;
                        prevstep = 4;
                        nnewton++;
                    } else {
                        prevstep = (prevstep == 1) ? 2 : 1;
                    }
                }
                if (prevstep == 2) {
                    /* Secant through the last two points. */
                    nsecant++;
                    const double t = prevslope - pprevslope;
                    bool ok = false;
                    if (t != 0) {
                        double ls;
                        if (std::fabs(pprevslope) > std::fabs(prevslope)) {
                            ls = prevlambda - (prevlambda - pprevlambda) * prevslope / t;
                        } else {
                            ls = pprevlambda - (prevlambda - pprevlambda) * pprevslope / t;
                        }
                        if (lambdaL <= ls && ls <= lambdaR) {
                            lambda = ls;
                            ok = true;
                        }
                    }
                    if (!ok) {
                        nsecant--;
                        prevstep = 1;
                    }
                }
                if (prevstep == 1) {
                    nsecant++;
                    lambda = regula_falsi();
                }
            }

            /* Pass over the unfixed list at the new lambda. */
            const bool acc = !start_search;
            if (prevstep == 3) {
                eval_uf(lambda, acc);
            } else {
                nk = nuf;
                fix_pass(prevslope > 0, true, lambda, acc, false);
            }
            slope -= b;
            if (slope > 0) {
                lambdaL = lambda;
                dL = slope;
            } else if (slope < 0) {
                lambdaR = lambda;
                dR = slope;
            } else {
                status = 0;
                break;
            }
            if (nuf == 0) {
                *lam = lambda;
                return LOMBRET_INFEASIBLE;
            }
            if (start_search || nk == nuf) break;
        }
        R.Stat->nnewton = nnewton;
        R.Stat->nsecant = nsecant;
        R.Stat->nvarfix = nvarfix;
    } else {
        /* ---- Variable-fixing iteration. */
        int it;
        for (it = 1; it <= R.K; it++) {
            lambda = (num - b) / den;
            eval_uf(lambda, false);
            slope -= b;
            bool right;
            if (slope > 0) {
                if (lambda > lambdaL) {
                    lambdaL = lambda;
                    dL = slope;
                } else {
                    lambda = lambdaL;
                    slope = dL;
                }
                right = true;
            } else if (slope < 0) {
                if (lambda < lambdaR) {
                    lambdaR = lambda;
                    dR = slope;
                } else {
                    lambda = lambdaR;
                    slope = dR;
                }
                right = false;
            } else {
                status = 0;
                break;
            }
            if (it == R.K) {
                status = -1;
                break;
            }
            const KVRint nk = nuf;
            fix_pass(right, false, lambda, false, true);
            if (nuf == 0) {
                *lam = lambda;
                return LOMBRET_INFEASIBLE;
            }
            if (nk == nuf) {
                status = 0;
                break;
            }
        }
        R.Stat->nvarfix = it;
    }

    /* ---- Finish. */
    if (status == -1) {
        status = finish_search(&lambda, &nkf);
    } else {
        lbtsolution(x, a, y, ay, ad, lo, hi, lambda, uf, R.kf, nuf, 0, loE, hiE, one);
    }
    R.Stat->nkf = nkf;
    *lam = lambda;
    return status;
}

} // namespace

int lbt_positive(LBTrun *R, double *lambda)
{
    PosRoad road(*R);
    return road.run(lambda);
}

/* ---------------------------------------------------- breakpoint search */

/* Walk the breakpoints from *lambda towards the root of the slope (see the
 * header).  Rightward (slope > 0) both heaps are min-heaps, leftward
 * max-heaps.  Returns 0 with the root in *lambda, or 300 when nothing can
 * move the constraint value towards the target. */
int lbtsearch(double *x, double *lambda, double lambdaL, double lambdaR, double slope,
              const double *ay, const double *ad, const double *a, const double *lo,
              const double *hi, KVRint n, double *breakpts, double *breaknext,
              KVRint nuf, KVRint *known_free, KVRint *n_free, KVRint *n_bound,
              KVRint *uf, KVRint *kf, KVRint *free_heap, KVRint *bound_heap,
              LBTstat *Stat, const LBTparm *Parm, int loExists, int hiExists)
{
    (void)n;
    if (slope == 0) {
        *known_free = *n_free = *n_bound = 0;
        return 0;
    }
    const bool right = slope > 0;
    const bool one = Parm->d_is_one != 0;
    const double decay = Parm->decay;
    double lam = *lambda;

    auto adj = [&](KVRint j) { return one ? a[j] : ad[j]; };
    auto wj = [&](KVRint j) { return a[j] * adj(j); };
    /* The far bound is lo when walking right with a_j > 0 or left with
     * a_j < 0; absent bounds count as infinite. */
    auto far_is_lo = [&](KVRint j) { return right == (a[j] > 0); };
    auto far_bound = [&](KVRint j) {
        return far_is_lo(j) ? (loExists ? lo[j] : -INF) : (hiExists ? hi[j] : INF);
    };

    /* 1. Classification. */
    KVRint nkf = 0, nf = 0, nb = 0;
    double a2sum = 0, a2sum_free = 0;
    for (KVRint k = 0; k < nuf; k++) {
        const KVRint j = uf[k];
        const bool flo = far_is_lo(j);
        const int Fflag = flo ? loExists : hiExists;
        const int Sflag = flo ? hiExists : loExists;
        const double F = far_bound(j);
        if (Fflag && x[j] == F) continue; /* stays at its far bound */
        const double aj = adj(j);
        const double l = ay[j] - F / aj;
        if (Sflag) {
            const double S = flo ? hi[j] : lo[j];
            const double e = ay[j] - S / aj;
            if (right ? e > lam : e < lam) {
                breakpts[j] = e;
                const bool inside = right ? l < lambdaR : l > lambdaL;
                breaknext[j] = (Fflag && F >= -BIG && F <= BIG && inside) ? l : INF;
                bound_heap[++nb] = j;
                continue;
            }
        }
        if (right ? l >= lambdaR : l <= lambdaL) {
            kf[nkf++] = j;
            a2sum_free += wj(j);
        } else {
            /* breaknext is read only for a variable of the bound heap, so a
             * free one leaves its entry (and its page) untouched */
            breakpts[j] = l;
            free_heap[++nf] = j;
            a2sum += wj(j);
        }
    }
    if (nf == 0 && nb == 0 && nkf == 0) return LOMBRET_INFEASIBLE;

    a2sum += a2sum_free;
    double a2max = a2sum;
    Stat->nfree = nf;
    Stat->nbound = nb;
    if (right) {
        lbtminheap_build(free_heap, breakpts, nf);
        lbtminheap_build(bound_heap, breakpts, nb);
    } else {
        lbtmaxheap_build(free_heap, breakpts, nf);
        lbtmaxheap_build(bound_heap, breakpts, nb);
    }
    auto recompute = [&]() {
        double s = a2sum_free;
        for (KVRint k = 1; k <= nf; k++) s += wj(free_heap[k]);
        return s;
    };

    /* 2. Walk.  moved holds the size of the changes made to the residual,
     * the measure of its rounding. */
    KVRint nbrks = 0;
    const double none = right ? INF : -INF;
    double moved = std::fabs(slope);
    for (;;) {
        const double kfree = nf > 0 ? breakpts[free_heap[1]] : none;
        const double kbound = nb > 0 ? breakpts[bound_heap[1]] : none;
        const double new_break = right ? std::fmin(kfree, kbound) : std::fmax(kfree, kbound);
        const bool last = right ? !(new_break <= BIG) : !(new_break >= -BIG);
        const double t = last ? 0.0 : slope - (new_break - lam) * a2sum;
        if (last || (right ? t <= 0 : t >= 0)) {
            Stat->nbrks = nbrks;
            if (nf == 0 && nkf == 0) {
                *lambda = lam;
                /* Every variable has reached its far bound.  A residual
                 * that is zero up to the rounding of the walk means the row
                 * is met exactly there (the box's corner): that is the
                 * root, not an empty problem. */
                if (std::fabs(slope) <= 64 * DBL_EPSILON * moved) {
                    *known_free = *n_free = 0;
                    *n_bound = nb;
                    return 0;
                }
                return LOMBRET_INFEASIBLE;
            }
            /* L'' must be positive for the last linear step; a running sum
             * that cancelled to zero is formed afresh first. */
            if (!(a2sum > 0)) a2sum = recompute();
            if (!(a2sum > 0)) {
                *lambda = lam;
                return LOMBRET_INFEASIBLE;
            }
            lam += slope / a2sum;
            break;
        }
        moved += std::fabs((new_break - lam) * a2sum);
        lam = new_break;
        slope = t;
        /* Free variables reaching their far bound leave first. */
        while (nf > 0 && breakpts[free_heap[1]] == lam) {
            const KVRint j = free_heap[1];
            nf = right ? lbtminheap_delete(free_heap, breakpts, nf)
                       : lbtmaxheap_delete(free_heap, breakpts, nf);
            nbrks++;
            x[j] = far_bound(j);
            a2sum -= wj(j);
            /* Recompute a decayed running sum, and one that is no longer
             * positive (with decay 0 it could otherwise stay at 0 while free
             * variables remain). */
            if (a2sum < decay * a2max || !(a2sum > 0)) {
                a2sum = recompute();
                a2max = a2sum;
            }
        }
        /* Then waiting variables enter. */
        while (nb > 0 && breakpts[bound_heap[1]] == lam) {
            const KVRint j = bound_heap[1];
            nb = right ? lbtminheap_delete(bound_heap, breakpts, nb)
                       : lbtmaxheap_delete(bound_heap, breakpts, nb);
            nbrks++;
            if (breaknext[j] <= BIG) {
                breakpts[j] = breaknext[j];
                nf = right ? lbtminheap_add(free_heap, breakpts, j, nf)
                           : lbtmaxheap_add(free_heap, breakpts, j, nf);
                a2sum += wj(j);
            } else {
                kf[nkf++] = j;
                a2sum_free += wj(j);
                a2sum += wj(j);
            }
            if (a2sum > a2max) a2max = a2sum;
        }
    }
    *lambda = lam;
    *known_free = nkf;
    *n_free = nf;
    *n_bound = nb;
    return 0;
}

void lbtsolution1(double *x, const double *y, const double *d, const double *a,
                  const double *lo, const double *hi, double lambda, double slope,
                  const KVRint *kf, KVRint nkf, const KVRint *free_heap,
                  const KVRint *bound_heap, KVRint n_free, KVRint n_bound, int d_is_one)
{
    /* Waiting variables sit at their start bound. */
    for (KVRint k = 1; k <= n_bound; k++) {
        const KVRint j = bound_heap[k];
        const bool at_hi = (a[j] > 0) == (slope >= 0);
        x[j] = at_hi ? hi[j] : lo[j];
    }
    for (KVRint k = 1; k <= n_free; k++) {
        const KVRint j = free_heap[k];
        x[j] = d_is_one ? y[j] - lambda * a[j] : (y[j] - lambda * a[j]) / d[j];
    }
    for (KVRint k = 0; k < nkf; k++) {
        const KVRint j = kf[k];
        x[j] = d_is_one ? y[j] - lambda * a[j] : (y[j] - lambda * a[j]) / d[j];
    }
}

void lbtsolution(double *x, const double *a, const double *y, const double *ay,
                 const double *ad, const double *lo, const double *hi, double lambda,
                 const KVRint *uf, const KVRint *kf, KVRint nuf, KVRint nkf, int loExists,
                 int hiExists, int d_is_one)
{
    for (KVRint k = 0; k < nuf; k++) {
        const KVRint j = uf[k];
        double t = d_is_one ? y[j] - lambda * a[j] : ad[j] * (ay[j] - lambda);
        if (loExists && lo[j] > t) {
            t = lo[j];
        } else if (hiExists && t > hi[j]) {
            t = hi[j];
        }
        x[j] = t;
    }
    for (KVRint k = 0; k < nkf; k++) {
        const KVRint j = kf[k];
        x[j] = d_is_one ? y[j] - lambda * a[j] : ad[j] * (ay[j] - lambda);
    }
}
