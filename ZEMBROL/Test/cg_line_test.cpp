/* cg_line_test.cpp: the line-search machinery on one-dimensional functions:
 * cg_cubic against exact cubic minimizers, cg_evaluate's retries and counts,
 * cg_Wolfe, and the accepted steps of cg_line and cg_contract checked against
 * the Wolfe conditions computed here. */
#include "zembrol.h"
#include "cg_iterate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

/* ---------------------------------------------------------------- cg_cubic */

TEST(CgCubic, MatchesTheExactMinimizerOfRandomCubics)
{
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> U(-2.0, 2.0);
    int checked = 0;
    for (int k = 0; k < 2000 && checked < 300; k++) {
        double c1 = U(gen), c2 = U(gen), c3 = U(gen);
        double disc = c2 * c2 - 3.0 * c1 * c3;
        if (!(disc > 1e-3) || std::fabs(c3) < 1e-2) continue;
        /* Local minimizer: p'(t) = 0 with p''(t) = 2 c2 + 6 c3 t > 0. */
        double tmin = (-c2 + std::sqrt(disc)) / (3.0 * c3);
        auto p = [&](double t) { return 1.0 + c1 * t + c2 * t * t + c3 * t * t * t; };
        auto dp = [&](double t) { return c1 + 2 * c2 * t + 3 * c3 * t * t; };
        double a = tmin - 0.1 - std::fabs(U(gen)), b = tmin + 0.1 + std::fabs(U(gen));
        if (std::fabs(U(gen)) > 1.0) std::swap(a, b);
        double t = cg_cubic(a, p(a), dp(a), b, p(b), dp(b));
        EXPECT_NEAR(t, tmin, 1e-9 * (1.0 + std::fabs(a) + std::fabs(b)));
        checked++;
    }
    EXPECT_GE(checked, 300);
}

TEST(CgCubic, DegenerateCases)
{
    EXPECT_EQ(cg_cubic(1.5, 2.0, -1.0, 1.5, 3.0, 1.0), 1.5);
    /* No real critical point (v^2 < da db): the secant of the slopes. */
    double a = 0, b = 1, fa = 0, fb = -1.0, da = -1, db = -2;
    double v = da + db - 3 * (fb - fa) / (b - a);
    ASSERT_LT(v * v - da * db, 0.0);
    EXPECT_DOUBLE_EQ(cg_cubic(a, fa, da, b, fb, db), a - (a - b) * da / (da - db));
    /* ... with equal slopes: -1. */
    EXPECT_EQ(cg_cubic(0.0, 0.0, -1.0, 1.0, -2.0 / 3.0, -1.0), -1.0);
    /* d1 = d2 = 0: zero slopes and values. */
    EXPECT_EQ(cg_cubic(0.0, 0.0, 0.0, 1.0, 0.0, 0.0), -1.0);
}

/* --------------------------------------------------------- a 1-D record */

using Phi = double (*)(double x, double *g);
Phi phi_fn;
long n_value, n_grad;
void v1(double *f, double *x, KVRint) { n_value++, *f = phi_fn(x[0], nullptr); }
void g1(double *g, double *x, KVRint)
{
    n_grad++;
    phi_fn(x[0], g);
}

struct Line {
    CGdata *D;
    CGcom com;
    double x[1], d[1], g[1], xnew[1], gnew[1];
    explicit Line(Phi fn, double x0, int approx, double first)
    {
        phi_fn = fn;
        n_value = n_grad = 0;
        D = cg_setup();
        D->Parm->PrintStatus = 0;
        CGcom &c = com;
        std::memset(&c, 0, sizeof c);
        c.cgdata = D;
        c.Parm = D->Parm;
        c.Stat = D->Stat;
        D->Stat->nfunc = D->Stat->ngrad = 0;
        c.n = 1;
        c.x = x;
        c.d = d;
        c.g = g;
        c.xnew = xnew;
        c.gnew = gnew;
        c.value = v1;
        c.grad = g1;
        x[0] = x0;
        double f0 = fn(x0, g);
        d[0] = -g[0];
        c.f0 = f0;
        c.df0 = g[0] * d[0];
        c.maxstep = Inf;
        c.approxstep = approx;
        c.PertRule = 1;
        c.pert_eps = D->Parm->pert_eps;
        c.fpert = f0 + c.pert_eps * std::fabs(f0);
        c.wolfe_hi = D->Parm->cgdelta * c.df0;
        c.wolfe_lo = D->Parm->cgsigma * c.df0;
        c.awolfe_hi = (2 * D->Parm->cgdelta - 1) * c.df0;
        c.alpha = first;
        c.f_at = c.df_at = -1;
        c.UseCubic = 1;
        c.f = Inf;
    }
    ~Line() { cg_terminate(&D); }
    /* Search along d = +1 instead of -g. */
    void forward()
    {
        d[0] = 1.0;
        com.df0 = g[0];
        com.wolfe_hi = D->Parm->cgdelta * com.df0;
        com.wolfe_lo = D->Parm->cgsigma * com.df0;
        com.awolfe_hi = (2 * D->Parm->cgdelta - 1) * com.df0;
    }
    /* The accepted step: point, value, slope and gradient belong to it. */
    void expect_consistent()
    {
        double a = com.alpha;
        EXPECT_EQ(xnew[0], x[0] + a * d[0]);
        double gg;
        double f = phi_fn(xnew[0], &gg);
        EXPECT_EQ(com.f, f);
        EXPECT_EQ(gnew[0], gg);
        EXPECT_EQ(com.df, gg * d[0]);
    }
    /* Wolfe (or approximate Wolfe) conditions, from the function itself. */
    bool wolfe_holds(bool approx)
    {
        double a = com.alpha, gg;
        double f = phi_fn(x[0] + a * d[0], &gg), dphi = gg * d[0];
        double f0 = com.f0, df0 = com.df0, delta = D->Parm->cgdelta, sigma = D->Parm->cgsigma;
        if (!(dphi >= sigma * df0)) return false;
        if (f - f0 <= delta * a * df0) return true;
        return approx && f <= com.fpert && dphi <= (2 * delta - 1) * df0;
    }
};

double quartic(double x, double *g)
{
    if (g) *g = 4 * (x - 3) * (x - 3) * (x - 3) + 2 * (x - 3);
    return (x - 3) * (x - 3) * (x - 3) * (x - 3) + (x - 3) * (x - 3);
}
double rosen1(double x, double *g) /* a 1-D section of a steep valley */
{
    double t = 10 * (x * x - 1);
    if (g) *g = 2 * t * 20 * x + 2 * (x - 2);
    return t * t + (x - 2) * (x - 2);
}
double logexp(double x, double *g)
{
    if (g) *g = std::tanh(x - 5);
    return std::log(std::cosh(x - 5));
}
double wave(double x, double *g)
{
    if (g) *g = 2 * (x - 1) + 3 * std::cos(3 * x);
    return (x - 1) * (x - 1) + std::sin(3 * x);
}

TEST(CgLine, AcceptedStepSatisfiesTheWolfeConditions)
{
    struct Case {
        const char *name;
        Phi fn;
        double x0;
    } cases[] = {{"quartic", quartic, 0.0}, {"rosen1", rosen1, -0.2},
                 {"logexp", logexp, 0.0},   {"wave", wave, -2.0}};
    for (auto &cs : cases)
        for (int approx : {0, 1})
            for (double first : {1e-8, 1e-3, 0.3, 10.0, 1e6}) {
                SCOPED_TRACE(std::string(cs.name) + " approx " + std::to_string(approx) +
                             " first " + std::to_string(first));
                Line L(cs.fn, cs.x0, approx, first);
                int st = cg_line(0, &L.com);
                ASSERT_EQ(st, -2);
                EXPECT_TRUE(L.wolfe_holds(approx));
                L.expect_consistent();
                EXPECT_EQ(L.D->Stat->nfunc, n_value);
                EXPECT_EQ(L.D->Stat->ngrad, n_grad);
            }
}

/* f = -x below 0.5, a plateau of 100 up to 0.9 and a gentle descent after
 * it: every contraction trial between 0 and 1 either lies on the steep left
 * part or above fpert, so the contraction gives up, raises fpert and accepts
 * the caller's right end 1, which has a shallow slope. */
double jump(double x, double *g)
{
    if (x < 0.5) {
        if (g) *g = -1.0;
        return -x;
    }
    if (x < 0.9) {
        if (g) *g = -1.0;
        return 100.0 - x;
    }
    if (g) *g = -0.5;
    return 100.0 - 0.9 - 0.5 * (x - 0.9);
}

TEST(CgContract, AcceptingTheRightEndLeavesItsPointAndGradient)
{
    Line L(jump, 0.0, 1, 1.0);
    double A = 0, fA = 0, dA = -1, B = 1.0, fB = jump(1.0, nullptr), dB = -0.5;
    ASSERT_GT(fB, L.com.fpert);
    int st = cg_contract(&A, &fA, &dA, &B, &fB, &dB, &L.com);
    ASSERT_EQ(st, -2);
    EXPECT_EQ(L.com.alpha, 1.0);
    EXPECT_EQ(L.com.neps, 1);
    L.expect_consistent();
}

TEST(CgContract, RaisedTooOftenEndsWith210)
{
    Line L(jump, 0.0, 1, 1.0);
    L.D->Parm->neps = 1;
    double A = 0, fA = 0, dA = -1, B = 0.85, fB = jump(0.85, nullptr), dB = -1.0;
    int st = cg_contract(&A, &fA, &dA, &B, &fB, &dB, &L.com);
    EXPECT_EQ(st, ZEMBROL_PERT_EPS);
    /* Without the limit, the perturbation is raised and -4 returned. */
    Line M(jump, 0.0, 1, 1.0);
    A = 0, fA = 0, dA = -1, B = 0.85, fB = jump(0.85, nullptr), dB = -1.0;
    EXPECT_EQ(cg_contract(&A, &fA, &dA, &B, &fB, &dB, &M.com), -4);
    EXPECT_DOUBLE_EQ(M.com.fpert, 2.0 * std::fabs(fB)); /* f0 = 0, PertRule 1 */
}

/* Steep descent with slope -1e200 up to 5e-11, then a wall of 1e300 with
 * the same slope: the cubic through the bracket is NaN (inf - inf). */
std::vector<double> seen;
double wall(double x, double *g)
{
    if (g) {
        *g = -1e200;
        seen.push_back(x);
    }
    return x < 5e-11 ? -1e200 * x : 1e300;
}

TEST(CgContract, NaNTrialStepIsReplacedByBisection)
{
    ASSERT_TRUE(std::isnan(cg_cubic(0.0, 0.0, -1e200, 1e-10, 1e300, -1e200)));
    Line L(wall, 0.0, 1, 1e-10);
    L.forward();
    seen.clear();
    double A = 0, fA = 0, dA = -1e200, B = 1e-10, fB = 1e300, dB = -1e200;
    int st = cg_contract(&A, &fA, &dA, &B, &fB, &dB, &L.com);
    EXPECT_EQ(st, -4);
    ASSERT_FALSE(seen.empty());
    for (double x : seen) {
        EXPECT_TRUE(x > 0.0 && x < 1e-10) << x; /* inside the bracket, never NaN */
    }
}

/* ------------------------------------------------------------- cg_Wolfe */

TEST(CgWolfe, NeverAcceptsNaN)
{
    Line L(quartic, 0.0, 1, 1.0);
    EXPECT_EQ(cg_Wolfe(0.1, NaN, 0.0, &L.com), -3);
    EXPECT_EQ(cg_Wolfe(0.1, L.com.f0 - 1.0, NaN, &L.com), -3);
    EXPECT_EQ(cg_Wolfe(0.1, L.com.f0 - 1.0, 0.0, &L.com), -2);
}

/* ---------------------------------------------------------- cg_evaluate */

double inf_beyond(double x, double *g)
{
    if (g) *g = 1.0;
    return x > 1.0 ? Inf : x;
}

TEST(CgEvaluate, RetriesTowardAlphaGoodAfterANonFiniteValue)
{
    /* From x = 0 along d = -1 ... use d = +1 by starting where g = -1. */
    Line L(inf_beyond, 0.0, 1, 1.0);
    L.d[0] = 1.0;
    double alpha = 1.5; /* x = 1.5: +inf; first retry 0 + 0.5 * 1.5 = 0.75 */
    EXPECT_EQ(cg_evaluate(0.0, &alpha, "f", &L.com), -8);
    EXPECT_EQ(alpha, 0.75);
    EXPECT_EQ(L.D->Stat->nfunc, 2);
    /* No retries allowed: 211 at once, alpha unchanged. */
    L.D->Parm->cg_ninf_tries = 0;
    alpha = 1.5;
    EXPECT_EQ(cg_evaluate(0.0, &alpha, "f", &L.com), ZEMBROL_NO_FINITE);
    EXPECT_EQ(alpha, 1.5);
    /* The factors shrink: 0.5, then 0.45 of the previous distance. */
    L.D->Parm->cg_ninf_tries = 20;
    alpha = 5.0; /* 2.5 (inf), 2.5*0.45 = 1.125 (inf), 1.125*0.405 */
    EXPECT_EQ(cg_evaluate(0.0, &alpha, "f", &L.com), -8);
    EXPECT_DOUBLE_EQ(alpha, 5.0 * 0.5 * 0.45 * 0.405);
}

TEST(CgEvaluate, CountsAtStepZeroAndMinusOne)
{
    Line L(quartic, 0.0, 1, 1.0);
    double zero = 0.0;
    cg_evaluate(0.0, &zero, "fg", &L.com);
    EXPECT_EQ(L.D->Stat->nfunc, 1);
    EXPECT_EQ(L.D->Stat->ngrad, 1);
    /* Quadratic mode: a product, no function value. */
    KVRint Hp[] = {0, 1}, Hi[] = {0};
    double Hx[] = {2.0}, Qd[1];
    L.com.QuadCost = 1;
    L.com.hprod_status = 1;
    L.com.Hp = Hp;
    L.com.Hi = Hi;
    L.com.Hx = Hx;
    L.com.Qd = Qd;
    L.x[0] = 3.0;
    L.d[0] = 0.5;
    cg_evaluate(0.0, &zero, "fg", &L.com);
    EXPECT_EQ(L.D->Stat->nfunc, 1);
    EXPECT_EQ(L.D->Stat->ngrad, 2);
    EXPECT_EQ(L.com.f, 9.0);
    EXPECT_EQ(L.g[0], 6.0);
    double m1 = -1.0;
    cg_evaluate(0.0, &m1, "fg", &L.com);
    EXPECT_EQ(L.D->Stat->ngrad, 3);
    EXPECT_EQ(Qd[0], 1.0);
}

TEST(CgBuiltinHprod, ZeroVectorReadsNoEntries)
{
    KVRint Hp[] = {0, 2, 4}, Hi[] = {0, 1, 0, 1};
    double d[] = {0.0, 0.0}, Hd[] = {7.0, 7.0};
    cg_builtin_hprod(Hd, d, 2, Hp, Hi, nullptr); /* Hx never read */
    EXPECT_EQ(Hd[0], 0.0);
    EXPECT_EQ(Hd[1], 0.0);
    double Hx[] = {2.0, 1.0, 1.0, 3.0}, e[] = {1.0, -1.0};
    cg_builtin_hprod(Hd, e, 2, Hp, Hi, Hx);
    EXPECT_EQ(Hd[0], 1.0);
    EXPECT_EQ(Hd[1], -2.0);
}

} // namespace

namespace {

/* A hooked build of the line search with a finite maximum step. */
struct Capped {
    static constexpr bool plain = false;
    int evaluate(double alpha_good, double *Alpha, const char *what, CGcom *com)
    {
        return cg_evaluate(alpha_good, Alpha, what, com);
    }
};

double parabola(double x, double *g)
{
    if (g) *g = 2 * (x - 1);
    return (x - 1) * (x - 1);
}

TEST(CgLineHooked, ExitsAtTheMaximumStep)
{
    using zembrol_internal::cg_line_t;
    Capped hooks;
    /* Slope negative up to the cap: the expansion stops at maxstep. */
    {
        Line L(logexp, 0.0, 1, 0.01);
        L.com.maxstep = 0.5;
        EXPECT_EQ(cg_line_t(0, &L.com, hooks), -9);
        EXPECT_EQ(L.com.alpha, 0.5);
        L.expect_consistent();
    }
    /* An interpolated first trial at maxstep that passes the Wolfe test. */
    {
        Line L(parabola, 0.0, 0, 0.5); /* d = 2: the minimum is at step 0.5 */
        L.com.maxstep = 0.5;
        L.com.QuadOK = 1;
        EXPECT_EQ(cg_line_t(0, &L.com, hooks), -9);
        EXPECT_EQ(L.com.alpha, 0.5);
        /* The plain search accepts the same step as an ordinary one. */
        Line M(parabola, 0.0, 0, 0.5);
        M.com.QuadOK = 1;
        EXPECT_EQ(cg_line(0, &M.com), -2);
        EXPECT_EQ(M.com.alpha, 0.5);
    }
}

/* f = -0.1 x plus a narrow step of height 1 at x = 1: the slope is -0.1
 * except on the step, so the value at 2 is above f(0) with a negative
 * slope, and a contraction on [0, 2] finds only steep points below 1. */
double hump(double x, double *g)
{
    double s = 1.0 / (1.0 + std::exp(-(x - 1.0) / 0.05));
    if (g) *g = -0.1 + s * (1.0 - s) / 0.05;
    return -0.1 * x + s;
}

/* At the exit at maxstep the record describes the point at maxstep: its
 * value, slope, xnew and gnew, also where the search had only slopes
 * there, had values of other trials, or was a retry. */
TEST(CgLineHooked, ExitAtTheMaximumStepLeavesThatPointsValues)
{
    using zembrol_internal::cg_line_t;
    Capped hooks;
    /* Slopes only (AvoidFeval): the first trial at maxstep has no value. */
    {
        Line L(logexp, 0.0, 1, 0.5);
        L.com.maxstep = 0.5;
        L.com.AvoidFeval = 1;
        EXPECT_EQ(cg_line_t(0, &L.com, hooks), -9);
        EXPECT_EQ(L.com.alpha, 0.5);
        L.expect_consistent();
    }
    /* A contraction on [0, maxstep] gives up and raises the perturbation;
     * its trial below 1 was the last point evaluated. */
    {
        Line L(hump, 0.0, 0, 2.0);
        L.forward();
        L.com.maxstep = 2.0;
        L.D->Parm->ncontract = 1;
        ASSERT_GT(hump(2.0, nullptr), L.com.fpert);
        EXPECT_EQ(cg_line_t(0, &L.com, hooks), -9);
        EXPECT_EQ(L.com.neps, 1); /* the contraction ran and gave up */
        EXPECT_EQ(L.com.alpha, 2.0);
        L.expect_consistent();
    }
    /* The approximate-Wolfe retry starts from the saved first trial at
     * maxstep; xnew and gnew still hold another point of the failed
     * search. */
    {
        Line L(logexp, 0.0, 1, 0.5);
        L.com.maxstep = 0.5;
        double g05;
        double f05 = logexp(0.5 * L.d[0], &g05);
        L.com.savealpha = 0.5;
        L.com.saveqb = 1;
        L.com.savefb = f05;
        L.com.savedf = g05 * L.d[0];
        L.xnew[0] = 0.1;
        L.gnew[0] = -7.0;
        EXPECT_EQ(cg_line_t(1, &L.com, hooks), -9);
        EXPECT_EQ(L.com.alpha, 0.5);
        L.expect_consistent();
    }
}

} // namespace
