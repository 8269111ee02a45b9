/* The projection solver's problem build: block tree, orderings, renumbered
 * data, inequality count, size rules and allocation failures. */
#include "init_test_util.h"
#include "kvr_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace hvinit;

namespace {

const double INF = std::numeric_limits<double>::infinity();

/* Block of internal row i. */
KVRint block_of_row(const HVwork *W, KVRint i)
{
    // With row_start = 0, 3, 5, 9, row 4 gives block 1. The scan needs i < m: row_start[blks] = m
    // is what stops it.
    KVRint b = 0;
    while (!(i < W->row_start[b + 1])) b++;
    return b;
}

// Climbs from b towards the root, whose parent of -1 ends the walk; a block counts as its own
// ancestor.
bool is_ancestor_or_self(const HVwork *W, KVRint a, KVRint b)
{
    for (KVRint t = b; t >= 0; t = W->parent[t])
        if (t == a) return true;
    return false;
}

/* Every invariant of the block tree and of the renumbered problem that the
 * rest of the solver relies on, checked against the caller's data. */
void check_build(HVcom *I, const Gen &G)
{
    // A failed ASSERT returns from this function only, not from the calling test. The order
    // matters: later checks index through the permutations and the tree that earlier ones have
    // verified. The problem must have no singletons, as K counts the inequalities alone, and G
    // must have its sides and bounds filled.
    const HVprob *P = I->Prob;
    const HVwork *W = I->Work;
    const HVstat *Stat = I->Stat;
    const KVRint m = G.m, n = G.n, K = P->ni;
    const KVRint blks = W->blks;
    const KVRint root = blks - 1;
    ASSERT_EQ(Stat->blks, blks);

    /* permutations */
    std::vector<int> seen(m, 0), seenc(n, 0);
    // rowperm[i] is the caller's row at internal place i, so a permutation hits each caller row
    // exactly once; colperm works the same way for columns.
    for (KVRint i = 0; i < m; i++) seen[P->rowperm[i]]++;
    for (KVRint k = 0; k < n; k++) seenc[P->colperm[k]]++;
    ASSERT_TRUE(std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; }));
    ASSERT_TRUE(std::all_of(seenc.begin(), seenc.end(), [](int v) { return v == 1; }));

    /* tree: children before parents, root last, depths, kids */
    ASSERT_EQ(W->parent[root], -1);
    ASSERT_EQ(W->depth[root], 0);
    int maxdepth = 0;
    std::vector<KVRint> kids(blks, 0);
    for (KVRint b = 0; b < root; b++) {
        // A parent numbered above its child rules out cycles and makes every chain end at the
        // root. The depth test then holds by induction down from the root's 0.
        ASSERT_GT(W->parent[b], b) << "block " << b;
        ASSERT_LE(W->parent[b], root);
        ASSERT_EQ(W->depth[b], W->depth[W->parent[b]] + 1);
        maxdepth = std::max<int>(maxdepth, W->depth[b]);
        kids[W->parent[b]]++;
    }
    ASSERT_EQ(W->maxdepth, maxdepth);
    ASSERT_EQ(Stat->maxdepth, maxdepth);
    KVRint kp = 0;
    for (KVRint b = 0; b < blks; b++) {
        ASSERT_EQ(W->nkids[b], kids[b]);
        // Kp is the running sum of nkids, so the children of b occupy Kids[Kp[b]] onwards, in
        // ascending order.
        ASSERT_EQ(W->Kp[b], kp);
        for (KVRint t = 0; t < W->nkids[b]; t++) {
            const KVRint c = W->Kids[kp + t];
            ASSERT_EQ(W->parent[c], b);
            if (t > 0) { ASSERT_GT(c, W->Kids[kp + t - 1]); }
        }
        kp += W->nkids[b];
    }
    /* contiguous descendant ranges: leftdesc[b] .. b-1 are exactly b's
     * descendants, and leftdesc is the smallest leaf below b */
    for (KVRint b = 0; b < blks; b++) {
        // Example: leaves 0 and 1 under block 2, and blocks 2 and 3 under root 4, give leftdesc =
        // 0, 1, 0, 3, 0. A whole subtree can then be visited as one range of block numbers.
        const KVRint ld = W->leftdesc[b];
        ASSERT_GE(ld, 0);
        ASSERT_LE(ld, b);
        ASSERT_EQ(W->nkids[ld], 0) << "leftdesc of " << b << " is no leaf";
        for (KVRint c = 0; c < b; c++)
            ASSERT_EQ(is_ancestor_or_self(W, b, c), c >= ld)
                << "block " << c << " under " << b;
    }

    /* rows per block, columns per block */
    ASSERT_EQ(W->row_start[0], 0);
    ASSERT_EQ(W->row_start[blks], m);
    ASSERT_EQ(W->col_start[0], 0);
    ASSERT_EQ(W->col_start[blks], n);
    for (KVRint b = 0; b < blks; b++) {
        // Each block owns at least one row but may own no columns, hence the strict test for rows
        // and the weak one for columns.
        ASSERT_LT(W->row_start[b], W->row_start[b + 1]) << "empty block " << b;
        ASSERT_LE(W->col_start[b], W->col_start[b + 1]);
    }

    /* the internal A is the caller's A renumbered, rows ascending; every
     * column lies in the block of its smallest row, and all its rows lie in
     * that block or its ancestors (the separator property) */
    std::vector<KVRint> rowinv(m);
    for (KVRint i = 0; i < m; i++) rowinv[P->rowperm[i]] = i;
    for (KVRint b = 0; b < blks; b++)
        for (KVRint k = W->col_start[b]; k < W->col_start[b + 1]; k++) {
            const KVRint j = P->colperm[k];
            // Within a block the columns keep the caller's relative order.
            if (k > W->col_start[b]) { ASSERT_GT(j, P->colperm[k - 1]); }
            ASSERT_EQ(P->Ap[k + 1] - P->Ap[k], G.Ap[j + 1] - G.Ap[j]);
            std::vector<std::pair<KVRint, double>> mine, theirs;
            for (KVRint p = P->Ap[k]; p < P->Ap[k + 1]; p++) {
                if (p > P->Ap[k]) { ASSERT_GT(P->Ai[p], P->Ai[p - 1]); }
                mine.push_back({P->Ai[p], P->Ax[p]});
                const KVRint rb = block_of_row(W, P->Ai[p]);
                // In a tree with leaves 0 and 1 under 2, and 2 and 3 under root 4, a column of
                // block 1 may meet blocks 1, 2 and 4 but not 0 or 3. This keeps blocks in separate
                // branches uncoupled in A A'.
                ASSERT_TRUE(is_ancestor_or_self(W, rb, b))
                    << "column " << k << " of block " << b << " meets block "
                    << rb;
            }
            for (KVRint p = G.Ap[j]; p < G.Ap[j + 1]; p++)
                theirs.push_back({rowinv[G.Ai[p]], G.Ax[p]});
            // Renumbering changes the order of the rows, so the caller's entries are sorted before
            // the comparison; the internal ones have just been shown to ascend.
            std::sort(theirs.begin(), theirs.end());
            ASSERT_EQ(mine, theirs) << "column " << k;
            // A column without entries has no smallest row and is expected in the root, the block
            // of row m - 1.
            const KVRint first = (P->Ap[k] < P->Ap[k + 1]) ? P->Ai[P->Ap[k]] : m - 1;
            ASSERT_EQ(block_of_row(W, first), b);
            ASSERT_EQ(P->y[k], G.y[j]);
            ASSERT_EQ(P->lo[k], G.lo[j]);
            ASSERT_EQ(P->hi[k], G.hi[j]);
        }

    /* A by rows is the transpose, column indices ascending */
    for (KVRint i = 0; i < m; i++)
        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
            const KVRint k = W->ATi[p];
            // Strictly ascending columns also rule out the same entry appearing twice in a row.
            if (p > W->ATp[i]) { ASSERT_GT(k, W->ATi[p - 1]); }
            bool found = false;
            for (KVRint q = P->Ap[k]; q < P->Ap[k + 1]; q++)
                if (P->Ai[q] == i && P->Ax[q] == W->ATx[p]) found = true;
            ASSERT_TRUE(found);
        }

    /* inequalities numbered along the internal rows; sides and blocks */
    KVRint k = 0;
    for (KVRint i = 0; i < m; i++) {
        const KVRint r = P->rowperm[i];
        // Inequalities are numbered from 1. If internal rows 1 and 3 of 4 are strict, ineq_row[1]
        // = 1, ineq_row[2] = 3 and the end mark ineq_row[3] = 4. A strict row has b = 0 because
        // its right side varies between bl and bu; an equality row keeps its common side in b.
        if (G.bu[r] > G.bl[r]) {
            k++;
            ASSERT_EQ(P->ineq_row[k], i);
            ASSERT_EQ(P->bl[k], G.bl[r]);
            ASSERT_EQ(P->bu[k], G.bu[r]);
            ASSERT_EQ(P->b[i], 0.0);
            ASSERT_EQ(W->sol_to_blk[k], block_of_row(W, i));
        } else {
            ASSERT_EQ(P->b[i], G.bl[r]);
        }
    }
    ASSERT_EQ(k, K);
    // The entries at K + 1 are end marks, one past the last row and the last block.
    ASSERT_EQ(P->ineq_row[K + 1], m);
    ASSERT_EQ(W->sol_to_blk[K + 1], blks);
    // sol_start[b] is the first inequality in block b or a later one. If inequalities 1, 2, 3 lie
    // in blocks 0, 2, 2 of three, sol_start is 1, 2, 2, 4, so block 1 has an empty range.
    for (KVRint b = 0; b <= blks; b++)
        for (KVRint e = 1; e <= K; e++)
            ASSERT_EQ(e >= W->sol_start[b], W->sol_to_blk[e] >= b);
    ASSERT_EQ(W->sol_start[blks], K + 1);
    for (KVRint d = 0; d <= maxdepth; d++) ASSERT_EQ(Stat->solves[d], 0);
}

} // namespace

TEST(HolvikInitTree, GridBuildsAMultilevelTree)
{
    // 72 * 72 = 5184 rows and 5184 + 10224 = 15408 columns, enough for the build to split the
    // problem into several blocks.
    Gen G = grid_problem(72, 11);
    State S;
    S.over(G);
    ASSERT_EQ(S.init(), 0);
    EXPECT_GT(S.I->Work->blks, 1);
    EXPECT_GT(S.I->Work->maxdepth, 0);
    check_build(S.I, G);
    // The build also writes the inequality count back into the caller's record.
    EXPECT_EQ(S.hv->ni, S.I->Prob->ni);
}

TEST(HolvikInitTree, SeveralComponentsHangUnderTheRoot)
{
    /* two grids side by side with no coupling, so nested dissection sees
     * two components */
    Gen A = grid_problem(40, 3), B = grid_problem(40, 4);
    Gen G = A;
    // B's rows are moved past A's, so no column touches both grids and A A' falls into two
    // independent parts. The vectors are joined in the same order to stay in step with rows and
    // columns.
    const KVRint off = A.m;
    for (KVRint j = 0; j < B.n; j++) {
        for (KVRint p = B.Ap[j]; p < B.Ap[j + 1]; p++) {
            G.Ai.push_back(B.Ai[p] + off);
            G.Ax.push_back(B.Ax[p]);
        }
        G.Ap.push_back((KVRint) G.Ai.size());
    }
    G.m = A.m + B.m;
    G.n = A.n + B.n;
    G.y.insert(G.y.end(), B.y.begin(), B.y.end());
    G.lo.insert(G.lo.end(), B.lo.begin(), B.lo.end());
    G.hi.insert(G.hi.end(), B.hi.begin(), B.hi.end());
    G.bl.insert(G.bl.end(), B.bl.begin(), B.bl.end());
    G.bu.insert(G.bu.end(), B.bu.begin(), B.bu.end());
    State S;
    S.over(G);
    ASSERT_EQ(S.init(), 0);
    EXPECT_GT(S.I->Work->blks, 2);
    // check_build asks every block but the last for a parent, so the two unconnected parts must
    // still form a single tree.
    check_build(S.I, G);
}

TEST(HolvikInitTree, DenseColumnForcesColamdAndOneBlock)
{
    struct Case {
        KVRint dense_rows;   /* entries of the added column */
        bool forced;
    };
    // m = 1600, so the two cases sit on either side of the limit: a column of 801 rows forces one
    // block, one of 800 does not.
    const KVRint g = 40, m = g * g;
    for (const Case &c : {Case{m / 2 + 1, true}, Case{m / 2, false}}) {
        Gen G = grid_problem(g, 5);
        std::vector<KVRint> rows;
        for (KVRint i = 0; i < c.dense_rows; i++) rows.push_back(i);
        // The column must be in place before over(), because appending can move the arrays the
        // record points at.
        add_column(G, rows);
        State S;
        S.over(G);
        // The chosen ordering is read from the printed text, so printing has to be raised for this
        // run.
        S.hv->Parm->PrintLevel = 1;
        int status = -1;
        const std::string out = captured([&] { status = S.init(); });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(out.find("-- ordering method: colamd (forcing one block)") !=
                      std::string::npos,
                  c.forced)
            << "column of " << c.dense_rows << " rows";
        // Without forcing, the number of blocks is left to the ordering, so it is tested only in
        // the forced case.
        if (c.forced) { EXPECT_EQ(S.I->Work->blks, 1); }
        // The other columns have at most two entries, so the added one is the longest.
        EXPECT_EQ(S.I->Prob->maxcol, c.dense_rows);
        check_build(S.I, G);
    }
}

TEST(HolvikInitTree, WithoutMultilevelOneBlock)
{
    Gen G = grid_problem(30, 9);
    State S;
    S.over(G);
    S.hv->Parm->multilevel = FALSE;
    ASSERT_EQ(S.init(), 0);
    EXPECT_EQ(S.I->Work->blks, 1);
    // A single block is both root and leaf, so it is its own leftmost descendant.
    EXPECT_EQ(S.I->Work->leftdesc[0], 0);
    check_build(S.I, G);
}

/* The number of strict rows is counted from the sides whatever the caller
 * says, so the arrays sized by it always hold every strict row. */
TEST(HolvikInitTree, InequalityCountComesFromTheSides)
{
    Gen G = random_problem(60, 80, 3, 21);
    KVRint strict = 0;
    for (KVRint i = 0; i < G.m; i++) strict += G.bu[i] > G.bl[i];
    ASSERT_GT(strict, 10);
    // A missing side stands for an infinite one, so dropping either array makes all 60 rows
    // strict, even those generated as equalities. The given count covers unknown (-1), zero and a
    // wrong positive value.
    struct Case {
        KVRint given;
        bool drop_bl, drop_bu;
        KVRint expect;
    };
    const Case cases[] = {
        {-1, false, false, strict}, {0, false, false, strict},
        {3, false, false, strict},  {0, true, false, G.m},
        {-1, true, true, G.m},      {0, true, true, G.m},
    };
    // Both settings are needed because the build keeps the caller's order without CHOLMOD and
    // renumbers the rows with it.
    for (int cholmod = 0; cholmod <= 1; cholmod++)
        for (const Case &c : cases) {
            State S;
            S.over(G);
            S.hv->Parm->cholmod = cholmod;
            // over() sets all the side pointers, so they can be dropped only after it.
            if (c.drop_bl) S.hv->bl = nullptr;
            if (c.drop_bu) S.hv->bu = nullptr;
            S.hv->ni = c.given;
            ASSERT_EQ(S.init(), 0);
            EXPECT_EQ(S.I->Prob->ni, c.expect) << "given " << c.given;
            EXPECT_EQ(S.hv->ni, c.expect);
            const HVprob *P = S.I->Prob;
            for (KVRint k = 1; k <= P->ni; k++) {
                EXPECT_TRUE(P->bu[k] > P->bl[k]);
                EXPECT_EQ(P->b[P->ineq_row[k]], 0.0);
            }
        }
    /* one array for both sides: every row an equality */
    State S;
    S.over(G);
    // With the same array on both sides no row can be strict, and b must hold bl for each row, an
    // infinite entry included.
    S.hv->bu = S.hv->bl;
    ASSERT_EQ(S.init(), 0);
    EXPECT_EQ(S.I->Prob->ni, 0);
    for (KVRint i = 0; i < G.m; i++)
        EXPECT_EQ(S.I->Prob->b[i], G.bl[S.I->Prob->rowperm[i]]);
}

TEST(HolvikInitTree, RejectedInputs)
{
    // Every case spoils its own copy or record, so one rejection cannot leak into the next.
    Gen G = random_problem(20, 30, 2, 8);
    {
        Gen B = G;
        B.bl[4] = 2.0;
        B.bu[4] = 1.0;
        State S;
        S.over(B);
        EXPECT_EQ(S.init(), HOLVIK_BAD_SIDES);
        // The reported row is the caller's number, and the two offending sides are handed back
        // with it.
        EXPECT_EQ(S.hv->Stat->ibad, 4);
        EXPECT_EQ(S.hv->Stat->lobad, 2.0);
        EXPECT_EQ(S.hv->Stat->hibad, 1.0);
    }
    {
        Gen B = G;
        // Every ordered comparison with NaN is false, so a test written only as bl > bu would let
        // this row pass.
        B.bl[7] = std::numeric_limits<double>::quiet_NaN();
        State S;
        S.over(B);
        EXPECT_EQ(S.init(), HOLVIK_BAD_SIDES);
        EXPECT_EQ(S.hv->Stat->ibad, 7);
    }
    /* singletons with strict rows, and singletons with start_guess != 0 */
    std::vector<KVRint> row_sing(G.m + 1);
    // row_sing[i] = i gives each row exactly one singleton. These arrays are declared outside the
    // loop because each State only points at them.
    for (KVRint i = 0; i <= G.m; i++) row_sing[i] = i;
    std::vector<double> sc(G.m, 1.0), sl(G.m, 0.0), sh(G.m, 1.0);
    for (int sg = 0; sg <= 1; sg++) {
        Gen B = G;
        State S;
        // Set before over(), which sizes x as 30 columns plus 20 singletons.
        S.hv->nsing = G.m;
        S.over(B);
        S.hv->row_sing = row_sing.data();
        S.hv->singc = sc.data();
        S.hv->singlo = sl.data();
        S.hv->singhi = sh.data();
        // Making every row an equality removes the first reason for rejection, so only the start
        // guess is left to cause the second status.
        if (sg == 1) S.hv->bu = S.hv->bl;
        S.hv->Parm->start_guess = sg;
        EXPECT_EQ(S.init(), sg == 0 ? HOLVIK_SING_WITH_INEQ
                                    : HOLVIK_SING_START_GUESS);
    }
}

TEST(HolvikInitTree, SizesAndScaledShifts)
{
    /* size_updowns = max (10, floor (3 sqrt n)) */
    for (auto nc : {std::pair<KVRint, KVRint>{13, 10}, {14, 11}, {100, 30}}) {
        // 3 * sqrt(13) = 10.8 gives 10, 3 * sqrt(14) = 11.2 gives 11, the first value above the
        // minimum, and n = 100 gives 30.
        Gen G = random_problem(5, nc.first, 1, 2);
        State S;
        S.over(G);
        ASSERT_EQ(S.init(), 0);
        EXPECT_EQ(S.hv->Stat->size_updowns, nc.second);
        EXPECT_EQ(S.I->Work->size_updowns, nc.second);
        // The counters run from 0 to size_updowns inclusive, one more than the size.
        for (KVRint k = 0; k <= nc.second; k++) EXPECT_EQ(S.hv->Stat->updowns[k], 0);
    }
    /* ssormem 8 with one row gives 2 */
    {
        Gen G = random_problem(1, 10, 1, 3);
        State S;
        S.over(G);
        ASSERT_EQ(S.init(), 0);
        EXPECT_EQ(S.I->Work->ssormem, 2);
    }
    /* shifts scaled by the largest entry; a zero matrix leaves them */
    for (double scale : {3.0, 0.0}) {
        Gen G = random_problem(30, 40, 2, 4);
        // All magnitudes become equal except one of twice the size, so the largest entry is known:
        // scale 3 gives a factor of 6. With scale 0 the matrix is all zero and the factor must be
        // 1, or the shifts would vanish.
        for (double &a : G.Ax) a = (a > 0 ? 1.0 : -1.0) * scale;
        G.Ax[5] = 2.0 * scale;
        State S;
        S.over(G);
        ASSERT_EQ(S.init(), 0);
        const HVparm *Parm = S.hv->Parm;
        const HVwork *W = S.I->Work;
        const double f = (scale == 0.0) ? 1.0 : 2.0 * scale;
        EXPECT_EQ(W->sigma, Parm->sigma * f);
        EXPECT_EQ(W->Asigma, Parm->Asigma * f);
        EXPECT_EQ(W->SSORsigma, Parm->SSORsigma * f);
        EXPECT_EQ(W->Totsigma, W->sigma + W->Asigma);
        // CHOLMOD keeps the entries of D from falling below dbound in magnitude, so the bound has
        // to follow the scaled total shift.
        EXPECT_EQ(W->cmm->dbound, W->Totsigma);
    }
}

TEST(HolvikInitTree, WithoutCholmodTheCallersOrder)
{
    Gen G = random_problem(40, 60, 3, 31);
    State S;
    S.over(G);
    S.hv->Parm->cholmod = FALSE;
    ASSERT_EQ(S.init(), 0);
    // Comparing the pointers themselves shows that without a renumbering the matrix and y are used
    // in place and not copied, so the caller's arrays must stay alive.
    const HVprob *P = S.I->Prob;
    const HVwork *W = S.I->Work;
    EXPECT_EQ(W->blks, 1);
    EXPECT_EQ(P->Ap, G.Ap.data());
    EXPECT_EQ(P->y, G.y.data());
    EXPECT_TRUE(P->rowperm == nullptr && P->colperm == nullptr);
    /* bounds are copies: the start-up phase shifts the working ones */
    EXPECT_NE(P->lo, G.lo.data());
    EXPECT_NE(W->lo, P->lo);
    for (KVRint j = 0; j < G.n; j++) EXPECT_EQ(W->lo[j], G.lo[j]);
    for (KVRint i = 0; i < G.m; i++)
        for (KVRint p = W->ATp[i]; p < W->ATp[i + 1]; p++) {
            // No permutation exists here, so the rows of A are compared with the caller's columns
            // directly.
            const KVRint j = W->ATi[p];
            bool found = false;
            for (KVRint q = G.Ap[j]; q < G.Ap[j + 1]; q++)
                found |= (G.Ai[q] == i && G.Ax[q] == W->ATx[p]);
            EXPECT_TRUE(found);
        }
}

/* Every allocation of the build fails in turn: the status is 901 and the
 * state releases everything it holds. */
TEST(HolvikInitTree, EveryAllocationFailureIsReported)
{
    /* a small problem, and one large enough for several blocks */
    for (int cholmod : {0, 1, 2}) {
        // Cases 0 and 1 use 144 rows without and with CHOLMOD; case 2 uses CHOLMOD with 576 rows
        // to reach the allocations made for several blocks.
        Gen G = grid_problem(cholmod == 2 ? 24 : 12, 6);
        long total = 0;
        {
            State S;
            S.over(G);
            S.hv->Parm->cholmod = cholmod != 0;
            // records() runs before the count is taken, here and below, so only the allocations of
            // holvik_init itself are numbered and made to fail.
            S.records();
            const long before = kvr_test_alloc_count();
            ASSERT_EQ(holvik_init(S.I, S.hv), 0);
            total = kvr_test_alloc_count() - before;
            if (cholmod == 2) { EXPECT_GT(S.I->Work->blks, 1); }
        }
        // Guards against an empty test: if the counter stood still, the loop below would not run
        // at all.
        ASSERT_GT(total, 30);
        for (long k = 1; k <= total; k++) {
            // Taken before the State exists and compared after its destructor, so the blocks of
            // the setup cancel out and only a leak shows.
            const long live = kvr_test_live_blocks();
            {
                State S;
                S.over(G);
                S.hv->Parm->cholmod = cholmod != 0;
                S.records();
                // The same problem and settings repeat the same sequence of allocations, so k = 1
                // .. total reaches each of them once.
                kvr_test_fail_at(k);
                const int status = holvik_init(S.I, S.hv);
                // The failure is switched off before the State is torn down, so the release runs
                // under normal conditions.
                kvr_test_fail_at(0);
                EXPECT_EQ(status, 901) << "failure " << k;
            }
            EXPECT_EQ(kvr_test_live_blocks(), live) << "leak at failure " << k;
        }
    }
}
