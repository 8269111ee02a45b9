/* The index min-heap against sorting, under random insertions, deletions,
 * key changes and builds, and its tie and NaN rules. */
#include "holvik_spine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

/* heap order, and ns[e] = position for every element in the heap and -1
 * for every other element of 0 .. nelem-1 */
void check_heap(const std::vector<KVRint> &heap, const std::vector<KVRint> &ns,
                const std::vector<double> &x, KVRint nheap, bool with_ns)
{
    for (KVRint p = 2; p <= nheap; p++)
        ASSERT_LE(x[heap[p / 2]], x[heap[p]]) << "positions " << p / 2 << ", " << p;
    if (!with_ns) return;
    std::vector<int> in(x.size(), 0);
    for (KVRint p = 1; p <= nheap; p++) {
        ASSERT_EQ(ns[heap[p]], p);
        in[heap[p]] = 1;
    }
    for (size_t e = 0; e < x.size(); e++) {
        if (!in[e]) {
            ASSERT_EQ(ns[e], -1) << "element " << e;
        }
    }
}

} // namespace

TEST(HolvikHeap, RandomOperationsAgainstSorting)
{
    const KVRint N = 300;
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> x(N);
    /* keys from a small set, so that ties are frequent */
    for (auto &v : x) v = (double)(gen() % 40);
    std::vector<KVRint> heap(N + 1, -7), ns(N, -1);
    std::vector<int> in(N, 0);
    KVRint nheap = 0;
    for (int step = 0; step < 6000; step++) {
        int op = (int)(gen() % 4);
        if (op == 0 || nheap == 0) { /* insert */
            KVRint e = (KVRint)(gen() % N);
            if (in[e]) continue;
            holvik_minheap_add(e, heap.data(), ns.data(), x.data(), &nheap);
            in[e] = 1;
        } else if (op == 1) { /* delete at a random position */
            KVRint p = 1 + (KVRint)(gen() % nheap);
            KVRint e = heap[p];
            holvik_minheap_delete(heap.data(), ns.data(), x.data(), &nheap, p);
            in[e] = 0;
            ASSERT_EQ(ns[e], -1);
        } else if (op == 2) { /* change a key */
            KVRint p = 1 + (KVRint)(gen() % nheap);
            x[heap[p]] = (double)(gen() % 40) + 0.5 * u(gen);
            holvik_minheap_update(heap.data(), ns.data(), x.data(), nheap, p);
        } else { /* take the smallest */
            double best = std::numeric_limits<double>::infinity();
            for (KVRint e = 0; e < N; e++)
                if (in[e]) best = std::min(best, x[e]);
            KVRint e = heap[1];
            ASSERT_EQ(x[e], best);
            holvik_minheap_delete(heap.data(), ns.data(), x.data(), &nheap, 1);
            in[e] = 0;
        }
        KVRint count = 0;
        for (int v : in) count += v;
        ASSERT_EQ(nheap, count);
        check_heap(heap, ns, x, nheap, true);
    }
}

TEST(HolvikHeap, BuildThenExtractGivesSortedKeys)
{
    std::mt19937 gen(777);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (KVRint n : {0, 1, 2, 3, 7, 64, 257}) {
        std::vector<double> x(n + 3);
        for (auto &v : x) v = u(gen);
        std::vector<KVRint> heap(n + 1), ns(x.size(), -1);
        /* elements 3 .. n+2 in a shuffled order */
        std::vector<KVRint> el(n);
        for (KVRint k = 0; k < n; k++) el[k] = k + 3;
        std::shuffle(el.begin(), el.end(), gen);
        for (KVRint k = 0; k < n; k++) heap[k + 1] = el[k];
        holvik_minheap_build(heap.data(), x.data(), n);
        check_heap(heap, ns, x, n, false);
        for (KVRint p = 1; p <= n; p++) ns[heap[p]] = p;
        std::vector<double> got, want;
        for (KVRint e : el) want.push_back(x[e]);
        std::sort(want.begin(), want.end());
        KVRint nheap = n;
        while (nheap > 0) {
            got.push_back(x[heap[1]]);
            holvik_minheap_delete(heap.data(), ns.data(), x.data(), &nheap, 1);
            check_heap(heap, ns, x, nheap, true);
        }
        EXPECT_EQ(got, want) << "n = " << n;
    }
}

/* holvik_minheap_ify sifts one element down without touching ns. */
TEST(HolvikHeap, IfyRestoresOrderBelowOnePosition)
{
    std::vector<double> x = {9, 1, 2, 3, 4, 5, 6};
    std::vector<KVRint> heap = {-1, 0, 1, 2, 3, 4, 5, 6};
    holvik_minheap_ify(1, heap.data(), x.data(), 7);
    std::vector<KVRint> ns(7, -1);
    check_heap(heap, ns, x, 7, false);
    EXPECT_EQ(heap[1], 1);
}

TEST(HolvikHeap, TiesNeverMoveAnElement)
{
    std::vector<KVRint> heap(8), ns(8, -1);
    /* insertion stops below a parent of equal key */
    std::vector<double> x = {1, 1, 1, 1, 0, 0, 0, 0};
    KVRint nheap = 0;
    holvik_minheap_add(0, heap.data(), ns.data(), x.data(), &nheap);
    holvik_minheap_add(1, heap.data(), ns.data(), x.data(), &nheap);
    EXPECT_EQ(heap[1], 0);
    EXPECT_EQ(heap[2], 1);
    /* sift-down with two children of equal key moves the right one up */
    std::vector<double> k = {5, 2, 2};
    std::vector<KVRint> h = {-1, 0, 1, 2}, n2(3, -1);
    holvik_minheap_ns(1, h.data(), n2.data(), k.data(), 3);
    EXPECT_EQ(h[1], 2);
    EXPECT_EQ(h[3], 0);
    EXPECT_EQ(n2[2], 1);
    EXPECT_EQ(n2[0], 3);
    /* an element whose key equals its smaller child's stays */
    std::vector<double> k2 = {2, 2, 3};
    std::vector<KVRint> h2 = {-1, 0, 1, 2}, n3(3, -1);
    holvik_minheap_ns(1, h2.data(), n3.data(), k2.data(), 3);
    EXPECT_EQ(h2[1], 0);
    /* deleting the last position only clears it; deleting position 1 of a
     * one-element heap empties it */
    KVRint nh = 3;
    holvik_minheap_delete(h2.data(), n3.data(), k2.data(), &nh, 3);
    EXPECT_EQ(nh, 2);
    EXPECT_EQ(n3[2], -1);
    EXPECT_EQ(h2[1], 0);
    EXPECT_EQ(h2[2], 1);
    std::vector<KVRint> h1 = {-1, 4}, n1(5, -1);
    n1[4] = 1;
    KVRint one = 1;
    holvik_minheap_delete(h1.data(), n1.data(), x.data(), &one, 1);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(n1[4], -1);
}

TEST(HolvikHeap, UpdateRisesSinksOrStays)
{
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7};
    std::vector<KVRint> heap(8), ns(7, -1);
    KVRint nheap = 0;
    for (KVRint e = 0; e < 7; e++)
        holvik_minheap_add(e, heap.data(), ns.data(), x.data(), &nheap);
    x[0] = 10; /* grew: sinks */
    holvik_minheap_update(heap.data(), ns.data(), x.data(), nheap, ns[0]);
    check_heap(heap, ns, x, nheap, true);
    EXPECT_EQ(heap[1], 1);
    x[6] = -1; /* shrank: rises to the top */
    holvik_minheap_update(heap.data(), ns.data(), x.data(), nheap, ns[6]);
    check_heap(heap, ns, x, nheap, true);
    EXPECT_EQ(heap[1], 6);
    std::vector<KVRint> before = heap;
    holvik_minheap_update(heap.data(), ns.data(), x.data(), nheap, ns[3]);
    EXPECT_EQ(heap, before); /* unchanged key: stays */
}

TEST(HolvikHeap, NaNKeysNeverMove)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x = {nan, 1, 0};
    std::vector<KVRint> heap = {-1, 0, 1, 2}, ns = {1, 2, 3};
    holvik_minheap_ns(1, heap.data(), ns.data(), x.data(), 3);
    EXPECT_EQ(heap[1], 0);
    KVRint nheap = 2;
    std::vector<KVRint> h2(4), n2(3, -1);
    nheap = 0;
    holvik_minheap_add(1, h2.data(), n2.data(), x.data(), &nheap);
    holvik_minheap_add(0, h2.data(), n2.data(), x.data(), &nheap);
    EXPECT_EQ(h2[1], 1);
    EXPECT_EQ(h2[2], 0);
}
