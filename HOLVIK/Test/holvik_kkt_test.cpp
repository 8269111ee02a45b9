/* holvik_KKTerror against projections known in closed form or found by a
 * one-dimensional search in the test, and against a dense KKT residual
 * written here. */
#include "holvik_spine_test_util.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace hvtest;

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* Dense KKT residual of (x, lambda) for P without singletons: the primal
 * error of x against clamp (y + A' lambda) relative to sum |x|, and the
 * worst complementarity violation of the rows relative to the largest
 * row magnitude sum |a_ij x_j| among the rows that count. */
struct Residual {
    double eg, ex, R;
};

Residual dense_residual(const Problem &P, const std::vector<double> &x,
                        const std::vector<double> &lambda, bool have_bl,
                        bool have_bu)
{
    std::vector<double> v(P.y), xh(P.n);
    for (KVRint j = 0; j < P.n; j++)
        for (KVRint i = 0; i < P.m; i++) v[j] += P.a(i, j) * lambda[i];
    xh = clamp(P, v);
    double ex = 0, nx = 0;
    for (KVRint j = 0; j < P.n; j++) {
        ex += std::fabs(xh[j] - x[j]);
        nx += std::fabs(x[j]);
    }
    std::vector<double> ax = P.times(xh);
    double eg = 0, R = 0;
    for (KVRint i = 0; i < P.m; i++) {
        double ri = 0;
        for (KVRint j = 0; j < P.n; j++) ri += std::fabs(P.a(i, j) * x[j]);
        double viol = -1; /* -1: the row does not count */
        if (lambda[i] < 0) viol = have_bu ? std::fabs(P.bu[i] - ax[i]) : 0;
        else if (lambda[i] > 0) viol = have_bl ? std::fabs(P.bl[i] - ax[i]) : 0;
        else if (have_bl && P.bl[i] > ax[i]) viol = P.bl[i] - ax[i];
        else if (have_bu && ax[i] > P.bu[i]) viol = ax[i] - P.bu[i];
        if (viol >= 0) {
            eg = std::max(eg, viol);
            R = std::max(R, ri);
        }
    }
    return {R != 0 ? eg / R : eg, nx != 0 ? ex / nx : ex, R};
}

/* Projection onto {lo <= x <= hi, bl <= a'x <= bu} (one row) by bisection
 * on the multiplier: a'clamp (y + a t) is nondecreasing in t. */
double project_one_row(const Problem &P, std::vector<double> &x)
{
    auto row = [&](double t) {
        std::vector<double> v(P.y);
        for (KVRint j = 0; j < P.n; j++) v[j] += P.a(0, j) * t;
        x = clamp(P, v);
        double s = 0;
        for (KVRint j = 0; j < P.n; j++) s += P.a(0, j) * x[j];
        return s;
    };
    double s0 = row(0);
    if (s0 >= P.bl[0] && s0 <= P.bu[0]) return 0;
    double target = s0 < P.bl[0] ? P.bl[0] : P.bu[0];
    double lo = s0 < P.bl[0] ? 0 : -1e3, hi = s0 < P.bl[0] ? 1e3 : 0;
    for (int it = 0; it < 200; it++) {
        double mid = 0.5 * (lo + hi);
        if (row(mid) < target) lo = mid;
        else hi = mid;
    }
    double t = 0.5 * (lo + hi);
    row(t);
    return t;
}

} // namespace

/* A single equality row without bounds: x = y + a t, t = (b - a'y) / a'a. */
TEST(HolvikKKT, ClosedFormHyperplaneProjection)
{
    Problem P = random_problem(1, 6, 1.0, 71);
    P.lo.clear();
    P.hi.clear();
    double ay = 0, aa = 0;
    for (KVRint j = 0; j < P.n; j++) {
        ay += P.a(0, j) * P.y[j];
        aa += P.a(0, j) * P.a(0, j);
    }
    P.bl = {0.7};
    P.bu = P.bl;
    double t = (0.7 - ay) / aa;
    std::vector<double> x(P.n), lambda = {t};
    for (KVRint j = 0; j < P.n; j++) x[j] = P.y[j] + P.a(0, j) * t;
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->x = x.data();
    hv->lambda = lambda.data();
    double errg, errx, absAx;
    double e = holvik_KKTerror(&errg, &errx, &absAx, hv);
    EXPECT_LE(e, 1e-15);
    EXPECT_LE(errx, 1e-15);
    double R = 0;
    for (KVRint j = 0; j < P.n; j++) R += std::fabs(P.a(0, j) * x[j]);
    EXPECT_NEAR(absAx, R, 1e-15 * R);
    /* a wrong multiplier shows in the error */
    lambda[0] = 1.1 * t;
    EXPECT_GT(holvik_KKTerror(nullptr, nullptr, nullptr, hv), 1e-3);
    holvik_terminate(&hv);
}

/* One two-sided row with box bounds, projected by bisection in the test. */
TEST(HolvikKKT, BisectedOneRowProjection)
{
    for (unsigned seed = 80; seed < 86; seed++) {
        Problem P = random_problem(1, 9, 0.8, seed);
        std::vector<double> xc = clamp(P, P.y);
        double s = 0;
        for (KVRint j = 0; j < P.n; j++) s += P.a(0, j) * xc[j];
        P.bl = {seed % 2 ? s + 0.3 : -INF};
        P.bu = {seed % 2 ? INF : s - 0.3};
        std::vector<double> x, lambda(1);
        lambda[0] = project_one_row(P, x);
        std::vector<double> dc;
        HVdata *hv = record_over(P, COMPRESSED, dc);
        hv->x = x.data();
        hv->lambda = lambda.data();
        EXPECT_LE(holvik_KKTerror(nullptr, nullptr, nullptr, hv), 1e-12)
            << "seed " << seed;
        holvik_terminate(&hv);
    }
}

/* Random (x, lambda): the three measures agree with the dense residual. */
TEST(HolvikKKT, AgreesWithDenseResidual)
{
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int rep = 0; rep < 20; rep++) {
        Problem P = random_problem(6, 9, 0.4, 100 + rep);
        feasible_sides(P, 0.1 * rep);
        bool have_bl = rep % 4 != 1, have_bu = rep % 4 != 2;
        std::vector<double> x(P.n), lambda(P.m);
        for (auto &v : x) v = u(gen);
        /* a multiplier never points at an infinite side */
        for (KVRint i = 0; i < P.m; i++) {
            double t = u(gen);
            if (i % 3 == 1) t = -std::fabs(t); /* no lower side */
            if (i % 3 == 2) t = std::fabs(t);  /* no upper side */
            lambda[i] = (i + rep) % 4 == 0 ? 0.0 : t;
        }
        std::vector<double> dc;
        HVdata *hv = record_over(P, COMPRESSED, dc);
        hv->bl = have_bl ? P.bl.data() : nullptr;
        hv->bu = have_bu ? P.bu.data() : nullptr;
        hv->x = x.data();
        hv->lambda = lambda.data();
        double errg, errx, absAx;
        double e = holvik_KKTerror(&errg, &errx, &absAx, hv);
        Residual r = dense_residual(P, x, lambda, have_bl, have_bu);
        EXPECT_NEAR(errg, r.eg, 1e-13 * std::max(1.0, r.eg)) << rep;
        EXPECT_NEAR(errx, r.ex, 1e-13 * std::max(1.0, r.ex)) << rep;
        EXPECT_NEAR(absAx, r.R, 1e-13 * std::max(1.0, r.R)) << rep;
        EXPECT_EQ(e, std::max(errg, errx));
        holvik_terminate(&hv);
    }
}

/* A row above bu with lambda_i = 0: its error is the excess p_i - bu_i. */
TEST(HolvikKKT, ViolatedRowWithZeroMultiplier)
{
    Problem P = random_problem(2, 4, 1.0, 120);
    P.lo.clear();
    P.hi.clear();
    std::vector<double> x = P.y, lambda = {0.0, 0.0};
    std::vector<double> ax = P.times(x);
    P.bl = {-INF, -INF};
    P.bu = {ax[0] - 0.25, ax[1] + 1};
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->x = x.data();
    hv->lambda = lambda.data();
    double errg, absAx;
    holvik_KKTerror(&errg, nullptr, &absAx, hv);
    EXPECT_NEAR(errg * absAx, 0.25, 1e-14);
    double r0 = 0;
    for (KVRint j = 0; j < P.n; j++) r0 += std::fabs(P.a(0, j) * x[j]);
    EXPECT_NEAR(absAx, r0, 1e-14 * r0);
    holvik_terminate(&hv);
}

/* A NaN multiplier never looks like a solution. */
TEST(HolvikKKT, NaNIsNoSolution)
{
    Problem P = random_problem(3, 5, 0.6, 130);
    feasible_sides(P, 0.5);
    std::vector<double> x = clamp(P, P.y), lambda = {0.0, 0.0, 0.0};
    lambda[1] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->x = x.data();
    hv->lambda = lambda.data();
    double e = holvik_KKTerror(nullptr, nullptr, nullptr, hv);
    EXPECT_FALSE(e <= 1e-6) << e;
    holvik_terminate(&hv);
}

/* Out of memory is no zero error. */
TEST(HolvikKKT, OutOfMemoryIsNotSuccess)
{
    Problem P = random_problem(3, 5, 0.6, 140);
    std::vector<double> x = P.y, lambda = {0, 0, 0};
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->x = x.data();
    hv->lambda = lambda.data();
    kvr_test_reset();
    kvr_test_fail_at(1);
    double errg = 0;
    double e = 0;
    std::string out = captured([&] { e = holvik_KKTerror(&errg, nullptr, nullptr, hv); });
    kvr_test_reset();
    EXPECT_EQ(out, "not enough memory in holvik_KKTerror\n");
    EXPECT_EQ(e, INF);
    EXPECT_EQ(errg, INF);
    holvik_terminate(&hv);
}

/* With singletons: each row reads bl_i = A_i x - sum of its singletons; a
 * singleton sits at singlo when lambda_i exceeds its cost, at singhi when
 * below, free in between. */
TEST(HolvikKKT, SingletonRows)
{
    Problem P = random_problem(2, 3, 1.0, 150);
    P.lo.clear();
    P.hi.clear();
    std::vector<double> x(P.n + 3), lambda = {0.5, -0.2};
    for (KVRint j = 0; j < P.n; j++) x[j] = P.y[j] + P.a(0, j) * 0.5 - P.a(1, j) * 0.2;
    /* row 0: singletons 0 (cost 0.1 < 0.5: at singlo) and 1 (cost 0.5:
     * free); row 1: singleton 2 (cost 0: above -0.2, at singhi) */
    std::vector<KVRint> rs = {0, 2, 3};
    std::vector<double> sc = {0.1, 0.5, 0.0}, sl = {-1, -2, -3}, sh = {1, 2, 3};
    std::vector<double> ax = P.times(std::vector<double>(x.begin(), x.begin() + P.n));
    x[P.n + 0] = -1;
    x[P.n + 1] = 0.75;
    x[P.n + 2] = 3;
    /* rows exact: bl_0 = ax_0 - (-1) - 0.75 ; bl_1 = ax_1 - 3 */
    P.bl = {ax[0] + 1 - 0.75, ax[1] - 3};
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->bu = nullptr;
    hv->nsing = 3;
    hv->row_sing = rs.data();
    hv->singc = sc.data();
    hv->singlo = sl.data();
    hv->singhi = sh.data();
    hv->x = x.data();
    hv->lambda = lambda.data();
    EXPECT_LE(holvik_KKTerror(nullptr, nullptr, nullptr, hv), 1e-15);
    /* the free singleton makes up 0.75 of row 0: inside [0.5, 1] the row is
     * exact, with the range ending at 0.6 it is short by 0.15 */
    sl[1] = 0.5;
    sh[1] = 1.0;
    double errg, R;
    EXPECT_LE(holvik_KKTerror(&errg, nullptr, &R, hv), 1e-15);
    EXPECT_LE(errg, 1e-15);
    sh[1] = 0.6;
    holvik_KKTerror(&errg, nullptr, &R, hv);
    EXPECT_NEAR(errg * R, 0.15, 1e-12);
    sl[1] = -2;
    sh[1] = 2;
    /* the fixed singleton off its bound is a primal error */
    x[P.n + 0] = -0.5;
    double errx;
    holvik_KKTerror(nullptr, &errx, nullptr, hv);
    double nx = 0;
    for (double v : x) nx += std::fabs(v);
    EXPECT_NEAR(errx, 0.5 / nx, 1e-15);
    holvik_terminate(&hv);
}
