/* ========================================================================== */
/* cg_util.cpp: zembrol's evaluation, acceptance test, cubic step and kernels.*/
/* ========================================================================== */
#include "zembrol.h"
#include "../../Kelvaroconfig/Source/kvr_blas.h"
#include "../../Kelvaroconfig/Source/kvr_loop.hpp"

#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

/* A value is finite when it equals itself and lies within the doubles. */
inline bool cg_finite(double v) { return v >= -DBL_MAX && v <= DBL_MAX; }


/* H v into Hv with the quadratic's product (built-in or the caller's). */
void cg_hv(CGcom *Com, double *Hv, double *v)
{
    if (Com->hprod_status == 1)
        cg_builtin_hprod(Hv, v, Com->n, Com->Hp, Com->Hi, Com->Hx);
    else
        Com->hprod(Hv, v, Com->n);
}

enum CGwhat { CG_F, CG_G, CG_FG };

/* One evaluation at xnew of what is asked, counted; true when its values
 * are finite. */
bool cg_eval_at_xnew(CGcom *Com, CGwhat what)
{
    KVRint n = Com->n;
    CGstat *Stat = Com->Stat;
    switch (what) {
    case CG_FG:
        Stat->nfunc++;
        Stat->ngrad++;
        if (Com->valgrad != NULL) {
            Com->valgrad(&Com->f, Com->gnew, Com->xnew, n);
        } else {
            Com->grad(Com->gnew, Com->xnew, n);
            Com->value(&Com->f, Com->xnew, n);
        }
        Com->df = kvr_dot(Com->gnew, Com->d, n);
        return cg_finite(Com->f) && cg_finite(Com->df);
    case CG_F:
        Stat->nfunc++;
        Com->value(&Com->f, Com->xnew, n);
        return cg_finite(Com->f);
    default:
        Stat->ngrad++;
        Com->grad(Com->gnew, Com->xnew, n);
        Com->df = kvr_dot(Com->gnew, Com->d, n);
        return cg_finite(Com->df);
    }
}

} // namespace

/* Hd = H d for H in compressed columns (n columns, both triangles stored).
 * Columns with d[j] = 0 are skipped without reading their entries (a NaN
 * d[j] is not skipped). */
void cg_builtin_hprod(double *Hd, const double *d, KVRint n, const KVRint *Hp,
                      const KVRint *Hi, const double *Hx)
{
    for (KVRint i = 0; i < n; i++) Hd[i] = 0.0;
    for (KVRint j = 0; j < n; j++) {
        double t = d[j];
        if (t == 0.0) continue;
        for (KVRint p = Hp[j]; p < Hp[j + 1]; p++) Hd[Hi[p]] += Hx[p] * t;
    }
}

/* Evaluate along the search line of Com.
 *   *Alpha = 0: f and g at x (for a quadratic from H, c and QPshift); the
 *               values are not tested;
 *   *Alpha = -1 (quadratic only): Qd = (H + QPshift I) d;
 *   otherwise:  at xnew = x + alpha d, f ("f"), gnew and df = gnew'd ("g")
 *               or both ("fg").  When a value is not finite the step is
 *               moved toward alpha_good and retried, at most cg_ninf_tries
 *               times; *Alpha receives the step finally used.
 * Returns -8 when done, 211 when no try gave finite values (*Alpha is then
 * unchanged; f, df, xnew and gnew hold the last try). */
int cg_evaluate(double alpha_good, double *Alpha, const char *what, CGcom *Com)
{
    double alpha = *Alpha;
    KVRint n = Com->n;
    CGstat *Stat = Com->Stat;
    const CGparm *Parm = Com->Parm;

    if (alpha == 0.0) {
        double *x = Com->x, *g = Com->g;
        if (Com->QuadCost == 1) {
            Stat->ngrad++;
            cg_hv(Com, g, x);
            if (Com->QPshift != 0.0) kvr_daxpy(g, x, Com->QPshift, n);
            Com->f = 0.5 * kvr_dot(g, x, n);
            if (Com->c != NULL) {
                Com->f += kvr_dot(Com->c, x, n);
                kvr_daxpy(g, Com->c, 1.0, n);
            }
        } else {
            Stat->nfunc++;
            Stat->ngrad++;
            if (Com->valgrad != NULL) {
                Com->valgrad(&Com->f, g, x, n);
            } else {
                Com->grad(g, x, n);
                Com->value(&Com->f, x, n);
            }
        }
        return -8;
    }
    if (alpha == -1.0) {
        Stat->ngrad++;
        cg_hv(Com, Com->Qd, Com->d);
        if (Com->QPshift != 0.0) kvr_daxpy(Com->Qd, Com->d, Com->QPshift, n);
        return -8;
    }

    CGwhat w = (std::strcmp(what, "fg") == 0) ? CG_FG
               : (std::strcmp(what, "f") == 0) ? CG_F
                                               : CG_G;
    kvr_step(Com->xnew, Com->x, Com->d, alpha, n);
    if (cg_eval_at_xnew(Com, w)) return -8;

    /* Retries, each moving from the previous trial toward alpha_good. */
    double t = Parm->cg_infdecay;
    for (int k = 0; k < Parm->cg_ninf_tries; k++) {
        alpha = alpha_good + t * (alpha - alpha_good);
        t *= Parm->cg_infdecay_rate;
        kvr_step(Com->xnew, Com->x, Com->d, alpha, n);
        if (cg_eval_at_xnew(Com, w)) {
            *Alpha = alpha;
            return -8;
        }
    }
    return ZEMBROL_NO_FINITE;
}

/* Wolfe test at step alpha with the objective's own value f and slope
 * dphi: -2 when dphi >= wolfe_lo and either f - f0 <= alpha wolfe_hi, or
 * (approximate mode) f <= fpert and dphi <= awolfe_hi; else -3.  Every
 * comparison fails for NaN, so NaN is never accepted. */
int cg_Wolfe(double alpha, double f, double dphi, CGcom *cgcom)
{
    if (dphi >= cgcom->wolfe_lo) {
        if (f - cgcom->f0 <= alpha * cgcom->wolfe_hi) {
            if (cgcom->Parm->PrintLevel >= 2) std::printf("Wolfe conditions hold\n");
            return -2;
        }
        if (cgcom->approxstep == 1 && f <= cgcom->fpert && dphi <= cgcom->awolfe_hi) {
            if (cgcom->Parm->PrintLevel >= 2)
                std::printf("Approximate Wolfe conditions hold\n");
            return -2;
        }
    }
    return -3;
}

/* Minimizer of the cubic through (a, fa) and (b, fb) with slopes da, db;
 * a when b = a; the secant of the slopes when the cubic has no real
 * critical point; -1 when no step can be formed. */
double cg_cubic(double a, double fa, double da, double b, double fb, double db)
{
    double delta = b - a;
    if (delta == 0.0) return a;
    double v = da + db - 3.0 * (fb - fa) / delta;
    double t = v * v - da * db;
    if (t < 0.0) {
        if (std::fabs(db) > std::fabs(da)) return a - (a - b) * da / (da - db);
        if (da != db) return b - (a - b) * db / (da - db);
        return -1.0;
    }
    double w = (delta > 0.0) ? std::sqrt(t) : -std::sqrt(t);
    double d1 = da + v - w;
    double d2 = db + v + w;
    if (d1 == 0.0 && d2 == 0.0) return -1.0;
    if (std::fabs(d1) >= std::fabs(d2)) return a + delta * da / d1;
    return b - delta * db / d2;
}

/* gold = gnew, d = -gnew, *gnorm2 = gnew'gnew; returns the largest |gnew_i|.
 * gold and gnew may be the same array.  A NaN entry makes the result NaN, so
 * that a non-finite gradient never passes a convergence test. */
double cg_update_inf2(double *gold, const double *gnew, double *d, double *gnorm2,
                      KVRint n)
{
    double gnorm = 0.0, s = 0.0;
    bool nan = false;
    kvr_loop5(n, [&](KVRint i) {
        double t = gnew[i];
        gold[i] = t;
        d[i] = -t;
        s += t * t;
        double a = std::fabs(t);
        if (a > gnorm) gnorm = a;
        if (a != a) nan = true;
    });
    *gnorm2 = s;
    return nan ? std::nan("") : gnorm;
}

/* With y = newproj - oldproj: *GkPyk = newproj'y, *YkPyk = y'y; then
 * oldproj = newproj. */
void cg_update_beta(double *oldproj, const double *newproj, double *GkPyk,
                    double *YkPyk, KVRint n)
{
    double gy = 0.0, yy = 0.0;
    kvr_loop5(n, [&](KVRint i) {
        double gi = newproj[i];
        double y = gi - oldproj[i];
        oldproj[i] = gi;
        gy += gi * y;
        yy += y * y;
    });
    *GkPyk = gy;
    *YkPyk = yy;
}

/* d = beta d - gproj. */
void cg_update_d(double *d, const double *gproj, double beta, KVRint n)
{
    kvr_loop5(n, [&](KVRint i) { d[i] = beta * d[i] - gproj[i]; });
}

/* d = -gnew; gold = gnew when gold is given; returns gnew'gnew. */
double cg_update_2(double *gold, const double *gnew, double *d, KVRint n)
{
    double s = 0.0;
    if (gold != NULL) {
        kvr_loop5(n, [&](KVRint i) {
            double t = gnew[i];
            gold[i] = t;
            d[i] = -t;
            s += t * t;
        });
    } else {
        kvr_loop5(n, [&](KVRint i) {
            double t = gnew[i];
            d[i] = -t;
            s += t * t;
        });
    }
    return s;
}

/* y = A x (w != 0: x[0] A_0 + x[1] A_1 + ..., n >= 1, y of m entries) or
 * y = A'x (w = 0: y of n entries; own dot products below one million rows,
 * one dgemv from there on).  A is m by n with leading dimension m. */
void cg_matvec(double *y, const double *A, const double *x, KVRint n, KVRint m, int w)
{
    if (w) {
        kvr_scale(y, A, x[0], m);
        for (KVRint j = 1; j < n; j++) kvr_daxpy(y, A + (int64_t)j * m, x[j], m);
        return;
    }
    if (m <= 999999) {
        for (KVRint j = 0; j < n; j++) y[j] = kvr_dot(A + (int64_t)j * m, x, m);
        return;
    }
    KVR_BLAS_INT M = m, N = n, inc = 1;
    double one = 1.0, zero = 0.0;
    dgemv_("t", &M, &N, &one, A, &M, x, &inc, &zero, y, &inc);
}

/* Solve with the upper triangular n by n leading part of R (leading
 * dimension m), in place: w != 0, R z = x (backward); w = 0, R'z = x
 * (forward).  n = 0 leaves x unchanged. */
void cg_trisolve(double *x, const double *R, KVRint m, KVRint n, int w)
{
    if (w) {
        for (KVRint i = n - 1; i >= 0; i--) {
            const double *Ri = R + (int64_t)i * m;
            x[i] /= Ri[i];
            kvr_daxpy(x, Ri, -x[i], i);
        }
    } else {
        for (KVRint i = 0; i < n; i++) {
            const double *Ri = R + (int64_t)i * m;
            x[i] = (x[i] - kvr_dot(Ri, x, i)) / Ri[i];
        }
    }
}

/* y = gnew - gold and / or *yty = |gnew - gold|^2, then gold = gnew. */
void cg_Yk(double *y, double *gold, const double *gnew, double *yty, KVRint n)
{
    double s = 0.0;
    if (y != NULL) {
        kvr_loop5(n, [&](KVRint i) {
            double t = gnew[i] - gold[i];
            y[i] = t;
            gold[i] = gnew[i];
            s += t * t;
        });
    } else {
        kvr_loop5(n, [&](KVRint i) {
            double t = gnew[i] - gold[i];
            gold[i] = gnew[i];
            s += t * t;
        });
    }
    if (yty != NULL) *yty = s;
}
