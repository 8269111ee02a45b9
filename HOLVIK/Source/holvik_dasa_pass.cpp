/* ========================================================================== */
/* holvik_dasa_pass.cpp: the dual active-set pass of the projection solver    */
/* (Newton steps with exact breakpoint line searches, factor modification or  */
/* refactorization), its cost model, the stopping test and the proximal       */
/* shift update.                                                              */
/* ========================================================================== */
/*
 * With one block (or multilevel off) the pass is a plain active-set method:
 * the Newton direction of all active rows comes from one factor, the line
 * search runs over every column and every kink, and the freed columns and
 * dropped rows of each wave go into the factor by modification or by a
 * fresh factorization, whichever the cost model prefers.  With several
 * blocks the pass works through the block tree in waves of jobs, from the
 * leaves to the root: each job takes its step over one subtree, a subtree
 * that no longer changes releases its parent, and a parent whose subtrees
 * are all finished becomes a separator job.  The factor then always holds
 * every active row and the solves and updates of the forward solve are cut
 * at the end of each job's subtree.
 */

#include <cmath>
#include <cstdio>

#include "holvik_internal.h"

namespace {

// Column bounds that do not exist take plus or minus this value in the stopping test and the shift
// update, so the comparisons against them simply fail without extra cases.
const double HV_INF = HUGE_VAL;

/* Side values of element k (inequality sides, or singleton bounds). */
inline double side_lo(const HVprob *P, KVRint k)
{
    return (P->ni > 0) ? P->bl[k] : P->singlo[k];
}
inline double side_hi(const HVprob *P, KVRint k)
{
    return (P->ni > 0) ? P->bu[k] : P->singhi[k];
}

/* Right side of row i for its current state: b of an equality row, the side
 * of an active inequality, 0 for an inactive inequality; with singletons the
 * row's b plus its singletons at the bound the multiplier puts them on. */
double row_side(const HVprob *P, const HVwork *W, KVRint i)
{
    // The state of a row is read from ir: above K the row is inactive and code - K is its element,
    // 0 is an equality row, and without singletons -k and k mean active at the lower and upper
    // side of element k.
    const KVRint K = P->ni + P->nsing;
    const KVRint code = W->ir[i];
    if (P->nsing > 0) {
        double s = P->b[i];
        const KVRint k0 = P->row_sing[i], k1 = P->row_sing[i + 1];
        if (code <= K) {
            // For an active row the singletons up to slo sit at singlo and the rest at singhi.
            // With singletons 4, 5, 6 and slo = 4 the side is b + singlo[4] + singhi[5] +
            // singhi[6].
            for (KVRint k = k0; k < k1; k++)
                s += (k <= W->slo[i]) ? P->singlo[k] : P->singhi[k];
        } else {
            // An inactive row rests at the kink of singleton ks, which lies between its bounds and
            // is therefore left out of the sum. The stopping test adds singlo[ks] or singhi[ks] to
            // b itself when it activates the row.
            const KVRint ks = code - K;
            for (KVRint k = k0; k < k1; k++) {
                if (k < ks) s += P->singlo[k];
                else if (k > ks) s += P->singhi[k];
            }
        }
        return s;
    }
    if (code == 0) return P->b[i];
    // The sign test has to come before the test against K, because negative codes are also at most
    // K and would otherwise index bu with a negative number.
    if (code < 0) return P->bl[-code];
    if (code <= K) return P->bu[code];
    return 0.0;
}

/* Insert node e after node after in a circular doubly linked list. */
inline void link_after(KVRint *up, KVRint *dn, KVRint after, KVRint e)
{
    // The old successor is read before up[after] is overwritten. In an empty list, or after the
    // last element, nx is the list's head node, so no end case is needed. Ascending order is up to
    // the caller, who must pass the right predecessor.
    const KVRint nx = up[after];
    up[e] = nx;
    dn[e] = after;
    up[after] = e;
    dn[nx] = e;
}
inline void unlink(KVRint *up, KVRint *dn, KVRint e)
{
    // Only the neighbours are relinked. The links of e itself keep their old values.
    const KVRint u = up[e], d = dn[e];
    up[d] = u;
    dn[u] = d;
}

/* Free entries of active row i rebuilt from its full row; returns their
 * count and sets D[i] = SSORsigma + the squares. */
KVRint rebuild_free_row(HVwork *W, KVRint i)
{
    // Reads the full row and fills the row's slots in AFTi and AFTx from their start, so whatever
    // was there before is lost. D starts at SSORsigma: with SSORsigma 0.5 and free entries 3 and 4
    // it becomes 25.5, and a row without free entries keeps 0.5.
    KVRint cnt = 0;
    double d = W->SSORsigma;
    const KVRint base = W->AFTp[i];
    for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
        const KVRint j = W->ATi[p];
        if (W->ib[j] == 0) {
            W->AFTi[base + cnt] = j;
            W->AFTx[base + cnt] = W->ATx[p];
            d += W->ATx[p] * W->ATx[p];
            cnt++;
        }
    }
    W->AFTnz[i] = cnt;
    W->D[i] = d;
    return cnt;
}

/* Free entries of row i compacted to the columns that are still free. */
void compact_free_row(HVwork *W, KVRint i)
{
    // Works in place: cnt never passes q, so an entry is read before its slot can be overwritten.
    // D is not touched here; the stopping test has already taken the squares of the newly bound
    // columns off it.
    const KVRint base = W->AFTp[i];
    KVRint cnt = 0;
    for (KVRint q = 0; q < W->AFTnz[i]; q++) {
        const KVRint j = W->AFTi[base + q];
        if (W->ib[j] == 0) {
            W->AFTi[base + cnt] = j;
            W->AFTx[base + cnt] = W->AFTx[base + q];
            cnt++;
        }
    }
    W->AFTnz[i] = cnt;
}

/* Append (j, a) to the free entries of row i. */
inline void append_free(HVwork *W, KVRint i, KVRint j, double a)
{
    // There is no check for room or for duplicates: the column must not be in the row's list yet,
    // and the caller adds a * a to D[i] itself.
    const KVRint q = W->AFTp[i] + W->AFTnz[i];
    W->AFTi[q] = j;
    W->AFTx[q] = a;
    W->AFTnz[i]++;
}

}  // namespace

/* -------------------------------------------------------------------------- */
/* holvik_block_starts: first element of each block in the lower and upper   */
/* side lists (K + 1 and K + 2 when a block has none).                        */
/* -------------------------------------------------------------------------- */
static void holvik_block_starts(HVcom *I)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint K = P->ni + P->nsing;
    // These arrays may be absent, and then there are no block starts to keep.
    if (W->lstart == nullptr || W->ustart == nullptr || W->sol_to_blk == nullptr)
        return;
    // The two list heads K + 1 and K + 2 stand for an empty part. Both are at least as large as
    // the botsol of any job range that ends at K + 1, so a walk that starts there stops at once.
    for (int b = 0; b <= W->blks; b++) {
        W->lstart[b] = K + 1;
        W->ustart[b] = K + 2;
    }
    for (KVRint k = W->SLinkUp[K + 1]; k <= K; k = W->SLinkUp[k]) {
        const KVRint blk = W->sol_to_blk[k];
        // Only the first element met in a block is stored. As the list ascends, that is the
        // block's lowest element, and later ones find the entry already set.
        if (W->lstart[blk] == K + 1) W->lstart[blk] = k;
    }
    for (KVRint k = W->SLinkUp[K + 2]; k <= K; k = W->SLinkUp[k]) {
        const KVRint blk = W->sol_to_blk[k];
        if (W->ustart[blk] == K + 2) W->ustart[blk] = k;
    }
}

/* ========================================================================== */
/* Cost model                                                                 */
/* ========================================================================== */

double holvik_upspeed(double fl, double lnz)
{
    // Weight of one factorization flop in the cost model: the more flops per entry of L, the
    // cheaper each counts. With fl = 3e6 and lnz = 1e4 the ratio is 300 and the weight 0.6. A zero
    // or non-numeric lnz gives the neutral weight 1.
    if (!(lnz > 0.0)) return 1.0;
    const double r = fl / lnz;
    if (r < 100.0) return 1.0;
    if (r < 500.0) return 0.6;
    return 0.3333;
}

int holvik_cholquery(HVcom *I)
{
    HVwork *W = I->Work;
    // With at most five active rows the matrix is factored afresh without any estimate.
    if (W->nactive <= 5) return 1;
    const double nmod = (double) W->ncoldel + (double) W->nrowadd +
                        (double) W->nrowdel + (double) W->ncoladd;
    // Price of one modification: the measured average flops of a rooted update, or the number of
    // entries in L while none has been measured.
    const double u = (W->nrup != 0) ? W->rupflops / W->nrup : (double) W->Lnnz;
    const double upspeed = holvik_upspeed(W->cholflops, (double) W->Lnnz);
    // Average work beyond the factorization itself, taken from the accumulated total. It is cut at
    // zero because cholflops is the latest count while the total is an average over earlier
    // factorizations.
    double a = (W->nchols > 0) ? W->cholaatflops / W->nchols - W->cholflops
                               : 0.0;
    if (a < 0.0) a = 0.0;
    double t = W->cholflops * upspeed + 2.0 * a;
    if (W->npup > 0) t += W->pupflops * (double) W->npup_old / W->npup;
    // Compares a fresh factorization with the pending changes. For cholflops 1e6, Lnnz 1e4, a = 0
    // and no updates measured, the weight is 0.6 and t = 6e5, while a change costs 1e4: 59 changes
    // are modified into the factor, 61 lead to a refactorization.
    return (t <= (nmod + (double) W->npup_old) * u) ? 1 : 0;
}

void holvik_iterquery(HVcom *I)
{
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    // Without a factorization the sweeps and conjugate gradients are all there is, so both are
    // switched on and the iteration limit is the largest 32-bit integer.
    if (Parm->cholmod != TRUE) {
        W->do_coor = W->do_ssor = 1;
        W->ssor1_its = 2147483647;
        return;
    }
    // With no iterative phase enabled the flags and the iteration limit keep their earlier values.
    if (Parm->use_coor_ascent != TRUE && Parm->use_ssor0 != TRUE &&
        Parm->use_ssor1 != TRUE)
        return;
    double u;
    // The price of one factor update in flops, from partial updates first, then rooted ones, then
    // a guess of four times the entries of L. The iterative phases are worth running when a sweep
    // over the free entries costs no more than this.
    if (W->npup > 0) u = W->pupflops / W->npup;
    else if (W->nrup > 0) u = W->rupflops / W->nrup;
    else u = 4.0 * (double) W->Lnnz;
    // More active inequalities than free columns raises the price of updating in proportion: 300
    // inequalities and 100 free columns triple it, which favours the iterative phases.
    if (W->nf > 0 && W->ninequal > W->nf)
        u *= (double) W->ninequal / (double) W->nf;
    const double annz = (double) W->Annz;
    W->do_coor = (u >= Parm->coorcost * annz);
    W->do_ssor = (u >= Parm->ssorcost * annz);
    if (W->do_ssor) {
        // Number of iterations that fit the price of one update, rounded up: u = 5000, ssorcost 2
        // and 1000 free entries give 2.5 and thus 3. Zero free entries also reach this branch, so
        // the division by annz is avoided for them.
        if (W->Annz > 0) W->ssor1_its = (KVRint) std::ceil(u / (Parm->ssorcost * annz));
        else W->ssor1_its = (KVRint) (u / Parm->ssorcost);
    } else {
        W->ssor1_its = 0;
    }
    // Many rows waiting to enter the factor make updating costly, so the iterative phases are
    // forced on. With 25 active rows, 3 pending additions give 0.12 and pass the test. The chg
    // flags are raised too, since holvik_dasa skips a phase whose flag is zero.
    if (W->nactive > 10 &&
        (float) W->nrowadd / (float) W->nactive >= (float) 0.1) {
        W->chg_coor = W->chg_ssor0 = W->chg_ssor1 = 1;
        if (W->ssor1_its == 0) W->ssor1_its = 1;
        W->do_coor = W->do_ssor = 1;
    }
    if (Parm->PrintLevel >= 1) {
        printf("nf: %ld ninequal: %ld upflops: %e Annz: %ld ssor1_its: %ld\n",
               (long) W->nf, (long) W->ninequal, u, (long) W->Annz,
               (long) W->ssor1_its);
        printf("do_coor: %i do_ssor: %i ssor1_its: %ld\n", W->do_coor,
               W->do_ssor, (long) W->ssor1_its);
    }
}

/* ========================================================================== */
/* The dual active-set pass                                                   */
/* ========================================================================== */

namespace {

/* Scratch of the pass inside the two work arrays. */
struct PassScratch {
    double *forward;   /* m: forward solve L^-1 r                            */
    double *dl;        /* m: Newton direction                                */
    double *pA;        /* n: A' dl                                            */
    double *Br;        /* n + K + 1: breakpoints                              */
    KVRint *Heap;      /* n + K + 1 (also colmark and updatework)             */
};

/* Right side of active row i for the forward solve: b_i less the columns'
 * changes over the row's free entries. */
double row_rhs(const HVwork *W, KVRint i)
{
    // The free entries of the row and cold must both be current. Bound columns need no term here:
    // a column enters the sum once it is freed and appended to the row, and cold then holds its
    // change.
    double r = W->b[i];
    const KVRint base = W->AFTp[i];
    for (KVRint q = 0; q < W->AFTnz[i]; q++)
        r -= W->cold[W->AFTi[base + q]] * W->AFTx[base + q];
    return r;
}

/* Forward solve of the right side r_i = b_i - sum cold_j a_ij over row i's
 * free entries, over the active rows. */
void pass_forward(HVcom *I, double *forward)
{
    HVwork *W = I->Work;
    const KVRint m = I->Prob->nrow;
    // Only active rows are filled, and the unrestricted solve then runs over the same list in
    // place. The factor must already match the free entries, so this follows a factorization and
    // not a pending modification.
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) forward[i] = row_rhs(W, i);
    const double t = kvr_timer();
    holvik_lsolve(W, forward, W->RLinkUp, W->RLinkUp[m], m, 0);
    I->Stat->lsolve += kvr_timer() - t;
}

/* A fresh factorization of A(:,F) A(:,F)' + beta I over the active rows
 * (the whole matrix: HVwork A, AFT and F). */
int pass_refactor(HVcom *I, cholmod_sparse *A, cholmod_sparse *AFT, KVRint *F,
                  KVRint nf, double *beta)
{
    HVwork *W = I->Work;
    cholmod_common *cmm = W->cmm;
    // The natural order is forced and postordering is off because the solves use row numbers
    // directly as column numbers of L. A permuted factor would break the row lists and the block
    // ranges.
    cmm->nmethods = 1;
    cmm->method[0].ordering = CHOLMOD_NATURAL;
    cmm->postorder = FALSE;
    // The old factor is released before the new one is built, so a failure in the factorization
    // does not leave the previous factor to fall back on.
    if (W->L != nullptr) cholmod_free_factor(&W->L, cmm);
    W->fac = 1;
    const double t = kvr_timer();
    const int r = holvik_rechol(A, AFT, F, nf, beta, I);
    I->Stat->chol += kvr_timer() - t;
    return r;
}

/* The pending column changes of one kind handed to holvik_modcol; columns
 * without active entries are left out.  Returns its result (1 when none). */
int pass_modcols(HVcom *I, int add)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint n = P->ncol;
    const int PrintLevel = I->Parm->PrintLevel;
    KVRint cnt = 0;
    // Both kinds share one array: additions grow from the front, deletions from the back. For n =
    // 10 two deletions sit in slots 9 and 8.
    const KVRint num = add ? W->ncoladd : W->ncoldel;
    for (KVRint k = 0; k < num; k++) {
        const KVRint j = add ? W->ColmodList[k] : W->ColmodList[n - 1 - k];
        if (PrintLevel >= 1)
            printf(add ? "add col: %ld\n" : "del col: %ld\n", (long) j);
        if (P->Anz[j] > 0) {
            // A column is handed over as its start and a length, and only its first Anz[j] entries
            // take part in the modification.
            W->Cp[cnt] = P->Ap[j];
            W->Cnz[cnt] = P->Anz[j];
            cnt++;
        }
    }
    const int r = holvik_modcol(I, 0, 0, add ? 1 : -1, nullptr, W->Cp, W->Cnz,
                                nullptr, nullptr, cnt);
    /* the list is consumed, also when every column was empty */
    if (add) {
        for (KVRint k = 0; k < W->ncoladd; k++) W->ColmodFlag[W->ColmodList[k]] = -1;
        W->ncoladd = 0;
    } else {
        for (KVRint k = 1; k <= W->ncoldel; k++)
            W->ColmodFlag[W->ColmodList[n - k]] = -1;
        W->ncoldel = 0;
    }
    return r;
}

void clear_pending_cols(HVwork *W, KVRint n)
{
    // The flags are cleared through the lists, so this must come before the counts are set to
    // zero; otherwise a flag would stay set with no list entry to find it by.
    for (KVRint k = 0; k < W->ncoladd; k++) W->ColmodFlag[W->ColmodList[k]] = -1;
    for (KVRint k = 1; k <= W->ncoldel; k++) W->ColmodFlag[W->ColmodList[n - k]] = -1;
    W->ncoladd = W->ncoldel = 0;
}

/* The part of the problem one job works on: the subtree of block b, its
 * rows toprow .. botrow - 1, columns topcol .. botcol - 1 and inequality
 * elements below botsol.  rs/re point to the subtree's first and last active
 * row, ls/us to its first element of the lower and upper lists; the job
 * keeps them current when rows drop.  marked: the solves stop at botrow. */
struct JobRange {
    KVRint t, b, topblk;
    KVRint toprow, botrow, topcol, botcol, botsol;
    KVRint *rs, *re, *ls, *us;
    int marked;
};

/* Element k leaves its side list; a list start of the job that pointed at
 * it moves on to its successor. */
inline void leave_side(HVwork *W, KVRint k, KVRint *start)
{
    // The successor may lie beyond the job's subtree or be the list head. The walks test k <
    // botsol, so either value reads as an empty list.
    if (*start == k) *start = W->SLinkUp[k];
    unlink(W->SLinkUp, W->SLinkDn, k);
}

/* One Newton step with its exact breakpoint line search over the active
 * rows, columns and kinks of one job.  Freed columns go to the pending
 * additions from the front (ncoladd), dropped rows to the pending deletions
 * (nrowdel); jobcols/jobrows of the job record the running totals.
 * Returns the step taken. */
double pass_job(HVcom *I, PassScratch &S, const JobRange &J)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVstat *Stat = I->Stat;
    const int PrintLevel = I->Parm->PrintLevel;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const KVRint b = J.b;
    const KVRint botrow = J.botrow;
    const double sigma = W->sigma;
    // The kink tests need the multiplier including the shift. lambda_tot is kept only when a shift
    // exists, so with a zero shift lambda itself is used.
    const double *lt = W->shiftl_is_zero ? W->lambda : W->lambda_tot;
    double *dl = S.dl, *pA = S.pA, *Br = S.Br;
    KVRint *Heap = S.Heap, *ns = W->ns;
    KVRint *RLinkUp = W->RLinkUp, *RLinkDn = W->RLinkDn;
    KVRint *SLinkUp = W->SLinkUp;

    if (Stat->solves != nullptr && W->depth != nullptr && b >= 0)
        Stat->solves[W->depth[b]] += 1;
    if (PrintLevel >= 2) {
        printf("jobnum: %i botblk: %i topblk: %i toprow: %ld botrow: %ld "
               "seprow: %ld topcol: %ld botcol: %ld\n", (int) J.t, (int) b,
               (int) J.topblk, (long) J.toprow, (long) botrow,
               (long) ((b >= 0 && W->row_start != nullptr) ? W->row_start[b] : 0),
               (long) J.topcol, (long) J.botcol);
        fflush(stdout);
    }

    /* ---- direction from the factor ---- */
    const KVRint first = RLinkUp[m];
    double t0 = kvr_timer();
    // The list is circular, and the backward walk continues while the row is at least toprow. From
    // the first active row it would step to the head m and go round again, so that link is set to
    // -1 for the solve and restored right after.
    RLinkDn[first] = -1;
    holvik_dltsolve(W, dl, S.forward, RLinkDn, J.toprow, *J.re, J.marked, botrow);
    RLinkDn[first] = m;
    Stat->dltsolve += kvr_timer() - t0;
    t0 = kvr_timer();

    /* ---- slope and curvature from the rows ---- */
    kvr_initx(pA + J.topcol, 0.0, J.botcol - J.topcol);
    // fd becomes the slope and sd the curvature of the dual along the step. Both are kept exact
    // through the line search by adding or removing the share of each row and column that changes
    // state.
    double fd = 0.0, sd = 0.0;
    for (KVRint r = *J.rs; r < botrow; r = RLinkUp[r]) {
        const double d = W->dlambda[r];
        // The solve yields the total change of the multipliers since the pass began. The direction
        // is that total less what earlier steps have already put into dlambda, so a step of 1
        // lands on the solution of the current system.
        const double t = dl[r] - d;
        sd += t * t;
        dl[r] = t;
        fd += (W->b[r] - sigma * d) * t;
        if (t != 0.0)
            for (KVRint p = W->ATp[r]; p < W->ATp[r + 1]; p++)
                pA[W->ATi[p]] += W->ATx[p] * t;
    }
    // The factor sigma belongs to the squares of the row steps alone, so it has to be applied
    // before the squares of the free columns are added below.
    sd *= sigma;

    /* ---- columns ---- */
    double st = 1.0;
    KVRint nbrk = 0;
    for (KVRint j = J.topcol; j < J.botcol; j++) {
        const double t = pA[j];
        // A free column follows the step at once and adds to slope and curvature. A bound column
        // contributes nothing until its breakpoint, and then only if it moves towards the inside
        // of its bounds.
        if (W->ib[j] == 0) {
            sd += t * t;
            fd -= W->c[j] * t;
        } else if ((W->ib[j] < 0 && t > 0.0) || (W->ib[j] > 0 && t < 0.0)) {
            // The step at which the column's value c + s t reaches its bound. With c = -2 at a
            // lower bound and t = 4 it comes free at s = 0.5. Breakpoints from 1 on are dropped
            // because the step is capped at 1.
            const double s = -W->c[j] / t;
            if (s < 1.0) {
                Br[j] = s;
                Heap[++nbrk] = j;
            }
        }
    }
    /* ---- kinks ---- */
    if (fd > 0.0) {
        // Rows at their lower side can reach the kink only by a falling multiplier, rows at their
        // upper side only by a rising one. A total multiplier of 3 with t = -6 gets there at s =
        // 0.5.
        for (int side = 0; side < 2; side++) {
            for (KVRint k = side ? *J.us : *J.ls; k < J.botsol; k = SLinkUp[k]) {
                const KVRint r = P->ineq_row[k];
                const double t = dl[r];
                if ((side == 0 && t < 0.0) || (side == 1 && t > 0.0)) {
                    const double s = (P->ni > 0)
                        ? -(lt[r] + W->dlambda[r]) / t
                        : (P->singc[k] - W->dlambda[r] - lt[r]) / t;
                    if (s < st) {
                        // Kinks are stored from index n on, so one heap holds both kinds and e < n
                        // tells them apart. A multiplier slightly past its kink would give a
                        // negative step and is set to 0.
                        Br[n + k] = (s > 0.0) ? s : 0.0;
                        Heap[++nbrk] = n + k;
                    }
                }
            }
        }
    } else {
        // Without a positive slope there is nothing to gain. The breakpoints collected so far are
        // discarded before their positions are entered in ns, so ns needs no clean-up on this
        // path.
        st = 0.0;
        nbrk = 0;
    }
    if (PrintLevel >= 2) {
        printf("nbrk: %ld st: %e\n", (long) nbrk, st);
        fflush(stdout);
    }

    /* ---- line search ---- */
    if (nbrk > 0) {
        const double st0 = st;
        holvik_minheap_build(Heap, Br, nbrk);
        // While the heap exists, ns[e] is the position of element e in it, counted from 1, and -1
        // means not in the heap. A dropped row changes the breakpoints of its columns, and this is
        // how they are found.
        for (KVRint i = 1; i <= nbrk; i++) ns[Heap[i]] = i;
        st = 0.0;
        int lineflag = 0;
        while (nbrk > 0) {
            // With no curvature left no minimizing step can be computed. The search stops at the
            // last breakpoint passed, and lineflag 2 holds back the final extension.
            if (sd <= 0.0) {
                lineflag = 2;
                break;
            }
            const KVRint e = Heap[1];
            double B = Br[e];
            // Rounding can put a column's breakpoint slightly below zero or make it not a number;
            // the negated test catches both and sets it to 0.
            if (!(B > 0.0)) B = 0.0;
            Br[e] = B;
            // The nearest breakpoint lies beyond the cap, so the current piece is the last one:
            // the step ends at its stationary point or at the cap, whichever comes first.
            if (B >= st0) {
                const double s1 = st + fd / sd;
                if (s1 < st0) st = s1;
                else {
                    st = st0;
                    lineflag = -2;
                }
                fd = 0.0;
                break;
            }
            holvik_minheap_delete(Heap, ns, Br, &nbrk, 1);
            // Slope at the breakpoint. On one piece it falls linearly at the rate sd, so a value
            // that is still positive means the maximum lies further on.
            const double fn = fd - (B - st) * sd;
            if (PrintLevel >= 2) {
                printf("    brk: %ld col: %ld fn: %9.3e fd: %9.3e sd: %9.3e "
                       "st: %9.3e Br_value: %9.3e\n", (long) nbrk, (long) e,
                       fn, fd, sd, st, B);
                fflush(stdout);
            }
            if (fn <= 0.0) {
                // The slope crosses zero inside this piece and the step is interpolated. From st =
                // 0.2 and B = 0.6 with slopes 3 and -1 it becomes 0.2 + 0.4 * 3 / 4 = 0.5. Equal
                // slopes would divide by zero and leave st alone.
                if (fd != fn) st = st + (B - st) * fd / (fd - fn);
                fd = 0.0;
                break;
            }
            fd = fn;
            st = B;
            KVRint r = -1;
            if (e < n) {
                /* a column comes off its bound */
                if (PrintLevel >= 2) printf("     add col: %ld\n", (long) e);
                W->F[W->nf++] = e;
                // The column's value is zero at its own breakpoint, so the slope has no jump here
                // and only the curvature grows.
                sd += pA[e] * pA[e];
                W->ib[e] = 0;
                holvik_pending_col(W, n, e, 1);
            } else {
                /* an inequality reaches its kink: its row drops */
                const KVRint k = e - n;
                r = P->ineq_row[k];
                if (PrintLevel >= 2)
                    printf("     drop row: %ld ir: %ld\n", (long) r, (long) W->ir[r]);
                W->ir[r] = K + k;
                holvik_pending_row(W, m, r, 0);
                // The ends of the job's row range move before the row is unlinked. If the row was
                // the only one, both ends go to its successor, which lies at or beyond botrow, and
                // the range reads as empty.
                if (r == *J.rs) {
                    if (r == *J.re) *J.re = RLinkUp[r];
                    *J.rs = RLinkUp[r];
                } else if (r == *J.re) {
                    *J.re = RLinkDn[r];
                }
                unlink(RLinkUp, RLinkDn, r);
                const double d = dl[r];
                // Delta is the row's move within this step so far, delta its move since the pass
                // began. The first corrects the columns' current values, the second goes into cold
                // and the side.
                const double Delta = st * d;
                const double delta = W->dlambda[r] + Delta;
                // The row is out of the list, so its direction entry is free. It now carries the
                // negated total change, which holvik_modrow receives through the dl argument.
                dl[r] = -delta;
                W->dlambda[r] = 0.0;
                // The multiplier is set to the kink itself and not computed from the step, so the
                // total is on it without the rounding of st * d.
                W->lambda[r] = (P->ni > 0) ? -W->shift_l[r]
                                           : P->singc[k] - W->shift_l[r];
                if (W->shiftl_is_zero) W->lambda[r] = (P->ni > 0) ? 0.0 : P->singc[k];
                // After this b[r] is the row's slope factor at the current step, which is what the
                // next line must take out of fd. The side is removed from b only after that, or
                // the wrong amount would be subtracted.
                W->b[r] -= sigma * delta;
                fd -= W->b[r] * d;
                sd -= sigma * d * d;
                // A positive direction means the row left from its upper side, a negative one from
                // its lower side. With singletons an active row can have an element in both lists,
                // so the other one has to leave as well.
                if (d > 0.0) {
                    W->b[r] -= side_hi(P, k);
                    leave_side(W, k, J.us);
                    if (P->nsing > 0) {
                        W->shi[r] = 0;
                        if (W->slo[r] != 0) {
                            leave_side(W, W->slo[r], J.ls);
                            W->slo[r] = 0;
                        }
                    }
                } else {
                    W->b[r] -= side_lo(P, k);
                    leave_side(W, k, J.ls);
                    if (P->nsing > 0) {
                        W->slo[r] = 0;
                        if (W->shi[r] != 0) {
                            leave_side(W, W->shi[r], J.us);
                            W->shi[r] = 0;
                        }
                    }
                }
                for (KVRint p = W->ATp[r]; p < W->ATp[r + 1]; p++) {
                    const KVRint j = W->ATi[p];
                    const double a = W->ATx[p];
                    W->cold[j] += a * delta;
                    const double u = pA[j];
                    // Value of the column at the current step, taken before c and pA change; the
                    // slope and breakpoint corrections below depend on it.
                    const double cj = W->c[j] + st * u;
                    // The row's past move is put into c and its direction is taken out of pA,
                    // which leaves the column's value at st as it was. With st = 0.5, d = 2, a =
                    // 3, c = 1 and u = 10 the value is 6; afterwards c = 4 and pA = 4 give 6
                    // again.
                    W->c[j] += Delta * a;
                    const double t = d * a;
                    pA[j] = u - t;
                    if (W->ib[j] == 0) {
                        fd += cj * t;
                        // Replaces the old square by the new one without forming both: u * u less
                        // the square of the new pA is their sum times t.
                        sd -= (u + pA[j]) * t;
                    } else if ((W->ib[j] < 0 && pA[j] > 0.0) ||
                               (W->ib[j] > 0 && pA[j] < 0.0)) {
                        // The new breakpoint is measured from the current step, as the column's
                        // value there is cj and its rate has changed. Past the cap it leaves the
                        // heap; otherwise it is moved or added, with ns preventing a second entry
                        // for the same column.
                        Br[j] = st - cj / pA[j];
                        if (ns[j] != -1) {
                            if (Br[j] > st0)
                                holvik_minheap_delete(Heap, ns, Br, &nbrk, ns[j]);
                            else
                                holvik_minheap_update(Heap, ns, Br, nbrk, ns[j]);
                        } else if (!(Br[j] > st0)) {
                            holvik_minheap_add(j, Heap, ns, Br, &nbrk);
                        }
                    } else if (ns[j] != -1) {
                        // The column no longer moves towards the inside of its bounds, so it has
                        // no breakpoint any more.
                        holvik_minheap_delete(Heap, ns, Br, &nbrk, ns[j]);
                    }
                }
            }
            // Removing the row can use up the remaining slope. The step then ends at this kink,
            // and lineflag 1 keeps the extension after the loop from running.
            if (fd <= 0.0) {
                if (PrintLevel >= 2) printf("    premature break from line search");
                lineflag = 1;
                fd = 0.0;
                break;
            }
            if (PrintLevel >= 2) {
                if (e < n)
                    printf("    free: %ld blk: %i nbrk: %ld\n", (long) e,
                           (int) b, (long) nbrk);
                else
                    printf("    drop row: %ld, nbrk: %ld\n", (long) r, (long) nbrk);
                fflush(stdout);
            }
        }
        // Reached with slope left when all breakpoints were passed: the step goes on to the
        // stationary point, capped at st0. The exits that set fd to zero add nothing here.
        if (sd > 0.0 && lineflag == 0) {
            st += fd / sd;
            if (st > st0) st = st0;
        }
        // Entries still in the heap lose their position marks. ns must be -1 again between uses,
        // since the stopping test keeps its row marks in the same array.
        for (KVRint i = 1; i <= nbrk; i++) ns[Heap[i]] = -1;
    }

    /* ---- the step ---- */
    if (st != 0.0) {
        // Rows dropped during the search are no longer in the list, so the multipliers fixed at
        // their kinks are not moved again. Their part of the column changes is already in c.
        for (KVRint r = *J.rs; r < botrow; r = RLinkUp[r]) W->dlambda[r] += st * dl[r];
        for (KVRint j = J.topcol; j < J.botcol; j++) W->c[j] += st * pA[j];
    }
    if (W->jobcols != nullptr && W->jobrows != nullptr) {
        // The count is cumulative over the jobs of a wave: job t freed the list entries from
        // jobcols[t - 1] up to jobcols[t], with 0 as the start of the first job.
        W->jobcols[J.t] = W->ncoladd;
        W->jobrows[J.t] = W->nrowdel;
    }
    Stat->dasa_line += kvr_timer() - t0;
    if (PrintLevel >= 2) {
        printf("line search complete, st: %22.16e\n", st);
        fflush(stdout);
    }
    return st;
}

/* The part of the block tree below block b as one job. */
JobRange block_job(HVwork *W, KVRint t, KVRint b)
{
    JobRange J;
    J.t = t;
    J.b = b;
    // The blocks of a subtree are numbered consecutively from leftdesc[b] to b. With leftdesc[6] =
    // 4 the job covers the rows from row_start[4] up to row_start[7] - 1, and its columns
    // likewise.
    J.topblk = W->leftdesc[b];
    J.toprow = W->row_start[J.topblk];
    J.botrow = W->row_start[b + 1];
    J.topcol = W->col_start[J.topblk];
    J.botcol = W->col_start[b + 1];
    J.botsol = W->sol_start[b + 1];
    // These are pointers into the per-block arrays, so what a job changes through them is what its
    // parent later reads from its children.
    J.rs = W->Rstart + b;
    J.re = W->Rend + b;
    J.ls = W->lstart + b;
    J.us = W->ustart + b;
    J.marked = 1;
    return J;
}

/* lstart/ustart of block p from the first child holding an element of the
 * list inside its subtree (left as they are when no child has one). */
void subtree_list_starts(HVwork *W, KVRint p)
{
    KVRint *start[2] = {W->lstart, W->ustart};
    for (int side = 0; side < 2; side++) {
        for (KVRint q = W->Kp[p]; q < W->Kp[p] + W->nkids[p]; q++) {
            const KVRint c = W->Kids[q];
            const KVRint k = start[side][c];
            // A child whose elements have all left has a start beyond its subtree or at a list
            // head. The range test skips such a child and goes on to the next.
            if (k >= W->sol_start[W->leftdesc[c]] && k < W->sol_start[c + 1]) {
                start[side][p] = k;
                break;
            }
        }
    }
}

/* A block without active rows of its own whose children are all finished:
 * its subtree's first active row and list starts come from its children. */
void subtree_starts(HVwork *W, KVRint p, KVRint m)
{
    KVRint rs = -1;
    bool found = false;
    for (KVRint q = W->Kp[p]; q < W->Kp[p] + W->nkids[p]; q++) {
        const KVRint c = W->Kids[q];
        rs = W->Rstart[c];
        // The child's first active row counts only if it still lies inside that child's subtree;
        // after the child's rows have dropped, its start points past the end.
        if (rs >= W->row_start[W->leftdesc[c]] && rs < W->row_start[c + 1]) {
            found = true;
            break;
        }
    }
    // The value -1 would be taken for a row at the front. With m the walk over the subtree's rows
    // ends before it begins.
    if (!found && rs == -1) rs = m;
    W->Rstart[p] = rs;
    subtree_list_starts(W, p);
}

/* A column freed by a job with rows below botrow enters the free entries of
 * its active rows (the right-side change only for the job's rows) and, when
 * it has any active entry, the list of columns added to the factor. */
void hand_column(HVcom *I, KVRint j, KVRint botrow, KVRint *colmark,
                 KVRint *cnt, int marked)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint K = P->ni + P->nsing;
    if (I->Parm->PrintLevel >= 2) printf("    update col: %ld\n", (long) j);
    bool any = false;
    KVRint nabove = 0; /* active-part entries in rows above botrow */
    for (KVRint p = P->Ap[j]; p < P->Ap[j] + P->Anz[j]; p++) {
        const KVRint i = P->Ai[p];
        // The entries in rows before botrow are counted whether or not the row is active, because
        // the count is used below as the length of a leading part of the column.
        if (i < botrow) nabove++;
        if (W->ir[i] > K) continue;
        const double a = P->Ax[p];
        // The forward solve exists only for the job's own rows, so only these need a correction.
        // Rows from botrow on get their right side from row_rhs when their separator is reached,
        // and that reads cold directly.
        if (i < botrow) W->changeRHS[i] -= W->cold[j] * a;
        W->D[i] += a * a;
        append_free(W, i, j, a);
        if (marked || i < botrow) any = true;
    }
    if (any) {
        W->Cp[*cnt] = P->Ap[j];
        /* unmarked: the rows below botrow are not in the factor yet; they
         * are computed with this column when their separator comes up */
        W->Cnz[*cnt] = marked ? P->Anz[j] : nabove;
        // Records for this column where its update must stop, so that the forward solve is not
        // changed outside the subtree of the job that freed it.
        colmark[*cnt] = botrow;
        (*cnt)++;
    }
}

/* The solver's status for a failed CHOLMOD call. */
int pass_chol_status(int s)
{
    // Size and memory failures keep their own status; all others are reported as a general CHOLMOD
    // error.
    if (s == CHOLMOD_TOO_LARGE) return HOLVIK_CHOLMOD_TOO_LARGE;
    if (s == CHOLMOD_OUT_OF_MEMORY) return HOLVIK_CHOLMOD_OUT_OF_MEMORY;
    return HOLVIK_CHOLMOD_ERROR;
}

/* A new factor of the first jobs' rows alone: the free entries of their
 * active rows form Aleaf (m rows, one column per entry of F), which is
 * factored in place of the whole matrix; every other row's column of L is
 * its diagonal until its separator comes up.  Returns -1, 101 when Aleaf
 * cannot be had, or the factorization's status. */
int pass_leaf_factor(HVcom *I, KVRint nj, double *beta)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    cholmod_common *cmm = W->cmm;
    const KVRint m = P->nrow, n = P->ncol, nf = W->nf;
    const KVRint *row_start = W->row_start, *Rstart = W->Rstart;
    const KVRint *RLinkUp = W->RLinkUp;
    int *count = (int *) cholmod_calloc((size_t) nf + 1, sizeof(int), cmm);
    int *Finv = (int *) cholmod_malloc((size_t) n + 1, sizeof(int), cmm);
    if (count == nullptr || Finv == nullptr) {
        cholmod_free((size_t) nf + 1, sizeof(int), count, cmm);
        cholmod_free((size_t) n + 1, sizeof(int), Finv, cmm);
        return HOLVIK_OUT_OF_MEMORY;
    }
    // Position of each free column within F. Entries for other columns stay unset, so this may be
    // looked up only for free columns, which is what the rows' free entries contain.
    for (KVRint k = 0; k < nf; k++) Finv[W->F[k]] = (int) k;
    size_t nnz = 0;
    for (KVRint t = 0; t < nj; t++) {
        const KVRint b = W->joblist[t];
        for (KVRint i = Rstart[b]; i < row_start[b + 1]; i = RLinkUp[i])
            for (KVRint q = 0; q < W->AFTnz[i]; q++) {
                count[Finv[W->AFTi[W->AFTp[i] + q]]]++;
                nnz++;
            }
    }
    // The matrix is declared sorted and packed, so the fill below has to give ascending rows and
    // leave no gaps.
    cholmod_sparse *Aleaf = cholmod_allocate_sparse((size_t) m, (size_t) nf, nnz,
                                                    TRUE, TRUE, 0, CHOLMOD_REAL, cmm);
    if (Aleaf == nullptr) {
        cholmod_free((size_t) nf + 1, sizeof(int), count, cmm);
        cholmod_free((size_t) n + 1, sizeof(int), Finv, cmm);
        return HOLVIK_OUT_OF_MEMORY;
    }
    int *Lp = (int *) Aleaf->p, *Li = (int *) Aleaf->i;
    double *Lx = (double *) Aleaf->x;
    Lp[0] = 0;
    for (KVRint k = 0; k < nf; k++) {
        Lp[k + 1] = Lp[k] + count[k];
        // After the column starts are known, count changes its meaning to the next slot to fill in
        // each column. Counts 2, 0, 3 give starts 0, 2, 2 and an end of 5.
        count[k] = Lp[k];
    }
    /* the jobs come in block order and a block's rows are contiguous, so
     * every column's rows arrive in ascending order */
    for (KVRint t = 0; t < nj; t++) {
        const KVRint b = W->joblist[t];
        for (KVRint i = Rstart[b]; i < row_start[b + 1]; i = RLinkUp[i])
            for (KVRint q = 0; q < W->AFTnz[i]; q++) {
                const int c = Finv[W->AFTi[W->AFTp[i] + q]];
                Li[count[c]] = (int) i;
                Lx[count[c]] = W->AFTx[W->AFTp[i] + q];
                count[c]++;
            }
    }
    cholmod_free((size_t) n + 1, sizeof(int), Finv, cmm);
    // No column set is passed, because Aleaf already consists of the free columns alone.
    const int r = pass_refactor(I, Aleaf, nullptr, nullptr, 0, beta);
    cholmod_free_sparse(&Aleaf, cmm);
    cholmod_free((size_t) nf + 1, sizeof(int), count, cmm);
    return r;
}

/* The waves of jobs over a block tree of several blocks, from the leaves to
 * the root, on a factor that holds every active row.  Each job works on one
 * subtree; all solves and updates of the forward solve stop at the end of
 * the job's subtree, so the forward solve of a finished subtree stays
 * current while its ancestors are worked on.  Returns -1 when the root's
 * subtree no longer changes. */
int pass_waves(HVcom *I, PassScratch &S, int leaf, double *beta)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const int PrintLevel = I->Parm->PrintLevel;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const KVRint blks = W->blks, root = blks - 1;
    const KVRint *row_start = W->row_start;
    KVRint *Rstart = W->Rstart, *Rend = W->Rend;
    KVRint *joblist = W->joblist, *jobcols = W->jobcols;
    KVRint *kidsleft = W->kidsleft;
    KVRint *RLinkUp = W->RLinkUp, *RLinkDn = W->RLinkDn;
    // Both share the heap's memory, which is idle between line searches. They also share it with
    // each other, so the dropped rows must be processed before hand_column begins to fill colmark.
    KVRint *colmark = S.Heap, *updatework = S.Heap;
    double *forward = S.forward;

    /* ---- first and last active row of each block ---- */
    for (KVRint b = 0; b <= blks; b++) Rstart[b] = Rend[b] = -1;
    {
        KVRint blk = 0;
        for (KVRint i = RLinkUp[m]; i < m; i = RLinkUp[i]) {
            while (row_start[blk + 1] <= i) blk++;
            if (Rstart[blk] == -1) Rstart[blk] = i;
            Rend[blk] = i;
        }
    }
    holvik_block_starts(I);

    /* ---- first jobs ---- */
    for (KVRint b = 0; b < blks; b++) kidsleft[b] = W->nkids[b];
    KVRint nj = 0;
    for (KVRint b = 0; b < blks; b++) {
        // Blocks are visited with children before their parents. An empty block counts as finished
        // at once, so its parent can become a first job later in this same loop.
        if (kidsleft[b] != 0) continue;
        if (Rstart[b] == -1) {
            // The root has no active row and all its children were empty too, so the whole tree
            // has nothing to solve.
            if (b == root) return HOLVIK_DONE;
            kidsleft[W->parent[b]] -= 1;
        } else {
            joblist[nj] = b;
            jobcols[nj] = 0;
            nj++;
        }
    }

    /* ---- refactorization: the first jobs' rows alone ---- */
    const int marked = leaf ? 0 : 1;
    // Here the first factor covers only the rows of the first jobs, and the solves need no cut at
    // botrow. The rows of each separator are computed when it comes up.
    if (leaf) {
        const int r = pass_leaf_factor(I, nj, beta);
        if (r != HOLVIK_DONE) return r;
    }

    /* ---- first forward solves ---- */
    if (PrintLevel >= 2) printf(marked ? "MarkedForward\n" : "Not MarkedForward\n");
    double t0 = kvr_timer();
    // Rows outside the first jobs have no right side yet; it is formed when their separator is
    // released.
    kvr_initx(forward, 0.0, m);
    for (KVRint t = 0; t < nj; t++) {
        const KVRint b = joblist[t];
        if (!marked && PrintLevel >= 2)
            printf("forward solve, jobnum: %i botblk: %i topblk: %i toprow: %ld "
                   "botrow: %ld\n", (int) t, (int) b, (int) W->leftdesc[b],
                   (long) row_start[W->leftdesc[b]], (long) row_start[b + 1]);
        for (KVRint i = Rstart[b]; i < row_start[b + 1]; i = RLinkUp[i])
            forward[i] = row_rhs(W, i);
        holvik_lsolve(W, forward, RLinkUp, Rstart[b], row_start[b + 1], marked);
    }
    I->Stat->lsolve += kvr_timer() - t0;

    /* ---- waves ---- */
    while (nj > 0) {
        // The counters start at zero for each wave, and all its jobs append to the same lists. The
        // factor is left alone until every job of the wave has taken its step.
        W->ncoladd = 0;
        W->nrowdel = 0;
        double st = 0.0;
        for (KVRint t = 0; t < nj; t++) {
            JobRange J = block_job(W, t, joblist[t]);
            J.marked = marked;
            st = pass_job(I, S, J);
        }
        const KVRint nup = W->ncoladd, ndrop = W->nrowdel;
        // The jobs are in ascending block order and the root has the highest number, so it can
        // only be the last entry.
        const bool last_root = (joblist[nj - 1] == root);
        // The root's step covered the full tree and freed or dropped nothing, so the current sets
        // are final for this pass.
        if (last_root && nup == 0 && ndrop == 0) return HOLVIK_DONE;
        if (PrintLevel >= 2) printf("rechol: %i\n", 0);

        /* the dropped rows leave the factor, the forward solve kept */
        if (ndrop > 0)
            holvik_modrow(I, nj, marked, 1, -1, forward, W->changeRHS, S.dl,
                          updatework);

        /* job rules; the new list is built in place (one entry per job) */
        KVRint handed = 0, cnt = 0, new_nj = 0;
        bool end_pass = false;
        for (KVRint t = 0; t < nj; t++) {
            // The old entry is read before anything is written. A job yields at most one new
            // entry, so new_nj never passes t and unread jobs are not overwritten.
            const KVRint b = joblist[t];
            const KVRint jc = W->jobcols[t], jr = W->jobrows[t];
            const KVRint botrow = row_start[b + 1];
            const KVRint before = handed;
            for (; handed < jc; handed++)
                hand_column(I, W->ColmodList[handed], botrow, colmark, &cnt,
                            marked);
            // A job is finished when its subtree has no active row left, or when its step neither
            // freed a column nor dropped a row. Otherwise it runs again on the modified factor.
            const bool finished = !(Rstart[b] < botrow) || (before == jc && jr == 0);
            if (!finished) {
                if (PrintLevel >= 1) {
                    printf("jobnum: %i botblk: %i cols to update: %ld rows to "
                           "update: %ld\n", (int) t, (int) b, (long) (jc - before),
                           (long) jr);
                    fflush(stdout);
                }
                joblist[new_nj] = b;
                // jobcols serves as a mark until the next step: 0 for a job that goes on with its
                // forward solve in place, -1 for a new separator that still needs one.
                jobcols[new_nj] = 0;
                new_nj++;
                continue;
            }
            if (PrintLevel >= 1) {
                printf("jobnum: %i botblk: %i done!", (int) t, (int) b);
                if (b == root) printf(" (root)\n");
                else printf("parent: %i kidsleft: %i\n", (int) W->parent[b],
                            (int) kidsleft[W->parent[b]] - 1);
                fflush(stdout);
            }
            if (b == root) {
                /* the root's subtree has no active row left */
                clear_pending_cols(W, n);
                W->fac = 0;
                return HOLVIK_DONE;
            }
            // Climbs from the finished block. A parent with unfinished children stops the climb,
            // one with active rows of its own becomes a job, and one without such rows counts as
            // finished itself, so the climb goes on with its parent.
            for (KVRint c = b;;) {
                const KVRint p = W->parent[c];
                kidsleft[p] -= 1;
                if (kidsleft[p] != 0) break;
                if (PrintLevel >= 2) printf("l == 0\n");
                if (Rstart[p] != -1) {
                    joblist[new_nj] = p;
                    jobcols[new_nj] = -1;
                    new_nj++;
                    break;
                }
                if (p == root) {
                    // Only noted here: the columns already handed over must still go into the
                    // factor below before the pass returns.
                    end_pass = true;
                    break;
                }
                // The empty block is passed over, but its ancestors read its starts as those of a
                // child, so they are filled in first.
                subtree_starts(W, p, m);
                c = p;
            }
        }
        if (cnt > 0)
            holvik_modcol(I, marked, 1, 1, colmark, W->Cp, W->Cnz, forward,
                          W->changeRHS, cnt);
        clear_pending_cols(W, n);
        if (PrintLevel >= 1) {
            printf("nj: %i new_nj: %i nup: %ld ndrop: %ld st: %e %s\n", (int) nj,
                   (int) new_nj, (long) cnt, (long) ndrop, st,
                   last_root ? "UP*" : "UP");
            fflush(stdout);
        }
        if (end_pass) return HOLVIK_DONE;

        /* separator jobs: their rows of the forward solve */
        for (KVRint t = 0; t < new_nj; t++) {
            if (PrintLevel >= 2)
                printf("jobnum: %i botblk: %i\n", (int) t, (int) joblist[t]);
            if (jobcols[t] != -1) continue;
            const KVRint p = joblist[t];
            const KVRint seprow = row_start[p], botrow = row_start[p + 1];
            const KVRint toprow = row_start[W->leftdesc[p]];
            const KVRint istart = Rstart[p];
            if (!marked) {
                /* the separator's rows of L, from its own active rows */
                const double tc = kvr_timer();
                // Computes the separator's rows of L. Rows whose ir is at least K + 1 are masked
                // out, which leaves just the active ones, and the columns of the finished subtrees
                // already in L are used as they stand.
                cholmod_rowfac_mask2(W->A, W->AFT, beta, (size_t) istart,
                                     (size_t) botrow, W->ir, (int) (K + 1),
                                     RLinkUp, W->L, W->cmm);
                I->Stat->cholinc += kvr_timer() - tc;
                W->cholaatflops += W->cmm->rowfacfl;
                if (W->cmm->status < CHOLMOD_OK) {
                    W->fac = 0;
                    return pass_chol_status(W->cmm->status);
                }
                /* as after a factorization, no pivot below the shift */
                const int *Lp = (const int *) W->L->p;
                double *Lx = (double *) W->L->x;
                for (KVRint i = istart; i < botrow; i = RLinkUp[i])
                    if (Lx[Lp[i]] < beta[0]) Lx[Lp[i]] = beta[0];
            }
            KVRint last = istart;
            for (KVRint i = istart; i < botrow; i = RLinkUp[i]) {
                // The right sides must be in place before holvik_lsolve0, which subtracts the
                // contributions of the descendant rows from them.
                forward[i] = row_rhs(W, i);
                last = i;
            }
            Rend[p] = last;
            if (PrintLevel >= 2)
                printf("    separator! botblk: %i toprow: %ld seprow: %ld solve "
                       "from %ld to %ld\n", (int) p, (long) toprow, (long) seprow,
                       (long) istart, (long) botrow);
            t0 = kvr_timer();
            const KVRint first = RLinkUp[m];
            // The walk down to the descendants would otherwise pass from the first active row to
            // the head of the list, so the link is cut for the call and then restored.
            RLinkDn[first] = -1;
            holvik_lsolve0(W, forward, RLinkUp, RLinkDn, Rstart + p, istart,
                           toprow, seprow, botrow, marked);
            RLinkDn[first] = m;
            I->Stat->lsolve += kvr_timer() - t0;
            // The job now covers the whole subtree, so its lists have to start with the lowest
            // element found among the children; the separator's own start stays if they have none.
            subtree_list_starts(W, p);
        }
        nj = new_nj;
    }
    return HOLVIK_DONE;
}

}  // namespace

// One pass: the cheap iterative phases run first and may finish the work, then the factor is built
// or modified, and Newton steps with line searches follow until a step changes no set. Convergence
// is judged separately by holvik_check_error, which relies on return_chol to know whether the
// factor part was reached.
int holvik_dasa(HVcom *I)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    const int PrintLevel = Parm->PrintLevel;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;

    if (PrintLevel >= 3)
        printf("start DASA, sigma = %e Totsigma: %e max norm lambda: %e\n",
               W->sigma, W->Totsigma, kvr_sup_normx(W->lambda, m));
    W->return_chol = 0;

    /* ---- a state that no start-up phase has filled ----
     * The active sets, x and the working sides are set by the start-up
     * phase or the hot start; without them (use_startup FALSE on a new
     * build, or on a state kept by the return of a feasible y) they are
     * empty, so the start-up builds them here first. */
    if (!W->started) {
        W->started = TRUE;
        const int s = holvik_phase1(I);
        if (s == HOLVIK_DUAL_UNBOUNDED) return HOLVIK_NOT_AVAILABLE;
        if (s == 0) {
            /* converged: the sides take the form the stopping test reads */
            if (!(W->errdual < HV_INF)) {
                W->errdual = Stat->errdual;
                for (KVRint i = 0; i < m; i++) W->b[i] -= W->sigma * W->lambda[i];
            }
            return HOLVIK_DONE;
        }
    }

    /* ---- iterative part ---- */
    if (Parm->use_sparsa == TRUE && W->chg_sparsa > 0 && P->nsing == 0 &&
        W->sparsaOK == 1) {
        // A request for a factor keeps the pass going even after convergence, as only the part
        // below builds one.
        if (holvik_sparsa(I) == 0 && W->getfactor == 0) return 0;
    }
    if (PrintLevel >= 3)
        printf("sparsa max norm lambda: %e\n", kvr_sup_normx(W->lambda, m));
    // Sets do_coor, do_ssor and the iteration limit, so it has to run before the phases that test
    // them.
    holvik_iterquery(I);
    if ((Parm->cholmod != TRUE && W->chg_coor > 0) ||
        (Parm->use_coor_ascent == TRUE && W->do_coor == 1 && W->chg_coor > 0))
        holvik_coor_ascent(I);
    if (PrintLevel >= 3)
        printf("coor max norm lambda: %e\n", kvr_sup_normx(W->lambda, m));
    if ((Parm->cholmod != TRUE && W->chg_ssor0 > 0) ||
        (Parm->use_ssor0 == TRUE && W->do_ssor == 1 && W->chg_ssor0 > 0))
        holvik_ssor0(I);
    if (PrintLevel >= 3)
        printf("ssor0 max norm lambda: %e\n", kvr_sup_normx(W->lambda, m));
    /* without a factorization the pass ends with the conjugate gradients */
    if (Parm->cholmod != TRUE) return holvik_ssor1(I);
    if (Parm->use_ssor1 == TRUE && W->do_ssor == 1 && W->chg_ssor1 > 0) {
        const int s = holvik_ssor1(I);
        if (s == HOLVIK_SSOR_MAXITS) return s;
        if (s == HOLVIK_DONE && W->getfactor == 0) return s;
    }
    if (PrintLevel >= 3) printf("max norm lambda: %e\n", kvr_sup_normx(W->lambda, m));

    /* ---- no active row ---- */
    if (W->RLinkUp[m] == m) {
        // No active row means no system to solve. All pending changes are dropped with their
        // flags, and the factor is marked as unusable so that a later pass starts afresh.
        if (PrintLevel >= 1) printf("all rows have dropped\n");
        W->fac = 0;
        clear_pending_cols(W, n);
        // In the row list deletions stand at the front and additions at the back, the reverse of
        // the column list.
        for (KVRint k = 0; k < W->nrowdel; k++) W->RowmodFlag[W->RowmodList[k]] = -1;
        W->nrowdel = 0;
        for (KVRint k = 1; k <= W->nrowadd; k++) W->RowmodFlag[W->RowmodList[m - k]] = -1;
        W->nrowadd = 0;
        kvr_initi(W->AFTnz, 0, m);
        kvr_initi(W->RowmodFlag, -1, m);
        kvr_initi(P->Anz, 0, n);
        W->nd = 0;
        return HOLVIK_ALL_DROPPED;
    }

    /* ---- set-up ---- */
    W->return_chol = 1;
    // The shift on the diagonal for factorization: the sum of both sigma terms, matching the sigma
    // in the line search plus the Asigma in the stopping test.
    double beta[2] = {W->Totsigma, 0.0};
    W->npup_cur = 0;
    W->npup_old = 0;
    if (!W->shiftl_is_zero)
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i])
            W->lambda_tot[i] = W->shift_l[i] + W->lambda[i];
    if (W->Rstart != nullptr && W->Rend != nullptr) {
        for (int b = 0; b <= W->blks; b++) W->Rstart[b] = W->Rend[b] = -1;
        const int root = W->blks - 1;
        if (root >= 0) {
            W->Rstart[root] = W->RLinkUp[m];
            W->Rend[root] = W->RLinkDn[m];
        }
    }

    /* ---- fold the free columns' changes ---- */
    for (KVRint j = 0; j < n; j++) {
        // For a bound column cold starts as its current c, so that when the column is freed later
        // its change is already on record for the right side.
        if (W->ib[j] != 0) {
            W->cold[j] = W->c[j];
            continue;
        }
        // A free column's change moves into x, and b and the bounds are shifted with it, since lo
        // and hi are distances from x. With x = 2, lo = -1 and c = 0.5 the result is x = 2.5, lo =
        // -1.5 and c = 0.
        const double t = W->c[j];
        W->c[j] = 0.0;
        W->cold[j] = 0.0;
        if (t == 0.0) continue;
        if (W->loExists) W->lo[j] -= t;
        if (W->hiExists) W->hi[j] -= t;
        W->x[j] += t;
        // The full column is used, inactive rows included, because their b decides later whether
        // they become active.
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) W->b[P->Ai[p]] -= P->Ax[p] * t;
    }

    /* ---- factor or modify ---- */
    int chol = (W->fac == 1 && W->L != nullptr) ? holvik_cholquery(I) : 1;
    if (PrintLevel >= 1) {
        printf(chol ? "Factor the matrix " : "Update the matrix ");
        printf(" (colup: %ld coldn: %ld rowup: %ld rowdn: %ld nf: %ld)\n",
               (long) W->ncoladd, (long) W->ncoldel, (long) W->nrowadd,
               (long) W->nrowdel, (long) W->nf);
    }
    if (chol) {
        Stat->nchols += 1;
        holvik_updateAnz(I, 1);
    } else {
        int ok = 1;
        // The order matters: rows leave while the old column layout holds, then holvik_updateAnz
        // renews the layout, and then rows and columns enter or leave on that basis.
        if (W->nrowdel > 0) {
            if (PrintLevel >= 1)
                for (KVRint k = 0; k < W->nrowdel; k++)
                    printf("del row: %ld\n", (long) W->RowmodList[k]);
            holvik_modrow(I, 0, 1, 0, -1, nullptr, nullptr, nullptr, nullptr);
        }
        holvik_updateAnz(I, 0);
        if (W->nrowadd > 0) {
            if (PrintLevel >= 1)
                for (KVRint k = 1; k <= W->nrowadd; k++)
                    printf("add row: %ld\n", (long) W->RowmodList[m - k]);
            if (!holvik_modrow(I, 0, 1, 0, 1, nullptr, nullptr, nullptr, nullptr)) {
                if (PrintLevel >= 1)
                    printf("HOLVIK: failure in update of factorization after "
                           "adding a row\n");
                ok = 0;
            }
        }
        if (ok && W->ncoldel > 0) {
            // Taking a column out can fail numerically. The factor is then abandoned and the pass
            // falls back to a full factorization.
            if (!pass_modcols(I, 0)) {
                if (PrintLevel >= 1)
                    printf("HOLVIK: failure in update of factorization after "
                           "deleting a column\n");
                ok = 0;
            } else {
                // Removed columns leave entries in L that are no longer in its pattern; this
                // prunes them to the pattern of the remaining free columns.
                cholmod_resymbol(W->A, W->F, (size_t) W->nf, FALSE, W->L, W->cmm);
            }
        }
        if (ok && W->ncoladd > 0) pass_modcols(I, 1);
        if (!ok) {
            Stat->nchols += 1;
            Stat->ndownfails += 1;
            chol = 1;
            // The fresh factorization takes its columns from F, so the pending column changes are
            // already covered and must not be applied a second time.
            clear_pending_cols(W, n);
            /* the layout takes in whatever is still pending */
            holvik_updateAnz(I, 1);
        }
    }
    // The tree is used only if it has several blocks and all the arrays it needs exist; otherwise
    // the whole problem is treated as one range.
    const bool waves = Parm->multilevel == TRUE && W->blks > 1 &&
                       W->row_start != nullptr && W->joblist != nullptr &&
                       W->kidsleft != nullptr && W->jobcols != nullptr &&
                       W->lstart != nullptr && W->sol_start != nullptr &&
                       W->col_start != nullptr;
    // With waves the factor is not built here, because pass_waves begins with the first jobs' rows
    // alone.
    if (chol && !waves) {
        const int r = pass_refactor(I, W->A, W->AFT, W->F, W->nf, beta);
        if (r != HOLVIK_DONE) return r;
    }

    /* ---- scratch ---- */
    PassScratch S;
    // The four arrays lie one after another in arrayd and need 2 m + 2 n + K + 1 entries. For m =
    // 3, n = 5 and K = 2 they start at 0, 3, 6 and 11, with 19 entries in all.
    S.forward = W->arrayd;
    S.dl = S.forward + m;
    S.pA = S.dl + m;
    S.Br = S.pA + n;
    S.Heap = W->arrayi;
    KVRint *updatework = W->arrayi;
    KVRint *colmark = W->arrayi;
    const int root = W->blks - 1;

    /* ---- several blocks: waves of jobs over the block tree ---- */
    if (waves) return pass_waves(I, S, chol, beta);

    /* ---- first forward solve ---- */
    if (PrintLevel >= 2) printf("Not MarkedForward\n");
    pass_forward(I, S.forward);

    /* ---- waves ---- */
    KVRint one_rs = W->RLinkUp[m], one_re = W->RLinkDn[m];
    KVRint one_ls = W->SLinkUp[K + 1], one_us = W->SLinkUp[K + 2];
    JobRange J;
    J.t = 0;
    J.b = root;
    J.topblk = 0;
    J.toprow = 0;
    J.botrow = m;
    J.topcol = 0;
    J.botcol = n;
    // Both list heads are at least K + 1, so the walks over the side lists end there.
    J.botsol = K + 1;
    J.rs = &one_rs;
    J.re = &one_re;
    J.ls = &one_ls;
    J.us = &one_us;
    J.marked = 0;
    for (;;) {
        W->ncoladd = 0;
        W->nrowdel = 0;
        one_rs = W->RLinkUp[m];
        one_re = W->RLinkDn[m];
        one_ls = W->SLinkUp[K + 1];
        one_us = W->SLinkUp[K + 2];
        const double st = pass_job(I, S, J);
        const KVRint nup = W->ncoladd, ndrop = W->nrowdel;
        // A step that changes no set has reached the solution of the current system, or can gain
        // nothing more, and the pass is over.
        if (nup == 0 && ndrop == 0) return HOLVIK_DONE;
        const int refactor = holvik_cholquery(I);
        if (PrintLevel >= 2) printf("rechol: %i\n", refactor);
        // Taken before the rows are removed from the factor, since an empty active set needs no
        // further update in either branch.
        const bool none_left = (W->RLinkUp[m] >= m);
        if (refactor == 0) {
            if (W->joblist != nullptr && W->jobrows != nullptr && root >= 0) {
                // The row modification is called for one job, so all the dropped rows are put
                // under the root as its only entry.
                W->joblist[0] = root;
                W->jobrows[0] = ndrop;
            }
            if (ndrop > 0)
                holvik_modrow(I, 1, 0, 1, -1, S.forward, W->changeRHS, S.dl,
                              updatework);
            if (none_left) {
                clear_pending_cols(W, n);
                W->fac = 0;
                return HOLVIK_DONE;
            }
            KVRint cnt = 0;
            for (KVRint k = 0; k < nup; k++) {
                const KVRint j = W->ColmodList[k];
                if (PrintLevel >= 2) printf("    update col: %ld\n", (long) j);
                bool any = false;
                for (KVRint p = P->Ap[j]; p < P->Ap[j] + P->Anz[j]; p++) {
                    const KVRint i = P->Ai[p];
                    if (W->ir[i] > K) continue;
                    const double a = P->Ax[p];
                    // A freed column enters with the change it had while bound, and the right side
                    // of its rows drops by that amount. The update carries this into the kept
                    // forward solve instead of solving anew.
                    W->changeRHS[i] -= W->cold[j] * a;
                    W->D[i] += a * a;
                    append_free(W, i, j, a);
                    any = true;
                }
                // A column without an active entry adds nothing to the matrix and is not sent to
                // the factor.
                if (any) {
                    W->Cp[cnt] = P->Ap[j];
                    W->Cnz[cnt] = P->Anz[j];
                    colmark[cnt] = m;
                    cnt++;
                }
            }
            holvik_modcol(I, 0, 1, 1, colmark, W->Cp, W->Cnz, S.forward,
                          W->changeRHS, cnt);
            clear_pending_cols(W, n);
        } else {
            if (PrintLevel >= 1)
                printf("Factor the matrix (faster than update/downdate)\n");
            Stat->nchols += 1;
            if (none_left) {
                /* every row dropped: the deletions are consumed */
                for (KVRint k = 0; k < W->nrowdel; k++) {
                    const KVRint i = W->RowmodList[k];
                    W->AFTnz[i] = 0;
                    W->D[i] = W->SSORsigma;
                    W->RowmodFlag[i] = -1;
                    W->dropped[W->nd++] = i;
                }
                W->nrowdel = 0;
                clear_pending_cols(W, n);
                W->fac = 0;
                return HOLVIK_DONE;
            }
            for (KVRint k = 0; k < nup; k++) {
                const KVRint j = W->ColmodList[k];
                if (PrintLevel >= 2)
                    printf("    update col: %ld, lineflag = 0\n", (long) j);
                for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
                    const KVRint i = P->Ai[p];
                    if (W->ir[i] > K) continue;
                    W->D[i] += P->Ax[p] * P->Ax[p];
                    // The free entries must be complete before the factorization and the new
                    // forward solve, which both work from them.
                    append_free(W, i, j, P->Ax[p]);
                }
            }
            holvik_updateAnz(I, 2);
            const int r = pass_refactor(I, W->A, W->AFT, W->F, W->nf, beta);
            if (r != HOLVIK_DONE) return r;
            // The kept forward solve belonged to the old factor, so it is formed again from the
            // right sides.
            pass_forward(I, S.forward);
        }
        if (PrintLevel >= 1) {
            printf("nj: %i new_nj: %i nup: %ld ndrop: %ld st: %e UP*\n", 1, 1,
                   (long) nup, (long) ndrop, st);
            fflush(stdout);
        }
    }
}

/* ========================================================================== */
/* Stopping test                                                              */
/* ========================================================================== */

int holvik_check_error(HVcom *I)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    const int PrintLevel = Parm->PrintLevel;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const int rebuild = (W->rebuild_prob != 0);
    const int chol = (Parm->cholmod == TRUE);
    const int loE = W->loExists, hiE = W->hiExists;
    const double sigma = W->sigma;
    const KVRint *Ap = P->Ap, *Ai = P->Ai;
    const double *Ax = P->Ax;
    KVRint *ns = W->ns;
    /* scratch: lhs (m) with the violations of the marked rows over its
     * front; new bound columns (n), marked rows (m), newly free columns (n) */
    double *lhs = W->arrayd;
    KVRint *ColIndex = W->arrayi;
    // The three index lists share arrayi and need 2 n + m entries. Each has room for its largest
    // case, so none can run into the next.
    KVRint *RowIndex = ColIndex + n;
    KVRint *NewFree = RowIndex + m;
    KVRint ncol_idx = 0, nrow_idx = 0, nnew_free = 0;

    /* ---- step 1: right sides and lhs ---- */
    kvr_initx(lhs, 0.0, m);
    double normb = 0.0;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        // lhs collects what the residual of each active row should be if the linear system was
        // solved exactly: the Asigma part of the shift, corrected below for columns that turn out
        // to lie outside their bounds.
        lhs[i] = W->Asigma * W->dlambda[i];
        const double t = std::fabs(W->b[i]);
        if (t > normb) normb = t;
    }
    double *lt = W->lambda;
    if (rebuild) {
        // Recomputing the point needs the final multipliers, so the pending changes are folded in
        // first. Otherwise this happens in step 4, after the old lambda has been used.
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
            W->lambda[i] += W->dlambda[i];
            W->dlambda[i] = 0.0;
        }
        if (!W->shiftl_is_zero) {
            for (KVRint i = 0; i < m; i++)
                W->lambda_tot[i] = W->shift_l[i] + W->lambda[i];
            lt = W->lambda_tot;
        }
        kvr_initx(W->b, 0.0, m);
    }

    /* ---- step 2: columns ---- */
    double V = 0.0, normx = 0.0, colerr = 0.0, cerr = 0.0;
    W->nf = 0;
    for (KVRint j = 0; j < n; j++) {
        const KVRint p0 = Ap[j], p1 = Ap[j + 1];
        // After a factor pass the linear system covered only the leading Anz[j] entries, so the
        // lhs corrections stop there, while b is corrected over the full column.
        const KVRint pa = (W->return_chol && chol) ? p0 + P->Anz[j] : p1;
        const double yj = P->y[j];
        if (!rebuild) {
            // A bound column stays at its bound here and adds only to the objective and the norm;
            // without a rebuild it is not tested for release.
            if (W->ib[j] != 0) {
                V += (W->x[j] - yj) * (W->x[j] - yj);
                normx += std::fabs(W->x[j]);
                continue;
            }
            const double delta = W->c[j];
            const double l = loE ? W->lo[j] : -HV_INF;
            const double u = hiE ? W->hi[j] : HV_INF;
            if (loE && l > delta) {
                // The bounds are distances from x. With x = 2, lo = -1 and c = -1.5 the column
                // overshoots by theta = 0.5: x becomes 1, lo 0 and c -0.5. ib changes only in step
                // 8, and only if the overshoot is large enough.
                const double theta = l - delta;
                if (PrintLevel >= 3)
                    printf("conditionally lower bind %ld (%e)\n", (long) j, theta);
                W->lo[j] = 0.0;
                W->c[j] = -theta;
                ColIndex[ncol_idx++] = j;
                if (hiE) W->hi[j] -= l;
                W->x[j] += l;
                V += (W->x[j] - yj) * (W->x[j] - yj);
                normx += std::fabs(W->x[j]);
                if (theta > colerr) colerr = theta;
                for (KVRint p = p0; p < p1; p++) {
                    if (l != 0.0) W->b[Ai[p]] -= Ax[p] * l;
                    if (p < pa) lhs[Ai[p]] -= Ax[p] * theta;
                }
            } else if (hiE && delta > u) {
                const double theta = delta - u;
                if (PrintLevel >= 3)
                    printf("conditionally upper bind %ld (%e)\n", (long) j, theta);
                W->hi[j] = 0.0;
                W->c[j] = theta;
                ColIndex[ncol_idx++] = j;
                if (loE) W->lo[j] -= u;
                W->x[j] += u;
                V += (W->x[j] - yj) * (W->x[j] - yj);
                normx += std::fabs(W->x[j]);
                if (theta > colerr) colerr = theta;
                for (KVRint p = p0; p < p1; p++) {
                    if (u != 0.0) W->b[Ai[p]] -= Ax[p] * u;
                    if (p < pa) lhs[Ai[p]] += Ax[p] * theta;
                }
            } else {
                W->F[W->nf++] = j;
                if (loE) W->lo[j] -= delta;
                if (hiE) W->hi[j] -= delta;
                W->x[j] += delta;
                V += (W->x[j] - yj) * (W->x[j] - yj);
                normx += std::fabs(W->x[j]);
                if (std::fabs(W->x[j]) > cerr) cerr = std::fabs(W->x[j]);
                W->c[j] = 0.0;
                if (delta != 0.0)
                    for (KVRint p = p0; p < p1; p++) W->b[Ai[p]] -= Ax[p] * delta;
            }
            continue;
        }
        /* rebuild: the point from scratch */
        double v = yj;
        // The unconstrained value follows from y and the total multipliers alone, so errors
        // accumulated in x, b and the relative bounds are wiped out.
        for (KVRint p = p0; p < p1; p++) v += Ax[p] * lt[Ai[p]];
        const double loj = loE ? P->lo[j] : -HV_INF;
        const double hij = hiE ? P->hi[j] : HV_INF;
        if ((loE && loj > v) || (hiE && v > hij)) {
            const bool lower = (loE && loj > v);
            const double w = lower ? loj : hij;
            const double theta = lower ? loj - v : v - hij;
            if (lower) {
                W->lo[j] = 0.0;
                W->c[j] = -theta;
                if (hiE) W->hi[j] = hij - loj;
            } else {
                W->hi[j] = 0.0;
                W->c[j] = theta;
                if (loE) W->lo[j] = loj - hij;
            }
            W->x[j] = w;
            V += (w - yj) * (w - yj);
            normx += std::fabs(w);
            // A column that was already bound just renews its side, which may have switched. One
            // that was free is listed as a candidate, like in the other mode.
            if (W->ib[j] != 0) {
                W->ib[j] = lower ? -1 : 1;
                if (w != 0.0)
                    for (KVRint p = p0; p < p1; p++) W->b[Ai[p]] -= Ax[p] * w;
            } else {
                if (PrintLevel >= 3)
                    printf(lower ? "conditionally lower bind %ld (%e)\n"
                                 : "conditionally upper bind %ld (%e)\n",
                           (long) j, theta);
                if (theta > colerr) colerr = theta;
                ColIndex[ncol_idx++] = j;
                for (KVRint p = p0; p < p1; p++) {
                    if (w != 0.0) W->b[Ai[p]] -= Ax[p] * w;
                    if (p < pa) lhs[Ai[p]] += (lower ? -Ax[p] : Ax[p]) * theta;
                }
            }
        } else {
            W->x[j] = v;
            if (loE) W->lo[j] = loj - v;
            if (hiE) W->hi[j] = hij - v;
            V += (v - yj) * (v - yj);
            normx += std::fabs(v);
            if (std::fabs(v) > cerr) cerr = std::fabs(v);
            W->c[j] = 0.0;
            if (W->ib[j] == 0) {
                W->F[W->nf++] = j;
                if (v != 0.0)
                    for (KVRint p = p0; p < p1; p++) W->b[Ai[p]] -= Ax[p] * v;
            } else {
                // The column was bound but its value now lies inside. The distance between bound
                // and value enters lhs, since the last system had the column fixed at the bound.
                NewFree[nnew_free++] = j;
                const double w = (W->ib[j] < 0) ? loj : hij;
                const double theta = w - v;
                if (PrintLevel >= 3)
                    printf("bound variable %ld (%i, %e %e) now conditionally free\n",
                           (long) j, (int) W->ib[j], w, v);
                if (std::fabs(theta) > colerr) colerr = std::fabs(theta);
                for (KVRint p = p0; p < p1; p++) {
                    if (v != 0.0) W->b[Ai[p]] -= Ax[p] * v;
                    if (p < pa) lhs[Ai[p]] += Ax[p] * theta;
                }
            }
        }
    }

    /* ---- step 3: sides in rebuild mode ---- */
    if (rebuild)
        for (KVRint i = 0; i < m; i++) W->b[i] += row_side(P, W, i);

    /* ---- step 4: rows ---- */
    V *= 0.5;
    W->cerr = cerr;
    W->nactive = W->ninequal = W->ATnz = W->Annz = 0;
    KVRint Lnnz = 0;
    double cholflops = 0.0, norm_l = 0.0;
    double errls = 0.0, errdual = 0.0, errprox = 0.0, rowerr = 0.0;
    const KVRint *Lnz = (chol && Stat->nchols > 0 && W->L != nullptr &&
                         W->L->nz != nullptr) ? (const KVRint *) W->L->nz : nullptr;
    for (KVRint i = 0; i < m; i++) {
        const double bi = W->b[i];
        // pres is the residual without the proximal term, r the one with it. Without a rebuild b
        // already lacks sigma * lambda, so that is added back for pres, and r takes off only the
        // latest change. A rebuilt b has no such term and is used the other way round.
        const double pres = rebuild ? bi : bi + sigma * W->lambda[i];
        const double r = rebuild ? bi - sigma * W->lambda[i]
                                 : bi - sigma * W->dlambda[i];
        W->b[i] = r;
        const KVRint code = W->ir[i];
        if (code <= K) {
            W->nactive++;
            if (code != 0) W->ninequal++;
            W->ATnz += W->ATp[i + 1] - W->ATp[i];
            W->Annz += W->AFTnz[i];
            double t = std::fabs(r - lhs[i]);
            if (t > errls) errls = t;
            /* a residual that is not a number is never a small error */
            if (std::fabs(pres) > errdual || pres != pres) errdual = std::fabs(pres);
            if (std::fabs(r) > errprox) errprox = std::fabs(r);
            if (!rebuild) {
                W->lambda[i] += W->dlambda[i];
                W->dlambda[i] = 0.0;
            }
            const double ltot = W->lambda[i] + (W->shiftl_is_zero ? 0.0 : W->shift_l[i]);
            // The dual value collects the multiplier times the residual, while the squared
            // distance from y was halved above.
            V += ltot * pres;
            if (std::fabs(W->lambda[i]) > norm_l) norm_l = std::fabs(W->lambda[i]);
            if (Lnz != nullptr) {
                Lnnz += Lnz[i];
                cholflops += (double) Lnz[i] * (double) Lnz[i];
            }
        } else {
            const KVRint k = code - K;
            const double bl = side_lo(P, k), bu = side_hi(P, k);
            if (P->nsing > 0) {
                if (std::fabs(W->lambda[i]) > norm_l) norm_l = std::fabs(W->lambda[i]);
                V += pres * W->lambda[i];
            }
            // An inactive row has no side in b, so r + bl > 0 means its value is below the lower
            // side. With bl = 1, bu = 4 and r = -0.5 the violation is 0.5.
            if (r + bl > 0.0) {
                if (r + bl > rowerr) rowerr = r + bl;
                if (PrintLevel >= 2)
                    printf("activate lower bound in row: %ld grad: %e\n", (long) i,
                           r + bl);
                // The violation is stored over the front of lhs. nrow_idx is never above i, so
                // only entries of rows already handled are overwritten. The mark 1 or 2 in ns
                // tells step 8 which side to activate.
                lhs[nrow_idx] = r + bl;
                RowIndex[nrow_idx++] = k;
                ns[i] = 1;
            } else if (r + bu < 0.0) {
                if (-(r + bu) > rowerr) rowerr = -(r + bu);
                if (PrintLevel >= 2)
                    printf("activate upper bound in row: %ld grad: %e\n", (long) i,
                           r + bu);
                lhs[nrow_idx] = r + bu;
                RowIndex[nrow_idx++] = k;
                ns[i] = 2;
            }
            if (pres + bl > 0.0) {
                if (pres + bl > errdual) errdual = pres + bl;
            } else if (pres + bu < 0.0) {
                if (-(pres + bu) > errdual) errdual = -(pres + bu);
            } else if (pres != pres) {
                // Both comparisons fail for a value that is not a number, so it is passed on
                // explicitly and the error cannot look small.
                errdual = pres;
            }
        }
    }
    W->norm_l = norm_l;
    if (PrintLevel >= 3) printf("max norm lambda: %e\n", norm_l);

    /* ---- step 5: derived measures ---- */
    W->sparsaOK = (errprox >= W->gamma * rowerr) ? 0 : 1;
    if (rowerr > errprox) errprox = rowerr;
    /* In rebuild mode, which also confirms a solution, the scale is taken
     * afresh: a scale kept from far larger points (x = 0 keeps it forever)
     * would make any residual look small. */
    if (normx != 0.0 || rebuild) {
        const double ratio = (normx != 0.0) ? W->normx / normx : 0.0;
        if (normx != 0.0) W->normx = normx;
        // The scale costs a walk over the rows, so without a rebuild it is renewed only when the
        // norm of x has changed by about half or more since it was last stored.
        if (rebuild || ratio >= 1.5 || ratio <= 0.667) {
            double amax = 0.0;
            for (KVRint i = 0; i < m; i++) {
                if (!(W->ir[i] <= K || ns[i] > 0)) continue;
                double s = 0.0;
                for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                    s += std::fabs(W->x[W->ATi[p]] * W->ATx[p]);
                if (s > amax) amax = s;
            }
            W->absAx = amax;
        }
    }
    const double errdual_nonorm = errdual;
    W->berr = errdual;
    // A zero scale would divide by nothing, so it is replaced by 1.
    const double A = (W->absAx == 0.0) ? 1.0 : W->absAx;
    double scale = 1.0;
    if (Parm->stop_condition == 0) scale = W->absAxk + A;
    else if (Parm->stop_condition == 2) scale = W->ymax + A;
    if (scale != 1.0) {
        errdual /= scale;
        errprox /= scale;
        errls /= scale;
        normb /= scale;
    }
    Stat->errdual = W->errdual = errdual;
    if (PrintLevel >= 2) {
        printf("\nrebuild_prob           %i\n", rebuild);
        printf("dual error:            %e (prior best: %e)\n", errdual, W->errdualBest);
        printf("linear system error:   %e\n", errls);
        printf("proximal error:        %e\n", errprox);
        printf("column error:          %e\n", colerr);
        printf("row error:             %e\n", rowerr);
        printf("1-norm of x:           %e\n", normx);
        printf("absAx:                 %e\n", A);
        printf("sup-norm of b:         %e\n", normb);
        printf("# new bound columns:   %ld\n", (long) ncol_idx);
        printf("# new active rows:     %ld\n", (long) nrow_idx);
        printf("# current active rows: %ld\n", (long) W->nactive);
        printf("dual objective: %25.15e (prior best: %23.15e)\n\n", V, W->valdualBest);
    }
    W->ncolindex = ncol_idx;
    W->nrowindex = nrow_idx;

    /* ---- step 6: decisions ---- */
    int status = HOLVIK_CONTINUE;
    // A linear residual that is large both against b and against the scale points to an inaccurate
    // factor, which is then discarded. It is tested only if the pass used one.
    if (errls > Parm->tolrefactor * normb && errls > Parm->tol_ls * A &&
        W->return_chol) {
        W->fac = 0;
        if (PrintLevel >= 1) {
            printf("Refactor, large relative error in solution\n    number of "
                   "tries: %i\n", W->factor_not_OK);
            printf("linear system error: %e normb: %e tolrefactor: %e\n", errls,
                   normb, Parm->tolrefactor);
            printf("absAx: %e absAxk: %e\n", W->absAx, W->absAxk);
        }
        W->factor_not_OK += 1;
    }
    W->rebuild_prob = 0;
    const int M = Parm->maxstagnate;
    if (V > W->valdualBest || errdual < W->errdualBest) {
        W->nstagnate = 0;
    } else {
        // Passes without progress are met in stages. With M = 5 the fifth one discards the factor,
        // the sixth and seventh recompute the point, and the eighth gives up.
        W->nstagnate += 1;
        if (W->nstagnate == M) W->fac = 0;
        else if (W->nstagnate > M && W->nstagnate <= M + 2) W->rebuild_prob = 1;
        else if (W->nstagnate > M + 2) status = HOLVIK_STAGNATES;
    }
    /* On an empty polyhedron the dual is unbounded: along its ray of ascent
     * the shifted Newton step raises V by about the same amount every pass
     * while x and the dual error stay put, so the rule above never sees a
     * pass without progress.  A run whose dual error has not improved for
     * 3 (M + 3) passes stagnates whatever V does; an improvement counts
     * when it exceeds a thousandth, so that rounding in a growing A'lambda
     * does not pass for progress. */
    if (errdual < (1.0 - 1e-3) * W->errdualBest) {
        W->nslow_dual = 0;
    } else {
        W->nslow_dual += 1;
        if ((long) W->nslow_dual > 3 * ((long) M + 3)) status = HOLVIK_STAGNATES;
    }
    if (errdual < W->errdualBest) W->errdualBest = errdual;
    if (V > W->valdualBest) W->valdualBest = V;
    // The shift is updated once the dual error is small enough against the proximal error. This
    // overrides stagnation, and convergence below overrides both.
    if (Parm->use_prox == TRUE && Parm->proxupdate * errdual >= errprox &&
        Parm->LP == 0)
        status = HOLVIK_PROX;
    if (errdual <= Parm->grad_tol) {
        status = 0;
    } else if (Parm->LP != 0) {
        if (PrintLevel >= 2) {
            printf("errdual_nonorm: %e norm_l: %e LinGrad_tol: %e\n",
                   errdual_nonorm, norm_l, Parm->LinGrad_tol);
            printf("errdual: %e cerr/norm_l: %e LinFactor: %e\n", errdual,
                   cerr / norm_l, Parm->LinFactor);
            printf("absAx: %e absAxk: %e 1-norm x: %e\n", W->absAx, W->absAxk,
                   normx);
        }
        // For a linear program the run may also stop on the unscaled error against the size of the
        // multipliers, or on the scaled error against the largest free component of x.
        if (Parm->LinGrad_tol * norm_l * Parm->grad_tol >= errdual_nonorm ||
            Parm->LinFactor * cerr >= errdual) {
            status = 0;
            if (PrintLevel >= 1) {
                printf("LP terminate\n");
                printf("unnormalized dual error: %e norm_l: %e\n", errdual_nonorm,
                       norm_l);
                printf("  normalized dual error: %e cerr: %e\n", errdual, cerr);
            }
        }
    }
    if (Stat->nchols > 0) {
        W->Lnnz = Lnnz;
        W->npup_old = W->npup_cur;
    }
    if (Lnz != nullptr) W->cholflops = cholflops;
    bool leave = (status == 0 || status == HOLVIK_STAGNATES || status == HOLVIK_PROX);
    // A run that is over but owes a factor makes one more pass: getfactor keeps the iterative
    // phases from returning early, and leaving here keeps the sets unchanged.
    if ((status == 0 || status == HOLVIK_STAGNATES) && chol && W->getfactor == 0 &&
        Parm->getfactor == TRUE &&
        ((W->RLinkUp[m] < m && W->fac == 0) ||
         W->nrowadd + W->nrowdel + W->ncoladd + W->ncoldel > 0)) {
        W->getfactor = 1;
        status = HOLVIK_CONTINUE;
        leave = true;
    }

    /* ---- step 7: leaving without changes ---- */
    if (leave) {
        // The row marks are removed and F is rebuilt from ib, because step 2 left out the columns
        // it had only conditionally bound.
        for (KVRint i = 0; i < m; i++) if (ns[i] != -1) ns[i] = -1;
        W->nf = 0;
        for (KVRint j = 0; j < n; j++) if (W->ib[j] == 0) W->F[W->nf++] = j;
        if (chol) holvik_block_starts(I);
        return status;
    }

    /* ---- step 8: applying the changes ---- */
    for (KVRint t = 0; t < nnew_free; t++) {
        const KVRint j = NewFree[t];
        W->ib[j] = 0;
        W->F[W->nf++] = j;
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            const KVRint i = Ai[p];
            if (W->ir[i] > K) continue;
            W->D[i] += Ax[p] * Ax[p];
            append_free(W, i, j, Ax[p]);
            W->Annz++;
        }
        if (chol) holvik_pending_col(W, n, j, 1);
    }
    double rowcutoff = 0.0, colcutoff = 0.0;
    // Without the gradient phase small violations wait: with cutfactor 0.1 and a largest row
    // violation of 2, rows up to 0.2 stay inactive for now.
    if (Parm->use_sparsa != TRUE) {
        rowcutoff = Parm->cutfactor * rowerr;
        colcutoff = Parm->cutfactor * colerr;
    }
    for (KVRint t = 0; t < ncol_idx; t++) {
        const KVRint j = ColIndex[t];
        const double delta = W->c[j];
        const bool lower = (delta < 0.0);
        const double viol = lower ? -delta : delta;
        if (viol > colcutoff) {
            if (PrintLevel >= 2)
                printf(lower ? "j: %ld free -> lower (%e)\n"
                             : "j: %ld free -> upper (%e)\n", (long) j, viol);
            W->ib[j] = lower ? -1 : 1;
            if (chol) holvik_pending_col(W, n, j, 0);
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
                const KVRint i = Ai[p];
                if (W->ir[i] > K) continue;
                W->Annz--;
                W->D[i] -= Ax[p] * Ax[p];
                // Marks the row for compaction below. Inactive rows are skipped above, so the
                // marks 1 and 2 of rows about to be activated are not overwritten.
                ns[i] = 0;
            }
        } else {
            if (PrintLevel >= 2) printf("j: %ld keep free (%e)\n", (long) j, viol);
            // The violation is too small to bind the column yet, so step 2 is undone: x goes back
            // to its unconstrained value and c to zero, with b and the bounds moved accordingly.
            W->F[W->nf++] = j;
            if (loE) W->lo[j] -= delta;
            if (hiE) W->hi[j] -= delta;
            W->c[j] = 0.0;
            W->x[j] += delta;
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) W->b[Ai[p]] -= Ax[p] * delta;
        }
    }
    // Predecessors for insertion, starting at the list heads. They follow the rows upwards, so new
    // rows and elements are linked in place and the lists stay ascending without a search.
    KVRint lastActive = m, lastLo = K + 1, lastUp = K + 2, cnt = 0;
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = W->ir[i];
        if (code <= K) {
            lastActive = i;
            if (P->ni > 0) {
                if (code < 0) lastLo = -code;
                else if (code > 0) lastUp = code;
            } else if (P->nsing > 0) {
                if (W->slo[i] != 0) lastLo = W->slo[i];
                if (W->shi[i] != 0) lastUp = W->shi[i];
            }
            if (ns[i] == 0) {
                // Subtracting squares can round D below its smallest possible value, and later
                // steps divide by it.
                if (W->D[i] < W->SSORsigma) W->D[i] = W->SSORsigma;
                compact_free_row(W, i);
                ns[i] = -1;
            }
            continue;
        }
        if (ns[i] != 1 && ns[i] != 2) continue;
        const int mark = (int) ns[i];
        // The candidates are read back in the order step 4 stored them. cnt must advance for each
        // marked row, also for one that stays inactive, or the later rows would get the wrong
        // element.
        const KVRint k = RowIndex[cnt];
        const double rec = lhs[cnt];
        const double e = (mark == 1) ? rec : -rec;
        cnt++;
        ns[i] = -1;
        bool act = (e > rowcutoff);
        double tden = 0.0;
        if (act && Parm->eq_tol * A >= e) {
            // A violation that is small against the overall scale is also compared with the size
            // of the row's own terms, so that plain rounding does not activate the row.
            tden = std::fabs(mark == 1 ? side_lo(P, k) : side_hi(P, k));
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                tden += std::fabs(W->x[W->ATi[p]] * W->ATx[p]);
            if (!(tden != 0.0 && Parm->eq_tol * tden < e)) {
                act = false;
                if (PrintLevel >= 2)
                    printf("row: %ld inactive and remains inactive (err: %e "
                           "denom: %e)\n", (long) i, rec, tden);
            }
        }
        if (!act) continue;
        if (PrintLevel >= 2)
            printf(mark == 1 ? "i: %ld inactive -> lo active (err: %e)\n"
                             : "i: %ld inactive -> hi active (err: %e)\n",
                   (long) i, rec);
        W->nactive++;
        W->ninequal++;
        // From now on the row's residual includes its side, as the active rows expect; an inactive
        // row's b leaves it out.
        W->b[i] += (mark == 1) ? side_lo(P, k) : side_hi(P, k);
        W->ATnz += W->ATp[i + 1] - W->ATp[i];
        if (chol) holvik_pending_row(W, m, i, 1);
        if (P->ni > 0) {
            if (mark == 1) {
                link_after(W->SLinkUp, W->SLinkDn, lastLo, k);
                lastLo = k;
                W->ir[i] = -k;
            } else {
                link_after(W->SLinkUp, W->SLinkDn, lastUp, k);
                lastUp = k;
                W->ir[i] = k;
            }
        } else {
            // With singletons the code only says that the row is active. Which bounds apply is
            // read from slo and shi.
            W->ir[i] = 1;
            const KVRint k0 = P->row_sing[i], k1 = P->row_sing[i + 1];
            if (mark == 1) {
                // The row now lies between two neighbouring singletons, and 0 marks a missing one.
                // For singletons 4 to 6 and k = 5, the lower mark gives slo = 5 and shi = 6, the
                // upper mark slo = 4 and shi = 5.
                W->slo[i] = k;
                link_after(W->SLinkUp, W->SLinkDn, lastLo, k);
                lastLo = k;
                if (k + 1 < k1) {
                    W->shi[i] = k + 1;
                    link_after(W->SLinkUp, W->SLinkDn, lastUp, k + 1);
                    lastUp = k + 1;
                } else {
                    W->shi[i] = 0;
                }
            } else {
                if (k - 1 >= k0) {
                    W->slo[i] = k - 1;
                    link_after(W->SLinkUp, W->SLinkDn, lastLo, k - 1);
                    lastLo = k - 1;
                } else {
                    W->slo[i] = 0;
                }
                W->shi[i] = k;
                link_after(W->SLinkUp, W->SLinkDn, lastUp, k);
                lastUp = k;
            }
        }
        link_after(W->RLinkUp, W->RLinkDn, lastActive, i);
        lastActive = i;
        // The free entries of an inactive row are not kept up to date, so they are rebuilt now
        // that all column changes of this test are in ib.
        W->Annz += rebuild_free_row(W, i);
    }
    if (chol) holvik_block_starts(I);
    if (PrintLevel >= 2) {
        printf("final # active rows:   %ld\n", (long) W->nactive);
        printf("final # free columns:  %ld\n", (long) W->nf);
        printf("# added rows:          %ld\n", (long) W->nrowadd);
        printf("# deleted columns:     %ld\n", (long) W->ncoldel);
        printf("rowcutoff:             %e\n", rowcutoff);
        printf("colcutoff:             %e\n", colcutoff);
        printf("Lnnz:                  %ld\n", (long) W->Lnnz);
        printf("Annz:                  %ld\n", (long) W->Annz);
        printf("nchol:                 %i\n", Stat->nchols);
        printf("cholflops:             %e\n", W->cholflops);
        printf("partial updates:       %e\n", W->npup);
        printf("average flops:         %e\n", W->pupflops / (W->npup > 1 ? W->npup : 1));
        printf("rooted  updates:       %e\n", W->nrup);
        printf("average flops:         %e\n", W->rupflops / (W->nrup > 1 ? W->nrup : 1));
        fflush(stdout);
    }
    return HOLVIK_CONTINUE;
}

/* ========================================================================== */
/* Proximal shift update                                                      */
/* ========================================================================== */

int holvik_prox_update(HVcom *I, int reset_sigma)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    HVparm *Parm = I->Parm;
    HVstat *Stat = I->Stat;
    const int PrintLevel = Parm->PrintLevel;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const int loE = W->loExists, hiE = W->hiExists;
    const int chol = (Parm->cholmod == TRUE);
    const KVRint *Ap = P->Ap, *Ai = P->Ai;
    const double *Ax = P->Ax;
    /* scratch: row corrections (m), row magnitudes (m), columns outside (n) */
    double *corr = W->arrayd;
    double *mag = corr + m;
    KVRint *outside = W->arrayi;
    KVRint nout = 0;

    /* ---- new centre ---- */
    if (W->shiftl_is_zero) kvr_copyx(W->shift_l, W->lambda, m);
    else kvr_daxpy(W->shift_l, W->lambda, 1.0, m);
    W->shiftl_is_zero = 0;
    kvr_initx(W->lambda, 0.0, m);
    kvr_copyx(W->c, P->y, n);
    kvr_initx(W->D, W->SSORsigma, m);
    kvr_initx(corr, 0.0, m);
    kvr_initx(mag, 0.0, m);

    /* ---- rows ---- */
    for (KVRint i = 0; i < m; i++) {
        const KVRint code = W->ir[i];
        // An inactive row's total multiplier belongs at its kink, so the shift is set there
        // exactly instead of keeping the summed value.
        if (code > K) {
            if (P->nsing > 0) W->shift_l[i] = P->singc[code - K];
            else W->shift_l[i] = 0.0;
        }
        W->b[i] = row_side(P, W, i);
        const double s = W->shift_l[i];
        // c builds up y plus A' times the shift. All rows must be done before the column loop
        // reads it.
        if (s != 0.0)
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                W->c[W->ATi[p]] += s * W->ATx[p];
    }

    /* ---- columns ---- */
    W->nf = 0;
    for (KVRint j = 0; j < n; j++) {
        const double v = W->c[j];
        const double loj = loE ? P->lo[j] : -HV_INF;
        const double hij = hiE ? P->hi[j] : HV_INF;
        if (W->ib[j] == 0) {
            W->x[j] = v;
            if (loE) W->lo[j] = loj - v;
            if (hiE) W->hi[j] = hij - v;
            W->c[j] = 0.0;
            W->F[W->nf++] = j;
            // A free column outside its bounds keeps its value v for the next pass, but the error
            // is measured at the bound. With v = 5, hi = 3 and an entry 2, b loses 10 and corr
            // gains 4, together -6, the value at the bound.
            const bool out = (loE && loj > v) || (hiE && v > hij);
            const double w = (loE && loj > v) ? loj : hij;
            if (out) outside[nout++] = j;
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
                const KVRint i = Ai[p];
                W->D[i] += Ax[p] * Ax[p];
                W->b[i] -= v * Ax[p];
                if (out) {
                    mag[i] += std::fabs(w * Ax[p]);
                    corr[i] += (v - w) * Ax[p];
                } else {
                    mag[i] += std::fabs(v * Ax[p]);
                }
            }
            continue;
        }
        double w;
        // A bound column is tested again: it may stay, switch sides, or come free if the new value
        // is strictly inside.
        if (hiE && v >= hij) {
            W->ib[j] = 1;
            W->hi[j] = 0.0;
            if (loE) W->lo[j] = loj - hij;
            w = hij;
        } else if (loE && loj >= v) {
            W->ib[j] = -1;
            W->lo[j] = 0.0;
            if (hiE) W->hi[j] = hij - loj;
            w = loj;
        } else {
            /* strictly inside: the column comes free */
            if (PrintLevel >= 2)
                printf("col %ld is bound (%i) but set to free in holvik based on "
                       "lo: %e cj: %e hi: %e\n", (long) j, (int) W->ib[j], loj, v,
                       hij);
            W->F[W->nf++] = j;
            W->ib[j] = 0;
            if (chol) holvik_pending_col(W, n, j, 1);
            W->x[j] = v;
            if (hiE) W->hi[j] = hij - v;
            if (loE) W->lo[j] = loj - v;
            W->c[j] = 0.0;
            const double z = std::fabs(v - P->y[j]) + std::fabs(P->y[j]);
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
                const KVRint i = Ai[p];
                mag[i] += std::fabs(Ax[p] * z);
                W->b[i] -= v * Ax[p];
                // Only active rows keep a list of free entries, so the freed column is appended to
                // those alone.
                if (W->ir[i] <= K) {
                    W->D[i] += Ax[p] * Ax[p];
                    append_free(W, i, j, Ax[p]);
                }
            }
            continue;
        }
        W->x[j] = w;
        // The part of v beyond the bound stays in c, negative at a lower bound and positive at an
        // upper one, which is the sign the breakpoint search relies on.
        W->c[j] = v - w;
        for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) {
            mag[Ai[p]] += std::fabs(w * Ax[p]);
            W->b[Ai[p]] -= w * Ax[p];
        }
    }

    /* ---- dual error ---- */
    double errdual = 0.0, A = 0.0;
    for (KVRint i = 0; i < m; i++) {
        // Residual at the point with all columns within their bounds. An active row counts in
        // full, an inactive one only by what it violates.
        const double g = corr[i] + W->b[i];
        const KVRint code = W->ir[i];
        if (code <= K) {
            if (std::fabs(g) > errdual) errdual = std::fabs(g);
            if (mag[i] > A) A = mag[i];
        } else {
            const KVRint k = code - K;
            const double bl = side_lo(P, k), bu = side_hi(P, k);
            if (g + bl > 0.0) {
                if (g + bl > errdual) errdual = g + bl;
            } else if (g + bu < 0.0) {
                if (-(g + bu) > errdual) errdual = -(g + bu);
            }
        }
    }
    if (A == 0.0) A = 1.0;
    W->absAx = A;
    if (Parm->stop_condition == 0) errdual /= W->absAxk + A;
    else if (Parm->stop_condition == 2) errdual /= W->ymax + A;
    Stat->nprox += 1;

    // Converged at the new centre: the columns noted as outside are moved onto the violated bound,
    // which is the point the error was measured at. sigma and the factor are left as they are.
    if (errdual <= Parm->grad_tol) {
        Stat->errdual = errdual;
        for (KVRint t = 0; t < nout; t++) {
            const KVRint j = outside[t];
            if (loE && P->lo[j] > W->x[j]) W->x[j] = P->lo[j];
            else W->x[j] = P->hi[j];
        }
        return 0;
    }
    // Either back to the starting value or reduced by proxdecay. The diagonal shift of the
    // factored matrix changes with it, so the old factor no longer fits and the smallest pivot
    // allowed in CHOLMOD follows the new total.
    W->sigma = (reset_sigma == 1) ? W->proxsigma : Parm->proxdecay * W->sigma;
    W->Totsigma = W->Asigma + W->sigma;
    if (chol && W->cmm != nullptr) {
        W->cmm->dbound = W->Totsigma;
        W->fac = 0;
    }
    if (PrintLevel >= 2) printf("\nprox update dual error %e\n", errdual);
    return HOLVIK_CONTINUE;
}
