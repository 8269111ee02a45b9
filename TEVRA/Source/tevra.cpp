/* ========================================================================== */
/* tevra.cpp: the handle's setup and release, and the entry of the active-set */
/* solver: input checks, conversions, classification, routing and wrap-up.    */
/* ========================================================================== */

#include <cstdio>
#include <cstring>
#include <limits>

#include "tevra_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* ------------------------------------------------------------------------ */
/* Small helpers                                                            */
/* ------------------------------------------------------------------------ */

/* Exit of the entry through the fast wrap-up. */
int exit_fast(int status, TEVRAcom *Com)
{
    tevra_wrapup(status, TRUE, Com);
    return status;
}

/* Exit of a failed conversion (nothing of the run is allocated yet): store
 * the status and print its message when asked. */
int exit_conversion(int status, TEVRAdata *Data)
{
    Data->Stats->tevra->status = status;
    if (Data->Parms->tevra->PrintStatus) tevra_print_status(Data);
    return status;
}

/* Status of the entry for a converter's result: 0 for success (903, dropped
 * zero entries, counts as success), 10 out of memory, 18 any other error. */
int conversion_status(int s)
{
    if (s == KVR_OK || s == KVR_ZEROS_DROPPED) return TEVRA_OK;
    if (s == KVR_OUT_OF_MEMORY) return TEVRA_OUT_OF_MEMORY;
    return TEVRA_MATRIX_ERROR;
}

void free_csc(KVRint **p, KVRint **i, double **x)
{
    kvr_free(*p);
    kvr_free(*i);
    kvr_free(*x);
    *p = nullptr;
    *i = nullptr;
    *x = nullptr;
}

/* A new array of n doubles, all equal to s (none when n <= 0 or out of
 * memory: *status then holds 901). */
double *new_filled(int *status, KVRint n, double s)
{
    double *v = (double *)kvr_malloc(status, n, sizeof(double));
    if (v != nullptr) kvr_initx(v, s, n);
    return v;
}

/* After a conversion with entry status s: on failure free the new arrays
 * and return s; on success store them in the handle's members (with the
 * created flag) when the converter made any, and return 0. */
int keep_converted(int s, KVRint *p, KVRint *i, double *x, KVRint **P,
                   KVRint **I, double **X, int *created)
{
    if (s != TEVRA_OK) {
        free_csc(&p, &i, &x);
        return s;
    }
    if (p == nullptr) return TEVRA_OK; /* nothing made: the matrix stays absent */
    *P = p;
    *I = i;
    *X = x;
    *created = TRUE;
    return TEVRA_OK;
}

/* ------------------------------------------------------------------------ */
/* Front: conversions and checks of the matrices                            */
/* ------------------------------------------------------------------------ */

/* Convert a constraint matrix given as triples or dense into compressed
 * columns in the handle (A_created set).  Returns 0, 10 or 18. */
int convert_A(TEVRAdata *Data)
{
    if (Data->Ap != nullptr) return TEVRA_OK;
    KVRint *Ap = nullptr, *Ai = nullptr;
    double *Ax = nullptr;
    int s;
    if (Data->Ti != nullptr && Data->Tj != nullptr && Data->Tx != nullptr &&
        Data->Tnz > 0) {
        KVRint nrow = Data->nrow, ncol = Data->ncol;
        s = conversion_status(kvr_convert_triple_to_sparse(
            &Ap, &Ai, &Ax, &nrow, &ncol, Data->Ti, Data->Tj, Data->Tx,
            Data->Tnz, TRUE, Data->sym));
        /* A row count left to tevra is the one the converter found. */
        if (s == TEVRA_OK && Data->nrow < 0) Data->nrow = nrow;
    } else if (Data->A_by_rows != nullptr || Data->A_by_cols != nullptr) {
        int by_rows = (Data->A_by_rows != nullptr);
        s = conversion_status(kvr_convert_dense_to_sparse(
            &Ap, &Ai, &Ax, by_rows ? Data->A_by_rows : Data->A_by_cols,
            Data->nrow, Data->ncol, by_rows));
    } else {
        return TEVRA_OK;
    }
    int status = keep_converted(s, Ap, Ai, Ax, &Data->Ap, &Data->Ai, &Data->Ax,
                                &Data->A_created);
    if (status == TEVRA_OK && Data->A_created) Data->A_created_ncol = Data->ncol;
    return status;
}

/* Every stored row index of the compressed A must name a row: nonnegative,
 * and below nrow when nrow is given.  Returns 0 or 18 (with a message). */
int check_A_rows(const TEVRAdata *Data)
{
    if (Data->Ap == nullptr || Data->Ai == nullptr) return TEVRA_OK;
    KVRint nnz = Data->Ap[Data->ncol];
    KVRint nrow = Data->nrow;
    for (KVRint k = 0; k < nnz; k++) {
        KVRint i = Data->Ai[k];
        if (i >= 0 && (nrow < 0 || i < nrow)) continue;
        std::printf("In tevra, the row index %ld of entry %ld of the sparse\n"
                    "matrix is outside the rows 0 to %ld of the problem\n",
                    (long)i, (long)k, (long)nrow - 1);
        return TEVRA_MATRIX_ERROR;
    }
    return TEVRA_OK;
}

/* Convert a Hessian given as triples or dense into compressed columns in
 * the handle (H_created set).  Returns 0, 10 or 18. */
int convert_H(TEVRAdata *Data, const TEVRAparm *Parm)
{
    if (Data->Hp != nullptr) return TEVRA_OK;
    KVRint *Hp = nullptr, *Hi = nullptr;
    double *Hx = nullptr;
    KVRint n = Data->ncol;
    int s;
    if (Data->HTi != nullptr && Data->HTj != nullptr && Data->HTx != nullptr &&
        Data->Hnz > 0) {
        KVRint nrow = n, ncol = n;
        int cs = kvr_convert_triple_to_sparse(&Hp, &Hi, &Hx, &nrow, &ncol,
                                              Data->HTi, Data->HTj, Data->HTx,
                                              Data->Hnz, TRUE, Data->Hsym);
        s = conversion_status(cs);
        if (cs != KVR_OUT_OF_MEMORY && cs != KVR_INVALID_INPUT &&
            nrow != ncol) {
            std::puts("In tevra, the user input the Hessian in triples\n"
                      "format, however, the matrix was not symmetric");
            s = TEVRA_MATRIX_ERROR;
        }
        if (s == TEVRA_OK && Parm->CheckMatrix && Hp != nullptr) {
            /* Row indices must increase strictly down every column. */
            long bad = -1;
            for (KVRint j = 0; j < n; j++)
                for (KVRint k = Hp[j] + 1; k < Hp[j + 1]; k++)
                    if (Hi[k] <= Hi[k - 1]) bad = j;
            if (bad >= 0) {
                std::printf("In tevra, the user input the Hessian in\n"
                            "triples format; it was found that a row index\n"
                            "repeated in one or more columns. For example,\n"
                            "see column %ld\n", bad);
                s = TEVRA_MATRIX_ERROR;
            }
        }
    } else if (Data->Hdense != nullptr) {
        s = conversion_status(
            kvr_convert_dense_to_sparse(&Hp, &Hi, &Hx, Data->Hdense, n, n, 0));
    } else {
        return TEVRA_OK;
    }
    int status = keep_converted(s, Hp, Hi, Hx, &Data->Hp, &Data->Hi, &Data->Hx,
                                &Data->H_created);
    if (status == TEVRA_OK && Data->H_created) Data->H_created_ncol = n;
    return status;
}

/* Some but not all of the caller's Ap, Ai, Ax given (a matrix that tevra
 * converted itself may lack Ai and Ax when it has no entries). */
bool sparse_incomplete(const TEVRAdata *Data)
{
    if (Data->A_created) return false;
    int given = (Data->Ap != nullptr) + (Data->Ai != nullptr) +
                (Data->Ax != nullptr);
    return given == 1 || given == 2;
}

/* ------------------------------------------------------------------------ */
/* Classification                                                           */
/* ------------------------------------------------------------------------ */

const char *class_line(int cls)
{
    switch (cls) {
    case TEVRA_UNC: return "unconstrained optimization";
    case TEVRA_BNC: return "bound constrained optimization";
    case TEVRA_LP: return "linear program";
    case TEVRA_QP: return "quadratic program";
    case TEVRA_NL: return "nonlinear program with polyhedral constraints";
    case TEVRA_LBTSACK:
        return "separable convex quadratic objective with knapsack "
               "constraints";
    default: return "projection onto a polyhedron";
    }
}

/* The class chosen by the caller's flags (the first TRUE one), the class
 * deduced by tevra_autodetect, or a status (23, 21, 22). */
int classify(TEVRAdata *Data, const TEVRAparm *Parm)
{
    const int flags[7] = {Parm->UNC, Parm->BNC, Parm->LP, Parm->QP,
                          Parm->NL, Parm->LBTSACK, Parm->PROJ};
    int ntrue = 0, first = -1;
    for (int k = 0; k < 7; k++)
        if (flags[k] == TRUE) {
            if (first < 0) first = k;
            ntrue++;
        }
    if (ntrue > 1) return TEVRA_MANY_CLASSES;
    int cls;
    if (ntrue == 1) {
        cls = TEVRA_UNC - first;
        if (Parm->PrintLevel) std::puts("User specified problem classification:");
    } else {
        cls = tevra_autodetect(Data);
        if (cls > 0) return cls;
        if (Parm->PrintLevel)
            std::puts("Problem classification deduced by autodetect:");
    }
    if (Parm->PrintLevel) std::puts(class_line(cls));
    return cls;
}

/* ------------------------------------------------------------------------ */
/* Knapsack route                                                           */
/* ------------------------------------------------------------------------ */

/* Solve the problem whole with the knapsack solver:
 *     min 0.5 sum d_j x_j^2 + c'x  s.t.  bl[0] <= a'x <= bu[0], lo <= x <= hi
 * (the knapsack solver minimizes 0.5 sum d_j x_j^2 - c'x, so it gets -c).
 * The row is a, or the single row of the compressed A (zero without
 * either).  lambda[0], when there is a row, receives the negated knapsack
 * multiplier.  Returns 3 (a variable with hi < lo, or hi - lo not a
 * number), 4 (bl > bu, or both +infinity), 10, 17, 18, or the knapsack
 * solver's 0 or 300-312. */
int knapsack_route(TEVRAdata *Data, TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    LBTdata *lbt = Data->lbtdata;
    KVRint n = Data->ncol, nrow = Data->nrow;

    /* The knapsack solver takes one row: a problem with more would be
     * solved as a different one. */
    if (nrow > 1) {
        std::printf("In tevra, the problem class LBTSACK has one linear\n"
                    "constraint, however, the constraint matrix has %ld rows\n",
                    (long)nrow);
        return exit_fast(TEVRA_MATRIX_ERROR, Com);
    }
    if (nrow == 1 && Data->a == nullptr && sparse_incomplete(Data))
        return exit_fast(TEVRA_SPARSE_INCOMPLETE, Com);

    /* Step 1: the problem record. */
    lbt->n = n;
    lbt->x = Data->x;
    lbt->d = Data->d;
    lbt->lo = Parm->loExists ? Data->lo : nullptr;
    lbt->hi = Parm->hiExists ? Data->hi : nullptr;

    /* Bounds and sides that no point meets are the caller's errors, with
     * the statuses the general path gives them (the knapsack solver would
     * swap or ignore them under its default check). */
    TEVRAstat *Stat = Com->tevrastat;
    if (lbt->lo != nullptr && lbt->hi != nullptr) {
        for (KVRint j = 0; j < n; j++) {
            const double w = lbt->hi[j] - lbt->lo[j];
            if (!(w >= 0.0)) {
                Stat->ibad = j;
                Stat->lobad = lbt->lo[j];
                Stat->hibad = lbt->hi[j];
                return exit_fast(TEVRA_INVALID_BOUNDS, Com);
            }
        }
    }
    if (nrow == 1) {
        const double bl = (Data->bl != nullptr) ? Data->bl[0] : -INF;
        const double bu = (Data->bu != nullptr) ? Data->bu[0] : INF;
        if (bl > bu || (bl == INF && bu == INF)) {
            Stat->ibad = 0;
            Stat->lobad = bl;
            Stat->hibad = bu;
            return exit_fast(TEVRA_INVALID_SIDES, Com);
        }
    }

    /* Step 2: the row: the caller's a, else the row of the compressed A.
     * Every stored entry of A lies in row 0 (the front checked the row
     * indices), so a_j is the sum of column j's entries; without A the row
     * is zero. */
    int status = KVR_OK;
    double *a_created = nullptr;
    double *a = Data->a;
    if (a == nullptr) {
        a_created = new_filled(&status, n, 0.0);
        if (status != KVR_OK) return exit_fast(TEVRA_OUT_OF_MEMORY, Com);
        if (nrow == 1 && Data->Ap != nullptr)
            for (KVRint j = 0; j < n; j++)
                for (KVRint k = Data->Ap[j]; k < Data->Ap[j + 1]; k++)
                    a_created[j] += Data->Ax[k];
        a = a_created;
    }
    lbt->a = a;

    /* Step 3: the cost, negated. */
    double *c_created = nullptr;
    if (Data->c != nullptr) {
        c_created = (double *)kvr_malloc(&status, n, sizeof(double));
        if (status != KVR_OK) {
            kvr_free(a_created);
            lbt->a = nullptr;
            return exit_fast(TEVRA_OUT_OF_MEMORY, Com);
        }
        kvr_scale(c_created, Data->c, -1.0, n);
    }
    lbt->c = c_created;

    /* Steps 4 and 5: the sides and the starting multiplier. */
    lbt->blo = (Data->bl != nullptr) ? Data->bl[0] : -INF;
    lbt->bhi = (Data->bu != nullptr) ? Data->bu[0] : INF;
    if (lbt->lambda == INF && Parm->use_lambda && nrow == 1 &&
        Data->lambda != nullptr)
        lbt->lambda = -Data->lambda[0];

    /* Steps 6 and 7: solve. */
    if (Parm->PrintParm) lombret_print_parm(lbt);
    status = lombret(lbt);

    /* Step 8: the objective in the caller's form. */
    double f = 0.0;
    for (KVRint j = 0; j < n; j++) {
        double xj = Data->x[j];
        if (Data->d != nullptr) f += 0.5 * Data->d[j] * xj * xj;
        if (Data->c != nullptr) f += Data->c[j] * xj;
    }
    Com->tevrastat->f = f;
    Com->tevrastat->err = 0.0;

    /* Steps 9 and 10: wrap up, report, the multiplier, free. */
    tevra_wrapup(status, TRUE, Com);
    Com->Stats->use_lombret = TRUE;
    if (Parm->PrintStat == TRUE) tevra_print_stats(Data);
    if (nrow == 1 && Data->lambda != nullptr) Data->lambda[0] = -lbt->lambda;
    kvr_free(a_created);
    kvr_free(c_created);
    lbt->a = nullptr;
    lbt->c = nullptr;
    return status;
}

/* ------------------------------------------------------------------------ */
/* Unconstrained route                                                      */
/* ------------------------------------------------------------------------ */

/* Solve the problem whole with the conjugate-gradient minimizer, under the
 * active-set solver's tolerance and QP shift and without the minimizer's
 * status message.  Returns the minimizer's 0 or 200-216. */
int unconstrained_route(TEVRAdata *Data, TEVRAcom *Com)
{
    TEVRAparm *Parm = Com->tevraparm;
    CGdata *cg = Data->cgdata;
    CGparm *cgparm = Com->cgparm;

    Com->Stats->use_cg = TRUE;
    Com->use_cg = TRUE;
    tevra_save_cg_parms(Com);
    cgparm->PrintStatus = FALSE;
    cgparm->grad_tol = Parm->grad_tol;
    cgparm->QPshift = Parm->QPshift;

    cg->x = Data->x;
    cg->n = Data->ncol;
    cg->value = Data->value;
    cg->grad = Data->grad;
    cg->valgrad = Data->valgrad;
    cg->hess = Data->cghess;
    cg->hprod = Data->cg_hprod;
    cg->c = Data->c;
    cg->Hp = Data->Hp;
    cg->Hi = Data->Hi;
    cg->Hx = Data->Hx;
    if (Parm->PrintParm == TRUE) cg_print_parm(cg);

    int status = zembrol(cg);
    Com->tevrastat->f = Com->cgstat->f;
    Com->tevrastat->err = Com->cgstat->err;

    tevra_wrapup(status, TRUE, Com);
    if (Parm->PrintStat == TRUE) cg_print_stat(cg);
    return status;
}

} // namespace

/* The routing decisions of the general path (steps 1 to 5): absent sides
 * made infinite (temp_userBl, temp_userBu), linear rows and the projector
 * (Aexists, nrow, use_lombret, use_holvik, also in the statistics bundle),
 * use_restoration, use_cg, the caller's bound flags, ScaleRows, the
 * Hessian callback's record; then the projector's parameters are saved.
 * Input: the handle and the entry's decisions in Com.  Returns 0, 10 or 24
 * (the caller ends the run through the fast wrap-up). */
int tevra_general_setup(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    TEVRAparm *Parm = Com->tevraparm;
    KVRint nrow = Data->nrow, ncol = Data->ncol;
    int status = KVR_OK;

    /* Step 1: absent sides become infinite ones. */
    if (nrow > 0) {
        if (Data->bl == nullptr) Com->temp_userBl = new_filled(&status, nrow, -INF);
        if (Data->bu == nullptr) Com->temp_userBu = new_filled(&status, nrow, INF);
        if (status != KVR_OK) return TEVRA_OUT_OF_MEMORY;
    }

    /* Steps 2 and 3: linear rows and the projector. */
    if (nrow <= 0 || (Data->Ap == nullptr && Data->a == nullptr)) {
        Com->Aexists = FALSE;
        Com->nrow = 0;
        Com->use_lombret = FALSE;
        Com->use_holvik = FALSE;
    } else {
        Com->Aexists = TRUE;
        if (Data->Ap != nullptr && Data->a != nullptr)
            return TEVRA_AP_AND_A;
        Com->nrow = nrow;
        Com->use_lombret = (nrow == 1 && Parm->use_lombret == TRUE);
        Com->use_holvik = !Com->use_lombret;
        if (Parm->PrintLevel) {
            long nz = (Data->Ap != nullptr) ? (long)Data->Ap[ncol] : (long)ncol;
            std::printf("input matrix has %ld rows/ %ld cols/ %ld nz\n",
                        (long)nrow, (long)ncol, nz);
        }
    }
    Com->use_restoration = Parm->use_restoration;
    Com->Stats->use_lombret = Com->use_lombret;
    Com->Stats->use_holvik = Com->use_holvik;
    Com->use_cg = FALSE;
    Com->Stats->use_cg = FALSE;

    /* Steps 4 and 5: the caller's bound flags and the row scaling. */
    Com->loExists = (Data->lo != nullptr) ? Parm->loExists : FALSE;
    Com->hiExists = (Data->hi != nullptr) ? Parm->hiExists : FALSE;
    Com->ScaleRows = (Parm->ScaleRows && Com->use_holvik) || Com->LP;

    /* The argument record of the Hessian callback. */
    Com->Hess.ncol = Com->ucol;
    Com->Hess.x = Data->x;
    Com->Hess.Hp = nullptr;
    Com->Hess.Hi = nullptr;
    Com->Hess.Hx = nullptr;

    /* The projector's parameters are saved before the run overrides them;
     * every exit from here on writes them back. */
    if (Com->use_holvik)
        tevra_save_holvik_parms(Com);
    else if (Com->use_lombret)
        tevra_save_lombret_parms(Com);

    return TEVRA_OK;
}

namespace {

/* ------------------------------------------------------------------------ */
/* General path                                                             */
/* ------------------------------------------------------------------------ */

/* The general path: routing decisions (temporary sides, linear rows,
 * projector, bound flags, row scaling), the saving of the other solvers'
 * parameters, the presolve analysis, the overrides, the column maps, the
 * working storage, the hand-over to the projection solver, the presolve
 * build; then the linear-programming path, or after the start settings
 * the projection class's single projection.
 *
 * Every other class: the start projection with the first evaluation, the
 * adoption of the projection solver's internal problem and the phase
 * loop, ended by the full wrap-up.
 *
 * Returns 0, 3, 4, 5, 10, 13, 24, a status of the linear-programming path,
 * of the projection class or of the phase loop (1, 2, 6, 7, 8, 9, 14, 15,
 * 28, 29, 30, a status of the conjugate-gradient phase's minimizer or of a
 * projector). */
int general_path(TEVRAcom *Com)
{
    int status = tevra_general_setup(Com);
    if (status != TEVRA_OK) return exit_fast(status, Com);

    /* Presolve analysis, overrides, column maps, working storage, working
     * record and hand-over, presolve build. */
    status = tevra_presolve_analyze(Com);
    if (status != TEVRA_OK) return exit_fast(status, Com);
    status = tevra_override_parms(Com);
    if (status != TEVRA_OK) return exit_fast(status, Com);
    tevra_column_maps(Com);
    status = tevra_layout(Com);
    if (status != TEVRA_OK) return exit_fast(status, Com);
    tevra_record_settings(Com);
    tevra_handover(Com);
    status = tevra_presolve_build(Com);
    if (status != TEVRA_OK) return exit_fast(status, Com);

    /* The linear-programming path; its out-of-memory exit ends fast. */
    if (Com->LP) {
        Com->Stats->use_tevra = TRUE;
        status = tevra_gradprojLP(Com);
        tevra_wrapup(status, status == HOLVIK_OUT_OF_MEMORY, Com);
        return status;
    }

    tevra_start_settings(Com);
    if (Com->PROJ) return tevra_projection_class(Com);

    /* Start projection and first evaluation, adoption of the projection
     * solver's internal problem, phase loop. */
    status = tevra_start_projection(Com);
    if (status == -1) status = tevra_adopt(Com);
    if (status != -1) return exit_fast(status, Com);
    status = tevra_phase_loop(Com);
    tevra_wrapup(status, FALSE, Com);
    return status;
}

} // namespace

/* ======================================================================== */
/* Setup and release                                                        */
/* ======================================================================== */

/* Create a handle: the problem record with every input empty (dimensions
 * and Tnz -1), the parameter and statistics bundles, the active-set
 * solver's defaults, and the records of the minimizer, the knapsack solver
 * and the projection solver with their parameters and statistics linked
 * into the bundles.  Returns NULL when any allocation fails (nothing stays
 * allocated then). */
TEVRAdata *tevra_setup(void)
{
    int status = KVR_OK;
    TEVRAdata *Data = (TEVRAdata *)kvr_malloc(&status, 1, sizeof(TEVRAdata));
    if (Data == nullptr) return nullptr;
    /* Every pointer starts empty, so a half-built handle can be released. */
    std::memset(Data, 0, sizeof(TEVRAdata));

    Data->Parms = (TEVRAparms *)kvr_malloc(&status, 1, sizeof(TEVRAparms));
    Data->Stats = (TEVRAstats *)kvr_malloc(&status, 1, sizeof(TEVRAstats));
    if (Data->Parms != nullptr) std::memset(Data->Parms, 0, sizeof(TEVRAparms));
    if (Data->Stats != nullptr) std::memset(Data->Stats, 0, sizeof(TEVRAstats));
    Data->cgdata = cg_setup();
    Data->lbtdata = lombret_setup();
    if (status != KVR_OK || Data->cgdata == nullptr ||
        Data->lbtdata == nullptr) {
        tevra_terminate(&Data);
        return nullptr;
    }

    TEVRAstats *Stats = Data->Stats;
    TEVRAparms *Parms = Data->Parms;
    Stats->use_tevra = FALSE;
    Stats->use_cg = FALSE;
    Stats->use_holvik = FALSE;
    Stats->use_lombret = FALSE;

    Parms->tevra = (TEVRAparm *)kvr_malloc(&status, 1, sizeof(TEVRAparm));
    Stats->tevra = (TEVRAstat *)kvr_malloc(&status, 1, sizeof(TEVRAstat));
    if (status != KVR_OK) {
        tevra_terminate(&Data);
        return nullptr;
    }
    tevra_default(Parms->tevra);
    std::memset(Stats->tevra, 0, sizeof(TEVRAstat));

    Parms->cg = Data->cgdata->Parm;
    Stats->cg = Data->cgdata->Stat;
    Parms->lombret = Data->lbtdata->Parm;
    Stats->lombret = Data->lbtdata->Stat;

    Data->hvdata = holvik_setup();
    if (Data->hvdata == nullptr) {
        tevra_terminate(&Data);
        return nullptr;
    }
    Parms->holvik = Data->hvdata->Parm;
    Stats->holvik = Data->hvdata->Stat;

    /* Inputs empty (the memset cleared every array and callback). */
    Data->nrow = -1;
    Data->ncol = -1;
    Data->Tnz = -1;
    Data->sym = FALSE;
    Data->Hnz = 0;
    Data->Hsym = FALSE;
    Data->A_created = FALSE;
    Data->H_created = FALSE;
    Data->LP = FALSE;
    return Data;
}

/* Release a handle: the active-set solver's records, the x, lambda, A and
 * Hessian that tevra created, the other solvers' records (with the
 * projection solver's kept state), the bundles and the handle.  Arrays the
 * caller handed in are never freed.  Accepts a handle that setup only half
 * built; *Handle becomes NULL, so a second call is a no-op. */
void tevra_terminate(TEVRAdata **Handle)
{
    if (Handle == nullptr || *Handle == nullptr) return;
    TEVRAdata *Data = *Handle;
    if (Data->Parms != nullptr) kvr_free(Data->Parms->tevra);
    if (Data->Stats != nullptr) kvr_free(Data->Stats->tevra);

    if (Data->lambda_created != nullptr) {
        if (Data->lambda == Data->lambda_created) Data->lambda = nullptr;
        kvr_free(Data->lambda_created);
        Data->lambda_created = nullptr;
    }
    if (Data->x_created != nullptr) {
        if (Data->x == Data->x_created) Data->x = nullptr;
        kvr_free(Data->x_created);
        Data->x_created = nullptr;
    }
    if (Data->A_created == TRUE) {
        free_csc(&Data->Ap, &Data->Ai, &Data->Ax);
        Data->A_created = FALSE;
    }
    if (Data->H_created == TRUE) {
        free_csc(&Data->Hp, &Data->Hi, &Data->Hx);
        Data->H_created = FALSE;
    }
    if (Data->cgdata != nullptr) cg_terminate(&Data->cgdata);
    if (Data->lbtdata != nullptr) lombret_terminate(&Data->lbtdata);
    if (Data->hvdata != nullptr) holvik_terminate(&Data->hvdata);
    kvr_free(Data->Parms);
    kvr_free(Data->Stats);
    kvr_free(Data);
    *Handle = nullptr;
}

/* ======================================================================== */
/* Classification by the data given                                         */
/* ======================================================================== */

/* The class that the data suggest (first match wins): PROJ when y is
 * given; QP with a Hessian (Hp, hprod or cg_hprod); LBTSACK with two of a,
 * d, c; without sides BNC (bounds given) or UNC; a side without any matrix
 * gives status 21; then LP with a cost, NL with an objective, else 22. */
int tevra_autodetect(TEVRAdata *Data)
{
    if (Data->y != nullptr) return TEVRA_PROJ;
    if (Data->Hp != nullptr || Data->hprod != nullptr ||
        Data->cg_hprod != nullptr)
        return TEVRA_QP;
    int nadc = (Data->a != nullptr) + (Data->d != nullptr) +
               (Data->c != nullptr);
    if (nadc >= 2) return TEVRA_LBTSACK;
    if (Data->bl == nullptr && Data->bu == nullptr)
        return (Data->lo != nullptr || Data->hi != nullptr) ? TEVRA_BNC
                                                            : TEVRA_UNC;
    if (Data->Ap == nullptr && Data->a == nullptr) return TEVRA_MATRIX_MISSING;
    if (Data->c != nullptr) return TEVRA_LP;
    if (Data->value != nullptr) return TEVRA_NL;
    return TEVRA_OBJECTIVE_MISSING;
}

/* ======================================================================== */
/* Entry                                                                    */
/* ======================================================================== */

/* The run's working record over the handle's records (step 1 of the
 * entry): every member empty, the records of the four solvers, the use
 * flags of the statistics bundle cleared, lambda_scale 1, ucol, the start
 * location. */
void tevra_com_init(TEVRAcom *Com, TEVRAdata *Data)
{
    TEVRAstats *Stats = Data->Stats;
    std::memset(Com, 0, sizeof(*Com));
    Com->tevradata = Data;
    Com->tevraparm = Data->Parms->tevra;
    Com->cgparm = Data->Parms->cg;
    Com->holvikparm = Data->Parms->holvik;
    Com->lbtparm = Data->Parms->lombret;
    Com->tevrastat = Stats->tevra;
    Com->cgstat = Stats->cg;
    Com->holvikstat = Stats->holvik;
    Com->lbtstat = Stats->lombret;
    Com->Stats = Stats;
    Stats->use_tevra = FALSE;
    Stats->use_cg = FALSE;
    Stats->use_holvik = FALSE;
    Stats->use_lombret = FALSE;
    Com->lambda_scale = 1.0;
    Com->ucol = Data->ncol;
    Com->location = TEVRA_START;
}


/* Solve the problem in the handle.  Input: the dimensions, the matrix in
 * one of its forms, sides, bounds, the objective (callbacks, quadratic
 * data, cost, diagonal or point to project), optional start x and lambda.
 * Output: x, lambda and the statistics.  Returns 0, a status 1-30 of the
 * active-set solver or a status of the solver it called (100-120,
 * 200-216, 300-312).  On an input error x and lambda may have been created
 * and stay in the handle; nothing the caller handed in is freed or
 * resized. */
int tevra(TEVRAdata *Data) { return tevra_run(Data, TRUE); }

/* tevra with the linear-programming path's dual step allowed or not (the
 * tests that measure its effect switch it off); see tevra_internal.h. */
int tevra_run(TEVRAdata *Data, int lp_dual_step)
{
    TEVRAparm *Parm = Data->Parms->tevra;

    /* Step 1: the run's records. */
    TEVRAcom Com;
    tevra_com_init(&Com, Data);
    Com.lp_dual_step = lp_dual_step;

    /* Step 2. */
    if (Parm->PrintParm) tevra_print_parm(Data);

    /* Step 3. */
    if (Data->ncol <= 0) return exit_fast(TEVRA_NCOL_MISSING, &Com);
    KVRint ncol = Data->ncol;

    /* A matrix or Hessian that tevra converted for another column count is
     * converted again from the caller's data. */
    if (Data->A_created == TRUE && Data->A_created_ncol != ncol) {
        free_csc(&Data->Ap, &Data->Ai, &Data->Ax);
        Data->A_created = FALSE;
    }
    if (Data->H_created == TRUE && Data->H_created_ncol != ncol) {
        free_csc(&Data->Hp, &Data->Hi, &Data->Hx);
        Data->H_created = FALSE;
    }

    /* Steps 4 and 5: the constraint matrix. */
    int status = convert_A(Data);
    if (status != TEVRA_OK) return exit_conversion(status, Data);
    if (Parm->CheckMatrix && Data->Ap != nullptr &&
        kvr_check_matrix(Data->Ap, Data->Ai, Data->Ax, ncol) != KVR_OK)
        return exit_fast(TEVRA_MATRIX_ERROR, &Com);
    if (check_A_rows(Data) != TEVRA_OK)
        return exit_fast(TEVRA_MATRIX_ERROR, &Com);

    /* Step 6: the Hessian. */
    status = convert_H(Data, Parm);
    if (status != TEVRA_OK) return exit_conversion(status, Data);

    /* Step 7: the problem class. */
    int cls = classify(Data, Parm);
    if (cls > 0) return exit_fast(cls, &Com);
    Com.QP = (cls == TEVRA_QP);
    Com.LP = (cls == TEVRA_LP);
    Com.PROJ = (cls == TEVRA_PROJ);
    Data->LP = Com.LP;

    /* Step 8: ambiguous objectives. */
    if (Parm->PrintLevel) {
        if (Com.QP && Data->value != nullptr)
            std::printf("\nWarning: There is an ambiguity in the objective\n"
                        "         since the user provides both a pointer\n"
                        "         to a routine that evaluates the objective,\n"
                        "         and another pointer to a Hessian of\n"
                        "         of a quadratic. TEVRA assumes that\n"
                        "         the function is a quadratic.\n");
        else if (!Com.QP && Data->c != nullptr && Data->value != nullptr)
            std::printf("\nWarning: There is an ambiguity in the objective\n"
                        "         since the user provides both a pointer\n"
                        "         to a routine to evaluate the objective,\n"
                        "         and another pointer to a linear cost\n"
                        "         vector. TEVRA assumes the objective is\n"
                        "         linear.\n");
    }

    /* Step 9: the objective of each class. */
    if ((cls == TEVRA_UNC || cls == TEVRA_BNC || cls == TEVRA_NL) &&
        (Data->value == nullptr || Data->grad == nullptr))
        return exit_fast(TEVRA_VALUE_OR_GRAD_MISSING, &Com);
    if ((cls == TEVRA_PROJ && Data->y == nullptr) ||
        (cls == TEVRA_LP && Data->c == nullptr))
        return exit_fast(TEVRA_OBJECTIVE_MISSING, &Com);
    /* A point to project that is not finite makes the distance NaN at
     * every point: no projection exists (whichever projector would run).
     * So does a cost that is not finite for the objective of a linear
     * program, one-entry columns included. */
    const double *objective = cls == TEVRA_PROJ ? Data->y
                              : cls == TEVRA_LP ? Data->c
                                                : nullptr;
    if (objective != nullptr)
        for (KVRint j = 0; j < ncol; j++)
            if (!tevra_finite(objective[j]))
                return exit_fast(TEVRA_START_NOT_FINITE, &Com);

    /* Step 10: the constraints of the classes with a polyhedron. */
    if (cls == TEVRA_NL || cls == TEVRA_QP || cls == TEVRA_LP ||
        cls == TEVRA_PROJ) {
        if (sparse_incomplete(Data))
            return exit_fast(TEVRA_SPARSE_INCOMPLETE, &Com);
        if (Data->Ap != nullptr && Data->bl == nullptr && Data->bu == nullptr)
            return exit_fast(TEVRA_SIDES_MISSING, &Com);
        if ((Data->bl != nullptr || Data->bu != nullptr) &&
            Data->Ap == nullptr && Data->a == nullptr)
            return exit_fast(TEVRA_MATRIX_MISSING, &Com);
        if (Com.QP) {
            if (Data->Ap != nullptr || Data->a != nullptr ||
                Data->lo != nullptr || Data->hi != nullptr) {
                if (Data->hprod == nullptr && Data->Hp == nullptr)
                    return exit_fast(TEVRA_QP_HESSIAN_MISSING, &Com);
                Com.hprod_status = (Data->Hp != nullptr);
            } else {
                if (Data->cg_hprod == nullptr && Data->Hp == nullptr)
                    return exit_fast(TEVRA_UNC_QP_HESSIAN_MISSING, &Com);
                Com.cg_hprod_status = (Data->Hp != nullptr);
            }
            Com.QPshift = Parm->QPshift;
        }
    }

    /* Step 11: the row count left to tevra. */
    if (Data->nrow < 0) {
        KVRint nrow = 0;
        if (Data->a != nullptr) {
            nrow = 1;
        } else if (Data->Ap != nullptr && Data->Ai != nullptr) {
            KVRint nnz = Data->Ap[ncol];
            for (KVRint k = 0; k < nnz; k++)
                if (Data->Ai[k] + 1 > nrow) nrow = Data->Ai[k] + 1;
        }
        Data->nrow = nrow;
    }
    KVRint nrow = Data->nrow;

    /* Steps 12 and 13: lambda and x when the caller gave none. */
    /* An array that tevra created in an earlier call for a smaller problem
     * counts as absent: a new one replaces it. */
    status = KVR_OK;
    if (Data->lambda != nullptr && Data->lambda == Data->lambda_created &&
        Data->lambda_created_size < nrow)
        Data->lambda = nullptr;
    if (nrow > 0 && Data->lambda == nullptr) {
        if (Parm->use_lambda == TRUE)
            return exit_fast(TEVRA_LAMBDA_MISSING, &Com);
        double *lambda = new_filled(&status, nrow, 0.0);
        if (status != KVR_OK) return exit_fast(TEVRA_OUT_OF_MEMORY, &Com);
        kvr_free(Data->lambda_created);
        Data->lambda = Data->lambda_created = lambda;
        Data->lambda_created_size = nrow;
    }
    if (Data->x != nullptr && Data->x == Data->x_created &&
        Data->x_created_size < ncol)
        Data->x = nullptr;
    if (Data->x == nullptr) {
        double *x = new_filled(&status, ncol, 0.0);
        if (status != KVR_OK) return exit_fast(TEVRA_OUT_OF_MEMORY, &Com);
        kvr_free(Data->x_created);
        Data->x = Data->x_created = x;
        Data->x_created_size = ncol;
        if ((cls == TEVRA_UNC || cls == TEVRA_BNC || cls == TEVRA_QP ||
             cls == TEVRA_NL) && Parm->PrintLevel)
            std::puts("Warning: This problem class requires a starting\n"
                      "         guess for the solution. Since no starting\n"
                      "         guess was given, we use zero.");
    }
    Com.x = Data->x;
    Com.lambda = Data->lambda;

    /* Routing.  The knapsack solver takes the knapsack class, and one-row
     * problems given by a diagonal or a cost, unless the objective is a
     * quadratic with a Hessian or the distance to y. */
    if (cls == TEVRA_LBTSACK ||
        (nrow == 1 && cls != TEVRA_QP && cls != TEVRA_PROJ &&
         (Data->d != nullptr || Data->c != nullptr)))
        return knapsack_route(Data, &Com);

    /* The counters of the remaining roads start from zero. */
    TEVRAstat *Stat = Com.tevrastat;
    Stat->mcnf = Stat->mcng = 0;
    Stat->gpit = Stat->gpnf = Stat->gpng = 0;
    Stat->agpit = Stat->agpnf = Stat->agpng = 0;
    Stat->nproject = Stat->nbad_dir = 0;
    Stat->err = 0.0;
    CGstat *cgstat = Com.cgstat;
    cgstat->iter = cgstat->nfunc = cgstat->ngrad = 0;
    cgstat->IterSub = cgstat->NumSub = 0;

    if (cls == TEVRA_UNC ||
        (cls == TEVRA_QP && Data->Ap == nullptr && Data->a == nullptr &&
         Data->lo == nullptr && Data->hi == nullptr))
        return unconstrained_route(Data, &Com);

    return general_path(&Com);
}
