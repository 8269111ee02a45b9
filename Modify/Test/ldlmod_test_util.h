/* ldlmod_test_util.h: CHOLMOD fixtures and dense references for the tests. */
#ifndef LDLMOD_TEST_UTIL_H
#define LDLMOD_TEST_UTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ldlmod.h"

namespace ldlt {

/* Dense n by n matrix, column-major. */
struct Dense {
    int n = 0, m = 0;
    std::vector<double> a;
    Dense() = default;
    Dense(int rows, int cols) : n(rows), m(cols), a((size_t)rows * cols, 0.0) {}
    double &operator()(int i, int j) { return a[(size_t)j * n + i]; }
    double operator()(int i, int j) const { return a[(size_t)j * n + i]; }
};

/* Small deterministic generator (xorshift64*). */
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 2654435761u + 88172645463325252ull) {}
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    double uniform() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
    double sym() { return 2.0 * uniform() - 1.0; }
    int below(int m) { return (int)(next() % (uint64_t)m); }
};

/* A CHOLMOD control record set for simplicial LDL' with natural ordering and
 * no postordering; errors are recorded instead of printed. */
struct Chol {
    cholmod_common c;
    Chol();
    ~Chol();
    Chol(const Chol &) = delete;
    Chol &operator=(const Chol &) = delete;
};

/* Last error reported through cholmod_error (any control record). */
extern int last_error_status;
extern std::string last_error_message;
void clear_last_error();

/* Random sparse symmetric positive definite matrix: about `per_col` entries
 * per column below the diagonal within a band of half-width `band` (0: no
 * band), strictly diagonally dominant. */
Dense random_spd(int n, int per_col, int band, Rng &rng);

/* Random sparse n by m matrix with 1 to maxnz entries per column, or empty
 * columns when maxnz is 0. */
Dense random_sparse(int n, int m, int maxnz, Rng &rng, double scale = 1.0);

/* Lower triangle of A as a CHOLMOD symmetric matrix (stype -1). */
cholmod_sparse *to_sparse_sym(const Dense &A, cholmod_common *c);
/* All of A as an unsymmetric sorted packed CHOLMOD matrix. */
cholmod_sparse *to_sparse(const Dense &A, cholmod_common *c);
/* Same entries, stored unpacked with room between the columns. */
cholmod_sparse *to_sparse_unpacked(const Dense &A, cholmod_common *c);

/* Simplicial LDL' of A with natural ordering (CHOLMOD's analyze+factorize). */
cholmod_factor *factor(const Dense &A, cholmod_common *c);

/* The unit lower triangular L and the diagonal D of a factor. */
void factor_to_dense(const cholmod_factor *L, Dense &Ld, std::vector<double> &D);

/* L D L' of a factor, from its stored entries. */
Dense ldlt_product(const cholmod_factor *L);

/* Largest |A - B| relative to max(1, largest |B|). */
double rel_diff(const Dense &A, const Dense &B);
double rel_diff(const std::vector<double> &a, const std::vector<double> &b);

/* A + s C C' (s = +1 or -1). */
Dense add_cct(const Dense &A, const Dense &C, double s);

/* Max relative difference between the factor L and a fresh factorization of
 * A (L and D together). */
double factor_error(const cholmod_factor *L, const Dense &A, cholmod_common *c);

/* Workspace invariants of CHOLMOD: Flag below mark (itself below INT_MAX),
 * Head all EMPTY, Xwork (xworksize doubles)
 * zero.  Returns an empty string when they hold, else what failed. */
std::string workspace_fault(const cholmod_common *c);

/* Structural check: columns sorted, first entry the diagonal, pattern closed
 * along the tree (rows of a column below its parent occur in the parent). */
std::string factor_fault(const cholmod_factor *L);

/* n by 1 CHOLMOD dense vector holding v. */
cholmod_dense *dense_vector(const std::vector<double> &v, cholmod_common *c);

/* Dense forward solve of the leading `rows` rows with the unit lower
 * triangle of L. */
std::vector<double> lsolve(const cholmod_factor *L, const std::vector<double> &b, int rows);

/* Forced failures of the SuiteSparse allocator: the k-th request from now
 * fails (k >= 1); 0 switches the failure off.  Returns the number of
 * requests seen since the last arm. */
void fail_alloc_at(long k);
long alloc_requests();

/* Out-of-memory sweep: for f = 1, 2, ... build a factor with make_L, drop
 * the workspace of c, make the f-th allocation fail and run op.  Each run
 * that a failure struck must return 0 with status "out of memory", leave a
 * factor CHOLMOD accepts and a clean workspace; the first run without a
 * failure must return 1 and pass check.  Returns the number of runs struck
 * by a failure (-1 when none ran clean); *symbolic counts the struck runs
 * that left L symbolic (a failed column reallocation). */
int oom_sweep(cholmod_common *c, const std::function<cholmod_factor *()> &make_L,
              const std::function<int(cholmod_factor *)> &op,
              const std::function<void(cholmod_factor *)> &check, int *symbolic);

}  // namespace ldlt

#endif
