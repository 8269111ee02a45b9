/* cg_print_test.cpp: the printers' exact text, the defaults and the
 * wrap-up's removal of the shift term. */
#include "zembrol.h"
#include "zembrol_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Redirects stdout around one call of the printer p and returns what it wrote. Captures cannot be
// nested: a test must finish one before it starts the next.
std::string capture(void (*p)(CGdata *), CGdata *D)
{
    testing::internal::CaptureStdout();
    p(D);
    // The printers' buffered text must reach the redirected stream before the capture is read
    // back.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Splits at newlines and drops them. A blank line becomes an empty string, but a final newline
// adds no entry: "\na\n" gives {"", "a"}.
std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

// Expected before every status text, even for a status that has no message of its own.
const std::string HEAD = "\nZEMBROL (Version 8.0, February 15, 2022):\n\n";

} // namespace

// No minimizer run is needed: the test writes the statistics by hand, and the printer reads them
// from the record.
TEST(CgPrint, StatusMessages)
{
    CGdata *D = cg_setup();
    CGstat *S = D->Stat;
    S->err = 1.5e-7;
    S->tol = 1e-6;
    S->maxit = INT_MAX;
    S->maxsteps = 99;
    S->cg_ninf_tries = 20;
    // Keeps the eta2 note out of the texts compared in the loop; it is tested alone at the end.
    S->NegDiag = 0;
    // An empty text, as for -2 and 299, means that only the heading is printed.
    struct Case {
        int status;
        std::string text;
    } cases[] = {
        {0, "Success: Error 1.500000e-07 satisfies error tolerance 1.000000e-06.\n"},
        {200, "The number of iterations exceed specified limit of 2147483647.\n\n"
              "Possible causes of this error message:\n"
              "   - your tolerance may be too strict: grad_tol =  1.000000e-06\n"},
        {201, "The slope is always negative in line search.\n"
              "Possible causes of this error message:\n"
              "   - your cost function has an error\n"
              "   - your gradient routine has an error\n"},
        {211, "The line search could not locate a finite objective value\n"
              "after Parm->cg_ninf_tries attempts.\n-- currently Parm->cg_ninf_tries = 20\n"},
        {213, "In ZEMBROL, the problem dimension was not provided in\ncgdata->n\n"},
        {209, "The function value is nan at the starting point.\n"},
        {-2, ""},
        {299, ""},
    };
    for (auto &cs : cases) {
        S->status = cs.status;
        EXPECT_EQ(capture(cg_print_status, D), HEAD + cs.text) << cs.status;
    }
    // 299 has no message, so the note must follow the heading directly.
    S->status = 299;
    S->NegDiag = 1;
    EXPECT_EQ(capture(cg_print_status, D),
              HEAD + "NOTE: A negative diagonal element was encountered in a QR "
                     "factorization.  The parameter eta2 may be too small.\n");
    cg_terminate(&D);
}

// The first comparison covers the whole output, so it also proves that the lines for the infinite
// f, the NaN error and the subspace counts are absent.
TEST(CgPrint, StatisticsOmitNonFiniteValuesAndUnsetCounters)
{
    CGdata *D = cg_setup();
    CGstat *S = D->Stat;
    S->status = 0;
    S->f = std::numeric_limits<double>::infinity();
    S->err = std::nan("");
    S->iter = 3;
    S->nfunc = 4;
    S->ngrad = 5;
    // Zero suppresses both subspace lines; 7 iterations in 2 subspaces bring them back below.
    S->IterSub = 0;
    std::string out = capture(cg_print_stat, D);
    EXPECT_EQ(out, "\nZEMBROL (Version 8.0, February 15, 2022) run statistics:\n\n"
                   "Number of iterations: 3         \n"
                   "Function evaluations: 4         \n"
                   "Gradient evaluations: 5         \n\n");
    S->f = 1.0;
    S->err = 2.0;
    S->IterSub = 7;
    S->NumSub = 2;
    out = capture(cg_print_stat, D);
    EXPECT_NE(out.find("Final f in CG       :  1.000000000000000e+00\n"), std::string::npos);
    EXPECT_NE(out.find("sup-norm of gradient:  2.000000000000000e+00\n"), std::string::npos);
    EXPECT_NE(out.find("Subspace iterations : 7         \nNumber of subspaces : 2         \n"),
              std::string::npos);
    /* Runs that ended before the counters were set print no counters. */
    for (int st : {207, 209, 212, 213, 214, 215, 216}) {
        // Only the status changes here. The counters and finite values from above are still in
        // place, so the status alone must suppress them.
        S->status = st;
        out = capture(cg_print_stat, D);
        EXPECT_NE(out.find("There were no CG statistics due to the following error:\n"),
                  std::string::npos);
        EXPECT_EQ(out.find("Number of iterations"), std::string::npos) << st;
    }
    cg_terminate(&D);
}

TEST(CgPrint, ParameterListing)
{
    CGdata *D = cg_setup();
    std::vector<std::string> L = lines(capture(cg_print_parm, D));
    // Four heading lines, the first one blank, then 60 parameter lines. This is an assertion
    // because the fixed indices below would run past the end of a shorter listing. A parameter
    // line added or moved shifts those indices too.
    ASSERT_EQ(L.size(), 4u + 60u);
    EXPECT_EQ(L[1], "ZEMBROL parameter settings (Version 8.0, February 15, 2022):");
    EXPECT_EQ(L[2], "(see cg_default for definitions)");
    EXPECT_EQ(L[3], "");
    EXPECT_EQ(L[4], "PrintStatus ...........................: TRUE");
    EXPECT_EQ(L[7], "Print level (0 = none, 3 = maximum) ...: 0");
    EXPECT_EQ(L[9], "QPshift ...............................: 0.000000e+00");
    EXPECT_EQ(L[16], "LBFGS (0 = cg, 1 = lbfgs, 2 = either) .: 3");
    EXPECT_EQ(L[18], "maxit .................................: 2147483647");
    EXPECT_EQ(L[23], "QuadCutOff.............................: 1.000000e-12");
    for (size_t k = 4; k < L.size(); k++) {
        // Values line up because each label is padded to 39 characters, which puts the colon in
        // column 39 counted from 0. The AdaptiveTheta line is one character longer.
        size_t colon = L[k].find(": ");
        if (L[k].rfind("AdaptiveTheta", 0) == 0)
            EXPECT_EQ(colon, 40u);
        else
            EXPECT_EQ(colon, 39u) << L[k];
    }
    EXPECT_EQ(L.back(), "eta2 ..................................: 1.000000e-10");
    cg_terminate(&D);
}

TEST(CgDefault, DefaultsAndUntouchedMembers)
{
    CGparm P;
    // Marker values: finding 123 and 456 unchanged afterwards shows that cg_default does not write
    // these two members, so a caller with its own CGparm must set them.
    P.egrow = 123.0;
    P.FuncGradSwitchFactor = 456.0;
    cg_default(&P);
    EXPECT_EQ(P.egrow, 123.0);
    EXPECT_EQ(P.FuncGradSwitchFactor, 456.0);
    EXPECT_EQ(P.maxit, INT_MAX);
    EXPECT_EQ(P.LBFGS, 3);
    EXPECT_EQ(P.LBFGSmemory, 11);
    EXPECT_EQ(P.grad_tol, 1e-6);
    EXPECT_EQ(P.cgdelta, 0.1);
    EXPECT_EQ(P.cgsigma, 0.9);
    EXPECT_EQ(P.maxsteps, 99);
    EXPECT_EQ(P.nexpand, 10);
    EXPECT_EQ(P.step_growth, 4.0);
}

// Pins the order inside the wrap-up: the statistics are printed with the shifted objective, and
// only then is 0.5 * shift * x'x = 0.5 * 2 * 3 = 3 subtracted from Stat->f.
TEST(CgWrapup, ShiftTermRemovedAfterThePrintedStatistics)
{
    /* H = I, c = 0, shift 2: the minimizer is 0; start at x with x'x = 3
     * and maxit 0, so the run ends at once at x. */
    using namespace zt;
    std::vector<double> H = {1, 0, 0, 0, 1, 0, 0, 0, 1}, x = {1, 1, 1};
    CGdata *D = cg_setup();
    D->n = 3;
    D->x = x.data();
    D->Hdense = H.data();
    D->Parm->PrintStatus = 0;
    D->Parm->PrintStat = 1;
    D->Parm->LBFGS = 0;
    D->Parm->QPshift = 2.0;
    // Each gradient entry at x is 1 + 2 * 1 = 3, far from the tolerance, so the run stops on the
    // iteration limit and not on success.
    D->Parm->maxit = 0;
    // Captured by hand because capture() takes only void printers, and the status returned by
    // zembrol is checked as well.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zembrol(D), ZEMBROL_ITERATIONS);
    std::string out = testing::internal::GetCapturedStdout();
    /* Shifted objective 0.5 (1 + 2) 3 = 4.5; reported 4.5 - 3 = 1.5. */
    EXPECT_NE(out.find("Final f in CG       :  4.500000000000000e+00"), std::string::npos);
    // Exact equality holds because 4.5, 3 and 1.5 are all representable in binary.
    EXPECT_EQ(D->Stat->f, 1.5);
    cg_terminate(&D);
}

// Looks for fragments and not whole texts, since the iteration lines depend on the path each
// method takes.
TEST(CgPrint, ProgressOutputOfEveryMethod)
{
    using namespace zt;
    struct Case {
        int LBFGS;
        const char *expect;
    } cases[] = {{0, "ordinary cg update"},
                 {1, "use LBFGS, dimension 20"},
                 {3, "use Limited Memory CG, dimension 20"}};
    for (auto &cs : cases) {
        std::vector<double> x(20);
        // The odd entries run from 1.01 to 1.19, so the start is not one pair of values repeated.
        for (int i = 0; i < 20; i++) x[i] = (i % 2 == 0) ? -1.2 : 1.0 + 0.01 * i;
        CGdata *D = general_record(rosenbrock, 20, x.data());
        D->Parm->LBFGS = cs.LBFGS;
        // Must stay above 2: with LBFGS 3, a smaller memory means plain conjugate gradients, and
        // the limited memory line would not appear.
        D->Parm->LBFGSmemory = 5;
        D->Parm->PrintLevel = 3;
        D->Parm->PrintParm = 1;
        D->Parm->PrintStatus = 1;
        D->Parm->PrintStat = 1;
        testing::internal::CaptureStdout();
        int st = zembrol(D);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, 0);
        // The last entry is the line that identifies the method; the others are expected from all
        // three.
        for (const char *s : {"\nSTART CG\n", "ZEMBROL parameter settings", "CG iter: 1 f:",
                              "line search", "start     ", "Success: Error",
                              "run statistics", cs.expect})
            EXPECT_NE(out.find(s), std::string::npos) << cs.LBFGS << ": " << s;
        cg_terminate(&D);
    }
}
