/* ========================================================================== */
/* holvik_internal.h: internal records and routines of the projection solver. */
/* ========================================================================== */
/*
 * The state that one projection builds lives in four plain records:
 *
 *   HVcom   the handle of the internal state (kept in HVdata->priordata
 *           for a hot start)
 *   HVprob  the internal problem: rows and columns reordered (with CHOLMOD),
 *           inequalities and singletons renumbered from 1
 *   HVwork  the working state of the dual active-set method, the factor and
 *           the scratch arrays
 *   HVcheck a debugging record
 *
 * The active-set solver tevra reads and edits HVprob and HVwork in place
 * between projections (columns deleted, rows relinked, sides shifted), so
 * every member is a raw array or a scalar and the layout is part of the
 * interface between the two solvers.
 *
 * Every array and header of a state comes from kvr_malloc, except the
 * factor L (CHOLMOD's allocator); holvik_freeAll releases them.
 *
 * Notation in the comments: m = nrow, n = ncol, K = ni + nsing (ni and nsing
 * are never both positive).  Inequality elements and singletons are numbered
 * k = 1 .. K.  The total multiplier of row i is
 * lambda_tot_i = lambda[i] + shift_l[i] (lambda[i] alone while
 * shiftl_is_zero), and x = clamp (y + A' lambda_tot).  A positive total
 * multiplier holds an inequality at its lower side, a negative one at its
 * upper side.
 *
 * Active-set codes: ir[i] = 0 equality row, -k / +k inequality k at its
 * lower / upper side, K + k inactive (with singletons: 1 active row, K + k
 * inactive row whose singleton k takes the residual); a row is active when
 * ir[i] <= K.  ib[j] = -1 at lo, +1 at hi, 0 free.
 */
#ifndef HOLVIK_INTERNAL_H
#define HOLVIK_INTERNAL_H

#include "holvik.h"
#include "cholmod.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Phases compiled into the entry routine.  The library is built with every
 * switch on (HOLVIK/Lib/CMakeLists.txt); a test that compiles the entry
 * without some phase's source leaves its switch off, and holvik then ends a
 * problem that needs the phase with HOLVIK_NOT_AVAILABLE (never a wrong x):
 *   HOLVIK_HAVE_INIT     holvik_init            (holvik_init.cpp)
 *   HOLVIK_HAVE_CHOL     holvik_updateAnz       (holvik_chol.cpp)
 *   HOLVIK_HAVE_PHASE1   holvik_phase1          (holvik_phase1.cpp)
 *   HOLVIK_HAVE_HOTCHOL  holvik_hotchol         (holvik_hotchol.cpp)
 *   HOLVIK_HAVE_DASA     holvik_dasa, holvik_check_error, holvik_prox_update
 *                        (holvik_dasa_pass.cpp) */

/* Results that steer the main loop (inside the solver only). */
#define HOLVIK_CONTINUE   (-5)  /* another active-set pass                 */
#define HOLVIK_PROX       (-2)  /* a proximal shift update is due          */
#define HOLVIK_DONE       (-1)  /* finished, the caller goes on            */
#define HOLVIK_ALL_DROPPED (-3) /* every row has dropped (dasa, ssor1)     */

/* ------------------------------------------------------------------ HVprob */
typedef struct HVprob_struct {
    KVRint nrow;        /* number of rows m                                 */
    KVRint ncol;        /* number of columns n (tevra may lower it)         */
    KVRint ni;          /* number of strict inequality rows                 */
    KVRint nsing;       /* number of column singletons                      */
    KVRint *Ap;         /* column starts of the internal A (n + 1)          */
    KVRint *Anz;        /* entries of each column in active rows, which come
                           first in the column (n; CHOLMOD only)            */
    KVRint *Ai;         /* row indices, ascending in each column at build   */
    double *Ax;         /* values of the internal A                         */
    double *y;          /* point to project, internal order (n; without
                           CHOLMOD the caller's array)                      */
    double *b;          /* right side per row: bl of an equality row, 0 for
                           a strict inequality row (m)                      */
    KVRint *ineq_row;   /* internal row of inequality / singleton k, k = 1..K;
                           entry K + 1 holds m (K + 2)                      */
    double *bl, *bu;    /* sides of inequality k at index k, +-inf when
                           absent (ni + 1; none with singletons)            */
    double *lo, *hi;    /* column bounds, internal order (n); none when not
                           in use                                           */
    double Amax;        /* largest |a_ij| (written by the build only)       */
    KVRint maxrow;      /* largest number of entries in a row               */
    KVRint maxcol;      /* largest number of entries in a column            */
    KVRint *colperm;    /* caller's column of internal column k (CHOLMOD)   */
    KVRint *rowperm;    /* caller's row of internal row i (CHOLMOD)         */
    KVRint *row_sing;   /* singletons of row i: row_sing[i] .. row_sing[i+1]-1,
                           numbered from 1 (m + 1)                          */
    double *singc;      /* cost of singleton k at index k (nsing + 1)       */
    double *singlo;     /* lower bound of singleton k (nsing + 1)           */
    double *singhi;     /* upper bound of singleton k (nsing + 1)           */
} HVprob;

/* ------------------------------------------------------------------ HVwork */
typedef struct HVwork_struct {
    int getfactor;      /* TRUE once the stopping test asked for one more
                           pass to leave a current factor; cleared per call */
    KVRint size_updowns;/* copy of HVstat size_updowns                      */
    int loExists;       /* lower column bounds in use (settled per call)    */
    int hiExists;       /* upper column bounds in use                       */
    int ssorquery;      /* not maintained                                   */
    int return_chol;    /* TRUE once the last pass reached its factor stage */
    int fac;            /* 1: L is the factor of the active rows and free
                           columns up to the pending changes; 0: refactor   */
    int stop_in_hotchol;/* TRUE when the hot start found the state within
                           the tolerance; cleared per call                  */
    int started;        /* TRUE once a call ran the start-up or the hot
                           start on this state; a state kept by the return
                           of a feasible y holds only the build            */
    int Exit;           /* not maintained                                   */
    int shiftl_is_zero; /* TRUE: the proximal centre shift_l is zero        */
    int factor_not_OK;  /* count of the refactor rule; cleared per call     */
    int nstagnate;      /* passes without strict improvement of errdual     */
    int nslow_dual;     /* passes since errdual last improved, whatever the
                           dual value did (cleared per call)                */
    int return_data;    /* parameter return_data when the state was built   */
    int rebuild_prob;   /* parameter rebuild_prob of the current call       */
    KVRint *user_row_sing; /* the caller's row_sing recorded at the build   */
    KVRint ATnz;        /* entries of A in the active rows                  */
    KVRint Annz;        /* entries of A in active rows and free columns     */
    KVRint Lnnz;        /* nonzeros of the last factor                      */
    cholmod_sparse *A;  /* header over Prob->Ap, Anz, Ai, Ax (sorted,
                           unpacked)                                        */
    cholmod_sparse *AFT;/* header over the free entries of each row: A_F'
                           (n rows, m columns, unpacked, unsorted)          */
    KVRint *ATp;        /* A by rows: row starts (m + 1)                    */
    KVRint *ATi;        /* A by rows: column indices, ascending per row     */
    double *ATx;        /* A by rows: values                                */
    KVRint *AFTp;       /* free entries of each row: slot starts (m + 1,
                           equal to ATp)                                    */
    KVRint *AFTnz;      /* free entries of each row: counts (m)             */
    KVRint *AFTi;       /* free entries: column indices                     */
    double *AFTx;       /* free entries: values                             */
    double *x;          /* the caller's x array of the current call         */
    double *shift_l;    /* proximal centre of the multipliers (m)           */
    double *lambda;     /* the multiplier array: the caller's lambda
                           recorded at the build (m)                        */
    double *lambda_tot; /* total multipliers where they are stored (m)      */
    double *dlambda;    /* multiplier step (m)                              */
    double sigma;       /* current regularization, scaled                   */
    double Asigma;      /* factorization shift, scaled; grows on retries    */
    double proxsigma;   /* proximal regularization, scaled                  */
    double Totsigma;    /* sigma + Asigma: shift of the factored matrix and
                           CHOLMOD's dbound                                 */
    double SSORsigma;   /* SSOR shift, scaled                               */
    int start_guess;    /* parameter start_guess of the current call        */
    KVRint *ns;         /* heap position map and scratch, -1 between uses
                           (max (n + K + 1, m))                             */
    KVRint *F;          /* the free columns, nf of them (n)                 */
    KVRint *ib;         /* column state: -1 at lo, +1 at hi, 0 free (n)     */
    KVRint *ir;         /* row state (see the codes above) (m)              */
    KVRint *RowmodFlag; /* slot of row i in RowmodList, -1 none (m)         */
    KVRint *RowmodList; /* pending row deletions from the front, additions
                           from the back (m)                                */
    KVRint *ColmodFlag; /* slot of column j in ColmodList, -1 none (n)      */
    KVRint *ColmodList; /* pending column additions from the front,
                           deletions from the back (n)                      */
    double *b;          /* right side of each row for its current side, less
                           the contributions of bound columns (m)           */
    double *c;          /* working column values (y + A' lambda_tot) (n)    */
    double *cold;       /* earlier column values (n)                        */
    double *lo, *hi;    /* column bounds shifted by x (n)                   */
    double *bl, *bu;    /* not maintained                                   */
    double *D;          /* SSOR diagonal: SSORsigma plus the squares of the
                           row's free entries (m)                           */
    KVRint *arrayi;     /* integer scratch, sized by the build              */
    double *arrayd;     /* double scratch, sized by the build               */
    KVRint *RLinkUp;    /* active rows, circular list, head node m (m + 1)  */
    KVRint *RLinkDn;    /* the same list downward (m + 1)                   */
    KVRint *SLinkUp;    /* lower and upper side lists, heads K + 1 and
                           K + 2 (K + 3)                                    */
    KVRint *SLinkDn;    /* the same lists downward (K + 3)                  */
    KVRint *uLinkUp, *uLinkDn, *lLinkUp, *lLinkDn; /* not maintained        */
    KVRint *shi;        /* singleton just above the row's multiplier, 0 none
                           (m; singletons only)                             */
    KVRint *slo;        /* singleton just below, 0 none (m; singletons)     */
    int ssormem;        /* number of SSOR1 directions kept                  */
    KVRint ssor1_its;   /* SSOR1 iteration budget                           */
    KVRint nrowadd;     /* pending row additions                            */
    KVRint nrowdel;     /* pending row deletions                            */
    KVRint ncoladd;     /* pending column additions                         */
    KVRint ncoldel;     /* pending column deletions                         */
    KVRint nactive;     /* active rows                                      */
    KVRint ninequal;    /* active inequality rows                           */
    KVRint ncolindex;   /* new bound columns of the last stopping test      */
    KVRint nrowindex;   /* new active rows of the last stopping test        */
    KVRint nf;          /* number of free columns                           */
    int do_coor;        /* coordinate ascent runs in the next pass          */
    int do_ssor;        /* SSOR runs in the next pass                       */
    int chg_coor;       /* method switches: TRUE after the build and after  */
    int chg_ssor0;      /*   a run whose state is retained; each method     */
    int chg_ssor1;      /*   sets its own to the number of changes it made  */
    int chg_sparsa;
    double normx;       /* sum |x_j|                                        */
    double absAx;       /* scale of A x in the dual error                   */
    double absAxk;      /* extra scale of the dual error (set by tevra)     */
    double ymax;        /* max |y_j| (with stop_condition 2)                */
    double cerr;        /* column error                                     */
    double berr;        /* row error before scaling                         */
    double epsilon;     /* not maintained                                   */
    double errdual;     /* relative dual error; +inf after the build        */
    double errdualBest; /* best dual error of the current call              */
    double valdualBest; /* best dual value of the current call              */
    double norm_l;      /* max |lambda| at the end of the previous run      */
    double grad0;       /* start-up error times grad_decay                  */
    double gamma;       /* SpaRSA constant                                  */
    int sparsaOK;       /* SpaRSA may run                                   */
    cholmod_common *cmm;/* CHOLMOD control record of this state (none
                           without CHOLMOD)                                 */
    KVRint *dropped;    /* rows whose deletion waits for the layout repair
                           (K)                                              */
    cholmod_factor *L;  /* the LDL' factor (simplicial, unpacked)           */
    double *changeRHS;  /* right-side change of a forward-solve update (m)  */
    double *newrow;     /* scratch row of a row addition, zero between
                           uses (m)                                         */
    KVRint *Cp;         /* columns of a column modification: starts (n)     */
    KVRint *Cnz;        /* columns of a column modification: counts (n)     */
    KVRint *colmark;    /* not maintained                                   */
    KVRint nd;          /* number of entries in dropped                     */
    double npup;        /* count of partial factor modifications            */
    double nrup;        /* count of full (rooted) factor modifications      */
    KVRint npup_old;    /* partial modifications of the previous pass       */
    KVRint npup_cur;    /* partial modifications of the current pass        */
    double rupflops;    /* flops of full modifications                      */
    double pupflops;    /* flops of partial modifications                   */
    int nchols;         /* factorizations of this state                     */
    KVRint ndownfails;  /* not maintained (the count lives in HVstat)       */
    double cholflops;   /* flops of the last factorization                  */
    double cholaatflops;/* running flops of forming and factoring A_F A_F'  */
    int blks;           /* number of blocks of the block tree               */
    int maxdepth;       /* depth of the block tree                          */
    KVRint *Kids;       /* children of block b: Kids[Kp[b]] onward (blks)   */
    KVRint *nkids;      /* number of children (blks)                        */
    KVRint *parent;     /* parent block (blks)                              */
    KVRint *Kp;         /* start of the children in Kids (blks)             */
    KVRint *depth;      /* depth of each block, root 0 (blks)               */
    KVRint *leftdesc;   /* first leaf descendant of each block (blks)       */
    KVRint *col_start;  /* first column of each block (blks + 1)            */
    KVRint *sol_start;  /* first inequality (1-based) of each block
                           (blks + 1)                                       */
    KVRint *row_start;  /* first row of each block (blks + 1)               */
    KVRint *sol_to_blk; /* block of each inequality (K + 2)                 */
    KVRint *lstart;     /* first element of the lower list per block
                           (blks + 1)                                       */
    KVRint *ustart;     /* first element of the upper list per block
                           (blks + 1)                                       */
    KVRint *joblist;    /* job queue of the multilevel pass (blks)          */
    KVRint *kidsleft;   /* children of each block not yet finished (blks)   */
    KVRint *jobcols;    /* running count of freed columns per job, -1 marks
                           a separator job (blks + 1)                       */
    KVRint *jobrows;    /* running count of dropped rows per job (blks + 1) */
    KVRint *Rstart;     /* first active row of a block / subtree, -1 none
                           (blks + 1)                                       */
    KVRint *Rend;       /* last active row of a block / subtree (blks + 1)  */
} HVwork;

/* ----------------------------------------------------------------- HVcheck */
/* Debugging record: created with the internal problem, ActiveCols and
 * ActiveRows none, released with the state; no routine uses the rest. */
typedef struct HVcheck_struct {
    double SSORsigma;   /* unused                                           */
    double prior;       /* unused                                           */
    double mark;        /* unused                                           */
    double zmax;        /* unused                                           */
    double lmax;        /* unused                                           */
    int location;       /* unused                                           */
    double *b;          /* unused                                           */
    double *lo;         /* unused                                           */
    double *hi;         /* unused                                           */
    KVRint *ActiveCols; /* none                                             */
    KVRint *ActiveRows; /* none                                             */
} HVcheck;

/* ------------------------------------------------------------------- HVcom */
struct HVcom_struct {
    HVprob  *Prob;      /* internal problem (none until the build)          */
    HVparm  *Parm;      /* the record's parameters, set at every call       */
    HVstat  *Stat;      /* the record's statistics, set at every call       */
    HVwork  *Work;      /* working state (none until the build)             */
    HVcheck *Check;     /* debugging record (none until the build)          */
};

/* ================================================================ routines */

/* ---- records, fillers and printers (holvik.cpp, holvik_print.cpp) ---- */

/* Reset the statistics: blks = -1, maxdepth = 0, solves = updowns = none,
 * size_updowns = 0, every counter and timer 0 (earlier arrays are not
 * released; the caller does that). */
void holvik_initstat(HVstat *Stat);

/* Fill a cholmod_sparse header over existing arrays (no allocation); nz is
 * none for a packed matrix; stype 0, 32-bit indices, double. */
void holvik_cholmod_sparse(cholmod_sparse *A, KVRint nrow, KVRint ncol,
                           KVRint nzmax, KVRint *p, KVRint *nz, KVRint *i,
                           double *x, int sorted, int packed, int xtype);

/* Fill a one-column real cholmod_dense header over the array x. */
void holvik_cholmod_dense(cholmod_dense *X, KVRint nrow, double *x);

/* x[F[j]] = s for j = 0 .. n-1. */
void holvik_initFx(double *x, double s, const KVRint *F, KVRint n);

/* ---- entry and life cycle (holvik.cpp) ---- */

/* Record the status, print it, and on a full return (fastreturn FALSE)
 * print the statistics and keep or release the state *I.  Returns status. */
int holvik_wrapup(int status, int fastreturn, HVdata *hvdata, HVcom **I);

/* Release a state and everything it holds (never the caller's arrays);
 * accepts a half-built state and a none handle.  The caller clears its own
 * references (*I is set to none here). */
void holvik_freeAll(HVcom **I);

/* Map the internal multipliers and solution back to the caller's arrays. */
void holvik_invert(HVcom *I);

/* ---- index min-heap, 1-based, keyed by x (holvik.cpp) ---- */
void holvik_minheap_build(KVRint *heap, const double *x, KVRint nheap);
void holvik_minheap_ify(KVRint p, KVRint *heap, const double *x, KVRint nheap);
void holvik_minheap_add(KVRint leaf, KVRint *heap, KVRint *ns, const double *x,
                        KVRint *nheap);
void holvik_minheap_delete(KVRint *heap, KVRint *ns, const double *x,
                           KVRint *nheap, KVRint p);
void holvik_minheap_update(KVRint *heap, KVRint *ns, const double *x,
                           KVRint nheap, KVRint p);
void holvik_minheap_ns(KVRint p, KVRint *heap, KVRint *ns, const double *x,
                       KVRint nheap);

/* ---- internal problem build (holvik_init.cpp) ---- */
/* 0 built; 901 out of memory; 106, 111, 113 rejected input; 115, 116, 117
 * CHOLMOD failures. */
int holvik_init(HVcom *I, HVdata *hvdata);

/* ---- hot start (holvik_hotchol.cpp): 0 within tolerance, -5 go on ---- */
int holvik_hotchol(HVcom *I);

/* ---- start-up dual ascent (holvik_phase1.cpp): 0, -5 or 112 ---- */
int holvik_phase1(HVcom *I);

/* ---- stopping test: 0, 100, -2 or -5 ---- */
int holvik_check_error(HVcom *I);

/* ---- proximal shift update: 0 or -5 ---- */
int holvik_prox_update(HVcom *I, int reset_sigma);

/* ---- dual active-set pass (holvik_dasa.cpp) ---- */
/* -1 pass ended, -3 all rows dropped, 0 SpaRSA solved it, 101, 103,
 * 114 .. 117. */
int holvik_dasa(HVcom *I);
int holvik_cholquery(HVcom *I);            /* 1 refactor, 0 modify          */
double holvik_upspeed(double fl, double lnz);
void holvik_iterquery(HVcom *I);

/* ---- factor upkeep (holvik_chol.cpp) ---- */
/* Factor A(:,F) A(:,F)' + beta[0] I into HVwork L; -1 or 114 .. 117. */
int holvik_rechol(cholmod_sparse *A, cholmod_sparse *AFT, KVRint *F,
                  KVRint nf, double *beta, HVcom *I);
/* Apply the pending row deletions (RowOp < 0) or additions; 1, or 0 when a
 * downdate failed. */
int holvik_modrow(HVcom *I, KVRint nj, int MarkedForward, int UpdateSolve,
                  int RowOp, double *forward, double *changeRHS, double *dl,
                  KVRint *updatework);
/* Add (ColOp > 0) or delete nchange columns; 1, or 0 when a downdate
 * failed. */
int holvik_modcol(HVcom *I, int MarkedForward, int UpdateSolve, int ColOp,
                  KVRint *Colmark, KVRint *Cp, KVRint *Cnz, double *forward,
                  double *changeRHS, KVRint nchange);
/* Repair the active-first layout of A (location 0, 1 or 2). */
void holvik_updateAnz(HVcom *I, int location);
/* Column k of A_F A_F' + Totsigma e_k over the rows the factor holds, in R. */
void holvik_rowadd_prep(KVRint k, HVcom *I, cholmod_sparse *A, KVRint *ati,
                        double *atx, KVRint nz, cholmod_sparse *R,
                        KVRint ndead, KVRint *dead_rows, cholmod_common *cmm);

/* ---- solves along the active rows (holvik_dasa.cpp) ---- */
/* Forward solve L z = X in place over the active rows jstart,
 * RLinkUp[jstart], ... below botrow; every off-diagonal entry is applied. */
void holvik_lsol(const cholmod_factor *L, double *X, KVRint jstart,
                 KVRint botrow, const KVRint *RLinkUp);
/* The same; within each column the updates stop at the first row >= botrow. */
void holvik_lsol_partial(const cholmod_factor *L, double *X, KVRint jstart,
                         KVRint botrow, const KVRint *RLinkUp);
/* Backward solve D L' X = Xforward over the active rows from iend down to
 * toprow (RLinkDn of the first active row set to -1 by the caller); X and
 * Xforward may be the same array.  Nothing happens when iend is not a row
 * of the factor (the end marker m of an empty active list). */
void holvik_dltsol(const cholmod_factor *L, double *X, const double *Xforward,
                   KVRint iend, KVRint toprow, const KVRint *RLinkDn);
/* The same, the sums taken over entries with row < botrow only. */
void holvik_dltsol_partial(const cholmod_factor *L, double *X,
                           const double *Xforward, KVRint iend, KVRint toprow,
                           const KVRint *RLinkDn, KVRint botrow);
/* Selectors on W->L: partial form when update != 0. */
void holvik_lsolve(const HVwork *W, double *X, const KVRint *RLinkUp,
                   KVRint jstart, KVRint botrow, int update);
void holvik_dltsolve(const HVwork *W, double *X, const double *forward,
                     const KVRint *RLinkDn, KVRint toprow, KVRint iend,
                     int update, KVRint botrow);
/* Forward step of a separator block; *Rstart receives the first active row
 * of the subtree. */
void holvik_lsolve0(const HVwork *W, double *X, const KVRint *RLinkUp,
                    const KVRint *RLinkDn, KVRint *Rstart, KVRint jstart,
                    KVRint toprow, KVRint seprow, KVRint botrow, int update);

/* ---- iterative methods ---- */
int holvik_sparsa(HVcom *I);          /* holvik_sparsa.cpp: 0 or -1         */
void holvik_ssor0(HVcom *I);          /* holvik_ssor0.cpp                   */
void holvik_coor_ascent(HVcom *I);    /* holvik_coor_ascent.cpp             */
int holvik_ssor1(HVcom *I);           /* holvik_ssor1.cpp: -1, -3, -4, 103  */
/* Rank-one update (info > 0) or downdate of a packed dense factor; -8 or
 * -7 (a zero pivot).  w is overwritten.  (holvik_ssor1.cpp) */
int holvik_updown_dense(double *L, double *diag, double *w, int info,
                        KVRint n);
/* Added for the iterative methods: the two operations through which they
 * change the active sets, and the breakpoint line search that SSOR0 and
 * SSOR1 share (holvik_ssor0.cpp).  They keep nf and the pending counts in
 * HVwork current. */
void holvik_free_col(HVcom *I, KVRint j);
/* Record a pending factor change of column j / row i (add: it became free /
 * active), or cancel the opposite one waiting; TRUE when cancelled. */
int holvik_pending_col(HVwork *W, KVRint n, KVRint j, int add);
int holvik_pending_row(HVwork *W, KVRint m, KVRint i, int add);
double holvik_drop_row(HVcom *I, KVRint r, KVRint k, int upper, double sig,
                       double *bmid, int complete);
void holvik_drop_complete(HVcom *I, KVRint r, KVRint k);
double holvik_ssor_search(HVcom *I, const double *dir, double *pA, double fd,
                          double sd, double st0, const KVRint *bound,
                          KVRint nbound, KVRint *Heap, double *key,
                          int deferred, KVRint *npass, KVRint *ndrop,
                          KVRint *ncand);

#ifdef __cplusplus
}
#endif

#endif /* HOLVIK_INTERNAL_H */
