/* The pieces of the conjugate-gradient phase on a face of a real run (the
 * projection solver's kept state after the start projection, compressed):
 * the wrap-up's factor changes against a dense L D L' of A_F A_F' + shift I
 * formed from the caller's matrix, and its edits of the working problem
 * against the reduced problem in the caller's terms; the restoration
 * against the active rows and a fresh evaluation; the expansions against a
 * brute-force walk of their trial points; the phase itself on a face with
 * a known null-space basis against zembrol on the reduced problem. */
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "tevra_face_util.h"
#include "tevra_phase_util.h"
#include "cg_run.hpp"

using namespace facetest;
using zembrol_internal::CG_ACCEPTED;
using zembrol_internal::CG_AT_MAXSTEP;
using zembrol_internal::cg_init_record;
using zembrol_internal::cg_link_record;
using projtest::random_poly;

namespace {

/* L D L' of the kept simplicial factor, m x m by columns. */
std::vector<double> factor_product(const cholmod_factor *L)
{
    const KVRint m = (KVRint)L->n;
    std::vector<double> M((size_t)m * m, 0.0);
    const int *Lp = (const int *)L->p, *Li = (const int *)L->i, *Lnz = (const int *)L->nz;
    const double *Lx = (const double *)L->x;
    for (KVRint k = 0; k < m; k++) {
        const double d = Lx[Lp[k]];
        std::vector<std::pair<KVRint, double>> col = {{k, 1.0}};
        for (int q = Lp[k] + 1; q < Lp[k] + Lnz[k]; q++) col.push_back({Li[q], Lx[q]});
        for (auto &a : col)
            for (auto &b : col) M[(size_t)b.first * m + a.first] += d * a.second * b.second;
    }
    return M;
}

/* The largest difference between the kept factor's L D L' and
 * A_F A_F' + Totsigma I over the active rows (ir 0), formed from the
 * caller's matrix over the free variables, relative to the largest entry;
 * an inactive row must be uncoupled. */
double factor_error(Kept &K)
{
    const HVwork *W = K.W();
    const KVRint m = K.m, nf = K.Com.nf;
    EXPECT_FALSE(W->L->is_super);
    EXPECT_FALSE(W->L->is_ll);
    const std::vector<double> M = factor_product(W->L);
    double err = 0.0, scale = 0.0;
    for (KVRint i1 = 0; i1 < m; i1++)
        for (KVRint i2 = 0; i2 < m; i2++) {
            const bool act = W->ir[i1] == 0 && W->ir[i2] == 0;
            const double v = M[(size_t)i2 * m + i1];
            if (!act) {
                if (i1 != i2 && v != 0.0) ADD_FAILURE() << "inactive row coupled: " << v;
                continue;
            }
            double r = (i1 == i2) ? W->Totsigma : 0.0;
            for (KVRint k = 0; k < nf; k++) r += user_a(K, i1, k) * user_a(K, i2, k);
            scale = std::max(scale, std::fabs(r));
            const double d = std::fabs(v - r);
            if (!(d <= err)) err = d; /* a NaN entry fails the check */
        }
    return err / (scale > 0.0 ? scale : 1.0);
}

/* A minimizer's record as the phase leaves it for its wrap-up. */
CGcom wrapup_record(TEVRAcom &C)
{
    CGcom cg;
    std::memset(&cg, 0, sizeof cg);
    cg.f = C.f;
    cg.QuadCost = C.QP;
    return cg;
}

/* The boundary stop of a step: a bound (lower when lower) of free variable
 * j blocks at step s, or inequality k at its side. */
int bound_stop(TEVRAcom &C, KVRint j, bool lower, double s)
{
    C.maxstep = C.maxbndstep = s;
    C.maxconstep = 2 * s + 1;
    C.maxbndindex = lower ? -(j + 1) : j + 1;
    C.maxconindex = 0;
    CGcom cg = wrapup_record(C);
    return tevra_cg_wrapup(TEVRA_CG, &C, &cg);
}
int row_stop(TEVRAcom &C, KVRint k, bool lower, double s)
{
    C.maxstep = C.maxconstep = s;
    C.maxbndstep = s; /* a tie goes to the row */
    C.maxbndindex = 1;
    C.maxconindex = lower ? -k : k;
    CGcom cg = wrapup_record(C);
    return tevra_cg_wrapup(TEVRA_CG, &C, &cg);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Wrap-up                                                            */
/* ------------------------------------------------------------------ */

/* Variables reaching a bound (with and without active entries) and
 * inequalities reached at either side (the last one of the list too) make
 * the face one constraint smaller each time: after every change the kept
 * factor is that of A_F A_F' + shift I over the new face, the problem
 * matches the reduced problem of the caller's terms, the run's
 * factorization count stays, and the switching factor decays. */
TEST(TevraCGWrapup, FactorChangesMatchTheFace)
{
    int rows_added = 0, cols_deleted = 0, empty_cols = 0;
    for (unsigned seed : {2u, 5u, 9u, 13u}) {
        SCOPED_TRACE(seed);
        Kept K(random_poly(12, 24, 0.2, 1, seed, 0.4), seed);
        TEVRAcom &C = K.Com;
        ASSERT_EQ(tevra_compress_prob(0, &C), -3);
        expect_consistent(K, "compressed");
        ASSERT_LT(factor_error(K), 1e-12);
        const int nchols = K.W()->nchols;
        C.switchfactor = 0.5;
        C.testtol = 1.0;
        K.h.parm()->switchdecay = 0.9;
        K.h.parm()->switchlower = 0.3;
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE(round);
            const KVRint nf = C.nf, ni = K.Prob()->ni, nc = C.nc, nr = C.nr;
            const double sf = C.switchfactor, tt = C.testtol;
            int status;
            if (round % 2 == 0 || ni == 0) {
                /* a column with active entries, in round 4 one without,
                 * at a finite bound */
                KVRint j = -1;
                for (KVRint k = 0; k < nf && j < 0; k++) {
                    const bool entries = K.Prob()->Anz[k] > 0;
                    const bool finite = (C.loExists && std::isfinite(C.lo[k])) ||
                                        (C.hiExists && std::isfinite(C.hi[k]));
                    if (entries == (round != 4) && finite) j = k;
                }
                if (j < 0) continue;
                const bool lower = C.loExists && std::isfinite(C.lo[j]);
                const KVRint user = C.ifree[j];
                const double v = lower ? C.lo[j] : C.hi[j];
                empty_cols += K.Prob()->Anz[j] == 0;
                status = bound_stop(C, j, lower, 0.25);
                cols_deleted++;
                EXPECT_EQ(C.nf, nf - 1);
                EXPECT_EQ(C.nc, nc + 1);
                EXPECT_EQ(C.bound_cols[nc], lower ? ~user : user);
                EXPECT_EQ(C.userx[user], v);
            } else {
                /* the middle inequality, then the last one, at alternate
                 * sides where they are finite */
                const KVRint k = (round == 3) ? ni : (ni + 1) / 2;
                const KVRint row = K.Prob()->ineq_row[k];
                const bool lower = std::isfinite(C.bl[k]) && (round != 3 || !std::isfinite(C.bu[k]));
                status = row_stop(C, k, lower, 0.25);
                rows_added++;
                EXPECT_EQ(K.Prob()->ni, ni - 1);
                EXPECT_EQ(C.nr, nr + 1);
                EXPECT_EQ(C.bound_rows[nr], lower ? ~row : row + 1);
            }
            EXPECT_EQ(status, TEVRA_ACTIVE_GP);
            expect_consistent(K, "after a change");
            EXPECT_LT(factor_error(K), 1e-11);
            EXPECT_EQ(K.W()->nchols, nchols);
            EXPECT_EQ(K.W()->fac, 1);
            /* decay 0.5 -> 0.45 -> 0.405 -> 0.3 (the floor), then none */
            const double t = sf * 0.9;
            if (sf > 0.3) {
                EXPECT_DOUBLE_EQ(C.switchfactor, t < 0.3 ? 0.3 : t);
                EXPECT_DOUBLE_EQ(C.testtol, t < 0.3 ? tt * 0.3 / sf : tt * 0.9);
            } else {
                EXPECT_EQ(C.switchfactor, sf);
                EXPECT_EQ(C.testtol, tt);
            }
        }
    }
    EXPECT_GT(rows_added, 4);
    EXPECT_GT(cols_deleted, 6);
    EXPECT_GT(empty_cols, 0);
}

/* The wrap-up's other exits: a status other than -9 only records the
 * statistics (the value without the penalty term); with use_activeGP off
 * a boundary stop stays in the phase; a step blocked at once (maxstep 0)
 * does not decay the switching factor; the tolerance never falls below
 * the run's. */
TEST(TevraCGWrapup, StatusesAndDecay)
{
    Kept K(random_poly(6, 14, 0.4, 0, 3, 2.5), 3);
    TEVRAcom &C = K.Com;
    ASSERT_EQ(tevra_compress_prob(0, &C), -3);
    CGstat *S = K.h.D->Stats->cg;

    C.use_penalty = 1;
    C.f = 7.0;
    C.f_orig = 5.0;
    C.e = 0.125;
    CGcom cg = wrapup_record(C);
    cg.f = 7.0;
    EXPECT_EQ(tevra_cg_wrapup(ZEMBROL_NSLOW, &C, &cg), ZEMBROL_NSLOW);
    EXPECT_EQ(S->status, ZEMBROL_NSLOW);
    EXPECT_EQ(S->f, 7.0);
    EXPECT_EQ(S->err, 0.125);
    EXPECT_EQ(C.f, 5.0);
    C.use_penalty = 0;

    K.h.parm()->use_activeGP = FALSE;
    C.switchfactor = 0.5;
    C.testtol = 1.0;
    C.grad_tol = 0.95;
    KVRint j = 0;
    while (j < C.nf && !(C.loExists && std::isfinite(C.lo[j]))) j++;
    ASSERT_LT(j, C.nf);
    EXPECT_EQ(bound_stop(C, j, true, 0.0), TEVRA_CG);
    EXPECT_EQ(C.switchfactor, 0.5);
    EXPECT_EQ(C.testtol, 1.0);
    while (j < C.nf && !(C.loExists && std::isfinite(C.lo[j]))) j++;
    ASSERT_LT(j, C.nf);
    EXPECT_EQ(bound_stop(C, j, true, 0.5), TEVRA_CG);
    EXPECT_DOUBLE_EQ(C.switchfactor, 0.45);
    EXPECT_EQ(C.testtol, 0.95);
    expect_consistent(K, "after two stops");
}

/* ------------------------------------------------------------------ */
/* The phase on an equality-constrained face with a known null space  */
/* ------------------------------------------------------------------ */

namespace {

/* min 0.5 x'Hx + c'x subject to A x = b, with A = R Q1' for a random
 * orthogonal [Q1 Q2] and a random R, so that Z = Q2 is an orthonormal
 * basis of the null space known without computing it from A. */
struct EqQP {
    KVRint n = 0, m = 0;
    phasetest::Quad F;      /* the objective */
    std::vector<double> Z;  /* n x (n - m) by columns */
    Poly P;                 /* the rows as a polyhedron, no bounds */
    std::vector<double> xs; /* an infeasible start */
    double value(const double *x) const { return F.value(std::vector<double>(x, x + n)); }
    void grad(double *g, const double *x) const
    {
        const std::vector<double> v = F.grad(std::vector<double>(x, x + n));
        std::copy(v.begin(), v.end(), g);
    }
};

EqQP make_eqqp(KVRint n, KVRint m, unsigned seed)
{
    EqQP Q;
    Q.n = n;
    Q.m = m;
    Q.F = phasetest::random_quad(n, seed, 2.0);
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    /* an orthogonal basis by Gram-Schmidt (twice) of random columns */
    std::vector<double> O((size_t)n * n);
    for (auto &v : O) v = U(rng);
    for (KVRint j = 0; j < n; j++) {
        double *q = &O[(size_t)j * n];
        for (int pass = 0; pass < 2; pass++)
            for (KVRint k = 0; k < j; k++) {
                double t = 0.0;
                for (KVRint i = 0; i < n; i++) t += O[(size_t)k * n + i] * q[i];
                for (KVRint i = 0; i < n; i++) q[i] -= t * O[(size_t)k * n + i];
            }
        double t = 0.0;
        for (KVRint i = 0; i < n; i++) t += q[i] * q[i];
        for (KVRint i = 0; i < n; i++) q[i] /= std::sqrt(t);
    }
    Q.Z.assign(O.begin() + (size_t)m * n, O.end());
    Poly &P = Q.P;
    P.m = m;
    P.n = n;
    P.A.assign((size_t)m * n, 0.0);
    for (KVRint i = 0; i < m; i++)
        for (KVRint k = 0; k < m; k++) {
            const double r = U(rng) + (i == k ? 3.0 : 0.0);
            for (KVRint j = 0; j < n; j++) P.A[(size_t)i * n + j] += r * O[(size_t)k * n + j];
        }
    std::vector<double> x0(n);
    for (auto &v : x0) v = U(rng);
    P.bl = P.bu = P.row_values(x0);
    P.lo.assign(n, -INF);
    P.hi.assign(n, INF);
    P.pack();
    Q.xs = x0;
    for (auto &v : Q.xs) v += 0.3 * U(rng);
    return Q;
}

const EqQP *current_qp = nullptr;
void eq_value(double *f, double *x, KVRint) { *f = current_qp->value(x); }
void eq_grad(double *g, double *x, KVRint) { current_qp->grad(g, x); }

/* The objective 0.5 x'Hx + c'x of a handle (H dense by rows): as a QP
 * with the Hessian in compressed columns (kept in Hess), or through the
 * callbacks value and grad as NL (BNC without rows). */
void set_objective(Handle &h, phasetest::DenseHessian &Hess, bool qp,
                   const std::vector<double> &H, const std::vector<double> &c,
                   void (*value)(double *, double *, KVRint),
                   void (*grad)(double *, double *, KVRint), bool rows)
{
    TEVRAdata *D = h.D;
    if (qp) {
        Hess.set(H, (KVRint)c.size());
        Hess.give(D);
        D->c = const_cast<double *>(c.data());
        h.parm()->QP = TRUE;
    } else {
        D->value = value;
        D->grad = grad;
        (rows ? h.parm()->NL : h.parm()->BNC) = TRUE;
    }
    h.parm()->PrintStatus = FALSE;
}

/* A handle holding Q from its infeasible start, without bounds: as a QP
 * (the Hessian and c) or through the callbacks (NL). */
struct EqHandle {
    Handle h;
    std::vector<double> x, lam;
    phasetest::DenseHessian Hess;
    EqHandle(const EqQP &Q, bool qp)
    {
        current_qp = &Q;
        TEVRAdata *D = h.D;
        x = Q.xs;
        phasetest::fill_problem(D, Q.P, x, lam);
        D->lo = D->hi = nullptr;
        set_objective(h, Hess, qp, Q.F.H, Q.F.c, eq_value, eq_grad, true);
    }
};

/* The first projection of the phases, of the current point: from the
 * kept state of the start projection (which may hold no factor yet) to
 * one that holds the factor of the active rows, as a phase finds it. */
bool first_phase_projection(TEVRAcom &C)
{
    std::vector<double> xp(C.nf);
    if (tevra_project2(xp.data(), C.x, &C) != -1) return false;
    const cholmod_factor *L = C.hvcom->Work->L;
    return L != nullptr && L->nzmax > 0;
}

/* The driver's settings of a phase entered directly. */
int enter_phase(TEVRAcom &C, TEVRAdata *D)
{
    CGdata *cg = D->cgdata;
    C.cgparm->grad_tol = C.testtol;
    cg->x = C.x;
    cg->n = C.nf;
    cg->Work = C.cgwork;
    return tevra_zembrol(cg, &C);
}

/* zembrol on the reduced problem in z from the feasible point xp:
 * min 0.5 z'(Z'HZ)z + (Z'(H xp + c))'z; returns xp + Z z. */
std::vector<double> reduced_solution(const EqQP &Q, const std::vector<double> &xp)
{
    const KVRint n = Q.n, r = n - Q.m;
    std::vector<double> Hr((size_t)r * r, 0.0), cr(r, 0.0), g(n), z(r, 0.0);
    Q.grad(g.data(), xp.data());
    for (KVRint a = 0; a < r; a++) {
        const double *za = &Q.Z[(size_t)a * n];
        for (KVRint i = 0; i < n; i++) cr[a] += za[i] * g[i];
        for (KVRint b2 = 0; b2 < r; b2++) {
            const double *zb = &Q.Z[(size_t)b2 * n];
            double s = 0.0;
            for (KVRint i = 0; i < n; i++)
                for (KVRint j = 0; j < n; j++) s += za[i] * Q.F.H[i * n + j] * zb[j];
            Hr[(size_t)b2 * r + a] = s;
        }
    }
    CGdata *D = cg_setup();
    D->n = r;
    D->x = z.data();
    D->Hdense = Hr.data();
    D->c = cr.data();
    D->Parm->PrintStatus = FALSE;
    D->Parm->grad_tol = 1e-13;
    EXPECT_EQ(zembrol(D), 0);
    cg_terminate(&D);
    std::vector<double> x = xp;
    for (KVRint a = 0; a < r; a++)
        for (KVRint i = 0; i < n; i++) x[i] += Q.Z[(size_t)a * n + i] * z[a];
    return x;
}

} // namespace

/* The phase minimizes over the null space of equality rows through the
 * kept factor's projection: as the quadratic (exact steps) and as a
 * general objective (line search), with conjugate gradients, L-BFGS and
 * the limited-memory method, it ends converged at x = xp + Z z*, with z*
 * zembrol's solution of the reduced problem in z, and the rows hold. */
TEST(TevraCGPhase, NullSpaceFaceReachesTheReducedSolution)
{
    for (int qp : {0, 1}) {
        for (int method : {0, 1, 3}) {
            for (unsigned seed : {4u, 7u}) {
                SCOPED_TRACE(testing::Message() << "qp " << qp << " method " << method
                                                << " seed " << seed);
                EqQP Q = make_eqqp(12, 4, seed);
                EqHandle E(Q, qp != 0);
                TEVRAdata *D = E.h.D;
                E.h.parm()->grad_tol = 1e-10;
                CGparm *cgp = D->Parms->cg;
                cgp->LBFGS = method;
                cgp->LBFGSmemory = (method == 1) ? 20 : 4;
                StepRun R;
                ASSERT_EQ(R.prepare(D, qp ? TEVRA_QP : TEVRA_NL), 0);
                ASSERT_EQ(R.start(), -1);
                TEVRAcom &C = R.Com;
                ASSERT_EQ(C.nf, Q.n);
                ASSERT_TRUE(first_phase_projection(C));
                /* the start projection's point, in the caller's columns */
                std::vector<double> xp(Q.n);
                for (KVRint j = 0; j < Q.n; j++) xp[C.colperm[j]] = C.x[j];
                /* the driver's settings of a phase entered directly */
                C.bbk = -1.0;
                C.testtol = C.grad_tol;
                EXPECT_EQ(enter_phase(C, D), 0);
                EXPECT_GT(D->Stats->cg->iter, 1);
                std::vector<double> xu(Q.n);
                for (KVRint j = 0; j < Q.n; j++) xu[C.colperm[j]] = C.x[j];
                const std::vector<double> xref = reduced_solution(Q, xp);
                EXPECT_LT(max_abs_diff(xu.data(), xref.data(), Q.n), 1e-7);
                const std::vector<double> r = Q.P.row_values(xu);
                EXPECT_LT(max_abs_diff(r.data(), Q.P.bl.data(), Q.m), 1e-9);
                EXPECT_NEAR(C.f, Q.value(xu.data()), 1e-9 * (1 + std::fabs(C.f)));
                R.end(TEVRA_OK, false);
            }
        }
    }
}

/* ------------------------------------------------------------------ */
/* Restoration                                                        */
/* ------------------------------------------------------------------ */

namespace {

/* A minimizer's record over the working record's vectors after a step to
 * xnew = x + delta (the caller evaluates there). */
CGcom step_record(TEVRAcom &C, const std::vector<double> &delta)
{
    CGcom cg;
    std::memset(&cg, 0, sizeof cg);
    cg.x = C.x;
    cg.xnew = C.xnew;
    cg.gnew = C.gnew;
    for (KVRint k = 0; k < C.nf; k++) C.xnew[k] = C.x[k] + delta[k];
    return cg;
}

/* The point of the face in user columns: userx with the free variables
 * v scattered through ifree. */
std::vector<double> user_point(Kept &K, const double *v)
{
    std::vector<double> u(K.Com.userx, K.Com.userx + K.P.n);
    for (KVRint k = 0; k < K.Com.nf; k++) u[K.Com.ifree[k]] = v[k];
    return u;
}

/* The accepted trial point of a step as the phase leaves it for the
 * restoration: xnew = x + delta, its gradient in gnew and its value in f,
 * evaluated here from the objective |x - z|^2 / 2. */
CGcom trial_point(Kept &K, const std::vector<double> &delta)
{
    TEVRAcom &C = K.Com;
    CGcom cg = step_record(C, delta);
    const std::vector<double> u = user_point(K, C.xnew);
    std::vector<double> gu(K.P.n);
    center_value(&C.f, const_cast<double *>(u.data()), K.P.n);
    center_grad(gu.data(), const_cast<double *>(u.data()), K.P.n);
    for (KVRint k = 0; k < C.nf; k++) C.gnew[k] = gu[C.ifree[k]];
    cg.f = C.f;
    return cg;
}

/* |b - A_F v|_inf over the factor rows (NaN when an entry is NaN), and
 * the minimum-norm correction A_F'(A_F A_F')^-1 (b - A_F v) by the dense
 * normal equations. */
double active_residual(Kept &K, const double *v)
{
    double e = 0.0;
    for (KVRint i : factor_rows(K)) {
        const std::vector<double> a = dense_row(K, i);
        double s = K.Com.b[i];
        for (KVRint k = 0; k < K.Com.nf; k++) s -= a[k] * v[k];
        if (!(std::fabs(s) <= e)) e = std::fabs(s);
    }
    return e;
}
std::vector<double> dense_correction(Kept &K, const double *v)
{
    std::vector<std::vector<double>> rows;
    std::vector<double> r;
    for (KVRint i : factor_rows(K)) {
        rows.push_back(dense_row(K, i));
        double s = K.Com.b[i];
        for (KVRint k = 0; k < K.Com.nf; k++) s -= rows.back()[k] * v[k];
        r.push_back(s);
    }
    const size_t q = rows.size();
    std::vector<double> M(q * q, 0.0);
    for (size_t a = 0; a < q; a++)
        for (size_t b2 = 0; b2 < q; b2++)
            for (KVRint k = 0; k < K.Com.nf; k++) M[a * q + b2] += rows[a][k] * rows[b2][k];
    EXPECT_TRUE(projtest::dense_solve(M, r, (int)q));
    std::vector<double> dx(K.Com.nf, 0.0);
    for (size_t a = 0; a < q; a++)
        for (KVRint k = 0; k < K.Com.nf; k++) dx[k] += rows[a][k] * r[a];
    return dx;
}

} // namespace

/* A trial point off the active rows is moved back by the minimum-norm
 * correction (the dense normal equations' one, up to the factor's shift)
 * when nothing blocks it: the rows hold, the value and gnew are those of
 * the corrected point, g stays the gradient at x, -1.  With a free
 * variable placed halfway along the correction to its bound, the
 * correction stops there: -9, the bound's code, half the correction. */
TEST(TevraRestoration, MinimumNormCorrectionCutAtABound)
{
    int cut = 0;
    for (unsigned seed : {2u, 5u, 9u}) {
        SCOPED_TRACE(seed);
        Kept K(random_poly(12, 24, 0.2, 1, seed, 0.4), seed);
        TEVRAcom &C = K.Com;
        ASSERT_EQ(tevra_compress_prob(0, &C), -3);
        C.location = TEVRA_CG;
        const KVRint nf = C.nf;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> U(-1.0, 1.0);
        std::vector<double> delta(nf), g0(C.g, C.g + nf);
        for (auto &v : delta) v = 1e-3 * U(rng);

        CGcom cg = trial_point(K, delta);
        const double before = active_residual(K, C.xnew);
        ASSERT_GT(before, 1e-6);
        const std::vector<double> xt(C.xnew, C.xnew + nf), dref = dense_correction(K, C.xnew);
        const int nfunc = K.h.D->Stats->cg->nfunc;
        EXPECT_EQ(tevra_restoration(&C, &cg), -1);
        EXPECT_EQ(C.maxstep, 1.0);
        EXPECT_EQ(C.maxbndindex, 0);
        EXPECT_EQ(C.maxconindex, 0);
        EXPECT_LT(active_residual(K, C.xnew), 1e-5 * before);
        std::vector<double> dx(nf);
        for (KVRint k = 0; k < nf; k++) dx[k] = C.xnew[k] - xt[k];
        EXPECT_LT(max_abs_diff(dx.data(), dref.data(), nf), 1e-5 * tevra_sup_norm(dref.data(), nf));
        const std::vector<double> u = user_point(K, C.xnew);
        double f;
        center_value(&f, const_cast<double *>(u.data()), K.P.n);
        EXPECT_NEAR(C.f, f, 1e-14);
        EXPECT_EQ(cg.f, C.f);
        for (KVRint k = 0; k < nf; k++) EXPECT_NEAR(C.gnew[k], u[C.ifree[k]] - K.z[C.ifree[k]], 1e-14);
        EXPECT_EQ(max_abs_diff(C.g, g0.data(), nf), 0.0);
        EXPECT_EQ(K.h.D->Stats->cg->nfunc, nfunc + 1);

        /* the bound of a variable moved halfway along the correction */
        KVRint j = -1;
        for (KVRint k = 0; k < nf && j < 0; k++)
            if ((dx[k] < -1e-6 && C.loExists && std::isfinite(C.lo[k])) ||
                (dx[k] > 1e-6 && C.hiExists && std::isfinite(C.hi[k])))
                j = k;
        if (j < 0) continue;
        cut++;
        const bool lower = dx[j] < 0.0;
        cg = trial_point(K, delta);
        (lower ? C.lo : C.hi)[j] = xt[j] + 0.5 * dx[j];
        EXPECT_EQ(tevra_restoration(&C, &cg), TEVRA_CG);
        EXPECT_EQ(C.maxbndindex, lower ? -(j + 1) : j + 1);
        EXPECT_NEAR(C.maxbndstep, 0.5, 1e-12);
        if (C.maxconindex != 0) {
            EXPECT_LE(C.maxconstep, 0.5);
        }
        EXPECT_EQ(C.maxstep, std::min(C.maxbndstep, C.maxconstep));
        for (KVRint k = 0; k < nf; k++) EXPECT_NEAR(C.xnew[k], xt[k] + C.maxstep * dx[k], 1e-15) << k;
    }
    EXPECT_GT(cut, 0);
}

namespace {

/* The quadratic Q over its equality rows as a QP run taken up to the
 * adoption (the knapsack row as projector when lombret), at the
 * conjugate-gradient location. */
bool qp_face(EqHandle &E, bool lombret, StepRun &R)
{
    E.h.parm()->use_lombret = lombret ? TRUE : FALSE;
    if (R.prepare(E.h.D, TEVRA_QP) != 0 || R.start() != -1) return false;
    if (!lombret && !first_phase_projection(R.Com)) return false;
    R.Com.location = TEVRA_CG;
    return true;
}

/* The free variables v in user columns (through the order, if any). */
std::vector<double> qp_user(const TEVRAcom &C, const double *v)
{
    std::vector<double> u(C.ucol);
    for (KVRint k = 0; k < C.nf; k++) u[C.order ? C.order[k] : k] = v[k];
    return u;
}

/* The trial point x + delta of a quadratic step: gtot, f at it and gnew
 * from gtot, as the phase leaves them. */
CGcom qp_trial(const EqQP &Q, TEVRAcom &C, const std::vector<double> &delta)
{
    CGcom cg = step_record(C, delta);
    const std::vector<double> u = qp_user(C, C.xnew);
    Q.grad(C.gtot, u.data());
    C.f = cg.f = Q.value(u.data());
    for (KVRint k = 0; k < C.nf; k++) C.gnew[k] = C.gtot[C.order ? C.order[k] : k];
    return cg;
}

} // namespace

/* A quadratic is re-evaluated incrementally at the corrected point: gtot
 * and gnew are the gradient there and f its value, formed afresh here;
 * g stays.  Through the projection solver and through the knapsack row
 * without bounds (whose restoration work arrays the layout gives only
 * with bounds), where the corrected point meets the row exactly.  A
 * knapsack row without a nonzero coefficient over the free variables
 * leaves the point and evaluates nothing. */
TEST(TevraRestoration, QuadraticFollowsTheCorrectedPoint)
{
    for (int lombret : {0, 1}) {
        SCOPED_TRACE(lombret);
        EqQP Q = make_eqqp(8, lombret ? 1 : 3, 11);
        EqHandle E(Q, true);
        Handle &h = E.h;
        StepRun R;
        ASSERT_TRUE(qp_face(E, lombret != 0, R));
        TEVRAcom &C = R.Com;
        ASSERT_EQ(C.use_lombret, lombret);
        const KVRint nf = C.nf;
        std::vector<double> delta(nf), g0(C.g, C.g + nf);
        for (KVRint k = 0; k < nf; k++) delta[k] = 1e-3 * std::sin(3.0 * k + 1.0);
        CGcom cg = qp_trial(Q, C, delta);
        EXPECT_EQ(tevra_restoration(&C, &cg), -1);
        const std::vector<double> u = qp_user(C, C.xnew);
        std::vector<double> gref(C.ucol);
        Q.grad(gref.data(), u.data());
        EXPECT_LT(max_abs_diff(C.gtot, gref.data(), C.ucol), 1e-12);
        for (KVRint k = 0; k < nf; k++) EXPECT_NEAR(C.gnew[k], gref[C.order ? C.order[k] : k], 1e-12);
        EXPECT_NEAR(C.f, Q.value(u.data()), 1e-12);
        EXPECT_EQ(max_abs_diff(C.g, g0.data(), nf), 0.0);
        const std::vector<double> r = Q.P.row_values(u);
        EXPECT_LT(max_abs_diff(r.data(), Q.P.bl.data(), Q.m), lombret ? 1e-14 : 1e-8);

        if (lombret) {
            /* no coefficient over the free variables */
            cg = qp_trial(Q, C, delta);
            const std::vector<double> xt(C.xnew, C.xnew + nf);
            for (KVRint k = 0; k < nf; k++) C.lbt_a[k] = 0.0;
            C.lbt_a2 = 0.0;
            const int ngrad = h.D->Stats->cg->ngrad;
            EXPECT_EQ(tevra_restoration(&C, &cg), -1);
            EXPECT_EQ(max_abs_diff(C.xnew, xt.data(), nf), 0.0);
            EXPECT_EQ(h.D->Stats->cg->ngrad, ngrad);
        }
        R.end(TEVRA_OK, false);
    }
}

/* ------------------------------------------------------------------ */
/* Expansion past the first bound (bounds only)                       */
/* ------------------------------------------------------------------ */

namespace {

/* The separable quadratic sum_j (h_j x_j^2 / 2 + c_j x_j) over a box, as
 * a QP (Hessian diag h) or through callbacks (NL). */
struct BoxQuad {
    std::vector<double> h, c, lo, hi;
    double value(const double *x) const
    {
        double f = 0.0;
        for (size_t j = 0; j < h.size(); j++) f += x[j] * (0.5 * h[j] * x[j] + c[j]);
        return f;
    }
    void grad(double *g, const double *x) const
    {
        for (size_t j = 0; j < h.size(); j++) g[j] = h[j] * x[j] + c[j];
    }
};
const BoxQuad *current_box = nullptr;
void box_value(double *f, double *x, KVRint) { *f = current_box->value(x); }
void box_grad(double *g, double *x, KVRint) { current_box->grad(g, x); }

/* The run of the box problem up to the adoption, at the conjugate-gradient
 * location with the identity free list, from x = 0. */
struct BoxRun {
    Handle h;
    std::vector<double> x, lam;
    phasetest::DenseHessian Hess;
    StepRun R;
    bool ok = false;
    BoxRun(const BoxQuad &B, bool qp)
    {
        const KVRint n = (KVRint)B.h.size();
        TEVRAdata *D = h.D;
        x.assign(n, 0.0);
        D->ncol = n;
        D->nrow = 0;
        D->x = x.data();
        D->lo = const_cast<double *>(B.lo.data());
        D->hi = const_cast<double *>(B.hi.data());
        std::vector<double> H((size_t)n * n, 0.0);
        for (KVRint j = 0; j < n; j++) H[(size_t)j * n + j] = B.h[j];
        set_objective(h, Hess, qp, H, B.c, box_value, box_grad, false);
        if (R.prepare(D, qp ? TEVRA_QP : TEVRA_BNC) != 0 || R.start() != -1) return;
        TEVRAcom &C = R.Com;
        for (KVRint j = 0; j < n; j++) C.ifree[j] = j;
        C.order = C.ifree;
        C.location = TEVRA_CG;
        ok = true;
    }
};

/* The expansion walked here on its own: steps maxstep g^k, each trial
 * clamped onto the box, kept while the value falls.  Returns the point
 * and sets the step taken and the number of accepted expansions. */
std::vector<double> walk(const BoxQuad &B, const std::vector<double> &x,
                         const std::vector<double> &d, double maxstep, int nexpand,
                         double growth, double *step, int *k)
{
    const size_t n = x.size();
    std::vector<double> best(n), t(n);
    for (size_t j = 0; j < n; j++) best[j] = x[j] + maxstep * d[j];
    double fbest = B.value(best.data()), s = maxstep;
    *step = maxstep;
    *k = 0;
    for (int q = 0; q < nexpand; q++) {
        s *= growth;
        for (size_t j = 0; j < n; j++) t[j] = std::min(B.hi[j], std::max(B.lo[j], x[j] + s * d[j]));
        const double f = B.value(t.data());
        if (!(f < fbest)) break;
        fbest = f;
        best = t;
        *step = s;
        ++*k;
    }
    return best;
}

} // namespace

/* From x = 0 along d = -g the step first reaches a bound at maxstep; the
 * expansions of the quadratic (from one product per trial) and of a
 * general objective (evaluated) go to the point that the walk of their
 * trial points finds, with f, the gradient (gtot for the quadratic) of
 * that point, the step taken in maxstep, and TEVRAcom xnew its own array
 * again.  Cases: an objective falling for many expansions, one rising
 * right after the first bound, and nexpand = 0; the trial after the last
 * accepted one is a different point (a variable without an upper bound). */
TEST(TevraExpand, StepsPastTheFirstBoundAsTheWalkFinds)
{
    struct Case {
        const char *name;
        double h;
        int nexpand;
    } cases[] = {{"falling five times", 0.05, 10}, {"falling four times", 0.2, 10},
                 {"rising at once", 100.0, 10}, {"no expansion", 0.05, 0}};
    for (const Case &cs : cases) {
        for (int qp : {1, 0}) {
            SCOPED_TRACE(testing::Message() << cs.name << " qp " << qp);
            BoxQuad B;
            const KVRint n = 6;
            for (KVRint j = 0; j < n; j++) {
                B.h.push_back(cs.h * (1.0 + 0.25 * j));
                B.c.push_back(-1.0 - 0.1 * j);
                B.lo.push_back(-1.0);
                B.hi.push_back(j == 2 ? 0.005 : j == 5 ? INF : 0.3 + 0.5 * j);
            }
            current_box = &B;
            BoxRun Br(B, qp != 0);
            ASSERT_TRUE(Br.ok);
            TEVRAcom &C = Br.R.Com;
            C.cgparm->nexpand = cs.nexpand;
            std::vector<double> x0(C.x, C.x + n), d(n), g(n);
            B.grad(g.data(), x0.data());
            double maxstep = INF;
            for (KVRint j = 0; j < n; j++) {
                d[j] = C.d[j] = -g[j];
                if (d[j] > 0) maxstep = std::min(maxstep, (B.hi[j] - x0[j]) / d[j]);
            }
            double step;
            int k;
            const std::vector<double> xref =
                walk(B, x0, d, maxstep, cs.nexpand, C.cgparm->step_growth, &step, &k);
            if (cs.h < 1.0 && cs.nexpand > 0) {
                EXPECT_GE(k, 3);
            } else {
                EXPECT_EQ(k, 0);
            }
            double *xnew = C.xnew;
            if (qp) {
                double m1 = -1.0;
                ASSERT_EQ(tevra_evaluate(0.0, &m1, &C, "fg"), -1); /* Qd = H d */
                double dQd = 0.0;
                for (KVRint j = 0; j < n; j++) dQd += d[j] * C.Qd[j];
                const double gd = kvr_dot(C.g, C.d, n);
                tevra_cgexpandQP(C.x, C.d, n, maxstep, maxstep * (gd + 0.5 * dQd * maxstep), &C);
                std::vector<double> gref(n);
                B.grad(gref.data(), xref.data());
                EXPECT_LT(max_abs_diff(C.gtot, gref.data(), n), 1e-12);
                if (k > 0) {
                    /* Qd describes the move taken */
                    for (KVRint j = 0; j < n; j++)
                        EXPECT_NEAR(C.Qd[j], B.h[j] * (xref[j] - x0[j]), 1e-12);
                }
            } else {
                /* the line search has evaluated x + maxstep d */
                CGcom cg;
                std::memset(&cg, 0, sizeof cg);
                cg.x = C.x;
                cg.g = C.g;
                cg.gnew = C.gnew;
                cg.xnew = C.xnew;
                for (KVRint j = 0; j < n; j++) C.xnew[j] = x0[j] + maxstep * d[j];
                B.grad(C.gnew, C.xnew);
                const double fold = B.value(C.xnew);
                EXPECT_EQ(tevra_cgexpand(C.x, C.d, n, maxstep, fold, &C, &cg), -1);
                EXPECT_EQ(cg.f, C.f);
                std::vector<double> gref(n);
                B.grad(gref.data(), xref.data());
                EXPECT_LT(max_abs_diff(C.g, gref.data(), n), 1e-14);
            }
            EXPECT_EQ(C.xnew, xnew);
            EXPECT_LT(max_abs_diff(C.x, xref.data(), n), 1e-14);
            EXPECT_NEAR(C.f, B.value(xref.data()), 1e-13);
            EXPECT_EQ(C.maxstep, step);
            Br.R.end(TEVRA_OK, false);
        }
    }
}

/* ------------------------------------------------------------------ */
/* Exits of the phase                                                 */
/* ------------------------------------------------------------------ */

/* A face that is already solved: the error test before any step ends the
 * phase with 0 (no iteration, no evaluation).  A face entered at a point
 * where a free variable sits at its bound with the direction pointing out
 * of the box: the maximum step is 0 and the phase ends at once through
 * the wrap-up, the variable leaving at its bound, without a step or a
 * decay of the switching factor. */
TEST(TevraCGPhase, EndsBeforeTheFirstStep)
{
    {
        EqQP Q = make_eqqp(10, 3, 21);
        EqHandle E(Q, true);
        Handle &h = E.h;
        StepRun R;
        ASSERT_TRUE(qp_face(E, false, R));
        TEVRAcom &C = R.Com;
        C.bbk = -1.0;
        C.testtol = C.grad_tol;
        ASSERT_EQ(enter_phase(C, h.D), 0);
        const CGstat before = *h.D->Stats->cg;
        EXPECT_GT(before.iter, 0);
        EXPECT_EQ(enter_phase(C, h.D), 0);
        EXPECT_EQ(h.D->Stats->cg->iter, before.iter);
        EXPECT_EQ(h.D->Stats->cg->nfunc, before.nfunc);
        EXPECT_EQ(h.D->Stats->cg->ngrad, before.ngrad);
        R.end(TEVRA_OK, false);
    }
    {
        BoxQuad B;
        for (KVRint j = 0; j < 5; j++) {
            B.h.push_back(1.0 + j);
            B.c.push_back(j == 1 ? 2.0 : -1.0);
            B.lo.push_back(j == 1 ? 0.0 : -1.0);
            B.hi.push_back(1.0);
        }
        current_box = &B;
        for (int qp : {1, 0}) {
            SCOPED_TRACE(qp);
            BoxRun Br(B, qp != 0);
            ASSERT_TRUE(Br.ok);
            TEVRAcom &C = Br.R.Com;
            C.bbk = 0.5;
            C.testtol = C.grad_tol;
            C.switchfactor = 0.5;
            const double tt = C.testtol;
            const std::vector<double> x0(C.x, C.x + 5);
            EXPECT_EQ(enter_phase(C, Br.h.D), TEVRA_ACTIVE_GP);
            EXPECT_EQ(Br.h.D->Stats->cg->iter, 0);
            EXPECT_EQ(C.nf, 4);
            EXPECT_EQ(C.nc, 1);
            EXPECT_EQ(C.bound_cols[0], ~1);
            EXPECT_EQ(C.userx[1], 0.0);
            EXPECT_EQ(C.switchfactor, 0.5);
            EXPECT_EQ(C.testtol, tt);
            const KVRint kept[4] = {0, 2, 3, 4};
            for (KVRint k = 0; k < 4; k++) {
                EXPECT_EQ(C.ifree[k], kept[k]);
                EXPECT_EQ(C.x[k], x0[kept[k]]);
            }
            Br.R.end(TEVRA_OK, false);
        }
    }
}

/* The penalty term needs an active row: on a face where no row is active
 * the phase switches it off for the rest of the run and solves the face
 * as without it. */
TEST(TevraCGPhase, PenaltyOffWithoutAnActiveRow)
{
    Poly P;
    P.m = 2;
    P.n = 5;
    P.A = {1, 1, 0, 0, 1, 0, 1, -1, 1, 0};
    P.bl = {-10, -10};
    P.bu = {10, 10};
    P.lo.assign(5, -1.0);
    P.hi.assign(5, 1.0);
    P.y = {2.0, -2.0, 0.5, 0.0, 3.0}; /* outside the box: the start projection runs */
    P.pack();
    Kept K(P, 3);
    TEVRAcom &C = K.Com;
    /* a projection of the phases sets the row codes of the kept state */
    std::vector<double> xp(5);
    ASSERT_EQ(tevra_project2(xp.data(), C.x, &C), -1);
    tevra_compress_prob(0, &C);
    ASSERT_EQ(K.W()->RLinkUp[K.m], K.m);
    C.use_penalty = 1;
    C.bbk = -1.0;
    C.testtol = 1e-12;
    C.grad_tol = 1e-12;
    EXPECT_EQ(enter_phase(C, K.h.D), 0);
    EXPECT_EQ(C.use_penalty, FALSE);
    /* the minimizer of |x - z|^2 / 2 inside the box */
    const std::vector<double> u = user_point(K, C.x);
    for (KVRint j = 0; j < 5; j++) EXPECT_NEAR(u[j], K.z[j], 1e-10);
}

/* The minimizer's statistics count over the whole run, so its maxit bounds
 * the conjugate-gradient iterations of all phases together: a run that
 * needs more ends with 200 after exactly maxit of them, at a point that
 * keeps the rows, with the objective of that point. */
TEST(TevraCGPhase, IterationLimitCoversTheRun)
{
    EqQP Q = make_eqqp(30, 8, 5);
    EqHandle E(Q, false);
    Handle &h = E.h;
    std::vector<double> &x = E.x;
    h.parm()->grad_tol = 1e-12;
    h.D->Parms->cg->maxit = 4;
    EXPECT_EQ(tevra(h.D), ZEMBROL_ITERATIONS);
    EXPECT_EQ(h.D->Stats->cg->iter, 4);
    const std::vector<double> r = Q.P.row_values(x);
    EXPECT_LT(max_abs_diff(r.data(), Q.P.bl.data(), Q.m), 1e-9);
    EXPECT_NEAR(h.stat()->f, Q.value(x.data()), 1e-12 * (1 + std::fabs(h.stat()->f)));
}

/* Without bounds the maximum step leaves no bound data behind: after a
 * restoration has stored the step 1 and no index, an evaluation at the
 * unit step of the next iteration must not put a variable "on its bound"
 * (there is none; the index would be -1). */
TEST(TevraCGPhase, NoBoundDataWithoutBounds)
{
    EqQP Q = make_eqqp(8, 3, 2);
    EqHandle E(Q, false);
    Handle &h = E.h;
    StepRun R;
    ASSERT_EQ(R.prepare(h.D, TEVRA_NL), 0);
    ASSERT_EQ(R.start(), -1);
    TEVRAcom &C = R.Com;
    C.location = TEVRA_CG;
    C.maxbndstep = 1.0;
    C.maxbndindex = 0;
    CGcom cg;
    std::memset(&cg, 0, sizeof cg);
    cg.x = C.x;
    cg.d = C.d;
    for (KVRint k = 0; k < C.nf; k++) C.d[k] = 0.1 * (k + 1);
    tevra_cg_maxstep(&C, &cg);
    EXPECT_EQ(C.maxbndstep, INF);
    EXPECT_EQ(C.maxbndindex, 0);
    double one = 1.0;
    EXPECT_EQ(tevra_evaluate(0.0, &one, &C, "fg"), -1);
    for (KVRint k = 0; k < C.nf; k++) EXPECT_EQ(C.xnew[k], C.x[k] + C.d[k]);
    R.end(TEVRA_OK, false);
}

/* The phase's line search on the box problem along d = -g from x = 0, its
 * first trial the interpolated step at the maximum feasible step: accepted
 * there by the Wolfe test, it reports the boundary (-9) rather than an
 * ordinary acceptance; with the bound far away the same trial is an
 * ordinary acceptance (-2).  Either way alpha, xnew, gnew and f belong to
 * the trial, and the bound's variable of a -9 lands exactly on it. */
TEST(TevraCGLine, FirstTrialAtTheMaximumStep)
{
    for (int far : {0, 1}) {
        SCOPED_TRACE(far);
        BoxQuad B;
        const KVRint n = 3;
        B.h = {1.0, 1.0, 1.0};
        B.c = {-1.0, -1.0, -1.0};
        B.lo = {-5.0, -5.0, -5.0};
        /* along d = (1, 1, 1) the minimizer is at step 1; the bound of
         * variable 1 at 0.98 (inside the Wolfe interval) or far away */
        B.hi = {5.0, far ? 5.0 : 0.98, 5.0};
        current_box = &B;
        BoxRun Br(B, false);
        ASSERT_TRUE(Br.ok);
        TEVRAcom &C = Br.R.Com;
        CGdata *cgdata = Br.h.D->cgdata;
        cgdata->x = C.x;
        cgdata->n = n;
        CGcom cg;
        cg_link_record(cgdata, &cg);
        cg_init_record(&cg);
        cg.g = C.g;
        cg.d = C.d;
        cg.xnew = C.xnew;
        cg.gnew = C.gnew;
        for (KVRint j = 0; j < n; j++) C.d[j] = -C.g[j];
        C.maxbndstep = INF;
        const double maxstep = tevra_cg_maxstep(&C, &cg);
        EXPECT_EQ(maxstep, far ? 5.0 : 0.98);
        const double df0 = kvr_dot(C.g, C.d, n);
        cg.f0 = C.f;
        cg.df0 = df0;
        cg.fpert = C.f + cg.pert_eps * std::fabs(C.f);
        cg.wolfe_hi = cg.Parm->cgdelta * df0;
        cg.wolfe_lo = cg.Parm->cgsigma * df0;
        cg.awolfe_hi = (2.0 * cg.Parm->cgdelta - 1.0) * df0;
        cg.QuadOK = TRUE;
        const double trial = far ? 0.98 : maxstep;
        cg.alpha = trial;
        EXPECT_EQ(tevra_cg_line(0, &C, &cg), far ? CG_ACCEPTED : CG_AT_MAXSTEP);
        EXPECT_EQ(cg.alpha, trial);
        for (KVRint j = 0; j < n; j++) EXPECT_EQ(C.xnew[j], C.x[j] + trial * C.d[j]);
        if (!far) {
            EXPECT_EQ(C.xnew[1], 0.98);
        }
        std::vector<double> gref(n);
        B.grad(gref.data(), C.xnew);
        EXPECT_LT(max_abs_diff(C.gnew, gref.data(), n), 1e-15);
        EXPECT_EQ(cg.f, B.value(C.xnew));
        EXPECT_EQ(cg.df, kvr_dot(C.gnew, C.d, n));
        Br.R.end(TEVRA_OK, false);
    }
}
