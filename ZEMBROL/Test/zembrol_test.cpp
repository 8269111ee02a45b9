/* zembrol_test.cpp: the minimizer end to end: quadratics in every input
 * form against a dense reference, general objectives with counted calls,
 * the statuses, ownership of created arrays, allocation failures. */
#include "zembrol.h"
#include "cg_iterate.hpp"
#include "kvr_test_util.h"
#include "zembrol_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <limits>

using namespace zt;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

/* A record for a general objective, quiet, conjugate gradients. */
CGdata *general(Fn fn, std::vector<double> &x, bool valgrad = false)
{
    CGdata *D = cg_setup();
    current = fn;
    D->n = (KVRint)x.size();
    D->x = x.data();
    if (valgrad) D->valgrad = cb_valgrad;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    return D;
}

double sup_grad(Fn fn, const std::vector<double> &x)
{
    std::vector<double> g(x.size());
    fn(x.data(), (KVRint)x.size(), g.data());
    double m = 0;
    for (double v : g) m = std::max(m, std::fabs(v));
    return m;
}

/* 0.5 x'Hx + c'x with dense H. */
double quad_value(const Quad &q, const std::vector<double> &x)
{
    double f = 0;
    for (KVRint j = 0; j < q.n; j++) {
        double s = 0;
        for (KVRint i = 0; i < q.n; i++) s += q.H[i + j * q.n] * x[i];
        f += 0.5 * x[j] * s + q.c[j] * x[j];
    }
    return f;
}

enum Form { F_CSC, F_TRIPLES, F_SYMTRIPLES, F_DENSE, F_HPROD };

struct QuadRun {
    int status;
    std::vector<double> x;
    int iter, ngrad, nfunc;
    double f;
};

QuadRun run_quad(const Quad &q, Form form, double shift = 0.0, double tol = 1e-10)
{
    KVRint n = q.n;
    CSC s = to_csc(q.H, n);
    std::vector<KVRint> Ti, Tj;
    std::vector<double> Tx;
    std::mt19937 gen(7);
    for (KVRint j = 0; j < n; j++)
        for (KVRint i = 0; i < n; i++) {
            if (form == F_SYMTRIPLES && i < j) continue;
            Ti.push_back(i);
            Tj.push_back(j);
            Tx.push_back(q.H[i + j * n]);
        }
    /* Shuffle the triples: the conversion must order them. */
    std::vector<size_t> perm(Ti.size());
    for (size_t k = 0; k < perm.size(); k++) perm[k] = k;
    std::shuffle(perm.begin(), perm.end(), gen);
    std::vector<KVRint> Ti2(Ti.size()), Tj2(Ti.size());
    std::vector<double> Tx2(Ti.size());
    for (size_t k = 0; k < perm.size(); k++) {
        Ti2[k] = Ti[perm[k]];
        Tj2[k] = Tj[perm[k]];
        Tx2[k] = Tx[perm[k]];
    }
    std::vector<double> H = q.H, c = q.c, x(n, 0.0);
    CGdata *D = cg_setup();
    D->n = n;
    D->x = x.data();
    D->c = c.data();
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    D->Parm->grad_tol = tol;
    D->Parm->QPshift = shift;
    switch (form) {
    case F_CSC:
        D->Hp = s.p.data();
        D->Hi = s.i.data();
        D->Hx = s.x.data();
        break;
    case F_TRIPLES:
    case F_SYMTRIPLES:
        D->HTi = Ti2.data();
        D->HTj = Tj2.data();
        D->HTx = Tx2.data();
        D->Hnz = (KVRint)Ti2.size();
        D->Hsym = (form == F_SYMTRIPLES);
        break;
    case F_DENSE:
        D->Hdense = H.data();
        break;
    case F_HPROD:
        hprod_matrix = &s;
        D->hprod = cb_hprod;
        break;
    }
    reset_counts();
    QuadRun r;
    r.status = zembrol(D);
    r.x = x;
    r.iter = D->Stat->iter;
    r.ngrad = D->Stat->ngrad;
    r.nfunc = D->Stat->nfunc;
    r.f = D->Stat->f;
    if (form == F_HPROD) {
        EXPECT_EQ(counts.hprod, r.ngrad);
    }
    cg_terminate(&D);
    return r;
}

double rel_err(const std::vector<double> &x, const std::vector<double> &ref)
{
    double e = 0, m = 0;
    for (size_t i = 0; i < x.size(); i++) {
        e = std::max(e, std::fabs(x[i] - ref[i]));
        m = std::max(m, std::fabs(ref[i]));
    }
    return e / m;
}

} // namespace

TEST(ZembrolQuad, EveryInputFormReachesTheDenseSolutionWithIdenticalIterates)
{
    Quad q = make_quad(30, 50.0, 11);
    std::vector<double> minus_c(q.n);
    for (KVRint i = 0; i < q.n; i++) minus_c[i] = -q.c[i];
    std::vector<double> ref = chol_solve(q.H, minus_c, q.n);

    QuadRun base = run_quad(q, F_CSC);
    ASSERT_EQ(base.status, 0);
    EXPECT_LT(rel_err(base.x, ref), 1e-8);
    EXPECT_EQ(base.nfunc, 0); /* a quadratic evaluates no function values */
    EXPECT_NEAR(base.f, quad_value(q, ref), 1e-10 * (1 + std::fabs(base.f)));
    for (Form form : {F_TRIPLES, F_SYMTRIPLES, F_DENSE, F_HPROD}) {
        QuadRun r = run_quad(q, form);
        SCOPED_TRACE(form);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.iter, base.iter);
        EXPECT_EQ(r.ngrad, base.ngrad);
        EXPECT_EQ(0, std::memcmp(r.x.data(), base.x.data(), q.n * sizeof(double)));
        EXPECT_EQ(r.f, base.f);
    }
}

TEST(ZembrolQuad, ExactStepsEndWithinNPlusTwoIterations)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        Quad q = make_quad(40, 4.0, seed);
        QuadRun r = run_quad(q, F_CSC, 0.0, 1e-8);
        EXPECT_EQ(r.status, 0);
        EXPECT_LE(r.iter, q.n + 2);
    }
}

TEST(ZembrolQuad, QPshiftSolvesTheShiftedSystemAndReportsTheUnshiftedObjective)
{
    Quad q = make_quad(20, 10.0, 5);
    const double sigma = 2.0;
    std::vector<double> Hs = q.H, minus_c(q.n);
    for (KVRint i = 0; i < q.n; i++) {
        Hs[i + i * q.n] += sigma;
        minus_c[i] = -q.c[i];
    }
    std::vector<double> ref = chol_solve(Hs, minus_c, q.n);
    for (Form form : {F_CSC, F_HPROD}) {
        QuadRun r = run_quad(q, form, sigma);
        ASSERT_EQ(r.status, 0);
        EXPECT_LT(rel_err(r.x, ref), 1e-8);
        EXPECT_NEAR(r.f, quad_value(q, r.x), 1e-10 * (1 + std::fabs(r.f)));
    }
}

TEST(ZembrolQuad, IndefiniteHessianEndsWith208)
{
    std::vector<double> H = {1.0, 0.0, 0.0, -1.0}, c = {1.0, 1.0}, x = {0.0, 0.0};
    CGdata *D = dense_quad_record(2, H.data(), c.data(), x.data());
    EXPECT_EQ(zembrol(D), ZEMBROL_UNBOUNDED_QP);
    /* The direction -c has d'Hd = 0. */
    EXPECT_EQ(D->Stat->iter, 1);
    EXPECT_EQ(x[0], 0.0);
    cg_terminate(&D);
}

TEST(ZembrolQuad, NaNInTheHessianNeverEndsWithSuccess)
{
    /* x = 0 gives g = c (finite); the NaN shows only in H d. */
    std::vector<double> H = {2.0, 0.0, 0.0, NaN}, c = {1.0, 1.0}, x = {0.0, 0.0};
    CGdata *D = dense_quad_record(2, H.data(), c.data(), x.data());
    int st = zembrol(D);
    EXPECT_NE(st, 0);
    EXPECT_EQ(st, ZEMBROL_NO_FINITE);
    /* At a start point where g = H x + c is NaN: 209. */
    x = {1.0, 1.0};
    EXPECT_EQ(zembrol(D), ZEMBROL_NAN_START);
    cg_terminate(&D);
}

TEST(ZembrolQuad, ConvertedHessianIsOwnedByTheRecordAndRebuiltForAnotherN)
{
    kvr_test_reset();
    Quad q = make_quad(6, 3.0, 9);
    std::vector<double> H = q.H, c = q.c, x(6, 0.0);
    CGdata *D = dense_quad_record(6, H.data(), c.data(), x.data());
    ASSERT_EQ(zembrol(D), 0);
    EXPECT_EQ(D->H_created, 1);
    KVRint *created = D->Hp;
    /* The caller replaces the Hessian with arrays of its own: they are used
     * as given and never released by cg_terminate. */
    CSC s = to_csc(q.H, 6);
    D->Hp = s.p.data();
    D->Hi = s.i.data();
    D->Hx = s.x.data();
    std::fill(x.begin(), x.end(), 0.0);
    ASSERT_EQ(zembrol(D), 0);
    /* A smaller problem on the same dense array (leading 3 by 3 block is
     * not what Hdense holds, so give a 3 by 3 one): converted afresh. */
    std::vector<double> H3 = {2, 0, 0, 0, 3, 0, 0, 0, 4}, c3 = {2, 3, 4}, x3(3, 0.0);
    D->Hp = created; /* back to the converted arrays, made for n = 6 */
    D->Hi = nullptr;
    D->Hx = nullptr;
    D->n = 3;
    D->x = x3.data();
    D->c = c3.data();
    D->Hdense = H3.data();
    ASSERT_EQ(zembrol(D), 0);
    EXPECT_NEAR(x3[0], -1.0, 1e-6);
    EXPECT_NEAR(x3[2], -1.0, 1e-6);
    EXPECT_EQ(D->H_created_n, 3);
    cg_terminate(&D);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

TEST(ZembrolQuad, InvalidCompressedColumnsEndWith214)
{
    std::vector<double> c = {1, 1}, x = {0, 0};
    struct Case {
        std::vector<KVRint> p, i;
    } cases[] = {
        {{1, 2, 3}, {0, 1, 0}},  /* Hp[0] != 0           */
        {{0, 2, 1}, {0, 1}},     /* decreasing starts    */
        {{0, 1, 2}, {0, 2}},     /* row index n          */
        {{0, 1, 2}, {-1, 1}},    /* negative row index   */
    };
    std::vector<double> Hx = {1, 1, 1};
    for (auto &cs : cases) {
        CGdata *D = cg_setup();
        D->n = 2;
        D->x = x.data();
        D->c = c.data();
        D->Hp = cs.p.data();
        D->Hi = cs.i.data();
        D->Hx = Hx.data();
        D->Parm->PrintStatus = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zembrol(D), ZEMBROL_BAD_HESSIAN);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("not valid"), std::string::npos);
        EXPECT_EQ(D->Stat->status, ZEMBROL_BAD_HESSIAN);
        cg_terminate(&D);
    }
}

TEST(ZembrolQuad, RepeatedRowInTriplesWithCheckMatrix)
{
    /* (1,1) given twice. */
    std::vector<KVRint> Ti = {0, 1, 1}, Tj = {0, 1, 1};
    std::vector<double> Tx = {2.0, 1.0, 1.0}, c = {2, 2}, x = {0, 0};
    CGdata *D = cg_setup();
    D->n = 2;
    D->x = x.data();
    D->c = c.data();
    D->HTi = Ti.data();
    D->HTj = Tj.data();
    D->HTx = Tx.data();
    D->Hnz = 3;
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    D->Parm->CheckMatrix = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zembrol(D), ZEMBROL_BAD_HESSIAN);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("see column 1\n"), std::string::npos);
    EXPECT_EQ(D->H_created, 0);
    EXPECT_EQ(D->Hp, nullptr);
    /* Without the check the two entries add up: H = diag(2, 2). */
    D->Parm->CheckMatrix = 0;
    EXPECT_EQ(zembrol(D), 0);
    EXPECT_NEAR(x[0], -1.0, 1e-6);
    EXPECT_NEAR(x[1], -1.0, 1e-6);
    cg_terminate(&D);
}

/* ------------------------------------------------------------ general */

struct GenCase {
    const char *name;
    Fn fn;
    std::vector<double> x0;
    bool valgrad;
};

class ZembrolGeneral : public testing::TestWithParam<GenCase> {};

TEST_P(ZembrolGeneral, ReachesToleranceWithConsistentStatistics)
{
    const GenCase &gc = GetParam();
    std::vector<double> x = gc.x0;
    CGdata *D = general(gc.fn, x, gc.valgrad);
    D->Parm->grad_tol = 1e-7;
    reset_counts();
    int st = zembrol(D);
    ASSERT_EQ(st, 0) << gc.name;
    EXPECT_LE(sup_grad(gc.fn, x), D->Parm->grad_tol);
    EXPECT_EQ(D->Stat->f, gc.fn(x.data(), (KVRint)x.size(), nullptr));
    EXPECT_EQ(D->Stat->nfunc, counts.value + counts.valgrad);
    EXPECT_EQ(D->Stat->ngrad, counts.grad + counts.valgrad);
    EXPECT_EQ(D->Stat->err, sup_grad(gc.fn, x));
    cg_terminate(&D);
}

std::vector<double> rosen_start(int n)
{
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) x[i] = (i % 2 == 0) ? -1.2 : 1.0;
    return x;
}
std::vector<double> powell_start(int n)
{
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) x[i] = (double[]){3.0, -1.0, 0.0, 1.0}[i % 4];
    return x;
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ZembrolGeneral,
    testing::Values(GenCase{"rosen2", rosenbrock, rosen_start(2), false},
                    GenCase{"rosen10", rosenbrock, rosen_start(10), false},
                    GenCase{"rosen10vg", rosenbrock, rosen_start(10), true},
                    GenCase{"powell8", powell, powell_start(8), false},
                    GenCase{"quartic50", sepquartic, std::vector<double>(50, 2.0), true}),
    [](const testing::TestParamInfo<GenCase> &i) { return std::string(i.param.name); });

TEST(ZembrolGeneral, StartPointWithinToleranceTakesNoIteration)
{
    std::vector<double> x = {1.0, 1.0};
    CGdata *D = general(rosenbrock, x);
    reset_counts();
    EXPECT_EQ(zembrol(D), 0);
    EXPECT_EQ(D->Stat->iter, 0);
    EXPECT_EQ(D->Stat->nfunc, 1);
    EXPECT_EQ(D->Stat->ngrad, 1);
    EXPECT_EQ(x[0], 1.0);
    cg_terminate(&D);
}

TEST(ZembrolGeneral, NullStartIsTheZeroVectorAndIsReleasedOnce)
{
    kvr_test_reset();
    CGdata *D = cg_setup();
    current = sepquartic;
    D->n = 5;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    reset_counts(true);
    EXPECT_EQ(zembrol(D), 0);
    ASSERT_FALSE(counts.points.empty());
    for (double v : counts.points[0]) EXPECT_EQ(v, 0.0);
    EXPECT_NE(D->x, nullptr);
    EXPECT_EQ(D->x, D->x_created);
    cg_terminate(&D);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

/* A record whose start the minimizer made for n = 3 is used for n = 7: the
 * second run starts from a new zero vector of 7 entries (the old one would
 * be written past its end) and reaches the minimizer x_i = i / n. */
TEST(ZembrolGeneral, CreatedStartIsRemadeForALargerN)
{
    kvr_test_reset();
    CGdata *D = cg_setup();
    current = sepquartic;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    for (KVRint n : {3, 7, 5}) {
        SCOPED_TRACE(n);
        D->n = n;
        reset_counts(true);
        EXPECT_EQ(zembrol(D), 0);
        ASSERT_FALSE(counts.points.empty());
        ASSERT_EQ(counts.points[0].size(), (size_t)n);
        if (n == 7) {
            for (double v : counts.points[0]) EXPECT_EQ(v, 0.0);
        }
        for (KVRint i = 0; i < n; i++) EXPECT_NEAR(D->x[i], (double)i / n, 1e-5);
    }
    cg_terminate(&D);
    EXPECT_EQ(D, nullptr);
    cg_terminate(&D); /* the handle was cleared: a second release is a no-op */
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

/* ------------------------------------------------------------ statuses */

namespace {
/* f = -sum x: the slope along -g never turns. */
double linear(const double *x, KVRint n, double *g)
{
    double f = 0;
    for (KVRint i = 0; i < n; i++) {
        f -= x[i];
        if (g) g[i] = -1.0;
    }
    return f;
}
/* Finite only at the start point 0.5. */
double spike(const double *x, KVRint, double *g)
{
    if (g) g[0] = 1.0;
    return x[0] == 0.5 ? 0.0 : Inf;
}
/* f = -x below 1 and 10 above, with slopes -1 and +1: no step satisfies
 * either Wolfe test, and the bracket closes on 1. */
double cliff(const double *x, KVRint, double *g)
{
    if (x[0] < 1.0) {
        if (g) g[0] = -1.0;
        return -x[0];
    }
    if (g) g[0] = 1.0;
    return 10.0;
}
double nanfun(const double *x, KVRint n, double *g)
{
    if (g)
        for (KVRint i = 0; i < n; i++) g[i] = NaN;
    return x[0];
}
} // namespace

TEST(ZembrolStatus, EachReachableStatus)
{
    struct Case {
        const char *name;
        Fn fn;
        std::vector<double> x0;
        int maxit, maxsteps;
        int expect;
    } cases[] = {
        {"maxit", rosenbrock, {-1.2, 1.0}, 3, 99, ZEMBROL_ITERATIONS},
        {"maxit0", rosenbrock, {-1.2, 1.0}, 0, 99, ZEMBROL_ITERATIONS},
        {"unbounded", linear, {0.0, 0.0}, INT_MAX, 99, ZEMBROL_SLOPE_NEGATIVE},
        {"unbounded_maxsteps", linear, {0.0, 0.0}, INT_MAX, 4, ZEMBROL_SLOPE_NEGATIVE},
        {"cliff", cliff, {0.5}, INT_MAX, 1000, ZEMBROL_LINE_FAILS},
        {"cliff_maxsteps", cliff, {0.5}, INT_MAX, 3, ZEMBROL_MAXSTEPS},
        {"no_finite", spike, {0.5}, INT_MAX, 99, ZEMBROL_NO_FINITE},
        {"nan_gradient", nanfun, {1.0, 2.0}, INT_MAX, 99, ZEMBROL_NAN_START},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        std::vector<double> x = cs.x0;
        CGdata *D = general(cs.fn, x);
        D->Parm->maxit = cs.maxit;
        D->Parm->maxsteps = cs.maxsteps;
        reset_counts(true);
        int st = zembrol(D);
        EXPECT_EQ(st, cs.expect);
        EXPECT_EQ(D->Stat->status, cs.expect);
        /* x is the last accepted iterate and Stat->f its value. */
        if (cs.expect != ZEMBROL_NAN_START) {
            EXPECT_EQ(D->Stat->f, cs.fn(x.data(), (KVRint)x.size(), nullptr));
        }
        cg_terminate(&D);
    }
}

TEST(ZembrolStatus, NoStrictImprovementEndsWith206)
{
    /* A quadratic solved to round-off with grad_tol 0: f and the gradient
     * norm stop improving. */
    Quad q = make_quad(4, 2.0, 3);
    CSC s = to_csc(q.H, 4);
    std::vector<double> c = q.c, x(4, 0.0);
    CGdata *D = cg_setup();
    D->n = 4;
    D->x = x.data();
    D->c = c.data();
    D->Hp = s.p.data();
    D->Hi = s.i.data();
    D->Hx = s.x.data();
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    D->Parm->grad_tol = 0.0;
    D->Parm->nslow = 3;
    D->Parm->maxit = 100000;
    int st = zembrol(D);
    EXPECT_EQ(st, ZEMBROL_NSLOW);
    if (st == ZEMBROL_NSLOW) {
        EXPECT_GT(D->Stat->iter, 2 * 4 + 3);
    }
    cg_terminate(&D);
}

TEST(ZembrolStatus, InputErrorsBeforeAnyEvaluation)
{
    std::vector<double> x = {1.0, 2.0}, c = {1.0, 1.0};
    struct Case {
        const char *name;
        int n;
        bool value, grad, valgrad, cost;
        int expect;
    } cases[] = {
        {"n0", 0, true, true, false, false, ZEMBROL_N_MISSING},
        {"nneg", -3, true, true, false, false, ZEMBROL_N_MISSING},
        {"valgrad_only", 2, false, false, true, false, ZEMBROL_NO_OBJECTIVE},
        {"value_only", 2, true, false, false, false, ZEMBROL_NO_OBJECTIVE},
        {"nothing", 2, false, false, false, false, ZEMBROL_NO_OBJECTIVE},
        {"cost_without_hessian", 2, false, false, false, true, ZEMBROL_NO_HPROD},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        CGdata *D = cg_setup();
        current = rosenbrock;
        D->n = cs.n;
        D->x = x.data();
        if (cs.value) D->value = cb_value;
        if (cs.grad) D->grad = cb_grad;
        if (cs.valgrad) D->valgrad = cb_valgrad;
        if (cs.cost) D->c = c.data();
        D->Parm->PrintStatus = 0;
        D->Stat->iter = 12345;
        reset_counts();
        EXPECT_EQ(zembrol(D), cs.expect);
        EXPECT_EQ(D->Stat->status, cs.expect);
        EXPECT_EQ(D->Stat->iter, 12345); /* nothing else touched */
        EXPECT_EQ(counts.value + counts.grad + counts.valgrad, 0);
        cg_terminate(&D);
    }
}

TEST(ZembrolStatus, UndefinedMethodSelectorsAreRejected)
{
    std::vector<double> x = rosen_start(20);
    CGdata *D = general(rosenbrock, x);
    struct Case {
        int LBFGS, memory;
    } cases[] = {{4, 11}, {-1, 11}, {1, 0}, {1, -5}, {9, 11}, {9, 20}, {9, 30}, {5, 40}};
    for (auto &cs : cases) {
        D->Parm->LBFGS = cs.LBFGS;
        D->Parm->LBFGSmemory = cs.memory;
        reset_counts();
        EXPECT_EQ(zembrol(D), ZEMBROL_NO_METHOD);
        EXPECT_EQ(counts.grad, 0);
    }
    /* LBFGS 3 with memory <= 2 is plain conjugate gradients. */
    D->Parm->LBFGS = 3;
    D->Parm->LBFGSmemory = 2;
    EXPECT_EQ(zembrol(D), 0);
    cg_terminate(&D);
}

TEST(ZembrolMemory, EveryAllocationFailureEndsWith207WithoutLeaks)
{
    /* Allocations of a run from a null x and a dense Hessian: the converted
     * arrays, x, the work array. */
    Quad q = make_quad(5, 2.0, 4);
    for (int k = 1; k <= 6; k++) {
        kvr_test_reset();
        std::vector<double> H = q.H, c = q.c;
        CGdata *D = cg_setup();
        D->n = 5;
        D->c = c.data();
        D->Hdense = H.data();
        D->Parm->PrintStatus = 0;
        D->Parm->LBFGS = 0;
        kvr_test_fail_at(k);
        int st = zembrol(D);
        kvr_test_fail_at(0);
        /* Three blocks of the conversion, x, the work array: then success. */
        EXPECT_EQ(st, k <= 5 ? ZEMBROL_OUT_OF_MEMORY : 0) << k;
        cg_terminate(&D);
        EXPECT_EQ(kvr_test_live_blocks(), 0) << k;
    }
    /* cg_setup itself. */
    for (int k = 1; k <= 3; k++) {
        kvr_test_reset();
        kvr_test_fail_at(k);
        CGdata *D = cg_setup();
        kvr_test_fail_at(0);
        EXPECT_EQ(D, nullptr);
        EXPECT_EQ(kvr_test_live_blocks(), 0);
    }
}

/* n near the index limit with no x and no work array: the work array cannot
 * be indexed, and the run ends with 207 before it makes (and fills) an x of
 * n doubles.  The first allocation it would request is set to fail and is
 * still pending afterwards. */
TEST(ZembrolMemory, TooLargeProblemMakesNoStartPoint)
{
    CGdata *D = cg_setup();
    current = linear;
    D->n = 600000000;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    EXPECT_TRUE(kvr_makes_no_request([&] { EXPECT_EQ(zembrol(D), ZEMBROL_OUT_OF_MEMORY); }));
    EXPECT_EQ(D->x, nullptr);
    cg_terminate(&D);
}

TEST(ZembrolMemory, WorkSizeIsComputedIn64Bits)
{
    using zembrol_internal::cg_work_size;
    EXPECT_EQ(cg_work_size(120000000, 1, 0, 0), 600000000LL);
    EXPECT_EQ(cg_work_size(32768, 0, 1, 32768), 4LL * 32768 + 2LL * 32768 * 32769);
    EXPECT_GT(cg_work_size(32768, 0, 1, 32768), (int64_t)INT_MAX);
    /* A work array beyond the index range is refused before any
     * allocation or evaluation (x is never touched). */
    double dummy = 0.0;
    CGdata *D = cg_setup();
    current = linear;
    D->n = 600000000;
    D->x = &dummy;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    reset_counts();
    EXPECT_EQ(zembrol(D), ZEMBROL_OUT_OF_MEMORY);
    EXPECT_EQ(counts.grad, 0);
    /* L-BFGS with memory n = 32768: 2 mem (n + 1) doubles pass 2^31. */
    D->n = 32768;
    D->Parm->LBFGS = 1;
    D->Parm->LBFGSmemory = 32768;
    EXPECT_EQ(zembrol(D), ZEMBROL_OUT_OF_MEMORY);
    EXPECT_EQ(counts.grad, 0);
    cg_terminate(&D);
}

extern "C" int zembrol_c_check(void);
TEST(ZembrolHeader, UsableFromC) { EXPECT_EQ(zembrol_c_check(), 1); }
