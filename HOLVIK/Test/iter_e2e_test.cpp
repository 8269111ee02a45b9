/* The projection solver end to end with its iterative methods: each method
 * switched on alone (and forced to run by its cost threshold), and the path
 * without CHOLMOD, give the same projection as the factor-only path; every
 * result is checked by a KKT test written here. */
#include "holvik.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* A random sparse polyhedron around a point inside the box [-1, 1]: rows
 * mix equalities, two-sided and one-sided inequalities; y in [-3, 3]. */
struct Poly {
    KVRint m = 0, n = 0;
    std::vector<KVRint> Ap, Ai;
    std::vector<double> Ax, bl, bu, lo, hi, y;
};

Poly random_poly(KVRint m, KVRint n, int per_col, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mag(0.5, 1.5), u(-0.5, 0.5), w(0.0, 0.5),
        yy(-3.0, 3.0);
    std::uniform_int_distribution<KVRint> row(0, m - 1);
    Poly P;
    P.m = m;
    P.n = n;
    P.Ap.push_back(0);
    for (KVRint j = 0; j < n; j++) {
        std::vector<KVRint> rows;
        while ((int) rows.size() < std::min<int>(per_col, m)) {
            const KVRint r = row(rng);
            if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
        }
        std::sort(rows.begin(), rows.end());
        for (KVRint r : rows) {
            P.Ai.push_back(r);
            P.Ax.push_back((rng() % 2) ? mag(rng) : -mag(rng));
        }
        P.Ap.push_back((KVRint) P.Ai.size());
    }
    std::vector<double> x0(n), p(m, 0.0);
    for (auto &v : x0) v = u(rng);
    for (KVRint j = 0; j < n; j++)
        for (KVRint q = P.Ap[j]; q < P.Ap[j + 1]; q++) p[P.Ai[q]] += P.Ax[q] * x0[j];
    for (KVRint i = 0; i < m; i++) {
        switch (i % 4) {
        case 0: P.bl.push_back(p[i]); P.bu.push_back(p[i]); break;
        case 1: P.bl.push_back(p[i] - w(rng)); P.bu.push_back(p[i] + w(rng)); break;
        case 2: P.bl.push_back(-INF); P.bu.push_back(p[i] + w(rng)); break;
        default: P.bl.push_back(p[i] - w(rng)); P.bu.push_back(INF);
        }
    }
    P.lo.assign(n, -1.0);
    P.hi.assign(n, 1.0);
    for (KVRint j = 0; j < n; j++) P.y.push_back(yy(rng));
    return P;
}

/* KKT of the projection: x = clamp (y + A' lambda), bl <= A x <= bu, and
 * lambda_i > 0 only at bl_i, < 0 only at bu_i.  The largest violation,
 * relative to the data's scale. */
double kkt(const Poly &P, const std::vector<double> &x, const std::vector<double> &lam)
{
    double scale = 1, err = 0;
    std::vector<double> Atl(P.n, 0.0), Axv(P.m, 0.0);
    for (KVRint j = 0; j < P.n; j++)
        for (KVRint q = P.Ap[j]; q < P.Ap[j + 1]; q++) {
            Atl[j] += P.Ax[q] * lam[P.Ai[q]];
            Axv[P.Ai[q]] += P.Ax[q] * x[j];
        }
    for (KVRint j = 0; j < P.n; j++) {
        scale = std::max(scale, std::fabs(P.y[j]));
        const double v = std::min(std::max(P.y[j] + Atl[j], P.lo[j]), P.hi[j]);
        const double e = std::fabs(v - x[j]);
        if (!(e <= err)) err = e;
    }
    for (KVRint i = 0; i < P.m; i++) {
        double e = 0;
        if (Axv[i] < P.bl[i]) e = P.bl[i] - Axv[i];
        if (Axv[i] > P.bu[i]) e = Axv[i] - P.bu[i];
        if (lam[i] > 0) e = std::max(e, std::fabs(Axv[i] - P.bl[i]) * std::min(1.0, lam[i]));
        if (lam[i] < 0) e = std::max(e, std::fabs(Axv[i] - P.bu[i]) * std::min(1.0, -lam[i]));
        if (!(e <= err)) err = e;
    }
    return err / scale;
}

enum Config { DIRECT, COOR, SSOR0, SSOR1, SPARSA, NOCHOL };
const char *config_name(Config c)
{
    switch (c) {
    case DIRECT: return "direct";
    case COOR: return "coor";
    case SSOR0: return "ssor0";
    case SSOR1: return "ssor1";
    case SPARSA: return "sparsa";
    default: return "nocholmod";
    }
}

/* Projects y onto P under the configuration; status in *status, and in
 * *runs the iterations of the configuration's method (coordinate-ascent
 * sweeps, SSOR0 or SSOR1 iterations, SpaRSA iterations; SSOR1 without
 * CHOLMOD). */
std::vector<double> solve(const Poly &Pc, Config cfg, int *status,
                          std::vector<double> *lam_out, long *runs)
{
    Poly P = Pc;
    HVdata *hv = holvik_setup();
    HVparm *Parm = hv->Parm;
    Parm->PrintStatus = FALSE;
    Parm->grad_tol = 1e-12;
    Parm->use_coor_ascent = (cfg == COOR);
    Parm->use_ssor0 = (cfg == SSOR0);
    Parm->use_ssor1 = (cfg == SSOR1);
    Parm->use_sparsa = (cfg == SPARSA);
    Parm->coorcost = 0;        /* the cost model always lets them run */
    Parm->ssorcost = 1e-6;
    Parm->cholmod = (cfg != NOCHOL);
    std::vector<double> x(P.n, 0.0), lam(P.m, 0.0);
    hv->nrow = P.m;
    hv->ncol = P.n;
    hv->Ap = P.Ap.data();
    hv->Ai = P.Ai.data();
    hv->Ax = P.Ax.data();
    hv->bl = P.bl.data();
    hv->bu = P.bu.data();
    hv->lo = P.lo.data();
    hv->hi = P.hi.data();
    hv->y = P.y.data();
    hv->x = x.data();
    hv->lambda = lam.data();
    *status = holvik(hv);
    const HVstat *St = hv->Stat;
    switch (cfg) {
    case COOR: *runs = St->coor_ascent_its; break;
    case SSOR0: *runs = St->ssor0_its; break;
    case SPARSA: *runs = St->sparsa_its; break;
    case DIRECT: *runs = 0; break;
    default: *runs = St->ssor1_its;
    }
    holvik_terminate(&hv);
    *lam_out = lam;
    return x;
}

struct Case {
    Config cfg;
    unsigned seed;
};

class IterEndToEnd : public testing::TestWithParam<Case> {};

TEST_P(IterEndToEnd, SameProjectionAsDirectPath)
{
    const Case cs = GetParam();
    /* seeds 1 to 4 small, 5 a larger problem */
    const Poly P = (cs.seed < 5) ? random_poly(40, 90, 3, cs.seed)
                                 : random_poly(150, 400, 4, cs.seed);
    int s0 = -1, s1 = -1;
    std::vector<double> l0, l1;
    long r0 = 0, r1 = 0;
    const std::vector<double> x0 = solve(P, DIRECT, &s0, &l0, &r0);
    const std::vector<double> x1 = solve(P, cs.cfg, &s1, &l1, &r1);
    ASSERT_EQ(s0, 0);
    ASSERT_EQ(s1, 0);
    EXPECT_GT(r1, 0) << "the method did not run";
    EXPECT_LE(kkt(P, x0, l0), 1e-7);
    EXPECT_LE(kkt(P, x1, l1), 1e-7);
    for (KVRint j = 0; j < P.n; j++) EXPECT_NEAR(x1[j], x0[j], 1e-6) << j;
}

std::vector<Case> e2e_cases()
{
    std::vector<Case> v;
    for (Config c : {COOR, SSOR0, SSOR1, SPARSA, NOCHOL})
        for (unsigned s : {1u, 2u, 3u, 4u, 5u}) v.push_back({c, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, IterEndToEnd, testing::ValuesIn(e2e_cases()),
                         [](const testing::TestParamInfo<Case> &i) {
                             return std::string(config_name(i.param.cfg)) + "_" +
                                    std::to_string(i.param.seed);
                         });

} // namespace
