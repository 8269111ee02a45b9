/* The linear-programming path end to end: small LPs against vertex
 * enumeration with the optimality residuals and duality gap of the returned
 * (x, lambda) in the caller's units; invariance under scaling and
 * permutation; programs without solution; the presolve's linear-program
 * steps seen from outside; larger programs with a planted optimum. */
#include <functional>
#include <string>

#include "holvik_internal.h"
#include "tevra_internal.h"
#include "tevra_lp_util.h"

using namespace lptest;

namespace {

/* The run solved P: status 0, objective at the reference, every residual
 * of (x, lambda) small. */
void expect_solved(LPRun &R, double fref, const std::string &what,
                   double tol = 1e-7)
{
    ASSERT_EQ(R.status, 0) << what << "\n" << R.out;
    EXPECT_NEAR(R.f(), fref, tol * (1.0 + std::fabs(fref))) << what;
    const KKT K = kkt(R.P, R.x, R.lam);
    EXPECT_LT(K.primal, tol) << what;
    EXPECT_LT(K.dual, tol) << what;
    EXPECT_LT(K.compl_, tol) << what;
    EXPECT_LT(K.gap, tol) << what;
    EXPECT_NEAR(R.h.stat()->f, fref, tol * (1.0 + std::fabs(fref))) << what;
}

/* The row permutation of holvik's ordering of A (m x n in compressed
 * columns) is not the identity, nor the column permutation. */
bool cholmod_reorders(KVRint m, KVRint n, const std::vector<KVRint> &Ap,
                      const std::vector<KVRint> &Ai, const std::vector<double> &Ax)
{
    HVdata *hv = holvik_setup();
    std::vector<double> y(n, 1.0), x(n + 1), lam(m), b(m, 0.0);
    hv->ncol = n;
    hv->nrow = m;
    hv->Ap = const_cast<KVRint *>(Ap.data());
    hv->Ai = const_cast<KVRint *>(Ai.data());
    hv->Ax = const_cast<double *>(Ax.data());
    hv->bl = hv->bu = b.data();
    hv->y = y.data();
    hv->x = x.data();
    hv->lambda = lam.data();
    hv->Parm->PrintStatus = FALSE;
    hv->Parm->return_data = TRUE;
    hv->Parm->check_if_y_feas = 0;
    holvik(hv);
    bool moved = false;
    const HVprob *Prob = hv->priordata->Prob;
    for (KVRint j = 0; j < n; j++) moved = moved || Prob->colperm[j] != j;
    bool rmoved = false;
    for (KVRint i = 0; i < m; i++) rmoved = rmoved || Prob->rowperm[i] != i;
    holvik_terminate(&hv);
    return moved && rmoved;
}

/* ------------------------------------------------------------------ */
/* Small programs against vertex enumeration                          */
/* ------------------------------------------------------------------ */

struct Case {
    const char *name;
    std::function<void(LP &)> make;
    KVRint groups; /* singleton groups handed to holvik; -1: not checked */
};

/* Each named program is solved to the least cost over its vertices, with
 * primal, dual, complementarity and gap residuals of (x, lambda) small in
 * the caller's units. */
TEST(TevraLP, NamedProgramsAgainstEnumeration)
{
    const Case cases[] = {
        {"equalities",
         [](LP &P) {
             P.init(2, 4);
             const double A[2][4] = {{1, 1, 1, 1}, {1, -1, 2, 0.5}};
             for (int i = 0; i < 2; i++)
                 for (int j = 0; j < 4; j++) P.a(i, j) = A[i][j];
             P.bl = P.bu = {2, 1};
             P.lo = {0, 0, 0, 0};
             P.hi = {2, 2, 2, 2};
             P.c = {1, 2, -1, 0.5};
         },
         -1},
        {"strict inequalities",
         [](LP &P) {
             P.init(3, 3);
             const double A[3][3] = {{1, 2, 1}, {3, -1, 1}, {1, 1, -2}};
             for (int i = 0; i < 3; i++)
                 for (int j = 0; j < 3; j++) P.a(i, j) = A[i][j];
             P.bl = {-INF, 1, -1};
             P.bu = {4, 6, INF};
             P.lo = {0, 0, 0};
             P.c = {-1, -2, 1};
         },
         -1},
        {"one-entry columns",
         [](LP &P) {
             /* columns 2 and 3 enter one row each */
             P.init(2, 4);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(0, 2) = 2;
             P.a(1, 0) = 1; P.a(1, 1) = -1; P.a(1, 3) = -0.5;
             P.bl = P.bu = {3, 0.5};
             P.lo = {0, 0, 0, -1};
             P.hi = {4, 4, 1, 3};
             P.c = {1, 1, 0.5, 2};
         },
         2},
        {"equal-ratio group",
         [](LP &P) {
             /* singletons 2 and 3 of row 0 cost 1 per unit of the row */
             P.init(2, 4);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(0, 2) = 2; P.a(0, 3) = 0.5;
             P.a(1, 0) = 1; P.a(1, 1) = -2;
             P.bl = P.bu = {3.5, 0};
             P.lo = {0, 0, 0, 0};
             P.hi = {0.5, 0.5, 1, 2};
             P.c = {3, 3, 2, 0.5};
         },
         1},
        {"singleton and slack of ratio 0",
         [](LP &P) {
             /* row 0 is a strict inequality; column 2 enters it alone at
              * cost 0: with the slack one group of two records */
             P.init(2, 3);
             P.a(0, 0) = 1; P.a(0, 1) = 2; P.a(0, 2) = 1;
             P.a(1, 0) = 1; P.a(1, 1) = 1;
             P.bl = {1, 1};
             P.bu = {3, 1};
             P.lo = {0, 0, -1};
             P.hi = {2, 2, 1};
             P.c = {1, -1, 0};
         },
         1},
        {"slack-only row",
         [](LP &P) {
             /* row 2's only entry is on fixed column 3: a constant row
              * 1 <= 2 x3 <= 5 with its slack alone */
             P.init(3, 4);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(0, 2) = 1;
             P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.a(2, 3) = 2;
             P.bl = {1, -1, 1};
             P.bu = {1, 1, 5};
             P.lo = {0, 0, 0, 1.5};
             P.hi = {1, 1, 1, 1.5};
             P.c = {-1, 1, 2, 3};
         },
         -1},
        {"degenerate vertex",
         [](LP &P) {
             /* four constraints meet at the optimum (1, 1) */
             P.init(3, 2);
             const double A[3][2] = {{1, 1}, {1, -1}, {2, 1}};
             for (int i = 0; i < 3; i++)
                 for (int j = 0; j < 2; j++) P.a(i, j) = A[i][j];
             P.bl = {-INF, -INF, -INF};
             P.bu = {2, 0, 3};
             P.lo = {0, 0};
             P.hi = {1, INF};
             P.c = {-1, -1};
         },
         -1},
        {"free variables",
         [](LP &P) {
             /* x0, x1 free; the rows bound them */
             P.init(3, 3);
             const double A[3][3] = {{1, 1, 0}, {1, -1, 1}, {-1, 2, 1}};
             for (int i = 0; i < 3; i++)
                 for (int j = 0; j < 3; j++) P.a(i, j) = A[i][j];
             P.bl = {-1, -2, -INF};
             P.bu = {3, 2, 4};
             P.lo = {-INF, -INF, 0};
             P.hi = {INF, INF, 5};
             P.c = {1, -2, -1};
         },
         -1},
    };
    for (const Case &C : cases) {
        LP P;
        C.make(P);
        P.pack();
        double fref;
        ASSERT_EQ(classify(P, &fref), 0) << C.name;
        LPRun R(P);
        R.h.parm()->LPgrad_tol = 1e-10;
        R.solve();
        expect_solved(R, fref, C.name);
        if (C.groups >= 0) {
            EXPECT_EQ(R.h.D->hvdata->nsing, C.groups) << C.name;
        }
    }
}

/* Random programs of up to four rows and five columns with every kind of
 * row and column (one-entry and empty columns, fixed and free ones): the
 * bounded ones solved to the enumeration's minimum with small residuals,
 * with the factorization and with iterative projections, and with a
 * starting guess of the multipliers. */
TEST(TevraLP, RandomProgramsAgainstEnumeration)
{
    struct Mode {
        const char *name;
        int cholmod, use_lambda;
    } modes[] = {{"factor", TRUE, FALSE}, {"iterative", FALSE, FALSE},
                 {"start multipliers", TRUE, TRUE}};
    for (const Mode &M : modes) {
        int solved = 0;
        for (unsigned seed = 1; seed <= 160; seed++) {
            const LP P = random_lp(seed);
            if (P.Ai.empty()) continue;
            double fref;
            if (classify(P, &fref) != 0) continue;
            LPRun R(P);
            R.h.parm()->LPgrad_tol = 1e-10;
            R.h.D->Parms->holvik->cholmod = M.cholmod;
            if (M.use_lambda) {
                R.h.parm()->use_lambda = TRUE;
                for (KVRint i = 0; i < P.m; i++) R.lam[i] = 0.5 - 0.3 * i;
            }
            R.solve();
            expect_solved(R, fref, std::string(M.name) + " seed " + std::to_string(seed));
            solved++;
        }
        EXPECT_GT(solved, 80) << M.name;
    }
}

/* ------------------------------------------------------------------ */
/* Invariance                                                         */
/* ------------------------------------------------------------------ */

/* Rows and columns scaled by powers of two, and by other factors (negative
 * ones exchange a row's sides), rows and columns permuted: the optimum
 * that enumeration finds for the first program, found with small primal,
 * dual, complementarity and gap residuals in the transformed program's
 * units. */
TEST(TevraLP, InvariantUnderScalingAndPermutation)
{
    int checked = 0;
    for (unsigned seed = 1; seed <= 60; seed++) {
        const LP P = random_lp(seed, 0.7);
        if (P.Ai.empty()) continue;
        double fref;
        if (classify(P, &fref) != 0) continue;
        const KVRint m = P.m, n = P.n;
        std::vector<KVRint> idr(m), idc(n), rp(m), cp(n);
        for (KVRint i = 0; i < m; i++) idr[i] = rp[i] = i;
        for (KVRint j = 0; j < n; j++) idc[j] = cp[j] = j;
        std::mt19937 rng(seed);
        std::shuffle(rp.begin(), rp.end(), rng);
        std::shuffle(cp.begin(), cp.end(), rng);
        std::vector<double> rs(m), cs(n);
        for (int form = 0; form < 3; form++) {
            for (KVRint i = 0; i < m; i++)
                rs[i] = (form == 0) ? std::ldexp(1.0, (int)(rng() % 13) - 6)
                                    : (i % 2 ? -3.0 : 0.1) * (1 + i);
            for (KVRint j = 0; j < n; j++)
                cs[j] = (form == 0) ? std::ldexp(1.0, (int)(rng() % 13) - 6)
                                    : (j % 2 ? 7.0 : 0.3) / (1 + j);
            const LP T = (form == 2) ? P.transformed(rs, cs, rp, cp)
                                     : P.transformed(rs, cs, idr, idc);
            LPRun R(T);
            R.h.parm()->LPgrad_tol = 1e-11;
            R.solve();
            expect_solved(R, fref, "form " + std::to_string(form) + " seed " +
                                       std::to_string(seed));
        }
        checked++;
    }
    EXPECT_GT(checked, 25);
}

/* ------------------------------------------------------------------ */
/* Programs without solution                                          */
/* ------------------------------------------------------------------ */

struct Bad {
    const char *name;
    std::function<void(LP &)> make;
    int status;
    std::function<void(LPRun &)> adjust;
};

/* Infeasible, unbounded and NaN programs never end with 0, end after a few
 * projections (the default pass limit is 2^31 - 1), leave the caller's x as
 * it was, and show their verdict: an infeasible one's multipliers (in the
 * caller's units) prove it empty; an unbounded one's cost falls without
 * bound in enumeration over growing boxes. */
TEST(TevraLP, ProgramsWithoutSolution)
{
    const Bad cases[] = {
        {"infeasible in its box",
         [](LP &P) {
             P.init(2, 3);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(0, 2) = 1;
             P.a(1, 0) = 1; P.a(1, 1) = 2; P.a(1, 2) = 1;
             P.bl = P.bu = {1, 5};
             P.lo = {0, 0, 0};
             P.hi = {1, 1, 1};
             P.c = {1, 1, 1};
         },
         TEVRA_INFEASIBLE, nullptr},
        {"crossing rows",
         [](LP &P) {
             P.init(2, 3);
             for (int j = 0; j < 3; j++) P.a(0, j) = P.a(1, j) = 1;
             P.bu[0] = 1;
             P.bl[1] = 2;
             P.lo = {0, 0, 0};
             P.c = {1, -1, 2};
         },
         TEVRA_INFEASIBLE, nullptr},
        {"infeasible with singleton rows",
         [](LP &P) {
             /* row 2 holds only column 1, which cannot reach it */
             P.init(3, 3);
             P.a(0, 0) = 2; P.a(0, 2) = 1.5; P.a(1, 0) = -0.25; P.a(2, 1) = -1.25;
             P.bl = {-2, 2, 2.5};
             P.bu = {INF, 3, INF};
             P.lo = {-INF, -1.5, -1.5};
             P.hi = {INF, 0.5, 50};
             P.c = {0, 1.5, -1.5};
         },
         TEVRA_INFEASIBLE, nullptr},
        {"infeasible with an unbounded empty column",
         [](LP &P) {
             /* column 2 would go to -infinity, but the rows cannot be met */
             P.init(2, 3);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = 1;
             P.bl = P.bu = {1, 2};
             P.lo = {0, 0, -INF};
             P.c = {1, 1, 1};
         },
         TEVRA_INFEASIBLE, nullptr},
        {"unbounded along a ray",
         [](LP &P) {
             P.init(2, 3);
             P.a(0, 0) = 1; P.a(0, 1) = -1; P.a(0, 2) = 0.5;
             P.a(1, 0) = 1; P.a(1, 1) = 1; P.a(1, 2) = -1;
             P.bl = P.bu = {0, 0};
             P.lo = {0, 0, 0};
             P.c = {-1, 0, 0};
         },
         HOLVIK_DUAL_UNBOUNDED, nullptr},
        {"unbounded with free columns",
         [](LP &P) {
             P.init(2, 2);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.bl[0] = 1;
             P.bu[1] = 3;
             P.c = {1, 0};
         },
         HOLVIK_DUAL_UNBOUNDED, nullptr},
        {"unbounded empty column",
         [](LP &P) {
             /* column 2 has no entry, cost 1 and no lower bound */
             P.init(2, 3);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.bl = {1, -1};
             P.bu = {3, 1};
             P.lo = {0, 0, -INF};
             P.hi = {5, 5, 5};
             P.c = {1, 1, 1};
         },
         HOLVIK_DUAL_UNBOUNDED, nullptr},
        {"NaN cost",
         [](LP &P) {
             P.init(2, 2);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.bl = {1, -1};
             P.bu = {4, 3};
             P.lo = {0, 0};
             P.c = {std::nan(""), 1};
         },
         TEVRA_START_NOT_FINITE, nullptr},
        {"infinite cost",
         [](LP &P) {
             P.init(2, 2);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.bl = {1, -1};
             P.bu = {4, 3};
             P.lo = {0, 0};
             P.c = {INF, 1};
         },
         TEVRA_START_NOT_FINITE, nullptr},
        {"NaN cost of a one-entry column",
         [](LP &P) {
             P.init(2, 3);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.a(1, 2) = 1;
             P.bl = {1, -1};
             P.bu = {4, 3};
             P.lo = {0, 0, 0};
             P.hi = {INF, INF, 2};
             P.c = {1, 1, std::nan("")};
         },
         TEVRA_START_NOT_FINITE, nullptr},
        {"NaN lower bound without upper bounds",
         [](LP &P) {
             P.init(2, 2);
             P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
             P.bl = {1, -1};
             P.bu = {4, 3};
             P.lo = {std::nan(""), 0};
             P.c = {1, 1};
         },
         TEVRA_INVALID_BOUNDS, [](LPRun &R) { R.h.D->hi = nullptr; }},
    };
    for (const Bad &C : cases) {
        LP P;
        C.make(P);
        P.pack();
        LPRun R(P);
        for (KVRint j = 0; j < P.n; j++) R.x[j] = 0.125 * (j + 1);
        const std::vector<double> x0 = R.x;
        if (C.adjust) C.adjust(R);
        R.solve();
        EXPECT_EQ(R.status, C.status) << C.name << "\n" << R.out;
        EXPECT_LE(R.h.stat()->nproject, 20) << C.name;
        EXPECT_EQ(R.x, x0) << C.name << ": x written on a failure";
        double fref;
        if (C.status == TEVRA_INFEASIBLE) {
            EXPECT_EQ(classify(P, &fref), 1) << C.name;
            if (R.h.stat()->nproject > 0) {
                EXPECT_TRUE(farkas(P, R.lam)) << C.name << ": no certificate";
            }
        }
        if (C.status == HOLVIK_DUAL_UNBOUNDED) {
            EXPECT_EQ(classify(P, &fref), 2) << C.name;
        }
    }
}

/* Random infeasible and unbounded programs: never 0, a few projections,
 * an infeasible one's multipliers a certificate.  (An infeasible program
 * with a row whose singletons exchange without bound may end with the
 * projection solver's 112, "minus infinity if feasible".) */
TEST(TevraLP, RandomProgramsWithoutSolution)
{
    int infeasible = 0, unbounded = 0;
    for (unsigned seed = 1; seed <= 300; seed++) {
        const LP P = random_lp(seed, 0.6, (seed % 2) ? 3.0 : 0.0, seed % 2 == 0);
        if (P.Ai.empty()) continue;
        double fref;
        const int kind = classify(P, &fref);
        if (kind == 0) continue;
        LPRun R(P);
        R.solve();
        const std::string what = "seed " + std::to_string(seed);
        EXPECT_LE(R.h.stat()->nproject, 20) << what;
        if (kind == 1) {
            infeasible++;
            EXPECT_TRUE(R.status == TEVRA_INFEASIBLE || R.status == HOLVIK_DUAL_UNBOUNDED)
                << what << " status " << R.status;
            if (R.status == TEVRA_INFEASIBLE && R.h.stat()->nproject > 0) {
                EXPECT_TRUE(farkas(P, R.lam)) << what;
            }
        } else {
            unbounded++;
            EXPECT_EQ(R.status, HOLVIK_DUAL_UNBOUNDED) << what;
        }
    }
    EXPECT_GT(infeasible, 40);
    EXPECT_GT(unbounded, 40);
}

/* ------------------------------------------------------------------ */
/* The presolve's linear-program steps and the path's settings        */
/* ------------------------------------------------------------------ */

/* Two kept columns and rows around them; column 2 has no entry. */
LP with_empty_column(double c2, double lo2, double hi2)
{
    LP P;
    P.init(2, 3);
    P.a(0, 0) = 1; P.a(0, 1) = 1; P.a(1, 0) = 1; P.a(1, 1) = -1;
    P.bl = {1, -1};
    P.bu = {3, 1};
    P.lo = {0, 0, lo2};
    P.hi = {4, 4, hi2};
    P.c = {1, 2, c2};
    P.pack();
    return P;
}

/* A column without entries takes the bound its cost points to, or without
 * cost the point of its range nearest 0. */
TEST(TevraLP, EmptyColumnValues)
{
    const struct {
        double c, lo, hi, x;
    } cases[] = {
        {0, 2, 5, 2},   {0, -5, -2, -2}, {0, -1, 1, 0},     {1, 2, 5, 2},
        {-1, 2, 5, 5},  {0, -INF, INF, 0}, {0, 3, INF, 3},  {-2, -INF, -3, -3},
    };
    for (const auto &C : cases) {
        LP P = with_empty_column(C.c, C.lo, C.hi);
        double fref;
        ASSERT_EQ(classify(P, &fref), 0);
        LPRun R(P);
        R.solve();
        expect_solved(R, fref, "empty column");
        EXPECT_EQ(R.x[2], C.x) << "cost " << C.c << " bounds " << C.lo << " " << C.hi;
    }
}

/* Singleton columns of one row with equal cost ratios form one group; the
 * group's share of the row is filled in list order (the columns' order):
 * the first at the bound the row pulls it to, the next taking the rest,
 * the last at the point of its range nearest 0.  A group of a slack and a
 * column of ratio 0 moves the residual through the slack, which writes no
 * caller column. */
TEST(TevraLP, SingletonGroupsFillInListOrder)
{
    /* row 0: x0 + x1 + s2 + s3 + s4 = 3.5 with x0 = x1 (row 1) in [0, 1] and
     * cheaper than the s, which cost 1 each on [0, 1]: the s share 1.5 */
    LP P;
    P.init(2, 5);
    for (int j = 0; j < 5; j++) P.a(0, j) = 1;
    P.a(1, 0) = 1;
    P.a(1, 1) = -1;
    P.bl = P.bu = {3.5, 0};
    P.lo = {0, 0, 0, 0, 0};
    P.hi = {1, 1, 1, 1, 1};
    P.c = {0.5, 0.5, 1, 1, 1};
    P.pack();
    double fref;
    ASSERT_EQ(classify(P, &fref), 0);
    LPRun R(P);
    R.solve();
    expect_solved(R, fref, "group of three");
    EXPECT_EQ(R.h.D->hvdata->nsing, 1);
    EXPECT_EQ(R.x[2], 1.0);
    EXPECT_NEAR(R.x[3], 0.5, 1e-9);
    EXPECT_EQ(R.x[4], 0.0);

    /* row 0 a strict inequality 1 <= x0 + x1 + x2 <= 2 with x2 free of
     * cost in [-1, 1]: slack and x2 one group, x2 first */
    LP Q;
    Q.init(2, 3);
    Q.a(0, 0) = 1; Q.a(0, 1) = 1; Q.a(0, 2) = 1; Q.a(1, 0) = 1; Q.a(1, 1) = -1;
    Q.bl = {1, 0.5};
    Q.bu = {2, 0.5};
    Q.lo = {0, 0, -1};
    Q.hi = {3, 3, 1};
    Q.c = {1, 1, 0};
    Q.pack();
    ASSERT_EQ(classify(Q, &fref), 0);
    LPRun S(Q);
    S.solve();
    expect_solved(S, fref, "slack and column");
    EXPECT_EQ(S.h.D->hvdata->nsing, 1);
}

/* A program whose columns each enter one row keeps no column: each row's
 * singletons, grouped by their cost per unit of the row, are filled from
 * the cheapest.  Row 0 has eight such columns with eight different ratios
 * (listed out of order); its side puts the partly filled column at each
 * place of the ratio order in turn, the cost and the multiplier against
 * the greedy fill of the fractional knapsack computed here.  Row 1 is a
 * two-column equality that needs both columns at their upper bounds. */
TEST(TevraLP, ManySingletonGroupsWithoutKeptColumns)
{
    const int k = 8;
    const double ratio[k] = {0.7, 0.2, 0.9, 0.4, 0.1, 0.8, 0.3, 0.6};
    std::vector<int> order(k);
    for (int j = 0; j < k; j++) order[j] = j;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return ratio[a] < ratio[b]; });
    for (int partial = 0; partial < k; partial++) {
        LP P;
        P.init(2, k + 2);
        std::vector<double> a(k);
        for (int j = 0; j < k; j++) {
            a[j] = 1.0 + 0.25 * j;
            P.a(0, j) = a[j];
            P.lo[j] = 0.0;
            P.hi[j] = 1.0;
            P.c[j] = ratio[j] * a[j];
        }
        P.a(1, k) = 1.0;
        P.a(1, k + 1) = 2.0;
        P.lo[k] = P.lo[k + 1] = 0.0;
        P.hi[k] = P.hi[k + 1] = 1.0;
        P.c[k] = 1.0;
        P.c[k + 1] = -1.0;
        P.bl[1] = P.bu[1] = 3.0;
        /* the columns cheaper than order[partial] full, that one 0.4 full */
        double b = 0.0, fref = P.c[k] + P.c[k + 1];
        for (int r = 0; r < partial; r++) {
            b += a[order[r]];
            fref += P.c[order[r]];
        }
        b += 0.4 * a[order[partial]];
        fref += 0.4 * P.c[order[partial]];
        P.bl[0] = P.bu[0] = b;
        P.pack();
        LPRun R(P);
        R.solve();
        const std::string what = "partial column " + std::to_string(order[partial]);
        expect_solved(R, fref, what);
        EXPECT_EQ(R.h.stat()->nproject, 0) << what;
        EXPECT_NEAR(R.lam[0], ratio[order[partial]], 1e-9) << what;
        for (int r = 0; r < k; r++) {
            const double want = (r < partial) ? 1.0 : (r == partial) ? 0.4 : 0.0;
            EXPECT_NEAR(R.x[order[r]], want, 1e-9) << what << ", column " << order[r];
        }
    }
}

/* The pass limit: a program whose first projection meets the tolerance
 * ends with 0 after one pass also when gpmaxit is 1; one that needs more
 * ends with 6 and the point of its last pass (inside its bounds, f its
 * cost). */
TEST(TevraLP, PassLimit)
{
    /* without costs every feasible point is a solution: one projection */
    LP P = random_lp(3);
    for (double &c : P.c) c = 0.0;
    double fref;
    ASSERT_EQ(classify(P, &fref), 0);
    LPRun R(P);
    R.h.parm()->gpmaxit = 1;
    R.solve();
    expect_solved(R, 0.0, "zero cost");
    EXPECT_EQ(R.h.stat()->gpit, 1);

    const Planted B = planted_lp(200, 300, 5);
    for (int limit : {1, 2}) {
        Handle h;
        TEVRAdata *D = h.D;
        std::vector<double> x, lam;
        fill_planted(D, B, x, lam);
        h.parm()->gpmaxit = limit;
        h.parm()->epsilon = 64.0; /* small steps: several passes needed */
        EXPECT_EQ(tevra(D), TEVRA_GP_MAXIT) << limit;
        EXPECT_EQ(h.stat()->gpit, limit);
        double f = 0.0;
        for (KVRint j = 0; j < B.n; j++) {
            EXPECT_TRUE(x[j] >= B.lo[j] && x[j] <= B.hi[j]);
            f += B.c[j] * x[j];
        }
        EXPECT_NEAR(h.stat()->f, f, 1e-12 * (1.0 + std::fabs(f)));
        EXPECT_GT(h.stat()->err, h.parm()->LPgrad_tol);
    }
}

/* epsilon and EpsilonDecay 0 choose epsilon by the projector and the row
 * count: with the factorization 1/64 up to 99 rows, 1/8 from 100, 1 from
 * 2500; with iterative projections 1/256 up to 499, 1/64 from 500, 1 from
 * 2500 (the first pass prints the step 1/epsilon). */
TEST(TevraLP, DefaultEpsilonBySize)
{
    const struct {
        KVRint m;
        int cholmod;
        const char *step;
    } cases[] = {
        {99, TRUE, "step: 6.400000e+01"},    {100, TRUE, "step: 8.000000e+00"},
        {499, FALSE, "step: 2.560000e+02"},  {500, FALSE, "step: 6.400000e+01"},
        {2500, TRUE, "step: 1.000000e+00"},  {2500, FALSE, "step: 1.000000e+00"},
    };
    for (const auto &C : cases) {
        const Planted B = planted_lp(C.m, C.m + C.m / 2, 11, 10);
        Handle h;
        TEVRAdata *D = h.D;
        std::vector<double> x, lam;
        fill_planted(D, B, x, lam);
        h.parm()->PrintLevel = 1;
        h.parm()->gpmaxit = 1;
        D->Parms->holvik->cholmod = C.cholmod;
        const std::string out = captured([&] { tevra(D); });
        EXPECT_TRUE(contains(out, std::string("iter: 1 ") + C.step))
            << C.m << " rows, cholmod " << C.cholmod << "\n" << out.substr(0, 2000);
    }
}

/* The paths that once failed: an LP without bounds, fixed or one-entry
 * columns and without CHOLMOD (no user-column copies would exist for
 * it), and starting multipliers with singletons (which the projection
 * solver builds only from zero multipliers) or without them. */
TEST(TevraLP, StartsAndLayoutsOfEveryKind)
{
    LP P;
    P.init(3, 3);
    const double A[3][3] = {{1, 1, 0.5}, {1, -1, 1}, {-1, 2, 1}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) P.a(i, j) = A[i][j];
    P.bl = {-1, -2, -3};
    P.bu = {3, 2, 4};
    P.c = {1, -2, -1};
    P.pack();
    double fref;
    ASSERT_EQ(classify(P, &fref), 0);
    for (int cholmod : {TRUE, FALSE}) {
        LPRun R(P);
        R.h.D->lo = R.h.D->hi = nullptr;
        R.h.D->Parms->holvik->cholmod = cholmod;
        R.h.parm()->LPgrad_tol = 1e-10;
        R.solve();
        expect_solved(R, fref, cholmod ? "no bounds" : "no bounds, iterative");
    }
    /* a starting guess of the multipliers, with and without singletons */
    int with_singletons = 0, without = 0;
    for (unsigned seed = 1; seed <= 12; seed++) {
        const LP Q = random_lp(seed);
        if (classify(Q, &fref) != 0) continue;
        std::vector<double> lam_opt;
        {
            LPRun R(Q);
            R.h.parm()->LPgrad_tol = 1e-10;
            R.solve();
            lam_opt = R.lam;
        }
        LPRun R(Q);
        R.h.parm()->use_lambda = TRUE;
        R.h.parm()->LPgrad_tol = 1e-10;
        R.lam = lam_opt;
        R.h.D->lambda = R.lam.data();
        R.solve();
        expect_solved(R, fref, "starting multipliers, seed " + std::to_string(seed));
        (R.h.D->hvdata->nsing > 0 ? with_singletons : without)++;
    }
    EXPECT_GT(with_singletons, 0);
    EXPECT_GT(without, 0);
}

/* Every allocation failing in turn, for a program with fixed, one-entry
 * and empty columns and strict inequalities: out of memory (10, or the
 * projection solver's 101), or solved; nothing leaks (the handle checks),
 * the caller's problem and x are as they were on a failure, the other
 * solvers' parameters are restored. */
TEST(TevraLP, EveryAllocationFailsInTurn)
{
    LP P;
    P.init(3, 6);
    const double A[3][6] = {{1, 1, 2, 0, 0, 1}, {1, -1, 0, 0, 0, 1}, {2, 1, 0, -1, 0, 0}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 6; j++) P.a(i, j) = A[i][j];
    P.bl = {1, -1, 0};
    P.bu = {3, 1, 0};
    P.lo = {0, 0, 0, -1, 1, 0.5};
    P.hi = {2, 2, 1, 3, 2, 0.5};
    P.c = {1, 2, -0.5, 1, 1, 3};
    P.pack();
    double fref;
    ASSERT_EQ(classify(P, &fref), 0);
    bool solved = false;
    for (long fail = 1; fail < 200 && !solved; fail++) {
        LPRun R(P);
        for (KVRint j = 0; j < P.n; j++) R.x[j] = 0.25 * j;
        const std::vector<double> x0 = R.x;
        HVparm hv0;
        LBTparm lb0;
        CGparm cg0;
        std::memcpy(&hv0, R.h.D->Parms->holvik, sizeof hv0);
        std::memcpy(&lb0, R.h.D->Parms->lombret, sizeof lb0);
        std::memcpy(&cg0, R.h.D->Parms->cg, sizeof cg0);
        const LP before = R.P;
        kvr_test_fail_at(fail);
        R.solve();
        kvr_test_fail_at(0);
        EXPECT_EQ(0, std::memcmp(&hv0, R.h.D->Parms->holvik, sizeof hv0)) << fail;
        EXPECT_EQ(0, std::memcmp(&lb0, R.h.D->Parms->lombret, sizeof lb0)) << fail;
        EXPECT_EQ(0, std::memcmp(&cg0, R.h.D->Parms->cg, sizeof cg0)) << fail;
        EXPECT_EQ(R.P.Ax, before.Ax);
        EXPECT_EQ(R.P.bl, before.bl);
        EXPECT_EQ(R.P.bu, before.bu);
        EXPECT_EQ(R.P.lo, before.lo);
        EXPECT_EQ(R.P.hi, before.hi);
        if (R.status == TEVRA_OK) {
            expect_solved(R, fref, "after " + std::to_string(fail) + " allocations");
            solved = true;
        } else {
            EXPECT_TRUE(R.status == TEVRA_OUT_OF_MEMORY || R.status == HOLVIK_OUT_OF_MEMORY)
                << "fail " << fail << " status " << R.status;
            EXPECT_EQ(R.x, x0) << fail;
        }
    }
    EXPECT_TRUE(solved);
}

/* ------------------------------------------------------------------ */
/* Larger programs                                                    */
/* ------------------------------------------------------------------ */

/* Programs of 2000 rows and 3000 columns with a planted optimum (primal
 * and dual feasible by construction) are solved to the planted objective at
 * 1e-9 relative, inside their bounds and rows.  Their columns and rows are
 * reordered by the projection solver's ordering (so the cost and the point
 * cross the internal order and back). */
TEST(TevraLP, PlantedOptimumOfLargerPrograms)
{
    for (unsigned seed = 1; seed <= 2; seed++) {
        const Planted B = planted_lp(2000, 3000, seed);
        if (seed == 1) {
            EXPECT_TRUE(cholmod_reorders(B.m, B.n, B.Ap, B.Ai, B.Ax));
        }
        Handle h;
        TEVRAdata *D = h.D;
        std::vector<double> x, lam;
        fill_planted(D, B, x, lam);
        ASSERT_EQ(tevra(D), 0) << "seed " << seed;
        double f = 0.0, viol = 0.0;
        std::vector<double> r(B.m, 0.0), rs(B.m, 0.0);
        for (KVRint j = 0; j < B.n; j++) {
            f += B.c[j] * x[j];
            EXPECT_TRUE(x[j] >= B.lo[j] && x[j] <= B.hi[j]) << "column " << j;
            for (KVRint p = B.Ap[j]; p < B.Ap[j + 1]; p++) {
                r[B.Ai[p]] += B.Ax[p] * x[j];
                rs[B.Ai[p]] += std::fabs(B.Ax[p] * x[j]);
            }
        }
        for (KVRint i = 0; i < B.m; i++)
            viol = std::max(viol, std::max(B.bl[i] - r[i], r[i] - B.bu[i]) / (1.0 + rs[i]));
        EXPECT_NEAR(f, B.fstar, 1e-9 * (1.0 + std::fabs(B.fstar))) << "seed " << seed;
        EXPECT_LT(viol, 1e-9) << "seed " << seed;
    }
}

} // namespace

namespace {

/* An empty polyhedron that the iterative projections cannot prove empty:
 * a random polyhedron whose last row repeats the one before it with sides
 * beyond that row's finite side by gap. */
LP contradicting_rows(KVRint m, KVRint n, unsigned seed, double gap)
{
    projtest::Poly P = projtest::random_poly(m, n, 0.5, 0, seed);
    for (KVRint j = 0; j < n; j++) P.A[(size_t)(m - 1) * n + j] = P.A[(size_t)(m - 2) * n + j];
    if (std::isfinite(P.bu[m - 2])) {
        P.bl[m - 1] = P.bu[m - 2] + gap;
        P.bu[m - 1] = INF;
    } else {
        P.bl[m - 1] = -INF;
        P.bu[m - 1] = P.bl[m - 2] - gap;
    }
    LP L;
    L.init(m, n);
    L.A = P.A; L.bl = P.bl; L.bu = P.bu; L.lo = P.lo; L.hi = P.hi;
    for (KVRint j = 0; j < n; j++) L.c[j] = std::sin(seed + 3.0 * j);
    L.pack();
    return L;
}

/* Without the factorization the projections onto these polyhedra stagnate
 * before their multipliers grow into a certificate, and the row error stays
 * where it is from pass to pass; with the default pass limit (no limit) the
 * path once ran on for ever (here a limit of 200 passes stands in for
 * it).  It ends with status 2 after a few passes, with and without the
 * factorization. */
TEST(TevraLP, EmptyPolyhedronWithoutCertificateEnds)
{
    for (unsigned seed : {3u, 10u}) {
        for (int cholmod : {FALSE, TRUE}) {
            const LP P = contradicting_rows(200, 203 + seed % 7, seed, 1e-3);
            LPRun R(P);
            R.h.D->Parms->holvik->cholmod = cholmod;
            R.h.parm()->gpmaxit = 200;
            R.solve();
            const std::string what = "seed " + std::to_string(seed) + " cholmod " +
                                     std::to_string(cholmod);
            EXPECT_EQ(R.status, TEVRA_INFEASIBLE) << what;
            EXPECT_LE(R.h.stat()->nproject, 20) << what;
        }
    }
}

} // namespace
