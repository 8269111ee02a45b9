/* bench_ldlmod: time of rank-k updates (k = 1, 4, 16) and of row deletion and
 * addition on a simplicial LDL' factor, against a fresh CHOLMOD factorization
 * of the same matrix, for n = 1e4 and 1e5.  The matrices are random banded
 * SPD matrices (natural ordering keeps the fill inside the band). */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.h"
#include "kvr.h"
#include "ldlmod.h"

namespace {

// Each size starts from one random matrix A and its LDL' factor L, and run measures three routes
// on them: building L anew, changing it by k columns, and taking one row out and putting it back.
// The factor left by the last fresh repetition is the one modified in place afterwards. Every
// modification is paired with its inverse, so L matches A again up to rounding; the row test
// relies on this, because it rebuilds its row from A.
struct Rng {
    unsigned long long s;
    // The added constant keeps seed 0 from giving state 0, which the shifts and xors in next could
    // not leave.
    explicit Rng(unsigned long long seed) : s(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    unsigned long long next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    // The top 53 bits fit a double exactly, so scaling by 2^-53 gives a value in [0, 1) that
    // cannot round up to 1.
    double uniform() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int m) { return (int)(next() % (unsigned long long)m); }
};

/* Lower triangle of a random banded SPD matrix: `per_col` entries per column
 * within `band` rows below the diagonal, diagonally dominant. */
cholmod_sparse *banded_spd(int n, int band, int per_col, Rng &rng, cholmod_common *c)
{
    // An upper bound: 50000 slots for n = 10000 and per_col = 4. Draws past the last row are
    // skipped and leave slots unused.
    cholmod_triplet *T = cholmod_allocate_triplet(n, n, (size_t)n * (per_col + 1), -1,
                                                  CHOLMOD_REAL, c);
    int *Ti = static_cast<int *>(T->i);
    int *Tj = static_cast<int *>(T->j);
    double *Tx = static_cast<double *>(T->x);
    std::vector<double> rowsum(n, 0.0);
    size_t t = 0;
    for (int j = 0; j < n; j++) {
        for (int e = 0; e < per_col; e++) {
            const int i = j + 1 + rng.below(band);
            if (i >= n) continue;
            const double v = 2 * rng.uniform() - 1;
            Ti[t] = i; Tj[t] = j; Tx[t] = v; t++;
            // A row drawn twice in one column is summed by the conversion; |v1| + |v2| still
            // bounds |v1 + v2|, so the diagonal built from these sums stays dominant.
            rowsum[i] += std::fabs(v);
            rowsum[j] += std::fabs(v);
        }
    }
    for (int j = 0; j < n; j++) {
        Ti[t] = j; Tj[t] = j; Tx[t] = rowsum[j] + 1; t++;
    }
    T->nnz = t;
    cholmod_sparse *A = cholmod_triplet_to_sparse(T, 0, c);
    cholmod_free_triplet(&T, c);
    return A;
}

/* n by k sparse matrix, each column with a few entries near a random row. */
cholmod_sparse *random_columns(int n, int k, Rng &rng, cholmod_common *c)
{
    cholmod_sparse *C = cholmod_allocate_sparse(n, k, (size_t)k * 3, TRUE, TRUE, 0, CHOLMOD_REAL, c);
    int *Cp = static_cast<int *>(C->p);
    int *Ci = static_cast<int *>(C->i);
    double *Cx = static_cast<double *>(C->x);
    int q = 0;
    for (int j = 0; j < k; j++) {
        Cp[j] = q;
        const int r = rng.below(n - 40);
        // Offsets 0, 1 to 10 and 20 to 29 give distinct ascending rows, as the sorted flag above
        // promises. For n = 10000, r is at most 9959 and the last row at most 9988; n must exceed
        // 40.
        const int rows[3] = {r, r + 1 + rng.below(10), r + 20 + rng.below(10)};
        for (int t = 0; t < 3; t++) {
            Ci[q] = rows[t];
            Cx[q] = 0.1 * (2 * rng.uniform() - 1);
            q++;
        }
    }
    Cp[k] = q;
    return C;
}

// Sorts its own copy, so callers keep their order. The vector must not be empty; 7 samples give
// the fourth smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* Column k of the symmetric matrix A (lower triangle stored) as n by 1. */
cholmod_sparse *column_k(const cholmod_sparse *A, int k, cholmod_common *c)
{
    const int n = (int)A->nrow;
    const int *Ap = static_cast<const int *>(A->p);
    const int *Ai = static_cast<const int *>(A->i);
    const double *Ax = static_cast<const double *>(A->x);
    std::vector<int> rows;
    std::vector<double> vals;
    // Only the lower triangle is stored, so these entries sit in earlier columns. Looking back 64
    // columns is enough while the band is at most 64: with band 30, row 100 can only have entries
    // in columns 70 to 99.
    for (int j = std::max(0, k - 64); j < k; j++)  /* row k left of the diagonal */
        for (int q = Ap[j]; q < Ap[j + 1]; q++)
            if (Ai[q] == k) { rows.push_back(j); vals.push_back(Ax[q]); }
    for (int q = Ap[k]; q < Ap[k + 1]; q++) { rows.push_back(Ai[q]); vals.push_back(Ax[q]); }
    cholmod_sparse *R = cholmod_allocate_sparse(n, 1, rows.size(), FALSE, TRUE, 0, CHOLMOD_REAL, c);
    static_cast<int *>(R->p)[0] = 0;
    static_cast<int *>(R->p)[1] = (int)rows.size();
    std::copy(rows.begin(), rows.end(), static_cast<int *>(R->i));
    std::copy(vals.begin(), vals.end(), static_cast<double *>(R->x));
    return R;
}

void run(int n, int band, int per_col)
{
    cholmod_common c;
    cholmod_start(&c);
    c.supernodal = CHOLMOD_SIMPLICIAL;
    c.final_ll = FALSE;
    c.nmethods = 1;
    // Natural ordering without postordering keeps the rows of L in the order of A, so C and R can
    // be passed without permuting them.
    c.method[0].ordering = CHOLMOD_NATURAL;
    c.postorder = FALSE;
    Rng rng(n);
    cholmod_sparse *A = banded_spd(n, band, per_col, rng, &c);

    /* Fresh factorization: symbolic and numeric. */
    std::vector<double> ta, tf;
    cholmod_factor *L = nullptr;
    for (int rep = 0; rep < 3; rep++) {
        // Freed outside the timers, so each repetition starts without a factor and the last one
        // survives the loop.
        if (L != nullptr) cholmod_free_factor(&L, &c);
        double t0 = kvr_timer();
        L = cholmod_analyze(A, &c);
        double t1 = kvr_timer();
        cholmod_factorize(A, L, &c);
        double t2 = kvr_timer();
        ta.push_back(t1 - t0);
        tf.push_back(t2 - t1);
    }
    const double fresh = median(ta) + median(tf);
    double lnz = 0;
    for (int j = 0; j < n; j++) lnz += static_cast<int *>(L->nz)[j];
    std::printf("n = %d, nnz(A lower) = %ld, nnz(L) = %.0f\n", n,
                (long)static_cast<int *>(A->p)[n], lnz);
    std::printf("  fresh factorization: analyze %.3e s + factorize %.3e s = %.3e s\n",
                median(ta), median(tf), fresh);

    /* Rank-k update followed by the downdate that restores the matrix. */
    const int ranks[] = {1, 4, 16};
    for (int k : ranks) {
        std::vector<double> tu, td;
        for (int rep = 0; rep < 7; rep++) {
            cholmod_sparse *C = random_columns(n, k, rng, &c);
            double t0 = kvr_timer();
            // The update comes first because A + CC' is surely positive definite, while A - CC'
            // need not be.
            ldlmod_updown(1, C, L, &c);
            double t1 = kvr_timer();
            ldlmod_updown(0, C, L, &c);
            double t2 = kvr_timer();
            tu.push_back(t1 - t0);
            td.push_back(t2 - t1);
            cholmod_free_sparse(&C, &c);
        }
        std::printf("  rank-%-2d update   %.3e s  downdate %.3e s  (fresh / update = %.1f)\n", k,
                    median(tu), median(td), fresh / median(tu));
    }

    /* Row deletion and addition of the same row. */
    std::vector<double> tdel, tadd;
    int ok = 1;
    for (int rep = 0; rep < 7; rep++) {
        const int k = rng.below(n);
        cholmod_sparse *R = column_k(A, k, &c);
        double t0 = kvr_timer();
        // The row is emptied before column_k's copy of it goes back in, which returns L to a
        // factor of A for the next k.
        ok &= ldlmod_rowdel(k, nullptr, L, &c);
        double t1 = kvr_timer();
        ok &= ldlmod_rowadd(k, R, L, &c);
        double t2 = kvr_timer();
        tdel.push_back(t1 - t0);
        tadd.push_back(t2 - t1);
        cholmod_free_sparse(&R, &c);
    }
    std::printf("  row deletion     %.3e s  row addition %.3e s  (fresh / addition = %.1f)%s\n",
                median(tdel), median(tadd), fresh / median(tadd), ok ? "" : "  [a result was 0]");
    // The common object must outlive the factor and the matrix, whose release goes through it.
    cholmod_free_factor(&L, &c);
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
}

}  // namespace

int main(int, char **argv)
{
    bench_set_threads(argv);
    std::printf("bench_ldlmod: sparse LDL' modification against a fresh factorization\n");
    std::printf("matrices: random banded SPD, band 30, 4 entries per column, natural ordering\n");
    bench_print_threads();
    run(10000, 30, 4);
    run(100000, 30, 4);
    return 0;
}
