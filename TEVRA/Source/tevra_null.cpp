/* ========================================================================== */
/* tevra_null.cpp: the linear algebra of the face of the active constraints:  */
/* projection onto the null space of the active rows (the kept factor, the    */
/* knapsack row's closed form, or a dense basis) and the pivoted Householder  */
/* QR that builds that basis.                                                 */
/* ========================================================================== */
/*
 * The rows that are active at the current point, restricted to the free
 * variables, form A_F.  A vector g is projected onto null(A_F) by
 *
 *     gproj = g - A_F' lambda,   (A_F A_F') lambda = A_F g,
 *
 * which is the least-squares problem min |g - A_F' lambda|.  The projection
 * solver keeps a factor of A_F A_F' + beta I (beta its diagonal shift), so
 * one solve projects approximately; the solve is repeated on the residual
 * while the result improves.
 */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* x_j is strictly inside its existing bounds (the uncompressed phases
 * count only such variables as free). */
bool off_bounds(const TEVRAcom *Com, KVRint j)
{
    if (Com->loExists && Com->x[j] == Com->lo[j]) return false;
    if (Com->hiExists && Com->x[j] == Com->hi[j]) return false;
    return true;
}

void print_local_error(const TEVRAcom *Com)
{
    if (Com->tevraparm->PrintLevel > 0) std::printf("Local Error: %e\n", Com->e);
}

/* No active row: the projection is the identity.  e = the sup-norm of g
 * over its n entries; in the uncompressed phases with bounds only over the
 * variables that is_free accepts.  gproj (when given) receives g in the
 * active-set phases. */
template <class Free>
void identity_projection(TEVRAcom *Com, double *gproj, const double *g, KVRint n,
                         Free is_free)
{
    if (Com->location == TEVRA_ACTIVE_GP || Com->location == TEVRA_CG) {
        Com->e = tevra_sup_norm(g, n);
        if (gproj != nullptr && gproj != g) kvr_copyx(gproj, g, n);
    } else if (!Com->Bounds) {
        Com->e = tevra_sup_norm(g, n);
    } else {
        double e = 0.0;
        for (KVRint j = 0; j < n; j++)
            if (is_free(j)) e = tevra_max_nan(e, std::fabs(g[j]));
        Com->e = e;
    }
    print_local_error(Com);
}

/* The single knapsack row (lbt_a over the free variables). */
void knapsack_project(double *gproj, double *g, double *gpen, int LocalError,
                      bool use_ifree, TEVRAcom *Com)
{
    const KVRint nf = Com->nf;
    if (Com->lbt_constraint == 0) {
        /* inactive row */
        identity_projection(Com, gproj, g, nf,
                            [Com](KVRint j) { return off_bounds(Com, j); });
        return;
    }
    const double *a = Com->lbt_a;
    const double *G = g;
    if (Com->location == TEVRA_CG && Com->use_penalty == 1 && gpen != nullptr) {
        double *w = Com->lbtxwork;
        for (KVRint j = 0; j < nf; j++) w[j] = g[j] + gpen[j];
        G = w;
    }
    if (use_ifree) {
        /* the free variables of the uncompressed problem */
        KVRint *list = Com->lbtiwork, nl = 0;
        double t = 0.0, u = 0.0;
        for (KVRint j = 0; j < nf; j++) {
            if (!off_bounds(Com, j)) continue;
            list[nl++] = j;
            t += G[j] * a[j];
            u += a[j] * a[j];
        }
        const double s = (u > 0.0) ? t / u : 0.0;
        Com->lbt_lambda = s;
        double e = 0.0;
        for (KVRint q = 0; q < nl; q++) {
            const KVRint j = list[q];
            const double r = std::fabs(G[j] - s * a[j]);
            e = tevra_max_nan(e, r);
        }
        Com->e = e;
        print_local_error(Com);
        return;
    }
    const double s = (Com->lbt_a2 != 0.0) ? kvr_dot(G, a, nf) / Com->lbt_a2 : 0.0;
    Com->lbt_lambda = s;
    if (gproj != nullptr) {
        for (KVRint j = 0; j < nf; j++) gproj[j] = G[j] - s * a[j];
        if (LocalError == 1) Com->e = tevra_sup_norm(gproj, nf);
    } else if (LocalError == 1) {
        double e = 0.0;
        for (KVRint j = 0; j < nf; j++) {
            const double r = std::fabs(G[j] - s * a[j]);
            e = tevra_max_nan(e, r);
        }
        Com->e = e;
    }
    print_local_error(Com);
}

} // namespace

/* ======================================================================== */
/* Solve with the kept factor                                               */
/* ======================================================================== */

/* r = (L D L')^-1 r over the active rows of the projection solver's kept
 * factor (forward solve, then the backward solve under the descending walk
 * guard: RLinkDn of the first active row is -1 during the solve and nrow
 * again afterwards).  Entries of inactive rows stay as they are when they
 * are 0.  Without active rows nothing happens; without a factor (none was
 * ever built) r is set to 0 on every row, so that a caller projects with
 * zero multipliers instead of reading a factor that does not exist. */
void tevra_active_solve(TEVRAcom *Com, double *r)
{
    HVwork *W = Com->hvcom->Work;
    const KVRint m = Com->hvcom->Prob->nrow;
    const KVRint first = W->RLinkUp[m];
    if (first >= m) return;
    const cholmod_factor *L = W->L;
    if (L == nullptr || L->nzmax == 0) {
        kvr_initx(r, 0.0, m);
        return;
    }
    holvik_lsol(L, r, first, m, W->RLinkUp);
    W->RLinkDn[first] = -1;
    holvik_dltsol(L, r, r, W->RLinkDn[m], first, W->RLinkDn);
    W->RLinkDn[first] = m;
}

/* ======================================================================== */
/* Null-space projection                                                    */
/* ======================================================================== */

/* Project g (plus gpen in the conjugate-gradient phase with the penalty
 * term) onto the null space of the active rows over the free variables.
 * Input: g (nf entries, or the working columns in the uncompressed
 * phases), gpen (none, or the penalty gradient), LocalError (1: write the
 * local error e), the working record and the projection solver's kept
 * state.
 * Output: gproj (when given) the projected vector; e the sup-norm of the
 * projection (in the uncompressed phases over the variables not at a
 * bound); lambda (rows in the projection solver) or lbt_lambda (knapsack
 * row) the multipliers of the vector projected; lambda_scale = 1 with rows.
 * In the uncompressed phases callers pass no gproj: the variables at a
 * bound are only left out of the error, not projected.
 * Scratch: the projection solver's arrayd (n + max(n, nrow)) and arrayi
 * (n), or the knapsack work arrays.  No status. */
void tevra_null_project(double *gproj, double *g, double *gpen, int LocalError,
                        TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    if (Parm->PrintLevel > 1) std::printf("start null project\n");

    /* No linear rows: the face is the whole space of the free variables. */
    if (!Com->Aexists) {
        if (LocalError == 1) {
            Com->e = tevra_sup_norm(g, Com->nf);
            print_local_error(Com);
        }
        return;
    }
    Com->lambda_scale = 1.0;
    if (Com->nf == 0) {
        Com->e = 0.0;
        print_local_error(Com);
        return;
    }

    /* In the uncompressed phases the variables at a bound are picked out;
     * in the active-set phases every variable is free. */
    const bool use_ifree = Com->Bounds && (Com->location == TEVRA_START ||
                                           Com->location == TEVRA_GRAD_PROJ);
    const bool face = Com->location == TEVRA_ACTIVE_GP || Com->location == TEVRA_CG;

    if (Com->use_lombret) {
        knapsack_project(gproj, g, gpen, LocalError, use_ifree, Com);
        return;
    }

    HVprob *Prob = Com->hvcom->Prob;
    HVwork *W = Com->hvcom->Work;
    const KVRint m = Prob->nrow;

    /* No active row. */
    if (W->RLinkUp[m] == m) {
        identity_projection(Com, gproj, g, face ? Prob->ncol : Com->ncol,
                            [W](KVRint j) { return W->ib[j] == 0; });
        return;
    }

    /* Active rows.  G = g (+ gpen), the listed columns. */
    const KVRint n = Prob->ncol;
    double *G = W->arrayd;
    if (Com->location == TEVRA_CG && Com->use_penalty == 1 && gpen != nullptr)
        for (KVRint j = 0; j < n; j++) G[j] = g[j] + gpen[j];
    else
        kvr_copyx(G, g, n);
    KVRint *list = nullptr, nl = n;
    if (use_ifree) {
        list = W->arrayi;
        nl = 0;
        for (KVRint j = 0; j < n; j++)
            if (W->ib[j] == 0) list[nl++] = j;
    }

    /* Dense orthonormal basis of the null space (conjugate-gradient phase):
     * P = sum over the basis vectors z of (g'z) z.  The penalty gradient
     * lies in the span of the active rows, so g itself is projected. */
    if (Com->location == TEVRA_CG && Parm->use_QR) {
        double *P = (gproj != nullptr) ? gproj : W->arrayd + n;
        const KVRint nz = Com->Zncol;
        if (P != g) kvr_initx(P, 0.0, n);
        /* When P is g itself the coefficients are taken first. */
        double *coef = (P == g) ? W->arrayd + n : nullptr;
        for (KVRint c = 0; c < nz; c++) {
            const double *z = Com->Z + (size_t)c * n;
            const double t = kvr_dot(g, z, n);
            if (coef != nullptr)
                coef[c] = t;
            else
                kvr_daxpy(P, z, t, n);
        }
        if (coef != nullptr) {
            kvr_initx(P, 0.0, n);
            for (KVRint c = 0; c < nz; c++)
                kvr_daxpy(P, Com->Z + (size_t)c * n, coef[c], n);
        }
        if (LocalError == 1) Com->e = tevra_sup_norm(P, n);
        return;
    }

    /* Repeated solve: r = A_F G, solve, G -= A_F' r, while the error
     * halves and stays above testtol.  The first pass writes its
     * multipliers into lambda, later passes their corrections into the
     * scratch, which are added to lambda when the pass improved. */
    const KVRint *Ap = Prob->Ap, *Anz = Prob->Anz, *Ai = Prob->Ai;
    const double *Ax = Prob->Ax;
    double *lambda = Com->lambda, *r = lambda;
    double E = INF, e = INF;
    bool first = true;
    while (E > Com->testtol) {
        kvr_initx(r, 0.0, m);
        for (KVRint t = 0; t < nl; t++) {
            const KVRint j = (list != nullptr) ? list[t] : t;
            const double Gj = G[j];
            if (Gj == 0.0) continue;
            const KVRint p1 = Ap[j] + Anz[j];
            for (KVRint p = Ap[j]; p < p1; p++) r[Ai[p]] += Ax[p] * Gj;
        }
        tevra_active_solve(Com, r);
        e = 0.0;
        for (KVRint t = 0; t < nl; t++) {
            const KVRint j = (list != nullptr) ? list[t] : t;
            double s = 0.0;
            const KVRint p1 = Ap[j] + Anz[j];
            for (KVRint p = Ap[j]; p < p1; p++) s += Ax[p] * r[Ai[p]];
            G[j] -= s;
            const double a = std::fabs(G[j]);
            e = tevra_max_nan(e, a);
        }
        if (Parm->PrintLevel > 1)
            std::printf("LocalError: %e prior estimate: %e testtol: %e\n", e, E,
                        Com->testtol);
        if (e > E / 2) break; /* no longer improving: keep G, drop this r */
        if (first) {
            first = false;
            r = W->arrayd + n;
        } else {
            kvr_daxpy(lambda, r, 1.0, m);
        }
        E = e;
    }
    if (gproj != nullptr) kvr_copyx(gproj, G, n);
    if (LocalError == 1) Com->e = e;
}

/* ======================================================================== */
/* Householder QR with column pivoting                                      */
/* ======================================================================== */

/* Orthonormal basis of the vectors orthogonal to the columns of the dense
 * nf x ncol matrix A (columns of length nf one after another), by a
 * Householder QR with column pivoting.
 * Input: A (overwritten), ncol, the working record: nf, Z (the start of the
 * region that receives, in order, the squared column norms, the Householder
 * vectors and the basis; it must hold ncol + nf*nf doubles), QRcutoff.
 * Every column is a pivot candidate at every step, also when there are more
 * columns than rows, so the basis is orthogonal to every column whose norm
 * exceeds the cutoff.
 * Output: Z points at the basis of nf - rank vectors of nf entries each,
 * the last columns of Q; when no reflector is formed (every column at or
 * below the cutoff) the basis is the identity (nf unit vectors).
 * Returns the dimension of the basis, nf - rank. */
KVRint tevra_null(TEVRAcom *Com, double *A, KVRint ncol)
{
    const KVRint m = Com->nf;
    const double cutoff = Com->tevraparm->QRcutoff;
    double *norms = Com->Z;
    double *H = norms + ncol; /* Householder vectors, m - k entries each */
    double mindiag = INF, colmax = -1.0, recompute = 0.0;
    KVRint kmax = 0, r = 0;
    const KVRint jmax = (m < ncol) ? m : ncol;
    double *h = H;
    auto col = [&](KVRint c) { return A + (size_t)c * m; };

    for (KVRint j = 0; j < jmax; j++) {
        /* Norms of the remaining columns over the remaining rows, afresh
         * when the downdated ones have lost too much. */
        if (colmax <= recompute) {
            colmax = -1.0;
            for (KVRint c = j; c < ncol; c++) {
                const double *a = col(c);
                double s = 0.0;
                for (KVRint i = j; i < m; i++) s += a[i] * a[i];
                norms[c] = s;
                if (s > colmax) {
                    colmax = s;
                    kmax = c;
                }
            }
            recompute = 1e-5 * colmax;
        }
        if (cutoff >= std::sqrt(colmax)) {
            std::printf("break at col %ld due to small colmax: %e cutoff: %e\n",
                        (long)j, std::sqrt(colmax), cutoff);
            break;
        }
        /* Pivot: the column of largest remaining norm to position j. */
        if (kmax != j) {
            double *a = col(j), *b = col(kmax);
            for (KVRint i = j; i < m; i++) {
                const double t = a[i];
                a[i] = b[i];
                b[i] = t;
            }
            norms[kmax] = norms[j];
        }
        norms[j] = colmax;
        double *a = col(j);
        double s2 = 0.0;
        for (KVRint i = j; i < m; i++) s2 += a[i] * a[i];
        if (s2 == 0.0) {
            std::printf("remainder of columns are zero: %ld\n", (long)j);
            break;
        }
        const double s = std::sqrt(s2);
        if (s < mindiag) mindiag = s;
        /* Reflector I - 2 h h' with h of unit length mapping a(j..) to
         * -sign(a_jj) s e_1. */
        const double ajj = a[j];
        const double t = 1.0 / std::sqrt((std::fabs(ajj) + s) * 2.0 * s);
        if (ajj < 0.0) {
            h[0] = (ajj - s) * t;
            a[j] = s;
        } else {
            h[0] = (ajj + s) * t;
            a[j] = -s;
        }
        for (KVRint i = j + 1; i < m; i++) h[i - j] = t * a[i];
        /* Apply it to the later columns; downdate their norms. */
        colmax = -1.0;
        for (KVRint c = j + 1; c < ncol; c++) {
            double *b = col(c);
            double w = 0.0;
            for (KVRint i = j; i < m; i++) w += h[i - j] * b[i];
            w *= 2.0;
            for (KVRint i = j; i < m; i++) b[i] -= w * h[i - j];
            norms[c] -= b[j] * b[j];
            if (norms[c] > colmax) {
                colmax = norms[c];
                kmax = c;
            }
        }
        h += m - j;
        r++;
    }
    std::printf("min diagonal of R: %e\n", mindiag);

    const KVRint dim = m - r;
    if (dim == 0) return 0;
    double *Z = h; /* after the last Householder vector */
    Com->Z = Z;
    if (r == 0) {
        /* No reflector: every vector is orthogonal to the (negligible)
         * columns, so the basis is the identity. */
        kvr_initx(Z, 0.0, (KVRint)((size_t)m * m));
        for (KVRint i = 0; i < m; i++) Z[(size_t)i * m + i] = 1.0;
        return m;
    }
    /* z_i = Q e_(r+i) = H_0 H_1 ... H_(r-1) e_(r+i). */
    for (KVRint i = 0; i < dim; i++) {
        double *z = Z + (size_t)i * m;
        kvr_initx(z, 0.0, m);
        z[r + i] = 1.0;
        const double *hk = h; /* walk the reflectors backwards */
        for (KVRint k = r - 1; k >= 0; k--) {
            hk -= m - k;
            double w = 0.0;
            for (KVRint q = k; q < m; q++) w += hk[q - k] * z[q];
            w *= 2.0;
            for (KVRint q = k; q < m; q++) z[q] -= w * hk[q - k];
        }
    }
    return dim;
}

/* Dense null-space basis of the active rows for the conjugate-gradient
 * phase: each active row of nonzero norm, normalized and scattered over the
 * free variables, becomes a column of the nf x nrow workspace A; the basis
 * goes to the region after A (Z, Zncol).  Input: A (nf * nrow doubles,
 * followed by nrow + nf*nf doubles for the basis region), the working
 * record and the projection solver's kept state.  Returns Zncol. */
KVRint tevra_qr_basis(TEVRAcom *Com, double *A)
{
    const KVRint nf = Com->nf, nrow = Com->nrow;
    Com->Z = A + (size_t)nf * nrow;
    KVRint j = 0;
    if (Com->use_holvik && Com->hvcom != nullptr) {
        const HVwork *W = Com->hvcom->Work;
        const KVRint m = Com->hvcom->Prob->nrow;
        for (KVRint i = W->RLinkUp[m]; i < m; i = W->RLinkUp[i]) {
            double t = 0.0;
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) t += W->ATx[p] * W->ATx[p];
            t = std::sqrt(t);
            if (!(t > 0.0)) continue;
            double *a = A + (size_t)j * nf;
            kvr_initx(a, 0.0, nf);
            for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) a[W->ATi[p]] = W->ATx[p] / t;
            j++;
        }
    }
    Com->Zncol = tevra_null(Com, A, j);
    std::printf("projection matrix: %ld by %ld nonzero rows of original A: %ld\n",
                (long)nf, (long)Com->Zncol, (long)j);
    return Com->Zncol;
}
