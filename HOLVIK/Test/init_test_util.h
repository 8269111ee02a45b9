/* Helpers of the tests of the projection solver's problem build, factor
 * upkeep and start-up phase: generated problems, an internal state built
 * the way the entry builds it, and dense references. */
#ifndef HOLVIK_INIT_TEST_UTIL_H
#define HOLVIK_INIT_TEST_UTIL_H

#include "holvik_internal.h"

#include <functional>
#include <string>
#include <vector>

namespace hvinit {

/* A projection problem in compressed columns with its sides and bounds. */
struct Gen {
    KVRint m = 0, n = 0;
    std::vector<KVRint> Ap, Ai;
    std::vector<double> Ax;
    std::vector<double> y, lo, hi, bl, bu;
};

/* A g x g grid: one row per node; one column per node (entry at the node)
 * and one per grid edge (entries at both ends), so A A' couples only grid
 * neighbours and nested dissection finds separators.  Values are random in
 * [0.5, 1.5] with random signs; y in [-2, 2]; bounds [-1, 1]; rows with
 * index % 3 == 0 are equalities, the others inequalities around A times a
 * point inside the bounds (some with one infinite side). */
Gen grid_problem(int g, unsigned seed);

/* A random m x n sparse matrix with about nnz_per_col entries per column,
 * with the same kind of sides and bounds. */
Gen random_problem(KVRint m, KVRint n, int nnz_per_col, unsigned seed);

/* A small problem given entry by entry (n = Ap.size () - 1, no sides or
 * bounds yet). */
Gen tiny(KVRint m, std::vector<KVRint> Ap, std::vector<KVRint> Ai,
         std::vector<double> Ax, std::vector<double> y);

/* Point the record's dimensions, matrix, point, sides and bounds at G. */
void fill_record(HVdata *hv, Gen &G);

/* Append a column with the given rows (value 1). */
void add_column(Gen &G, const std::vector<KVRint> &rows);

/* An HVdata record over G and an internal state made the way the entry
 * makes one before the build; the destructor releases both. */
struct State {
    HVdata *hv = nullptr;
    HVcom *I = nullptr;
    std::vector<double> x, lambda;
    State();
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    /* point hv at G (the record's arrays stay G's) */
    void over(Gen &G);
    /* create the state's records as the entry does before the build */
    void records();
    /* records () and holvik_init */
    int init();
    /* place zero start multipliers (start_guess 0) and run holvik_phase1 */
    int phase1();
};

/* Everything f prints to standard output. */
std::string captured(const std::function<void()> &f);

/* L D L' of the simplicial LDL' factor L as a dense m x m matrix (by
 * columns). */
std::vector<double> factor_product(const cholmod_factor *L);

/* The largest |M(i,j) - (A_F A_F' + beta I)(i,j)| over the active rows i, j,
 * where F is the set of columns for which infactor(j) holds, relative to
 * max |A_F A_F' + beta I|; the rows of L outside the active set must be
 * those of the identity (checked through ADD_FAILURE). */
double factor_error(HVcom *I, const std::function<bool(KVRint)> &infactor,
                    double beta);

/* The active-first layout of the internal A: in each column the first Anz
 * entries are the active rows ascending, the rest inactive, and the column
 * holds the same (row, value) pairs as ref (by columns). */
bool layout_ok(HVcom *I, const std::vector<KVRint> &refAi,
               const std::vector<double> &refAx, std::string *why);

} // namespace hvinit

#endif
