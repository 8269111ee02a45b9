/* ========================================================================== */
/* check_equilib.cpp: equilib's callbacks, and its run against a reference.  */
/* ========================================================================== */
/*
 * The reference minimizes the free energy by Newton's method on the KKT
 * system of the equalities, from a strictly positive feasible point; the
 * lower bounds 1e-6 are inactive at its answer, so it is the problem's
 * unique minimizer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "demo_check_util.h"
#include "tevra_proj_util.h"

/* The program's callbacks, with its main under another name. */
#define main equilib_main
#include "equilib.cpp"
#undef main

namespace {

using demo_check::solution_of;
using demo_check::value_after;

const int N = 10, M = 3;
const double Eq[M][N] = {{1, 2, 2, 0, 0, 1, 0, 0, 0, 1},
                         {0, 0, 0, 1, 2, 1, 1, 0, 0, 0},
                         {0, 0, 1, 0, 0, 0, 1, 1, 2, 1}};
const double Side[M] = {2, 1, 1};
const double Energy[N] = {-6.089, -17.164, -34.054, -5.914,  -24.721,
                          -14.986, -24.1,  -10.708, -26.662, -22.179};

/* f = c'x + sum x_i ln x_i - s ln s, written apart from the program's. */
double energy(const std::vector<double> &x)
{
    double s = 0, f = 0;
    for (int i = 0; i < N; i++) {
        s += x[i];
        f += Energy[i] * x[i] + x[i] * std::log(x[i]);
    }
    return f - s * std::log(s);
}

std::vector<double> energy_grad(const std::vector<double> &x)
{
    double s = 0;
    for (double v : x) s += v;
    std::vector<double> g(N);
    for (int i = 0; i < N; i++) g[i] = Energy[i] + std::log(x[i]) - std::log(s);
    return g;
}

double max_row_error(const std::vector<double> &x)
{
    double e = 0;
    for (int r = 0; r < M; r++) {
        double t = -Side[r];
        for (int i = 0; i < N; i++) t += Eq[r][i] * x[i];
        e = std::max(e, std::fabs(t));
    }
    return e;
}

/* Newton's method on  H dx + A'lambda = -g,  A dx = b - Ax  with
 * H = diag(1/x) - 11'/s, backtracking to stay positive and to decrease f. */
struct Reference {
    std::vector<double> x, lambda;
    double kkt = std::numeric_limits<double>::infinity(); /* || g + A'lambda ||_inf at x */
};

Reference newton_reference()
{
    Reference ref;
    /* 0.1 everywhere, then the species that enter one row only
     * (x_1, x_4, x_8) take up that row's remainder. */
    std::vector<double> x = {1.4, 0.1, 0.1, 0.6, 0.1, 0.1, 0.1, 0.5, 0.1, 0.1};
    std::vector<double> lambda(M, 0.0);
    const int K = N + M;
    for (int it = 0; it < 100; it++) {
        std::vector<double> g = energy_grad(x);
        double s = 0;
        for (double v : x) s += v;
        std::vector<double> Kmat(K * K, 0.0), rhs(K, 0.0);
        for (int i = 0; i < N; i++) {
            for (int j = 0; j < N; j++) Kmat[i * K + j] = (i == j ? 1 / x[i] : 0) - 1 / s;
            for (int r = 0; r < M; r++) {
                Kmat[i * K + N + r] = Eq[r][i];
                Kmat[(N + r) * K + i] = Eq[r][i];
            }
            rhs[i] = -g[i];
        }
        for (int r = 0; r < M; r++) {
            rhs[N + r] = Side[r];
            for (int i = 0; i < N; i++) rhs[N + r] -= Eq[r][i] * x[i];
        }
        if (!projtest::dense_solve(Kmat, rhs, K)) break;
        double dmax = 0, slope = 0;
        for (int i = 0; i < N; i++) {
            dmax = std::max(dmax, std::fabs(rhs[i]));
            slope += g[i] * rhs[i];
        }
        for (int r = 0; r < M; r++) lambda[r] = rhs[N + r];
        if (dmax <= 1e-15) break;
        double t = 1, f0 = energy(x);
        std::vector<double> xt(N);
        for (int tries = 0; tries < 60; tries++, t *= 0.5) {
            bool positive = true;
            for (int i = 0; i < N; i++) {
                xt[i] = x[i] + t * rhs[i];
                positive = positive && xt[i] > 0;
            }
            if (positive && energy(xt) <= f0 + 1e-4 * t * slope + 1e-15 * std::fabs(f0))
                break;
        }
        x = xt;
    }
    std::vector<double> g = energy_grad(x);
    ref.kkt = 0;
    for (int i = 0; i < N; i++) {
        double t = g[i];
        for (int r = 0; r < M; r++) t += Eq[r][i] * lambda[r];
        ref.kkt = std::max(ref.kkt, std::fabs(t));
    }
    ref.x = x;
    ref.lambda = lambda;
    return ref;
}

/* ------------------------------------------------------------ callbacks */

TEST(EquilibCallbacks, EqualEntriesGiveClosedForm)
{
    /* With every x_i = t, s = 10 t: g_i = c_i - ln 10 and
     * f = t (sum c_i - 10 ln 10), whatever t is. */
    double sumc = 0;
    for (double v : Energy) sumc += v;
    for (double t : {1e-6, 0.1, 3.0, 250.0}) {
        double x[N], g[N], f;
        for (double &v : x) v = t;
        grad(g, x, N);
        value(&f, x, N);
        for (int i = 0; i < N; i++)
            EXPECT_NEAR(g[i], Energy[i] - std::log(10.0), 1e-12) << "t " << t << " i " << i;
        EXPECT_NEAR(f, t * (sumc - 10 * std::log(10.0)), 1e-12 * t * std::fabs(sumc))
            << "t " << t;
    }
}

TEST(EquilibCallbacks, AgreeWithEachOtherAndWithDifferences)
{
    const double x0[N] = {0.04, 0.15, 0.78, 0.0014, 0.49, 7e-4, 0.027, 0.018, 0.037, 0.097};
    double x[N], g[N], g2[N], f, f2;
    std::copy(x0, x0 + N, x);
    value(&f, x, N);
    grad(g, x, N);
    valgrad(&f2, g2, x, N);
    EXPECT_NEAR(f2, f, 1e-14 * std::fabs(f));
    for (int i = 0; i < N; i++) EXPECT_EQ(g2[i], g[i]) << i;

    std::vector<double> xv(x0, x0 + N);
    EXPECT_NEAR(f, energy(xv), 1e-13 * std::fabs(f));
    for (int i = 0; i < N; i++) {
        /* Central difference with a step relative to x_i. */
        double h = 1e-5 * x0[i], fp, fm;
        x[i] = x0[i] + h;
        value(&fp, x, N);
        x[i] = x0[i] - h;
        value(&fm, x, N);
        x[i] = x0[i];
        EXPECT_NEAR(g[i], (fp - fm) / (2 * h), 1e-6 * (1 + std::fabs(g[i]))) << i;
    }
}

/* ------------------------------------------------------------ the reference */

/* The reference is a KKT point of the equalities with every x_i well above
 * its bound 1e-6, so (f convex, strictly so on the null space of A) the
 * problem's unique minimizer. */
void check_reference(const Reference &ref)
{
    EXPECT_LE(ref.kkt, 1e-12);
    EXPECT_LE(max_row_error(ref.x), 1e-14);
    EXPECT_GT(*std::min_element(ref.x.begin(), ref.x.end()), 1e-5)
        << "the bounds must be inactive at the reference";
}

TEST(EquilibReference, NewtonEndsAtAKKTPointInsideTheBounds)
{
    check_reference(newton_reference());
}

/* ------------------------------------------------------------ the run */

TEST(EquilibRun, MatchesNewtonSolutionOfTheKKTSystem)
{
    Reference ref = newton_reference();
    check_reference(ref);
    ASSERT_FALSE(::testing::Test::HasFailure());

    std::string prog = EQUILIB_PROGRAM;
    demo_check::ProgramRun run = demo_check::run_in(prog, prog.substr(0, prog.rfind('/')));
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_NE(run.out.find("TEVRA success:"), std::string::npos) << run.out;

    std::vector<double> x = solution_of(run.out);
    ASSERT_EQ(x.size(), (size_t)N) << run.out;
    EXPECT_LE(max_row_error(x), 1e-9);
    for (int i = 0; i < N; i++) EXPECT_GE(x[i], 1e-6) << i;

    /* The objective the solver reports is the value at the printed x. */
    double f = value_after(run.out, "Final f in TEVRA");
    double fref = energy(ref.x);
    EXPECT_NEAR(f, energy(x), 1e-10 * std::fabs(f));
    EXPECT_NEAR(value_after(run.out, "Final objective value"), f, 1e-7 * std::fabs(f));
    EXPECT_NEAR(f, fref, 1e-9 * std::fabs(fref));
    /* x within ten times the solver's tolerance (grad_tol 1e-6). */
    for (int i = 0; i < N; i++) EXPECT_NEAR(x[i], ref.x[i], 1e-5) << i;

    EXPECT_EQ(value_after(run.out, "Number of variables"), N);
    EXPECT_EQ(value_after(run.out, "Number of linear constraints"), M);
}

} // namespace
