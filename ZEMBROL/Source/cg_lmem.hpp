/* ========================================================================== */
/* cg_lmem.hpp: zembrol's direction updates: conjugate gradients, L-BFGS     */
/* (method 1) and limited-memory CG with subspace steps (method 3).           */
/* ========================================================================== */
/*
 * Templates over the hooks policy of cg_iterate.hpp.  The updates work on
 * run->gproj, run->gnewproj and run->D (g, gnew and d in the plain build)
 * and, in a hooked build, call hooks.project_direction after forming D,
 * with the kind of update (cg_dir_kind) and the D'D of the previous
 * direction; d'g is taken after the hook.  run->dnorm2 is the new D'D at
 * that call.
 *
 * Method 3 keeps the last mem steps S (slots of SkF, used circularly once
 * full) with the R factor of S = QR (Rk, upper triangular), the gradient in
 * the basis Q (gsub = Q'g) and the gradient changes in that basis (Yk,
 * upper Hessenberg).  Q is never formed: Q v = S (R^-1 v), Q'w = R^-T (S'w).
 */
#ifndef ZEMBROL_CG_LMEM_HPP
#define ZEMBROL_CG_LMEM_HPP

#include "cg_run.hpp"

namespace zembrol_internal {

/* ---------------------------------------------------------------- helpers */

/* x = xnew and g = gnew, with the projected gradient following. */
inline void cg_take_step(CGcom *com, CGrun *run)
{
    const KVRint n = com->n;
    kvr_copyx(com->x, com->xnew, n);
    kvr_copyx(com->g, com->gnew, n);
    if (run->gproj != com->g) kvr_copyx(run->gproj, run->gnewproj, n);
}

/* D = -gproj, dnorm2 = D'D, d from D, dphi0 = g'd; kind is CG_DIR_RESTART
 * or CG_DIR_RESET. */
template <class H> void cg_steepest(CGcom *com, CGrun *run, H &hooks, int kind)
{
    const KVRint n = com->n;
    const double dnorm2_old = run->dnorm2;
    kvr_scale(run->D, run->gproj, -1.0, n);
    run->dnorm2 = kvr_dot(run->D, run->D, n);
    if constexpr (!H::plain) hooks.project_direction(com, run, kind, dnorm2_old);
    (void)hooks;
    (void)kind;
    (void)dnorm2_old;
    run->dphi0 = kvr_dot(com->g, com->d, n);
}

inline double cg_theta(const CGparm *Parm, const CGrun *run)
{
    return Parm->AdaptiveTheta ? 2.0 - 1.0 / (1.0 + 0.1 * run->QuadTrust) : Parm->theta;
}

/* The conjugate-gradient update: x = xnew, y = gnew - g, g = gnew,
 * beta = (g'y - theta (y'y)(d'g)/(d'y)) / (d'y) bounded below by
 * BetaLower g_old'd / |d|^2, d = beta d - g. */
template <class H> void cg_cg_update(CGcom *com, CGrun *run, H &hooks)
{
    const KVRint n = com->n;
    const double dnorm2_old = run->dnorm2;
    kvr_copyx(com->x, com->xnew, n);
    double gkPyk, ykPyk;
    cg_update_beta(run->gproj, run->gnewproj, &gkPyk, &ykPyk, n);
    if (run->gproj != com->g) kvr_copyx(com->g, com->gnew, n);
    double dkyk = run->dphi - run->dphi0;
    double theta = cg_theta(com->Parm, run);
    double beta = (gkPyk - theta * run->dphi * ykPyk / dkyk) / dkyk;
    double lower = com->Parm->BetaLower * run->dphi0 / run->dnorm2;
    run->beta = (beta > lower) ? beta : lower;
    cg_update_d(run->D, run->gproj, run->beta, n);
    run->dnorm2 = kvr_dot(run->D, run->D, n);
    if constexpr (!H::plain) hooks.project_direction(com, run, CG_DIR_CG, dnorm2_old);
    (void)hooks;
    (void)dnorm2_old;
    run->dphi0 = kvr_dot(com->d, com->g, n);
}

/* Fresh f and g at x (x = xnew has just been taken) for a quadratic, at a
 * restart of methods 0 and 1.  The minimizer evaluates at step 0 (com->f
 * and com->g; the run's f keeps its value); a hooked build hands the whole
 * refresh to the policy, whose evaluation at step 0 need not read com->x. */
template <class H> void cg_quad_refresh(CGcom *com, CGrun *run, H &hooks)
{
    if constexpr (H::plain) {
        double zero = 0.0;
        hooks.evaluate(0.0, &zero, "fg", com);
        (void)run;
    } else {
        hooks.quad_refresh(com, run);
    }
}

/* ------------------------------------------------------------ layout, start */

/* Place the memory of the method in the work array W (after the vectors). */
inline void cg_lmem_layout(CGrun *run, double *W, KVRint n)
{
    const int64_t N = n, M = run->mem;
    if (run->LBFGS == 1) {
        run->Sk = W;
        run->Yk = W + M * N;
        run->SkYk = W + 2 * M * N;
        run->tau = run->SkYk + M;
    } else if (run->LBFGS == 3) {
        run->SkF = W;
        run->stemp = W + M * N;
        run->gkeep = run->stemp + N;
        run->Sk = run->gkeep + N;
        run->Rk = run->Sk + M * M;
        run->Re = run->Rk + M * M;
        run->Yk = run->Re + (M + 1);
        run->SkYk = run->Yk + (M * M + M + 2);
        run->tau = run->SkYk + M;
        run->dsub = run->tau + M;
        run->gsub = run->dsub + M;
        run->wsub = run->gsub + (M + 1);
        run->vsub = run->wsub + (M + 1);
        run->gsubtemp = run->vsub + M;
    }
}

/* Set-up of the memory before the first iteration. */
inline void cg_lmem_start(CGcom *com, CGrun *run)
{
    const int PrintLevel = com->Parm->PrintLevel;
    run->scale = 1.0;
    run->mem_updates = 0;
    if (run->LBFGS == 1) {
        if (PrintLevel >= 1) std::printf("use LBFGS, dimension %ld\n", (long)com->n);
        run->mlast = -1;
        run->memk = 0;
    } else if (run->LBFGS == 3) {
        if (PrintLevel >= 1) std::printf("use Limited Memory CG, dimension %ld\n", (long)com->n);
        run->UseMemory = 1;
        run->Subspace = 0;
        run->FirstFull = 1;
        run->Restart = 0;
        run->InvariantSpace = 0;
        run->SubCheck = com->Parm->SubCheck * run->mem;
        run->SubSkip = 0;
        /* The switches count iterations from the run's first one: 0 in
         * zembrol, Stat->iter at the start of a hooked phase, whose
         * statistics count over all its phases. */
        run->StartCheck = com->FirstIter;
        run->StartSkip = com->FirstIter;
        run->memk = 0;
        run->mlast = 0;
        run->memk_is_mem = 0;
        run->d0isg = 1;
        run->nsub = 0;
        run->IterSubRestart = 0;
        run->nrestartsub = 0;
        run->mp_begin = 0;
        run->memk_begin = 0;
        run->DenseCol1 = 0;
        run->SkFstart = 0;
        run->SkFlast = 0;
        run->mlast_sub = 0;
        run->zeta = 0.0;
        run->gsubnorm2 = 0.0;
        run->ratio = 0.0;
        run->stgkeep = 0.0;
        kvr_initx(run->Rk, 0.0, (KVRint)((int64_t)run->mem * run->mem));
    }
}

/* ---------------------------------------------------------------- method 1 */

/* L-BFGS direction by the two-loop recursion over the stored pairs. */
template <class H> void cg_lbfgs_direction(CGcom *com, CGrun *run, H &hooks)
{
    const KVRint n = com->n;
    const int mem = run->mem;
    const int PrintLevel = com->Parm->PrintLevel;
    if (run->IterRestart >= run->nrestart) {
        if (PrintLevel >= 1) std::printf("REstart LBFGS\n");
        run->IterRestart = 0;
        run->IterQuad = 0;
        run->mlast = -1;
        run->memk = 0;
        run->scale = 1.0;
        kvr_copyx(com->x, com->xnew, n);
        if (com->QuadCost)
            cg_quad_refresh(com, run, hooks);
        else
            kvr_copyx(com->g, com->gnew, n);
        cg_steepest(com, run, hooks, CG_DIR_RESTART);
        return;
    }
    if (PrintLevel >= 2) std::printf("ordinary LBFGS update\n");
    const double dnorm2_old = run->dnorm2;
    int m = (run->mlast + 1) % mem;
    run->mlast = m;
    double *s = run->Sk + (int64_t)m * n, *y = run->Yk + (int64_t)m * n;
    kvr_scale(s, run->D, run->alpha, n);
    kvr_copyx(com->x, com->xnew, n);
    cg_Yk(y, run->gproj, run->gnewproj, NULL, n);
    if (run->gproj != com->g) kvr_copyx(com->g, com->gnew, n);
    run->SkYk[m] = run->alpha * (run->dphi - run->dphi0);
    if (run->memk < mem) run->memk++;

    /* Two-loop recursion on q = the new gradient (overwritten). */
    double *q = run->gnewproj;
    int p = m;
    for (int k = 0; k < run->memk; k++) {
        const double *sp = run->Sk + (int64_t)p * n, *yp = run->Yk + (int64_t)p * n;
        run->tau[p] = kvr_dot(sp, q, n) / run->SkYk[p];
        kvr_daxpy(q, yp, -run->tau[p], n);
        if (--p < 0) p = mem - 1;
    }
    double ykyk = kvr_dot(y, y, n);
    if (ykyk > 0.0) run->scale = run->SkYk[m] / ykyk;
    kvr_scale(q, q, run->scale, n);
    for (int k = 0; k < run->memk; k++) {
        if (++p == mem) p = 0;
        const double *sp = run->Sk + (int64_t)p * n, *yp = run->Yk + (int64_t)p * n;
        double t = kvr_dot(yp, q, n) / run->SkYk[p];
        kvr_daxpy(q, sp, run->tau[p] - t, n);
    }
    kvr_scale(run->D, q, -1.0, n);
    if constexpr (!H::plain) {
        run->dnorm2 = kvr_dot(run->D, run->D, n);
        hooks.project_direction(com, run, CG_DIR_LBFGS, dnorm2_old);
    }
    (void)dnorm2_old;
    run->dphi0 = kvr_dot(com->g, com->d, n);
}

/* ---------------------------------------------------------------- method 3 */

/* out (k entries) = Q'w over the first k chronological columns; tmp holds
 * k entries of work (not out). */
inline void cg_Qt(CGcom *com, CGrun *run, double *out, const double *w, int k, double *tmp)
{
    const KVRint n = com->n;
    if (run->SkFstart == 0) {
        cg_matvec(out, run->SkF, w, k, n, 0);
    } else {
        cg_matvec(tmp, run->SkF, w, k, n, 0);
        int c = 0;
        for (int s = run->SkFstart; s < k; s++) out[c++] = tmp[s];
        for (int s = 0; s < run->SkFstart; s++) out[c++] = tmp[s];
    }
    cg_trisolve(out, run->Rk, run->mem, k, 0);
}

/* out (n entries) = Q v over the nsub columns of the subspace; v (nsub
 * entries) is overwritten; tmp holds nsub entries of work. */
inline void cg_Qv(CGcom *com, CGrun *run, double *out, double *v, double *tmp)
{
    const int nsub = run->nsub, last = run->SkFlast;
    cg_trisolve(v, run->Rk, run->mem, nsub, 1);
    int j = nsub - last - 1;
    for (int s = 0; s <= last; s++) tmp[s] = v[j + s];
    for (int s = last + 1; s < nsub; s++) tmp[s] = v[s - last - 1];
    cg_matvec(out, run->SkF, tmp, nsub, com->n, 1);
}

/* New diagonal entry of R from |s|^2 = t and |r|^2 = t1, guarded against a
 * step in the span of the stored ones. */
inline double cg_new_diag(CGcom *com, double t, double t1)
{
    if (t1 >= t) {
        com->Stat->NegDiag = 1;
        com->NegDiag = 1;
        return 1.0e-10 * t;
    }
    return std::sqrt(t - t1);
}

/* Remove the oldest step from the full memory by mem plane rotations on R
 * extended by its new column (Re), on Yk with its new column and on gsub.
 * Only entries the Hessenberg structure allows are read or written. */
inline void cg_givens_delete(CGrun *run)
{
    const int mem = run->mem;
    double *R = run->Rk, *Y = run->Yk, *gs = run->gsub;
    double *N = run->Yk + (int64_t)mem * mem + 1;
    auto r = [&](int i, int j) -> double & { return R[i + (int64_t)j * mem]; };
    auto y = [&](int i, int j) -> double & { return Y[i + (int64_t)j * mem]; };
    for (int k = 0; k < mem; k++) {
        double a = r(k, k + 1), b = r(k + 1, k + 1);
        double rr = std::sqrt(a * a + b * b), c = a / rr, s = b / rr;
        r(k, k) = rr;
        for (int j = k + 2; j <= mem; j++) {
            double u = r(k, j), v = r(k + 1, j);
            r(k, j - 1) = c * u + s * v;
            r(k + 1, j) = c * v - s * u;
        }
        auto rot_col = [&](int j) {
            double u = y(k, j), v = y(k + 1, j);
            y(k, j - 1) = c * u + s * v;
            y(k + 1, j) = c * v - s * u;
        };
        auto rot_new = [&]() {
            double u = N[k], v = N[k + 1];
            y(k, mem - 1) = c * u + s * v;
            N[k + 1] = c * v - s * u;
        };
        if (k <= 1 && k < mem - 1) {
            for (int j = 1; j < mem; j++) rot_col(j);
            rot_new();
        } else if (k == 2 && mem > 3) {
            double u = y(2, 1);
            y(2, 0) = c * u;
            y(3, 1) = -s * u;
            for (int j = 2; j < mem; j++) rot_col(j);
            rot_new();
        } else if (k >= 3 && k <= mem - 2) {
            double u = y(k, 1);
            y(k, 0) = c * u;
            y(k + 1, 1) = -s * u;
            y(k, k - 2) = c * y(k, k - 1);
            for (int j = k; j < mem; j++) rot_col(j);
            rot_new();
        } else {
            /* k = mem - 1, the last rotation. */
            y(k, 0) = c * y(k, 1);
            y(k, k - 2) = c * y(k, k - 1);
            y(k, k - 1) = c * y(k, k) + s * y(k + 1, k);
            y(k, mem - 1) = c * N[k] + s * N[k + 1];
        }
        if (k < mem - 1) {
            double g0 = gs[k], g1 = gs[k + 1];
            gs[k] = c * g0 + s * g1;
            gs[k + 1] = c * g1 - s * g0;
        } else {
            gs[k] = c * gs[k] + s * gs[k + 1];
        }
    }
}

/* Subspace L-BFGS two-loop on q (nsub entries), from column mlast_sub. */
inline void cg_sub_twoloop(CGrun *run, double *q)
{
    const int mem = run->mem, nsub = run->nsub;
    const double *Sk = run->Sk, *Yk = run->Yk, *SkYk = run->SkYk;
    double *tau = run->tau;
    int memk = run->memk_begin + run->IterSubRestart;
    if (memk > mem) memk = mem;
    run->memk = memk;
    int l1 = (run->IterSubRestart < memk) ? run->IterSubRestart : memk;
    int l2 = memk - l1;
    l1 = (l1 + 1 < memk) ? l1 + 1 : memk;
    auto col = [&](const double *A, int p) { return A + (int64_t)p * mem; };
    auto hlen = [&](int p) { return (p + 2 < nsub) ? p + 2 : nsub; };
    int p = run->mlast_sub;
    for (int k = 0; k < l1; k++) {
        tau[p] = kvr_dot(col(Sk, p), q, nsub) / SkYk[p];
        kvr_daxpy(q, col(Yk, p), -tau[p], nsub);
        if (--p < 0) p = mem - 1;
    }
    for (int k = 0; k < l2 - 1; k++) {
        tau[p] = kvr_dot(col(Sk, p), q, p + 1) / SkYk[p];
        if (p == 0 && run->DenseCol1)
            kvr_daxpy(q, col(Yk, p), -tau[p], nsub);
        else
            kvr_daxpy(q, col(Yk, p), -tau[p], hlen(p));
        if (--p < 0) p = mem - 1;
    }
    kvr_scale(q, q, run->scale, nsub);
    for (int k = 0; k < l2 - 1; k++) {
        if (++p == mem) p = 0;
        double t = (p == 0 && run->DenseCol1) ? kvr_dot(col(Yk, p), q, nsub)
                                               : kvr_dot(col(Yk, p), q, hlen(p));
        t /= SkYk[p];
        kvr_daxpy(q, col(Sk, p), tau[p] - t, p + 1);
    }
    for (int k = 0; k < l1; k++) {
        if (++p == mem) p = 0;
        double t = kvr_dot(col(Yk, p), q, nsub) / SkYk[p];
        kvr_daxpy(q, col(Sk, p), tau[p] - t, nsub);
    }
}

/* Memory switches of method 3, right after IterRestart is counted. */
inline void cg_lmem_switches(CGcom *com, CGrun *run)
{
    const int iter = com->Stat->iter;
    if (run->UseMemory && iter - run->StartCheck > run->SubCheck && !run->Subspace) {
        run->StartSkip = iter;
        run->UseMemory = 0;
        run->SubSkip = (run->SubSkip == 0) ? com->Parm->SubSkip * run->mem : 2 * run->SubSkip;
        if (com->Parm->PrintLevel >= 1) std::printf("skip subspace %i iterations\n", run->SubSkip);
    }
    if (!run->UseMemory && iter - run->StartSkip > run->SubSkip) {
        run->StartCheck = iter;
        run->UseMemory = 1;
        run->memk = 0;
    }
}

inline int cg_mod(int a, int m) { return ((a % m) + m) % m; }

/* Memory update of method 3 in the full space (a new pair joins; when full,
 * the oldest leaves) and the test for entering the subspace. */
template <class H> void cg_lmcg_update_memory(CGcom *com, CGrun *run)
{
    const CGparm *Parm = com->Parm;
    const KVRint n = com->n;
    const int mem = run->mem, PrintLevel = Parm->PrintLevel;
    const double alpha = run->alpha, dphi = run->dphi, dphi0 = run->dphi0;
    const double *gnew = run->gnewproj;
    double *Rk = run->Rk, *Yk = run->Yk, *gsub = run->gsub, *wsub = run->wsub;
    const bool fast = Parm->FastLA && std::fabs(alpha - 5.05) <= 4.95 &&
                      std::fabs(run->alphaold - 5.05) <= 4.95;
    run->mem_updates++;

    if (run->IterRestart == 1 || run->FirstFull == 1) run->memk = 0;
    if (run->memk == 1 && run->InvariantSpace == 1) {
        run->memk = 0;
        run->InvariantSpace = 0;
    }
    if (PrintLevel >= 2) std::printf("iteration in full space, memk: %i\n", run->memk);

    if (run->memk < mem) {
        run->memk_is_mem = 0;
        run->SkFstart = 0;
        if (run->memk == 0) {
            /* First stored step. */
            run->mlast = 0;
            run->memk = 1;
            double t = std::sqrt(run->dnorm2);
            run->zeta = alpha * t;
            Rk[0] = run->zeta;
            kvr_scale(run->SkF, run->D, alpha, n);
            Yk[0] = (dphi - dphi0) / t;
            gsub[0] = dphi / t;
            run->SkYk[0] = alpha * (dphi - dphi0);
            run->FirstFull = 0;
            if (run->IterRestart > 1) {
                kvr_copyx(run->gkeep, run->gproj, n);
                run->stgkeep = alpha * dphi0;
                run->d0isg = 0;
            } else {
                run->d0isg = 1;
            }
        } else {
            /* Further steps while the memory fills. */
            const int ml = run->memk;
            run->mlast = ml;
            run->memk++;
            double *s = run->SkF + (int64_t)ml * n;
            kvr_scale(s, run->D, alpha, n);
            double *r = Rk + (int64_t)ml * mem;
            if (fast) {
                const double *rp = Rk + (int64_t)(ml - 1) * mem;
                for (int j = 0; j < ml; j++)
                    r[j] = -alpha * gsub[j] + (alpha * run->beta / run->alphaold) * rp[j];
            } else {
                cg_Qt(com, run, r, s, ml, run->vsub);
            }
            double t = alpha * alpha * run->dnorm2, t1 = kvr_dot(r, r, ml);
            run->zeta = cg_new_diag(com, t, t1);
            r[ml] = run->zeta;
            Yk[ml + (int64_t)(ml - 1) * mem] = gsub[ml] = -run->zeta / alpha;
            cg_matvec(wsub, run->SkF, gnew, ml, n, 0);
            wsub[ml] = alpha * dphi;
            cg_trisolve(wsub, Rk, mem, run->memk, 0);
            cg_Yk(Yk + (int64_t)ml * mem, gsub, wsub, NULL, run->memk);
            run->SkYk[ml] = alpha * (dphi - dphi0);
        }
    } else {
        /* Full memory: the new step joins, the oldest leaves. */
        run->memk_is_mem = 1;
        run->mlast = mem - 1;
        kvr_scale(run->stemp, run->D, alpha, n);
        double *Re = run->Re;
        if (fast) {
            const double *rp = Rk + (int64_t)(mem - 1) * mem;
            for (int j = 0; j < mem; j++)
                Re[j] = -alpha * gsub[j] + (alpha * run->beta / run->alphaold) * rp[j];
        } else {
            cg_Qt(com, run, Re, run->stemp, mem, run->vsub);
        }
        double t = alpha * alpha * run->dnorm2, t1 = kvr_dot(Re, Re, mem);
        run->zeta = cg_new_diag(com, t, t1);
        Re[mem] = run->zeta;
        gsub[mem] = Yk[(int64_t)mem * mem] = -run->zeta / alpha;
        cg_Qt(com, run, wsub, gnew, mem, run->vsub);
        wsub[mem] = (alpha * dphi - kvr_dot(wsub, Re, mem)) / run->zeta;
        cg_Yk(Yk + (int64_t)mem * mem + 1, gsub, wsub, NULL, mem + 1);
        kvr_copyx(run->SkF + (int64_t)run->SkFstart * n, run->stemp, n);
        run->SkFstart = (run->SkFstart + 1) % mem;
        cg_givens_delete(run);
        for (int k = 0; k < mem - 1; k++) run->SkYk[k] = run->SkYk[k + 1];
        run->SkYk[mem - 1] = alpha * (dphi - dphi0);
    }

    /* Subspace test on the updated memory. */
    run->gsubnorm2 = kvr_dot(gsub, gsub, run->memk);
    run->gnorm2 = kvr_dot(gnew, gnew, n);
    run->ratio = std::sqrt(run->gsubnorm2 / run->gnorm2);
    if (run->ratio > 1.0 - Parm->eta2) run->InvariantSpace = 1;
    if ((run->memk > 1 && run->InvariantSpace == 1) ||
        (run->memk == mem && run->ratio > 1.0 - Parm->eta0)) {
        com->Stat->NumSub++;
        if (PrintLevel >= 1) {
            if (run->InvariantSpace)
                std::printf("CG iter: %li invariant space, enter subspace\n",
                            (long)com->Stat->iter);
            else
                std::printf("CG iter: %li enter subspace\n", (long)com->Stat->iter);
        }
        if (run->d0isg == 0 && run->memk_is_mem == 0) {
            /* Complete column 0 of Yk, the gradient change of the first pair. */
            wsub[0] = run->stgkeep;
            for (int j = 1; j <= run->mlast; j++)
                wsub[j] = kvr_dot(run->SkF + (int64_t)j * n, run->gkeep, n);
            cg_trisolve(wsub, Rk, mem, run->memk, 0);
            Yk[1] -= wsub[1];
            for (int j = 2; j < run->memk; j++) Yk[j] = -wsub[j];
        }
        run->DenseCol1 = (run->d0isg == 1 && run->memk_is_mem == 0) ? 0 : 1;
        run->Subspace = 1;
        run->SubSkip = 0;
        run->IterSubRestart = 0;
        run->nsub = run->memk;
        double nr = Parm->restart_fac * run->nsub;
        run->nrestartsub = (nr < 2147483647.0) ? (int)nr : 2147483647;
        run->mp_begin = run->mlast;
        run->memk_begin = run->nsub;
        run->SkFlast = (run->SkFstart + run->nsub - 1) % mem;
        kvr_copyx(run->gsubtemp, gsub, run->nsub);
        kvr_copyx(run->Sk, Rk, (KVRint)((int64_t)mem * run->nsub));
    } else if (run->IterRestart == run->nrestart ||
               (run->IterQuad == run->qrestart && run->IterQuad != run->IterRestart)) {
        run->Restart = 1;
    }
}

/* Direction of method 3: memory update and subspace control, then the
 * direction in the subspace or in the full space. */
template <class H> void cg_lmcg_direction(CGcom *com, CGrun *run, H &hooks)
{
    const CGparm *Parm = com->Parm;
    CGstat *Stat = com->Stat;
    const KVRint n = com->n;
    const int mem = run->mem, PrintLevel = Parm->PrintLevel;

    /* Memory update and subspace control. */
    if (!run->UseMemory) {
        if (run->IterRestart >= run->nrestart ||
            (run->IterQuad == run->qrestart && run->IterQuad != run->IterRestart))
            run->Restart = 1;
    } else if (run->Subspace) {
        run->IterSubRestart++;
        if (PrintLevel >= 2)
            std::printf("iteration in subspace, IterSubRestart: %i\n", run->IterSubRestart);
        cg_Qt(com, run, run->gsubtemp, run->gnewproj, run->nsub, run->wsub);
        run->gsubnorm2 = kvr_dot(run->gsubtemp, run->gsubtemp, run->nsub);
        run->gnorm2 = kvr_dot(run->gnewproj, run->gnewproj, n);
        run->ratio = std::sqrt(run->gsubnorm2 / run->gnorm2);
        if (run->ratio < 1.0 - Parm->eta1) {
            if (PrintLevel >= 1)
                std::printf("CG iter: %li exit subspace ratio: %e eta1: %e\n", (long)Stat->iter,
                            run->ratio, Parm->eta1);
            run->FirstFull = 1;
            run->Subspace = 0;
            run->InvariantSpace = 0;
            run->StartCheck = Stat->iter;
        } else if (run->IterSubRestart == run->nrestartsub) {
            run->Restart = 1;
        }
    } else {
        cg_lmcg_update_memory<H>(com, run);
    }

    const double alpha = run->alpha;
    const double dnorm2_old = run->dnorm2;
    (void)dnorm2_old;
    if (run->Subspace) {
        /* Direction in the subspace. */
        Stat->IterSub++;
        if (PrintLevel >= 2) std::printf(" Subspace Iteration, IterSub: %ld\n", (long)Stat->IterSub);
        cg_take_step(com, run);
        const int nsub = run->nsub;
        if (run->Restart) {
            run->Restart = 0;
            run->IterRestart = 0;
            run->IterSubRestart = 0;
            run->IterQuad = 0;
            run->mp_begin = -1;
            run->memk_begin = 0;
            run->memk = 0;
            run->scale = 1.0;
            if (PrintLevel >= 1) std::printf("REstart subspace in cg\n");
            kvr_scale(run->dsub, run->gsubtemp, -1.0, nsub);
            kvr_copyx(run->gsub, run->gsubtemp, nsub);
            kvr_copyx(run->vsub, run->dsub, nsub);
            cg_Qv(com, run, run->D, run->vsub, run->wsub);
            run->dnorm2 = run->gsubnorm2;
        } else {
            int ms = cg_mod(run->mp_begin + run->IterSubRestart, mem);
            run->mlast_sub = ms;
            double yty;
            double *ycol = run->Yk + (int64_t)ms * mem;
            if (run->IterSubRestart > 0) {
                kvr_scale(run->Sk + (int64_t)ms * mem, run->dsub, alpha, nsub);
                cg_Yk(ycol, run->gsub, run->gsubtemp, &yty, nsub);
                run->SkYk[ms] = alpha * (run->dphi - run->dphi0);
            } else {
                yty = kvr_dot(ycol, ycol, nsub);
            }
            if (yty > 0.0) run->scale = run->SkYk[ms] / yty;
            cg_sub_twoloop(run, run->gsubtemp);
            kvr_scale(run->dsub, run->gsubtemp, -1.0, nsub);
            kvr_copyx(run->vsub, run->dsub, nsub);
            cg_Qv(com, run, run->D, run->vsub, run->wsub);
            run->dnorm2 = kvr_dot(run->dsub, run->dsub, nsub);
        }
        if constexpr (!H::plain) hooks.project_direction(com, run, CG_DIR_SUBSPACE, dnorm2_old);
        run->dphi0 = kvr_dot(com->g, com->d, n);
        return;
    }

    /* Direction in the full space. */
    if (PrintLevel >= 1) std::printf("compute search direction in full space\n");
    if (run->Restart) {
        if (PrintLevel >= 1) std::printf("REstart CG in limited memory\n");
        run->Restart = 0;
        run->IterRestart = 0;
        run->IterQuad = 0;
        run->scale = 1.0;
        cg_take_step(com, run);
        if (!run->UseMemory) run->gnorm2 = kvr_dot(run->gproj, run->gproj, n);
        kvr_scale(run->D, run->gproj, -1.0, n);
        run->dnorm2 = run->gnorm2;
        if constexpr (!H::plain) hooks.project_direction(com, run, CG_DIR_RESTART, dnorm2_old);
        run->dphi0 = kvr_dot(com->g, com->d, n);
        run->beta = 0.0;
        return;
    }
    if (!run->FirstFull) {
        if (PrintLevel >= 2) std::printf("ordinary cg update in limited memory\n");
        run->scale = alpha * run->dnorm2 / (run->dphi - run->dphi0);
        cg_cg_update(com, run, hooks);
        return;
    }

    /* First step after leaving the subspace: a preconditioned CG step. */
    if (PrintLevel >= 1) std::printf("first full iteration after subspace exit\n");
    const int nsub = run->nsub;
    kvr_copyx(com->x, com->xnew, n);
    double gkPyk, ykPyk;
    cg_update_beta(run->gproj, run->gnewproj, &gkPyk, &ykPyk, n);
    if (run->gproj != com->g) kvr_copyx(com->g, com->gnew, n);

    int ms = cg_mod(run->mp_begin + run->IterSubRestart, mem);
    run->mlast_sub = ms;
    double *ycol = run->Yk + (int64_t)ms * mem;
    double yty;
    kvr_scale(run->Sk + (int64_t)ms * mem, run->dsub, alpha, nsub);
    cg_Yk(ycol, run->gsub, run->gsubtemp, &yty, nsub);
    double ytg = kvr_dot(ycol, run->gsub, nsub);
    double t = alpha * (run->dphi - run->dphi0);
    run->SkYk[ms] = t;
    if (yty > 0.0) run->scale = t / yty;

    double *q = run->gsubtemp;
    cg_sub_twoloop(run, q);

    double dkyk = run->dphi - run->dphi0;
    double theta = cg_theta(Parm, run);
    double t1 = (ykPyk - yty > 0.0) ? ykPyk - yty : 0.0;
    if (ykPyk > 0.0) run->scale = alpha * dkyk / ykPyk;
    double beta = run->scale * ((gkPyk - ytg) - theta * run->dphi * t1 / dkyk) / dkyk;
    double lower = Parm->BetaLower * alpha * run->dphi0 / dkyk;
    run->beta = (beta > lower) ? beta : lower;

    /* d = Q (-q + scale gsub) - scale g + beta d_old; d_old is kept in the
     * storage of the new gradient, which is no longer needed. */
    double *v = run->vsub, *dold = run->gnewproj;
    for (int i = 0; i < nsub; i++) v[i] = -q[i] + run->scale * run->gsub[i];
    kvr_copyx(dold, run->D, n);
    cg_Qv(com, run, run->D, v, run->wsub);
    kvr_daxpy(run->D, run->gproj, -run->scale, n);
    kvr_daxpy(run->D, dold, run->beta, n);
    run->dnorm2 = kvr_dot(run->D, run->D, n);
    if constexpr (!H::plain) hooks.project_direction(com, run, CG_DIR_FIRST_FULL, dnorm2_old);
    run->dphi0 = kvr_dot(com->g, com->d, n);
}

} // namespace zembrol_internal

#endif /* ZEMBROL_CG_LMEM_HPP */
