/* ========================================================================== */
/* kvr_sort_test.cpp: the stable index sorts against std::stable_sort.        */
/* ========================================================================== */

#include "kvr_test_util.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

/* The permutation that std::stable_sort gives for the keys. */
template <class T> std::vector<KVRint> stable_order(const std::vector<T> &x)
{
    std::vector<KVRint> y(x.size());
    std::iota(y.begin(), y.end(), 0);
    std::stable_sort(y.begin(), y.end(), [&](KVRint a, KVRint b) { return x[a] < x[b]; });
    return y;
}

/* Sort with both the library routine and the reference; the keys and the
 * entries of y beyond n must stay as they were. */
template <class T>
void check_sort(const std::vector<T> &x,
                void (*sort)(KVRint *, const T *, KVRint *, KVRint))
{
    KVRint n = (KVRint)x.size();
    std::vector<T> keys = x;
    std::vector<KVRint> y(n + 2, -5), w(n + 2, -6);
    sort(y.data(), keys.data(), w.data(), n);
    EXPECT_TRUE(keys == x);
    EXPECT_EQ(y[n], -5);
    EXPECT_EQ(y[n + 1], -5);
    EXPECT_EQ(w[n], -6);
    y.resize(n);
    EXPECT_EQ(y, stable_order(x));
}

enum Shape { RANDOM, FEW_KEYS, SORTED, REVERSED, EQUAL, ORGAN_PIPE };

template <class T> std::vector<T> keys(Shape shape, KVRint n, std::mt19937 &gen)
{
    std::vector<T> x(n);
    std::uniform_int_distribution<int> few(0, 4), many(-100000, 100000);
    for (KVRint i = 0; i < n; i++) {
        switch (shape) {
        case RANDOM: x[i] = (T)many(gen); break;
        case FEW_KEYS: x[i] = (T)few(gen); break; /* many ties */
        case SORTED: x[i] = (T)(i / 3); break;
        case REVERSED: x[i] = (T)((n - i) / 2); break;
        case EQUAL: x[i] = (T)7; break;
        case ORGAN_PIPE: x[i] = (T)std::min(i, n - i); break;
        }
    }
    if (shape == RANDOM && std::is_floating_point<T>::value)
        for (KVRint i = 0; i < n; i += 5) x[i] = (T)(x[i] * 0.001); /* fractions */
    return x;
}

TEST(KvrMinsort, AgainstStableSort)
{
    std::mt19937 gen(20261221);
    for (KVRint n : {2, 3, 4, 5, 8, 17, 100, 1000, 4099})
        for (Shape s : {RANDOM, FEW_KEYS, SORTED, REVERSED, EQUAL, ORGAN_PIPE}) {
            SCOPED_TRACE("n = " + std::to_string(n) + " shape " + std::to_string(s));
            for (int rep = 0; rep < 3; rep++) {
                check_sort<double>(keys<double>(s, n, gen), kvr_minsortx);
                check_sort<KVRint>(keys<KVRint>(s, n, gen), kvr_minsorti);
            }
        }
}

TEST(KvrMinsort, ExtremeKeys)
{
    const double inf = std::numeric_limits<double>::infinity();
    check_sort<double>({inf, -inf, 0.0, -0.0, 1e308, -1e-308, -inf, 0.0}, kvr_minsortx);
    check_sort<KVRint>({2147483647, -2147483647 - 1, 0, -1, 2147483647, -2147483647 - 1},
                       kvr_minsorti);
}

TEST(KvrMinsort, SmallCasesByHand)
{
    {
        const double x[] = {3, 1, 2, 1};
        KVRint y[4], w[4];
        kvr_minsortx(y, x, w, 4);
        EXPECT_EQ(std::vector<KVRint>(y, y + 4), (std::vector<KVRint>{1, 3, 2, 0}));
    }
    {
        const double x[] = {5};
        KVRint y[1] = {-1};
        kvr_minsortx(y, x, nullptr, 1);
        EXPECT_EQ(y[0], 0);
        const KVRint xi[] = {5};
        y[0] = -1;
        kvr_minsorti(y, xi, nullptr, 1);
        EXPECT_EQ(y[0], 0);
    }
    {
        const KVRint x[] = {2, 2, 2};
        KVRint y[3], w[3];
        kvr_minsorti(y, x, w, 3);
        EXPECT_EQ(std::vector<KVRint>(y, y + 3), (std::vector<KVRint>{0, 1, 2}));
    }
    {
        /* n = 2 of the double sort needs no work array */
        const double up[] = {1, 2}, down[] = {2, 1}, tie[] = {4, 4};
        KVRint y[2];
        kvr_minsortx(y, up, nullptr, 2);
        EXPECT_EQ(y[0], 0);
        EXPECT_EQ(y[1], 1);
        kvr_minsortx(y, down, nullptr, 2);
        EXPECT_EQ(y[0], 1);
        EXPECT_EQ(y[1], 0);
        kvr_minsortx(y, tie, nullptr, 2);
        EXPECT_EQ(y[0], 0);
        EXPECT_EQ(y[1], 1);
    }
}

TEST(KvrMinsort, NonpositiveCountWritesNothing)
{
    for (KVRint n : {0, -1, -100}) {
        KVRint y = -9, w = -9;
        kvr_minsortx(&y, nullptr, &w, n);
        EXPECT_EQ(y, -9);
        kvr_minsorti(&y, nullptr, &w, n);
        EXPECT_EQ(y, -9);
        EXPECT_EQ(w, -9);
        kvr_minsortx(nullptr, nullptr, nullptr, n);
        kvr_minsorti(nullptr, nullptr, nullptr, n);
    }
}

TEST(KvrMinsort, NaNNeitherStartsARunNorWins)
{
    /* (2, NaN, 1): no key is below the one before it in a comparison that
     * holds, so the scan finds one run and y is the identity. */
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double a[] = {2, nan, 1};
    KVRint y[3], w[3];
    kvr_minsortx(y, a, w, 3);
    EXPECT_EQ(std::vector<KVRint>(y, y + 3), (std::vector<KVRint>{0, 1, 2}));
    /* (3, 1, NaN, 0): runs (3) and (1, NaN, 0); the merge compares 3 with 1
     * (1 first), then 3 with NaN (no win: 3 next), then the rest. */
    const double b[] = {3, 1, nan, 0};
    KVRint yb[4], wb[4];
    kvr_minsortx(yb, b, wb, 4);
    EXPECT_EQ(std::vector<KVRint>(yb, yb + 4), (std::vector<KVRint>{1, 0, 2, 3}));
}

} // namespace
