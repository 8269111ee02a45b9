/* ========================================================================== */
/* holvik_default.cpp: default parameters of the projection solver.           */
/* ========================================================================== */

#include "holvik_internal.h"

/* holvik_default: writes the defaults into every member of Parm except
 * tolprox (which no routine reads).  Flags are TRUE (1) or FALSE (0).  The
 * shifts are given as powers of two, so they are exact. */
void holvik_default(HVparm *Parm)
{
    /* Stopping tolerance of the relative dual error; also the threshold of
     * the feasibility test of y.  > 0. */
    Parm->grad_tol = 1.e-10;

    /* Output: status message at the end (flag); statistics at the end (only
     * when 1); progress detail 0 (none) to 3; parameter listing at the
     * start (flag). */
    Parm->PrintStatus = TRUE;
    Parm->PrintStat = FALSE;
    Parm->PrintLevel = 0;
    Parm->PrintParm = FALSE;

    /* Kept state: keep it in priordata after the call; start from it; the
     * stagnation rule of the stopping test. */
    Parm->return_data = FALSE;
    Parm->use_prior_data = FALSE;
    Parm->rebuild_prob = FALSE;

    /* Feasibility test of y: 0 none, 1 a feasible y returns at once, 2 a
     * feasible y returns after the internal state is built and kept. */
    Parm->check_if_y_feas = 1;

    /* Use the bounds lo / hi when the arrays are given. */
    Parm->loExists = TRUE;
    Parm->hiExists = TRUE;

    /* Leave a current factor of the active rows at the end of the run. */
    Parm->getfactor = FALSE;

    /* Debugging switches; no routine acts on them. */
    Parm->debug = 0;
    Parm->checktol = 1.e-5;

    /* Nonzero: check the compressed-column matrix before use (118). */
    Parm->CheckMatrix = 0;

    /* Start multipliers: 0 zero; 1 the caller's lambda as proximal centre;
     * 2 a solve with the kept factor; 3 the caller's lambda; 4 the kept
     * multipliers as they stand. */
    Parm->start_guess = 0;

    /* TRUE: y, x and lambda in the caller's order; FALSE: internal order. */
    Parm->permute = TRUE;

    /* Start-up sweeps: nrow^phase1 of them; negative skips the workspace. */
    Parm->phase1 = 0.333;

    /* Factorization-based method (CHOLMOD) or iterative methods only. */
    Parm->cholmod = TRUE;

    /* Nested-dissection ordering into a multilevel block tree. */
    Parm->multilevel = TRUE;

    /* Scale of the dual error: 0 absAx + absAxk, 1 none, 2 absAx + max|y|. */
    Parm->stop_condition = 0;

    /* Shifts, scaled by max |a_ij| with ScaleSigma: regularization without
     * proximal steps 2^-90, with proximal steps 2^-20, extra shift of the
     * factorization 2^-44, SSOR and coordinate-ascent shift 2^-13. */
    Parm->sigma = 8.077935669463161e-28;
    Parm->proxsigma = 9.5367431640625e-07;
    Parm->Asigma = 5.684341886080802e-14;
    Parm->SSORsigma = 1.220703125e-04;
    Parm->ScaleSigma = TRUE;

    /* Factorization retries (>= 0), each multiplying Asigma by Asigma_grow. */
    Parm->nfact_tries = 3;
    Parm->Asigma_grow = 8;

    /* Proximal steps: on/off; updates between two resets of sigma (> 0);
     * update when the proximal error is at most proxupdate times the dual
     * error; sigma shrinks by proxdecay per update. */
    Parm->use_prox = FALSE;
    Parm->nprox = 6;
    Parm->proxupdate = 0.0625;
    Parm->proxdecay = 0.0625;

    /* SpaRSA: step growth, Armijo tries, nonmonotone memory, iteration
     * limit, acceptance constant, tau, beta, and the gamma decay. */
    Parm->armijo_grow = 4;
    Parm->narmijo = 10;
    Parm->mem = 8;
    Parm->nsparsa = 1000;
    Parm->gamma = 0.1;
    Parm->tau = 0.1;
    Parm->beta = 0.5;

    /* Decay test of the start-up and hot-start phases. */
    Parm->grad_decay = 1.e-4;
    Parm->gamma_decay = 0.5;

    /* Iterative methods: coordinate ascent and its cost threshold, SSOR
     * sweeps, SSOR-preconditioned conjugate gradients, SpaRSA, and the
     * start-up phase before the main loop.  use_startup FALSE enters the
     * main loop from the kept state as it stands: it is meant for a caller
     * that has rebuilt that state for the new point itself (the active-set
     * solver's linear-programming path does); a hot start with a new y and
     * no such rebuild does not project that y. */
    Parm->use_coor_ascent = TRUE;
    Parm->coorcost = 1;
    Parm->use_ssor0 = TRUE;
    Parm->use_ssor1 = TRUE;
    Parm->use_sparsa = FALSE;
    Parm->use_startup = TRUE;

    /* SSOR1 decay factors, cost threshold, directions kept, iteration
     * limit (status 103). */
    Parm->ssordecay_errdual = 0.004;
    Parm->ssordecay_ResidualNorm = 0.001;
    Parm->ssordecay_errls = 0.125;
    Parm->ssordecay_SSORsigma = 0.1;
    Parm->ssordecay_errprox1 = 0.8;
    Parm->ssordecay_beta = 1.e-6;
    Parm->ssorcost = 8;
    Parm->ssormem = 8;
    Parm->ssormaxits = KVRINT_MAX;

    /* Stopping test: cut-off factor, equality tolerance, SSOR tolerance (not
     * read), refactor test 2^-5, linear-system tolerance, stagnation limit
     * (status 100). */
    Parm->cutfactor = 1.e-4;
    Parm->eq_tol = 1.e-15;
    Parm->tolssor = 0.00390625;
    Parm->tolrefactor = 0.03125;
    Parm->tol_ls = 1.e-10;
    Parm->maxstagnate = 7;

    /* The caller is the active-set solver's linear-programming path, with
     * its stopping factor and tolerance. */
    Parm->LP = FALSE;
    Parm->LinFactor = 1.e-4;
    Parm->LinGrad_tol = 0.01;
}
