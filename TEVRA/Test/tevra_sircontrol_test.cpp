/* The problem of the sircontrol example through the library, with the
 * program's own callbacks (its source is compiled into this test, its main
 * renamed): the gradient callbacks against central differences of an
 * objective evaluated here, the three callbacks against each other and the
 * closed-form entries, and the solve: the reported objective is J at the
 * returned x by the evaluation here, and x with the returned multipliers
 * satisfies the optimality conditions (equality rows, bounds, the reduced
 * gradient) to the solver's tolerance. */
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "tevra.h"
#include "tevra_phase_util.h"
#include "tevra_test_util.h"

#define main sircontrol_main
#include "sircontrol.cpp"
#undef main

namespace {

const KVRint N = 500, NCOL = 4 * N - 2, NROW = N - 1;

/* J at x, by an explicit Euler recursion of the SIR model written here
 * from the model's definition (the program's globals are not read). */
double J(const std::vector<double> &x)
{
    const double hh = 50.0 / N;
    const double A = 5, B = 50, C = 300, P = 0.1, MU = 0.005, NU = 0.00188, ETA = 0.1,
                 RHO = 0.007, GAMMA = 0.00683, BETA = 0.2426, KAPPA = 0.3, ALPHA = 2e-05;
    double s = 1000, i = 10, r = 0, sum = 0;
    for (KVRint k = 0; k < N; k++) {
        const double uk = x[k], vk = x[3 * N - 2 + k];
        sum += hh * (A * i + B * uk + C * vk);
        const double tot = s + i + r, inf = BETA * s * i / tot;
        const double s1 = s + hh * (GAMMA * tot - NU * s - inf + RHO * r - KAPPA * uk * s);
        const double i1 = i + hh * (inf - (NU + MU + ALPHA) * i - ETA * vk * i);
        const double r1 = r + hh * (-(NU + RHO) * r + KAPPA * uk * s + ALPHA * i + ETA * vk * i);
        s = s1;
        i = i1;
        r = r1;
    }
    for (KVRint k = N; k < 3 * N - 2; k++) sum += P * x[k];
    return sum;
}

/* The program's trajectories, as its main allocates them. */
struct Trajectories {
    std::vector<double> store[10];
    Trajectories()
    {
        h = T / n;
        double **arr[10] = {&u, &v, &zeta, &iota, &S, &I, &R, &lS, &lI, &lR};
        for (int q = 0; q < 10; q++) {
            store[q].assign(N, 0.0);
            *arr[q] = store[q].data();
        }
    }
};

/* A point inside the bounds: controls in [0, 1], slacks >= 0. */
std::vector<double> random_point(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    std::vector<double> x(NCOL);
    for (auto &e : x) e = U(rng);
    return x;
}

} // namespace

/* grad and valgrad agree with value and with central differences of J
 * evaluated here; value is J; the entries the model fixes: the last
 * controls' gradient is h b = 5 and h c = 30, every slack entry 0.1. */
TEST(Sircontrol, CallbacksMatchFiniteDifferences)
{
    Trajectories T_;
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        std::vector<double> x = random_point(seed), g(NCOL), g2(NCOL);
        double f = 0, f2 = 0;
        value(&f, x.data(), NCOL);
        EXPECT_NEAR(f, J(x), 1e-12 * std::fabs(f));
        grad(g.data(), x.data(), NCOL);
        valgrad(&f2, g2.data(), x.data(), NCOL);
        EXPECT_EQ(f2, f);
        for (KVRint j = 0; j < NCOL; j++) ASSERT_EQ(g2[j], g[j]) << j;
        EXPECT_NEAR(g[N - 1], 5.0, 1e-12);
        EXPECT_NEAR(g[4 * N - 3], 30.0, 1e-12);
        for (KVRint j = N; j < 3 * N - 2; j++) ASSERT_EQ(g[j], 0.1) << j;
        double gmax = 0;
        for (double e : g) gmax = std::max(gmax, std::fabs(e));
        for (KVRint j = 0; j < NCOL; j++) {
            const double t = 1e-5;
            std::vector<double> xp = x, xm = x;
            xp[j] += t;
            xm[j] -= t;
            const double fd = (J(xp) - J(xm)) / (2 * t);
            ASSERT_NEAR(g[j], fd, 1e-6 * gmax) << "entry " << j;
        }
    }
}

/* The problem as the program hands it to the solver: the equality rows
 * as triples, zero sides, the bounds, the callbacks, grad_tol 1e-8, the
 * zero start. */
struct SirHandle {
    Handle hd;
    std::vector<KVRint> Ti, Tj;
    std::vector<double> Tx, sides, lo, hi;
    SirHandle() : sides(NROW, 0.0), lo(NCOL, 0.0), hi(NCOL, 1.0)
    {
        for (KVRint i = 0; i < NROW; i++) {
            const KVRint col[4] = {i, i + 1, i + N, i + 2 * N - 1};
            const double val[4] = {1, -1, -1, 1};
            for (int q = 0; q < 4; q++) {
                Ti.push_back(i);
                Tj.push_back(col[q]);
                Tx.push_back(val[q]);
            }
        }
        for (KVRint j = N; j < 3 * N - 2; j++) hi[j] = std::numeric_limits<double>::infinity();
        TEVRAdata *D = hd.D;
        D->nrow = NROW;
        D->ncol = NCOL;
        D->Ti = Ti.data();
        D->Tj = Tj.data();
        D->Tx = Tx.data();
        D->Tnz = (KVRint)Tx.size();
        D->bl = D->bu = sides.data();
        D->lo = lo.data();
        D->hi = hi.data();
        D->value = value;
        D->grad = grad;
        D->valgrad = valgrad;
        D->Parms->tevra->grad_tol = 1e-8;
        D->Parms->tevra->PrintStatus = FALSE;
    }
};

/* The solve as the program sets it up: success through every phase of
 * the loop; the reported objective is J at x; the rows hold, the bounds
 * hold, and with the returned multipliers the reduced gradient is zero at
 * free variables and of the right sign at bounds, to the solver's
 * tolerance. */
TEST(Sircontrol, SolutionMeetsTheOptimalityConditions)
{
    Trajectories T_;
    SirHandle S;
    TEVRAdata *D = S.hd.D;
    ASSERT_EQ(tevra(D), TEVRA_OK);
    const TEVRAstat *St = D->Stats->tevra;
    EXPECT_GT(St->gpit, 0);
    EXPECT_GT(St->agpit, 0);
    EXPECT_GT(D->Stats->cg->iter, 0);
    EXPECT_LE(St->err, 1e-8);

    std::vector<double> x(D->x, D->x + NCOL), lam(D->lambda, D->lambda + NROW);
    EXPECT_NEAR(St->f, J(x), 1e-12 * std::fabs(St->f));
    projtest::Poly P;
    P.m = NROW;
    P.n = NCOL;
    P.A.assign((size_t)NROW * NCOL, 0.0);
    for (size_t k = 0; k < S.Tx.size(); k++) P.A[(size_t)S.Ti[k] * NCOL + S.Tj[k]] = S.Tx[k];
    P.bl = P.bu = S.sides;
    P.lo = S.lo;
    P.hi = S.hi;
    for (KVRint j = 0; j < NCOL; j++) {
        ASSERT_GE(x[j], S.lo[j]) << j;
        ASSERT_LE(x[j], S.hi[j]) << j;
    }
    std::vector<double> g(NCOL);
    grad(g.data(), x.data(), NCOL);
    EXPECT_LT(phasetest::kkt_error(P, x, lam, g, 1e-12), 1e-8);
}

/* A line search of the conjugate-gradient phase that fails (the
 * minimizer's maxsteps too small for its expansion: 201) ends the run at
 * the last iterate, and the objective reported is the value there, not
 * that of the search's last trial. */
TEST(Sircontrol, FailedLineSearchReportsTheValueAtTheReturnedPoint)
{
    Trajectories T_;
    for (int maxsteps : {0, 2}) {
        SCOPED_TRACE(maxsteps);
        SirHandle S;
        TEVRAdata *D = S.hd.D;
        D->Parms->cg->maxsteps = maxsteps;
        EXPECT_EQ(tevra(D), ZEMBROL_SLOPE_NEGATIVE);
        const std::vector<double> x(D->x, D->x + NCOL);
        EXPECT_NEAR(D->Stats->tevra->f, J(x), 1e-12 * std::fabs(J(x)));
        EXPECT_NEAR(D->Stats->cg->f, J(x), 1e-12 * std::fabs(J(x)));
    }
}
