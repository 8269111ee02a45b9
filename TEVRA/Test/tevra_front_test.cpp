/* Tests of the entry's input checks, conversions and classification. */
#include <cstring>
#include <functional>
#include <vector>

#include "tevra_test_util.h"

namespace {

/* A 2 x 3 matrix [1 0 2; 0 3 0] in compressed columns, its sides and
 * bounds. */
KVRint Ap2[] = {0, 1, 2, 3};
KVRint Ai2[] = {0, 1, 0};
double Ax2[] = {1.0, 3.0, 2.0};
double dense2[] = {1.0, 0.0, 2.0, 0.0, 3.0, 0.0};
double bl2[] = {-1.0, -1.0};
double bu2[] = {1.0, 1.0};
double lo3[] = {0.0, 0.0, 0.0};
double hi3[] = {5.0, 5.0, 5.0};
double c3[] = {1.0, -1.0, 2.0};
double d3[] = {1.0, 2.0, 3.0};
double a3[] = {1.0, 1.0, 1.0};
double y3[] = {0.5, 0.5, 0.5};
KVRint Ti2[] = {0, 1, 0};
KVRint Tj2[] = {0, 1, 2};

void cg_hprod_id(double *Hd, double *d, KVRint n)
{
    for (KVRint j = 0; j < n; j++) Hd[j] = d[j];
}

void objective(TEVRAdata *D)
{
    D->ncol = 3;
    D->value = sep_value;
    D->grad = sep_grad;
}

void matrix(TEVRAdata *D)
{
    D->Ap = Ap2;
    D->Ai = Ai2;
    D->Ax = Ax2;
}

struct FrontCase {
    const char *name;
    std::function<void(TEVRAdata *)> fill;
    int status;
    const char *message; /* first line of the status message */
};

/* The front's statuses in the order in which it tests them, each with its
 * message; nothing the run took is left after tevra_terminate. */
TEST(TevraFront, StatusTable)
{
    const FrontCase cases[] = {
        {"ncol 0", [](TEVRAdata *D) { objective(D); D->ncol = 0; }, 27,
         "The input data structure provided to TEVRA does not"},
        {"dense A without nrow",
         [](TEVRAdata *D) {
             objective(D);
             D->A_by_rows = dense2;
             D->bl = bl2;
         },
         18, "In TEVRA, either the linear constraint matrix or the"},
        {"two classes",
         [](TEVRAdata *D) {
             objective(D);
             D->Parms->tevra->UNC = TRUE;
             D->Parms->tevra->BNC = TRUE;
         },
         23, "The user chose more than one of the problem classes in"},
        {"sides without matrix",
         [](TEVRAdata *D) {
             objective(D);
             D->lo = lo3;
             D->bl = bl2;
         },
         21, "The right or left side vectors describing the"},
        {"no objective",
         [](TEVRAdata *D) {
             D->ncol = 3;
             matrix(D);
             D->bl = bl2;
         },
         22, "The objective function in TEVRA is missing"},
        {"value without grad",
         [](TEVRAdata *D) {
             D->ncol = 3;
             D->value = sep_value;
         },
         19, "TEVRA needs both a function value and its gradient,"},
        {"incomplete sparse A",
         [](TEVRAdata *D) {
             objective(D);
             D->Parms->tevra->NL = TRUE;
             D->Ap = Ap2;
             D->Ax = Ax2;
             D->bl = bl2;
         },
         17, "The sparse matrix input to TEVRA requires three arrays"},
        {"A without sides",
         [](TEVRAdata *D) {
             objective(D);
             D->Parms->tevra->NL = TRUE;
             matrix(D);
         },
         20, "The polyhedral matrix in TEVRA was given, but the"},
        {"constrained QP without Hessian",
         [](TEVRAdata *D) {
             D->ncol = 3;
             D->Parms->tevra->QP = TRUE;
             D->c = c3;
             D->lo = lo3;
         },
         25, "The problem provided to TEVRA was specified as a QP"},
        {"unconstrained QP without Hessian",
         [](TEVRAdata *D) {
             D->ncol = 3;
             D->Parms->tevra->QP = TRUE;
             D->c = c3;
         },
         26, "The problem provided to TEVRA was an uncontrained QP,"},
        {"use_lambda without lambda",
         [](TEVRAdata *D) {
             objective(D);
             matrix(D);
             D->bl = bl2;
             D->Parms->tevra->use_lambda = TRUE;
         },
         16, "The parameter use_lambda was TRUE, however, the"},
        {"Ap and a",
         [](TEVRAdata *D) {
             objective(D);
             D->Ap = Ap2;
             D->Ai = Ai2;
             D->Ax = Ax2;
             D->a = a3;
             D->bl = bl2;
             D->nrow = 2;
         },
         24, "In TEVRA, both the sparse matrix Ap, Ai, Ax, and the"},
    };
    for (const FrontCase &c : cases) {
        Handle h;
        ASSERT_NE(h.D, nullptr);
        c.fill(h.D);
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(h.stat()->status, c.status) << c.name;
        EXPECT_TRUE(contains(out, "TEVRA run status (Version 2.0")) << c.name;
        EXPECT_TRUE(contains(out, c.message)) << c.name << "\n" << out;
    }
}

/* Status 10 where the front allocates: the conversion of A, lambda and x.
 * The message is printed and nothing leaks. */
TEST(TevraFront, OutOfMemoryInTheFront)
{
    const std::function<void(TEVRAdata *)> fills[] = {
        [](TEVRAdata *D) { objective(D); }, /* x */
        [](TEVRAdata *D) {                 /* lambda */
            objective(D);
            D->x = y3;
            D->Parms->tevra->NL = TRUE;
            matrix(D);
            D->bl = bl2;
        },
        [](TEVRAdata *D) { /* triples of A */
            objective(D);
            D->Ti = Ti2;
            D->Tj = Tj2;
            D->Tx = Ax2;
            D->Tnz = 3;
            D->bl = bl2;
        },
        [](TEVRAdata *D) { /* dense Hessian */
            D->ncol = 3;
            D->Hdense = dense2; /* any 3 x 3 array will do */
        },
    };
    std::vector<double> scratch(9, 1.0);
    for (size_t k = 0; k < sizeof(fills) / sizeof(fills[0]); k++) {
        Handle h;
        fills[k](h.D);
        if (h.D->Hdense != nullptr) h.D->Hdense = scratch.data();
        kvr_test_fail_at(1);
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        kvr_test_fail_at(0);
        EXPECT_EQ(status, TEVRA_OUT_OF_MEMORY) << "case " << k;
        EXPECT_TRUE(contains(out, "TEVRA ran out of memory.")) << "case " << k;
        EXPECT_FALSE(h.D->A_created || h.D->H_created);
    }
}

/* Classification by the data given, one case per rule. */
TEST(TevraFront, AutodetectRules)
{
    struct {
        const char *name;
        std::function<void(TEVRAdata *)> fill;
        int result;
    } cases[] = {
        {"y", [](TEVRAdata *D) { D->y = y3; D->c = c3; D->d = d3; }, TEVRA_PROJ},
        {"cg_hprod", [](TEVRAdata *D) { D->cg_hprod = cg_hprod_id; D->a = a3; D->c = c3; }, TEVRA_QP},
        {"Hp", [](TEVRAdata *D) { D->Hp = Ap2; }, TEVRA_QP},
        {"d and c", [](TEVRAdata *D) { D->d = d3; D->c = c3; }, TEVRA_LBTSACK},
        {"a and c", [](TEVRAdata *D) { D->a = a3; D->c = c3; D->bl = bl2; }, TEVRA_LBTSACK},
        {"bounds", [](TEVRAdata *D) { D->lo = lo3; D->c = c3; }, TEVRA_BNC},
        {"nothing", [](TEVRAdata *) {}, TEVRA_UNC},
        {"side only", [](TEVRAdata *D) { D->bu = bu2; D->value = sep_value; }, TEVRA_MATRIX_MISSING},
        {"cost", [](TEVRAdata *D) { matrix(D); D->bl = bl2; D->c = c3; D->value = sep_value; }, TEVRA_LP},
        {"value", [](TEVRAdata *D) { matrix(D); D->bu = bu2; D->value = sep_value; }, TEVRA_NL},
        {"neither", [](TEVRAdata *D) { matrix(D); D->bu = bu2; }, TEVRA_OBJECTIVE_MISSING},
    };
    for (const auto &c : cases) {
        Handle h;
        h.D->ncol = 3;
        c.fill(h.D);
        EXPECT_EQ(tevra_autodetect(h.D), c.result) << c.name;
    }
}

TEST(TevraFront, ClassLinesAndWarnings)
{
    Handle h;
    objective(h.D);
    h.D->lo = lo3;
    h.parm()->PrintLevel = 1;
    std::string out = captured([&] { tevra(h.D); });
    EXPECT_TRUE(contains(out, "Problem classification deduced by autodetect:\n"
                              "bound constrained optimization\n"));
    EXPECT_TRUE(contains(out, "Warning: This problem class requires a starting"));

    Handle u;
    objective(u.D);
    u.D->Parms->tevra->NL = TRUE;
    u.D->c = c3;
    u.D->x = y3;
    u.parm()->PrintLevel = 1;
    u.parm()->PrintStatus = FALSE;
    out = captured([&] { tevra(u.D); });
    EXPECT_TRUE(contains(out, "User specified problem classification:\n"
                              "nonlinear program with polyhedral constraints\n"));
    EXPECT_TRUE(contains(out, "TEVRA assumes the objective is\n         linear."));
}

/* Classes whose objective data is missing end with 22 instead of reaching
 * an absent array. */
TEST(TevraFront, FlaggedClassWithoutItsObjectiveData)
{
    {
        Handle h;
        h.D->ncol = 3;
        h.parm()->PROJ = TRUE;
        h.D->lo = lo3;
        h.D->hi = hi3;
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        EXPECT_EQ(status, TEVRA_OBJECTIVE_MISSING);
        EXPECT_TRUE(contains(out, "The objective function in TEVRA is missing"));
    }
    {
        Handle h;
        h.D->ncol = 3;
        h.parm()->LP = TRUE;
        matrix(h.D);
        h.D->bl = bl2;
        h.parm()->PrintStatus = FALSE;
        EXPECT_EQ(tevra(h.D), TEVRA_OBJECTIVE_MISSING);
    }
}

/* A compressed A whose row indices do not fit nrow (or are negative) is
 * rejected before any side or multiplier is read. */
TEST(TevraFront, RowIndicesOutsideTheRows)
{
    KVRint Ai_bad[] = {0, 2, 0};  /* row 2 of a 2-row problem */
    KVRint Ai_neg[] = {0, -1, 0};
    for (KVRint *Ai : {Ai_bad, Ai_neg}) {
        Handle h;
        objective(h.D);
        h.D->Ap = Ap2;
        h.D->Ai = Ai;
        h.D->Ax = Ax2;
        h.D->bl = bl2;
        h.D->bu = bu2;
        h.D->nrow = (Ai == Ai_bad) ? 2 : -1;
        std::string out;
        int status = -100;
        out = captured([&] { status = tevra(h.D); });
        EXPECT_EQ(status, TEVRA_MATRIX_ERROR);
        EXPECT_TRUE(contains(out, "is outside the rows")) << out;
        EXPECT_EQ(h.D->lambda, nullptr);
    }
}

TEST(TevraFront, CheckMatrixRejectsUnsortedColumnsAndRepeatedHessianRows)
{
    {
        KVRint Ap[] = {0, 2, 2, 2};
        KVRint Ai[] = {1, 0};
        double Ax[] = {1.0, 1.0};
        Handle h;
        objective(h.D);
        h.D->Ap = Ap;
        h.D->Ai = Ai;
        h.D->Ax = Ax;
        h.D->bl = bl2;
        h.parm()->CheckMatrix = TRUE;
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        EXPECT_EQ(status, TEVRA_MATRIX_ERROR);
        EXPECT_TRUE(contains(out, "not strictly increasing")) << out;
    }
    {
        /* Column 1 holds row 1 twice. */
        KVRint HTi[] = {0, 1, 1};
        KVRint HTj[] = {0, 1, 1};
        double HTx[] = {1.0, 1.0, 2.0};
        Handle h;
        h.D->ncol = 2;
        h.D->HTi = HTi;
        h.D->HTj = HTj;
        h.D->HTx = HTx;
        h.D->Hnz = 3;
        h.parm()->CheckMatrix = TRUE;
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        EXPECT_EQ(status, TEVRA_MATRIX_ERROR);
        EXPECT_TRUE(contains(out, "repeated in one or more columns. For "
                                  "example,\nsee column 1\n")) << out;
        EXPECT_FALSE(h.D->H_created);
        EXPECT_EQ(h.D->Hp, nullptr);
    }
}

/* nrow left to tevra: one more than the largest row index, 0 without
 * entries. */
TEST(TevraFront, RowCountDeducedFromA)
{
    KVRint Ap0[] = {0, 0, 0, 0};
    struct {
        KVRint *Ap;
        KVRint expect;
    } cases[] = {{Ap2, 2}, {Ap0, 0}};
    for (const auto &c : cases) {
        Handle h;
        objective(h.D);
        h.parm()->NL = TRUE;
        h.parm()->PrintStatus = FALSE;
        h.D->Ap = c.Ap;
        h.D->Ai = Ai2;
        h.D->Ax = Ax2;
        h.D->bl = bl2;
        h.D->x = y3;
        tevra(h.D);
        EXPECT_EQ(h.D->nrow, c.expect);
    }
}

/* Problems of the general path run its phases to their minimizers, known
 * in closed form, and leave the projector's parameters as they were and
 * nothing leaked.  A one-row QP with a diagonal is solved as the QP, not
 * as a knapsack problem (the diagonal belongs to no class of a QP): with
 * the Hessian 2I, the cost 0.5 and the row x_1 + x_2 + x_3 <= 1 its
 * minimizer is x_j = -0.25, where the knapsack problem with d would give
 * -0.5 / d_j.  The separable objective (weights and centres 1, 2, 3) over
 * the rows -1 <= x_1 + 2 x_3 <= 1, -1 <= 3 x_2 <= 1 has both rows at their
 * upper sides: x_2 = 1/3, and x_1 = 1 - mu, x_3 = 3 - 2 mu / 3 with
 * x_1 + 2 x_3 = 1, that is mu = 18/7.  Over x >= 0 alone it is the
 * centre. */
TEST(TevraFront, GeneralPathRunsItsPhases)
{
    KVRint Hp[] = {0, 1, 2, 3};
    KVRint Hi[] = {0, 1, 2};
    double Hx[] = {2.0, 2.0, 2.0};
    /* The cost of its own: y3 is the start of other tests, whose runs write
     * their solutions into it. */
    double c05[] = {0.5, 0.5, 0.5};
    const struct {
        std::function<void(TEVRAdata *)> fill;
        std::vector<double> xstar;
    } cases[] = {
        {[&](TEVRAdata *D) { /* QP with a Hessian, one row and a diagonal */
             D->ncol = 3;
             D->Hp = Hp;
             D->Hi = Hi;
             D->Hx = Hx;
             D->d = d3;
             D->c = c05;
             D->a = a3;
             D->bu = bu2;
         },
         {-0.25, -0.25, -0.25}},
        {[](TEVRAdata *D) { /* NL with rows */
             objective(D);
             matrix(D);
             D->bl = bl2;
             D->bu = bu2;
         },
         {1.0 - 18.0 / 7.0, 1.0 / 3.0, 3.0 - 12.0 / 7.0}},
        {[](TEVRAdata *D) { /* BNC */
             objective(D);
             D->lo = lo3;
         },
         {1.0, 2.0, 3.0}},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
        Handle h;
        cases[k].fill(h.D);
        std::vector<double> x = {0.25, -0.5, 4.0};
        h.D->x = x.data();
        HVparm before;
        std::memcpy(&before, h.D->Parms->holvik, sizeof(HVparm));
        int status = -100;
        std::string out = captured([&] { status = tevra(h.D); });
        EXPECT_EQ(status, TEVRA_OK) << "case " << k;
        EXPECT_TRUE(h.D->Stats->use_tevra) << "case " << k;
        EXPECT_EQ(0, std::memcmp(&before, h.D->Parms->holvik, sizeof(HVparm)));
        for (int j = 0; j < 3; j++) {
            EXPECT_NEAR(x[j], cases[k].xstar[j], 1e-6) << "case " << k << " x" << j;
        }
    }
}

} // namespace
