/* ========================================================================== */
/* tevra_internal.h: the working record of one run of the active-set solver,  */
/* its companions, the location codes and the routines the sources share.     */
/* ========================================================================== */
#ifndef TEVRA_INTERNAL_H
#define TEVRA_INTERNAL_H

#include "tevra.h"

/* Location codes: a phase returns the code of the next phase, 0 for
 * convergence or a positive status; TEVRAcom.location holds the current. */
#define TEVRA_START        (-10) /* before the first phase (mcnf, mcng)    */
#define TEVRA_GRAD_PROJ     (-5) /* gradient-projection phase              */
#define TEVRA_ACTIVE_GP     (-7) /* active-set gradient projection         */
#define TEVRA_GRAD_PROJ_LP  (-8) /* linear-programming path                */
#define TEVRA_CG            (-9) /* conjugate-gradient phase in the face   */

/* The projection solver's internal problem as it stood after the start
 * projection, so that the phases can restore it after compressing it. */
typedef struct TEVRAcopy_struct {
    KVRint ncol;
    KVRint *Ap;
    KVRint *Ai;
    double *Ax;
    double *b;
    double *bl;
    double *bu;
    KVRint *ineq_row;
    KVRint *col_start;   /* allocated by the run; freed by the wrap-up */
    KVRint *sol_to_blk;
    KVRint *ATp;
    KVRint *ATi;
    double *ATx;
} TEVRAcopy;

/* The caller's values of the other solvers' parameters that a run
 * overrides: n_ knapsack solver, p_ projection solver, c_ minimizer. */
typedef struct TEVRApreserve_struct {
    int n_PrintStatus;
    int n_return_data;
    int n_use_prior_data;
    int n_loExists;
    int n_hiExists;
    int n_d_is_one;
    int n_Aexists;     /* forced TRUE: the row is the polyhedron          */
    int n_d_is_zero;   /* forced FALSE: d_is_one stands for the diagonal  */
    double p_grad_tol;
    int p_PrintStatus;
    int p_return_data;
    int p_use_prior_data;
    int p_loExists;
    int p_hiExists;
    int p_getfactor;
    int p_permute;
    int p_start_guess;
    int p_use_startup;
    int p_LP;
    int p_check_if_y_feas;
    double c_grad_tol;
    double c_QPshift;
    int c_PrintStatus;
    int c_PrintStat;
    int c_PrintParm;
} TEVRApreserve;

/* The state of one run of tevra (a local of the call). */
typedef struct TEVRAcom_struct {
    int LP, QP;               /* class flags of the run */
    int hprod_status;         /* QP products: 1 compressed Hessian, 0 hprod */
    int cg_hprod_status;      /* the same for an unconstrained QP */
    int PROJ;                 /* projection class */
    double QPshift;
    TEVRAdata *tevradata;
    HVdata *hvdataDEBUG;      /* not used */
    HVcom *hvcom;             /* the projection solver's kept state */
    TEVRApreserve userparms;  /* saved parameters of the other solvers */
    int save_use_hvcom, save_getfactor, save_permute; /* not used */
    TEVRAcopy Copy;
    int ScaleRows, Aexists;
    int loExists, hiExists, Bounds, fixed;
    int use_penalty;
    double penalty;
    int use_holvik, use_lombret, use_restoration, use_cg;
    int initial_projection;
    int order_with_colperm, order_with_ifree, need_userx;
    int flagAG;
    KVRint *ifree;
    KVRint *colperm;
    KVRint *order;
    TEVRAparm *tevraparm;
    HVparm *holvikparm;
    CGparm *cgparm;
    LBTparm *lbtparm;
    TEVRAstat *tevrastat;
    HVstat *holvikstat;
    CGstat *cgstat;
    LBTstat *lbtstat;
    TEVRAstats *Stats;
    TEVRAhess Hess;
    KVRint *Hp, *Hi;
    double *Hx;
    void (*hprod)(double *Hd, double *d, KVRint *ifree, KVRint m, KVRint n);
    void (*value)(double *f, double *x, KVRint n);
    void (*grad)(double *g, double *x, KVRint n);
    void (*valgrad)(double *f, double *g, double *x, KVRint n);
    void (*hess)(TEVRAhess *Hess);
    double *work;             /* working arrays that tevra allocated */
    KVRint *iwork;
    KVRint *invperm;
    double *userx, *userg;
    double alpha;
    double maxstep, maxbndstep, maxconstep;
    KVRint maxbndindex, maxconindex;
    double df, dp, Ad2, fp, f_orig;
    double *Axk, *Adk;
    double *cgwork;
    double *cgexpand;
    double gtd, gmax;
    double e, Egp, E1, E;
    int location;
    KVRint nr, nc, nc_temp;
    KVRint *bound_rows, *bound_cols;
    KVRint *row_to_ineq;
    double fmaxmin, f_max, f_min;
    double *fmem;
    double fr;
    int memp;
    double *lambda;
    double *lambda_pen;
    double lambda_scale;
    double bbk, actual_step, cg_bb_est;
    int unitstep;
    int factor_ok;
    double *x, *g;
    double *step_g;
    double *gpen;
    double *d, *xnew, *gnew;
    double fnew, f;
    double *Qd, *gtot;
    double *b, *bl, *bu;
    double *lo, *hi;
    double *copylo, *copyhi;
    double *c, *userc;
    KVRint nsing;
    double *ColScale, *RowScale, *offset;
    double scale_x, scale_l;
    KVRint *si, *sj, *row_sing, *singperm;
    double *singc, *singlo, *singhi, *sx, *sc, *slo, *shi;
    double *y;                /* the point to project over the working
                                 columns (projection class)              */
    KVRint nf, ucol, ncol, nrow, ni;
    KVRint *Ap, *Ai;
    double *Ax;
    int first, nunit_steps, its_in_cycle, its_since_f_min_update, nstagnate;
    double errBest, costBest;
    double grad_tol, GPtol, switchfactor;
    int approxstep;
    double testtol;
    double *lbtxwork;
    KVRint *lbtiwork;
    double *lbt_xold, *lbt_dx;
    double *lbt_a, *lbt_acopy, *lbt_auser;
    double lbt_a2, lbt_a2save, lbt_a2full;
    double lbt_bl, lbt_bu, lbt_blcopy, lbt_bucopy;
    double lbt_lambda;
    int lbt_constraint;
    int holvik_start_guess;   /* not used */
    double *temp_userBl, *temp_userBu;
    KVRint *temp_ifree;
    double *Z;
    KVRint Zncol;
    /* Which groups of the other solvers' parameters this run saved in
     * userparms, so that every exit writes back exactly those. */
    int saved_holvik, saved_lombret, saved_cg;

    /* ---- the caller's problem as the general path reads it ---- */
    int user_loExists, user_hiExists; /* caller-level bound flags          */
    double *user_bl, *user_bu;  /* the caller's sides, or the temporaries  */
    KVRint *user_Ap, *user_Ai;  /* the caller's compressed A, or the row a */
    double *user_Ax;            /*   converted into one compressed row     */
    KVRint *temp_Ap, *temp_Ai;  /* that conversion (freed by the wrap-up)  */
    double *temp_Ax;
    KVRint user_size;           /* stored entries of the caller's A        */
    KVRint size;                /* entries of the working A after presolve */
    int ActiveSetGeneralA;      /* rows, not PROJ/LP, no GradProjOnly, and
                                   bounds: the active-set phases edit A    */

    /* ---- bookkeeping that lets every exit leave the caller's data as it
     * should be ---- */
    int lambda_scaled;          /* lambda holds multipliers of the scaled
                                   rows (divided start guess or a
                                   projection's result): an early exit
                                   multiplies them back by RowScale        */
    int holvik_ran;             /* the projection solver ran in this run,
                                   so its errdual describes this run       */
    KVRint wsize, iwsize;       /* entries of the two working arrays      */
    int row_sides;              /* bl, bu are working copies of the
                                   caller's sides, one per row (else the
                                   caller's, or with ni + 1 entries only
                                   the inequality sides of the phases)     */
    double *yfree;              /* projection class with fixed variables:
                                   y over the kept columns (ncol)          */
    double *xstart;             /* the start point over the kept columns:
                                   the caller's x, or xnew holding its
                                   kept columns when variables were fixed  */

    /* ---- linear program ---- */
    KVRint nrec;                /* singleton records filled so far         */
    int lp_solution;            /* userx holds every caller column of the
                                   solution, which the wrap-up copies into
                                   the caller's x                          */
    int lp_dual_step;           /* the dual step may run (TRUE; FALSE only
                                   in runs that measure its effect)        */
    int lp_unbounded;           /* a removed column without entries goes to
                                   an infinite bound: the program has no
                                   solution, unbounded if it is feasible   */
} TEVRAcom;

/* The entry tevra with the linear-programming path's dual step allowed
 * (lp_dual_step TRUE, as tevra runs it) or not; for the tests that measure
 * the dual step's effect. */
int tevra_run(TEVRAdata *Data, int lp_dual_step);

/* End a run: fastreturn TRUE selects the fast wrap-up (status, temporaries,
 * message, saved parameters, working storage), FALSE the full one (which
 * also brings the multipliers and the solution back to the caller's order
 * and scale and releases the projection solver's kept state). */
void tevra_wrapup(int status, int fastreturn, TEVRAcom *Com);

/* Save the caller's values of one group of the other solvers' parameters;
 * every exit of the run writes them back (tevra_wrapup.cpp). */
void tevra_save_holvik_parms(TEVRAcom *Com);
void tevra_save_lombret_parms(TEVRAcom *Com);
void tevra_save_cg_parms(TEVRAcom *Com);

/* Bring the run's multipliers to the caller's row order and scale: the
 * projection class and the phase loop through RowScale (and rowperm of the
 * kept projection state), the knapsack row from lbt_a and lambda_scale.
 * Shared by the full wrap-up and the projection class (tevra_wrapup.cpp). */
void tevra_user_multipliers(TEVRAcom *Com);

/* ------------------------------------------------------------------------ */
/* General path, in the order it runs.  Each phase has its own source:      */
/*   tevra.cpp           the entry, routing decisions and the driver        */
/*   tevra_presolve.cpp  bound and side checks, fixed variables, row        */
/*                       scaling, the knapsack row (analysis and build)     */
/*   tevra_storage.cpp   overrides of the other solvers' parameters, column */
/*                       maps, the two working arrays, the hand-over        */
/*   tevra_evaluate.cpp  objective and gradient at trial points             */
/*   tevra_project.cpp   projection dispatch and the projection class       */
/*   tevra_start.cpp     start projection, first evaluation, adoption of    */
/*                       the projection solver's problem, the phase loop    */
/*   tevra_gradproj.cpp  the projected step and gradient projection         */
/*   tevra_bb.cpp        Barzilai-Borwein step, nonmonotone reference value */
/*   tevra_error.cpp     the error test between phases                      */
/*   tevra_null.cpp      null-space projection, QR basis of the face        */
/*   tevra_wrapup.cpp    restoring parameters, fast and full wrap-up        */
/*   tevra_activeGP.cpp  active-set gradient projection                     */
/*   tevra_compress.cpp  compression to the face and its restoration        */
/*   tevra_maxstep.cpp   maximum feasible step in the face                  */
/*   tevra_check.cpp     debugging checks of a run's state                  */
/*   tevra_cg.cpp        the conjugate-gradient phase in the face           */
/*   tevra_cg_wrapup.cpp its end and the factor changes                     */
/*   tevra_restoration.cpp  the correction back onto the active rows        */
/*   tevra_expand.cpp    the step expansion past the first bound            */
/*   tevra_lp_presolve.cpp  a linear program's presolve steps               */
/*   tevra_lp.cpp, tevra_lp_check.cpp, tevra_lp_dual.cpp, tevra_lp_end.cpp  */
/*                       the linear-programming path (tevra_lp.h)           */
/* ------------------------------------------------------------------------ */

/* The run's working record over the handle's records: every member empty,
 * the four solvers' records, the statistics bundle's use flags cleared,
 * lambda_scale 1, ucol, location TEVRA_START (tevra.cpp). */
void tevra_com_init(TEVRAcom *Com, TEVRAdata *Data);

/* The general path's routing decisions after the entry's (absent sides,
 * linear rows, projector, bound flags, row scaling) and the saving of the
 * projector's parameters.  Returns 0, 10 or 24 (tevra.cpp). */
int tevra_general_setup(TEVRAcom *Com);

/* Presolve analysis (before the working storage): bound check and fixed
 * variables into the column list temp_ifree (for a linear program also its
 * columns with at most one entry), the row check, finite matrix entries,
 * the report.  Sets ncol, fixed, loExists, hiExists, Bounds, ni, nsing,
 * size, and lp_unbounded.  Returns 0, 3 (lo/hi; for a linear program also
 * a bound that is not a number), 4 (sides), 5 (an entry of A that is not a
 * finite number) or 10; TEVRAstat lobad, hibad, ibad describe 3, 4, 5. */
int tevra_presolve_analyze(TEVRAcom *Com);

/* Presolve build (after the working storage): compressed bounds and point
 * to project, sides with the fixed columns moved into them, the working
 * matrix, the power-of-two row scales, the knapsack row, and the steps of a
 * linear program (tevra_lp_presolve.cpp).  The caller's arrays are read,
 * never written, except lambda (divided by RowScale when use_lambda outside
 * a linear program; lambda_scaled then tells the wrap-up).  Returns 0, or
 * for a linear program 5 or 10. */
int tevra_presolve_build(TEVRAcom *Com);

/* ---- presolve steps of a linear program (tevra_lp_presolve.cpp) ---- */

/* Kind of caller column j: 2 with two or more stored entries (kept), 1
 * with one nonzero entry (a singleton), 0 without entries or with a single
 * stored zero (an empty column).  *stored receives its stored entries. */
int tevra_lp_column_kind(const TEVRAcom *Com, KVRint j, KVRint *stored);

/* TRUE when a removed column without entries takes an infinite value (its
 * cost drives it to a bound that does not exist). */
int tevra_lp_unbounded_column(const TEVRAcom *Com);

/* Value of a removed column (code as in the column list: ~j fixed, j a
 * one-entry or empty column): lo_j for a fixed one, 0 for a one-entry
 * column, which gets its singleton record, the cost's best bound (or 0)
 * for an empty one. */
double tevra_lp_removed_value(TEVRAcom *Com, KVRint code);

/* Every strict inequality row becomes an equality with a slack singleton
 * record (bounds its sides, coefficient -1, cost 0) and bl = 0. */
void tevra_lp_slack_records(TEVRAcom *Com);

/* Column offsets and scales, row-scaled entries, singleton groups handed
 * to the projection solver, normb/normc and scale_x/scale_l.  Returns 0, 5
 * (a shifted side is infinite) or 10. */
int tevra_lp_scale(TEVRAcom *Com);

/* The linear-programming path (tevra_lp.cpp): the proximal-point
 * iteration through warm-started projections, the dual steps and the end
 * processing.  Sets TEVRAstat nproject, gpit and the record's E and f.
 * Returns 0, 6 (pass limit), 2 (infeasible), 14 (a value that is not a
 * number), 29, 30, 112, or a projection solver's status. */
int tevra_gradprojLP(TEVRAcom *Com);

/* newAx[k] = oldAx[k] and newAi[k] = oldAi[k] (unless the same array) for
 * k < n, raising RowScale[oldAi[k]] to |oldAx[k]| (NaN never raises it). */
void tevra_scalecopy(double *RowScale, KVRint n, double *newAx,
                     const double *oldAx, KVRint *newAi, const KVRint *oldAi);

/* The power of two 2^-e with sqrt(m) = f 2^e, f in [0.5, 1); 1 for m = 0.
 * m must be finite and nonnegative. */
double tevra_pow2_scale(double m);

/* Overrides of the other solvers' parameters after the analysis (saved
 * before by the entry).  Returns 0 or 13 (no CHOLMOD where it is needed). */
int tevra_override_parms(TEVRAcom *Com);

/* Column maps order_with_ifree, order_with_colperm, need_userx and the flag
 * ActiveSetGeneralA. */
void tevra_column_maps(TEVRAcom *Com);

/* Carve the double and int working arrays of every class (the caller's
 * xWork/iWork when given, else one allocation each recorded in work/iwork)
 * and point the bounds, sides and matrix at the working copies or the
 * caller's arrays.  Returns 0 or 10. */
int tevra_layout(TEVRAcom *Com);

/* Working record settings and the hand-over of the problem to HVdata. */
void tevra_record_settings(TEVRAcom *Com);
void tevra_handover(TEVRAcom *Com);

/* Settings of the start projection (order, initial_projection, the
 * projection solver's keep/reuse switches for the phase loop). */
void tevra_start_settings(TEVRAcom *Com);

/* ---- evaluation (tevra_evaluate.cpp) ---- */

/* Value and/or gradient at x + alpha d ("f", "fg" or "g"), backing off
 * towards alpha_good while the value is not finite.  Returns -1 when done,
 * 15 when no finite value was found in ninf_tries tries. */
int tevra_evaluate(double alpha_good, double *Alpha, TEVRAcom *Com,
                   const char *what);

/* Value and gradient at the point x of n free variables into f and g,
 * incrementally for a quadratic (from xold, gold, fold); at TEVRA_CG x is
 * the step. */
void tevra_evaluate_x(double *x, double *xold, double *gold, double fold,
                      KVRint n, KVRint *order, TEVRAcom *Com);

/* Hd (m entries) = H d for H in compressed columns; d[j] belongs to column
 * ifree[j] (column j without ifree); columns with d_j = 0 are skipped. */
void tevra_builtin_hprod(double *Hd, const double *d, const KVRint *ifree,
                         KVRint m, KVRint n, const KVRint *Hp,
                         const KVRint *Hi, const double *Hx);

/* Hd (ucol entries) = (H + QPshift I) v for v over n free variables, v_j
 * belonging to user column order[j] (j without an order): the compressed
 * Hessian (hprod_status) or the caller's product. */
void tevra_hess_times(TEVRAcom *Com, double *Hd, double *v, KVRint *order,
                      KVRint n);

/* x[ifree[j]] = y[j] (scatter) and x[j] = y[ifree[j]] (gather), j < n;
 * the gather without ifree (nullptr) copies y into x. */
void tevra_convert_to_user(double *x, const double *y, const KVRint *ifree,
                           KVRint n);
void tevra_convert_to_holvik(double *x, const double *y, const KVRint *ifree,
                             KVRint n);

/* x_j = (c y_j) x_j; for c exactly 1, x_j = y_j x_j. */
void tevra_hadamard(double *x, const double *y, double c, KVRint n);

/* v equals itself and lies in [-DBL_MAX, DBL_MAX]. */
int tevra_finite(double v);

/* max_j |x_j| that lets a NaN through (the result is NaN when any x_j is
 * NaN), so that an error test on it never passes by accident; 0 for n <= 0.
 * The utility kvr_sup_normx skips NaN. */
double tevra_sup_norm(const double *x, KVRint n);

/* ---- projections (tevra_project.cpp) ---- */

/* x = projection of y (nf entries) onto the current feasible set: by the
 * knapsack solver (one row), a clamp (bounds only) or the projection
 * solver.  Returns -1 when done, 2 (infeasible), 29, 30 or a status of the
 * solver that projected. */
int tevra_project(double *x, double *y, TEVRAcom *Com);

/* The same onto the unshifted polyhedron: the projection solver's problem
 * points at the working record's unshifted bounds and sides for the call,
 * and is left as it was found. */
int tevra_project2(double *x, double *y, TEVRAcom *Com);

/* The projection class after the start settings: one projection of y, the
 * solution and multipliers in the caller's columns, order and units, the
 * fast wrap-up.  Returns the run's status. */
int tevra_projection_class(TEVRAcom *Com);

/* Relative violation of the caller's rows at the point x in user columns:
 * the largest excess of a row value over its sides divided by the largest
 * sum_j |a_ij x_j| (1 when that is 0); NaN when a row value is NaN.  w is
 * scratch of nrow doubles for the caller's compressed columns. */
double tevra_row_violation(const TEVRAcom *Com, const double *x, double *w);

/* ---- start of the phase loop (tevra_start.cpp) ---- */

/* Start projection and first evaluation: d = P(xstart) (the projection
 * solver builds and keeps its state), the knapsack row's state, f and g at
 * d (the gradient gathered into g over the working columns, and for a
 * quadratic into gtot over the user columns).  Rows that no remaining
 * column enters are checked at the fixed values and then dropped.
 * Returns -1 when done, 2 (rows violated or an infeasible polyhedron), 14
 * (f at d not finite), 29, 30 or the status of the solver that projected;
 * every status but -1 ends the run through the fast wrap-up, with x as the
 * caller gave it. */
int tevra_start_projection(TEVRAcom *Com);

/* Adoption of the projection solver's internal problem as the working
 * problem (after tevra_start_projection).  With the projection solver:
 * x, g and lambda in its internal column and row order (with CHOLMOD),
 * Ap, Ai, Ax its arrays, b, bl, bu (by inequality number), lo, hi copied
 * from it, its switches set for hot starts from the kept factor; with
 * GradProjOnly FALSE also TEVRAcopy (with its own col_start), copylo,
 * copyhi, row_to_ineq and invperm.  colperm becomes the user column of
 * every working column in the order of x.  Otherwise x = d.  The column
 * list of the presolve is freed; testtol = grad_tol.
 * Returns -1, or 10 when col_start cannot be allocated (nothing of the run
 * has been changed then; the fast wrap-up ends it). */
int tevra_adopt(TEVRAcom *Com);

/* The phase loop: gradient projection first (the conjugate-gradient phase
 * when there are neither bounds nor rows and GradProjOnly is FALSE), then
 * whatever phase each phase names, until one returns a status >= 0, which
 * the loop returns (the caller ends the run with the full wrap-up). */
int tevra_phase_loop(TEVRAcom *Com);

/* ---- gradient projection (tevra_gradproj.cpp) ---- */

/* The projected step d = P(x - s g) - x over the free variables, xnew =
 * x + d (but through the projection solver, which leaves xnew alone),
 * gtd = g'd, gmax (when tracked) and the error estimates Egp, e, testtol.
 * Returns -1, or the status of the projection (above 1). */
int tevra_gradproj_step(double s, TEVRAcom *Com);

/* State of the line searches of the two gradient-projection phases (the
 * searches themselves in tevra_gradproj.cpp). */
struct TEVRAsearch {
    double fR = 0.0;    /* reference value of the next search              */
    double gtd = 0.0;   /* g'd less the multiplier term muAd                */
    double muAd = 0.0;  /* lambda'A d / actual_step when positive, else 0   */
    double alpha = 1.0; /* the step of the search                           */
    int na = 0;         /* tries of the last search                         */
    const KVRint *order = nullptr; /* user column of each variable, or none */
    KVRint n = 0;       /* variables searched over: ncol in gradient
                           projection, nf in the active-set phase           */
    int face = 0;       /* 1 in the active-set gradient projection: the
                           quadratic's unit-step test takes the unreduced
                           slope, the Armijo trace leaves out the step      */
};

/* The multiplier term of the searches over S.n variables: lambda'A d /
 * actual_step (projection solver) or lbt_lambda a'd / actual_step
 * (knapsack row); a positive term reduces the slope S.gtd = gtd - muAd. */
void tevra_multiplier_term(TEVRAcom *Com, TEVRAsearch &S);

/* The nonmonotone search along d from x over S.n variables (x, d, xnew,
 * gnew; S.order maps them to the user columns), from the unit step: the
 * quadratic's exact step, the approximate Armijo search on value and slope
 * (approxstep), or the ordinary Armijo search on values.  Leaves xnew,
 * fnew, gnew (and gtot for a quadratic), S.alpha and S.na (maxsteps when
 * no try was accepted), and may switch approxstep.  Returns -1, or 15
 * when no finite value was found. */
int tevra_line_search(TEVRAcom *Com, TEVRAsearch &S);

/* gmax, the largest |g_j|, is kept when it is printed (PrintLevel) or
 * scales the error (scale_error_by_gmax). */
bool tevra_tracks_gmax(const TEVRAparm *Parm);

/* The gradient-projection phase.  Returns 0 (converged, E set), -7 (hand
 * over to the active-set gradient projection), or 1 (stagnation), 6
 * (gpmaxit), 8 (maxsteps), 15 (no finite value), 28 (max_bad_dir), 2, 29,
 * 30 or another solver's status from a projection. */
int tevra_grad_proj(TEVRAcom *Com);

/* ---- Barzilai-Borwein step and reference value (tevra_bb.cpp) ---- */

/* Update bbk and its cycle counter after a step (or at a phase entry).
 * Returns -1, or 0 when the gradient is zero (E = 0, multipliers 0). */
int tevra_update_bb(TEVRAcom *Com);

/* Update the nonmonotone reference value fr and its memory after a step
 * (or restart them at a phase entry).  Returns fr when a new BB cycle has
 * just begun, else the current value f. */
double tevra_update_reference(TEVRAcom *Com);

/* Entries of the memory fmem of recent values: M, at least 1 (the current
 * value itself). */
int tevra_memory_size(const TEVRAparm *Parm);

/* ---- error estimates (tevra_error.cpp) ---- */

/* Combine the local error e, the global estimate Egp and the multipliers
 * of wrong sign into E1 and E, and set testtol.  Returns 0 (converged, E
 * set), -7 (gradient projection hands over to the active-set gradient
 * projection), -5 (an active-set phase goes back to gradient projection)
 * or -1 (continue).  A NaN error never converges. */
int tevra_check_error(TEVRAcom *Com);

/* The switching tolerance of the error E: testtol = max(switchfactor E,
 * grad_tol), grad_tol for a NaN E. */
void tevra_set_testtol(TEVRAcom *Com, double E);

/* ---- null-space projection (tevra_null.cpp) ---- */

/* Project g (+ gpen in the conjugate-gradient phase with the penalty
 * term) onto the null space of the active rows over the free variables
 * (into gproj when given), leaving the local error in e (with LocalError
 * 1) and multiplier estimates in lambda (or lbt_lambda). */
void tevra_null_project(double *gproj, double *g, double *gpen,
                        int LocalError, TEVRAcom *Com);

/* max (a, b) that lets a NaN of either through, so that an error measure
 * never hides one. */
inline double tevra_max_nan(double a, double b)
{
    return (b > a || b != b) ? b : a;
}

/* ---- the face of the active constraints ---- */

/* One compression to the face (tevra_compress.cpp): variables at a bound
 * leave, active inequalities become equalities, in the working record and
 * in place in the projection solver's kept problem.  use_nc (bounds only):
 * 0 at the entry of the active-set gradient projection, 1 after one of its
 * steps.  Returns -3 when the problem changed, -4 when nothing was
 * removed. */
int tevra_compress_prob(int use_nc, TEVRAcom *Com);

/* The active-set gradient projection (tevra_activeGP.cpp): projected
 * steps in the face of the active constraints, compressed after each step.
 * Returns 0 (converged), -5 (back to gradient projection), -9 (on to the
 * conjugate-gradient phase), 7 (agpmaxit), 9 (maxsteps), 15 (no finite
 * value) or a projection's status other than 2. */
int tevra_activeGP(TEVRAcom *Com);

/* Remove the columns that the projection solver holds exactly at a bound
 * (no path calls it).  Returns -3, -4 or -13. */
int tevra_bound_compress(TEVRAcom *Com);

/* The projection solver's problem keeps ncol columns, old column c being
 * new column colmap[c] (-1 removed; the columns moved already): the
 * column counts of the problem and its matrix headers, the matrix by rows
 * renumbered without the removed entries (tevra_compress.cpp). */
void tevra_renumber_columns(HVcom *I, KVRint ncol, const KVRint *colmap);

/* Free variable j moves down to position k < j: x, g, the bounds that
 * exist, ifree (when there is one) and, when a is given, its coefficient
 * a[j] of the knapsack row (tevra_compress.cpp). */
void tevra_move_free(TEVRAcom *Com, KVRint k, KVRint j, double *a = nullptr);

/* |a|^2 of the knapsack row over the free variables, after removals took
 * their a_j^2 off lbt_a2: lbt_a2 and lbt_a2save computed afresh when always
 * is TRUE or lbt_a2 fell to 1% of lbt_a2save or below (tevra_compress.cpp). */
void tevra_knapsack_a2(TEVRAcom *Com, bool always);

/* The value v of a column leaving the projection solver's problem moves
 * into the sides of its rows (entries p0 .. p1-1 of the matrix by columns):
 * b of an equality row, bl and bu of an inequality lose a_ij v. */
void tevra_column_to_sides(TEVRAcom *Com, KVRint p0, KVRint p1, double v);

/* Undo every compression (gradient projection entered from an active-set
 * phase): the uncompressed problem, point and gradient; nf = ncol,
 * nc = nr = 0. */
void tevra_restore_problem(TEVRAcom *Com);

/* r = (L D L')^-1 r over the active rows of the projection solver's kept
 * factor (tevra_null.cpp). */
void tevra_active_solve(TEVRAcom *Com, double *r);

/* Pivoted Householder QR of the dense nf x ncol matrix A: the orthonormal
 * basis of the vectors orthogonal to its columns at Z.  Returns its
 * dimension. */
KVRint tevra_null(TEVRAcom *Com, double *A, KVRint ncol);

/* The dense null-space basis of the active rows for the conjugate-gradient
 * phase, built in the workspace A (nf * nrow doubles, then the basis
 * region); sets Z and Zncol and returns Zncol. */
KVRint tevra_qr_basis(TEVRAcom *Com, double *A);

/* The maximum feasible step along CGcom d from CGcom x, the blocking bound
 * and row, Adk, and with the penalty Ad2 and AAd (tevra_maxstep.cpp). */
double tevra_cg_maxstep(TEVRAcom *Com, CGcom *cg);

/* (row i of the projection solver's kept matrix by rows) v. */
double tevra_row_dot(const HVcom *I, KVRint i, const double *v);

/* Ratio test of inequality k moving by s per unit step from Axk between
 * bl and bu: a ratio below *step replaces it and sets *index (+k upper,
 * -k lower side); s = 0 never blocks (tevra_maxstep.cpp). */
void tevra_row_ratio(double s, double Axk, double bl, double bu, KVRint k,
                     double *step, KVRint *index);

/* Axk = the inactive inequality rows at x; Axk += alpha Adk. */
void tevra_rows_at(TEVRAcom *Com, const double *x);
void tevra_advance_rows(TEVRAcom *Com, double alpha);

/* ---- the conjugate-gradient phase in the face ---- */

/* One conjugate-gradient phase (tevra_cg.cpp): zembrol's iteration and
 * line search with this solver's hooks.  Returns 0, TEVRA_GRAD_PROJ,
 * TEVRA_ACTIVE_GP, TEVRA_CG, 15 or a status of the minimizer (200, 201,
 * 202, 204, 206, 208, 210, 211, 216). */
int tevra_zembrol(CGdata *cgdata, TEVRAcom *Com);

/* The phase's evaluation at x + alpha d (value into CGcom f, slope into
 * CGcom df for a general objective): -8 done, 211 no finite value. */
int tevra_cg_evaluate(double alpha_good, double *Alpha, const char *what,
                      TEVRAcom *Com, CGcom *cg);

/* The minimizer's line search and bracket contraction with the phase's
 * evaluation; both also return -9 at the maximum feasible step. */
int tevra_cg_line(int repeat, TEVRAcom *Com, CGcom *cg);
int tevra_cg_contract(double *A, double *fA, double *dA, double *B,
                      double *fB, double *dB, TEVRAcom *Com, CGcom *cg);

/* End of a phase (tevra_cg_wrapup.cpp): statistics, the value without the
 * penalty, and for status -9 the blocking constraint made active in the
 * working problem and the kept factor.  Returns status, or for -9
 * TEVRA_ACTIVE_GP or TEVRA_CG. */
int tevra_cg_wrapup(int status, TEVRAcom *Com, CGcom *cg);

/* Restoration of the phase's accepted point CGcom xnew onto the active
 * rows, cut at the first bound or inactive row (tevra_restoration.cpp).
 * Returns TEVRA_CG when cut, else -1. */
int tevra_restoration(TEVRAcom *Com, CGcom *cg);

/* Expansion of a step to the first bound past it, without linear rows
 * (tevra_expand.cpp): quadratic and general objective. */
void tevra_cgexpandQP(double *x, double *d, KVRint n, double maxstep,
                      double Dfold, TEVRAcom *Com);
int tevra_cgexpand(double *x, double *d, KVRint n, double maxstep,
                   double fold, TEVRAcom *Com, CGcom *cg);

/* ---- debugging checks (tevra_check.cpp; no path calls them) ---- */
void check_zero(const double *x, KVRint n, long l);
void tevra_checkA(TEVRAcom *Com);
void tevra_check_feas(TEVRAcom *Com);

#endif /* TEVRA_INTERNAL_H */
