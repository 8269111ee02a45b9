/* ========================================================================== */
/* tevra_null.cpp: projection of the gradient onto the null space of the      */
/* active rows over the free variables, with the local error and multiplier  */
/* estimates, by solves with the projection solver's kept factor.            */
/* ========================================================================== */
/*
 * This build holds the cases of the uncompressed phases (start and
 * gradient projection), which pick the free variables out of the whole
 * problem: no rows, the knapsack row, and the rows of the projection
 * solver.  The compressed problem of the active-set phases (every variable
 * free, the projected vector returned, the penalty gradient, the QR basis)
 * is not part of it.
 */

#include <cmath>
#include <cstdio>
#include <limits>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* Variable j is free: not at a finite bound in use. */
inline bool is_free(const TEVRAcom *Com, KVRint j)
{
    const double xj = Com->x[j];
    if (Com->loExists && xj == Com->lo[j]) return false;
    if (Com->hiExists && xj == Com->hi[j]) return false;
    return true;
}

/* r = (L D L')^-1 r over the active rows of the kept factor: the forward
 * solve along the active-row list, then the backward solve with the walk
 * below the first active row cut for its duration. */
void solve_active_rows(HVwork *W, double *r, KVRint m)
{
    const KVRint first = W->RLinkUp[m];
    holvik_lsol(W->L, r, first, m, W->RLinkUp);
    W->RLinkDn[first] = -1;
    holvik_dltsol(W->L, r, r, W->RLinkDn[m], first, W->RLinkDn);
    W->RLinkDn[first] = m;
}

void print_local_error(const TEVRAcom *Com)
{
    if (Com->tevraparm->PrintLevel > 0) std::printf("Local Error: %e\n", Com->e);
}

/* The knapsack row in the uncompressed phases.  Inactive row: e = the
 * largest free |g_j|.  Active row: its multiplier from the free variables,
 * s = (sum g_j a_j) / (sum a_j^2), into lbt_lambda, and e = the largest
 * free |g_j - s a_j| (0 multiplier when no free a_j is nonzero). */
void knapsack_row(const double *g, TEVRAcom *Com)
{
    const KVRint nf = Com->nf;
    const double *a = Com->lbt_a;
    const bool use_ifree = Com->Bounds;
    if (Com->lbt_constraint == 0) {
        double e = 0.0;
        for (KVRint j = 0; j < nf; j++)
            if (!use_ifree || is_free(Com, j)) e = tevra_max_nan(e, std::fabs(g[j]));
        Com->e = e;
        print_local_error(Com);
        return;
    }
    double s = 0.0;
    if (use_ifree) {
        KVRint *list = Com->lbtiwork, nlist = 0;
        double t = 0.0, u = 0.0;
        for (KVRint j = 0; j < nf; j++)
            if (is_free(Com, j)) {
                list[nlist++] = j;
                t += g[j] * a[j];
                u += a[j] * a[j];
            }
        if (u > 0.0) s = t / u;
        double e = 0.0;
        for (KVRint k = 0; k < nlist; k++) {
            const KVRint j = list[k];
            e = tevra_max_nan(e, std::fabs(g[j] - s * a[j]));
        }
        Com->e = e;
    } else {
        if (Com->lbt_a2 != 0.0) s = kvr_dot(g, a, nf) / Com->lbt_a2;
        double e = 0.0;
        for (KVRint j = 0; j < nf; j++) e = tevra_max_nan(e, std::fabs(g[j] - s * a[j]));
        Com->e = e;
    }
    Com->lbt_lambda = s;
    print_local_error(Com);
}

/* The rows of the projection solver in the uncompressed phases.  Without
 * an active row e is the largest |g_j| over the free columns.  Otherwise
 * G = g over the free columns is projected by repeated solves with the kept
 * factor: r = A_F G over the active rows, r = (A_F A_F' + shift)^-1 r,
 * G = G - A_F' r, while the error max |G_j| at least halves and stays
 * above testtol.  The first pass's r is the multiplier estimate in
 * lambda; each later pass that improves adds its correction. */
void solver_rows(double *g, TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    HVprob *Prob = Com->hvcom->Prob;
    HVwork *W = Com->hvcom->Work;
    const KVRint m = Com->nrow, n = Prob->ncol;
    const KVRint *ib = W->ib;
    const bool use_ifree = Com->Bounds;

    if (W->RLinkUp[m] == m) {
        double e = 0.0;
        for (KVRint j = 0; j < Com->ncol; j++)
            if (!use_ifree || ib[j] == 0) e = tevra_max_nan(e, std::fabs(g[j]));
        Com->e = e;
        print_local_error(Com);
        return;
    }

    /* G and the listed (free) columns in the solver's scratch. */
    double *G = W->arrayd;
    kvr_copyx(G, g, n);
    KVRint *list = W->arrayi, nlist = 0;
    for (KVRint j = 0; j < n; j++)
        if (!use_ifree || ib[j] == 0) list[nlist++] = j;
    const KVRint *Ap = Prob->Ap, *Anz = Prob->Anz, *Ai = Prob->Ai;
    const double *Ax = Prob->Ax;

    double *lambda = Com->lambda, *r = lambda;
    double E = INF, e = 0.0;
    bool first_pass = true;
    while (E > Com->testtol) {
        kvr_initx(r, 0.0, m);
        for (KVRint k = 0; k < nlist; k++) {
            const KVRint j = list[k];
            const double Gj = G[j];
            if (Gj == 0.0) continue;
            for (KVRint p = Ap[j]; p < Ap[j] + Anz[j]; p++) r[Ai[p]] += Ax[p] * Gj;
        }
        solve_active_rows(W, r, m);
        e = 0.0;
        for (KVRint k = 0; k < nlist; k++) {
            const KVRint j = list[k];
            double t = 0.0;
            for (KVRint p = Ap[j]; p < Ap[j] + Anz[j]; p++) t += Ax[p] * r[Ai[p]];
            G[j] -= t;
            e = tevra_max_nan(e, std::fabs(G[j]));
        }
        if (Parm->PrintLevel > 1)
            std::printf("LocalError: %e prior estimate: %e testtol: %e\n", e, E,
                        Com->testtol);
        /* no longer halving: this pass's G stays, its multipliers go */
        if (e > 0.5 * E) break;
        if (first_pass) {
            first_pass = false;
            r = W->arrayd + n;
        } else {
            kvr_daxpy(lambda, r, 1.0, m);
        }
        E = e;
    }
    Com->e = e;
}

} // namespace

/* Project g (nf entries) onto the null space of the active rows over the
 * free variables; see tevra_internal.h.  In the uncompressed phases the
 * caller passes no gproj and no gpen, and asks for the local error.
 * Input: g, location, the problem's flags, x, lo, hi (the free variables),
 * the knapsack row or the projection solver's kept state (active rows,
 * column codes, matrix with the active entries first, factor), testtol.
 * Output: e (the largest entry of the projected gradient over the free
 * variables), lambda or lbt_lambda (multiplier estimates), lambda_scale = 1
 * with rows.  The kept state's scratch arrays are overwritten; its lists
 * are left as they were. */
void tevra_null_project(double *gproj, double *g, double *gpen, int LocalError,
                        TEVRAcom *Com)
{
    const TEVRAparm *Parm = Com->tevraparm;
    if (Parm->PrintLevel > 1) std::printf("start null project\n");

    /* Step 2: no rows. */
    if (!Com->Aexists) {
        if (LocalError == 1) {
            Com->e = tevra_sup_norm(g, Com->nf);
            print_local_error(Com);
        }
        return;
    }

    /* Step 3. */
    Com->lambda_scale = 1.0;
    if (Com->nf == 0) {
        Com->e = 0.0;
        print_local_error(Com);
        return;
    }

    /* The compressed problem of the active-set phases (every variable
     * free, the projection returned in gproj, the penalty gradient, the
     * QR basis) goes here. */
    if (Com->location == TEVRA_ACTIVE_GP || Com->location == TEVRA_CG || gproj != nullptr ||
        gpen != nullptr || LocalError != 1)
        kvr_error(-1, __FILE__, __LINE__,
                  "null-space projection of the compressed phases not in this build");

    /* Steps 5 to 10. */
    if (Com->use_lombret)
        knapsack_row(g, Com);
    else
        solver_rows(g, Com);
}
