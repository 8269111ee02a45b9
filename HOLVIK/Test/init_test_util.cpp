/*
 * Builds random feasible projection problems, lends them to a solver record, runs the problem
 * build and the start-up phase on them, and recomputes the results densely for comparison. A
 * generator fills a Gen, over() points the record at its vectors, records() allocates the internal
 * state, init() runs the build on it, and phase1() works on what init() left. The vectors are
 * lent, not copied, so the Gen must outlive the State and must not be resized after over(). The
 * two checkers share one rule: row i is active when ir[i] <= ni + nsing.
 */
#include "init_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

namespace hvinit {

namespace {
const double INF = std::numeric_limits<double>::infinity();

// Clearing the block leaves every pointer of the record null until something sets it; the result
// is null when the allocation fails.
template <typename T> T *zeroed()
{
    int status = 0;
    T *r = (T *) kvr_malloc(&status, 1, (int) sizeof(T));
    if (r != nullptr) std::memset((void *) r, 0, sizeof(T));
    return r;
}

/* Sides around A x0 for a point x0 inside the bounds. */
void make_sides(Gen &G, std::mt19937 &rng)
{
    // x0 lies within [-0.5, 0.5] and the bounds set below are [-1, 1]; with every side placed
    // around A x0, x0 satisfies all constraints, so the problem is feasible for any matrix.
    std::uniform_real_distribution<double> u(-0.5, 0.5), w(0.0, 0.5),
        yy(-2.0, 2.0);
    std::vector<double> x0(G.n), p(G.m, 0.0);
    for (auto &v : x0) v = u(rng);
    for (KVRint j = 0; j < G.n; j++)
        for (KVRint q = G.Ap[j]; q < G.Ap[j + 1]; q++)
            p[G.Ai[q]] += G.Ax[q] * x0[j];
    G.bl.assign(G.m, 0.0);
    G.bu.assign(G.m, 0.0);
    for (KVRint i = 0; i < G.m; i++) {
        // Rows cycle through the side types: row 3 is an equality, row 4 has two finite sides, row
        // 2 (even) has no upper side and row 5 (odd) no lower side.
        switch (i % 3) {
        case 0:
            G.bl[i] = G.bu[i] = p[i];
            break;
        case 1:
            G.bl[i] = p[i] - w(rng);
            G.bu[i] = p[i] + w(rng);
            break;
        default:
            if (i % 2) {
                G.bl[i] = -INF;
                G.bu[i] = p[i] + w(rng);
            } else {
                G.bl[i] = p[i] - w(rng);
                G.bu[i] = INF;
            }
        }
    }
    G.y.resize(G.n);
    for (auto &v : G.y) v = yy(rng);
    G.lo.assign(G.n, -1.0);
    G.hi.assign(G.n, 1.0);
}
} // namespace

Gen grid_problem(int g, unsigned seed)
{
    // All draws come from this one generator, matrix first, then x0, sides and y, so an extra draw
    // changes every later number for the same seed.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mag(0.5, 1.5);
    std::bernoulli_distribution sign(0.5);
    Gen G;
    // With g = 2 there are 4 rows and 4 + 4 = 8 columns; in general n = g*g + 2*g*(g - 1).
    G.m = g * g;
    G.Ap.push_back(0);
    auto val = [&]() { return sign(rng) ? mag(rng) : -mag(rng); };
    for (int r = 0; r < g; r++)
        for (int c = 0; c < g; c++) {
            const KVRint v = r * g + c;
            G.Ai.push_back(v);
            G.Ax.push_back(val());
            G.Ap.push_back((KVRint) G.Ai.size());
            // Only edges to the right (v + 1) and downwards (v + g) are added, so each grid edge
            // appears once and the rows of every column ascend.
            if (c + 1 < g) {
                G.Ai.push_back(v);
                G.Ai.push_back(v + 1);
                G.Ax.push_back(val());
                G.Ax.push_back(val());
                G.Ap.push_back((KVRint) G.Ai.size());
            }
            if (r + 1 < g) {
                G.Ai.push_back(v);
                G.Ai.push_back(v + g);
                G.Ax.push_back(val());
                G.Ax.push_back(val());
                G.Ap.push_back((KVRint) G.Ai.size());
            }
        }
    G.n = (KVRint) G.Ap.size() - 1;
    make_sides(G, rng);
    return G;
}

Gen random_problem(KVRint m, KVRint n, int nnz_per_col, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> mag(0.5, 1.5);
    std::bernoulli_distribution sign(0.5);
    std::uniform_int_distribution<KVRint> row(0, m - 1);
    Gen G;
    G.m = m;
    G.n = n;
    G.Ap.push_back(0);
    for (KVRint j = 0; j < n; j++) {
        std::vector<KVRint> rows;
        // Duplicate rows are drawn again. The cap at m is what ends the loop: with m = 1 and 3
        // entries wanted there is only one distinct row to find.
        while ((int) rows.size() < std::min<int>(nnz_per_col, m)) {
            const KVRint r = row(rng);
            if (std::find(rows.begin(), rows.end(), r) == rows.end())
                rows.push_back(r);
        }
        std::sort(rows.begin(), rows.end());
        for (KVRint r : rows) {
            G.Ai.push_back(r);
            G.Ax.push_back(sign(rng) ? mag(rng) : -mag(rng));
        }
        G.Ap.push_back((KVRint) G.Ai.size());
    }
    make_sides(G, rng);
    return G;
}

// The sides are left as they are: giving the new column the value 0, which its bounds allow, keeps
// x0 feasible. The appends may move G's arrays, so call this before over().
void add_column(Gen &G, const std::vector<KVRint> &rows)
{
    for (KVRint r : rows) {
        G.Ai.push_back(r);
        G.Ax.push_back(1.0);
    }
    G.Ap.push_back((KVRint) G.Ai.size());
    G.n += 1;
    G.y.push_back(0.25);
    G.lo.push_back(-1.0);
    G.hi.push_back(1.0);
}

State::State()
{
    hv = holvik_setup();
    hv->Parm->PrintStatus = FALSE;
}

// The internal state shares Parm and Stat with the record, so it is released first. Clearing
// priordata then leaves holvik_terminate no kept state to release again.
State::~State()
{
    holvik_freeAll(&I);
    if (hv != nullptr) {
        hv->priordata = nullptr;
        holvik_terminate(&hv);
    }
}

// Ap needs its leading 0 even for a matrix without columns, since n is its length less one. The
// sides and bounds stay empty, which fill_record passes on as null pointers.
Gen tiny(KVRint m, std::vector<KVRint> Ap, std::vector<KVRint> Ai,
         std::vector<double> Ax, std::vector<double> y)
{
    Gen G;
    G.m = m;
    G.n = (KVRint) Ap.size() - 1;
    G.Ap = std::move(Ap);
    G.Ai = std::move(Ai);
    G.Ax = std::move(Ax);
    G.y = std::move(y);
    return G;
}

void fill_record(HVdata *hv, Gen &G)
{
    hv->nrow = G.m;
    hv->ncol = G.n;
    hv->Ap = G.Ap.data();
    hv->Ai = G.Ai.data();
    hv->Ax = G.Ax.data();
    hv->y = G.y.data();
    hv->lo = G.lo.empty() ? nullptr : G.lo.data();
    hv->hi = G.hi.empty() ? nullptr : G.hi.data();
    hv->bl = G.bl.empty() ? nullptr : G.bl.data();
    hv->bu = G.bu.empty() ? nullptr : G.bu.data();
}

void State::over(Gen &G)
{
    fill_record(hv, G);
    // x holds the columns followed by the singletons, so hv->nsing must be set before this call.
    x.assign(G.n + hv->nsing, 0.0);
    lambda.assign(G.m, 0.0);
    hv->x = x.data();
    hv->lambda = lambda.data();
}

void State::records()
{
    HVparm *Parm = hv->Parm;
    // Dropping an earlier state here lets init() be called again on the same State.
    holvik_freeAll(&I);
    I = zeroed<HVcom>();
    I->Parm = Parm;
    I->Stat = hv->Stat;
    I->Prob = zeroed<HVprob>();
    I->Work = zeroed<HVwork>();
    I->Check = zeroed<HVcheck>();
    if (Parm->cholmod == TRUE) I->Work->cmm = zeroed<cholmod_common>();
    HVwork *W = I->Work;
    W->return_data = Parm->return_data;
    W->user_row_sing = hv->row_sing;
    I->Prob->nsing = hv->nsing;
    // A bound counts as present only when the array is given and the parameter does not switch it
    // off.
    W->loExists = hv->lo != nullptr && Parm->loExists;
    W->hiExists = hv->hi != nullptr && Parm->hiExists;
    W->x = hv->x;
    W->lambda = hv->lambda;
}

int State::init()
{
    records();
    return holvik_init(I, hv);
}

// Needs init() first: before it nrow is 0 and shift_l is null. With start_guess 1 shift_l keeps
// what the test placed there, and lambda is cleared only for start_guess 0.
int State::phase1()
{
    HVwork *W = I->Work;
    HVparm *Parm = hv->Parm;
    W->start_guess = Parm->start_guess;
    W->rebuild_prob = Parm->rebuild_prob;
    W->getfactor = FALSE;
    if (Parm->start_guess != 1) {
        kvr_initx(W->shift_l, 0.0, I->Prob->nrow);
        W->shiftl_is_zero = TRUE;
    }
    if (Parm->start_guess == 0) kvr_initx(W->lambda, 0.0, I->Prob->nrow);
    return holvik_phase1(I);
}

// The capture of googletest is process-wide and cannot be nested, so f must not call captured
// itself.
std::string captured(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::vector<double> factor_product(const cholmod_factor *L)
{
    const KVRint m = (KVRint) L->n;
    std::vector<double> M((size_t) m * m, 0.0);
    const int *Lp = (const int *) L->p;
    const int *Li = (const int *) L->i;
    const int *Lnz = (const int *) L->nz;
    const double *Lx = (const double *) L->x;
    for (KVRint k = 0; k < m; k++) {
        // A simplicial LDL' factor stores D(k,k) in the place of the unit diagonal, so the 1 is
        // put back by hand. Columns may have spare room, hence the length from nz and not from the
        // next pointer.
        const double d = Lx[Lp[k]];
        std::vector<std::pair<KVRint, double>> col;
        col.push_back({k, 1.0});
        for (int q = Lp[k] + 1; q < Lp[k] + Lnz[k]; q++)
            col.push_back({Li[q], Lx[q]});
        // Adds d * l * l' for column k. With d = 4 and one entry 0.5 in row i this puts 4 at
        // (k,k), 2 at (k,i) and (i,k), and 1 at (i,i).
        for (auto &a : col)
            for (auto &b : col)
                M[(size_t) b.first * m + a.first] += d * a.second * b.second;
    }
    return M;
}

double factor_error(HVcom *I, const std::function<bool(KVRint)> &infactor,
                    double beta)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    // Values of ir above K mark inactive rows: with ni = 0 and nsing = 3, a value of 6 is inactive
    // and 1 is active.
    const KVRint m = P->nrow, n = P->ncol, K = P->ni + P->nsing;
    std::vector<double> ref((size_t) m * m, 0.0);
    for (KVRint j = 0; j < n; j++) {
        if (!infactor(j)) continue;
        for (KVRint p = P->Ap[j]; p < P->Ap[j + 1]; p++) {
            const KVRint i1 = P->Ai[p];
            if (W->ir[i1] > K) continue;
            for (KVRint q = P->Ap[j]; q < P->Ap[j + 1]; q++) {
                const KVRint i2 = P->Ai[q];
                if (W->ir[i2] > K) continue;
                ref[(size_t) i2 * m + i1] += P->Ax[p] * P->Ax[q];
            }
        }
    }
    // The error is divided by the largest reference entry; if the reference is all zero it is
    // returned as it is.
    double scale = 0;
    for (KVRint i = 0; i < m; i++)
        if (W->ir[i] <= K) ref[(size_t) i * m + i] += beta;
    for (double v : ref) scale = std::max(scale, std::fabs(v));
    const std::vector<double> M = factor_product(W->L);
    double err = 0;
    for (KVRint i1 = 0; i1 < m; i1++)
        for (KVRint i2 = 0; i2 < m; i2++) {
            const bool a1 = W->ir[i1] <= K, a2 = W->ir[i2] <= K;
            const double v = M[(size_t) i2 * m + i1];
            if (a1 && a2) {
                const double e = std::fabs(v - ref[(size_t) i2 * m + i1]);
                if (!(e <= err)) err = e;
            } else if (i1 != i2 && v != 0.0) {
                // An inactive row must not be coupled to any other row, so even a tiny value
                // fails, and INF exceeds every finite tolerance of the caller.
                ADD_FAILURE() << "inactive row " << (a1 ? i2 : i1)
                              << " coupled in the factor: " << v;
                return INF;
            }
        }
    return err / (scale > 0 ? scale : 1.0);
}

// Stops at the first column that breaks a rule and describes it in why, which is not touched on
// success. The reference is read at the same positions Ap[j] .. Ap[j+1]-1, so it must use the
// internal numbering.
bool layout_ok(HVcom *I, const std::vector<KVRint> &refAi,
               const std::vector<double> &refAx, std::string *why)
{
    HVprob *P = I->Prob;
    HVwork *W = I->Work;
    const KVRint K = P->ni + P->nsing;
    char buf[200];
    for (KVRint j = 0; j < P->ncol; j++) {
        const KVRint p0 = P->Ap[j], p1 = P->Ap[j + 1];
        if (!(P->Anz[j] >= 0 && P->Anz[j] <= p1 - p0)) {
            std::snprintf(buf, sizeof buf, "column %ld: Anz out of range", (long) j);
            *why = buf;
            return false;
        }
        for (KVRint p = p0; p < p1; p++) {
            const bool act = W->ir[P->Ai[p]] <= K;
            const bool front = p < p0 + P->Anz[j];
            // With active rows 1 and 4, inactive row 2 and Anz = 2, the order 1, 4, 2 passes; 4,
            // 1, 2 fails at entry 1, and 1, 2, 4 fails because an inactive row stands in front.
            if (act != front || (front && p > p0 && P->Ai[p - 1] >= P->Ai[p])) {
                std::snprintf(buf, sizeof buf,
                              "column %ld: entry %ld (row %ld) misplaced",
                              (long) j, (long) (p - p0), (long) P->Ai[p]);
                *why = buf;
                return false;
            }
        }
        std::vector<std::pair<KVRint, double>> a, b;
        for (KVRint p = p0; p < p1; p++) {
            a.push_back({P->Ai[p], P->Ax[p]});
            b.push_back({refAi[p], refAx[p]});
        }
        // Sorting both lists ignores the order within the column but keeps each value tied to its
        // row. Entries are only moved, so the values must match exactly.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b) {
            std::snprintf(buf, sizeof buf, "column %ld: entries changed", (long) j);
            *why = buf;
            return false;
        }
    }
    return true;
}

} // namespace hvinit
