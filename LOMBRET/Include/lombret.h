/* ========================================================================== */
/* lombret.h: the quadratic knapsack solver of the Kelvaro library.           */
/* ========================================================================== */
/*
 * lombret solves the separable convex quadratic knapsack problem
 *
 *     minimize  0.5 sum_j d_j x_j^2 - sum_j c_j x_j
 *     subject to  blo <= a'x <= bhi,  lo_j <= x_j <= hi_j,   d_j >= 0,
 *
 * by searching for the multiplier lambda of the linear constraint.  For
 * d_j > 0 every variable is x_j(lambda) = clamp((c_j - lambda a_j)/d_j,
 * lo_j, hi_j); lambda > 0 means the upper side bhi is active, lambda < 0 the
 * lower side blo, lambda = 0 that the constraint does not bind.
 *
 *   lombret_setup          create a problem record with default parameters
 *   lombret                solve the problem held in the record
 *   lombret_terminate      free the record and every array lombret created
 *   lombret_default        write the default parameters
 *   lombret_print_status   print the message of the last run's status
 *   lombret_print_stat     print the statistics of the last run
 *   lombret_print_parm     print the parameter listing
 *
 * Needs: the common utilities (kvr.h).  Used by: the active-set solver tevra,
 * for its knapsack class and for projections onto one linear row.
 *
 * Statuses: 0 success; 300 infeasible; 301 unbounded; 302 out of memory;
 * 303 n <= 0; 304 lo_j > hi_j; 305 blo > bhi, or a side is NaN; 306 bad
 * diagonal entry; 307 conflicting diagonal flags; 308 Parm missing; 309 Stat
 * missing; 310 an entry of c is not a finite number; 311 an entry of the
 * row a is not a finite number; 312 the answer of finite data overflowed
 * (an entry of x, or lambda, is not finite).
 */
#ifndef LOMBRET_H
#define LOMBRET_H

#include "kvr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOMBRET_OK 0
#define LOMBRET_INFEASIBLE 300
#define LOMBRET_UNBOUNDED 301
#define LOMBRET_OUT_OF_MEMORY 302
#define LOMBRET_N_NONPOSITIVE 303
#define LOMBRET_BAD_BOUNDS 304
#define LOMBRET_BAD_SIDES 305
#define LOMBRET_BAD_DIAGONAL 306
#define LOMBRET_CONFLICTING_FLAGS 307
#define LOMBRET_MISSING_PARM 308
#define LOMBRET_MISSING_STAT 309
#define LOMBRET_BAD_COST 310
#define LOMBRET_BAD_ROW 311
#define LOMBRET_NOT_FINITE 312

/* Parameters; lombret_default (lombret_default.cpp) documents each one. */
typedef struct LBTparm {
    int PrintStatus;
    int PrintStat;
    int PrintParm;
    int use_prior_data;
    int return_data;
    int loExists;
    int hiExists;
    int Aexists;
    int d_is_pos;
    int d_is_zero;
    int d_is_one;
    int K;
    int newton;
    double newton_scale;
    double decay;
    int refine;
    double err;
    int check;
} LBTparm;

/* Statistics of the last run. */
typedef struct LBTstat {
    KVRint nkf;     /* number of known free variables at the end */
    KVRint nfree;   /* free variables in the initial heap of the search */
    KVRint nbound;  /* bound variables in the initial heap of the search */
    KVRint nbrks;   /* breakpoints crossed to reach the initial solution */
    KVRint nrefine; /* breakpoints crossed during refinement */
    KVRint nvarfix; /* variable-fixing iterations */
    KVRint nnewton; /* Newton iterations */
    KVRint nsecant; /* secant iterations */
    int status;     /* status of the last run */
    KVRint kerror;  /* offending index (304, 306, 310, 311; 312: n for lambda)
                       or dimension (303) */
    double lobad;   /* offending lower bound (304) or value (310, 311, 312) */
    double hibad;   /* offending upper bound (304) */
    double dbad;    /* offending diagonal entry (306) */
} LBTstat;

/* The problem record.  The caller owns every array it hands in; lombret frees
 * only the blocks recorded in the ..._created members. */
typedef struct LBTdata {
    double *x;      /* solution (output); created when missing */
    double lambda;  /* in: starting multiplier, +inf for none; out: multiplier */
    KVRint n;       /* number of variables; -1 after setup */
    double *c;      /* linear cost (objective subtracts c'x); zeros when missing */
    double *d;      /* diagonal of the Hessian, d_j >= 0; missing: all zero */
    double *a;      /* constraint row; missing: no linear constraint */
    double blo;     /* lower side of the constraint; -inf after setup */
    double bhi;     /* upper side of the constraint; +inf after setup */
    double *lo;     /* lower bounds; missing: -inf */
    double *hi;     /* upper bounds; missing: +inf */
    LBTstat *Stat;  /* statistics of the last run */
    LBTparm *Parm;  /* parameters */
    double *xWork;  /* double work array (up to 4n); created when missing */
    KVRint *iWork;  /* integer work array (4n + 2); created when missing */
    double *x_created;     /* blocks lombret allocated, else none */
    double *c_created;
    double *xWork_created;
    KVRint *iWork_created;
    double akakdk;  /* sum of a_j^2/d_j kept by a run with return_data; +inf: none */
    /* Lengths (in elements) of the four created blocks, so that a later run on
     * a larger problem grows a kept block instead of writing past its end. */
    KVRint x_created_size;
    KVRint c_created_size;
    KVRint xWork_created_size;
    KVRint iWork_created_size;
} LBTdata;

/* Create a record with default parameters; none when out of memory. */
LBTdata *lombret_setup(void);

/* Free *Data, its Stat and Parm records and every block lombret created;
 * *Data becomes none.  Accepts a none handle or a half-built record. */
void lombret_terminate(LBTdata **Data);

/* Solve the problem held in Data; returns 0 or a status 300 to 312. */
int lombret(LBTdata *Data);

/* Write the default parameters into Parm. */
void lombret_default(LBTparm *Parm);

/* Printers (standard output). */
void lombret_print_status(const LBTdata *Data);
void lombret_print_stat(const LBTdata *Data);
void lombret_print_parm(const LBTdata *Data);

#ifdef __cplusplus
}
#endif

#endif /* LOMBRET_H */
