/* ========================================================================== */
/* tevra_evaluate.cpp: objective values and gradients of the active-set       */
/* solver at trial points, with back-off from non-finite values, the          */
/* incremental gradient of a quadratic, and the small coordinate maps.        */
/* ========================================================================== */
/*
 * Three index spaces meet here: user columns (ucol; the callbacks, userx,
 * userg, gtot and Qd), working columns (ncol, after presolve, in the
 * projection solver's order) and free variables (nf; x, g, d, xnew, gnew).
 * The order array maps free index j to its user column; without one, free
 * index j is user column j.
 */

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "tevra_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* The order array of an evaluation at the current location. */
KVRint *order_at(const TEVRAcom *Com)
{
    switch (Com->location) {
    case TEVRA_ACTIVE_GP:
    case TEVRA_CG:
        if (Com->order_with_ifree == 1) return Com->ifree;
        if (Com->order_with_colperm == 1) return Com->colperm;
        return nullptr;
    case TEVRA_GRAD_PROJ:
        return Com->order_with_colperm ? Com->colperm : nullptr;
    default:
        return nullptr;
    }
}

/* Count nval values and ngrad gradients in the counters of the location
 * (the start location, gradient projection, active-set gradient projection,
 * the minimizer's counters elsewhere). */
void count(TEVRAcom *Com, int nval, int ngrad)
{
    TEVRAstat *S = Com->tevrastat;
    switch (Com->location) {
    case TEVRA_START:
        S->mcnf += nval;
        S->mcng += ngrad;
        break;
    case TEVRA_GRAD_PROJ:
        S->gpnf += nval;
        S->gpng += ngrad;
        break;
    case TEVRA_ACTIVE_GP:
        S->agpnf += nval;
        S->agpng += ngrad;
        break;
    default:
        Com->cgstat->nfunc += nval;
        Com->cgstat->ngrad += ngrad;
        break;
    }
}

/* g[j] = gtot[order[j]] + Qd[order[j]] (index j without an order), j < n:
 * the gradient over the free variables after a quadratic's move Qd. */
void gather_sum(double *g, const double *gtot, const double *Qd,
                const KVRint *order, KVRint n)
{
    if (order != nullptr)
        for (KVRint j = 0; j < n; j++) g[j] = gtot[order[j]] + Qd[order[j]];
    else
        for (KVRint j = 0; j < n; j++) g[j] = gtot[j] + Qd[j];
}

/* What one evaluation computes. */
enum What { VALUE, BOTH, GRADIENT };

/* One evaluation of the kind w at the point x of n free variables: with an
 * order the callbacks see userx (x scattered) and the gradient is gathered
 * from userg into g; without one they see x and write g (ucol entries).
 * The value goes to *f.  Without valgrad the gradient comes first when
 * grad_first is set. */
void evaluate_at(TEVRAcom *Com, What w, KVRint *order, double *x, double *g,
                 KVRint n, double *f, bool grad_first)
{
    const KVRint ucol = Com->ucol;
    double *px = x, *pg = g;
    if (order != nullptr) {
        tevra_convert_to_user(Com->userx, x, order, n);
        px = Com->userx;
        pg = Com->userg;
    }
    if (w == BOTH) {
        count(Com, 1, 1);
        if (Com->valgrad != nullptr) {
            Com->valgrad(f, pg, px, ucol);
        } else if (grad_first) {
            Com->grad(pg, px, ucol);
            Com->value(f, px, ucol);
        } else {
            Com->value(f, px, ucol);
            Com->grad(pg, px, ucol);
        }
    } else if (w == VALUE) {
        count(Com, 1, 0);
        Com->value(f, px, ucol);
    } else {
        count(Com, 0, 1);
        Com->grad(pg, px, ucol);
    }
    if (w != VALUE && order != nullptr)
        tevra_convert_to_holvik(g, Com->userg, order, n);
}

/* One trial evaluation at xnew of the kind w, the gradient into gnew. */
void trial(TEVRAcom *Com, What w, KVRint *order, double *f, bool grad_first)
{
    evaluate_at(Com, w, order, Com->xnew, Com->gnew, Com->nf, f, grad_first);
}

/* Back off towards alpha_good until the tested quantities (the value, and
 * at the conjugate-gradient location the slope g'd) are finite: try k
 * evaluates at alpha_good + t_k (alpha - alpha_good) of the previous try,
 * t_1 = infdecay, t_(k+1) = t_k infdecay_rate.  Returns TRUE with *alpha
 * the accepted step, FALSE after ninf_tries failures (*alpha then
 * unchanged, xnew at the last try). */
bool back_off(TEVRAcom *Com, What w, KVRint *order, double alpha_good,
              double *alpha, double *f, bool test_f, bool test_df)
{
    const TEVRAparm *Parm = Com->tevraparm;
    double a = *alpha, t = Parm->infdecay;
    for (int k = 0; k < Parm->ninf_tries; k++) {
        a = alpha_good + t * (a - alpha_good);
        t *= Parm->infdecay_rate;
        kvr_step(Com->xnew, Com->x, Com->d, a, Com->nf);
        trial(Com, w, order, f, true);
        bool ok = !test_f || tevra_finite(*f);
        if (test_df) {
            Com->df = kvr_dot(Com->gnew, Com->d, Com->nf);
            ok = ok && tevra_finite(Com->df);
        }
        if (ok) {
            *alpha = a;
            return true;
        }
    }
    return false;
}

} // namespace

/* ======================================================================== */
/* Small maps and tests                                                     */
/* ======================================================================== */

/* A finite value: equal to itself and within [-DBL_MAX, DBL_MAX]. */
int tevra_finite(double v)
{
    return v >= -DBL_MAX && v <= DBL_MAX;
}

/* max_j |x_j|, NaN when some x_j is NaN; 0 for n <= 0. */
double tevra_sup_norm(const double *x, KVRint n)
{
    double s = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const double t = std::fabs(x[j]);
        if (!(t <= s)) s = t; /* a NaN replaces the maximum and stays */
        if (s != s) return s;
    }
    return s;
}

/* Scatter: x[ifree[j]] = y[j] for j < n. */
void tevra_convert_to_user(double *x, const double *y, const KVRint *ifree,
                           KVRint n)
{
    for (KVRint j = 0; j < n; j++) x[ifree[j]] = y[j];
}

/* Gather: x[j] = y[ifree[j]] for j < n; without ifree a copy. */
void tevra_convert_to_holvik(double *x, const double *y, const KVRint *ifree,
                             KVRint n)
{
    if (ifree == nullptr) {
        kvr_copyx(x, y, n);
        return;
    }
    for (KVRint j = 0; j < n; j++) x[j] = y[ifree[j]];
}

/* x_j = (c y_j) x_j; for c exactly 1, x_j = y_j x_j. */
void tevra_hadamard(double *x, const double *y, double c, KVRint n)
{
    if (c == 1.0) {
        for (KVRint j = 0; j < n; j++) x[j] *= y[j];
    } else {
        for (KVRint j = 0; j < n; j++) x[j] *= c * y[j];
    }
}

/* Hd = H d (m entries) for the Hessian in compressed columns Hp, Hi, Hx;
 * d[j] belongs to column ifree[j] (column j without ifree), j < n; columns
 * with d_j = 0 are not touched. */
void tevra_builtin_hprod(double *Hd, const double *d, const KVRint *ifree,
                         KVRint m, KVRint n, const KVRint *Hp,
                         const KVRint *Hi, const double *Hx)
{
    kvr_initx(Hd, 0.0, m);
    for (KVRint j = 0; j < n; j++) {
        const double t = d[j];
        if (t == 0.0) continue;
        const KVRint c = (ifree != nullptr) ? ifree[j] : j;
        for (KVRint p = Hp[c]; p < Hp[c + 1]; p++) Hd[Hi[p]] += Hx[p] * t;
    }
}

/* Hd (ucol entries) = (H + QPshift I) v for v over n free variables mapped
 * by order (v_j belongs to user column order[j], or j without an order),
 * through the compressed Hessian or the caller's product. */
void tevra_hess_times(TEVRAcom *Com, double *Hd, double *v, KVRint *order,
                      KVRint n)
{
    if (Com->hprod_status)
        tevra_builtin_hprod(Hd, v, order, Com->ucol, n, Com->Hp, Com->Hi, Com->Hx);
    else
        Com->hprod(Hd, v, order, Com->ucol, n);
    if (Com->QPshift == 0.0) return;
    if (order != nullptr)
        for (KVRint j = 0; j < n; j++) Hd[order[j]] += Com->QPshift * v[j];
    else
        kvr_daxpy(Hd, v, Com->QPshift, n);
}

/* ======================================================================== */
/* Evaluation at a trial step                                               */
/* ======================================================================== */

/* Value and/or gradient at x + alpha d.
 * Input: alpha_good (a step known to give finite values), *Alpha (0: the
 * current point; > 0: xnew = x + alpha d is formed; < 0: xnew as the caller
 * left it), what ("f", "fg", else gradient), the working record.
 * Output: at alpha = 0 the value in f and the gradient in userg (need_userx)
 * or g; otherwise xnew, the value in fnew (f at the conjugate-gradient
 * location), the gradient in gnew, df = g'd at the conjugate-gradient
 * location, and *Alpha when the step was backed off.  A quadratic is
 * evaluated by products: at alpha = 0 its value and gradient; otherwise
 * Qd = H d and, for alpha exactly 1, gnew = gtot + Qd (no value: the phases
 * form it from g'd and d'Qd).
 * Returns -1 when done; 15 when ninf_tries back-offs gave no finite value
 * (*Alpha unchanged, xnew at the last try). */
int tevra_evaluate(double alpha_good, double *Alpha, TEVRAcom *Com,
                   const char *what)
{
    double alpha = *Alpha;
    KVRint *order = order_at(Com);
    const KVRint nf = Com->nf, ucol = Com->ucol;
    const bool cg = Com->location == TEVRA_CG;

    /* Step 3: the trial point, with the blocking variable of the
     * conjugate-gradient phase put exactly on its bound. */
    if (alpha > 0.0) {
        kvr_step(Com->xnew, Com->x, Com->d, alpha, nf);
        if (cg && alpha == Com->maxbndstep) {
            const KVRint k = Com->maxbndindex;
            if (k < 0)
                Com->xnew[-k - 1] = Com->lo[-k - 1];
            else
                Com->xnew[k - 1] = Com->hi[k - 1];
        }
    }

    /* Step 6: a quadratic, by Hessian products; one gradient counted. */
    if (Com->QP) {
        count(Com, 0, 1);
        if (alpha == 0.0) {
            double *px = Com->need_userx ? Com->userx : Com->x;
            double *pg = Com->need_userx ? Com->userg : Com->g;
            tevra_hess_times(Com, pg, px, nullptr, ucol);
            Com->f = 0.5 * kvr_dot(pg, px, ucol);
            if (Com->userc != nullptr) {
                Com->f += kvr_dot(Com->userc, px, ucol);
                kvr_daxpy(pg, Com->userc, 1.0, ucol);
            }
            return -1;
        }
        tevra_hess_times(Com, Com->Qd, Com->d, order, nf);
        if (alpha == 1.0) gather_sum(Com->gnew, Com->gtot, Com->Qd, order, nf);
        return -1;
    }

    const What w = (std::strcmp(what, "f") == 0)    ? VALUE
                   : (std::strcmp(what, "fg") == 0) ? BOTH
                                                    : GRADIENT;

    /* At the current point: the targets of step 2, results ungathered. */
    if (alpha == 0.0) {
        double *px = Com->need_userx ? Com->userx : Com->x;
        double *pg = Com->need_userx ? Com->userg : Com->g;
        evaluate_at(Com, w, nullptr, px, pg, ucol, &Com->f, false);
        return -1;
    }

    /* A trial step: steps 4, 7, 8, 9. */
    double *f = cg ? &Com->f : &Com->fnew;
    trial(Com, w, order, f, false);
    const bool test_f = w != GRADIENT, test_df = cg && w != VALUE;
    if (test_df) Com->df = kvr_dot(Com->gnew, Com->d, nf);
    const bool finite = (!test_f || tevra_finite(*f)) &&
                        (!test_df || tevra_finite(Com->df));
    if (!finite) {
        if (w == VALUE && alpha < 0.0) {
            *f = INF;
            return -1;
        }
        if (!back_off(Com, w, order, alpha_good, &alpha, f, test_f, test_df))
            return TEVRA_NO_FINITE_VALUE;
        *Alpha = alpha;
    }
    if (cg && Com->use_penalty == 1) {
        if (w != GRADIENT) {
            Com->f_orig = *f;
            *f += Com->fp + alpha * (Com->dp + 0.5 * alpha * Com->Ad2);
        }
        if (w != VALUE) Com->df += Com->dp + alpha * Com->Ad2;
    }
    return -1;
}

/* Value and gradient at the point x of n free variables (at the
 * conjugate-gradient location x is the step itself).
 * A quadratic goes incrementally from xold with value fold and gradient
 * gold: s = x - xold (stored in d) or the step, Qd = H s, f = fold +
 * gold's + s'Qd / 2, g = gtot + Qd through the order, then gtot += Qd.
 * Otherwise the callbacks at x (scattered into userx with an order) give f
 * and g (gathered from userg). */
void tevra_evaluate_x(double *x, double *xold, double *gold, double fold,
                      KVRint n, KVRint *order, TEVRAcom *Com)
{
    const KVRint ucol = Com->ucol;
    if (Com->QP) {
        double *s;
        if (Com->location == TEVRA_CG) {
            Com->cgstat->ngrad++;
            s = x;
        } else {
            if (Com->location == TEVRA_ACTIVE_GP)
                Com->tevrastat->agpng++;
            else
                Com->tevrastat->gpng++;
            s = Com->d;
            for (KVRint j = 0; j < n; j++) s[j] = x[j] - xold[j];
        }
        double *Qd = Com->Qd;
        /* gold's first: gold may be the array g that receives the result */
        const double gs = kvr_dot(gold, s, n);
        tevra_hess_times(Com, Qd, s, order, n);
        double dQd = 0.0;
        if (order != nullptr)
            for (KVRint j = 0; j < n; j++) dQd += Qd[order[j]] * s[j];
        else
            dQd = kvr_dot(Qd, s, n);
        gather_sum(Com->g, Com->gtot, Qd, order, n);
        Com->f = fold + 0.5 * dQd + gs;
        kvr_daxpy(Com->gtot, Qd, 1.0, ucol);
        return;
    }
    evaluate_at(Com, BOTH, order, x, Com->g, n, &Com->f, false);
}
