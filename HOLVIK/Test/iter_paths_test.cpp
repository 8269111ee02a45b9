/* Paths of SSOR1 and SpaRSA that the consistency tests do not single out:
 * SpaRSA's exact dual increase against a direct evaluation of the dual,
 * its step without curvature, SSOR1's iteration limit, its dense factor
 * updated and rebuilt, and its lowered SSOR shift. */
#include "iter_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace hvinit;
using namespace hviter;

namespace {

/* The last accepted step's exact increase, read from SpaRSA's nonmonotone
 * memory: after the first accepted step of a call obj[0] = -increase.  The
 * memory follows pA (n), the keys (n + K + 1) and the gradient (m) in
 * arrayd. */
double sparsa_first_increase(const HVcom *I)
{
    const HVprob *P = I->Prob;
    const KVRint n = P->ncol, m = P->nrow, K = P->ni;
    return -I->Work->arrayd[n + (n + K + 1) + m];
}

/* One SpaRSA iteration: the increase it computed by walking the breakpoints
 * of the step equals the change of the regularized dual function evaluated
 * directly at both ends. */
TEST(IterSparsa, ExactIncreaseMatchesDual)
{
    int accepted = 0;
    for (unsigned seed : {31u, 32u, 33u, 34u}) {
        for (bool chol : {true, false}) {
            Gen G = random_problem(25, 60, 3, seed);
            Built B(G, chol, -1.0, [](HVparm *p) { p->nsparsa = 1; });
            ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
            HVcom *I = B.I();
            const double before = dual_value(I);
            const KVRint fails0 = I->Stat->sparsa_step_fail;
            holvik_sparsa(I);
            if (I->Stat->sparsa_step_fail - fails0 >= I->Parm->narmijo) continue;
            accepted++;
            const double after = dual_value(I);
            const double inc = sparsa_first_increase(I);
            EXPECT_NEAR(after - before, inc, 1e-10 * (1 + std::fabs(before)))
                << "seed " << seed << " chol " << chol;
            EXPECT_GT(inc, 0);
            EXPECT_EQ(check_state(I, 1e-10), "");
        }
    }
    EXPECT_GE(accepted, 4);
}

/* With sigma = 0 and every column held at a bound the gradient step has no
 * curvature (alpha = 0): SpaRSA takes no step instead of a step of infinite
 * length, and every multiplier stays finite. */
TEST(IterSparsa, NoCurvatureTakesNoStep)
{
    Gen G = random_problem(10, 20, 2, 41);
    for (auto &v : G.y) v = 10.0;   /* every column starts above hi = 1 */
    for (KVRint i = 0; i < G.m; i++)   /* equalities on a finite side */
        G.bl[i] = G.bu[i] = std::isfinite(G.bl[i]) ? G.bl[i] : G.bu[i];
    Built B(G, false, -1.0, [](HVparm *p) { p->sigma = 0; });
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    ASSERT_EQ(I->Work->nf, 0);
    ASSERT_EQ(I->Work->sigma, 0.0);
    std::vector<double> lam0(I->Work->lambda, I->Work->lambda + G.m);
    EXPECT_EQ(holvik_sparsa(I), -1);
    for (KVRint i = 0; i < G.m; i++) EXPECT_EQ(I->Work->lambda[i], lam0[i]);
    EXPECT_EQ(I->Work->chg_sparsa, 0);
    EXPECT_EQ(check_state(I, 1e-12), "");
}

/* ssormaxits = 0: the first test after the first cycle returns 103, after
 * that cycle's two iterations. */
TEST(IterSsor1, MaxItsReturns103)
{
    Gen G = random_problem(25, 60, 3, 51);
    Built B(G, true, -1.0, [](HVparm *p) { p->ssormaxits = 0; });
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    EXPECT_EQ(holvik_ssor1(I), HOLVIK_SSOR_MAXITS);
    EXPECT_EQ(I->Stat->ssor1_its, 2);
    EXPECT_EQ(check_state(I, 1e-10), "");
}

/* The dense subspace factor: over a few random problems with many bound
 * columns both the rank-one update and the rebuild run, and the state stays
 * consistent after each call. */
TEST(IterSsor1, UpdateAndRebuildPathsRun)
{
    int nupdate = 0, nbuild = 0;
    for (unsigned seed = 61; seed < 71; seed++) {
        Gen G = random_problem(30, 90, 3, seed);
        Built B(G, seed % 2 == 0, -1.0, [](HVparm *p) { p->PrintLevel = 3; });
        ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
        HVcom *I = B.I();
        for (int call = 0; call < 3; call++) {
            const std::string out = captured([&]() { holvik_ssor1(I); });
            for (size_t p = out.find("update the matrix"); p != std::string::npos;
                 p = out.find("update the matrix", p + 1))
                nupdate++;
            for (size_t p = out.find("build and factor matrix"); p != std::string::npos;
                 p = out.find("build and factor matrix", p + 1))
                nbuild++;
            ASSERT_EQ(check_state(I, 1e-9), "") << "seed " << seed;
        }
    }
    EXPECT_GT(nupdate, 0);
    EXPECT_GT(nbuild, 0);
}

} // namespace

namespace {

/* With the return tests of SSOR1 out of reach, its proximal restarts come
 * one after another; when the proximal error stops falling by the factor
 * ssordecay_errprox1, the SSOR shift is lowered by ssordecay_SSORsigma and
 * every active row's diagonal follows it (D = SSORsigma + sum of its free
 * entries squared, checked by check_state), and the run ends at ssormaxits
 * (here before the shift reaches its floor) with the dual raised. */
TEST(IterSsor1, SlowProxDecayLowersShift)
{
    Gen G = random_problem(20, 60, 3, 3);
    Built B(G, true, -1.0, [](HVparm *p) {
        p->ssordecay_errdual = 0;
        p->ssordecay_ResidualNorm = 0;
        p->ssormaxits = 100;
        p->PrintLevel = 2;
    });
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    const double s0 = I->Work->SSORsigma;
    std::vector<KVRint> ib0(I->Work->ib, I->Work->ib + G.n);
    const double d0 = dual_value(I, ib0.data());
    int status = 0;
    const std::string out = captured([&]() { status = holvik_ssor1(I); });
    EXPECT_EQ(status, HOLVIK_SSOR_MAXITS);
    EXPECT_NE(out.find("slow decay of prox error in ssor1, decrease SSORsigma"),
              std::string::npos);
    EXPECT_LT(I->Work->SSORsigma, s0 * I->Parm->ssordecay_SSORsigma * 1.000001);
    EXPECT_EQ(check_state(I, 1e-9), "");
    EXPECT_GT(dual_value(I, ib0.data()), d0);
    EXPECT_GT(I->Work->SSORsigma, I->Work->Totsigma);
}

/* The same restarts without the iteration limit: the shift comes down to
 * the shift of the factored system, Totsigma, and no further (a smaller one
 * lets dependent rows take multiplier steps whose rounding outgrows the
 * tolerance; a zero one leaves rows without free entries a zero diagonal),
 * and once it is there the call hands the state back to the pass (-4)
 * instead of iterating on. */
TEST(IterSsor1, ShiftStopsAtTheFactorShift)
{
    Gen G = random_problem(20, 60, 3, 3);
    Built B(G, true, -1.0, [](HVparm *p) {
        p->ssordecay_errdual = 0;
        p->ssordecay_ResidualNorm = 0;
        p->ssormaxits = 100000;
    });
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    EXPECT_EQ(holvik_ssor1(I), -4);
    EXPECT_EQ(I->Work->SSORsigma, I->Work->Totsigma);
    EXPECT_LT(I->Stat->ssor1_its, 100000);
    EXPECT_EQ(check_state(I, 1e-9), "");
}

} // namespace

namespace {

/* Budget ssor1_its = 1, a first search without breakpoints (equality rows,
 * no bounds) and no error test met: -4 after the first cycle's two
 * iterations, the trial step not taken. */
TEST(IterSsor1, BudgetReturnsWithoutStep)
{
    Gen G = equality_problem(15, 40, 3, 8);
    Built B(G, false, -1.0, [](HVparm *p) {
        p->ssordecay_errdual = 0;
        p->ssordecay_ResidualNorm = 0;
    });
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    I->Work->ssor1_its = 1;
    const std::vector<double> lam0(I->Work->lambda, I->Work->lambda + G.m);
    EXPECT_EQ(holvik_ssor1(I), -4);
    EXPECT_EQ(I->Stat->ssor1_its, 2);
    for (KVRint i = 0; i < G.m; i++) EXPECT_EQ(I->Work->lambda[i], lam0[i]);
}

} // namespace
