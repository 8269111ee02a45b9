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

using namespace facetest;
using projtest::random_poly;

namespace {

/* The rows and columns of the face in the caller's terms: the internal
 * row i is caller row rowperm[i], free variable k is user column
 * ifree[k]. */
double user_a(Kept &K, KVRint i, KVRint k)
{
    return K.P.a(K.Prob()->rowperm[i], K.Com.ifree[k]);
}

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
            err = std::max(err, std::fabs(v - r));
        }
    return err / (scale > 0.0 ? scale : 1.0);
}

bool same_side(double a, double b)
{
    return a == b || std::fabs(a - b) <= 1e-12 * (1.0 + std::fabs(a));
}

/* The working problem against the reduced problem of the caller's terms:
 * every column of the kept matrix (active rows first, ascending, Anz of
 * them), the matrix by rows, the active list, the inequality list with
 * its codes, the right sides of the active rows and the sides of the
 * inequalities. */
void expect_consistent(Kept &K, const char *what)
{
    SCOPED_TRACE(what);
    const HVprob *Prob = K.Prob();
    const HVwork *W = K.W();
    TEVRAcom &C = K.Com;
    const KVRint m = K.m, nf = C.nf, ni = Prob->ni;
    ASSERT_EQ(Prob->ncol, nf);
    const Poly R = reduced_problem(K);
    for (KVRint k = 0; k < nf; k++) {
        std::vector<double> col(m, 0.0);
        KVRint last = -1;
        for (KVRint p = Prob->Ap[k]; p < Prob->Ap[k + 1]; p++) {
            const KVRint i = Prob->Ai[p];
            col[i] = Prob->Ax[p];
            const bool front = p < Prob->Ap[k] + Prob->Anz[k];
            EXPECT_EQ(front, W->ir[i] == 0) << "column " << k << " row " << i;
            if (front) {
                EXPECT_GT(i, last) << "column " << k;
                last = i;
            }
        }
        for (KVRint i = 0; i < m; i++) EXPECT_EQ(col[i], user_a(K, i, k)) << k << " " << i;
    }
    for (KVRint i = 0; i < m; i++) {
        std::vector<double> row(nf, 0.0);
        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) row[W->ATi[p]] = W->ATx[p];
        for (KVRint k = 0; k < nf; k++) EXPECT_EQ(row[k], user_a(K, i, k)) << i << " " << k;
        EXPECT_EQ(W->AFTp[i], W->ATp[i]);
    }
    KVRint prev = m, count = 0;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        EXPECT_EQ(W->RLinkDn[i], prev);
        if (prev < m) {
            EXPECT_LT(prev, i);
        }
        EXPECT_EQ(W->ir[i], 0);
        EXPECT_TRUE(same_side(C.b[i], R.bl[Prob->rowperm[i]])) << "row " << i;
        EXPECT_EQ(R.bl[Prob->rowperm[i]], R.bu[Prob->rowperm[i]]);
        prev = i;
        count++;
    }
    EXPECT_EQ(W->RLinkDn[m], prev);
    EXPECT_EQ(count + ni, m);
    for (KVRint k = 1; k <= ni; k++) {
        const KVRint row = Prob->ineq_row[k];
        EXPECT_EQ(W->ir[row], ni + k);
        if (k > 1) {
            EXPECT_LT(Prob->ineq_row[k - 1], row);
        }
        EXPECT_TRUE(same_side(C.bl[k], R.bl[Prob->rowperm[row]])) << "inequality " << k;
        EXPECT_TRUE(same_side(C.bu[k], R.bu[Prob->rowperm[row]])) << "inequality " << k;
    }
    EXPECT_EQ(Prob->ineq_row[ni + 1], m);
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
    std::vector<double> H, c, Z; /* H n x n by rows; Z n x (n - m) by columns */
    Poly P;                      /* the rows as a polyhedron, no bounds */
    std::vector<double> xs;      /* an infeasible start */
    double value(const double *x) const
    {
        double f = 0.0;
        for (KVRint i = 0; i < n; i++) {
            double t = c[i];
            for (KVRint j = 0; j < n; j++) t += 0.5 * H[i * n + j] * x[j];
            f += t * x[i];
        }
        return f;
    }
    void grad(double *g, const double *x) const
    {
        for (KVRint i = 0; i < n; i++) {
            g[i] = c[i];
            for (KVRint j = 0; j < n; j++) g[i] += H[i * n + j] * x[j];
        }
    }
};

EqQP make_eqqp(KVRint n, KVRint m, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    EqQP Q;
    Q.n = n;
    Q.m = m;
    std::vector<double> B((size_t)n * n);
    for (auto &v : B) v = U(rng);
    Q.H.assign((size_t)n * n, 0.0);
    for (KVRint i = 0; i < n; i++)
        for (KVRint j = 0; j < n; j++) {
            double s = (i == j) ? 0.5 : 0.0;
            for (KVRint k = 0; k < n; k++) s += B[k * n + i] * B[k * n + j];
            Q.H[i * n + j] = s;
        }
    for (KVRint j = 0; j < n; j++) Q.c.push_back(2.0 * U(rng));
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
                for (KVRint j = 0; j < n; j++) s += za[i] * Q.H[i * n + j] * zb[j];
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
                current_qp = &Q;
                Handle h;
                TEVRAdata *D = h.D;
                std::vector<double> x = Q.xs, lam;
                phasetest::fill_problem(D, Q.P, x, lam);
                D->lo = D->hi = nullptr;
                std::vector<KVRint> Hp(1, 0), Hi;
                std::vector<double> Hx;
                for (KVRint j = 0; j < Q.n; j++) {
                    for (KVRint i = 0; i < Q.n; i++) {
                        Hi.push_back(i);
                        Hx.push_back(Q.H[i * Q.n + j]);
                    }
                    Hp.push_back((KVRint)Hi.size());
                }
                if (qp) {
                    D->Hp = Hp.data();
                    D->Hi = Hi.data();
                    D->Hx = Hx.data();
                    D->c = Q.c.data();
                    h.parm()->QP = TRUE;
                } else {
                    D->value = eq_value;
                    D->grad = eq_grad;
                    h.parm()->NL = TRUE;
                }
                h.parm()->PrintStatus = FALSE;
                h.parm()->grad_tol = 1e-10;
                CGparm *cgp = D->Parms->cg;
                cgp->LBFGS = method;
                cgp->LBFGSmemory = (method == 1) ? 20 : 4;
                StepRun R;
                ASSERT_EQ(R.prepare(D, qp ? TEVRA_QP : TEVRA_NL), 0);
                ASSERT_EQ(R.start(), -1);
                TEVRAcom &C = R.Com;
                ASSERT_EQ(C.nf, Q.n);
                ASSERT_NE(C.hvcom->Work->L, nullptr);
                /* the start projection's point, in the caller's columns */
                std::vector<double> xp(Q.n);
                for (KVRint j = 0; j < Q.n; j++) xp[C.colperm[j]] = C.x[j];
                /* the driver's settings of a phase entered directly */
                C.bbk = -1.0;
                C.testtol = C.grad_tol;
                CGdata *cg = D->cgdata;
                C.cgparm->grad_tol = C.testtol;
                cg->x = C.x;
                cg->n = C.nf;
                cg->Work = C.cgwork;
                EXPECT_EQ(tevra_zembrol(cg, &C), 0);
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
