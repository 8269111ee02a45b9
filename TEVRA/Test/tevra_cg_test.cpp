/* The phase loop end to end with the conjugate-gradient phase in the face:
 * convex quadratic and nonlinear objectives over bounds and rows (through
 * the projection solver, the knapsack row, or bounds alone) with the
 * default parameters against a dense enumeration of the active sets and
 * the KKT conditions of the returned point; the options use_penalty,
 * use_restoration and use_QR against the same reference. */
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "tevra_objective_util.h"

using namespace objtest;

namespace {

struct Option {
    const char *name;
    std::function<void(TEVRAdata *)> set;
};

} // namespace

/* With the default parameters (terminate_agp 1, use_activeGP) the runs pass
 * through the active-set gradient projection and the conjugate-gradient
 * phase (both counted over the cases) and end at the minimizer that
 * enumeration finds, with the objective's value there and multipliers
 * that satisfy the KKT conditions in the caller's units.  The options
 * that change the phase's linear algebra reach the same point. */
TEST(TevraConjugateGradient, FullLoopMatchesEnumeration)
{
    const Case cases[] = {
        {"qp rows", 3, 6, 0, false, false, true},
        {"qp rows unscaled fixed", 2, 6, 1, false, false, false},
        {"qp one row knapsack", 1, 6, 0, false, true, false},
        {"qp one row solver", 1, 6, 0, false, false, true},
        {"qp bounds only", 0, 6, 0, false, false, false},
        {"nl rows", 3, 6, 0, true, false, true},
        {"nl rows fixed", 3, 6, 1, true, false, true},
        {"nl one row knapsack", 1, 6, 0, true, true, false},
        {"nl bounds only", 0, 6, 1, true, false, false},
        {"qp rows without bounds", 2, 5, 0, false, false, true, true},
        {"nl rows without bounds", 2, 5, 0, true, false, true, true},
        {"qp one row knapsack without bounds", 1, 5, 0, false, true, false, true},
        {"nl one row knapsack without bounds", 1, 5, 0, true, true, false, true},
    };
    const Option options[] = {
        {"default", nullptr},
        {"use_penalty", [](TEVRAdata *D) { D->Parms->tevra->use_penalty = TRUE; }},
        {"use_restoration", [](TEVRAdata *D) { D->Parms->tevra->use_restoration = TRUE; }},
        {"use_QR", [](TEVRAdata *D) { D->Parms->tevra->use_QR = TRUE; }},
    };
    for (const Option &o : options) {
        for (const Case &c : cases) {
            int with_agp = 0, with_cg = 0;
            for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
                SCOPED_TRACE(testing::Message() << o.name << ": " << c.name << " seed " << seed);
                Poly P;
                Objective F;
                std::vector<double> x, lam;
                TEVRAstat stat;
                int cgiter = 0;
                const int status = run(c, seed, P, F, x, lam, stat, cgiter, o.set);
                std::vector<double> xref;
                ASSERT_TRUE(brute_force(P, F, xref));
                ASSERT_EQ(status, 0);
                with_agp += stat.agpit > 0;
                with_cg += cgiter > 0;
                EXPECT_LT(projtest::max_diff(x, xref), 1e-6);
                EXPECT_NEAR(stat.f, F.value(x.data()), 1e-10 * (1 + std::fabs(stat.f)));
                EXPECT_NEAR(stat.f, F.value(xref.data()), 1e-8 * (1 + std::fabs(stat.f)));
                if (c.m > 0) {
                    EXPECT_LT(kkt_error(P, F, x, lam), 1e-6);
                }
            }
            if (!c.nobounds) {
                EXPECT_GT(with_agp, 0) << o.name << ": " << c.name;
            }
            EXPECT_GT(with_cg, 0) << o.name << ": " << c.name;
        }
    }
}
