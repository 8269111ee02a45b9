/* Chains of hot-started projections after every kind of first call (a
 * solved y, a feasible y returned at once with and without a kept state, an
 * empty polyhedron), in every matrix form, each answer checked against a
 * brute-force projection and a KKT test written here; and the empty
 * polyhedra that must end with the stagnation status. */
#include "holvik_internal.h"
#include "kvr_testing.h"
#include "proj_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace projref;

namespace {

enum Form { COMPRESSED, TRIPLES, DENSE_ROWS, DENSE_COLS };

/* A record over P in the given form; the arrays stay P's and the test's.
 * x and lambda are the test's unless created is set (then holvik makes
 * them). */
struct Chain {
    Poly &P;
    std::vector<double> y, x, lam, cols;
    std::vector<KVRint> Ti, Tj;
    std::vector<double> Tx;
    HVdata *hv = nullptr;
    Chain(Poly &p, Form form, bool created) : P(p), y(p.n, 0.0), x(p.n, 0.0), lam(p.m, 0.0)
    {
        hv = holvik_setup();
        hv->nrow = P.m;
        hv->ncol = P.n;
        hv->y = y.data();
        hv->bl = P.bl.data();
        hv->bu = P.bu.data();
        hv->lo = P.lo.empty() ? nullptr : P.lo.data();
        hv->hi = P.hi.empty() ? nullptr : P.hi.data();
        if (!created) {
            hv->x = x.data();
            hv->lambda = lam.data();
        }
        switch (form) {
        case COMPRESSED:
            hv->Ap = P.Ap.data();
            hv->Ai = P.Ai.data();
            hv->Ax = P.Ax.data();
            break;
        case TRIPLES:
            for (KVRint j = 0; j < P.n; j++)
                for (KVRint q = P.Ap[j]; q < P.Ap[j + 1]; q++) {
                    Ti.push_back(P.Ai[q]);
                    Tj.push_back(j);
                    Tx.push_back(P.Ax[q]);
                }
            hv->Ti = Ti.data();
            hv->Tj = Tj.data();
            hv->Tx = Tx.data();
            hv->Tnz = (KVRint) Tx.size();
            break;
        case DENSE_ROWS:
            hv->A_by_rows = P.A.data();
            break;
        case DENSE_COLS:
            cols.assign((size_t) P.m * P.n, 0.0);
            for (KVRint i = 0; i < P.m; i++)
                for (KVRint j = 0; j < P.n; j++) cols[(size_t) j * P.m + i] = P.a(i, j);
            hv->A_by_cols = cols.data();
            break;
        }
        hv->Parm->PrintStatus = FALSE;
        hv->Parm->return_data = TRUE;
        hv->Parm->grad_tol = 1e-11;
    }
    ~Chain() { holvik_terminate(&hv); }
    std::vector<double> xs() const { return std::vector<double>(hv->x, hv->x + P.n); }
    std::vector<double> ls() const
    {
        return hv->lambda ? std::vector<double>(hv->lambda, hv->lambda + P.m)
                          : std::vector<double>(P.m, 0.0);
    }
};

bool all_finite(const std::vector<double> &v)
{
    for (double t : v)
        if (!std::isfinite(t)) return false;
    return true;
}

/* A small random polyhedron: m rows of random kinds over n columns with
 * mixed finite and infinite bounds, built around a point x0 of the box (so
 * it is not empty), or, with empty set, made empty by a copy of row 0 whose
 * sides lie beyond row 0's. */
Poly small_poly(std::mt19937 &rng, bool empty, std::vector<double> &x0)
{
    std::uniform_int_distribution<int> M(1, 3), N(1, 4), K(0, 5);
    std::uniform_real_distribution<double> U(-1.0, 1.0), W(0.0, 1.0);
    Poly P;
    P.m = M(rng);
    P.n = N(rng);
    if (empty && P.m < 2) P.m = 2;
    P.A.assign((size_t) P.m * P.n, 0.0);
    for (KVRint i = 0; i < P.m; i++) {
        bool any = false;
        for (KVRint j = 0; j < P.n; j++)
            if (W(rng) < 0.7) {
                P.A[(size_t) i * P.n + j] = std::round(4 * U(rng)) / 2;
                any = any || P.A[(size_t) i * P.n + j] != 0;
            }
        if (!any) P.A[(size_t) i * P.n + (KVRint) (W(rng) * P.n) % P.n] = 1.0;
    }
    P.lo.assign(P.n, -1.0);
    P.hi.assign(P.n, 1.0);
    for (KVRint j = 0; j < P.n; j++) {
        const int k = K(rng);
        if (k == 0) P.lo[j] = -INF;
        if (k == 1) P.hi[j] = INF;
        if (k == 2) P.lo[j] = P.hi[j] = 0.5 * U(rng);
    }
    x0.assign(P.n, 0.0);
    for (KVRint j = 0; j < P.n; j++) {
        const double l = std::isfinite(P.lo[j]) ? P.lo[j] : -1.0;
        const double h = std::isfinite(P.hi[j]) ? P.hi[j] : 1.0;
        x0[j] = l + (h - l) * W(rng);
    }
    for (KVRint i = 0; i < P.m; i++) {
        double r = 0.0;
        for (KVRint j = 0; j < P.n; j++) r += P.a(i, j) * x0[j];
        double l = r - 0.5 * W(rng), u = r + 0.5 * W(rng);
        switch (K(rng)) {
        case 0: l = u = r; break;
        case 1: l = -INF; break;
        case 2: u = INF; break;
        default: break;
        }
        P.bl.push_back(l);
        P.bu.push_back(u);
    }
    if (empty) {
        for (KVRint j = 0; j < P.n; j++) P.A[(size_t) P.n + j] = P.A[j];
        double r = 0.0;
        for (KVRint j = 0; j < P.n; j++) r += P.a(0, j) * x0[j];
        P.bl[0] = P.bu[0] = r;
        P.bl[1] = r + 0.25 + W(rng);
        P.bu[1] = INF;
    }
    P.pack();
    return P;
}

/* The checks of one answer: a status 0 answer is finite, meets the KKT test
 * and matches the brute-force projection; an empty polyhedron gives 100. */
void check_answer(const Chain &C, int st, bool empty, const std::string &where)
{
    SCOPED_TRACE(where);
    if (empty) {
        EXPECT_EQ(st, HOLVIK_STAGNATES);
        return;
    }
    ASSERT_EQ(st, 0);
    const std::vector<double> x = C.xs(), l = C.ls();
    ASSERT_TRUE(all_finite(x) && all_finite(l));
    const std::vector<double> xb = brute_force(C.P, C.y);
    ASSERT_EQ(xb.size(), (size_t) C.P.n);
    double scale = 1.0;
    for (double v : C.y) scale = std::max(scale, std::fabs(v));
    for (KVRint j = 0; j < C.P.n; j++) EXPECT_NEAR(x[j], xb[j], 1e-7 * scale) << "j " << j;
    EXPECT_LT(kkt(C.P, C.y, x, l), 1e-7 * scale);
}

} // namespace

/* The polyhedron of two rows x0 + x1 in [0.9, 1] and x1 + x2 in [-1, -0.9]
 * with x0, x2 in [-0.1, 0.1] and x1 in [0.5, 2] is empty (row 0 needs
 * x1 >= 0.8, row 1 needs x1 <= -0.8); along the dual's ray of ascent the
 * dual value grows every pass while the dual error stays, and the run must
 * still end with the stagnation status.  The same for the plain case of one
 * row that the box cannot reach. */
TEST(HolvikEmpty, EndsWithStagnation)
{
    struct EmptyCase {
        const char *name;
        Poly P;
        std::vector<double> y;
    };
    std::vector<EmptyCase> cases(2);
    cases[0].name = "rows fight over one column";
    cases[0].P.m = 2;
    cases[0].P.n = 3;
    cases[0].P.A = {1, 1, 0, 0, 1, 1};
    cases[0].P.bl = {0.9, -1};
    cases[0].P.bu = {1, -0.9};
    cases[0].P.lo = {-0.1, 0.5, -0.1};
    cases[0].P.hi = {0.1, 2, 0.1};
    cases[0].y = {0, 0, 0};
    cases[1].name = "one row beyond the box";
    cases[1].P.m = 1;
    cases[1].P.n = 2;
    cases[1].P.A = {1, 1};
    cases[1].P.bl = {3};
    cases[1].P.bu = {4};
    cases[1].P.lo = {0, 0};
    cases[1].P.hi = {1, 1};
    cases[1].y = {0, 0};
    for (EmptyCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.P.pack();
        /* the evidence of emptiness, independent of the solver */
        ASSERT_TRUE(brute_force(c.P, c.y).empty());
        for (int prox = 0; prox <= 1; prox++) {
            Chain C(c.P, COMPRESSED, false);
            C.y = c.y;
            C.hv->y = C.y.data();
            C.hv->Parm->use_prox = prox;
            EXPECT_EQ(holvik(C.hv), HOLVIK_STAGNATES) << "prox " << prox;
            EXPECT_TRUE(all_finite(C.xs()));
        }
    }
}

/* The return of a feasible y with check_if_y_feas = 2 keeps a state that the
 * start-up phase never filled; the hot starts that follow must solve from it
 * (here A = [2 -2; 2 1] with a start from the kept factor, and A = [-2 1;
 * 0 2] with the kept multipliers, whose projections are (1/6, 2/3) and
 * (-3/4, -1/2)). */
TEST(HolvikFeasibleKeep, HotStartAfterFeasibleReturn)
{
    struct KeepCase {
        std::vector<double> dense, y2, expect;
        int start_guess;
    };
    const KeepCase cases[] = {
        {{2, -2, 2, 1}, {4, 4}, {1.0 / 6, 2.0 / 3}, 2},
        {{-2, 1, 0, 2}, {-2, -4}, {-0.75, -0.5}, 4},
    };
    for (const KeepCase &c : cases) {
        Poly P;
        P.m = P.n = 2;
        P.A = c.dense;
        P.bl = P.lo = {-1, -1};
        P.bu = P.hi = {1, 1};
        P.pack();
        Chain C(P, COMPRESSED, false);
        C.hv->Parm->check_if_y_feas = 2;
        ASSERT_EQ(holvik(C.hv), 0);
        C.y = c.y2;
        C.hv->y = C.y.data();
        C.hv->Parm->use_prior_data = TRUE;
        C.hv->Parm->start_guess = c.start_guess;
        check_answer(C, holvik(C.hv), false, "start_guess " + std::to_string(c.start_guess));
        for (KVRint j = 0; j < 2; j++) EXPECT_NEAR(C.x[j], c.expect[j], 1e-12);
    }
}

/* A hot start from the kept multipliers without CHOLMOD, after a call that
 * the start-up phase solved: the multipliers must belong to the new point
 * (they once came back as the old plus the new ones). */
TEST(HolvikFeasibleKeep, KeptMultipliersWithoutFactorization)
{
    Poly P;
    P.m = 2;
    P.n = 3;
    P.A = {0, 0, -2, 0, 0, 1};
    P.bl = {-0.926011, 0.00649006};
    P.bu = {-0.297747, 0.663014};
    P.lo = {-INF, -1, -1};
    P.hi = {1, 1, 1};
    P.pack();
    Chain C(P, COMPRESSED, false);
    C.hv->Parm->cholmod = FALSE;
    C.y = {0.394474, 1.49587, 1.2735};
    C.hv->y = C.y.data();
    check_answer(C, holvik(C.hv), false, "first call");
    C.y = {1.34862, -0.735811, 1.023};
    C.hv->Parm->use_prior_data = TRUE;
    C.hv->Parm->start_guess = 4;
    check_answer(C, holvik(C.hv), false, "hot start");
}

namespace {

/* One seeded chain: a problem with a first call of the kind t % 4 (0 a
 * solved y, 1 a feasible y returned with a kept state, 2 a feasible y
 * returned without one, 3 an empty polyhedron), in the matrix form
 * (t / 4) % 4, with x and lambda made by holvik for (t / 16) odd, random
 * parameters, and then four hot starts with random start guesses and new
 * points (some repeated, some feasible).  Each answer is checked. */
void run_chain(int t)
{
    std::mt19937 rng(7000 + t);
    const int first = t % 4;
    const Form form = (Form) ((t / 4) % 4);
    const bool created = (t / 16) % 2 == 1;
    std::vector<double> x0;
    Poly P = small_poly(rng, first == 3, x0);
    const long live0 = kvr_test_live_blocks();
    {
        Chain C(P, form, created);
        std::uniform_real_distribution<double> U(-2.0, 2.0);
        std::uniform_int_distribution<int> G(0, 4), B(0, 7);
        const int opt = B(rng);
        C.hv->Parm->cholmod = opt == 0 ? FALSE : TRUE;
        C.hv->Parm->multilevel = opt == 1 ? FALSE : TRUE;
        C.hv->Parm->use_prox = opt == 2 ? TRUE : FALSE;
        C.hv->Parm->use_startup = opt == 3 ? FALSE : TRUE;
        C.hv->Parm->getfactor = opt == 4 ? TRUE : FALSE;
        if (opt == 5) {
            /* the active-set passes alone */
            C.hv->Parm->phase1 = -1;
            C.hv->Parm->use_coor_ascent = FALSE;
            C.hv->Parm->use_ssor0 = FALSE;
            C.hv->Parm->use_ssor1 = FALSE;
        }
        if (first == 1 || first == 2) {
            C.y = x0;
            C.hv->Parm->check_if_y_feas = first == 1 ? 2 : 1;
        } else {
            for (auto &v : C.y) v = U(rng);
        }
        C.hv->y = C.y.data();
        std::ostringstream where;
        where << "problem " << t << " (m " << P.m << " n " << P.n << " form " << form
              << " first " << first << " opt " << opt << ")";
        check_answer(C, holvik(C.hv), first == 3, where.str() + " first call");
        for (int h = 0; h < 4 && !testing::Test::HasFatalFailure(); h++) {
            const int kind = B(rng);
            if (kind == 0) {
                C.y = x0; /* a feasible point */
            } else if (kind > 1) {
                for (auto &v : C.y) v = U(rng);
            } /* kind 1 repeats the point */
            int sg = G(rng);
            if (sg == 2 && C.hv->Parm->cholmod != TRUE) sg = 4;
            C.hv->Parm->use_prior_data = TRUE;
            C.hv->Parm->start_guess = sg;
            /* without the hot start the kept working state would still hold
             * the last point (only a caller that rewrites it, as the
             * linear-programming path does, may skip it) */
            C.hv->Parm->use_startup = TRUE;
            C.hv->Parm->check_if_y_feas = (h % 2) ? 2 : 0;
            std::ostringstream hw;
            hw << where.str() << " hot " << h << " sg " << sg;
            check_answer(C, holvik(C.hv), first == 3, hw.str());
        }
    }
    EXPECT_EQ(kvr_test_live_blocks(), live0) << "problem " << t;
}

} // namespace

/* Chains that once went wrong: a hang on an empty polyhedron (15, and 79
 * without a factorization), multipliers of the old point added to the new
 * ones (42), running column values that drifted from the multipliers (438;
 * 77893 without a factorization, where the multipliers were right and only
 * the x handed back had drifted), an SSOR shift decayed to zero over hot starts on an empty polyhedron that
 * ended in NaN reported as a success (31947), and a success on an empty
 * polyhedron at x = 0, where the dual error was divided by a scale kept from
 * far larger points (53999). */
TEST(HolvikChain, ChainsThatOnceFailed)
{
    for (int t : {15, 42, 79, 438, 31947, 53999, 77893}) {
        run_chain(t);
        if (HasFailure()) return;
    }
}

/* Seeded chains in bulk; HOLVIK_CHAIN_COUNT sets the number of problems,
 * HOLVIK_CHAIN_FIRST the first seed. */
TEST(HolvikChain, HotStartsAfterEveryKindOfFirstCall)
{
    const char *env = std::getenv("HOLVIK_CHAIN_COUNT");
    const char *env0 = std::getenv("HOLVIK_CHAIN_FIRST");
    const int count = env ? std::atoi(env) : 600;
    const int t0 = env0 ? std::atoi(env0) : 0;
    for (int t = t0; t < t0 + count; t++) {
        run_chain(t);
        if (HasFailure()) return;
    }
}
