/* ========================================================================== */
/* tevra_lp_end.cpp: the end of the linear-programming path: the solution and */
/* multipliers in the caller's columns, rows and units, the singleton columns */
/* recovered, the objective; a program without kept columns; tevra_errLP.    */
/* ========================================================================== */

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "tevra_lp.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

inline double clamp(double v, double lo, double hi)
{
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

/* ---------------------------------------------------------------------- */
/* Singleton records                                                       */
/* ---------------------------------------------------------------------- */

/* The records of group entry l (l >= 0 one record, ~l the first of a chain
 * through si) all at the bound that puts the group at its singlo (lower)
 * or singhi: s = -a w is smallest with w at hi for a > 0, at lo for a < 0.
 * Slack records (sj < 0) write nothing. */
void records_at_bound(TEVRAcom *Com, KVRint l, int lower)
{
    for (KVRint k = (l >= 0) ? l : ~l; k >= 0; k = (l >= 0) ? -1 : Com->si[k]) {
        const double v = (lower == (Com->sx[k] > 0.0)) ? Com->shi[k] : Com->slo[k];
        if (Com->sj[k] >= 0) Com->userx[Com->sj[k]] = v;
    }
}

/* The records of the group that takes the row's residual: sum_k sx_k w_k =
 * t with v_k = o_k + w_k.  One record takes it all; a group's records move
 * to the bound in t's direction one at a time in list order until one can
 * take the rest, the records after it staying at o_k.  Values are kept in
 * the record's bounds. */
void records_take(TEVRAcom *Com, KVRint l, double t)
{
    int done = FALSE;
    for (KVRint k = (l >= 0) ? l : ~l; k >= 0; k = (l >= 0) ? -1 : Com->si[k]) {
        const double a = Com->sx[k], lo = Com->slo[k], hi = Com->shi[k];
        const double o = tevra_lp_nearest0(lo, hi);
        double v;
        if (done) {
            v = o;
        } else {
            const double target = (t < 0.0) == (a > 0.0) ? lo : hi;
            const double add = (o - target) * a;
            if ((t < 0.0 && t + add >= 0.0) || (t >= 0.0 && t + add <= 0.0) ||
                l >= 0) {
                v = clamp(t / a + o, lo, hi);
                done = TRUE;
            } else {
                v = target;
                t += add;
            }
        }
        if (Com->sj[k] >= 0) Com->userx[Com->sj[k]] = v;
    }
}

/* ---------------------------------------------------------------------- */
/* Multipliers                                                             */
/* ---------------------------------------------------------------------- */

/* The multipliers of holvik's internal rows in the caller's rows and units:
 * lambda_user[rowperm[i]] = RowScale lambda_i / scale_l. */
void user_multipliers(TEVRAcom *Com)
{
    HVcom *I = Com->hvcom;
    const KVRint m = Com->nrow;
    const double ls = 1.0 / Com->scale_l;
    double *lambda = Com->lambda;
    const KVRint *rowperm = I->Prob->rowperm;
    if (rowperm != nullptr) {
        double *w = I->Work->arrayd;
        for (KVRint i = 0; i < m; i++) {
            const KVRint k = rowperm[i];
            w[k] = Com->RowScale[k] * ls * lambda[i];
        }
        kvr_copyx(lambda, w, m);
    } else {
        for (KVRint i = 0; i < m; i++) lambda[i] *= Com->RowScale[i] * ls;
    }
}

/* f = c'x over the caller's columns; a value that is not a number makes
 * the run fail (status 14), and its point is not handed to the caller. */
int objective(TEVRAcom *Com, int status)
{
    Com->f = kvr_dot(Com->userc, Com->userx, Com->ucol);
    if (Com->f != Com->f) {
        Com->lp_solution = FALSE;
        return TEVRA_START_NOT_FINITE;
    }
    return status;
}

/* The value group q of a row's groups g0..g1-1 must take for the row's
 * total T with the groups above q at their singhi and those below at their
 * singlo (the presolve's units). */
double group_rest(const TEVRAcom *Com, KVRint g0, KVRint g1, KVRint q, double T)
{
    double f = 0.0;
    for (KVRint g = g0; g < g1; g++)
        if (g != q) f += (g > q) ? Com->singhi[g] : Com->singlo[g];
    return T - f;
}

} // namespace

/* Multipliers after a failure; see tevra_lp.h.  holvik holds them in its
 * internal rows once its build is done; before that they are the caller's,
 * possibly scaled as the first projection's start (divided back here). */
void tevra_lp_failed_multipliers(TEVRAlp &S)
{
    TEVRAcom *Com = S.Com;
    Com->f = INF;
    HVcom *I = Com->hvcom;
    if (I != nullptr && I->Prob != nullptr && I->Work != nullptr &&
        S.hv->holvik_init_done == TRUE) {
        user_multipliers(Com);
    } else if (S.use_start) {
        for (KVRint i = 0; i < S.m; i++)
            Com->lambda[i] *= Com->RowScale[i] / Com->scale_l;
    }
}

/* End processing; see tevra_lp.h.  Input: the internal point, multipliers
 * and active sets after the last pass; S.err, S.pass, S.epsilon, scale_x
 * and scale_l.  Output: lambda and userx in the caller's terms, E, f,
 * gpit, lp_solution.  Returns 0 (converged), 6 (pass limit) or 14 (f is
 * not a number). */
int tevra_lp_end(TEVRAlp &S, int converged)
{
    TEVRAcom *Com = S.Com;
    Com->E = S.err;
    Com->tevrastat->gpit = S.pass;
    if (S.unbounded_column && converged) {
        /* the rows can be met: the program has no minimum */
        tevra_lp_failed_multipliers(S);
        return HOLVIK_DUAL_UNBOUNDED;
    }
    TEVRAdata *Data = Com->tevradata;
    HVprob *Prob = S.Prob;
    HVwork *W = S.W;
    const KVRint n = S.n, nsing = S.nsing;
    const double xs = 1.0 / (Com->scale_x * S.epsilon);

    /* Multipliers (0 solve a program without costs, whatever the
     * projections that found its point used). */
    if (S.zero_cost) kvr_initx(Com->lambda, 0.0, S.m);
    user_multipliers(Com);

    /* Kept columns: unscaled, shifted, kept inside the caller's bounds. */
    const double *ulo = (Com->loExists) ? Data->lo : nullptr;
    const double *uhi = (Com->hiExists) ? Data->hi : nullptr;
    for (KVRint j = 0; j < n; j++) {
        const KVRint i = (Prob->colperm != nullptr) ? Prob->colperm[j] : j;
        const KVRint k = Com->fixed ? Com->temp_ifree[i] : i;
        double v = Com->ColScale[i] * S.x[j] * xs + Com->offset[i];
        if (ulo != nullptr && v < ulo[k])
            v = ulo[k];
        else if (uhi != nullptr && v > uhi[k])
            v = uhi[k];
        Com->userx[k] = v;
    }

    /* Columns removed as singletons, row by row at each row's first
     * singleton: the groups at the bounds the row's multiplier gives, the
     * free one (an inactive row) taking the row's residual. */
    const KVRint *rs = Prob->row_sing;
    for (KVRint j0 = 1; j0 <= nsing; j0++) {
        const KVRint i = Prob->ineq_row[j0];
        if (rs[i] != j0) continue;
        const KVRint k = (Prob->rowperm != nullptr) ? Prob->rowperm[i] : i;
        /* the row's m-th singleton is the caller row's m-th group */
        const KVRint *entry = Com->singperm + Com->row_sing[k];
        const KVRint q0 = rs[i], code = W->ir[i];
        if (code <= S.K) {
            const KVRint slo = W->slo[i];
            for (KVRint q = q0; q < rs[i + 1]; q++)
                records_at_bound(Com, entry[q - q0], slo != 0 && q <= slo);
            continue;
        }
        const KVRint qf = code - S.K;
        double t = S.b[i];
        for (KVRint q = q0; q < rs[i + 1]; q++) {
            if (q == qf) continue;
            records_at_bound(Com, entry[q - q0], q < qf);
            t += (q < qf) ? S.sl[q] : S.su[q];
        }
        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
            t -= W->ATx[p] * S.x[W->ATi[p]];
        records_take(Com, entry[qf - q0], t * xs);
    }

    Com->lp_solution = TRUE;
    return objective(Com, converged ? TEVRA_OK : TEVRA_GP_MAXIT);
}

/* A linear program without kept columns; see tevra_lp.h.  Each row i
 * needs sum over its groups s_g = -bl_i (the presolve's units, neither
 * epsilon nor scale_x nor scale_l applied): the groups of largest singc
 * take their singhi, those of smallest their singlo, and the one in
 * between (whose singc is the row's multiplier) the rest.  A row without
 * groups needs bl_i = 0 (an equality) or bl_i <= 0 <= bu_i.  Whether every
 * row can be met is settled first: a program without solution is
 * infeasible (2) before it is unbounded (112). */
int tevra_lp_no_columns(TEVRAcom *Com)
{
    const KVRint m = Com->Aexists ? Com->nrow : 0;
    const double tol = Com->grad_tol;
    const int sing = Com->nsing > 0;
    int unbounded = Com->lp_unbounded;
    Com->E = 0.0;

    /* Rows that cannot be met, and rows whose singletons exchange without
     * bound (a group unbounded above costs more than one unbounded
     * below). */
    for (KVRint i = 0; i < m; i++) {
        const KVRint g0 = sing ? Com->row_sing[i] : 0;
        const KVRint g1 = sing ? Com->row_sing[i + 1] : 0;
        if (g1 == g0) {
            /* the row is a constant: met or not */
            const double bl = Com->bl[i], bu = sing ? bl : Com->bu[i];
            double scale = 1.0;
            for (double side : {Com->user_bl[i], Com->user_bu[i]})
                if (tevra_finite(side))
                    scale = std::fmax(scale, std::fabs(Com->RowScale[i] * side));
            if (!(bl <= tol * scale && -bu <= tol * scale)) return TEVRA_INFEASIBLE;
            continue;
        }
        double slo = 0.0, shi = 0.0, cmax = -INF, cmin = INF;
        for (KVRint g = g0; g < g1; g++) {
            slo += Com->singlo[g];
            shi += Com->singhi[g];
            if (Com->singhi[g] == INF && Com->singc[g] > cmax) cmax = Com->singc[g];
            if (Com->singlo[g] == -INF && Com->singc[g] < cmin) cmin = Com->singc[g];
        }
        const double T = -Com->bl[i], slack = tol * (1.0 + std::fabs(T));
        if (!(T >= slo - slack && T <= shi + slack)) return TEVRA_INFEASIBLE;
        if (cmax > cmin) unbounded = TRUE;
    }
    if (unbounded) return HOLVIK_DUAL_UNBOUNDED;

    /* Each row's groups, from the largest singc down. */
    for (KVRint i = 0; i < m; i++) {
        Com->lambda[i] = 0.0;
        const KVRint g0 = sing ? Com->row_sing[i] : 0;
        const KVRint g1 = sing ? Com->row_sing[i + 1] : 0;
        if (g1 == g0) continue;
        /* The group that takes the rest (groups in ascending singc).  With
         * the groups above q at their singhi and those below at their
         * singlo, group q's rest exceeds its singhi by T minus the singlo
         * below q and the singhi from q on, which does not fall as q
         * rises: bisection finds the last group whose rest stays within
         * its singhi, and from there down the first group whose rest fits
         * its range takes it, as a search from the top would.  Each rest
         * is a pass over the row's groups, so that a row of many groups
         * costs a few dozen passes, not one per group. */
        const double T = -Com->bl[i], slack = tol * (1.0 + std::fabs(T));
        auto under_hi = [&](KVRint q) {
            return group_rest(Com, g0, g1, q, T) <= Com->singhi[q] + slack;
        };
        KVRint top = g1 - 1;
        if (!under_hi(top)) {
            KVRint a = g0, b = top; /* under_hi(a) when it holds at all */
            while (b - a > 1) {
                const KVRint mid = a + (b - a) / 2;
                if (under_hi(mid))
                    a = mid;
                else
                    b = mid;
            }
            top = a;
        }
        KVRint qf = g0;
        double sq = 0.0;
        for (KVRint q = top; q >= g0; q--) {
            const double s = group_rest(Com, g0, g1, q, T);
            if ((s >= Com->singlo[q] - slack && s <= Com->singhi[q] + slack) || q == g0) {
                qf = q;
                sq = clamp(s, Com->singlo[q], Com->singhi[q]);
                break;
            }
        }
        for (KVRint g = g0; g < g1; g++)
            if (g != qf) records_at_bound(Com, Com->singperm[g], g < qf);
        records_take(Com, Com->singperm[qf], -sq);
        Com->lambda[i] = Com->RowScale[i] * Com->singc[qf];
    }
    Com->lp_solution = TRUE;
    return objective(Com, TEVRA_OK);
}

/* ======================================================================== */
/* Error report                                                             */
/* ======================================================================== */

/* Print the primal and dual errors of the linear-programming path's point
 * (x, lambda of the working record, in the path's scaled units and holvik's
 * internal order) for the current epsilon: with PrintLevel >= 2 the totals,
 * with PrintLevel >= 3 one line per column and row as well.  Needs the kept
 * projection state (hvcom); prints nothing without it.  No result; the
 * kept state's arrayd (2 nrow) is its scratch. */
void tevra_errLP(double epsilon, TEVRAcom *Com)
{
    const int PrintLevel = Com->tevraparm->PrintLevel;
    HVcom *I = Com->hvcom;
    if (PrintLevel < 2 || I == nullptr || I->Prob == nullptr || I->Work == nullptr)
        return;
    HVprob *Prob = I->Prob;
    HVwork *W = I->Work;
    const HVdata *hv = Com->tevradata->hvdata;
    const KVRint n = Com->ncol, m = Com->nrow, ni = hv->ni, nsing = hv->nsing;
    const double *x = Com->x, *lambda = Com->lambda;
    const KVRint *Ap = Prob->Ap, *Ai = Prob->Ai;
    const double *Ax = Prob->Ax;
    double *y = W->arrayd, *absAx = y + m;
    kvr_initx(y, 0.0, m);
    kvr_initx(absAx, 0.0, m);

    /* 1. Primal bound errors. */
    std::printf("Primal Bound Errors:\n");
    double Emax = 0.0, Xmax = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const double lo = Com->loExists ? Prob->lo[j] : -INF;
        const double hi = Com->hiExists ? Prob->hi[j] : INF;
        const double t = clamp(x[j], lo, hi);
        const double e = std::fabs(x[j] - t);
        if (e > Emax) Emax = e;
        if (std::fabs(t) > Xmax) Xmax = std::fabs(t);
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            y[Ai[p]] += Ax[p] * t;
            absAx[Ai[p]] += std::fabs(Ax[p] * t);
        }
        if (PrintLevel >= 3)
            std::printf("%ld %e %e %e %e\n", (long)j, e / epsilon, lo / epsilon,
                        x[j] / epsilon, hi / epsilon);
    }
    std::printf("Total: %e relative: %e Xmax: %e\n\n", Emax / epsilon,
                (Xmax != 0.0) ? Emax / Xmax : 0.0, Xmax / epsilon);

    /* 2. Primal equation errors and the multipliers' errors. */
    std::printf("Primal Equation Errors:\n");
    double Eprimal = 0.0, Elambda = 0.0;
    KVRint kineq = 0;
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = W->ir[i];
        double e = 0.0, d = 0.0;
        const double b = Prob->b[i];
        if (code == 0) {
            e = std::fabs(b - y[i]);
            if (PrintLevel >= 3)
                std::printf("%ld %e %e %e %e\n", (long)i, e / epsilon, b / epsilon,
                            y[i] / epsilon, b / epsilon);
        } else if (ni > 0) {
            const KVRint k = ++kineq;
            const double bl = Prob->bl[k], bu = Prob->bu[k];
            if (y[i] <= bl)
                e = bl - y[i];
            else if (y[i] >= bu)
                e = y[i] - bu;
            if (lambda[i] > 0.0)
                d = std::fmin(lambda[i], std::fabs(bl - y[i]) / epsilon);
            else if (lambda[i] < 0.0)
                d = std::fmin(-lambda[i], std::fabs(bu - y[i]) / epsilon);
            if (PrintLevel >= 3) {
                std::printf("p: %ld %e %e %e %e\n", (long)i, e / epsilon, bl / epsilon,
                            y[i] / epsilon, bu / epsilon);
                std::printf("d: %ld %e %e %e %e\n", (long)i, d, bl / epsilon,
                            lambda[i], bu / epsilon);
            }
        } else if (nsing > 0) {
            const KVRint *rs = Prob->row_sing;
            if (code <= nsing) {
                const KVRint slo = W->slo[i];
                double t = b - y[i];
                for (KVRint q = rs[i]; q < rs[i + 1]; q++)
                    t += (slo != 0 && q <= slo) ? Prob->singlo[q] : Prob->singhi[q];
                e = std::fabs(t);
                if (PrintLevel >= 3)
                    std::printf("%ld %e %e %e\n", (long)i, e / epsilon, b / epsilon,
                                y[i] / epsilon);
            } else {
                const KVRint q0 = code - nsing;
                double w = b - y[i];
                for (KVRint q = rs[i]; q < rs[i + 1]; q++) {
                    if (q < q0)
                        w += Prob->singlo[q];
                    else if (q > q0)
                        w += Prob->singhi[q];
                }
                w = -w;
                const double lo = Prob->singlo[q0], hi = Prob->singhi[q0];
                if (lo - w > 0.0) e = lo - w;
                if (w - hi > 0.0 && w - hi > e) e = w - hi;
                d = std::fabs(lambda[i] - Prob->singc[q0]);
                if (PrintLevel >= 3) {
                    std::printf("psing: %ld %e %e %e %e\n", (long)i, e / epsilon,
                                lo / epsilon, w / epsilon, hi / epsilon);
                    std::printf("dsing: %ld %e %e %e\n", (long)i, d, lambda[i],
                                Prob->singc[q0]);
                }
            }
        }
        if (e > Eprimal) Eprimal = e;
        if (d > Elambda) Elambda = d;
    }
    const double A = kvr_sup_normx(absAx, m);
    std::printf("Primal Total: %e Relative: %e absAx: %e\n", Eprimal / epsilon,
                (A != 0.0) ? Eprimal / A : 0.0, A / epsilon);
    std::printf("Lambda Total: %e Relative: %e\n\n", Elambda,
                (A != 0.0) ? Elambda * epsilon / A : 0.0);

    /* 3. Dual equation errors. */
    std::printf("Dual Equation Errors:\n");
    double emax = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const double lo = Com->loExists ? Prob->lo[j] : -INF;
        const double hi = Com->hiExists ? Prob->hi[j] : INF;
        double t = Com->c[j];
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) t -= Ax[p] * lambda[Ai[p]];
        double e = 0.0;
        if (t > 0.0)
            e = std::fmin(t, std::fabs(lo - x[j]) / epsilon);
        else if (t < 0.0)
            e = std::fmin(-t, std::fabs(hi - x[j]) / epsilon);
        if (e > emax) emax = e;
        if (PrintLevel >= 3)
            std::printf("%ld %e %e %e %e\n", (long)j, e, lo / epsilon, x[j] / epsilon,
                        hi / epsilon);
    }
    const double lmax = kvr_sup_normx(lambda, m);
    std::printf("Total: %e Relative: %e lmax: %e\n\n", emax,
                (lmax != 0.0) ? emax / lmax : 0.0, lmax);
}
