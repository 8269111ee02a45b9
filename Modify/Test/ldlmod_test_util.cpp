/* ldlmod_test_util.cpp: CHOLMOD fixtures and dense references for the tests. */
#include "ldlmod_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ldlt {

// Builds small random matrices, turns them into CHOLMOD objects and compares factors with dense
// arithmetic, so tests can judge an LDL' factor entry by entry. Dense matrices pass through build
// into factor, and the results come back through factor_to_dense or ldlt_product for rel_diff. The
// recorded error and the allocation counters are globals shared by all control records. oom_sweep
// joins the parts: it arms the allocation hooks, runs an operation, then checks the status, the
// factor and the workspace.
int last_error_status = 0;
std::string last_error_message;

void clear_last_error()
{
    last_error_status = 0;
    last_error_message.clear();
}

namespace {

void record_error(int status, const char *, int, const char *message)
{
    last_error_status = status;
    // Assigning a null pointer to a std::string is undefined, so a null message is stored as an
    // empty one.
    last_error_message = message ? message : "";
}

/* Allocation hooks of SuiteSparse. */
long fail_at = 0;
long requests = 0;
void *(*real_malloc)(size_t) = nullptr;
void *(*real_calloc)(size_t, size_t) = nullptr;
void *(*real_realloc)(void *, size_t) = nullptr;

// Counts each request, even when no failure is armed. The equality makes the failure strike once:
// with fail_at 3, requests 1 and 2 succeed, 3 fails and 4 succeeds again.
bool should_fail()
{
    requests++;
    return fail_at > 0 && requests == fail_at;
}
void *hook_malloc(size_t s) { return should_fail() ? nullptr : real_malloc(s); }
void *hook_calloc(size_t n, size_t s) { return should_fail() ? nullptr : real_calloc(n, s); }
void *hook_realloc(void *p, size_t s) { return should_fail() ? nullptr : real_realloc(p, s); }

}  // namespace

void fail_alloc_at(long k)
{
    // The hooks are installed once and stay in place. Saving the pointers a second time would
    // store the hooks as the real allocators, and each hook would then call itself without end.
    if (real_malloc == nullptr) {
        real_malloc = SuiteSparse_config.malloc_func;
        real_calloc = SuiteSparse_config.calloc_func;
        real_realloc = SuiteSparse_config.realloc_func;
        SuiteSparse_config.malloc_func = hook_malloc;
        SuiteSparse_config.calloc_func = hook_calloc;
        SuiteSparse_config.realloc_func = hook_realloc;
    }
    fail_at = k;
    requests = 0;
}

long alloc_requests() { return requests; }

Chol::Chol()
{
    // cholmod_start fills in the defaults, so it has to come before the settings below.
    cholmod_start(&c);
    c.supernodal = CHOLMOD_SIMPLICIAL;
    c.final_ll = FALSE;
    // With one method, only method[0] is tried. Together with the disabled postordering this keeps
    // the permutation the identity, which factor insists on.
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_NATURAL;
    c.postorder = FALSE;
    c.print = 0;
    c.error_handler = record_error;
}

Chol::~Chol() { cholmod_finish(&c); }

Dense random_spd(int n, int per_col, int band, Rng &rng)
{
    Dense A(n, n);
    for (int j = 0; j < n; j++) {
        for (int t = 0; t < per_col; t++) {
            int i;
            if (band > 0) {
                i = j + 1 + rng.below(band);
            } else {
                // Without a band, picks on or above the diagonal are dropped below, so a column
                // may get fewer than per_col entries, and late columns tend to get the fewest.
                i = rng.below(n);
            }
            if (i <= j || i >= n) continue;
            const double v = rng.sym();
            // A repeated pick overwrites both mirrored entries, which keeps A symmetric.
            A(i, j) = v;
            A(j, i) = v;
        }
    }
    for (int j = 0; j < n; j++) {
        double s = 0;
        for (int i = 0; i < n; i++) s += std::fabs(A(i, j));
        // The diagonal is still zero while s is summed, so it exceeds the off-diagonal sum by at
        // least 0.5. Off-diagonals 0.5 and -0.25 give s = 0.75 and a diagonal from 1.25 up to
        // 2.25.
        A(j, j) = s + 0.5 + rng.uniform();
    }
    return A;
}

Dense random_sparse(int n, int m, int maxnz, Rng &rng, double scale)
{
    Dense C(n, m);
    for (int j = 0; j < m; j++) {
        if (maxnz <= 0) continue;
        const int cnt = 1 + rng.below(maxnz);
        // Rows may repeat, and the later value replaces the earlier, so cnt is an upper limit on
        // the entries. n must be positive here because below takes a remainder by it.
        for (int t = 0; t < cnt; t++) C(rng.below(n), j) = scale * rng.sym();
    }
    return C;
}

namespace {

// Two passes over A, which must use the same row range and nonzero test: the first sizes the
// arrays, the second fills them. Rows are visited in ascending order, which justifies the sorted
// flag. The caller frees the result.
cholmod_sparse *build(const Dense &A, bool lower_only, bool unpacked, cholmod_common *c)
{
    size_t nnz = 0;
    for (int j = 0; j < A.m; j++)
        for (int i = lower_only ? j : 0; i < A.n; i++)
            if (A(i, j) != 0) nnz++;
    // Each unpacked column is followed by three spare slots. Columns with 2 and 1 entries need 3 +
    // 6 = 9 slots and start at 0 and 5, with the final pointer at 9.
    const size_t room = unpacked ? nnz + 3 * (size_t)A.m : nnz;
    cholmod_sparse *S = cholmod_allocate_sparse(A.n, A.m, room, TRUE, unpacked ? FALSE : TRUE,
                                                lower_only ? -1 : 0, CHOLMOD_REAL, c);
    int *Sp = static_cast<int *>(S->p);
    int *Si = static_cast<int *>(S->i);
    int *Snz = static_cast<int *>(S->nz);
    double *Sx = static_cast<double *>(S->x);
    int q = 0;
    for (int j = 0; j < A.m; j++) {
        Sp[j] = q;
        int cnt = 0;
        for (int i = lower_only ? j : 0; i < A.n; i++) {
            if (A(i, j) != 0) {
                Si[q + cnt] = i;
                Sx[q + cnt] = A(i, j);
                cnt++;
            }
        }
        if (unpacked) {
            Snz[j] = cnt;
            /* garbage in the gap, which must never be read */
            for (int t = 0; t < 3; t++) {
                Si[q + cnt + t] = -7;
                Sx[q + cnt + t] = 1e300;
            }
            q += cnt + 3;
        } else {
            q += cnt;
        }
    }
    Sp[A.m] = q;
    return S;
}

}  // namespace

cholmod_sparse *to_sparse_sym(const Dense &A, cholmod_common *c) { return build(A, true, false, c); }
cholmod_sparse *to_sparse(const Dense &A, cholmod_common *c) { return build(A, false, false, c); }
cholmod_sparse *to_sparse_unpacked(const Dense &A, cholmod_common *c) { return build(A, false, true, c); }

cholmod_factor *factor(const Dense &A, cholmod_common *c)
{
    cholmod_sparse *S = to_sparse_sym(A, c);
    cholmod_factor *L = cholmod_analyze(S, c);
    if (L != nullptr) cholmod_factorize(S, L, c);
    cholmod_free_sparse(&S, c);
    // A failed factorization leaves L without real values, so the xtype test catches it too.
    // Aborting stops the test before a bad reference factor is used.
    if (L == nullptr || L->is_super || L->is_ll || L->xtype != CHOLMOD_REAL) std::abort();
    const int *Perm = static_cast<const int *>(L->Perm);
    for (int j = 0; j < A.n; j++)
        if (Perm != nullptr && Perm[j] != j) std::abort();
    return L;
}

void factor_to_dense(const cholmod_factor *L, Dense &Ld, std::vector<double> &D)
{
    const int n = (int)L->n;
    Ld = Dense(n, n);
    D.assign(n, 0.0);
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    const double *Lx = static_cast<const double *>(L->x);
    for (int j = 0; j < n; j++) {
        // CHOLMOD keeps D(j,j) in the diagonal slot of an LDL' column, and the unit diagonal of L
        // is implied. Columns can have slack behind them, so their end comes from Lnz and not from
        // the next column pointer.
        D[j] = Lx[Lp[j]];
        Ld(j, j) = 1;
        for (int q = Lp[j] + 1; q < Lp[j] + Lnz[j]; q++) Ld(Li[q], j) = Lx[q];
    }
}

Dense ldlt_product(const cholmod_factor *L)
{
    const int n = (int)L->n;
    Dense M(n, n);
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    const double *Lx = static_cast<const double *>(L->x);
    std::vector<int> rows;
    std::vector<double> vals;
    for (int j = 0; j < n; j++) {
        rows.assign(1, j);
        vals.assign(1, 1.0);
        for (int q = Lp[j] + 1; q < Lp[j] + Lnz[j]; q++) {
            rows.push_back(Li[q]);
            vals.push_back(Lx[q]);
        }
        const double d = Lx[Lp[j]];
        // Adds the outer product d * l * l' of column j, filling both triangles. With d = 4 and
        // one entry 0.5 below the diagonal, it adds 4 on the diagonal, 2 at both mirrored places
        // and 1 at the lower diagonal position.
        for (size_t a = 0; a < rows.size(); a++)
            for (size_t b = 0; b < rows.size(); b++)
                M(rows[a], rows[b]) += vals[a] * d * vals[b];
    }
    return M;
}

double rel_diff(const std::vector<double> &a, const std::vector<double> &b)
{
    // Starting scale at 1 makes the measure absolute for small b: a = 5 and b = 4 give 0.25, while
    // a = 0.5 and b = 0.25 also give 0.25. b needs at least as many entries as a.
    double scale = 1, diff = 0;
    for (size_t t = 0; t < b.size(); t++) scale = std::max(scale, std::fabs(b[t]));
    for (size_t t = 0; t < a.size(); t++) {
        const double d = std::fabs(a[t] - b[t]);
        if (!(d <= diff)) diff = d;  /* a NaN wins */
    }
    return diff / scale;
}

double rel_diff(const Dense &A, const Dense &B) { return rel_diff(A.a, B.a); }

Dense add_cct(const Dense &A, const Dense &C, double s)
{
    Dense M = A;
    for (int k = 0; k < C.m; k++)
        for (int i = 0; i < C.n; i++) {
            const double ci = C(i, k);
            if (ci == 0) continue;
            for (int j = 0; j < C.n; j++) M(i, j) += s * ci * C(j, k);
        }
    return M;
}

double factor_error(const cholmod_factor *L, const Dense &A, cholmod_common *c)
{
    // Both factors use the natural order, so their entries can be compared directly, with the
    // fresh one setting the scale.
    cholmod_factor *F = factor(A, c);
    Dense L1, L2;
    std::vector<double> D1, D2;
    factor_to_dense(L, L1, D1);
    factor_to_dense(F, L2, D2);
    cholmod_free_factor(&F, c);
    return std::max(rel_diff(L1, L2), rel_diff(D1, D2));
}

cholmod_dense *dense_vector(const std::vector<double> &v, cholmod_common *c)
{
    cholmod_dense *X = cholmod_allocate_dense(v.size(), 1, v.size(), CHOLMOD_REAL, c);
    std::copy(v.begin(), v.end(), static_cast<double *>(X->x));
    return X;
}

std::vector<double> lsolve(const cholmod_factor *L, const std::vector<double> &b, int rows)
{
    Dense Ld;
    std::vector<double> D;
    factor_to_dense(L, Ld, D);
    std::vector<double> x(b.begin(), b.begin() + rows);
    // Column-oriented substitution: x[j] is final when column j is reached. With L(1,0) = 0.5 and
    // b = (2, 3), x becomes (2, 2).
    for (int j = 0; j < rows; j++)
        for (int i = j + 1; i < rows; i++) x[i] -= Ld(i, j) * x[j];
    return x;
}

std::string workspace_fault(const cholmod_common *c)
{
    std::ostringstream os;
    const int *Flag = static_cast<const int *>(c->Flag);
    const int *Head = static_cast<const int *>(c->Head);
    const double *Xwork = static_cast<const double *>(c->Xwork);
    if (!(c->mark >= 0 && c->mark < 2147483647)) os << "mark " << c->mark << " out of range; ";
    for (size_t i = 0; i < c->nrow && Flag != nullptr; i++) {
        if (!(Flag[i] < c->mark)) { os << "Flag[" << i << "] = " << Flag[i] << " not below mark; "; break; }
    }
    // Head has nrow + 1 entries, hence the inclusive bound. Each loop stops at its first bad
    // entry, so one broken array adds a single message.
    for (size_t i = 0; i <= c->nrow && Head != nullptr; i++) {
        if (Head[i] != EMPTY) { os << "Head[" << i << "] = " << Head[i] << "; "; break; }
    }
    const size_t nx = (Xwork != nullptr) ? c->xworksize : 0;  /* in doubles */
    for (size_t i = 0; i < nx; i++) {
        if (Xwork[i] != 0) { os << "Xwork[" << i << "] = " << Xwork[i] << "; "; break; }
    }
    return os.str();
}

std::string factor_fault(const cholmod_factor *L)
{
    if (L->xtype != CHOLMOD_REAL || L->is_super || L->is_ll) return "not a real simplicial LDL'";
    const int n = (int)L->n;
    const int *Lp = static_cast<const int *>(L->p);
    const int *Li = static_cast<const int *>(L->i);
    const int *Lnz = static_cast<const int *>(L->nz);
    std::vector<int> mark(n, -1);
    for (int j = 0; j < n; j++) {
        const int pj = Lp[j];
        if (Li[pj] != j) return "diagonal missing in column " + std::to_string(j);
        for (int q = pj + 1; q < pj + Lnz[j]; q++)
            if (!(Li[q] > Li[q - 1] && Li[q] < n)) return "unsorted column " + std::to_string(j);
        if (Lnz[j] > 1) {
            // The first row below the diagonal is the parent in the elimination tree. If column 0
            // has rows 0, 2 and 3, its parent is 2, and column 2 must contain row 3. Stamping mark
            // with j avoids clearing it between columns.
            const int par = Li[pj + 1];
            for (int q = Lp[par]; q < Lp[par] + Lnz[par]; q++) mark[Li[q]] = j;
            for (int q = pj + 2; q < pj + Lnz[j]; q++)
                if (mark[Li[q]] != j) return "pattern not closed at column " + std::to_string(j);
        }
    }
    return "";
}

int oom_sweep(cholmod_common *c, const std::function<cholmod_factor *()> &make_L,
              const std::function<int(cholmod_factor *)> &op,
              const std::function<void(cholmod_factor *)> &check, int *symbolic)
{
    *symbolic = 0;
    for (long f = 1; f < 500; f++) {
        cholmod_factor *L = make_L();
        // Dropping the workspace makes op allocate it again, so those requests can fail as well. L
        // is built before arming, so its own allocations are not counted.
        cholmod_free_work(c);
        fail_alloc_at(f);
        const int r = op(L);
        // Has to be read before the disarming call, which resets the counter. Disarming in turn
        // precedes the checks, so they run with normal allocation.
        const bool struck = alloc_requests() >= f;
        fail_alloc_at(0);
        if (struck) {
            EXPECT_EQ(r, 0) << f;
            EXPECT_EQ(c->status, CHOLMOD_OUT_OF_MEMORY) << f;
            EXPECT_TRUE(cholmod_check_factor(L, c)) << f;
            EXPECT_EQ(workspace_fault(c), "") << f;
            if (L->xtype == CHOLMOD_PATTERN) (*symbolic)++;
        } else {
            EXPECT_EQ(r, 1);
            check(L);
        }
        // Keeps an old out-of-memory status from carrying over into the next run.
        c->status = CHOLMOD_OK;
        cholmod_free_factor(&L, c);
        // If op makes 4 requests, runs 1 to 4 are struck, run 5 is clean and the result is 4.
        if (!struck) return (int)(f - 1);
    }
    return -1;
}

}  // namespace ldlt
