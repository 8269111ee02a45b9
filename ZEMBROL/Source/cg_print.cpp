/* ========================================================================== */
/* cg_print.cpp: zembrol's status messages, statistics and parameter listing. */
/* ========================================================================== */
#include "zembrol.h"

#include <cfloat>
#include <cstdio>

namespace {

// Turns the records hung on a CGdata into text on standard output: a message chosen by
// Stat->status, the run counters, and one line per parameter. The three entry points only read the
// records, and each tolerates a null CGdata or a null record. The statistics printer hands over to
// the status printer when a run ended too early to have counters. These strings are the advice
// shared by several status messages; M2 ends at the equals sign, so a format using it must supply
// the tolerance right after it.
const char *const M1 = "Possible causes of this error message:";
const char *const M2 = "   - your tolerance may be too strict: grad_tol = ";
const char *const M3 = "   - your gradient routine has an error";

/* Label of a parameter line: the name, one blank and dots up to column 39,
 * then ": ". */
void cg_label(const char *name)
{
    // printf returns the number of characters written, so len already counts the name and its
    // blank. For "grad_tol" it starts at 9, and the loop adds 30 dots to reach column 39.
    int len = std::printf("%s ", name);
    // A name of 38 characters or more gets no dots, and its colon moves right of the common
    // column.
    for (; len < 39; len++) std::putchar('.');
    std::printf(": ");
}

// Prints a switch. No newline is written here, so ending the line is left to kvr_print_TF.
void cg_parm_TF(const char *name, int v)
{
    cg_label(name);
    kvr_print_TF(v);
}

void cg_parm_i(const char *name, int v)
{
    cg_label(name);
    std::printf("%i\n", v);
}

// The %e format keeps six decimals, so the listing is rounded: 1.00000001 shows as 1.000000e+00.
// It is meant for reading, not for restoring exact settings.
void cg_parm_e(const char *name, double v)
{
    cg_label(name);
    std::printf("%e\n", v);
}

} // namespace

/* Print the header and the message of Data->Stat->status. */
void cg_print_status(CGdata *Data)
{
    // The header comes before the null test, so a call without a record still prints it, with no
    // message below.
    std::printf("\nZEMBROL (Version %d.%d, %s):\n\n", ZEMBROL_MAJOR, ZEMBROL_MINOR,
                ZEMBROL_DATE);
    if (Data == NULL || Data->Stat == NULL) return;
    // Limits and tolerances quoted in the messages are read from Stat, not from Parm, so this
    // function works even when Data->Parm is null.
    const CGstat *S = Data->Stat;
    switch (S->status) {
    case ZEMBROL_OK:
        std::printf("Success: Error %e satisfies error tolerance %e.\n", S->err, S->tol);
        break;
    case ZEMBROL_ITERATIONS:
        // The cast makes the argument match %ld whatever integer type maxit has. The arguments
        // follow the format strictly: limit, M1, M2, then the tolerance that completes M2's line.
        std::printf("The number of iterations exceed specified limit of %ld.\n\n%s\n%s %e\n",
                    (long)S->maxit, M1, M2, S->tol);
        break;
    case ZEMBROL_SLOPE_NEGATIVE:
        // M1 and M3 enclose a cause that belongs to this status alone, so the cost function line
        // is written directly into the format.
        std::printf("The slope is always negative in line search.\n%s\n"
                    "   - your cost function has an error\n%s\n",
                    M1, M3);
        break;
    case ZEMBROL_MAXSTEPS:
        std::printf("Unable to find an acceptable step in the\nline search before "
                    "hitting the maxsteps limit %i\nin the parameter structure.\n"
                    "%s\n%s %e\n",
                    S->maxsteps, M1, M2, S->tol);
        break;
    case ZEMBROL_NOT_DESCENT:
        std::printf("The search direction was not a descent direction.\n");
        break;
    case ZEMBROL_PERT_EPS:
        std::printf("The line search fails due to excessive updating of the "
                    "parameter pert_eps.\n%s\n%s %e\n%s\n",
                    M1, M2, S->tol, M3);
        break;
    case ZEMBROL_LINE_FAILS:
        std::printf("The line search fails.\n%s\n%s %e\n%s\n"
                    "   - Parm->pert_eps may be too small.\n",
                    M1, M2, S->tol, M3);
        break;
    case ZEMBROL_DEBUG:
        // Sixteen decimals give 17 significant digits, enough to tell any two different doubles
        // apart. A very small rise in the function value therefore still shows as two different
        // numbers.
        std::printf("The debugger in ZEMBROL was turned on and the function value "
                    "did not improve.\nnew value: %25.16e old value: %25.16e\n",
                    S->newf, S->oldf);
        break;
    case ZEMBROL_NSLOW:
        std::printf("Parm->nslow iterations performed in ZEMBROL without strict "
                    "improvement in cost or gradient.\n");
        break;
    case ZEMBROL_OUT_OF_MEMORY:
        std::printf("ZEMBROL ran out of memory.\n");
        break;
    case ZEMBROL_UNBOUNDED_QP:
        std::printf("The quadratic objective has no lower bound over the feasible "
                    "region. If the\nHessian is approximately positive semidefinite, "
                    "you could try to regularize\nthe Hessian by adding a small "
                    "positive number to the diagonal. This adjustment\nis achieved "
                    "by setting the parameter QPshift to a small positive number.\n"
                    "If TEVRA was called, then adjust TEVRA's parameter QPshift.\n"
                    "If ZEMBROL was called, then adjust ZEMBROL's parameter QPshift.\n");
        break;
    case ZEMBROL_NAN_START:
        std::printf("The function value is nan at the starting point.\n");
        break;
    case ZEMBROL_NO_FINITE:
        std::printf("The line search could not locate a finite objective value\n"
                    "after Parm->cg_ninf_tries attempts.\n"
                    "-- currently Parm->cg_ninf_tries = %i\n",
                    S->cg_ninf_tries);
        break;
    case ZEMBROL_NO_HPROD:
        std::printf("The linear cost term for a quadratic was given to ZEMBROL\n"
                    "but not the rule hprod for multiplying a vector by the\n"
                    "Hessian of the objective.\n");
        break;
    case ZEMBROL_N_MISSING:
        std::printf("In ZEMBROL, the problem dimension was not provided in\n"
                    "cgdata->n\n");
        break;
    case ZEMBROL_BAD_HESSIAN:
        std::printf("In ZEMBROL, the Hessian of a quadratic was provided using\n"
                    "one of the three possible input formats: sparse matrix,\n"
                    "triples, or dense matrix.  An error was detected in the\n"
                    "input matrix which was described above in more detail.\n");
        break;
    case ZEMBROL_NO_OBJECTIVE:
        std::printf("ZEMBROL was given neither the routines value and grad of a\n"
                    "general objective (valgrad alone is not enough) nor the\n"
                    "Hessian of a quadratic objective.\n");
        break;
    case ZEMBROL_NO_METHOD:
        std::printf("In ZEMBROL, Parm->LBFGS must be 0, 1, 2 or 3, and L-BFGS\n"
                    "needs Parm->LBFGSmemory of at least 1.\n");
        break;
    default:
        // Reached only by a status without a case above. The note needs both a positive status and
        // NegDiag equal to 1; otherwise nothing follows the header.
        if (S->status > 0 && S->NegDiag == 1)
            std::printf("NOTE: A negative diagonal element was encountered in a QR "
                        "factorization.  The parameter eta2 may be too small.\n");
        break;
    }
}

/* Print the statistics of the last run; nothing without a statistics
 * record.  Runs that ended before any statistics were set print the status
 * message instead of the counters. */
void cg_print_stat(CGdata *Data)
{
    // Unlike cg_print_status, the test precedes the header, so a missing record leaves the output
    // untouched.
    if (Data == NULL || Data->Stat == NULL) return;
    const CGstat *S = Data->Stat;
    std::printf("\nZEMBROL (Version %d.%d, %s) run statistics:\n\n", ZEMBROL_MAJOR,
                ZEMBROL_MINOR, ZEMBROL_DATE);
    switch (S->status) {
    // Each of these codes also has a case in cg_print_status, which supplies the text promised
    // below. A new status for a run that stops before it has counters must be added in both
    // switches, or its counters will be printed as if they were valid.
    case ZEMBROL_OUT_OF_MEMORY:
    case ZEMBROL_NAN_START:
    case ZEMBROL_NO_HPROD:
    case ZEMBROL_N_MISSING:
    case ZEMBROL_BAD_HESSIAN:
    case ZEMBROL_NO_OBJECTIVE:
    case ZEMBROL_NO_METHOD:
        std::printf("There were no CG statistics due to the following error:\n");
        // This call prints its own version header too, so the output holds two headers. The return
        // keeps the counters from being printed.
        cg_print_status(Data);
        return;
    default:
        break;
    }
    // The comparison is false for +infinity and for NaN, so a value that was never set to a finite
    // number leaves its line out. Minus infinity passes and is printed.
    if (S->f <= DBL_MAX) std::printf("Final f in CG       : %22.15e\n", S->f);
    if (S->err <= DBL_MAX) std::printf("sup-norm of gradient: %22.15e\n", S->err);
    std::printf("Number of iterations: %-10ld\n", (long)S->iter);
    std::printf("Function evaluations: %-10ld\n", (long)S->nfunc);
    std::printf("Gradient evaluations: %-10ld\n", (long)S->ngrad);
    // Both subspace lines depend on IterSub alone; a run with no subspace iterations omits NumSub
    // as well.
    if (S->IterSub > 0) {
        std::printf("Subspace iterations : %-10d\n", S->IterSub);
        std::printf("Number of subspaces : %-10d\n", S->NumSub);
    }
    std::printf("\n");
}

/* Print the parameter listing, one line per parameter. */
void cg_print_parm(CGdata *Data)
{
    std::printf("\nZEMBROL parameter settings (Version %d.%d, %s):\n", ZEMBROL_MAJOR,
                ZEMBROL_MINOR, ZEMBROL_DATE);
    std::printf("(see cg_default for definitions)\n\n");
    // As in cg_print_status, the header is already out when a missing record ends the listing.
    if (Data == NULL || Data->Parm == NULL) return;
    const CGparm *P = Data->Parm;
    // The listing is written by hand, field by field, so a parameter added to CGparm appears only
    // when a line is added here with the helper that fits its type.
    cg_parm_TF("PrintStatus", P->PrintStatus);
    cg_parm_TF("PrintStat", P->PrintStat);
    cg_parm_TF("PrintParm", P->PrintParm);
    // The label carries an explanation, so its dots are typed out to end at column 39 like those
    // of cg_label. Changing the wording means recounting them.
    std::printf("Print level (0 = none, 3 = maximum) ...: %i\n", P->PrintLevel);
    cg_parm_i("FastLA", P->FastLA);
    cg_parm_e("QPshift", P->QPshift);
    cg_parm_e("grad_tol", P->grad_tol);
    cg_parm_e("StopFac", P->StopFac);
    cg_parm_TF("debug", P->debug);
    cg_parm_e("debugtol", P->debugtol);
    cg_parm_TF("CheckMatrix", P->CheckMatrix);
    // Zero means no step was given; cg_first_step then derives one from psi0, the cost and the
    // gradient norms.
    cg_parm_e("step", P->step);
    std::printf("LBFGS (0 = cg, 1 = lbfgs, 2 = either) .: %i\n", P->LBFGS);
    cg_parm_i("LBFGSmemory", P->LBFGSmemory);
    // cg_parm_i takes an int, which could cut off a large iteration limit, so the label and a long
    // value are printed separately.
    cg_label("maxit");
    std::printf("%ld\n", (long)P->maxit);
    // The value shown is the factor, not the iteration count: with a factor of 6 and n = 100, the
    // label describes 600 iterations.
    std::printf("restart cg in restart_fac*n iterations.: %e\n", P->restart_fac);
    std::printf("Qdecay (factor for averaging cost) ....: %e\n", P->Qdecay);
    cg_parm_i("nslow", P->nslow);
    cg_parm_TF("QuadStep", P->QuadStep);
    std::printf("QuadCutOff.............................: %e\n", P->QuadCutOff);
    cg_parm_e("QuadSafe", P->QuadSafe);
    cg_parm_e("psi_lo", P->psi_lo);
    cg_parm_e("psi_hi", P->psi_hi);
    cg_parm_e("psi1", P->psi1);
    cg_parm_e("qeps", P->qeps);
    cg_parm_e("qrule", P->qrule);
    cg_parm_i("qrestart", P->qrestart);
    cg_parm_TF("UseCubic", P->UseCubic);
    cg_parm_e("CubicCutOff", P->CubicCutOff);
    cg_parm_e("SmallCost", P->SmallCost);
    cg_parm_e("ExpandSafe", P->ExpandSafe);
    cg_parm_e("SecantAmp", P->SecantAmp);
    cg_parm_TF("approxstep", P->approxstep);
    cg_parm_e("ApproxSwitchFactor", P->ApproxSwitchFactor);
    cg_parm_e("CostConverge", P->CostConverge);
    // The run uses this value through delta2 = 2 cgdelta - 1, so 0.1 gives -0.8.
    cg_parm_e("cgdelta", P->cgdelta);
    cg_parm_e("cgsigma", P->cgsigma);
    cg_parm_i("maxsteps", P->maxsteps);
    cg_parm_e("stepdecay", P->stepdecay);
    cg_parm_e("cg_infdecay", P->cg_infdecay);
    cg_parm_e("cg_infdecay_rate", P->cg_infdecay_rate);
    cg_parm_i("cg_ninf_tries", P->cg_ninf_tries);
    cg_parm_e("rho", P->rho);
    cg_parm_e("RhoGrow", P->RhoGrow);
    cg_parm_e("BigDfactor", P->BigDfactor);
    cg_parm_TF("PertRule", P->PertRule);
    cg_parm_e("pert_eps", P->pert_eps);
    cg_parm_i("ncontract", P->ncontract);
    cg_parm_e("eps_grow", P->eps_grow);
    std::printf("neps (max # of times eps is updated) ..: %i\n", P->neps);
    // Scales the first step when step is 0 and x is not zero: psi0 = 0.01, a largest |x_i| of 2
    // and a gradient sup-norm of 4 give 0.005.
    cg_parm_e("psi0", P->psi0);
    cg_parm_e("psi2", P->psi2);
    cg_parm_e("BetaLower", P->BetaLower);
    cg_parm_e("theta", P->theta);
    std::printf("AdaptiveTheta ..........................: ");
    kvr_print_TF(P->AdaptiveTheta);
    cg_parm_i("SubCheck", P->SubCheck);
    cg_parm_i("SubSkip", P->SubSkip);
    cg_parm_e("eta0", P->eta0);
    cg_parm_e("eta1", P->eta1);
    cg_parm_e("eta2", P->eta2);
}
