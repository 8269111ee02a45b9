/* ========================================================================== */
/* tevra_activeGP.cpp: the active-set gradient projection: projected          */
/* gradient steps in the face of the active constraints, each of which can    */
/* only add constraints to the face, until the face stops changing.           */
/* ========================================================================== */
/*
 * The phase works in the compressed problem (tevra_compress.cpp): the free
 * variables x, g, d, xnew, gnew (nf of them, user column ifree[j] or
 * order[j]), the remaining inequalities, and the active rows as
 * equalities.  After each accepted step the constraints that became active
 * are compressed away as well.  When terminate_agp consecutive steps add
 * nothing the conjugate-gradient phase takes the face; an infeasible
 * compressed polyhedron, an ascent direction or the error test send the
 * run back to gradient projection, which restores the whole problem.
 */

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* State of the phase's line searches. */
struct AGPsearch {
    double fR = 0.0;    /* reference value of the next search            */
    double gtd = 0.0;   /* g'd less the multiplier term                   */
    double muAd = 0.0;  /* lambda'A d / actual_step when positive, else 0 */
    double alpha = 1.0; /* step of the search                             */
    int na = 0;         /* tries of the last search                       */
};

/* The multiplier term lambda'A d / actual_step over the nf free columns
 * (projection solver) or lbt_lambda a'd / actual_step (knapsack row); a
 * positive term reduces the slope. */
void multiplier_term(TEVRAcom *Com, AGPsearch &S)
{
    const KVRint nf = Com->nf;
    const double *d = Com->d;
    double muAd = 0.0;
    if (Com->use_holvik) {
        const HVprob *Prob = Com->hvcom->Prob;
        for (KVRint j = 0; j < nf; j++) {
            if (d[j] == 0.0) continue;
            double t = 0.0;
            for (KVRint p = Prob->Ap[j]; p < Prob->Ap[j + 1]; p++)
                t += Prob->Ax[p] * Com->lambda[Prob->Ai[p]];
            muAd += t * d[j];
        }
        muAd /= Com->actual_step;
    } else if (Com->use_lombret && Com->lbt_lambda != 0.0) {
        muAd = Com->lbt_lambda * kvr_dot(Com->lbt_a, d, nf) / Com->actual_step;
    }
    S.gtd = Com->gtd;
    if (muAd > 0.0)
        S.gtd -= muAd;
    else
        muAd = 0.0;
    S.muAd = muAd;
}

/* d'v with v over the user columns: sum v[order[j]] d_j (v_j d_j without
 * an order). */
double ordered_dot(const double *v, const double *d, const KVRint *order, KVRint n)
{
    if (order == nullptr) return kvr_dot(v, d, n);
    double s = 0.0;
    for (KVRint j = 0; j < n; j++) s += v[order[j]] * d[j];
    return s;
}

/* The quadratic's search: the unit step unless it fails the (approximate)
 * Armijo test, then the exact step min(1, -h/d'Qd) with h the unreduced
 * slope when negative, else the reduced one.  f, gtot and gnew follow from
 * Qd = H d.  Returns -1, or 15 when the new value is not finite. */
int quadratic_search(TEVRAcom *Com, AGPsearch &S)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const KVRint nf = Com->nf, ucol = Com->ucol;
    const KVRint *order = Com->order;
    const double f = Com->f, gtd0 = Com->gtd, delta = Parm->Armijo_delta;
    double alpha = 1.0;
    tevra_evaluate(0.0, &alpha, Com, "fg");
    const double dQd = ordered_dot(Com->Qd, Com->d, order, nf);
    if (dQd > 0.0) {
        bool fails;
        if (Com->approxstep) {
            const double gtdnew = kvr_dot(Com->gnew, Com->d, nf);
            fails = gtdnew - S.muAd > (2.0 * delta - 1.0) * S.gtd + 2.0 * (S.fR - f);
        } else {
            fails = dQd > 2.0 * ((S.fR - f) + (delta - 1.0) * gtd0);
        }
        if (fails) {
            const double h = (gtd0 < 0.0) ? gtd0 : S.gtd;
            alpha = -h / dQd;
            if (alpha > 1.0) alpha = 1.0;
            if (!(alpha > 0.0)) alpha = 0.0;
        }
    }
    if (alpha == 1.0) {
        Com->fnew = f + gtd0 + 0.5 * dQd;
        kvr_daxpy(Com->gtot, Com->Qd, 1.0, ucol);
    } else {
        Com->fnew = f + alpha * (gtd0 + 0.5 * alpha * dQd);
        kvr_step(Com->xnew, Com->x, Com->d, alpha, nf);
        kvr_daxpy(Com->gtot, Com->Qd, alpha, ucol);
        if (order != nullptr)
            tevra_convert_to_holvik(Com->gnew, Com->gtot, order, nf);
        else
            kvr_copyx(Com->gnew, Com->gtot, nf);
    }
    S.alpha = alpha;
    S.na = 0;
    if (!tevra_finite(Com->fnew)) return TEVRA_NO_FINITE_VALUE;
    const double fR = S.fR, fnew = Com->fnew;
    if (Com->approxstep) {
        if (std::fabs(f - fnew) >= Parm->ArmijoSwitchFactor * std::fabs(fR)) {
            if (Parm->PrintLevel) std::printf("-- change to ordinary Armijo line search\n");
            Com->approxstep = FALSE;
        }
    } else if (Parm->ArmijoSwitchFactor * std::fabs(fR) > std::fabs(fR - fnew)) {
        if (Parm->PrintLevel) std::printf("-- change to approximate Armijo line search\n");
        Com->approxstep = TRUE;
    }
    return -1;
}

/* The approximate Armijo search on value and slope (against the perturbed
 * reference value at the first try, against f after it).  Returns -1
 * (S.na = maxsteps when no try was accepted) or 15. */
int approx_armijo(TEVRAcom *Com, AGPsearch &S)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const KVRint nf = Com->nf;
    const double f = Com->f, fR = S.fR, muAd = S.muAd, gtd = S.gtd;
    if (Parm->PrintLevel) std::printf("approx armijo step in grad proj\n");
    const double pert =
        (Parm->PertRule == 1) ? Parm->pert_eps * std::fabs(fR) : Parm->pert_eps;
    double fRpert = fR + pert;
    const double deltaf = (2.0 * Parm->Armijo_delta - 1.0) * gtd;
    double bound = 2.0 * (fR - f) + deltaf;
    double alpha = S.alpha;
    int na = 0;
    for (; na < Parm->maxsteps; na++) {
        const int status = tevra_evaluate(0.0, &alpha, Com, "fg");
        if (status != -1) return status;
        if (Parm->PrintLevel)
            std::printf("    na: %i deltaf: %e fR: %e fnew: %e fold: %e\n", na, deltaf,
                        fR, Com->fnew, f);
        double gtdnew = kvr_dot(Com->gnew, Com->d, nf);
        if (gtdnew != gtdnew || gtdnew < -DBL_MAX) gtdnew = INF;
        const double L = gtdnew - muAd;
        if (L <= bound && Com->fnew - alpha * muAd <= fRpert) break;
        if (L > 0.0) {
            const double t = gtd / (gtd - L);
            alpha = (Parm->safe0 <= t && t <= Parm->safe1) ? t * alpha
                                                           : Parm->stepdecay * alpha;
        } else {
            alpha = Parm->stepdecay * alpha;
        }
        bound = 2.0 * pert / alpha + deltaf;
        fRpert = f + pert;
    }
    if (std::fabs(f - Com->fnew) >= Parm->ArmijoSwitchFactor * std::fabs(fR)) {
        if (Parm->PrintLevel) std::printf("-- change to ordinary Armijo line search\n");
        Com->approxstep = FALSE;
    }
    S.alpha = alpha;
    S.na = na;
    return -1;
}

/* The ordinary Armijo search on values by safeguarded quadratic
 * interpolation (against the reference value at the first try, against f
 * after it); a first try whose value is below the accepted one is taken
 * instead; ends with the gradient at the accepted point.  Returns -1
 * (S.na = maxsteps when no try was accepted) or 15. */
int ordinary_armijo(TEVRAcom *Com, AGPsearch &S)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const KVRint nf = Com->nf;
    const double f = Com->f, muAd = S.muAd, gtd = S.gtd;
    if (Parm->PrintLevel) std::printf("ordinary armijo step\n");
    const double deltaf = Parm->Armijo_delta * gtd;
    double fR = S.fR, alpha = S.alpha, f0 = INF, alpha0 = alpha;
    int na = 0;
    for (; na < Parm->maxsteps; na++) {
        const int status = tevra_evaluate(0.0, &alpha, Com, "f");
        if (status != -1) return status;
        if (na == 0) {
            f0 = Com->fnew;
            alpha0 = alpha;
        }
        if (Parm->PrintLevel)
            std::printf("    na: %i deltaf: %e fR: %e fnew: %e fold: %e\n", na, deltaf,
                        fR, Com->fnew, f);
        if (Com->fnew <= fR + alpha * (deltaf + muAd)) break;
        fR = f;
        const double q = 2.0 * (Com->fnew - alpha * (muAd + gtd) - f);
        if (q > 0.0) {
            const double t = -gtd * alpha / q;
            alpha = (Parm->safe0 <= t && t <= Parm->safe1) ? t * alpha
                                                           : Parm->stepdecay * alpha;
        } else {
            alpha = Parm->stepdecay * alpha;
        }
    }
    if (Parm->ArmijoSwitchFactor * std::fabs(fR) > std::fabs(fR - Com->fnew)) {
        if (Parm->PrintLevel) std::printf("-- change to approximate Armijo line search\n");
        Com->approxstep = TRUE;
    }
    if (Com->fnew > f0) {
        Com->fnew = f0;
        alpha = alpha0;
        kvr_step(Com->xnew, Com->x, Com->d, alpha, nf);
    }
    double back = -1.0;
    const int status = tevra_evaluate(0.0, &back, Com, "g");
    if (status != -1) return status;
    S.alpha = alpha;
    S.na = na;
    return -1;
}

/* Entry of the phase: from the conjugate-gradient phase the problem is
 * compressed already; from gradient projection the free list starts as
 * every working column and the problem is compressed in its entry mode. */
void enter(TEVRAcom *Com, bool *compressed)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    if (Com->location == TEVRA_CG) {
        if (PrintLevel) std::printf("coming from CG\n");
        if (Com->cg_bb_est > 0.0) Com->bbk = Com->cg_bb_est;
        *compressed = true;
        return;
    }
    if (PrintLevel) std::printf("coming from grad_proj\n");
    if (Com->Bounds) {
        if (Com->order_with_colperm)
            kvr_copyi(Com->ifree, Com->colperm, Com->ncol);
        else
            for (KVRint j = 0; j < Com->ncol; j++) Com->ifree[j] = j;
    }
    if (Com->use_holvik || Com->use_lombret || (Com->Bounds && !Com->Aexists)) {
        Com->location = TEVRA_ACTIVE_GP;
        tevra_compress_prob(0, Com);
        *compressed = true;
    }
}

/* The free variables' count and, with the projection solver, the count of
 * remaining inequalities. */
KVRint inequalities(const TEVRAcom *Com)
{
    return Com->use_holvik ? Com->hvcom->Prob->ni : 0;
}

} // namespace

/* The active-set gradient projection.
 * Input: the working record (from gradient projection: the whole problem;
 * from the conjugate-gradient phase: its compressed problem), with x, g, f
 * at the current point.
 * Output: x, g, f at the last accepted point of the compressed problem
 * (nf free variables, bound_cols/bound_rows and userx recording what
 * left), bbk, the reference value, e, flagAG (set when the phase hands
 * back an ascent direction), agpit and the statistics of the evaluations.
 * Returns 0 (converged), -5 (back to gradient projection), -9 (on to the
 * conjugate-gradient phase), 7 (agpmaxit), 9 (maxsteps tries without
 * acceptance), 15 (no finite value), or a status of a projection other
 * than 2 (an infeasible compressed polyhedron sends the run back to
 * gradient projection). */
int tevra_activeGP(TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    const int PrintLevel = Parm->PrintLevel;

    /* 1. */
    if (PrintLevel) std::printf("START activeGP, testtol: %e\n", Com->testtol);
    if (Com->nf == 0) return TEVRA_GRAD_PROJ;
    Com->flagAG = 0;

    /* 2. */
    bool compressed = false;
    enter(Com, &compressed);

    /* 3. */
    Com->location = TEVRA_ACTIVE_GP;
    Com->first = 1;
    if (tevra_update_bb(Com) == 0) return 0;
    AGPsearch S;
    S.fR = tevra_update_reference(Com);
    Com->first = 0;
    if (PrintLevel) std::printf("active set GP Starting function value: %e\n", Com->f);
    int iter_nochange = 0, its_since_test = 0, test_increment = 2;

    /* 4. */
    while (iter_nochange < Parm->terminate_agp) {
        /* 4.1 the projected step in the face */
        if (PrintLevel)
            std::printf("active GP Ref value: %e BB step for grad proj: %e\n", Com->fr,
                        Com->bbk);
        int status = tevra_gradproj_step(Com->bbk, Com);
        if (status > 0) return (status == TEVRA_INFEASIBLE) ? TEVRA_GRAD_PROJ : status;

        /* 4.2 the local error */
        Stat->agpit++;
        double t = tevra_sup_norm(Com->d, Com->nf);
        if (Com->actual_step < 1.0) t /= Com->actual_step;
        if (!(Com->e <= t)) Com->e = t;
        if (PrintLevel) std::printf("local error: %e\n", Com->e);

        /* 4.3 the error test when the face looks nearly optimal */
        if (Com->e < Com->testtol) {
            status = tevra_check_error(Com);
            if (status == 0) return 0;
            if (status == TEVRA_GRAD_PROJ) {
                if (Com->gtd > 0.0) Com->flagAG = 1;
                return TEVRA_GRAD_PROJ;
            }
        }

        /* 4.4 descent */
        multiplier_term(Com, S);
        if (S.gtd > 0.0 && PrintLevel)
            std::printf("gtd = %e > 0, ||g|| = %e ||d|| = %e, branch to grad_proj\n", S.gtd,
                        tevra_sup_norm(Com->g, Com->nf), tevra_sup_norm(Com->d, Com->nf));
        if (!(S.gtd < 0.0)) {
            Com->flagAG = 1;
            return TEVRA_GRAD_PROJ;
        }

        /* 4.5 the line search */
        S.alpha = 1.0;
        const KVRint nf_old = Com->nf, ni_old = inequalities(Com);
        if (Com->QP)
            status = quadratic_search(Com, S);
        else if (Com->approxstep)
            status = approx_armijo(Com, S);
        else
            status = ordinary_armijo(Com, S);
        if (status != -1) return status;

        /* 4.6 the limits */
        if (PrintLevel)
            std::printf("AG iter: %ld na: %i fnew: %25.15e fold: %25.15e alpha: %e "
                        "Com->Egp: %e Com->E1 %e\n",
                        (long)Stat->agpit, S.na, Com->fnew, Com->f, S.alpha, Com->Egp,
                        Com->E1);
        if (S.na == Parm->maxsteps) return TEVRA_AGP_LINESEARCH;
        if (Stat->agpit >= Parm->agpmaxit) return TEVRA_AGP_MAXIT;

        /* 4.7 the step is taken */
        Com->alpha = S.alpha;
        iter_nochange++;
        if (tevra_update_bb(Com) == 0) return 0;
        kvr_copyx(Com->x, Com->xnew, Com->nf);
        kvr_copyx(Com->g, Com->gnew, Com->nf);
        Com->f = Com->fnew;

        /* 4.8 what became active leaves the face */
        bool row_changed = false;
        if (Com->use_holvik) {
            if (S.alpha < 1.0) {
                status = tevra_project2(Com->xnew, Com->x, Com);
                if (status == TEVRA_INFEASIBLE) return TEVRA_GRAD_PROJ;
                if (status >= 0) return status;
                if (PrintLevel)
                    std::printf("function value before projection: %e\n", Com->f);
                tevra_evaluate_x(Com->xnew, Com->x, Com->g, Com->f, Com->nf, Com->order,
                                 Com);
                if (PrintLevel) std::printf("function value after projection: %e\n", Com->f);
                kvr_copyx(Com->x, Com->xnew, Com->nf);
            }
            tevra_compress_prob(1, Com);
        } else {
            if (Com->use_lombret && S.alpha == 1.0 && Com->lbt_constraint == 0) {
                if (Com->lbt_lambda > 0.0) {
                    Com->lbt_constraint = -1;
                    row_changed = true;
                } else if (Com->lbt_lambda < 0.0) {
                    Com->lbt_constraint = 1;
                    row_changed = true;
                }
            }
            if (S.alpha == 1.0 || !compressed) tevra_compress_prob(1, Com);
        }

        /* 4.9 */
        compressed = true;
        if (Com->nf == 0) return TEVRA_GRAD_PROJ;
        if (Com->nf < nf_old || inequalities(Com) < ni_old || row_changed)
            iter_nochange = 0;
        if (PrintLevel) {
            std::printf("new free variables: %ld old: %ld ", (long)Com->nf, (long)nf_old);
            if (Com->use_holvik)
                std::printf("new free rows: %ld old: %ld", (long)inequalities(Com),
                            (long)ni_old);
            std::printf("\n");
        }

        /* 4.10 the face has settled */
        if (iter_nochange >= Parm->terminate_agp) return TEVRA_CG;

        /* 4.11 */
        S.fR = tevra_update_reference(Com);
        if (Com->f > S.fR) S.fR = Com->f;

        /* 4.12 the error test on its schedule */
        its_since_test++;
        if (PrintLevel > 1)
            std::printf("its_since_test: %i test_increment: %i\n", its_since_test,
                        test_increment);
        if (its_since_test >= test_increment) {
            its_since_test = 0;
            test_increment =
                (test_increment + 1 < Parm->testit) ? test_increment + 1 : Parm->testit;
            tevra_null_project(nullptr, Com->g, nullptr, 1, Com);
            status = tevra_check_error(Com);
            if (status == TEVRA_GRAD_PROJ || status == 0) return status;
        }
    }
    return TEVRA_CG;
}
