/* The exact texts of the status messages, the statistics and the parameter
 * listing. */
#include "holvik_spine_test_util.h"

#include <gtest/gtest.h>

using namespace hvtest;

namespace {

// Heading shared by every status text, with a blank line before and after it. The message follows
// directly, so an expected text is this string plus the message plus one closing newline.
const std::string HEAD_STATUS =
    "\nHOLVIK run status (Version 3.0, February 15, 2022):\n\n";

// Returns what holvik_print_status prints for the given status. The printer takes only the record,
// so the status travels through hv->Stat; it stays set afterwards, and the other Stat fields must
// already hold the numbers the messages quote.
std::string status_text(HVdata *hv, int status)
{
    hv->Stat->status = status;
    return captured([&] { holvik_print_status(hv); });
}

// One row of the status table. The message holds only what stands between the heading and the
// closing newline, so a change to the heading touches HEAD_STATUS alone.
struct MessageCase {
    int status;
    // An empty string means the code has no message of its own: the output is then the heading and
    // a lone newline, as the rows for 121 and -5 expect.
    const char *message;
};

} // namespace

// One record serves every case. The numbers quoted in the messages are set once beforehand, and
// only the status changes from case to case. The text for 114 quotes nfact_tries and Asigma_grow,
// which are left as holvik_setup gives them (3 and 8).
TEST(HolvikPrint, StatusMessages)
{
    HVdata *hv = holvik_setup();
    // Quoted by the text for status 0, where six decimals turn 1.5e-11 into 1.500000e-11.
    hv->Stat->errdual = 1.5e-11;
    hv->Stat->grad_tol = 1e-10;
    hv->Stat->maxstagnate = 7;
    // The largest 32-bit signed integer, which the text for status 103 must show in full, without
    // a sign or an exponent.
    hv->Stat->ssormaxits = 2147483647;
    // One index and one pair of bounds serve both 106 (rows) and 107 (variables). The lower value
    // 2 lies above the upper value 1, so the inequality printed in the message holds.
    hv->Stat->ibad = 4;
    hv->Stat->lobad = 2;
    hv->Stat->hibad = 1;
    const MessageCase cases[] = {
        {0, "HOLVIK success: Error 1.500000e-11 satisfies error tolerance "
            "1.000000e-10\n"},
        {100, "In HOLVIK the dual error stagnates in the sense that\n"
              "it did not strictly improve for 7 iterations.\n"},
        {101, "HOLVIK ran out of memory.\n"},
        {102, "The SSOR method in HOLVIK did not generate an ascent direction\n"},
        {103, "The SSOR method in HOLVIK did not converge after 2147483647 "
              "iterations\n"},
        {104, "In HOLVIK, the parameter use_prior_data was TRUE, however,\n"
              "the priordata argument of hvdata was NULL\n"},
        {105, "In HOLVIK, the start_guess parameter is 2 or 4 which\n"
              "requires use of data from a prior run, but either\n"
              "parameter use_prior_data is FALSE, or the priordata\n"
              "argument of hvdata is NULL\n"},
        {106, "In HOLVIK, the linear inequality bounds are invalid since Bl "
              "[4] = 2.000000e+00 > Bu [4] = 1.000000e+00.\n"},
        {107, "In HOLVIK, the bounds on the variables are invalid since lo "
              "[4] = 2.000000e+00 > hi [4] = 1.000000e+00.\n"},
        {108, "In HOLVIK, the start_guess parameter is 1, which\n"
              "implies that the hvdata input parameter lambda\n"
              "is employed as a starting guess for the dual\n"
              "multiplier, however, lambda is NULL\n"},
        {109, "In HOLVIK, it is currently required that CHOLMOD\n"
              "was used when the start_guess parameter is 2\n"},
        {110, "In HOLVIK, the start_guess parameter is 3, which\n"
              "implies that the hvdata input parameter lambda\n"
              "is employed as a starting guess for the dual\n"
              "multiplier, however, lambda is NULL\n"},
        {111, "In HOLVIK, it was found that parameter nsing is\n"
              "positive and there are one or more strict linear\n"
              "inequalities. Currently, the code does not handle\n"
              "this case. Convert the strict linear inequalities\n"
              "to equalities by introducing slack variables with\n"
              "bounds. Note that each slack variable increases\n"
              "the value of nsing by one.\n"},
        {112, "In HOLVIK, the optimal objective is minus infinity\n"
              "if the problem is feasible. If HOLVIK was invoked by\n"
              "TEVRA, then the problem is an LP whose optimal objective\n"
              "is minus infinity if the problem is feasible.\n"},
        {113, "In HOLVIK, currently need to have start_guess = 0\n"
              "when the column singleton feature is utilized\n"},
        {114, "In HOLVIK, the LDL factorization failed in CHOLMOD\n"
              "due to a small diagonal element. HOLVIK repeated the\n"
              "factorization 3 times (Parm->nfact_tries), each time\n"
              "multiplying the diagonal shift parameter by 8.000000e+00\n"
              "(Parm->Asigma_grow), however, the factorization failed\n"
              "in each attempt. Note that the projection can also\n"
              "be computed by purely iterative methods by setting\n"
              "Parm->cholmod to FALSE. The iterative methods, however,\n"
              "are usually slower than the factorization based methods.\n"},
        {115, "In HOLVIK, an integer overflow occurred in CHOLMOD.\n"
              "Compile with longer integers.\n"},
        {116, "In HOLVIK, ran out of memory during call to CHOLMOD.\n"},
        {117, "In HOLVIK, an error occurred within CHOLMOD.\n"},
        {118, "In HOLVIK, the linear constraint matrix was provided using\n"
              "one of the three possible input formats: sparse matrix,\n"
              "triples, or dense matrix. An error was detected in the\n"
              "input matrix which was described above in more detail.\n"},
        {119, "The input data for HOLVIK specifies a problem dimension <= 0.\n"
              "The problem dimension in hvdata->ncol must be positive.\n"},
        {120, "In HOLVIK, an input array that the problem needs is missing, or the point\n"
              "y to project holds a value that is not a finite number, as described above.\n"},
        {121, ""},
        {-5, ""},
    };
    // Whole texts are compared, so a stray space or line break fails too. The newline added here
    // comes on top of the one that ends each message, which is why a normal message is followed by
    // a blank line. The status is streamed out because the texts alone would not name the failing
    // row.
    for (const MessageCase &c : cases)
        EXPECT_EQ(status_text(hv, c.status),
                  HEAD_STATUS + c.message + "\n")
            << "status " << c.status;
    holvik_terminate(&hv);
}

// Compares the complete listing of a fresh record, so a changed default, a renamed label, a new
// parameter or a different order fails until the table here is changed with it.
TEST(HolvikPrint, DefaultParameterListing)
{
    // Name and printed value, in the order of the listing. Values are kept as text because the
    // format depends on the parameter: reals in exponent form, integers plain, flags as TRUE or
    // FALSE.
    const char *lines[][2] = {
        {"grad_tol", "1.000000e-10"},      {"PrintLevel", "0"},
        {"PrintStatus", "TRUE"},           {"PrintStat", "FALSE"},
        {"PrintParm", "FALSE"},            {"return_data", "FALSE"},
        {"use_prior_data", "FALSE"},       {"rebuild_prob", "FALSE"},
        {"check_if_y_feas", "TRUE"},       {"loExists", "TRUE"},
        {"hiExists", "TRUE"},              {"getfactor", "FALSE"},
        {"debug", "0"},                    {"checktol", "1.000000e-05"},
        {"CheckMatrix", "0"},              {"start_guess", "0"},
        {"permute", "TRUE"},               {"phase1", "3.330000e-01"},
        {"cholmod", "TRUE"},               {"multilevel", "TRUE"},
        {"stop_condition", "0"},           {"sigma", "8.077936e-28"},
        {"proxsigma", "9.536743e-07"},     {"Asigma", "5.684342e-14"},
        {"SSORsigma", "1.220703e-04"},     {"ScaleSigma", "TRUE"},
        {"nfact_tries", "3"},              {"Asigma_grow", "8.000000e+00"},
        {"use_prox", "FALSE"},             {"nprox", "6"},
        {"proxupdate", "6.250000e-02"},    {"proxdecay", "6.250000e-02"},
        {"armijo_grow", "4.000000e+00"},   {"narmijo", "10"},
        {"mem", "8"},                      {"nsparsa", "1000"},
        {"gamma", "1.000000e-01"},         {"tau", "1.000000e-01"},
        {"beta", "5.000000e-01"},          {"grad_decay", "1.000000e-04"},
        {"gamma_decay", "5.000000e-01"},   {"use_coor_ascent", "TRUE"},
        {"coorcost", "1.000000e+00"},      {"use_ssor0", "TRUE"},
        {"use_ssor1", "TRUE"},             {"use_sparsa", "FALSE"},
        {"use_startup", "TRUE"},           {"ssordecay_errdual", "4.000000e-03"},
        {"ssordecay_ResidualNorm", "1.000000e-03"},
        {"ssordecay_errls", "1.250000e-01"},
        {"ssordecay_SSORsigma", "1.000000e-01"},
        {"ssordecay_errprox1", "8.000000e-01"},
        {"ssordecay_beta", "1.000000e-06"}, {"ssorcost", "8.000000e+00"},
        {"ssormem", "8"},                  {"ssormaxits", "2147483647"},
        {"cutfactor", "1.000000e-04"},     {"eq_tol", "1.000000e-15"},
        {"tolssor", "3.906250e-03"},       {"tolprox", "0.000000e+00"},
        {"tolrefactor", "3.125000e-02"},   {"tol_ls", "1.000000e-10"},
        {"maxstagnate", "7"},              {"LP", "FALSE"},
        {"LinFactor", "1.000000e-04"},     {"LinGrad_tol", "1.000000e-02"},
    };
    // Unlike the status and statistics texts, this heading has no blank line after it, and the
    // listing ends straight after its last parameter.
    std::string want =
        "\nHOLVIK parameter settings (Version 3.0, February 15, 2022):\n"
        "(see holvik_default for definitions)\n";
    for (auto &l : lines) {
        // Pads each label to 24 characters: the name, one space, then dots, so the colons line up.
        // grad_tol has 8 letters, giving 9 with the space and so 15 dots. A name of 23 letters
        // would get no dot, and a longer one would push its colon to the right.
        std::string label = std::string(l[0]) + " ";
        while (label.size() < 24) label += '.';
        want += label + ": " + l[1] + "\n";
    }
    HVdata *hv = holvik_setup();
    EXPECT_EQ(captured([&] { holvik_print_parm(hv); }), want);
    /* two lines as they stand */
    EXPECT_NE(want.find("grad_tol ...............: 1.000000e-10\n"), std::string::npos);
    // The search runs in the expected text, not in the output, so it checks the padding loop above
    // against a line written out by hand. This is the tightest case: 22 letters and a space leave
    // room for a single dot.
    EXPECT_NE(want.find("ssordecay_ResidualNorm .: 1.000000e-03\n"), std::string::npos);
    /* a flag that is neither TRUE nor FALSE */
    hv->Parm->permute = 5;
    // Flags are printed by name, so a value outside the two known ones must still give a readable
    // line.
    EXPECT_NE(captured([&] { holvik_print_parm(hv); })
                  .find("permute ................: EMPTY\n"),
              std::string::npos);
    holvik_terminate(&hv);
}

// Sets a few counters by hand and compares the whole block. Fields not set here are expected to
// print as 0, so the test also relies on holvik_setup clearing the statistics.
TEST(HolvikPrint, StatisticsBlock)
{
    HVdata *hv = holvik_setup();
    HVstat *S = hv->Stat;
    // More than one block selects the listing of solves by depth; the cases further down change
    // this value to reach the other two forms.
    S->blks = 3;
    // Depths count from 0 at the root, so a maximum depth of 1 gives two lines and needs two
    // entries in solves.
    S->maxdepth = 1;
    S->phase1_its = 12;
    S->coor_ascent_its = 3;
    S->ssor1_free = 2;
    S->sparsa_step_fail = 1;
    S->nprox = 4;
    S->nchols = 2;
    // A full lower triangle of order 10 has 10 * 11 / 2 = 55 entries; the 11 set next are a fifth
    // of them, hence 80.0% sparse.
    S->nrow = 10;
    S->lnnz = 11; /* 100 (1 - 22/110) = 80.0 */
    S->rowdn = 5;
    S->colup = 6;
    S->ndownfails = 1;
    std::vector<KVRint> updowns(11, 0), solves(2, 0);
    // Index k counts the updates of size k. Sizes with a zero count get no line, so only 1, 3 and
    // the last bin appear in the expected text.
    updowns[1] = 4;
    updowns[3] = 2;
    // The last bin gathers all sizes from 10 up and is labelled with >= instead of a plain size.
    updowns[10] = 7;
    // The record only borrows the test's vectors. Both pointers are set back to null before
    // holvik_terminate, so it never meets memory that a vector owns.
    S->updowns = updowns.data();
    // This is the index of the last bin, not the length: the array needs size_updowns + 1 = 11
    // entries.
    S->size_updowns = 10;
    solves[0] = 9;
    solves[1] = 8;
    S->solves = solves.data();
    // The two times are exact in binary and differ from each other, so a time printed on the wrong
    // line would show.
    S->dasa = 0.5;
    S->lsolve = 0.25;
    std::string want =
        "\nHOLVIK run statistics (Version 3.0, February 15, 2022):\n\n"
        "No. blocks in multilevel partition of A . 3\n"
        "Depth of multilevel partition tree ...... 1\n"
        "Phase 1 iterations ...................... 12\n"
        "Coordinate ascent iterations ............ 3\n"
        "    variables freed in coordinate ascent  0\n"
        "    rows dropped in coordinate ascent ... 0\n"
        "Gradient ascent iterations .............. 0\n"
        "    variables freed in gradient ascent .. 0\n"
        "    rows dropped in gradient ascent ..... 0\n"
        "Preconditioned CG iterations ............ 0\n"
        "    variables freed in CG ............... 2\n"
        "    rows dropped in CG .................. 0\n"
        "SpaRSA iterations ....................... 0\n"
        "    change in column activity ........... 0\n"
        "    change in row activity .............. 0\n"
        "    failures of Armijo step ............. 1\n"
        "Proximal updates ........................ 4\n"
        "Cholesky factorizations ................. 2\n"
        "    nonzeros in final factor ............ 11 80.0% sparse\n"
        "    rows dropped from L ................. 5\n"
        "    rows added to L ..................... 0\n"
        "    rank 1 downdates to L ............... 0\n"
        "    rank 1 updates to L ................. 6\n"
        "    number of times a downdate failed ... 1\n"
        "    Size breakdown of the updates ([size]: number of this size):\n"
        "        updowns [  1]: 4\n"
        "        updowns [  3]: 2\n"
        "        updowns [>= 10]: 7\n"
        "    No. of solves by depth in the multilevel partition tree:\n"
        "        (deeper <=> further from root of tree <=> fewer flops)\n"
        "        depth [ 0]: 9\n"
        "        depth [ 1]: 8\n"
        "\n-------- Time spent in routines ---------\n"
        "Multilevel partition and reorder A ...... 0.000000e+00\n"
        "Initialization (includes partition) ..... 0.000000e+00\n"
        "Phase 1 ................................. 0.000000e+00\n"
        "Coordinate ascent ....................... 0.000000e+00\n"
        "SSOR0 ................................... 0.000000e+00\n"
        "SSOR1 ................................... 0.000000e+00\n"
        "SpaRSA .................................. 0.000000e+00\n"
        "DASA .................................... 5.000000e-01\n"
        "DASA line search ........................ 0.000000e+00\n"
        "Check error ............................. 0.000000e+00\n"
        "Proximal update ......................... 0.000000e+00\n"
        "Invert permutation ...................... 0.000000e+00\n"
        "Row modifications of Cholesky factor .... 0.000000e+00\n"
        "Column modifications of Cholesky factor . 0.000000e+00\n"
        "Cholesky factorization .................. 0.000000e+00\n"
        "Partial Cholesky factorization .......... 0.000000e+00\n"
        "Back solves ............................. 0.000000e+00\n"
        "Forward solves .......................... 2.500000e-01\n"
        "\n";
    EXPECT_EQ(captured([&] { holvik_print_stat(hv); }), want);

    /* one block: the single solve line */
    S->blks = 1;
    // maxdepth is still 1 and solves[1] still 8, yet one line with solves[0] = 9 is expected: the
    // number of blocks decides the form, not the depth.
    std::string one = captured([&] { holvik_print_stat(hv); });
    EXPECT_NE(one.find("    No. of solves:   9\n\n-------- Time"), std::string::npos);
    EXPECT_EQ(one.find("depth ["), std::string::npos);
    /* no build yet: no solve counts, no update sizes */
    S->blks = -1;
    // Only the update sizes are cleared at this point. solves still points at real counts, so
    // their absence from the text must come from blks = -1, while the sizes vanish because of the
    // null pointer, although size_updowns is still 10.
    S->updowns = nullptr;
    std::string none = captured([&] { holvik_print_stat(hv); });
    EXPECT_EQ(none.find("No. of solves"), std::string::npos);
    EXPECT_EQ(none.find("updowns"), std::string::npos);
    S->solves = nullptr;
    /* no statistics record: nothing */
    HVstat *keep = hv->Stat;
    // The record is set aside in keep and put back after the check, so that holvik_terminate gets
    // the same hv it would after a normal run.
    hv->Stat = nullptr;
    EXPECT_EQ(captured([&] { holvik_print_stat(hv); }), "");
    hv->Stat = keep;
    holvik_terminate(&hv);
}

/* PrintStatus, PrintStat and PrintParm at the ends of a run. */
TEST(HolvikPrint, RunPrintsWhatTheParametersAsk)
{
    Problem P = random_problem(3, 4, 0.5, 5);
    std::vector<double> dc;
    HVdata *hv = record_over(P, COMPRESSED, dc);
    // Without rows the projection is just y clamped to its bounds. The run then succeeds with an
    // error of exactly zero, which makes the status text predictable. The matrix pointers are
    // cleared to match.
    hv->nrow = 0;
    hv->Ap = hv->Ai = nullptr;
    hv->Ax = nullptr;
    hv->Parm->PrintStatus = TRUE;
    hv->Parm->PrintParm = TRUE;
    // The run's result is checked inside the lambda because captured hands back only the printed
    // text.
    std::string out = captured([&] { EXPECT_EQ(holvik(hv), 0); });
    // Position 0 means that the parameter listing opens the output, with nothing printed before
    // it.
    EXPECT_EQ(out.find("\nHOLVIK parameter settings"), 0u);
    EXPECT_NE(out.find(HEAD_STATUS + "HOLVIK success: Error 0.000000e+00 satisfies "
                                     "error tolerance 1.000000e-10\n\n"),
              std::string::npos);
    // Same record, second run: with these switches off the run must print nothing at all, which
    // also covers the statistics, never asked for in this test.
    hv->Parm->PrintStatus = FALSE;
    hv->Parm->PrintParm = FALSE;
    EXPECT_EQ(captured([&] { holvik(hv); }), "");
    holvik_terminate(&hv);
}
