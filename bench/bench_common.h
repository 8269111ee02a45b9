/* bench_common.h: the thread setting of every benchmark program. */
#ifndef KELVARO_BENCH_COMMON_H
#define KELVARO_BENCH_COMMON_H

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int openblas_get_num_threads(void);

/* The three variables that make a run single-threaded.  OpenBLAS reads the
 * first; CHOLMOD's OpenMP loops open threads even with OMP_NUM_THREADS=1,
 * and only OMP_THREAD_LIMIT=1 stops them. */
static const char *const bench_thread_vars[3] = {
    "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT"};

/* Single-threaded unless KELVARO_BENCH_THREADS=default: a run that finds
 * one of the three variables unset sets all three to 1 and starts itself
 * again, since the libraries read them when they are loaded. */
static inline void bench_set_threads(char **argv)
{
    const char *mode = std::getenv("KELVARO_BENCH_THREADS");
    if (mode != nullptr && std::strcmp(mode, "default") == 0) return;
    bool all_one = true;
    for (const char *v : bench_thread_vars) {
        const char *s = std::getenv(v);
        all_one = all_one && s != nullptr && std::strcmp(s, "1") == 0;
    }
    if (all_one) return;
    for (const char *v : bench_thread_vars) setenv(v, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("bench: restart with one thread failed");
    std::exit(1);
}

/* Print the three variables, the BLAS thread count and, when the OpenMP
 * runtime is loaded, its thread limit and default team size. */
static inline void bench_print_threads(void)
{
    std::printf("threads:");
    for (const char *v : bench_thread_vars) {
        const char *s = std::getenv(v);
        std::printf(" %s=%s", v, s ? s : "unset");
    }
    std::printf("; BLAS threads %d", openblas_get_num_threads());
    typedef int (*omp_query)(void);
    omp_query lim = (omp_query) dlsym(RTLD_DEFAULT, "omp_get_thread_limit");
    omp_query mx = (omp_query) dlsym(RTLD_DEFAULT, "omp_get_max_threads");
    if (lim != nullptr && mx != nullptr)
        std::printf("; OpenMP thread limit %d, max threads %d", lim(), mx());
    else
        std::printf("; OpenMP runtime not loaded");
    std::printf("\n");
}

/* Uniform numbers in [0, 1) from SplitMix64, fast enough that instances of
 * millions of entries are built in a fraction of their solve time. */
struct BenchUnit {
    uint64_t s;
    double unit()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return ((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }
};

#endif
