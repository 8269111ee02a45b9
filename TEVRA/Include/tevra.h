/* ========================================================================== */
/* tevra.h: the polyhedral active-set solver, the library's main entry.       */
/* ========================================================================== */
/*
 * tevra minimizes a smooth function of n variables over a polyhedron
 *
 *     lo <= x <= hi,   bl <= A x <= bu,
 *
 * for seven problem classes: unconstrained (UNC), bound constrained (BNC),
 * linear program (LP), quadratic program (QP), nonlinear objective with
 * polyhedral constraints (NL), separable convex quadratic with one knapsack
 * row (LBTSACK) and projection of a point onto a polyhedron (PROJ).  One
 * handle (TEVRAdata) carries the problem and the parameter and statistics
 * records of all four solvers of the library.
 *
 *   tevra_setup          create a handle with default parameters
 *   tevra                check, classify and solve the problem in a handle
 *   tevra_terminate      release a handle and everything it owns
 *   tevra_default        default parameters of the active-set solver
 *   tevra_autodetect     problem class deduced from the data given
 *   tevra_print_status   message of the last run's status
 *   tevra_print_stat     statistics of the active-set solver
 *   tevra_print_stats    statistics of every solver that ran
 *   tevra_print_parm     parameter listing of the active-set solver
 *   tevra_print_parms    parameter listings of all four solvers
 *
 * Needs: kvr (utilities), zembrol (conjugate-gradient minimizer), lombret
 * (quadratic knapsack solver), holvik (polyhedral projection solver).
 * Used by: the example programs.
 *
 * Knapsack-type problems go whole to lombret, unconstrained ones to zembrol.
 * Every other problem takes the general path: presolve and row scaling,
 * then for the projection class one projection (a clamp, lombret for one
 * row, holvik otherwise); for a linear program the linear-programming path
 * (warm-started projections through holvik with dual steps on its kept
 * factor); for the classes BNC, QP and NL the projection of the start
 * point, gradient projection with Barzilai-Borwein steps and nonmonotone
 * line searches, and (unless GradProjOnly is TRUE) the active-set gradient
 * projection and the conjugate-gradient phase in the face of the active
 * constraints, every projection a hot start from the projection solver's
 * kept factor, which the conjugate-gradient phase modifies as constraints
 * become active.
 */
#ifndef TEVRA_H
#define TEVRA_H

#include "kvr.h"
#include "zembrol.h"
#include "lombret.h"
#include "holvik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the active-set solver shown in its printed headers. */
#define TEVRA_VERSION_MAJOR 2
#define TEVRA_VERSION_MINOR 0
#define TEVRA_DATE "February 15, 2022"

/* ------------------------------------------------------------- statuses */
#define TEVRA_OK                      0
#define TEVRA_STAGNATES               1
#define TEVRA_INFEASIBLE              2
#define TEVRA_INVALID_BOUNDS          3
#define TEVRA_INVALID_SIDES           4
#define TEVRA_INFINITE_SIDE           5
#define TEVRA_GP_MAXIT                6
#define TEVRA_AGP_MAXIT               7
#define TEVRA_GP_LINESEARCH           8
#define TEVRA_AGP_LINESEARCH          9
#define TEVRA_OUT_OF_MEMORY          10
#define TEVRA_GP_NOT_DESCENT         11
#define TEVRA_AGP_NOT_DESCENT        12
#define TEVRA_NEEDS_CHOLMOD          13
#define TEVRA_START_NOT_FINITE       14
#define TEVRA_NO_FINITE_VALUE        15
#define TEVRA_LAMBDA_MISSING         16
#define TEVRA_SPARSE_INCOMPLETE      17
#define TEVRA_MATRIX_ERROR           18
#define TEVRA_VALUE_OR_GRAD_MISSING  19
#define TEVRA_SIDES_MISSING          20
#define TEVRA_MATRIX_MISSING         21
#define TEVRA_OBJECTIVE_MISSING      22
#define TEVRA_MANY_CLASSES           23
#define TEVRA_AP_AND_A               24
#define TEVRA_QP_HESSIAN_MISSING     25
#define TEVRA_UNC_QP_HESSIAN_MISSING 26
#define TEVRA_NCOL_MISSING           27
#define TEVRA_MAX_BAD_DIR            28
#define TEVRA_FACTOR_FAILS           29
#define TEVRA_CHOLMOD_OVERFLOW       30

/* -------------------------------------------- problem class codes */
#define TEVRA_UNC     (-14)
#define TEVRA_BNC     (-15)
#define TEVRA_LP      (-16)
#define TEVRA_QP      (-17)
#define TEVRA_NL      (-18)
#define TEVRA_LBTSACK (-19)
#define TEVRA_PROJ    (-20)

/* Parameters of the active-set solver; tevra_default (tevra_default.cpp)
 * documents each member with its range and default. */
typedef struct TEVRAparm_struct {
    int UNC, BNC, LP, QP, NL, LBTSACK, PROJ;
    double grad_tol;
    double LPgrad_tol;
    int PrintStatus;
    int PrintStat;
    int PrintParm;
    int PrintLevel;
    int ScaleRows;
    int scale_error_by_gmax;
    double QPshift;
    int GradProjOnly;
    int use_activeGP;
    int use_lombret;
    int use_hessian;
    int use_restoration;
    int use_QR;
    double QRcutoff;
    int loExists;
    int hiExists;
    int updateorder;
    double epsilon;
    double cerr_decay1;
    double cerr_decay2;
    double EpsilonGrow;
    double EpsilonDecay;
    int use_lambda;
    int use_penalty;
    double penalty;
    int debug;
    double debugtol;
    int CheckMatrix;
    double switchfactor;
    double switchdecay;
    double switchlower;
    int terminate_agp;
    int testit;
    double GPtol;
    int gpmaxit;
    int agpmaxit;
    int maxstagnate;
    int max_bad_dir;
    int nbad_flip_start_guess;
    double restart_fac;
    int L;
    int M;
    int P;
    double gamma1;
    double gamma2;
    double gamma3;
    double lambda0;
    double lambda0Factor;
    double bbk;
    double bbexpand;
    double bbSwitchFactor;
    int MaximumCycle;
    int NominalCycle;
    int approxstep;
    double ArmijoSwitchFactor;
    int PertRule;
    double pert_eps;
    int neps;
    double Armijo_delta;
    double Wolfe_delta;
    double Wolfe_sigma;
    int maxsteps;
    double stepdecay;
    double safe0;
    double safe1;
    double infdecay;
    double infdecay_rate;
    int ninf_tries;
} TEVRAparm;

/* Statistics of the active-set solver (set by each run of tevra). */
typedef struct TEVRAstat_struct {
    int status;     /* final status of the last call */
    double lobad;   /* status 3: bad lower bound; 4: bad lower side */
    double hibad;   /* the matching upper bound or side */
    int ibad;       /* the variable (3) or row (4, 5) */
    double f;       /* final objective value */
    double err;     /* final error */
    int mcnf;       /* objective values at the start location */
    int mcng;       /* gradients at the start location */
    int gpit;       /* iterations of gradient projection */
    int gpnf;
    int gpng;
    int agpit;      /* iterations of active-set gradient projection */
    int agpnf;
    int agpng;
    int nproject;   /* projections onto the polyhedron */
    int nbad_dir;   /* ascent directions met by gradient projection */
} TEVRAstat;

/* The four solvers' parameter records (owned by their solvers' records). */
typedef struct TEVRAparms_struct {
    TEVRAparm *tevra;
    CGparm *cg;
    HVparm *holvik;
    LBTparm *lombret;
} TEVRAparms;

/* The four solvers' statistics records and which solvers ran last. */
typedef struct TEVRAstats_struct {
    TEVRAstat *tevra;
    CGstat *cg;
    HVstat *holvik;
    LBTstat *lombret;
    int use_tevra;
    int use_cg;
    int use_holvik;
    int use_lombret;
} TEVRAstats;

/* Argument record of the (never called) Hessian callback. */
typedef struct TEVRAhess_struct {
    KVRint ncol;
    double *x;
    KVRint *Hp;
    KVRint *Hi;
    double *Hx;
} TEVRAhess;

/* The problem record and handle of a whole solve. */
typedef struct TEVRAdata_struct {
    double *lambda;       /* multipliers of the rows (nrow) */
    double *x;            /* solution; start of UNC, BNC, QP and NL */
    TEVRAparms *Parms;
    TEVRAstats *Stats;
    KVRint nrow;          /* -1: deduced by tevra */
    KVRint ncol;          /* must be positive */
    double *A_by_rows;    /* A dense, row after row */
    double *A_by_cols;    /* A dense, column after column */
    KVRint *Ti;           /* triples of A */
    KVRint *Tj;
    double *Tx;
    KVRint Tnz;           /* -1: none */
    int sym;
    KVRint *Ap;           /* A in compressed columns */
    KVRint *Ai;
    double *Ax;
    double *bl;           /* sides of bl <= Ax <= bu */
    double *bu;
    double *lo;           /* bounds of x */
    double *hi;
    double *y;            /* point to project (PROJ) */
    double *c;            /* linear cost (LP, QP, LBTSACK) */
    double *a;            /* the single row as a dense vector (without
                             use_lombret the projection solver gets it
                             as one compressed row) */
    double *d;            /* diagonal of the separable quadratic */
    double *xWork;        /* optional double work space */
    KVRint *iWork;        /* optional int work space */
    void (*value)(double *f, double *x, KVRint n);
    void (*grad)(double *g, double *x, KVRint n);
    void (*valgrad)(double *f, double *g, double *x, KVRint n);
    void (*hess)(TEVRAhess *Hess);
    void (*cghess)(CGhess *Hess);
    double *Hdense;       /* Hessian dense, ncol x ncol by columns */
    KVRint *HTi;          /* Hessian triples */
    KVRint *HTj;
    double *HTx;
    KVRint Hnz;
    int Hsym;
    KVRint *Hp;           /* Hessian in compressed columns */
    KVRint *Hi;
    double *Hx;
    void (*hprod)(double *Hd, double *d, KVRint *ifree, KVRint m, KVRint n);
    void (*cg_hprod)(double *Hd, double *d, KVRint n);
    CGdata *cgdata;
    HVdata *hvdata;
    LBTdata *lbtdata;
    double *x_created;
    double *lambda_created;
    int A_created;
    int H_created;
    int LP;
    /* Sizes of what tevra created, so that a later call on a larger problem
     * makes new arrays instead of working past the old ones: the entries of
     * x_created and lambda_created, and the column count the converted A
     * and Hessian were made for. */
    KVRint x_created_size;
    KVRint lambda_created_size;
    KVRint A_created_ncol;
    KVRint H_created_ncol;
} TEVRAdata;

/* Create a handle with every input empty (nrow = ncol = Tnz = -1), default
 * parameters and the records of the other three solvers linked into the
 * bundles.  Returns NULL when out of memory (nothing stays allocated). */
TEVRAdata *tevra_setup(void);

/* Check, classify and solve the problem in the handle; writes x, lambda and
 * the statistics.  Returns 0, an own status 1-30 (messages in
 * tevra_print.cpp), a status of the solver it called (100-120 projection,
 * 200-216 minimizer, 300-312 knapsack).  On an input error x and lambda
 * may have been created and stay in the handle; nothing the caller handed
 * in is freed. */
int tevra(TEVRAdata *Data);

/* Release the handle *Data and everything it owns (never the caller's
 * arrays); accepts a half-built handle.  *Data becomes NULL, so a second
 * call is a no-op. */
void tevra_terminate(TEVRAdata **Data);

/* Store the default parameters in every member of Parm. */
void tevra_default(TEVRAparm *Parm);

/* The problem class the data suggest: a class code TEVRA_UNC ..
 * TEVRA_PROJ, or the status 21 (sides without a matrix) or 22 (no
 * objective). */
int tevra_autodetect(TEVRAdata *Data);

/* Print the message of the status in Data->Stats->tevra (statuses of the
 * other solvers through their printers). */
void tevra_print_status(TEVRAdata *Data);

/* Print the active-set solver's statistics. */
void tevra_print_stat(TEVRAdata *Data);

/* Print the statistics of every solver that ran in the last call. */
void tevra_print_stats(TEVRAdata *Data);

/* Print the active-set solver's parameter listing. */
void tevra_print_parm(TEVRAdata *Data);

/* Print the parameter listings of all four solvers. */
void tevra_print_parms(TEVRAdata *Data);

#ifdef __cplusplus
}
#endif

#endif /* TEVRA_H */
