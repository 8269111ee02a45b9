/* ========================================================================== */
/* tevra_cg.cpp: the conjugate-gradient phase in the face of the active       */
/* constraints: the minimizer's own iteration and line search instantiated    */
/* with this solver's hooks, and the set-up of a phase.                       */
/* ========================================================================== */
/*
 * The phase minimizes the objective over the free variables of the
 * compressed problem while the active rows keep their values.  It is the
 * iteration of zembrol (cg_iterate.hpp, cg_lmem.hpp) with the policy
 * CGhooks below: every gradient the direction updates use is projected
 * onto the null space of the active rows (gproj = P g, gnewproj = P gnew)
 * and every direction they form (D) is projected before it is searched
 * along (d = P D); the line search never steps past the maximum feasible
 * step, and a step that reaches it ends the phase, whose wrap-up makes the
 * blocking constraint active.  Objective values come from the active-set
 * solver's evaluation (user columns, Hessian products of a quadratic, the
 * penalty term), and the stopping test is its error test between phases.
 *
 * Optional penalty term (use_penalty, rows only): the phase minimizes
 *     f(x) + fp(x),  fp(x) = sum_i t_i (lambda_i + penalty t_i / 2),
 *     t_i = b_i - (row i) x over the active rows,
 * with lambda the multiplier estimates at the start of the phase; its value
 * fp, gradient gpen = -sum_i (lambda_i + penalty t_i) (row i)', slope
 * dp = gpen'd and curvature Ad2 = penalty |A_F d|^2 are kept along the
 * steps.  For a quadratic f itself excludes the term, which enters only
 * the step length.
 */

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"
#include "cg_iterate.hpp"

namespace {

using namespace zembrol_internal;

const double INF = std::numeric_limits<double>::infinity();

/* The penalty term's value fp and gradient gpen at x (nf entries) for the
 * multipliers lambda_pen. */
void penalty_at(TEVRAcom *Com, const double *x)
{
    const KVRint nf = Com->nf;
    const double pen = Com->penalty, c = 0.5 * pen;
    double *gpen = Com->gpen, fp = 0.0;
    kvr_initx(gpen, 0.0, nf);
    if (Com->use_holvik) {
        const HVwork *W = Com->hvcom->Work;
        const KVRint m = Com->hvcom->Prob->nrow;
        const double *lp = Com->lambda_pen;
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
            const double t = Com->b[i] - tevra_row_dot(Com->hvcom, i, x);
            fp += t * (lp[i] + c * t);
            const double s = -(lp[i] + pen * t);
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) gpen[W->ATi[p]] += s * W->ATx[p];
        }
    } else {
        const double L = Com->lambda_pen[0];
        const double t = Com->lbt_bl - kvr_dot(Com->lbt_a, x, nf);
        fp = t * (L + c * t);
        kvr_scale(gpen, Com->lbt_a, -(L + pen * t), nf);
    }
    Com->fp = fp;
}

/* Multiplier estimates of the penalty term from the gradient g at the
 * start of the phase: lambda_pen = (A_F A_F')^-1 A_F g, or a'g/|a|^2 for
 * the knapsack row. */
void penalty_multipliers(TEVRAcom *Com, const double *g)
{
    if (Com->use_holvik) {
        const HVprob *Prob = Com->hvcom->Prob;
        const KVRint m = Prob->nrow, n = Prob->ncol;
        double *lp = Com->lambda_pen;
        kvr_initx(lp, 0.0, m);
        for (KVRint j = 0; j < n; j++) {
            const double gj = g[j];
            if (gj == 0.0) continue;
            for (KVRint p = Prob->Ap[j]; p < Prob->Ap[j] + Prob->Anz[j]; p++)
                lp[Prob->Ai[p]] += Prob->Ax[p] * gj;
        }
        tevra_active_solve(Com, lp);
    } else {
        Com->lambda_pen[0] = kvr_dot(Com->lbt_a, g, Com->nf) / Com->lbt_a2;
    }
}

/* The multipliers of the gradient g itself, for the error test: the
 * projections of the phase leave those of g + gpen (with the penalty) or
 * none (the dense basis), so the face's repeated solve runs once more on
 * g alone.  e is not changed. */
void gradient_multipliers(TEVRAcom *Com, double *g)
{
    const int location = Com->location;
    Com->location = TEVRA_ACTIVE_GP; /* the same face, without QR or penalty */
    tevra_null_project(nullptr, g, nullptr, 0, Com);
    Com->location = location;
}

/* ------------------------------------------------------------------------ */
/* The hooks policy of the phase (the interface is described in             */
/* cg_iterate.hpp).                                                           */
/* ------------------------------------------------------------------------ */
struct CGhooks {
    static constexpr bool plain = false;
    TEVRAcom *Com;
    bool rows = false;     /* linear rows: projected gradients and directions  */
    bool penalty = false;  /* the penalty term is on in this phase             */
    bool restored = false; /* the restoration has set the penalty and row
                              values at the accepted point of this iteration */
    double fraw_x = 0.0;   /* objective without the penalty term at CGcom x  */

    explicit CGhooks(TEVRAcom *C) : Com(C) {}

    int evaluate(double alpha_good, double *Alpha, const char *what, CGcom *com)
    {
        return tevra_cg_evaluate(alpha_good, Alpha, what, Com, com);
    }

    /* Maximum feasible step along d (0: the phase ends at once); the local
     * error for the progress line; the penalty's slope joins dphi0. */
    int begin_iter(CGcom *com, CGrun *run)
    {
        restored = false;
        if (tevra_cg_maxstep(Com, com) == 0.0) return TEVRA_CG;
        run->gnorm = Com->e;
        if (!com->QuadCost) run->dphi0 += Com->dp;
        return CG_GO_ON;
    }

    /* The exact step of a quadratic along d, cut at the maximum step. */
    int quad_step(CGcom *com, CGrun *run)
    {
        const int PrintLevel = com->Parm->PrintLevel;
        const KVRint n = com->n;
        const KVRint *order = Com->order;
        const double maxstep = com->maxstep, dphi0 = run->dphi0;
        com->f0 = run->f;
        double minus1 = -1.0;
        if (tevra_evaluate(0.0, &minus1, Com, "fg") != -1) return TEVRA_NO_FINITE_VALUE;
        double dQd = 0.0;
        for (KVRint j = 0; j < n; j++)
            dQd += com->d[j] * Com->Qd[(order != nullptr) ? order[j] : j];
        const double den = Com->Ad2 + dQd;
        if (!tevra_finite(den)) return TEVRA_NO_FINITE_VALUE;
        double alpha;
        if (den <= 0.0) {
            if (PrintLevel > 1) std::printf("dQd = %e <= 0, take maxstep\n", dQd);
            if (!(maxstep <= DBL_MAX)) return ZEMBROL_UNBOUNDED_QP;
            alpha = maxstep;
        } else {
            alpha = -(Com->dp + dphi0) / den;
        }
        if (PrintLevel != 0) std::printf("cg QP stepsize: %e maxstep: %e\n", alpha, maxstep);

        if (alpha >= maxstep) {
            /* The step reaches the boundary: value and gradient follow from
             * d'Qd without a new evaluation. */
            if (PrintLevel != 0) std::printf("cg hits boundary in QuadCost\n");
            const double Df = maxstep * (dphi0 + 0.5 * maxstep * dQd);
            if (rows) {
                kvr_daxpy(com->x, com->d, maxstep, n);
                Com->f = run->f + Df;
                kvr_daxpy(Com->gtot, Com->Qd, maxstep, Com->ucol);
            } else {
                Com->f = run->f;
                tevra_cgexpandQP(com->x, com->d, n, maxstep, Df, Com);
            }
            gather(com->g);
            com->f = Com->f;
            return TEVRA_CG;
        }

        kvr_step(com->xnew, com->x, com->d, alpha, n);
        if (PrintLevel != 0) std::printf("sup-norm of x: %e\n", tevra_sup_norm(com->xnew, n));
        Com->f = com->f = run->f + alpha * (dphi0 + 0.5 * alpha * dQd);
        kvr_daxpy(Com->gtot, Com->Qd, alpha, Com->ucol);
        gather(com->gnew);
        com->df = 0.0;
        run->dphi0 = dphi0 + Com->dp;
        com->QuadOK = TRUE;
        com->alpha = alpha;
        if (Com->use_restoration && rows && restore(com) == TEVRA_CG) return TEVRA_CG;
        return CG_ACCEPTED;
    }

    /* After the line search: a step to the boundary ends the phase at the
     * point reached (without rows, expanded further); an accepted step is
     * restored onto the active rows when asked. */
    int after_line(int status, CGcom *com, CGrun *)
    {
        if (status == CG_AT_MAXSTEP) {
            if (com->Parm->PrintLevel > 0) std::printf("cg hits boundary in line search\n");
            if (rows) {
                kvr_copyx(com->x, com->xnew, com->n);
                kvr_copyx(com->g, com->gnew, com->n);
            } else {
                const int flag =
                    tevra_cgexpand(com->x, com->d, com->n, com->maxstep, com->f, Com, com);
                if (flag != -1) status = flag;
            }
            return status;
        }
        if (status == CG_ACCEPTED && Com->use_restoration && rows &&
            restore(com) == TEVRA_CG)
            return TEVRA_CG;
        return status;
    }

    /* The penalty term and the inactive rows follow the accepted step. */
    void after_step(CGcom *com, CGrun *run)
    {
        const double alpha = run->alpha;
        if (!restored) {
            if (penalty) {
                kvr_daxpy(Com->gpen, com->AAd, alpha * Com->penalty, com->n);
                Com->fp += alpha * (Com->dp + 0.5 * alpha * Com->Ad2);
            }
            tevra_advance_rows(Com, alpha);
        }
        fraw_x = (penalty && !Com->QP) ? Com->f_orig : Com->f;
    }

    /* The projected gradient at the new point and its local error. */
    void project_gradient(CGcom *com, CGrun *run)
    {
        double *to = run->restart ? run->gproj : run->gnewproj;
        if (rows) {
            tevra_null_project(to, com->gnew, penalty ? Com->gpen : nullptr, 1, Com);
        } else {
            tevra_null_project(nullptr, com->gnew, nullptr, 1, Com);
            if (to != com->gnew) kvr_copyx(to, com->gnew, com->n);
        }
        run->gnorm = Com->e;
    }

    /* The error test between phases once the local error is at testtol. */
    int converged(CGcom *com, CGrun *)
    {
        if (com->Parm->PrintLevel > 1)
            std::printf("Local error: %e testtol: %e Global error Egp: %e E1: %e\n", Com->e,
                        Com->testtol, Com->Egp, Com->E1);
        if (!(Com->e <= Com->testtol)) return CG_GO_ON;
        if (rows && (penalty || Com->tevraparm->use_QR)) gradient_multipliers(Com, com->gnew);
        const int status = tevra_check_error(Com);
        if (status == 0 || status == TEVRA_GRAD_PROJ) {
            kvr_copyx(com->x, com->xnew, com->n);
            kvr_copyx(com->g, com->gnew, com->n);
            return status;
        }
        com->Stat->tol = Com->testtol;
        return CG_GO_ON;
    }

    /* A restart of a quadratic: value, gradient and gtot at x afresh. */
    void quad_refresh(CGcom *com, CGrun *run)
    {
        refresh_quadratic(com);
        run->f = com->f;
        if (rows)
            tevra_null_project(run->gproj, com->g, penalty ? Com->gpen : nullptr, 1, Com);
        else
            tevra_null_project(nullptr, com->g, nullptr, 1, Com);
    }

    /* d = P D, and the step estimate handed back to gradient projection. */
    void project_direction(CGcom *com, CGrun *run, int kind, double dnorm2_old)
    {
        if (rows) tevra_null_project(com->d, run->D, nullptr, 0, Com);
        Com->cg_bb_est = cg_step_estimate(run, kind, dnorm2_old);
    }

    /* Not a descent direction of the phase's objective: back to gradient
     * projection at once, without the wrap-up. */
    int descent(CGcom *com, CGrun *run)
    {
        double t = 0.0;
        if (penalty) {
            Com->dp = kvr_dot(Com->gpen, com->d, com->n);
            t = Com->dp;
        }
        run->gnorm = Com->e;
        if (t + run->dphi0 < 0.0) return CG_GO_ON;
        if (com->Parm->PrintLevel > 0) std::printf("REstart CG due to bad search direction\n");
        /* gradient projection goes on from x with the objective's value */
        if (penalty && !Com->QP) Com->f = Com->f_orig;
        return TEVRA_GRAD_PROJ;
    }

    int wrapup(int status, CGcom *com, CGrun *)
    {
        /* The record's f is the value at the point the phase returns; after
         * a failed search that is the last iterate, not the last trial. */
        Com->f = com->f;
        if (status > 0 && status != ZEMBROL_ITERATIONS && status != ZEMBROL_NSLOW)
            Com->f_orig = fraw_x;
        return tevra_cg_wrapup(status, Com, com);
    }

    /* g (nf entries) = gtot gathered through the order, or copied. */
    void gather(double *g) { tevra_convert_to_holvik(g, Com->gtot, Com->order, Com->nf); }

    /* The quadratic's value and gradient at CGcom x from scratch (the
     * full point is x scattered over the user columns). */
    void refresh_quadratic(CGcom *com)
    {
        const KVRint nf = com->n, ucol = Com->ucol;
        double zero = 0.0;
        if (Com->need_userx) {
            tevra_convert_to_user(Com->userx, com->x, Com->order, nf);
            tevra_evaluate(0.0, &zero, Com, "fg");
            kvr_copyx(Com->gtot, Com->userg, ucol);
        } else {
            tevra_evaluate(0.0, &zero, Com, "fg");
            kvr_copyx(Com->gtot, Com->g, ucol);
        }
        gather(com->g);
        com->f = Com->f;
    }

    /* Restoration of the accepted point xnew; the penalty term, the
     * inactive rows, the value and the slope follow it.  Returns -9 when
     * the correction was cut (x, g then hold the corrected point), else
     * -1. */
    int restore(CGcom *com)
    {
        /* the restoration starts from the value without the penalty */
        if (penalty && !Com->QP) Com->f = Com->f_orig;
        const int r = tevra_restoration(Com, com);
        restored = true;
        const KVRint n = com->n;
        tevra_rows_at(Com, com->xnew);
        double df = kvr_dot(com->gnew, com->d, n);
        if (penalty) {
            penalty_at(Com, com->xnew);
            df += kvr_dot(Com->gpen, com->d, n);
            if (!Com->QP) {
                Com->f_orig = Com->f;
                Com->f += Com->fp;
            }
        }
        com->f = Com->f;
        com->df = df;
        if (r == TEVRA_CG) {
            kvr_copyx(com->x, com->xnew, n);
            kvr_copyx(com->g, com->gnew, n);
        }
        return r;
    }
};

} // namespace

/* ======================================================================== */
/* Evaluation, line search and contraction of the phase                     */
/* ======================================================================== */

/* The evaluation hook: tevra_evaluate at x + alpha d, with what the line
 * search reads copied into its record: for a general objective the value
 * into CGcom f ("f", "fg") and the slope into CGcom df ("g", "fg"); a
 * quadratic's products stay in TEVRAcom.  Returns -8 when done, 211 when
 * no finite value was found. */
int tevra_cg_evaluate(double alpha_good, double *Alpha, const char *what, TEVRAcom *Com,
                      CGcom *cg)
{
    const int status = tevra_evaluate(alpha_good, Alpha, Com, what);
    if (!Com->QP) {
        const bool both = std::strcmp(what, "fg") == 0;
        const bool value = both || std::strcmp(what, "f") == 0;
        if (value) cg->f = Com->f;
        if (both || !value) cg->df = Com->df;
    }
    return (status == -1) ? CG_EVAL_DONE : ZEMBROL_NO_FINITE;
}

/* The minimizer's line search from CGcom x along d with this solver's
 * evaluation (repeat 0: first trial CGcom alpha; 1: the approximate-Wolfe
 * retry).  Returns -2 (accepted), -9 (the step reached CGcom maxstep), 211,
 * or a failure status of the line search (201, 202, 204, 210). */
int tevra_cg_line(int repeat, TEVRAcom *Com, CGcom *cg)
{
    CGhooks hooks(Com);
    return cg_line_t(repeat, cg, hooks);
}

/* The minimizer's bracket contraction with this solver's evaluation.
 * Returns -2, -5, -4, 210, 211, or -9 (accepted at maxstep). */
int tevra_cg_contract(double *A, double *fA, double *dA, double *B, double *fB, double *dB,
                      TEVRAcom *Com, CGcom *cg)
{
    CGhooks hooks(Com);
    return cg_contract_exit<CGhooks>(cg_contract_t(A, fA, dA, B, fB, dB, cg, hooks), cg);
}

/* ======================================================================== */
/* The phase                                                                 */
/* ======================================================================== */

/* One conjugate-gradient phase in the face of the active constraints.
 * Input: cgdata (x = the working point, n, Parm, Stat), the working record
 * (the compressed problem: nf free variables, x, g, f at x, gtot for a
 * quadratic; the projection solver's kept state with the active rows and
 * its factor, or the knapsack row; bbk, testtol, approxstep).
 * Output: x, g, f at the point the phase ends at; the working problem and
 * the kept factor one constraint smaller after a boundary stop (wrap-up);
 * CGstat counters (over the whole run), status, f, err; cg_bb_est; e.
 * Returns 0 (converged), TEVRA_GRAD_PROJ (-5), TEVRA_ACTIVE_GP (-7) or
 * TEVRA_CG (-9) after a new constraint became active, 15, or a status of
 * the minimizer: 200, 201, 202, 204, 206, 208, 210, 211, 216. */
int tevra_zembrol(CGdata *cgdata, TEVRAcom *Com)
{
    const KVRint n = Com->nf;
    cgdata->n = n;
    Com->maxbndstep = Com->maxconstep = INF;
    Com->maxbndindex = Com->maxconindex = 0;

    /* The minimizer's set-up pieces: records, parameters, method. */
    CGcom com;
    CGrun run;
    cg_link_record(cgdata, &com);
    cg_init_record(&com);
    CGstat *Stat = com.Stat;
    const CGparm *cgparm = com.Parm;
    const int PrintLevel = cgparm->PrintLevel;
    Stat->tol = cgparm->grad_tol;
    Com->location = TEVRA_CG;
    Com->cg_bb_est = -1.0;
    com.f = Com->f;
    com.QuadCost = Com->QP;
    com.approxstep = Com->approxstep;
    com.g = Com->g;
    com.d = Com->d;
    com.xnew = Com->xnew;
    com.gnew = Com->gnew;
    int status = cg_choose_method(&com, &run);
    if (status != CG_GO_ON) return tevra_cg_wrapup(status, Com, &com);

    CGhooks H(Com);
    H.rows = Com->Aexists != 0;

    /* Penalty decision: nothing to penalize without an active row. */
    if (Com->use_penalty == 1) {
        bool none;
        if (Com->use_holvik) {
            const KVRint m = Com->hvcom->Prob->nrow;
            none = Com->hvcom->Work->RLinkUp[m] == m;
        } else {
            none = Com->lbt_constraint == 0 || Com->lbt_a2 == 0.0;
        }
        if (none)
            Com->use_penalty = FALSE;
        else
            Com->penalty = Com->tevraparm->penalty;
    }
    H.penalty = Com->use_penalty == 1;

    /* Vectors: the projected gradients and the unprojected direction live
     * in the work array when there are rows. */
    double *W = Com->cgwork;
    Com->fp = Com->dp = Com->Ad2 = 0.0;
    if (H.rows) {
        if (H.penalty) {
            if (PrintLevel > 0) std::printf("include penalty term in objective\n");
            com.gpen = Com->gpen;
            com.AAd = W;
            W += n;
        }
        run.gproj = W;
        run.gnewproj = W + n;
        run.D = W + 2 * n;
        W += 3 * n;
        if (PrintLevel > 1) {
            std::printf("bound rows:\n");
            for (KVRint q = 0; q < Com->nr; q++) {
                const KVRint e = Com->bound_rows[q];
                if (e < 0)
                    std::printf("%ld lower bound\n", (long)~e);
                else
                    std::printf("%ld upper bound\n", (long)(e - 1));
            }
        }
    } else {
        run.gproj = com.g;
        run.gnewproj = com.gnew;
        run.D = com.d;
    }

    /* Dense basis of the null space of the active rows. */
    if (Com->tevraparm->use_QR) {
        double *A = W;
        if (H.rows && Com->use_holvik) tevra_qr_basis(Com, A);
        W += Com->nrow + (size_t)Com->ncol * (Com->nrow + Com->ncol);
    }
    cg_lmem_layout(&run, W, n);

    /* Penalty term at x, and the inactive rows' values. */
    if (H.penalty) {
        penalty_multipliers(Com, Com->g);
        penalty_at(Com, Com->x);
    }
    tevra_rows_at(Com, Com->x);
    H.fraw_x = Com->f;
    if (H.penalty && !Com->QP) {
        Com->f_orig = Com->f;
        Com->f += Com->fp;
    }
    com.f = Com->f;
    run.f = com.f;

    /* Projected gradient; the error test when the face is already done. */
    if (H.rows)
        tevra_null_project(run.gproj, com.g, H.penalty ? Com->gpen : nullptr, 1, Com);
    else
        tevra_null_project(nullptr, com.g, nullptr, 1, Com);
    if (Com->e <= Com->testtol) {
        if (H.rows && (H.penalty || Com->tevraparm->use_QR))
            gradient_multipliers(Com, com.g);
        status = tevra_check_error(Com);
        if (status == 0 || status == TEVRA_GRAD_PROJ) return tevra_cg_wrapup(status, Com, &com);
        Stat->tol = Com->testtol;
    }

    /* First direction: the projected steepest descent. */
    kvr_scale(run.D, run.gproj, -1.0, n);
    if (H.rows) tevra_null_project(com.d, run.D, nullptr, 0, Com);
    run.dnorm2 = kvr_dot(run.D, run.D, n);
    run.dphi0 = kvr_dot(com.g, com.d, n);
    if (H.penalty) Com->dp = kvr_dot(Com->gpen, com.d, n);
    run.gnorm = Com->e;

    /* First step: the earlier phase's estimate, or the minimizer's rule. */
    double alpha = Com->bbk;
    if (!(alpha > 0.0))
        alpha = cg_first_step(cgparm, com.x, n, com.f, tevra_sup_norm(com.g, n),
                              kvr_dot(com.g, com.g, n));
    cg_begin_run(&com, &run, alpha, Com->bbk);

    return cg_iterate_t(&com, &run, H);
}
