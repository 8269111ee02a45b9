/* ========================================================================== */
/* holvik_print.cpp: status message, statistics and parameter listing of the  */
/* projection solver.                                                         */
/* ========================================================================== */

#include "holvik_internal.h"

#include <cstdio>

namespace {

/* Header line shared by the three printers. */
void hv_header(const char *what)
{
    // The text starts with a newline to set it off from earlier output and ends after the colon's
    // newline. The status and statistics printers then add a blank line of their own, while the
    // parameter listing puts its hint line directly below. With "run status" the line begins
    // "HOLVIK run status (Version".
    std::printf("\nHOLVIK %s (Version %d.%d, %s):\n", what,
                HOLVIK_MAJOR_VERSION, HOLVIK_MINOR_VERSION, HOLVIK_DATE);
}

/* "name ....: " with the dots up to the 24th character. */
void hv_label(const char *name)
{
    // printf returns the number of characters written, and that count, which includes the trailing
    // space, is where the dots start. "grad_tol " gives 9, so 15 dots follow and the colon lands
    // in the same column for each name. The longest name used here, ssordecay_ResidualNorm, gives
    // 23 and still gets one dot. A name of 24 or more characters would get no dots and push its
    // value to the right.
    int len = std::printf("%s ", name);
    for (; len < 24; len++) std::putchar('.');
    std::printf(": ");
}

// For floating-point parameters. The %e format keeps six decimals and an exponent, so a tolerance
// such as 1e-10 shows as 1.000000e-10, where a fixed-point format with six decimals would show
// zero.
void hv_parm_e(const char *name, double v)
{
    hv_label(name);
    std::printf("%e\n", v);
}

// For parameters that fit in an int and whose actual number matters, such as levels, counts and
// mode selectors. A wider integer would be narrowed by the argument type, which is why ssormaxits
// is printed without this helper.
void hv_parm_i(const char *name, int v)
{
    hv_label(name);
    std::printf("%i\n", v);
}

// For on/off parameters. Unlike the two helpers above, it writes no newline itself; the value and
// whatever ends the line are left to kvr_print_TF.
void hv_parm_TF(const char *name, int v)
{
    hv_label(name);
    kvr_print_TF(v);
}

} // namespace

/* holvik_print_status: the header and the message of Stat->status; a code
 * without a message prints the header and the newline only. */
void holvik_print_status(HVdata *hvdata)
{
    // Stat is dereferenced without a null test, so it must be set before this call, unlike in
    // holvik_print_stat, which returns quietly. Parm is read just for the failed factorization
    // message.
    const HVstat *Stat = hvdata->Stat;
    const HVparm *Parm = hvdata->Parm;
    hv_header("run status");
    std::printf("\n");
    switch (Stat->status) {
    case HOLVIK_OK:
        // Both numbers come from the statistics record, so the tolerance shown is the one stored
        // with the run's results and not the current Parm->grad_tol.
        std::printf("HOLVIK success: Error %e satisfies error tolerance %e\n",
                    Stat->errdual, Stat->grad_tol);
        break;
    case HOLVIK_STAGNATES:
        std::printf("In HOLVIK the dual error stagnates in the sense that\n"
                    "it did not strictly improve for %i iterations.\n",
                    Stat->maxstagnate);
        break;
    case HOLVIK_OUT_OF_MEMORY:
        std::printf("HOLVIK ran out of memory.\n");
        break;
    case HOLVIK_SSOR_NOT_ASCENT:
        std::printf("The SSOR method in HOLVIK did not generate an ascent "
                    "direction\n");
        break;
    case HOLVIK_SSOR_MAXITS:
        // The cast to long makes the argument match %ld whatever integer type the field has. The
        // same cast is used for the other counters printed with %ld.
        std::printf("The SSOR method in HOLVIK did not converge after %ld "
                    "iterations\n",
                    (long)Stat->ssormaxits);
        break;
    case HOLVIK_NO_PRIOR_DATA:
        std::printf("In HOLVIK, the parameter use_prior_data was TRUE, "
                    "however,\nthe priordata argument of hvdata was NULL\n");
        break;
    case HOLVIK_START_GUESS_PRIOR:
        std::printf("In HOLVIK, the start_guess parameter is 2 or 4 which\n"
                    "requires use of data from a prior run, but either\n"
                    "parameter use_prior_data is FALSE, or the priordata\n"
                    "argument of hvdata is NULL\n");
        break;
    case HOLVIK_BAD_SIDES:
        // The brackets are passed as strings around the index. With ibad = 3, lobad = 2 and hibad
        // = 1 the text reads "Bl [3] = 2.000000e+00 > Bu [3] = 1.000000e+00." The index is printed
        // exactly as stored, with no shift of its base.
        std::printf("In HOLVIK, the linear inequality bounds are invalid since "
                    "Bl %s%ld%s = %e > Bu %s%ld%s = %e.\n",
                    "[", (long)Stat->ibad, "]", Stat->lobad, "[",
                    (long)Stat->ibad, "]", Stat->hibad);
        break;
    case HOLVIK_BAD_BOUNDS:
        // Uses the same ibad, lobad and hibad fields as the Bl/Bu message. The status code alone
        // tells whether they describe a row bound or a variable bound, so the code and the three
        // fields have to be set together.
        std::printf("In HOLVIK, the bounds on the variables are invalid since "
                    "lo %s%ld%s = %e > hi %s%ld%s = %e.\n",
                    "[", (long)Stat->ibad, "]", Stat->lobad, "[",
                    (long)Stat->ibad, "]", Stat->hibad);
        break;
    case HOLVIK_START_GUESS1_LAMBDA:
        // Same cause as the start_guess 3 message below; the two differ in the parameter value
        // they quote, so a change of wording belongs in both.
        std::printf("In HOLVIK, the start_guess parameter is 1, which\n"
                    "implies that the hvdata input parameter lambda\n"
                    "is employed as a starting guess for the dual\n"
                    "multiplier, however, lambda is NULL\n");
        break;
    case HOLVIK_START_GUESS2_CHOLMOD:
        std::printf("In HOLVIK, it is currently required that CHOLMOD\n"
                    "was used when the start_guess parameter is 2\n");
        break;
    case HOLVIK_START_GUESS3_LAMBDA:
        std::printf("In HOLVIK, the start_guess parameter is 3, which\n"
                    "implies that the hvdata input parameter lambda\n"
                    "is employed as a starting guess for the dual\n"
                    "multiplier, however, lambda is NULL\n");
        break;
    case HOLVIK_SING_WITH_INEQ:
        std::printf("In HOLVIK, it was found that parameter nsing is\n"
                    "positive and there are one or more strict linear\n"
                    "inequalities. Currently, the code does not handle\n"
                    "this case. Convert the strict linear inequalities\n"
                    "to equalities by introducing slack variables with\n"
                    "bounds. Note that each slack variable increases\n"
                    "the value of nsing by one.\n");
        break;
    case HOLVIK_DUAL_UNBOUNDED:
        std::printf("In HOLVIK, the optimal objective is minus infinity\n"
                    "if the problem is feasible. If HOLVIK was invoked by\n"
                    "TEVRA, then the problem is an LP whose optimal objective\n"
                    "is minus infinity if the problem is feasible.\n");
        break;
    case HOLVIK_SING_START_GUESS:
        std::printf("In HOLVIK, currently need to have start_guess = 0\n"
                    "when the column singleton feature is utilized\n");
        break;
    case HOLVIK_FACTOR_FAILED:
        // The number of tries and the growth factor are read from Parm and not from Stat. They
        // describe the run correctly as long as the caller has not changed these parameters
        // between the run and this call.
        std::printf("In HOLVIK, the LDL factorization failed in CHOLMOD\n"
                    "due to a small diagonal element. HOLVIK repeated the\n"
                    "factorization %i times (Parm->nfact_tries), each time\n"
                    "multiplying the diagonal shift parameter by %e\n"
                    "(Parm->Asigma_grow), however, the factorization failed\n"
                    "in each attempt. Note that the projection can also\n"
                    "be computed by purely iterative methods by setting\n"
                    "Parm->cholmod to FALSE. The iterative methods, however,\n"
                    "are usually slower than the factorization based methods.\n",
                    Parm->nfact_tries, Parm->Asigma_grow);
        break;
    case HOLVIK_CHOLMOD_TOO_LARGE:
        std::printf("In HOLVIK, an integer overflow occurred in CHOLMOD.\n"
                    "Compile with longer integers.\n");
        break;
    case HOLVIK_CHOLMOD_OUT_OF_MEMORY:
        std::printf("In HOLVIK, ran out of memory during call to CHOLMOD.\n");
        break;
    case HOLVIK_CHOLMOD_ERROR:
        std::printf("In HOLVIK, an error occurred within CHOLMOD.\n");
        break;
    case HOLVIK_BAD_MATRIX:
        // This text gives no detail itself. It points to output that must already have been
        // printed when the matrix was checked, so it makes sense only after that output.
        std::printf("In HOLVIK, the linear constraint matrix was provided "
                    "using\none of the three possible input formats: sparse "
                    "matrix,\ntriples, or dense matrix. An error was detected "
                    "in the\ninput matrix which was described above in more "
                    "detail.\n");
        break;
    case HOLVIK_BAD_NCOL:
        std::printf("The input data for HOLVIK specifies a problem dimension "
                    "<= 0.\nThe problem dimension in hvdata->ncol must be "
                    "positive.\n");
        break;
    case HOLVIK_BAD_INPUT:
        // One code covers two causes, a missing array and a non-finite entry in y. Which one
        // applies has to be read from the earlier output that "described above" refers to.
        std::printf("In HOLVIK, an input array that the problem needs is "
                    "missing, or the point\ny to project holds a value that "
                    "is not a finite number, as described above.\n");
        break;
    // An unlisted code is not reported as unknown. A new status value therefore needs its own case
    // here, or the user sees just the header and blank lines.
    default:
        break;
    }
    std::printf("\n");
}

/* holvik_print_stat: counters, factor sizes, solve counts by depth and
 * timers of the last run; nothing without a statistics record. */
void holvik_print_stat(HVdata *hvdata)
{
    const HVstat *S = hvdata->Stat;
    if (S == nullptr) return;
    hv_header("run statistics");
    std::printf("\n");
    // The dots in this listing are typed by hand, not produced by hv_label, so a changed label
    // needs its dots adjusted to keep the values in one column.
    std::printf("No. blocks in multilevel partition of A . %i\n", S->blks);
    std::printf("Depth of multilevel partition tree ...... %i\n", S->maxdepth);
    std::printf("Phase 1 iterations ...................... %ld\n", (long)S->phase1_its);
    std::printf("Coordinate ascent iterations ............ %ld\n", (long)S->coor_ascent_its);
    std::printf("    variables freed in coordinate ascent  %ld\n", (long)S->coor_ascent_free);
    std::printf("    rows dropped in coordinate ascent ... %ld\n", (long)S->coor_ascent_drop);
    // The ssor0 counters appear here as gradient ascent and the ssor1 counters below as
    // preconditioned CG. The timer section uses the names SSOR0 and SSOR1 for the same two phases.
    std::printf("Gradient ascent iterations .............. %ld\n", (long)S->ssor0_its);
    std::printf("    variables freed in gradient ascent .. %ld\n", (long)S->ssor0_free);
    std::printf("    rows dropped in gradient ascent ..... %ld\n", (long)S->ssor0_drop);
    std::printf("Preconditioned CG iterations ............ %ld\n", (long)S->ssor1_its);
    std::printf("    variables freed in CG ............... %ld\n", (long)S->ssor1_free);
    std::printf("    rows dropped in CG .................. %ld\n", (long)S->ssor1_drop);
    std::printf("SpaRSA iterations ....................... %ld\n", (long)S->sparsa_its);
    std::printf("    change in column activity ........... %ld\n", (long)S->sparsa_col);
    std::printf("    change in row activity .............. %ld\n", (long)S->sparsa_row);
    std::printf("    failures of Armijo step ............. %ld\n", (long)S->sparsa_step_fail);
    std::printf("Proximal updates ........................ %i\n", S->nprox);
    std::printf("Cholesky factorizations ................. %i\n", S->nchols);
    /* density of the final factor relative to a dense lower triangle */
    double n = (double)S->nrow, tri = n * n + n;
    // A full lower triangle with diagonal has n(n+1)/2 = tri/2 entries, so the filled share is
    // 2*lnnz/tri. For n = 4, tri is 20: a diagonal factor with lnnz = 4 gives 60% sparse, and a
    // full one with lnnz = 10 gives 0%. Working in double keeps n*n from overflowing an integer
    // type for large nrow. With no rows tri is 0, and the test avoids the division and reports
    // 100.
    double sparse = tri != 0 ? 100 * (1 - 2 * (double)S->lnnz / tri) : 100;
    std::printf("    nonzeros in final factor ............ %ld", (long)S->lnnz);
    std::printf(" %4.1f%% sparse\n", sparse);
    std::printf("    rows dropped from L ................. %ld\n", (long)S->rowdn);
    std::printf("    rows added to L ..................... %ld\n", (long)S->rowup);
    std::printf("    rank 1 downdates to L ............... %ld\n", (long)S->coldn);
    std::printf("    rank 1 updates to L ................. %ld\n", (long)S->colup);
    std::printf("    number of times a downdate failed ... %ld\n", (long)S->ndownfails);
    // The size breakdown is optional and is left out when the array was not allocated.
    if (S->updowns != nullptr) {
        std::printf("    Size breakdown of the updates ([size]: number of this "
                    "size):\n");
        // Slots 1 to size_updowns - 1 each count updates of exactly that size, and empty slots are
        // skipped. Slot 0 is not visited by this loop.
        for (KVRint k = 1; k < S->size_updowns; k++)
            if (S->updowns[k] > 0)
                std::printf("        updowns [%3d]: %d\n", (int)k, (int)S->updowns[k]);
        // The last slot collects all larger sizes, so the array needs size_updowns + 1 entries.
        // With size_updowns = 4, sizes 1, 2 and 3 get their own lines and the rest appear under
        // [>=  4]. The sign test comes first so that a negative size never becomes an index.
        if (S->size_updowns >= 0 && S->updowns[S->size_updowns] > 0)
            std::printf("        updowns [>=%3d]: %d\n", (int)S->size_updowns,
                        (int)S->updowns[S->size_updowns]);
    }
    // A block count of -1 suppresses the solve counts, although the first line of the listing
    // still prints it.
    if (S->blks != -1 && S->solves != nullptr) {
        if (S->blks == 1) {
            // With a single block there is no tree to break down, so the one count in solves[0] is
            // the total.
            std::printf("    No. of solves:   %i\n", (int)S->solves[0]);
        } else {
            std::printf("    No. of solves by depth in the multilevel partition "
                        "tree:\n");
            std::printf("        (deeper <=> further from root of tree <=> fewer "
                        "flops)\n");
            // Depth 0 is the root and maxdepth is included, so solves must hold maxdepth + 1
            // entries. A depth with no solves is still printed, unlike the empty sizes above.
            for (int d = 0; d <= S->maxdepth; d++)
                std::printf("        depth [%2d]: %d\n", d, (int)S->solves[d]);
        }
    }
    std::printf("\n-------- Time spent in routines ---------\n");
    std::printf("Multilevel partition and reorder A ...... %e\n", S->partition);
    // As the label says, this time already contains the partition time on the line before, so
    // adding up the column would count that part twice.
    std::printf("Initialization (includes partition) ..... %e\n", S->initialize);
    std::printf("Phase 1 ................................. %e\n", S->phase1);
    std::printf("Coordinate ascent ....................... %e\n", S->coor_ascent);
    std::printf("SSOR0 ................................... %e\n", S->ssor0);
    std::printf("SSOR1 ................................... %e\n", S->ssor1);
    std::printf("SpaRSA .................................. %e\n", S->sparsa);
    std::printf("DASA .................................... %e\n", S->dasa);
    std::printf("DASA line search ........................ %e\n", S->dasa_line);
    std::printf("Check error ............................. %e\n", S->checkerr);
    std::printf("Proximal update ......................... %e\n", S->prox_update);
    std::printf("Invert permutation ...................... %e\n", S->invert);
    std::printf("Row modifications of Cholesky factor .... %e\n", S->modrow);
    std::printf("Column modifications of Cholesky factor . %e\n", S->modcol);
    std::printf("Cholesky factorization .................. %e\n", S->chol);
    std::printf("Partial Cholesky factorization .......... %e\n", S->cholinc);
    std::printf("Back solves ............................. %e\n", S->dltsolve);
    std::printf("Forward solves .......................... %e\n", S->lsolve);
    std::printf("\n");
}

/* holvik_print_parm: one line per parameter, in the declared order of
 * HVparm except that PrintLevel follows grad_tol. */
void holvik_print_parm(HVdata *hvdata)
{
    // Each name below is a string typed separately from the field it describes. Adding or renaming
    // a parameter means editing both, and choosing the helper that fits the field's type.
    const HVparm *P = hvdata->Parm;
    hv_header("parameter settings");
    std::printf("(see holvik_default for definitions)\n");
    hv_parm_e("grad_tol", P->grad_tol);
    hv_parm_i("PrintLevel", P->PrintLevel);
    hv_parm_TF("PrintStatus", P->PrintStatus);
    hv_parm_TF("PrintStat", P->PrintStat);
    hv_parm_TF("PrintParm", P->PrintParm);
    hv_parm_TF("return_data", P->return_data);
    hv_parm_TF("use_prior_data", P->use_prior_data);
    hv_parm_TF("rebuild_prob", P->rebuild_prob);
    hv_parm_TF("check_if_y_feas", P->check_if_y_feas);
    hv_parm_TF("loExists", P->loExists);
    hv_parm_TF("hiExists", P->hiExists);
    hv_parm_TF("getfactor", P->getfactor);
    // Printed as a number and not as TRUE or FALSE, so values other than 0 and 1 stay visible.
    // CheckMatrix is handled the same way.
    hv_parm_i("debug", P->debug);
    hv_parm_e("checktol", P->checktol);
    hv_parm_i("CheckMatrix", P->CheckMatrix);
    hv_parm_i("start_guess", P->start_guess);
    hv_parm_TF("permute", P->permute);
    hv_parm_e("phase1", P->phase1);
    hv_parm_TF("cholmod", P->cholmod);
    hv_parm_TF("multilevel", P->multilevel);
    hv_parm_i("stop_condition", P->stop_condition);
    hv_parm_e("sigma", P->sigma);
    hv_parm_e("proxsigma", P->proxsigma);
    hv_parm_e("Asigma", P->Asigma);
    hv_parm_e("SSORsigma", P->SSORsigma);
    hv_parm_TF("ScaleSigma", P->ScaleSigma);
    hv_parm_i("nfact_tries", P->nfact_tries);
    hv_parm_e("Asigma_grow", P->Asigma_grow);
    hv_parm_TF("use_prox", P->use_prox);
    // This is the parameter; the statistics listing prints a different field of the same name in
    // HVstat, the number of proximal updates made.
    hv_parm_i("nprox", P->nprox);
    hv_parm_e("proxupdate", P->proxupdate);
    hv_parm_e("proxdecay", P->proxdecay);
    hv_parm_e("armijo_grow", P->armijo_grow);
    hv_parm_i("narmijo", P->narmijo);
    hv_parm_i("mem", P->mem);
    hv_parm_i("nsparsa", P->nsparsa);
    hv_parm_e("gamma", P->gamma);
    hv_parm_e("tau", P->tau);
    hv_parm_e("beta", P->beta);
    hv_parm_e("grad_decay", P->grad_decay);
    hv_parm_e("gamma_decay", P->gamma_decay);
    hv_parm_TF("use_coor_ascent", P->use_coor_ascent);
    hv_parm_e("coorcost", P->coorcost);
    hv_parm_TF("use_ssor0", P->use_ssor0);
    hv_parm_TF("use_ssor1", P->use_ssor1);
    hv_parm_TF("use_sparsa", P->use_sparsa);
    hv_parm_TF("use_startup", P->use_startup);
    hv_parm_e("ssordecay_errdual", P->ssordecay_errdual);
    hv_parm_e("ssordecay_ResidualNorm", P->ssordecay_ResidualNorm);
    hv_parm_e("ssordecay_errls", P->ssordecay_errls);
    hv_parm_e("ssordecay_SSORsigma", P->ssordecay_SSORsigma);
    hv_parm_e("ssordecay_errprox1", P->ssordecay_errprox1);
    hv_parm_e("ssordecay_beta", P->ssordecay_beta);
    hv_parm_e("ssorcost", P->ssorcost);
    hv_parm_i("ssormem", P->ssormem);
    // The label is written directly and the value goes through long, because hv_parm_i takes an
    // int and could cut off a large iteration limit.
    hv_label("ssormaxits");
    std::printf("%ld\n", (long)P->ssormaxits);
    hv_parm_e("cutfactor", P->cutfactor);
    hv_parm_e("eq_tol", P->eq_tol);
    hv_parm_e("tolssor", P->tolssor);
    hv_parm_e("tolprox", P->tolprox);
    hv_parm_e("tolrefactor", P->tolrefactor);
    hv_parm_e("tol_ls", P->tol_ls);
    hv_parm_i("maxstagnate", P->maxstagnate);
    hv_parm_TF("LP", P->LP);
    hv_parm_e("LinFactor", P->LinFactor);
    hv_parm_e("LinGrad_tol", P->LinGrad_tol);
}
