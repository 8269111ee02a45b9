/* cg_hooks_test.cpp: the hooked build of the iteration.  A pass-through
 * policy (its own evaluation, projected gradients and direction held in
 * arrays apart from g, gnew and d, copies as projections, the minimizer's
 * stopping test and wrap-up) must give iterates bit-identical to zembrol. */
#include "zembrol.h"
#include "cg_iterate.hpp"
#include "zembrol_test_util.h"
#include "zembrol_hooks_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace zt;
using namespace zembrol_internal;

namespace {

struct Result {
    int status, iter, nfunc, ngrad;
    double f, err;
    std::vector<double> x;
    std::vector<std::vector<double>> points;
};

template <class Run> Result solve(CGdata *D, std::vector<double> x0, Run run)
{
    std::vector<double> x = x0;
    D->x = x.data();
    reset_counts(true);
    Result r;
    r.status = run(D);
    r.iter = D->Stat->iter;
    r.nfunc = D->Stat->nfunc;
    r.ngrad = D->Stat->ngrad;
    r.f = D->Stat->f;
    r.err = D->Stat->err;
    r.x = x;
    r.points = counts.points;
    D->x = nullptr;
    return r;
}

void expect_identical(const Result &a, const Result &b)
{
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.iter, b.iter);
    EXPECT_EQ(a.nfunc, b.nfunc);
    EXPECT_EQ(a.ngrad, b.ngrad);
    EXPECT_EQ(0, std::memcmp(&a.f, &b.f, sizeof(double)));
    EXPECT_EQ(0, std::memcmp(&a.err, &b.err, sizeof(double)));
    ASSERT_EQ(a.x.size(), b.x.size());
    EXPECT_EQ(0, std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(double)));
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t k = 0; k < a.points.size(); k++)
        ASSERT_EQ(0, std::memcmp(a.points[k].data(), b.points[k].data(),
                                 a.points[k].size() * sizeof(double)))
            << "evaluation " << k;
}

/* Runs zembrol and the pass-through build from x0; returns the policy
 * (its counts) for checks of the hook points a case reaches. */
PassThrough compare(CGdata *D, const std::vector<double> &x0)
{
    Result plain = solve(D, x0, [](CGdata *d) { return zembrol(d); });
    PassThrough hooks;
    Result hooked = solve(D, x0, [&](CGdata *d) { return cg_drive_t(d, hooks); });
    expect_identical(plain, hooked);
    /* The hooks were the ones in use. */
    EXPECT_GT(hooks.nproj, 0);
    EXPECT_GT(hooks.ndir, 0);
    EXPECT_EQ(hooks.nbegin, plain.iter);
    EXPECT_EQ(hooks.nwrap, 1);
    EXPECT_GT(hooks.neval, 0);
    /* One descent test per direction update (a reset adds a projection). */
    EXPECT_EQ(hooks.ndescent, hooks.ndir - hooks.nkind[CG_DIR_RESET]);
    return hooks;
}

} // namespace

TEST(CgHooks, PassThroughPolicyGivesIdenticalIteratesOnGeneralObjectives)
{
    struct Case {
        const char *name;
        Fn fn;
        std::vector<double> x0;
        int approx;
        double restart_fac;
    } cases[] = {
        {"rosen10", rosenbrock, {-1.2, 1, -1.2, 1, -1.2, 1, -1.2, 1, -1.2, 1}, 0, 6.0},
        {"rosen10_restarts", rosenbrock, {-1.2, 1, -1.2, 1, -1.2, 1, -1.2, 1, -1.2, 1}, 0, 0.5},
        {"powell8_approx", powell, {3, -1, 0, 1, 3, -1, 0, 1}, 1, 6.0},
        {"quartic40", sepquartic, std::vector<double>(40, 2.0), 0, 6.0},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        CGdata *D = general_record(cs.fn, (KVRint)cs.x0.size(), nullptr);
        D->Parm->LBFGS = 0;
        D->Parm->approxstep = cs.approx;
        D->Parm->restart_fac = cs.restart_fac;
        PassThrough h = compare(D, cs.x0);
        EXPECT_GT(h.nkind[CG_DIR_CG], 0);
        if (cs.restart_fac < 1.0) {
            EXPECT_GT(h.nkind[CG_DIR_RESTART], 0);
        }
        cg_terminate(&D);
    }
}

TEST(CgHooks, PassThroughPolicyGivesIdenticalIteratesOnQuadratics)
{
    /* Restarts every few iterations (fresh evaluation of g at x), and a
     * tight tolerance, which brings the refresh after a large drop. */
    Quad q = make_quad(25, 200.0, 21);
    CSC s = to_csc(q.H, q.n);
    hprod_matrix = &s;
    for (double rf : {6.0, 0.2}) {
        CGdata *D = cg_setup();
        D->n = q.n;
        D->c = q.c.data();
        D->hprod = cb_hprod;
        D->Parm->PrintStatus = 0;
        D->Parm->LBFGS = 0;
        D->Parm->grad_tol = 1e-12;
        D->Parm->restart_fac = rf;
        D->Parm->QPshift = 0.5;
        PassThrough h = compare(D, std::vector<double>(q.n, 1.0));
        /* The restarts refresh f and g through the policy's hook. */
        if (rf < 1.0) {
            EXPECT_GT(h.nrefresh, 0);
        }
        cg_terminate(&D);
    }
}

TEST(CgHooks, PassThroughPolicyGivesIdenticalIteratesWithLimitedMemory)
{
    std::vector<double> r40(40);
    for (int i = 0; i < 40; i++) r40[i] = (i % 2 == 0) ? -1.2 : 1.0;
    struct Case {
        const char *name;
        Fn fn;
        std::vector<double> x0;
        int LBFGS, memory, FastLA;
        double restart_fac;
        int kind; /* an update kind the case must reach */
    } cases[] = {
        {"rosen40_lbfgs", rosenbrock, r40, 1, 5, 0, 6.0, CG_DIR_LBFGS},
        {"rosen40_lbfgs_restarts", rosenbrock, r40, 1, 5, 0, 0.2, CG_DIR_RESTART},
        {"rosen40_lbfgs_fullmem", rosenbrock, r40, 1, 40, 0, 6.0, CG_DIR_LBFGS},
        {"rosen40_lmcg", rosenbrock, r40, 3, 5, 0, 6.0, CG_DIR_CG},
        {"rosen40_lmcg_fastla", rosenbrock, r40, 3, 5, 1, 6.0, CG_DIR_CG},
        {"quartic60_lmcg", sepquartic, std::vector<double>(60, 2.0), 3, 11, 0, 6.0, CG_DIR_CG},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        CGdata *D = general_record(cs.fn, (KVRint)cs.x0.size(), nullptr);
        D->Parm->LBFGS = cs.LBFGS;
        D->Parm->LBFGSmemory = cs.memory;
        D->Parm->FastLA = cs.FastLA;
        D->Parm->restart_fac = cs.restart_fac;
        PassThrough h = compare(D, cs.x0);
        EXPECT_GT(h.nkind[cs.kind], 0);
        cg_terminate(&D);
    }
    /* A quadratic whose clustered spectrum brings subspace iterations
     * (three tight clusters over [1, 1e6]). */
    const KVRint n = 200;
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> U(-1, 1);
    std::vector<double> H(n * n, 0.0), c(n);
    for (KVRint i = 0; i < n; i++) {
        H[i + i * n] = std::pow(1e6, (i % 3) / 2.0) * (1.0 + 1e-6 * U(gen));
        c[i] = U(gen);
    }
    static CSC s;
    s = to_csc(H, n);
    static std::vector<double> cs;
    cs = c;
    current = [](const double *x, KVRint nn, double *g) {
        double f = 0;
        for (KVRint i = 0; i < nn; i++) {
            double hi = s.x[i];
            f += 0.5 * hi * x[i] * x[i] + cs[i] * x[i];
            if (g) g[i] = hi * x[i] + cs[i];
        }
        return f;
    };
    CGdata *D = cg_setup();
    D->n = n;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    D->Parm->grad_tol = 1e-8;
    Result plain = solve(D, std::vector<double>(n, 0.0), [](CGdata *d) { return zembrol(d); });
    EXPECT_GT(D->Stat->IterSub, 0);
    PassThrough hooks;
    Result hooked =
        solve(D, std::vector<double>(n, 0.0), [&](CGdata *d) { return cg_drive_t(d, hooks); });
    expect_identical(plain, hooked);
    EXPECT_GT(hooks.nkind[CG_DIR_SUBSPACE], 0);
    EXPECT_GT(hooks.nkind[CG_DIR_FIRST_FULL], 0);
    EXPECT_EQ(hooks.ndescent, hooks.ndir - hooks.nkind[CG_DIR_RESET]);
    cg_terminate(&D);
}
