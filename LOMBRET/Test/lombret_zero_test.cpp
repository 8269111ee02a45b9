/* Tests of the zero-diagonal road and of the minimum-norm split of ties,
 * against a greedy fractional knapsack, enumeration of the breakpoints and
 * the KKT conditions of the linear program. */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>

#include "kvr_testing.h"
#include "lombret_internal.h"
#include "lombret_ref.h"

using namespace lbt_test;

namespace {

/* A record for a zero-diagonal problem: d missing, or d given with
 * d_is_zero set. */
struct ZeroRecord : Record {
    explicit ZeroRecord(const Problem &p, bool flag) : Record(p)
    {
        D->Parm->d_is_one = 0;
        if (flag) {
            D->Parm->d_is_zero = 1;
            D->d = P.d.data(); /* ignored */
        } else {
            D->d = nullptr;
        }
    }
};

Problem zero_of(Problem P)
{
    P.unit = false;
    P.d.assign(P.n, 0.0);
    return P;
}

} // namespace

/* Classic fractional knapsack: a, c > 0, 0 <= x <= u, a'x <= cap; the
 * greedy by ratio c_j/a_j is optimal. */
TEST(LombretZero, GreedyFractionalKnapsack)
{
    for (uint64_t seed = 1; seed <= 60; seed++) {
        Rng r(seed);
        const int n = r.integer(1, 40);
        Problem P;
        P.n = n;
        P.d.assign(n, 0.0);
        for (int j = 0; j < n; j++) {
            P.a.push_back(r.uniform(0.5, 3));
            P.c.push_back(r.uniform(0.1, 5));
            P.lo.push_back(0);
            P.hi.push_back(r.uniform(0.5, 2));
        }
        double full = 0;
        for (int j = 0; j < n; j++) full += P.a[j] * P.hi[j];
        P.bhi = r.uniform(0, 1) * full;
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&](int i, int k) { return P.c[i] / P.a[i] > P.c[k] / P.a[k]; });
        double cap = P.bhi, fref = 0;
        for (int j : order) {
            const double take = std::min(P.hi[j], cap / P.a[j]);
            fref -= P.c[j] * take;
            cap -= take * P.a[j];
            if (cap <= 0) break;
        }
        for (int K : {0, 1, 5}) {
            ZeroRecord R(P, seed % 2);
            R.D->Parm->K = K;
            SCOPED_TRACE(seed * 10 + K);
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda));
            EXPECT_NEAR(objective_general(P, R.D->x), fref, 1e-9 * (1 + std::fabs(fref)));
        }
    }
}

/* Random zero-diagonal problems of every row kind, with and without a start,
 * with integer data (many equal breakpoints), K = 0, 1, 2, 20, refinement
 * off and on: KKT and the enumerated optimal value. */
TEST(LombretZero, RandomTable)
{
    const RowKind rows[] = {ROW_EQUALITY, ROW_LOWER, ROW_UPPER, ROW_TWO_SIDED};
    uint64_t seed = 1000;
    for (int mask = 0; mask < 16; mask++) {
        const bool ties = mask & 1, guess = mask & 2, refine = mask & 4, flag = mask & 8;
        for (RowKind row : rows) {
            for (int K : {0, 1, 2, 20}) {
                for (int rep = 0; rep < 4; rep++, seed++) {
                    Rng r(seed);
                    const int n = rep == 0 ? r.integer(1, 8) : r.integer(10, 60);
                    Problem P = zero_of(random_problem(r, n, false, true, true, row, ties));
                    std::ostringstream msg;
                    msg << "seed " << seed << " K " << K << " row " << row << " mask " << mask;
                    SCOPED_TRACE(msg.str());
                    double fref;
                    const bool ok = reference_value(P, &fref);
                    ASSERT_TRUE(ok);
                    ZeroRecord R(P, flag);
                    R.D->Parm->K = K;
                    R.D->Parm->refine = refine;
                    R.D->Parm->err = (rep % 2) ? 0.0 : 1e-12;
                    if (guess) R.D->lambda = ties ? (double)r.integer(-3, 3) : r.uniform(-4, 4);
                    ASSERT_EQ(lombret(R.D), 0);
                    EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda));
                    double fs = 1;
                    for (int j = 0; j < n; j++) fs += std::fabs(P.c[j] * R.D->x[j]);
                    EXPECT_NEAR(objective_general(P, R.D->x), fref, 1e-9 * fs);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

/* One family of bounds absent: either solved (checked by KKT and the
 * reference) or reported 300/301 exactly when the reference finds no
 * optimum; never a silent 0. */
TEST(LombretZero, OneSidedBoxes)
{
    uint64_t seed = 5000;
    for (int lohi = 0; lohi < 3; lohi++) {
        for (int rep = 0; rep < 40; rep++, seed++) {
            Rng r(seed);
            const int n = r.integer(1, 8);
            Problem P = zero_of(random_problem(r, n, false, lohi != 1, lohi != 2,
                                               (RowKind)(rep % 4), rep % 3 == 0));
            double fref;
            const bool ok = reference_value(P, &fref);
            ZeroRecord R(P, false);
            R.D->Parm->K = rep % 3;
            const int st = lombret(R.D);
            SCOPED_TRACE(seed);
            if (ok) {
                ASSERT_EQ(st, 0);
                EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda));
                EXPECT_NEAR(objective_general(P, R.D->x), fref, 1e-9 * (1 + std::fabs(fref)));
            } else {
                EXPECT_TRUE(st == 300 || st == 301) << st;
            }
        }
    }
}

/* The worked example: x = (1, 1, 0); K = 0 finds lambda 1 at the left end,
 * K >= 1 the estimate 2 with one variable-fixing iteration. */
TEST(LombretZero, WorkedExample)
{
    Problem P;
    P.n = 3;
    P.d = {0, 0, 0};
    P.a = {1, 1, 1};
    P.c = {3, 2, 1};
    P.lo = {0, 0, 0};
    P.hi = {1, 1, 1};
    P.blo = P.bhi = 2;
    for (int K : {0, 1, 5}) {
        ZeroRecord R(P, false);
        R.D->Parm->K = K;
        ASSERT_EQ(lombret(R.D), 0);
        EXPECT_EQ(R.D->x[0], 1);
        EXPECT_EQ(R.D->x[1], 1);
        EXPECT_EQ(R.D->x[2], 0);
        EXPECT_EQ(R.D->lambda, K == 0 ? 1.0 : 2.0);
        if (K >= 1) {
            EXPECT_EQ(R.D->Stat->nvarfix, 1);
        }
        EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda));
    }
}

/* Multiplier 0 with ties: the ties' total is the end of its feasible range
 * nearest to 0, split at minimum norm. */
TEST(LombretZero, TiesAtZero)
{
    struct Case {
        double blo, bhi, T;
    };
    /* two ties with a = 1, c = 0 and boxes [-4, 4]: reachable [-8, 8] */
    const Case cases[] = {{-3, 5, -3}, {-5, 3, 3}, {2, 2, 2}, {-1, 1, -1}}; /* an end, never 0 */
    for (const Case &cs : cases) {
        Problem P;
        P.n = 3;
        P.d = {0, 0, 0};
        P.a = {1, 1, 1};
        P.c = {0, 0, 1};
        P.lo = {-4, -4, 0};
        P.hi = {4, 4, 0};
        P.lo[2] = -1;
        P.hi[2] = 0; /* c > 0: at hi = 0 */
        P.blo = cs.blo;
        P.bhi = cs.bhi;
        ZeroRecord R(P, false);
        ASSERT_EQ(lombret(R.D), 0);
        EXPECT_EQ(R.D->lambda, 0);
        EXPECT_EQ(R.D->x[2], 0);
        EXPECT_DOUBLE_EQ(R.D->x[0] + R.D->x[1], cs.T);
        EXPECT_DOUBLE_EQ(R.D->x[0], R.D->x[1]); /* minimum norm: equal shares */
    }
}

/* Minimum-norm split on its own. */
TEST(LombretZero, MinimumNormSplit)
{
    std::vector<double> bp(3), x(3, 9.0);
    std::vector<KVRint> uf(3), fh(4), bh(4);
    {
        const double a[1] = {2}, lo[1] = {-1}, hi[1] = {3};
        uf[0] = 0;
        lbtsolution0(x.data(), a, lo, hi, 4, bp.data(), uf.data(), 1, fh.data(), bh.data(), 1, 1);
        EXPECT_DOUBLE_EQ(x[0], 2);
    }
    {
        const double a[2] = {1, 1}, lo[2] = {0, 0}, hi[2] = {5, 1};
        uf[0] = 0;
        uf[1] = 1;
        lbtsolution0(x.data(), a, lo, hi, 4, bp.data(), uf.data(), 2, fh.data(), bh.data(), 1, 1);
        EXPECT_DOUBLE_EQ(x[0], 3);
        EXPECT_DOUBLE_EQ(x[1], 1);
    }
    {
        /* B equal to the sum at the points nearest 0: x = z */
        const double a[3] = {1, -2, 1}, lo[3] = {1, -3, -2}, hi[3] = {4, -1, 2};
        for (int j = 0; j < 3; j++) uf[j] = j;
        lbtsolution0(x.data(), a, lo, hi, 1 + 2, bp.data(), uf.data(), 3, fh.data(), bh.data(), 1, 1);
        EXPECT_EQ(x[0], 1);
        EXPECT_EQ(x[1], -1);
        EXPECT_EQ(x[2], 0);
    }
    {
        /* Each against a reference: minimise |x|^2 over a'x = B by bisection
         * on mu of sum a_j clamp(-mu a_j). */
        Rng r(4);
        for (int rep = 0; rep < 50; rep++) {
            const int m = r.integer(1, 10);
            std::vector<double> a(m), lo(m), hi(m), xx(m), bq(m);
            std::vector<KVRint> u(m), f(m + 1), b(m + 1);
            double mn = 0, mx = 0;
            for (int j = 0; j < m; j++) {
                a[j] = (r.integer(0, 1) ? 1 : -1) * (double)r.integer(1, 3);
                lo[j] = (double)r.integer(-3, 1);
                hi[j] = lo[j] + (double)r.integer(1, 3);
                u[j] = j;
                mn += std::min(a[j] * lo[j], a[j] * hi[j]);
                mx += std::max(a[j] * lo[j], a[j] * hi[j]);
            }
            const double B = mn + (mx - mn) * r.uniform(0, 1);
            lbtsolution0(xx.data(), a.data(), lo.data(), hi.data(), B, bq.data(), u.data(), m,
                         f.data(), b.data(), 1, 1);
            double s = 0;
            for (int j = 0; j < m; j++) s += a[j] * xx[j];
            EXPECT_NEAR(s, B, 1e-9 * (1 + std::fabs(B)));
            auto G = [&](double mu) {
                double t = 0;
                for (int j = 0; j < m; j++) t += a[j] * std::min(hi[j], std::max(lo[j], -mu * a[j]));
                return t;
            };
            double l = -100, h = 100;
            for (int it = 0; it < 200; it++) {
                const double md = 0.5 * (l + h);
                if (G(md) > B) {
                    l = md;
                } else {
                    h = md;
                }
            }
            for (int j = 0; j < m; j++) {
                const double ref = std::min(hi[j], std::max(lo[j], -0.5 * (l + h) * a[j]));
                EXPECT_NEAR(xx[j], ref, 1e-9);
            }
        }
    }
}

/* Statuses of the zero road, with and without check: infeasible rows show
 * their violation at the corner, unbounded costs, bad bounds. */
TEST(LombretZero, Statuses)
{
    for (int check : {0, 1}) {
        SCOPED_TRACE(check);
        /* 300: the row above the box's reach; x at the corner of least a'x. */
        {
            Problem P;
            P.n = 3;
            P.d = {0, 0, 0};
            P.a = {1, -1, 2};
            P.c = {1, 1, 1};
            P.lo = {0, 0, 0};
            P.hi = {1, 1, 1};
            P.blo = P.bhi = -5;
            ZeroRecord R(P, false);
            R.D->Parm->check = check;
            R.D->lambda = 0.5;
            EXPECT_EQ(lombret(R.D), 300);
            EXPECT_EQ(R.D->lambda, 0.5);
            EXPECT_EQ(R.D->x[0], 0);
            EXPECT_EQ(R.D->x[1], 1);
            EXPECT_EQ(R.D->x[2], 0);
            EXPECT_GT(P.ax(R.D->x), P.bhi); /* the violated row */
        }
        /* 301: a_j = 0 with c_j > 0 and no upper bound. */
        {
            Problem P;
            P.n = 2;
            P.d = {0, 0};
            P.a = {0, 1};
            P.c = {1, 1};
            P.lo = {0, 0};
            P.hi = {INF, 1};
            P.blo = P.bhi = 0.5;
            ZeroRecord R(P, false);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 301);
        }
        /* 301: an empty dual domain (domhi = 1 < domlo = 2). */
        {
            Problem P;
            P.n = 2;
            P.d = {0, 0};
            P.a = {1, 1};
            P.c = {1, 2};
            P.lo = {-INF, 0};
            P.hi = {0, INF};
            P.blo = P.bhi = 0;
            ZeroRecord R(P, false);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 301);
        }
        /* 301: zero lies outside the dual's domain and the side it needs
         * is absent: min x over x <= 1 with a'x = x <= 0, no lower bound. */
        {
            Problem P;
            P.n = 1;
            P.d = {0};
            P.a = {1};
            P.c = {-1};
            P.lo = {0};
            P.hi = {1};
            P.loE = false;
            P.bhi = 0;
            ZeroRecord R(P, true);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 301);
        }
        /* 304: lo > hi at index 1. */
        {
            Problem P;
            P.n = 3;
            P.d = {0, 0, 0};
            P.a = {1, 1, 1};
            P.c = {1, 1, 1};
            P.lo = {0, 2, 0};
            P.hi = {1, 1, 1};
            P.blo = P.bhi = 1;
            ZeroRecord R(P, false);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 304);
            EXPECT_EQ(R.D->Stat->kerror, 1);
            EXPECT_EQ(R.D->Stat->lobad, 2);
        }
    }
}
