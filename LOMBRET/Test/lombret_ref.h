/* lombret_ref.h: KKT test and an independent reference for zero and mixed
 * diagonals: enumeration of the zero-diagonal breakpoints (ties settled by
 * the range they can reach) and bisection between them. */
#ifndef LOMBRET_REF_H
#define LOMBRET_REF_H

#include <set>

#include "lombret_test_util.h"

namespace lbt_test {

/* The general objective 0.5 sum d x^2 - c'x with d_j = 0 allowed. */
inline double objective_general(const Problem &P, const double *x)
{
    double f = 0;
    for (int j = 0; j < P.n; j++) {
        const double dj = P.unit ? 1.0 : P.d[j];
        f += (dj != 0 ? 0.5 * dj * x[j] * x[j] : 0.0) - P.c[j] * x[j];
    }
    return f;
}

/* KKT test for d_j >= 0: d_j > 0: x_j = clamp((c_j - lambda a_j)/d_j);
 * d_j = 0: reduced cost r_j = lambda a_j - c_j > 0 puts x_j at lo_j, < 0 at
 * hi_j; bounds, sides and the multiplier's sign. */
inline ::testing::AssertionResult kkt_general(const Problem &P, const double *x, double lambda,
                                              double tol = 1e-9)
{
    if (!std::isfinite(lambda)) return ::testing::AssertionFailure() << "lambda " << lambda;
    for (int j = 0; j < P.n; j++) {
        if (!std::isfinite(x[j])) return ::testing::AssertionFailure() << "x[" << j << "] " << x[j];
        const double bt = tol * (1 + std::fabs(x[j]));
        if (x[j] < P.loj(j) - bt || x[j] > P.hij(j) + bt)
            return ::testing::AssertionFailure() << "bound of x[" << j << "] = " << x[j];
        const double dj = P.unit ? 1.0 : P.d[j];
        if (dj > 0) {
            const double t = P.clamp(j, (P.c[j] - lambda * P.a[j]) / dj);
            const double sc = 1 + std::fabs(x[j]) + std::fabs(lambda * P.a[j] / dj) +
                              std::fabs(P.c[j] / dj);
            if (!(std::fabs(x[j] - t) <= tol * sc))
                return ::testing::AssertionFailure() << "x[" << j << "] = " << x[j]
                                                     << " but clamp gives " << t;
        } else {
            const double r = lambda * P.a[j] - P.c[j];
            const double rt = tol * (1 + std::fabs(lambda * P.a[j]) + std::fabs(P.c[j]));
            if (r > rt && x[j] != P.loj(j))
                return ::testing::AssertionFailure() << "r[" << j << "] = " << r << " > 0 but x = " << x[j];
            if (r < -rt && x[j] != P.hij(j))
                return ::testing::AssertionFailure() << "r[" << j << "] = " << r << " < 0 but x = " << x[j];
        }
    }
    const double ax = P.ax(x), s = row_scale(P, x) * tol;
    if (!(ax >= P.blo - s && ax <= P.bhi + s))
        return ::testing::AssertionFailure() << "a'x = " << ax << " outside [" << P.blo << ", "
                                             << P.bhi << "]";
    if (lambda > 0 && !(std::fabs(ax - P.bhi) <= s))
        return ::testing::AssertionFailure() << "lambda > 0 but a'x = " << ax << " != bhi";
    if (lambda < 0 && !(std::fabs(ax - P.blo) <= s))
        return ::testing::AssertionFailure() << "lambda < 0 but a'x = " << ax << " != blo";
    return ::testing::AssertionSuccess();
}

/* Optimal value by enumeration: each zero-diagonal breakpoint (and 0) is
 * tried with its ties spanning their range, and each open interval between
 * them by bisection on the continuous part.  Returns false when no KKT point
 * is found (infeasible or unbounded). */
inline bool reference_value(const Problem &P, double *fbest)
{
    const int n = P.n;
    auto dj = [&](int j) { return P.unit ? 1.0 : P.d[j]; };
    std::set<double> cand = {0.0};
    for (int j = 0; j < n; j++)
        if (dj(j) == 0 && P.a[j] != 0) cand.insert(P.c[j] / P.a[j]);
    const std::vector<double> S(cand.begin(), cand.end());
    bool found = false;
    *fbest = INF;
    /* x at lambda off the ties; ties reported through [tmin, tmax]. */
    auto state = [&](double lam, std::vector<double> &x, double *tmin, double *tmax,
                     std::vector<int> &ties) {
        *tmin = *tmax = 0;
        ties.clear();
        x.assign(n, 0.0);
        for (int j = 0; j < n; j++) {
            if (dj(j) > 0) {
                x[j] = P.clamp(j, (P.c[j] - lam * P.a[j]) / dj(j));
                continue;
            }
            /* the sign of r = lam a_j - c_j, decided by the breakpoint */
            const double r = P.a[j] == 0 ? -P.c[j] : P.a[j] * (lam - P.c[j] / P.a[j]);
            if (P.a[j] == 0 && r == 0) {
                /* no cost, no row: any value of the box */
                x[j] = std::isfinite(P.loj(j)) ? P.loj(j) : (std::isfinite(P.hij(j)) ? P.hij(j) : 0.0);
            } else if (r > 0) {
                x[j] = P.loj(j);
            } else if (r < 0) {
                x[j] = P.hij(j);
            } else {
                ties.push_back(j);
                const double p = P.a[j] * P.loj(j), q = P.a[j] * P.hij(j);
                *tmin += P.a[j] == 0 ? 0 : std::min(p, q);
                *tmax += P.a[j] == 0 ? 0 : std::max(p, q);
                x[j] = 0;
            }
        }
    };
    auto consider = [&](double lam, std::vector<double> &x, double tsum,
                        const std::vector<int> &ties) {
        double f = 0;
        for (int j = 0; j < n; j++) {
            if (!std::isfinite(x[j])) return;
            f += (dj(j) > 0 ? 0.5 * dj(j) * x[j] * x[j] : 0.0) - P.c[j] * x[j];
        }
        /* ties: c_j x_j = lam a_j x_j, summing to lam T */
        if (!ties.empty()) f -= lam * tsum;
        if (!std::isfinite(f)) return;
        found = true;
        *fbest = std::min(*fbest, f);
    };
    std::vector<double> x;
    std::vector<int> ties;
    for (double lam : S) {
        double tmin, tmax;
        state(lam, x, &tmin, &tmax, ties);
        double rest = 0;
        for (int j = 0; j < n; j++) rest += P.a[j] * x[j];
        if (!std::isfinite(rest)) continue;
        const double lo_t = lam > 0 ? P.bhi : P.blo, hi_t = lam < 0 ? P.blo : P.bhi;
        const double lo_need = std::max(lo_t, rest + tmin), hi_need = std::min(hi_t, rest + tmax);
        const double tol = 1e-12 * (1 + std::fabs(rest) + (std::isfinite(lo_t) ? std::fabs(lo_t) : 0.0));
        if (!(lo_need <= hi_need + tol)) continue;
        if (!std::isfinite(lo_need) && !std::isfinite(hi_need)) continue; /* no finite row value */
        const double target = std::isfinite(lo_need) ? lo_need : (std::isfinite(hi_need) ? hi_need : rest);
        consider(lam, x, target - rest, ties);
    }
    /* intervals */
    for (size_t i = 0; i <= S.size(); i++) {
        double l = i == 0 ? -INF : S[i - 1], r = i == S.size() ? INF : S[i];
        const bool pos = l >= 0;
        const double target = pos ? P.bhi : P.blo;
        if (!std::isfinite(target)) continue;
        auto g = [&](double lam) {
            double tmin, tmax;
            state(lam, x, &tmin, &tmax, ties);
            double s = 0;
            for (int j = 0; j < n; j++) s += P.a[j] * x[j];
            return s;
        };
        double lo_end = std::isfinite(l) ? l : (std::isfinite(r) ? r - 1 : -1);
        double hi_end = std::isfinite(r) ? r : lo_end + 1;
        if (!std::isfinite(l)) {
            while (g(lo_end) < target && lo_end > -1e200) lo_end = 2 * lo_end - 1;
        }
        if (!std::isfinite(r)) {
            while (g(hi_end) > target && hi_end < 1e200) hi_end = 2 * hi_end + 1;
        }
        /* the open interval, probed just inside its ends */
        double a0 = lo_end, b0 = hi_end;
        const double ga = g(std::isfinite(l) ? std::nextafter(a0, b0) : a0);
        const double gb = g(std::isfinite(r) ? std::nextafter(b0, a0) : b0);
        if (!(std::isfinite(ga) && std::isfinite(gb))) continue;
        if (!(ga >= target && target >= gb)) continue;
        for (int it = 0; it < 3000; it++) {
            const double m = 0.5 * (a0 + b0);
            if (m == a0 || m == b0) break;
            if (g(m) > target) {
                a0 = m;
            } else {
                b0 = m;
            }
        }
        const double lam = 0.5 * (a0 + b0);
        double tmin, tmax;
        state(lam, x, &tmin, &tmax, ties);
        if (!ties.empty()) continue; /* converged onto a breakpoint: tried above */
        consider(lam, x, 0, ties);
    }
    return found;
}

} // namespace lbt_test

#endif
