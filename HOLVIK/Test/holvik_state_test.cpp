/* The mapping of a run's result back to the caller's order (holvik_invert)
 * and the hot-start frame of holvik (reuse of a kept state, start
 * multipliers), on internal states built by hand in the test. */
#include "holvik_spine_test_util.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace hvtest;

namespace {

const std::vector<KVRint> ROWPERM = {2, 0, 3, 1};
const std::vector<KVRint> COLPERM = {4, 1, 0, 5, 2, 3};

} // namespace

/* Multipliers and columns go back through rowperm and colperm, the total
 * multiplier is lambda + shift_l, the columns are clamped. */
TEST(HolvikInvert, BackToTheCallersOrder)
{
    kvr_test_reset();
    Problem P = random_problem(4, 6, 0.5, 201);
    feasible_sides(P, 0.0);
    for (int shifted = 0; shifted <= 1; shifted++) {
        HVcom *I = hand_state(P, ROWPERM, COLPERM);
        std::vector<double> lambda = {0.5, -1, 2, 0.25}, x = {-3, 0.5, 2, 0.1, 0.9, -0.2};
        std::vector<double> lam_in = lambda, x_in = x;
        HVdata *hv = record_with_state(P, I, lambda, x);
        std::vector<double> shift = {1, 2, 3, 4};
        if (shifted) {
            for (int i = 0; i < 4; i++) I->Work->shift_l[i] = shift[i];
            I->Work->shiftl_is_zero = FALSE;
        }
        holvik_invert(I);
        for (KVRint i = 0; i < 4; i++)
            EXPECT_EQ(lambda[ROWPERM[i]], lam_in[i] + (shifted ? shift[i] : 0)) << i;
        for (KVRint k = 0; k < 6; k++) {
            double lo = P.lo[COLPERM[k]], hi = P.hi[COLPERM[k]];
            EXPECT_EQ(x[COLPERM[k]], std::min(hi, std::max(lo, x_in[k]))) << k;
        }
        holvik_terminate(&hv);
    }
    /* in the internal order: in place */
    HVcom *I = hand_state(P, ROWPERM, COLPERM);
    std::vector<double> lambda = {0.5, -1, 2, 0.25}, x = {-3, 0.5, 2, 0.1, 0.9, -0.2};
    std::vector<double> x_in = x;
    HVdata *hv = record_with_state(P, I, lambda, x);
    hv->Parm->permute = FALSE;
    for (int i = 0; i < 4; i++) I->Work->shift_l[i] = 1;
    I->Work->shiftl_is_zero = FALSE;
    holvik_invert(I);
    EXPECT_EQ(lambda, (std::vector<double>{1.5, 0, 3, 1.25}));
    for (KVRint k = 0; k < 6; k++)
        EXPECT_EQ(x[k], std::min(I->Prob->hi[k], std::max(I->Prob->lo[k], x_in[k])));
    holvik_terminate(&hv);
    EXPECT_EQ(kvr_test_live_blocks(), 0);
}

/* Singletons: an active row puts its singletons up to slo at singlo and the
 * rest at singhi; an inactive row's residual singleton takes the row's
 * residual; with reordering the caller's singletons follow the caller's
 * rows. */
TEST(HolvikInvert, SingletonValues)
{
    Problem P = random_problem(3, 4, 0.8, 202);
    P.lo.assign(4, -10);
    P.hi.assign(4, 10);
    for (int reorder = 0; reorder <= 1; reorder++) {
        std::vector<KVRint> rp = reorder ? std::vector<KVRint>{1, 2, 0}
                                         : std::vector<KVRint>{0, 1, 2};
        HVcom *I = hand_state(P, rp, {0, 1, 2, 3});
        HVprob *Pr = I->Prob;
        HVwork *W = I->Work;
        /* internal rows: 0 has singletons 1, 2; 1 none; 2 has singleton 3 */
        Pr->nsing = 3;
        Pr->row_sing = copy_of(std::vector<KVRint>{1, 3, 3, 4});
        Pr->ineq_row = copy_of(std::vector<KVRint>{0, 0, 0, 2, 3});
        Pr->singlo = copy_of(std::vector<double>{0, -1, -2, -3});
        Pr->singhi = copy_of(std::vector<double>{0, 1, 2, 3});
        Pr->singc = copy_of(std::vector<double>{0, 0, 0, 0});
        W->slo = block<KVRint>(3);
        W->shi = block<KVRint>(3);
        W->ir[0] = 1; /* active */
        W->slo[0] = 1; /* singleton 1 at its lower bound, 2 at its upper */
        W->ir[1] = 0;
        W->ir[2] = 3 + 3; /* inactive, singleton 3 takes the residual */
        /* A by rows of internal row 2 */
        W->ATp = block<KVRint>(4);
        std::vector<KVRint> ati;
        std::vector<double> atx;
        for (KVRint i = 0; i < 3; i++) {
            for (KVRint j = 0; j < 4; j++)
                if (P.a(rp[i], j) != 0) {
                    ati.push_back(j);
                    atx.push_back(P.a(rp[i], j));
                }
            W->ATp[i + 1] = (KVRint)ati.size();
        }
        W->ATi = copy_of(ati);
        W->ATx = copy_of(atx);
        /* caller's singletons: by caller row; internal row 0 is caller row
         * rp[0], internal row 2 caller row rp[2] */
        std::vector<KVRint> user_rs = reorder ? std::vector<KVRint>{0, 1, 3, 3}
                                              : std::vector<KVRint>{0, 2, 2, 3};
        W->user_row_sing = user_rs.data();
        std::vector<double> lambda = {0, 0, 0}, x = {0.5, -0.25, 1, 2, 9, 9, 9};
        HVdata *hv = record_with_state(P, I, lambda, x);
        Pr->b[2] = 0.125;
        double t = -0.125;
        for (KVRint j = 0; j < 4; j++) t += P.a(rp[2], j) * x[j];
        std::vector<double> xin = x;
        holvik_invert(I);
        /* caller numbers of internal singletons 1, 2 (row 0) and 3 (row 2) */
        KVRint u1 = reorder ? 1 : 0, u3 = reorder ? 0 : 2;
        EXPECT_EQ(x[4 + u1], -1.0);
        EXPECT_EQ(x[4 + u1 + 1], 2.0);
        EXPECT_NEAR(x[4 + u3], t, 1e-15);
        for (KVRint j = 0; j < 4; j++) EXPECT_EQ(x[j], xin[j]);
        W->user_row_sing = nullptr;
        holvik_terminate(&hv);
    }
}

/* A hot start reuses the kept problem: the new y in internal order, the
 * working right sides and bounds refreshed, the caller's multipliers placed
 * by start_guess.  The run itself needs the hot start, which this test
 * reaches only while that phase is not in the build. */
TEST(HolvikHotStartFrame, StartMultipliersAndRefreshedData)
{
#if defined(HOLVIK_HAVE_HOTCHOL) || defined(HOLVIK_HAVE_DASA)
    GTEST_SKIP() << "the hot start and the main loop are in the build";
#endif
    Problem P = random_problem(4, 6, 0.5, 203);
    feasible_sides(P, 0.0);
    for (int sg : {1, 3, 4, 0}) {
        HVcom *I = hand_state(P, ROWPERM, COLPERM);
        std::vector<double> lambda = {0.5, -1, 2, 0.25}, x(6, 0.0);
        std::vector<double> lam_in = lambda;
        HVdata *hv = record_with_state(P, I, lambda, x);
        hv->Parm->use_prior_data = TRUE;
        hv->Parm->start_guess = sg;
        hv->Parm->use_startup = sg != 0; /* 0: straight to the main loop */
        hv->Parm->check_if_y_feas = 0;
        int status = holvik(hv);
        EXPECT_EQ(status, HOLVIK_NOT_AVAILABLE);
        ASSERT_EQ(hv->priordata, I); /* the kept state stays */
        HVwork *W = I->Work;
        for (KVRint k = 0; k < 6; k++) {
            EXPECT_EQ(I->Prob->y[k], P.y[COLPERM[k]]);
            EXPECT_EQ(W->lo[k], I->Prob->lo[k]);
            EXPECT_EQ(W->hi[k], I->Prob->hi[k]);
        }
        for (KVRint i = 0; i < 4; i++) EXPECT_EQ(W->b[i], I->Prob->b[i]);
        for (KVRint i = 0; i < 4; i++) {
            double caller = lam_in[ROWPERM[i]];
            switch (sg) {
            case 1: /* the caller's multipliers become the proximal centre */
                EXPECT_EQ(W->shift_l[i], caller);
                EXPECT_EQ(W->lambda[i], 0.0);
                break;
            case 3:
                EXPECT_EQ(W->lambda[i], caller);
                EXPECT_EQ(W->shift_l[i], 0.0);
                break;
            case 4: /* the previous result, held in the caller's order */
                EXPECT_EQ(W->lambda[i], caller);
                break;
            default:
                EXPECT_EQ(W->lambda[i], 0.0);
            }
        }
        EXPECT_EQ(W->shiftl_is_zero, sg == 1 ? FALSE : TRUE);
        holvik_terminate(&hv);
    }
}

/* start_guess 2: with a current factor and no pending change, lambda solves
 * (L D L') lambda = r over the active rows, r = side - A x at the columns'
 * current values; without a current factor the kept multipliers are taken
 * in internal order. */
TEST(HolvikHotStartFrame, Guess2SolvesWithTheKeptFactor)
{
#if defined(HOLVIK_HAVE_HOTCHOL)
    GTEST_SKIP() << "the hot start is in the build";
#endif
    Problem P = random_problem(4, 6, 0.6, 204);
    P.bl = {0.3, -0.2, 0.1, 0.7}; /* equality rows */
    P.bu = P.bl;
    /* M = A A' + I over the internal rows, factored densely here */
    HVcom *I = hand_state(P, ROWPERM, COLPERM);
    const KVRint m = 4;
    std::vector<double> M(16, 0.0);
    for (KVRint r = 0; r < m; r++)
        for (KVRint c = 0; c < m; c++) {
            double s = r == c ? 1.0 : 0.0;
            for (KVRint j = 0; j < 6; j++)
                s += P.a(ROWPERM[r], j) * P.a(ROWPERM[c], j);
            M[r * m + c] = s;
        }
    std::vector<double> Ld(16, 0.0), D(m);
    for (KVRint j = 0; j < m; j++) {
        double d = M[j * m + j];
        for (KVRint k = 0; k < j; k++) d -= Ld[j * m + k] * Ld[j * m + k] * D[k];
        D[j] = d;
        for (KVRint r = j + 1; r < m; r++) {
            double v = M[r * m + j];
            for (KVRint k = 0; k < j; k++) v -= Ld[r * m + k] * Ld[j * m + k] * D[k];
            Ld[r * m + j] = v / d;
        }
    }
    std::vector<KVRint> Lp, Lnz, Li;
    std::vector<double> Lx;
    for (KVRint j = 0; j < m; j++) {
        Lp.push_back((KVRint)Li.size());
        Li.push_back(j);
        Lx.push_back(D[j]);
        for (KVRint r = j + 1; r < m; r++) {
            Li.push_back(r);
            Lx.push_back(Ld[r * m + j]);
        }
        Lnz.push_back((KVRint)Li.size() - Lp[j]);
    }
    Lp.push_back((KVRint)Li.size());
    cholmod_factor L;
    std::memset(&L, 0, sizeof L);
    L.n = m;
    L.nzmax = Li.size();
    L.p = Lp.data();
    L.nz = Lnz.data();
    L.i = Li.data();
    L.x = Lx.data();
    I->Work->L = &L;
    I->Work->fac = 1;
    I->Work->norm_l = 1e6;
    I->Work->ib[0] = -1; /* internal column 0 at its lower bound */
    I->Work->ib[3] = +1; /* internal column 3 at its upper bound */
    std::vector<double> lambda(4, 0.0), x(6, 0.0);
    HVdata *hv = record_with_state(P, I, lambda, x);
    hv->Parm->use_prior_data = TRUE;
    hv->Parm->start_guess = 2;
    hv->Parm->check_if_y_feas = 0;
    EXPECT_EQ(holvik(hv), HOLVIK_NOT_AVAILABLE);
    /* residual of M lambda = r, r from the test's own data */
    std::vector<double> r(m);
    for (KVRint i = 0; i < m; i++) {
        r[i] = P.bl[ROWPERM[i]];
        for (KVRint k = 0; k < 6; k++) {
            double t = k == 0 ? I->Prob->lo[k] : k == 3 ? I->Prob->hi[k] : P.y[COLPERM[k]];
            r[i] -= P.a(ROWPERM[i], COLPERM[k]) * t;
        }
    }
    for (KVRint i = 0; i < m; i++) {
        double s = 0;
        for (KVRint c = 0; c < m; c++) s += M[i * m + c] * I->Work->lambda[c];
        EXPECT_NEAR(s, r[i], 1e-12 * (1 + std::fabs(r[i]))) << i;
    }
    EXPECT_EQ(I->Work->RLinkDn[0], m); /* the guard is undone */

    /* a guess far above the previous multipliers is dropped */
    I->Work->norm_l = 1e-9;
    EXPECT_EQ(holvik(hv), HOLVIK_NOT_AVAILABLE);
    for (KVRint i = 0; i < m; i++) EXPECT_EQ(I->Work->lambda[i], 0.0);

    /* no current factor: the previous result, caller order, to internal */
    I->Work->fac = 0;
    std::vector<double> prev = {1, 2, 3, 4};
    for (KVRint i = 0; i < m; i++) lambda[i] = prev[i];
    EXPECT_EQ(holvik(hv), HOLVIK_NOT_AVAILABLE);
    for (KVRint i = 0; i < m; i++) EXPECT_EQ(I->Work->lambda[i], prev[ROWPERM[i]]);
    I->Work->L = nullptr; /* the test's factor, not CHOLMOD's */
    holvik_terminate(&hv);
}

/* The CHOLMOD headers over existing arrays. */
TEST(HolvikFillers, CholmodHeadersAndInitFx)
{
    KVRint p[3] = {0, 1, 2}, nz[2] = {1, 1}, i[2] = {0, 1};
    double x[2] = {1, 2};
    cholmod_sparse A;
    std::memset(&A, 0xff, sizeof A);
    holvik_cholmod_sparse(&A, 2, 2, 2, p, nz, i, x, TRUE, FALSE, CHOLMOD_REAL);
    EXPECT_EQ(A.nrow, 2u);
    EXPECT_EQ(A.ncol, 2u);
    EXPECT_EQ(A.nzmax, 2u);
    EXPECT_EQ(A.p, p);
    EXPECT_EQ(A.nz, nz);
    EXPECT_EQ(A.i, i);
    EXPECT_EQ(A.x, x);
    EXPECT_EQ(A.z, nullptr);
    EXPECT_EQ(A.stype, 0);
    EXPECT_EQ(A.itype, CHOLMOD_INT);
    EXPECT_EQ(A.dtype, CHOLMOD_DOUBLE);
    EXPECT_EQ(A.xtype, CHOLMOD_REAL);
    EXPECT_EQ(A.sorted, TRUE);
    EXPECT_EQ(A.packed, FALSE);
    holvik_cholmod_sparse(&A, 2, 2, 2, p, nz, i, x, FALSE, TRUE, CHOLMOD_PATTERN);
    EXPECT_EQ(A.nz, nullptr); /* packed: no counts */
    cholmod_common c;
    cholmod_start(&c);
    EXPECT_EQ(cholmod_check_sparse(&A, &c), TRUE);
    cholmod_dense X;
    std::memset(&X, 0xff, sizeof X);
    double v[5] = {0};
    holvik_cholmod_dense(&X, 5, v);
    EXPECT_EQ(X.nrow, 5u);
    EXPECT_EQ(X.ncol, 1u);
    EXPECT_EQ(X.nzmax, 5u);
    EXPECT_EQ(X.d, 5u);
    EXPECT_EQ(X.x, v);
    EXPECT_EQ(X.z, nullptr);
    EXPECT_EQ(X.xtype, CHOLMOD_REAL);
    EXPECT_EQ(X.dtype, CHOLMOD_DOUBLE);
    EXPECT_EQ(cholmod_check_dense(&X, &c), TRUE);
    cholmod_finish(&c);
    double y[6] = {0, 0, 0, 0, 0, 0};
    KVRint F[3] = {4, 0, 2};
    holvik_initFx(y, 7.5, F, 3);
    EXPECT_EQ(std::vector<double>(y, y + 6),
              (std::vector<double>{7.5, 0, 7.5, 0, 7.5, 0}));
}
