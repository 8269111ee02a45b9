/* ========================================================================== */
/* kvr.cpp: memory, fatal stop, timer, printers, vector kernels, compressed-  */
/* column matrix tools and index sorts of the Kelvaro library.                */
/* ========================================================================== */

#include "kvr.h"
#include "kvr_blas.h"
#include "kvr_loop.hpp"

#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef KVR_TEST_HOOKS
#include <atomic>
#include <cstddef>
#endif

/* ========================================================================== */
/* Memory                                                                     */
/* ========================================================================== */

#ifdef KVR_TEST_HOOKS
namespace {
std::atomic<long> kvr_fail_countdown{0};
std::atomic<long> kvr_alloc_count{0};
std::atomic<long> kvr_live_blocks{0};
/* Test blocks carry a header so that kvr_free can tell them apart. */
constexpr size_t kvr_header = alignof(std::max_align_t) > 16
                                  ? alignof(std::max_align_t)
                                  : 16;
constexpr uint64_t kvr_magic = 0x4b56524d414c4c4fULL;
} // namespace

extern "C" void kvr_test_fail_at(long k) { kvr_fail_countdown = k > 0 ? k : 0; }
extern "C" long kvr_test_alloc_count(void) { return kvr_alloc_count; }
extern "C" long kvr_test_live_blocks(void) { return kvr_live_blocks; }
extern "C" void kvr_test_reset(void)
{
    kvr_fail_countdown = 0;
    kvr_alloc_count = 0;
    kvr_live_blocks = 0;
}
#endif

/* kvr_malloc: n elements of size bytes, the byte count formed in 64 bits.
 * n <= 0 returns no block and leaves *status alone; a failure (including a
 * byte count that does not fit in size_t or a nonpositive size) sets 901; a
 * success sets 0 unless *status already holds 901. */
void *kvr_malloc(int *status, KVRint n, int size)
{
    if (n <= 0) return nullptr;
    void *p = nullptr;
    if (size > 0) {
        uint64_t bytes = (uint64_t)n * (uint64_t)size;
        if (bytes <= (uint64_t)SIZE_MAX - 64) {
#ifdef KVR_TEST_HOOKS
            bool forced = false;
            long k = kvr_fail_countdown.load();
            if (k > 0) {
                k = --kvr_fail_countdown;
                forced = (k == 0);
            }
            if (!forced) {
                unsigned char *b =
                    (unsigned char *)std::malloc((size_t)bytes + kvr_header);
                if (b) {
                    std::memcpy(b, &kvr_magic, sizeof kvr_magic);
                    p = b + kvr_header;
                    ++kvr_alloc_count;
                    ++kvr_live_blocks;
                }
            }
#else
            p = std::malloc((size_t)bytes);
#endif
        }
    }
    if (p == nullptr) {
        *status = KVR_OUT_OF_MEMORY;
        return nullptr;
    }
    if (*status != KVR_OUT_OF_MEMORY) *status = KVR_OK;
    return p;
}

void kvr_free(void *p)
{
    if (p == nullptr) return;
#ifdef KVR_TEST_HOOKS
    unsigned char *b = (unsigned char *)p - kvr_header;
    uint64_t magic;
    std::memcpy(&magic, b, sizeof magic);
    if (magic != kvr_magic) {
        kvr_error(-1, __FILE__, __LINE__, "kvr_free of a block kvr_malloc did not give");
    }
    std::memset(b, 0, sizeof magic);
    --kvr_live_blocks;
    std::free(b);
#else
    std::free(p);
#endif
}

void kvr_error(int status, const char *file, int line, const char *message)
{
    if (status >= 0) return;
    std::printf("file: %s line: %d status: %d %s\n", file ? file : "", line,
                status, message ? message : "");
    std::fflush(stdout);
    std::abort();
}

double kvr_timer(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + 1.e-6 * (double)tv.tv_usec;
}

/* ========================================================================== */
/* Printers                                                                   */
/* ========================================================================== */

void kvr_print_TF(int TF)
{
    if (TF == TRUE)
        std::printf("TRUE\n");
    else if (TF == FALSE)
        std::printf("FALSE\n");
    else
        std::printf("EMPTY\n");
}

/* Range of the entries of column j: Ap[j] .. Ap[j]+Anz[j]-1 with counts,
 * Ap[j] .. Ap[j+1]-1 without. */
static inline void kvr_col_range(const KVRint *Ap, const KVRint *Anz, KVRint j,
                                 KVRint *p0, KVRint *p1)
{
    *p0 = Ap[j];
    *p1 = Anz ? Ap[j] + Anz[j] : Ap[j + 1];
}

void kvr_printA(KVRint ncol, const KVRint *Ap, const KVRint *Anz,
                const KVRint *Ai, const double *Ax, const char *what)
{
    std::printf("%s =\n", what);
    for (KVRint j = 0; j < ncol; j++) {
        KVRint p0, p1;
        kvr_col_range(Ap, Anz, j, &p0, &p1);
        for (KVRint p = p0; p < p1; p++)
            std::printf("%ld %ld %e\n", (long)Ai[p], (long)j, Ax[p]);
    }
}

void kvr_printAMATLAB(KVRint ncol, const KVRint *Ap, const KVRint *Ai,
                      const KVRint *Anz, const double *Ax, const char *what)
{
    std::printf("Temp = [\n");
    for (KVRint j = 0; j < ncol; j++) {
        KVRint p0, p1;
        kvr_col_range(Ap, Anz, j, &p0, &p1);
        for (KVRint p = p0; p < p1; p++)
            std::printf("%ld %ld %25.15e\n", (long)Ai[p] + 1, (long)j + 1, Ax[p]);
    }
    std::printf("] ;\n");
    std::printf("%s = sparse (Temp(:, 1), Temp(:, 2), Temp(:, 3)) ;\n", what);
}

void kvr_printx(const double *x, KVRint n, const char *what)
{
    std::printf("%s =\n", what);
    for (KVRint i = 0; i < n; i++) std::printf("%ld %25.15e\n", (long)i, x[i]);
}

void kvr_printxMATLAB(const double *x, KVRint n, const char *what)
{
    std::printf("%s = [\n", what);
    for (KVRint j = 0; j < n; j++) std::printf("%26.16e\n", x[j]);
    std::printf("] ;\n");
}

void kvr_printi(const KVRint *i, KVRint n, const char *what)
{
    std::printf("%s =\n", what);
    for (KVRint j = 0; j < n; j++) std::printf("%ld %ld\n", (long)j, (long)i[j]);
}

void kvr_print_int(const int *i, int n, const char *what)
{
    std::printf("%s =\n", what);
    for (int j = 0; j < n; j++) std::printf("%ld %i\n", (long)j, i[j]);
}

void kvr_printiMATLAB(const KVRint *i, KVRint n, const char *what)
{
    std::printf("%s = [\n", what);
    for (KVRint j = 0; j < n; j++) std::printf("%ld\n", (long)i[j]);
    std::printf("] ;\n");
}

/* ========================================================================== */
/* Vector kernels                                                             */
/* ========================================================================== */
/* Each own loop takes the first n mod 5 elements singly and the rest in
 * groups of five; the six kernels with a BLAS counterpart hand vectors longer
 * than KVR_BLAS_CUTOFF to BLAS. */

namespace {

const KVR_BLAS_INT kvr_one = 1;

/* Running maximum of |v| that only a strictly greater value replaces. */
inline void kvr_take_max(double &m, double v)
{
    double a = std::fabs(v);
    if (a > m) m = a;
}

} // namespace

void kvr_add(double *x, double s, KVRint n)
{
    kvr_loop5(n, [&](KVRint j) { x[j] += s; });
}

void kvr_addi(KVRint *x, KVRint s, KVRint n)
{
    kvr_loop5(n, [&](KVRint j) { x[j] += s; });
}

void kvr_scale(double *x, const double *y, double s, KVRint n)
{
    if (n <= 0) return;
    if (x == y) {
        if (s == 1.0) return;
        if (n > KVR_BLAS_CUTOFF) {
            KVR_BLAS_INT N = n;
            dscal_(&N, &s, x, &kvr_one);
            return;
        }
        kvr_loop5(n, [&](KVRint j) { x[j] *= s; });
    } else if (s == 1.0) {
        kvr_copyx(x, y, n);
    } else if (s == -1.0) {
        kvr_loop5(n, [&](KVRint j) { x[j] = -y[j]; });
    } else {
        kvr_loop5(n, [&](KVRint j) { x[j] = s * y[j]; });
    }
}

double kvr_scale_max(double *x, const double *y, double s, KVRint n)
{
    if (n <= 0) return 0.0;
    double m = 0.0;
    if (x == y) {
        if (s == 1.0) return kvr_sup_normx(y, n);
        if (n > KVR_BLAS_CUTOFF) {
            m = kvr_sup_normx(y, n);
            KVR_BLAS_INT N = n;
            dscal_(&N, &s, x, &kvr_one);
            return m;
        }
        kvr_loop5(n, [&](KVRint j) {
            kvr_take_max(m, y[j]);
            x[j] *= s;
        });
    } else if (s == 1.0) {
        m = kvr_sup_normx(y, n);
        kvr_copyx(x, y, n);
    } else if (s == -1.0) {
        kvr_loop5(n, [&](KVRint j) {
            kvr_take_max(m, y[j]);
            x[j] = -y[j];
        });
    } else {
        kvr_loop5(n, [&](KVRint j) {
            kvr_take_max(m, y[j]);
            x[j] = s * y[j];
        });
    }
    return m;
}

void kvr_step(double *xnew, const double *x, const double *d, double alpha,
              KVRint n)
{
    if (x == nullptr || n <= 0) return;
    if (alpha == 1.0)
        kvr_loop5(n, [&](KVRint j) { xnew[j] = x[j] + d[j]; });
    else if (alpha == -1.0)
        kvr_loop5(n, [&](KVRint j) { xnew[j] = x[j] - d[j]; });
    else
        kvr_loop5(n, [&](KVRint j) { xnew[j] = x[j] + alpha * d[j]; });
}

double kvr_step_max(double *xnew, const double *x, const double *d,
                    double alpha, KVRint n)
{
    double m = 0.0;
    if (n <= 0) return m;
    if (alpha == 1.0)
        kvr_loop5(n, [&](KVRint j) {
            xnew[j] = x[j] + d[j];
            kvr_take_max(m, d[j]);
        });
    else if (alpha == -1.0)
        kvr_loop5(n, [&](KVRint j) {
            xnew[j] = x[j] - d[j];
            kvr_take_max(m, d[j]);
        });
    else
        kvr_loop5(n, [&](KVRint j) {
            xnew[j] = x[j] + alpha * d[j];
            kvr_take_max(m, d[j]);
        });
    return m;
}

void kvr_daxpy(double *x, const double *d, double s, KVRint n)
{
    if (n <= 0) return;
    if (n > KVR_BLAS_CUTOFF) {
        KVR_BLAS_INT N = n;
        daxpy_(&N, &s, d, &kvr_one, x, &kvr_one);
        return;
    }
    if (s == -1.0)
        kvr_loop5(n, [&](KVRint j) { x[j] -= d[j]; });
    else if (s == 1.0)
        kvr_loop5(n, [&](KVRint j) { x[j] += d[j]; });
    else
        kvr_loop5(n, [&](KVRint j) { x[j] += s * d[j]; });
}

void kvr_copyx(double *x, const double *y, KVRint n)
{
    if (y == nullptr || x == y || n <= 0) return;
    if (n > KVR_BLAS_CUTOFF) {
        KVR_BLAS_INT N = n;
        dcopy_(&N, y, &kvr_one, x, &kvr_one);
        return;
    }
    kvr_loop5(n, [&](KVRint j) { x[j] = y[j]; });
}

void kvr_copyx_noblas(double *x, const double *y, KVRint n)
{
    if (y == nullptr || x == y || n <= 0) return;
    kvr_loop5(n, [&](KVRint j) { x[j] = y[j]; });
}

void kvr_copyi(KVRint *x, const KVRint *y, KVRint n)
{
    if (x == nullptr || x == y || n <= 0) return;
    kvr_loop5(n, [&](KVRint j) { x[j] = y[j]; });
}

void kvr_copy_int(int *x, const int *y, int n)
{
    kvr_loop5(n, [&](KVRint j) { x[j] = y[j]; });
}

double kvr_dot(const double *x, const double *y, KVRint n)
{
    if (n < 1) return 0.0;
    if (n > KVR_BLAS_CUTOFF) {
        KVR_BLAS_INT N = n;
        return ddot_(&N, x, &kvr_one, y, &kvr_one);
    }
    double t = 0.0;
    KVRint n5 = n % 5, j;
    for (j = 0; j < n5; j++) t += x[j] * y[j];
    for (; j < n; j += 5) {
        t += x[j] * y[j] + x[j + 1] * y[j + 1] + x[j + 2] * y[j + 2] +
             x[j + 3] * y[j + 3] + x[j + 4] * y[j + 4];
    }
    return t;
}

void kvr_initx(double *x, double s, KVRint n)
{
    kvr_loop5(n, [&](KVRint j) { x[j] = s; });
}

void kvr_initi(KVRint *x, KVRint s, KVRint n)
{
    kvr_loop5(n, [&](KVRint j) { x[j] = s; });
}

void kvr_init_int(int *x, int s, int n)
{
    kvr_loop5(n, [&](KVRint j) { x[j] = s; });
}

/* Sup-norm: a NaN never replaces the running maximum, so NaN entries are
 * ignored and an all-NaN vector gives 0.  idamax gives no such promise: with
 * NaN entries it may point at a NaN or at a number that is not the largest.
 * The BLAS path is therefore taken only for a vector without NaN, which x'x
 * detects in one BLAS pass (a sum of squares is NaN exactly when an entry is
 * NaN: the squares are never negative, so no inf - inf arises); otherwise the
 * own loop decides, and both paths agree on every input. */
double kvr_sup_normx(const double *x, KVRint n)
{
    if (n <= 0) return 0.0;
    if (n > KVR_BLAS_CUTOFF) {
        KVR_BLAS_INT N = n;
        if (!std::isnan(ddot_(&N, x, &kvr_one, x, &kvr_one))) {
            KVR_BLAS_INT i = idamax_(&N, x, &kvr_one);
            if (i >= 1 && i <= N) return std::fabs(x[i - 1]);
        }
    }
    double m = 0.0;
    kvr_loop5(n, [&](KVRint j) { kvr_take_max(m, x[j]); });
    return m;
}

KVRint kvr_supi(const KVRint *x, KVRint n)
{
    KVRint m = -KVRINT_MAX;
    kvr_loop5(n, [&](KVRint j) {
        if (x[j] > m) m = x[j];
    });
    return m;
}

/* ========================================================================== */
/* Compressed-column matrices                                                 */
/* ========================================================================== */

void kvr_transpose(KVRint *Bp, KVRint *Bi, double *Bx, const KVRint *Ap,
                   const KVRint *Ai, const double *Ax, KVRint nrow,
                   KVRint ncol, KVRint *W)
{
    KVRint nz = (ncol > 0) ? Ap[ncol] : 0;
    for (KVRint i = 0; i < nrow; i++) W[i] = 0;
    for (KVRint p = 0; p < nz; p++) W[Ai[p]]++;
    Bp[0] = 0;
    for (KVRint i = 0; i < nrow; i++) {
        Bp[i + 1] = Bp[i] + W[i];
        W[i] = Bp[i];
    }
    for (KVRint j = 0; j < ncol; j++) {
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            KVRint q = W[Ai[p]]++;
            Bi[q] = j;
            Bx[q] = Ax[p];
        }
    }
}

int kvr_sort_cols(KVRint *Ap, KVRint *Ai, double *Ax, KVRint *atp,
                  KVRint *ati, double *atx, KVRint nrow, KVRint ncol)
{
    int status = KVR_OK;
    KVRint nz = (ncol > 0) ? Ap[ncol] : 0;
    /* The transpose needs nrow+1 column starts. */
    if (atp == nullptr && nrow == KVRINT_MAX) return KVR_OUT_OF_MEMORY;
    KVRint *tp = atp, *ti = ati;
    double *tx = atx;
    bool own = (atp == nullptr);
    if (own) {
        tp = (KVRint *)kvr_malloc(&status, nrow + 1, sizeof(KVRint));
        ti = (KVRint *)kvr_malloc(&status, nz, sizeof(KVRint));
        tx = (double *)kvr_malloc(&status, nz, sizeof(double));
    }
    KVRint nw = nrow > ncol ? nrow : ncol;
    KVRint *W = (KVRint *)kvr_malloc(&status, nw, sizeof(KVRint));
    bool fail = (status == KVR_OUT_OF_MEMORY) || (own && tp == nullptr) ||
                (nw > 0 && W == nullptr);
    if (!fail && nz > 0) {
        kvr_transpose(tp, ti, tx, Ap, Ai, Ax, nrow, ncol, W);
        kvr_transpose(Ap, Ai, Ax, tp, ti, tx, ncol, nrow, W);
    }
    if (own) {
        kvr_free(tp);
        kvr_free(ti);
        kvr_free(tx);
    }
    kvr_free(W);
    return fail ? KVR_OUT_OF_MEMORY : KVR_OK;
}

namespace {
/* Row indices and values for nz entries of a converted matrix whose column
 * starts are already in *Ap.  On failure both are released together with
 * *Ap, *Ap is set to null and the result is false (nz = 0 gives two null
 * arrays and no failure). */
bool kvr_alloc_entries(KVRint **Ap, KVRint **I, double **X, KVRint nz)
{
    int status = KVR_OK;
    *I = (KVRint *)kvr_malloc(&status, nz, sizeof(KVRint));
    *X = (double *)kvr_malloc(&status, nz, sizeof(double));
    if (status != KVR_OUT_OF_MEMORY) return true;
    kvr_free(*I);
    kvr_free(*X);
    kvr_free(*Ap);
    *Ap = nullptr;
    return false;
}
} // namespace

int kvr_convert_dense_to_sparse(KVRint **Ap, KVRint **Ai, double **Ax,
                                const double *A, KVRint nrow, KVRint ncol,
                                int by_rows)
{
    int status = KVR_OK;
    *Ap = nullptr;
    *Ai = nullptr;
    *Ax = nullptr;
    if (nrow == -1 || ncol == -1) {
        std::printf("\nWhen converting a dense matrix to a sparse matrix, it\n"
                    "was found that either the number of rows or the number\n"
                    "of columns was not provided.\n");
        return KVR_INVALID_INPUT;
    }
    if (ncol < 0) ncol = 0;
    if (nrow < 0) nrow = 0;
    if (ncol == KVRINT_MAX) return KVR_OUT_OF_MEMORY; /* Ap: ncol+1 entries */
    KVRint *P = (KVRint *)kvr_malloc(&status, ncol + 1, sizeof(KVRint));
    if (P == nullptr) return KVR_OUT_OF_MEMORY;
    *Ap = P;
    /* Element (i, j) of the dense array, with the offset in 64 bits. */
    auto elem = [&](int64_t i, int64_t j) -> double {
        return by_rows ? A[i * ncol + j] : A[j * nrow + i];
    };
    /* More retained elements than an index can count: 901. */
    auto too_many = [&]() {
        kvr_free(P);
        *Ap = nullptr;
        return KVR_OUT_OF_MEMORY;
    };
    if (!by_rows) {
        int64_t nz = 0;
        P[0] = 0;
        for (KVRint j = 0; j < ncol; j++) {
            for (KVRint i = 0; i < nrow; i++)
                if (elem(i, j) != 0.0) nz++;
            if (nz > KVRINT_MAX) return too_many();
            P[j + 1] = (KVRint)nz;
        }
        KVRint *I;
        double *X;
        if (!kvr_alloc_entries(Ap, &I, &X, (KVRint)nz)) return KVR_OUT_OF_MEMORY;
        KVRint k = 0;
        for (KVRint j = 0; j < ncol; j++)
            for (KVRint i = 0; i < nrow; i++) {
                double v = elem(i, j);
                if (v != 0.0) {
                    I[k] = i;
                    X[k] = v;
                    k++;
                }
            }
        *Ai = I;
        *Ax = X;
        return KVR_OK;
    }
    /* by rows */
    for (KVRint j = 0; j <= ncol; j++) P[j] = 0;
    for (KVRint i = 0; i < nrow; i++)
        for (KVRint j = 0; j < ncol; j++)
            if (elem(i, j) != 0.0) P[j]++;
    int64_t nz = 0;
    for (KVRint j = 0; j < ncol; j++) {
        KVRint c = P[j];
        P[j] = (KVRint)nz;
        nz += c;
        if (nz > KVRINT_MAX) return too_many();
    }
    P[ncol] = (KVRint)nz;
    if (nz == 0) {
        kvr_free(P);
        *Ap = nullptr;
        return KVR_OK;
    }
    KVRint *I;
    double *X;
    if (!kvr_alloc_entries(Ap, &I, &X, (KVRint)nz)) return KVR_OUT_OF_MEMORY;
    for (KVRint i = 0; i < nrow; i++)
        for (KVRint j = 0; j < ncol; j++) {
            double v = elem(i, j);
            if (v != 0.0) {
                KVRint q = P[j]++;
                I[q] = i;
                X[q] = v;
            }
        }
    for (KVRint j = ncol - 1; j >= 1; j--) P[j] = P[j - 1];
    P[0] = 0;
    *Ai = I;
    *Ax = X;
    return KVR_OK;
}

namespace {
void kvr_msg_col_negative()
{
    std::printf("\nWhen converting a matrix from triples format to sparse\n"
                "format, a column index was negative.");
}
void kvr_msg_col_too_big(KVRint j)
{
    std::printf("\nWhen converting a matrix from triples format to sparse\n"
                "format, a column index %ld exceeded the number of\n"
                "columns of the input matrix. NOTE: The software employs\n"
                "C indexing where the first row and column is 0\n",
                (long)j);
}
} // namespace

int kvr_convert_triple_to_sparse(KVRint **Ap, KVRint **Ai, double **Ax,
                                 KVRint *nrow, KVRint *ncol, const KVRint *Ti,
                                 const KVRint *Tj, const double *Tx,
                                 KVRint nnz, int order_cols, int sym)
{
    int status = KVR_OK;
    *Ap = nullptr;
    *Ai = nullptr;
    *Ax = nullptr;
    if (*nrow == 0 || *ncol == 0 || nnz == 0 || Ti == nullptr ||
        Tj == nullptr || Tx == nullptr)
        return KVR_OK;
    if (nnz < 0) {
        std::printf("\nWhen converting a matrix in triples format to a sparse\n"
                    "matrix, it was found that the number of nonzeros Tnz for\n"
                    "the triples was negative.");
        return KVR_INVALID_INPUT;
    }

    /* Column count, inferred when not given.  Ap needs Ncol+1 entries: a
     * count whose Ap cannot be indexed by KVRint is a request that cannot be
     * represented (901).  An inferred count below 0 (no column index is
     * nonnegative) becomes 0, and the counting pass reports the index. */
    int64_t ncol64 = *ncol;
    if (ncol64 < 0) {
        int64_t mj = kvr_supi(Tj, nnz);
        if (sym) {
            int64_t mi = kvr_supi(Ti, nnz);
            if (mi > mj) mj = mi;
        }
        ncol64 = mj + 1 < 0 ? 0 : mj + 1;
    }
    if (ncol64 + 1 > KVRINT_MAX) return KVR_OUT_OF_MEMORY;
    KVRint Ncol = (KVRint)ncol64;

    KVRint *P = (KVRint *)kvr_malloc(&status, Ncol + 1, sizeof(KVRint));
    if (P == nullptr) return KVR_OUT_OF_MEMORY;
    for (KVRint j = 0; j < Ncol; j++) P[j] = 0;
    auto fail902 = [&]() {
        kvr_free(P);
        return KVR_INVALID_INPUT;
    };

    /* Counting pass with the input checks, in input order. */
    KVRint imax = -1;
    bool zero = false;
    for (KVRint l = 0; l < nnz; l++) {
        KVRint j = Tj[l], i = Ti[l];
        if (j < 0) {
            kvr_msg_col_negative();
            return fail902();
        }
        if (j >= Ncol) {
            kvr_msg_col_too_big(j);
            return fail902();
        }
        P[j]++;
        if (i < 0) {
            std::printf("\nWhen converting a matrix from triples format to sparse\n"
                        "format, a row index was negative.");
            return fail902();
        }
        if (i > imax) imax = i;
        bool mirror = sym && i != j;
        if (mirror) {
            if (i >= Ncol) {
                kvr_msg_col_too_big(i);
                return fail902();
            }
            P[i]++;
            if (j > imax) imax = j;
        }
        if (Tx[l] == 0.0) {
            P[j]--;
            if (mirror) P[i]--;
            zero = true;
        }
    }
    if (zero)
        std::printf("When converting a matrix from triples format to sparse\n"
                    "matrix format, it was found that one or more matrix\n"
                    "elements in triples format were zero. These zeros were\n"
                    "ignored\n");

    /* Row count, formed in 64 bits (a row index of KVRINT_MAX needs one row
     * more than an index can count). */
    int64_t need = (int64_t)imax + 1;
    if (*nrow < 0) {
        if (need > KVRINT_MAX) {
            kvr_free(P);
            return KVR_OUT_OF_MEMORY;
        }
        *nrow = (KVRint)need;
    } else if (need > *nrow) {
        std::printf("When converting a matrix from triples format to a sparse\n"
                    "matrix, it was found that the number of rows = %ld was\n"
                    "less than the number of rows = %ld of the input matrix.\n",
                    (long)*nrow, (long)need);
        return fail902();
    }

    /* Column starts, complemented while a column still awaits its first
     * entry.  The total is kept in 64 bits: a symmetric input can double the
     * count past the index range. */
    int64_t total = 0;
    for (KVRint j = 0; j < Ncol; j++) {
        KVRint c = P[j];
        P[j] = (c > 0) ? (KVRint)(-total - 1) : (KVRint)total;
        total += c;
        if (total > KVRINT_MAX) {
            kvr_free(P);
            return KVR_OUT_OF_MEMORY;
        }
    }
    P[Ncol] = (KVRint)total;
    *Ap = P;
    if (total == 0) {
        for (KVRint j = 0; j < Ncol; j++) P[j] = 0;
        *ncol = Ncol;
        return KVR_OK;
    }
    KVRint *I;
    double *X;
    if (!kvr_alloc_entries(Ap, &I, &X, (KVRint)total)) return KVR_OUT_OF_MEMORY;

    /* Filling pass; an entry is compared with the one before it in its
     * column when order_cols is set. */
    bool unordered = false;
    auto put = [&](KVRint col, KVRint row, double v) {
        KVRint q = P[col];
        if (q < 0) {
            q = -q - 1;
        } else if (order_cols && row <= I[q - 1]) {
            unordered = true;
        }
        I[q] = row;
        X[q] = v;
        P[col] = q + 1;
    };
    for (KVRint l = 0; l < nnz; l++) {
        double v = Tx[l];
        if (v == 0.0) continue;
        KVRint j = Tj[l], i = Ti[l];
        put(j, i, v);
        if (sym && i != j) put(i, j, v);
    }
    /* Each start has advanced to the end of its column (an empty column
     * still holds its start, which is also its end): shift back. */
    for (KVRint j = Ncol - 1; j >= 1; j--) P[j] = P[j - 1];
    P[0] = 0;
    *Ai = I;
    *Ax = X;
    *ncol = Ncol;
    if (order_cols && unordered) {
        if (kvr_sort_cols(P, I, X, nullptr, nullptr, nullptr, *nrow, Ncol) ==
            KVR_OUT_OF_MEMORY) {
            kvr_free(I);
            kvr_free(X);
            kvr_free(P);
            *Ap = nullptr;
            *Ai = nullptr;
            *Ax = nullptr;
            return KVR_OUT_OF_MEMORY;
        }
    }
    return zero ? KVR_ZEROS_DROPPED : KVR_OK;
}

int kvr_check_matrix(const KVRint *Ap, const KVRint *Ai, const double *Ax,
                     KVRint ncol)
{
    if (Ap == nullptr || Ai == nullptr || Ax == nullptr || ncol <= 0)
        return KVR_OK;
    if (Ap[0] != 0) {
        std::printf("in check_matrix: Ap [0] != 0\n");
        return KVR_INVALID_INPUT;
    }
    for (KVRint j = 0; j < ncol; j++) {
        if (Ap[j] > Ap[j + 1]) {
            std::printf("\nIn check_matrix: Ap [%ld] > Ap [%ld]\n", (long)j,
                        (long)j + 1);
            return KVR_INVALID_INPUT;
        }
        for (KVRint p = Ap[j] + 1; p < Ap[j + 1]; p++) {
            if (!(Ai[p] > Ai[p - 1])) {
                std::printf("\nIn check_matrix, the row indices for\n"
                            "column %ld are not strictly increasing. Either a\n"
                            "row index repeats or the row indices for the column\n"
                            "are not sorted in increasing order.\n\n",
                            (long)j);
                return KVR_INVALID_INPUT;
            }
        }
    }
    KVRint j = 0;
    for (KVRint p = 0; p < Ap[ncol]; p++) {
        while (p >= Ap[j + 1]) j++;
        if (Ax[p] == 0.0) {
            std::printf("\nIn check_matrix, a matrix element in column %ldwas zero.\n",
                        (long)j);
            return KVR_INVALID_INPUT;
        }
    }
    return KVR_OK;
}

/* ========================================================================== */
/* Index sorts                                                                */
/* ========================================================================== */

namespace {

/* Natural merge sort of the permutation y of 0..n-1 by keys x.  Runs are
 * maximal nondecreasing stretches, chained through w (w[start] = start of the
 * next run, n for the last).  Passes alternate between (perm y, chain w) and
 * (perm w, chain y); merging takes from the second run only when its head key
 * is strictly smaller, so equal keys keep their input order. */
template <class T>
void kvr_minsort(KVRint *y, const T *x, KVRint *w, KVRint n)
{
    for (KVRint i = 0; i < n; i++) y[i] = i;
    KVRint start = 0, nruns = 1;
    for (KVRint i = 1; i < n; i++) {
        if (x[i] < x[i - 1]) {
            w[start] = i;
            start = i;
            nruns++;
        }
    }
    w[start] = n;
    if (nruns == 1) return;

    KVRint *perm = y, *chain = w, *out = w, *newchain = y;
    bool first_kind = true;
    for (;;) {
        out = first_kind ? w : y;
        newchain = first_kind ? y : w;
        perm = first_kind ? y : w;
        chain = first_kind ? w : y;
        KVRint a = 0;
        while (a < n) {
            KVRint b = chain[a]; /* start of the second run (or n) */
            if (b >= n) {        /* unpaired last run: copied unchanged */
                for (KVRint k = a; k < n; k++) out[k] = perm[k];
                newchain[a] = n;
                break;
            }
            KVRint c = chain[b]; /* end of the second run */
            KVRint i = a, j = b, k = a;
            while (i < b && j < c) {
                T s = x[perm[i]], t = x[perm[j]];
                if (s > t)
                    out[k++] = perm[j++];
                else
                    out[k++] = perm[i++];
            }
            while (i < b) out[k++] = perm[i++];
            while (j < c) out[k++] = perm[j++];
            newchain[a] = c;
            a = c;
        }
        if (newchain[0] >= n) {
            if (first_kind)
                for (KVRint k = 0; k < n; k++) y[k] = w[k];
            return;
        }
        first_kind = !first_kind;
    }
}

} // namespace

void kvr_minsortx(KVRint *y, const double *x, KVRint *w, KVRint n)
{
    if (n <= 0) return;
    y[0] = 0;
    if (n == 1) return;
    if (n == 2) {
        if (x[0] > x[1]) {
            y[0] = 1;
            y[1] = 0;
        } else {
            y[1] = 1;
        }
        return;
    }
    kvr_minsort(y, x, w, n);
}

void kvr_minsorti(KVRint *y, const KVRint *x, KVRint *w, KVRint n)
{
    if (n <= 0) return;
    y[0] = 0;
    if (n == 1) return;
    kvr_minsort(y, x, w, n);
}
