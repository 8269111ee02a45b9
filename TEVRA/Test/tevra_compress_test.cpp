/* Compression of the working problem to the face of the active constraints
 * and its restoration: on a projection solver's kept state (the restoration
 * gives back every array; a compressed state hot-started projects as a cold
 * solve of the reduced problem does, on the kept factor), on the knapsack
 * row and on bounds alone. */
#include "tevra_face_util.h"

#include <set>

using namespace facetest;
using projtest::random_poly;

namespace {

/* Everything of the kept state and the working record that a compression
 * edits and the restoration must give back. */
struct Snapshot {
    KVRint ncol, ni, Anzsum, Acol, Anzmax;
    std::vector<KVRint> Ap, Anz, ATp, AFTp, ATi, ineq, sol, cs, ir, ib, RLinkUp;
    std::vector<double> ATx, b, bl, bu, lo, hi, x, g, Pb;
    std::vector<std::vector<std::pair<KVRint, double>>> active, inactive;
    explicit Snapshot(Kept &K)
    {
        HVprob *P = K.Prob();
        HVwork *W = K.W();
        TEVRAcom &C = K.Com;
        const KVRint n = P->ncol, m = P->nrow, nnz = P->Ap[n];
        ncol = n;
        ni = P->ni;
        Acol = (KVRint)W->A->ncol;
        Anzmax = (KVRint)W->A->nzmax;
        Ap.assign(P->Ap, P->Ap + n + 1);
        Anz.assign(P->Anz, P->Anz + n);
        ATp.assign(W->ATp, W->ATp + m + 1);
        AFTp.assign(W->AFTp, W->AFTp + m + 1);
        ATi.assign(W->ATi, W->ATi + nnz);
        ATx.assign(W->ATx, W->ATx + nnz);
        ineq.assign(P->ineq_row, P->ineq_row + ni + 2);
        sol.assign(W->sol_to_blk, W->sol_to_blk + ni + 2);
        cs.assign(W->col_start, W->col_start + W->blks + 1);
        ir.assign(W->ir, W->ir + m);
        ib.assign(W->ib, W->ib + n);
        RLinkUp.assign(W->RLinkUp, W->RLinkUp + m + 1);
        b.assign(C.b, C.b + m);
        bl.assign(C.bl, C.bl + ni + 1);
        bu.assign(C.bu, C.bu + ni + 1);
        lo.assign(C.lo, C.lo + n);
        hi.assign(C.hi, C.hi + n);
        x.assign(C.x, C.x + n);
        g.assign(C.g, C.g + n);
        Pb.assign(P->b, P->b + m);
        active.resize(n);
        inactive.resize(n);
        for (KVRint j = 0; j < n; j++)
            for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++)
                (p < P->Ap[j] + P->Anz[j] ? active : inactive)[j].push_back({P->Ai[p], P->Ax[p]});
        for (auto &v : inactive) std::sort(v.begin(), v.end());
    }
};

void expect_same(const Snapshot &a, const Snapshot &b)
{
    EXPECT_EQ(a.ncol, b.ncol);
    EXPECT_EQ(a.ni, b.ni);
    EXPECT_EQ(a.Acol, b.Acol);
    EXPECT_EQ(a.Anzmax, b.Anzmax);
    EXPECT_EQ(a.Ap, b.Ap);
    EXPECT_EQ(a.Anz, b.Anz);
    EXPECT_EQ(a.ATp, b.ATp);
    EXPECT_EQ(a.AFTp, b.AFTp);
    EXPECT_EQ(a.ATi, b.ATi);
    EXPECT_EQ(a.ATx, b.ATx);
    EXPECT_EQ(a.ineq, b.ineq);
    EXPECT_EQ(a.sol, b.sol);
    EXPECT_EQ(a.cs, b.cs);
    EXPECT_EQ(a.ir, b.ir);
    EXPECT_EQ(a.ib, b.ib);
    EXPECT_EQ(a.RLinkUp, b.RLinkUp);
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(a.bl, b.bl);
    EXPECT_EQ(a.bu, b.bu);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.Pb, b.Pb);
    /* active part in order; the order of the inactive tail carries no
     * meaning, its entries must be the same */
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.inactive, b.inactive);
}

/* Each removed variable sits at its recorded bound in userx, each removed
 * row at its recorded side: checked in the caller's terms at the point x0
 * of before the compression. */
void expect_records(Kept &K, const std::vector<double> &x0)
{
    expect_removed_at_their_sides(K.P, K.Com, K.Prob()->rowperm, x0);
}

/* A compressed kept state hot-started on a point near its solution (each
 * coordinate moved by at most spread) projects as a cold solve of the
 * reduced problem does, without a new factorization.  The multipliers of
 * the cold solve (in the caller's row order) come back in lr. */
void expect_hot_start_like_cold(Kept &K, unsigned seed, double spread, double tol,
                                std::vector<double> &lr)
{
    const int nchols = K.W()->nchols;
    const KVRint nf = K.Com.nf;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-spread, spread);
    std::vector<double> y(nf), xh(nf, 0.0), xr;
    for (KVRint k = 0; k < nf; k++) y[k] = K.Com.x[k] + U(rng);
    ASSERT_EQ(tevra_project2(xh.data(), y.data(), &K.Com), -1);
    EXPECT_EQ(K.W()->nchols, nchols);
    Poly R = reduced_problem(K);
    R.y = y;
    ASSERT_EQ(cold_projection(R, xr, lr), 0);
    EXPECT_LT(max_abs_diff(xh.data(), xr.data(), nf), tol);
    EXPECT_LT(projtest::kkt_error(R, xr, lr), 1e-9);
}

} // namespace

/* Compression then restoration gives back the kept state; the compressed
 * state is a consistent problem whose rows match the caller's data. */
TEST(TevraCompress, RestorationGivesBackTheKeptState)
{
    for (unsigned seed : {3u, 8u, 21u}) {
        Kept K(random_poly(6, 12, 0.5, 0, seed, 4.0), seed);
        SCOPED_TRACE(seed);
        ASSERT_GT(K.bound_columns(), 0);
        ASSERT_GT(K.active_inequalities(), 0);
        const KVRint nb = K.bound_columns(), na = K.active_inequalities();
        Snapshot before(K);
        const std::vector<double> x0 = K.user_point();
        ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
        EXPECT_EQ(K.Com.nc, nb);
        EXPECT_EQ(K.Com.nr, na);
        EXPECT_EQ(K.Com.nf, K.n - nb);
        EXPECT_EQ(K.Prob()->ni, K.ni - na);
        expect_consistent(K);
        expect_records(K, x0);
        /* A second compression finds nothing to remove and writes nothing. */
        Snapshot once(K);
        ASSERT_EQ(tevra_compress_prob(0, &K.Com), -4);
        expect_same(once, Snapshot(K));

        tevra_restore_problem(&K.Com);
        EXPECT_EQ(K.Com.nf, K.n);
        EXPECT_EQ(K.Com.nc, 0);
        EXPECT_EQ(K.Com.nr, 0);
        expect_same(before, Snapshot(K));
    }
}

/* A compressed kept state, hot-started on a point near its solution,
 * projects as a cold solve of the reduced problem (the removed columns at
 * their bounds, the removed rows equalities at their sides) does: the same
 * x and multipliers, on the kept factor (no new factorization). */
TEST(TevraCompress, HotStartMatchesColdSolveOfReducedProblem)
{
    int compared = 0;
    for (unsigned seed : {3u, 8u, 21u, 34u}) {
        Kept K(random_poly(6, 14, 0.5, 0, seed, 4.0), seed);
        SCOPED_TRACE(seed);
        ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
        ASSERT_EQ(K.W()->fac, 1);
        std::vector<double> lr;
        expect_hot_start_like_cold(K, seed, 1e-3, 1e-9, lr);
        /* multipliers of the factor rows (internal order) against the cold
         * solve's (caller order), where they are unique: the rows that meet
         * a free column, of full rank over the free columns */
        std::vector<std::vector<double>> rows;
        std::vector<KVRint> which;
        for (KVRint i : factor_rows(K)) {
            if (K.W()->ATp[i + 1] == K.W()->ATp[i]) continue;
            rows.push_back(dense_row(K, i));
            which.push_back(i);
        }
        if (full_row_rank(rows)) {
            compared++;
            std::vector<double> lk, lc;
            for (KVRint i : which) {
                lk.push_back(K.lam[i]);
                lc.push_back(lr[K.Prob()->rowperm[i]]);
            }
            EXPECT_LT(projtest::max_diff(lk, lc), 1e-7);
        }
    }
    EXPECT_GT(compared, 0);
}

/* A block tree of several blocks: the compression keeps every surviving
 * column in its block (a block losing all its columns collapses onto the
 * next start; the block the scan ends in keeps its start), and the
 * compressed state hot-starts on the kept factor like a cold solve. */
TEST(TevraCompress, BlockStartsFollowTheirColumns)
{
    /* a grid of rows: row v couples the nodes of a 2D grid */
    const int gsz = 26;
    Poly P;
    P.m = gsz * gsz;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> mag(0.5, 1.5), U(-1.0, 1.0);
    std::vector<std::vector<std::pair<KVRint, double>>> cols;
    for (int r = 0; r < gsz; r++)
        for (int c = 0; c < gsz; c++) {
            const KVRint v = r * gsz + c;
            cols.push_back({{v, mag(rng)}});
            if (c + 1 < gsz) cols.push_back({{v, mag(rng)}, {v + 1, -mag(rng)}});
            if (r + 1 < gsz) cols.push_back({{v, -mag(rng)}, {v + gsz, mag(rng)}});
        }
    P.n = (KVRint)cols.size();
    P.A.assign((size_t)P.m * P.n, 0.0);
    for (KVRint j = 0; j < P.n; j++)
        for (auto &e : cols[j]) P.A[(size_t)e.first * P.n + j] = e.second;
    std::vector<double> x0(P.n);
    for (auto &v : x0) v = 0.3 * U(rng);
    for (KVRint j = 0; j < P.n; j++) {
        P.lo.push_back(-0.5);
        P.hi.push_back(0.5);
    }
    std::vector<double> r = P.row_values(x0);
    for (KVRint i = 0; i < P.m; i++) {
        if (i % 3 == 0) {
            P.bl.push_back(r[i]);
            P.bu.push_back(r[i]);
        } else {
            P.bl.push_back(r[i] - 0.05);
            P.bu.push_back(r[i] + 0.05);
        }
    }
    for (KVRint j = 0; j < P.n; j++) P.y.push_back(2.0 * U(rng));
    P.pack();

    Kept K(P, 5);
    ASSERT_GT(K.W()->blks, 2);
    ASSERT_GT(K.bound_columns(), 0);
    const KVRint blks = K.W()->blks;
    std::vector<KVRint> cs0(K.W()->col_start, K.W()->col_start + blks + 1);
    /* block of every working column before, and the surviving columns */
    std::vector<KVRint> blk_of(K.n), survivors;
    for (KVRint b = 0; b < blks; b++)
        for (KVRint j = cs0[b]; j < cs0[b + 1]; j++) blk_of[j] = b;
    for (KVRint j = 0; j < K.n; j++)
        if (K.W()->ib[j] == 0) survivors.push_back(j);
    /* the last non-empty block survives in part */
    KVRint last = blks - 1;
    while (cs0[last] == cs0[last + 1]) last--;
    bool last_kept = false;
    for (KVRint j : survivors) last_kept |= blk_of[j] == last;
    ASSERT_TRUE(last_kept);

    ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
    expect_consistent(K);
    const KVRint *cs = K.W()->col_start;
    EXPECT_EQ(cs[0], 0);
    for (KVRint b = 0; b < blks; b++) EXPECT_LE(cs[b], cs[b + 1]);
    for (size_t k = 0; k < survivors.size(); k++) {
        const KVRint b = blk_of[survivors[k]];
        EXPECT_TRUE(cs[b] <= (KVRint)k && (KVRint)k < cs[b + 1])
            << "column " << k << " left block " << b;
    }

    std::vector<double> lr;
    expect_hot_start_like_cold(K, 5, 1e-4, 1e-8, lr);

    tevra_restore_problem(&K.Com);
    EXPECT_EQ(std::vector<KVRint>(K.W()->col_start, K.W()->col_start + blks + 1), cs0);
}

/* ------------------------------------------------------------------ */
/* Knapsack row and bounds only                                       */
/* ------------------------------------------------------------------ */

namespace {

/* A working record over vectors for the knapsack and bounds-only cases:
 * nf = n free variables in user order (ifree the identity). */
struct Small {
    Handle h;
    TEVRAcom C;
    std::vector<double> x, g, lo, hi, a, acopy, userx, userg;
    std::vector<KVRint> ifree, bound_cols, bound_rows;
    Small(std::vector<double> x_, std::vector<double> g_, std::vector<double> lo_,
          std::vector<double> hi_)
        : x(x_), g(g_), lo(lo_), hi(hi_)
    {
        const KVRint n = (KVRint)x.size();
        std::memset(&C, 0, sizeof C);
        C.tevradata = h.D;
        C.tevraparm = h.parm();
        userx.assign(n, -99.0);
        userg = g;
        ifree.resize(n);
        for (KVRint j = 0; j < n; j++) ifree[j] = j;
        bound_cols.assign(n, 0);
        bound_rows.assign(1, 0);
        C.nf = C.ncol = C.ucol = n;
        C.x = x.data();
        C.g = g.data();
        C.loExists = !lo.empty();
        C.hiExists = !hi.empty();
        C.lo = lo.empty() ? nullptr : lo.data();
        C.hi = hi.empty() ? nullptr : hi.data();
        C.copylo = C.lo;
        C.copyhi = C.hi;
        C.Bounds = C.loExists || C.hiExists;
        C.ifree = C.Bounds ? ifree.data() : nullptr;
        C.userx = userx.data();
        C.userg = userg.data();
        C.bound_cols = bound_cols.data();
        C.bound_rows = bound_rows.data();
        C.need_userx = C.Bounds;
        C.order_with_ifree = C.Bounds;
    }
    void knapsack(std::vector<double> a_, double bl, double bu, int state)
    {
        a = a_;
        C.Aexists = TRUE;
        C.use_lombret = TRUE;
        C.ni = 1;
        C.lbt_a = a.data();
        if (C.Bounds) {
            acopy = a;
            C.lbt_acopy = acopy.data();
        }
        C.lbt_bl = C.lbt_blcopy = bl;
        C.lbt_bu = C.lbt_bucopy = bu;
        double a2 = 0.0;
        for (double v : a) a2 += v * v;
        C.lbt_a2 = C.lbt_a2save = C.lbt_a2full = a2;
        C.lbt_constraint = state;
    }
};

} // namespace

/* Knapsack row: an active row becomes an equality at its side, variables
 * at a bound leave with a_j x_j moved out of both sides, |a|^2 follows;
 * the restoration gives the row, sides and norms back. */
TEST(TevraCompress, KnapsackRow)
{
    /* x_0 at its upper bound, x_2 at its lower bound, the row active at
     * its upper side 3 */
    Small S({1.0, 0.25, -1.0, 0.5}, {0.1, 0.2, 0.3, 0.4}, {-1, -1, -1, -1},
            {1, 1, 1, 1});
    S.knapsack({2.0, 1.0, 3.0, -1.0}, -2.0, 3.0, 1);
    ASSERT_EQ(tevra_compress_prob(0, &S.C), -3);
    EXPECT_EQ(S.C.nr, 1);
    EXPECT_EQ(S.C.bound_rows[0], 1);
    /* removed: a_0 x_0 + a_2 x_2 = 2 - 3 = -1 moves out of both sides */
    EXPECT_EQ(S.C.lbt_bl, 4.0);
    EXPECT_EQ(S.C.lbt_bu, 4.0);
    ASSERT_EQ(S.C.nf, 2);
    EXPECT_EQ(S.C.nc, 2);
    EXPECT_EQ(S.C.bound_cols[0], 0);  /* column 0 upper */
    EXPECT_EQ(S.C.bound_cols[1], ~2); /* column 2 lower */
    EXPECT_EQ(S.userx[0], 1.0);
    EXPECT_EQ(S.userx[2], -1.0);
    EXPECT_EQ(S.x[0], 0.25);
    EXPECT_EQ(S.x[1], 0.5);
    EXPECT_EQ(S.g[1], 0.4);
    EXPECT_EQ(S.a[0], 1.0);
    EXPECT_EQ(S.a[1], -1.0);
    EXPECT_EQ(S.ifree[1], 3);
    EXPECT_EQ(S.C.lbt_a2, 2.0); /* a'a over the free variables, recomputed */
    /* later removals: a_j x_j shifts both sides, |a|^2 downdated */
    S.x[1] = 1.0; /* now at its upper bound */
    ASSERT_EQ(tevra_compress_prob(1, &S.C), -3);
    EXPECT_EQ(S.C.nf, 1);
    EXPECT_EQ(S.C.lbt_bl, 5.0);
    EXPECT_EQ(S.C.lbt_bu, 5.0);
    EXPECT_EQ(S.C.lbt_a2, 1.0);
    EXPECT_EQ(S.C.lbt_a2save, 2.0);
    ASSERT_EQ(tevra_compress_prob(1, &S.C), -4);

    /* restoration (x through userx, the run keeps it current) */
    S.userx[1] = 0.25;
    S.userx[3] = 1.0;
    tevra_restore_problem(&S.C);
    EXPECT_EQ(S.C.nf, 4);
    EXPECT_EQ(S.C.nc, 0);
    EXPECT_EQ(S.C.nr, 0);
    EXPECT_EQ(S.a, std::vector<double>({2.0, 1.0, 3.0, -1.0}));
    EXPECT_EQ(S.C.lbt_bl, -2.0);
    EXPECT_EQ(S.C.lbt_bu, 3.0);
    EXPECT_EQ(S.C.lbt_a2, 15.0);
    EXPECT_EQ(S.x, std::vector<double>({1.0, 0.25, -1.0, 1.0}));
}

/* A one-row problem without bounds has no copy of the row (it never
 * changes): compression makes the active row an equality, the restoration
 * gives the sides back and leaves the row alone. */
TEST(TevraCompress, KnapsackRowWithoutBounds)
{
    Small S({1.0, 2.0}, {0.5, -0.5}, {}, {});
    S.knapsack({1.0, 1.0}, 0.0, 3.0, -1);
    ASSERT_EQ(S.C.lbt_acopy, nullptr);
    ASSERT_EQ(tevra_compress_prob(0, &S.C), -3);
    EXPECT_EQ(S.C.lbt_bl, 0.0);
    EXPECT_EQ(S.C.lbt_bu, 0.0);
    EXPECT_EQ(S.C.bound_rows[0], -1);
    EXPECT_EQ(S.C.nf, 2);
    tevra_restore_problem(&S.C);
    EXPECT_EQ(S.C.lbt_bl, 0.0);
    EXPECT_EQ(S.C.lbt_bu, 3.0);
    EXPECT_EQ(S.a, std::vector<double>({1.0, 1.0}));
    EXPECT_EQ(S.C.nr, 0);
}

/* Bounds only, entry mode: a variable at a bound leaves only when its
 * gradient points out of the box; only lower bounds exist here (no upper
 * bound array). */
TEST(TevraCompress, BoundsOnlyEntryMode)
{
    Small S({0.0, 0.0, 1.0, 0.0}, {1.0, -1.0, 0.0, 0.0}, {0, 0, 0, 0}, {});
    ASSERT_EQ(tevra_compress_prob(0, &S.C), -3);
    /* x_0 at lo with g > 0 leaves; x_1 at lo with g < 0 stays free; x_2
     * inside; x_3 at lo with g = 0 leaves */
    EXPECT_EQ(S.C.nf, 2);
    EXPECT_EQ(S.C.nc, 2);
    EXPECT_EQ(S.C.bound_cols[0], ~0);
    EXPECT_EQ(S.C.bound_cols[1], ~3);
    EXPECT_EQ(S.ifree[0], 1);
    EXPECT_EQ(S.ifree[1], 2);
    EXPECT_EQ(S.x[1], 1.0);
    EXPECT_EQ(S.g[0], -1.0);
    EXPECT_EQ(S.userx[0], 0.0);
    ASSERT_EQ(tevra_compress_prob(0, &S.C), -4);
}

/* Bounds only, step mode: the clamped variables recorded by the last step
 * (bound_cols[nc .. nc_temp-1]) leave; blocks between them move down; the
 * free list is searched once it is no longer the identity. */
TEST(TevraCompress, BoundsOnlyStepMode)
{
    Small S({-1, 5, 0, 0.5, 1, 0.2}, {1, 2, 3, 4, 5, 6}, {-1, -1, -1, -1, -1, -1},
            {1, 9, 1, 1, 1, 1});
    S.C.nc_temp = 0;
    ASSERT_EQ(tevra_compress_prob(1, &S.C), -4);
    /* the step clamped columns 0 (lower) and 4 (upper) */
    S.bound_cols[0] = ~0;
    S.bound_cols[1] = 4;
    S.C.nc_temp = 2;
    ASSERT_EQ(tevra_compress_prob(1, &S.C), -3);
    EXPECT_EQ(S.C.nf, 4);
    EXPECT_EQ(S.C.nc, 2);
    EXPECT_EQ(S.userx[0], -1.0);
    EXPECT_EQ(S.userx[4], 1.0);
    EXPECT_EQ(S.ifree, std::vector<KVRint>({1, 2, 3, 5, 4, 5}));
    EXPECT_EQ(std::vector<double>(S.x.begin(), S.x.begin() + 4),
              std::vector<double>({5, 0, 0.5, 0.2}));
    EXPECT_EQ(std::vector<double>(S.g.begin(), S.g.begin() + 4),
              std::vector<double>({2, 3, 4, 6}));
    EXPECT_EQ(S.hi[0], 9.0);
    /* now the free list is {1, 2, 3, 5}: clamping user column 5 (upper,
     * at free position 3) and user column 2 (lower, position 1) */
    S.bound_cols[2] = ~2;
    S.bound_cols[3] = 5;
    S.C.nc_temp = 4;
    S.x[1] = -1.0;
    S.x[3] = 1.0;
    ASSERT_EQ(tevra_compress_prob(1, &S.C), -3);
    EXPECT_EQ(S.C.nf, 2);
    EXPECT_EQ(S.ifree[0], 1);
    EXPECT_EQ(S.ifree[1], 3);
    EXPECT_EQ(S.x[0], 5.0);
    EXPECT_EQ(S.x[1], 0.5);
    EXPECT_EQ(S.userx[2], -1.0);
    EXPECT_EQ(S.userx[5], 1.0);
}

/* A compressed state whose free columns meet no row: the hot start is a
 * clamp, onto the kept problem's bounds (which the phases shift by the
 * current point), not onto the record's. */
TEST(TevraCompress, HotStartWithoutEntriesClampsToTheKeptBounds)
{
    /* x0 + x1 >= 1.5 with x0, x1 in [0, 1], both held at their upper
     * bounds; columns 2 and 3 enter no row and have bounds of their own */
    Poly P;
    P.m = 1;
    P.n = 4;
    P.A = {1.0, 1.0, 0.0, 0.0};
    P.bl = {1.5};
    P.bu = {INF};
    P.lo = {0.0, 0.0, -2.0, -3.0};
    P.hi = {1.0, 1.0, 2.0, 3.0};
    P.y = {5.0, 5.0, 0.5, -0.5};
    P.pack();
    Kept K(P, 2);
    /* the start was feasible: the run's first projection builds the state */
    std::vector<double> y(4), xh(4, 9.0);
    for (KVRint k = 0; k < 4; k++) y[k] = P.y[K.Com.colperm[k]];
    K.Com.initial_projection = 1;
    ASSERT_EQ(tevra_project2(xh.data(), y.data(), &K.Com), -1);
    ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
    ASSERT_EQ(K.Com.nf, 2);
    ASSERT_EQ(K.Prob()->Ap[2], 0);
    /* a projected step shifts the kept problem by the current point x:
     * bounds lo - x and hi - x; the step -s g is projected onto them */
    HVprob *Prob = K.Prob();
    for (KVRint k = 0; k < 2; k++) {
        K.Com.x[k] = 0.25 * (k + 1);
        Prob->lo[k] = K.Com.lo[k] - K.Com.x[k];
        Prob->hi[k] = K.Com.hi[k] - K.Com.x[k];
    }
    std::vector<double> step = {-10.0, 1.0}, d(2, 9.0);
    ASSERT_EQ(tevra_project(d.data(), step.data(), &K.Com), -1);
    for (KVRint k = 0; k < 2; k++) {
        const KVRint c = K.Com.ifree[k];
        const double ref = std::min(std::max(step[k], P.lo[c] - K.Com.x[k]), P.hi[c] - K.Com.x[k]);
        EXPECT_EQ(d[k], ref) << "column " << c;
    }
}

/* A start point that is feasible already: the start projection keeps a
 * state that has not run (the projection solver returns before its
 * start-up phase).  Its lists must match its codes (every row active with
 * code 0, every column free), so that the first projection of the phases
 * hot-starts from it, from multipliers 0 or the caller's (use_lambda),
 * also with equality rows only, where the hot start keeps the lists. */
TEST(TevraCompress, StateOfAFeasibleStartHotStarts)
{
    for (int use_lambda : {0, 1}) {
        SCOPED_TRACE(use_lambda);
        Poly P;
        P.m = 2;
        P.n = 4;
        P.A = {1, 1, 0, 0, 0, 1, 1, 1};
        P.lo.assign(4, -5.0);
        P.hi.assign(4, 5.0);
        P.y = {0.1, 0.2, 0.3, 0.4};
        P.bl = {0.3, 0.9};
        P.bu = {0.3, 0.9};
        P.pack();
        Kept K(P, 3);
        const KVRint m = K.m;
        std::vector<KVRint> listed;
        for (KVRint i = K.W()->RLinkUp[m]; i < m && (KVRint)listed.size() <= m;
             i = K.W()->RLinkUp[i])
            listed.push_back(i);
        EXPECT_EQ(listed, std::vector<KVRint>({0, 1}));
        for (KVRint j = 0; j < K.n; j++) EXPECT_EQ(K.W()->ib[j], 0);
        K.h.parm()->use_lambda = use_lambda;
        K.Com.initial_projection = 1;
        Poly Q = P;
        Q.y = {1.0, -1.0, 2.0, 0.0};
        std::vector<double> y(4), xp(4);
        for (KVRint k = 0; k < 4; k++) y[k] = Q.y[K.Com.colperm[k]];
        ASSERT_EQ(tevra_project2(xp.data(), y.data(), &K.Com), -1);
        std::vector<double> xref;
        ASSERT_TRUE(projtest::brute_force(Q, xref));
        for (KVRint k = 0; k < 4; k++) EXPECT_NEAR(xp[k], xref[K.Com.colperm[k]], 1e-9);
    }
}

/* The bound compression (no path calls it) removes the columns held
 * exactly at a bound, with the compaction, side updates and transpose of
 * the compression, and tells whether an inequality is still active. */
TEST(TevraCompress, BoundCompression)
{
    /* inequalities active: -13 after the removal, -13 again with nothing
     * left to remove; once they are equalities, -4 */
    {
        Kept K(random_poly(6, 12, 0.5, 0, 8, 4.0), 8);
        const KVRint nb = K.bound_columns();
        ASSERT_GT(nb, 0);
        ASSERT_GT(K.active_inequalities(), 0);
        const std::vector<double> x0 = K.user_point();
        EXPECT_EQ(tevra_bound_compress(&K.Com), -13);
        EXPECT_EQ(K.Com.nf, K.n - nb);
        EXPECT_EQ(K.Com.nc, nb);
        expect_records(K, x0);
        EXPECT_EQ(tevra_bound_compress(&K.Com), -13);
        ASSERT_EQ(tevra_compress_prob(0, &K.Com), -3);
        expect_consistent(K);
        EXPECT_EQ(tevra_bound_compress(&K.Com), -4);
    }
    /* equality rows only: -3 after the removal */
    {
        Poly P = random_poly(4, 12, 0.5, 0, 9, 4.0);
        for (KVRint i = 0; i < P.m; i++) P.bu[i] = P.bl[i] = std::isfinite(P.bl[i]) ? P.bl[i] : P.bu[i];
        Kept K(P, 9);
        ASSERT_GT(K.bound_columns(), 0);
        EXPECT_EQ(tevra_bound_compress(&K.Com), -3);
        expect_consistent(K);
        EXPECT_EQ(tevra_bound_compress(&K.Com), -4);
    }
}
