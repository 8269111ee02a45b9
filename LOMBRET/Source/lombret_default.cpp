/* ========================================================================== */
/* lombret_default.cpp: default parameters of the knapsack solver.            */
/* ========================================================================== */
#include "lombret.h"

/* Write the default parameter values into Parm (nothing for a none Parm).
 *
 *   PrintStatus    1     print the status message at the end (only 1 prints)
 *   PrintStat      0     print the statistics at the end (any nonzero value)
 *   PrintParm      0     print the parameter listing at the start (nonzero)
 *   use_prior_data 0     reuse the work arrays of the previous run with their
 *                        contents, and akakdk; the statistics are not reset
 *   return_data    0     keep the arrays the run created (c, xWork, iWork)
 *   loExists       1     lower bounds present (FALSE: every lo_j = -inf)
 *   hiExists       1     upper bounds present (FALSE: every hi_j = +inf)
 *   Aexists        1     the linear constraint is present (FALSE: bounds only)
 *   d_is_pos       1     every d_j > 0
 *   d_is_zero      0     every d_j = 0 (d ignored)
 *   d_is_one       0     every d_j = 1 (d ignored; implies d_is_pos)
 *   K              20    most Newton or variable-fixing iterations before the
 *                        breakpoint search takes over; 0 (or negative): the
 *                        breakpoint search alone
 *   newton         1     positive diagonal: Newton's method (FALSE: variable
 *                        fixing)
 *   newton_scale   1.1   factor applied to each Newton step, > 0
 *   decay          0.01  in [0, 1): L'' (sum of a_j^2/d_j over the free
 *                        variables, a running sum in the breakpoint searches)
 *                        is recomputed once it falls below decay times its
 *                        largest value since the last recomputation
 *   refine         0     perform the refinement step (zero, mixed diagonal)
 *   err            0     >= 0: refinement runs while the constraint
 *                        violation exceeds err
 *   check          0     check the problem data for consistency
 */
void lombret_default(LBTparm *Parm)
{
    if (!Parm) return;
    Parm->PrintStatus = TRUE;
    Parm->PrintStat = FALSE;
    Parm->PrintParm = FALSE;
    Parm->use_prior_data = FALSE;
    Parm->return_data = FALSE;
    Parm->loExists = TRUE;
    Parm->hiExists = TRUE;
    Parm->Aexists = TRUE;
    Parm->d_is_pos = TRUE;
    Parm->d_is_zero = FALSE;
    Parm->d_is_one = FALSE;
    Parm->K = 20;
    Parm->newton = TRUE;
    Parm->newton_scale = 1.1;
    Parm->decay = 0.01;
    Parm->refine = FALSE;
    Parm->err = 0.0;
    Parm->check = FALSE;
}
