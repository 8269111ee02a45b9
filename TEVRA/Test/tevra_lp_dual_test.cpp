/* The dual step of the linear-programming path on a projection solver's
 * kept state: its step is the maximizer of the projection's dual along the
 * direction, found here by brute force; the step saves the projection
 * solver work in a whole run; the error report of the path's point. */
#include <functional>
#include <string>

#include "tevra_lp.h"
#include "tevra_lp_util.h"

using namespace lptest;

namespace {

/* A projection solver state kept after one projection in the linear-
 * programming mode, and the path's record over it (as the path holds it
 * after its first projection). */
struct Kept {
    Handle h;
    HVdata *hv;
    KVRint m, n, ni, nsing;
    std::vector<KVRint> Ap, Ai, row_sing;
    std::vector<double> Ax, bl, bu, lo, hi, y, x, lam, singlo, singhi, singc;
    std::vector<double> c, dx, userg;
    TEVRAcom Com;
    TEVRAlp S;
    int status = -100;

    /* m rows and n columns, each column in two or three rows; with
     * singletons every row is an equality with two singletons (costs
     * apart), else rows alternate between equalities and two-sided ones. */
    Kept(unsigned seed, KVRint rows, KVRint cols, bool with_singletons)
        : hv(h.D->hvdata), m(rows), n(cols)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> U(-1, 1);
        Ap.push_back(0);
        for (KVRint j = 0; j < n; j++) {
            std::vector<KVRint> r;
            const int k = 2 + (int)(rng() % 2);
            while ((int)r.size() < k) {
                const KVRint i = (KVRint)(rng() % m);
                if (std::find(r.begin(), r.end(), i) == r.end()) r.push_back(i);
            }
            std::sort(r.begin(), r.end());
            for (KVRint i : r) {
                Ai.push_back(i);
                Ax.push_back(U(rng) > 0 ? 1 + U(rng) * 0.5 : -1 + U(rng) * 0.5);
            }
            Ap.push_back((KVRint)Ai.size());
        }
        for (KVRint j = 0; j < n; j++) {
            lo.push_back(-0.5 - 0.5 * (U(rng) + 1));
            hi.push_back(0.5 + 0.5 * (U(rng) + 1));
            y.push_back(2.5 * U(rng));
        }
        for (KVRint i = 0; i < m; i++) {
            const double v = 0.3 * U(rng);
            if (with_singletons || i % 2 == 0) {
                bl.push_back(v);
                bu.push_back(v);
            } else {
                bl.push_back(v - 0.4);
                bu.push_back(v + 0.3);
            }
        }
        ni = 0;
        nsing = 0;
        if (with_singletons) {
            for (KVRint i = 0; i < m; i++) {
                row_sing.push_back(2 * i);
                const double c0 = 0.8 * U(rng);
                singc.push_back(c0);
                singc.push_back(c0 + 0.3 + 0.5 * (U(rng) + 1));
                singlo.push_back(-0.4);
                singhi.push_back(0.2 + 0.2 * (U(rng) + 1));
                singlo.push_back(-0.3 * (U(rng) + 1));
                singhi.push_back(0.5);
            }
            row_sing.push_back(2 * m);
            nsing = 2 * m;
        } else {
            for (KVRint i = 0; i < m; i++) ni += bl[i] < bu[i];
        }
        x.assign(n + nsing + 1, 0.0);
        lam.assign(m, 0.0);
        hv->ncol = n;
        hv->nrow = m;
        hv->Ap = Ap.data();
        hv->Ai = Ai.data();
        hv->Ax = Ax.data();
        hv->bl = bl.data();
        hv->bu = with_singletons ? bl.data() : bu.data();
        hv->lo = lo.data();
        hv->hi = hi.data();
        hv->y = y.data();
        hv->x = x.data();
        hv->lambda = lam.data();
        hv->ni = ni;
        hv->nsing = nsing;
        if (with_singletons) {
            hv->row_sing = row_sing.data();
            hv->singlo = singlo.data();
            hv->singhi = singhi.data();
            hv->singc = singc.data();
        }
        HVparm *P = hv->Parm;
        P->PrintStatus = FALSE;
        P->LP = TRUE;
        P->return_data = TRUE;
        P->permute = FALSE;
        P->start_guess = 0;
        P->check_if_y_feas = 0;
        P->grad_tol = 1e-12;
        status = holvik(hv);
        if (hv->priordata == nullptr) return;
        holvik_updateAnz(hv->priordata, 2);

        /* the path's record after its first projection */
        std::memset(&Com, 0, sizeof Com);
        Com.tevradata = h.D;
        Com.tevraparm = h.parm();
        Com.holvikparm = P;
        Com.hvcom = hv->priordata;
        Com.ncol = n;
        Com.nrow = m;
        Com.loExists = Com.hiExists = TRUE;
        userg.assign(n, 0.0);
        Com.userg = userg.data();
        Com.lambda = lam.data();
        Com.x = x.data();
        HVprob *Prob = Com.hvcom->Prob;
        c.resize(n);
        for (KVRint k = 0; k < n; k++) c[k] = -Prob->y[k];
        Com.c = c.data();
        dx.assign(n, 0.0);
        S = TEVRAlp{};
        S.Com = &Com;
        S.hv = hv;
        S.hvparm = P;
        S.Parm = h.parm();
        S.n = n;
        S.m = m;
        S.ni = Prob->ni;
        S.nsing = Prob->nsing;
        S.K = S.ni + S.nsing;
        S.ntot = n + S.K + 1;
        S.factor = TRUE;
        S.dual_step = TRUE;
        S.epsilon = 1.0;
        S.pass = 1;
        S.I = Com.hvcom;
        S.Prob = Prob;
        S.W = Com.hvcom->Work;
        S.x = x.data();
        S.c = c.data();
        S.dx = dx.data();
        S.lambda = S.W->lambda;
        S.lo = Prob->lo;
        S.hi = Prob->hi;
        S.b = Prob->b;
        S.sl = (S.ni > 0) ? Prob->bl : Prob->singlo;
        S.su = (S.ni > 0) ? Prob->bu : Prob->singhi;
        S.singc = (S.nsing > 0) ? Prob->singc : nullptr;
    }
    bool usable() const
    {
        return (status == 0 || status == 100) && hv->priordata != nullptr &&
               S.W->fac == 1 && S.W->RLinkUp[m] < m;
    }
};

/* The dual of the projection of y onto {x in the columns' ranges,
 * A x - sum s = b, s in its box} (an inequality row k reads A_i x - s = 0
 * with s in [bl_k, bu_k] and no cost) with the objective's -sum singc s and
 * the regularization sigma: psi(mu) = min of 1/2 ||x - y||^2 - sum singc s
 * - mu'(A x - sum s - b) - sigma/2 ||mu||^2, on the internal problem's data
 * as saved before a dual step, the primal data scaled by inc.  The columns'
 * ranges are those of the active-set model the step searches: a column
 * held at a bound keeps that bound only (it may come off it), a free column
 * none (leaving the free set is the next projection's business). */
struct Dual {
    KVRint m, n, ni, nsing;
    std::vector<KVRint> Ap, Ai, ineq_row, row_sing, code, ib;
    std::vector<double> Ax, y, lo, hi, b, sl, su, singc;
    double sigma;
    Dual(const TEVRAlp &S, double inc)
        : m(S.m), n(S.n), ni(S.ni), nsing(S.nsing), sigma(S.W->sigma)
    {
        const HVprob *P = S.Prob;
        Ap.assign(P->Ap, P->Ap + n + 1);
        Ai.assign(P->Ai, P->Ai + Ap[n]);
        Ax.assign(P->Ax, P->Ax + Ap[n]);
        ineq_row.assign(P->ineq_row, P->ineq_row + S.K + 2);
        if (nsing > 0) row_sing.assign(P->row_sing, P->row_sing + m + 1);
        code.assign(S.W->ir, S.W->ir + m);
        ib.assign(S.W->ib, S.W->ib + n);
        for (KVRint j = 0; j < n; j++) {
            y.push_back(inc * S.x[j] - S.c[j]);
            lo.push_back(inc * S.lo[j]);
            hi.push_back(inc * S.hi[j]);
        }
        for (KVRint i = 0; i < m; i++) b.push_back(inc * S.b[i]);
        for (KVRint k = 0; k <= S.K; k++) {
            sl.push_back(inc * S.sl[k]);
            su.push_back(inc * S.su[k]);
            singc.push_back(nsing > 0 ? S.singc[k] : 0.0);
        }
    }
    /* g = A'mu and the minimizing x at mu: y + g, kept on the side of a
     * column's bound where the column is held at it */
    void minimizer(const std::vector<double> &mu, std::vector<double> &g,
                   std::vector<double> &xs) const
    {
        g.assign(n, 0.0);
        xs.resize(n);
        for (KVRint j = 0; j < n; j++) {
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) g[j] += Ax[p] * mu[Ai[p]];
            xs[j] = y[j] + g[j];
            if (ib[j] < 0) xs[j] = std::max(xs[j], lo[j]);
            if (ib[j] > 0) xs[j] = std::min(xs[j], hi[j]);
        }
    }
    /* the gradient of psi: each row's residual at mu */
    std::vector<double> residual(const std::vector<double> &mu) const
    {
        std::vector<double> g, xs, r(m, 0.0);
        minimizer(mu, g, xs);
        for (KVRint i = 0; i < m; i++) r[i] = b[i] - sigma * mu[i];
        for (KVRint j = 0; j < n; j++)
            for (KVRint p = Ap[j]; p < Ap[j + 1]; p++) r[Ai[p]] -= Ax[p] * xs[j];
        for (KVRint k = 1; k <= ni + nsing; k++) {
            const double t = mu[ineq_row[k]] - singc[k];
            r[ineq_row[k]] += (t > 0) ? sl[k] : su[k];
        }
        return r;
    }
    double operator()(const std::vector<double> &mu) const
    {
        std::vector<double> g, xs;
        minimizer(mu, g, xs);
        double v = 0.0;
        for (KVRint j = 0; j < n; j++)
            v += 0.5 * (xs[j] - y[j]) * (xs[j] - y[j]) - g[j] * xs[j];
        for (KVRint i = 0; i < m; i++) v += mu[i] * b[i] - 0.5 * sigma * mu[i] * mu[i];
        /* the variables s: an inequality's slack or a singleton */
        for (KVRint k = 1; k <= ni + nsing; k++) {
            const double t = mu[ineq_row[k]] - singc[k];
            v += t * ((t > 0) ? sl[k] : su[k]);
        }
        return v;
    }
};

/* ------------------------------------------------------------------ */
/* The step against brute force                                       */
/* ------------------------------------------------------------------ */

/* With sigma = 0.05 and the primal data scaled by inc, the dual step's st
 * maximizes the dual along the path lambda + s dlambda on the rows in the
 * factor, each row that reaches its kink (its inequality's 0, or the cost
 * of the singleton on that side of its multiplier) held there from then
 * on: the value at st is the best of a dense sampling, and st is where the
 * sampled maximum lies.  Columns come off their bounds and rows leave on
 * the way (the search crosses breakpoints); afterwards every heap position
 * is -1 again. */
TEST(TevraLPDual, StepMaximizesTheDualAlongItsPath)
{
    int compared = 0, crossed = 0;
    for (int with_singletons = 0; with_singletons < 2; with_singletons++) {
        for (unsigned seed = 1; seed <= 40; seed++) {
            for (double inc : {0.25, 3.0}) {
                Kept K(seed, 6, 9, with_singletons);
                if (!K.usable()) continue;
                TEVRAlp &S = K.S;
                HVwork *W = S.W;
                W->sigma = 0.05;
                const Dual psi(S, inc);
                const std::vector<double> lam0(S.lambda, S.lambda + S.m);
                const std::vector<KVRint> ir0(W->ir, W->ir + S.m),
                    slo0(W->slo ? W->slo : W->ir, (W->slo ? W->slo : W->ir) + S.m),
                    shi0(W->shi ? W->shi : W->ir, (W->shi ? W->shi : W->ir) + S.m);
                K.h.parm()->PrintLevel = 3;
                double st = -1.0;
                const std::string out = captured([&] { st = tevra_lp_dual_step(S, inc, 1.0); });
                const std::vector<double> dl(W->arrayd, W->arrayd + S.m);
                const bool breakpoints = contains(out, "brk:");
                /* the path: kinks of the rows in the factor */
                std::vector<double> smax(S.m, INF);
                for (KVRint i = 0; i < S.m; i++) {
                    if (ir0[i] > S.K || dl[i] == 0.0) continue;
                    double kink = INF;
                    if (S.ni > 0) {
                        if ((ir0[i] < 0 && dl[i] < 0) || (ir0[i] > 0 && dl[i] > 0)) kink = 0.0;
                    } else if (ir0[i] != 0) {
                        if (dl[i] < 0 && slo0[i] != 0) kink = psi.singc[slo0[i]];
                        if (dl[i] > 0 && shi0[i] != 0) kink = psi.singc[shi0[i]];
                    }
                    if (kink != INF) smax[i] = std::max((kink - lam0[i]) / dl[i], 0.0);
                }
                auto h = [&](double s) {
                    std::vector<double> mu = lam0;
                    for (KVRint i = 0; i < S.m; i++)
                        if (ir0[i] <= S.K) mu[i] += std::min(s, smax[i]) * dl[i];
                    return psi(mu);
                };
                const double top = 3.0 * std::max(st, 1.0);
                double best = -INF, sbest = 0.0;
                const int N = 6000;
                for (int t = 0; t <= N; t++) {
                    const double s = top * t / N, v = h(s);
                    if (v > best) {
                        best = v;
                        sbest = s;
                    }
                }
                const double scale = 1.0 + std::fabs(best);
                const std::string what = "seed " + std::to_string(seed) + " inc " +
                                         std::to_string(inc) +
                                         (with_singletons ? " singletons" : " inequalities");
                EXPECT_GE(h(st), best - 1e-10 * scale) << what;
                EXPECT_NEAR(st, sbest, 2.0 * top / N + 1e-6) << what;
                for (KVRint k = 0; k < S.ntot; k++) EXPECT_EQ(W->ns[k], -1) << what;
                compared++;
                crossed += breakpoints;
            }
        }
    }
    EXPECT_GT(compared, 60);
    EXPECT_GT(crossed, 30);
}

/* ------------------------------------------------------------------ */
/* The step in a run                                                  */
/* ------------------------------------------------------------------ */

/* The next projection after a change of the primal data by inc, from one
 * kept state twice: once carried over by the dual step, once rescaled
 * alone.  With the dual step the point that the multipliers give (the one
 * the path tests before it projects again) violates the rows much less;
 * the hot-started projection that follows finds the same step. */
TEST(TevraLPDual, DualStepCarriesTheMultipliers)
{
    double viol[2] = {0.0, 0.0};
    int cases = 0;
    for (int with_singletons = 0; with_singletons < 2; with_singletons++) {
        for (unsigned seed = 1; seed <= 12; seed++) {
            for (double inc : {0.5, 2.0}) {
                Kept A(seed, 8, 12, with_singletons), B(seed, 8, 12, with_singletons);
                if (!A.usable() || !B.usable()) continue;
                std::vector<double> step[2];
                int status[2];
                for (int on = 0; on < 2; on++) {
                    Kept &K = on ? A : B;
                    TEVRAlp &S = K.S;
                    if (on)
                        (void)tevra_lp_dual_step(S, inc, 1.0);
                    else
                        tevra_lp_rescale(S, inc, 1.0);
                    double cerr, berr;
                    tevra_lp_rebuild(S, &cerr, &berr);
                    viol[on] += berr;
                    /* the next projection as the path starts it */
                    S.W->errdual = std::max(cerr, berr);
                    for (KVRint k = 0; k < S.n; k++) S.Prob->y[k] = -S.c[k];
                    HVparm *P = K.hv->Parm;
                    P->start_guess = 3;
                    P->use_prior_data = TRUE;
                    P->use_startup = FALSE;
                    K.hv->x = S.dx;
                    status[on] = holvik(K.hv);
                    step[on].assign(S.dx, S.dx + S.n);
                }
                const std::string what = "seed " + std::to_string(seed) + " inc " +
                                         std::to_string(inc);
                EXPECT_EQ(status[0], status[1]) << what;
                for (KVRint k = 0; k < A.n; k++)
                    EXPECT_NEAR(step[1][k], step[0][k], 1e-6 * (1.0 + std::fabs(step[0][k])))
                        << what << " column " << k;
                cases++;
            }
        }
    }
    EXPECT_GT(cases, 20);
    EXPECT_LT(viol[1], 0.5 * viol[0]);
}

/* Whole runs with the default parameters on programs of 100 rows, with the
 * dual step and without: it runs between the projections (its line is
 * printed with a positive step), the optimum is the same, and the path
 * needs fewer projections (the point that the carried multipliers give
 * meets the tolerance sooner) and fewer dual active-set passes in them. */
TEST(TevraLPDual, DualStepSavesProjections)
{
    long projections[2] = {0, 0}, passes[2] = {0, 0};
    int ran = 0;
    for (unsigned seed = 1; seed <= 8; seed++) {
        const Planted B = planted_lp(100, 150, seed, 40);
        double f[2];
        for (int on = 0; on < 2; on++) {
            Handle h;
            TEVRAdata *D = h.D;
            std::vector<double> x, lam;
            fill_planted(D, B, x, lam);
            h.parm()->PrintLevel = 1;
            D->Parms->holvik->PrintLevel = 1;
            int status = -1;
            const std::string out = captured([&] { status = tevra_run(D, on); });
            ASSERT_EQ(status, 0) << "seed " << seed;
            projections[on] += h.stat()->nproject;
            for (size_t q = out.find("dasa iteration"); q != std::string::npos;
                 q = out.find("dasa iteration", q + 1))
                passes[on]++;
            f[on] = 0.0;
            for (KVRint j = 0; j < B.n; j++) f[on] += B.c[j] * x[j];
            if (on) {
                ran += contains(out, "line search step after epsilon update") &&
                       !contains(out, "line search step after epsilon update: 0.000000e+00");
            } else {
                EXPECT_FALSE(contains(out, "line search step after epsilon update"));
            }
        }
        EXPECT_NEAR(f[1], f[0], 1e-7 * (1.0 + std::fabs(f[0])));
        EXPECT_NEAR(f[1], B.fstar, 1e-7 * (1.0 + std::fabs(B.fstar)));
    }
    EXPECT_GT(ran, 4);
    EXPECT_LT(projections[1], projections[0]);
    EXPECT_LT(passes[1], passes[0]);
}

/* Without a breakpoint in the way (and the state's own sigma) the step is
 * the full Newton step of the new data: afterwards every row in the factor
 * meets its side, the residual of the dual's model falling from O(1) to
 * rounding. */
TEST(TevraLPDual, NewtonStepMeetsTheRowsOfTheFactor)
{
    int full = 0;
    for (unsigned seed = 1; seed <= 20; seed++) {
        Kept K(seed, 6, 9, seed % 2);
        if (!K.usable()) continue;
        TEVRAlp &S = K.S;
        const double inc = 0.5;
        const Dual psi(S, inc);
        const std::vector<double> lam0(S.lambda, S.lambda + S.m);
        const std::vector<KVRint> ir0(S.W->ir, S.W->ir + S.m);
        const std::vector<double> r0 = psi.residual(lam0);
        K.h.parm()->PrintLevel = 3;
        double st = 0.0;
        const std::string out = captured([&] { st = tevra_lp_dual_step(S, inc, 1.0); });
        if (contains(out, "brk:")) continue;
        const std::vector<double> r1 = psi.residual(std::vector<double>(S.lambda, S.lambda + S.m));
        double a0 = 0.0, a1 = 0.0;
        for (KVRint i = 0; i < S.m; i++)
            if (ir0[i] <= S.K) {
                a0 = std::max(a0, std::fabs(r0[i]));
                if (!(std::fabs(r1[i]) <= a1)) a1 = std::fabs(r1[i]); /* NaN fails */
            }
        EXPECT_NEAR(st, 1.0, 1e-9) << "seed " << seed;
        EXPECT_GT(a0, 0.1) << "seed " << seed;
        EXPECT_LT(a1, 1e-12 * (1.0 + a0)) << "seed " << seed;
        full++;
    }
    EXPECT_GT(full, 2);
}

/* The error report of a projected point: no bound error, a primal error
 * at the projection's tolerance, the largest |x| (over epsilon) and the
 * largest |lambda| as formed here from the point and the multipliers; the
 * per-element lines only from PrintLevel 3, nothing below 2. */
TEST(TevraLPDual, ErrorReport)
{
    auto value_after = [](const std::string &out, const std::string &label) {
        const size_t p = out.find(label);
        return p == std::string::npos ? std::nan("") : std::atof(out.c_str() + p + label.size());
    };
    for (int with_singletons = 0; with_singletons < 2; with_singletons++) {
        Kept K(7, 6, 9, with_singletons);
        ASSERT_TRUE(K.usable());
        K.h.parm()->PrintLevel = 2;
        std::string out = captured([&] { tevra_errLP(0.5, &K.Com); });
        EXPECT_TRUE(contains(out, "Primal Bound Errors:\nTotal: 0.000000e+00 relative: 0.000000e+00"))
            << out;
        double xmax = 0.0, lmax = 0.0;
        for (KVRint j = 0; j < K.n; j++) xmax = std::max(xmax, std::fabs(K.Com.x[j]));
        for (KVRint i = 0; i < K.m; i++) lmax = std::max(lmax, std::fabs(K.Com.lambda[i]));
        ASSERT_GT(lmax, 0.0);
        EXPECT_NEAR(value_after(out, "Xmax: "), xmax / 0.5, 1e-6 * xmax / 0.5) << out;
        EXPECT_NEAR(value_after(out, "lmax: "), lmax, 1e-6 * lmax) << out;
        EXPECT_TRUE(contains(out, "Primal Equation Errors:")) << out;
        EXPECT_TRUE(contains(out, "Lambda Total: ")) << out;
        EXPECT_TRUE(contains(out, "Dual Equation Errors:")) << out;
        EXPECT_LT(value_after(out, "Primal Total: "), 1e-8) << out;
        EXPECT_EQ(out.find("\n0 "), std::string::npos); /* no per-element lines */
        K.h.parm()->PrintLevel = 3;
        out = captured([&] { tevra_errLP(0.5, &K.Com); });
        EXPECT_NE(out.find("\n0 "), std::string::npos) << out;
        K.h.parm()->PrintLevel = 1;
        EXPECT_EQ(captured([&] { tevra_errLP(0.5, &K.Com); }), "");
    }
}

} // namespace
