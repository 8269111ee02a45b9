/* ========================================================================== */
/* tevra_gradproj.cpp: the gradient-projection phase: the projected step      */
/* d = P(x - s g) - x with its error estimates, and the phase with its        */
/* nonmonotone line searches, its stagnation and bad-direction rules.         */
/* ========================================================================== */
/*
 * The phase works on the whole problem: all working columns free, every
 * row with its two sides.  With the projection solver as projector the
 * working arrays are in its internal order (adopted after the start
 * projection) and each projected step is a hot start from the kept
 * factor: the kept problem is shifted by the current point x, so that the
 * projection of -s g onto the shifted polyhedron is P(x - s g) - x.
 */

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

inline double max2(double a, double b) { return (a > b) ? a : b; }

void print_gtd(const TEVRAcom *Com)
{
    if (Com->tevraparm->PrintLevel <= 1) return;
    if (Com->gtd > 0.0)
        std::printf("search direction not a descent direction: %e\n", Com->gtd);
    else
        std::printf("gtd: %e\n", Com->gtd);
}

/* Global error after a step through the knapsack or the projection
 * solver: exact (max |d_j|) after a unit step on the whole problem;
 * otherwise, in gradient projection, the estimate max |d_j| / s for s < 1
 * or max |d_j| for s >= 1 replaces Egp when smaller (Egp never grows). */
void error_update(double s, TEVRAcom *Com, bool solver)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    const double dmax = tevra_sup_norm(Com->d, Com->nf);
    if (s == 1.0 && Com->nc == 0 && Com->nr == 0) {
        Com->Egp = dmax;
        tevra_set_testtol(Com, Com->Egp);
        if (PrintLevel)
            std::printf("Global Error Egp: %e testtol: %e\n", Com->Egp, Com->testtol);
        return;
    }
    if (Com->location != TEVRA_GRAD_PROJ) return;
    const double est = dmax / s;
    if (PrintLevel) std::printf("Global Error estimate: %e\n", est);
    if (s < 1.0 && Com->Egp > est) {
        Com->Egp = est;
        tevra_set_testtol(Com, Com->Egp);
        if (PrintLevel && solver)
            std::printf("Reset Global error Egp to: %e testtol: %e step < 1\n", Com->Egp,
                        Com->testtol);
    } else if (s >= 1.0 && Com->Egp > dmax) {
        Com->Egp = dmax;
        tevra_set_testtol(Com, Com->Egp);
        if (PrintLevel && solver)
            std::printf("Reset Global error Egp to: %e testtol: %e step > 1\n", Com->Egp,
                        Com->testtol);
    }
    if (PrintLevel && !solver)
        std::printf("Global Error Egp: %e testtol: %e\n", Com->Egp, Com->testtol);
}

/* The projected step through the knapsack solver: xnew = P(x - s g) over
 * the row and the bounds, d = xnew - x.  Returns -1 or the solver's
 * status. */
int knapsack_step(double s, TEVRAcom *Com, bool track)
{
    const KVRint nf = Com->nf;
    double *x = Com->x, *g = Com->g, *d = Com->d, *xnew = Com->xnew;
    kvr_step(d, x, g, -s, nf);
    if (track) Com->gmax = tevra_sup_norm(g, nf);
    LBTdata *lbt = Com->tevradata->lbtdata;
    lbt->x = xnew;
    lbt->n = nf;
    lbt->c = d;
    lbt->blo = Com->lbt_bl;
    lbt->bhi = Com->lbt_bu;
    lbt->lambda = -Com->lbt_lambda;
    const int status = lombret(lbt);
    Com->tevrastat->nproject++;
    Com->lbt_lambda = -lbt->lambda;
    for (KVRint j = 0; j < nf; j++) d[j] = xnew[j] - x[j];
    Com->gtd = kvr_dot(g, d, nf);
    print_gtd(Com);
    if (status > 0) return status;
    error_update(s, Com, false);
    return -1;
}

/* The projected step for bounds only on the whole problem: the clamp of
 * x - s g, the exact global error of the unit step (the distance to the
 * bound where x - g leaves the box, |g_j| elsewhere), and the local error
 * over the strictly free variables. */
void clamp_step(double s, TEVRAcom *Com, bool track)
{
    const KVRint n = Com->ncol;
    const double *x = Com->x, *g = Com->g;
    const double *lo = Com->loExists ? Com->lo : nullptr;
    const double *hi = Com->hiExists ? Com->hi : nullptr;
    double *xnew = Com->xnew, *d = Com->d;
    double gtd = 0.0, e = 0.0, Egp = 0.0, gmax = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const double l = (lo != nullptr) ? lo[j] : -INF;
        const double h = (hi != nullptr) ? hi[j] : INF;
        const double xj = x[j], gj = g[j];
        const double t = xj - s * gj;
        const double xn = (l > t) ? l : ((t > h) ? h : t);
        xnew[j] = xn;
        d[j] = xn - xj;
        gtd += d[j] * gj;
        if (l < xj && xj < h) e = tevra_max_nan(e, std::fabs(gj));
        const double u = xj - gj;
        const double v = (l >= u) ? std::fabs(l - xj) : ((u >= h) ? std::fabs(h - xj) : std::fabs(gj));
        Egp = tevra_max_nan(Egp, v);
        if (track) gmax = tevra_max_nan(gmax, std::fabs(gj));
    }
    Com->gtd = gtd;
    Com->e = e;
    Com->Egp = Egp;
    if (track) Com->gmax = gmax;
    tevra_set_testtol(Com, Com->Egp);
    if (Com->tevraparm->PrintLevel)
        std::printf("global error Egp: %e local error: %e testtol: %e\n", Egp, e,
                    Com->testtol);
}

/* The clamp of the active-set gradient projection over the nf free
 * variables: each variable clamped to a bound is appended to bound_cols
 * (~ifree[j] at the lower, ifree[j] at the upper bound) from position nc;
 * nc_temp is the new end. */
void clamp_step_free(double s, TEVRAcom *Com, bool track)
{
    const KVRint nf = Com->nf;
    const double *x = Com->x, *g = Com->g;
    const double *lo = Com->loExists ? Com->lo : nullptr;
    const double *hi = Com->hiExists ? Com->hi : nullptr;
    double *xnew = Com->xnew, *d = Com->d;
    KVRint nc = Com->nc;
    double gtd = 0.0, gmax = 0.0;
    for (KVRint j = 0; j < nf; j++) {
        const double t = x[j] - s * g[j];
        double xn = t;
        if (lo != nullptr && lo[j] > t) {
            xn = lo[j];
            Com->bound_cols[nc++] = ~Com->ifree[j];
        } else if (hi != nullptr && t > hi[j]) {
            xn = hi[j];
            Com->bound_cols[nc++] = Com->ifree[j];
        }
        xnew[j] = xn;
        d[j] = xn - x[j];
        gtd += d[j] * g[j];
        if (track) gmax = tevra_max_nan(gmax, std::fabs(g[j]));
    }
    Com->nc_temp = nc;
    Com->gtd = gtd;
    if (track) Com->gmax = gmax;
}

/* The projected step through the projection solver: the kept problem
 * shifted by x (bounds lo - x, hi - x; sides of each row less its value
 * A x; absAxk the largest sum |a_ij x_j| over the active rows), then
 * d = P(-s g) on it.  Returns -1 or the projection's status. */
int solver_step(double s, TEVRAcom *Com, bool track)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    HVprob *Prob = Com->hvcom->Prob;
    HVwork *W = Com->hvcom->Work;
    const KVRint n = Prob->ncol, m = Prob->nrow, ni = Prob->ni;
    const double *x = Com->x, *g = Com->g;
    double *sg = Com->step_g;
    for (KVRint j = 0; j < n; j++) sg[j] = -s * g[j];
    if (track) Com->gmax = tevra_sup_norm(g, n);

    if (Com->loExists)
        for (KVRint j = 0; j < n; j++) Prob->lo[j] = Com->lo[j] - x[j];
    if (Com->hiExists)
        for (KVRint j = 0; j < n; j++) Prob->hi[j] = Com->hi[j] - x[j];
    double *r = W->arrayd, *ra = W->arrayd + m;
    kvr_initx(r, 0.0, m);
    kvr_initx(ra, 0.0, m);
    for (KVRint j = 0; j < n; j++) {
        const double xj = x[j];
        for (KVRint p = Prob->Ap[j]; p < Prob->Ap[j + 1]; p++) {
            const double t = Prob->Ax[p] * xj;
            r[Prob->Ai[p]] += t;
            ra[Prob->Ai[p]] += std::fabs(t);
        }
    }
    KVRint k = 1;
    for (KVRint i = 0; i < m; i++) {
        if (k <= ni && Prob->ineq_row[k] == i) {
            Prob->bl[k] = Com->bl[k] - r[i];
            Prob->bu[k] = Com->bu[k] - r[i];
            k++;
        } else {
            Prob->b[i] = Com->b[i] - r[i];
        }
    }
    double absAxk = 0.0;
    for (KVRint i = 0; i < m; i++)
        if (W->ir[i] <= ni) absAxk = max2(absAxk, ra[i]);
    W->absAxk = absAxk;
    if (PrintLevel > 1) {
        std::printf("projection in tevra_gradproj_step\n");
        std::printf("sup-norm of g: %e stepsize: %e absAxk: %e\n", kvr_sup_normx(g, n), s,
                    absAxk);
    }

    const int status = tevra_project(Com->d, sg, Com);
    if (PrintLevel > 1)
        std::printf("sup-norm of d: %e sup-norm of lambda: %e absAx: %e\n",
                    kvr_sup_normx(Com->d, n), kvr_sup_normx(Com->lambda, m), W->absAx);
    if (status != -1) return status;
    Com->gtd = kvr_dot(g, Com->d, n);
    print_gtd(Com);
    error_update(s, Com, true);
    return -1;
}

} // namespace

/* gmax is kept when it is printed or scales the error. */
bool tevra_tracks_gmax(const TEVRAparm *Parm)
{
    return Parm->PrintLevel != 0 || Parm->scale_error_by_gmax == TRUE;
}

/* ======================================================================== */
/* The projected step                                                       */
/* ======================================================================== */

/* See tevra_internal.h.  actual_step = lambda_scale = s (the multipliers
 * of the projection carry s as a factor).  By projector:
 *   knapsack row: xnew = P(x - s g), d = xnew - x, Egp updated;
 *   neither rows nor bounds: d = -s g, xnew = x + d, Egp = e = gmax =
 *     max |g_j|;
 *   bounds only: the clamp (at the gradient-projection and start
 *     locations with the exact errors Egp and e; in the active-set
 *     gradient projection recording the clamped variables);
 *   projection solver: d = P(x - s g) - x by a hot start on the kept
 *     problem shifted by x (xnew is not formed), Egp updated.
 * Returns -1, or the projector's status (above 1). */
int tevra_gradproj_step(double s, TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const bool track = tevra_tracks_gmax(Parm);
    Com->actual_step = Com->lambda_scale = s;
    if (Parm->PrintLevel) {
        std::printf("start gradproj_step (actual step: %e", Com->actual_step);
        std::printf(" actual step: %e)\n", Com->lambda_scale);
    }

    if (Com->use_lombret) return knapsack_step(s, Com, track);

    if (!Com->Aexists && !Com->Bounds) {
        const KVRint nf = Com->nf;
        const double gmax = tevra_sup_norm(Com->g, Com->ncol);
        Com->Egp = Com->e = Com->gmax = gmax;
        kvr_scale(Com->d, Com->g, -s, nf);
        kvr_step(Com->xnew, Com->x, Com->d, 1.0, nf);
        Com->gtd = kvr_dot(Com->g, Com->d, nf);
        if (Parm->PrintLevel)
            std::printf("global error Egp: %e local error: %e\n", Com->Egp, Com->e);
        return -1;
    }

    if (!Com->Aexists) {
        if (Com->location == TEVRA_GRAD_PROJ || Com->location == TEVRA_START)
            clamp_step(s, Com, track);
        else
            clamp_step_free(s, Com, track);
        return -1;
    }

    return solver_step(s, Com, track);
}

/* ======================================================================== */
/* The gradient-projection phase                                            */
/* ======================================================================== */

namespace {

/* The error of the last projected step against which the phase tests:
 * Egp, divided by gmax with scale_error_by_gmax (0 for gmax = 0, where
 * the gradient is zero; NaN stays NaN). */
double step_error(const TEVRAcom *Com)
{
    const double Egp = Com->Egp;
    if (Com->tevraparm->scale_error_by_gmax != TRUE || Egp != Egp) return Egp;
    const double gmax = Com->gmax;
    if (gmax > 0.0) return Egp / gmax;
    return (gmax == 0.0) ? 0.0 : gmax;
}

/* Project x back onto the unshifted polyhedron (after an ascent direction
 * or a step shorter than 1 before an error test), with f and g at the
 * projected point.  Returns -1 or the projection's status. */
int project_iterate(TEVRAcom *Com, const KVRint *order)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    const int status = tevra_project2(Com->xnew, Com->x, Com);
    if (status >= 0) return status;
    if (PrintLevel) std::printf("function value before projection: %e\n", Com->f);
    tevra_evaluate_x(Com->xnew, Com->x, Com->g, Com->f, Com->ncol,
                     const_cast<KVRint *>(order), Com);
    if (PrintLevel) std::printf("function value after projection: %e\n", Com->f);
    kvr_copyx(Com->x, Com->xnew, Com->ncol);
    return -1;
}

/* The state of the knapsack row after a step: after a unit step the sign
 * of its multiplier decides (0 inactive, > 0 lower side, < 0 upper side);
 * after a shorter one a side is kept only while the multiplier keeps its
 * sign.  An equality row keeps its state. */
void knapsack_state(TEVRAcom *Com, double alpha)
{
    if (!Com->use_lombret || Com->lbt_constraint == 2) return;
    const double lam = Com->lbt_lambda;
    int &state = Com->lbt_constraint;
    if (alpha == 1.0)
        state = (lam == 0.0) ? 0 : ((lam > 0.0) ? -1 : 1);
    else if (lam == 0.0)
        state = 0;
    else if (lam < 0.0)
        state = (state == 1) ? 1 : 0;
    else
        state = (state == -1) ? -1 : 0;
}

/* x = xnew, g = gnew, f = fnew. */
void accept_step(TEVRAcom *Com)
{
    kvr_copyx(Com->x, Com->xnew, Com->ncol);
    kvr_copyx(Com->g, Com->gnew, Com->ncol);
    Com->f = Com->fnew;
}

/* The error test on its schedule (problems with rows, GradProjOnly off):
 * after a step shorter than 1 the iterate is put back onto the polyhedron;
 * the gradient's projection onto the active face gives e and the
 * multipliers; then tevra_check_error.  Returns its result, or a status of
 * the projection. */
int scheduled_test(TEVRAcom *Com, const TEVRAsearch &S)
{
    if (Com->use_holvik && Com->unitstep == 0) {
        const int status = project_iterate(Com, S.order);
        if (status != -1) return status;
        Com->unitstep = 1;
    }
    tevra_null_project(nullptr, Com->g, nullptr, 1, Com);
    return tevra_check_error(Com);
}

/* switchfactor decays by switchdecay, never below switchlower, and testtol
 * with it (never below grad_tol). */
void decay_switch(TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const double t = Com->switchfactor * Parm->switchdecay;
    if (t < Parm->switchlower) {
        Com->testtol = Com->testtol * Parm->switchlower / Com->switchfactor;
        Com->switchfactor = Parm->switchlower;
    } else {
        Com->testtol = Com->testtol * Parm->switchdecay;
        Com->switchfactor = t;
    }
    Com->testtol = max2(Com->testtol, Com->grad_tol);
}

} // namespace

/* ======================================================================== */
/* Line searches of the gradient-projection phases                          */
/* ======================================================================== */

namespace {

/* The approximate Armijo test gives way to the ordinary one once the
 * value has changed by ArmijoSwitchFactor |fR| or more from f. */
void to_ordinary_armijo(TEVRAcom *Com, double f, double fnew, double fR)
{
    const TEVRAparm *Parm = Com->tevraparm;
    if (std::fabs(f - fnew) >= Parm->ArmijoSwitchFactor * std::fabs(fR)) {
        if (Parm->PrintLevel) std::printf("-- change to ordinary Armijo line search\n");
        Com->approxstep = FALSE;
    }
}

/* The ordinary Armijo test gives way to the approximate one once the
 * value differs from the reference fR by less than ArmijoSwitchFactor
 * |fR|. */
void to_approximate_armijo(TEVRAcom *Com, double fnew, double fR)
{
    const TEVRAparm *Parm = Com->tevraparm;
    if (Parm->ArmijoSwitchFactor * std::fabs(fR) > std::fabs(fR - fnew)) {
        if (Parm->PrintLevel) std::printf("-- change to approximate Armijo line search\n");
        Com->approxstep = TRUE;
    }
}

/* The quadratic's search: the exact step min(1, -h/d'Qd) when the unit
 * step fails the (approximate) Armijo test, h = g'd when negative, else
 * the reduced slope (0 when both slopes are nonnegative: no step along an
 * ascent direction).  The value and gradient follow from Qd = H d; gtot
 * moves with the step.  Returns -1, or 15 when the value is not finite. */
int quadratic_search(TEVRAcom *Com, TEVRAsearch &S)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const KVRint n = S.n, ucol = Com->ucol;
    const double f = Com->f, gtd0 = Com->gtd, delta = Parm->Armijo_delta;
    double alpha = 1.0;
    tevra_evaluate(0.0, &alpha, Com, "fg");
    double dQd = 0.0;
    if (S.order != nullptr)
        for (KVRint j = 0; j < n; j++) dQd += Com->Qd[S.order[j]] * Com->d[j];
    else
        dQd = kvr_dot(Com->Qd, Com->d, n);
    if (dQd > 0.0) {
        bool fails;
        if (Com->approxstep) {
            const double gtdnew = kvr_dot(Com->gnew, Com->d, n);
            fails = gtdnew - S.muAd > (2.0 * delta - 1.0) * S.gtd + 2.0 * (S.fR - f);
        } else {
            fails = dQd > 2.0 * ((S.fR - f) + (delta - 1.0) * (S.face ? gtd0 : S.gtd));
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
        kvr_step(Com->xnew, Com->x, Com->d, alpha, n);
        kvr_daxpy(Com->gtot, Com->Qd, alpha, ucol);
        tevra_convert_to_holvik(Com->gnew, Com->gtot, S.order, n);
    }
    S.alpha = alpha;
    S.na = 0;
    if (!tevra_finite(Com->fnew)) return TEVRA_NO_FINITE_VALUE;

    if (Com->approxstep)
        to_ordinary_armijo(Com, f, Com->fnew, S.fR);
    else
        to_approximate_armijo(Com, Com->fnew, S.fR);
    return -1;
}

/* The approximate Armijo search on value and slope, against the reference
 * value (perturbed) at the first try and against f after it.  Returns -1
 * (S.na = maxsteps when no try was accepted) or 15. */
int approx_armijo(TEVRAcom *Com, TEVRAsearch &S)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const KVRint n = S.n;
    const double f = Com->f, fR = S.fR, muAd = S.muAd, gtd = S.gtd;
    if (Parm->PrintLevel) std::printf("approx armijo step in grad proj\n");
    const double pert = (Parm->PertRule == 1) ? Parm->pert_eps * std::fabs(fR) : Parm->pert_eps;
    double fRpert = fR + pert;
    const double deltaf = (2.0 * Parm->Armijo_delta - 1.0) * gtd;
    double bound = 2.0 * (fR - f) + deltaf;
    double alpha = S.alpha;
    int na = 0;
    for (; na < Parm->maxsteps; na++) {
        const int status = tevra_evaluate(0.0, &alpha, Com, "fg");
        if (status != -1) return status;
        if (Parm->PrintLevel)
            std::printf("    na: %i deltaf: %e fR: %e fnew: %e fold: %e\n", na, deltaf, fR,
                        Com->fnew, f);
        double gtdnew = kvr_dot(Com->gnew, Com->d, n);
        if (gtdnew != gtdnew || gtdnew < -DBL_MAX) gtdnew = INF;
        const double L = gtdnew - muAd;
        if (L <= bound && Com->fnew - alpha * muAd <= fRpert) break;
        if (L > 0.0) {
            const double t = gtd / (gtd - L);
            alpha = (Parm->safe0 <= t && t <= Parm->safe1) ? t * alpha : Parm->stepdecay * alpha;
        } else {
            alpha = Parm->stepdecay * alpha;
        }
        bound = 2.0 * pert / alpha + deltaf;
        fRpert = f + pert;
    }
    to_ordinary_armijo(Com, f, Com->fnew, fR);
    S.alpha = alpha;
    S.na = na;
    return -1;
}

/* The ordinary Armijo search on values, against the reference value at
 * the first try and against f after it, by safeguarded quadratic
 * interpolation.  When the first try's value is below the accepted one,
 * the first try's step is taken (the unit step, or the step that the
 * evaluation backed off to where the unit step's value was not finite).
 * Ends with the gradient at the accepted point.  Returns -1 (S.na =
 * maxsteps when no try was accepted) or 15. */
int ordinary_armijo(TEVRAcom *Com, TEVRAsearch &S)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const KVRint n = S.n;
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
        if (Parm->PrintLevel && S.face)
            std::printf("    na: %i deltaf: %e fR: %e fnew: %e fold: %e\n", na, deltaf, fR,
                        Com->fnew, f);
        else if (Parm->PrintLevel)
            std::printf("    na: %i deltaf: %e fR: %e fnew: %e fold: %e alpha: %e\n", na,
                        deltaf, fR, Com->fnew, f, alpha);
        if (Com->fnew <= fR + alpha * (deltaf + muAd)) break;
        fR = f;
        const double q = 2.0 * (Com->fnew - alpha * (muAd + gtd) - f);
        if (q > 0.0) {
            const double t = -gtd * alpha / q;
            alpha = (Parm->safe0 <= t && t <= Parm->safe1) ? t * alpha : Parm->stepdecay * alpha;
        } else {
            alpha = Parm->stepdecay * alpha;
        }
    }
    to_approximate_armijo(Com, Com->fnew, fR);
    if (Com->fnew > f0) {
        Com->fnew = f0;
        alpha = alpha0;
        kvr_step(Com->xnew, Com->x, Com->d, alpha, n);
    }
    double back = -1.0;
    tevra_evaluate(0.0, &back, Com, "g");
    S.alpha = alpha;
    S.na = na;
    return -1;
}

} // namespace

/* See tevra_internal.h. */
int tevra_line_search(TEVRAcom *Com, TEVRAsearch &S)
{
    S.alpha = 1.0;
    if (Com->QP) return quadratic_search(Com, S);
    if (Com->approxstep) return approx_armijo(Com, S);
    return ordinary_armijo(Com, S);
}

/* The multiplier term of the line searches: lambda'A d / actual_step for
 * the projection solver, lbt_lambda a'd / actual_step for the knapsack
 * row; only a positive term counts, and it reduces the slope. */
void tevra_multiplier_term(TEVRAcom *Com, TEVRAsearch &S)
{
    const KVRint n = S.n;
    const double *d = Com->d;
    double muAd = 0.0;
    if (Com->use_holvik) {
        const HVprob *Prob = Com->hvcom->Prob;
        const double *lambda = Com->lambda;
        for (KVRint j = 0; j < n; j++) {
            if (d[j] == 0.0) continue;
            double t = 0.0;
            for (KVRint p = Prob->Ap[j]; p < Prob->Ap[j + 1]; p++)
                t += Prob->Ax[p] * lambda[Prob->Ai[p]];
            muAd += t * d[j];
        }
        muAd /= Com->actual_step;
    } else if (Com->use_lombret && Com->lbt_lambda != 0.0) {
        muAd = Com->lbt_lambda * kvr_dot(Com->lbt_a, d, n) / Com->actual_step;
    }
    S.gtd = Com->gtd;
    if (muAd > 0.0)
        S.gtd -= muAd;
    else
        muAd = 0.0;
    S.muAd = muAd;
}


/* See tevra_internal.h.
 * Input: the working record after the start (or after an active-set
 * phase), with x, g, f at the current point.  Output: x, g, f at the last
 * accepted point (with status 6 the last step's point), E (converged,
 * stagnation, max_bad_dir), gpit, nbad_dir, bbk, the reference value and
 * the error estimates. */
int tevra_grad_proj(TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    TEVRAstat *Stat = Com->tevrastat;
    const int PrintLevel = Parm->PrintLevel;
    const bool rows = Com->Aexists;
    const bool phases = Parm->GradProjOnly == FALSE;
    TEVRAsearch S;
    S.n = Com->ncol;
    S.face = 0;

    /* Step 1: entry. */
    bool flagCG = Com->location == TEVRA_CG;
    if (flagCG && Com->cg_bb_est > 0.0) Com->bbk = Com->cg_bb_est;
    if (PrintLevel) std::printf("START grad_proj, testtol: %e\n", Com->testtol);
    S.order = Com->order_with_colperm ? Com->colperm : nullptr;

    /* Step 2: back from an active-set phase. */
    if (Com->location != TEVRA_START) {
        if (PrintLevel)
            std::printf("%ld free variables and %ld bound variables\n", (long)Com->nf,
                        (long)Com->nc);
        Com->testtol = max2(Com->testtol * Parm->switchfactor / Com->switchfactor,
                            Com->grad_tol);
        Com->switchfactor = Parm->switchfactor;
        /* The uncompressed problem, point and gradient (nf = ncol and
         * nc = 0 afterwards). */
        tevra_restore_problem(Com);
    }
    Com->nf = Com->ncol;
    Com->nc = 0;

    /* Step 3: the step and the reference value restart. */
    Com->location = TEVRA_GRAD_PROJ;
    Com->fnew = Com->f;
    Com->first = 1;
    if (tevra_update_bb(Com) == 0) return 0;
    S.fR = tevra_update_reference(Com);
    Com->first = 0;
    if (PrintLevel) std::printf("GP starting function value: %e\n", Com->f);
    int its_since_test = 0, test_increment = 0;
    const int first_it = Stat->gpit + 1;

    /* Step 4: the iterations. */
    while (Stat->gpit < Parm->gpmaxit) {
        Stat->gpit++;
        if (PrintLevel)
            std::printf("Ref value: %e  BB step for grad proj: %e\n", Com->fr, Com->bbk);

        /* 4.2 and 4.3: the projected step and its error. */
        int status = tevra_gradproj_step(Com->bbk, Com);
        if (status != -1) return status;
        double Eest = step_error(Com);
        if (PrintLevel) std::printf("error based on gradproj: %e\n", Eest);
        if (Eest <= Com->grad_tol) {
            Com->E = Eest;
            return 0;
        }

        /* 4.4: stagnation over the entries of the phase. */
        if (Stat->gpit == first_it) {
            const double Ep = Com->Egp;
            if (Stat->gpit == 1) {
                Com->errBest = Ep;
                Com->costBest = Com->f;
                Com->nstagnate = 0;
                if (PrintLevel)
                    std::printf("errBest: %e costBest: %e\n", Com->errBest, Com->costBest);
            } else if (Com->errBest > Ep || Com->costBest > Com->f) {
                if (Com->errBest > Ep) Com->errBest = Ep;
                if (Com->costBest > Com->f) Com->costBest = Com->f;
                Com->nstagnate = 0;
                if (PrintLevel)
                    std::printf("errBest: %e costBest: %e\n", Com->errBest, Com->costBest);
            } else {
                Com->nstagnate += 1;
                if (Com->nstagnate >= Parm->maxstagnate) {
                    Com->E = Ep;
                    return TEVRA_STAGNATES;
                }
            }
        }

        /* 4.5: with bounds only, a large error inside the face (e and
         * testtol are those of the projected step: the line search does not
         * change them, so this test is not repeated after it). */
        if (!rows && phases && Com->e > Com->testtol) return TEVRA_ACTIVE_GP;

        /* 4.6: an ascent direction after an active-set phase: the iterate
         * goes back onto the polyhedron and the step is taken again. */
        if (Com->gtd > 0.0 && Com->use_holvik && (flagCG || Com->flagAG)) {
            if (PrintLevel)
                std::printf("gtd = %e, no descent, project iterate on feasible set\n",
                            Com->gtd);
            Stat->nbad_dir += 1;
            if (Stat->nbad_dir == Parm->nbad_flip_start_guess)
                Com->holvikparm->start_guess = 0;
            if (Stat->nbad_dir >= Parm->max_bad_dir) {
                Com->E = Eest;
                return TEVRA_MAX_BAD_DIR;
            }
            status = project_iterate(Com, S.order);
            if (status != -1) return status;
            status = tevra_gradproj_step(Com->bbk, Com);
            if (status != -1) return status;
            Eest = step_error(Com);
            if (PrintLevel) std::printf("error based on gradproj: %e\n", Eest);
            if (Eest <= Com->grad_tol) {
                Com->E = Eest;
                return 0;
            }
        }

        /* 4.7 and 4.8: the multiplier term and the line search. */
        flagCG = false;
        tevra_multiplier_term(Com, S);
        status = tevra_line_search(Com, S);
        if (status != -1) return status;

        /* 4.9: the limits. */
        if (PrintLevel)
            std::printf("GP iter: %ld na: %i fnew: %25.15e fold: %25.15e alpha: %e\n",
                        (long)Stat->gpit, S.na, Com->fnew, Com->f, S.alpha);
        if (Stat->gpit >= Parm->gpmaxit) {
            accept_step(Com);
            return TEVRA_GP_MAXIT;
        }
        if (S.na == Parm->maxsteps) return TEVRA_GP_LINESEARCH;

        /* 4.10 to 4.12: the step is taken. */
        Com->alpha = S.alpha;
        Com->unitstep = S.alpha == 1.0;
        knapsack_state(Com, S.alpha);
        tevra_update_bb(Com); /* a zero gradient shows in the next step */
        accept_step(Com);

        /* 4.13: the error test on its schedule. */
        its_since_test += 1;
        if (PrintLevel > 1)
            std::printf("its_since_test: %i test_increment: %i\n", its_since_test,
                        test_increment);
        if (rows && its_since_test >= test_increment && phases) {
            status = scheduled_test(Com, S);
            if (status == 0) return 0;
            if (status >= 0) return status;
            its_since_test = 0;
            test_increment = (test_increment + 1 < Parm->testit) ? test_increment + 1 : Parm->testit;
            if (status == TEVRA_ACTIVE_GP) return TEVRA_ACTIVE_GP;
            decay_switch(Com);
        }

        /* 4.14: the reference value of the next search. */
        S.fR = tevra_update_reference(Com);
        if (Com->f > S.fR) S.fR = Com->f;
    }
    return TEVRA_GP_MAXIT;
}
