/* ========================================================================== */
/* tevra_lp_check.cpp: certificates that a linear program has no solution:  */
/* multipliers that no point of the polyhedron can meet (infeasible), and a  */
/* ray of the polyhedron along which the cost falls (unbounded).             */
/* ========================================================================== */
/*
 * The proximal-point iteration does not converge on such programs: for an
 * empty polyhedron the projections' multipliers grow without bound in the
 * direction of a Farkas certificate while the row error stays; for an
 * unbounded program the steps grow without bound in the direction of a
 * ray while the column error stays.  The path tests the certificate that
 * its iterates suggest after every projection that misses the tolerance
 * and stops as soon as one holds.  Both tests are on the internal scaled
 * problem (positive scaling keeps a certificate one); each must hold with a
 * relative margin, so that rounding never turns a solvable program into a
 * failed one.
 *
 * Rows in the internal problem: A_i x = t_i with t_i in T_i, where T_i is
 * {b_i} for an equality row, [bl_k, bu_k] for inequality k, and
 * b_i + sum over its singletons of [singlo, singhi] for a row with
 * singletons (whose objective gains -singc s).
 */

#include <cmath>
#include <limits>

#include "tevra_lp.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* Margins: a certificate's gap against the size of its terms, and the
 * share of a ray's length that rounding may leave in its constraints. */
const double GAP_MARGIN = 1e-7;
const double RAY_MARGIN = 1e-9;

/* The strict inequality k of a row whose code ir is not 0 (with strict
 * inequalities): -k or +k at a side, K + k inactive. */
KVRint ineq_of(const TEVRAlp &S, KVRint code)
{
    return (code > S.K) ? code - S.K : (code < 0 ? -code : code);
}

/* The side range T_i of row i. */
void row_range(const TEVRAlp &S, KVRint i, double *tl, double *tu)
{
    const KVRint code = S.W->ir[i];
    const double b = S.b[i];
    *tl = *tu = b;
    if (S.ni > 0) {
        if (code == 0) return;
        const KVRint k = ineq_of(S, code);
        *tl = S.sl[k];
        *tu = S.su[k];
    } else if (S.nsing > 0) {
        const KVRint *rs = S.Prob->row_sing;
        for (KVRint q = rs[i]; q < rs[i + 1]; q++) {
            *tl += S.sl[q];
            *tu += S.su[q];
        }
    }
}

} // namespace

/* TRUE when the multipliers mu (lambda, with the proximal centre) prove the
 * polyhedron empty: with g = A' mu, every point x of the box has
 * mu' A x <= sum_j max (g_j lo_j, g_j hi_j) < sum_i min over T_i of mu_i t_i,
 * while every point of the polyhedron has mu' A x = mu' t. */
int tevra_lp_infeasible(const TEVRAlp &S)
{
    const HVprob *Prob = S.Prob;
    const HVwork *W = S.W;
    const KVRint *Ap = Prob->Ap, *Ai = Prob->Ai;
    const double *Ax = Prob->Ax;
    const double *shift = W->shiftl_is_zero ? nullptr : W->shift_l;
    auto mu = [&](KVRint i) {
        return S.lambda[i] + ((shift != nullptr) ? shift[i] : 0.0);
    };
    double mumax = 0.0;
    for (KVRint i = 0; i < S.m; i++) mumax = std::fmax(mumax, std::fabs(mu(i)));
    double lhs = 0.0, scale = 0.0;
    for (KVRint j = 0; j < S.n; j++) {
        double g = 0.0, amax = 0.0;
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            g += Ax[p] * mu(Ai[p]);
            amax = std::fmax(amax, std::fabs(Ax[p]));
        }
        /* a column that mu leaves (nearly) untouched against its largest
         * multiplier does not count: the certificate's limit has g_j = 0 */
        if (!(std::fabs(g) > RAY_MARGIN * mumax * amax)) continue;
        const double bound = (g > 0.0) ? ((S.hi != nullptr) ? S.hi[j] : INF)
                                       : ((S.lo != nullptr) ? S.lo[j] : -INF);
        const double h = g * bound;
        if (!tevra_finite(h)) return FALSE;
        lhs += h;
        scale += std::fabs(h);
    }
    double rhs = 0.0;
    for (KVRint i = 0; i < S.m; i++) {
        const double u = mu(i);
        /* a row that mu leaves (nearly) out does not count either */
        if (!(std::fabs(u) > RAY_MARGIN * mumax)) continue;
        double tl, tu;
        row_range(S, i, &tl, &tu);
        const double t = u * ((u > 0.0) ? tl : tu);
        if (!tevra_finite(t)) return FALSE;
        rhs += t;
        scale += std::fabs(t);
    }
    return rhs - lhs > GAP_MARGIN * scale && scale > 0.0;
}

/* TRUE when r (the last step, or x itself after the first projection)
 * points along a ray of the polyhedron on which the cost falls: r keeps
 * every finite bound, A r keeps every finite side (a row with singletons
 * passes A_i r to its cheapest singleton that is unbounded that way), and
 * c'r - sum singc r_s < 0.  Scratch: the kept state's arrayd (m). */
int tevra_lp_unbounded(const TEVRAlp &S, const double *r)
{
    const HVprob *Prob = S.Prob;
    const HVwork *W = S.W;
    const KVRint *Ap = Prob->Ap, *Ai = Prob->Ai;
    const double *Ax = Prob->Ax;
    double *q = W->arrayd, *qs = q + S.m;
    kvr_initx(q, 0.0, S.m);
    kvr_initx(qs, 0.0, S.m);
    double rmax = 0.0, viol = 0.0, cost = 0.0, cscale = 0.0;
    for (KVRint j = 0; j < S.n; j++) {
        const double v = r[j];
        if (v != v) return FALSE;
        rmax = std::fmax(rmax, std::fabs(v));
        if (v < 0.0 && S.lo != nullptr && tevra_finite(S.lo[j])) viol = std::fmax(viol, -v);
        if (v > 0.0 && S.hi != nullptr && tevra_finite(S.hi[j])) viol = std::fmax(viol, v);
        cost += S.c[j] * v;
        cscale += std::fabs(S.c[j] * v);
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            q[Ai[p]] += Ax[p] * v;
            qs[Ai[p]] += std::fabs(Ax[p] * v);
        }
    }
    if (!(rmax > 0.0)) return FALSE;
    double vrow = 0.0;
    for (KVRint i = 0; i < S.m; i++) {
        const double t = q[i];
        if (t == 0.0) continue;
        const KVRint code = W->ir[i];
        double e = 0.0;
        if (S.nsing > 0) {
            /* the cheapest singleton of the row that can take t */
            const KVRint *rs = Prob->row_sing;
            double best = 0.0;
            int found = FALSE;
            for (KVRint k = rs[i]; k < rs[i + 1]; k++) {
                const double sc = S.singc[k];
                if (t > 0.0 && S.su[k] == INF && (!found || sc > best)) {
                    best = sc;
                    found = TRUE;
                } else if (t < 0.0 && S.sl[k] == -INF && (!found || sc < best)) {
                    best = sc;
                    found = TRUE;
                }
            }
            if (found) {
                cost -= best * t;
                cscale += std::fabs(best * t);
            } else {
                e = std::fabs(t);
            }
        } else if (S.ni > 0 && code != 0) {
            const KVRint k = ineq_of(S, code);
            if (t < 0.0 && tevra_finite(S.sl[k])) e = -t;
            if (t > 0.0 && tevra_finite(S.su[k])) e = t;
        } else {
            e = std::fabs(t);
        }
        vrow = std::fmax(vrow, e / std::fmax(qs[i], rmax));
    }
    return viol <= RAY_MARGIN * rmax && vrow <= RAY_MARGIN &&
           cost < -GAP_MARGIN * cscale && cscale > 0.0;
}
