/* ========================================================================== */
/* holvik_chol.cpp: upkeep of the projection solver's LDL' factor of         */
/* A_F A_F' + beta I: refactorization with shift growth, row and column      */
/* modifications, and the active-first layout of A's columns.                */
/* ========================================================================== */

#include <cstdio>

#include "holvik_internal.h"

#include "ldlmod.h"

namespace {

/* Result of a factorization from CHOLMOD's status. */
int chol_status(int s)
{
    if (s == CHOLMOD_OK || s == CHOLMOD_DSMALL) return HOLVIK_DONE;
    if (s == CHOLMOD_NOT_POSDEF) return HOLVIK_FACTOR_FAILED;
    if (s == CHOLMOD_OUT_OF_MEMORY) return HOLVIK_CHOLMOD_OUT_OF_MEMORY;
    if (s == CHOLMOD_TOO_LARGE) return HOLVIK_CHOLMOD_TOO_LARGE;
    return HOLVIK_CHOLMOD_ERROR;
}

/* Column j is in the current factor: free with no pending change, or bound
 * with its deletion still pending. */
inline bool chol_col_in_factor(const HVwork *W, KVRint j)
{
    return (W->ib[j] == 0) == (W->ColmodFlag[j] == -1);
}

/* Columns of row i that the factor holds, ascending, with their values;
 * returns their count. */
KVRint chol_row_pattern(const HVwork *W, KVRint i, KVRint *ati, double *atx)
{
    KVRint cnt = 0;
    for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
        const KVRint j = W->ATi[p];
        if (chol_col_in_factor(W, j)) {
            ati[cnt] = j;
            if (atx != nullptr) atx[cnt] = W->ATx[p];
            cnt++;
        }
    }
    return cnt;
}

/* Count and flops of a group of modifications, split between those that
 * reach the whole factor and the partial ones (stopping below the root of
 * the block tree without a marked forward solve). */
void chol_account(HVwork *W, bool below_root, int MarkedForward, KVRint count,
                  double flops)
{
    if (below_root && MarkedForward == 0) {
        W->npup += count;
        W->pupflops += flops;
        W->npup_cur += count;
    } else {
        W->nrup += count;
        W->rupflops += flops;
        if (below_root) W->npup_cur += count;
    }
}

/* Put column j on the list of touched columns with state s (0 lose
 * entries, 1 gain entries); a column that must both lose and gain gets 2. */
inline void chol_touch(KVRint *ns, KVRint *list, KVRint *nt, KVRint j, int s)
{
    if (ns[j] == -1) {
        ns[j] = s;
        list[(*nt)++] = j;
    } else if (s == 1 && ns[j] == 0) {
        ns[j] = 2;
    }
}

void chol_touch_row(const HVwork *W, KVRint *ns, KVRint *list, KVRint *nt,
                    KVRint i, int s)
{
    for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
        chol_touch(ns, list, nt, W->ATi[p], s);
}

/* True when Post is the identity: the rows are already in a postorder of
 * the elimination tree. */
bool chol_is_identity(const KVRint *Post, KVRint m)
{
    for (KVRint k = 0; k < m; k++)
        if (Post[k] != k) return false;
    return true;
}

/* The supernodal symbolic analysis of A(:,F) A(:,F)' in the postorder Post
 * of its elimination tree Parent (both in the rows' own numbering), with
 * L's column counts in the rows' own numbering on input and the scratch
 * Work (2m ints).  The supernodes of a postordered tree are runs of
 * consecutive columns; in the rows' own order the chains of the tree are
 * broken by the rows of other subtrees and by the inactive rows, and the
 * numeric factorization runs through many small supernodes.  L gets
 * Perm = Post, its column counts in that order and the supernodal pattern
 * of P A_F A_F' P'.  Returns CHOLMOD's status. */
int chol_super_symbolic_post(cholmod_sparse *A, int *fset, size_t fsize,
                             const KVRint *Parent, const KVRint *Post,
                             KVRint *Work, cholmod_factor *L,
                             cholmod_common *cmm)
{
    const KVRint m = (KVRint) A->nrow;
    KVRint *Ipost = Work;
    KVRint *ParentP = Work + m;
    int *Perm = (int *) L->Perm;
    int *Count = (int *) L->ColCount;
    for (KVRint k = 0; k < m; k++) Ipost[Post[k]] = k;
    for (KVRint k = 0; k < m; k++) {
        const KVRint i = Post[k];
        Perm[k] = i;
        ParentP[k] = (Parent[i] < 0) ? -1 : Ipost[Parent[i]];
    }
    KVRint *own = Work;   /* Ipost is no longer needed */
    for (KVRint i = 0; i < m; i++) own[i] = Count[i];
    for (KVRint k = 0; k < m; k++) Count[k] = own[Post[k]];
    L->ordering = CHOLMOD_GIVEN;
    /* C = A(Post,F) and its transpose, patterns only */
    cholmod_sparse *CT = cholmod_ptranspose(A, 0, Perm, fset, fsize, cmm);
    if (CT == nullptr) return cmm->status;
    cholmod_sparse *C = cholmod_transpose(CT, 0, cmm);
    if (C != nullptr) cholmod_super_symbolic(C, CT, ParentP, L, cmm);
    cholmod_free_sparse(&C, cmm);
    cholmod_free_sparse(&CT, cmm);
    return cmm->status;
}

/* Rename the rows and columns of a simplicial LDL' factor of
 * P M P' (column k of L belongs to row Perm[k] of M) to M's own numbering,
 * so that L becomes the factor of M itself.  Both orders are topological
 * orders of the elimination tree, and every column of L holds rows on the
 * path from its diagonal to the root, so a renamed column keeps its rows
 * ascending and its diagonal first; each column keeps its storage.  Work:
 * m + 2 ints. */
void chol_unpermute(cholmod_factor *L, KVRint *Work)
{
    const KVRint m = (KVRint) L->n;
    const int *Perm = (const int *) L->Perm;
    int *Lp = (int *) L->p;
    int *Li = (int *) L->i;
    int *Lnz = (int *) L->nz;
    int *cnt = (int *) L->ColCount;
    int *next = (int *) L->next;
    int *prev = (int *) L->prev;
    for (KVRint k = 0; k < m; k++)
        for (int q = Lp[k]; q < Lp[k] + Lnz[k]; q++) Li[q] = Perm[Li[q]];
    int *arrays[3] = {Lp, Lnz, cnt};
    for (int *X : arrays) {
        for (KVRint k = 0; k < m; k++) Work[Perm[k]] = X[k];
        for (KVRint k = 0; k < m; k++) X[k] = Work[k];
    }
    /* the list of columns in storage order: head m + 1, tail m */
    int *lists[2] = {next, prev};
    for (int *X : lists) {
        for (KVRint k = 0; k < m; k++)
            Work[Perm[k]] = (X[k] >= 0 && X[k] < m) ? Perm[X[k]] : X[k];
        for (KVRint s = m; s < m + 2; s++)
            Work[s] = (X[s] >= 0 && X[s] < m) ? Perm[X[s]] : X[s];
        for (KVRint k = 0; k < m + 2; k++) X[k] = Work[k];
    }
    int *P = (int *) L->Perm;
    int *IP = (int *) L->IPerm;
    for (KVRint k = 0; k < m; k++) P[k] = k;
    if (IP != nullptr)
        for (KVRint k = 0; k < m; k++) IP[k] = k;
    L->ordering = CHOLMOD_NATURAL;
    L->is_monotonic = FALSE;
}

}  // namespace

/* -------------------------------------------------------------------------- */
/* holvik_rechol: factor A(:,F) A(:,F)' + beta[0] I from scratch.              */
/*                                                                            */
/* Input: A (m rows; the active-first header, or a leaf matrix), AFT its     */
/*   transpose over F (none: computed here), F/nf the free columns (none     */
/*   with nf 0: every column of A), I (the active-row list RLinkUp, shifts). */
/* Input/output: beta[0], the shift, grows with Asigma when CHOLMOD reports  */
/*   the matrix not positive definite (at most nfact_tries retries); Asigma, */
/*   Totsigma and CHOLMOD's dbound follow it.                                */
/* Output: HVwork L (stored in every case), factor statistics; the D of     */
/*   every active row is at least beta[0].                                   */
/* Result: -1 success; 114 not positive definite after the retries; 115     */
/*   integer overflow; 116 out of memory; 117 other CHOLMOD errors.  On      */
/*   failure fac = 0, so no kept state claims a valid factor.               */
/* -------------------------------------------------------------------------- */
int holvik_rechol(cholmod_sparse *A, cholmod_sparse *AFT, KVRint *F,
                  KVRint nf, double *beta, HVcom *I)
{
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    cholmod_common *cmm = W->cmm;
    const KVRint m = (KVRint) A->nrow;
    KVRint *RLinkUp = W->RLinkUp;

    /* ---- transpose when not given ---- */
    cholmod_sparse *AFTown = nullptr;
    if (AFT == nullptr) {
        if (F != nullptr && nf > 0)
            AFTown = cholmod_ptranspose(A, 1, nullptr, F, nf, cmm);
        else
            AFTown = cholmod_transpose(A, 1, cmm);
        if (AFTown == nullptr) {
            W->fac = 0;
            return chol_status(cmm->status);
        }
        AFT = AFTown;
    }
    int *fset = (F != nullptr) ? F : nullptr;
    const size_t fsize = (F != nullptr) ? (size_t) nf : A->ncol;
    KVRint *First = W->arrayi;
    KVRint *Level = First + m;
    KVRint *Post = Level + m;
    KVRint *Parent = Post + m;
    KVRint *Work = First;   /* First .. Level (2m), free after the counts */

    if (W->L != nullptr) cholmod_free_factor(&W->L, cmm);
    cholmod_factor *L = nullptr;
    int is_super = FALSE;
    bool permuted = false;
    for (int tries = 0;; tries++) {
        /* ---- symbolic analysis ---- */
        L = cholmod_allocate_factor(m, cmm);
        if (L == nullptr) break;
        cmm->anz = -1;
        cholmod_etree(AFT, Parent, cmm);
        cholmod_postorder(Parent, m, nullptr, Post, cmm);
        cholmod_rowcolcounts(A, fset, fsize, Parent, Post, nullptr,
                             (int *) L->ColCount, First, Level, cmm);
        if (cmm->status < CHOLMOD_OK) break;
        cmm->method[0].fl = cmm->fl;
        cmm->method[0].lnz = cmm->lnz;
        is_super = (cmm->supernodal > CHOLMOD_AUTO) ||
                   (cmm->supernodal == CHOLMOD_AUTO && cmm->lnz > 0 &&
                    cmm->fl / cmm->lnz >= cmm->supernodal_switch);
        /* a supernodal factor is computed in the postorder of the tree and
         * renamed to the rows' own order afterwards */
        permuted = is_super && !chol_is_identity(Post, m);
        if (permuted) {
            chol_super_symbolic_post(A, fset, fsize, Parent, Post, Work, L,
                                     cmm);
            if (cmm->status < CHOLMOD_OK) break;
        } else if (is_super) {
            cholmod_super_symbolic(A, AFT, Parent, L, cmm);
            if (cmm->status < CHOLMOD_OK) break;
        }
        /* ---- numeric factorization ---- */
        if (is_super)
            cholmod_factorize_p(A, beta, fset, fsize, L, cmm);
        else
            cholmod_rowfac_mask(A, AFT, beta, RLinkUp[m], m, nullptr,
                                RLinkUp, L, cmm);
        if (Parm->PrintLevel >= 1)
            printf("status of factorization: %i is_super: %i\n",
                   cmm->status, is_super);
        if (cmm->status != CHOLMOD_NOT_POSDEF || tries >= Parm->nfact_tries)
            break;
        /* ---- shift growth: a new factor from a fresh symbolic analysis
         * (a numeric factor cannot be refactored in place) ---- */
        W->Asigma *= Parm->Asigma_grow;
        W->Totsigma = W->Asigma + W->sigma;
        beta[0] = W->Totsigma;
        cmm->dbound = W->Totsigma;
        cholmod_free_factor(&L, cmm);
    }
    const int cstatus = cmm->status;
    if (permuted && L != nullptr && !L->is_super && !L->is_ll &&
        L->xtype == CHOLMOD_REAL)
        chol_unpermute(L, Work);
    W->L = L;
    if (AFTown != nullptr) cholmod_free_sparse(&AFTown, cmm);
    /* the status line again, after the retries */
    if (Parm->PrintLevel >= 1)
        printf("status of factorization: %i is_super: %i\n", cstatus,
               is_super);

    /* ---- statistics ---- */
    W->nchols += 1;
    W->cholaatflops += cmm->aatfl + cmm->fl;
    W->cholflops = cmm->fl;
    W->Lnnz = (KVRint) cmm->lnz;

    /* ---- no active row's pivot below the shift ---- */
    if (L != nullptr &&
        (cstatus == CHOLMOD_OK || cstatus == CHOLMOD_DSMALL ||
         cstatus == CHOLMOD_NOT_POSDEF) &&
        !L->is_super && !L->is_ll && L->xtype == CHOLMOD_REAL) {
        const int *Lp = (const int *) L->p;
        double *Lx = (double *) L->x;
        for (KVRint i = RLinkUp[m]; i < m; i = RLinkUp[i])
            if (Lx[Lp[i]] < beta[0]) Lx[Lp[i]] = beta[0];
    }
    const int result = chol_status(cstatus);
    if (result != HOLVIK_DONE) W->fac = 0;
    return result;
}

/* -------------------------------------------------------------------------- */
/* holvik_modrow: apply the pending row deletions (RowOp < 0) or additions   */
/* (RowOp >= 0) to the factor.                                                */
/*                                                                            */
/* Input: I (pending lists, layout of A); with UpdateSolve (deletions only): */
/*   nj jobs of the multilevel pass (joblist, jobrows), dl (the deleted      */
/*   rows' solution values, negated), updatework (m indices of scratch).     */
/* Input/output: forward, changeRHS (UpdateSolve): the forward solve is     */
/*   kept current; the factor, the pending lists (consumed), dropped/nd,     */
/*   AFTnz of the deleted rows, the statistics.                              */
/* Result: 1, or 0 when some modification reported a failed downdate (the  */
/*   list is still consumed to its end; the factor must not be trusted).    */
/* -------------------------------------------------------------------------- */
int holvik_modrow(HVcom *I, KVRint nj, int MarkedForward, int UpdateSolve,
                  int RowOp, double *forward, double *changeRHS, double *dl,
                  KVRint *updatework)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVstat *Stat = I->Stat;
    cholmod_common *cmm = W->cmm;
    cholmod_factor *L = W->L;
    const KVRint m = P->nrow;
    const KVRint n = P->ncol;
    int flag = 1;
    const double t0 = kvr_timer();
    KVRint nd = W->nd;
    double flops = 0.0;
    KVRint count = 0;
    KVRint lastblk = W->blks - 1;
    KVRint Rp[2] = {0, 0};
    cholmod_sparse R;

    if (UpdateSolve != 0) {
        if (RowOp > 0) {
            printf("forward solve update with row addition notimplemented "
                   "in current code\n");
            kvr_error(-1, __FILE__, __LINE__, "stop");
        }
        holvik_cholmod_sparse(&R, m, 1, m, Rp, nullptr, updatework, nullptr,
                              FALSE, TRUE, CHOLMOD_PATTERN);
        cholmod_dense X, DeltaB;
        holvik_cholmod_dense(&X, m, forward);
        holvik_cholmod_dense(&DeltaB, m, changeRHS);
        const KVRint ndel = W->nrowdel;
        W->nrowdel = 0;
        KVRint k = 0;
        lastblk = (nj > 0) ? W->joblist[nj - 1] : 0;
        for (KVRint t = 0; t < nj; t++) {
            const KVRint b = W->joblist[t];
            int colmark = W->row_start[b + 1];
            for (; k < ndel && k < W->jobrows[t]; k++) {
                const KVRint row = W->RowmodList[k];
                W->RowmodFlag[row] = -1;
                W->dropped[nd++] = row;
                KVRint *Fi = W->AFTi + W->AFTp[row];
                const KVRint fnz = W->AFTnz[row];
                W->AFTnz[row] = 0;
                double yk[2] = {-dl[row], 0.0};
                cholmod_row_lsubtree(W->A, Fi, fnz, row, L, &R, cmm);
                if (!ldlmod_rowdel_mark(row, &R, yk, &colmark, L, &X, &DeltaB,
                                        cmm))
                    flag = 0;
                flops += cmm->modfl;
                cmm->modfl = 0;
                count++;
            }
        }
    } else {
        double *atx = W->arrayd;
        double *xwork = atx + n;
        KVRint *ati = W->arrayi;
        KVRint *iwork = ati + n;
        holvik_cholmod_sparse(&R, m, 1, m, Rp, nullptr, iwork, xwork, FALSE,
                              TRUE, (RowOp < 0) ? CHOLMOD_PATTERN
                                                : CHOLMOD_REAL);
        if (RowOp < 0) {
            /* ---- deletions ---- */
            for (KVRint k = 0; k < W->nrowdel; k++) {
                const KVRint row = W->RowmodList[k];
                W->RowmodFlag[row] = -1;
                W->dropped[nd++] = row;
                W->AFTnz[row] = 0;
                const KVRint cnt = chol_row_pattern(W, row, ati, nullptr);
                cholmod_row_lsubtree(W->A, ati, cnt, row, L, &R, cmm);
                if (!ldlmod_rowdel(row, &R, L, cmm)) flag = 0;
                flops += cmm->modfl;
                cmm->modfl = 0;
                count++;
            }
            W->nrowdel = 0;
        } else {
            /* ---- additions, from the back of the list ---- */
            const KVRint nadd = W->nrowadd;
            for (KVRint k = 1; k <= nadd; k++) {
                const KVRint row = W->RowmodList[m - k];
                W->RowmodFlag[row] = -1;
                const KVRint cnt = chol_row_pattern(W, row, ati, atx);
                if (cnt > 0) {
                    holvik_rowadd_prep(row, I, W->A, ati, atx, cnt, &R,
                                       nadd - k, W->RowmodList + (m - nadd),
                                       cmm);
                    if (!ldlmod_rowadd(row, &R, L, cmm)) flag = 0;
                    flops += cmm->modfl;
                    cmm->modfl = 0;
                } else {
                    ((double *) L->x)[((int *) L->p)[row]] = W->Totsigma;
                }
                count++;
            }
            W->nrowadd = 0;
        }
    }
    W->nd = nd;

    /* ---- accounting ---- */
    chol_account(W, lastblk != W->blks - 1, MarkedForward, count, flops);
    Stat->modrow += kvr_timer() - t0;
    if (RowOp > 0)
        Stat->rowup += count;
    else
        Stat->rowdn += count;
    return flag;
}

/* -------------------------------------------------------------------------- */
/* holvik_modcol: add (ColOp > 0) or delete (ColOp <= 0) nchange columns of   */
/* the internal A in the factor, by a multiple-rank update or downdate.       */
/*                                                                            */
/* Input: column c starts at Cp[c] in Prob->Ai/Ax and has Cnz[c] entries     */
/*   (only active rows take part); with UpdateSolve, Colmark[c] is the row   */
/*   at which the update of the forward solve stops.                        */
/* Input/output: the factor; forward, changeRHS (UpdateSolve); the pending  */
/*   list of the kind (cleared: the caller passes exactly its columns); the  */
/*   statistics.                                                              */
/* Result: 1, or 0 when a deletion's downdate failed.  nchange 0 returns 1  */
/*   and changes nothing.                                                    */
/* -------------------------------------------------------------------------- */
int holvik_modcol(HVcom *I, int MarkedForward, int UpdateSolve, int ColOp,
                  KVRint *Colmark, KVRint *Cp, KVRint *Cnz, double *forward,
                  double *changeRHS, KVRint nchange)
{
    if (nchange == 0) return 1;
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVstat *Stat = I->Stat;
    cholmod_common *cmm = W->cmm;
    const KVRint m = P->nrow;
    const KVRint n = P->ncol;
    const KVRint K = P->ni + P->nsing;
    const double t0 = kvr_timer();

    /* ---- clear the pending list of this kind ---- */
    if (ColOp > 0) {
        for (KVRint k = 0; k < W->ncoladd; k++)
            W->ColmodFlag[W->ColmodList[k]] = -1;
        W->ncoladd = 0;
    } else {
        for (KVRint k = 1; k <= W->ncoldel; k++)
            W->ColmodFlag[W->ColmodList[n - k]] = -1;
        W->ncoldel = 0;
    }

    /* ---- headers over existing arrays ---- */
    cholmod_dense X, DeltaB;
    cholmod_sparse C;
    holvik_cholmod_sparse(&C, m, nchange, P->Ap[n], Cp, Cnz, P->Ai, P->Ax,
                          TRUE, FALSE, CHOLMOD_REAL);
    KVRint *marks = nullptr;
    KVRint botrow = m;
    cholmod_dense *Xp = nullptr, *DBp = nullptr;
    if (UpdateSolve != 0) {
        holvik_cholmod_dense(&X, m, forward);
        holvik_cholmod_dense(&DeltaB, m, changeRHS);
        Xp = &X;
        DBp = &DeltaB;
        botrow = Colmark[0];
        if (botrow < m) marks = Colmark;
    }

    const int r = ldlmod_updown_mask2(ColOp > 0, &C, marks, W->ir, K + 1,
                                      W->L, Xp, DBp, cmm);
    const int result = (ColOp > 0) ? 1 : r;

    /* ---- accounting ---- */
    chol_account(W, botrow < m, MarkedForward, nchange, cmm->modfl);
    Stat->modcol += kvr_timer() - t0;
    const KVRint s = Stat->size_updowns;
    if (Stat->updowns != nullptr) Stat->updowns[(nchange < s) ? nchange : s]++;
    if (ColOp > 0)
        Stat->colup += nchange;
    else
        Stat->coldn += nchange;
    return result;
}

/* -------------------------------------------------------------------------- */
/* holvik_updateAnz: repair the active-first layout of A's columns after     */
/* rows left or entered the active set.                                       */
/*                                                                            */
/* location 0: the dropped rows leave the active part; the pending additions */
/*   enter it but stay pending (their factor rows are added next).          */
/* location 1: also the pending deletions and additions are consumed (a     */
/*   refactorization follows); the pending column lists are cleared.        */
/* location 2: dropped rows and pending deletions leave; pending additions  */
/*   stay pending and untouched; the pending column additions are cleared.  */
/* Every column's first Anz[j] entries are afterwards its active rows in    */
/* ascending order.  A dropped row that became a pending addition again     */
/* keeps its entries and its slot in the pending list.                       */
/* -------------------------------------------------------------------------- */
void holvik_updateAnz(HVcom *I, int location)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint m = P->nrow;
    const KVRint n = P->ncol;
    const KVRint K = P->ni + P->nsing;
    const KVRint *Ap = P->Ap;
    KVRint *Anz = P->Anz;
    KVRint *Ai = P->Ai;
    double *Ax = P->Ax;
    const KVRint *ir = W->ir;
    KVRint *ns = W->ns;
    KVRint *RowmodFlag = W->RowmodFlag;
    KVRint *RowmodList = W->RowmodList;

    if (I->Parm->PrintLevel >= 2) printf("updateAnz, nd: %ld\n", (long) W->nd);

    /* scratch: touched columns (n), entry rows (m: leaving ones from the
     * front, new ones from the back), sort order (m), sort work (m); entry
     * values (m, the same split) */
    KVRint *list = W->arrayi;
    KVRint *erow = list + n;
    KVRint *order = erow + m;
    KVRint *swork = order + m;
    double *eval = W->arrayd;
    KVRint nt = 0;

    /* ---- dropped rows ---- */
    for (KVRint d = 0; d < W->nd; d++) {
        const KVRint i = W->dropped[d];
        if (RowmodFlag[i] == -1)
            chol_touch_row(W, ns, list, &nt, i, 0);
        else
            RowmodFlag[i] = -2 - RowmodFlag[i];
    }
    W->nd = 0;

    /* ---- pending deletions and column additions ---- */
    if (location == 1 || location == 2) {
        for (KVRint k = 0; k < W->nrowdel; k++) {
            const KVRint i = RowmodList[k];
            RowmodFlag[i] = -1;
            W->AFTnz[i] = 0;
            chol_touch_row(W, ns, list, &nt, i, 0);
        }
        W->nrowdel = 0;
        for (KVRint k = 0; k < W->ncoladd; k++)
            W->ColmodFlag[W->ColmodList[k]] = -1;
        W->ncoladd = 0;
    }

    /* ---- pending additions ---- */
    for (KVRint k = 1; k <= W->nrowadd; k++) {
        const KVRint i = RowmodList[m - k];
        if (RowmodFlag[i] >= 0) {
            if (location != 2) chol_touch_row(W, ns, list, &nt, i, 1);
        } else if (RowmodFlag[i] <= -2) {
            /* a dropped row that is pending again: its entries are still in
             * the active part; its slot comes back */
            RowmodFlag[i] = -2 - RowmodFlag[i];
        }
    }
    if (location == 1) {
        for (KVRint k = 1; k <= W->nrowadd; k++)
            RowmodFlag[RowmodList[m - k]] = -1;
        W->nrowadd = 0;
        for (KVRint k = 1; k <= W->ncoldel; k++)
            W->ColmodFlag[W->ColmodList[n - k]] = -1;
        W->ncoldel = 0;
    }

    /* ---- repair of each touched column ---- */
    for (KVRint t = 0; t < nt; t++) {
        const KVRint j = list[t];
        const int state = ns[j];
        const KVRint p0 = Ap[j];
        const KVRint pend = Ap[j + 1];
        const KVRint aend = p0 + Anz[j];
        KVRint nleave = 0, nnew = 0;
        KVRint l = aend;
        if (state == 0 || state == 2) {
            KVRint p = p0;
            while (p < aend && ir[Ai[p]] <= K) p++;
            l = p;
            for (; p < aend; p++) {
                if (ir[Ai[p]] <= K) {
                    Ai[l] = Ai[p];
                    Ax[l] = Ax[p];
                    l++;
                } else {
                    erow[nleave] = Ai[p];
                    eval[nleave] = Ax[p];
                    nleave++;
                }
            }
        }
        KVRint w = aend - 1;   /* the still-inactive block is w+1 .. pend-1 */
        if (state == 1 || state == 2) {
            w = pend - 1;
            for (KVRint p = pend - 1; p >= aend; p--) {
                if (ir[Ai[p]] <= K) {
                    nnew++;
                    erow[m - nnew] = Ai[p];
                    eval[m - nnew] = Ax[p];
                } else {
                    Ai[w] = Ai[p];
                    Ax[w] = Ax[p];
                    w--;
                }
            }
        }
        const KVRint kept = l - p0;
        Anz[j] = kept + nnew;
        /* entries that left the active part, right after the new one */
        KVRint q = p0 + Anz[j];
        for (KVRint e = nleave - 1; e >= 0; e--, q++) {
            Ai[q] = erow[e];
            Ax[q] = eval[e];
        }
        /* new entries sorted by row and merged from the top */
        if (nnew > 0) {
            KVRint *nrow = erow + (m - nnew);
            double *nval = eval + (m - nnew);
            if (nnew > 2) {
                kvr_minsorti(order, nrow, swork, nnew);
            } else if (nnew == 2) {
                order[0] = (nrow[0] < nrow[1]) ? 0 : 1;
                order[1] = 1 - order[0];
            } else {
                order[0] = 0;
            }
            KVRint src = l - 1;
            KVRint dst = p0 + Anz[j] - 1;
            for (KVRint e = nnew - 1; e >= 0; e--) {
                const KVRint r = nrow[order[e]];
                while (src >= p0 && Ai[src] > r) {
                    Ai[dst] = Ai[src];
                    Ax[dst] = Ax[src];
                    dst--;
                    src--;
                }
                Ai[dst] = r;
                Ax[dst] = nval[order[e]];
                dst--;
            }
        }
    }
    for (KVRint t = 0; t < nt; t++) ns[list[t]] = -1;
}

/* -------------------------------------------------------------------------- */
/* holvik_rowadd_prep: column k of A_F A_F' + Totsigma e_k over the rows the  */
/* factor holds, into R for a row addition.                                   */
/*                                                                            */
/* Input: k, the row's pattern ati/atx (nz columns the factor holds), A the  */
/*   active-first header, dead_rows[0 .. ndead-1] the pending additions not  */
/*   yet in the factor (left out of R).                                       */
/* Output: R (m by 1, packed, unsorted, row k first, numeric).  newrow is   */
/*   zero again afterwards.                                                   */
/* -------------------------------------------------------------------------- */
void holvik_rowadd_prep(KVRint k, HVcom *I, cholmod_sparse *A, KVRint *ati,
                        double *atx, KVRint nz, cholmod_sparse *R,
                        KVRint ndead, KVRint *dead_rows, cholmod_common *cmm)
{
    HVwork *W = I->Work;
    double *newrow = W->newrow;
    const KVRint *Ap = (const KVRint *) A->p;
    const KVRint *Anz = (const KVRint *) A->nz;
    const KVRint *Ai = (const KVRint *) A->i;
    const double *Ax = (const double *) A->x;
    KVRint *Ri = (KVRint *) R->i;
    double *Rx = (double *) R->x;
    KVRint *Rp = (KVRint *) R->p;

    cholmod_allocate_work(A->nrow, 0, 0, cmm);
    int *Flag = (int *) cmm->Flag;

    /* ---- scatter the column of A_F A_F' ---- */
    newrow[k] = W->Totsigma;
    Ri[0] = k;
    KVRint cnt = 1;
    int mark = (int) cmm->mark;
    Flag[k] = mark;
    for (KVRint t = 0; t < nz; t++) {
        const KVRint j = ati[t];
        const double akj = atx[t];
        for (KVRint p = Ap[j]; p < Ap[j] + Anz[j]; p++) {
            const KVRint i = Ai[p];
            newrow[i] += Ax[p] * akj;
            if (Flag[i] != mark) {
                Flag[i] = mark;
                Ri[cnt++] = i;
            }
        }
    }
    cholmod_clear_flag(cmm);

    /* ---- leave out the additions not yet made ---- */
    KVRint kept = cnt;
    if (ndead > 0) {
        mark = (int) cmm->mark;
        for (KVRint d = 0; d < ndead; d++) Flag[dead_rows[d]] = mark;
        cholmod_clear_flag(cmm);
        kept = 0;
        for (KVRint t = 0; t < cnt; t++) {
            const KVRint i = Ri[t];
            if (Flag[i] != mark) {
                Ri[kept++] = i;
            } else {
                newrow[i] = 0.0;
            }
        }
    }
    for (KVRint t = 0; t < kept; t++) {
        const KVRint i = Ri[t];
        Rx[t] = newrow[i];
        newrow[i] = 0.0;
    }
    Rp[0] = 0;
    Rp[1] = kept;
    R->sorted = FALSE;
    R->packed = TRUE;
}
