/* Entry routine and run life cycle of the projection solver: setup and
 * release, the clamp without rows, the fast return for a feasible y, the
 * input errors and their messages, the kept state. */
#include "holvik_spine_test_util.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace hvtest;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

/* The status message of `status` as holvik_print_status prints it. */
std::string message_of(int status)
{
    HVdata *hv = holvik_setup();
    hv->Stat->status = status;
    std::string s = captured([&] { holvik_print_status(hv); });
    holvik_terminate(&hv);
    return s;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() &&
           s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/* A run either solved the projection (checked by the KKT error) or ended
 * with the status that names a phase missing from this build; never a
 * status 0 with a wrong x. */
void expect_solved_or_unavailable(HVdata *hv, int status)
{
    if (status == 0) {
        EXPECT_LE(holvik_KKTerror(nullptr, nullptr, nullptr, hv), 1e-8);
    } else {
        EXPECT_EQ(status, HOLVIK_NOT_AVAILABLE);
    }
}

} // namespace

/* ------------------------------------------------------------ setup */

TEST(HolvikSetup, DefaultsAndEmptyInputs)
{
    kvr_test_reset();
    HVdata *hv = holvik_setup();
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(hv->nrow, -1);
    EXPECT_EQ(hv->ncol, -1);
    EXPECT_EQ(hv->ni, -1);
    EXPECT_EQ(hv->nsing, 0);
    EXPECT_EQ(hv->Tnz, 0);
    EXPECT_EQ(hv->sym, FALSE);
    EXPECT_EQ(hv->A_created, FALSE);
    EXPECT_EQ(hv->holvik_init_done, FALSE);
    EXPECT_EQ(hv->x, nullptr);
    EXPECT_EQ(hv->lambda, nullptr);
    EXPECT_EQ(hv->Ap, nullptr);
    EXPECT_EQ(hv->priordata, nullptr);
    EXPECT_EQ(hv->Stat->updowns, nullptr);
    EXPECT_EQ(hv->Stat->solves, nullptr);
    EXPECT_EQ(hv->Stat->blks, -1);
    EXPECT_EQ(hv->Parm->grad_tol, 1e-10);
    EXPECT_EQ(hv->Parm->sigma, std::ldexp(1.0, -90));
    EXPECT_EQ(hv->Parm->Asigma, std::ldexp(1.0, -44));
    EXPECT_EQ(hv->Parm->proxsigma, std::ldexp(1.0, -20));
    EXPECT_EQ(hv->Parm->SSORsigma, std::ldexp(1.0, -13));
    EXPECT_EQ(hv->Parm->tolrefactor, std::ldexp(1.0, -5));
    EXPECT_EQ(hv->Parm->ssormaxits, 2147483647);
    holvik_terminate(&hv);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

TEST(HolvikSetup, EveryAllocationFailureLeavesNothing)
{
    for (long k = 1; k <= 3; k++) {
        kvr_test_reset();
        kvr_test_fail_at(k);
        HVdata *hv = holvik_setup();
        EXPECT_EQ(hv, nullptr) << "failure of allocation " << k;
        EXPECT_EQ(kvr_test_live_blocks(), 0);
    }
    kvr_test_reset();
    kvr_test_fail_at(4);
    HVdata *hv = holvik_setup();
    ASSERT_NE(hv, nullptr);
    holvik_terminate(&hv);
    kvr_test_reset();
}

/* terminate releases what holvik created (x, lambda, the converted A, the
 * kept state) and never the caller's arrays, which here come from
 * kvr_malloc so that a wrong release shows in the block count. */
TEST(HolvikSetup, TerminateReleasesOnlyWhatTheSolverCreated)
{
    Problem P = random_problem(4, 6, 0.5, 11);
    feasible_sides(P, 0.5);
    for (int given = 0; given <= 1; given++) {
        kvr_test_reset();
        int st = 0;
        double *x = (double *)kvr_malloc(&st, P.n, sizeof(double));
        double *lambda = (double *)kvr_malloc(&st, P.m, sizeof(double));
        double *y = (double *)kvr_malloc(&st, P.n, sizeof(double));
        std::memcpy(y, P.y.data(), P.n * sizeof(double));
        long caller_blocks = kvr_test_live_blocks();

        std::vector<double> dc;
        HVdata *hv = record_over(P, TRIPLES, dc);
        hv->y = y;
        hv->Parm->return_data = TRUE;
        if (given) {
            hv->x = x;
            hv->lambda = lambda;
        }
        ASSERT_EQ(holvik(hv), 0); /* feasible y: fast return */
        EXPECT_EQ(hv->A_created, TRUE);
        EXPECT_NE(hv->priordata, nullptr);
        EXPECT_EQ(hv->x_created == nullptr, given == 1);
        EXPECT_EQ(hv->lambda_created == nullptr, given == 1);
        holvik_terminate(&hv);
        EXPECT_EQ(kvr_test_live_blocks(), caller_blocks) << "given " << given;
        kvr_free(x);
        kvr_free(lambda);
        kvr_free(y);
        EXPECT_EQ(kvr_test_live_blocks(), 0);
    }
}

/* --------------------------------------------------------- the clamp */

struct ClampCase {
    const char *name;
    KVRint nrow;      /* record's nrow */
    int matrix;       /* 0 none, 1 compressed without entries */
    int lo, hi;       /* arrays given */
    int loExists, hiExists;
};

class HolvikClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(HolvikClamp, BoundsOnlyProjectionIsTheClamp)
{
    const ClampCase &c = GetParam();
    Problem P = random_problem(3, 7, 0.0, 5);
    P.lo = {-1, -INF, 0.5, -1, -3, 0, 0};
    P.hi = {1, 0.25, INF, 1, -2, 0, 2};
    std::vector<KVRint> Ap(P.n + 1, 0);
    std::vector<double> dc, lambda(3, 7.0);
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->nrow = c.nrow;
    hv->Ap = c.matrix ? Ap.data() : nullptr;
    hv->Ai = c.matrix ? P.Ai.data() : nullptr;
    hv->Ax = c.matrix ? P.Ax.data() : nullptr;
    hv->lo = c.lo ? P.lo.data() : nullptr;
    hv->hi = c.hi ? P.hi.data() : nullptr;
    hv->Parm->loExists = c.loExists;
    hv->Parm->hiExists = c.hiExists;
    hv->lambda = lambda.data();
    ASSERT_EQ(holvik(hv), 0);
    ASSERT_NE(hv->x, nullptr);
    for (KVRint j = 0; j < P.n; j++) {
        double e = P.y[j];
        if (c.lo && c.loExists && e < P.lo[j]) e = P.lo[j];
        if (c.hi && c.hiExists && e > P.hi[j]) e = P.hi[j];
        EXPECT_EQ(hv->x[j], e) << "column " << j;
    }
    EXPECT_EQ(hv->Stat->errdual, 0);
    EXPECT_EQ(hv->Stat->status, 0);
    for (double l : lambda) EXPECT_EQ(l, 7.0); /* lambda untouched */
    EXPECT_EQ(hv->priordata, nullptr);
    holvik_terminate(&hv);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HolvikClamp,
    testing::Values(ClampCase{"NoRows", 0, 0, 1, 1, 1, 1},
                    ClampCase{"RowsUnknownNoMatrix", -1, 0, 1, 1, 1, 1},
                    ClampCase{"EmptyMatrix", 3, 1, 1, 1, 1, 1},
                    ClampCase{"OnlyLower", 3, 0, 1, 0, 1, 1},
                    ClampCase{"OnlyUpper", 0, 0, 0, 1, 1, 1},
                    ClampCase{"LowerSwitchedOff", 0, 0, 1, 1, 0, 1},
                    ClampCase{"NoBounds", 0, 0, 0, 0, 1, 1}),
    [](const testing::TestParamInfo<ClampCase> &i) { return i.param.name; });

/* Without a matrix each singleton takes the minimizer of its own cost over
 * its bounds. */
TEST(HolvikClampSingletons, EachSingletonFromItsOwnData)
{
    Problem P = random_problem(2, 3, 0.0, 9);
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->nrow = 0;
    hv->Ap = hv->Ai = nullptr;
    hv->Ax = nullptr;
    std::vector<double> sc = {2, -1, 0, 0, 0}, sl = {-1, -1, 0.5, -3, -1},
                        sh = {1, 4, 2, -2, 1};
    std::vector<KVRint> rs = {0, 5};
    hv->nsing = 5;
    hv->singc = sc.data();
    hv->singlo = sl.data();
    hv->singhi = sh.data();
    hv->row_sing = rs.data();
    ASSERT_EQ(holvik(hv), 0);
    const double expect[5] = {-1, 4, 0.5, -2, 0};
    for (int k = 0; k < 5; k++) EXPECT_EQ(hv->x[P.n + k], expect[k]) << k;
    holvik_terminate(&hv);
}

/* ------------------------------------------------- feasible y at once */

class HolvikFeasible : public testing::TestWithParam<Form> {};

TEST_P(HolvikFeasible, FeasibleYComesBackAtOnce)
{
    Problem P = random_problem(5, 8, 0.4, 21);
    feasible_sides(P, 1e-3);
    std::vector<double> dc;
    HVdata *hv = record_over(P, GetParam(), dc);
    hv->Parm->return_data = TRUE; /* the fast return builds nothing */
    ASSERT_EQ(holvik(hv), 0);
    std::vector<double> xc = clamp(P, P.y);
    for (KVRint j = 0; j < P.n; j++) EXPECT_EQ(hv->x[j], xc[j]);
    ASSERT_NE(hv->lambda, nullptr);
    for (KVRint i = 0; i < P.m; i++) EXPECT_EQ(hv->lambda[i], 0.0);
    EXPECT_LE(hv->Stat->errdual, 1e-10);
    EXPECT_EQ(hv->holvik_init_done, FALSE);
    ASSERT_NE(hv->priordata, nullptr);
    EXPECT_EQ(hv->priordata->Prob, nullptr);
    EXPECT_EQ(hv->priordata->Work, nullptr);
    EXPECT_LE(holvik_KKTerror(nullptr, nullptr, nullptr, hv), 1e-14);
    holvik_terminate(&hv);
}

INSTANTIATE_TEST_SUITE_P(Forms, HolvikFeasible,
                         testing::Values(COMPRESSED, TRIPLES, DENSE_ROWS,
                                         DENSE_COLS));

/* A y that violates a row by more than the tolerance, or a test switched
 * off, is not taken as the answer. */
TEST(HolvikFeasibleNot, ViolatedRowOrTestOffIsNoFastReturn)
{
    Problem P = random_problem(5, 8, 0.4, 22);
    feasible_sides(P, 0.0);
    std::vector<double> ax = P.times(clamp(P, P.y));
    P.bl[0] = ax[0] + 1e-6; /* row 0 violated by 1e-6 */
    P.bu[0] = INF;
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    int status = holvik(hv);
    expect_solved_or_unavailable(hv, status);
    if (status == 0) {
        std::vector<double> x(hv->x, hv->x + P.n);
        EXPECT_GE(P.times(x)[0], P.bl[0] - 1e-9);
    }
    holvik_terminate(&hv);

    feasible_sides(P, 0.5);
    hv = record_over(P, COMPRESSED, dc);
    hv->Parm->check_if_y_feas = 0;
    status = holvik(hv);
    expect_solved_or_unavailable(hv, status);
    holvik_terminate(&hv);
}

/* With check_if_y_feas 2 a feasible y builds and keeps the internal state;
 * x and lambda are the clamp and zero either way. */
TEST(HolvikFeasible2, BuildsTheStateThenReturns)
{
    Problem P = random_problem(5, 8, 0.4, 23);
    feasible_sides(P, 0.1);
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->Parm->check_if_y_feas = 2;
    hv->Parm->return_data = TRUE;
    int status = holvik(hv);
    std::vector<double> xc = clamp(P, P.y);
    for (KVRint j = 0; j < P.n; j++) EXPECT_EQ(hv->x[j], xc[j]);
    if (status == 0) {
        EXPECT_EQ(hv->holvik_init_done, TRUE);
        EXPECT_NE(hv->priordata->Prob, nullptr);
    } else {
        EXPECT_EQ(status, HOLVIK_NOT_AVAILABLE);
        EXPECT_EQ(hv->holvik_init_done, FALSE);
    }
    holvik_terminate(&hv);
}

/* ------------------------------------------------------ input errors */

struct ErrorCase {
    const char *name;
    int status;
    std::function<void(HVdata *, Problem &)> set;
};

class HolvikInputError : public testing::TestWithParam<ErrorCase> {};

TEST_P(HolvikInputError, StatusMessageAndNothingWritten)
{
    const ErrorCase &c = GetParam();
    Problem P = random_problem(5, 6, 0.5, 31);
    feasible_sides(P, 0.0);
    std::vector<double> ax = P.times(clamp(P, P.y));
    P.bl[0] = ax[0] + 0.5; /* y is not feasible */
    P.bu[0] = INF;
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    c.set(hv, P);
    hv->Parm->PrintStatus = TRUE;
    double *x_before = hv->x, *l_before = hv->lambda;
    int status = 0;
    std::string out = captured([&] { status = holvik(hv); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(hv->Stat->status, c.status);
    /* the run ends with its status message (texts: holvik_print_test) */
    std::string msg = captured([&] { holvik_print_status(hv); });
    EXPECT_TRUE(ends_with(out, msg)) << "printed:\n" << out;
    EXPECT_EQ(hv->x, x_before);
    EXPECT_EQ(hv->lambda, l_before);
    EXPECT_EQ(hv->x_created, nullptr);
    EXPECT_EQ(hv->lambda_created, nullptr);
    holvik_terminate(&hv);
}

namespace {
std::vector<KVRint> g_badAi;
std::vector<double> g_nanlo;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HolvikInputError,
    testing::Values(
        ErrorCase{"NcolZero", HOLVIK_BAD_NCOL,
                  [](HVdata *hv, Problem &) { hv->ncol = 0; }},
        ErrorCase{"NcolUnset", HOLVIK_BAD_NCOL,
                  [](HVdata *hv, Problem &) { hv->ncol = -1; }},
        ErrorCase{"NoPriorData", HOLVIK_NO_PRIOR_DATA,
                  [](HVdata *hv, Problem &) { hv->Parm->use_prior_data = TRUE; }},
        ErrorCase{"TripleNegativeRow", HOLVIK_BAD_MATRIX,
                  [](HVdata *hv, Problem &P) {
                      hv->Ap = hv->Ai = nullptr;
                      hv->Ax = nullptr;
                      P.Ti[2] = -3;
                      hv->Ti = P.Ti.data();
                      hv->Tj = P.Tj.data();
                      hv->Tx = P.Tx.data();
                      hv->Tnz = (KVRint)P.Tx.size();
                  }},
        ErrorCase{"DenseRowsUnknown", HOLVIK_BAD_MATRIX,
                  [](HVdata *hv, Problem &P) {
                      hv->Ap = hv->Ai = nullptr;
                      hv->Ax = nullptr;
                      hv->nrow = -1;
                      hv->A_by_rows = P.dense.data();
                  }},
        ErrorCase{"CheckMatrixUnsorted", HOLVIK_BAD_MATRIX,
                  [](HVdata *hv, Problem &P) {
                      for (KVRint j = 0; j < P.n; j++)
                          if (P.Ap[j + 1] - P.Ap[j] >= 2) {
                              std::swap(P.Ai[P.Ap[j]], P.Ai[P.Ap[j] + 1]);
                              break;
                          }
                      hv->Parm->CheckMatrix = 1;
                  }},
        ErrorCase{"RowIndexOutOfRange", HOLVIK_BAD_MATRIX,
                  [](HVdata *hv, Problem &P) {
                      g_badAi = P.Ai;
                      g_badAi.back() = P.m; /* one past the last row */
                      hv->Ai = g_badAi.data();
                  }},
        ErrorCase{"RowIndexNegative", HOLVIK_BAD_MATRIX,
                  [](HVdata *hv, Problem &P) {
                      g_badAi = P.Ai;
                      g_badAi[0] = -1;
                      hv->Ai = g_badAi.data();
                  }},
        ErrorCase{"LowerAboveUpper", HOLVIK_BAD_BOUNDS,
                  [](HVdata *, Problem &P) { P.lo[3] = 2; }},
        ErrorCase{"LowerNaN", HOLVIK_BAD_BOUNDS,
                  [](HVdata *hv, Problem &P) {
                      g_nanlo = P.lo;
                      g_nanlo[1] = NaN;
                      hv->lo = g_nanlo.data();
                  }},
        ErrorCase{"SidesCrossedNoMatrix", HOLVIK_BAD_SIDES,
                  [](HVdata *hv, Problem &P) {
                      hv->Ap = hv->Ai = nullptr;
                      hv->Ax = nullptr;
                      P.bl[4] = 2;
                      P.bu[4] = 1;
                  }},
        ErrorCase{"SidesCrossed", HOLVIK_BAD_SIDES,
                  [](HVdata *, Problem &P) {
                      P.bl[4] = 2;
                      P.bu[4] = 1;
                  }},
        ErrorCase{"Guess2NoPrior", HOLVIK_START_GUESS_PRIOR,
                  [](HVdata *hv, Problem &) { hv->Parm->start_guess = 2; }},
        ErrorCase{"Guess4NoPrior", HOLVIK_START_GUESS_PRIOR,
                  [](HVdata *hv, Problem &) { hv->Parm->start_guess = 4; }},
        ErrorCase{"Guess1NoLambda", HOLVIK_START_GUESS1_LAMBDA,
                  [](HVdata *hv, Problem &) { hv->Parm->start_guess = 1; }},
        ErrorCase{"Guess3NoLambda", HOLVIK_START_GUESS3_LAMBDA,
                  [](HVdata *hv, Problem &) { hv->Parm->start_guess = 3; }}),
    [](const testing::TestParamInfo<ErrorCase> &i) { return i.param.name; });

/* Status 106 names the bad row and its two sides. */
TEST(HolvikInputErrorText, CrossedSidesShowRowAndValues)
{
    Problem P = random_problem(5, 6, 0.5, 32);
    P.bl[4] = 2;
    P.bu[4] = 1;
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->Parm->PrintStatus = TRUE;
    std::string out = captured([&] { EXPECT_EQ(holvik(hv), HOLVIK_BAD_SIDES); });
    EXPECT_NE(out.find("In HOLVIK, the linear inequality bounds are invalid since "
                       "Bl [4] = 2.000000e+00 > Bu [4] = 1.000000e+00.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(hv->Stat->ibad, 4);
    holvik_terminate(&hv);
}

/* start_guess 2 needs CHOLMOD (109), also on a call that uses a kept
 * state. */
TEST(HolvikInputErrorText, Guess2WithoutCholmod)
{
    Problem P = random_problem(5, 6, 0.5, 33);
    feasible_sides(P, 0.2);
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->Parm->return_data = TRUE;
    ASSERT_EQ(holvik(hv), 0); /* keeps an (unbuilt) state */
    ASSERT_NE(hv->priordata, nullptr);
    std::vector<double> ax = P.times(clamp(P, P.y));
    P.bl[0] = ax[0] + 0.5;
    P.bu[0] = INF;
    hv->Parm->use_prior_data = TRUE;
    hv->Parm->start_guess = 2;
    hv->Parm->cholmod = FALSE;
    hv->Parm->PrintStatus = TRUE;
    std::string out = captured([&] {
        EXPECT_EQ(holvik(hv), HOLVIK_START_GUESS2_CHOLMOD);
    });
    EXPECT_TRUE(ends_with(out, message_of(HOLVIK_START_GUESS2_CHOLMOD)));
    EXPECT_NE(hv->priordata, nullptr); /* the kept state stays kept */
    holvik_terminate(&hv);
}

/* ncol = 0 returns at once and creates nothing. */
TEST(HolvikInputErrorText, NcolZeroCreatesNothing)
{
    kvr_test_reset();
    HVdata *hv = holvik_setup();
    long base = kvr_test_live_blocks();
    hv->ncol = 0;
    hv->Parm->PrintStatus = FALSE;
    EXPECT_EQ(holvik(hv), HOLVIK_BAD_NCOL);
    EXPECT_EQ(kvr_test_live_blocks(), base);
    holvik_terminate(&hv);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

/* ----------------------------------------------- faults of the entry */

/* nrow = -1 with a compressed A: the row count comes from A, the rows are
 * not dropped. */
TEST(HolvikRowCount, InferredFromCompressedColumns)
{
    Problem P = random_problem(4, 6, 0.5, 41);
    feasible_sides(P, 0.3);
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->nrow = -1;
    ASSERT_EQ(holvik(hv), 0);
    EXPECT_EQ(hv->nrow, 4);
    ASSERT_NE(hv->lambda, nullptr); /* feasible: lambda = 0 on 4 rows */
    for (int i = 0; i < 4; i++) EXPECT_EQ(hv->lambda[i], 0.0);
    holvik_terminate(&hv);

    /* a y that violates row 2: no silent clamp with status 0 */
    std::vector<double> ax = P.times(clamp(P, P.y));
    P.bl[2] = ax[2] + 0.5;
    P.bu[2] = INF;
    hv = record_over(P, COMPRESSED, dc);
    hv->nrow = -1;
    int status = holvik(hv);
    EXPECT_EQ(hv->nrow, 4);
    expect_solved_or_unavailable(hv, status);
    holvik_terminate(&hv);
}

/* Triples with nrow = -1 raise nrow to the largest row index plus one. */
TEST(HolvikRowCount, InferredFromTriples)
{
    Problem P = random_problem(4, 6, 0.5, 42);
    feasible_sides(P, 0.3);
    std::vector<double> dc;
    HVdata *hv = record_over(P, TRIPLES, dc);
    hv->nrow = -1;
    ASSERT_EQ(holvik(hv), 0);
    EXPECT_EQ(hv->nrow, 4);
    EXPECT_EQ(hv->A_created, TRUE);
    holvik_terminate(&hv);
}

/* Out of memory while the clamp's x or the feasible y's lambda is created:
 * 101 and nothing left behind. */
TEST(HolvikMemory, EveryFailureOfTheFastPathsIs101)
{
    Problem P = random_problem(5, 8, 0.4, 51);
    feasible_sides(P, 0.2);
    for (long k = 1; k <= 8; k++) {
        kvr_test_reset();
        std::vector<double> dc;
        HVdata *hv = record_over(P, TRIPLES, dc);
        kvr_test_fail_at(k);
        int status = holvik(hv);
        kvr_test_fail_at(0);
        if (status != 0) {
            EXPECT_EQ(status, HOLVIK_OUT_OF_MEMORY) << "failure " << k;
        } else {
            std::vector<double> xc = clamp(P, P.y);
            for (KVRint j = 0; j < P.n; j++) EXPECT_EQ(hv->x[j], xc[j]);
        }
        holvik_terminate(&hv);
        EXPECT_EQ(kvr_test_live_blocks(), 0) << "failure " << k;
    }
    kvr_test_reset();
}

/* --------------------------------------------------- the kept state */

/* holvik_freeAll takes a state that the build only half made (some
 * arrays, a started CHOLMOD record with a factor, a working array pointed
 * at the problem's own) and releases it completely. */
TEST(HolvikFreeAll, HalfBuiltStateIsReleased)
{
    kvr_test_reset();
    int st = 0;
    HVcom *I = (HVcom *)kvr_malloc(&st, 1, sizeof(HVcom));
    std::memset((void *)I, 0, sizeof(HVcom));
    I->Prob = (HVprob *)kvr_malloc(&st, 1, sizeof(HVprob));
    std::memset((void *)I->Prob, 0, sizeof(HVprob));
    I->Work = (HVwork *)kvr_malloc(&st, 1, sizeof(HVwork));
    std::memset((void *)I->Work, 0, sizeof(HVwork));
    I->Prob->b = (double *)kvr_malloc(&st, 5, sizeof(double));
    I->Prob->Ap = (KVRint *)kvr_malloc(&st, 4, sizeof(KVRint));
    I->Work->b = I->Prob->b; /* released once */
    I->Work->ir = (KVRint *)kvr_malloc(&st, 5, sizeof(KVRint));
    I->Work->Kids = (KVRint *)kvr_malloc(&st, 2, sizeof(KVRint));
    I->Work->cmm = (cholmod_common *)kvr_malloc(&st, 1, sizeof(cholmod_common));
    cholmod_start(I->Work->cmm);
    I->Work->L = cholmod_allocate_factor(5, I->Work->cmm);
    ASSERT_EQ(st, 0);
    holvik_freeAll(&I);
    EXPECT_EQ(I, nullptr);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
    holvik_freeAll(&I); /* none: nothing happens */
}

/* A state kept with return_data survives a later call that keeps no state
 * and is released by terminate. */
TEST(HolvikKeptState, KeptUntilTerminate)
{
    kvr_test_reset();
    Problem P = random_problem(5, 8, 0.4, 61);
    feasible_sides(P, 0.2);
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->Parm->return_data = TRUE;
    ASSERT_EQ(holvik(hv), 0);
    HVcom *kept = hv->priordata;
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(holvik(hv), 0); /* a second kept state replaces the first */
    EXPECT_NE(hv->priordata, nullptr);
    hv->Parm->return_data = FALSE;
    ASSERT_EQ(holvik(hv), 0);
    EXPECT_NE(hv->priordata, nullptr);
    holvik_terminate(&hv);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}
