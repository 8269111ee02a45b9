/* cg_policy_test.cpp: the hooked iteration under policies with a set-up of
 * their own, built from the shared set-up pieces as the active-set
 * solver's phase builds it: a projection onto the null space of dense
 * equality rows, a face of a quadratic whose evaluation reads its own full
 * point, a penalty slope in the descent test, maximum steps, and the step
 * estimate handed back after each direction update.  References: zembrol
 * on the reduced problem, dense solves and KKT residuals formed here. */
#include "zembrol.h"
#include "cg_iterate.hpp"
#include "zembrol_hooks_util.h"
#include "zembrol_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace zt;
using namespace zembrol_internal;

namespace {

using Vec = std::vector<double>;
const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

double dotv(const double *a, const double *b, KVRint n)
{
    double s = 0;
    for (KVRint i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}
double supv(const double *a, KVRint n)
{
    double s = 0;
    for (KVRint i = 0; i < n; i++) s = std::max(s, std::fabs(a[i]));
    return s;
}
/* y = M v, M dense r by c by columns. */
Vec mul(const Vec &M, const Vec &v, KVRint r, KVRint c)
{
    Vec y(r, 0.0);
    for (KVRint j = 0; j < c; j++)
        for (KVRint i = 0; i < r; i++) y[i] += M[i + j * r] * v[j];
    return y;
}
/* y = M'v. */
Vec mult(const Vec &M, const Vec &v, KVRint r, KVRint c)
{
    Vec y(c, 0.0);
    for (KVRint j = 0; j < c; j++)
        for (KVRint i = 0; i < r; i++) y[j] += M[i + j * r] * v[i];
    return y;
}

/* ------------------------------------------------------------------------ */
/* A policy with its own vectors and set-up.  Derived policies override     */
/* hooks by name; the base reaches them through self(), so that the         */
/* template, cg_exact_step and cg_descent_reset see the derived ones.       */
/* ------------------------------------------------------------------------ */
template <class Self> struct FaceBase {
    static constexpr bool plain = false;
    KVRint n = 0;
    Vec g, d, xnew, gnew, Qd, gp, gnp, Dv, W;
    bool quad = false;
    double *c = nullptr;                                   /* linear term   */
    std::function<void(double *, const double *)> project; /* null: copy   */
    std::function<double(CGcom *)> maxstep;                /* null: +inf   */
    std::function<void(CGcom *, CGrun *, int, double)> on_direction;
    double tol = 1e-10;
    double bbk = -1.0;      /* step handed in (none when not positive)      */
    double estimate = -1.0; /* step estimate of the latest update           */
    long nwrap = 0, ndescent = 0, nrefresh = 0, nkind[6] = {0, 0, 0, 0, 0, 0};

    Self &self() { return static_cast<Self &>(*this); }
    /* Directions: d = P D. */
    void proj(double *out, const double *in)
    {
        if (project)
            project(out, in);
        else
            std::memmove(out, in, n * sizeof(double));
    }
    /* Gradients the updates use (gproj, gnewproj). */
    void pgrad(double *out, const double *in) { proj(out, in); }

    int evaluate(double ag, double *Alpha, const char *what, CGcom *com)
    {
        return cg_evaluate(ag, Alpha, what, com);
    }
    int begin_iter(CGcom *com, CGrun *)
    {
        com->maxstep = maxstep ? maxstep(com) : Inf;
        return CG_GO_ON;
    }
    int quad_step(CGcom *com, CGrun *run) { return cg_exact_step(com, run, self()); }
    int after_line(int status, CGcom *com, CGrun *)
    {
        if (status == CG_AT_MAXSTEP) { /* stop at the point at maxstep */
            std::memcpy(com->x, com->xnew, n * sizeof(double));
            std::memcpy(com->g, com->gnew, n * sizeof(double));
        }
        return status;
    }
    void after_step(CGcom *, CGrun *) {}
    void project_gradient(CGcom *com, CGrun *run)
    {
        double *to = run->restart ? run->gproj : run->gnewproj;
        self().pgrad(to, com->gnew);
        run->gnorm = supv(to, n);
        com->Stat->err = run->gnorm;
    }
    int converged(CGcom *com, CGrun *run)
    {
        if (!(run->gnorm <= tol)) return CG_GO_ON;
        std::memcpy(com->x, com->xnew, n * sizeof(double));
        std::memcpy(com->g, com->gnew, n * sizeof(double));
        return ZEMBROL_OK;
    }
    void quad_refresh(CGcom *com, CGrun *run)
    {
        nrefresh++;
        double zero = 0.0;
        self().evaluate(0.0, &zero, "fg", com);
        self().pgrad(run->gproj, com->g);
    }
    void project_direction(CGcom *com, CGrun *run, int kind, double dnorm2_old)
    {
        nkind[kind]++;
        proj(com->d, run->D);
        estimate = cg_step_estimate(run, kind, dnorm2_old);
        if (on_direction) on_direction(com, run, kind, dnorm2_old);
    }
    int descent(CGcom *com, CGrun *run)
    {
        ndescent++;
        return cg_descent_reset(com, run, self());
    }
    int wrapup(int status, CGcom *com, CGrun *)
    {
        nwrap++;
        return cg_wrapup(status, com);
    }

    /* The set-up of a hooked run on x (n entries) of record D, from the
     * shared pieces; the gradients and direction live in this policy. */
    int run(CGdata *D, double *x, KVRint nn)
    {
        n = nn;
        D->n = n;
        D->x = x;
        CGcom com;
        CGrun run;
        cg_link_record(D, &com);
        cg_init_record(&com);
        int st = cg_choose_method(&com, &run);
        if (st != CG_GO_ON) return st;
        for (Vec *v : {&g, &d, &xnew, &gnew, &Qd, &gp, &gnp, &Dv}) v->assign(n, 0.0);
        W.assign((size_t)(cg_work_size(n, 0, run.LBFGS, run.mem) - 4 * (int64_t)n) + 1, 0.0);
        com.g = g.data();
        com.d = d.data();
        com.xnew = xnew.data();
        com.gnew = gnew.data();
        com.QuadCost = quad;
        if (quad) {
            com.hprod = cb_hprod;
            com.c = c;
            com.Qd = Qd.data();
        } else {
            com.value = cb_value;
            com.grad = cb_grad;
        }
        cg_lmem_layout(&run, W.data(), n);
        run.gproj = gp.data();
        run.gnewproj = gnp.data();
        run.D = Dv.data();

        /* Start: f and g at x, the projected steepest direction. */
        double zero = 0.0;
        st = self().evaluate(0.0, &zero, "fg", &com);
        if (st != CG_EVAL_DONE) return st;
        run.f = com.f;
        self().pgrad(run.gproj, com.g);
        for (KVRint i = 0; i < n; i++) run.D[i] = -run.gproj[i];
        proj(com.d, run.D);
        run.dnorm2 = dotv(run.D, run.D, n);
        run.dphi0 = dotv(com.g, com.d, n);
        run.gnorm = supv(run.gproj, n);
        run.cgtol = tol;
        D->Stat->tol = tol;
        double alpha = bbk > 0 ? bbk
                               : cg_first_step(D->Parm, x, n, com.f, run.gnorm,
                                               dotv(run.gproj, run.gproj, n));
        cg_begin_run(&com, &run, alpha, bbk);
        return cg_iterate_t(&com, &run, self());
    }
};

struct Face : FaceBase<Face> {};

/* The counters a caller clears at the start of its run (the hooked
 * set-up keeps them: they count over all phases of the run). */
void clear_stats(CGdata *D)
{
    D->Stat->iter = D->Stat->nfunc = D->Stat->ngrad = 0;
    D->Stat->IterSub = D->Stat->NumSub = 0;
}
CGdata *quiet_record()
{
    CGdata *D = cg_setup();
    D->Parm->PrintStatus = 0;
    clear_stats(D);
    return D;
}

/* ------------------------------------------------------------------------ */
/* Null space of dense equality rows                                          */
/* ------------------------------------------------------------------------ */

/* min 0.5 x'Hx + c'x subject to A x = b, with A = R Q1' for a random
 * orthogonal [Q1 Q2] and a random R, so that Z = Q2 is an orthonormal basis
 * of the null space of A known without computing it from A. */
struct EqQP {
    KVRint n, m;
    Vec H, c, A, b, Z, x0; /* A m by n, Z n by (n - m), by columns */
    CSC Hs;
};

EqQP make_eqqp(KVRint n, KVRint m, unsigned seed)
{
    EqQP P;
    P.n = n;
    P.m = m;
    Quad q = make_quad(n, 100.0, seed);
    P.H = q.H;
    P.c = q.c;
    P.Hs = to_csc(P.H, n);
    std::mt19937 gen(seed + 1);
    std::uniform_real_distribution<double> U(-1, 1);
    /* Q by Gram-Schmidt (twice) of a random matrix. */
    Vec Q(n * n);
    for (auto &e : Q) e = U(gen);
    for (KVRint j = 0; j < n; j++) {
        double *qj = &Q[j * n];
        for (int pass = 0; pass < 2; pass++)
            for (KVRint k = 0; k < j; k++) {
                double t = dotv(&Q[k * n], qj, n);
                for (KVRint i = 0; i < n; i++) qj[i] -= t * Q[k * n + i];
            }
        double t = std::sqrt(dotv(qj, qj, n));
        for (KVRint i = 0; i < n; i++) qj[i] /= t;
    }
    Vec R(m * m);
    for (KVRint j = 0; j < m; j++)
        for (KVRint i = 0; i < m; i++) R[i + j * m] = U(gen) + (i == j ? 3.0 : 0.0);
    P.A.assign(m * n, 0.0);
    for (KVRint j = 0; j < n; j++)     /* A(:, j) = R Q1(j, :)' */
        for (KVRint k = 0; k < m; k++) /* Q1(j, k) = Q[j + k n] */
            for (KVRint i = 0; i < m; i++) P.A[i + j * m] += R[i + k * m] * Q[j + k * n];
    P.Z.assign(Q.begin() + m * n, Q.end());
    P.x0.resize(n);
    for (auto &e : P.x0) e = U(gen);
    P.b = mul(P.A, P.x0, m, n);
    return P;
}

/* The projection onto null(A): v - A'(AA')^-1 A v, from A alone. */
struct NullProjector {
    const EqQP *P;
    Vec AAt;
    explicit NullProjector(const EqQP &p) : P(&p), AAt(p.m * p.m, 0.0)
    {
        for (KVRint i = 0; i < p.m; i++)
            for (KVRint k = 0; k < p.m; k++)
                for (KVRint j = 0; j < p.n; j++)
                    AAt[i + k * p.m] += p.A[i + j * p.m] * p.A[k + j * p.m];
    }
    void operator()(double *out, const double *in) const
    {
        const KVRint n = P->n, m = P->m;
        Vec v(in, in + n);
        Vec w = chol_solve(AAt, mul(P->A, v, m, n), m);
        Vec t = mult(P->A, w, m, n);
        for (KVRint i = 0; i < n; i++) out[i] = v[i] - t[i];
    }
};

const EqQP *cur_qp;
double qp_value(const double *x, KVRint n, double *g)
{
    Vec xv(x, x + n), Hx = mul(cur_qp->H, xv, n, n);
    double f = 0;
    for (KVRint i = 0; i < n; i++) {
        f += x[i] * (0.5 * Hx[i] + cur_qp->c[i]);
        if (g) g[i] = Hx[i] + cur_qp->c[i];
    }
    return f;
}

/* The same QP solved by zembrol in z, x = x0 + Z z. */
Vec reduced_solution(const EqQP &P)
{
    const KVRint n = P.n, r = P.n - P.m;
    Vec HZ(n * r), Hr(r * r), cr;
    for (KVRint j = 0; j < r; j++) {
        Vec zj(P.Z.begin() + j * n, P.Z.begin() + (j + 1) * n), hz = mul(P.H, zj, n, n);
        std::copy(hz.begin(), hz.end(), HZ.begin() + j * n);
    }
    for (KVRint j = 0; j < r; j++)
        for (KVRint i = 0; i < r; i++) Hr[i + j * r] = dotv(&P.Z[i * n], &HZ[j * n], n);
    Vec g0 = mul(P.H, P.x0, n, n);
    for (KVRint i = 0; i < n; i++) g0[i] += P.c[i];
    cr = mult(P.Z, g0, n, r);
    Vec z(r, 0.0);
    CGdata *D = dense_quad_record(r, Hr.data(), cr.data(), z.data());
    D->Parm->grad_tol = 1e-12;
    EXPECT_EQ(zembrol(D), 0);
    cg_terminate(&D);
    Vec x = P.x0, Zz = mul(P.Z, z, n, r);
    for (KVRint i = 0; i < n; i++) x[i] += Zz[i];
    return x;
}

TEST(CgPolicy, NullSpaceProjectionReachesTheReducedSolution)
{
    const KVRint n = 30, m = 8;
    EqQP P = make_eqqp(n, m, 5);
    cur_qp = &P;
    hprod_matrix = &P.Hs;
    Vec xref = reduced_solution(P);
    NullProjector proj(P);
    struct Case {
        const char *name;
        int LBFGS, memory;
        bool quad;
    } cases[] = {
        {"cg_quad", 0, 11, true},     {"cg_general", 0, 11, false},
        {"lbfgs_quad", 1, 5, true},   {"lbfgs_general", 1, 5, false},
        {"lmcg_quad", 3, 11, true},   {"lmcg_general", 3, 11, false},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        current = qp_value;
        CGdata *D = quiet_record();
        D->Parm->LBFGS = cs.LBFGS;
        D->Parm->LBFGSmemory = cs.memory;
        Face F;
        F.quad = cs.quad;
        F.c = P.c.data();
        F.project = proj;
        F.tol = 1e-9;
        /* The step estimate of each update, against the step just taken:
         * after a CG update alpha |D_prev|^2 / (d_prev'y), after an L-BFGS
         * update s'y / y'y with the projected gradients. */
        Vec Dprev, dprev, gprev, gpprev;
        long ncg = 0, nlbfgs = 0;
        double worst = 0;
        F.on_direction = [&](CGcom *com, CGrun *run, int kind, double) {
            if (!Dprev.empty() && (kind == CG_DIR_CG || kind == CG_DIR_LBFGS)) {
                Vec y(n);
                for (KVRint i = 0; i < n; i++) y[i] = com->g[i] - gprev[i];
                double dy = dotv(dprev.data(), y.data(), n), expect;
                if (kind == CG_DIR_CG) {
                    expect = run->alpha * dotv(Dprev.data(), Dprev.data(), n) / dy;
                    ncg++;
                } else {
                    Vec yp(n);
                    for (KVRint i = 0; i < n; i++) yp[i] = run->gproj[i] - gpprev[i];
                    expect = run->alpha * dy / dotv(yp.data(), yp.data(), n);
                    nlbfgs++;
                }
                worst = std::max(worst, std::fabs(F.estimate - expect) / expect);
            }
            Dprev.assign(run->D, run->D + n);
            dprev.assign(com->d, com->d + n);
            gprev.assign(com->g, com->g + n);
            gpprev.assign(run->gproj, run->gproj + n);
        };
        Vec x = P.x0;
        ASSERT_EQ(F.run(D, x.data(), n), 0) << D->Stat->iter;
        EXPECT_EQ(F.nwrap, 1);
        EXPECT_GT(D->Stat->iter, 3);
        /* The reduced problem's solution. */
        for (KVRint i = 0; i < n; i++) EXPECT_NEAR(x[i], xref[i], 1e-7) << i;
        /* KKT: A x = b; g = A' lambda with lambda from the normal equations. */
        Vec Ax = mul(P.A, x, m, n), g(n);
        for (KVRint i = 0; i < m; i++) EXPECT_NEAR(Ax[i], P.b[i], 1e-10);
        double f = qp_value(x.data(), n, g.data());
        Vec lam = chol_solve(proj.AAt, mul(P.A, g, m, n), m), Atl = mult(P.A, lam, m, n);
        for (KVRint i = 0; i < n; i++) EXPECT_NEAR(g[i], Atl[i], 1e-8);
        EXPECT_NEAR(D->Stat->f, f, 1e-10 * (1 + std::fabs(f)));
        /* The estimates, where the updates form them. */
        if (cs.LBFGS == 1)
            EXPECT_GT(nlbfgs, 0);
        else
            EXPECT_GT(ncg, 0);
        EXPECT_LT(worst, 1e-6);
        D->x = nullptr;
        cg_terminate(&D);
    }
}

TEST(CgPolicy, LaterPhaseRunsAsTheFirst)
{
    /* A phase after others starts with Stat->iter already counting (and
     * maxit bounding the total): its iterates must be those of a first
     * phase, memory switches of method 3 included. */
    const KVRint n = 40;
    for (int LBFGS : {1, 3}) {
        SCOPED_TRACE(LBFGS);
        std::vector<std::vector<double>> xs;
        std::vector<int> iters;
        std::vector<long> ncg;
        for (int before : {0, 700}) {
            std::vector<double> x(n);
            for (KVRint i = 0; i < n; i++) x[i] = (i % 2 == 0) ? -1.2 : 1.0;
            CGdata *D = general_record(rosenbrock, n, x.data());
            clear_stats(D);
            D->Stat->iter = before;
            D->Parm->maxit = 1000 + before;
            D->Parm->LBFGS = LBFGS;
            D->Parm->LBFGSmemory = 5;
            Face F;
            F.tol = 1e-8;
            EXPECT_EQ(F.run(D, x.data(), n), 0);
            xs.push_back(x);
            iters.push_back(D->Stat->iter - before);
            ncg.push_back(F.nkind[CG_DIR_CG] + F.nkind[CG_DIR_LBFGS]);
            D->x = nullptr;
            cg_terminate(&D);
        }
        EXPECT_EQ(iters[0], iters[1]);
        EXPECT_EQ(ncg[0], ncg[1]);
        EXPECT_GT(ncg[0], 0);
        EXPECT_EQ(0, std::memcmp(xs[0].data(), xs[1].data(), n * sizeof(double)));
    }
}

/* ------------------------------------------------------------------------ */
/* A face of a quadratic whose evaluation reads its own full point           */
/* ------------------------------------------------------------------------ */

/* The face fixes the variables outside `free` at their values in the full
 * point u; the face's evaluation at step 0 (f and g at x) works on u, which
 * a quadratic's steps never update (as the active-set solver's full point),
 * so the restart refresh must form u from x itself. */
struct StaleFace : FaceBase<StaleFace> {
    const Vec *H = nullptr, *cfull = nullptr;
    std::vector<KVRint> free;
    Vec u;
    KVRint N = 0;
    Vec full(const double *v, bool fixed_part)
    {
        Vec w = fixed_part ? u : Vec(N, 0.0);
        for (size_t k = 0; k < free.size(); k++) w[free[k]] = v[k];
        return w;
    }
    int evaluate(double, double *Alpha, const char *, CGcom *com)
    {
        com->Stat->ngrad++;
        if (*Alpha == -1.0) { /* Qd = H_FF d */
            Vec hd = mul(*H, full(com->d, false), N, N);
            for (size_t k = 0; k < free.size(); k++) com->Qd[k] = hd[free[k]];
            return CG_EVAL_DONE;
        }
        Vec hu = mul(*H, u, N, N); /* step 0: f and g at u */
        double f = 0;
        for (KVRint i = 0; i < N; i++) f += u[i] * (0.5 * hu[i] + (*cfull)[i]);
        for (size_t k = 0; k < free.size(); k++) com->g[k] = hu[free[k]] + (*cfull)[free[k]];
        com->f = f;
        return CG_EVAL_DONE;
    }
    void quad_refresh(CGcom *com, CGrun *run)
    {
        u = full(com->x, true);
        FaceBase<StaleFace>::quad_refresh(com, run);
    }
};

TEST(CgPolicy, QuadraticFaceRefreshesFromItsPointAtRestarts)
{
    /* 14 variables, 6 fixed: 8 free, within LBFGSmemory (11), so the
     * default selector runs L-BFGS with mem = n; restart_fac 0.5 restarts
     * every 4 iterations. */
    const KVRint N = 14;
    Quad q = make_quad(N, 50.0, 9);
    std::vector<KVRint> fixed = {0, 3, 5, 8, 11, 13}, freev;
    for (KVRint i = 0; i < N; i++)
        if (std::find(fixed.begin(), fixed.end(), i) == fixed.end()) freev.push_back(i);
    const KVRint n = (KVRint)freev.size();
    Vec u0(N);
    for (KVRint i = 0; i < N; i++) u0[i] = 0.3 * std::sin(1.0 + i);
    /* Reference: H_FF x_F = -(c_F + H_F,fixed u_fixed). */
    Vec HFF(n * n), rhs(n);
    for (KVRint j = 0; j < n; j++)
        for (KVRint i = 0; i < n; i++) HFF[i + j * n] = q.H[freev[i] + freev[j] * N];
    for (KVRint i = 0; i < n; i++) {
        rhs[i] = -q.c[freev[i]];
        for (KVRint k : fixed) rhs[i] -= q.H[freev[i] + k * N] * u0[k];
    }
    Vec xref = chol_solve(HFF, rhs, n);

    for (int LBFGS : {3, 0}) {
        SCOPED_TRACE(LBFGS);
        CGdata *D = quiet_record();
        D->Parm->LBFGS = LBFGS;
        D->Parm->restart_fac = 0.5;
        StaleFace F;
        F.quad = true;
        F.H = &q.H;
        F.cfull = &q.c;
        F.free = freev;
        F.N = N;
        F.u = u0;
        F.tol = 1e-11;
        long nrestart = 0;
        F.on_direction = [&](CGcom *, CGrun *run, int kind, double) {
            if (kind == CG_DIR_RESTART) nrestart++;
            if (LBFGS == 3) {
                EXPECT_EQ(run->LBFGS, 1);
            }
        };
        Vec x(n);
        for (KVRint k = 0; k < n; k++) x[k] = u0[freev[k]];
        ASSERT_EQ(F.run(D, x.data(), n), 0);
        EXPECT_GT(F.nrefresh, 0);
        EXPECT_EQ(F.nrefresh, nrestart);
        for (KVRint k = 0; k < n; k++) EXPECT_NEAR(x[k], xref[k], 1e-9) << k;
        /* The reported value is the objective at the returned point. */
        Vec xf = F.full(x.data(), true), hx = mul(q.H, xf, N, N);
        double f = 0;
        for (KVRint i = 0; i < N; i++) f += xf[i] * (0.5 * hx[i] + q.c[i]);
        EXPECT_NEAR(D->Stat->f, f, 1e-12 * (1 + std::fabs(f)));
        D->x = nullptr;
        cg_terminate(&D);
    }
}

/* ------------------------------------------------------------------------ */
/* The descent test as a hook                                                 */
/* ------------------------------------------------------------------------ */

/* F(x) = 0.5 (x - u)'W(x - u) + p'x with the linear term kept out of the
 * gradient, as a penalty term is: g = W(x - u), the slopes and the
 * projected gradients include p, and the descent test adds the penalty
 * slope t = p'd to g'd.  Minimizer x = u - W^-1 p. */
Vec pen_w, pen_u, pen_p;
struct PenaltySlope : FaceBase<PenaltySlope> {
    long flat = 0;      /* descent tests with g'd >= 0 (a false alarm)      */
    int flip_at = -1;   /* iteration whose direction is turned uphill       */
    double fobj(const double *x, double *g)
    {
        double f = 0;
        for (KVRint i = 0; i < n; i++) {
            double t = x[i] - pen_u[i];
            f += 0.5 * pen_w[i] * t * t + pen_p[i] * x[i];
            if (g) g[i] = pen_w[i] * t;
        }
        return f;
    }
    int evaluate(double, double *Alpha, const char *, CGcom *com)
    {
        if (*Alpha == 0.0) {
            com->f = fobj(com->x, com->g);
            return CG_EVAL_DONE;
        }
        for (KVRint i = 0; i < n; i++) com->xnew[i] = com->x[i] + *Alpha * com->d[i];
        com->f = fobj(com->xnew, com->gnew);
        com->df = dotv(com->gnew, com->d, n) + dotv(pen_p.data(), com->d, n);
        return CG_EVAL_DONE;
    }
    void pgrad(double *out, const double *in) /* the gradient of F */
    {
        for (KVRint i = 0; i < n; i++) out[i] = in[i] + pen_p[i];
    }
    int begin_iter(CGcom *com, CGrun *run)
    {
        com->maxstep = Inf;
        run->dphi0 += dotv(pen_p.data(), com->d, n); /* the line search's slope */
        return CG_GO_ON;
    }
    void project_direction(CGcom *com, CGrun *run, int kind, double dn)
    {
        FaceBase<PenaltySlope>::project_direction(com, run, kind, dn);
        if (com->Stat->iter == flip_at)
            for (KVRint i = 0; i < n; i++) com->d[i] = -com->d[i];
    }
    int descent(CGcom *com, CGrun *run)
    {
        ndescent++;
        /* The slope of d at the new x. */
        double gd = dotv(com->g, com->d, n);
        EXPECT_NEAR(run->dphi0, gd, 1e-12 * std::sqrt(dotv(com->g, com->g, n) * dotv(com->d, com->d, n)));
        if (run->dphi0 >= 0.0) flat++;
        double t = dotv(pen_p.data(), com->d, n);
        return (t + run->dphi0 >= 0.0) ? -5 : CG_GO_ON;
    }
};

TEST(CgPolicy, DescentHookAddsThePenaltySlopeAndReplacesTheReset)
{
    const KVRint n = 20;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> U(-1, 1);
    pen_w.resize(n);
    pen_u.resize(n);
    pen_p.resize(n);
    for (KVRint i = 0; i < n; i++) {
        pen_w[i] = std::pow(100.0, (double)i / (n - 1));
        pen_u[i] = U(gen);
        pen_p[i] = 2.0 * U(gen);
    }
    struct Case {
        int LBFGS, memory;
    } cases[] = {{0, 11}, {1, 5}, {3, 5}};
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.LBFGS);
        /* Converges to the minimizer of F without a reset, although g'd
         * alone would have signalled uphill directions. */
        CGdata *D = quiet_record();
        D->Parm->LBFGS = cs.LBFGS;
        D->Parm->LBFGSmemory = cs.memory;
        PenaltySlope F;
        F.tol = 1e-9;
        Vec x(n, 0.0);
        ASSERT_EQ(F.run(D, x.data(), n), 0);
        for (KVRint i = 0; i < n; i++) EXPECT_NEAR(x[i], pen_u[i] - pen_p[i] / pen_w[i], 1e-8);
        EXPECT_GT(F.flat, 0);
        EXPECT_EQ(F.nkind[CG_DIR_RESET], 0);
        long ndir = 0;
        for (long k : F.nkind) ndir += k;
        EXPECT_EQ(F.ndescent, ndir);

        /* An uphill direction for F at iteration 3: the hook's status is
         * returned at once, without the wrap-up, Stat untouched. */
        PenaltySlope G;
        G.flip_at = 3;
        D->Stat->iter = 0;
        D->Stat->status = 12345;
        D->Stat->f = 678.0;
        Vec y(n, 0.0);
        EXPECT_EQ(G.run(D, y.data(), n), -5);
        EXPECT_EQ(D->Stat->iter, 3);
        EXPECT_EQ(G.nwrap, 0);
        EXPECT_EQ(D->Stat->status, 12345);
        EXPECT_EQ(D->Stat->f, 678.0);
        D->x = nullptr;
        cg_terminate(&D);
    }
}

TEST(CgPolicy, DefaultDescentTestResetsAnUphillDirection)
{
    /* The pass-through policy with the direction of iteration 4 turned
     * uphill: the minimizer's test restarts along -g with empty memories,
     * and the run still ends at the minimizer x_i = i/n. */
    const KVRint n = 40;
    for (int LBFGS : {0, 1, 3}) {
        SCOPED_TRACE(LBFGS);
        std::vector<double> x(n, 2.0);
        CGdata *D = general_record(sepquartic, n, x.data());
        D->Parm->LBFGS = LBFGS;
        D->Parm->LBFGSmemory = 5;
        D->Parm->grad_tol = 1e-9;
        PassThrough hooks;
        long flipped = 0, checked = 0;
        hooks.inspect = [&](CGcom *com, CGrun *run) {
            if (hooks.last_kind == CG_DIR_RESET) {
                EXPECT_EQ(run->memk, 0);
                for (KVRint i = 0; i < n; i++) EXPECT_EQ(com->d[i], -run->gproj[i]);
                checked++;
            } else if (com->Stat->iter == 4 && flipped == 0) {
                for (KVRint i = 0; i < n; i++) com->d[i] = -com->d[i];
                flipped++;
            }
        };
        EXPECT_EQ(cg_drive_t(D, hooks), 0);
        EXPECT_EQ(flipped, 1);
        EXPECT_EQ(checked, 1);
        EXPECT_EQ(hooks.nkind[CG_DIR_RESET], 1);
        for (KVRint i = 0; i < n; i++) EXPECT_NEAR(x[i], (double)i / n, 1e-8);
        cg_terminate(&D);
    }
}

/* ------------------------------------------------------------------------ */
/* Step estimate                                                              */
/* ------------------------------------------------------------------------ */

TEST(CgPolicy, StepEstimateIsGuarded)
{
    struct Case {
        int kind;
        double alpha, dphi, dphi0, scale, dn_old, expect;
    } cases[] = {
        {CG_DIR_CG, 0.5, -0.1, -1.1, 7.0, 4.0, 2.0},  /* 0.5 * 4 / 1          */
        {CG_DIR_CG, 0.5, -1.1, -1.1, 7.0, 4.0, -1.0}, /* d'y = 0              */
        {CG_DIR_CG, 0.5, -2.0, -1.1, 7.0, 4.0, -1.0}, /* d'y < 0              */
        {CG_DIR_CG, 0.5, NaN, -1.1, 7.0, 4.0, -1.0},
        {CG_DIR_CG, 1.0, 1e-300, 0.0, 7.0, 1e300, -1.0}, /* overflows          */
        {CG_DIR_LBFGS, 0.5, -0.1, -1.1, 0.25, 4.0, 0.25},
        {CG_DIR_RESTART, 0.5, -0.1, -1.1, 1.0, 4.0, 1.0},
        {CG_DIR_SUBSPACE, 0.5, -0.1, -1.1, NaN, 4.0, -1.0},
        {CG_DIR_FIRST_FULL, 0.5, -0.1, -1.1, -3.0, 4.0, -1.0},
    };
    for (auto &cs : cases) {
        CGrun run;
        run.alpha = cs.alpha;
        run.dphi = cs.dphi;
        run.dphi0 = cs.dphi0;
        run.scale = cs.scale;
        EXPECT_EQ(cg_step_estimate(&run, cs.kind, cs.dn_old), cs.expect)
            << cs.kind << " " << cs.dphi;
    }
}

TEST(CgPolicy, StepHandedInIsTheScaleUntilAnUpdateMeasuresOne)
{
    /* Conjugate gradients restarting every iteration never compute a
     * scale: each restart hands back the step given at the start, which
     * the memory set-up's scale = 1 must not have replaced. */
    const KVRint n = 10;
    std::vector<double> x(n, 2.0);
    CGdata *D = general_record(sepquartic, n, x.data());
    clear_stats(D);
    D->Parm->LBFGS = 0;
    D->Parm->restart_fac = 0.1; /* nrestart = 1 */
    Face F;
    F.bbk = 0.37;
    long nrestart = 0;
    F.on_direction = [&](CGcom *, CGrun *, int kind, double) {
        EXPECT_EQ(kind, CG_DIR_RESTART);
        EXPECT_EQ(F.estimate, 0.37);
        nrestart++;
    };
    EXPECT_EQ(F.run(D, x.data(), n), 0);
    EXPECT_GT(nrestart, 0);
    D->x = nullptr;
    cg_terminate(&D);
}

/* ------------------------------------------------------------------------ */
/* The value reported after an exit at the maximum step                       */
/* ------------------------------------------------------------------------ */

/* The largest step along d within x <= hi (bounds above only). */
double box_step(CGcom *com, double hi)
{
    double s = Inf;
    for (KVRint j = 0; j < com->n; j++)
        if (com->d[j] > 0) s = std::min(s, (hi - com->x[j]) / com->d[j]);
    return s;
}

TEST(CgPolicy, ExitAtMaxstepReportsTheValueAtTheReturnedPoint)
{
    /* General objective: the line search reaches the bound x <= 0.3 on the
     * way to the minimizer x_i = i/6. */
    const KVRint n = 6;
    const double hi = 0.3;
    for (int LBFGS : {0, 1}) {
        SCOPED_TRACE(LBFGS);
        std::vector<double> x(n, 0.0);
        CGdata *D = general_record(sepquartic, n, x.data());
        clear_stats(D);
        D->Parm->LBFGS = LBFGS;
        Face F;
        F.maxstep = [&](CGcom *com) { return box_step(com, hi); };
        double f0 = sepquartic(x.data(), n, nullptr);
        EXPECT_EQ(F.run(D, x.data(), n), CG_AT_MAXSTEP);
        EXPECT_EQ(D->Stat->status, CG_AT_MAXSTEP);
        EXPECT_DOUBLE_EQ(D->Stat->f, sepquartic(x.data(), n, nullptr));
        EXPECT_LT(D->Stat->f, f0);
        EXPECT_NEAR(*std::max_element(x.begin(), x.end()), hi, 1e-12);
        D->x = nullptr;
        cg_terminate(&D);
    }
}

/* Quadratic: the policy's exact step stops at the bound and updates f and g
 * from H d, without an evaluation. */
struct QuadBox : FaceBase<QuadBox> {
    double before = NaN; /* the value at x before the step to the bound */
    int quad_step(CGcom *com, CGrun *run)
    {
        double m1 = -1.0;
        self().evaluate(0.0, &m1, "fg", com);
        double dQd = dotv(com->d, com->Qd, n), alpha = -run->dphi0 / dQd;
        if (!(alpha >= com->maxstep)) return cg_exact_step(com, run, self());
        double s = com->maxstep;
        before = run->f;
        for (KVRint i = 0; i < n; i++) {
            com->x[i] += s * com->d[i];
            com->g[i] += s * com->Qd[i];
        }
        com->f = run->f + s * (run->dphi0 + 0.5 * s * dQd);
        return CG_AT_MAXSTEP;
    }
};

TEST(CgPolicy, QuadraticStepToTheBoundReportsTheValueAtTheBound)
{
    const KVRint n = 6;
    Quad q = make_quad(n, 20.0, 11);
    CSC s = to_csc(q.H, n);
    hprod_matrix = &s;
    Vec xs = chol_solve(q.H, Vec(q.c.begin(), q.c.end()), n); /* -x* */
    double hi = 0.5 * -*std::min_element(xs.begin(), xs.end()); /* cuts x* */
    CGdata *D = quiet_record();
    D->Parm->LBFGS = 0;
    QuadBox F;
    F.quad = true;
    F.c = q.c.data();
    F.maxstep = [&](CGcom *com) { return box_step(com, hi); };
    Vec x(n, 0.0);
    EXPECT_EQ(F.run(D, x.data(), n), CG_AT_MAXSTEP);
    Vec hx = mul(q.H, x, n, n);
    double f = 0;
    for (KVRint i = 0; i < n; i++) f += x[i] * (0.5 * hx[i] + q.c[i]);
    EXPECT_NEAR(D->Stat->f, f, 1e-13 * (1 + std::fabs(f)));
    EXPECT_LT(D->Stat->f, F.before);
    EXPECT_NEAR(*std::max_element(x.begin(), x.end()), hi, 1e-12);
    D->x = nullptr;
    cg_terminate(&D);
}

} // namespace
