/* ========================================================================== */
/* kvr.h: common numerical utilities of the Kelvaro solver library.           */
/* ========================================================================== */
/*
 * Every solver of the library (zembrol, lombret, holvik, tevra) rests on
 * these routines:
 *
 *   kvr_malloc / kvr_free     allocation with a sticky out-of-memory status
 *   kvr_error                 fatal stop for internal consistency failures
 *   kvr_timer                 wall-clock time in seconds
 *   kvr_print_*               printers of flags, vectors and matrices
 *                             (also in MATLAB syntax)
 *   kvr_add ... kvr_supi      dense vector kernels, handed to BLAS for
 *                             vectors of one million elements or more
 *   kvr_transpose, kvr_sort_cols, kvr_convert_dense_to_sparse,
 *   kvr_convert_triple_to_sparse, kvr_check_matrix
 *                             compressed-column matrix tools
 *   kvr_minsortx, kvr_minsorti stable ascending index sorts
 *
 * Needs: a BLAS with the 32-bit integer interface.  Used by: every solver.
 *
 * Indices and counts are 32-bit signed integers (KVRint) throughout the
 * library; values are double precision.  The header compiles as C and C++.
 */
#ifndef KVR_H
#define KVR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Index type of the whole library: 32-bit signed. */
typedef int32_t KVRint;
#define KVRINT_MAX 2147483647

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef EMPTY
#define EMPTY (-1)
#endif

/* Library version, shared by the solvers' headers. */
#define KELVARO_VERSION "1.0.0"
#define KELVARO_DATE "December 21, 2026"

/* Statuses of the utilities. */
#define KVR_OK 0
#define KVR_OUT_OF_MEMORY 901
#define KVR_INVALID_INPUT 902
#define KVR_ZEROS_DROPPED 903

/* Length from which the kernels hand the work to BLAS (n > KVR_BLAS_CUTOFF). */
#define KVR_BLAS_CUTOFF 999999

/* ---------------------------------------------------------------- memory */

/* Allocate n elements of size bytes (not cleared).  n <= 0: no block, status
 * untouched.  Failure (or a byte count that cannot be represented): no block
 * and *status = 901.  Success: *status = 0 unless it already holds 901. */
void *kvr_malloc(int *status, KVRint n, int size);

/* Release a block of kvr_malloc; a null block is a no-op. */
void kvr_free(void *p);

/* For a negative status print "file: %s line: %d status: %d %s\n", flush
 * standard output and abort; for status >= 0 do nothing.  Same arguments as
 * CHOLMOD's error handler. */
void kvr_error(int status, const char *file, int line, const char *message);

/* Wall-clock time in seconds (microsecond resolution). */
double kvr_timer(void);

/* ---------------------------------------------------------------- printers */

void kvr_print_TF(int TF);
void kvr_printA(KVRint ncol, const KVRint *Ap, const KVRint *Anz,
                const KVRint *Ai, const double *Ax, const char *what);
void kvr_printAMATLAB(KVRint ncol, const KVRint *Ap, const KVRint *Ai,
                      const KVRint *Anz, const double *Ax, const char *what);
void kvr_printx(const double *x, KVRint n, const char *what);
void kvr_printxMATLAB(const double *x, KVRint n, const char *what);
void kvr_printi(const KVRint *i, KVRint n, const char *what);
void kvr_print_int(const int *i, int n, const char *what);
void kvr_printiMATLAB(const KVRint *i, KVRint n, const char *what);

/* ---------------------------------------------------------- vector kernels */
/* Output arguments first; j runs over 0 .. n-1; n <= 0 touches nothing. */

void kvr_add(double *x, double s, KVRint n);                 /* x += s       */
void kvr_addi(KVRint *x, KVRint s, KVRint n);                /* x += s       */
void kvr_scale(double *x, const double *y, double s, KVRint n); /* x = s y   */
double kvr_scale_max(double *x, const double *y, double s, KVRint n);
void kvr_step(double *xnew, const double *x, const double *d, double alpha,
              KVRint n);                                     /* x + alpha d  */
double kvr_step_max(double *xnew, const double *x, const double *d,
                    double alpha, KVRint n);
void kvr_daxpy(double *x, const double *d, double s, KVRint n); /* x += s d  */
void kvr_copyx(double *x, const double *y, KVRint n);
void kvr_copyx_noblas(double *x, const double *y, KVRint n);
void kvr_copyi(KVRint *x, const KVRint *y, KVRint n);
void kvr_copy_int(int *x, const int *y, int n);
double kvr_dot(const double *x, const double *y, KVRint n);
void kvr_initx(double *x, double s, KVRint n);
void kvr_initi(KVRint *x, KVRint s, KVRint n);
void kvr_init_int(int *x, int s, int n);
double kvr_sup_normx(const double *x, KVRint n);
KVRint kvr_supi(const KVRint *x, KVRint n);

/* ------------------------------------------------ compressed-column tools */

void kvr_transpose(KVRint *Bp, KVRint *Bi, double *Bx, const KVRint *Ap,
                   const KVRint *Ai, const double *Ax, KVRint nrow,
                   KVRint ncol, KVRint *W);
int kvr_sort_cols(KVRint *Ap, KVRint *Ai, double *Ax, KVRint *atp,
                  KVRint *ati, double *atx, KVRint nrow, KVRint ncol);
int kvr_convert_dense_to_sparse(KVRint **Ap, KVRint **Ai, double **Ax,
                                const double *A, KVRint nrow, KVRint ncol,
                                int by_rows);
int kvr_convert_triple_to_sparse(KVRint **Ap, KVRint **Ai, double **Ax,
                                 KVRint *nrow, KVRint *ncol, const KVRint *Ti,
                                 const KVRint *Tj, const double *Tx,
                                 KVRint nnz, int order_cols, int sym);
int kvr_check_matrix(const KVRint *Ap, const KVRint *Ai, const double *Ax,
                     KVRint ncol);

/* ------------------------------------------------------------ index sorts */

/* Stable ascending sort of 0..n-1 by keys x into y (x[y[0]] <= x[y[1]] ...),
 * a natural merge sort; w is n ints of scratch.  n <= 0 writes nothing. */
void kvr_minsortx(KVRint *y, const double *x, KVRint *w, KVRint n);
void kvr_minsorti(KVRint *y, const KVRint *x, KVRint *w, KVRint n);

#ifdef __cplusplus
}
#endif

#endif /* KVR_H */
