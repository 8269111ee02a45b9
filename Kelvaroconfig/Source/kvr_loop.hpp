/* ========================================================================== */
/* kvr_loop.hpp: the unrolled element loop shared by the vector kernels.      */
/* ========================================================================== */
#ifndef KVR_LOOP_HPP
#define KVR_LOOP_HPP

#include "kvr.h"

/* Apply f(j) for j = 0 .. n-1 in index order: the first n mod 5 elements one
 * at a time, then groups of five consecutive elements.  n <= 0 does nothing. */
template <class F> inline void kvr_loop5(KVRint n, F f)
{
    KVRint n5 = n % 5, j;
    for (j = 0; j < n5; j++) f(j);
    for (; j < n; j += 5) {
        f(j);
        f(j + 1);
        f(j + 2);
        f(j + 3);
        f(j + 4);
    }
}

#endif /* KVR_LOOP_HPP */
