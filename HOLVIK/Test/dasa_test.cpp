/* The projection solver end to end: the dual active-set pass, the stopping
 * test, proximal shifts and hot starts, each result checked by a KKT test
 * written here and, on small problems, against a brute-force projection. */
#include "holvik_internal.h"
#include "dasa_test_util.h"
#include "proj_ref.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace projref;

namespace {

struct Case {
    KVRint m, n;
    double density;
    bool bounds, redundant, empty_row;
    double yscale;
};

/* Random sparse problems of every row kind, checked by KKT and, when small,
 * against the brute-force projection. */
TEST(DasaEndToEnd, RandomProblemsMeetKKTAndBruteForce)
{
    const Case cases[] = {
        {3, 6, 0.6, true, false, false, 2.0},  {3, 6, 0.5, true, true, false, 3.0},
        {3, 5, 0.7, false, false, true, 2.0},  {2, 8, 0.5, true, false, false, 4.0},
        {3, 6, 0.6, false, true, false, 2.0},  {4, 4, 0.6, true, false, true, 3.0},
        {30, 60, 0.1, true, false, false, 3.0}, {40, 50, 0.08, true, true, true, 3.0},
        {25, 80, 0.15, false, false, false, 2.0},
    };
    int idx = 0;
    for (const Case &c : cases) {
        const unsigned nseeds = getenv("DASA_SEEDS") ? (unsigned) atoi(getenv("DASA_SEEDS")) : 4;
        for (unsigned seed = 1; seed <= nseeds; seed++, idx++) {
            Poly P = random_poly(c.m, c.n, c.density, 100 * idx + seed, c.bounds,
                                 c.redundant, c.empty_row);
            Proj R(P, random_y(c.n, 7 * idx + seed, c.yscale));
            R.hv->Parm->grad_tol = 1e-12;
            if (seed % 2 == 0) {
                /* no start-up sweeps and no iterative methods: the
                 * active-set passes do all the work */
                R.hv->Parm->phase1 = -1;
                R.hv->Parm->use_coor_ascent = FALSE;
                R.hv->Parm->use_ssor0 = FALSE;
                R.hv->Parm->use_ssor1 = FALSE;
            }
            if (seed == 3) R.hv->Parm->multilevel = FALSE;
            ASSERT_EQ(R.solve(), 0) << "case " << idx;
            if (getenv("DASA_TRACE"))
                printf("case %d nchols %d colup %ld coldn %ld rowup %ld rowdn %ld\n", idx,
                       R.hv->Stat->nchols, (long) R.hv->Stat->colup,
                       (long) R.hv->Stat->coldn, (long) R.hv->Stat->rowup,
                       (long) R.hv->Stat->rowdn);
            EXPECT_LT(kkt(P, R.y, R.x, R.lam), 1e-8) << "case " << idx;
            if (c.n <= 8) {
                std::vector<double> xb = brute_force(P, R.y);
                ASSERT_EQ(xb.size(), (size_t) c.n);
                for (KVRint j = 0; j < c.n; j++)
                    EXPECT_NEAR(R.x[j], xb[j], 1e-7) << "case " << idx << " j " << j;
            }
        }
    }
}

/* multilevel on and off, and use_prox on and off, give the same x; the
 * statistics of a larger run show factor modifications. */
TEST(DasaEndToEnd, MultilevelAndProxAgree)
{
    Poly P = random_poly(400, 1000, 0.004, 5, true, false, false);
    std::vector<double> y = random_y(1000, 9, 3.0);
    std::vector<double> ref;
    for (int ml = 0; ml <= 1; ml++)
        for (int prox = 0; prox <= 1; prox++) {
            Proj R(P, y);
            R.hv->Parm->multilevel = ml;
            R.hv->Parm->use_prox = prox;
            R.hv->Parm->grad_tol = 1e-12;
            ASSERT_EQ(R.solve(), 0) << ml << prox;
            if (getenv("DASA_TRACE"))
                printf("ml %d prox %d blks %d nprox %d nchols %d colup %ld coldn %ld rowdn %ld\n",
                       ml, prox, (int) R.hv->Stat->blks, R.hv->Stat->nprox,
                       R.hv->Stat->nchols, (long) R.hv->Stat->colup,
                       (long) R.hv->Stat->coldn, (long) R.hv->Stat->rowdn);
            EXPECT_LT(kkt(P, R.y, R.x, R.lam), 1e-8);
            if (ml == 1) {
                EXPECT_GT(R.hv->Stat->blks, 2);
            }
            if (ref.empty()) ref = R.x;
            for (KVRint j = 0; j < P.n; j++) EXPECT_NEAR(R.x[j], ref[j], 1e-8);
        }
}

TEST(DasaEndToEnd, StatisticsShowModifications)
{
    Poly P = random_poly(200, 600, 0.01, 11, true, false, false);
    Proj R(P, random_y(600, 3, 3.0));
    R.hv->Parm->use_coor_ascent = FALSE;
    R.hv->Parm->use_ssor0 = FALSE;
    R.hv->Parm->use_ssor1 = FALSE;
    ASSERT_EQ(R.solve(), 0);
    EXPECT_LT(kkt(P, R.y, R.x, R.lam), 1e-8);
    const HVstat *S = R.hv->Stat;
    EXPECT_GT(S->colup + S->coldn + S->rowup + S->rowdn, 0);
    EXPECT_GE(S->nchols, 1);
}

/* An empty polyhedron: x1 + x2 >= 3 within the box [-1, 1]^2. */
TEST(DasaEndToEnd, InfeasiblePolyhedronNeverGivesZero)
{
    for (int prox = 0; prox <= 1; prox++) {
        Poly P;
        P.m = 2;
        P.n = 3;
        P.A = {1, 1, 0, 0, 1, 1};
        P.bl = {3, -INF};
        P.bu = {INF, 1};
        P.lo.assign(3, -1.0);
        P.hi.assign(3, 1.0);
        P.pack();
        Proj R(P, {0.1, 0.2, 0.3});
        R.hv->Parm->use_prox = prox;
        if (getenv("DASA_TRACE")) R.hv->Parm->PrintLevel = 1;
        const int st = R.solve();
        EXPECT_NE(st, 0) << "prox " << prox;
        EXPECT_EQ(st, HOLVIK_STAGNATES) << "prox " << prox;
    }
}

/* A chain of hot-started projections onto one polyhedron, each equal to a
 * cold solve of the same y, for every start_guess; a repeated y takes the
 * fast return; nothing leaks over the chain. */
TEST(DasaEndToEnd, HotStartChainMatchesColdSolves)
{
    const int npoly = getenv("DASA_SEEDS") ? atoi(getenv("DASA_SEEDS")) : 1;
    for (int pp = 0; pp < npoly; pp++) {
    Poly P = random_poly(40, 90, 0.06, 21 + pp, true, pp % 3 == 1, pp % 4 == 2);
    for (int run = 0; run < 10; run++) {
        const int sg = run % 5, prox = run / 5;
        const KVRint live0 = kvr_test_live_blocks();
        {
            std::vector<double> y = random_y(P.n, 1000 + sg, 2.0);
            Proj H(P, y);
            H.hv->Parm->return_data = TRUE;
            H.hv->Parm->use_prox = prox;
            H.hv->Parm->grad_tol = 1e-11;
            ASSERT_EQ(H.solve(), 0);
            std::mt19937 rng(sg);
            std::normal_distribution<double> N(0.0, 0.05);
            for (int step = 0; step < 20; step++) {
                if (step != 7)
                    for (auto &v : H.y) v += N(rng);
                H.hv->Parm->use_prior_data = TRUE;
                H.hv->Parm->start_guess = sg;
                const int st = H.solve();
                ASSERT_EQ(st, 0) << "sg " << sg << " step " << step;
                if (getenv("DASA_TRACE"))
                    printf("sg %d step %d nchols %d colup %ld coldn %ld rowup %ld rowdn %ld hot %d\n",
                           sg, step, H.hv->Stat->nchols, (long) H.hv->Stat->colup,
                           (long) H.hv->Stat->coldn, (long) H.hv->Stat->rowup,
                           (long) H.hv->Stat->rowdn,
                           H.hv->priordata->Work->stop_in_hotchol);
                if (step == 7 && (sg == 1 || sg == 3 || sg == 4) && !prox) {
                    EXPECT_TRUE(H.hv->priordata->Work->stop_in_hotchol);
                }
                Proj C(P, H.y);
                C.hv->Parm->grad_tol = 1e-11;
                ASSERT_EQ(C.solve(), 0);
                for (KVRint j = 0; j < P.n; j++)
                    ASSERT_NEAR(H.x[j], C.x[j], 1e-7) << "sg " << sg << " step " << step;
                EXPECT_LT(kkt(P, H.y, H.x, H.lam), 1e-8);
            }
        }
        EXPECT_EQ(kvr_test_live_blocks(), live0) << "sg " << sg;
    }
    }
}

}  // namespace

namespace {

/* Without the start-up phase the loop starts from multipliers 0 on a fresh
 * build. */
TEST(DasaEndToEnd, NoStartupOnFreshBuild)
{
    Poly P = random_poly(20, 40, 0.1, 77, true, false, false);
    Proj R(P, random_y(40, 78, 3.0));
    R.hv->Parm->use_startup = FALSE;
    const int st = R.solve();
    ASSERT_EQ(st, 0);
    EXPECT_LT(kkt(P, R.y, R.x, R.lam), 1e-8);
}

/* A proximal update that frees a bound column whose deletion from the
 * factor is still pending cancels that deletion instead of also queueing an
 * addition (the column would be counted twice). */
TEST(DasaUnits, ProxUpdateCancelsPendingColumnDeletion)
{
    Poly P = random_poly(10, 30, 0.2, 31, true, false, false);
    Proj R(P, random_y(30, 32, 0.3));
    R.hv->Parm->return_data = TRUE;
    ASSERT_EQ(R.solve(), 0);
    HVcom *I = R.hv->priordata;
    ASSERT_NE(I, nullptr);
    HVwork *W = I->Work;
    const KVRint n = I->Prob->ncol;
    KVRint j = -1;
    for (KVRint k = 0; k < n && j < 0; k++)
        if (W->ib[k] == 0 && W->ColmodFlag[k] == -1 &&
            I->Prob->lo[k] < W->x[k] && W->x[k] < I->Prob->hi[k])
            j = k;
    ASSERT_GE(j, 0);
    /* as the stopping test leaves it: bound, out of its rows' free
     * entries, deletion pending */
    W->ib[j] = -1;
    for (KVRint i = 0; i < I->Prob->nrow; i++) {
        KVRint *Fi = W->AFTi + W->AFTp[i];
        double *Fx = W->AFTx + W->AFTp[i];
        KVRint c = 0;
        for (KVRint q = 0; q < W->AFTnz[i]; q++)
            if (Fi[q] != j) {
                Fi[c] = Fi[q];
                Fx[c++] = Fx[q];
            }
        W->AFTnz[i] = c;
    }
    W->ncoldel++;
    W->ColmodList[n - W->ncoldel] = j;
    W->ColmodFlag[j] = n - W->ncoldel;
    const KVRint add0 = W->ncoladd, del0 = W->ncoldel;
    holvik_prox_update(I, 0);
    EXPECT_EQ(W->ib[j], 0);
    EXPECT_EQ(W->ColmodFlag[j], -1);
    EXPECT_EQ(W->ncoldel, del0 - 1);
    EXPECT_EQ(W->ncoladd, add0);
    for (KVRint k = 0; k < W->ncoladd; k++) EXPECT_NE(W->ColmodList[k], j);
}

/* A hot start on a state built with column singletons ends with 113 rather
 * than treating each singleton row as an equality row. */
TEST(DasaEndToEnd, HotStartWithSingletonsGives113)
{
    Poly P;
    P.m = 2;
    P.n = 3;
    P.A = {1, 1, 0, 0, 1, 1};
    P.bl = {0.5, -0.2};
    P.bu = {0.5, -0.2};
    P.lo.assign(3, -1.0);
    P.hi.assign(3, 1.0);
    P.pack();
    std::vector<KVRint> row_sing = {0, 1, 2};
    std::vector<double> slo = {-1.0, -1.0}, shi = {1.0, 1.0}, sc = {0.1, -0.2};
    std::vector<double> y = {0.3, -0.4, 0.9};
    for (int sg = 0; sg <= 3; sg += 3) {
        Proj R(P, y);
        R.x.assign(P.n + 2, 0.0);
        R.hv->x = R.x.data();
        R.hv->nsing = 2;
        R.hv->row_sing = row_sing.data();
        R.hv->singlo = slo.data();
        R.hv->singhi = shi.data();
        R.hv->singc = sc.data();
        R.hv->Parm->return_data = TRUE;
        ASSERT_EQ(R.solve(), 0);
        R.y[0] += 0.2;
        R.hv->Parm->use_prior_data = TRUE;
        R.hv->Parm->start_guess = sg;
        const int st = R.solve();
        if (sg == 0) {
            EXPECT_EQ(st, 0);
        } else {
            EXPECT_EQ(st, HOLVIK_SING_START_GUESS);
        }
    }
}

}  // namespace

namespace {

/* Without CHOLMOD the passes are the iterative methods alone. */
TEST(DasaEndToEnd, WithoutCholmod)
{
    for (unsigned seed = 41; seed < 45; seed++) {
        Poly P = random_poly(10, 20, 0.2, seed, true, false, false);
        Proj R(P, random_y(20, seed + 1, 2.0));
        R.hv->Parm->cholmod = FALSE;
        ASSERT_EQ(R.solve(), 0);
        EXPECT_LT(kkt(P, R.y, R.x, R.lam), 1e-7);
    }
}

/* The cost model's fixed points. */
TEST(DasaUnits, CostModel)
{
    struct { double fl, lnz, speed; } sp[] = {
        {10, 0, 1.0}, {50, 1, 1.0}, {99, 1, 1.0}, {100, 1, 0.6}, {499, 1, 0.6},
        {500, 1, 0.3333}, {1e6, 1, 0.3333}, {5, -1, 1.0}};
    for (const auto &c : sp) EXPECT_EQ(holvik_upspeed(c.fl, c.lnz), c.speed);

    HVwork W = HVwork();
    HVparm Parm;
    holvik_default(&Parm);
    HVcom I = HVcom();
    I.Work = &W;
    I.Parm = &Parm;
    Parm.PrintLevel = 0;
    /* five active rows refactor whatever the counts say */
    W.nactive = 5;
    W.cholflops = 1e12;
    W.Lnnz = 10;
    EXPECT_EQ(holvik_cholquery(&I), 1);
    /* one cheap modification against an expensive factorization */
    W.nactive = 100;
    W.nrowadd = 1;
    W.nrup = 10;
    W.rupflops = 100;
    W.nchols = 1;
    W.cholaatflops = 2e12;
    EXPECT_EQ(holvik_cholquery(&I), 0);
    /* many expensive modifications against a cheap factorization */
    W.cholflops = 100;
    W.cholaatflops = 100;
    W.rupflops = 1e9;
    W.nrowadd = 50;
    EXPECT_EQ(holvik_cholquery(&I), 1);

    /* 2 additions among 20 active rows: single precision 0.1 reaches the
     * threshold, so every iterative method is switched on again */
    HVwork W2 = HVwork();
    I.Work = &W2;
    Parm.cholmod = TRUE;
    Parm.use_coor_ascent = TRUE;
    W2.nactive = 20;
    W2.nrowadd = 2;
    W2.Annz = 1000000;
    W2.Lnnz = 1;
    holvik_iterquery(&I);
    EXPECT_EQ(W2.do_coor, 1);
    EXPECT_EQ(W2.do_ssor, 1);
    EXPECT_EQ(W2.chg_ssor1, 1);
    EXPECT_EQ(W2.ssor1_its, 1);
    W2.nrowadd = 1;
    W2.chg_ssor1 = 0;
    holvik_iterquery(&I);
    EXPECT_EQ(W2.do_coor, 0);
    EXPECT_EQ(W2.chg_ssor1, 0);
}

}  // namespace

namespace {


/* With getfactor, the factor kept after each hot-started projection is the
 * factor of the final active sets, though it was reached by modifications:
 * checked against A_F A_F' + shift formed here. */
TEST(DasaEndToEnd, GetfactorLeavesCurrentFactorAlongHotChain)
{
  for (int sg = 1; sg <= 3; sg++) {
    Poly P = random_poly(30, 70, 0.08, 51 + sg, true, false, false);
    Proj H(P, random_y(P.n, 52, 2.0));
    H.hv->Parm->return_data = TRUE;
    H.hv->Parm->getfactor = TRUE;
    ASSERT_EQ(H.solve(), 0);
    EXPECT_LT(factor_error(H.hv->priordata), 1e-9);
    std::mt19937 rng(3);
    std::normal_distribution<double> N(0.0, 0.1);
    long mods0 = 0;
    for (int step = 0; step < 10; step++) {
        for (auto &v : H.y) v += N(rng);
        H.hv->Parm->use_prior_data = TRUE;
        H.hv->Parm->start_guess = sg;
        ASSERT_EQ(H.solve(), 0) << step;
        EXPECT_LT(kkt(P, H.y, H.x, H.lam), 1e-8);
        const HVwork *W = H.hv->priordata->Work;
        EXPECT_EQ(W->fac, 1);
        EXPECT_EQ(W->nrowadd + W->nrowdel + W->ncoladd + W->ncoldel, 0);
        EXPECT_LT(factor_error(H.hv->priordata), 1e-9) << step;
    }
    const HVstat *S = H.hv->Stat;
    mods0 = S->colup + S->coldn + S->rowup + S->rowdn;
    EXPECT_GT(mods0, 0);
    EXPECT_LT(S->nchols, 10);
  }
}

}  // namespace

namespace {

/* The traces of the pass, the stopping test and the hot start at the
 * highest print level, including the fast return of a repeated point. */
TEST(DasaEndToEnd, TracesAtPrintLevel3)
{
    Poly P = random_poly(12, 30, 0.15, 61, true, false, false);
    Proj R(P, random_y(30, 62, 3.0));
    R.hv->Parm->return_data = TRUE;
    R.hv->Parm->PrintLevel = 3;
    R.hv->Parm->phase1 = -1;
    testing::internal::CaptureStdout();
    int st1 = R.solve();
    R.hv->Parm->use_prior_data = TRUE;
    R.hv->Parm->start_guess = 3;
    int st2 = R.solve();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st1, 0);
    EXPECT_EQ(st2, 0);
    EXPECT_NE(out.find("dual error:"), std::string::npos);
    EXPECT_NE(out.find("line search complete, st:"), std::string::npos);
    EXPECT_NE(out.find("hotchol errdual:"), std::string::npos);
    EXPECT_NE(out.find("!!##xx fast return xx##!!"), std::string::npos);
    EXPECT_LT(kkt(P, R.y, R.x, R.lam), 1e-8);
}

}  // namespace

namespace {

/* y clamped to the bounds of P. */
std::vector<double> clamp_only(const Poly &P, const std::vector<double> &y)
{
    std::vector<double> x = y;
    for (KVRint j = 0; j < P.n; j++) {
        if (!P.lo.empty()) x[j] = std::max(x[j], P.lo[j]);
        if (!P.hi.empty()) x[j] = std::min(x[j], P.hi[j]);
    }
    return x;
}

/* A caller that hot-starts may hand the record an uncompressed matrix whose
 * first columns are empty while it lowers ncol to the columns of the kept
 * (reduced) problem, as the active-set solver does.  The reuse call must
 * project onto the kept problem, giving what a cold solve of that problem
 * gives, not the clamp that the record's Ap[ncol] = 0 would suggest. */
TEST(DasaEndToEnd, HotStartAsksTheKeptProblemWhetherAMatrixExists)
{
    const KVRint live0 = kvr_test_live_blocks();
    {
        Poly P = random_poly(6, 9, 0.5, 77, true, false, false);
        /* The record's matrix: 9 empty columns, then the columns of P. */
        std::vector<KVRint> Ap_wide(P.Ap.size() + 9, 0);
        for (size_t j = 0; j < P.Ap.size(); j++) Ap_wide[9 + j] = P.Ap[j];
        Proj H(P, random_y(P.n, 5, 2.0));
        H.hv->Parm->return_data = TRUE;
        ASSERT_EQ(H.solve(), 0);
        for (int sg : {0, 2, 3}) {
            H.y = random_y(P.n, 6 + sg, 3.0);
            H.hv->y = H.y.data();
            H.hv->Ap = Ap_wide.data();
            H.hv->Parm->use_prior_data = TRUE;
            H.hv->Parm->start_guess = sg;
            ASSERT_EQ(H.solve(), 0) << "start_guess " << sg;
            Proj C(P, H.y);
            ASSERT_EQ(C.solve(), 0);
            EXPECT_GT(kkt(P, H.y, clamp_only(P, H.y), std::vector<double>(P.m, 0.0)),
                      1e-3) << "the fixture must need its rows";
            for (KVRint j = 0; j < P.n; j++) EXPECT_NEAR(H.x[j], C.x[j], 1e-8) << j;
            for (KVRint i = 0; i < P.m; i++) EXPECT_NEAR(H.lam[i], C.lam[i], 1e-7) << i;
            EXPECT_LT(kkt(P, H.y, H.x, H.lam), 1e-8);
        }
    }
    EXPECT_EQ(kvr_test_live_blocks(), live0);
}

}  // namespace
