/*
 * Builds the small problems and solver records that tests run on. A dense matrix stored by rows is
 * the source of the others: random_problem fills it and pack derives the compressed columns and
 * the triples from it. feasible_sides then sets row sides around the image of the clamped y.
 * record_over points a fresh record at the problem's own vectors, so the problem must outlive the
 * record. hand_state instead copies a permuted problem into an internal state, and
 * record_with_state ties such a state to a record.
 */
#include "holvik_spine_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace hvtest {

std::string captured(const std::function<void()> &f)
{
    // Text already buffered must go out first, or it would end up in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Rebuilds both sparse forms from the dense matrix, so call it again after changing an entry.
// Walking by columns leaves the row indices ascending within each column. For the rows (1 0) and
// (2 3), Ap becomes 0, 2, 3 and Ai becomes 0, 1, 1.
void Problem::pack()
{
    Ap.assign(n + 1, 0);
    Ai.clear();
    Ax.clear();
    Ti.clear();
    Tj.clear();
    Tx.clear();
    for (KVRint j = 0; j < n; j++) {
        for (KVRint i = 0; i < m; i++)
            if (a(i, j) != 0) {
                Ai.push_back(i);
                Ax.push_back(a(i, j));
                Ti.push_back(i);
                Tj.push_back(j);
                Tx.push_back(a(i, j));
            }
        Ap[j + 1] = (KVRint)Ai.size();
    }
}

std::vector<double> Problem::times(const std::vector<double> &v) const
{
    std::vector<double> r(m, 0.0);
    for (KVRint i = 0; i < m; i++)
        for (KVRint j = 0; j < n; j++) r[i] += a(i, j) * v[j];
    return r;
}

Problem random_problem(KVRint m, KVRint n, double density, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> p01(0.0, 1.0);
    Problem P;
    P.m = m;
    P.n = n;
    P.dense.assign((size_t)m * n, 0.0);
    for (KVRint i = 0; i < m; i++) {
        // One entry is planted in each row, so even density 0 leaves no row empty; the loop below
        // may overwrite it. The remainder needs n > 0.
        P.dense[(size_t)i * n + (KVRint)(gen() % n)] = 0.5 + p01(gen);
        for (KVRint j = 0; j < n; j++)
            if (p01(gen) < density) P.dense[(size_t)i * n + j] = u(gen);
    }
    for (auto &v : P.dense)
        if (v == 0) v = 0; /* no negative zeros */
    P.pack();
    P.y.resize(n);
    // y spans -2 to 2 while the bounds are -1 and 1, so clamping usually changes some entries.
    for (auto &v : P.y) v = 2 * u(gen);
    P.lo.assign(n, -1.0);
    P.hi.assign(n, 1.0);
    P.bl.assign(m, -std::numeric_limits<double>::infinity());
    P.bu.assign(m, std::numeric_limits<double>::infinity());
    return P;
}

std::vector<double> clamp(const Problem &P, const std::vector<double> &v)
{
    std::vector<double> x(v);
    for (KVRint j = 0; j < P.n; j++) {
        if (!P.lo.empty() && x[j] < P.lo[j]) x[j] = P.lo[j];
        if (!P.hi.empty() && x[j] > P.hi[j]) x[j] = P.hi[j];
    }
    return x;
}

// Clamped y satisfies every row when slack >= 0. The sides cycle with i % 3: both finite, upper
// only, lower only. With ax = 2 and slack = 0.5 these are [1.5, 2.5], (-inf, 2.5] and [1.5, inf).
void feasible_sides(Problem &P, double slack)
{
    std::vector<double> ax = P.times(clamp(P, P.y));
    const double inf = std::numeric_limits<double>::infinity();
    for (KVRint i = 0; i < P.m; i++) {
        P.bl[i] = (i % 3 == 1) ? -inf : ax[i] - slack;
        P.bu[i] = (i % 3 == 2) ? inf : ax[i] + slack;
    }
}

// An empty bound vector is passed as a null pointer. Resizing a vector of P afterwards can leave
// the record with a dangling pointer.
HVdata *record_over(Problem &P, Form form, std::vector<double> &dense_cols)
{
    HVdata *hv = holvik_setup();
    if (hv == nullptr) return nullptr;
    hv->nrow = P.m;
    hv->ncol = P.n;
    hv->y = P.y.data();
    hv->lo = P.lo.empty() ? nullptr : P.lo.data();
    hv->hi = P.hi.empty() ? nullptr : P.hi.data();
    hv->bl = P.bl.empty() ? nullptr : P.bl.data();
    hv->bu = P.bu.empty() ? nullptr : P.bu.data();
    switch (form) {
    case COMPRESSED:
        hv->Ap = P.Ap.data();
        hv->Ai = P.Ai.data();
        hv->Ax = P.Ax.data();
        break;
    case TRIPLES:
        hv->Ti = P.Ti.data();
        hv->Tj = P.Tj.data();
        hv->Tx = P.Tx.data();
        hv->Tnz = (KVRint)P.Tx.size();
        break;
    case DENSE_ROWS:
        hv->A_by_rows = P.dense.data();
        break;
    case DENSE_COLS:
        // The caller owns this buffer because the record keeps a pointer into it. In a 2 by 3
        // matrix, entry (0, 2) moves from index 2 by rows to index 4 by columns.
        dense_cols.assign((size_t)P.m * P.n, 0.0);
        for (KVRint i = 0; i < P.m; i++)
            for (KVRint j = 0; j < P.n; j++)
                dense_cols[(size_t)j * P.m + i] = P.a(i, j);
        hv->A_by_cols = dense_cols.data();
        break;
    }
    hv->Parm->PrintStatus = FALSE;
    return hv;
}

// Both permutations map an internal position to an original index: with rowperm = {2, 0, 1},
// internal row 0 is original row 2. The vectors bl, lo and hi must be filled, since they are read
// without a check for empty.
HVcom *hand_state(const Problem &P, const std::vector<KVRint> &rowperm,
                  const std::vector<KVRint> &colperm)
{
    const KVRint m = P.m, n = P.n;
    HVcom *I = block<HVcom>(1);
    I->Prob = block<HVprob>(1);
    I->Work = block<HVwork>(1);
    I->Check = block<HVcheck>(1);
    HVprob *Pr = I->Prob;
    HVwork *W = I->Work;
    Pr->nrow = m;
    Pr->ncol = n;
    Pr->rowperm = copy_of(rowperm);
    Pr->colperm = copy_of(colperm);
    std::vector<KVRint> inv(m);
    for (KVRint i = 0; i < m; i++) inv[rowperm[i]] = i;
    /* the internal A by columns, each column's rows ascending */
    std::vector<KVRint> Ap(1, 0), Ai;
    std::vector<double> Ax;
    for (KVRint k = 0; k < n; k++) {
        for (KVRint i = 0; i < m; i++) {
            double a = P.a(rowperm[i], colperm[k]);
            if (a != 0) {
                Ai.push_back(i);
                Ax.push_back(a);
            }
        }
        Ap.push_back((KVRint)Ai.size());
    }
    Pr->Ap = copy_of(Ap);
    Pr->Ai = copy_of(Ai);
    Pr->Ax = copy_of(Ax);
    Pr->Anz = block<KVRint>(n);
    for (KVRint k = 0; k < n; k++) Pr->Anz[k] = Ap[k + 1] - Ap[k];
    Pr->b = block<double>(m);
    for (KVRint i = 0; i < m; i++) Pr->b[i] = P.bl[rowperm[i]];
    Pr->y = block<double>(n);
    Pr->lo = block<double>(n);
    Pr->hi = block<double>(n);
    for (KVRint k = 0; k < n; k++) {
        Pr->lo[k] = P.lo[colperm[k]];
        Pr->hi[k] = P.hi[colperm[k]];
    }
    W->b = block<double>(m);
    W->lo = block<double>(n);
    W->hi = block<double>(n);
    W->shift_l = block<double>(m);
    W->arrayd = block<double>(2 * (m + n));
    W->ns = block<KVRint>(m + n + 1);
    W->RowmodFlag = block<KVRint>(m);
    W->ColmodFlag = block<KVRint>(n);
    W->RLinkUp = block<KVRint>(m + 1);
    W->RLinkDn = block<KVRint>(m + 1);
    W->ir = block<KVRint>(m);
    W->ib = block<KVRint>(n);
    W->cmm = block<cholmod_common>(1);
    // CHOLMOD requires its common block to be initialised before other calls use it.
    cholmod_start(W->cmm);
    W->return_data = TRUE;
    W->loExists = W->hiExists = TRUE;
    W->shiftl_is_zero = TRUE;
    /* every row active, in order */
    for (KVRint i = 0; i <= m; i++) {
        // The list is circular with node m as its head. For m = 3, RLinkUp is 1, 2, 3, 0 and
        // RLinkDn is 3, 0, 1, 2.
        W->RLinkUp[i] = i + 1 <= m ? i + 1 : 0;
        W->RLinkDn[i] = i >= 1 ? i - 1 : m;
    }
    W->RLinkUp[m] = 0;
    return I;
}

HVdata *record_with_state(Problem &P, HVcom *I, std::vector<double> &lambda,
                          std::vector<double> &x)
{
    std::vector<double> dc;
    // The compressed form never touches dc, so the record holds no pointer into this local vector.
    HVdata *hv = record_over(P, COMPRESSED, dc);
    hv->lambda = lambda.data();
    hv->x = x.data();
    hv->priordata = I;
    hv->holvik_init_done = TRUE;
    I->Parm = hv->Parm;
    I->Stat = hv->Stat;
    // The state and the record share the caller's lambda and x, so both vectors must outlive them
    // and keep their storage.
    I->Work->lambda = lambda.data();
    I->Work->x = x.data();
    I->Work->started = TRUE; /* a state an earlier call has run on */
    return hv;
}


} // namespace hvtest
