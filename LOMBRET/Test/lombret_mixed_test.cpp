/* Tests of the mixed-diagonal road (d_j >= 0, zero in places): KKT and the
 * optimal value by enumeration of the zero-diagonal breakpoints with
 * bisection between them. */
#include <gtest/gtest.h>

#include <sstream>

#include "lombret_ref.h"

using namespace lbt_test;

namespace {

/* A record for a mixed diagonal: d given, d_is_pos off. */
struct MixedRecord : Record {
    explicit MixedRecord(const Problem &p) : Record(p)
    {
        D->Parm->d_is_one = 0;
        D->Parm->d_is_pos = 0;
        D->d = P.d.data();
    }
};

Problem mixed_of(Problem P, Rng &r, int zeros_in_8)
{
    P.unit = false;
    for (int j = 0; j < P.n; j++) {
        if (r.integer(0, 7) < zeros_in_8) P.d[j] = 0;
    }
    return P;
}

/* x of the record meets the KKT conditions and reaches the reference's
 * optimal value fref, relative to the size of the objective's terms. */
void expect_optimal(const Problem &P, const LBTdata *D, double fref)
{
    EXPECT_TRUE(kkt_general(P, D->x, D->lambda, 1e-8));
    double fs = 1;
    for (int j = 0; j < P.n; j++)
        fs += std::fabs(P.c[j] * D->x[j]) + P.d[j] * D->x[j] * D->x[j];
    EXPECT_NEAR(objective_general(P, D->x), fref, 1e-8 * fs);
}

} // namespace

/* The worked example: the zero-diagonal variable is the tie at lambda 2
 * and the split gives it 0: x = (3, 0). */
TEST(LombretMixed, WorkedExample)
{
    Problem P;
    P.n = 2;
    P.d = {1, 0};
    P.a = {1, 1};
    P.c = {5, 2};
    P.lo = {0, 0};
    P.hi = {10, 1};
    P.blo = P.bhi = 3;
    for (int K : {0, 1, 20}) {
        for (int refine : {0, 1}) {
            MixedRecord R(P);
            R.D->Parm->K = K;
            R.D->Parm->refine = refine;
            ASSERT_EQ(lombret(R.D), 0);
            EXPECT_DOUBLE_EQ(R.D->x[0], 3);
            EXPECT_DOUBLE_EQ(R.D->x[1], 0);
            EXPECT_DOUBLE_EQ(R.D->lambda, 2);
            EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda));
        }
    }
}

/* Random mixed problems of every row kind, with and without a start,
 * integer data (ties), K = 0, 1, 2, 20 and refinement off, with err 0, and
 * with err positive. */
TEST(LombretMixed, RandomTable)
{
    const RowKind rows[] = {ROW_EQUALITY, ROW_LOWER, ROW_UPPER, ROW_TWO_SIDED};
    uint64_t seed = 9000;
    for (int mask = 0; mask < 24; mask++) {
        const bool ties = mask & 1, guess = mask & 2;
        const int refine = (mask >> 2) % 3; /* 0 off, 1 err 0, 2 err 1e-10 */
        const int zeros = (mask >= 12) ? 2 : 5;
        for (RowKind row : rows) {
            for (int K : {0, 1, 2, 20}) {
                for (int rep = 0; rep < 4; rep++, seed++) {
                    Rng r(seed);
                    const int n = rep == 0 ? r.integer(1, 8) : r.integer(10, 60);
                    Problem P = mixed_of(random_problem(r, n, false, true, true, row, ties), r, zeros);
                    std::ostringstream msg;
                    msg << "seed " << seed << " K " << K << " row " << row << " mask " << mask;
                    SCOPED_TRACE(msg.str());
                    double fref;
                    ASSERT_TRUE(reference_value(P, &fref));
                    MixedRecord R(P);
                    R.D->Parm->K = K;
                    R.D->Parm->refine = refine != 0;
                    R.D->Parm->err = refine == 2 ? 1e-10 : 0.0;
                    if (guess) R.D->lambda = ties ? (double)r.integer(-3, 3) : r.uniform(-4, 4);
                    ASSERT_EQ(lombret(R.D), 0);
                    expect_optimal(P, R.D, fref);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

/* One family of bounds absent: solved and checked, or 300/301 exactly when
 * the reference finds no optimum. */
TEST(LombretMixed, OneSidedBoxes)
{
    uint64_t seed = 12000;
    for (int lohi = 1; lohi < 3; lohi++) {
        for (int rep = 0; rep < 60; rep++, seed++) {
            Rng r(seed);
            const int n = r.integer(1, 8);
            Problem P = mixed_of(random_problem(r, n, false, lohi != 1, lohi != 2,
                                                (RowKind)(rep % 4), rep % 3 == 0),
                                 r, 4);
            double fref;
            const bool ok = reference_value(P, &fref);
            MixedRecord R(P);
            R.D->Parm->K = rep % 3;
            const int st = lombret(R.D);
            SCOPED_TRACE(seed);
            if (ok) {
                ASSERT_EQ(st, 0);
                EXPECT_TRUE(kkt_general(P, R.D->x, R.D->lambda, 1e-8));
                EXPECT_NEAR(objective_general(P, R.D->x), fref, 1e-8 * (1 + std::fabs(fref)));
            } else {
                EXPECT_TRUE(st == 300 || st == 301) << st;
            }
        }
    }
}

/* Statuses of the mixed road with and without check. */
TEST(LombretMixed, Statuses)
{
    for (int check : {0, 1}) {
        SCOPED_TRACE(check);
        Problem P;
        P.n = 3;
        P.d = {1, 0, 2};
        P.a = {1, 1, 1};
        P.c = {1, 1, 1};
        P.lo = {0, 0, 0};
        P.hi = {1, 1, 1};
        P.blo = P.bhi = 2;
        {
            Problem Q = P;
            Q.d[2] = -1;
            MixedRecord R(Q);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 306);
            EXPECT_EQ(R.D->Stat->kerror, 2);
            EXPECT_EQ(R.D->Stat->dbad, -1);
        }
        {
            Problem Q = P;
            Q.blo = Q.bhi = 7;
            MixedRecord R(Q);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 300);
            EXPECT_LT(Q.ax(R.D->x), Q.blo); /* the corner of greatest a'x */
        }
        {
            Problem Q = P;
            Q.lo[1] = 2;
            MixedRecord R(Q);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 304);
            EXPECT_EQ(R.D->Stat->kerror, 1);
        }
        {
            /* a zero-diagonal variable with a_j = 0 pushed to an absent bound */
            Problem Q = P;
            Q.a[1] = 0;
            Q.hi[1] = INF;
            MixedRecord R(Q);
            R.D->Parm->check = check;
            EXPECT_EQ(lombret(R.D), 301);
        }
    }
}

/* The zero and mixed roads keep only breakpoints in the double work array:
 * n doubles, and 3n for a mixed diagonal with K >= 1 (br_hi and br_lo).
 * A caller's work arrays of exactly that size, followed by a guard that
 * must stay untouched, give the optimum of the reference. */
TEST(LombretMixed, RoadsWorkInArraysOfTheirSize)
{
    uint64_t seed = 31000;
    for (int zeros : {8, 3}) {
        for (int K : {0, 1, 2, 20}) {
            for (int rep = 0; rep < 6; rep++, seed++) {
                Rng r(seed);
                const int n = r.integer(10, 60);
                const RowKind row = rep % 2 ? ROW_TWO_SIDED : ROW_EQUALITY;
                Problem P = mixed_of(random_problem(r, n, false, true, true, row, rep >= 4), r,
                                     zeros);
                std::ostringstream msg;
                msg << "seed " << seed << " K " << K << " zeros " << zeros;
                SCOPED_TRACE(msg.str());
                double fref;
                ASSERT_TRUE(reference_value(P, &fref));
                MixedRecord R(P);
                if (zeros == 8) R.D->Parm->d_is_zero = 1;
                R.D->Parm->K = K;
                const int need = (zeros == 8 || K == 0) ? n : 3 * n;
                const int guard = 16;
                const double mark = -12345.25;
                std::vector<double> xw(need + guard, mark);
                std::vector<KVRint> iw(4 * n + 2 + guard, -7);
                R.D->xWork = xw.data();
                R.D->iWork = iw.data();
                ASSERT_EQ(lombret(R.D), 0);
                for (int k = need; k < need + guard; k++) EXPECT_EQ(xw[k], mark);
                for (int k = 4 * n + 2; k < 4 * n + 2 + guard; k++) EXPECT_EQ(iw[k], -7);
                expect_optimal(P, R.D, fref);
                if (HasFailure()) return;
            }
        }
    }
}
