/* ========================================================================== */
/* cg_iterate.hpp: zembrol's line search and main iteration, as templates     */
/* over a hooks policy, shared by the minimizer and the active-set solver.   */
/* ========================================================================== */
/*
 * The iteration and the line search are written once, as templates over a
 * hooks policy H.  zembrol instantiates them with cg_plain_hooks, whose
 * H::plain is true: every hook point is then compiled out with
 * `if constexpr` and the code is the plain minimizer.  A policy with
 * H::plain false (the active-set solver's conjugate-gradient phase, or the
 * tests' pass-through policy) runs its own set-up and then cg_iterate_t.
 *
 * Records.  CGcom is the minimizer's working record; CGrun (cg_run.hpp) is
 * the state of the run.  The vectors x, g, d, xnew, gnew of CGcom are the
 * iterate, its gradient, the direction searched along, the trial point and
 * its gradient.  run->gproj, run->gnewproj and run->D are the gradients the
 * direction updates compute with and the direction they form: a policy that
 * projects keeps them apart from g, gnew and d (gproj = P g, gnewproj =
 * P gnew, d = P D), a policy that does not may point them at g, gnew, d.
 *
 * Set-up of a hooked run (in this order; pieces in cg_setup.cpp):
 *   cg_link_record(cgdata, com)   links the records, empties the rest
 *   cg_init_record(com)           working record from the parameters;
 *                                 FirstIter = Stat->iter (statistics are
 *                                 not reset: they count across runs)
 *   cg_choose_method(com, run)    method, memory, limits, counters; 216
 *   the policy: com->g, d, xnew, gnew (and Qd for a quadratic), QuadCost,
 *     approxstep and anything else of its own; run->gproj, gnewproj, D;
 *     cg_lmem_layout(run, W, n) with W the cg_work_size(n, 0, LBFGS, mem)
 *     - 4n doubles of memory (its part of the work array)
 *   the policy: f and g at x (com->f, run->f), gproj, D = -gproj, d = P D,
 *     run->dnorm2 = D'D, run->dphi0 = g'd, run->gnorm (the error used by
 *     the progress line and the non-improvement test), run->cgtol when the
 *     policy uses cg_gnorm_test, Stat->tol
 *   alpha = the policy's first step, or cg_first_step(Parm, x, n, f,
 *     ||g||inf, g'g) for the minimizer's own rule
 *   cg_begin_run(com, run, alpha, scale)  memory set-up (scale = 1), then
 *                                 scale when positive, f0, SmallCost, df0
 *   status = cg_iterate_t(com, run, policy)
 * zembrol's own set-up (cg_prepare, cg_start) runs the same pieces with the
 * dimension check, the Hessian conversion, the objective checks, the reset
 * of the statistics, its work layout and its first evaluation in between.
 *
 * Hooks, member functions of the policy, in the order the iteration meets
 * them.  "Ends the run" means: through the policy's wrapup, with the
 * status returned by cg_iterate_t as wrapup returns it.
 *
 *   int evaluate(double alpha_good, double *Alpha, const char *what,
 *                CGcom *com)
 *       Every evaluation: the line search, its contraction, the first-trial
 *       evaluations of a general objective and, in cg_exact_step and
 *       cg_gnorm_test, the quadratic's products.  Contract of cg_evaluate:
 *       step 0 evaluates f, g at x into com->f, com->g; step -1 puts H d
 *       into com->Qd; any other step evaluates "f", "g" or "fg" at xnew =
 *       x + alpha d into com->f and gnew, com->df = gnew'd, and may shorten
 *       *Alpha toward alpha_good when a value is not finite.  Returns -8
 *       done, 211 no finite value (the run ends with 211).
 *
 *   int begin_iter(CGcom *com, CGrun *run)
 *       Top of each iteration, before Stat->iter += 1 and the progress
 *       line.  Sets com->maxstep, the largest step allowed along d
 *       (+inf: none); the line search and the first trials never step
 *       past it.  May set run->gnorm (printed as err, read by the
 *       non-improvement test) and, for a general objective, add a term to
 *       run->dphi0 (the slope the line search starts from).  Returns -1 to
 *       go on; anything else ends the run at x (com->f as it is).
 *
 *   int quad_step(CGcom *com, CGrun *run)           (QuadCost only)
 *       Replaces the exact step of a quadratic; cg_exact_step(com, run,
 *       policy) is the minimizer's.  From x, g, d, run->f, run->dphi0.
 *       Returns -2: xnew, gnew, com->f (value at xnew), com->df, com->alpha
 *       and com->QuadOK describe the accepted step, and run->dphi0 is the
 *       slope at x the updates use (the policy may have changed it).
 *       Returns -9: the step reached the boundary, the policy has moved x
 *       (and g) to the point it returns and set com->f to its value; the
 *       run ends with com->f as left.  Any other status (208, 15, ...):
 *       x untouched; com->f is reset to run->f and the run ends.
 *
 *   int after_line(int status, CGcom *com, CGrun *run)  (general only)
 *       After the line search and its approximate-Wolfe retry (211 never
 *       gets here: the run ends with it).  status -2: accepted; xnew, gnew,
 *       com->f, com->df, com->alpha describe the step, x is still the old
 *       point.  status -9: the step reached com->maxstep; xnew, gnew,
 *       com->f, com->df describe the point x + maxstep d (so the policy
 *       can take x = xnew, g = gnew, or expand further).  Other statuses
 *       (201, 202, 204, 210): x is the last iterate and com->f has been
 *       reset to its value.  The policy may move x and xnew (a restoration)
 *       and returns the status to go on with: -2 continues; anything else
 *       ends the run with com->f as the policy leaves it (the value at the
 *       point it returns: for -9 the line search has already set it).
 *
 *   void after_step(CGcom *com, CGrun *run)
 *       After an accepted step, once run->alpha, run->f and run->dphi hold
 *       the step, the value at xnew and gnew'd: the policy's bookkeeping
 *       (penalty terms, row values).  x is still the old point.
 *
 *   void project_gradient(CGcom *com, CGrun *run)
 *       Before the stopping test: project gnew into run->gproj when
 *       run->restart is set (methods 0 and 1 restart now and take their
 *       steepest direction from gproj), else into run->gnewproj (method 3
 *       always).  The place to compute the error at xnew.
 *
 *   int converged(CGcom *com, CGrun *run)
 *       The stopping test (cg_gnorm_test is the minimizer's).  Returns -1
 *       to go on; anything else ends the run, after the policy has set x
 *       (and g) to the point it returns.
 *
 *   void quad_refresh(CGcom *com, CGrun *run)      (QuadCost only)
 *       At a restart of methods 0 and 1, after x = xnew: recompute com->f
 *       and com->g at com->x from scratch, and run->gproj from g.  The
 *       minimizer evaluates at step 0; a policy whose evaluation does not
 *       read com->x (the active-set solver evaluates a quadratic on its
 *       own full point) must form x there itself.  May also set run->f
 *       (the minimizer keeps the run's f unchanged here).
 *
 *   void project_direction(CGcom *com, CGrun *run, int kind,
 *                          double dnorm2_old)
 *       After every direction update has formed run->D (and set
 *       run->dnorm2 = D'D): set com->d, the direction searched along (d =
 *       P D).  kind (cg_dir_kind) tells which update ran; dnorm2_old is
 *       the D'D of the previous direction; run->alpha, run->dphi and
 *       run->dphi0 are still those of the step just taken, so
 *       cg_step_estimate(run, kind, dnorm2_old) gives the update's step
 *       estimate.  g (and gproj) are the gradient at the new x.  The
 *       template sets run->dphi0 = g'd right after.
 *
 *   int descent(CGcom *com, CGrun *run)
 *       After every direction update (and its projection), with
 *       run->dphi0 = g'd: the descent test.  cg_descent_reset(com, run,
 *       policy) is the minimizer's (d'g >= 0: restart along -gproj with
 *       empty memories; it calls project_direction with CG_DIR_RESET).  A
 *       policy may add its own slope (t + dphi0 >= 0) and replace the
 *       reset.  Returns -1 to go on; any other value is returned by
 *       cg_iterate_t at once, without wrapup.
 *
 *   int wrapup(int status, CGcom *com, CGrun *run)
 *       Every end of the run but the descent hook's: after maxit
 *       iterations (200), non-improvement (206), the exits above.  Returns
 *       what cg_iterate_t returns (cg_wrapup is the minimizer's: Stat
 *       status and f = com->f).
 *
 *   void start(CGcom *com, CGrun *run)           (cg_drive_t only)
 *       zembrol's set-up followed by the hooked iteration: called once g
 *       and d = -g hold the start, to place run->gproj, gnewproj and D.
 *
 * The line search adds its exits at com->maxstep in a hooked build (-9):
 * a first trial at maxstep accepted at once, a contraction accepting
 * maxstep, and the expansion reaching maxstep with the slope still
 * negative; at each, com->alpha = maxstep and xnew, gnew, com->f, com->df
 * belong to that point.
 */
#ifndef ZEMBROL_CG_ITERATE_HPP
#define ZEMBROL_CG_ITERATE_HPP

#include "cg_run.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "cg_lmem.hpp"

namespace zembrol_internal {

/* The minimizer's own policy: no hooks. */
struct cg_plain_hooks {
    static constexpr bool plain = true;
    int evaluate(double alpha_good, double *Alpha, const char *what, CGcom *com)
    {
        return cg_evaluate(alpha_good, Alpha, what, com);
    }
};

/* ------------------------------------------------------------------------ */
/* Line search                                                               */
/* ------------------------------------------------------------------------ */

/* Secant step of the slopes over [a, b]; -1 when it cannot be formed. */
inline double cg_secant(double a, double b, double da, double db)
{
    if (db > -da) return a - (a - b) * da / (da - db);
    if (da != db) return b - (a - b) * db / (da - db);
    return -1.0;
}

inline bool cg_inside(double alpha, double a, double b) { return alpha > a && alpha < b; }

inline void cg_print_bracket(const char *kind, int QuadOK, double a, double b, double fa,
                             double fb, double da, double db, int qa, int qb)
{
    const char *ok = QuadOK ? "OK" : "";
    if (qa && qb)
        std::printf("%9s %2s a: %13.6e b: %13.6e fa: %13.6e fb: %13.6e da: %13.6e db: %13.6e\n",
                    kind, ok, a, b, fa, fb, da, db);
    else if (qa)
        std::printf("%9s %2s a: %13.6e b: %13.6e fa: %13.6e fb:  x.xxxxxxxxxx da: %13.6e "
                    "db: %13.6e\n",
                    kind, ok, a, b, fa, da, db);
    else
        std::printf("%9s %2s a: %13.6e b: %13.6e fa:  x.xxxxxxxxxx fb: %13.6e da: %13.6e "
                    "db: %13.6e\n",
                    kind, ok, a, b, fb, da, db);
}

/* Evaluate "fg" again at an accepted step whose point and gradient are not
 * the last ones evaluated, so that alpha, f, df, xnew and gnew of the
 * record all describe the accepted step. */
template <class H> int cg_accept_at(double alpha, CGcom *com, H &hooks)
{
    double a = alpha;
    int st = hooks.evaluate(0.0, &a, "fg", com);
    if (st != CG_EVAL_DONE) return st;
    com->alpha = a;
    return CG_ACCEPTED;
}

/* Contraction of a bracket [A, B] whose right end B has a value above fpert
 * and a negative slope (values and slopes in the mode's terms).  Looks
 * inside for a point of non-negative slope, at most ncontract times, then
 * raises the perturbation.
 * Returns -2 (a step was accepted: alpha, f, df, xnew, gnew describe it),
 * -5 (new right end with non-negative slope: *A.. and *B.. updated), -4
 * (perturbation raised, bracket unchanged), 210 (raised neps times), 211
 * (no finite value); the hooked build also -9 (accepted step at maxstep). */
template <class H>
int cg_contract_t(double *A, double *fA, double *dA, double *B, double *fB, double *dB,
                  CGcom *com, H &hooks)
{
    const CGparm *Parm = com->Parm;
    const int approx = com->approxstep;
    double a = *A, fa = *fA, da = *dA, b = *B, fb = *fB, db = *dB;
    double t = Parm->eps_grow * (fb - com->f0);
    double old = 0.0, fold = 0.0, dold = 0.0, alpha = 0.0, width = 0.0;
    int toggle = 0, ntrial = 0;

    for (int iter = 0; iter < Parm->ncontract; iter++) {
        /* Trial step. */
        if (toggle == 0 || (toggle == 2 && b - a <= width)) {
            alpha = cg_cubic(a, fa, da, b, fb, db);
            toggle = 0;
            width = Parm->stepdecay * (b - a);
            com->QuadOK = TRUE;
        } else if (toggle == 1) {
            com->QuadOK = TRUE;
            if (old < a && b - a > a - old)
                alpha = cg_cubic(a, fa, da, old, fold, dold);
            else if (old > b && b - a > old - b)
                alpha = cg_cubic(b, fb, db, old, fold, dold);
            else
                alpha = cg_cubic(a, fa, da, b, fb, db);
        } else {
            alpha = 0.5 * (a + b);
            com->QuadOK = FALSE;
        }
        if (!cg_inside(alpha, a, b)) {
            alpha = 0.5 * (a + b);
            com->QuadOK = FALSE;
        }
        toggle = (toggle + 1) % 3;

        /* Evaluate and test. */
        int st = hooks.evaluate(a, &alpha, "fg", com);
        if (st != CG_EVAL_DONE) return st;
        ntrial++;
        double f = com->f, df = com->df;
        if (com->QuadOK && cg_Wolfe(alpha, f, df, com) == CG_ACCEPTED) {
            com->alpha = alpha;
            return CG_ACCEPTED;
        }
        if (!approx) {
            f -= alpha * com->wolfe_hi;
            df -= com->wolfe_hi;
        }
        if (df >= 0.0) {
            *B = alpha;
            *fB = f;
            *dB = df;
            *A = a;
            *fA = fa;
            *dA = da;
            return CG_NEW_BRACKET;
        }
        /* The trial replaces the end on its side; that end becomes old. */
        auto replace = [&](double &e, double &fe, double &de) {
            old = e;
            fold = fe;
            dold = de;
            e = alpha;
            fe = f;
            de = df;
        };
        if (f <= com->fpert)
            replace(a, fa, da);
        else
            replace(b, fb, db);
        if (Parm->PrintLevel >= 2)
            std::printf("contract  %2s a: %13.6e b: %13.6e fa: %13.6e fb: %13.6e da: %13.6e "
                        "db: %13.6e\n",
                        com->QuadOK ? "OK" : "", a, b, fa, fb, da, db);
    }

    /* Raise the perturbation. */
    double f0 = com->f0;
    if (com->PertRule == 1) {
        if (f0 != 0.0) {
            com->pert_eps = t / std::fabs(f0);
            com->fpert = f0 + t;
        } else {
            com->fpert = 2.0 * std::fabs(*fB);
        }
    } else {
        com->pert_eps = t;
        com->fpert = f0 + t;
    }
    com->neps++;

    /* The last trial, against the raised bound. */
    if (ntrial > 0 && cg_Wolfe(alpha, com->f, com->df, com) == CG_ACCEPTED) {
        com->alpha = alpha;
        return CG_ACCEPTED;
    }
    /* The caller's right end: its point and gradient are no longer in xnew
     * and gnew, so they are evaluated again. */
    if (cg_Wolfe(*B, *fB, *dB, com) == CG_ACCEPTED) return cg_accept_at(*B, com, hooks);

    if (com->neps >= Parm->neps) return ZEMBROL_PERT_EPS;
    return CG_RAISED;
}

/* Result of a contraction inside the hooked build: an accepted step at
 * maxstep becomes -9. */
template <class H> inline int cg_contract_exit(int st, CGcom *com)
{
    if constexpr (!H::plain) {
        if (st == CG_ACCEPTED && com->alpha == com->maxstep) return CG_AT_MAXSTEP;
    }
    (void)com;
    return st;
}

/* Line search along d from x, first trial com->alpha (repeat 0), or the
 * approximate-Wolfe retry of a failed Wolfe search from its saved first
 * trial (repeat 1).  Returns -2 when a step is accepted (alpha, f, df of
 * the record and xnew, gnew describe it), 201 (slope negative through the
 * expansion, or the expanding step left the doubles), 202, 204, 210, 211;
 * the hooked build also -9 (the step reached maxstep). */
template <class H> int cg_line_t(int repeat, CGcom *com, H &hooks)
{
    const CGparm *Parm = com->Parm;
    const int approx = com->approxstep;
    const double maxstep = com->maxstep;
    const double f0 = com->f0, df0 = com->df0;
    int AvoidFeval = com->AvoidFeval;
    const int PrintLevel = Parm->PrintLevel;
    int st, qa, qb = 0;
    double alpha, a, fa, da, b, fb = 0.0, db;
    /* The record's f (fcur) and gnew with df (gcur) are those of the point
     * x + b d; only the exit at maxstep reads them. */
    bool fcur = false, gcur = false;

    if (PrintLevel >= 2) {
        if (approx)
            std::printf("Approximate Wolfe line search, AvoidFeval: %i repeat: %i QuadOK: %i\n"
                        "=============================\n",
                        com->AvoidFeval, repeat, com->QuadOK);
        else
            std::printf("Wolfe line search, AvoidFeval: %i\nrepeat: %i QuadOK: %i\n"
                        "=================\n",
                        com->AvoidFeval, repeat, com->QuadOK);
    }

    auto cost_converged = [&](double f) {
        return std::fabs(f - f0) <= Parm->CostConverge * std::fabs(f);
    };
    /* The right end b takes the record's value and slope, in the mode's
     * terms. */
    auto take_b = [&]() {
        AvoidFeval = cost_converged(com->f);
        fb = com->f;
        db = com->df;
        if (!approx) {
            fb -= b * com->wolfe_hi;
            db -= com->wolfe_hi;
        }
        qb = 1;
    };

    /* First trial. */
    if (repeat == 0) {
        alpha = com->alpha;
        if (!com->QuadOK && AvoidFeval) {
            double alpha0 = alpha;
            qb = (com->f_at >= 0.0 && com->f_at == alpha);
            if (!(com->df_at >= 0.0 && com->df_at == alpha)) {
                st = hooks.evaluate(0.0, &alpha, "g", com);
                if (st != CG_EVAL_DONE) return st;
                if (qb && alpha != alpha0) {
                    st = hooks.evaluate(0.0, &alpha, "fg", com);
                    if (st != CG_EVAL_DONE) return st;
                }
            }
            if (!qb && com->df < Parm->BigDfactor * df0) {
                qb = 1;
                alpha0 = alpha;
                st = hooks.evaluate(0.0, &alpha, "f", com);
                if (st != CG_EVAL_DONE) return st;
                if (alpha != alpha0) {
                    st = hooks.evaluate(0.0, &alpha, "fg", com);
                    if (st != CG_EVAL_DONE) return st;
                }
            }
        } else {
            qb = 1;
            double alpha0 = alpha;
            if (com->f_at >= 0.0 && com->f_at == alpha) {
                st = hooks.evaluate(0.0, &alpha, "g", com);
            } else if (com->df_at >= 0.0 && com->df_at == alpha) {
                st = hooks.evaluate(0.0, &alpha, "f", com);
            } else {
                alpha0 = -1.0;
                st = hooks.evaluate(0.0, &alpha, "fg", com);
            }
            if (st != CG_EVAL_DONE) return st;
            if (alpha0 >= 0.0 && alpha != alpha0) {
                st = hooks.evaluate(0.0, &alpha, "fg", com);
                if (st != CG_EVAL_DONE) return st;
            }
        }
        if (qb) {
            fb = com->f;
            if (!approx) fb -= alpha * com->wolfe_hi;
            AvoidFeval = cost_converged(com->f);
        }
        /* Every first trial has its gradient; without qb it lacks f. */
        gcur = true;
        fcur = (qb != 0);
    } else {
        com->df = com->savedf;
        qb = com->saveqb;
        alpha = com->savealpha;
        if (qb) {
            com->f = com->savefb;
            fb = com->savefb;
        }
        /* xnew and gnew are those of the failed search's last trial. */
    }

    b = alpha;
    if (approx) {
        db = com->df;
        da = df0;
    } else {
        db = com->df - com->wolfe_hi;
        da = df0 - com->wolfe_hi;
        com->savedf = com->df;
        com->savealpha = alpha;
        com->saveqb = qb;
        if (qb) com->savefb = com->f;
    }
    double d0 = da, a1 = 0.0, a2 = 0.0, d1 = d0, d2 = d0;
    a = 0.0;
    fa = f0;

    if (PrintLevel >= 1)
        cg_print_bracket("start    ", com->QuadOK, a, b, fa, fb, da, db, 1, qb);

    /* Immediate acceptance of an interpolated first trial.  Only a trial
     * whose value is known is tested; in a retry the point is evaluated
     * again so that xnew and gnew belong to it. */
    if (com->QuadOK && qb && com->f <= f0 && cg_Wolfe(b, com->f, com->df, com) == CG_ACCEPTED) {
        if (repeat == 1) {
            st = cg_accept_at(b, com, hooks);
            if (st != CG_ACCEPTED) return st;
        } else {
            com->alpha = b;
        }
        if constexpr (!H::plain) {
            if (com->alpha == maxstep) return CG_AT_MAXSTEP;
        }
        return CG_ACCEPTED;
    }
    if (!approx) com->Wolfe = TRUE;

    double rho = Parm->rho;
    int ngrow = 1;
    qa = 1;

    /* Expansion while the slope at b is negative. */
    while (db < 0.0) {
        if (!AvoidFeval) {
            if (!qb) {
                double b0 = b;
                st = hooks.evaluate(a, &b, "f", com);
                if (st != CG_EVAL_DONE) return st;
                if (b != b0) {
                    st = hooks.evaluate(a, &b, "fg", com);
                    if (st != CG_EVAL_DONE) return st;
                }
                take_b();
                fcur = true;
                if (b != b0) gcur = true;
            }
            if (fb > com->fpert) {
                st = cg_contract_t(&a, &fa, &da, &b, &fb, &db, com, hooks);
                if (st == CG_NEW_BRACKET) break;
                if (st != CG_RAISED) return cg_contract_exit<H>(st, com);
                /* The contraction's trials have replaced the values. */
                fcur = gcur = false;
            }
        }
        if constexpr (!H::plain) {
            /* The point at maxstep brackets no minimizer: the search ends
             * there, with xnew, gnew, f and df of that point (evaluated
             * again when the slopes-only expansion, a retry or the
             * contraction's trials left others in the record). */
            if (b == maxstep) {
                if (!fcur || !gcur) {
                    double b0 = b;
                    st = hooks.evaluate(a, &b, gcur ? "f" : "fg", com);
                    if (st != CG_EVAL_DONE) return st;
                    if (b != b0 && gcur) {
                        st = hooks.evaluate(a, &b, "fg", com);
                        if (st != CG_EVAL_DONE) return st;
                    }
                    fcur = gcur = true;
                    if (b != b0) {
                        /* No finite value at maxstep: go on from the
                         * shorter step the evaluation found. */
                        take_b();
                        continue;
                    }
                }
                com->alpha = b;
                return CG_AT_MAXSTEP;
            }
        }
        ngrow++;
        if (ngrow > Parm->maxsteps) return ZEMBROL_SLOPE_NEGATIVE;

        a = b;
        if (qb) {
            fa = fb;
            qa = 1;
        } else {
            qa = 0;
        }
        da = db;
        d2 = d1;
        d1 = da;
        a2 = a1;
        a1 = a;

        double bmin = rho * b;
        if ((ngrow == 2 || ngrow == 3 || ngrow == 6) && d1 > d2) {
            if (ngrow == 2 || (d1 - d2) / (a1 - a2) >= (d2 - d0) / a2)
                b = a1 - (a1 - a2) * d1 / (d1 - d2);
            else
                b = a1 - Parm->SecantAmp * (a1 - a2) * d1 / (d1 - d2);
            if (b > Parm->ExpandSafe * a1) b = Parm->ExpandSafe * a1;
        } else {
            rho *= Parm->RhoGrow;
        }
        if (bmin > b) b = bmin;
        if (b > maxstep) b = maxstep;
        /* The step has left the doubles with the slope still negative: the
         * direction is one of unbounded descent. */
        if (!(b <= DBL_MAX)) return ZEMBROL_SLOPE_NEGATIVE;

        st = hooks.evaluate(a, &b, "fg", com);
        if (st != CG_EVAL_DONE) return st;
        com->alpha = b;
        take_b();
        fcur = gcur = true;
        if (PrintLevel >= 2) cg_print_bracket("expand   ", com->QuadOK, a, b, fa, fb, da, db, qa, 1);
    }

    /* Bracketing: cycles of cubic or secant steps, bisection when a cycle
     * does not shrink the bracket enough. */
    int toggle = 0, qa0 = 0, qb0 = 0;
    double width = b - a;
    double a0 = a, b0 = b, da0 = da, db0 = db, fa0 = fa, fb0 = fb;
    alpha = b;
    for (int iter = 0; iter < Parm->maxsteps; iter++) {
        const char *kind;
        if (toggle == 0 || (toggle == 2 && b - a <= width)) {
            com->QuadOK = TRUE;
            if (com->UseCubic && qa && qb && !AvoidFeval) {
                kind = "cubic 0  ";
                alpha = cg_cubic(a, fa, da, b, fb, db);
                if (!cg_inside(alpha, a, b)) {
                    kind = "secant 0 ";
                    alpha = cg_secant(a, b, da, db);
                }
            } else {
                kind = "secant 0 ";
                alpha = cg_secant(a, b, da, db);
            }
            width = Parm->stepdecay * (b - a);
        } else if (toggle == 1) {
            com->QuadOK = TRUE;
            if (com->UseCubic && !AvoidFeval) {
                kind = "cubic 1  ";
                if (alpha == a) {
                    if (b - a > a - a0 && qa0)
                        alpha = cg_cubic(a0, fa0, da0, a, fa, da);
                    else if (qb)
                        alpha = cg_cubic(a, fa, da, b, fb, db);
                    else
                        alpha = -1.0;
                } else if (alpha == b) {
                    if (b - a > b0 - b && qb0)
                        alpha = cg_cubic(b, fb, db, b0, fb0, db0);
                    else if (qa && qb)
                        alpha = cg_cubic(a, fa, da, b, fb, db);
                    else
                        alpha = -1.0;
                } else {
                    alpha = -1.0;
                }
                if (!cg_inside(alpha, a, b))
                    alpha = (qa && qb) ? cg_cubic(a, fa, da, b, fb, db) : -1.0;
                if (!(alpha >= 0.0)) {
                    kind = "secant 1 ";
                    alpha = cg_secant(a, b, da, db);
                }
            } else {
                kind = "secant 1b";
                if (alpha == a && da > da0)
                    alpha = a - (a - a0) * da / (da - da0);
                else if (db0 > db)
                    alpha = b - (b - b0) * db / (db - db0);
                else
                    alpha = cg_secant(a, b, da, db);
                if (!cg_inside(alpha, a, b)) alpha = cg_secant(a, b, da, db);
            }
        } else {
            kind = "bisection";
            alpha = 0.5 * (a + b);
            com->QuadOK = FALSE;
        }
        if (!cg_inside(alpha, a, b)) {
            alpha = 0.5 * (a + b);
            kind = "bisection";
            if (!cg_inside(alpha, a, b)) return ZEMBROL_LINE_FAILS;
            com->QuadOK = FALSE;
        }
        if (toggle == 0) {
            a0 = a;
            b0 = b;
            da0 = da;
            db0 = db;
            if (qa) {
                fa0 = fa;
                qa0 = 1;
            } else {
                qa0 = 0;
            }
            if (qb) {
                fb0 = fb;
                qb0 = 1;
            } else {
                qb0 = 0;
            }
        }
        toggle = (toggle + 1) % 3;

        st = hooks.evaluate(a, &alpha, "fg", com);
        if (st != CG_EVAL_DONE) return st;
        AvoidFeval = cost_converged(com->f);
        double f = com->f, df = com->df;
        if (com->QuadOK && cg_Wolfe(alpha, f, df, com) == CG_ACCEPTED) {
            com->alpha = alpha;
            if (PrintLevel >= 2)
                std::printf("             a: %13.6e f: %13.6e df: %13.6e %1s\n", alpha, f, df,
                            kind);
            return CG_ACCEPTED;
        }
        if (!approx) {
            f -= alpha * com->wolfe_hi;
            df -= com->wolfe_hi;
        }
        if (df >= 0.0) {
            b = alpha;
            fb = f;
            db = df;
            qb = 1;
        } else if (f <= com->fpert) {
            a = alpha;
            fa = f;
            da = df;
        } else {
            qb = 1;
            double B = alpha, fB = f, dB = df;
            st = cg_contract_t(&a, &fa, &da, &B, &fB, &dB, com, hooks);
            if (st == CG_RAISED) {
                a = alpha;
                fa = f;
                da = df;
            } else if (st == CG_NEW_BRACKET) {
                toggle = 0;
                b = B;
                fb = fB;
                db = dB;
            } else {
                return cg_contract_exit<H>(st, com);
            }
        }
        if (PrintLevel >= 2) cg_print_bracket(kind, com->QuadOK, a, b, fa, fb, da, db, qa, qb);
    }
    return ZEMBROL_MAXSTEPS;
}

/* ------------------------------------------------------------------------ */
/* Main iteration                                                            */
/* ------------------------------------------------------------------------ */

/* End of a run through the policy's wrap-up. */
template <class H> inline int cg_finish(int status, CGcom *com, CGrun *run, H &hooks)
{
    if constexpr (H::plain) {
        (void)run;
        (void)hooks;
        return cg_wrapup(status, com);
    } else {
        return hooks.wrapup(status, com, run);
    }
}

/* End of a run that leaves x at the last accepted iterate: the reported
 * objective is the one of that iterate, not of the last trial. */
template <class H> inline int cg_fail(int status, CGcom *com, CGrun *run, H &hooks)
{
    com->f = run->f;
    return cg_finish(status, com, run, hooks);
}

/* End of a step that was not accepted.  At -9 (hooked builds only) the
 * point returned is the one at maxstep, or wherever the policy moved x,
 * and com->f is its value; every other status leaves x at the last
 * accepted iterate, whose value the record gets back. */
template <class H> inline int cg_step_end(int status, CGcom *com, CGrun *run, H &hooks)
{
    if (status == CG_AT_MAXSTEP) return cg_finish(status, com, run, hooks);
    return cg_fail(status, com, run, hooks);
}

/* The minimizer's descent test: when d'g >= 0, restart along -gproj with
 * empty memories.  Returns -1 (the iteration goes on). */
template <class H> int cg_descent_reset(CGcom *com, CGrun *run, H &hooks)
{
    if (run->dphi0 >= 0.0) {
        if (com->Parm->PrintLevel >= 1) std::printf("REstart CG due to bad search direction\n");
        run->IterRestart = 0;
        run->IterQuad = 0;
        run->memk = 0;
        run->mlast = -1;
        run->beta = 0.0;
        run->Restart = 0;
        cg_steepest(com, run, hooks, CG_DIR_RESET);
    }
    return CG_GO_ON;
}

/* Exact step of a quadratic along d: alpha = -dphi0 / d'Qd.  Returns -2,
 * 208 (d'Qd <= 0) or 211 (d'Qd not finite: H holds a value that is not
 * finite along d). */
template <class H> int cg_exact_step(CGcom *com, CGrun *run, H &hooks)
{
    KVRint n = com->n;
    double minus1 = -1.0;
    com->f0 = run->f;
    hooks.evaluate(0.0, &minus1, "fg", com);
    double dQd = kvr_dot(com->d, com->Qd, n);
    if (dQd != dQd || dQd == CG_INF) return ZEMBROL_NO_FINITE;
    if (!(dQd > 0.0)) return ZEMBROL_UNBOUNDED_QP;
    double alpha = -run->dphi0 / dQd;
    kvr_step(com->xnew, com->x, com->d, alpha, n);
    com->f -= 0.5 * run->dphi0 * run->dphi0 / dQd;
    kvr_step(com->gnew, com->g, com->Qd, alpha, n);
    com->df = 0.0;
    com->QuadOK = TRUE;
    com->alpha = alpha;
    return CG_ACCEPTED;
}

/* The minimizer's stopping test on the sup-norm of gnew, with the fresh
 * evaluation of a quadratic after a large drop of that norm.  Returns 0 when
 * converged (x = xnew), else -1. */
template <class H> int cg_gnorm_test(CGcom *com, CGrun *run, H &hooks)
{
    KVRint n = com->n;
    double t = run->gnorm;
    run->gnorm = cg_sup_norm(com->gnew, n);
    com->Stat->err = run->gnorm;
    if (run->gnorm <= run->cgtol) {
        kvr_copyx(com->x, com->xnew, n);
        return ZEMBROL_OK;
    }
    if (com->QuadCost == 1 && run->gnorm <= 0.001 * t) {
        if (com->Parm->PrintLevel >= 1)
            std::printf("re-evaluate quadratic objective and gradient\n");
        double *x = com->x, *g = com->g, zero = 0.0;
        com->x = com->xnew;
        com->g = com->gnew;
        hooks.evaluate(0.0, &zero, "fg", com);
        com->x = x;
        com->g = g;
        run->f = com->f;
    }
    return CG_GO_ON;
}

/* The iteration, from a record prepared by the set-up: x, g, d (and the
 * projected arrays of run), f, gnorm, dphi0, dnorm2, alpha, cgtol and the
 * limits of run; f0, df0, SmallCost, approxstep, pert_eps of com.  Returns
 * the run status through the policy's wrap-up. */
template <class H> int cg_iterate_t(CGcom *com, CGrun *run, H &hooks)
{
    const CGparm *Parm = com->Parm;
    CGstat *Stat = com->Stat;
    const KVRint n = com->n;
    const int PrintLevel = Parm->PrintLevel;
    const int quad = com->QuadCost;
    int status = CG_ACCEPTED;

    while (Stat->iter < Parm->maxit) {
        if constexpr (!H::plain) {
            int s = hooks.begin_iter(com, run);
            if (s != CG_GO_ON) return cg_finish(s, com, run, hooks);
        }
        /* Bookkeeping. */
        double err = run->gnorm;
        Stat->iter++;
        run->alphaold = run->alpha;
        if (PrintLevel >= 2)
            std::printf("CG iter: %ld f: %25.15e err: %e memk: %i\n", (long)Stat->iter, run->f,
                        err, run->memk);

        if (quad) {
            /* Exact step of a quadratic. */
            if constexpr (H::plain)
                status = cg_exact_step(com, run, hooks);
            else
                status = hooks.quad_step(com, run);
            if (status != CG_ACCEPTED) return cg_step_end(status, com, run, hooks);
        } else {
            /* Initial step of the line search. */
            com->f_at = -1.0;
            com->df_at = -1.0;
            com->QuadOK = FALSE;
            double alpha = Parm->psi2 * run->alpha;
            run->alphabound = CG_INF;
            double f = run->f;
            double t = (f != 0.0) ? std::fabs((f - com->f0) / f) : 1.0;
            com->UseCubic = TRUE;
            if (Parm->CubicCutOff > t || !Parm->UseCubic) com->UseCubic = FALSE;
            if (Parm->QuadStep &&
                ((t > Parm->QuadCutOff && std::fabs(f) >= com->SmallCost) || run->QuadF)) {
                bool denom_fails = false;
                double denom = 0.0;
                if (run->QuadF) {
                    /* Secant on the derivative. */
                    alpha *= Parm->psi1;
                    if constexpr (!H::plain) {
                        if (alpha > com->maxstep) alpha = com->maxstep;
                    }
                    double a0 = alpha;
                    int st = hooks.evaluate(0.0, &alpha, "g", com);
                    if (st != CG_EVAL_DONE) return cg_fail(st, com, run, hooks);
                    com->df_at = alpha;
                    if (alpha != a0) run->alphabound = alpha;
                    if (com->df > run->dphi0) {
                        alpha = -run->dphi0 * alpha / (com->df - run->dphi0);
                        com->QuadOK = TRUE;
                    } else if (run->LBFGS == 1) {
                        if (run->memk >= n) {
                            alpha = 1.0;
                            com->QuadOK = TRUE;
                        } else {
                            alpha = 2.0;
                        }
                    } else if (run->LBFGS == 3 && run->Subspace) {
                        if (run->memk >= run->nsub) {
                            alpha = 1.0;
                            com->QuadOK = TRUE;
                        } else {
                            alpha = 2.0;
                        }
                    }
                } else {
                    /* Quadratic interpolation of f. */
                    double trial =
                        std::fmin(Parm->psi_hi,
                                  std::fmax(Parm->psi_lo, com->df0 / (Parm->psi2 * run->dphi0))) *
                        alpha;
                    if constexpr (!H::plain) {
                        if (trial >= com->maxstep) trial = com->maxstep;
                    }
                    double tr0 = trial;
                    int st = hooks.evaluate(0.0, &trial, "f", com);
                    if (st != CG_EVAL_DONE) return cg_fail(st, com, run, hooks);
                    com->f_at = trial;
                    if (trial != tr0) run->alphabound = trial;
                    double fnew = com->f;
                    denom = 2.0 * ((fnew - f) / trial - run->dphi0);
                    if (denom > 0.0) {
                        double s = -run->dphi0 * trial / denom;
                        alpha = (fnew >= f) ? std::fmax(s, Parm->QuadSafe * trial) : s;
                        com->QuadOK = TRUE;
                    } else {
                        denom_fails = true;
                        if (trial > alpha && std::fabs(fnew - f) > Parm->ApproxSwitchFactor * run->Ck)
                            alpha = trial;
                    }
                }
                if (PrintLevel >= 2) {
                    if (denom_fails)
                        std::printf("Quad step fails (denom = %14.6e)\n", denom);
                    else if (com->QuadOK)
                        std::printf("Quad step %14.6e OK\n", std::fmin(alpha, com->maxstep));
                    else
                        std::printf("Quad step %14.6e done, but not OK\n",
                                    std::fmin(alpha, com->maxstep));
                }
            } else if (Parm->QuadStep && PrintLevel >= 2) {
                std::printf("No quad step (chg: %14.6e, cut: %10.2e)\n", t, Parm->QuadCutOff);
            }
            if (alpha > com->maxstep) {
                alpha = com->maxstep;
                com->QuadOK = FALSE;
            }
            if (alpha > run->alphabound) {
                alpha = run->alphabound;
                com->QuadOK = FALSE;
            }

            /* Line search. */
            com->f0 = f;
            com->df0 = run->dphi0;
            com->fpert = (com->PertRule == 1) ? f + com->pert_eps * std::fabs(f)
                                              : f + com->pert_eps;
            com->wolfe_hi = Parm->cgdelta * run->dphi0;
            com->wolfe_lo = Parm->cgsigma * run->dphi0;
            com->awolfe_hi = run->delta2 * run->dphi0;
            com->alpha = alpha;
            status = cg_line_t(0, com, hooks);
            if (status == ZEMBROL_NO_FINITE) return cg_fail(status, com, run, hooks);
            if (status != CG_ACCEPTED && status != CG_AT_MAXSTEP && !com->approxstep) {
                if (PrintLevel >= 1) std::printf("\nWOLFE LINE SEARCH FAILS\n");
                if (status != ZEMBROL_SLOPE_NEGATIVE) {
                    com->approxstep = TRUE;
                    com->alpha = alpha;
                    status = cg_line_t(1, com, hooks);
                    if (status == ZEMBROL_NO_FINITE) return cg_fail(status, com, run, hooks);
                }
            }
            if constexpr (!H::plain) {
                /* A failed search leaves x at the last iterate: its value
                 * goes back into the record before the policy sees it. */
                if (status != CG_ACCEPTED && status != CG_AT_MAXSTEP) com->f = run->f;
                status = hooks.after_line(status, com, run);
            }
        }

        /* Running average of |f| (f of the start of this iteration). */
        run->Qk = Parm->Qdecay * run->Qk + 1.0;
        run->Ck += (std::fabs(run->f) - run->Ck) / run->Qk;
        com->Ck = run->Ck;
        if (status != CG_ACCEPTED) {
            /* The policy's after_line has left com->f at the value of the
             * point it returns. */
            if constexpr (H::plain)
                return cg_fail(status, com, run, hooks);
            else
                return cg_finish(status, com, run, hooks);
        }
        run->alpha = com->alpha;
        run->f = com->f;
        run->dphi = com->df;
        if constexpr (!H::plain) hooks.after_step(com, run);

        if (!quad) {
            /* Quadratic behaviour of the step and the Wolfe-mode switch. */
            double t = run->alpha * (run->dphi + run->dphi0);
            double f0 = com->f0;
            run->QuadTrust = (std::fabs(t) <= Parm->qeps * std::fmin(run->Ck, 1.0))
                                 ? 0.0
                                 : std::fabs(2.0 * (run->f - f0) / t - 1.0);
            if (run->QuadTrust <= Parm->qrule)
                run->IterQuad++;
            else
                run->IterQuad = 0;
            if (run->IterQuad == run->qrestart) run->QuadF = TRUE;
            com->AvoidFeval = (std::fabs(run->f - f0) <= Parm->CostConverge * std::fabs(run->f));
            if (!com->approxstep && std::fabs(run->f - f0) < Parm->ApproxSwitchFactor * run->Ck) {
                if (PrintLevel >= 1) std::printf("change to approximate Wolfe line search\n");
                com->approxstep = TRUE;
                if (com->Wolfe) run->Restart = TRUE;
            }
        }
        run->IterRestart++;
        if (run->LBFGS == 3) cg_lmem_switches(com, run);

        /* Stopping test.  restart tells a hooked build where the projected
         * new gradient goes: method 3 decides its restarts later and takes
         * the new gradient from gnewproj. */
        if (run->LBFGS == 1)
            run->restart = (run->IterRestart >= run->nrestart);
        else if (run->LBFGS == 3)
            run->restart = 0;
        else
            run->restart = (run->IterRestart >= run->nrestart) ||
                           (run->IterQuad == run->qrestart && run->IterQuad != run->IterRestart);
        if constexpr (H::plain) {
            int s = cg_gnorm_test(com, run, hooks);
            if (s != CG_GO_ON) return cg_finish(s, com, run, hooks);
        } else {
            hooks.project_gradient(com, run);
            int s = hooks.converged(com, run);
            if (s != CG_GO_ON) return cg_finish(s, com, run, hooks);
        }

        /* Direction. */
        if (run->LBFGS == 1) {
            cg_lbfgs_direction(com, run, hooks);
        } else if (run->LBFGS == 3) {
            cg_lmcg_direction(com, run, hooks);
        } else if (run->restart) {
            if (PrintLevel >= 1) std::printf("Restart CG\n");
            run->IterRestart = 0;
            run->IterQuad = 0;
            run->beta = 0.0;
            kvr_copyx(com->x, com->xnew, n);
            if (quad)
                cg_quad_refresh(com, run, hooks);
            else
                kvr_copyx(com->g, com->gnew, n);
            cg_steepest(com, run, hooks, CG_DIR_RESTART);
        } else {
            if (PrintLevel >= 2) std::printf("ordinary cg update\n");
            cg_cg_update(com, run, hooks);
        }

        /* Descent test. */
        if constexpr (H::plain) {
            cg_descent_reset(com, run, hooks);
        } else {
            int s = hooks.descent(com, run);
            if (s != CG_GO_ON) return s;
        }

        /* Progress. */
        if (run->f < run->fbest || run->gnorm < run->gbest) {
            run->nslow = 0;
            if (run->f < run->fbest) run->fbest = run->f;
            if (run->gnorm < run->gbest) run->gbest = run->gnorm;
        } else {
            run->nslow++;
        }
        if (run->nslow > run->slowlimit) return cg_finish(ZEMBROL_NSLOW, com, run, hooks);
    }
    return cg_finish(ZEMBROL_ITERATIONS, com, run, hooks);
}

/* ------------------------------------------------------------------------ */
/* Driver                                                                    */
/* ------------------------------------------------------------------------ */

int cg_prepare(CGdata *cgdata, CGcom *com, CGrun *run, int *early);
int cg_start(CGcom *com, CGrun *run);

/* zembrol with a hooks policy: the set-up of the minimizer, then the
 * iteration.  zembrol itself is cg_drive_t with cg_plain_hooks. */
template <class H> int cg_drive_t(CGdata *cgdata, H &hooks)
{
    CGcom com;
    CGrun run;
    int early = 0;
    int status = cg_prepare(cgdata, &com, &run, &early);
    if (early) return status;
    if (status != CG_GO_ON) return cg_wrapup(status, &com);

    /* First evaluation at x. */
    double zero = 0.0;
    hooks.evaluate(0.0, &zero, "fg", &com);
    status = cg_start(&com, &run);
    if (status != CG_GO_ON) return cg_wrapup(status, &com);
    if constexpr (!H::plain) hooks.start(&com, &run);
    return cg_iterate_t(&com, &run, hooks);
}

} // namespace zembrol_internal

#endif /* ZEMBROL_CG_ITERATE_HPP */
