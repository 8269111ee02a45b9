/* ========================================================================== */
/* tevra_bb.cpp: the Barzilai-Borwein step of the gradient-projection phases  */
/* and the nonmonotone reference value of their line searches.                */
/* ========================================================================== */
/*
 * A projected step x - bbk g uses the BB step bbk = s's / s'y (s = alpha d,
 * y = gnew - g), kept for a cycle of NominalCycle steps and renewed early
 * after a step shorter than 1.  The line searches accept against a
 * reference value fr that may exceed f: the largest of the last M values,
 * or of the values since the last new minimum, chosen by the rules below.
 */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* The automatic step for a point z of n entries and a gradient norm gmax
 * (> 0): lambda0Factor max|z| / gmax when z != 0, 1 / gmax when z = 0, but
 * lambda0 when that quotient does not exceed lambda0. */
double auto_step(const TEVRAparm *Parm, const double *z, KVRint n, double gmax)
{
    const double zmax = tevra_sup_norm(z, n);
    const double t = (zmax > 0.0) ? Parm->lambda0Factor * zmax / gmax : 1.0 / gmax;
    return (t > Parm->lambda0) ? t : Parm->lambda0;
}

/* The gradient is zero: the point is optimal.  E = 0 and the multipliers
 * of the projector are 0 (lambda_scale 1).  Returns 0. */
int zero_gradient(TEVRAcom *Com)
{
    Com->E = 0.0;
    if (Com->use_lombret) {
        Com->lbt_lambda = 0.0;
        Com->lambda_scale = 1.0;
    } else if (Com->use_holvik) {
        kvr_initx(Com->lambda, 0.0, Com->nrow);
        Com->lambda_scale = 1.0;
    }
    return 0;
}

} // namespace

/* Entries of the memory of recent values (a memory of at most one entry
 * holds the current value only). */
int tevra_memory_size(const TEVRAparm *Parm)
{
    return (Parm->M > 1) ? Parm->M : 1;
}

/* ======================================================================== */
/* Barzilai-Borwein step                                                    */
/* ======================================================================== */

/* See tevra_internal.h.
 * Input: x, g (the first call of the run), or the last step: d, alpha, g,
 * gnew, xnew, f, fnew, gtd; the counters gpit and agpit; first (phase
 * entry).  Output: bbk, its_in_cycle.
 *   First call of the run: bbk = the parameter bbk, or (when that is 0)
 *     the automatic step for x; a zero gradient returns 0.
 *   Phase entry: the next call renews the step.
 *   After a step: renewed when alpha < 1 or the cycle is complete; the BB
 *     value s's/s'y when the curvature s'y is positive and the step passes
 *     the convexity test (or f hardly changed), raised to lambda0 (which
 *     then starts no new cycle) and capped at 500 times the old step;
 *     otherwise, at the end of a long cycle, the larger of the automatic
 *     step for xnew and bbexpand bbk; a failed convexity test takes the
 *     automatic step for xnew.  A zero gradient at xnew where the
 *     automatic step would be needed returns 0.
 * Returns -1, or 0 with E = 0 and zero multipliers. */
int tevra_update_bb(TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const TEVRAstat *Stat = Com->tevrastat;
    const int PrintLevel = Parm->PrintLevel;

    /* Step 1: the first call of the run. */
    if (Stat->gpit == 0 && Stat->agpit == 0) {
        if (Parm->bbk == 0.0) {
            const double gmax = tevra_sup_norm(Com->g, Com->ncol);
            if (gmax == 0.0) return zero_gradient(Com);
            Com->bbk = auto_step(Parm, Com->x, Com->ncol, gmax);
        } else {
            Com->bbk = Parm->bbk;
        }
        Com->its_in_cycle = Parm->NominalCycle;
        return -1;
    }

    /* Step 2: entry into a phase. */
    if (Com->first == 1) {
        Com->its_in_cycle = Parm->NominalCycle;
        return -1;
    }

    /* Step 3: after a step. */
    Com->its_in_cycle += 1;
    const double alpha = Com->alpha;
    if (!(alpha < 1.0 || Com->its_in_cycle >= Parm->NominalCycle)) return -1;
    if (PrintLevel)
        std::printf("update bb step (alpha: %e it in cycle: %i nominal cycle: %i)\n",
                    alpha, Com->its_in_cycle, Parm->NominalCycle);

    const KVRint nf = Com->nf;
    const double *g = Com->g, *gnew = Com->gnew, *d = Com->d;
    const double gmax = tevra_sup_norm(gnew, nf);
    double sy = 0.0, ss = 0.0;
    for (KVRint k = 0; k < nf; k++) {
        if (d[k] == 0.0) continue;
        sy += (gnew[k] - g[k]) * d[k];
        ss += d[k] * d[k];
    }
    ss *= alpha;

    double t = 0.0; /* the new step; none while t <= 0 */
    bool convex = false;
    if (sy <= 0.0 || ss == 0.0) {
        if (PrintLevel) std::printf("BB step: sy = %e <= 0 or ss = %e\n", sy, ss);
        if (Com->its_in_cycle >= Parm->MaximumCycle) {
            if (PrintLevel)
                std::printf("its_in_cycle = %i >= MaximumCycle = %i\n",
                            Com->its_in_cycle, Parm->MaximumCycle);
            if (gmax == 0.0) return zero_gradient(Com);
            t = auto_step(Parm, Com->xnew, nf, gmax);
            const double grow = Parm->bbexpand * Com->bbk;
            if (grow > t) t = grow;
        }
    } else {
        Com->its_in_cycle = Parm->NominalCycle;
        /* The BB value, raised to lambda0, which then begins no cycle. */
        auto bb_value = [&]() {
            double v = ss / sy;
            if (v >= Parm->lambda0)
                Com->its_in_cycle = 0;
            else
                v = Parm->lambda0;
            convex = true;
            return v;
        };
        const double f = Com->f, fnew = Com->fnew;
        if (Parm->bbSwitchFactor * std::fabs(f) > std::fabs(f - fnew)) {
            /* f hardly changed: its values say nothing about curvature */
            t = bb_value();
            if (PrintLevel) std::printf("use BB formula for step: %e\n", t);
        } else {
            /* Convexity test of the step's values and slopes. */
            const double q = (f - fnew) / alpha;
            const double c1 = 2.0 * (Com->gtd + (q + sy));
            const double c2 = 4.0 * sy + 6.0 * (Com->gtd + q);
            if (c1 > 0.0 && c2 > 0.0 && 2.0 * sy >= c1) {
                t = bb_value();
                if (PrintLevel)
                    std::printf("function passes convexity test, use BB formula for "
                                "step: %e\n", t);
            } else {
                /* the automatic step needs a gradient scale; a zero
                 * gradient means the new point is optimal */
                if (gmax == 0.0) return zero_gradient(Com);
                t = auto_step(Parm, Com->xnew, nf, gmax);
                if (PrintLevel) std::printf("function not convex, use %e\n", t);
            }
        }
    }

    /* Step 4: the new step; a convex one grows at most 500-fold. */
    if (t > 0.0) {
        if (convex && t > 500.0 * Com->bbk) t = 500.0 * Com->bbk;
        Com->bbk = t;
        if (PrintLevel) std::printf("final bbk: %e convex: %i\n", Com->bbk, (int)convex);
    }
    return -1;
}

/* ======================================================================== */
/* Nonmonotone reference value                                              */
/* ======================================================================== */

/* See tevra_internal.h.
 * Input: f (the current value), alpha (the last step), first, the
 * parameters M, L, P, gamma1, gamma2, gamma3.  Output: fr (never below
 * f), the memory fmem/memp/f_max, f_min, fmaxmin, its_since_f_min_update,
 * nunit_steps.
 *   Phase entry: everything restarts at f.
 *   After a step: f enters the memory in place of its oldest value; after
 *     L steps without a new minimum fr becomes the memory's largest value,
 *     or the largest value since the last minimum when the memory's is
 *     relatively far above it; after more than P unit steps, or when fr
 *     lies too far above f, fr falls back to the memory's largest value.
 * Returns fr when its_in_cycle = 0 (a new BB cycle), else f. */
double tevra_update_reference(TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    const int PrintLevel = Parm->PrintLevel;
    const int M = tevra_memory_size(Parm);
    const double f = Com->f;
    double *fmem = Com->fmem;
    if (PrintLevel) std::printf("update reference\n");

    /* Step 1: phase entry. */
    if (Com->first == 1) {
        Com->fr = Com->f_min = Com->fmaxmin = Com->f_max = f;
        fmem[0] = f;
        for (int k = 1; k < M; k++) fmem[k] = -INF;
        Com->memp = 1 % M;
        Com->its_since_f_min_update = 0;
        Com->nunit_steps = 0;
        return f;
    }

    /* Steps 2 and 3: unit steps and the minimum since the entry. */
    if (Com->alpha == 1.0)
        Com->nunit_steps += 1;
    else
        Com->nunit_steps = 0;
    if (f < Com->f_min) {
        Com->f_min = Com->fmaxmin = f;
        Com->its_since_f_min_update = 0;
    } else {
        Com->its_since_f_min_update += 1;
        if (f > Com->fmaxmin) Com->fmaxmin = f;
    }

    /* Step 4: the memory. */
    const double leaving = fmem[Com->memp];
    fmem[Com->memp] = f;
    Com->memp = (Com->memp + 1 < M) ? Com->memp + 1 : 0;
    if (f > Com->f_max) {
        Com->f_max = f;
    } else if (leaving == Com->f_max) {
        double m = fmem[0];
        for (int k = 1; k < M; k++)
            if (fmem[k] > m) m = fmem[k];
        Com->f_max = m;
    }

    /* Steps 5 to 7: the reference value. */
    double fr = Com->fr;
    const double fmax = Com->f_max, fmin = Com->f_min, fmaxmin = Com->fmaxmin;
    if (Com->its_since_f_min_update == Parm->L) {
        Com->its_since_f_min_update = 0;
        fr = fmax;
        if (fmaxmin - fmin > 0.0 && (fmax - fmin) / (fmaxmin - fmin) > Parm->gamma1)
            fr = fmaxmin;
    }
    if (Com->nunit_steps > Parm->P && f < fmax && (fr - f) / (fmax - f) > Parm->gamma2)
        fr = fmax;
    if (fr - f > Parm->gamma3 * std::fabs(f)) fr = fmax;

    /* Step 8. */
    if (PrintLevel)
        std::printf("fr: %e f_max: %e fmaxmin: %e f_min: %e\n", fr, fmax, fmaxmin, fmin);
    if (f > fr) fr = f;
    Com->fr = fr;
    return (Com->its_in_cycle == 0) ? fr : f;
}
