/* ========================================================================== */
/* tevra_print.cpp: status message, statistics and parameter listings of the  */
/* active-set solver, and the hand-over to the other solvers' printers.       */
/* ========================================================================== */

#include <cstddef>
#include <cstdio>

#include "tevra.h"

namespace {

/* Print the header of one of the solver's listings. */
void print_header(const char *what)
{
    // The three listings of this solver (status, statistics, parameters) share this one format. It
    // begins with a newline to set it off from earlier output, and ends right after the colon
    // line, so a caller that wants a blank line below has to print it.
    std::printf("\nTEVRA %s (Version %d.%d, %s):\n", what, TEVRA_VERSION_MAJOR,
                TEVRA_VERSION_MINOR, TEVRA_DATE);
}

/* Message of an own status s (0 to 30); nothing for a code without one. */
void print_own_status(const TEVRAdata *Data, int s)
{
    // Limits and tolerances are read from the live parameter structure when the message is
    // printed, not from a copy kept by the run. If a parameter is changed between the run and this
    // call, the message shows the new value.
    const TEVRAparm *Parm = Data->Parms->tevra;
    const TEVRAstat *Stat = Data->Stats->tevra;
    switch (s) {
    case 0:
        // The tolerance shown depends on the problem class: with LP equal to TRUE it is
        // LPgrad_tol, otherwise grad_tol. Both classes report the same err member.
        std::printf("TEVRA success: Error %e satisfies error tolerance %e.\n",
                    Stat->err,
                    (Data->LP == TRUE) ? Parm->LPgrad_tol : Parm->grad_tol);
        break;
    case 1:
        std::printf("Error decay in TEVRA stagnates for %i iterations\n"
                    "in the gradient projection step. Convergence may have\n"
                    "been achieved to within rounding errors.\n",
                    Parm->maxstagnate);
        break;
    case 2:
        // puts adds the closing newline itself, so the literals passed to it end without one,
        // while the printf messages carry their own. Switching a message from one call to the
        // other means adjusting its end.
        std::puts("Input polyhedron for TEVRA is infeasible");
        break;
    case 3:
        // The pair and index are those that record_bad stored in the presolve analysis, counted
        // from 0 in the caller's column numbering. With lo = 2 and hi = 1 in column 3 the width is
        // -1, the test w >= 0 fails, and the line reads lo [3] = 2.000000e+00 > hi [3] =
        // 1.000000e+00.
        std::printf("In TEVRA, the variables bounds are invalid since\n"
                    "    lo %s%ld%s = %e > hi %s%ld%s = %e.\n",
                    "[", (long)Stat->ibad, "]", Stat->lobad, "[",
                    (long)Stat->ibad, "]", Stat->hibad);
        break;
    case 4:
        // Here ibad is a row, and lobad and hibad are its two sides bl and bu. The analysis stops
        // at the first offending row, so later rows may be invalid too.
        std::printf("In TEVRA, the linear equation bounds are invalid since\n"
                    "    lo %s%ld%s = %e > hi %s%ld%s = %e.\n",
                    "[", (long)Stat->ibad, "]", Stat->lobad, "[",
                    (long)Stat->ibad, "]", Stat->hibad);
        break;
    case 5:
        // Only the row is printed: for a matrix entry the analysis stores 0.0 for both lobad and
        // hibad, so they carry no information. A single row given as the dense vector a is
        // reported as row 0.
        std::printf("In TEVRA, a matrix element in row %ld or right side was "
                    "infinite\n", (long)Stat->ibad);
        break;
    case 6:
        std::printf("Number of iterations in the TEVRA gradient projection "
                    "routine exceeds the parameter gpmaxit = %ld\n",
                    (long)Parm->gpmaxit);
        break;
    case 7:
        std::printf("Number of iterations in the TEVRA active gradient "
                    "projection routine exceeds the parameter agpmaxit = %ld\n",
                    (long)Parm->agpmaxit);
        break;
    case 8:
        std::printf("After %i attempts (Parm.maxsteps), the TEVRA gradient\n"
                    "projection routine, was unable to find an acceptable\n"
                    "step in the line search\n", Parm->maxsteps);
        break;
    case 9:
        std::printf("After %i attempts (Parm.maxsteps), the TEVRA active\n"
                    "set gradient projection routine, was unable to find\n"
                    "an acceptable step in the line search.\n",
                    Parm->maxsteps);
        break;
    case 10:
        // The presolve returns this status when kvr_malloc reports a failure, for the column list
        // or for the compressed copy of a dense row.
        std::puts("TEVRA ran out of memory.");
        break;
    case 11:
        std::puts("In TEVRA, a search direction in the gradient projection "
                  "was not a descent direction");
        break;
    case 12:
        std::puts("In TEVRA, a search direction in active set gradient "
                  "projection routine was not a descent direction");
        break;
    case 13:
        std::puts("User specifies no CHOLMOD in TEVRA, while the code "
                  "currently requires CHOLMOD\n"
                  "except in the following cases:\n"
                  "    1. The problem is an LP\n"
                  "    2. The parameter tevraparm->GradProjOnly is TRUE");
        break;
    case 14:
        std::puts("Objective value in TEVRA is infinite or nan at either the\n"
                  "starting point or its projection on the polyhedron.");
        break;
    case 15:
        std::puts("The line search in TEVRA could not locate a finite "
                  "objective value\nafter Parm->ninf_tries attempts.");
        std::printf("-- currently Parm->ninf_tries = %i\n", Parm->ninf_tries);
        break;
    case 16:
        // The knapsack build reads lambda[0] as its starting multiplier whenever use_lambda is
        // set, so the flag demands an array.
        std::puts("The parameter use_lambda was TRUE, however, the\n"
                  "lambda input argument of TEVRA is NULL.");
        break;
    case 17:
        std::puts("The sparse matrix input to TEVRA requires three arrays\n"
                  "Ap, Ai, and Ax. At least one of these is missing.");
        break;
    case 18:
        std::puts("In TEVRA, either the linear constraint matrix or the\n"
                  "Hessian of a quadratic was provided using one of the\n"
                  "three possible input formats: sparse matrix, triples,\n"
                  "or dense matrix. An error was detected in the input\n"
                  "matrix which was described above in more detail.");
        break;
    case 19:
        std::puts("TEVRA needs both a function value and its gradient,\n"
                  "but only one of these was provided.");
        break;
    case 20:
        // This concerns both side vectors being absent. When just one is missing, the presolve
        // analysis takes temp_userBl or temp_userBu in its place.
        std::puts("The polyhedral matrix in TEVRA was given, but the\n"
                  "right and left side vectors are both missing.");
        break;
    case 21:
        std::puts("The right or left side vectors describing the\n"
                  "polyhedral constraint in TEVRA were given, but the\n"
                  "matrix is missing.");
        break;
    case 22:
        std::puts("The objective function in TEVRA is missing");
        break;
    case 23:
        std::puts("The user chose more than one of the problem classes in\n"
                  "the tevraparm structure to be TRUE. If the user does not\n"
                  "employ the autodetect feature and chooses the problem\n"
                  "class, then only one of the problem classes can be set\n"
                  "to TRUE.");
        break;
    case 24:
        // The two forms exclude each other because the presolve has no single precedence between
        // them: the analysis takes its entries from Ap, Ai and Ax if Ap is present, while the
        // knapsack build takes its coefficients from a if that is present.
        std::puts("In TEVRA, both the sparse matrix Ap, Ai, Ax, and the\n"
                  "dense vector tevradata->a exist. If the matrix has just\n"
                  "one row, it can be input using the dense vector\n"
                  "tevradata->a. Otherwise, it should be input using the\n"
                  "sparse matrix.");
        break;
    case 25:
        std::puts("The problem provided to TEVRA was specified as a QP\n"
                  "with constraints, however, the user did not provide\n"
                  "the Hessian, either as a sparse matrix or as a\n"
                  "routine tevradata->hprod for evaluating the product\n"
                  "between the Hessian and a vector.");
        break;
    case 26:
        std::puts("The problem provided to TEVRA was an uncontrained QP,\n"
                  "however, the user did not provide the Hessian,\n"
                  "either as a sparse matrix or as a routine\n"
                  "tevradata->cg_hprod for evaluating the product\n"
                  "between the Hessian and a vector.");
        break;
    case 27:
        std::puts("The input data structure provided to TEVRA does not\n"
                  "contain a value for tevradata->ncol (the problem\n"
                  "dimension). A value for tevradata->ncol must be given.");
        break;
    case 28:
        std::printf("The number of times that the gradient projection routine"
                    "\nin TEVRA generated an ascent direction reached the "
                    "limit\nParm.max_bad_dir = %ld. This may mean that "
                    "convergence\nwas achieved to within rounding errors.\n",
                    (long)Parm->max_bad_dir);
        break;
    // The braces give HParm a scope of its own. Without them the later labels would jump past an
    // initialized declaration, which C++ rejects. This is the one message whose numbers come from
    // the projection solver's parameters, so that record must exist too.
    case 29: {
        const HVparm *HParm = Data->Parms->holvik;
        std::printf(
            "In TEVRA, the LDL factorization failed in CHOLMOD\n"
            "due to a small diagonal element. The factorization\n"
            "was repeated %i times (holvikparm->nfact_tries), each\n"
            "time multiplying the diagonal shift parameter by %e\n"
            "(holvikparm->Asigma_grow), however, the factorization\n"
            "failed in each attempt. If adjustments to nfact_tries\n"
            "and Asigma_grow do not help, the user could set\n"
            "holvikparm->cholmod to FALSE, and then set the parameter\n"
            "tevra->GradProjOnly to TRUE. In this case, the projection\n"
            "is computed by iterative methods, not by factorization\n"
            "based methods. Note that the gradient projection\n"
            "algorithm is at best linearly convergent.\n",
            HParm->nfact_tries, HParm->Asigma_grow);
        break;
    }
    case 30:
        std::puts("In TEVRA, there was an integer overflow in CHOLMOD.\n"
                  "To compile with longer integers, make adjustments\n"
                  "to Kelvaro/Kelvaroconfig/kvr");
        break;
    // An unlisted code is silently accepted here; tevra_print_status has already printed the
    // header by then.
    default:
        break;
    }
}

/* One line of the parameter listing: the label, one blank, dots up to
 * column 39 and ": ". */
void print_label(const char *label)
{
    // printf returns the number of characters written, which serves as the current column. The
    // label LP with its blank gives 3, so 36 dots follow; the 35-character print level label gives
    // 36, so 3 dots follow. A label of 39 characters or more gets no dots and pushes its colon to
    // the right.
    int col = std::printf("%s ", label);
    for (; col < 39; col++) std::putchar('.');
    std::printf(": ");
}

// The kind selects both the pointer type used to read a member and the format used to print it.
// Since offsetof discards the member's type, the compiler cannot notice a tag that disagrees with
// the declaration.
enum ParmKind { FLAG, INT, LONG, REAL };

// An entry holds an offset instead of a pointer, so one constant table serves whichever parameter
// structure the handle refers to at the time of the call.
struct ParmLine {
    const char *label;
    ParmKind kind;
    size_t offset;
};

// The member name yields both the label, through the # operator, and the offset, so the two cannot
// drift apart when a member is renamed. An entry with a different label has to be written out in
// full, as the one for PrintLevel is.
#define TV_FLAG(m) {#m, FLAG, offsetof(TEVRAparm, m)}
#define TV_INT(m) {#m, INT, offsetof(TEVRAparm, m)}
#define TV_LONG(m) {#m, LONG, offsetof(TEVRAparm, m)}
#define TV_REAL(m) {#m, REAL, offsetof(TEVRAparm, m)}

/* The listed members of TEVRAparm in declared order. */
const ParmLine parm_lines[] = {
    TV_FLAG(UNC), TV_FLAG(BNC), TV_FLAG(LP), TV_FLAG(QP), TV_FLAG(NL),
    TV_FLAG(LBTSACK), TV_FLAG(PROJ),
    TV_REAL(grad_tol), TV_REAL(LPgrad_tol),
    TV_FLAG(PrintStatus), TV_FLAG(PrintStat), TV_FLAG(PrintParm),
    {"Print level (0 = none, 3 = maximum)", INT, offsetof(TEVRAparm, PrintLevel)},
    TV_FLAG(ScaleRows), TV_FLAG(scale_error_by_gmax), TV_REAL(QPshift),
    TV_FLAG(GradProjOnly), TV_FLAG(use_activeGP), TV_FLAG(use_lombret),
    TV_FLAG(use_hessian), TV_FLAG(use_restoration), TV_FLAG(use_QR),
    TV_REAL(QRcutoff), TV_FLAG(loExists), TV_FLAG(hiExists),
    TV_REAL(epsilon), TV_REAL(cerr_decay1), TV_REAL(cerr_decay2),
    TV_REAL(EpsilonGrow), TV_REAL(EpsilonDecay),
    TV_FLAG(use_lambda), TV_FLAG(use_penalty), TV_REAL(penalty),
    TV_FLAG(debug), TV_REAL(debugtol), TV_FLAG(CheckMatrix),
    TV_REAL(switchfactor), TV_REAL(switchdecay), TV_REAL(switchlower),
    TV_INT(terminate_agp), TV_LONG(testit), TV_REAL(GPtol),
    TV_LONG(gpmaxit), TV_LONG(agpmaxit), TV_INT(maxstagnate),
    TV_INT(nbad_flip_start_guess), TV_REAL(restart_fac),
    TV_INT(L), TV_INT(M), TV_INT(P),
    TV_REAL(gamma1), TV_REAL(gamma2), TV_REAL(gamma3),
    TV_REAL(lambda0), TV_REAL(lambda0Factor), TV_REAL(bbk),
    TV_REAL(bbexpand), TV_REAL(bbSwitchFactor),
    TV_INT(MaximumCycle), TV_INT(NominalCycle),
    TV_FLAG(approxstep), TV_REAL(ArmijoSwitchFactor), TV_FLAG(PertRule),
    TV_REAL(pert_eps), TV_REAL(Armijo_delta), TV_INT(maxsteps),
    TV_REAL(stepdecay), TV_REAL(safe0), TV_REAL(safe1),
    TV_REAL(infdecay), TV_REAL(infdecay_rate), TV_INT(ninf_tries),
};

#undef TV_FLAG
#undef TV_INT
#undef TV_LONG
#undef TV_REAL

} // namespace

/* Print the message of the status in the active-set solver's statistics.
 * Statuses of the projection solver (100-199), the minimizer (200-299) and
 * the knapsack solver (300-399) go to that solver's printer, after the
 * status has been stored in its statistics; the others print the header and
 * the message of the table (a code without a message prints the header
 * only).  A newline follows in every case. */
void tevra_print_status(TEVRAdata *Data)
{
    int s = Data->Stats->tevra->status;
    // The hundreds digit tells which solver's code it is. Status 112, for instance, is stored in
    // the projection solver's statistics first, because its printer is handed only hvdata and no
    // status. The statistics records must therefore be present before this call.
    if (s >= 100 && s <= 199) {
        Data->Stats->holvik->status = s;
        holvik_print_status(Data->hvdata);
    } else if (s >= 200 && s <= 299) {
        cg_print_status(Data->cgdata);
    } else if (s >= 300 && s <= 399) {
        Data->Stats->lombret->status = s;
        lombret_print_status(Data->lbtdata);
    } else {
        print_header("run status");
        std::printf("\n");
        print_own_status(Data, s);
    }
    std::printf("\n");
    // Flushing passes the buffered text on at once, so the message is not lost if the program
    // aborts soon afterwards.
    std::fflush(stdout);
}

/* Print the active-set solver's statistics; nothing when the statistics
 * bundle holds no record of them. */
void tevra_print_stat(TEVRAdata *Data)
{
    const TEVRAstat *Stat = Data->Stats->tevra;
    // The test comes before the header, so an absent record leaves no heading without figures.
    // Data and Data->Stats themselves are dereferenced above and must be valid.
    if (Stat == nullptr) return;
    print_header("run statistics");
    // This is the same err that the success message compares with its tolerance, here with 15
    // decimals instead of 6. For a projection onto a convex set the quantity is zero exactly at a
    // stationary point.
    std::printf("%-38s: %-25.15e\n", "|| P (x - g) - x ||", Stat->err);
    std::printf("%-38s: %-25.15e\n", "Final f in TEVRA", Stat->f);
    std::printf("\n");
    // Array order is print order, so a new counter needs just one more entry. The longest label,
    // the first, has exactly 38 characters and fills the field of the format below; a longer one
    // would move its colon out of line.
    const struct {
        const char *label;
        int value;
    } counts[] = {
        {"Iterations of gradient projection (GP)", Stat->gpit},
        {"Iterations of active set GP", Stat->agpit},
        {"Function evaluation in main code", Stat->mcnf},
        {"Function evaluations in GP", Stat->gpnf},
        {"Function evaluations in active set GP", Stat->agpnf},
        {"Gradient evaluations in main code", Stat->mcng},
        {"Gradient evaluations in GP", Stat->gpng},
        {"Gradient evaluations in active set GP", Stat->agpng},
        {"Number of bad (ascending) directions", Stat->nbad_dir},
    };
    for (const auto &c : counts)
        std::printf("%-38s: %-10ld\n", c.label, (long)c.value);
    std::printf("\n");
}

/* Print the statistics of every solver that ran in the last call of tevra,
 * in the order active-set, projection, knapsack, minimizer.  Nothing for an
 * absent handle. */
void tevra_print_stats(TEVRAdata *Data)
{
    if (Data == nullptr) return;
    // Only the handle is checked for null; the statistics bundle must exist, since its flags are
    // read next. Each flag guards its own call, so the handle of a solver that did not run is not
    // passed on.
    const TEVRAstats *Stats = Data->Stats;
    if (Stats->use_tevra == TRUE) tevra_print_stat(Data);
    if (Stats->use_holvik == TRUE) holvik_print_stat(Data->hvdata);
    if (Stats->use_lombret == TRUE) lombret_print_stat(Data->lbtdata);
    if (Stats->use_cg == TRUE) cg_print_stat(Data->cgdata);
}

/* Print the active-set solver's parameter listing. */
void tevra_print_parm(TEVRAdata *Data)
{
    const TEVRAparm *Parm = Data->Parms->tevra;
    // The offsets count bytes, so they must be added to a char pointer; added to Parm itself they
    // would step by whole structures.
    const char *base = (const char *)Parm;
    print_header("parameter settings");
    std::printf("(see tevra_default for definitions)\n\n");
    for (const ParmLine &p : parm_lines) {
        print_label(p.label);
        const char *at = base + p.offset;
        // There is no default case: a kind added to ParmKind without a case here would print its
        // label with neither a value nor a line end, and the next label would follow on the same
        // line.
        switch (p.kind) {
        case FLAG:
            kvr_print_TF(*(const int *)at);
            break;
        case INT:
            std::printf("%i\n", *(const int *)at);
            break;
        case LONG:
            std::printf("%ld\n", (long)*(const int *)at);
            break;
        case REAL:
            // Seven significant digits are shown, so 1e-10 appears as 1.000000e-10, and two
            // settings that differ only beyond those digits look alike.
            std::printf("%e\n", *(const double *)at);
            break;
        }
    }
}

/* Print the parameter listings of all four solvers: active-set, minimizer,
 * knapsack, projection.  Nothing for an absent handle. */
void tevra_print_parms(TEVRAdata *Data)
{
    if (Data == nullptr) return;
    // Unlike the statistics, these listings do not depend on the use flags, so the settings can be
    // listed before any solver has run.
    tevra_print_parm(Data);
    cg_print_parm(Data->cgdata);
    lombret_print_parm(Data->lbtdata);
    holvik_print_parm(Data->hvdata);
}
