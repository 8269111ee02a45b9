/* Tests of the positive-diagonal road: a table of random problems checked by
 * the KKT conditions and against bisection, the warm start, and the faults
 * mended in the breakpoint search and the entry. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "kvr_testing.h"
#include "lombret_test_util.h"

using namespace lbt_test;

namespace {

struct Combo {
    bool unit, loE, hiE, ties, guess, newton;
    RowKind row;
    int K;
};

std::string describe(const Combo &c, uint64_t seed)
{
    std::ostringstream s;
    s << "unit=" << c.unit << " loE=" << c.loE << " hiE=" << c.hiE << " ties=" << c.ties
      << " guess=" << c.guess << " newton=" << c.newton << " row=" << c.row << " K=" << c.K
      << " seed=" << seed;
    return s.str();
}

/* Solve P with lombret under the combination and check it against the KKT
 * conditions and the bisection reference. */
void solve_and_check(const Problem &P, const Combo &cb, Rng &r)
{
    Record R(P);
    R.D->Parm->newton = cb.newton;
    R.D->Parm->K = cb.K;
    /* Half the records switch a family of bounds off by a missing array. */
    if (!P.loE && (r.next() & 1)) R.D->lo = nullptr;
    if (!P.hiE && (r.next() & 1)) R.D->hi = nullptr;
    std::vector<double> dgarbage;
    if (P.unit && (r.next() & 1)) {
        dgarbage.assign(P.n, -1.0); /* ignored under d_is_one */
        R.D->d = dgarbage.data();
    }
    double lref;
    std::vector<double> xref;
    const bool feasible = bisection(P, &lref, xref);
    ASSERT_TRUE(feasible);
    if (cb.guess) R.D->lambda = r.uniform(-3, 3);
    const int st = lombret(R.D);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
    const double f = P.objective(R.D->x), fref = P.objective(xref.data());
    double fs = 1;
    for (int j = 0; j < P.n; j++) fs += std::fabs(P.c[j] * xref[j]) + P.dj(j) * xref[j] * xref[j];
    EXPECT_NEAR(f, fref, 1e-9 * fs);
    for (int j = 0; j < P.n; j++) EXPECT_NEAR(R.D->x[j], xref[j], 1e-7 * (1 + std::fabs(xref[j])));
}

} // namespace

TEST(LombretPositive, RandomTable)
{
    const RowKind rows[] = {ROW_EQUALITY, ROW_LOWER, ROW_UPPER, ROW_TWO_SIDED};
    const int Ks[] = {0, 1, 3, 20};
    uint64_t seed = 1;
    for (int mask = 0; mask < 64; mask++) {
        for (RowKind row : rows) {
            for (int K : Ks) {
                Combo cb{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0,
                         (mask & 16) != 0, (mask & 32) != 0, row, K};
                for (int rep = 0; rep < 3; rep++, seed++) {
                    Rng r(seed);
                    const int n = (rep == 0) ? r.integer(1, 6) : r.integer(20, 120);
                    Problem P = random_problem(r, n, cb.unit, cb.loE, cb.hiE, row, cb.ties);
                    SCOPED_TRACE(describe(cb, seed));
                    solve_and_check(P, cb, r);
                    if (HasFatalFailure() || HasFailure()) return;
                }
            }
        }
    }
}

/* Many coinciding breakpoints: every variable has the same data. */
TEST(LombretPositive, AllBreakpointsEqual)
{
    for (int K : {0, 2, 20}) {
        for (int newton : {0, 1}) {
            Problem P;
            P.n = 40;
            P.unit = false;
            P.c.assign(40, 1.0);
            P.d.assign(40, 2.0);
            P.a.assign(40, 1.0);
            P.lo.assign(40, 0.0);
            P.hi.assign(40, 1.0);
            P.blo = P.bhi = 7.0; /* between two multiples of the flat pieces */
            Record R(P);
            R.D->Parm->K = K;
            R.D->Parm->newton = newton;
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
            for (int j = 0; j < 40; j++) EXPECT_NEAR(R.D->x[j], 7.0 / 40, 1e-12);
        }
    }
}

/* With return_data a second run with use_prior_data reuses the kept arrays
 * and akakdk: the same answer, no allocation. */
TEST(LombretPositive, WarmStartAllocatesNothing)
{
    for (int unit : {0, 1}) {
        for (int guess : {0, 1}) {
            Rng r(77 + unit * 2 + guess);
            Problem P = random_problem(r, 200, unit, true, true, ROW_EQUALITY, false);
            Record R(P, false); /* x, xWork and iWork created by the first run */
            R.D->Parm->return_data = 1;
            ASSERT_EQ(lombret(R.D), 0);
            ASSERT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
            EXPECT_TRUE(std::isfinite(R.D->akakdk));
            const std::vector<double> x1(R.D->x, R.D->x + P.n);
            const double l1 = R.D->lambda;

            R.D->Parm->use_prior_data = 1;
            /* the active-set solver hands back its previous multiplier */
            R.D->lambda = guess ? l1 : INF;
            kvr_test_reset();
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_EQ(kvr_test_alloc_count(), 0);
            EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
            for (int j = 0; j < P.n; j++) EXPECT_NEAR(R.D->x[j], x1[j], 1e-12 * (1 + std::fabs(x1[j])));

            /* A moved point (a new projection) still needs no allocation. */
            for (int j = 0; j < P.n; j++) P.c[j] += 0.1 * std::sin(j);
            R.P.c = P.c;
            R.D->c = R.P.c.data();
            R.D->lambda = guess ? R.D->lambda : INF;
            kvr_test_reset();
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_EQ(kvr_test_alloc_count(), 0);
            EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
        }
    }
}

/* A warm start from kept sums (use_prior_data, akakdk and ad of a previous
 * run on the same a and d) on a two-sided row that is slack, binds at its
 * lower side or binds at its upper side: the answer of the bisection
 * reference, and a slack row gives x = clamp(c/d) with multiplier 0. */
TEST(LombretPositive, WarmStartTwoSidedRows)
{
    for (int unit : {0, 1}) {
        Rng r(4100 + unit);
        Problem P = random_problem(r, 150, unit, true, true, ROW_TWO_SIDED, false);
        double ax0 = 0;
        for (int j = 0; j < P.n; j++) {
            double t = P.c[j] / P.dj(j);
            t = std::min(std::max(t, P.lo[j]), P.hi[j]);
            ax0 += P.a[j] * t;
        }
        double lo_sum = 0, hi_sum = 0;
        for (int j = 0; j < P.n; j++) {
            lo_sum += std::min(P.a[j] * P.lo[j], P.a[j] * P.hi[j]);
            hi_sum += std::max(P.a[j] * P.lo[j], P.a[j] * P.hi[j]);
        }
        /* the first run binds, so it keeps its sums */
        P.blo = P.bhi = 0.5 * (ax0 + lo_sum);
        Record R(P);
        R.D->Parm->return_data = 1;
        ASSERT_EQ(lombret(R.D), 0);
        ASSERT_TRUE(std::isfinite(R.D->akakdk));
        const double sides[3][2] = {{ax0 - 1, ax0 + 1},
                                    {0.5 * (ax0 + hi_sum), hi_sum},
                                    {lo_sum, 0.5 * (ax0 + lo_sum)}};
        for (const auto &sd : sides) {
            SCOPED_TRACE(testing::Message() << "unit " << unit << " sides " << sd[0] << " "
                                            << sd[1] << " a'x(0) " << ax0);
            P.blo = sd[0];
            P.bhi = sd[1];
            R.D->blo = P.blo;
            R.D->bhi = P.bhi;
            R.D->Parm->use_prior_data = 1;
            R.D->lambda = INF;
            ASSERT_EQ(lombret(R.D), 0);
            double lref;
            std::vector<double> xref;
            ASSERT_TRUE(bisection(P, &lref, xref));
            EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
            for (int j = 0; j < P.n; j++)
                EXPECT_NEAR(R.D->x[j], xref[j], 1e-7 * (1 + std::fabs(xref[j])));
            if (sd[0] < ax0 && ax0 < sd[1]) {
                EXPECT_EQ(R.D->lambda, 0);
            }
        }
    }
}

/* The kept blocks of a run with return_data are grown when a later run on the
 * same record needs more: a larger n, or a case with more work arrays.  Under
 * AddressSanitizer the unmended code writes past their ends. */
TEST(LombretPositive, KeptBlocksGrow)
{
    Rng r(5);
    Problem small = random_problem(r, 5, true, true, true, ROW_EQUALITY, false);
    Problem big = random_problem(r, 300, true, true, true, ROW_TWO_SIDED, false);
    LBTdata *D = lombret_setup();
    ASSERT_NE(D, nullptr);
    D->Parm->PrintStatus = 0;
    D->Parm->return_data = 1;
    D->Parm->d_is_one = 1;
    auto load = [&](Problem &P, bool with_c) {
        D->n = P.n;
        D->c = with_c ? P.c.data() : nullptr;
        D->a = P.a.data();
        D->lo = P.lo.data();
        D->hi = P.hi.data();
        D->blo = P.blo;
        D->bhi = P.bhi;
    };
    /* c, x, xWork and iWork all created for n = 5. */
    load(small, false);
    ASSERT_EQ(lombret(D), 0);
    ASSERT_NE(D->c_created, nullptr);
    ASSERT_NE(D->xWork_created, nullptr);
    Problem small0 = small;
    small0.c.assign(5, 0.0);
    EXPECT_TRUE(kkt_positive(small0, D->x, D->lambda));

    /* n = 300 on the same record: c (kept zeros), x, xWork, iWork too small. */
    load(big, false);
    D->lambda = INF;
    ASSERT_EQ(lombret(D), 0);
    Problem big0 = big;
    big0.c.assign(300, 0.0);
    EXPECT_TRUE(kkt_positive(big0, D->x, D->lambda));
    EXPECT_GE(D->c_created_size, 300);
    EXPECT_GE(D->x_created_size, 300);

    /* Same n, a general diagonal: four work arrays instead of three. */
    std::vector<double> dd(300);
    for (int j = 0; j < 300; j++) dd[j] = 0.5 + (j % 7) * 0.25;
    big.unit = false;
    big.d = dd;
    D->Parm->d_is_one = 0;
    D->d = dd.data();
    load(big, true);
    D->lambda = INF;
    ASSERT_EQ(lombret(D), 0);
    EXPECT_TRUE(kkt_positive(big, D->x, D->lambda));
    EXPECT_GE(D->xWork_created_size, 4 * 300);

    lombret_terminate(&D);
    EXPECT_EQ(D, nullptr);
}

/* With decay 0, L'' is a running sum that can cancel to exactly 0 while a
 * free variable remains: a weight of 1e16 absorbs a weight of 1 and then
 * leaves.  The last linear step must not divide by that 0. */
TEST(LombretPositive, RunningSumCancellation)
{
    Problem P;
    P.n = 2;
    P.unit = true;
    P.a = {1e8, -1};
    P.c = {2, 0};
    P.lo = {0, -INF};
    P.hi = {1, INF};
    P.blo = P.bhi = -5;
    Record R(P);
    R.D->Parm->decay = 0;
    R.D->Parm->K = 0;
    R.D->lambda = 0; /* a given start (used: the row is an equality) */
    ASSERT_EQ(lombret(R.D), 0);
    EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
    EXPECT_NEAR(R.D->lambda, 5, 1e-6);
}

/* A start of minus infinity, or NaN, is no start: with unbounded variables
 * the first slope would be NaN. */
TEST(LombretPositive, NonFiniteStartIgnored)
{
    Rng r(9);
    Problem P = random_problem(r, 30, false, false, false, ROW_EQUALITY, false);
    for (double start : {-INF, std::numeric_limits<double>::quiet_NaN()}) {
        Record R(P);
        R.D->lambda = start;
        ASSERT_EQ(lombret(R.D), 0);
        EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
    }
}

/* Default flags (d_is_pos, no check) with a zero or NaN diagonal entry:
 * status 306, not a division by zero reported as success. */
TEST(LombretPositive, ZeroDiagonalEntryWithoutCheck)
{
    Rng r(3);
    Problem P = random_problem(r, 10, false, true, true, ROW_EQUALITY, false);
    for (double bad : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        P.d[4] = bad;
        Record R(P);
        EXPECT_EQ(lombret(R.D), 306);
        EXPECT_EQ(R.D->Stat->kerror, 4);
    }
}

/* Edge paths of the road, each checked by KKT. */
TEST(LombretPositive, EdgePaths)
{
    /* blo < a'x(0) < bhi: x = clamp(c/d), multiplier 0, no counter. */
    {
        Problem P;
        P.n = 3;
        P.c = {1, -1, 3};
        P.d = {1, 2, 1};
        P.a = {1, 1, 1};
        P.lo = {-5, -5, -5};
        P.hi = {5, 5, 2};
        P.blo = 0;
        P.bhi = 10;
        Record R(P);
        ASSERT_EQ(lombret(R.D), 0);
        EXPECT_EQ(R.D->lambda, 0);
        EXPECT_DOUBLE_EQ(R.D->x[0], 1);
        EXPECT_DOUBLE_EQ(R.D->x[1], -0.5);
        EXPECT_DOUBLE_EQ(R.D->x[2], 2);
        EXPECT_EQ(R.D->Stat->nnewton + R.D->Stat->nsecant + R.D->Stat->nvarfix, 0);
    }
    /* Every a_j = 0: sides containing 0 succeed (akakdk 0 kept), others 300. */
    for (double side : {0.0, 5.0}) {
        Problem P;
        P.n = 2;
        P.c = {1, 2};
        P.d = {1, 1};
        P.a = {0, 0};
        P.lo = {0, 0};
        P.hi = {1, 1};
        P.blo = P.bhi = side;
        Record R(P);
        R.D->Parm->return_data = 1;
        const int st = lombret(R.D);
        EXPECT_EQ(R.D->lambda, 0);
        if (side == 0) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(R.D->akakdk, 0);
            EXPECT_TRUE(kkt_positive(P, R.D->x, 0));
        } else {
            EXPECT_EQ(st, 300);
        }
    }
    /* A given exact root returns unchanged after the first evaluation. */
    {
        Problem P;
        P.n = 2;
        P.unit = true;
        P.c = {3, 1};
        P.a = {1, 1};
        P.lo = {-10, -10};
        P.hi = {10, 10};
        P.blo = P.bhi = 2; /* x = c - lambda: 4 - 2 lambda = 2 at lambda = 1 */
        Record R(P);
        R.D->lambda = 1;
        ASSERT_EQ(lombret(R.D), 0);
        EXPECT_EQ(R.D->lambda, 1);
        EXPECT_TRUE(kkt_positive(P, R.D->x, 1));
    }
}

/* Infeasible rows end in 300 on every road of the positive diagonal. */
TEST(LombretPositive, InfeasibleRows)
{
    for (int K : {0, 1, 20}) {
        for (int newton : {0, 1}) {
            for (double side : {10.0, -10.0}) {
                for (int guess : {0, 1}) {
                    Problem P;
                    P.n = 3;
                    P.c = {0.5, 0.2, -0.3};
                    P.d = {1, 2, 3};
                    P.a = {1, 2, 1};
                    P.lo = {0, 0, 0};
                    P.hi = {1, 1, 1};
                    P.blo = P.bhi = side;
                    Record R(P);
                    R.D->Parm->K = K;
                    R.D->Parm->newton = newton;
                    if (guess) R.D->lambda = 0.3;
                    SCOPED_TRACE(K * 100 + newton * 10 + (side > 0) * 2 + guess);
                    EXPECT_EQ(lombret(R.D), 300);
                }
            }
        }
    }
}
