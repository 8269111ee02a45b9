/* ========================================================================== */
/* holvik.h: the polyhedral projection solver of the Kelvaro library.         */
/* ========================================================================== */
/*
 * holvik computes the projection of a point y onto a polyhedron,
 *
 *     x = argmin 1/2 ||x - y||^2  subject to  lo <= x <= hi,  bl <= A x <= bu,
 *
 * by a dual active-set method on the row multipliers lambda,
 * x = clamp (y + A' lambda, lo, hi), with a sparse LDL' factorization of
 * A_F A_F' plus a diagonal shift (CHOLMOD) that it keeps and modifies as rows
 * enter and leave the active set, iterative alternatives (coordinate ascent,
 * SSOR sweeps, SSOR-preconditioned conjugate gradients, SpaRSA), proximal
 * shifts, and a hot start from the state kept by an earlier call.  Optional
 * column singletons add variables that each appear in one equality row with
 * a linear cost.
 *
 *   holvik_setup        create a problem record with default parameters
 *   holvik              project hvdata->y; writes hvdata->x and ->lambda
 *   holvik_terminate    release the record and what holvik created for it
 *   holvik_default      fill a parameter record with the defaults
 *   holvik_print_status the message of the last run's status
 *   holvik_print_stat   the statistics of the last run
 *   holvik_print_parm   the parameter listing
 *   holvik_KKTerror     optimality error of the record's x and lambda
 *
 * Needs: the utilities (kvr.h), CHOLMOD, the factor modification (ldlmod).
 * Used by: the active-set solver tevra, which also reads and edits the
 * internal records declared in holvik_internal.h.
 *
 * Statuses: 0 success, 100 to 120 (HOLVIK_* below).  The header compiles as
 * C and as C++.
 */
#ifndef HOLVIK_H
#define HOLVIK_H

#include "kvr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- statuses */
#define HOLVIK_OK                   0   /* dual error within tolerance       */
#define HOLVIK_STAGNATES          100   /* dual error does not improve       */
#define HOLVIK_OUT_OF_MEMORY      101
#define HOLVIK_SSOR_NOT_ASCENT    102   /* returned by no routine            */
#define HOLVIK_SSOR_MAXITS        103   /* SSOR1 reached ssormaxits          */
#define HOLVIK_NO_PRIOR_DATA      104   /* use_prior_data without a state    */
#define HOLVIK_START_GUESS_PRIOR  105   /* start_guess 2/4 without a state   */
#define HOLVIK_BAD_SIDES          106   /* a row with bl > bu                */
#define HOLVIK_BAD_BOUNDS         107   /* a column with lo > hi             */
#define HOLVIK_START_GUESS1_LAMBDA 108  /* start_guess 1 without lambda      */
#define HOLVIK_START_GUESS2_CHOLMOD 109 /* start_guess 2 without CHOLMOD     */
#define HOLVIK_START_GUESS3_LAMBDA 110  /* start_guess 3 without lambda      */
#define HOLVIK_SING_WITH_INEQ     111   /* singletons and strict inequalities*/
#define HOLVIK_DUAL_UNBOUNDED     112   /* objective is minus infinity       */
#define HOLVIK_SING_START_GUESS   113   /* singletons need start_guess 0     */
#define HOLVIK_FACTOR_FAILED      114   /* LDL' failed after all retries     */
#define HOLVIK_CHOLMOD_TOO_LARGE  115   /* integer overflow in CHOLMOD       */
#define HOLVIK_CHOLMOD_OUT_OF_MEMORY 116
#define HOLVIK_CHOLMOD_ERROR      117   /* any other CHOLMOD failure         */
#define HOLVIK_BAD_MATRIX         118   /* conversion or check of A failed   */
#define HOLVIK_BAD_NCOL           119   /* ncol <= 0                         */
#define HOLVIK_BAD_INPUT          120   /* y (or a singleton array) missing,
                                           or y not finite                   */
/* Internal error: a phase of the solver that this build does not contain.
 * It carries the CHOLMOD-error message (117) since nothing was computed. */
#define HOLVIK_NOT_AVAILABLE      HOLVIK_CHOLMOD_ERROR

/* Version printed in the headers of the status, statistics and parameter
 * listings. */
#define HOLVIK_MAJOR_VERSION 3
#define HOLVIK_MINOR_VERSION 0
#define HOLVIK_DATE "February 15, 2022"

/* The kept internal state (defined in holvik_internal.h). */
typedef struct HVcom_struct HVcom;

/* ---------------------------------------------------------- parameters */
/* Defaults are written by holvik_default (holvik_default.cpp documents the
 * meaning and range of each member next to its default). */
typedef struct HVparm_struct {
    double grad_tol;       /* relative dual error that ends a run          */
    int    PrintStatus;    /* print the status message at the end          */
    int    PrintStat;      /* print the statistics (only when it equals 1) */
    int    PrintLevel;     /* progress output, 0 (none) to 3               */
    int    PrintParm;      /* print the parameter listing at the start     */
    int    return_data;    /* keep the internal state in priordata         */
    int    use_prior_data; /* start from the state kept in priordata       */
    int    rebuild_prob;   /* stagnation rule of the stopping test         */
    int    check_if_y_feas;/* 0 no test, 1 return a feasible y at once,
                              2 also build and keep the state              */
    int    loExists;       /* use lo (when given)                          */
    int    hiExists;       /* use hi (when given)                          */
    int    getfactor;      /* leave a current factor of the active rows    */
    int    debug;          /* no routine acts on it                        */
    double checktol;       /* no routine acts on it                        */
    int    CheckMatrix;    /* check the compressed-column A before use     */
    int    start_guess;    /* 0 zero, 1 lambda as proximal centre, 2 solve
                              with the kept factor, 3 lambda, 4 kept lambda */
    int    permute;        /* TRUE: y, x, lambda in the caller's order     */
    double phase1;         /* exponent of the number of start-up sweeps    */
    int    cholmod;        /* TRUE: factorization-based method             */
    int    multilevel;     /* nested-dissection block tree                 */
    int    stop_condition; /* scale of the dual error (0, 1 or 2)          */
    double sigma;          /* diagonal regularization without prox steps   */
    double proxsigma;      /* regularization with use_prox                 */
    double Asigma;         /* extra diagonal shift of the factorization    */
    double SSORsigma;      /* shift of SSOR and coordinate ascent          */
    int    ScaleSigma;     /* multiply the shifts by max |a_ij|            */
    int    nfact_tries;    /* factorization retries with a larger shift    */
    double Asigma_grow;    /* growth of Asigma per retry                   */
    int    use_prox;       /* proximal point steps                         */
    int    nprox;          /* proximal updates between two resets of sigma */
    double proxupdate;     /* proximal update test factor                  */
    double proxdecay;      /* decay of sigma per proximal update           */
    double armijo_grow;    /* SpaRSA step growth                           */
    int    narmijo;        /* SpaRSA Armijo tries                          */
    int    mem;            /* SpaRSA nonmonotone memory                    */
    int    nsparsa;        /* SpaRSA iteration limit                       */
    double gamma;          /* SpaRSA acceptance constant                   */
    double tau;            /* SpaRSA parameter                             */
    double beta;           /* SpaRSA parameter                             */
    double grad_decay;     /* decay test of start-up and hot start         */
    double gamma_decay;    /* SpaRSA parameter                             */
    int    use_coor_ascent;/* coordinate ascent before a factorization     */
    double coorcost;       /* cost threshold of coordinate ascent          */
    int    use_ssor0;      /* SSOR sweeps                                  */
    int    use_ssor1;      /* SSOR-preconditioned conjugate gradients      */
    int    use_sparsa;     /* SpaRSA at the start of a pass                */
    int    use_startup;    /* start-up phase (or hot start) before the loop*/
    double ssordecay_errdual;      /* SSOR1 decay factors                  */
    double ssordecay_ResidualNorm;
    double ssordecay_errls;
    double ssordecay_SSORsigma;
    double ssordecay_errprox1;
    double ssordecay_beta;
    double ssorcost;       /* cost threshold of the SSOR phases            */
    int    ssormem;        /* SSOR1 directions kept                        */
    int    ssormaxits;     /* SSOR1 iteration limit (status 103)           */
    double cutfactor;      /* cut-off factor of the stopping test          */
    double eq_tol;         /* equality tolerance of the stopping test      */
    double tolssor;        /* no routine acts on it                        */
    double tolprox;        /* no routine sets or acts on it                */
    double tolrefactor;    /* refactor test of the stopping test           */
    double tol_ls;         /* linear-system tolerance of the stopping test */
    int    maxstagnate;    /* stagnation limit (status 100)                */
    int    LP;             /* the caller is tevra's linear-programming path*/
    double LinFactor;      /* stopping factor of the LP path               */
    double LinGrad_tol;    /* stopping tolerance of the LP path            */
} HVparm;

/* ---------------------------------------------------------- statistics */
/* Counters and timers accumulate over the calls that share a kept state;
 * holvik_initstat resets them when the internal problem is built. */
typedef struct HVstat_struct {
    int    status;         /* status of the last run                       */
    int    parm_nprox;     /* declared; not maintained                     */
    int    cholmod;        /* parameter cholmod at the last build          */
    int    maxstagnate;    /* parameter maxstagnate at the last build      */
    double lobad, hibad;   /* sides (106) or bounds (107) of the bad entry */
    KVRint ibad;           /* index of the row (106) or column (107)       */
    double grad_tol;       /* parameter grad_tol at the start of the call  */
    int    ssormaxits;     /* parameter ssormaxits at the last build       */
    double errdual;        /* relative dual error at the end of the run    */
    KVRint nrow;           /* rows of the internal problem                 */
    KVRint *updowns;       /* column modifications by their column count k:
                              entry k < size_updowns, the last for larger  */
    KVRint size_updowns;   /* max (10, floor (3 sqrt (ncol)))              */
    KVRint ndownfails;     /* failed downdates of the factor               */
    KVRint *solves;        /* solves by depth in the block tree            */
    int    maxdepth;       /* depth of the block tree (root 0)             */
    int    blks;           /* number of blocks; -1 before the first build  */
    int    nchols;         /* factorizations                               */
    int    nprox;          /* proximal updates                             */
    KVRint phase1_its;     /* iterations: start-up phase                   */
    KVRint coor_ascent_its;/*   coordinate ascent                          */
    KVRint ssor0_its;      /*   SSOR0                                      */
    KVRint ssor1_its;      /*   SSOR1                                      */
    KVRint sparsa_its;     /*   SpaRSA                                     */
    KVRint coldn, colup;   /* columns removed from / added to the factor   */
    KVRint rowdn, rowup;   /* rows deleted from / added to the factor      */
    KVRint coor_ascent_free, coor_ascent_drop; /* freed cols, dropped rows */
    KVRint ssor0_free, ssor0_drop;
    KVRint ssor1_free, ssor1_drop;
    KVRint sparsa_col, sparsa_row; /* activity changes made by SpaRSA      */
    KVRint sparsa_step_fail;/* failed Armijo steps of SpaRSA               */
    KVRint lnnz;           /* nonzeros of the final factor in active rows  */
    /* wall-clock seconds spent in: */
    double partition;      /* ordering and block tree                      */
    double initialize;     /* the whole start of a call                    */
    double phase1;         /* start-up or hot-start phase                  */
    double sparsa;         /* SpaRSA                                       */
    double coor_ascent;    /* coordinate ascent                            */
    double ssor0;          /* SSOR0                                        */
    double ssor1;          /* SSOR1                                        */
    double dasa;           /* active-set passes                            */
    double dasa_line;      /* their line searches                          */
    double checkerr;       /* stopping test                                */
    double prox_update;    /* proximal updates                             */
    double invert;         /* mapping back to the caller's order           */
    double modrow;         /* row modifications of the factor              */
    double modcol;         /* column modifications of the factor           */
    double chol;           /* factorizations                               */
    double cholinc;        /* partial factorizations                       */
    double dltsolve;       /* backward solves                              */
    double lsolve;         /* forward solves                               */
} HVstat;

/* ---------------------------------------------------------- problem record */
/* Arrays are owned by the caller except those recorded in the ..._created
 * members and the converted A (A_created). */
typedef struct HVdata_struct {
    double *lambda;        /* out: row multipliers (nrow); in: the start
                              multipliers for start_guess 1 and 3          */
    double *x;             /* out: the projection (ncol) followed by the
                              singleton values (nsing)                     */
    KVRint nrow;           /* rows of A; -1 after setup                    */
    KVRint ncol;           /* columns; must be positive                    */
    HVparm *Parm;          /* parameters                                   */
    HVstat *Stat;          /* statistics                                   */
    double *y;             /* the point to project (ncol)                  */
    double *A_by_rows;     /* A dense, row after row                       */
    double *A_by_cols;     /* A dense, column after column                 */
    KVRint *Ti, *Tj;       /* triples of A: row and column indices         */
    double *Tx;            /* triples of A: values                         */
    KVRint Tnz;            /* number of triples                            */
    int    sym;            /* TRUE: the triples give one triangle          */
    KVRint *Ap, *Ai;       /* A in compressed columns                      */
    double *Ax;
    double *bl, *bu;       /* sides (nrow); none is -inf / +inf; the same
                              array for both means every row is equality  */
    double *lo, *hi;       /* bounds of x (ncol); none: that side absent   */
    KVRint ni;             /* strict inequality rows; -1: count them       */
    KVRint nsing;          /* column singletons; 0 after setup             */
    KVRint *row_sing;      /* singletons of row i: row_sing[i] ..
                              row_sing[i+1]-1 (nrow + 1 entries)           */
    double *singlo, *singhi; /* bounds of each singleton (nsing)           */
    double *singc;         /* linear cost of each singleton (nsing)        */
    HVcom  *priordata;     /* kept internal state of an earlier call       */
    double *lambda_created;/* lambda array created by holvik, or none      */
    double *x_created;     /* x array created by holvik, or none           */
    int    A_created;      /* TRUE: Ap, Ai, Ax were converted by holvik    */
    int    holvik_init_done; /* TRUE: priordata holds a built problem      */
    KVRint x_created_size;     /* entries of x_created (0: none), so that a
                                  later call on a larger problem grows it */
    KVRint lambda_created_size;/* entries of lambda_created (0: none)      */
    KVRint A_created_ncol;     /* ncol the converted A was made for; a call
                                  with another ncol converts afresh         */
} HVdata;

/* ---------------------------------------------------------- routines */

/* Create a problem record with default parameters; NULL when out of
 * memory (nothing is left allocated then). */
HVdata *holvik_setup(void);

/* Project hvdata->y onto the polyhedron; returns 0 or a status 100..120. */
int holvik(HVdata *hvdata);

/* Release *hvdata, its records, the kept state and the arrays holvik
 * created; the caller's arrays are never released.  *hvdata becomes NULL,
 * so a second call is a no-op. */
void holvik_terminate(HVdata **hvdata);

/* Write the default parameters into Parm (every member but tolprox). */
void holvik_default(HVparm *Parm);

/* Print the message of hvdata->Stat->status. */
void holvik_print_status(HVdata *hvdata);

/* Print the statistics of the last run (nothing when Stat is none). */
void holvik_print_stat(HVdata *hvdata);

/* Print the parameter listing. */
void holvik_print_parm(HVdata *hvdata);

/* Optimality error of the record's x and lambda (caller order): returns
 * max (row error / row scale, primal error / sum |x_j|); errg, errx and absAx,
 * when not NULL, receive the row error, the primal error and the row scale.
 * Returns +infinity (and writes +infinity to the three) when out of memory. */
double holvik_KKTerror(double *errg, double *errx, double *absAx,
                       HVdata *hvdata);

#ifdef __cplusplus
}
#endif

#endif /* HOLVIK_H */
