/* bench_common.h: what every benchmark program prints about its setting. */
#ifndef KELVARO_BENCH_COMMON_H
#define KELVARO_BENCH_COMMON_H

#include <cstdio>
#include <cstdlib>

extern "C" int openblas_get_num_threads(void);

/* Print the BLAS thread count and the OPENBLAS_NUM_THREADS setting. */
static inline void bench_print_blas_threads(void)
{
    const char *env = std::getenv("OPENBLAS_NUM_THREADS");
    std::printf("BLAS threads: %d (OPENBLAS_NUM_THREADS=%s)\n",
                openblas_get_num_threads(), env ? env : "unset");
}

#endif
