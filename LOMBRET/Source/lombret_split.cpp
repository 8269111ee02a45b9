/* ========================================================================== */
/* lombret_split.cpp: the minimum-norm split of what the row still needs      */
/* among the ties of a zero or mixed diagonal.                                */
/* ========================================================================== */
/* The ties (zero-diagonal variables whose breakpoint equals the final
 * multiplier) may take any value of their boxes that meets the row; they get
 * the point of least Euclidean norm, x_j = clamp(-mu a_j), mu found by a
 * breakpoint search from 0 in one direction. */
#include <cmath>
#include <limits>

#include "lombret_internal.h"

namespace {
const double INF = std::numeric_limits<double>::infinity();
} // namespace

/* Give the ties uf[0 .. nuf-1] the point of least norm in their boxes with
 * sum a_j x_j = B: x_j = clamp(-mu a_j), mu found by a breakpoint search from
 * 0 in one direction.  B is not tested for reachability. */
void lbtsolution0(double *x, const double *a, const double *lo, const double *hi, double B,
                  double *breakpts, KVRint *uf, KVRint nuf, KVRint *free_heap,
                  KVRint *bound_heap, int loExists, int hiExists)
{
    if (nuf <= 0) return;
    auto L = [&](KVRint j) { return loExists ? lo[j] : -INF; };
    auto H = [&](KVRint j) { return hiExists ? hi[j] : INF; };
    double slope = -B;
    for (KVRint k = 0; k < nuf; k++) {
        const KVRint j = uf[k];
        double z = 0;
        if (hiExists && hi[j] < 0) {
            z = hi[j];
        } else if (loExists && lo[j] > 0) {
            z = lo[j];
        }
        slope += a[j] * z;
    }
    double mu = 0;
    if (slope != 0) {
        /* Rightward (slope > 0) mu grows and a tie moves towards its bound
         * lo_j (a_j > 0) or hi_j (a_j < 0); leftward the other way. */
        const bool right = slope > 0;
        const double sg = right ? 1.0 : -1.0;
        const double none = right ? INF : -INF;
        /* Where tie j reaches its far bound, and where it leaves its near
         * bound (the near bound lies on the wrong side of 0 for it). */
        auto far_key = [&](KVRint j) {
            const bool far_lo = right == (a[j] > 0);
            const double f = far_lo ? L(j) : H(j);
            return lbt_finite(f) ? -f / a[j] : none;
        };
        KVRint nf = 0, nb = 0, m = 0;
        double a2sum = 0;
        for (KVRint k = 0; k < nuf; k++) {
            const KVRint j = uf[k];
            const bool far_lo = right == (a[j] > 0);
            const double s = far_key(j);
            if (sg * s <= 0) {
                x[j] = far_lo ? lo[j] : hi[j]; /* settled at its far bound */
                continue;
            }
            uf[m++] = j;
            const bool near_wrong = far_lo ? (hiExists && hi[j] < 0) : (loExists && lo[j] > 0);
            if (near_wrong) {
                breakpts[j] = -(far_lo ? hi[j] : lo[j]) / a[j];
                bound_heap[++nb] = j;
            } else {
                breakpts[j] = s;
                free_heap[++nf] = j;
                a2sum += a[j] * a[j];
            }
        }
        nuf = m;
        lbt_heap_build(right, free_heap, breakpts, nf);
        lbt_heap_build(right, bound_heap, breakpts, nb);
        for (;;) {
            const double kf = nf > 0 ? breakpts[free_heap[1]] : none;
            const double kb = nb > 0 ? breakpts[bound_heap[1]] : none;
            const double ev = right ? std::fmin(kf, kb) : std::fmax(kf, kb);
            const bool last = !lbt_finite(ev);
            const double t = last ? 0.0 : slope - (ev - mu) * a2sum;
            if (last || sg * t <= 0) {
                if (nf > 0) mu += slope / a2sum;
                break;
            }
            mu = ev;
            slope = t;
            while (nf > 0 && breakpts[free_heap[1]] == mu) {
                const KVRint j = free_heap[1];
                nf = lbt_heap_delete(right, free_heap, breakpts, nf);
                a2sum -= a[j] * a[j];
                if (nf == 0) {
                    if (a2sum < 0) a2sum = 0;
                    break;
                }
            }
            while (nb > 0 && breakpts[bound_heap[1]] == mu) {
                const KVRint j = bound_heap[1];
                nb = lbt_heap_delete(right, bound_heap, breakpts, nb);
                breakpts[j] = far_key(j);
                nf = lbt_heap_add(right, free_heap, breakpts, j, nf);
                a2sum += a[j] * a[j];
            }
        }
    }
    for (KVRint k = 0; k < nuf; k++) {
        const KVRint j = uf[k];
        double t = -mu * a[j];
        if (loExists && lo[j] > t) {
            t = lo[j];
        } else if (hiExists && hi[j] < t) {
            t = hi[j];
        }
        x[j] = t;
    }
}

