/* The Barzilai-Borwein step, the nonmonotone reference value and the error
 * test on working records made in the test: the BB value of a quadratic
 * against 1/curvature with its caps and floors, the reference value
 * against a brute-force window of the values seen, the sign errors
 * against values worked out by hand, and NaN never passing. */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tevra_internal.h"
#include "holvik_internal.h"
#include "tevra_test_util.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

/* A working record over a handle's records with n variables. */
struct Rec {
    TEVRAcom Com;
    std::vector<double> x, g, d, xnew, gnew, lo, hi, lambda, userg, fmem;
    Rec(TEVRAdata *D, KVRint n)
        : x(n), g(n), d(n), xnew(n), gnew(n), lo(n, -INF), hi(n, INF), lambda(4, 9.0),
          userg(n), fmem(64)
    {
        std::memset(&Com, 0, sizeof Com);
        Com.tevradata = D;
        Com.tevraparm = D->Parms->tevra;
        Com.tevrastat = D->Stats->tevra;
        std::memset(Com.tevrastat, 0, sizeof(TEVRAstat));
        Com.nf = Com.ncol = Com.ucol = n;
        Com.x = x.data();
        Com.g = g.data();
        Com.d = d.data();
        Com.xnew = xnew.data();
        Com.gnew = gnew.data();
        Com.lo = lo.data();
        Com.hi = hi.data();
        Com.lambda = lambda.data();
        Com.userg = userg.data();
        Com.fmem = fmem.data();
        Com.grad_tol = 1e-6;
        Com.switchfactor = 0.01;
        Com.lambda_scale = 1.0;
    }
};

/* ------------------------------------------------------------------ */
/* Barzilai-Borwein step                                              */
/* ------------------------------------------------------------------ */

/* The last step of f = 0.5 c |x|^2 from x along d with step alpha: g = c x,
 * gnew = c xnew, f, fnew, gtd = g'd. */
void quadratic_step(Rec &R, double c, const std::vector<double> &x,
                    const std::vector<double> &d, double alpha)
{
    double f = 0, fnew = 0, gtd = 0;
    for (size_t j = 0; j < x.size(); j++) {
        R.x[j] = x[j];
        R.d[j] = d[j];
        R.xnew[j] = x[j] + alpha * d[j];
        R.g[j] = c * x[j];
        R.gnew[j] = c * R.xnew[j];
        f += 0.5 * c * x[j] * x[j];
        fnew += 0.5 * c * R.xnew[j] * R.xnew[j];
        gtd += R.g[j] * d[j];
    }
    R.Com.f = f;
    R.Com.fnew = fnew;
    R.Com.gtd = gtd;
    R.Com.alpha = alpha;
}

struct BBCase {
    const char *name;
    double c;          /* curvature of the quadratic (< 0: concave) */
    double alpha;      /* step of the last search */
    int its;           /* its_in_cycle before the call */
    double bbk;        /* the step before the call */
    double lambda0Factor, bbexpand;
    double fshift;     /* added to fnew: a value the curvature does not explain */
    double expect;     /* bbk after the call */
    int expect_its;    /* its_in_cycle after the call */
};

/* After a step on 0.5 c |x|^2 the BB step is 1/c: renewed at the end of a
 * cycle or after a step shorter than 1 (a new cycle begins), else kept; a
 * convex value is cut to 500 times the old step and raised to lambda0
 * (then no new cycle begins); without curvature the step stays until the
 * long cycle ends and then grows to the larger of the automatic step and
 * bbexpand times the old one, without a cut; a step whose values fail the
 * convexity test takes the automatic step lambda0Factor |xnew| / |gnew|,
 * without a cut. */
TEST(TevraBB, StepOfAQuadraticWithItsCapsAndFloors)
{
    const BBCase cases[] = {
        {"end of cycle", 2.0, 1.0, 3, 1.0, 1, 2, 0, 0.5, 0},
        {"inside the cycle", 2.0, 1.0, 1, 1.0, 1, 2, 0, 1.0, 2},
        {"short step", 2.0, 0.5, 1, 1.0, 1, 2, 0, 0.5, 0},
        {"capped at 500", 1e-4, 1.0, 3, 1.0, 1, 2, 0, 500.0, 0},
        {"raised to lambda0", 1e40, 1.0, 3, 1.0, 1, 2, 0, 1e-30, 4},
        {"no curvature, short cycle", -1.0, 1.0, 4, 1.0, 1, 2, 0, 1.0, 5},
        {"no curvature, long cycle", -1.0, 1.0, 5, 1.0, 1, 1e4, 0, 1e4, 6},
        {"no curvature, automatic", -1.0, 1.0, 5, 1.0, 7, 2, 0, 7.0, 6},
        {"fails convexity test", 2.0, 1.0, 3, 0.1, 1000, 2, -50, 500.0, 4},
    };
    Handle h;
    for (const BBCase &c : cases) {
        Rec R(h.D, 3);
        TEVRAparm *P = h.parm();
        P->lambda0Factor = c.lambda0Factor;
        P->bbexpand = c.bbexpand;
        R.Com.tevrastat->gpit = 5;
        R.Com.bbk = c.bbk;
        R.Com.its_in_cycle = c.its;
        quadratic_step(R, c.c, {2.0, -1.0, 0.5}, {-1.0, 0.5, -0.25}, c.alpha);
        R.Com.fnew += c.fshift;
        EXPECT_EQ(tevra_update_bb(&R.Com), -1) << c.name;
        EXPECT_DOUBLE_EQ(R.Com.bbk, c.expect) << c.name;
        EXPECT_EQ(R.Com.its_in_cycle, c.expect_its) << c.name;
    }
}

/* With unit steps the BB value is taken at the first call after a phase
 * entry and then every NominalCycle-th call; a shorter step renews it at
 * once.  The curvature changes at every step, so each renewal shows. */
TEST(TevraBB, RenewedEveryNominalCycle)
{
    Handle h;
    Rec R(h.D, 2);
    R.Com.tevrastat->gpit = 1;
    R.Com.bbk = 1.0;
    R.Com.first = 1;
    ASSERT_EQ(tevra_update_bb(&R.Com), -1);
    EXPECT_EQ(R.Com.bbk, 1.0) << "a phase entry only restarts the cycle";
    R.Com.first = 0;
    std::vector<int> renewed;
    for (int k = 1; k <= 10; k++) {
        const double c = 1.0 + k; /* BB value 1/c */
        quadratic_step(R, c, {1.0, 2.0}, {-0.5, -1.0}, (k == 7) ? 0.5 : 1.0);
        const double old = R.Com.bbk;
        tevra_update_bb(&R.Com);
        if (R.Com.bbk != old) {
            renewed.push_back(k);
            EXPECT_DOUBLE_EQ(R.Com.bbk, 1.0 / c) << "call " << k;
        }
    }
    EXPECT_EQ(renewed, (std::vector<int>{1, 5, 7}));
}

/* The first call of the run takes the automatic step lambda0Factor |x| /
 * |g| (or the parameter bbk when it is set); a zero gradient there, or at
 * a new point where the automatic step would be needed (the convexity
 * test failing with gnew = 0), returns 0: E = 0 and the projector's
 * multipliers 0, and no step becomes infinite. */
TEST(TevraBB, FirstStepAndZeroGradient)
{
    Handle h;
    {
        Rec R(h.D, 2);
        R.x = {2.0, -4.0};
        R.g = {1.0, -0.5};
        ASSERT_EQ(tevra_update_bb(&R.Com), -1);
        EXPECT_EQ(R.Com.bbk, 4.0);
        EXPECT_EQ(R.Com.its_in_cycle, h.parm()->NominalCycle);
        h.parm()->bbk = 3.0;
        ASSERT_EQ(tevra_update_bb(&R.Com), -1);
        EXPECT_EQ(R.Com.bbk, 3.0);
        h.parm()->bbk = 0.0;
    }
    for (int projector = 0; projector < 2; projector++) {
        Rec R(h.D, 2);
        R.Com.use_holvik = projector == 0;
        R.Com.use_lombret = projector == 1;
        R.Com.nrow = 4;
        R.Com.lbt_lambda = 5.0;
        R.Com.lambda_scale = 0.25;
        R.Com.E = INF;
        R.g = {0.0, 0.0};
        EXPECT_EQ(tevra_update_bb(&R.Com), 0);
        EXPECT_EQ(R.Com.E, 0.0);
        EXPECT_EQ(R.Com.lambda_scale, 1.0);
        if (projector == 0) {
            EXPECT_EQ(R.lambda, std::vector<double>(4, 0.0));
        } else {
            EXPECT_EQ(R.Com.lbt_lambda, 0.0);
        }
    }
    {
        Rec R(h.D, 2);
        R.Com.tevrastat->gpit = 3;
        R.Com.bbk = 0.5;
        R.Com.its_in_cycle = 4;
        R.x = {1.0, 1.0};
        R.d = {-1.0, -1.0};
        R.xnew = {0.0, 0.0};
        R.g = {2.0, 2.0};
        R.gnew = {0.0, 0.0}; /* sy = 4 > 0 */
        R.Com.alpha = 1.0;
        R.Com.f = 2.0;
        R.Com.fnew = -30.0; /* fails the convexity test */
        R.Com.gtd = -4.0;
        EXPECT_EQ(tevra_update_bb(&R.Com), 0);
        EXPECT_EQ(R.Com.E, 0.0);
        EXPECT_TRUE(std::isfinite(R.Com.bbk));
    }
}

/* ------------------------------------------------------------------ */
/* Reference value                                                    */
/* ------------------------------------------------------------------ */

/* On random sequences of values and steps, with memories of 0, 1, 2 and 8
 * values: the reference value never lies below the current value nor
 * above the largest value since the phase entry; f_max is the largest of
 * the last M values (the current value alone for M <= 1); the routine
 * returns fr at the start of a BB cycle and f otherwise.  (The memory is
 * exactly M entries long here, so an access beyond it shows under the
 * address sanitizer.) */
TEST(TevraReference, BetweenTheValueAndTheRunningMaximum)
{
    Handle h;
    for (int M : {0, 1, 2, 8}) {
        for (unsigned seed = 1; seed <= 6; seed++) {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<double> U(-1.0, 1.0);
            Rec R(h.D, 1);
            std::vector<double> mem(M > 1 ? M : 1);
            R.Com.fmem = mem.data();
            h.parm()->M = M;
            h.parm()->P = 3;
            R.Com.first = 1;
            double f = 10.0;
            std::vector<double> seen;
            for (int k = 0; k < 200; k++) {
                R.Com.f = f;
                seen.push_back(f);
                R.Com.its_in_cycle = (k % 3 == 0) ? 0 : 2;
                R.Com.alpha = (U(rng) > 0) ? 1.0 : 0.5;
                const double r = tevra_update_reference(&R.Com);
                R.Com.first = 0;
                const double fr = R.Com.fr;
                double runmax = -INF, winmax = -INF;
                for (double v : seen) runmax = std::max(runmax, v);
                const size_t w = (size_t)std::max(M, 1);
                for (size_t q = seen.size() > w ? seen.size() - w : 0; q < seen.size(); q++)
                    winmax = std::max(winmax, seen[q]);
                ASSERT_GE(fr, f) << "M " << M << " k " << k;
                ASSERT_LE(fr, runmax) << "M " << M << " k " << k;
                ASSERT_EQ(R.Com.f_max, winmax) << "M " << M << " k " << k;
                ASSERT_EQ(r, (k > 0 && R.Com.its_in_cycle == 0) ? fr : f) << "M " << M;
                f += (U(rng) < 0.6) ? -0.1 * std::fabs(U(rng)) : std::fabs(U(rng));
            }
        }
    }
    h.parm()->M = 8;
    h.parm()->P = 40;
}

/* ------------------------------------------------------------------ */
/* Error test                                                         */
/* ------------------------------------------------------------------ */

struct BoundErrorCase {
    const char *name;
    std::vector<double> x, g, lo, hi;
    double expect; /* the sign error E1 with e = 0 */
};

/* Gradient projection without active rows, by the bound rule of the test:
 * a gradient entry t pushing a variable towards its lower bound at
 * distance u counts as u when t > u and u exceeds the error so far, and
 * as t otherwise; the same mirrored at an upper bound; without bounds on
 * that side the entry counts in full. */
TEST(TevraCheckError, BoundRuleAtGradientProjection)
{
    const BoundErrorCase cases[] = {
        {"u counts when it exceeds E", {0.5, 1.0}, {2.0, 3.0}, {0, 0}, {10, 10}, 1.0},
        {"t counts when u <= E", {1.0, 0.5}, {3.0, 2.0}, {0, 0}, {10, 10}, 2.0},
        {"t below u", {5.0}, {0.25}, {0}, {10}, 0.25},
        {"upper side", {9.5, 5}, {-3.0, -0.1}, {0, 0}, {10, 10}, 0.5},
        {"no lower bounds", {0.5}, {2.0}, {-INF}, {10}, 2.0},
    };
    Handle h;
    for (const BoundErrorCase &c : cases) {
        Rec R(h.D, (KVRint)c.x.size());
        R.x = c.x;
        R.g = c.g;
        R.lo = c.lo;
        R.hi = c.hi;
        R.Com.Aexists = TRUE;
        R.Com.use_lombret = TRUE;
        R.Com.lbt_constraint = 0; /* the knapsack row inactive */
        R.Com.Bounds = TRUE;
        R.Com.loExists = std::isfinite(c.lo[0]);
        R.Com.hiExists = TRUE;
        R.Com.location = TEVRA_GRAD_PROJ;
        R.Com.e = 0.0;
        R.Com.Egp = INF;
        R.Com.grad_tol = 1e-12;
        tevra_check_error(&R.Com);
        EXPECT_DOUBLE_EQ(R.Com.E1, c.expect) << c.name;
    }
}

/* A fake kept state with two rows and three columns: column j has the
 * entries of rows 0 and 1 in A = [1 2 0; 0 1 1], all of them active. */
struct FakeState {
    HVcom I;
    HVprob Prob;
    HVwork W;
    std::vector<KVRint> Ap{0, 1, 3, 4}, Anz{1, 2, 1}, Ai{0, 0, 1, 1};
    std::vector<double> Ax{1, 2, 1, 1};
    std::vector<KVRint> RLinkUp{1, 2, 0}, ir{-1, 2}, ib{0, 1, -1};
    FakeState()
    {
        std::memset(&I, 0, sizeof I);
        std::memset(&Prob, 0, sizeof Prob);
        std::memset(&W, 0, sizeof W);
        I.Prob = &Prob;
        I.Work = &W;
        Prob.nrow = 2;
        Prob.ncol = 3;
        Prob.ni = 2;
        Prob.Ap = Ap.data();
        Prob.Anz = Anz.data();
        Prob.Ai = Ai.data();
        Prob.Ax = Ax.data();
        W.RLinkUp = RLinkUp.data(); /* rows 0 and 1 active, head at 2 */
        W.ir = ir.data();           /* row 0 at its lower, row 1 at its upper side */
        W.ib = ib.data();           /* column 1 at its upper, 2 at its lower bound */
    }
};

/* Gradient projection with active rows in the projection solver: a row at
 * its lower side needs lambda >= 0, at its upper side lambda <= 0; a
 * column at its lower bound needs g - A'lambda >= 0 (over its active
 * entries), at its upper bound <= 0.  Right signs add nothing however
 * large; the largest wrong sign is the error. */
TEST(TevraCheckError, SignsOfRowsAndColumnsAtGradientProjection)
{
    struct {
        const char *name;
        double l0, l1; /* multipliers of rows 0 and 1 */
        double t1, t2; /* reduced gradients of columns 1 and 2 */
        double expect;
    } cases[] = {
        {"right signs", 3.0, -4.0, -100.0, 50.0, 0.0},
        {"row 0 wrong", -0.3, -4.0, -1, 1, 0.3},
        {"row 1 wrong", 3.0, 0.2, -1, 1, 0.2},
        {"column 1 wrong", 0.0, 0.0, 0.7, 1, 0.7},
        {"column 2 wrong", 0.0, 0.0, -1, -0.9, 0.9},
    };
    Handle h;
    for (auto &c : cases) {
        FakeState S;
        Rec R(h.D, 3);
        R.g = {0.0, 2 * c.l0 + c.l1 + c.t1, c.l1 + c.t2};
        R.lambda = {c.l0, c.l1, 0, 0};
        R.Com.hvcom = &S.I;
        R.Com.Aexists = TRUE;
        R.Com.use_holvik = TRUE;
        R.Com.nrow = 2;
        R.Com.Bounds = TRUE;
        R.Com.location = TEVRA_GRAD_PROJ;
        R.Com.Egp = INF;
        R.Com.grad_tol = 1e-12;
        tevra_check_error(&R.Com);
        EXPECT_DOUBLE_EQ(R.Com.E1, c.expect) << c.name;
    }
}

/* The active-set phases: each removed variable's reduced gradient (its
 * user gradient less its column of the uncompressed matrix times lambda /
 * lambda_scale) and each row made an equality count by the side they were
 * fixed at; gmax takes the removed variables' gradients in when tracked. */
TEST(TevraCheckError, RemovedVariablesAndRowsInTheActiveSetPhases)
{
    Handle h;
    FakeState S;
    Rec R(h.D, 3);
    std::vector<KVRint> bound_cols = {~1, 2}, bound_rows = {~0, 2}, invperm = {0, 1, 2};
    R.userg = {0.0, 0.5, 3.0};
    R.lambda = {0.4, -0.2, 0, 0};
    R.Com.hvcom = &S.I;
    R.Com.Copy.Ap = S.Ap.data();
    R.Com.Copy.Ai = S.Ai.data();
    R.Com.Copy.Ax = S.Ax.data();
    R.Com.invperm = invperm.data();
    R.Com.bound_cols = bound_cols.data();
    R.Com.bound_rows = bound_rows.data();
    R.Com.nc = 2;
    R.Com.nr = 2;
    R.Com.lambda_scale = 0.5;
    R.Com.Aexists = TRUE;
    R.Com.use_holvik = TRUE;
    R.Com.nrow = 2;
    R.Com.Bounds = TRUE;
    R.Com.location = TEVRA_ACTIVE_GP;
    R.Com.Egp = INF;
    R.Com.grad_tol = 1e-12;
    h.parm()->PrintLevel = 0;
    h.parm()->scale_error_by_gmax = TRUE;
    R.Com.gmax = 1.0;
    tevra_check_error(&R.Com);
    /* column 1 at its lower bound: t = 0.5 - (2 * 0.4 + 1 * -0.2) / 0.5 =
     * -0.7, wrong by 0.7; column 2 at its upper bound: t = 3 - (-0.2) / 0.5
     * = 3.4, wrong by 3.4; row 0 at its lower side with 0.4 and row 1 at
     * its upper side with -0.2: right. */
    EXPECT_DOUBLE_EQ(R.Com.E1, 3.4);
    EXPECT_DOUBLE_EQ(R.Com.gmax, 3.0);
    h.parm()->scale_error_by_gmax = FALSE;
}

/* The combination and the switch: E1 = max(e, sign error), E = min(E1,
 * Egp), divided by gmax when asked (0 for gmax = 0, which converges);
 * gradient projection switches when e reaches testtol, an active-set
 * phase goes back only when e is below it; a NaN in e, the sign error,
 * Egp or gmax never converges. */
TEST(TevraCheckError, CombinationSwitchAndNaN)
{
    struct {
        const char *name;
        int location;
        double e, g, Egp, gmax;
        int scale;
        int expect;
        double E;       /* when converged */
        double testtol; /* when not (0: not checked) */
    } cases[] = {
        {"Egp decides", TEVRA_GRAD_PROJ, 5.0, 0.0, 1e-7, 0, 0, 0, 1e-7, 0},
        {"KKT decides", TEVRA_GRAD_PROJ, 1e-8, 0.0, 1.0, 0, 0, 0, 1e-8, 0},
        {"scaled by gmax", TEVRA_GRAD_PROJ, 0.5, 0.0, 1e-4, 1e3, 1, 0, 1e-7, 0},
        {"gmax 0", TEVRA_GRAD_PROJ, 0.5, 0.0, 1.0, 0.0, 1, 0, 0.0, 0},
        {"switch at testtol", TEVRA_GRAD_PROJ, 0.01, 1.0, 1.0, 0, 0, TEVRA_ACTIVE_GP, 0, 0.01},
        {"below testtol", TEVRA_GRAD_PROJ, 0.0099, 1.0, 1.0, 0, 0, -1, 0, 0.01},
        {"stay at testtol", TEVRA_ACTIVE_GP, 0.01, 1.0, 1.0, 0, 0, -1, 0, 0.01},
        {"back below testtol", TEVRA_CG, 0.0099, 1.0, 1.0, 0, 0, TEVRA_GRAD_PROJ, 0, 0.01},
        {"testtol floor", TEVRA_CG, 1e-5, 0.0, 1e-5, 0, 0, -1, 0, 1e-6},
        {"NaN e", TEVRA_GRAD_PROJ, NaN, 0.0, 1e-9, 0, 0, -1, 0, 1e-6},
        {"NaN gradient", TEVRA_GRAD_PROJ, 0.0, NaN, 1e-9, 0, 0, -1, 0, 1e-6},
        {"NaN Egp", TEVRA_GRAD_PROJ, 1e-9, 0.0, NaN, 0, 0, -1, 0, 1e-6},
        {"NaN gmax", TEVRA_GRAD_PROJ, 1e-9, 0.0, 1e-9, NaN, 1, -1, 0, 1e-6},
        {"NaN in a phase", TEVRA_CG, NaN, 0.0, 1e-9, 0, 0, -1, 0, 1e-6},
        {"NaN user gradient", TEVRA_ACTIVE_GP, 1e-9, NaN, 1e-9, 0, 0, TEVRA_GRAD_PROJ, 0, 1e-6},
    };
    Handle h;
    for (auto &c : cases) {
        Rec R(h.D, 1);
        std::vector<KVRint> bound_cols = {0}; /* the active-set phases: user column
                                                 0 removed at its upper bound */
        R.x = {5.0};
        R.g = {c.g}; /* gradient projection: x = 5 in [0, 10], the bound rule */
        R.lo = {0.0};
        R.hi = {10.0};
        R.userg = {c.g};
        R.Com.bound_cols = bound_cols.data();
        R.Com.nc = (c.location == TEVRA_GRAD_PROJ) ? 0 : 1;
        R.Com.Bounds = TRUE;
        R.Com.loExists = R.Com.hiExists = TRUE;
        R.Com.location = c.location;
        R.Com.e = c.e;
        R.Com.Egp = c.Egp;
        R.Com.gmax = c.gmax;
        R.Com.E = -1.0;
        R.Com.Aexists = TRUE;
        R.Com.use_lombret = TRUE; /* an inactive knapsack row */
        h.parm()->scale_error_by_gmax = c.scale;
        R.Com.testtol = -1.0;
        const int r = tevra_check_error(&R.Com);
        EXPECT_EQ(r, c.expect) << c.name;
        if (c.expect == 0) {
            EXPECT_DOUBLE_EQ(R.Com.E, c.E) << c.name;
        } else {
            EXPECT_EQ(R.Com.E, -1.0) << c.name << ": E is written only on success";
            if (c.testtol > 0) {
                EXPECT_DOUBLE_EQ(R.Com.testtol, c.testtol) << c.name;
            }
        }
    }
    h.parm()->scale_error_by_gmax = FALSE;
    {
        Rec R(h.D, 1); /* neither rows nor bounds: the local error alone */
        R.Com.location = TEVRA_CG;
        R.Com.e = 1e-7;
        R.Com.Egp = INF;
        EXPECT_EQ(tevra_check_error(&R.Com), 0);
        EXPECT_EQ(R.Com.E, 1e-7);
    }
}

} // namespace
