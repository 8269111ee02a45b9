/* The linear algebra of the face of the active constraints: the null-space
 * projection against a dense least-squares projection, the pivoted QR
 * basis (orthonormal and orthogonal to every row), the maximum feasible
 * step and its tie rules against a brute-force ratio test, and the
 * consistency checks. */
#include "tevra_face_util.h"

#include <unistd.h>

using namespace facetest;
using projtest::random_poly;

namespace {

/* max |a'v| over the listed rows a of the kept problem (dense rows); NaN
 * when an entry is NaN. */
double row_residual(const std::vector<std::vector<double>> &rows,
                    const std::vector<double> &v)
{
    double e = 0.0;
    for (const auto &r : rows) {
        double s = 0.0;
        for (size_t j = 0; j < v.size(); j++) s += r[j] * v[j];
        if (!(std::fabs(s) <= e)) e = std::fabs(s);
    }
    return e;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Null-space projection with the kept factor                         */
/* ------------------------------------------------------------------ */

/* In the face (compressed problem) gproj is the least-squares projection of
 * g onto the null space of the factor rows: A_F gproj = 0, gproj + A_F'
 * lambda = g, e = |gproj|_inf; the multipliers are those of the dense
 * normal equations. */
TEST(TevraNullProject, FaceAgainstDenseLeastSquares)
{
    for (unsigned seed : {3u, 8u, 21u, 34u}) {
        Kept K(random_poly(5, 14, 0.6, 0, seed, 2.5), seed);
        SCOPED_TRACE(seed);
        ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
        const KVRint nf = K.Com.nf;
        std::vector<std::vector<double>> rows;
        for (KVRint i : factor_rows(K)) rows.push_back(dense_row(K, i));
        ASSERT_FALSE(rows.empty());
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> U(-1.0, 1.0);
        std::vector<double> g(nf), gproj(nf), gref, lref;
        for (auto &v : g) v = U(rng);
        std::vector<bool> all(nf, true);
        if (!dense_null_projection(rows, all, g, gref, lref)) continue;
        K.Com.location = TEVRA_ACTIVE_GP;
        K.Com.lambda_scale = 0.5;
        tevra_null_project(gproj.data(), g.data(), nullptr, 1, &K.Com);
        EXPECT_EQ(K.Com.lambda_scale, 1.0);
        EXPECT_LT(max_abs_diff(gproj.data(), gref.data(), nf), 1e-9);
        EXPECT_LT(row_residual(rows, gproj), 1e-9);
        EXPECT_DOUBLE_EQ(K.Com.e, tevra_sup_norm(gproj.data(), nf));
        /* gproj + A_F' lambda = g with the solver's multipliers */
        std::vector<double> r = gproj;
        const std::vector<KVRint> fr = factor_rows(K);
        for (size_t q = 0; q < fr.size(); q++)
            for (KVRint j = 0; j < nf; j++) r[j] += rows[q][j] * K.lam[fr[q]];
        EXPECT_LT(max_abs_diff(r.data(), g.data(), nf), 1e-9);
        if (full_row_rank(rows)) {
            std::vector<double> lk;
            for (KVRint i : fr) lk.push_back(K.lam[i]);
            EXPECT_LT(projtest::max_diff(lk, lref), 1e-8);
        }
        /* a search direction: no error asked for, e stays */
        K.Com.e = -7.0;
        tevra_null_project(gproj.data(), g.data(), nullptr, 0, &K.Com);
        EXPECT_EQ(K.Com.e, -7.0);
        EXPECT_LT(max_abs_diff(gproj.data(), gref.data(), nf), 1e-9);
    }
}

/* In gradient projection (the uncompressed problem) only the columns the
 * solver leaves free count: e is the largest free entry of the projection
 * onto the null space of the factor rows over the free columns. */
TEST(TevraNullProject, UncompressedPhaseCountsFreeColumns)
{
    for (unsigned seed : {3u, 8u, 21u}) {
        Kept K(random_poly(5, 14, 0.6, 0, seed, 2.5), seed);
        SCOPED_TRACE(seed);
        const KVRint n = K.n;
        ASSERT_GT(K.bound_columns(), 0);
        std::vector<std::vector<double>> rows;
        for (KVRint i : factor_rows(K)) rows.push_back(dense_row(K, i));
        std::vector<bool> listed(n);
        for (KVRint j = 0; j < n; j++) listed[j] = K.W()->ib[j] == 0;
        std::vector<double> g(K.Com.g, K.Com.g + n), gref, lref;
        ASSERT_TRUE(dense_null_projection(rows, listed, g, gref, lref));
        double eref = 0.0;
        for (KVRint j = 0; j < n; j++)
            if (listed[j]) eref = std::max(eref, std::fabs(gref[j]));
        K.Com.location = TEVRA_GRAD_PROJ;
        tevra_null_project(nullptr, K.Com.g, nullptr, 1, &K.Com);
        EXPECT_NEAR(K.Com.e, eref, 1e-9);
        EXPECT_EQ(std::vector<double>(K.Com.g, K.Com.g + n), g); /* not touched */
    }
}

/* No active row: the projection is the identity; in the uncompressed
 * phases only the variables not at a bound count.  No free variable:
 * e = 0. */
TEST(TevraNullProject, NoActiveRowAndNoFreeVariable)
{
    /* y inside the polyhedron: no row is active, every column free */
    Poly P;
    P.m = 3;
    P.n = 6;
    P.A.assign(18, 0.0);
    for (KVRint i = 0; i < 3; i++)
        for (KVRint j = 0; j < 6; j++) P.A[i * 6 + j] = std::cos(1.0 + i + 2.0 * j);
    P.bl.assign(3, -10.0);
    P.bu.assign(3, 10.0);
    P.lo.assign(6, -1.0);
    P.hi.assign(6, 1.0);
    P.y.assign(6, 0.1);
    P.pack();
    Kept K(P, 11);
    const KVRint m = K.m, n = K.n;
    /* the start point was feasible: the kept state gets its lists from
     * the run's first projection */
    std::vector<double> y(n, 0.1), xp(n);
    K.Com.initial_projection = 1;
    ASSERT_EQ(tevra_project2(xp.data(), y.data(), &K.Com), -1);
    ASSERT_EQ(K.W()->RLinkUp[m], m);
    std::vector<double> g(n), gp(n, 0.0);
    for (KVRint j = 0; j < n; j++) g[j] = 0.1 * (j + 1) * (j % 2 ? -1 : 1);
    K.Com.location = TEVRA_CG;
    tevra_null_project(gp.data(), g.data(), nullptr, 1, &K.Com);
    EXPECT_EQ(gp, g);
    EXPECT_DOUBLE_EQ(K.Com.e, 0.6);
    /* uncompressed: a column at a bound is left out */
    K.W()->ib[n - 1] = 1;
    K.Com.location = TEVRA_GRAD_PROJ;
    tevra_null_project(nullptr, g.data(), nullptr, 1, &K.Com);
    EXPECT_DOUBLE_EQ(K.Com.e, 0.5);
    K.W()->ib[n - 1] = 0;
    K.Com.nf = 0;
    K.Com.e = 3.0;
    tevra_null_project(nullptr, g.data(), nullptr, 1, &K.Com);
    EXPECT_EQ(K.Com.e, 0.0);
}

/* The single knapsack row in closed form. */
TEST(TevraNullProject, KnapsackRow)
{
    Handle h;
    TEVRAcom C;
    std::memset(&C, 0, sizeof C);
    C.tevraparm = h.parm();
    std::vector<double> a = {1.0, 2.0, 0.0, -1.0}, g = {1.0, 1.0, 3.0, -2.0},
                        x = {0.0, 0.5, 1.0, 0.2}, lo = {0, 0, 0, 0}, hi = {1, 1, 1, 1},
                        gp(4), gpen = {0.5, 0.0, 0.0, 0.0}, w(12);
    std::vector<KVRint> iw(18);
    C.Aexists = C.use_lombret = TRUE;
    C.nf = C.ncol = 4;
    C.lbt_a = a.data();
    C.lbt_a2 = 6.0;
    C.x = x.data();
    C.lo = lo.data();
    C.hi = hi.data();
    C.lbtxwork = w.data();
    C.lbtiwork = iw.data();
    /* active row in the face: gproj = G - s a with s = G'a / |a|^2 */
    C.lbt_constraint = -1;
    C.location = TEVRA_CG;
    C.use_penalty = 1;
    tevra_null_project(gp.data(), g.data(), gpen.data(), 1, &C);
    const double s = (1.5 + 2.0 + 2.0) / 6.0;
    EXPECT_DOUBLE_EQ(C.lbt_lambda, s);
    EXPECT_NEAR(kvr_dot(gp.data(), a.data(), 4), 0.0, 1e-14);
    EXPECT_DOUBLE_EQ(gp[0], 1.5 - s);
    EXPECT_DOUBLE_EQ(C.e, tevra_sup_norm(gp.data(), 4));
    /* uncompressed with bounds: only x_1 and x_3 are off their bounds */
    C.location = TEVRA_GRAD_PROJ;
    C.Bounds = C.loExists = C.hiExists = TRUE;
    tevra_null_project(nullptr, g.data(), gpen.data(), 1, &C);
    const double s2 = (2.0 + 2.0) / 5.0;
    EXPECT_DOUBLE_EQ(C.lbt_lambda, s2);
    EXPECT_DOUBLE_EQ(C.e, std::max(std::fabs(1.0 - 2 * s2), std::fabs(-2.0 + s2)));
    /* every free a_j = 0: multiplier 0, e the largest free |G_j| */
    std::vector<double> a0 = {1.0, 0.0, 5.0, 0.0};
    C.lbt_a = a0.data();
    tevra_null_project(nullptr, g.data(), nullptr, 1, &C);
    EXPECT_EQ(C.lbt_lambda, 0.0);
    EXPECT_EQ(C.e, 2.0);
    /* inactive row: identity in the face, free entries only outside */
    C.lbt_constraint = 0;
    tevra_null_project(nullptr, g.data(), nullptr, 1, &C);
    EXPECT_EQ(C.e, 2.0);
    C.location = TEVRA_ACTIVE_GP;
    tevra_null_project(gp.data(), g.data(), nullptr, 1, &C);
    EXPECT_EQ(gp, g);
    EXPECT_EQ(C.e, 3.0);
}

/* ------------------------------------------------------------------ */
/* QR basis                                                           */
/* ------------------------------------------------------------------ */

namespace {

struct QR {
    Handle h;
    TEVRAcom C;
    std::vector<double> region;
    explicit QR(KVRint nf, KVRint ncol)
    {
        std::memset(&C, 0, sizeof C);
        C.tevraparm = h.parm();
        C.nf = nf;
        region.assign(ncol + nf * nf, -9.0);
        C.Z = region.data();
    }
    /* Z'Z = I, and the largest |a'z| over the columns of A0 */
    void check(const std::vector<double> &A0, KVRint ncol, KVRint dim)
    {
        const KVRint nf = C.nf;
        ASSERT_GE(C.Z, region.data());
        ASSERT_LE(C.Z + (size_t)dim * nf, region.data() + region.size());
        for (KVRint p = 0; p < dim; p++)
            for (KVRint q = 0; q < dim; q++) {
                const double t = kvr_dot(C.Z + (size_t)p * nf, C.Z + (size_t)q * nf, nf);
                EXPECT_NEAR(t, p == q ? 1.0 : 0.0, 1e-12);
            }
        for (KVRint c = 0; c < ncol; c++)
            for (KVRint p = 0; p < dim; p++)
                EXPECT_NEAR(kvr_dot(&A0[(size_t)c * nf], C.Z + (size_t)p * nf, nf), 0.0, 1e-12)
                    << "column " << c;
    }
};

/* A dense nf x ncol matrix whose columns span a space of dimension rank:
 * combinations of rank random vectors, normalized. */
std::vector<double> spanning(KVRint nf, KVRint ncol, KVRint rank, unsigned seed,
                             const std::vector<KVRint> &pattern = {})
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    std::vector<double> B((size_t)rank * nf), A((size_t)ncol * nf, 0.0);
    for (auto &v : B) v = U(rng);
    for (KVRint c = 0; c < ncol; c++) {
        double *a = &A[(size_t)c * nf];
        for (KVRint r = 0; r < rank; r++) {
            /* pattern[c] >= 0 takes one basis vector only */
            if (!pattern.empty() && pattern[c] >= 0 && pattern[c] != r) continue;
            const double t = U(rng);
            for (KVRint i = 0; i < nf; i++) a[i] += t * B[(size_t)r * nf + i];
        }
        const double s = std::sqrt(kvr_dot(a, a, nf));
        for (KVRint i = 0; i < nf; i++) a[i] /= s;
    }
    return A;
}

} // namespace

/* The basis is orthonormal and orthogonal to every column; its dimension
 * is nf - rank, also with more columns than free variables and when the
 * first nf columns span less than all columns do. */
TEST(TevraNullQR, BasisIsOrthonormalAndOrthogonalToEveryColumn)
{
    struct Case {
        KVRint nf, ncol, rank;
        std::vector<KVRint> pattern;
    };
    const std::vector<Case> cases = {
        {6, 3, 3, {}},
        {6, 5, 2, {}},
        {5, 7, 4, {0, 0, 1, 1, 0, 2, 3}},  /* first 5 columns span only 2 */
        {4, 9, 3, {0, 0, 0, 0, 0, 1, 1, 2, 2}},
        {5, 8, 5, {}},                      /* full rank: no basis */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nf << "x" << c.ncol << " rank " << c.rank);
        const std::vector<double> A0 = spanning(c.nf, c.ncol, c.rank, 7, c.pattern);
        std::vector<double> A = A0;
        QR q(c.nf, c.ncol);
        KVRint dim = 0;
        captured([&] { dim = tevra_null(&q.C, A.data(), c.ncol); });
        EXPECT_EQ(dim, c.nf - c.rank);
        q.check(A0, c.ncol, dim);
    }
}

/* No reflector (every column at or below the cutoff, or no column): the
 * basis is the identity, nf vectors. */
TEST(TevraNullQR, NoReflectorGivesTheIdentity)
{
    for (int no_columns : {0, 1}) {
        const KVRint nf = 4, ncol = no_columns ? 0 : 3;
        std::vector<double> A = spanning(nf, 3, 3, 9);
        QR q(nf, 3);
        q.h.parm()->QRcutoff = 1.0;
        KVRint dim = 0;
        std::string out = captured([&] { dim = tevra_null(&q.C, A.data(), ncol); });
        EXPECT_EQ(dim, nf);
        if (!no_columns) {
            EXPECT_TRUE(contains(out, "break at col 0"));
        }
        for (KVRint p = 0; p < nf; p++)
            for (KVRint i = 0; i < nf; i++)
                EXPECT_EQ(q.C.Z[(size_t)p * nf + i], p == i ? 1.0 : 0.0);
    }
}

/* The conjugate-gradient phase's basis of a compressed kept state: the QR
 * projection equals the dense least-squares projection onto the null space
 * of the factor rows. */
TEST(TevraNullQR, BasisOfTheActiveRowsProjectsLikeLeastSquares)
{
    for (unsigned seed : {3u, 21u}) {
        Kept K(random_poly(5, 14, 0.6, 0, seed, 2.5), seed);
        SCOPED_TRACE(seed);
        ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
        const KVRint nf = K.Com.nf, m = K.m;
        std::vector<double> work((size_t)nf * m + m + (size_t)nf * nf);
        KVRint dim = 0;
        std::string out = captured([&] { dim = tevra_qr_basis(&K.Com, work.data()); });
        EXPECT_TRUE(contains(out, "projection matrix:"));
        std::vector<std::vector<double>> rows;
        for (KVRint i : factor_rows(K)) rows.push_back(dense_row(K, i));
        EXPECT_EQ(dim, K.Com.Zncol);
        std::vector<double> g(nf), gp(nf), gref, lref;
        for (KVRint j = 0; j < nf; j++) g[j] = std::sin(1.0 + j);
        std::vector<bool> all(nf, true);
        ASSERT_TRUE(dense_null_projection(rows, all, g, gref, lref));
        K.Com.location = TEVRA_CG;
        K.h.parm()->use_QR = TRUE;
        std::vector<double> lam0 = K.lam;
        tevra_null_project(gp.data(), g.data(), nullptr, 1, &K.Com);
        EXPECT_LT(max_abs_diff(gp.data(), gref.data(), nf), 1e-10);
        EXPECT_DOUBLE_EQ(K.Com.e, tevra_sup_norm(gp.data(), nf));
        EXPECT_EQ(K.lam, lam0); /* the multipliers are not touched */
    }
}

/* ------------------------------------------------------------------ */
/* Maximum feasible step                                              */
/* ------------------------------------------------------------------ */

namespace {

/* A face with nf free variables and inactive inequality rows held in a
 * minimal projection solver state (rows by ATp/ATi/ATx, ineq_row, ir). */
struct Face {
    Handle h;
    TEVRAcom C;
    CGcom cg;
    HVcom I;
    HVprob Prob;
    HVwork W;
    std::vector<double> x, d, lo, hi, bl, bu, Axk, Adk, ATx, AAd;
    std::vector<KVRint> ATp, ATi, ineq, ir;
    /* rows: dense nrow x nf; codes: 0 active, else an inactive
     * inequality */
    Face(std::vector<double> x_, std::vector<double> d_, std::vector<double> lo_,
         std::vector<double> hi_, const std::vector<std::vector<double>> &rows = {},
         std::vector<double> bl_ = {}, std::vector<double> bu_ = {},
         std::vector<int> active = {})
        : x(x_), d(d_), lo(lo_), hi(hi_)
    {
        std::memset(&C, 0, sizeof C);
        std::memset(&cg, 0, sizeof cg);
        std::memset(&I, 0, sizeof I);
        std::memset(&Prob, 0, sizeof Prob);
        std::memset(&W, 0, sizeof W);
        const KVRint nf = (KVRint)x.size(), m = (KVRint)rows.size();
        C.tevraparm = h.parm();
        C.cgparm = h.D->Parms->cg;
        C.nf = nf;
        C.loExists = !lo.empty();
        C.hiExists = !hi.empty();
        C.Bounds = C.loExists || C.hiExists;
        C.lo = C.loExists ? lo.data() : nullptr;
        C.hi = C.hiExists ? hi.data() : nullptr;
        cg.x = x.data();
        cg.d = d.data();
        AAd.assign(nf, 0.0);
        cg.AAd = AAd.data();
        if (m == 0) return;
        C.Aexists = C.use_holvik = TRUE;
        C.hvcom = &I;
        I.Prob = &Prob;
        I.Work = &W;
        Prob.nrow = m;
        Prob.ncol = nf;
        ATp.push_back(0);
        for (KVRint i = 0; i < m; i++) {
            for (KVRint j = 0; j < nf; j++)
                if (rows[i][j] != 0.0) {
                    ATi.push_back(j);
                    ATx.push_back(rows[i][j]);
                }
            ATp.push_back((KVRint)ATi.size());
        }
        KVRint ni = 0;
        ir.assign(m, 0);
        ineq.assign(1, 0);
        bl.assign(1, 0.0);
        bu.assign(1, 0.0);
        for (KVRint i = 0; i < m; i++)
            if (active.empty() || !active[i]) {
                ineq.push_back(i);
                bl.push_back(bl_[i]);
                bu.push_back(bu_[i]);
                ni++;
            }
        for (KVRint k = 1; k <= ni; k++) ir[ineq[k]] = ni + k;
        ineq.push_back(m);
        Prob.ni = ni;
        Prob.ineq_row = ineq.data();
        W.ATp = ATp.data();
        W.ATi = ATi.data();
        W.ATx = ATx.data();
        W.ir = ir.data();
        Axk.assign(ni + 1, 0.0);
        Adk.assign(ni + 1, 0.0);
        C.Axk = Axk.data();
        C.Adk = Adk.data();
        C.bl = bl.data();
        C.bu = bu.data();
        C.nrow = m;
        tevra_rows_at(&C, x.data());
    }
    double step() { return tevra_cg_maxstep(&C, &cg); }
};

/* Brute force: is x + t d feasible (bounds and every inactive row), within
 * a relative tolerance? */
bool feasible_at(Face &F, double t, double tol)
{
    for (size_t j = 0; j < F.x.size(); j++) {
        const double v = F.x[j] + t * F.d[j];
        if (F.C.loExists && v < F.lo[j] - tol) return false;
        if (F.C.hiExists && v > F.hi[j] + tol) return false;
    }
    for (KVRint k = 1; k <= F.Prob.ni; k++) {
        double v = 0.0;
        const KVRint i = F.ineq[k];
        for (KVRint p = F.ATp[i]; p < F.ATp[i + 1]; p++) v += F.ATx[p] * (F.x[F.ATi[p]] + t * F.d[F.ATi[p]]);
        if (v < F.bl[k] - tol || v > F.bu[k] + tol) return false;
    }
    return true;
}

} // namespace

/* On random faces the step is the largest feasible one (feasible at it,
 * infeasible just beyond), and the constraint it names is tight there. */
TEST(TevraMaxStep, LargestFeasibleStepAgainstBruteForce)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> U(-1.0, 1.0), W(0.1, 1.0);
    int blocked_by_row = 0, blocked_by_bound = 0;
    for (int trial = 0; trial < 200; trial++) {
        const KVRint nf = 6, m = 4;
        std::vector<double> x(nf), d(nf), lo(nf), hi(nf), bl(m), bu(m);
        std::vector<std::vector<double>> rows(m, std::vector<double>(nf, 0.0));
        for (KVRint j = 0; j < nf; j++) {
            x[j] = U(rng);
            d[j] = U(rng);
            lo[j] = x[j] - 2 * W(rng);
            hi[j] = x[j] + 2 * W(rng);
        }
        for (KVRint i = 0; i < m; i++) {
            double v = 0.0;
            for (KVRint j = 0; j < nf; j++)
                if (U(rng) > 0.0) {
                    rows[i][j] = U(rng);
                    v += rows[i][j] * x[j];
                }
            bl[i] = v - W(rng);
            bu[i] = (i == 2) ? INF : v + W(rng);
        }
        Face F(x, d, lo, hi, rows, bl, bu);
        const double t = F.step();
        ASSERT_TRUE(std::isfinite(t));
        ASSERT_GT(t, 0.0);
        EXPECT_TRUE(feasible_at(F, t, 1e-12));
        EXPECT_FALSE(feasible_at(F, t * (1 + 1e-9) + 1e-12, 0.0));
        EXPECT_EQ(t, std::min(F.C.maxbndstep, F.C.maxconstep));
        EXPECT_EQ(F.C.maxstep, t);
        EXPECT_EQ(F.cg.maxstep, t);
        /* the named constraint is tight at its own step */
        const KVRint bi = F.C.maxbndindex, ci = F.C.maxconindex;
        ASSERT_NE(bi, 0);
        const KVRint j = (bi > 0) ? bi - 1 : -bi - 1;
        EXPECT_NEAR(x[j] + F.C.maxbndstep * d[j], bi > 0 ? hi[j] : lo[j], 1e-12);
        if (ci != 0) {
            const KVRint k = ci > 0 ? ci : -ci, i = F.ineq[k];
            double v = 0.0;
            for (KVRint q = 0; q < nf; q++) v += rows[i][q] * (x[q] + F.C.maxconstep * d[q]);
            EXPECT_NEAR(v, ci > 0 ? bu[i] : bl[i], 1e-12);
            /* Adk holds (row) d */
            double s = 0.0;
            for (KVRint q = 0; q < nf; q++) s += rows[i][q] * d[q];
            EXPECT_NEAR(F.Adk[k], s, 1e-14);
        }
        (F.C.maxconstep < F.C.maxbndstep ? blocked_by_row : blocked_by_bound)++;
        /* advancing the rows to the step puts the blocking row on its side */
        if (ci != 0 && F.C.maxconstep <= F.C.maxbndstep) {
            tevra_advance_rows(&F.C, t);
            const KVRint k = ci > 0 ? ci : -ci;
            EXPECT_NEAR(F.Axk[k], ci > 0 ? F.bu[k] : F.bl[k], 1e-12);
        }
    }
    EXPECT_GT(blocked_by_row, 20);
    EXPECT_GT(blocked_by_bound, 20);
}

/* The tie rules and the degenerate cases, one face each. */
TEST(TevraMaxStep, TieRules)
{
    struct Case {
        const char *what;
        Face *F;
        double step;
        KVRint bnd, con;
    };
    /* two variables reaching their upper bounds at the same step: the
     * later one */
    Face a({0, 0, 0}, {1, 2, 0}, {-1, -1, -1}, {1, 2, 1});
    /* two at their bounds pointing out: step 0, the larger |d_j|, the
     * earlier on a tie */
    Face b({1, 0, -1, 1}, {0.5, 1, -2, 2}, {-1, -1, -1, -1}, {1, 1, 1, 1});
    /* an infinite upper bound names its variable while the step stays
     * infinite */
    Face c({0, 0}, {1, 0}, {-1, -1}, {INF, 1});
    /* no bounds and no rows */
    Face e({0, 0}, {1, -1}, {}, {});
    /* two rows blocking at the same step: the first; a row with (row) d = 0
     * never blocks */
    Face f({0, 0}, {1, 1}, {}, {}, {{1, 0}, {0, 2}, {1, -1}}, {-1, -1, -0.5},
           {1, 2, 0.5});
    /* a row already beyond its side along d: maxconstep 0 */
    Face g2({0, 0}, {1, 0}, {}, {}, {{1, 0}}, {-1}, {-0.5});
    /* lower bounds only: toward a missing upper bound nothing blocks */
    Face h2({0, 0}, {1, -1}, {-2, -0.5}, {});
    const std::vector<Case> cases = {
        {"later of two upper bounds", &a, 1.0, 2, 0},
        {"largest outward |d| at a bound", &b, 0.0, -3, 0},
        {"infinite bound", &c, INF, 1, 0},
        {"nothing", &e, INF, 0, 0},
        {"first of two rows", &f, 1.0, 0, 1},
        {"violated row", &g2, 0.0, 0, 1},
        {"lower bounds only", &h2, 0.5, -2, 0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(cs.F->step(), cs.step);
        EXPECT_EQ(cs.F->C.maxbndindex, cs.bnd);
        EXPECT_EQ(cs.F->C.maxconindex, cs.con);
    }
    EXPECT_EQ(f.Adk[3], 0.0);
    EXPECT_EQ(g2.C.maxconstep, 0.0);
}

/* The penalty pass: Ad2 = penalty |A_act d|^2, AAd = A_act' A_act d over
 * the active rows, the inactive rows counted in row order. */
TEST(TevraMaxStep, PenaltyCurvature)
{
    Face F({0, 0, 0}, {1, 2, -1}, {}, {}, {{1, 1, 0}, {0, 1, 1}, {1, 0, -1}},
           {-1, -5, -1}, {1, 5, 1}, {0, 1, 0});
    F.C.use_penalty = 1;
    F.C.penalty = 10.0;
    const double t = F.step();
    /* active row 1: (row) d = 1; inactive rows 0 and 2: 3 and 2 */
    EXPECT_DOUBLE_EQ(F.C.Ad2, 10.0);
    EXPECT_EQ(F.AAd, std::vector<double>({0.0, 1.0, 1.0}));
    EXPECT_EQ(F.Adk[1], 3.0);
    EXPECT_EQ(F.Adk[2], 2.0);
    EXPECT_DOUBLE_EQ(t, 1.0 / 3.0);
    EXPECT_EQ(F.C.maxconindex, 1);
}

/* ------------------------------------------------------------------ */
/* Consistency checks                                                 */
/* ------------------------------------------------------------------ */

/* The checks print to standard output before they stop; a death test
 * matches what the dying process wrote to standard error. */
#define STDOUT_TO_STDERR (std::fflush(stdout), dup2(2, 1))

/* The solver's libraries may hold threads: the dying process starts
 * afresh rather than as a fork of this one. */
class TevraChecksDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TevraChecksDeathTest, CheckZeroStopsAtTheFirstNonzero)
{
    std::vector<double> x = {0.0, -0.0, 0.0};
    check_zero(x.data(), 3, 5);
    x[1] = 2.5;
    EXPECT_DEATH((STDOUT_TO_STDERR, check_zero(x.data(), 3, 7)), "location: 7 component 1 value: 2.5");
    x[1] = 0.0;
    x[2] = std::nan("");
    EXPECT_DEATH((STDOUT_TO_STDERR, check_zero(x.data(), 3, 9)), "location: 9 component 2");
}

/* The layout check is silent on a kept state and its compression, and
 * stops at an active row planted in a column's inactive part. */
TEST_F(TevraChecksDeathTest, CheckAFindsAnActiveRowAfterAnz)
{
    Kept K(random_poly(5, 12, 0.6, 0, 8, 4.0), 8);
    tevra_checkA(&K.Com);
    ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
    tevra_checkA(&K.Com);
    KVRint j = 0;
    while (j < K.Com.nf && K.Prob()->Anz[j] == 0) j++;
    ASSERT_LT(j, K.Com.nf);
    K.Prob()->Anz[j]--;
    EXPECT_DEATH((STDOUT_TO_STDERR, tevra_checkA(&K.Com)), "ir: 0 prob_ni: ");
}

namespace {

double reported(const std::string &out, const std::string &label)
{
    const size_t p = out.find(label);
    if (p == std::string::npos) return std::nan("");
    return std::atof(out.c_str() + p + label.size());
}

} // namespace

/* The feasibility check reports zero errors on a consistent compressed
 * state and finds a planted wrong value, a wrong gradient and a point
 * outside its bounds; a direction off the null space is reported in the
 * conjugate-gradient phase. */
TEST_F(TevraChecksDeathTest, CheckFeasFindsPlantedInconsistencies)
{
    Kept K(random_poly(5, 12, 0.6, 2, 21, 4.0), 21);
    TEVRAcom &C = K.Com;
    ASSERT_EQ(tevra_compress_prob(0, &C), -3);
    /* the run keeps f and g at the point (here through the restoration's
     * user copy: userx is current) */
    center_value(&C.f, C.userx, K.P.n);
    for (KVRint k = 0; k < C.nf; k++) C.g[k] = C.x[k] - K.z[C.ifree[k]];
    std::string out = captured([&] { tevra_check_feas(&C); });
    EXPECT_TRUE(contains(out, "order with ifree"));
    EXPECT_LT(std::fabs(reported(out, "function value error: ")), 1e-14);
    EXPECT_LT(reported(out, "gradient error: "), 1e-14);
    EXPECT_LT(reported(out, "bl: "), 1e-9);
    EXPECT_LT(reported(out, "bu: "), 1e-9);
    EXPECT_FALSE(contains(out, "lo error"));

    C.f += 1.0;
    C.g[1] += 0.25;
    out = captured([&] { tevra_check_feas(&C); });
    EXPECT_NEAR(reported(out, "function value error: "), -1.0, 1e-12);
    EXPECT_NEAR(reported(out, "gradient error: "), 0.25, 1e-12);
    C.f -= 1.0;
    C.g[1] -= 0.25;
    KVRint k = 0;
    while (k < C.nf && !std::isfinite(K.P.lo[C.ifree[k]])) k++;
    ASSERT_LT(k, C.nf);
    const double xk = C.x[k];
    C.x[k] = K.P.lo[C.ifree[k]] - 0.5;
    out = captured([&] { tevra_check_feas(&C); });
    EXPECT_TRUE(contains(out, "lo error in userx[" + std::to_string(C.ifree[k]) +
                                  "]: 5.000000e-01"))
        << out;
    C.x[k] = xk;

    /* a direction with a component across an active row */
    std::vector<double> dd(C.nf, 0.0);
    std::vector<KVRint> fr = factor_rows(K);
    ASSERT_FALSE(fr.empty());
    const HVwork *W = K.W();
    size_t q = 0;
    while (q < fr.size() && W->ATp[fr[q] + 1] == W->ATp[fr[q]]) q++;
    ASSERT_LT(q, fr.size());
    dd[W->ATi[W->ATp[fr[q]]]] = 1.0;
    C.d = dd.data();
    C.location = TEVRA_CG;
    out = captured([&] { tevra_check_feas(&C); });
    EXPECT_TRUE(contains(out, "d not in null space of active constraints"));
    kvr_initx(dd.data(), 0.0, C.nf);
    out = captured([&] { tevra_check_feas(&C); });
    EXPECT_FALSE(contains(out, "d not in null space"));

    C.location = TEVRA_START;
    EXPECT_DEATH((STDOUT_TO_STDERR, tevra_check_feas(&C)), "invalid ordering in tevra_check_feas");
}
