/* The start of the phase loop taken step by step: the start projection
 * against a brute-force projection, the first evaluation, and the adoption
 * of the projection solver's internal problem, whose working arrays are
 * checked entry by entry against the caller's problem under the solver's
 * column and row orders and the row scales. */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tevra_phase_util.h"
#include "tevra_run_util.h"

namespace {

using projtest::brute_force;
using projtest::kkt_error;
using projtest::Poly;
using projtest::random_poly;

const double INF = std::numeric_limits<double>::infinity();

/* a and b agree to tol relative to their size (equal when infinite). */
::testing::AssertionResult close(double a, double b, double tol)
{
    if (a == b || std::fabs(a - b) <= tol * (1 + std::fabs(b)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

KVRint fixed_count(const Poly &P)
{
    KVRint k = 0;
    for (KVRint j = 0; j < P.n; j++) k += P.lo[j] == P.hi[j];
    return k;
}


/* A nonlinear problem over the polyhedron P with the objective of
 * sep_value, started from x0, in a handle. */
struct NLRun {
    Poly P;
    std::vector<double> x, lam;
    Handle h;
    NLRun(const Poly &Q, const std::vector<double> &x0) : P(Q), x(x0), lam(Q.m, 0.0)
    {
        TEVRAdata *D = h.D;
        phasetest::fill_problem(D, P, x, lam);
        D->value = sep_value;
        D->grad = sep_grad;
        D->Parms->tevra->NL = TRUE;
        D->Parms->tevra->PrintStatus = FALSE;
    }
};

struct AdoptCase {
    const char *name;
    int gradprojonly, nfixed, cholmod, scale;
};

/* After the start projection and the adoption, with and without fixed
 * variables, CHOLMOD, row scaling and the active-set copies:
 *   - x, g and f are the brute-force projection of the start, its
 *     gradient and value, with x[j] and g[j] belonging to user column
 *     colperm[j];
 *   - the working matrix is the caller's A over the kept columns, rows
 *     scaled, under the solver's row order; b by row and bl, bu by
 *     inequality number are the caller's sides less the fixed columns'
 *     share, scaled; lo, hi the kept columns' bounds;
 *   - lambda is in the solver's row order: x = clamp(y + A'lambda) holds
 *     in the internal, scaled problem;
 *   - with the active-set copies: TEVRAcopy's matrix by rows is the
 *     transpose of its matrix by columns, which is the working one; its
 *     sides and bounds equal the working ones; row_to_ineq and ineq_row
 *     invert each other; invperm inverts colperm; the block starts end at
 *     ncol;
 *   - the projection solver hot-starts from now on;
 *   - the full wrap-up gives the caller the projection in user columns
 *     and multipliers that satisfy the projection's KKT conditions in the
 *     caller's units, and the solver's parameters as they were. */
TEST(TevraStart, AdoptionTakesTheInternalProblem)
{
    const AdoptCase cases[] = {
        {"phases", 0, 0, 1, 1},       {"phases fixed", 0, 2, 1, 1},
        {"phases unscaled", 0, 1, 1, 0}, {"gp only", 1, 0, 1, 1},
        {"gp only fixed", 1, 2, 1, 0}, {"no cholmod", 1, 0, 0, 1},
        {"no cholmod fixed", 1, 2, 0, 1},
    };
    for (const AdoptCase &c : cases) {
        for (unsigned seed : {3u, 8u}) {
            Poly P = random_poly(3, 7, 0.7, c.nfixed, seed, 2.0);
            if (c.nfixed > 1) { /* a second fixed column */
                P.lo[5] = P.hi[5] = 0.2;
            }
            projtest::scale_rows(P, {1.0, 40.0, 1.0}); /* rows of very different size */
            std::vector<double> x0 = P.y; /* the start, far outside */
            for (KVRint j = 0; j < P.n; j++)
                if (P.lo[j] == P.hi[j]) x0[j] = P.lo[j] + 1.0; /* ignored: fixed */
            std::vector<double> xref;
            {
                Poly Q = P;
                Q.y = x0;
                ASSERT_TRUE(brute_force(Q, xref)) << c.name;
            }
            NLRun R(P, x0);
            TEVRAdata *D = R.h.D;
            D->Parms->tevra->GradProjOnly = c.gradprojonly;
            D->Parms->tevra->ScaleRows = c.scale;
            D->Parms->holvik->cholmod = c.cholmod;
            HVparm before;
            std::memcpy(&before, D->Parms->holvik, sizeof before);
            StepRun S;
            ASSERT_EQ(S.prepare(D, TEVRA_NL), 0) << c.name;
            TEVRAcom &Com = S.Com;
            ASSERT_EQ(tevra_start_projection(&Com), -1) << c.name;
            EXPECT_EQ(R.x, x0) << c.name << ": the start projection leaves the caller's x";
            ASSERT_EQ(tevra_adopt(&Com), -1) << c.name;
            HVprob *Prob = S.prob();
            const KVRint n = Com.ncol, m = Com.nrow;
            ASSERT_EQ(n, P.n - fixed_count(P));
            EXPECT_EQ(Com.fixed, fixed_count(P) > 0);
            EXPECT_EQ(Com.temp_ifree, nullptr);

            /* point, gradient, value */
            std::vector<double> gref(P.n);
            double fref;
            sep_value(&fref, xref.data(), P.n);
            sep_grad(gref.data(), xref.data(), P.n);
            EXPECT_NEAR(Com.f, fref, 1e-8 * (1 + std::fabs(fref))) << c.name;
            /* user column of working column j (no map: the same) */
            auto user = [&](KVRint j) { return Com.colperm != nullptr ? Com.colperm[j] : j; };
            std::vector<bool> seen(P.n, false);
            for (KVRint j = 0; j < n; j++) {
                const KVRint u = user(j);
                ASSERT_TRUE(u >= 0 && u < P.n && !seen[u] && P.lo[u] != P.hi[u]) << c.name;
                seen[u] = true;
                EXPECT_NEAR(Com.x[j], xref[u], 1e-8) << c.name << " col " << u;
                EXPECT_NEAR(Com.g[j], gref[u], 1e-6) << c.name << " col " << u;
                EXPECT_EQ(Com.lo[j], P.lo[u]);
                EXPECT_EQ(Com.hi[j], P.hi[u]);
            }

            /* rows: internal row i is the caller's row rowperm[i] */
            std::vector<KVRint> rowperm(m);
            for (KVRint i = 0; i < m; i++) rowperm[i] = c.cholmod ? Prob->rowperm[i] : i;
            auto scale = [&](KVRint r) { return c.scale ? Com.RowScale[r] : 1.0; };
            for (KVRint i = 0; i < m && c.scale; i++) {
                int e = 0;
                EXPECT_EQ(std::frexp(Com.RowScale[i], &e), 0.5) << "a power of 2";
            }
            std::vector<double> Aint((size_t)m * n, 0.0);
            for (KVRint j = 0; j < n; j++)
                for (KVRint p = Com.Ap[j]; p < Com.Ap[j + 1]; p++) Aint[(size_t)Com.Ai[p] * n + j] += Com.Ax[p];
            for (KVRint i = 0; i < m; i++)
                for (KVRint j = 0; j < n; j++)
                    EXPECT_DOUBLE_EQ(Aint[(size_t)i * n + j],
                                     P.a(rowperm[i], user(j)) * scale(rowperm[i]))
                        << c.name;
            KVRint k = 0;
            for (KVRint i = 0; i < m; i++) {
                const KVRint r = rowperm[i];
                double shift = 0.0;
                for (KVRint u = 0; u < P.n; u++)
                    if (P.lo[u] == P.hi[u]) shift += P.a(r, u) * P.lo[u];
                const double bl = (P.bl[r] - shift) * scale(r), bu = (P.bu[r] - shift) * scale(r);
                if (P.bl[r] == P.bu[r]) {
                    EXPECT_TRUE(close(Com.b[i], bl, 1e-12));
                } else {
                    k++;
                    ASSERT_EQ(Prob->ineq_row[k], i);
                    EXPECT_TRUE(close(Com.bl[k], bl, 1e-12));
                    EXPECT_TRUE(close(Com.bu[k], bu, 1e-12));
                }
            }
            ASSERT_EQ(k, Com.ni);

            /* multipliers of the start projection, internal order */
            double kkt = 0.0;
            for (KVRint j = 0; j < n; j++) {
                double t = x0[user(j)];
                for (KVRint i = 0; i < m; i++) t += Aint[(size_t)i * n + j] * Com.lambda[i];
                t = std::min(std::max(t, Com.lo[j]), Com.hi[j]);
                kkt = std::max(kkt, std::fabs(t - Com.x[j]));
            }
            EXPECT_LT(kkt, 1e-7) << c.name;

            /* the copies of the active-set phases */
            if (!c.gradprojonly) {
                const TEVRAcopy &C = Com.Copy;
                HVwork *W = S.work();
                ASSERT_EQ(C.ncol, n);
                for (KVRint j = 0; j <= n; j++) EXPECT_EQ(C.Ap[j], Com.Ap[j]);
                const KVRint nnz = C.Ap[n];
                std::vector<double> byrows((size_t)m * n, 0.0), bycols((size_t)m * n, 0.0);
                for (KVRint j = 0; j < n; j++)
                    for (KVRint p = C.Ap[j]; p < C.Ap[j + 1]; p++) bycols[(size_t)C.Ai[p] * n + j] += C.Ax[p];
                for (KVRint i = 0; i < m; i++)
                    for (KVRint p = C.ATp[i]; p < C.ATp[i + 1]; p++) byrows[(size_t)i * n + C.ATi[p]] += C.ATx[p];
                EXPECT_EQ(C.ATp[m], nnz);
                EXPECT_EQ(bycols, Aint);
                EXPECT_EQ(byrows, Aint);
                for (KVRint i = 0; i < m; i++) EXPECT_EQ(C.b[i], Com.b[i]);
                for (KVRint q = 1; q <= Com.ni; q++) {
                    EXPECT_EQ(C.bl[q], Com.bl[q]);
                    EXPECT_EQ(C.bu[q], Com.bu[q]);
                    EXPECT_EQ(C.ineq_row[q], Prob->ineq_row[q]);
                    EXPECT_EQ(Com.row_to_ineq[C.ineq_row[q]], q);
                }
                EXPECT_EQ(C.ineq_row[Com.ni + 1], m);
                for (KVRint i = 0; i < m; i++) {
                    if (P.bl[rowperm[i]] == P.bu[rowperm[i]]) {
                        EXPECT_EQ(Com.row_to_ineq[i], 0);
                    }
                }
                for (KVRint j = 0; j < n; j++) {
                    EXPECT_EQ(Com.copylo[j], Com.lo[j]);
                    EXPECT_EQ(Com.copyhi[j], Com.hi[j]);
                    EXPECT_EQ(Com.invperm[Com.colperm[j]], j);
                }
                for (KVRint u = 0; u < P.n; u++) {
                    if (P.lo[u] == P.hi[u]) {
                        EXPECT_EQ(Com.invperm[u], -1);
                    }
                }
                ASSERT_NE(C.col_start, nullptr);
                EXPECT_EQ(C.col_start[0], 0);
                EXPECT_EQ(C.col_start[W->blks], n);
                for (int b = 0; b < W->blks; b++) EXPECT_LE(C.col_start[b], C.col_start[b + 1]);
                for (KVRint q = 1; q <= Com.ni; q++)
                    EXPECT_TRUE(C.sol_to_blk[q] >= 0 && C.sol_to_blk[q] < W->blks);
            }

            /* hot starts from now on */
            const HVparm *hp = D->Parms->holvik;
            EXPECT_EQ(hp->permute, 0);
            EXPECT_EQ(hp->use_prior_data, 1);
            EXPECT_EQ(hp->check_if_y_feas, 0);
            EXPECT_EQ(hp->start_guess, c.cholmod ? 2 : 3);
            EXPECT_EQ(hp->getfactor, c.cholmod ? 1 : 0);
            EXPECT_EQ(Com.initial_projection, 1);
            EXPECT_EQ(Com.testtol, Com.grad_tol);

            /* the caller's view after the full wrap-up */
            Com.E = 0.0;
            S.end(0, false);
            EXPECT_LT(projtest::max_diff(R.x, xref), 1e-8) << c.name;
            Poly Q = P;
            Q.y = x0;
            EXPECT_LT(kkt_error(Q, R.x, R.lam), 1e-7) << c.name;
            EXPECT_EQ(0, std::memcmp(&before, D->Parms->holvik, sizeof before)) << c.name;
        }
    }
}

/* The block starts of the copy are the adoption's only allocation: when it
 * fails the run ends with 10 through the fast wrap-up, the caller's x as
 * it was, nothing leaked (the handle checks at its release), the
 * parameters restored. */
TEST(TevraStart, AdoptionOutOfMemoryLeavesTheCallerAlone)
{
    Poly P = random_poly(3, 7, 0.7, 1, 5, 2.0);
    NLRun R(P, P.y);
    TEVRAdata *D = R.h.D;
    HVparm before;
    std::memcpy(&before, D->Parms->holvik, sizeof before);
    StepRun S;
    ASSERT_EQ(S.prepare(D, TEVRA_NL), 0);
    ASSERT_EQ(tevra_start_projection(&S.Com), -1);
    kvr_test_fail_at(1);
    const int status = tevra_adopt(&S.Com);
    kvr_test_fail_at(0);
    EXPECT_EQ(status, TEVRA_OUT_OF_MEMORY);
    S.end(status, true);
    EXPECT_EQ(R.x, P.y);
    EXPECT_EQ(0, std::memcmp(&before, D->Parms->holvik, sizeof before));
    EXPECT_EQ(D->hvdata->priordata, nullptr) << "kept state released";
}

/* The knapsack row and bounds only: the adoption takes x = P(x0); with
 * fixed variables colperm is the column list; with the active-set phases
 * the pristine bounds are copies of the working ones.  The knapsack row
 * gets its state from the start projection's multiplier: an equality row
 * is 2, an inequality row is active at the side that the projection
 * reached. */
TEST(TevraStart, AdoptionWithoutTheProjectionSolver)
{
    struct {
        const char *name;
        KVRint m;
        int nfixed;
        double bl, bu; /* the row's sides (m = 1) */
        double y;      /* every free coordinate of the start */
        int state;     /* expected lbt_constraint */
    } cases[] = {
        {"bounds", 0, 0, 0, 0, 5.0, 0},            {"bounds fixed", 0, 2, 0, 0, -5.0, 0},
        {"row equality", 1, 1, 0.5, 0.5, 2.0, 2},  {"row upper side", 1, 0, -INF, -1.0, 2.0, 1},
        {"row lower side", 1, 2, 2.0, INF, -2.0, -1}, {"row inactive", 1, 0, -50, 50, 0.1, 0},
    };
    for (auto &c : cases) {
        Poly P = random_poly(c.m, 6, 1.0, c.nfixed, 17, 2.0);
        if (c.m == 1) {
            for (KVRint j = 0; j < P.n; j++) P.A[j] = 1.0; /* the row sum_j x_j */
            P.bl[0] = c.bl;
            P.bu[0] = c.bu;
            P.pack();
        }
        for (KVRint j = 0; j < P.n; j++) /* a box containing the row's sides */
            if (P.lo[j] != P.hi[j]) {
                P.lo[j] = -3;
                P.hi[j] = 3;
            }
        std::vector<double> x0(P.n, c.y), xref;
        for (KVRint j = 0; j < P.n; j++)
            if (P.lo[j] == P.hi[j]) x0[j] = P.lo[j];
        {
            Poly Q = P;
            Q.y = x0;
            ASSERT_TRUE(brute_force(Q, xref)) << c.name;
        }
        NLRun R(P, x0);
        R.h.parm()->GradProjOnly = FALSE;
        StepRun S;
        ASSERT_EQ(S.prepare(R.h.D, TEVRA_NL), 0) << c.name;
        ASSERT_EQ(S.start(), -1) << c.name;
        TEVRAcom &Com = S.Com;
        ASSERT_EQ(Com.ncol, P.n - fixed_count(P));
        KVRint jj = 0;
        for (KVRint u = 0; u < P.n; u++) {
            if (P.lo[u] == P.hi[u]) continue;
            const KVRint j = jj++;
            if (Com.fixed) {
                EXPECT_EQ(Com.colperm[j], u) << c.name;
            }
            EXPECT_NEAR(Com.x[j], xref[u], 1e-9) << c.name;
            EXPECT_EQ(Com.copylo[j], P.lo[u]);
            EXPECT_EQ(Com.copyhi[j], P.hi[u]);
            EXPECT_NE(Com.copylo, Com.lo) << "a copy of its own";
        }
        if (c.m == 1) {
            EXPECT_EQ(Com.lbt_constraint, c.state) << c.name;
        }
        S.end(0, true);
    }
}

} // namespace
