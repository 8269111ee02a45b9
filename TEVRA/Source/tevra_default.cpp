/* ========================================================================== */
/* tevra_default.cpp: default parameters of the active-set solver.            */
/* ========================================================================== */

#include "tevra.h"

/* Store the defaults in every member of Parm.  Flags are TRUE (1) or FALSE
 * (0); a class flag of -1 (EMPTY) means "not chosen".  Input/output: Parm. */
void tevra_default(TEVRAparm *Parm)
{
    /* Problem class flags: set one to TRUE to choose the class, or leave all
     * at -1 to let tevra_autodetect deduce it from the data. */
    Parm->UNC = -1;     /* unconstrained */
    Parm->BNC = -1;     /* bound constrained */
    Parm->LP = -1;      /* linear program */
    Parm->QP = -1;      /* quadratic 0.5 x'(H + QPshift I)x + c'x */
    Parm->NL = -1;      /* nonlinear objective, polyhedral constraints */
    Parm->LBTSACK = -1; /* 0.5 sum d_j x_j^2 + c'x with one knapsack row */
    Parm->PROJ = -1;    /* projection of y onto the polyhedron */

    /* Error tolerance of a run (> 0); also the minimizer's tolerance on the
     * unconstrained route. */
    Parm->grad_tol = 1.e-6;
    /* Error tolerance of the linear-programming path (> 0). */
    Parm->LPgrad_tol = 1.e-8;

    /* Output: status message at the end (TRUE), statistics of every solver
     * that ran (FALSE), parameter listings at the start (FALSE), progress
     * detail 0 (none) to 3 (most). */
    Parm->PrintStatus = TRUE;
    Parm->PrintStat = FALSE;
    Parm->PrintParm = FALSE;
    Parm->PrintLevel = 0;

    /* Scale the rows of A by powers of two (TRUE). */
    Parm->ScaleRows = TRUE;
    /* Divide the error by the largest gradient entry (FALSE). */
    Parm->scale_error_by_gmax = FALSE;
    /* Shift added to the diagonal of a QP's Hessian (>= 0, default 0). */
    Parm->QPshift = 0.0;
    /* Use the gradient-projection phase only (FALSE). */
    Parm->GradProjOnly = FALSE;
    /* After a conjugate-gradient phase that met a new constraint, continue
     * with the active-set gradient projection (TRUE). */
    Parm->use_activeGP = TRUE;
    /* A polyhedron with a single linear row is handled by the knapsack
     * solver (TRUE). */
    Parm->use_lombret = TRUE;
    /* Read by no routine (FALSE). */
    Parm->use_hessian = FALSE;
    /* Restoration step in the conjugate-gradient phase (FALSE). */
    Parm->use_restoration = FALSE;
    /* Null-space projection through a QR basis (FALSE) and the cutoff of
     * its pivoted QR (1e-10). */
    Parm->use_QR = FALSE;
    Parm->QRcutoff = 1.e-10;
    /* FALSE makes tevra ignore the bounds lo (respectively hi). */
    Parm->loExists = TRUE;
    Parm->hiExists = TRUE;
    /* Read by no routine (TRUE). */
    Parm->updateorder = TRUE;

    /* Linear-programming path: starting proximal parameter (0 selects one
     * by size), growth test factors on the primal error (0.1, 1e-5),
     * growth factor of epsilon (32) and its decay factor (0 selects one). */
    Parm->epsilon = 0.0;
    Parm->cerr_decay1 = 1.e-1;
    Parm->cerr_decay2 = 1.e-5;
    Parm->EpsilonGrow = 32.0;
    Parm->EpsilonDecay = 0.0;

    /* lambda holds a starting guess for the multipliers (FALSE). */
    Parm->use_lambda = FALSE;
    /* Penalty term in the conjugate-gradient phase (FALSE) and its weight
     * (1e6). */
    Parm->use_penalty = FALSE;
    Parm->penalty = 1.e6;
    /* debug is read by no routine; debugtol is the tolerance of the
     * consistency checks (1e-4). */
    Parm->debug = FALSE;
    Parm->debugtol = 1.e-4;
    /* Check the compressed-column A and a Hessian converted from triples
     * before solving (FALSE). */
    Parm->CheckMatrix = FALSE;

    /* Phase switching: switch factor (0.01), its decay (0.9) and its lower
     * limit (0.001). */
    Parm->switchfactor = 1.e-2;
    Parm->switchdecay = 0.9;
    Parm->switchlower = 1.e-3;
    /* Active-set gradient-projection iterations without a new active
     * constraint before the conjugate-gradient phase takes over (1). */
    Parm->terminate_agp = 1;
    /* Spacing of the error tests in the gradient-projection phases (3). */
    Parm->testit = 3;
    /* The projection solver's tolerance during a run's projections. */
    Parm->GPtol = 1.e-12;
    /* Iteration limits of gradient projection (status 6) and active-set
     * gradient projection (status 7), stagnation limit (status 1), limit of
     * ascent directions (status 28), ascent directions after which the
     * projection solver's start guess changes. */
    Parm->gpmaxit = KVRINT_MAX;
    Parm->agpmaxit = KVRINT_MAX;
    Parm->maxstagnate = 1000;
    Parm->max_bad_dir = 20;
    Parm->nbad_flip_start_guess = 3;
    /* Read by no routine (6). */
    Parm->restart_fac = 6.0;

    /* Nonmonotone reference value: iterations without a new minimum (L),
     * remembered values (M), unit-step count limit (P); gamma1 = M/L and
     * gamma2 = P/M follow from them, gamma3 = 1000. */
    Parm->L = 3;
    Parm->M = 8;
    Parm->P = 40;
    Parm->gamma1 = ((double)Parm->M) / ((double)Parm->L);
    Parm->gamma2 = ((double)Parm->P) / ((double)Parm->M);
    Parm->gamma3 = 1.e3;

    /* Barzilai-Borwein step: lower limit of the first step (1e-30), factor
     * of |x|/|g| in it (1), the first step (0 selects one), growth limit
     * factor (2), relative-decrease threshold of the update (1e-10), longest
     * (6) and nominal (4) cycle. */
    Parm->lambda0 = 1.e-30;
    Parm->lambda0Factor = 1.0;
    Parm->bbk = 0.0;
    Parm->bbexpand = 2.0;
    Parm->bbSwitchFactor = 1.e-10;
    Parm->MaximumCycle = 6;
    Parm->NominalCycle = 4;

    /* Line searches: start with the approximate Armijo test (FALSE); the
     * relative change that switches between the tests (1e-6); perturbation
     * relative to |f| (TRUE) of size pert_eps (1e-6); neps is read by no
     * routine; Armijo factor (1e-4); the Wolfe factors are read by no
     * routine; step limit (99, statuses 8 and 9); step reduction (0.2);
     * secant safeguards as fractions of the step (0.01, 0.9). */
    Parm->approxstep = FALSE;
    Parm->ArmijoSwitchFactor = 1.e-6;
    Parm->PertRule = TRUE;
    Parm->pert_eps = 1.e-6;
    Parm->neps = 5;
    Parm->Armijo_delta = 1.e-4;
    Parm->Wolfe_delta = 0.1;
    Parm->Wolfe_sigma = 0.9;
    Parm->maxsteps = 99;
    Parm->stepdecay = 0.2;
    Parm->safe0 = 0.01;
    Parm->safe1 = 0.9;

    /* Infinite objective values: first step reduction (0.5), factor of the
     * reduction at each further try (0.9), tries before status 15 (20). */
    Parm->infdecay = 0.5;
    Parm->infdecay_rate = 0.9;
    Parm->ninf_tries = 20;
}
