/* The projection solver's linear-programming mode (LP TRUE), as tevra's
 * linear-programming path uses it: results left in the internal order, the
 * early stop of the linear program's rule, hot starts that keep the
 * caller's edits of the working data, and the measures the start-up phase
 * records for the path. */
#include "holvik_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* A projection problem: y onto lo <= x <= hi, bl <= A x <= bu; rows
 * alternate between equalities and two-sided ones, or are all equalities
 * with two singletons each. */
struct Problem {
    KVRint m, n, nsing = 0;
    std::vector<KVRint> Ap, Ai, row_sing;
    std::vector<double> Ax, bl, bu, lo, hi, y, singlo, singhi, singc;
    Problem(KVRint rows, KVRint cols, unsigned seed, bool singletons) : m(rows), n(cols)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> U(-1, 1);
        Ap.push_back(0);
        for (KVRint j = 0; j < n; j++) {
            std::vector<KVRint> r;
            while ((int)r.size() < 3) {
                const KVRint i = (KVRint)(rng() % m);
                if (std::find(r.begin(), r.end(), i) == r.end()) r.push_back(i);
            }
            std::sort(r.begin(), r.end());
            for (KVRint i : r) {
                Ai.push_back(i);
                Ax.push_back(U(rng) > 0 ? 1 + 0.5 * U(rng) : -1 + 0.5 * U(rng));
            }
            Ap.push_back((KVRint)Ai.size());
            lo.push_back(-1 + 0.3 * U(rng));
            hi.push_back(1 + 0.3 * U(rng));
            y.push_back(3 * U(rng));
        }
        for (KVRint i = 0; i < m; i++) {
            const double v = 0.5 * U(rng);
            const bool eq = singletons || i % 2 == 0;
            bl.push_back(eq ? v : v - 0.5);
            bu.push_back(eq ? v : v + 0.5);
            if (singletons) {
                row_sing.push_back(2 * i);
                singc.push_back(0.5 * U(rng));
                singc.push_back(singc.back() + 0.5);
                singlo.push_back(-0.5);
                singhi.push_back(0.5);
                singlo.push_back(-0.2);
                singhi.push_back(0.8);
            }
        }
        if (singletons) {
            row_sing.push_back(2 * m);
            nsing = 2 * m;
        }
    }
};

/* A record over P with the caller's arrays x (n + nsing + 1) and lambda. */
struct LPRecord {
    HVdata *hv;
    std::vector<double> x, lam, y;
    LPRecord(Problem &P, bool LP, int cholmod = TRUE) : hv(holvik_setup())
    {
        x.assign(P.n + P.nsing + 1, -7.0);
        lam.assign(P.m, 0.0);
        y = P.y;
        hv->ncol = P.n;
        hv->nrow = P.m;
        hv->Ap = P.Ap.data();
        hv->Ai = P.Ai.data();
        hv->Ax = P.Ax.data();
        hv->bl = P.bl.data();
        hv->bu = (P.nsing > 0) ? P.bl.data() : P.bu.data();
        hv->lo = P.lo.data();
        hv->hi = P.hi.data();
        hv->y = y.data();
        hv->x = x.data();
        hv->lambda = lam.data();
        if (P.nsing > 0) {
            hv->nsing = P.nsing;
            hv->ni = 0;
            hv->row_sing = P.row_sing.data();
            hv->singlo = P.singlo.data();
            hv->singhi = P.singhi.data();
            hv->singc = P.singc.data();
        }
        HVparm *Parm = hv->Parm;
        Parm->PrintStatus = FALSE;
        Parm->LP = LP;
        Parm->cholmod = cholmod;
        Parm->return_data = TRUE;
        Parm->check_if_y_feas = 0;
        Parm->grad_tol = 1e-12;
    }
    ~LPRecord() { holvik_terminate(&hv); }
    HVcom *state() const { return hv->priordata; }
};

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

/* With the linear program's own stop switched off (LinFactor and
 * LinGrad_tol 0) a run in the linear-programming mode takes the same steps
 * as one without it, and leaves its result where the iteration has it: x
 * and lambda in the internal order (internal row i is the caller's row
 * rowperm[i], column k the caller's colperm[k]), the singleton values not
 * written.  The ordinary run maps the same numbers back to the caller's
 * order. */
TEST(HolvikLPMode, ResultStaysInTheInternalOrder)
{
    for (int singletons = 0; singletons < 2; singletons++) {
        Problem P(12, 20, 3 + singletons, singletons);
        LPRecord A(P, FALSE), B(P, TRUE);
        B.hv->Parm->LinFactor = 0.0;
        B.hv->Parm->LinGrad_tol = 0.0;
        const int sa = holvik(A.hv), sb = holvik(B.hv);
        ASSERT_EQ(sa, sb);
        ASSERT_TRUE(sa == 0 || sa == 100) << sa;
        const HVprob *Prob = B.state()->Prob;
        bool reordered = false;
        for (KVRint i = 0; i < P.m; i++) {
            reordered = reordered || Prob->rowperm[i] != i;
            EXPECT_EQ(B.lam[i], A.lam[Prob->rowperm[i]]) << "row " << i;
        }
        EXPECT_TRUE(reordered);
        for (KVRint k = 0; k < P.n; k++) {
            const KVRint j = Prob->colperm[k];
            EXPECT_EQ(clamp(B.x[k], P.lo[j], P.hi[j]), A.x[j]) << "column " << k;
        }
        for (KVRint k = 0; k < P.nsing; k++) {
            EXPECT_EQ(B.x[P.n + k], -7.0) << "singleton " << k;
            EXPECT_NE(A.x[P.n + k], -7.0) << "singleton " << k;
        }
    }
}

/* In the mode x holds the internal columns alone: whatever the caller's
 * array holds past them (here NaN where an ordinary run would put the
 * singletons' values) is neither read as a breakdown of the run nor
 * written. */
TEST(HolvikLPMode, SingletonsLeaveXPastTheColumnsAlone)
{
    Problem P(12, 20, 4, true);
    LPRecord A(P, TRUE), B(P, TRUE);
    for (KVRint k = 0; k < P.nsing; k++) B.x[P.n + k] = std::nan("");
    const int sa = holvik(A.hv), sb = holvik(B.hv);
    ASSERT_EQ(sa, 0);
    EXPECT_EQ(sb, 0);
    for (KVRint k = 0; k < P.n; k++) EXPECT_EQ(B.x[k], A.x[k]) << "column " << k;
    for (KVRint k = 0; k < P.nsing; k++) EXPECT_TRUE(std::isnan(B.x[P.n + k])) << k;
}

/* The linear program's stop: with a tolerance no projection meets, the
 * mode ends a run with 0 as soon as the dual error is small against the
 * free columns' steps (LinFactor cerr >= errdual) or the unscaled error
 * small against the multipliers (LinGrad_tol norm_l grad_tol >= berr); the
 * ordinary run goes on (and ends by stagnation). */
TEST(HolvikLPMode, LinearProgramsStopEarly)
{
    Problem P(15, 24, 9, false);
    LPRecord A(P, FALSE), B(P, TRUE);
    A.hv->Parm->grad_tol = B.hv->Parm->grad_tol = 1e-300;
    const int sa = holvik(A.hv);
    B.hv->Parm->PrintLevel = 1;
    testing::internal::CaptureStdout();
    const int sb = holvik(B.hv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sa, HOLVIK_STAGNATES);
    ASSERT_EQ(sb, 0);
    EXPECT_NE(out.find("LP terminate"), std::string::npos);
    const HVwork *W = B.state()->Work;
    const HVparm *Parm = B.hv->Parm;
    EXPECT_GT(B.hv->Stat->errdual, Parm->grad_tol);
    EXPECT_TRUE(Parm->LinFactor * W->cerr >= W->errdual ||
                Parm->LinGrad_tol * W->norm_l * Parm->grad_tol >= W->berr);
}

/* A hot start in the mode works on the data as its caller left them: the
 * internal point, right sides and shifted bounds are not refreshed from
 * the record (an ordinary hot start copies y into the internal problem). */
TEST(HolvikLPMode, HotStartKeepsTheCallersEdits)
{
    for (int LP = 0; LP < 2; LP++) {
        Problem P(10, 16, 21, false);
        LPRecord R(P, LP);
        ASSERT_EQ(holvik(R.hv), 0);
        HVprob *Prob = R.state()->Prob;
        std::vector<double> yint(Prob->y, Prob->y + P.n);
        for (double &v : R.y) v += 1.0; /* a new point in the record */
        R.hv->Parm->use_prior_data = TRUE;
        R.hv->Parm->start_guess = 3;
        R.hv->Parm->permute = FALSE;
        R.hv->Parm->use_startup = FALSE;
        const int s = holvik(R.hv);
        EXPECT_TRUE(s == 0 || s == 100) << s;
        for (KVRint k = 0; k < P.n; k++) {
            const double expect = LP ? yint[k] : R.y[Prob->colperm[k]];
            EXPECT_EQ(Prob->y[k], expect) << "LP " << LP << " column " << k;
        }
    }
}

/* When the start-up phase alone meets the tolerance it leaves the measures
 * the linear-programming path reads: errdual, the unscaled error berr
 * (errdual times the row scale absAx), cerr the largest free column and
 * norm_l the largest multiplier; with CHOLMOD and without. */
TEST(HolvikLPMode, StartUpRecordsTheLinearProgramsMeasures)
{
    for (int cholmod = 0; cholmod < 2; cholmod++) {
        Problem P(8, 14, 5, false);
        LPRecord R(P, TRUE, cholmod);
        R.hv->Parm->grad_tol = 10.0; /* the start-up phase suffices */
        ASSERT_EQ(holvik(R.hv), 0);
        const HVwork *W = R.state()->Work;
        EXPECT_EQ(R.hv->Stat->phase1_its > 0, true);
        EXPECT_EQ(W->errdual, R.hv->Stat->errdual) << cholmod;
        EXPECT_NEAR(W->berr, W->errdual * W->absAx, 1e-12 * W->berr) << cholmod;
        double cerr = 0.0, lmax = 0.0;
        for (KVRint k = 0; k < W->nf; k++) cerr = std::max(cerr, std::fabs(W->x[W->F[k]]));
        for (KVRint i = 0; i < P.m; i++) lmax = std::max(lmax, std::fabs(W->lambda[i]));
        EXPECT_EQ(W->cerr, cerr) << cholmod;
        EXPECT_EQ(W->norm_l, lmax) << cholmod;
        EXPECT_GT(lmax, 0.0);
    }
}

} // namespace
