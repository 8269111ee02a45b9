/* ========================================================================== */
/* tevra_lp.h: the state of the linear-programming path and the sections     */
/* its sources share (tevra_lp.cpp, tevra_lp_dual.cpp, tevra_lp_end.cpp,      */
/* tevra_lp_check.cpp; tevra_lp_presolve.cpp uses its two value routines).    */
/* ========================================================================== */
/*
 * The path solves min c'x subject to lo <= x <= hi and bl <= A x <= bu by the
 * proximal-point iteration x_{k+1} = P (x_k - c / epsilon_k), every
 * projection P handed to holvik in its linear-programming mode.  The first
 * projection builds holvik's internal problem and keeps it; every later one
 * is a hot start on that state, whose data the path rewrites in between so
 * that the projection delivers the step dx from the current point.
 *
 * Units.  After the presolve the rows are scaled by RowScale, the columns by
 * ColScale and shifted by offset.  The path further multiplies the primal
 * data (x, sides, bounds, singleton bounds) by scale_x * epsilon and the
 * costs and multipliers by scale_l; all three change by powers of two only
 * (epsilon by EpsilonGrow / EpsilonDecay).  The caller's values are
 *     x_user = ColScale x / (scale_x epsilon) + offset,
 *     lambda_user = RowScale lambda / scale_l.
 *
 * Order.  Once the first projection has run, x, c, lambda, the bounds and
 * sides are the internal problem's: columns in holvik's colperm order and
 * rows in its rowperm order (with CHOLMOD; without it the caller's order).
 *
 * Singletons.  In holvik's terms a row reads A_i x - sum_k s_k = b_i with
 * s_k in [singlo_k, singhi_k] and the objective gains -singc_k s_k; a
 * positive (total) multiplier above singc_k holds s_k at singlo_k.
 */
#ifndef TEVRA_LP_H
#define TEVRA_LP_H

#include <cmath>

#include "tevra_internal.h"
#include "holvik_internal.h"

/* The path's own state; the problem data live in the working record and in
 * holvik's kept state. */
struct TEVRAlp {
    TEVRAcom *Com;
    HVdata *hv;
    HVparm *hvparm;
    TEVRAparm *Parm;
    KVRint n, m;          /* working columns and rows                       */
    KVRint ni, nsing;     /* holvik's strict inequalities / singleton groups */
    KVRint K;             /* ni + nsing                                     */
    KVRint ntot;          /* n + K + 1                                      */
    int factor;           /* holvik factors (HVparm cholmod)                */
    int dual_step;        /* the dual step may run (TRUE in every run but
                             the tests that compare against its absence)    */
    int unbounded_column; /* an empty column lowers the cost without
                             bound: a run that finds the rest feasible
                             ends with 112                                 */
    int zero_cost;        /* no kept column and no singleton has a cost:
                             every feasible point is a solution, and
                             lambda = 0 the multipliers                     */
    int use_start;        /* the caller's multipliers, brought to the scaled
                             rows and units, start the first projection     */

    /* epsilon control */
    double epsilon, epsilon_decay, epsilon_grow;
    double cerr_decay, cerr_old;   /* iterative projections only            */
    int pass;                      /* passes done                          */
    double err, cerr, berr;        /* errors of the last measurement       */
    double xmax, lmax;             /* scales of that measurement           */
    double berr_best;              /* least row error of a pass so far     */
    int nslow;                     /* passes since it last fell            */

    /* after the first projection: holvik's kept state and the arrays of the
     * internal problem the path works on (internal order, scaled) */
    HVcom *I;
    HVprob *Prob;
    HVwork *W;
    double *x;            /* current point (n)                              */
    double *c;            /* cost (n)                                       */
    double *dx;           /* step delivered by the last projection (n)      */
    double *lambda;       /* multipliers (m)                                */
    double *lo, *hi;      /* bounds, none when not in use                   */
    double *b;            /* right side of each row (m)                     */
    double *sl, *su;      /* sides of element k at 1..K: the inequality
                             sides, or the singleton bounds                 */
    double *singc;        /* singleton costs at 1..nsing, or none           */
};

/* One dual step between two projections (tevra_lp_dual.cpp): the Newton
 * direction on the kept factor for the primal data scaled by inc, the exact
 * breakpoint search along it, the changed active sets recorded as pending
 * changes of the factor, and the rescaling of the dual data by scale_l_inc.
 * Input: the state after a projection (and x + dx folded in), the pending
 * counts ncoladd and nrowdel in the working record.  Output: lambda, the
 * active sets and lists, x, b, bounds, sides, c, singc rescaled.  Returns the
 * step st taken along the direction. */
double tevra_lp_dual_step(TEVRAlp &S, double inc, double scale_l_inc);

/* The data rescaled without a dual step: the dual data (c, lambda, singc)
 * by scale_l_inc, the primal data (x, b, bounds, sides) by inc scale_l_inc
 * (tevra_lp_dual.cpp). */
void tevra_lp_rescale(TEVRAlp &S, double inc, double scale_l_inc);

/* The projection solver's working data for the next projection, shifted
 * to the point x + dx that the multipliers give (tevra_lp.cpp): dx, the
 * working b, c, lo, hi, D and the row scale; *cerr the largest dual
 * infeasibility of a column, *berr the largest row violation, in scaled
 * units. */
void tevra_lp_rebuild(TEVRAlp &S, double *cerr, double *berr);

/* End processing (tevra_lp_end.cpp): the caller's multipliers, the kept
 * columns unscaled, unpermuted and clamped into userx, the singleton columns
 * recovered, the objective f and the result: 0 when converged, 6 when the
 * pass limit ended the loop, 14 when f is not a number.  userx then holds
 * every caller column.  With an unbounded empty column a converged run
 * returns 112 (the program is feasible and unbounded) and leaves userx
 * unused. */
int tevra_lp_end(TEVRAlp &S, int converged);

/* A linear program whose columns the presolve removed all (at most one
 * entry each): every row is a problem of its singleton groups alone, solved
 * exactly here (tevra_lp_end.cpp).  Returns 0, 2 (a row cannot be met), 112
 * (every row can be met, and a row's singletons or an empty column lower
 * the cost without bound) or 14 (f is not a number). */
int tevra_lp_no_columns(TEVRAcom *Com);

/* Multipliers on a failed run: brought to the caller's order and units
 * when holvik holds them in its internal order, the scaled starting guess
 * divided back otherwise (tevra_lp_end.cpp). */
void tevra_lp_failed_multipliers(TEVRAlp &S);

/* Certificates of a program without solution (tevra_lp_check.cpp), on the
 * internal problem after a projection: TRUE when the multipliers prove
 * the polyhedron empty; TRUE when r (n) is a ray of the polyhedron along
 * which the cost falls (arrayd is scratch). */
int tevra_lp_infeasible(const TEVRAlp &S);
int tevra_lp_unbounded(const TEVRAlp &S, const double *r);

/* Print the primal and dual errors of the path's point for the current
 * epsilon (diagnostic; nothing calls it): totals with PrintLevel >= 2,
 * one line per column and row with PrintLevel >= 3 (tevra_lp_end.cpp). */
void tevra_errLP(double epsilon, TEVRAcom *Com);

/* t plus the side of row i of the factor as its active set stands: its
 * inequality's side (ir -k lower, +k upper), or its singletons up to the
 * row's slo at their singlo and the others at their singhi; t itself for
 * an equality row (ir 0).  Used on the internal problem after the first
 * projection. */
inline double tevra_lp_active_side(const TEVRAlp &S, KVRint i, double t)
{
    const KVRint code = S.W->ir[i];
    if (code == 0) return t;
    if (S.ni > 0) return t + ((code > 0) ? S.su[code] : S.sl[-code]);
    const KVRint *rs = S.Prob->row_sing;
    const KVRint slo = S.W->slo[i];
    for (KVRint q = rs[i]; q < rs[i + 1]; q++)
        t += (slo != 0 && q <= slo) ? S.sl[q] : S.su[q];
    return t;
}

/* The point of [lo, hi] nearest 0 (lo when positive, hi when negative, else
 * 0): the offset of a column or of a singleton record. */
inline double tevra_lp_nearest0(double lo, double hi)
{
    if (lo > 0.0) return lo;
    if (hi < 0.0) return hi;
    return 0.0;
}

/* 2^-e with v = f 2^e, f in [0.5, 1): the power of two that brings v into
 * [0.5, 1); 1 for 0 and for a value that is not a positive finite number.
 * The scales of the primal and dual data. */
inline double tevra_lp_pow2(double v)
{
    if (!(v > 0.0) || !tevra_finite(v)) return 1.0;
    int e = 0;
    (void)std::frexp(v, &e);
    return std::ldexp(1.0, -e);
}

#endif /* TEVRA_LP_H */
