/* The run frame of holvik around its phases: the start-up results, the main
 * loop of passes, stopping tests and proximal updates, and the end of a run.
 * This program compiles the entry routine with the phase switches on and
 * puts scripted stand-ins in place of the phases, so each rule of the frame
 * is seen on its own; the states are built by hand. */
#include "holvik_spine_test_util.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

using namespace hvtest;

namespace {

/* scripts of the stand-ins and what they saw */
struct Script {
    int startup = HOLVIK_CONTINUE;  /* result of phase1 / hotchol */
    std::deque<int> dasa, check, prox;
    int calls_phase1 = 0, calls_hotchol = 0, calls_dasa = 0, calls_check = 0;
    std::vector<int> prox_resets;
    std::vector<int> updateAnz;
    void reset() { *this = Script(); }
} S;

int next(std::deque<int> &q, int last)
{
    if (q.empty()) return last;
    int v = q.front();
    q.pop_front();
    return v;
}

} // namespace

/* stand-ins of the phases */
extern "C" {
int holvik_phase1(HVcom *)
{
    S.calls_phase1++;
    return S.startup;
}
int holvik_hotchol(HVcom *)
{
    S.calls_hotchol++;
    return S.startup;
}
int holvik_dasa(HVcom *)
{
    S.calls_dasa++;
    return next(S.dasa, HOLVIK_DONE);
}
int holvik_check_error(HVcom *)
{
    S.calls_check++;
    return next(S.check, 0);
}
int holvik_prox_update(HVcom *, int reset_sigma)
{
    S.prox_resets.push_back(reset_sigma);
    return next(S.prox, HOLVIK_CONTINUE);
}
void holvik_updateAnz(HVcom *, int location) { S.updateAnz.push_back(location); }
}

namespace {

const std::vector<KVRint> ROWPERM = {1, 2, 0};
const std::vector<KVRint> COLPERM = {3, 0, 2, 1};

struct HandRun {
    Problem P;
    std::vector<double> lambda, x;
    HVdata *hv = nullptr;
    HVcom *I = nullptr;
    explicit HandRun(int start_guess)
    {
        P = random_problem(3, 4, 0.7, 300);
        feasible_sides(P, 0.0);
        lambda = {0.25, -0.5, 1.0};
        x.assign(4, 0.0);
        I = hand_state(P, ROWPERM, COLPERM);
        hv = record_with_state(P, I, lambda, x);
        hv->Parm->use_prior_data = TRUE;
        hv->Parm->return_data = TRUE;
        hv->Parm->check_if_y_feas = 0;
        hv->Parm->start_guess = start_guess;
        I->Work->fac = 1;
    }
    ~HandRun() { holvik_terminate(&hv); }
};

} // namespace

/* A start-up that already meets the tolerance ends the run: the result is
 * mapped back, the kept state gets its switches for the next call and its
 * layout repaired. */
TEST(HolvikLoop, StartupSolvedEndsTheRun)
{
    S.reset();
    S.startup = 0;
    HandRun r(3); /* hot start: lambda from the caller */
    r.I->Work->chg_ssor0 = FALSE;
    EXPECT_EQ(holvik(r.hv), 0);
    EXPECT_EQ(S.calls_hotchol, 1);
    EXPECT_EQ(S.calls_phase1, 0);
    EXPECT_EQ(S.calls_dasa, 0);
    /* lambda went to internal order and back */
    EXPECT_EQ(r.lambda, (std::vector<double>{0.25, -0.5, 1.0}));
    EXPECT_EQ(r.hv->priordata, r.I);
    EXPECT_EQ(r.I->Work->chg_ssor0, TRUE);
    EXPECT_EQ(S.updateAnz, std::vector<int>{2});
}

/* With getfactor and no current factor the run makes a pass to build it. */
TEST(HolvikLoop, GetfactorForcesOnePass)
{
    S.reset();
    S.startup = 0;
    HandRun r(0);
    r.hv->Parm->getfactor = TRUE;
    r.I->Work->fac = 0;
    /* the stand-in alone judges the solution */
    r.hv->Parm->grad_tol = std::numeric_limits<double>::infinity();
    EXPECT_EQ(holvik(r.hv), 0);
    EXPECT_EQ(S.calls_phase1, 1); /* start_guess 0: the start-up phase */
    EXPECT_EQ(S.calls_dasa, 1);
    EXPECT_EQ(S.calls_check, 1);
}

/* An unbounded dual from the start-up phase is a fast return. */
TEST(HolvikLoop, UnboundedStartupIsFastReturn)
{
    S.reset();
    S.startup = HOLVIK_DUAL_UNBOUNDED;
    HandRun r(0);
    EXPECT_EQ(holvik(r.hv), HOLVIK_DUAL_UNBOUNDED);
    EXPECT_EQ(S.calls_dasa, 0);
    EXPECT_TRUE(S.updateAnz.empty()); /* nothing mapped back */
    EXPECT_EQ(r.hv->priordata, r.I);
}

/* Passes continue while the stopping test says -5; the loop ends on its
 * verdict. */
TEST(HolvikLoop, PassesUntilTheStoppingTestEndsIt)
{
    S.reset();
    S.check = {HOLVIK_CONTINUE, HOLVIK_CONTINUE, 0};
    HandRun r(1);
    /* the stand-in alone judges the solution */
    r.hv->Parm->grad_tol = std::numeric_limits<double>::infinity();
    EXPECT_EQ(holvik(r.hv), 0);
    EXPECT_EQ(S.calls_dasa, 3);
    EXPECT_EQ(S.calls_check, 3);
    /* start_guess 1: the caller's multipliers are the proximal centre, the
     * result is centre plus lambda (lambda 0 here) */
    EXPECT_EQ(r.lambda, (std::vector<double>{0.25, -0.5, 1.0}));
}

/* A solution the running test accepts is measured once more from scratch,
 * x = clamp (y + A' lambda) and the residuals of the sides; the hand state
 * is far from solved, so that measure vetoes it: the next test rebuilds the
 * state (its verdict then stands) after one more pass. */
TEST(HolvikLoop, SolutionVetoedFromScratchMakesAnotherPass)
{
    S.reset();
    S.check = {0, 0};
    HandRun r(0);
    EXPECT_EQ(holvik(r.hv), 0);
    EXPECT_EQ(S.calls_dasa, 2);
    EXPECT_EQ(S.calls_check, 2);
    EXPECT_EQ(r.I->Work->rebuild_prob, 1);
}

/* A run its tests call solved whose x holds a value that is not a number
 * (the iterations broke down) is no success: the stagnation status, with an
 * infinite dual error. */
TEST(HolvikLoop, SolvedWithANaNIsNoSuccess)
{
    S.reset();
    S.check = {HOLVIK_CONTINUE, 0};
    HandRun r(0);
    r.x[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(holvik(r.hv), HOLVIK_STAGNATES);
    EXPECT_EQ(r.hv->Stat->status, HOLVIK_STAGNATES);
    EXPECT_EQ(r.hv->Stat->errdual, std::numeric_limits<double>::infinity());
}

/* Every nprox-th proximal update resets sigma; the fourth reset ends the
 * run with 100 instead of updating. */
TEST(HolvikLoop, FourthProximalResetStagnates)
{
    S.reset();
    S.check = std::deque<int>(20, HOLVIK_PROX);
    HandRun r(0);
    r.hv->Parm->nprox = 2;
    EXPECT_EQ(holvik(r.hv), HOLVIK_STAGNATES);
    EXPECT_EQ(S.prox_resets, (std::vector<int>{0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(r.hv->Stat->status, HOLVIK_STAGNATES);
}

/* A proximal update that meets the tolerance ends the run with 0. */
TEST(HolvikLoop, ProximalUpdateCanFinish)
{
    S.reset();
    S.check = {HOLVIK_PROX};
    S.prox = {0};
    HandRun r(0);
    EXPECT_EQ(holvik(r.hv), 0);
    EXPECT_EQ(S.prox_resets.size(), 1u);
    EXPECT_EQ(S.calls_dasa, 1);
}

/* A pass that fails ends the run with its status after the mapping back;
 * the kept state follows return_data. */
TEST(HolvikLoop, PassFailureEndsAfterMappingBack)
{
    for (int st : {HOLVIK_OUT_OF_MEMORY, HOLVIK_SSOR_MAXITS,
                   HOLVIK_CHOLMOD_OUT_OF_MEMORY, HOLVIK_FACTOR_FAILED}) {
        S.reset();
        S.dasa = {st};
        HandRun r(0);
        r.I->Work->x[0] = 5; /* internal column 0 = caller's column 3 */
        r.hv->Parm->return_data = FALSE;
        r.I->Work->return_data = FALSE;
        EXPECT_EQ(holvik(r.hv), st);
        EXPECT_EQ(S.calls_check, 0);
        EXPECT_EQ(r.x[COLPERM[0]], r.P.hi[COLPERM[0]]); /* mapped and clamped */
        EXPECT_EQ(r.hv->priordata, nullptr);          /* not kept: released */
    }
}

/* The end of a run counts the factor's entries in the active rows. */
TEST(HolvikLoop, FactorSizeOfTheActiveRows)
{
    S.reset();
    HandRun r(0);
    std::vector<KVRint> nz = {3, 2, 1};
    cholmod_factor L;
    std::memset(&L, 0, sizeof L);
    L.n = 3;
    L.nzmax = 6;
    L.nz = nz.data();
    r.I->Work->L = &L;
    r.hv->ni = 1;
    r.I->Prob->ni = 1;
    r.I->Work->ir[0] = 0;     /* equality row */
    r.I->Work->ir[1] = 1 + 1; /* inactive inequality 1 */
    r.I->Work->ir[2] = -1;    /* at its lower side */
    EXPECT_EQ(holvik(r.hv), 0);
    EXPECT_EQ(r.hv->Stat->lnnz, 3 + 1);
    r.I->Work->L = nullptr; /* the test's, not CHOLMOD's */
}
