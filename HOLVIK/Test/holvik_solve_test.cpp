/* The solves along the active rows against dense references: a factor is
 * built in the test (dense LDL' of a matrix over the active rows, stored in
 * CHOLMOD's simplicial layout), the full solves are checked against a
 * Gaussian elimination of the matrix itself, the partial forms and the
 * separator step against dense loops over the test's own L and D. */
#include "holvik_spine_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

/* A factor of M over the active rows, inactive rows identity. */
struct Factor {
    KVRint m = 0;
    std::vector<int> active;
    std::vector<double> M, Ld, Dd; /* dense m x m, row major; Ld unit lower */
    std::vector<char> S;           /* structural pattern of Ld */
    std::vector<KVRint> p, nz, i;
    std::vector<double> x;
    cholmod_factor L;
    std::vector<KVRint> up, dn; /* active-row list, head m */
    double &m_(KVRint r, KVRint c) { return M[(size_t)r * m + c]; }
    double l(KVRint r, KVRint c) const { return Ld[(size_t)r * m + c]; }
    bool s(KVRint r, KVRint c) const { return S[(size_t)r * m + c] != 0; }
    KVRint first() const { return up[m]; }
    KVRint last() const { return dn[m]; }
};

/* Finish a factor whose M (active part, symmetric) and active set are set:
 * make M diagonally dominant, factor it densely, lay it out. */
void finish(Factor &F)
{
    const KVRint m = F.m;
    for (KVRint r = 0; r < m; r++) {
        if (!F.active[r]) {
            for (KVRint c = 0; c < m; c++) F.m_(r, c) = F.m_(c, r) = 0;
            F.m_(r, r) = 1;
            continue;
        }
        double s = 1;
        for (KVRint c = 0; c < m; c++)
            if (c != r) s += std::fabs(F.m_(r, c));
        F.m_(r, r) = s;
    }
    /* structure of L by symbolic elimination */
    F.S.assign((size_t)m * m, 0);
    for (KVRint j = 0; j < m; j++)
        for (KVRint r = j + 1; r < m; r++) {
            bool nzr = F.m_(r, j) != 0;
            for (KVRint k = 0; k < j && !nzr; k++)
                nzr = F.s(r, k) && F.s(j, k);
            F.S[(size_t)r * m + j] = nzr;
        }
    /* dense LDL' */
    F.Ld.assign((size_t)m * m, 0);
    F.Dd.assign(m, 0);
    for (KVRint j = 0; j < m; j++) {
        double d = F.m_(j, j);
        for (KVRint k = 0; k < j; k++) d -= F.l(j, k) * F.l(j, k) * F.Dd[k];
        F.Dd[j] = d;
        for (KVRint r = j + 1; r < m; r++) {
            double v = F.m_(r, j);
            for (KVRint k = 0; k < j; k++) v -= F.l(r, k) * F.l(j, k) * F.Dd[k];
            F.Ld[(size_t)r * m + j] = v / d;
        }
    }
    /* simplicial layout, arrays sized exactly */
    F.p.assign(m + 1, 0);
    F.nz.assign(m, 0);
    F.i.clear();
    F.x.clear();
    for (KVRint j = 0; j < m; j++) {
        F.p[j] = (KVRint)F.i.size();
        F.i.push_back(j);
        F.x.push_back(F.Dd[j]);
        for (KVRint r = j + 1; r < m; r++)
            if (F.s(r, j)) {
                F.i.push_back(r);
                F.x.push_back(F.l(r, j));
            }
        F.nz[j] = (KVRint)F.i.size() - F.p[j];
    }
    F.p[m] = (KVRint)F.i.size();
    std::memset(&F.L, 0, sizeof F.L);
    F.L.n = (size_t)m;
    F.L.nzmax = F.i.size();
    F.L.p = F.p.data();
    F.L.nz = F.nz.data();
    F.L.i = F.i.data();
    F.L.x = F.x.data();
    F.L.is_ll = FALSE;
    F.L.is_super = FALSE;
    F.L.xtype = CHOLMOD_REAL;
    /* active-row list */
    F.up.assign(m + 1, m);
    F.dn.assign(m + 1, m);
    KVRint prev = m;
    for (KVRint r = 0; r < m; r++)
        if (F.active[r]) {
            F.up[prev] = r;
            F.dn[r] = prev;
            prev = r;
        }
    F.up[prev] = m;
    F.dn[m] = prev;
}

/* Blocks of 2 and 3 rows, each dense inside and coupled to every row of a
 * dense separator at the end: chains of two and three columns for the
 * solves, with some rows inactive in between. */
Factor arrow_factor(unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    Factor F;
    const std::vector<int> blocks = {2, 3, 1, 2, 3, 3, 1};
    const KVRint nsep = 5;
    KVRint m = nsep;
    for (int b : blocks) m += b;
    F.m = m;
    F.M.assign((size_t)m * m, 0);
    F.active.assign(m, 1);
    for (KVRint r : {4, 9, 17}) F.active[r] = 0; /* 4, 9 in blocks; 17 sep */
    const KVRint sep0 = m - nsep;
    auto couple = [&](KVRint r, KVRint c) {
        double v = u(gen);
        if (v == 0) v = 0.5;
        F.m_(r, c) = F.m_(c, r) = v;
    };
    KVRint r0 = 0;
    for (int b : blocks) {
        for (KVRint r = r0; r < r0 + b; r++) {
            for (KVRint c = r0; c < r; c++) couple(r, c);
            for (KVRint c = sep0; c < m; c++) couple(r, c);
        }
        r0 += b;
    }
    for (KVRint r = sep0; r < m; r++)
        for (KVRint c = sep0; c < r; c++) couple(r, c);
    finish(F);
    return F;
}

/* A random sparse symmetric pattern over m rows. */
Factor random_factor(KVRint m, double density, unsigned seed, double inactive)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1), p01(0, 1);
    Factor F;
    F.m = m;
    F.M.assign((size_t)m * m, 0);
    F.active.assign(m, 1);
    for (KVRint r = 0; r < m; r++)
        if (p01(gen) < inactive) F.active[r] = 0;
    for (KVRint r = 0; r < m; r++)
        for (KVRint c = 0; c < r; c++)
            if (p01(gen) < density) {
                double v = u(gen);
                F.m_(r, c) = F.m_(c, r) = v == 0 ? 0.25 : v;
            }
    finish(F);
    return F;
}

/* Solve M_active z = r_active by Gaussian elimination with partial
 * pivoting (an independent reference: it never looks at L). */
std::vector<double> dense_solve(const Factor &F, const std::vector<double> &r)
{
    std::vector<KVRint> rows;
    for (KVRint k = 0; k < F.m; k++)
        if (F.active[k]) rows.push_back(k);
    const size_t n = rows.size();
    std::vector<double> A(n * n), b(n);
    for (size_t a = 0; a < n; a++) {
        b[a] = r[rows[a]];
        for (size_t c = 0; c < n; c++)
            A[a * n + c] = F.M[(size_t)rows[a] * F.m + rows[c]];
    }
    for (size_t k = 0; k < n; k++) {
        size_t piv = k;
        for (size_t a = k + 1; a < n; a++)
            if (std::fabs(A[a * n + k]) > std::fabs(A[piv * n + k])) piv = a;
        for (size_t c = 0; c < n; c++) std::swap(A[k * n + c], A[piv * n + c]);
        std::swap(b[k], b[piv]);
        for (size_t a = k + 1; a < n; a++) {
            double f = A[a * n + k] / A[k * n + k];
            for (size_t c = k; c < n; c++) A[a * n + c] -= f * A[k * n + c];
            b[a] -= f * b[k];
        }
    }
    std::vector<double> z(n);
    for (size_t k = n; k-- > 0;) {
        double s = b[k];
        for (size_t c = k + 1; c < n; c++) s -= A[k * n + c] * z[c];
        z[k] = s / A[k * n + k];
    }
    std::vector<double> out(r);
    for (size_t a = 0; a < n; a++) out[rows[a]] = z[a];
    return out;
}

std::vector<double> random_vector(KVRint m, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(m);
    for (auto &t : v) t = u(gen);
    return v;
}

void expect_close(const std::vector<double> &got, const std::vector<double> &want,
                  double tol, const char *what)
{
    ASSERT_EQ(got.size(), want.size());
    double scale = 1;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    for (size_t k = 0; k < got.size(); k++)
        EXPECT_NEAR(got[k], want[k], tol * scale) << what << " row " << k;
}

/* references with the test's own L and D */
std::vector<double> ref_forward(const Factor &F, std::vector<double> X,
                                KVRint jstart, KVRint botrow, bool partial)
{
    for (KVRint j = jstart; j < botrow; j = F.up[j])
        for (KVRint r = j + 1; r < F.m; r++)
            if (F.s(r, j) && (!partial || r < botrow)) X[r] -= F.l(r, j) * X[j];
    return X;
}

std::vector<double> ref_backward(const Factor &F, std::vector<double> X,
                                 const std::vector<double> &Xf, KVRint iend,
                                 KVRint toprow, KVRint botrow, bool partial)
{
    X[iend] = Xf[iend] / F.Dd[iend];
    for (KVRint j = F.dn[iend]; j != F.m && j >= toprow; j = F.dn[j]) {
        double s = Xf[j] / F.Dd[j];
        for (KVRint r = j + 1; r < F.m; r++)
            if (F.s(r, j) && (!partial || r < botrow)) s -= F.l(r, j) * X[r];
        X[j] = s;
    }
    return X;
}

/* the caller's guard of every backward walk */
struct Guard {
    Factor &F;
    explicit Guard(Factor &f) : F(f)
    {
        if (F.first() < F.m) F.dn[F.first()] = -1;
    }
    ~Guard()
    {
        if (F.first() < F.m) F.dn[F.first()] = F.m;
    }
};

} // namespace

struct Variant {
    const char *name;
    std::function<Factor()> make;
};

class HolvikSolve : public testing::TestWithParam<Variant> {};

/* lsol then dltsol solve M z = r over the active rows. */
TEST_P(HolvikSolve, FullSolveMatchesDenseSolve)
{
    Factor F = GetParam().make();
    std::vector<double> r = random_vector(F.m, 3);
    for (KVRint k = 0; k < F.m; k++)
        if (!F.active[k]) r[k] = 0.5; /* finite, left alone */
    std::vector<double> want = dense_solve(F, r);

    std::vector<double> X = r;
    holvik_lsol(&F.L, X.data(), F.first(), F.m, F.up.data());
    {
        Guard g(F);
        holvik_dltsol(&F.L, X.data(), X.data(), F.last(), F.first(), F.dn.data());
    }
    expect_close(X, want, 1e-12, "in place");

    /* the selectors with update 0, two arrays for the backward solve */
    HVwork W;
    std::memset((void *)&W, 0, sizeof W);
    W.L = &F.L;
    std::vector<double> Y = r, Z(F.m, 0.5);
    holvik_lsolve(&W, Y.data(), F.up.data(), F.first(), F.m, 0);
    {
        Guard g(F);
        holvik_dltsolve(&W, Z.data(), Y.data(), F.dn.data(), F.first(), F.last(),
                        0, 0);
    }
    for (KVRint k = 0; k < F.m; k++) {
        if (F.active[k]) {
            EXPECT_EQ(Z[k], X[k]) << "two arrays, row " << k;
        }
    }
}

/* Partial and full forward solves over a leading range of rows. */
TEST_P(HolvikSolve, ForwardSolveOverARange)
{
    Factor F = GetParam().make();
    std::vector<double> X0 = random_vector(F.m, 5);
    for (KVRint botrow = 0; botrow <= F.m; botrow++) {
        for (int partial = 0; partial <= 1; partial++) {
            std::vector<double> X = X0;
            if (partial)
                holvik_lsol_partial(&F.L, X.data(), F.first(), botrow, F.up.data());
            else
                holvik_lsol(&F.L, X.data(), F.first(), botrow, F.up.data());
            std::vector<double> want =
                ref_forward(F, X0, F.first(), botrow, partial != 0);
            expect_close(X, want, 1e-13, partial ? "partial" : "full");
            if (partial) {
                for (KVRint k = botrow; k < F.m; k++) EXPECT_EQ(X[k], X0[k]);
            }
            /* the selector gives the same */
            HVwork W;
            std::memset((void *)&W, 0, sizeof W);
            W.L = &F.L;
            std::vector<double> Y = X0;
            holvik_lsolve(&W, Y.data(), F.up.data(), F.first(), botrow, partial);
            EXPECT_EQ(Y, X);
        }
    }
}

/* Partial and full backward solves from iend down to toprow. */
TEST_P(HolvikSolve, BackwardSolveOverARange)
{
    Factor F = GetParam().make();
    std::vector<double> Xf = random_vector(F.m, 7), X0 = random_vector(F.m, 8);
    std::vector<KVRint> act;
    for (KVRint k = 0; k < F.m; k++)
        if (F.active[k]) act.push_back(k);
    ASSERT_GE(act.size(), 3u);
    Guard g(F);
    for (size_t a = 0; a < act.size(); a++)
        for (size_t t = 0; t <= a; t += 2)
            for (KVRint botrow : {act[a] + 1, (act[a] + F.m + 1) / 2, F.m}) {
                KVRint iend = act[a], toprow = act[t];
                for (int partial = 0; partial <= 1; partial++) {
                    std::vector<double> X = X0;
                    if (partial)
                        holvik_dltsol_partial(&F.L, X.data(), Xf.data(), iend,
                                              toprow, F.dn.data(), botrow);
                    else
                        holvik_dltsol(&F.L, X.data(), Xf.data(), iend, toprow,
                                      F.dn.data());
                    std::vector<double> want =
                        ref_backward(F, X0, Xf, iend, toprow, botrow, partial != 0);
                    expect_close(X, want, 1e-13, partial ? "partial" : "full");
                    /* in place: X holds Xforward on entry */
                    std::vector<double> Y = X0;
                    for (KVRint k = toprow; k <= iend; k++) Y[k] = Xf[k];
                    HVwork W;
                    std::memset((void *)&W, 0, sizeof W);
                    W.L = &F.L;
                    holvik_dltsolve(&W, Y.data(), Y.data(), F.dn.data(), toprow,
                                    iend, partial, botrow);
                    for (KVRint k = toprow; k <= iend; k++) {
                        if (F.active[k]) {
            EXPECT_EQ(Y[k], X[k]) << "in place " << k;
        }
                    }
                }
            }
}

INSTANTIATE_TEST_SUITE_P(
    Factors, HolvikSolve,
    testing::Values(
        Variant{"Arrow", [] { return arrow_factor(1); }},
        Variant{"Arrow2", [] { return arrow_factor(2); }},
        Variant{"Dense", [] { return random_factor(14, 1.0, 3, 0.0); }},
        Variant{"DenseSomeInactive", [] { return random_factor(16, 1.0, 4, 0.3); }},
        Variant{"Sparse", [] { return random_factor(30, 0.1, 5, 0.2); }},
        Variant{"Sparser", [] { return random_factor(40, 0.05, 6, 0.1); }},
        Variant{"Diagonal", [] { return random_factor(9, 0.0, 7, 0.2); }}),
    [](const testing::TestParamInfo<Variant> &i) { return i.param.name; });

/* ---------------------------------------------------- separator step */

namespace {

std::vector<double> ref_lsolve0(const Factor &F, std::vector<double> X,
                                KVRint jstart, KVRint toprow, KVRint seprow,
                                KVRint botrow, bool update, KVRint *Rstart)
{
    KVRint lowest = -1;
    /* descendant rows, from the highest down */
    for (KVRint j = jstart - 1; j >= toprow; j--) {
        if (!F.active[j]) continue;
        lowest = j;
        for (KVRint r = seprow; r < F.m; r++)
            if (F.s(r, j) && (!update || r < botrow)) X[r] -= F.l(r, j) * X[j];
    }
    *Rstart = lowest >= 0 ? lowest : jstart;
    for (KVRint j = jstart; j < botrow; j = F.up[j])
        for (KVRint r = j + 1; r < F.m; r++)
            if (F.s(r, j) && (!update || r < botrow)) X[r] -= F.l(r, j) * X[j];
    return X;
}

} // namespace

TEST(HolvikSolve0, SeparatorStepMatchesDenseLoops)
{
    Factor F = arrow_factor(3);
    const KVRint seprow = F.m - 5;
    KVRint jstart = seprow;
    while (!F.active[jstart]) jstart++;
    std::vector<double> X0 = random_vector(F.m, 9);
    HVwork W;
    std::memset((void *)&W, 0, sizeof W);
    W.L = &F.L;
    Guard g(F);
    for (KVRint toprow : {(KVRint)0, (KVRint)5, seprow})
        for (KVRint botrow : {F.m, F.m - 2, seprow + 1})
            for (int update = 0; update <= 1; update++) {
                std::vector<double> X = X0;
                KVRint Rstart = -99, Rwant = -98;
                holvik_lsolve0(&W, X.data(), F.up.data(), F.dn.data(), &Rstart,
                               jstart, toprow, seprow, botrow, update);
                std::vector<double> want = ref_lsolve0(
                    F, X0, jstart, toprow, seprow, botrow, update != 0, &Rwant);
                expect_close(X, want, 1e-13, "lsolve0");
                EXPECT_EQ(Rstart, Rwant)
                    << "toprow " << toprow << " botrow " << botrow;
            }
    /* no factor: nothing happens */
    F.L.nzmax = 0;
    std::vector<double> X = X0;
    KVRint Rstart = -99;
    holvik_lsolve0(&W, X.data(), F.up.data(), F.dn.data(), &Rstart, jstart, 0,
                   seprow, F.m, 0);
    EXPECT_EQ(X, X0);
    EXPECT_EQ(Rstart, -99);
}

/* -------------------------------------------------------- edge cases */

/* No active row: the forward solve from the head node visits nothing, and
 * the backward solve handed the list's end marker (the head node, no
 * column of the factor) writes nothing and reads no D. */
TEST(HolvikSolveEdge, EmptyActiveListTouchesNothing)
{
    Factor F = random_factor(6, 0.5, 11, 1.0); /* every row inactive */
    ASSERT_EQ(F.first(), F.m);
    std::vector<double> X0 = random_vector(F.m, 1), X = X0;
    holvik_lsol(&F.L, X.data(), F.first(), F.m, F.up.data());
    EXPECT_EQ(X, X0);
    holvik_dltsol(&F.L, X.data(), X.data(), F.last(), F.first(), F.dn.data());
    EXPECT_EQ(X, X0);
    holvik_dltsol_partial(&F.L, X.data(), X.data(), F.last(), F.first(),
                          F.dn.data(), F.m);
    EXPECT_EQ(X, X0);
}

/* jstart >= botrow visits nothing; toprow above iend writes X[iend] only. */
TEST(HolvikSolveEdge, EmptyRanges)
{
    Factor F = arrow_factor(4);
    std::vector<double> X0 = random_vector(F.m, 2), X = X0;
    holvik_lsol(&F.L, X.data(), 10, 10, F.up.data());
    holvik_lsol_partial(&F.L, X.data(), 12, 3, F.up.data());
    EXPECT_EQ(X, X0);
    Guard g(F);
    std::vector<double> Xf = random_vector(F.m, 3);
    holvik_dltsol(&F.L, X.data(), Xf.data(), 10, 11, F.dn.data());
    for (KVRint k = 0; k < F.m; k++)
        EXPECT_EQ(X[k], k == 10 ? Xf[10] / F.Dd[10] : X0[k]) << k;
}
