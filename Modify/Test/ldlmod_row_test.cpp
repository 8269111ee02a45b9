/* Tests of row addition and deletion against fresh CHOLMOD factorizations and
 * dense references. */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "ldlmod_test_util.h"

using namespace ldlt;

namespace {

// A modified factor and a fresh one round differently, so they are compared within a bound and not
// for equality.
const double TOL = 1e-10;

/* M with row and column k replaced by those of the identity. */
Dense identity_row(const Dense &M, int k)
{
    Dense A = M;
    for (int i = 0; i < M.n; i++) {
        A(i, k) = 0;
        A(k, i) = 0;
    }
    // This has to follow the loop, which also zeroes the diagonal when i reaches k.
    A(k, k) = 1;
    return A;
}

/* Column k of M as an n by 1 sparse column, its rows in shuffled order. */
cholmod_sparse *column_of(const Dense &M, int k, Rng &rng, cholmod_common *c)
{
    // Exact zeros are left out of the column. A NaN compares unequal to 0 and is kept, which the
    // NaN pivot cases rely on.
    std::vector<int> rows;
    for (int i = 0; i < M.n; i++)
        if (M(i, k) != 0) rows.push_back(i);
    // A Fisher-Yates shuffle, driven by rng, puts the rows out of order; the matrix is accordingly
    // allocated with its sorted argument FALSE.
    for (size_t t = rows.size(); t > 1; t--) std::swap(rows[t - 1], rows[rng.below((int)t)]);
    cholmod_sparse *R = cholmod_allocate_sparse(M.n, 1, rows.size() + 1, FALSE, TRUE, 0,
                                                CHOLMOD_REAL, c);
    int *Rp = static_cast<int *>(R->p);
    int *Ri = static_cast<int *>(R->i);
    double *Rx = static_cast<double *>(R->x);
    Rp[0] = 0;
    Rp[1] = (int)rows.size();
    for (size_t t = 0; t < rows.size(); t++) {
        Ri[t] = rows[t];
        Rx[t] = M(rows[t], k);
    }
    return R;
}

/* Pattern of row k of L (the columns j < k holding row k), as a pattern
 * column, packed or unpacked with garbage past the count. */
cholmod_sparse *row_pattern(const cholmod_factor *L, int k, bool unpacked, cholmod_common *c)
{
    // Columns are scanned upwards and a row occurs once per column, so cols comes out strictly
    // increasing and the pattern may be declared sorted. The scan starts one past Lp[j] to skip
    // the diagonal.
    std::vector<int> cols;
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    for (int j = 0; j < k; j++)
        for (int q = Lp[j] + 1; q < Lp[j] + Lnz[j]; q++)
            if (Li[q] == k) cols.push_back(j);
    cholmod_sparse *R = cholmod_allocate_sparse(L->n, 1, cols.size() + 4, TRUE,
                                                unpacked ? FALSE : TRUE, 0, CHOLMOD_PATTERN, c);
    int *Rp = static_cast<int *>(R->p);
    int *Ri = static_cast<int *>(R->i);
    Rp[0] = 0;
    // In the unpacked form Rp[1] is four beyond the real end and nz[0] alone holds the true count.
    // With 3 entries, Rp[1] is 7 and nz[0] is 3.
    Rp[1] = unpacked ? (int)cols.size() + 4 : (int)cols.size();
    if (unpacked) static_cast<int *>(R->nz)[0] = (int)cols.size();
    for (size_t t = 0; t < cols.size(); t++) Ri[t] = cols[t];
    // The filler rows are n + 5, outside the matrix, so code that trusted Rp[1] in place of nz
    // would meet invalid indices.
    for (int t = 0; t < 4 && unpacked; t++) Ri[cols.size() + t] = (int)L->n + 5;
    return R;
}

// The order of the matrix, followed by two arguments handed on unchanged to random_spd.
struct RowCase {
    int n, per_col, band;
};

class LdlmodRowsP : public ::testing::TestWithParam<RowCase> {};

/* Adding column k into an identity row gives the factor of M; deleting it
 * again gives the factor of M with an identity row. */
TEST_P(LdlmodRowsP, AddAndDeleteMatchFreshFactorization)
{
    const RowCase p = GetParam();
    Chol ch;
    Rng rng(50 + p.n);
    const Dense M = random_spd(p.n, p.per_col, p.band, rng);
    // The list takes in both ends: column 0 has no columns before it, and column n-1 has no rows
    // below it. For n = 10 it is 0, 3, 5, 8, 9.
    const int ks[] = {0, p.n / 3, p.n / 2, p.n - 2, p.n - 1};
    for (int k : ks) {
        SCOPED_TRACE("k = " + std::to_string(k));
        const Dense M0 = identity_row(M, k);
        // The addition needs a factor whose row and column k are those of the identity, so the
        // start is the factor of M0 and not of M.
        cholmod_factor *L = factor(M0, &ch.c);
        cholmod_sparse *R = column_of(M, k, rng, &ch.c);
        EXPECT_EQ(ldlmod_rowadd(k, R, L, &ch.c), 1);
        EXPECT_EQ(factor_fault(L), "");
        EXPECT_EQ(workspace_fault(&ch.c), "");
        EXPECT_LT(factor_error(L, M, &ch.c), TOL);
        EXPECT_LT(rel_diff(ldlt_product(L), M), TOL);
        cholmod_free_sparse(&R, &ch.c);

        // The pattern must be read after the addition, when row k of L is filled. An even k passes
        // null, so that both ways of calling the deletion are run; among odd k, multiples of 3 get
        // the unpacked form. For n = 10, k = 3 and 9 are unpacked and k = 5 is packed.
        cholmod_sparse *P = (k % 2) ? row_pattern(L, k, k % 3 == 0, &ch.c) : nullptr;
        ch.c.modfl = 0;
        EXPECT_EQ(ldlmod_rowdel(k, P, L, &ch.c), 1);
        EXPECT_EQ(factor_fault(L), "");
        EXPECT_EQ(workspace_fault(&ch.c), "");
        // The deletion must lead back to the matrix the round began with.
        EXPECT_LT(factor_error(L, M0, &ch.c), TOL);
        EXPECT_LT(rel_diff(ldlt_product(L), M0), TOL);
        if (P != nullptr) cholmod_free_sparse(&P, &ch.c);
        cholmod_free_factor(&L, &ch.c);
    }
}

INSTANTIATE_TEST_SUITE_P(Ldlmod, LdlmodRowsP,
                         ::testing::Values(RowCase{10, 3, 0}, RowCase{64, 3, 6},
                                           RowCase{200, 4, 0}, RowCase{500, 3, 10}),
                         [](const ::testing::TestParamInfo<RowCase> &info) {
                             // The suffix must be unique within the suite, which holds as long as
                             // no two cases share the same n.
                             return "n" + std::to_string(info.param.n);
                         });

/* A long mixed sequence of deletions and additions on one factor, each step
 * compared with a fresh factorization of the matrix of the active rows. */
TEST(LdlmodRows, LongMixedSequence)
{
    Chol ch;
    Rng rng(77);
    const int n = 150;
    const Dense Mfull = random_spd(n, 3, 0, rng);
    // active[k] is 1 while row k is part of the matrix and 0 while it stands as an identity row.
    std::vector<char> active(n, 1);
    // The expected matrix is rebuilt from Mfull on each call, so no rounding piles up on the
    // reference side. The capture is by reference, so it sees the flags as they are at the call.
    auto current = [&]() {
        Dense A = Mfull;
        for (int k = 0; k < n; k++)
            if (!active[k]) A = identity_row(A, k);
        return A;
    };
    cholmod_factor *L = factor(Mfull, &ch.c);
    for (int step = 0; step < 80; step++) {
        const int k = rng.below(n);
        SCOPED_TRACE("step " + std::to_string(step) + " k " + std::to_string(k));
        if (active[k]) {
            // The steps rotate through a null pattern, a packed one and an unpacked one.
            cholmod_sparse *P = (step % 3 == 0) ? nullptr : row_pattern(L, k, step % 3 == 2, &ch.c);
            EXPECT_EQ(ldlmod_rowdel(k, P, L, &ch.c), 1);
            if (P != nullptr) cholmod_free_sparse(&P, &ch.c);
            active[k] = 0;
        } else {
            // The flag must be set before current() is called, or row k would still be an identity
            // row there. Taking the column from A and not from Mfull leaves out entries in rows
            // that are deleted at this point.
            active[k] = 1;
            const Dense A = current();
            cholmod_sparse *R = column_of(A, k, rng, &ch.c);
            EXPECT_EQ(ldlmod_rowadd(k, R, L, &ch.c), 1);
            cholmod_free_sparse(&R, &ch.c);
        }
        // ASSERT ends the test at the first bad step, since each later step works on the same
        // factor and would fail as a consequence.
        ASSERT_LT(factor_error(L, current(), &ch.c), TOL);
        ASSERT_EQ(factor_fault(L), "");
        ASSERT_EQ(workspace_fault(&ch.c), "");
    }
    cholmod_free_factor(&L, &ch.c);
}

/* Addition with a solution: X solves L x = b before and L x = b' after, b'
 * being b with b(k) = bk.  Deletion with a solution: after it, X solves
 * L x = b - M(:,k) yk on the rows other than k, and x(k) = yk.  With a
 * colmark B the same holds for the leading B rows. */
TEST(LdlmodRows, SolutionUpdatesMatchDenseSolves)
{
    Chol ch;
    for (int trial = 0; trial < 6; trial++) {
        Rng rng(900 + trial);
        const int n = 40 + 15 * trial;
        const int k = rng.below(n);
        const bool marked = (trial % 3 == 2);
        // B lies about half way between k and n and is at least k + 1, so row k is always among
        // the rows compared. With n = 70 and k = 20 it is 21 + 49/2 = 45.
        const int B = marked ? k + 1 + (n - k - 1) / 2 : n;
        const int *colmark = marked ? &B : nullptr;
        // With a mark the solution is kept up only for rows below B, so the comparisons drop the
        // rest. Without one B is n and the whole vector is compared.
        auto leading = [&](const std::vector<double> &v) {
            return std::vector<double>(v.begin(), v.begin() + B);
        };
        SCOPED_TRACE("trial " + std::to_string(trial) + " k " + std::to_string(k));
        const Dense M = random_spd(n, 3, 7, rng);
        const Dense M0 = identity_row(M, k);
        cholmod_factor *L = factor(M0, &ch.c);
        std::vector<double> b(n);
        for (double &v : b) v = rng.sym();
        // X must solve the system of the factor as it is before the call, and DeltaB starts at
        // zero because the routines accumulate into it.
        cholmod_dense *X = dense_vector(lsolve(L, b, n), &ch.c);
        cholmod_dense *DB = dense_vector(std::vector<double>(n, 0.0), &ch.c);
        const double bk[2] = {0.75, 0};
        cholmod_sparse *R = column_of(M, k, rng, &ch.c);
        EXPECT_EQ(marked ? ldlmod_rowadd_mark(k, R, bk, colmark, L, X, DB, &ch.c)
                         : ldlmod_rowadd_solve(k, R, bk, L, X, DB, &ch.c),
                  1);
        EXPECT_LT(factor_error(L, M, &ch.c), TOL);
        // The reference uses the changed right-hand side with the factor after the addition,
        // matching what X should hold now.
        b[k] = bk[0];
        std::vector<double> xref = lsolve(L, b, n);
        std::vector<double> xgot(static_cast<double *>(X->x), static_cast<double *>(X->x) + n);
        EXPECT_LT(rel_diff(leading(xgot), leading(xref)), 1e-10);
        EXPECT_EQ(workspace_fault(&ch.c), "");

        /* now delete row k with yk */
        const Dense Mold = ldlt_product(L);
        // X is set afresh from a dense solve: after a marked addition its rows from B on need not
        // be a solution, and errors of the first half should not carry over.
        xref = lsolve(L, b, n);
        std::copy(xref.begin(), xref.end(), static_cast<double *>(X->x));
        std::fill_n(static_cast<double *>(DB->x), n, 0.0);
        const double yk[2] = {-1.5, 0};
        cholmod_sparse *P = (trial % 2) ? row_pattern(L, k, false, &ch.c) : nullptr;
        EXPECT_EQ(marked ? ldlmod_rowdel_mark(k, P, yk, colmark, L, X, DB, &ch.c)
                         : ldlmod_rowdel_solve(k, P, yk, L, X, DB, &ch.c),
                  1);
        EXPECT_LT(factor_error(L, M0, &ch.c), TOL);
        std::vector<double> bn(n);
        // Mold was formed before the deletion, while the product still contained the old column k;
        // afterwards that column is gone from L.
        for (int i = 0; i < n; i++) bn[i] = b[i] - Mold(i, k) * yk[0];
        // Written after the loop, which also fills position k. Row k of L is now an identity row,
        // so the reference solve returns yk there.
        bn[k] = yk[0];
        xref = lsolve(L, bn, n);
        std::copy(static_cast<double *>(X->x), static_cast<double *>(X->x) + n, xgot.begin());
        EXPECT_LT(rel_diff(leading(xgot), leading(xref)), 1e-10);
        EXPECT_EQ(workspace_fault(&ch.c), "");
        if (P != nullptr) cholmod_free_sparse(&P, &ch.c);
        cholmod_free_sparse(&R, &ch.c);
        cholmod_free_dense(&X, &ch.c);
        cholmod_free_dense(&DB, &ch.c);
        cholmod_free_factor(&L, &ch.c);
    }
}

/* The result of an addition is 0 exactly when the new pivot or a downdated
 * entry cannot be trusted: NaN or below -dbound after the bound. */
TEST(LdlmodRows, UntrustworthyPivotReturnsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Chol ch;
    Rng rng(31);
    const int n = 30, k = 12;
    const Dense M = random_spd(n, 3, 4, rng);
    /* Schur complement of M at k, by a dense factor of M0 = M with an
     * identity row: D(k) = M(k,k) - s. */
    const double s = M(k, k) - [&]() {
        cholmod_factor *F = factor(M, &ch.c);
        // The diagonal is the first entry of a column, so this reads D(k). What M(k,k) loses to
        // the earlier columns is s, hence a diagonal of s + t gives a pivot of t.
        const double d = static_cast<double *>(F->x)[static_cast<int *>(F->p)[k]];
        cholmod_free_factor(&F, &ch.c);
        return d;
    }();
    struct Case {
        const char *name;
        double diag, dbound;
        bool offdiag;
        int result;
    };
    // A diagonal of s - 1e-4 gives the pivot -1e-4. With dbound 1e-3 it becomes -1e-3, which is
    // not below -dbound, so the result is 1. The pivot of s - 1 is -1, beyond the bound, so the
    // result is 0.
    const Case cases[] = {
        {"positive pivot", M(k, k), 0.0, true, 1},
        {"negative pivot", s - 1.0, 0.0, true, 0},
        {"negative pivot, no entries below", -2.0, 0.0, false, 0},
        {"small negative pivot raised to -dbound", s - 1e-4, 1e-3, true, 1},
        {"negative pivot below -dbound", s - 1.0, 1e-3, true, 0},
        {"NaN pivot, no entries below", nan, 0.0, false, 0},
        {"NaN pivot", nan, 0.0, true, 0},
        {"zero pivot raised to +dbound", s, 1e-3, true, 1},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        Dense Mk = M;
        if (!cs.offdiag) Mk = identity_row(M, k);
        // The diagonal goes in last, because identity_row has just put a 1 there.
        Mk(k, k) = cs.diag;
        const Dense M0 = identity_row(M, k);
        cholmod_factor *L = factor(M0, &ch.c);
        // The bound is set after factor() and put back to 0 at the end of the round, so it acts on
        // the addition and not on the starting factors, which share the same Common.
        ch.c.dbound = cs.dbound;
        Rng r2(1);
        cholmod_sparse *R = column_of(Mk, k, r2, &ch.c);
        if (std::isnan(cs.diag)) {
            /* column_of drops nothing for NaN; make sure the entry is there */
            bool found = false;
            for (int t = 0; t < static_cast<int *>(R->p)[1]; t++)
                found |= static_cast<int *>(R->i)[t] == k;
            ASSERT_TRUE(found);
        }
        EXPECT_EQ(ldlmod_rowadd(k, R, L, &ch.c), cs.result);
        EXPECT_EQ(workspace_fault(&ch.c), "");
        // A bounded pivot differs from the true one, so L is then no longer the factor of Mk and
        // only the unbounded successes are compared.
        if (cs.result == 1 && cs.dbound == 0) {
            EXPECT_LT(factor_error(L, Mk, &ch.c), TOL);
        }
        // With no entries off the diagonal there is nothing to eliminate: the diagonal is stored
        // as it is, to the last bit, and no operations are counted. NaN is left out because it
        // would not equal itself.
        if (!cs.offdiag && !std::isnan(cs.diag)) {
            EXPECT_EQ(ch.c.modfl, 0);
            EXPECT_EQ(static_cast<double *>(L->x)[static_cast<int *>(L->p)[k]], cs.diag);
        }
        ch.c.dbound = 0;
        cholmod_free_sparse(&R, &ch.c);
        cholmod_free_factor(&L, &ch.c);
    }
}

/* A deletion with old D(k) negative is a downdate of the trailing rows,
 * which fails when it makes them indefinite; with D(k) positive it is an
 * update, which never fails.  Either way L D L' is the old product with an
 * identity row k. */
TEST(LdlmodRows, DeletionOfNegativePivotIsDowndate)
{
    Chol ch;
    struct Case {
        double dk;
        int result;
    };
    // Deleting row k leaves the trailing block of the product as it was, so the trailing factor
    // has to take in D(k) l l', with l the part of column k below the diagonal. At -1e-12 that
    // hardly matters, at -1e6 it makes the block indefinite, and at 1e6 it only adds to it.
    const Case cases[] = {{-1e-12, 1}, {-1e6, 0}, {1e6, 1}};
    for (const Case &cs : cases) {
        SCOPED_TRACE("D(k) = " + std::to_string(cs.dk));
        Rng rng(12);
        const int n = 20, k = 5;
        const Dense M = random_spd(n, 3, 3, rng);
        cholmod_factor *L = factor(M, &ch.c);
        // Without rows below the diagonal the deletion would have nothing to downdate and the
        // expected failure could not occur.
        ASSERT_GT(static_cast<int *>(L->nz)[k], 1);
        static_cast<double *>(L->x)[static_cast<int *>(L->p)[k]] = cs.dk;
        // Changing D(k) by hand changes the matrix that L stands for, so the reference is formed
        // from L and no longer from M. It must be taken before the deletion.
        const Dense Mind = ldlt_product(L);
        EXPECT_EQ(ldlmod_rowdel(k, nullptr, L, &ch.c), cs.result);
        EXPECT_LT(rel_diff(ldlt_product(L), identity_row(Mind, k)), 1e-9);
        EXPECT_EQ(workspace_fault(&ch.c), "");
        cholmod_free_factor(&L, &ch.c);
    }
}

/* The mark is kept below INT_MAX by the row routines too. */
TEST(LdlmodRows, MarkNeverOverflows)
{
    Chol ch;
    Rng rng(3);
    const int n = 100, k = 40;
    const Dense M = random_spd(n, 4, 0, rng);
    cholmod_factor *L = factor(identity_row(M, k), &ch.c);
    ASSERT_TRUE(cholmod_allocate_work(n, 2 * n, 2 * n, &ch.c));
    // Three steps short of INT_MAX, a call that takes more marks than that has to start the count
    // over. Flag holds ints, so a mark beyond INT_MAX could not be stored in it.
    ch.c.mark = INT_MAX - 3;
    cholmod_sparse *R = column_of(M, k, rng, &ch.c);
    EXPECT_EQ(ldlmod_rowadd(k, R, L, &ch.c), 1);
    EXPECT_LT(ch.c.mark, (long)INT_MAX);
    EXPECT_EQ(workspace_fault(&ch.c), "");
    EXPECT_LT(factor_error(L, M, &ch.c), TOL);
    // Set again, as the addition may have started the count over.
    ch.c.mark = INT_MAX - 2;
    EXPECT_EQ(ldlmod_rowdel(k, nullptr, L, &ch.c), 1);
    EXPECT_LT(ch.c.mark, (long)INT_MAX);
    EXPECT_EQ(workspace_fault(&ch.c), "");
    EXPECT_LT(factor_error(L, identity_row(M, k), &ch.c), TOL);
    cholmod_free_sparse(&R, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* Input checks of both routines: result 0, status and message, L unchanged,
 * workspace clean. */
TEST(LdlmodRows, InputChecks)
{
    Chol ch;
    Rng rng(9);
    const int n = 15, k = 6;
    const Dense M = random_spd(n, 3, 0, rng);
    // The fault number selects the damage done below, and additions and deletions share numbers.
    // An empty message means that no error report is expected.
    struct Case {
        const char *name;
        bool add;
        int fault;
        const char *message;
        int status;
    };
    const Case cases[] = {
        {"add: L missing", true, 1, "argument missing", CHOLMOD_INVALID},
        {"add: R missing", true, 2, "argument missing", CHOLMOD_INVALID},
        {"add: R missing after out of memory", true, 12, "", CHOLMOD_OUT_OF_MEMORY},
        {"add: L complex", true, 3, "invalid xtype", CHOLMOD_INVALID},
        {"add: R pattern", true, 4, "invalid xtype", CHOLMOD_INVALID},
        {"add: k = n", true, 5, "k invalid", CHOLMOD_INVALID},
        {"add: k negative", true, 6, "k invalid", CHOLMOD_INVALID},
        {"add: R two columns", true, 7, "R invalid", CHOLMOD_INVALID},
        {"add: R row out of range", true, 8, "R invalid", CHOLMOD_INVALID},
        {"add: R row repeated", true, 9, "R invalid", CHOLMOD_INVALID},
        {"add: X pattern", true, 10, "invalid xtype", CHOLMOD_INVALID},
        {"add: DeltaB wrong size", true, 11, "X and/or DeltaB invalid", CHOLMOD_INVALID},
        {"add: bk missing with a solution", true, 14, "argument missing", CHOLMOD_INVALID},
        {"add: Common long", true, 13, "", CHOLMOD_INVALID},
        {"del: L missing", false, 1, "argument missing", CHOLMOD_INVALID},
        {"del: L complex", false, 3, "invalid xtype", CHOLMOD_INVALID},
        {"del: k = n", false, 5, "k invalid", CHOLMOD_INVALID},
        {"del: R complex without values", false, 15, "invalid xtype", CHOLMOD_INVALID},
        {"del: R two columns", false, 7, "R invalid", CHOLMOD_INVALID},
        {"del: R holds k", false, 16, "R invalid", CHOLMOD_INVALID},
        {"del: X pattern", false, 10, "invalid xtype", CHOLMOD_INVALID},
        {"del: yk missing with a solution", false, 14, "argument missing", CHOLMOD_INVALID},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        const Dense A = cs.add ? identity_row(M, k) : M;
        cholmod_factor *L = factor(A, &ch.c);
        cholmod_sparse *R = cs.add ? column_of(M, k, rng, &ch.c) : row_pattern(L, k, false, &ch.c);
        // A pattern of row k may name only columns before k, so k itself is invalid.
        if (cs.fault == 16) static_cast<int *>(R->i)[0] = k;
        // The type now promises complex values while the value array is absent.
        if (cs.fault == 15) {
            R->xtype = CHOLMOD_COMPLEX;
            R->x = nullptr;
        }
        std::vector<double> xv(n, 1.0);
        cholmod_dense *X = dense_vector(xv, &ch.c);
        // For fault 11 DeltaB gets n + 1 rows against the n of L; the leading dimension is n + 1
        // in either case.
        cholmod_dense *DB = cholmod_allocate_dense(n + (cs.fault == 11 ? 1 : 0), 1, n + 1,
                                                   CHOLMOD_REAL, &ch.c);
        std::fill_n(static_cast<double *>(DB->x), n, 0.0);
        int kk = k;
        // Missing arguments are simulated on these copies, so L and R stay reachable and can be
        // freed at the end.
        cholmod_factor *Larg = L;
        cholmod_sparse *Rarg = R;
        const double two[2] = {0.5, 0};
        const double *bk = two;
        int *Ri = static_cast<int *>(R->i);
        switch (cs.fault) {
            case 1: Larg = nullptr; break;
            case 2: case 12: Rarg = nullptr; break;
            case 3: L->xtype = CHOLMOD_COMPLEX; break;
            case 4: R->xtype = CHOLMOD_PATTERN; break;
            case 5: kk = n; break;
            case 6: kk = -1; break;
            case 7: R->ncol = 2; break;
            // n is the first row index out of range. The repeated row in the next case is a
            // different fault with the same message.
            case 8: Ri[1] = n; break;
            case 9: Ri[1] = Ri[0]; break;
            case 10: X->xtype = CHOLMOD_PATTERN; break;
            case 13: ch.c.dtype = 4; break;
            case 14: bk = nullptr; break;
            default: break;
        }
        const std::vector<double> before(static_cast<double *>(L->x),
                                         static_cast<double *>(L->x) + L->nzmax);
        // An earlier out-of-memory status must survive the report of a missing argument, so fault
        // 12 expects that status unchanged and no message.
        ch.c.status = (cs.fault == 12) ? CHOLMOD_OUT_OF_MEMORY : CHOLMOD_OK;
        clear_last_error();
        // The same pointer serves as bk for an addition and as yk for a deletion.
        const int r = cs.add ? ldlmod_rowadd_mark(kk, Rarg, bk, nullptr, Larg, X, DB, &ch.c)
                             : ldlmod_rowdel_mark(kk, Rarg, bk, nullptr, Larg, X, DB, &ch.c);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(ch.c.status, cs.status);
        EXPECT_EQ(last_error_message, cs.message);
        // The altered fields are put back before the checks and the frees, since CHOLMOD reads
        // them there and Common serves the next case as well.
        ch.c.dtype = CHOLMOD_DOUBLE;
        ch.c.status = CHOLMOD_OK;
        L->xtype = CHOLMOD_REAL;
        R->ncol = 1;
        if (cs.fault == 4) R->xtype = CHOLMOD_REAL;
        if (cs.fault == 15) R->xtype = CHOLMOD_PATTERN;
        X->xtype = CHOLMOD_REAL;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), static_cast<double *>(L->x)));
        EXPECT_EQ(workspace_fault(&ch.c), "");
        cholmod_free_sparse(&R, &ch.c);
        cholmod_free_dense(&X, &ch.c);
        cholmod_free_dense(&DB, &ch.c);
        cholmod_free_factor(&L, &ch.c);
    }
    // With Common null there is nowhere to put a status, and the result 0 is all a caller gets.
    EXPECT_EQ(ldlmod_rowadd(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ldlmod_rowdel(0, nullptr, nullptr, nullptr), 0);
}

/* Without a solution update bk is never read, so it may be null. */
TEST(LdlmodRows, NullBkWithoutSolution)
{
    Chol ch;
    Rng rng(6);
    const int n = 25, k = 10;
    const Dense M = random_spd(n, 3, 0, rng);
    cholmod_factor *L = factor(identity_row(M, k), &ch.c);
    cholmod_sparse *R = column_of(M, k, rng, &ch.c);
    EXPECT_EQ(ldlmod_rowadd_mark(k, R, nullptr, nullptr, L, nullptr, nullptr, &ch.c), 1);
    EXPECT_LT(factor_error(L, M, &ch.c), TOL);
    EXPECT_EQ(ldlmod_rowdel_mark(k, nullptr, nullptr, nullptr, L, nullptr, nullptr, &ch.c), 1);
    EXPECT_LT(factor_error(L, identity_row(M, k), &ch.c), TOL);
    cholmod_free_sparse(&R, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* Every allocation failure returns 0 with "out of memory", a factor CHOLMOD
 * accepts and a clean workspace; without failure the result is right. */
TEST(LdlmodRows, OutOfMemoryLeavesFactorValid)
{
    Chol ch;
    Rng rng(14);
    const int n = 80, k = 30;
    const Dense M = random_spd(n, 4, 0, rng);
    for (int add = 1; add >= 0; add--) {
        SCOPED_TRACE(add ? "add" : "delete");
        cholmod_sparse *R = column_of(M, k, rng, &ch.c);
        int symbolic = 0;
        // The three functions build a starting factor, run the routine under test and check a
        // result, in that order.
        const int struck = oom_sweep(
            &ch.c,
            [&]() {
                cholmod_factor *L = factor(add ? identity_row(M, k) : M, &ch.c);
                // Packing takes the spare room out of the columns, so an addition that enlarges
                // one has to reallocate it.
                EXPECT_TRUE(cholmod_pack_factor(L, &ch.c));
                // The factor is handed over in LL' form, while the row routines are checked on L D
                // L', so a change of form is part of what can run out of memory.
                EXPECT_TRUE(cholmod_change_factor(CHOLMOD_REAL, TRUE, FALSE, FALSE, FALSE, L, &ch.c));
                return L;
            },
            [&](cholmod_factor *L) {
                return add ? ldlmod_rowadd(k, R, L, &ch.c) : ldlmod_rowdel(k, nullptr, L, &ch.c);
            },
            [&](cholmod_factor *L) {
                EXPECT_LT(factor_error(L, add ? M : identity_row(M, k), &ch.c), TOL);
            },
            &symbolic);
        // Guards against a sweep that passes because hardly any allocation was made to fail.
        EXPECT_GT(struck, 2);
        /* an addition grows columns, so some failures strike a column
         * reallocation; a deletion never grows the pattern */
        if (add) {
            EXPECT_GT(symbolic, 0);
        }
        cholmod_free_sparse(&R, &ch.c);
    }
}

}  // namespace
