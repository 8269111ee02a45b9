/* Tests of the update/downdate kernels: bit-identity of the grouped walk with
 * a plain column-by-column walk, and the downdate flag. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ldlmod_internal.h"
#include "ldlmod_test_util.h"

using namespace ldlt;

namespace {

/* The plain walk: one column at a time, straight from the recurrences. */
void reference_walk(int width, int rank, int update, int first, int last, double *Alpha,
                    double *W, cholmod_factor *L, cholmod_common *Common, int *ok)
{
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    double *Lx = static_cast<double *>(L->x);
    // The walk climbs from a column to its parent, the first row below the diagonal, and stops
    // once it has passed last or met a column that holds its diagonal alone.
    for (int j = first; j <= last;) {
        const int s = Lp[j];
        double w[8], g[8];
        // Row j of W is taken out and zeroed before use, so the workspace is clean along the path
        // afterwards. W is stored by rows with stride width, which may exceed rank; the entries
        // from rank on are not touched.
        for (int k = 0; k < rank; k++) {
            w[k] = W[j * width + k];
            W[j * width + k] = 0;
        }
        double d = Lx[s];
        // Each rank step starts from the d left by the one before, and the order of the operations
        // counts because results are compared bit for bit. With d = 4, w = 2, alpha = 1 and an
        // update: a = 1 + 4/4 = 2, d = 8, g = -2/8 = -0.25, and d stays 8 after the division by
        // alpha, which is 4 + 2*2.
        for (int k = 0; k < rank; k++) {
            const double alpha = Alpha[k];
            const double a = update ? alpha + (w[k] * w[k]) / d : alpha - (w[k] * w[k]) / d;
            d = d * a;
            g[k] = update ? -w[k] / d : w[k] / d;
            d = d / alpha;
            Alpha[k] = a;
        }
        // A zero, negative or NaN dbound fails this test, so d is then stored unbounded.
        const double D = (Common->dbound > 0) ? cholmod_dbound(d, Common) : d;
        Lx[s] = D;
        // D != D holds for NaN alone. The flag can only go from 1 to 0 here, and the comparison
        // uses the bounded D, so a pivot raised to exactly -dbound keeps it.
        if (!update && *ok && (D != D || D < -Common->dbound)) *ok = 0;
        // W must be changed first, with the old l, and l second, with the new W. Going on from d =
        // 4, w = 2, g = -0.25 with l = 0.5 and W = 3: W becomes 3 - 2*0.5 = 2 and l becomes 0.5 +
        // 0.25*2 = 1. That agrees with the matrix, where the entry 4*0.5 + 2*3 = 8 over the new
        // pivot 8 is 1.
        for (int q = s + 1; q < s + Lnz[j]; q++) {
            const int r = Li[q];
            double l = Lx[q];
            for (int k = 0; k < rank; k++) {
                W[r * width + k] -= w[k] * l;
                l -= g[k] * W[r * width + k];
            }
            Lx[q] = l;
        }
        // INT_MAX ends the loop at a root, since it is above any column number passed as last.
        j = (Lnz[j] > 1) ? Li[s + 1] : 2147483647;
    }
}

std::vector<double> values(const cholmod_factor *L)
{
    // Only the Lnz[j] entries in use are collected; spare room at the end of a column has no
    // defined value and would spoil a comparison of bits.
    std::vector<double> v;
    const int *Lp = static_cast<const int *>(L->p);
    const int *Lnz = static_cast<const int *>(L->nz);
    const double *Lx = static_cast<const double *>(L->x);
    for (size_t j = 0; j < L->n; j++)
        for (int q = Lp[j]; q < Lp[j] + Lnz[j]; q++) v.push_back(Lx[q]);
    return v;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    // The sizes are compared first so that memcmp cannot run past the shorter vector. Comparing
    // bytes tells 0.0 from -0.0 and lets equal NaN patterns match, which == on doubles would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

/* A matrix with a sparse leading part and a dense trailing block, so that
 * single columns, pairs and groups of four all occur on its paths. */
Dense mixed_matrix(int n, Rng &rng)
{
    Dense A = random_spd(n, 2, 0, rng);
    const int b = n - 11;
    // Every pair among the last 11 rows gets a value, written to both triangles so that A stays
    // symmetric.
    for (int j = b; j < n; j++)
        for (int i = j + 1; i < n; i++) {
            const double v = 0.3 * rng.sym();
            A(i, j) = v;
            A(j, i) = v;
        }
    // The dense block has changed the column sums, so the diagonal is set anew. Each diagonal
    // entry exceeds the sum of the other magnitudes in its column, which makes the symmetric
    // matrix positive definite.
    for (int j = 0; j < n; j++) {
        double s = 0;
        for (int i = 0; i < n; i++)
            if (i != j) s += std::fabs(A(i, j));
        A(j, j) = s + 1 + rng.uniform();
    }
    return A;
}

TEST(LdlmodKernels, GroupedWalkIsBitIdenticalToPlainWalk)
{
    // The 15 pairs with rank <= width, in 6 trials each, give 90 runs. Each run hands equal copies
    // of L, W and alpha to the kernel and to reference_walk, then compares all three and the flag.
    Chol ch;
    const int widths[] = {1, 2, 4, 8};
    int groups_seen = 0;
    for (int width : widths) {
        for (int rank = 1; rank <= width; rank++) {
            for (int trial = 0; trial < 6; trial++) {
                SCOPED_TRACE("width " + std::to_string(width) + " rank " + std::to_string(rank) +
                             " trial " + std::to_string(trial));
                // The seed is distinct for each run: width 4, rank 3, trial 2 gives 432.
                Rng rng(100 * width + 10 * rank + trial);
                const int n = 40 + trial * 7;
                cholmod_factor *L = factor(mixed_matrix(n, rng), &ch.c);
                // The parity of trial picks update or downdate, while trial % 3 picks the bound
                // and the end of the path. Over trials 0 to 5 each of the three settings therefore
                // meets both directions.
                const int update = trial % 2;
                ch.c.dbound = (trial % 3 == 2) ? 1e-3 : 0.0;
                const int first = rng.below(n / 2);
                /* last: the root, or an ancestor part way up */
                int last = n - 1;
                if (trial % 3 == 1) {
                    int j = first;
                    const int *Lp = static_cast<const int *>(L->p);
                    const int *Li = static_cast<const int *>(L->i);
                    const int *Lnz = static_cast<const int *>(L->nz);
                    // At most three steps up, fewer if a root comes first. Going by parents keeps
                    // last on the path of first.
                    for (int s = 0; s < 3 && Lnz[j] > 1; s++) j = Li[Lp[j] + 1];
                    last = j;
                }
                /* Count the pairs of the path that share their rows. */
                {
                    const int *Lp = static_cast<const int *>(L->p);
                    const int *Li = static_cast<const int *>(L->i);
                    const int *Lnz = static_cast<const int *>(L->nz);
                    // The rows of a column below its parent all occur in the parent too, so the
                    // parent having exactly one entry less means that the two share their rows, as
                    // with 5 entries followed by 4.
                    for (int j = first; j <= last && Lnz[j] > 1; j = Li[Lp[j] + 1])
                        if (Lnz[Li[Lp[j] + 1]] == Lnz[j] - 1) groups_seen++;
                }
                std::vector<double> W((size_t)n * width), alpha(8);
                for (double &v : W) v = 0.5 * rng.sym();
                for (double &v : alpha) v = 1 + rng.uniform();
                cholmod_factor *L2 = cholmod_copy_factor(L, &ch.c);
                // The copies have to be taken before the kernel runs, as it works in place. W0
                // keeps the starting values for the check of the columns that rank leaves out.
                std::vector<double> W2 = W, alpha2 = alpha, W0 = W;
                int ok1 = 1, ok2 = 1;
                ldlmod::Kernel f = ldlmod::kernel(width, rank);
                ASSERT_NE(f, nullptr);
                f(update, first, last, alpha.data(), W.data(), L, &ch.c, &ok1);
                reference_walk(width, rank, update, first, last, alpha2.data(), W2.data(), L2,
                               &ch.c, &ok2);
                EXPECT_TRUE(same_bits(values(L), values(L2)));
                EXPECT_TRUE(same_bits(W, W2));
                EXPECT_TRUE(same_bits(alpha, alpha2));
                EXPECT_EQ(ok1, ok2);
                /* values of other workspace columns are never touched */
                for (int r = 0; r < n; r++)
                    for (int k = rank; k < width; k++) EXPECT_EQ(W[r * width + k], W0[r * width + k]);
                cholmod_free_factor(&L, &ch.c);
                cholmod_free_factor(&L2, &ch.c);
            }
        }
    }
    // Without this check the test could pass on paths made of single columns, with no shared rows
    // to group.
    EXPECT_GT(groups_seen, 100);
    // A rank above the width and a width that is no power of two have no kernel.
    EXPECT_EQ(ldlmod::kernel(2, 3), nullptr);
    EXPECT_EQ(ldlmod::kernel(3, 1), nullptr);
}

/* first > last: nothing is touched. */
TEST(LdlmodKernels, EmptyPathTouchesNothing)
{
    Chol ch;
    Rng rng(2);
    cholmod_factor *L = factor(random_spd(10, 2, 0, rng), &ch.c);
    const std::vector<double> before = values(L);
    // 10 rows times width 4 make the 40 workspace entries.
    std::vector<double> W(40, 0.25), alpha(8, 1.5);
    int ok = 1;
    ldlmod::kernel(4, 3)(0, 5, 4, alpha.data(), W.data(), L, &ch.c, &ok);
    EXPECT_TRUE(same_bits(values(L), before));
    EXPECT_EQ(W, std::vector<double>(40, 0.25));
    EXPECT_EQ(alpha, std::vector<double>(8, 1.5));
    EXPECT_EQ(ok, 1);
    cholmod_free_factor(&L, &ch.c);
}

/* The flag and the bound on a one-column path: D(0) = d0, w = 1, alpha = 1,
 * so that a downdate gives d0 - 1 and an update d0 + 1 exactly. */
TEST(LdlmodKernels, DowndateFlagAndBound)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int update;
        double dbound, d0, stored;
        int flag_in, flag_out;
    };
    // With w = alpha = 1 a downdate of d0 = 0.25 gives a = 1 - 1/0.25 = -3 and d = -0.75, below
    // -0.5, so the flag clears. d0 = 0.75 gives -0.25, which the bound turns into -0.5, and the
    // flag stays. For d0 = 0, a is -infinity and 0 times that is NaN.
    const Case cases[] = {
        {0, 0.5, 0.75, -0.5, 1, 1},    /* (-dbound, 0) raised to -dbound */
        {0, 0.5, 0.5, -0.5, 1, 1},     /* exactly -dbound */
        {0, 0.5, 0.25, -0.75, 1, 0},   /* below -dbound */
        {0, 0.5, -inf, -inf, 1, 0},
        {0, 0.5, 1.25, 0.5, 1, 1},     /* [0, dbound) raised to +dbound */
        {0, 0.5, 1.0, 0.5, 1, 1},      /* exactly 0 */
        {0, 0.5, nan, nan, 1, 0},
        {0, 0.5, 0.0, nan, 1, 0},      /* zero diagonal on the path */
        {0, 0.0, 0.75, -0.25, 1, 0},   /* no bound: negative clears */
        {0, 0.0, 1.0, 0.0, 1, 1},
        {0, -0.5, 1.25, 0.25, 1, 0},   /* negative bound: compared with 0.5 */
        {0, -0.5, 1.75, 0.75, 1, 1},
        {0, nan, -4.0, -5.0, 1, 1},    /* NaN bound: only NaN clears */
        {0, nan, nan, nan, 1, 0},
        {1, 0.5, -3.0, -2.0, 1, 1},    /* update never clears */
        {1, 0.5, -1.25, -0.5, 1, 1},   /* ... but is bounded */
        {0, 0.0, 5.0, 4.0, 0, 0},      /* a cleared flag stays cleared */
    };
    Chol ch;
    Dense A(1, 1);
    A(0, 0) = 1;
    for (const Case &cs : cases) {
        SCOPED_TRACE("d0 " + std::to_string(cs.d0) + " dbound " + std::to_string(cs.dbound));
        cholmod_factor *L = factor(A, &ch.c);
        // The diagonal is overwritten after factorizing the 1 by 1 identity, because values such
        // as NaN or -infinity could not come from a regular factorization.
        static_cast<double *>(L->x)[0] = cs.d0;
        ch.c.dbound = cs.dbound;
        double W[1] = {1.0}, alpha[1] = {1.0};
        int ok = cs.flag_in;
        ldlmod::kernel(1, 1)(cs.update, 0, 0, alpha, W, L, &ch.c, &ok);
        const double stored = static_cast<double *>(L->x)[0];
        // NaN is unequal to itself and the difference of two infinities is NaN, so neither can go
        // through EXPECT_NEAR.
        if (std::isnan(cs.stored)) {
            EXPECT_TRUE(std::isnan(stored));
        } else if (std::isinf(cs.stored)) {
            EXPECT_EQ(stored, cs.stored);
        } else {
            EXPECT_NEAR(stored, cs.stored, 1e-15);  /* d0 - 1 up to rounding */
        }
        EXPECT_EQ(ok, cs.flag_out);
        EXPECT_EQ(W[0], 0.0);
        cholmod_free_factor(&L, &ch.c);
    }
}

}  // namespace
