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
    double *y;                /* not used */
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
} TEVRAcom;

/* End a run: fastreturn TRUE selects the fast wrap-up (status, temporaries,
 * message, saved parameters, working storage), FALSE the full one (which
 * also brings the multipliers and the solution back to the caller's order
 * and scale and releases the projection solver's kept state). */
void tevra_wrapup(int status, int fastreturn, TEVRAcom *Com);

/* Save and override the other solvers' parameters of one group; restoring
 * is done by the wrap-up.  Used by the unconstrained route and, later, by
 * the general path. */
void tevra_save_holvik_parms(TEVRAcom *Com);
void tevra_save_lombret_parms(TEVRAcom *Com);
void tevra_save_cg_parms(TEVRAcom *Com);

#endif /* TEVRA_INTERNAL_H */
