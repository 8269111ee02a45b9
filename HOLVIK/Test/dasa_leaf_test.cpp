/* A refactorization inside the waves of a block tree of several blocks:
 * the first jobs' rows are factored alone and each separator's rows are
 * computed when its job comes up.  The projection equals the one without
 * the block tree and passes a KKT test written here; the kept factor equals
 * A_F A_F' + shift formed densely here. */
#include "holvik_internal.h"
#include "dasa_test_util.h"
#include "init_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using hvinit::Gen;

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
        hv->Parm->phase1 = -1;
        hv->Parm->use_coor_ascent = FALSE;
        hv->Parm->use_ssor0 = FALSE;
        hv->Parm->use_ssor1 = FALSE;
    }
    ~Proj() { holvik_terminate(&hv); }
    Proj(const Proj &) = delete;
    Proj &operator=(const Proj &) = delete;
};

/* KKT error of (x, lambda) for the projection of y onto
 * {bl <= A x <= bu, lo <= x <= hi}. */
double kkt(const Gen &G, const std::vector<double> &y, const std::vector<double> &x,
           const std::vector<double> &lam)
{
    double err = 0.0;
    std::vector<double> g(y), r(G.m, 0.0);
    for (KVRint j = 0; j < G.n; j++)
        for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++) g[j] += G.Ax[p] * lam[G.Ai[p]];
    for (KVRint j = 0; j < G.n; j++) {
        double v = g[j];
        if (!G.lo.empty()) v = std::max(v, G.lo[j]);
        if (!G.hi.empty()) v = std::min(v, G.hi[j]);
        err = std::max(err, std::fabs(v - x[j]));
        for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++) r[G.Ai[p]] += G.Ax[p] * x[j];
    }
    for (KVRint i = 0; i < G.m; i++) {
        const double lo = G.bl.empty() ? r[i] : G.bl[i];
        const double hi = G.bu.empty() ? r[i] : G.bu[i];
        err = std::max(err, std::max(lo - r[i], r[i] - hi));
        if (lam[i] > 0.0) err = std::max(err, lam[i] * std::fabs(r[i] - lo));
        if (lam[i] < 0.0) err = std::max(err, -lam[i] * std::fabs(r[i] - hi));
    }
    return err;
}


/* Refactorizations on grids of several blocks take the leaf-matrix path
 * (the trace shows the unmarked forward solves per job and the separators)
 * and give the projection of the single-level pass. */
TEST(DasaLeaf, LeafRefactorAgreesWithSingleLevel)
{
    const struct { int g; unsigned seed; double yscale; } cases[] = {
        {30, 6, 0.5}, {40, 1, 1.0}, {40, 2, 2.0}, {55, 4, 3.0},
    };
    for (const auto &c : cases) {
        Gen G = hvinit::grid_problem(c.g, c.seed);
        std::vector<double> y(G.y);
        for (auto &v : y) v *= c.yscale;
        std::vector<double> ref;
        for (int ml = 0; ml <= 1; ml++) {
            Proj R(G, y);
            R.hv->Parm->multilevel = ml;
            R.hv->Parm->PrintLevel = ml ? 2 : 0;
            testing::internal::CaptureStdout();
            const int st = holvik(R.hv);
            fflush(stdout);
            const std::string out = testing::internal::GetCapturedStdout();
            ASSERT_EQ(st, 0) << "g " << c.g << " ml " << ml;
            EXPECT_LT(kkt(G, R.y, R.x, R.lam), 1e-8) << "g " << c.g << " ml " << ml;
            if (!ml) {
                ref = R.x;
                continue;
            }
            EXPECT_GT(R.hv->Stat->blks, 1);
            EXPECT_NE(out.find("Not MarkedForward\n"), std::string::npos);
            EXPECT_NE(out.find("forward solve, jobnum: 0 botblk: "), std::string::npos);
            EXPECT_NE(out.find("    separator! botblk: "), std::string::npos);
            for (KVRint j = 0; j < G.n; j++)
                ASSERT_NEAR(R.x[j], ref[j], 1e-7) << "g " << c.g << " j " << j;
        }
    }
}

/* With getfactor the factor kept after a leaf-matrix refactorization covers
 * every active row: L D L' = A_F A_F' + Totsigma I, formed densely here. */
TEST(DasaLeaf, KeptFactorIsTheWholeMatrix)
{
    for (unsigned seed : {3u, 9u}) {
        Gen G = hvinit::grid_problem(24, seed);
        Proj R(G, G.y);
        R.hv->Parm->multilevel = TRUE;
        R.hv->Parm->return_data = TRUE;
        R.hv->Parm->getfactor = TRUE;
        R.hv->Parm->PrintLevel = 2;
        testing::internal::CaptureStdout();
        const int st = holvik(R.hv);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, 0);
        EXPECT_LT(kkt(G, R.y, R.x, R.lam), 1e-8);
        ASSERT_GT(R.hv->Stat->blks, 1);
        EXPECT_NE(out.find("Not MarkedForward\n"), std::string::npos);
        ASSERT_NE(R.hv->priordata, nullptr);
        EXPECT_EQ(R.hv->priordata->Work->fac, 1);
        EXPECT_LT(factor_error(R.hv->priordata), 1e-9) << "seed " << seed;
        /* the last factorization held the first jobs' rows alone: its count
         * is below that of the whole factor the separators completed */
        const HVwork *W = R.hv->priordata->Work;
        const int *Lnz = (const int *) W->L->nz;
        long total = 0;
        for (KVRint i = 0; i < G.m; i++) total += Lnz[i];
        EXPECT_LT((long) W->Lnnz, total) << "seed " << seed;
    }
}

}  // namespace
