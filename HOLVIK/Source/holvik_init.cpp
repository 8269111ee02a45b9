/* ========================================================================== */
/* holvik_init.cpp: build of the projection solver's internal problem: the   */
/* row ordering, the multilevel block tree, the renumbered data and the      */
/* working storage.                                                           */
/* ========================================================================== */

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "holvik_internal.h"

namespace {

const double HV_INF = std::numeric_limits<double>::infinity();

/* Largest count that kvr_malloc accepts. */
const int64_t HV_MAXCOUNT = INT32_MAX;

/* Scratch of the build that is not kept in the records; released on every
 * exit. */
struct InitScratch {
    KVRint *Cmember = nullptr;   /* component of each caller row        */
    KVRint *CParent = nullptr;   /* parent of each component            */
    KVRint *tree = nullptr;      /* block tree and column scratch        */
    KVRint *perm = nullptr;      /* ordering before the block grouping  */
    KVRint *perm2 = nullptr;     /* a second ordering, when two compete */
    KVRint *counts = nullptr;    /* symbolic counts of an ordering (5m)  */
    ~InitScratch()
    {
        kvr_free(Cmember);
        kvr_free(CParent);
        kvr_free(tree);
        kvr_free(perm);
        kvr_free(perm2);
        kvr_free(counts);
    }
};

/* Map a CHOLMOD failure status to the solver's status. */
int init_cholmod_status(const cholmod_common *cmm)
{
    if (cmm->status == CHOLMOD_OUT_OF_MEMORY) return HOLVIK_CHOLMOD_OUT_OF_MEMORY;
    if (cmm->status == CHOLMOD_TOO_LARGE) return HOLVIK_CHOLMOD_TOO_LARGE;
    return HOLVIK_CHOLMOD_ERROR;
}

/* Count the strict inequality rows (bu_i > bl_i, an absent side being
 * -inf / +inf).  With check set, the first row whose sides are not ordered
 * (bl_i <= bu_i fails, which NaN also fails) is recorded in Stat and the
 * result is -1. */
KVRint init_count_ineq(const double *bl, const double *bu, KVRint m,
                       int check, HVstat *Stat)
{
    if (bl != nullptr && bl == bu) return 0;
    KVRint ni = 0;
    for (KVRint i = 0; i < m; i++) {
        const double l = (bl != nullptr) ? bl[i] : -HV_INF;
        const double u = (bu != nullptr) ? bu[i] : HV_INF;
        if (check && bl != nullptr && bu != nullptr && !(l <= u)) {
            Stat->lobad = l;
            Stat->hibad = u;
            Stat->ibad = i;
            return -1;
        }
        if (u > l) ni++;
    }
    return ni;
}

/* Right side of internal row i (caller row r): an equality row takes bl_r;
 * a strict inequality row becomes inequality k = *nk + 1 with right side 0. */
void init_row_side(HVprob *P, const double *bl, const double *bu, KVRint i,
                   KVRint r, KVRint *nk)
{
    const double l = (bl != nullptr) ? bl[r] : -HV_INF;
    const double u = (bu != nullptr) ? bu[r] : HV_INF;
    if (u > l) {
        const KVRint k = ++(*nk);
        P->b[i] = 0.0;
        P->bl[k] = l;
        P->bu[k] = u;
        P->ineq_row[k] = i;
    } else {
        P->b[i] = l;
    }
}

/* Size of a subtree of the separator tree below which it becomes one
 * block. */
const size_t HV_ND_SMALL = 500;

/* Flops and nonzeros of the factor of A(perm,:) A(perm,:)' from a
 * symbolic analysis with the scratch work (5m ints).  False when CHOLMOD
 * failed (its status in cmm). */
bool init_order_counts(cholmod_sparse *A, KVRint *perm, KVRint *work,
                       double *fl, double *lnz, cholmod_common *cmm)
{
    const KVRint m = (KVRint) A->nrow;
    cholmod_sparse *CT = cholmod_ptranspose(A, 0, perm, nullptr, 0, cmm);
    cholmod_sparse *C = (CT != nullptr) ? cholmod_transpose(CT, 0, cmm)
                                        : nullptr;
    bool ok = false;
    if (C != nullptr) {
        KVRint *Parent = work, *Post = work + m, *Count = work + 2 * m;
        KVRint *First = work + 3 * m, *Level = work + 4 * m;
        cholmod_etree(CT, Parent, cmm);
        cholmod_postorder(Parent, m, nullptr, Post, cmm);
        cholmod_rowcolcounts(C, nullptr, C->ncol, Parent, Post, nullptr, Count,
                             First, Level, cmm);
        ok = (cmm->status >= CHOLMOD_OK);
        *fl = cmm->fl;
        *lnz = cmm->lnz;
    }
    cholmod_free_sparse(&C, cmm);
    cholmod_free_sparse(&CT, cmm);
    return ok;
}

/* Nested dissection of A A' into perm with its separator tree (CParent,
 * Cmember), collapsed into blocks: a subtree with fewer than HV_ND_SMALL
 * rows, or whose separator holds nd_oksep of its rows or more, becomes one
 * block.  CHOLMOD's dissection stops at graphs of HV_ND_SMALL rows too:
 * splitting a smaller graph only makes subtrees that the collapse merges
 * again, and the constrained minimum degree ordering that follows the
 * dissection orders the rows of such a graph in any case.  Returns the
 * number of blocks (0 when CHOLMOD failed). */
SuiteSparse_long init_dissect(cholmod_sparse *A, KVRint *perm, KVRint *CParent,
                              KVRint *Cmember, int PrintLevel,
                              cholmod_common *cmm)
{
    const double nd_oksep = 0.06;
    const KVRint m = (KVRint) A->nrow;
    cmm->current = 0;
    cmm->method[0].nd_components = 1;
    const size_t nd_small0 = cmm->method[0].nd_small;
    cmm->method[0].nd_small = HV_ND_SMALL;
    if (PrintLevel) {
        printf("nd_components: %d\n", cmm->method[0].nd_components);
        fflush(stdout);
    }
    SuiteSparse_long nb = cholmod_nested_dissection(A, nullptr, 0, perm,
                                                    CParent, Cmember, cmm);
    cmm->method[0].nd_small = nd_small0;
    if (PrintLevel) {
        printf("orig blks %d\n", (int) nb);
        printf("prune %g %d\n", nd_oksep, (int) HV_ND_SMALL);
        fflush(stdout);
    }
    if (cmm->status < CHOLMOD_OK || nb <= 0) return 0;
    nb = cholmod_collapse_septree(m, nb, nd_oksep, HV_ND_SMALL, CParent,
                                  Cmember, cmm);
    if (PrintLevel) {
        printf("blks: %d\n", (int) nb);
        fflush(stdout);
    }
    return (cmm->status >= CHOLMOD_OK && nb > 0) ? nb : 0;
}

/* Of two orderings of A A', perm (whose factor takes fl flops) and alt,
 * keep in perm the one whose factor takes fewer flops.  work: 5m ints.
 * CHOLMOD's status is left in cmm. */
void init_keep_cheaper(cholmod_sparse *A, KVRint *perm, double fl,
                       KVRint *alt, KVRint *work, cholmod_common *cmm)
{
    double fl2, lnz2;
    if (init_order_counts(A, alt, work, &fl2, &lnz2, cmm) && fl2 < fl)
        kvr_copyi(perm, alt, (KVRint) A->nrow);
}

/* a = max (a, b) for the scratch sizes. */
inline void raise_to(int64_t &a, int64_t b)
{
    if (b > a) a = b;
}

}  // namespace

/* -------------------------------------------------------------------------- */
/* holvik_init: build the internal problem of I from hvdata.                  */
/*                                                                            */
/* Input: hvdata (dimensions, A in compressed columns, sides, bounds, point, */
/*   singletons, ni: -1 asks for the strict rows to be counted); I with      */
/*   Prob, Work and Check created and empty, Parm and Stat set, Work's       */
/*   loExists, hiExists, x and lambda set (and Work->cmm allocated when      */
/*   Parm->cholmod is TRUE).                                                  */
/* Output: the internal problem in I->Prob and I->Work, the statistics reset */
/*   and sized, hvdata->ni = the number of strict inequality rows.           */
/* Result: 0 built; 901 out of memory; 106 a row with bl > bu (counted      */
/*   here); 111 singletons with inequalities; 113 singletons with            */
/*   start_guess != 0; 115, 116, 117 CHOLMOD failures.  On failure the      */
/*   arrays made so far stay in the records and go with the state.          */
/*                                                                            */
/* The number of strict rows is always counted from the sides, even when    */
/* the caller gives ni: the arrays sized by it are written for every row    */
/* with bu > bl, so a wrong count would write past their ends.              */
/* -------------------------------------------------------------------------- */
int holvik_init(HVcom *I, HVdata *hvdata)
{
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    int status = 0;
    InitScratch S;

    /* ---- dimensions ---- */
    const KVRint m = hvdata->nrow;
    const KVRint n = hvdata->ncol;
    const KVRint nsing = hvdata->nsing;
    const KVRint *uAp = hvdata->Ap;
    const KVRint *uAi = hvdata->Ai;
    const double *uAx = hvdata->Ax;
    const KVRint Annz = uAp[n];
    P->nrow = m;
    P->ncol = n;
    P->nsing = nsing;
    const int use_chol = (Parm->cholmod != 0);
    const int PrintLevel = Parm->PrintLevel;

    /* ---- statistics ---- */
    kvr_free(Stat->updowns);
    kvr_free(Stat->solves);
    holvik_initstat(Stat);
    Stat->ssormaxits = Parm->ssormaxits;
    Stat->maxstagnate = Parm->maxstagnate;
    Stat->cholmod = Parm->cholmod;
    Stat->nrow = m;

    /* ---- shifts ---- */
    W->sigma = (Parm->use_prox == TRUE) ? Parm->proxsigma : Parm->sigma;
    W->proxsigma = Parm->proxsigma;
    W->Asigma = Parm->Asigma;
    W->SSORsigma = Parm->SSORsigma;
    W->absAxk = 0.0;
    W->errdual = HV_INF;

    /* ---- inequalities ---- */
    const double *bl = hvdata->bl;
    const double *bu = hvdata->bu;
    KVRint ni = init_count_ineq(bl, bu, m, hvdata->ni < 0, Stat);
    if (ni < 0) return HOLVIK_BAD_SIDES;
    hvdata->ni = ni;
    if (ni > 0 && nsing > 0) return HOLVIK_SING_WITH_INEQ;
    if (nsing > 0 && Parm->start_guess != 0) return HOLVIK_SING_START_GUESS;
    P->ni = ni;
    const KVRint K = ni + nsing;
    const int64_t ntot = (int64_t) n + K + 1;

    /* ---- working state ---- */
    W->fac = 0;
    W->nrowadd = W->nrowdel = W->ncoladd = W->ncoldel = 0;
    W->gamma = Parm->gamma;
    W->chg_coor = W->chg_ssor0 = W->chg_ssor1 = W->chg_sparsa = TRUE;
    W->sparsaOK = TRUE;
    W->Annz = 0;
    W->shiftl_is_zero = FALSE;
    W->nd = 0;

    /* ---- arrays of both builds ---- */
    const int loUse = W->loExists;
    const int hiUse = W->hiExists;
    const KVRint nns = (KVRint) ((ntot > m) ? ntot : m);
    if (ntot > HV_MAXCOUNT) return 901;
    W->ns = (KVRint *) kvr_malloc(&status, nns, sizeof(KVRint));
    W->ATp = (KVRint *) kvr_malloc(&status, m + 1, sizeof(KVRint));
    W->ATi = (KVRint *) kvr_malloc(&status, Annz, sizeof(KVRint));
    W->ATx = (double *) kvr_malloc(&status, Annz, sizeof(double));
    W->AFTp = (KVRint *) kvr_malloc(&status, m + 1, sizeof(KVRint));
    W->AFTnz = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
    W->AFTi = (KVRint *) kvr_malloc(&status, Annz, sizeof(KVRint));
    W->AFTx = (double *) kvr_malloc(&status, Annz, sizeof(double));
    W->AFT = (cholmod_sparse *) kvr_malloc(&status, 1, sizeof(cholmod_sparse));
    W->lambda_tot = (double *) kvr_malloc(&status, m, sizeof(double));
    W->dlambda = (double *) kvr_malloc(&status, m, sizeof(double));
    W->shift_l = (double *) kvr_malloc(&status, m, sizeof(double));
    W->b = (double *) kvr_malloc(&status, m, sizeof(double));
    W->D = (double *) kvr_malloc(&status, m, sizeof(double));
    W->dropped = (KVRint *) kvr_malloc(&status, K, sizeof(KVRint));
    W->F = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
    W->ib = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
    W->c = (double *) kvr_malloc(&status, n, sizeof(double));
    if (loUse) {
        W->lo = (double *) kvr_malloc(&status, n, sizeof(double));
        P->lo = (double *) kvr_malloc(&status, n, sizeof(double));
    }
    if (hiUse) {
        W->hi = (double *) kvr_malloc(&status, n, sizeof(double));
        P->hi = (double *) kvr_malloc(&status, n, sizeof(double));
    }
    W->RLinkUp = (KVRint *) kvr_malloc(&status, m + 1, sizeof(KVRint));
    W->RLinkDn = (KVRint *) kvr_malloc(&status, m + 1, sizeof(KVRint));
    W->SLinkUp = (KVRint *) kvr_malloc(&status, K + 3, sizeof(KVRint));
    W->SLinkDn = (KVRint *) kvr_malloc(&status, K + 3, sizeof(KVRint));
    P->ineq_row = (KVRint *) kvr_malloc(&status, K + 2, sizeof(KVRint));
    W->ir = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
    P->b = (double *) kvr_malloc(&status, m, sizeof(double));
    if (nsing > 0) {
        W->slo = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        W->shi = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        P->row_sing = (KVRint *) kvr_malloc(&status, m + 1, sizeof(KVRint));
        P->singc = (double *) kvr_malloc(&status, nsing + 1, sizeof(double));
        P->singlo = (double *) kvr_malloc(&status, nsing + 1, sizeof(double));
        P->singhi = (double *) kvr_malloc(&status, nsing + 1, sizeof(double));
    } else {
        P->bl = (double *) kvr_malloc(&status, K + 1, sizeof(double));
        P->bu = (double *) kvr_malloc(&status, K + 1, sizeof(double));
    }
    if (status) return 901;
    holvik_cholmod_sparse(W->AFT, n, m, Annz, W->AFTp, W->AFTnz, W->AFTi,
                          W->AFTx, FALSE, FALSE, CHOLMOD_REAL);

    /* ---- CHOLMOD control record and the arrays of the factor upkeep ---- */
    cholmod_common *cmm = W->cmm;
    if (use_chol) {
        cholmod_start(cmm);
        cmm->final_asis = 0;
        cmm->final_super = 0;
        cmm->final_ll = 0;
        cmm->final_pack = 0;
        cmm->final_monotonic = 0;
        cmm->final_resymbol = 1;
        cmm->print = 0;
        cmm->grow0 = 1.1;
        cmm->grow1 = 1.2;
        cmm->grow2 = 5;
        cmm->nrealloc_col = 0;
        cmm->nrealloc_factor = 0;
        cmm->error_handler = nullptr;
        W->L = cholmod_allocate_factor(m, cmm);
        if (cmm->status < CHOLMOD_OK) return init_cholmod_status(cmm);
        W->changeRHS = (double *) kvr_malloc(&status, m, sizeof(double));
        W->cold = (double *) kvr_malloc(&status, n, sizeof(double));
        P->Anz = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
        P->Ax = (double *) kvr_malloc(&status, Annz, sizeof(double));
        P->Ai = (KVRint *) kvr_malloc(&status, Annz, sizeof(KVRint));
        P->Ap = (KVRint *) kvr_malloc(&status, n + 1, sizeof(KVRint));
        P->y = (double *) kvr_malloc(&status, n, sizeof(double));
        W->RowmodFlag = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        W->RowmodList = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        W->ColmodFlag = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
        W->ColmodList = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
        W->newrow = (double *) kvr_malloc(&status, m, sizeof(double));
        W->Cp = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
        W->Cnz = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
        P->rowperm = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        P->colperm = (KVRint *) kvr_malloc(&status, n, sizeof(KVRint));
        KVRint su = (KVRint) std::floor(3.0 * std::sqrt((double) n));
        if (su < 10) su = 10;
        W->size_updowns = su;
        Stat->size_updowns = su;
        Stat->updowns = (KVRint *) kvr_malloc(&status, su + 1, sizeof(KVRint));
        if (status) return 901;
        kvr_initx(W->changeRHS, 0.0, m);
        kvr_initi(W->RowmodFlag, -1, m);
        kvr_initi(W->ColmodFlag, -1, n);
        kvr_initx(W->newrow, 0.0, m);
        kvr_initi(Stat->updowns, 0, su + 1);
    } else {
        P->Ap = const_cast<KVRint *>(uAp);
        P->Ai = const_cast<KVRint *>(uAi);
        P->Ax = const_cast<double *>(uAx);
        P->y = hvdata->y;
        W->return_chol = 0;
    }
    if (nsing > 0) {
        kvr_initi(W->slo, 0, m);
        kvr_initi(W->shi, 0, m);
    }
    P->ineq_row[K + 1] = m;
    kvr_initi(W->ir, 0, m);
    kvr_initi(W->ns, -1, nns);
    /* Lists that match the codes of a state that has not run yet (a state
     * built for a point that was feasible already is kept before the
     * start-up phase or a hot start sets them): every row in the active
     * list (code 0), every column free, both side lists empty. */
    kvr_initi(W->ib, 0, n);
    for (KVRint i = 0; i < m; i++) {
        W->RLinkUp[i] = i + 1;
        W->RLinkDn[i] = (i > 0) ? i - 1 : m;
    }
    W->RLinkUp[m] = (m > 0) ? 0 : m;
    W->RLinkDn[m] = (m > 0) ? m - 1 : m;
    W->SLinkUp[K + 1] = W->SLinkDn[K + 1] = K + 1;
    W->SLinkUp[K + 2] = W->SLinkDn[K + 2] = K + 2;

    int blks = 1;
    double Amax = 0.0;
    if (use_chol) {
        /* ---- ordering of the rows ---- */
        const double t0 = kvr_timer();
        S.Cmember = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        S.CParent = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        S.perm = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
        W->A = (cholmod_sparse *) kvr_malloc(&status, 1, sizeof(cholmod_sparse));
        if (status) return 901;
        holvik_cholmod_sparse(W->A, m, n, Annz, const_cast<KVRint *>(uAp),
                              nullptr, const_cast<KVRint *>(uAi),
                              const_cast<double *>(uAx), TRUE, TRUE,
                              CHOLMOD_REAL);
        KVRint maxcol = 0;
        for (KVRint j = 0; j < n; j++) {
            const KVRint c = uAp[j + 1] - uAp[j];
            if (c > maxcol) maxcol = c;
        }
        P->maxcol = maxcol;
        const int dense_col = ((double) maxcol > 0.5 * (double) m);
        int use_blocks = FALSE;
        const int multilevel = (Parm->multilevel == 1);
        /* An ordering for a factor without a block tree: COLAMD, the cheap
         * road.  Where its factor comes out dense (fl/lnz >= 500, the class
         * of holvik_upspeed where the numeric factorization dominates, and
         * the bound above which CHOLMOD's own analysis tries a dissection)
         * nested dissection is tried as well and the order with the
         * cheaper factor kept. */
        auto plain_order = [&]() -> int {
            if (PrintLevel) printf("--- ordering method: colamd\n");
            cholmod_colamd(W->A, nullptr, 0, TRUE, S.perm, cmm);
            if (cmm->status < CHOLMOD_OK) return 0;
            if (5 * (int64_t) m > HV_MAXCOUNT) return 901;
            S.counts = (KVRint *) kvr_malloc(&status, 5 * m, sizeof(KVRint));
            S.perm2 = (KVRint *) kvr_malloc(&status, m, sizeof(KVRint));
            if (status) return 901;
            double fl, lnz;
            if (!init_order_counts(W->A, S.perm, S.counts, &fl, &lnz, cmm))
                return 0;
            if (!(lnz > 0 && fl / lnz >= 500)) return 0;
            if (PrintLevel) printf("--- ordering method: nd\n");
            cmm->current = 0;
            cmm->method[0].nd_components = 1;
            cholmod_nested_dissection(W->A, nullptr, 0, S.perm2, S.CParent,
                                      S.Cmember, cmm);
            if (cmm->status >= CHOLMOD_OK)
                init_keep_cheaper(W->A, S.perm, fl, S.perm2, S.counts, cmm);
            return 0;
        };
        if (!multilevel && PrintLevel) {
            printf("--- ordering method: nd or colamd\n");
            printf("maxcol %ld  nrow %ld   maxcol/nrow %8.5f  "
                   "maxcol/sqrt(nrow) %8.5f\n", (long) maxcol, (long) m,
                   (double) maxcol / (double) m,
                   (double) maxcol / std::sqrt((double) m));
        }
        if (dense_col) {
            if (PrintLevel) {
                printf(multilevel ? "-- ordering method: colamd (forcing one "
                                    "block)\n"
                                  : "--- ordering method: colamd\n");
                fflush(stdout);
            }
            cholmod_colamd(W->A, nullptr, 0, TRUE, S.perm, cmm);
        } else if (multilevel) {
            const SuiteSparse_long nb = init_dissect(W->A, S.perm, S.CParent,
                                                     S.Cmember, PrintLevel, cmm);
            if (nb > 1) {
                blks = (int) nb;
                use_blocks = TRUE;
            }
        } else if (plain_order() != 0) {
            return 901;
        }
        if (cmm->status < CHOLMOD_OK) return init_cholmod_status(cmm);
        if (PrintLevel) {
            printf("\n--------------- holvik_init has found rowperm\n");
            fflush(stdout);
        }
        holvik_cholmod_sparse(W->A, m, n, Annz, P->Ap, P->Anz, P->Ai, P->Ax,
                              TRUE, FALSE, CHOLMOD_REAL);
        Stat->partition += kvr_timer() - t0;

        /* ---- block arrays ---- */
        W->Kids = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->nkids = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->parent = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->Kp = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->depth = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->leftdesc = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->joblist = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->kidsleft = (KVRint *) kvr_malloc(&status, blks, sizeof(KVRint));
        W->col_start = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->sol_start = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->row_start = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->jobcols = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->jobrows = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->Rstart = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->Rend = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
        W->sol_to_blk = (KVRint *) kvr_malloc(&status, K + 2, sizeof(KVRint));
        /* tree scratch: inverse row order (m), row counts (m), block of each
         * caller column (n), column counts per block (blks + 1), block of
         * each internal row (m + 1) */
        const int64_t ntree = 3 * (int64_t) m + n + blks + 2;
        if (ntree > HV_MAXCOUNT) return 901;
        S.tree = (KVRint *) kvr_malloc(&status, (KVRint) ntree, sizeof(KVRint));
        if (status) return 901;
        KVRint *rowinv = S.tree;
        KVRint *rowcnt = rowinv + m;
        KVRint *colblk = rowcnt + m;
        KVRint *blkcols = colblk + n;
        KVRint *rowblk = blkcols + blks + 1;

        /* ---- rows per block; rows of each block kept consecutive, blocks in
         * increasing order, the order within a block as the ordering gave ---- */
        KVRint *row_start = W->row_start;
        if (use_blocks) {
            kvr_initi(row_start, 0, blks + 1);
            for (KVRint r = 0; r < m; r++) row_start[S.Cmember[r] + 1]++;
            for (int b = 0; b < blks; b++) row_start[b + 1] += row_start[b];
            kvr_copyi(blkcols, row_start, blks);
            for (KVRint t = 0; t < m; t++) {
                const KVRint r = S.perm[t];
                P->rowperm[blkcols[S.Cmember[r]]++] = r;
            }
        } else {
            row_start[0] = 0;
            row_start[1] = m;
            kvr_copyi(P->rowperm, S.perm, m);
        }
        for (KVRint i = 0; i < m; i++) rowinv[P->rowperm[i]] = i;
        for (int b = 0; b < blks; b++)
            for (KVRint i = row_start[b]; i < row_start[b + 1]; i++)
                rowblk[i] = b;
        rowblk[m] = blks;

        /* ---- right sides and inequalities in internal row order ---- */
        KVRint nk = 0;
        for (KVRint i = 0; i < m; i++)
            init_row_side(P, bl, bu, i, P->rowperm[i], &nk);

        /* ---- singletons renumbered along the internal rows ---- */
        if (nsing > 0) {
            const KVRint *urs = hvdata->row_sing;
            KVRint k = 1;
            for (KVRint i = 0; i < m; i++) {
                const KVRint r = P->rowperm[i];
                P->row_sing[i] = k;
                for (KVRint u = urs[r]; u < urs[r + 1]; u++, k++) {
                    P->singc[k] = hvdata->singc[u];
                    P->singlo[k] = hvdata->singlo[u];
                    P->singhi[k] = hvdata->singhi[u];
                    P->ineq_row[k] = i;
                }
            }
            P->row_sing[m] = nsing + 1;
        }

        /* ---- block tree ---- */
        KVRint *parent = W->parent;
        KVRint *nkids = W->nkids;
        KVRint *depth = W->depth;
        KVRint *leftdesc = W->leftdesc;
        const int root = blks - 1;
        kvr_initi(nkids, 0, blks);
        kvr_initi(depth, -1, blks);
        kvr_initi(leftdesc, -1, blks);
        depth[root] = 0;
        leftdesc[root] = 0;
        parent[root] = -1;
        for (int b = 0; b < root; b++) {
            KVRint p = S.CParent[b];
            /* a component without a parent hangs under the root */
            if (p < 0) p = root;
            if (!(p > b && p <= root))
                kvr_error(-1, __FILE__, __LINE__,
                          "separator tree: a parent precedes its child");
            parent[b] = p;
            nkids[p]++;
        }
        for (int b = 0; b < root; b++) {
            if (nkids[b] == 0) {
                leftdesc[b] = b;
                for (KVRint p = parent[b]; p >= 0 && leftdesc[p] == -1;
                     p = parent[p])
                    leftdesc[p] = b;
            }
        }
        int maxdepth = 0;
        for (int b = root - 1; b >= 0; b--) {
            depth[b] = depth[parent[b]] + 1;
            if (depth[b] > maxdepth) maxdepth = depth[b];
        }
        W->maxdepth = maxdepth;
        Stat->maxdepth = maxdepth;
        Stat->solves = (KVRint *) kvr_malloc(&status, maxdepth + 1,
                                             sizeof(KVRint));
        if (status) return 901;
        kvr_initi(Stat->solves, 0, maxdepth + 1);

        /* ---- column blocks: a column belongs to the block of its smallest
         * internal row (the root for an empty column) ---- */
        kvr_initi(rowcnt, 0, m);
        kvr_initi(blkcols, 0, blks + 1);
        for (KVRint j = 0; j < n; j++) {
            KVRint imin = m - 1;
            for (KVRint p = uAp[j]; p < uAp[j + 1]; p++) {
                const KVRint i = rowinv[uAi[p]];
                rowcnt[i]++;
                if (i < imin) imin = i;
            }
            colblk[j] = rowblk[imin];
            blkcols[colblk[j]]++;
        }
        KVRint *Kp = W->Kp;
        KVRint *col_start = W->col_start;
        KVRint kp = 0, cs = 0;
        for (int b = 0; b < blks; b++) {
            Kp[b] = kp;
            kp += nkids[b];
            col_start[b] = cs;
            cs += blkcols[b];
        }
        col_start[blks] = n;
        /* children listed in increasing block order under their parent */
        kvr_copyi(blkcols, Kp, blks);
        for (int b = 0; b < root; b++) W->Kids[blkcols[parent[b]]++] = b;

        /* ---- inequalities per block ---- */
        KVRint *sol_to_blk = W->sol_to_blk;
        sol_to_blk[0] = 0;
        for (KVRint k = 1; k <= K + 1; k++)
            sol_to_blk[k] = rowblk[P->ineq_row[k]];
        {
            KVRint k = 1;
            for (int b = 0; b <= blks; b++) {
                while (k <= K && sol_to_blk[k] < b) k++;
                W->sol_start[b] = k;
            }
            W->sol_start[blks] = K + 1;
        }

        /* ---- columns in internal order, increasing caller order within a
         * block ---- */
        kvr_copyi(blkcols, col_start, blks);
        for (KVRint j = 0; j < n; j++) P->colperm[blkcols[colblk[j]]++] = j;
        for (KVRint k = 0; k < n; k++) {
            const KVRint j = P->colperm[k];
            P->y[k] = hvdata->y[j];
            if (loUse) P->lo[k] = hvdata->lo[j];
            if (hiUse) P->hi[k] = hvdata->hi[j];
        }

        /* ---- A by rows, column indices ascending ---- */
        KVRint *ATp = W->ATp;
        ATp[0] = 0;
        for (KVRint i = 0; i < m; i++) ATp[i + 1] = ATp[i] + rowcnt[i];
        kvr_copyi(W->AFTp, ATp, m + 1);
        kvr_copyi(rowcnt, ATp, m);
        for (KVRint k = 0; k < n; k++) {
            const KVRint j = P->colperm[k];
            for (KVRint p = uAp[j]; p < uAp[j + 1]; p++) {
                const KVRint i = rowinv[uAi[p]];
                const KVRint q = rowcnt[i]++;
                W->ATi[q] = k;
                W->ATx[q] = uAx[p];
                const double a = std::fabs(uAx[p]);
                if (a > Amax) Amax = a;
            }
        }
        P->Amax = Amax;

        /* ---- shifts scaled by the largest entry ---- */
        if (Parm->ScaleSigma && Amax != 0.0) {
            W->sigma *= Amax;
            W->Asigma *= Amax;
            W->proxsigma *= Amax;
            W->SSORsigma *= Amax;
        }
        W->Totsigma = W->sigma + W->Asigma;
        cmm->dbound = W->Totsigma;

        /* ---- A by columns in internal order, rows ascending ---- */
        KVRint *Ap = P->Ap;
        Ap[0] = 0;
        for (KVRint k = 0; k < n; k++) {
            const KVRint j = P->colperm[k];
            Ap[k + 1] = Ap[k] + (uAp[j + 1] - uAp[j]);
        }
        KVRint *next = colblk;   /* n entries, free again */
        kvr_copyi(next, Ap, n);
        for (KVRint i = 0; i < m; i++) {
            for (KVRint p = ATp[i]; p < ATp[i + 1]; p++) {
                const KVRint q = next[W->ATi[p]]++;
                P->Ai[q] = i;
                P->Ax[q] = W->ATx[p];
            }
        }
        /* every entry counts as active until the start-up phase lays out
         * the columns */
        for (KVRint k = 0; k < n; k++) P->Anz[k] = Ap[k + 1] - Ap[k];
    } else {
        /* ---- without CHOLMOD: the caller's order and arrays ---- */
        if (Parm->ScaleSigma == 1) {
            for (KVRint p = 0; p < Annz; p++) {
                const double a = std::fabs(uAx[p]);
                if (a > Amax) Amax = a;
            }
            P->Amax = Amax;
            if (Amax != 0.0) {
                W->sigma *= Amax;
                W->proxsigma *= Amax;
                W->SSORsigma *= Amax;
            }
        }
        W->Totsigma = W->sigma + W->Asigma;
        kvr_transpose(W->ATp, W->ATi, W->ATx, uAp, uAi, uAx, m, n, W->AFTp);
        kvr_copyi(W->AFTp, W->ATp, m + 1);
        KVRint nk = 0;
        for (KVRint i = 0; i < m; i++) init_row_side(P, bl, bu, i, i, &nk);
        if (nsing > 0) {
            const KVRint *urs = hvdata->row_sing;
            for (KVRint u = 0; u < nsing; u++) {
                P->singc[u + 1] = hvdata->singc[u];
                P->singlo[u + 1] = hvdata->singlo[u];
                P->singhi[u + 1] = hvdata->singhi[u];
            }
            for (KVRint i = 0; i <= m; i++) P->row_sing[i] = urs[i] + 1;
            for (KVRint i = 0; i < m; i++)
                for (KVRint k = urs[i] + 1; k <= urs[i + 1]; k++)
                    P->ineq_row[k] = i;
        }
        kvr_copyx(W->b, P->b, m);
        if (loUse) {
            kvr_copyx(P->lo, hvdata->lo, n);
            kvr_copyx(W->lo, hvdata->lo, n);
        }
        if (hiUse) {
            kvr_copyx(P->hi, hvdata->hi, n);
            kvr_copyx(W->hi, hvdata->hi, n);
        }
        Stat->solves = (KVRint *) kvr_malloc(&status, 1, sizeof(KVRint));
        if (status) return 901;
        Stat->solves[0] = 0;
        W->maxdepth = 0;
        Stat->maxdepth = 0;
    }

    /* ---- both builds ---- */
    W->blks = blks;
    Stat->blks = blks;
    W->lstart = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
    W->ustart = (KVRint *) kvr_malloc(&status, blks + 1, sizeof(KVRint));
    if (status) return 901;
    KVRint maxrow = 0;
    for (KVRint i = 0; i < m; i++) {
        const KVRint r = W->ATp[i + 1] - W->ATp[i];
        if (r > maxrow) maxrow = r;
    }
    P->maxrow = maxrow;

    /* ---- scratch sizes (64-bit, checked against the allocator's range) ---- */
    const int64_t M = m, N = n, KK = K, MR = maxrow;
    int64_t ki = 0, kd = 0;
    if (Parm->phase1 >= 0) {
        raise_to(ki, 3 * MR);
        raise_to(ki, ntot);
        raise_to(ki, M);
        raise_to(kd, ntot + 2 * M + N);
    }
    if (Parm->use_sparsa == 1) {
        raise_to(ki, ntot + M + N);
        raise_to(kd, ntot + N + M + Parm->mem);
    }
    if (Parm->use_coor_ascent == 1) {
        raise_to(ki, 3 * MR);
        raise_to(kd, MR);
    }
    if ((Parm->use_ssor0 == 1 && use_chol) || !use_chol) {
        raise_to(ki, ntot + N);
        raise_to(kd, ntot + 2 * M + N);
    }
    if ((Parm->use_ssor1 == 1 && use_chol) || !use_chol) {
        raise_to(ki, ntot + N + M);
        int64_t s = Parm->ssormem;
        if (M < s) s = M;
        if (N < s) s = N;
        if (s < 2) s = 2;
        W->ssormem = (int) s;
        raise_to(kd, ntot + 5 * M + N + (M + 4) * s + s * (s - 1) / 2);
    }
    W->nrup = W->npup = 0;
    W->nchols = 0;
    W->cholaatflops = W->rupflops = W->pupflops = 0;
    if (use_chol) {
        /* The breakpoint heap (ntot + 1 entries) of the active-set pass also
         * serves as the m-entry row-pattern scratch of the row deletions, so
         * its region is counted as max (ntot + 1, m + 1) entries. */
        const int64_t heap = (ntot + 1 > M + 1) ? ntot + 1 : M + 1;
        raise_to(ki, heap);
        raise_to(ki, 4 * M + 2 * N);
        raise_to(ki, 3 * M + N);
        raise_to(ki, M + N);
        raise_to(kd, 3 * M + 2 * N + KK + 1);
        raise_to(kd, M + ((M > N) ? M : N));
        raise_to(kd, 4 * M);
        raise_to(kd, 2 * M + N);
        raise_to(kd, ntot + 3 * M);
        if (Parm->multilevel == 1) raise_to(ki, 4 * M + 3 * N);
        raise_to(ki, 5 * M);
        ki += heap - (ntot + 1);
    }
    if (ki > HV_MAXCOUNT || kd > HV_MAXCOUNT) return 901;
    W->arrayi = (KVRint *) kvr_malloc(&status, (KVRint) ki, sizeof(KVRint));
    W->arrayd = (double *) kvr_malloc(&status, (KVRint) kd, sizeof(double));
    if (status) return 901;
    return 0;
}
