/* The working record of a run as the phases see it after the start
 * projection, taken through the general path step by step up to the
 * adoption of the projection solver's internal problem.  Also small dense
 * references (the reduced problem, a cold projection, least-squares
 * projection) and the checks of a compressed state against the caller's
 * problem. */
#ifndef TEVRA_FACE_UTIL_H
#define TEVRA_FACE_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tevra_proj_util.h"
#include "tevra_run_util.h"

namespace facetest {

using projtest::INF;
using projtest::Poly;

/* The objective of the runs of these tests: f = |x - z|^2 / 2 over the
 * user columns. */
inline std::vector<double> &objective_center()
{
    static std::vector<double> z;
    return z;
}
inline void center_value(double *f, double *x, KVRint n)
{
    const std::vector<double> &z = objective_center();
    double s = 0.0;
    for (KVRint j = 0; j < n; j++) s += 0.5 * (x[j] - z[j]) * (x[j] - z[j]);
    *f = s;
}
inline void center_grad(double *g, double *x, KVRint n)
{
    const std::vector<double> &z = objective_center();
    for (KVRint j = 0; j < n; j++) g[j] = x[j] - z[j];
}

/* A run of the general path for the nonlinear problem min |x - z|^2 / 2
 * over the polyhedron P, started from P.y (rows unscaled, so that the
 * multipliers are the caller's) with the projection solver as projector
 * (also for one row), taken up to the adoption of the projection
 * solver's internal problem and entered into the active-set gradient
 * projection (location, free list ifree = colperm) as that phase does,
 * past the run's first projection: the working problem as the compression,
 * the restoration and the face routines meet it.  Working columns are in
 * the projection solver's internal order; P's columns are the user ones. */
struct Kept {
    Handle h;
    Poly P;
    std::vector<double> x0, lam, z;
    StepRun R;
    TEVRAcom &Com;
    KVRint m = 0, n = 0, ni = 0;
    HVcom *I = nullptr;
    HVprob *Prob() { return I->Prob; }
    HVwork *W() { return I->Work; }

    explicit Kept(const Poly &poly, unsigned seed = 1)
        : P(poly), Com(R.Com)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> U(-1.0, 1.0);
        z.resize(P.n);
        for (auto &v : z) v = U(rng);
        objective_center() = z;
        x0 = P.y;
        lam.assign(P.m, 0.0);
        TEVRAdata *D = h.D;
        D->ncol = P.n;
        D->nrow = P.m;
        D->lo = P.lo.data();
        D->hi = P.hi.data();
        D->x = x0.data();
        D->Ap = P.Ap.data();
        D->Ai = P.Ai.data();
        D->Ax = P.Ax.data();
        D->bl = P.bl.data();
        D->bu = P.bu.data();
        D->lambda = lam.data();
        D->value = center_value;
        D->grad = center_grad;
        TEVRAparm *Parm = h.parm();
        Parm->NL = TRUE;
        Parm->PrintStatus = FALSE;
        Parm->ScaleRows = FALSE;
        Parm->use_lombret = FALSE; /* one row, too, goes to the projection solver */
        Parm->GPtol = 1e-12;
        Parm->grad_tol = 1e-10;
        EXPECT_EQ(R.prepare(D, TEVRA_NL), 0);
        EXPECT_EQ(R.start(), -1);
        I = Com.hvcom;
        m = Com.nrow;
        n = Com.ncol;
        ni = Com.ni;
        /* entry of the active-set gradient projection from gradient
         * projection, past the run's first projection */
        Com.location = TEVRA_ACTIVE_GP;
        kvr_copyi(Com.ifree, Com.colperm, n);
        Com.order = Com.ifree;
        Com.initial_projection = 0;
        Com.testtol = 1e-13;
    }

    /* The run ends as the phase loop ends it, through the full wrap-up. */
    ~Kept() { R.end(TEVRA_OK, false); }

    /* The point in user columns (every column, the fixed ones included). */
    std::vector<double> user_point() { return std::vector<double>(Com.userx, Com.userx + P.n); }

    /* Number of columns and rows the solver holds at a bound / active. */
    KVRint bound_columns()
    {
        KVRint c = 0;
        for (KVRint k = 0; k < Prob()->ncol; k++) c += W()->ib[k] != 0;
        return c;
    }
    KVRint active_inequalities()
    {
        KVRint c = 0;
        for (KVRint k = 1; k <= Prob()->ni; k++)
            c += W()->ir[Prob()->ineq_row[k]] <= Prob()->ni;
        return c;
    }
};

/* The problem of the compressed state in the caller's terms: the kept
 * columns (user columns ifree[0..nf-1], in that order) with their bounds,
 * every caller row with the removed columns' values moved into its sides,
 * and each removed row (bound_rows) an equality at its recorded side.
 * rowperm maps internal rows to caller rows. */
inline Poly reduced_problem(Kept &K)
{
    const Poly &P = K.P;
    TEVRAcom &C = K.Com;
    const KVRint *rowperm = K.Prob()->rowperm;
    Poly R;
    R.m = P.m;
    R.n = C.nf;
    R.A.assign((size_t)R.m * R.n, 0.0);
    R.bl = P.bl;
    R.bu = P.bu;
    std::vector<bool> kept(P.n, false);
    for (KVRint k = 0; k < C.nf; k++) {
        const KVRint c = C.ifree[k];
        kept[c] = true;
        for (KVRint i = 0; i < P.m; i++) R.A[(size_t)i * R.n + k] = P.a(i, c);
        R.lo.push_back(P.lo[c]);
        R.hi.push_back(P.hi[c]);
    }
    for (KVRint c = 0; c < P.n; c++) {
        if (kept[c]) continue;
        const double v = C.userx[c];
        for (KVRint i = 0; i < P.m; i++) {
            R.bl[i] -= P.a(i, c) * v;
            R.bu[i] -= P.a(i, c) * v;
        }
    }
    for (KVRint q = 0; q < C.nr; q++) {
        const KVRint e = C.bound_rows[q];
        const KVRint i = rowperm[(e < 0) ? ~e : e - 1];
        if (e < 0)
            R.bu[i] = R.bl[i];
        else
            R.bl[i] = R.bu[i];
    }
    R.y.assign(R.n, 0.0);
    R.pack();
    return R;
}

/* The caller's entry of internal row i in free variable k: row
 * rowperm[i], user column ifree[k]. */
inline double user_a(Kept &K, KVRint i, KVRint k)
{
    return K.P.a(K.Prob()->rowperm[i], K.Com.ifree[k]);
}

inline bool same_side(double a, double b)
{
    return a == b || std::fabs(a - b) <= 1e-12 * (1.0 + std::fabs(a));
}

/* The compressed working problem against the reduced problem of the
 * caller's terms, and its own invariants: every column free, and in the
 * kept matrix the caller's column over the internal rows, its active rows
 * (ir 0) first in increasing order, Anz of them; the matrix by rows the
 * caller's rows over the free columns and entry for entry the transpose of
 * the columns, AFTp = ATp; the active-row list linked both ways in
 * increasing order, each row's right side its side in the reduced problem;
 * the inequalities in increasing row order, every one inactive with code
 * ni + its number and with the reduced problem's sides; the lists of
 * inequalities, of their blocks and of the block starts ending where they
 * must. */
inline void expect_consistent(Kept &K, const char *what = "")
{
    SCOPED_TRACE(what);
    const HVprob *Prob = K.Prob();
    const HVwork *W = K.W();
    TEVRAcom &C = K.Com;
    const KVRint m = K.m, nf = C.nf, ni = Prob->ni;
    ASSERT_EQ(Prob->ncol, nf);
    EXPECT_EQ((KVRint)W->A->ncol, nf);
    EXPECT_EQ((KVRint)W->A->nzmax, Prob->Ap[nf]);
    const Poly R = reduced_problem(K);
    std::vector<std::vector<std::pair<KVRint, double>>> byrow(m), bycol(m);
    for (KVRint k = 0; k < nf; k++) {
        EXPECT_EQ(W->ib[k], 0) << "column " << k;
        std::vector<double> col(m, 0.0);
        KVRint last = -1;
        for (KVRint p = Prob->Ap[k]; p < Prob->Ap[k + 1]; p++) {
            const KVRint i = Prob->Ai[p];
            col[i] = Prob->Ax[p];
            bycol[i].push_back({k, Prob->Ax[p]});
            const bool front = p < Prob->Ap[k] + Prob->Anz[k];
            EXPECT_EQ(front, W->ir[i] == 0) << "column " << k << " row " << i;
            if (front) {
                EXPECT_GT(i, last) << "column " << k;
                last = i;
            }
        }
        for (KVRint i = 0; i < m; i++) EXPECT_EQ(col[i], user_a(K, i, k)) << k << " " << i;
    }
    for (KVRint i = 0; i < m; i++) {
        std::vector<double> row(nf, 0.0);
        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
            row[W->ATi[p]] = W->ATx[p];
            byrow[i].push_back({W->ATi[p], W->ATx[p]});
        }
        for (KVRint k = 0; k < nf; k++) EXPECT_EQ(row[k], user_a(K, i, k)) << i << " " << k;
        std::sort(byrow[i].begin(), byrow[i].end());
        EXPECT_EQ(byrow[i], bycol[i]) << "row " << i;
        EXPECT_EQ(W->AFTp[i], W->ATp[i]);
    }
    KVRint prev = m, count = 0;
    for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
        EXPECT_EQ(W->RLinkDn[i], prev);
        if (prev < m) {
            EXPECT_LT(prev, i);
        }
        EXPECT_EQ(W->ir[i], 0);
        EXPECT_TRUE(same_side(C.b[i], R.bl[Prob->rowperm[i]])) << "row " << i;
        EXPECT_EQ(R.bl[Prob->rowperm[i]], R.bu[Prob->rowperm[i]]);
        prev = i;
        count++;
    }
    EXPECT_EQ(W->RLinkDn[m], prev);
    EXPECT_EQ(count + ni, m);
    for (KVRint k = 1; k <= ni; k++) {
        const KVRint row = Prob->ineq_row[k];
        EXPECT_EQ(W->ir[row], ni + k);
        if (k > 1) {
            EXPECT_LT(Prob->ineq_row[k - 1], row);
        }
        EXPECT_TRUE(same_side(C.bl[k], R.bl[Prob->rowperm[row]])) << "inequality " << k;
        EXPECT_TRUE(same_side(C.bu[k], R.bu[Prob->rowperm[row]])) << "inequality " << k;
    }
    EXPECT_EQ(Prob->ineq_row[ni + 1], m);
    EXPECT_EQ(W->sol_to_blk[ni + 1], W->blks);
    EXPECT_EQ(W->col_start[W->blks], nf);
}

/* Each variable that the compressed state C removed sits at its recorded
 * bound, in userx and in the point xu of the caller's columns, and each
 * row it made an equality is at its recorded side at xu.  P is the
 * caller's problem; rowperm maps internal rows to caller rows. */
inline void expect_removed_at_their_sides(const Poly &P, const TEVRAcom &C,
                                          const KVRint *rowperm,
                                          const std::vector<double> &xu)
{
    for (KVRint q = 0; q < C.nc; q++) {
        const KVRint e = C.bound_cols[q];
        const KVRint c = (e < 0) ? ~e : e;
        const double bound = (e < 0) ? P.lo[c] : P.hi[c];
        EXPECT_EQ(C.userx[c], bound) << "user column " << c;
        EXPECT_EQ(xu[c], bound) << "user column " << c;
    }
    const std::vector<double> r = P.row_values(xu);
    for (KVRint q = 0; q < C.nr; q++) {
        const KVRint e = C.bound_rows[q];
        const KVRint i = rowperm[(e < 0) ? ~e : e - 1];
        const double side = (e < 0) ? P.bl[i] : P.bu[i];
        EXPECT_NEAR(r[i], side, 1e-8 * (1 + std::fabs(side))) << "row " << i;
    }
}

/* Cold projection of R.y by a fresh projection solver record: x and the
 * multipliers in R's order.  Returns the solver's status. */
inline int cold_projection(Poly &R, std::vector<double> &x, std::vector<double> &lam)
{
    HVdata *hv = holvik_setup();
    x.assign(R.n, 0.0);
    lam.assign(R.m, 0.0);
    hv->nrow = R.m;
    hv->ncol = R.n;
    KVRint ni = 0;
    for (KVRint i = 0; i < R.m; i++) ni += R.bl[i] < R.bu[i];
    hv->ni = ni;
    hv->Ap = R.Ap.data();
    hv->Ai = R.Ai.data();
    hv->Ax = R.Ax.data();
    hv->bl = R.bl.data();
    hv->bu = R.bu.data();
    hv->lo = R.lo.data();
    hv->hi = R.hi.data();
    hv->y = R.y.data();
    hv->x = x.data();
    hv->lambda = lam.data();
    hv->Parm->PrintStatus = FALSE;
    hv->Parm->check_if_y_feas = 0;
    hv->Parm->grad_tol = 1e-12;
    const int s = holvik(hv);
    holvik_terminate(&hv);
    return s;
}

inline double max_abs_diff(const double *a, const double *b, KVRint n)
{
    double e = 0.0;
    for (KVRint j = 0; j < n; j++) {
        const double t = std::fabs(a[j] - b[j]);
        if (!(t <= e)) e = t;
    }
    return e;
}

/* Rows of the kept problem that the factor holds (equalities and active
 * inequalities). */
inline std::vector<KVRint> factor_rows(Kept &K)
{
    std::vector<KVRint> r;
    const KVRint m = K.m;
    for (KVRint i = K.W()->RLinkUp[m]; i < m; i = K.W()->RLinkUp[i]) r.push_back(i);
    return r;
}

/* Row i of the kept problem's matrix over its columns, dense. */
inline std::vector<double> dense_row(Kept &K, KVRint i)
{
    std::vector<double> a(K.Prob()->ncol, 0.0);
    const HVwork *W = K.W();
    for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) a[W->ATi[p]] = W->ATx[p];
    return a;
}

/* The rows (dense, equal length) are linearly independent (modified
 * Gram-Schmidt with a relative tolerance). */
inline bool full_row_rank(std::vector<std::vector<double>> rows)
{
    for (size_t r = 0; r < rows.size(); r++) {
        double n0 = 0.0;
        for (double v : rows[r]) n0 += v * v;
        for (size_t q = 0; q < r; q++) {
            double t = 0.0;
            for (size_t j = 0; j < rows[r].size(); j++) t += rows[r][j] * rows[q][j];
            for (size_t j = 0; j < rows[r].size(); j++) rows[r][j] -= t * rows[q][j];
        }
        double nr = 0.0;
        for (double v : rows[r]) nr += v * v;
        if (!(nr > 1e-16 * n0) || n0 == 0.0) return false;
        for (double &v : rows[r]) v /= std::sqrt(nr);
    }
    return true;
}

/* The least-squares projection of g onto the null space of the rows
 * (dense, over the listed columns; others left as they are): gproj = g -
 * A' lambda with (A A') lambda = A g by the normal equations.  Rows of
 * zero norm over the listed columns get lambda 0. */
inline bool dense_null_projection(const std::vector<std::vector<double>> &rows,
                                  const std::vector<bool> &listed,
                                  const std::vector<double> &g,
                                  std::vector<double> &gproj,
                                  std::vector<double> &lambda)
{
    const size_t k = rows.size(), n = g.size();
    std::vector<size_t> use;
    for (size_t r = 0; r < k; r++) {
        double s = 0.0;
        for (size_t j = 0; j < n; j++)
            if (listed[j]) s += rows[r][j] * rows[r][j];
        if (s > 0.0) use.push_back(r);
    }
    const int u = (int)use.size();
    std::vector<double> M((size_t)u * u, 0.0), rhs(u, 0.0);
    for (int p = 0; p < u; p++) {
        for (size_t j = 0; j < n; j++)
            if (listed[j]) rhs[p] += rows[use[p]][j] * g[j];
        for (int q = 0; q < u; q++)
            for (size_t j = 0; j < n; j++)
                if (listed[j]) M[p * u + q] += rows[use[p]][j] * rows[use[q]][j];
    }
    if (u > 0 && !projtest::dense_solve(M, rhs, u)) return false;
    lambda.assign(k, 0.0);
    for (int p = 0; p < u; p++) lambda[use[p]] = rhs[p];
    gproj = g;
    for (size_t j = 0; j < n; j++) {
        if (!listed[j]) continue;
        for (size_t r = 0; r < k; r++) gproj[j] -= rows[r][j] * lambda[r];
    }
    return true;
}

} // namespace facetest

#endif
