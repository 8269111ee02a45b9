/* The active-set gradient projection end to end, with terminate_agp large
 * enough that the conjugate-gradient phase is never needed: convex
 * quadratic and nonlinear objectives over bounds and rows (through the
 * projection solver, the knapsack row or bounds alone) against a dense
 * enumeration of the active sets, and the KKT conditions of the returned
 * point and multipliers. */
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "tevra_face_util.h"
#include "tevra_objective_util.h"

using namespace objtest;

namespace {

/* Without a hand-over to the conjugate-gradient phase. */
void agp_only(TEVRAdata *D)
{
    D->Parms->tevra->terminate_agp = 100000;
    D->Parms->tevra->agpmaxit = 100000;
}

} // namespace

/* Convex quadratic and nonlinear problems end in the active-set gradient
 * projection (agpit > 0, no conjugate-gradient iteration) at the
 * minimizer that enumeration finds, with multipliers that satisfy the KKT
 * conditions in the caller's units. */
TEST(TevraActiveGP, ConvexProblemsMatchEnumeration)
{
    const Case cases[] = {
        {"qp rows", 3, 5, 0, false, false, true},
        {"qp rows unscaled fixed", 2, 5, 1, false, false, false},
        {"qp one row knapsack", 1, 5, 0, false, true, false},
        {"qp one row solver", 1, 5, 0, false, false, true},
        {"qp bounds only", 0, 5, 0, false, false, false},
        {"nl rows", 2, 5, 0, true, false, true},
        {"nl rows fixed", 3, 5, 1, true, false, true},
        {"nl one row knapsack", 1, 4, 0, true, true, false},
        {"nl bounds only", 0, 5, 1, true, false, false},
        {"qp rows without bounds", 2, 4, 0, false, false, true, true},
        {"nl one row knapsack without bounds", 1, 4, 0, true, true, false, true},
    };
    for (const Case &c : cases) {
        int with_agp = 0;
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            Poly P;
            Objective F;
            std::vector<double> x, lam;
            TEVRAstat stat;
            int cgiter = 0;
            const int status = run(c, seed, P, F, x, lam, stat, cgiter, agp_only);
            std::vector<double> xref;
            ASSERT_TRUE(brute_force(P, F, xref));
            ASSERT_EQ(status, 0);
            EXPECT_EQ(cgiter, 0);
            with_agp += stat.agpit > 0;
            EXPECT_LT(projtest::max_diff(x, xref), 1e-6);
            EXPECT_NEAR(stat.f, F.value(xref.data()), 1e-8 * (1 + std::fabs(stat.f)));
            if (c.m > 0) {
                EXPECT_LT(kkt_error(P, F, x, lam), 1e-6);
            }
        }
        EXPECT_GT(with_agp, 0) << c.name;
    }
}

/* Larger sparse problems (through the projection solver, rows scaled):
 * the returned point and multipliers meet the KKT conditions. */
TEST(TevraActiveGP, LargerProblemsMeetKKT)
{
    for (int nonlinear : {0, 1}) {
        for (unsigned seed : {5u, 6u, 7u}) {
            SCOPED_TRACE(testing::Message() << "nonlinear " << nonlinear << " seed " << seed);
            const Case c = {"larger", 12, 40, 3, nonlinear != 0, false, true};
            Poly P;
            Objective F;
            std::vector<double> x, lam;
            TEVRAstat stat;
            int cgiter = 0;
            ASSERT_EQ(run(c, seed, P, F, x, lam, stat, cgiter, agp_only), 0);
            EXPECT_GT(stat.agpit, 0);
            EXPECT_EQ(cgiter, 0);
            EXPECT_LT(kkt_error(P, F, x, lam), 1e-6);
        }
    }
}

/* ------------------------------------------------------------------ */
/* The phase's exits, on a run taken step by step                     */
/* ------------------------------------------------------------------ */

namespace {

/* A nonlinear run over a random polyhedron taken through gradient
 * projection up to its hand-over to the active-set gradient projection. */
struct AtHandOver {
    Handle h;
    Poly P;
    std::vector<double> x, lam;
    StepRun R;
    bool ready = false;
    explicit AtHandOver(unsigned seed)
    {
        P = projtest::random_poly(4, 10, 0.6, 1, seed, 0.5);
        x.assign(P.n, 0.0);
        phasetest::fill_problem(h.D, P, x, lam);
        h.D->value = sep_value;
        h.D->grad = sep_grad;
        TEVRAparm *Parm = h.parm();
        Parm->NL = TRUE;
        Parm->PrintStatus = FALSE;
        Parm->grad_tol = 1e-14;
        if (R.prepare(h.D, TEVRA_NL) != 0 || R.start() != -1) return;
        ready = tevra_grad_proj(&R.Com) == TEVRA_ACTIVE_GP;
    }
    ~AtHandOver() { R.end(TEVRA_OK, false); }
};

} // namespace

/* No free variable: back to gradient projection at once. */
TEST(TevraActiveGP, NoFreeVariableGoesBack)
{
    AtHandOver A(3);
    ASSERT_TRUE(A.ready);
    const int agpit = A.h.stat()->agpit;
    A.R.Com.nf = 0;
    EXPECT_EQ(tevra_activeGP(&A.R.Com), TEVRA_GRAD_PROJ);
    EXPECT_EQ(A.h.stat()->agpit, agpit);
    A.R.Com.nf = A.R.Com.ncol;
}

/* agpmaxit iterations end the phase with 7. */
TEST(TevraActiveGP, IterationLimit)
{
    AtHandOver A(4);
    ASSERT_TRUE(A.ready);
    A.h.parm()->agpmaxit = A.h.stat()->agpit + 2;
    A.h.parm()->terminate_agp = 1000;
    EXPECT_EQ(tevra_activeGP(&A.R.Com), TEVRA_AGP_MAXIT);
    EXPECT_EQ(A.h.stat()->agpit, A.h.parm()->agpmaxit);
}

/* With terminate_agp = 1 the phase ends after the first step that adds no
 * constraint, handing the compressed face to the conjugate-gradient phase:
 * every column free, the layout check silent, the removed variables at
 * their recorded bounds and the removed rows at their recorded sides in
 * the caller's terms. */
TEST(TevraActiveGP, SettledFaceGoesToConjugateGradients)
{
    int seen = 0;
    for (unsigned seed : {3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        AtHandOver A(seed);
        if (!A.ready) continue;
        A.h.parm()->terminate_agp = 1;
        const int status = tevra_activeGP(&A.R.Com);
        if (status != TEVRA_CG) continue;
        seen++;
        TEVRAcom &C = A.R.Com;
        HVprob *Prob = C.hvcom->Prob;
        EXPECT_EQ(Prob->ncol, C.nf);
        for (KVRint j = 0; j < C.nf; j++) EXPECT_EQ(C.hvcom->Work->ib[j], 0);
        tevra_checkA(&C);
        std::vector<double> xu(C.userx, C.userx + C.ucol);
        for (KVRint k = 0; k < C.nf; k++) xu[C.ifree[k]] = C.x[k];
        facetest::expect_removed_at_their_sides(A.P, C, Prob->rowperm, xu);
        const std::vector<double> r = A.P.row_values(xu);
        for (KVRint i = 0; i < A.P.m; i++) {
            EXPECT_GE(r[i], A.P.bl[i] - 1e-8);
            EXPECT_LE(r[i], A.P.bu[i] + 1e-8);
        }
    }
    EXPECT_GT(seen, 0);
}
