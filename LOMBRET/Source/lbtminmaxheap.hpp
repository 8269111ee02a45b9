/* ========================================================================== */
/* lbtminmaxheap.hpp: 1-based index heaps keyed by a separate double array.   */
/* ========================================================================== */
/* One template for the min-heap and the max-heap of the breakpoint searches;
 * lombret.cpp instantiates it twice.  A heap holds nheap variable indices in
 * heap[1 .. nheap] (heap[0] is never touched); the key of element e is X[e],
 * which must not change while e is in the heap.  Worse(a, b) is true when key
 * a belongs strictly below key b (a > b in a min-heap, a < b in a max-heap);
 * equal keys never move, and of two equal children the right one is taken. */
#ifndef LBTMINMAXHEAP_HPP
#define LBTMINMAXHEAP_HPP

#include "kvr.h"

namespace lbt_heap {

struct MinOrder {
    static bool worse(double a, double b) { return a > b; }
};
struct MaxOrder {
    static bool worse(double a, double b) { return a < b; }
};

/* Sift the element at position p down within heap[1 .. nheap]. */
template <class Order>
void heapify(KVRint *heap, const double *X, KVRint p, KVRint nheap)
{
    const KVRint e = heap[p];
    const double ke = X[e];
    for (;;) {
        const int64_t left = 2 * (int64_t)p, right = left + 1;
        if (right <= nheap) {
            const KVRint cand = Order::worse(X[heap[right]], X[heap[left]])
                                    ? (KVRint)left : (KVRint)right;
            if (!Order::worse(ke, X[heap[cand]])) break;
            heap[p] = heap[cand];
            p = cand;
        } else {
            if (left <= nheap && Order::worse(ke, X[heap[left]])) {
                heap[p] = heap[left];
                p = (KVRint)left;
            }
            break;
        }
    }
    heap[p] = e;
}

/* Order heap[1 .. nheap]. */
template <class Order>
void build(KVRint *heap, const double *X, KVRint nheap)
{
    for (KVRint p = nheap / 2; p >= 1; p--) heapify<Order>(heap, X, p, nheap);
}

/* Remove the root; returns the new size (0 for a heap of size 0 or 1). */
template <class Order>
KVRint remove_root(KVRint *heap, const double *X, KVRint nheap)
{
    if (nheap <= 1) return 0;
    heap[1] = heap[nheap];
    nheap--;
    heapify<Order>(heap, X, 1, nheap);
    return nheap;
}

/* Insert index leaf; returns the new size. */
template <class Order>
KVRint add(KVRint *heap, const double *X, KVRint leaf, KVRint nheap)
{
    nheap++;
    KVRint q = nheap;
    const double kl = X[leaf];
    while (q > 1) {
        const KVRint parent = q / 2;
        if (!Order::worse(X[heap[parent]], kl)) break;
        heap[q] = heap[parent];
        q = parent;
    }
    heap[q] = leaf;
    return nheap;
}

} // namespace lbt_heap

#endif /* LBTMINMAXHEAP_HPP */
