/* dasa_test_util.h: a dense check of the projection solver's kept factor,
 * shared by the tests of the dual active-set pass. */
#ifndef HOLVIK_DASA_TEST_UTIL_H
#define HOLVIK_DASA_TEST_UTIL_H

#include "holvik_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

/* Largest difference between L D L' of the kept factor and a fresh
 * A_F A_F' + Totsigma I over the active rows, relative to its largest
 * entry. */
inline double factor_error(const HVcom *I)
{
    const HVprob *P = I->Prob;
    const HVwork *W = I->Work;
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    const cholmod_factor *L = W->L;
    if (L == nullptr || L->is_super || L->is_ll) return std::numeric_limits<double>::infinity();
    const int *Lp = (const int *) L->p, *Li = (const int *) L->i,
              *Lnz = (const int *) L->nz;
    const double *Lx = (const double *) L->x;
    std::vector<double> Ld((size_t) m * m, 0.0), G((size_t) m * m, 0.0);
    std::vector<double> d(m);
    for (KVRint j = 0; j < m; j++) {
        d[j] = Lx[Lp[j]];
        Ld[(size_t) j * m + j] = 1.0;
        for (int p = Lp[j] + 1; p < Lp[j] + Lnz[j]; p++)
            Ld[(size_t) Li[p] * m + j] = Lx[p];
    }
    std::vector<bool> act(m);
    for (KVRint i = 0; i < m; i++) act[i] = W->ir[i] <= K;
    for (KVRint j = 0; j < n; j++) {
        if (W->ib[j] != 0) continue;
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
            for (KVRint q = P->Ap[j]; q < P->Ap[j + 1]; q++)
                G[(size_t) P->Ai[p] * m + P->Ai[q]] += P->Ax[p] * P->Ax[q];
    }
    double err = 0.0, big = 1.0;
    for (KVRint i = 0; i < m; i++) {
        if (!act[i]) continue;
        for (KVRint k = 0; k < m; k++) {
            if (!act[k]) continue;
            double s = 0.0;
            for (KVRint t = 0; t <= std::min(i, k); t++)
                s += Ld[(size_t) i * m + t] * d[t] * Ld[(size_t) k * m + t];
            const double g = G[(size_t) i * m + k] + (i == k ? W->Totsigma : 0.0);
            err = std::max(err, std::fabs(s - g));
            big = std::max(big, std::fabs(g));
        }
    }
    return err / big;
}

#endif
