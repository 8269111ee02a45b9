/* The projection class end to end through each of the three projectors,
 * checked in the caller's columns and units against a brute-force active-
 * set enumeration and an independent KKT test; the presolve's statuses; the
 * caller's arrays and the other solvers' parameters after every exit. */
#include <cstring>
#include <functional>
#include <string>

#include "holvik_internal.h"
#include "tevra_internal.h"
#include "tevra_proj_util.h"

using namespace projtest;

namespace {

/* A whole run of a projection problem on a fresh handle; the run's output
 * is kept in out. */
struct ProjRun {
    Handle h;
    std::vector<double> x, lam;
    int status = -100;
    std::string out;
    ProjRun(Poly &P, bool as_row = false) { fill(h.D, P, x, lam, as_row); }
    int solve()
    {
        out = captured([&] { status = tevra(h.D); });
        return status;
    }
};


/* ------------------------------------------------------------------ */
/* Results                                                            */
/* ------------------------------------------------------------------ */

struct SmallCase {
    const char *name;
    KVRint m, n;
    int nfixed;
    bool use_lombret, as_row;
    int projector; /* 0 clamp, 1 knapsack solver, 2 projection solver */
};

/* Tiny projections against every active set: no rows (the clamp), one row
 * (the knapsack solver, or the projection solver when use_lombret is off,
 * with the row given as a or as a compressed matrix), two to four rows
 * (the projection solver); with and without fixed variables.  x equals the
 * enumeration's projection and (x, lambda) passes the KKT test. */
TEST(TevraProjection, SmallProblemsAgainstEnumeration)
{
    const SmallCase cases[] = {
        {"clamp", 0, 6, 0, true, false, 0},
        {"clamp, fixed", 0, 5, 2, true, false, 0},
        {"knapsack row", 1, 6, 0, true, false, 1},
        {"knapsack row, fixed", 1, 6, 2, true, false, 1},
        {"knapsack row given as a, fixed", 1, 5, 1, true, true, 1},
        {"one row, projection solver", 1, 5, 1, false, false, 2},
        {"one row as a, projection solver", 1, 6, 0, false, true, 2},
        {"two rows", 2, 5, 0, true, false, 2},
        {"three rows, fixed", 3, 6, 2, true, false, 2},
        {"four rows", 4, 6, 0, true, false, 2},
        {"four rows, fixed", 4, 6, 1, true, false, 2},
    };
    for (const SmallCase &c : cases) {
        for (unsigned seed = 1; seed <= 6; seed++) {
            Poly P = random_poly(c.m, c.n, 0.7, c.nfixed, 100 * seed + c.m);
            std::vector<double> xref;
            ASSERT_TRUE(brute_force(P, xref)) << c.name << " seed " << seed;
            ProjRun R(P, c.as_row);
            R.h.parm()->use_lombret = c.use_lombret;
            ASSERT_EQ(R.solve(), 0) << c.name << " seed " << seed;
            EXPECT_LT(max_diff(R.x, xref), 1e-8) << c.name << " seed " << seed;
            EXPECT_LT(kkt_error(P, R.x, R.lam), 1e-8) << c.name << " seed " << seed;
            TEVRAstats *S = R.h.D->Stats;
            EXPECT_EQ(S->use_lombret, c.projector == 1) << c.name;
            EXPECT_EQ(S->use_holvik, c.projector == 2) << c.name;
            EXPECT_EQ(R.h.stat()->f, INF);
            EXPECT_EQ(R.h.stat()->nproject, 1) << c.name;
        }
    }
}

/* Larger sparse projections through the projection solver, with fixed
 * variables, scaled rows of widely different sizes and a starting guess:
 * the KKT test in the caller's units. */
TEST(TevraProjection, LargerProblemsMeetKKT)
{
    for (unsigned seed = 1; seed <= 3; seed++) {
        Poly P = random_poly(40, 120, 0.06, 10, seed);
        std::vector<double> s(P.m);
        for (KVRint i = 0; i < P.m; i++) s[i] = std::pow(10.0, (double)(i % 7) - 3.0);
        scale_rows(P, s);
        for (int use_lambda : {FALSE, TRUE}) {
            ProjRun R(P);
            R.h.parm()->use_lambda = use_lambda;
            for (KVRint i = 0; i < P.m; i++) R.lam[i] = 0.01 * (i % 3);
            ASSERT_EQ(R.solve(), 0) << "seed " << seed;
            EXPECT_LT(kkt_error(P, R.x, R.lam), 1e-7) << "seed " << seed;
            EXPECT_LE(R.h.stat()->err, 1e-10);
        }
    }
}

/* Scaling one row by 2^k or by 1000 leaves x as it was and divides the
 * row's multiplier by the factor; the unscaled run, the reference, and
 * every scaled one pass the KKT test of their own problem. */
TEST(TevraProjection, RowScalingInvariance)
{
    Poly P = random_poly(5, 9, 0.6, 1, 7);
    ProjRun R0(P);
    ASSERT_EQ(R0.solve(), 0);
    ASSERT_LT(kkt_error(P, R0.x, R0.lam), 1e-8);
    ASSERT_GT(std::fabs(R0.lam[0]) + std::fabs(R0.lam[1]), 1e-3)
        << "the fixture must have an active row among the scaled ones";
    for (double s : {4.0, 0.25, 1024.0, 8.0, 1000.0, 1e-3}) {
        for (KVRint row : {0, 1}) {
            Poly Q = P;
            std::vector<double> f(Q.m, 1.0);
            f[row] = s;
            scale_rows(Q, f);
            ProjRun R(Q);
            ASSERT_EQ(R.solve(), 0);
            EXPECT_LT(kkt_error(Q, R.x, R.lam), 1e-8) << "s " << s << " row " << row;
            EXPECT_LT(max_diff(R.x, R0.x), 1e-9) << "s " << s;
            for (KVRint i = 0; i < P.m; i++) {
                const double expect = (i == row) ? R0.lam[i] / s : R0.lam[i];
                EXPECT_NEAR(R.lam[i], expect, 1e-8 * (1 + std::fabs(expect)))
                    << "s " << s << " row " << i;
            }
        }
    }
}

/* Every variable fixed: the projection is the fixed point; rows that it
 * satisfies give 0 and zero multipliers, a violated row gives 2.  The same
 * when the only columns with entries are fixed. */
TEST(TevraProjection, EveryColumnRemoved)
{
    for (bool lombret_row : {false, true}) {
        Poly P = random_poly(lombret_row ? 1 : 3, 4, 1.0, 4, 3);
        {
            ProjRun R(P);
            ASSERT_EQ(R.solve(), 0);
            EXPECT_EQ(R.x, P.lo);
            EXPECT_EQ(R.lam, std::vector<double>(P.m, 0.0));
        }
        P.bl[0] = P.bu[0] = P.row_values(P.lo)[0] + 0.5;
        ProjRun R(P);
        EXPECT_EQ(R.solve(), TEVRA_INFEASIBLE);
        EXPECT_GT(R.h.stat()->err, 1e-3);
        EXPECT_EQ(R.x, std::vector<double>(P.n, 0.0)) << "x untouched on failure";
    }
    /* Only the fixed columns have entries: the free ones are clamped. */
    Poly P = random_poly(2, 4, 0.0, 0, 4);
    P.A.assign(8, 0.0);
    P.A[0] = 1.0;
    P.A[4] = 2.0;
    P.lo[0] = P.hi[0] = 0.5;
    P.bl = {0.25, -INF};
    P.bu = {1.0, 1.0};
    P.pack();
    ProjRun R(P);
    ASSERT_EQ(R.solve(), 0);
    for (KVRint j = 1; j < 4; j++)
        EXPECT_EQ(R.x[j], std::min(std::max(P.y[j], P.lo[j]), P.hi[j]));
    EXPECT_EQ(R.x[0], 0.5);
}

/* The relative violation of the caller's rows at a point (the measure of
 * a problem whose rows hold only fixed columns) against the dense rows:
 * the largest excess over the sides divided by the largest sum |a_ij x_j|;
 * NaN when a row value is NaN, also when a finite row follows it; the row
 * given as the array a. */
TEST(TevraProjection, RowViolationAgainstDenseRows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        KVRint m;
        std::vector<double> x;
        bool as_row;
    } cases[] = {
        {"rows met", 4, {0.1, -0.2, 0.05, 0.3, -0.1}, false},
        {"rows violated", 4, {3.0, -2.0, 1.5, -4.0, 2.5}, false},
        {"NaN before finite rows", 4, {nan, 0.0, 0.0, 0.0, 0.0}, false},
        {"the row a", 1, {2.0, 1.0, -1.0, 3.0, 0.5}, true},
        {"the row a, NaN", 1, {0.0, nan, 0.0, 0.0, 0.0}, true},
    };
    for (const Case &C : cases) {
        Poly P = random_poly(C.m, 5, 0.6, 0, 17);
        if (C.name[0] == 'N') {
            /* x_0 enters row 0 only: that row's value is NaN, the others
             * finite */
            for (KVRint i = 1; i < P.m; i++) P.A[(size_t)i * P.n] = 0.0;
            P.A[0] = 1.0;
            P.pack();
        }
        /* dense reference */
        double E = 0.0, R = 0.0;
        bool any_nan = false;
        for (KVRint i = 0; i < P.m; i++) {
            double p = 0.0, r = 0.0;
            for (KVRint j = 0; j < P.n; j++) {
                p += P.a(i, j) * C.x[j];
                r += std::fabs(P.a(i, j) * C.x[j]);
            }
            any_nan = any_nan || std::isnan(p);
            E = std::max(E, std::max(P.bl[i] - p, p - P.bu[i]));
            if (r > R) R = r;
        }
        if (R == 0.0) R = 1.0;
        std::vector<double> a(P.n);
        for (KVRint j = 0; j < P.n; j++) a[j] = P.a(0, j);
        TEVRAdata D;
        std::memset(&D, 0, sizeof D);
        D.a = a.data();
        TEVRAcom Com;
        std::memset(&Com, 0, sizeof Com);
        Com.tevradata = &D;
        Com.nrow = P.m;
        Com.ucol = P.n;
        Com.user_bl = P.bl.data();
        Com.user_bu = P.bu.data();
        if (!C.as_row) {
            Com.user_Ap = P.Ap.data();
            Com.user_Ai = P.Ai.data();
            Com.user_Ax = P.Ax.data();
        }
        std::vector<double> w(P.m, 7.0);
        const double v = tevra_row_violation(&Com, C.x.data(), w.data());
        if (any_nan)
            EXPECT_TRUE(std::isnan(v)) << C.name << ": " << v;
        else
            EXPECT_NEAR(v, E / R, 1e-14 * (1.0 + E / R)) << C.name;
    }
}

/* The clamp of the projection dispatch copies a NaN coordinate of its
 * point (the projection class itself refuses such a y at the front with
 * status 14, TevraProjection.PointThatIsNotFiniteIsRefused). */
TEST(TevraProjection, ClampCopiesNaN)
{
    Poly P = random_poly(0, 3, 0.0, 0, 5);
    P.y[1] = std::numeric_limits<double>::quiet_NaN();
    Handle h;
    TEVRAcom Com;
    std::memset(&Com, 0, sizeof Com);
    Com.tevradata = h.D;
    Com.tevrastat = h.stat();
    Com.nf = 3;
    Com.loExists = Com.hiExists = TRUE;
    Com.lo = P.lo.data();
    Com.hi = P.hi.data();
    std::vector<double> x(3, 7.0);
    ASSERT_EQ(tevra_project(x.data(), P.y.data(), &Com), -1);
    EXPECT_TRUE(std::isnan(x[1]));
    EXPECT_EQ(x[0], std::min(std::max(P.y[0], P.lo[0]), P.hi[0]));
}

/* With the caller's xWork and iWork the run allocates no working array
 * (two allocations fewer) and gives the same projection. */
TEST(TevraProjection, CallersWorkArrays)
{
    Poly P = random_poly(3, 7, 0.7, 1, 81);
    long counts[2];
    std::vector<double> xs[2];
    for (int given = 0; given <= 1; given++) {
        ProjRun R(P);
        std::vector<double> xw(4000, NAN);
        std::vector<KVRint> iw(4000, -7);
        if (given) {
            R.h.D->xWork = xw.data();
            R.h.D->iWork = iw.data();
        }
        const long before = kvr_test_alloc_count();
        ASSERT_EQ(R.solve(), 0);
        counts[given] = kvr_test_alloc_count() - before;
        xs[given] = R.x;
        EXPECT_LT(kkt_error(P, R.x, R.lam), 1e-8);
    }
    EXPECT_EQ(counts[0] - counts[1], 2);
    EXPECT_EQ(xs[0], xs[1]);
}

/* Progress output of the presolve and the start settings, and the other
 * solvers' listings with the values the run set. */
TEST(TevraProjection, ProgressAndListings)
{
    Poly P = random_poly(3, 6, 0.8, 2, 91);
    ProjRun R(P);
    R.h.parm()->PrintLevel = 1;
    R.h.parm()->PrintParm = TRUE;
    EXPECT_EQ(R.solve(), 0);
    const std::string &out = R.out;
    for (const char *line :
         {"projection onto a polyhedron\n",
          "4 free variables/ 2 fixed variables/ 6 total variables\n",
          "strict inequalities/ ", "removing fixed variables deletes ",
          "Aexists: T/ loExists: T/ hiExists: T/ Bounds: T/ use_lombret: F/ "
          "use_holvik: T\n",
          "order with ifree: TRUE\norder with colperm: TRUE\n",
          "Project starting point on polyhedron\n"})
        EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    EXPECT_TRUE(contains(out, "HOLVIK")) << out;
}

/* ------------------------------------------------------------------ */
/* The caller's data and the other solvers' parameters                */
/* ------------------------------------------------------------------ */

/* Snapshot of everything of the caller's that a run must leave as it was
 * (x and lambda are compared only where the run must not write them). */
struct Snapshot {
    std::vector<double> y, bl, bu, lo, hi, Ax, x, lam;
    std::vector<KVRint> Ap, Ai;
    HVparm hv;
    LBTparm lbt;
    CGparm cg;
    explicit Snapshot(const Poly &P, const ProjRun &R, const TEVRAdata *D)
        : y(P.y), bl(P.bl), bu(P.bu), lo(P.lo), hi(P.hi), Ax(P.Ax), x(R.x),
          lam(R.lam), Ap(P.Ap), Ai(P.Ai)
    {
        std::memcpy(&hv, D->Parms->holvik, sizeof hv);
        std::memcpy(&lbt, D->Parms->lombret, sizeof lbt);
        std::memcpy(&cg, D->Parms->cg, sizeof cg);
    }
    static bool same(const std::vector<double> &a, const std::vector<double> &b)
    {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    }
    void expect_problem(const Poly &P, const char *what) const
    {
        EXPECT_TRUE(same(y, P.y)) << what << ": y";
        EXPECT_TRUE(same(bl, P.bl)) << what << ": bl";
        EXPECT_TRUE(same(bu, P.bu)) << what << ": bu";
        EXPECT_TRUE(same(lo, P.lo)) << what << ": lo";
        EXPECT_TRUE(same(hi, P.hi)) << what << ": hi";
        EXPECT_TRUE(same(Ax, P.Ax)) << what << ": Ax";
        EXPECT_EQ(Ap, P.Ap) << what << ": Ap";
        EXPECT_EQ(Ai, P.Ai) << what << ": Ai";
    }
    void expect_parms(const TEVRAdata *D, const char *what) const
    {
        EXPECT_EQ(0, std::memcmp(&hv, D->Parms->holvik, sizeof hv)) << what;
        EXPECT_EQ(0, std::memcmp(&lbt, D->Parms->lombret, sizeof lbt)) << what;
        EXPECT_EQ(0, std::memcmp(&cg, D->Parms->cg, sizeof cg)) << what;
    }
};

/* Twice on one handle, with fixed variables, several scaled rows and a
 * starting guess: the caller's y, bounds, sides and matrix byte for byte
 * as they were, the second run's result equal to the first. */
TEST(TevraProjection, CallersArraysUntouched)
{
  for (int variant = 0; variant < 3; variant++) {
    /* 0: fixed variables; 1: none, GradProjOnly; 2: none, rows unscaled */
    Poly P = random_poly(6, 10, 0.5, variant == 0 ? 2 : 0, 11);
    std::vector<double> s(P.m);
    for (KVRint i = 0; i < P.m; i++) s[i] = 3.0 + i;
    scale_rows(P, s);
    ProjRun R(P);
    R.h.parm()->use_lambda = TRUE;
    R.h.parm()->GradProjOnly = variant == 1;
    R.h.parm()->ScaleRows = variant != 2;
    const Snapshot S(P, R, R.h.D);
    ASSERT_EQ(R.solve(), 0);
    S.expect_problem(P, "first run");
    S.expect_parms(R.h.D, "first run");
    const std::vector<double> x1 = R.x, l1 = R.lam;
    EXPECT_LT(kkt_error(P, R.x, R.lam), 1e-8);
    ASSERT_EQ(R.solve(), 0);
    S.expect_problem(P, "second run");
    EXPECT_LT(max_diff(R.x, x1), 1e-10);
    EXPECT_LT(max_diff(R.lam, l1), 1e-8);
    EXPECT_EQ(R.h.D->hvdata->priordata, nullptr);
  }
}

void set_odd_caller_parms(TEVRAdata *D)
{
    HVparm *hv = D->Parms->holvik;
    hv->permute = FALSE;
    hv->LP = TRUE;
    hv->use_prior_data = TRUE;
    hv->return_data = TRUE;
    hv->PrintStatus = 3;
    LBTparm *lb = D->Parms->lombret;
    lb->Aexists = FALSE;
    lb->d_is_zero = TRUE;
    lb->use_prior_data = TRUE;
    lb->PrintStatus = 3;
}

/* Parameters of the other solvers that a caller may have set for its own
 * use of them do not change the projection: holvik without permute, in
 * its linear-programming mode or asked to reuse a state; lombret with its
 * row switched off or a zero diagonal.  Afterwards they are the caller's
 * again and no projection state is kept. */
TEST(TevraProjection, CallersOtherSolverParametersDoNotLeak)
{
    for (KVRint m : {1, 3}) {
        Poly P = random_poly(m, 6, 0.8, 1, 21 + m);
        std::vector<double> xref;
        ASSERT_TRUE(brute_force(P, xref));
        ProjRun R(P);
        set_odd_caller_parms(R.h.D);
        const Snapshot S(P, R, R.h.D);
        ASSERT_EQ(R.solve(), 0) << "m " << m;
        EXPECT_LT(max_diff(R.x, xref), 1e-8) << "m " << m;
        EXPECT_LT(kkt_error(P, R.x, R.lam), 1e-8) << "m " << m;
        S.expect_parms(R.h.D, "after the run");
        EXPECT_EQ(R.h.D->hvdata->priordata, nullptr);
    }
}

/* ------------------------------------------------------------------ */
/* Statuses and exits                                                 */
/* ------------------------------------------------------------------ */

struct ExitCase {
    const char *name;
    std::function<void(Poly &, TEVRAdata *)> change;
    int status;
    double lobad, hibad;
    KVRint ibad;
    const char *message;
};

/* The presolve's statuses and the other early exits: the status, the bad
 * data recorded in TEVRAstat and its message; x and lambda, the caller's
 * problem and the other solvers' parameters as they were. */
TEST(TevraProjection, ExitsLeaveEverythingAsItWas)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const ExitCase cases[] = {
        {"lo > hi", [](Poly &P, TEVRAdata *) { P.lo[2] = 1.0; P.hi[2] = 0.5; },
         TEVRA_INVALID_BOUNDS, 1.0, 0.5, 2, "the variables bounds are invalid"},
        {"NaN bound", [NaN](Poly &P, TEVRAdata *) { P.hi[3] = NaN; },
         TEVRA_INVALID_BOUNDS, 0.0, NaN, 3, "the variables bounds are invalid"},
        {"lo = hi = +inf", [](Poly &P, TEVRAdata *) { P.lo[1] = P.hi[1] = INF; },
         TEVRA_INVALID_BOUNDS, INF, INF, 1, "the variables bounds are invalid"},
        {"bl > bu", [](Poly &P, TEVRAdata *) { P.bl[1] = 2.0; P.bu[1] = 1.0; },
         TEVRA_INVALID_SIDES, 2.0, 1.0, 1, "the linear equation bounds are invalid"},
        {"bl = bu = +inf", [](Poly &P, TEVRAdata *) { P.bl[2] = P.bu[2] = INF; },
         TEVRA_INVALID_SIDES, INF, INF, 2, "the linear equation bounds are invalid"},
        {"bl = bu = -inf", [](Poly &P, TEVRAdata *) { P.bl[0] = P.bu[0] = -INF; },
         TEVRA_INVALID_SIDES, -INF, -INF, 0, "the linear equation bounds are invalid"},
        {"NaN side", [NaN](Poly &P, TEVRAdata *) { P.bl[3] = 0.0; P.bu[3] = NaN; },
         TEVRA_INVALID_SIDES, 0.0, NaN, 3, "the linear equation bounds are invalid"},
        {"infinite entry", [](Poly &P, TEVRAdata *) { P.Ax[4] = INF; },
         TEVRA_INFINITE_SIDE, 0.0, 0.0, -1, "a matrix element in row"},
        {"NaN entry", [NaN](Poly &P, TEVRAdata *) { P.Ax[0] = NaN; },
         TEVRA_INFINITE_SIDE, 0.0, 0.0, -1, "a matrix element in row"},
        {"no CHOLMOD", [](Poly &, TEVRAdata *D) { D->Parms->holvik->cholmod = FALSE; },
         TEVRA_NEEDS_CHOLMOD, 0, 0, 0, "User specifies no CHOLMOD in TEVRA"},
    };
    for (const ExitCase &c : cases) {
        Poly P = random_poly(4, 6, 0.8, 1, 31);
        ProjRun R(P);
        c.change(P, R.h.D);
        R.h.parm()->use_lambda = TRUE;
        for (KVRint i = 0; i < P.m; i++) R.lam[i] = 0.5 + i;
        for (KVRint j = 0; j < P.n; j++) R.x[j] = -1.0 - j;
        set_odd_caller_parms(R.h.D);
        const Snapshot S(P, R, R.h.D);
        R.h.parm()->PrintStatus = TRUE;
        EXPECT_EQ(R.solve(), c.status) << c.name;
        EXPECT_TRUE(contains(R.out, c.message)) << c.name << "\n" << R.out;
        S.expect_problem(P, c.name);
        S.expect_parms(R.h.D, c.name);
        EXPECT_TRUE(Snapshot::same(R.x, S.x)) << c.name << ": x";
        EXPECT_TRUE(Snapshot::same(R.lam, S.lam)) << c.name << ": lambda";
        TEVRAstat *St = R.h.stat();
        if (c.status == TEVRA_INVALID_BOUNDS || c.status == TEVRA_INVALID_SIDES) {
            auto same_value = [](double a, double b) { return a == b || (a != a && b != b); };
            EXPECT_TRUE(same_value(St->hibad, c.hibad)) << c.name;
            if (c.lobad != 0.0 || c.status == TEVRA_INVALID_SIDES) {
                EXPECT_TRUE(same_value(St->lobad, c.lobad)) << c.name;
            }
            EXPECT_EQ(St->ibad, c.ibad) << c.name;
        }
        if (c.status == TEVRA_INFINITE_SIDE) {
            EXPECT_EQ(St->lobad, 0.0);
            EXPECT_EQ(St->hibad, 0.0);
            const KVRint k = (c.name[0] == 'i') ? 4 : 0;
            EXPECT_EQ(St->ibad, P.Ai[k]) << c.name;
        }
    }
}

/* Every allocation of the presolve, the working storage and the hand-over
 * made to fail in turn: status 10 with its message (the projection
 * solver's own allocations give its out-of-memory status), nothing leaked,
 * the caller's data and the other solvers' parameters as they were; once
 * no allocation fails, the projection. */
TEST(TevraProjection, EveryAllocationFailsInTurn)
{
    struct {
        const char *name;
        KVRint m, n;
        int nfixed;
        bool as_row, use_lombret;
    } cases[] = {
        {"projection solver, fixed", 3, 6, 2, false, true},
        {"projection solver, row as a", 1, 5, 0, true, false},
        {"knapsack row, fixed", 1, 6, 2, false, true},
        {"clamp, fixed", 0, 4, 1, false, true},
    };
    for (const auto &c : cases) {
        Poly P = random_poly(c.m, c.n, 0.8, c.nfixed, 41);
        int tevra_oom = 0;
        for (long k = 1; k < 200; k++) {
            ProjRun R(P, c.as_row);
            R.h.parm()->use_lombret = c.use_lombret;
            R.h.parm()->use_lambda = c.m > 0;
            for (KVRint i = 0; i < P.m; i++) R.lam[i] = 0.25;
            const Snapshot S(P, R, R.h.D);
            const long live = kvr_test_live_blocks();
            kvr_test_fail_at(k);
            R.solve();
            kvr_test_fail_at(0);
            /* The projection solver's statistics keep their two arrays
             * until the handle is released (which checks the rest). */
            const HVstat *hs = R.h.D->Stats->holvik;
            EXPECT_EQ(kvr_test_live_blocks(),
                      live + (hs->updowns != nullptr) + (hs->solves != nullptr))
                << c.name << " k " << k;
            S.expect_problem(P, c.name);
            S.expect_parms(R.h.D, c.name);
            if (R.status == TEVRA_OK) {
                EXPECT_LT(kkt_error(P, R.x, R.lam), 1e-8) << c.name;
                break;
            }
            if (R.status == TEVRA_OUT_OF_MEMORY) {
                tevra_oom++;
                EXPECT_TRUE(Snapshot::same(R.x, S.x)) << c.name << " k " << k;
                EXPECT_TRUE(Snapshot::same(R.lam, S.lam)) << c.name << " k " << k;
            } else {
                EXPECT_TRUE(R.status == HOLVIK_OUT_OF_MEMORY ||
                            R.status == LOMBRET_OUT_OF_MEMORY)
                    << c.name << " k " << k << " status " << R.status;
            }
        }
        EXPECT_GE(tevra_oom, 2) << c.name;
    }
}

/* Every class runs its phases to the solution.  The caller's bounds,
 * sides and matrix stay byte for byte as they were, the other solvers'
 * parameters are restored and nothing leaks (the handle checks at its
 * release); when an allocation fails on the way (status 10, or the
 * projector's out-of-memory status) also x and lambda (a divided starting
 * guess too) are as the caller gave them.  The linear programs' own run
 * through every failing allocation is in the linear-programming tests. */
TEST(TevraProjection, EveryClassLeavesTheCallersDataAlone)
{
    KVRint Hp[] = {0, 1, 2, 3, 4, 5, 6};
    KVRint Hi[] = {0, 1, 2, 3, 4, 5};
    double Hx[] = {1, 2, 3, 4, 5, 6};
    struct {
        KVRint m;
        std::function<void(TEVRAdata *)> fill;
    } classes[] = {
        {3, [](TEVRAdata *D) { D->Parms->tevra->NL = TRUE; }},
        {3, [&](TEVRAdata *D) {
             D->Parms->tevra->QP = TRUE; D->Hp = Hp; D->Hi = Hi; D->Hx = Hx; }},
        {3, [](TEVRAdata *D) { /* BNC: the bounds alone */
             D->Parms->tevra->BNC = TRUE;
             D->Ap = nullptr; D->Ai = nullptr; D->Ax = nullptr;
             D->bl = D->bu = nullptr; }},
        {1, [](TEVRAdata *D) { D->Parms->tevra->NL = TRUE; }}, /* knapsack row */
        {3, [](TEVRAdata *D) { /* rows without bounds, unscaled */
             D->Parms->tevra->NL = TRUE; D->lo = D->hi = nullptr;
             D->Parms->tevra->ScaleRows = FALSE; }},
        {0, [](TEVRAdata *D) { /* NL without bounds or rows */
             D->Parms->tevra->NL = TRUE; D->lo = D->hi = nullptr; }},
    };
    for (size_t k = 0; k < sizeof classes / sizeof classes[0]; k++) {
        for (long fail = 0; fail < 12; fail++) {
            Poly P = random_poly(classes[k].m, 6, 0.8, 1, 51);
            std::vector<double> s(P.m); /* rows of unlike sizes, for the row scaling */
            for (KVRint i = 0; i < P.m; i++) s[i] = 5.0 + 20 * i;
            scale_rows(P, s);
            ProjRun R(P);
            R.h.parm()->PROJ = -1;
            R.h.D->y = nullptr;
            R.h.D->value = sep_value;
            R.h.D->grad = sep_grad;
            R.h.parm()->use_lambda = TRUE;
            for (KVRint i = 0; i < P.m; i++) R.lam[i] = 0.1 + i;
            for (KVRint j = 0; j < P.n; j++) R.x[j] = 0.3 * j;
            classes[k].fill(R.h.D);
            const Snapshot S(P, R, R.h.D);
            kvr_test_fail_at(fail);
            R.solve();
            kvr_test_fail_at(0);
            const bool oom = R.status == TEVRA_OUT_OF_MEMORY ||
                             R.status == HOLVIK_OUT_OF_MEMORY ||
                             R.status == LOMBRET_OUT_OF_MEMORY;
            /* the phases: solved, or out of memory */
            EXPECT_TRUE(R.status == TEVRA_OK || oom)
                << "class " << k << " fail " << fail << " status " << R.status;
            S.expect_problem(P, "class");
            S.expect_parms(R.h.D, "class");
            if (oom) {
                EXPECT_TRUE(Snapshot::same(R.x, S.x)) << "class " << k << " fail " << fail;
                EXPECT_TRUE(Snapshot::same(R.lam, S.lam)) << "class " << k << " fail " << fail;
            }
        }
    }
}

/* ------------------------------------------------------------------ */
/* Projection onto the unshifted polyhedron                           */
/* ------------------------------------------------------------------ */

/* With the projection solver's kept problem shifted (as the phases shift
 * it by the current point), tevra_project2 projects onto the unshifted
 * polyhedron held in the working record, as a cold solve does, and leaves
 * the kept problem's arrays as it found them. */
TEST(TevraProjection, Project2UsesTheUnshiftedPolyhedron)
{
    Poly P = random_poly(4, 8, 0.6, 0, 61);
    Handle h;
    HVdata *hv = h.D->hvdata;
    std::vector<double> x(P.n), lam(P.m), y = P.y;
    hv->nrow = P.m;
    hv->ncol = P.n;
    hv->Ap = P.Ap.data();
    hv->Ai = P.Ai.data();
    hv->Ax = P.Ax.data();
    hv->bl = P.bl.data();
    hv->bu = P.bu.data();
    hv->lo = P.lo.data();
    hv->hi = P.hi.data();
    hv->y = y.data();
    hv->x = x.data();
    hv->lambda = lam.data();
    HVparm *hp = hv->Parm;
    hp->PrintStatus = FALSE;
    hp->return_data = TRUE;
    hp->check_if_y_feas = 0;
    ASSERT_EQ(holvik(hv), 0);
    HVprob *Prob = hv->priordata->Prob;
    const KVRint n = Prob->ncol, m = Prob->nrow, ni = Prob->ni;
    /* The unshifted problem in the solver's internal order. */
    std::vector<double> lo(Prob->lo, Prob->lo + n), hi(Prob->hi, Prob->hi + n),
        b(Prob->b, Prob->b + m), bl(Prob->bl, Prob->bl + ni + 1),
        bu(Prob->bu, Prob->bu + ni + 1);
    /* Shift the kept problem by a point s: bounds lo - s, sides minus A s. */
    std::vector<double> s(n);
    for (KVRint k = 0; k < n; k++) s[k] = 0.3 - 0.1 * k;
    std::vector<double> As(m, 0.0);
    for (KVRint k = 0; k < n; k++)
        for (KVRint p = Prob->Ap[k]; p < Prob->Ap[k + 1]; p++) As[Prob->Ai[p]] += Prob->Ax[p] * s[k];
    for (KVRint k = 0; k < n; k++) {
        Prob->lo[k] -= s[k];
        Prob->hi[k] -= s[k];
    }
    for (KVRint i = 0; i < m; i++) Prob->b[i] -= As[i];
    for (KVRint k = 1; k <= ni; k++) {
        Prob->bl[k] -= As[Prob->ineq_row[k]];
        Prob->bu[k] -= As[Prob->ineq_row[k]];
    }
    double *const kept[5] = {Prob->lo, Prob->hi, Prob->bl, Prob->bu, Prob->b};

    TEVRAcom Com;
    std::memset(&Com, 0, sizeof Com);
    Com.tevradata = h.D;
    Com.tevraparm = h.parm();
    Com.tevrastat = h.stat();
    Com.holvikparm = hp;
    Com.holvikstat = hv->Stat;
    Com.use_holvik = TRUE;
    Com.Aexists = TRUE;
    Com.hvcom = hv->priordata;
    Com.nf = n;
    Com.grad_tol = 1e-6;
    Com.lo = lo.data();
    Com.hi = hi.data();
    Com.b = b.data();
    Com.bl = bl.data();
    Com.bu = bu.data();
    hp->use_prior_data = TRUE;
    hp->start_guess = 0;
    for (unsigned seed : {1u, 2u}) {
        Poly Q = random_poly(4, 8, 0.6, 0, 61 + 10 * seed);
        std::vector<double> yy = Q.y, x2(P.n);
        ASSERT_EQ(tevra_project2(x2.data(), yy.data(), &Com), -1);
        EXPECT_EQ(Prob->lo, kept[0]);
        EXPECT_EQ(Prob->hi, kept[1]);
        EXPECT_EQ(Prob->bl, kept[2]);
        EXPECT_EQ(Prob->bu, kept[3]);
        EXPECT_EQ(Prob->b, kept[4]);
        Poly R = P;
        R.y = yy;
        std::vector<double> xref;
        ASSERT_TRUE(brute_force(R, xref));
        EXPECT_LT(max_diff(x2, xref), 1e-8) << "seed " << seed;
    }
    EXPECT_EQ(h.stat()->nproject, 2);
}

} // namespace
