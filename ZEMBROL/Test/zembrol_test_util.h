/* zembrol_test_util.h: test problems and independent references for the
 * zembrol tests (objectives with counted calls, random quadratics in every
 * input form, a dense Cholesky solve). */
#ifndef ZEMBROL_TEST_UTIL_H
#define ZEMBROL_TEST_UTIL_H

#include "zembrol.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zt {

/* Calls of the callbacks, counted by the test itself. */
struct Counts {
    long value = 0, grad = 0, valgrad = 0, hprod = 0;
    std::vector<std::vector<double>> points; /* every point handed to grad */
    bool record = false;
};
extern Counts counts;
inline void reset_counts(bool record = false)
{
    counts = Counts();
    counts.record = record;
}

/* ---------------------------------------------------------------- objectives */
using Fn = double (*)(const double *x, KVRint n, double *g); /* g may be NULL */
extern Fn current;

inline void cb_value(double *f, double *x, KVRint n)
{
    counts.value++;
    *f = current(x, n, nullptr);
}
inline void cb_grad(double *g, double *x, KVRint n)
{
    counts.grad++;
    if (counts.record) counts.points.emplace_back(x, x + n);
    current(x, n, g);
}
inline void cb_valgrad(double *f, double *g, double *x, KVRint n)
{
    counts.valgrad++;
    if (counts.record) counts.points.emplace_back(x, x + n);
    *f = current(x, n, g);
}

/* Extended Rosenbrock: sum over pairs of 100 (x2 - x1^2)^2 + (1 - x1)^2. */
inline double rosenbrock(const double *x, KVRint n, double *g)
{
    double f = 0.0;
    for (KVRint i = 0; i + 1 < n; i += 2) {
        double t1 = 1.0 - x[i], t2 = 10.0 * (x[i + 1] - x[i] * x[i]);
        f += t1 * t1 + t2 * t2;
        if (g) {
            g[i + 1] = 20.0 * t2;
            g[i] = -2.0 * (x[i] * g[i + 1] + t1);
        }
    }
    return f;
}

/* Extended Powell singular function (n a multiple of 4). */
inline double powell(const double *x, KVRint n, double *g)
{
    double f = 0.0;
    for (KVRint i = 0; i + 3 < n; i += 4) {
        double t1 = x[i] + 10.0 * x[i + 1];
        double t2 = x[i + 2] - x[i + 3];
        double t3 = x[i + 1] - 2.0 * x[i + 2];
        double t4 = x[i] - x[i + 3];
        f += t1 * t1 + 5.0 * t2 * t2 + t3 * t3 * t3 * t3 + 10.0 * t4 * t4 * t4 * t4;
        if (g) {
            g[i] = 2.0 * t1 + 40.0 * t4 * t4 * t4;
            g[i + 1] = 20.0 * t1 + 4.0 * t3 * t3 * t3;
            g[i + 2] = 10.0 * t2 - 8.0 * t3 * t3 * t3;
            g[i + 3] = -10.0 * t2 - 40.0 * t4 * t4 * t4;
        }
    }
    return f;
}

/* Sum of (x_i - i/n)^2 (1 + i/n) plus a quartic: a smooth, strictly convex
 * function with a known minimizer x_i = i/n. */
inline double sepquartic(const double *x, KVRint n, double *g)
{
    double f = 0.0;
    for (KVRint i = 0; i < n; i++) {
        double c = (double)i / n, w = 1.0 + c, t = x[i] - c;
        f += w * t * t + t * t * t * t;
        if (g) g[i] = 2.0 * w * t + 4.0 * t * t * t;
    }
    return f;
}

/* ---------------------------------------------------------------- quadratics */
/* A dense symmetric positive definite H = Q diag(lam) Q' (Q from random
 * Householder reflections) with condition about cond, and a random c. */
struct Quad {
    KVRint n;
    std::vector<double> H; /* dense by columns */
    std::vector<double> c;
};

inline Quad make_quad(KVRint n, double cond, unsigned seed, double spread = 0.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    Quad q;
    q.n = n;
    std::vector<double> lam(n);
    for (KVRint i = 0; i < n; i++)
        lam[i] = (n == 1) ? 1.0 : 1.0 + (cond - 1.0) * i / (n - 1) + spread * U(gen);
    std::vector<double> M(n * n, 0.0);
    for (KVRint i = 0; i < n; i++) M[i + i * n] = lam[i];
    for (int r = 0; r < 3; r++) {
        std::vector<double> v(n);
        double vv = 0;
        for (auto &e : v) {
            e = U(gen);
            vv += e * e;
        }
        /* M = P M P with P = I - 2 v v'/v'v. */
        for (int side = 0; side < 2; side++) {
            for (KVRint j = 0; j < n; j++) {
                double s = 0;
                for (KVRint i = 0; i < n; i++)
                    s += v[i] * (side == 0 ? M[i + j * n] : M[j + i * n]);
                s *= 2.0 / vv;
                for (KVRint i = 0; i < n; i++) {
                    if (side == 0)
                        M[i + j * n] -= s * v[i];
                    else
                        M[j + i * n] -= s * v[i];
                }
            }
        }
    }
    /* Exact symmetry. */
    for (KVRint j = 0; j < n; j++)
        for (KVRint i = j + 1; i < n; i++) M[j + i * n] = M[i + j * n];
    q.H = M;
    q.c.resize(n);
    for (auto &e : q.c) e = U(gen);
    return q;
}

/* Solve A x = b for dense symmetric positive definite A (by columns) by a
 * Cholesky factorization written here. */
inline std::vector<double> chol_solve(std::vector<double> A, std::vector<double> b, KVRint n)
{
    for (KVRint j = 0; j < n; j++) {
        double s = A[j + j * n];
        for (KVRint k = 0; k < j; k++) s -= A[j + k * n] * A[j + k * n];
        s = std::sqrt(s);
        A[j + j * n] = s;
        for (KVRint i = j + 1; i < n; i++) {
            double t = A[i + j * n];
            for (KVRint k = 0; k < j; k++) t -= A[i + k * n] * A[j + k * n];
            A[i + j * n] = t / s;
        }
    }
    for (KVRint i = 0; i < n; i++) {
        for (KVRint k = 0; k < i; k++) b[i] -= A[i + k * n] * b[k];
        b[i] /= A[i + i * n];
    }
    for (KVRint i = n - 1; i >= 0; i--) {
        for (KVRint k = i + 1; k < n; k++) b[i] -= A[k + i * n] * b[k];
        b[i] /= A[i + i * n];
    }
    return b;
}

/* Compressed columns of a dense matrix (both triangles, zeros dropped). */
struct CSC {
    std::vector<KVRint> p, i;
    std::vector<double> x;
};
inline CSC to_csc(const std::vector<double> &H, KVRint n)
{
    CSC s;
    s.p.push_back(0);
    for (KVRint j = 0; j < n; j++) {
        for (KVRint r = 0; r < n; r++)
            if (H[r + j * n] != 0.0) {
                s.i.push_back(r);
                s.x.push_back(H[r + j * n]);
            }
        s.p.push_back((KVRint)s.i.size());
    }
    return s;
}

/* The test's own product with a CSC matrix, for the hprod form. */
extern const CSC *hprod_matrix;
inline void cb_hprod(double *Hd, double *d, KVRint n)
{
    counts.hprod++;
    for (KVRint r = 0; r < n; r++) Hd[r] = 0.0;
    for (KVRint j = 0; j < n; j++) {
        if (d[j] == 0.0) continue;
        for (KVRint p = hprod_matrix->p[j]; p < hprod_matrix->p[j + 1]; p++)
            Hd[hprod_matrix->i[p]] += hprod_matrix->x[p] * d[j];
    }
}

/* A quiet record for a general objective fn (value and grad callbacks)
 * of dimension n starting at x (NULL: the minimizer's zero start). */
inline CGdata *general_record(Fn fn, KVRint n, double *x)
{
    CGdata *D = cg_setup();
    current = fn;
    D->n = n;
    D->x = x;
    D->value = cb_value;
    D->grad = cb_grad;
    D->Parm->PrintStatus = 0;
    return D;
}

/* A quiet record for the quadratic 0.5 x'Hx + c'x with H dense by columns,
 * conjugate gradients. */
inline CGdata *dense_quad_record(KVRint n, double *H, double *c, double *x)
{
    CGdata *D = cg_setup();
    D->n = n;
    D->x = x;
    D->c = c;
    D->Hdense = H;
    D->Parm->PrintStatus = 0;
    D->Parm->LBFGS = 0;
    return D;
}

} // namespace zt

#endif
