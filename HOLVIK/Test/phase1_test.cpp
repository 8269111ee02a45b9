/* The projection solver's start-up phase: KKT of easy problems, and the
 * state it leaves recomputed independently from the problem data. */
#include "init_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

using namespace hvinit;

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* A problem whose rows share no column: row i owns the columns j with
 * j % m == i.  equal: every row an equality; bounds: box [-1, 1]. */
Gen separable_problem(KVRint m, KVRint n, bool equal, bool bounds,
                      unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mag(0.5, 1.5), u(-0.5, 0.5),
        w(0.0, 0.4), yy(-2.0, 2.0);
    Gen G;
    G.m = m;
    G.n = n;
    G.Ap.push_back(0);
    for (KVRint j = 0; j < n; j++) {
        G.Ai.push_back(j % m);
        G.Ax.push_back((j % 2) ? mag(rng) : -mag(rng));
        G.Ap.push_back((KVRint) G.Ai.size());
    }
    std::vector<double> p(m, 0.0);
    for (KVRint j = 0; j < n; j++) p[j % m] += G.Ax[j] * u(rng);
    for (KVRint i = 0; i < m; i++) {
        if (equal || i % 2 == 0) {
            G.bl.push_back(p[i]);
            G.bu.push_back(p[i]);
        } else {
            G.bl.push_back(p[i] - w(rng));
            G.bu.push_back((i % 4 == 1) ? INF : p[i] + w(rng));
        }
    }
    for (KVRint j = 0; j < n; j++) G.y.push_back(yy(rng));
    if (bounds) {
        G.lo.assign(n, -1.0);
        G.hi.assign(n, 1.0);
    }
    return G;
}

/* KKT of the projection in the caller's order, from the internal x and
 * total multipliers: x = clamp (y + A' lambda), bl <= A x <= bu, and a
 * multiplier of the right sign only at its side.  Returns the largest
 * violation relative to the data's scale. */
double kkt_error(const State &S, const Gen &G)
{
    const HVprob *P = S.I->Prob;
    const HVwork *W = S.I->Work;
    const KVRint m = G.m, n = G.n;
    std::vector<double> lam(m), x(n), Ax(m, 0.0);
    for (KVRint i = 0; i < m; i++) {
        const double l = W->lambda[i] + (W->shiftl_is_zero ? 0.0 : W->shift_l[i]);
        lam[P->rowperm ? P->rowperm[i] : i] = l;
    }
    for (KVRint k = 0; k < n; k++) x[P->colperm ? P->colperm[k] : k] = W->x[k];
    double err = 0, scale = 1;
    for (KVRint j = 0; j < n; j++) {
        double t = G.y[j];
        for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++) t += G.Ax[p] * lam[G.Ai[p]];
        if (!G.lo.empty()) t = std::max(t, G.lo[j]);
        if (!G.hi.empty()) t = std::min(t, G.hi[j]);
        err = std::max(err, std::fabs(t - x[j]));
        scale = std::max(scale, std::fabs(G.y[j]));
        for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++) Ax[G.Ai[p]] += G.Ax[p] * x[j];
    }
    for (KVRint i = 0; i < m; i++) {
        if (G.bl[i] > -INF) err = std::max(err, G.bl[i] - Ax[i]);
        if (G.bu[i] < INF) err = std::max(err, Ax[i] - G.bu[i]);
        if (G.bl[i] != G.bu[i]) {
            if (lam[i] > 0) err = std::max(err, std::fabs(Ax[i] - G.bl[i]));
            if (lam[i] < 0) err = std::max(err, std::fabs(Ax[i] - G.bu[i]));
        }
    }
    return err / scale;
}

/* The state the start-up phase leaves, recomputed from the problem: the
 * point, the column and row codes, the lists, the free entries, D, the
 * right sides and shifted bounds, the layout of A and the dual error. */
void check_state(State &S, const std::vector<KVRint> &refAi,
                 const std::vector<double> &refAx, int result)
{
    HVprob *P = S.I->Prob;
    HVwork *W = S.I->Work;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const double sig = W->sigma;
    auto ltot = [&](KVRint i) {
        return W->lambda[i] + (W->shiftl_is_zero ? 0.0 : W->shift_l[i]);
    };
    /* x and the column codes */
    std::vector<double> Ax(m, 0.0), rs(m, 0.0);
    KVRint nfree = 0;
    std::set<KVRint> Fset(W->F, W->F + W->nf);
    for (KVRint j = 0; j < n; j++) {
        double t = P->y[j];
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) t += P->Ax[p] * ltot(P->Ai[p]);
        const double x = std::min(std::max(t, P->lo[j]), P->hi[j]);
        ASSERT_NEAR(W->x[j], x, 1e-9 * (1 + std::fabs(x))) << "column " << j;
        if (W->ib[j] < 0) { ASSERT_EQ(W->x[j], P->lo[j]); }
        if (W->ib[j] > 0) { ASSERT_EQ(W->x[j], P->hi[j]); }
        if (W->ib[j] == 0) {
            nfree++;
            ASSERT_TRUE(Fset.count(j)) << "free column " << j << " not in F";
        }
        ASSERT_NEAR(W->lo[j], P->lo[j] - W->x[j], 1e-15);
        ASSERT_NEAR(W->hi[j], P->hi[j] - W->x[j], 1e-15);
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
            Ax[P->Ai[p]] += P->Ax[p] * W->x[j];
            rs[P->Ai[p]] += std::fabs(P->Ax[p] * W->x[j]);
        }
    }
    ASSERT_EQ(nfree, W->nf);
    /* rows: codes, lists, D, free entries, right sides */
    std::vector<KVRint> active, lower, upper;
    double err = 0, absAx = 0;
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = W->ir[i];
        double rhs;
        if (code == 0) {
            rhs = P->b[i];
        } else if (code < 0) {
            rhs = P->bl[-code];
            lower.push_back(-code);
            ASSERT_EQ(P->ineq_row[-code], i);
        } else if (code <= K) {
            rhs = P->bu[code];
            upper.push_back(code);
            ASSERT_EQ(P->ineq_row[code], i);
        } else {
            rhs = 0;
            ASSERT_EQ(P->ineq_row[code - K], i);
            ASSERT_EQ(ltot(i), 0.0) << "inactive row " << i;
            ASSERT_EQ(W->AFTnz[i], 0);
        }
        if (code <= K) {
            active.push_back(i);
            err = std::max(err, std::fabs(rhs - Ax[i]));
            absAx = std::max(absAx, rs[i]);
            if (code < 0) { ASSERT_GE(ltot(i), -1e-12); }
            if (code > 0) { ASSERT_LE(ltot(i), 1e-12); }
            double d = W->SSORsigma;
            std::set<KVRint> fe;
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                if (W->ib[W->ATi[p]] == 0) {
                    d += W->ATx[p] * W->ATx[p];
                    fe.insert(W->ATi[p]);
                }
            ASSERT_NEAR(W->D[i], d, 1e-12 * d) << "row " << i;
            std::set<KVRint> got(W->AFTi + W->AFTp[i],
                                 W->AFTi + W->AFTp[i] + W->AFTnz[i]);
            ASSERT_EQ(got, fe) << "free entries of row " << i;
            ASSERT_EQ((KVRint) got.size(), W->AFTnz[i]);
        }
        const double expect = rhs - Ax[i] - (result == 0 ? 0.0 : sig * W->lambda[i]);
        ASSERT_NEAR(W->b[i], expect, 1e-9 * (1 + rs[i])) << "row " << i;
    }
    std::vector<KVRint> walk;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        ASSERT_EQ(W->RLinkUp[W->RLinkDn[i]], i);
        walk.push_back(i);
    }
    ASSERT_EQ(walk, active);
    ASSERT_EQ(W->RLinkDn[m], active.empty() ? m : active.back());
    for (int side = 0; side < 2; side++) {
        std::vector<KVRint> got;
        for (KVRint k = W->SLinkUp[K + 1 + side]; k <= K; k = W->SLinkUp[k])
            got.push_back(k);
        ASSERT_EQ(got, side == 0 ? lower : upper);
    }
    /* the dual error as scaled by stop_condition 0 */
    if (absAx == 0) absAx = 1;
    if (result != 0 || W->return_data) {
        ASSERT_NEAR(W->errdual, err / absAx, 1e-9 * (1 + err / absAx));
    }
    ASSERT_EQ(W->nactive, (KVRint) active.size());
    std::string why;
    ASSERT_TRUE(layout_ok(S.I, refAi, refAx, &why)) << why;
    /* block starts of the side lists */
    for (KVRint b = 0; b < W->blks; b++) {
        KVRint l = K + 1, u = K + 2;
        for (KVRint k : lower) if (l == K + 1 && W->sol_to_blk[k] == b) l = k;
        for (KVRint k : upper) if (u == K + 2 && W->sol_to_blk[k] == b) u = k;
        ASSERT_EQ(W->lstart[b], l);
        ASSERT_EQ(W->ustart[b], u);
    }
}

/* The dual function at the state's total multipliers (internal data):
 * min over the box of 1/2 |x - y|^2 - lambda' (A x - s), with s the side
 * that each multiplier's sign selects. */
double dual_value(const State &S)
{
    const HVprob *P = S.I->Prob;
    const HVwork *W = S.I->Work;
    const KVRint m = P->nrow, n = P->ncol;
    std::vector<double> lam(m);
    for (KVRint i = 0; i < m; i++)
        lam[i] = W->lambda[i] + (W->shiftl_is_zero ? 0.0 : W->shift_l[i]);
    double q = 0;
    for (KVRint j = 0; j < n; j++) {
        double t = P->y[j];
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) t += P->Ax[p] * lam[P->Ai[p]];
        const double x = std::min(std::max(t, P->lo[j]), P->hi[j]);
        q += 0.5 * (x - P->y[j]) * (x - P->y[j]);
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) q -= lam[P->Ai[p]] * P->Ax[p] * x;
    }
    std::vector<KVRint> ineq(m, 0);
    for (KVRint k = 1; k <= P->ni; k++) ineq[P->ineq_row[k]] = k;
    for (KVRint i = 0; i < m; i++) {
        const KVRint k = ineq[i];
        if (k == 0)
            q += lam[i] * P->b[i];
        else if (lam[i] > 0)
            q += lam[i] * P->bl[k];
        else if (lam[i] < 0)
            q += lam[i] * P->bu[k];
    }
    return q;
}

} // namespace

TEST(HolvikPhase1, EasyProblemsMeetTheKKTConditions)
{
    struct Case {
        const char *name;
        bool equal, bounds;
        double phase1;
    };
    const Case cases[] = {
        {"equalities, no bounds", true, false, 0.0},
        {"equalities, bounds", true, true, 1.0},
        {"inequalities, bounds", false, true, 1.0},
    };
    for (const Case &c : cases) {
        Gen G = separable_problem(40, 200, c.equal, c.bounds, 17);
        State S;
        S.over(G);
        S.hv->Parm->phase1 = c.phase1;
        ASSERT_EQ(S.init(), 0) << c.name;
        ASSERT_EQ(S.phase1(), 0) << c.name;
        EXPECT_LE(S.hv->Stat->errdual, S.hv->Parm->grad_tol) << c.name;
        EXPECT_LT(kkt_error(S, G), 1e-9) << c.name;
        const KVRint its = (c.phase1 == 0.0) ? 5 : 40;
        EXPECT_EQ(S.hv->Stat->phase1_its, its) << c.name;
    }
}

TEST(HolvikPhase1, ConvergedStartWithAFactorWanted)
{
    /* with return_data and CHOLMOD the layout is built; getfactor asks for
     * one more pass */
    for (int getfactor = 0; getfactor <= 1; getfactor++) {
        Gen G = separable_problem(30, 90, false, true, 5);
        State S;
        S.over(G);
        S.hv->Parm->phase1 = 1.0;
        S.hv->Parm->return_data = TRUE;
        S.hv->Parm->getfactor = getfactor;
        ASSERT_EQ(S.init(), 0);
        const std::vector<KVRint> refAi(S.I->Prob->Ai, S.I->Prob->Ai + G.Ap[G.n]);
        const std::vector<double> refAx(S.I->Prob->Ax, S.I->Prob->Ax + G.Ap[G.n]);
        const int r = S.phase1();
        EXPECT_EQ(r, getfactor ? HOLVIK_CONTINUE : 0);
        EXPECT_LT(kkt_error(S, G), 1e-9);
        check_state(S, refAi, refAx, 1);
    }
}

TEST(HolvikPhase1, GridStateIsConsistent)
{
    struct Case {
        const char *name;
        double phase1;
        int start_guess;
    };
    const Case cases[] = {
        {"default sweeps", 0.333, 0},
        {"no sweeps", -1.0, 0},
        {"caller multipliers", 0.333, 3},
        {"proximal centre", 0.333, 1},
    };
    double q0 = 0, qdefault = 0;
    for (const Case &c : cases) {
        Gen G = grid_problem(36, 23);
        State S;
        S.over(G);
        S.hv->Parm->phase1 = c.phase1;
        S.hv->Parm->start_guess = c.start_guess;
        ASSERT_EQ(S.init(), 0);
        ASSERT_GT(S.I->Work->blks, 1);
        const HVprob *P = S.I->Prob;
        const std::vector<KVRint> refAi(P->Ai, P->Ai + G.Ap[G.n]);
        const std::vector<double> refAx(P->Ax, P->Ax + G.Ap[G.n]);
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> u(-0.3, 0.3);
        if (c.start_guess == 3) {
            for (KVRint i = 0; i < G.m; i++) S.I->Work->lambda[i] = u(rng);
        }
        if (c.start_guess == 1) {
            for (KVRint i = 0; i < G.m; i++) S.I->Work->shift_l[i] = u(rng);
            kvr_initx(S.I->Work->lambda, 0.0, G.m);
            S.I->Work->shiftl_is_zero = FALSE;
        }
        const int r = S.phase1();
        ASSERT_EQ(r, HOLVIK_CONTINUE) << c.name;
        SCOPED_TRACE(c.name);
        check_state(S, refAi, refAx, r);
        if (c.phase1 < 0) {
            EXPECT_EQ(S.hv->Stat->phase1_its, 0);
            q0 = dual_value(S);
        }
        if (c.start_guess == 0 && c.phase1 > 0) qdefault = dual_value(S);
    }
    /* the sweeps are an ascent of the dual: at lambda = 0 (no sweeps) the
     * dual value is lower */
    EXPECT_GT(qdefault, q0 + 1e-3 * std::fabs(q0));
}

TEST(HolvikPhase1, NoSweepsActivatesExactlyTheViolatedRows)
{
    Gen G = grid_problem(20, 29);
    State S;
    S.over(G);
    S.hv->Parm->phase1 = -1.0;
    ASSERT_EQ(S.init(), 0);
    ASSERT_EQ(S.phase1(), HOLVIK_CONTINUE);
    const HVprob *P = S.I->Prob;
    const HVwork *W = S.I->Work;
    /* x is y clamped; every inactive row is satisfied by it, every row that
     * joined the active set was violated at its side */
    std::vector<double> Ax(G.m, 0.0);
    for (KVRint j = 0; j < G.n; j++) {
        EXPECT_EQ(W->x[j], std::min(std::max(P->y[j], P->lo[j]), P->hi[j]));
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) Ax[P->Ai[p]] += P->Ax[p] * W->x[j];
    }
    const KVRint K = P->ni;
    KVRint joined = 0;
    for (KVRint i = 0; i < G.m; i++) {
        const KVRint code = W->ir[i];
        if (code > K) {
            EXPECT_GE(Ax[i], P->bl[code - K] - 1e-12);
            EXPECT_LE(Ax[i], P->bu[code - K] + 1e-12);
        } else if (code < 0) {
            EXPECT_LT(Ax[i], P->bl[-code]);
            joined++;
        } else if (code > 0) {
            EXPECT_GT(Ax[i], P->bu[code]);
            joined++;
        }
    }
    EXPECT_GT(joined, 0);
}

TEST(HolvikPhase1, StartMultiplierOnAnInfiniteSideIsDropped)
{
    Gen G = separable_problem(12, 24, false, true, 2);
    /* row 1 has no upper side; row 5 gets no lower side */
    G.bl[5] = -INF;
    G.bu[5] = 1e6;
    State S;
    S.over(G);
    S.hv->Parm->phase1 = -1.0;
    S.hv->Parm->start_guess = 3;
    ASSERT_EQ(S.init(), 0);
    const HVprob *P = S.I->Prob;
    KVRint i5 = -1;
    for (KVRint i = 0; i < G.m; i++)
        if (P->rowperm[i] == 5) i5 = i;
    kvr_initx(S.I->Work->lambda, 0.0, G.m);
    S.I->Work->lambda[i5] = 2.0;
    ASSERT_EQ(S.phase1(), HOLVIK_CONTINUE);
    EXPECT_EQ(S.I->Work->lambda[i5], 0.0);
    EXPECT_GT(S.I->Work->ir[i5], P->ni);
}

TEST(HolvikPhase1, UnboundedSingletonRow)
{
    /* two equality rows; row 0 has singletons of cost 0 (no lower bound)
     * and 1 (no upper bound): the dual is unbounded */
    Gen G = tiny(2, {0, 1, 2}, {0, 1}, {1.0, 1.0}, {0.0, 0.0});
    G.bl = {0.0, 0.0};
    G.bu = G.bl;
    std::vector<KVRint> row_sing = {0, 2, 3};
    std::vector<double> sc = {0.0, 1.0, 0.5}, sl = {-INF, 0.0, 0.0},
                        sh = {1.0, INF, 1.0};
    State S;
    S.hv->nsing = 3;
    S.over(G);
    S.hv->bu = S.hv->bl;
    S.hv->row_sing = row_sing.data();
    S.hv->singc = sc.data();
    S.hv->singlo = sl.data();
    S.hv->singhi = sh.data();
    ASSERT_EQ(S.init(), 0);
    EXPECT_EQ(S.phase1(), HOLVIK_DUAL_UNBOUNDED);
}

/* Through the entry: the build and the start-up phase solve an easy
 * problem, and the caller's x and lambda meet the entry's own KKT test. */
TEST(HolvikPhase1, EntrySolvesAnEasyProblem)
{
    for (int cholmod = 0; cholmod <= 1; cholmod++) {
        Gen G = separable_problem(50, 300, false, true, 71);
        HVdata *hv = holvik_setup();
        ASSERT_NE(hv, nullptr);
        hv->Parm->PrintStatus = FALSE;
        hv->Parm->phase1 = 1.0;
        hv->Parm->cholmod = cholmod;
        fill_record(hv, G);
        EXPECT_EQ(holvik(hv), 0) << "cholmod " << cholmod;
        EXPECT_LT(holvik_KKTerror(nullptr, nullptr, nullptr, hv), 1e-9);
        State S;   /* the independent check in the caller's order */
        S.hv->Parm->cholmod = FALSE;
        S.over(G);
        ASSERT_EQ(S.init(), 0);
        kvr_copyx(S.I->Work->x, hv->x, G.n);
        kvr_copyx(S.I->Work->lambda, hv->lambda, G.m);
        kvr_initx(S.I->Work->shift_l, 0.0, G.m);
        S.I->Work->shiftl_is_zero = TRUE;
        EXPECT_LT(kkt_error(S, G), 1e-9);
        holvik_terminate(&hv);
    }
}

/* Column singletons on separable equality rows: each row has two
 * singletons with costs -0.5 and 0.5 and bounds [0, 0.3]; the start-up
 * phase solves it, and the caller's x, singleton values and multipliers
 * meet the optimality conditions. */
TEST(HolvikPhase1, EntrySolvesSeparableSingletonRows)
{
    for (int cholmod = 0; cholmod <= 1; cholmod++) {
        Gen G = separable_problem(30, 120, true, true, 13);
        const KVRint m = G.m, ns = 2 * m;
        std::vector<KVRint> row_sing(m + 1);
        std::vector<double> sc(ns), sl(ns, 0.0), sh(ns, 0.3);
        for (KVRint i = 0; i <= m; i++) row_sing[i] = 2 * i;
        for (KVRint k = 0; k < ns; k++) sc[k] = (k % 2) ? 0.5 : -0.5;
        HVdata *hv = holvik_setup();
        hv->Parm->PrintStatus = FALSE;
        hv->Parm->phase1 = 1.0;
        hv->Parm->cholmod = cholmod;
        fill_record(hv, G);
        hv->bu = hv->bl;
        hv->nsing = ns;
        hv->row_sing = row_sing.data();
        hv->singc = sc.data();
        hv->singlo = sl.data();
        hv->singhi = sh.data();
        EXPECT_EQ(holvik(hv), 0) << "cholmod " << cholmod;
        /* KKT in the caller's order: x = clamp (y + A' lambda); each row
         * reads A_i x - sum s_k = bl_i; a singleton sits at its lower bound
         * when lambda_i exceeds its cost, at its upper bound when lambda_i
         * is below it, and anywhere in its bounds at equality */
        double err = 0;
        std::vector<double> Ax(m, 0.0);
        for (KVRint j = 0; j < G.n; j++) {
            double t = G.y[j];
            for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++)
                t += G.Ax[p] * hv->lambda[G.Ai[p]];
            t = std::min(std::max(t, G.lo[j]), G.hi[j]);
            err = std::max(err, std::fabs(t - hv->x[j]));
            for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++)
                Ax[G.Ai[p]] += G.Ax[p] * hv->x[j];
        }
        for (KVRint i = 0; i < m; i++) {
            double r = Ax[i] - G.bl[i];
            for (KVRint k = row_sing[i]; k < row_sing[i + 1]; k++) {
                const double s = hv->x[G.n + k], l = hv->lambda[i];
                r -= s;
                err = std::max({err, sl[k] - s, s - sh[k]});
                if (l > sc[k]) err = std::max(err, std::fabs(s - sl[k]));
                if (l < sc[k]) err = std::max(err, std::fabs(s - sh[k]));
            }
            err = std::max(err, std::fabs(r));
        }
        EXPECT_LT(err, 1e-9) << "cholmod " << cholmod;
        holvik_terminate(&hv);
    }
}
