/* ========================================================================== */
/* tevra_lp.cpp: the linear-programming path: its start, the first (cold)     */
/* projection, the pass loop with the control of epsilon and of the scales,   */
/* and the rebuild of the projection solver's data between projections.      */
/* ========================================================================== */
/*
 * Every pass projects x - c onto the polyhedron, in scaled units (see
 * tevra_lp.h), and moves to the projection.  The projection solver's state
 * is kept from the first projection on; before each later projection the
 * path shifts that state to the current point x: the projection solver then
 * works on the step dx = x_new - x, with the point -c, bounds lo - x and
 * hi - x, and row residuals b - A x, and its kept factor and active sets
 * serve as the hot start.
 *
 * Between projections the primal data are rescaled by powers of two (so
 * that max |x| / epsilon and max |lambda| stay near 1) and epsilon grows
 * (EpsilonGrow) while the column error is small against the row error, or
 * decays (EpsilonDecay) otherwise; with a factorization the multipliers are
 * carried to the new epsilon by a dual step (tevra_lp_dual.cpp).
 */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_lp.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* A scale factor still far from the limits of double precision. */
inline bool in_range(double v) { return v >= 0x1p-600 && v <= 0x1p600; }

/* Start-up settings: epsilon and its factors, the costs scaled by scale_l,
 * the primal data by scale_x epsilon, the point -c; use_start and the
 * caller's multipliers scaled when they serve as the first projection's
 * start. */
void start(TEVRAlp &S)
{
    TEVRAcom *Com = S.Com;
    TEVRAparm *Parm = S.Parm;
    HVdata *hv = S.hv;
    const KVRint n = S.n, m = S.m;

    /* Epsilon and its decay: 0 selects them by the projector and size. */
    S.epsilon = Parm->epsilon;
    S.epsilon_decay = Parm->EpsilonDecay;
    if (S.epsilon == 0.0) {
        if (m >= 2500)
            S.epsilon = 1.0;
        else if (S.factor)
            S.epsilon = (m <= 99) ? 0.015625 : 0.125;
        else
            S.epsilon = (m <= 499) ? 0.00390625 : 0.015625;
    }
    if (S.epsilon_decay == 0.0) S.epsilon_decay = S.factor ? 0.125 : 0.5;
    if (!S.factor) S.cerr_decay = std::sqrt(S.epsilon_decay);
    S.epsilon_grow = Parm->EpsilonGrow;
    S.err = INF;
    S.pass = 0;
    S.berr_best = INF;
    S.nslow = 0;

    /* An empty column that lowers the cost without bound takes no part in
     * the projections: the rest of the program settles whether it is
     * feasible (then unbounded) or not. */
    S.unbounded_column = Com->lp_unbounded;

    /* Dual data in units of scale_l. */
    S.zero_cost = tevra_sup_norm(Com->c, n) == 0.0 &&
                  (S.nsing == 0 || tevra_sup_norm(hv->singc, S.nsing) == 0.0);
    const double sl = Com->scale_l;
    if (sl != 1.0) {
        kvr_scale(Com->c, Com->c, sl, n);
        if (S.nsing > 0) kvr_scale(hv->singc, hv->singc, sl, S.nsing);
    }
    /* The caller's multipliers start the first projection only without
     * singletons (the projection solver builds singletons from zero
     * multipliers); they are brought to the scaled rows and units. */
    S.use_start = Parm->use_lambda == TRUE && S.nsing == 0;
    if (S.use_start)
        for (KVRint i = 0; i < m; i++)
            Com->lambda[i] *= sl / Com->RowScale[i];

    /* Primal data in units of scale_x epsilon. */
    const double t = Com->scale_x * S.epsilon;
    if (t != 1.0) {
        kvr_scale(Com->bl, Com->bl, t, m);
        if (S.ni > 0) kvr_scale(Com->bu, Com->bu, t, m);
        if (Com->loExists) kvr_scale(Com->lo, Com->lo, t, n);
        if (Com->hiExists) kvr_scale(Com->hi, Com->hi, t, n);
        if (S.nsing > 0) {
            kvr_scale(hv->singlo, hv->singlo, t, S.nsing);
            kvr_scale(hv->singhi, hv->singhi, t, S.nsing);
        }
    }

    /* The first projection projects -c; the start point plays no part. */
    kvr_scale(Com->userg, Com->c, -1.0, n);
    hv->y = Com->userg;
    hv->x = Com->x;
}

/* The internal problem of the kept state as the path's working data, and
 * the cost brought into its column order. */
void adopt(TEVRAlp &S)
{
    TEVRAcom *Com = S.Com;
    S.I = Com->hvcom;
    if (S.I == nullptr || S.I->Prob == nullptr || S.I->Work == nullptr)
        kvr_error(-1, __FILE__, __LINE__, "no kept projection state");
    S.Prob = S.I->Prob;
    S.W = S.I->Work;
    HVprob *Prob = S.Prob;
    S.x = Com->x;
    S.dx = Com->d;
    S.lambda = Com->lambda;
    S.c = Com->c;
    if (Prob->colperm != nullptr) {
        kvr_copyx(S.dx, S.c, S.n);
        for (KVRint k = 0; k < S.n; k++) S.c[k] = S.dx[Prob->colperm[k]];
    }
    S.lo = Com->loExists ? Prob->lo : nullptr;
    S.hi = Com->hiExists ? Prob->hi : nullptr;
    S.b = Prob->b;
    S.sl = S.su = nullptr;
    if (S.ni > 0) {
        S.sl = Prob->bl;
        S.su = Prob->bu;
    } else if (S.nsing > 0) {
        S.sl = Prob->singlo;
        S.su = Prob->singhi;
    }
    S.singc = (S.nsing > 0) ? Prob->singc : nullptr;
}

/* Errors of the last projection, at the head of each pass: lmax = the
 * scale of the dual data, xmax = max |x| / epsilon (each 1 when 0), the
 * column error relative to lmax, the row error relative to max |x|, err
 * the larger.
 * The row error is the projection's residual as it stands (HVwork berr),
 * measured as the rebuild measures its own: the projection solver's
 * errdual is that residual already divided by a row scale, and dividing it
 * once more would let the error fall with epsilon alone, so that an
 * infeasible program would seem to converge.
 * The dual scale is max |lambda|, but never below the largest cost (of a
 * column or a singleton): an LP whose multipliers are 0 would otherwise be
 * measured, and rescaled, by the rounding noise of its multipliers. */
void measure(TEVRAlp &S)
{
    HVwork *W = S.W;
    S.lmax = tevra_max_nan(W->norm_l, tevra_sup_norm(S.c, S.n));
    if (S.nsing > 0) S.lmax = tevra_max_nan(S.lmax, tevra_sup_norm(S.singc + 1, S.nsing));
    if (S.lmax == 0.0) S.lmax = 1.0;
    S.xmax = tevra_sup_norm(S.x, S.n) / S.epsilon;
    if (S.xmax == 0.0) S.xmax = 1.0;
    /* without any cost every feasible point solves the program: the
     * column error has no meaning */
    S.cerr = S.zero_cost ? 0.0 : W->cerr / S.lmax;
    S.berr = W->berr / (S.xmax * S.epsilon);
    S.err = tevra_max_nan(S.cerr, S.berr);
}

/* Passes in a row without a smaller row error after which a projection
 * that stagnates ends the run. */
const int LP_STAGNATE_PASSES = 5;

/* The stagnation test of a pass whose projection ended with status: TRUE
 * when the projection solver reports that its dual error stagnates (100)
 * while the row error is above the tolerance and has not fallen by a
 * thousandth for LP_STAGNATE_PASSES passes.  On an empty polyhedron the
 * iterative projections (without a factor) stop where their dual error
 * stagnates long before the multipliers grow into a certificate, and the
 * passes keep the row error where it is; a solvable program's row error
 * falls from pass to pass. */
bool stagnates(TEVRAlp &S, int status, double tol)
{
    if (S.berr < (1.0 - 1e-3) * S.berr_best) {
        S.berr_best = S.berr;
        S.nslow = 0;
    } else {
        S.nslow++;
    }
    return status == HOLVIK_STAGNATES && S.berr > tol && S.nslow >= LP_STAGNATE_PASSES;
}

/* The factor of epsilon after a pass's measure: growth while the column
 * error is small against the tolerance or the row error; otherwise decay
 * with a factorization, and for iterative projections decay only when the
 * column error stopped falling by cerr_decay per pass. */
double epsilon_factor(TEVRAlp &S)
{
    const TEVRAparm *Parm = S.Parm;
    const double tol = S.Com->grad_tol;
    if (S.cerr <= Parm->cerr_decay1 * tol || S.cerr <= Parm->cerr_decay2 * S.berr)
        return S.epsilon_grow;
    if (S.factor) return S.epsilon_decay;
    if (S.pass == 1) {
        S.cerr_old = S.cerr * S.cerr_decay;
        return 1.0;
    }
    if (S.cerr <= S.cerr_old) {
        S.cerr_old *= S.cerr_decay;
        return 1.0;
    }
    return S.epsilon_decay;
}

} // namespace

/* Rebuild of the projection solver's working data for the next projection
 * (between two passes): the problem shifted to the point x_new that the
 * current multipliers give, x_new = x + dx with dx = (-c + A' lambda)
 * clamped as the active sets say.  Output: dx, the working b (residuals
 * b - A x_new - sigma lambda, with each row's current side), c, lo, hi, D,
 * the scale absAx (or absAxk); *cerr the largest dual infeasibility of a
 * column, *berr the largest row violation, both in scaled units. */
void tevra_lp_rebuild(TEVRAlp &S, double *cerr_out, double *berr_out)
{
    HVprob *Prob = S.Prob;
    HVwork *W = S.W;
    const KVRint n = S.n, m = S.m, K = S.K, nsing = S.nsing;
    const KVRint *Ap = Prob->Ap, *Ai = Prob->Ai, *ir = W->ir, *ib = W->ib;
    const double *Ax = Prob->Ax, *lambda = S.lambda, *x = S.x;
    const double *lo = S.lo, *hi = S.hi;
    double *dx = S.dx, *wb = W->b, *wc = W->c, *wlo = W->lo, *whi = W->hi;
    double *absAx = W->arrayd + m; /* the dual step's g */

    kvr_initx(W->D, W->SSORsigma, m);
    kvr_copyx(wb, S.b, m);
    kvr_initx(absAx, 0.0, m);
    double cerr = 0.0, berr = 0.0;

    /* Columns at the point the multipliers give. */
    for (KVRint j = 0; j < n; j++) {
        const KVRint p0 = Ap[j], p1 = Ap[j + 1];
        double cj = -S.c[j];
        for (KVRint p = p0; p < p1; p++) cj += Ax[p] * lambda[Ai[p]];
        if (ib[j] != 0) {
            const int lower = ib[j] < 0;
            const double v = lower ? lo[j] : hi[j];
            for (KVRint p = p0; p < p1; p++) {
                const double t = v * Ax[p];
                wb[Ai[p]] -= t;
                absAx[Ai[p]] += std::fabs(t);
            }
            cerr = tevra_max_nan(cerr, lower ? cj : -cj);
            /* how far the unclamped value lies beyond the bound, both
             * measured from x */
            wc[j] = cj - (v - x[j]);
            if (lower) {
                wlo[j] = 0.0;
                if (hi != nullptr) whi[j] = hi[j] - lo[j];
            } else {
                whi[j] = 0.0;
                if (lo != nullptr) wlo[j] = lo[j] - hi[j];
            }
            dx[j] = v - x[j];
        } else {
            dx[j] = cj;
            cerr = tevra_max_nan(cerr, std::fabs(cj));
            const double xnew = x[j] + cj;
            if (lo != nullptr) wlo[j] = lo[j] - xnew;
            if (hi != nullptr) whi[j] = hi[j] - xnew;
            wc[j] = 0.0;
            for (KVRint p = p0; p < p1; p++) {
                const KVRint i = Ai[p];
                const double a = Ax[p];
                wb[i] -= xnew * a;
                absAx[i] += std::fabs(xnew * a);
                if (ir[i] <= K) W->D[i] += a * a;
            }
        }
    }

    /* Rows: each row's residual for its current side. */
    const double sigma = W->sigma;
    double R = 0.0;
    if (K > 0) {
        const KVRint *rs = Prob->row_sing;
        for (KVRint i = 0; i < m; i++) {
            double t = wb[i];
            const KVRint code = ir[i];
            if (code <= K) {
                R = tevra_max_nan(R, absAx[i]);
                t = tevra_lp_active_side(S, i, t);
                berr = tevra_max_nan(berr, std::fabs(t));
            } else {
                const KVRint k = code - K;
                if (nsing > 0)
                    for (KVRint q = rs[i]; q < rs[i + 1]; q++) {
                        if (q < k)
                            t += S.sl[q];
                        else if (q > k)
                            t += S.su[q];
                    }
                double s = S.sl[k] + t;
                if (s > 0.0) {
                    berr = tevra_max_nan(berr, s);
                } else {
                    s = S.su[k] + t;
                    if (s < 0.0 || s != s) berr = tevra_max_nan(berr, -s);
                }
            }
            wb[i] = t - sigma * lambda[i];
        }
    } else {
        for (KVRint i = 0; i < m; i++) {
            berr = tevra_max_nan(berr, std::fabs(wb[i]));
            wb[i] -= sigma * lambda[i];
        }
        R = tevra_sup_norm(absAx, m);
    }
    if (R == 0.0) R = 1.0;
    if (S.factor) {
        W->absAx = R;
    } else {
        W->absAxk = R;
        W->absAx = 0.0;
    }
    *cerr_out = cerr;
    *berr_out = berr;
}

namespace {

/* A failed pass: the multipliers in the caller's terms, then the status. */
int failed(TEVRAlp &S, int status)
{
    S.Com->tevrastat->gpit = S.pass;
    tevra_lp_failed_multipliers(S);
    return status;
}

} // namespace

/* The linear-programming path; see tevra_internal.h.
 * Input: the presolved, scaled problem in the working record, the
 * projection solver's record with the problem handed over.
 * Output: userx (every caller column), lambda (caller's rows and units),
 * E, f, TEVRAstat nproject and gpit.  On a failure x is left to the caller
 * (lp_solution stays FALSE), lambda holds the last multipliers in the
 * caller's rows and units (or the caller's own when no projection ran), f
 * is +infinity.
 * Returns 0 (converged), 2 (the multipliers prove the polyhedron empty, or
 * the projections stagnate while the row error stays above the tolerance),
 * 6 (gpmaxit passes without convergence), 14 (an error that is not a
 * number), 29 or 30 (a later projection's 114, 115), 112 (a ray along which
 * the cost falls), the first projection's status when it is neither 0 nor
 * 100 (a projection that stagnates counts as finished unless the stagnation
 * test ends the run), a later projection's status other than 0, 100, 114,
 * 115, or the statuses of tevra_lp_no_columns. */
int tevra_gradprojLP(TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    const int PrintLevel = Parm->PrintLevel;
    Com->location = TEVRA_GRAD_PROJ_LP;
    Com->f = INF;
    Com->E = INF;
    if (PrintLevel > 0) std::printf("START gradprojLP\n");
    Stat->gpit = 0;
    if (Com->ncol == 0) return tevra_lp_no_columns(Com);

    TEVRAlp S = {};
    S.Com = Com;
    S.Parm = Parm;
    S.hv = Com->tevradata->hvdata;
    S.hvparm = Com->holvikparm;
    S.n = Com->ncol;
    S.m = Com->nrow;
    S.ni = S.hv->ni;
    S.nsing = S.hv->nsing;
    S.K = S.ni + S.nsing;
    S.ntot = S.n + S.K + 1;
    S.factor = S.hvparm->cholmod == TRUE;
    S.dual_step = Com->lp_dual_step;
    HVdata *hv = S.hv;
    HVparm *P = S.hvparm;
    P->check_if_y_feas = 0;
    start(S);

    /* The first projection: a cold start that builds and keeps the state.
     * The caller's order is in force only to map the starting multipliers
     * to the internal rows (the linear-programming mode maps nothing back). */
    P->getfactor = 0;
    P->use_prior_data = 0;
    P->return_data = 1;
    P->permute = S.use_start ? 1 : 0;
    P->use_startup = 1;
    P->LP = 1;
    P->start_guess = S.use_start ? 3 : 0;
    int status = holvik(hv);
    Stat->nproject++;
    Com->holvik_ran = TRUE;
    Com->hvcom = hv->priordata;
    if (status != HOLVIK_OK && status != HOLVIK_STAGNATES)
        return failed(S, status);
    adopt(S);
    if (S.factor) holvik_updateAnz(S.I, 2);

    /* Every later projection: a hot start on the kept state from the
     * multipliers as they stand, writing the step into dx. */
    P->start_guess = 3;
    P->use_prior_data = 1;
    P->use_startup = 0;
    P->permute = 0;
    hv->x = S.dx;

    HVwork *W = S.W;
    const double tol = Com->grad_tol;
    int converged = FALSE;
    while (S.pass < Parm->gpmaxit) {
        S.pass++;
        if (S.pass > 1) {
            status = holvik(hv);
            Stat->nproject++;
            if (status == HOLVIK_FACTOR_FAILED) return failed(S, TEVRA_FACTOR_FAILS);
            if (status == HOLVIK_CHOLMOD_TOO_LARGE)
                return failed(S, TEVRA_CHOLMOD_OVERFLOW);
            if (status != HOLVIK_OK && status != HOLVIK_STAGNATES)
                return failed(S, status);
            if (S.factor) holvik_updateAnz(S.I, 2);
            kvr_daxpy(S.x, S.dx, 1.0, S.n);
        }

        /* Errors of this projection. */
        measure(S);
        if (PrintLevel > 0) {
            std::printf("iter: %ld step: %e scale_x: %e scale_l: %e\n",
                        (long)S.pass, 1.0 / S.epsilon, Com->scale_x, Com->scale_l);
            std::printf("err: %e cerr: %e berr: %e xmax: %e lmax: %e\n", S.err,
                        S.cerr, S.berr, S.xmax, S.lmax);
        }
        if (!tevra_finite(S.err)) return failed(S, TEVRA_START_NOT_FINITE);
        if (S.err <= tol) {
            converged = TRUE;
            break;
        }
        /* A program without solution shows it here: multipliers that no
         * point can meet, or a step along a ray that lowers the cost. */
        if (S.berr > tol) {
            if (tevra_lp_infeasible(S)) return failed(S, TEVRA_INFEASIBLE);
        } else if (tevra_lp_unbounded(S, (S.pass > 1) ? S.dx : S.x)) {
            return failed(S, HOLVIK_DUAL_UNBOUNDED);
        }
        if (stagnates(S, status, tol)) return failed(S, TEVRA_INFEASIBLE);
        if (S.pass >= Parm->gpmaxit) break;

        /* Power-of-two rescaling: max |lambda| and max |x| / epsilon near 1. */
        const double scale_l_inc = tevra_lp_pow2(S.lmax);
        const double scale_x_inc = tevra_lp_pow2(S.xmax);
        Com->scale_l *= scale_l_inc;
        Com->scale_x *= scale_x_inc;
        if (PrintLevel != 0)
            std::printf("scale_x_inc: %e scale_x: %e scale_l_inc: %e scale_l: %e\n",
                        scale_x_inc, Com->scale_x, scale_l_inc, Com->scale_l);

        /* The factor of the primal data against the dual ones. */
        const double epsilon_inc = epsilon_factor(S);
        const double inc = (scale_x_inc / scale_l_inc) * epsilon_inc;
        const double epsilon_new = S.epsilon * inc;
        if (PrintLevel != 0)
            std::printf("epsilon: %e epsilon_inc: %e epsilon_new %e\n", S.epsilon,
                        inc, epsilon_new);

        /* The multipliers carried to the new data by a dual step, or the
         * data rescaled alone. */
        if (S.factor && W->fac == 1 && W->RLinkUp[S.m] < S.m && S.dual_step)
            (void)tevra_lp_dual_step(S, inc, scale_l_inc);
        else
            tevra_lp_rescale(S, inc, scale_l_inc);
        S.epsilon = (scale_l_inc / scale_x_inc) * epsilon_new;
        if (PrintLevel != 0)
            std::printf("epsilon after scale adjustment: %e epsilon_inc2: %e\n",
                        S.epsilon, scale_l_inc / scale_x_inc);
        /* The scales grow or fall by powers of two without end only when
         * the iteration makes no progress: stop before they overflow. */
        if (!in_range(S.epsilon) || !in_range(Com->scale_x) || !in_range(Com->scale_l))
            return failed(S, TEVRA_STAGNATES);

        /* The next projection's data, and the errors of the point that the
         * multipliers give. */
        double cerr, berr;
        tevra_lp_rebuild(S, &cerr, &berr);
        berr /= S.epsilon * S.xmax;
        cerr = S.zero_cost ? 0.0 : cerr / S.lmax;
        S.err = tevra_max_nan(cerr, berr);
        if (PrintLevel > 0)
            std::printf("after line search cerr: %e berr: %e xmax: %e lmax: %e "
                        "active rows: %ld nf: %ld\n",
                        cerr, berr, S.xmax, S.lmax, (long)W->nactive, (long)W->nf);
        if (!tevra_finite(S.err)) return failed(S, TEVRA_START_NOT_FINITE);
        if (S.err <= tol) {
            kvr_daxpy(S.x, S.dx, 1.0, S.n);
            converged = TRUE;
            break;
        }
        W->errdual = S.err;
        kvr_scale(S.Prob->y, S.c, -1.0, S.n);
    }
    return tevra_lp_end(S, converged);
}
