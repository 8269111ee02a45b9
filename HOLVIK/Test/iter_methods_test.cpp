/* The projection solver's iterative methods on states built by the problem
 * build and the start-up activation: every method keeps the working state
 * consistent (recomputed from the problem data), raises the regularized
 * dual function (evaluated directly), and on equality problems without
 * bounds converges to the projection (KKT). */
#include "iter_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace hvinit;
using namespace hviter;

namespace {

const double INF = std::numeric_limits<double>::infinity();

enum Method { COOR, SSOR0, SSOR1, SPARSA };
const char *method_name(Method m)
{
    switch (m) {
    case COOR: return "coor";
    case SSOR0: return "ssor0";
    case SSOR1: return "ssor1";
    default: return "sparsa";
    }
}

/* Runs the method once; returns its status (0 for those without one). */
int run(Method meth, HVcom *I)
{
    switch (meth) {
    case COOR: holvik_coor_ascent(I); return 0;
    case SSOR0: holvik_ssor0(I); return 0;
    case SSOR1: return holvik_ssor1(I);
    default: return holvik_sparsa(I);
    }
}

struct Case {
    Method meth;
    bool cholmod;
    unsigned seed;
};

std::string case_name(const testing::TestParamInfo<Case> &info)
{
    return std::string(method_name(info.param.meth)) +
           (info.param.cholmod ? "_chol_" : "_nochol_") +
           std::to_string(info.param.seed);
}

int I_nsing(Built &B) { return B.I()->Prob->nsing; }

class IterMethod : public testing::TestWithParam<Case> {};

/* Four calls on a random problem after the start-up activation: the state
 * stays consistent and the dual rises.  sing: equality rows with column
 * singletons instead of inequalities. */
void keeps_state_and_raises_dual(const Case &cs, bool sing)
{
    Gen G = random_problem(30, 70, 3, cs.seed);
    Built B(G, cs.cholmod, -1.0, nullptr, sing ? cs.seed + 100 : 0);
    ASSERT_EQ(B.init_status, 0);
    if (sing) {
        ASSERT_GT(I_nsing(B), 0);
    }
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    ASSERT_EQ(check_state(I, 1e-12), "");
    const double before = dual_value(I);
    double last = before;
    for (int call = 0; call < 4; call++) {
        /* SpaRSA ascends the dual itself; the others the model in which
         * the columns free at the call's start stay free */
        std::vector<KVRint> ib0(I->Work->ib, I->Work->ib + I->Prob->ncol);
        const KVRint *ref = (cs.meth == SPARSA) ? nullptr : ib0.data();
        last = dual_value(I, ref);
        const int status = run(cs.meth, I);
        EXPECT_TRUE(status == 0 || status == -1 || status == -3 || status == -4)
            << status;
        const std::string why = check_state(I, 1e-10);
        ASSERT_EQ(why, "") << "after call " << call;
        const double now = dual_value(I, ref);
        ASSERT_TRUE(std::isfinite(now));
        EXPECT_GE(now, last - 1e-10 * (1 + std::fabs(last))) << "call " << call;
        if (call == 0) {
            EXPECT_GT(now, before + 1e-6 * (1 + std::fabs(before)));
        }
    }
    if (cs.meth == SPARSA) {
        EXPECT_TRUE(I->Work->dlambda[0] == 0.0);
    }
    /* the sweeps freed columns and dropped rows on the way */
    const HVstat *St = I->Stat;
    const KVRint nchg = St->coor_ascent_drop + St->coor_ascent_free + St->ssor0_drop +
                        St->ssor0_free + St->ssor1_drop + St->ssor1_free +
                        St->sparsa_row + St->sparsa_col;
    EXPECT_GT(nchg, 0);
}

TEST_P(IterMethod, KeepsStateAndRaisesDual)
{
    keeps_state_and_raises_dual(GetParam(), false);
}

/* The same with column singletons (SpaRSA does not run on them). */
class IterSingleton : public testing::TestWithParam<Case> {};

TEST_P(IterSingleton, KeepsStateAndRaisesDual)
{
    keeps_state_and_raises_dual(GetParam(), true);
}

std::vector<Case> all_cases()
{
    std::vector<Case> v;
    for (Method m : {COOR, SSOR0, SSOR1, SPARSA})
        for (bool ch : {true, false})
            for (unsigned s : {11u, 12u, 13u}) v.push_back({m, ch, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, IterMethod, testing::ValuesIn(all_cases()),
                         case_name);

std::vector<Case> sing_cases()
{
    std::vector<Case> v;
    for (Method m : {COOR, SSOR0, SSOR1})
        for (bool ch : {true, false})
            for (unsigned s : {14u, 15u}) v.push_back({m, ch, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, IterSingleton, testing::ValuesIn(sing_cases()),
                         case_name);

/* Equality rows and no bounds: every column stays free and no row drops,
 * so repeated calls converge to the maximizer of the regularized dual,
 * whose x = y + A' lambda satisfies A x = b. */
class IterConverge : public testing::TestWithParam<Case> {};

TEST_P(IterConverge, EqualityProjection)
{
    const Case cs = GetParam();
    Gen G = equality_problem(20, 60, 3, cs.seed);
    Built B(G, cs.cholmod, -1.0);
    ASSERT_EQ(B.init_status, 0);
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    HVprob *P = I->Prob;
    auto residual = [&]() {
        const std::vector<double> x = primal(I);
        std::vector<double> r(P->nrow, 0.0);
        for (KVRint j = 0; j < P->ncol; j++)
            for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
                r[P->Ai[p]] += P->Ax[p] * x[j];
        double e = 0, s = 0;
        for (KVRint i = 0; i < P->nrow; i++) {
            e = std::max(e, std::fabs(r[i] - P->b[i]));
            s = std::max(s, std::fabs(P->b[i]));
        }
        return e / (1 + s);
    };
    const double r0 = residual();
    for (int call = 0; call < 400 && residual() > 1e-9; call++) run(cs.meth, I);
    EXPECT_LE(residual(), 1e-9) << "start " << r0;
    EXPECT_EQ(check_state(I, 1e-9), "");
    EXPECT_EQ(I->Work->nf, P->ncol);
}

std::vector<Case> conv_cases()
{
    std::vector<Case> v;
    for (Method m : {COOR, SSOR0, SSOR1, SPARSA})
        for (bool ch : {true, false}) v.push_back({m, ch, 21u});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, IterConverge, testing::ValuesIn(conv_cases()),
                         case_name);

/* With no row active, each method returns at once: coordinate ascent and
 * SSOR0 count one sweep / iteration and report no change, SSOR1 returns
 * -3 without an iteration. */
TEST(IterEdge, NoActiveRow)
{
    /* one inequality row that y already satisfies */
    Gen G = tiny(1, {0, 1, 2}, {0, 0}, {1.0, 1.0}, {0.25, 0.25});
    G.bl = {0.0};
    G.bu = {1.0};
    Built B(G, true, -1.0);
    ASSERT_EQ(B.init_status, 0);
    HVcom *I = B.I();
    ASSERT_EQ(I->Work->RLinkUp[1], 1);
    HVstat *Stat = I->Stat;
    holvik_coor_ascent(I);
    EXPECT_EQ(I->Work->chg_coor, 0);
    EXPECT_EQ(Stat->coor_ascent_its, 1);
    holvik_ssor0(I);
    EXPECT_EQ(I->Work->chg_ssor0, 0);
    EXPECT_EQ(Stat->ssor0_its, 1);
    EXPECT_EQ(holvik_ssor1(I), HOLVIK_ALL_DROPPED);
    EXPECT_EQ(Stat->ssor1_its, 0);
}

/* Coordinate ascent on a row with an explicit zero entry of a column held
 * at its upper bound: the zero entry gives no breakpoint (the column's
 * value does not depend on the row's multiplier), so the column stays
 * bound and every value stays finite. */
TEST(IterEdge, CoorAscentZeroEntry)
{
    /* row 0: x0 + 0 x1 = 0.5; y = (3, -3), bounds [-1, 1]: x0 starts above
     * its upper bound, x1 below its lower bound; lambda_0 decreases */
    Gen G = tiny(1, {0, 1, 2}, {0, 0}, {1.0, 0.0}, {3.0, -3.0});
    G.bl = {0.5};
    G.bu = {0.5};
    G.lo = {-1.0, -1.0};
    G.hi = {1.0, 1.0};
    Built B(G, false, -1.0);
    ASSERT_EQ(B.init_status, 0);
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    HVwork *W = I->Work;
    ASSERT_EQ(W->ib[0], 1);
    ASSERT_EQ(W->ib[1], -1);
    holvik_coor_ascent(I);
    EXPECT_EQ(W->ib[1], -1) << "the zero entry freed its column";
    EXPECT_TRUE(std::isfinite(W->lambda[0]));
    EXPECT_EQ(check_state(I, 1e-12), "");
    /* the row's multiplier reaches -2.5 (x0 = 0.5) in a few sweeps */
    for (int s = 0; s < 50; s++) holvik_coor_ascent(I);
    const std::vector<double> x = primal(I);
    EXPECT_NEAR(x[0], 0.5, 1e-6);
    EXPECT_EQ(x[1], -1.0);
    EXPECT_EQ(W->ib[1], -1);
}

/* Shared operations with pending factor changes: a row waiting to be added
 * that drops cancels its addition, a column waiting to be deleted that is
 * freed cancels its deletion; the moved slots keep their flags. */
TEST(IterEdge, PendingChangesCancelled)
{
    Gen G = random_problem(12, 30, 3, 5);
    Built B(G, true, -1.0);
    ASSERT_EQ(B.init_status, 0);
    HVcom *I = B.I();
    HVwork *W = I->Work;
    HVprob *P = I->Prob;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni;
    /* two active inequality rows and two bound columns */
    std::vector<KVRint> rows, cols;
    for (KVRint i = 0; i < m && rows.size() < 2; i++)
        if (W->ir[i] != 0 && W->ir[i] <= K) rows.push_back(i);
    for (KVRint j = 0; j < n && cols.size() < 2; j++)
        if (W->ib[j] != 0) cols.push_back(j);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(cols.size(), 2u);
    /* queue them as the stopping test would: rows added, columns deleted */
    for (KVRint r : rows) {
        W->nrowadd++;
        W->RowmodList[m - W->nrowadd] = r;
        W->RowmodFlag[r] = m - W->nrowadd;
    }
    for (KVRint j : cols) {
        W->ncoldel++;
        W->ColmodList[n - W->ncoldel] = j;
        W->ColmodFlag[j] = n - W->ncoldel;
    }
    const KVRint r = rows[0], code = W->ir[r];
    const KVRint k = code < 0 ? -code : code;
    holvik_drop_row(I, r, k, code > 0, W->sigma, nullptr, TRUE);
    EXPECT_EQ(W->nrowadd, 1);
    EXPECT_EQ(W->nrowdel, 0);
    EXPECT_EQ(W->RowmodFlag[r], -1);
    EXPECT_EQ(W->RowmodList[W->RowmodFlag[rows[1]]], rows[1]);
    EXPECT_EQ(W->ir[r], K + k);
    EXPECT_EQ(W->D[r], W->SSORsigma);
    EXPECT_EQ(ltot(I, r), 0.0);
    holvik_free_col(I, cols[0]);
    EXPECT_EQ(W->ncoldel, 1);
    EXPECT_EQ(W->ncoladd, 0);
    EXPECT_EQ(W->ColmodFlag[cols[0]], -1);
    EXPECT_EQ(W->ColmodList[W->ColmodFlag[cols[1]]], cols[1]);
    /* without a pending change the operations queue one */
    holvik_free_col(I, cols[1]);
    EXPECT_EQ(W->ncoldel, 0);
    const KVRint r2 = rows[1], c2 = W->ir[r2];
    holvik_drop_row(I, r2, c2 < 0 ? -c2 : c2, c2 > 0, 0.0, nullptr, TRUE);
    EXPECT_EQ(W->nrowadd, 0);
    EXPECT_EQ(W->nrowdel, 0);
    for (KVRint j = 0; j < n; j++)
        if (W->ib[j] != 0 && j != cols[0] && j != cols[1]) {
            holvik_free_col(I, j);
            EXPECT_EQ(W->ncoladd, 1);
            EXPECT_EQ(W->ColmodList[0], j);
            break;
        }
}

} // namespace

namespace {

/* Coordinate ascent without CHOLMOD, with use_coor_ascent and the start-up
 * sweeps off (so the build sizes the scratch only by the SSOR rules): a row
 * holding every column gives maxrow breakpoints, which must fit (checked by
 * AddressSanitizer), and the sweep reaches the row's maximizer. */
TEST(IterEdge, CoorAscentScratchWithoutCholmod)
{
    const KVRint n = 10;
    std::vector<KVRint> Ap, Ai;
    std::vector<double> Ax, y;
    for (KVRint j = 0; j <= n; j++) Ap.push_back(j);
    for (KVRint j = 0; j < n; j++) {
        Ai.push_back(0);
        Ax.push_back(1.0);
        y.push_back(3.0 + 0.1 * ((7 * j) % n));   /* unsorted breakpoints */
    }
    Gen G = tiny(1, Ap, Ai, Ax, y);
    G.bl = {0.0};
    G.bu = {0.0};
    G.lo.assign(n, -1.0);
    G.hi.assign(n, 1.0);
    Built B(G, false, -1.0, [](HVparm *p) {
        p->use_coor_ascent = FALSE;
        p->use_sparsa = FALSE;
    });
    ASSERT_EQ(B.phase1_status, HOLVIK_CONTINUE);
    HVcom *I = B.I();
    ASSERT_EQ(I->Work->nf, 0);
    holvik_coor_ascent(I);
    EXPECT_EQ(check_state(I, 1e-12), "");
    /* sum x = 0 with x = clamp (y + lambda): lambda = -3.45 frees all ten */
    const std::vector<double> x = primal(I);
    double sx = 0;
    for (double v : x) sx += v;
    EXPECT_NEAR(sx, 0.0, 1e-3);
}

} // namespace
