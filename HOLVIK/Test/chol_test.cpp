/* The projection solver's factor upkeep: factorization against a dense
 * A_F A_F' + beta I, shift growth, row and column modifications against a
 * fresh factorization, and the active-first layout of A. */
#include "init_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace hvinit;

namespace {

/* A grid problem after the start-up phase, with its factor. */
struct Factored {
    Gen G;
    State S;
    std::vector<KVRint> refAi;
    std::vector<double> refAx;
    double beta[2] = {0, 0};
    explicit Factored(int g, int supernodal = CHOLMOD_AUTO)
    {
        G = grid_problem(g, 41);
        S.over(G);
        EXPECT_EQ(S.init(), 0);
        refAi.assign(S.I->Prob->Ai, S.I->Prob->Ai + G.Ap[G.n]);
        refAx.assign(S.I->Prob->Ax, S.I->Prob->Ax + G.Ap[G.n]);
        EXPECT_EQ(S.phase1(), HOLVIK_CONTINUE);
        HVwork *W = S.I->Work;
        W->cmm->supernodal = supernodal;
        beta[0] = W->Totsigma;
        W->fac = 1;
        EXPECT_EQ(holvik_rechol(W->A, W->AFT, W->F, W->nf, beta, S.I),
                  HOLVIK_DONE);
    }
    HVwork *W() { return S.I->Work; }
    HVprob *P() { return S.I->Prob; }
    KVRint K() { return P()->ni + P()->nsing; }
    bool in_factor(KVRint j) { return W()->ib[j] == 0; }
    double error()
    {
        return factor_error(S.I, [this](KVRint j) { return in_factor(j); },
                            beta[0]);
    }
    bool layout()
    {
        std::string why;
        const bool ok = layout_ok(S.I, refAi, refAx, &why);
        if (!ok) ADD_FAILURE() << why;
        return ok;
    }
    /* active rows with inequality codes, and inactive rows */
    std::vector<KVRint> rows(bool active)
    {
        std::vector<KVRint> r;
        for (KVRint i = 0; i < P()->nrow; i++) {
            const KVRint c = W()->ir[i];
            if (active ? (c != 0 && c <= K()) : (c > K())) r.push_back(i);
        }
        return r;
    }
};

/* Unlink row i from the active list, or link it back in order. */
void unlink_row(HVwork *W, KVRint i)
{
    W->RLinkUp[W->RLinkDn[i]] = W->RLinkUp[i];
    W->RLinkDn[W->RLinkUp[i]] = W->RLinkDn[i];
}

void link_row(HVwork *W, KVRint m, KVRint i)
{
    KVRint prev = m;
    for (KVRint r = W->RLinkUp[m]; r < i; r = W->RLinkUp[r]) prev = r;
    const KVRint nxt = W->RLinkUp[prev];
    W->RLinkUp[prev] = i;
    W->RLinkDn[i] = prev;
    W->RLinkUp[i] = nxt;
    W->RLinkDn[nxt] = i;
}

/* Active row i becomes inactive with a pending deletion. */
void schedule_deletion(HVwork *W, KVRint K, KVRint i)
{
    const KVRint code = W->ir[i];
    W->ir[i] = K + (code < 0 ? -code : code);
    unlink_row(W, i);
    W->RowmodFlag[i] = W->nrowdel;
    W->RowmodList[W->nrowdel++] = i;
}

/* Inactive row i becomes active at its lower side with a pending addition
 * (linked into the active list when link is set). */
void schedule_addition(HVwork *W, KVRint m, KVRint K, KVRint i, bool link)
{
    W->ir[i] = -(W->ir[i] - K);
    if (link) link_row(W, m, i);
    W->nrowadd++;
    W->RowmodFlag[i] = m - W->nrowadd;
    W->RowmodList[m - W->nrowadd] = i;
}

} // namespace

TEST(HolvikChol, FactorEqualsDenseProduct)
{
    for (int sn : {CHOLMOD_AUTO, CHOLMOD_SIMPLICIAL, CHOLMOD_SUPERNODAL}) {
        Factored T(26, sn);
        SCOPED_TRACE(sn);
        EXPECT_GT(T.W()->blks, 1);
        const cholmod_factor *L = T.W()->L;
        EXPECT_FALSE(L->is_super);
        EXPECT_FALSE(L->is_ll);
        EXPECT_LT(T.error(), 1e-13);
        EXPECT_EQ(T.W()->nchols, 1);
        EXPECT_EQ(T.W()->fac, 1);
        /* no active row's pivot below the shift */
        for (KVRint i = T.W()->RLinkUp[T.G.m]; i < T.G.m; i = T.W()->RLinkUp[i])
            EXPECT_GE(((double *) L->x)[((int *) L->p)[i]], T.beta[0]);
        /* the transpose computed inside gives the same factor */
        HVwork *W = T.W();
        ASSERT_EQ(holvik_rechol(W->A, nullptr, W->F, W->nf, T.beta, T.S.I),
                  HOLVIK_DONE);
        EXPECT_LT(T.error(), 1e-13);
        EXPECT_EQ(W->nchols, 2);
    }
}

TEST(HolvikChol, ShiftGrowsUntilTheFactorizationSucceeds)
{
    /* a negative shift makes A_F A_F' + beta I indefinite; the growth
     * factor -1 turns it positive at the first retry */
    for (int tries : {3, 0}) {
        Factored T(12, CHOLMOD_SUPERNODAL);
        HVwork *W = T.W();
        HVparm *Parm = T.S.hv->Parm;
        Parm->nfact_tries = tries;
        Parm->Asigma_grow = -1.0;
        const double A0 = -1e3;
        W->Asigma = A0;
        W->Totsigma = W->Asigma + W->sigma;
        W->cmm->dbound = W->Totsigma;
        T.beta[0] = W->Totsigma;
        W->fac = 1;
        const int r = holvik_rechol(W->A, W->AFT, W->F, W->nf, T.beta, T.S.I);
        if (tries == 0) {
            EXPECT_EQ(r, HOLVIK_FACTOR_FAILED);
            EXPECT_EQ(W->Asigma, A0);
            /* a failed factorization leaves no claim of a valid factor */
            EXPECT_EQ(W->fac, 0);
        } else {
            ASSERT_EQ(r, HOLVIK_DONE);
            EXPECT_EQ(W->Asigma, -A0);
            EXPECT_EQ(W->Totsigma, W->Asigma + W->sigma);
            EXPECT_EQ(T.beta[0], W->Totsigma);
            /* the modifications' diagonal bound follows the shift */
            EXPECT_EQ(W->cmm->dbound, W->Totsigma);
            EXPECT_EQ(W->fac, 1);
            EXPECT_LT(T.error(), 1e-13);
        }
    }
}

/* Row deletions and additions, column deletions and additions applied to
 * the factor one group after another: after each group L D L' is the
 * current A_F A_F' + beta I, the layout of A is current, and no
 * factorization ran; at the end a fresh factorization gives the same D.
 * Run on a simplicial factor and on a supernodal one, which is computed in
 * the postorder of the elimination tree and renamed to the rows' order, its
 * columns then no longer stored in increasing order. */
class HolvikCholMod : public ::testing::TestWithParam<int> {};

TEST_P(HolvikCholMod, ModificationsMatchAFreshFactorization)
{
    Factored T(20, GetParam());
    if (GetParam() == CHOLMOD_SUPERNODAL) {
        ASSERT_FALSE(T.W()->L->is_monotonic);
    }
    HVwork *W = T.W();
    HVprob *P = T.P();
    HVstat *Stat = T.S.hv->Stat;
    const KVRint m = P->nrow, n = P->ncol, K = T.K();
    ASSERT_LT(T.error(), 1e-13);

    /* ---- row deletions ---- */
    std::vector<KVRint> act = T.rows(true);
    ASSERT_GE(act.size(), 12u);
    std::vector<KVRint> del = {act[1], act[4], act[7], act[10], act[11]};
    for (KVRint i : del) schedule_deletion(W, K, i);
    EXPECT_EQ(holvik_modrow(T.S.I, 0, 0, 0, -1, nullptr, nullptr, nullptr,
                            nullptr), 1);
    EXPECT_EQ(W->nrowdel, 0);
    holvik_updateAnz(T.S.I, 0);
    EXPECT_TRUE(T.layout());
    EXPECT_LT(T.error(), 1e-12);

    /* ---- row additions (two of them rows just deleted) ---- */
    std::vector<KVRint> ina = T.rows(false);
    std::vector<KVRint> add = {del[0], del[3], ina[ina.size() / 2],
                               ina[ina.size() - 1]};
    std::sort(add.begin(), add.end());
    add.erase(std::unique(add.begin(), add.end()), add.end());
    for (KVRint i : add) schedule_addition(W, m, K, i, true);
    holvik_updateAnz(T.S.I, 0);
    EXPECT_TRUE(T.layout());
    EXPECT_EQ(holvik_modrow(T.S.I, 0, 0, 0, 1, nullptr, nullptr, nullptr,
                            nullptr), 1);
    EXPECT_EQ(W->nrowadd, 0);
    for (KVRint i : add) EXPECT_EQ(W->RowmodFlag[i], -1);
    EXPECT_LT(T.error(), 1e-12);

    /* ---- column deletions: free columns with active entries ---- */
    std::vector<KVRint> cdel;
    for (KVRint j = 0; j < n && cdel.size() < 5; j += 7)
        if (W->ib[j] == 0 && P->Anz[j] > 0) cdel.push_back(j);
    ASSERT_EQ(cdel.size(), 5u);
    for (KVRint j : cdel) {
        W->ib[j] = -1;
        W->ncoldel++;
        W->ColmodFlag[j] = n - W->ncoldel;
        W->ColmodList[n - W->ncoldel] = j;
    }
    for (size_t c = 0; c < cdel.size(); c++) {
        W->Cp[c] = P->Ap[cdel[c]];
        W->Cnz[c] = P->Anz[cdel[c]];
    }
    EXPECT_EQ(holvik_modcol(T.S.I, 0, 0, -1, nullptr, W->Cp, W->Cnz, nullptr,
                            nullptr, (KVRint) cdel.size()), 1);
    EXPECT_EQ(W->ncoldel, 0);
    for (KVRint j : cdel) EXPECT_EQ(W->ColmodFlag[j], -1);
    EXPECT_LT(T.error(), 1e-12);

    /* ---- column additions: bound columns with active entries ---- */
    std::vector<KVRint> cadd;
    for (KVRint j = 1; j < n && cadd.size() < 4; j += 5)
        if (W->ib[j] != 0 && P->Anz[j] > 0 &&
            std::find(cdel.begin(), cdel.end(), j) == cdel.end())
            cadd.push_back(j);
    ASSERT_EQ(cadd.size(), 4u);
    for (size_t c = 0; c < cadd.size(); c++) {
        const KVRint j = cadd[c];
        W->ib[j] = 0;
        W->ColmodFlag[j] = W->ncoladd;
        W->ColmodList[W->ncoladd++] = j;
        W->Cp[c] = P->Ap[j];
        W->Cnz[c] = P->Anz[j];
    }
    EXPECT_EQ(holvik_modcol(T.S.I, 0, 0, 1, nullptr, W->Cp, W->Cnz, nullptr,
                            nullptr, (KVRint) cadd.size()), 1);
    EXPECT_EQ(W->ncoladd, 0);
    EXPECT_LT(T.error(), 1e-12);

    /* ---- modifications, not refactorizations ---- */
    EXPECT_EQ(Stat->rowdn, (KVRint) del.size());
    EXPECT_EQ(Stat->rowup, (KVRint) add.size());
    EXPECT_EQ(Stat->coldn, 5);
    EXPECT_EQ(Stat->colup, 4);
    EXPECT_EQ(Stat->updowns[5], 1);
    EXPECT_EQ(Stat->updowns[4], 1);
    EXPECT_EQ(W->nchols, 1);
    EXPECT_EQ(W->nrup, (double) (del.size() + add.size() + 9));
    EXPECT_GT(W->rupflops, 0.0);

    /* ---- a fresh factorization of the same matrix: the same D ---- */
    std::vector<double> Dmod(m);
    const cholmod_factor *L = W->L;
    for (KVRint i = 0; i < m; i++)
        Dmod[i] = ((double *) L->x)[((int *) L->p)[i]];
    /* the free entries of the rows as the fresh factorization reads them */
    for (KVRint i = 0; i < m; i++) {
        W->AFTnz[i] = 0;
        if (W->ir[i] > K) continue;
        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
            if (W->ib[W->ATi[p]] == 0) {
                W->AFTi[W->AFTp[i] + W->AFTnz[i]] = W->ATi[p];
                W->AFTx[W->AFTp[i] + W->AFTnz[i]++] = W->ATx[p];
            }
    }
    W->nf = 0;
    for (KVRint j = 0; j < n; j++)
        if (W->ib[j] == 0) W->F[W->nf++] = j;
    ASSERT_EQ(holvik_rechol(W->A, W->AFT, W->F, W->nf, T.beta, T.S.I),
              HOLVIK_DONE);
    L = W->L;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i])
        EXPECT_NEAR(Dmod[i], ((double *) L->x)[((int *) L->p)[i]],
                    1e-11 * (1 + std::fabs(Dmod[i])))
            << "row " << i;
}

INSTANTIATE_TEST_SUITE_P(Forms, HolvikCholMod,
                         ::testing::Values(CHOLMOD_SIMPLICIAL, CHOLMOD_SUPERNODAL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == CHOLMOD_SUPERNODAL
                                        ? std::string("Supernodal")
                                        : std::string("Simplicial");
                         });

TEST(HolvikChol, FailedDowndateIsReported)
{
    /* A = [1 1; 0 1]: taking the first column out twice leaves
     * [0 1; 1 1] + beta I, which is indefinite, so the downdate fails */
    Gen G = tiny(2, {0, 1, 3}, {0, 0, 1}, {1.0, 1.0, 1.0}, {0.5, -0.5});
    G.bl = {0.0, 0.0};
    G.bu = G.bl;
    State S;
    S.over(G);
    S.hv->bu = S.hv->bl;
    S.hv->Parm->phase1 = -1.0;
    ASSERT_EQ(S.init(), 0);
    S.phase1();
    HVwork *W = S.I->Work;
    HVprob *P = S.I->Prob;
    double beta[2] = {W->Totsigma, 0};
    ASSERT_EQ(holvik_rechol(W->A, W->AFT, W->F, W->nf, beta, S.I), HOLVIK_DONE);
    const KVRint j = (P->Ap[1] - P->Ap[0] == 1) ? 0 : 1;
    W->Cp[0] = W->Cp[1] = P->Ap[j];
    W->Cnz[0] = W->Cnz[1] = P->Anz[j];
    EXPECT_EQ(holvik_modcol(S.I, 0, 0, -1, nullptr, W->Cp, W->Cnz, nullptr,
                            nullptr, 2), 0);
    EXPECT_EQ(S.hv->Stat->coldn, 2);
    EXPECT_EQ(S.hv->Stat->updowns[2], 1);
}

TEST(HolvikChol, NoColumnsNoChange)
{
    Factored T(10);
    HVwork *W = T.W();
    W->ncoladd = 1;
    W->ColmodList[0] = 3;
    W->ColmodFlag[3] = 0;
    EXPECT_EQ(holvik_modcol(T.S.I, 0, 0, 1, nullptr, W->Cp, W->Cnz, nullptr,
                            nullptr, 0), 1);
    EXPECT_EQ(W->ncoladd, 1);
    EXPECT_EQ(W->ColmodFlag[3], 0);
    W->ncoladd = 0;
    W->ColmodFlag[3] = -1;
}

/* A row deleted from the factor and scheduled for addition again before the
 * layout repair keeps its entries in the active part and its slot in the
 * pending list, for every location of the repair. */
TEST(HolvikChol, DroppedRowPendingAgainKeepsItsSlot)
{
    for (int location : {0, 2}) {
        Factored T(14);
        HVwork *W = T.W();
        const KVRint m = T.P()->nrow, K = T.K();
        std::vector<KVRint> act = T.rows(true);
        ASSERT_GE(act.size(), 3u);
        const KVRint r = act[1], s = act[2];
        for (KVRint i : {r, s}) schedule_deletion(W, K, i);
        ASSERT_EQ(holvik_modrow(T.S.I, 0, 0, 0, -1, nullptr, nullptr, nullptr,
                                nullptr), 1);
        EXPECT_EQ(W->nd, 2);
        /* r becomes active again and is a pending addition */
        schedule_addition(W, m, K, r, true);
        holvik_updateAnz(T.S.I, location);
        EXPECT_EQ(W->nd, 0);
        EXPECT_EQ(W->RowmodFlag[r], m - 1) << "location " << location;
        EXPECT_EQ(W->RowmodFlag[s], -1);
        EXPECT_EQ(W->nrowadd, 1);
        EXPECT_TRUE(T.layout()) << "location " << location;
        /* the addition then restores the factor of the active rows */
        if (location == 0) {
            EXPECT_EQ(holvik_modrow(T.S.I, 0, 0, 0, 1, nullptr, nullptr,
                                    nullptr, nullptr), 1);
            EXPECT_LT(T.error(), 1e-12);
        }
    }
}

/* location 1 consumes every pending row change and clears the pending
 * column lists (a refactorization follows). */
TEST(HolvikChol, LayoutBeforeARefactorization)
{
    Factored T(14);
    HVwork *W = T.W();
    const KVRint m = T.P()->nrow, n = T.P()->ncol, K = T.K();
    std::vector<KVRint> act = T.rows(true), ina = T.rows(false);
    ASSERT_GE(act.size(), 2u);
    ASSERT_GE(ina.size(), 2u);
    for (KVRint i : {act[0], act[1]}) schedule_deletion(W, K, i);
    for (KVRint i : {ina[0], ina[1]}) schedule_addition(W, m, K, i, false);
    W->ncoladd = 1;
    W->ColmodList[0] = 0;
    W->ColmodFlag[0] = 0;
    W->ncoldel = 1;
    W->ColmodList[n - 1] = 1;
    W->ColmodFlag[1] = n - 1;
    holvik_updateAnz(T.S.I, 1);
    EXPECT_EQ(W->nrowdel + W->nrowadd + W->ncoladd + W->ncoldel, 0);
    for (KVRint i = 0; i < m; i++) EXPECT_EQ(W->RowmodFlag[i], -1);
    EXPECT_EQ(W->ColmodFlag[0], -1);
    EXPECT_EQ(W->ColmodFlag[1], -1);
    for (KVRint i : {act[0], act[1]}) EXPECT_EQ(W->AFTnz[i], 0);
    EXPECT_TRUE(T.layout());
}

/* Row deletions that keep a forward solve current: with X = L^-1 r before,
 * X becomes L_new^-1 (r - sum_k M(:,k) y_k) over the remaining rows, y_k
 * being the deleted rows' solution values, and X[k] = y_k. */
TEST(HolvikChol, RowDeletionsKeepTheForwardSolve)
{
    Factored T(16);
    HVwork *W = T.W();
    const KVRint m = T.P()->nrow, K = T.K();
    const std::vector<double> M0 = factor_product(W->L);
    std::vector<double> r(m, 0.0), X(m, 0.0);
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i])
        r[i] = std::sin(0.7 * i) + 0.1;
    auto forward_solve = [&](std::vector<double> v) {
        const cholmod_factor *L = W->L;
        const int *Lp = (const int *) L->p, *Li = (const int *) L->i,
                  *Lnz = (const int *) L->nz;
        const double *Lx = (const double *) L->x;
        for (KVRint j = 0; j < m; j++)
            for (int q = Lp[j] + 1; q < Lp[j] + Lnz[j]; q++) v[Li[q]] -= Lx[q] * v[j];
        return v;
    };
    X = forward_solve(r);
    std::vector<KVRint> act = T.rows(true);
    ASSERT_GE(act.size(), 10u);
    const std::vector<KVRint> del = {act[2], act[5], act[9]};
    const double yk[3] = {0.3, -0.2, 0.45};
    std::vector<double> dl(m, 0.0);
    for (int t = 0; t < 3; t++) {
        schedule_deletion(W, K, del[t]);
        dl[del[t]] = -yk[t];
    }
    W->joblist[0] = W->blks - 1;
    W->jobrows[0] = 3;
    std::vector<KVRint> updatework(m);
    kvr_initx(W->changeRHS, 0.0, m);
    EXPECT_EQ(holvik_modrow(T.S.I, 1, 1, 1, -1, X.data(), W->changeRHS,
                            dl.data(), updatework.data()), 1);
    EXPECT_EQ(W->nrowdel, 0);
    EXPECT_EQ(T.S.hv->Stat->rowdn, 3);
    EXPECT_LT(T.error(), 1e-12);
    std::vector<double> e(m, 0.0);
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        e[i] = r[i];
        for (int t = 0; t < 3; t++) e[i] -= M0[(size_t) del[t] * m + i] * yk[t];
    }
    const std::vector<double> Xref = forward_solve(e);
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i])
        EXPECT_NEAR(X[i], Xref[i], 1e-11 * (1 + std::fabs(Xref[i]))) << "row " << i;
    for (int t = 0; t < 3; t++) EXPECT_EQ(X[del[t]], yk[t]);
    for (KVRint i = 0; i < m; i++) EXPECT_EQ(W->changeRHS[i], 0.0) << "row " << i;
}

/* Without a free-column list the factorization takes every column of A. */
TEST(HolvikChol, FactorOfEveryColumn)
{
    Gen G = grid_problem(14, 77);
    G.lo.clear();
    G.hi.clear();
    State S;
    S.over(G);
    ASSERT_EQ(S.init(), 0);
    ASSERT_EQ(S.phase1(), HOLVIK_CONTINUE);
    HVwork *W = S.I->Work;
    ASSERT_EQ(W->nf, G.n);
    double beta[2] = {W->Totsigma, 0};
    ASSERT_EQ(holvik_rechol(W->A, nullptr, nullptr, 0, beta, S.I), HOLVIK_DONE);
    EXPECT_LT(factor_error(S.I, [](KVRint) { return true; }, beta[0]), 1e-13);
}

/* A row added to the factor whose columns are all bound: nothing to
 * modify, its pivot is the shift. */
TEST(HolvikChol, AddedRowWithoutFactorColumns)
{
    Gen G = tiny(2, {0, 1, 2}, {0, 1}, {1.0, 1.0}, {0.5, 5.0});
    G.lo = {-1.0, -1.0};
    G.hi = {1.0, 1.0};
    G.bl = {0.25, 0.0};
    G.bu = {0.25, 2.0};
    State S;
    S.over(G);
    S.hv->Parm->phase1 = -1.0;
    ASSERT_EQ(S.init(), 0);
    S.phase1();
    HVwork *W = S.I->Work;
    HVprob *P = S.I->Prob;
    const KVRint m = 2, K = P->ni;
    const KVRint r1 = (P->rowperm[0] == 1) ? 0 : 1;
    ASSERT_GT(W->ir[r1], K);
    double beta[2] = {W->Totsigma, 0};
    ASSERT_EQ(holvik_rechol(W->A, W->AFT, W->F, W->nf, beta, S.I), HOLVIK_DONE);
    schedule_addition(W, m, K, r1, true);
    holvik_updateAnz(S.I, 0);
    EXPECT_EQ(holvik_modrow(S.I, 0, 0, 0, 1, nullptr, nullptr, nullptr,
                            nullptr), 1);
    const cholmod_factor *L = W->L;
    EXPECT_EQ(((double *) L->x)[((int *) L->p)[r1]], W->Totsigma);
    EXPECT_EQ(S.hv->Stat->rowup, 1);
    EXPECT_LT(factor_error(S.I, [W](KVRint j) { return W->ib[j] == 0; },
                           beta[0]), 1e-14);
}

/* Many rows change sides at once, so columns lose and gain entries
 * together: for each location the repaired layout is the active-first
 * layout of the new active set. */
TEST(HolvikChol, LayoutRepairAfterManyChanges)
{
    for (int location : {0, 1, 2}) {
        Factored T(16);
        HVwork *W = T.W();
        const KVRint m = T.P()->nrow, K = T.K();
        std::vector<KVRint> act = T.rows(true), ina = T.rows(false);
        ASSERT_GT(act.size(), 20u);
        ASSERT_GT(ina.size(), 20u);
        for (size_t t = 0; t < act.size(); t += 3) {
            const KVRint i = act[t];
            if (location == 0 || t % 2 == 0) {
                /* a deletion already applied to the factor */
                const KVRint code = W->ir[i];
                W->ir[i] = K + (code < 0 ? -code : code);
                W->dropped[W->nd++] = i;
            } else {
                schedule_deletion(W, K, i);
            }
        }
        if (location != 2)
            for (size_t t = 0; t < ina.size(); t += 2)
                schedule_addition(W, m, K, ina[t], false);
        holvik_updateAnz(T.S.I, location);
        EXPECT_TRUE(T.layout()) << "location " << location;
        EXPECT_EQ(W->nd, 0);
        for (KVRint j = 0; j < T.P()->ncol; j++) EXPECT_EQ(W->ns[j], -1);
        if (location == 1) { EXPECT_EQ(W->nrowadd + W->nrowdel, 0); }
        if (location == 0) { EXPECT_GT(W->nrowadd, 0); }
    }
}

/* A failed downdate in a group of row deletions makes the group report
 * failure even when the later deletions succeed; the list is consumed. */
TEST(HolvikChol, FailedRowDeletionInAGroup)
{
    Factored T(14);
    HVwork *W = T.W();
    const KVRint K = T.K();
    cholmod_factor *L = W->L;
    const int *Lp = (const int *) L->p, *Lnz = (const int *) L->nz;
    std::vector<KVRint> act = T.rows(true);
    /* a row whose column of L reaches below the diagonal; a pivot of
     * -1e6 there turns its deletion into a downdate that must fail */
    KVRint bad = -1;
    for (KVRint i : act)
        if (bad < 0 && Lnz[i] > 2) bad = i;
    ASSERT_GE(bad, 0);
    const KVRint good = act.back() == bad ? act.front() : act.back();
    ((double *) L->x)[Lp[bad]] = -1e6;
    schedule_deletion(W, K, bad);
    schedule_deletion(W, K, good);
    EXPECT_EQ(holvik_modrow(T.S.I, 0, 0, 0, -1, nullptr, nullptr, nullptr,
                            nullptr), 0);
    EXPECT_EQ(W->nrowdel, 0);
    EXPECT_EQ(W->RowmodFlag[bad], -1);
    EXPECT_EQ(W->RowmodFlag[good], -1);
    EXPECT_EQ(W->nd, 2);
    EXPECT_EQ(T.S.hv->Stat->rowdn, 2);
}
