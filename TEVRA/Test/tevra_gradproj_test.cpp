/* The phase loop with gradient projection only, end to end through tevra:
 * convex quadratic programs against an enumeration of their active sets,
 * bound-constrained functions with known minimizers, a chemical-
 * equilibrium objective over equality rows against a dense Newton method
 * on its KKT system, and a knapsack row against a closed form; every
 * result in the caller's columns and units with an independent KKT test.
 * Also the hot starts of the projection solver, the statuses of the phase,
 * non-finite values from the callbacks, and every allocation failing. */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "holvik_internal.h"
#include "tevra_internal.h"
#include "tevra_objective_util.h"
#include "tevra_phase_util.h"

using namespace phasetest;
using projtest::max_diff;
using projtest::random_poly;
using projtest::scale_rows;

namespace {

/* ------------------------------------------------------------------ */
/* A run of one problem                                               */
/* ------------------------------------------------------------------ */

/* The objective of the current test (the callbacks have no context). */
std::function<double(const double *, KVRint)> g_value;
std::function<void(double *, const double *, KVRint)> g_grad;
const Quad *g_quad = nullptr;

void cb_value(double *f, double *x, KVRint n) { *f = g_value(x, n); }
void cb_grad(double *g, double *x, KVRint n) { g_grad(g, x, n); }

/* Hd (m entries) = H d, d[j] belonging to column ifree[j] (j without it). */
void cb_hprod(double *Hd, double *d, KVRint *ifree, KVRint m, KVRint n)
{
    const Quad &Q = *g_quad;
    for (KVRint i = 0; i < m; i++) Hd[i] = 0.0;
    for (KVRint k = 0; k < n; k++) {
        const KVRint j = (ifree != nullptr) ? ifree[k] : k;
        for (KVRint i = 0; i < m; i++) Hd[i] += Q.H[(size_t)i * Q.n + j] * d[k];
    }
}

/* A handle with the polyhedron P, the start x0 and GradProjOnly. */
struct PhaseRun {
    Poly P;
    std::vector<double> x, lam, c;
    DenseHessian Hess;
    Handle h;
    int status = -100;
    std::string out;
    PhaseRun(const Poly &Q, const std::vector<double> &x0) : P(Q), x(x0), lam(Q.m, 0.0)
    {
        fill_problem(h.D, P, x, lam);
        h.parm()->GradProjOnly = TRUE;
        h.parm()->PrintStatus = FALSE;
    }
    /* The objective through value and grad (class NL, or BNC without rows). */
    void callbacks()
    {
        h.D->value = cb_value;
        h.D->grad = cb_grad;
        if (P.m > 0)
            h.parm()->NL = TRUE;
        else
            h.parm()->BNC = TRUE;
    }
    /* A quadratic: the Hessian in compressed columns, or through hprod. */
    void quadratic(const Quad &Q, bool by_hprod)
    {
        c = Q.c;
        h.D->c = c.data();
        h.parm()->QP = TRUE;
        if (by_hprod) {
            g_quad = &Q;
            h.D->hprod = cb_hprod;
            return;
        }
        Hess.set(Q.H, Q.n);
        Hess.give(h.D);
    }
    int solve()
    {
        out = captured([&] { status = tevra(h.D); });
        return status;
    }
};


/* ------------------------------------------------------------------ */
/* Quadratic programs                                                 */
/* ------------------------------------------------------------------ */

struct QPCase {
    const char *name;
    KVRint m, n;
    int nfixed;
    int use_lombret, cholmod, scale_rows, by_hprod;
    double rowfactor; /* the caller's rows in units of very different size */
};

/* Convex QPs over bounds only, one row (the knapsack solver, or the
 * projection solver), and several rows (with fixed variables, rows in
 * units that differ by 1e6, without CHOLMOD, with the Hessian through
 * hprod): x equals the enumeration's minimizer, the multipliers its
 * multipliers in the caller's order and units, f the objective at x, and
 * (x, lambda) passes the KKT test. */
TEST(TevraGradProj, QuadraticProgramsAgainstEnumeration)
{
    const QPCase cases[] = {
        {"bounds", 0, 6, 0, 1, 1, 1, 0, 1},
        {"bounds fixed hprod", 0, 6, 2, 1, 1, 1, 1, 1},
        {"knapsack row", 1, 6, 0, 1, 1, 1, 0, 1},
        {"knapsack row fixed", 1, 6, 1, 1, 1, 1, 0, 1},
        {"one row holvik", 1, 5, 0, 0, 1, 1, 0, 1},
        {"rows", 3, 5, 0, 1, 1, 1, 0, 1},
        {"rows fixed", 3, 6, 2, 1, 1, 1, 0, 1},
        {"rows 1e6 apart", 3, 5, 0, 1, 1, 1, 0, 1e3},
        {"rows unscaled", 3, 5, 1, 1, 1, 0, 1, 1},
        {"rows no cholmod", 3, 5, 1, 1, 0, 1, 0, 1},
    };
    for (const QPCase &c : cases) {
        for (unsigned seed : {11u, 12u, 13u}) {
            Poly P = random_poly(c.m, c.n, 0.8, c.nfixed, seed, 2.0);
            if (c.m > 0) {
                std::vector<double> s(c.m);
                for (KVRint i = 0; i < c.m; i++) s[i] = std::pow(c.rowfactor, i - 1.0);
                scale_rows(P, s);
            }
            Quad Q = random_quad(c.n, seed + 100, 4.0);
            std::vector<double> xref, lref;
            ASSERT_TRUE(objtest::brute_force(P, objtest::quadratic_objective(Q), xref, &lref))
                << c.name;
            std::vector<double> x0(c.n, 0.0);
            PhaseRun R(P, x0);
            R.quadratic(Q, c.by_hprod);
            R.h.parm()->grad_tol = 1e-10;
            R.h.parm()->use_lombret = c.use_lombret;
            R.h.parm()->ScaleRows = c.scale_rows;
            R.h.D->Parms->holvik->cholmod = c.cholmod;
            ASSERT_EQ(R.solve(), 0) << c.name << " seed " << seed << "\n" << R.out;
            const double xs = 1.0 + max_diff(xref, std::vector<double>(c.n, 0.0));
            EXPECT_LT(max_diff(R.x, xref), 1e-6 * xs) << c.name << " seed " << seed;
            double lscale = 1.0;
            for (double v : lref) lscale = std::max(lscale, std::fabs(v));
            EXPECT_LT(max_diff(R.lam, lref), 1e-5 * lscale) << c.name << " seed " << seed;
            EXPECT_NEAR(R.h.stat()->f, Q.value(R.x), 1e-9 * (1 + std::fabs(Q.value(R.x))));
            EXPECT_LT(kkt_error(P, R.x, R.lam, Q.grad(R.x), 1e-8), 1e-6) << c.name;
            EXPECT_LE(R.h.stat()->err, 1e-10);
            EXPECT_EQ(R.h.D->Stats->use_tevra, TRUE);
        }
    }
}

/* ------------------------------------------------------------------ */
/* Bound-constrained nonlinear functions                              */
/* ------------------------------------------------------------------ */

struct BoundCase {
    const char *name;
    std::function<double(const double *, KVRint)> f;
    std::function<void(double *, const double *, KVRint)> g;
    std::vector<double> lo, hi, x0, xstar;
    double tol; /* of x: a flat minimum is found less closely */
};

std::vector<double> clamp_of(const std::vector<double> &t, const std::vector<double> &lo,
                             const std::vector<double> &hi)
{
    std::vector<double> x(t.size());
    for (size_t j = 0; j < t.size(); j++) x[j] = std::min(std::max(t[j], lo[j]), hi[j]);
    return x;
}

/* f = sum_j exp(x_j) - a_j x_j and its gradient. */
std::function<double(const double *, KVRint)> exp_value(const std::vector<double> &a)
{
    return [a](const double *x, KVRint n) {
        double s = 0;
        for (KVRint j = 0; j < n; j++) s += std::exp(x[j]) - a[j] * x[j];
        return s;
    };
}
std::function<void(double *, const double *, KVRint)> exp_grad(const std::vector<double> &a)
{
    return [a](double *g, const double *x, KVRint n) {
        for (KVRint j = 0; j < n; j++) g[j] = std::exp(x[j]) - a[j];
    };
}

/* The Rosenbrock function and its gradient. */
double rosen_value(const double *x, KVRint)
{
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
}
void rosen_grad(double *g, const double *x, KVRint)
{
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
}

/* Functions whose minimizer over the box is known in closed form: a
 * separable exponential (the clamp of log a_j), a separable quartic (the
 * clamp of its centre), the Rosenbrock function with x1 <= 0.5 (at
 * (0.5, 0.25)), and a linear function pushing one variable to its upper
 * bound from its lower bound (f = -100 x on [0, 1] from 0 gives 1), also
 * beside a fixed variable (so that the run maps its columns). */
TEST(TevraGradProj, BoundConstrainedKnownMinimizers)
{
    const std::vector<double> a = {0.5, 1.0, 2.0, 4.0, 8.0, 0.1};
    const std::vector<double> elo = {-0.5, -INF, 0.0, 0.0, 1.0, -1.0},
                              ehi = {INF, 0.5, 1.0, 1.0, INF, 1.0};
    std::vector<double> loga;
    for (double v : a) loga.push_back(std::log(v));
    const BoundCase cases[] = {
        {"exponential", exp_value(a), exp_grad(a), elo, ehi, {0, 0, 0, 0, 1, 0}, clamp_of(loga, elo, ehi), 1e-8},
        {"quartic",
         [](const double *x, KVRint n) {
             double s = 0;
             for (KVRint j = 0; j < n; j++) s += std::pow(x[j] - (j - 2.0), 4);
             return s;
         },
         [](double *g, const double *x, KVRint n) {
             for (KVRint j = 0; j < n; j++) g[j] = 4 * std::pow(x[j] - (j - 2.0), 3);
         },
         {-1, -1, -1, -1}, {1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5}, {-1, -1, 0, 1}, 2e-3},
        {"rosenbrock", rosen_value, rosen_grad,
         {-2, -2}, {0.5, 2}, {-1.2, 1}, {0.5, 0.25}, 1e-7},
        {"rosenbrock without bounds", rosen_value, rosen_grad,
         {-INF, -INF}, {INF, INF}, {-1.2, 1}, {1, 1}, 1e-6},
        {"-100 x from its lower bound",
         [](const double *x, KVRint) { return -100 * x[0]; },
         [](double *g, const double *, KVRint) { g[0] = -100; }, {0}, {1}, {0}, {1}, 0.0},
        {"-100 x beside a fixed variable",
         [](const double *x, KVRint) { return -100 * x[0] + x[1] * x[1]; },
         [](double *g, const double *x, KVRint) {
             g[0] = -100;
             g[1] = 2 * x[1];
         },
         {0, 0.25}, {1, 0.25}, {0, 0.25}, {1, 0.25}, 0.0},
    };
    for (const BoundCase &c : cases) {
        Poly P;
        P.n = (KVRint)c.lo.size();
        P.lo = c.lo;
        P.hi = c.hi;
        P.pack();
        g_value = c.f;
        g_grad = c.g;
        PhaseRun R(P, c.x0);
        R.callbacks();
        R.h.parm()->grad_tol = 1e-9;
        ASSERT_EQ(R.solve(), 0) << c.name << "\n" << R.out;
        EXPECT_LE(max_diff(R.x, c.xstar), c.tol) << c.name;
        std::vector<double> g(P.n);
        c.g(g.data(), R.x.data(), P.n);
        EXPECT_LT(kkt_error(P, R.x, R.lam, g, 1e-6), 1e-5) << c.name;
        EXPECT_NEAR(R.h.stat()->f, c.f(R.x.data(), P.n), 1e-12 * (1 + std::fabs(R.h.stat()->f)));
    }
}

/* ------------------------------------------------------------------ */
/* Nonlinear objectives over rows                                     */
/* ------------------------------------------------------------------ */

const double kChem[10] = {-6.089, -17.164, -34.054, -5.914, -24.721,
                          -14.986, -24.1,  -10.708, -26.662, -22.179};

double chem_value(const double *x, KVRint n)
{
    double s = 0, f = 0;
    for (KVRint j = 0; j < n; j++) s += x[j];
    for (KVRint j = 0; j < n; j++) f += x[j] * (kChem[j] + std::log(x[j] / s));
    return f;
}
void chem_grad(double *g, const double *x, KVRint n)
{
    double s = 0;
    for (KVRint j = 0; j < n; j++) s += x[j];
    for (KVRint j = 0; j < n; j++) g[j] = kChem[j] + std::log(x[j] / s);
}

/* min sum x_j (c_j + log(x_j / sum x)) s.t. A x = b by Newton's method on
 * the KKT system g(x) - A'lambda = 0, A x = b (Hessian diag(1/x) - 1/s),
 * from x = 0.1, each step shortened to keep x positive. */
bool chem_newton(const Poly &P, std::vector<double> &x, std::vector<double> &lam)
{
    const KVRint n = P.n, m = P.m, N = n + m;
    x.assign(n, 0.1);
    lam.assign(m, 0.0);
    for (int it = 0; it < 100; it++) {
        double s = 0;
        for (double v : x) s += v;
        std::vector<double> g(n), M((size_t)N * N, 0.0), r(N);
        chem_grad(g.data(), x.data(), n);
        std::vector<double> rv = P.row_values(x);
        double res = 0;
        for (KVRint j = 0; j < n; j++) {
            double t = g[j];
            for (KVRint i = 0; i < m; i++) t -= P.a(i, j) * lam[i];
            r[j] = -t;
            res = std::max(res, std::fabs(t));
            for (KVRint k = 0; k < n; k++) M[(size_t)j * N + k] = ((j == k) ? 1 / x[j] : 0) - 1 / s;
            for (KVRint i = 0; i < m; i++) M[(size_t)j * N + n + i] = -P.a(i, j);
        }
        for (KVRint i = 0; i < m; i++) {
            r[n + i] = P.bl[i] - rv[i];
            res = std::max(res, std::fabs(r[n + i]));
            for (KVRint j = 0; j < n; j++) M[(size_t)(n + i) * N + j] = P.a(i, j);
        }
        if (res < 1e-13) return true;
        if (!dense_solve(M, r, N)) return false;
        double t = 1.0;
        for (KVRint j = 0; j < n; j++)
            if (x[j] + t * r[j] <= 0) t = 0.9 * x[j] / -r[j];
        for (KVRint j = 0; j < n; j++) x[j] += t * r[j];
        for (KVRint i = 0; i < m; i++) lam[i] += t * r[n + i];
    }
    return false;
}

/* The chemical-equilibrium objective over three equality rows and the
 * lower bounds 1e-6 (the rows given densely, so that the run converts
 * them), with and without row scaling, and with the rows scaled by the
 * caller: x and the multipliers (in the caller's units) match the dense
 * Newton reference, and the KKT test holds. */
TEST(TevraGradProj, ChemicalEquilibriumAgainstNewton)
{
    const double A[30] = {1, 2, 2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2,
                          1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 1};
    for (int variant = 0; variant < 3; variant++) {
        Poly P;
        P.m = 3;
        P.n = 10;
        P.A.assign(A, A + 30);
        P.bl = {2, 1, 1};
        P.bu = P.bl;
        if (variant == 2) scale_rows(P, {1e3, 1e-2, 7.0}); /* other units */
        P.lo.assign(10, 1e-6);
        P.hi.assign(10, INF);
        P.pack();
        std::vector<double> xref, lref;
        ASSERT_TRUE(chem_newton(P, xref, lref));
        g_value = chem_value;
        g_grad = chem_grad;
        PhaseRun R(P, std::vector<double>(10, 0.1));
        R.h.D->Ap = nullptr;
        R.h.D->Ai = nullptr;
        R.h.D->Ax = nullptr;
        R.h.D->A_by_rows = R.P.A.data();
        R.h.D->bu = R.h.D->bl; /* every row an equality */
        R.callbacks();
        R.h.parm()->grad_tol = 1e-10;
        R.h.parm()->ScaleRows = variant != 1;
        ASSERT_EQ(R.solve(), 0) << "variant " << variant << "\n" << R.out;
        EXPECT_LT(max_diff(R.x, xref), 1e-7) << "variant " << variant;
        double ls = 1;
        for (double v : lref) ls = std::max(ls, std::fabs(v));
        EXPECT_LT(max_diff(R.lam, lref), 1e-6 * ls) << "variant " << variant;
        std::vector<double> g(10);
        chem_grad(g.data(), R.x.data(), 10);
        EXPECT_LT(kkt_error(P, R.x, R.lam, g), 1e-8);
    }
}

/* A knapsack row: min sum exp(x_j) - a_j x_j s.t. lo <= sum x_j <= hi and
 * bounds, whose minimizer is x_j = clamp(log(a_j + lambda)) with the row's
 * multiplier lambda found by bisection; with the row active at either side
 * and inactive. */
TEST(TevraGradProj, KnapsackRowAgainstBisection)
{
    const std::vector<double> a = {0.5, 1.0, 2.0, 4.0, 3.0};
    const KVRint n = 5;
    struct {
        double bl, bu;
    } sides[] = {{-INF, 0.5}, {3.0, INF}, {-10, 10}, {1.0, 1.0}};
    for (auto &s : sides) {
        Poly P;
        P.m = 1;
        P.n = n;
        P.A.assign(n, 1.0);
        P.bl = {s.bl};
        P.bu = {s.bu};
        P.lo = {-1, -1, -1, -1, -1};
        P.hi = {1, 2, 0.5, 2, 2};
        P.pack();
        auto x_of = [&](double lam) {
            std::vector<double> x(n);
            for (KVRint j = 0; j < n; j++) {
                const double t = (a[j] + lam > 0) ? std::log(a[j] + lam) : -INF;
                x[j] = std::min(std::max(t, P.lo[j]), P.hi[j]);
            }
            return x;
        };
        auto sum = [&](double lam) {
            double t = 0;
            for (double v : x_of(lam)) t += v;
            return t;
        };
        double lam = 0.0;
        const double s0 = sum(0.0);
        if (s0 < s.bl || s0 > s.bu) { /* the row active: bisect on lambda */
            const double side = (s0 < s.bl) ? s.bl : s.bu;
            double lo = -100.0, hi = 100.0;
            for (int it = 0; it < 200; it++) {
                const double mid = 0.5 * (lo + hi);
                (sum(mid) < side ? lo : hi) = mid;
            }
            lam = 0.5 * (lo + hi);
        }
        const std::vector<double> xref = x_of(lam);
        g_value = exp_value(a);
        g_grad = exp_grad(a);
        PhaseRun R(P, std::vector<double>(n, 0.0));
        R.callbacks();
        R.h.parm()->grad_tol = 1e-10;
        ASSERT_EQ(R.solve(), 0) << s.bl << " " << s.bu << "\n" << R.out;
        EXPECT_LT(max_diff(R.x, xref), 1e-7) << s.bl << " " << s.bu;
        EXPECT_NEAR(R.lam[0], lam, 1e-6 * (1 + std::fabs(lam))) << s.bl << " " << s.bu;
    }
}

/* Rows that only fixed variables enter are constants: satisfied, the run
 * solves the rest with zero multipliers; violated, it ends with 2 (the
 * knapsack solver's own infeasibility status when it still has free
 * columns) and the caller's x as it was.  Also with every variable fixed,
 * through the projection solver and the knapsack row. */
TEST(TevraGradProj, RowsOfFixedVariablesOnly)
{
    for (int allfixed = 0; allfixed < 2; allfixed++) {
        for (KVRint m : {1, 2}) {
            for (int violated = 0; violated < 2; violated++) {
                Poly P;
                P.m = m;
                P.n = 3;
                P.A.assign((size_t)m * 3, 0.0);
                P.A[0] = 1.0; /* row 0: x0 + 2 x1 */
                P.A[1] = 2.0;
                if (m == 2) P.A[3 + 1] = -1.0; /* row 1: -x1 */
                P.lo = {0.5, 0.25, allfixed ? 0.75 : -1.0};
                P.hi = {0.5, 0.25, allfixed ? 0.75 : 1.0};
                P.bl = {violated ? 2.0 : 0.0};
                P.bu = {5.0};
                if (m == 2) {
                    P.bl.push_back(-0.25);
                    P.bu.push_back(-0.25);
                }
                P.pack();
                g_value = [](const double *x, KVRint) { return std::pow(x[2] - 3, 2); };
                g_grad = [](double *g, const double *x, KVRint) {
                    g[0] = g[1] = 0;
                    g[2] = 2 * (x[2] - 3);
                };
                const std::vector<double> x0 = {0.1, 0.2, 0.3};
                PhaseRun R(P, x0);
                R.callbacks();
                R.lam.assign(m, 7.0);
                const int status = R.solve();
                const char *what = violated ? "violated" : "satisfied";
                if (violated) {
                    /* the knapsack solver with free columns reports it itself */
                    const int expect = (m == 1 && !allfixed) ? LOMBRET_INFEASIBLE : TEVRA_INFEASIBLE;
                    EXPECT_EQ(status, expect) << what << " m " << m;
                    EXPECT_EQ(R.x, x0);
                    continue;
                }
                ASSERT_EQ(status, 0) << what << " m " << m << "\n" << R.out;
                EXPECT_EQ(R.x, (std::vector<double>{0.5, 0.25, allfixed ? 0.75 : 1.0}));
                EXPECT_EQ(R.lam, std::vector<double>(m, 0.0));
                EXPECT_EQ(R.h.D->lbtdata->a, nullptr) << "no pointer into the run's storage";
                EXPECT_EQ(R.h.D->hvdata->Ap, nullptr);
            }
        }
    }
}

/* ------------------------------------------------------------------ */
/* Hot starts                                                         */
/* ------------------------------------------------------------------ */

/* A QP over 40 rows that takes many projected steps: every projection
 * after the start is a hot start, and the projection solver modifies its
 * kept factor instead of factoring again: its factorization count stays a
 * small fraction of the projections (one for the start projection, one
 * for the first hot start, which starts without multipliers, few more). */
TEST(TevraGradProj, HotStartsReuseTheKeptFactor)
{
    Poly P = random_poly(40, 120, 0.05, 3, 7, 2.0);
    Quad Q;
    Q.n = P.n;
    Q.H.assign((size_t)P.n * P.n, 0.0);
    for (KVRint j = 0; j < P.n; j++) Q.H[(size_t)j * P.n + j] = 1.0 + 99.0 * j / P.n;
    for (KVRint j = 0; j < P.n; j++) Q.c.push_back(std::sin(3.0 * j) * 20);
    PhaseRun R(P, std::vector<double>(P.n, 0.0));
    R.quadratic(Q, false);
    R.h.parm()->grad_tol = 1e-8;
    ASSERT_EQ(R.solve(), 0) << R.out;
    const TEVRAstat *S = R.h.stat();
    const HVstat *H = R.h.D->Stats->holvik;
    EXPECT_GE(S->nproject, 30) << "a problem with many projections";
    EXPECT_EQ(S->nproject, S->gpit + 1) << "the start projection and one per step";
    EXPECT_LE(H->nchols, 2 + S->nproject / 10) << "nproject " << S->nproject;
    EXPECT_LT(kkt_error(P, R.x, R.lam, Q.grad(R.x), 1e-7), 1e-5);
}

/* ------------------------------------------------------------------ */
/* Statuses and their fixtures                                        */
/* ------------------------------------------------------------------ */

/* f = (x0 - 3)^2 for x0 >= 4 and 1e10 below it, with x1 fixed at 0.3: the
 * first projected step from x0 = 5 overshoots to a value of 1e10. */
double cliff_value(const double *x, KVRint) { return (x[0] >= 4) ? std::pow(x[0] - 3, 2) : 1e10; }
void cliff_grad(double *g, const double *x, KVRint) { g[0] = 2 * (x[0] - 3); g[1] = 0; }

/* Limits and failures of the phase, each with its evidence:
 *   6: gpmaxit steps; x is the last step's point, feasible and better;
 *   8: a line search out of steps; x is the last accepted point (here the
 *      start), not the rejected trial point, also with a fixed variable
 *      (the run maps columns through colperm);
 *  14: the objective is infinite or NaN at the projected start; the
 *      caller's x is as it was, one evaluation was made;
 *  15: the objective is never finite along the direction. */
TEST(TevraGradProj, StatusesOfThePhase)
{
    /* 6 */
    {
        Poly P = random_poly(3, 6, 0.8, 1, 21, 2.0);
        Quad Q = random_quad(6, 22, 4.0);
        PhaseRun R(P, std::vector<double>(6, 0.0));
        R.quadratic(Q, false);
        R.h.parm()->gpmaxit = 2;
        R.h.parm()->grad_tol = 1e-14;
        ASSERT_EQ(R.solve(), TEVRA_GP_MAXIT) << R.out;
        EXPECT_EQ(R.h.stat()->gpit, 2);
        std::vector<double> lz(P.m, 0.0);
        EXPECT_LT(kkt_error(P, R.x, lz, std::vector<double>(6, 0.0)), 1e-9) << "feasible";
        std::vector<double> xs;
        {
            Poly P0 = P;
            P0.y.assign(6, 0.0);
            ASSERT_TRUE(projtest::brute_force(P0, xs));
        }
        EXPECT_LT(Q.value(R.x), Q.value(xs)) << "better than the start";
        EXPECT_NEAR(R.h.stat()->f, Q.value(R.x), 1e-10);
    }
    /* 8 */
    for (int fixed = 0; fixed < 2; fixed++) {
        Poly P;
        P.n = 2;
        P.lo = {-10, fixed ? 0.3 : -10};
        P.hi = {10, fixed ? 0.3 : 10};
        P.pack();
        g_value = cliff_value;
        g_grad = cliff_grad;
        PhaseRun R(P, {5.0, 0.3});
        R.callbacks();
        R.h.parm()->maxsteps = 1;
        ASSERT_EQ(R.solve(), TEVRA_GP_LINESEARCH) << R.out;
        EXPECT_EQ(R.x, (std::vector<double>{5.0, 0.3})) << "fixed " << fixed;
        EXPECT_EQ(R.h.stat()->gpnf, 1);
    }
    /* 14 */
    for (double bad : {INF, std::nan("")}) {
        Poly P = random_poly(2, 4, 1.0, 0, 23, 2.0);
        g_value = [bad](const double *x, KVRint) { return (x[0] > -100) ? bad : 0.0; };
        g_grad = [](double *g, const double *, KVRint n) {
            for (KVRint j = 0; j < n; j++) g[j] = 1;
        };
        const std::vector<double> x0 = {7, -7, 7, -7};
        PhaseRun R(P, x0);
        R.callbacks();
        R.h.parm()->PrintStatus = TRUE;
        ASSERT_EQ(R.solve(), TEVRA_START_NOT_FINITE);
        EXPECT_TRUE(contains(R.out, "infinite or nan at either the"));
        EXPECT_EQ(R.x, x0);
        EXPECT_EQ(R.h.stat()->mcnf, 1);
        EXPECT_EQ(R.h.stat()->gpit, 0);
    }
    /* 15 */
    {
        Poly P;
        P.n = 3;
        P.lo.assign(3, -5);
        P.hi.assign(3, 5);
        P.pack();
        int calls = 0;
        g_value = [&calls](const double *x, KVRint n) {
            double s = 0;
            for (KVRint j = 0; j < n; j++) s += x[j] * x[j];
            return (calls++ == 0) ? s : INF;
        };
        g_grad = [](double *g, const double *x, KVRint n) {
            for (KVRint j = 0; j < n; j++) g[j] = 2 * x[j];
        };
        PhaseRun R(P, {1, 2, 3});
        R.callbacks();
        ASSERT_EQ(R.solve(), TEVRA_NO_FINITE_VALUE) << R.out;
        EXPECT_EQ(R.h.stat()->gpnf, 1 + R.h.parm()->ninf_tries);
    }
}

/* With the error divided by the gradient's size (scale_error_by_gmax),
 * a step that lands exactly on the minimizer leaves g = 0 and gmax = 0:
 * the error then counts as 0 and the run converges there (0/0 would never
 * pass the test). */
TEST(TevraGradProj, ZeroGradientWithTheErrorScaledByGmax)
{
    Poly P;
    P.n = 1;
    P.lo = {0};
    P.hi = {1};
    P.pack();
    g_value = [](const double *x, KVRint) { return 0.5 * (x[0] - 0.5) * (x[0] - 0.5); };
    g_grad = [](double *g, const double *x, KVRint) { g[0] = x[0] - 0.5; };
    PhaseRun R(P, {0.0});
    R.callbacks();
    R.h.parm()->bbk = 1.0; /* the first step lands on 0.5 */
    R.h.parm()->scale_error_by_gmax = TRUE;
    R.h.parm()->gpmaxit = 100;
    ASSERT_EQ(R.solve(), 0) << R.out;
    EXPECT_EQ(R.x[0], 0.5);
    EXPECT_EQ(R.h.stat()->err, 0.0);
}

/* A callback that turns NaN in the middle of a run (the value, the
 * gradient, or the Hessian product of a quadratic, from its k-th call on)
 * never ends a run with status 0, and every run ends. */
TEST(TevraGradProj, NaNFromACallbackNeverConverges)
{
    const double NaN = std::nan("");
    Poly P = random_poly(3, 6, 0.8, 0, 31, 2.0);
    Quad Q = random_quad(6, 32, 4.0);
    for (int what = 0; what < 3; what++) {
        for (int k : {2, 3, 5, 9}) {
            int calls = 0;
            g_value = [&](const double *x, KVRint) {
                std::vector<double> v(x, x + 6);
                return (what == 0 && ++calls >= k) ? NaN : Q.value(v);
            };
            g_grad = [&](double *g, const double *x, KVRint) {
                std::vector<double> v(x, x + 6), gg = Q.grad(v);
                const bool bad = what == 1 && ++calls >= k;
                for (KVRint j = 0; j < 6; j++) g[j] = bad ? NaN : gg[j];
            };
            PhaseRun R(P, std::vector<double>(6, 0.0));
            if (what < 2) {
                R.callbacks();
            } else {
                R.quadratic(Q, true);
                R.h.D->hprod = [](double *Hd, double *d, KVRint *ifree, KVRint m, KVRint n) {
                    static int c = 0;
                    cb_hprod(Hd, d, ifree, m, n);
                    if (++c % 4 == 0) Hd[0] = std::nan("");
                };
            }
            R.h.parm()->gpmaxit = 5000;
            R.h.parm()->grad_tol = 1e-12;
            R.solve();
            EXPECT_NE(R.status, 0) << "what " << what << " k " << k << "\n" << R.out;
            if (what == 2) { /* a non-finite quadratic value ends the search */
                EXPECT_EQ(R.status, TEVRA_NO_FINITE_VALUE) << "k " << k;
            }
        }
    }
}

/* The ordinary Armijo search whose unit step has no finite value backs off
 * to half the step, rejects it, accepts a shorter one, and then prefers
 * the first try's lower value: it takes that try's step, where f is
 * finite, never the unit step x + d (whose value is infinite). */
TEST(TevraGradProj, ArmijoFallbackTakesTheFirstFiniteTry)
{
    Poly P;
    P.n = 1;
    P.lo = {-10};
    P.hi = {10};
    P.pack();
    g_value = [](const double *x, KVRint) {
        if (x[0] > 1.5) return INF;
        if (std::fabs(x[0] - 1.0) < 1e-12) return -0.45;
        if (std::fabs(x[0] - 0.2) < 1e-12) return -0.3;
        return 0.0;
    };
    g_grad = [](double *g, const double *, KVRint) { g[0] = -1; };
    PhaseRun R(P, {0.0});
    R.callbacks();
    R.h.parm()->bbk = 2.0;          /* the first step: d = 2 */
    R.h.parm()->Armijo_delta = 0.5; /* rejects -0.45 at 0.5, accepts -0.3 at 0.1 */
    R.h.parm()->gpmaxit = 1;
    ASSERT_EQ(R.solve(), TEVRA_GP_MAXIT) << R.out;
    EXPECT_EQ(R.x[0], 1.0) << "the first try's point";
    EXPECT_EQ(R.h.stat()->f, -0.45);
}

/* The progress output of the start and of gradient projection, for each
 * projector, does not change the run: the same x as without output. */
TEST(TevraGradProj, ProgressOutputLeavesTheRunAlone)
{
    for (KVRint m : {0, 1, 3}) {
        Poly P = random_poly(m, 5, 0.8, 1, 81, 2.0);
        Quad Q = random_quad(5, 82, 4.0);
        std::vector<double> x[2];
        for (int level : {0, 3}) {
            PhaseRun R(P, std::vector<double>(5, 0.0));
            R.quadratic(Q, false);
            R.h.parm()->PrintLevel = level;
            ASSERT_EQ(R.solve(), 0) << "m " << m;
            x[level ? 1 : 0] = R.x;
            if (level == 0) {
                EXPECT_EQ(R.out, "");
                continue;
            }
            for (const char *line : {"Project starting point on polyhedron",
                                     "starting function value:", "START grad_proj, testtol:",
                                     "GP starting function value:", "error based on gradproj:",
                                     "GP iter:", "update reference"})
                EXPECT_TRUE(contains(R.out, line)) << "m " << m << ": " << line;
            if (m > 1) {
                EXPECT_TRUE(contains(R.out, "projection in tevra_gradproj_step"));
            }
        }
        EXPECT_EQ(x[0], x[1]) << "m " << m;
    }
}

/* ------------------------------------------------------------------ */
/* Every allocation failing                                           */
/* ------------------------------------------------------------------ */

/* Each allocation of a run (the presolve's, the working storage, the
 * projection solver's build in the start projection) made to fail in turn,
 * for bounds only, a knapsack row, rows in the projection solver with and
 * without fixed variables, and a QP: the run ends with 10 (or the
 * projector's out-of-memory status), the caller's x, lambda and problem as
 * they were, the other solvers' parameters restored, nothing leaked (the
 * handle checks at its release); once no allocation fails, the run
 * succeeds. */
TEST(TevraGradProj, EveryAllocationFailingInTurn)
{
    struct {
        const char *name;
        KVRint m;
        int nfixed, qp;
    } cases[] = {
        {"bounds", 0, 1, 0}, {"knapsack row", 1, 1, 0}, {"rows", 3, 0, 0},
        {"rows fixed", 3, 2, 0}, {"qp rows fixed", 3, 1, 1},
    };
    for (auto &c : cases) {
        Poly P = random_poly(c.m, 6, 0.8, c.nfixed, 41, 2.0);
        Quad Q = random_quad(6, 42, 4.0);
        g_value = [&Q](const double *x, KVRint) { return Q.value(std::vector<double>(x, x + 6)); };
        g_grad = [&Q](double *g, const double *x, KVRint) {
            std::vector<double> gg = Q.grad(std::vector<double>(x, x + 6));
            std::copy(gg.begin(), gg.end(), g);
        };
        int ok = 0, failed = 0;
        for (long fail = 1; fail < 200 && ok == 0; fail++) {
            const std::vector<double> x0 = {0.3, -0.2, 0.1, 0.4, -0.5, 0.2};
            PhaseRun R(P, x0);
            if (c.qp)
                R.quadratic(Q, false);
            else
                R.callbacks();
            R.h.parm()->use_lambda = c.m > 0;
            for (KVRint i = 0; i < c.m; i++) R.lam[i] = 0.5 - i;
            const std::vector<double> lam0 = R.lam;
            HVparm hv;
            LBTparm lb;
            std::memcpy(&hv, R.h.D->Parms->holvik, sizeof hv);
            std::memcpy(&lb, R.h.D->Parms->lombret, sizeof lb);
            kvr_test_fail_at(fail);
            R.solve();
            kvr_test_fail_at(0);
            EXPECT_EQ(0, std::memcmp(&hv, R.h.D->Parms->holvik, sizeof hv)) << c.name;
            EXPECT_EQ(0, std::memcmp(&lb, R.h.D->Parms->lombret, sizeof lb)) << c.name;
            if (R.status == 0) {
                ok++;
                std::vector<double> g = Q.grad(R.x);
                EXPECT_LT(kkt_error(P, R.x, R.lam, g, 1e-7), 1e-5) << c.name;
                continue;
            }
            failed++;
            EXPECT_TRUE(R.status == TEVRA_OUT_OF_MEMORY || R.status == HOLVIK_OUT_OF_MEMORY)
                << c.name << " fail " << fail << " status " << R.status;
            EXPECT_EQ(R.x, x0) << c.name << " fail " << fail;
            EXPECT_EQ(R.lam, lam0) << c.name << " fail " << fail;
        }
        EXPECT_EQ(ok, 1) << c.name;
        EXPECT_GE(failed, 2) << c.name;
    }
}

} // namespace
