/* ========================================================================== */
/* lombret_internal.h: declarations shared by the knapsack solver's sources.  */
/* ========================================================================== */
#ifndef LOMBRET_INTERNAL_H
#define LOMBRET_INTERNAL_H

#include <cmath>
#include <limits>

#include "lombret.h"

/* Carve the double work array into the requested n-long arrays, in the order
 * breaknext, breakpts, ad, ay, br_hi, br_lo (each argument that is not none
 * receives the start of its array).  With xWork none a block of
 * max(m n, 1) doubles is created and returned in *xw2, else *xw2 = none.
 * Returns 0, or 302 when the block cannot be created. */
int lbt_work(KVRint n, double *xWork, double **xw2, double **ad, double **ay,
             double **br_hi, double **br_lo, double **breakpts, double **breaknext);

/* Number of doubles the requests of lbt_work take (m n), in 64 bits. */
int64_t lbt_work_size(KVRint n, int nrequests);

/* sum_j x_j y_j: the n mod 5 leading terms singly, then blocks of five. */
double lbt_dot(const double *x, const double *y, KVRint n);

/* Index heaps, 1-based, keyed by X (see lbtminmaxheap.hpp). */
void lbtminheap_build(KVRint *heap, const double *X, KVRint nheap);
KVRint lbtminheap_delete(KVRint *heap, const double *X, KVRint nheap);
KVRint lbtminheap_add(KVRint *heap, const double *X, KVRint leaf, KVRint nheap);
void lbtminheapify(KVRint *heap, const double *X, KVRint p, KVRint nheap);
void lbtmaxheap_build(KVRint *heap, const double *X, KVRint nheap);
KVRint lbtmaxheap_delete(KVRint *heap, const double *X, KVRint nheap);
KVRint lbtmaxheap_add(KVRint *heap, const double *X, KVRint leaf, KVRint nheap);
void lbtmaxheapify(KVRint *heap, const double *X, KVRint p, KVRint nheap);

/* The common exit of lombret: stores lambda and the status, prints what the
 * parameters ask for, releases the created c and work arrays unless
 * return_data is set; returns status. */
int lbt_wrapup(int status, LBTdata *Data, double lambda);

/* Breakpoint heap search of the positive diagonal (lombret_pos.cpp). */
int lbtsearch(double *x, double *lambda, double lambdaL, double lambdaR, double slope,
              const double *ay, const double *ad, const double *a, const double *lo,
              const double *hi, KVRint n, double *breakpts, double *breaknext,
              KVRint nuf, KVRint *known_free, KVRint *n_free, KVRint *n_bound,
              KVRint *uf, KVRint *kf, KVRint *free_heap, KVRint *bound_heap,
              LBTstat *Stat, const LBTparm *Parm, int loExists, int hiExists);

/* x after a successful lbtsearch. */
void lbtsolution1(double *x, const double *y, const double *d, const double *a,
                  const double *lo, const double *hi, double lambda, double slope,
                  const KVRint *kf, KVRint nkf, const KVRint *free_heap,
                  const KVRint *bound_heap, KVRint n_free, KVRint n_bound, int d_is_one);

/* x = clamp at lambda over uf, unclamped over kf. */
void lbtsolution(double *x, const double *a, const double *y, const double *ay,
                 const double *ad, const double *lo, const double *hi, double lambda,
                 const KVRint *uf, const KVRint *kf, KVRint nuf, KVRint nkf, int loExists,
                 int hiExists, int d_is_one);

/* A value counts as finite within plus or minus the largest double. */
inline bool lbt_finite(double v)
{
    return v >= -std::numeric_limits<double>::max() && v <= std::numeric_limits<double>::max();
}

/* Effective bounds and the left/right bounds of a zero-diagonal variable. */
struct LBTbounds {
    const double *a, *lo, *hi;
    int loE, hiE;
    double L(KVRint j) const { return loE ? lo[j] : -std::numeric_limits<double>::infinity(); }
    double H(KVRint j) const { return hiE ? hi[j] : std::numeric_limits<double>::infinity(); }
    /* the value for lambda < s_j, and for lambda > s_j */
    double left(KVRint j) const { return a[j] > 0 ? H(j) : L(j); }
    double right(KVRint j) const { return a[j] > 0 ? L(j) : H(j); }
    double width(KVRint j) const { return std::fabs(a[j]) * (H(j) - L(j)); }
    /* t clamped to the box of j */
    double clamp(KVRint j, double t) const
    {
        if (loE && lo[j] > t) return lo[j];
        if (hiE && t > hi[j]) return hi[j];
        return t;
    }
};

/* Heap helpers by direction: rightward min-heaps, leftward max-heaps. */
inline void lbt_heap_build(bool right, KVRint *h, const double *X, KVRint nh)
{
    if (right) {
        lbtminheap_build(h, X, nh);
    } else {
        lbtmaxheap_build(h, X, nh);
    }
}
inline KVRint lbt_heap_delete(bool right, KVRint *h, const double *X, KVRint nh)
{
    return right ? lbtminheap_delete(h, X, nh) : lbtmaxheap_delete(h, X, nh);
}
inline KVRint lbt_heap_add(bool right, KVRint *h, const double *X, KVRint leaf, KVRint nh)
{
    return right ? lbtminheap_add(h, X, leaf, nh) : lbtmaxheap_add(h, X, leaf, nh);
}


/* Zero-diagonal services (lombret_zero.cpp). */
void lbtsolution0(double *x, const double *a, const double *lo, const double *hi, double B,
                  double *breakpts, KVRint *uf, KVRint nuf, KVRint *free_heap,
                  KVRint *bound_heap, int loExists, int hiExists);
void lbtfix0(double *x, const double *a, const double *lo, const double *hi, double *b,
             double lambda, KVRint *uf, KVRint *nunfixed, const double *breakpts, int loExists,
             int hiExists);
void lbt_infeasible(double *x, const double *a, const double *lo, const double *hi,
                    const KVRint *uf, KVRint nuf, double minax, double maxax, double blo,
                    double bhi);
void lbtsearch0(double *x, double *lambda, double lambdaL, double lambdaR, double *b,
                double *slope, double *slopelo, double *slopehi, KVRint n, const double *a,
                const double *lo, const double *hi, const double *breakpts, KVRint *uf,
                KVRint *nunfixed, KVRint *bound_heap, int goright, LBTstat *Stat,
                int recompute_slope, const LBTparm *Parm, int loExists, int hiExists);

/* Mixed-diagonal services (lombret_mixed.cpp). */
void lbt_pos_breaks(const LBTbounds &B, const double *c, const double *d, KVRint j,
                    double *bminus, double *bplus);
void lbtfix1(double *x, const double *a, const double *y, const double *d, const double *lo,
             const double *hi, double *b, double lambda, KVRint *uf, KVRint *nunfixed,
             int loExists, int hiExists, const double *breakpts);
void lbtsearch1(double *x, double *lambda, double lambdaL, double lambdaR, double *b,
                double *slope, double *slopelo, double *slopehi, const double *y,
                const double *d, const double *a, const double *lo, const double *hi, KVRint n,
                int K, double *breakpts, KVRint *uf, KVRint *nunfixed, KVRint *free_heap,
                KVRint *bound_heap, int goright, LBTstat *Stat, const double *br_lo,
                const double *br_hi, int recompute_slope, const LBTparm *Parm, int loExists,
                int hiExists);

/* Everything the diagonal roads receive from the entry of lombret. */
struct LBTrun {
    LBTdata *Data;
    LBTparm *Parm;
    LBTstat *Stat;
    KVRint n;
    double *x;
    const double *y; /* the linear cost c */
    const double *d;
    const double *a;
    const double *lo;
    const double *hi;
    double blo, bhi;      /* ordered sides */
    int loExists, hiExists, d_is_one, d_is_zero;
    int use_prior_data;   /* the work array holds the previous run's data */
    int use_lambda;       /* a starting multiplier was given */
    int newton;
    int K;
    double akakdk;        /* as read at entry */
    double lambda;        /* the starting multiplier when use_lambda */
    /* work arrays */
    double *breaknext, *breakpts, *ad, *ay, *br_hi, *br_lo;
    KVRint *uf, *kf, *bound_heap, *free_heap;
};

/* The positive-diagonal road (lombret_pos.cpp); returns the status and
 * the multiplier. */
int lbt_positive(LBTrun *R, double *lambda);

/* The zero and mixed diagonal roads (lombret_zero.cpp, lombret_mixed.cpp). */
int lbt_nonpositive(LBTrun *R, double *lambda);

#endif /* LOMBRET_INTERNAL_H */
