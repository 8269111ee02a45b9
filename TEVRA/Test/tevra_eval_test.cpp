/* The objective evaluation of the general path on working records made in
 * the test: back-off from non-finite values (status 15), the quadratic's
 * products and incremental gradient against a dense computation, the
 * blocking bound of the conjugate-gradient phase, and the NaN-aware norm. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tevra_internal.h"
#include "tevra_test_util.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* The points at which the callbacks were called (their first coordinate). */
std::vector<double> g_calls;
double g_limit = 0.1; /* the value is +inf beyond this */

void step_value(double *f, double *x, KVRint n)
{
    g_calls.push_back(x[0]);
    double s = 0.0;
    for (KVRint j = 0; j < n; j++) s += x[j] * x[j];
    *f = (x[0] > g_limit) ? INF : s;
}

void step_grad(double *g, double *x, KVRint n)
{
    for (KVRint j = 0; j < n; j++) g[j] = (x[0] > g_limit) ? INF : 2.0 * x[j];
}

/* A working record over the handle's records with a point, a direction
 * and the trial arrays of nf = ucol = n variables. */
struct Rec {
    TEVRAcom Com;
    std::vector<double> x, d, xnew, gnew, g, userx, userg, Qd, gtot, lo, hi;
    Rec(TEVRAdata *D, KVRint n, int location)
        : x(n, 0.0), d(n, 1.0), xnew(n), gnew(n), g(n), userx(n), userg(n),
          Qd(n), gtot(n), lo(n, -1.0), hi(n, 1.0)
    {
        std::memset(&Com, 0, sizeof Com);
        Com.tevradata = D;
        Com.tevraparm = D->Parms->tevra;
        Com.tevrastat = D->Stats->tevra;
        Com.cgstat = D->Stats->cg;
        Com.cgparm = D->Parms->cg;
        Com.location = location;
        Com.nf = Com.ucol = Com.ncol = n;
        Com.x = x.data();
        Com.d = d.data();
        Com.xnew = xnew.data();
        Com.gnew = gnew.data();
        Com.g = g.data();
        Com.userx = userx.data();
        Com.userg = userg.data();
        Com.Qd = Qd.data();
        Com.gtot = gtot.data();
        Com.lo = lo.data();
        Com.hi = hi.data();
        Com.value = step_value;
        Com.grad = step_grad;
        std::memset(D->Stats->tevra, 0, sizeof(TEVRAstat));
    }
};

/* With the defaults (infdecay 0.5, infdecay_rate 0.9) try k of the back-off
 * multiplies the remaining distance by 0.5 * 0.9^(k-1): the steps 1/2,
 * then 0.45 and 0.405 times the previous one, until the value is finite;
 * every try is counted; a value that never gets finite gives 15 after
 * ninf_tries retries with the step unchanged. */
TEST(TevraEvaluate, BackOffFromInfiniteValues)
{
    Handle h;
    for (const char *what : {"f", "fg"}) {
        {
            Rec R(h.D, 2, TEVRA_GRAD_PROJ);
            g_calls.clear();
            g_limit = 0.1;
            double alpha = 1.0;
            EXPECT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, what), -1) << what;
            /* the unit step, then three tries; 0.091125 is the first below 0.1 */
            std::vector<double> expect = {1.0};
            for (int k = 1; k <= 3; k++)
                expect.push_back(expect.back() * 0.5 * std::pow(0.9, k - 1));
            ASSERT_EQ(g_calls.size(), expect.size()) << what;
            for (size_t k = 0; k < expect.size(); k++)
                EXPECT_NEAR(g_calls[k], expect[k], 1e-15) << what << " try " << k;
            EXPECT_NEAR(alpha, expect.back(), 1e-15);
            EXPECT_NEAR(R.Com.fnew, 2 * expect.back() * expect.back(), 1e-15);
            EXPECT_EQ(h.stat()->gpnf, 4);
            EXPECT_EQ(h.stat()->gpng, std::string(what) == "fg" ? 4 : 0);
        }
        {
            Rec R(h.D, 2, TEVRA_GRAD_PROJ);
            g_calls.clear();
            g_limit = -1.0; /* never finite */
            double alpha = 1.0;
            EXPECT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, what),
                      TEVRA_NO_FINITE_VALUE);
            EXPECT_EQ(alpha, 1.0);
            EXPECT_EQ(g_calls.size(), 21u);
            EXPECT_EQ(h.stat()->gpnf, 21);
        }
    }
    /* A back-off towards a good step moves between the two. */
    Rec R(h.D, 1, TEVRA_START);
    g_calls.clear();
    g_limit = 0.65;
    double alpha = 1.0;
    EXPECT_EQ(tevra_evaluate(0.2, &alpha, &R.Com, "f"), -1);
    EXPECT_NEAR(alpha, 0.6, 1e-15); /* 0.2 + 0.5 (1 - 0.2) */
    EXPECT_EQ(h.stat()->mcnf, 2);
    g_limit = 0.1;
}

/* "f" at a negative step (xnew as the caller left it) with an infinite
 * value: +infinity and no retry. */
TEST(TevraEvaluate, NegativeStepIsNotBackedOff)
{
    Handle h;
    Rec R(h.D, 2, TEVRA_ACTIVE_GP);
    R.xnew = {5.0, 0.0};
    g_calls.clear();
    double alpha = -1.0;
    EXPECT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, "f"), -1);
    EXPECT_EQ(R.Com.fnew, INF);
    EXPECT_EQ(g_calls, std::vector<double>{5.0});
    EXPECT_EQ(h.stat()->agpnf, 1);
}

/* At the conjugate-gradient location a step equal to maxbndstep puts the
 * blocking variable exactly on its bound; the slope df = g'd is formed. */
TEST(TevraEvaluate, BlockingVariableLandsOnItsBound)
{
    Handle h;
    h.D->Stats->cg->nfunc = 0; /* the run clears it; setup does not */
    for (int lower : {0, 1}) {
        Rec R(h.D, 3, TEVRA_CG);
        R.x = {0.1, 0.3, -0.7};
        R.d = {0.3, 0.1, -0.1};
        R.Com.x = R.x.data();
        R.Com.d = R.d.data();
        g_limit = 10.0;
        double alpha = 3.0; /* x + alpha d misses the bound by rounding */
        R.Com.maxbndstep = alpha;
        R.Com.maxbndindex = lower ? ~2 : 1; /* lo of variable 2 / hi of 0 */
        ASSERT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, "fg"), -1);
        if (lower)
            EXPECT_EQ(R.xnew[2], R.lo[2]);
        else
            EXPECT_EQ(R.xnew[0], R.hi[0]);
        double df = 0.0;
        for (int j = 0; j < 3; j++) df += 2.0 * R.xnew[j] * R.d[j];
        EXPECT_NEAR(R.Com.df, df, 1e-14);
        EXPECT_EQ(h.D->Stats->cg->nfunc, 1 + lower);
    }
    g_limit = 0.1;
}

/* A quadratic 0.5 x'(H + s I)x + c'x with H in compressed columns, over
 * user columns {0, 1, 2, 3} of which the free variables are 3 and 1. */
struct Quad {
    std::vector<KVRint> Hp = {0, 2, 5, 7, 10};
    std::vector<KVRint> Hi = {0, 1, 0, 1, 3, 2, 3, 1, 2, 3};
    std::vector<double> Hx = {4, 1, 1, 3, -1, 2, 0.5, -1, 0.5, 5};
    std::vector<double> c = {1, -2, 0.5, 3};
    double shift = 0.25;
    /* (H + shift I) v over all four columns, densely. */
    std::vector<double> times(const std::vector<double> &v) const
    {
        std::vector<double> r(4, 0.0);
        for (int j = 0; j < 4; j++)
            for (KVRint p = Hp[j]; p < Hp[j + 1]; p++) r[Hi[p]] += Hx[p] * v[j];
        for (int j = 0; j < 4; j++) r[j] += shift * v[j];
        return r;
    }
    void attach(TEVRAcom &Com)
    {
        Com.QP = TRUE;
        Com.hprod_status = 1;
        Com.Hp = Hp.data();
        Com.Hi = Hi.data();
        Com.Hx = Hx.data();
        Com.QPshift = shift;
        Com.userc = c.data();
    }
};

/* Products of a quadratic: at alpha 0 the value and gradient; at 0.5 only
 * Qd (gnew and the values untouched); at 1 also gnew = gtot + Qd through
 * the order array. */
TEST(TevraEvaluate, QuadraticProducts)
{
    Handle h;
    Quad Q;
    Rec R(h.D, 4, TEVRA_GRAD_PROJ);
    Q.attach(R.Com);
    R.x = {0.5, -1.0, 2.0, 0.25};
    R.Com.x = R.x.data();
    double alpha = 0.0;
    ASSERT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, "fg"), -1);
    std::vector<double> Hx0 = Q.times(R.x);
    double f0 = 0.0;
    for (int j = 0; j < 4; j++) f0 += 0.5 * R.x[j] * Hx0[j] + Q.c[j] * R.x[j];
    EXPECT_NEAR(R.Com.f, f0, 1e-13);
    for (int j = 0; j < 4; j++) EXPECT_NEAR(R.g[j], Hx0[j] + Q.c[j], 1e-13);

    std::vector<KVRint> order = {3, 1};
    R.Com.nf = 2;
    R.Com.colperm = order.data();
    R.Com.order_with_colperm = 1;
    R.d = {0.5, -2.0, 0, 0};
    R.gtot = {1, 2, 3, 4};
    R.Com.f = R.Com.fnew = 7.0;
    R.gnew.assign(4, -9.0);
    alpha = 0.5;
    ASSERT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, "fg"), -1);
    std::vector<double> du = {0, -2.0, 0, 0.5}; /* d in user columns */
    std::vector<double> Hd = Q.times(du);
    for (int j = 0; j < 4; j++) EXPECT_NEAR(R.Qd[j], Hd[j], 1e-13) << j;
    EXPECT_EQ(R.gnew[0], -9.0);
    EXPECT_EQ(R.Com.f, 7.0);
    EXPECT_EQ(R.Com.fnew, 7.0);
    alpha = 1.0;
    ASSERT_EQ(tevra_evaluate(0.0, &alpha, &R.Com, "g"), -1);
    EXPECT_NEAR(R.gnew[0], 4 + Hd[3], 1e-13);
    EXPECT_NEAR(R.gnew[1], 2 + Hd[1], 1e-13);
}

/* The incremental evaluation after a step, through the order array and
 * without, gives the quadratic's value and gradient at the new point as a
 * fresh dense evaluation does, and carries gtot along; also when the old
 * gradient passed in is the record's own g, which receives the new one
 * (as the phases call it). */
TEST(TevraEvaluate, QuadraticIncrementalStep)
{
    Handle h;
    Quad Q;
    for (int variant = 0; variant < 4; variant++) {
        const int with_order = variant % 2, gold_is_g = variant / 2;
        Rec R(h.D, 4, TEVRA_ACTIVE_GP);
        Q.attach(R.Com);
        std::vector<double> xu = {0.5, -1.0, 2.0, 0.25};
        std::vector<double> Hx0 = Q.times(xu);
        double f0 = 0.0;
        for (int j = 0; j < 4; j++) {
            f0 += 0.5 * xu[j] * Hx0[j] + Q.c[j] * xu[j];
            R.gtot[j] = Hx0[j] + Q.c[j];
        }
        std::vector<KVRint> order = {3, 1};
        KVRint *ord = with_order ? order.data() : nullptr;
        const KVRint nf = with_order ? 2 : 4;
        std::vector<double> xold(nf), gold(nf), xnewp(nf);
        for (KVRint j = 0; j < nf; j++) {
            const KVRint u = ord ? ord[j] : j;
            xold[j] = xu[u];
            gold[j] = R.gtot[u];
            xnewp[j] = xold[j] + 0.3 * (j + 1) - 0.5;
        }
        double *gp = gold.data();
        if (gold_is_g) {
            std::copy(gold.begin(), gold.end(), R.g.begin());
            gp = R.g.data();
        }
        std::memset(h.stat(), 0, sizeof(TEVRAstat));
        tevra_evaluate_x(xnewp.data(), xold.data(), gp, f0, nf, ord, &R.Com);
        std::vector<double> x1 = xu;
        for (KVRint j = 0; j < nf; j++) x1[ord ? ord[j] : j] = xnewp[j];
        std::vector<double> Hx1 = Q.times(x1);
        double f1 = 0.0;
        for (int j = 0; j < 4; j++) f1 += 0.5 * x1[j] * Hx1[j] + Q.c[j] * x1[j];
        EXPECT_NEAR(R.Com.f, f1, 1e-12) << "variant " << variant;
        for (KVRint j = 0; j < nf; j++) {
            const KVRint u = ord ? ord[j] : j;
            EXPECT_NEAR(R.g[j], Hx1[u] + Q.c[u], 1e-12) << with_order;
        }
        for (int j = 0; j < 4; j++) EXPECT_NEAR(R.gtot[j], Hx1[j] + Q.c[j], 1e-12);
        EXPECT_EQ(h.stat()->agpng, 1);
    }
}

/* The norm of the error tests lets a NaN through (the utility's skips it). */
TEST(TevraEvaluate, SupNormKeepsNaN)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    double v[] = {1.0, NaN, -3.0};
    EXPECT_TRUE(std::isnan(tevra_sup_norm(v, 3)));
    double w[] = {1.0, -3.0, 2.0};
    EXPECT_EQ(tevra_sup_norm(w, 3), 3.0);
    EXPECT_EQ(tevra_sup_norm(w, 0), 0.0);
    EXPECT_FALSE(tevra_finite(NaN));
    EXPECT_FALSE(tevra_finite(INF));
    EXPECT_TRUE(tevra_finite(-1.7976931348623157e308));
}

} // namespace
