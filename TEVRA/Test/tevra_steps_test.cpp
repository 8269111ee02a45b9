/* Gradient projection taken step by step on a run prepared by the test:
 * the error estimates of the projected step against the exact projected
 * gradient, the stagnation rule over the entries of the phase, the rule for
 * ascent directions after an active-set phase (status 28, the projection
 * solver's start guess), the quadratic's step along an ascent direction,
 * the solution handed back after convergence without an order array, and
 * the null-space projection against a dense computation. */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "tevra_phase_util.h"
#include "tevra_run_util.h"

namespace {

using namespace phasetest;
using projtest::random_poly;

std::function<double(const double *, KVRint)> s_value;
std::function<void(double *, const double *, KVRint)> s_grad;
void sv(double *f, double *x, KVRint n) { *f = s_value(x, n); }
void sg(double *g, double *x, KVRint n) { s_grad(g, x, n); }

/* A problem in a handle: the polyhedron P, the objective by callbacks. */
struct Prob {
    Poly P;
    std::vector<double> x, lam;
    Handle h;
    Prob(const Poly &Q, const std::vector<double> &x0, int gradprojonly) : P(Q), x(x0), lam(Q.m)
    {
        TEVRAdata *D = h.D;
        fill_problem(D, P, x, lam);
        D->value = sv;
        D->grad = sg;
        h.parm()->GradProjOnly = gradprojonly;
        h.parm()->PrintStatus = FALSE;
    }
};

Poly box(const std::vector<double> &lo, const std::vector<double> &hi)
{
    Poly P;
    P.n = (KVRint)lo.size();
    P.lo = lo;
    P.hi = hi;
    P.pack();
    return P;
}

/* f = 0.5 sum w_j (x_j - t_j)^2. */
void set_separable(const std::vector<double> &w, const std::vector<double> &t)
{
    s_value = [w, t](const double *x, KVRint n) {
        double f = 0;
        for (KVRint j = 0; j < n; j++) f += 0.5 * w[j] * (x[j] - t[j]) * (x[j] - t[j]);
        return f;
    };
    s_grad = [w, t](double *g, const double *x, KVRint n) {
        for (KVRint j = 0; j < n; j++) g[j] = w[j] * (x[j] - t[j]);
    };
}

/* The run of the problem in Pr prepared and started, at the location of
 * gradient projection (so that a test can take single steps). */
void started(StepRun &S, Prob &Pr, int cls)
{
    ASSERT_EQ(S.prepare(Pr.h.D, cls), 0);
    ASSERT_EQ(S.start(), -1);
    S.Com.location = TEVRA_GRAD_PROJ;
}

/* One more entry into gradient projection of at most k iterations, as a
 * phase that has not compressed anything would enter it. */
int enter(StepRun &S, int k)
{
    S.Com.location = TEVRA_START;
    S.Com.tevraparm->gpmaxit = S.Com.tevrastat->gpit + k;
    return tevra_grad_proj(&S.Com);
}

/* With bounds only, every projected step's global error is exactly the
 * unit projected gradient ||P(x - g) - x||, whatever the step s, and the
 * local error is the largest gradient entry over the strictly free
 * variables; the clamp itself is d = P(x - s g) - x. */
TEST(TevraGradProjSteps, BoundsOnlyErrorsAreExact)
{
    set_separable({1, 2, 3, 4, 5}, {-3, 0.5, 3, 0.2, 9});
    Prob Pr(box({-1, -1, 0, -INF, 0}, {1, 1, 2, 1, INF}), {0.9, -1, 0, 0, 0}, TRUE);
    StepRun S;
    started(S, Pr, TEVRA_BNC);
    if (HasFatalFailure()) return;
    TEVRAcom &C = S.Com;
    const Poly &P = Pr.P;
    for (double s : {0.01, 0.3, 1.0, 7.0}) {
        ASSERT_EQ(tevra_gradproj_step(s, &C), -1);
        double Egp = 0, e = 0;
        for (KVRint j = 0; j < P.n; j++) {
            const double p1 = std::min(std::max(C.x[j] - C.g[j], P.lo[j]), P.hi[j]);
            Egp = std::max(Egp, std::fabs(p1 - C.x[j]));
            const double ps = std::min(std::max(C.x[j] - s * C.g[j], P.lo[j]), P.hi[j]);
            EXPECT_EQ(C.d[j], ps - C.x[j]) << "s " << s;
            if (P.lo[j] < C.x[j] && C.x[j] < P.hi[j]) e = std::max(e, std::fabs(C.g[j]));
        }
        EXPECT_DOUBLE_EQ(C.Egp, Egp) << "s " << s;
        EXPECT_DOUBLE_EQ(C.e, e) << "s " << s;
    }
}

/* Through the projection solver (and the knapsack solver) the error after
 * a step of exactly 1 on the whole problem is max |d|; a step shorter
 * than 1 gives the estimate max |d| / s, which replaces Egp only when it
 * is smaller, so that Egp never grows. */
TEST(TevraGradProjSteps, ProjectedStepErrorNeverGrows)
{
    for (KVRint m : {1, 3}) {
        Poly P = random_poly(m, 6, 0.8, 0, 51, 2.0);
        set_separable({1, 1, 2, 2, 3, 3}, {5, -5, 5, -5, 5, -5});
        Prob Pr(P, std::vector<double>(6, 0.0), TRUE);
        StepRun S;
        started(S, Pr, TEVRA_NL);
        if (HasFatalFailure()) return;
        TEVRAcom &C = S.Com;
        ASSERT_EQ(tevra_gradproj_step(1.0, &C), -1);
        const double dmax = tevra_sup_norm(C.d, C.nf);
        EXPECT_EQ(C.Egp, dmax) << "m " << m;
        EXPECT_DOUBLE_EQ(C.testtol, std::max(C.switchfactor * dmax, C.grad_tol));
        C.Egp = 1e-9;
        ASSERT_EQ(tevra_gradproj_step(0.5, &C), -1);
        EXPECT_EQ(C.Egp, 1e-9) << "a short step never raises Egp";
        C.Egp = 1e9;
        ASSERT_EQ(tevra_gradproj_step(0.5, &C), -1);
        EXPECT_DOUBLE_EQ(C.Egp, tevra_sup_norm(C.d, C.nf) / 0.5);
        EXPECT_EQ(C.actual_step, 0.5);
        EXPECT_EQ(C.lambda_scale, 0.5);
    }
}

/* The stagnation rule counts the entries of the phase whose first
 * iteration improves neither the error estimate nor the cost: entries that
 * move x towards the minimizer reset the count; once x sits at it (where
 * the error is 0 but the tolerance is negative, so the phase never
 * converges) the maxstagnate-th entry without improvement ends with 1. */
TEST(TevraGradProjSteps, StagnationOverEntries)
{
    s_value = [](const double *x, KVRint) { return -x[0]; };
    s_grad = [](double *g, const double *, KVRint) { g[0] = -1; };
    Prob Pr(box({0}, {10}), {0}, TRUE);
    Pr.h.parm()->maxstagnate = 3;
    Pr.h.parm()->bbk = 1.0; /* steps of 1 */
    StepRun S;
    ASSERT_EQ(S.prepare(Pr.h.D, TEVRA_BNC), 0);
    ASSERT_EQ(S.start(), -1);
    S.Com.grad_tol = -1.0;
    std::vector<int> statuses;
    int at_min = -1;
    for (int k = 0; k < 30; k++) {
        const int s = enter(S, 1);
        statuses.push_back(s);
        if (at_min < 0 && S.Com.x[0] == 10.0) at_min = k;
        if (s != TEVRA_GP_MAXIT) break;
    }
    ASSERT_GE(at_min, 5) << "x moves by at most the step per entry";
    EXPECT_EQ(statuses.back(), TEVRA_STAGNATES);
    /* entry at_min + 1 is the first to start at the minimizer (its error
     * and cost improve); the three after it improve nothing */
    EXPECT_EQ((int)statuses.size(), at_min + 1 + 1 + 3);
    EXPECT_EQ(S.Com.E, 0.0);
}

/* After an active-set phase (flagAG) an ascent direction counts as a bad
 * direction: the iterate goes back onto the polyhedron and the step is
 * taken again; at nbad_flip_start_guess bad directions the projection
 * solver's start guess becomes 0; at max_bad_dir the phase ends with 28.
 * The ascent direction is made by moving x off the polyhedron against the
 * gradient. */
TEST(TevraGradProjSteps, BadDirectionsAfterAnActiveSetPhase)
{
    for (int maxbad : {1, 5}) {
        Poly P = random_poly(3, 6, 0.8, 0, 61, 2.0);
        set_separable({1, 2, 1, 2, 1, 2}, {3, -3, 3, -3, 3, -3});
        Prob Pr(P, std::vector<double>(6, 0.0), TRUE);
        Pr.h.parm()->max_bad_dir = maxbad;
        Pr.h.parm()->nbad_flip_start_guess = 1;
        StepRun S;
        ASSERT_EQ(S.prepare(Pr.h.D, TEVRA_NL), 0);
        ASSERT_EQ(S.start(), -1);
        TEVRAcom &C = S.Com;
        ASSERT_EQ(enter(S, 1), TEVRA_GP_MAXIT);
        /* x off the polyhedron, against the gradient */
        const double gn = tevra_sup_norm(C.g, C.nf);
        for (KVRint j = 0; j < C.nf; j++) C.x[j] -= 0.5 * C.g[j] / gn;
        tevra_evaluate_x(C.x, C.x, C.g, C.f, C.ncol, C.colperm, &C);
        C.flagAG = 1;
        const int status = enter(S, 1);
        EXPECT_EQ(C.tevrastat->nbad_dir, 1);
        EXPECT_EQ(C.holvikparm->start_guess, 0);
        if (maxbad == 1) {
            EXPECT_EQ(status, TEVRA_MAX_BAD_DIR);
            continue;
        }
        EXPECT_EQ(status, TEVRA_GP_MAXIT);
        /* the iterate is on the polyhedron again: rows by the kept sides */
        std::vector<double> r(C.nrow, 0.0);
        for (KVRint j = 0; j < C.ncol; j++)
            for (KVRint p = C.Ap[j]; p < C.Ap[j + 1]; p++) r[C.Ai[p]] += C.Ax[p] * C.x[j];
        HVprob *Prob = S.prob();
        KVRint k = 1;
        for (KVRint i = 0; i < C.nrow; i++) {
            if (k <= C.ni && Prob->ineq_row[k] == i) {
                EXPECT_GE(r[i], C.bl[k] - 1e-8);
                EXPECT_LE(r[i], C.bu[k] + 1e-8);
                k++;
            } else {
                EXPECT_NEAR(r[i], C.b[i], 1e-8);
            }
        }
    }
}

/* The quadratic's line search along an ascent direction (from a point
 * beyond its upper bound, where the clamp points back while the gradient
 * points further out): the exact step -h/d'Qd would be negative and take
 * x further out; the step is 0 instead and x stays. */
TEST(TevraGradProjSteps, QuadraticNeverStepsBackwards)
{
    Prob Pr(box({-1}, {1}), {0}, TRUE);
    KVRint Hp[] = {0, 1}, Hi[] = {0};
    double Hx[] = {2.0}, c[] = {-10.1}; /* f = x^2 - 10.1 x, g(5) = -0.1 */
    TEVRAdata *D = Pr.h.D;
    D->Hp = Hp;
    D->Hi = Hi;
    D->Hx = Hx;
    D->c = c;
    D->value = nullptr;
    D->grad = nullptr;
    StepRun S;
    ASSERT_EQ(S.prepare(D, TEVRA_QP), 0);
    ASSERT_EQ(S.start(), -1);
    TEVRAcom &C = S.Com;
    C.x[0] = 5.0;
    C.g[0] = C.gtot[0] = 2 * 5.0 - 10.1;
    C.f = 25.0 - 50.5;
    ASSERT_EQ(enter(S, 1), TEVRA_GP_MAXIT);
    EXPECT_GT(C.gtd, 0.0) << "the fixture's direction is an ascent direction";
    EXPECT_EQ(C.x[0], 5.0);
}

/* With the active-set phases the run keeps a user copy of x (the bounds
 * need the free-variable order) although gradient projection evaluates
 * without an order array; a run that converges inside gradient projection
 * hands back the point it converged at: f = -100 x on [0, 1] from 0 gives
 * x = 1. */
TEST(TevraGradProjSteps, ConvergedPointWithoutAnOrderArray)
{
    s_value = [](const double *x, KVRint) { return -100 * x[0]; };
    s_grad = [](double *g, const double *, KVRint) { g[0] = -100; };
    Prob Pr(box({0}, {1}), {0}, FALSE);
    StepRun S;
    ASSERT_EQ(S.prepare(Pr.h.D, TEVRA_BNC), 0);
    ASSERT_EQ(S.Com.need_userx, TRUE);
    ASSERT_EQ(S.Com.order_with_colperm, FALSE);
    ASSERT_EQ(S.start(), -1);
    ASSERT_EQ(tevra_grad_proj(&S.Com), 0);
    S.end(0, false);
    EXPECT_EQ(Pr.x[0], 1.0);
}

/* The null-space projection of the gradient in gradient projection, with
 * rows in the projection solver: e and the multipliers of the active rows
 * equal the dense projection onto the null space of the active rows over
 * the free columns, G = g_F - A_F' (A_F A_F')^-1 A_F g_F; with the knapsack
 * row, the closed form over the free variables. */
TEST(TevraGradProjSteps, NullSpaceProjectionAgainstDense)
{
    {
        Poly P = random_poly(4, 8, 0.7, 0, 71, 3.0);
        set_separable({1, 2, 3, 1, 2, 3, 1, 2}, {0.3, -0.3, 0.3, -0.3, 0.3, -0.3, 0.3, -0.3});
        Prob Pr(P, std::vector<double>(8, 0.0), FALSE);
        StepRun S;
        started(S, Pr, TEVRA_NL);
        if (HasFatalFailure()) return;
        TEVRAcom &C = S.Com;
        ASSERT_EQ(tevra_gradproj_step(1.0, &C), -1);
        HVwork *W = S.work();
        const KVRint m = C.nrow, n = C.ncol;
        std::vector<KVRint> rows, F;
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) rows.push_back(i);
        for (KVRint j = 0; j < n; j++)
            if (W->ib[j] == 0) F.push_back(j);
        ASSERT_GE(rows.size(), 1u) << "the fixture has active rows";
        ASSERT_GT(F.size(), rows.size());
        const int k = (int)rows.size();
        std::vector<double> Ad((size_t)m * n, 0.0);
        for (KVRint j = 0; j < n; j++)
            for (KVRint p = C.Ap[j]; p < C.Ap[j + 1]; p++) Ad[(size_t)C.Ai[p] * n + j] += C.Ax[p];
        std::vector<double> M((size_t)k * k, 0.0), r(k, 0.0);
        for (int a = 0; a < k; a++) {
            for (KVRint j : F) r[a] += Ad[(size_t)rows[a] * n + j] * C.g[j];
            for (int b = 0; b < k; b++)
                for (KVRint j : F) M[(size_t)a * k + b] += Ad[(size_t)rows[a] * n + j] * Ad[(size_t)rows[b] * n + j];
        }
        ASSERT_TRUE(projtest::dense_solve(M, r, k));
        double e = 0;
        for (KVRint j : F) {
            double t = C.g[j];
            for (int a = 0; a < k; a++) t -= Ad[(size_t)rows[a] * n + j] * r[a];
            e = std::max(e, std::fabs(t));
        }
        C.testtol = 1e-14;
        tevra_null_project(nullptr, C.g, nullptr, 1, &C);
        EXPECT_NEAR(C.e, e, 1e-9 * (1 + e));
        for (int a = 0; a < k; a++) EXPECT_NEAR(C.lambda[rows[a]], r[a], 1e-8 * (1 + std::fabs(r[a])));
        EXPECT_EQ(C.lambda_scale, 1.0);
        /* the active-row list is as it was */
        std::vector<KVRint> again;
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) again.push_back(i);
        EXPECT_EQ(again, rows);
        EXPECT_EQ(W->RLinkDn[W->RLinkUp[m]], m);
    }
    {
        Poly P = box({0, 0, 0, 0}, {1, 1, 1, 1});
        P.m = 1;
        P.A = {1, 2, -1, 3};
        P.bl = {-5};
        P.bu = {5};
        P.pack();
        set_separable({1, 1, 1, 1}, {0, 0, 0, 0});
        Prob Pr(P, {0.5, 0.5, 0.5, 0.5}, FALSE);
        StepRun S;
        started(S, Pr, TEVRA_NL);
        if (HasFatalFailure()) return;
        TEVRAcom &C = S.Com;
        const double x[4] = {0.0, 0.3, 1.0, 0.6}, g[4] = {2.0, -1.0, 0.5, 4.0};
        for (int j = 0; j < 4; j++) {
            C.x[j] = x[j];
            C.g[j] = g[j];
        }
        C.lbt_constraint = -1; /* active at its lower side */
        tevra_null_project(nullptr, C.g, nullptr, 1, &C);
        const double s = (-1.0 * 2.0 + 4.0 * 3.0) / (4.0 + 9.0); /* free: 1 and 3 */
        EXPECT_DOUBLE_EQ(C.lbt_lambda, s);
        EXPECT_DOUBLE_EQ(C.e, std::max(std::fabs(-1.0 - 2 * s), std::fabs(4.0 - 3 * s)));
        C.lbt_constraint = 0;
        tevra_null_project(nullptr, C.g, nullptr, 1, &C);
        EXPECT_EQ(C.e, 4.0) << "inactive: the largest free entry";
    }
}

} // namespace
