/* ========================================================================== */
/* kvr_blas.h: the BLAS routines the library calls (32-bit integer interface) */
/* ========================================================================== */
/* The one place where the library declares BLAS; every component that calls
 * BLAS includes this header.  Arguments follow the reference Fortran
 * interface: everything by address, integers of the BLAS width. */
#ifndef KVR_BLAS_H
#define KVR_BLAS_H

#include "kvr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int KVR_BLAS_INT; /* the 32-bit BLAS interface */

void daxpy_(const KVR_BLAS_INT *n, const double *alpha, const double *x,
            const KVR_BLAS_INT *incx, double *y, const KVR_BLAS_INT *incy);
void dcopy_(const KVR_BLAS_INT *n, const double *x, const KVR_BLAS_INT *incx,
            double *y, const KVR_BLAS_INT *incy);
double ddot_(const KVR_BLAS_INT *n, const double *x, const KVR_BLAS_INT *incx,
             const double *y, const KVR_BLAS_INT *incy);
void dscal_(const KVR_BLAS_INT *n, const double *alpha, double *x,
            const KVR_BLAS_INT *incx);
KVR_BLAS_INT idamax_(const KVR_BLAS_INT *n, const double *x,
                     const KVR_BLAS_INT *incx);
void dgemv_(const char *trans, const KVR_BLAS_INT *m, const KVR_BLAS_INT *n,
            const double *alpha, const double *A, const KVR_BLAS_INT *lda,
            const double *x, const KVR_BLAS_INT *incx, const double *beta,
            double *y, const KVR_BLAS_INT *incy);

#ifdef __cplusplus
}
#endif

#endif /* KVR_BLAS_H */
