/* The dual active-set pass over a block tree of several blocks: grid
 * problems with separable structure solved with the block tree and without
 * it give the same projection, checked by a KKT test written here; the
 * per-depth job counts show that the subtrees were worked on as jobs of
 * their own; hot-started chains equal cold solves. */
#include "holvik_internal.h"
#include "init_test_util.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using hvinit::Gen;

/* A projection record over G with its own y, x and lambda. */
struct Proj {
    HVdata *hv = nullptr;
    std::vector<double> y, x, lam;
    Proj(Gen &G, const std::vector<double> &yy) : y(yy), x(G.n, 0.0), lam(G.m, 0.0)
    {
        hv = holvik_setup();
        hvinit::fill_record(hv, G);
        hv->y = y.data();
        hv->x = x.data();
        hv->lambda = lam.data();
        hv->Parm->PrintStatus = FALSE;
        hv->Parm->grad_tol = 1e-11;
    }
    ~Proj() { holvik_terminate(&hv); }
    Proj(const Proj &) = delete;
    Proj &operator=(const Proj &) = delete;
};

/* KKT error of (x, lambda) for the projection of y onto
 * {bl <= A x <= bu, lo <= x <= hi}: x = clamp (y + A' lambda), the rows'
 * feasibility, and each multiplier against its side (positive only where
 * the row sits at bl, negative only at bu). */
double kkt(const Gen &G, const std::vector<double> &y, const std::vector<double> &x,
           const std::vector<double> &lam)
{
    double err = 0.0;
    std::vector<double> ax(G.m, 0.0);
    for (KVRint j = 0; j < G.n; j++) {
        double t = y[j];
        for (KVRint q = G.Ap[j]; q < G.Ap[j + 1]; q++) t += G.Ax[q] * lam[G.Ai[q]];
        if (!G.lo.empty()) t = std::max(t, G.lo[j]);
        if (!G.hi.empty()) t = std::min(t, G.hi[j]);
        err = std::max(err, std::fabs(t - x[j]));
        for (KVRint q = G.Ap[j]; q < G.Ap[j + 1]; q++) ax[G.Ai[q]] += G.Ax[q] * x[j];
    }
    for (KVRint i = 0; i < G.m; i++) {
        const double r = ax[i], l = lam[i];
        err = std::max(err, G.bl[i] - r);
        err = std::max(err, r - G.bu[i]);
        if (l > 0) err = std::max(err, std::min(l, std::fabs(r - G.bl[i])));
        if (l < 0) err = std::max(err, std::min(-l, std::fabs(r - G.bu[i])));
    }
    return err;
}

/* Jobs run below the root of the block tree (none without the tree). */
KVRint jobs_below_root(const HVstat *S)
{
    KVRint s = 0;
    if (S->solves != nullptr)
        for (int d = 1; d <= S->maxdepth; d++) s += S->solves[d];
    return s;
}

struct Case {
    int g;          /* grid size: g*g rows; 0: a random sparse 1500 x 3000 */
    unsigned seed;
    bool plain;     /* no start-up sweeps, no iterative methods */
    int prox;
    double yscale;  /* y scaled: larger moves more columns to bounds */
};

/* Grid problems with the block tree on and off give the same x, both meet
 * the KKT conditions, and with the tree the subtrees ran as jobs. */
TEST(DasaMultilevel, GridsAgreeWithAndWithoutBlockTree)
{
    const Case cases[] = {
        {40, 1, true, 0, 1.0},  {40, 2, true, 1, 2.0}, {40, 3, false, 0, 1.0},
        {55, 4, true, 0, 3.0},  {55, 5, false, 1, 1.0}, {30, 6, true, 0, 0.5},
        {0, 7, true, 0, 1.0},   {0, 8, false, 1, 2.0},
    };
    /* DASA_SEEDS = k repeats every case with k - 1 further seeds */
    const int nseeds = getenv("DASA_SEEDS") ? atoi(getenv("DASA_SEEDS")) : 1;
    for (int rep = 0; rep < nseeds; rep++)
    for (Case c : cases) {
        c.seed += 1000u * (unsigned) rep;
        Gen G = c.g ? hvinit::grid_problem(c.g, c.seed)
                    : hvinit::random_problem(1500, 3000, 2, c.seed);
        std::vector<double> y(G.y);
        for (auto &v : y) v *= c.yscale;
        std::vector<double> ref;
        for (int ml = 1; ml >= 0; ml--) {
            Proj R(G, y);
            R.hv->Parm->multilevel = ml;
            R.hv->Parm->use_prox = c.prox;
            if (c.plain) {
                R.hv->Parm->phase1 = -1;
                R.hv->Parm->use_coor_ascent = FALSE;
                R.hv->Parm->use_ssor0 = FALSE;
                R.hv->Parm->use_ssor1 = FALSE;
            }
            ASSERT_EQ(holvik(R.hv), 0) << "g " << c.g << " seed " << c.seed << " ml " << ml;
            EXPECT_LT(kkt(G, R.y, R.x, R.lam), 1e-8) << "g " << c.g << " ml " << ml;
            const HVstat *S = R.hv->Stat;
            if (getenv("DASA_TRACE"))
                printf("g %d seed %u ml %d blks %d depth %d jobs below root %ld "
                       "root jobs %ld nchols %d colup %ld rowdn %ld\n", c.g, c.seed,
                       ml, S->blks, S->maxdepth, (long) jobs_below_root(S),
                       (long) (S->solves ? S->solves[0] : 0), S->nchols,
                       (long) S->colup, (long) S->rowdn);
            if (ml) {
                EXPECT_GT(S->blks, 1) << "g " << c.g;
                EXPECT_GE(jobs_below_root(S), 2) << "g " << c.g;
                ref = R.x;
            } else {
                EXPECT_EQ(jobs_below_root(S), 0);
                for (KVRint j = 0; j < G.n; j++)
                    ASSERT_NEAR(R.x[j], ref[j], 1e-7) << "g " << c.g << " j " << j;
            }
        }
    }
}

/* A chain of hot-started projections on a grid with the block tree, each
 * equal to a cold solve without the tree; nothing leaks. */
TEST(DasaMultilevel, HotStartChainOnGridMatchesColdSolves)
{
    Gen G = hvinit::grid_problem(40, 17);
    for (int sg = 0; sg <= 4; sg += 2) {
        const KVRint live0 = kvr_test_live_blocks();
        {
            Proj H(G, G.y);
            H.hv->Parm->return_data = TRUE;
            ASSERT_EQ(holvik(H.hv), 0);
            std::mt19937 rng(sg + 1);
            std::normal_distribution<double> N(0.0, 0.05);
            KVRint jobs = jobs_below_root(H.hv->Stat);
            for (int step = 0; step < 6; step++) {
                for (auto &v : H.y) v += N(rng);
                H.hv->Parm->use_prior_data = TRUE;
                H.hv->Parm->start_guess = sg;
                ASSERT_EQ(holvik(H.hv), 0) << "sg " << sg << " step " << step;
                EXPECT_LT(kkt(G, H.y, H.x, H.lam), 1e-8) << "sg " << sg;
                Proj C(G, H.y);
                C.hv->Parm->multilevel = FALSE;
                ASSERT_EQ(holvik(C.hv), 0);
                for (KVRint j = 0; j < G.n; j++)
                    ASSERT_NEAR(H.x[j], C.x[j], 1e-7) << "sg " << sg << " step " << step;
            }
            EXPECT_GT(H.hv->Stat->blks, 1);
            EXPECT_GT(jobs_below_root(H.hv->Stat), jobs) << "sg " << sg;
        }
        EXPECT_EQ(kvr_test_live_blocks(), live0) << "sg " << sg;
    }
}

/* Column singletons on a grid (every row an equality, singletons on every
 * other row): the kinks are the singletons' costs, and the lists of the
 * blocks hold singletons.  The block tree on and off give the same x and
 * singleton values. */
TEST(DasaMultilevel, GridWithSingletonsAgrees)
{
    Gen G = hvinit::grid_problem(40, 23);
    for (KVRint i = 0; i < G.m; i++) {
        const double mid = std::isfinite(G.bl[i]) ? G.bl[i] : G.bu[i];
        G.bl[i] = G.bu[i] = mid;
    }
    std::vector<KVRint> row_sing(G.m + 1, 0);
    std::vector<double> slo, shi, sc;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> U(-0.5, 0.5);
    for (KVRint i = 0; i < G.m; i++) {
        const int cnt = (i % 2 == 0) ? 1 + (int) (i % 3 == 0) : 0;
        for (int k = 0; k < cnt; k++) {
            slo.push_back(-0.3 + 0.1 * k);
            shi.push_back(0.4 + 0.1 * k);
            sc.push_back(U(rng) + 0.5 * k);
        }
        row_sing[i + 1] = row_sing[i] + cnt;
    }
    const KVRint nsing = row_sing[G.m];
    std::vector<double> ref;
    for (int ml = 1; ml >= 0; ml--) {
        Proj R(G, G.y);
        R.x.assign(G.n + nsing, 0.0);
        R.hv->x = R.x.data();
        R.hv->nsing = nsing;
        R.hv->row_sing = row_sing.data();
        R.hv->singlo = slo.data();
        R.hv->singhi = shi.data();
        R.hv->singc = sc.data();
        R.hv->Parm->multilevel = ml;
        R.hv->Parm->phase1 = -1;
        R.hv->Parm->use_coor_ascent = FALSE;
        R.hv->Parm->use_ssor0 = FALSE;
        R.hv->Parm->use_ssor1 = FALSE;
        ASSERT_EQ(holvik(R.hv), 0) << "ml " << ml;
        if (getenv("DASA_TRACE"))
            printf("singletons ml %d blks %d jobs below root %ld colup %ld rowdn %ld\n",
                   ml, R.hv->Stat->blks, (long) jobs_below_root(R.hv->Stat),
                   (long) R.hv->Stat->colup, (long) R.hv->Stat->rowdn);
        if (ml) {
            EXPECT_GT(R.hv->Stat->blks, 1);
            EXPECT_GE(jobs_below_root(R.hv->Stat), 2);
            ref = R.x;
        } else {
            for (KVRint j = 0; j < G.n + nsing; j++)
                ASSERT_NEAR(R.x[j], ref[j], 1e-7) << "j " << j;
        }
    }
}

}  // namespace

namespace {

/* The trace of a pass over a block tree shows the marked forward solves,
 * jobs below the root, separator jobs and the root's last wave. */
TEST(DasaMultilevel, TraceShowsWavesAndSeparators)
{
    Gen G = hvinit::grid_problem(30, 6);
    Proj R(G, G.y);
    R.hv->Parm->phase1 = -1;
    R.hv->Parm->use_coor_ascent = FALSE;
    R.hv->Parm->use_ssor0 = FALSE;
    R.hv->Parm->use_ssor1 = FALSE;
    R.hv->Parm->PrintLevel = 2;
    testing::internal::CaptureStdout();
    const int st = holvik(R.hv);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0);
    ASSERT_GT(R.hv->Stat->blks, 1);
    EXPECT_NE(out.find("MarkedForward\n"), std::string::npos);
    /* the first pass refactors from the leaf matrix: unmarked solves */
    EXPECT_NE(out.find("Not MarkedForward"), std::string::npos);
    EXPECT_NE(out.find("    separator! botblk: "), std::string::npos);
    EXPECT_NE(out.find(" UP\n"), std::string::npos);
    EXPECT_NE(out.find(" UP*\n"), std::string::npos);
    EXPECT_NE(out.find("done!"), std::string::npos);
    EXPECT_LT(kkt(G, R.y, R.x, R.lam), 1e-8);
}

}  // namespace
