/* The entry of the projection solver against the inputs a careless caller
 * hands in: broken column starts, repeated rows, values that are not
 * numbers, rows that the dimensions deny, missing points and arrays, bounds
 * no point can meet; and one record used for a larger problem, a hot start
 * after the caller dropped x or lambda, and a second release of the
 * record.  Answers are checked against a brute-force projection. */
#include "holvik.h"
#include "kvr_testing.h"
#include "proj_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace projref;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

/* The data of a small valid problem: rows x0 + x2 and x1 in [-1, 1], box
 * [-1, 1]^3, y outside the polyhedron. */
struct Small {
    std::vector<KVRint> Ap{0, 1, 2, 3}, Ai{0, 1, 0};
    std::vector<double> Ax{1, 1, 1};
    std::vector<KVRint> Ti{0, 1, 0}, Tj{0, 1, 2};
    std::vector<double> Tx{1, 1, 1};
    std::vector<double> bl{-1, -1}, bu{1, 1}, lo{-1, -1, -1}, hi{1, 1, 1};
    std::vector<double> y{0.5, 2, 3};
    std::vector<KVRint> rs{0, 1, 1};
    std::vector<double> sl{-1}, sh{1}, sc{1};
    HVdata *hv;
    Small()
    {
        hv = holvik_setup();
        hv->nrow = 2;
        hv->ncol = 3;
        hv->Ap = Ap.data();
        hv->Ai = Ai.data();
        hv->Ax = Ax.data();
        hv->bl = bl.data();
        hv->bu = bu.data();
        hv->lo = lo.data();
        hv->hi = hi.data();
        hv->y = y.data();
        hv->Parm->PrintStatus = FALSE;
    }
    ~Small() { holvik_terminate(&hv); }
    void use_triples()
    {
        hv->Ap = hv->Ai = nullptr;
        hv->Ax = nullptr;
        hv->Ti = Ti.data();
        hv->Tj = Tj.data();
        hv->Tx = Tx.data();
        hv->Tnz = 3;
    }
};

struct BadCase {
    const char *name;
    int status;
    std::function<void(Small &)> spoil;
};

/* Each spoiled input ends with its status before anything is written: x and
 * lambda stay none, and nothing is left allocated. */
TEST(HolvikInput, BadInputGetsItsStatus)
{
    const BadCase cases[] = {
        {"column starts decrease", HOLVIK_BAD_MATRIX,
         [](Small &s) { s.Ap = {0, 3, 1, 4}; s.Ai.push_back(1); s.Ax.push_back(1); }},
        {"first column start not 0", HOLVIK_BAD_MATRIX, [](Small &s) { s.Ap = {1, 2, 3, 3}; }},
        {"row twice in a column", HOLVIK_BAD_MATRIX,
         [](Small &s) { s.Ap = {0, 2, 3, 4}; s.Ai = {0, 0, 1, 0}; s.Ax = {1, 1, 1, 1}; }},
        {"NaN in A", HOLVIK_BAD_MATRIX, [](Small &s) { s.Ax[1] = NaN; }},
        {"Inf in A", HOLVIK_BAD_MATRIX, [](Small &s) { s.Ax[2] = -inf; }},
        {"entries but nrow 0", HOLVIK_BAD_MATRIX, [](Small &s) { s.hv->nrow = 0; }},
        {"negative triple count", HOLVIK_BAD_MATRIX,
         [](Small &s) { s.use_triples(); s.hv->Tnz = -3; }},
        {"triples but nrow 0", HOLVIK_BAD_MATRIX,
         [](Small &s) { s.use_triples(); s.hv->nrow = 0; }},
        {"repeated triple", HOLVIK_BAD_MATRIX,
         [](Small &s) { s.use_triples(); s.Ti = {0, 1, 0, 0}; s.Tj = {0, 1, 2, 0};
                        s.Tx = {1, 1, 1, 1}; s.hv->Tnz = 4; }},
        {"y missing", HOLVIK_BAD_INPUT, [](Small &s) { s.y.clear(); }},
        {"NaN in y", HOLVIK_BAD_INPUT, [](Small &s) { s.y[1] = NaN; }},
        {"Inf in y", HOLVIK_BAD_INPUT, [](Small &s) { s.y[0] = inf; }},
        {"singleton arrays missing", HOLVIK_BAD_INPUT,
         [](Small &s) { s.hv->bu = s.hv->bl; s.hv->nsing = 1; s.hv->row_sing = s.rs.data();
                        s.hv->singlo = s.sl.data(); s.hv->singhi = s.sh.data(); }},
        {"lo = hi = +inf", HOLVIK_BAD_BOUNDS, [](Small &s) { s.lo[0] = s.hi[0] = inf; }},
        {"hi = -inf", HOLVIK_BAD_BOUNDS, [](Small &s) { s.hi[2] = -inf; }},
        {"NaN bound", HOLVIK_BAD_BOUNDS, [](Small &s) { s.lo[1] = NaN; }},
        {"bl = bu = -inf", HOLVIK_BAD_SIDES, [](Small &s) { s.bl[1] = s.bu[1] = -inf; }},
        {"equality rows at +inf", HOLVIK_BAD_SIDES,
         [](Small &s) { s.bl[0] = inf; s.hv->bu = s.hv->bl; }},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const long live0 = kvr_test_live_blocks();
        {
            Small s;
            c.spoil(s);
            s.hv->Ap = s.hv->Ap ? s.Ap.data() : nullptr;
            s.hv->Ai = s.hv->Ai ? s.Ai.data() : nullptr;
            s.hv->Ax = s.hv->Ax ? s.Ax.data() : nullptr;
            s.hv->Ti = s.hv->Ti ? s.Ti.data() : nullptr;
            s.hv->Tj = s.hv->Tj ? s.Tj.data() : nullptr;
            s.hv->Tx = s.hv->Tx ? s.Tx.data() : nullptr;
            s.hv->y = s.y.empty() ? nullptr : s.y.data();
            testing::internal::CaptureStdout();
            const int st = holvik(s.hv);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(st, c.status);
            EXPECT_EQ(s.hv->Stat->status, c.status);
            EXPECT_EQ(s.hv->x, nullptr);
            EXPECT_EQ(s.hv->lambda, nullptr);
        }
        EXPECT_EQ(kvr_test_live_blocks(), live0);
    }
}

/* The problem of s as a polyhedron, for the brute-force reference. */
Poly poly_of(const Small &s)
{
    Poly P;
    P.m = 2;
    P.n = 3;
    P.A.assign(6, 0.0);
    for (KVRint j = 0; j < 3; j++)
        for (KVRint q = s.Ap[j]; q < s.Ap[j + 1]; q++) P.A[(size_t) s.Ai[q] * 3 + j] = s.Ax[q];
    P.bl = s.bl;
    P.bu = s.bu;
    P.lo = s.lo;
    P.hi = s.hi;
    P.pack();
    return P;
}

void expect_projection(const Poly &P, const std::vector<double> &y, const double *x,
                       const double *lambda)
{
    const std::vector<double> xb = brute_force(P, y);
    ASSERT_EQ(xb.size(), (size_t) P.n);
    std::vector<double> xv(x, x + P.n), lv(lambda, lambda + P.m);
    for (KVRint j = 0; j < P.n; j++) EXPECT_NEAR(xv[j], xb[j], 1e-9) << "j " << j;
    EXPECT_LT(kkt(P, y, xv, lv), 1e-9);
}

/* One record for a one-column problem first and then for a larger one,
 * from triples each time: x and lambda that holvik created for the first
 * are too short for the second, and so is the matrix it converted. */
TEST(HolvikInput, LargerProblemOnTheSameRecord)
{
    Small s;
    std::vector<KVRint> Ti1{0}, Tj1{0};
    std::vector<double> Tx1{1}, bl1{2}, bu1{3}, y1{0};
    s.hv->nrow = 1;
    s.hv->ncol = 1;
    s.hv->lo = s.hv->hi = nullptr;
    s.hv->Ap = s.hv->Ai = nullptr;
    s.hv->Ax = nullptr;
    s.hv->Ti = Ti1.data();
    s.hv->Tj = Tj1.data();
    s.hv->Tx = Tx1.data();
    s.hv->Tnz = 1;
    s.hv->bl = bl1.data();
    s.hv->bu = bu1.data();
    s.hv->y = y1.data();
    ASSERT_EQ(holvik(s.hv), 0);
    EXPECT_DOUBLE_EQ(s.hv->x[0], 2.0);
    /* the larger problem */
    s.hv->nrow = 2;
    s.hv->ncol = 3;
    s.hv->lo = s.lo.data();
    s.hv->hi = s.hi.data();
    s.hv->bl = s.bl.data();
    s.hv->bu = s.bu.data();
    s.hv->y = s.y.data();
    s.hv->Ti = s.Ti.data();
    s.hv->Tj = s.Tj.data();
    s.hv->Tx = s.Tx.data();
    s.hv->Tnz = 3;
    ASSERT_EQ(holvik(s.hv), 0);
    expect_projection(poly_of(s), s.y, s.hv->x, s.hv->lambda);
}

/* A hot start after the caller has set x, and then lambda, to none: the
 * arrays are made again and the answer is the projection of the new y. */
TEST(HolvikInput, HotStartAfterArraysDropped)
{
    Small s;
    std::vector<double> x(3), lambda(2);
    s.hv->x = x.data();
    s.hv->lambda = lambda.data();
    s.hv->Parm->return_data = TRUE;
    ASSERT_EQ(holvik(s.hv), 0);
    const Poly P = poly_of(s);
    s.hv->Parm->use_prior_data = TRUE;
    for (int sg = 0; sg <= 4; sg++) {
        SCOPED_TRACE(sg);
        s.y = {3.0 - sg, -2.0 + sg, 1.5};
        s.hv->x = nullptr;
        if (sg == 2 || sg == 4) s.hv->lambda = nullptr; /* 1 and 3 read it */
        s.hv->Parm->start_guess = sg;
        ASSERT_EQ(holvik(s.hv), 0);
        ASSERT_NE(s.hv->x, nullptr);
        ASSERT_NE(s.hv->lambda, nullptr);
        expect_projection(P, s.y, s.hv->x, s.hv->lambda);
    }
}

/* Releasing a record clears the caller's handle, so a second release is a
 * no-op rather than a double free. */
TEST(HolvikInput, SecondReleaseIsHarmless)
{
    HVdata *hv = holvik_setup();
    ASSERT_NE(hv, nullptr);
    holvik_terminate(&hv);
    EXPECT_EQ(hv, nullptr);
    holvik_terminate(&hv);
}

} // namespace
