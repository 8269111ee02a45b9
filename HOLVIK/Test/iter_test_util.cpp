/*
 * Recomputes the multipliers' primal point, the dual value and the working state from the problem
 * data, and builds the starting states the tests run on. Built sets parameters, loads a problem
 * and runs init, then phase1; a test next calls a method and passes the resulting state to
 * check_state. All recomputation goes through ltot, so a shift kept apart from lambda is counted
 * the same way everywhere. check_state stops at the first mismatch, and its later checks lean on
 * earlier ones: the list checks use the active rows gathered while the right sides are verified.
 */
#include "iter_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <utility>

namespace hviter {

namespace {
const double INF = std::numeric_limits<double>::infinity();

std::string fail(const char *fmt, long a, long b = 0, double v = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, v);
    return buf;
}

// The bound is absolute for small data and relative for large: tol 1e-10 with scale 999 allows a
// difference of 1e-7. A NaN in a or b makes the comparison false and so counts as a mismatch.
bool close(double a, double b, double tol, double scale)
{
    return std::fabs(a - b) <= tol * (1.0 + scale);
}
} // namespace

double ltot(const HVcom *I, KVRint i)
{
    const HVwork *W = I->Work;
    // shift_l is read only when the flag says it is nonzero, so its contents do not matter while
    // the flag is set.
    return W->shiftl_is_zero ? W->lambda[i] : W->lambda[i] + W->shift_l[i];
}

std::vector<double> primal(const HVcom *I, const KVRint *ibref)
{
    const HVprob *P = I->Prob;
    const HVwork *W = I->Work;
    const KVRint n = P->ncol;
    std::vector<double> x(n);
    for (KVRint j = 0; j < n; j++) {
        double v = P->y[j];
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
            v += P->Ax[p] * ltot(I, P->Ai[p]);
        // A null ibref sets both flags, which gives the full clamp to the box; otherwise at most
        // one of the two bounds applies to a column.
        const bool clo = ibref == nullptr || ibref[j] == -1;
        const bool chi = ibref == nullptr || ibref[j] == 1;
        if (clo && W->loExists && v < P->lo[j]) v = P->lo[j];
        if (chi && W->hiExists && v > P->hi[j]) v = P->hi[j];
        x[j] = v;
    }
    return x;
}

double dual_value(const HVcom *I, const KVRint *ibref)
{
    const HVprob *P = I->Prob;
    const HVwork *W = I->Work;
    const KVRint m = P->nrow, n = P->ncol;
    // Inequalities are numbered from 1, so 0 is free to mark an equality row, whose side is then
    // b[i].
    std::vector<KVRint> kof(m, 0);
    for (KVRint k = 1; k <= P->ni; k++) kof[P->ineq_row[k]] = k;
    const std::vector<double> x = primal(I, ibref);
    double val = 0;
    std::vector<double> Axv(m, 0.0);
    for (KVRint j = 0; j < n; j++) {
        val += 0.5 * (x[j] - P->y[j]) * (x[j] - P->y[j]);
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
            Axv[P->Ai[p]] += P->Ax[p] * x[j];
    }
    for (KVRint i = 0; i < m; i++) {
        const double l = ltot(I, i);
        double side = P->b[i];
        if (kof[i] != 0) {
            // A zero multiplier takes side 0 instead of a bound, because a bound may be infinite
            // and 0 times infinity would turn the whole sum into NaN.
            side = (l > 0) ? P->bl[kof[i]] : (l < 0) ? P->bu[kof[i]] : 0.0;
            if (l == 0) side = 0;
        }
        val += l * (side - Axv[i]);
        // The regularization acts on lambda alone, without the shift, unlike the linear term
        // above.
        val -= 0.5 * W->sigma * W->lambda[i] * W->lambda[i];
        if (P->nsing > 0)
            for (KVRint k = P->row_sing[i]; k < P->row_sing[i + 1]; k++)
                val += (l - P->singc[k]) * ((l < P->singc[k]) ? P->singhi[k] : P->singlo[k]);
    }
    return val;
}

std::string check_state(const HVcom *I, double tol)
{
    const HVprob *P = I->Prob;
    const HVwork *W = I->Work;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const double *xr = W->x;
    /* scale of the data */
    double scale = 0;
    // The largest data value and total multiplier set the size of rounding to expect in c and b,
    // so the tolerances below grow with them.
    for (KVRint j = 0; j < n; j++) scale = std::max(scale, std::fabs(P->y[j]));
    for (KVRint i = 0; i < m; i++) scale = std::max(scale, std::fabs(ltot(I, i)));

    /* c = y + A' lt - x */
    std::vector<double> Axr(m, 0.0);
    for (KVRint j = 0; j < n; j++) {
        double v = P->y[j] - xr[j];
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
            v += P->Ax[p] * ltot(I, P->Ai[p]);
            Axr[P->Ai[p]] += P->Ax[p] * xr[j];
        }
        if (!close(W->c[j], v, tol, scale))
            return fail("c[%ld] off by %g", j, 0, W->c[j] - v);
        // The test is written as a negated comparison so that a NaN fails it too. At the lower
        // bound the unclamped point may not lie above x, hence c <= 0 up to the tolerance; the
        // upper bound mirrors this.
        if (W->ib[j] == -1 && !(W->c[j] <= tol * (1 + scale)))
            return fail("column %ld at lo but c = %g", j, 0, W->c[j]);
        if (W->ib[j] == 1 && !(W->c[j] >= -tol * (1 + scale)))
            return fail("column %ld at hi but c = %g", j, 0, W->c[j]);
    }
    /* F */
    std::set<KVRint> Fset(W->F, W->F + W->nf);
    // A repeated index shrinks the set below nf. This has to be tested apart, since the membership
    // test that follows cannot see repeats.
    if ((KVRint) Fset.size() != W->nf) return fail("F has repeats (%ld)", W->nf);
    for (KVRint j = 0; j < n; j++)
        if ((W->ib[j] == 0) != (Fset.count(j) == 1))
            return fail("column %ld: ib %ld disagrees with F", j, W->ib[j]);
    /* rows */
    std::vector<KVRint> active;
    for (KVRint i = 0; i < m; i++) {
        // The code holds both side and number: negative is the lower side of inequality -code, 0
        // an equality, 1 to K the upper side, above K inactive. With K = 5, -3 reads bl[3], 3
        // reads bu[3], and 8 is inactive inequality 3.
        const KVRint code = W->ir[i];
        double side = P->b[i];
        if (P->nsing > 0) {
            /* the singletons' values: at lo below the multiplier, at hi above,
             * the one an inactive row sits on excluded */
            for (KVRint k = P->row_sing[i]; k < P->row_sing[i + 1]; k++) {
                if (code > K && k == code - K) continue;
                // An inactive row splits its singletons around the one it sits on; an active row
                // splits them after slo[i], where 0 means that none lies below the multiplier.
                const bool below = (code > K) ? k < code - K
                                              : (W->slo[i] != 0 && k <= W->slo[i]);
                side += below ? P->singlo[k] : P->singhi[k];
            }
        } else {
            if (code < 0) side += P->bl[-code];
            if (code > 0 && code <= K) side += P->bu[code];
        }
        // W->b is the residual at the reference point x, less sigma times lambda without the
        // shift.
        const double bref = side - Axr[i] - W->sigma * W->lambda[i];
        if (!close(W->b[i], bref, tol, scale + std::fabs(side)))
            return fail("b[%ld] off by %g (code %ld)", i, code, W->b[i] - bref);
        const double l = ltot(I, i);
        if (code > K) {
            const double kink = (P->nsing > 0) ? P->singc[code - K] : 0.0;
            // The comparison is exact on purpose: an inactive row rests precisely on its kink,
            // which is 0 or the singleton's cost. Its free entries and D are not examined, as the
            // loop moves on here.
            if (l != kink) return fail("inactive row %ld: lambda_tot %g", i, 0, l);
            continue;
        }
        active.push_back(i);
        if (P->nsing > 0) {
            // An active row's multiplier must stay between the costs of its neighbouring
            // singletons; index 0 means there is no neighbour on that side.
            const KVRint lo_k = W->slo[i], hi_k = W->shi[i];
            if (lo_k != 0 && !(l >= P->singc[lo_k] - tol * (1 + scale)))
                return fail("row %ld below its singleton %ld: %g", i, lo_k, l);
            if (hi_k != 0 && !(l <= P->singc[hi_k] + tol * (1 + scale)))
                return fail("row %ld above its singleton %ld: %g", i, hi_k, l);
        }
        if (P->nsing == 0 && code < 0 && !(l >= -tol * (1 + scale)))
            return fail("row %ld at lower side, lambda_tot %g", i, 0, l);
        if (P->nsing == 0 && code > 0 && !(l <= tol * (1 + scale)))
            return fail("row %ld at upper side, lambda_tot %g", i, 0, l);
        // Multisets let the free entries stand in any order within the row while still catching a
        // missing, repeated or stale value, as the values are compared exactly.
        std::multiset<std::pair<KVRint, double>> have, want;
        for (KVRint q = W->AFTp[i]; q < W->AFTp[i] + W->AFTnz[i]; q++)
            have.insert({W->AFTi[q], W->AFTx[q]});
        // D starts from the shift and adds the squares of the entries in free columns: with shift
        // 0.5 and free entries 3 and 4 it must be 25.5.
        double d = W->SSORsigma;
        for (KVRint q = W->ATp[i]; q < W->ATp[i + 1]; q++)
            if (W->ib[W->ATi[q]] == 0) {
                want.insert({W->ATi[q], W->ATx[q]});
                d += W->ATx[q] * W->ATx[q];
            }
        if (have != want) return fail("row %ld: free entries wrong", i);
        if (!close(W->D[i], d, 1e-12, d))
            return fail("row %ld: D off by %g", i, 0, W->D[i] - d);
    }
    /* active-row list */
    {
        // The list is circular with m as its head, and must hold the active rows in ascending
        // order. Since each step has to match active[t], a damaged link ends the walk with an
        // error instead of looping.
        KVRint prev = m, t = 0;
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i], t++) {
            if (t >= (KVRint) active.size() || active[t] != i)
                return fail("row list: position %ld holds %ld", t, i);
            if (W->RLinkDn[i] != prev) return fail("row list: back link of %ld", i);
            prev = i;
        }
        if (t != (KVRint) active.size()) return fail("row list short: %ld", t);
        if (W->RLinkDn[m] != prev) return fail("row list: tail %ld", W->RLinkDn[m]);
    }
    /* side lists */
    {
        for (int side = 0; side < 2; side++) {
            std::vector<KVRint> want;
            if (P->nsing > 0) {
                for (KVRint i : active) {
                    const KVRint k = (side == 0) ? W->slo[i] : W->shi[i];
                    if (k != 0) want.push_back(k);
                }
            } else {
                for (KVRint k = 1; k <= K; k++)
                    if (W->ir[P->ineq_row[k]] == (side == 0 ? -k : k)) want.push_back(k);
            }
            // The two lists share one pair of link arrays: head K + 1 starts the lower side and K
            // + 2 the upper, so any index above K ends a walk.
            const KVRint head = K + 1 + side;
            KVRint prev = head, t = 0;
            for (KVRint k = W->SLinkUp[head]; k <= K; k = W->SLinkUp[k], t++) {
                if (t >= (KVRint) want.size() || want[t] != k)
                    return fail("side list %ld: element %ld", side, k);
                if (W->SLinkDn[k] != prev) return fail("side list: back link %ld", k);
                prev = k;
            }
            if (t != (KVRint) want.size()) return fail("side list %ld short", side);
            if (W->SLinkDn[head] != prev) return fail("side list %ld tail", side);
        }
    }
    /* pending changes */
    if (I->Parm->cholmod) {
        // Deletions fill RowmodList from the front and additions from the back. With m = 10,
        // nrowdel = 2 and nrowadd = 3, slots 0 and 1 are deletions and 7 to 9 additions; slot 4
        // belongs to neither and fails. A flag of -1 means nothing is pending.
        for (KVRint i = 0; i < m; i++) {
            const KVRint s = W->RowmodFlag[i];
            if (s == -1) continue;
            if (!(s >= 0 && s < m) || W->RowmodList[s] != i)
                return fail("row %ld: pending slot %ld wrong", i, s);
            const bool del = s < W->nrowdel, add = s >= m - W->nrowadd;
            if (del == add) return fail("row %ld: slot %ld in no list", i, s);
            // ir already shows the new status while the change is pending, so a row awaiting
            // deletion must be inactive and one awaiting addition active.
            if (del && W->ir[i] <= K) return fail("row %ld: deletion but active", i);
            if (add && W->ir[i] > K) return fail("row %ld: addition but inactive", i);
        }
        // The loop above starts from the flags; this one starts from the slots, and so finds a
        // listed row whose flag was cleared or points to another slot.
        for (KVRint s = 0; s < W->nrowdel; s++)
            if (W->RowmodFlag[W->RowmodList[s]] != s)
                return fail("row deletion slot %ld stale", s);
        for (KVRint s = m - W->nrowadd; s < m; s++)
            if (W->RowmodFlag[W->RowmodList[s]] != s)
                return fail("row addition slot %ld stale", s);
        // Columns use the opposite layout to rows: additions grow from the front and deletions
        // from the back.
        for (KVRint j = 0; j < n; j++) {
            const KVRint s = W->ColmodFlag[j];
            if (s == -1) continue;
            if (!(s >= 0 && s < n) || W->ColmodList[s] != j)
                return fail("column %ld: pending slot %ld wrong", j, s);
            const bool add = s < W->ncoladd, del = s >= n - W->ncoldel;
            if (del == add) return fail("column %ld: slot %ld in no list", j, s);
            if (add && W->ib[j] != 0) return fail("column %ld: addition but bound", j);
            if (del && W->ib[j] == 0) return fail("column %ld: deletion but free", j);
        }
        for (KVRint s = 0; s < W->ncoladd; s++)
            if (W->ColmodFlag[W->ColmodList[s]] != s)
                return fail("column addition slot %ld stale", s);
        for (KVRint s = n - W->ncoldel; s < n; s++)
            if (W->ColmodFlag[W->ColmodList[s]] != s)
                return fail("column deletion slot %ld stale", s);
    }
    /* heap map idle */
    const KVRint nsz = std::max(n + K + 1, m);
    // Entries of ns must be back at -1 once a method returns; the range covers the larger of the
    // two index spaces, n + K + 1 and m.
    for (KVRint t = 0; t < nsz; t++)
        if (W->ns[t] != -1) return fail("ns[%ld] = %ld between uses", t, W->ns[t]);
    (void) INF;
    return "";
}

Built::Built(hvinit::Gen &G, bool cholmod, double phase1, void (*tune)(HVparm *),
             unsigned sing_seed)
{
    HVparm *Parm = S.hv->Parm;
    Parm->cholmod = cholmod ? TRUE : FALSE;
    Parm->phase1 = phase1;
    Parm->use_sparsa = TRUE;
    // tune runs after the defaults so that it can override them, and before init and phase1 so
    // that both see its values.
    if (tune != nullptr) tune(Parm);
    S.over(G);
    if (sing_seed != 0) add_singletons(S, sing, G.m, sing_seed);
    S.hv->ni = -1;
    init_status = S.init();
    // After a failed init phase1_status keeps its initial -99, which a test can tell from a real
    // result.
    if (init_status == 0) phase1_status = S.phase1();
    /* the budget the pass gives SSOR1 without CHOLMOD */
    if (S.I != nullptr && S.I->Work != nullptr) S.I->Work->ssor1_its = KVRINT_MAX;
}

// S keeps raw pointers into D, so D must outlive its use by S and must not grow afterwards. The
// cost and bound vectors are appended to without being cleared, so D has to arrive empty.
void add_singletons(hvinit::State &S, SingData &D, KVRint m, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cnt(0, 2);
    std::uniform_real_distribution<double> cost(-1.0, 1.0);
    D.row_sing.assign(1, 0);
    for (KVRint i = 0; i < m; i++) {
        const int c = cnt(rng);
        std::vector<double> cs;
        for (int t = 0; t < c; t++) cs.push_back(cost(rng));
        std::sort(cs.begin(), cs.end());
        for (double v : cs) {
            D.singc.push_back(v);
            D.singlo.push_back(-0.5);
            D.singhi.push_back(0.5);
        }
        // row_sing holds running totals: counts 2, 0, 1 give 0, 2, 2, 3, and a row without
        // singletons has equal start and end.
        D.row_sing.push_back((KVRint) D.singc.size());
    }
    HVdata *hv = S.hv;
    hv->nsing = (KVRint) D.singc.size();
    hv->row_sing = D.row_sing.data();
    hv->singc = D.singc.data();
    hv->singlo = D.singlo.data();
    hv->singhi = D.singhi.data();
    /* every row an equality, on its finite side */
    for (KVRint i = 0; i < m; i++)
        if (!std::isfinite(hv->bl[i])) hv->bl[i] = hv->bu[i];
    // Sharing one array makes both sides equal in each row; it must follow the loop, which still
    // reads the upper sides.
    hv->bu = hv->bl;
    // x needs room for the singleton values behind the columns.
    S.x.assign(hv->ncol + hv->nsing, 0.0);
    hv->x = S.x.data();
}

// Taking the sides from a known point x0 guarantees that the equalities have a solution; with the
// bounds emptied, x0 need not respect any box.
hvinit::Gen equality_problem(KVRint m, KVRint n, int nnz_per_col, unsigned seed)
{
    hvinit::Gen G = hvinit::random_problem(m, n, nnz_per_col, seed);
    std::mt19937 rng(seed + 7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> x0(n), p(m, 0.0);
    for (auto &v : x0) v = u(rng);
    for (KVRint j = 0; j < n; j++)
        for (KVRint q = G.Ap[j]; q < G.Ap[j + 1]; q++) p[G.Ai[q]] += G.Ax[q] * x0[j];
    G.bl = p;
    G.bu = p;
    G.lo.clear();
    G.hi.clear();
    return G;
}

} // namespace hviter
