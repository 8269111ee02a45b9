/* Tests of the knapsack route, the unconstrained route and the wrap-up. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "tevra_internal.h"
#include "tevra_test_util.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();
typedef std::vector<double> Vec;

/* ------------------------------------------------------------------ */
/* Independent reference of the separable knapsack problem            */
/*   min 0.5 sum d_j x_j^2 + c'x  s.t.  bl <= a'x <= bu, lo <= x <= hi */
/* (d > 0): x(mu) = clamp((-c - mu a)/d), a'x(mu) does not increase   */
/* in mu, and mu is found by bisection.                                */
/* ------------------------------------------------------------------ */
struct KnapRef {
    Vec x;
    double mu;
};

KnapRef knapsack_bisection(const Vec &d, const Vec &c, const Vec &a, double bl,
                           double bu, const Vec &lo, const Vec &hi)
{
    size_t n = d.size();
    auto x_of = [&](double mu) {
        Vec x(n);
        for (size_t j = 0; j < n; j++)
            x[j] = std::min(std::max((-c[j] - mu * a[j]) / d[j], lo[j]), hi[j]);
        return x;
    };
    auto row = [&](double mu) {
        Vec x = x_of(mu);
        return std::inner_product(a.begin(), a.end(), x.begin(), 0.0);
    };
    double r0 = row(0.0);
    if (r0 >= bl && r0 <= bu) return {x_of(0.0), 0.0};
    double target = (r0 > bu) ? bu : bl;
    double step = (r0 > bu) ? 1.0 : -1.0;
    double m0 = 0.0, m1 = step;
    while ((step > 0) ? row(m1) > target : row(m1) < target) {
        m0 = m1;
        m1 *= 2.0;
    }
    for (int it = 0; it < 200; it++) {
        double mid = 0.5 * (m0 + m1);
        bool beyond = (step > 0) ? row(mid) <= target : row(mid) >= target;
        (beyond ? m1 : m0) = mid;
    }
    double mu = 0.5 * (m0 + m1);
    return {x_of(mu), mu};
}

double objective(const Vec &d, const Vec &c, const double *x)
{
    double f = 0.0;
    for (size_t j = 0; j < c.size(); j++)
        f += (d.empty() ? 0.0 : 0.5 * d[j] * x[j] * x[j]) + c[j] * x[j];
    return f;
}

void expect_only(const TEVRAstats *S, int tevra_, int cg, int holvik, int lombret)
{
    EXPECT_EQ(S->use_tevra, tevra_);
    EXPECT_EQ(S->use_cg, cg);
    EXPECT_EQ(S->use_holvik, holvik);
    EXPECT_EQ(S->use_lombret, lombret);
}

const Vec kd = {1, 2, 3, 4, 5};
const Vec kc = {-3, 1, -2, 0.5, 4};
const Vec ka = {1, 2, -1, 1, 3};

enum RowForm { DENSE_ROW, TRIPLES_WITH_DUPLICATES, NO_ROW };

struct KnapCase {
    const char *name;
    RowForm form;
    double bl, bu;
    bool lower_bounds_used; /* FALSE: lo given but loExists FALSE */
    int mu_sign;            /* sign of the reference multiplier */
};

/* Knapsack problems solved by the knapsack solver alone, against the
 * bisection: x, f = 0.5 sum d x^2 + c'x, and lambda[0] = -mu. */
TEST(TevraKnapsack, AgainstBisection)
{
    const KnapCase cases[] = {
        {"lower side active", DENSE_ROW, -1.0, 4.0, true, -1},
        {"upper side active", DENSE_ROW, -5.0, -3.0, true, 1},
        {"row inactive", DENSE_ROW, -3.0, 0.0, true, 0},
        {"equality", DENSE_ROW, 0.5, 0.5, true, -1},
        {"row from triples with duplicates", TRIPLES_WITH_DUPLICATES, -5.0,
         -3.0, true, 1},
        {"lower bounds switched off", DENSE_ROW, -1.0, 4.0, false, -1},
        {"no row", NO_ROW, -INF, INF, true, 0},
    };
    /* The row a as triples, with column 0 and column 4 split in two. */
    KVRint Ti[] = {0, 0, 0, 0, 0, 0, 0};
    KVRint Tj[] = {0, 1, 2, 3, 4, 0, 4};
    double Tx[] = {0.25, 2, -1, 1, 1, 0.75, 2};
    for (const KnapCase &k : cases) {
        Handle h;
        TEVRAdata *D = h.D;
        Vec d = kd, c = kc, a = ka, lo(5, -2.0), hi(5, 2.0);
        D->ncol = 5;
        D->d = d.data();
        D->c = c.data();
        D->lo = lo.data();
        D->hi = hi.data();
        double bl = k.bl, bu = k.bu;
        if (k.form == DENSE_ROW) D->a = a.data();
        if (k.form == TRIPLES_WITH_DUPLICATES) {
            D->Ti = Ti;
            D->Tj = Tj;
            D->Tx = Tx;
            D->Tnz = 7;
        }
        if (k.form != NO_ROW) {
            D->bl = &bl;
            D->bu = &bu;
        } else {
            /* No rows: a starting guess asked for but nothing to read. */
            h.parm()->use_lambda = TRUE;
        }
        if (!k.lower_bounds_used) h.parm()->loExists = FALSE;
        h.parm()->PrintStatus = FALSE;
        D->Parms->lombret->PrintStatus = FALSE;

        int status = tevra(D);
        ASSERT_EQ(status, 0) << k.name;

        Vec lo_ref = k.lower_bounds_used ? lo : Vec(5, -INF);
        Vec a_ref = (k.form == NO_ROW) ? Vec(5, 0.0) : a;
        KnapRef ref = knapsack_bisection(d, c, a_ref, bl, bu, lo_ref, hi);
        EXPECT_EQ((ref.mu > 0) - (ref.mu < 0), k.mu_sign) << k.name;
        for (int j = 0; j < 5; j++)
            EXPECT_NEAR(D->x[j], ref.x[j], 1e-8) << k.name << " x" << j;
        EXPECT_NEAR(h.stat()->f, objective(d, c, ref.x.data()), 1e-8) << k.name;
        EXPECT_EQ(h.stat()->err, 0.0);
        if (k.form == NO_ROW) {
            EXPECT_EQ(D->nrow, 0);
            EXPECT_EQ(D->lambda, nullptr);
        } else {
            EXPECT_EQ(D->nrow, 1);
            ASSERT_NE(D->lambda, nullptr);
            EXPECT_NEAR(D->lambda[0], -ref.mu, 1e-7 * (1 + std::fabs(ref.mu)))
                << k.name;
        }
        expect_only(D->Stats, FALSE, FALSE, FALSE, TRUE);
        EXPECT_EQ(D->lbtdata->a, nullptr); /* the run's row is not kept */
        EXPECT_EQ(D->lbtdata->c, nullptr);
    }
}

/* A one-row linear program goes to the knapsack solver; the reference is
 * the fractional knapsack: fill the variables in increasing order of
 * c_j / a_j until a'x = b. */
TEST(TevraKnapsack, OneRowLinearProgram)
{
    const Vec c = {3, -1, 2, 1, 5};
    const Vec a = {1, 2, 4, 1, 1};
    const Vec hi = {1, 1, 1, 2, 3};
    Vec lo(5, 0.0);
    double b = 5.5;
    KVRint Ap[] = {0, 1, 2, 3, 4, 5};
    KVRint Ai[] = {0, 0, 0, 0, 0};

    std::vector<int> order(5);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int i, int j) { return c[i] / a[i] < c[j] / a[j]; });
    double left = b, fref = 0.0, ratio = 0.0;
    for (int j : order) {
        double xj = std::min(hi[j], left / a[j]);
        if (xj <= 0) break;
        fref += c[j] * xj;
        left -= a[j] * xj;
        ratio = c[j] / a[j];
    }
    ASSERT_NEAR(left, 0.0, 1e-12);

    Handle h;
    TEVRAdata *D = h.D;
    D->ncol = 5;
    D->Ap = Ap;
    D->Ai = Ai;
    D->Ax = const_cast<double *>(a.data());
    D->c = const_cast<double *>(c.data());
    D->lo = lo.data();
    D->hi = const_cast<double *>(hi.data());
    D->bl = &b;
    D->bu = &b;
    h.parm()->LP = TRUE;
    h.parm()->PrintStatus = FALSE;
    h.parm()->PrintStat = TRUE;
    D->Parms->lombret->PrintStatus = FALSE;
    int status = -100;
    std::string out = captured([&] { status = tevra(D); });
    ASSERT_EQ(status, 0);
    /* Only the knapsack solver ran, so only its statistics are printed. */
    EXPECT_TRUE(contains(out, "LOMBRET statistics")) << out;
    EXPECT_FALSE(contains(out, "TEVRA run statistics"));
    EXPECT_FALSE(contains(out, "ZEMBROL"));
    double row = 0.0;
    for (int j = 0; j < 5; j++) {
        EXPECT_GE(D->x[j], lo[j] - 1e-12);
        EXPECT_LE(D->x[j], hi[j] + 1e-12);
        row += a[j] * D->x[j];
    }
    EXPECT_NEAR(row, b, 1e-10);
    EXPECT_NEAR(h.stat()->f, fref, 1e-10);
    EXPECT_NEAR(objective(Vec(), c, D->x), fref, 1e-10);
    EXPECT_NEAR(D->lambda[0], ratio, 1e-10);
    EXPECT_EQ(D->LP, TRUE);
    expect_only(D->Stats, FALSE, FALSE, FALSE, TRUE);
}

/* Two or more rows are not a knapsack problem: status 18, nothing solved. */
TEST(TevraKnapsack, TwoRowsAreRejected)
{
    KVRint Ap[] = {0, 1, 2, 3};
    KVRint Ai[] = {0, 1, 0};
    double Ax[] = {1, 1, 1};
    double bl[] = {0, 0};
    Vec d = {1, 1, 1}, c = {1, 1, 1}, x = {9, 9, 9};
    Handle h;
    h.D->ncol = 3;
    h.D->Ap = Ap;
    h.D->Ai = Ai;
    h.D->Ax = Ax;
    h.D->bl = bl;
    h.D->d = d.data();
    h.D->c = c.data();
    h.D->x = x.data();
    h.parm()->LBTSACK = TRUE;
    int status = -100;
    std::string out = captured([&] { status = tevra(h.D); });
    EXPECT_EQ(status, TEVRA_MATRIX_ERROR);
    EXPECT_TRUE(contains(out, "the constraint matrix has 2 rows")) << out;
    EXPECT_EQ(x, (Vec{9, 9, 9}));
    EXPECT_FALSE(h.D->Stats->use_lombret);
}

/* A matrix converted from triples stays in the handle: a second call on
 * the same handle uses it and ignores changed triples. */
TEST(TevraKnapsack, ConvertedMatrixKeptAcrossCalls)
{
    KVRint Ti[] = {0, 0, 0};
    KVRint Tj[] = {0, 1, 2};
    double Tx[] = {1, 2, 3};
    Vec d = {1, 1, 1}, c = {-1, -1, -1};
    double bu = 1.0;
    Handle h;
    TEVRAdata *D = h.D;
    D->ncol = 3;
    D->Ti = Ti;
    D->Tj = Tj;
    D->Tx = Tx;
    D->Tnz = 3;
    D->bu = &bu;
    D->d = d.data();
    D->c = c.data();
    h.parm()->PrintStatus = FALSE;
    D->Parms->lombret->PrintStatus = FALSE;
    ASSERT_EQ(tevra(D), 0);
    ASSERT_TRUE(D->A_created);
    KVRint *Ap = D->Ap;
    Vec first(D->x, D->x + 3);
    KnapRef ref = knapsack_bisection(d, c, {1, 2, 3}, -INF, bu, Vec(3, -INF),
                                     Vec(3, INF));
    for (int j = 0; j < 3; j++) EXPECT_NEAR(first[j], ref.x[j], 1e-9);

    Tx[0] = 100.0;
    Tx[2] = -7.0;
    ASSERT_EQ(tevra(D), 0);
    EXPECT_EQ(D->Ap, Ap);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(D->x[j], first[j], 1e-12);
}

/* Bounds and sides that no point meets end the knapsack route with the
 * statuses of the general path, naming the entry, before the knapsack
 * solver (which would swap or ignore them) runs. */
TEST(TevraKnapsack, BoundsAndSidesThatNoPointMeets)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        const char *name;
        int status, ibad;
        KVRint j;
        double lo_j, hi_j, bl, bu;
    };
    const Bad cases[] = {
        {"lo > hi", 3, 2, 2, 1.0, -1.0, -1.0, 1.0},
        {"both bounds +inf", 3, 1, 1, INF, INF, -1.0, 1.0},
        {"NaN bound", 3, 0, 0, nan, 1.0, -1.0, 1.0},
        {"bl > bu", 4, 0, 0, -2.0, 2.0, 1.0, -1.0},
        {"both sides +inf", 4, 0, 0, -2.0, 2.0, INF, INF},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.name);
        Handle h;
        TEVRAdata *D = h.D;
        Vec d = kd, c = kc, a = ka, lo(5, -2.0), hi(5, 2.0);
        lo[b.j] = b.lo_j;
        hi[b.j] = b.hi_j;
        double bl = b.bl, bu = b.bu;
        D->ncol = 5;
        D->d = d.data();
        D->c = c.data();
        D->a = a.data();
        D->lo = lo.data();
        D->hi = hi.data();
        D->bl = &bl;
        D->bu = &bu;
        h.parm()->PrintStatus = FALSE;
        EXPECT_EQ(tevra(D), b.status);
        EXPECT_EQ(h.stat()->status, b.status);
        EXPECT_EQ(h.stat()->ibad, b.ibad);
        EXPECT_FALSE(D->Stats->use_lombret);
    }
}

/* A cost or a row that is not finite reaches the knapsack solver, whose
 * statuses come back unchanged: never a success with a NaN in x. */
TEST(TevraKnapsack, NonFiniteCostOrRowIsRefused)
{
    struct Bad {
        const char *name;
        int status;
        int what; /* 0 cost, 1 dense row, 2 row from a compressed A, 3 side */
        double v;
    };
    const Bad cases[] = {
        {"NaN cost", LOMBRET_BAD_COST, 0, std::numeric_limits<double>::quiet_NaN()},
        {"Inf cost", LOMBRET_BAD_COST, 0, INF},
        {"Inf in the row", LOMBRET_BAD_ROW, 1, -INF},
        {"NaN in the matrix", LOMBRET_BAD_ROW, 2, std::numeric_limits<double>::quiet_NaN()},
        {"NaN upper side", LOMBRET_BAD_SIDES, 3, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.name);
        Handle h;
        TEVRAdata *D = h.D;
        Vec d = kd, c = kc, a = ka, lo(5, -2.0), hi(5, 2.0);
        KVRint Ap[] = {0, 1, 2, 3, 4, 5}, Ai[] = {0, 0, 0, 0, 0};
        double bl = -1.0, bu = 4.0;
        D->ncol = 5;
        D->d = d.data();
        D->c = c.data();
        D->lo = lo.data();
        D->hi = hi.data();
        D->bl = &bl;
        D->bu = &bu;
        if (b.what == 2) {
            D->Ap = Ap;
            D->Ai = Ai;
            D->Ax = a.data();
        } else {
            D->a = a.data();
        }
        if (b.what == 0) c[3] = b.v;
        if (b.what == 1 || b.what == 2) a[1] = b.v;
        if (b.what == 3) bu = b.v;
        h.parm()->PrintStatus = FALSE;
        D->Parms->lombret->PrintStatus = FALSE;
        EXPECT_EQ(tevra(D), b.status);
    }
}

/* One handle used for a problem and then for a larger one on the same
 * route: the x and lambda that tevra created, and the row it converted from
 * triples, are made again for the new size, and the answers are those of
 * the new problem. */
TEST(TevraKnapsack, LargerProblemOnTheSameHandle)
{
    Handle h;
    TEVRAdata *D = h.D;
    h.parm()->PrintStatus = FALSE;
    D->Parms->lombret->PrintStatus = FALSE;
    Vec d1 = {1, 1}, c1 = {-1, -2};
    KVRint Ti1[] = {0, 0}, Tj1[] = {0, 1};
    double Tx1[] = {1, 1}, bu = 1.0;
    D->ncol = 2;
    D->d = d1.data();
    D->c = c1.data();
    D->Ti = Ti1;
    D->Tj = Tj1;
    D->Tx = Tx1;
    D->Tnz = 2;
    D->bu = &bu;
    ASSERT_EQ(tevra(D), 0);
    KnapRef r1 = knapsack_bisection(d1, c1, {1, 1}, -INF, bu, Vec(2, -INF), Vec(2, INF));
    for (int j = 0; j < 2; j++) EXPECT_NEAR(D->x[j], r1.x[j], 1e-9);
    /* the larger problem: five columns, its row as triples too */
    Vec d = kd, c = kc, lo(5, -2.0), hi(5, 2.0);
    KVRint Ti[] = {0, 0, 0, 0, 0}, Tj[] = {0, 1, 2, 3, 4};
    double bl = -1.0, bu5 = 4.0;
    D->ncol = 5;
    D->d = d.data();
    D->c = c.data();
    D->lo = lo.data();
    D->hi = hi.data();
    D->Ti = Ti;
    D->Tj = Tj;
    D->Tx = const_cast<double *>(ka.data());
    D->Tnz = 5;
    D->bl = &bl;
    D->bu = &bu5;
    ASSERT_EQ(tevra(D), 0);
    KnapRef r = knapsack_bisection(d, c, ka, bl, bu5, lo, hi);
    for (int j = 0; j < 5; j++) EXPECT_NEAR(D->x[j], r.x[j], 1e-8) << j;
    EXPECT_NEAR(D->lambda[0], -r.mu, 1e-7 * (1 + std::fabs(r.mu)));
}

/* A point to project with a NaN or an infinity has no projection: status
 * 14 whichever projector would run (a clamp for bounds only, the knapsack
 * solver for one row, the projection solver otherwise), before any x is
 * made. */
TEST(TevraProjection, PointThatIsNotFiniteIsRefused)
{
    for (int road = 0; road < 3; road++) {
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), -INF}) {
            SCOPED_TRACE(testing::Message() << "road " << road << " value " << bad);
            Handle h;
            TEVRAdata *D = h.D;
            Vec y = {1, bad, 2}, lo(3, 0.0), hi(3, 1.0), Ax = {1, 1, 1};
            KVRint Ap[] = {0, 1, 2, 3}, Ai[] = {0, 0, 0};
            double bl = 0.0, bu = 1.5;
            D->ncol = 3;
            D->y = y.data();
            D->lo = lo.data();
            D->hi = hi.data();
            if (road > 0) {
                D->nrow = 1;
                D->Ap = Ap;
                D->Ai = Ai;
                D->Ax = Ax.data();
                D->bl = &bl;
                D->bu = &bu;
            }
            if (road == 2) h.parm()->use_lombret = FALSE;
            h.parm()->PrintStatus = FALSE;
            EXPECT_EQ(tevra(D), TEVRA_START_NOT_FINITE);
            EXPECT_EQ(D->x, nullptr);
        }
    }
}

/* Out of memory on the knapsack route (its row and its cost): status 10,
 * and everything the run took is back after tevra_terminate. */
TEST(TevraKnapsack, OutOfMemory)
{
    KVRint Ap[] = {0, 1, 2, 3};
    KVRint Ai[] = {0, 0, 0};
    double Ax[] = {1, 1, 1};
    Vec d = {1, 1, 1}, c = {1, 1, 1}, x(3, 0.0);
    double bl = 0.0;
    for (int k = 1; k <= 2; k++) {
        Handle h;
        h.D->ncol = 3;
        h.D->Ap = Ap;
        h.D->Ai = Ai;
        h.D->Ax = Ax;
        h.D->bl = &bl;
        h.D->d = d.data();
        h.D->c = c.data();
        h.D->x = x.data();
        /* The front creates lambda first; then the row, then the cost. */
        kvr_test_fail_at(1 + k);
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        kvr_test_fail_at(0);
        EXPECT_EQ(status, TEVRA_OUT_OF_MEMORY);
        EXPECT_TRUE(contains(out, "TEVRA ran out of memory."));
    }
}

/* ------------------------------------------------------------------ */
/* Unconstrained route                                                */
/* ------------------------------------------------------------------ */

void rosen_value(double *f, double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint i = 0; i + 1 < n; i++) {
        double a = x[i] - 1.0, b = x[i + 1] - x[i] * x[i];
        s += a * a + 100.0 * b * b;
    }
    *f = s;
}

void rosen_grad(double *g, double *x, KVRint n)
{
    for (KVRint i = 0; i < n; i++) g[i] = 0.0;
    for (KVRint i = 0; i + 1 < n; i++) {
        double b = x[i + 1] - x[i] * x[i];
        g[i] += 2.0 * (x[i] - 1.0) - 400.0 * b * x[i];
        g[i + 1] += 200.0 * b;
    }
}

struct CGSaved {
    double grad_tol, QPshift;
    int PrintStatus, PrintStat, PrintParm;
};

/* Give the minimizer's five overridden parameters unusual caller values. */
CGSaved set_caller_cg(CGparm *P)
{
    P->grad_tol = 0.5;
    P->QPshift = 0.125;
    P->PrintStatus = TRUE;
    P->PrintStat = FALSE;
    P->PrintParm = FALSE;
    return {P->grad_tol, P->QPshift, P->PrintStatus, P->PrintStat, P->PrintParm};
}

void expect_cg_restored(const CGparm *P, const CGSaved &s)
{
    EXPECT_EQ(P->grad_tol, s.grad_tol);
    EXPECT_EQ(P->QPshift, s.QPshift);
    EXPECT_EQ(P->PrintStatus, s.PrintStatus);
    EXPECT_EQ(P->PrintStat, s.PrintStat);
    EXPECT_EQ(P->PrintParm, s.PrintParm);
}

TEST(TevraUnconstrained, CallbacksSolvedByTheMinimizer)
{
    Handle h;
    TEVRAdata *D = h.D;
    D->ncol = 4;
    D->value = sep_value;
    D->grad = sep_grad;
    h.parm()->grad_tol = 1e-10;
    h.parm()->PrintStatus = FALSE;
    CGSaved s = set_caller_cg(D->Parms->cg);
    ASSERT_EQ(tevra(D), 0);
    /* The run's tolerance is the active-set solver's, not the caller's
     * 0.5 of the minimizer: the gradient w_j (x_j - j - 1) is tiny. */
    for (int j = 0; j < 4; j++) EXPECT_NEAR(D->x[j], j + 1.0, 1e-9);
    EXPECT_LE(D->Stats->cg->err, 1e-10);
    EXPECT_EQ(h.stat()->f, D->Stats->cg->f);
    EXPECT_EQ(h.stat()->err, D->Stats->cg->err);
    EXPECT_EQ(D->x, D->x_created); /* started from the zero it created */
    expect_only(D->Stats, FALSE, TRUE, FALSE, FALSE);
    expect_cg_restored(D->Parms->cg, s);
}

/* A failing minimizer run: its status is passed through, its message is
 * printed once (by tevra), and the parameters are the caller's again. */
TEST(TevraUnconstrained, FailureExitRestoresParameters)
{
    Handle h;
    TEVRAdata *D = h.D;
    Vec x(6, -1.2);
    D->ncol = 6;
    D->x = x.data();
    D->value = rosen_value;
    D->grad = rosen_grad;
    CGSaved s = set_caller_cg(D->Parms->cg);
    D->Parms->cg->maxit = 2;
    h.parm()->grad_tol = 1e-12;
    int status = -100;
    std::string out = captured([&] { status = tevra(D); });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(h.stat()->status, 200);
    size_t first = out.find("The number of iterations exceed");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("The number of iterations exceed", first + 1),
              std::string::npos);
    expect_cg_restored(D->Parms->cg, s);
}

/* A QP given by a dense Hessian and a cost, without constraints: solved by
 * the minimizer with the active-set solver's shift, (H + s I) x = -c; the
 * converted Hessian is kept and a second call ignores a changed Hdense. */
TEST(TevraUnconstrained, DenseQuadraticKeptAcrossCalls)
{
    Vec H = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    Vec c = {1, -2, 3};
    const double shift = 0.5;
    Handle h;
    TEVRAdata *D = h.D;
    D->ncol = 3;
    D->Hdense = H.data();
    D->c = c.data();
    h.parm()->QPshift = shift;
    h.parm()->grad_tol = 1e-12;
    h.parm()->PrintStatus = FALSE;
    CGSaved s = set_caller_cg(D->Parms->cg);
    ASSERT_EQ(tevra(D), 0);
    ASSERT_TRUE(D->H_created);
    KVRint *Hp = D->Hp;
    auto residual = [&](const double *x) {
        double r = 0.0;
        for (int i = 0; i < 3; i++) {
            double ri = c[i] + shift * x[i];
            for (int j = 0; j < 3; j++) ri += H[i + 3 * j] * x[j];
            r = std::max(r, std::fabs(ri));
        }
        return r;
    };
    EXPECT_LE(residual(D->x), 1e-9);
    Vec first(D->x, D->x + 3);
    expect_only(D->Stats, FALSE, TRUE, FALSE, FALSE);
    expect_cg_restored(D->Parms->cg, s);

    Vec Horig = H;
    std::fill(H.begin(), H.end(), 100.0);
    std::fill(D->x, D->x + 3, 0.0);
    ASSERT_EQ(tevra(D), 0);
    EXPECT_EQ(D->Hp, Hp);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(D->x[j], first[j], 1e-9);
    H = Horig;
    EXPECT_LE(residual(D->x), 1e-9);
    expect_cg_restored(D->Parms->cg, s);
}

/* One handle for an unconstrained problem in 2 and then 6 variables (x made
 * by tevra), and for a dense quadratic in 2 and then 3 (its Hessian
 * converted by tevra): the second call of each works on arrays of its own
 * size and reaches its own minimizer. */
TEST(TevraUnconstrained, LargerProblemOnTheSameHandle)
{
    {
        Handle h;
        TEVRAdata *D = h.D;
        D->value = sep_value;
        D->grad = sep_grad;
        h.parm()->grad_tol = 1e-10;
        h.parm()->PrintStatus = FALSE;
        for (KVRint n : {2, 6}) {
            D->ncol = n;
            ASSERT_EQ(tevra(D), 0) << n;
            for (int j = 0; j < n; j++) EXPECT_NEAR(D->x[j], j + 1.0, 1e-9) << n;
        }
    }
    Handle h;
    TEVRAdata *D = h.D;
    h.parm()->grad_tol = 1e-12;
    h.parm()->PrintStatus = FALSE;
    Vec H2 = {2, 0, 0, 2}, c2 = {-2, -4};
    D->ncol = 2;
    D->Hdense = H2.data();
    D->c = c2.data();
    ASSERT_EQ(tevra(D), 0);
    EXPECT_NEAR(D->x[0], 1.0, 1e-9);
    EXPECT_NEAR(D->x[1], 2.0, 1e-9);
    Vec H3 = {4, 1, 0, 1, 3, 1, 0, 1, 2}, c3 = {1, -2, 3};
    D->ncol = 3;
    D->Hdense = H3.data();
    D->c = c3.data();
    ASSERT_EQ(tevra(D), 0);
    for (int i = 0; i < 3; i++) {
        double r = c3[i];
        for (int j = 0; j < 3; j++) r += H3[i + 3 * j] * D->x[j];
        EXPECT_NEAR(r, 0.0, 1e-9) << i;
    }
}

/* The Hessian as one triangle of triples: mirrored by the conversion, kept
 * in the handle, and a second call ignores changed triples. */
TEST(TevraUnconstrained, TriangleOfTriplesKeptAcrossCalls)
{
    KVRint HTi[] = {0, 1, 1};
    KVRint HTj[] = {0, 0, 1};
    double HTx[] = {2.0, 1.0, 3.0}; /* H = [2 1; 1 3] */
    Vec c = {1.0, -4.0};
    Handle h;
    TEVRAdata *D = h.D;
    D->ncol = 2;
    D->HTi = HTi;
    D->HTj = HTj;
    D->HTx = HTx;
    D->Hnz = 3;
    D->Hsym = TRUE;
    D->c = c.data();
    h.parm()->grad_tol = 1e-12;
    h.parm()->PrintStatus = FALSE;
    h.parm()->CheckMatrix = TRUE;
    /* H x = -c: x = (-7, 9) / 5. */
    const double x0 = -7.0 / 5.0, x1 = 9.0 / 5.0;
    for (int call = 0; call < 2; call++) {
        if (D->x != nullptr) std::fill(D->x, D->x + 2, 0.0);
        ASSERT_EQ(tevra(D), 0) << "call " << call;
        ASSERT_TRUE(D->H_created);
        EXPECT_NEAR(D->x[0], x0, 1e-9);
        EXPECT_NEAR(D->x[1], x1, 1e-9);
        HTx[1] = 50.0; /* ignored by the second call */
    }
}

void diag_hprod(double *Hd, double *d, KVRint n)
{
    for (KVRint j = 0; j < n; j++) Hd[j] = (j + 2.0) * d[j];
}

TEST(TevraUnconstrained, QuadraticThroughProducts)
{
    Vec c = {2, -3, 8, 1};
    Handle h;
    TEVRAdata *D = h.D;
    D->ncol = 4;
    D->cg_hprod = diag_hprod;
    D->c = c.data();
    h.parm()->grad_tol = 1e-12;
    h.parm()->PrintStatus = FALSE;
    ASSERT_EQ(tevra(D), 0);
    for (int j = 0; j < 4; j++) EXPECT_NEAR(D->x[j], -c[j] / (j + 2.0), 1e-10);
}

/* ------------------------------------------------------------------ */
/* Wrap-up                                                             */
/* ------------------------------------------------------------------ */

/* A run record with its links, as the entry fills it. */
TEVRAcom run_record(TEVRAdata *D)
{
    TEVRAcom Com;
    std::memset(&Com, 0, sizeof(Com));
    Com.tevradata = D;
    Com.tevraparm = D->Parms->tevra;
    Com.cgparm = D->Parms->cg;
    Com.holvikparm = D->Parms->holvik;
    Com.lbtparm = D->Parms->lombret;
    Com.tevrastat = D->Stats->tevra;
    Com.cgstat = D->Stats->cg;
    Com.holvikstat = D->Stats->holvik;
    Com.lbtstat = D->Stats->lombret;
    Com.Stats = D->Stats;
    Com.lambda_scale = 1.0;
    return Com;
}

/* Every saved group comes back unchanged through both wrap-ups, and the
 * other solvers' records let go of the run's work arrays. */
TEST(TevraWrapup, RestoresEverySavedGroup)
{
    for (int fast : {TRUE, FALSE}) {
        Handle h;
        TEVRAdata *D = h.D;
        h.parm()->PrintStatus = FALSE;
        HVparm hv0;
        LBTparm lb0;
        CGparm cg0;
        std::memcpy(&hv0, D->Parms->holvik, sizeof(HVparm));
        std::memcpy(&lb0, D->Parms->lombret, sizeof(LBTparm));
        std::memcpy(&cg0, D->Parms->cg, sizeof(CGparm));
        TEVRAcom Com = run_record(D);
        tevra_save_holvik_parms(&Com);
        tevra_save_lombret_parms(&Com);
        tevra_save_cg_parms(&Com);
        /* The run's overrides. */
        HVparm *P = D->Parms->holvik;
        P->grad_tol = 1e-12;
        P->PrintStatus = FALSE;
        P->return_data = P->use_prior_data = TRUE;
        P->loExists = P->hiExists = FALSE;
        P->getfactor = TRUE;
        P->permute = FALSE;
        P->start_guess = 2;
        P->use_startup = FALSE;
        P->LP = TRUE;
        P->check_if_y_feas = 2;
        LBTparm *L = D->Parms->lombret;
        L->PrintStatus = FALSE;
        L->return_data = L->use_prior_data = TRUE;
        L->loExists = L->hiExists = FALSE;
        L->d_is_one = TRUE;
        CGparm *C = D->Parms->cg;
        C->grad_tol = 3.0;
        C->QPshift = 7.0;
        C->PrintStatus = C->PrintStat = C->PrintParm = 5;
        double xw[4], cw[4];
        KVRint iw[4];
        Com.lbtxwork = xw;
        Com.lbtiwork = iw;
        Com.cgwork = cw;
        D->lbtdata->xWork = xw;
        D->lbtdata->iWork = iw;
        D->cgdata->Work = cw;

        tevra_wrapup(3, fast, &Com);
        EXPECT_EQ(0, std::memcmp(&hv0, D->Parms->holvik, sizeof(HVparm)));
        EXPECT_EQ(0, std::memcmp(&lb0, D->Parms->lombret, sizeof(LBTparm)));
        EXPECT_EQ(0, std::memcmp(&cg0, D->Parms->cg, sizeof(CGparm)));
        EXPECT_EQ(D->lbtdata->xWork, nullptr);
        EXPECT_EQ(D->lbtdata->iWork, nullptr);
        EXPECT_EQ(D->cgdata->Work, nullptr);
        EXPECT_EQ(h.stat()->status, 3);
    }
}

/* Full wrap-up: err and f of the run, and the multipliers in the caller's
 * scale, for the knapsack row and for a projection with scaled rows. */
TEST(TevraWrapup, FullWrapupScalesTheMultipliers)
{
    Handle h;
    TEVRAdata *D = h.D;
    h.parm()->PrintStatus = FALSE;
    {
        double lambda[1] = {0.0};
        TEVRAcom Com = run_record(D);
        Com.use_lombret = TRUE;
        Com.lambda = lambda;
        Com.nrow = 1;
        Com.lbt_lambda = 3.0;
        Com.lambda_scale = 4.0;
        Com.E = 1e-9;
        Com.f = -2.5;
        tevra_wrapup(0, FALSE, &Com);
        EXPECT_EQ(lambda[0], 0.75);
        EXPECT_EQ(h.stat()->err, 1e-9);
        EXPECT_EQ(h.stat()->f, -2.5);
    }
    {
        double lambda[3] = {1.0, -2.0, 4.0};
        double R[3] = {2.0, 0.5, 8.0};
        TEVRAcom Com = run_record(D);
        Com.use_holvik = TRUE;
        Com.PROJ = TRUE;
        Com.ScaleRows = TRUE;
        Com.RowScale = R;
        Com.lambda = lambda;
        Com.nrow = 3;
        Com.lambda_scale = 2.0;
        tevra_wrapup(0, FALSE, &Com);
        EXPECT_EQ(lambda[0], 1.0);
        EXPECT_EQ(lambda[1], -0.5);
        EXPECT_EQ(lambda[2], 16.0);
    }
}

} // namespace
