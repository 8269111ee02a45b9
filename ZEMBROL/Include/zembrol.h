/* ========================================================================== */
/* zembrol.h: the conjugate-gradient minimizer of the Kelvaro library.        */
/* ========================================================================== */
/*
 * zembrol minimizes a smooth function f of n real variables without
 * constraints.  The objective is either general, reached through the
 * callbacks value, grad and (optionally) valgrad, or the quadratic
 * 0.5 x'Hx + c'x with H given as compressed columns, triples, a dense array
 * or a Hessian-vector product.  Each iteration takes an exact step (for a
 * quadratic) or a Wolfe / approximate-Wolfe line search step along d, and
 * forms the next direction by conjugate gradients.
 *
 * Primary routines:
 *   cg_setup        create a problem record with default parameters
 *   zembrol         run the minimizer on a problem record
 *   cg_terminate    release the record and what the minimizer created for it
 *   cg_default      store the default parameters
 *   cg_print_status / cg_print_stat / cg_print_parm   printers
 *   cg_evaluate, cg_line, cg_contract, cg_Wolfe, cg_cubic   line search
 *   cg_builtin_hprod, cg_update_*   kernels
 *
 * Needs: the common utilities (kvr.h).  Used by: the active-set solver tevra,
 * which calls zembrol on unconstrained problems and builds the iteration a
 * second time (with its own hooks) as its conjugate-gradient phase.
 *
 * Statuses: 0 success, 200 to 216 (see the ZEMBROL_* codes below).
 */
#ifndef ZEMBROL_H
#define ZEMBROL_H

#include "kvr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEMBROL_MAJOR 8
#define ZEMBROL_MINOR 0
#define ZEMBROL_DATE "February 15, 2022"

/* Statuses. */
#define ZEMBROL_OK 0
#define ZEMBROL_ITERATIONS 200     /* maxit iterations done                */
#define ZEMBROL_SLOPE_NEGATIVE 201 /* slope negative along the whole line  */
#define ZEMBROL_MAXSTEPS 202       /* bracketing hit the maxsteps limit    */
#define ZEMBROL_NOT_DESCENT 203    /* not produced                         */
#define ZEMBROL_LINE_FAILS 204     /* bisection cannot move                */
#define ZEMBROL_DEBUG 205          /* not produced                         */
#define ZEMBROL_NSLOW 206          /* no strict improvement                */
#define ZEMBROL_OUT_OF_MEMORY 207  /* out of memory                        */
#define ZEMBROL_UNBOUNDED_QP 208   /* d'(H + sigma I)d <= 0                */
#define ZEMBROL_NAN_START 209      /* objective or gradient at start not finite */
#define ZEMBROL_PERT_EPS 210       /* pert_eps raised too often            */
#define ZEMBROL_NO_FINITE 211      /* no finite value after the retries    */
#define ZEMBROL_NO_HPROD 212       /* linear cost but no Hessian           */
#define ZEMBROL_N_MISSING 213      /* n <= 0                               */
#define ZEMBROL_BAD_HESSIAN 214    /* error in the Hessian input           */
#define ZEMBROL_NO_OBJECTIVE 215   /* value or grad missing                */
#define ZEMBROL_NO_METHOD 216      /* LBFGS not 0..3, or L-BFGS without memory */

/* Argument record of the (never called) Hessian callback. */
typedef struct CGhess {
    KVRint ncol;
    double *x;
    KVRint *Hp;
    KVRint *Hi;
    double *Hx;
} CGhess;

/* Parameters; each member's meaning, range and default is documented next
 * to cg_default (cg_default.cpp). */
typedef struct CGparm {
    int PrintStatus;
    int PrintStat;
    int PrintParm;
    int PrintLevel;
    int FastLA;
    double QPshift;
    double grad_tol;
    double StopFac;
    int debug;
    double debugtol;
    int CheckMatrix;
    double step;
    int LBFGS;
    int LBFGSmemory;
    int maxit;
    double restart_fac;
    double Qdecay;
    int nslow;
    double egrow;
    int QuadStep;
    double QuadCutOff;
    double QuadSafe;
    double psi_lo;
    double psi_hi;
    double psi1;
    double qeps;
    double qrule;
    int qrestart;
    int UseCubic;
    double CubicCutOff;
    double SmallCost;
    double ExpandSafe;
    double SecantAmp;
    double RhoGrow;
    double BigDfactor;
    int approxstep;
    double ApproxSwitchFactor;
    double CostConverge;
    double FuncGradSwitchFactor;
    int PertRule;
    double pert_eps;
    int ncontract;
    double eps_grow;
    int neps;
    double cgdelta;
    double cgsigma;
    int maxsteps;
    double stepdecay;
    double rho;
    double psi0;
    double psi2;
    double BetaLower;
    double theta;
    int AdaptiveTheta;
    double cg_infdecay;
    double cg_infdecay_rate;
    int cg_ninf_tries;
    int SubCheck;
    int SubSkip;
    double eta0;
    double eta1;
    double eta2;
    int nexpand;
    double step_growth;
} CGparm;

/* Statistics and result of the last run. */
typedef struct CGstat {
    int status;        /* 0 or 200 .. 216                                  */
    double f;          /* objective at the returned x (shift term removed) */
    double err;        /* sup-norm of the gradient at the returned x       */
    double grad_tol;   /* not set by the minimizer                         */
    double tol;        /* stopping tolerance used                          */
    int maxit;         /* copy of Parm->maxit                              */
    int cg_ninf_tries; /* copy of Parm->cg_ninf_tries                      */
    double oldf;       /* never set                                        */
    double newf;       /* never set                                        */
    int maxsteps;      /* copy of Parm->maxsteps                           */
    int NegDiag;       /* negative diagonal met in the subspace factor     */
    int iter;          /* iterations                                       */
    int nfunc;         /* objective evaluations                            */
    int ngrad;         /* gradient evaluations and Hessian products        */
    int IterSub;       /* iterations in the subspace                       */
    int NumSub;        /* subspaces entered                                */
} CGstat;

/* Callback forms (outputs first, no context argument). */
typedef void (*cg_value_fn)(double *f, double *x, KVRint n);
typedef void (*cg_grad_fn)(double *g, double *x, KVRint n);
typedef void (*cg_valgrad_fn)(double *f, double *g, double *x, KVRint n);
typedef void (*cg_hprod_fn)(double *Hd, double *d, KVRint n);
typedef void (*cg_hess_fn)(CGhess *Hess);

/* Problem record. */
typedef struct CGdata {
    double *x;             /* start point in, last iterate out (NULL: zeros) */
    KVRint n;              /* dimension (cg_setup: -1)                       */
    CGparm *Parm;          /* parameters                                     */
    CGstat *Stat;          /* statistics                                     */
    double *Work;          /* optional work array (NULL: allocated per run)  */
    cg_value_fn value;     /* objective                                      */
    cg_grad_fn grad;       /* gradient                                       */
    cg_valgrad_fn valgrad; /* both at once (optional)                        */
    cg_hess_fn hess;       /* never called                                   */
    double *c;             /* linear term of a quadratic (NULL: 0)           */
    double *Hdense;        /* Hessian, dense n by n by columns               */
    KVRint *HTj;           /* Hessian triples: columns                       */
    KVRint *HTi;           /* Hessian triples: rows                          */
    double *HTx;           /* Hessian triples: values                        */
    KVRint Hnz;            /* number of triples                              */
    int Hsym;              /* 1: triples give one triangle                   */
    KVRint *Hp;            /* Hessian, compressed columns: starts (n+1)      */
    KVRint *Hi;            /* row indices                                    */
    double *Hx;            /* values                                         */
    cg_hprod_fn hprod;     /* Hessian-vector product                         */
    double *x_created;     /* x allocated by the minimizer                   */
    int H_created;         /* 1: Hp, Hi, Hx were converted by the minimizer  */
    /* The converted arrays as the minimizer made them, and the dimension
     * they were made for: cg_terminate releases these (not whatever the
     * caller has since put in Hp, Hi, Hx), and a run with another n
     * converts afresh. */
    KVRint *Hp_created;
    KVRint *Hi_created;
    double *Hx_created;
    KVRint H_created_n;
    KVRint x_created_n;    /* entries of x_created: a run with a larger n
                              starts from a new zero array                  */
} CGdata;

/* Working record of one run (also used by the active-set solver's
 * conjugate-gradient phase). */
typedef struct CGcom {
    CGdata *cgdata;        /* the user record                                */
    double *AAd;           /* active-set build only: A'A d of its penalty    */
    double *gpen;          /* active-set build only: penalty gradient        */
    cg_value_fn value;
    cg_grad_fn grad;
    cg_valgrad_fn valgrad;
    int QuadCost;          /* 1: quadratic objective                         */
    int hprod_status;      /* 1: built-in product with Hp, Hi, Hx; 0: hprod  */
    double *c;
    KVRint *Hp;
    KVRint *Hi;
    double *Hx;
    cg_hprod_fn hprod;
    double *work_created;  /* work array allocated by the run                */
    double f_at;           /* step where f holds the first trial's value     */
    double df_at;          /* step where df holds the first trial's slope    */
    double *Qd;            /* (H + sigma I) d                                */
    double QPshift;        /* sigma                                          */
    KVRint n;
    int FirstIter;
    int QuadOK;
    int UseCubic;
    int PertRule;
    int neps;
    double fpert;
    double pert_eps;
    double maxstep;
    double SmallCost;
    double alpha;
    double f;
    double df;
    double f0;
    double df0;
    double Ck;
    double wolfe_hi;
    double wolfe_lo;
    double awolfe_hi;
    int approxstep;
    int AvoidFeval;
    int Wolfe;
    int NegDiag;
    double *x;
    double *d;
    double *g;
    double *xnew;
    double *gnew;
    double savedf;
    double savealpha;
    double savefb;
    int saveqb;
    CGparm *Parm;
    CGstat *Stat;
} CGcom;

/* ------------------------------------------------------------ records */
CGdata *cg_setup(void);
void cg_terminate(CGdata **DataHandle);
void cg_default(CGparm *Parm);
int cg_wrapup(int status, CGcom *cgcom);

/* ------------------------------------------------------------ driver */
int zembrol(CGdata *cgdata);

/* ------------------------------------------------------- line search */
int cg_evaluate(double alpha_good, double *Alpha, const char *what, CGcom *Com);
int cg_Wolfe(double alpha, double f, double dphi, CGcom *cgcom);
int cg_line(int repeat, CGcom *cgcom);
int cg_contract(double *A, double *fA, double *dA, double *B, double *fB,
                double *dB, CGcom *cgcom);
double cg_cubic(double a, double fa, double da, double b, double fb, double db);

/* ------------------------------------------------------------ kernels */
void cg_builtin_hprod(double *Hd, const double *d, KVRint n, const KVRint *Hp,
                      const KVRint *Hi, const double *Hx);
double cg_update_inf2(double *gold, const double *gnew, double *d,
                      double *gnorm2, KVRint n);
void cg_update_beta(double *oldproj, const double *newproj, double *GkPyk,
                    double *YkPyk, KVRint n);
void cg_update_d(double *d, const double *gproj, double beta, KVRint n);
double cg_update_2(double *gold, const double *gnew, double *d, KVRint n);
/* w != 0: y (m) = A x, A m by n with leading dimension m (n >= 1);
 * w = 0:  y (n) = A'x (one dgemv from m >= 1,000,000). */
void cg_matvec(double *y, const double *A, const double *x, KVRint n, KVRint m, int w);
/* Solve in place with the upper triangular n by n leading part of R
 * (leading dimension m): w != 0, R z = x; w = 0, R'z = x. */
void cg_trisolve(double *x, const double *R, KVRint m, KVRint n, int w);
/* y = gnew - gold (when y is given), *yty = |gnew - gold|^2 (when yty is
 * given), then gold = gnew. */
void cg_Yk(double *y, double *gold, const double *gnew, double *yty, KVRint n);

/* ------------------------------------------------------------ printers */
void cg_print_status(CGdata *Data);
void cg_print_stat(CGdata *Data);
void cg_print_parm(CGdata *Data);

#ifdef __cplusplus
}
#endif

#endif /* ZEMBROL_H */
