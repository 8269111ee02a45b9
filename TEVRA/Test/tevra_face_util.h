/* The working record of a run as the phases see it after the start
 * projection: a projection solver's kept state (built by a direct holvik
 * call on a polyhedron) adopted into a hand-filled TEVRAcom, with every
 * array the compression, the restoration and the face routines read.  Also
 * small dense references (least-squares projection, matrix products). */
#ifndef TEVRA_FACE_UTIL_H
#define TEVRA_FACE_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tevra_proj_util.h"
#include "tevra_internal.h"
#include "holvik_internal.h"

namespace facetest {

using projtest::INF;
using projtest::Poly;

/* A kept projection state of the polyhedron P (projection of P.y) adopted
 * as the phases' working problem: working columns in the projection
 * solver's internal order, user columns in P's order. */
struct Kept {
    Handle h;
    Poly P;
    TEVRAcom Com;
    KVRint m = 0, n = 0, ni = 0;
    /* arrays of the working record */
    std::vector<double> xu, lam, yv, x, g, userx, userg, lo, hi, b, bl, bu,
        copylo, copyhi, cb, cbl, cbu, cATx, cAx, d, xnew, gnew, gtot, Qd;
    std::vector<KVRint> colperm, invperm, ifree, bound_cols, bound_rows,
        row_to_ineq, cAp, cAi, cATp, cATi, cineq, csol;
    std::vector<KVRint> ccol_start;
    HVcom *I = nullptr;
    HVprob *Prob() { return I->Prob; }
    HVwork *W() { return I->Work; }

    /* gradient of the test objective in user columns: g(x) = x - z */
    std::vector<double> z;

    explicit Kept(const Poly &poly, unsigned seed = 1) : P(poly)
    {
        std::memset(&Com, 0, sizeof Com);
        m = P.m;
        n = P.n;
        HVdata *hv = h.D->hvdata;
        xu.assign(n, 0.0);
        lam.assign(m, 0.0);
        yv = P.y;
        hv->nrow = m;
        hv->ncol = n;
        for (KVRint i = 0; i < m; i++)
            if (P.bl[i] < P.bu[i]) ni++;
        hv->ni = ni;
        hv->Ap = P.Ap.data();
        hv->Ai = P.Ai.data();
        hv->Ax = P.Ax.data();
        hv->bl = P.bl.data();
        hv->bu = P.bu.data();
        hv->lo = P.lo.data();
        hv->hi = P.hi.data();
        hv->y = yv.data();
        hv->x = xu.data();
        hv->lambda = lam.data();
        HVparm *hp = hv->Parm;
        hp->PrintStatus = FALSE;
        hp->return_data = TRUE;
        hp->check_if_y_feas = 0;
        hp->permute = TRUE;
        hp->getfactor = TRUE;
        hp->grad_tol = 1e-12;
        EXPECT_EQ(holvik(hv), 0);
        I = hv->priordata;
        adopt(seed);
    }

    void adopt(unsigned seed)
    {
        HVprob *Pr = Prob();
        HVwork *Wk = W();
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> U(-1.0, 1.0);
        z.resize(n);
        for (auto &v : z) v = U(rng);
        /* the point and gradient in user columns and working order */
        colperm.assign(Pr->colperm, Pr->colperm + n);
        invperm.assign(n, -1);
        for (KVRint k = 0; k < n; k++) invperm[colperm[k]] = k;
        userx = xu;
        userg.resize(n);
        for (KVRint j = 0; j < n; j++) userg[j] = userx[j] - z[j];
        x.resize(n);
        g.resize(n);
        for (KVRint k = 0; k < n; k++) {
            x[k] = userx[colperm[k]];
            g[k] = userg[colperm[k]];
        }
        ifree = colperm;
        /* the working problem is the internal one */
        lo.assign(Pr->lo, Pr->lo + n);
        hi.assign(Pr->hi, Pr->hi + n);
        b.assign(Pr->b, Pr->b + m);
        bl.assign(Pr->bl, Pr->bl + ni + 1);
        bu.assign(Pr->bu, Pr->bu + ni + 1);
        bl[0] = bu[0] = 0.0;
        const KVRint nnz = Pr->Ap[n];
        cAp.assign(Pr->Ap, Pr->Ap + n + 1);
        cAi.assign(Pr->Ai, Pr->Ai + nnz);
        cAx.assign(Pr->Ax, Pr->Ax + nnz);
        cATp.assign(Wk->ATp, Wk->ATp + m + 1);
        cATi.assign(Wk->ATi, Wk->ATi + nnz);
        cATx.assign(Wk->ATx, Wk->ATx + nnz);
        cineq.assign(Pr->ineq_row, Pr->ineq_row + ni + 2);
        csol.assign(Wk->sol_to_blk, Wk->sol_to_blk + ni + 2);
        ccol_start.assign(Wk->col_start, Wk->col_start + Wk->blks + 1);
        cb = b;
        cbl = bl;
        cbu = bu;
        copylo = lo;
        copyhi = hi;
        row_to_ineq.assign(m, 0);
        for (KVRint k = 1; k <= ni; k++) row_to_ineq[Pr->ineq_row[k]] = k;
        bound_cols.assign(n + 1, 0);
        bound_rows.assign(ni + 1, 0);
        d.assign(n, 0.0);
        xnew.assign(n, 0.0);
        gnew.assign(n, 0.0);
        gtot.assign(n, 0.0);
        Qd.assign(n, 0.0);

        TEVRAcom &C = Com;
        TEVRAdata *D = h.D;
        C.tevradata = D;
        C.tevraparm = h.parm();
        C.tevrastat = h.stat();
        C.holvikparm = D->hvdata->Parm;
        C.holvikstat = D->hvdata->Stat;
        C.cgparm = D->Parms->cg;
        C.cgstat = D->Stats->cg;
        C.lbtparm = D->Parms->lombret;
        C.Stats = D->Stats;
        C.hvcom = I;
        C.use_holvik = TRUE;
        C.Aexists = TRUE;
        C.loExists = C.hiExists = C.Bounds = TRUE;
        C.order_with_ifree = C.order_with_colperm = C.need_userx = 1;
        C.ucol = C.ncol = C.nf = n;
        C.nrow = m;
        C.ni = ni;
        C.x = x.data();
        C.g = g.data();
        C.d = d.data();
        C.xnew = xnew.data();
        C.gnew = gnew.data();
        C.userx = userx.data();
        C.userg = userg.data();
        C.lo = lo.data();
        C.hi = hi.data();
        C.copylo = copylo.data();
        C.copyhi = copyhi.data();
        C.b = b.data();
        C.bl = bl.data();
        C.bu = bu.data();
        C.Ap = Pr->Ap;
        C.Ai = Pr->Ai;
        C.Ax = Pr->Ax;
        C.lambda = lam.data();
        C.lambda_scale = 1.0;
        C.colperm = colperm.data();
        C.invperm = invperm.data();
        C.ifree = ifree.data();
        C.order = C.ifree;
        C.bound_cols = bound_cols.data();
        C.bound_rows = bound_rows.data();
        C.row_to_ineq = row_to_ineq.data();
        C.Copy.ncol = n;
        C.Copy.Ap = cAp.data();
        C.Copy.Ai = cAi.data();
        C.Copy.Ax = cAx.data();
        C.Copy.ATp = cATp.data();
        C.Copy.ATi = cATi.data();
        C.Copy.ATx = cATx.data();
        C.Copy.b = cb.data();
        C.Copy.bl = cbl.data();
        C.Copy.bu = cbu.data();
        C.Copy.ineq_row = cineq.data();
        C.Copy.sol_to_blk = csol.data();
        C.Copy.col_start = ccol_start.data();
        C.grad_tol = 1e-10;
        C.testtol = 1e-13;
        C.location = TEVRA_ACTIVE_GP;
        h.parm()->PrintLevel = 0;
        /* later projections: hot starts of the kept factor */
        HVparm *hp = D->hvdata->Parm;
        hp->use_prior_data = TRUE;
        hp->start_guess = 2;
        hp->getfactor = TRUE;
        hp->permute = FALSE;
        C.initial_projection = 0;
    }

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
