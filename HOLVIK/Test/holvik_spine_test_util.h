/* Helpers of the projection solver's spine tests: captured output, a small
 * random problem in every storage form, and an HVdata record over it. */
#ifndef HOLVIK_SPINE_TEST_UTIL_H
#define HOLVIK_SPINE_TEST_UTIL_H

#include "holvik_internal.h"

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace hvtest {

/* Everything f prints to standard output. */
std::string captured(const std::function<void()> &f);

/* A problem lo <= x <= hi, bl <= A x <= bu with a dense copy of A. */
struct Problem {
    KVRint m = 0, n = 0;
    std::vector<double> dense;          /* m x n, row after row */
    std::vector<KVRint> Ap, Ai;         /* compressed columns */
    std::vector<double> Ax;
    std::vector<KVRint> Ti, Tj;         /* triples */
    std::vector<double> Tx;
    std::vector<double> y, lo, hi, bl, bu;
    double a(KVRint i, KVRint j) const { return dense[(size_t)i * n + j]; }
    /* fill the sparse forms from the dense copy */
    void pack();
    /* A times v (dense) */
    std::vector<double> times(const std::vector<double> &v) const;
};

/* An m x n matrix with about density * m * n nonzeros (every row at least
 * one), box bounds [-1, 1] on every column, y uniform in [-2, 2]. */
Problem random_problem(KVRint m, KVRint n, double density, unsigned seed);

/* sides that y's clamp satisfies with room `slack`; rows with index % 3 == 1
 * get no lower side, rows % 3 == 2 no upper side (-inf / +inf). */
void feasible_sides(Problem &P, double slack);

/* The clamp of v to the bounds of P. */
std::vector<double> clamp(const Problem &P, const std::vector<double> &v);

/* A setup record whose matrix points at P's compressed columns (form 0),
 * triples (1), dense by rows (2) or dense by columns (3). */
enum Form { COMPRESSED = 0, TRIPLES = 1, DENSE_ROWS = 2, DENSE_COLS = 3 };
HVdata *record_over(Problem &P, Form form, std::vector<double> &dense_cols);

/* A zeroed kvr_malloc block of n elements, and a kvr_malloc copy of v. */
template <typename T> T *block(KVRint n)
{
    int st = 0;
    T *p = (T *)kvr_malloc(&st, n, (int)sizeof(T));
    if (p != nullptr) std::memset((void *)p, 0, sizeof(T) * (size_t)n);
    return p;
}
template <typename T> T *copy_of(const std::vector<T> &v)
{
    T *p = block<T>((KVRint)v.size());
    for (size_t k = 0; k < v.size(); k++) p[k] = v[k];
    return p;
}

/* A kept state over P as the build would leave it with CHOLMOD: internal row
 * i is the caller's row rowperm[i], internal column k the caller's column
 * colperm[k]; every row an equality row and active, every column free, no
 * factor.  Every array from kvr_malloc, so holvik_freeAll releases it. */
HVcom *hand_state(const Problem &P, const std::vector<KVRint> &rowperm,
                  const std::vector<KVRint> &colperm);

/* A record that holds the hand-built state as its kept, built state, with
 * the caller's lambda and x arrays. */
HVdata *record_with_state(Problem &P, HVcom *I, std::vector<double> &lambda,
                          std::vector<double> &x);

} // namespace hvtest

#endif
