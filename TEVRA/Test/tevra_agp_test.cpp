/* The active-set gradient projection end to end, with terminate_agp large
 * enough that the conjugate-gradient phase is never needed: convex
 * quadratic and nonlinear objectives over bounds and rows (through the
 * projection solver, the knapsack row or bounds alone) against a dense
 * enumeration of the active sets, and the KKT conditions of the returned
 * point and multipliers. */
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "tevra_phase_util.h"
#include "tevra_run_util.h"

namespace {

using projtest::columns_allowed;
using projtest::dense_solve;
using projtest::next_state;
using projtest::Poly;
using projtest::row_state_limits;
using projtest::rows_allowed;

const double INF = std::numeric_limits<double>::infinity();

/* A smooth strictly convex objective over the user columns: the quadratic
 * 0.5 x'Hx + c'x plus, when nonlinear, sum_j e_j exp(w_j x_j). */
struct Objective {
    KVRint n = 0;
    std::vector<double> H, c, w, e; /* H dense n x n */
    bool nonlinear = false;
    double value(const double *x) const
    {
        double f = 0.0;
        for (KVRint i = 0; i < n; i++) {
            double t = 0.0;
            for (KVRint j = 0; j < n; j++) t += H[i * n + j] * x[j];
            f += 0.5 * x[i] * t + c[i] * x[i];
            if (nonlinear) f += e[i] * std::exp(w[i] * x[i]);
        }
        return f;
    }
    void grad(double *g, const double *x) const
    {
        for (KVRint i = 0; i < n; i++) {
            double t = c[i];
            for (KVRint j = 0; j < n; j++) t += H[i * n + j] * x[j];
            if (nonlinear) t += e[i] * w[i] * std::exp(w[i] * x[i]);
            g[i] = t;
        }
    }
    double hess(KVRint i, KVRint j, const double *x) const
    {
        double h = H[i * n + j];
        if (nonlinear && i == j) h += e[i] * w[i] * w[i] * std::exp(w[i] * x[i]);
        return h;
    }
};

const Objective *current = nullptr;
void obj_value(double *f, double *x, KVRint) { *f = current->value(x); }
void obj_grad(double *g, double *x, KVRint) { current->grad(g, x); }

/* The minimizer by enumeration of the active sets: each column free, at
 * lo or at hi; each inequality row inactive, at bl or at bu.  On each face
 * Newton's method on the equality-constrained problem (exact for the
 * quadratic); a face point counts when it is feasible and its multipliers
 * have the right signs (g - A'lambda >= 0 at lo, <= 0 at hi; lambda >= 0
 * at bl, <= 0 at bu).  The least objective among them is returned. */
bool brute_force(const Poly &P, const Objective &F, std::vector<double> &xbest)
{
    const KVRint m = P.m, n = P.n;
    const double tol = 1e-8;
    std::vector<int> cs(n, 0), rs(m, 0);
    const std::vector<int> climit(n, 3), rlimit = row_state_limits(P);
    double best = INF;
    bool found = false;
    do {
        if (!columns_allowed(P, cs)) continue;
        do {
            std::vector<KVRint> act;
            std::vector<double> rhs;
            if (!projtest::face_rows(P, rs, act, rhs)) continue;
            std::vector<KVRint> fr;
            std::vector<double> x(n, 0.0);
            for (KVRint j = 0; j < n; j++) {
                if (cs[j] == 0) fr.push_back(j);
                x[j] = (cs[j] == 1) ? P.lo[j] : (cs[j] == 2) ? P.hi[j] : 0.0;
            }
            const int nfr = (int)fr.size(), k = (int)act.size(), N = nfr + k;
            if (k > nfr) continue;
            /* Newton's method on the face (one step for the quadratic) */
            std::vector<double> lam(m, 0.0), g(n);
            bool conv = false;
            for (int it = 0; it < 60; it++) {
                F.grad(g.data(), x.data());
                std::vector<double> M((size_t)N * N, 0.0), r(N, 0.0);
                for (int p = 0; p < nfr; p++) {
                    for (int q = 0; q < nfr; q++) M[p * N + q] = F.hess(fr[p], fr[q], x.data());
                    for (int q = 0; q < k; q++) M[p * N + nfr + q] = -P.a(act[q], fr[p]);
                    r[p] = -g[fr[p]];
                }
                for (int q = 0; q < k; q++) {
                    double s = rhs[q];
                    for (KVRint j = 0; j < n; j++) s -= P.a(act[q], j) * x[j];
                    r[nfr + q] = s;
                    for (int p = 0; p < nfr; p++) M[(nfr + q) * N + p] = P.a(act[q], fr[p]);
                }
                if (N > 0 && !dense_solve(M, r, N)) break;
                double step = 0.0;
                for (int p = 0; p < nfr; p++) {
                    x[fr[p]] += r[p];
                    step = std::max(step, std::fabs(r[p]));
                }
                for (int q = 0; q < k; q++) lam[act[q]] = r[nfr + q];
                if (step < 1e-13 || (!F.nonlinear && it > 0)) {
                    conv = true;
                    break;
                }
                if (!std::isfinite(step) || step > 1e6) break;
            }
            if (!conv) continue;
            F.grad(g.data(), x.data());
            bool good = true;
            for (KVRint j = 0; j < n && good; j++) {
                double t = g[j];
                for (KVRint i = 0; i < m; i++) t -= P.a(i, j) * lam[i];
                if (cs[j] == 0 && (x[j] < P.lo[j] - tol || x[j] > P.hi[j] + tol)) good = false;
                if (cs[j] == 1 && P.lo[j] != P.hi[j] && t < -tol) good = false;
                if (cs[j] == 2 && t > tol) good = false;
            }
            if (!good || !rows_allowed(P, x, lam, rs, tol)) continue;
            const double f = F.value(x.data());
            if (f < best) {
                best = f;
                xbest = x;
                found = true;
            }
        } while (next_state(rs, rlimit));
    } while (next_state(cs, climit));
    return found;
}

/* The KKT error of (x, lambda) with the objective's gradient at x. */
double kkt_error(const Poly &P, const Objective &F, const std::vector<double> &x,
                 const std::vector<double> &lam)
{
    std::vector<double> g(P.n);
    F.grad(g.data(), x.data());
    return phasetest::kkt_error(P, x, lam, g);
}

/* A random strictly convex objective over n columns: the quadratic of
 * phasetest::random_quad, plus the exponentials when nonlinear. */
Objective random_objective(KVRint n, bool nonlinear, unsigned seed)
{
    const phasetest::Quad Q = phasetest::random_quad(n, seed);
    std::mt19937 rng(seed + 7);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    Objective F;
    F.n = n;
    F.nonlinear = nonlinear;
    F.H = Q.H;
    F.c = Q.c;
    for (KVRint j = 0; j < n; j++) {
        F.w.push_back(U(rng));
        F.e.push_back(0.5 + 0.5 * U(rng));
    }
    return F;
}

struct Case {
    const char *name;
    KVRint m, n;
    int nfixed;
    bool nonlinear;
    bool use_lombret; /* one row: the knapsack row as projector */
    bool scale;
    bool nobounds = false; /* rows only */
};

/* Run tevra on the case; returns its status. */
int run(const Case &c, unsigned seed, Poly &P, Objective &F, std::vector<double> &x,
        std::vector<double> &lam, TEVRAstat &stat, int &cgiter)
{
    P = projtest::random_poly(c.m, c.n, 0.7, c.nfixed, seed, 0.5);
    if (c.nobounds) {
        P.lo.assign(c.n, -INF);
        P.hi.assign(c.n, INF);
    }
    F = random_objective(c.n, c.nonlinear, seed + 100);
    current = &F;
    Handle h;
    TEVRAdata *D = h.D;
    TEVRAparm *Parm = h.parm();
    x.assign(c.n, 0.0);
    lam.assign(c.m, 0.0);
    /* a start inside the box */
    for (KVRint j = 0; j < c.n && !c.nobounds; j++) {
        double lo = std::isfinite(P.lo[j]) ? P.lo[j] : P.hi[j] - 1.0;
        double hi = std::isfinite(P.hi[j]) ? P.hi[j] : lo + 1.0;
        if (!std::isfinite(lo)) lo = -0.5, hi = 0.5;
        x[j] = 0.5 * (lo + hi);
    }
    phasetest::fill_problem(D, P, x, lam);
    if (c.nobounds) D->lo = D->hi = nullptr;
    std::vector<KVRint> Hp, Hi;
    std::vector<double> Hx;
    if (c.nonlinear) {
        D->value = obj_value;
        D->grad = obj_grad;
        Parm->NL = TRUE;
    } else {
        Hp.push_back(0);
        for (KVRint j = 0; j < c.n; j++) {
            for (KVRint i = 0; i < c.n; i++) {
                Hi.push_back(i);
                Hx.push_back(F.H[i * c.n + j]);
            }
            Hp.push_back((KVRint)Hi.size());
        }
        D->Hp = Hp.data();
        D->Hi = Hi.data();
        D->Hx = Hx.data();
        D->c = F.c.data();
        Parm->QP = TRUE;
    }
    Parm->PrintStatus = FALSE;
    Parm->grad_tol = 1e-10;
    Parm->terminate_agp = 100000;
    Parm->agpmaxit = 100000;
    Parm->use_lombret = c.use_lombret ? TRUE : FALSE;
    Parm->ScaleRows = c.scale ? TRUE : FALSE;
    const int status = tevra(D);
    stat = *h.stat();
    cgiter = (int)D->Stats->cg->iter;
    return status;
}

} // namespace

/* Convex quadratic and nonlinear problems end in the active-set gradient
 * projection (agpit > 0, no conjugate-gradient iteration) at the
 * minimizer that enumeration finds, with multipliers that satisfy the KKT
 * conditions in the caller's units. */
TEST(TevraActiveGP, ConvexProblemsMatchEnumeration)
{
    const Case cases[] = {
        {"qp rows", 3, 5, 0, false, false, true},
        {"qp rows unscaled fixed", 2, 5, 1, false, false, false},
        {"qp one row knapsack", 1, 5, 0, false, true, false},
        {"qp one row solver", 1, 5, 0, false, false, true},
        {"qp bounds only", 0, 5, 0, false, false, false},
        {"nl rows", 2, 5, 0, true, false, true},
        {"nl rows fixed", 3, 5, 1, true, false, true},
        {"nl one row knapsack", 1, 4, 0, true, true, false},
        {"nl bounds only", 0, 5, 1, true, false, false},
        {"qp rows without bounds", 2, 4, 0, false, false, true, true},
        {"nl one row knapsack without bounds", 1, 4, 0, true, true, false, true},
    };
    for (const Case &c : cases) {
        int with_agp = 0;
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            Poly P;
            Objective F;
            std::vector<double> x, lam;
            TEVRAstat stat;
            int cgiter = 0;
            const int status = run(c, seed, P, F, x, lam, stat, cgiter);
            std::vector<double> xref;
            ASSERT_TRUE(brute_force(P, F, xref));
            ASSERT_EQ(status, 0);
            EXPECT_EQ(cgiter, 0);
            with_agp += stat.agpit > 0;
            double e = 0.0;
            for (KVRint j = 0; j < c.n; j++) e = std::max(e, std::fabs(x[j] - xref[j]));
            EXPECT_LT(e, 1e-6);
            EXPECT_NEAR(stat.f, F.value(xref.data()), 1e-8 * (1 + std::fabs(stat.f)));
            if (c.m > 0) {
                EXPECT_LT(kkt_error(P, F, x, lam), 1e-6);
            }
        }
        EXPECT_GT(with_agp, 0) << c.name;
    }
}

/* Larger sparse problems (through the projection solver, rows scaled):
 * the returned point and multipliers meet the KKT conditions. */
TEST(TevraActiveGP, LargerProblemsMeetKKT)
{
    for (int nonlinear : {0, 1}) {
        for (unsigned seed : {5u, 6u, 7u}) {
            SCOPED_TRACE(testing::Message() << "nonlinear " << nonlinear << " seed " << seed);
            const Case c = {"larger", 12, 40, 3, nonlinear != 0, false, true};
            Poly P;
            Objective F;
            std::vector<double> x, lam;
            TEVRAstat stat;
            int cgiter = 0;
            ASSERT_EQ(run(c, seed, P, F, x, lam, stat, cgiter), 0);
            EXPECT_GT(stat.agpit, 0);
            EXPECT_EQ(cgiter, 0);
            EXPECT_LT(kkt_error(P, F, x, lam), 1e-6);
        }
    }
}

/* With the default terminate_agp (1) the face settles quickly and the run
 * hands over to the conjugate-gradient phase, which this build does not
 * hold: status 99 with its message, and x the last iterate in the caller's
 * columns: feasible, with the fixed variables at their values. */
TEST(TevraActiveGP, HandOverToConjugateGradientsEndsAtTheLastIterate)
{
    int handed = 0;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        Poly P = projtest::random_poly(6, 20, 0.5, 2, seed, 0.5);
        Objective F = random_objective(20, true, seed);
        current = &F;
        Handle h;
        TEVRAdata *D = h.D;
        std::vector<double> x(20, 0.0), lam(6, 0.0);
        for (KVRint j = 0; j < 20; j++)
            x[j] = std::isfinite(P.lo[j]) ? P.lo[j] : P.hi[j];
        phasetest::fill_problem(D, P, x, lam);
        D->value = obj_value;
        D->grad = obj_grad;
        h.parm()->NL = TRUE;
        h.parm()->grad_tol = 1e-12;
        int status = -1;
        std::string out = captured([&] { status = tevra(D); });
        ASSERT_TRUE(status == 0 || status == TEVRA_PATH_NOT_BUILT) << status;
        if (status != TEVRA_PATH_NOT_BUILT) continue;
        handed++;
        EXPECT_TRUE(contains(out, "conjugate-gradient phase")) << out;
        EXPECT_GT(h.stat()->agpit, 0);
        const double tol = 1e-8;
        for (KVRint j = 0; j < 20; j++) {
            EXPECT_GE(x[j], P.lo[j] - tol);
            EXPECT_LE(x[j], P.hi[j] + tol);
            if (P.lo[j] == P.hi[j]) {
                EXPECT_EQ(x[j], P.lo[j]);
            }
        }
        const std::vector<double> r = P.row_values(x);
        for (KVRint i = 0; i < 6; i++) {
            EXPECT_GE(r[i], P.bl[i] - tol);
            EXPECT_LE(r[i], P.bu[i] + tol);
        }
        EXPECT_NEAR(h.stat()->f, F.value(x.data()), 1e-10 * (1 + std::fabs(h.stat()->f)));
        for (double v : lam) EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_GT(handed, 0);
}

/* ------------------------------------------------------------------ */
/* The phase's exits, on a run taken step by step                     */
/* ------------------------------------------------------------------ */

namespace {

/* A nonlinear run over a random polyhedron taken through gradient
 * projection up to its hand-over to the active-set gradient projection. */
struct AtHandOver {
    Handle h;
    Poly P;
    std::vector<double> x, lam;
    StepRun R;
    bool ready = false;
    explicit AtHandOver(unsigned seed)
    {
        P = projtest::random_poly(4, 10, 0.6, 1, seed, 0.5);
        x.assign(P.n, 0.0);
        phasetest::fill_problem(h.D, P, x, lam);
        h.D->value = sep_value;
        h.D->grad = sep_grad;
        TEVRAparm *Parm = h.parm();
        Parm->NL = TRUE;
        Parm->PrintStatus = FALSE;
        Parm->grad_tol = 1e-14;
        if (R.prepare(h.D, TEVRA_NL) != 0 || R.start() != -1) return;
        ready = tevra_grad_proj(&R.Com) == TEVRA_ACTIVE_GP;
    }
    ~AtHandOver() { R.end(TEVRA_OK, false); }
};

} // namespace

/* No free variable: back to gradient projection at once. */
TEST(TevraActiveGP, NoFreeVariableGoesBack)
{
    AtHandOver A(3);
    ASSERT_TRUE(A.ready);
    const int agpit = A.h.stat()->agpit;
    A.R.Com.nf = 0;
    EXPECT_EQ(tevra_activeGP(&A.R.Com), TEVRA_GRAD_PROJ);
    EXPECT_EQ(A.h.stat()->agpit, agpit);
    A.R.Com.nf = A.R.Com.ncol;
}

/* agpmaxit iterations end the phase with 7. */
TEST(TevraActiveGP, IterationLimit)
{
    AtHandOver A(4);
    ASSERT_TRUE(A.ready);
    A.h.parm()->agpmaxit = A.h.stat()->agpit + 2;
    A.h.parm()->terminate_agp = 1000;
    EXPECT_EQ(tevra_activeGP(&A.R.Com), TEVRA_AGP_MAXIT);
    EXPECT_EQ(A.h.stat()->agpit, A.h.parm()->agpmaxit);
}

/* With terminate_agp = 1 the phase ends after the first step that adds no
 * constraint, handing the compressed face to the conjugate-gradient phase:
 * every column free, the layout check silent, the removed variables at
 * their recorded bounds and the removed rows at their recorded sides in
 * the caller's terms. */
TEST(TevraActiveGP, SettledFaceGoesToConjugateGradients)
{
    int seen = 0;
    for (unsigned seed : {3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        AtHandOver A(seed);
        if (!A.ready) continue;
        A.h.parm()->terminate_agp = 1;
        const int status = tevra_activeGP(&A.R.Com);
        if (status != TEVRA_CG) continue;
        seen++;
        TEVRAcom &C = A.R.Com;
        HVprob *Prob = C.hvcom->Prob;
        EXPECT_EQ(Prob->ncol, C.nf);
        for (KVRint j = 0; j < C.nf; j++) EXPECT_EQ(C.hvcom->Work->ib[j], 0);
        tevra_checkA(&C);
        std::vector<double> xu(C.userx, C.userx + C.ucol);
        for (KVRint k = 0; k < C.nf; k++) xu[C.ifree[k]] = C.x[k];
        for (KVRint q = 0; q < C.nc; q++) {
            const KVRint e = C.bound_cols[q], c = (e < 0) ? ~e : e;
            EXPECT_EQ(xu[c], (e < 0) ? A.P.lo[c] : A.P.hi[c]);
        }
        const std::vector<double> r = A.P.row_values(xu);
        for (KVRint q = 0; q < C.nr; q++) {
            const KVRint e = C.bound_rows[q];
            const KVRint i = Prob->rowperm[(e < 0) ? ~e : e - 1];
            const double side = (e < 0) ? A.P.bl[i] : A.P.bu[i];
            EXPECT_NEAR(r[i], side, 1e-8 * (1 + std::fabs(side)));
        }
        for (KVRint i = 0; i < A.P.m; i++) {
            EXPECT_GE(r[i], A.P.bl[i] - 1e-8);
            EXPECT_LE(r[i], A.P.bu[i] + 1e-8);
        }
    }
    EXPECT_GT(seen, 0);
}
