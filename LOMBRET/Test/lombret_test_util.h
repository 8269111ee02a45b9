/* lombret_test_util.h: problem generator, KKT test and independent references
 * (bisection on the multiplier) for the knapsack solver's tests. */
#ifndef LOMBRET_TEST_UTIL_H
#define LOMBRET_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lombret.h"

namespace lbt_test {

// Supplies what the solver's tests need to judge a result without trusting the solver: random
// feasible data, a second way to the answer, and an optimality test. The problem is to minimise
// the sum of 0.5 d_j x_j^2 - c_j x_j over a box, with a'x kept between blo and bhi. Absent bounds
// are turned into infinities by the accessors of Problem, which the bisection and the KKT test
// both go through, so neither needs cases of its own for them. Record then points the solver's
// data structure at a private copy of a filled Problem.
const double INF = std::numeric_limits<double>::infinity();

/* A knapsack problem held in vectors; empty d with unit = true means d = 1. */
struct Problem {
    int n = 0;
    std::vector<double> c, d, a, lo, hi;
    bool unit = false;
    bool loE = true, hiE = true;
    double blo = -INF, bhi = INF;

    // With unit set, d is not read and may be empty.
    double dj(int j) const { return unit ? 1.0 : d[j]; }
    double loj(int j) const { return loE ? lo[j] : -INF; }
    double hij(int j) const { return hiE ? hi[j] : INF; }
    double clamp(int j, double t) const
    {
        if (t < loj(j)) return loj(j);
        if (t > hij(j)) return hij(j);
        return t;
    }
    /* x_j(lambda) for d_j > 0. */
    double xj(int j, double lambda) const { return clamp(j, (c[j] - lambda * a[j]) / dj(j)); }
    // Between its bounds x_j has slope -a_j/d_j in lambda, so each term a_j x_j has slope
    // -a_j^2/d_j, and is flat once clamped. The sum therefore cannot increase with lambda as long
    // as every d_j > 0.
    double g(double lambda) const
    {
        double s = 0;
        for (int j = 0; j < n; j++) s += a[j] * xj(j, lambda);
        return s;
    }
    double objective(const double *x) const
    {
        double f = 0;
        for (int j = 0; j < n; j++) f += 0.5 * dj(j) * x[j] * x[j] - c[j] * x[j];
        return f;
    }
    double ax(const double *x) const
    {
        double s = 0;
        for (int j = 0; j < n; j++) s += a[j] * x[j];
        return s;
    }
    /* Range of a'x over the box. */
    void ax_range(double *mn, double *mx) const
    {
        *mn = *mx = 0;
        for (int j = 0; j < n; j++) {
            const double p = a[j] * loj(j), q = a[j] * hij(j);
            // A zero coefficient times an infinite bound is NaN, so the term is skipped before it
            // reaches the sums. For a negative coefficient the ends swap: a = -2 on [-1, 3] gives
            // p = 2 and q = -6, hence the min and max below.
            if (a[j] == 0) continue;
            *mn += std::min(p, q);
            *mx += std::max(p, q);
        }
    }
};

/* Small deterministic generator (SplitMix64). */
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits scaled by 2^-53 give a fraction in [0, 1) that a double holds exactly.
    double uniform(double lo, double hi) { return lo + (hi - lo) * ((next() >> 11) * 0x1.0p-53); }
    // Both ends are included, so integer(0, 5) has six outcomes. hi must not be below lo: hi = lo
    // - 1 would make the modulus zero.
    int integer(int lo, int hi) { return lo + (int)(next() % (uint64_t)(hi - lo + 1)); }
};

/* Row kinds of the generated problems. */
enum RowKind { ROW_EQUALITY, ROW_LOWER, ROW_UPPER, ROW_TWO_SIDED };

/* A random feasible problem: the sides are placed around a'x0 for a point x0
 * of the box.  With ties, all data are small integers, so many breakpoints
 * coincide. */
inline Problem random_problem(Rng &r, int n, bool unit, bool loE, bool hiE, RowKind row,
                              bool ties)
{
    Problem P;
    P.n = n;
    P.unit = unit;
    P.loE = loE;
    P.hiE = hiE;
    P.c.resize(n);
    P.d.resize(n);
    P.a.resize(n);
    P.lo.resize(n);
    P.hi.resize(n);
    std::vector<double> x0(n);
    for (int j = 0; j < n; j++) {
        if (ties) {
            static const double avals[] = {-2, -1, 0, 1, 1, 2};
            P.a[j] = avals[r.integer(0, 5)];
            P.d[j] = unit ? 1.0 : (double)r.integer(1, 2);
            P.c[j] = (double)r.integer(-3, 3);
            P.lo[j] = (double)r.integer(-1, 0);
            // A width of 0 is possible and fixes the variable at lo.
            P.hi[j] = P.lo[j] + (double)r.integer(0, 2);
        } else {
            P.a[j] = (r.integer(0, 9) == 0) ? 0.0 : r.uniform(-1, 1);
            P.d[j] = unit ? 1.0 : r.uniform(0.2, 3);
            P.c[j] = r.uniform(-5, 5);
            P.lo[j] = r.uniform(-2, 0);
            P.hi[j] = P.lo[j] + r.uniform(0, 3);
        }
        // An absent bound is replaced by -3 or 3 for drawing x0 only. As lo lies in [-2, 0] and hi
        // is at least lo, l stays below h in those cases.
        const double l = loE ? P.lo[j] : -3.0, h = hiE ? P.hi[j] : 3.0;
        x0[j] = l + (h - l) * r.uniform(0, 1);
    }
    const double s = P.ax(x0.data());
    // Drawn for every row kind, even the equality that ignores it, so the generator advances
    // equally whichever row is asked for.
    const double w = ties ? (double)r.integer(0, 1) : r.uniform(0, 0.3);
    switch (row) {
    case ROW_EQUALITY: P.blo = P.bhi = ties ? std::round(s) : s; break;
    case ROW_LOWER: P.blo = s - w; break;
    case ROW_UPPER: P.bhi = s + w; break;
    case ROW_TWO_SIDED:
        P.blo = s - w;
        P.bhi = s + w;
        break;
    }
    if (ties && row == ROW_EQUALITY) {
        /* A rounded side may leave the box's range: keep it feasible. */
        double mn, mx;
        P.ax_range(&mn, &mx);
        P.blo = P.bhi = std::min(std::max(P.blo, mn), mx);
    }
    return P;
}

/* Reference for d > 0: bisection on the multiplier.  Returns false when the
 * problem is infeasible. */
inline bool bisection(const Problem &P, double *lambda, std::vector<double> &x)
{
    double mn, mx;
    P.ax_range(&mn, &mx);
    // Touching ranges count as feasible. On failure lambda and x are left unwritten.
    if (mx < P.blo || mn > P.bhi) return false;
    const double g0 = P.g(0);
    double lam = 0;
    // If a'x at lambda = 0 already lies between the sides, no side needs to push and the
    // multiplier stays 0.
    if (g0 > P.bhi || g0 < P.blo) {
        const bool pos = g0 > P.bhi;
        const double target = pos ? P.bhi : P.blo;
        /* g is non-increasing: find an end past the target, then halve. */
        double near = 0, far = pos ? 1 : -1;
        while (pos ? P.g(far) > target : P.g(far) < target) {
            near = far;
            far *= 2;
            if (std::fabs(far) > 1e300) return false;
        }
        for (int it = 0; it < 3000; it++) {
            const double mid = 0.5 * (near + far);
            // No double lies strictly between the ends any more, so further halving cannot make
            // progress.
            if (mid == near || mid == far) break;
            if (pos ? P.g(mid) > target : P.g(mid) < target) {
                near = mid;
            } else {
                far = mid;
            }
        }
        lam = 0.5 * (near + far);
    }
    *lambda = lam;
    x.resize(P.n);
    for (int j = 0; j < P.n; j++) x[j] = P.xj(j, lam);
    return true;
}

/* Scale of the constraint sums, for relative tolerances. */
inline double row_scale(const Problem &P, const double *x)
{
    // Starting from 1 keeps the tolerance from vanishing for tiny data. Infinite sides are left
    // out below, since they would make the scale infinite and let any a'x pass.
    double s = 1;
    for (int j = 0; j < P.n; j++) s += std::fabs(P.a[j] * x[j]);
    if (std::isfinite(P.blo)) s += std::fabs(P.blo);
    if (std::isfinite(P.bhi)) s += std::fabs(P.bhi);
    return s;
}

/* KKT test for d > 0: bounds, sides, the multiplier's sign against the active
 * side and x_j = clamp((c_j - lambda a_j)/d_j). */
inline ::testing::AssertionResult kkt_positive(const Problem &P, const double *x,
                                               double lambda, double tol = 1e-9)
{
    if (!std::isfinite(lambda)) return ::testing::AssertionFailure() << "lambda " << lambda;
    for (int j = 0; j < P.n; j++) {
        if (!std::isfinite(x[j])) return ::testing::AssertionFailure() << "x[" << j << "] " << x[j];
        const double bt = tol * (1 + std::fabs(x[j]));
        if (x[j] < P.loj(j) - bt || x[j] > P.hij(j) + bt)
            return ::testing::AssertionFailure() << "bound of x[" << j << "] = " << x[j];
        const double t = P.xj(j, lambda);
        // The scale includes both quotients subtracted inside xj, because their rounding error
        // remains even when they nearly cancel and x_j is small.
        const double sc = 1 + std::fabs(x[j]) + std::fabs(lambda * P.a[j] / P.dj(j)) +
                          std::fabs(P.c[j] / P.dj(j));
        // Written as a negated <= so that a NaN fails the test; the row tests below do the same.
        if (!(std::fabs(x[j] - t) <= tol * sc))
            return ::testing::AssertionFailure()
                   << "x[" << j << "] = " << x[j] << " but clamp gives " << t
                   << " at lambda " << lambda;
    }
    const double ax = P.ax(x), s = row_scale(P, x) * tol;
    if (!(ax >= P.blo - s && ax <= P.bhi + s))
        return ::testing::AssertionFailure() << "a'x = " << ax << " outside [" << P.blo << ", "
                                             << P.bhi << "]";
    // A positive multiplier demands the upper side active, a negative one the lower. If that side
    // is infinite the difference is infinite too, so the test fails as it must.
    if (lambda > 0 && !(std::fabs(ax - P.bhi) <= s))
        return ::testing::AssertionFailure() << "lambda > 0 but a'x = " << ax << " != bhi " << P.bhi;
    if (lambda < 0 && !(std::fabs(ax - P.blo) <= s))
        return ::testing::AssertionFailure() << "lambda < 0 but a'x = " << ax << " != blo " << P.blo;
    return ::testing::AssertionSuccess();
}

/* RAII record with the problem's arrays attached. */
struct Record {
    LBTdata *D = nullptr;
    // The solver's pointers refer to these vectors and to xbuf, so resizing one after attach would
    // leave them dangling. Copying is deleted below because a copy would share D and release it
    // twice.
    Problem P;
    std::vector<double> xbuf;
    explicit Record(const Problem &p, bool give_x = true) : P(p)
    {
        D = lombret_setup();
        attach(give_x);
        D->Parm->PrintStatus = 0;
    }
    void attach(bool give_x)
    {
        D->n = P.n;
        D->c = P.c.data();
        D->a = P.a.data();
        D->d = P.unit ? nullptr : P.d.data();
        D->lo = P.lo.data();
        D->hi = P.hi.data();
        D->blo = P.blo;
        D->bhi = P.bhi;
        D->Parm->loExists = P.loE;
        D->Parm->hiExists = P.hiE;
        D->Parm->d_is_one = P.unit;
        // Without give_x, D->x is left as it was.
        if (give_x) {
            xbuf.assign(P.n, 0.0);
            D->x = xbuf.data();
        }
    }
    ~Record() { lombret_terminate(&D); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

} // namespace lbt_test

#endif
