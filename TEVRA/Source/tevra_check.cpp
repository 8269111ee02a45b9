/* ========================================================================== */
/* tevra_check.cpp: debugging checks of a run's state against values         */
/* recomputed from scratch.  No path of the solver calls them; a developer    */
/* places them by hand at a point of interest of the phase loop.              */
/* ========================================================================== */

#include <cmath>
#include <cstdio>

#include "tevra_internal.h"
#include "holvik_internal.h"

namespace {

double maxd(double a, double b) { return (b > a) ? b : a; }

} // namespace

/* Stop the process (kvr_error) at the first of the n entries of x that is
 * not exactly 0 (a NaN included), after printing the caller's location tag
 * l, the index and the value. */
void check_zero(const double *x, KVRint n, long l)
{
    for (KVRint j = 0; j < n; j++) {
        if (x[j] == 0.0) continue;
        std::printf("location: %ld component %ld value: %e\n", l, (long)j, x[j]);
        kvr_error(-1, __FILE__, __LINE__, "stop\n");
    }
}

/* Stop the process when the projection solver's column storage breaks its
 * active-first layout: for each free column j < nf, every entry after the
 * first Anz[j] must lie on a row that the factor does not hold (code above
 * the internal problem's ni). */
void tevra_checkA(TEVRAcom *Com)
{
    const HVprob *Prob = Com->hvcom->Prob;
    const HVwork *W = Com->hvcom->Work;
    const KVRint ni = Prob->ni;
    for (KVRint j = 0; j < Com->nf; j++) {
        for (KVRint p = Prob->Ap[j] + Prob->Anz[j]; p < Prob->Ap[j + 1]; p++) {
            const KVRint code = W->ir[Prob->Ai[p]];
            if (code > ni) continue;
            std::printf("ir: %ld prob_ni: %ld\n", (long)code, (long)ni);
            std::fflush(stdout);
            kvr_error(-1, __FILE__, __LINE__, "stop\n");
        }
    }
}

/* Feasibility, objective value, gradient and (in the conjugate-gradient
 * phase) the null-space property of the run's current point, printed
 * against values recomputed from the caller's data:
 *   - the point in user columns: userx (need_userx) with the free
 *     variables x scattered through the order of the location, else x;
 *   - the caller's bounds (under the caller's flags), matrix (or row a) and
 *     sides at that point, which are the unscaled, uncompressed problem;
 *   - the objective and gradient from the caller's callbacks, or the
 *     quadratic 0.5 x'(H + QPshift I) x + c'x;
 *   - with the penalty term of the conjugate-gradient phase, its value and
 *     gradient from the active rows of the working problem;
 *   - in the conjugate-gradient phase with rows, the direction d against
 *     the active rows.
 * An order that the location does not define (any location but gradient
 * projection, the linear-programming path and the two active-set phases)
 * stops the process; every other finding is only printed.  Work arrays
 * come from kvr_malloc and are released; out of memory prints a line and
 * returns. */
void tevra_check_feas(TEVRAcom *Com)
{
    TEVRAdata *Data = Com->tevradata;
    const KVRint nf = Com->nf, ucol = Com->ucol;
    const int loc = Com->location;

    /* 1. The point under test. */
    const double *src = Com->need_userx ? Com->userx : Com->x;
    std::printf(Com->need_userx ? "x = Com->userx\n" : "x = Com->x\n");
    std::printf("nf: %ld ncol: %ld ucol: %ld\n", (long)nf, (long)Com->ncol,
                (long)ucol);

    /* 2. The order of the free variables. */
    const KVRint *order = nullptr;
    if (loc == TEVRA_ACTIVE_GP || loc == TEVRA_CG) {
        if (Com->order_with_ifree == 1)
            order = Com->ifree;
        else if (Com->order_with_colperm == 1)
            order = Com->colperm;
    } else if (loc == TEVRA_GRAD_PROJ || loc == TEVRA_GRAD_PROJ_LP) {
        if (Com->order_with_colperm == 1)
            order = Com->colperm;
        else
            src = Com->x;
    } else {
        std::printf("invalid ordering in tevra_check_feas\n");
        kvr_error(-1, __FILE__, __LINE__, "stop");
        return;
    }
    if (order == nullptr)
        std::printf("order = NULL, no ordering\n");
    else if (order == Com->ifree)
        std::printf("order with ifree\n");
    else
        std::printf("order with colperm\n");

    int status = KVR_OK;
    const KVRint m = Com->nrow;
    double *x = (double *)kvr_malloc(&status, ucol, sizeof(double));
    double *gr = (double *)kvr_malloc(&status, ucol, sizeof(double));
    double *Ax = (double *)kvr_malloc(&status, m, sizeof(double));
    double *pen = (double *)kvr_malloc(&status, nf, sizeof(double));
    if (status != KVR_OK) {
        std::printf("out of memory in tevra_check_feas\n");
        kvr_free(x);
        kvr_free(gr);
        kvr_free(Ax);
        kvr_free(pen);
        return;
    }
    /* userx holds every user column; x holds the nf free variables, which
     * are all user columns when it is the point under test. */
    kvr_initx(x, 0.0, ucol);
    kvr_copyx(x, src, (src == Com->userx) ? ucol : (nf < ucol ? nf : ucol));
    if (order != nullptr)
        for (KVRint k = 0; k < nf; k++) x[order[k]] = Com->x[k];

    /* 3. Feasibility in the caller's problem. */
    double elo = 0.0, ehi = 0.0, ebl = 0.0, ebu = 0.0;
    for (KVRint j = 0; j < ucol; j++) {
        if (Com->user_loExists && Data->lo != nullptr && x[j] < Data->lo[j]) {
            const double v = Data->lo[j] - x[j];
            std::printf("lo error in userx[%ld]: %e x: %e lo: %e\n", (long)j, v,
                        x[j], Data->lo[j]);
            elo = maxd(elo, v);
        }
        if (Com->user_hiExists && Data->hi != nullptr && x[j] > Data->hi[j]) {
            const double v = x[j] - Data->hi[j];
            std::printf("hi error in userx[%ld]: %e x: %e hi: %e\n", (long)j, v,
                        x[j], Data->hi[j]);
            ehi = maxd(ehi, v);
        }
    }
    if (Com->Aexists && m > 0) {
        kvr_initx(Ax, 0.0, m);
        if (Com->user_Ap != nullptr) {
            for (KVRint j = 0; j < ucol; j++)
                for (KVRint p = Com->user_Ap[j]; p < Com->user_Ap[j + 1]; p++)
                    Ax[Com->user_Ai[p]] += Com->user_Ax[p] * x[j];
        } else if (Data->a != nullptr) {
            Ax[0] = kvr_dot(Data->a, x, ucol);
        }
        for (KVRint i = 0; i < m; i++) {
            ebl = maxd(ebl, Com->user_bl[i] - Ax[i]);
            ebu = maxd(ebu, Ax[i] - Com->user_bu[i]);
        }
    }
    std::printf("feasibility error: lo: %e hi: %e bl: %e bu: %e\n", elo, ehi, ebl,
                ebu);

    /* 4. Objective and gradient at the point. */
    double cost = 0.0;
    if (Com->QP) {
        tevra_hess_times(Com, gr, x, nullptr, ucol);
        cost = 0.5 * kvr_dot(x, gr, ucol);
        if (Com->userc != nullptr) {
            cost += kvr_dot(Com->userc, x, ucol);
            kvr_daxpy(gr, Com->userc, 1.0, ucol);
        }
    } else {
        Com->value(&cost, x, ucol);
        Com->grad(gr, x, ucol);
    }

    /* 5. The penalty term of the conjugate-gradient phase. */
    double fp = 0.0, fl = 0.0;
    if (loc == TEVRA_CG && Com->use_penalty == 1 && !Com->QP && Com->Aexists) {
        kvr_initx(pen, 0.0, nf);
        const double P = Com->penalty;
        if (Com->use_holvik) {
            const HVwork *W = Com->hvcom->Work;
            for (KVRint i = 0; i < m; i++) {
                if (W->ir[i] != 0) continue;
                const double t = Com->b[i] - tevra_row_dot(Com->hvcom, i, Com->x);
                const double lp = Com->lambda_pen[i];
                fl += lp * t;
                fp += 0.5 * P * t * t;
                for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++)
                    pen[W->ATi[p]] -= W->ATx[p] * (lp + P * t);
            }
        } else if (Com->use_lombret) {
            const double t = Com->lbt_bl - kvr_dot(Com->lbt_a, Com->x, nf);
            const double lp = Com->lambda_pen[0];
            fl = lp * t;
            fp = 0.5 * P * t * t;
            kvr_scale(pen, Com->lbt_a, -(lp + P * t), nf);
        }
        cost += fp + fl;
        double eg = 0.0;
        for (KVRint j = 0; j < nf; j++) eg = maxd(eg, std::fabs(Com->gpen[j] - pen[j]));
        std::printf("penalty error: %e penalty: %e\n", Com->fp - fp - fl, fp + fl);
        std::printf("sup-norm penalty grad error: %e, sup norm grad penalty: %e\n",
                    eg, tevra_sup_norm(Com->gpen, nf));
    }

    /* 6. Value and gradient against the working record. */
    std::printf("function value error: %e function value: %25.15e penalty: "
                "%25.15e lambda term: %25.15e\n",
                cost - Com->f, cost, fp, fl);
    double eg = 0.0;
    for (KVRint j = 0; j < nf; j++) {
        const double r = gr[(order != nullptr) ? order[j] : j];
        const double v = std::fabs(Com->g[j] - r);
        eg = tevra_max_nan(eg, v);
    }
    std::printf("gradient error: %e\n", eg);

    /* 7. The direction against the active rows. */
    if (loc == TEVRA_CG && Com->Aexists) {
        const double *d = Com->d;
        std::printf("sup norm of d: %e\n", tevra_sup_norm(d, nf));
        const double tol = Com->tevraparm->debugtol;
        auto test = [&](long row, double s, double mx) {
            if (mx > 1e-10 && std::fabs(s) / mx > tol) {
                std::printf("d not in null space of active constraints\n");
                std::printf("row: %ld A*d: %e abs(A*d): %e\n", row, s, mx);
            }
        };
        if (Com->use_holvik) {
            const HVwork *W = Com->hvcom->Work;
            for (KVRint i = 0; i < m; i++) {
                if (W->ir[i] != 0) continue;
                double s = 0.0, mx = 0.0;
                for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
                    const double t = W->ATx[p] * d[W->ATi[p]];
                    s += t;
                    mx = maxd(mx, std::fabs(t));
                }
                test((long)i, s, mx);
            }
        } else if (Com->use_lombret && Com->lbt_constraint != 0) {
            double s = 0.0, mx = 0.0;
            for (KVRint j = 0; j < nf; j++) {
                const double t = Com->lbt_a[j] * d[j];
                s += t;
                mx = maxd(mx, std::fabs(t));
            }
            test(0, s, mx);
        }
    }

    kvr_free(x);
    kvr_free(gr);
    kvr_free(Ax);
    kvr_free(pen);
}
