/* ========================================================================== */
/* zembrol.cpp: the driver of the conjugate-gradient minimizer: entry checks, */
/* Hessian conversion, set-up, start and wrap-up; the C entry points.         */
/* ========================================================================== */
#include "cg_iterate.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

namespace zembrol_internal {

namespace {

/* End of a run before the working record exists: status only. */
int cg_early(CGdata *cgdata, int status)
{
    cgdata->Stat->status = status;
    if (cgdata->Parm->PrintStatus) cg_print_status(cgdata);
    return status;
}

/* Release the Hessian arrays an earlier run converted; members of the
 * record that still point at them become NULL. */
void cg_release_converted(CGdata *D)
{
    if (D->H_created != 1) return;
    if (D->Hp == D->Hp_created) D->Hp = NULL;
    if (D->Hi == D->Hi_created) D->Hi = NULL;
    if (D->Hx == D->Hx_created) D->Hx = NULL;
    kvr_free(D->Hp_created);
    kvr_free(D->Hi_created);
    kvr_free(D->Hx_created);
    D->Hp_created = NULL;
    D->Hi_created = NULL;
    D->Hx_created = NULL;
    D->H_created = 0;
}

/* Convert a Hessian given as triples (preferred) or densely into Hp, Hi,
 * Hx of the record.  Returns 0 (also when there is nothing to convert), 207
 * (out of memory) or 214 (invalid input or, with CheckMatrix, a row index
 * repeated within a column; after a message).  On failure nothing is kept. */
int cg_convert_hessian(CGdata *D)
{
    const KVRint n = D->n;
    KVRint *P = NULL, *I = NULL;
    double *X = NULL;
    int status;
    if (D->HTi != NULL && D->HTj != NULL && D->HTx != NULL && D->Hnz > 0) {
        KVRint nrow = n, ncol = n;
        status = kvr_convert_triple_to_sparse(&P, &I, &X, &nrow, &ncol, D->HTi, D->HTj, D->HTx,
                                              D->Hnz, 1, D->Hsym);
        if (status == KVR_ZEROS_DROPPED) status = KVR_OK;
        if (status == KVR_OK && D->Parm->CheckMatrix) {
            long bad = -1;
            for (KVRint j = 0; j < n; j++)
                for (KVRint p = P[j] + 1; p < P[j + 1]; p++)
                    if (!(I[p] > I[p - 1])) bad = j;
            if (bad >= 0) {
                std::printf("In zembrol, the user input the Hessian in\ntriples format; it was "
                            "found that a row index\nrepeated in one or more columns. For "
                            "example,\nsee column %ld\n",
                            bad);
                status = ZEMBROL_BAD_HESSIAN;
            }
        }
    } else if (D->Hdense != NULL) {
        status = kvr_convert_dense_to_sparse(&P, &I, &X, D->Hdense, n, n, 0);
        if (status == KVR_ZEROS_DROPPED) status = KVR_OK;
    } else {
        return KVR_OK;
    }
    if (status != KVR_OK) {
        kvr_free(P);
        kvr_free(I);
        kvr_free(X);
        if (status == KVR_OUT_OF_MEMORY) return ZEMBROL_OUT_OF_MEMORY;
        return ZEMBROL_BAD_HESSIAN;
    }
    D->Hp = D->Hp_created = P;
    D->Hi = D->Hi_created = I;
    D->Hx = D->Hx_created = X;
    D->H_created = 1;
    D->H_created_n = n;
    return KVR_OK;
}

/* Check the compressed-column Hessian against the dimension: Hp[0] = 0,
 * non-decreasing column starts, and every row index in 0 .. n-1.  Returns
 * 0, or 214 after a message. */
int cg_check_hessian(const CGdata *D)
{
    const KVRint n = D->n;
    const KVRint *Hp = D->Hp, *Hi = D->Hi;
    const char *what = NULL;
    long col = -1;
    if (Hp[0] != 0) {
        what = "Hp [0] is not 0";
    } else {
        for (KVRint j = 0; j < n && what == NULL; j++)
            if (!(Hp[j + 1] >= Hp[j])) {
                what = "the column starts Hp decrease at column";
                col = j;
            }
    }
    if (what == NULL && Hp[n] > 0) {
        if (Hi == NULL || D->Hx == NULL) {
            what = "Hi or Hx is missing";
        } else {
            for (KVRint j = 0; j < n && what == NULL; j++)
                for (KVRint p = Hp[j]; p < Hp[j + 1]; p++)
                    if (!(Hi[p] >= 0 && Hi[p] < n)) {
                        what = "a row index lies outside 0 .. n-1 in column";
                        col = j;
                        break;
                    }
        }
    }
    if (what == NULL) return KVR_OK;
    if (col >= 0)
        std::printf("In zembrol, the Hessian in compressed-column format\nis not valid: %s %ld\n",
                    what, col);
    else
        std::printf("In zembrol, the Hessian in compressed-column format\nis not valid: %s\n",
                    what);
    return ZEMBROL_BAD_HESSIAN;
}

/* Reset of the statistics at the start of a run of zembrol (a hooked
 * phase keeps them, so that they count over all its phases). */
void cg_reset_stats(CGcom *com)
{
    CGstat *Stat = com->Stat;
    const CGparm *Parm = com->Parm;
    Stat->iter = 0;
    com->FirstIter = 0;
    Stat->nfunc = 0;
    Stat->ngrad = 0;
    Stat->IterSub = 0;
    Stat->NumSub = 0;
    Stat->err = CG_INF;
    Stat->maxit = Parm->maxit;
    Stat->NegDiag = 0;
    Stat->maxsteps = Parm->maxsteps;
    Stat->cg_ninf_tries = Parm->cg_ninf_tries;
}

} // namespace

/* Set-up of zembrol up to the first evaluation: entry checks, Hessian
 * conversion and check, working record, start point, objective kind,
 * statistics, method and limits, work array.  Returns -1 when the run goes
 * on; otherwise a status, with *early = 1 when the run ended before the
 * working record existed (status and message only), else to be ended
 * through the wrap-up. */
int cg_prepare(CGdata *cgdata, CGcom *com, CGrun *run, int *early)
{
    *early = 1;
    if (cgdata == NULL) return ZEMBROL_N_MISSING;
    CGparm *Parm = cgdata->Parm;
    const KVRint n = cgdata->n;

    /* Entry check. */
    if (!(n > 0)) return cg_early(cgdata, ZEMBROL_N_MISSING);

    /* Hessian: a conversion made for another dimension is not reused. */
    if (cgdata->H_created == 1 && cgdata->H_created_n != n) cg_release_converted(cgdata);
    if (cgdata->Hp == NULL) {
        cg_release_converted(cgdata);
        int st = cg_convert_hessian(cgdata);
        if (st != KVR_OK) return cg_early(cgdata, st);
    }
    if (cgdata->Hp != NULL) {
        int st = cg_check_hessian(cgdata);
        if (st != KVR_OK) return cg_early(cgdata, st);
    }
    const int quad = (cgdata->Hp != NULL || cgdata->hprod != NULL);
    if (!quad && (cgdata->value == NULL || cgdata->grad == NULL))
        return cg_early(cgdata, cgdata->c != NULL ? ZEMBROL_NO_HPROD : ZEMBROL_NO_OBJECTIVE);

    /* Working record, linked before any exit through the wrap-up. */
    *early = 0;
    cg_link_record(cgdata, com);

    /* Method and limits, and the size of the work array, before anything is
     * made: a problem whose work array cannot be indexed ends here instead
     * of first making and clearing an x of n doubles. */
    int st = cg_choose_method(com, run);
    const int64_t wsize = (st == CG_GO_ON) ? cg_work_size(n, quad, run->LBFGS, run->mem) : 0;
    if (st == CG_GO_ON && cgdata->Work == NULL && wsize > (int64_t)KVRINT_MAX)
        st = ZEMBROL_OUT_OF_MEMORY;
    if (st != CG_GO_ON) {
        cg_reset_stats(com);
        return st;
    }

    /* Start point: a missing x, or one this minimizer made for a smaller
     * problem, is a new array of zeros. */
    if (cgdata->x == NULL ||
        (cgdata->x == cgdata->x_created && cgdata->x_created_n < n)) {
        int ast = 0;
        double *x = (double *)kvr_malloc(&ast, n, sizeof(double));
        if (x == NULL) return ZEMBROL_OUT_OF_MEMORY;
        kvr_initx(x, 0.0, n);
        kvr_free(cgdata->x_created);
        cgdata->x = cgdata->x_created = x;
        cgdata->x_created_n = n;
        com->x = x;
    }
    cg_init_record(com);
    if (Parm->PrintParm) cg_print_parm(cgdata);

    /* Objective kind, statistics. */
    com->QuadCost = quad;
    if (quad) {
        if (cgdata->Hp != NULL) {
            com->hprod_status = 1;
            com->Hp = cgdata->Hp;
            com->Hi = cgdata->Hi;
            com->Hx = cgdata->Hx;
        }
        com->QPshift = Parm->QPshift;
    }
    cg_reset_stats(com);

    /* Work array: g, d, xnew, gnew, then Qd for a quadratic, then the
     * memory of the method. */
    double *W = cgdata->Work;
    if (W == NULL) {
        int ast = 0;
        W = (double *)kvr_malloc(&ast, (KVRint)wsize, sizeof(double));
        if (W == NULL) return ZEMBROL_OUT_OF_MEMORY;
        com->work_created = W;
    }
    com->g = W;
    com->d = W + n;
    com->xnew = W + 2 * (int64_t)n;
    com->gnew = W + 3 * (int64_t)n;
    com->Qd = quad ? W + 4 * (int64_t)n : NULL;
    cg_lmem_layout(run, W + (quad ? 5 : 4) * (int64_t)n, n);
    com->hprod = quad ? cgdata->hprod : NULL;
    com->c = quad ? cgdata->c : NULL;
    com->value = cgdata->value;
    com->grad = cgdata->grad;
    com->valgrad = cgdata->valgrad;
    return CG_GO_ON;
}

/* Start of the iteration after the first evaluation at x: the checks of
 * the start point, the first direction d = -g, the stopping tolerance and
 * the first step.  Returns -1 to go on, 0 when x already satisfies the
 * tolerance, 209 when f or the gradient is not finite there. */
int cg_start(CGcom *com, CGrun *run)
{
    const CGparm *Parm = com->Parm;
    CGstat *Stat = com->Stat;
    const KVRint n = com->n;
    double f = com->f;
    run->f = f;
    if (!cg_finite(f)) return ZEMBROL_NAN_START;
    double gnorm2;
    double gnorm = cg_update_inf2(com->g, com->g, com->d, &gnorm2, n);
    run->gnorm = gnorm;
    run->gnorm2 = gnorm2;
    run->gproj = com->g;
    run->gnewproj = com->gnew;
    run->D = com->d;
    if (!cg_finite(gnorm)) return ZEMBROL_NAN_START;

    run->cgtol = (Parm->StopFac * gnorm > Parm->grad_tol) ? Parm->StopFac * gnorm : Parm->grad_tol;
    Stat->tol = run->cgtol;
    Stat->err = gnorm;
    if (gnorm <= run->cgtol) return ZEMBROL_OK;

    run->dnorm2 = gnorm2;
    run->dphi0 = -gnorm2;
    cg_begin_run(com, run, cg_first_step(Parm, com->x, n, f, gnorm, gnorm2), 0.0);
    return CG_GO_ON;
}

} // namespace zembrol_internal

using namespace zembrol_internal;

/* Minimize the problem of cgdata (see zembrol.h).  Returns 0 or a status of
 * 200 .. 216, also left in cgdata->Stat->status. */
int zembrol(CGdata *cgdata)
{
    cg_plain_hooks hooks;
    return cg_drive_t(cgdata, hooks);
}

/* End of a run: status and f into Stat, the printouts the parameters ask
 * for, the shift term of a quadratic removed from Stat->f (after the
 * printout), the run's own work array released.  Returns status. */
int cg_wrapup(int status, CGcom *cgcom)
{
    CGstat *Stat = cgcom->Stat;
    const CGparm *Parm = cgcom->Parm;
    Stat->status = status;
    Stat->f = cgcom->f;
    if (Parm->PrintStatus) {
        cg_print_status(cgcom->cgdata);
        std::printf("\n");
    }
    if (Parm->PrintStat) cg_print_stat(cgcom->cgdata);
    if (cgcom->QuadCost == 1 && cgcom->QPshift > 0.0) {
        double t = kvr_dot(cgcom->x, cgcom->x, cgcom->n);
        Stat->f -= 0.5 * cgcom->QPshift * t;
    }
    if (cgcom->work_created != NULL) {
        kvr_free(cgcom->work_created);
        cgcom->work_created = NULL;
    }
    return status;
}

int cg_line(int repeat, CGcom *cgcom)
{
    cg_plain_hooks hooks;
    return cg_line_t(repeat, cgcom, hooks);
}

int cg_contract(double *A, double *fA, double *dA, double *B, double *fB, double *dB,
                CGcom *cgcom)
{
    cg_plain_hooks hooks;
    return cg_contract_t(A, fA, dA, B, fB, dB, cgcom, hooks);
}
