/* Helpers of the tests of the projection solver's iterative methods: the
 * regularized dual function and the working-state invariants, both
 * recomputed from the internal problem data alone. */
#ifndef HOLVIK_ITER_TEST_UTIL_H
#define HOLVIK_ITER_TEST_UTIL_H

#include "init_test_util.h"

#include <string>
#include <vector>

namespace hviter {

/* Total multiplier of row i. */
double ltot(const HVcom *I, KVRint i);

/* The regularized dual function at the state's multipliers (problems
 * without singletons):
 *   psi (lambda) = min over lo <= x <= hi of 1/2 ||x - y||^2
 *                  + sum_i lt_i (side_i (lt_i) - (A x)_i)  -  sigma/2 ||lambda||^2
 * with lt = lambda + shift_l, side_i the equality's right side, bl for
 * lt_i > 0 and bu for lt_i < 0 at an inequality; ibref as in primal. */
double dual_value(const HVcom *I, const KVRint *ibref = nullptr);

/* x = clamp (y + A' lt) over the internal columns.  With ibref, the dual
 * of the working model that the factor-free methods ascend: a column free
 * in ibref is not clamped, one held at a bound there is clamped on that
 * side only (once freed it may move past the other bound). */
std::vector<double> primal(const HVcom *I, const KVRint *ibref = nullptr);

/* Every invariant of the working state that the iterative methods keep:
 * c, b recomputed from lambda and the reference point x, bound columns
 * still beyond their bounds, F, the free entries and D of the active rows,
 * the row and side lists, multiplier signs, pending-change lists.  Returns
 * "" or the first violation found. */
std::string check_state(const HVcom *I, double tol);

/* A state over G built by holvik_init and holvik_phase1 with the given
 * phase1 exponent (negative: no sweeps, only the first activation). */
struct SingData {
    std::vector<KVRint> row_sing;
    std::vector<double> singc, singlo, singhi;
};
/* Up to two column singletons per row (costs ascending in the row, bounds
 * [-0.5, 0.5]) and every row an equality. */
void add_singletons(hvinit::State &S, SingData &D, KVRint m, unsigned seed);

struct Built {
    hvinit::State S;
    SingData sing;
    int init_status = -99, phase1_status = -99;
    /* sing_seed != 0: with column singletons (add_singletons) */
    Built(hvinit::Gen &G, bool cholmod, double phase1,
          void (*tune)(HVparm *) = nullptr, unsigned sing_seed = 0);
    HVcom *I() { return S.I; }
};

/* A problem with every row an equality (sides A x0) and no bounds. */
hvinit::Gen equality_problem(KVRint m, KVRint n, int nnz_per_col,
                             unsigned seed);

} // namespace hviter

#endif
