/* cg_lmem_test.cpp: the limited-memory methods.  The factors of method 3
 * are checked after every memory update against a dense QR of the stored
 * steps computed here; the kernels against naive loops; L-BFGS and method 3
 * against known minimizers. */
#include "zembrol.h"
#include "zembrol_test_util.h"
#include "zembrol_hooks_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace zt;

namespace {

/* ---------------------------------------------------------------- kernels */

TEST(CgKernels, MatvecAgainstNaiveLoops)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> U(-1, 1);
    for (KVRint m : {7, 999999, 1000000}) {
        const KVRint n = 3;
        std::vector<double> A((size_t)m * n), x(m), v(n), y(m), z(n);
        for (auto &e : A) e = U(gen);
        for (auto &e : x) e = U(gen);
        for (auto &e : v) e = U(gen);
        // With a last argument of 0 the product is A'x: one dot product of x with each of the n
        // columns, stored one after another with stride m.
        cg_matvec(z.data(), A.data(), x.data(), n, m, 0);
        for (KVRint j = 0; j < n; j++) {
            // The reference sum is kept in long double, at least as precise as double, so the
            // tolerance mainly covers the kernel's own rounding. That tolerance grows with
            // sqrt(m): 1e-9 at m = 1000000.
            long double s = 0;
            for (KVRint i = 0; i < m; i++) s += (long double)A[i + (size_t)j * m] * x[i];
            EXPECT_NEAR(z[j], (double)s, 1e-12 * std::sqrt((double)m)) << m;
        }
        // A last argument of 1 gives y = A v, which has m results instead of n.
        cg_matvec(y.data(), A.data(), v.data(), n, m, 1);
        // Rows are sampled, not all compared. The stride is 1 for m = 7, so every row is checked;
        // for m = 1000000 it is 142857, and the eighth sample is row 999999, the last one.
        for (KVRint i = 0; i < m; i += (m / 7)) {
            double s = 0;
            for (KVRint j = 0; j < n; j++) s += A[i + (size_t)j * m] * v[j];
            EXPECT_NEAR(y[i], s, 1e-14);
        }
    }
}

// Each solve is verified by multiplying the solution back and comparing with b, so no reference
// solver is needed.
TEST(CgKernels, TrisolveAndYk)
{
    const KVRint m = 6, n = 4;
    // The 4 by 4 triangle sits in an array with column stride 6. The value 99 below the diagonal
    // and beyond column 4 would spoil the residuals if a solve read it or used n as the stride.
    std::vector<double> R(m * m, 99.0); /* entries outside the triangle unused */
    for (KVRint j = 0; j < n; j++)
        for (KVRint i = 0; i <= j; i++) R[i + j * m] = (i == j) ? 2.0 + j : 0.3 * (i + 1) - 0.1 * j;
    std::vector<double> b = {1.0, -2.0, 0.5, 3.0}, x = b;
    // A last argument of 1 solves R x = b, so row i of the check sums over columns j >= i.
    cg_trisolve(x.data(), R.data(), m, n, 1);
    for (KVRint i = 0; i < n; i++) {
        double s = 0;
        for (KVRint j = i; j < n; j++) s += R[i + j * m] * x[j];
        EXPECT_NEAR(s, b[i], 1e-14);
    }
    x = b;
    // With 0 the system is R'x = b, and the check runs down column j up to the diagonal.
    cg_trisolve(x.data(), R.data(), m, n, 0);
    for (KVRint j = 0; j < n; j++) {
        double s = 0;
        for (KVRint i = 0; i <= j; i++) s += R[i + j * m] * x[i];
        EXPECT_NEAR(s, b[j], 1e-14);
    }
    x = b;
    // An empty triangle must leave the right-hand side untouched.
    cg_trisolve(x.data(), R.data(), m, 0, 1);
    EXPECT_EQ(x, b);

    std::vector<double> gold = {1, 2, 3}, gnew = {2, 0, 3}, y(3);
    double yty = -1;
    // cg_Yk does three things in one pass: y = gnew - gold = (1, -2, 0), yty = 1 + 4 = 5, and gold
    // is overwritten by gnew. A caller that still needs the old gradient must save it first.
    cg_Yk(y.data(), gold.data(), gnew.data(), &yty, 3);
    EXPECT_EQ(y, (std::vector<double>{1, -2, 0}));
    EXPECT_EQ(yty, 5.0);
    EXPECT_EQ(gold, gnew);
    yty = -1;
    // At length 0 the null y is not dereferenced, but yty must still be written; starting from -1
    // shows that it is.
    cg_Yk(nullptr, gold.data(), gnew.data(), &yty, 0);
    EXPECT_EQ(yty, 0.0);
}

/* ------------------------------------------------------ factor checks */

/* Modified Gram-Schmidt QR of the n by k matrix S (by columns): the R with
 * positive diagonal. */
std::vector<double> mgs_R(std::vector<double> S, KVRint n, int k)
{
    // S is passed by value because its columns are turned into Q in place. The columns must be
    // linearly independent: a column that reduces to zero would be divided by a zero norm.
    std::vector<double> R(k * k, 0.0);
    for (int j = 0; j < k; j++) {
        double *sj = &S[(size_t)j * n];
        for (int i = 0; i < j; i++) {
            const double *qi = &S[(size_t)i * n];
            // The coefficient is taken from the column as already reduced by the earlier q's,
            // which is what makes this the modified variant and keeps the reference accurate.
            double t = 0;
            for (KVRint l = 0; l < n; l++) t += qi[l] * sj[l];
            R[i + j * k] = t;
            for (KVRint l = 0; l < n; l++) sj[l] -= t * qi[l];
        }
        double t = 0;
        for (KVRint l = 0; l < n; l++) t += sj[l] * sj[l];
        t = std::sqrt(t);
        R[j + j * k] = t;
        for (KVRint l = 0; l < n; l++) sj[l] /= t;
    }
    return R;
}

// Used as the inspect hook of a PassThrough policy. It only gathers counts and worst errors over a
// run; the tests judge them afterwards.
struct FactorCheck {
    long checks = 0, wrapped = 0, subspace = 0;
    long last_update = 0;
    double worst_R = 0, worst_gsub = 0;
    void operator()(CGcom *com, CGrun *run)
    {
        // Counted ahead of the returns below, which leave early while the subspace is in use.
        if (run->Subspace) subspace++;
        // An unchanged update counter means the factors were already looked at, so each memory
        // update is compared at most once.
        if (run->LBFGS != 3 || run->mem_updates == last_update) return;
        last_update = run->mem_updates;
        if (run->Subspace || run->FirstFull || run->memk < 1) return;
        const KVRint n = com->n;
        const int k = run->memk, mem = run->mem;
        /* S in chronological order. */
        std::vector<double> S((size_t)n * k);
        for (int c = 0; c < k; c++) {
            // Once the memory is full, SkF is a ring whose oldest step is in slot SkFstart. With
            // mem = 5 and SkFstart = 3, columns 0 to 4 come from slots 3, 4, 0, 1, 2. Before that,
            // column c is simply slot c.
            int slot = (run->memk_is_mem ? (c + run->SkFstart) % mem : c);
            std::copy(run->SkF + (size_t)slot * n, run->SkF + (size_t)(slot + 1) * n,
                      S.begin() + (size_t)c * n);
        }
        std::vector<double> Rd = mgs_R(S, n, k);
        double rmax = 0, err = 0;
        for (int j = 0; j < k; j++)
            for (int i = 0; i <= j; i++) {
                rmax = std::max(rmax, std::fabs(Rd[i + j * k]));
                // Rk has column stride mem while the dense factor has stride k. Rk's columns are
                // read in chronological order without rotation, unlike the slots of SkF. An
                // entrywise comparison works because a QR factor with positive diagonal is unique.
                err = std::max(err, std::fabs(Rd[i + j * k] - run->Rk[i + (size_t)j * mem]));
            }
        worst_R = std::max(worst_R, err / rmax);
        /* gsub = Q'g: R'gsub = S'g, to round-off relative to |s_j| |g|. */
        double gg = 0;
        for (KVRint l = 0; l < n; l++) gg += run->gproj[l] * run->gproj[l];
        for (int j = 0; j < k; j++) {
            // From S = QR follows S'g = R'Q'g, so gsub can be tested without forming Q. The sum
            // for column j stops at i = j because R is upper triangular.
            double sg = 0, rg = 0, ss = 0;
            for (KVRint l = 0; l < n; l++) {
                sg += S[(size_t)j * n + l] * run->gproj[l];
                ss += S[(size_t)j * n + l] * S[(size_t)j * n + l];
            }
            for (int i = 0; i <= j; i++) rg += run->Rk[i + (size_t)j * mem] * run->gsub[i];
            if (ss > 0 && gg > 0)
                worst_gsub = std::max(worst_gsub, std::fabs(sg - rg) / std::sqrt(ss * gg));
        }
        checks++;
        if (run->memk_is_mem) wrapped++;
    }
};

TEST(CgLimitedMemory, StoredFactorsAgreeWithADenseQRAfterEveryUpdate)
{
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        /* A start without the pair symmetry, which would keep every
         * gradient in a two-dimensional space. */
        const int n = 60;
        std::vector<double> x(n);
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> U(-0.5, 0.5);
        for (int i = 0; i < n; i++) x[i] = ((i % 2 == 0) ? -1.2 : 1.0) + U(gen);
        CGdata *D = general_record(rosenbrock, n, x.data());
        D->Parm->LBFGS = 3;
        // Five stored steps are few enough for the memory to fill and start dropping old ones
        // during the run.
        D->Parm->LBFGSmemory = 5;
        D->Parm->FastLA = fast;
        D->Parm->grad_tol = 1e-8;
        PassThrough hooks;
        FactorCheck check;
        // The lambda captures check by reference, so the totals land in the object examined below,
        // which must outlive the drive.
        hooks.inspect = [&](CGcom *c, CGrun *r) { check(c, r); };
        EXPECT_EQ(cg_drive_t(D, hooks), 0);
        // The worst errors start at 0, so without a minimum number of comparisons the bounds below
        // could hold with nothing checked.
        EXPECT_GT(check.checks, 10);
        EXPECT_GT(check.wrapped, 0); /* the Givens deletion ran */
        EXPECT_LT(check.worst_R, 1e-8);
        EXPECT_LT(check.worst_gsub, 1e-8);
        cg_terminate(&D);
    }
}

/* 0.5 sum h_i x_i^2 + c_i x_i, h in three tight clusters over [1, 1e6]:
 * conjugate gradients lose orthogonality and the gradient falls into the
 * span of the stored steps. */
std::vector<double> cl_h, cl_c;
// Reads cl_h and cl_c, which make_clustered must have filled for at least n entries. A null g asks
// for the value alone.
double clustered(const double *x, KVRint n, double *g)
{
    double f = 0;
    for (KVRint i = 0; i < n; i++) {
        f += 0.5 * cl_h[i] * x[i] * x[i] + cl_c[i] * x[i];
        if (g) g[i] = cl_h[i] * x[i] + cl_c[i];
    }
    return f;
}
void make_clustered(KVRint n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> U(-1, 1);
    cl_h.resize(n);
    cl_c.resize(n);
    for (KVRint i = 0; i < n; i++) {
        // The exponent (i % 3) / 2 is 0, 0.5 or 1, giving clusters at 1, 1e3 and 1e6, each with a
        // relative spread of 1e-6.
        cl_h[i] = std::pow(1e6, (i % 3) / 2.0) * (1.0 + 1e-6 * U(gen));
        cl_c[i] = U(gen);
    }
}

TEST(CgLimitedMemory, ClusteredQuadraticUsesTheSubspace)
{
    for (unsigned seed : {1u, 2u}) {
        const KVRint n = 200;
        make_clustered(n, seed);
        std::vector<double> x(n, 0.0);
        CGdata *D = general_record(clustered, n, x.data());
        // Only the tolerance is changed here; the method and memory size stay at what cg_setup and
        // general_record provide.
        D->Parm->grad_tol = 1e-8;
        PassThrough hooks;
        FactorCheck check;
        hooks.inspect = [&](CGcom *c, CGrun *r) { check(c, r); };
        EXPECT_EQ(cg_drive_t(D, hooks), 0);
        EXPECT_GT(D->Stat->IterSub, 0);
        EXPECT_GT(D->Stat->NumSub, 0);
        EXPECT_GT(check.subspace, 0);
        EXPECT_LT(check.worst_R, 1e-8);
        EXPECT_LT(check.worst_gsub, 1e-8);
        // The problem is separable, so h_i x_i + c_i = 0 gives the minimizer directly. As h_i is
        // about 1 or more, a gradient component of 1e-8 means an error in x_i of about 1e-8 at
        // most.
        for (KVRint i = 0; i < n; i++) EXPECT_NEAR(x[i], -cl_c[i] / cl_h[i], 1e-8);
        cg_terminate(&D);
    }
}

TEST(CgLimitedMemory, LbfgsWithFullMemoryEndsInAboutNIterationsOnAQuadratic)
{
    Quad q = make_quad(30, 100.0, 13);
    CSC s = to_csc(q.H, q.n);
    std::vector<double> x(q.n, 0.0), minus_c(q.n);
    // The minimizer of 0.5 x'Hx + c'x solves H x = -c, hence the sign change before the Cholesky
    // reference solve.
    for (KVRint i = 0; i < q.n; i++) minus_c[i] = -q.c[i];
    std::vector<double> ref = chol_solve(q.H, minus_c, q.n);
    CGdata *D = cg_setup();
    D->n = q.n;
    D->x = x.data();
    D->c = q.c.data();
    // The matrix is handed over as compressed columns, with no product callback. D holds bare
    // pointers into s, q and x, so these must stay alive until the solve is done.
    D->Hp = s.p.data();
    D->Hi = s.i.data();
    D->Hx = s.x.data();
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 1;
    // With room for n steps nothing has to be dropped during the first n iterations; the bound
    // below allows two more for rounding.
    D->Parm->LBFGSmemory = q.n;
    D->Parm->grad_tol = 1e-8;
    EXPECT_EQ(zembrol(D), 0);
    EXPECT_LE(D->Stat->iter, q.n + 2);
    for (KVRint i = 0; i < q.n; i++) EXPECT_NEAR(x[i], ref[i], 1e-6);
    cg_terminate(&D);
}

TEST(CgLimitedMemory, ExtendedRosenbrock1000WithDefaults)
{
    const int n = 1000;
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) x[i] = (i % 2 == 0) ? -1.2 : 1.0;
    CGdata *D = general_record(rosenbrock, n, x.data());
    PassThrough probe; /* only to read the method the set-up chose */
    EXPECT_EQ(zembrol(D), 0);
    std::vector<double> g(n);
    // The gradient is recomputed at the returned x, so the stopping test is confirmed
    // independently of the error the solver reports.
    rosenbrock(x.data(), n, g.data());
    double m = 0;
    for (double v : g) m = std::max(m, std::fabs(v));
    EXPECT_LE(m, D->Parm->grad_tol);
    for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], 1.0, 1e-4);
    cg_terminate(&D);
    (void)probe;
}

TEST(CgLimitedMemory, TenVariableRosenbrockByADirectCall)
{
    std::vector<double> x(10);
    for (int i = 0; i < 10; i++) x[i] = (i % 2 == 0) ? -1.2 : 1.0;
    CGdata *D = cg_setup();
    current = rosenbrock;
    D->n = 10;
    D->x = x.data();
    D->value = cb_value;
    D->grad = cb_grad;
    // PrintStatus is left at its default here because the printed status is itself under test.
    // Capture has to start before the solve and end before the output is searched.
    testing::internal::CaptureStdout();
    int st = zembrol(D);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("Success: Error"), std::string::npos);
    for (int i = 0; i < 10; i++) EXPECT_NEAR(x[i], 1.0, 1e-5);
    cg_terminate(&D);
}

/* sum log cosh(x_i - c_i) + 0.5 w_i (x_i - c_i)^2 with c_i = sin(i): strictly
 * convex, minimizer c. */
double logcosh(const double *x, KVRint n, double *g)
{
    double f = 0;
    for (KVRint i = 0; i < n; i++) {
        // The weights run from 0.1 to 6.1, so the second derivative is at least 0.1 everywhere. A
        // gradient component of 1e-9 then bounds the error in x_i by 1e-8, inside the 1e-7 used
        // below.
        double t = x[i] - std::sin((double)i), w = 0.1 + (i % 7);
        f += std::log(std::cosh(t)) + 0.5 * w * t * t;
        if (g) g[i] = std::tanh(t) + w * t;
    }
    return f;
}

TEST(CgLimitedMemory, EveryMethodReachesTheSameMinimizer)
{
    struct Case {
        const char *name;
        Fn fn;
        int n;
        double start;
        // The known minimizer by component index, so that the methods are compared with exact
        // values and not with one another.
        std::function<double(int)> xstar;
    } cases[] = {
        {"rosen30", rosenbrock, 30, 0.5, [](int) { return 1.0; }},
        {"quartic40", sepquartic, 40, 2.0, [](int i) { return i / 40.0; }},
        {"logcosh50", logcosh, 50, 3.0, [](int i) { return std::sin((double)i); }},
    };
    for (auto &cs : cases)
        for (int m : {0, 1, 3}) {
            SCOPED_TRACE(std::string(cs.name) + " LBFGS " + std::to_string(m));
            std::vector<double> x(cs.n, cs.start);
            CGdata *D = cg_setup();
            current = cs.fn;
            D->n = cs.n;
            D->x = x.data();
            D->value = cb_value;
            D->grad = cb_grad;
            D->Parm->PrintStatus = 0;
            D->Parm->LBFGS = m;
            D->Parm->LBFGSmemory = 5;
            D->Parm->grad_tol = 1e-9;
            ASSERT_EQ(zembrol(D), 0);
            for (int i = 0; i < cs.n; i++) EXPECT_NEAR(x[i], cs.xstar(i), 1e-7);
            cg_terminate(&D);
        }
}

} // namespace
