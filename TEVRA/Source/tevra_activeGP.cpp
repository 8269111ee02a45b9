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

#include <cstdio>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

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

/* The number of remaining inequalities of the projection solver's
 * compressed problem (0 with any other projector). */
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
    TEVRAsearch S;
    S.n = Com->nf;
    S.order = Com->order;
    S.face = 1;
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
        S.n = Com->nf;
        tevra_multiplier_term(Com, S);
        if (S.gtd > 0.0 && PrintLevel)
            std::printf("gtd = %e > 0, ||g|| = %e ||d|| = %e, branch to grad_proj\n", S.gtd,
                        tevra_sup_norm(Com->g, Com->nf), tevra_sup_norm(Com->d, Com->nf));
        if (!(S.gtd < 0.0)) {
            Com->flagAG = 1;
            return TEVRA_GRAD_PROJ;
        }

        /* 4.5 the line search */
        const KVRint nf_old = Com->nf, ni_old = inequalities(Com);
        status = tevra_line_search(Com, S);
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
