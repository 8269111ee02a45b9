/* Chains of knapsack solves on one record, on all three diagonals, with
 * starting multipliers, every K and use_prior_data, each answer checked
 * against a reference written in the tests (bisection on the multiplier for
 * a positive diagonal, enumeration of the breakpoints with bisection between
 * them otherwise) and the KKT conditions; the mixed-diagonal start that
 * landed past a breakpoint; data that are not numbers, and finite data
 * whose answer overflows; and a problem too
 * large to index, refused before anything is made. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>

#include "kvr_test_util.h"
#include "lombret_ref.h"

using namespace lbt_test;

namespace {

enum Diag { DIAG_POSITIVE, DIAG_UNIT, DIAG_ZERO, DIAG_MIXED };

/* The reference objective value of P (false: no optimum). */
bool reference(const Problem &P, Diag dg, double *f, std::vector<double> &xref)
{
    xref.clear();
    if (dg == DIAG_POSITIVE || dg == DIAG_UNIT) {
        double lam;
        if (!bisection(P, &lam, xref)) return false;
        *f = P.objective(xref.data());
        return true;
    }
    return reference_value(P, f);
}

double value_scale(const Problem &P, const double *x)
{
    double s = 1;
    for (int j = 0; j < P.n; j++) {
        const double d = P.unit ? 1.0 : P.d[j];
        s += std::fabs(P.c[j] * x[j]) + d * x[j] * x[j];
    }
    return s;
}

} // namespace

/* n = 8, mixed diagonal, K = 0 and a starting multiplier -2: the walk's last
 * linear step ended a rounding error past the zero-diagonal breakpoint at 1,
 * which fixed the two ties at their far bounds (status 0 with a'x = -1.625
 * on the upper side 0).  The optimum has a'x = 0 and value -1.125. */
TEST(LombretChain, MixedStartEndsOnTheBreakpoint)
{
    Problem P;
    P.n = 8;
    P.c = {-0.25, 0, -0.25, -0.25, -0.25, -2, -2, -2};
    P.d = {0, 0, 0, 0, 2.25, 2.25, 2.25, 2.25};
    P.a = {-0.25, 0, -1.75, -0.25, -1.75, -2, -2, -2};
    P.lo = {-4, -4, -0.5, -1.25, -INF, -INF, -INF, -INF};
    P.hi = {-0.5, -1.75, 0.75, 1.75, 0, 0, 0, 0};
    P.bhi = 0;
    double fref;
    ASSERT_TRUE(reference_value(P, &fref));
    EXPECT_DOUBLE_EQ(fref, -1.125);
    for (int K : {0, 1, 20}) {
        for (double guess : {-2.0, INF, 0.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << "K " << K << " guess " << guess);
            Record R(P);
            R.D->Parm->d_is_pos = 0;
            R.D->Parm->newton = 0;
            R.D->Parm->K = K;
            R.D->lambda = guess;
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda));
            EXPECT_NEAR(objective_general(P, R.D->x), fref, 1e-12);
            EXPECT_NEAR(P.ax(R.D->x), 0.0, 1e-12);
        }
    }
}

/* A row that only the corner of the box meets (a'x = 4, the largest value
 * over the box) is feasible: the search walks every variable to its far
 * bound and must take the corner, whose residual is zero up to rounding,
 * instead of reporting an empty problem. */
TEST(LombretChain, RowMetOnlyAtTheCorner)
{
    Problem P;
    P.n = 4;
    P.c = {2, 0, 0, -1};
    P.d = {2, 1, 2, 2};
    P.a = {2, 1, 0, -1};
    P.lo = {0, 0, -1, 0};
    P.hi = {1, 2, 1, 1};
    P.blo = P.bhi = 4;
    double lref;
    std::vector<double> xref;
    ASSERT_TRUE(bisection(P, &lref, xref));
    for (int K : {0, 1, 20}) {
        for (int newton = 0; newton <= 1; newton++) {
            SCOPED_TRACE(testing::Message() << "K " << K << " newton " << newton);
            Record R(P);
            R.D->Parm->K = K;
            R.D->Parm->newton = newton;
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
            for (int j = 0; j < P.n; j++) EXPECT_NEAR(R.D->x[j], xref[j], 1e-12);
        }
    }
}

/* Costs and row entries that are not finite, sides that are NaN and bounds
 * that no number meets are refused on every diagonal with or without check;
 * nothing is solved. */
TEST(LombretChain, NonFiniteDataRefused)
{
    struct Spoil {
        const char *name;
        int status;
        KVRint index;
        void (*apply)(Problem &);
    };
    const Spoil spoils[] = {
        {"NaN cost", LOMBRET_BAD_COST, 1, [](Problem &P) { P.c[1] = std::numeric_limits<double>::quiet_NaN(); }},
        {"Inf cost", LOMBRET_BAD_COST, 2, [](Problem &P) { P.c[2] = -INF; }},
        {"NaN row", LOMBRET_BAD_ROW, 0, [](Problem &P) { P.a[0] = std::numeric_limits<double>::quiet_NaN(); }},
        {"Inf row", LOMBRET_BAD_ROW, 2, [](Problem &P) { P.a[2] = INF; }},
        {"NaN upper side", LOMBRET_BAD_SIDES, -1, [](Problem &P) { P.bhi = std::numeric_limits<double>::quiet_NaN(); }},
        {"NaN lower side", LOMBRET_BAD_SIDES, -1, [](Problem &P) { P.blo = std::numeric_limits<double>::quiet_NaN(); }},
        {"NaN bound", LOMBRET_BAD_BOUNDS, 1, [](Problem &P) { P.hi[1] = std::numeric_limits<double>::quiet_NaN(); }},
        {"lower bound +inf", LOMBRET_BAD_BOUNDS, 2, [](Problem &P) { P.lo[2] = P.hi[2] = INF; }},
        {"upper bound -inf", LOMBRET_BAD_BOUNDS, 0, [](Problem &P) { P.lo[0] = P.hi[0] = -INF; }},
    };
    for (const Spoil &sp : spoils) {
        for (int dg = DIAG_POSITIVE; dg <= DIAG_MIXED; dg++) {
            for (int check = 0; check <= 1; check++) {
                SCOPED_TRACE(testing::Message() << sp.name << " diag " << dg << " check " << check);
                Problem P;
                P.n = 3;
                P.c = {1, 2, 3};
                P.d = {1, dg == DIAG_MIXED ? 0.0 : 2.0, 1};
                P.a = {1, 1, 1};
                P.lo = {0, 0, 0};
                P.hi = {1, 1, 1};
                P.blo = 1;
                P.bhi = 2;
                P.unit = dg == DIAG_UNIT;
                sp.apply(P);
                Record R(P);
                R.D->Parm->check = check;
                R.D->Parm->d_is_pos = dg == DIAG_POSITIVE || dg == DIAG_UNIT;
                R.D->Parm->d_is_zero = dg == DIAG_ZERO;
                R.D->lambda = 0.5;
                R.D->x[0] = R.D->x[1] = R.D->x[2] = 7;
                EXPECT_EQ(lombret(R.D), sp.status);
                if (sp.index >= 0) {
                    EXPECT_EQ(R.D->Stat->kerror, sp.index);
                }
                EXPECT_EQ(R.D->lambda, 0.5);
                EXPECT_EQ(R.D->x[0], 7);
            }
        }
    }
}

/* Finite data whose answer overflows: the road computes c/d beyond the
 * largest double (a cost of 1e300 over a diagonal of 1e-300 gives x = NaN
 * and lambda = inf; a cost of +-1e308 over 1e-10 gives x = +-inf).  Such an
 * answer is no success: 312 with the first entry that is not finite. */
TEST(LombretChain, OverflowedAnswerIsNoSuccess)
{
    struct Case {
        const char *name;
        std::vector<double> c, d;
        KVRint index; /* 2: lambda */
    };
    const Case cases[] = {
        {"NaN x, infinite lambda", {1e300, 1e300}, {1e-300, 1e-300}, 0},
        {"infinite x", {1e308, -1e308}, {1e-10, 1e-10}, 0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        Problem P;
        P.n = 2;
        P.c = cs.c;
        P.d = cs.d;
        P.a = {1, 1};
        P.lo = {-INF, -INF};
        P.hi = {INF, INF};
        P.blo = P.bhi = 0;
        Record R(P);
        R.D->Parm->loExists = R.D->Parm->hiExists = FALSE;
        EXPECT_EQ(lombret(R.D), LOMBRET_NOT_FINITE);
        EXPECT_EQ(R.D->Stat->status, LOMBRET_NOT_FINITE);
        EXPECT_EQ(R.D->Stat->kerror, cs.index);
        EXPECT_FALSE(std::isfinite(R.D->Stat->lobad));
        R.D->Parm->PrintStatus = 1;
        testing::internal::CaptureStdout();
        lombret(R.D);
        fflush(stdout);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("the data overflowed: x [0] ="),
                  std::string::npos);
    }
}

/* n near the index limit with a row and no arrays: the work arrays cannot
 * be indexed, and the run says so (302) without first making c and x: the
 * first allocation it would request is set to fail, and is still pending
 * afterwards. */
TEST(LombretChain, TooLargeRefusedBeforeAllocating)
{
    LBTdata *D = lombret_setup();
    ASSERT_NE(D, nullptr);
    std::vector<double> a(1, 1.0);
    D->n = 600000000;
    D->a = a.data(); /* never read: the run ends before */
    D->blo = 0;
    D->bhi = 1;
    D->Parm->PrintStatus = 0;
    EXPECT_TRUE(kvr_makes_no_request([&] { EXPECT_EQ(lombret(D), LOMBRET_OUT_OF_MEMORY); }))
        << "the run made an allocation request";
    EXPECT_EQ(D->x, nullptr);
    EXPECT_EQ(D->c, nullptr);
    lombret_terminate(&D);
    EXPECT_EQ(D, nullptr);
}

/* Seeded chains: one record, four runs with new costs, the kept arrays
 * (return_data, then use_prior_data), and as start the last multiplier, a
 * random one or none.  LOMBRET_CHAIN_COUNT sets the number of chains. */
TEST(LombretChain, RunsWithPriorDataAndStarts)
{
    const char *env = std::getenv("LOMBRET_CHAIN_COUNT");
    const int count = env ? std::atoi(env) : 400;
    const RowKind rows[] = {ROW_EQUALITY, ROW_LOWER, ROW_UPPER, ROW_TWO_SIDED};
    const int Ks[] = {0, 1, 2, 20};
    for (int t = 0; t < count; t++) {
        Rng r(50000 + t);
        const Diag dg = (Diag) (t % 4);
        const RowKind row = rows[(t / 4) % 4];
        const int K = Ks[(t / 16) % 4];
        const bool ties = r.integer(0, 2) == 0;
        const int n = r.integer(0, 3) == 0 ? r.integer(20, 60) : r.integer(1, 8);
        Problem P = random_problem(r, n, dg == DIAG_UNIT, true, true, row, ties);
        if (dg == DIAG_ZERO) {
            for (int j = 0; j < n; j++) P.d[j] = 0;
        } else if (dg == DIAG_MIXED) {
            for (int j = 0; j < n; j++)
                if (r.integer(0, 2) == 0) P.d[j] = 0;
        }
        Record R(P);
        Problem &Q = R.P; /* the record's arrays */
        R.D->Parm->K = K;
        R.D->Parm->d_is_pos = dg == DIAG_POSITIVE || dg == DIAG_UNIT;
        R.D->Parm->d_is_zero = dg == DIAG_ZERO;
        R.D->Parm->newton = r.integer(0, 1);
        R.D->Parm->refine = r.integer(0, 3) == 0;
        R.D->Parm->return_data = 1;
        for (int run = 0; run < 4; run++) {
            std::ostringstream where;
            where << "chain " << t << " diag " << dg << " row " << row << " K " << K << " n " << n
                  << " run " << run;
            SCOPED_TRACE(where.str());
            if (run > 0) {
                for (int j = 0; j < n; j++)
                    Q.c[j] = ties ? (double) r.integer(-3, 3) : r.uniform(-5, 5);
                R.D->Parm->use_prior_data = 1;
                const int start = r.integer(0, 2);
                if (start == 1) R.D->lambda = ties ? (double) r.integer(-3, 3) : r.uniform(-4, 4);
                if (start == 2) R.D->lambda = INF;
            }
            double fref;
            std::vector<double> xref;
            ASSERT_TRUE(reference(Q, dg, &fref, xref));
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_TRUE(kkt_general(Q, R.D->x, R.D->lambda, 1e-8));
            EXPECT_NEAR(objective_general(Q, R.D->x), fref, 1e-8 * value_scale(Q, R.D->x));
            for (size_t j = 0; j < xref.size(); j++)
                EXPECT_NEAR(R.D->x[j], xref[j], 1e-7 * (1 + std::fabs(xref[j])));
            if (HasFailure()) return;
        }
    }
}
