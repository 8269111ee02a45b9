/* Tests of the knapsack solver's records, entry checks, statuses, printers,
 * closed form without a row, work arrays, dot product and index heaps. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvr_testing.h"
#include "lombret_internal.h"
#include "lombret_test_util.h"

using namespace lbt_test;

namespace {

// Fills a record's Stat by hand and prints it without running the solver, so each message can be
// checked apart from the run that would raise it. The values serve two texts: 304 reads lobad 3
// and hibad 1 as lo [2] > hi [2], and 306 reads dbad -1 as a negative d [2].
std::string capture_status(int status)
{
    LBTdata *D = lombret_setup();
    D->Stat->status = status;
    D->Stat->kerror = 2;
    D->Stat->lobad = 3;
    D->Stat->hibad = 1;
    D->Stat->dbad = -1;
    testing::internal::CaptureStdout();
    lombret_print_status(D);
    // The printed text may still sit in the stdio buffer; it has to reach the captured stream
    // before that is read back.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    lombret_terminate(&D);
    return out;
}

// Every status text starts with this banner. The tests compare whole strings, so a changed space
// or line end in it fails them too.
const char *const kHeader = "\nLOMBRET run status (Version 4.0, February 15, 2022):\n\n";

} // namespace

TEST(LombretRecords, SetupDefaultsAndTerminate)
{
    // Clears the allocation bookkeeping, so that the live-block counts below cover this test's own
    // blocks and nothing left from an earlier one.
    kvr_test_reset();
    LBTdata *D = lombret_setup();
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->n, -1);
    // INF as the multiplier means that no starting value is given. A finite lambda would be taken
    // as the start of the search.
    EXPECT_EQ(D->lambda, INF);
    EXPECT_EQ(D->blo, -INF);
    EXPECT_EQ(D->bhi, INF);
    EXPECT_EQ(D->akakdk, INF);
    EXPECT_EQ(D->x, nullptr);
    // The created pointers are none until a run has to make the array itself. Arrays passed in by
    // the caller stay the caller's to free.
    EXPECT_EQ(D->xWork_created, nullptr);
    EXPECT_EQ(D->Parm->K, 20);
    EXPECT_EQ(D->Parm->PrintStatus, 1);
    EXPECT_EQ(D->Parm->d_is_pos, 1);
    EXPECT_DOUBLE_EQ(D->Parm->newton_scale, 1.1);
    EXPECT_DOUBLE_EQ(D->Parm->decay, 0.01);
    // Matches the three allocations that the next test makes fail one at a time.
    EXPECT_EQ(kvr_test_live_blocks(), 3);
    lombret_terminate(&D);
    EXPECT_EQ(D, nullptr);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
    lombret_terminate(&D); /* none handle: no-op */
}

/* Each of setup's three allocations failing in turn: none returned, nothing
 * left allocated. */
TEST(LombretRecords, SetupFailureLeaksNothing)
{
    for (int k = 1; k <= 3; k++) {
        // The reset comes before the failure is armed, so that k counts setup's own requests from
        // the first.
        kvr_test_reset();
        kvr_test_fail_at(k);
        EXPECT_EQ(lombret_setup(), nullptr) << k;
        // With k = 3 two requests have already succeeded. Since no handle is returned, setup
        // itself must give those blocks back; the caller has nothing to pass to lombret_terminate.
        EXPECT_EQ(kvr_test_live_blocks(), 0) << k;
    }
    // Leaves no armed failure or count behind for the tests that follow.
    kvr_test_reset();
}

// Setup leaves n at -1, which is the number shown in the message. PrintStatus is 1 by default, so
// lombret prints the text itself and the capture must start before the run.
TEST(LombretStatus, FreshRecord303)
{
    LBTdata *D = lombret_setup();
    testing::internal::CaptureStdout();
    EXPECT_EQ(lombret(D), 303);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(kHeader) +
                       "In LOMBRET, the specified problem dimension is either missing or "
                       "nonpositive (-1).\n");
    EXPECT_EQ(D->Parm->PrintStat, 0);
    lombret_terminate(&D);
}

/* A table of fixtures for the entry statuses. */
TEST(LombretStatus, EntryFixtures)
{
    // One fixture is a change to a valid problem and the status it must give. The edits capture
    // nothing, which lets them be stored as plain function pointers. The index kerror is compared
    // for 304 and 306 alone, so its value in the other rows has no effect.
    struct Case {
        const char *name;
        int expect;
        void (*edit)(LBTdata *, std::vector<double> &);
        KVRint kerror;
    };
    const Case cases[] = {
        {"lo > hi with check", 304,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->check = 1;
             D->lo[1] = 2;
             D->hi[1] = 1;
         },
         1},
        {"NaN bound with check", 304,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->check = 1;
             // Comparisons with NaN are false, so a test for lo > hi alone would let this entry
             // pass; it still has to be refused, with its own index 2.
             D->lo[2] = std::numeric_limits<double>::quiet_NaN();
         },
         2},
        {"blo > bhi with check", 305,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->check = 1;
             D->blo = 2;
             D->bhi = 1;
         },
         0},
        {"zero diagonal with check", 306,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->check = 1;
             // A zero is an error here because setup leaves d_is_pos at 1. With d_is_pos = 0 the
             // same entry is legal, as the closed-form test below shows.
             D->d[0] = 0;
         },
         0},
        {"negative diagonal with check", 306,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->check = 1;
             D->d[2] = -1;
         },
         2},
        {"zero diagonal without check", 306,
         [](LBTdata *D, std::vector<double> &) { D->d[1] = 0; }, 1},
        {"negative diagonal, no row", 306,
         [](LBTdata *D, std::vector<double> &) {
             // Without a row the closed form is used, and that road has to refuse a negative
             // diagonal as well, even with check off.
             D->a = nullptr;
             D->d[2] = -1;
         },
         2},
        {"d_is_zero and d_is_one", 307,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->d_is_zero = 1;
             D->Parm->d_is_one = 1;
         },
         0},
        {"no Parm", 308,
         [](LBTdata *D, std::vector<double> &) { D->Parm = nullptr; }, 0},
        {"no Stat", 309,
         [](LBTdata *D, std::vector<double> &) { D->Stat = nullptr; }, 0},
        {"no Parm, no Stat", 308,
         [](LBTdata *D, std::vector<double> &) {
             // With both parts gone the missing Parm is reported first. There is no Stat to hold
             // the status, so the return value is the one place to see it.
             D->Parm = nullptr;
             D->Stat = nullptr;
         },
         0},
        {"check passes: d_is_one ignores a bad d", 0,
         [](LBTdata *D, std::vector<double> &) {
             D->Parm->check = 1;
             D->Parm->d_is_one = 1;
             // This entry would give 306 if d were read; d_is_one replaces the whole diagonal by
             // ones, so the run succeeds.
             D->d[0] = -4;
         },
         0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // The vectors own the arrays and the record just points at them, so lombret_terminate must
        // leave them alone. They are made anew for every fixture, so one edit cannot reach the
        // next.
        std::vector<double> c = {1, 2, 3}, d = {1, 1, 1}, a = {1, 1, 1}, lo = {0, 0, 0},
                            hi = {1, 1, 1}, x(3), scratch;
        LBTdata *D = lombret_setup();
        // Some edits set these pointers to none. The copies are kept to look at the detached Stat
        // afterwards and to put both back before the record is freed.
        LBTparm *Parm = D->Parm;
        LBTstat *Stat = D->Stat;
        Parm->PrintStatus = 0;
        D->n = 3;
        D->c = c.data();
        D->d = d.data();
        D->a = a.data();
        D->lo = lo.data();
        D->hi = hi.data();
        D->x = x.data();
        // The row asks for a sum of 1.5 while the box allows 0 to 3, so the unedited problem is
        // feasible and a failure comes from the edit.
        D->blo = D->bhi = 1.5;
        D->lambda = 0.25;
        cs.edit(D, scratch);
        EXPECT_EQ(lombret(D), cs.expect);
        if (cs.expect != 0) {
            EXPECT_EQ(D->lambda, 0.25); /* the given value stays */
        }
        if (D->Stat) {
            EXPECT_EQ(D->Stat->status, cs.expect);
            if (cs.expect == 304 || cs.expect == 306) {
                EXPECT_EQ(D->Stat->kerror, cs.kerror);
            }
        } else {
            EXPECT_EQ(Stat->status, 0); /* not written */
        }
        // Both parts must hang on the record again before terminate, or their blocks could no
        // longer be reached through it.
        D->Parm = Parm;
        D->Stat = Stat;
        lombret_terminate(&D);
    }
}

/* Without check reversed sides are swapped; d missing means a zero diagonal. */
TEST(LombretStatus, SwappedSidesWithoutCheck)
{
    // Without the row the solution would be x = c/d = (1, 2, 3) with sum 6. The upper side 2 is
    // therefore active and each entry drops by 4/3, to (-1/3, 2/3, 5/3), well inside the bounds of
    // -9 and 9.
    Problem P;
    P.n = 3;
    P.c = {1, 2, 3};
    P.d = {1, 1, 1};
    P.a = {1, 1, 1};
    P.lo = {-9, -9, -9};
    P.hi = {9, 9, 9};
    P.blo = 1;
    P.bhi = 2;
    Record R(P);
    // The sides are reversed on the record after it is built, while P keeps 1 and 2 in order, so
    // the KKT check below is made against the problem with ordered sides.
    R.D->blo = 2;
    R.D->bhi = 1;
    ASSERT_EQ(lombret(R.D), 0);
    EXPECT_TRUE(kkt_positive(P, R.D->x, R.D->lambda));
    EXPECT_EQ(R.D->blo, 2); /* the record keeps the caller's values */
}

/* Every allocation of a run failing in turn: 302, no leak after terminate,
 * and the run succeeds once no allocation fails. */
TEST(LombretStatus, OutOfMemory302)
{
    Rng r(11);
    Problem P = random_problem(r, 20, false, true, true, ROW_EQUALITY, false);
    // A run makes four blocks, so k = 1 to 4 hits each of them, and k = 5 arms a failure that is
    // not reached and lets the run finish.
    for (int k = 1; k <= 5; k++) {
        kvr_test_reset();
        LBTdata *D = lombret_setup();
        D->Parm->PrintStatus = 0;
        D->Parm->PrintStat = 1;
        D->n = P.n;
        D->d = P.d.data();
        D->a = P.a.data();
        D->lo = P.lo.data();
        D->hi = P.hi.data();
        D->blo = P.blo;
        D->bhi = P.bhi;
        /* c, x, iWork and xWork are created: four blocks. */
        kvr_test_fail_at(k);
        // The failure was armed after setup, so k counts the requests of the run and not setup's
        // three.
        const int st = lombret(D);
        if (k <= 4) {
            EXPECT_EQ(st, 302) << k;
            EXPECT_EQ(D->Stat->status, 302);
            // Losing c or x (k = 1 or 2) turns PrintStat off, while losing a work array (k = 3 or
            // 4) leaves it as the caller set it.
            EXPECT_EQ(D->Parm->PrintStat, k <= 2 ? 0 : 1) << k;
        } else {
            EXPECT_EQ(st, 0);
            // No cost was given to the record, so the run solved with a created cost of zeros. The
            // random cost in P has to be cleared before the KKT conditions can hold.
            Problem P0 = P;
            P0.c.assign(P.n, 0.0);
            EXPECT_TRUE(kkt_positive(P0, D->x, D->lambda));
        }
        EXPECT_EQ(D->c, nullptr); /* created c freed by the wrap-up */
        lombret_terminate(&D);
        // Whatever the run had made before it failed stays on the record, and terminate must free
        // it along with setup's blocks.
        EXPECT_EQ(kvr_test_live_blocks(), 0) << k;
    }
    kvr_test_reset();
}

/* No linear constraint: closed form, multiplier 0, 301 for a linear cost
 * pushing to an absent bound (the other variables still set). */
TEST(LombretClosedForm, NoRow)
{
    // The start value 7 in x is no possible answer, so an entry that the run skipped would show.
    // The vector a is not yet attached, which makes this a problem without a row.
    std::vector<double> c = {2, -1, 3, 0}, d = {2, 0, 0, 4}, lo = {0, -INF, 0, -1},
                        hi = {0.5, 1, 1, 1}, x(4, 7.0), a = {1, 1, 1, 1};
    LBTdata *D = lombret_setup();
    D->Parm->PrintStatus = 0;
    // The zeros in d need this; with the default 1 the run would end with 306.
    D->Parm->d_is_pos = 0;
    D->n = 4;
    D->c = c.data();
    D->d = d.data();
    D->lo = lo.data();
    D->hi = hi.data();
    D->x = x.data();
    // Without a row the multiplier is 0, so this start must be overwritten, even when the run ends
    // with 301.
    D->lambda = 3;
    EXPECT_EQ(lombret(D), 301);
    EXPECT_EQ(D->lambda, 0);
    EXPECT_EQ(x[0], 0.5);  /* clamp(2/2) */
    EXPECT_EQ(x[1], -INF); /* c < 0, d = 0, no lower bound */
    EXPECT_EQ(x[2], 1);    /* c > 0, d = 0: upper bound */
    EXPECT_EQ(x[3], 0);    /* clamp(0/4) */

    /* Both sides infinite counts as no row; lo finite: 0. */
    lo[1] = -2;
    D->a = a.data();
    EXPECT_EQ(lombret(D), 0);
    EXPECT_EQ(x[1], -2);
    /* Aexists off, d missing (zero diagonal), c = 0 with finite hi only. */
    D->Parm->Aexists = 0;
    // These sides would demand a sum of 1, but the answer is (0.5, 1, 1, 1) with sum 3.5: with
    // Aexists off, the attached row and its sides are ignored.
    D->blo = D->bhi = 1;
    D->d = nullptr;
    D->lo = nullptr;
    c[1] = 0;
    EXPECT_EQ(lombret(D), 0);
    EXPECT_EQ(x[0], 0.5); /* c > 0: upper bound */
    EXPECT_EQ(x[1], 1);   /* c = 0, no lower bound: the upper one */
    EXPECT_EQ(x[3], 1);
    lombret_terminate(&D);
}

/* A record with n >= 1 and c, x missing: c is created as zeros and freed at
 * the end; x is created and stays until terminate. */
TEST(LombretClosedForm, CreatedArrays)
{
    kvr_test_reset();
    // With a zero cost and a unit diagonal the free minimiser is 0, so each entry goes to the
    // point of its interval nearest to 0: 1 in [1, 2] and -1 in [-3, -1].
    std::vector<double> lo = {1, -3}, hi = {2, -1};
    LBTdata *D = lombret_setup();
    D->Parm->PrintStatus = 0;
    D->Parm->d_is_one = 1;
    D->n = 2;
    D->lo = lo.data();
    D->hi = hi.data();
    EXPECT_EQ(lombret(D), 0);
    EXPECT_EQ(D->c, nullptr);
    // The caller's pointer and the created pointer are both cleared, so no dangling c is left for
    // a later run or for terminate.
    EXPECT_EQ(D->c_created, nullptr);
    ASSERT_NE(D->x, nullptr);
    // Both pointers name one block. The live count of 0 after terminate shows that it is released.
    EXPECT_EQ(D->x, D->x_created);
    EXPECT_EQ(D->x[0], 1);
    EXPECT_EQ(D->x[1], -1);
    lombret_terminate(&D);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

TEST(LombretPrint, StatusMessages)
{
    const std::string H = kHeader;
    EXPECT_EQ(capture_status(0),
              H + "No errors detected by LOMBRET when solving the knapsack problem.\n");
    EXPECT_EQ(capture_status(300), H + "Knapsack problem in LOMBRET is infeasible.\n");
    EXPECT_EQ(capture_status(301),
              H + "Optimal value for the knapsack problem in LOMBRET is -infinity.\n");
    EXPECT_EQ(capture_status(302), H + "LOMBRET ran out of memory.\n");
    EXPECT_EQ(capture_status(304),
              H + "In LOMBRET, the problem bounds are invalid since lo [2] = 3.000000e+00 > "
                  "hi [2] = 1.000000e+00.\n");
    EXPECT_EQ(capture_status(305), H);
    EXPECT_EQ(capture_status(306),
              H + "In LOMBRET, the Hessian diagonal d is invalid (d [2] = -1.000000e+00 < 0).\n");
    EXPECT_EQ(capture_status(307),
              H + "The parameters d_is_one, d_is_pos, and d_is_zero are assigned conflicting "
                  "values.\nFor example, both d_is_zero and d_is_one are TRUE, which is "
                  "impossible.\nIf d_is_one and d_is_zero are both FALSE, then the d argument "
                  "of lombret cannot be NULL.\n");
    EXPECT_EQ(capture_status(308), H + "In LOMBRET, the Parm structure of the input lbtdata\n"
                                       "is missing. This should be created by lombret_setup.");
    EXPECT_EQ(capture_status(309), H + "In LOMBRET, the Stat structure of the input lbtdata\n"
                                       "is missing. This should be created by lombret_setup.");
    // A status without a text of its own prints the banner and nothing more.
    EXPECT_EQ(capture_status(42), H);

    /* The second 306 text, from a run with check and a zero first entry. */
    std::vector<double> c = {1, 1}, d = {0, 1}, a = {1, 1}, x(2);
    LBTdata *D = lombret_setup();
    D->n = 2;
    D->c = c.data();
    D->d = d.data();
    D->a = a.data();
    D->x = x.data();
    D->blo = D->bhi = 1;
    // d_is_pos is still 1 from setup, which makes the zero in d [0] an error. PrintStatus is on as
    // well, so the run prints the text and the capture has to enclose the call.
    D->Parm->check = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lombret(D), 306);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              H + "In LOMBRET, the parameter Parm.d_is_pos is TRUE but d [0] = 0\n");
    lombret_terminate(&D);
}

// The counters get the different values 1 to 8 in the order of the listing, so two that were
// swapped in the printer would show.
TEST(LombretPrint, Statistics)
{
    LBTdata *D = lombret_setup();
    LBTstat *S = D->Stat;
    S->nkf = 1;
    S->nfree = 2;
    S->nbound = 3;
    S->nbrks = 4;
    S->nrefine = 5;
    S->nvarfix = 6;
    S->nnewton = 7;
    S->nsecant = 8;
    testing::internal::CaptureStdout();
    lombret_print_stat(D);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nLOMBRET statistics (Version 4.0, February 15, 2022):\n\n"
              "Stat.nkf (number of known free variables):           1\n"
              "Stat.nfree (free variables in initial heap):         2\n"
              "Stat.nbound (bound variables in initial heap):       3\n"
              "Stat.nbrks (break points to reach initial solution): 4\n"
              "Stat.nrefine (break points during refinement):       5\n"
              "Stat.nvarfix (variable fixing iterations):           6\n"
              "Stat.nnewton (number of Newton iterations):          7\n"
              "Stat.nsecant (number of secant iterations):          8\n"
              "\n");
    // Without a Stat both printers must stay silent, with not even a banner. The pointer is put
    // back afterwards so that terminate can free the block.
    D->Stat = nullptr;
    testing::internal::CaptureStdout();
    lombret_print_stat(D);
    lombret_print_status(D);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    D->Stat = S;
    lombret_terminate(&D);
}

TEST(LombretPrint, ParameterListing)
{
    testing::internal::CaptureStdout();
    // Without a record the printer lists the default values, the same K, newton_scale and decay
    // that the setup test reads from a new record.
    lombret_print_parm(nullptr); /* the defaults */
    fflush(stdout);
    const std::string defaults =
        "\nLOMBRET parameter settings (Version 4.0, February 15, 2022):\n"
        "Parm.PrintStatus    TRUE (print the status of the run)\n"
        "Parm.PrintStat      FALSE (do not print the statistics for the run)\n"
        "Parm.PrintParm      FALSE (do not print the parameters used for the run)\n"
        "Parm.use_prior_data FALSE (do not use arrays from previous run)\n"
        "Parm.return_data    FALSE (do not return data arrays from current run)\n"
        "Parm.loExists       TRUE (lower bounds on the variables are present)\n"
        "Parm.hiExists       TRUE (upper bounds on the variables are present)\n"
        "Parm.Aexists        TRUE (the linear constraint bl <= a'x <= bu is present)\n"
        "Parm.d_is_zero:     FALSE (d, diagonal of objective Hessian is nonzero)\n"
        "Parm.d_is_one:      FALSE (d, diagonal of objective Hessian is not all one)\n"
        "Parm.d_is_pos:      TRUE (diagonal of objective Hessian is strictly positive)\n"
        "                          Parm.d_is_pos ignored if either Parm.d_is_zero or\n"
        "                          Parm.d_is_one are TRUE\n"
        "Parm.refine:        FALSE (do not perform refinement step)\n"
        "Parm.err:           ignored (only used for refinement)\n"
        "Parm.K:             20 (max number of Newton or variable fixing iterations)\n"
        "Parm.newton:        TRUE (use Newton's method)\n"
        "Parm.newton_scale:  1.1000 (multiply Newton step by this factor)\n"
        "Parm.decay:         0.0100 (recompute L'' when it decreases by decay factor)\n"
        "Parm.check:         FALSE (do not check the problem data)\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), defaults);

    LBTdata *D = lombret_setup();
    LBTparm *P = D->Parm;
    P->PrintStatus = 2; /* only 1 prints TRUE among the first eight */
    P->PrintStat = 1;
    P->PrintParm = 1;
    P->use_prior_data = 1;
    P->return_data = 1;
    P->loExists = 0;
    P->hiExists = 0;
    P->Aexists = 0;
    P->d_is_zero = 3; /* later flags: any nonzero is TRUE */
    P->d_is_one = 1;
    P->d_is_pos = 0;
    P->refine = 1;
    // The value is listed because refine is on; in the default listing above, with refine off, the
    // line says that err is ignored.
    P->err = 0.5;
    P->K = 1;
    // With newton off the listing leaves out the newton_scale line altogether, while decay is
    // still printed.
    P->newton = 0;
    P->check = 1;
    testing::internal::CaptureStdout();
    lombret_print_parm(D);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nLOMBRET parameter settings (Version 4.0, February 15, 2022):\n"
              "Parm.PrintStatus    FALSE (do not print the status of the run)\n"
              "Parm.PrintStat      TRUE (print the statistics for the run)\n"
              "Parm.PrintParm      TRUE (print the parameters used for the run)\n"
              "Parm.use_prior_data TRUE (use internal arrays from previous run)\n"
              "Parm.return_data    TRUE (return arrays from current run in lbtdata input\n"
              "                           argument of lombret)\n"
              "Parm.loExists       FALSE (lower bounds on the variables are treated as "
              "-infinity)\n"
              "Parm.hiExists       FALSE (upper bounds on the variables are treated as "
              "+infinity)\n"
              "Parm.Aexists        FALSE (the only constraints are bound constraints lo <= x "
              "<= hi)\n"
              "Parm.d_is_zero:     TRUE (diagonal of objective Hessian is zero)\n"
              "                          d argument of lombret and Parm.d_is_pos are ignored\n"
              "Parm.d_is_one:      TRUE (diagonal of objective Hessian is identically one)\n"
              "                           d argument of lombret and Parm.d_is_pos are ignored\n"
              "Parm.d_is_pos:      FALSE (d, diagonal of objective Hessian can have either\n"
              "                                   positive or zero entries)\n"
              "Parm.refine:        TRUE (perform refinement step)\n"
              "Parm.err:           5.000000e-01 (solution refined if constraint violation "
              "exceeds this value)\n"
              "Parm.K:             1 (max number of Newton or variable fixing iterations)\n"
              "Parm.newton:        FALSE (use variable fixing algorithm)\n"
              "Parm.decay:         0.0100 (recompute L'' when it decreases by decay factor)\n"
              "Parm.check:         TRUE (check the problem data for consistency)\n");

    // A negative K is listed as 0, and the newton setting is then reported as ignored. The other
    // settings stay as set above, so just these two lines are searched for.
    P->K = -3;
    testing::internal::CaptureStdout();
    lombret_print_parm(D);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Parm.K:             0 (only use break point searching algorithm)\n"
                       "Parm.newton:        ignored (only used if K > 1)\n"),
              std::string::npos);
    lombret_terminate(&D);
}

// lbt_work hands out parts of one block to the outputs that are asked for and skips those passed
// as none. The order within the block is fixed: the last argument comes first, then the one before
// it, then the remaining ones in argument order.
TEST(LombretWork, CarvingAndDot)
{
    kvr_test_reset();
    double *xw2 = nullptr, *breakpts = nullptr, *ay = nullptr;
    ASSERT_EQ(lbt_work(4, nullptr, &xw2, nullptr, &ay, nullptr, nullptr, &breakpts, nullptr), 0);
    ASSERT_NE(xw2, nullptr);
    EXPECT_EQ(breakpts, xw2);
    // Two arrays of four share the block: breakpts takes entries 0 to 3 and ay starts at 4,
    // although ay comes earlier in the argument list.
    EXPECT_EQ(ay, xw2 + 4);
    EXPECT_EQ(kvr_test_live_blocks(), 1);
    // xw2 is the start of the block and the one pointer to free; breakpts and ay point into the
    // same memory.
    kvr_free(xw2);
    double *bn = nullptr;
    ASSERT_EQ(lbt_work(0, nullptr, &xw2, nullptr, nullptr, nullptr, nullptr, nullptr, &bn), 0);
    EXPECT_NE(xw2, nullptr); /* one double */
    kvr_free(xw2);
    /* Carving a given block: no allocation, all six in order. */
    std::vector<double> blk(18);
    double *p[6];
    ASSERT_EQ(lbt_work(3, blk.data(), &xw2, &p[2], &p[3], &p[4], &p[5], &p[1], &p[0]), 0);
    // The block belongs to the caller here, so xw2 is set to none and there is nothing to free.
    EXPECT_EQ(xw2, nullptr);
    for (int i = 0; i < 6; i++) EXPECT_EQ(p[i], blk.data() + 3 * i);
    kvr_test_fail_at(1);
    EXPECT_EQ(lbt_work(3, nullptr, &xw2, nullptr, &ay, nullptr, nullptr, nullptr, nullptr), 302);
    kvr_test_reset();

    /* n = 7: two products singly, then one block of five summed left to
     * right and added: (1e16 + 1 - 1e16 + 1 + 1) = 2 after the leading 2. */
    const double x[7] = {1, 1, 1e16, 1, -1e16, 1, 1}, y[7] = {1, 1, 1, 1, 1, 1, 1};
    // 1e16 + 1 rounds back to 1e16, so one unit is lost within the block. The exact sum is 5 and a
    // plain loop from left to right would give 6, so the value 4 pins down the grouping.
    EXPECT_EQ(lbt_dot(x, y, 7), 4.0);
    EXPECT_EQ(lbt_dot(x, y, 0), 0.0);
}

// The heaps hold indices into a key array and are ordered by the keys. Positions run from 1, so a
// heap of size n needs n + 1 slots; slot 0 is not part of it and must keep its value.
TEST(LombretHeap, MinAndMaxOrder)
{
    /* Sift-down of a large key between two equal children moves the right
     * child up (min-heap), and the same mirrored for the max-heap. */
    {
        const double X[3] = {9, 1, 1};
        KVRint h[4] = {-7, 0, 1, 2};
        // The key 9 at the root sinks below a child with key 1. The children tie, and index 2 from
        // position 3 moves up while index 0 takes its place.
        lbtminheapify(h, X, 1, 3);
        EXPECT_EQ(h[1], 2);
        EXPECT_EQ(h[3], 0);
        EXPECT_EQ(h[0], -7);
        const double Y[3] = {-9, 1, 1};
        KVRint g[4] = {-7, 0, 1, 2};
        lbtmaxheapify(g, Y, 1, 3);
        EXPECT_EQ(g[1], 2);
    }
    /* An added key equal to the root's stays below it. */
    {
        const double X[2] = {3, 3};
        KVRint h[3] = {0, 0, 0};
        // The add call returns the new size, which has to be passed to the next call.
        KVRint nh = lbtminheap_add(h, X, 0, 0);
        nh = lbtminheap_add(h, X, 1, nh);
        EXPECT_EQ(nh, 2);
        EXPECT_EQ(h[1], 0);
    }
    /* Delete on size 1 returns 0 untouched; on size 2 the last moves up. */
    {
        const double X[2] = {1, 2};
        KVRint h[3] = {5, 0, 1};
        EXPECT_EQ(lbtminheap_delete(h, X, 1), 0);
        EXPECT_EQ(h[1], 0);
        // This relies on the call before having left the root alone: index 0 with key 1 is removed
        // and index 1 moves from position 2 to the root.
        EXPECT_EQ(lbtminheap_delete(h, X, 2), 1);
        EXPECT_EQ(h[1], 1);
        EXPECT_EQ(h[0], 5);
    }
    /* Heap sort against std::sort, with many equal keys. */
    Rng r(21);
    for (int rep = 0; rep < 20; rep++) {
        const int n = r.integer(1, 200);
        std::vector<double> X(n);
        // Up to 200 keys share eleven values, so ties are frequent; the fixed seed makes a failure
        // repeatable.
        for (double &v : X) v = (double)r.integer(-5, 5);
        std::vector<KVRint> hmin(n + 1), hmax(n + 1);
        KVRint nmin = 0, nmax = 0;
        // Odd indices are placed unordered and arranged by one build call, and even ones are added
        // singly later, so both ways of filling a heap meet in one. For n = 1 there is no odd
        // index and build runs on size 0.
        for (int j = 0; j < n; j++) {
            if (j % 2) {
                hmin[++nmin] = j;
                hmax[++nmax] = j;
            }
        }
        lbtminheap_build(hmin.data(), X.data(), nmin);
        lbtmaxheap_build(hmax.data(), X.data(), nmax);
        for (int j = 0; j < n; j += 2) {
            nmin = lbtminheap_add(hmin.data(), X.data(), j, nmin);
            nmax = lbtmaxheap_add(hmax.data(), X.data(), j, nmax);
        }
        std::vector<double> sorted = X, got_min, got_max;
        std::sort(sorted.begin(), sorted.end());
        while (nmin > 0) {
            // The root must be read before the delete, which puts another index there.
            got_min.push_back(X[hmin[1]]);
            nmin = lbtminheap_delete(hmin.data(), X.data(), nmin);
        }
        while (nmax > 0) {
            got_max.push_back(X[hmax[1]]);
            nmax = lbtmaxheap_delete(hmax.data(), X.data(), nmax);
        }
        // Keys are compared and not indices, because equal keys may leave the heap in either
        // order.
        EXPECT_EQ(got_min, sorted);
        std::reverse(sorted.begin(), sorted.end());
        EXPECT_EQ(got_max, sorted);
    }
}
