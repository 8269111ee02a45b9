/* Tests of the handle's setup and release and of the printers. */
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "tevra_test_util.h"

namespace {

// Text expected ahead of each message TEVRA prints for its own statuses. The blank line at its end
// is part of the string, so a case in OwnStatusMessages lists only what comes after it.
const char *STATUS_HEADER =
    "\nTEVRA run status (Version 2.0, February 15, 2022):\n\n";

// Checks the state tevra_setup leaves behind before a caller fills in a problem: sizes unset,
// arrays and callbacks null, problem-type flags undecided, and the parameter and statistics
// bundles linked to the other solvers' records.
TEST(TevraSetup, FreshHandleIsEmptyAndLinked)
{
    Handle h;
    ASSERT_NE(h.D, nullptr);
    TEVRAdata *D = h.D;
    // The value -1 means "not given" for nrow, ncol and Tnz, while Hnz starts at 0.
    EXPECT_EQ(D->nrow, -1);
    EXPECT_EQ(D->ncol, -1);
    EXPECT_EQ(D->Tnz, -1);
    EXPECT_EQ(D->Hnz, 0);
    EXPECT_FALSE(D->sym || D->Hsym || D->A_created || D->H_created || D->LP);
    // Data arrays of different element types are gathered as const void pointers so that one loop
    // can test them all. A pointer member added to the handle has to be added here by hand to be
    // covered.
    const void *arrays[] = {D->x, D->lambda, D->A_by_rows, D->A_by_cols,
                            D->Ti, D->Tj, D->Tx, D->Ap, D->Ai, D->Ax, D->bl,
                            D->bu, D->lo, D->hi, D->y, D->c, D->a, D->d,
                            D->xWork, D->iWork, D->Hdense, D->HTi, D->HTj,
                            D->HTx, D->Hp, D->Hi, D->Hx, D->x_created,
                            D->lambda_created};
    for (const void *p : arrays) EXPECT_EQ(p, nullptr);
    // Function pointers do not convert implicitly to const void *, so the callbacks are compared
    // one by one instead of joining the array above.
    EXPECT_TRUE(D->value == nullptr && D->grad == nullptr &&
                D->valgrad == nullptr && D->hess == nullptr &&
                D->cghess == nullptr && D->hprod == nullptr &&
                D->cg_hprod == nullptr);
    const TEVRAparm *P = D->Parms->tevra;
    // These seven members hold -1 until a problem type is chosen, and DefaultParameterListing
    // expects the same seven to print as EMPTY.
    for (int f : {P->UNC, P->BNC, P->LP, P->QP, P->NL, P->LBTSACK, P->PROJ})
        EXPECT_EQ(f, -1);
    /* The bundles point at the other solvers' own records. */
    EXPECT_EQ(D->Parms->cg, D->cgdata->Parm);
    EXPECT_EQ(D->Stats->cg, D->cgdata->Stat);
    EXPECT_EQ(D->Parms->lombret, D->lbtdata->Parm);
    EXPECT_EQ(D->Stats->lombret, D->lbtdata->Stat);
    EXPECT_EQ(D->Parms->holvik, D->hvdata->Parm);
    EXPECT_EQ(D->Stats->holvik, D->hvdata->Stat);
    EXPECT_FALSE(D->Stats->use_tevra || D->Stats->use_cg ||
                 D->Stats->use_holvik || D->Stats->use_lombret);
    EXPECT_DOUBLE_EQ(P->gamma1, 8.0 / 3.0);
    EXPECT_DOUBLE_EQ(P->gamma2, 5.0);
}

/* Every allocation of setup fails in turn: no handle and nothing held. */
TEST(TevraSetup, EveryAllocationFailureReturnsNoHandleAndFreesAll)
{
    // The reset comes before the trial setup so that the count read below covers that setup alone.
    // The live-block baseline lets the later checks compare against whatever was already held.
    kvr_test_reset();
    long live0 = kvr_test_live_blocks();
    TEVRAdata *D = tevra_setup();
    ASSERT_NE(D, nullptr);
    // Read after a successful setup and before its release, this count is the number of failure
    // points the loop has to visit.
    long nalloc = kvr_test_alloc_count();
    tevra_terminate(&D);
    ASSERT_EQ(kvr_test_live_blocks(), live0);
    // Guards the loop below: with a count near zero it would run few or no times and the test
    // would pass without checking much.
    ASSERT_GT(nalloc, 6);
    for (long k = 1; k <= nalloc; k++) {
        // Starting the count again makes k refer to the k-th allocation of this setup, not of the
        // whole test.
        kvr_test_reset();
        kvr_test_fail_at(k);
        TEVRAdata *F = tevra_setup();
        // The failure is switched off before the checks so that it cannot strike an allocation
        // made outside tevra_setup.
        kvr_test_fail_at(0);
        EXPECT_EQ(F, nullptr) << "allocation " << k;
        EXPECT_EQ(kvr_test_live_blocks(), live0) << "allocation " << k;
        // Reached with a handle only when the expectation above has already failed. Releasing it
        // keeps its blocks from upsetting the live count for later values of k.
        if (F != nullptr) tevra_terminate(&F);
    }
    kvr_test_reset();
}

/* A created x that the caller later replaced: only the created array is
 * freed (the caller's array is a std::vector, which kvr_free must not
 * touch). */
TEST(TevraSetup, TerminateFreesOnlyCreatedArrays)
{
    Handle h;
    int status = 0;
    h.D->x_created = (double *)kvr_malloc(&status, 4, sizeof(double));
    h.D->lambda_created = (double *)kvr_malloc(&status, 2, sizeof(double));
    ASSERT_EQ(status, 0);
    std::vector<double> mine(4, 7.0);
    h.D->x = mine.data();
    // Here lambda and lambda_created are the same block, the opposite of x, so release must free
    // it exactly once.
    h.D->lambda = h.D->lambda_created;
    h.release(); /* checks that both created blocks came back */
    // Reads the caller's array after the release to show that its contents were left alone.
    EXPECT_EQ(mine[3], 7.0);
}

/* Releasing a handle clears the caller's pointer, so a second release is a
 * no-op rather than a double free. */
TEST(TevraSetup, SecondTerminateIsHarmless)
{
    TEVRAdata *D = tevra_setup();
    ASSERT_NE(D, nullptr);
    tevra_terminate(&D);
    EXPECT_EQ(D, nullptr);
    tevra_terminate(&D);
}

TEST(TevraPrint, DefaultParameterListing)
{
    Handle h;
    std::string out = captured([&] { tevra_print_parm(h.D); });
    const std::string head =
        "\nTEVRA parameter settings (Version 2.0, February 15, 2022):\n"
        "(see tevra_default for definitions)\n\n"
        "UNC ...................................: EMPTY\n"
        "BNC ...................................: EMPTY\n";
    // An assertion rather than an expectation, because the parsing below relies on the
    // introductory line being present.
    ASSERT_EQ(out.substr(0, head.size()), head);

    const std::string intro = "(see tevra_default for definitions)\n\n";
    // Parsing starts after the introduction, since the title lines do not have the label and value
    // layout.
    std::istringstream in(out.substr(out.find(intro) + intro.size()));
    std::string line;
    int nlines = 0;
    std::map<std::string, std::string> value;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Stops before substr(41), which throws when the line is shorter than 41 characters.
        ASSERT_GE(line.size(), 41u) << line;
        // Labels are padded with dots to 39 columns, then come a colon and a space, and the value
        // starts at column 41. The print level label has 35 characters, so a space and three dots
        // complete its 39.
        EXPECT_EQ(line.substr(39, 2), ": ") << line;
        std::string label = line.substr(0, line.find(" ."));
        value[label] = line.substr(41);
        nlines++;
    }
    // Lines are counted separately from the map, because two lines with the same label would leave
    // only one map entry.
    EXPECT_EQ(nlines, 72); /* the listed members, updateorder and four
                              others left out */
    for (const char *c : {"UNC", "BNC", "LP", "QP", "NL", "LBTSACK", "PROJ"})
        EXPECT_EQ(value[c], "EMPTY") << c;
    for (const char *t : {"PrintStatus", "ScaleRows", "use_activeGP",
                          "use_lombret", "loExists", "hiExists", "PertRule"})
        EXPECT_EQ(value[t], "TRUE") << t;
    EXPECT_EQ(value["PrintStat"], "FALSE");
    EXPECT_EQ(value["gamma1"], "2.666667e+00");
    EXPECT_EQ(value["grad_tol"], "1.000000e-06");
    EXPECT_EQ(value["gpmaxit"], "2147483647");
    EXPECT_EQ(value["testit"], "3");
    EXPECT_EQ(value["maxsteps"], "99");
    EXPECT_TRUE(contains(out, "Print level (0 = none, 3 = maximum) ...: 0\n"));
    // The search is for plain substrings, so the blank after neps keeps a longer name that starts
    // with those letters from matching.
    for (const char *absent : {"updateorder", "max_bad_dir", "neps ",
                               "Wolfe_delta", "Wolfe_sigma"})
        EXPECT_FALSE(contains(out, absent)) << absent;
}

// Pairs a status with the text expected between the common header and the closing newline. An
// empty message means that only those two are printed.
struct StatusCase {
    int status;
    const char *message;
};

/* Own statuses: header, message, one newline. */
TEST(TevraPrint, OwnStatusMessages)
{
    Handle h;
    TEVRAstat *S = h.stat();
    // No solver runs in this test. These values are what the messages quote: err for status 0,
    // ibad for 3, 4 and 5, and lobad and hibad for 3 and 4.
    S->err = 1.5e-7;
    S->ibad = 4;
    S->lobad = 2.0;
    S->hibad = 1.0;
    const StatusCase cases[] = {
        {0, "TEVRA success: Error 1.500000e-07 satisfies error tolerance "
            "1.000000e-06.\n"},
        {2, "Input polyhedron for TEVRA is infeasible\n"},
        {3, "In TEVRA, the variables bounds are invalid since\n"
            "    lo [4] = 2.000000e+00 > hi [4] = 1.000000e+00.\n"},
        {4, "In TEVRA, the linear equation bounds are invalid since\n"
            "    lo [4] = 2.000000e+00 > hi [4] = 1.000000e+00.\n"},
        {5, "In TEVRA, a matrix element in row 4 or right side was "
            "infinite\n"},
        {6, "Number of iterations in the TEVRA gradient projection routine "
            "exceeds the parameter gpmaxit = 2147483647\n"},
        {10, "TEVRA ran out of memory.\n"},
        {13, "User specifies no CHOLMOD in TEVRA, while the code currently "
             "requires CHOLMOD\nexcept in the following cases:\n"
             "    1. The problem is an LP\n"
             "    2. The parameter tevraparm->GradProjOnly is TRUE\n"},
        {15, "The line search in TEVRA could not locate a finite objective "
             "value\nafter Parm->ninf_tries attempts.\n"
             "-- currently Parm->ninf_tries = 20\n"},
        {22, "The objective function in TEVRA is missing\n"},
        {28, "The number of times that the gradient projection routine\n"
             "in TEVRA generated an ascent direction reached the limit\n"
             "Parm.max_bad_dir = 20. This may mean that convergence\n"
             "was achieved to within rounding errors.\n"},
        {30, "In TEVRA, there was an integer overflow in CHOLMOD.\n"
             "To compile with longer integers, make adjustments\n"
             "to Kelvaro/Kelvaroconfig/kvr\n"},
        {31, ""},
        {-1, ""},
        {99, ""},
    };
    for (const StatusCase &c : cases) {
        S->status = c.status;
        std::string out = captured([&] { tevra_print_status(h.D); });
        // Compares the whole output, so a missing newline or extra text fails too.
        EXPECT_EQ(out, std::string(STATUS_HEADER) + c.message + "\n")
            << "status " << c.status;
    }
    /* A linear program reports against LPgrad_tol. */
    h.D->LP = TRUE;
    S->status = 0;
    EXPECT_TRUE(contains(captured([&] { tevra_print_status(h.D); }),
                         "error tolerance 1.000000e-08.\n"));
    /* Status 29 quotes the projection solver's retry parameters. */
    S->status = 29;
    std::string out = captured([&] { tevra_print_status(h.D); });
    EXPECT_TRUE(contains(out, "was repeated 3 times (holvikparm->nfact_tries)"));
    EXPECT_TRUE(contains(out, "by 8.000000e+00\n(holvikparm->Asigma_grow)"));
}

/* Statuses of the other solvers go to their printers. */
TEST(TevraPrint, OtherSolversStatusesGoToTheirPrinters)
{
    Handle h;
    // No minimizer run has filled this record, so the field is given a definite value before the
    // minimizer's printer is called.
    h.D->Stats->cg->NegDiag = 0;
    struct {
        int status;
        const char *header;
    } cases[] = {
        {150, "HOLVIK run status (Version 3.0"},
        {250, "ZEMBROL (Version 8.0"},
        {350, "LOMBRET run status (Version 4.0"},
    };
    for (const auto &c : cases) {
        h.stat()->status = c.status;
        // The minimizer's own record is given the status by hand. The projection and knapsack
        // records are not, which is what makes the checks after the loop meaningful.
        h.D->Stats->cg->status = c.status;
        std::string out = captured([&] { tevra_print_status(h.D); });
        EXPECT_TRUE(contains(out, c.header)) << out;
        EXPECT_FALSE(contains(out, "TEVRA run status")) << out;
    }
    // Printing copied the status into the record of the solver it belongs to, and the later cases
    // did not overwrite it.
    EXPECT_EQ(h.D->Stats->holvik->status, 150);
    EXPECT_EQ(h.D->Stats->lombret->status, 350);
}

TEST(TevraPrint, StatisticsText)
{
    Handle h;
    TEVRAstat *S = h.stat();
    // Clears the record so that the output depends only on the values set below.
    std::memset(S, 0, sizeof(*S));
    S->err = 0.25;
    S->f = -3.0;
    S->gpit = 7;
    S->agpit = 2;
    S->mcnf = 1;
    S->gpnf = 9;
    S->agpnf = 3;
    S->mcng = 1;
    S->gpng = 8;
    S->agpng = 4;
    S->nbad_dir = 5;
    // Set to a value that appears nowhere in the expected text, so the exact comparison shows that
    // nproject is not printed.
    S->nproject = 99;
    std::string out = captured([&] { tevra_print_stat(h.D); });
    // Trailing blanks count in the comparison: the two real values are left-justified in 25
    // columns and the counters in 10. For example, 2.500000000000000e-01 has 21 characters and is
    // followed by four blanks.
    const std::string expect =
        "\nTEVRA run statistics (Version 2.0, February 15, 2022):\n"
        "|| P (x - g) - x ||                   : 2.500000000000000e-01    \n"
        "Final f in TEVRA                      : -3.000000000000000e+00   \n"
        "\n"
        "Iterations of gradient projection (GP): 7         \n"
        "Iterations of active set GP           : 2         \n"
        "Function evaluation in main code      : 1         \n"
        "Function evaluations in GP            : 9         \n"
        "Function evaluations in active set GP : 3         \n"
        "Gradient evaluations in main code     : 1         \n"
        "Gradient evaluations in GP            : 8         \n"
        "Gradient evaluations in active set GP : 4         \n"
        "Number of bad (ascending) directions  : 5         \n"
        "\n";
    EXPECT_EQ(out, expect);
}

/* Statistics of the solvers that ran, in the order active-set, projection,
 * knapsack, minimizer; nothing when none ran or without a handle. */
TEST(TevraPrint, StatisticsOfEverySolverThatRan)
{
    Handle h;
    std::memset(h.stat(), 0, sizeof(TEVRAstat));
    HVstat *hs = h.D->Stats->holvik;
    std::memset(hs, 0, sizeof(*hs));
    hs->blks = -1;
    std::memset(h.D->Stats->lombret, 0, sizeof(LBTstat));
    std::memset(h.D->Stats->cg, 0, sizeof(CGstat));
    // The use flags of a fresh handle are all FALSE, so nothing is printed although every record
    // exists.
    EXPECT_EQ(captured([&] { tevra_print_stats(h.D); }), "");
    EXPECT_EQ(captured([] { tevra_print_stats(nullptr); }), "");
    EXPECT_EQ(captured([] { tevra_print_parms(nullptr); }), "");

    TEVRAstats *St = h.D->Stats;
    // The flags alone select what is printed, so setting them stands in for actual runs.
    St->use_tevra = St->use_holvik = St->use_lombret = St->use_cg = TRUE;
    std::string out = captured([&] { tevra_print_stats(h.D); });
    size_t t = out.find("TEVRA run statistics");
    size_t p = out.find("HOLVIK run statistics");
    size_t k = out.find("LOMBRET statistics");
    size_t m = out.find("ZEMBROL (Version 8.0, February 15, 2022) run statistics");
    // A heading that is not found gives npos, the largest size_t. Without these assertions a
    // missing last heading would still satisfy the order check.
    ASSERT_NE(t, std::string::npos);
    ASSERT_NE(p, std::string::npos);
    ASSERT_NE(k, std::string::npos);
    ASSERT_NE(m, std::string::npos);
    EXPECT_TRUE(t < p && p < k && k < m);

    // Leaves only use_lombret set, to show that each flag is honoured separately.
    St->use_tevra = St->use_holvik = St->use_cg = FALSE;
    out = captured([&] { tevra_print_stats(h.D); });
    EXPECT_TRUE(contains(out, "LOMBRET statistics"));
    EXPECT_FALSE(contains(out, "TEVRA run statistics"));
}

// Parameter listings do not depend on the use flags: all four appear for a fresh handle. Their
// order also differs from that of the statistics, with the minimizer second and the projection
// solver last.
TEST(TevraPrint, ListingsOfAllSolversInOrder)
{
    Handle h;
    std::string out = captured([&] { tevra_print_parms(h.D); });
    size_t t = out.find("TEVRA parameter settings");
    size_t c = out.find("ZEMBROL parameter settings");
    size_t l = out.find("LOMBRET parameter settings");
    size_t p = out.find("HOLVIK parameter settings");
    ASSERT_TRUE(t != std::string::npos && c != std::string::npos &&
                l != std::string::npos && p != std::string::npos);
    EXPECT_TRUE(t < c && c < l && l < p);
}

} // namespace
