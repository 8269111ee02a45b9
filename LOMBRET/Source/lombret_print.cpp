/* ========================================================================== */
/* lombret_print.cpp: status, statistics and parameter printers of lombret.   */
/* ========================================================================== */
#include <cstdio>

#include "lombret.h"

namespace {

// The three printers below put these version constants in their headers, so one edit here keeps
// the status, statistics and parameter reports in step. They sit in the unnamed namespace and are
// visible in this source file alone.
const int lbt_version_major = 4;
const int lbt_version_minor = 0;
const char *const lbt_version_date = "February 15, 2022";

/* A label padded to 20 characters followed by one of two texts as a line. */
void lbt_print_flag(const char *label, int flag, const char *yes, const char *no)
{
    // The label goes through "%s" so that it is never read as a format string. No newline is
    // written yet, because the chosen text must continue on the same line.
    std::printf("%s", label);
    // puts supplies the final newline, so the texts passed in must not end with one. A text may
    // hold newlines inside it, and the callers then indent the continuation lines with their own
    // spaces.
    std::puts(flag ? yes : no);
}

} // namespace

/* Print the header and the message of Data->Stat->status; nothing without a
 * Stat record.  305 and codes outside the table print the header alone. */
void lombret_print_status(const LBTdata *Data)
{
    // Data is tested first, so Stat is never read through a null pointer. Parm is not consulted at
    // all: PrintStatus has no effect here, and whoever calls this function decides whether the
    // report appears.
    if (!Data || !Data->Stat) return;
    const LBTstat *Stat = Data->Stat;
    std::printf("\nLOMBRET run status (Version %d.%d, %s):\n\n", lbt_version_major,
                lbt_version_minor, lbt_version_date);
    // The meaning of kerror, lobad, hibad and dbad depends on the status, so each case reads just
    // the fields that belong to its code. A new code needs its own case and a matching use of
    // these fields.
    switch (Stat->status) {
    case 0:
        std::puts("No errors detected by LOMBRET when solving the knapsack problem.");
        break;
    case 300: std::puts("Knapsack problem in LOMBRET is infeasible."); break;
    case 301:
        std::puts("Optimal value for the knapsack problem in LOMBRET is -infinity.");
        break;
    case 302: std::puts("LOMBRET ran out of memory."); break;
    // Here kerror carries the rejected dimension itself, not an index as in the cases for bounds,
    // d, c and a. The cast to long makes the argument fit %ld whatever integer type the field has.
    case 303:
        std::printf("In LOMBRET, the specified problem dimension is either missing "
                    "or nonpositive (%ld).\n",
                    (long)Stat->kerror);
        break;
    // One index serves both bounds. With kerror 2, lobad 5 and hibad 1 the line reads "lo [2] =
    // 5.000000e+00 > hi [2] = 1.000000e+00".
    case 304:
        std::printf("In LOMBRET, the problem bounds are invalid since lo %s%ld%s = %e "
                    "> hi %s%ld%s = %e.\n",
                    "[", (long)Stat->kerror, "]", Stat->lobad, "[", (long)Stat->kerror,
                    "]", Stat->hibad);
        break;
    case 306:
        // Status 306 covers two complaints, told apart by the sign of dbad. With kerror 4, a dbad
        // of -1 reports d [4] as negative, while a dbad of 0 reports that d [4] contradicts
        // d_is_pos.
        if (Stat->dbad < 0) {
            std::printf("In LOMBRET, the Hessian diagonal d is invalid (d %s%ld%s = %e "
                        "< 0).\n",
                        "[", (long)Stat->kerror, "]", Stat->dbad);
        } else {
            std::printf("In LOMBRET, the parameter Parm.d_is_pos is TRUE but d "
                        "%s%ld%s = 0\n",
                        "[", (long)Stat->kerror, "]");
        }
        break;
    // lobad is reused to carry the offending entry of c, although under status 304 it holds a
    // lower bound. Cases 311 and 312 borrow the field in the same way.
    case 310:
        std::printf("In LOMBRET, the linear cost c is invalid since c %s%ld%s = %e is "
                    "not a finite number.\n",
                    "[", (long)Stat->kerror, "]", Stat->lobad);
        break;
    case 311:
        std::printf("In LOMBRET, the constraint row a is invalid since a %s%ld%s = %e "
                    "is not a finite number.\n",
                    "[", (long)Stat->kerror, "]", Stat->lobad);
        break;
    // kerror is compared with the dimension n to decide what overflowed. With n 10 and kerror 3
    // the message names "x [3]"; a kerror of 10 or more names lambda instead.
    case 312:
        std::printf("In LOMBRET, the data overflowed: %s%s%ld%s = %e is not a finite "
                    "number.\n",
                    Stat->kerror < Data->n ? "x " : "lambda",
                    Stat->kerror < Data->n ? "[" : "", Stat->kerror < Data->n ? (long)Stat->kerror : 0L,
                    Stat->kerror < Data->n ? "]" : "", Stat->lobad);
        break;
    case 307:
        std::puts("The parameters d_is_one, d_is_pos, and d_is_zero are assigned "
                  "conflicting values.");
        std::puts("For example, both d_is_zero and d_is_one are TRUE, which is "
                  "impossible.");
        std::puts("If d_is_one and d_is_zero are both FALSE, then the d argument of "
                  "lombret cannot be NULL.");
        break;
    case 308:
        std::printf("In LOMBRET, the Parm structure of the input lbtdata\nis missing. "
                    "This should be created by lombret_setup.");
        break;
    case 309:
        std::printf("In LOMBRET, the Stat structure of the input lbtdata\nis missing. "
                    "This should be created by lombret_setup.");
        break;
    default: break;
    }
}

/* Print the statistics of the last run; nothing without a Stat record. */
void lombret_print_stat(const LBTdata *Data)
{
    // A missing Stat record leads to a silent return, unlike lombret_print_parm, which falls back
    // on defaults.
    if (!Data || !Data->Stat) return;
    const LBTstat *Stat = Data->Stat;
    std::printf("\nLOMBRET statistics (Version %d.%d, %s):\n\n", lbt_version_major,
                lbt_version_minor, lbt_version_date);
    // The labels are padded by hand so that the numbers line up in one column; a longer label
    // means adjusting the others.
    std::printf("Stat.nkf (number of known free variables):           %ld\n",
                (long)Stat->nkf);
    std::printf("Stat.nfree (free variables in initial heap):         %ld\n",
                (long)Stat->nfree);
    std::printf("Stat.nbound (bound variables in initial heap):       %ld\n",
                (long)Stat->nbound);
    std::printf("Stat.nbrks (break points to reach initial solution): %ld\n",
                (long)Stat->nbrks);
    std::printf("Stat.nrefine (break points during refinement):       %ld\n",
                (long)Stat->nrefine);
    std::printf("Stat.nvarfix (variable fixing iterations):           %ld\n",
                (long)Stat->nvarfix);
    std::printf("Stat.nnewton (number of Newton iterations):          %ld\n",
                (long)Stat->nnewton);
    std::printf("Stat.nsecant (number of secant iterations):          %ld\n",
                (long)Stat->nsecant);
    std::printf("\n");
}

/* Print the parameter listing of Data->Parm, or of the defaults when the
 * record or its Parm is missing.  The first eight flags print TRUE only for
 * the value 1, the later ones for any nonzero value. */
void lombret_print_parm(const LBTdata *Data)
{
    // This record is declared at function level because Parm may point to it until the last line
    // is printed. It stays unset unless the fallback branch fills it.
    LBTparm local;
    const LBTparm *Parm;
    if (Data && Data->Parm) {
        Parm = Data->Parm;
    } else {
        // lombret_default must run before Parm is aimed at the local record, since every later
        // line reads through that pointer. A null Data therefore gives a listing of the defaults.
        lombret_default(&local);
        Parm = &local;
    }
    std::printf("\nLOMBRET parameter settings (Version %d.%d, %s):\n", lbt_version_major,
                lbt_version_minor, lbt_version_date);

    lbt_print_flag("Parm.PrintStatus    ", Parm->PrintStatus == 1,
                   "TRUE (print the status of the run)",
                   "FALSE (do not print the status of the run)");
    lbt_print_flag("Parm.PrintStat      ", Parm->PrintStat == 1,
                   "TRUE (print the statistics for the run)",
                   "FALSE (do not print the statistics for the run)");
    lbt_print_flag("Parm.PrintParm      ", Parm->PrintParm == 1,
                   "TRUE (print the parameters used for the run)",
                   "FALSE (do not print the parameters used for the run)");
    lbt_print_flag("Parm.use_prior_data ", Parm->use_prior_data == 1,
                   "TRUE (use internal arrays from previous run)",
                   "FALSE (do not use arrays from previous run)");
    lbt_print_flag("Parm.return_data    ", Parm->return_data == 1,
                   "TRUE (return arrays from current run in lbtdata input\n"
                   "                           argument of lombret)",
                   "FALSE (do not return data arrays from current run)");
    lbt_print_flag("Parm.loExists       ", Parm->loExists == 1,
                   "TRUE (lower bounds on the variables are present)",
                   "FALSE (lower bounds on the variables are treated as -infinity)");
    lbt_print_flag("Parm.hiExists       ", Parm->hiExists == 1,
                   "TRUE (upper bounds on the variables are present)",
                   "FALSE (upper bounds on the variables are treated as +infinity)");
    lbt_print_flag("Parm.Aexists        ", Parm->Aexists == 1,
                   "TRUE (the linear constraint bl <= a'x <= bu is present)",
                   "FALSE (the only constraints are bound constraints lo <= x <= hi)");
    // Each flag is printed as stored, with no check against the others. If d_is_zero and d_is_one
    // are both set, both lines say TRUE; that conflict is described by status 307 in
    // lombret_print_status.
    lbt_print_flag("Parm.d_is_zero:     ", Parm->d_is_zero != 0,
                   "TRUE (diagonal of objective Hessian is zero)\n"
                   "                          d argument of lombret and Parm.d_is_pos "
                   "are ignored",
                   "FALSE (d, diagonal of objective Hessian is nonzero)");
    lbt_print_flag("Parm.d_is_one:      ", Parm->d_is_one != 0,
                   "TRUE (diagonal of objective Hessian is identically one)\n"
                   "                           d argument of lombret and Parm.d_is_pos "
                   "are ignored",
                   "FALSE (d, diagonal of objective Hessian is not all one)");
    lbt_print_flag("Parm.d_is_pos:      ", Parm->d_is_pos != 0,
                   "TRUE (diagonal of objective Hessian is strictly positive)\n"
                   "                          Parm.d_is_pos ignored if either "
                   "Parm.d_is_zero or\n"
                   "                          Parm.d_is_one are TRUE",
                   "FALSE (d, diagonal of objective Hessian can have either\n"
                   "                                   positive or zero entries)");
    // The branch has already tested refine, so each call passes a constant flag and the other text
    // is never printed. The err value is shown only when refinement is on.
    if (Parm->refine) {
        lbt_print_flag("Parm.refine:        ", 1, "TRUE (perform refinement step)", "");
        // The %e format keeps small tolerances readable: 1e-10 prints as 1.000000e-10, where four
        // fixed decimals would show zero.
        std::printf("Parm.err:           %e (solution refined if constraint violation "
                    "exceeds this value)\n",
                    Parm->err);
    } else {
        lbt_print_flag("Parm.refine:        ", 0, "", "FALSE (do not perform refinement step)");
        std::puts("Parm.err:           ignored (only used for refinement)");
    }
    std::printf("Parm.K:             ");
    // The settings are nested: newton is reported only for a positive K, and newton_scale only
    // when newton is set. With K 5 and newton 0, the listing gives both values and leaves out the
    // scale line. A K of 0 or below is printed as 0.
    if (Parm->K > 0) {
        std::printf("%d (max number of Newton or variable fixing iterations)\n", Parm->K);
        std::printf("Parm.newton:        ");
        if (Parm->newton) {
            std::puts("TRUE (use Newton's method)");
            std::printf("Parm.newton_scale:  ");
            std::printf("%6.4f (multiply Newton step by this factor)\n", Parm->newton_scale);
        } else {
            std::puts("FALSE (use variable fixing algorithm)");
        }
    } else {
        std::puts("0 (only use break point searching algorithm)");
        std::puts("Parm.newton:        ignored (only used if K > 1)");
    }
    std::printf("Parm.decay:         ");
    // decay is listed whatever K and newton are. Four decimals are kept, so 0.5 prints as 0.5000
    // and anything below 0.00005 shows as 0.0000.
    std::printf("%6.4f (recompute L'' when it decreases by decay factor)\n", Parm->decay);
    lbt_print_flag("Parm.check:         ", Parm->check != 0,
                   "TRUE (check the problem data for consistency)",
                   "FALSE (do not check the problem data)");
}
