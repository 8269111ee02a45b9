/* Tests of the multiple-rank update/downdate driver against fresh CHOLMOD
 * factorizations and dense references. */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "ldlmod_test_util.h"

using namespace ldlt;

namespace {

const double TOL = 1e-10;

/* Pack L and drop every spare entry, so that any growth moves columns and
 * reallocates the whole factor. */
void make_tight(cholmod_factor *L, cholmod_common *c)
{
    ASSERT_TRUE(cholmod_pack_factor(L, c));
}

struct UpdownCase {
    int n, ncols, maxnz, maxrank, band;
    bool unpacked, tight;
};

class LdlmodUpdownVsFresh : public ::testing::TestWithParam<UpdownCase> {};

/* Update A0 by C C' and downdate A0 + C C' by C C'; both factors must equal a
 * fresh factorization of the modified matrix, and L D L' must equal it. */
TEST_P(LdlmodUpdownVsFresh, MatchesFreshFactorization)
{
    const UpdownCase p = GetParam();
    Chol ch;
    ch.c.maxrank = (size_t)p.maxrank;
    for (int m = 1; m <= p.ncols; m++) {
        Rng rng(1000 * p.n + 17 * m + p.maxrank);
        const Dense A0 = random_spd(p.n, 3, p.band, rng);
        const Dense C = random_sparse(p.n, m, p.maxnz, rng, 0.7);
        const Dense A1 = add_cct(A0, C, 1.0);
        cholmod_sparse *Cs = p.unpacked ? to_sparse_unpacked(C, &ch.c) : to_sparse(C, &ch.c);
        for (int update = 1; update >= 0; update--) {
            SCOPED_TRACE("n=" + std::to_string(p.n) + " m=" + std::to_string(m) +
                         " update=" + std::to_string(update));
            const Dense &from = update ? A0 : A1;
            const Dense &to = update ? A1 : A0;
            cholmod_factor *L = factor(from, &ch.c);
            if (p.tight) make_tight(L, &ch.c);
            EXPECT_EQ(ldlmod_updown(update, Cs, L, &ch.c), 1);
            EXPECT_EQ(ch.c.status, CHOLMOD_OK);
            EXPECT_GT(ch.c.modfl, 0);
            EXPECT_EQ(factor_fault(L), "");
            EXPECT_EQ(workspace_fault(&ch.c), "");
            EXPECT_LT(factor_error(L, to, &ch.c), TOL);
            EXPECT_LT(rel_diff(ldlt_product(L), to), TOL);
            cholmod_free_factor(&L, &ch.c);
        }
        cholmod_free_sparse(&Cs, &ch.c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ldlmod, LdlmodUpdownVsFresh,
    ::testing::Values(UpdownCase{10, 20, 3, 8, 0, false, false},
                      UpdownCase{37, 20, 4, 8, 5, false, true},
                      UpdownCase{120, 20, 6, 8, 0, true, false},
                      UpdownCase{120, 12, 5, 4, 8, false, true},
                      UpdownCase{90, 9, 5, 2, 0, true, true},
                      UpdownCase{500, 20, 8, 8, 12, false, true},
                      UpdownCase{60, 10, 0, 8, 0, false, false}),
    [](const ::testing::TestParamInfo<UpdownCase> &info) {
        const UpdownCase &p = info.param;
        return "n" + std::to_string(p.n) + "_maxrank" + std::to_string(p.maxrank) +
               (p.maxnz == 0 ? "_emptycols" : "") + (p.unpacked ? "_unpacked" : "") +
               (p.tight ? "_tight" : "");
    });

/* A tight factor must be reallocated as a whole; the pointers read after
 * each reallocation must be the new ones. */
TEST(LdlmodUpdown, TightFactorIsReallocated)
{
    Chol ch;
    Rng rng(5);
    const int n = 200;
    const Dense A0 = random_spd(n, 2, 3, rng);
    const Dense C = random_sparse(n, 16, 30, rng);
    cholmod_factor *L = factor(A0, &ch.c);
    make_tight(L, &ch.c);
    const double before = ch.c.nrealloc_factor;
    cholmod_sparse *Cs = to_sparse(C, &ch.c);
    EXPECT_EQ(ldlmod_updown(1, Cs, L, &ch.c), 1);
    EXPECT_GT(ch.c.nrealloc_factor, before);
    EXPECT_LT(factor_error(L, add_cct(A0, C, 1.0), &ch.c), TOL);
    EXPECT_EQ(workspace_fault(&ch.c), "");
    cholmod_free_sparse(&Cs, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* A masked row of C counts as a zero row: the values equal those of an update
 * by C without that row, up to rounding (the masked rows enter the pattern,
 * which can change the tree and so the order of the rank-one terms). */
TEST(LdlmodUpdown, MaskEqualsRemovingRows)
{
    Chol ch;
    for (int trial = 0; trial < 6; trial++) {
        Rng rng(300 + trial);
        const int n = 80, m = 1 + 3 * trial;
        const Dense A0 = random_spd(n, 3, 0, rng);
        const Dense C = random_sparse(n, m, 10, rng);
        std::vector<int> mask(n);
        for (int i = 0; i < n; i++) mask[i] = rng.below(5) - 2;  /* -2 .. 2 */
        const int maskmark = (trial % 2) ? 1 : 0;
        Dense Cr = C;
        for (int i = 0; i < n; i++)
            if (!(mask[i] < maskmark))
                for (int j = 0; j < m; j++) Cr(i, j) = 0;
        for (int update = 1; update >= 0; update--) {
            const Dense from = update ? A0 : add_cct(A0, C, 1.0);
            cholmod_factor *L1 = factor(from, &ch.c);
            cholmod_factor *L2 = factor(from, &ch.c);
            cholmod_sparse *Cs = to_sparse(C, &ch.c);
            cholmod_sparse *Crs = to_sparse(Cr, &ch.c);
            int r1;
            if (maskmark == 0) {
                r1 = ldlmod_updown_mask(update, Cs, nullptr, mask.data(), L1, nullptr, nullptr, &ch.c);
            } else {
                r1 = ldlmod_updown_mask2(update, Cs, nullptr, mask.data(), maskmark, L1, nullptr,
                                         nullptr, &ch.c);
            }
            const int r2 = ldlmod_updown(update, Crs, L2, &ch.c);
            EXPECT_EQ(r1, r2);
            Dense D1, D2;
            std::vector<double> d1, d2;
            factor_to_dense(L1, D1, d1);
            factor_to_dense(L2, D2, d2);
            EXPECT_LT(rel_diff(D1, D2), 1e-13);
            EXPECT_LT(rel_diff(d1, d2), 1e-13);
            EXPECT_LT(factor_error(L2, update ? add_cct(A0, Cr, 1.0)
                                              : add_cct(add_cct(A0, C, 1.0), Cr, -1.0),
                                   &ch.c),
                      TOL);
            /* The masked version's pattern covers the rows of all of C. */
            long nz1 = 0, nz2 = 0;
            for (int j = 0; j < n; j++) {
                nz1 += static_cast<int *>(L1->nz)[j];
                nz2 += static_cast<int *>(L2->nz)[j];
            }
            EXPECT_GE(nz1, nz2);
            EXPECT_EQ(factor_fault(L1), "");
            cholmod_free_sparse(&Cs, &ch.c);
            cholmod_free_sparse(&Crs, &ch.c);
            cholmod_free_factor(&L1, &ch.c);
            cholmod_free_factor(&L2, &ch.c);
        }
    }
}

/* Columns on the paths of C's columns (first row up to the root). */
std::vector<char> touched(const cholmod_factor *L, const Dense &C)
{
    const int n = (int)L->n;
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    std::vector<char> t(n, 0);
    for (int c = 0; c < C.m; c++) {
        int j = n - 1;
        for (int i = 0; i < n; i++)
            if (C(i, c) != 0) { j = i; break; }
        while (true) {
            t[j] = 1;
            if (Lnz[j] <= 1) break;
            j = Li[Lp[j] + 1];
        }
    }
    return t;
}

/* X solves L x = b on entry; after the modification it must solve the new
 * L x = b + DeltaB, and DeltaB must be zero on the touched rows.  With
 * colmark = B the same holds for the leading B rows. */
TEST(LdlmodUpdown, SolutionUpdateMatchesDenseSolve)
{
    Chol ch;
    for (int trial = 0; trial < 8; trial++) {
        Rng rng(700 + trial);
        const int n = 60 + 10 * trial, m = 1 + 2 * trial;
        const bool with_colmark = (trial % 2 == 1);
        const int B = with_colmark ? n / 2 + trial : n;
        const Dense A0 = random_spd(n, 3, 6, rng);
        const Dense C = random_sparse(n, m, 6, rng);
        for (int update = 1; update >= 0; update--) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " update " + std::to_string(update));
            const Dense from = update ? A0 : add_cct(A0, C, 1.0);
            cholmod_factor *L = factor(from, &ch.c);
            std::vector<double> b(n);
            for (double &v : b) v = rng.sym();
            std::vector<double> x = lsolve(L, b, n);
            /* The touched columns are known from the grown pattern; run a
             * dry update on a copy to find them. */
            cholmod_factor *Lc = cholmod_copy_factor(L, &ch.c);
            cholmod_sparse *Cs = to_sparse(C, &ch.c);
            ASSERT_EQ(ldlmod_updown(update, Cs, Lc, &ch.c), 1);
            const std::vector<char> tc = touched(Lc, C);
            cholmod_free_factor(&Lc, &ch.c);
            std::vector<double> db(n, 0.0);
            for (int i = 0; i < n; i++)
                if (tc[i] && i < B) db[i] = rng.sym();
            cholmod_dense *X = dense_vector(x, &ch.c);
            cholmod_dense *DB = dense_vector(db, &ch.c);
            std::vector<int> colmark(m, B);
            const int r = with_colmark
                              ? ldlmod_updown_mark(update, Cs, colmark.data(), L, X, DB, &ch.c)
                              : ldlmod_updown_solve(update, Cs, L, X, DB, &ch.c);
            EXPECT_EQ(r, 1);
            EXPECT_EQ(factor_fault(L), "");  /* diagonal row indices restored */
            std::vector<double> bn(n);
            for (int i = 0; i < n; i++) bn[i] = b[i] + db[i];
            const std::vector<double> xref = lsolve(L, bn, B);
            const double *Xx = static_cast<const double *>(X->x);
            const double *Bx = static_cast<const double *>(DB->x);
            for (int i = 0; i < B; i++) EXPECT_NEAR(Xx[i], xref[i], 1e-10 * (1 + std::fabs(xref[i]))) << i;
            for (int i = 0; i < n; i++)
                if (tc[i] && i < B) {
                    EXPECT_EQ(Bx[i], 0.0) << i;
                }
            EXPECT_EQ(workspace_fault(&ch.c), "");
            cholmod_free_dense(&X, &ch.c);
            cholmod_free_dense(&DB, &ch.c);
            cholmod_free_sparse(&Cs, &ch.c);
            cholmod_free_factor(&L, &ch.c);
        }
    }
}

/* A downdate that makes the matrix indefinite returns 0, and still carries
 * out the whole modification: L D L' equals A - C C'. */
TEST(LdlmodUpdown, IndefiniteDowndateReturnsZero)
{
    Chol ch;
    Rng rng(11);
    const int n = 50;
    const Dense A = random_spd(n, 3, 4, rng);
    Dense C(n, 3);
    C(3, 0) = 2 * std::sqrt(A(3, 3));
    C(10, 1) = 0.1;
    C(20, 2) = 0.1;
    cholmod_factor *L = factor(A, &ch.c);
    cholmod_sparse *Cs = to_sparse(C, &ch.c);
    EXPECT_EQ(ldlmod_updown(0, Cs, L, &ch.c), 0);
    EXPECT_GT(ch.c.modfl, 0);
    EXPECT_LT(rel_diff(ldlt_product(L), add_cct(A, C, -1.0)), TOL);
    EXPECT_EQ(workspace_fault(&ch.c), "");
    /* The same columns as an update: the flag is never cleared. */
    EXPECT_EQ(ldlmod_updown(1, Cs, L, &ch.c), 1);
    EXPECT_LT(rel_diff(ldlt_product(L), A), 1e-9);
    cholmod_free_sparse(&Cs, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* A single column through a column holding 2 entries and its root: the flop
 * count is (4*2+6) + (4*1+6) = 24. */
TEST(LdlmodUpdown, FlopCountOfOnePath)
{
    Chol ch;
    Dense A(2, 2);
    A(0, 0) = 2; A(1, 0) = 1; A(0, 1) = 1; A(1, 1) = 2;
    Dense C(2, 1);
    C(0, 0) = 0.5;
    cholmod_factor *L = factor(A, &ch.c);
    cholmod_sparse *Cs = to_sparse(C, &ch.c);
    EXPECT_EQ(ldlmod_updown(1, Cs, L, &ch.c), 1);
    EXPECT_EQ(ch.c.modfl, 24.0);
    EXPECT_LT(factor_error(L, add_cct(A, C, 1.0), &ch.c), TOL);
    cholmod_free_sparse(&Cs, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* No columns: result 1, nothing changes, X untouched; an LL' factor is
 * converted to LDL' first. */
TEST(LdlmodUpdown, EmptyModificationAndConversion)
{
    Chol ch;
    Rng rng(3);
    const int n = 30;
    const Dense A = random_spd(n, 3, 0, rng);
    cholmod_factor *L = factor(A, &ch.c);
    ASSERT_TRUE(cholmod_change_factor(CHOLMOD_REAL, TRUE, FALSE, FALSE, FALSE, L, &ch.c));
    ASSERT_TRUE(L->is_ll);
    Dense C0(n, 0);
    cholmod_sparse *Cs = to_sparse(C0, &ch.c);
    std::vector<double> x(n, 3.0), db(n, 1.0);
    cholmod_dense *X = dense_vector(x, &ch.c);
    cholmod_dense *DB = dense_vector(db, &ch.c);
    ch.c.modfl = 99;
    EXPECT_EQ(ldlmod_updown_solve(0, Cs, L, X, DB, &ch.c), 1);
    EXPECT_FALSE(L->is_ll);
    EXPECT_EQ(ch.c.modfl, 0);
    EXPECT_EQ(static_cast<double *>(X->x)[5], 3.0);
    EXPECT_EQ(static_cast<double *>(DB->x)[5], 1.0);
    EXPECT_LT(factor_error(L, A, &ch.c), TOL);
    /* and an update of the converted factor is right */
    Dense C = random_sparse(n, 5, 4, rng);
    cholmod_sparse *Cs2 = to_sparse(C, &ch.c);
    EXPECT_EQ(ldlmod_updown(1, Cs2, L, &ch.c), 1);
    EXPECT_LT(factor_error(L, add_cct(A, C, 1.0), &ch.c), TOL);
    cholmod_free_sparse(&Cs, &ch.c);
    cholmod_free_sparse(&Cs2, &ch.c);
    cholmod_free_dense(&X, &ch.c);
    cholmod_free_dense(&DB, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* An empty factor: result 1, converted to a real LDL' factor. */
TEST(LdlmodUpdown, EmptyFactor)
{
    Chol ch;
    cholmod_factor *L = cholmod_allocate_factor(0, &ch.c);
    cholmod_sparse *C = cholmod_allocate_sparse(0, 3, 0, TRUE, TRUE, 0, CHOLMOD_REAL, &ch.c);
    EXPECT_EQ(ldlmod_updown(1, C, L, &ch.c), 1);
    EXPECT_EQ(L->xtype, CHOLMOD_REAL);
    EXPECT_EQ(ch.c.modfl, 0);
    cholmod_free_sparse(&C, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* The mark must stay below INT_MAX however many columns are visited. */
TEST(LdlmodUpdown, MarkNeverOverflows)
{
    Chol ch;
    Rng rng(21);
    const int n = 300;
    const Dense A0 = random_spd(n, 3, 5, rng);
    const Dense C = random_sparse(n, 20, 5, rng);
    cholmod_factor *L = factor(A0, &ch.c);
    ASSERT_TRUE(cholmod_allocate_work(n, 2 * n, 8 * n, &ch.c));
    ch.c.mark = INT_MAX - 50;  /* every Flag entry is below it */
    cholmod_sparse *Cs = to_sparse(C, &ch.c);
    EXPECT_EQ(ldlmod_updown(1, Cs, L, &ch.c), 1);
    EXPECT_LT(ch.c.mark, (long)INT_MAX);
    EXPECT_EQ(workspace_fault(&ch.c), "");
    EXPECT_LT(factor_error(L, add_cct(A0, C, 1.0), &ch.c), TOL);
    cholmod_free_sparse(&Cs, &ch.c);
    cholmod_free_factor(&L, &ch.c);
}

/* Every allocation failure inside the call returns 0 with status "out of
 * memory", L valid for CHOLMOD and the workspace clean; once no failure
 * strikes, the result is right. */
TEST(LdlmodUpdown, OutOfMemoryLeavesFactorValid)
{
    Chol ch;
    Rng rng(8);
    const int n = 120;
    const Dense A0 = random_spd(n, 3, 4, rng);
    const Dense C = random_sparse(n, 10, 20, rng);
    cholmod_sparse *Cs = to_sparse(C, &ch.c);
    int symbolic = 0;
    const int struck = oom_sweep(
        &ch.c,
        [&]() {
            cholmod_factor *L = factor(A0, &ch.c);
            make_tight(L, &ch.c);
            EXPECT_TRUE(cholmod_change_factor(CHOLMOD_REAL, TRUE, FALSE, FALSE, FALSE, L, &ch.c));
            return L;
        },
        [&](cholmod_factor *L) { return ldlmod_updown(1, Cs, L, &ch.c); },
        [&](cholmod_factor *L) { EXPECT_LT(factor_error(L, add_cct(A0, C, 1.0), &ch.c), TOL); },
        &symbolic);
    EXPECT_GT(struck, 3);  /* workspace, conversion and regrowth were all hit */
    EXPECT_GT(symbolic, 0);
    cholmod_free_sparse(&Cs, &ch.c);
}

/* Input checks: each bad input returns 0 with its status and message, and
 * leaves L and the workspace as they were. */
TEST(LdlmodUpdown, InputChecks)
{
    Chol ch;
    Rng rng(4);
    const int n = 12;
    const Dense A = random_spd(n, 2, 0, rng);
    Dense C(n, 2);
    C(2, 0) = 0.5; C(7, 0) = 0.25; C(5, 1) = 1;
    struct Case {
        const char *name;
        int fault;
        const char *message;
        int status;
    };
    const Case cases[] = {
        {"C missing", 0, "argument missing", CHOLMOD_INVALID},
        {"L missing", 1, "argument missing", CHOLMOD_INVALID},
        {"L complex", 2, "invalid xtype", CHOLMOD_INVALID},
        {"C pattern", 3, "invalid xtype", CHOLMOD_INVALID},
        {"C unsorted flag", 4, "C must have sorted columns", CHOLMOD_INVALID},
        {"C rows not increasing", 5, "C must have sorted columns", CHOLMOD_INVALID},
        {"C repeated row", 6, "C must have sorted columns", CHOLMOD_INVALID},
        {"C row out of range", 7, "C row index out of range", CHOLMOD_INVALID},
        {"C row negative", 8, "C row index out of range", CHOLMOD_INVALID},
        {"C wrong nrow", 9, "C and L dimensions do not match", CHOLMOD_INVALID},
        {"X pattern", 10, "invalid xtype", CHOLMOD_INVALID},
        {"DeltaB wrong size", 11, "X and/or DeltaB invalid", CHOLMOD_INVALID},
        {"C missing after out of memory", 12, "", CHOLMOD_OUT_OF_MEMORY},
        {"Common long", 13, "", CHOLMOD_INVALID},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        cholmod_factor *L = factor(A, &ch.c);
        cholmod_sparse *Cs = to_sparse(C, &ch.c);
        std::vector<double> xv(n, 1.0);
        cholmod_dense *X = dense_vector(xv, &ch.c);
        cholmod_dense *DB = cholmod_allocate_dense(n + (cs.fault == 11 ? 1 : 0), 1, n + 1,
                                                   CHOLMOD_REAL, &ch.c);
        std::fill_n(static_cast<double *>(DB->x), n, 0.0);
        int *Ci = static_cast<int *>(Cs->i);
        cholmod_sparse *Carg = Cs;
        cholmod_factor *Larg = L;
        switch (cs.fault) {
            case 0: Carg = nullptr; break;
            case 1: Larg = nullptr; break;
            case 2: L->xtype = CHOLMOD_COMPLEX; break;
            case 3: Cs->xtype = CHOLMOD_PATTERN; break;
            case 4: Cs->sorted = FALSE; break;
            case 5: std::swap(Ci[0], Ci[1]); break;
            case 6: Ci[1] = Ci[0]; break;
            case 7: Ci[1] = n; break;
            case 8: Ci[0] = -1; break;
            case 9: Cs->nrow = n + 1; break;
            case 10: X->xtype = CHOLMOD_PATTERN; break;
            case 12: Carg = nullptr; break;
            case 13: ch.c.itype = CHOLMOD_LONG; break;
            default: break;
        }
        const double x5 = static_cast<double *>(L->x)[5];
        ch.c.status = (cs.fault == 12) ? CHOLMOD_OUT_OF_MEMORY : CHOLMOD_OK;
        clear_last_error();
        EXPECT_EQ(ldlmod_updown_solve(1, Carg, Larg, X, DB, &ch.c), 0);
        EXPECT_EQ(ch.c.status, cs.status);
        EXPECT_EQ(last_error_message, cs.message);
        ch.c.itype = CHOLMOD_INT;
        L->xtype = CHOLMOD_REAL;
        Cs->xtype = CHOLMOD_REAL;
        X->xtype = CHOLMOD_REAL;
        Cs->nrow = n;
        EXPECT_EQ(static_cast<double *>(L->x)[5], x5);
        EXPECT_EQ(workspace_fault(&ch.c), "");
        ch.c.status = CHOLMOD_OK;
        cholmod_free_dense(&X, &ch.c);
        cholmod_free_dense(&DB, &ch.c);
        cholmod_free_sparse(&Cs, &ch.c);
        cholmod_free_factor(&L, &ch.c);
    }
    /* A null Common returns 0. */
    EXPECT_EQ(ldlmod_updown(1, nullptr, nullptr, nullptr), 0);
}

}  // namespace
