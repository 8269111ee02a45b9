/* The rank-one update and downdate of the packed dense L diag L' factor of
 * the SSOR1 subspace, against the dense matrix L diag L' +- w w'. */
#include "holvik_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

/* Packed position of L(i, j), i > j, order n. */
KVRint pos(KVRint i, KVRint j, KVRint n) { return j * (n - 1) - j * (j - 1) / 2 + (i - j - 1); }

/* Dense L diag L' (row-major n x n). */
std::vector<double> product(const std::vector<double> &L, const std::vector<double> &d,
                            KVRint n)
{
    std::vector<double> M((size_t) n * n, 0.0);
    auto l = [&](KVRint i, KVRint j) {
        return i == j ? 1.0 : (i > j ? L[pos(i, j, n)] : 0.0);
    };
    for (KVRint i = 0; i < n; i++)
        for (KVRint j = 0; j < n; j++)
            for (KVRint k = 0; k < n; k++) M[i * n + j] += l(i, k) * d[k] * l(j, k);
    return M;
}

struct Case {
    KVRint n;
    int info;
    unsigned seed;
};

class UpdownDense : public testing::TestWithParam<Case> {};

TEST_P(UpdownDense, MatchesDenseProduct)
{
    const Case cs = GetParam();
    const KVRint n = cs.n;
    std::mt19937 rng(cs.seed);
    std::uniform_real_distribution<double> u(-1, 1), pd(1, 3);
    std::vector<double> L((size_t) (n * (n - 1) / 2 + 1)), d(n), w(n);
    for (auto &v : L) v = 0.5 * u(rng);
    for (auto &v : d) v = pd(rng);
    /* a downdate by a small w keeps the matrix positive definite */
    for (auto &v : w) v = (cs.info > 0 ? 1.0 : 0.3) * u(rng);
    std::vector<double> M = product(L, d, n);
    double scale = 0;
    for (KVRint i = 0; i < n; i++)
        for (KVRint j = 0; j < n; j++) {
            M[i * n + j] += (cs.info > 0 ? 1 : -1) * w[i] * w[j];
            scale = std::max(scale, std::fabs(M[i * n + j]));
        }
    std::vector<double> w2 = w;
    ASSERT_EQ(holvik_updown_dense(L.data(), d.data(), w2.data(), cs.info, n), -8);
    const std::vector<double> M2 = product(L, d, n);
    for (KVRint i = 0; i < n * n; i++) EXPECT_NEAR(M2[i], M[i], 1e-13 * scale) << i;
    for (KVRint k = 0; k < n; k++) EXPECT_GT(d[k], 0);
}

INSTANTIATE_TEST_SUITE_P(All, UpdownDense,
                         testing::Values(Case{1, 1, 1}, Case{2, 0, 2}, Case{5, 1, 3},
                                         Case{5, 0, 4}, Case{8, 1, 5}, Case{8, -1, 6}));

/* w = 0 changes nothing and returns -8; a downdate that drives a pivot
 * exactly to zero returns -7. */
TEST(UpdownDenseEdge, ZeroAndSingular)
{
    std::vector<double> L = {0.5, -0.25, 0.125}, d = {2, 3, 4}, w = {0, 0, 0};
    const std::vector<double> L0 = L, d0 = d;
    EXPECT_EQ(holvik_updown_dense(L.data(), d.data(), w.data(), 1, 3), -8);
    EXPECT_EQ(L, L0);
    EXPECT_EQ(d, d0);
    /* diag (4, 1): downdate by w = (2, 0) makes the first pivot 0 */
    std::vector<double> L2 = {0.0}, d2 = {4, 1}, w2 = {2, 0};
    EXPECT_EQ(holvik_updown_dense(L2.data(), d2.data(), w2.data(), 0, 2), -7);
}

} // namespace
